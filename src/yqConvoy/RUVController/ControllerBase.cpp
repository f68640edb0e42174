// The dispatch controller's base: executor link, robot values and the worker.
#include "yqConvoy/RUVController/ControllerBase.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

// Several names feed one value: "total_voltage" and "battery_voltage" share a handler, and
// "voltage_max_min" and "charge_cell_voltage" both write max_voltage and min_voltage, so the last
// publisher wins. The worker is not started here because process() is virtual and the derived part
// does not exist yet.
ControllerBase::ControllerBase(QString const& name) : framework::ModuleImpl(name) {
    register_interface("set::CommNode", &ControllerBase::setCommNode, this);
    register_interface("location_flag", &ControllerBase::update_location_flag, this);
    register_interface("loc_state", &ControllerBase::update_robot_state, this);
    register_interface("battery", &ControllerBase::update_battery_percent, this);
    register_interface("battery_temperature", &ControllerBase::update_battery_temperature, this);
    register_interface("battery_current", &ControllerBase::update_battery_current, this);
    register_interface("total_voltage", &ControllerBase::update_total_voltage, this);
    register_interface("charge_num", &ControllerBase::update_charge_num, this);
    register_interface("design_capacity", &ControllerBase::update_design_capacity, this);
    register_interface("voltage_max_min", &ControllerBase::update_max_min_voltage, this);
    register_interface("set::logical_material", &ControllerBase::set_logical_material, this);
    register_interface("send_notice", &ControllerBase::ruv_send_notice, this);
    register_interface("odometry", &ControllerBase::update_odometry, this);
    register_interface("battery_voltage", &ControllerBase::update_total_voltage, this);
    register_interface("charge_cell_voltage", &ControllerBase::update_charge_cell_voltage, this);
    register_interface("lowest_battery_temperature", &ControllerBase::update_lowest_battery_temperature, this);
    // Seeding with the clock keeps numbers rising across restarts, as long as the clock is not set
    // back and fewer than one number per millisecond was used.
    msg_counter = QDateTime::currentMSecsSinceEpoch();
}

// Destroying a joinable std::thread ends the process, so the join must come first; after an
// earlier stopWorker() it does nothing.
ControllerBase::~ControllerBase() { stopWorker(); }

int ControllerBase::initialize() {
    // A second initialize() keeps the running worker; assigning to a joinable std::thread would
    // terminate the process.
    if (!worker_.joinable()) {
        // Cleared before the thread starts, or a worker started after uninitialize() would leave
        // its loop at once.
        stop_ = false;
        worker_ = std::thread([this] { runWorker(); });
    }
    return 0;
}

void ControllerBase::uninitialize() { stopWorker(); }

void ControllerBase::stopWorker() {
    stop_ = true;
    // The join waits for a running process() to return, so a caller must hold no lock that
    // process() takes. Called on the worker itself it only sets the flag, since a thread cannot
    // join itself.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void ControllerBase::runWorker() {
    while (!stop_.load()) {
        process();
        // Read anew in each cycle, so a changed period takes effect after the next process(). The
        // pause follows the work: 30 ms of process() and a period of 100 give a cycle of about 130
        // ms.
        std::uint16_t const pause = cycle_period_ms.load();
        // The pause is cut into short steps so that a stop is seen within 10 ms.
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
        while (!stop_.load() && std::chrono::steady_clock::now() < until) {
            // The last step is only the remainder, for example 4 ms. If the deadline passes before
            // the subtraction, the duration is negative and sleep_for returns at once.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
        }
    }
}

void ControllerBase::setCommNode(CommNode* node) {
    // Stored before Init() so that anything Init() triggers here already finds the node. The
    // pointer is borrowed: QCommunicationThread deletes the node after unloading this module. Null
    // just clears it.
    comm_node = node;
    if (node != nullptr) node->Init(this);
}

void ControllerBase::update_location_flag(common::emLocationStatus status) {
    // Written before the received flag, so a reader that sees the flag set reads a reported status
    // and not the initial false.
    location_ok = status == common::LOCATED;
    location_flag_received = true;
}

void ControllerBase::update_robot_state(algo::RobotState state) {
    std::lock_guard<std::mutex> lock(state_lock_);
    robot_state_ = state;
    robot_state_valid_ = true;
}

