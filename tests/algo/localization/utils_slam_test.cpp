// Grid thinning, the dynamic-cell test, normal histograms, scan variety and the small pose tests.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/localization/library_log.h"
#include "algo/localization/utils_slam.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;
using Points = std::vector<point<double>>;

namespace {

LaserSegment seg(double normal, int points) {
    LaserSegment s;
    s.normal_angle = normal;
    s.point_num = points;
    return s;
}

// Collects what the library-wide sink receives while a test runs and removes the sink afterwards.
struct LogCapture {
    std::vector<std::string> lines;
    // The lambda holds a pointer to this object, so the object must stay where it is while its
    // sink is installed: a copy would leave the sink writing to the first one's lines.
    LogCapture() {
        common::CommonLogFunctions f;
        f.name = "LOC";
        // Each message becomes "category|level|text", with the level as its number, so a test can
        // compare a whole line at once.
        f.log = [this](std::string const& cat, common::LogLevel lvl, std::string const& text) {
            lines.push_back(cat + "|" + std::to_string(static_cast<int>(lvl)) + "|" + text);
        };
        setCommonLogFunctions(f);
    }
    // This installs an empty set of functions and does not bring back an earlier sink, so captures
    // must not be nested.
    ~LogCapture() { setCommonLogFunctions(common::CommonLogFunctions{}); }
};

// Gives each listed bin a weight of 10, above the significance limit of 5 checked further down.
// Bin numbers must lie in 0..36, since the index is not checked.
std::vector<double> histogramWith(std::vector<int> const& bins) {
    std::vector<double> h(37, 0.0);
    for (int b : bins) h[b] = 10.0;
    return h;
}

}  // namespace

TEST(DownSample, FirstPointOfACellWinsAndUpperEdgeIsDropped) {
    Points const close = downSample(Points{{0.0, 0.0}, {0.03, 0.0}}, 0.1);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].x, 0.0);
    // Here 1.25 is the largest x and its point is lost, while 0 and 0.5 have cells of their own.
    Points const edge = downSample(Points{{0, 0}, {0.5, 0}, {1.25, 0}}, 0.5);
    ASSERT_EQ(edge.size(), 2u);
    EXPECT_EQ(edge[1].x, 0.5);
    // A lone point is its own upper edge, yet it is kept.
    Points const single = downSample(Points{{7, 7}}, 0.5);
    ASSERT_EQ(single.size(), 1u);
}

TEST(DownSample, TwoListsWithAnEmptyFirstAlignTheGridAtZero) {
    Points comp;
    // The first and third arguments after comp are points and companions of one list, the second
    // and fourth those of the other. Companions follow their points, so comp[1] is the 2.0 handed
    // in with 10.3.
    Points const out = downSample(comp, {}, Points{{10.1, 10.0}, {10.3, 10.0}, {12.0, 10.0}}, {},
                                  Points{{1, 0}, {2, 0}, {3, 0}}, 0.5);
    // The empty first list puts (0, 0) into the extent, so the cells are aligned to 0: 10.1 and 10.3 fall
    // into columns 20 and 21 (aligned to 10.1 they would share column 0).
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].x, 10.3);
    ASSERT_EQ(comp.size(), 3u);
    EXPECT_EQ(comp[1].x, 2.0);
    // Only one point goes in over both lists. comp must end with one entry, so what the previous
    // call left there is replaced, not extended.
    Points const few = downSample(comp, Points{{1, 1}}, {}, Points{{5, 5}}, {}, 0.5);
    EXPECT_EQ(few.size(), 1u);
    EXPECT_EQ(comp.size(), 1u);
}

TEST(DownSample, ScanListNeedsTwoPointsInAll) {
    LaserItem a;
    a.scan = {{1.0, 1.0}};
    // Unlike the plain overload, which keeps a single point, the scan overload returns nothing for
    // one point in total.
    EXPECT_TRUE(downSample(std::vector<LaserItem>{a}, 0.1).empty());
    LaserItem b;
    b.scan = {{1.02, 1.0}, {2.0, 1.0}};
    // Item a still has one point, but the two items hold three together, so the minimum applies to
    // the sum and not to each scan.
    EXPECT_EQ(downSample(std::vector<LaserItem>{a, b}, 0.1).size(), 2u);
}

