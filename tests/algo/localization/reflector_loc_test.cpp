// Reflector localization: the detection filters with their reference values, the circle fit, the
// pairing and region rules, the similarity fit, and whole cycles on the synthetic site (three bright
// plates against dull walls give the pose to within a centimetre).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/localization/reflector_loc.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "loc_test_units.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;
using Pt = point<double>;
using Span = ReflectorLoc::Span;

namespace {

using loctest::LogLine;

// Collects the log lines of the object under test so that tests can check which branch ran, not
// just the result. Lines are never cleared, so a match may come from an earlier call in the same
// test.
struct ReflectorCapture {
    std::vector<LogLine> lines;
    common::CommonLogFunctions bundle() {
        common::CommonLogFunctions f;
        f.name = "LOC";
        // The lambda holds a pointer to this capture, so the capture must outlive the ReflectorLoc
        // that logs through it and must not be moved or copied meanwhile. The tests therefore
        // declare `cap` before `loc`.
        f.log = [this](std::string const&, common::LogLevel level, std::string const& text) {
            lines.push_back({static_cast<int>(level), text});
        };
        return f;
    }
    // Every warning and error line, for failure messages.
    std::string problems() const {
        // Besides levels 2 and up, this keeps lines that begin with the two prefixes below
        // whatever their level, since they hold the measured numbers behind a rejected candidate.
        std::string out;
        for (auto const& l : lines)
            if (l.level >= 2 || l.text.rfind("length: ", 0) == 0 || l.text.rfind("filtered index", 0) == 0)
                out += l.text + "\n";
        return out;
    }
    // Searches for a substring, so callers can quote only the stable part of a message. A negative
    // level accepts a line of any level.
    bool has(std::string const& text, int level = -1) const {
        for (auto const& l : lines)
            if (l.text.find(text) != std::string::npos && (level < 0 || l.level == level)) return true;
        return false;
    }
};

// A scan of points at the given polar ranges and bearings with the given intensities.
LaserItem polarScan(std::vector<double> const& ranges, std::vector<double> const& bearings,
                    std::vector<double> const& intensity) {
    LaserItem item;
    // The loop runs over `ranges` and indexes `bearings` alongside, so `bearings` must be at least
    // as long. The intensity list is not checked and may differ in length.
    for (size_t i = 0; i < ranges.size(); ++i)
        item.scan.emplace_back(ranges[i] * std::cos(bearings[i]), ranges[i] * std::sin(bearings[i]));
    item.intensity = intensity;
    return item;
}

// Points straight ahead at the given ranges (1 m by default), with the given intensities; enough for
// the tests that read only ranges and intensities.
LaserItem unitScan(std::vector<double> const& intensity, std::vector<double> ranges = {}) {
    // All bearings are zero, so the points lie on one ray and neighbours differ only by range. A
    // given `ranges` must not be longer than `intensity`, because the bearing list takes its
    // length from `intensity`.
    if (ranges.empty()) ranges.assign(intensity.size(), 1.0);
    return polarScan(ranges, std::vector<double>(intensity.size(), 0.0), intensity);
}

// Both arguments have the same type, so a swap compiles silently: the sensor-side point comes
// first, the map point second.
ReflectorData pairOf(Pt local, Pt global) {
    ReflectorData d;
    d.mid_point = local;
    d.global_point = global;
    return d;
}

// The global point here is only a filler. GetReflectorDataForLoc returns its pairs with the
// matched map point in that field.
ReflectorData detection(Pt local) { return pairOf(local, Pt(0, 0)); }

using loctest::angleGap;

}  // namespace

TEST(ReflectorSetup, InitLogsEveryParameterButTheUnusedFilterThreshold) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    ReflectorLocParams p;
    p.laser_install = Pose(0.2, -0.1, 0.5);
    loc.Init(p);
    // The parameter dump is expected to be the last line Init logs; a line logged after it would
    // break the checks on `back()`.
    ASSERT_FALSE(cap.lines.empty());
    std::string const& text = cap.lines.back().text;
    EXPECT_EQ(cap.lines.back().level, 1);
    // rfind with start position 0 tests for a prefix, so the dump must begin with exactly these
    // lines in this order.
    EXPECT_EQ(text.rfind("reflector loc params----------------------\nreflector_mode: 0\nget_center_mode: 1\n", 0), 0u);
    EXPECT_NE(text.find("filter_by_max_intensity: 1\nuse_reflector_region_origin: 0\nlaser_install: 0.2 -0.1 0.5\n"),
              std::string::npos);
    EXPECT_EQ(text.find("min_dist_filter_thres"), std::string::npos);
    loc.SetGetCenterMode(2);
    EXPECT_TRUE(cap.has("SetGetCenterMode: 2", 1));
    EXPECT_EQ(loc.m_params.get_center_mode, 2);
}

