// The real algorithm adapter over the module's own Monte-Carlo localization: oversized scans are thinned
// before processing and the data log record shows the scan that was processed; one lidar and two follow
// a drive; the debug views write under the debug root; precise reflector poses select the fine process
// thresholds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kit/sim_drive.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "site_settings.h"

namespace {

std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
}

// Number of values after the prefix of the first log line starting with it; -1 when there is none.
int valuesAfter(std::string const& prefix) {
    for (auto const& l : lines()) {
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream in(l.substr(prefix.size()));
        int n = 0;
        double v = 0;
        while (in >> v) ++n;
        return n;
    }
    return -1;
}

TEST(Adapter, ScansAboveTwoThousandPointsAreThinned) {
    struct Case {
        std::string label;
        int points;
        bool thinned;
    };
    for (Case const& c : {Case{"2000 points stay", 2000, false}, Case{"2001 points are thinned", 2001, true}}) {
        SCOPED_TRACE(c.label);
        lines().clear();
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
        CInstancAlgoLocalization adapter(cb);
        tagRobotLocalizationParams p;
        p.reflector_laser_location = -1;
        adapter.ISetParams(p);
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = 1;
        scan->timestamp = 1000;
        for (int i = 0; i < c.points; ++i) {
            scan->scan.emplace_back(1.0 + 0.005 * (i % 400), 0.005 * (i / 400));  // a 2 m x 2.5 cm patch
            scan->intensity.push_back(100.0);
        }
        adapter.IUpdateLaser(scan);
        algo::RobotState odom;
        odom.x = 0.5;
        odom.timestamp = 1000;
        adapter.IUpdateOdometry(odom);
        adapter.Process();
        ASSERT_EQ(valuesAfter("Odom: "), 3);
        int const written = valuesAfter("Scan: ");
        if (c.thinned) {
            // 0.02 m cells over 2 m x 2.5 cm: about 100 x 2 cells.
            EXPECT_GT(written, 2 * 50);
            EXPECT_LT(written, 2 * 400);
            EXPECT_EQ(valuesAfter("Intensity: "), 0) << "intensities no longer match the points";
        } else {
            EXPECT_EQ(written, 2 * c.points);
            EXPECT_EQ(valuesAfter("Intensity: "), c.points);
        }
        EXPECT_EQ(valuesAfter("Scan1: "), -1) << "one lidar";
        EXPECT_EQ(scan->scan.size(), static_cast<std::size_t>(c.points)) << "the caller's scan is not changed";
    }
}

// Relocates 10 cm off the first pose of a short drive through the synthetic site, stands for ten
// frames and follows the drive;
// returns the position error of the last processed frame (-1 when none was processed).
double followDrive(CInstancAlgoLocalization& adapter) {
    testkit::World const site = testkit::World::testSite();
    auto const truth = testkit::driveThrough({{4, 2}, {8, 2}}, 0.05, 0.05);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(site, cfg);
    algo::RobotPoseWithCov guess;
    guess.x = truth[0].x + 0.1;
    guess.y = truth[0].y;
    guess.theta = truth[0].theta;
    guess.cov[0] = guess.cov[1] = 0.3;
    guess.cov[2] = 0.1;
    adapter.IUpdateRelocPose({guess});
    double error = -1.0;
    uint64_t stamp = 5000000;
    std::vector<testkit::Pose2> poses(10, truth.front());  // relocated while standing
    poses.insert(poses.end(), truth.begin(), truth.end());
    for (auto const& t : poses) {
        stamp += 100;
        adapter.IUpdateLaser(
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(t, stamp), 1)));
        adapter.IUpdateOdometry(
            algo::RobotState(algo::orientedpoint<double, double>(t.x, t.y, t.theta), algo::RobotSpeed(), stamp));
        adapter.Process();
        if (!adapter.INeedProcess() || !adapter.IGlobLocDone()) continue;
        auto const s = adapter.IReportRobotState();
        error = std::hypot(s.x - t.x, s.y - t.y);
    }
    return error;
}

