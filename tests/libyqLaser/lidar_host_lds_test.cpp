// The delivered lidar module (bin/lib/libyqLaser.so) with an "LDS-50C-E" and a "livox360" lidar against
// their simulators on 127.0.0.1, as a host runs it: the LDS lidar is started on its command port 6543,
// its heartbeat on 6789 reaches the version reporter, and the Livox SDK layer inside the module takes
// packets on the port named by LIVOX_SIM_DEVICE_PORT.

#include <gtest/gtest.h>

#include <cstdlib>

#include "build_paths.h"
#include "bus_recorder.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using lasertest::waitUntil;
using testkit::Bytes;

using lasertest::scansOf;

bool poolHas(std::string const& key, std::string const& value) {
    for (auto const& e : lasertest::dataPool()) {
        if (e.first == key && e.second == value) return true;
    }
    return false;
}

// One 100-point Livox packet of the simulated layer: handle, device type, dot_num, data type 1, records.
Bytes livoxPacket(std::int32_t xMm) {
    Bytes b = {1, 0, 0, 0, 3, 100, 0, 1};
    for (int i = 0; i < 100; ++i) {
        for (std::int32_t v : {xMm, 0, 0}) {
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        }
        b.push_back(10);
        b.push_back(0);
    }
    return b;
}

class LidarHostLds : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    void TearDown() override {
        if (framework::ModuleLoader::contains("Laser")) {
            framework::ModuleLoader::uninitialize("Laser");
            framework::ModuleLoader::unload("Laser");
        }
        common::ConfigReader::instance().clearConfFiles();
        ::unsetenv("LIVOX_SIM_DEVICE_PORT");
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

TEST_F(LidarHostLds, Lds50CAndLivoxReportScansCloudsAndVersions) {
    testkit::LdsSim lds(18, 2500, true, 6543);
    int const livoxPort = testkit::freeUdpPort();  // the layer's device, reserved against other test processes
    ASSERT_NE(livoxPort, 0);
    ::setenv("LIVOX_SIM_DEVICE_PORT", std::to_string(livoxPort).c_str(), 1);
    start("[Laser]\nprotocol=LDS-50C-E\nlocation=1\nname=127.0.0.1\neffectiveAngle=360\n"
          "max_range=30\nport=0\n"
          "[Laser1]\nprotocol=livox360\nlocation=-2\nhost_name=127.0.0.1\npoint_num=1000\nmax_range=30\n"
          "effectiveAngle=360\npose3dzyx=0 0 1 0 0 0\n");

    // LDS: started on its command port, revolutions on "laser", the warning of the simulator as level 4.
    ASSERT_TRUE(waitUntil([] { return scansOf(1) >= 5; }, 20000)) << scansOf(1);
    EXPECT_GE(lds.starts(), 1);
    std::size_t full = 0;
    for (auto const& s : lasertest::scans()) full += s->location == 1 && s->scan.size() == 360u;
    EXPECT_GE(full, 2u) << lasertest::scans().back()->scan.size();
    EXPECT_TRUE(waitUntil([] {
        for (auto const& e : lasertest::exceptions()) {
            if (e.first == 8 && e.second == 4) return true;
        }
        return false;
    }));

    // The heartbeat of that lidar on 6789 gives its version entry.
    testkit::UdpPeer beat;
    Bytes const heartbeat = testkit::ldsHeartbeat(1, 23, {127, 0, 0, 1});
    EXPECT_TRUE(waitUntil(
        [&] {
            beat.sendTo(6789, heartbeat);
            return poolHas("lds_version_1", "LDS-50C-E-1-23");
        },
        10000));

    // Livox: the version at start, then 1000-point clouds through the 3-D mount (1 m up) on "pcloud".
    EXPECT_TRUE(poolHas("livox_version_-2", "1-2-5"));
    testkit::UdpPeer sender;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sender.sendTo(livoxPort, livoxPacket(2000)));
    ASSERT_TRUE(waitUntil([] {
        for (auto const& c : lasertest::clouds()) {
            if (c.location == -2) return true;
        }
        return false;
    }));
    for (auto const& c : lasertest::clouds()) {
        if (c.location != -2) continue;
        ASSERT_EQ(c.points.size(), 1000u);
        EXPECT_NEAR(c.points[0][0], 2.0, 1e-5);
        EXPECT_NEAR(c.points[0][2], 1.0, 1e-5);
    }
}

}  // namespace
