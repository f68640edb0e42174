#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/foundation/ray_tracing.h"
#include "algo/foundation/scan_matcher.h"

using algo::GridMap;
using Cell = algo::point<int>;
using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

namespace {

GridMap zeros(int w, int h, double res, double ox = 0, double oy = 0)
{
    GridMap m;
    m.width = w;
    m.height = h;
    m.resolution = res;
    m.origin = algo::point<double>(ox, oy);
    m.cells.assign(static_cast<size_t>(h), std::vector<double>(static_cast<size_t>(w), 0.0));
    return m;
}

// An L-shaped room corner and a box, sampled every 2 cm, in the robot frame.
Points roomScan()
{
    Points pts;
    for (double x = -1.5; x <= 2.0; x += 0.02) pts.push_back({x, 1.5});
    for (double y = -1.0; y <= 1.5; y += 0.02) pts.push_back({2.0, y});
    for (double x = -0.5; x <= 0.3; x += 0.02) pts.push_back({x, -1.0});
    for (double y = -1.0; y <= -0.4; y += 0.02) pts.push_back({-0.5, y});
    return pts;
}

Points moved(Points const& pts, Pose const& pose)
{
    Points out;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : pts) out.push_back({pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y});
    return out;
}

int stopAtFirst(int, int, void*) { return 0; }

}  // namespace

