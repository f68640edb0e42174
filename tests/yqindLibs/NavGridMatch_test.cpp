// Grid matching of the navigation library: the empty map, the three map updates, the brute-force
// search with its stages and penalties, match weights and the small grid mapper GridSLAM.
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/sim_world.h"
#include "loc/slam/grid_slam.h"
#include "loc/slam/scan_matcher.h"

using namespace yqind_libs;

namespace {

// The expected kernel value at a distance in metres, with a sigma of 0.05 m. It is not normalised:
// 1 at the hit, exp(-0.5), about 0.607, at 0.05 m, and exp(-4.5), about 0.011, at 0.15 m.
double gmGauss(double d) { return std::exp(-(d * d) / (2 * 0.05 * 0.05)); }

// A grid of `n` x `n` cells of `value` at `res` with its origin at (0, 0).
GridMap gmGrid(int n, double res, double value) { return GridMap((n - 1) * res, 0, (n - 1) * res, 0, res, value); }

// Exact equality is enough, because a cell no update touched still holds the very value it was
// filled with. NaN equals nothing, so it cannot be counted this way.
int gmCount(GridMap const& m, double value) {
    int k = 0;
    for (auto const& row : m.cells)
        for (double v : row) k += v == value;
    return k;
}

double const gmNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(NavGridMatch, InitMapIsASquareOfUnknownCellsAroundThePose) {
    GridMap m = gmGrid(3, 0.1, 0.5);
    // The old 3 x 3 grid is replaced. A side of 10 m at 0.05 m gives 200 cells, and the origin
    // lies half a side before the pose: 2 - 5 = -3 and -1 - 5 = -6. The heading plays no part, as
    // the square is not turned.
    initMap(m, RobotPose(2, -1, 0.7), 10, 0.05);
    ASSERT_EQ(m.width, 200);
    ASSERT_EQ(m.height, 200);
    ASSERT_EQ(m.cells.size(), 200u);
    EXPECT_EQ(gmCount(m, -1.0), 200 * 200);
    EXPECT_DOUBLE_EQ(m.originX, -3);
    EXPECT_DOUBLE_EQ(m.originY, -6);
    EXPECT_DOUBLE_EQ(m.resolution, 0.05);
    // Bad sizes are refused with a line and leave no cells.
    for (double size : {0.0, -1.0, gmNaN}) {
        initMap(m, RobotPose(), size, 0.05);
        EXPECT_TRUE(m.cells.empty());
        EXPECT_EQ(m.width, 0);
    }
}

// A hit writes a 7 x 7 Gaussian window centred on its cell, and each cell keeps the larger of its
// old and new value, so evidence from earlier scans is not weakened.
TEST(NavGridMatch, EndPointSplatsTheKernelAndNeverLowers) {
    GridMap m = gmGrid(20, 0.05, -1);
    m.cells[10][11] = 0.9;
    // The point lands at 0.1 + 0.41 = 0.51 m, and 0.51 / 0.05 = 10.2 is cut to 10.
    updateMap(m, RobotPose(0.1, 0.1, 0), {point<double>(0.41, 0.41)}, 0);  // hit cell (10, 10) by truncation
    EXPECT_DOUBLE_EQ(m.cells[10][10], 1.0);
    EXPECT_DOUBLE_EQ(m.cells[10][11], 0.9);  // above K[0][1] = exp(-0.5): kept
    EXPECT_NEAR(m.cells[10][9], gmGauss(0.05), 1e-12);
    // The corner of the window, three cells away in both directions, gets exp(-9), about 0.0001:
    // tiny, but no longer unknown.
    EXPECT_NEAR(m.cells[13][7], gmGauss(std::hypot(3, 3) * 0.05), 1e-12);
    EXPECT_EQ(m.cells[14][10], -1.0);  // outside the 7 x 7 window
    // Exactly 49 cells differ from -1, the preset 0.9 being one of them.
    EXPECT_EQ(gmCount(m, -1.0), 400 - 49);
    // Any model other than 0, 1 and 2 changes nothing.
    GridMap const before = m;
    updateMap(m, RobotPose(), {point<double>(0.2, 0.2)}, 3);
    EXPECT_EQ(m.cells, before.cells);
}

// Compact cells store a probability as a byte scaled by 252, so a hit is 252. The codes above that
// are not probabilities and must survive an update.
TEST(NavGridMatch, CompactEndPointKeepsItsSpecialCodes) {
    GridMapCompact m;
    ASSERT_TRUE(buildGridMapCompact(m, Range2D(0, 0.95, 0, 0.95), 0.05));
    std::fill(m.cells.begin(), m.cells.end(), kCompactUnknown);
    // Takes column before row and returns a reference, so the same helper serves to preset cells
    // and to read them.
    auto at = [&](int col, int row) -> uint8_t& { return m.cells[static_cast<size_t>(col + row * m.width)]; };
    at(11, 10) = 253;
    at(9, 10) = 254;
    at(10, 11) = 200;  // 200 / 252 above exp(-0.5)
    updateMap(m, RobotPose(), {point<double>(0.51, 0.51)}, 0);
    EXPECT_EQ(at(10, 10), 252);
    EXPECT_EQ(at(11, 10), 253);
    EXPECT_EQ(at(9, 10), 254);
    EXPECT_EQ(at(10, 11), 200);
    // exp(-0.5) * 252 is about 152.9 and is stored as 153, which is also why the preset 200 one
    // cell above the hit is kept.
    EXPECT_EQ(at(10, 9), static_cast<uint8_t>(std::lround(gmGauss(0.05) * 252)));
    EXPECT_EQ(at(10, 14), kCompactUnknown);
}

// The ray runs from the robot's cell to 0.2 m behind the hit. Its last ten cells get the Gaussian
// of their distance to the hit, and those before them are cleared to 0; a ray of ten cells or
// fewer is therefore Gaussian from its first cell.
TEST(NavGridMatch, RaycastOfFiveCellsIsGaussianAllAlong) {
    struct Case {
        std::string label;
        double range;
    };
    for (Case const& c : {Case{"ray of 5 cells", 0.01}, Case{"ray of 25 cells", 1.0}}) {
        SCOPED_TRACE(c.label);
        GridMap m = gmGrid(60, 0.05, -1);
        RobotPose const pose(0.525, 0.525, 0);
        updateMapRaycast(m, pose, {point<double>(c.range, 0)});
        double const hitX = 0.525 + c.range;
        // For the range 0.01 the ray ends at 0.735 / 0.05 = 14.7, column 14, so it has 5 cells
        // from column 10 on. For 1.0 it ends at 34.5, column 34, with 25 cells, of which the first
        // 15 are cleared.
        int const last = static_cast<int>((0.525 + c.range + 0.2) / 0.05);
        int const n = last - 10 + 1;
        for (int col = 10; col <= last; ++col) {
            int const k = col - 10;
            // The distance is taken from the cell's centre, half a cell past its index, to the
            // exact hit and not to the hit's cell.
            double const want = k < n - 10 ? 0.0 : gmGauss(std::fabs((col + 0.5) * 0.05 - hitX));
            EXPECT_NEAR(m.cells[10][static_cast<size_t>(col)], want, 1e-12) << col;
            if (n <= 10) {
                EXPECT_GT(m.cells[10][static_cast<size_t>(col)], 0.0) << col;
            }
        }
        EXPECT_EQ(m.cells[10][static_cast<size_t>(last + 1)], -1.0);
        // The beam is one row high: apart from its n cells the whole 60 x 60 map stays unknown.
        EXPECT_EQ(gmCount(m, -1.0), 3600 - n);
        // A second pass blends 5 % toward the target.
        double const before = m.cells[10][10];
        m.cells[10][10] = 0.5;
        updateMapRaycast(m, pose, {point<double>(c.range, 0)});
        // For the long ray the target is 0, so 0.5 becomes 0.475; for the short one it is about
        // 0.98 and gives about 0.524.
        EXPECT_NEAR(m.cells[10][10], 0.5 + 0.05 * (before - 0.5), 1e-12);
    }
}

// Two effects meet here: cells between the robot and some distance short of the hit are cleared,
// and the hit gets the 7 x 7 kernel. On a long ray a stretch between the two stays unknown.
TEST(NavGridMatch, RayGaussianClearsShortOfTheHitAndSplats) {
    GridMap m;
    initMap(m, RobotPose(), 30, 0.05);  // 600 x 600, origin (-15, -15), the robot at cell 300
    updateMapRayGaussian(m, RobotPose(), {point<double>(12, 0)});
    auto const& row = m.cells[300];
    for (int col = 300; col <= 496; ++col) ASSERT_EQ(row[static_cast<size_t>(col)], 0.0) << col;  // up to 9.8 m
    EXPECT_EQ(row[497], -1.0);
    EXPECT_EQ(row[536], -1.0);
    // Column 540 is (12 + 15) / 0.05. The kernel reaches three cells to column 537, so 497 to 536
    // are neither cleared nor written.
    EXPECT_DOUBLE_EQ(row[540], 1.0);  // the hit at 12 m
    EXPECT_NEAR(row[541], gmGauss(0.05), 1e-12);
    EXPECT_NEAR(row[537], gmGauss(0.15), 1e-12);

    GridMap near;
    initMap(near, RobotPose(), 2, 0.05);  // the robot at cell 20
    // The hit is only two cells from the robot, too short for any clearing, so only the 49 kernel
    // cells change.
    updateMapRayGaussian(near, RobotPose(), {point<double>(0.1, 0)});
    EXPECT_EQ(gmCount(near, 0.0), 0);  // nothing cleared
    EXPECT_DOUBLE_EQ(near.cells[20][22], 1.0);
    EXPECT_EQ(gmCount(near, -1.0), 1600 - 49);

    // Clearing blends a known cell 5 % toward free.
    initMap(near, RobotPose(), 2, 0.05);
    // The hit at 0.6 m falls on column 32 and its kernel starts at column 29, so column 25 is
    // changed by the clearing alone: 0.8 * 0.95 = 0.76.
    near.cells[20][25] = 0.8;
    updateMapRayGaussian(near, RobotPose(), {point<double>(0.6, 0)});
    EXPECT_NEAR(near.cells[20][25], 0.76, 1e-12);
}

TEST(NavGridMatch, RayUpdatesSkipPointsAtRangeZero) {
    // A point at range zero has no direction to trace a ray along, so both ray models leave even
    // the robot's own cell unknown.
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        GridMap m = gmGrid(20, 0.05, -1);
        updateMap(m, RobotPose(0.5, 0.5, 0), {point<double>(0, 0)}, model);
        EXPECT_EQ(gmCount(m, -1.0), 400);
    }
}