TEST(ReflectorSetup, LaserFramePointsUseTheMountingPose) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    ReflectorLocParams p;
    p.laser_install = Pose(0.5, 0.0, M_PI / 2);
    loc.Init(p);
    LaserItem item;
    // Removing the mounting offset (0.5, 0) leaves (0, 2), and turning by -90 degrees gives (2, 0)
    // in the laser frame. Scan points are thus handed over in the base frame, not in the lidar's
    // own.
    item.scan = {Pt(0.5, 2.0)};  // 2 m straight ahead of a lidar looking along the base's +y
    item.intensity = {1000};
    loc.UpdateLaserItem(item);
    ASSERT_EQ(loc.m_points_in_laser.size(), 1u);
    EXPECT_NEAR(loc.m_points_in_laser[0].x, 2.0, 1e-12);
    EXPECT_NEAR(loc.m_points_in_laser[0].y, 0.0, 1e-12);
}

// ---- expected point counts ----

struct PointNumCase {
    char const* label;
    int mode;  // reflector_mode
    size_t count;
    bool pass;
};

// The cases sit on both sides of each limit, so they also fix that the limits themselves pass: 5
// and 23 points are accepted for a plate, 4 and 24 are not.
TEST(ReflectorFilters, PointCountAgainstTheCountExpectedAtOneMetre) {
    // Plate 0.1 m: theory 18, min 5, max 23. Column 0.05 m: theory 9, min 2, max 11.
    std::vector<PointNumCase> const cases = {
        {"plate 4", 0, 4, false},   {"plate 5", 0, 5, true},   {"plate 23", 0, 23, true},
        {"plate 24", 0, 24, false}, {"column 1", 1, 1, false}, {"column 2", 1, 2, true},
        {"column 11", 1, 11, true}, {"column 12", 1, 12, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ReflectorCapture cap;
        ReflectorLoc loc(cap.bundle());
        ReflectorLocParams p;
        p.reflector_mode = c.mode;
        loc.Init(p);
        // Spans include both ends, so a count of n starting at 10 ends at 10 + n - 1. No scan is
        // loaded in this test: the filter has to work from the span and the range alone.
        bool const ok = loc.FilterByPointNum(Span(10, 10 + c.count - 1), 1.0, p.filter_point_num_min_percent,
                                             p.filter_point_num_max_percent);
        EXPECT_EQ(ok, c.pass) << c.label;
        std::string const expected = c.mode == 1 ? "theory_count: 9 count_min: 2 count_max: 11"
                                                 : "theory_count: 18 count_min: 5 count_max: 23";
        EXPECT_TRUE(cap.has(expected, 1)) << c.label;
    }
}

TEST(ReflectorFilters, PointCountMaximumAtMostOneAllowsOneMoreThanTheory) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    ReflectorLocParams p;
    loc.Init(p);
    // Span(0, 18) holds 19 points. A maximum factor of 0.5 taken literally would allow only 9 of
    // the 18 expected, but factors this small switch to the theory + 1 rule. The minimum of -1
    // rejects nothing.
    EXPECT_TRUE(loc.FilterByPointNum(Span(0, 18), 1.0, -1.0, 0.5));   // 19 = theory + 1
    EXPECT_FALSE(loc.FilterByPointNum(Span(0, 19), 1.0, -1.0, 0.5));  // 20
    // 41 points are more than twice the expected 18, yet pass, because a maximum factor of zero
    // disables the upper limit.
    EXPECT_TRUE(loc.FilterByPointNum(Span(0, 40), 1.0, -1.0, 0.0));    // maximum off
    // Closer than half the plate width: no count can be expected, the candidate fails.
    EXPECT_FALSE(loc.FilterByPointNum(Span(0, 3), 0.04, 0.3, 1.3));
}

// ---- spacing and range-jump cuts ----

struct DistCase {
    char const* label;
    double range;
    double gap;  // distance between points 2 and 3 (all other neighbours 0.005 m apart)
    bool cut;
};

