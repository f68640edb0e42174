// Benchmarks of the dispatch controller's action-parameter JSON and of one executor heart beat, and of
// a line move from a peer on 127.0.0.1 to the executor beside the node's own datagram-to-ring time.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../convoy_loopback.h"
#include "../real_time_ratio_reporter.h"
#include "kit/recording_node.h"
#include "yqConvoy/CommNode/RuvRecords.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/RUVController/RUVController.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// Every member set: 40 path points, 4 path rows of 10, 5 complex segments of 20 points, 4 rollers.
RUV_FSM::action_params fullParams() {
    RUV_FSM::action_params p;
    p.PriTaskType = 3;
    p.SubTaskType = 2;
    p.priority = 1;
    p.Cargo_info.target_theta = 1.5707963;
    p.Cargo_info.shelf_move_direction = 1;
    p.Cargo_info.shelf_adjust_type = 2;
    p.Cargo_info.shelf_id = "SHELF-000123";
    p.Cargo_info.shelf_type = 4;
    for (int i = 0; i < 40; ++i) p.path_point.push_back({i * 0.25, i * -0.125, i * 0.01});
    for (int r = 0; r < 4; ++r) {
        std::vector<RUV_FSM::RobotPoseJson> row;
        for (int i = 0; i < 10; ++i) row.push_back({r + i * 0.1, i * 0.2, 0.5});
        p.path.push_back(row);
    }
    p.final_target = {12.5, -3.25, 3.1415926};
    p.move_type = 1;
    p.time_out = 30;
    p.broadcast = 2;
    p.charge_ip = "192.168.10.20";
    p.original_task_id = "RUV_ComplexPath_12_3_tar(1.000000,2.000000,90.000000)big_task_type(1)_move_type(0)";
    p.probe_type = 1;
    p.force_lift_height = 120;
    for (int i = 0; i < 4; ++i) p.roller_task_info.push_back({i, i % 2});
    for (int s = 0; s < 5; ++s) {
        RUV_FSM::sComplexPath segment;
        segment.type = s % 3;
        segment.max_speed = 0.8;
        for (int i = 0; i < 20; ++i) segment.path_point.push_back({s + i * 0.05, i * 0.05, 0.0});
        p.complex_path.push_back(segment);
    }
    p.switch_navigation_params.location_mode = 1;
    p.switch_navigation_params.relocation_pose = {1.0, 2.0, 0.5};
    p.switch_map_params.mapId = "site1";
    p.switch_map_params.relocation = "auto";
    p.params_lift = {60, 120, 2, 1};
    p.add_safe_dist = 0.15;
    p.disable_sensor = "1,3,5";
    p.use_io_sensor = {1, 2, 3};
    p.laser_lamp = 2;
    p.self_sensor_param = 7;
    p.eniromental_param = {1, 3, 10, "point-A"};
    return p;
}

using BenchWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writePose(BenchWriter& w, RUV_FSM::RobotPoseJson const& p) {
    w.StartObject();
    w.Key("x");
    w.Double(p.x);
    w.Key("y");
    w.Double(p.y);
    w.Key("theta");
    w.Double(p.theta);
    w.EndObject();
}

void writePoses(BenchWriter& w, std::vector<RUV_FSM::RobotPoseJson> const& poses) {
    w.StartArray();
    for (auto const& p : poses) writePose(w, p);
    w.EndArray();
}

