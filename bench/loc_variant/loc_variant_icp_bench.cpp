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

#include "algo/localization/laser_odom.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/loc_params_bridge.h"
#include "algo/localization/utils_multi_laser.h"
#include "bench_site.h"
#include "kit/pcl_bench_peers.h"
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

// The points for PCL's side (the test kit's PCL peer builds PCL's cloud from them: float, z = 0).
std::vector<testkit::Vec2> kitPoints(Points const& pts) {
    std::vector<testkit::Vec2> out;
    out.reserve(pts.size());
    for (auto const& p : pts) out.push_back({p.x, p.y});
    return out;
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
        testkit::PclCloud2D const src(kitPoints(source));
        testkit::PclCloud2D const tgt(kitPoints(rig->lo.core().cloud_points_));
        testkit::PclIcpSettings settings;  // 2-D estimator, 0.3 m pairing, 30 iterations, PCL's stop rule
        settings.planarEstimator = true;
        settings.maxCorrespondenceDistance = 0.3;
        settings.maxIterations = 30;
        settings.transformationEpsilon = -1.0;
        testkit::Pose2 const guess_xy{guess.x, guess.y, guess.theta};
        state.ResumeTiming();
        testkit::Pose2 const t = testkit::pclIcpAlign(src, tgt, settings, guess_xy);
        state.PauseTiming();
        VPose const matched(t.x, t.y, t.theta);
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
