// The DE4511 four-layer lidar: packet cutting, layer numbers, the completion rule and the cloud, the
// bounds of its buffer and revolution, and the driver against its simulator on 127.0.0.1 with a 3-D
// mount.

#include <gtest/gtest.h>

#include <cmath>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "libyqLaser/Laser_DE4511.h"

namespace laser_de4511_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using testkit::Bytes;

constexpr double kDeg = 0.017453292519943;
using De = DriverHarness<LaserDE4511>;

// Copies the bytes, so the result stays valid after the source vector is gone.
QByteArray qbytes(Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

// A full-circle record with the angles already in radians, as the driver expects them. Location 1
// makes the exception code 7 + 1 = 8, which the tests look for. Port 0 will do where bytes are
// handed straight to OnReceived.
laser::tagRobotLasersParams record(int port = 0, int location = 1) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = "DE4511";
    p.laserName = "127.0.0.1";
    p.laserPort = std::to_string(port);
    p.max_range = 30;
    p.min_angle = -180 * kDeg;
    p.max_angle = 180 * kDeg;
    return p;
}

// Tests that feed bytes by hand leave init false; the silence test passes true because it needs
// the clock started by initialisation.
std::unique_ptr<De> make(laser::tagRobotLasersParams const& r, laser::LaserSources s, bool init = false) {
    return std::make_unique<De>([] { return new LaserDE4511(); }, r, std::move(s), init);
}

