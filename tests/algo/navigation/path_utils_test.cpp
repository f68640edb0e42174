// The studio's path utilities: cutting, following, free-space checks, smoothing and inflation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/travel_map.h"

using algo::RobotState;
using algo::StudioPath;

namespace {

// Callers that omit the last two arguments get heading 0 and speed 0; fields not set here keep
// whatever RobotState gives them by default.
RobotState pathState(double x, double y, double theta = 0.0, double vx = 0.0) {
    RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    s.vx = vx;
    return s;
}

// Gives each state heading 0.3 and speed 0.7 as markers, so a test can tell a heading computed
// from the geometry from one carried over.
StudioPath pathOf(std::vector<std::pair<double, double>> const& xy) {
    StudioPath p;
    for (auto const& v : xy) p.push_back(pathState(v.first, v.second, 0.3, 0.7));
    return p;
}

// Compares positions only, not heading or speed. The size assertion comes first because it guards
// the indexing below; when it fails it leaves only this helper, and the calling test runs on.
void expectPositions(StudioPath const& path, std::vector<std::pair<double, double>> const& xy) {
    ASSERT_EQ(path.size(), xy.size());
    for (size_t i = 0; i < xy.size(); ++i) {
        EXPECT_NEAR(path[i].x, xy[i].first, 1e-12) << "state " << i;
        EXPECT_NEAR(path[i].y, xy[i].second, 1e-12) << "state " << i;
    }
}

// An open grid of `w` × `h` cells of `res` metres at the origin, with the listed cells blocked.
algo::GridMapFeasible openGrid(int w, int h, double res, std::vector<std::pair<int, int>> const& blockedColRow = {}) {
    algo::GridMapFeasible g;
    g.width = w;
    g.height = h;
    g.resolution = res;
    g.cells.assign(static_cast<size_t>(w * h), 1);
    // Cells are stored row by row, so the pair (2, 3) on a grid 10 wide clears cell 3 * 10 + 2 =
    // 32. Pairs must lie inside the grid, as the index is not checked.
    for (auto const& c : blockedColRow) g.cells[static_cast<size_t>(c.second * w + c.first)] = 0;
    return g;
}

}  // namespace

TEST(StudioPathUtils, AngleNormalisationIsBoundedAndKeepsOrdinaryValues) {
    struct Case {
        double in, out;
    };
    // The range is half open: -pi comes back as pi. The last input needs two full turns, -13 + 4
    // pi being about -0.43.
    for (Case const& c : std::vector<Case>{{0.5, 0.5},
                                           {M_PI, M_PI},
                                           {-M_PI, M_PI},
                                           {3 * M_PI / 2, -M_PI / 2},
                                           {7.0, 7.0 - 2 * M_PI},
                                           {-13.0, -13.0 + 4 * M_PI}}) {
        EXPECT_DOUBLE_EQ(algo::normalizePathAngle(c.in), c.out) << c.in;
    }
    // At these magnitudes neighbouring doubles lie further apart than 2 pi, so taking off one turn
    // at a time would never change the value. Only the bounds are checked.
    for (double huge : {1e300, -1e300, 1e18, std::numeric_limits<double>::max()}) {
        double const a = algo::normalizePathAngle(huge);
        EXPECT_GT(a, -M_PI) << huge;
        EXPECT_LE(a, M_PI) << huge;
    }
    // NaN compares unequal even to itself, hence isnan. Infinity has no angle either and also
    // gives NaN.
    EXPECT_TRUE(std::isnan(algo::normalizePathAngle(std::nan(""))));
    EXPECT_TRUE(std::isnan(algo::normalizePathAngle(HUGE_VAL)));
}

