// The Wj716 family (Wj716 and Wj716 mini): command literals against frames built from the frame tables,
// the cutters and the joining of scan parts, the conversion, the version publication and the status
// levels on a hand-moved clock, then both models against their simulators on 127.0.0.1 over TCP and UDP.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserWj716.h"
#include "libyqLaser/LaserWj716Mini.h"

namespace laser_wj716_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using testkit::Bytes;

// Radians per degree. Record angles and trigonometric checks here are in radians, while the raw
// record's angles are compared in degrees.
constexpr double kDeg = 0.017453292519943;

// The length is passed along with the pointer, so zero bytes inside a frame survive; a conversion
// from a plain C string would stop at the first one.
QByteArray qbytes(Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}
// Lays the frames back to back, the way a single socket read can hand over several of them at
// once.
QByteArray qbytes(std::vector<Bytes> const& frames) {
    QByteArray out;
    for (auto const& f : frames) out.append(qbytes(f));
    return out;
}
Bytes bytesOf(QByteArray const& q) { return Bytes(q.begin(), q.end()); }

// Port 0 suits the tests that feed bytes straight into the driver. The window of ±135° covers the
// whole 270° sweep, so no beam is cut unless a test narrows it. The 0.25° step differs from the
// Wj716's own 1/3°, which the raw record test relies on.
laser::tagRobotLasersParams record(char const* protocol, int port = 0, int location = 1) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = protocol;
    p.laserName = "127.0.0.1";
    p.laserPort = std::to_string(port);
    p.max_range = 30;
    p.min_angle = -135 * kDeg;
    p.max_angle = 135 * kDeg;
    p.angle_step = 0.25 * kDeg;
    return p;
}

std::vector<std::uint16_t> constant(std::size_t n, std::uint16_t v) { return std::vector<std::uint16_t>(n, v); }

