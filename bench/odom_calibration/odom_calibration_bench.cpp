// Odometry model solver on a realistic drive (10,000 wheel samples at 20 Hz, 2,500 lidar poses at 5 Hz):
// the wall time, solver runs and peak memory of Solve for both wheel models, beside one plain Ceres solve
// of the same problem from the same start. The counter search_over_plain is the search's overhead.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "kit/odom_cali_drive.h"
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"

namespace {

namespace oc = calibration::odom_calibration;
namespace dw = calibration::odom_calibration::diffwheel_calibration;
namespace sw = calibration::odom_calibration::singlewheel_calibration;

// Radians in one degree, so 2.0 * kBenchDeg is about 0.0349 rad.
constexpr double kBenchDeg = 0.017453292519943;

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. The value is the process's
// high-water mark and never falls, so the difference of two calls shows only growth past the
// earlier peak: work that stays under that peak reads as 0.
double benchPeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Copies the poses in recording order. Only x, y, theta and the timestamp are set, so the other
// RobotState members keep whatever its default construction gives them.
algo::FixedQueue<algo::RobotState> benchQueue(std::vector<testkit::StampedPose> const& poses, int capacity) {
    algo::FixedQueue<algo::RobotState> queue(capacity);
    for (testkit::StampedPose const& p : poses) {
        algo::RobotState s;
        s.x = p.pose.x;
        s.y = p.pose.y;
        s.theta = p.pose.theta;
        s.timestamp = p.stamp_ms;
        queue.push(s);
    }
    return queue;
}

// The steady clock cannot jump when the system time is adjusted, so an elapsed time is never
// negative.
double benchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Feeds, then times one plain solve and the whole search; the calibrator is refilled for the search.
template <typename Calibrator, typename Setup>
void benchSolve(benchmark::State& state, testkit::OdomCaliRecording const& rec, int params, Setup setup,
                std::vector<double> start) {
    // Both queues are built once, before the timed loop, and the same two feed the plain and the
    // search calibrator, so the two solves work on identical input.
    auto const odom = benchQueue(rec.odometry, 10000);
    auto const lidar = benchQueue(rec.lidar, 2500);
    for (auto _ : state) {
        Calibrator plain;
        setup(plain);
        plain.InputWheelData(odom);
        plain.InputCaliPose(lidar);
        // Optimization gets a writable pointer, so each iteration hands it a fresh copy and the
        // next one begins from the same start again.
        std::vector<double> p = start;
        oc::OdomSolveSummary summary;
        // The clock starts only after set-up and feeding, so plain_s covers the Optimization call
        // alone. The search below is timed the same way, which keeps the ratio fair.
        auto const t0 = std::chrono::steady_clock::now();
        plain.Optimization(p.data(), summary);
        double const plain_s = benchSeconds(t0);

        Calibrator search;
        setup(search);
        search.InputWheelData(odom);
        search.InputCaliPose(lidar);
        // Read after the plain solve and after the search calibrator is filled, so memory those
        // steps have already peaked at is not counted as growth of the search.
        double const rss_before = benchPeakRssMb();
        auto const t1 = std::chrono::steady_clock::now();
        bool const ok = search.Solve();
        double const search_s = benchSeconds(t1);
        // The time the benchmark reports is the search alone; the plain solve in the same
        // iteration appears only as a counter. This takes effect because the registrations ask for
        // UseManualTime.
        state.SetIterationTime(search_s);
        state.counters["accepted"] = ok ? 1 : 0;
        // The sample and pose counts are read from the calibrator after Solve, so they show what
        // it holds at that point rather than the size of the recording.
        state.counters["wheel_samples"] = static_cast<double>(search.data->wheel_data.size());
        state.counters["poses"] = static_cast<double>(search.data->cali_poses.size());
        state.counters["solver_runs"] = search.SolverRuns();
        state.counters["plain_solve_s"] = plain_s;
        state.counters["search_s"] = search_s;
        // For example, a search of 3 s beside a plain solve of 0.5 s gives 6.
        state.counters["search_over_plain"] = search_s / plain_s;
        state.counters["peak_rss_MB"] = benchPeakRssMb();
        state.counters["peak_rss_growth_MB"] = benchPeakRssMb() - rss_before;
        (void)params;
    }
}

void BM_DiffWheelSolve(benchmark::State& state) {
    testkit::OdomCaliDriveConfig config;
    // The drive is generated with truth and lidar_mount, while the solver starts from the
    // configured values. The gap between them, such as 0.1010 against 0.1, is what the solve has
    // to close.
    config.truth = {testkit::WheelKind::kDifferential, 0.1010, 0.0995, 0.503};
    config.configured = {testkit::WheelKind::kDifferential, 0.1, 0.1, 0.5};
    config.lidar_mount = {0.31, 0.02, 1.0 * kBenchDeg};
    config.configured_mount = {0.30, 0.0, 0.0};
    auto const rec = testkit::driveOdomCalibration(config, testkit::calibrationPattern(1.0, 11));
    benchSolve<dw::DiffWheelCalibrator>(state, rec, 6,
                                        [](dw::DiffWheelCalibrator& c) {
                                            // These values repeat config.configured and
                                            // config.configured_mount, and the start vector lists
                                            // the same six in the order mode, then mount. Change
                                            // them together, or the plain solve and the search
                                            // begin from different places.
                                            c.mode = {0.1, 0.1, 0.5};
                                            c.laser_pose = algo::RobotPose(0.30, 0.0, 0.0);
                                        },
                                        {0.1, 0.1, 0.5, 0.30, 0.0, 0.0});
}

void BM_SingleWheelSolve(benchmark::State& state) {
    testkit::OdomCaliDriveConfig config;
    // Truth and configuration differ in three values only: 0.1015 against 0.1, 1 degree against 0,
    // and a mount heading of 2 degrees against 1. The start vector accordingly has three entries,
    // and 0.8 and the mount's x and y are left out of it.
    config.truth = {testkit::WheelKind::kSingleSteering, 0.1015, 0.8, 1.0 * kBenchDeg};
    config.configured = {testkit::WheelKind::kSingleSteering, 0.1, 0.8, 0.0};
    config.lidar_mount = {0.3, 0.0, 2.0 * kBenchDeg};
    config.configured_mount = {0.3, 0.0, 1.0 * kBenchDeg};
    auto const rec = testkit::driveOdomCalibration(config, testkit::singleWheelPattern(1.0, 38));
    benchSolve<sw::SingleWheelCalibrator>(state, rec, 3,
                                          [](sw::SingleWheelCalibrator& c) {
                                              c.mode = {0.1, 0.8, 0.0};
                                              c.laser_pose = algo::RobotPose(0.3, 0.0, 1.0 * kBenchDeg);
                                          },
                                          {0.1, 0.0, 1.0 * kBenchDeg});
}

// One iteration is fixed because the counters are overwritten on each pass and would otherwise
// show only the last one.
BENCHMARK(BM_DiffWheelSolve)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SingleWheelSolve)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
