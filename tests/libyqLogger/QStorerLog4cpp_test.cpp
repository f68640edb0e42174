/*
 * Tests the path from a queued line to a log4cpp file: the helpers that build the file name and
 * message text, the storer that configures a category and writes its batches, and the
 * configuration files shipped with the sources. Most tests put a configuration into a temporary
 * folder, call PushListLog directly and read the log file at once, since the storer writes on the
 * calling thread. A category without a usable file falls back to the "default" category if that
 * has one, and otherwise loses the batch. The last test runs the storer behind a real QLogThread
 * and therefore polls the files.
 */
#include "libyqLogger/QStorerLog4cpp.h"

#include "build_paths.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "libyqLogger/QLogThread.h"
#include "libyqLogger/utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// log4cpp's configuration is process-wide: every test uses category names of its own.

namespace {

using testkit::waitUntil;

using logger::tagVOSLOGNODE;

// The default thread id appears as "7f00" in the written line, which the patterns below rely on.
tagVOSLOGNODE node(common::LogLevel level, std::string const& text, std::uint64_t tid = 0x7f00,
                   std::int64_t time = 0) {
    tagVOSLOGNODE n;
    n.threadId = tid;
    n.level = level;
    n.time = time;
    n.text = text;
    return n;
}

// Writes the configuration file of `category` into `dir`: the category at `threshold` and above into
// dir/<category>.log. False when the file cannot be written.
bool writeStorerCategoryConf(testkit::TempDir const& dir, std::string const& category, std::string const& threshold) {
    return testkit::writeFile(dir.file("log4cpp_" + category + ".conf"),
                              testkit::log4cppCategoryConfig(category, threshold, dir.file(category + ".log")));
}

// ms since the epoch of a local wall-clock time.
std::int64_t localMs(int year, int month, int day, int hour, int minute, int second, int millis) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    // The seconds are widened to 64 bits before the multiplication, as their value in milliseconds
    // does not fit into 32 bits.
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000 + millis;
}

// An empty folder selects the path relative to the working directory. The category goes into the
// name unchanged, including characters outside ASCII.
TEST(LogText, ConfigurationFileRule) {
    struct Case {
        char const* label;
        QString folder;
        QString category;
        QString expected;
    } const cases[] = {
        {"folder", "/data/conf", "laser", "/data/conf/log4cpp_laser.conf"},
        {"no folder", "", "laser", "../params/logParams/log4cpp_laser.conf"},
        {"utf-8 category", "/data/conf", QString::fromUtf8("激光"), QString::fromUtf8("/data/conf/log4cpp_激光.conf")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(logger::configFileFor(c.folder, c.category), c.expected);
    }
}

// The text is not padded, so 0 becomes a single digit, and an id with its top bit set keeps all 16
// digits without a sign.
TEST(LogText, ThreadIdIsLowerCaseHexWithoutPrefix) {
    struct Case {
        char const* label;
        std::uint64_t id;
        char const* expected;
    } const cases[] = {{"short id", 0x7f00, "7f00"},
                       {"zero", 0, "0"},
                       {"upper-case digits", 0xABCDEFu, "abcdef"},
                       {"all 64 bits", ~0ull, "ffffffffffffffff"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(logger::threadIdText(c.id), c.expected);
    }
}

// Hours, minutes and seconds are padded to two digits and milliseconds to three: 9:5:3 and 7 ms
// give 09:05:03.007. localMs and clockText both work in local time, so the expected text is the
// same in every time zone.
TEST(LogText, MessageCarriesClockTimeAndThreadId) {
    std::int64_t const ms = localMs(2024, 3, 5, 9, 5, 3, 7);
    EXPECT_EQ(logger::logMessage(ms, 0x7f00, "x"), " [09:05:03.007]  [7f00] x");
    EXPECT_EQ(logger::clockText(ms), "09:05:03.007");
    EXPECT_EQ(logger::clockText(localMs(2024, 12, 31, 23, 59, 59, 999)), "23:59:59.999");
}

// Seven nodes go in and five lines come out. Levels 7 and -1 have no priority and are skipped, and
// the lines after them in the batch are still written.
TEST(QStorerLog4cpp, WritesEachLevelWithItsPriorityAndSkipsUnknownLevels) {
    testkit::TempDir dir;
    ASSERT_TRUE(writeStorerCategoryConf(dir, "lvl", "DEBUG"));
    logger::QStorerLog4cpp storer(QString::fromStdString(dir.path()));
    EXPECT_TRUE(storer.isValid());
    QList<tagVOSLOGNODE> batch;
    batch << node(common::debug, "d") << node(common::info, "i") << node(static_cast<common::LogLevel>(7), "seven")
          << node(common::warn, "w") << node(common::error, "e") << node(common::fatal, "f")
          << node(static_cast<common::LogLevel>(-1), "minus");
    storer.PushListLog("lvl", batch);

    auto const written = testkit::splitLines(testkit::readFile(dir.file("lvl.log")));
    std::vector<std::string> const priorities = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    std::vector<std::string> const texts = {"d", "i", "w", "e", "f"};
    ASSERT_EQ(written.size(), 5u);
    // Groups 1 and 2 are the priority and the text. The clock is matched only by its digits,
    // because node() uses time 0 and its local hour depends on the time zone.
    std::regex const shape(R"(^(\w+)\| \[\d\d:\d\d:\d\d\.\d\d\d\]  \[7f00\] (.*)$)");
    for (size_t k = 0; k < written.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(written[k], m, shape)) << written[k];
        EXPECT_EQ(m[1].str(), priorities[k]);
        EXPECT_EQ(m[2].str(), texts[k]);
    }
}

// The storer has no threshold of its own to set here: the WARN in the configuration file removes
// the debug and info lines.
TEST(QStorerLog4cpp, ThresholdOfTheFileApplies) {
    testkit::TempDir dir;
    ASSERT_TRUE(writeStorerCategoryConf(dir, "thr", "WARN"));
    logger::QStorerLog4cpp storer(QString::fromStdString(dir.path()));
    QList<tagVOSLOGNODE> batch;
    batch << node(common::debug, "d") << node(common::info, "i") << node(common::warn, "w");
    storer.PushListLog("thr", batch);
    auto const written = testkit::splitLines(testkit::readFile(dir.file("thr.log")));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(0, 5), "WARN|");
}