// Drives the driver by hand in real time until done() holds or the deadline passes. It measures
// with steady_clock, so it belongs with the system clock sources: a ManualClock would stand still
// while it waits, and no time-out would ever come due.
template <class D>
bool pumpUntil(DriverHarness<D>& h, std::function<bool()> const& done, int timeoutMs = 10000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int tick = 0;
    while (std::chrono::steady_clock::now() < end) {
        h.read();
        // A pass takes about 10 ms, so check() runs roughly every 100 ms, first on the tenth pass.
        if (++tick % 10 == 0) h.check();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Looks through everything recorded since the last clearRecorded(), at any position. A test that
// wants a fresh status must clear first, or an earlier entry will satisfy it. Throughout this code
// 8 is the status code, and the second number is the level: 0 normal, 1 time-out, 2 recreation or
// reconnect, 4 device fault.
bool hasException(int code, int level) {
    for (auto const& e : lasertest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

// The comparison yields a bool that adds 0 or 1. Counting matters where a level has to be sent
// exactly once, which hasException() cannot tell.
int countException(int code, int level) {
    int n = 0;
    for (auto const& e : lasertest::exceptions()) n += e.first == code && e.second == level;
    return n;
}

// Category, full text and level must match in the same entry, so a line logged with the right text
// at the wrong level does not count.
bool hasLogLevel(std::string const& text, int level) {
    for (auto const& l : lasertest::logs()) {
        if (l.category == "laser" && l.text == text && static_cast<int>(l.level) == level) return true;
    }
    return false;
}

// The recorder is shared by all tests, so it is emptied before each one. The clock moves only when
// a test advances it, and as a fixture member it outlives the harnesses that are local to the test
// bodies.
class Wj716Lidars : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    ManualClock clock_;
};

using Wj716 = DriverHarness<LaserWj716>;
using Mini = DriverHarness<LaserWj716Mini>;

// Returns an owning raw pointer, which callers put straight into a unique_ptr. The factory lambda
// captures the protocol by value, so it stays valid after this function has returned.
Wj716* makeWj716(laser::tagRobotLasersParams const& r, laser::LaserSources s, int protocol = LaserWj716::UDP,
                 bool init = true) {
    return new Wj716([protocol] { return new LaserWj716(protocol); }, r, std::move(s), init);
}

// ===================================== literals =====================================

TEST_F(Wj716Lidars, CommandLiteralsAreTheFramesOfTheTable) {
    using laser::wj716::QString2Hex;
    struct Case {
        char const* label;
        QString text;
        Bytes expected;
        std::uint8_t check;
    };
    // Byte 31 is the XOR of bytes 2 to 30. For the Wj716 query that is 1E^01^01^05^05^01 = 1F; the
    // mini's start and stop differ only in the last parameter bit, hence 12 and 13. The length
    // field 0x001E = 30 is the frame's 34 bytes less 4.
    Case const cases[] = {
        {"Wj716 version query",
         "FF AA 00 1E 00 00 00 00 00 00 01 01 00 05 00 00 00 00 00 00 00 00 05 01 00 00 00 00 00 00 00 1F EE EE",
         testkit::wjCommandFrame(0x05, 5, 1, 0), 0x1F},
        {"mini start", LaserWj716Mini::kStartCommand, testkit::wjCommandFrame(0x0D, 2, 2, 1), 0x12},
        {"mini stop", LaserWj716Mini::kStopCommand, testkit::wjCommandFrame(0x0D, 2, 2, 0), 0x13},
        {"mini version", LaserWj716Mini::kVersionCommand, testkit::wjCommandFrame(0x00, 6, 1, 0), 0x19},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes const got = bytesOf(QString2Hex(c.text));
        EXPECT_EQ(got, c.expected);
        // Fatal on purpose: with a shorter result the next line would read past the end.
        ASSERT_EQ(got.size(), 34u);
        // The check byte is pinned as a plain number too, so a mistake in the frame builder's own
        // sum cannot hide behind the comparison above.
        EXPECT_EQ(got[31], c.check);
    }
}

TEST_F(Wj716Lidars, HexTextConversion) {
    using laser::wj716::ConvertHexChar;
    using laser::wj716::QString2Hex;
    EXPECT_EQ(ConvertHexChar('7'), 7);
    EXPECT_EQ(ConvertHexChar('b'), 11);
    EXPECT_EQ(ConvertHexChar('F'), 15);
    // The cast is needed where char is signed: the invalid mark would then be -1 and compare
    // unequal to 0xFF.
    EXPECT_EQ(static_cast<unsigned char>(ConvertHexChar('g')), 0xFF);
    struct Case {
        char const* label;
        char const* text;
        Bytes expected;
    };
    // Two digits make one byte and the blanks between pairs carry no meaning. In "12 3" the 3 has
    // no partner, so only 0x12 comes out.
    Case const cases[] = {
        {"blanks skipped", "0A  1b", {0x0A, 0x1B}},
        {"no blanks", "ffaa", {0xFF, 0xAA}},
        {"lone last digit dropped", "12 3", {0x12}},
        {"empty", "", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(bytesOf(QString2Hex(c.text)), c.expected);
    }
}

// ===================================== Wj716 joining and conversion =====================================

TEST_F(Wj716Lidars, PartsJoinByCounterIntoOneScanOf811Beams) {
    // Parts 1 and 2 carry the distances, parts 3 and 4 the intensities, each pair split 405 + 406
    // = 811 beams.
    auto const scan = testkit::wj716Scan(7, constant(811, 3000), constant(811, 900));
    Bytes otherPart2 = testkit::wj716ScanFrame(8, 2, constant(406, 3000));
    Bytes badCheck = scan[1];
    // A frame is 898 bytes long and index 897 is its last byte, the check. Flipping one bit
    // guarantees that it differs from the right value.
    badCheck[897] ^= 1;
    Bytes badKind = testkit::wj716ScanFrame(7, 2, constant(406, 3000), 'X');
    struct Case {
        char const* label;
        std::vector<Bytes> frames;
        std::size_t scans;
        char const* log;
    };
    // Parts 2 and 3 may swap places, because one belongs to the distances and the other to the
    // intensities. In the three cases without a scan part 2 is refused, which leaves 405 distances
    // against 811 intensities, and the sizes no longer agree when part 4 closes the scan.
    Case const cases[] = {
        {"1,2,3,4", {scan[0], scan[1], scan[2], scan[3]}, 1, nullptr},
        {"1,3,2,4", {scan[0], scan[2], scan[1], scan[3]}, 1, nullptr},
        {"part 2 of another counter", {scan[0], otherPart2, scan[2], scan[3]}, 0,
         "Location: 1. intensity size:811 beamNums:811 allDist size:405"},
        {"wrong check byte", {scan[0], badCheck, scan[2], scan[3]}, 0, "Location: 1. BCC error"},
        {"byte 9 neither S nor R", {scan[0], badKind, scan[2], scan[3]}, 0, nullptr},
        {"R frames", {testkit::wj716ScanFrame(9, 1, constant(405, 1000), 'R'),
                      testkit::wj716ScanFrame(9, 2, constant(406, 1000), 'R'),
                      testkit::wj716ScanFrame(9, 3, constant(405, 1000), 'R'),
                      testkit::wj716ScanFrame(9, 4, constant(406, 1000), 'R')}, 1, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        // A new driver for each case, so that neither the counter nor half-joined parts carry over
        // from the case before.
        std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
        h->run([&] {
            h->driver().InitLaser();
            for (auto const& f : c.frames) h->driver().ParseData(qbytes(f));
        });
        ASSERT_EQ(lasertest::scans().size(), c.scans);
        // The element accesses below are valid only when a scan was delivered.
        if (c.scans == 1) {
            EXPECT_EQ(lasertest::scans()[0]->scan.size(), 811u);
            ASSERT_EQ(lasertest::raws().size(), 1u);
            EXPECT_EQ(lasertest::raws()[0].ranges.size(), 811u);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(lasertest::hasLog(c.log));
        }
    }
    // The hex dump of a frame with a foreign byte 9: lowercase, no separators.
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
    h->run([&] { h->driver().ParseData(qbytes(badKind)); });
    // The tenth byte of the dump, 58, is the 'X' that stands where S or R is expected; the four
    // leading 02 bytes are the frame head.
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. 指令解析错误，02020202000000007358"));
}

// The step must come from the lidar's geometry, 270° / 810 = 1/3°, and not from the record. With
// the record's 0.25° the last beam would land at -45 + 810 * 0.25 = 157.5° instead of 225°.
TEST_F(Wj716Lidars, RawRecordStatesTheRealOneThirdDegreeStep) {
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
    h->run([&] {
        for (auto const& f : testkit::wj716Scan(1, constant(811, 2500), constant(811, 400))) h->driver().ParseData(qbytes(f));
    });
    ASSERT_EQ(lasertest::raws().size(), 1u);
    auto const raw = lasertest::raws()[0];
    EXPECT_EQ(raw.angle_min, -45.0);
    EXPECT_EQ(raw.angle_max, 225.0);
    // One third has no exact binary form, so this sum is compared with a few units of rounding
    // allowed, while the two ends above are compared exactly.
    EXPECT_DOUBLE_EQ(raw.angle_min + 810 * raw.angle_increment, 225.0);
    // Distances arrive in millimetres and leave in metres, 2500 giving 2.5; intensities pass
    // through unscaled.
    EXPECT_EQ(raw.ranges[0], 2.5);
    EXPECT_EQ(raw.intensities[0], 400.0);
    EXPECT_EQ(raw.location, 1);
}

TEST_F(Wj716Lidars, ConversionTable) {
    struct Case {
        char const* label;
        std::vector<std::uint16_t> dist;  // the first beams; the rest at 5 m
        std::vector<std::uint16_t> intens;  // the first beams; the rest 1000
        bool save;
        double maxRange;
        std::vector<bool> kept;  // of the first beams
    };
    // The jump filter drops a beam only when three things meet: it is nearer than 2.0 m, its
    // intensity is below 350, and it lies off its neighbour, here by 0.1 m. The first two cases
    // differ only in intensity; the third differs from the first only in range. The last two cases
    // pin the limits: 0.02 m is already too near, while max_range itself still counts.
    Case const cases[] = {
        {"near beams below 350: the jump drops the second", {1500, 1600}, {100, 100}, false, 30, {true, false}},
        {"near beams at 350 stay", {1500, 1600}, {350, 350}, false, 30, {true, true}},
        {"at 2.0 m the filter is off", {2000, 2100}, {100, 100}, false, 30, {true, true}},
        {"0.02 m rejected, 0.021 m kept", {20, 21}, {1000, 1000}, false, 30, {false, true}},
        {"max_range accepted, beyond rejected", {5000, 5001}, {1000, 1000}, false, 5.0, {true, false}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint16_t> dist = constant(811, 5000);
        std::vector<std::uint16_t> intens = constant(811, 1000);
        // Beams 100.. so that beam 0's comparison with itself plays no part.
        std::copy(c.dist.begin(), c.dist.end(), dist.begin() + 100);
        std::copy(c.intens.begin(), c.intens.end(), intens.begin() + 100);
        // Beam 99 gets the same distance as beam 100, so beam 100 shows no jump. Left at 5 m, it
        // would put a 3.5 m step in front of a weak beam at 1.5 m, and the first beam would be
        // dropped as well.
        dist[99] = c.dist[0];
        intens[99] = 1000;
        laser::tagRobotLasersParams r = record("wj716udp");
        r.max_range = c.maxRange;
        std::vector<double> d(dist.begin(), dist.end()), in(intens.begin(), intens.end());
        // ConvertScan takes metres, whereas the tables above are in the millimetres the frames
        // carry.
        for (auto& v : d) v /= 1000.0;
        auto const conv = laser::wj716::ConvertScan(d, in, r, true, {0.3333333333333333, true});
        ASSERT_EQ(conv.complete.size(), 811u);
        // Rejected beams keep their place in the result, so index 100 + k still names the same
        // beam after others were refused.
        ASSERT_EQ(conv.scan.size(), 811u);
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            SCOPED_TRACE(k);
            // A rejected beam is stored as the point (0, 0). An accepted one cannot look like
            // that, since its distance is above 0.02 m and cosine and sine are never both zero.
            bool const kept = conv.scan[100 + k].x != 0.0 || conv.scan[100 + k].y != 0.0;
            EXPECT_EQ(kept, c.kept[k]);
            if (!kept) {
                EXPECT_EQ(conv.intensities[100 + k], 0.0);
            }
        }
    }
}

TEST_F(Wj716Lidars, CompleteScanHas811PointsWithOrWithoutSaveScanAndBeamZeroLiesAtPlus135) {
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "plain");
        lasertest::clearRecorded();
        laser::tagRobotLasersParams r = record("wj716udp");
        r.min_angle = -90 * kDeg;  // window on the negated angle: beams with −a in [−90°, 135°]
        std::unique_ptr<Wj716> h(makeWj716(r, clock_.sources()));
        // Set before any frame is parsed, because it decides how the scan is built: the window
        // then no longer removes points.
        h->driver().SetSaveScan(save);
        h->run([&] {
            for (auto const& f : testkit::wj716Scan(3, constant(811, 1000), constant(811, 500))) h->driver().ParseData(qbytes(f));
        });
        ASSERT_EQ(lasertest::completeScans().size(), 1u);
        EXPECT_EQ(lasertest::completeScans()[0]->scan.size(), 811u);
        ASSERT_EQ(lasertest::scans().size(), 1u);
        // Without save, beams 676 to 810 fall outside the window, 135 of them, and 811 - 135 = 676
        // remain. The complete scan above ignores the window in both modes.
        auto const& scan = lasertest::scans()[0]->scan;
        // −a ≤ 135° for every beam, −a ≥ −90° for a ≤ 90°: beams k with k/3 − 135 ≤ 90, k ≤ 675.
        EXPECT_EQ(scan.size(), save ? 811u : 676u);
        // Beam 0: a = −135°, point (cos a, −sin a) = bearing +135°.
        EXPECT_NEAR(scan[0].x, std::cos(135 * kDeg), 1e-9);
        EXPECT_NEAR(scan[0].y, std::sin(135 * kDeg), 1e-9);
        // Points and intensities are parallel arrays, so whatever removes a point has to remove
        // its intensity too.
        EXPECT_EQ(lasertest::scans()[0]->intensity.size(), scan.size());
    }
    // Mirrored, beam 0 takes beam 810's angle: bearing −135°.
    lasertest::clearRecorded();
    // A fresh record with the full window, so that beam 0 is not cut and index 0 still refers to
    // it after mirroring.
    laser::tagRobotLasersParams r = record("wj716udp");
    r.isMirror = true;
    std::unique_ptr<Wj716> h(makeWj716(r, clock_.sources()));
    h->run([&] {
        for (auto const& f : testkit::wj716Scan(3, constant(811, 1000), constant(811, 500))) h->driver().ParseData(qbytes(f));
    });
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_NEAR(lasertest::scans()[0]->scan[0].y, std::sin(-135 * kDeg), 1e-9);
}

// At 10 mm each beam lies below the 0.02 m limit, so nothing survives the conversion. The scan is
// delivered all the same, empty, and the logged size of 811 shows that the joining itself
// succeeded.
TEST_F(Wj716Lidars, EmptyScanIsStillReportedWithTwoErrorLines) {
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
    h->run([&] {
        for (auto const& f : testkit::wj716Scan(3, constant(811, 10), constant(811, 500))) h->driver().ParseData(qbytes(f));
    });
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_TRUE(lasertest::scans()[0]->scan.empty());
    EXPECT_TRUE(lasertest::hasLog("Location: 1. wj716 Empty Data. m_allDist size: 811"));
}

// ===================================== Wj716 cutter =====================================

TEST_F(Wj716Lidars, CutterTakesEveryCompleteFrameInOrderAndKeepsAPartialOne) {
    auto const scan = testkit::wj716Scan(5, constant(811, 3000), constant(811, 900));
    QByteArray const all = qbytes(scan);
    struct Case {
        char const* label;
        std::vector<QByteArray> reads;  // one read tick after each
        std::vector<std::size_t> scansAfter;
        std::vector<int> bufferAfter;
    };
    // Four frames make 3592 bytes. Cut at 3000, the first read holds three whole frames, 2694
    // bytes, and leaves 306 waiting for the rest. Fifty foreign bytes can be thrown away, but
    // three 02 bytes must stay, since they may be the start of a head made of four.
    Case const cases[] = {
        {"four frames in one read", {all}, {1}, {0}},
        {"garbage in front goes with the frame", {QByteArray("\x01\x02xyz") + all}, {1}, {0}},
        {"split inside the last frame", {all.left(3000), all.mid(3000)}, {0, 1}, {3000 - 3 * 898, 0}},
        {"no head at all", {QByteArray(50, 'x')}, {0}, {0}},
        {"three bytes stay", {QByteArray("\x02\x02\x02")}, {0}, {3}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
        // scansAfter and bufferAfter run parallel to reads and need one entry for each of its
        // elements. The scan counts are cumulative over the case.
        for (std::size_t k = 0; k < c.reads.size(); ++k) {
            SCOPED_TRACE(k);
            int size = 0;
            h->run([&] {
                // appendReceived only fills the buffer; the cutting and parsing happen in
                // ReadLaserData.
                h->driver().appendReceived(c.reads[k]);
                h->driver().ReadLaserData();
                size = h->driver().buffer().size();
            });
            EXPECT_EQ(lasertest::scans().size(), c.scansAfter[k]);
            EXPECT_EQ(size, c.bufferAfter[k]);
        }
    }
}

TEST_F(Wj716Lidars, IdleReadLogsDataLenAtDebugLevelAndDeviceStateIsLoggedButUsed) {
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
    auto frames = testkit::wj716Scan(5, constant(811, 3000), constant(811, 900));
    // The replacement keeps counter 5 and part 1, so it still joins with the other three. Only the
    // state values 4 and 7 are new, and they must cause a log line without costing the scan.
    frames[0] = testkit::wj716ScanFrame(5, 1, constant(405, 3000), 'S', 4, 7);
    h->run([&] {
        h->driver().ReadLaserData();
        h->driver().appendReceived(qbytes(frames));
        h->driver().ReadLaserData();
    });
    EXPECT_TRUE(hasLogLevel("Location: 1. data_len:0", common::debug));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Error device state: 4 7"));
    EXPECT_EQ(lasertest::scans().size(), 1u);
}

// The reply stands in front of the scan frames in one buffer, so the cutter must recognise it,
// step over it and go on to all four parts. The blanks around FW-9 are trimmed, and the published
// key ends in the laser's location.
TEST_F(Wj716Lidars, VersionReplyIsParsedBetweenFramesAndTheSearchGoesOn) {
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp"), clock_.sources()));
    QByteArray bytes = qbytes(testkit::wj716VersionReply("  FW-9 ", "ALG\0junk"));
    bytes.append(qbytes(testkit::wj716Scan(5, constant(811, 3000), constant(811, 900))));
    h->run([&] {
        h->driver().appendReceived(bytes);
        h->driver().ReadLaserData();
    });
    EXPECT_TRUE(lasertest::hasLog("Location: 1. 716 version:FW-9 algo-version:ALG"));
    EXPECT_EQ(h->driver().versionText(), "固件:FW-9算法:ALG");
    EXPECT_EQ(lasertest::scans().size(), 1u);
    auto const pool = lasertest::dataPool();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].first, "wj716_version_1");
    EXPECT_EQ(pool[0].second, "固件:FW-9算法:ALG");
}

// The version query goes out at InitLaser and every 5 s; the version is published once, every 30 s,
// and again after a silence of more than 5 s.
TEST_F(Wj716Lidars, VersionQueriesAndPublicationFollowTheClock) {
    testkit::UdpPeer lidar;
    laser::tagRobotLasersParams r = record("wj716udp", lidar.port(), 2);
    std::unique_ptr<Wj716> h(makeWj716(r, clock_.sources(), LaserWj716::UDP, true));
    Bytes query;
    int from = 0;
    ASSERT_TRUE(lidar.receive(query, from, 3000));
    EXPECT_EQ(query, testkit::wjCommandFrame(0x05, 5, 1, 0));
    // The port the query came from must be the one the driver reports as bound, because the
    // replies below are sent there.
    EXPECT_EQ(from, h->driver().localUdpPort());

    auto reply = [&] {
        lidar.sendTo(from, testkit::wj716VersionReply("FW1", "AL1"));
        // A scan keeps the silence clock at 0.
        for (auto const& f : testkit::wj716Scan(1, constant(811, 3000), constant(811, 900))) lidar.sendTo(from, f);
        // Counted after sending but before the first read() of the wait, so the wait ends on a
        // scan made from these frames.
        std::size_t const before = lasertest::scans().size();
        // An ASSERT inside a lambda leaves only the lambda. On failure the test is marked as
        // failed but carries on with the line after the call.
        ASSERT_TRUE(lasertest::waitUntil([&] {
            h->read();
            return lasertest::scans().size() > before;
        }));
    };
    reply();
    // The same version a second time at the same clock value: it must not be published again,
    // hence one pool entry below.
    reply();
    ASSERT_EQ(lasertest::dataPool().size(), 1u);
    EXPECT_EQ(lasertest::dataPool()[0], std::make_pair(std::string("wj716_version_2"), std::string("固件:FW1算法:AL1")));

    // 5 s later the query is sent again.
    clock_.advance(5000);
    h->read();
    ASSERT_TRUE(lidar.receive(query, from, 3000));
    EXPECT_EQ(query, testkit::wjCommandFrame(0x05, 5, 1, 0));

    // 30 s after the first publication it is repeated.
    clock_.advance(25000);
    // The clock stands at 30 s here. No reply is needed, since the version already known is what
    // gets repeated.
    h->read();
    EXPECT_EQ(lasertest::dataPool().size(), 2u);

    // A silence of more than 5 s forgets the version; the next reply publishes it at once.
    clock_.advance(5100);
    // This is the first check() of the test. The last scan came at 0 s and the clock now reads
    // 5000 + 25000 + 5100 = 35100 ms, well over the 5 s of silence allowed.
    h->check();
    EXPECT_TRUE(h->driver().versionText().empty());
    std::size_t const before = lasertest::dataPool().size();
    Bytes again;
    int from2 = 0;
    // The socket was recreated and bound anew by the re-initialisation; its query tells the new port.
    while (lidar.receive(again, from2, 200)) from = from2;
    reply();
    // Only 5.1 s have passed since the second publication, so the 30 s repeat cannot explain this
    // entry. It comes from the version having been forgotten.
    EXPECT_EQ(lasertest::dataPool().size(), before + 1);
}

TEST_F(Wj716Lidars, SilenceGivesLevelOneThenOneRecreationThenPacedReinitialisation) {
    testkit::UdpPeer lidar;
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp", lidar.port()), clock_.sources(), LaserWj716::UDP, true));
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 0));
    clock_.advance(300);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 1));
    EXPECT_FALSE(hasException(8, 2));
    // Silence now totals 1200 ms. Two checks at the same clock value must still recreate the
    // socket only once.
    clock_.advance(900);
    h->check();
    h->check();
    EXPECT_EQ(countException(8, 2), 1);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. new udp socket"));
    EXPECT_EQ(h->driver().localUdpPort(), 0);  // recreated: unbound until re-initialised
    // Past 5 s: re-initialised at most once a second, not on every 100 ms check.
    Bytes q;
    int from = 0;
    // Empties the peer of the query sent at start-up, which would otherwise be counted below.
    while (lidar.receive(q, from, 50)) {
    }
    clock_.advance(4000);
    int queries = 0;
    // The checks run at 5200, 5300 and so on to 7100 ms of silence. Re-initialising once a second
    // gives two or three queries over that span; doing it on each check would give twenty.
    for (int i = 0; i < 20; ++i) {  // 2 s of checks
        h->check();
        clock_.advance(100);
    }
    while (lidar.receive(q, from, 200)) ++queries;
    EXPECT_GE(queries, 2);
    EXPECT_LE(queries, 3);
    EXPECT_NE(h->driver().localUdpPort(), 0);
}