// The 2 m limit matches twice the beam spacing: 2 x 2 m x 0.0058 rad is about 0.0232 m. The 1 m
// pair tests the floor, the 2 m pair the scaled limit, each with one gap just below and one just
// above.
TEST(ReflectorFilters, SpacingCutUsesTheBeamSpacingWithAFloorOfTwoCentimetres) {
    // Initial angle_step: the limit is the 0.02 m floor up to about 1.72 m; at 2 m about 0.0232 m.
    std::vector<DistCase> const cases = {
        {"1 m, 0.019", 1.0, 0.019, false}, {"1 m, 0.021", 1.0, 0.021, true},
        {"2 m, 0.0225", 2.0, 0.0225, false}, {"2 m, 0.024", 2.0, 0.024, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ReflectorCapture cap;
        ReflectorLoc loc(cap.bundle());
        ReflectorLocParams p;
        loc.Init(p);
        // Six points along a chord perpendicular to the beam at the given range.
        LaserItem item;
        // All points share the same x, so the distance between neighbours is just the difference
        // in y. The 0.005 m steps stay far below either limit, which leaves the gap between
        // indices 2 and 3 as the only possible cut.
        std::vector<double> ys = {0.0, 0.005, 0.010, 0.010 + c.gap, 0.015 + c.gap, 0.020 + c.gap};
        for (double y : ys) item.scan.emplace_back(c.range, y);
        item.intensity.assign(ys.size(), 1000.0);
        loc.UpdateLaserItem(item);
        // The second argument is the index the span is grown or cut around. It lies left of the
        // gap, so a cut keeps indices 0 to 2 and drops the far side.
        Span const out = loc.FilterByDist(Span(0, 5), 1);
        EXPECT_EQ(out.first, 0u) << c.label;
        EXPECT_EQ(out.second, c.cut ? 2u : 5u) << c.label;
    }
}

TEST(ReflectorFilters, RangeJumpCutOnBothSidesAndOffAtZero) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(ReflectorLocParams());
    loc.UpdateLaserItem(unitScan({900, 900, 900, 900, 900, 900, 900}, {1.2, 1.0, 1.0, 1.0, 1.01, 1.3, 1.3}));
    // Seen from index 3, the jump from 1.0 to 1.2 cuts off index 0 and the jump from 1.01 to 1.3
    // cuts off indices 5 and 6. The 0.01 step to index 4 is below 0.025 and stays.
    Span const cut = loc.FilterByRange(Span(0, 6), 3, 0.025);
    EXPECT_EQ(cut, Span(1, 4));
    EXPECT_EQ(loc.FilterByRange(Span(0, 6), 3, 0.0), Span(0, 6));
}

// ---- candidate spans ----

struct SpanCase {
    char const* label;
    std::vector<double> intensity;
    // Left empty, every point lies at 1 m, which is inside the range band.
    std::vector<double> ranges;
    std::vector<Span> expected;
};

// A run needs a dark point on both sides, so one that touches either end of the scan is discarded
// as possibly incomplete. A single point inside the range band is enough to keep the whole run,
// and both band limits count as inside.
TEST(ReflectorFilters, CandidateSpansAreBrightRunsClosedByDarkPoints) {
    // min_intensity 500, range band 0.2 .. 2.0.
    std::vector<SpanCase> const cases = {
        {"closed run", {100, 900, 900, 100}, {}, {Span(1, 2)}},
        {"run touching index 0", {900, 900, 100, 100}, {}, {}},
        {"run touching the last index", {100, 100, 900, 900}, {}, {}},
        {"two runs split by one dark point", {100, 900, 100, 900, 100}, {}, {Span(1, 1), Span(3, 3)}},
        {"intensity equal to the minimum is bright", {100, 500, 100}, {}, {Span(1, 1)}},
        {"only the middle point in band", {100, 900, 900, 900, 100}, {1, 3, 1.5, 3, 1}, {Span(1, 3)}},
        {"no point in band", {100, 900, 900, 100}, {1, 2.5, 0.1, 1}, {}},
        {"range equal to the band limits", {100, 900, 100, 900, 100}, {1, 2.0, 1, 0.2, 1}, {Span(1, 1), Span(3, 3)}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ReflectorCapture cap;
        ReflectorLoc loc(cap.bundle());
        loc.Init(ReflectorLocParams());
        loc.UpdateLaserItem(unitScan(c.intensity, c.ranges));
        // The comparison covers the order too: spans must come out by rising index.
        EXPECT_EQ(loc.FilterByIntensityAndRange(), c.expected) << c.label;
    }
}

TEST(ReflectorFilters, MismatchedIntensityListGivesNoCandidate) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(ReflectorLocParams());
    // Three points with two intensities cannot be matched up. The filter must log an error and
    // return nothing rather than read past the shorter list, and the plate pipeline must turn that
    // into an empty result.
    LaserItem item = unitScan({100, 900, 100});
    item.intensity.pop_back();
    loc.UpdateLaserItem(item);
    EXPECT_TRUE(loc.FilterByIntensityAndRange().empty());
    EXPECT_TRUE(cap.has("scan size != intensity size, 3 2", 3));
    EXPECT_TRUE(loc.GetReflectivePlateData().empty());
    EXPECT_TRUE(cap.has("Not find reflector", 2));
}