// Searches everything recorded since the last clearRecorded(), not just the newest entry, so a
// test must clear the records first if an earlier level could satisfy it.
bool hasExceptionLevel(int code, int level) {
    for (auto const& e : lasertest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

class De4511Lidar : public ::testing::Test {
protected:
    // The recorded logs, clouds and exceptions are shared by the tests, so leftovers from an
    // earlier one would spoil the counts.
    void SetUp() override { lasertest::clearRecorded(); }
    ManualClock clock_;
};

TEST_F(De4511Lidar, PacketBytesFollowTheTable) {
    // The byte order is mixed: after "Cloud" and the layer byte come start, end and point count
    // with the high byte first (240 is 00 F0), but ranges have the low byte first (0x1234 is 34
    // 12). 5A A5 ends the packet.
    Bytes const p = testkit::de4511Packet(3, 0x0102, 240, {0x1234});
    EXPECT_EQ(p, (Bytes{'C', 'l', 'o', 'u', 'd', 3, 0x01, 0x02, 0x00, 0xF0, 0x00, 0x01, 0x34, 0x12, 0x5A, 0xA5}));
}

TEST_F(De4511Lidar, LayerBytesThreeAndFourAreSwappedAndPacketsAccumulate) {
    auto h = make(record(), clock_.sources());
    h->run([&] {
        // Point i lies at start + i * (end - start) / count - 180 degrees, and ranges are in
        // millimetres. This packet gives 1 m at 0° and 1°; the third packet continues the same
        // layer at 2°.
        h->driver().OnReceived(qbytes(testkit::de4511Packet(3, 180, 182, {1000, 1000})));
        h->driver().OnReceived(qbytes(testkit::de4511Packet(4, 180, 181, {2000})));
        h->driver().OnReceived(qbytes(testkit::de4511Packet(3, 182, 183, {3000})));
    });
    auto const& layers = h->driver().layers();
    // Nothing has closed the revolution, so the layers are still held by the driver. Checking the
    // sizes first keeps at() and the indexing below valid.
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_EQ(layers.at(4).size(), 3u);  // byte 3, in arrival order
    EXPECT_NEAR(layers.at(4)[0].x, 1.0, 1e-12);
    EXPECT_NEAR(layers.at(4)[1].x, std::cos(1 * kDeg), 1e-12);  // 180 + 1·(2/2) − 180 = 1°
    EXPECT_NEAR(layers.at(4)[2].x, 3.0 * std::cos(2 * kDeg), 1e-12);
    ASSERT_EQ(layers.at(3).size(), 1u);
    EXPECT_NEAR(layers.at(3)[0].x, 2.0, 1e-12);
}

TEST_F(De4511Lidar, CompletionNeedsFourLayersAndLayerFourEndingAt240) {
    struct Case {
        char const* label;
        std::vector<Bytes> packets;
        std::size_t clouds;
    };
    // One point at 0° and 1 m; only the layer byte and the end angle matter for completion.
    auto p = [](std::uint8_t layerByte, std::uint16_t end) { return testkit::de4511Packet(layerByte, 180, end, {1000}); };
    Case const cases[] = {
        {"four layers, byte 3 ends at 240", {p(1, 200), p(2, 200), p(4, 200), p(3, 240)}, 1},
        {"three layers", {p(1, 200), p(2, 200), p(3, 240)}, 0},
        {"byte 4 (layer 3) ends at 240", {p(1, 200), p(2, 200), p(3, 200), p(4, 240)}, 0},
        {"layer 4 ends at 239", {p(1, 200), p(2, 200), p(4, 200), p(3, 239)}, 0},
        {"zero points still count as a layer", {testkit::de4511Packet(1, 180, 200, {}), p(2, 200), p(4, 200), p(3, 240)}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Clouds recorded for the previous case would otherwise be added to this count.
        lasertest::clearRecorded();
        auto h = make(record(), clock_.sources());
        h->run([&] {
            for (auto const& packet : c.packets) h->driver().OnReceived(qbytes(packet));
        });
        EXPECT_EQ(lasertest::clouds().size(), c.clouds);
        // The packets are consumed whether or not they completed a cloud, so an unfinished
        // revolution waits as points in the layers and not as bytes in the buffer.
        EXPECT_EQ(h->driver().buffer().size(), 0);
    }
}

TEST_F(De4511Lidar, LayerOnePointOneZeroBecomesTiltedBySixDegrees) {
    auto h = make(record(), clock_.sources());
    h->run([&] {
        // 1 m at angle 0: start 180, one point.
        h->driver().OnReceived(qbytes(testkit::de4511Packet(1, 180, 181, {1000})));
        // The other three layers are sent without points. They still count towards the four
        // needed, and they leave the cloud with the single point under test.
        h->driver().OnReceived(qbytes(testkit::de4511Packet(2, 180, 181, {})));
        h->driver().OnReceived(qbytes(testkit::de4511Packet(4, 180, 181, {})));
        h->driver().OnReceived(qbytes(testkit::de4511Packet(3, 180, 240, {})));
    });
    ASSERT_EQ(lasertest::clouds().size(), 1u);
    auto const c = lasertest::clouds()[0];
    ASSERT_EQ(c.points.size(), 1u);
    // Layer 1 is tilted up by 6°: 1 m straight ahead becomes x = 0.9945, y = 0, z = 0.1045.
    EXPECT_NEAR(c.points[0][0], std::cos(6 * 3.141592653589793 / 180), 1e-6);
    EXPECT_NEAR(c.points[0][1], 0.0, 1e-6);
    EXPECT_NEAR(c.points[0][2], std::sin(6 * 3.141592653589793 / 180), 1e-6);
    EXPECT_EQ(c.width, 1u);
    EXPECT_EQ(c.height, 1u);
    EXPECT_EQ(c.location, 1);
}

TEST_F(De4511Lidar, AClosingPacketNotYetWholeClosesNothing) {
    auto h = make(record(), clock_.sources());
    QByteArray const last = qbytes(testkit::de4511Packet(3, 180, 240, {1000, 1000}));
    h->run([&] {
        for (std::uint8_t b : {1, 2, 4}) h->driver().OnReceived(qbytes(testkit::de4511Packet(b, 180, 200, {1000})));
        // Everything but the final tail byte is delivered. The end angle of 240 is already in the
        // buffer, yet it must not take effect before the packet is whole.
        h->driver().OnReceived(last.left(last.size() - 1));
    });
    EXPECT_TRUE(lasertest::clouds().empty());
    h->run([&] { h->driver().OnReceived(last.right(1)); });
    ASSERT_EQ(lasertest::clouds().size(), 1u);
    // Three layers with one point each plus two from the closing packet. Publishing also empties
    // the layers, ready for the next revolution.
    EXPECT_EQ(lasertest::clouds()[0].points.size(), 5u);
    EXPECT_TRUE(h->driver().layers().empty());
}

TEST_F(De4511Lidar, SplitPacketsWaitAndSeveralInOneReadAreAllHandled) {
    Bytes const a = testkit::de4511Packet(1, 180, 190, std::vector<std::uint16_t>(5, 1500));
    Bytes const b = testkit::de4511Packet(2, 180, 190, std::vector<std::uint16_t>(5, 1500));
    auto h = make(record(), clock_.sources());
    h->run([&] {
        QByteArray const qa = qbytes(a);
        // Two stray bytes come before the header and have to be skipped. The first ten packet
        // bytes stop right before the point count, so the driver cannot yet know how long the
        // packet is.
        h->driver().OnReceived(QByteArray("xx") + qa.left(10));
        EXPECT_TRUE(h->driver().layers().empty());
        // Delivers all the rest except the last byte, so the length is known by now but the packet
        // is still not accepted.
        h->driver().OnReceived(qa.mid(10, qa.size() - 11));
        EXPECT_TRUE(h->driver().layers().empty());
        // One read completes the first packet and carries two more. Layer 1 receives 5 + 5 points
        // and layer 2 receives 5, which fails if the driver handles just one packet per read.
        h->driver().OnReceived(qa.right(1) + qbytes(b) + qbytes(a));
    });
    ASSERT_EQ(h->driver().layers().size(), 2u);
    EXPECT_EQ(h->driver().layers().at(1).size(), 10u);
    EXPECT_EQ(h->driver().layers().at(2).size(), 5u);
    EXPECT_EQ(h->driver().buffer().size(), 0);
}

TEST_F(De4511Lidar, WindowAndRangeDropPoints) {
    laser::tagRobotLasersParams r = record();
    r.min_angle = -10 * kDeg;
    r.max_angle = 10 * kDeg;
    r.max_range = 2.0;
    auto h = make(r, clock_.sources());
    h->run([&] {
        // Angles 170..189 − 180 = −10..9°: ranges 20 mm (rejected), 2000, 2001 (rejected), then 1500.
        std::vector<std::uint16_t> ranges(20, 1500);
        // Of the 20 points two are lost: 20 mm is too close and 2001 mm is beyond the 2 m limit,
        // while 2000 mm, exactly on the limit, is kept. That leaves 18, and the second packet adds
        // none.
        ranges[0] = 20;
        ranges[1] = 2000;
        ranges[2] = 2001;
        h->driver().OnReceived(qbytes(testkit::de4511Packet(1, 170, 190, ranges)));
        h->driver().OnReceived(qbytes(testkit::de4511Packet(1, 200, 201, {1000})));  // 20°: outside
    });
    EXPECT_EQ(h->driver().layers().at(1).size(), 18u);
}

TEST_F(De4511Lidar, BufferAndRevolutionAreBounded) {
    auto h = make(record(), clock_.sources());
    h->run([&] {
        // Two million bytes without a header: nothing can be decoded, so the buffer would keep
        // growing if the driver did not cap it.
        for (int i = 0; i < 20; ++i) h->driver().OnReceived(QByteArray(100000, 'x'));
    });
    EXPECT_LE(h->driver().buffer().size(), LaserDE4511::kMaxBuffer);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. DE4511 receive buffer full"));
    // Layer 1 forever, never closed.
    h->run([&] {
        Bytes const p = testkit::de4511Packet(1, 170, 190, std::vector<std::uint16_t>(2000, 1500));
        // 240,000 points, all inside the window and range, with no packet that closes the
        // revolution. The same driver is used as for the flood above, so decoding must also still
        // work after the buffer was full.
        for (int i = 0; i < 120; ++i) h->driver().OnReceived(qbytes(p));
    });
    std::size_t total = 0;
    // The limit applies to the points of all layers together.
    for (auto const& l : h->driver().layers()) total += l.second.size();
    EXPECT_LE(total, LaserDE4511::kMaxRevolutionPoints);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. DE4511 revolution never closed"));
}

TEST_F(De4511Lidar, SilenceReconnectsAboutOnceASecond) {
    auto h = make(record(1), clock_.sources(), true);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 0));
    // The silence adds up over the steps: 300 ms gives level 1, and 300 + 800 = 1100 ms gives
    // level 2 and a reconnect.
    clock_.advance(300);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 1));
    clock_.advance(800);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 2));
    lasertest::clearRecorded();
    h->check();  // InitLaser restarted the clock
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 0));
}

