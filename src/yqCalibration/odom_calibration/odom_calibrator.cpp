// The non-template parts of the calibrator framework: excitation decision and solve bounds.
#include "yqCalibration/odom_calibration/odom_calibrator.h"

#include <chrono>

namespace calibration {
namespace odom_calibration {

// An operation fails only when both totals are low: 0.4 m with 3.0 rad is refused, while 0.4 m
// with 3.2 rad passes, so turning on the spot can be enough.
bool OdomCaliExcitationCheck(double distance, double turn, char const* error_text, char const* warn_text) {
    auto message = [&](char const* head) {
        std::ostringstream text;
        text << head << "dis : " << distance << " theta : " << turn;
        return text.str();
    };
    if (distance < 0.5 && turn < M_PI) {
        CaliLog(common::error, message(error_text));
        return false;
    }
    // Here one low total suffices for the warning: 5 m with 3 rad still warns, and the data count
    // as accepted.
    if (distance < 1.0 || turn < 2.0 * M_PI) CaliLog(common::warn, message(warn_text));
    return true;
}

namespace {

int64_t odomCaliSteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void AbstractOdomCalibrator::BeginSolve() {
    // An empty clock is filled in before the start time is read, so the start and the later checks
    // use the same time base.
    if (!bounds_.now_ms) bounds_.now_ms = odomCaliSteadyNowMs;
    solve_start_ms_ = bounds_.now_ms();
    solver_runs_ = 0;
    interrupt_reported_ = false;
}

// Cancel is tested before the clock, so a solve that is both cancelled and late is logged as
// cancelled.
bool AbstractOdomCalibrator::SolveInterrupted() const {
    if (bounds_.cancelled && bounds_.cancelled()) {
        if (!interrupt_reported_) CaliLog(common::error, "odometry calibration solve cancelled");
        interrupt_reported_ = true;
        return true;
    }
    int64_t const now = bounds_.now_ms ? bounds_.now_ms() : odomCaliSteadyNowMs();
    // The limit itself is still allowed: at 120 s, 120000 ms elapsed continues and 120001 ms
    // stops.
    if (static_cast<double>(now - solve_start_ms_) > bounds_.time_limit_s * 1000.0) {
        if (!interrupt_reported_) {
            std::ostringstream text;
            text << "odometry calibration solve past its time limit of " << bounds_.time_limit_s << " s";
            CaliLog(common::error, text.str());
        }
        interrupt_reported_ = true;
        return true;
    }
    return false;
}

}  // namespace odom_calibration
}  // namespace calibration
