// The laser trace generator: goal placement at confirmed bends and outer times, routes with turn marks
// and merged turn chains, splitting of long straight routes, and whole runs on the kit's synthetic
// drive and on the real CARMEN trajectories.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/sim_odometry.h"
#include "sceneforge/GenLaserTrace.h"

namespace {

using genlasertrace::GenLaserTrace;
using genlasertrace::Goal;
using genlasertrace::Pose;
using genlasertrace::Route;

// Poses and outer goals are left empty here, so each test fills in the trajectory it needs before
// it runs the generator.
GenLaserTrace traceSettings(float angleThreshold, int confirmCount, float turnRadius, float segmentLength) {
    GenLaserTrace t;
    t.angleThreshold = angleThreshold;
    t.confirmCount = confirmCount;
    t.turnRadius = turnRadius;
    t.segmentLength = segmentLength;
    return t;
}

// Poses at x = index along the x axis, stamps 100 apart from 100, with the given headings.
std::vector<Pose> headingRun(std::vector<float> const& thetas) {
    std::vector<Pose> poses;
    for (size_t i = 0; i < thetas.size(); ++i) {
        // Pose i gets stamp 100 * (i + 1), which is how the expected texts name a pose:
        // "Goal_2@400" sits on index 3.
        poses.push_back(Pose{static_cast<float>(i), 0.0f, thetas[i], 100 * (i + 1)});
    }
    return poses;
}

// The heading is fixed at 0, so turn marks expected from such goals can only come from where the
// goals lie, not from their headings.
Goal goalAt(float x, float y, uint64_t stamp, std::string name) { return Goal{Pose{x, y, 0.0f, stamp}, name}; }

// A blank follows every goal, the last one included, so expected texts end in a blank and an empty
// list gives an empty text.
std::string goalText(std::vector<Goal> const& goals) {
    std::string s;
    for (Goal const& g : goals) s += g.name + "@" + std::to_string(g.pose.stamp) + " ";
    return s;
}

// "from>to" per route, "*" after a turn.
std::string routeText(std::vector<Route> const& routes) {
    std::string s;
    for (Route const& r : routes) s += r.from.name + ">" + r.to.name + (r.turn ? "* " : " ");
    return s;
}

double routeLength(Route const& r) { return std::hypot(r.to.pose.x - r.from.pose.x, r.to.pose.y - r.from.pose.y); }

// Exact float equality is meant: two joined routes must carry the very same point, not a near one.
// Name and heading are not compared.
bool samePlace(Goal const& a, Goal const& b) {
    return a.pose.stamp == b.pose.stamp && a.pose.x == b.pose.x && a.pose.y == b.pose.y;
}

// The heading difference of the generator, written out here for the checks.
double wrappedDiff(float a, float b) {
    // The short way round the circle: 3.1 against -3.1 differs by 6.2, which is above pi, so the
    // result is 2 * pi - 6.2, about 0.083. This holds while both headings lie within one full turn
    // of each other.
    double d = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    return d > M_PI ? 2 * M_PI - d : d;
}

struct TraceCounts {
    size_t goals = 0, routes = 0, turns = 0, pieces = 0;
};

// What every run must give: routes chained from the first pose to the last without a gap, every inner
// goal of the placement at a confirmed bend, and straight routes under 1.5 segment lengths.
TraceCounts checkRun(GenLaserTrace const& trace) {
    TraceCounts counts;
    // The goals are generated apart from the run because the routes alone no longer show where
    // goals were placed: turn chains are merged and long routes are cut.
    std::vector<Goal> const goals = trace.GenGoals();
    std::vector<Route> const routes = trace.Run();
    counts.goals = goals.size();
    counts.routes = routes.size();
    EXPECT_FALSE(routes.empty());
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and this return keeps front() and back() off an empty list.
    if (routes.empty()) return counts;
    EXPECT_EQ(routes.front().from.pose.stamp, trace.poses.front().stamp);
    EXPECT_EQ(routes.back().to.pose.stamp, trace.poses.back().stamp);
    for (size_t i = 0; i + 1 < routes.size(); ++i) {
        EXPECT_TRUE(samePlace(routes[i].to, routes[i + 1].from)) << "gap after route " << i;
    }
    for (Route const& r : routes) {
        EXPECT_TRUE(r.flag);
        if (r.turn) {
            ++counts.turns;
        } else {
            // The piece count is the length in segments rounded to the nearest whole number, so
            // the longest straight route is one just under 1.5 segments that stays whole; 1.6
            // segments already become two of 0.8. The 1e-3 allows for float coordinates. Turns are
            // exempt, as they are never split.
            EXPECT_LT(routeLength(r), 1.5 * trace.segmentLength + 1e-3) << r.from.name << ">" << r.to.name;
        }
        // Searching from index 5 steps over the underscore of "Goal_", so "Goal_4" does not match
        // but "Goal_4_1" does. Only routes that start at a cut are counted: a route in three
        // pieces adds 2.
        if (r.from.name.find('_', 5) != std::string::npos) ++counts.pieces;
    }
    // Every inner goal closes confirmCount consecutive poses bent against the previous goal's heading.
    std::map<uint64_t, size_t> index;
    // Goals carry the stamp of the pose they were placed on, which leads back to its index.
    // emplace keeps the first index if a stamp repeats, so trajectories should have rising stamps.
    for (size_t i = 0; i < trace.poses.size(); ++i) index.emplace(trace.poses[i].stamp, i);
    float reference = trace.poses.front().theta;
    // The first and last goals mark the ends of the trajectory, not bends, and are left out. Outer
    // goals would fail this check too, so callers leave them unset.
    for (size_t g = 1; g + 1 < goals.size(); ++g) {
        size_t const at = index.at(goals[g].pose.stamp);
        EXPECT_GE(at + 1, static_cast<size_t>(trace.confirmCount));
        // The window ends at the goal's pose: with confirmCount 3 and the goal at index 6 it
        // covers poses 4, 5 and 6. If the check above failed, the unsigned subtraction wraps to a
        // huge start and the loop does not run.
        for (size_t k = at + 1 - static_cast<size_t>(trace.confirmCount); k <= at; ++k) {
            EXPECT_GT(wrappedDiff(trace.poses[k].theta, reference), trace.angleThreshold - 1e-6)
                << goals[g].name << " pose " << k;
        }
        // Moved only after the window is checked, since the bend was measured against the heading
        // of the goal before this one.
        reference = goals[g].pose.theta;
    }
    return counts;
}

}  // namespace

