/*
 * Gathers the robot's state from many callers and publishes it as one record from process().
 * Setters write into separately locked stores (record, data pool, state texts, exceptions,
 * latches), and most of them mark the record as changed. When the mark is set, process() copies
 * the stores one lock at a time, derives the LED command and the exception level, and makes its
 * bus calls with no lock held. Exceptions are also broadcast at once when reported. The emergency
 * stop shares the process-wide kFatalLock with other owners: update_exceptions() takes it and
 * process() gives it back.
 */
#include "yqRobot/tools/DataCollector.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

#include <sstream>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqCommon/thread/Timer.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqRobot/tools/FatalLock.h"

namespace application::tools {
namespace {

constexpr int kCmdWCSWTask = 1598;

// This is a bus call, so the methods here make it only after releasing their locks.
void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

// A JSON number that is a whole number, else 0.
int wholeNumber(QJsonValue const& value) {
    if (!value.isDouble()) return 0;
    double const d = value.toDouble();
    int const i = static_cast<int>(d);
    // The round trip through int rejects fractions: 2.5 becomes 2, which differs, so the result is
    // 0.
    return static_cast<double>(i) == d ? i : 0;
}

}  // namespace

bool loadWarningFile(QString const& path, std::map<uint64_t, ExceptionDescription>& descriptions) {
    QByteArray bytes;
    QFile file(path);
    // A file that cannot be opened leaves the bytes empty. Empty input is a parse error, so this
    // case also ends in false.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) bytes = file.readAll();
    int const nul = bytes.indexOf('\0');
    // Parsing stops at the first zero byte; whatever follows it is ignored.
    if (nul >= 0) bytes.truncate(nul);
    QJsonParseError error;
    QJsonDocument const document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return false;
    // Valid JSON without a "Warning" array gives an empty list, and the function still returns
    // true.
    QJsonArray const warnings = document.object().value(QStringLiteral("Warning")).toArray();
    for (QJsonValue const& element : warnings) {
        QJsonObject const entry = element.toObject();
        ExceptionDescription description;
        QJsonValue const name = entry.value(QStringLiteral("name"));
        description.name = name.isString() ? name.toString().toStdString() : std::string();
        description.level = wholeNumber(entry.value(QStringLiteral("level")));
        description.priority = wholeNumber(entry.value(QStringLiteral("priority")));
        // A later entry with the same module and code replaces the earlier one. process() looks
        // descriptions up with the same key function.
        descriptions[exceptionKey(wholeNumber(entry.value(QStringLiteral("module"))),
                                  wholeNumber(entry.value(QStringLiteral("code"))))] = description;
    }
    return true;
}

DataCollector::DataCollector(std::function<uint64_t()> clock)
    : led_commands_{{LedBooting, 243}, {LedLeft, 223},    {LedRight, 224},           {LedWaiting, 225},
                    {LedObstacle, 226}, {LedWarning, 227}, {LedLowPower, 228},        {LedOutsideAbnormal, 229},
                    {LedCharging, 244}, {LedFault, 245},   {LedTurnOff, 246},         {LedIdle, 247},
                    {LedNormal, 222},   {LedManualControl, 248}},
      clock_(clock ? std::move(clock) : std::function<uint64_t()>(&common::get_cur_ts)) {
    common::ConfigReader& reader = common::ConfigReader::instance();
    // The parser has to be registered before the next line asks for the configuration under that
    // code.
    reader.registerParser(QStringLiteral("IsTarvikDevice"), ParseDeviceDriverConfig);
    reader.getConfigByCode(QStringLiteral("IsTarvikDevice"), devices_);
    for (auto const& device : devices_) {
        // Only the section named "DeviceDriver1" decides this flag, which lets process() send the
        // "motor_enable" task.
        if (device.name == "DeviceDriver1") device_flag_ = device.isYQDevice;
    }
    // applicationDirPath() needs an application object; without one the path keeps its initial
    // value.
    if (QCoreApplication::instance()) {
        warning_path_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../params/warning.json");
    }
    estop_latched_.store(false, std::memory_order_release);
}

// The timer's callback holds this, so the timer goes before the members that process() reads.
DataCollector::~DataCollector() { stop(); }

// The descriptions are loaded before the timer is created because process() reads them without a
// lock. With withTimer false no timer is made, and process() runs only when called directly.
void DataCollector::start(bool withTimer) {
    // An unreadable or malformed table changes nothing and logs nothing.
    if (loadWarningFile(warning_path_, descriptions_)) {
        log(common::debug, "exception map size: " + std::to_string(descriptions_.size()));
    }
    buildMacList();
    if (withTimer && !timer_) {
        timer_ = std::make_unique<common::thread::Timer>(500, [this]() { process(); });
    }
    started_.store(true);
}

void DataCollector::stop() { timer_.reset(); }

void DataCollector::buildMacList() {
    // The addresses are collected a second time so that they can be logged after identity_lock_ is
    // released.
    std::list<std::string> added;
    {
        std::unique_lock<std::shared_mutex> locker(identity_lock_);
        for (QNetworkInterface const& nic : QNetworkInterface::allInterfaces()) {
            std::string mac = nic.hardwareAddress().replace(QLatin1Char(':'), QLatin1Char('-')).toStdString();
            // Interfaces such as loopback report an all-zero address, which identifies no machine.
            // The test uses dashes because the colons have already been replaced.
            if (mac == "00-00-00-00-00-00") continue;
            macs_.push_back(mac);
            added.push_back(mac);
        }
    }
    for (std::string const& mac : added) log(common::info, "get Mac Addr: " + mac);
}

// Runs the change and sets the mark under one lock, so process() sees both or neither. The mark is
// set even if the value stays the same. The change must not call another method that takes
// record_mutex_, as the mutex is not recursive.
template <typename F>
void DataCollector::changeRecord(F&& change) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    change(record_);
    changed_ = true;
}

