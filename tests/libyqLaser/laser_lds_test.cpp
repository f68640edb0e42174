// The LDS lidars and their version reporter: the checksum example, packet cutting, revolutions of the
// three models, warnings, the window, the status levels on a hand-moved clock, heartbeats and the
// data-pool entries, and the driver against its simulator on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "libyqLaser/LDSVersionReporter.h"
#include "libyqLaser/LaserLDS.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace laser_lds_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using testkit::Bytes;

constexpr double kDeg = 0.017453292519943;
using Lds = DriverHarness<LaserLDS>;

// The bytes are copied, so a temporary packet may be passed in.
QByteArray qbytes(Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

// The port is text, as in the configuration, because "dynamic" is a legal value. The model goes
// into protocol, and location 1 leads to the exception code 8 used throughout.
laser::tagRobotLasersParams record(char const* model, std::string const& port = "dynamic", int location = 1) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = model;
    p.laserName = "127.0.0.1";
    p.laserPort = port;
    p.max_range = 30;
    p.min_angle = -180 * kDeg;
    p.max_angle = 180 * kDeg;
    return p;
}

std::unique_ptr<Lds> make(laser::tagRobotLasersParams const& r, laser::LaserSources s, int commandPort = 1,
                          bool init = false) {
    // The factory captures by value, so the model name and command port stay valid however long
    // the harness keeps it. Most tests feed bytes through appendReceived and leave init false, so
    // the default command port 1 is not contacted by them.
    std::string const model = r.protocol;
    return std::make_unique<Lds>([=] { return new LaserLDS(model, commandPort, [] {}); }, r, std::move(s), init);
}

// Looks through all exceptions recorded since the last clearRecorded(); a negative check is
// therefore meaningful only after clearing.
bool hasException(int code, int level) {
    for (auto const& e : lasertest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

class LdsLidar : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    ManualClock clock_;
};

TEST_F(LdsLidar, ChecksumExampleAndEmptyPacket) {
    Bytes const example = testkit::ldsPacket(10000, 20000, {1000}, {500}, {100});
    // A packet is 30 bytes plus 5 per point: two for the range, two for the angle offset and one
    // for the intensity.
    ASSERT_EQ(example.size(), 35u);
    // The last two bytes hold the checksum, low byte first: 0x7B71 = 31601.
    EXPECT_EQ(example[33], 0x71);
    EXPECT_EQ(example[34], 0x7B);
    EXPECT_EQ(LaserLDS::checksumOf(example.data(), 1), 31601);
    Bytes const empty = testkit::ldsPacket(10000, 20000, {}, {}, {});
    EXPECT_EQ(empty.size(), 30u);
    auto h = make(record("LDS-50C-E"), clock_.sources());
    // The starting values are the opposite of what is expected, so a call that did not run would
    // show up as a failure.
    bool good = false, bad = false, emptyGood = false, shortBad = true;
    Bytes wrong = example;
    // Raising the high byte by one adds 256, which gives the 31857 quoted in the log line below.
    wrong[34] = 0x7C;
    h->run([&] {
        good = h->driver().ValidateChecksum(reinterpret_cast<char const*>(example.data()), example.size());
        bad = h->driver().ValidateChecksum(reinterpret_cast<char const*>(wrong.data()), wrong.size());
        emptyGood = h->driver().ValidateChecksum(reinterpret_cast<char const*>(empty.data()), empty.size());
        // One byte short of the 35 that a one-point packet needs; it must be refused for its
        // length before a checksum is read.
        shortBad = h->driver().ValidateChecksum(reinterpret_cast<char const*>(example.data()), 34);
    });
    EXPECT_TRUE(good);
    EXPECT_FALSE(bad);
    EXPECT_TRUE(emptyGood);
    EXPECT_FALSE(shortBad);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Check sum failed, checksum=31857, but sum=31601"));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Message length insufficient"));
}

