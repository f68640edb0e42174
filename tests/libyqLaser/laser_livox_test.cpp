// The Livox lidar through the simulated SDK layer: packets sent to the layer's device port on 127.0.0.1
// reach the driver's callback on the layer's thread; clouds, counting, filters, line numbers, version,
// status levels and SDK restarts on a hand-moved clock, and the one-lidar-per-process rule.

#include <gtest/gtest.h>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstring>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserLivoxsdk.h"
#include "livox_sdk/livox_lidar_sdk.h"

namespace laser_livox_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using testkit::Bytes;

constexpr double kDeg = 0.017453292519943;
using Livox = DriverHarness<LaserLivoxSdk>;

struct Pt {
    std::int32_t x, y, z;
    std::uint8_t tag = 0;
};

// A datagram of the simulated device: handle, device type, then the packet (dot_num, data type,
// 14-byte records), all little-endian.
Bytes datagram(std::uint8_t devType, std::uint8_t dataType, std::vector<Pt> const& points, std::uint16_t dots = 0xFFFF) {
    Bytes b = {7, 0, 0, 0, devType};
    std::uint16_t const n = dots == 0xFFFF ? static_cast<std::uint16_t>(points.size()) : dots;
    b.push_back(static_cast<std::uint8_t>(n));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    b.push_back(dataType);
    for (auto const& p : points) {
        for (std::int32_t v : {p.x, p.y, p.z}) {
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        }
        b.push_back(10);
        b.push_back(p.tag);
    }
    if (dataType != 1) b.resize(8 + 14 * points.size());  // other record sizes: just the bytes
    return b;
}

std::vector<Pt> ring(int n, std::int32_t mm) {
    std::vector<Pt> v;
    for (int i = 0; i < n; ++i) v.push_back({mm, 0, 0});
    return v;
}

laser::tagRobotLasersParams record(int pointNum, int location = 2) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = "livox360";
    p.host_name = "127.0.0.1";
    p.point_num = pointNum;
    p.max_range = 30;
    p.min_angle = -180 * kDeg;
    p.max_angle = 180 * kDeg;
    return p;
}

class LivoxLidar : public ::testing::Test {
protected:
    void SetUp() override {
        lasertest::clearRecorded();
        SetLivoxSimulatedDevicePort(0);
    }
    // Sends datagrams to the running device and waits until `clouds` clouds were reported in all.
    void send(std::vector<Bytes> const& datagrams) {
        int const port = GetLivoxSimulatedDevicePort();
        ASSERT_NE(port, 0);
        for (auto const& d : datagrams) ASSERT_TRUE(peer_.sendTo(port, d));
    }
    std::unique_ptr<Livox> make(laser::tagRobotLasersParams const& r) {
        return std::make_unique<Livox>([] { return new LaserLivoxSdk(); }, r, clock_.sources());
    }
    ManualClock clock_;
    testkit::UdpPeer peer_;
};

TEST_F(LivoxLidar, VersionIsPublishedAtStart) {
    auto h = make(record(1000, 2));
    auto const pool = lasertest::dataPool();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0], std::make_pair(std::string("livox_version_2"), std::string("1-2-5")));
    EXPECT_TRUE(lasertest::hasLog("Location: 2. sendVersion success"));
}

TEST_F(LivoxLidar, CloudsCountAnnouncedPointsAndFilter) {
    auto h = make(record(1000));
    // 950 points announced, the last packet of 96 is cut at 50 records.
    for (int k = 1; k <= 19; ++k) {
        send({datagram(1, 1, ring(50, 2000))});
        ASSERT_TRUE(lasertest::waitUntil([k] { return LaserLivoxSdk::pendingCount() == 50 * k; }));
    }
    std::vector<Pt> last = ring(96, 2000);
    last[49].x = 3000;  // the last record examined
    last[50].x = 9000;  // not examined
    send({datagram(1, 1, last)});
    ASSERT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
    auto const c = lasertest::clouds()[0];
    EXPECT_EQ(c.points.size(), 1000u);
    EXPECT_FLOAT_EQ(c.points.back()[0], 3.0f);
    EXPECT_EQ(c.location, 2);
    EXPECT_TRUE(lasertest::waitUntil([] { return LaserLivoxSdk::pendingCount() == 0; }));

    // Filters: r below 0.1 and r = max_range dropped, tag bits dropped, angle window strict.
    lasertest::clearRecorded();
    std::vector<Pt> mixed = {{99, 0, 0}, {30000, 0, 0}, {2000, 0, 0, 0x01}, {2000, 0, 0, 0xC0}, {0, 2000, 0}, {2000, 0, 0}};
    mixed.resize(1000, {1500, 0, 0});
    send({datagram(1, 1, mixed)});
    ASSERT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
    // Kept: the 0xC0 tag (low six bits clear), (0, 2 m) at 90°, (2 m, 0) and the 994 fillers.
    EXPECT_EQ(lasertest::clouds()[0].points.size(), 3u + 994u);
}

