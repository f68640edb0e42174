// Pose composition, likelihoods, inlier ratios, coverage tests, angle and pose statistics, sub-maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "algo/localization/utils_loc.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;
using Points = std::vector<point<double>>;

namespace {

// A grid at 0.05 m from `origin` whose cells run through every byte value: cell (r, c) holds
// (r * row_step + c * col_step) mod 256.
GridMapProb gradedMap(point<double> origin, int height, int width, int row_step, int col_step) {
    GridMapProb m;
    m.origin = origin;
    m.resolution = 0.05;
    m.resize(height, width, 0.0);
    for (int r = 0; r < m.height; ++r)
        for (int c = 0; c < m.width; ++c) m.cells[r][c] = static_cast<uint8_t>((r * row_step + c * col_step) % 256);
    return m;
}

// A 10 x 10 grid at 0.1 m from (0, 0), all cells 0, trust 100.
GridMapProb emptyMap() {
    GridMapProb m;
    m.origin = point<double>(0.0, 0.0);
    m.resolution = 0.1;
    m.resize(10, 10, 0.0);
    return m;
}

GridMapTrust fullTrust(GridMapProb const& m) {
    GridMapTrust t;
    t.origin = m.origin;
    t.resolution = m.resolution;
    t.width = m.width;
    t.height = m.height;
    t.cells.assign(m.height, std::vector<uint8_t>(m.width, 100));
    return t;
}

// Points whose 5 cm cells the rounding rule alone decides, step i of a pool: exactly half a cell off a
// cell's centre on x, then on y, then a hair off it on both.
void addHalfCellPoints(Points& points, int i) {
    double const half = (i + 0.5) * 0.05;
    points.emplace_back(half, 0.0);
    points.emplace_back(0.0, half);
    points.emplace_back(half + 1e-12, half - 1e-12);
}

// A point far beyond any map and two that are not numbers.
void addUnmappablePoints(Points& points) {
    points.emplace_back(1e12, -1e12);
    points.emplace_back(std::nan(""), 0.0);
    points.emplace_back(0.0, std::numeric_limits<double>::infinity());
}

// The halves score read plainly: point by point through gridIndex, occupancy x trust (0 past the
// trust grid's rows and columns), the two halves' means, floored.
double halvesReference(GridMapProb const& m, GridMapTrust const& t, Points const& scan, Pose const& p) {
    double const c = std::cos(p.theta), s = std::sin(p.theta);
    size_t const n = scan.size(), h = n / 2;
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double const x = p.x + c * scan[i].x - s * scan[i].y;
        double const y = p.y + s * scan[i].x + c * scan[i].y;
        int const col = gridIndex(x, m.origin.x, m.resolution), row = gridIndex(y, m.origin.y, m.resolution);
        if (!m.inMap(row, col)) continue;
        bool const trusted = row < static_cast<int>(t.cells.size()) && col < static_cast<int>(t.cells[row].size());
        double const v =
            kCellByteScales.occupancy[m.cells[row][col]] * (trusted ? kCellByteScales.trust[t.cells[row][col]] : 0.0);
        (i < h ? s1 : s2) += v;
    }
    double best = h > 0 ? s1 / h : 0.0;
    best = std::max(best, s2 / static_cast<double>(n - h));
    return std::max(0.7 * (s1 + s2) / static_cast<double>(n) + 0.3 * best, 1e-5);
}

struct CandidatePose {
    double x, y, theta;
};

// The inlier ratio read plainly: the share of the scan's points at the pose on a cell inside the map
// with occupancy at least the threshold, floored at 1e-5; 1e-5 for a pose off the map.
double plainInlierRatio(GridMapProb const& m, Points const& scan, Pose const& p, double threshold) {
    int const pr = gridIndex(p.y, m.origin.y, m.resolution), pc = gridIndex(p.x, m.origin.x, m.resolution);
    int count = 0;
    for (auto const& q : scan) {
        double const x = p.x + std::cos(p.theta) * q.x - std::sin(p.theta) * q.y;
        double const y = p.y + std::sin(p.theta) * q.x + std::cos(p.theta) * q.y;
        int const r = gridIndex(y, m.origin.y, m.resolution), c = gridIndex(x, m.origin.x, m.resolution);
        if (m.inMap(r, c) && m.cells[r][c] / 255.0 >= threshold) ++count;
    }
    return m.inMap(pr, pc) ? std::max(1e-5, static_cast<double>(count) / scan.size()) : 1e-5;
}

// The set form of the inlier ratios against the single-pose form and the plain reading, pose by pose.
void expectInlierRatiosOfEachPose(GridMapProb const& m, Points const& scan, std::vector<Pose> const& poses,
                                  double threshold) {
    SCOPED_TRACE(threshold);
    auto const all = getInlierRatio(m, scan, poses, threshold);
    ASSERT_EQ(all.size(), poses.size());
    for (size_t k = 0; k < poses.size(); ++k) {
        EXPECT_EQ(all[k], getInlierRatio(m, scan, poses[k], threshold)) << k;
        EXPECT_EQ(all[k], plainInlierRatio(m, scan, poses[k], threshold)) << k;
    }
}

}  // namespace

