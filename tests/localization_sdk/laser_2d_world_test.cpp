// The laser 2D localizer in the synthetic test site, through the registry on the real laser data road:
// a relocalization among two candidates, and a 60 m drive with drifting odometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/sdk_names.h"
#include "loc_recorder.h"
#include "loc_rig.h"

namespace {

using sdktest::LocRig;
using sdktest::Published;

double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

sdk::algo::RobotPoseWithCov candidate(testkit::Pose2 const& p, double spread_xy, double spread_theta) {
    sdk::algo::RobotPoseWithCov c;
    c.x = p.x;
    c.y = p.y;
    c.theta = p.theta;
    c.cov[0] = spread_xy;
    c.cov[1] = spread_xy;
    c.cov[2] = spread_theta;
    return c;
}

TEST(SdkLaser2d, RelocalizationAmongTwoCandidatesFindsTheRightOneWithinTenCycles) {
    LocRig rig("1", testkit::World::testSite());
    auto const d = rig.drive({{3.0, 2.5}, {9.0, 2.5}}, {}, 0.5);
    testkit::Pose2 const start = d.truth.front();
    testkit::Pose2 const off{start.x + 3.0, start.y, start.theta};
    rig.recorder->call(localizer::name::control_fusion_mode, YQ_SOURCE_LASER, true);
    rig.recorder->call(
        localizer::name::fusion_relocate, YQ_SOURCE_LASER, std::string("reloc-2"),
        std::vector<sdk::algo::RobotPoseWithCov>{candidate(off, 0.1, 0.05), candidate(start, 0.1, 0.05)});
    ASSERT_TRUE(rig.play(d));
    auto const published = rig.recorder->published();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(rig.recorder->logged("Select reloc: 1, weight: "), 1);
    size_t found = published.size();
    for (size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].name, "reloc-2");
        if (published[i].error == YQ_ERROR_NONE) {
            found = i;
            break;
        }
    }
    ASSERT_LT(found, published.size()) << "never localized";
    std::printf("relocalized at cycle %zu\n", found + 1);
    EXPECT_LT(found, 10u);
    // The first pose is the best particle of the cloud the filter spread over the chosen candidate's
    // box (+-10 cm, drawn from a clock-seeded source): it lies on the right candidate, a few centimetres
    // off (0.5 to 6.3 cm over 21 runs). Driving on, the track keeps to it and slowly draws closer: over the
    // 6 m drive the offset about halves (end 0.6 to 3.1 cm), so the end is held to the 5 cm of a
    // relocalized pose and to no more than the first pose's offset, never to a fixed fraction of it.
    auto const error = [&](Published const& p) {
        testkit::Pose2 const truth = d.truthAt(p.result.state.timestamp);
        return std::make_pair(std::hypot(p.result.state.x - truth.x, p.result.state.y - truth.y),
                              angleDiff(p.result.state.theta, truth.theta));
    };
    auto const first = error(published[found]);
    auto const last = error(published.back());
    std::printf("first localized pose %.4f m / %.3f deg off, at the drive's end %.4f m / %.3f deg\n", first.first,
                first.second * 180.0 / M_PI, last.first, last.second * 180.0 / M_PI);
    EXPECT_LT(first.first, 0.10);
    EXPECT_LT(first.second, M_PI / 180.0);
    EXPECT_EQ(published.back().error, YQ_ERROR_NONE);
    EXPECT_LT(last.first, 0.05);
    EXPECT_LE(last.first, first.first + 0.01);
    EXPECT_LT(last.second, M_PI / 180.0);
}

TEST(SdkLaser2d, TracksA60mDriveWithDriftingOdometry) {
    LocRig rig("1", testkit::World::testSite());
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    auto const d = rig.drive({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}}, errors, 1.0);
    testkit::Pose2 const start = d.truth.front();
    rig.recorder->call(localizer::name::control_fusion_mode, YQ_SOURCE_LASER, true);
    rig.recorder->call(localizer::name::set_reliable_pose, std::string("client"),
                       sdk::algo::orientedpoint<double, double>(start.x, start.y, start.theta));
    ASSERT_TRUE(rig.play(d));
    auto const published = rig.recorder->published();
    double se = 0.0, sh = 0.0, worst = 0.0, odom_worst = 0.0;
    int n = 0, lost = 0;
    std::vector<double> errors_m;
    for (auto const& p : published) {
        if (p.error != YQ_ERROR_NONE) {
            ++lost;
            continue;
        }
        testkit::Pose2 const t = d.truthAt(p.result.state.timestamp);
        double const e = std::hypot(p.result.state.x - t.x, p.result.state.y - t.y);
        double const h = angleDiff(p.result.state.theta, t.theta);
        se += e * e;
        sh += h * h;
        errors_m.push_back(e);
        worst = std::max(worst, e);
        ++n;
    }
    // The odometry alone, for comparison: its pose against the truth at the end.
    for (auto const& item : d.items) {
        if (item.type != YQ_DATA_ODOMETRY) continue;
        testkit::Pose2 const t = d.truthAt(item.stamp_ms);
        odom_worst = std::max(
            odom_worst, std::hypot(item.odometry.pose.translation[0] - t.x, item.odometry.pose.translation[1] - t.y));
    }
    double const pos_rms = std::sqrt(se / std::max(n, 1));
    double const head_rms = std::sqrt(sh / std::max(n, 1));
    std::sort(errors_m.begin(), errors_m.end());
    double const median = errors_m.empty() ? 0.0 : errors_m[errors_m.size() / 2];
    double const p95 = errors_m.empty() ? 0.0 : errors_m[errors_m.size() * 95 / 100];
    std::printf(
        "drive %.1f m, %d results (%d not localized), position median %.4f m, p95 %.4f m, RMS %.4f m (max %.4f), "
        "heading RMS %.3f deg; odometry alone drifts up to %.3f m\n",
        d.path_length, n, lost, median, p95, pos_rms, worst, head_rms * 180.0 / M_PI, odom_worst);
    EXPECT_GT(d.path_length, 59.0);
    EXPECT_GT(n, 500);
    EXPECT_LE(lost, 3) << "results before the first laser cycle applied the pose";
    // The filter's particle draw is seeded from the calendar second, so every run is another draw: over 40
    // draws the median was 1.1 to 1.9 cm, p95 1.8 to 5.1 cm and the RMS 1.6 to 4.2 cm, a few draws carrying
    // a stretch of larger errors after a turn. The RMS aim is 4 cm; the bounds leave room for such draws
    // while a track that slips by decimetres still fails.
    EXPECT_LE(median, 0.03);
    EXPECT_LE(p95, 0.08);
    EXPECT_LE(pos_rms, 0.06);
    EXPECT_LE(head_rms, 0.6 * M_PI / 180.0);
}

}  // namespace