// ===================================== Wj716 against its simulator =====================================

TEST_F(Wj716Lidars, Wj716OverTcpAndUdpAgainstItsSimulator) {
    for (bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        lasertest::clearRecorded();
        testkit::WjSimOptions o;
        o.udp = udp;
        // Faulty frames are mixed in with the good ones, so the test covers both the check error
        // log and that scans still come out whole around them.
        o.mixErrors = true;
        // Declared before the harness, so the driver is destroyed first and never outlives the
        // peer it talks to.
        auto sim = std::make_unique<testkit::WjSim>(o, constant(811, 4000), constant(811, 800));
        int const port = sim->port();
        laser::tagRobotLasersParams r = record(udp ? "wj716udp" : "wj716", port);
        Wj716 h([udp] { return new LaserWj716(udp ? LaserWj716::UDP : LaserWj716::TCP); }, r,
                lasertest::systemClockSources());
        ASSERT_TRUE(pumpUntil(h, [] { return lasertest::scans().size() >= 8 && !lasertest::dataPool().empty(); }));
        auto const s = lasertest::scans()[0];
        EXPECT_EQ(s->scan.size(), 811u);
        EXPECT_EQ(s->intensity, std::vector<double>(811, 800));
        EXPECT_GE(lasertest::completeScans().size(), 8u);
        EXPECT_GE(lasertest::raws().size(), 8u);
        EXPECT_EQ(lasertest::dataPool()[0], std::make_pair(std::string("wj716_version_1"),
                                                            std::string("固件:FW-1.2.3算法:ALG-4.5")));
        EXPECT_TRUE(lasertest::hasLog("Location: 1. BCC error"));
        EXPECT_GE(sim->versionQueries(), 1);

        // The lidar goes away: levels 1 and 2; back again, scans resume.
        sim->pause(true);
        // Cleared after the pause, so that the levels found below belong to this outage.
        lasertest::clearRecorded();
        ASSERT_TRUE(pumpUntil(h, [] { return hasException(8, 2); }, 5000));
        EXPECT_TRUE(hasException(8, 1));
        sim->pause(false);
        lasertest::clearRecorded();
        EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty(); }, 20000));
        // Only TCP has a connection to restore, so only there is the reconnect line expected.
        if (!udp) {
            EXPECT_TRUE(lasertest::hasLog("Location: 1. Laser wj716 reconnect success"));
        }
    }
}