TEST(PoseComposition, SumAndDifferenceGoldens) {
    Pose const a = absoluteSum(Pose(1, 2, M_PI / 2), Pose(1, 0, 0));
    EXPECT_NEAR(a.x, 1.0, 1e-12);
    EXPECT_NEAR(a.y, 3.0, 1e-12);
    EXPECT_NEAR(a.theta, M_PI / 2, 1e-12);
    EXPECT_NEAR(absoluteSum(Pose(0, 0, 3), Pose(0, 0, 0.5)).theta, 3.5 - 2 * M_PI, 1e-12);
    Pose const d = absoluteDifference(Pose(1, 3, M_PI / 2), Pose(1, 2, M_PI / 2));
    EXPECT_NEAR(d.x, 1.0, 1e-12);
    EXPECT_NEAR(d.y, 0.0, 1e-12);
    EXPECT_NEAR(d.theta, 0.0, 1e-12);
    Pose const b(0.4, -2.0, 2.9), c(-1.0, 0.5, -2.8);
    Pose const back = absoluteSum(c, absoluteDifference(b, c));
    EXPECT_NEAR(back.x, b.x, 1e-12);
    EXPECT_NEAR(back.y, b.y, 1e-12);
    EXPECT_NEAR(back.theta, b.theta, 1e-12);
}

TEST(Likelihood, HalvesGoldenAndFloor) {
    GridMapProb m = emptyMap();
    GridMapTrust t = fullTrust(m);
    // Points 3 and 4 (in scan order) hit occupied cells (0.5, 0.5) and (0.6, 0.5).
    m.cells[5][5] = 255;
    m.cells[5][6] = 255;
    Points const scan = {{0.1, 0.1}, {0.2, 0.1}, {0.5, 0.5}, {0.6, 0.5}};
    Pose const origin(0, 0, 0);
    EXPECT_NEAR(computeLikelihoodH(m, scan, origin), 0.7 * 2.0 / 4.0 + 0.3 * 1.0, 1e-12);
    EXPECT_NEAR(computeLikelihoodHW(m, t, scan, origin), 0.65, 1e-12);
    EXPECT_NEAR(computeLikelihoodW(m, t, scan, origin), 0.5, 1e-12);
    // Half trust halves the weight of the trusted-likelihoods.
    t.cells[5][5] = 50;
    EXPECT_NEAR(computeLikelihoodW(m, t, scan, origin), 1.5 / 4.0, 1e-12);
    // Off the map: exactly the floor, whatever the points.
    Pose const off(-5, -5, 0);
    EXPECT_EQ(computeLikelihoodH(m, scan, off), 1e-5);
    EXPECT_EQ(computeLikelihoodW(m, t, scan, off), 1e-5);
    EXPECT_EQ(computeLikelihoodHW(m, t, scan, off), 1e-5);
    EXPECT_EQ(getInlierRatio(m, scan, off, 0.5), 1e-5);
    // All points on free cells.
    Points const free = {{0.1, 0.1}, {0.2, 0.2}};
    EXPECT_EQ(computeLikelihoodH(m, free, origin), 1e-5);
    EXPECT_EQ(getInlierRatio(m, free, origin, 0.1), 1e-5);
}

// The bounded form gives the plain form's weight to the last bit for every pose that weighs more than
// the bound (the recovery search's choice among near-equal candidates depends on the last bit), and for
// the others either that weight or -1, having looked up fewer points; on a grid of graded cells and
// partial trust, at positions on and off the map, headings round the circle, odd and even scans.
TEST(Likelihood, BoundedWeightIsThePlainOneAboveTheBoundAndStopsEarlyBelow) {
    GridMapProb m;
    m.origin = point<double>(-1.0, -2.0);
    m.resolution = 0.05;
    m.resize(80, 60, 0.0);
    GridMapTrust t = fullTrust(m);
    uint8_t most = 0;
    for (int r = 0; r < m.height; ++r)
        for (int c = 0; c < m.width; ++c) {
            // A wall of full cells along row 40, graded noise elsewhere; trust up to 1.2.
            m.cells[r][c] = r == 40 ? 255 : static_cast<uint8_t>((r * 37 + c * 11) % 60);
            t.cells[r][c] = static_cast<uint8_t>(60 + (r * 7 + c * 3) % 61);
            most = std::max(most, t.cells[r][c]);
        }
    double const cell_max = most / 100.0;
    ASSERT_TRUE(trustCoversMap(m, t));
    int stopped = 0, exact_above = 0;
    for (int n : {97, 96, 1}) {
        Points scan;
        for (int i = 0; i < n; ++i) scan.emplace_back(0.02 * i - 0.9, 0.0);  // a line of points along x
        for (double heading : {0.0, 0.01, -1.3, 2.9, M_PI})
            for (double x : {-1.2, 0.0, 0.425, 1.0, 2.5})
                for (double y : {-2.5, -0.1, 0.0, 0.61})
                    for (double at_least : {-1.0, 0.0, 0.2, 0.45, 0.8}) {
                        SCOPED_TRACE(::testing::Message()
                                     << n << " " << heading << " " << x << " " << y << " " << at_least);
                        Pose const p(x, y, heading);
                        double const plain = computeLikelihoodHW(m, t, scan, p);
                        long weighed = 0;
                        double const bounded = computeLikelihoodHWAbove(m, t, scan, p, at_least, cell_max, weighed);
                        // With the trust grid known to cover the map: the same result after the same points.
                        long weighed_covered = 0;
                        double const covered =
                            computeLikelihoodHWAbove(m, t, scan, p, std::cos(heading), std::sin(heading), at_least,
                                                     cell_max, weighed_covered, true);
                        EXPECT_EQ(covered, bounded);
                        EXPECT_EQ(weighed_covered, weighed);
                        // And with the scan's reach given: the cells from the quotient sums.
                        long weighed_reach = 0;
                        EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(heading), std::sin(heading),
                                                           at_least, cell_max, weighed_reach, true, scanReach(scan)),
                                  bounded);
                        EXPECT_EQ(weighed_reach, weighed);
                        if (plain > at_least) {
                            EXPECT_EQ(bounded, plain);
                            exact_above += 1;
                        } else if (bounded != plain) {
                            EXPECT_EQ(bounded, -1.0);
                            EXPECT_LT(weighed, n);
                            ++stopped;
                        }
                        EXPECT_LE(weighed, n + 1);  // the points and the pose's own cell
                    }
    }
    EXPECT_GT(stopped, 100);  // the early stop does happen
    EXPECT_GT(exact_above, 100);
}