TEST_F(LdsLidar, ModelTable) {
    struct Case {
        char const* model;
        std::uint32_t start, end;
        bool reversed;
    };
    // Each model covers 360 degrees, but two of them count from 18 to 378. The start and end
    // values decide when a revolution opens and closes, and the last column turns the sense of
    // rotation.
    Case const cases[] = {{"LDS-E300-E", 0, 360, true}, {"LDS-50C-E", 18, 378, false}, {"LDS-E200-E", 18, 378, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.model);
        auto h = make(record(c.model), clock_.sources());
        EXPECT_EQ(h->driver().circleStart(), c.start);
        EXPECT_EQ(h->driver().circleEnd(), c.end);
        EXPECT_EQ(h->driver().reversed(), c.reversed);
    }
}

// Revolutions of the 50C: 18° to 378°; the part above 180° is carried into the next scan at −180°..0°
// and the part from 360° to 378° at 0°..18°.
TEST_F(LdsLidar, FiftyCRevolutionsCarryThePartAbove180) {
    auto h = make(record("LDS-50C-E"), clock_.sources());
    h->run([&] {
        for (int rev = 0; rev < 3; ++rev) {
            for (auto const& p : testkit::ldsRevolution(18, 10, 36, 2000)) h->driver().appendReceived(qbytes(p));
        }
        // A single call works through all the packets queued so far; three revolutions do not need
        // three calls.
        h->driver().ReadLaserData();
    });
    // Revolution 1 published at the opening of 2 (holding only its own part up to 180°), 2 at 3.
    ASSERT_EQ(lasertest::scans().size(), 2u);
    EXPECT_EQ(lasertest::scans()[0]->scan.size(), 163u);  // 18°..180° in steps of 1°
    // 181° to 377° of the first revolution, 197 points, are joined with 18° to 180° of the second,
    // 163 points: 360 together. The first scan had no predecessor and so holds just its own 163.
    EXPECT_EQ(lasertest::scans()[1]->scan.size(), 360u);
    // The third revolution is not published yet, but its part above 180° is already stored for the
    // next one, starting at 181 - 360 = -179°.
    EXPECT_NEAR(h->driver().nextAngles().front(), 180 + 1 - 360, 1e-9);
}

