#pragma once
// Simulator: the handler of the simulator link (protocol 1, handler name "SimulatorHandler"), both ends.
//
// On the robot (client node, work mode 1) it sends the vehicle configuration and the speed, wheel and
// pose commands to the outside simulator, and publishes what comes back (odometry, scans, floor codes
// in view, wheel odometry) on the bus as the robot's own sensor data, feeding the watchdogs "Odometry"
// and "Laser<location>". It answers floor-code detection tasks (800/899) itself and, while a docking
// task runs, merges each lidar's companion scan (location + 100) into the lidar's scan.
// On the simulator's host (server node, work mode 2) it announces each robot's configuration
// ("add_vehicle"), answers with the vehicle number (the connection id), passes commands on
// ("sim_control_speed", "sim_wheel_control_speed", "reset_pose", "reset_shape"), reports a dropped
// connection ("remove_vehicle") and sends each vehicle its simulated data ("vehicle_data").
//
// Bad input: an undecodable message, odometry with a non-finite value, a scan whose point count differs
// from the configured lidar's, or a scan with non-finite points is dropped with a log line.
//
// Threading: bus handlers run on the callers' threads, on_data and on_status on the connection's
// thread. The configuration, its ready flag, the vehicle number and the docking task are guarded by
// m_stateLock; no lock is held while the bus is called or data is sent. The detector set is guarded by
// m_qrLock (copied under the read lock, reported without it).

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/SimulatorProto3.h"

struct stTask;

class Simulator : public DataHandler {
public:
    static constexpr char const* kName = "SimulatorHandler";

    explicit Simulator(QString const& name = QString::fromLatin1(kName));
    ~Simulator() override;

    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    // "simulator_configs": stores the configuration and sends it (when a connection is up).
    void send_simulator_configs(simulator::stSimulatorConfig const& config);
    // Logs, then sends the stored configuration when there is one; 0.
    int initial();
    // "vehicle_data": sends one cycle of simulated data to the connection named by data.id.
    void send_vehicle_data(simulator::stSimulatedDatas const& data);
    // "control_speed" / "steering_wheel_speed" / "position_setter": commands stamped with the vehicle
    // number, sent to the simulator.
    void control_speed(algo::RobotSpeed const& speed);
    void steering_wheel_speed(std::map<int, algo::SteeringWheel> const& wheels);
    void position_setter(algo::orientedpoint<double, double> const& pose);
    // "task": docking tasks (500..599) and floor-code detection (800 start, 899 stop).
    void filter_local_task(stTask const& task);
    // "task_result": a docking result with the pending task id ends the companion-scan merge.
    void task_result(int const& command, int const& status, std::string const& task_id);
    // Sends the footprint, shrunk by 0.15 on each side (at least 0.05) while a load is carried.
    void simu_change_shape(algo::RobotShapeRect const& shape);
    void simu_change_material_status(int const& status, int const& unused);
    // Sends the confirmation to the robot named by response.id.
    void send_init_response(simulator::stInitResponse const& response);

    // For status reports and tests.
    uint64_t vehicleId() const;
    bool dockPending() const { return m_dockPending.load(); }
    std::set<int> detectors() const;

private:
    void send_simulator_config(simulator::stSimulatorConfig const& config);
    void send_control_speed(algo::RobotSpeed const& speed);
    void send_wheel_control_speed(simulator::stWheelSpeed const& wheels);
    void send_laser_n_odometer(simulator::stSimulatedDatas const& data);
    void recv_odometry(algo::RobotState const& state);
    void recv_laser_datas(std::vector<std::shared_ptr<algo::LaserItem>> const& scans);
    void recv_qrinfos(std::map<std::string, algo::orientedpoint<double, double>> const& codes);
    void recv_simulator_config(simulator::stSimulatorConfig const& config);
    // True when the scan fits the configured lidar of its location (same point count when one is set,
    // finite points); otherwise logs and returns false.
    bool scanFits(algo::LaserItem const& scan);
    void dropLog(std::string const& text);

    mutable std::mutex m_stateLock;
    bool m_configReady = false;             // guarded by m_stateLock
    simulator::stSimulatorConfig m_config;  // guarded by m_stateLock
    int32_t m_vehicleId = 0;                // guarded by m_stateLock
    int32_t m_dockCommand = 0;              // guarded by m_stateLock
    std::string m_dockTaskId;               // guarded by m_stateLock
    std::atomic<bool> m_dockPending{false};
    std::atomic<int32_t> m_materialStatus{0};
    mutable std::shared_mutex m_qrLock;
    std::set<int> m_qrDetectors;      // guarded by m_qrLock
    std::atomic<int64_t> m_drops{0};  // dropped messages, for the throttled log
};
