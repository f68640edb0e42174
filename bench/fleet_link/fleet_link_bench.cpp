// The fleet-server robot-data link's hot paths:
//  - one status message with a 50-entry data pool, made as the link makes it (Qt JSON writes the pool
//    text) beside the same message whose pool text RapidJSON writes (same object, same bytes);
//  - decoding a 20-way-point task with the codec beside plain protobuf parsing of the same bytes;
//  - a task frame from a fleet-server peer on 127.0.0.1 to the "task" broadcast, through a real
//    connection thread, TCP client node, codec and handler.
// Everything is far inside the 500 ms status period; the ratios are what the figures are for.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/fleet_server_peer.h"
#include "proto/robotdata.pb.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/PbfTransform.h"
#include "yqCommunication/QCommunicationThread.h"
#include "yqCommunication/RobotDataProto3.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

stRobotBase status50() {
    stRobotBase base;
    base.robot_id = "R7";
    for (int i = 0; i < 50; ++i) base.data_pool["key_" + std::to_string(i)] = "value \"" + std::to_string(i * 37) + "\"";
    base.exception_codes = {1, 2, 3};
    base.running_fsm = {{"nav", "idle"}};
    return base;
}

void BM_StatusMessageQtJsonPool(benchmark::State& state) {
    stRobotBase const base = status50();
    comm::RobotDataProto3 codec;
    std::string bytes;
    for (auto _ : state) {
        codec.encode(VosVariant(base), &bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_StatusMessageQtJsonPool);

void BM_StatusMessageRapidJsonPool(benchmark::State& state) {
    stRobotBase const base = status50();
    stRobotBase withoutPool = base;
    withoutPool.data_pool.clear();
    std::string bytes;
    for (auto _ : state) {
        // The same message: every member by the link's conversion, the pool text by RapidJSON.
        comm_protocol::RobotData msg;
        msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_BASE);
        comm::transform2Pbf(msg.mutable_robot_base(), withoutPool);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        for (auto const& [key, value] : base.data_pool) {  // std::map: sorted keys, as Qt writes them
            writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
            writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
        }
        writer.EndObject();
        msg.mutable_robot_base()->set_data_pool(buffer.GetString(), buffer.GetSize());
        msg.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_StatusMessageRapidJsonPool);

std::string task20(std::string const& robot = "R7") {
    comm_protocol::RobotData msg;
    auto* task = msg.mutable_robot_task();
    task->set_command(400);
    task->set_robot_task_id("t-20");
    task->set_robot_id(robot);
    for (int i = 0; i < 20; ++i) {
        auto* p = task->add_way_points();
        p->set_point_name("P" + std::to_string(i));
        p->mutable_coordinate()->mutable_pose()->set_x(i * 0.5);
        p->mutable_coordinate()->mutable_pose()->set_y(i * 0.25);
        p->mutable_path_info()->set_max_vel(1.2);
        p->mutable_path_info()->set_reach_dist(0.05);
        p->mutable_path_info()->set_path_width(1.5);
    }
    return msg.SerializeAsString();
}

void BM_DecodeTask20Codec(benchmark::State& state) {
    std::string const bytes = task20();
    comm::RobotDataProto3 codec;
    for (auto _ : state) {
        VosVariant out;
        codec.decode(bytes, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodeTask20Codec);

void BM_DecodeTask20PlainParse(benchmark::State& state) {
    std::string const bytes = task20();
    for (auto _ : state) {
        comm_protocol::RobotData msg;
        msg.ParseFromString(bytes);
        benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(BM_DecodeTask20PlainParse);

std::atomic<int> g_tasks{0};

class TaskCounter : public framework::ModuleImpl {
public:
    explicit TaskCounter(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &TaskCounter::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void task(stTask const& /*t*/) { ++g_tasks; }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_counter(
    "FleetBenchCounter", [](QString const& name) -> framework::ModuleImpl* { return new TaskCounter(name); });

void BM_PeerFrameToTaskBroadcast(benchmark::State& state) {
    framework::ModuleLoader::load("FleetBenchCounter", QString());
    testkit::FleetServerPeer fleet;
    comm::stCommConfig record;
    record.type = 2;
    record.mode = 1;
    record.protocol = 3;
    record.pattern = 2;
    record.host = "127.0.0.1";
    record.port = static_cast<uint16_t>(fleet.port());
    record.sticky = true;
    record.online_check_proto = "";
    auto* thread = new QCommunicationThread(record);
    thread->Begin();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fleet.connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string const frame = task20("");  // no identity is set here: a task for any robot
    for (auto _ : state) {
        int const before = g_tasks.load();
        fleet.send(frame);
        while (g_tasks.load() == before) {
        }
    }
    thread->End();
    delete thread;
    framework::ModuleLoader::unload("FleetBenchCounter");
}
BENCHMARK(BM_PeerFrameToTaskBroadcast)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