// The same object, written member by member in the binding's order.
std::string handWritten(RUV_FSM::action_params const& p) {
    rapidjson::StringBuffer buffer;
    BenchWriter w(buffer);
    w.StartObject();
    w.Key("PriTaskType");
    w.Int(p.PriTaskType);
    w.Key("SubTaskType");
    w.Int(p.SubTaskType);
    w.Key("priority");
    w.Int(p.priority);
    w.Key("Cargo_info");
    w.StartObject();
    w.Key("target_theta");
    w.Double(p.Cargo_info.target_theta);
    w.Key("shelf_move_direction");
    w.Int(p.Cargo_info.shelf_move_direction);
    w.Key("shelf_adjust_type");
    w.Int(p.Cargo_info.shelf_adjust_type);
    w.Key("shelf_id");
    w.String(p.Cargo_info.shelf_id.c_str());
    w.Key("shelf_type");
    w.Int(p.Cargo_info.shelf_type);
    w.EndObject();
    w.Key("path_point");
    writePoses(w, p.path_point);
    w.Key("path");
    w.StartArray();
    for (auto const& row : p.path) writePoses(w, row);
    w.EndArray();
    w.Key("roller_task_info");
    w.StartArray();
    for (auto const& r : p.roller_task_info) {
        w.StartObject();
        w.Key("roller_pos");
        w.Int(r.roller_pos);
        w.Key("load_mode");
        w.Int(r.load_mode);
        w.EndObject();
    }
    w.EndArray();
    w.Key("charge_ip");
    w.String(p.charge_ip.c_str());
    w.Key("switch_navigation_params");
    w.StartObject();
    w.Key("location_mode");
    w.Int(p.switch_navigation_params.location_mode);
    w.Key("relocation_pose");
    writePose(w, p.switch_navigation_params.relocation_pose);
    w.EndObject();
    w.Key("switch_map_params");
    w.StartObject();
    w.Key("mapId");
    w.String(p.switch_map_params.mapId.c_str());
    w.Key("relocation");
    w.String(p.switch_map_params.relocation.c_str());
    w.EndObject();
    w.Key("move_type");
    w.Int(p.move_type);
    w.Key("time_out");
    w.Int(p.time_out);
    w.Key("complex_path");
    w.StartArray();
    for (auto const& s : p.complex_path) {
        w.StartObject();
        w.Key("path_point");
        writePoses(w, s.path_point);
        w.Key("type");
        w.Int(s.type);
        w.Key("max_speed");
        w.Double(s.max_speed);
        w.EndObject();
    }
    w.EndArray();
    w.Key("params_lift");
    w.StartObject();
    w.Key("platform_height");
    w.Int(p.params_lift.platform_height);
    w.Key("high_liftup_height");
    w.Int(p.params_lift.high_liftup_height);
    w.Key("mission_type");
    w.Int(p.params_lift.mission_type);
    w.Key("pod_type");
    w.Int(p.params_lift.pod_type);
    w.EndObject();
    w.Key("broadcast");
    w.Int(p.broadcast);
    w.Key("probe_type");
    w.Int(p.probe_type);
    w.Key("original_task_id");
    w.String(p.original_task_id.c_str());
    w.Key("force_lift_height");
    w.Int(p.force_lift_height);
    w.Key("add_safe_dist");
    w.Double(p.add_safe_dist);
    w.Key("disable_sensor");
    w.String(p.disable_sensor.c_str());
    w.Key("laser_lamp");
    w.Int(p.laser_lamp);
    w.Key("eniromental_param");
    w.StartObject();
    w.Key("monitoring_type");
    w.Uint(p.eniromental_param.monitoring_type);
    w.Key("monitoring_count");
    w.Uint(p.eniromental_param.monitoring_count);
    w.Key("monitoring_time");
    w.Uint(p.eniromental_param.monitoring_time);
    w.Key("point_name");
    w.String(p.eniromental_param.point_name.c_str());
    w.EndObject();
    w.Key("final_target");
    writePose(w, p.final_target);
    w.Key("self_sensor_param");
    w.Int(p.self_sensor_param);
    w.Key("use_io_sensor");
    w.StartArray();
    for (int v : p.use_io_sensor) w.Int(v);
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_ActionParamsBinding(benchmark::State& state) {
    RUV_FSM::action_params const params = fullParams();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = RUV_FSM::actionParamsJson(params);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ActionParamsBinding);

void BM_ActionParamsRapidJson(benchmark::State& state) {
    RUV_FSM::action_params const params = fullParams();
    for (auto _ : state) {
        std::string json = handWritten(params);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_ActionParamsRapidJson);

// The robot's exception table as the data collector hands it out: 20 entries.
class BenchExceptionTable : public framework::ModuleImpl {
public:
    explicit BenchExceptionTable(QString const& name) : framework::ModuleImpl(name) {
        register_interface("get::exception_map", &BenchExceptionTable::table, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void table(std::map<int, int>& out) {
        static std::map<int, int> const entries = [] {
            std::map<int, int> t;
            int const modules[20] = {2, 3, 4, 6, 8, 9, 11, 14, 17, 57, 68, 80, 81, 82, 97, 110, 119, 200, 310, 312};
            for (int m : modules) t[m] = m == 312 ? 10 : 2;
            return t;
        }();
        out = entries;
    }
};

void BM_HeartBeatWithTwentyExceptions(benchmark::State& state) {
    framework::MemModuleFactory::instance().registerClass(
        "BenchExceptionTable",
        [](QString const& name) -> framework::ModuleImpl* { return new BenchExceptionTable(name); });
    framework::ModuleLoader::load(QStringLiteral("BenchExceptionTable"), QString());
    testkit::RecordingNode node;
    convoy::RUVController controller{convoy::RUVController::Settings()};
    controller.setCommNode(&node);
    controller.updateRobotFSMState(DevNone);
    rcs::HeartBeat beat;
    beat.task_info.task_id = "RUV_EmptyLineMoveTask_12_3_move_type(9)";
    beat.task_info.task_state = 0;
    rcs::RobotMessage message;
    message.content = beat;
    for (auto _ : state) controller.update_robot_message(message);
    state.counters["alarms"] = static_cast<double>(node.linesStartingWith("alarm").size()) / state.iterations();
    framework::ModuleLoader::unload(QStringLiteral("BenchExceptionTable"));
}
BENCHMARK(BM_HeartBeatWithTwentyExceptions)->UseRealTime();

// The site file the real state reads its map path from, written once into a temporary folder.
std::string benchSiteFile() {
    static QTemporaryDir const dir;
    static std::string const path = [] {
        std::string const file = dir.path().toStdString() + "/config_site.ini";
        QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Robot/map_path"), QStringLiteral("/home/robot/maps/AB"));
        settings.sync();
        return file;
    }();
    return path;
}

std::string benchMapPath() {
    QSettings const settings(QString::fromStdString(benchSiteFile()), QSettings::IniFormat);
    return settings.value(QStringLiteral("Robot/map_path")).toString().toStdString();
}

// The site-file read alone (QSettings, as the configuration does it) ...
void BM_SiteFileMapPathRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(benchMapPath());
}
BENCHMARK(BM_SiteFileMapPathRead)->UseRealTime();

// ... and one real state with it: three bus calls, the queue copy, pose, battery and payload.
void BM_RealStateWithSiteFileRead(benchmark::State& state) {
    testkit::RecordingNode node;
    convoy::RUVController::Settings settings;
    settings.vehicleKind = 1;
    settings.mapPath = benchMapPath;
    convoy::RUVController controller{settings};
    controller.setCommNode(&node);
    algo::RobotState pose;
    pose.x = 1.5;
    pose.timestamp = 1;
    controller.update_robot_state(pose);
    for (int i = 0; i < 10; ++i) {
        RUV::RcsTaskInfo task;
        task.id = "task-" + std::to_string(i);
        controller.taskQueue().admit(task);
    }
    std::size_t bytes = 0;
    for (auto _ : state) bytes += controller.getRealState().qr_type.size();
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RealStateWithSiteFileRead)->UseRealTime();

// One admitted line move: admission, the task build, its JSON and the hand-over on the bus.
void BM_LineMoveAdmittedAndBuilt(benchmark::State& state) {
    testkit::RecordingNode node;
    convoy::RUVController controller{convoy::RUVController::Settings()};
    controller.setCommNode(&node);
    controller.update_location_flag(common::LOCATED);
    RUV::RcsTaskInfo task;
    task.type = RUV::TaskType::EmptyLineMoveTask;
    task.target.x = 1.25;
    task.stop_distance = {0.5, 0.4, 0.3, 0.2};
    int i = 0;
    for (auto _ : state) {
        task.id = "move-" + std::to_string(++i);
        controller.handle_task(task);
    }
}
BENCHMARK(BM_LineMoveAdmittedAndBuilt)->UseRealTime();

// ---- A line move from a peer on 127.0.0.1 -----------------------------------------------------------

// A LINE_MOVE_TASK datagram (192 bytes) with task number `number` and message id `id`.
std::vector<std::uint8_t> benchLineMove(std::uint16_t number, std::uint32_t id) {
    std::vector<std::uint8_t> bytes(192, 0);
    std::memcpy(bytes.data(), "GBP$", 4);
    convoy::putBigEndian16(bytes.data() + 4, 192);
    convoy::putBigEndian16(bytes.data() + 6, 0x0302);
    convoy::putBigEndian32(bytes.data() + 8, id);
    convoy::putBigEndian16(bytes.data() + 36, number);
    bytes[38] = 3;
    convoy::putBigEndian16(bytes.data() + 40, 1);
    convoy::putBigEndian32(bytes.data() + 60, 1500);
    return bytes;
}

// The executor's side of the bus: counts the robot tasks the controller hands over.
std::atomic<long> benchExecutorTasks{0};
class BenchExecutor : public framework::ModuleImpl {
public:
    explicit BenchExecutor(QString const& name) : framework::ModuleImpl(name) {
        register_interface("robot_message", &BenchExecutor::message, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void message(rcs::RobotMessage const& m) {
        rcs::RobotTask task;
        if (m.content.GetData(task)) benchExecutorTasks.fetch_add(1, std::memory_order_release);
    }
};

// The node alone: the datagram through socket, receive path and decoder into the task ring, until a
// consumer thread (as the controller's worker) has taken the record out.
void BM_PeerMoveToNodeRing(benchmark::State& state) {
    convoybench::LoopbackPeer peer;
    convoy::RUVCommNode node(convoybench::loopbackNodeSettings(peer.port()));
    convoy::RUVController::Settings settings;
    convoy::RUVController controller{settings};  // the node's controller; its worker never starts here
    node.Init(&controller);
    peer.setTarget(node.localPort());
    {
        convoybench::RingDrain drain(node);
        std::uint32_t id = 0;
        for (auto _ : state) {
            long const before = drain.records();
            ++id;
            if (!peer.send(benchLineMove(static_cast<std::uint16_t>(id), id))) {
                state.SkipWithError("send failed");
                break;
            }
            drain.awaitMoreThan(before);
        }
    }
    node.Stop();
}
BENCHMARK(BM_PeerMoveToNodeRing)->UseRealTime();

// The whole way: the node, the controller's own worker (its 50 ms cycle), admission, the task build and
// the hand-over on the bus, until the executor has the robot task.
void BM_PeerMoveToExecutor(benchmark::State& state) {
    framework::MemModuleFactory::instance().registerClass(
        "BenchExecutor", [](QString const& name) -> framework::ModuleImpl* { return new BenchExecutor(name); });
    framework::ModuleLoader::load(QStringLiteral("BenchExecutor"), QString());
    convoybench::LoopbackPeer peer;
    {
        convoy::RUVCommNode node(convoybench::loopbackNodeSettings(peer.port()));
        peer.setTarget(node.localPort());
        convoy::RUVController controller{convoy::RUVController::Settings()};
        controller.setCommNode(&node);
        controller.update_location_flag(common::LOCATED);
        controller.initialize();
        std::uint32_t id = 0;
        for (auto _ : state) {
            long const before = benchExecutorTasks.load(std::memory_order_acquire);
            ++id;
            if (!peer.send(benchLineMove(static_cast<std::uint16_t>(id), id))) {
                state.SkipWithError("send failed");
                break;
            }
            while (benchExecutorTasks.load(std::memory_order_acquire) == before) std::this_thread::yield();
        }
        controller.uninitialize();
        node.Stop();
    }
    framework::ModuleLoader::unload(QStringLiteral("BenchExecutor"));
}
BENCHMARK(BM_PeerMoveToExecutor)->UseRealTime();

class ConvoyControllerReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        if (times_.count("BM_ActionParamsBinding") && times_.count("BM_ActionParamsRapidJson")) {
            std::printf(
                "\nRatio binding / hand-written RapidJSON, full action parameters: %.2f  (%.0f ns vs %.0f ns)\n",
                times_["BM_ActionParamsBinding"] / times_["BM_ActionParamsRapidJson"], times_["BM_ActionParamsBinding"],
                times_["BM_ActionParamsRapidJson"]);
        }
        if (times_.count("BM_RealStateWithSiteFileRead") && times_.count("BM_SiteFileMapPathRead")) {
            std::printf("Real state with its site-file read / the QSettings read alone: %.2f  (%.1f us vs %.1f us)\n",
                        times_["BM_RealStateWithSiteFileRead"] / times_["BM_SiteFileMapPathRead"],
                        times_["BM_RealStateWithSiteFileRead"] / 1000.0, times_["BM_SiteFileMapPathRead"] / 1000.0);
        }
        if (times_.count("BM_LineMoveAdmittedAndBuilt")) {
            std::printf("One line move admitted and built: %.1f us, %.3f %% of the 50 ms cycle\n",
                        times_["BM_LineMoveAdmittedAndBuilt"] / 1000.0,
                        times_["BM_LineMoveAdmittedAndBuilt"] / 50e6 * 100.0);
        }
        if (times_.count("BM_PeerMoveToExecutor") && times_.count("BM_PeerMoveToNodeRing")) {
            std::printf(
                "Line move peer to executor / peer to the node's ring: %.1f  (%.2f ms vs %.1f us; budget: the ring's "
                "time and one 50 ms cycle, %.2f ms)\n",
                times_["BM_PeerMoveToExecutor"] / times_["BM_PeerMoveToNodeRing"],
                times_["BM_PeerMoveToExecutor"] / 1e6, times_["BM_PeerMoveToNodeRing"] / 1000.0,
                times_["BM_PeerMoveToNodeRing"] / 1e6 + 50.0);
        }
        if (times_.count("BM_HeartBeatWithTwentyExceptions")) {
            std::printf("One heart beat with 20 exception entries: %.1f us, %.3f %% of the 50 ms cycle\n",
                        times_["BM_HeartBeatWithTwentyExceptions"] / 1000.0,
                        times_["BM_HeartBeatWithTwentyExceptions"] / 50e6 * 100.0);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The binding and the hand-written text must be the same object.
    RUV_FSM::action_params const params = fullParams();
    if (RUV_FSM::actionParamsJson(params) != handWritten(params)) {
        std::printf("binding and hand-written JSON differ:\n%s\n%s\n", RUV_FSM::actionParamsJson(params).c_str(),
                    handWritten(params).c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    ConvoyControllerReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