TEST(Likelihood, InlierRatioThresholdZeroCountsEveryCellInside) {
    GridMapProb m = emptyMap();
    m.cells[5][5] = 128;
    Points const scan = {{0.5, 0.5}, {0.1, 0.1}, {5.0, 5.0}, {0.2, 0.2}};
    EXPECT_NEAR(getInlierRatio(m, scan, Pose(0, 0, 0), 0.0), 0.75, 1e-12);
    EXPECT_NEAR(getInlierRatio(m, scan, Pose(0, 0, 0), 0.5), 0.25, 1e-12);
    // Exactly at the threshold counts (128 / 255 is the threshold itself).
    EXPECT_NEAR(getInlierRatio(m, scan, Pose(0, 0, 0), 128.0 / 255.0), 0.25, 1e-12);
    auto const many = getInlierRatio(m, scan, std::vector<Pose>{Pose(0, 0, 0), Pose(-9, 0, 0)}, 0.5);
    ASSERT_EQ(many.size(), 2u);
    EXPECT_NEAR(many[0], 0.25, 1e-12);
    EXPECT_EQ(many[1], 1e-5);
}

// The set form, which walks the scan point by point over all poses, gives each pose exactly the ratio
// of the single form: poses of a tight cluster, spread ones, off the map, on a graded grid and at the
// thresholds' edges.
TEST(Likelihood, InlierRatiosOfASetAreThoseOfEachPose) {
    GridMapProb m = gradedMap(point<double>(-1.0, -2.0), 80, 60, 37, 11);
    Points scan;
    for (int i = 0; i < 61; ++i) scan.emplace_back(0.9 * std::cos(0.21 * i) + 0.013 * i, 0.7 * std::sin(0.17 * i));
    std::vector<Pose> poses;
    for (int k = 0; k < 40; ++k) poses.emplace_back(0.4 + 0.003 * k, -0.2 + 0.002 * k, 0.3 + 0.004 * k);
    poses.emplace_back(-0.9, -1.9, -2.5);
    poses.emplace_back(-5.0, 0.0, 0.0);  // off the map
    poses.emplace_back(1.9, 1.9, M_PI);
    for (double threshold : {0.0, 0.5, 128.0 / 255.0, 1.0}) expectInlierRatiosOfEachPose(m, scan, poses, threshold);
    EXPECT_EQ(getInlierRatio(m, Points{}, poses, 0.5), std::vector<double>(poses.size(), 1e-5));
    EXPECT_TRUE(getInlierRatio(m, scan, std::vector<Pose>{}, 0.5).empty());
}

// The set form on points whose cells are decided by the rounding rule alone: exactly half a cell off a
// cell's centre on either side of the origin, a hair off it, far beyond the map and not numbers.
TEST(Likelihood, InlierRatiosOfASetAtHalfCellsAreThoseOfEachPose) {
    GridMapProb m;
    m.origin = point<double>(-1.0, -1.0);
    m.resolution = 0.05;
    m.resize(40, 40, 0.0);
    for (int r = 0; r < m.height; ++r)
        for (int c = 0; c < m.width; ++c) m.cells[r][c] = static_cast<uint8_t>(((r + 2 * c) % 3) * 127);
    Points scan;
    for (int i = -8; i <= 8; ++i) addHalfCellPoints(scan, i);
    addUnmappablePoints(scan);
    std::vector<Pose> poses;
    for (int k = -3; k <= 3; ++k) poses.emplace_back(-1.0 + 0.05 * (k + 10), -1.0 + 0.05 * (10 - k), 0.0);
    poses.emplace_back(0.0, 0.0, M_PI / 2);
    for (double threshold : {0.0, 0.5}) {
        SCOPED_TRACE(threshold);
        auto const all = getInlierRatio(m, scan, poses, threshold);
        ASSERT_EQ(all.size(), poses.size());
        for (size_t k = 0; k < poses.size(); ++k) EXPECT_EQ(all[k], getInlierRatio(m, scan, poses[k], threshold)) << k;
    }
}

