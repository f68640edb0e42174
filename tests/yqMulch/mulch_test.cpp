// The memory sampler: its configuration, the report steps with an injected usage reader and heap text,
// the robot id of the report folder, the report cap and failures, in this process; then the real
// libyqMulch.so in the real yqRobot (tcmalloc) and in yqTwinhost (no tcmalloc).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/log4cpp_config.h"
#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqFramework/ModuleLoader.h"
#include "yqMulch/Mulch.h"

namespace {

::testing::Environment* const kMulchEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqMulchTest", [] {
        // googletest owns the registered environment and deletes it, so nothing here does. The
        // recorder is registered before the Logger module is loaded and initialized.
        testkit::registerLogRecorder();
        framework::ModuleLoader::load("Logger", QString());
        framework::ModuleLoader::initialize("Logger");
    }));

// Counts recorded lines of the category "Mulch". With exact set the whole text must match, so
// "Record: 1" does not count "Record: 10"; otherwise a part of the line is enough.
int MulchLogCount(std::string const& text, bool exact = true) {
    int n = 0;
    for (auto const& line : testkit::logLines()) {
        if (line.category != "Mulch") continue;
        n += (exact ? line.text == text : line.text.find(text) != std::string::npos) ? 1 : 0;
    }
    return n;
}

QMap<QString, QVariant> MulchSection(std::vector<std::pair<char const*, QVariant>> const& keys) {
    QMap<QString, QVariant> section;
    for (auto const& k : keys) section.insert(QString::fromLatin1(k.first), k.second);
    QMap<QString, QVariant> groups;
    groups.insert(QStringLiteral("Mulch"), section);
    // A neighbour whose name merely starts the same. If the parser matched by prefix, the case
    // without keys could read 7 instead of the default 20.
    groups.insert(QStringLiteral("Mulcher"), QVariant(QMap<QString, QVariant>{{"catch_interval", 7}}));
    return groups;
}

TEST(MulchConfig, KeysOfTheMulchSectionWithTheirDefaults) {
    struct Case {
        char const* label;
        std::vector<std::pair<char const*, QVariant>> keys;
        int catch_interval;
        int listen_interval;
        int max_reports;
    };
    // A missing key and an empty text differ: without listen_interval the result is 5, with "" it
    // is 0. Spaces around a number are ignored, so " 1 " reads as 1.
    std::vector<Case> const cases = {
        {"missing: defaults", {}, 20, 5, 100},
        {"numbers", {{"catch_interval", "-1"}, {"listen_interval", " 1 "}, {"max_reports", "3"}}, -1, 1, 3},
        {"a text that is no number gives 0", {{"catch_interval", "abc"}, {"listen_interval", ""}}, 0, 0, 100},
        {"a list cannot become a number: default", {{"catch_interval", QStringList{"1", "2"}}}, 20, 5, 100},
        {"huge values are held at the int range",
         {{"catch_interval", "99999999999999999999999"}, {"listen_interval", "-5000000000"}},
         INT_MAX,
         INT_MIN,
         100},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VosVariant out;
        // Parsing succeeds in every case, bad texts included; what was wrong with a value shows
        // only in the number it became.
        ASSERT_TRUE(mulch::parseMulchConfig(QStringLiteral("Mulch"), MulchSection(c.keys), out));
        mulch::MulchParams params;
        ASSERT_TRUE(out.GetData(params));
        EXPECT_EQ(params.catch_interval, c.catch_interval);
        EXPECT_EQ(params.listen_interval, c.listen_interval);
        EXPECT_EQ(params.max_reports, c.max_reports);
    }
}

TEST(MulchConfig, RobotIdsThatMayNameAFolder) {
    struct Case {
        std::string id;
        bool plain;
    };
    // Accepted ids hold ASCII letters, digits, '-' and '_', with 1 to 64 characters. The id with a
    // zero byte is built with its length 3; from the bare literal it would stop at "a" and be a
    // valid id.
    std::vector<Case> const cases = {
        {"r1", true},
        {"AB-12_c", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"../x", false},
        {"a/b", false},
        {"a b", false},
        {".", false},
        {std::string("a\0b", 3), false},
        {"r\xc3\xa9", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mulch::IsPlainRobotId(c.id), c.plain);
    }
}

