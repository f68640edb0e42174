#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "log_capture.h"
#include "test_records.h"
#include "yqSpool/slam2d/motion_filter.h"
#include "yqSpool/slam2d/pose_extrapolator.h"

using namespace slam2d;

namespace {
using slam2dtest::Odom;

// Wheels that read `odometry_factor` times the true distance, driven straight in steps of `step` metres
// over a window of `window` metres holding at least `window_steps` steps; each step's matched pose is
// the true one, but the last falls short by `last_short` of a step. Returns the scale in use after
// `steps` and the next predicted step.
struct ScaleRun {
    double scale;
    double next_step;
};
ScaleRun DriveStraight(double window, double odometry_factor, int steps, double step = 1.0, int window_steps = 0,
                       double last_short = 0.0) {
    PoseExtrapolator e(window, window_steps);
    e.AddOdometryData(Odom(0, 0.0));
    e.UpdatePose(0, Rigid2d());
    for (int k = 1; k <= steps + 1; ++k) {
        uint64_t const t = 1000 * static_cast<uint64_t>(k);
        e.AddOdometryData(Odom(t, odometry_factor * step * k));
        auto const predicted = e.ExtrapolatePose(t);  // takes the previous match as the base
        if (k == steps + 1) return {e.odometry_scale(), predicted ? predicted->translation.x - step * steps : -1.0};
        double const matched = k == steps ? step * (k - last_short) : step * k;
        e.UpdatePose(t, Rigid2d(Vector2d(matched, 0), 0.0));
    }
    return {};
}

// Exact wheels driven straight in steps of `step` metres over a 20 m window holding at least
// `window_steps` steps, every match true but the last, which falls 10 % short. Returns the scale in use
// after that match.
double ScaleAfterOneShortMatch(double step, int window_steps) {
    return DriveStraight(20.0, 1.0, 400, step, window_steps, 0.1).scale;
}

}  // namespace

TEST(Slam2dPoseExtrapolator, PredictionBeforeAnyPoseFails) {
    slam2dtest::LogCapture log;
    PoseExtrapolator e;
    EXPECT_FALSE(e.ExtrapolatePose(100).has_value());
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "位姿推测器未初始化,无法进行位姿推测!!!"));
}

TEST(Slam2dPoseExtrapolator, RebasesOnInterpolatedOdometryAndAppliesTheMotion) {
    PoseExtrapolator e;
    e.AddOdometryData(Odom(980, 0.0));
    e.AddOdometryData(Odom(1030, 0.5));
    e.AddOdometryData(Odom(1100, 1.2, 0.0, 0.1));
    e.UpdatePose(1000, Rigid2d(Vector2d(10, 0), M_PI / 2));
    auto const p = e.ExtrapolatePose(1100);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(e.initialized());
    // Odometry at 1000 is 0.2 (interpolated); 1.0 forward since, turned by the base's pi/2.
    EXPECT_NEAR(p->translation.x, 10.0, 1e-9);
    EXPECT_NEAR(p->translation.y, 1.0, 1e-9);
    EXPECT_NEAR(p->angle, M_PI / 2 + 0.1, 1e-12);
    // Same time again: the cached pose.
    auto const again = e.ExtrapolatePose(1100);
    EXPECT_EQ(again->translation.y, p->translation.y);
}

TEST(Slam2dPoseExtrapolator, OdometryScaleFollowsTheMatchedDistances) {
    struct Case {
        char const* label;
        double window, factor;
        int steps;
        double scale, next_step;
    } const cases[] = {
        {"off", 0.0, 1.02, 40, 1.0, 1.02},
        {"before half a window", 20.0, 1.02, 8, 1.0, 1.02},
        {"2 % long, corrected", 20.0, 1.02, 40, 1.0 / 1.02, 1.0},
        {"1 % short, corrected", 20.0, 0.99, 40, 1.0 / 0.99, 1.0},
        {"10 % long, held at 5 %", 20.0, 1.10, 40, 0.95, 1.10 * 0.95},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ScaleRun const r = DriveStraight(c.window, c.factor, c.steps);
        EXPECT_NEAR(r.scale, c.scale, 1e-9);
        EXPECT_NEAR(r.next_step, c.next_step, 1e-9);
    }
}

// Steps metres apart: one match's error moves the estimate by its share of the least number of steps,
// not by its share of the window's metres; steps closer than the window over that number keep the
// window in metres.
TEST(Slam2dPoseExtrapolator, OdometryScaleWindowHoldsAtLeastItsSteps) {
    double const sparse = 1.0 - ScaleAfterOneShortMatch(2.0, 0);
    double const sparse_held = 1.0 - ScaleAfterOneShortMatch(2.0, 30);
    EXPECT_GT(sparse, 0.005);  // a tenth of a 20 m window: about 1 % of the match's 10 %
    EXPECT_LT(sparse_held, 0.4 * sparse);
    EXPECT_GT(sparse_held, 0.0);
    EXPECT_EQ(ScaleAfterOneShortMatch(0.2, 30), ScaleAfterOneShortMatch(0.2, 0));
    // Still corrected: wheels 2 % long over steps of 2 m.
    EXPECT_NEAR(DriveStraight(20.0, 1.02, 200, 2.0, 30).scale, 1.0 / 1.02, 1e-9);
}

