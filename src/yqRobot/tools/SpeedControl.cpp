/*
 * Decides in each process() cycle whether manual commands or the automatic speed source moves the
 * robot, and publishes the resulting speeds, stops and exceptions. Most setters only record input
 * for the next cycle, but set_expected_speed() forwards at once unless manual mode is on. A cycle
 * takes the waiting task, updates the mode, lets process_exception() derive the braking and
 * navigation flags, and then runs the manual or automatic branch, which relies on those flags.
 * Speeds are guarded by speed_mutex_, the task slot by task_mutex_, and neither is held during a
 * bus call.
 */
#include "yqRobot/tools/SpeedControl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/log_level.h"
#include "yqCommon/thread/Timer.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace application::tools {
namespace {

// 219 and 220 lie outside the 100 to 199 that set_task() accepts, so these commands are not taken
// for manual ones if they come back to this class.
constexpr int kCmdBraking = 219;
constexpr int kCmdBrakingResume = 220;

void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

// Default stream formatting keeps six significant digits, so 0.17453293 is logged as 0.174533.
template <typename T>
std::string str(T const& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Limits to the range from -bound to bound, so bound must not be negative: clamp(-5, 2) gives -2.
double clamp(double value, double bound) { return std::max(-bound, std::min(bound, value)); }

void sendCommand(int command) {
    stTask task;
    task.command = command;
    task.need_response = false;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

}  // namespace

SpeedControl::SpeedControl(std::function<uint64_t()> clock)
    : clock_(clock ? std::move(clock) : std::function<uint64_t()>(&common::get_cur_ts)) {
    // The parser must be registered before the next call reads "Ability", as that read depends on
    // it.
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("Ability"), ParseAbility);
    reader.getConfigByCode(QStringLiteral("Ability"), ability_);
}

SpeedControl::~SpeedControl() { stop(); }

// A second start() keeps the existing timer. With withTimer false no timer is made, and the caller
// has to drive process() itself.
void SpeedControl::start(bool withTimer) {
    if (withTimer && !timer_) timer_ = std::make_unique<common::thread::Timer>(50, [this]() { process(); });
    running_.store(true);
}

// Can be called repeatedly, as resetting an empty pointer does nothing; the destructor relies on
// this after an explicit stop.
void SpeedControl::stop() {
    timer_.reset();
    running_.store(false);
}

// Copies under the lock, so vx, vy and w belong to the same update.
algo::RobotSpeed SpeedControl::manualSpeed() const {
    std::lock_guard<std::mutex> lock(speed_mutex_);
    return manual_speed_;
}

double SpeedControl::rotateW() const {
    std::lock_guard<std::mutex> lock(speed_mutex_);
    return rotate_w_;
}

// There is one slot and no queue: of two commands arriving between two cycles, process() sees only
// the later one.
void SpeedControl::set_task(stTask const& task) {
    if (task.command < 100 || task.command > 199) return;
    std::lock_guard<std::mutex> lock(task_mutex_);
    task_ = task;
    new_task_ = true;
}

void SpeedControl::set_reset_button_status(bool pressed) { reset_button_.store(pressed); }

// In manual mode the speed is dropped and the time stamp left alone. The forwarding call comes
// before the lock, so a receiver may call manualSpeed() or rotateW() without deadlock.
void SpeedControl::set_expected_speed(algo::RobotSpeed const& speed) {
    if (manual_.load()) return;
    algo::RobotSpeed forwarded = speed;
    framework::ModuleImpl::call(YQ_SENDER, "control_speed", forwarded);
    std::lock_guard<std::mutex> lock(speed_mutex_);
    expected_speed_ = speed;
    last_recv_speed_.store(clock_(), std::memory_order_release);
}

void SpeedControl::set_exception_level(int level) { exception_level_.store(level, std::memory_order_release); }

// The wheel values are not used. Their arrival counts as a sign of life and keeps the 110 ms check
// in process() from sending a zero speed.
void SpeedControl::update_steering_wheel_speed(std::map<int, algo::SteeringWheel> const& /*wheels*/) {
    if (!manual_.load()) last_recv_speed_.store(clock_(), std::memory_order_release);
}

// Takes speed_mutex_ itself, so it must not be called with that lock held. It clears the separate
// rotation speed too, unlike the zeroing during a braking wait.
void SpeedControl::zeroManual() {
    std::lock_guard<std::mutex> lock(speed_mutex_);
    manual_speed_ = algo::RobotSpeed();
    rotate_w_ = 0.0;
}

void SpeedControl::sendManualSpeed() {
    algo::RobotSpeed speed = manualSpeed();
    framework::ModuleImpl::call(YQ_SENDER, "control_speed", speed);
}

// Only the third component, the angular speed, is used. In simulation SimulatorDriver receives
// "rotate_speed" and turns the lift with it.
void SpeedControl::sendRotate() {
    algo::RobotSpeed rotate(0.0, 0.0, rotateW());
    framework::ModuleImpl::call(YQ_SENDER, "rotate_speed", rotate);
}

// Updates only the fields that are present with the right JSON type; a missing key or a number
// sent as text leaves the old value. Log lines are collected and sent after the lock is released.
void SpeedControl::applyTaskJson(std::string const& params) {
    QJsonParseError error;
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(params), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        log(common::warn, "manual speed parameters are not a JSON object: " + params);
        return;
    }
    QJsonObject const object = document.object();
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(speed_mutex_);
        // The speed from a task is bounded like the step commands: a wrong number in a message must not
        // drive the robot faster than the operator's own buttons could.
        if (object.value(QStringLiteral("speed_x")).isDouble()) {
            manual_speed_.vx = clamp(object.value(QStringLiteral("speed_x")).toDouble(), kLinearMax);
            lines.push_back("Recv speed_x:" + str(manual_speed_.vx));
        }
        if (object.value(QStringLiteral("speed_y")).isDouble()) {
            manual_speed_.vy = clamp(object.value(QStringLiteral("speed_y")).toDouble(), kLinearMax);
            lines.push_back("Recv speed_y:" + str(manual_speed_.vy));
        }
        if (object.value(QStringLiteral("speed_w")).isDouble()) {
            // The message gives degrees per second and the field holds radians: 90 becomes about
            // 1.571 before the limit is applied.
            manual_speed_.w = clamp(object.value(QStringLiteral("speed_w")).toDouble() * algo::kDegToRad, kMaxW);
            lines.push_back("Recv speed_w:" + str(manual_speed_.w));
        }
        QJsonValue const follow = object.value(QStringLiteral("disable_follow"));
        // With a boolean "rotate_left" the rotation speed changes by one step. Without it the
        // rotation is set opposite to the robot's turn, so a speed_w of 10 degrees gives about
        // -0.175 rad/s if the limits allow. This must follow the speed_w block to use the new
        // value.
        if (follow.isBool() && follow.toBool()) {
            QJsonValue const left = object.value(QStringLiteral("rotate_left"));
            if (left.isBool()) {
                rotate_w_ = clamp(rotate_w_ + (left.toBool() ? kAngularStep : -kAngularStep), kMaxRotateW);
            } else {
                rotate_w_ = clamp(-manual_speed_.w, kMaxRotateW);
            }
            lines.push_back("Recv disable_follow rotate:" + str(rotate_w_));
        }
    }
    for (std::string const& line : lines) log(common::info, line);
}