TEST_F(De4511Lidar, CloudsFromItsSimulatorThroughTheThreeDMount) {
    auto sim = std::make_unique<testkit::De4511Sim>(3, 40, 2000);
    laser::tagRobotLasersParams r = record(sim->port(), -1);
    // The last three mount values are radians, as the parser would have left them; here there is a
    // shift and no rotation.
    r.pose3d = {0.5, 0.0, 1.0, 0.0, 0.0, 0.0};
    r.pose3d_axis = {0, 1, 2};
    De h([] { return new LaserDE4511(); }, r, lasertest::systemClockSources());
    // Calls check() on each poll, because status levels and reconnecting are driven from there and
    // not by incoming data.
    auto pump = [&](std::function<bool()> const& done, int ms) {
        return lasertest::waitUntil(
            [&] {
                h.check();
                return done();
            },
            ms);
    };
    ASSERT_TRUE(pump([] { return lasertest::clouds().size() >= 5; }, 10000));
    EXPECT_EQ(sim->starts(), 1);
    // Every cloud is one whole revolution (4 layers × 3 sectors × 40 points), split writes or not.
    for (auto const& cloud : lasertest::clouds()) EXPECT_EQ(cloud.points.size(), 480u);
    auto const c = lasertest::clouds()[3];
    EXPECT_EQ(c.location, -1);
    ASSERT_EQ(c.points.size(), 480u);
    // Mounted 0.5 m ahead and 1 m up: layer 1 (first) at 2 m, +6°.
    double const phi = 6 * 3.141592653589793 / 180;
    double const a = -60 * kDeg;  // first point of the first sector: 120 − 180
    // With 2 m at -60° the tilt acts on the forward part, 2 * cos(-60°) = 1 m. The expected point
    // is x = 0.5 + 0.9945, y = -1.732, z = 1 + 0.1045; the sideways part is not changed by the
    // tilt.
    EXPECT_NEAR(c.points[0][0], 0.5 + 2 * std::cos(a) * std::cos(phi), 1e-4);
    EXPECT_NEAR(c.points[0][1], 2 * std::sin(a), 1e-4);
    EXPECT_NEAR(c.points[0][2], 1.0 + 2 * std::cos(a) * std::sin(phi), 1e-4);
    EXPECT_TRUE(hasExceptionLevel(8, 0));  // code 7 + |location|

    // Gone: level 1, then level 2 and a reconnect; back: clouds again.
    sim->pause(true);
    // Cleared after pausing, so the levels found below belong to this silence and not to the
    // start-up.
    lasertest::clearRecorded();
    ASSERT_TRUE(pump([] { return hasExceptionLevel(8, 2); }, 5000));
    EXPECT_TRUE(hasExceptionLevel(8, 1));
    sim->pause(false);
    // Drops the clouds from before the pause; the next one recorded proves that data flows again.
    lasertest::clearRecorded();
    EXPECT_TRUE(pump([] { return !lasertest::clouds().empty(); }, 10000));
}

}  // namespace

}  // namespace laser_de4511_test