// A sampler with an injected peak use (MB) and heap text, reports in a temporary folder; its steps run
// on the test's thread (no initialize, so no worker).
class MulchSteps : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        mulch::MulchHooks hooks;
        hooks.usage = [this](long long& kb) {
            // The extra 1023 kB puts the use just under the next megabyte, so rounding up would be
            // noticed: 79 gives 81919 kB, which must still count as 79 and not reach a threshold
            // of 80.
            kb = peak_mb_.load() * 1024 + 1023;
            return usage_ok_.load();
        };
        hooks.heap = [this](std::string& text) {
            // The number rises with each request, failed ones too, so the text of a report tells
            // which request produced it.
            text = "heap profile " + std::to_string(++heap_calls_);
            return heap_ok_.load();
        };
        hooks.base_folder = dir_.path() + "/";
        // Kept so that a test can build further samplers on the same fake readings and folder.
        hooks_ = hooks;
        mulch_ = std::make_unique<mulch::Mulch>(QStringLiteral("MulchUnderTest"), hooks);
    }
    // Report("0", 3) is mulch0/mulch3.heap inside the temporary folder; "0" is the id in use until
    // SetUuid accepts another.
    std::string Report(std::string const& id, int n) const {
        return dir_.file("mulch" + id + "/mulch" + std::to_string(n) + ".heap");
    }
    // Looks for the numbers 0 to up_to inclusive, so a report numbered above that does not show in
    // the result.
    std::vector<int> Reports(std::string const& id, int up_to = 20) const {
        std::vector<int> found;
        for (int n = 0; n <= up_to; ++n) {
            if (std::filesystem::exists(Report(id, n))) found.push_back(n);
        }
        return found;
    }

    // Members are destroyed in reverse order, so mulch_ must stay last: its worker may still call
    // hooks that read the values below, and it writes into dir_. The values are atomic because the
    // hooks can run on that worker while the test changes them.
    testkit::TempDir dir_;
    std::atomic<long long> peak_mb_{0};
    std::atomic<bool> usage_ok_{true};
    std::atomic<bool> heap_ok_{true};
    std::atomic<int> heap_calls_{0};
    mulch::MulchHooks hooks_;
    std::unique_ptr<mulch::Mulch> mulch_;
};

TEST_F(MulchSteps, TwentyMegabyteStepsAtSixtyFiveMegabytesWriteReportsZeroToThreeThenWaitForEighty) {
    peak_mb_ = 65;
    // Report n is due at n x 20 MB, and one call writes at most one report. At 65 MB the
    // thresholds 0, 20, 40 and 60 are met, so four of the six calls write and the last two find 80
    // out of reach.
    for (int i = 0; i < 6; ++i) mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(mulch_->ReportCount(), 4);
    peak_mb_ = 79;
    mulch_->StartListen();
    EXPECT_EQ(mulch_->ReportCount(), 4) << "none until 80";
    peak_mb_ = 80;
    mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(testkit::readFile(Report("0", 0)), "heap profile 1") << "the allocator's text as it comes";
    for (int n = 0; n <= 4; ++n) EXPECT_EQ(MulchLogCount("Record: " + std::to_string(n)), 1) << n;
    // 80 x 1024 + 1023 = 82943 kB is logged as 80 M: whole megabytes, rounded down.
    EXPECT_EQ(MulchLogCount("程序运行时的内存使用情况: 80 M"), 1);
}

TEST_F(MulchSteps, UnreadableUsageCountsAsZero) {
    usage_ok_ = false;
    // The hook still fills in 500 MB while it reports failure. If that figure were used, the
    // second call would write report 1.
    peak_mb_ = 500;
    mulch_->StartListen();
    mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{0})) << "only the threshold 0 is reached";
    EXPECT_EQ(MulchLogCount("无法获取内存使用情况"), 2);
}