TEST_F(LdsLidar, RevolutionRulesTable) {
    // One point per packet at offset 0.
    auto p = [](double startDeg, double endDeg) {
        // Packets carry thousandths of a degree. Rounding matters: a product such as 180.001 *
        // 1000 may land just below the whole number, and truncation would then lose the very step
        // this table tests.
        return testkit::ldsPacket(static_cast<std::uint32_t>(std::lround(startDeg * 1000)),
                                  static_cast<std::uint32_t>(std::lround(endDeg * 1000)), {1500}, {0}, {50});
    };
    struct Case {
        char const* label;
        std::vector<Bytes> packets;
        std::size_t scans;
        std::vector<double> angles;  // revolution angles after the last packet
        std::vector<double> next;
    };
    // An opening packet starts at 18. It publishes when the packet before it ended at 378, even if
    // the revolution was joined halfway at 100. When the previous end was 200, something was lost,
    // so the old points are dropped and the new revolution starts with the opening packet's point.
    // An opening that follows another opening adds its points instead of starting again.
    Case const cases[] = {
        {"opening after the last angle publishes", {p(100, 378), p(18, 60)}, 1, {18}, {}},
        {"lost packet before the opening: nothing published, revolution replaced",
         {p(100, 200), p(18, 60)}, 0, {18}, {}},
        {"180.000 stays, 180.001 goes to the next", {p(180, 181), p(180.001, 181)}, 0, {180}, {180.001 - 360}},
        {"repeated opening adds its points once opened", {p(100, 378), p(18, 19), p(18, 19)}, 1, {18, 18}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case counts scans from zero and uses a new driver, so no carried angles or last end
        // angle leak in from the case before.
        lasertest::clearRecorded();
        auto h = make(record("LDS-50C-E"), clock_.sources());
        h->run([&] {
            for (auto const& packet : c.packets) h->driver().appendReceived(qbytes(packet));
            h->driver().ReadLaserData();
        });
        EXPECT_EQ(lasertest::scans().size(), c.scans);
        EXPECT_EQ(h->driver().angles(), c.angles);
        // Checked with ASSERT because the loop below indexes both lists.
        ASSERT_EQ(h->driver().nextAngles().size(), c.next.size());
        for (std::size_t k = 0; k < c.next.size(); ++k) EXPECT_NEAR(h->driver().nextAngles()[k], c.next[k], 1e-9);
    }
    // E300: an end angle of 359.999 truncates to 359, so the next opening publishes nothing.
    lasertest::clearRecorded();
    auto h = make(record("LDS-E300-E"), clock_.sources());
    h->run([&] {
        // End angles are compared as whole degrees: 359.999 becomes 359, which is not the 360 this
        // model closes with.
        h->driver().appendReceived(qbytes(testkit::ldsPacket(300000, 359999, {1000}, {0}, {1})));
        h->driver().appendReceived(qbytes(testkit::ldsPacket(0, 10000, {1000}, {0}, {1})));
        h->driver().ReadLaserData();
    });
    EXPECT_TRUE(lasertest::scans().empty());
    // 10000 thousandths are stored as 10 degrees, and the value is updated even though nothing was
    // published.
    EXPECT_EQ(h->driver().lastEndAngle(), 10u);
}

TEST_F(LdsLidar, DirectionsOfTheModelsAndMirror) {
    struct Case {
        char const* model;
        bool mirror;
        double y;
    };
    // A point at lidar angle +90° and 1 m.
    Case const cases[] = {{"LDS-E300-E", false, -1}, {"LDS-50C-E", false, 1}, {"LDS-E300-E", true, 1},
                          {"LDS-50C-E", true, -1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.mirror ? " mirrored" : ""));
        lasertest::clearRecorded();
        laser::tagRobotLasersParams r = record(c.model);
        r.isMirror = c.mirror;
        // An offset without rotation: the point must end up 1 m to one side of the mount, at y =
        // 0.25 ± 1, so a flip applied after the offset would be noticed.
        r.laserPose = {0.5, 0.25, 0.0};
        auto h = make(r, clock_.sources());
        std::uint32_t const first = std::string(c.model) == "LDS-E300-E" ? 0 : 18000;
        std::uint32_t const last = first + 360000;
        h->run([&] {
            // Three packets are needed for one scan: one that starts the circle, one from 90° that
            // ends it at the closing angle, and an opening packet that triggers publication. The
            // 90° point comes second and is therefore the last in the scan.
            h->driver().appendReceived(qbytes(testkit::ldsPacket(first, 90000, {1000}, {0}, {9})));
            h->driver().appendReceived(qbytes(testkit::ldsPacket(90000, last, {1000}, {0}, {9})));
            h->driver().appendReceived(qbytes(testkit::ldsPacket(first, first + 1000, {1000}, {0}, {9})));
            h->driver().ReadLaserData();
        });
        ASSERT_EQ(lasertest::scans().size(), 1u);
        auto const s = lasertest::scans()[0];
        ASSERT_FALSE(s->scan.empty());
        auto const pt = s->scan.back();  // the point at 90°
        EXPECT_NEAR(pt.x, 0.5, 1e-9);
        EXPECT_NEAR(pt.y, 0.25 + c.y, 1e-9);
    }
}

TEST_F(LdsLidar, RangeAndWindowBoundsAndSaveScan) {
    laser::tagRobotLasersParams r = record("LDS-50C-E");
    r.max_range = 5.0;
    r.min_angle = -60 * kDeg;
    r.max_angle = 60 * kDeg;
    // The same data is sent with saving off and on. While a scan is being saved neither the range
    // nor the window filter applies, so all five points come through instead of two.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "plain");
        lasertest::clearRecorded();
        auto h = make(r, clock_.sources());
        h->driver().SetSaveScan(save);
        // 50C counts counter-clockwise: a = 360 − angle, bearing −a; points at 20°, 30°, 40°, 50° with
        // ranges 0.02 (rejected), 5.0 (kept), 5.001 (rejected), 1 (kept); 85° (outside the window).
        h->run([&] {
            // The third argument is a list of offsets from the packet's start angle: 20° plus 0,
            // 10, 20, 30 and 65 gives the five bearings. The end of 378 marks the revolution as
            // complete.
            h->driver().appendReceived(qbytes(testkit::ldsPacket(20000, 378000, {20, 5000, 5001, 1000, 1000},
                                                                  {0, 10000, 20000, 30000, 65000}, {1, 2, 3, 4, 5})));
            // An opening packet without points is enough to publish what was collected before it.
            h->driver().appendReceived(qbytes(testkit::ldsPacket(18000, 19000, {}, {}, {})));
            h->driver().ReadLaserData();
        });
        ASSERT_EQ(lasertest::scans().size(), 1u);
        auto const s = lasertest::scans()[0];
        EXPECT_EQ(s->scan.size(), save ? 5u : 2u);
        if (!save) {
            // The intensities must be filtered in step with the points: 2 and 4 belong to the
            // points at 30° and 50°.
            EXPECT_EQ(s->intensity, (std::vector<double>{2, 4}));
        }
    }
}

