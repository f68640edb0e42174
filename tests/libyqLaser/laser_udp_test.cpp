// LaserUDP, the driver of the system's own lidar protocol: the datagram pipeline, reassembly, expiry
// and store limits driven directly; reporting and status on a worker with a hand-moved clock; and a
// simulator on 127.0.0.1 sending shuffled multi-packet scans at 25 Hz to the real socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/Laser_UDP.h"
#include "yqCommon/time_utils.h"

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using lasertest::waitUntil;
using testkit::Bytes;

// Checks LaserUDP from the bytes of its protocol up to the reported scan. Most tests build a
// driver without a socket and pass datagrams to processDatagram through feed(); read() then
// reports a completed scan and check() the status. A scan is identified by its time stamp and
// needs its parameter packet and its data packets in whatever order they come. Stamps are chosen
// around kNow, in milliseconds, because the driver compares them with its clock and drops scans
// that are too old. The last tests use the real socket, the system clock and the receive thread.
constexpr std::uint64_t kNow = 1700000000000ull;

laser::tagRobotLasersParams udpRecord(int location = 1) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.protocol = "UDP";
    return p;
}

// Runs the whole datagram path on the calling thread. True means that processing ran to its end,
// not that a scan was completed: a scan lacking its parameter packet also gives true.
bool feed(LaserUDP& d, Bytes const& datagram) {
    return d.processDatagram(reinterpret_cast<char const*>(datagram.data()), static_cast<int>(datagram.size()));
}

std::vector<float> constantRanges(std::size_t n, float r) { return std::vector<float>(n, r); }

class LaserUdp : public ::testing::Test {
protected:
    void SetUp() override {
        lasertest::clearRecorded();
        // The wall clock starts at kNow, so scans stamped close to it count as fresh. Left at
        // another time, the first read() could expire them before they are reported.
        clock_.wallMs.store(kNow);
    }
    // A driver without socket on a worker, on the hand-moved clock.
    std::unique_ptr<DriverHarness<LaserUDP>> offline(laser::tagRobotLasersParams const& record = udpRecord()) {
        // Returned by pointer so that a test can build one driver per table case with its own
        // record. The driver keeps reading clock_, which must therefore outlive it; as a fixture
        // member it does.
        return std::make_unique<DriverHarness<LaserUDP>>([] { return new LaserUDP("0"); }, record, clock_.sources(),
                                                         false);
    }
    ManualClock clock_;
};

// 1081 ranges are 4324 bytes, sent as 300 ranges per packet. A full packet has 32 bytes of head
// and header, 1200 of payload and 2 of CRC, 1234 in all; the last has 4324 - 3600 = 724 + 34 =
// 758. The parameter packet carries six floats: 24 + 34 = 58.
TEST(LaserUdpFrames, A1081RangeScanEncodesAsTheProtocolDescribes) {
    testkit::OwnLidarParams params;
    std::vector<Bytes> const packets = testkit::ownLidarScan(kNow, params, constantRanges(1081, 2.0f));
    ASSERT_EQ(packets.size(), 5u);
    std::vector<std::size_t> sizes;
    for (auto const& p : packets) sizes.push_back(p.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{58, 1234, 1234, 1234, 758}));
    // The parameter packet's head and header, byte for byte.
    Bytes const head(packets[0].begin(), packets[0].begin() + 32);
    // After four head bytes come the time stamp in eight bytes, high byte first, and then 32-bit
    // fields: the header length 28, the scan's data size 0x10E4 = 4324, this packet's payload 24,
    // the number of data packets 4, and index 0, which marks the parameter packet.
    Bytes const expected = {0xAC, 0xED, 0x22, 0x09, 0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00, 0, 0, 0, 28,
                            0x00, 0x00, 0x10, 0xE4, 0, 0, 0, 24, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(head, expected);
    // Data packet 4 carries the last 181 ranges: 724 payload bytes; 2.0f is 40 00 00 00.
    EXPECT_EQ(packets[4][23], 0xD4);
    // 724 is 0x02D4, so the low byte of the payload length is D4; byte 31 is the low byte of the
    // packet index.
    EXPECT_EQ(packets[4][31], 4);
    EXPECT_EQ(packets[4][32], 0x40);
    // 0x4B37 is the published check value of CRC-16/MODBUS for this text. It ties the simulator's
    // bitwise routine to the standard before the driver's table version is compared with it.
    EXPECT_EQ(testkit::crc16ModbusBitwise(reinterpret_cast<std::uint8_t const*>("123456789"), 9), 0x4B37);
    // The trailer: CRC of the payload only, high byte first, the same by the robot's table.
    Bytes const& last = packets[4];
    // The 34 bytes taken off are the 32 before the payload and the two of the CRC itself.
    std::uint16_t const crc = common::calculateCRC16(last.data() + 32, last.size() - 34);
    EXPECT_EQ(last[last.size() - 2], crc >> 8);
    EXPECT_EQ(last[last.size() - 1], crc & 0xFF);
}