TEST(ReflectorFilters, IntensityCutKeepsWeakPointsBetweenStrongOnes) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(ReflectorLocParams());
    loc.UpdateLaserItem(unitScan({100, 550, 1000, 560, 990, 580, 100}));
    // The peak index counts from the start of the scan, not from the start of the span, so it can
    // be passed straight on as the centre index of the other filters.
    auto const peak = loc.FindMaxIntensity(Span(1, 5));
    EXPECT_EQ(peak.first, 2u);
    EXPECT_DOUBLE_EQ(peak.second, 1000.0);
    // Only the ends are trimmed: index 1 (550) and index 5 (580) fall below 600 and go, while
    // index 3 (560) stays because it lies between 1000 and 990.
    EXPECT_EQ(loc.FilterByIntensity(Span(1, 5), 600.0), Span(2, 4));
    // Nothing reaches the threshold: an inverted span that the later tests reject.
    Span const none = loc.FilterByIntensity(Span(1, 5), 2000.0);
    EXPECT_LT(none.second, none.first);
    EXPECT_FALSE(loc.EnoughPoint(none, 1));
    // Both bounds are off here, which would pass a normal span; the inverted one must still be
    // refused.
    EXPECT_FALSE(loc.FilterByWidth(none, -1, -1));
}

// A bound of zero or less is off. Width is the distance between the first and last point of the
// span, here 0.05 m for Span(0, 1) and 0.2 m for Span(0, 2), so one scan can fail on either side.
TEST(ReflectorFilters, WidthTestWithBoundsOffAlwaysPasses) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(ReflectorLocParams());
    LaserItem item;
    item.scan = {Pt(1, 0), Pt(1, 0.05), Pt(1, 0.2)};
    item.intensity = {900, 900, 900};
    loc.UpdateLaserItem(item);
    for (double lo : {-1.0, 0.0})
        for (double hi : {-1.0, 0.0}) EXPECT_TRUE(loc.FilterByWidth(Span(0, 2), lo, hi));
    EXPECT_FALSE(loc.FilterByWidth(Span(0, 1), 0.08, 0.125));
    EXPECT_TRUE(loc.FilterByWidth(Span(0, 1), 0.04, 0.125));
    EXPECT_FALSE(loc.FilterByWidth(Span(0, 2), 0.08, 0.125));
    EXPECT_TRUE(cap.has("length < min_length_thres || length > max_length_thres", 2));
}

// ---- centres ----

TEST(ReflectorCentre, CircleFitRecoversTheCentreOfPointsOnTheCircle) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    ReflectorLocParams p;
    p.reflector_mode = 1;
    loc.Init(p);
    double const R = p.circular_radius;
    Pt const centre(1.0, 0.2);
    // The angle points from the centre back to the origin, so the points generated around it lie
    // on the near side of the circle, the only part a lidar can see.
    double const facing = std::atan2(-centre.y, -centre.x);  // the side seen from the lidar
    LaserItem item;
    // Nine points, 0.25 rad apart, cover one radian on each side of the facing direction. They lie
    // exactly on the circle, which is why the check below can ask for 1e-9.
    for (int k = -4; k <= 4; ++k) {
        double const a = facing + 0.25 * k;
        item.scan.emplace_back(centre.x + R * std::cos(a), centre.y + R * std::sin(a));
    }
    item.intensity.assign(item.scan.size(), 1000.0);
    loc.UpdateLaserItem(item);
    Pt const c = loc.OptimizeCircleCenter(Span(0, item.scan.size() - 1));
    EXPECT_NEAR(c.x, centre.x, 1e-9);
    EXPECT_NEAR(c.y, centre.y, 1e-9);
    EXPECT_TRUE(cap.has("init center_point: ", 1));
    EXPECT_TRUE(cap.has(">= lastCost: ", 1));
}

// A column candidate: 13 points at 1 m, 0.005 rad apart, between two dark points; the core (peak
// within 3 units) spans indices core_first..core_last of the candidate.
LaserItem columnCandidate(size_t core_first, size_t core_last) {
    // Indices 0 and 14 stay dark so that the run 1..13 is closed on both sides and becomes a
    // candidate. Bearings are centred on index 7, which lies straight ahead.
    std::vector<double> intensity(15, 100.0);
    for (size_t i = 1; i <= 13; ++i) intensity[i] = 1100.0;
    for (size_t i = core_first; i <= core_last; ++i) intensity[i] = 1200.0;
    std::vector<double> ranges(15, 1.0), bearings;
    for (size_t i = 0; i < 15; ++i) bearings.push_back(0.005 * (static_cast<double>(i) - 7.0));
    return polarScan(ranges, bearings, intensity);
}

// The points left and right of the core decide the outcome: the core must have points on both
// sides, in roughly equal numbers.
struct CoreCase {
    char const* label;
    size_t core_first, core_last;  // candidate occupies 1..13
    bool kept;
    char const* reason;
};