// The order matters: mode changes come first, then process_exception(), which reads the mode, then
// the branch that reads its flags. The time is read once, so the checks made here share one value.
void SpeedControl::process() {
    uint64_t const now = clock_();
    stTask task;
    bool has_task = false;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        if (new_task_) {
            // Copying the task and clearing the flag under one lock makes each task act in a
            // single cycle and loses none that arrives during the work below.
            task = task_;
            has_task = true;
            new_task_ = false;
        }
    }
    // The end of a braking wait (2 s after it was armed).
    if (wait_braking_ && now >= wait_braking_until_) {
        wait_braking_ = false;
        if (recover_log_pending_) log(common::info, "Recover Braking wait from stop button");
        recover_log_pending_ = false;
    }

    if (has_task && task.command == 122) {
        manual_.store(false);
        // The zero speeds are sent here because the automatic branch no longer sends the manual
        // ones; otherwise the last manual speed could remain in force.
        zeroManual();
        sendManualSpeed();
        sendRotate();
        bool inactive = false;
        framework::ModuleImpl::call(YQ_SENDER, "robot_inactive", inactive);
        log(common::info, "End Manual");
    } else if (has_task && task.command == 125) {
        log(common::info, "sub_command:" + std::to_string(task.sub_command));
        if (task.sub_command == 1) {
            // Acts as a reset by command, using the button state found in the previous cycle. If
            // the button is released the latch clears; if it is still pressed the latch stays, and
            // releasing it asks for a reset again.
            stop_latched_ = stop_pressed_;
            wait_reset_ = false;
        }
    } else if (has_task && task.command == 121) {
        manual_.store(true);
        zeroManual();
        bool inactive = true;
        framework::ModuleImpl::call(YQ_SENDER, "robot_inactive", inactive);
        log(common::info, "Start Manual");
    }

    bool hard = false;
    // The flag starts as false, so an unanswered call counts as no hard manual mode.
    framework::ModuleImpl::call(YQ_SENDER, "get::robot_hard_inactive", hard);
    // Only changes of the flag act. If its mere absence ended manual mode, a mode started by
    // command 121 would be ended in the same cycle.
    if (hard && !last_hard_manual_) {
        log(common::info, "Start Hard Manual");
        manual_.store(true);
        zeroManual();
        bool inactive = true;
        framework::ModuleImpl::call(YQ_SENDER, "robot_inactive", inactive);
        log(common::info, "Start Manual");
    } else if (!hard && last_hard_manual_) {
        manual_.store(false);
        zeroManual();
        sendManualSpeed();
        sendRotate();
        bool inactive = false;
        framework::ModuleImpl::call(YQ_SENDER, "robot_inactive", inactive);
        log(common::info, "End Hard Manual");
    }
    last_hard_manual_ = hard;

    // Runs after the mode changes, so braking found in the cycle that starts manual mode already
    // applies to it.
    process_exception();

    // Once the condition has gone the sent flag is cleared, so each new occurrence gets one resume
    // command however many cycles it lasts.
    if (!braking_resume_) braking_resume_sent_ = false;
    auto sendBrakingResume = [this]() {
        if (braking_resume_sent_) return;
        braking_resume_sent_ = true;
        sendCommand(kCmdBrakingResume);
        log(common::warn, "BreakResume");
    };

    if (manual_.load()) {
        if (braking_resume_) sendBrakingResume();
        if (has_task) {
            std::lock_guard<std::mutex> lock(speed_mutex_);
            algo::RobotSpeed& s = manual_speed_;
            // Each command moves one component by one step and stops at its limit. Commands
            // handled elsewhere fall through to default.
            switch (task.command) {
                case 101: s.vx = std::min(s.vx + kLinearStep, kLinearMax); break;
                case 102: s.vx = std::max(s.vx - kLinearStep, -kLinearMax); break;
                case 103: s.vy = std::min(s.vy + kLinearStep, kLinearMax); break;
                case 104: s.vy = std::max(s.vy - kLinearStep, -kLinearMax); break;
                case 105: s.w = std::min(s.w + kAngularStep, kMaxW); break;
                case 106: s.w = std::max(s.w - kAngularStep, -kMaxW); break;
                case 109: rotate_w_ = std::min(rotate_w_ + kAngularStep, kMaxRotateW); break;
                case 110: rotate_w_ = std::max(rotate_w_ - kAngularStep, -kMaxRotateW); break;
                default: break;
            }
        }
        if (has_task && task.command == 107 && !task.params.empty()) {
            param_speed_seen_ = true;
            param_speed_time_ = now;
            applyTaskJson(task.params);
        }
        if (has_task && task.command == 111) {
            {
                std::lock_guard<std::mutex> lock(speed_mutex_);
                manual_speed_ = algo::RobotSpeed();
                rotate_w_ = 0.0;
            }
            log(common::info, "CMD_ManualBraking start wait braking");
            wait_braking_ = true;
            wait_braking_until_ = now + kBrakingWaitMs;
            // Keeps the end of this wait silent; the recovery message belongs to a wait that
            // followed the stop button.
            recover_log_pending_ = false;
        }
        // Comes after the step and parameter commands, so it overrides a speed set in this same
        // cycle. The rotation speed is left as it is.
        if (wait_braking_) {
            log(common::info, "wait braking...");
            setClearMarker("1");
            std::lock_guard<std::mutex> lock(speed_mutex_);
            manual_speed_.vx = manual_speed_.vy = manual_speed_.w = 0.0;
        }
        // The limit is 999 ms since the last command 107: one received at 5000 still counts at
        // 5999, and from 6000 on the three speeds are zeroed in each manual cycle until the next
        // one.
        if (param_speed_seen_ && now - param_speed_time_ > 999) {
            log(common::info, "Manual Control After 2s not recv speed");
            std::lock_guard<std::mutex> lock(speed_mutex_);
            manual_speed_.vx = manual_speed_.vy = manual_speed_.w = 0.0;
        }
        algo::RobotSpeed const s = manualSpeed();
        log(common::info, "m_manual_speed:" + str(s.vx) + " " + str(s.vy) + " " + str(s.w));
        // Sent in every manual cycle, even when nothing changed, and only after the checks above
        // have had their chance to zero the speed.
        sendManualSpeed();
        sendRotate();
        int module = 118, code = 1;
        framework::ModuleImpl::call(YQ_SENDER, "exception", module, code);
    } else {
        int module = 118, code = 0;
        framework::ModuleImpl::call(YQ_SENDER, "exception", module, code);
        // In automatic mode the resume command waits until navigation is allowed. The sent flag is
        // still clear then, so the command goes out later if the condition lasts.
        if (braking_resume_ && nav_allowed_) sendBrakingResume();
        // Undoes an earlier stop once. Without nav_stopped_ the release would be repeated in each
        // cycle.
        if (!braking_resume_ && nav_allowed_ && nav_stopped_) {
            bool stop = false, handled = false;
            framework::ModuleImpl::call(YQ_SENDER, "temporary_stop", stop, handled);
            log(common::warn, "Resume Nav");
            nav_stopped_ = false;
        }
        // Navigation stop and braking once per stop, not every cycle.
        if (!braking_resume_ && !nav_allowed_ && !nav_stopped_) {
            bool stop = true, handled = false;
            framework::ModuleImpl::call(YQ_SENDER, "temporary_stop", stop, handled);
            log(common::warn, "Stop Nav");
            nav_stopped_ = true;
            // handled starts as false, so the braking command goes out as a fallback unless a
            // receiver of "temporary_stop" sets it.
            if (!handled) {
                sendCommand(kCmdBraking);
                log(common::warn, "Break");
            }
        }
        // A sender that went quiet leaves a zero speed behind, whatever it sent last: a stale speed
        // that is not zero would keep the robot moving with nobody in control.
        uint64_t const last = last_recv_speed_.load(std::memory_order_acquire);
        uint64_t const elapsed = now - last;
        // With the last speed at 1000, nothing happens at 1110 and a zero is sent at 1111. It is
        // repeated in each cycle until a new speed or wheel report arrives.
        if (elapsed > 110) {
            {
                std::lock_guard<std::mutex> lock(speed_mutex_);
                expected_speed_ = algo::RobotSpeed();
            }
            algo::RobotSpeed zero;
            framework::ModuleImpl::call(YQ_SENDER, "control_speed", zero);
            if (elapsed % 1000 == 0) log(common::warn, "send 0 speed, last_recv_speed: " + std::to_string(last));
        }
    }

    if (ability_.open_stop_reset) {
        // The latch outlives the button: pressing sets it, releasing turns it into a wait, and
        // exception 120 stays at code 1 until the reset button clears both. A reset while the stop
        // button is first held has no effect, as the wait has not begun.
        if (!stop_pressed_ && stop_latched_) wait_reset_ = true;
        int module = 120, code = 0;
        if (wait_reset_) {
            if (reset_button_.load()) {
                stop_latched_ = false;
                wait_reset_ = false;
            } else {
                log(common::debug, "等待复位");
                code = 1;
            }
        }
        framework::ModuleImpl::call(YQ_SENDER, "exception", module, code);
    }
}