TEST(StudioPathUtils, CutPathSharesTheCutState) {
    StudioPath const path = pathOf({{0, 0}, {1, 0}, {2, 0}, {2, 2}});
    struct Case {
        std::string label;
        double length;
        std::vector<std::pair<double, double>> front, back;
    };
    // The segments are 1, 1 and 2 m long. A cut at 2.5 uses up the first two and goes 0.5 m into
    // the third, giving (2, 0.5) as the end of the front and the start of the back. From 4 m on
    // nothing is left over, and the back is empty rather than a lone end state.
    std::vector<Case> const cases = {
        {"at an inner state", 2.0, {{0, 0}, {1, 0}, {2, 0}}, {{2, 0}, {2, 2}}},
        {"inside a segment", 2.5, {{0, 0}, {1, 0}, {2, 0}, {2, 0.5}}, {{2, 0.5}, {2, 2}}},
        {"at the end", 4.0, {{0, 0}, {1, 0}, {2, 0}, {2, 2}}, {}},
        {"beyond the end", 9.0, {{0, 0}, {1, 0}, {2, 0}, {2, 2}}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both outputs start with a stale state, so the cases also show that cutPath replaces
        // their contents instead of appending.
        StudioPath front{pathState(9, 9)}, back{pathState(9, 9)};
        algo::cutPath(path, c.length, front, back);
        expectPositions(front, c.front);
        expectPositions(back, c.back);
    }
    StudioPath front, back;
    algo::cutPath(path, 2.5, front, back);
    // The inserted state takes the heading of the segment it lies on, straight up here, and not
    // the 0.3 of its neighbours; the speed does stay at theirs.
    EXPECT_NEAR(front.back().theta, M_PI / 2, 1e-12);
    EXPECT_DOUBLE_EQ(front.back().vx, 0.7);
    // The path itself as the front.
    StudioPath self = path;
    // Input and front output are one object, so the input must not be cleared before it has been
    // read. The result is three old states plus the cut state.
    algo::cutPath(self, 2.5, self, back);
    EXPECT_EQ(self.size(), 4u);
    // One state makes no segment to cut. Both outputs still hold states from the calls above and
    // must come back empty.
    algo::cutPath(StudioPath{pathState(1, 1)}, 1.0, front, back);
    EXPECT_TRUE(front.empty());
    EXPECT_TRUE(back.empty());
}

TEST(StudioPathUtils, SubPathAndLookahead) {
    StudioPath const path = pathOf({{0, 0}, {1, 0}, {1, 1}});
    // Without the exact flag the path ends at an existing state, even for length 0; with it a
    // state is placed at the length itself, which for 0 repeats the start.
    expectPositions(algo::subPath(path, 0.0, false), {{0, 0}, {1, 0}});
    expectPositions(algo::subPath(path, 0.0, true), {{0, 0}, {0, 0}});
    expectPositions(algo::subPath(path, 1.5, true), {{0, 0}, {1, 0}, {1, 0.5}});
    expectPositions(algo::subPath(path, 1.5, false), {{0, 0}, {1, 0}, {1, 1}});
    expectPositions(algo::subPath(path, 5.0, true), {{0, 0}, {1, 0}, {1, 1}});
    EXPECT_TRUE(algo::subPath({}, 1.0, true).empty());
    // An argument of -1 runs to the end of the path, and a start index past the last state gives
    // an empty result.
    expectPositions(algo::subvec(path, 1, -1), {{1, 0}, {1, 1}});
    expectPositions(algo::subvec(path, 1, 1), {{1, 0}});
    EXPECT_TRUE(algo::subvec(path, 7, 2).empty());

    auto const beyond = algo::lookaheadPose(path, 3.0);
    EXPECT_DOUBLE_EQ(beyond.x, 1.0);
    EXPECT_DOUBLE_EQ(beyond.y, 1.0);
    EXPECT_DOUBLE_EQ(beyond.theta, 0.0);  // the first segment's heading, not the last
    auto const inside = algo::lookaheadPose(path, 1.25);
    EXPECT_NEAR(inside.x, 1.0, 1e-12);
    EXPECT_NEAR(inside.y, 0.25, 1e-12);
    EXPECT_NEAR(inside.theta, M_PI / 2, 1e-12);
    // The odd starting value shows that a path without a segment leaves the index untouched.
    int index = -7;
    EXPECT_EQ(algo::pathAngle(StudioPath{pathState(0, 0)}, index, 1.0), 0.0);
    EXPECT_EQ(index, -7);
    // The states lie 0, 1 and 2 m along, so index 2 is the first to reach 1.5 m; pi/4 is the
    // direction from (0, 0) straight to it at (1, 1).
    EXPECT_NEAR(algo::pathAngle(path, index, 1.5), M_PI / 4, 1e-12);
    EXPECT_EQ(index, 2);
    // The sign is second path minus first: -pi/2 - 0.
    EXPECT_NEAR(algo::pathAngleDiff(path, pathOf({{0, 0}, {0, -1}}), 0.5), -M_PI / 2, 1e-12);
    EXPECT_DOUBLE_EQ(algo::pathLength(path), 2.0);
}

TEST(StudioPathUtils, NavPathUpdateAndEatPathNode) {
    struct Case {
        std::string label;
        RobotState robot;
        bool result;
        std::vector<std::pair<double, double>> path;
    };
    // A false result does not mean an unchanged path: the robot 2.5 m aside is put in front of it.
    // Behind the start the sideways offset decides, 0.05 m being projected onto the extended line
    // and 0.5 m leaving the path alone.
    std::vector<Case> const cases = {
        {"2.5 m beside: robot first", pathState(1, 2.5), false, {{1, 2.5}, {0, 0}, {4, 0}}},
        {"on the way: projected", pathState(1, 0.5), true, {{1, 0}, {4, 0}}},
        {"behind the start", pathState(-1, 0.5), false, {{0, 0}, {4, 0}}},
        {"just behind the start", pathState(-1, 0.05), true, {{-1, 0}, {4, 0}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        StudioPath path = pathOf({{0, 0}, {4, 0}});
        EXPECT_EQ(algo::navPathUpdate(path, c.robot), c.result);
        expectPositions(path, c.path);
    }
    StudioPath two = pathOf({{0, 0}, {1, 0}});
    EXPECT_FALSE(algo::eatPathNode(two, 0.0, pathState(0, 0), algo::RobotSpeed(0.3, 0, 0)));
    EXPECT_EQ(two.size(), 2u);
    // The robot at the first state, the next waypoint 0.4 m on: the first state is eaten.
    StudioPath three = pathOf({{0, 0}, {0.4, 0}, {0.4, 1}});
    EXPECT_TRUE(algo::eatPathNode(three, 0.0, pathState(0.05, 0), algo::RobotSpeed(0.3, 0, 0)));
    expectPositions(three, {{0.4, 0}, {0.4, 1}});
    // Waypoints 2 m apart are not within reach.
    StudioPath far = pathOf({{0, 0}, {2, 0}, {2, 1}});
    EXPECT_FALSE(algo::eatPathNode(far, 0.0, pathState(0, 0), algo::RobotSpeed(0.3, 0, 0)));
    EXPECT_EQ(far.size(), 3u);
}

TEST(StudioPathUtils, LineFreeCheckReportsTheFirstBlockedCell) {
    algo::GridMapFeasible const g = openGrid(10, 10, 0.1, {{2, 3}});
    std::vector<algo::point<double>> report;
    // Only the start cell is blocked.
    EXPECT_FALSE(algo::lineFreeCheck(algo::Line(0.2, 0.3, 0.8, 0.3), &g, 0.0, report));
    // The report holds the line's start, its end and the blocked point, in that order. After a
    // free line the third entry is reset, as the check for 0.0 below shows.
    ASSERT_EQ(report.size(), 3u);
    EXPECT_DOUBLE_EQ(report[0].x, 0.2);
    EXPECT_DOUBLE_EQ(report[1].x, 0.8);
    EXPECT_NEAR(report[2].x, 0.2, 1e-12);
    EXPECT_NEAR(report[2].y, 0.3, 1e-12);
    EXPECT_TRUE(algo::lineFreeCheck(algo::Line(0.2, 0.5, 0.8, 0.5), &g, 0.0, report));
    EXPECT_DOUBLE_EQ(report[2].x, 0.0);
    // Outside cells read -1: free for blocked value 0, blocked for -1.
    EXPECT_TRUE(algo::lineFreeCheck(algo::Line(-1, -1, 5, -1), &g, 0.0, report));
    EXPECT_FALSE(algo::lineFreeCheck(algo::Line(-1, -1, 5, -1), &g, -1.0, report));
    // Far and non-finite ends end at once.
    EXPECT_FALSE(algo::lineFreeCheck(algo::Line(-1e300, 0.3, 1e300, 0.3), &g, 0.0, report));
    // At y = 0.3 the endless line still crosses the blocked cell, while at y = 50 it misses the
    // grid. Walking 2e300 m cell by cell would never finish.
    EXPECT_TRUE(algo::lineFreeCheck(algo::Line(-1e300, 50, 1e300, 50), &g, 0.0, report));
    EXPECT_FALSE(algo::lineFreeCheck(algo::Line(std::nan(""), 0, 0, 0), &g, 0.0, report));
    EXPECT_FALSE(algo::lineFreeCheck(algo::Line(0, 0, 1, 1), nullptr, 0.0, report));
    EXPECT_TRUE(algo::pathFreeCheck(pathOf({{0.5, 0.5}}), &g, 0.0, report));
    // Despite its name, collisionCheck returns true when the line is free: y = 0.3 runs through
    // the blocked cell, y = 0.5 does not.
    EXPECT_FALSE(algo::collisionCheck({0.0, 0.3}, {0.9, 0.3}, &g));
    algo::TravelMap travel;
    ASSERT_TRUE(travel.loadFeasibleMap(g));
    EXPECT_TRUE(algo::collisionCheck({0.0, 0.5}, {0.9, 0.5}, &travel));
    // With a length, only the front up to the state that reaches it is checked.
    EXPECT_FALSE(algo::pathSafeCheck(pathOf({{0.1, 0.3}, {0.3, 0.3}, {0.9, 0.3}}), &travel, 0.05, report));
    // The first segment, 0.9 to 0.7, already reaches 0.05 m, so the blocked cell near x = 0.2 is
    // not looked at. A negative length checks the whole path and finds it.
    EXPECT_TRUE(algo::pathSafeCheck(pathOf({{0.9, 0.3}, {0.7, 0.3}, {0.0, 0.3}}), &travel, 0.05, report));
    EXPECT_FALSE(algo::pathSafeCheck(pathOf({{0.9, 0.3}, {0.7, 0.3}, {0.0, 0.3}}), &travel, -1.0, report));
}

TEST(StudioPathUtils, SmoothPathCutsShortDetoursOnly) {
    algo::GridMapFeasible const g = openGrid(100, 100, 0.05);
    struct Case {
        std::string label;
        StudioPath path;
        size_t size;
    };
    // The labels give the straight distance between the ends, not the way walked: the first detour
    // has two legs of 0.25 m over a 0.3 m gap.
    std::vector<Case> const cases = {
        {"0.3 m detour around nothing", pathOf({{1, 1}, {1.15, 1.2}, {1.3, 1}}), 2},
        {"0.6 m detour stays", pathOf({{1, 1}, {1.3, 1.2}, {1.6, 1}}), 3},
        {"two states", pathOf({{1, 1}, {1.1, 1}}), 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        StudioPath p = c.path;
        algo::SmoothPath(p, &g);
        EXPECT_EQ(p.size(), c.size);
        EXPECT_DOUBLE_EQ(p.front().x, c.path.front().x);
        EXPECT_DOUBLE_EQ(p.back().x, c.path.back().x);
    }
    // A wall under the short cut keeps the detour.
    algo::GridMapFeasible const walled = openGrid(100, 100, 0.05, {{23, 20}, {23, 21}, {23, 19}});
    // The short cut along y = 1 passes x = 1.15, which is column 23 and row 20 at 0.05 m per cell.
    // Blocking rows 19 to 21 covers rounding to either side, and the detour's tip at row 24 stays
    // clear.
    StudioPath p = pathOf({{1, 1}, {1.15, 1.2}, {1.3, 1}});
    algo::SmoothPath(p, &walled);
    EXPECT_EQ(p.size(), 3u);
}

TEST(StudioPathUtils, InflatePointListMakesRings) {
    std::vector<algo::point<double>> const points{{1.0, 1.0}};
    std::vector<algo::point<double>> const ring = algo::inflatePointList(points, 0.3, 0.05);
    ASSERT_FALSE(ring.empty());
    for (auto const& p : ring) {
        // Ring points sit on a 0.05 m grid, so their distance may miss the radius; the band allows
        // two cells each way. The lower bound also proves the ring hollow, without the original
        // point.
        double const d = std::hypot(p.x - 1.0, p.y - 1.0);
        EXPECT_GT(d, 0.3 - 0.1) << p.x << ", " << p.y;
        EXPECT_LT(d, 0.3 + 0.1) << p.x << ", " << p.y;
    }
    // Points must rise strictly by y, then by x, which also rules out duplicates. The 1e-9
    // tolerance treats nearly equal y values as one row.
    for (size_t i = 1; i < ring.size(); ++i) {
        bool const ordered = ring[i].y > ring[i - 1].y + 1e-9 ||
                             (std::fabs(ring[i].y - ring[i - 1].y) < 1e-9 && ring[i].x > ring[i - 1].x);
        EXPECT_TRUE(ordered) << i;
    }
    // Small radius, empty list: unchanged. Too fine a grid: unchanged with a line.
    auto const same = algo::inflatePointList(points, 0.04, 0.05);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].x, 1.0);
    EXPECT_TRUE(algo::inflatePointList({}, 0.3, 0.05).empty());
    testing::internal::CaptureStdout();
    // A span of 1e9 m at 0.05 m means 2e10 cells along each side, far too many to allocate, so the
    // two points come back as they were.
    auto const huge = algo::inflatePointList({{0, 0}, {1e9, 1e9}}, 0.3, 0.05);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("inflatePointList"), std::string::npos);
    EXPECT_EQ(huge.size(), 2u);
    // Two points sharing ring cells give each cell once.
    auto const two = algo::inflatePointList({{1.0, 1.0}, {1.0, 1.0}}, 0.3, 0.05);
    EXPECT_EQ(two.size(), ring.size());
}