TEST_F(LdsLidar, WarningsAndStrayBytes) {
    struct Case {
        char const* label;
        Bytes bytes;
        bool level4;
    };
    // A warning raises level 4 only with flag 1; the flags 0 and 2 are read and cause no
    // exception. The last case begins with a stray byte and breaks off after the mark, so no flag
    // or code can be taken from it.
    Case const cases[] = {
        {"flag 1", testkit::ldsWarning(1, 9), true},
        {"flag 0", testkit::ldsWarning(0, 9), false},
        {"flag 2", testkit::ldsWarning(2, 9), false},
        {"short warning", Bytes{'x', 'L', 'M', 'S', 'G', 0, 0}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        auto h = make(record("LDS-50C-E"), clock_.sources());
        int after = -1;
        h->run([&] {
            // A valid packet directly behind the warning shows what the same tick does with the
            // bytes that follow.
            h->driver().appendReceived(qbytes(c.bytes) + qbytes(testkit::ldsPacket(100000, 200000, {1000}, {0}, {1})));
            h->driver().ReadLaserData();
            after = h->driver().buffer().size();
        });
        EXPECT_EQ(hasException(8, 4), c.level4);
        if (c.level4) {
            EXPECT_TRUE(lasertest::hasLog("Location: 1. LDS laser error code = 9"));
        }
        // A warning ends the tick: the packet behind it waits (a short warning swallowed it).
        if (c.bytes.size() == 128) {
            // 35 bytes is exactly the one-point packet, still untouched.
            EXPECT_EQ(after, 35);
        }
    }
}

TEST_F(LdsLidar, StatusLevelsAndPacedReinitialisation) {
    // This socket plays the lidar. Its port is passed to the driver as the command port, so each
    // initialisation can be seen as a datagram arriving here.
    testkit::UdpPeer lidar;
    auto h = make(record("LDS-50C-E"), clock_.sources(), lidar.port(), true);
    Bytes cmd;
    int from = 0;
    ASSERT_TRUE(lidar.receive(cmd, from, 3000));
    // The start command is the text "0x00", four characters and not a zero byte.
    EXPECT_EQ(cmd, (Bytes{'0', 'x', '0', '0'}));
    // The command leaves from the socket the driver also listens on, so a lidar can answer to the
    // sender's port.
    EXPECT_EQ(from, h->driver().localPort());
    // The limits are inclusive: 250 ms of silence is still level 0 and 251 ms is level 1. In the
    // same way 1000 ms does not yet give level 2, and 1001 ms does.
    clock_.advance(250);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 0));
    clock_.advance(1);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 1));
    clock_.advance(749);  // 1000: no replacement yet
    h->check();
    EXPECT_FALSE(hasException(8, 2));
    clock_.advance(1);
    h->check();
    // The second check at the same instant must not report level 2 again, since the driver acts
    // once when the limit is passed.
    h->check();
    auto const levels = lasertest::exceptions();
    EXPECT_EQ(std::count(levels.begin(), levels.end(), std::make_pair(8, 2)), 1);
    // Port 0 means the old socket is gone; a new one appears only with the next initialisation.
    EXPECT_EQ(h->driver().localPort(), 0);
    // Past 5 s: re-initialised on a fresh socket every 5 s, not on every check.
    clock_.advance(4000);
    int starts = 0;
    for (int i = 0; i < 100; ++i) {  // 10 s of checks
        clock_.advance(100);
        h->check();
    }
    while (lidar.receive(cmd, from, 300)) ++starts;
    // Ten simulated seconds at one start per five seconds leave room for two or three, depending
    // on where the first one falls. One start per check would have given about a hundred.
    EXPECT_GE(starts, 2);
    EXPECT_LE(starts, 3);
}