TEST_F(LivoxLidar, DataTypeTwoCountsButAddsNothing) {
    auto h = make(record(1000));
    send({datagram(1, 2, ring(10, 2000), 1000)});
    ASSERT_TRUE(lasertest::waitUntil([] { return LaserLivoxSdk::pendingCount() == 1000; }));
    EXPECT_TRUE(lasertest::clouds().empty());
    send({datagram(1, 1, ring(5, 2000))});
    ASSERT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
    EXPECT_TRUE(lasertest::clouds()[0].points.empty());
}

TEST_F(LivoxLidar, PointNumZeroMeansTwentyThousand) {
    auto h = make(record(0));
    // In batches the socket's receive buffer surely holds.
    for (int batch = 1; batch <= 199; ++batch) {
        send({datagram(1, 1, ring(100, 2000))});
        ASSERT_TRUE(lasertest::waitUntil([batch] { return LaserLivoxSdk::pendingCount() == 100 * batch; }));
    }
    EXPECT_TRUE(lasertest::clouds().empty());
    send({datagram(1, 1, ring(100, 2000))});
    ASSERT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
    EXPECT_EQ(lasertest::clouds()[0].points.size(), 20000u);
}

TEST_F(LivoxLidar, StatusLevelsAndRestart) {
    auto h = make(record(1000));
    int const firstPort = GetLivoxSimulatedDevicePort();
    ASSERT_NE(firstPort, 0);
    clock_.advance(1000);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(17, 0));
    clock_.advance(1);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(17, 1));
    clock_.advance(3999);  // 5000
    h->check();
    EXPECT_FALSE(lasertest::hasLog("Location: 2. Livox timeout LivoxLidarSdkUninit "));
    // A failing restart: level 1, tried again at the next check.
    FailNextLivoxInits(1);
    clock_.advance(1);
    h->check();
    EXPECT_TRUE(lasertest::hasLog("Location: 2. Livox timeout Init connect Failed"));
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(17, 1));
    EXPECT_EQ(GetLivoxSimulatedDevicePort(), 0);
    h->check();
    EXPECT_TRUE(lasertest::hasLog("Location: 2. Livox Init Success  connect "));
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(17, 2));
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(17, 0));
    // The restarted device delivers to the driver again.
    send({datagram(1, 1, ring(1000, 2000))});
    EXPECT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
}

TEST_F(LivoxLidar, LineNumbersOfDeviceTypes) {
    struct Case {
        char const* label;
        std::uint8_t devType;
        std::vector<float> lines;
    };
    Case const cases[] = {
        {"type 9", 9, {0, 1, 2, 3, 0, 1, 2}},
        {"type 10", 10, {0, 1, 2, 3, 4, 5, 0}},
        {"other", 3, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        auto h = make(record(7));
        send({datagram(c.devType, 1, ring(7, 2000))});
        ASSERT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
        auto const cloud = LaserLivoxSdk::lastReportedCloud();
        ASSERT_TRUE(cloud);
        ASSERT_EQ(cloud->points.size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(cloud->points[i].data[3], c.lines[i]) << i;
    }
}

TEST_F(LivoxLidar, ASecondLivoxInOneProcessIsRefused) {
    auto first = make(record(1000, 2));
    lasertest::clearRecorded();
    auto second = make(record(1000, 3));
    EXPECT_FALSE(second->driver().owner());
    EXPECT_TRUE(lasertest::exceptions().back() == std::make_pair(17, 5));
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 3. A second livox360 lidar in one process is refused"));
    second.reset();
    // The first still receives.
    send({datagram(1, 1, ring(1000, 2000))});
    EXPECT_TRUE(lasertest::waitUntil([] { return lasertest::clouds().size() == 1; }));
}

TEST_F(LivoxLidar, DestroyedDriverGetsNoCallback) {
    auto h = make(record(1000));
    int const port = GetLivoxSimulatedDevicePort();
    ASSERT_NE(port, 0);
    // Packets keep coming while the driver goes.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        Bytes const d = datagram(1, 1, ring(100, 2000));
        while (!stop.load()) peer_.sendTo(port, d);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.reset();
    EXPECT_EQ(GetLivoxSimulatedDevicePort(), 0);
    stop.store(true);
    flood.join();
}

}  // namespace

}  // namespace laser_livox_test