void DataCollector::update_battery(double value) { changeRecord([&](stRobotBase& r) { r.batteryInfo.soc = value; }); }
void DataCollector::update_lift_status(int value) { changeRecord([&](stRobotBase& r) { r.lift_state = value; }); }
// Writes the same field as set_robot_hard_inactive(), so the last caller of either wins;
// update_robot_inactive() sets a different one.
void DataCollector::update_robot_mode(int value) {
    changeRecord([&](stRobotBase& r) { r.baseDevice.inactive = value != 0; });
}
void DataCollector::update_digital_status(int value) { changeRecord([&](stRobotBase& r) { r.digital_status = value; }); }
void DataCollector::update_heading_spot(std::string const& value) {
    changeRecord([&](stRobotBase& r) { r.naviInfo.heading_spot = value; });
}
void DataCollector::update_shut_down(bool value) { changeRecord([&](stRobotBase& r) { r.baseDevice.shut_down = value; }); }
void DataCollector::update_loc_state(algo::RobotState const& state) {
    changeRecord([&](stRobotBase& r) { r.locateInfo.cur_state = algo::RobotStateWithCov(state); });
}
void DataCollector::update_location_flag(common::emLocationStatus const& status) {
    changeRecord([&](stRobotBase& r) { r.locateInfo.locate_result = static_cast<int32_t>(status); });
}
void DataCollector::update_robot_inactive(bool value) { changeRecord([&](stRobotBase& r) { r.robot_inactive = value; }); }
void DataCollector::set_robot_hard_inactive(bool value) {
    changeRecord([&](stRobotBase& r) { r.baseDevice.inactive = value; });
}
void DataCollector::update_payloads(int value) { changeRecord([&](stRobotBase& r) { r.payloads = value; }); }

