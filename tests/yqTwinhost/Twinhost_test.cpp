// The real yqTwinhost program on a temporary install tree (bin/yqTwinhost, bin/lib/, params/, log/),
// with the real libyqLogger and the fixture module LogProbe in bin/lib/.

#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "build_paths.h"

namespace {

using testkit::waitUntil;

bool copyFile(std::string const& from, std::string const& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out) {
        return false;
    }
    out << in.rdbuf();
    out.close();
    return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

class InstallTree {
public:
    InstallTree() {
        ok_ = testkit::writeFile(dir_.file("bin/lib/.keep"), "") && testkit::writeFile(dir_.file("log/.keep"), "") &&
              copyFile(YQ_TWINHOST_PATH, dir_.file("bin/yqTwinhost")) &&
              copyFile(YQ_LOGGER_MODULE_PATH, dir_.file("bin/lib/libyqLogger.so")) &&
              copyFile(YQ_LOGPROBE_PATH, dir_.file("bin/lib/libyqLogProbe.so"));
        for (char const* category : {"probe", "probe_worker"}) {
            ok_ = ok_ &&
                  testkit::writeFile(dir_.file(std::string("params/logParams/log4cpp_") + category + ".conf"),
                                     testkit::log4cppCategoryConfig(
                                         category, "DEBUG", dir_.file("log") + "/" + category + ".log"));
        }
    }
    ~InstallTree() { stop(); }

    bool ok() const { return ok_; }
    std::string file(std::string const& name) const { return dir_.file(name); }
    std::string output() const { return testkit::readFile(dir_.file("out.txt")); }

    // Starts bin/yqTwinhost in bin/ with its standard output and error in out.txt.
    bool start(std::vector<std::string> const& args, bool quitSoon = false) {
        std::vector<std::string> argv = {dir_.file("bin/yqTwinhost")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& arg : argv) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        std::string const binDir = dir_.file("bin");
        std::string const outFile = dir_.file("out.txt");
        // Under ThreadSanitizer the host reports the one Qt-internal pair it cannot see ordered (QThread's
        // finish wake-up, ordered through Qt's futex mutex); other builds ignore the variable.
        std::string const suppressions = dir_.file("tsan.supp");
        testkit::writeFile(suppressions, "race:QWaitCondition::wakeAll\n");
        std::string tsanOptions = "suppressions=" + suppressions;
        if (char const* existing = std::getenv("TSAN_OPTIONS")) {
            tsanOptions = std::string(existing) + " " + tsanOptions;
        }
        // Under AddressSanitizer the host's exit shows the offscreen platform plugin's own leaks; leak
        // checks of this project's code belong to the unit tests, which run in-process.
        std::string asanOptions = "detect_leaks=0";
        if (char const* existing = std::getenv("ASAN_OPTIONS")) {
            asanOptions = std::string(existing) + ":" + asanOptions;
        }
        // The child's environment is built here: after fork() only async-signal-safe calls are made.
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            std::string const text = *entry;
            if (text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("TSAN_OPTIONS=", 0) != 0 &&
                text.rfind("ASAN_OPTIONS=", 0) != 0 && text.rfind("YQ_LOGPROBE_QUIT=", 0) != 0) {
                env.push_back(text);
            }
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TSAN_OPTIONS=" + tsanOptions);
        env.push_back("ASAN_OPTIONS=" + asanOptions);
        if (quitSoon) {
            env.push_back("YQ_LOGPROBE_QUIT=1");
        }
        std::vector<char*> rawEnv;
        for (auto& entry : env) {
            rawEnv.push_back(entry.data());
        }
        rawEnv.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            int const fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || chdir(binDir.c_str()) != 0) {
                _exit(126);
            }
            dup2(fd, 1);
            dup2(fd, 2);
            execve(raw[0], raw.data(), rawEnv.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    // Waits for the program to end on its own; its wait status, or -1 after the time limit.
    int waitExit(int timeoutMs = 10000) {
        int status = 0;
        bool const ended = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) {
            return -1;
        }
        pid_ = -1;
        return status;
    }