TEST_F(MulchSteps, ALateRobotIdMovesLaterReportsAndAnUnsafeOneIsRefused) {
    // At 30 MB both 0 and 20 are reached, so two calls write reports 0 and 1, with the id changing
    // between them. Report 2 needs 40 and waits for the 45 below.
    peak_mb_ = 30;
    mulch_->StartListen();
    mulch_->SetUuid("r-7_x");
    mulch_->StartListen();
    // Each refused id logs one line and leaves r-7_x in force, which is why report 2 still lands
    // in that folder.
    for (std::string const& bad : std::vector<std::string>{"../x", "a/b", std::string(65, 'z'), std::string()}) {
        mulch_->SetUuid(bad);
    }
    peak_mb_ = 45;
    mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{0}));
    EXPECT_EQ(Reports("r-7_x"), (std::vector<int>{1, 2})) << "the count is not reset";
    EXPECT_EQ(MulchLogCount("cannot name a report folder", false), 4);
    std::vector<std::string> entries;
    for (auto const& entry : std::filesystem::directory_iterator(dir_.path())) {
        entries.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"mulch0", "mulchr-7_x"})) << "nothing else, nothing outside";
}

TEST_F(MulchSteps, OnlyTheNewestReportsAreKept) {
    // The values are catch_interval, listen_interval and max_reports. With a step of 0 every
    // sample is due, so five calls write reports 0 to 4 and the cap of 3 leaves 2, 3 and 4. The
    // listen_interval of -1 keeps the timer from adding samples of its own.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Mulch"), mulch::MulchParams{0, -1, 3});
    ASSERT_EQ(mulch_->initialize(), 0);
    EXPECT_TRUE(mulch_->Sampling()) << "catch_interval 0 starts the worker; the timer never fires";
    for (int i = 0; i < 5; ++i) mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{2, 3, 4}));
    // ConfigReader is shared by the whole process, so the entry is taken out again before another
    // test initializes a sampler.
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Mulch"));
}

TEST_F(MulchSteps, FailedWritesAndAMissingAllocatorWriteNoFileAndKeepTheNumber) {
    // The report folder is taken by a plain file.
    ASSERT_TRUE(testkit::writeFile(dir_.file("mulch0"), "x"));
    // The folder mulch0 cannot be made while a file has that name, so the write fails and number 0
    // stays free for the next attempt.
    mulch_->StartListen();
    EXPECT_EQ(mulch_->ReportCount(), 0);
    EXPECT_EQ(MulchLogCount("cannot write the heap report", false), 1);
    EXPECT_EQ(MulchLogCount("Record: 0"), 0) << "no record line for a file that was not written";
    std::filesystem::remove(dir_.file("mulch0"));
    heap_ok_ = false;
    for (int i = 0; i < 3; ++i) mulch_->StartListen();
    EXPECT_EQ(mulch_->ReportCount(), 0);
    EXPECT_EQ(MulchLogCount("heap reports are unavailable", false), 1) << "said once";
    // One sample with the blocked folder and three without heap text make four; a failed report
    // does not stop the usage line.
    EXPECT_EQ(MulchLogCount("程序运行时的内存使用情况: 0 M"), 4) << "sampling goes on";
    // The missing allocator is reported once but asked again at each due sample, so reports start
    // as soon as it answers, still with number 0.
    heap_ok_ = true;
    mulch_->StartListen();
    EXPECT_EQ(Reports("0"), (std::vector<int>{0}));
}

TEST_F(MulchSteps, NegativeCatchIntervalStartsNothing) {
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Mulch"), mulch::MulchParams{-1, 1, 100});
    // Being switched off by configuration is not an error: initialize still returns 0 and logs the
    // values it read, but no worker starts.
    ASSERT_EQ(mulch_->initialize(), 0);
    EXPECT_FALSE(mulch_->Sampling());
    EXPECT_EQ(MulchLogCount("catch_interval: -1, listen_interval: 1"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("mulch0")));
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Mulch"));
}

