/*
 * Joins the module bus with the network link between a robot and its simulator, in both
 * directions. Several bus handlers wrap their argument in a VosVariant and hand it to set_data,
 * which picks the send function by the type held. Messages from the link arrive in on_data, which
 * picks a receive function or a bus call by type in the same way. The connection number ties both
 * ends together: the server end writes it into an arriving configuration, announces it and returns
 * it, and the robot end stores it for its later commands. Docking tasks and their results switch a
 * flag that changes how scans are published.
 */
#include "yqCommunication/Simulator.h"

#include <algorithm>
#include <cmath>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleFactories.h"

namespace {

// Scans of these locations and above are companions of a lidar (location + 100) or not lidars at all.
constexpr int kFirstSkippedLocation = 81;
constexpr int kCompanionOffset = 100;

framework::ModuleImpl* createSimulator(QString const& /*name*/) { return new Simulator(); }

common::ClassRegistrar<framework::MemModuleFactory> const ClassRegister(Simulator::kName, &createSimulator);

// One process-wide flag: the floor-code report order alternates from one message to the next.
std::atomic<bool> g_reverse{false};

// One NaN or infinity in the pose or speed fails the whole state; the time stamp is not looked at.
bool finite(algo::RobotState const& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta) && std::isfinite(s.vx) &&
           std::isfinite(s.vy) && std::isfinite(s.w);
}

bool isDocking(int command) { return command >= CMD_KEY_DOCK && command < CMD_KEY_DOCK + 100; }

}  // namespace

Simulator::Simulator(QString const& name) : DataHandler(name) {
    register_interface("simulator_configs", &Simulator::send_simulator_configs, this);
    register_interface("vehicle_data", &Simulator::send_vehicle_data, this);
    register_interface("control_speed", &Simulator::control_speed, this);
    register_interface("steering_wheel_speed", &Simulator::steering_wheel_speed, this);
    register_interface("task", &Simulator::filter_local_task, this);
    register_interface("task_result", &Simulator::task_result, this);
    register_interface("position_setter", &Simulator::position_setter, this);
}

Simulator::~Simulator() = default;

// Sends by the type held, except that a configuration is only stored here; initial() or a new
// connection sends it. A value of another type is ignored, and the result is 0 in that case too.
int Simulator::set_data(VosVariant const& value) {
    if (simulator::stSimulatorConfig c; value.GetData(c)) {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_config = std::move(c);
        m_configReady = true;
    } else if (algo::RobotSpeed s; value.GetData(s)) {
        send_control_speed(s);
    } else if (value.IsType<simulator::stSimulatedDatas>()) {
        send_laser_n_odometer(value.Data<simulator::stSimulatedDatas>());
    } else if (simulator::stWheelSpeed w; value.GetData(w)) {
        send_wheel_control_speed(w);
    }
    return 0;
}

void Simulator::send_simulator_configs(simulator::stSimulatorConfig const& config) {
    // Must come before initial(), which reads the configuration back from the member and would
    // otherwise send the previous one or none.
    set_data(VosVariant(config));
    initial();
}

int Simulator::initial() {
    logout(common::debug, "simulator initializing");
    bool ready = false;
    simulator::stSimulatorConfig config;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        ready = m_configReady;
        // The ready flag tells a stored configuration from the default-constructed member, which
        // must not go out. The copy lets the sending below run without the lock.
        if (ready) config = m_config;
    }
    if (ready) send_simulator_config(config);
    logout(common::info, "simulator initialized");
    return 0;
}

void Simulator::send_simulator_config(simulator::stSimulatorConfig const& config) {
    for (laser::tagRobotLasersParams const& l : config.lasers) {
        // The name must match the one recv_laser_datas feeds: location 2 is watched and fed as
        // "Laser2". This runs again for each stored configuration that is sent, so the same names
        // can be registered repeatedly.
        framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), "Laser" + std::to_string(l.laserLocation),
                                    200);
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), std::string("Odometry"), 200);
    send_data(VosVariant(config), kAllClients, comm::MODE_CLIENT);
}

uint64_t Simulator::vehicleId() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Widens through int64_t, so a negative stored number is sign-extended. The result is 0 until
    // a confirmation has arrived. The call takes m_stateLock, which is not recursive, so a caller
    // must not hold it already.
    return static_cast<uint64_t>(static_cast<int64_t>(m_vehicleId));
}

void Simulator::control_speed(algo::RobotSpeed const& speed) { set_data(VosVariant(speed)); }

