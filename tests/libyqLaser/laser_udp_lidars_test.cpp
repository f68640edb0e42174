// The UDP lidars read with a Qt socket on the worker (LSN301, LR1BS5) and the peer-robot virtual lidar:
// decoding tables driven directly, then datagrams from simulators on 127.0.0.1.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cmath>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserCleanRobot.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserConfig.h"
#include "libyqLaser/LaserLR1BS5.h"
#include "libyqLaser/LaserLSN301.h"
#include "libyqLaser/LaserQtUdp.h"

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using lasertest::waitUntil;
using testkit::Bytes;

// Feeds lidar drivers hand-built datagrams and checks the scans, log lines and status codes that
// come out. A test builds its driver in a DriverHarness, then either calls the decoder directly
// through run() or lets a simulator send to the port the driver has bound. Results do not come
// back from the decoder: they are read from the recorder behind lasertest::scans(), hasLog() and
// exceptions(). That recorder outlives a single driver, so it has to be emptied before a test or
// table case looks at it. Timing tests move clock_ by hand, while the two simulator scan tests run
// on the system clock.
constexpr double kDeg = 0.017453292519943;

// Port "0" lets the system choose a free port, so tests do not collide on a fixed number; a test
// that sends datagrams asks boundPort() for the real one. The 30 m max_range is what the LR1BS5
// window test measures against.
laser::tagRobotLasersParams record(char const* protocol, int location = 1) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = protocol;
    p.laserPort = "0";
    p.max_range = 30;
    return p;
}

// Azimuths are in hundredths of a degree and wrap at 36000, so sweep(35900, 50, r) gives 35900,
// 35950, 0, 50 and so on. Both ranges of a block get the same raw value, which makes one datagram
// carry 12 x 2 = 24 points.
std::array<testkit::Lsn301Block, 12> sweep(int firstCentiDegrees, int stepCentiDegrees, std::uint16_t range) {
    std::array<testkit::Lsn301Block, 12> blocks{};
    for (int b = 0; b < 12; ++b) {
        blocks[b].azimuth = static_cast<std::uint16_t>((firstCentiDegrees + b * stepCentiDegrees) % 36000);
        blocks[b].firstRange = range;
        blocks[b].secondRange = range;
    }
    return blocks;
}

class UdpLidars : public ::testing::Test {
protected:
    // The recorder is reached through free functions and is not part of the fixture, so without
    // this call the scans and logs of an earlier test would be counted in the next one.
    void SetUp() override { lasertest::clearRecorded(); }
    // Time stands still until a test calls advance(), which lets the time-out tests hit exact
    // millisecond values without sleeping.
    ManualClock clock_;
};

// ----- LSN301 -----

TEST_F(UdpLidars, Lsn301MidAzimuthIsTakenAcrossZero) {
    // The last argument, false, builds the driver without a socket, so the test's own decodePacket
    // calls are its only input.
    DriverHarness<LaserLSN301> h([] { return new LaserLSN301(1); }, record("lsn301"), clock_.sources(), false);
    auto blocks = sweep(0, 0, 500);
    // Block 0 stands at 359.00° and block 1 at 3.00°. The second range of block 0 belongs halfway:
    // 359 + (3 + 360 - 359) / 2 = 361, which is 1.00°. A plain mean of the two azimuths would give
    // 181°.
    blocks[0].azimuth = 35900;
    blocks[1].azimuth = 300;
    // The other blocks go on from 4.00° to 13.00° in steps of one degree, so their azimuths and
    // midpoints stay clear of 1.00° and only the pair across zero can produce the angle searched
    // for.
    for (int b = 2; b < 12; ++b) blocks[b].azimuth = static_cast<std::uint16_t>(300 + 100 * (b - 1));
    Bytes const packet = testkit::lsn301Packet(blocks);
    ASSERT_TRUE(LaserLSN301::checkPacketValidity(packet.data()));
    h.run([&] { h.driver().decodePacket(packet.data()); });
    bool found = false;
    for (auto const& pair : h.driver().pairs()) found |= std::abs(pair.first - 1.0 * kDeg) < 1e-9;
    EXPECT_TRUE(found);
    EXPECT_NEAR(h.driver().pairs().begin()->second, 1.0, 1e-12);  // 500 x 2 mm
}