// The set form counts runs of ordinary points four at a time and takes a group holding a point whose
// cell the rounding rule alone decides (half a cell off, beyond the map, not a number) on its own:
// such points scattered at every offset among ordinary ones, alone and side by side, give each pose
// the single form's ratio.
TEST(Likelihood, InlierRatiosOfASetWithAwkwardPointsAmongOrdinaryOnes) {
    GridMapProb m = gradedMap(point<double>(-1.0, -1.0), 40, 40, 29, 7);
    std::vector<Pose> const poses{Pose(0.0, 0.0, 0.0), Pose(0.05, -0.1, 0.0), Pose(0.31, -0.22, 0.7)};
    Points awkward;
    addHalfCellPoints(awkward, 3);
    addUnmappablePoints(awkward);
    for (size_t at = 0; at < 9; ++at) {
        for (size_t run : {1, 2, 5}) {
            SCOPED_TRACE("at " + std::to_string(at) + ", run " + std::to_string(run));
            Points scan;
            for (int i = 0; i < 37; ++i) scan.emplace_back(0.6 * std::cos(0.37 * i) + 0.011, 0.5 * std::sin(0.29 * i));
            // Runs of awkward points at `at`, and again 13 and 22 points further on.
            for (size_t start : {at, at + 13, at + 22})
                for (size_t k = 0; k < run; ++k) scan[start + k] = awkward[(start + k) % awkward.size()];
            for (double threshold : {0.0, 0.5}) {
                auto const all = getInlierRatio(m, scan, poses, threshold);
                ASSERT_EQ(all.size(), poses.size());
                for (size_t k = 0; k < poses.size(); ++k)
                    EXPECT_EQ(all[k], getInlierRatio(m, scan, poses[k], threshold)) << k;
            }
        }
    }
}

// Points half a 5 cm cell off a cell's centre on either axis and up to a few millionths of a cell either
// side of it, among ordinary ones.
namespace {
Points halfCellScan() {
    Points scan;
    for (int i = -30; i <= 30; i += 3) {
        double const half = (i + 0.5) * 0.05;
        for (double hair : {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 3e-8, -3e-8, 2.5e-7, -2.5e-7}) {
            scan.emplace_back(half + hair, 0.013 * i);
            scan.emplace_back(0.011 * i, half - hair);
        }
        scan.emplace_back(0.9 * std::cos(0.21 * i), 0.7 * std::sin(0.17 * i));
    }
    return scan;
}
}  // namespace

// The set form counts the points of a pose whose scan lies well inside the map from each point's
// quotients summed per axis, which round apart from the placed point's by far below a cell's millionth:
// points half a cell off a cell's centre and up to a few millionths of a cell either side of it, among
// ordinary ones, at headings that keep them there and at turned ones, give each pose the single form's
// ratio and the count of the rule read point by point.
TEST(Likelihood, InlierRatiosOfASetNearHalfCellsWellInsideTheMap) {
    // A checkerboard of cells 0 and 128: a point counted in the cell next to its own changes the count.
    GridMapProb m = gradedMap(point<double>(-5.0, -5.0), 200, 200, 128, 128);
    Points scan = halfCellScan();
    std::vector<Pose> poses;
    for (int k = -4; k <= 4; ++k) {
        poses.emplace_back(0.05 * k, -0.05 * k, 0.0);
        poses.emplace_back(0.05 * k + 0.025, 0.1, M_PI / 2);
        poses.emplace_back(0.05 * k, 0.05 * k, -M_PI);
        poses.emplace_back(0.013 * k, 0.021 * k, 0.31 * k);
    }
    for (double threshold : {0.3, 0.5}) expectInlierRatiosOfEachPose(m, scan, poses, threshold);
}

// The set form takes the points four, two and one at a time: every scan length from 1 to 11 (each mix
// of those), with points off the map among them, gives each pose the single form's ratio.
TEST(Likelihood, InlierRatiosOfASetForEveryScanLength) {
    GridMapProb m = gradedMap(point<double>(-1.0, -1.0), 40, 40, 29, 7);
    std::vector<Pose> const poses{Pose(0.0, 0.0, 0.0), Pose(0.31, -0.22, 0.7), Pose(0.9, 0.9, -2.0)};
    for (size_t n = 1; n <= 11; ++n) {
        SCOPED_TRACE("points " + std::to_string(n));
        Points scan;
        for (size_t i = 0; i < n; ++i)
            scan.emplace_back(i % 5 == 4 ? 3.0 : 0.37 * std::cos(0.9 * i), 0.41 * std::sin(1.3 * i));
        auto const all = getInlierRatio(m, scan, poses, 0.5);
        ASSERT_EQ(all.size(), poses.size());
        for (size_t k = 0; k < poses.size(); ++k) EXPECT_EQ(all[k], getInlierRatio(m, scan, poses[k], 0.5)) << k;
    }
}

