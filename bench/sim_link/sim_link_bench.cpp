// Simulator codec against plain protobuf on one 541-point scan message (same bytes, same fields), and
// the peer's ray-cast of one 541-beam scan in the sample site.

#include <benchmark/benchmark.h>

#include "SimSite.h"
#include "SimVehicle.h"
#include "proto/simulator.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/SimulatorProto3.h"

namespace {

using ScanList = std::vector<std::shared_ptr<algo::LaserItem>>;

// Angles are in radians: 2.356 each way is 135 degrees, so the scan covers 270 degrees, and 541
// points with one at each end give 540 gaps of half a degree.
simulator::stSimulatorConfig frontLidar() {
    simulator::stSimulatorConfig c;
    laser::tagRobotLasersParams l;
    l.laserLocation = 1;
    l.laserPose = {0.3, 0.0, 0.0};
    l.max_angle = 2.356194490192345;
    l.min_angle = -2.356194490192345;
    l.point_num = 541;
    l.max_range = 30;
    c.lasers.push_back(l);
    c.initial_state.x = 2;
    c.initial_state.y = 2;
    return c;
}

ScanList oneScan() {
    // The site is built on the first call and shared by later ones, while the vehicle is new per
    // call, so every benchmark gets a scan from the same starting pose and stamp.
    static testkit::World const world = simpeer::siteWorld();
    simpeer::SimVehicle v(world, frontLidar(), simpeer::VehicleOptions{});
    return v.scans(1700000000000ull);
}

// The same message the codec writes, filled by hand with the generated classes.
comm_protocol::SimulateProtocol plainMessage(ScanList const& scans) {
    comm_protocol::SimulateProtocol msg;
    for (auto const& s : scans) {
        auto* d = msg.mutable_laser_datas()->add_laser_data();
        d->set_location(s->location);
        for (size_t i = 0; i < s->scan.size(); ++i) {
            auto* p = d->add_points();
            p->set_x(s->scan[i].x);
            p->set_y(s->scan[i].y);
            // The z field carries the intensity, read by the scan's index, so a LaserItem must
            // hold at least as many intensities as points.
            p->set_z(s->intensity[i]);
        }
    }
    // One timestamp serves the whole message and comes from the first scan; an empty list would
    // make front() undefined.
    msg.set_timestamp(scans.front()->timestamp);
    return msg;
}

void BM_CodecEncodeScan(benchmark::State& state) {
    // The ray-cast and the wrapping happen before the loop, so only encode is timed.
    VosVariant const value(oneScan());
    comm::SimulatorProto3 codec;
    std::string bytes;
    for (auto _ : state) {
        codec.encode(value, &bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CodecEncodeScan);

void BM_PlainProtobufSerializeScan(benchmark::State& state) {
    ScanList const scans = oneScan();
    std::string bytes;
    for (auto _ : state) {
        // Filling the message is timed together with serializing it, so this side also starts from
        // the scan objects, as the codec does.
        bytes = plainMessage(scans).SerializeAsString();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainProtobufSerializeScan);

void BM_CodecDecodeScan(benchmark::State& state) {
    comm::SimulatorProto3 codec;
    std::string bytes;
    codec.encode(VosVariant(oneScan()), &bytes);
    for (auto _ : state) {
        // A fresh variant per iteration keeps the previous result out of decode; its destruction
        // is part of the measured time.
        VosVariant value;
        codec.decode(bytes, &value);
        benchmark::DoNotOptimize(value.IsEmpty());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CodecDecodeScan);

void BM_PlainProtobufParseScan(benchmark::State& state) {
    std::string const bytes = plainMessage(oneScan()).SerializeAsString();
    for (auto _ : state) {
        // Parsing stops at the generated classes here: no LaserItem objects are built from the
        // message.
        comm_protocol::SimulateProtocol msg;
        msg.ParseFromString(bytes);
        benchmark::DoNotOptimize(msg.laser_datas().laser_data_size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainProtobufParseScan);

void BM_PeerRayCastOneScan(benchmark::State& state) {
    testkit::World const world = simpeer::siteWorld();
    simpeer::SimVehicle v(world, frontLidar(), simpeer::VehicleOptions{});
    uint64_t stamp = 0;
    for (auto _ : state) {
        // The stamp rises by one per call, starting at 1, so no two calls ask for the same time.
        auto scans = v.scans(++stamp);
        benchmark::DoNotOptimize(scans.front()->scan.data());
    }
}
BENCHMARK(BM_PeerRayCastOneScan);

}  // namespace

BENCHMARK_MAIN();