void Simulator::send_control_speed(algo::RobotSpeed const& speed) {
    simulator::stSpeed s{vehicleId(), speed, static_cast<int64_t>(common::get_cur_ts())};
    send_data(VosVariant(s), kAllClients, comm::MODE_CLIENT);
}

void Simulator::steering_wheel_speed(std::map<int, algo::SteeringWheel> const& wheels) {
    // The vehicle number and time are filled in here because set_data forwards a stWheelSpeed
    // unchanged, whereas a plain RobotSpeed gets both in send_control_speed.
    set_data(VosVariant(simulator::stWheelSpeed{vehicleId(), wheels, static_cast<int64_t>(common::get_cur_ts())}));
}

void Simulator::send_wheel_control_speed(simulator::stWheelSpeed const& wheels) {
    send_data(VosVariant(wheels), kAllClients, comm::MODE_CLIENT);
}

void Simulator::position_setter(algo::orientedpoint<double, double> const& pose) {
    simulator::stPose p{vehicleId(), pose, static_cast<int64_t>(common::get_cur_ts())};
    send_data(VosVariant(p), kAllClients, comm::MODE_CLIENT);
}

// Sends nothing by itself; the new status takes effect at the next simu_change_shape call.
void Simulator::simu_change_material_status(int const& status, int const& /*unused*/) { m_materialStatus = status; }

void Simulator::simu_change_shape(algo::RobotShapeRect const& shape) {
    algo::RobotShapeRect footprint = shape;
    if (m_materialStatus.load() != 0) {
        // Starts from a default shape, so with a load only the values written below survive and
        // anything else in the passed shape is left out. Without a load the shape is forwarded as
        // it came.
        footprint = algo::RobotShapeRect();
        for (int i = 0; i < 4; ++i) {
            double v = shape.slot(i) - 0.15;
            // An extent of 0.50 becomes 0.35; one of 0.18 would become 0.03 and is raised to 0.05,
            // so a narrow shape never shrinks to zero or below.
            if (v <= 0.05) v = 0.05;
            footprint.slot(i) = v;
            // The same value goes into the second copy of the extents, which keeps both copies
            // equal.
            footprint.slot(11 + i) = v;
        }
    }
    simulator::stShape s{vehicleId(), footprint, static_cast<int64_t>(common::get_cur_ts())};
    send_data(VosVariant(s), kAllClients, comm::MODE_CLIENT);
}

void Simulator::send_vehicle_data(simulator::stSimulatedDatas const& data) { set_data(VosVariant(data)); }

void Simulator::send_laser_n_odometer(simulator::stSimulatedDatas const& data) {
    // The codec sends nothing for an empty scan list or code map.
    send_data(VosVariant(data.lasers), data.id, comm::MODE_SERVER);
    send_data(VosVariant(data.odometry), data.id, comm::MODE_SERVER);
    send_data(VosVariant(data.codes), data.id, comm::MODE_SERVER);
    // Unlike scans and codes, an empty wheel map would be encoded and sent, so it has to be
    // filtered here.
    if (!data.wheels.empty()) send_data(VosVariant(data.wheels), data.id, comm::MODE_SERVER);
}

void Simulator::send_init_response(simulator::stInitResponse const& response) {
    send_data(VosVariant(response), response.id, comm::MODE_SERVER);
}

void Simulator::dropLog(std::string const& text) {
    // The first drops all show; a stream of bad messages shows every hundredth.
    int64_t const n = ++m_drops;
    // Drops 1 to 10 are logged, 11 to 99 stay silent, then 100, 200 and so on are logged. The
    // running total in the text shows how many went by in between.
    if (n <= 10 || n % 100 == 0) {
        logout(common::warn, "SimulatorHandler: " + text + " (dropped " + std::to_string(n) + " so far)");
    }
}