TEST(Slam2dPoseExtrapolator, OdometryDistanceLimitIs100Ms) {
    struct Case {
        char const* label;
        uint64_t at;
        bool ok;
    };
    std::vector<Case> const cases{{"100 ms after the newest", 1200, true},
                                  {"101 ms after the newest", 1201, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        slam2dtest::LogCapture log;
        PoseExtrapolator e;
        e.AddOdometryData(Odom(1000, 0.0));
        e.AddOdometryData(Odom(1100, 1.0));
        e.UpdatePose(1000, Rigid2d());
        auto const p = e.ExtrapolatePose(c.at);
        EXPECT_EQ(p.has_value(), c.ok);
        if (p) {
            EXPECT_NEAR(p->translation.x, 1.0, 1e-12);
        }
        if (!c.ok) {
            EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "里程计获取失败,返回空. diff_time: 101"));
        }
    }
}

TEST(Slam2dPoseExtrapolator, UninitializedReturnsThePendingPose) {
    slam2dtest::LogCapture log;
    PoseExtrapolator e;
    e.AddOdometryData(Odom(850, 0.0));
    e.UpdatePose(1000, Rigid2d(Vector2d(3, 4), 0.5));
    auto const p = e.ExtrapolatePose(1050);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->translation.x, 3.0);
    EXPECT_FALSE(e.initialized());
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "更新base_pose时里程计获取失败,未初始化成功. diff_time: 150"));
    PoseExtrapolator none;
    none.UpdatePose(1000, Rigid2d(Vector2d(1, 0), 0));
    EXPECT_EQ(none.ExtrapolatePose(2000)->translation.x, 1.0);
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "未初始化成功. diff_time: 0"));
}

TEST(Slam2dPoseExtrapolator, DropsNonFiniteAndOlderOdometry) {
    slam2dtest::LogCapture log;
    PoseExtrapolator e;
    e.AddOdometryData(Odom(1000, 0.0));
    e.AddOdometryData(Odom(1050, std::numeric_limits<double>::quiet_NaN()));
    e.AddOdometryData(Odom(1100, 1.0));
    e.AddOdometryData(Odom(1040, 50.0));  // steps back: would break the binary search
    e.AddOdometryData(Odom(1150, 1.5));
    EXPECT_EQ(log.count(LOG_LEVEL_WARN, "丢弃"), 2u);
    e.UpdatePose(1000, Rigid2d());
    auto const p = e.ExtrapolatePose(1100);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->translation.x, 1.0, 1e-12);
    EXPECT_TRUE(std::isfinite(e.ExtrapolatePose(1125)->translation.x));
    EXPECT_NEAR(e.ExtrapolatePose(1125)->translation.x, 1.25, 1e-12);
}

TEST(Slam2dMotionFilter, SimilarPosesAndTheProcessWideTimeThreshold) {
    MotionFilter::ResetStaticsForTesting();
    MotionFilter f(MotionFilterParams{5.0, 0.2, 0.0174});
    EXPECT_FALSE(f.IsSimilar(1000, Rigid2d()));
    EXPECT_TRUE(f.IsSimilar(1001, Rigid2d()));
    EXPECT_FALSE(f.IsSimilar(1002, Rigid2d(Vector2d(0.21, 0), 0)));
    EXPECT_FALSE(f.IsSimilar(1003, Rigid2d(Vector2d(0.21, 0), 0.02)));
    // Earlier than the last accepted pose: the unsigned difference is huge, never similar.
    EXPECT_FALSE(f.IsSimilar(10, Rigid2d(Vector2d(0.21, 0), 0.02)));
    EXPECT_FALSE(f.IsSimilar(7000, Rigid2d(Vector2d(0.21, 0), 0.02)));
    // A second filter with a shorter time keeps the first filter's 5 s.
    MotionFilter g(MotionFilterParams{0.001, 0.2, 0.0174});
    EXPECT_FALSE(g.IsSimilar(1000, Rigid2d()));
    EXPECT_TRUE(g.IsSimilar(4000, Rigid2d()));
    MotionFilter::ResetStaticsForTesting();
    MotionFilter h(MotionFilterParams{0.001, 0.2, 0.0174});
    EXPECT_FALSE(h.IsSimilar(1000, Rigid2d()));
    EXPECT_TRUE(h.IsSimilar(1001, Rigid2d()));
    EXPECT_FALSE(h.IsSimilar(1003, Rigid2d()));
    MotionFilter::ResetStaticsForTesting();
}

TEST(Slam2dMotionFilter, SummaryLineEvery500Calls) {
    MotionFilter::ResetStaticsForTesting();
    slam2dtest::LogCapture log;
    MotionFilter f(MotionFilterParams{5.0, 0.2, 0.0174});
    for (int i = 0; i < 1001; ++i) f.IsSimilar(1000 + i, Rigid2d());
    EXPECT_EQ(log.count(LOG_LEVEL_INFO, "Motion filter reduced the number of nodes to "), 2u);
    MotionFilter::ResetStaticsForTesting();
}
