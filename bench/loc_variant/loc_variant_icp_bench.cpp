// The module's two-lidar laser-odometry step (processDouble: coarse match, per-step ICP against the
// previous frame, ICP against the local cloud) beside PCL's ICP aligning the same frame to the same
// local cloud from the same predicted pose. Both are measured on the same frames of the test site's
// drive, after the same warm-up, with odometry that reads 3 % long and turns 1 degree per metre too far;
// the error of each is the matched motion from the previous frame against the true motion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>

#include "algo/localization/laser_odom.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/loc_params_bridge.h"
#include "algo/localization/utils_multi_laser.h"
#include "bench_site.h"
#include "loc_variant_site.h"

namespace {

using VPose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;
using locvbench::site;

// One frame as the laser odometry takes it: both lidars pre-processed, with the odometry pose.
struct Prepared {
    bool variety{true};
    algo::ScanWithStatic prime, aux;
    algo::IcpScan prime_icp, aux_icp;
    VPose odom;
    uint64_t stamp{0};
};

std::vector<int> staticIndex(algo::ScanWithStatic const& s) {
    std::vector<int> index;
    for (std::size_t i = 0; i < s.static_flags.size(); ++i) {
        if (s.static_flags[i] > 0) index.push_back(static_cast<int>(i));
    }
    return index;
}

std::vector<Prepared> const& prepared() {
    static std::vector<Prepared> const frames = [] {
        std::vector<Prepared> out;
        algo::LaserPreProcess pre{common::CommonLogFunctions{}};
        auto const& s = site();
        VPose odom(s.truth[0].x, s.truth[0].y, s.truth[0].theta);
        for (std::size_t i = 0; i < s.truth.size(); ++i) {
            if (i > 0) {
                auto const& a = s.truth[i - 1];
                auto const& b = s.truth[i];
                VPose const step =
                    algo::absoluteDifference(VPose(b.x, b.y, b.theta), VPose(a.x, a.y, a.theta));
                double const d = std::hypot(step.x, step.y);
                odom = algo::absoluteSum(odom, VPose(1.03 * step.x, 1.03 * step.y, step.theta + 0.017453 * d));
            }
            auto set = std::make_shared<algo::MultiLaserItem>();
            uint64_t const stamp = 1000 + 100 * i;
            set->timestamp = stamp;
            set->lasers.resize(2);
            set->lasers[0].location = algo::kPrimeLidarCode;
            set->lasers[0].scan = testkit::toPoints<algo::point<double>>(s.front[i]);
            set->lasers[1].location = algo::kAuxiliaryLidarCode;
            set->lasers[1].scan = testkit::toPoints<algo::point<double>>(s.back[i]);
            bool ok = false;
            algo::LaserPreProcessFrame const f =
                algo::ProcessMultiLaser(&pre, ok, set, VPose(), algo::RobotState(), false);
            Prepared p;
            p.variety = f.variety;
            p.prime = f.scans_with_static[0];
            p.aux = f.scans_with_static[1];
            p.prime_icp = f.icp_scans[0];
            p.aux_icp = f.icp_scans[1];
            p.odom = odom;
            p.stamp = stamp;
            out.push_back(std::move(p));
        }
        return out;
    }();
    return frames;
}

// A two-lidar laser odometry that has taken the frames 0..k-1.
struct Rig {
    algo::tagRobotLocalizationParams params;
    common::CommonCbFunctions cb;
    algo::LaserOdom lo{cb};
    explicit Rig(std::size_t k) {
        ::tagRobotLocalizationParams module = loctest::variantBaseParams();
        module.mode = 1;
        module.icp_diff = 0.2;
        params = algo::toFilterParams(module);
        lo.setParams(&params);
        for (std::size_t i = 0; i < k; ++i) feed(i);
    }
    void feed(std::size_t i) {
        Prepared const& p = prepared()[i];
        lo.setLaserFrame(p.variety, p.prime.points, staticIndex(p.prime), p.prime_icp.points, p.prime_icp.normals,
                         p.aux.points, staticIndex(p.aux), p.aux_icp.points, p.aux_icp.normals,
                         algo::RobotState(p.odom, algo::RobotSpeed(), p.stamp), std::to_string(p.stamp));
    }
};

// The frames measured (after straight travel and in the turns of the drive).
std::vector<std::size_t> const kFrames = {25, 60, 118, 150, 205, 240};

VPose trueStep(std::size_t k) {
    auto const& a = site().truth[k - 1];
    auto const& b = site().truth[k];
    return algo::absoluteDifference(VPose(b.x, b.y, b.theta), VPose(a.x, a.y, a.theta));
}

double stepError(VPose const& matched, std::size_t k) {
    VPose const t = trueStep(k);
    return std::hypot(matched.x - t.x, matched.y - t.y);
}

void BM_ProcessDouble(benchmark::State& state) {
    std::size_t n = 0;
    double err_sum = 0.0, err_max = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t const k = kFrames[n % kFrames.size()];
        auto rig = std::make_unique<Rig>(k);
        VPose const before = rig->lo.pose();
        state.ResumeTiming();
        rig->feed(k);
        state.PauseTiming();
        double const e = stepError(algo::absoluteDifference(rig->lo.pose(), before), k);
        err_sum += e;
        err_max = std::max(err_max, e);
        ++n;
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["step_error_mean_mm"] = n > 0 ? 1000.0 * err_sum / static_cast<double>(n) : 0.0;
    state.counters["step_error_max_mm"] = 1000.0 * err_max;
}
BENCHMARK(BM_ProcessDouble)->Iterations(60)->Unit(benchmark::kMillisecond);

pcl::PointCloud<pcl::PointXYZ>::Ptr toPcl(Points const& pts) {
    auto cloud = pcl::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    for (auto const& p : pts) cloud->push_back(pcl::PointXYZ(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f));
    return cloud;
}

Eigen::Matrix4f toMatrix(VPose const& p) {
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m(0, 0) = m(1, 1) = static_cast<float>(std::cos(p.theta));
    m(0, 1) = static_cast<float>(-std::sin(p.theta));
    m(1, 0) = static_cast<float>(std::sin(p.theta));
    m(0, 3) = static_cast<float>(p.x);
    m(1, 3) = static_cast<float>(p.y);
    return m;
}

// PCL's ICP with its 2-D estimator: the frame's ICP points of both lidars (robot frame) into the laser
// odometry's local cloud, from the pose the odometry predicts; its target tree is built inside the timed
// region, as the laser odometry rebuilds its frame tree in its step.
void BM_PclIcpToLocalCloud(benchmark::State& state) {
    std::size_t n = 0;
    double err_sum = 0.0, err_max = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t const k = kFrames[n % kFrames.size()];
        auto rig = std::make_unique<Rig>(k);
        VPose const before = rig->lo.pose();
        Prepared const& cur = prepared()[k];
        Prepared const& prev = prepared()[k - 1];
        VPose const guess = algo::absoluteSum(before, algo::absoluteDifference(cur.odom, prev.odom));
        Points source = cur.prime_icp.points;
        source.insert(source.end(), cur.aux_icp.points.begin(), cur.aux_icp.points.end());
        auto const src = toPcl(source);
        auto const tgt = toPcl(rig->lo.core().cloud_points_);
        state.ResumeTiming();
        pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
        icp.setTransformationEstimation(
            pcl::make_shared<pcl::registration::TransformationEstimation2D<pcl::PointXYZ, pcl::PointXYZ>>());
        icp.setInputSource(src);
        icp.setInputTarget(tgt);
        icp.setMaxCorrespondenceDistance(0.3);
        icp.setMaximumIterations(30);
        pcl::PointCloud<pcl::PointXYZ> aligned;
        icp.align(aligned, toMatrix(guess));
        Eigen::Matrix4f const t = icp.getFinalTransformation();
        state.PauseTiming();
        VPose const matched(t(0, 3), t(1, 3), std::atan2(t(1, 0), t(0, 0)));
        double const e = stepError(algo::absoluteDifference(matched, before), k);
        err_sum += e;
        err_max = std::max(err_max, e);
        ++n;
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["step_error_mean_mm"] = n > 0 ? 1000.0 * err_sum / static_cast<double>(n) : 0.0;
    state.counters["step_error_max_mm"] = 1000.0 * err_max;
}
BENCHMARK(BM_PclIcpToLocalCloud)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