TEST(DownSample, FootprintAndCorridorFlags) {
    RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.5;
    shape.left = 0.3;
    shape.right = 0.3;
    GridMapProb map;
    map.origin = point<double>(-10, -10);
    map.resolution = 0.05;
    // 400 cells of 0.05 m from -10 cover -10 to 10 m on both axes, so every point of the first two
    // calls falls on the map.
    map.resize(400, 400, 0.0);
    Pose const mount(0, 0, 0);
    Points const pts = {{0.54, 0.0}, {0.56, 0.0}, {5.0, 3.0}, {2.0, 0.2}};
    // The front edge is at 0.5, yet 0.54 is removed and 0.56 kept: the footprint is widened by a
    // small margin.
    Points const kept = downSample(pts, mount, shape, map, Pose(), 0.05);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].x, 0.56);
    std::vector<int> flags;
    Points const flagged = downSample(flags, pts, mount, shape, map, Pose(0, 0, 0), 1.0, 3.0, 0.05);
    ASSERT_EQ(flagged.size(), 3u);
    // In the corridor on free cells: dynamic; outside the corridor (|y| > 0.5): static.
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 0}));
    // A point in the corridor whose cell lies off the map stays static.
    Points const offMap = {{0.0, 0.0}, {2.5, 0.0}};
    // The pose moves (2.5, 0) to x = -27.5, left of the map's edge at -10. The point at (0, 0) is
    // inside the footprint and gets no flag.
    Points const k2 = downSample(flags, offMap, mount, shape, map, Pose(-30, 0, 0), 1.0, 3.0, 0.05);
    ASSERT_EQ(k2.size(), 1u);
    EXPECT_EQ(flags, (std::vector<int>{1}));
}

TEST(DownSampleSegs, PerSegmentCellsAndRewrittenIndexes) {
    Points pts;
    for (int i = 0; i < 10; ++i) pts.emplace_back(0.01 * i, 0.0);
    LaserSegment s;
    s.start_index = 0;
    s.end_index = 9;
    s.point_num = 10;
    s.normal_angle = 1.0;
    Points out;
    std::vector<LaserSegment> segs;
    // The same segment goes in twice to show that cells are not shared: with one common grid the
    // second copy would find its cells taken and lose its points.
    downSampleSegs(pts, {s, s}, out, segs);
    // Cells of 0.05 m from the box corner at -0.5: x = 0, 0.03 (round(10.6) = 11), 0.08 (round 11.6 = 12).
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].start_index, 0);
    EXPECT_EQ(segs[0].point_num, static_cast<int>(out.size()) / 2);
    // The new indexes refer to out, with an inclusive end. Three points per segment give 0..2 and
    // 3..5, without a gap.
    EXPECT_EQ(segs[1].start_index, segs[0].end_index + 1);
    EXPECT_EQ(segs[1].end_index, static_cast<int>(out.size()) - 1);
    EXPECT_EQ(segs[1].normal_angle, 1.0);
    EXPECT_EQ(out[0].x, 0.0);
    EXPECT_EQ(out[1].x, 0.03);
}

TEST(DynamicPoint, HalfOpenRangeOnTheCell) {
    GridMap g;
    g.origin = point<double>(0, 0);
    g.resolution = 1.0;
    g.width = 3;
    g.height = 1;
    g.cells = {{0.5, 0.0, -1.0}};
    // A cell counts as dynamic from 0 up to, but not including, the threshold: 0.5 fails at 0.5,
    // 0.0 passes and -1.0 fails. x = 3 is past the last column and gives false.
    EXPECT_FALSE(dynamicPoint(point<double>(0, 0), g, 0.5));
    EXPECT_TRUE(dynamicPoint(point<double>(1, 0), g, 0.5));
    EXPECT_FALSE(dynamicPoint(point<double>(2, 0), g, 0.5));
    EXPECT_FALSE(dynamicPoint(point<double>(3, 0), g, 0.5));
    // The integer overload takes row before column: (0, 1) is the 0.0 cell, while row 1 does not
    // exist in this grid of height 1.
    EXPECT_TRUE(dynamicPoint(0, 1, g, 0.5));
}

TEST(KDTreeCopy, BuildsOverTheCallersArray) {
    // Declared before the tree so that it is destroyed after it; the tree is built over this
    // storage.
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree(buildKDTree(Points{{0, 0}, {1, 0}, {5, 5}}, &array));
    ASSERT_EQ(array.shape()[0], 3u);
    KDTreeResultVector res;
    std::vector<float> q = {4.9f, 5.1f};
    tree->n_nearest(q, 1, res);
    ASSERT_EQ(res.size(), 1u);
    // The result index is the position in the input list, here that of (5, 5).
    EXPECT_EQ(res[0].index, 2);
}

struct VarietyCase {
    char const* label;
    std::vector<int> bins;
    double threshold;
    bool varied;
    double variety;
};