std::optional<algo::RobotState> ControllerBase::robotState() {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (!robot_state_valid_) return std::nullopt;
    return robot_state_;
}

void ControllerBase::update_max_min_voltage(int high, int low) {
    max_voltage = high;
    min_voltage = low;
}

void ControllerBase::update_charge_cell_voltage(int high, int low, int) {
    max_voltage = high;
    min_voltage = low;
}

void ControllerBase::set_logical_material(int material, int) {
    // The value goes in before its flag; the flag tells a reported material 0 from none reported.
    logical_material = material;
    logical_material_set = true;
}

void ControllerBase::update_odometry(algo::RobotState state) {
    std::lock_guard<std::mutex> lock(odometry_lock_);
    // Entries stand in order of arrival, newest at the back, where getDateSyncRobotPose() looks
    // for it. With a limit of 200 the 201st entry pushes out the first. The limit must not be
    // negative, as the cast would make it huge.
    odometry_history_.emplace_back(state.timestamp, state);
    while (odometry_history_.size() > static_cast<std::size_t>(odometry_limit)) odometry_history_.pop_front();
}

std::size_t ControllerBase::odometryCount() {
    std::lock_guard<std::mutex> lock(odometry_lock_);
    return odometry_history_.size();
}

void ControllerBase::storeHeartBeat(rcs::HeartBeat const& beat) {
    std::lock_guard<std::mutex> lock(beat_lock_);
    heart_beat_ = beat;
    // Replaced under the same lock as the beat, yet heartBeat() and heartBeatTask() lock
    // separately, so a new beat may arrive between two such calls.
    task_info_ = beat.task_info;
}

std::optional<rcs::HeartBeat> ControllerBase::heartBeat() {
    std::lock_guard<std::mutex> lock(beat_lock_);
    return heart_beat_;
}

std::optional<rcs::HeartBeat::TaskInfo> ControllerBase::heartBeatTask() {
    std::lock_guard<std::mutex> lock(beat_lock_);
    return task_info_;
}

void ControllerBase::storeNotice(QMap<std::string, std::string> const& notice) {
    std::lock_guard<std::mutex> lock(notice_lock_);
    // The whole map is replaced, not merged: keys absent from the new notice are gone.
    notice_ = notice;
}

std::optional<QMap<std::string, std::string>> ControllerBase::latestNotice() {
    std::lock_guard<std::mutex> lock(notice_lock_);
    return notice_;
}

RUV::BatteryValues ControllerBase::batteryValues() {
    RUV::BatteryValues values;
    // Each value is loaded on its own with no lock around the copy, so an update arriving
    // meanwhile may show in some fields only.
    values.current = battery_current;
    values.total_voltage = total_voltage;
    values.temperature = battery_temperature;
    values.lowest_temperature = lowest_battery_temperature;
    values.percent = battery_percent;
    values.charge_count = charge_num;
    values.design_capacity = design_capacity;
    values.highest_cell_voltage = max_voltage;
    values.lowest_cell_voltage = min_voltage;
    return values;
}

rcs::MessageHead ControllerBase::makeMsgHead() {
    stRobotConfig const config = Config::instance()->robotConfig();
    rcs::MessageHead head;
    head.robot_id = config.uuid;
    // The map id is the part after the last slash: "maps/floor1" gives "floor1", a path without a
    // slash is taken whole, and one ending in a slash gives an empty id.
    std::size_t const slash = config.map_path.rfind('/');
    head.map_id = slash == std::string::npos ? config.map_path : config.map_path.substr(slash + 1);
    head.sequence = ++msg_counter;
    return head;
}

void ControllerBase::sendRobotMsg(rcs::RobotMessage const& message) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("robot_message"), message);
}

void ControllerBase::send_robot_task(rcs::RobotTask const& task) {
    rcs::RobotMessage message;
    message.head = makeMsgHead();
    message.content = task;
    sendRobotMsg(message);
    // Logged after the bus call has returned; its outcome is not checked, so the line does not
    // prove that the executor accepted the task.
    nodeLog(common::info, __PRETTY_FUNCTION__, "send_robot_task", __LINE__, "Send Task To Amr :" + task.task_id);
}

void ControllerBase::send_cancel_task(rcs::TaskControl const& control) {
    rcs::RobotMessage message;
    message.head = makeMsgHead();
    message.content = control;
    sendRobotMsg(message);
    nodeLog(common::info, __PRETTY_FUNCTION__, "send_cancel_task", __LINE__,
            "Send Cancel Task To Amr :" + control.task_id);
}

