// The Bezier planners: fixed shapes, their thresholds, route planning, the samplers, the ratio search
// and the fitted planner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/navigation/bezier_plan.h"

namespace {

using algo::bezier_plan::Path;
using algo::bezier_plan::Pose;
using algo::bezier_plan::PoseList;

constexpr double kBezierTestPi = 3.14159265358979323846;

void expectControl(Pose const& c, double x, double y) {
    EXPECT_NEAR(c.x, x, 1e-12);
    EXPECT_NEAR(c.y, y, 1e-12);
    EXPECT_EQ(c.theta, 0.0);
}

stPathTracks markedTrack() {
    stPathTracks t;
    t.x = -7.0;
    t.y = 3.0;
    t.speed_ratio = 0.25;
    return t;
}

TEST(BezierPlan, QuarterTurnUsesTurnShapeAndBendsLeftOnly) {
    Pose const start(0.0, 0.0, 0.0);
    Pose const end(1.0, 1.0, kBezierTestPi / 2);
    PoseList ctrl(6);
    ASSERT_TRUE(algo::bezier_plan::FixedModePlan(start, end, ctrl));
    expectControl(ctrl[1], 0.5, 0.0);
    expectControl(ctrl[2], 1.0, 0.0);
    expectControl(ctrl[3], 1.0, 0.5);
    expectControl(ctrl[4], 1.0, 0.75);

    Path path{markedTrack()};
    double const length = algo::bezier_plan::DoBezierPlanRCS(start, end, path, 0.02);
    ASSERT_EQ(path.size(), 70u);
    for (auto const& t : path) {
        EXPECT_GE(t.curvature, 0.0);
        EXPECT_EQ(t.speed_ratio, 1.0);  // fresh records, the old path is replaced
        EXPECT_TRUE(t.values.empty());
    }
    EXPECT_NEAR(path.back().x, 1.0, 1e-12);
    EXPECT_NEAR(path.back().y, 1.0, 1e-12);
    EXPECT_NEAR(path.back().theta, kBezierTestPi / 2, 1e-12);
    EXPECT_NEAR(path.back().curvature, 0.0, 1e-9);
    // Longer than the chord, shorter than the two legs of the corner.
    EXPECT_GT(length, std::sqrt(2.0));
    EXPECT_LT(length, 2.0);
}

TEST(BezierPlan, LaneChangeAndUTurnShapes) {
    PoseList ctrl(6);
    ASSERT_TRUE(algo::bezier_plan::FixedModePlan(Pose(0, 0, 0), Pose(2.0, 0.5, 0.0), ctrl));
    expectControl(ctrl[1], 0.5, 0.0);
    expectControl(ctrl[2], 1.0, 0.0);
    expectControl(ctrl[3], 1.0, 0.5);
    expectControl(ctrl[4], 1.5, 0.5);

    ASSERT_TRUE(algo::bezier_plan::FixedModePlan(Pose(0, 0, 0), Pose(0.05, 0.5, kBezierTestPi), ctrl));
    expectControl(ctrl[1], 0.125, 0.0);
    expectControl(ctrl[2], 0.375, 0.0);
    expectControl(ctrl[3], 0.3, 0.5);
    expectControl(ctrl[4], 0.175, 0.5);

    // 0.2 m ahead is too far for the U-turn, and opposite headings are no turn: the ratio search runs.
    PoseList untouched(6, Pose(9.0, 9.0, 9.0));
    EXPECT_FALSE(algo::bezier_plan::FixedModePlan(Pose(0, 0, 0), Pose(0.2, 0.5, kBezierTestPi), untouched));
    for (auto const& c : untouched) EXPECT_EQ(c.x, 9.0);
    Path path;
    double const length = algo::bezier_plan::DoBezierPlanRCS(Pose(0, 0, 0), Pose(0.2, 0.5, kBezierTestPi), path, 0.02);
    EXPECT_EQ(path.size(), 26u);  // trunc(hypot(0.2, 0.5) / 0.02)
    EXPECT_NEAR(path.back().x, 0.2, 1e-12);
    EXPECT_NEAR(path.back().y, 0.5, 1e-12);
    EXPECT_GT(length, std::hypot(0.2, 0.5));
}

TEST(BezierPlan, PrintsTheShapeAndItsInnerControls) {
    struct Case {
        char const* label;
        Pose end;
        std::string line;
    };
    std::vector<Case> const cases = {
        {"lane change", Pose(2.0, 0.5, 0.0), "变道  0.5 0 0 1 0 0 1 0.5 0 1.5 0.5 0\n"},
        {"turn", Pose(1.0, 1.0, kBezierTestPi / 2), "转弯  0.5 0 0 1 0 0 1 0.5 0 1 0.75 0\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Path path;
        testing::internal::CaptureStdout();
        algo::bezier_plan::DoBezierPlanRCS(Pose(0, 0, 0), c.end, path, 0.02);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // No fixed shape: the ratio line, then the controls under "其它".
    Path path;
    testing::internal::CaptureStdout();
    algo::bezier_plan::DoBezierPlanRCS(Pose(0, 0, 0), Pose(0.2, 0.5, kBezierTestPi), path, 0.02);
    std::string const out = testing::internal::GetCapturedStdout();
    auto const firstEnd = out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(out.compare(firstEnd + 1, std::string("其它  ").size(), "其它  "), 0) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(BezierPlan, ShapeThresholdsAreTheDecimalsJustBelowTheDegrees) {
    struct Case {
        char const* label;
        Pose end;
        bool fixed;
    };
    double const deg = kBezierTestPi / 180.0;
    std::vector<Case> const cases = {
        {"4.9 degrees is a lane change", Pose(2.0, 0.5, -4.9 * deg), true},
        {"exactly 5 degrees is no lane change", Pose(2.0, 0.5, -5.0 * deg), false},
        {"exactly 85 degrees is a turn", Pose(1.0, 1.0, 85.0 * deg), true},
        {"90 degrees is a turn", Pose(1.0, 1.0, 90.0 * deg), true},
        {"exactly 95 degrees is no turn", Pose(1.0, 1.0, 95.0 * deg), false},
        {"a turn needs the end over 0.1 m ahead", Pose(0.05, 1.0, 90.0 * deg), false},
        {"a U-turn needs the end over 0.3 m aside", Pose(0.05, 0.3, 180.0 * deg), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PoseList ctrl(6);
        EXPECT_EQ(algo::bezier_plan::FixedModePlan(Pose(0, 0, 0), c.end, ctrl), c.fixed);
    }
}

TEST(BezierPlan, StepBeyondTheDistanceAppendsOneEndTrack) {
    Path path{markedTrack()};
    double const d = algo::bezier_plan::DoBezierPlanRCS(Pose(0, 0, 0), Pose(0.01, 0.0, 0.3), path, 0.02);
    EXPECT_DOUBLE_EQ(d, 0.01);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0].x, -7.0);
    EXPECT_EQ(path[1].x, 0.01);
    EXPECT_EQ(path[1].y, 0.0);
    EXPECT_EQ(path[1].theta, 0.3);
    EXPECT_EQ(path[1].curvature, 0.0);
}

TEST(BezierPlan, UnderTwoStepsTheSamplersGiveOneEndTrack) {
    // C4 lies off the chord, so the end heading shows where it comes from.
    PoseList quintic = {Pose(0, 0, 0),       Pose(0.01, 0, 0),   Pose(0.02, 0, 0),
                        Pose(0.02, 0.01, 0), Pose(0.02, 0.0, 0), Pose(0.03, 0.01, 0)};
    Path path{markedTrack()};
    double const d = algo::bezier_plan::DoBezierFiveOrder(quintic, path, 0.02);
    EXPECT_DOUBLE_EQ(d, std::hypot(0.03, 0.01));
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].x, 0.03);
    EXPECT_EQ(path[0].y, 0.01);
    EXPECT_DOUBLE_EQ(path[0].theta, std::atan2(0.01, 0.01));
    EXPECT_EQ(path[0].curvature, 0.0);

    PoseList cubic = {Pose(0, 0, 0), Pose(0.01, 0, 0), Pose(0.03, 0.0, 0), Pose(0.03, 0.02, 0)};
    EXPECT_EQ(algo::bezier_plan::DoBezierThreeOrder(cubic, path, 0.02), 0.0);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_DOUBLE_EQ(path[0].theta, kBezierTestPi / 2);

    // Over two steps the cubic is sampled and its length returned.
    PoseList longCubic = {Pose(0, 0, 0), Pose(0.3, 0, 0), Pose(0.7, 0, 0), Pose(1.0, 0, 0)};
    EXPECT_NEAR(algo::bezier_plan::DoBezierThreeOrder(longCubic, path, 0.1), 1.0, 1e-12);
    EXPECT_EQ(path.size(), 10u);
}

TEST(BezierPlan, ControlListsOfTheWrongSizeAreRefused) {
    Path path{markedTrack()};
    EXPECT_EQ(algo::bezier_plan::DoBezierFiveOrder(PoseList(5), path, 0.02), 0.0);
    EXPECT_EQ(algo::bezier_plan::DoBezierThreeOrder(PoseList(6), path, 0.02), 0.0);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].x, -7.0);

    Pose pose;
    double kappa = 0.0;
    EXPECT_THROW(algo::OneBezierFiveOrder(PoseList(5), 0.5, pose, kappa), std::out_of_range);
    PoseList four(4);
    EXPECT_THROW(algo::bezier_plan::FixedModePlan(Pose(0, 0, 0), Pose(2, 0.5, 0), four), std::out_of_range);
}

