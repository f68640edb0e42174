// The laser localization processor's hot paths:
//  - loadMap of a 100 m x 100 m map (walls every 10 m, a point every 5 cm): the fine and coarse
//    probability and trust grids and the matcher, beside a likelihood field over the same points made
//    with OpenCV's distance transform (the points rasterised at 5 cm, the exact Euclidean distance, the
//    same Gaussian of sigma 0.1 m within three cells as bytes); the time ratio and the largest byte
//    difference between that field and the processor's fine grid are printed after the runs;
//  - one tracking step (updateOdom, updateLaser, process) on the test kit's site after a relocalization.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../interleaved_timing.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc.h"

namespace {

using namespace yqind_libs;

std::vector<PointTrust> const& benchLocMap() {
    static std::vector<PointTrust> const map = [] {
        std::vector<PointTrust> m;
        for (int wall = 0; wall <= 10; ++wall) {
            for (int k = 0; k <= 2000; ++k) {
                m.emplace_back(wall * 10.0, k * 0.05, 100);
                m.emplace_back(k * 0.05, wall * 10.0, 100);
            }
        }
        return m;
    }();
    return map;
}

// The likelihood field by OpenCV: occupied cells rasterised, the exact distance to the nearest one,
// 255 x exp(-d^2 / (2 sigma^2)) within three cells, else 0 (the grid's window is 7 x 7 cells around
// each point; along straight walls the two agree).
cv::Mat benchLocCvField(std::vector<PointTrust> const& map, double res) {
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    for (auto const& p : map) {
        xmin = std::min(xmin, p.x);
        ymin = std::min(ymin, p.y);
        xmax = std::max(xmax, p.x);
        ymax = std::max(ymax, p.y);
    }
    int const rows = int(std::lround((ymax - ymin) / res)) + 1, cols = int(std::lround((xmax - xmin) / res)) + 1;
    cv::Mat free(rows, cols, CV_8UC1, cv::Scalar(255));
    for (auto const& p : map)
        free.at<uint8_t>(int(std::lround((p.y - ymin) / res)), int(std::lround((p.x - xmin) / res))) = 0;
    cv::Mat dist;
    cv::distanceTransform(free, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat field(rows, cols, CV_8UC1);
    double const s = 0.1 / res;
    for (int r = 0; r < rows; ++r) {
        float const* d = dist.ptr<float>(r);
        uint8_t* f = field.ptr<uint8_t>(r);
        for (int c = 0; c < cols; ++c)
            f[c] = d[c] <= 3.0f ? uint8_t(std::lround(255.0 * std::exp(-d[c] * d[c] / (2 * s * s)))) : 0;
    }
    return field;
}

void BM_NavLocalizeLoadMap(benchmark::State& state) {
    LocalizeProcessorLaser p;
    for (auto _ : state) p.loadMap(benchLocMap());
}
BENCHMARK(BM_NavLocalizeLoadMap)->Unit(benchmark::kMillisecond);

void BM_NavLocalizeCvDistanceField(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(benchLocCvField(benchLocMap(), 0.05));
}
BENCHMARK(BM_NavLocalizeCvDistanceField)->Unit(benchmark::kMillisecond);

// A processor tracking on the site, fed one drive step per iteration.
struct BenchLocTrack {
    testkit::World world = testkit::World::testSite();
    std::vector<testkit::Pose2> truth;
    std::vector<testkit::Pose2> odom;
    std::vector<PointList> scans;
    LocalizeProcessorLaser p;
    long stamp_ms{0};

    BenchLocTrack() {
        truth = testkit::driveThrough({{2, 2}, {12, 2}, {12, 7}, {2, 7}, {2, 2}}, 0.1, 0.1);
        testkit::OdometryErrors e;
        e.scale = 1.02;
        e.seed = 3;
        odom = testkit::odometryFor(truth, e);
        testkit::LidarConfig cfg;
        testkit::SimLidar lidar(world, cfg);
        for (auto const& t : truth) {
            PointList s;
            for (auto const& q : lidar.scan(t).points_robot) s.emplace_back(q.x, q.y);
            scans.push_back(s);
        }
        std::vector<PointTrust> map;
        for (auto const& v : testkit::mapPoints(testkit::renderOccupancy(world, 0.05, 1.0)))
            map.emplace_back(v.x, v.y, 100);
        p.param = LocalizeProcessorLaser::getDefaultParam();
        p.param.laser_pose = RobotPose();
        p.param.particle_seed = 11;
        p.init();
        p.reloadMap(map);
        p.start();
        RobotPoseWithCov r;
        r.x = truth[0].x;
        r.y = truth[0].y;
        r.theta = truth[0].theta;
        r.cov[0] = r.cov[1] = 0.3;
        r.cov[2] = 0.1;
        p.updateRelocPose(r);
        for (int k = 0; k < 100; ++k) {
            step(0);
            std::lock_guard<std::mutex> lock(p.global_done_mutex);
            if (p.global_done) break;
        }
    }
    void step(size_t i) {
        TimeStamp const t = TimeStamp(boost::gregorian::date(2026, 7, 8)) + boost::posix_time::milliseconds(stamp_ms);
        stamp_ms += 100;
        p.updateOdom(RobotState(odom[i].x, odom[i].y, odom[i].theta), t);
        p.updateLaser(scans[i], t);
        p.process({}, 0);
    }
};

void BM_NavLocalizeTrackingStep(benchmark::State& state) {
    BenchLocTrack t;
    size_t i = 1;
    for (auto _ : state) {
        t.step(i);
        i = i + 1 < t.truth.size() ? i + 1 : 1;
    }
}
BENCHMARK(BM_NavLocalizeTrackingStep)->Unit(benchmark::kMicrosecond);

void benchLocSummary() {
    LocalizeProcessorLaser p;
    cv::Mat field;
    std::vector<double> const ns = benchkit::interleavedMedianNs(
        {[&] { p.loadMap(benchLocMap()); }, [&] { field = benchLocCvField(benchLocMap(), 0.05); }}, 5);
    GridMapProb const& grid = p.localizer().prob_map_;
    int largest = 0;
    long differing = 0;
    for (int r = 0; r < grid.height && r < field.rows; ++r) {
        for (int c = 0; c < grid.width && c < field.cols; ++c) {
            int const d = std::abs(int(grid.cells[size_t(r)][size_t(c)]) - int(field.at<uint8_t>(r, c)));
            largest = std::max(largest, d);
            differing += d != 0;
        }
    }
    std::printf(
        "loadMap of a 100 m map (%d x %d cells at 0.05 m, 4 grids and the matcher): %.1f ms; OpenCV "
        "distance-transform field alone: %.1f ms; ratio %.2f; largest byte difference to the fine grid %d "
        "(%ld cells differ, sizes %d x %d and %d x %d)\n",
        grid.width, grid.height, ns[0] / 1e6, ns[1] / 1e6, ns[0] / ns[1], largest, differing, grid.width, grid.height,
        field.cols, field.rows);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchLocSummary();
    benchmark::Shutdown();
    return 0;
}