void DataCollector::get_robot_hard_inactive(bool& value) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    value = record_.baseDevice.inactive;
}
// Does not mark the record as changed: a new id goes out with the next record that some other
// change triggers.
void DataCollector::update_uuid(std::string const& value) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    record_.robot_id = value;
}
void DataCollector::get_uuid(std::string& value) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    value = record_.robot_id;
}
void DataCollector::get_mac(std::list<std::string>& out) {
    std::shared_lock<std::shared_mutex> locker(identity_lock_);
    out = macs_;
}
void DataCollector::update_robot_shape(algo::RobotShapeRect const& shape) {
    std::unique_lock<std::shared_mutex> locker(identity_lock_);
    shape_ = shape;
}
void DataCollector::get_robot_shape(algo::RobotShapeRect& shape) {
    std::shared_lock<std::shared_mutex> locker(identity_lock_);
    shape = shape_;
}
// The value is stored before the mark is set. In the reverse order process() could clear the mark,
// copy the old pool and leave the new value unpublished until another change.
void DataCollector::update_data_pool(std::string const& key, std::string const& value) {
    {
        std::unique_lock<std::shared_mutex> locker(pool_lock_);
        data_pool_[key] = value;
    }
    std::lock_guard<std::mutex> lock(record_mutex_);
    changed_ = true;
}
void DataCollector::get_data_pool(std::string const& key, std::string& value, bool& found) {
    std::shared_lock<std::shared_mutex> locker(pool_lock_);
    auto const it = data_pool_.find(key);
    found = it != data_pool_.end();
    // For an unknown key the caller's value stays untouched, so found must be checked first.
    if (found) value = it->second;
}
// Sets no mark either; the state texts travel with the next published record.
void DataCollector::set_state(std::string const& key, std::string const& value) {
    std::unique_lock<std::shared_mutex> locker(fsm_lock_);
    fsm_[key] = value;
}
void DataCollector::update_turn_info(int value) { turn_info_.store(value); }
void DataCollector::update_audio_led_control(int const& value) { led_override_.store(value); }

// Records one module's code and broadcasts it if it differs from the stored one. Decisions are
// made under exception_lock_ and kept in local variables, and the log and bus calls follow once it
// is released.
void DataCollector::update_exceptions(int module, int code) {
    bool publish = false;
    bool tell_other_owner = false;
    int stored = code;
    std::string note;
    {
        std::unique_lock<std::shared_mutex> locker(exception_lock_);
        bool const engaged = module == 1 && (code == 1 || code == 2);
        // This comes before the test for a repeated code, so a repeated release still clears the
        // flag that holds kFatalLock in process().
        if (module == 1 && !engaged && estop_latched_.load(std::memory_order_acquire)) {
            estop_latched_.store(false, std::memory_order_release);
        }
        auto const known = exceptions_.find(module);
        // The comparison is with the stored code, which may come from a latch. If module 7 is
        // latched at 5, a report of 3 stores 5, and a second report of 3 differs again and
        // broadcasts 5 once more.
        if (known != exceptions_.end() && known->second == code) return;
        if (engaged) {
            estop_latched_.store(true, std::memory_order_release);
            // The exchange succeeds only if the word is still free, so two owners cannot both take
            // it.
            int32_t expected = kFatalLockFree;
            if (kFatalLock.load(std::memory_order_acquire) == kFatalLockEmergencyStop) {
                note = "急停正常使用";
            } else if (kFatalLock.compare_exchange_strong(expected, kFatalLockEmergencyStop,
                                                          std::memory_order_acq_rel)) {
                note = "急停 正常锁成功";
            } else {
                // Another owner holds the lock word: it is told, but the stop itself is recorded and
                // published like any other, so no reader misses an engaged emergency stop.
                note = "急停屏蔽开始";
                tell_other_owner = true;
            }
        }
        exceptions_[module] = code;
        {
            // latch_lock_ is taken inside exception_lock_ here. Code that needs both must keep
            // this order, or two threads can block each other.
            std::shared_lock<std::shared_mutex> latch(latch_lock_);
            auto const latched = latches_.find(module);
            if (latched != latches_.end()) exceptions_[module] = latched->second;
        }
        // The broadcast carries the stored code, so receivers get the latched code where there is
        // one.
        stored = exceptions_[module];
        publish = true;
    }
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        changed_ = true;
    }
    // Bus calls only after the table's lock is released: a receiver may read the table or report back.
    if (!note.empty()) log(common::debug, note);
    if (tell_other_owner) {
        int one = 1;
        framework::ModuleImpl::call(YQ_SENDER, "exception_liftup_only", one);
    }
    if (publish) framework::ModuleImpl::call(YQ_SENDER, "exception_all", module, stored);
}

