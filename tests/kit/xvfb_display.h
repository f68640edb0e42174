#pragma once
// A private X server for tests that open windows: starts Xvfb, which picks a free display number
// itself (-displayfd), and stops it on destruction. Tests skip with error() where Xvfb is absent.

#include <string>

#include <sys/types.h>

namespace testkit {

class XvfbDisplay {
public:
    // Starts the server and waits (up to 10 s) until it accepts clients.
    XvfbDisplay();
    // Stops the server this object started.
    ~XvfbDisplay();
    XvfbDisplay(XvfbDisplay const&) = delete;
    XvfbDisplay& operator=(XvfbDisplay const&) = delete;

    bool available() const { return !display_.empty(); }
    // ":<n>", empty when the server is not running.
    std::string const& display() const { return display_; }
    // Why the server is not running.
    std::string const& error() const { return error_; }

private:
    pid_t pid_{-1};
    std::string display_;
    std::string error_;
};

// One server for the whole test program, started on first use and stopped when the program ends. OpenCV's
// window back end keeps its X connection for the life of the process: a second test that opened windows
// on a server of its own would meet the first one's broken connection and end the program. Tests of one
// program that open windows share this one.
XvfbDisplay& sharedXvfbDisplay();

}  // namespace testkit
