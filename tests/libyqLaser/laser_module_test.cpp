// The lidar module on the real bus: a test copy of libyqLaser.so (the module's own sources plus the
// test-only driver of test_feed_laser.cpp) loaded through the framework's loader, configured from an
// INI file through the process-wide configuration reader, with recording modules as receivers.

#include <gtest/gtest.h>

#include <QLibrary>
#include <QMap>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "build_paths.h"
#include "bus_recorder.h"
#include "kit/test_paths.h"
#include "libyqLaser/LaserCommon.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using lasertest::waitUntil;

std::vector<std::shared_ptr<algo::LaserItem>> scansOf(int location) {
    std::vector<std::shared_ptr<algo::LaserItem>> out;
    for (auto const& s : lasertest::scans()) {
        if (s->location == location) out.push_back(s);
    }
    return out;
}

bool watched(std::string const& name) {
    for (auto const& w : lasertest::watchers()) {
        if (w.first == name && w.second == 200) return true;
    }
    return false;
}

bool fedName(std::string const& name) {
    for (auto const& f : lasertest::fed()) {
        if (f == name) return true;
    }
    return false;
}

class LaserModule : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }

    void TearDown() override {
        if (framework::ModuleLoader::contains("Laser")) {
            framework::ModuleLoader::uninitialize("Laser");
            framework::ModuleLoader::unload("Laser");
        }
        common::ConfigReader::instance().clearConfFiles();
    }

    // Writes the configuration, loads the module and initializes it; returns what it printed.
    std::string start(std::string const& ini) {
        EXPECT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        EXPECT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_TEST_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
        return testing::internal::GetCapturedStdout();
    }

    template <class... A>
    static int call(std::string const& name, A&&... args) {
        return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    testkit::TempDir dir_;
};

TEST_F(LaserModule, TwoLidarsStartTwoWorkersWhoseScansArriveMountedAndStamped) {
    std::uint64_t const before = common::get_cur_ts();
    std::string const printed = start(
        "[Laser]\nprotocol=test-feed\nlocation=0\npose=0.5 0 90\n"
        "[Laser1]\nprotocol=test-feed\nlocation=1\npose=-0.5 0.2 180\n");
    std::size_t const first = printed.find("After create laser thread: 0\n");
    std::size_t const second = printed.find("After create laser thread: 1\n");
    ASSERT_NE(first, std::string::npos) << printed;
    ASSERT_NE(second, std::string::npos) << printed;
    EXPECT_LT(first, second);

    ASSERT_TRUE(waitUntil([] { return !scansOf(0).empty() && !scansOf(1).empty(); }));
    std::uint64_t const after = common::get_cur_ts();
    struct Expect {
        int location;
        algo::orientedpoint<double, double> pose;
    };
    for (Expect const e : {Expect{0, {0.5, 0, 90 * algo::kDegToRad}}, Expect{1, {-0.5, 0.2, 180 * algo::kDegToRad}}}) {
        auto const item = scansOf(e.location).front();
        EXPECT_GE(item->timestamp, before);
        EXPECT_LE(item->timestamp, after);
        ASSERT_EQ(item->scan.size(), 3u);
        double const lidar[3][2] = {{1, 0}, {0, 1}, {2, 0}};
        for (int i = 0; i < 3; ++i) {
            algo::point<double> const want = laser::toRobotFrame(lidar[i][0], lidar[i][1], e.pose);
            EXPECT_NEAR(item->scan[i].x, want.x, 1e-12) << "location " << e.location << " point " << i;
            EXPECT_NEAR(item->scan[i].y, want.y, 1e-12) << "location " << e.location << " point " << i;
        }
        EXPECT_EQ(item->intensity, std::vector<double>(3, -1.0));
    }
    // The first lidar's first point: (1, 0) turned by 90 degrees and moved by (0.5, 0).
    EXPECT_NEAR(scansOf(0).front()->scan[0].x, 0.5, 1e-12);
    EXPECT_NEAR(scansOf(0).front()->scan[0].y, 1.0, 1e-12);

    EXPECT_TRUE(waitUntil([] { return watched("laser0") && watched("laser1"); }));
    EXPECT_TRUE(waitUntil([] { return fedName("laser0") && fedName("laser1"); }));

    // "loc_state" reaches every driver (the test driver reports the pose's x as intensity).
    algo::RobotState state(algo::orientedpoint<double, double>(3.5, 1, 0));
    EXPECT_EQ(call("loc_state", state), 0);
    EXPECT_TRUE(waitUntil([] {
        auto const a = scansOf(0);
        auto const b = scansOf(1);
        return !a.empty() && !b.empty() && a.back()->intensity[0] == 3.5 && b.back()->intensity[0] == 3.5;
    }));
}

