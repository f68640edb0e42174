// One state-report tick, which the node runs every 100 ms at the default period:
//   - BM_RealStateAndBytes: what the dispatch controller does for one tick (the site file read afresh for
//     the map path, the map name taken as the floor-code text, the battery part of the real state) and
//     the node's 196 report bytes built from it;
//   - BM_NodeReportTick: a whole tick through a running node in virtual time: the clock moved on by one
//     period, the report timer's callback (real state from a controller doing the site-file read, the two
//     state log lines, the bytes, the send) until the dispatch-server peer on 127.0.0.1 has received
//     the report. It includes the loopback datagram and up to a millisecond of the virtual clock's
//     polling, so it bounds the tick from above.
// Both are printed as a share of the 100 ms period. Decision rule: a tick must stay far inside the
// period (below 1 %), or the reports and their timeout drift.

#include <benchmark/benchmark.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../real_time_ratio_reporter.h"
#include "kit/dispatch_server_peer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvMessages.h"
#include "yqConvoy/Config.h"

namespace {

std::string g_reportRoot;
convoy::Config* g_reportConfig = nullptr;

// A realistic site file: about 120 lines in 12 sections, the map path in [Robot].
std::string reportSiteText() {
    std::string text =
        "; site configuration of a lifting robot\n[Robot]\nrobot_type=AGV-1-2-L-A\nuuid=7\n"
        "map_path=/home/robot/bralon/map/A1\nshape=0.8 0.5\n";
    for (int s = 0; s < 11; ++s) {
        text += "\n[Section" + std::to_string(s) + "]\n; settings of device " + std::to_string(s) + "\n";
        for (int k = 0; k < 9; ++k) text += "key_" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + ".25\n";
    }
    return text + "\n[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=9090\n";
}

void reportSetUp() {
    if (g_reportConfig != nullptr) return;
    char pattern[] = "/tmp/yq_convoy_report_bench_XXXXXX";
    g_reportRoot = std::string(mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(g_reportRoot + "params");
    common::writeFileAtomically(g_reportRoot + "params/config_site.ini", reportSiteText());
    static common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(g_reportRoot + "params/"));
    reader.addConfFile(QStringLiteral("config_site.ini"));
    g_reportConfig = new convoy::Config(reader, g_reportRoot);
}

// The controller's part of a tick: the record with the pose, the task and the load, the map name from
// the site file read afresh, the battery part from the battery values.
RUV::RealInfo benchRealState() {
    RUV::RealInfo state;
    state.task.task_id = 300;
    state.task.sub_task_id = 2;
    state.dev_state = 5;
    state.real_pos = {1500, -2000, 90000};
    state.speed = 800;
    state.payload_kind = 4;
    state.shelf_x = 1200;
    state.shelf_y = -300;
    state.shelf_angle = 90000;
    state.lift_state = 2;
    stRobotConfig const robot = g_reportConfig->getRobotConfDynamic();
    std::string const& path = robot.map_path;
    std::size_t const slash = path.rfind('/');
    state.qr_type = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    RUV::fillRealStateBattery(state, RUV::BatteryValues());
    return state;
}

void BM_RealStateAndBytes(benchmark::State& state) {
    reportSetUp();
    std::uint32_t id = 0;
    for (auto _ : state) {
        RUV::RealInfo const real = benchRealState();
        auto const bytes = convoy::buildStateReport(real, 7, ++id);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_RealStateAndBytes);

class BenchReportController : public convoy::Controller {
public:
    void heartbeat() override {}
    RUV::RealInfo getRealState() override { return benchRealState(); }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }
};

void BM_NodeReportTick(benchmark::State& state) {
    reportSetUp();
    convoy::ConvoyClock::useVirtualTime(true);
    testkit::DispatchServerPeer server;
    std::atomic<int> reports{0};
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    // Every report is acknowledged, so the report timeout never comes.
    server.setAnswer(0x0300, [&](testkit::DispatchMessage const& m) {
        ++reports;
        return testkit::DispatchServerPeer::frame(0x0301, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    convoy::RUVCommNode::Settings settings;
    settings.link.proto = "Third";
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = static_cast<std::uint16_t>(server.port());
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;
    settings.devNumber = 7;
    BenchReportController controller;
    auto node = std::make_unique<convoy::RUVCommNode>(settings);
    node->Init(&controller);
    node->syncLoop();
    // Registration: REG ticks until the peer's reply has been handled.
    for (int i = 0; i < 1000 && !node->registered(); ++i) {
        convoy::ConvoyClock::advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        node->syncLoop();
    }
    if (!node->registered()) {
        state.SkipWithError("the node did not register with the peer");
    }
    node->syncLoop();
    for (auto _ : state) {
        int const before = reports.load();
        convoy::ConvoyClock::advance(std::chrono::milliseconds(100));
        while (reports.load() == before) std::this_thread::yield();
        // The timer re-arms one period after its callback has ended: the next step waits for that.
        state.PauseTiming();
        node->syncLoop();
        state.ResumeTiming();
    }
    node->Stop();
    node.reset();
    convoy::ConvoyClock::useVirtualTime(false);
}
BENCHMARK(BM_NodeReportTick)->Iterations(500)->UseRealTime();

class ReportShareReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        std::printf("\nShare of the 100 ms report period\n");
        for (char const* name : {"BM_RealStateAndBytes", "BM_NodeReportTick"}) {
            if (times_.count(name)) {
                std::printf("%-24s %10.0f ns  %8.4f %%\n", name, times_[name], times_[name] / 1e8 * 100.0);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ReportShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!g_reportRoot.empty()) std::filesystem::remove_all(g_reportRoot);
    return 0;
}