// A period of 0 (also what an empty text or one that is no number reads as) would sample without pause
// and flood the log: it is refused with one warning and the default of 5 s is used.
TEST_F(MulchSteps, AListenIntervalOfZeroIsRefusedForTheDefaultFiveSeconds) {
    struct Case {
        char const* label;
        QVariant text;
        int period_ms;
    };
    std::vector<Case> const cases = {
        {"0", "0", 5000}, {"empty", "", 5000}, {"no number", "often", 5000}, {"1 s", "1", 1000}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The warning is counted per case, so lines of the previous sampler must go first.
        testkit::clearLogLines();
        VosVariant read;
        ASSERT_TRUE(
            mulch::parseMulchConfig(QStringLiteral("Mulch"), MulchSection({{"listen_interval", c.text}}), read));
        mulch::MulchParams params;
        ASSERT_TRUE(read.GetData(params));
        // The parameters are stored under "Mulch" although the sampler is named "MulchPeriod": the
        // configuration code does not follow the instance name.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Mulch"), params);
        auto sampler = std::make_unique<mulch::Mulch>(QStringLiteral("MulchPeriod"), hooks_);
        ASSERT_EQ(sampler->initialize(), 0);
        EXPECT_TRUE(sampler->Sampling());
        EXPECT_EQ(sampler->ListenPeriodMs(), c.period_ms);
        EXPECT_EQ(MulchLogCount("is under 1 s", false), c.period_ms == 5000 ? 1 : 0);
        // The sampler goes before its configuration does, which also ends its worker before the
        // next case starts one.
        sampler.reset();
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Mulch"));
    }
}

TEST_F(MulchSteps, TheTimerSamplesOnTheWorkerEverySecond) {
    // With a step of 0 each tick of the one-second timer writes a report, so two reports prove
    // that the timer fired repeatedly. The 30 s limit only leaves room for a slow machine.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Mulch"), mulch::MulchParams{0, 1, 100});
    peak_mb_ = 10;
    ASSERT_EQ(mulch_->initialize(), 0);
    EXPECT_TRUE(testkit::waitUntil([this] { return mulch_->ReportCount() >= 2; }, 30000));
    ASSERT_EQ(mulch_->initialize(), 0) << "a second initialize reuses the timer";
    mulch_.reset();  // stops the timer and the worker
    EXPECT_FALSE(Reports("0").empty());
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Mulch"));
}

// A host program in a temporary install tree (bin/<host>, bin/lib/ with the logger and the sampler,
// params/), run from bin/ until the test has seen what it waits for, then ended with SIGTERM.
class MulchInstall {
public:
    // listen_interval goes into the ini file as text, so a test can pass a value such as "0" that
    // the sampler has to refuse.
    MulchInstall(char const* host_path, std::string const& host, std::string const& listen_interval = "1")
        : host_(host) {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QDir().mkpath(QString::fromStdString(dir.file("log")));  // log4cpp's file appender makes no folder
        QFile::copy(QString(host_path), bin + QString::fromStdString(host));
        QFile::copy(QString(YQ_MULCH_MODULE), bin + "lib/libyqMulch.so");
        QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
        // uuid becomes the name of the report folder, mulchr-7_x, and catch_interval=0 makes every
        // sample due, so a test need not wait for memory use to grow.
        testkit::writeFile(dir.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=r-7_x\n[Ability]\nopen_usb_watch_dog=false\n"
                           "[Mulch]\ncatch_interval=0\nlisten_interval=" +
                               listen_interval + "\n");
        // Sends the Mulch category to the file that log() reads back; the tests follow the running
        // host through it.
        testkit::writeFile(dir.file("params/logParams/log4cpp_Mulch.conf"),
                           testkit::log4cppCategoryConfig("Mulch", "INFO", dir.file("log/mulch.log")));
    }
    // Returns void because ASSERT_TRUE can only be used in such a function. HOME and the data root
    // point into the temporary tree, which keeps the host away from the user's own files, and the
    // offscreen platform needs no display.
    void start(QStringList const& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("YQ_DATA_ROOT"), QString::fromStdString(dir.path() + "/"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.file("bin")));
        // Error output is merged into standard output, so the text stop() returns for failure
        // messages holds both.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(dir.file("bin/" + host_)), arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // Ends the host and returns its output.
    std::string stop() {
        // terminate() asks with SIGTERM; a host still running after 30 s is killed. The output is
        // read after that, when no more can arrive.
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return process.readAll().toStdString();
    }
    std::string log() const { return testkit::readFile(dir.file("log/mulch.log")); }

    // dir is declared before process so that it is destroyed after it: QProcess kills a child that
    // is still running and waits for it, and only then is the tree removed.
    testkit::TempDir dir;
    QProcess process;

private:
    std::string host_;
};

bool MulchHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