// The set form on poses whose scan lies wholly inside the map and on poses whose scan crosses an edge or
// a corner of it, at headings round the circle: each pose gets the single form's ratio and the count of
// the rule read point by point.
TEST(Likelihood, InlierRatiosOfASetInsideAndAcrossTheMapsEdges) {
    GridMapProb m = gradedMap(point<double>(-3.0, -3.0), 120, 110, 41, 13);
    Points scan;
    for (int i = 0; i < 64; ++i) scan.emplace_back(0.8 * std::cos(0.1 * i) + 0.1, 0.6 * std::sin(0.1 * i) - 0.05);
    std::vector<Pose> poses;
    for (double x = -2.95; x < 2.6; x += 0.37)
        for (double y = -2.95; y < 3.0; y += 0.41) poses.emplace_back(x, y, 0.7 * x - 1.3 * y);
    for (double threshold : {0.3, 0.5}) expectInlierRatiosOfEachPose(m, scan, poses, threshold);
    // Among them points the rounding rule alone decides, points far beyond the map and not numbers.
    Points awkward = scan;
    addUnmappablePoints(awkward);
    for (int i = -6; i <= 6; i += 3) addHalfCellPoints(awkward, i);
    awkward.emplace_back(20.0, -0.5);
    awkward.emplace_back(-0.3, 35.0);
    std::rotate(awkward.begin(), awkward.begin() + 40, awkward.end());
    auto const all = getInlierRatio(m, awkward, poses, 0.5);
    ASSERT_EQ(all.size(), poses.size());
    for (size_t k = 0; k < poses.size(); ++k) EXPECT_EQ(all[k], getInlierRatio(m, awkward, poses[k], 0.5)) << k;
}

// The set form on the cells at the map's edges: every cell of the last four columns and of the first and
// last rows and the cells just outside them, on maps down to one cell wide, against the point-by-point
// count.
TEST(Likelihood, InlierRatiosOfASetOnTheEdgeCells) {
    for (int width : {1, 2, 3, 4, 5, 7, 40}) {
        SCOPED_TRACE("width " + std::to_string(width));
        GridMapProb m = gradedMap(point<double>(-1.0, -1.0), 9, width, 53, 97);
        Points scan;
        for (int r = -1; r <= m.height; ++r)
            for (int c = std::max(-1, width - 5); c <= width; ++c)
                scan.emplace_back(-1.0 + 0.05 * c + 0.001 * (r % 3), -1.0 + 0.05 * r - 0.001 * (c % 2));
        std::vector<Pose> const poses{Pose(0.0, 0.0, 0.0), Pose(0.001, -0.002, 0.0), Pose(-1.0, -1.0, 0.0)};
        for (double threshold : {0.0, 0.3, 0.5, 1.0}) expectInlierRatiosOfEachPose(m, scan, poses, threshold);
    }
}

// The map likelihood of a scan, plain and bounded, against the halves' sums written out point by point
// (cells by gridIndex, occupancy x trust by the byte tables, each half summed in scan order): every scan
// length from 1 to 19, with points exactly half a cell off a cell's centre, a hair off it, beyond the map
// and not numbers, on a trust grid smaller than the map, at headings round the circle.
TEST(Likelihood, HalvesOfEveryScanLengthAreThePointByPointSums) {
    GridMapProb m = gradedMap(point<double>(-1.0, -1.0), 40, 40, 29, 7);
    GridMapTrust t = fullTrust(m);
    t.cells.resize(33);  // rows 33 on and the last columns of row 5 have no trust
    t.cells[5].resize(30);
    for (size_t r = 0; r < t.cells.size(); ++r)
        for (size_t c = 0; c < t.cells[r].size(); ++c) t.cells[r][c] = static_cast<uint8_t>((r * 3 + c * 5) % 121);
    EXPECT_FALSE(trustCoversMap(m, t));
    GridMapTrust rows_short = fullTrust(m);
    rows_short.cells[17].pop_back();
    EXPECT_FALSE(trustCoversMap(m, rows_short));
    EXPECT_TRUE(trustCoversMap(m, fullTrust(m)));
    Points pool;
    for (int i = -6; i <= 6; ++i) {
        addHalfCellPoints(pool, i);
        pool.emplace_back(0.37 * std::cos(0.9 * i), 0.41 * std::sin(1.3 * i));
    }
    addUnmappablePoints(pool);
    pool.emplace_back(3.0, 0.2);  // off the map
    auto reference = [&](Points const& scan, Pose const& p) { return halvesReference(m, t, scan, p); };
    for (size_t n = 1; n <= 19; ++n) {
        for (size_t first : {size_t{0}, size_t{7}, size_t{23}}) {
            Points scan;
            for (size_t i = 0; i < n; ++i) scan.push_back(pool[(first + 5 * i) % pool.size()]);
            for (Pose const& p : {Pose(0.0, 0.0, 0.0), Pose(0.025, -0.025, 0.0), Pose(0.31, -0.22, 0.7),
                                  Pose(-0.4, 0.5, M_PI), Pose(0.2, 0.1, -2.0)}) {
                SCOPED_TRACE(::testing::Message()
                             << n << " from " << first << " at " << p.x << " " << p.y << " " << p.theta);
                double const expected = reference(scan, p);
                EXPECT_EQ(computeLikelihoodHW(m, t, scan, p), expected);
                long weighed = 0;
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, -1.0, 1.2, weighed), expected);
                EXPECT_EQ(weighed, static_cast<long>(n) + 1);
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(p.theta), std::sin(p.theta), -1.0, 1.2,
                                                   weighed, trustCoversMap(m, t)),
                          expected);
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(p.theta), std::sin(p.theta), -1.0, 1.2,
                                                   weighed, trustCoversMap(m, t), scanReach(scan)),
                          expected);
            }
        }
    }
}

