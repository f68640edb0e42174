#pragma once
// convoy::ControllerBase: the base module class of the dispatch task controller. It is the link to the
// robot's task executor (outside this system, reached only through the bus: tasks, task controls and
// heart-beat acknowledgements go out as rcs::RobotMessage on "robot_message"), keeps the newest robot
// values other modules publish (battery, localization flag and pose, wheel odometry, logical material)
// and runs the worker thread that calls process() every cycle_period_ms.
//
// It is the node's convoy::Controller: heartbeat() sends the heart-beat acknowledgement,
// get_total_mileage() asks the data center, batteryValues() copies the battery values.
//
// States: constructed (bus names registered, no worker) -> initialize() starts the worker once the
// whole object, derived part included, is built -> uninitialize() or destruction stops and joins it.
// A derived class calls stopWorker() first in its own destructor, so that process() never runs on a
// half-destroyed object.
//
// Threading: bus handlers run on their callers' threads; single words are atomics; the pose, the
// odometry history, the heart beat, its task part and the notice each have a lock of their own, and
// none is held while another is taken. msg_counter is one atomic increment per message.

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "algo/foundation/utils.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommunication/RCSRecords.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqFramework/ModuleImpl.h"

namespace convoy {

class ControllerBase : public framework::ModuleImpl, public Controller {
public:
    explicit ControllerBase(QString const& name);
    ~ControllerBase() override;

    int initialize() override;
    void uninitialize() override;
    // The cycle operation; empty here.
    virtual void process() {}
    // "set::CommNode": stores the node and calls its Init with this controller.
    virtual void setCommNode(CommNode* node);
    virtual void send_robot_task(rcs::RobotTask const& task);
    // "send_notice": only "battery_info" is read (its member "charge_num").
    virtual void ruv_send_notice(std::string const& kind, std::string const& text);

    // convoy::Controller.
    void heartbeat() override { send_robot_heart(); }
    double get_total_mileage() override;
    // The data center's total mileage; none (and an error line) when it could not be read.
    std::optional<double> readTotalMileage();
    RUV::BatteryValues batteryValues() override;

    rcs::MessageHead makeMsgHead();
    void sendRobotMsg(rcs::RobotMessage const& message);
    void send_robot_heart();
    void send_cancel_task(rcs::TaskControl const& control);
    // The localized pose carried forward to the newest odometry (unchanged when none lies within 100 ms).
    algo::RobotState getDateSyncRobotPose();

    // Readers of the stored values (any thread).
    bool locationOk() const { return location_ok.load(); }
    bool locationFlagReceived() const { return location_flag_received.load(); }
    std::optional<algo::RobotState> robotState();
    std::size_t odometryCount();
    std::optional<rcs::HeartBeat> heartBeat();
    std::optional<rcs::HeartBeat::TaskInfo> heartBeatTask();
    std::optional<QMap<std::string, std::string>> latestNotice();
    std::int64_t messageCounter() const { return msg_counter.load(); }
    std::int32_t chargeNum() const { return charge_num.load(); }
    bool workerRunning() const { return worker_.joinable(); }

    // Bus handlers (public so the tests drive them as the bus does).
    void update_location_flag(common::emLocationStatus status);
    void update_robot_state(algo::RobotState state);
    void update_battery_percent(double value) { battery_percent = value; }
    void update_battery_temperature(int value) { battery_temperature = value; }
    void update_battery_current(double value) { battery_current = value; }
    void update_total_voltage(int value) { total_voltage = static_cast<double>(value / 10); }
    void update_charge_num(int value) { charge_num = value; }
    void update_design_capacity(int value) { design_capacity = value; }
    void update_max_min_voltage(int high, int low);
    void set_logical_material(int material, int unused);
    void update_odometry(algo::RobotState state);
    void update_charge_cell_voltage(int high, int low, int unused);
    void update_lowest_battery_temperature(int value) { lowest_battery_temperature = value; }

protected:
    void stopWorker();
    // Stored by the derived executor-answer handler.
    void storeHeartBeat(rcs::HeartBeat const& beat);
    void storeNotice(QMap<std::string, std::string> const& notice);

    std::atomic<CommNode*> comm_node{nullptr};
    std::atomic<std::uint16_t> cycle_period_ms{100};
    std::atomic<double> battery_current{0.0};
    std::atomic<double> total_voltage{65.0};
    std::atomic<double> battery_temperature{25.0};
    std::atomic<std::int32_t> lowest_battery_temperature{0};
    std::atomic<double> battery_percent{80.0};
    std::atomic<std::int32_t> charge_num{0};
    std::atomic<std::int32_t> design_capacity{0};
    std::atomic<double> max_voltage{0.0};
    std::atomic<double> min_voltage{0.0};
    std::atomic<bool> location_ok{false};
    std::atomic<bool> location_flag_received{false};
    std::atomic<std::int32_t> logical_material{0};
    std::atomic<bool> logical_material_set{false};
    std::atomic<std::int64_t> msg_counter{0};
    std::int32_t odometry_limit = 200;

private:
    void runWorker();

    std::mutex beat_lock_;
    std::optional<rcs::HeartBeat> heart_beat_;
    std::optional<rcs::HeartBeat::TaskInfo> task_info_;
    std::mutex notice_lock_;
    std::optional<QMap<std::string, std::string>> notice_;
    std::mutex state_lock_;
    algo::RobotState robot_state_;
    bool robot_state_valid_ = false;
    std::mutex odometry_lock_;
    std::deque<std::pair<std::uint64_t, algo::RobotState>> odometry_history_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace convoy
