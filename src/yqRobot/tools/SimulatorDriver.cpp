/*
 * Advances a simulated battery, charger, lift and lift rotation by elapsed clock time and answers
 * chassis tasks once their simulated time has passed. A task fills the single pending slot;
 * setTask() runs step() at once and the battery timer repeats it, and step() passes the command to
 * the charging, lift and rotation handlers, which act on their own codes. All of this runs under
 * task_mutex_, with bus calls queued in an Outbox that the caller flushes after unlocking.
 * rotationStep() works apart from the slot and integrates the latest received rotation speed.
 */
#include "yqRobot/tools/SimulatorDriver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/log_level.h"
#include "yqCommon/thread/Timer.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleFactories.h"

namespace simulator {
namespace {

constexpr int kStartCharge = emDriverCommand::CMD_StartCharge;                 // 201
constexpr int kEndCharge = emDriverCommand::CMD_EndCharge;                     // 202
constexpr int kLiftUp = emDriverCommand::CMD_LiftUp;                           // 206
constexpr int kLiftDown = emDriverCommand::CMD_LiftDown;                       // 207
constexpr int kRotateReset = emDriverCommand::CMD_RotateReset;                 // 221
constexpr int kLiftRotate = emDriverCommand::CMD_LiftRotateDriver;             // 241
constexpr int kStartSimCharge = emDriverCommand::CMD_StartSimulateAutoCharge;  // 256
constexpr int kStopSimCharge = emDriverCommand::CMD_StopSimulateAutoCharge;    // 257
// The +1 and -1 exclude the two range markers themselves, so setTask() accepts 1201 and 1298 but
// neither 1200 nor 1299.
constexpr int kMqttFirst = CMD_KEY_MQTT_COMM + 1;                              // 1201
constexpr int kMqttLast = CMD_KEY_MQTT_COMM_END - 1;                           // 1298
// The handlers compare with a strict greater-than, so a charge task finishes at the first step
// more than 1000 ms after its start. With steps at 550 and 1100 ms, that is the second one.
constexpr uint64_t kChargeMs = 1000;
constexpr uint64_t kRotateMs = 3000;

// A namespace-scope object, so the registration happens during static initialisation and needs no
// explicit call.
common::ClassRegistrar<framework::MemModuleFactory> const ClassRegister("SimulatorDriver",
                                                                        &SimulatorDriver::create_impl);

// Logging is itself a bus call, so code that holds task_mutex_ queues it in the Outbox instead of
// calling it directly.
void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                       std::string("Platform"), level, text);
}

