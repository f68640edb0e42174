/*
 * Starts Xvfb from PATH, hands it the write end of a pipe and blocks until the display number
 * comes back through it. A successful start fills display_; each failure leaves it empty and puts
 * the reason in error_, so construction reports trouble without throwing for it. The process id
 * outlives the constructor so that the destructor can end the server.
 */
#include "kit/xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {

std::string findXvfb() {
    char const* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that a trailing colon gives one more, empty entry: for "/usr/bin:"
    // start becomes 9, equal to the size, and "./Xvfb" is tried.
    while (start <= dirs.size()) {
        size_t const end = dirs.find(':', start);
        std::string const dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string const candidate = (dir.empty() ? "." : dir) + "/Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
    std::string const xvfb = findXvfb();
    if (xvfb.empty()) {
        error_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The write end keeps no close-on-exec flag: the child must inherit it under this same number.
    std::string const fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {xvfb, "-displayfd", fd_text, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int const rc = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
        return;
    }
    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces. Our copy of the write end is closed by now, so a server
    // that dies early gives end of file instead of a full timeout.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[16];
        ssize_t const n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // pid_ stays set here, so the destructor still stops a server that started but stayed silent.
    if (number.empty() || number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display";
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
    // Needed before the kill: a pid of -1 would signal every process we may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

XvfbDisplay& sharedXvfbDisplay() {
    static XvfbDisplay display;
    return display;
}

}  // namespace testkit