TEST_F(LaserModule, MountedLidarPublishesCloudsThatFollowTheLift) {
    start("[Laser]\nprotocol=test-feed\nlocation=-1\npose3d=0 0 1.0 0 0 0\nis_height_change=true\n"
          "[Laser1]\nprotocol=test-feed\nlocation=1\n");
    // The 2-D lidar's scans show the workers run; the lift-riding lidar waits for a lift height.
    ASSERT_TRUE(waitUntil([] { return scansOf(1).size() >= 5; }));
    EXPECT_TRUE(lasertest::clouds().empty());
    EXPECT_TRUE(scansOf(-1).empty());
    EXPECT_FALSE(fedName("laser-1"));

    EXPECT_EQ(call("lift_status", 500), 0);
    auto liftedBy = [](double z) {
        auto const clouds = lasertest::clouds();
        if (clouds.empty()) return false;
        auto const& c = clouds.back();
        return c.location == -1 && c.points.size() == 3 && std::fabs(c.points[2][0] - 2.0f) < 1e-6 &&
               std::fabs(c.points[2][2] - z) < 1e-6;
    };
    EXPECT_TRUE(waitUntil([&] { return liftedBy(1.5); }));
    EXPECT_TRUE(fedName("laser-1"));

    QMap<int, QVariant> slitter;
    slitter.insert(34, 2004.0);  // tenths of millimetres: 200 mm
    EXPECT_EQ(call("slitter_height", slitter), 0);
    EXPECT_TRUE(waitUntil([&] { return liftedBy(1.2); }));

    QMap<int, QVariant> noKey;
    noKey.insert(1, 99.0);
    EXPECT_EQ(call("slitter_height", noKey), 0);
    EXPECT_TRUE(waitUntil([&] { return liftedBy(1.0); }));
}

TEST_F(LaserModule, SaveLaserDataDumpsOnlyThatLidarUntilStopped) {
    start("[Laser]\nprotocol=test-feed\nlocation=0\n[Laser1]\nprotocol=test-feed\nlocation=1\n");
    ASSERT_TRUE(waitUntil([] { return !scansOf(0).empty() && !scansOf(1).empty(); }));
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 1. Scan: "));

    EXPECT_EQ(call("save_laser_data", 1), 0);
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLog("Location: 1. Scan: 1 0 0 1 2 0"); }));
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLog("Location: 1. Intensity: -1 -1 -1"); }));
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 0. Scan:"));

    EXPECT_EQ(call("save_laser_data", 7), 0);  // no lidar there: nothing changes
    EXPECT_EQ(call("stop_save_laser_data", 1), 0);
    std::size_t const seen = scansOf(1).size();
    ASSERT_TRUE(waitUntil([&] { return scansOf(1).size() >= seen + 2; }));  // a dump in flight ends
    lasertest::clearRecorded();
    ASSERT_TRUE(waitUntil([] { return scansOf(1).size() >= 3; }));
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 1. Scan:"));
}

TEST_F(LaserModule, UnknownProtocolFailsAloneWithLevelFive) {
    start("[Laser]\nprotocol=WJ716\nlocation=3\n[Laser1]\nprotocol=test-feed\nlocation=1\n");
    EXPECT_TRUE(waitUntil([] {
        for (auto const& e : lasertest::exceptions()) {
            if (e == std::make_pair(10, 5)) return true;
        }
        return false;
    }));
    EXPECT_TRUE(lasertest::hasLog("Location: 3. Can not create laser: WJ716"));
    EXPECT_TRUE(waitUntil([] { return !scansOf(1).empty(); }));
    EXPECT_FALSE(watched("laser3"));
    // Handlers skip the worker without a driver.
    EXPECT_EQ(call("lift_status", 100), 0);
    EXPECT_EQ(call("save_laser_data", 3), 0);
}

