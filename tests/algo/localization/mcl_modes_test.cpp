// Monte-Carlo localization: the tracking-mode decisions, vision weighting, pose optimisation gates, the
// hand-over of an exact pose and the debug views (files only, in a temporary folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "algo/localization/laser_odometry.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "loc_driver.h"

using namespace sdk::algo;
using loctest::Pose;

namespace {

struct ModesMcl {
    std::shared_ptr<loctest::LogCapture> capture = std::make_shared<loctest::LogCapture>();
    tagRobotLocalizationParams params = loctest::testParams();
    MonteCarloLocalization mcl{loctest::makeLogFunctions("LOC", capture)};
    ModesMcl() {
        capture->keep_debug = true;
        mcl.setRandomSeed(3);
        mcl.SetParams(&params);
    }
    // The filter's map drawn from an occupancy grid: its points, probabilities and trust.
    void setMap(testkit::OccupancyGrid const& grid) {
        mcl.SetMap(testkit::toPoints<point<double>>(testkit::mapPoints(grid)),
                   testkit::toGridMapProb<GridMapProb>(grid), testkit::toGridMapTrust<GridMapTrust>(grid));
    }
};

// The test site, its occupancy grid at 0.05 m and a lidar in it (seen from the test's poses).
struct SiteWithLidar {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    testkit::SimLidar lidar{site, testkit::LidarConfig()};
    // The scan from `robot` as the filter takes it.
    std::vector<point<double>> scanAt(testkit::Pose2 const& robot) {
        return testkit::toPoints<point<double>>(lidar.scan(robot).points_robot);
    }
};

// Runs a test body with the working folder set to <temp>/bin, so that "../log/..." lands in <temp>/log.
class InTempBin {
public:
    InTempBin() {
        char buf[PATH_MAX];
        old_ = getcwd(buf, sizeof buf) ? buf : ".";
        std::filesystem::create_directories(dir_.path() + "/bin");
        EXPECT_EQ(chdir((dir_.path() + "/bin").c_str()), 0);
    }
    ~InTempBin() { EXPECT_EQ(chdir(old_.c_str()), 0); }
    std::string log() const { return dir_.path() + "/log"; }

private:
    testkit::TempDir dir_;
    std::string old_;
};

// The debug views keep their folder, video and text file in function statics set up on their first
// call in a process, so a test that checks where they land can only do so on its first run in a
// process: a repeated run (--gtest_repeat) has a new temporary folder that they no longer write to.
bool firstRunInProcess(bool& ran) { return !std::exchange(ran, true); }

}  // namespace

TEST(MclModes, VisionWeightsAreUsedOnlyAboveTheirThresholds) {
    struct Case {
        char const* label;
        double amax, amean, bmax, bmean;
        bool result;
        char const* line;
    };
    for (Case const c : {Case{"vision max 0.3 mean 0.06", 0.3, 0.06, 0, 0, true, "Vision localization works"},
                         Case{"vision max 0.45 mean 0.02", 0.45, 0.02, 0, 0, true, "Vision localization works"},
                         Case{"vision too weak, lines strong", 0.3, 0.03, 0.9, 0.02, false, "Vision lines works"},
                         Case{"both too weak", 0.3, 0.03, 0.5, 0.5, false, nullptr}}) {
        ModesMcl m;
        m.mcl.ResetParticle(Pose(1, 1, 0));
        int const n = m.mcl.getParticlesNum();
        // One particle carries the maximum, the others share what makes up the mean.
        auto script = [&](long, std::vector<double>& a, std::vector<double>& b, std::vector<se::SE2> const& poses,
                          se::SE2 const&) {
            ASSERT_EQ(poses.size(), static_cast<size_t>(n));
            double const rest_a = (c.amean * n - c.amax) / (n - 1), rest_b = (c.bmean * n - c.bmax) / (n - 1);
            for (int i = 0; i < n; ++i) {
                a[i] = i == 0 ? c.amax : rest_a;
                b[i] = i == 0 ? c.bmax : rest_b;
            }
        };
        m.mcl.topcam_localizer_ = std::make_shared<ScriptedVisualWeightProvider>(script);
        EXPECT_EQ(m.mcl.visionLocalization(42), c.result) << c.label;
        EXPECT_NEAR(m.mcl.line_max_weight_, c.amax, 1e-12) << c.label;
        if (c.line) EXPECT_TRUE(m.capture->contains(c.line)) << c.label;
        else EXPECT_FALSE(m.capture->contains("works")) << c.label;
    }
    // A provider that throws: logged, false, particles unchanged; no provider: false at once.
    ModesMcl m;
    m.mcl.ResetParticle(Pose(1, 1, 0));
    auto const before = m.mcl.getParticles();
    m.mcl.topcam_localizer_ = std::make_shared<ScriptedVisualWeightProvider>(
        [](long, std::vector<double>&, std::vector<double>&, std::vector<se::SE2> const&, se::SE2 const&) {
            throw std::runtime_error("camera gone");
        });
    EXPECT_FALSE(m.mcl.visionLocalization(1));
    EXPECT_TRUE(m.capture->contains("Vision localization failed"));
    EXPECT_EQ(m.mcl.getParticles(), before);
    m.mcl.topcam_localizer_.reset();
    EXPECT_FALSE(m.mcl.visionLocalization(1));
}

