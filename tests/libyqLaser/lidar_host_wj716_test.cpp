// The delivered lidar module (bin/lib/libyqLaser.so) with a "wj716udp" lidar and a 3-D mounted
// "DE4511" against their simulators on 127.0.0.1, as a host runs it.

#include <gtest/gtest.h>

#include <cmath>

#include "build_paths.h"
#include "bus_recorder.h"
#include "kit/lidar_sims.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using lasertest::waitUntil;

using lasertest::scansOf;

// Runs the module against two simulators and checks what reaches the recorders. The simulators are
// built before start(), because the ports they report go into the ini text. The test then waits
// until both lidars have delivered, and only after that walks through all recorded scans and
// clouds.
std::size_t cloudsOf(int location) {
    std::size_t n = 0;
    for (auto const& c : lasertest::clouds()) n += c.location == location;
    return n;
}

class LidarHostWj716 : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    void TearDown() override {
        // The lookup covers a start() that failed before the module was loaded.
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
        ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
    }
    testkit::TempDir dir_;
};

TEST_F(LidarHostWj716, Wj716OverUdpAndAMountedDE4511ReportScansCloudsAndTheVersion) {
    testkit::WjSimOptions o;
    o.udp = true;
    o.mixErrors = true;
    // Both lists have 811 entries, the size each scan at location 0 must show below.
    testkit::WjSim wj(o, std::vector<std::uint16_t>(811, 2500), std::vector<std::uint16_t>(811, 600));
    testkit::De4511Sim de(2, 30, 1500);
    start("[Laser]\nprotocol=wj716udp\nlocation=0\nname=127.0.0.1\nport=" + std::to_string(wj.port()) +
          "\n[Laser1]\nprotocol=DE4511\nlocation=-1\nname=127.0.0.1\nmin_angle=-180\nmax_angle=180\n"
          "pose3dzyx=0.2 0 0.8 0 0 0\nport=" + std::to_string(de.port()) + "\n");
    // This wait is fatal on failure because the loops below would pass without checking anything
    // if the recordings were empty.
    ASSERT_TRUE(waitUntil([] { return scansOf(0) >= 5 && cloudsOf(-1) >= 5; }, 20000))
        << scansOf(0) << " " << cloudsOf(-1);
    for (auto const& s : lasertest::scans()) {
        if (s->location == 0) {
            EXPECT_EQ(s->scan.size(), 811u);
        }
    }
    for (auto const& c : lasertest::clouds()) {
        if (c.location != -1) continue;
        // The arguments 2 and 30 of the simulator reappear here: a cloud holds 4 * 2 * 30 = 240
        // points.
        ASSERT_EQ(c.points.size(), 4u * 2u * 30u);
        // Every point 1.5 m from the lidar, which sits 0.2 m ahead and 0.8 m up.
        for (auto const& p : c.points) {
            // Taking off the mount offset gives the point relative to the lidar: (1.7, 0, 0.8)
            // becomes (1.5, 0, 0), whose length is 1.5.
            EXPECT_NEAR(std::hypot(p[0] - 0.2, p[1], p[2] - 0.8), 1.5, 1e-3);
        }
    }
    // The version entry is polled for on its own, since the scan and cloud counts above say
    // nothing about whether it has arrived.
    EXPECT_TRUE(waitUntil([] {
        for (auto const& e : lasertest::dataPool()) {
            if (e.first == "wj716_version_0" && e.second == "固件:FW-1.2.3算法:ALG-4.5") return true;
        }
        return false;
    }));
    EXPECT_FALSE(lasertest::completeScans().empty());
    EXPECT_FALSE(lasertest::raws().empty());
}

}  // namespace
