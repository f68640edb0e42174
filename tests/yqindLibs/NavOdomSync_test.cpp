// Odometry synchronisation (nearest sample, motion between two times) and the scan point filters and
// segment intersection test of the navigation library.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "nav/motion_sync.h"
#include "nav/scan_points_filter.h"

using namespace yqind_libs;
namespace bpt = boost::posix_time;

namespace {

bpt::ptime const kSyncBase(boost::gregorian::date(2024, 5, 1), bpt::hours(9));

bpt::ptime syncAt(long long us) { return kSyncBase + bpt::microseconds(us); }

std::string syncStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Two samples 100 ms apart: at rest facing +x at the origin, then 0.1 m on, turning.
DataSynchronizer<RobotState> twoSamples() {
    DataSynchronizer<RobotState> sync;
    sync.push(syncAt(0), RobotState(0.0, 0.0, 0.0, 0.4, 0.0, 0.2));
    sync.push(syncAt(100000), RobotState(1.0, 2.0, M_PI / 2, 0.6, 0.05, 0.4));
    return sync;
}

}  // namespace

TEST(NavOdomSync, IntervalOfExactly250MsPassesAndOneMicrosecondMoreFails) {
    struct Case {
        char const* label;
        long long t2_us;
        bool ok;
    } const cases[] = {
        {"exactly 250 ms", 250000, true},
        {"250.001 ms", 250001, false},
        {"t2 before t1 (negative interval) passes as specified", -400000, true},
    };
    DataSynchronizer<RobotState> const sync = twoSamples();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotSpeed speed;
        speed.vx = -7.0;
        OrientedPoint move(9, 9, 9), motion(9, 9, 9);
        testing::internal::CaptureStdout();
        bool const ok = computeMotionFromSync(sync, syncAt(0), syncAt(c.t2_us), speed, move, motion);
        std::string const out = syncStdout();
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(out, "");
            EXPECT_NE(motion.x, 9.0);
        } else {
            EXPECT_NE(out.find("[WARN] "), std::string::npos) << out;
            EXPECT_NE(out.find(":Motion synchronization time interval:250.001 ms, big than 250ms\n"), std::string::npos)
                << out;
            // Untouched on failure.
            EXPECT_EQ(speed.vx, -7.0);
            EXPECT_EQ(motion.x, 9.0);
        }
    }
    // The move is written whatever the interval: the second sample seen from the first (0.25 s finds
    // the newer sample for t2).
    RobotSpeed speed;
    OrientedPoint move, motion;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(computeMotionFromSync(sync, syncAt(0), syncAt(250001), speed, move, motion));
    syncStdout();
    EXPECT_DOUBLE_EQ(move.x, 1.0);
    EXPECT_DOUBLE_EQ(move.y, 2.0);
    EXPECT_DOUBLE_EQ(move.theta, M_PI / 2);
}

TEST(NavOdomSync, MotionIsTheArcAtTheMeanSpeedAndSpeedIsTheLaterSample) {
    DataSynchronizer<RobotState> sync;
    // Heading pi/2 first: the move is expressed in the first sample's frame.
    sync.push(syncAt(0), RobotState(1.0, 1.0, M_PI / 2, 0.4, 0.0, 0.2));
    sync.push(syncAt(200000), RobotState(0.0, 2.0, M_PI, 0.6, 0.05, 0.4));
    RobotSpeed speed;
    OrientedPoint move, motion;
    ASSERT_TRUE(computeMotionFromSync(sync, syncAt(0), syncAt(200000), speed, move, motion));
    EXPECT_NEAR(move.x, 1.0, 1e-12);  // (-1, 1) rotated by -pi/2
    EXPECT_NEAR(move.y, 1.0, 1e-12);
    EXPECT_NEAR(move.theta, M_PI / 2, 1e-12);
    // Mean speed (0.5, 0, 0.3) for 0.2 s: an arc of radius 0.5 / 0.3.
    double const w = 0.3, t = 0.2, r = 0.5 / 0.3;
    EXPECT_NEAR(motion.x, r * std::sin(w * t), 1e-7);
    EXPECT_NEAR(motion.y, r * (1 - std::cos(w * t)), 1e-7);
    EXPECT_NEAR(motion.theta, w * t, 1e-7);
    EXPECT_EQ(speed.vx, 0.6);
    EXPECT_EQ(speed.vy, 0.05);
    EXPECT_EQ(speed.w, 0.4);

    // Straight when the mean turn is below 1e-5.
    DataSynchronizer<RobotState> straight;
    straight.push(syncAt(0), RobotState(0, 0, 0, 1.0, 0, 0));
    straight.push(syncAt(100000), RobotState(0.1, 0, 0, 1.0, 0, 0));
    ASSERT_TRUE(computeMotionFromSync(straight, syncAt(0), syncAt(100000), speed, move, motion));
    EXPECT_NEAR(motion.x, 0.1, 1e-7);
    EXPECT_EQ(motion.y, 0.0);
    EXPECT_EQ(motion.theta, 0.0);
}