TEST(MclModes, PoseOptimisationIsSkippedForAStrongWeight) {
    ModesMcl m;
    m.params.skip_pose_optimize = 0.65;
    LaserFrameBuffer f;
    f.pose = Pose(1, 2, 0.3);
    f.weight = 0.7;
    m.mcl.PoseOptimize(f, true);
    EXPECT_TRUE(m.capture->contains("skip pose optimize"));
    EXPECT_EQ(f.pose, Pose(1, 2, 0.3));
}

TEST(MclModes, StateChangesAreLoggedEvenToTheSameState) {
    ModesMcl m;
    m.mcl.ToNextState(MonteCarloLocalization::GLOBAL_LOCALIZATION);
    EXPECT_TRUE(m.capture->contains("local status change from:0 -> 0"));
    EXPECT_EQ(m.mcl.last_state_, MonteCarloLocalization::GLOBAL_LOCALIZATION);
    m.mcl.cur_frame_.weight = m.params.initial_laser_odom_weight_thres;
    m.mcl.InitLaserOdomTracking();
    EXPECT_TRUE(m.mcl.laser_odom_init_ok_);
    EXPECT_EQ(m.mcl.cur_state_, MonteCarloLocalization::LASER_ODOM);
}

TEST(MclModes, BlindTrackingIsLeftOnTheFourthConsistentEvaluationInARow) {
    ModesMcl m;
    double const good = m.params.consist_thres + 0.1;
    std::vector<double> const consistent(6, good), inconsistent(6, 0.0);
    m.mcl.cur_state_ = MonteCarloLocalization::BLIND_TRACKING;
    std::vector<bool> answers;
    for (auto const* w : {&consistent, &consistent, &consistent, &inconsistent, &consistent, &consistent,
                          &consistent, &consistent}) {
        m.mcl.weights_ = *w;
        answers.push_back(m.mcl.NeedBlindTracking());
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, true, true, true, false}));
    // Outside blind tracking the answer is simply "not consistent".
    m.mcl.cur_state_ = MonteCarloLocalization::POSE_TRACKING;
    m.mcl.weights_ = inconsistent;
    EXPECT_TRUE(m.mcl.NeedBlindTracking());
    m.mcl.weights_ = consistent;
    EXPECT_FALSE(m.mcl.NeedBlindTracking());
}

TEST(MclModes, AnExactPoseIsReportedOnTheNextProcessedFrame) {
    SiteWithLidar w;
    loctest::LocDriver d(loctest::testParams(), w.grid);
    testkit::Pose2 const truth{6.0, 3.0, 0.2};
    auto const scan = w.scanAt(truth);
    auto const first = d.step(1000, Pose(0, 0, 0), scan);
    EXPECT_TRUE(first.processed);
    EXPECT_EQ(first.pose, Pose());  // the first frame only becomes the reference
    d.relocate(truth.x, truth.y, truth.theta, -1, -1, -1);
    EXPECT_EQ(d.mcl.getParticlesNum(), 200);
    testing::internal::CaptureStdout();
    auto const r = d.step(1090, Pose(0, 0, 0), scan);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Set Pose done. Current pose is 6 3 0.2 weight: 1"),
              std::string::npos);
    EXPECT_EQ(r.pose, Pose(6.0, 3.0, 0.2));
    EXPECT_EQ(d.mcl.GetCurrentPoseWeight(), 1.0);
    EXPECT_TRUE(d.mcl.global_loc_done_);
    EXPECT_EQ(d.mcl.cur_state_, MonteCarloLocalization::LASER_ODOM);
    EXPECT_TRUE(d.mcl.laser_odom_init_ok_);
}