// The halves take runs of ordinary points four at a time and a step holding a point whose cell the
// rounding rule alone decides (half a cell off, beyond the map, not a number) on its own: such points
// scattered at every offset of long scans, alone and side by side, give the plain sums.
TEST(Likelihood, HalvesWithAwkwardPointsAmongOrdinaryOnesAreThePointByPointSums) {
    GridMapProb m = gradedMap(point<double>(-1.0, -1.0), 40, 40, 29, 7);
    GridMapTrust t = fullTrust(m);
    for (size_t r = 0; r < t.cells.size(); ++r)
        for (size_t c = 0; c < t.cells[r].size(); ++c) t.cells[r][c] = static_cast<uint8_t>((r * 3 + c * 5) % 121);
    t.cells.resize(35);  // the last rows have no trust
    Points awkward;
    addHalfCellPoints(awkward, 3);
    addUnmappablePoints(awkward);
    for (size_t at = 0; at < 9; ++at) {
        for (size_t run : {1, 3}) {
            Points scan;
            for (int i = 0; i < 53; ++i) scan.emplace_back(0.6 * std::cos(0.37 * i) + 0.011, 0.5 * std::sin(0.29 * i));
            for (size_t start : {at, at + 17, at + 30, at + 41})
                for (size_t k = 0; k < run; ++k) scan[start + k] = awkward[(start + k) % awkward.size()];
            for (Pose const& p : {Pose(0.0, 0.0, 0.0), Pose(0.05, -0.1, 0.0), Pose(0.31, -0.22, 0.7)}) {
                SCOPED_TRACE(::testing::Message() << "at " << at << ", run " << run << ", pose " << p.x << " " << p.y);
                double const expected = halvesReference(m, t, scan, p);
                EXPECT_EQ(computeLikelihoodHW(m, t, scan, p), expected);
                long weighed = 0;
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, -1.0, 1.2, weighed), expected);
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(p.theta), std::sin(p.theta), -1.0, 1.2,
                                                   weighed, false, scanReach(scan)),
                          expected);
            }
        }
    }
}

// Given the scan's reach, the weight takes each point's cell from its quotients summed per axis, which
// round apart from the placed point's by far below a cell's millionth: points half a cell off a cell's
// centre and up to a few millionths of a cell either side of it, among ordinary ones and ones off the
// map, give the point-by-point sums at headings that keep them there and at turned ones.
TEST(Likelihood, HalvesWithTheScansReachNearHalfCellsAreThePointByPointSums) {
    // A checkerboard of cells 0 and 128 and graded trust: a point read in the cell next to its own
    // changes the sums.
    GridMapProb m = gradedMap(point<double>(-5.0, -5.0), 200, 200, 128, 128);
    GridMapTrust t = fullTrust(m);
    for (size_t r = 0; r < t.cells.size(); ++r)
        for (size_t c = 0; c < t.cells[r].size(); ++c) t.cells[r][c] = static_cast<uint8_t>(20 + (r * 3 + c * 5) % 81);
    ASSERT_TRUE(trustCoversMap(m, t));
    Points scan = halfCellScan();
    scan.emplace_back(7.0, -0.3);  // off the map from every pose below
    double const reach = scanReach(scan);
    for (int k = -4; k <= 4; ++k) {
        for (Pose const& p : {Pose(0.05 * k, -0.05 * k, 0.0), Pose(0.05 * k + 0.025, 0.1, M_PI / 2),
                              Pose(0.05 * k, 0.05 * k, -M_PI), Pose(0.013 * k, 0.021 * k, 0.31 * k)}) {
            SCOPED_TRACE(::testing::Message() << p.x << " " << p.y << " " << p.theta);
            double const expected = halvesReference(m, t, scan, p);
            for (bool covers : {false, true}) {
                long weighed = 0;
                EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(p.theta), std::sin(p.theta), -1.0, 1.2,
                                                   weighed, covers, reach),
                          expected);
                EXPECT_EQ(weighed, static_cast<long>(scan.size()) + 1);
            }
        }
    }
}