TEST(LaserTrace, TwoPosesGiveOneStraightRoute) {
    GenLaserTrace t = traceSettings(0.3f, 3, 0.5f, 100.0f);
    t.poses = {Pose{0, 0, 0, 10}, Pose{5, 0, 0, 20}};
    std::vector<Goal> const goals = t.GenGoals();
    // Equal headings confirm no bend, so only the two end goals remain. The end goal is numbered 2
    // here, while a single pose gives it number 1.
    EXPECT_EQ(goalText(goals), "Goal_0@10 Goal_2@20 ");
    std::vector<Route> const routes = t.Run();
    EXPECT_EQ(routeText(routes), "Goal_0>Goal_2 ");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(routes[0].flag);
}

TEST(LaserTrace, EdgeTrajectories) {
    GenLaserTrace t = traceSettings(0.3f, 3, 0.5f, 100.0f);
    EXPECT_TRUE(t.GenGoals().empty());
    EXPECT_TRUE(t.Run().empty());
    t.outerGoals = {{5, "outer"}};
    EXPECT_TRUE(t.GenGoalsFromOuter().empty());
    EXPECT_TRUE(t.Run().empty());
    // One pose: two goals at it, the outer goals ignored.
    t.poses = {Pose{1, 2, 0, 10}};
    EXPECT_EQ(goalText(t.GenGoals()), "Goal_0@10 Goal_1@10 ");
    // The route of zero length from the pose to itself is kept.
    EXPECT_EQ(routeText(t.Run()), "Goal_0>Goal_1 ");
}

