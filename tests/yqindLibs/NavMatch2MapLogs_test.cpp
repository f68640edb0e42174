// The map-to-scan matcher on the real lidar logs, honest protocol: map points from the even-numbered
// scans (testkit::makeSparseRun, buildReferenceMapWithPoints), and each odd-numbered scan matched from
// its corrected pose moved 10 cm and 3 degrees in a seeded random direction. Errors against the corrected
// pose, beside the test kit's plain ICP (testkit::IcpTracker::refine) from the same start and from the
// corrected pose itself (how far the map alone pulls a scan: the floor). A second process call from the
// refined pose (what an owner gets by asking again: the model points are chosen anew nearer the truth)
// prints beside the single call.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NavRealLogs.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "loc/match2map.h"

using namespace yqind_libs;

namespace {

struct M2mLogErrors {
    std::vector<double> position, heading;
    void add(double x, double y, double theta, testkit::Pose2 const& truth) {
        position.push_back(std::hypot(x - truth.x, y - truth.y));
        heading.push_back(angleDiff(theta, truth.theta));
    }
    std::string text() const {
        auto const p = testkit::errorFigures(position), h = testkit::errorFigures(heading);
        char out[160];
        std::snprintf(out, sizeof out, "%.2f / %.2f cm, %.3f / %.3f deg", 100 * p.median, 100 * p.p95,
                      rad2deg(h.median), rad2deg(h.p95));
        return out;
    }
};

}  // namespace

TEST(NavMatch2MapRealLog, RefinesOddScansFromTenCentimetresAndThreeDegreesOff) {
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        testkit::ReferenceMap const map = testkit::buildReferenceMapWithPoints(run.map_log, 0.05, 2, 0.1);
        PointList map_points;
        for (auto const& p : map.points) map_points.emplace_back(p.x, p.y);
        GridMapProb prob;
        GridMapTrust trust;
        Match2Map matcher(prob, trust);
        ASSERT_TRUE(matcher.init(map_points, true));
        testkit::IcpTracker tracker(map.points);

        std::mt19937 rng(80);
        std::uniform_real_distribution<double> direction(-M_PI, M_PI);
        std::bernoulli_distribution left(0.5);
        M2mLogErrors start, refined, accepted_only, twice, icp, floor;
        int accepted = 0, accepted_twice = 0;
        for (size_t k : run.run) {
            testkit::CarmenScan const& s = log.scans[k];
            double const a = direction(rng);
            testkit::Pose2 const off{s.pose.x + 0.1 * std::cos(a), s.pose.y + 0.1 * std::sin(a),
                                     s.pose.theta + (left(rng) ? 1 : -1) * deg2rad(3)};
            PointList scan;
            for (auto const& p : s.points) scan.emplace_back(p.x, p.y);
            OrientedPoint pose(off.x, off.y, off.theta);
            bool const ok = matcher.process(scan, pose, "log");
            start.add(off.x, off.y, off.theta, s.pose);
            refined.add(pose.x, pose.y, pose.theta, s.pose);
            if (ok) {
                ++accepted;
                accepted_only.add(pose.x, pose.y, pose.theta, s.pose);
            }
            accepted_twice += matcher.process(scan, pose, "log again") ? 1 : 0;
            twice.add(pose.x, pose.y, pose.theta, s.pose);
            testkit::Pose2 const i = tracker.refine(off, s.points);
            icp.add(i.x, i.y, i.theta, s.pose);
            testkit::Pose2 const f = tracker.refine(s.pose, s.points);
            floor.add(f.x, f.y, f.theta, s.pose);
        }
        size_t const n = run.run.size();
        std::printf(
            "[ match2map ] %s, %zu scans, median / p95: start %s; Match2Map %s (accepted %.1f %%: %s); "
            "called twice %s (accepted %.1f %%); IcpTracker::refine from the same start %s; from the corrected "
            "pose (floor) %s\n",
            log.name.c_str(), n, start.text().c_str(), refined.text().c_str(), 100.0 * accepted / n,
            accepted_only.text().c_str(), twice.text().c_str(), 100.0 * accepted_twice / n, icp.text().c_str(),
            floor.text().c_str());
        auto const m = testkit::errorFigures(refined.position);
        auto const mh = testkit::errorFigures(refined.heading);
        auto const t = testkit::errorFigures(twice.position);
        auto const fl = testkit::errorFigures(floor.position);
        // One call (measured: medians 2.3 to 3.5 cm, 0.35 to 0.41 degrees; p95 10 to 14.5 cm, the scans
        // whose far points start beyond the 0.1 m inlier band keep most of their heading error).
        EXPECT_LT(m.median, 0.04);
        EXPECT_LT(m.median, fl.median + 0.015);
        EXPECT_LT(m.p95, 0.18);
        EXPECT_LT(rad2deg(mh.median), 0.5);
        EXPECT_GT(accepted * 10, static_cast<int>(n) * 8);
        // Called twice: the aim, a median of at most 3 cm (measured 1.8 to 2.8 cm).
        EXPECT_LE(t.median, 0.03);
        EXPECT_LT(t.median, fl.median + 0.01);
    });
}