TEST(NavOdomSync, EqualDistanceTakesTheNewerSample) {
    DataSynchronizer<RobotState> sync;
    sync.push(syncAt(0), RobotState(1, 0, 0));
    sync.push(syncAt(20000), RobotState(2, 0, 0));
    sync.push(syncAt(40000), RobotState(3, 0, 0));
    struct Case {
        char const* label;
        long long t_us;
        double x;
        long long stamp_us;
    } const cases[] = {
        {"halfway between the first two", 10000, 2, 20000},
        {"halfway between the last two", 30000, 3, 40000},
        {"just nearer the older", 9999, 1, 0},
        {"after every sample", 90000, 3, 40000},
        {"before every sample", -5000, 1, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotState state;
        bpt::ptime stamp;
        ASSERT_TRUE(sync.findNearest(syncAt(c.t_us), state, stamp));
        EXPECT_EQ(state.x, c.x);
        EXPECT_EQ(stamp, syncAt(c.stamp_us));
    }
}

TEST(NavOdomSync, NoSampleNearEitherTimeAnswersFalseWithAZeroMove) {
    struct Case {
        char const* label;
        bool empty;
        bpt::ptime t1;
        bpt::ptime t2;
        char const* says;
    } const cases[] = {
        {"empty buffer", true, syncAt(0), syncAt(100000), "no odometry sample"},
        {"t1 2148 s before every sample", false, syncAt(-2148000000LL), syncAt(0), "no odometry sample"},
        {"t2 2148 s after every sample", false, syncAt(0), syncAt(2148000000LL + 100000), "no odometry sample"},
        {"t2 not a date time", false, syncAt(0), bpt::ptime(boost::date_time::not_a_date_time), "ordinary times"},
        {"t2 at minus infinity (a negative interval)", false, syncAt(0), bpt::ptime(boost::date_time::neg_infin),
         "ordinary times"},
        {"t1 at plus infinity", false, bpt::ptime(boost::date_time::pos_infin), syncAt(0), "ordinary times"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DataSynchronizer<RobotState> sync = c.empty ? DataSynchronizer<RobotState>() : twoSamples();
        RobotSpeed speed;
        speed.w = 5.0;
        OrientedPoint move(9, 9, 9), motion(7, 7, 7);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(computeMotionFromSync(sync, c.t1, c.t2, speed, move, motion));
        std::string const out = syncStdout();
        EXPECT_NE(out.find("[WARN] "), std::string::npos);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(move.x, 0.0);
        EXPECT_EQ(move.y, 0.0);
        EXPECT_EQ(move.theta, 0.0);
        EXPECT_EQ(motion.x, 7.0);
        EXPECT_EQ(speed.w, 5.0);
    }
    // 2147 s away still finds the sample; 2148 s does not.
    DataSynchronizer<RobotState> const sync = twoSamples();
    RobotState state;
    bpt::ptime stamp;
    EXPECT_TRUE(sync.findNearest(syncAt(-2147000000LL), state, stamp));
    RobotState untouched(5, 5, 5);
    bpt::ptime untouched_stamp = syncAt(77);
    EXPECT_FALSE(sync.findNearest(syncAt(-2148000000LL), untouched, untouched_stamp));
    EXPECT_EQ(untouched.x, 5.0);
    EXPECT_EQ(untouched_stamp, syncAt(77));
}

TEST(NavOdomSync, SamplesWithASpecialStampAreSkippedAndTheCapacityDropsTheOldest) {
    DataSynchronizer<RobotState> sync(3);
    sync.push(bpt::ptime(boost::date_time::not_a_date_time), RobotState(-1, 0, 0));
    sync.push(syncAt(0), RobotState(1, 0, 0));
    RobotState state;
    bpt::ptime stamp;
    ASSERT_TRUE(sync.findNearest(syncAt(5), state, stamp));
    EXPECT_EQ(state.x, 1.0);
    sync.push(syncAt(10), RobotState(2, 0, 0));
    sync.push(syncAt(20), RobotState(3, 0, 0));
    EXPECT_EQ(sync.size(), 3u);
    EXPECT_TRUE(sync.m_data.front().first == syncAt(0));
}

// ---------------------------------------------------------------- point filters

TEST(NavOdomSync, IsolatedPointsFilterEdgeCases) {
    // A line of points 0.1 m apart from (1, 0) and one stray point far from it.
    PointList line;
    for (int i = 0; i < 10; ++i) line.emplace_back(1.0, 0.1 * i);
    PointList with_stray = line;
    with_stray.emplace_back(2.5, 2.5);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    PointList with_nan = line;
    with_nan.insert(with_nan.begin() + 3, point<double>(nan, 1.0));
    struct Case {
        char const* label;
        PointList points;
        int k;
        double dist;
        double angle_res;
        size_t kept;
    } const cases[] = {
        {"one point gives nothing", {{1.0, 1.0}}, 3, 1.0, 0.0, 0},
        {"no points", {}, 3, 1.0, 0.0, 0},
        {"k 0 keeps all of a longer list", with_stray, 0, 0.0, 0.0, 11},
        {"k -1 keeps all", with_stray, -1, 0.0, 0.0, 11},
        {"distance 0 and angle 0: nothing is strictly closer than 0", line, 1, 0.0, 0.0, 0},
        {"the stray point is dropped at 0.25 m", with_stray, 3, 0.25, 0.0, 10},
        {"0.15 m: the two ends' third neighbour is 0.2 m off", line, 3, 0.15, 0.0, 8},
        {"angle threshold: 2 * 0.2 rad * range about 1 m = 0.4 m", with_stray, 3, 0.0, 0.2, 10},
        {"a point that is not a number is dropped, the rest filtered as before", with_nan, 3, 0.25, 0.0, 10},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        PointList const out = isolatedPointsFilter(c.points, c.k, c.dist, c.angle_res);
        syncStdout();
        EXPECT_EQ(out.size(), c.kept);
        for (auto const& p : out) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    // Input order is kept.
    PointList const out = isolatedPointsFilter(with_stray, 3, 0.25, 0.0);
    ASSERT_EQ(out.size(), 10u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].y, line[i].y);
}

TEST(NavOdomSync, DeleteOutlierPutsFarPointsFirst) {
    // Far points (beyond 3 m) are kept unfiltered, even the isolated one at (9, 9).
    PointList const points = {{1.0, 0.0}, {5.0, 0.0}, {1.0, 0.05}, {9.0, 9.0}, {1.0, 0.1}, {0.0, -2.0}};
    PointList const out = deleteOutlier(points, 2, 0.1, 0.0);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].x, 5.0);
    EXPECT_EQ(out[1].x, 9.0);
    EXPECT_EQ(out[2].y, 0.0);
    EXPECT_EQ(out[3].y, 0.05);
    EXPECT_EQ(out[4].y, 0.1);  // (0, -2) has no neighbour within 0.1 m and is gone
}

