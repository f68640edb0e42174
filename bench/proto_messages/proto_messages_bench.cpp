// Encode and decode cost of RobotData carrying a RobotBase, and of a 1,081-point LaserData, as the
// codecs do it (SerializeAsString, ParseFromString into a fresh message). A raw copy of the scan's
// doubles is the floor any encoding of the scan has to pay; the ratio to it is the figure to watch.
#include "proto/robotdata.pb.h"
#include "proto/robottype.pb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times protobuf on messages filled from constants in three cuts: filling plus encoding, encoding
// alone and decoding alone. The fill helpers run inside the timed loop in the first cut and ahead
// of it in the other two, so the gap between the first two is the price of building the message.
// Each benchmark builds its own input and sets bytes processed from its own payload size, which
// makes the rates comparable with the plain copy at the end.
constexpr int kScanPoints = 1081;

struct ScanRecord {
    int location = 1;
    int64_t timestamp = 1700000000123;
    std::vector<double> x, y, intensity;
};

// Bearings run from -2.356 to -2.356 + 1080 * 0.004363 = 2.356 rad, about 270 degrees, while the
// range swings between 1 and 3 and intensity cycles through 100 to 149. Nothing is random, so
// repeated calls return the same scan.
ScanRecord makeScan() {
    ScanRecord scan;
    for (int i = 0; i < kScanPoints; ++i) {
        const double angle = -2.356 + i * 0.004363;
        const double range = 2.0 + std::sin(i * 0.05);
        scan.x.push_back(range * std::cos(angle));
        scan.y.push_back(range * std::sin(angle));
        scan.intensity.push_back(100 + i % 50);
    }
    return scan;
}

// Intensity travels in z. The loop is bounded by x alone, so y and intensity must be at least as
// long. Points are appended, so the message has to arrive without any.
void fillScan(const ScanRecord& scan, comm_protocol::LaserData* message) {
    message->set_location(scan.location);
    message->set_timestamp(scan.timestamp);
    // Sizes the pointer array once; add_points() still creates a message per point, and that cost
    // stays in the fill figure.
    message->mutable_points()->Reserve(kScanPoints);
    for (size_t i = 0; i < scan.x.size(); ++i) {
        auto* point = message->add_points();
        point->set_x(scan.x[i]);
        point->set_y(scan.y[i]);
        point->set_z(scan.intensity[i]);
    }
}

// A mutable_ accessor creates its sub-message on first use and returns the same one afterwards, so
// the repeated calls below fill a single object. Exception codes append: a second call on the same
// message would leave six, not three.
void fillRobotBase(comm_protocol::RobotData* data) {
    data->set_data_type(comm_protocol::RobotData::ROBOT_BASE);
    auto* base = data->mutable_robot_base();
    base->mutable_battery_info()->set_soc(0.87);
    base->mutable_battery_info()->set_status(1);
    base->mutable_battery_info()->set_update_time(1700000000000);
    base->mutable_device_info()->set_stop_button(false);
    base->mutable_device_info()->set_update_time(1700000000001);
    base->mutable_move_info()->set_heading_spot("LM-0042");
    base->mutable_move_info()->set_update_time(1700000000002);
    auto* pose = base->mutable_locate()->mutable_current_state();
    pose->set_x(12.345);
    pose->set_y(-6.789);
    pose->set_theta(1.5707);
    pose->set_noise_x(0.01);
    pose->set_noise_y(0.01);
    pose->set_noise_theta(0.002);
    base->mutable_locate()->set_locate_result(1);
    base->mutable_locate()->set_update_time(1700000000003);
    base->set_robot_id("AMR-0007");
    for (uint64_t code : {1001u, 2003u, 40017u}) {
        base->add_exception_codes(code);
    }
    base->set_payloads(1);
    base->set_lift_state(2);
    base->set_digital_status(5);
    base->set_data_pool(R"({"charge_state":"0","current_map":"floor2","speed_limit":"1.2","task":"T-9"})");
    // Protobuf promises no order for map entries on the wire, so two encodings may differ in bytes
    // while agreeing in size.
    auto& fsm = *base->mutable_runnig_fsm();
    fsm["main"] = "RUNNING";
    fsm["lift"] = "IDLE";
    fsm["charge"] = "NONE";
}

void BM_RobotBase_FillAndEncode(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        // Built anew in each pass, so allocating and destroying the message tree is part of the
        // time.
        comm_protocol::RobotData data;
        fillRobotBase(&data);
        std::string out = data.SerializeAsString();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RobotBase_Encode(benchmark::State& state) {
    comm_protocol::RobotData data;
    fillRobotBase(&data);
    for (auto _ : state) {
        std::string out = data.SerializeAsString();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.ByteSizeLong()));
}

void BM_RobotBase_Decode(benchmark::State& state) {
    comm_protocol::RobotData data;
    fillRobotBase(&data);
    const std::string bytes = data.SerializeAsString();
    for (auto _ : state) {
        comm_protocol::RobotData parsed;
        if (!parsed.ParseFromString(bytes)) {
            // SkipWithError() only marks the run as failed; a range-based loop has to be left
            // explicitly.
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(parsed.robot_base().locate().current_state().x());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LaserData1081_FillAndEncode(benchmark::State& state) {
    const ScanRecord scan = makeScan();
    size_t bytes = 0;
    for (auto _ : state) {
        comm_protocol::LaserData message;
        fillScan(scan, &message);
        std::string out = message.SerializeAsString();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LaserData1081_Encode(benchmark::State& state) {
    comm_protocol::LaserData message;
    fillScan(makeScan(), &message);
    for (auto _ : state) {
        std::string out = message.SerializeAsString();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.ByteSizeLong()));
}

void BM_LaserData1081_Decode(benchmark::State& state) {
    comm_protocol::LaserData message;
    fillScan(makeScan(), &message);
    const std::string bytes = message.SerializeAsString();
    for (auto _ : state) {
        comm_protocol::LaserData parsed;
        if (!parsed.ParseFromString(bytes)) {
            state.SkipWithError("parse failed");
            break;
        }
        // Index 1080 is the last point, so this read needs the whole scan to have been parsed.
        benchmark::DoNotOptimize(parsed.points(kScanPoints - 1).z());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Baseline: the scan's doubles copied into one byte string, point by point, with no framing.
void BM_LaserData1081_RawCopyBaseline(benchmark::State& state) {
    const ScanRecord scan = makeScan();
    // 1081 points * 3 doubles * 8 bytes = 25944 bytes.
    const size_t bytes = kScanPoints * 3 * sizeof(double);
    for (auto _ : state) {
        // The encoders return a fresh string per pass too; here its allocation and zero fill count
        // towards the floor.
        std::string out(bytes, '\0');
        char* cursor = out.data();
        for (int i = 0; i < kScanPoints; ++i) {
            std::memcpy(cursor, &scan.x[i], sizeof(double));
            std::memcpy(cursor + 8, &scan.y[i], sizeof(double));
            std::memcpy(cursor + 16, &scan.intensity[i], sizeof(double));
            // After 1081 steps of 24 bytes the cursor stands exactly at the end of out.
            cursor += 24;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_RobotBase_FillAndEncode);
BENCHMARK(BM_RobotBase_Encode);
BENCHMARK(BM_RobotBase_Decode);
BENCHMARK(BM_LaserData1081_FillAndEncode);
BENCHMARK(BM_LaserData1081_Encode);
BENCHMARK(BM_LaserData1081_Decode);
BENCHMARK(BM_LaserData1081_RawCopyBaseline);

BENCHMARK_MAIN();
