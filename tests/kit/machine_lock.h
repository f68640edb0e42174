#pragma once
// A lock that one process of the machine holds at a time: an flock on a file of a fixed path. Tests
// that bring up a program on a fixed port of 127.0.0.1 take it, so that two test runs on one machine
// (two build folders, two ctest runs) take turns on the port instead of both trying to listen on it.
// CTest's own serialising (RUN_SERIAL, RESOURCE_LOCK) holds within one ctest run only.
//
// States: free -> held (tryLock, or lock within its time-out) -> free (unlock, or the destructor). The
// kernel lets the lock go with its holder: a test process that ends, even killed, frees it at once.
// Programs the holder starts do not inherit it (the descriptor is closed on exec): one that outlives
// its killed holder (a robot host left behind) does not keep it, and the next run meets that program on
// the port itself instead of waiting out its time-out. Within one process two MachineLock objects of one
// path exclude each other too. One thread uses an object.

#include <gtest/gtest.h>

#include <string>

namespace testkit {

// The machine-wide lock of the robot HTTP node's fixed port 127.0.0.1:1511 (that of a robot type of a
// real robot): held by a test from before its robot starts until the robot has ended. A fixed path
// under /tmp, not the temporary folder of the run: every run on the machine has to find the same file.
inline constexpr char kRobotHttpPortLock[] = "/tmp/yq-robot-http-1511.lock";
// How long a test waits for another run's test to let the port go: several times a whole run of the
// longest test that holds it, well within CTest's time-out of a test.
inline constexpr int kRobotHttpPortWaitMs = 300000;

class MachineLock {
public:
    explicit MachineLock(std::string path);
    ~MachineLock();
    MachineLock(MachineLock const&) = delete;
    MachineLock& operator=(MachineLock const&) = delete;

    // Takes the lock when no other holder has it, without waiting; true when this object holds it
    // (also when it already did). The holder's line (its process id, program and `what`) is then written
    // to the file for the failure message of whoever waits next. False when another holder has it or
    // the file cannot be opened.
    bool tryLock(std::string const& what);
    // tryLock, again and again for up to timeoutMs (0: once). The failure names the path, the wait and
    // the holder's line.
    ::testing::AssertionResult lock(std::string const& what, int timeoutMs);
    // Lets the lock go; nothing when not held.
    void unlock();
    bool held() const { return fd_ >= 0; }
    // The line the present (or last) holder wrote, "" when there is none.
    std::string holderLine() const;

private:
    std::string path_;
    int fd_ = -1;  // open and locked while held, -1 otherwise
    std::string openError_;
};

}  // namespace testkit
