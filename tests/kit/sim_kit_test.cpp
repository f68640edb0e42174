// The synthetic world, lidar and odometry behave as their headers say.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/sim_drive.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

using namespace testkit;

TEST(SimWorld, RayHitsNearestWallAndReflectorIsBright) {
    World w = World::testSite();
    RayHit hit;
    // From (1, 3) looking west: the reflector plate at x = 0.005 on the west wall.
    ASSERT_TRUE(w.rayCast({1.0, 3.0}, M_PI, 50.0, hit));
    EXPECT_NEAR(hit.range, 0.995, 1e-9);
    EXPECT_EQ(hit.intensity, World::kReflectorIntensity);
    // From (1, 5) looking west: the dull wall.
    ASSERT_TRUE(w.rayCast({1.0, 5.0}, M_PI, 50.0, hit));
    EXPECT_NEAR(hit.range, 1.0, 1e-9);
    EXPECT_EQ(hit.intensity, World::kDullIntensity);
    EXPECT_FALSE(w.rayCast({1.0, 5.0}, M_PI, 0.5, hit));
}

TEST(SimLidar, SameSeedSameScanAndMountingPoseApplied) {
    World w = World::testSite();
    LidarConfig cfg;
    cfg.mount = Pose2{0.3, 0.0, 0.0};
    cfg.range_sigma = 0.0;
    cfg.intensity_sigma = 0.0;
    cfg.max_range = 40.0;
    SimLidar a(w, cfg), b(w, cfg);
    LidarScan sa = a.scan({5.0, 7.0, 0.0}), sb = b.scan({5.0, 7.0, 0.0});
    ASSERT_EQ(sa.points_robot.size(), sb.points_robot.size());
    ASSERT_FALSE(sa.points_robot.empty());
    EXPECT_EQ(sa.points_robot[17].x, sb.points_robot[17].x);
    // Robot-frame points are the lidar-frame points moved by the mounting pose.
    EXPECT_NEAR(sa.points_robot[17].x, sa.points_lidar[17].x + 0.3, 1e-12);
    EXPECT_NEAR(sa.points_robot[17].y, sa.points_lidar[17].y, 1e-12);
    // Straight ahead from the lidar at (5.3, 7): through the open hall and corridor to x = 34.
    EXPECT_NEAR(sa.ranges[540], 34.0 - 5.3, 1e-9);
    EXPECT_EQ(sa.points_robot.size(), sa.intensities.size());
}

TEST(SimOdometry, ScaleAndHeadingDriftAccumulate) {
    std::vector<Pose2> truth = driveThrough({{0, 0}, {10, 0}}, 0.1, 0.1);
    OdometryErrors e;
    e.scale = 1.02;
    e.heading_drift_per_m = 0.5 * M_PI / 180.0;
    std::vector<Pose2> odo = odometryFor(truth, e);
    ASSERT_EQ(odo.size(), truth.size());
    EXPECT_NEAR(odo.back().theta, 5.0 * M_PI / 180.0, 1e-9);
    // 10.2 m driven along a slowly turning heading.
    double const len = [&] {
        double l = 0;
        for (size_t i = 1; i < odo.size(); ++i)
            l += std::hypot(odo[i].x - odo[i - 1].x, odo[i].y - odo[i - 1].y);
        return l;
    }();
    EXPECT_NEAR(len, 10.2, 1e-6);
    EXPECT_GT(odo.back().y, 0.3);
}

TEST(SimMap, RenderedWallsAndGridPairFiles) {
    World w = World::testSite();
    OccupancyGrid g = renderOccupancy(w, 0.05, 1.0);
    EXPECT_TRUE(g.occupied(12.0, 0.0));
    EXPECT_FALSE(g.occupied(12.0, 3.0));
    TempDir dir;
    ASSERT_TRUE(writeGridPair(g, dir.path(), "site"));
    std::string const yaml = readFile(dir.file("site.yaml"));
    EXPECT_EQ(yaml.rfind("%YAML:1.0 \nimage: site.pgm\nresolution: 0.05\norigin: [-1, -1, 0]\n", 0), 0u)
        << yaml;
    std::string const pgm = readFile(dir.file("site.pgm"));
    EXPECT_EQ(pgm.rfind("P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n", 0),
              0u);
    EXPECT_TRUE(writePng(g, dir.file("site.png")));
}

