// The laser odometry's per-step ICP (point-to-line, IcpLoc) side by side with PCL's point-to-point
// IterativeClosestPoint on the same pairs of consecutive prepared frames of the test site: time per
// match and the final error against the true motion. Both start from the odometry motion with 3 cm and
// 1 degree of error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>

#include "algo/localization/icp_loc.h"
#include "algo/localization/utils_multi_laser.h"
#include "algo/localization/utils_slam.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

struct Pair {
    MergeScan ref, cur;
    Pose truth;  // cur in the frame of ref
    Pose guess;
};

std::vector<Pair> const& pairs() {
    static std::vector<Pair> const all = [] {
        testkit::World const world = testkit::World::testSite();
        auto const truth = testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}}, 0.15, 0.1);
        testkit::LidarConfig cfg;
        testkit::SimLidar lidar(world, cfg);
        LaserPreProcess pre{common::CommonLogFunctions{}};
        std::vector<MergeScan> frames;
        for (auto const& t : truth) {
            auto set = std::make_shared<MultiLaserItem>();
            set->lasers.push_back(testkit::toLaserItem<LaserItem>(lidar.scan(t), 1));
            bool ok = false;
            frames.push_back(ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(), false).merge_scan);
        }
        std::vector<Pair> out;
        for (size_t i = 1; i < truth.size(); ++i) {
            testkit::Pose2 const d = testkit::between(truth[i - 1], truth[i]);
            Pair p;
            p.ref = frames[i - 1];
            p.cur = frames[i];
            p.truth = Pose(d.x, d.y, d.theta);
            p.guess = Pose(d.x + 0.03, d.y - 0.02, d.theta + 0.017);
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

double errorOf(Pose const& a, Pose const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

pcl::PointCloud<pcl::PointXYZ>::Ptr toPcl(std::vector<point<double>> const& pts) {
    auto cloud = pcl::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    for (auto const& p : pts) cloud->push_back(pcl::PointXYZ(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f));
    return cloud;
}

}  // namespace

static void BM_IcpLocPerStep(benchmark::State& state) {
    auto const& ps = pairs();
    size_t i = 0;
    double err = 0;
    long n = 0;
    for (auto _ : state) {
        Pair const& p = ps[i++ % ps.size()];
        boost::multi_array<float, 2> array;
        std::unique_ptr<KDTree> tree(buildKDTree(p.ref.icp_points, &array));
        IcpLoc icp(p.ref.icp_points, p.ref.icp_normals, tree.get(), p.cur.icp_points, p.cur.icp_normals, p.guess, 0.05,
                   4.0, 0.94);
        icp.Fit();
        err += errorOf(icp.pose_, p.truth);
        ++n;
    }
    state.counters["mean_error_m"] = err / static_cast<double>(n);
}
BENCHMARK(BM_IcpLocPerStep)->Unit(benchmark::kMicrosecond);

static void BM_PclIcpPerStep(benchmark::State& state) {
    auto const& ps = pairs();
    size_t i = 0;
    double err = 0;
    long n = 0;
    for (auto _ : state) {
        Pair const& p = ps[i++ % ps.size()];
        pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
        icp.setInputSource(toPcl(p.cur.icp_points));
        icp.setInputTarget(toPcl(p.ref.icp_points));
        icp.setMaxCorrespondenceDistance(0.3);
        icp.setMaximumIterations(30);
        Eigen::Matrix4f guess = Eigen::Matrix4f::Identity();
        guess(0, 0) = guess(1, 1) = static_cast<float>(std::cos(p.guess.theta));
        guess(0, 1) = static_cast<float>(-std::sin(p.guess.theta));
        guess(1, 0) = static_cast<float>(std::sin(p.guess.theta));
        guess(0, 3) = static_cast<float>(p.guess.x);
        guess(1, 3) = static_cast<float>(p.guess.y);
        pcl::PointCloud<pcl::PointXYZ> aligned;
        icp.align(aligned, guess);
        Eigen::Matrix4f const t = icp.getFinalTransformation();
        err += errorOf(Pose(t(0, 3), t(1, 3), std::atan2(t(1, 0), t(0, 0))), p.truth);
        ++n;
    }
    state.counters["mean_error_m"] = err / static_cast<double>(n);
}
BENCHMARK(BM_PclIcpPerStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
