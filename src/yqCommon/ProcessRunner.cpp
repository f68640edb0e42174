// ProcessRunner: fork/exec of one child with pipes for its three standard streams and a deadline.

#include "yqCommon/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace common {
namespace {

using ProcessClock = std::chrono::steady_clock;

// Takes the descriptor by reference and leaves -1 behind, so closing twice does nothing and the
// poll loop can tell which streams are still open.
void closeProcessFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The environment of the child: the parent's, with the request's entries replacing or added.
std::vector<std::string> childEnvironment(std::vector<std::pair<std::string, std::string>> const& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string const entry(*e);
        bool replaced = false;
        for (auto const& kv : extra) {
            // The '=' is part of the comparison, so a given PATH does not displace an inherited
            // PATHX=1.
            if (entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    for (auto const& kv : extra) env.push_back(kv.first + "=" + kv.second);
    return env;
}

}  // namespace

// Works in four stages: prepare everything in the parent, fork and learn whether exec succeeded,
// pump the three streams until both outputs close, then reap the child. The deadline and cancel
// are checked in both of the last two stages, which share termSent and killAt.
ProcessResult runProcess(ProcessRequest const& request) {
    ProcessResult result;
    if (request.program.empty()) {
        result.error = "no program given";
        return result;
    }
    // Everything the child needs is built before fork: after it only async-signal-safe calls are made.
    std::vector<std::string> argStore;
    argStore.push_back(request.program);
    argStore.insert(argStore.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // argv points into argStore's strings, so argStore must not grow or change from here until the
    // fork; envp depends on envStore in the same way.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = childEnvironment(request.env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // PATH lookup is done here, in the parent, so the child calls execve only.
    std::string path = request.program;
    if (path.find('/') == std::string::npos) {
        std::string searchPath;
        for (auto const& e : envStore) {
            // The search uses the child's environment, so a PATH given in the request decides
            // where the program is found.
            if (e.compare(0, 5, "PATH=") == 0) searchPath = e.substr(5);
        }
        std::string found;
        std::size_t start = 0;
        // The <= lets a trailing colon yield one last empty entry, meaning the current folder. For
        // "/usr/bin:" the second round has start 9 and size 9, and dir becomes ".".
        while (found.empty() && start <= searchPath.size()) {
            std::size_t const end = searchPath.find(':', start);
            std::string dir = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (dir.empty()) dir = ".";
            std::string const candidate = dir + "/" + request.program;
            if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (found.empty()) {
            result.error = "program not found on PATH: " + request.program;
            return result;
        }
        path = found;
    }

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the new program, while the copies dup2 makes on 0,
    // 1 and 2 stay open. It also makes a successful exec close the child's end of execPipe, which
    // the parent sees as end of file.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        ::pipe2(execPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        for (int* p : {inPipe, outPipe, errPipe, execPipe}) {
            closeProcessFd(p[0]);
            closeProcessFd(p[1]);
        }
        return result;
    }
    char const* const workDir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();
    pid_t const pid = ::fork();
    if (pid < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        for (int* p : {inPipe, outPipe, errPipe, execPipe}) {
            closeProcessFd(p[0]);
            closeProcessFd(p[1]);
        }
        return result;
    }
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Own process group, so that the deadline reaches the child's own children too.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        int code = 0;
        if (workDir != nullptr && ::chdir(workDir) != 0) {
            code = errno;
        } else {
            ::execve(path.c_str(), argv.data(), envp.data());
            // Reached only when execve failed, since on success it does not return.
            code = errno;
        }
        ssize_t const ignored = ::write(execPipe[1], &code, sizeof(code));
        (void)ignored;
        ::_exit(127);
    }
    // The parent must drop its copies of the child's ends. While it held a write end of outPipe,
    // errPipe or execPipe, reading that pipe could never reach end of file, and the read below
    // would block for good after a successful exec.
    closeProcessFd(inPipe[0]);
    closeProcessFd(outPipe[1]);
    closeProcessFd(errPipe[1]);
    closeProcessFd(execPipe[1]);
    int execErrno = 0;
    // Waits until the child has either exec'd or failed. A full int is the errno of chdir or
    // execve; zero bytes mean the program is running.
    if (::read(execPipe[0], &execErrno, sizeof(execErrno)) == static_cast<ssize_t>(sizeof(execErrno))) {
        closeProcessFd(execPipe[0]);
        closeProcessFd(inPipe[1]);
        closeProcessFd(outPipe[0]);
        closeProcessFd(errPipe[0]);
        // The child that failed to start is still reaped, so no zombie remains; exit_code stays
        // -1.
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.error = "cannot start " + path + (workDir != nullptr ? " in " + request.working_dir : std::string()) +
                       ": " + std::strerror(execErrno);
        return result;
    }
    closeProcessFd(execPipe[0]);
    result.started = true;

    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child end of file on its standard input.
    if (request.input.empty()) closeProcessFd(inPipe[1]);
    // The time starts counting once exec has succeeded, not when runProcess is entered.
    auto const deadline = ProcessClock::now() + request.deadline;
    auto cancelRequested = [&request] { return request.cancel && request.cancel(); };
    ProcessClock::time_point killAt{};
    bool termSent = false;
    char buffer[4096];
    // Ends when both outputs are closed, even if input is left unsent. A descendant that inherited
    // an output stream keeps the loop going after the child itself has exited, up to the deadline.
    while (outPipe[0] >= 0 || errPipe[0] >= 0) {
        auto const now = ProcessClock::now();
        // Only one flag is set: when the deadline has passed and cancel is asked for in the same
        // round, it counts as timed out.
        if (!termSent && (now >= deadline || cancelRequested())) {
            (now >= deadline ? result.timed_out : result.cancelled) = true;
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
            termSent = true;
            killAt = now + request.grace;
        } else if (termSent && now >= killAt) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;  // output of a killed child is not waited for further
        }
        pollfd fds[3];
        int n = 0;
        int* watched[3];
        // Closed streams are skipped, so positions in fds shift; watched maps each position back
        // to its descriptor variable, which lets the code below close it in place.
        for (int* fd : {&outPipe[0], &errPipe[0], &inPipe[1]}) {
            if (*fd < 0) continue;
            fds[n].fd = *fd;
            fds[n].events = fd == &inPipe[1] ? POLLOUT : POLLIN;
            fds[n].revents = 0;
            watched[n++] = fd;
        }
        auto const until = termSent ? killAt : deadline;
        auto const waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // The wait is kept between 1 and 100 ms: 30 s left gives 100, so cancel is asked
        // regularly, and 0.4 ms left truncates to 0 and becomes 1, which avoids spinning.
        int const ready = ::poll(fds, static_cast<nfds_t>(n),
                                 static_cast<int>(std::max<long long>(1, std::min<long long>(waitMs, 100))));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            int& fd = *watched[i];
            if (&fd == &inPipe[1]) {
                ssize_t const w = ::write(fd, request.input.data() + written, request.input.size() - written);
                // A pipe may take only part of the input; written remembers where the next round
                // continues.
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN) closeProcessFd(fd);
                // Closing after the last byte matters to a child that reads its input to the end.
                if (written >= request.input.size()) closeProcessFd(fd);
                continue;
            }
            ssize_t const r = ::read(fd, buffer, sizeof(buffer));
            if (r > 0) {
                std::string& target = &fd == &outPipe[0] ? result.out : result.err;
                // Bytes beyond the limit are still read but dropped, so a talkative child does not
                // block on a full pipe. With a limit of 5000, a second read of 4096 bytes keeps
                // only 904.
                std::size_t const room =
                    request.output_limit > target.size() ? request.output_limit - target.size() : 0;
                target.append(buffer, std::min(room, static_cast<std::size_t>(r)));
            } else if (r == 0 || errno != EAGAIN) {
                closeProcessFd(fd);
            }
        }
    }
    closeProcessFd(inPipe[1]);
    closeProcessFd(outPipe[0]);
    closeProcessFd(errPipe[0]);
    // The streams are closed; the child itself may still run (it closed them, or was killed above).
    int status = 0;
    for (;;) {
        // Does not block, so a child that closed its streams but runs on still meets the deadline.
        // If SIGTERM was already sent above, the same killAt applies and no second grace period
        // begins.
        pid_t const w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        auto const now = ProcessClock::now();
        if (!termSent && (now >= deadline || cancelRequested())) {
            (now >= deadline ? result.timed_out : result.cancelled) = true;
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
            termSent = true;
            killAt = now + request.grace;
        } else if (termSent && now >= killAt) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(2000);
    }
    // A child may catch SIGTERM and exit with 0; timed_out or cancelled then still keeps ok()
    // false.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace common