// Rebuilds the three flags from the exception table in each cycle, so a condition that leaves the
// table stops acting by itself. Only the latch, the braking wait and the announcement states carry
// over.
void SpeedControl::process_exception() {
    uint64_t const now = clock_();
    std::map<int, int> table;
    framework::ModuleImpl::call(YQ_SENDER, "get::exception_map", table);
    nav_allowed_ = true;
    braking_resume_ = false;
    stop_pressed_ = false;
    bool braking = false;
    // Entries add up, so one that bars navigation or asks for braking is not undone by a later
    // one. For example, module 4 with code 2 does both, while module 110 with a positive code only
    // bars navigation.
    for (auto const& [module, code] : table) {
        if (module == 0 && code == 1) nav_allowed_ = false;
        if (module == 1 && code == 1) {
            stop_pressed_ = true;
            stop_latched_ = true;
            braking = true;
        }
        if (module == 2 && code == 2) {
            braking_resume_ = true;
            braking = true;
        }
        if (module == 2 && (code == 1 || code == 3)) braking = true;
        if (module == 4 && code == 2) {
            nav_allowed_ = false;
            braking = true;
        }
        if (module == 4 && code == 5) braking = true;
        if (module == 110 && code > 0) nav_allowed_ = false;
    }
    if (braking && manual_.load()) {
        // The speed stays zero for as long as the condition lasts; the announcements go out once.
        zeroManual();
        // Re-armed in each braking cycle, so the wait counts from the last one and not from the
        // first.
        wait_braking_ = true;
        wait_braking_until_ = now + kBrakingWaitMs;
        send_braking_wait_ = true;
        if (!braking_active_) {
            setClearMarker("1");
            sendManualSpeed();
            sendRotate();
            log(common::info, "start wait braking");
            log(common::info, "Clear Manual Speed with stop button");
        }
    }
    // Remembers this cycle's state so that the next one can tell a new braking condition from a
    // lasting one. Leaving manual mode resets it as well.
    braking_active_ = braking && manual_.load();
    // Runs once after braking, as soon as the stop button is not pressed, and restarts the wait.
    // With a 2 s wait, a release seen at 10050 holds the speed at zero until the first cycle at or
    // after 12050.
    if (!stop_pressed_ && send_braking_wait_) {
        send_braking_wait_ = false;
        log(common::info, "Ready To Recover Braking wait from stop button");
        wait_braking_until_ = now + kBrakingWaitMs;
        recover_log_pending_ = true;
    }
    // Placed after the loop, so a negative level bars navigation whatever the table says.
    if (exception_level_.load(std::memory_order_acquire) < 0) nav_allowed_ = false;
    // process() ends an expired wait before calling this method, so the marker returns to "0" in
    // the very cycle in which the wait ends.
    if (!stop_pressed_ && manual_.load() && !wait_braking_) setClearMarker("0");
}

// Publishes only changes: the braking wait asks for "1" in each cycle, but the data pool is
// written once.
void SpeedControl::setClearMarker(char const* value) {
    if (clear_marker_ == value) return;
    clear_marker_ = value;
    std::string key = "clear_manual_speed";
    std::string text = value;
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", key, text);
}

}  // namespace application::tools
