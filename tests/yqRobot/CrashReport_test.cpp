// Crash reports: the steps of the host's handler on fixture memory maps and real links, then programs
// of both builds that crash in a child process, and yqRobot started with -crash_dump.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "yqRobot/CrashDump.h"

namespace {

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Fills the module table from a memory-map listing.
void loadMaps(std::string text) {
    FILE* maps = ::fmemopen(&text[0], text.size(), "r");
    ASSERT_NE(maps, nullptr);
    ASSERT_TRUE(yqind_libs::_save_base_addr(maps));
    std::fclose(maps);
}

// A child program with standard output and error in one pipe.
struct Child {
    pid_t pid{-1};
    int out{-1};
    std::string text;

    Child(std::vector<std::string> const& args, std::string const& folder = std::string()) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv;
            for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // Reads output until `part` appears or limitMs pass; answers whether it appeared.
    bool readUntil(std::string const& part, int limitMs) {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!contains(text, part)) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[4096];
            ssize_t const n = ::read(out, buffer, sizeof(buffer));
            if (n <= 0) return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Waits for the end (reading the rest of the output); answers the wait status.
    int wait() {
        readUntil("\x01never", 60000);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// Waits until the main thread of `pid` sleeps in its event loop's poll, so a signal sent to it lands
// outside any allocation; answers whether it did within limitMs. A fault inside malloc leaves only the
// raw report, as the handler's resolution needs the allocator.
bool waitUntilPolling(pid_t pid, int limitMs) {
    std::string const task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int quietReads = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string const wchan = testkit::readFile(task + "/wchan");
        std::string const stat = testkit::readFile(task + "/stat");
        size_t const close = stat.rfind(')');
        bool const sleeping = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        bool const inPoll = contains(wchan, "poll") || contains(wchan, "select");
        // Where the kernel hides wait channels, three sleeping reads in a row stand in for the poll.
        bool const hidden = wchan.empty() || wchan == "0";
        quietReads = sleeping ? quietReads + 1 : 0;
        if (sleeping && (inPoll || (hidden && quietReads >= 3))) return true;
        ::usleep(50 * 1000);
    }
    return false;
}

std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CrashReport, MemoryMapKeepsTheLowestAddressPerModuleAndSkipsAnonymousLines) {
    loadMaps(
        "00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/dbus-daemon\n"
        "00651000-00652000 r--p 00051000 08:02 173521      /usr/bin/dbus-daemon\n"
        "00300000-00301000 rw-p 00052000 08:02 173521      /usr/bin/dbus-daemon\n"
        "00e03000-00e24000 rw-p 00000000 00:00 0          [heap]\n"
        "7f0000000000-7f0000021000 rw-p 00000000 00:00 0\n"
        "7f1000000000-7f1000001000 r-xp 00000000 08:02 42   /lib/libc.so.6\n"
        "7fff1000-7fff2000 r-xp 00000000 00:00 0          [vdso]\n");
    EXPECT_TRUE(yqind_libs::g_b_geted);
    ASSERT_EQ(yqind_libs::g_base_addr.size(), 2u);
    EXPECT_EQ(yqind_libs::g_base_addr.at("/usr/bin/dbus-daemon\n"), 0x300000);
    EXPECT_EQ(yqind_libs::g_base_addr.at("/lib/libc.so.6\n"), 0x7f1000000000);
    EXPECT_FALSE(yqind_libs::_save_base_addr(nullptr));
    EXPECT_TRUE(yqind_libs::g_base_addr.empty());
}

TEST(CrashReport, FrameTextsSplitIntoModuleAndAddress) {
    struct Case {
        char const* label;
        std::string line;
        std::string module;
        std::string address;
    };
    std::vector<Case> const cases = {
        {"library frame", "/opt/app/lib/libfoo.so(_Z3foov+0x15) [0x12345]", "/opt/app/lib/libfoo.so", "0x12345"},
        {"program frame without symbol", "./probe(+0x11a9) [0x55d0c11a9]", "./probe", "0x55d0c11a9"},
        {"kernel library without a slash", "linux-vdso.so.1(__kernel_rt_sigreturn+0) [0x7ffd]", "linux-vdso.so.1",
         "0x7ffd"},
        {"no parentheses: unchanged", "[0x12345]", "keep", "keep"},
        {"no bracketed address: unchanged", "/lib/x.so(f+1)", "keep", "keep"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string module = "keep", address = "keep";
        yqind_libs::_get_moduleAndAddr(module, address, c.line);
        EXPECT_EQ(module, c.module);
        EXPECT_EQ(address, c.address);
    }
}

TEST(CrashReport, HexTextOfPositiveValuesOnly) {
    char buffer[36];
    EXPECT_STREQ(yqind_libs::_longlong_to_hex(0x1a2b, buffer), "1a2b");
    EXPECT_STREQ(yqind_libs::_longlong_to_hex(0x7fffffffffffffffLL, buffer), "7fffffffffffffff");
    EXPECT_STREQ(yqind_libs::_longlong_to_hex(0, buffer), "");
    EXPECT_STREQ(yqind_libs::_longlong_to_hex(-1, buffer), "");
}

TEST(CrashReport, FramesArePlacedInTheirModuleAsAnArgumentVector) {
    loadMaps(
        "00010000-00020000 r-xp 00000000 08:02 1 /opt/app/lib/libfoo.so\n"
        "00030000-00040000 r-xp 00000000 08:02 2 /opt/app/lib/libhigh.so\n");
    using Args = std::vector<std::string>;
    EXPECT_EQ(yqind_libs::_addr2line_arguments("/opt/app/lib/libfoo.so", "0x12345"),
              (Args{"addr2line", "-f", "-e", "/opt/app/lib/libfoo.so", "0x2345"}));
    // Mapped above the address and no link: not placed.
    EXPECT_TRUE(yqind_libs::_addr2line_arguments("/opt/app/lib/libhigh.so", "0x12345").empty());
    // No '/': the whole text is the name, which no mapping holds.
    EXPECT_TRUE(yqind_libs::_addr2line_arguments("linux-vdso.so.1", "0x12345").empty());
    // A module path with shell syntax stays one argument.
    loadMaps("00010000-00020000 r-xp 00000000 08:02 1 /tmp/a;touch x/lib.so\n");
    EXPECT_EQ(yqind_libs::_addr2line_arguments("/tmp/a;touch x/lib.so", "0x10010"),
              (Args{"addr2line", "-f", "-e", "/tmp/a;touch x/lib.so", "0x10"}));

    long long offset = 5;
    std::string path = "before";
    EXPECT_TRUE(yqind_libs::_get_map_info(offset, path, "/nothing.so", 0x1));
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(path, "before");
}

TEST(CrashReport, LinkTargetsComeFromTheLinkItself) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("libreal.so.1.2"), "elf"));
    ASSERT_EQ(::symlink("libreal.so.1.2", dir.file("libfoo.so").c_str()), 0);
    bool is_link = false;
    EXPECT_EQ(yqind_libs::_get_link_tarket(dir.file("libfoo.so"), is_link), "libreal.so.1.2");
    EXPECT_TRUE(is_link);
    is_link = false;
    EXPECT_EQ(yqind_libs::_get_link_tarket(dir.file("libreal.so.1.2"), is_link), "");
    EXPECT_FALSE(is_link);

    // The frame names the link; the memory map names the target.
    loadMaps("00010000-00020000 r-xp 00000000 08:02 1 " + dir.file("libreal.so.1.2") + "\n");
    EXPECT_EQ(yqind_libs::_addr2line_arguments(dir.file("libfoo.so"), "0x12345"),
              (std::vector<std::string>{"addr2line", "-f", "-e", dir.file("libreal.so.1.2"), "0x2345"}));
}