TEST(ScanVariety, HistogramGoldens) {
    std::vector<VarietyCase> const cases = {
        {"one bin", {12}, 0.0, false, 0.0},
        {"directions near 0 and pi are neighbours", {0, 36}, 8.0, false, 0.5},
        {"triangle of walls", {0, 12, 24}, 10.0, true, 144.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh capture for each case keeps the count at one line and removes the sink before
        // the next case installs its own.
        LogCapture log;
        EXPECT_EQ(scanVarietyHistogram(histogramWith(c.bins), c.threshold), c.varied) << c.label;
        ASSERT_EQ(log.lines.size(), 1u) << c.label;
        // A stream formats the number in its default way, giving "0", "0.5" and "144", where
        // std::to_string would pad with zeros.
        std::ostringstream expected;
        expected << "LOC|1|min_var: " << c.variety;
        EXPECT_EQ(log.lines[0], expected.str()) << c.label;
    }
    // A histogram without bins keeps the start value.
    {
        LogCapture log;
        EXPECT_TRUE(scanVarietyHistogram({}, 8.0));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "LOC|1|min_var: 999999");
    }
    // A weight of exactly 5 is not significant.
    std::vector<double> h(37, 0.0);
    h[0] = 10;
    h[20] = 5;
    // If bin 20 counted, the spread would be above 0 and the answer true. With bin 0 alone it is
    // 0, which does not exceed a threshold of 0.
    EXPECT_FALSE(scanVarietyHistogram(h, 0.0));
}

TEST(ScanVariety, NoLogSinkDoesNothingInsteadOfThrowing) {
    setCommonLogFunctions(common::CommonLogFunctions{});
    EXPECT_NO_THROW(EXPECT_TRUE(scanVarietyHistogram(histogramWith({0, 12, 24}), 10.0)));
}

TEST(NormalHistogram, SegmentsWeightedByPointCount) {
    std::vector<double> means;
    int total = 0;
    auto const h =
        normalHistogram({seg(0.01, 10), seg(0.03, 30), seg(1.6, 4)}, means, total, kVarietyAngleStep);
    ASSERT_EQ(h.size(), 37u);
    EXPECT_EQ(total, 44);
    EXPECT_EQ(h[0], 40.0);
    // The mean is weighted by points: (0.01 * 10 + 0.03 * 30) / 40 = 0.025, not the plain average
    // 0.02.
    EXPECT_NEAR(means[0], (0.1 + 0.9) / 40.0, 1e-12);
    EXPECT_EQ(h[18], 4.0);
    int t1 = 0, t2 = 0;
    auto const both = normalHistogram({seg(0.01, 10)}, {seg(3.0, 7)}, means, t1, t2, kVarietyAngleStep);
    EXPECT_EQ(t1, 10);
    EXPECT_EQ(t2, 7);
    EXPECT_EQ(both[34], 7.0);
    double dominant = -1;
    normalHistogram(Points{{1, 0}, {0, 1}, {0, 1}}, dominant, kVarietyAngleStep);
    EXPECT_NEAR(dominant, M_PI / 2, 1e-12);
    normalHistogram(Points{}, dominant, kVarietyAngleStep);
    // Empty input resets the output to 0 instead of leaving the pi / 2 of the call before.
    EXPECT_EQ(dominant, 0.0);
    // Corridor of two parallel walls: not varied at the merge's threshold.
    std::vector<double> m;
    int tot = 0;
    EXPECT_FALSE(scanVarietySegs({seg(M_PI / 2, 100), seg(M_PI / 2 + 0.01, 80)}, m, tot, 10.0));
    EXPECT_TRUE(scanVarietySegs({seg(0.0, 100), seg(M_PI / 3, 80), seg(2 * M_PI / 3, 50)}, m, tot, 10.0));
}

TEST(InlierVariety, NegativeAnglesFoldIntoBinZero) {
    std::vector<double> hist, means;
    // atan2 gives about -3.1406 here; adding pi turns it into about 0.001, which belongs to bin 0.
    Points normals(10, point<double>(-1.0, -0.001));
    std::vector<int> inliers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(inlierVariety(normals, inliers, hist, means, 8.0));
    EXPECT_EQ(hist[0], 10.0);
    EXPECT_NEAR(means[0], std::atan2(-0.001, -1.0) + M_PI, 1e-12);
}