TEST(NavGridMatch, RayGaussianKernelFollowsEachMapsResolution) {
    // Maps of two resolutions updated from several threads at once, each thread's first call among
    // them: every map gets the kernel of its own resolution.
    std::vector<GridMap> maps;
    for (int i = 0; i < 8; ++i) {
        GridMap m;
        // The resolution alternates from map to map, so neighbouring threads need different
        // kernels; one kernel kept from whichever call came first would be wrong for half of the
        // maps.
        initMap(m, RobotPose(), 2, i % 2 ? 0.1 : 0.04);
        maps.push_back(m);
    }
    std::vector<std::thread> threads;
    // Each thread works on its own map, and the vector no longer grows once threads hold
    // references into it. Any state they share is inside the update itself.
    for (auto& m : maps) threads.emplace_back([&m] { updateMapRayGaussian(m, RobotPose(), {point<double>(0.5, 0)}); });
    // All threads are joined before a map is read, so the checks below do not race with the
    // updates.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < maps.size(); ++i) {
        double const res = maps[i].resolution;
        int const hit = nearestCell(0.5, maps[i].originX, res), row = nearestCell(0, maps[i].originY, res);
        EXPECT_DOUBLE_EQ(maps[i].cells[static_cast<size_t>(row)][static_cast<size_t>(hit)], 1.0) << i;
        // One row away the distance is one cell, so the value depends on the resolution:
        // exp(-0.32), about 0.73, at 0.04 m and exp(-2), about 0.14, at 0.1 m.
        EXPECT_NEAR(maps[i].cells[static_cast<size_t>(row + 1)][static_cast<size_t>(hit)], gmGauss(res), 1e-12) << i;
    }
}