TEST(ReflectorCentre, ColumnMeanCentredOnTheBrightCore) {
    std::vector<CoreCase> const cases = {
        {"core at the left end", 1, 5, false, "0 == left_num || 0 == right_num"},
        {"core at the right end", 9, 13, false, "0 == left_num || 0 == right_num"},
        {"left 2, right 5", 3, 8, false, "diff_percent: 0.6 > 0.35"},
        {"left 4, right 5", 5, 8, true, "left_num :4, right_num: 5, diff_num: 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ReflectorCapture cap;
        ReflectorLoc loc(cap.bundle());
        ReflectorLocParams p;
        p.reflector_mode = 1;
        p.get_center_mode = 0;
        p.filter_by_max_intensity = true;
        p.abnormal_intensity_thres = 0;
        // With these limits at zero, the width, maximum-count and range-jump tests let everything
        // through, so the left/right balance of the core decides each case.
        p.reflector_min_width_thres = 0;
        p.reflector_max_width_thres = 0;
        p.filter_point_num_max_percent = 0;
        p.diff_range_thres = 0;
        loc.Init(p);
        loc.UpdateLaserItem(columnCandidate(c.core_first, c.core_last));
        auto const found = loc.GetReflectiveColumnData();
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.label;
        // The reason is checked as well as the count, so a candidate rejected by some other filter
        // does not count as a pass.
        EXPECT_TRUE(cap.has(c.reason)) << c.label;
        if (c.kept) {
            // Mean over (core.first - 4 .. core.second + 4) = 1..12, pushed back by the radius.
            double const bearing = 0.005 * ((1.0 + 12.0) / 2.0 - 7.0);
            // The mean takes the smaller side count, 4, on both sides of the core, giving indices
            // 1..12 and a mean index of 6.5, or -0.0025 rad. Pushing the centre back by the radius
            // moves it along the ray, so the bearing is unaffected.
            EXPECT_NEAR(std::atan2(found[0].mid_point.y, found[0].mid_point.x), bearing, 1e-9) << c.label;
            EXPECT_EQ(found[0].all_points.size(), 13u) << c.label;
        }
    }
}

TEST(ReflectorCentre, CentreModeThreePutsEveryCentreOnTheLidar) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    ReflectorLocParams p;
    p.reflector_mode = 1;
    p.get_center_mode = 3;
    p.abnormal_intensity_thres = 0;
    p.reflector_min_width_thres = 0;
    p.reflector_max_width_thres = 0;
    p.filter_point_num_max_percent = 0;
    p.laser_install = Pose(0.3, -0.1, 0.5);
    loc.Init(p);
    LaserItem item = columnCandidate(5, 8);
    // The points are in the base frame, so with this mounting the candidate lies about 0.71 m from
    // the lidar instead of 1 m, still inside the range band.
    loc.UpdateLaserItem(item);
    auto const found = loc.GetReflectiveColumnData();
    ASSERT_EQ(found.size(), 1u);
    // A centre at the laser frame's origin becomes the mounting position in the base frame. The
    // mounting angle of 0.5 has no influence on it.
    EXPECT_NEAR(found[0].mid_point.x, 0.3, 1e-12);
    EXPECT_NEAR(found[0].mid_point.y, -0.1, 1e-12);
}

// ---- pairing, region and pose ----

class ReflectorMatching : public ::testing::Test {
protected:
    void SetUp() override {
        ReflectorLocParams p;
        // Zero means no limit on the number of pairs, so the tests below see every pair unless
        // they set a limit themselves.
        p.max_num = 0;
        loc.Init(p);
    }
    // Must stay declared before `loc`: members are built in declaration order, and `loc` takes its
    // log functions from this one.
    ReflectorCapture cap;
    ReflectorLoc loc{cap.bundle()};
};

// The first two detections are 0.05 m and about 0.07 m from map point (5, 0). Which of them is
// real cannot be told, so the nearer one is not preferred and the map point is left out. The third
// pairs with (0, 5), 0.1 m away.
TEST_F(ReflectorMatching, TwoDetectionsOnOneMapReflectorAreBothDropped) {
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(5, 0), Pt(0, 5)}}});
    std::vector<ReflectorData> const dets = {detection(Pt(5.05, 0)), detection(Pt(4.95, 0.05)),
                                             detection(Pt(0, 5.1))};
    auto const pairs = loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 0);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].global_point, Pt(0, 5));
    EXPECT_TRUE(cap.has("temp_data.size() > 1, map point: 5 0 extract point: \nlocal point: 5.05 0, global point: 5.05 0\n", 2));
}

