// The module's segment observer: sampling, clamped lengths, parallel halving, perspective occlusion
// per lidar, poses off the map, and its debug video.
#include <sys/stat.h>

#include <cmath>

#include <gtest/gtest.h>

#include "algo/localization/segs_observer.h"
#include "kit/test_paths.h"
#include "loc_test_units.h"

namespace {

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

// 10 m x 10 m at 5 cm around the origin, fully trusted; occupied columns at x = 2 m and x = 3.5 m.
struct World {
    algo::GridMapProb map;
    algo::GridMapTrust trust;
    World() {
        map.origin = algo::point<double>(-5.0, -5.0);
        map.resolution = 0.05;
        map.resize(200, 200, 0.0);
        // The trust grid takes the map's origin and resolution so that one row and column index
        // names the same spot in both.
        trust.origin = map.origin;
        trust.resolution = map.resolution;
        trust.width = trust.height = 200;
        trust.cells.assign(200, std::vector<uint8_t>(200, 100));
        for (int r = 0; r < 200; ++r) {
            // Cells are addressed row (y) first. Column 140 lies at x = -5 + 140 * 0.05 = 2 and
            // column 170 at x = 3.5. Filling them in each row makes walls as high as the map, so
            // small shifts in y keep a point on its wall.
            map.cells[r][140] = 255;
            map.cells[r][170] = 255;
        }
    }
    // The point must lie on the map: the two indices are used without a range check.
    void occupy(double x, double y) {
        map.cells[algo::gridIndex(y, map.origin.y, map.resolution)][algo::gridIndex(x, map.origin.x, map.resolution)] =
            255;
    }
};

common::CommonCbFunctions callbacks() {
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    return cb;
}

algo::LaserSegment segment(int first, int last, double length, double direction) {
    algo::LaserSegment s;
    s.start_index = first;
    s.end_index = last;
    // Both indices are inclusive, so segment(0, 4, ...) has five points. Length and direction are
    // set by hand and need not agree with the scan's points, which lets the tests below vary them
    // freely.
    s.point_num = last - first + 1;
    s.length = length;
    s.normal_angle = direction;
    return s;
}

// Five points along the wall at x, y from -0.2 to 0.2 m.
Points wallPoints(double x) {
    Points p;
    for (int i = -2; i <= 2; ++i) p.emplace_back(x, 0.1 * i);
    return p;
}

TEST(SegsObserver, PerspectiveMembersStartAtTheOwnersValues) {
    algo::SegsObserver const obs(callbacks());
    // The occlusion test further down builds its geometry on these two values: a wall at 2 m is
    // within the range and one at 3.5 m beyond it, and the occluder sits in the first 0.25 m of
    // the beam.
    EXPECT_EQ(obs.perspectiveRange(), 3.0);
    EXPECT_EQ(obs.perspectiveRayLength(), 0.25);
}

TEST(SegsObserver, SamplesEverySecondPointOfASegment) {
    World w;
    algo::SegsObserver obs(callbacks());
    obs.setMap(&w.map, &w.trust);
    // Points 1 and 3 lie in free space: a segment sampled at 0, 2 and 4 only sees the wall.
    Points const pts = {{2.0, -0.2}, {1.0, 1.0}, {2.0, 0.0}, {1.0, 1.0}, {2.0, 0.2}};
    // No likelihood is negative, so -1 would show that the call left its output unwritten.
    double trusted = -1;
    double const occ = obs.computeLikelihoodLaserSeg(Pose(), pts, segment(0, 4, 0.4, 0.0), trusted, true);
    EXPECT_DOUBLE_EQ(occ, 1.0);
    EXPECT_DOUBLE_EQ(trusted, 1.0);
}

TEST(SegsObserver, ClampsLengthsInWeightAndTotal) {
    algo::SegsObserver obs(callbacks());
    // The lengths are chosen outside both limits: 6.0 is cut to 4.0 and 0.1 raised to 0.25, so the
    // total is 4.25, not 6.1. The points can be blank because the weight is computed from the
    // values passed in per segment.
    obs.setLaserScan(Points(10), {segment(0, 4, 6.0, 0.1), segment(5, 9, 0.1, 1.0)});
    ASSERT_EQ(obs.segments(true).size(), 2u);
    EXPECT_EQ(obs.segments(true)[0].length, 4.0);
    EXPECT_EQ(obs.segments(true)[1].length, 0.25);
    EXPECT_DOUBLE_EQ(obs.totalLength(), 4.25);
    bool varied = false;
    EXPECT_NEAR(obs.caculateSegsWeight(varied, {1.0, 1.0}, {1.0, 1.0}), 1.0, 1e-12);
    EXPECT_NEAR(obs.caculateSegsWeight(varied, {0.5, 1.0}, {1.0, 1.0}), 1e-5, 1e-12);  // one match only
    // The weight is the mean of the first list weighted by clamped length: (4 * 0.95 + 0.25 *
    // 0.95) / 4.25 = 0.95. The second list only has to pass the threshold here.
    EXPECT_NEAR(obs.caculateSegsWeight(varied, {0.95, 0.95}, {1.0, 1.0}), 0.95, 1e-12);
}

TEST(SegsObserver, WeightFromSegmentValues) {
    struct Case {
        char const* label;
        std::vector<algo::LaserSegment> first;
        std::vector<algo::LaserSegment> second;  // empty: one lidar
        // One value per segment: t1 and o1 run parallel to `first`, t2 and o2 to `second`.
        std::vector<double> t1, o1, t2, o2;
        double weight;
        bool varied;
    };
    // Directions count modulo pi: 0.1 and 3.0 rad differ by 2.9, which is only about 0.24 rad
    // between undirected lines, so the weight of 1 is halved. In the last case the unmatched
    // segment of length 2 still counts in the total, giving (1 + 1) / (1 + 1 + 2) = 0.5.
    Case const cases[] = {
        {"0.1 and 3.0 rad are parallel: halved",
         {segment(0, 4, 1, 0.1), segment(5, 9, 1, 3.0)},
         {},
         {1, 1},
         {1, 1},
         {},
         {},
         0.5,
         false},
        {"0.1 and 1.0 rad vary", {segment(0, 4, 1, 0.1), segment(5, 9, 1, 1.0)}, {}, {1, 1}, {1, 1}, {}, {}, 1.0, true},
        {"the only matched segment covers the scan", {segment(0, 9, 2, 0.1)}, {}, {1}, {1}, {}, {}, 1e-5, false},
        {"occupancy below the threshold",
         {segment(0, 4, 1, 0.1), segment(5, 9, 1, 1.0)},
         {},
         {1, 1},
         {1, 0.89},
         {},
         {},
         1e-5,
         false},
        {"one matched segment per lidar",
         {segment(0, 4, 1, 0.1)},
         {segment(0, 4, 1, 1.0)},
         {1},
         {1},
         {1},
         {1},
         1.0,
         true},
        {"second lidar unmatched counts in the total",
         {segment(0, 4, 1, 0.1), segment(5, 9, 1, 1.0)},
         {segment(0, 4, 2, 1.0)},
         {1, 1},
         {1, 1},
         {0},
         {0},
         0.5,
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::SegsObserver obs(callbacks());
        // Starting from the opposite of the expected value proves that the call writes the flag in
        // each case, the rejected ones included.
        bool varied = !c.varied;
        double weight = 0;
        if (c.second.empty()) {
            obs.setLaserScan(Points(10), c.first);
            weight = obs.caculateSegsWeight(varied, c.t1, c.o1);
        } else {
            obs.setLaserScan(Points(10), c.first, Points(10), c.second);
            weight = obs.caculateSegsWeight(varied, c.t1, c.o1, c.t2, c.o2);
        }
        EXPECT_NEAR(weight, c.weight, 1e-12);
        EXPECT_EQ(varied, c.varied);
    }
}

TEST(SegsObserver, PerspectiveHalvesNearPointsBehindAnOccluderOfTheirOwnLidar) {
    World w;
    // Occupied, trusted cells in the first 0.25 m of the front lidar's beams (front lidar at x = 0.4).
    for (double x = 0.45; x <= 0.6; x += 0.05) w.occupy(x, 0.0);
    // The front lidar's first 0.25 m runs from x = 0.4 over the occupied cells. The back lidar's
    // starts at x = -0.4 and ends before them, so the same wall points are occluded for one lidar
    // and not for the other.
    Pose const front(0.4, 0.0, 0.0);
    Pose const back(-0.4, 0.0, M_PI);
    struct Case {
        char const* label;
        bool perspective;
        double wall_x;
        bool first_lidar;
        double threshold;
        double occupancy;
    };
    // The first two rows differ only in the threshold: the halved value 0.5 passes 0.1 and is
    // returned, but fails 0.9 and comes back as 0. The wall at 3.5 m is beyond the 3 m range even
    // when measured from the front lidar (3.1 m).
    Case const cases[] = {
        {"2 m, front lidar, perspective on", true, 2.0, true, 0.1, 0.5},
        {"2 m, front lidar, halved below 0.9: rejected early", true, 2.0, true, 0.9, 0.0},
        {"2 m, front lidar, perspective off", false, 2.0, true, 0.9, 1.0},
        {"2 m, back lidar: its beam starts behind the occluder", true, 2.0, false, 0.9, 1.0},
        {"3.5 m is never tested", true, 3.5, true, 0.9, 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::SegsObserver obs(callbacks());
        obs.setParams(c.threshold, 2, 0.34906585039886, c.perspective, front, back);
        obs.setMap(&w.map, &w.trust);
        double trusted = -1;
        double const occ = obs.computeLikelihoodLaserSeg(Pose(), wallPoints(c.wall_x), segment(0, 4, 0.4, 0.0), trusted,
                                                         c.first_lidar);
        EXPECT_NEAR(occ, c.occupancy, 1e-12);
        // Trust is 100 throughout, so the trusted value equals the occupancy, and a rejected
        // segment zeroes both.
        EXPECT_NEAR(trusted, c.occupancy, 1e-12);
    }
}

TEST(SegsObserver, PoseWeightsOnAndOffTheMap) {
    World w;
    algo::SegsObserver obs(callbacks());
    obs.setMap(&w.map, &w.trust);
    // Front lidar: the wall at 2 m; back lidar: two short pieces of the wall at 3.5 m, crossing it.
    Points const p1 = wallPoints(2.0);
    Points p2 = wallPoints(3.5);
    obs.setLaserScan(p1, {segment(0, 4, 0.4, 0.0)}, p2, {segment(0, 4, 0.4, M_PI / 2)});
    bool varied = false;
    // Both segments match and their directions are perpendicular, so nothing is halved: (0.4 +
    // 0.4) / 0.8 = 1.
    EXPECT_NEAR(obs.computePoseWeightDouble(varied, Pose()), 1.0, 1e-9);
    EXPECT_TRUE(varied);
    varied = false;
    // One lidar's only segment is too few (minimum two) but the total keeps both lidars' lengths.
    EXPECT_NEAR(obs.computePoseWeightSingle(varied, Pose()), 1e-5, 1e-12);
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "varied set before" : "varied clear before");
        varied = before;
        // The last column is at x = 4.95, so 5.1 is off the map. The result is the exact floor and
        // `varied` keeps the caller's value, which is why both starting values are tried.
        EXPECT_EQ(obs.computePoseWeightDouble(varied, Pose(5.1, 0.0, 0.0)), 1e-5);
        EXPECT_EQ(varied, before);
    }
    // Seven stale entries check that the call resizes the list to the number of poses as well as
    // filling it.
    std::vector<double> weights(7, -1.0);
    obs.computePoseWeightDouble({Pose(), Pose(5.1, 0.0, 0.0)}, weights);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_NEAR(weights[0], 1.0, 1e-9);
    EXPECT_EQ(weights[1], 1e-5);
}

using loctest::fileSize;

TEST(SegsObserver, DebugViewWritesAGrowingVideoUnderItsRoot) {
    testkit::TempDir dir;
    World w;
    algo::SegsObserver obs(callbacks());
    obs.setDebugRoot(dir.path() + "/loc_debug");
    obs.setMap(&w.map, &w.trust);
    obs.setLaserScan(wallPoints(2.0), {segment(0, 4, 0.4, 0.0)}, wallPoints(3.5), {segment(0, 4, 0.4, 1.0)});
    std::vector<double> t, o, dirs, lens;
    std::vector<int> counts, matched;
    double weight = 0;
    ASSERT_TRUE(obs.showLaserSegs(Pose(), "frame 1", 1, t, o, dirs, lens, counts, matched, weight, true, 1, {}));
    std::string const path = algo::SegsObserver::videoPath();
    // A match at position 0 means the path starts with this prefix; the rest of the file name is
    // left open.
    ASSERT_EQ(path.rfind(dir.path() + "/loc_debug/laser_segs", 0), 0u) << path;
    // Segment indices run on across the lidars: 0 is the front lidar's segment and 1 the back
    // lidar's.
    EXPECT_EQ(matched, (std::vector<int>{0, 1}));
    EXPECT_EQ(counts, (std::vector<int>{5, 5}));
    EXPECT_EQ(lens, (std::vector<double>{0.4, 0.4}));
    EXPECT_NEAR(weight, 1.0, 1e-9);
    ASSERT_TRUE(
        obs.showLaserSegs(Pose(0.0, 0.05, 0.0), "frame 2", 1, t, o, dirs, lens, counts, matched, weight, true, 1, {}));
    // Off the map: no frame, outputs kept.
    matched = {42};
    EXPECT_FALSE(obs.showLaserSegs(Pose(9, 9, 0), "off", 1, t, o, dirs, lens, counts, matched, weight, true, 1, {}));
    EXPECT_EQ(matched, (std::vector<int>{42}));
    // Closing comes before the size check so that the file is complete. The path was copied
    // earlier because closing clears videoPath().
    algo::SegsObserver::closeVideo();
    EXPECT_GT(fileSize(path), 0);
}

// The video is one per process: a video closed, or left under a root that is no longer the observer's,
// is kept as written, and the next frame opens a new file under the current root.
TEST(SegsObserver, DebugVideoFollowsItsRootAndNeverWritesOverAClosedOne) {
    testkit::TempDir dir;
    World w;
    algo::SegsObserver obs(callbacks());
    obs.setMap(&w.map, &w.trust);
    obs.setLaserScan(wallPoints(2.0), {segment(0, 4, 0.4, 0.0)}, wallPoints(3.5), {segment(0, 4, 0.4, 1.0)});
    std::vector<double> t, o, dirs, lens;
    std::vector<int> counts, matched;
    double weight = 0;
    // Sets the root before drawing, since the frame goes to a video under the root current at that
    // moment, then returns that video's path.
    auto show = [&](std::string const& root) {
        obs.setDebugRoot(root);
        EXPECT_TRUE(obs.showLaserSegs(Pose(), "frame", 1, t, o, dirs, lens, counts, matched, weight, true, 1, {}));
        return algo::SegsObserver::videoPath();
    };
    std::string const first = show(dir.path() + "/a");
    std::string const moved = show(dir.path() + "/b");
    ASSERT_EQ(first.rfind(dir.path() + "/a/laser_segs", 0), 0u) << first;
    ASSERT_EQ(moved.rfind(dir.path() + "/b/laser_segs", 0), 0u) << moved;
    // No explicit close has happened yet: drawing under the second root is what finished this
    // file.
    EXPECT_GT(fileSize(first), 0) << "the video left behind is closed with its frame";
    algo::SegsObserver::closeVideo();
    off_t const kept = fileSize(moved);
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(algo::SegsObserver::videoPath().empty()) << "a closed video is forgotten";
    std::string const again = show(dir.path() + "/c");
    // The new video is closed before the old one is measured again, so a write held back until
    // closing would also show up in the comparison with `kept`.
    algo::SegsObserver::closeVideo();
    EXPECT_EQ(again.rfind(dir.path() + "/c/laser_segs", 0), 0u) << again;
    EXPECT_EQ(fileSize(moved), kept) << "a closed video was written to";
}

}  // namespace