// A nonzero code is latched and from then on overrides what the module reports. Zero is only
// broadcast: the latch stays until process() sees module 1 with code 1 and clears them all.
void DataCollector::UpdateLatchExceptions(int const& module, int const& code) {
    if (code != 0) {
        {
            std::unique_lock<std::shared_mutex> locker(latch_lock_);
            latches_[module] = code;
        }
        std::lock_guard<std::mutex> lock(record_mutex_);
        changed_ = true;
    }
    int m = module;
    int c = code;
    framework::ModuleImpl::call(YQ_SENDER, "exception_all", m, c);
}

// Latched codes are laid over the live ones, so a latched module appears even if it never reported
// through update_exceptions().
void DataCollector::get_exception_map(std::map<int, int>& out) {
    {
        std::shared_lock<std::shared_mutex> locker(exception_lock_);
        out = exceptions_;
    }
    std::shared_lock<std::shared_mutex> latch(latch_lock_);
    for (auto const& entry : latches_) out[entry.first] = entry.second;
}

// Map and level come from the last process() run that published, but latches are added as they are
// now. A new latch can therefore show in the map before the level reflects it.
void DataCollector::get_exception_map_and_level(std::map<int, int>& out, int& level) {
    {
        std::shared_lock<std::shared_mutex> locker(snapshot_lock_);
        out = snapshot_;
        level = snapshot_level_;
    }
    std::shared_lock<std::shared_mutex> latch(latch_lock_);
    for (auto const& entry : latches_) out[entry.first] = entry.second;
}

