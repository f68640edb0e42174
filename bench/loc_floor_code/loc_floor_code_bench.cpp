// Floor-code localizer: the cost of one cycle with a placement against the worker's 35 ms cycle, with
// the one-parameter Ceres problem beside the closed-form heading that solves the same problem, and the
// intake of a small circle over a 10,000-code map (a linear nearest search) beside a FLANN k-d tree
// answering the same nearest query. After the runs a summary prints the ratios (below 1: ours faster).
#include <benchmark/benchmark.h>
#include <flann/flann.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "libyqLocalization/QrLoc.h"

namespace {

std::string code(int x, int y) {
    char text[32];
    std::snprintf(text, sizeof text, "%06dAB%06d", x * 1000, y * 1000);
    return text;
}

QRDetectorResult detection(std::string const& text, uint64_t stamp, QrPose const& pose) {
    QRDetectorResult d;
    d.source = 1;
    d.timestamp = stamp;
    d.pose = pose;
    d.qr_info = text;
    return d;
}

// A localizer driving to and fro between two codes 1 m apart, one cycle per arrival: every Process
// places the robot on a new code with the other one as the previous code, so the heading is optimised.
struct ShuttleRig {
    ShuttleRig() : loc(common::CommonCbFunctions(), [] { return std::string(); }) {
        loc.SetMap({{code(1, 1), QrPose(1, 1, 0)}, {code(2, 1), QrPose(2, 1, 0)}});
        arrive();
        loc.Process();
    }
    // Odometry and a detection at the next code; the Process that follows places the robot there.
    void arrive() {
        at_second = !at_second;
        double const x = at_second ? 1.0 : 0.0;
        for (int i = 0; i < 3; ++i) {
            t += 20;
            loc.UpdateOdom(algo::RobotState(QrPose(x, 0, 0), algo::RobotSpeed(0.5, 0, 0), t));
        }
        loc.UpdateQr(detection(code(at_second ? 2 : 1, 1), t - 20, QrPose(0.002, -0.001, 0.001)));
    }
    QrLoc loc;
    uint64_t t{1000};
    bool at_second{true};
};

void BM_ProcessWithPlacement(benchmark::State& state) {
    ShuttleRig rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.arrive();
        state.ResumeTiming();
        rig.loc.Process();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessWithPlacement)->Unit(benchmark::kMicrosecond);

struct HeadingCase {
    QrPose prev, prev_odom, cur, odom;
};

std::vector<HeadingCase> headingCases() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<HeadingCase> cases;
    for (int i = 0; i < 64; ++i) {
        HeadingCase c;
        c.prev = QrPose(5 * u(rng), 5 * u(rng), 3 * u(rng));
        c.prev_odom = QrPose(10 * u(rng), 10 * u(rng), 3 * u(rng));
        QrPose const travel(0.5 + std::fabs(u(rng)), 0.1 * u(rng), 0.2 * u(rng));
        c.odom = algo::absoluteSum(c.prev_odom, travel);
        c.cur = algo::absoluteSum(QrPose(c.prev.x, c.prev.y, c.prev.theta + 0.1 * u(rng)), travel);
        cases.push_back(c);
    }
    return cases;
}

// The heading that turns the odometry travel onto the vector between the two codes: the exact
// minimiser of the same two residuals.
QrPose closedForm(HeadingCase const& c) {
    QrPose const d = algo::absoluteDifference(c.odom, c.prev_odom);
    double const h = std::atan2(c.cur.y - c.prev.y, c.cur.x - c.prev.x) - std::atan2(d.y, d.x);
    return QrPose(c.prev.x, c.prev.y, std::atan2(std::sin(h), std::cos(h)));
}

void BM_Heading_Ceres(benchmark::State& state) {
    QrLoc loc{common::CommonCbFunctions(), [] { return std::string(); }};
    auto const cases = headingCases();
    size_t i = 0;
    for (auto _ : state) {
        auto const& c = cases[i++ % cases.size()];
        benchmark::DoNotOptimize(loc.OptimizePose(c.prev, c.prev_odom, c.cur, c.odom));
    }
}
BENCHMARK(BM_Heading_Ceres)->Unit(benchmark::kMicrosecond);

void BM_Heading_ClosedForm(benchmark::State& state) {
    auto const cases = headingCases();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(closedForm(cases[i++ % cases.size()]));
}
BENCHMARK(BM_Heading_ClosedForm)->Unit(benchmark::kMicrosecond);

// A localizer on a 100 x 100 grid of codes 1 m apart, placed on the code at (50, 50) and moved 4 cm
// on: a small circle under the robot is matched to that code by the nearest search over the map.
struct GridRig {
    GridRig() : loc(common::CommonCbFunctions(), [] { return std::string(); }) {
        QrCodeMap map;
        for (int x = 0; x < 100; ++x) {
            for (int y = 0; y < 100; ++y) map[code(x, y)] = QrPose(x, y, 0);
        }
        loc.SetMap(map);
        loc.UpdateOdom(algo::RobotState(QrPose(0, 0, 0), algo::RobotSpeed(0.5, 0, 0), 1000));
        loc.UpdateQr(detection(code(50, 50), 1000, QrPose(0, 0, 0)));
        loc.Process();
        loc.UpdateOdom(algo::RobotState(QrPose(0.04, 0, 0), algo::RobotSpeed(0.5, 0, 0), 1040));
        loc.Process();
        circle = detection("small_circle", 1040, QrPose(0.0, 0.0, 0.0));
        for (auto const& entry : map)
            positions.push_back({static_cast<float>(entry.second.x), static_cast<float>(entry.second.y)});
    }
    QrLoc loc;
    QRDetectorResult circle;
    std::vector<std::array<float, 2>> positions;
};

