// The module's Monte-Carlo localization driven as the module's adapter drives it, on the test kit's
// site: a frame buffer per cycle from one lidar or two (front (0.4, 0, 0), back (-0.4, 0, pi), stamps
// jittered), processFrame when the odometry moved process_thres_dist or turned process_thres_angle (or
// while no pose is known), dead reckoning in between. Odometry reads 2 % long and drifts 1 degree per
// metre, with random heading noise.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algo/foundation/file_funtions.h"
#include "algo/localization/laser_odom.h"
#include "algo/localization/monte_carlo_localization.h"
#include "algo/localization/pose_merge.h"
#include "algo/localization/reflector_loc.h"
#include "algo/localization/segs_observer.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/vision_line.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "loc_test_units.h"
#include "loc_variant_site.h"
#include "sdk_sparse_run.h"

namespace {

using Pose = algo::orientedpoint<double, double>;
using testkit::Pose2;
using testkit::Vec2;

using loctest::kDeg;
constexpr int kFrontCode = 1;
constexpr int kBackCode = 1000;

::tagRobotLocalizationParams siteParams(bool two) {
    ::tagRobotLocalizationParams p = loctest::variantBaseParams();
    p.mode = two ? 1 : 0;
    p.laser_install_pose = Pose(0.4, 0.0, 0.0);
    p.back_laser_install_pose = Pose(-0.4, 0.0, M_PI);
    p.front_laser_location = kFrontCode;
    p.back_laser_location = kBackCode;
    p.icp_diff = 0.2;
    p.process_thres_dist = 0.1;
    p.process_thres_angle = 0.052359877559829;
    return p;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}
double maxOf(std::vector<double> const& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// The site, its maps and the sensors of one run.
struct Site {
    testkit::World world = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
};

Site const& site() {
    static Site const s;
    return s;
}

class VariantRun {
public:
    VariantRun(bool two, uint32_t seed, Pose2 const& start, double slip_per_frame = 0.0)
        : two_(two),
          params_(siteParams(two)),
          mcl_(callbacks_),
          front_(site().world, lidar(testkit::Pose2{0.4, 0.0, 0.0}, seed)),
          back_(site().world, lidar(testkit::Pose2{-0.4, 0.0, M_PI}, seed + 100)),
          odometry_(errors(seed), start),
          jitter_(seed) {
        (void)slip_per_frame;
        callbacks_.log_tag = "LOC";
        mcl_.setParams(&params_);
        mcl_.setRandomSeed(seed);
        mcl_.setMap(testkit::toGridMapProb<algo::GridMapProb>(site().grid));
        mcl_.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(site().grid));
        std::vector<algo::point<double>> points;
        for (auto const& p : testkit::mapPoints(site().grid)) points.emplace_back(p.x, p.y);
        mcl_.setMapPoint(points);
    }

    static testkit::LidarConfig lidar(Pose2 mount, uint32_t seed) {
        testkit::LidarConfig c;
        c.mount = mount;
        c.beams = 541;
        c.seed = seed;
        return c;
    }
    static testkit::OdometryErrors errors(uint32_t seed) {
        testkit::OdometryErrors e;
        e.scale = 1.02;
        e.heading_drift_per_m = 1.0 * kDeg;
        e.sigma_angle_per_m = 0.2 * kDeg;
        e.sigma_dist_per_m = 0.005;
        e.seed = seed;
        return e;
    }

    void relocate(Pose const& pose, double c0, double c1, double c2) {
        algo::RobotPoseWithCov r;
        r.x = pose.x;
        r.y = pose.y;
        r.theta = pose.theta;
        r.cov[0] = c0;
        r.cov[1] = c1;
        r.cov[2] = c2;
        mcl_.relocPose(r);
        reloc_pending_ = true;
    }

    // One cycle at the true pose; `extra` is added to the odometry's forward reading from here on.
    // Returns true when the frame was processed.
    bool cycle(Pose2 const& truth, double extra = 0.0) {
        stamp_ += 100;
        odom_offset_ += extra;
        Pose2 o = odometry_.step(truth);
        o = testkit::compose(o, Pose2{0.0, 0.0, 0.0});
        Pose2 const odom = testkit::compose(o, Pose2{odom_offset_, 0.0, 0.0});
        algo::LaserFrameBuffer frame;
        frame.prime_laser_scan = testkit::toLaserItem<algo::LaserItem>(front_.scan(truth, stamp_), kFrontCode);
        if (two_) {
            uint64_t const jitter = static_cast<uint64_t>(jitter_() % 21);  // 0..20 ms
            frame.auxiliary_laser_scan =
                testkit::toLaserItem<algo::LaserItem>(back_.scan(truth, stamp_ + jitter), kBackCode);
        }
        frame.odom_state = algo::RobotState(Pose(odom.x, odom.y, odom.theta), algo::RobotSpeed(0.5, 0.0, 0.0), stamp_);
        Pose const odom_pose(odom.x, odom.y, odom.theta);
        bool process = !have_processed_ || reloc_pending_ || !mcl_.globalLocDone();
        if (have_processed_) {
            Pose const m = algo::absoluteDifference(odom_pose, last_odom_);
            acc_dist_ += std::hypot(m.x, m.y);
            acc_angle_ += std::fabs(m.theta);
            process = process || acc_dist_ > params_.process_thres_dist || acc_angle_ > params_.process_thres_angle;
        }
        last_odom_ = odom_pose;
        if (process) {
            mcl_.processFrame(frame);
            pose_ = mcl_.getCurrentPose();
            process_odom_ = odom_pose;
            have_processed_ = true;
            reloc_pending_ = false;
            acc_dist_ = acc_angle_ = 0.0;
            ++processed_;
        } else {
            pose_ = algo::absoluteSum(pose_, algo::absoluteDifference(odom_pose, process_odom_));
            process_odom_ = odom_pose;
        }
        odom_pose_ = odom_pose;
        return process;
    }

    Pose pose() const { return pose_; }
    Pose odomPose() const { return odom_pose_; }
    int processed() const { return processed_; }
    algo::MonteCarloLocalization& mcl() { return mcl_; }
    ::tagRobotLocalizationParams& params() { return params_; }

private:
    bool two_;
    ::tagRobotLocalizationParams params_;
    common::CommonCbFunctions callbacks_;
    algo::MonteCarloLocalization mcl_;
    testkit::SimLidar front_;
    testkit::SimLidar back_;
    testkit::SimOdometry odometry_;
    std::mt19937 jitter_;
    uint64_t stamp_{100000};
    double odom_offset_{0.0};
    bool have_processed_{false};
    bool reloc_pending_{false};
    double acc_dist_{0.0};
    double acc_angle_{0.0};
    Pose last_odom_;
    Pose process_odom_;
    Pose pose_;
    Pose odom_pose_;
    int processed_{0};
};

double positionError(Pose const& a, Pose2 const& t) { return std::hypot(a.x - t.x, a.y - t.y); }
double headingError(Pose const& a, Pose2 const& t) { return std::fabs(testkit::wrapAngle(a.theta - t.theta)); }

// Two laps round the hall, about 110 m.
std::vector<Pose2> loopDrive() {
    std::vector<Vec2> const lap = {{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}};
    std::vector<Vec2> way = lap;
    way.insert(way.end(), lap.begin() + 1, lap.end());
    return testkit::driveThrough(way, 0.05, 0.1);
}

double pathLength(std::vector<Pose2> const& path) {
    double d = 0.0;
    for (std::size_t i = 1; i < path.size(); ++i) d += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    return d;
}

struct LidarCase {
    char const* label;
    bool two;
};
LidarCase const kLidarCases[] = {{"one lidar", false}, {"two lidars", true}};

TEST(LocVariant, RelocatesFromABoxStartedOffTheTruePose) {
    for (auto const& c : kLidarCases) {
        SCOPED_TRACE(c.label);
        std::vector<Pose2> const path = loopDrive();
        VariantRun run(c.two, 11, path.front());
        Pose2 const t = path.front();
        run.relocate(Pose(t.x + 0.3 * std::cos(0.7), t.y + 0.3 * std::sin(0.7), t.theta + 8 * kDeg), 0.5, 0.5, 0.2);
        int frames_to_localize = -1;
        std::size_t i = 0;
        for (; i < path.size() && run.processed() < 40; ++i) {
            run.cycle(path[i]);
            if (run.mcl().globalLocDone() && positionError(run.pose(), path[i]) < 0.1 &&
                headingError(run.pose(), path[i]) < 2 * kDeg) {
                frames_to_localize = run.processed();
                break;
            }
        }
        std::printf("[ LocVariant ] %s: relocated after %d processed frames, error %.3f m %.2f deg\n", c.label,
                    frames_to_localize, positionError(run.pose(), path[i < path.size() ? i : 0]),
                    headingError(run.pose(), path[i < path.size() ? i : 0]) / kDeg);
        EXPECT_GE(frames_to_localize, 1);
        EXPECT_LE(frames_to_localize, 15);
    }
}

TEST(LocVariant, TracksAHundredMetreDriveAndLaserOdometryDriftsLittle) {
    for (auto const& c : kLidarCases) {
        SCOPED_TRACE(c.label);
        std::vector<Pose2> const path = loopDrive();
        double const length = pathLength(path);
        VariantRun run(c.two, 21, path.front());
        Pose2 const t0 = path.front();
        run.relocate(Pose(t0.x, t0.y, t0.theta), -1, -1, -1);
        std::vector<double> pos, head, odom_pos, odom_head;
        // The laser odometry starts on the second processed frame (the first only becomes the reference).
        Pose lo_start;
        std::size_t lo_start_index = 0;
        bool lo_started = false;
        for (std::size_t i = 0; i < path.size(); ++i) {
            bool const processed = run.cycle(path[i]);
            if (!lo_started && processed && run.mcl().laserOdom().core().initialized_) {
                lo_start = run.mcl().laserOdom().pose();
                lo_start_index = i;
                lo_started = true;
            }
            if (!processed || run.processed() < 3) continue;
            pos.push_back(positionError(run.pose(), path[i]));
            head.push_back(headingError(run.pose(), path[i]));
            odom_pos.push_back(positionError(run.odomPose(), path[i]));
            odom_head.push_back(headingError(run.odomPose(), path[i]));
        }
        std::printf(
            "[ LocVariant ] %s, %.1f m, %zu processed frames: position median %.4f p95 %.4f max %.4f m, "
            "heading median %.3f deg max %.3f deg; odometry alone: median %.3f p95 %.3f max %.3f m, "
            "heading median %.2f deg\n",
            c.label, length, pos.size(), median(pos), quantile(pos, 0.95), maxOf(pos), median(head) / kDeg,
            maxOf(head) / kDeg, median(odom_pos), quantile(odom_pos, 0.95), maxOf(odom_pos), median(odom_head) / kDeg);
        EXPECT_GT(length, 95.0);
        EXPECT_LE(median(pos), 0.02);
        EXPECT_LE(quantile(pos, 0.95), 0.05);
        EXPECT_LE(median(head), 0.5 * kDeg);
        EXPECT_LE(maxOf(pos), 0.15);
        // Laser odometry alone: its end pose relative to its start against the truth's.
        Pose const lo_end = run.mcl().laserOdom().pose();
        Pose const lo_rel = algo::absoluteDifference(lo_end, lo_start);
        Pose2 const truth_rel = testkit::between(path[lo_start_index], path.back());
        double const drift = std::hypot(lo_rel.x - truth_rel.x, lo_rel.y - truth_rel.y);
        std::printf("[ LocVariant ] %s: laser odometry drift %.3f m over %.1f m (%.2f %%), %d re-initialisations\n",
                    c.label, drift, length, 100.0 * drift / length, run.mcl().laserOdom().reinitCount());
        EXPECT_LT(drift, 0.01 * length);
    }
}

TEST(LocVariant, SlipRaisesOdometrySlippingAndClears) {
    struct Case {
        char const* label;
        bool open_slip_reset;
    };
    for (Case const& c : {Case{"recovers by itself", false}, Case{"open_slip_reset: only the stop button", true}}) {
        SCOPED_TRACE(c.label);
        std::vector<Pose2> const path = testkit::driveThrough({{2.5, 2.5}, {14.0, 2.5}}, 0.05, 0.1);
        VariantRun run(false, 31, path.front());
        run.params().open_slip_reset = c.open_slip_reset;
        // Every cycle (5 cm) is processed; a frame whose odometry and per-step match differ by more than
        // 1.5 cm is abnormal.
        run.params().process_thres_dist = 0.04;
        run.params().abnormal_diff_dist_thres = 0.015;
        run.mcl().setParams(&run.params());
        run.relocate(Pose(path.front().x, path.front().y, path.front().theta), -1, -1, -1);
        std::size_t i = 0;
        for (; i < 60; ++i) run.cycle(path[i]);
        ASSERT_TRUE(run.mcl().globalLocDone());
        EXPECT_FALSE(run.mcl().odomSlipping());
        // The wheels slip: the odometry reads 0.1 m too far over five frames.
        for (int k = 0; k < 5; ++k, ++i) EXPECT_TRUE(run.cycle(path[i], 0.02));
        EXPECT_TRUE(run.mcl().odomSlipping());
        for (int k = 0; k < 40; ++k, ++i) run.cycle(path[i]);
        EXPECT_EQ(run.mcl().odomSlipping(), c.open_slip_reset);
        run.mcl().setStopButton(true);
        EXPECT_FALSE(run.mcl().odomSlipping());
    }
}

using loctest::fileSize;

TEST(LocVariant, DebugViewsWriteVideosInATemporaryFolder) {
    testkit::TempDir dir;
    std::string const root = dir.path() + "/loc_debug";
    std::vector<Pose2> const path = testkit::driveThrough({{2.5, 2.5}, {8.0, 2.5}}, 0.05, 0.1);
    VariantRun run(true, 41, path.front());
    run.mcl().setDebugRoot(root);
    run.relocate(Pose(path.front().x, path.front().y, path.front().theta), -1, -1, -1);
    algo::VisionLine line;
    line.x1 = -1.0;
    line.x2 = 1.0;
    run.mcl().setVisionData({line}, {line}, {}, {}, testkit::toGridMapProb<algo::GridMapProb>(site().grid));
    int shown = 0;
    for (std::size_t i = 0; i < 80 && i < path.size(); ++i) {
        if (!run.cycle(path[i])) continue;
        run.mcl().showLaserOdom();
        run.mcl().showLaserSegs();
        run.mcl().showVision(0.5, 0.9);
        ++shown;
    }
    ASSERT_GT(shown, 20);
    std::string const segs = algo::SegsObserver::videoPath();
    std::string const vision = algo::MonteCarloLocalization::visionVideoPath();
    EXPECT_EQ(vision.rfind(root + "/vision", 0), 0u) << vision;
    algo::SegsObserver::closeVideo();
    algo::MonteCarloLocalization::closeVisionVideo();
    EXPECT_GT(fileSize(segs), 0) << segs;
    EXPECT_GT(fileSize(vision), 0) << vision;
    auto const videos = algo::dirFiles(root, ".avi", true);
    bool laser_odom = false;
    for (auto const& v : videos) laser_odom = laser_odom || v.find("laser_odom") != std::string::npos;
    EXPECT_TRUE(laser_odom) << "the laser-odometry video is under the root";
    // A new root after the close: the next frames open new videos there, and the closed ones are kept.
    off_t const kept = fileSize(vision);
    std::string const next = dir.path() + "/next";
    run.mcl().setDebugRoot(next);
    for (std::size_t i = 80; i < 90 && i < path.size(); ++i) {
        if (!run.cycle(path[i])) continue;
        run.mcl().showLaserSegs();
        run.mcl().showVision(0.5, 0.9);
    }
    EXPECT_EQ(algo::MonteCarloLocalization::visionVideoPath().rfind(next + "/vision", 0), 0u);
    EXPECT_EQ(algo::SegsObserver::videoPath().rfind(next + "/laser_segs", 0), 0u);
    algo::SegsObserver::closeVideo();
    algo::MonteCarloLocalization::closeVisionVideo();
    EXPECT_EQ(fileSize(vision), kept) << "a closed video was written to";
}

TEST(LocVariant, WithoutAMapMatcherFramesAreLocalizedWithoutMapMatching) {
    std::vector<Pose2> const path = testkit::driveThrough({{2.5, 2.5}, {8.0, 2.5}}, 0.05, 0.1);
    VariantRun run(false, 51, path.front());
    // Four map points are too few for the matcher: the filter holds none from here on.
    run.mcl().setMapPoint(std::vector<algo::point<double>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}});
    ASSERT_FALSE(run.mcl().hasMapMatcher());
    run.relocate(Pose(path.front().x, path.front().y, path.front().theta), -1, -1, -1);
    for (std::size_t i = 0; i < 60; ++i) run.cycle(path[i]);
    EXPECT_TRUE(run.mcl().globalLocDone());
    EXPECT_TRUE(std::isfinite(run.pose().x) && std::isfinite(run.pose().y) && std::isfinite(run.pose().theta));
    EXPECT_LT(positionError(run.pose(), path[59]), 0.2);
}