TEST(LaserTrace, GoalsNeedConfirmCountBentPosesInARow) {
    struct Case {
        char const* label;
        std::vector<float> thetas;
        float threshold;
        std::string goals;
    };
    Case const cases[] = {
        {"two bent poses, then back: no goal", {0, 1, 1, 0, 0}, 0.5f, "Goal_0@100 Goal_2@500 "},
        {"the count restarts at the pose back", {0, 1, 1, 0, 1, 1, 1, 1}, 0.5f, "Goal_0@100 Goal_2@700 Goal_3@800 "},
        {"a goal on the last pose shares it", {0, 0, 1, 1, 1}, 0.5f, "Goal_0@100 Goal_2@500 Goal_3@500 "},
        {"the reference moves to the goal's heading",
         {0, 1, 1, 1, 1, 1, 1, 2, 2, 2},
         0.5f,
         "Goal_0@100 Goal_2@400 Goal_3@1000 Goal_4@1000 "},
        {"3.1 against -3.1 is a small change", {3.1f, -3.1f, -3.1f, -3.1f}, 0.1f, "Goal_0@100 Goal_2@400 "},
        {"3.1 against -3.1 above a smaller threshold",
         {3.1f, -3.1f, -3.1f, -3.1f},
         0.08f,
         "Goal_0@100 Goal_2@400 Goal_3@400 "},
        {"equal to the threshold is no bend", {0, 0.5f, 0.5f, 0.5f}, 0.5f, "Goal_0@100 Goal_2@400 "},
    };
    // In the restart case the straight pose at index 3 clears two bent ones, so indices 4 to 6
    // confirm the goal at 700. In the moving reference case poses 4 to 6 match the new heading 1,
    // and only the three poses at heading 2 give another goal, at 1000. The end goal is added even
    // when a bend goal already sits on the last pose.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        GenLaserTrace t = traceSettings(c.threshold, 3, 0.5f, 100.0f);
        t.poses = headingRun(c.thetas);
        EXPECT_EQ(goalText(t.GenGoals()), c.goals);
    }
}

TEST(LaserTrace, OuterGoalsLandOnTheNearestPose) {
    GenLaserTrace t = traceSettings(0.3f, 3, 0.5f, 100.0f);
    t.poses = headingRun({0, 0, 0});  // stamps 100, 200, 300
    // Stamps outside the trajectory go to its first or last pose. 150 lies exactly between 100 and
    // 200 and goes to the later one.
    t.outerGoals = {{50, "early"}, {120, "near"}, {150, "mid"}, {200, "on"}, {350, "late"}};
    EXPECT_EQ(goalText(t.GenGoalsFromOuter()), "early@100 near@100 mid@200 on@200 late@300 ");
    // Joined to the placed goals and sorted by stamp; equal stamps keep the placed goal first.
    EXPECT_EQ(goalText(t.GenGoals()), "Goal_0@100 early@100 near@100 mid@200 on@200 Goal_2@300 late@300 ");
}

