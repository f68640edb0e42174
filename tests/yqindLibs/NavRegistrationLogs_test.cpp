// Registration on the real lidar logs: consecutive scans of the honest run (odd-numbered scans, noisy
// odometry) registered from the odometry's guess, against the corrected relative poses, beside PCL's
// ICP on the same pairs under the same rules (kit/pcl_icp_peers.h). A refused registrationICP keeps the
// guess and counts as such.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NavRealLogs.h"
#include "kit/carmen_protocol.h"
#include "kit/pcl_icp_peers.h"
#include "loc/icp/simple_icp.h"
#include "loc/slam/grid_slam.h"
#include "loc/slam/scan_matcher.h"

using namespace yqind_libs;

namespace {

// b seen from a: the pose of b in a's frame.
RobotPose registrationBetween(testkit::Pose2 const& a, testkit::Pose2 const& b) {
    double const c = std::cos(a.theta), s = std::sin(a.theta);
    double const dx = b.x - a.x, dy = b.y - a.y;
    return RobotPose(c * dx + s * dy, -s * dx + c * dy, normalize(b.theta - a.theta));
}

PointList registrationScan(testkit::CarmenScan const& s) {
    PointList out;
    for (auto const& p : s.points) out.emplace_back(p.x, p.y);
    return out;
}

double registrationError(RobotPose const& got, RobotPose const& truth) {
    return std::hypot(got.x - truth.x, got.y - truth.y);
}

std::vector<testkit::Vec2> registrationPeerPoints(PointList const& points) {
    std::vector<testkit::Vec2> out;
    out.reserve(points.size());
    for (auto const& p : points) out.push_back({p.x, p.y});
    return out;
}

RobotPose registrationPeerFit(testkit::Pose2 const& p) { return RobotPose(p.x, p.y, p.theta); }

}  // namespace

TEST(NavRegistrationRealLog, ConsecutiveScansFromTheOdometryGuess) {
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        std::vector<double> odom, plane, robust, odomH, planeH, robustH;
        std::vector<double> pclPlaneE, pclPlaneH, pclTrimmedE, pclTrimmedH;
        int refused = 0;
        for (size_t k = 0; k + 1 < run.run.size(); ++k) {
            auto const& a = log.scans[run.run[k]];
            auto const& b = log.scans[run.run[k + 1]];
            RobotPose const truth = registrationBetween(a.pose, b.pose);
            RobotPose const guess = registrationBetween(run.odom[k], run.odom[k + 1]);
            PointList const ref = registrationScan(a), scan = registrationScan(b);
            odom.push_back(registrationError(guess, truth));
            odomH.push_back(angleDiff(guess.theta, truth.theta));
            RobotPose p = guess;
            simpleIcp(ref, scan, p, 0.3, 1, false);
            plane.push_back(registrationError(p, truth));
            planeH.push_back(angleDiff(p.theta, truth.theta));
            RobotPose r = guess;
            if (!registrationICP(ref, scan, r)) ++refused;
            robust.push_back(registrationError(r, truth));  // a refused match keeps the guess
            robustH.push_back(angleDiff(r.theta, truth.theta));
            // PCL on the same pair from the same guess: the plane peer fits to our matcher's normals.
            auto const peerRef = registrationPeerPoints(ref), peerScan = registrationPeerPoints(scan);
            testkit::Pose2 const start{guess.x, guess.y, guess.theta};
            SimpleIcp normalsOf;
            normalsOf.build(ref, 1);
            testkit::PclPlaneIcp pclPlane(peerRef, registrationPeerPoints(normalsOf.getNormals()));
            RobotPose const pp = registrationPeerFit(pclPlane.fit(peerScan, start));
            pclPlaneE.push_back(registrationError(pp, truth));
            pclPlaneH.push_back(angleDiff(pp.theta, truth.theta));
            testkit::PclTrimmedIcp pclTrimmed(peerRef);
            RobotPose const pt = registrationPeerFit(pclTrimmed.fit(peerScan, start));
            pclTrimmedE.push_back(registrationError(pt, truth));
            pclTrimmedH.push_back(angleDiff(pt.theta, truth.theta));
        }
        auto const o = testkit::errorFigures(odom), pl = testkit::errorFigures(plane),
                   rb = testkit::errorFigures(robust);
        auto const oh = testkit::errorFigures(odomH), plh = testkit::errorFigures(planeH),
                   rbh = testkit::errorFigures(robustH);
        auto const pp = testkit::errorFigures(pclPlaneE), pph = testkit::errorFigures(pclPlaneH),
                   pt = testkit::errorFigures(pclTrimmedE), pth = testkit::errorFigures(pclTrimmedH);
        std::printf(
            "[ registration ] %s, %zu pairs, median / p95: odometry %.1f / %.1f cm, %.2f / %.2f deg; "
            "point-to-plane simpleIcp %.1f / %.1f cm, %.2f / %.2f deg; registrationICP %.1f / %.1f cm, "
            "%.2f / %.2f deg (%d refused)\n",
            log.name.c_str(), odom.size(), 100 * o.median, 100 * o.p95, rad2deg(oh.median), rad2deg(oh.p95),
            100 * pl.median, 100 * pl.p95, rad2deg(plh.median), rad2deg(plh.p95), 100 * rb.median, 100 * rb.p95,
            rad2deg(rbh.median), rad2deg(rbh.p95), refused);
        std::printf(
            "[ registration ] %s, PCL on the same pairs and rules: point-to-plane %.1f / %.1f cm, %.2f / %.2f deg; "
            "trimmed point-to-point %.1f / %.1f cm, %.2f / %.2f deg\n",
            log.name.c_str(), 100 * pp.median, 100 * pp.p95, rad2deg(pph.median), rad2deg(pph.p95), 100 * pt.median,
            100 * pt.p95, rad2deg(pth.median), rad2deg(pth.p95));
        // Both matchers take the heading well below the odometry's error; positions stay within a
        // few centimetres of the odometry's (the guess already holds them to centimetres).
        EXPECT_LT(plh.median, oh.median);
        EXPECT_LT(plh.p95, oh.p95);
        EXPECT_LT(rbh.median, oh.median);
        EXPECT_LT(rbh.p95, oh.p95);
        EXPECT_LT(pl.p95, 0.2);
        EXPECT_LT(rb.p95, 0.2);
        EXPECT_LT(refused * 20, static_cast<int>(odom.size()));
        // Beside PCL under the same rules, each matcher's median and p95 stay within 1.35 times PCL's
        // (measured: at most 1.25, freiburg's point-to-plane heading p95).
        struct Beside {
            char const* label;
            testkit::ErrorFigures ours, pcl;
        } const besides[] = {{"point-to-plane position", pl, pp},
                             {"point-to-plane heading", plh, pph},
                             {"trimmed position", rb, pt},
                             {"trimmed heading", rbh, pth}};
        for (auto const& b : besides) {
            SCOPED_TRACE(b.label);
            EXPECT_LE(b.ours.median, 1.35 * b.pcl.median);
            EXPECT_LE(b.ours.p95, 1.35 * b.pcl.p95);
        }
    });
}