TEST_F(LaserUdp, DatagramsFailingTheBasicChecksAreDroppedWithTheirLine) {
    auto h = offline();
    // A complete scan in one data packet: 4 bytes in total, packet 1 of 1. Each faulty datagram
    // below is derived from it or built by hand to fail one particular check.
    Bytes const valid = testkit::ownLidarDatagram(kNow, 4, 1, 1, testkit::bigEndianFloats({1.0f}));
    Bytes swapped = valid;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    Bytes notScan = valid;
    notScan[3] = 8;
    Bytes anyHead = valid;
    anyHead[0] = anyHead[1] = anyHead[2] = 0x00;
    // Byte 3 holds the packet type, and 9 means a scan. It is set here so that the datagram passes
    // the type check and is refused for its missing header.
    Bytes n20(20, 0);
    n20[3] = 9;
    // The payload size is the datagram size minus 34. For 32 and 33 bytes this gives -2 and -1,
    // which the log prints as the unsigned values 4294967294 and 4294967295. Both must be stopped
    // before such a size is used as a length.
    Bytes n32(valid.begin(), valid.begin() + 32);
    Bytes n33(valid.begin(), valid.begin() + 33);
    struct Case {
        char const* label;
        Bytes datagram;
        // The expected return value. It is true only for the row whose datagram gets past all the
        // basic checks.
        bool ranToCompletion;
        std::string line;
    };
    Case const cases[] = {
        {"3 bytes", Bytes{0, 0, 9}, false, "Location: 1. Error:less than 4 byte"},
        {"20 bytes", n20, false, "Location: 1. Error:Insufficient data for package header (expected 28 bytes)"},
        {"not a scan", notScan, false, "Location: 1. Error:not laser scan"},
        {"32 bytes", n32, false, "Location: 1. Error: Packet size mismatch, dropping packet4 4294967294"},
        {"33 bytes", n33, false, "Location: 1. Error: Packet size mismatch, dropping packet4 4294967295"},
        {"swapped CRC", swapped, false, "Location: 1. Error: Packet failed CRC16 validation, dropping packet"},
        // The head's first three bytes are not checked: the one-packet scan is complete, and only the
        // missing parameter packet stops it.
        {"any head bytes", anyHead, true,
         "Location: 1. Error:No data_params_ entry found for timestamp: " + std::to_string(kNow)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        EXPECT_EQ(feed(h->driver(), c.datagram), c.ranToCompletion);
        EXPECT_TRUE(lasertest::hasLog(c.line)) << c.line;
        EXPECT_TRUE(lasertest::scans().empty());
    }
}

TEST_F(LaserUdp, ParameterPacketRules) {
    auto h = offline();
    struct Case {
        char const* label;
        float increment;
        std::size_t payloadFloats;
        bool stored;
    };
    // The step between ranges must be a number and at least 0.0001. As a float, 0.0001f is about
    // 0.0000999999975, just under that limit, hence the accepted row with 0.00011.
    Case const cases[] = {
        {"0.00011 accepted", 0.00011f, 6, true},
        {"0.0001 lies below in single precision", 0.0001f, 6, false},
        {"negative", -0.01f, 6, false},
        {"NaN", NAN, 6, false},
        {"payload of 5 floats", 0.01f, 5, false},
    };
    std::uint64_t ts = kNow;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh stamp for each case keeps an entry stored by an earlier case from influencing
        // the result.
        ++ts;
        std::vector<float> values = {0, 0, 0, c.increment, 0, 10};
        // Cutting the list to five floats gives 20 bytes of payload, the length named in the log
        // line checked at the end.
        values.resize(c.payloadFloats);
        Bytes const payload = testkit::bigEndianFloats(values);
        // The header starts after the four head bytes. It is parsed here by hand because the test
        // calls the parameter handler directly, without the checks that processDatagram makes
        // first.
        auto const header = common::PkgHeader_exchange(
            testkit::ownLidarDatagram(ts, 8, 1, 0, payload).data() + 4);
        Bytes const datagram = testkit::ownLidarDatagram(ts, 8, 1, 0, payload);
        EXPECT_EQ(h->driver().processParameterPacket(header, reinterpret_cast<char const*>(datagram.data()),
                                                     static_cast<int>(datagram.size())),
                  c.stored);
    }
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Error:params_s data Error###############"));
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. Error:Parameter packet too short: 20 bytes"));
}

