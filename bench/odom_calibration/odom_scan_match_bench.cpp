// Scan matching of the odometry calibration (MakeIcp: one 720-point scan against a 20,000-point
// reference, the k-d tree built per call as the procedure does per scan) beside PCL's ICP on the same
// pair, also built per call. Counters: the pose error of each side against the true pose, our time
// over PCL's, and the share of the 200 ms matching period one match takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kit/pcl_icp_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"

namespace {

// Turns degrees into radians when the pair is built, and heading errors back into degrees when
// they are reported.
constexpr double kScanBenchDeg = 0.017453292519943;

// The reference points are in the room's frame and the scan points in the robot's frame. The pose
// that lays the scan over the reference is therefore the truth, and the guess is where both
// matchers start.
struct ScanBenchPair {
    std::vector<testkit::Vec2> reference;
    std::vector<testkit::Vec2> scan;
    testkit::Pose2 truth;
    testkit::Pose2 guess;
};

// The pillars and the obstacle differ in shape, size and place, so the room does not look the same
// from the opposite side and a match has one clear heading.
testkit::World ScanBenchWorld() {
    testkit::World world;
    world.addRoom(-4.0, -3.5, 5.0, 4.0);
    world.addSquarePillar({2.5, 2.0}, 0.4);
    world.addRoundPillar({-2.0, -1.5}, 0.3);
    world.addSquarePillar({-1.5, 2.5}, 0.5);
    world.addObstacle({3.5, -2.5}, 0.8, 0.4);
    return world;
}

// The reference: 20,000 points of the room's surfaces from dense scans around the start; the scan: 720
// beams from the true pose; the guess: 2 cm, 1 cm and 1 degree off.
ScanBenchPair const& ScanBenchData() {
    // A function-local static is built on the first call and then shared, so both benchmarks match
    // the very same noisy points and the simulation runs before either timed loop.
    static ScanBenchPair const pair = [] {
        static testkit::World const world = ScanBenchWorld();
        ScanBenchPair p;
        testkit::LidarConfig dense;
        dense.angle_min = -3.14159;
        dense.angle_max = 3.14159;
        // Four places with 5000 beams each give at most 20,000 points, which is also the cap
        // below. Beams without a return would leave fewer, so the real number is reported as
        // reference_points.
        dense.beams = 5000;
        dense.range_sigma = 0.002;
        testkit::SimLidar around(world, dense);
        for (testkit::Pose2 const& at : {testkit::Pose2{0.0, 0.0, 0.0}, testkit::Pose2{1.0, 0.5, 0.0},
                                         testkit::Pose2{-1.0, -0.5, 0.0}, testkit::Pose2{0.5, -1.0, 0.0}}) {
            testkit::LidarScan const s = around.scan(at);
            for (auto const& q : s.points_robot) {
                // Each point is moved from the frame of the place it was scanned at into the
                // room's frame; without this the four scans would not line up.
                if (p.reference.size() < 20000) p.reference.push_back(testkit::transform(at, q));
            }
        }
        testkit::LidarConfig lidar;
        lidar.beams = 720;
        lidar.range_sigma = 0.002;
        testkit::SimLidar sim(world, lidar);
        p.truth = {0.4, 0.3, 10.0 * kScanBenchDeg};
        // Left in the robot's frame on purpose: transforming these points by the truth would give
        // the answer away.
        p.scan = sim.scan(p.truth).points_robot;
        // With the truth at (0.4, 0.3, 10 degrees), the guess is (0.42, 0.31, 11 degrees).
        p.guess = {p.truth.x + 0.02, p.truth.y + 0.01, p.truth.theta + 1.0 * kScanBenchDeg};
        return p;
    }();
    return pair;
}

algo::LaserItemPtr ScanBenchItem(std::vector<testkit::Vec2> const& points) {
    auto item = std::make_shared<algo::LaserItem>();
    item->location = 1;
    for (auto const& v : points) item->scan.emplace_back(v.x, v.y);
    return item;
}

double ScanBenchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Carries the mean time of BM_OdomMakeIcp over to BM_PclIcpSamePair. It stays 0 until the first of
// them has run.
double g_scan_bench_ours_s = 0.0;

void BM_OdomMakeIcp(benchmark::State& state) {
    ScanBenchPair const& data = ScanBenchData();
    algo::LaserItemPtr const reference = ScanBenchItem(data.reference);
    algo::LaserItemPtr const scan = ScanBenchItem(data.scan);
    algo::RobotPose pose(0.0, 0.0, 0.0);
    bool accepted = false;
    double total = 0.0;
    for (auto _ : state) {
        // MakeIcp takes the pose as its starting guess and leaves its result there. Without this
        // reset the second iteration would start from the first one's answer and measure an easier
        // match.
        pose = algo::RobotPose(data.guess.x, data.guess.y, data.guess.theta);
        auto const start = std::chrono::steady_clock::now();
        accepted = calibration::odom_calibration::MakeIcp(reference, scan, pose);
        double const s = ScanBenchSeconds(start);
        total += s;
        state.SetIterationTime(s);
    }
    // The library may call this function several times while it looks for an iteration count that
    // fills the minimum time; each call overwrites the mean, so the last and longest run is the
    // one kept.
    g_scan_bench_ours_s = total / static_cast<double>(state.iterations());
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
    state.counters["pos_err_mm"] = std::hypot(pose.x - data.truth.x, pose.y - data.truth.y) * 1000.0;
    // The difference is wrapped first, so that headings on either side of the half turn, such as
    // 179 and -179 degrees, count as 2 degrees apart and not 358.
    state.counters["heading_err_deg"] = std::fabs(testkit::wrapAngle(pose.theta - data.truth.theta)) / kScanBenchDeg;
    // A mean of 30 ms gives 0.15, and a value above 1 means a match takes longer than the period.
    state.counters["share_of_200ms"] = g_scan_bench_ours_s / 0.2;
    state.counters["reference_points"] = static_cast<double>(data.reference.size());
    state.counters["scan_points"] = static_cast<double>(data.scan.size());
}

void BM_PclIcpSamePair(benchmark::State& state) {
    ScanBenchPair const& data = ScanBenchData();
    testkit::Pose2 pose;
    double total = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        // Constructed after the clock starts, so preparing the reference is part of the measured
        // time, as it is inside MakeIcp.
        testkit::PclTrimmedIcp icp(data.reference);
        // The guess is passed from constant data and the result comes back by value, so no reset
        // is needed here.
        pose = icp.fit(data.scan, data.guess);
        double const s = ScanBenchSeconds(start);
        total += s;
        state.SetIterationTime(s);
    }
    double const pcl_s = total / static_cast<double>(state.iterations());
    state.counters["pos_err_mm"] = std::hypot(pose.x - data.truth.x, pose.y - data.truth.y) * 1000.0;
    state.counters["heading_err_deg"] = std::fabs(testkit::wrapAngle(pose.theta - data.truth.theta)) / kScanBenchDeg;
    // Left out when a filter runs this benchmark alone, since there is no time of ours to divide.
    // A value below 1 means MakeIcp was faster.
    if (g_scan_bench_ours_s > 0.0) state.counters["ours_over_pcl"] = g_scan_bench_ours_s / pcl_s;
}

}  // namespace

// This registration has to stay ahead of the PCL one: benchmarks run in the order they are
// registered, and the ratio needs our time first.
BENCHMARK(BM_OdomMakeIcp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PclIcpSamePair)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