TEST(SimDrive, StampsOdometryScansAndTags) {
    World w = World::testSite();
    DriveConfig cfg;
    cfg.lidars.resize(1);
    cfg.lidars[0].beams = 181;
    cfg.odometry.scale = 1.02;
    cfg.with_tag_camera = true;
    cfg.tag_camera.view_radius = 0.05;
    std::vector<DriveStep> const run = simulateDrive(w, {{2.0, 2.0}, {6.0, 2.0}, {6.0, 4.0}}, cfg);
    ASSERT_GT(run.size(), 100u);
    EXPECT_EQ(run.front().stamp_ms, 1000u);
    // 4 m at 0.5 m/s, a quarter turn at 0.5 rad/s, 2 m at 0.5 m/s.
    EXPECT_NEAR(static_cast<double>(run.back().stamp_ms - run.front().stamp_ms), 12000.0 + 1000.0 * M_PI,
                2.0);
    EXPECT_EQ(run[5].scans.size(), 1u);
    EXPECT_GT(run.back().odom.y, run.back().truth.y);  // 2 % long
    // Tags every metre along the first leg, seen right under the camera.
    int seen = 0;
    for (auto const& s : run) {
        for (auto const& t : s.tags) {
            ++seen;
            EXPECT_LT(std::hypot(t.in_robot.x, t.in_robot.y), 0.06);
        }
    }
    EXPECT_GE(seen, 5);
}

// A program's port is read only once its whole number has arrived: a read may end inside the line.
TEST(TestWait, ListeningPortWaitsForTheWholeNumber) {
    struct Case {
        char const* text;
        int port;
    };
    Case const cases[] = {
        {"", 0},
        {"starting\nlistening on 127.0.0.1:", 0},
        {"listening on 127.0.0.1:45", 0},
        {"listening on 127.0.0.1:45123\n", 45123},
        {"peer: listening on 127.0.0.1:7000 (tcp)\n", 7000},
        {"listening on 127.0.0.1:99999\n", 0},
        {"listening on 127.0.0.1:x\n", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(testkit::listeningPort(c.text), c.port);
    }
}

// Lines of a shared console: found wherever they start, taken only once their line end has arrived.
TEST(TestWait, LinesFromFindTheHeadWhereverTheLineStartsAndSkipAnUnendedLine) {
    struct Case {
        char const* label;
        char const* text;
        std::vector<std::string> lines;
    };
    Case const cases[] = {
        {"empty", "", {}},
        {"at the start", "probe odom 1 2\nother\nprobe odom 3 4\n", {"probe odom 1 2", "probe odom 3 4"}},
        {"after another thread's unended line", "After create laser thread: probe odom 1 2\n0\n", {"probe odom 1 2"}},
        {"last line still arriving", "probe odom 1 2\nprobe odom 3.2", {"probe odom 1 2"}},
        {"not there", "probe loc 5\n", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(testkit::linesFrom(c.text, "probe odom "), c.lines);
    }
}

// A file another process appends to is read up to its last line end.
TEST(TestWait, EndedLinesDropAnUnendedLastLine) {
    EXPECT_EQ(testkit::endedLines(""), "");
    EXPECT_EQ(testkit::endedLines("1 2 0.5"), "");
    EXPECT_EQ(testkit::endedLines("1 2 0.5\n"), "1 2 0.5\n");
    EXPECT_EQ(testkit::endedLines("1 2 0.5\n1 3 0.12"), "1 2 0.5\n");
}