// Tests the value against one message type after another; a non-empty value of a type not listed
// passes without a log line. Messages meant for the robot end and for the server end share this
// chain, as one class serves both.
void Simulator::on_data(VosVariant const& value, unsigned long client) {
    if (value.IsEmpty()) {
        dropLog("a message from connection " + std::to_string(client) + " is no simulator message; dropped");
        return;
    }
    if (simulator::stInitResponse r; value.GetData(r)) {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Keeps the low 32 bits of the confirmed number; vehicleId() hands it to the commands sent
        // from then on.
        m_vehicleId = static_cast<int32_t>(r.id & 0xffffffffu);
    } else if (algo::RobotState s; value.GetData(s)) {
        recv_odometry(s);
    } else if (value.IsType<std::vector<std::shared_ptr<algo::LaserItem>>>()) {
        recv_laser_datas(value.Data<std::vector<std::shared_ptr<algo::LaserItem>>>());
    } else if (value.IsType<std::map<std::string, algo::orientedpoint<double, double>>>()) {
        recv_qrinfos(value.Data<std::map<std::string, algo::orientedpoint<double, double>>>());
    } else if (simulator::stSpeed sp; value.GetData(sp)) {
        // The codec does not transmit the id of a speed, so the connection number is what names
        // the vehicle on the bus.
        sp.id = client;
        framework::ModuleImpl::call(YQ_SENDER, std::string("sim_control_speed"), sp);
    } else if (value.IsType<simulator::stSimulatorConfig>()) {
        simulator::stSimulatorConfig c = value.Data<simulator::stSimulatorConfig>();
        // Replaces the id sent by the robot. For connection 7, "add_vehicle", the confirmation and
        // a later "remove_vehicle" then all carry 7.
        c.id = client;
        recv_simulator_config(c);
    } else if (simulator::stPose p; value.GetData(p)) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("reset_pose"), client, p.pose);
    } else if (simulator::stShape sh; value.GetData(sh)) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("reset_shape"), client, sh.shape);
    } else if (simulator::stWheelSpeed w; value.GetData(w)) {
        w.id = client;
        framework::ModuleImpl::call(YQ_SENDER, std::string("sim_wheel_control_speed"), w);
    } else if (std::map<int, algo::SteeringWheel> wheels; value.GetData(wheels)) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("steering_wheel_odometry"), wheels);
    }
}

void Simulator::recv_odometry(algo::RobotState const& state) {
    // Tested before the watchdog is fed, so a stream of unusable odometry looks like silence to
    // the watchdog instead of a working sensor.
    if (!finite(state)) {
        dropLog("odometry with a value that is no finite number; dropped");
        return;
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), std::string("Odometry"));
    framework::ModuleImpl::call(YQ_SENDER, std::string("odometry"), state);
}

bool Simulator::scanFits(algo::LaserItem const& scan) {
    int expected = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        for (laser::tagRobotLasersParams const& l : m_config.lasers) {
            if (l.laserLocation == scan.location) {
                // The first lidar configured for the location decides. Without such a lidar, or
                // with a point_num of 0, expected is not positive and the count test is skipped,
                // while the finite test still runs.
                expected = l.point_num;
                break;
            }
        }
    }
    // With 360 configured points, scans of 359 or 361 are both refused.
    if (expected > 0 && scan.scan.size() != static_cast<size_t>(expected)) {
        dropLog("scan of location " + std::to_string(scan.location) + " has " + std::to_string(scan.scan.size()) +
                " points, the lidar has " + std::to_string(expected) + "; dropped");
        return false;
    }
    for (auto const& p : scan.scan) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            dropLog("scan of location " + std::to_string(scan.location) +
                    " holds a point that is no finite number; dropped");
            return false;
        }
    }
    return true;
}

void Simulator::recv_laser_datas(std::vector<std::shared_ptr<algo::LaserItem>> const& scans) {
    for (auto const& scan : scans) {
        // The null test must stand first because the location is read through the pointer.
        // Companion scans are not published on their own; they are only picked up by the inner
        // loop below.
        if (!scan || scan->location >= kFirstSkippedLocation) continue;
        // The check runs before merging, since a merged scan holds more points than point_num
        // allows. A refused scan does not feed its watchdog either.
        if (!scanFits(*scan)) continue;
        framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), "Laser" + std::to_string(scan->location));
        std::shared_ptr<algo::LaserItem> out = scan;
        if (m_dockPending.load()) {
            for (auto const& other : scans) {
                // For lidar 2 this finds the scan with location 102, as 102 - 100 = 2. The first
                // match in the same message is used; without one, the plain scan goes out.
                if (other && other->location - kCompanionOffset == scan->location) {
                    // Scans are shared and never changed once published: merge into a copy.
                    auto merged = std::make_shared<algo::LaserItem>(*scan);
                    merged->scan.insert(merged->scan.end(), other->scan.begin(), other->scan.end());
                    // Points and intensities are appended in the same order. The codec gives each
                    // decoded point an intensity, so equal indexes still belong together after the
                    // merge.
                    merged->intensity.insert(merged->intensity.end(), other->intensity.begin(), other->intensity.end());
                    out = merged;
                    break;
                }
            }
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("laser"), out);
    }
}