TEST_F(LdsLidar, PortTextsAndForeignSenders) {
    struct Case {
        char const* label;
        std::string port;
        bool errorLine;
    };
    Case const cases[] = {
        {"beyond 65535 is refused, never truncated", "65537", true},
        {"not digits binds dynamically", "dynamic", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        auto h = make(record("LDS-50C-E", c.port), clock_.sources(), 1, true);
        int const port = h->driver().localPort();
        // A port other than 0 shows that a socket was bound even though the configured text could
        // not be used.
        EXPECT_NE(port, 0);
        EXPECT_NE(port, 1);  // 65537 truncated to 16 bits would be 1
        EXPECT_EQ(lasertest::hasLog("Location: 1. LaserLDS port " + c.port + " out of range, bind dynamically"),
                  c.errorLine);
    }
    // The lidar is 127.0.0.1: a datagram from 127.0.0.2 is dropped.
    lasertest::clearRecorded();
    auto h = make(record("LDS-50C-E"), clock_.sources(), 1, true);
    // The datagram is a valid warning with flag 1. Had it been accepted, it would have raised
    // level 4, so the missing exception below proves it was dropped before being decoded.
    ASSERT_TRUE(testkit::sendFromSecondLoopback(h->driver().localPort(), testkit::ldsWarning(1, 3)));
    // Delivery is asynchronous, so the driver is read repeatedly until the log line appears.
    ASSERT_TRUE(lasertest::waitUntil([&] {
        h->read();
        return lasertest::hasLog("Location: 1. Dropping datagrams from 127.0.0.2, not the lidar's address 127.0.0.1");
    }));
    EXPECT_FALSE(hasException(8, 4));
    EXPECT_EQ(h->driver().buffer().size(), 0);
}

TEST_F(LdsLidar, AgainstItsSimulator) {
    testkit::LdsSim sim(18, 2500, true);
    laser::tagRobotLasersParams r = record("LDS-50C-E");
    Lds h([port = sim.port()] { return new LaserLDS("LDS-50C-E", port, [] {}); }, r, lasertest::systemClockSources());
    // Both conditions have to hold: enough scans to get past the first, partial one, and a warning
    // decoded in between. Here the driver runs on the real clock.
    ASSERT_TRUE(lasertest::waitUntil(
        [&] {
            h.read();
            return lasertest::scans().size() >= 6 && hasException(8, 4);
        },
        15000));
    std::size_t full = 0;
    // Adds 1 for each scan with all 360 points. Not all scans have to be full, because the first
    // one lacks the part carried over from a predecessor.
    for (auto const& s : lasertest::scans()) full += s->scan.size() == 360u;
    EXPECT_GE(full, 2u);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. LDS laser error code = 7"));
    sim.pause(true);
    lasertest::clearRecorded();
    ASSERT_TRUE(lasertest::waitUntil(
        [&] {
            h.read();
            // Silence is noticed in check(), not in read(), so waiting for level 2 needs both
            // calls.
            h.check();
            return hasException(8, 2);
        },
        5000));
    sim.pause(false);
    lasertest::clearRecorded();
    // After level 2 the socket is closed and re-initialising waits until 5 s of silence, which is
    // why this needs check() as well and is given 15 s.
    EXPECT_TRUE(lasertest::waitUntil(
        [&] {
            h.read();
            h.check();
            return !lasertest::scans().empty();
        },
        15000));
}

// ===================================== version reporter =====================================

QMap<QString, QVariant> laserGroup(std::vector<std::map<std::string, std::string>> const& sections) {
    QMap<QString, QVariant> groups;
    int k = 0;
    for (auto const& s : sections) {
        QMap<QString, QVariant> section;
        for (auto const& e : s) section.insert(QString::fromStdString(e.first), QString::fromStdString(e.second));
        groups.insert(k == 0 ? QStringLiteral("Laser") : QStringLiteral("Laser%1").arg(k), section);
        ++k;
    }
    return groups;
}

TEST(LdsVersionReporter, HeartbeatGoldenAndSearch) {
    Bytes const beat = testkit::ldsHeartbeat(1, 23, {192, 168, 1, 100});
    // The layout byte by byte: the mark "LiDA" at 0, the number 23 (0x17) at 52, the 1 as 0x10 at
    // 54, and the address in reading order from 60 to 63.
    Bytes golden(112, 0);
    golden[0] = 'L';
    golden[1] = 'i';
    golden[2] = 'D';
    golden[3] = 'A';
    golden[52] = 0x17;
    golden[54] = 0x10;
    golden[60] = 0xC0;
    golden[61] = 0xA8;
    golden[62] = 0x01;
    golden[63] = 0x64;
    EXPECT_EQ(beat, golden);
    using R = laser::LDSVersionReporter;
    auto const b = R::FindStartBuffer(reinterpret_cast<char const*>(beat.data()), 112);
    EXPECT_EQ(R::ParseIpFromBuffer(b), "192.168.1.100");
    EXPECT_EQ(R::ParseVersionFromBuffer(b), "1-23");
    // One byte less than a whole heartbeat gives a null pointer, even though the mark is there.
    EXPECT_EQ(R::FindStartBuffer(reinterpret_cast<char const*>(beat.data()), 111).data, nullptr);
    // 200 bytes with marks at 0 and 80: 80 counts; a mark at 89 is not seen.
    Bytes two(200, 0);
    // When several marks are found the last one is used, so the newest heartbeat in a read counts.
    // A mark needs 112 bytes from its own position: at 80 there are 120 left, while at 89 there
    // are only 111.
    for (std::size_t at : {0u, 80u}) std::copy(beat.begin(), beat.begin() + 4, two.begin() + at);
    auto const last = R::FindStartBuffer(reinterpret_cast<char const*>(two.data()), 200);
    EXPECT_EQ(last.data, reinterpret_cast<char const*>(two.data()) + 80);
    EXPECT_EQ(last.len, 120);
    Bytes late(200, 0);
    std::copy(beat.begin(), beat.begin() + 4, late.begin() + 89);
    EXPECT_EQ(R::FindStartBuffer(reinterpret_cast<char const*>(late.data()), 200).data, nullptr);
}

TEST(LdsVersionReporter, RegistrationRules) {
    laser::LDSVersionReporter reporter;
    VosVariant unused;
    // A lidar is registered only if it has an address, a location, a port other than "None" and an
    // LDS protocol. The rows fail one condition each: no port, port "None", empty name, empty
    // location, other protocol. Port "0" is accepted, and so is an LDS name that is none of the
    // three models.
    reporter.ParseLDSConfig("LDSVersionReporter",
                            laserGroup({
                                {{"name", "10.0.0.1"}, {"location", "0"}, {"protocol", "LDS-50C-E"}, {"port", "0"}},
                                {{"name", "10.0.0.2"}, {"location", "1"}, {"protocol", "LDS-E300-E"}},
                                {{"name", "10.0.0.3"}, {"location", "2"}, {"protocol", "LDS-E300-E"}, {"port", "None"}},
                                {{"name", ""}, {"location", "3"}, {"protocol", "LDS-E300-E"}, {"port", "1"}},
                                {{"name", "10.0.0.5"}, {"location", ""}, {"protocol", "LDS-E300-E"}, {"port", "1"}},
                                {{"name", "10.0.0.6"}, {"location", "5"}, {"protocol", "sick"}, {"port", "1"}},
                                {{"name", "10.0.0.7"}, {"location", "6"}, {"protocol", "LDS-MEMBER-ROBOT"}, {"port", "1"}},
                            }),
                            unused);
    EXPECT_EQ(reporter.ipLocation(),
              (std::map<std::string, std::string>{{"10.0.0.1", "0"}, {"10.0.0.7", "6"}}));
}

TEST(LdsVersionReporter, HeartbeatsGiveDataPoolEntriesAndTheReceiverStopsWhenAllAreHeard) {
    lasertest::clearRecorded();
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("config_user.ini"),
                                   "[Laser]\nprotocol=LDS-50C-E\nlocation=1\nname=192.168.1.100\nport=0\n"
                                   "[Laser1]\nprotocol=LDS-E300-E\nlocation=2\nname=192.168.1.101\nport=0\n"));
    // The reporter reads the shared reader instance, so the files of earlier tests are removed
    // first and this test's file is removed again below.
    auto& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile("config_user.ini");
    laser::LDSVersionReporter::Options o;
    // Port 0 lets the system choose a free port, so the test does not clash with another receiver;
    // boundPort() tells which one it got. The short pauses keep the periodic work from slowing the
    // test.
    o.port = 0;
    o.firstPauseMs = 0;
    o.periodMs = 100;
    laser::LDSVersionReporter reporter(o);
    // Two drivers at once: the threads start once, the line is logged twice.
    std::thread a([&] { reporter.Initialize(); });
    std::thread b([&] { reporter.Initialize(); });
    a.join();
    b.join();
    // Done after both joins, because either thread may still be reading the configuration until
    // then.
    reader.clearConfFiles();
    int n = 0;
    for (auto const& l : lasertest::logs()) n += l.text == "LDSVersionReporter. Device reporter init";
    EXPECT_EQ(n, 2);
    // Initialize() may return before the receiver has bound its socket, and sending to port 0
    // would reach nobody.
    ASSERT_TRUE(lasertest::waitUntil([&] { return reporter.boundPort() != 0; }));
    testkit::UdpPeer lidar;
    int const port = reporter.boundPort();
    // Four datagrams in a row: a good one, a newer version from the same lidar, an unknown address
    // and one that is a byte too short. None of the last three may produce an entry or stop the
    // receiver.
    lidar.sendTo(port, testkit::ldsHeartbeat(1, 23, {192, 168, 1, 100}, 7, 112));
    lidar.sendTo(port, testkit::ldsHeartbeat(1, 24, {192, 168, 1, 100}));  // a later version changes nothing
    lidar.sendTo(port, testkit::ldsHeartbeat(9, 9, {10, 1, 1, 1}));         // not registered
    lidar.sendTo(port, Bytes(111, 'L'));                                      // too short
    auto entry = [](std::string const& key, std::string const& value) {
        for (auto const& e : lasertest::dataPool()) {
            if (e.first == key && e.second == value) return true;
        }
        return false;
    };
    // The key ends in the lidar's location, and the value joins the configured model with the
    // version that was heard: "LDS-50C-E" and "1-23".
    ASSERT_TRUE(lasertest::waitUntil([&] { return entry("lds_version_1", "LDS-50C-E-1-23"); }));
    EXPECT_TRUE(reporter.receiving());  // the second lidar has not been heard
    // The short datagram came last: its line may follow the entry of the first heartbeat.
    EXPECT_TRUE(lasertest::waitUntil([] { return lasertest::hasLog("LDSVersionReporter. Failed to receive heartbeat data"); }));
    lidar.sendTo(port, testkit::ldsHeartbeat(2, 5, {192, 168, 1, 101}));
    ASSERT_TRUE(lasertest::waitUntil([&] { return entry("lds_version_2", "LDS-E300-E-2-5"); }));
    // With both registered lidars heard there is nothing left to wait for, and the receiver ends
    // by itself.
    EXPECT_TRUE(lasertest::waitUntil([&] { return !reporter.receiving(); }));
    // Checked this late on purpose: the datagram with 1-24 was sent before the one that has just
    // been reported, so it has had its chance to overwrite the entry.
    EXPECT_FALSE(entry("lds_version_1", "LDS-50C-E-1-24"));
    auto const begin = std::chrono::steady_clock::now();
    reporter.UnInitialize();
    // Stopping has to interrupt any pause or wait in the threads; the limit leaves room for a slow
    // machine but not for a long sleep to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
}

TEST(LdsVersionReporter, UnInitializeReturnsPromptlyWithoutDatagrams) {
    // The pauses keep their default values here, unlike in the test above, so stopping must not
    // depend on them being short.
    laser::LDSVersionReporter::Options o;
    o.port = 0;
    laser::LDSVersionReporter reporter(o);
    reporter.Initialize();
    // Waits until the receiver is bound, so that UnInitialize() meets a thread that is listening
    // and gets no datagram to wake it.
    ASSERT_TRUE(lasertest::waitUntil([&] { return reporter.boundPort() != 0; }));
    auto const begin = std::chrono::steady_clock::now();
    reporter.UnInitialize();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
}

}  // namespace

}  // namespace laser_lds_test