// A point at the robot's own position does not move when the heading changes, so every heading
// scores the same. The search replaces its best only by a strictly better one and goes upward, so
// the lowest heading of the window wins: 0.3 - 0.2 = 0.1.
TEST(NavGridMatch, SinglePointSearchKeepsTheFirstBestHeading) {
    struct Case {
        std::string label;
        double theta;
        double want;
    };
    for (Case const& c : {Case{"plain", 0.3, 0.1}, Case{"across pi", -3.1, -3.3 + 2 * M_PI}}) {
        SCOPED_TRACE(c.label);
        GridMap m = gmGrid(40, 0.05, 0);
        m.cells[20][20] = 1;
        RobotPose pose(1, 1, c.theta);
        // The arguments after the scan are linear step and range, then angular step and range,
        // then whether to penalise distance from the guess. The heading found is folded into one
        // turn: -3.1 - 0.2 = -3.3 comes back as about 2.98.
        double const score = bruteForceSearch(m, pose, {point<double>(0, 0)}, 0.1, 0.5, 0.1, 0.2, false);
        EXPECT_DOUBLE_EQ(score, 1.0);
        EXPECT_NEAR(pose.x, 1, 1e-9);
        EXPECT_NEAR(pose.y, 1, 1e-9);
        EXPECT_NEAR(pose.theta, c.want, 1e-12);
    }
}