void BM_UpdateQr_SmallCircle_10000(benchmark::State& state) {
    GridRig rig;
    for (auto _ : state) rig.loc.UpdateQr(rig.circle);
    if (rig.loc.pendingDetection()->qr_info != code(50, 50)) state.SkipWithError("circle not matched");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateQr_SmallCircle_10000)->Unit(benchmark::kMicrosecond);

struct FlannGrid {
    explicit FlannGrid(std::vector<std::array<float, 2>> const& p)
        : points(p), data(points.front().data(), points.size(), 2), index(data, flann::KDTreeSingleIndexParams(10)) {
        index.buildIndex();
    }
    int nearest(float x, float y) {
        float q[2] = {x, y};
        int idx = -1;
        float dist = 0.0f;
        flann::Matrix<float> query(q, 1, 2);
        flann::Matrix<int> indices(&idx, 1, 1);
        flann::Matrix<float> dists(&dist, 1, 1);
        index.knnSearch(query, indices, dists, 1, flann::SearchParams(-1));
        return idx;
    }
    std::vector<std::array<float, 2>> points;
    flann::Matrix<float> data;
    flann::Index<flann::L2_Simple<float>> index;
};

void BM_Nearest_Flann_10000(benchmark::State& state) {
    GridRig rig;
    FlannGrid flann(rig.positions);
    for (auto _ : state) benchmark::DoNotOptimize(flann.nearest(50.04f, 50.0f));
}
BENCHMARK(BM_Nearest_Flann_10000)->Unit(benchmark::kMicrosecond);

void BM_Build_Flann_10000(benchmark::State& state) {
    GridRig rig;
    for (auto _ : state) {
        FlannGrid flann(rig.positions);
        benchmark::DoNotOptimize(flann.index.size());
    }
}
BENCHMARK(BM_Build_Flann_10000)->Unit(benchmark::kMicrosecond);

// Best of `rounds` interleaved runs of each job, in milliseconds.
std::vector<double> interleavedBestMs(std::vector<std::function<void()>> const& jobs, int rounds) {
    std::vector<double> best(jobs.size(), std::numeric_limits<double>::infinity());
    for (int r = 0; r < rounds; ++r) {
        for (size_t j = 0; j < jobs.size(); ++j) {
            auto const start = std::chrono::steady_clock::now();
            jobs[j]();
            std::chrono::duration<double, std::milli> const took = std::chrono::steady_clock::now() - start;
            best[j] = std::min(best[j], took.count());
        }
    }
    return best;
}

void printSummary() {
    auto const cases = headingCases();
    QrLoc loc{common::CommonCbFunctions(), [] { return std::string(); }};
    double worst = 0.0;
    for (auto const& c : cases) {
        double const d = loc.OptimizePose(c.prev, c.prev_odom, c.cur, c.odom).theta - closedForm(c).theta;
        worst = std::max(worst, std::fabs(std::remainder(d, 2 * M_PI)));
    }
    int const reps = 2000;
    auto const h =
        interleavedBestMs({[&] {
                               for (int i = 0; i < reps; ++i) {
                                   auto const& c = cases[static_cast<size_t>(i) % cases.size()];
                                   benchmark::DoNotOptimize(loc.OptimizePose(c.prev, c.prev_odom, c.cur, c.odom));
                               }
                           },
                           [&] {
                               for (int i = 0; i < reps; ++i)
                                   benchmark::DoNotOptimize(closedForm(cases[static_cast<size_t>(i) % cases.size()]));
                           }},
                          9);
    GridRig rig;
    FlannGrid flann(rig.positions);
    int const qreps = 200;
    auto const q = interleavedBestMs({[&] {
                                          for (int i = 0; i < qreps; ++i) rig.loc.UpdateQr(rig.circle);
                                      },
                                      [&] {
                                          for (int i = 0; i < qreps; ++i)
                                              benchmark::DoNotOptimize(flann.nearest(50.04f, 50.0f));
                                      }},
                                     9);
    ShuttleRig shuttle;
    double process_ms = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 200; ++i) {
        shuttle.arrive();
        auto const start = std::chrono::steady_clock::now();
        shuttle.loc.Process();
        std::chrono::duration<double, std::milli> const took = std::chrono::steady_clock::now() - start;
        process_ms = std::min(process_ms, took.count());
    }
    std::printf("\nFloor-code localizer, best of interleaved rounds (processor: this machine)\n");
    std::printf(
        "  heading at the previous code: Ceres %.2f us, closed form %.3f us per problem; ratio %.0f x; "
        "largest difference %.2e rad over %zu problems\n",
        h[0] * 1000 / reps, h[1] * 1000 / reps, h[0] / h[1], worst, cases.size());
    std::printf("  Process with a placement and optimisation: best %.1f us = %.4f of the 35 ms cycle\n",
                process_ms * 1000, process_ms / 35.0);
    std::printf(
        "  small circle over 10,000 codes: UpdateQr (whole intake, linear search) %.1f us, FLANN "
        "nearest query alone %.2f us; ratio %.1f x; UpdateQr = %.4f of the 35 ms cycle\n",
        q[0] * 1000 / qreps, q[1] * 1000 / qreps, q[0] / q[1], q[0] / qreps / 35.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