void ControllerBase::send_robot_heart() {
    rcs::HeartBeatAck ack;
    // A heart beat uses two numbers: with the counter at 1000 and no other sender, long_1 is 1001
    // and the head's sequence 1002.
    ack.long_1 = ++msg_counter;
    rcs::RobotMessage message;
    message.head = makeMsgHead();
    message.content = ack;
    sendRobotMsg(message);
}

// Finds the odometry entry nearest in time to the localized pose, takes the motion from there to
// the newest entry and applies it to that pose. The two locks are taken one after the other, never
// nested.
algo::RobotState ControllerBase::getDateSyncRobotPose() {
    algo::RobotState state;
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        if (robot_state_valid_) state = robot_state_;
    }
    algo::RobotState matched;
    algo::RobotState newest;
    std::uint64_t best = 2147483647u;
    {
        std::lock_guard<std::mutex> lock(odometry_lock_);
        if (odometry_history_.empty()) return state;
        for (auto it = odometry_history_.rbegin(); it != odometry_history_.rend(); ++it) {
            // The smaller time is subtracted from the larger, as an unsigned 100 - 105 would wrap
            // to a huge value.
            std::uint64_t const diff =
                it->first > state.timestamp ? it->first - state.timestamp : state.timestamp - it->first;
            // The scan runs from newest to oldest, so with the strict comparison the newer of two
            // equally near entries wins.
            if (diff < best) {
                best = diff;
                matched = it->second;
            }
        }
        newest = odometry_history_.back().second;
    }
    if (best > 100) return state;
    double const dx = newest.x - matched.x;
    double const dy = newest.y - matched.y;
    // The motion is turned into the matched entry's own frame, since odometry and map axes may
    // differ. With matched.theta at 90 degrees, dx 0 and dy 1 give u 1 and v 0; a localized pose
    // of (5, 5) with heading 0 then becomes (6, 5).
    double const u = std::cos(matched.theta) * dx + std::sin(matched.theta) * dy;
    double const v = -std::sin(matched.theta) * dx + std::cos(matched.theta) * dy;
    // Folding through atan2 keeps the turn short: from 3.1 to -3.1 is about +0.08, not -6.2.
    double const dtheta = std::atan2(std::sin(newest.theta - matched.theta), std::cos(newest.theta - matched.theta));
    algo::RobotState out;
    out.x = state.x + std::cos(state.theta) * u - std::sin(state.theta) * v;
    out.y = state.y + std::sin(state.theta) * u + std::cos(state.theta) * v;
    out.theta = std::atan2(std::sin(state.theta + dtheta), std::cos(state.theta + dtheta));
    out.timestamp = newest.timestamp;
    return out;
}

// A failed read also gives 0.0; callers that must tell the two apart use readTotalMileage().
double ControllerBase::get_total_mileage() { return readTotalMileage().value_or(0.0); }

std::optional<double> ControllerBase::readTotalMileage() {
    std::string value;
    int result = 0;
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Get_Data"), std::string("total_mileage"), value, result);
    // Only a result of 1 counts, so a result left at its initial 0 is a failure. strtod takes the
    // leading number, and a text without one yields 0.0 as a valid reading.
    if (result == 1) return std::strtod(value.c_str(), nullptr);
    nodeLog(common::error, __PRETTY_FUNCTION__, "get_total_mileage", __LINE__,
            "获取里程数据失败，错误码:" + std::to_string(result));
    return std::nullopt;
}

void ControllerBase::ruv_send_notice(std::string const& kind, std::string const& text) {
    if (kind != "battery_info") return;
    QJsonParseError error{};
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    // A missing member gives an undefined value that matches neither branch, so the stored
    // charge_num stays.
    QJsonValue const member = document.object().value(QStringLiteral("charge_num"));
    if (member.isDouble()) {
        double const number = member.toDouble();
        // Converting a double outside the int32 range is undefined behaviour, hence the check
        // first. The fraction is cut off: 12.9 becomes 12.
        if (std::isfinite(number) && std::fabs(number) < 2147483648.0) charge_num = static_cast<std::int32_t>(number);
    } else if (member.isBool()) {
        charge_num = member.toBool() ? 1 : 0;
    }
}

}  // namespace convoy