// A 6 x 5 m room with a reflector plate on three walls, the map's plates given `shift` m east of where they stand,
// and the module's filter on it (reflector localization switched by `reflector_on`), set on the truth, where the
// robot stands still. frame() processes one frame there, its reflector scan the lidar's scan or, where the plates are
// out of view, none.
class PlatesRoom {
public:
    PlatesRoom(bool reflector_on, double shift) : mcl_(callbacks_) {
        room_.addRoom(0, 0, 6, 5);
        room_.addReflectorPlate({0, 2.5}, 0.0);
        room_.addReflectorPlate({3, 0}, M_PI / 2);
        room_.addReflectorPlate({6, 2.5}, M_PI);
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(room_, 0.05, 1.0);
        auto const map_points = testkit::toPoints<algo::point<double>>(testkit::mapPoints(grid));
        std::vector<algo::ReflectorLoc::Region> plates(1);
        for (auto const& r : room_.reflectors()) plates[0].second.emplace_back(r.x + shift, r.y);
        params_ = siteParams(false);
        params_.laser_install_pose = Pose();
        params_.reflector_loc_flag = reflector_on;
        params_.reflector_loc_params.reflector_mode = 0;
        params_.reflector_loc_params.max_range = 6.0;
        params_.reflector_loc_params.angle_step = (2.35619449 * 2.0) / 1080;
        params_.reflector_loc_params.reflector_min_width_thres = 0.06;
        params_.reflector_loc_params.max_num = 0;
        params_.reflector_loc_params.reflector_icp_residual = 1e-3;
        callbacks_.log_tag = "LOC";
        mcl_.setParams(&params_);
        mcl_.setRandomSeed(7);
        mcl_.setMap(testkit::toGridMapProb<algo::GridMapProb>(grid));
        mcl_.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(grid));
        mcl_.setMapPoint(map_points);
        mcl_.reflectorLocalizer().SetReflectorPointsInMap(plates);
        algo::RobotPoseWithCov r;
        r.x = kTruth.x;
        r.y = kTruth.y;
        r.theta = kTruth.theta;
        r.cov[0] = r.cov[1] = r.cov[2] = -1;
        mcl_.relocPose(r);
        testkit::LidarConfig lc;
        lc.range_sigma = 0.003;
        lc.seed = 9;
        lidar_ = std::make_unique<testkit::SimLidar>(room_, lc);
    }

    void frame(bool plates_seen) {
        stamp_ += 100;
        algo::LaserFrameBuffer f;
        f.prime_laser_scan = testkit::toLaserItem<algo::LaserItem>(lidar_->scan(kTruth, stamp_), kFrontCode);
        if (plates_seen) f.reflector_laser_scan = f.prime_laser_scan;
        f.odom_state = algo::RobotState(Pose(kTruth.x, kTruth.y, kTruth.theta), algo::RobotSpeed(), stamp_);
        mcl_.processFrame(f);
    }

    algo::MonteCarloLocalization& mcl() { return mcl_; }
    ::tagRobotLocalizationParams const& params() const { return params_; }

    static constexpr Pose2 kTruth{3.0, 2.5, -1.57};