// The map given as trust points alone: the adapter builds both grids itself and localizes on them;
// points that are not finite are left out; a stray far point that would ask for an enormous grid is
// refused and the map held before stays.
TEST(Adapter, MapFromTrustPoints) {
    testkit::World const site = testkit::World::testSite();
    std::vector<algo::PointTrust> sitePoints;
    for (auto const& p : testkit::mapPoints(testkit::renderOccupancy(site, 0.05, 1.0))) {
        sitePoints.emplace_back(p.x, p.y, 100);
    }
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string label;
        std::vector<std::vector<algo::PointTrust>> maps;  // handed in order
        std::vector<bool> accepted;
        bool localizes;
        std::string logged;
    };
    auto withNan = sitePoints;
    withNan.emplace_back(nan, 3.0, 100);
    withNan.emplace_back(3.0, nan, 100);
    auto stray = sitePoints;
    stray.emplace_back(1.0e7, 1.0e7, 100);
    std::vector<Case> const cases{
        {"site points", {sitePoints}, {true}, true, ""},
        {"points not finite are left out", {withNan}, {true}, true, "Trust map: 2 points that are not finite left out"},
        {"empty list gives a one-cell map", {{}}, {true}, false, ""},
        {"a stray far point is refused, the map before stays",
         {sitePoints, stray},
         {true, false},
         true,
         "Trust map refused"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        lines().clear();
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
        CInstancAlgoLocalization adapter(cb);
        adapter.SetRandomSeed(3);
        adapter.ISetParams(loctest::siteParams());
        for (std::size_t i = 0; i < c.maps.size(); ++i) EXPECT_EQ(adapter.IUpdateMap(c.maps[i]), c.accepted[i]);
        double const error = followDrive(adapter);
        if (c.localizes) {
            EXPECT_GE(error, 0.0);
            EXPECT_LT(error, 0.05);
        } else {
            EXPECT_FALSE(error >= 0.0 && error < 0.05) << "localized on an empty map";
        }
        if (!c.logged.empty()) {
            bool found = false;
            for (auto const& l : lines()) found = found || l.compare(0, c.logged.size(), c.logged) == 0;
            EXPECT_TRUE(found) << "no line starting with " << c.logged;
        }
    }
}

using Pose = algo::orientedpoint<double, double>;

algo::RobotPoseWithCov poseWithCov(testkit::Pose2 const& p, double c0, double c1, double c2) {
    algo::RobotPoseWithCov r;
    r.x = p.x;
    r.y = p.y;
    r.theta = p.theta;
    r.cov[0] = c0;
    r.cov[1] = c1;
    r.cov[2] = c2;
    return r;
}

// One cycle as the worker runs it: scans, odometry (the true pose), Process().
void cycle(CInstancAlgoLocalization& adapter, testkit::SimLidar& front, testkit::SimLidar* back,
           testkit::Pose2 const& t, uint64_t stamp, bool reflector = false) {
    auto prime = std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(front.scan(t, stamp), 1));
    if (back != nullptr) {
        adapter.IUpdateAuxiliaryLaser(
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(back->scan(t, stamp + 7), 2)));
    }
    adapter.IUpdateLaser(prime);
    if (reflector) adapter.IUpdateReflectorLaser(prime);
    adapter.IUpdateOdometry(algo::RobotState(Pose(t.x, t.y, t.theta), algo::RobotSpeed(), stamp));
    adapter.Process();
}

// One lidar, and two (front (0.4, 0, 0), back (-0.4, 0, pi), scans in the robot frame): relocated 10 cm
// off, the adapter follows a 6 m drive through the site and ends within 5 cm.
TEST(Adapter, FollowsADriveWithOneLidarAndWithTwo) {
    testkit::World const site = testkit::World::testSite();
    std::vector<algo::point<double>> points;
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    for (auto const& p : testkit::mapPoints(grid)) points.emplace_back(p.x, p.y);
    auto const truth = testkit::driveThrough({{3, 2.5}, {9, 2.5}}, 0.05, 0.05);
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two lidars" : "one lidar");
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        CInstancAlgoLocalization adapter(cb);
        adapter.SetRandomSeed(11);
        tagRobotLocalizationParams p = loctest::siteParams();
        p.mode = two ? 1 : 0;
        p.laser_install_pose = Pose(0.4, 0.0, 0.0);
        p.back_laser_install_pose = Pose(-0.4, 0.0, M_PI);
        adapter.ISetParams(p);
        adapter.IUpdateMap(points, testkit::toGridMapProb<algo::GridMapProb>(grid),
                           testkit::toGridMapTrust<algo::GridMapTrust>(grid));
        testkit::LidarConfig fc;
        fc.mount = testkit::Pose2{0.4, 0.0, 0.0};
        fc.seed = 21;
        testkit::LidarConfig bc;
        bc.mount = testkit::Pose2{-0.4, 0.0, M_PI};
        bc.seed = 22;
        testkit::SimLidar front(site, fc);
        testkit::SimLidar back(site, bc);
        adapter.IUpdateRelocPose({poseWithCov({truth[0].x + 0.1, truth[0].y, truth[0].theta}, 0.3, 0.3, 0.1)});
        uint64_t stamp = 5000000;
        std::vector<testkit::Pose2> poses(10, truth.front());
        poses.insert(poses.end(), truth.begin(), truth.end());
        double worst = 0.0;
        int tracked = 0;
        for (auto const& t : poses) {
            stamp += 100;
            cycle(adapter, front, two ? &back : nullptr, t, stamp);
            if (!adapter.IGlobLocDone()) continue;
            auto const s = adapter.IReportRobotState();
            double const e = std::hypot(s.x - t.x, s.y - t.y);
            if (++tracked > 15) worst = std::max(worst, e);
        }
        EXPECT_GT(tracked, 80);
        EXPECT_LT(worst, 0.05);
        auto const s = adapter.IReportRobotState();
        EXPECT_LT(std::hypot(s.x - truth.back().x, s.y - truth.back().y), 0.05);
    }
}