TEST_F(LaserUdp, ShuffledPacketsCompleteOneScan) {
    auto h = offline();
    testkit::OwnLidarParams params;
    // With this step the last of the 1081 ranges lies at 1080 x 0.005 = 5.4 rad, inside one turn.
    // At 0.01 it would lie at 10.8 rad, and the conversion drops angles out of range, so the count
    // below would fall short.
    params.angle_increment = 0.005f;
    auto packets = testkit::ownLidarScan(kNow, params, constantRanges(1081, 3.0f));
    // The fixed seed gives the same order on every run with a given library, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::shuffle(packets.begin(), packets.end(), rng);
    for (auto const& p : packets) feed(h->driver(), p);
    EXPECT_TRUE(h->driver().hasScan(kNow));
    EXPECT_EQ(h->driver().processCompleteData(kNow).size(), 1081u);
}

TEST_F(LaserUdp, DataBeforeParametersCompletesWhenTheParametersCome) {
    auto h = offline();
    auto const packets = testkit::ownLidarScan(kNow, {}, constantRanges(600, 3.0f));
    feed(h->driver(), packets[1]);
    // The text after the colon comes from the exception of std::map::at: no entry exists yet for
    // this stamp. The packet's ranges must be kept all the same, as the end of the test shows.
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Error: updating received count: map::at"));
    feed(h->driver(), packets[2]);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Error:No data_params_ entry found for timestamp: " +
                                  std::to_string(kNow)));
    // All data is present but there are no angles to place it with, so the scan must not count as
    // complete. The parameter packet, coming last, has to trigger the completion check itself.
    EXPECT_FALSE(h->driver().hasScan(kNow));
    feed(h->driver(), packets[0]);
    EXPECT_TRUE(h->driver().hasScan(kNow));
}

TEST_F(LaserUdp, RepeatedPacketCountsAgainAndMissingRangesAreDropped) {
    auto h = offline();
    auto const packets = testkit::ownLidarScan(kNow, {}, constantRanges(600, 3.0f));
    feed(h->driver(), packets[0]);
    feed(h->driver(), packets[1]);
    // Packets are counted, not told apart: the same one twice makes two of two, and the scan
    // completes although packet 2 never came. Its 300 slots hold no valid range and are dropped in
    // the conversion, leaving 300 of 600 points.
    feed(h->driver(), packets[1]);
    ASSERT_TRUE(h->driver().hasScan(kNow));
    EXPECT_EQ(h->driver().processCompleteData(kNow).size(), 300u);
}

