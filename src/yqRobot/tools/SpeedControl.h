#pragma once
// application::tools::SpeedControl: decides which speed command leaves the robot application.
//
// Automatic operation: the speed sent by the holder of the managed bus name "expected_speed" is passed
// on through "control_speed" at once; when that sender goes quiet for more than 110 ms, the cycle sends
// a zero speed every 50 ms, whatever the last speed was (a sender that died while moving must not leave
// the robot moving). Manual driving (task 121 / hardware switch): the cycle sends its own manual speed
// every 50 ms, changed by step commands 101 to 110 or set from the JSON of command 107 (both bounded to
// +-2 m/s and +-80 deg/s, rotate speed +-40 deg/s). The exception table turns selected exceptions into a
// navigation stop with a braking command, a braking resume, a braking wait and a reset-button wait;
// these commands and their log lines are sent when the state changes, not every cycle.
//
// Threading: process() runs on the thread that called start() (the resident module's worker); the bus
// handlers run on the callers' threads and never wait for a cycle: the pending task is guarded by a
// mutex held only while copying, the speeds and flags shared with handlers are atomics or guarded by
// the speed mutex. Time comes from the injected clock (wall-clock ms), so tests drive cycles.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "algo/foundation/utils.h"
#include "yqCommon/SteeringWheel.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/stTask.h"

namespace common::thread {
class Timer;
}

namespace application::tools {

class SpeedControl {
public:
    static constexpr double kLinearStep = 0.02;
    static constexpr double kLinearMax = 2.0;
    static constexpr double kAngularStep = 0.034906585039886;
    static constexpr double kMaxW = 1.39626340159544;        // 80 deg/s
    static constexpr double kMaxRotateW = 0.69813170079772;  // 40 deg/s
    static constexpr uint64_t kBrakingWaitMs = 2000;

    // Registers ParseAbility under "Ability" and copies that record (defaults when there is none).
    explicit SpeedControl(std::function<uint64_t()> clock = {});
    ~SpeedControl();
    SpeedControl(SpeedControl const&) = delete;
    SpeedControl& operator=(SpeedControl const&) = delete;

    // Creates the 50 ms timer on the calling thread (once) and sets the running flag. withTimer false
    // leaves the cycle to the caller (tests).
    void start(bool withTimer = true);
    // Deletes the timer (call on the thread that called start()) and clears the running flag.
    void stop();
    bool running() const { return running_.load(); }

    // One 50 ms cycle.
    void process();

    // Bus handlers.
    void set_task(stTask const& task);
    void set_reset_button_status(bool pressed);
    void set_expected_speed(algo::RobotSpeed const& speed);
    void set_exception_level(int level);
    void update_steering_wheel_speed(std::map<int, algo::SteeringWheel> const& wheels);

    // For tests and the owner.
    bool manual() const { return manual_.load(); }
    algo::RobotSpeed manualSpeed() const;
    double rotateW() const;
    bool waitBraking() const { return wait_braking_; }
    AbilityParams const& ability() const { return ability_; }

private:
    void process_exception();
    void zeroManual();
    void sendManualSpeed();
    void sendRotate();
    void applyTaskJson(std::string const& params);
    // Writes "clear_manual_speed" into the data pool when the value changes.
    void setClearMarker(char const* value);

    std::function<uint64_t()> clock_;
    std::atomic<uint64_t> last_recv_speed_{0};
    mutable std::mutex speed_mutex_;  // expected speed, manual speed and rotate speed
    algo::RobotSpeed expected_speed_;
    uint64_t param_speed_time_{0};
    std::unique_ptr<common::thread::Timer> timer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> manual_{false};
    algo::RobotSpeed manual_speed_;
    double rotate_w_{0.0};
    bool param_speed_seen_{false};
    bool nav_allowed_{true};
    bool nav_stopped_{false};
    bool braking_resume_{false};
    bool braking_resume_sent_{false};
    bool stop_pressed_{false};
    bool stop_latched_{false};
    bool wait_reset_{false};
    std::atomic<bool> reset_button_{false};
    bool wait_braking_{false};
    uint64_t wait_braking_until_{0};
    bool recover_log_pending_{false};
    bool send_braking_wait_{false};
    bool braking_active_{false};
    std::string clear_marker_;
    bool last_hard_manual_{false};
    stTask task_;
    bool new_task_{false};
    std::mutex task_mutex_;
    std::atomic<int32_t> exception_level_{0};
    AbilityParams ability_;
};

}  // namespace application::tools
