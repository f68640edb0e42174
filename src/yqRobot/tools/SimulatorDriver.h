#pragma once
// simulator::SimulatorDriver: the built-in module "SimulatorDriver" of the robot host, standing in for
// the chassis devices in simulation: the battery with its charger, the lift and the lift's rotation.
// It accepts chassis commands arriving through "task", completes them after simulated durations with a
// "task_result", and reports "battery", "charging", "lift_status", "lift_rotate_odometry", the data-pool
// key "lift_rotate" and battery notices ("send_notice" with "battery_info").
//
// The step logic lives in SimulatorDriverCore, a plain class with an injectable clock (milliseconds
// since the epoch) so that tests drive the steps; the module owns the three timers (550 ms battery and
// task step, 50 ms rotation step, 5000 ms battery notice) on the thread that runs initialize().
//
// Differences from a literal reading of the device model, each on purpose:
//  - a lift duration of 0 (also from a negative "-load_cost=" / "-unload_cost=") moves the lift at the
//    next step instead of never, since a task that is never answered holds its sender for good;
//  - a pending task replaced by a new one is logged with its id (it still gets no result);
//  - bus calls are made after the task lock is released, so a receiver may send a task back.
//
// Threading: setTask runs on the sender's thread, updateRotateSpeed on the speed control's, the steps
// on the timer thread. The task lock guards pending task, battery, charging, charge count and lift; the
// rotation lock guards the received rotation speed. The rotation state is touched only by steps.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace common::thread {
class Timer;
}

namespace simulator {

struct stSimulatorDriverConf {
    double initial_battery{100.0};
    double battery_cost{2e-6};    // per millisecond (7.2 per hour)
    double battery_charge{5e-4};  // per millisecond (1800 per hour)
    double max_battery{100.0};
    uint32_t load_cost{2000};    // milliseconds a lift-up takes
    uint32_t unload_cost{2000};  // milliseconds a lift-down takes
    std::vector<int32_t> liftup_cmds{1513};
    std::vector<int32_t> liftdown_cmds;
};

// Applies the simulation options among args (each tested against the prefixes in order; a value that
// is no finite number leaves the field unchanged and is logged; a later argument overrides an earlier).
void applySimulatorOptions(QStringList const& args, stSimulatorDriverConf& conf);
// The parser of the module's code: the options of the host's command line.
bool parseSimulatorDriver(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

class SimulatorDriverCore {
public:
    using Clock = std::function<uint64_t()>;

    explicit SimulatorDriverCore(Clock clock = {});

    void setConf(stSimulatorDriverConf const& conf);
    void setUuid(std::string const& uuid);
    // Start of a module life: "lift_status" 0, battery at its initial level, rotation zeroed.
    void reset();

    void setTask(stTask const& task);
    void updateRotateSpeed(algo::RobotSpeed const& speed);

    // The 550 ms battery and task step, the 50 ms rotation step, the 5000 ms battery notice.
    void batteryStep();
    void rotationStep();
    void noticeStep();

    double battery() const;
    bool charging() const;
    int liftStatus() const;
    int pendingCommand() const;
    int chargeCount() const;
    double angle() const { return rotation_.theta; }
    stSimulatorDriverConf conf() const;

private:
    using Outbox = std::vector<std::function<void()>>;
    void step(bool fromTask, Outbox& out);
    void chargingHandler(uint64_t now, Outbox& out);
    void liftHandler(uint64_t now, bool fromTask, Outbox& out);
    void rotationHandler(uint64_t now, Outbox& out);
    void taskResult(Outbox& out);
    void clearPending();
    std::string chargeNotice(uint64_t now);
    static void flush(Outbox& out);

    Clock clock_;
    mutable std::mutex task_mutex_;
    stSimulatorDriverConf conf_;
    std::string uuid_;
    double battery_{100.0};
    bool charging_{false};
    int charge_count_{0};
    int lift_cmd_{0};
    int lift_status_{0};
    uint64_t start_ms_{0};
    int command_{0};
    int sub_command_{0};
    std::string task_id_;
    bool has_last_step_{false};
    uint64_t last_step_ms_{0};
    std::string serial_;

    mutable std::mutex rotate_mutex_;
    algo::RobotSpeed rotate_cmd_;
    bool rotate_received_{false};
    algo::RobotState rotation_;
    bool has_last_rotation_{false};
    uint64_t last_rotation_ms_{0};
};

class SimulatorDriver : public framework::ModuleImpl {
public:
    explicit SimulatorDriver(QString const& name);
    ~SimulatorDriver() override;

    static framework::ModuleImpl* create_impl(QString const& name);

    int initialize() override;
    void uninitialize() override;

    void set_task(stTask const& task);
    void update_rotate_speed(algo::RobotSpeed const& speed);

    SimulatorDriverCore& core() { return core_; }

private:
    SimulatorDriverCore core_;
    std::unique_ptr<common::thread::Timer> battery_timer_;
    std::unique_ptr<common::thread::Timer> rotation_timer_;
    std::unique_ptr<common::thread::Timer> notice_timer_;
};

}  // namespace simulator