// The three debug views write their videos under the root the adapter was given.
TEST(Adapter, DebugViewsWriteUnderTheDebugRoot) {
    testkit::TempDir dir;
    std::string const root = dir.path() + "/loc_debug";
    testkit::World const site = testkit::World::testSite();
    std::vector<algo::PointTrust> sitePoints;
    for (auto const& p : testkit::mapPoints(testkit::renderOccupancy(site, 0.05, 1.0))) {
        sitePoints.emplace_back(p.x, p.y, 100);
    }
    common::CommonCbFunctions cb;
    CInstancAlgoLocalization adapter(cb);
    adapter.SetDebugRoot(root);
    adapter.ISetParams(loctest::siteParams());
    ASSERT_TRUE(adapter.IUpdateMap(sitePoints));
    auto const truth = testkit::driveThrough({{4, 2}, {6, 2}}, 0.05, 0.05);
    testkit::SimLidar lidar(site, testkit::LidarConfig{});
    adapter.IUpdateRelocPose({poseWithCov(truth[0], -1, -1, -1)});
    uint64_t stamp = 5000000;
    for (auto const& t : truth) {
        stamp += 100;
        cycle(adapter, lidar, nullptr, t, stamp);
        if (!adapter.INeedProcess()) continue;
        adapter.ISaveVideo();
        adapter.ISaveVideoSegs();
        adapter.ISaveVideoLaserOdom();
    }
    std::vector<std::string> videos;
    for (auto const& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() == ".avi") videos.push_back(e.path().filename().string());
    }
    auto has = [&videos](std::string const& part) {
        for (auto const& v : videos) {
            if (v.find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("loc")) << "particle view";
    EXPECT_TRUE(has("laser_odom")) << "laser-odometry view";
    EXPECT_GE(videos.size(), 3u);
}

// A room with a plate on three walls. With the filter's reflector switch on (reflector_loc_flag) and
// the plates in the map, precise reflector poses keep the failure count at 0, which selects the fine
// process thresholds: every cycle of a slow creep (2 mm per cycle) is processed. Without plates the
// count stays above precise_failed_thres and the 0.1 m threshold holds: the creep is dead-reckoned.
TEST(Adapter, PreciseReflectorPosesSelectTheFineThresholds) {
    testkit::World room;
    room.addRoom(0, 0, 6, 5);
    room.addReflectorPlate({0, 2.5}, 0.0);
    room.addReflectorPlate({3, 0}, M_PI / 2);
    room.addReflectorPlate({6, 2.5}, M_PI);
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(room, 0.05, 1.0);
    std::vector<algo::point<double>> points;
    for (auto const& p : testkit::mapPoints(grid)) points.emplace_back(p.x, p.y);
    LocAlgorithm::Plates plates(1);
    for (auto const& r : room.reflectors()) plates[0].second.emplace_back(r.x, r.y);
    struct Case {
        char const* label;
        bool withPlates;
        bool creepProcessed;
    };
    for (Case const& c : {Case{"plates known: every cycle processed", true, true},
                          Case{"no plates: the creep is dead-reckoned", false, false}}) {
        SCOPED_TRACE(c.label);
        common::CommonCbFunctions cb;
        CInstancAlgoLocalization adapter(cb);
        adapter.SetRandomSeed(5);
        tagRobotLocalizationParams p = loctest::siteParams("min_compute_interval=100\n");
        p.reflector_loc_flag = true;
        p.reflector_loc_params.reflector_mode = 0;
        p.reflector_loc_params.max_range = 6.0;
        p.reflector_loc_params.angle_step = (2.35619449 * 2.0) / 1080;
        p.reflector_loc_params.reflector_min_width_thres = 0.06;
        p.reflector_loc_params.max_num = 0;
        p.reflector_loc_params.reflector_icp_residual = 1e-3;
        adapter.ISetParams(p);
        adapter.IUpdateMap(points, testkit::toGridMapProb<algo::GridMapProb>(grid),
                           testkit::toGridMapTrust<algo::GridMapTrust>(grid));
        if (c.withPlates) adapter.ISetReflectorPointsInMap(plates);
        testkit::LidarConfig lc;
        lc.range_sigma = 0.003;
        testkit::SimLidar lidar(room, lc);
        testkit::Pose2 t{2.8, 2.5, -1.57};
        adapter.IUpdateRelocPose({poseWithCov(t, -1, -1, -1)});
        uint64_t stamp = 5000000;
        for (int i = 0; i < 5; ++i) cycle(adapter, lidar, nullptr, t, stamp += 100, true);
        ASSERT_TRUE(adapter.IGlobLocDone());
        int processed = 0;
        for (int i = 0; i < 20; ++i) {
            t.x += 0.002;
            cycle(adapter, lidar, nullptr, t, stamp += 100, true);
            if (adapter.INeedProcess()) ++processed;
        }
        EXPECT_EQ(processed, c.creepProcessed ? 20 : 0);
        auto const s = adapter.IReportRobotState();
        EXPECT_LT(std::hypot(s.x - t.x, s.y - t.y), 0.03);
    }
}

}  // namespace

