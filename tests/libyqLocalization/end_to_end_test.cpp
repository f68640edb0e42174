// Laser localization end to end on the synthetic test site: the module (core linked into the test,
// created through the framework's in-memory factory with a test clock and no cycle timer) on the real
// bus, the map arriving on "map_info", odometry and scans as the driver and lidar modules publish them,
// a relocation as "task" 1, and the cycles driven by the test. The poses come back on "loc_state".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/foundation/map_reader_mapper.h"
#include "fake_algorithm.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLaser/tagRobotLasersParams.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

// Site settings a robot's configuration would give (the filters' tuned values).
char const* const kIni =
    "[Localization]\nloc_type=laser\nmode=0\nmotion_noise_dist=0.1\nmotion_noise_angle=0.1\n"
    "trust_weight_global=0.45\nconsist_thres=0.3\nmin_particle_num=100\nlaser_odom_dist=3.0\n"
    "laser_odom_angle=57.29578\nlaser_odom_noise_dist=0.05\nlaser_odom_noise_angle=0.05\nseg_weight_thres=0.7\n"
    "min_seg_num=2\nmin_seg_variety=20\nmin_noise_icp_fail_dist=0.05\nmin_noise_icp_fail_theta=1.14592\n"
    "min_noise_icp_dist=0.01\nmin_noise_icp_theta=0.28648\ny_noise_scale=2.0\nskip_pose_optimize=0.95\n"
    "initial_laser_odom_weight_thres=0.4\nframe_buffer_size=20\ninitial_local_map_frame_cnt=10\n"
    "update_local_map_dist=5.0\nskip_coarse_weight=0.6\nchange_rate=0.1\nmax_map_range=12.0\nmin_map_range=0.1\n"
    "free_map_range=8.0\nlocal_map_size=30.0\nmerge_dist=10.0\nmotion_update_dist=0.1\nmotion_update_angle=0.05\n"
    "max_dist_icp_diff=0.1\nmax_angle_icp_diff=2.86479\ncloud_select_cnt=2\ncloud_select_step=1\n"
    "abnormal_cnt_thres=3\nbacknormal_cnt_thres=5\nabnormal_diff_dist_thres=0.1\nabnormal_diff_angle_thres=2.86479\n"
    "min_compute_interval=1.0\n";

std::atomic<uint64_t> g_clock{1000000};
ImpYqLocalization* g_module = nullptr;

framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    sources.nowMs = [] { return g_clock.load(); };
    sources.cycleTimer = false;
    sources.makeAlgorithm = [](common::CommonCbFunctions const& functions) -> std::unique_ptr<LocAlgorithm> {
        auto algorithm = std::make_unique<CInstancAlgoLocalization>(functions);
        algorithm->SetRandomSeed(7);  // repeatable runs
        return algorithm;
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

class LocalizationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        loctest::clearRecorded();
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocE2E", &createModule);
            return true;
        }();
        (void)registered;
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), kIni));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocE2E");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        laser::tagRobotLasersParams front;
        front.laserLocation = 1;
        front.for_localization = true;
        reader.setConfigByCode("Laser", std::vector<laser::tagRobotLasersParams>{front});
        ASSERT_EQ(framework::ModuleLoader::load("LocE2E", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocE2E"), 0);
        ASSERT_NE(g_module->laserWorker(), nullptr);
    }

    void TearDown() override {
        framework::ModuleLoader::uninitialize("LocE2E");
        framework::ModuleLoader::unload("LocE2E");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocE2E");
        reader.removeConfigByCode("Laser");
    }

    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    static void sendMap(testkit::OccupancyGrid const& grid) {
        auto const points = testkit::toPoints<algo::point<double>>(testkit::mapPoints(grid));
        algo::MapperMap mapper;
        mapper.points.assign(points.begin(), points.end());
        auto prob = testkit::toGridMapProb<algo::GridMapProb>(grid, false);
        prob.resize(grid.height, grid.width, 0.0);
        prob.computeProbMap(points);
        auto const trust = testkit::toGridMapTrust<algo::GridMapTrust>(grid);
        std::vector<VosVariant> items{VosVariant(mapper), VosVariant(prob), VosVariant(trust)};
        call("map_info", items, false);
    }

    static void relocate(std::string const& id, Pose const& guess, double c1, double c2, double c3) {
        stTask task;
        task.command = 1;
        task.task_id = id;
        auto ext = std::make_shared<stRelocateExtends>();
        algo::RobotPoseWithCov p;
        p.x = guess.x;
        p.y = guess.y;
        p.theta = guess.theta;
        p.cov[0] = c1;
        p.cov[1] = c2;
        p.cov[2] = c3;
        ext->candidates.push_back(p);
        task.extends = ext;
        call("task", task);
    }

    testkit::TempDir dir_;
};

TEST_F(LocalizationEndToEnd, RelocatesAndTracksADriveThroughTheBus) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    sendMap(grid);

    auto const truth = testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}},
                                             0.05, 0.05);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;  // 1 degree per metre
    errors.sigma_angle_per_m = 0.002;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 3;
    testkit::SimLidar lidar(site, cfg);

    // Started 0.3 m and 8 degrees off, inside a +-0.5 m / +-0.2 rad box.
    Pose const guess(truth[0].x + 0.3, truth[0].y, truth[0].theta + 8 * M_PI / 180);
    relocate("e2e-1", guess, 0.5, 0.5, 0.2);

    QLocalizationThread* worker = g_module->laserWorker();
    std::vector<double> pos, head, odomErr;
    double worst = 0.0;
    std::size_t located = 0;
    uint64_t const t0 = 2000000;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        uint64_t const stamp = t0 + 100 * i;
        g_clock = stamp + 5;
        algo::RobotState o(Pose(odom[i].x, odom[i].y, odom[i].theta), algo::RobotSpeed(0.5, 0, 0), stamp);
        call("odometry", o);
        auto item = std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(truth[i], stamp), 1));
        call("laser", item);
        worker->tick();
        auto const states = loctest::states();
        if (states.size() > located) {
            located = states.size();
            auto const& s = states.back();
            if (s.timestamp != stamp) continue;
            double const e = std::hypot(s.x - truth[i].x, s.y - truth[i].y);
            pos.push_back(e);
            testkit::Pose2 const dead = testkit::compose(truth[0], testkit::between(odom[0], odom[i]));
            odomErr.push_back(std::hypot(dead.x - truth[i].x, dead.y - truth[i].y));
            head.push_back(angleDiff(s.theta, truth[i].theta));
            worst = std::max(worst, e);
        }
    }
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "e2e-1"}}));
    auto const exc = loctest::exceptions();
    EXPECT_NE(std::find(exc.begin(), exc.end(), std::make_pair(4, 0)), exc.end());
    ASSERT_GT(pos.size(), truth.size() / 2);
    double const med = percentile(pos, 0.5), p95 = percentile(pos, 0.95), hmed = percentile(head, 0.5);
    std::printf("loc_state vs truth over %zu poses: position median %.4f m, p95 %.4f m, max %.4f m; heading median "
                "%.3f deg; odometry alone: median %.3f m, p95 %.3f m\n",
                pos.size(), med, p95, worst, hmed * 180 / M_PI, percentile(odomErr, 0.5), percentile(odomErr, 0.95));
    EXPECT_LE(med, 0.02);
    EXPECT_LE(p95, 0.05);
    EXPECT_LE(hmed, 0.5 * M_PI / 180);
    EXPECT_LT(worst, 0.15);
    // The pose is recorded for the automatic relocation after a restart.
    auto const saved = loctest::saved();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().first, "autoReloc");
}

}  // namespace