TEST(CrashReport, ResolvedFrameBlock) {
    std::ostringstream out;
    yqind_libs::_write_file("crashHere\n/src/probe.cpp:21\n", out, "./probe(+0x11a9) [0x55]");
    EXPECT_EQ(out.str(), "./probe(+0x11a9) [0x55]\ncrashHere\n/src/probe.cpp:21\n===========================\n");
}

struct Build {
    char const* label;
    char const* probe;
    bool resolved;
};
std::vector<Build> const kBuilds = {{"library build", YQ_CRASH_PROBE_LIB, false},
                                    {"host build", YQ_CRASH_PROBE_HOST, true}};

TEST(CrashReport, ProgramsOfBothBuildsReportASegmentationFaultAndDieByIt) {
    std::regex const time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    for (Build const& b : kBuilds) {
        SCOPED_TRACE(b.label);
        testkit::TempDir dir;
        Child child({b.probe, dir.file("report.txt"), "segv"});
        int const status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << child.text;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        std::string const report = testkit::readFile(dir.file("report.txt"));
        std::vector<std::string> const lines = linesOf(report);
        ASSERT_GE(lines.size(), 4u) << report;
        EXPECT_EQ(lines[0], "received signal: 11");
        EXPECT_TRUE(std::regex_match(lines[1], time)) << lines[1];
        EXPECT_TRUE(contains(report, "crash_probe_")) << report;
        if (b.resolved) {
            // The faulting frame resolved to its (mangled) function and its source line, each block closed.
            EXPECT_TRUE(std::regex_search(report, std::regex("\n[^\n]*crashHere[^\n]*\n[^\n]*crash_probe\\.cpp:\\d+\n"
                                                             "===========================\n")))
                << report;
            EXPECT_EQ(lines.back(), "===========================");
        } else {
            EXPECT_FALSE(contains(report, "=====")) << report;
        }
    }
}

