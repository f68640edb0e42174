// Hot paths of the vehicle-controller link.
//
// BM_OdometryFrameToBus: one checked kind-0 frame through the link's sorting and decoding to "odometry"
//   and "feed_dog" on the bus (a recording module receives them; no logger is loaded, so log calls find
//   no receiver); items = frames. The controller sends 50 to 100 frames/s.
// BM_OdometryFrameDirect: the same decoding with the state handed to the receiver by a direct call, the
//   bus's baseline.
// BM_PrepearPack: the 50 ms pose message with both interpolator look-ups over 3 s of 20 ms odometry.
// BM_PoseFrameEncoder / BM_PoseFrameQDataStream: the 75-byte pose message by the link's encoder beside
//   QDataStream writing the same fields (little-endian scaled pose and time, fixed text fields, XOR).

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>

#include <atomic>
#include <cstring>

#include "yqCommon/time_utils.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/OdometryDecoder.h"
#include "yqDriver/SendLocData.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// Atomic, so the count stays right whichever thread a message is delivered on.
std::atomic<long> g_received{0};

// Serves both odometry benchmarks: loaded as a module it is reached through the bus by interface
// name, and constructed directly its handlers are plain calls.
class Receiver : public framework::ModuleImpl {
public:
    explicit Receiver(QString const& name) : framework::ModuleImpl(name) {
        register_interface("odometry", &Receiver::onOdometry, this);
        register_interface("feed_dog", &Receiver::onFeed, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    // Counts a state only if its forward speed is positive, so a frame decoded to zero speed
    // leaves the count unchanged.
    void onOdometry(algo::RobotState const& s) { g_received += s.vx > 0 ? 1 : 0; }
    void onFeed(std::string const&) {}
};

void loadReceiver() {
    // The library may call a benchmark function several times while it looks for an iteration
    // count; the static makes the registration and load happen once. The class must be registered
    // before load asks for it by name.
    static bool const loaded = [] {
        framework::MemModuleFactory::instance().registerClass(
            "BenchReceiver", [](QString const& name) -> framework::ModuleImpl* { return new Receiver(name); });
        framework::ModuleLoader::load("BenchReceiver", QString());
        return true;
    }();
    (void)loaded;
}

// Builds a frame as head, three 32-bit integers with the low byte first, and a check byte. For vx
// = 1000 (0x3E8) the first four value bytes are E8 03 00 00. The cast to unsigned keeps the shifts
// well defined for negative values.
QByteArray odomFrame(std::int32_t vx) {
    QByteArray frame = SendLocData::head("170A");
    for (std::int32_t v : {vx, 0, 10}) {
        for (int i = 0; i < 4; ++i) frame.append(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    }
    // Computed over everything before it, so nothing may be appended or changed after this line.
    frame.append(SendLocData::checkByte(frame));
    return frame;
}

// Starts from the system sources and replaces those that would tie the figures to the machine: the
// clock, the CAN sink and the disk query.
driver::DeviceMasterSources benchSources(std::shared_ptr<std::int64_t> clock) {
    driver::DeviceMasterSources s = driver::DeviceMasterSources::system();
    // The lambda keeps its own share of the clock, so the clock lives as long as the link does,
    // while the benchmark moves the time through its pointer.
    s.wallMs = [clock] { return *clock; };
    s.canSink = [] { return std::unique_ptr<pose_can::CanFrameSink>(); };
    s.diskUsage = [](float& u, std::string&) {
        u = 0.1f;
        return true;
    };
    s.storedPoseTries = 0;
    s.capacityPeriodMs = 3600 * 1000;
    return s;
}

void BM_OdometryFrameToBus(benchmark::State& state) {
    loadReceiver();
    auto clock = std::make_shared<std::int64_t>(1000);
    driver::DeviceMaster link(QStringLiteral("0"), QString(), QString(), 0.5, 0.2, 0, false, benchSources(clock));
    std::vector<QByteArray> const batch{odomFrame(1000)};
    // The clock moves 10 ms per frame, the pace of 100 frames/s. It is a plain number, so no real
    // waiting enters the time.
    for (auto _ : state) {
        *clock += 10;
        link.parseData(batch);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["frames_per_s_needed"] = 100;
}
BENCHMARK(BM_OdometryFrameToBus)->Unit(benchmark::kMicrosecond);

void BM_OdometryFrameDirect(benchmark::State& state) {
    Receiver receiver(QStringLiteral("direct"));
    driver::OdometryDecoder decoder(0, 0.5, false);
    QByteArray const frame = odomFrame(1000);
    std::int64_t clock = 1000;
    for (auto _ : state) {
        clock += 10;
        // The size and check-byte test stays inside the loop, so that the direct path also pays
        // for checking the frame and differs from the bus path mainly in delivery.
        if (frame.size() < 5 || SendLocData::checkByte(frame.left(frame.size() - 1)) != frame.back()) continue;
        driver::OdometryStep const step = decoder.decode(frame, clock);
        receiver.onOdometry(step.state);
        receiver.onFeed("Odometry");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OdometryFrameDirect)->Unit(benchmark::kMicrosecond);

void BM_PrepearPack(benchmark::State& state) {
    auto clock = std::make_shared<std::int64_t>(1000);
    driver::DeviceMaster link(QStringLiteral("0"), QString(), QString(), 0.5, 0.2, 0, false, benchSources(clock));
    // 150 frames 20 ms apart take the clock from 1000 to 4000. This history is fed before the
    // timed loop.
    for (int i = 0; i < 150; ++i) {
        *clock += 20;
        link.parseData({odomFrame(1000)});
    }
    // Stamped 3960, 40 ms before the newest frame, so the pose lies inside the odometry history
    // with samples on both sides. The clock then stands still, so each iteration asks for the same
    // moment.
    link.SendPose(algo::RobotState({1.0, 2.0, 0.3}, algo::RobotSpeed(), static_cast<std::uint64_t>(*clock - 40)));
    link.setCurrentMap("warehouse", "uuid-1");
    for (auto _ : state) {
        QByteArray out;
        link.PrepearPack(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["messages_per_s_needed"] = 20;
}
BENCHMARK(BM_PrepearPack)->Unit(benchmark::kMicrosecond);

void BM_PoseFrameEncoder(benchmark::State& state) {
    float x = 1.0f;
    for (auto _ : state) {
        // A new x each time keeps the input from being a constant that the compiler could work out
        // in advance; the QDataStream version does the same.
        x += 0.001f;
        QByteArray const frame = SendLocData().setLocWithiMapId(x, 2.0f, 0.3f, 1797478686170L, "warehouse", "uuid-1");
        benchmark::DoNotOptimize(frame.constData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PoseFrameEncoder);

void BM_PoseFrameQDataStream(benchmark::State& state) {
    float x = 1.0f;
    // The rest of both arrays is zero, so writing them whole gives text fields of fixed width with
    // zero padding.
    char name[30] = "warehouse";
    char id[20] = "uuid-1";
    for (auto _ : state) {
        x += 0.001f;
        QByteArray frame;
        {
            // The buffer writes straight into frame. The inner scope ends buffer and stream before
            // the check byte is appended, so the array is not changed behind an open buffer.
            QBuffer buffer(&frame);
            buffer.open(QIODevice::WriteOnly);
            QDataStream out(&buffer);
            // QDataStream is big-endian unless told otherwise.
            out.setByteOrder(QDataStream::LittleEndian);
            out << quint8(0xAC) << quint8(0xED) << quint8(0x17) << quint8(0x01);
            out << qint32(SendLocData::scaled(x)) << qint32(SendLocData::scaled(2.0f))
                << qint32(SendLocData::scaled(0.3f)) << quint64(1797478686170ULL);
            // Raw writing adds no length prefix. 4 + 12 + 8 + 30 + 20 bytes make 74, and the check
            // byte brings the message to 75.
            out.writeRawData(name, 30);
            out.writeRawData(id, 20);
        }
        frame.append(SendLocData::checkByte(frame));
        benchmark::DoNotOptimize(frame.constData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PoseFrameQDataStream);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Unloads the module while the application object still exists, not during static destruction.
    framework::ModuleLoader::unload("BenchReceiver");
    return 0;
}