TEST_F(ReflectorMatching, MaxNumKeepsTheNearestPairs) {
    std::vector<Pt> const map = {Pt(5, 0), Pt(1, 0), Pt(0, 4), Pt(2, 0.5), Pt(-3, 0)};
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), map}});
    std::vector<ReflectorData> dets;
    for (auto const& m : map) dets.push_back(detection(m));
    auto all = loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 0);
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < map.size(); ++i) EXPECT_EQ(all[i].global_point, map[i]) << i;  // map order

    ReflectorLocParams p;
    p.max_num = 2;
    // Init replaces the parameters but keeps the map: the next call finds pairs without the map
    // being set again. The distances are 5, 1, 4, 2.06 and 3 m, so the limit of 2 leaves (1, 0)
    // and (2, 0.5).
    loc.Init(p);
    auto const two = loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 0);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].global_point, Pt(1, 0));
    EXPECT_EQ(two[1].global_point, Pt(2, 0.5));
}

// The distance must be strictly less than min_dist. Each detection differs from its map point in
// one coordinate only, so the distances are simply 0.3 and 0.29.
TEST_F(ReflectorMatching, DetectionExactlyMinDistAwayIsNotPaired) {
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(2, 0), Pt(0, 2)}}});
    // min_dist 0.3: the first detection is exactly that far from (2, 0), the second 0.29 from (0, 2).
    std::vector<ReflectorData> const dets = {detection(Pt(2.0, 0.3)), detection(Pt(0, 2.29))};
    auto const pairs = loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 0);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].global_point, Pt(0, 2));
}

TEST_F(ReflectorMatching, InvalidRegionIndexOrEmptyInputPairsNothing) {
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(2, 0)}}});
    std::vector<ReflectorData> const dets = {detection(Pt(2, 0))};
    EXPECT_TRUE(loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 1).empty());   // = number of regions
    // -1 is also what GetReflectorRegionIndex returns when it finds no region, so its result can
    // be passed on unchecked and simply yields no pairs.
    EXPECT_TRUE(loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), -1).empty());
    EXPECT_TRUE(loc.GetReflectorDataForLoc({}, Pose(0, 0, 0), 0).empty());
    EXPECT_EQ(loc.GetReflectorDataForLoc(dets, Pose(0, 0, 0), 0).size(), 1u);
}

// Detections at 1.5 m and 3 m pair with regions 0 and 2, and the one at 3 m wins. Map points are
// compared as they stand, without adding the region's origin: (0, -3) matches although region 2
// has its origin at (20, 0).
TEST_F(ReflectorMatching, RegionByDetectionsTakesTheFarthestPairedDetection) {
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(1.5, 0)}},
                                 {Pose(10, 0, 0), {Pt(0, 2)}},
                                 {Pose(20, 0, 0), {Pt(0, -3)}}});
    std::vector<ReflectorData> const dets = {detection(Pt(1.5, 0)), detection(Pt(0, -3)), detection(Pt(7, 7))};
    EXPECT_EQ(loc.GetReflectorRegionIndex(dets, Pose(0, 0, 0)), 2);
    EXPECT_TRUE(cap.has("GetReflectorRegionIndex, min_dist: 3, min_index: 2", 1));
    // Nothing within min_dist.
    EXPECT_EQ(loc.GetReflectorRegionIndex({detection(Pt(7, 7))}, Pose(0, 0, 0)), -1);
    EXPECT_TRUE(cap.has("region_index_map.empty()", 3));
}

TEST_F(ReflectorMatching, RegionByOriginIgnoresTheDetections) {
    ReflectorLocParams p;
    p.use_reflector_region_origin = true;
    loc.Init(p);
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(1, 0)}}, {Pose(10, 0, 0), {}}, {Pose(10, 0, 1), {}}});
    // Regions 1 and 2 share the position (10, 0), both about 1.41 m from the pose, and region 0 is
    // about 9.06 m away. The far detection at (99, 99) does not matter.
    EXPECT_EQ(loc.GetReflectorRegionIndex({detection(Pt(99, 99))}, Pose(9, 1, 0)), 1);  // tie: lower index
    // The detections' positions are ignored, but an empty list still gives no region.
    EXPECT_EQ(loc.GetReflectorRegionIndex({}, Pose(9, 1, 0)), -1);
}

TEST_F(ReflectorMatching, ExactRigidPairsGiveThePoseWithResidualNearZero) {
    Pose const truth(3.0, -1.5, 0.7);
    std::vector<Pt> const local = {Pt(2, 1), Pt(-1, 3), Pt(4, -2)};
    std::vector<ReflectorData> pairs;
    for (auto const& l : local) {
        // Each global point is the local one turned by theta and then shifted, so the fit can
        // reproduce `truth` exactly, apart from rounding.
        Pt const g(truth.x + l.x * std::cos(truth.theta) - l.y * std::sin(truth.theta),
                   truth.y + l.x * std::sin(truth.theta) + l.y * std::cos(truth.theta));
        pairs.push_back(pairOf(l, g));
    }
    Pose pose;
    ASSERT_TRUE(loc.ComputeGlobalPose(pairs, pose));
    EXPECT_NEAR(pose.x, truth.x, 1e-6);
    EXPECT_NEAR(pose.y, truth.y, 1e-6);
    EXPECT_NEAR(pose.theta, truth.theta, 1e-6);
    EXPECT_TRUE(cap.has("First optimize pose: 3 -1.5 0.7", 1));
    // One pair fixes a position but no heading, so at least two are required.
    EXPECT_FALSE(loc.ComputeGlobalPose({pairs[0]}, pose));
    EXPECT_TRUE(cap.has("reflector_data.size() < 2", 2));
}

