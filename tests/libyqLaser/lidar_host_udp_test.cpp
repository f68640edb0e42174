// The delivered lidar module (bin/lib/libyqLaser.so) loaded by the framework's loader, as a host does,
// with a "UDP" lidar on its fixed port 8008, an "lsn301" lidar and a peer-robot lidar, each fed by a
// simulator on 127.0.0.1; recording modules take "laser" and "exception". Every test of this program
// holds the CTest lock of port 8008.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "build_paths.h"
#include "bus_recorder.h"
#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using lasertest::waitUntil;
using testkit::Bytes;

using lasertest::scansOf;

// Runs the lidar module end to end over loopback UDP. start() writes an ini text to a temporary
// directory, points the shared ConfigReader at it, then loads and initializes the module. A sender
// thread feeds the three ports while the test's own thread polls what the recorders have
// collected. The records are shared by the whole program, so they are cleared before a test and
// again once the senders have stopped.
bool hasException(int code, int level) {
    for (auto const& e : lasertest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

class LidarHostUdp : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    void TearDown() override {
        // An assertion that fails early in start() leaves nothing loaded, so the module is looked
        // up first; uninitialize has to precede unload.
        if (framework::ModuleLoader::contains("Laser")) {
            framework::ModuleLoader::uninitialize("Laser");
            framework::ModuleLoader::unload("Laser");
        }
        common::ConfigReader::instance().clearConfFiles();
    }
    void start(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        // Loading comes after the configuration is in place, and initialize works on the module
        // that load has brought in.
        ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
    }
    testkit::TempDir dir_;
};

TEST_F(LidarHostUdp, ThreeUdpLidarsFedBySimulatorsReportScansAndTimeOuts) {
    int const lsnPort = testkit::freeUdpPort();
    int const peerPort = testkit::freeUdpPort();
    start("[Laser]\nprotocol=UDP\nlocation=0\nname=127.0.0.1\n"
          "[Laser1]\nprotocol=lsn301\nlocation=1\nname=127.0.0.1\neffectiveAngle=360\nport=" +
          std::to_string(lsnPort) +
          "\n"
          "[Laser2]\nprotocol=LDS-MEMBER-ROBOT\nlocation=2\nmax_range=20\nport=" +
          std::to_string(peerPort) + "\n");

    std::atomic<bool> stop{false};
    // The lambda captures the ports and the stop flag by reference, so the thread must be joined
    // before this scope ends.
    std::thread simulators([&] {
        testkit::UdpPeer sim;
        testkit::OwnLidarParams params;
        params.angle_min = -2.0f;
        params.angle_increment = 0.004f;
        std::vector<float> const ranges(1000, 3.0f);
        int k = 0;
        while (!stop.load()) {
            for (auto const& p : testkit::ownLidarScan(common::get_cur_ts(), params, ranges)) sim.sendTo(8008, p);
            for (int i = 0; i < 5; ++i) {
                std::array<testkit::Lsn301Block, 12> blocks{};
                for (int b = 0; b < 12; ++b) {
                    // The first field advances by 60 per packet: packet k = 1 carries 60, 65, up
                    // to 115. After 600 packets, which is 120 rounds or about 4.8 s of sleeping,
                    // it wraps from 35995 to 0, so the value fits 16 bits.
                    blocks[b] = {static_cast<std::uint16_t>(((k * 60 + b * 5)) % 36000), 1000, 1000};
                }
                sim.sendTo(lsnPort, testkit::lsn301Packet(blocks));
                ++k;
            }
            // The message carries id 4, and its scans are awaited under location 1004, not under
            // the configured location 2.
            sim.sendTo(peerPort, "{\"timestamp\":\"" + std::to_string(common::get_cur_ts()) +
                                     "\",\"id\":4,\"company\":\"B\",\"width\":400,"
                                     "\"path\":[{\"x\":1000,\"y\":0},{\"x\":2000,\"y\":0}]}");
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // 25 Hz
        }
    });
    // The result is kept and asserted after the join: a fatal assertion returns at once, and
    // destroying a thread that is still joinable ends the program.
    bool const all = waitUntil([] { return scansOf(0) >= 3 && scansOf(1) >= 1 && scansOf(1004) >= 3; }, 20000);
    stop = true;
    simulators.join();
    ASSERT_TRUE(all) << scansOf(0) << " " << scansOf(1) << " " << scansOf(1004);
    for (auto const& s : lasertest::scans()) {
        if (s->location == 0) {
            EXPECT_EQ(s->scan.size(), 1000u);
        }
        if (s->location == 1004) {
            EXPECT_EQ(s->scan.size(), 36u);
        }
    }
    EXPECT_TRUE(hasException(7, 0));
    // The own lidar stopped: level 1 once 250 ms have passed without a scan.
    lasertest::clearRecorded();
    EXPECT_TRUE(waitUntil([] { return hasException(7, 1); }));
    // Nothing clears the records between the two waits, so an entry that arrived during the first
    // one still counts here.
    EXPECT_TRUE(waitUntil([] { return hasException(8, 1); }));
}

}  // namespace