TEST_F(Wj716Lidars, UdpDatagramsFromAnotherAddressAreDropped) {
    testkit::UdpPeer lidar;
    std::unique_ptr<Wj716> h(makeWj716(record("wj716udp", lidar.port()), clock_.sources(), LaserWj716::UDP, true));
    int const port = h->driver().localUdpPort();
    ASSERT_NE(port, 0);
    for (auto const& f : testkit::wj716Scan(1, constant(811, 3000), constant(811, 900))) {
        ASSERT_TRUE(testkit::sendFromSecondLoopback(port, f));
    }
    ASSERT_TRUE(lasertest::waitUntil([&] {
        h->read();
        return lasertest::hasLog("Location: 1. Dropping datagrams from 127.0.0.2, not the lidar's address 127.0.0.1");
    }));
    // The log line above may appear after the first datagram alone. These extra reads over about
    // 100 ms give the other three time to arrive; without them an empty result would prove little.
    for (int i = 0; i < 20; ++i) {
        h->read();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(lasertest::scans().empty());
    EXPECT_EQ(h->driver().buffer().size(), 0);
}

// ===================================== mini =====================================

std::unique_ptr<Mini> makeMini(laser::tagRobotLasersParams const& r, laser::LaserSources s, int commandPort = 6060,
                               bool init = false, int protocol = LaserWj716Mini::UDP) {
    // The lambda copies the protocol and port. By default nothing is initialised, as most mini
    // tests put bytes into the buffer directly and need no socket.
    return std::make_unique<Mini>([=] { return new LaserWj716Mini(protocol, commandPort); }, r, std::move(s), init);
}

TEST_F(Wj716Lidars, MiniPacketsInOrderGiveOneScanFromMinus135) {
    auto const scan = testkit::wjMiniScan(42, constant(1081, 2000), constant(1081, 600));
    testkit::WjMiniFrame newId;
    newId.scanId = 43;
    newId.packet = 2;
    newId.values = constant(540, 2000);
    struct Case {
        char const* label;
        std::vector<Bytes> frames;
        std::size_t scans;
    };
    // Unlike the Wj716, the mini accepts packets only in the order 1, 2, 3, 4, and a scan must
    // begin with packet 1. A late or repeated packet loses or adds nothing beyond its own scan,
    // and it is not a frame error, so the socket stays.
    Case const cases[] = {
        {"1,2,3,4", {scan[0], scan[1], scan[2], scan[3]}, 1},
        {"1,3,2,4", {scan[0], scan[2], scan[1], scan[3]}, 0},
        {"new id with packet 2 loses the scan", {scan[0], testkit::wjMiniFrame(newId), scan[1], scan[2], scan[3]}, 0},
        {"a repeated packet 4 converts nothing more", {scan[0], scan[1], scan[2], scan[3], scan[3], scan[2]}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        auto h = makeMini(record("wj716mini-udp"), clock_.sources());
        h->run([&] {
            for (auto const& f : c.frames) h->driver().appendReceived(qbytes(f));
            h->driver().handleFrames();
        });
        ASSERT_EQ(lasertest::scans().size(), c.scans);
        EXPECT_EQ(h->driver().recreations(), 0);
        if (c.scans == 1) {
            auto const& s = lasertest::scans()[0]->scan;
            // 270° at 0.25° is 1080 steps and so 1081 beams. The mini starts at -135°, whereas
            // beam 0 of the Wj716 lies at +135°.
            ASSERT_EQ(s.size(), 1081u);
            EXPECT_NEAR(s[0].x, 2 * std::cos(-135 * kDeg), 1e-9);
            EXPECT_NEAR(s[0].y, 2 * std::sin(-135 * kDeg), 1e-9);
            EXPECT_NEAR(s[1080].y, 2 * std::sin(135 * kDeg), 1e-9);
            ASSERT_EQ(lasertest::raws().size(), 1u);
            EXPECT_EQ(lasertest::raws()[0].angle_increment, 0.25);
        }
    }
}

TEST_F(Wj716Lidars, MiniFrameErrorsDropTheBufferAndRecreateTheSocket) {
    auto const scan = testkit::wjMiniScan(42, constant(1081, 2000), constant(1081, 600));
    Bytes badCheck = scan[0];
    // The check byte sits three from the end, in front of the two closing bytes, just as byte 31
    // does in a 34-byte command.
    badCheck[badCheck.size() - 3] ^= 1;
    // The byte at m − 4 lies outside the check: changing it keeps the frame good.
    Bytes lastValueChanged = scan[0];
    lastValueChanged[lastValueChanged.size() - 4] ^= 1;
    testkit::WjMiniFrame undecodable;
    undecodable.cls = 3;
    Bytes tooLong = scan[0];
    // Byte 2 is the high byte of the length, so the frame now claims at least 0x7F00 = 32512
    // bytes. Waiting for that many would stall the driver, so the length is refused at once.
    tooLong[2] = 0x7F;
    struct Case {
        char const* label;
        Bytes bytes;
        int recreations;
        char const* log;
    };
    // The last case is a legitimate short frame: its length 0x1A = 26 plus 4 gives the 30 bytes
    // listed. It has no closing EE EE and still must not cost the socket.
    Case const cases[] = {
        {"unknown head", Bytes{0x01, 0x02, 0x03, 0x04, 0x05}, 1, nullptr},
        {"wrong check byte", badCheck, 1, "Location: 1. socket错误:校验错误"},
        {"byte m-4 outside the check", lastValueChanged, 0, nullptr},
        {"undecodable class", testkit::wjMiniFrame(undecodable), 1, "Location: 1. socket错误:解码错误"},
        {"length beyond the largest frame", tooLong, 1, nullptr},
        {"version reply", testkit::wjMiniVersionReply(), 0, "Location: 1. 正在扫描！"},
        {"short answer to the start command", Bytes{0xFF, 0xAA, 0x00, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0}, 0, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        auto h = makeMini(record("wj716mini-udp"), clock_.sources());
        // Starts at -1, so that a 0 below can only have come from the buffer.
        int size = -1;
        h->run([&] {
            // A good frame follows each sample. After an error it must be gone too, because the
            // whole buffer is discarded rather than searched for the next head.
            h->driver().appendReceived(qbytes(c.bytes) + qbytes(scan[1]));
            h->driver().handleFrames();
            size = h->driver().buffer().size();
        });
        EXPECT_EQ(h->driver().recreations(), c.recreations);
        if (c.recreations > 0) {
            EXPECT_EQ(size, 0);
            EXPECT_TRUE(hasException(8, 2));
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(lasertest::hasLog(c.log));
        }
    }
    // The unknown head's dump: the first 64 bytes with blanks between them.
    auto h = makeMini(record("wj716mini-udp"), clock_.sources());
    h->run([&] {
        h->driver().appendReceived(QByteArray("\x01\x02\x03\x04\x05"));
        h->driver().handleFrames();
    });
    EXPECT_TRUE(lasertest::hasLog("Location: 1. socket错误:未知数据头01 02 03 04 05"));
}

// One byte short, the frame must stay in the buffer whole and unparsed. The missing byte then
// completes it, and the expected packet number moves from 1 to 2.
TEST_F(Wj716Lidars, MiniWaitsForTheLastByteOfAFrame) {
    auto const scan = testkit::wjMiniScan(42, constant(1081, 2000), constant(1081, 600));
    auto h = makeMini(record("wj716mini-udp"), clock_.sources());
    int size = 0;
    QByteArray const f = qbytes(scan[0]);
    h->run([&] {
        h->driver().appendReceived(f.left(f.size() - 1));
        h->driver().handleFrames();
        size = h->driver().buffer().size();
    });
    EXPECT_EQ(size, f.size() - 1);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. 数据量过少:"));
    h->run([&] {
        h->driver().appendReceived(f.right(1));
        h->driver().handleFrames();
        size = h->driver().buffer().size();
    });
    EXPECT_EQ(size, 0);
    EXPECT_EQ(h->driver().pkgNumber(), 2u);
}

TEST_F(Wj716Lidars, MiniDeviceFaultStandsAgainstTimeoutAndReconnect) {
    auto h = makeMini(record("wj716mini-udp"), clock_.sources());
    auto frames = testkit::wjMiniScan(42, constant(1081, 2000), constant(1081, 600), 3);
    frames[0][26] = 0;
    frames[0][27] = 3;
    h->run([&] {
        h->driver().appendReceived(qbytes(frames[0]));
        h->driver().handleFrames();
    });
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 4));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. 设备报错 exception:3"));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. 掉线次数从0 更新为 3"));
    EXPECT_EQ(h->driver().dropCount(), 3);
    // Silence: level 1 and the recreation's level 2 are refused while the fault stands.
    clock_.advance(1200);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 4));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. LASER_EXC_DEVICE_ERROR 优先级 大于 LASER_EXC_TIMEOUT"));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. LASER_EXC_DEVICE_ERROR 优先级 大于 LASER_EXC_RECONNECT"));
    EXPECT_FALSE(hasException(8, 1));
    // Scans again: level 0 replaces it; then a time-out is sent.
    h->run([&] { h->driver().InitLaser(); });
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 0));
    clock_.advance(300);
    h->check();
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(8, 1));
}