bool contains(std::vector<int32_t> const& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A duration option: truncated toward zero, negative gives 0, beyond the range gives the largest value.
uint32_t toDuration(double v) {
    if (v <= 0) return 0;
    // The bounds are tested before the cast because converting a double outside the target range
    // is undefined behaviour. 1500.7 gives 1500, -5 gives 0 and 5e9 gives 4294967295.
    if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

}  // namespace

void applySimulatorOptions(QStringList const& args, stSimulatorDriverConf& conf) {
    struct Option {
        char const* prefix;
        std::function<void(double)> set;
    };
    // Battery rates are given per hour and kept per millisecond: "-battery_cost=7.2" becomes 7.2 /
    // 3600000 = 2e-6. The lambdas write through the reference to conf, so the table must not
    // outlive this call.
    Option const options[] = {
        {"-initial_battery=", [&](double v) { conf.initial_battery = v; }},
        {"-battery_cost=", [&](double v) { conf.battery_cost = v / 1000 / 60 / 60; }},
        {"-battery_charge=", [&](double v) { conf.battery_charge = v / 1000 / 60 / 60; }},
        {"-max_battery=", [&](double v) { conf.max_battery = v; }},
        {"-load_cost=", [&](double v) { conf.load_cost = toDuration(v); }},
        {"-unload_cost=", [&](double v) { conf.unload_cost = toDuration(v); }},
    };
    for (QString const& arg : args) {
        for (Option const& o : options) {
            QString const prefix = QString::fromLatin1(o.prefix);
            if (!arg.startsWith(prefix)) continue;
            bool ok = false;
            double const v = arg.mid(prefix.size()).toDouble(&ok);
            if (ok && std::isfinite(v)) {
                o.set(v);
            } else {
                log(common::warn, "SimulatorDriver: option " + arg.toStdString() + " is no number, ignored");
            }
            // Each prefix ends in its own equals sign, so an argument matches one option at most
            // and the search can stop, whether or not the number was usable.
            break;
        }
    }
}

bool parseSimulatorDriver(QString const& /*code*/, QMap<QString, QVariant> const& /*groups*/,
                          VosVariant& out) {
    stSimulatorDriverConf conf;
    // arguments() needs an application object. Without one the defaults of the struct are stored,
    // and parsing still succeeds.
    if (QCoreApplication::instance()) applySimulatorOptions(QCoreApplication::arguments(), conf);
    out = conf;
    return true;
}

SimulatorDriverCore::SimulatorDriverCore(Clock clock) : clock_(std::move(clock)) {
    // Tests the member, since the parameter has been moved from. An empty std::function would
    // throw at the first clock_() call.
    if (!clock_) clock_ = [] { return common::get_cur_ts(); };
}

void SimulatorDriverCore::setConf(stSimulatorDriverConf const& conf) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    conf_ = conf;
}

void SimulatorDriverCore::setUuid(std::string const& uuid) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    uuid_ = uuid;
}

// Returns a copy, so callers read the command lists without the lock. It locks task_mutex_ itself
// and must not be called with that mutex held.
stSimulatorDriverConf SimulatorDriverCore::conf() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return conf_;
}

// Needs setConf() to have run, because the battery level is taken from conf_. The bus call is made
// before the lock is taken.
void SimulatorDriverCore::reset() {
    framework::ModuleImpl::call(YQ_SENDER, "lift_status", 0);
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        battery_ = conf_.initial_battery;
    }
    rotation_ = algo::RobotState();
}

// Runs the queued calls in the order they were pushed, which is the order receivers see. Each
// caller has its own Outbox, so a receiver that re-enters setTask() fills another one and does not
// disturb this loop.
void SimulatorDriverCore::flush(Outbox& out) {
    for (auto& f : out) f();
    out.clear();
}

void SimulatorDriverCore::setTask(stTask const& task) {
    int const cmd = task.command;
    // conf() locks the non-recursive task_mutex_, so both lookups have to come before the lock
    // taken further down.
    bool const up = contains(conf().liftup_cmds, cmd);
    bool const down = contains(conf().liftdown_cmds, cmd);
    bool const accepted = cmd == kStartCharge || cmd == kLiftUp || cmd == kLiftDown || cmd == kEndCharge ||
                          cmd == kRotateReset || cmd == kLiftRotate || cmd == kStartSimCharge ||
                          cmd == kStopSimCharge || (cmd >= kMqttFirst && cmd <= kMqttLast) || up || down;
    // A command outside the list is dropped without a log line or a result, and a task already
    // pending stays untouched.
    if (!accepted) return;
    Outbox out;
    int recorded = 0;
    int sub = 0;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        if (command_ != 0) {
            // The text is built now because command_ and task_id_ are overwritten below, before
            // the queued log call runs.
            std::string const text =
                "SimulatorDriver: pending task " + task_id_ + " (" + std::to_string(command_) + ") replaced";
            out.push_back([text] { log(common::warn, text); });
        }
        // Has to be set before step(), whose handlers measure the simulated duration from it.
        start_ms_ = clock_();
        // Configured commands are mapped to the two codes liftHandler() knows; up wins if a
        // command is in both lists. With the default list, 1513 is stored as 206, and the task
        // result carries 206 as well.
        command_ = up ? kLiftUp : (down ? kLiftDown : cmd);
        sub_command_ = task.sub_command;
        task_id_ = task.task_id;
        // Copies for the log line after the unlock: by then the command may have been cleared by a
        // step or replaced by another thread.
        recorded = command_;
        sub = sub_command_;
        step(true, out);
    }
    flush(out);
    log(common::debug, "Recv command " + std::to_string(recorded) + " " + std::to_string(sub));
}