// Picks one LED command by rank: a known override, then obstacle, then any active exception, then
// the turn state. An override that is not in led_commands_ means automatic choice. With
// LedCharging set, 244 is sent even if an obstacle is present.
void DataCollector::led_control(bool obstacle, bool active) {
    int command = 0;
    auto const fixed = led_commands_.find(led_override_.load());
    if (fixed != led_commands_.end()) {
        command = fixed->second;
    } else if (obstacle) {
        command = 226;
    } else if (active) {
        command = 227;
    } else {
        int const turn = turn_info_.load();
        // Turn 1 gives 223, turn 2 gives 224 and any other value gives 222.
        command = turn == 1 ? 223 : turn == 2 ? 224 : 222;
    }
    stTask task;
    task.command = command;
    task.need_response = false;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

void DataCollector::process() {
    stRobotBase out;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        if (!changed_) return;
        // The mark is cleared under the same lock as the copy, so a change that arrives later sets
        // it again and is published by the next run.
        changed_ = false;
        out = record_;
    }
    uint64_t const now = clock_();
    out.batteryInfo.updateTime = out.baseDevice.updateTime = out.naviInfo.updateTime = out.locateInfo.updateTime = now;
    {
        std::shared_lock<std::shared_mutex> locker(pool_lock_);
        out.data_pool = data_pool_;
    }

    auto const motor = out.data_pool.find("motor_enable");
    // The last value is remembered, so each change sends one task. A value of "0" sends {"15":1},
    // any other value {"15":0}.
    if (device_flag_ && motor != out.data_pool.end() && motor->second != last_motor_enable_) {
        last_motor_enable_ = motor->second;
        int const sign = motor->second == "0" ? 1 : 0;
        log(common::debug, "modbus except sign: " + std::to_string(sign));
        stTask task;
        task.task_id = "1598";
        task.command = kCmdWCSWTask;
        task.params = "{\"15\":" + std::to_string(sign) + "}";
        task.need_response = true;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    {
        std::shared_lock<std::shared_mutex> locker(fsm_lock_);
        out.running_fsm = fsm_;
    }

    // The loop below works on this private copy, so reports arriving meanwhile cannot disturb it.
    std::map<int, int> current;
    {
        std::shared_lock<std::shared_mutex> locker(exception_lock_);
        current = exceptions_;
    }
    {
        std::shared_lock<std::shared_mutex> latch(latch_lock_);
        for (auto const& entry : latches_) current[entry.first] = entry.second;
    }
    bool obstacle = false, active = false, fault = false, negative = false;
    std::string text;
    std::vector<std::string> names;
    for (auto const& [module, code] : current) {
        // The module fills the upper 32 bits and the code the lower: module 5 with code 3 gives
        // 21474836483. The casts to unsigned keep a negative code from spilling into the module's
        // half.
        out.exception_codes.push_back((static_cast<uint64_t>(static_cast<uint32_t>(module)) << 32) +
                                      static_cast<uint32_t>(code));
        // Codes of zero or below are still listed in exception_codes but count neither as active
        // nor in the text.
        if (code > 0) {
            active = true;
            auto const found = descriptions_.find(exceptionKey(module, code));
            if (found != descriptions_.end()) {
                if (found->second.level > 0) fault = true;
                if (found->second.level < 0) negative = true;
                text += found->second.name + "; ";
                names.push_back(found->second.name);
            } else {
                // Without a description the numbers stand in, such as "88->1; ". Such an exception
                // lights the warning LED but does not affect the level through the table.
                text += std::to_string(module) + "->" + std::to_string(code) + "; ";
            }
        }
        if ((module == 5 && code == 3) || (module == 88 && code == 1)) obstacle = true;
        if (module == 1 && code == 1) {
            std::unique_lock<std::shared_mutex> latch(latch_lock_);
            // The loop runs over the copy, so clearing here does not affect it; codes latched
            // before the copy still count in this run.
            latches_.clear();
        }
        // Counts as a fault whatever the description table says, unless danger_type_ is set.
        if (module == 118 && code == 1 && !danger_type_.load()) {
            log(common::debug, "手动控制exception=1");
            fault = true;
        }
    }
    led_control(obstacle, active);
    // A fault outranks a negative level: one entry of each kind gives 1, negative ones alone give
    // -1.
    int level = fault ? 1 : negative ? -1 : 0;
    {
        std::map<int, int> table;
        {
            std::shared_lock<std::shared_mutex> locker(exception_lock_);
            table = exceptions_;
        }
        // Both values change under one lock, so a reader gets a map and level from the same run.
        // The table was copied beforehand, so the two locks are not nested.
        std::unique_lock<std::shared_mutex> locker(snapshot_lock_);
        snapshot_ = table;
        snapshot_level_ = level;
    }

    // The level goes out if nobody holds the lock word or the emergency stop is engaged. Otherwise
    // the stop has ended or another owner holds the word, and the exchange below tells which.
    // After module 1 reports 1 and then 0, the next run finds the word at kFatalLockEmergencyStop,
    // frees it and sends the level.
    if (kFatalLock.load(std::memory_order_acquire) == kFatalLockFree || estop_latched_.load(std::memory_order_acquire)) {
        framework::ModuleImpl::call(YQ_SENDER, "exception_level", level);
    } else {
        int32_t expected = kFatalLockEmergencyStop;
        if (kFatalLock.compare_exchange_strong(expected, kFatalLockFree, std::memory_order_acq_rel)) {
            log(common::debug, "急停正常解锁成功");
            framework::ModuleImpl::call(YQ_SENDER, "exception_level", level);
        } else {
            log(common::debug, "急停取消");
            int zero = 0;
            // Another owner has the word, so it is told that the stop is over and no level is
            // sent.
            framework::ModuleImpl::call(YQ_SENDER, "exception_liftup_only", zero);
        }
    }
    framework::ModuleImpl::call(YQ_SENDER, "exception_description", names);

    std::ostringstream line;
    line << "soc:" << out.batteryInfo.soc << ", location:" << out.locateInfo.locate_result
         << ", headingspot:" << out.naviInfo.heading_spot << ", lift_state: " << out.lift_state
         << ", exceptions: " << text;
    log(common::debug, line.str());
    if (out.robot_inactive) log(common::debug, "inactive");
    // The full record goes out last, after the level and the descriptions that belong to it.
    framework::ModuleImpl::call(YQ_SENDER, "base_info", out);
}

}  // namespace application::tools