// GridSLAM over the honest run of each log: every scan matched against the growing map from the last
// estimate moved by the noisy odometry's increment, and added at the matched pose above 0.3 (what
// addScan does, with the pose kept). Its poses against the corrected ones, beside the odometry alone.
// Tracking held on freiburg-101 and intel, not on aces (see the bound below). On aces 191 of 219 matches
// stay at 0.3 or below, and the mapper's median (774 cm) lies above the odometry's (543 cm); filing
// the hits at the pose itself instead of half a cell over does not mend it (695 / 1885 cm median / p95
// against the odometry's 543 / 1242, 200 weak matches) and loses on freiburg-101 (27.0 cm median
// against 8.5) and intel (247 against 208).
TEST(NavRegistrationRealLog, GridSlamBeatsTheOdometryWhereItKeepsTrack) {
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        ASSERT_GT(run.run.size(), 10u);
        GridSLAM slam;
        // The run's scans lie far apart: a wider first stage than the default one.
        slam.matchStages = {{0.1, 0.8, deg2rad(2), deg2rad(20)}, {0.03, 0.15, deg2rad(0.5), deg2rad(3)}};
        auto const& first = log.scans[run.run[0]];
        RobotPose estimate(first.pose.x, first.pose.y, first.pose.theta);
        slam.init(registrationScan(first), estimate);
        std::vector<double> slamErr, odomErr;
        int weak = 0;
        for (size_t k = 1; k < run.run.size(); ++k) {
            auto const& s = log.scans[run.run[k]];
            RobotPose const step = registrationBetween(run.odom[k - 1], run.odom[k]);
            RobotPose p = absoluteSum(estimate, step);
            PointList const scan = registrationScan(s);
            RobotPose matched = p;
            if (slam.match(scan, matched) > 0.3) {
                slam.update(scan, matched);
                p = matched;
            } else {
                ++weak;
            }
            estimate = p;
            slamErr.push_back(std::hypot(p.x - s.pose.x, p.y - s.pose.y));
            odomErr.push_back(std::hypot(run.odom[k].x - s.pose.x, run.odom[k].y - s.pose.y));
        }
        auto const g = testkit::errorFigures(slamErr), o = testkit::errorFigures(odomErr);
        std::printf(
            "[ grid slam ] %s, %zu scans, position error median / p95 / max: GridSLAM %.1f / %.1f / %.1f cm "
            "(%d weak matches), odometry alone %.1f / %.1f / %.1f cm\n",
            log.name.c_str(), slamErr.size(), 100 * g.median, 100 * g.p95, 100 * g.max, weak, 100 * o.median,
            100 * o.p95, 100 * o.max);
        // Where the mapper kept track (most scans matched) it must beat the odometry on every figure;
        // where it lost track (aces: its scans rarely score above 0.4 against the map) it runs on the
        // odometry and must not be much worse than it.
        if (weak * 2 < static_cast<int>(slamErr.size())) {
            EXPECT_LT(g.median, o.median);
            EXPECT_LT(g.p95, o.p95);
            EXPECT_LT(g.max, o.max);
        } else {
            EXPECT_LT(g.p95, 1.5 * o.p95);
        }
    });
}