void SimulatorDriverCore::updateRotateSpeed(algo::RobotSpeed const& speed) {
    std::lock_guard<std::mutex> lock(rotate_mutex_);
    rotate_cmd_ = speed;
    rotate_received_ = true;
}

void SimulatorDriverCore::batteryStep() {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        step(false, out);
    }
    flush(out);
}

// Must run with task_mutex_ held. The battery is advanced before the handlers run, so the time up
// to now is counted with the charging state that held during it.
void SimulatorDriverCore::step(bool fromTask, Outbox& out) {
    uint64_t const now = clock_();
    int const status = lift_status_;
    out.push_back([status] { framework::ModuleImpl::call(YQ_SENDER, "lift_status", status); });
    // The first step, and one where the clock has not moved forward, count as 0 ms; without the
    // test the unsigned subtraction could wrap to a huge interval.
    uint64_t const dt = has_last_step_ && now > last_step_ms_ ? now - last_step_ms_ : 0;
    double const d = static_cast<double>(dt);
    // With the default rates a 550 ms step adds 550 * 5e-4 = 0.275 while charging and removes 550
    // * 2e-6 = 0.0011 otherwise. The next line keeps the level from 0 to max_battery.
    battery_ += charging_ ? d * conf_.battery_charge : -d * conf_.battery_cost;
    battery_ = std::max(0.0, std::min(battery_, conf_.max_battery));
    double const level = battery_;
    out.push_back([level] { framework::ModuleImpl::call(YQ_SENDER, "battery", level); });
    // Charging ends by itself at the maximum, and "charging" false is queued again at each step
    // spent there. As the handlers run later, a charge task completing on a full battery sets
    // charging_ until the next step.
    if (battery_ >= conf_.max_battery) {
        out.push_back([] { framework::ModuleImpl::call(YQ_SENDER, "charging", false); });
        charging_ = false;
    }
    // A handler that finishes sets command_ to 0, which matches no code of the handlers after it,
    // so one step completes at most one task.
    if (command_ != 0) {
        chargingHandler(now, out);
        liftHandler(now, fromTask, out);
        rotationHandler(now, out);
    }
    last_step_ms_ = now;
    has_last_step_ = true;
}

// Copies the command and id into the closure, because the members may change before flush() runs
// it. Call it before clearPending(), or the result would carry command 0.
void SimulatorDriverCore::taskResult(Outbox& out) {
    int const cmd = command_;
    std::string const id = task_id_;
    out.push_back([cmd, id] { framework::ModuleImpl::call(YQ_SENDER, "task_result", cmd, 0, id); });
}

void SimulatorDriverCore::clearPending() {
    command_ = 0;
    start_ms_ = 0;
}