TEST(NavOdomSync, DeleteNoisePointRemovesTheFootprint) {
    RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.3;
    shape.left = 0.4;
    shape.right = 0.2;
    PointList const points = {
        {0.0, 0.0},     // inside
        {0.5, 0.0},     // on the front side: kept
        {-0.3, 0.1},    // on the back side: kept
        {0.1, 0.4},     // on the left side: kept
        {0.1, -0.2},    // on the right side: kept
        {0.49, -0.19},  // just inside
        {2.0, 0.0},     // outside
    };
    PointList const out = deleteNoisePoint(points, shape, 0, 0.0);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].x, 0.5);
    EXPECT_EQ(out[1].x, -0.3);
    EXPECT_EQ(out[2].y, 0.4);
    EXPECT_EQ(out[3].y, -0.2);
    EXPECT_EQ(out[4].x, 2.0);

    // k > 0: the rest goes through the outlier filter at 0.5 degrees (dist 0: 2 * 0.5 deg * range),
    // about 1.7 cm at 1 m: the lone points go, a dense run at 1 m stays.
    PointList dense;
    for (int i = 0; i < 20; ++i) dense.emplace_back(1.0, 0.005 * i);
    PointList mixed = dense;
    mixed.emplace_back(1.0, 0.5);
    PointList const filtered = deleteNoisePoint(mixed, shape, 2, 0.0);
    EXPECT_EQ(filtered.size(), dense.size());
}

TEST(NavOdomSync, JudgeSegmentIntersection) {
    struct Case {
        char const* label;
        point<double> a, b, c, d;
        bool meet;
    } const cases[] = {
        {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {"sharing an end point", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true},
        {"T: an end on the other segment", {0, 0}, {2, 0}, {1, 0}, {1, 3}, true},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"parallel and apart", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
        {"boxes overlap, segments do not", {0, 0}, {2, 2}, {1.5, 0}, {2, 1}, false},
        {"a coordinate that is not a number", {0, 0}, {std::nan(""), 2}, {0, 2}, {2, 0}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(judge(c.a, c.b, c.c, c.d), c.meet);
        EXPECT_EQ(judge(c.c, c.d, c.a, c.b), c.meet);
    }
    EXPECT_EQ(yqind_libs::min(1.0, 2.0), 1.0);
    EXPECT_EQ(yqind_libs::max(1.0, 2.0), 2.0);
}

TEST(NavOdomSync, LargeAndDegenerateInputsDoNotCrash) {
    std::mt19937 rng(87);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    PointList big(100000);
    for (auto& p : big) p = point<double>(u(rng), u(rng));
    PointList const out = isolatedPointsFilter(big, 3, 0.2, 0.0);
    EXPECT_LT(out.size(), big.size());
    EXPECT_GT(out.size(), 0u);
    // Coincident points: the searcher holds one distinct point, which is its own only neighbour.
    PointList const same(10, point<double>(1.0, 1.0));
    EXPECT_EQ(isolatedPointsFilter(same, 3, 0.1, 0.0).size(), 10u);
    testing::internal::CaptureStdout();
    PointList const all_nan(5, point<double>(std::nan(""), 0.0));
    EXPECT_TRUE(isolatedPointsFilter(all_nan, 3, 0.1, 0.0).empty());
    syncStdout();
}
