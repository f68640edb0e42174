/*
 * Starts a program as a child process, blocks the calling thread without a timeout until it ends,
 * and turns the wait status into a CommandResult that tells a normal exit, a signal and a failed
 * start apart.
 */
#include "libyqLaser/CommandRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace laser {

CommandResult runCommand(std::string const& program, std::vector<std::string> const& args) {
    CommandResult result;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // The argument array only borrows these strings; program and args outlive the spawn call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int const spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawnp returns its error number directly.
        result.exitCode = spawned;
        return result;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.exitCode = errno;
        return result;
    }
    result.rawStatus = status;
    // Exit status 3 gives exitCode 3 and signal -1; a child ended by signal 9 gives signal 9 and
    // exitCode -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

CommandRunner systemCommandRunner() { return &runCommand; }

}  // namespace laser