private:
    testkit::World room_;
    ::tagRobotLocalizationParams params_;
    common::CommonCbFunctions callbacks_;
    algo::MonteCarloLocalization mcl_;
    std::unique_ptr<testkit::SimLidar> lidar_;
    uint64_t stamp_{100000};
};

// With reflector localization on, the precise pose from the plates becomes the filter's pose. The map's
// plates are given 6 cm east of where they stand, so the reflector pose lies 6 cm east of the truth
// while the grid alone holds the filter on the truth. A frame with a precise pose resets the failure
// count; with the switch off the count stays where setParams put it.
TEST(LocVariant, ReflectorPrecisePoseBecomesTheFilterPose) {
    constexpr double kShift = 0.06;
    Pose2 const truth = PlatesRoom::kTruth;
    struct Case {
        char const* label;
        bool on;
        double expected_x;
    };
    for (Case const& c : {Case{"switch off: the grid's pose", false, truth.x},
                          Case{"switch on: the plates' pose", true, truth.x + kShift}}) {
        SCOPED_TRACE(c.label);
        PlatesRoom run(c.on, kShift);
        algo::MonteCarloLocalization& mcl = run.mcl();
        for (int i = 0; i < 12; ++i) run.frame(true);
        ASSERT_TRUE(mcl.globalLocDone());
        Pose const pose = mcl.getCurrentPose();
        EXPECT_NEAR(pose.x, c.expected_x, 0.015);
        EXPECT_NEAR(pose.y, truth.y, 0.015);
        EXPECT_NEAR(pose.theta, truth.theta, 0.01);
        EXPECT_EQ(mcl.reflectorFailCount(), c.on ? 0 : run.params().precise_failed_thres + 1);
        // The particles moved with the pose.
        Pose const mean = algo::averagePose(mcl.particles());
        EXPECT_NEAR(mean.x, c.expected_x, 0.03);
    }
}