// A missing file is not remembered as a final failure. This folder has no default file either, so
// the first batch of "late1" is lost, but the lookup is repeated with the next one.
TEST(QStorerLog4cpp, MissingFileDropsTheBatchAndIsTriedAgainWithTheNext) {
    testkit::TempDir dir;
    ASSERT_TRUE(writeStorerCategoryConf(dir, "ok1", "DEBUG"));
    logger::QStorerLog4cpp storer(QString::fromStdString(dir.path()));
    QList<tagVOSLOGNODE> lost;
    lost << node(common::info, "lost");
    storer.PushListLog("late1", lost);
    QList<tagVOSLOGNODE> fine;
    fine << node(common::info, "fine");
    storer.PushListLog("ok1", fine);
    EXPECT_EQ(testkit::splitLines(testkit::readFile(dir.file("ok1.log"))).size(), 1u);

    ASSERT_TRUE(writeStorerCategoryConf(dir, "late1", "DEBUG"));
    QList<tagVOSLOGNODE> later;
    later << node(common::info, "later");
    storer.PushListLog("late1", later);
    auto const written = testkit::splitLines(testkit::readFile(dir.file("late1.log")));
    // One line, not two: the batch that came before the file existed was not kept for later.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("later"), std::string::npos);
    // The first category's appender survived the second file's configuration.
    storer.PushListLog("ok1", fine);
    // One line from before "late1" was configured and one from after it.
    EXPECT_EQ(testkit::splitLines(testkit::readFile(dir.file("ok1.log"))).size(), 2u);
}

// log4cpp rejects a bad properties file with an exception. Here the rejection has to arrive as
// false from CreateCategory and as a silently dropped batch from PushListLog.
TEST(QStorerLog4cpp, RejectedFilesAreDroppedWithoutFailing) {
    testkit::TempDir dir;
    struct Case {
        char const* label;
        char const* category;
        char const* content;
    } const cases[] = {
        {"unknown level", "badlevel", "log4cpp.rootCategory=ERROR\nlog4cpp.category.badlevel=NOTALEVEL, x\n"},
        {"unknown appender kind", "badappender",
         "log4cpp.rootCategory=ERROR\nlog4cpp.category.badappender=INFO, x\nlog4cpp.appender.x=Nope\n"},
        {"no root category", "noroot", "log4cpp.category.noroot=INFO\n"},
        {"binary bytes", "binary", "\x01\x02\xff=\xfe\n=\n\n"},
    };
    // One storer serves all the cases, so a rejected file must not keep it from handling the next
    // category.
    logger::QStorerLog4cpp storer(QString::fromStdString(dir.path()));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(testkit::writeFile(dir.file(std::string("log4cpp_") + c.category + ".conf"), c.content));
        EXPECT_FALSE(storer.CreateCategory(c.category));
        QList<tagVOSLOGNODE> batch;
        batch << node(common::error, "x");
        storer.PushListLog(c.category, batch);  // must not throw or crash
    }
}

