#pragma once
// common::runProcess: starts one program as a child process and waits for it, without a shell: the
// program and every argument are handed over one by one (execvp), so no value (an address, a file name,
// a password) can change what is run. The child gets the parent's environment plus the given entries
// (the way secrets reach a child without showing up in its argument list), the given text on its
// standard input, and a deadline after which it is asked to stop (SIGTERM) and, when it does not stop
// within the grace period, killed (SIGKILL). Standard output and standard error are collected, each up
// to a limit.
//
// Any thread; each call is independent (no global state beyond the child it waits for).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "yqFramework/framework_export.h"

namespace common {

struct ProcessRequest {
    std::string program;                                   // looked up on PATH when it has no '/'
    std::vector<std::string> args;                         // without the program name
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the parent's
    std::string input;                                     // written to the child's standard input
    std::string working_dir;  // the child's working folder; empty: the parent's. A relative program path
                              // (with '/') is then taken relative to it.
    std::chrono::milliseconds deadline{std::chrono::seconds(30)};
    std::chrono::milliseconds grace{std::chrono::seconds(2)};  // between SIGTERM and SIGKILL
    std::size_t output_limit = 1 << 20;                        // bytes kept of each output stream
    // Asked about every 100 ms while the child runs; true stops it as the deadline does (an owner
    // shutting down). Called on the thread of runProcess.
    std::function<bool()> cancel;
};

struct ProcessResult {
    bool started = false;    // false: the program could not be started (error tells why)
    bool timed_out = false;  // the deadline passed and the child was stopped
    bool cancelled = false;  // cancel() asked for the stop and the child was stopped
    int exit_code = -1;      // the child's exit status; -1 when it ended by a signal or did not start
    int signal = 0;          // the signal that ended the child, 0 when it exited
    std::string out;         // standard output (up to output_limit)
    std::string err;         // standard error (up to output_limit)
    std::string error;       // why it could not be started
    // Exited on its own with status 0.
    bool ok() const { return started && !timed_out && !cancelled && signal == 0 && exit_code == 0; }
};

// Runs the request to its end (or its deadline) and returns what happened. Never throws.
YQ_FRAMEWORK_API ProcessResult runProcess(ProcessRequest const& request);

}  // namespace common
