/*
 * Checks line extraction, line fitting and surface normals on small synthetic point clouds whose
 * answers can be worked out by hand. Line and Join build walls, gaps and corners; ExtractLines
 * turns a cloud into index ranges, and GetNormals uses those ranges together with a sensor
 * position to give one angle per point. The later tests feed unit vectors or whole clouds into the
 * direction histograms, where angles differing by pi count as one direction. Error cases read the
 * message through LogCapture while stdout is captured.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/normal.h"

using namespace slam2d;

namespace {
// Both ends are included, so the spacing is |b - a| / (n - 1): 11 points over 1 m lie 0.1 m apart.
// n must be at least 2, since n = 1 divides zero by zero.
PointCloud Line(Vector2f a, Vector2f b, int n) {
    PointCloud c;
    for (int i = 0; i < n; ++i) {
        float const t = static_cast<float>(i) / static_cast<float>(n - 1);
        c.push_back({a + (b - a) * t});
    }
    return c;
}
// skip_first drops b's first point when it repeats a's last, so a corner is stored once; b must
// then not be empty.
PointCloud Join(PointCloud a, PointCloud const& b, bool skip_first) {
    a.insert(a.end(), b.begin() + (skip_first ? 1 : 0), b.end());
    return a;
}
ExtractLinesParams Params() { return ExtractLinesParams{6, 0.2, 0.06, 0.3}; }
}  // namespace

TEST(Slam2dExtractLines, OnePointGivesNoLinesAndAnErrorLine) {
    slam2dtest::LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ExtractLines({{Vector2f(1, 1)}}, Params()).empty());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "点云数量过少,无法提取线段!!!"));
}

TEST(Slam2dExtractLines, SegmentsOfStraightGappedAndBentRuns) {
    struct Case {
        char const* label;
        PointCloud cloud;
        ExtractLinesParams params;
        // Inclusive first and last point indices; neighbouring segments may share one.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
    };
    // In the gap case points 10 and 11 are 0.5 m apart against 0.1 m within a run. The L has 21 +
    // 20 = 41 points, with its corner at index 20 ending one range and starting the next.
    std::vector<Case> const cases{
        {"two points 1 m apart", Line({0, 0}, {1, 0}, 2), {2, 1.5, 0.06, 0.5}, {{0, 1}}},
        {"straight run with a gap",
         Join(Line({0, 1}, {1, 1}, 11), Line({1.5f, 1}, {2.5f, 1}, 11), false),
         Params(),
         {{0, 10}, {11, 21}}},
        {"L shape shares the corner",
         Join(Line({0, 2}, {1, 2}, 21), Line({1, 2}, {1, 1}, 21), true),
         Params(),
         {{0, 20}, {20, 40}}},
        {"too short segment dropped", Line({0, 0}, {0.2f, 0}, 10), Params(), {}},
        {"too few points dropped", Line({0, 0}, {2, 0}, 5), Params(), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<LineInfo> const lines = ExtractLines(c.cloud, c.params);
        // Has to be fatal: the loop below indexes c.ranges by the number of lines found.
        ASSERT_EQ(lines.size(), c.ranges.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].start_index, c.ranges[i].first);
            EXPECT_EQ(lines[i].end_index, c.ranges[i].second);
        }
    }
}

TEST(Slam2dFitLine, VerticalAndHorizontalSlopes) {
    LineInfo const v = FitLine(Line({1, 0}, {1, 2}, 10));
    // This is tan of the double nearest pi/2: a vertical line gets a huge finite slope, not
    // infinity.
    EXPECT_EQ(v.k, 1.633123935319537e16);
    EXPECT_NEAR(v.length, 2.0, 1e-5);
    LineInfo const h = FitLine(Line({0, 1}, {2, 1}, 10));
    EXPECT_EQ(h.k, 0.0);
    EXPECT_NEAR(h.b, 1.0, 1e-6);
    // A horizontal wall above the sensor: normals point down to it, -pi/2.
    LineInfo hl = h;
    // The range is inclusive, so 0 to 9 covers the ten points passed to GetNormals.
    hl.start_index = 0;
    hl.end_index = 9;
    std::vector<float> const n = GetNormals(Line({0, 1}, {2, 1}, 10), {hl}, Vector2d(1, 0));
    for (float a : n) EXPECT_NEAR(a, -M_PI / 2, 1e-6);
}

// The first point forms a 3-4-5 triangle with the doubled end. The second lies beyond (1, 0),
// where the distance to the segment would be about 4.12 instead of 1.
TEST(Slam2dPointToLineDist, CoincidentEndsGiveDistanceToEnd) {
    slam2dtest::LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FLOAT_EQ(PointToLineDist(Vector2f(3, 4), Vector2f(0, 0), Vector2f(0, 0)), 5.f);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "传入了不合理的线段端点!!!"));
    // Distance from the infinite line, not the segment.
    EXPECT_FLOAT_EQ(PointToLineDist(Vector2f(5, 1), Vector2f(0, 0), Vector2f(1, 0)), 1.f);
}

TEST(Slam2dNormals, FaceTheSensorAndPointsOfNoLineKeepTheMarker) {
    // A wall at x = 2 in front of a sensor at the origin, then a lone far point.
    PointCloud cloud = Line({2, -1}, {2, 1}, 21);
    cloud.push_back({Vector2f(5, 5)});
    std::vector<LineInfo> const lines = ExtractLines(cloud, Params());
    ASSERT_EQ(lines.size(), 1u);
    std::vector<float> const n = GetNormals(cloud, lines, Vector2d(0, 0));
    ASSERT_EQ(n.size(), cloud.size());
    // The normal points along -x, which may come out as +pi or -pi, hence the fabs.
    for (size_t i = 0; i < 21; ++i) EXPECT_NEAR(std::fabs(n[i]), M_PI, 1e-5);
    EXPECT_EQ(n.back(), kNoNormal);
}

// 0.01 rad is below the 3 degree bin width, so the five vectors share bin 0, and the result is
// their own angle rather than a bin edge or centre.
TEST(Slam2dMainNormal, ReadsBinZero) {
    std::vector<NormalVector> const v(5, NormalVector(std::cos(0.01), std::sin(0.01)));
    EXPECT_NEAR(GetMainNormal(v, 0.05235987755982988), 0.01, 1e-9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetMainNormal(std::vector<NormalVector>{}, 0.05), 0.0);
    EXPECT_EQ(GetMainNormal(std::vector<LineInfo>{}, 0.05), 0.0);
    testing::internal::GetCapturedStdout();
}

TEST(Slam2dVariety, Cases) {
    double const bin = 0.05235987755982988;  // 3 degrees
    struct Case {
        char const* label;
        std::vector<NormalVector> vectors;
        double variety;
    };
    std::vector<Case> const cases{
        {"-0.01 and +0.01 straddle 0: spread 0.5",
         {{std::cos(-0.01), std::sin(-0.01)}, {std::cos(0.01), std::sin(0.01)}},
         0.5},
        {"bins 0 and 2 in both histograms give 2",
         {{std::cos(0.01), std::sin(0.01)}, {std::cos(2 * bin + 0.01), std::sin(2 * bin + 0.01)}},
         2.0},
        {"one direction", {{1, 0}, {1, 0}}, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The second case's directions are in bins 0 and 2 of [0, pi) and 30 and 32 of [-pi/2, pi/2).
        VarietyResult const r = IsVariety(c.vectors, bin, 0, 1.0);
        EXPECT_NEAR(r.variety, c.variety, 1e-9);
        EXPECT_EQ(r.is_variety, c.variety > 1.0);
    }
    // -0.01 is 29.8 bins above -pi/2, and as pi - 0.01 it is 59.8 bins above 0, hence indices 29
    // and 59. Near 0 the first histogram keeps neighbours adjacent, while the second would put
    // them 59 bins apart.
    auto const hist = HistogramNormals({{std::cos(-0.01), std::sin(-0.01)}}, bin);
    EXPECT_EQ(hist.first.size(), 61u);
    EXPECT_EQ(hist.second[59].count, 1);
    EXPECT_EQ(hist.first[29].count, 1);
}

TEST(Slam2dNeighbourhoodNormals, MainDirectionOfAWallAndVarietyOfACorner) {
    PointCloud wall = Line({0, 1}, {3, 1}, 301);
    double const main = GetMainNormal(wall, 3, 0.1, 5, 0.05235987755982988);
    EXPECT_NEAR(std::fabs(std::sin(main)), 1.0, 1e-3);  // normal along y, modulo pi
    PointCloud corner = Join(Line({0, 1}, {3, 1}, 301), Line({3, 1}, {3, 4}, 301), true);
    VarietyResult const v = VarietyScan(corner, 3, 0.1, 5, 0.05235987755982988, 3, 100.0);
    // The two walls' normals are 90 degrees, or 30 bins, apart; an even split gives a variance
    // near 15 * 15 = 225, well over the threshold.
    EXPECT_GT(v.variety, 100.0);
    EXPECT_TRUE(v.is_variety);
    EXPECT_TRUE(GetNormals(wall, 3, 0.1, 0).empty());
}
