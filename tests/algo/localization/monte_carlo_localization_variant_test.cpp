// The module's Monte-Carlo localization: noise models on its frames, the frame check, the map matcher
// from map points, the vision-blind revision and the reflector centres; the pre-processor's diagnosis
// views.
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algo/localization/laser_pre_process.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/monte_carlo_localization.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/test_paths.h"

namespace {

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

// 10 degrees in radians. It is the heading noise expected for a hop in PerFrameNoise.
constexpr double kMaxNoiseAngle = 0.17453292519943;

common::CommonCbFunctions mclCallbacks() {
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    return cb;
}

::tagRobotLocalizationParams noiseParams() {
    ::tagRobotLocalizationParams p;
    // Per-frame noise across the heading is the forward noise divided by this scale, so with 2.0
    // each expected y in PerFrameNoise is half of x. The global noise in GlobalNoise does not use
    // it: there x and y are equal.
    p.y_noise_scale = 2.0;
    p.laser_odom_noise_dist = 0.05;
    p.laser_odom_noise_angle = 0.05;
    p.motion_noise_dist = 0.1;
    p.motion_noise_angle = 0.1;
    p.min_noise_icp_dist = 0.01;
    p.min_noise_icp_theta = 0.005;
    p.min_noise_icp_fail_dist = 0.05;
    p.min_noise_icp_fail_theta = 0.02;
    return p;
}

// Both scans get the stamp even when they stay empty, so a test can tell which frame is stored
// from the prime timestamp alone. A scan counts as present through a single point.
algo::LaserFrameBuffer frameAt(uint64_t ms, bool prime = true, bool aux = false) {
    algo::LaserFrameBuffer f;
    f.prime_laser_scan.timestamp = ms;
    f.auxiliary_laser_scan.timestamp = ms;
    if (prime) f.prime_laser_scan.scan = {algo::point<double>(1, 0)};
    if (aux) f.auxiliary_laser_scan.scan = {algo::point<double>(-1, 0)};
    return f;
}

TEST(MclVariant, PerFrameNoise) {
    struct Case {
        char const* label;
        double min_noise_icp_dist;
        bool matched;
        bool hop;
        Pose motion;
        uint64_t cur_ms, prev_ms;
        Pose noise;
    };
    Case const cases[] = {
        {"hop 250 ms after the previous frame", 0.01, false, true, Pose(0.3, 0, 0), 1250, 1000,
         Pose(0.25, 0.125, kMaxNoiseAngle)},
        {"hop with a backwards stamp: no time, no noise", 0.01, false, true, Pose(0.3, 0, 0), 900, 1000, Pose(0, 0, 0)},
        {"matched, near-zero motion, min_noise_icp_dist 0.1", 0.1, true, false, Pose(0.001, 0, 0), 1100, 1000,
         Pose(0.1, 0.05, 0.005)},
        {"matched, min_noise_icp_dist above the bound 0.5: unclamped", 0.7, true, false, Pose(0.1, 0, 0), 1100, 1000,
         Pose(0.005, 0.0025, 0.005)},
        {"odometry only: 1 m", 0.01, false, false, Pose(1.0, 0, 0.1), 1100, 1000, Pose(0.1, 0.05, 0.01308996938995725)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The parameters are rebuilt for each case and declared before the filter, so the object
        // whose address goes to setParams outlives it.
        auto p = noiseParams();
        p.min_noise_icp_dist = c.min_noise_icp_dist;
        common::CommonCbFunctions cb = mclCallbacks();
        algo::MonteCarloLocalization mcl(cb);
        mcl.setParams(&p);
        // One matched value drives three flags together, so the cases cover only fully matched or
        // fully unmatched odometry; the last flag selects the hop.
        mcl.setLaserOdomFlags(true, true, c.matched, c.matched, c.matched, c.hop);
        mcl.frameMotion() = c.motion;
        mcl.caculatePerFrameNoise(frameAt(c.cur_ms), frameAt(c.prev_ms));
        Pose const n = mcl.frameNoise();
        EXPECT_NEAR(n.x, c.noise.x, 1e-12);
        EXPECT_NEAR(n.y, c.noise.y, 1e-12);
        EXPECT_NEAR(n.theta, c.noise.theta, 1e-12);
    }
}

// The scaled motion is tiny, 0.001 times 0.05, so the result is the lower bound itself. That bound
// is 0.02 here although min_noise_icp_dist is 0.1, unlike the per-frame noise, where the same
// parameter sets the floor.
TEST(MclVariant, LaserOdomNoiseKeepsTheFixedLowerBound) {
    auto p = noiseParams();
    p.min_noise_icp_dist = 0.1;
    common::CommonCbFunctions cb = mclCallbacks();
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&p);
    mcl.setLaserOdomFlags(true, true, true, true, true, false);
    mcl.laserOdomMotion() = Pose(0.001, 0, 0);
    Pose noise;
    mcl.caculateLaserOdomNoise(true, noise);
    EXPECT_NEAR(noise.x, 0.02, 1e-12) << "not min_noise_icp_dist";
    EXPECT_NEAR(noise.y, 0.01, 1e-12);
    // A scan without variety raises the noise to the failure floors.
    mcl.setLaserOdomFlags(false, true, true, true, true, false);
    // The motion set earlier is still in place, so only the cleared first flag explains the
    // change. The new values are min_noise_icp_fail_dist and min_noise_icp_fail_theta.
    mcl.caculateLaserOdomNoise(true, noise);
    EXPECT_NEAR(noise.x, 0.05, 1e-12);
    EXPECT_NEAR(noise.theta, 0.02, 1e-12);
}

// A small motion is kept: 0.2 m times 0.1 is 0.02, yet 0.03 m and 3 degrees are expected. A motion
// that is too large, 7 m or 2.2 rad (126 degrees), is reset to zero and the noise comes from
// elapsed time, at 1 m and 80 degrees per second: 500 ms gives 0.5 m and 40 degrees. With a
// backwards stamp the motion is still reset, but the elapsed time counts as zero.
TEST(MclVariant, GlobalNoise) {
    struct Case {
        char const* label;
        Pose motion;
        uint64_t cur_ms, prev_ms;
        Pose motion_after;
        Pose noise;
    };
    Case const cases[] = {
        {"0.2 m with motion_noise_dist 0.1", Pose(0.2, 0, 0), 1100, 1000, Pose(0.2, 0, 0),
         Pose(0.03, 0.03, 0.052359877559829)},
        {"7 m: motion reset, noise grows with the interval", Pose(7, 0, 0), 1500, 1000, Pose(0, 0, 0),
         Pose(0.5, 0.5, 0.5 * 1.39626340159544)},
        {"7 m with a backwards stamp: no time, no noise", Pose(7, 0, 0), 500, 1000, Pose(0, 0, 0), Pose(0, 0, 0)},
        {"a turn above 120 degrees", Pose(0, 0, 2.2), 1200, 1000, Pose(0, 0, 0),
         Pose(0.2, 0.2, 0.2 * 1.39626340159544)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = noiseParams();
        common::CommonCbFunctions cb = mclCallbacks();
        algo::MonteCarloLocalization mcl(cb);
        mcl.setParams(&p);
        // This method takes no frames as arguments, so both stored frames and the motion must be
        // set before the call. It changes the motion in place, which is why the motion is read
        // back below.
        mcl.currentFrame() = frameAt(c.cur_ms);
        mcl.previousFrame() = frameAt(c.prev_ms);
        mcl.frameMotion() = c.motion;
        mcl.caculateGlobalLocalizationNoise();
        EXPECT_NEAR(mcl.frameMotion().x, c.motion_after.x, 1e-12);
        EXPECT_NEAR(mcl.frameMotion().theta, c.motion_after.theta, 1e-12);
        Pose const n = mcl.frameNoise();
        EXPECT_NEAR(n.x, c.noise.x, 1e-12);
        EXPECT_NEAR(n.y, c.noise.y, 1e-12);
        EXPECT_NEAR(n.theta, c.noise.theta, 1e-12);
    }
}

// With mode 0 only the prime scan counts; with mode 1 either scan makes a frame usable, and the
// two frames need not share a lidar. An unusable current frame fails and leaves the previous one
// alone. An unusable previous frame also fails the check, but the current frame takes its place,
// so the next check has a reference.
TEST(MclVariant, FrameCheckWithOneAndTwoLidars) {
    struct Case {
        char const* label;
        int mode;
        algo::LaserFrameBuffer cur, prev;
        bool ok;
        bool prev_replaced;
    };
    Case const cases[] = {
        {"one lidar, both frames", 0, frameAt(2000), frameAt(1000), true, false},
        {"one lidar, empty current", 0, frameAt(2000, false), frameAt(1000), false, false},
        {"one lidar, empty previous becomes the reference", 0, frameAt(2000), frameAt(1000, false), false, true},
        {"one lidar, only the auxiliary scan", 0, frameAt(2000, false, true), frameAt(1000), false, false},
        {"two lidars, only the auxiliary scan", 1, frameAt(2000, false, true), frameAt(1000), true, false},
        {"two lidars, both scans empty", 1, frameAt(2000, false, false), frameAt(1000), false, false},
        {"two lidars, previous with only a prime scan", 1, frameAt(2000, false, true), frameAt(1000, true, false), true,
         false},
        {"two lidars, empty previous", 1, frameAt(2000, true, true), frameAt(1000, false, false), false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = noiseParams();
        p.mode = c.mode;
        common::CommonCbFunctions cb = mclCallbacks();
        algo::MonteCarloLocalization mcl(cb);
        mcl.setParams(&p);
        mcl.currentFrame() = c.cur;
        mcl.previousFrame() = c.prev;
        EXPECT_EQ(mcl.preSantiCheck(), c.ok);
        // The current frame is stamped 2000 and the previous one 1000, so the stamp shows whether
        // the replacement happened.
        EXPECT_EQ(mcl.previousFrame().prime_laser_scan.timestamp, c.prev_replaced ? 2000u : 1000u);
    }
}

// Four points are one short of the minimum and five just reach it. Both overloads of setMapPoint,
// plain points and points with trust, must agree on that limit.
TEST(MclVariant, MapMatcherNeedsFivePoints) {
    for (int n : {4, 5}) {
        SCOPED_TRACE(std::to_string(n) + " map points");
        auto p = noiseParams();
        common::CommonCbFunctions cb = mclCallbacks();
        algo::MonteCarloLocalization mcl(cb);
        mcl.setParams(&p);
        algo::GridMapProb prob;
        prob.resolution = 0.05;
        prob.resize(100, 100, 0.0);
        mcl.setMap(prob);
        Points pts;
        for (int i = 0; i < n; ++i) pts.emplace_back(0.1 * i, 0.2);
        mcl.setMapPoint(pts);
        EXPECT_EQ(mcl.hasMapMatcher(), n >= 5);
        std::vector<algo::PointTrust> trusted;
        for (int i = 0; i < n; ++i) {
            trusted.emplace_back();
            trusted.back().x = 0.1 * i;
        }
        mcl.setMapPoint(trusted);
        EXPECT_EQ(mcl.hasMapMatcher(), n >= 5);
    }
}

// The walls of a 4 m square room centred on (cx, 0), a point every 5 cm.
Points squareRoom(double cx) {
    // 81 steps add one point to each wall, 324 in all. Each corner appears twice, because two
    // walls meet there.
    Points pts;
    for (int i = 0; i <= 80; ++i) {
        double const v = -2.0 + 0.05 * i;
        pts.emplace_back(cx + v, -2.0);
        pts.emplace_back(cx + v, 2.0);
        pts.emplace_back(cx - 2.0, v);
        pts.emplace_back(cx + 2.0, v);
    }
    return pts;
}

// A map switch on the same filter: the polish fits the pose on the points of the map set last, not on
// those of the map it was built for first (the room moved 0.3 m along x between the two maps).
TEST(MclVariant, PolishFitsOnTheMapSetLast) {
    auto p = noiseParams();
    p.map_polish = true;
    common::CommonCbFunctions cb = mclCallbacks();
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&p);
    auto setRoom = [&mcl](Points const& pts) {
        algo::GridMapProb prob;
        // The grid starts 1 m outside the walls of the first room and spans at least 6 m each way,
        // so the shifted room, from -1.7 to 2.3 along x, still fits.
        prob.origin = algo::point<double>(-3.0, -3.0);
        prob.resolution = 0.05;
        prob.resize(120, 160, 0.0);
        prob.computeProbMap(pts);
        algo::GridMapTrust trust;
        trust.origin = prob.origin;
        trust.resolution = prob.resolution;
        trust.width = prob.width;
        trust.height = prob.height;
        // Every cell gets the same trust, so trust cannot favour one wall over another.
        trust.cells.assign(static_cast<size_t>(trust.height), std::vector<uint8_t>(trust.width, 100));
        mcl.setMap(prob);
        mcl.setTrustMap(trust);
        mcl.setMapPoint(pts);
    };
    Points const first = squareRoom(0.0), second = squareRoom(0.3);
    Pose const truth(0.4, 0.05, 0.0);
    Points scan;
    // The true heading is zero, so subtracting the position is the whole transform from map to
    // vehicle frame. A different truth heading would also need a rotation here.
    for (auto const& q : second) scan.emplace_back(q.x - truth.x, q.y - truth.y);
    // This must be a reference: a copy would leave the filter's own maps and pose out of the test.
    auto& core = mcl.core();
    // PolishPose takes its input from the core's members and writes the result back to
    // cur_frame_.pose. Both holders of the scan and the start pose are therefore set again before
    // each run, so nothing carries over from the last one.
    auto polishFrom = [&](Pose const& start) {
        core.cur_frame_.laser_frame.merge_scan.points = scan;
        core.cur_points_ = scan;
        core.cur_frame_.pose = start;
        core.polish_from_previous_ = false;
        core.PolishPose();
        return core.cur_frame_.pose;
    };
    setRoom(first);
    // The scan was taken in the second room, which lies 0.3 m further along x. Against the first
    // room it therefore fits at x = 0.4 - 0.3 = 0.1.
    Pose const on_first = polishFrom(Pose(0.1, 0.0, 0.0));  // the first map's ICP is in use
    EXPECT_NEAR(on_first.x, 0.1, 0.02);
    setRoom(second);
    // The start is 5 cm, 2.5 cm and 0.005 rad off, more than the tolerances below, so the polish
    // has to move the pose. A fit on the first map's points would pull x towards 0.1 instead of
    // 0.4.
    Pose const polished = polishFrom(Pose(truth.x + 0.05, truth.y - 0.025, 0.005));
    EXPECT_NEAR(polished.x, truth.x, 0.005);
    EXPECT_NEAR(polished.y, truth.y, 0.005);
    EXPECT_NEAR(polished.theta, truth.theta, 0.002);
}

// A vision grid with one occupied row at y = 0.5 m, and the camera's line along it (vehicle frame).
struct VisionScene {
    algo::GridMapProb grid;
    std::vector<algo::VisionLine> observed;
    VisionScene() {
        grid.origin = algo::point<double>(-5, -5);
        grid.resolution = 0.05;
        grid.resize(200, 200, 0.0);
        // Cells are indexed row first. Row 110 starts at -5 + 110 * 0.05 = 0.5 m, the y of the
        // observed line.
        for (int c = 0; c < 200; ++c) grid.cells[110][c] = 255;
        algo::VisionLine l;
        l.x1 = -1.0;
        l.y1 = 0.5;
        l.x2 = 1.0;
        l.y2 = 0.5;
        observed.push_back(l);
    }
};

// Seen from the particle mean in the last case, the line lands at y = 0.5 on the occupied row;
// seen from the pose it would lie near 0.8. The pose keeps its 0.2 m along the line and takes y
// and heading from the line through the mean. In the first case the line would still lie on the
// row, so it is the distance between mean and pose that prevents the revision.
TEST(MclVariant, VisionBlindRevise) {
    struct Case {
        char const* label;
        Pose particle_mean;
        Pose pose;
        Pose revised;
    };
    Case const cases[] = {
        {"particle mean 1.5 m away: pose kept", Pose(1.5, 0, 0), Pose(0, 0.3, 0.05), Pose(0, 0.3, 0.05)},
        {"particle mean 15 degrees off: pose kept", Pose(0, 0, 0.2618), Pose(0, 0.3, 0.0), Pose(0, 0.3, 0.0)},
        {"projected onto the line through the mean along the matched line", Pose(0, 0, 0), Pose(0.2, 0.3, 0.05),
         Pose(0.2, 0.0, 0.0)},
    };
    VisionScene const scene;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = noiseParams();
        common::CommonCbFunctions cb = mclCallbacks();
        algo::MonteCarloLocalization mcl(cb);
        mcl.setParams(&p);
        mcl.setVisionData({}, scene.observed, {}, {}, scene.grid);
        // Ten identical particles make the mean exactly this pose.
        mcl.setParticles(std::vector<Pose>(10, c.particle_mean));
        Pose pose = c.pose;
        mcl.visionBlindRevise(pose);
        EXPECT_NEAR(pose.x, c.revised.x, 1e-9);
        EXPECT_NEAR(pose.y, c.revised.y, 1e-9);
        EXPECT_NEAR(pose.theta, c.revised.theta, 1e-9);
    }
}

TEST(MclVariant, VisionBlindReviseNeedsAWellMatchedLine) {
    VisionScene scene;
    // y = 1.0 falls in row 120, ten rows from the occupied one. Mean and pose are those of the
    // projected case above, so the line alone decides the result.
    scene.observed[0].y1 = scene.observed[0].y2 = 1.0;  // off the occupied row
    auto p = noiseParams();
    common::CommonCbFunctions cb = mclCallbacks();
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&p);
    mcl.setVisionData({}, scene.observed, {}, {}, scene.grid);
    mcl.setParticles(std::vector<Pose>(10, Pose()));
    Pose pose(0.2, 0.3, 0.05);
    mcl.visionBlindRevise(pose);
    // An exact comparison is right because the pose must stay untouched; a projection would have
    // set y to 0.
    EXPECT_EQ(pose.y, 0.3);
}

