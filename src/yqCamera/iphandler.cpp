// IPHandler: the do-nothing base and the activity clock.
#include "yqCamera/iphandler.h"

#include <chrono>

IPHandler::IPHandler(camera::CameraParams const& params, Clock clock) : params_(params), clock_(std::move(clock)) {
    // An empty std::function throws when called, so nowMs relies on this default.
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

IPHandler::~IPHandler() = default;

// The base counts as started at once, whatever the argument.
bool IPHandler::Open(int) {
    started_ = true;
    return true;
}

void IPHandler::Close() { started_ = false; }

int IPHandler::GetOneFramePic(QImage*, double*, int&) { return 0; }

int IPHandler::SetLedLight(bool) { return 0; }

void IPHandler::SetGainMult(int) {}

int IPHandler::CameraSetExpTime(int) { return 0; }

bool IPHandler::Init() { return true; }

void IPHandler::ReInit() {}

std::int64_t IPHandler::nowMs() const { return clock_(); }

void IPHandler::restartActivity() { activity_start_.store(nowMs()); }

// The start is loaded once, so the test and the subtraction use the same value even if the clock
// is restarted meanwhile. The kNotStarted test also keeps INT64_MIN out of the subtraction, where
// it would overflow for any time from 0 up.
std::int64_t IPHandler::activityElapsedMs() const {
    std::int64_t const start = activity_start_.load();
    return start == kNotStarted ? 0 : nowMs() - start;
}
