// The remote link's hot paths: comm::VelkanRemote::multi_decode of 1,000 small frames in one block and
// fed byte by byte (as a connection's rest grows), FindLatestSameFrame over 10 and 100 queued frames,
// and velkan::Base64Encode of 1.3 MB beside QByteArray::toBase64 (compare the two as a ratio). The
// command answers against the 50 ms resend period of a manual drive (counter share_of_50ms): a picture
// answer of 1280 x 1024 gray (conversion to I420, Base64, JSON, frame), a scan answer of 1,080 and
// 3,600 points (JSON, packed points, frame), and one pass of the move loop without its 50 ms wait
// (speed check and task, then the newest queued command of the kind).

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "algo/foundation/laser_data.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace {

std::string remoteBenchFrame(std::uint32_t type, std::string const& json) {
    comm::VelkanRemote codec;
    velkan::VKSdkClientFrame frame;
    frame.msg_type = type;
    frame.json = json;
    std::string bytes;
    codec.encode(VosVariant(frame), &bytes);
    return bytes;
}

std::string const kRemoteMove =
    R"({"robot_id":"R1","msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":"100","omg":"5"}]})";

void BM_MultiDecodeOneBlock(benchmark::State& state) {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += remoteBenchFrame(3, kRemoteMove);
    comm::VelkanRemote codec;
    for (auto _ : state) {
        VosVariant value;
        benchmark::DoNotOptimize(codec.multi_decode(block, &value));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The transport prepends a connection's rest to each read: byte by byte, every byte is one call.
void BM_MultiDecodeByteByByte(benchmark::State& state) {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += remoteBenchFrame(3, kRemoteMove);
    comm::VelkanRemote codec;
    for (auto _ : state) {
        std::string rest;
        std::size_t frames = 0;
        for (char c : block) {
            VosVariant value;
            std::optional<std::string> left = codec.multi_decode(rest + c, &value);
            frames += !value.IsEmpty();
            rest = left ? std::move(*left) : std::string();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FindLatestSameFrame(benchmark::State& state) {
    velkan::VelkanRemoteCore core({}, {}, "R1");
    velkan::ControlCmd cmd;
    cmd.cmd_type = "PARAM_CHASSIS";
    comm::VelkanRemote codec;
    std::optional<velkan::VKSdkClientFrame> const move = codec.decode(remoteBenchFrame(3, kRemoteMove));
    std::optional<velkan::VKSdkClientFrame> const other = codec.decode(remoteBenchFrame(2, "{}"));
    for (auto _ : state) {
        state.PauseTiming();
        core.requestQueue().clear();
        for (int i = 0; i < state.range(0); ++i) core.requestQueue().push_front(i % 2 == 0 ? *move : *other);
        state.ResumeTiming();
        benchmark::DoNotOptimize(core.FindLatestSameFrame(cmd, core.requestQueue()));
    }
}

std::string remoteBenchPicture() {
    std::string bytes(1300000, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
    std::string const bytes = remoteBenchPicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velkan::Base64Encode(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), false));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_QtToBase64(benchmark::State& state) {
    QByteArray const bytes = QByteArray::fromStdString(remoteBenchPicture());
    for (auto _ : state) benchmark::DoNotOptimize(bytes.toBase64());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The core with its operations, an answer port that encodes the frame as the transport does, and a
// task port that can act on each task (a camera answering a picture request at once).
struct RemoteBenchCore {
    RemoteBenchCore() {
        velkan::VelkanPorts ports;
        ports.send = [this](velkan::VKSdkClientFrame const& frame, std::uint64_t) {
            bytes.clear();
            codec.encode(VosVariant(frame), &bytes);
        };
        ports.allocateAuth = [] { return true; };
        ports.sendTask = [this](stTask const& task) {
            if (onTask) onTask(task);
        };
        ports.waitArmed = [this](char const* what) {
            if (onArmed) onArmed(what);
        };
        core = std::make_unique<velkan::VelkanRemoteCore>(velkan::VelkanSettings{}, std::move(ports), "R1");
    }
    comm::VelkanRemote codec;
    std::string bytes;
    std::function<void(stTask const&)> onTask;
    std::function<void(char const*)> onArmed;
    std::unique_ptr<velkan::VelkanRemoteCore> core;
};

// The wall time of one iteration as a share of the 50 ms resend period (0.01 = 1 %).
void remoteBenchShare(benchmark::State& state, std::chrono::steady_clock::time_point since) {
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    if (state.iterations() > 0)
        state.counters["share_of_50ms"] = seconds / static_cast<double>(state.iterations()) / 0.050;
}

void BM_PictureAnswerGray1280x1024(benchmark::State& state) {
    RemoteBenchCore rig;
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = 1;
    item->image = cv::Mat(1024, 1280, CV_8UC1);
    cv::randu(item->image, 0, 256);
    rig.onTask = [&](stTask const& task) {
        if (task.command == 700) rig.core->UpdateImage(item);
    };
    velkan::VKSdkClientFrame frame;
    frame.msg_type = 3;
    velkan::ControlCmd cmd;
    cmd.cmd_type = velkan::ControlCmd::kCarmeraGroundGet;
    auto const since = std::chrono::steady_clock::now();
    for (auto _ : state) rig.core->ApplyImgGet(frame, cmd);
    state.counters["frame_bytes"] = static_cast<double>(rig.bytes.size());
    remoteBenchShare(state, since);
}

void BM_ScanAnswer(benchmark::State& state) {
    RemoteBenchCore rig;
    algo::LaserData scan;
    scan.location = 1;
    scan.angle_max = 225;
    scan.angle_min = -45;
    scan.angle_increment = 270.0 / static_cast<double>(state.range(0));
    scan.ranges.assign(static_cast<std::size_t>(state.range(0)), 12.345);
    scan.intensities.assign(static_cast<std::size_t>(state.range(0)), 180);
    rig.onArmed = [&](char const*) { rig.core->UpdateLaser(scan); };
    velkan::VKSdkClientFrame frame;
    frame.msg_type = 3;
    velkan::ControlCmd cmd;
    cmd.cmd_type = velkan::ControlCmd::kLadirFrontGet;
    auto const since = std::chrono::steady_clock::now();
    for (auto _ : state) rig.core->ApplyLadirGet(frame, cmd);
    state.counters["frame_bytes"] = static_cast<double>(rig.bytes.size());
    remoteBenchShare(state, since);
}

void BM_MoveLoopPass(benchmark::State& state) {
    RemoteBenchCore rig;
    comm::VelkanRemote codec;
    std::optional<velkan::VKSdkClientFrame> const move = codec.decode(remoteBenchFrame(3, kRemoteMove));
    velkan::ControlCmd cmd;
    cmd.cmd_type = velkan::ControlCmd::kMove;
    cmd.vel_x = "100";
    cmd.omg = "5";
    auto const since = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.core->SendSpeed(cmd));
        rig.core->InsertNewReq(velkan::VKSdkClientFrame(*move));
        std::lock_guard<std::mutex> lock(rig.core->requestLock());
        velkan::ControlCmdOpt latest = rig.core->FindLatestSameFrame(cmd, rig.core->requestQueue());
        benchmark::DoNotOptimize(latest);
    }
    remoteBenchShare(state, since);
}

BENCHMARK(BM_MultiDecodeOneBlock);
BENCHMARK(BM_MultiDecodeByteByByte)->Iterations(3);
BENCHMARK(BM_FindLatestSameFrame)->Arg(10)->Arg(100);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_QtToBase64);
BENCHMARK(BM_PictureAnswerGray1280x1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAnswer)->Arg(1080)->Arg(3600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveLoopPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