// The serial is made at the first notice and kept for the life of the object: uuid "r1" at time
// 5000 gives "r1-5000". The count rises with each notice, for ending a charge as well as for
// starting one.
std::string SimulatorDriverCore::chargeNotice(uint64_t now) {
    if (serial_.empty()) serial_ = uuid_ + "-" + std::to_string(now);
    ++charge_count_;
    QJsonObject body;
    body.insert(QStringLiteral("battery_serial_number"), QString::fromStdString(serial_));
    body.insert(QStringLiteral("charge_num"), charge_count_);
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

void SimulatorDriverCore::chargingHandler(uint64_t now, Outbox& out) {
    int const cmd = command_;
    if (cmd != kStartCharge && cmd != kEndCharge && cmd != kStartSimCharge && cmd != kStopSimCharge) return;
    // The first test also protects the unsigned subtraction when the clock has gone back behind
    // the start.
    if (now <= start_ms_ || now - start_ms_ <= kChargeMs) return;
    charging_ = cmd == kStartCharge || cmd == kStartSimCharge;
    // The four codes differ in what they announce: 201 sends only "charging" true, 256 only the
    // battery notice, while 202 and 257 send "charging" false and the notice. All four end with a
    // task result.
    if (cmd != kStartSimCharge) {
        bool const on = charging_;
        out.push_back([on] { framework::ModuleImpl::call(YQ_SENDER, "charging", on); });
    }
    if (cmd != kStartCharge) {
        std::string const json = chargeNotice(now);
        out.push_back([json] {
            framework::ModuleImpl::call(YQ_SENDER, "send_notice", std::string("battery_info"), json);
            log(common::info, "send_notice: " + json);
        });
    }
    taskResult(out);
    clearPending();
}

// Works in two steps: one moves the lift and remembers the command in lift_cmd_, a later one sees
// the match and sends the result. With a load time of 2000 ms and steps at 550, 1100, 1650 and
// 2200 ms, the lift moves at 2200 and the result follows at 2750.
void SimulatorDriverCore::liftHandler(uint64_t now, bool fromTask, Outbox& out) {
    int const cmd = command_;
    if (cmd != kLiftUp && cmd != kLiftDown) return;
    if (cmd == lift_cmd_) {
        taskResult(out);
        std::string const text = "m_recv_comand " + std::to_string(cmd) + " finish, task id " + task_id_;
        out.push_back([text] { log(common::debug, text); });
        lift_cmd_ = 0;
        clearPending();
        return;
    }
    uint64_t const duration = cmd == kLiftUp ? conf_.load_cost : conf_.unload_cost;
    uint64_t const elapsed = now > start_ms_ ? now - start_ms_ : 0;
    // A duration of 0 moves at the first step after the one that accepted the task.
    bool const due = duration == 0 ? !fromTask : elapsed > duration;
    if (!due) return;
    lift_cmd_ = cmd;
    // Lowering reports 0, while lifting reports the sub-command of the task: a lift-up with
    // sub-command 2 gives "lift_status" 2. The old status was queued at the start of step(), so
    // receivers see both values in order.
    lift_status_ = cmd == kLiftDown ? 0 : sub_command_;
    int const status = lift_status_;
    out.push_back([status] { framework::ModuleImpl::call(YQ_SENDER, "lift_status", status); });
    std::string const text = "m_lift_status:" + std::to_string(lift_cmd_);
    out.push_back([text] { log(common::debug, text); });
}

void SimulatorDriverCore::rotationHandler(uint64_t now, Outbox& out) {
    int const cmd = command_;
    if (cmd != kRotateReset && cmd != kLiftRotate) return;
    if (now <= start_ms_ || now - start_ms_ <= kRotateMs) return;
    if (cmd == kRotateReset) {
        // Only the simulated angle and speed are zeroed here. The next rotationStep() integrates
        // from 0 and publishes the new angle.
        rotation_.theta = 0;
        rotation_.w = 0;
        std::ostringstream text;
        text << "rotate reset finish: " << rotation_.theta << " " << rotation_.w;
        std::string const t = text.str();
        out.push_back([t] { log(common::debug, t); });
    } else {
        out.push_back([] { log(common::debug, "CMD_LiftRotateDriver finish"); });
        taskResult(out);
    }
    clearPending();
}

// Until a first speed has arrived w stays 0, so the angle holds while odometry is still published.
// The speed is copied under rotate_mutex_, and the bus calls run without it.
void SimulatorDriverCore::rotationStep() {
    double w = 0;
    {
        std::lock_guard<std::mutex> lock(rotate_mutex_);
        if (rotate_received_) w = rotate_cmd_.w;
    }
    uint64_t const now = clock_();
    uint64_t const dt = has_last_rotation_ && now > last_rotation_ms_ ? now - last_rotation_ms_ : 0;
    double const a = rotation_.theta + static_cast<double>(dt) * w / 1000.0;
    // atan2 of sine and cosine wraps the angle into -pi to pi. At 1 rad/s a 50 ms step adds 0.05,
    // so 3.14 becomes 3.19 and is stored as about -3.093.
    rotation_.theta = std::atan2(std::sin(a), std::cos(a));
    rotation_.timestamp = now;
    algo::RobotState const state = rotation_;
    framework::ModuleImpl::call(YQ_SENDER, "lift_rotate_odometry", state);
    std::ostringstream text;
    text << rotation_.theta << " " << rotation_.w;
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("lift_rotate"), text.str());
    rotation_.w = w;
    last_rotation_ms_ = now;
    has_last_rotation_ = true;
    if (std::fabs(w) > 0) {
        std::ostringstream line;
        line << "rotate angle and speed: " << rotation_.theta << " " << w;
        log(common::debug, line.str());
    }
}