// The plates' pose places the pose exactly: a fit the motion check refused before it vouches for nothing after it,
// and the drift since the map placed the pose starts again there. The map's plates are given 0.3 m east of where they
// stand; the grid's fit lies on the truth. With 20 m driven since the map last placed the pose, a frame sees the
// plates: its grid fit is refused against the plates' pose of the frame before, and the plates place the pose anew.
// On the two frames after it, the plates out of view, the grid's fit again lies 0.3 m from the plates' pose, weighing
// far more: the first comes right after a refusal from before the plates placed the pose, the second right after one
// of its own, 0 m driven since the plates. Both keep the plates' pose.
TEST(LocVariant, ThePlatesPoseIsNotOverturnedByAFitRefusedBeforeIt) {
    constexpr double kShift = 0.3;
    Pose2 const truth = PlatesRoom::kTruth;
    PlatesRoom run(true, kShift);
    algo::MonteCarloLocalization& mcl = run.mcl();
    auto& core = mcl.core();
    for (int i = 0; i < 6; ++i) run.frame(false);
    ASSERT_TRUE(mcl.globalLocDone());
    ASSERT_NEAR(mcl.getCurrentPose().x, truth.x, 0.02);
    run.frame(true);  // the plates place the pose first on a frame whose grid fit is taken
    ASSERT_NEAR(mcl.getCurrentPose().x, truth.x + kShift, 0.015);
    Pose const placed = mcl.getCurrentPose();
    core.placed_dist_ = 20.0;
    int const refusals = core.motion_refusals_;
    run.frame(true);
    ASSERT_EQ(core.motion_refusals_, refusals + 1) << "the grid's fit 0.3 m from the plates' pose is refused";
    ASSERT_NEAR(mcl.getCurrentPose().x, placed.x, 0.015);
    std::printf("the plates' pose weighs %.2f, the grid's fit %.2f\n", core.ComputePoseWeight(placed),
                core.ComputePoseWeight(Pose(truth.x, truth.y, truth.theta)));
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i == 1 ? "right after the refusal before the plates' pose" : "0 m driven since the plates' pose");
        run.frame(false);
        EXPECT_EQ(core.motion_refusals_, refusals + 1 + i);
        EXPECT_EQ(core.refusals_overturned_, 0);
        EXPECT_NEAR(mcl.getCurrentPose().x, placed.x, 0.015);
        EXPECT_NEAR(mcl.getCurrentPose().y, placed.y, 0.015);
    }
}

// The pose form of the merge exists once per build (on that build's pose record), over the value form
// both builds share: one program calls both and links, and both give the same merge.
TEST(LocVariantPoseMerge, BothBuildsMergePosesInOneProgram) {
    Pose pose, variance;
    merge(Pose(0, 1, 0.2), Pose(1, 1, 1), Pose(10, 3, 0.4), Pose(9, 1, 1), pose, variance);
    EXPECT_DOUBLE_EQ(pose.x, 1.0);
    EXPECT_DOUBLE_EQ(pose.y, 2.0);
    EXPECT_DOUBLE_EQ(pose.theta, 0.3);
    EXPECT_DOUBLE_EQ(variance.x, 0.9);
    std::array<double, 6> const sdk = loctest::sdkMergePose({0, 1, 0.2}, {1, 1, 1}, {10, 3, 0.4}, {9, 1, 1});
    EXPECT_EQ(sdk, (std::array<double, 6>{pose.x, pose.y, pose.theta, variance.x, variance.y, variance.theta}));
}

}  // namespace