TEST(BezierPlan, StepOfZeroOrLessPlansNothing) {
    PoseList const quintic = {Pose(0, 0, 0),   Pose(0.3, 0, 0), Pose(0.6, 0, 0),
                              Pose(1.4, 0, 0), Pose(1.7, 0, 0), Pose(2, 0, 0)};
    PoseList const cubic = {Pose(0, 0, 0), Pose(0.5, 0, 0), Pose(1.5, 0, 0), Pose(2, 0, 0)};
    Pose const s(0, 0, 0);
    Pose const e(2.0, 0.5, 0.0);
    for (double step : {0.0, -0.02}) {
        SCOPED_TRACE(step);
        Path path{markedTrack()};
        EXPECT_EQ(algo::bezier_plan::DoBezierFiveOrder(quintic, path, step), 0.0);
        EXPECT_EQ(algo::bezier_plan::DoBezierThreeOrder(cubic, path, step), 0.0);
        EXPECT_EQ(algo::bezier_plan::DoBezierPlanRCS(s, e, path, step), 0.0);
        EXPECT_EQ(algo::bezier_plan::DoBezierPlan(s, e, path, step), 0.0);
        EXPECT_EQ(algo::bezier_plan::DoNavPlan(s, e, path, step), 0.0);
        EXPECT_EQ(algo::bezier_plan::DoNavPlan(s, e, 0.0, path, step), 0.0);
        ASSERT_EQ(path.size(), 1u);
        EXPECT_EQ(path[0].x, -7.0);
        testing::internal::CaptureStdout();
        algo::bezier_plan::DoBezierPlanRCS(s, e, path, step);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("not greater than 0"), std::string::npos) << out;
        double h = -1.0;
        double k = -1.0;
        algo::bezier_plan::KMatch(s, Pose(1.0, 1.0, 1.0), step, h, k);
        EXPECT_EQ(h, -1.0);
        EXPECT_EQ(k, -1.0);
    }
}