// Independent of the charging tasks: it builds its own serial from the uuid and neither reads nor
// raises charge_count_. The uuid is copied so that the bus call runs unlocked.
void SimulatorDriverCore::noticeStep() {
    std::string uuid;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        uuid = uuid_;
    }
    QJsonObject body;
    body.insert(QStringLiteral("battery_serial_number"), QString::fromStdString("Simulator_test_" + uuid));
    body.insert(QStringLiteral("charge_num"), 242);
    body.insert(QStringLiteral("temperature"), 26);
    std::string const json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    framework::ModuleImpl::call(YQ_SENDER, "send_notice", std::string("battery_info"), json);
}

double SimulatorDriverCore::battery() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return battery_;
}
bool SimulatorDriverCore::charging() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return charging_;
}
int SimulatorDriverCore::liftStatus() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return lift_status_;
}
int SimulatorDriverCore::pendingCommand() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return command_;
}
int SimulatorDriverCore::chargeCount() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return charge_count_;
}

// The parser has to be registered before initialize() asks for the configuration under this name.
// Both interfaces are bound to this object and forward to core_.
SimulatorDriver::SimulatorDriver(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader::instance().registerParser(name, &parseSimulatorDriver);
    register_interface("task", &SimulatorDriver::set_task, this);
    register_interface("rotate_speed", &SimulatorDriver::update_rotate_speed, this);
}

SimulatorDriver::~SimulatorDriver() = default;

framework::ModuleImpl* SimulatorDriver::create_impl(QString const& name) { return new SimulatorDriver(name); }

// setConf() comes before reset(), which would otherwise start the battery from the previous
// initial level. A failed read leaves core_ with the configuration or uuid it already had.
int SimulatorDriver::initialize() {
    common::ConfigReader& reader = common::ConfigReader::instance();
    stSimulatorDriverConf conf;
    if (reader.getConfigByCode(name(), conf) == 0) core_.setConf(conf);
    stRobotConfig base;
    if (reader.getConfigByCode(QStringLiteral("Base"), base) == 0) core_.setUuid(base.uuid);
    battery_timer_ = std::make_unique<common::thread::Timer>(550, [this]() { core_.batteryStep(); });
    rotation_timer_ = std::make_unique<common::thread::Timer>(50, [this]() { core_.rotationStep(); });
    core_.reset();
    notice_timer_ = std::make_unique<common::thread::Timer>(5000, [this]() { core_.noticeStep(); });
    return 0;
}

// Destroys the timers, whose callbacks reach core_ through this. core_ itself stays, and
// initialize() makes new timers.
void SimulatorDriver::uninitialize() {
    battery_timer_.reset();
    rotation_timer_.reset();
    notice_timer_.reset();
}

void SimulatorDriver::set_task(stTask const& task) { core_.setTask(task); }

void SimulatorDriver::update_rotate_speed(algo::RobotSpeed const& speed) { core_.updateRotateSpeed(speed); }

}  // namespace simulator