TEST(MulchModule, RealRobotHostWritesHeapReportsIntoTheFolderOfItsRobotId) {
    MulchInstall tree(YQ_ROBOT_HOST, "yqRobot");
    tree.start({"--with", "Logger", "Mulch"});
    std::string const folder = tree.dir.file("bin/mulchr-7_x/");
    // Non-empty reports in the folder of the robot id the host broadcasts once all modules are loaded
    // (on a machine stalled for a whole sampling period report 0 could still go to "mulch0/": the test
    // asks for two reports in the robot id's folder, whichever numbers they carry).
    auto reports = [&] {
        std::vector<std::string> found;
        std::error_code error;
        // The error_code form does not throw while the folder is still missing; it yields an empty
        // range, so the wait simply polls again.
        for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
            // Size 0 is skipped because a report may be seen after it was created but before its
            // text is written.
            if (entry.path().extension() == ".heap" && entry.file_size(error) > 0)
                found.push_back(entry.path().string());
        }
        return found;
    };
    // The newline after "Record: 1" keeps "Record: 10" from matching.
    bool const written =
        testkit::waitUntil([&] { return reports().size() >= 2 && MulchHas(tree.log(), "Record: 1\n"); }, 30000);
    // The host is stopped before the assertion, so a failure message can include its complete
    // output.
    std::string const out = tree.stop();
    ASSERT_TRUE(written) << out << "\nlog:\n" << tree.log();
    EXPECT_TRUE(MulchHas(testkit::readFile(reports().front()), "heap profile")) << "tcmalloc's report";
    EXPECT_TRUE(MulchHas(tree.log(), "] Record: 0\n")) << tree.log();
    EXPECT_TRUE(MulchHas(tree.log(), "] catch_interval: 0, listen_interval: 1\n")) << tree.log();
}

// In the real host a listen_interval of 0 once took most of a core and wrote hundreds of thousands of
// log lines a second: now one warning, and sampling waits for the default 5 s.
TEST(MulchModule, RealRobotHostRefusesAZeroListenIntervalWithOneWarning) {
    MulchInstall tree(YQ_ROBOT_HOST, "yqRobot", "0");
    tree.start({"--with", "Logger", "Mulch"});
    bool const warned = testkit::waitUntil([&] { return MulchHas(tree.log(), "is under 1 s"); }, 30000);
    std::string const out = tree.stop();
    ASSERT_TRUE(warned) << out << "\nlog:\n" << tree.log();
    std::string const log = tree.log();
    // Counts the usage lines by searching on from just behind each hit.
    size_t samples = 0;
    for (size_t at = log.find("程序运行时的内存使用情况"); at != std::string::npos;
         at = log.find("程序运行时的内存使用情况", at + 1))
        ++samples;
    // The host is stopped soon after the warning appears, so a period of 5 s leaves room for very
    // few samples, while an unpaused timer would log far more.
    EXPECT_LE(samples, 2u) << "one sample per 5 s";
    // The first and the last hit are at the same place only if the text occurs once; that it
    // occurs at all is known from the wait above.
    EXPECT_EQ(log.find("is under 1 s"), log.rfind("is under 1 s")) << "said once";
    EXPECT_TRUE(MulchHas(log, "listen_interval 0 is under 1 s; sampling every 5 s instead")) << log;
}

TEST(MulchModule, MinimalHostWithoutTcmallocLoadsSamplesAndSaysOnceThatReportsAreUnavailable) {
    MulchInstall tree(YQ_TWIN_HOST, "yqTwinhost");
    tree.start({});
    // Waits for two usage lines, because after a single sample a warning repeated on every sample
    // could not be told from one said once.
    bool const sampled = testkit::waitUntil(
        [&] {
            std::string const log = tree.log();
            size_t const first = log.find("程序运行时的内存使用情况");
            return first != std::string::npos && log.find("程序运行时的内存使用情况", first + 1) != std::string::npos;
        },
        30000);
    std::string const out = tree.stop();
    ASSERT_TRUE(sampled) << out << "\nlog:\n" << tree.log();
    std::string const log = tree.log();
    size_t const first = log.find("heap reports are unavailable");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("heap reports are unavailable", first + 1), std::string::npos) << "once\n" << log;
    EXPECT_FALSE(MulchHas(log, "Record:")) << log;
    // No id is configured on this host's command line, so the folder of the default id "0" is
    // checked: a failed request must not leave an empty report behind.
    EXPECT_FALSE(std::filesystem::exists(tree.dir.file("bin/mulch0/mulch0.heap")));
}

}  // namespace