// The normals' angles handed in (as an ICP over the same normals has them) give the histogram, the
// means and the answer of working them out, to the bit; a list of another length is not read.
TEST(InlierVariety, GivenAnglesActAsTheComputedOnes) {
    Points normals;
    for (int i = 0; i < 60; ++i) normals.emplace_back(std::cos(0.37 * i - 3.0), std::sin(0.37 * i - 3.0));
    // 61 and -1 have no normal among the 60, so both ways of getting the angles also meet indexes
    // out of range.
    std::vector<int> const inliers = {0, 3, 4, 7, 9, 12, 15, 20, 21, 22, 30, 33, 41, 42, 50, 57, 59, 61, -1};
    std::vector<double> angles;
    for (auto const& n : normals) angles.push_back(std::atan2(n.y, n.x));
    std::vector<double> hist, means, given_hist, given_means;
    bool const computed = inlierVariety(normals, inliers, hist, means, 8.0);
    EXPECT_EQ(inlierVariety(normals, inliers, given_hist, given_means, 8.0, &angles), computed);
    EXPECT_EQ(given_hist, hist);
    EXPECT_EQ(given_means, means);
    // One entry short. Had it been read, every angle would be 0.25 and the means would differ.
    std::vector<double> const wrong(normals.size() - 1, 0.25);  // not the normals' list: ignored
    EXPECT_EQ(inlierVariety(normals, inliers, given_hist, given_means, 8.0, &wrong), computed);
    EXPECT_EQ(given_means, means);
}

TEST(TransNormals, UnitVectorsAndSizeRefusal) {
    int count = -1;
    Points const n = transNormals({0.5, -3.0}, count);
    // The angle -3.0 yields a zero vector that is not counted, though the output keeps its place
    // so indexes still match the input.
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(n[0].x, std::cos(0.5), 1e-12);
    EXPECT_EQ(n[1].x, 0.0);
    Points pOut = {{9, 9}}, nOut = {{9, 9}};
    // One point against two angles is refused, and the outputs keep their old contents.
    transNormals(Points{{1, 1}}, {0.5, 1.0}, {1}, pOut, nOut);
    EXPECT_EQ(pOut.size(), 1u);
    EXPECT_EQ(pOut[0].x, 9.0);
    // The second point drops out for its negative angle, the third for its flag 0. The old (9, 9)
    // is replaced.
    transNormals(Points{{1, 1}, {2, 2}, {3, 3}}, {0.5, -1.0, 0.2}, {1, 1, 0}, pOut, nOut);
    ASSERT_EQ(pOut.size(), 1u);
    EXPECT_EQ(pOut[0].x, 1.0);
}

TEST(PoseTests, OscillationConflictAndClockText) {
    FixedQueue<Pose> q(3);
    // An empty history never counts as oscillation, however wide the tolerances.
    EXPECT_FALSE(oscillationJudge(Pose(0, 0, 0), q, 1.0, 1.0));
    q.push(Pose(0.002, 0, 0));
    EXPECT_FALSE(oscillationJudge(Pose(0, 0, 0), q, 0.001, 0.001));
    q.push(Pose(0, 0, 0));
    // One matching pose is enough, although the entry 0.002 away is still in the queue.
    EXPECT_TRUE(oscillationJudge(Pose(0, 0, 0), q, 0.001, 0.001));
    for (int i = 0; i < 5; ++i) q.push(Pose(i, 0, 0));
    EXPECT_EQ(q.size(), 3u);
    // With room for 3, the oldest entries are pushed out and x = 2, 3, 4 remain, oldest at the
    // front.
    EXPECT_EQ(q.data.front().x, 2.0);

    EXPECT_FALSE(conflict(Pose(1, 1, 1), Pose(1, 1, 1), 0.15, 0.1));
    EXPECT_TRUE(conflict(Pose(0, 0, 0), Pose(0.2, 0, 0), 0.15, 0.1));
    // The angle difference is wrapped: 3.1 and -3.1 are 2 * pi - 6.2, about 0.083, apart. That
    // exceeds 0.05 but not 0.1; unwrapped, 6.2 would fail both.
    EXPECT_TRUE(conflict(Pose(0, 0, 3.1), Pose(0, 0, -3.1), 0.15, 0.05));
    EXPECT_FALSE(conflict(Pose(0, 0, 3.1), Pose(0, 0, -3.1), 0.15, 0.1));

    int h = -1, m = -1, s = -1, ms = -1;
    EXPECT_EQ(string2time("12:34:56.789", h, m, s, ms), 4);
    EXPECT_EQ(ms, 789);
    // Reset so that values from the previous call cannot pass for parsed ones.
    h = m = s = ms = -1;
    // The return value is the number of fields read, and fields not reached keep their old value.
    // Empty text gives -1, not 0.
    EXPECT_EQ(string2time("12:34", h, m, s, ms), 2);
    EXPECT_EQ(m, 34);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(string2time("", h, m, s, ms), -1);
}