void Simulator::recv_qrinfos(std::map<std::string, algo::orientedpoint<double, double>> const& codes) {
    // The flag starts false, so the first message is reported in reverse. It flips for each
    // message, even when no detector is active. With detectors 1 and 2 the orders are 2, 1, then
    // 1, 2, then 2, 1 again.
    bool const reverse = !g_reverse.load();
    g_reverse = reverse;
    std::vector<int> detectors;
    {
        std::shared_lock<std::shared_mutex> lock(m_qrLock);
        // The set is sorted, so the copy starts in ascending order. Copying also lets tasks change
        // the set while the results are being reported.
        detectors.assign(m_qrDetectors.begin(), m_qrDetectors.end());
    }
    if (detectors.empty()) return;
    if (reverse) std::reverse(detectors.begin(), detectors.end());
    for (auto const& [text, pose] : codes) {
        // Each code is reported once per active detector: two codes and two detectors give four
        // results. Each result goes out twice, alone and as a one-element list.
        for (int detector : detectors) {
            QRDetectorResult r;
            r.source = detector;
            r.timestamp = common::get_cur_ts();
            r.pose = pose;
            r.qr_info = text;
            r.qr_type = "1";
            r.aux_value = 8;
            r.aux_int = 0;
            framework::ModuleImpl::call(YQ_SENDER, std::string("qr_detect"), r);
            framework::ModuleImpl::call(YQ_SENDER, std::string("qr_detect_array"), std::vector<QRDetectorResult>{r});
        }
    }
}

void Simulator::filter_local_task(stTask const& task) {
    if (isDocking(task.command)) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_dockCommand = task.command;
            // A newer docking task replaces the stored id, so a late result for the earlier task
            // no longer ends the merge.
            m_dockTaskId = task.task_id;
        }
        m_dockPending = true;
        logout(common::debug,
               "get new dock task task_command: " + std::to_string(task.command) + " task_id: " + task.task_id);
        return;
    }
    if (task.command != emQRCommand::CMD_QRDetect && task.command != emQRCommand::CMD_EndQRDetect) return;
    {
        // Writers need the exclusive lock, as recv_qrinfos may be copying the set on another
        // thread. Starting a detector twice or stopping an inactive one leaves the set unchanged,
        // yet is still answered below.
        std::unique_lock<std::shared_mutex> lock(m_qrLock);
        if (task.command == emQRCommand::CMD_QRDetect) {
            m_qrDetectors.insert(task.sub_command);
        } else {
            m_qrDetectors.erase(task.sub_command);
        }
    }
    // Reported after the set has changed and the lock is released. Should this result reach
    // task_result() of this class, isDocking() turns it away.
    framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), static_cast<int>(task.command), 0, task.task_id);
    logout(common::debug, "get new qr command: " + std::to_string(task.command) + " " +
                              std::to_string(task.sub_command) + " task_id: " + task.task_id);
}

void Simulator::task_result(int const& command, int const& /*status*/, std::string const& task_id) {
    if (!isDocking(command)) return;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The status is ignored, so a failed docking ends the merge just as a successful one does.
        // The stored id stays, and a repeated result merely clears the flag again.
        if (task_id != m_dockTaskId) return;
    }
    logout(common::debug, "get dock result! task_id: " + task_id);
    m_dockPending = false;
}

std::set<int> Simulator::detectors() const {
    std::shared_lock<std::shared_mutex> lock(m_qrLock);
    return m_qrDetectors;
}

void Simulator::on_status(comm::emNetStatus status, unsigned long client) {
    if (status == comm::NET_CONNECTED) {
        bool ready = false;
        simulator::stSimulatorConfig config;
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            ready = m_configReady;
            if (ready) config = m_config;
        }
        // Covers a configuration that was stored before the link came up, and sends it again after
        // a reconnect.
        if (ready) send_simulator_config(config);
    } else if (status == comm::NET_DISCONNECTED) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("remove_vehicle"), client);
    }
}

void Simulator::recv_simulator_config(simulator::stSimulatorConfig const& config) {
    simulator::stInitResponse const response{config.id, static_cast<int64_t>(common::get_cur_ts())};
    // The vehicle is announced on the bus before the robot is told its number. config.id is
    // already the connection number, so the response uses it both as content and as destination.
    framework::ModuleImpl::call(YQ_SENDER, std::string("add_vehicle"), config);
    send_init_response(response);
}
