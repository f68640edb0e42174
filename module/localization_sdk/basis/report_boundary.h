#pragma once
// Reports to the client (log lines, poses, sensor controls, floor-code results and tasks) leave the SDK
// only where it holds none of its locks. SDK code opens a report_boundary where it is entered on a thread
// (each C function, each timer step of a worker); a report made while one is open is kept, in order, and
// delivered when the outermost boundary of that thread closes. The localizers may then report from
// inside their own locks: the client's callback runs after they are released, and may call the SDK again
// (a map change from the log callback) without meeting a lock its own thread still holds. A thread with
// no boundary open (a helper thread of a localizer) delivers at once, as before.
//
// Threading: everything is per thread; nothing is shared between threads.

#include <functional>

namespace sdk {

class report_boundary {
public:
    report_boundary();
    // Closing the outermost boundary delivers the kept reports, oldest first; one that throws is reported
    // on standard error and the rest still go.
    ~report_boundary();
    report_boundary(report_boundary const&) = delete;
    report_boundary& operator=(report_boundary const&) = delete;

    // True when the calling thread has a boundary open: a report must then go through keep().
    static bool open();
    // Keeps one report for delivery when the calling thread's outermost boundary closes.
    static void keep(std::function<void()> report);
};

}  // namespace sdk