// An end 10^9 m away asked for 5e10 tracks (an abort on bad_alloc), a NaN end gave NaN tracks with no
// line: every planner refuses both with one line and leaves the path untouched.
TEST(BezierPlan, FarOrNonFiniteEndsAreRefusedWithOneLine) {
    double const nan = std::nan("");
    struct Case {
        char const* label;
        Pose end;
        char const* line;
    } const cases[] = {
        {"an end 10^9 m away", Pose(1e9, 0.5, 0.0), "more than 1e+06, nothing planned"},
        {"a NaN end", Pose(nan, 0.5, 0.0), "is not finite, nothing planned"},
        {"a NaN end heading", Pose(2.0, 0.5, nan), "is not finite, nothing planned"},
    };
    Pose const s(0, 0, 0);
    using Planner = std::function<double(Path&)>;
    struct Named {
        char const* name;
        Planner plan;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PoseList const quintic = {s, Pose(0.3, 0, 0), Pose(0.6, 0, 0), Pose(1.4, 0, 0), Pose(1.7, 0, 0), c.end};
        PoseList const cubic = {s, Pose(0.5, 0, 0), Pose(1.5, 0, 0), c.end};
        Named const planners[] = {
            {"DoBezierFiveOrder", [&](Path& p) { return algo::bezier_plan::DoBezierFiveOrder(quintic, p, 0.02); }},
            {"DoBezierThreeOrder", [&](Path& p) { return algo::bezier_plan::DoBezierThreeOrder(cubic, p, 0.02); }},
            {"DoBezierPlanRCS", [&](Path& p) { return algo::bezier_plan::DoBezierPlanRCS(s, c.end, p, 0.02); }},
            {"DoBezierPlan", [&](Path& p) { return algo::bezier_plan::DoBezierPlan(s, c.end, p, 0.02); }},
            {"DoNavPlan", [&](Path& p) { return algo::bezier_plan::DoNavPlan(s, c.end, p, 0.02); }},
        };
        for (auto const& planner : planners) {
            SCOPED_TRACE(planner.name);
            // The samplers read only positions, and DoNavPlan heads along start to end: a NaN end
            // heading is no fault of theirs.
            bool const sampler = std::string(planner.name).find("Order") != std::string::npos;
            bool const positionsOnly = sampler || std::string(planner.name) == "DoNavPlan";
            if (positionsOnly && std::isfinite(c.end.x) && !std::isfinite(c.end.theta)) continue;
            Path path{markedTrack()};
            testing::internal::CaptureStdout();
            EXPECT_EQ(planner.plan(path), 0.0);
            std::string const out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_NE(out.find(std::string(planner.name) + ": "), std::string::npos) << out;
            EXPECT_NE(out.find(sampler && !std::isfinite(c.end.x) ? "not finite" : c.line), std::string::npos) << out;
            ASSERT_EQ(path.size(), 1u);
            EXPECT_EQ(path[0].x, -7.0);
        }
        double h = -1.0;
        double k = -1.0;
        testing::internal::CaptureStdout();
        algo::bezier_plan::KMatch(s, c.end, 0.04, h, k);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("KMatch: "), std::string::npos);
        EXPECT_EQ(h, -1.0);
    }
}

