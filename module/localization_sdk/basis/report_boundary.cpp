// The per-thread boundary that holds back client reports until the SDK's locks are released.
#include "basis/report_boundary.h"

#include <deque>
#include <exception>
#include <iostream>
#include <utility>

namespace sdk {
namespace {

thread_local int tl_reportBoundaryDepth = 0;
thread_local std::deque<std::function<void()>> tl_keptReports;

}  // namespace

report_boundary::report_boundary() { ++tl_reportBoundaryDepth; }

report_boundary::~report_boundary() {
    if (--tl_reportBoundaryDepth > 0) return;
    // A report may call the SDK again, which opens and closes a boundary of its own and so delivers
    // what it kept itself; the queue is read afresh each time.
    while (!tl_keptReports.empty()) {
        std::function<void()> report = std::move(tl_keptReports.front());
        tl_keptReports.pop_front();
        try {
            report();
        } catch (std::exception const& e) {
            std::cerr << "SDK: a client callback threw: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "SDK: a client callback threw" << std::endl;
        }
    }
}

bool report_boundary::open() { return tl_reportBoundaryDepth > 0; }

void report_boundary::keep(std::function<void()> report) { tl_keptReports.push_back(std::move(report)); }

}  // namespace sdk