// 42 datagrams of 24 points make 1008 points and must still be held back. The next datagram
// triggers the hand-over, and its own 24 points are not part of that scan: they remain in pairs()
// as the start of the following one.
TEST_F(UdpLidars, Lsn301HandsTheScanOverAtThe43rdDatagram) {
    laser::tagRobotLasersParams r = record("lsn301");
    // A full-circle window keeps the angle filter from removing points, so the count depends on
    // the number of datagrams alone.
    r.effectiveAngle = 360 * kDeg;
    DriverHarness<LaserLSN301> h([] { return new LaserLSN301(1); }, r, clock_.sources(), false);
    for (int k = 0; k < 42; ++k) {
        // Each datagram covers 12 x 0.07° = 0.84° and the next starts where it ended, so block
        // azimuths do not repeat. The last one begins at 41 x 84 = 3444, or 34.44°, far from the
        // wrap at 360°.
        Bytes const packet = testkit::lsn301Packet(sweep(k * 12 * 7, 7, 1000));
        h.run([&] { h.driver().decodePacket(packet.data()); });
    }
    EXPECT_TRUE(lasertest::scans().empty());
    Bytes const packet = testkit::lsn301Packet(sweep(20000, 7, 1000));
    h.run([&] { h.driver().decodePacket(packet.data()); });
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_GT(lasertest::scans()[0]->scan.size(), 900u);
    EXPECT_EQ(h.driver().pairs().size(), 24u);
}