TEST(RayTrace, DigitalLines)
{
    struct Case {
        char const* label;
        Cell a, b;
        std::vector<Cell> cells;
    };
    std::vector<Case> cases = {
        {"shallow", {0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow reversed", {3, 1}, {0, 0}, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"diagonal", {0, 0}, {2, 2}, {{0, 0}, {1, 1}, {2, 2}}},
        {"single cell", {4, -2}, {4, -2}, {{4, -2}}},
        {"steep downwards", {0, 0}, {1, -3}, {{0, 0}, {0, -1}, {1, -2}, {1, -3}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Cell> const line = algo::rayTrace(c.a, c.b);
        EXPECT_EQ(line, c.cells) << c.label;
    }
    EXPECT_EQ(algo::rayTrace({0, 0}, {5, 2}, stopAtFirst, nullptr), std::vector<Cell>{Cell(0, 0)});
    // Stopped on the first walked cell, which is the far endpoint: the line holds that cell alone.
    EXPECT_EQ(algo::rayTrace({5, 2}, {0, 0}, stopAtFirst, nullptr), std::vector<Cell>{Cell(0, 0)});
}

TEST(RayTrace, AbsurdlyLongLineIsRefused)
{
    testing::internal::CaptureStdout();
    std::vector<Cell> const line = algo::rayTrace({0, 0}, {2000000000, 7});
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(line.empty());
    EXPECT_NE(out.find("Error [gridLine]"), std::string::npos);
}

// The walk by rows hands over the cells of the cell-by-cell walk, in its order: a shallow line (four
// cells or more to a row) a row's run at a time (each run one row's cells, left to right), any other
// line cell by cell. Lines of every octant, rows, columns, diagonals, one cell, shallow lines of one and
// of many rows, lines at the slope where the runs begin, and random lines.
TEST(RayTrace, RowRunsAreTheWalkedCellsInOrder) {
    int const w = 300, h = 300;
    // Cell (x, y) holds y * w + x, so a handed pointer names its cell.
    std::vector<std::vector<double>> rows(static_cast<size_t>(h), std::vector<double>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[y][x] = static_cast<double>(y * w + x);
    struct Case {
        char const* label;
        Cell a, b;
    };
    std::vector<Case> cases = {
        {"one cell", {7, 9}, {7, 9}},
        {"row right", {3, 5}, {40, 5}},
        {"row left", {40, 5}, {3, 5}},
        {"column up", {6, 2}, {6, 50}},
        {"column down", {6, 50}, {6, 2}},
        {"diagonal", {10, 10}, {60, 60}},
        {"anti-diagonal", {60, 10}, {10, 60}},
        {"two cells on a row", {4, 4}, {5, 4}},
        {"two cells diagonal", {4, 4}, {5, 5}},
        {"shallow one row step", {0, 0}, {200, 1}},
        {"shallow down", {0, 150}, {290, 140}},
        {"shallow left down", {290, 150}, {0, 140}},
        {"left up", {290, 20}, {5, 97}},
        {"just under diagonal", {0, 0}, {100, 99}},
        {"steep", {50, 0}, {51, 280}},
        {"steep left", {250, 30}, {120, 290}},
        {"nearly even", {1, 1}, {150, 100}},
        {"a quarter", {0, 0}, {200, 50}},
        {"a quarter left down", {200, 60}, {0, 10}},
        {"just over a quarter", {0, 0}, {199, 50}},
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> ux(0, w - 1), uy(0, h - 1);
    std::vector<std::string> labels;
    labels.reserve(400);  // the cases keep pointers to the labels
    for (int k = 0; k < 400; ++k) {
        labels.push_back("random " + std::to_string(k));
        cases.push_back({labels.back().c_str(), {ux(rng), uy(rng)}, {ux(rng), uy(rng)}});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> walked;
        algo::forEachLineCell(c.a, c.b, [&](int x, int y) {
            walked.push_back(y * w + x);
            return true;
        });
        std::vector<int> handed;
        bool const shallow = std::abs(c.b.x - c.a.x) >= 4 * std::abs(c.b.y - c.a.y);
        int cells = 0, runs = 0;
        bool const done = algo::forEachLineRunOfRows(
            c.a, c.b, rows.data(),
            [&](double* p, int64_t n) {
                ++runs;
                ASSERT_GT(n, 0);
                for (int64_t i = 0; i < n; ++i) handed.push_back(static_cast<int>(p[i]));
                // One row's run: its cells sit side by side on one row.
                EXPECT_EQ(static_cast<int>(p[0]) / w, static_cast<int>(p[n - 1]) / w);
            },
            [&](double& v) {
                ++cells;
                handed.push_back(static_cast<int>(v));
            });
        EXPECT_TRUE(done);
        EXPECT_EQ(handed, walked);
        if (shallow) {
            EXPECT_EQ(cells, 0);
            EXPECT_EQ(runs, std::abs(c.b.y - c.a.y) + 1);  // a shallow line meets each row once
        } else {
            EXPECT_EQ(runs, 0);
        }
    }
    // A line too long to walk is refused as the cell walk refuses it, with nothing handed over.
    testing::internal::CaptureStdout();
    int handed = 0;
    bool const done = algo::forEachLineRunOfRows(
        Cell(0, 0), Cell(2000000000, 7), rows.data(), [&](double*, int64_t) { ++handed; }, [&](double&) { ++handed; });
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(done);
    EXPECT_EQ(handed, 0);
    EXPECT_NE(out.find("Error [gridLine]"), std::string::npos);
}

TEST(GridUpdate, InitMapMakesAnUnknownSquare)
{
    GridMap m;
    algo::initMap(m, Pose(1, 2, 0.7), 10, 0.05);
    EXPECT_EQ(m.width, 200);
    EXPECT_EQ(m.height, 200);
    ASSERT_EQ(m.cells.size(), 200u);
    EXPECT_EQ(m.cells[17][123], -1.0);
    EXPECT_DOUBLE_EQ(m.origin.x, -4.0);
    EXPECT_DOUBLE_EQ(m.origin.y, -3.0);

    for (auto [size, res] : {std::pair<double, double>{10, 0}, {-1, 0.05}, {1e5, 0.05}, {10, NAN}}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(algo::initMap(m, Pose(0, 0, 0), size, res));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a library prints nothing on its own";
        EXPECT_EQ(m.width, 0);
        EXPECT_TRUE(m.cells.empty());
    }
}

TEST(GridUpdate, EndPointStampsAGaussian)
{
    GridMap m = zeros(20, 20, 0.05);
    Points const hit{{0.5, 0.5}};
    algo::updateMapEndPoint(m, Pose(0, 0, 0), hit);
    EXPECT_DOUBLE_EQ(m.cells[10][10], 1.0);
    EXPECT_NEAR(m.cells[10][11], std::exp(-0.5), 1e-12);
    EXPECT_NEAR(m.cells[9][10], std::exp(-0.5), 1e-12);
    EXPECT_NEAR(m.cells[13][13], std::exp(-2 * 0.15 * 0.15 / 0.005), 1e-12);
    EXPECT_EQ(m.cells[14][10], 0.0);
    GridMap again = m;
    algo::updateMap(again, Pose(0, 0, 0), hit, 0);
    EXPECT_EQ(again.cells, m.cells);
    algo::updateMap(again, Pose(0, 0, 0), hit, 3);  // unknown type: nothing
    EXPECT_EQ(again.cells, m.cells);
}

TEST(GridUpdate, RaycastClearsUnknownAtOnceAndKnownByFivePercent)
{
    GridMap m;
    algo::initMap(m, Pose(0, 0, 0), 4, 0.05);  // origin (-2, -2), robot at cell (40, 40)
    m.cells[40][50] = 1.0;                      // a known cell on the ray along +x
    algo::updateMapRaycast(m, Pose(0, 0, 0), Points{{1.0, 0}});
    EXPECT_EQ(m.cells[40][45], 0.0);
    EXPECT_NEAR(m.cells[40][50], 0.95, 1e-12);
    // The ray ends 0.2 m beyond the hit: the last 10 cells aim at the hit's weight.
    EXPECT_NEAR(m.cells[40][60], algo::gaussianWeight(std::hypot(60.5 * 0.05 - 2 - 1.0, 40.5 * 0.05 - 2)), 1e-12);
    EXPECT_EQ(m.cells[40][70], -1.0);
    EXPECT_EQ(m.cells[41][45], -1.0);
}

// The ray walk of the map update must visit exactly the cells of rayTrace (it computes them without
// storing the line): every unknown cell it clears lies on the traced line, and every traced cell
// inside the map is cleared.
TEST(GridUpdate, RaycastVisitsTheTracedCells)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-2.5, 2.5);
    for (int k = 0; k < 200; ++k) {
        GridMap m;
        algo::initMap(m, Pose(0, 0, 0), 6, 0.05);
        Pose const pose(u(rng) * 0.3, u(rng) * 0.3, u(rng));
        Points const p{{u(rng), u(rng)}};
        algo::updateMapRaycast(m, pose, p);
        double const h = std::hypot(p[0].x, p[0].y);
        double const c = std::cos(pose.theta), s = std::sin(pose.theta);
        double const f = (h + 0.2) / h;
        double const ex = pose.x + c * p[0].x * f - s * p[0].y * f, ey = pose.y + s * p[0].x * f + c * p[0].y * f;
        Cell const robot(static_cast<int>(std::trunc((pose.x + 3) / 0.05)), static_cast<int>(std::trunc((pose.y + 3) / 0.05)));
        Cell const end(static_cast<int>(std::trunc((ex + 3) / 0.05)), static_cast<int>(std::trunc((ey + 3) / 0.05)));
        std::set<std::pair<int, int>> traced;
        for (auto const& cell : algo::rayTrace(robot, end)) {
            if (cell.x < 0 || cell.y < 0 || cell.x >= 120 || cell.y >= 120) break;
            traced.insert({cell.x, cell.y});
        }
        std::set<std::pair<int, int>> touched;
        for (int r = 0; r < 120; ++r)
            for (int col = 0; col < 120; ++col)
                if (m.cells[static_cast<size_t>(r)][static_cast<size_t>(col)] != -1.0) touched.insert({col, r});
        ASSERT_EQ(touched, traced) << "ray " << k;
    }
}

TEST(GridUpdate, RayGaussianLimitsTheRayAndStampsNearPoints)
{
    // The weight table is filled once per process from the first map's resolution: every test here
    // uses 0.05 m so that the order of the tests does not matter.
    GridMap m;
    algo::initMap(m, Pose(0, 0, 0), 30, 0.05);  // origin (-15, -15), robot cell (300, 300)
    algo::updateMapRayGaussian(m, Pose(0, 0, 0), Points{{0.1, 0}});
    EXPECT_EQ(m.cells[300][301], algo::gaussianWeight(0.05));  // stamped, no ray cleared it first
    EXPECT_EQ(m.cells[300][302], 1.0);
    EXPECT_EQ(m.cells[300][300], algo::gaussianWeight(0.1));
    algo::updateMapRayGaussian(m, Pose(0, 0, 0), Points{{0, 20}});
    EXPECT_EQ(m.cells[300 + 120][300], 0.0);   // 6 m out on the ray
    EXPECT_EQ(m.cells[300 + 196][300], 0.0);   // 9.8 m: the ray's end
    EXPECT_EQ(m.cells[300 + 198][300], -1.0);  // beyond the ray, untouched
}

// A far stray point is walked only while the ray is inside the map: no allocation of its length.
TEST(GridUpdate, FarStrayPointIsWalkedOnlyInsideTheMap)
{
    GridMap m;
    algo::initMap(m, Pose(0, 0, 0), 4, 0.05);
    algo::updateMapRaycast(m, Pose(0, 0, 0), Points{{1e9, 0}, {NAN, 1}, {0, 0}});
    EXPECT_EQ(m.cells[40][79], 0.0);
    EXPECT_EQ(m.cells[41][79], -1.0);
    algo::updateMapRayGaussian(m, Pose(0, 0, 0), Points{{0, -1e12}});
    EXPECT_EQ(m.cells[0][40], 0.0);
}

TEST(ScanMatcher, MatchWeightCountsEveryPointButOnlyKnownCells)
{
    GridMap m = zeros(10, 10, 0.1);
    m.cells[2][3] = 0.8;
    m.cells[5][5] = -1.0;
    Points const pts{{0.3, 0.2}, {0.5, 0.5}, {50, 50}, {0.31, 0.19}};
    EXPECT_DOUBLE_EQ(algo::matchWeight(m, pts, false), 1.6 / 4);
    EXPECT_DOUBLE_EQ(algo::matchWeight(m, pts, true), 0.6 / 4);
    EXPECT_EQ(algo::matchWeight(m, Points{}, true), 0.0);
}

TEST(ScanMatcher, StageWithoutAGoodScoreKeepsThePose)
{
    GridMap m = zeros(50, 50, 0.05);
    Pose pose(0.3, 0.4, 0.1);
    EXPECT_EQ(algo::bruteForceSearch(m, pose, roomScan(), 0.05, 0.1, 0.02, 0.04, false), 0.0);
    EXPECT_EQ(pose, Pose(0.3, 0.4, 0.1));
}

TEST(ScanMatcher, RecoversAKnownOffsetAgainstReferencePoints)
{
    Points const reference = roomScan();
    struct Case {
        char const* label;
        Pose truth;
        bool penalize;
        double isolated;
    };
    for (Case c : {Case{"plain", {0.2, -0.1, 0.05}, false, 0}, Case{"penalized", {0.12, 0.07, -0.04}, true, 0},
                   Case{"isolated removed", {-0.15, 0.2, 0.08}, false, 0.1}}) {
        // The scan seen from `truth`: reference points expressed in that frame.
        Pose const inv = algo::absoluteDifference(Pose(0, 0, 0), c.truth);
        Points scan = moved(reference, inv);
        scan.push_back({8, 8});  // one stray point
        Pose pose(0, 0, 0);
        testing::internal::CaptureStdout();
        double const score = algo::scanMatching(reference, scan, pose, 0.05, c.penalize, c.isolated, {});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.label;
        EXPECT_GT(score, 0.4) << c.label;
        EXPECT_NEAR(pose.x, c.truth.x, 0.03) << c.label;
        EXPECT_NEAR(pose.y, c.truth.y, 0.03) << c.label;
        EXPECT_NEAR(pose.theta, c.truth.theta, 0.0100) << c.label;
        EXPECT_GT(algo::matchWeight(reference, scan, pose, 0.05, c.isolated), 0.5) << c.label;
    }
}

TEST(ScanMatcher, InvalidParametersFallBackToTheDefaultStages)
{
    Points const reference = roomScan();
    Points const scan = moved(reference, algo::absoluteDifference(Pose(0, 0, 0), Pose(0.1, 0, 0)));
    Pose pose(0, 0, 0);
    testing::internal::CaptureStdout();
    algo::scanMatching(reference, scan, pose, 0.05, false, 0, {{1.0}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error [ScanMatching]: Set match params, but not valid. Use default params.\n");
    EXPECT_NEAR(pose.x, 0.1, 0.03);
}

TEST(ScanMatcher, AngleOffsetsAccumulateByAddition)
{
    // With angle step 0.01 and range 0.05 the eleventh accumulated offset lies just above 0.05 and is
    // not tried: a scan turned by exactly 0.05 is found at 0.04.
    Points const reference = roomScan();
    Points const scan = moved(reference, algo::absoluteDifference(Pose(0, 0, 0), Pose(0, 0, 0.05)));
    Pose pose(0, 0, 0);
    GridMap m = zeros(200, 200, 0.05, -5, -5);
    algo::updateMapEndPoint(m, Pose(0, 0, 0), reference);
    algo::scanMatching(m, pose, scan, false, 0, {{0.05, 0.2, 0.01, 0.05}});
    EXPECT_NEAR(pose.theta, 0.04, 1e-9);
}

// Steps of zero would never advance; huge stages and huge temporary grids are refused too.
TEST(ScanMatcher, RefusesZeroStepsHugeStagesAndHugeGrids)
{
    GridMap m = zeros(100, 100, 0.05, -2.5, -2.5);
    Points const scan = roomScan();
    algo::updateMapEndPoint(m, Pose(0, 0, 0), scan);
    struct Case {
        char const* label;
        std::vector<std::vector<double>> params;
        std::string message;
    };
    std::vector<Case> cases = {
        {"zero step", {{0, 0.2, 0.01, 0.05}}, "Error [bruteForceSearch]"},
        {"zero angle step", {{0.05, 0.2, 0, 0.05}}, "Error [bruteForceSearch]"},
        {"negative step", {{-0.05, 0.2, 0.01, 0.05}}, "Error [bruteForceSearch]"},
        {"huge stage", {{1e-4, 10, 0.001, 1}}, "Error [bruteForceSearch]"},
        {"short later row", {{0.05, 0.1, 0.01, 0.02}, {0.01}}, "stopped there"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Pose pose(0.01, 0.02, 0.0);
        testing::internal::CaptureStdout();
        algo::scanMatching(m, pose, scan, false, 0, c.params);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.label << ": " << out;
        if (c.params.size() == 1) {
            EXPECT_EQ(pose, Pose(0.01, 0.02, 0.0)) << c.label;
        }
    }
    Points reference = scan;
    reference.push_back({1e5, 1e5});
    Pose pose(0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(algo::scanMatching(reference, scan, pose, 0.05, false, 0, {}), 0.0);
    EXPECT_EQ(algo::matchWeight(reference, scan, pose, 0.05, 0), 0.0);
    EXPECT_EQ(algo::scanMatching(scan, scan, pose, 0.0, false, 0, {}), 0.0);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error [scanMatching]"), std::string::npos);
    EXPECT_EQ(pose, Pose(0, 0, 0));
}
