// The delivered lidar module (bin/lib/libyqLaser.so) with a "sick" and an "ust05la" lidar against their
// simulators on 127.0.0.1, as a host runs it; and unloading while a lidar cannot be reached.

#include <gtest/gtest.h>

#include <chrono>

#include "build_paths.h"
#include "bus_recorder.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using lasertest::waitUntil;

using lasertest::scansOf;

// These tests write an ini file, load and initialize the module from it, and then poll the
// recorder, where the scans and watchdog feeds of the configured lidars show up. One test gives
// the lidars simulators to talk to, the other a port without a listener. TearDown() takes the
// module down only if it is still loaded, since the second test unloads it itself to measure the
// time.
bool fedName(std::string const& name) {
    for (auto const& f : lasertest::fed()) {
        if (f == name) return true;
    }
    return false;
}

class LidarHostTcp : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    void TearDown() override {
        if (framework::ModuleLoader::contains("Laser")) {
            // The module is uninitialized while its code is still loaded; unloading comes second.
            framework::ModuleLoader::uninitialize("Laser");
            framework::ModuleLoader::unload("Laser");
        }
        common::ConfigReader::instance().clearConfFiles();
    }
    // The ASSERT macros return from the enclosing function, which therefore has to be void.
    void start(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        // Files added earlier are dropped first, so the new ini is the only source of settings.
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
    }
    testkit::TempDir dir_;
};

TEST_F(LidarHostTcp, SickAndUst05laFedBySimulatorsReportScansAndFeedTheirWatchdogs) {
    // The simulators exist before start() because their port numbers go into the ini text.
    testkit::SickSim sick(std::vector<std::uint32_t>(1081, 2500), std::vector<std::uint32_t>(1081, 3));
    testkit::Ust05laSim ust([](int) { return std::make_pair(1800u, 4u); });
    start("[Laser]\nprotocol=sick\nlocation=0\nname=127.0.0.1\nport=" + std::to_string(sick.port()) +
          "\n[Laser1]\nprotocol=ust05la\nlocation=1\nname=127.0.0.1\nangle_step=0.25\nport=" +
          std::to_string(ust.port()) + "\n");
    // Waiting for three scans from each lidar also ensures that the loop below has something to
    // check.
    ASSERT_TRUE(waitUntil([] { return scansOf(0) >= 3 && scansOf(1) >= 3; }, 20000))
        << scansOf(0) << " " << scansOf(1);
    for (auto const& s : lasertest::scans()) {
        if (s->location == 0) {
            EXPECT_EQ(s->scan.size(), 1081u);  // -135° to 135° of the default window
        }
        if (s->location == 1) {
            // At the configured step of 0.25, 270 degrees make 1080 intervals and so 1081 points,
            // counting both ends.
            EXPECT_EQ(s->scan.size(), 1081u);
        }
    }
    EXPECT_TRUE(waitUntil([] { return fedName("laser0") && fedName("laser1"); }));
}

TEST_F(LidarHostTcp, UnloadingWhileALidarIsUnreachableReturnsPromptly) {
    int const port = testkit::freeTcpPort();  // reserved against other test processes: nobody listens on it
    ASSERT_NE(port, 0);
    start("[Laser]\nprotocol=sick\nlocation=0\nname=127.0.0.1\nport=" + std::to_string(port) +
          "\n[Laser1]\nprotocol=ust05la\nlocation=1\nname=127.0.0.1\nangle_step=0.25\nport=" + std::to_string(port) +
          "\n");
    // The logged error proves that a connection attempt has failed before the pause starts.
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLogPrefix("Location: 0. Laser connect error. ip: 127.0.0.1"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // into the reconnect attempts
    // Both calls are timed together on a monotonic clock, which changes to the system time do not
    // affect.
    auto const begin = std::chrono::steady_clock::now();
    framework::ModuleLoader::uninitialize("Laser");
    framework::ModuleLoader::unload("Laser");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
}

}  // namespace