TEST(NavGridMatch, SearchPenaltiesAndTheAcceptanceBound) {
    struct Case {
        std::string label;
        double offset;
        double cell;
        bool penalize;
        double score;
    };
    // The penalty grows as 15 d^2 for small offsets and as 3 d - 0.15 beyond. Both give 0.15 at
    // 0.1 m, so there is no jump where they meet. A score has to be above 0.4 to count; otherwise
    // the search returns 0 and leaves the pose.
    Case const cases[] = {
        {"0.05 m: 15 d^2", 0.05, 1.0, true, 1 - 0.0375},    {"0.2 m: 3 d - 0.15", 0.2, 1.0, true, 1 - 0.45},
        {"0.1 m: both branches", 0.1, 1.0, true, 1 - 0.15}, {"exactly 0.4 is not found", 0.0, 0.4, false, 0.0},
        {"just above 0.4", 0.0, 0.41, false, 0.41},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMap m = gmGrid(60, 0.05, 0);
        // One supporting cell lies at the offset to the right of the guess, so the only candidate
        // with any score is the one shifted by exactly that offset.
        m.cells[20][20 + static_cast<size_t>(std::lround(c.offset / 0.05))] = c.cell;
        RobotPose pose(1, 1, 0);
        // With step and range equal, the candidates per axis are just minus one step, zero and
        // plus one step. Offset 0 still needs a positive step.
        double const step = c.offset > 0 ? c.offset : 0.05;
        double const score = bruteForceSearch(m, pose, {point<double>(0, 0)}, step, step, 0.1, 0, c.penalize);
        EXPECT_NEAR(score, c.score, 1e-12);
        EXPECT_NEAR(pose.x, c.score > 0 ? 1 + c.offset : 1, 1e-12);
        EXPECT_DOUBLE_EQ(pose.y, 1);
    }
}

TEST(NavGridMatch, SearchWindowsAreSymmetric) {
    // Offsets taken by index reach both ends of every window, +0.5 m and +14 deg included.
    struct Case {
        std::string label;
        double dx;
        double dtheta;
    };
    for (Case const& c : {Case{"+0.5 m", 0.5, 0}, Case{"-0.5 m", -0.5, 0}, Case{"+14 deg", 0, deg2rad(14)},
                          Case{"-14 deg", 0, -deg2rad(14)}}) {
        SCOPED_TRACE(c.label);
        // Two points on opposite sides of the robot fix position and heading together: a wrong
        // heading that still hits one cell misses the other.
        GridMap m = gmGrid(120, 0.05, 0);
        // Points 2 m ahead and behind; their only support sits where the candidate (dx, dtheta) puts them.
        double const wx = 3 + c.dx + 2 * std::cos(c.dtheta), wy = 3 + 2 * std::sin(c.dtheta);
        m.cells[static_cast<size_t>(nearestCell(wy, 0, 0.05))][static_cast<size_t>(nearestCell(wx, 0, 0.05))] = 1;
        RobotPose pose(3, 3, 0);
        m.cells[static_cast<size_t>(nearestCell(3 - 2 * std::sin(c.dtheta), 0, 0.05))]
               [static_cast<size_t>(nearestCell(3 + c.dx - 2 * std::cos(c.dtheta), 0, 0.05))] = 1;
        double const score = bruteForceSearch(m, pose, {point<double>(2, 0), point<double>(-2, 0)}, 0.1, 0.5,
                                              deg2rad(2), deg2rad(14), false);
        // The full score needs both points on their cells, which only the candidate at the very
        // end of the window achieves. A window that stops one step short would lose at least one
        // of them.
        EXPECT_DOUBLE_EQ(score, 1.0);
        EXPECT_NEAR(pose.x, 3 + c.dx, 1e-9);
        EXPECT_NEAR(pose.theta, c.dtheta, 1e-9);
    }
}