// A 270° window reaches 135° to each side of straight ahead. Angles past 180° count from the other
// side: 225.1° is -134.9° and lies inside, 224.9° is -135.1° and lies outside. Zero range is
// refused and 100 m is still accepted, although the record's max_range is 30, so this check does
// not use that field.
TEST_F(UdpLidars, Lsn301WindowAndRange) {
    laser::tagRobotLasersParams r = record("lsn301");
    r.effectiveAngle = 270 * kDeg;
    DriverHarness<LaserLSN301> h([] { return new LaserLSN301(1); }, r, clock_.sources(), false);
    struct Case {
        char const* label;
        double range, degrees;
        bool in;
    };
    Case const cases[] = {
        {"ahead", 1, 0, true},        {"134.9", 1, 134.9, true},   {"135.1", 1, 135.1, false},
        {"224.9", 1, 224.9, false},   {"225.1", 1, 225.1, true},   {"zero range", 0, 10, false},
        {"100 m", 100, 10, true},     {"100.1 m", 100.1, 10, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(h.driver().isPointInRange(c.range, c.degrees * kDeg), c.in);
    }
}

// 90 datagrams carry 2160 points, enough for two scans of 42 datagrams each even when one datagram
// is lost to the broken flag. The two damaged inputs arrive early, so both scans can only appear
// if reception continues after them.
TEST_F(UdpLidars, Lsn301ScansFromTheSimulatorSurviveStrayDatagrams) {
    laser::tagRobotLasersParams r = record("lsn301");
    r.laserName = "127.0.0.1";
    r.effectiveAngle = 360 * kDeg;
    // The mount turns by 90° first and shifts afterwards: the lidar point (1, 0) becomes (0, 1),
    // and adding (1, 0) gives (1, 1). The opposite order would end at (0, 2).
    r.laserPose = {1.0, 0.0, M_PI / 2};
    DriverHarness<LaserLSN301> h([] { return new LaserLSN301(1); }, r, lasertest::systemClockSources());
    int const port = h.driver().boundPort();
    ASSERT_GT(port, 0);
    testkit::UdpPeer sim;
    for (int k = 0; k < 90; ++k) {
        if (k == 5) sim.sendTo(port, Bytes(100, 0xFF));  // another size: dropped, reception goes on
        Bytes packet = testkit::lsn301Packet(sweep((k * 12 * 30) % 36000, 30, 500));
        if (k == 7) packet[100] = 0;  // a broken block flag
        sim.sendTo(port, packet);
        // UDP has no flow control, so a datagram that finds the receive buffer full is lost. The
        // short pause after every tenth one gives the worker time to empty the socket.
        if (k % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Datagrams are decoded on the worker while this thread goes on, so the result is polled for
    // instead of being read once after the last send.
    EXPECT_TRUE(waitUntil([] { return lasertest::scans().size() >= 2; }));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. LSN301 dropped a datagram of 100 bytes (expected 1206)"));
    // Azimuth 0, 1 m: lidar (1, 0) -> robot (1, 1).
    auto const scan = lasertest::scans()[0];
    EXPECT_NEAR(scan->scan[0].x, 1.0, 1e-9);
    EXPECT_NEAR(scan->scan[0].y, 1.0, 1e-9);
}

// Silence grows from 0 to 300 and then to 1100 ms on the hand-moved clock. The second number of
// each recorded pair goes from 0 to 1 once the lidar is silent too long, reaches 2 when silence
// lasts past a second, and returns to 0 afterwards. The order of the entries is part of the check.
TEST_F(UdpLidars, QtUdpLidarRaisesTimeOutThenRebuildsTheSocket) {
    DriverHarness<LaserLSN301> h([] { return new LaserLSN301(1); }, record("lsn301", 2), clock_.sources());
    EXPECT_GT(h.driver().boundPort(), 0);
    h.check();
    clock_.advance(300);
    h.check();
    clock_.advance(800);
    h.check();
    h.check();
    EXPECT_EQ(lasertest::exceptions(), (std::vector<std::pair<int, int>>{{9, 0}, {9, 1}, {9, 1}, {9, 2}, {9, 0}}));
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 2. LSN301 Laser timeout. Laser status: "));
    // With port "0" a rebuilt socket may get another number than before, so the test asks only
    // that some port is bound again.
    EXPECT_GT(h.driver().boundPort(), 0);
}

// The INI default "dynamic" (no number) binds a port of the system's choice, at once and without an error.
TEST_F(UdpLidars, QtUdpLidarsBindASystemChosenPortOnTheIniDefault) {
    // Only protocol and location are given, so the port text comes from the defaults of
    // toLaserConfig. The assertion on "dynamic" keeps the test meaningful: with a numeric default
    // the text that is not a number would no longer be exercised.
    laser::tagRobotLasersParams fromIni;
    laser::toLaserConfig(QVariantMap{{"protocol", "lsn301"}, {"location", 1}}, fromIni);
    ASSERT_EQ(fromIni.laserPort, "dynamic");
    struct Case {
        char const* label;
        // A factory returning the base type lets one loop run both drivers, whose constructors
        // take different arguments.
        std::function<AbstractLaser*()> make;
        char const* model;
    };
    Case const cases[] = {{"LSN301", [] { return new LaserLSN301(1); }, "LSN301"},
                          {"LR1BS5", [] { return new LaserLR1BS5(); }, "LR1BS5"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        DriverHarness<AbstractLaser> h(c.make, fromIni, clock_.sources());
        // The harness knows only AbstractLaser here, and boundPort() is reached through
        // LaserQtUdp. The assertion after the cast stops the test before a null pointer is used.
        auto* qtUdp = dynamic_cast<LaserQtUdp*>(&h.driver());
        ASSERT_NE(qtUdp, nullptr);
        EXPECT_GT(qtUdp->boundPort(), 0);
        EXPECT_FALSE(lasertest::hasLogPrefix("Location: 1. " + std::string(c.model) + " Bind error"));
        EXPECT_TRUE(lasertest::hasLog("Location: 1. " + std::string(c.model) + " Laser Init ok"));
        // No rebuild within the first second: the status check finds the socket bound.
        clock_.advance(500);
        h.check();
        EXPECT_GT(qtUdp->boundPort(), 0);
    }
}

// ----- LR1BS5 -----

struct Lr1bs5Case {
    char const* label;
    bool mirror;
    // Each record is azimuth in hundredths of a degree, range in millimetres, and intensity:
    // {18000, 1000, 9} is 180.00° at 1 m with intensity 9.
    std::vector<testkit::Lr1bs5Record> records;
    std::size_t reported;  // points of the handed-over scan; 0: nothing handed over
    // Kept apart from the point count because an empty scan can be handed over too: a first record
    // at 340.00° reports a scan of 0 points, while 335.00° alone reports no scan.
    bool handedOver;
};

// The end mark is strict: 335.00° is a point and 335.01° closes the scan. The closing record is
// not counted, nor is the 200.00° record after it in the same datagram. With the mirror set,
// azimuths are turned first, so 25.00° becomes 335.00° and is kept, while 24.99° becomes 335.01°
// and ends the scan.
TEST_F(UdpLidars, Lr1bs5ScanEndsPastThe335DegreeMark) {
    Lr1bs5Case const cases[] = {
        {"335.01 ends, 335.00 is kept", false, {{10000, 1000, 7}, {33500, 1000, 7}, {33501, 1000, 7}, {20000, 1000, 7}}, 2, true},
        {"335.00 alone does not end", false, {{10000, 1000, 7}, {33500, 1000, 7}}, 0, false},
        {"mirror: below 25.00 ends", true, {{10000, 1000, 7}, {2500, 1000, 7}, {2499, 1000, 7}}, 2, true},
        {"first record beyond: empty scan", false, {{34000, 1000, 7}}, 0, true},
        {"20 mm dropped, 21 mm kept", false, {{10000, 20, 1}, {10000, 21, 2}, {34000, 0, 0}}, 1, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        laser::tagRobotLasersParams r = record("lr1bs5");
        r.isMirror = c.mirror;
        DriverHarness<LaserLR1BS5> h([] { return new LaserLR1BS5(); }, r, clock_.sources(), false);
        // This QByteArray constructor copies the bytes, so the local buffer may be destroyed when
        // the lambda returns.
        QByteArray const datagram = [&] {
            Bytes b = testkit::lr1bs5Datagram(c.records);
            return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
        }();
        h.run([&] { h.driver().decodePacket(datagram); });
        auto const scans = lasertest::scans();
        ASSERT_EQ(scans.size(), c.handedOver ? 1u : 0u);
        if (c.handedOver) {
            EXPECT_EQ(scans[0]->scan.size(), c.reported);
            // Points and intensities are parallel lists. A record dropped for its range must
            // therefore be left out of both, or later intensities would move to the wrong points.
            EXPECT_EQ(scans[0]->intensity.size(), c.reported);
        }
    }
}

// The configured window of -135° to 135° is compared after taking 180° off the azimuth: 45.01°
// becomes -134.99° and passes, 44.99° becomes -135.01° and fails. The upper edge works alike, with
// 314.99° giving 134.99°.
TEST_F(UdpLidars, Lr1bs5WindowIsShiftedByPiAndPointsTurned) {
    laser::tagRobotLasersParams r = record("lr1bs5");
    r.min_angle = -135 * kDeg;
    r.max_angle = 135 * kDeg;
    DriverHarness<LaserLR1BS5> h([] { return new LaserLR1BS5(); }, r, clock_.sources(), false);
    struct Case {
        char const* label;
        double degrees;
        bool valid;
    };
    Case const cases[] = {{"44.99", 44.99, false}, {"45.01", 45.01, true}, {"314.99", 314.99, true}, {"315.01", 315.01, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(h.driver().isPointValid(c.degrees * kDeg, 1.0), c.valid);
    }
    EXPECT_TRUE(h.driver().isPointValid(180 * kDeg, 30.0));   // exactly max_range
    EXPECT_FALSE(h.driver().isPointValid(180 * kDeg, 30.001));
    // 180°, 1 m: (-cos, sin) gives (1, 0) ahead of the lidar.
    Bytes const b = testkit::lr1bs5Datagram({{18000, 1000, 9}, {34000, 0, 0}});
    // The second record, at 340.00°, is there only to close the scan; without it the point at 180°
    // would stay undelivered. The single intensity checked below shows that the closing record
    // adds no point.
    QByteArray const datagram(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
    h.run([&] { h.driver().decodePacket(datagram); });
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_NEAR(lasertest::scans()[0]->scan[0].x, 1.0, 1e-9);
    EXPECT_NEAR(lasertest::scans()[0]->scan[0].y, 0.0, 1e-9);
    EXPECT_EQ(lasertest::scans()[0]->intensity, std::vector<double>{9});
}

TEST_F(UdpLidars, Lr1bs5ScansFromTheSimulator) {
    DriverHarness<LaserLR1BS5> h([] { return new LaserLR1BS5(); }, record("lr1bs5"), lasertest::systemClockSources());
    testkit::UdpPeer sim;
    for (int rev = 0; rev < 3; ++rev) {
        for (int part = 0; part < 3; ++part) {
            std::vector<testkit::Lr1bs5Record> records;
            // The three parts start at 0°, 110° and 220° and hold 100 records one degree apart, so
            // the largest azimuth is 22000 + 9900 = 31900. That fits 16 bits and stays below the
            // end mark, so a revolution spread over several datagrams remains one scan.
            for (int i = 0; i < 100; ++i) records.push_back({static_cast<std::uint16_t>(part * 11000 + i * 100), 2000, 5});
            sim.sendTo(h.driver().boundPort(), testkit::lr1bs5Datagram(records));
        }
        sim.sendTo(h.driver().boundPort(), Bytes(20, 0));  // too short for a record
        // A record at 340.00° closes the revolution. It follows the 20-byte datagram, so the
        // points gathered so far must survive that short one.
        sim.sendTo(h.driver().boundPort(), testkit::lr1bs5Datagram({{34000, 0, 0}}));
    }
    EXPECT_TRUE(waitUntil([] { return lasertest::scans().size() >= 3; }));
    // Each revolution: 300 records, those up to 335.00° kept.
    EXPECT_EQ(lasertest::scans()[1]->scan.size(), lasertest::scans()[2]->scan.size());
    EXPECT_GT(lasertest::scans()[1]->scan.size(), 250u);
}

// ----- Peer-robot virtual lidar -----

TEST_F(UdpLidars, PeerOutlineOfAStraightPath) {
    // The outline has 36 points in a fixed order: 12 along the side at +width/2, 12 along the side
    // at -width/2, then 6 across the start and 6 across the end of the path.
    DriverHarness<LaserCleanRobot> h([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"), clock_.sources(),
                                     false);
    LaserCleanRobot::Frame frame;
    frame.width = 0.4;
    frame.path = {{1.0, 0.0}, {2.0, 0.0}};
    algo::LaserScan scan;
    h.run([&] { scan = h.driver().ParseFrame(frame); });
    ASSERT_EQ(scan.size(), 36u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Twelve points include both ends and so leave eleven gaps, which makes the spacing 1/11 m
        // on this path of 1 m.
        EXPECT_NEAR(scan[i].x, 1.0 + i / 11.0, 1e-9);
        EXPECT_NEAR(scan[i].y, 0.2, 1e-9);
        EXPECT_NEAR(scan[12 + i].x, 1.0 + i / 11.0, 1e-9);
        EXPECT_NEAR(scan[12 + i].y, -0.2, 1e-9);
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(scan[24 + i].x, 1.0, 1e-9);
        // Six points leave five gaps over the width: 0.4 / 5 = 0.08 m, running from 0.2 down to
        // -0.2. The corners therefore occur twice, once in a side and once in an end.
        EXPECT_NEAR(scan[24 + i].y, 0.2 - 0.08 * i, 1e-9);
        EXPECT_NEAR(scan[30 + i].x, 2.0, 1e-9);
        EXPECT_NEAR(scan[30 + i].y, 0.2 - 0.08 * i, 1e-9);
    }
}

TEST_F(UdpLidars, PeerPathIsMovedIntoTheRobotFrame) {
    DriverHarness<LaserCleanRobot> h([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"), clock_.sources(),
                                     false);
    algo::RobotState state;
    state.x = 1;
    state.y = 0;
    state.theta = M_PI / 2;
    std::vector<algo::point<double>> points = {{1, 1}};
    // The points are changed in place. Taking off the robot's position turns (1, 1) into (0, 1),
    // and turning by -90° gives (1, 0): one metre ahead of a robot that faces along y.
    h.driver().ConvertCoordinate(state, &points);
    EXPECT_NEAR(points[0].x, 1.0, 1e-12);
    EXPECT_NEAR(points[0].y, 0.0, 1e-12);
    // Gaps of 5 mm are merged and the gap of 15 mm is kept, so two of the four points remain.
    auto const kept = h.driver().FilterSameNeighbor({{0, 0}, {0.005, 0}, {0.02, 0}, {0.025, 0}});
    EXPECT_EQ(kept.size(), 2u);
    // (3, 4) lies at exactly 5 m and (2.9, 4) at about 4.94 m. Only one stays, so a point on the
    // limit is not treated like one below it.
    EXPECT_EQ(h.driver().FilterOutOfRange({{3, 4}, {2.9, 4}}, 5.0).size(), 1u);
}

// The table grows to 102 entries and then loses one, leaving 101. Keys have the form company_id
// and are compared as text; ids 100 to 201 all have three digits, so text order matches number
// order here and C_100 is the entry that goes.
TEST_F(UdpLidars, PeerTableEvictsTheSmallestKeyAtTheHundredAndSecondPeer) {
    DriverHarness<LaserCleanRobot> h([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"), clock_.sources(),
                                     false);
    h.run([&] {
        for (int id = 0; id < 102; ++id) {
            LaserCleanRobot::Frame f;
            f.company = "C";
            f.id = 100 + id;
            f.timestamp = "5";
            // The call returns the peer's location code, 1000 plus its id: the first peer has id
            // 100 and gets 1100.
            EXPECT_EQ(h.driver().UpdateCleanRobotHeartBeat(f), 1100 + id);
        }
    });
    EXPECT_EQ(h.driver().peerCount(), 101u);
    EXPECT_FALSE(h.driver().hasPeer("C_100"));
    EXPECT_TRUE(h.driver().hasPeer("C_201"));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. CleanRobot 数量过多"));
    EXPECT_EQ(h.driver().GetCleanRobotHeartBeat("C_150"), 5u);
    // An unknown peer yields 1, not 0, so a caller cannot recognise a missing entry by testing for
    // zero.
    EXPECT_EQ(h.driver().GetCleanRobotHeartBeat("nobody"), 1u);
    EXPECT_FALSE(h.driver().IsTimeout("C_150"));
    // The time-out follows the driver's clock and not the sender's stamp: the stamp is "5"
    // throughout, yet the peer counts as alive until more than 10 s have passed on clock_.
    clock_.advance(10001);
    EXPECT_TRUE(h.driver().IsTimeout("C_150"));
}

// Values are pasted in as raw JSON text, so the caller chooses the type: "10" becomes a number,
// "\"10\"" a string, and null or a fraction can be passed as they are.
std::string peerJson(std::string const& ts, std::string const& id, std::string const& width, std::string const& path,
                     std::string const& company = "\"A\"") {
    return "{\"timestamp\":" + ts + ",\"id\":" + id + ",\"company\":" + company + ",\"width\":" + width +
           ",\"path\":" + path + "}";
}

TEST_F(UdpLidars, PeerDatagramsAreCheckedAndReportedOncePerPeer) {
    DriverHarness<LaserCleanRobot> h([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"), clock_.sources());
    int const port = h.driver().boundPort();
    ASSERT_GT(port, 0);
    testkit::UdpPeer peer;
    std::string const path = "[{\"x\":1000,\"y\":0},{\"x\":2000,\"y\":0}]";
    struct Case {
        char const* label;
        std::string datagram;
        // Left empty where only the general parse-error line is required.
        std::string line;
    };
    // Several rows isolate one rule. Id 2147483647 is a valid int, but adding 1000 for the
    // location code would overflow. The two points 11 km away are only 1 mm apart, so the limit on
    // path length cannot be what refuses them. A negative width fails the key check, while 99 mm
    // fails the separate width limit.
    Case const rejected[] = {
        {"not JSON", "{nope", ""},
        {"id with fraction", peerJson("\"10\"", "3.5", "400", path), ""},
        {"id null", peerJson("\"10\"", "null", "400", path), ""},
        {"negative id", peerJson("\"10\"", "-1", "400", path), "Location: 1. CleanRobot json key[id] error"},
        {"id whose location code is no int", peerJson("\"10\"", "2147483647", "400", path),
         "Location: 1. CleanRobot json key[id] error"},
        {"path point 1e9 km away", peerJson("\"10\"", "3", "400", "[{\"x\":1e15,\"y\":0},{\"x\":1e15,\"y\":1}]"),
         "Location: 1. CleanRobot json key[path] error"},
        {"path point 11 km away",
         peerJson("\"10\"", "3", "400", "[{\"x\":0,\"y\":-11000000},{\"x\":0,\"y\":-11000001}]"),
         "Location: 1. CleanRobot json key[path] error"},
        {"negative width", peerJson("\"10\"", "3", "-5", path), "Location: 1. CleanRobot json key[width] error"},
        {"one-point path", peerJson("\"10\"", "3", "400", "[{\"x\":1,\"y\":1}]"),
         "Location: 1. CleanRobot json key[path] error"},
        {"no company", peerJson("\"10\"", "3", "400", path, "\"\""), "Location: 1. CleanRobot json key[company] error"},
        {"width 99 mm", peerJson("\"10\"", "3", "99", path), "Location: 1. CleanRobot json error:宽度异常"},
        {"width 5001 mm", peerJson("\"10\"", "3", "5001", path), "Location: 1. CleanRobot json error:宽度异常"},
        {"path of 5001 mm", peerJson("\"10\"", "3", "400", "[{\"x\":0,\"y\":0},{\"x\":5001,\"y\":0}]"),
         "Location: 1. CleanRobot json error:距离和过大,distence=5.001000"},
    };
    for (auto const& c : rejected) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        ASSERT_TRUE(peer.sendTo(port, c.datagram));
        // Each attempt calls read() because the datagram may not have arrived at the first one.
        // The general error line repeats the datagram, so seeing it proves that this input was
        // handled before the empty scan list is checked.
        ASSERT_TRUE(waitUntil([&] {
            h.read();
            return lasertest::hasLog("Location: 1. CleanRobot json parse err\n" + c.datagram);
        }));
        if (!c.line.empty()) {
            EXPECT_TRUE(lasertest::hasLog(c.line));
        }
        EXPECT_TRUE(lasertest::scans().empty());
    }

    // Two frames of one peer in one tick: the larger time stamp wins; a number time stamp is read alike.
    lasertest::clearRecorded();
    algo::RobotState state;  // robot at the origin
    h.driver().SetRobotState(state);
    peer.sendTo(port, peerJson("1700000000001", "7", "400", path));
    peer.sendTo(port, peerJson("\"1700000000000\"", "7", "400", "[{\"x\":0,\"y\":0},{\"x\":0,\"y\":1000}]"));
    // Both frames must be queued before the single read() below, or they would be handled in
    // separate ticks. The newer frame was sent first, so simply taking the last arrival would pick
    // the wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    auto scans = lasertest::scans();
    ASSERT_EQ(scans.size(), 1u);
    // The location code is 1000 + id 7, which keeps a peer's scan apart from the scans of the
    // driver's own location 1.
    EXPECT_EQ(scans[0]->location, 1007);
    EXPECT_EQ(scans[0]->scan.size(), 36u);
    EXPECT_EQ(scans[0]->intensity, std::vector<double>(36, 0.0));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. CleanRobot:A_7 first connect"));

    // An older frame of that peer is ignored; an equal one is reported again.
    peer.sendTo(port, peerJson("\"1700000000000\"", "7", "400", path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    EXPECT_EQ(lasertest::scans().size(), 1u);
    peer.sendTo(port, peerJson("\"1700000000001\"", "7", "400", path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    EXPECT_EQ(lasertest::scans().size(), 2u);
    // 1500 ms later: the gap is logged.
    peer.sendTo(port, peerJson("\"1700000001501\"", "7", "400", path));
    // The gap is taken from the sender's stamps, 1700000001501 - 1700000000001 = 1500; clock_ has
    // not moved in this test. The previous value in the log line also shows that the larger of the
    // two earlier stamps was the one stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    EXPECT_TRUE(lasertest::hasLog(
        "Location: 1. CleanRobot:A_7 timeout,中间掉线时间:1500,previous:1700000000001,now=1700000001501"));
    // A first frame with time stamp 0 is ignored.
    peer.sendTo(port, peerJson("\"0\"", "8", "400", path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    // An unknown peer reads as heartbeat 1 in the table test above, so a stamp of 0 lies below
    // even that starting value.
    EXPECT_FALSE(lasertest::hasLog("Location: 1. CleanRobot:A_8 first connect"));
}

TEST_F(UdpLidars, PeerLidarMadeAgainCanBindItsPort) {
    // Declared outside the inner block so that the number survives the first driver. The block
    // ends that driver, and with it its socket, before the second one asks for the same port.
    int port = 0;
    {
        DriverHarness<LaserCleanRobot> h([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"),
                                         clock_.sources());
        port = h.driver().boundPort();
        ASSERT_GT(port, 0);
    }
    laser::tagRobotLasersParams r = record("LDS-MEMBER-ROBOT");
    r.laserPort = std::to_string(port);
    DriverHarness<LaserCleanRobot> again([] { return new LaserCleanRobot(); }, r, clock_.sources());
    EXPECT_EQ(again.driver().boundPort(), port);
}

}  // namespace