TEST_F(LaserUdp, HeaderRulesRefuseDataPackets) {
    auto h = offline();
    // A full payload with a correct CRC, so each datagram passes the basic checks and is refused
    // by the header rule its row names.
    Bytes const onePayload = testkit::bigEndianFloats(constantRanges(300, 1.0f));
    struct Case {
        char const* label;
        Bytes datagram;
        std::string line;
    };
    // In the first row 2400 bytes make a buffer of 600 floats, and packet 3 would start at (3 - 1)
    // x 300 = 600, one past the last slot. The rows also differ in time stamp, so what one leaves
    // in the store cannot affect the next.
    Case const cases[] = {
        {"index beyond the buffer", testkit::ownLidarDatagram(kNow + 1, 2400, 3, 3, onePayload),
         "Location: 1. Error:Index out of bounds! Target index: 600, Buffer size: 600, Package: 3/3"},
        {"more than 100 packets", testkit::ownLidarDatagram(kNow + 2, 2400, 101, 1, onePayload),
         "Location: 1. Error:Invalid total package number: 101"},
        {"data size above 400000", testkit::ownLidarDatagram(kNow + 3, 400004, 2, 1, onePayload),
         "Location: 1. Error:Invalid data size: 400004"},
        {"index beyond the total", testkit::ownLidarDatagram(kNow + 4, 2400, 2, 3, onePayload),
         "Location: 1. Error:Invalid package index: 3 / 2"},
        {"time stamp 0", testkit::ownLidarDatagram(0, 2400, 2, 1, onePayload), "Location: 1. Error:Invalid timestamp: 0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        feed(h->driver(), c.datagram);
        EXPECT_TRUE(lasertest::hasLog(c.line)) << c.line;
    }
}

TEST_F(LaserUdp, ExpiryRemovesOldAndFutureScansOnEveryReadTick) {
    auto h = offline();
    // Only the parameter packet is fed, so the scan is opened and stays incomplete. It can then
    // leave the store through expiry alone, never through a report.
    auto partial = [&](std::uint64_t ts) { feed(h->driver(), testkit::ownLidarScan(ts, {}, constantRanges(600, 3.0f))[0]); };
    partial(kNow - 2000);
    partial(kNow + 5000);
    partial(kNow - 500);
    EXPECT_EQ(h->driver().pendingScans(), 3u);
    // At kNow the scans 2000 ms old and 5000 ms ahead go, and the one 500 ms old stays. After
    // another 600 ms it is 1100 ms old, past the limit of one second.
    h->read();  // nothing to report, the expiry still runs
    EXPECT_EQ(h->driver().pendingScans(), 1u);
    clock_.advance(600);
    h->read();
    EXPECT_EQ(h->driver().pendingScans(), 0u);
    // The byte count must return to zero together with the scans; a remainder would build up and
    // use the limit on the store.
    EXPECT_EQ(h->driver().storeBytes(), 0u);
}

TEST_F(LaserUdp, EndlessNewTimeStampsCannotGrowTheStore) {
    auto h = offline();
    // The stamps run from 900 to 781 ms before kNow, all younger than the expiry, and read() is
    // not called. Only the limits on scans and bytes can hold the store down: 120 scans of 400000
    // announced bytes would be 48 MB.
    for (std::uint64_t i = 0; i < 120; ++i) {
        feed(h->driver(), testkit::ownLidarScan(kNow - 900 + i, {}, constantRanges(100000, 1.0f))[0]);
    }
    EXPECT_LE(h->driver().pendingScans(), LaserUDP::kMaxScansInFlight);
    EXPECT_LE(h->driver().storeBytes(), LaserUDP::kMaxStoreBytes);
    // Guards against passing for the wrong reason, since a driver that refused every packet would
    // also meet the two upper limits.
    EXPECT_GT(h->driver().pendingScans(), 0u);
}

// Sends a complete scan of n ranges of 1 m, 0.01 rad apart from angle 0.
void sendScan(LaserUDP& d, std::uint64_t ts, std::size_t n, float range = 1.0f) {
    // The parameter packet goes first and the data follows in order, so the scan is complete when
    // the call returns, ready for the next read().
    for (auto const& p : testkit::ownLidarScan(ts, {}, constantRanges(n, range))) feed(d, p);
}

TEST_F(LaserUdp, EachCompletedScanIsReportedOncePlacedWithTheMount) {
    laser::tagRobotLasersParams record = udpRecord();
    record.laserPose = {1.0, 0.0, M_PI / 2};
    auto h = offline(record);
    sendScan(h->driver(), kNow, 100);
    // One completed scan and five ticks must give one report, so a tick without a new scan sends
    // nothing again.
    for (int i = 0; i < 5; ++i) h->read();
    auto const scans = lasertest::scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]->scan.size(), 100u);
    EXPECT_EQ(scans[0]->location, 1);
    EXPECT_EQ(scans[0]->timestamp, kNow);  // stamped "now" on the hand-moved clock
    // Range 0 lies at angle 0 and 1 m. The mount turns it from (1, 0) to (0, 1) and shifts it to
    // (1, 1).
    EXPECT_NEAR(scans[0]->scan[0].x, 1.0, 1e-6);
    EXPECT_NEAR(scans[0]->scan[0].y, 1.0, 1e-6);
    EXPECT_EQ(scans[0]->intensity, std::vector<double>(100, 1.0));
    sendScan(h->driver(), kNow + 40, 100);
    h->read();
    EXPECT_EQ(lasertest::scans().size(), 2u);
}