TEST(MclModes, ChooseFromPfAndOdomBlendsCloseWeights) {
    SiteWithLidar w;
    ModesMcl m;
    m.setMap(w.grid);
    testkit::Pose2 const truth{6.0, 3.0, 0.2};
    m.mcl.cur_points_ = w.scanAt(truth);
    m.mcl.cur_frame_.laser_odom_frame.points = m.mcl.cur_points_;
    // Particles all at the truth, the motion pose 10 cm off: the particle filter wins.
    m.mcl.setParticles(std::vector<Pose>(10, Pose(truth.x, truth.y, truth.theta)));
    m.mcl.cur_frame_.pose = Pose(truth.x + 0.1, truth.y, truth.theta);
    m.mcl.cur_frame_.weight = m.mcl.ComputePoseWeight(m.mcl.cur_frame_.pose);
    m.mcl.ChooseFromPfAndOdom();
    EXPECT_EQ(m.mcl.trust_, 0);
    EXPECT_NEAR(m.mcl.cur_frame_.pose.x, truth.x, 1e-9);
    // Weights within 5 %: the blend takes two thirds of the motion position and the filter's heading.
    m.mcl.setParticles(std::vector<Pose>(10, Pose(truth.x, truth.y, truth.theta + 0.001)));
    m.mcl.cur_frame_.pose = Pose(truth.x + 0.003, truth.y, truth.theta);
    m.mcl.cur_frame_.weight = m.mcl.ComputePoseWeight(m.mcl.cur_frame_.pose) * 1.02;
    m.mcl.ChooseFromPfAndOdom();
    EXPECT_EQ(m.mcl.trust_, 2);
    EXPECT_NEAR(m.mcl.cur_frame_.pose.x, truth.x + 0.002, 1e-9);
    EXPECT_NEAR(m.mcl.cur_frame_.pose.theta, truth.theta + 0.001, 1e-9);
    EXPECT_TRUE(m.capture->contains("pf_merge_weight: -1 Trust 2"));
}

// A tracking frame remembers the map weights of the last few poses it weighed: each pose, also one a
// bit apart from a remembered one or pushed out of the memory by newer ones, weighs what it weighs
// with nothing remembered.
TEST(MclModes, RememberedMapWeightsAreEachPosesOwn) {
    SiteWithLidar w;
    ModesMcl m;
    m.setMap(w.grid);
    m.mcl.cur_points_ = w.scanAt(testkit::Pose2{6.0, 3.0, 0.2});
    std::vector<Pose> poses;
    for (int k = 0; k < 7; ++k) poses.emplace_back(6.0 + 0.01 * k, 3.0 - 0.02 * k, 0.2 + 0.01 * k);
    poses.emplace_back(std::nextafter(6.0, 7.0), 3.0, 0.2);
    poses.emplace_back(6.0, std::nextafter(3.0, 2.0), 0.2);
    poses.emplace_back(6.0, 3.0, std::nextafter(0.2, 1.0));
    ASSERT_FALSE(m.mcl.pose_weight_memo_.open);
    std::vector<double> plain;
    for (Pose const& p : poses) plain.push_back(m.mcl.ComputePoseWeight(p));
    ASSERT_GT(plain[0], 0.5);  // the scan fits there
    m.mcl.pose_weight_memo_.open = true;
    // Each pose twice in a row, then all of them again in another order.
    for (size_t k = 0; k < poses.size(); ++k) {
        SCOPED_TRACE("pose " + std::to_string(k));
        EXPECT_EQ(m.mcl.ComputePoseWeight(poses[k]), plain[k]);
        EXPECT_EQ(m.mcl.ComputePoseWeight(poses[k]), plain[k]);
        EXPECT_EQ(m.mcl.ComputePoseWeight(poses[0]), plain[0]);
    }
    for (size_t k = poses.size(); k-- > 0;) {
        SCOPED_TRACE("again pose " + std::to_string(k));
        EXPECT_EQ(m.mcl.ComputePoseWeight(poses[k]), plain[k]);
    }
}