// The quotient sums on maps far from the frame's origin and at other resolutions: points half a cell
// off a cell's centre and a hair either side of it give the single form's inlier ratio, the count of
// the rule read point by point and the point-by-point halves.
TEST(Likelihood, QuotientSumsKeepTheCellsOnMapsFarOutAndAtOtherResolutions) {
    struct Case {
        char const* label;
        double ox, oy, resolution;
    };
    for (Case const c : {Case{"near the origin, 5 cm", -5.0, -5.0, 0.05}, Case{"far out, 5 cm", 1e5, -2e5, 0.05},
                         Case{"far out, 2 cm", -3e3, 7e2, 0.02}, Case{"10 cm", 0.3, -0.7, 0.1}}) {
        SCOPED_TRACE(c.label);
        GridMapProb m = gradedMap(point<double>(c.ox, c.oy), 200, 200, 128, 128);
        m.resolution = c.resolution;
        GridMapTrust t = fullTrust(m);
        for (size_t r = 0; r < t.cells.size(); ++r)
            for (size_t k = 0; k < t.cells[r].size(); ++k)
                t.cells[r][k] = static_cast<uint8_t>(20 + (r * 3 + k * 5) % 81);
        double const res = c.resolution;
        Points scan;
        for (int i = -40; i <= 40; i += 4) {
            double const half = (i + 0.5) * res;
            for (double hair : {0.0, 1e-12, -1e-12, 1e-9 * res, -1e-9 * res, 5e-7 * res, -5e-7 * res}) {
                scan.emplace_back(half + hair, 0.27 * i * res);
                scan.emplace_back(0.23 * i * res, half - hair);
            }
        }
        std::vector<Pose> poses;
        for (int k = -3; k <= 3; ++k) {
            double const x = c.ox + (100 + k) * res, y = c.oy + (100 - 2 * k) * res;
            poses.emplace_back(x, y, 0.0);
            poses.emplace_back(x + 0.5 * res, y, M_PI / 2);
            poses.emplace_back(x, y, -M_PI);
            poses.emplace_back(x + 0.3 * res, y - 0.1 * res, 0.37 * k);
        }
        expectInlierRatiosOfEachPose(m, scan, poses, 0.5);
        double const reach = scanReach(scan);
        for (Pose const& p : poses) {
            long weighed = 0;
            EXPECT_EQ(computeLikelihoodHWAbove(m, t, scan, p, std::cos(p.theta), std::sin(p.theta), -1.0, 1.2, weighed,
                                               true, reach),
                      halvesReference(m, t, scan, p))
                << p.x << " " << p.y << " " << p.theta;
        }
    }
}