// log4cpp's category "default" is used by this test only.
TEST(QStorerLog4cpp, CategoryWithoutAFileOfItsOwnIsWrittenToTheDefaultFileSayingSoOnce) {
    testkit::TempDir dir;
    ASSERT_TRUE(writeStorerCategoryConf(dir, "default", "DEBUG"));
    logger::QStorerLog4cpp storer(QString::fromStdString(dir.path()));
    QList<tagVOSLOGNODE> first;
    first << node(common::info, "one") << node(common::error, "two");
    // Three lines result from this batch of two: a notice that names the expected file, then both
    // lines with the category in front of their text.
    storer.PushListLog("stray1", first);
    QList<tagVOSLOGNODE> second;
    second << node(common::warn, "three");
    storer.PushListLog("stray1", second);
    // The notice is given once per category, so stray2 gets its own even though stray1 has already
    // been reported.
    storer.PushListLog("stray2", second);
    auto const written = testkit::splitLines(testkit::readFile(dir.file("default.log")));
    std::vector<std::string> texts;
    for (auto const& line : written) {
        std::size_t const thread = line.find("]  [");  // the text follows the thread id
        // Cuts out clock and thread id: "INFO| [..]  [7f00] [stray1] one" becomes "INFO|[stray1]
        // one". The search for the closing "] " starts at thread + 3, the bracket that opens the
        // id; starting at thread would find the end of the clock instead.
        texts.push_back(line.substr(0, line.find('|') + 1) + line.substr(line.find("] ", thread + 3) + 2));
    }
    std::string const file1 = dir.file("log4cpp_stray1.conf");
    std::string const file2 = dir.file("log4cpp_stray2.conf");
    EXPECT_EQ(
        texts,
        (std::vector<std::string>{
            "WARN|[stray1] log category has no configuration file " + file1 + ": its lines go to the default category",
            "INFO|[stray1] one", "ERROR|[stray1] two", "WARN|[stray1] three",
            "WARN|[stray2] log category has no configuration file " + file2 + ": its lines go to the default category",
            "WARN|[stray2] three"}));
    // A file that appears later takes the category over.
    ASSERT_TRUE(testkit::writeFile(file1, testkit::log4cppCategoryConfig("stray1", "DEBUG", dir.file("stray1.log"))));
    storer.PushListLog("stray1", second);
    EXPECT_EQ(testkit::splitLines(testkit::readFile(dir.file("stray1.log"))).size(), 1u);
    // The default file has not grown, so the batch went to the category's own file and not to
    // both.
    EXPECT_EQ(testkit::splitLines(testkit::readFile(dir.file("default.log"))).size(), written.size());
}

// Every category the robot's modules write has a configuration file among the shipped ones, which
// writes it to a file of its own under ../log/. The list names the categories that reach the logger
// through a variable (the localization workers' tags, the calibration and dispatch constants); the
// categories written as a literal are found in the sources, so a new one without a file fails here.
TEST(ShippedLogConfiguration, EveryCategoryTheModulesWriteHasAFileOfItsOwn) {
    std::set<std::string> categories{"Convoy", "RuvTasks", "calibration", "LOC", "QRLOC"};
    // Finds calls of the form "Logger"), "log", std::string("name"), with or without std::string
    // around "log", and captures the name. \s also matches line breaks, so a call spread over
    // several lines is found. The raw string has its own delimiter because the pattern contains a
    // bracket followed by a quote.
    std::regex const literal(R"re("Logger"\)\s*,\s*(?:std::string\()?"log"\)?\s*,\s*std::string\("([^"]+)"\))re");
    std::string const root = YQ_SOURCE_DIR;
    int callers = 0;
    for (char const* folder : {"/src", "/module", "/platform"}) {
        for (auto const& entry : std::filesystem::recursive_directory_iterator(root + folder)) {
            std::string const path = entry.path().string();
            // The logger's own sources are left out of the search.
            if (!entry.is_regular_file() || path.find("/libyqLogger/") != std::string::npos) continue;
            std::string const text = testkit::readFile(path);
            if (text.find("\"Logger\")") == std::string::npos) continue;
            // Counts files that mention the logger, including those whose category is a variable
            // and gives no match below.
            ++callers;
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
                categories.insert((*it)[1].str());
            }
        }
    }
    // Guards against a search that finds nothing, in which case only the names listed above would
    // be checked and the test could still pass.
    EXPECT_GE(callers, 30) << "the sources were not found under " << root;
    // Five names are listed above, so at least 17 more have to come from the sources.
    EXPECT_GE(categories.size(), 22u);
    for (std::string const& category : categories) {
        SCOPED_TRACE(category);
        std::string const conf = testkit::readFile(root + "/params/logParams/log4cpp_" + category + ".conf");
        // The "=" ends the name, so an entry for a longer category with the same beginning does
        // not count.
        EXPECT_NE(conf.find("log4cpp.category." + category + "="), std::string::npos) << "no file configures it";
        EXPECT_NE(conf.find(".fileName=../log/"), std::string::npos);
    }
    // The fallback for categories without a file needs this entry.
    EXPECT_NE(testkit::readFile(root + "/params/logParams/log4cpp_default.conf").find("log4cpp.category.default="),
              std::string::npos);
}