TEST(MclVariant, ReflectorPointsOfAnEmptyScanAreNone) {
    auto p = noiseParams();
    common::CommonCbFunctions cb = mclCallbacks();
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&p);
    EXPECT_TRUE(mcl.getReflectorPoints().empty());
    // Without a reflector result the count already stands one past the threshold, so it reads as
    // failed from the start.
    EXPECT_EQ(mcl.reflectorFailCount(), p.precise_failed_thres + 1);
}

// The pre-processor's diagnosis views print their counts, draw only over a map, open no window unless
// asked, and save the normals image under the debug root.
TEST(PreProcessViews, CountsAndTheNormalsImage) {
    algo::LaserPreProcess pre{common::CommonLogFunctions{}};
    // Two lidars, each seeing one wall.
    auto set = std::make_shared<algo::MultiLaserItem>();
    set->lasers.resize(2);
    for (int i = 0; i < 41; ++i) {
        set->lasers[0].scan.emplace_back(2.0, -1.0 + 0.05 * i);
        set->lasers[1].scan.emplace_back(-2.0, -1.0 + 0.05 * i);
    }
    bool ok = false;
    algo::ProcessMultiLaser(&pre, ok, set, Pose(), algo::RobotState(), false);
    // The views below read what this step stored, so the test stops here if it failed.
    ASSERT_TRUE(ok);
    testing::internal::CaptureStdout();
    pre.showPrimeLaserSegs("segs", "Segs", false);
    // The segment count is read from the object, so the text format and the lidar count are fixed
    // here but not the number of segments. The whole output is compared, so an extra print would
    // also fail.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Prime laser segs: " + std::to_string(pre.segs_.size()) + ", laser num: 2\n");

    // 100 points of which 7 are marked static: 93 dynamic points filtered.
    pre.points_.assign(100, algo::point<double>(1, 1));
    pre.static_flags_.assign(100, 0);
    // The marked indices are 0, 10, up to 60, all inside the 100 flags, which run parallel to the
    // points.
    for (int i = 0; i < 7; ++i) pre.static_flags_[static_cast<std::size_t>(i) * 10] = 1;
    testing::internal::CaptureStdout();
    pre.showPrimeStaticPoints("static", "Static", false, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Prime scan num : 100 100\nFilter dynamic points: 93\n");

    testkit::TempDir dir;
    // The test does not create this folder or its Split subfolder, so saving the image has to.
    pre.debug_root_ = dir.path() + "/loc_debug";
    Points const pts = set->lasers[1].scan;
    pre.showPrimeScanNormals(pts, "wall", "Normals", false, 0);
    // The struct keyword is required because a function of the same name hides the type. Zeroing
    // it keeps st_size at 0 if the call fails, so the size check fails too.
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() + "/loc_debug/Split/wall.png").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
}

}  // namespace