TEST(LaserTrace, TurnMarksAndTurnChains) {
    struct Case {
        char const* label;
        std::vector<Goal> goals;
        std::string routes;
    };
    // A long leg east, then short legs that bend at every goal, then a long leg west.
    Case const cases[] = {
        {"three collinear goals", {goalAt(0, 0, 1, "a"), goalAt(5, 0, 2, "b"), goalAt(10, 0, 3, "c")}, "a>b b>c "},
        {"four short turns merge",
         {goalAt(0, 0, 1, "a"), goalAt(10, 0, 2, "b"), goalAt(10, 1, 3, "c"), goalAt(9, 1, 4, "d"),
          goalAt(9, 2, 5, "e"), goalAt(8, 2, 6, "f"), goalAt(-10, 2, 7, "g")},
         "a>b b>f* f>g "},
        {"three short turns merge",
         {goalAt(0, 0, 1, "a"), goalAt(10, 0, 2, "b"), goalAt(10, 1, 3, "c"), goalAt(9, 1, 4, "d"),
          goalAt(9, 2, 5, "e"), goalAt(9, 12, 6, "f")},
         "a>b b>e* e>f "},
        {"two short turns stay",
         {goalAt(0, 0, 1, "a"), goalAt(10, 0, 2, "b"), goalAt(10, 1, 3, "c"), goalAt(9, 1, 4, "d"),
          goalAt(-10, 1, 5, "e")},
         "a>b b>c* c>d* d>e "},
        {"a long route leaving a bend is no turn",
         {goalAt(0, 0, 1, "a"), goalAt(10, 0, 2, "b"), goalAt(10, 5, 3, "c"), goalAt(9, 5, 4, "d"),
          goalAt(-10, 5, 5, "e")},
         "a>b b>c c>d* d>e "},
        {"one goal", {goalAt(0, 0, 1, "a")}, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // With these settings the bent legs of length 1 count as turns and the one of length 5
        // does not. Three or more turns in a row become one from the first goal to the last, as
        // b>c, c>d, d>e become b>e; two in a row stay as they are.
        GenLaserTrace const t = traceSettings(0.5f, 3, 1.0f, 100.0f);
        EXPECT_EQ(routeText(t.FilterGoals(c.goals)), c.routes);
    }
}

TEST(LaserTrace, LongStraightRoutesSplitIntoEqualJoinedPieces) {
    struct Case {
        char const* label;
        float lengthInSegments;
        size_t pieces;
    };
    Case const cases[] = {
        {"exactly one segment", 1.0f, 1}, {"1.4 segments", 1.4f, 1}, {"2.4 segments", 2.4f, 2},
        {"2.6 segments", 2.6f, 3},        {"1.6 segments", 1.6f, 2}, {"7.2 segments", 7.2f, 7},
    };
    float const s = 2.0f;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        GenLaserTrace const t = traceSettings(0.5f, 3, 1.0f, s);
        // Diagonal, so both coordinates are interpolated; stamps 1000 to 7000.
        float const l = c.lengthInSegments * s / std::sqrt(2.0f);
        // The end headings 0.3 and 0.7 both differ from pi / 4, so an inner goal that copied or
        // blended them would fail the heading check below.
        Route const route{true, false, Goal{Pose{1, 1, 0.3f, 1000}, "Goal_4"},
                          Goal{Pose{1 + l, 1 + l, 0.7f, 7000}, "Goal_5"}};
        std::vector<Route> const out = t.PostProcess({route});
        ASSERT_EQ(out.size(), c.pieces);
        EXPECT_TRUE(samePlace(out.front().from, route.from));
        EXPECT_EQ(out.front().from.name, "Goal_4");
        EXPECT_TRUE(samePlace(out.back().to, route.to));
        EXPECT_EQ(out.back().to.name, "Goal_5");
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_FALSE(out[k].turn);
            EXPECT_NEAR(routeLength(out[k]), c.lengthInSegments * s / c.pieces, 1e-4);
            if (k + 1 == out.size()) continue;
            Goal const& inner = out[k].to;
            EXPECT_TRUE(samePlace(inner, out[k + 1].from));
            EXPECT_EQ(inner.name, "Goal_4_" + std::to_string(k + 1));
            EXPECT_NEAR(inner.pose.theta, M_PI / 4, 1e-6);  // the route's heading
            // Stamps are spread evenly by piece: three pieces put the inner goals at 3000 and
            // 5000, and seven put the first at 1857.
            EXPECT_EQ(inner.pose.stamp, 1000 + std::llround(6000.0 * static_cast<double>(k + 1) / c.pieces));
        }
    }
    // A route of 10^10 segments is cut into the most pieces there may be, still joined end to end.
    GenLaserTrace const fine = traceSettings(0.5f, 3, 1.0f, 0.1f);
    // 1e9 over a segment length of 0.1 gives 10^10 pieces, more than a 32-bit integer holds, so
    // the limit has to apply before the count is used as one.
    Route const far{true, false, goalAt(0, 0, 1, "a"), goalAt(1e9f, 0, 2, "b")};
    std::vector<Route> const capped = fine.SplitLongRouteToSegments(far);
    ASSERT_EQ(capped.size(), static_cast<size_t>(GenLaserTrace::kMaxRoutePieces));
    EXPECT_TRUE(samePlace(capped.front().from, far.from));
    EXPECT_TRUE(samePlace(capped.back().to, far.to));
    for (size_t k = 0; k + 1 < capped.size(); ++k) {
        if (!samePlace(capped[k].to, capped[k + 1].from)) {
            // One failure is enough; without the break a broken join could print a message for
            // each of very many pieces.
            ADD_FAILURE() << "piece " << k << " is not joined to the next";
            break;
        }
    }
    // Near 1e9 neighbouring floats are 64 apart, so piece lengths are uneven and the tolerance is
    // a wide 1000.
    EXPECT_NEAR(routeLength(capped[1]), 1e9 / GenLaserTrace::kMaxRoutePieces, 1e9 * 1e-6);
    // A turn is never split, however long.
    GenLaserTrace const t = traceSettings(0.5f, 3, 1.0f, s);
    // 25 segment lengths long, so only the turn mark keeps it whole.
    Route const turn{true, true, goalAt(0, 0, 1, "a"), goalAt(50, 0, 2, "b")};
    EXPECT_EQ(routeText(t.PostProcess({turn})), "a>b* ");
}