TEST_F(ReflectorMatching, InconsistentPairsFailTheResidualCheck) {
    // The middle point is 0.3 m too far out. The best rigid fit can only shift everything by 0.1 m
    // in y, which leaves errors of 0.1, 0.2 and 0.1 m, too much for the residual limit.
    std::vector<ReflectorData> const pairs = {pairOf(Pt(1, 0), Pt(1, 0)), pairOf(Pt(0, 1), Pt(0, 1.3)),
                                              pairOf(Pt(-1, 0), Pt(-1, 0))};
    Pose pose;
    EXPECT_FALSE(loc.ComputeGlobalPose(pairs, pose));
    EXPECT_TRUE(cap.has("residual > m_params.reflector_icp_residual", 3));
}

TEST_F(ReflectorMatching, LocalPoseOfTheSensorBetweenTwoReflectors) {
    // The first reflector is the origin of the local frame and the second sets its x axis, so
    // swapping the arguments gives a different pose.
    Pose const local = loc.ComputeLocalPose(Pt(1, 0), Pt(1, 2));
    // Frame at (1, 0) with x towards +y: the sensor sits at (0, 1) in it, turned by -90 degrees.
    EXPECT_NEAR(local.x, 0.0, 1e-12);
    EXPECT_NEAR(local.y, 1.0, 1e-12);
    EXPECT_NEAR(local.theta, -M_PI / 2, 1e-12);
}

// ---- whole cycles ----

TEST(ReflectorProcess, MalformedScanOrOneReflectorFails) {
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(ReflectorLocParams());
    loc.SetReflectorPointsInMap({{Pose(0, 0, 0), {Pt(1, 0)}}});
    // A default LaserItem has no points; Process must refuse it before any filter runs.
    EXPECT_FALSE(loc.Process(LaserItem(), Pose()));
    EXPECT_TRUE(cap.has("laser_item.scan.empty() || laser_item.scan.size() != laser_item.intensity.size()", 2));

    // One plate 0.1 m wide at 1 m seen by beams 0.0058 rad apart.
    std::vector<double> ranges, bearings, intensity;
    for (int i = -12; i <= 12; ++i) {
        double const b = 0.00581194640914102 * i;
        // The points lie on a flat wall at x = 1, so the range grows as 1 / cos(b) and the
        // sideways position is tan(b).
        ranges.push_back(1.0 / std::cos(b));
        bearings.push_back(b);
        // Beams -8 to 8 hit the plate, since tan(8 x 0.0058) is about 0.0465 while beam 9 is at
        // 0.0523, beyond the half width of 0.05. That makes the 17 points in the log check below.
        intensity.push_back(std::fabs(1.0 * std::tan(b)) <= 0.05 ? 1000.0 : 200.0);
    }
    // The plate itself passes the filters; the cycle fails because a single reflector cannot give
    // a pose.
    EXPECT_FALSE(loc.Process(polarScan(ranges, bearings, intensity), Pose()));
    EXPECT_TRUE(cap.has("reflector_datas size < 2", 2));
    EXPECT_TRUE(cap.has("actual_count: 17 theory_count: 18", 1));
}