TEST(CrashReport, AMissingReportFolderGivesThePopenLineAndDeathByTheSignal) {
    for (Build const& b : kBuilds) {
        SCOPED_TRACE(b.label);
        testkit::TempDir dir;
        Child child({b.probe, dir.file("no-such-folder/report.txt"), "segv"});
        int const status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << child.text;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_TRUE(contains(child.text, "popen: No such file or directory")) << child.text;
    }
}

TEST(CrashReport, SignalsThatDoNotEndTheProcessKeepTheirDefault) {
    for (Build const& b : kBuilds) {
        SCOPED_TRACE(b.label);
        testkit::TempDir dir;
        Child child({b.probe, dir.file("report.txt"), "urg"});
        int const status = child.wait();
        ASSERT_TRUE(WIFEXITED(status)) << child.text;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(contains(child.text, "alive"));
        EXPECT_NE(::access(dir.file("report.txt").c_str(), F_OK), 0);
    }
}

// A second fatal signal while frames are being resolved ends the process at once; the raw report,
// written before the resolution began, stays.
TEST(CrashReport, ASecondFatalSignalEndsTheProcessAtOnceAndTheRawReportStays) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer delivers a signal sent by another process only at points of its own choosing, not
    // inside the read from the tool that the report waits in, so the second signal arrives after the tool.
    GTEST_SKIP() << "ThreadSanitizer defers asynchronous signals; the normal and AddressSanitizer builds check this";
#endif
    testkit::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("tools").c_str(), 0755), 0);
    // An addr2line that counts its runs, faults its caller and then keeps it waiting. A host that ended
    // at once runs it once; one that went on would run it again for the next frame after the per-frame
    // limit of 2 s.
    ASSERT_TRUE(testkit::writeFile(dir.file("tools/addr2line"), "#!/bin/sh\necho run >> '" + dir.file("runs.txt") +
                                                                    "'\nkill -SEGV $PPID\nsleep 5\n"));
    ASSERT_EQ(::chmod(dir.file("tools/addr2line").c_str(), 0755), 0);
    std::string const path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (dir.file("tools") + ":" + path).c_str(), 1);
    Child child({YQ_CRASH_PROBE_HOST, dir.file("report.txt"), "segv"});
    ::setenv("PATH", path.c_str(), 1);
    int const status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << child.text;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(linesOf(testkit::readFile(dir.file("runs.txt"))).size(), 1u);
    std::string const report = testkit::readFile(dir.file("report.txt"));
    std::vector<std::string> const lines = linesOf(report);
    ASSERT_GE(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], "received signal: 11");
    EXPECT_TRUE(contains(report, "crash_probe_host(")) << report;
    EXPECT_FALSE(contains(report, "=====")) << report;
}

TEST(CrashReport, RobotStartedWithCrashDumpWritesItsReport) {
    testkit::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("bin/lib").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("params").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ASSERT_TRUE(testkit::writeFile(dir.file("bin/yqRobot"), testkit::readFile(YQ_ROBOT_HOST)));
    ASSERT_EQ(::chmod(dir.file("bin/yqRobot").c_str(), 0755), 0);
    ASSERT_TRUE(testkit::writeFile(dir.file("params/config_site.ini"),
                                   "[Robot]\nrobot_type=AB1\nuuid=r1\n[Ability]\nopen_usb_watch_dog=false\n"));
    ::setenv("HOME", dir.file("home").c_str(), 1);
    // A relative report path is taken from the starting folder.
    Child robot({dir.file("bin/yqRobot"), "-crash_dump=crash.txt"}, dir.path());
    ASSERT_TRUE(robot.readUntil("config user md5", 30000)) << robot.text;
    ASSERT_TRUE(waitUntilPolling(robot.pid, 30000)) << robot.text;
    ASSERT_EQ(::syscall(SYS_tgkill, robot.pid, robot.pid, SIGSEGV), 0);
    int const status = robot.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << robot.text;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string const report = testkit::readFile(dir.file("crash.txt"));
    std::vector<std::string> const lines = linesOf(report);
    ASSERT_GE(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], "received signal: 11");
    EXPECT_TRUE(contains(report, "yqRobot")) << report;
    EXPECT_EQ(lines.back(), "===========================") << report;
}

}  // namespace