// Every tracked frame reports the map weight of the pose it reports (the frame's remembered weights
// are those of its poses), and no weight is remembered past the frame.
TEST(MclModes, TrackedFramesReportTheMapWeightOfTheirPose) {
    SiteWithLidar w;
    loctest::LocDriver d(loctest::testParams(), w.grid);
    testkit::Pose2 const start{6.0, 3.0, 0.2};
    int tracked = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Along x, turning a little now and then, with the odometry 3 % short.
        testkit::Pose2 const t{start.x + 0.1 * i * std::cos(start.theta), start.y + 0.1 * i * std::sin(start.theta),
                               start.theta + (i % 7 == 3 ? 0.02 : 0.0)};
        d.step(1000 + 90 * i, Pose(0.097 * i, 0, t.theta - start.theta), w.scanAt(t));
        if (i == 0)
            d.relocate(start.x + 0.1 * std::cos(start.theta), start.y + 0.1 * std::sin(start.theta), start.theta, -1,
                       -1, -1);
        EXPECT_FALSE(d.mcl.pose_weight_memo_.open);
        // The frame that takes the handed-over pose (frame 2 here) reports weight 1.
        if (i < 3 || d.mcl.cur_state_ == MonteCarloLocalization::GLOBAL_LOCALIZATION) continue;
        ++tracked;
        EXPECT_EQ(d.mcl.GetCurrentPoseWeight(), d.mcl.ComputePoseWeight(d.mcl.GetCurrentPose()));
    }
    EXPECT_GT(tracked, 30);
}

TEST(MclModes, DebugViewsWriteFilesOnly) {
    static bool ran = false;
    if (!firstRunInProcess(ran)) GTEST_SKIP() << "the debug views set up their files once per process";
    InTempBin here;
    SiteWithLidar w;
    loctest::LocDriver d(loctest::testParams(), w.grid);
    EXPECT_TRUE(std::filesystem::exists(here.log() + "/loc_debug/prob_map.png"));
    EXPECT_TRUE(std::filesystem::exists(here.log() + "/loc_debug/trust_map.png"));
    testkit::Pose2 const truth{6.0, 3.0, 0.2};
    for (int i = 0; i < 4; ++i) {
        testkit::Pose2 const t{truth.x + 0.12 * i, truth.y, truth.theta};
        d.step(1000 + 90 * i, Pose(0.12 * i, 0, 0), w.scanAt(t));
        if (i == 0) d.relocate(truth.x + 0.12, truth.y, truth.theta, -1, -1, -1);
        d.mcl.ShowMcl();
        d.mcl.ShowLaserSegs();
        d.lo.Show(d.lo_frame.points, d.lo.cur_scan_.icp_points, 1, true);
    }
    int videos = 0;
    for (auto const& e : std::filesystem::recursive_directory_iterator(here.log()))
        if (e.path().extension() == ".avi") ++videos;
    EXPECT_GE(videos, 2);
    EXPECT_TRUE(std::filesystem::exists(here.log() + "/loc_debug/laser_segs.txt"));
}

TEST(MclModes, MatchMapSavesItsPictureNamedAfterTheClockTime) {
    static bool ran = false;
    if (!firstRunInProcess(ran)) GTEST_SKIP() << "the debug views set up their files once per process";
    InTempBin here;
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    GridMapProb const prob = testkit::toGridMapProb<GridMapProb>(grid);
    GridMapTrust const trust = testkit::toGridMapTrust<GridMapTrust>(grid);
    MatchMap m(prob, trust);
    ASSERT_TRUE(m.BuildTree(testkit::toPoints<point<double>>(testkit::mapPoints(grid))));
    testkit::LidarConfig cfg;
    testkit::SimLidar lidar(site, cfg);
    testkit::Pose2 const truth{6.0, 3.0, 0.2};
    LaserPreProcess pre{common::CommonLogFunctions{}};
    auto set = std::make_shared<MultiLaserItem>();
    set->lasers.push_back(testkit::toLaserItem<LaserItem>(lidar.scan(truth), 1));
    bool ok = false;
    LaserPreProcessFrame const f = ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(), false);
    m.Process(Pose(truth.x, truth.y, truth.theta), f.merge_scan, "10:20:30.400");
    EXPECT_TRUE(m.matched_);
    m.ShowResult(1, true, true);
    EXPECT_TRUE(std::filesystem::exists(here.log() + "/loc_debug/MatchMap/10-20-30-400.png"));
    m.Process(Pose(truth.x + 0.5, truth.y + 0.7, truth.theta + 1.0), f.merge_scan, "10:20:31.5");
    EXPECT_FALSE(m.matched_);
    m.ShowResult(1, true, true);
    EXPECT_TRUE(std::filesystem::exists(here.log() + "/loc_debug/MatchMap/10-20-31-5_fail.png"));
}

