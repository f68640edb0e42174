// common::runProcess: arguments one by one, environment, standard input, exit codes, deadline.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "yqCommon/ProcessRunner.h"

namespace {

TEST(ProcessRunner, ArgumentsReachTheChildUnchangedAndNoShellRuns) {
    common::ProcessRequest r;
    r.program = "printf";
    // printf repeats its format for each remaining argument, so the bars show where one argument
    // ends. A shell would have run the $(...) part, split the command at the semicolon and removed
    // the quotes; here the text arrives as given.
    r.args = {"%s|", "a b", "$(touch /tmp/never)", ";", "'q'"};
    auto const result = common::runProcess(r);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "a b|$(touch /tmp/never)|;|'q'|");
}

TEST(ProcessRunner, EnvironmentAndInputGoToTheChild) {
    common::ProcessRequest r;
    r.program = "sh";
    // cat copies its input until end of file, so this finishes only if the runner closes the
    // child's standard input after writing. The missing space in the expected output is right, as
    // printf adds none.
    r.args = {"-c", "printf '%s' \"$RUNNER_SECRET\"; cat"};
    r.env = {{"RUNNER_SECRET", "s3cret"}};
    r.input = "from stdin";
    auto const result = common::runProcess(r);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "s3cretfrom stdin");
}

TEST(ProcessRunner, ExitCodesAndStartFailuresAreReported) {
    struct Case {
        char const* label;
        std::string program;
        std::vector<std::string> args;
        bool started;
        int exit_code;
    };
    // The last two rows separate a failed start from a failed run: nothing was executed, so
    // started is false, the exit code is -1 and error has to explain it. The file in the last row
    // is plain text without execute permission.
    Case const cases[] = {
        {"exit 0", "true", {}, true, 0},
        {"exit 1", "false", {}, true, 1},
        {"exit 7", "sh", {"-c", "echo err >&2; exit 7"}, true, 7},
        {"missing program", "no-such-program-here", {}, false, -1},
        {"not executable", "/etc/hostname", {}, false, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        common::ProcessRequest r;
        r.program = c.program;
        r.args = c.args;
        auto const result = common::runProcess(r);
        EXPECT_EQ(result.started, c.started);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.ok(), c.started && c.exit_code == 0);
        if (!c.started) {
            EXPECT_FALSE(result.error.empty());
        }
    }
}

TEST(ProcessRunner, DeadlineTerminatesThenKills) {
    struct Case {
        char const* label;
        char const* script;
        int signal;
    };
    // 15 is SIGTERM and 9 is SIGKILL. The second script ignores SIGTERM, so it lives through the
    // first signal at about 300 ms and is killed after the further 300 ms of grace.
    Case const cases[] = {
        {"stops on SIGTERM", "sleep 30", 15},
        {"ignores SIGTERM, is killed", "trap '' TERM; while :; do sleep 1; done", 9},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        common::ProcessRequest r;
        r.program = "sh";
        r.args = {"-c", c.script};
        r.deadline = std::chrono::milliseconds(300);
        r.grace = std::chrono::milliseconds(300);
        auto const result = common::runProcess(r);
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.timed_out);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.signal, c.signal);
    }
}

TEST(ProcessRunner, OutputIsCutAtTheLimit) {
    common::ProcessRequest r;
    r.program = "head";
    r.args = {"-c", "100000", "/dev/zero"};
    // The runner keeps the first 1000 bytes but must go on reading the rest. If it closed the
    // pipe, head would be stopped by SIGPIPE; if it stopped reading, head could block on a full
    // pipe. Either way ok() would not hold.
    r.output_limit = 1000;
    auto const result = common::runProcess(r);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out.size(), 1000u);
}

}  // namespace

namespace {

TEST(ProcessRunner, WorkingFolderIsTheChildsAndRelativeProgramsResolveThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const folder = dir.path().toStdString();
    {
        // The inner block closes the file before it is run. Linux refuses to execute a file that
        // is still open for writing, and the text might not have been flushed yet.
        std::ofstream script(folder + "/main");
        script << "#!/bin/sh\npwd\n";
    }
    ASSERT_EQ(::chmod((folder + "/main").c_str(), 0755), 0);

    common::ProcessRequest r;
    // The relative path is looked up in working_dir, not in the folder the test was started from,
    // where no such script is expected.
    r.program = "./main";
    r.working_dir = folder;
    auto const result = common::runProcess(r);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.out, folder + "\n");

    // A missing working folder counts as a failed start, and the message has to name the folder so
    // that it is not taken for a missing program.
    r.working_dir = folder + "/missing";
    auto const refused = common::runProcess(r);
    EXPECT_FALSE(refused.started);
    EXPECT_NE(refused.error.find("missing"), std::string::npos) << refused.error;
}

}  // namespace

namespace {

TEST(ProcessRunner, CancelStopsTheChildLikeTheDeadline) {
    std::atomic<bool> stop{false};
    common::ProcessRequest r;
    r.program = "sh";
    // exec replaces the shell with sleep, so the signal goes straight to the process that is
    // waiting and no grandchild is left behind.
    r.args = {"-c", "echo up; exec sleep 60"};
    // The deadline lies beyond the 60 s sleep, so an early end can come from the cancel callback
    // alone.
    r.deadline = std::chrono::seconds(120);
    // The callback is run on the runner thread while the test thread sets the flag, which is why
    // the flag is atomic.
    r.cancel = [&stop] { return stop.load(); };
    common::ProcessResult result;
    std::thread runner([&] { result = common::runProcess(r); });
    // Set without waiting for the child, so the request may arrive before or after the start. The
    // result must report a started and cancelled child in both cases.
    stop = true;
    // The result is written by the other thread, so it may be read only after the join.
    runner.join();
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.signal, SIGTERM);
}

}  // namespace