    bool signal(int signo) { return pid_ > 0 && kill(pid_, signo) == 0; }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    testkit::TempDir dir_;
    bool ok_ = false;
    pid_t pid_ = -1;
};

TEST(Twinhost, LoadsTheLoggerAndAnotherModulesLinesLandInTheirCategoryFiles) {
    InstallTree tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SIMZZ\n"));
    ASSERT_TRUE(tree.start({}));

    std::string const probe = tree.file("log/probe.log");
    std::string const worker = tree.file("log/probe_worker.log");
    bool const written = waitUntil([&] {
        return testkit::splitLines(testkit::readFile(probe)).size() >= 6 && testkit::splitLines(testkit::readFile(worker)).size() >= 200;
    });
    ASSERT_TRUE(written) << "program output:\n" << tree.output();

    auto const got = testkit::splitLines(testkit::readFile(probe));
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"DEBUG", "level debug"}, {"INFO", "level info"},   {"WARN", "level warn"},
        {"ERROR", "level error"}, {"FATAL", "level fatal"}, {"INFO", "probe done"},
    };
    ASSERT_EQ(got.size(), expected.size());
    std::regex const shape(R"(^(\w+)\| \[\d\d:\d\d:\d\d\.\d\d\d\]  \[[0-9a-f]+\] (.*)$)");
    for (size_t k = 0; k < got.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[k], m, shape)) << got[k];
        EXPECT_EQ(m[1].str(), expected[k].first) << got[k];
        EXPECT_EQ(m[2].str(), expected[k].second) << got[k];
    }
    auto const workerLines = testkit::splitLines(testkit::readFile(worker));
    ASSERT_EQ(workerLines.size(), 200u);
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(workerLines[n].substr(workerLines[n].find("] worker ") + 2), "worker " + std::to_string(n));
    }
    std::string const out = tree.output();
    size_t const banner = out.find("Twinhost Run.................\n");
    EXPECT_NE(banner, std::string::npos) << out;
    EXPECT_LT(banner, out.find("Load Module OK. Module:Logger")) << out;
}

TEST(AsynRuntimeApi, AModuleRunsChannelsThroughTheModuleImplMembersInTheRealHost) {
    InstallTree tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(copyFile(YQ_ASYNPROBE_PATH, tree.file("bin/lib/libyqAsynProbe.so")));
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SIMZZ\n"));
    ASSERT_TRUE(tree.start({}));
    int const status = tree.waitExit(30000);
    ASSERT_NE(status, -1) << "did not end; output:\n" << tree.output();
    // Result 7 with status 2 on a pool thread named "probe-0" or "probe-1"; the failing channel has
    // status 4; the result callback went into the runtime's slot.
    std::regex const line(R"(asyn probe: 7 2 probe-[01] \| 4 callback set)");
    EXPECT_TRUE(std::regex_search(tree.output(), line)) << tree.output();
}

TEST(Twinhost, EndsCleanlyWhenAModuleQuitsTheEventLoop) {
    InstallTree tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SIMZZ\n"));
    ASSERT_TRUE(tree.start({}, true));
    int const status = tree.waitExit();
    ASSERT_NE(status, -1) << "did not end; output:\n" << tree.output();
    ASSERT_TRUE(WIFEXITED(status)) << tree.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << tree.output();
    EXPECT_NE(tree.output().find("main finished...\n"), std::string::npos) << tree.output();
}