TEST(NavGridMatch, ScanOutsideTheMapOrBadStepsLeaveThePose) {
    // Every cell is 1, so a single point that reached the grid by mistake would give a score above
    // 0.
    GridMap const m = gmGrid(20, 0.05, 1);
    struct Case {
        std::string label;
        PointList scan;
        double step;
    };
    // A step of zero or NaN cannot divide the window into candidates, and a NaN coordinate has no
    // cell. All of these end with score 0 and the pose as it was.
    Case const cases[] = {
        {"every point outside", {point<double>(50, 50), point<double>(-50, 3)}, 0.1},
        {"non-finite points", {point<double>(gmNaN, 0), point<double>(0, gmNaN)}, 0.1},
        {"zero step", {point<double>(0, 0)}, 0.0},
        {"NaN step", {point<double>(0, 0)}, gmNaN},
        {"empty scan", {}, 0.1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPose pose(0.5, 0.5, 0.1);
        EXPECT_EQ(bruteForceSearch(m, pose, c.scan, c.step, 0.5, 0.1, 0.2, true), 0.0);
        EXPECT_EQ(pose.x, 0.5);
        EXPECT_EQ(pose.theta, 0.1);
    }
    // Half the points unusable: the mean still divides by every point.
    RobotPose pose(0.5, 0.5, 0);
    // A range of 0 for both position and heading leaves the guess as the only candidate. Two
    // points score 1 and the NaN point scores 0, and the sum is divided by three.
    EXPECT_DOUBLE_EQ(bruteForceSearch(m, pose, {point<double>(0, 0), point<double>(0, 0), point<double>(gmNaN, 0)},
                                      0.05, 0, 0.1, 0, false),
                     2.0 / 3);
}

TEST(NavGridMatch, StageListMessageAndDefaults) {
    GridMap m = gmGrid(100, 0.05, 0);
    PointList scan;
    for (int i = 0; i < 20; ++i) scan.emplace_back(1.0, -0.5 + 0.05 * i);  // a corner 1 m ahead
    for (int i = 0; i < 20; ++i) scan.emplace_back(0.05 * i, 0.5);
    // The map is drawn from the scan itself at the true pose, so (2.5, 2.5, 0) is the answer every
    // stage list must come back to.
    updateMapEndPoint(m, RobotPose(2.5, 2.5, 0), scan);
    struct Case {
        std::string label;
        MatchStages stages;
        bool message;
    };
    // A stage is four numbers: linear step, linear range, angular step and angular range. A list
    // with a stage of any other length is replaced by the defaults as a whole and says so; an
    // empty list selects the defaults without a word.
    Case const cases[] = {
        {"empty list: defaults, silent", {}, false},
        {"three values: defaults with the message", {{0.1, 0.5, 0.1}}, true},
        {"own stages", {{0.05, 0.2, 0.02, 0.1}, {0.01, 0.05, 0.005, 0.02}}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The guess is off by 0.1 m, -0.05 m and 0.03 rad, which lies within the windows of the
        // table's own stages.
        RobotPose pose(2.6, 2.45, 0.03);
        testing::internal::CaptureStdout();
        double const score = scanMatching(m, pose, scan, true, -1, c.stages);
        std::string const out = testing::internal::GetCapturedStdout();
        // Both sides are compared as booleans, so the message must appear exactly where the table
        // says. The full text is matched, including the newline.
        EXPECT_EQ(out == "ERROR [ScanMatching]: Set match params, but not valid. Use default params.\n", c.message)
            << out;
        EXPECT_GT(score, 0.7);
        EXPECT_NEAR(pose.x, 2.5, 0.031);
        EXPECT_NEAR(pose.y, 2.5, 0.031);
        EXPECT_NEAR(pose.theta, 0, deg2rad(1.2));
    }
}

TEST(NavGridMatch, CompactSearchReadsDecodedCells) {
    GridMapCompact m;
    ASSERT_TRUE(buildGridMapCompact(m, Range2D(0, 1.95, 0, 1.95), 0.05));
    std::fill(m.cells.begin(), m.cells.end(), kCompactUnknown);
    // 126 is half of 252 and reads as 0.5. The code 254 is decoded to 2.0 and not to 254 / 252, so
    // a mean over compact cells can exceed 1: (0.5 + 2.0) / 2 = 1.25.
    m.cells[static_cast<size_t>(20 + 20 * m.width)] = 126;  // 0.5
    m.cells[static_cast<size_t>(22 + 20 * m.width)] = 254;  // 2.0
    RobotPose pose(1, 1, 0);
    PointList const scan{point<double>(0, 0), point<double>(0.1, 0)};
    EXPECT_DOUBLE_EQ(bruteForceSearch(m, pose, scan, 0.05, 0, 0.1, 0, false), 1.25);
    // A single stage without refinement must agree with the direct search, which ties the two
    // entry points together.
    EXPECT_DOUBLE_EQ(scanMatching(m, pose, scan, false, -1, {{0.05, 0.1, 0.1, 0}}), 1.25);
}

// The points are already in the map's frame. An unknown cell of -1 must not reduce the sum, and a
// point outside or not finite adds nothing.
TEST(NavGridMatch, MatchWeightCountsOnlyPositiveCells) {
    GridMap m = gmGrid(20, 0.05, -1);
    m.cells[4][4] = 0.8;
    m.cells[5][5] = 0;
    PointList const points{point<double>(0.2, 0.2), point<double>(0.25, 0.25), point<double>(5, 5),
                           point<double>(gmNaN, 0)};
    // Only the first point counts, yet the divisor is all four, so the weight is 0.2. Points off
    // the map therefore lower the weight instead of being ignored.
    EXPECT_DOUBLE_EQ(matchWeight(m, points), 0.8 / 4);
    EXPECT_EQ(matchWeight(m, PointList{}), 0.0);
}

TEST(NavGridMatch, ReferenceListMatchingRecoversAShift) {
    PointList ref;
    // Two walls at a right angle: the one along x fixes y and the heading, the one along y fixes
    // x. A single straight wall would leave the shift along it open.
    for (int i = 0; i <= 40; ++i) ref.emplace_back(0.05 * i, 0);
    for (int i = 1; i <= 30; ++i) ref.emplace_back(0, 0.05 * i);
    ref.emplace_back(-0.5, -0.5);  // markers that keep the corner off the reference grid's edges
    ref.emplace_back(2.5, 2.0);
    // The same corner seen from (0.12, -0.07, 2 deg): scan = pose^-1 * ref.
    RobotPose const truth(0.12, -0.07, deg2rad(2));
    PointList scan;
    double const c = std::cos(truth.theta), s = std::sin(truth.theta);
    for (auto const& p : ref) {
        double const dx = p.x - truth.x, dy = p.y - truth.y;
        // This is the inverse of the pose: subtract the translation, then turn by the negative
        // heading. Placed at the true pose, the scan falls back on the reference points.
        scan.emplace_back(c * dx + s * dy, -s * dx + c * dy);
    }
    RobotPose pose(0, 0, 0);
    // A grid is built from the reference points at 0.05 m for the match, and the pose is both the
    // guess going in and the result coming out.
    EXPECT_GT(scanMatching(ref, scan, pose, 0.05, false, -1, {}), 0.8);
    EXPECT_NEAR(pose.x, truth.x, 0.031);
    EXPECT_NEAR(pose.y, truth.y, 0.031);
    EXPECT_NEAR(pose.theta, truth.theta, deg2rad(0.6));
    EXPECT_GT(matchWeight(ref, scan, truth, 0.05, -1), 0.9);
    EXPECT_LT(matchWeight(ref, scan, RobotPose(0.5, 0.5, 0), 0.05, -1), 0.2);
    // Empty lists and unusable resolutions give 0 and leave the pose.
    RobotPose p(0.3, 0.3, 0);
    EXPECT_EQ(scanMatching(PointList{}, scan, p, 0.05, false, -1, {}), 0.0);
    EXPECT_EQ(scanMatching(ref, scan, p, 0.0, false, -1, {}), 0.0);
    // Two points 1e9 m apart would need 2e10 cells per side at this resolution, so the reference
    // grid is refused and the score is 0.
    EXPECT_EQ(scanMatching({point<double>(0, 0), point<double>(1e9, 1e9)}, scan, p, 0.05, false, -1, {}), 0.0);
    EXPECT_EQ(matchWeight(ref, PointList{}, truth, 0.05, -1), 0.0);
    EXPECT_EQ(p.x, 0.3);
}

TEST(NavGridMatch, GridSlamBuildsAndGrowsItsMap) {
    GridSLAM slam;
    EXPECT_TRUE(slam.getMapPoints().empty());
    // Until init has set a map there is nothing to match against or draw into, so the scan is
    // dropped.
    slam.addScan({point<double>(0, 0)}, RobotPose());  // before init: nothing
    EXPECT_TRUE(slam.map.cells.empty());

    // The corners span 1 x 0.5 m, which at 0.05 m per cell makes 21 x 11 cells including both
    // ends.
    PointList const corners{point<double>(0, 0), point<double>(1, 0), point<double>(0, 0.5), point<double>(1, 0.5)};
    slam.init(corners, RobotPose(2, 3, 0));
    ASSERT_EQ(slam.map.width, 21);
    ASSERT_EQ(slam.map.height, 11);
    EXPECT_EQ(slam.getMapPoints().size(), 4u);
    EXPECT_EQ(gmCount(slam.map, -1.0), 0);  // untouched cells hold 0

    // Wholly inside: no change of geometry.
    slam.update({point<double>(0.5, 0.25)}, RobotPose(2, 3, 0));
    EXPECT_EQ(slam.map.width, 21);
    EXPECT_DOUBLE_EQ(slam.map.originX, 2);
    // The new hit lies on a cell of its own, so the four corners become five points.
    EXPECT_EQ(slam.getMapPoints().size(), 5u);

    // 0.26 m left of the map: 6 columns grown on the left, old cells keep their world positions.
    PointList const before = slam.getMapPoints();
    // 0.26 m is 5.2 cells, and growth is by whole cells, so 6 columns are added and the origin
    // moves by 0.3 m. A shift by a fraction of a cell would move every old hit off its node.
    slam.update({point<double>(-0.26, 0.25)}, RobotPose(2, 3, 0));
    // The extent's upper edge lies a cell beyond the last cell's node, so the grown grid also gains a
    // column on the right and a row at the top.
    EXPECT_EQ(slam.map.width, 21 + 6 + 1);
    EXPECT_EQ(slam.map.height, 11 + 1);
    EXPECT_DOUBLE_EQ(slam.map.originY, 3);
    EXPECT_NEAR(slam.map.originX, 2 - 0.3, 1e-12);
    PointList const after = slam.getMapPoints();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (auto const& p : before) {
        bool kept = false;
        // Old hits are looked up by world position and not by index, because the columns added on
        // the left shift all column indices.
        for (auto const& q : after) kept = kept || (std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9);
        EXPECT_TRUE(kept) << p.x << "," << p.y;
    }

    // Bad input: a scan without a finite point changes nothing.
    GridMap const kept = slam.map;
    // Both ways into the map are tried with such a scan, update with its given pose and addScan
    // with its matching.
    slam.update({point<double>(gmNaN, 1), point<double>(0, gmNaN)}, RobotPose(2, 3, 0));
    slam.addScan({point<double>(gmNaN, 1)}, RobotPose(2, 3, 0));
    EXPECT_EQ(slam.map.cells, kept.cells);
    EXPECT_EQ(slam.map.originX, kept.originX);
}

TEST(NavGridMatch, GridSlamAddsNothingAtAWeakMatch) {
    // 3 of 10 points on the map: the best score is 0.3, not above it (the search accepts only above 0.4
    // anyway), so the scan is not added.
    GridSLAM slam;
    PointList wall;
    for (int i = 0; i < 10; ++i) wall.emplace_back(1.0, -0.25 + 0.05 * i);
    slam.init(wall, RobotPose());
    PointList weak(wall.begin(), wall.begin() + 3);
    // These seven points lie 3 m behind the robot, far outside the small map around the wall, so
    // no candidate pose gives them support together with the first three.
    for (int i = 0; i < 7; ++i) weak.emplace_back(-3.0, 0.3 * i);
    GridMap const before = slam.map;
    RobotPose p;
    EXPECT_EQ(slam.match(weak, p), 0.0);
    // addScan matches the scan by itself and draws it only after a good match, so a scan that fits
    // badly cannot spoil or enlarge the map.
    slam.addScan(weak, RobotPose());
    EXPECT_EQ(slam.map.cells, before.cells);
    EXPECT_EQ(slam.map.width, before.width);
}

TEST(NavGridMatch, GridSlamOnTheTestSiteKeepsEveryHitNearAWall) {
    testkit::World const world = testkit::World::testSite();
    // One beam per degree. The ray is cast at heading plus beam angle, but the point is stored at
    // the beam angle alone, so it is in the robot's frame as the mapper expects. Beams that hit
    // nothing within 8 m give no point.
    auto scanAt = [&](testkit::Pose2 const& pose) {
        PointList scan;
        for (int i = 0; i < 360; ++i) {
            double const a = deg2rad(i);
            testkit::RayHit hit;
            if (!world.rayCast({pose.x, pose.y}, pose.theta + a, 8.0, hit)) continue;
            scan.emplace_back(hit.range * std::cos(a), hit.range * std::sin(a));
        }
        return scan;
    };
    GridSLAM slam;
    testkit::Pose2 const start{3, 4, 0.1};
    slam.init(scanAt(start), RobotPose(start.x, start.y, start.theta));
    double worstPose = 0;
    // The 19 steps together with the scan given to init make the 20 scans. The robot moves about
    // 0.4 m between them, so neighbouring scans overlap widely.
    for (int k = 1; k < 20; ++k) {
        testkit::Pose2 const truth{3 + 0.4 * k, 4 + 0.05 * k, 0.1 + 0.02 * k};
        // The guess is off by a few centimetres and about a degree, alternating.
        double const sign = k % 2 ? 1 : -1;
        RobotPose guess(truth.x + 0.04 * sign, truth.y - 0.03 * sign, truth.theta + deg2rad(sign));
        RobotPose matched = guess;
        // The match runs on a copy of the guess and before the scan is added, so the pose error is
        // measured against a map built from earlier scans only. addScan then gets the uncorrected
        // guess and has to find the pose by itself.
        slam.match(scanAt(truth), matched);
        worstPose = std::max(worstPose, std::hypot(matched.x - truth.x, matched.y - truth.y));
        slam.addScan(scanAt(truth), guess);
    }
    PointList const hits = slam.getMapPoints();
    // Without a minimum number of hits an almost empty map would pass the wall check below.
    ASSERT_GT(hits.size(), 500u);
    double const res = slam.map.resolution;
    double worst = 0;
    for (auto const& p : hits) {
        // The cell's node (where its hits lie, to half a cell) against the nearest wall.
        double const cx = p.x, cy = p.y;
        double best = 1e9;
        for (auto const& s : world.surfaces()) {
            double const vx = s.b.x - s.a.x, vy = s.b.y - s.a.y;
            // The position of the foot of the perpendicular along the wall, as a fraction of its
            // length. Clamping it to 0 and 1 makes points past an end measure to that end and not
            // to the wall's extension. The wall must have a length above zero for the division.
            double t = ((cx - s.a.x) * vx + (cy - s.a.y) * vy) / (vx * vx + vy * vy);
            t = std::max(0.0, std::min(1.0, t));
            best = std::min(best, std::hypot(cx - s.a.x - t * vx, cy - s.a.y - t * vy));
        }
        worst = std::max(worst, best);
    }
    std::printf(
        "[ grid slam ] test site, 20 scans: %zu hit cells, worst %.1f cm from a wall; worst matched pose "
        "%.1f cm off\n",
        hits.size(), 100 * worst, 100 * worstPose);
    // The cell diagonal at 0.05 m is about 7.1 cm, so this bound scales with the map's resolution
    // and tightens if the cells get smaller.
    EXPECT_LE(worst, res * std::sqrt(2.0));  // within one cell, its diagonal
    EXPECT_LE(worstPose, res);
}