// The empty folder leads to ../params/logParams, which from bin is the folder written here.
TEST(QStorerLog4cpp, DefaultRuleResolvesAgainstTheWorkingDirectory) {
    testkit::TempDir dir;
    ASSERT_TRUE(
        testkit::writeFile(dir.file("params/logParams/log4cpp_cwdcat.conf"),
                           testkit::log4cppCategoryConfig("cwdcat", "DEBUG", dir.file("log/cwdcat.log"))));
    ASSERT_TRUE(testkit::writeFile(dir.file("bin/.keep"), ""));
    ASSERT_TRUE(testkit::writeFile(dir.file("log/.keep"), ""));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.file("bin").c_str()), 0);
    logger::QStorerLog4cpp storer("");
    QList<tagVOSLOGNODE> batch;
    batch << node(common::info, "from cwd");
    // The relative path is resolved when the category is first used, so this call has to come
    // before the working directory is changed back.
    storer.PushListLog("cwdcat", batch);
    ASSERT_EQ(chdir(previous), 0);
    auto const written = testkit::splitLines(testkit::readFile(dir.file("log/cwdcat.log")));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("from cwd"), std::string::npos);
}

// Runs the whole chain of queue, worker and log4cpp files with two producers, each using a
// category of its own. The order between the categories is open, but within one file line n has to
// be the n-th push.
TEST(LogWriter, LinesFromTwoThreadsLandInTheirCategoryFilesInOrder) {
    testkit::TempDir dir;
    for (char const* cat : {"wa", "wb"}) {
        ASSERT_TRUE(writeStorerCategoryConf(dir, cat, "DEBUG"));
    }
    logger::QLogThread writer(QString::fromStdString(dir.path()));
    writer.Begin();
    constexpr int kLines = 500;
    std::thread other([&] {
        for (int n = 0; n < kLines; ++n) {
            writer.PushLog("wb", common::warn, "b" + std::to_string(n));
        }
    });
    for (int n = 0; n < kLines; ++n) {
        writer.PushLog("wa", common::info, "a" + std::to_string(n));
    }
    other.join();
    // Both files need exactly 500 lines before End() is called, as a stop would leave queued lines
    // unwritten. The exact size also keeps the indexes below within range.
    ASSERT_TRUE(waitUntil([&] {
        return testkit::splitLines(testkit::readFile(dir.file("wa.log"))).size() == kLines &&
               testkit::splitLines(testkit::readFile(dir.file("wb.log"))).size() == kLines;
    }));
    writer.End();
    auto const a = testkit::splitLines(testkit::readFile(dir.file("wa.log")));
    auto const b = testkit::splitLines(testkit::readFile(dir.file("wb.log")));
    for (int n = 0; n < kLines; ++n) {
        EXPECT_TRUE(a[n].rfind("INFO|", 0) == 0) << a[n];
        // The texts contain no spaces, so what follows the last space is the whole text, "a17" for
        // example.
        EXPECT_EQ(a[n].substr(a[n].rfind(' ') + 1), "a" + std::to_string(n));
        EXPECT_TRUE(b[n].rfind("WARN|", 0) == 0) << b[n];
        EXPECT_EQ(b[n].substr(b[n].rfind(' ') + 1), "b" + std::to_string(n));
    }
}

}  // namespace