TEST(OrderlyShutdown, TwinhostEndsWithZeroOnSigtermAndSigint) {
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        InstallTree tree;
        ASSERT_TRUE(tree.ok());
        ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SIMZZ\n"));
        ASSERT_TRUE(tree.start({}));
        ASSERT_TRUE(waitUntil([&] { return tree.output().find("Load Module OK. Module:LogProbe") != std::string::npos; }))
            << tree.output();
        ASSERT_TRUE(tree.signal(signo));
        int const status = tree.waitExit(30000);
        ASSERT_NE(status, -1) << "did not end; output:\n" << tree.output();
        ASSERT_TRUE(WIFEXITED(status)) << tree.output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << tree.output();
        EXPECT_NE(tree.output().find("shutting down"), std::string::npos) << tree.output();
        EXPECT_NE(tree.output().find("main finished...\n"), std::string::npos) << tree.output();
    }
}

TEST(Twinhost, RobotTypeAndSiteFileChooseTheConfigurationFiles) {
    struct Case {
        char const* label;
        std::vector<std::string> args;
        std::string siteFile;
        std::string robotType;
        std::vector<std::string> missingInOrder;
    };
    std::vector<Case> const cases = {
        {"type cleaned", {}, "config_site.ini", "A-B*C",
         {"config_ABC.ini", "config_install_ABC.ini", "config_user.ini"}},
        {"site from -config=", {"-config=site_b.ini", "-uuid=r1"}, "site_b.ini", "T1",
         {"config_T1.ini", "config_install_T1.ini", "config_user.ini"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        InstallTree tree;
        ASSERT_TRUE(tree.ok());
        ASSERT_TRUE(testkit::writeFile(tree.file("params/" + c.siteFile), "[Robot]\nrobot_type=" + c.robotType + "\n"));
        ASSERT_TRUE(tree.start(c.args));
        // The module detector reads its configuration in its constructor, which loads the four files.
        std::string const last = "config file not exists: " + tree.file("bin") + "/../params/config_user.ini";
        ASSERT_TRUE(waitUntil([&] { return tree.output().find(last) != std::string::npos; })) << "\n" << tree.output();
        std::string const out = tree.output();
        size_t previous = 0;
        for (auto const& name : c.missingInOrder) {
            size_t const at = out.find("config file not exists: " + tree.file("bin") + "/../params/" + name);
            ASSERT_NE(at, std::string::npos) << name << "\n" << out;
            EXPECT_GE(at, previous) << name;
            previous = at;
        }
        EXPECT_EQ(out.find("config_site.ini"), std::string::npos);
        tree.stop();
    }
}

// Runs `nm -D <flag> <file>` (no shell) and returns its output, or an empty text when nm is missing.
std::string dynamicSymbols(std::string const& flag, std::string const& file) {
    testkit::TempDir dir;
    std::string const outFile = dir.file("nm.txt");
    std::vector<std::string> args = {"nm", "-D", "-C", flag, file};
    std::vector<char*> raw;
    for (auto& arg : args) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    pid_t const pid = fork();
    if (pid == 0) {
        int const fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            _exit(126);
        }
        dup2(fd, 1);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::string();
    }
    return testkit::readFile(outFile);
}

TEST(Twinhost, LoggerModuleExportsOnlyItsFactoryPairAndImportsTheWorkerBase) {
    std::string const defined = dynamicSymbols("--defined-only", YQ_LOGGER_MODULE_PATH);
    if (defined.empty()) {
        GTEST_SKIP() << "nm is not available";
    }
    std::vector<std::string> functions;
    for (auto const& line : testkit::splitLines(defined)) {
        // "<address> T <name>": text symbols are the module's own exported functions.
        if (line.size() > 19 && line[17] == 'T') {
            functions.push_back(line.substr(19));
        }
    }
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::string>{"create_module_impl", "destory_module_impl"})) << defined;

    // The worker base and the module base come from the host that loads the module.
    std::string const undefined = dynamicSymbols("--undefined-only", YQ_LOGGER_MODULE_PATH);
    EXPECT_NE(undefined.find("QVosThread::Begin()"), std::string::npos) << undefined;
    EXPECT_NE(undefined.find("framework::ModuleImpl::ModuleImpl(QString const&)"), std::string::npos) << undefined;
    EXPECT_EQ(defined.find("QVosThread::"), std::string::npos) << defined;
}

}  // namespace