TEST(Likelihood, ScanReachIsTheLargestSumOfAbsoluteCoordinates) {
    EXPECT_EQ(scanReach(Points{}), 0.0);
    EXPECT_EQ(scanReach(Points{point<double>(1.0, -2.0), point<double>(-0.5, 0.25)}), 3.0);
    EXPECT_EQ(scanReach(Points{point<double>(1.0, 0.0), point<double>(std::nan(""), 0.0), point<double>(9.0, 0.0)}),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(scanReach(Points{point<double>(0.0, -std::numeric_limits<double>::infinity())}),
              std::numeric_limits<double>::infinity());
}

TEST(Likelihood, MostLikelyPoseFirstOfEqualWins) {
    GridMapProb m = emptyMap();
    GridMapTrust t = fullTrust(m);
    m.cells[5][5] = 255;
    Points const scan = {{0.5, 0.5}};
    std::vector<CandidatePose> const equal = {{0, 0, 0}, {0, 0, 0}};
    int index = -7;
    EXPECT_GT(mostLikelyPose(scan, equal, m, t, index), 0.5);
    EXPECT_EQ(index, 0);
    std::vector<CandidatePose> const better = {{0.3, 0.3, 0}, {0, 0, 0}};
    mostLikelyPose(scan, better, m, t, index);
    EXPECT_EQ(index, 1);
    index = -7;
    EXPECT_EQ(mostLikelyPose(scan, std::vector<CandidatePose>{}, m, t, index), -1.0);
    EXPECT_EQ(index, -7);
}

TEST(MatchWeight, StepVisitsEveryStepThPoint) {
    GridMap g;
    g.origin = point<double>(0, 0);
    g.resolution = 1.0;
    g.width = 5;
    g.height = 1;
    g.cells = {{0.9, -1.0, 0.3, 0.0, 0.6}};
    Points const pts = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_NEAR(matchWeight2Map(g, pts, 2), (0.9 + 0.3 + 0.6) / 3.0, 1e-12);
    EXPECT_NEAR(matchWeight2Map(g, pts, 1), 1.8 / 5.0, 1e-12);
    EXPECT_EQ(matchWeight2Map(g, {}, 2), 0.0);
}

TEST(Coverage, SegsAndVisionInfo) {
    GridMapProb m;
    m.origin = point<double>(0, 0);
    m.resolution = 0.05;
    m.resize(200, 200, 0.0);
    GridMapTrust t = fullTrust(m);
    Pose const pose(5, 5, 0);
    Points const scan = {{1.0, 0.0}};
    EXPECT_FALSE(needSegsInfo(pose, {}, m, t));
    EXPECT_FALSE(needSegsInfo(pose, scan, m, t));
    EXPECT_FALSE(needVisionInfo(pose, m));
    // Cell (col 120 + 4, row 100 - 5) lies on the sparse pattern around the scan point's cell.
    m.cells[95][124] = 10;
    EXPECT_TRUE(needSegsInfo(pose, scan, m, t));
    t.cells[95][124] = 0;
    EXPECT_FALSE(needSegsInfo(pose, scan, m, t));
    // The vision pattern steps by 4 cells from -50: (100 + 2, 100 + 2) is on it, (101, 100) is not.
    m.cells[100][101] = 255;
    EXPECT_FALSE(needVisionInfo(pose, m));
    m.cells[102][102] = 255;
    EXPECT_TRUE(needVisionInfo(pose, m));
}

TEST(AngleStats, DifferencesAndMeans) {
    EXPECT_NEAR(diffAngleHeading(3.0, -3.0), 2 * M_PI - 6.0, 1e-12);
    EXPECT_NEAR(diffAngleNoHeading(0.1, 3.0), M_PI - 2.9, 1e-12);
    EXPECT_NEAR(std::fabs(meanAngleHeading({3.1, -3.1})), M_PI, 1e-9);
    double mean = 0.0;
    double const var = varianceAngleNoHeading({0.1, 3.0}, mean);
    EXPECT_NEAR(mean, 1.55, 1e-12);
    EXPECT_NEAR(var, 2.0 * 1.45 * 1.45, 1e-12);
    EXPECT_EQ(meanAngleHeading({}), 0.0);
    double hmean = 1.0;
    EXPECT_EQ(varianceAngleHeading({}, hmean), 0.0);
    EXPECT_EQ(hmean, 0.0);
    EXPECT_NEAR(varianceAngleHeading({0.1, -0.1}, hmean), 0.02, 1e-12);
}

TEST(PoseStats, AverageWeightedAndDeviation) {
    std::vector<Pose> const poses = {Pose(0, 0, 3.1), Pose(2, 0, -3.1)};
    Pose const avg = averagePose(poses);
    EXPECT_NEAR(avg.x, 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(avg.theta), M_PI, 1e-9);
    Pose const w = weightedAveragePose(poses, {3.0, 1.0});
    EXPECT_NEAR(w.x, 0.5, 1e-12);
    Pose mean;
    double dd = -1, ad = -1;
    deviationPose(poses, mean, dd, ad);
    EXPECT_NEAR(dd, 1.0, 1e-12);
    EXPECT_NEAR(ad, M_PI - 3.1, 1e-9);
    deviationPose({}, mean, dd, ad);
    EXPECT_EQ(dd, 0.0);
    EXPECT_EQ(ad, 0.0);
}

// Copies side by side (as resampling leaves them), headings of both signs of zero, a heading that
// comes back after others: the mean is the plain one to the last bit.
TEST(PoseStats, AverageOfACloudWithCopiesIsThePlainMean) {
    std::vector<Pose> poses;
    for (double t : {0.3, 0.3, 0.3, -0.0, -0.0, 0.0, 2.9, 2.9, 0.3, -3.1, -3.1, -0.0})
        poses.emplace_back(0.1 * poses.size(), 1.0 - 0.2 * poses.size(), t);
    for (size_t n = 1; n <= poses.size(); ++n) {
        std::vector<Pose> const part(poses.begin(), poses.begin() + static_cast<long>(n));
        double x = 0, y = 0, s = 0, c = 0;
        for (auto const& p : part) {
            x += p.x;
            y += p.y;
            s += std::sin(p.theta);
            c += std::cos(p.theta);
        }
        double const k = static_cast<double>(n);
        Pose const avg = averagePose(part);
        EXPECT_EQ(avg.x, x / k) << n;
        EXPECT_EQ(avg.y, y / k) << n;
        double const theta = std::atan2(s / k, c / k);
        EXPECT_EQ(std::memcmp(&avg.theta, &theta, sizeof theta), 0) << n;
    }
}

TEST(SubMap, CentredWindowAndWindowSlidInwardAtTheEdge) {
    GridMapProb m;
    m.origin = point<double>(-1.0, -2.0);
    m.resolution = 0.1;
    m.resize(40, 50, 0.0);
    for (int r = 0; r < m.height; ++r) {
        for (int c = 0; c < m.width; ++c) m.cells[r][c] = static_cast<uint8_t>((r * 7 + c) % 251);
    }
    // Radius 0.5 m: a 10 x 10 window.
    GridMapProb const mid = subMap(m, Pose(1.0, 0.0, 0.0), 0.5);  // pose cell (20, 20)
    ASSERT_EQ(mid.width, 10);
    ASSERT_EQ(mid.height, 10);
    EXPECT_NEAR(mid.origin.x, -1.0 + 15 * 0.1, 1e-12);
    EXPECT_NEAR(mid.origin.y, -2.0 + 15 * 0.1, 1e-12);
    EXPECT_EQ(mid.cells[0][0], m.cells[15][15]);
    EXPECT_EQ(mid.cells[9][9], m.cells[24][24]);
    // Near the right edge (pose column 48): the window's last column is the map's last column.
    GridMapProb const edge = subMap(m, Pose(3.8, 0.0, 0.0), 0.5);
    ASSERT_EQ(edge.width, 10);
    EXPECT_NEAR(edge.origin.x, -1.0 + 40 * 0.1, 1e-12);
    EXPECT_EQ(edge.cells[3][9], m.cells[18][49]);
}