TEST_F(LaserModule, EmptyConfigurationRunsIdle) {
    std::string const printed = start("[LaserFilter]\nname=x\n");
    EXPECT_EQ(printed.find("After create laser thread"), std::string::npos);
    EXPECT_EQ(call("lift_status", 1200), 0);
    EXPECT_TRUE(framework::ModuleImpl::get_errors().empty());
    algo::RobotState state;
    EXPECT_EQ(call("loc_state", state), 0);
}

TEST_F(LaserModule, UnloadingStopsEveryWorkerPromptlyEvenInsideTheStartupDelay) {
    start("[Laser]\nprotocol=test-feed\nlocation=0\n"
          "[Laser1]\nprotocol=test-feed-delayed\nlocation=1\n"
          "[Laser2]\nprotocol=test-feed\nlocation=-1\npose3d=0 0 0.3 0 0 0\n");
    ASSERT_TRUE(waitUntil([] { return !scansOf(0).empty() && !scansOf(1).empty() && !lasertest::clouds().empty(); }));
    EXPECT_TRUE(waitUntil([] { return watched("laser0") && watched("laser-1"); }));
    EXPECT_FALSE(watched("laser1"));  // still inside its start-up delay

    // The delayed driver would wait for about three years; unloading must not.
    auto stopped = std::async(std::launch::async, [] {
        framework::ModuleLoader::uninitialize("Laser");
        return framework::ModuleLoader::unload("Laser");
    });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "unloading the lidar module hangs";
    EXPECT_EQ(stopped.get(), 0);
    lasertest::clearRecorded();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(lasertest::scans().empty());
    EXPECT_TRUE(lasertest::clouds().empty());
    EXPECT_FALSE(watched("laser1"));
}

TEST_F(LaserModule, HandlersMayRunWhileTheModuleSwitches) {
    start("[Laser]\nprotocol=test-feed\nlocation=0\n[Laser1]\nprotocol=test-feed\nlocation=1\n");
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread sender([&] {
        algo::RobotState state(algo::orientedpoint<double, double>(1, 2, 3));
        while (!stop.load()) {
            framework::ModuleImpl::call(YQ_SENDER, std::string("loc_state"), state);
            framework::ModuleImpl::call(YQ_SENDER, std::string("lift_status"), 10);
            framework::ModuleImpl::call(YQ_SENDER, std::string("save_laser_data"), 1);
            framework::ModuleImpl::call(YQ_SENDER, std::string("stop_save_laser_data"), 1);
            calls.fetch_add(1);
        }
    });
    for (int i = 0; i < 5; ++i) {
        framework::ModuleLoader::uninitialize("Laser");
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(waitUntil([&] { return calls.load() > 20; }));
    stop = true;
    sender.join();
    lasertest::clearRecorded();
    EXPECT_TRUE(waitUntil([] { return !scansOf(0).empty() && !scansOf(1).empty(); }));
}

TEST_F(LaserModule, DeliveredLibraryLoadsAndReportsALidarWithoutDriver) {
    // The delivered bin/lib/libyqLaser.so with a lidar whose protocol no driver speaks: the lidar is
    // reported as not startable, and the module still runs its handlers.
    ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), "[Laser]\nlocation=1\nprotocol=no-such-lidar\n"));
    auto& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
    reader.addConfFile("config_user.ini");
    ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    testing::internal::CaptureStdout();
    EXPECT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("After create laser thread: 1\n"), std::string::npos);
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLog("Location: 1. Can not create laser: no-such-lidar"); }));
    EXPECT_EQ(lasertest::exceptions(), (std::vector<std::pair<int, int>>{{8, 5}}));
    EXPECT_EQ(call("lift_status", 100), 0);
}

TEST(LaserModuleLibrary, DestroyFunctionIgnoresNullPointers) {
    QLibrary library(QString(LASER_TEST_LIB_DIR) + "libyqLaser.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    using Destroy = void (*)(framework::ModuleImpl**);
    auto destroy = reinterpret_cast<Destroy>(library.resolve("destory_module_impl"));
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr);
    framework::ModuleImpl* none = nullptr;
    destroy(&none);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