TEST_F(Wj716Lidars, MiniUdpSendsStartToTheCommandPortAndVersionToTheLidarPort) {
    // Two separate peers, so that a command sent to the wrong port shows up as a failed receive.
    testkit::UdpPeer lidar;
    testkit::UdpPeer commands;
    auto h = makeMini(record("wj716mini-udp", lidar.port()), clock_.sources(), commands.port(), true);
    Bytes got;
    int from = 0;
    ASSERT_TRUE(commands.receive(got, from, 3000));
    EXPECT_EQ(got, testkit::wjCommandFrame(0x0D, 2, 2, 1));
    ASSERT_TRUE(lidar.receive(got, from, 3000));
    EXPECT_EQ(got, testkit::wjCommandFrame(0x00, 6, 1, 0));
    EXPECT_EQ(h->driver().versionTries(), 1);
    clock_.advance(5000);
    // With no reply to the first version query, a second goes out after 5 s and the try counter
    // rises to 2.
    h->read();
    ASSERT_TRUE(lidar.receive(got, from, 3000));
    EXPECT_EQ(h->driver().versionTries(), 2);
    h->run([&] { h->driver().CloseLaser(); });
    // Closing over UDP sends the stop command, and to the command port, like the start.
    ASSERT_TRUE(commands.receive(got, from, 3000));
    EXPECT_EQ(got, testkit::wjCommandFrame(0x0D, 2, 2, 0));
}