namespace {

testkit::LidarConfig siteLidar(double sigma, uint32_t seed, int beams = 1081) {
    testkit::LidarConfig c;
    c.range_sigma = sigma;
    c.seed = seed;
    c.beams = beams;
    return c;
}

ReflectorLocParams siteParams(int beams = 1081) {
    ReflectorLocParams p;
    p.reflector_mode = 0;
    p.max_range = 6.0;
    // n beams have n - 1 gaps: 270 degrees over 1080 gaps is 0.25 degrees. This must match the
    // simulated lidar, because the expected point count and the spacing limit are derived from it;
    // pass the same `beams` to siteLidar and siteParams.
    p.angle_step = (2.35619449 * 2.0) / (beams - 1);  // the simulated lidar's beam step
    p.reflector_min_width_thres = 0.06;          // plates seen at an angle look narrower
    p.max_num = 0;
    p.reflector_icp_residual = 1e-3;
    return p;
}

// A room with plates on its west, south and east walls, each seen from the middle almost face-on.
testkit::World threePlateRoom() {
    // The last argument of each plate is the direction it faces, into the room: 0 on the west
    // wall, 90 degrees on the south wall and 180 on the east wall.
    testkit::World w;
    w.addRoom(0, 0, 6, 5);
    w.addReflectorPlate({0, 2.5}, 0.0);
    w.addReflectorPlate({3, 0}, M_PI / 2);
    w.addReflectorPlate({6, 2.5}, M_PI);
    return w;
}

void expectPoseFromPlates(testkit::World const& world, testkit::Pose2 const& t, uint32_t seed, int beams = 1081) {
    // All reflectors go into one region, whose origin stays at its default because regions are
    // chosen by detections here.
    std::vector<ReflectorLoc::Region> map(1);
    for (auto const& r : world.reflectors()) map[0].second.emplace_back(r.x, r.y);
    testkit::SimLidar lidar(world, siteLidar(0.003, seed, beams));
    auto const scan = lidar.scan(t, 1000);
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    loc.Init(siteParams(beams));
    loc.SetReflectorPointsInMap(map);
    // The owner's estimate, 10 cm and 2 degrees off.
    Pose const guess(t.x + 0.08, t.y - 0.06, t.theta + 0.035);
    std::string const label = std::to_string(t.x) + " " + std::to_string(t.y) + " " + std::to_string(t.theta);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next pose; the
    // label tells which pose failed.
    ASSERT_TRUE(loc.Process(testkit::toLaserItem<LaserItem>(scan, 0), guess)) << label << "\n" << cap.problems();
    // All three plates must be paired. Two would be enough for a pose, so a lost plate could
    // otherwise go unnoticed.
    EXPECT_EQ(loc.m_reflector_data.size(), 3u) << label << "\n" << cap.problems();
    EXPECT_LT(std::hypot(loc.m_robot_pose.x - t.x, loc.m_robot_pose.y - t.y), 0.01) << label;
    EXPECT_LT(angleGap(loc.m_robot_pose.theta, t.theta), 0.3 * M_PI / 180.0) << label;
}

}  // namespace

TEST(ReflectorProcess, ThreePlatesGiveThePoseWithinOneCentimetreAndAThirdOfADegree) {
    testkit::World const room = threePlateRoom();
    std::vector<testkit::Pose2> const truths = {
        {3.0, 2.5, -1.57}, {2.5, 2.0, -1.3}, {3.5, 2.8, -1.8}, {2.8, 2.3, -1.6}, {3.2, 3.0, -1.4}};
    uint32_t seed = 1;
    // Each pose gets its own seed, so the range noise differs between poses but repeats from run
    // to run.
    for (auto const& t : truths) expectPoseFromPlates(room, t, seed++);
}

TEST(ReflectorProcess, ThePlatesOfTheTestSiteGiveThePoseWithAFinerLidar) {
    // The site's plates are 4 to 6 m away and two are seen at 35 degrees; a 0.1 degree lidar gives
    // them enough points. The map holds the column too; the plate pipeline never reports it.
    testkit::World const site = testkit::World::testSite();
    // 2701 beams over 270 degrees give the 0.1 degree step, and the helper passes the count to
    // both the lidar and the parameters.
    expectPoseFromPlates(site, {3.5, 5.5, -2.7}, 11, 2701);
}

TEST(ReflectorProcess, ColumnOnTheSiteIsFoundAtItsCentre) {
    testkit::World const site = testkit::World::testSite();
    testkit::Pose2 const robot{7.0, 11.0, M_PI / 2};
    testkit::SimLidar lidar(site, siteLidar(0.0, 3));
    auto const scan = lidar.scan(robot, 1000);
    ReflectorCapture cap;
    ReflectorLoc loc(cap.bundle());
    // Starts from the plate settings and overrides what a column needs. The minimum width is
    // switched off and the maximum lowered to 0.06 m, just above the column's 0.05 m.
    ReflectorLocParams p = siteParams();
    p.reflector_mode = 1;
    p.get_center_mode = 1;
    p.reflector_min_width_thres = 0.0;
    p.reflector_max_width_thres = 0.06;
    p.abnormal_intensity_thres = 0.0;
    loc.Init(p);
    loc.UpdateLaserItem(testkit::toLaserItem<LaserItem>(scan, 0));
    // Calls the column pipeline directly instead of Process, so neither a map nor a pose guess is
    // needed and the centre is checked in the robot's frame.
    auto const found = loc.GetReflectiveColumnData();
    ASSERT_EQ(found.size(), 1u);
    // The column at (7, 12) is 1 m straight ahead.
    EXPECT_NEAR(found[0].mid_point.x, 1.0, 0.01);
    EXPECT_NEAR(found[0].mid_point.y, 0.0, 0.01);
}
