#include "kit/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "kit/test_wait.h"

namespace testkit {

namespace {

std::string ownProgram() {
    char path[4096] = {};
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

MachineLock::MachineLock(std::string path) : path_(std::move(path)) {}

MachineLock::~MachineLock() { unlock(); }

bool MachineLock::tryLock(std::string const& what) {
    if (held()) return true;
    // Closed on exec: a program started while the lock is held must not hold the open file (and so the
    // lock) on after this process has ended.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    bool const writable = fd >= 0;
    if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);  // another user's file: flock still works
    if (fd < 0) {
        openError_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    openError_.clear();
    // Another user's test run has to be able to take the lock after this one.
    if (writable) (void)::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    if (writable) {
        std::string const line = "pid " + std::to_string(::getpid()) + " " + ownProgram() + " " + what + "\n";
        if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, line.data(), line.size(), 0);
    }
    return true;
}

::testing::AssertionResult MachineLock::lock(std::string const& what, int timeoutMs) {
    if (waitUntil([&] { return tryLock(what); }, timeoutMs)) return ::testing::AssertionSuccess();
    if (!openError_.empty()) return ::testing::AssertionFailure() << openError_;
    std::string const holder = holderLine();
    return ::testing::AssertionFailure() << "the machine-wide lock " << path_ << " was not free within " << timeoutMs
                                         << " ms; held by: " << (holder.empty() ? std::string("(unknown)") : holder);
}

void MachineLock::unlock() {
    if (!held()) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

std::string MachineLock::holderLine() const {
    std::ifstream in(path_);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace testkit