TEST(BezierPlan, RatioSearchKeepsTheFirstOfEqualScores) {
    // Under two sampling intervals no candidate takes two samples: all score alike, the first stays.
    double h = -1.0;
    double k = -1.0;
    algo::bezier_plan::KMatch(Pose(0, 0, 0), Pose(1.0, 0.4, 1.0), 0.6, h, k);
    EXPECT_EQ(h, 0.2);
    EXPECT_EQ(k, 0.2);

    // A bend has a best candidate of its own, inside the grid.
    algo::bezier_plan::KMatch(Pose(0, 0, 0), Pose(2.0, 1.0, 2.0), 0.04, h, k);
    EXPECT_GE(h, 0.2 - 1e-12);
    EXPECT_LE(h, 0.75 + 1e-12);
    EXPECT_GE(k, 0.2 - 1e-12);
    EXPECT_LE(k, 0.75 + 1e-12);
    EXPECT_FALSE(h == 0.2 && k == 0.2);
}

// The curvature changes along a sampled path, as the fit counts them.
double curvatureChanges(Path const& path) {
    double sum = 0.0;
    double previous = 0.0;
    for (auto const& t : path) {
        sum += (t.curvature - previous) * (t.curvature - previous);
        previous = t.curvature;
    }
    return sum;
}

TEST(BezierPlan, FittedPlanEndsAtTheGoalAndIsSmootherThanItsStart) {
    Pose const start(0.0, 0.0, 0.0);
    Pose const end(2.0, 1.0, kBezierTestPi / 2);
    double const dist = std::hypot(2.0, 1.0);
    double const initial[4] = {0.25 * dist, 0.5 * dist, 0.5 * dist, 0.25 * dist};
    PoseList ctrl(6);
    algo::CtrlDist2CtrlList(start, end, initial, ctrl);
    Path unfitted;
    algo::bezier_plan::DoBezierFiveOrder(ctrl, unfitted, 0.02);

    Path path;
    testing::internal::CaptureStdout();
    double const length = algo::bezier_plan::DoBezierPlan(start, end, path, 0.02);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Solver Summary"), std::string::npos);
    ASSERT_EQ(path.size(), static_cast<size_t>(dist / 0.02));
    EXPECT_NEAR(path.back().x, 2.0, 1e-12);
    EXPECT_NEAR(path.back().y, 1.0, 1e-12);
    EXPECT_NEAR(path.back().theta, kBezierTestPi / 2, 1e-9);
    EXPECT_GT(length, dist);
    double const before = curvatureChanges(unfitted);
    double const after = curvatureChanges(path);
    std::printf("curvature changes: starting distances %.6g, fitted %.6g\n", before, after);
    EXPECT_LT(after, before);
}

TEST(BezierPlan, FittedPlanUnderOneIntervalKeepsTheStartingDistances) {
    Path path{markedTrack()};
    testing::internal::CaptureStdout();
    double const d = algo::bezier_plan::DoBezierPlan(Pose(0, 0, 0), Pose(0.015, 0.0, 0.0), path, 0.005);
    // The solver never ran (its bounds would cross): no report.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Solver Summary"), std::string::npos);
    // Three steps: sampled with the starting distances, the last track at the end.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_NEAR(path.back().x, 0.015, 1e-15);
    EXPECT_TRUE(std::isfinite(d));
    for (auto const& t : path) {
        EXPECT_TRUE(std::isfinite(t.x));
        EXPECT_NEAR(t.y, 0.0, 1e-15);
    }
}

}  // namespace