// A scan needs more than 30 points to be reported. The second scan has a later stamp, so it is
// newer than the refused one and the point count alone decides.
TEST_F(LaserUdp, ThirtyOnePointsAreReportedThirtyAreNot) {
    auto h = offline();
    sendScan(h->driver(), kNow - 10, 30);
    h->read();
    EXPECT_TRUE(lasertest::scans().empty());
    sendScan(h->driver(), kNow, 31);
    h->read();
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_EQ(lasertest::scans()[0]->scan.size(), 31u);
}

TEST_F(LaserUdp, FrameChecksStopTheReport) {
    struct Case {
        char const* label;
        algo::orientedpoint<double, double> pose;
        char const* line;
    };
    // A mount far away rounds every point onto one place (repeats); a mount that is not a number drops
    // every point (empty frame).
    Case const cases[] = {
        {"repeated points", {1e20, 1e20, 0.0}, "UDP laser frame has Same or Zero count"},
        {"empty after the mount", {NAN, 0.0, 0.0}, "UDP laser frame after change Empty"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        laser::tagRobotLasersParams record = udpRecord();
        record.laserPose = c.pose;
        auto h = offline(record);
        sendScan(h->driver(), kNow, 100);
        // These messages go to standard output and not to the recorded log. The capture covers
        // just the read() that runs the frame checks.
        testing::internal::CaptureStdout();
        h->read();
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(lasertest::scans().empty());
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST_F(LaserUdp, MirrorTurnsTheAngles) {
    struct Case {
        char const* label;
        bool mirror;
        double y;
    };
    Case const cases[] = {{"plain", false, 2.0}, {"mirrored", true, -2.0}};
    std::uint64_t ts = kNow;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        laser::tagRobotLasersParams record = udpRecord();
        record.isMirror = c.mirror;
        auto h = offline(record);
        testkit::OwnLidarParams params;
        params.angle_min = static_cast<float>(M_PI / 2);
        // The loop evaluates its range expression once, so ts grows by one per case and
        // processCompleteData below asks for the same stamp that was sent.
        for (auto const& p : testkit::ownLidarScan(++ts, params, {2.0f})) feed(h->driver(), p);
        auto const points = h->driver().processCompleteData(ts);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_NEAR(points[0].x, 0.0, 1e-6);
        // A range of 2 m at +90° gives (0, 2). The mirror changes the sign of the angle, so the
        // point lands at (0, -2) and x is unchanged.
        EXPECT_NEAR(points[0].y, c.y, 1e-6);
    }
}

TEST_F(LaserUdp, ConversionDropsRangesOutsideTheLimitsAndAnglesOutOfRange) {
    auto h = offline();
    testkit::OwnLidarParams params;
    params.angle_min = -7.0f;
    params.angle_increment = 0.01f;
    // The upper range limit travels in the parameter packet; 50 m is refused because of this
    // value.
    params.range_max = 40.0f;
    std::vector<float> ranges(100, 1.0f);
    // The three bad ranges sit above index 61, among the angles that are converted. Placed lower
    // they would already be gone for their angle, and the subtraction below would be wrong.
    ranges[70] = 0.01f;   // below 0.01 in single precision
    ranges[71] = 50.0f;   // above range_max
    ranges[72] = NAN;
    for (auto const& p : testkit::ownLidarScan(kNow, params, ranges)) feed(h->driver(), p);
    // Ranges 0 to 61 lie below -2 pi - 0.1; 62 to 99 are converted but for the three bad ranges.
    EXPECT_EQ(h->driver().processCompleteData(kNow).size(), 38u - 3u);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. Error:angle_rad out of reasonable range: -7.000000"));
}

TEST_F(LaserUdp, ReceiveTimeStampIsTheSendersWhenAsked) {
    laser::tagRobotLasersParams record = udpRecord();
    record.use_recv_timestamp = true;
    auto h = offline(record);
    // Receiver time is now kNow + 300 while the scan carries kNow, so the two possible stamps
    // differ. The scan is still younger than the expiry.
    clock_.advance(300);
    sendScan(h->driver(), kNow, 50);
    h->read();
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_EQ(lasertest::scans()[0]->timestamp, kNow);
}

// The limit is strict: after exactly 250 ms of silence the status is still 0, and one millisecond
// more gives 1.
TEST_F(LaserUdp, StatusRaisesTheTimeOutAfter250Ms) {
    auto h = offline(udpRecord(-2));
    // The start-up delay is over at once: the silence clock runs from now.
    h->check();
    clock_.advance(250);
    h->check();
    clock_.advance(1);
    h->check();
    EXPECT_EQ(lasertest::exceptions(), (std::vector<std::pair<int, int>>{{9, 0}, {9, 0}, {9, 1}}));
}

// --- On the real socket ---

TEST_F(LaserUdp, SimulatorScansArriveOnceEachInOrderFromTheSendersAddress) {
    laser::tagRobotLasersParams record = udpRecord();
    record.laserName = "127.0.0.1";
    // Reports then carry the sender's stamp, which makes it possible to compare them with the
    // stamps collected in sent.
    record.use_recv_timestamp = true;
    DriverHarness<LaserUDP> h([] { return new LaserUDP("0"); }, record, lasertest::systemClockSources());
    int const port = h.driver().boundPort();
    ASSERT_GT(port, 0);
    testkit::UdpPeer sim;
    std::mt19937 rng(3);
    std::vector<std::uint64_t> sent;
    for (int k = 0; k < 10; ++k) {
        // Each scan stamped when it is sent (at least 40 ms after the last), so a loaded machine that
        // sends late does not hand the driver scans already past its one-second expiry.
        std::uint64_t const ts = std::max<std::uint64_t>(common::get_cur_ts(), sent.empty() ? 0 : sent.back() + 40);
        // 1081 ranges leave 1080 steps of 0.25°, exactly the 270° from -135° to 135°, so no range
        // falls outside the angles the conversion accepts.
        testkit::OwnLidarParams params;  // 270° in 0.25° steps
        params.angle_min = static_cast<float>(-135 * M_PI / 180);
        params.angle_max = static_cast<float>(135 * M_PI / 180);
        params.angle_increment = static_cast<float>(0.25 * M_PI / 180);
        auto packets = testkit::ownLidarScan(ts, params, constantRanges(1081, 2.0f));
        std::shuffle(packets.begin(), packets.end(), rng);
        for (auto const& p : packets) ASSERT_TRUE(sim.sendTo(port, p));
        sent.push_back(ts);
        // The worker's ticks between two scans (25 Hz).
        for (int t = 0; t < 4; ++t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            h.read();
        }
    }
    // Drain what is still queued; on a loaded machine the last datagrams may need a few more ticks.
    auto const drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // At least 20 ticks run even when everything has arrived, so a scan reported twice would still
    // show up. Beyond that the loop waits for missing scans, at most until the 3 s are over.
    for (int t = 0; t < 20 || (lasertest::scans().size() < sent.size() &&
                               std::chrono::steady_clock::now() < drainUntil);
         ++t) {
        h.read();
        if (t >= 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto const scans = lasertest::scans();
    std::vector<std::uint64_t> got;
    for (auto const& s : scans) {
        got.push_back(s->timestamp);
        EXPECT_EQ(s->scan.size(), 1081u);
    }
    // Each tick reports the newest complete scan only, so a tick that comes late on a loaded machine
    // skips the older ones (a quiet machine gets all ten); whatever is reported comes once and in order,
    // and the newest is never skipped.
    std::printf("%zu of %zu scans reported\n", got.size(), sent.size());
    // Stops here when nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), sent.back());
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    // is_sorted accepts equal neighbours, so the size of the set is needed as well: together they
    // prove strictly rising stamps.
    EXPECT_EQ(std::set<std::uint64_t>(got.begin(), got.end()).size(), got.size());
}

TEST_F(LaserUdp, DatagramsFromAnotherAddressAreDroppedAndReportedOnce) {
    laser::tagRobotLasersParams record = udpRecord();
    record.laserName = "127.0.0.2";
    DriverHarness<LaserUDP> h([] { return new LaserUDP("0"); }, record, lasertest::systemClockSources());
    testkit::UdpPeer sim;
    for (int k = 0; k < 3; ++k) {
        for (auto const& p : testkit::ownLidarScan(common::get_cur_ts(), {}, constantRanges(100, 2.0f))) {
            sim.sendTo(h.driver().boundPort(), p);
        }
    }
    // No read() is needed for this line to appear: the sender is checked as datagrams arrive,
    // before the worker's tick.
    EXPECT_TRUE(waitUntil([] {
        return lasertest::hasLog("Location: 1. Dropping datagrams from 127.0.0.1, not the lidar's address 127.0.0.2");
    }));
    // The other datagrams, six in all, get time to arrive before the lines are counted; counting
    // at once could miss a second line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.read();
    EXPECT_TRUE(lasertest::scans().empty());
    int lines = 0;
    for (auto const& l : lasertest::logs()) lines += l.text.find("Dropping datagrams") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

// Only one LaserUDP at a time may receive in the process. A second one can still be built and
// destroyed, but binds no port and says so in the log.
TEST_F(LaserUdp, SecondDriverInTheProcessOnlyLogsThatItSkips) {
    DriverHarness<LaserUDP> first([] { return new LaserUDP("0"); }, udpRecord(1), lasertest::systemClockSources());
    ASSERT_GT(first.driver().boundPort(), 0);
    DriverHarness<LaserUDP> second([] { return new LaserUDP("0"); }, udpRecord(2), lasertest::systemClockSources());
    EXPECT_EQ(second.driver().boundPort(), 0);
    EXPECT_TRUE(lasertest::hasLog("Location: 2. Error: UDP laser already initialized, skipping..."));
    // The idle driver goes first, then the one that holds the socket. Both are ended by hand,
    // since as locals they would live to the end of the test and the third could not receive.
    second.destroy();
    first.destroy();
    // With both gone the next one receives again.
    DriverHarness<LaserUDP> third([] { return new LaserUDP("0"); }, udpRecord(3), lasertest::systemClockSources());
    EXPECT_GT(third.driver().boundPort(), 0);
}

TEST_F(LaserUdp, DestroyingUnderAFloodEndsTheReceiveThreadPromptly) {
    auto h = std::make_unique<DriverHarness<LaserUDP>>([] { return new LaserUDP("0"); }, udpRecord(),
                                                       lasertest::systemClockSources());
    // Copied before the thread starts, because the harness is destroyed while the flood still
    // needs the number.
    int const port = h->driver().boundPort();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        testkit::UdpPeer sim;
        auto const packets = testkit::ownLidarScan(common::get_cur_ts(), {}, constantRanges(1081, 2.0f));
        while (!stop.load()) {
            for (auto const& p : packets) sim.sendTo(port, p);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const start = std::chrono::steady_clock::now();
    // The flood is still running here, so the receive thread has to end while datagrams keep
    // coming and cannot rely on a quiet socket. Only the destruction is timed; stop is set
    // afterwards.
    h.reset();
    auto const took = std::chrono::steady_clock::now() - start;
    stop = true;
    // Joined before the check because destroying a std::thread that is still joinable terminates
    // the program.
    flood.join();
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