TEST(MclModes, MapPointsWithTrustGiveTheSameMatcher) {
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    auto const pts = testkit::toPoints<point<double>>(testkit::mapPoints(grid));
    std::vector<PointTrust> with_trust;
    for (auto const& p : pts) with_trust.emplace_back(p.x, p.y, 100);
    ModesMcl a, b;
    a.mcl.SetMap(pts, testkit::toGridMapProb<GridMapProb>(grid), testkit::toGridMapTrust<GridMapTrust>(grid));
    b.mcl.SetMap(with_trust, testkit::toGridMapProb<GridMapProb>(grid), testkit::toGridMapTrust<GridMapTrust>(grid));
    ASSERT_TRUE(a.mcl.match_map_ && b.mcl.match_map_);
    ASSERT_EQ(a.mcl.match_map_->map_points_.num_elements(), b.mcl.match_map_->map_points_.num_elements());
    EXPECT_TRUE(std::equal(a.mcl.match_map_->map_points_.data(),
                           a.mcl.match_map_->map_points_.data() + a.mcl.match_map_->map_points_.num_elements(),
                           b.mcl.match_map_->map_points_.data()));
}

TEST(MclModes, FramesWithNonFiniteOdometryAreDropped) {
    SiteWithLidar w;
    auto capture = std::make_shared<loctest::LogCapture>();
    loctest::LocDriver d(loctest::testParams(), w.grid, capture);
    testkit::Pose2 const truth{6.0, 3.0, 0.2};
    auto const scan = w.scanAt(truth);
    d.step(1000, Pose(0, 0, 0), scan);
    d.relocate(truth.x, truth.y, truth.theta, -1, -1, -1);
    d.step(1090, Pose(0, 0, 0), scan);
    Pose const before = d.mcl.GetCurrentPose();
    Pose const lo_before = d.lo.cur_pose_;
    auto const r = d.step(1180, Pose(std::nan(""), 0, 0), scan);
    EXPECT_FALSE(r.lo_taken);
    EXPECT_TRUE(capture->contains("Invalid odometry, frame 1180 dropped"));
    LaserFrameBuffer bad = d.mcl.cur_frame_;
    bad.laser_frame.timestamp = 1180;
    bad.odom.x = std::nan("");
    d.mcl.ProcessFrame(bad);
    EXPECT_TRUE(capture->contains("Invalid odometry in frame 1180, frame dropped"));
    EXPECT_EQ(d.mcl.GetCurrentPose(), before);
    EXPECT_EQ(d.lo.cur_pose_, lo_before);
    // The next good frame is processed normally.
    auto const ok =
        d.step(1270, Pose(0.2, 0, 0), w.scanAt({truth.x + 0.2 * std::cos(0.2), truth.y + 0.2 * std::sin(0.2), 0.2}));
    EXPECT_TRUE(std::isfinite(ok.pose.x));
    EXPECT_LT(std::hypot(ok.pose.x - (truth.x + 0.2 * std::cos(0.2)), ok.pose.y - (truth.y + 0.2 * std::sin(0.2))), 0.03);
}

TEST(MclModes, ADebugFolderThatCannotBeMadeIsReportedNotThrown) {
    InTempBin here;
    ASSERT_TRUE(testkit::writeFile(here.log(), "a file where the log folder should be"));
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    ModesMcl m;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(m.mcl.SetMap(testkit::toPoints<point<double>>(testkit::mapPoints(grid)),
                                 testkit::toGridMapProb<GridMapProb>(grid), testkit::toGridMapTrust<GridMapTrust>(grid)));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m.capture->contains("Cannot create debug folder ../log/loc_debug"));
    EXPECT_TRUE(m.mcl.map_ready_);
    EXPECT_TRUE(m.mcl.match_map_ != nullptr);
}