namespace {

// The first log line starting with prefix, or "" when there is none.
std::string lineStartingWith(std::string const& prefix) {
    for (auto const& l : lines()) {
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    }
    return std::string();
}

}  // namespace

// The relocation steps of a processed frame each leave their line: the request seen, the stored record
// on the first such frame, a single pose taken as it is, several poses listed and the choice among them
// logged whether it succeeds or fails.
TEST(Adapter, RelocationStepsAreLogged) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<algo::point<double>> points;
    for (auto const& p : testkit::mapPoints(grid)) points.emplace_back(p.x, p.y);
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
    CInstancAlgoLocalization adapter(cb);
    adapter.SetRandomSeed(5);
    adapter.ISetParams(loctest::siteParams());
    adapter.IUpdateMap(points, testkit::toGridMapProb<algo::GridMapProb>(grid),
                       testkit::toGridMapTrust<algo::GridMapTrust>(grid));
    testkit::LidarConfig cfg;
    cfg.seed = 8;
    testkit::SimLidar lidar(site, cfg);
    testkit::Pose2 const here{4.0, 2.5, 0.0};
    testkit::Pose2 const wrong1{15.0, 7.0, M_PI}, wrong2{5.0, 12.0, M_PI / 2};

    struct Case {
        std::string label;
        std::vector<algo::RobotPoseWithCov> poses;
        bool recordLine;   // "Auto reloc info: " (the first processed frame with a request only)
        bool singleLine;   // "m_relocVec.size() == 1"
        std::string list;  // the start of the "Get N reloc poses: " line, empty when there is none
        std::string select;
    };
    std::vector<Case> const cases = {
        {"one pose: taken as it is", {poseWithCov(here, 0.1, 0.1, 0.05)}, true, true, "", ""},
        {"three poses, one right",
         {poseWithCov(wrong1, 0.1, 0.1, 0.05), poseWithCov(here, 0.1, 0.1, 0.05), poseWithCov(wrong2, 0.1, 0.1, 0.05)},
         false,
         false,
         "Get 3 reloc poses: ",
         "Select reloc: 1, weight: "},
        {"two poses, none right",
         {poseWithCov(wrong1, 0.1, 0.1, 0.05), poseWithCov(wrong2, 0.1, 0.1, 0.05)},
         false,
         false,
         "Get 2 reloc poses: ",
         "Select reloc: "},
    };
    uint64_t stamp = 5000000;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        lines().clear();
        adapter.IUpdateRelocPose(c.poses);
        cycle(adapter, lidar, nullptr, here, stamp += 100);
        ASSERT_TRUE(adapter.INeedProcess()) << "a waiting request forces the frame";
        EXPECT_FALSE(lineStartingWith("m_relocVec.size() > 0").empty());
        std::string const record = lineStartingWith("Auto reloc info: ");
        EXPECT_EQ(!record.empty(), c.recordLine);
        if (c.recordLine) {
            EXPECT_EQ(record, "Auto reloc info: 0 0 0 0 0 0 0") << "the stored record, zero here";
        }
        EXPECT_EQ(!lineStartingWith("m_relocVec.size() == 1").empty(), c.singleLine);
        std::string const list = lineStartingWith("Get ");
        if (c.list.empty()) {
            EXPECT_TRUE(list.empty()) << list;
            EXPECT_TRUE(lineStartingWith("Select reloc: ").empty());
            continue;
        }
        ASSERT_EQ(list.compare(0, c.list.size(), c.list), 0) << list;
        EXPECT_EQ(std::count(list.begin(), list.end(), ';'), static_cast<long>(c.poses.size())) << list;
        std::string const select = lineStartingWith("Select reloc: ");
        ASSERT_EQ(select.compare(0, c.select.size(), c.select), 0) << select;
        double const weight = std::stod(select.substr(select.find("weight: ") + 8));
        bool const failed = !lineStartingWith("Multiple reloc poses failed").empty();
        EXPECT_EQ(failed, c.label == "two poses, none right") << select;
        if (!failed) {
            EXPECT_GT(weight, 0.1) << select;
        }
    }
}
