#pragma once
// Runs a built tool of bin/ as a child process (no shell) and collects its status and output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kit/test_paths.h"

extern char** environ;

namespace keyspot_test {

// The build's bin/ folder (defined beside the tools' tests).
std::string toolBinDir();

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs bin/<tool> with `args` in folder `cwd`, standard output and error into files there.
inline ToolRun runTool(std::string const& tool, std::vector<std::string> const& args, std::string const& cwd) {
    std::string const program = toolBinDir() + "/" + tool;
    std::string const outPath = cwd + "/.stdout";
    std::string const errPath = cwd + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "spawn failed";
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testkit::readFile(outPath);
    run.err = testkit::readFile(errPath);
    return run;
}

}  // namespace keyspot_test