TEST_F(Wj716Lidars, MiniTcpCloseSendsNothing) {
    testkit::TcpPeer lidar;
    auto h = makeMini(record("wj716mini", lidar.port()), lasertest::systemClockSources(), 6060, true,
                      LaserWj716Mini::TCP);
    ASSERT_TRUE(lidar.waitClient(3000));
    Bytes start;
    // TCP keeps no message boundaries, so the bytes are collected until both 34-byte commands are
    // in, 68 in all. Here start and version share one connection, start first.
    ASSERT_TRUE(lasertest::waitUntil([&] {
        Bytes const in = lidar.read(20);
        start.insert(start.end(), in.begin(), in.end());
        return start.size() >= 68;
    }));
    Bytes expected = testkit::wjCommandFrame(0x0D, 2, 2, 1);
    Bytes const version = testkit::wjCommandFrame(0x00, 6, 1, 0);
    expected.insert(expected.end(), version.begin(), version.end());
    EXPECT_EQ(start, expected);
    h->run([&] { h->driver().CloseLaser(); });
    // No stop command may follow within 200 ms of the close, in contrast to UDP.
    EXPECT_TRUE(lidar.read(200).empty());
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Close Laser"));
}

TEST_F(Wj716Lidars, MiniOverTcpAndUdpAgainstItsSimulator) {
    for (bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        lasertest::clearRecorded();
        testkit::WjSimOptions o;
        o.mini = true;
        o.udp = udp;
        auto sim = std::make_unique<testkit::WjSim>(o, constant(1081, 3000), constant(1081, 700));
        int const port = sim->port();
        laser::tagRobotLasersParams r = record(udp ? "wj716mini-udp" : "wj716mini", port);
        // The simulator answers on a single port, so its port is passed as the command port as
        // well as in the record.
        Mini h([udp, port] { return new LaserWj716Mini(udp ? LaserWj716Mini::UDP : LaserWj716Mini::TCP, port); }, r,
               lasertest::systemClockSources());
        bool const flowing = pumpUntil(h, [] { return lasertest::scans().size() >= 5; });
        // Prints the driver's log before the assertion below ends the test.
        if (!flowing) {
            for (auto const& l : lasertest::logs()) std::cout << l.text << std::endl;
        }
        ASSERT_TRUE(flowing);
        EXPECT_EQ(lasertest::scans()[0]->scan.size(), 1081u);
        EXPECT_EQ(lasertest::scans()[0]->intensity, std::vector<double>(1081, 700));
        EXPECT_GE(sim->starts(), 1);
        EXPECT_GE(sim->versionQueries(), 1);
        EXPECT_EQ(h.driver().recreations(), 0);
        // A device fault: level 4 for as long as the lidar reports it.
        sim->setFault(3);
        EXPECT_TRUE(pumpUntil(h, [] { return hasException(8, 4); }));
        sim->setFault(0);
        // Cleared once the fault is lifted, so that the level 0 awaited below is a new one and not
        // left over from before the fault.
        lasertest::clearRecorded();
        EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty() && hasException(8, 0); }));
        // Gone and back.
        sim->pause(true);
        lasertest::clearRecorded();
        ASSERT_TRUE(pumpUntil(h, [] { return hasException(8, 2); }, 5000));
        EXPECT_TRUE(hasException(8, 1));
        sim->pause(false);
        lasertest::clearRecorded();
        EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty(); }, 20000));
        // Only the UDP variant sends a stop on closing. The wait is needed because the simulator
        // receives it some time after CloseLaser has returned.
        if (udp) {
            h.run([&] { h.driver().CloseLaser(); });
            EXPECT_TRUE(lasertest::waitUntil([&] { return sim->stops() >= 1; }));
        }
    }
}

}  // namespace

}  // namespace laser_wj716_test