TEST(LaserTrace, SyntheticDriveGivesGoalsAtTheCorners) {
    std::vector<testkit::Vec2> const corners = {{0, 0}, {10, 0}, {10, 8}, {2, 8}, {2, 14}};
    std::vector<testkit::Pose2> const drive = testkit::driveThrough(corners, 0.05, 0.05);
    ASSERT_GT(drive.size(), 500u);
    GenLaserTrace t = traceSettings(0.3f, 3, 0.5f, 3.0f);
    for (size_t i = 0; i < drive.size(); ++i) {
        t.poses.push_back(Pose{static_cast<float>(drive[i].x), static_cast<float>(drive[i].y),
                               static_cast<float>(drive[i].theta), 1000 + 100 * i});
    }
    TraceCounts const counts = checkRun(t);
    std::vector<Goal> const goals = t.GenGoals();
    // Inner goals only at the three corners (turns on the spot), and at least one at each.
    std::vector<int> atCorner(corners.size(), 0);
    for (size_t g = 1; g + 1 < goals.size(); ++g) {
        bool found = false;
        for (size_t c = 1; c + 1 < corners.size(); ++c) {
            // The drive turns on the spot, so a goal placed during a turn lies on the corner
            // itself, within a millimetre.
            if (std::hypot(goals[g].pose.x - corners[c].x, goals[g].pose.y - corners[c].y) < 1e-3) {
                ++atCorner[c];
                found = true;
            }
        }
        EXPECT_TRUE(found) << goals[g].name << " at " << goals[g].pose.x << "," << goals[g].pose.y;
    }
    // A quarter turn of about 1.57 rad can pass the 0.3 threshold several times, as each goal
    // moves the reference heading, so a corner may hold more than one goal.
    for (size_t c = 1; c + 1 < corners.size(); ++c) EXPECT_GE(atCorner[c], 1) << "corner " << c;
    std::cout << "synthetic drive: " << t.poses.size() << " poses, " << counts.goals << " goals, " << counts.routes
              << " routes (" << counts.turns << " turns, " << counts.pieces << " split pieces)\n";
}

TEST(LaserTrace, RealTrajectoriesChainWithoutGaps) {
    auto const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        GenLaserTrace t = traceSettings(0.35f, 3, 1.0f, 3.0f);
        for (auto const& scan : log.scans) {
            uint64_t const stamp = static_cast<uint64_t>(std::llround(scan.timestamp * 1000.0));
            // Scans that round to the same millisecond are dropped as well; a repeated stamp would
            // make the lookup from goal to pose in checkRun ambiguous.
            if (!t.poses.empty() && stamp <= t.poses.back().stamp) continue;  // stamps must rise
            t.poses.push_back(Pose{static_cast<float>(scan.pose.x), static_cast<float>(scan.pose.y),
                                   static_cast<float>(scan.pose.theta), stamp});
        }
        ASSERT_GT(t.poses.size(), 100u);
        TraceCounts const counts = checkRun(t);
        // Two goals are the trajectory's ends, so a third proves at least one confirmed bend.
        EXPECT_GT(counts.goals, 2u);  // every log turns somewhere
        std::cout << log.name << ": " << t.poses.size() << " poses, " << counts.goals << " goals, " << counts.routes
                  << " routes (" << counts.turns << " turns, " << counts.pieces << " split pieces)\n";
    }
}
