#pragma once
// application::tools::DataCollector: the robot-wide store of the latest reported status (battery, lift,
// pose, switches, identity, shape, network addresses, the string data pool and state-machine texts),
// the exception table with its latched codes and the warning descriptions of warning.json, and the
// 500 ms robot record cycle that sends "base_info", works out the exception level, drives the lights
// and releases the emergency-stop lock.
//
// A member of the resident module, which registers the handlers below on the bus under its own module
// and calls start() from its robot cycle; the collector has no thread of its own.
//
// Threading: handlers run on the callers' threads. Locks: the record lock (working record and changed
// flag), the data-pool lock, the identity lock (shape, addresses), the state-machine lock, the
// exception-table lock, the latch lock (taken inside the exception-table lock, never the other way) and
// the snapshot lock. No lock of the collector is held while it makes a bus call. The reader-writer locks
// are std::shared_mutex (pthread's), whose ordering ThreadSanitizer sees (it does not see Qt's
// QReadWriteLock). process() and start() run on the thread that called start() (the resident module's
// worker); tests call them directly.
//
// Emergency stop (module 1, code 1 or 2): the report is always recorded and published through
// "exception_all"; kFatalLock only decides who owns the stop. When another owner holds the lock word,
// "exception_liftup_only" with 1 tells that owner, and the cycle hands it 0 once the stop is released.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stRobotBase.h"
#include "yqRobot/config/DeviceDriverParams.h"

namespace common::thread {
class Timer;
}

namespace application::tools {

enum LedStatus : int {
    LedBooting = 0,
    LedLeft,
    LedRight,
    LedWaiting,
    LedObstacle,
    LedWarning,
    LedLowPower,
    LedOutsideAbnormal,
    LedCharging,
    LedFault,
    LedTurnOff,
    LedIdle,
    LedNormal,
    LedManualControl,
};

// One entry of warning.json.
struct ExceptionDescription {
    std::string name;
    int32_t level{0};
    int32_t priority{0};
};

// The key of a (module, code) pair in the warning descriptions: (module << 32) | (uint32)code.
inline uint64_t exceptionKey(int module, int code) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(module)) << 32) | static_cast<uint32_t>(code);
}

// Reads warning.json into descriptions (entries added or overwritten). False, with descriptions
// unchanged, when the text is not a JSON document; a file that cannot be opened reads as empty.
bool loadWarningFile(QString const& path, std::map<uint64_t, ExceptionDescription>& descriptions);

class DataCollector {
public:
    // Reads the device-driver list ("IsTarvikDevice", parser registered here) and takes the device flag
    // from the entry named "DeviceDriver1". clock: wall-clock ms since the epoch (common::get_cur_ts).
    explicit DataCollector(std::function<uint64_t()> clock = {});
    ~DataCollector();
    DataCollector(DataCollector const&) = delete;
    DataCollector& operator=(DataCollector const&) = delete;

    // Loads warning.json, builds the address list, creates the 500 ms cycle timer on the calling thread
    // (once) and sets the started flag. withTimer false leaves the cycle to the caller (tests).
    void start(bool withTimer = true);
    // Deletes the cycle timer; call on the thread that called start().
    void stop();
    bool started() const { return started_.load(); }

    // One 500 ms tick: sends nothing when no handler changed the record since the last sending tick.
    void process();
    // Chooses and sends the light task.
    void led_control(bool obstacle, bool active);

    void setDangerType(bool danger) { danger_type_.store(danger); }
    bool dangerType() const { return danger_type_.load(); }
    bool deviceFlag() const { return device_flag_; }
    void setWarningFile(QString const& path) { warning_path_ = path; }
    std::map<uint64_t, ExceptionDescription> descriptions() const { return descriptions_; }
    bool emergencyStopLatched() const { return estop_latched_.load(std::memory_order_acquire); }

    // Bus handlers (robot record).
    void update_battery(double value);
    void update_lift_status(int value);
    void update_robot_mode(int value);
    void update_digital_status(int value);
    void update_heading_spot(std::string const& value);
    void update_shut_down(bool value);
    void update_loc_state(algo::RobotState const& state);
    void update_location_flag(common::emLocationStatus const& status);
    void update_robot_inactive(bool value);
    void set_robot_hard_inactive(bool value);
    void get_robot_hard_inactive(bool& value);
    void update_uuid(std::string const& value);
    void get_uuid(std::string& value);
    void get_mac(std::list<std::string>& out);
    void update_robot_shape(algo::RobotShapeRect const& shape);
    void get_robot_shape(algo::RobotShapeRect& shape);
    void update_data_pool(std::string const& key, std::string const& value);
    void get_data_pool(std::string const& key, std::string& value, bool& found);
    void set_state(std::string const& key, std::string const& value);
    void update_turn_info(int value);
    void update_audio_led_control(int const& value);
    void update_payloads(int value);

    // Bus handlers (exceptions).
    void update_exceptions(int module, int code);
    void UpdateLatchExceptions(int const& module, int const& code);
    void get_exception_map(std::map<int, int>& out);
    void get_exception_map_and_level(std::map<int, int>& out, int& level);

private:
    template <typename F>
    void changeRecord(F&& change);
    void buildMacList();

    std::map<int, int> led_commands_;
    std::function<uint64_t()> clock_;
    std::unique_ptr<common::thread::Timer> timer_;

    std::mutex record_mutex_;
    bool changed_{false};
    stRobotBase record_;

    mutable std::shared_mutex pool_lock_;
    std::map<std::string, std::string> data_pool_;

    mutable std::shared_mutex exception_lock_;
    std::map<int, int> exceptions_;
    mutable std::shared_mutex snapshot_lock_;
    std::map<int, int> snapshot_;
    int snapshot_level_{0};
    mutable std::shared_mutex latch_lock_;
    std::map<int, int> latches_;
    std::map<uint64_t, ExceptionDescription> descriptions_;  // written only by start()

    mutable std::shared_mutex identity_lock_;
    algo::RobotShapeRect shape_;
    std::list<std::string> macs_;

    mutable std::shared_mutex fsm_lock_;
    std::map<std::string, std::string> fsm_;

    std::atomic<int32_t> turn_info_{0};
    std::atomic<int32_t> led_override_{-1};  // no fixed light until "audio_led_control"
    std::atomic<bool> started_{false};
    std::atomic<bool> danger_type_{false};
    std::string last_motor_enable_{"-1"};
    std::vector<DeviceDriver::DeviceDriverParams> devices_;
    bool device_flag_{false};
    std::atomic<bool> estop_latched_{false};
    QString warning_path_;
};

}  // namespace application::tools
