// The TCP lidars (SICK, R2000, Ust05la): cutters and parsers driven with bytes written from the frame
// descriptions, then each driver against its simulator on 127.0.0.1 with the read and check cycles
// driven by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserR2000.h"
#include "libyqLaser/LaserSick.h"
#include "libyqLaser/LaserUst05la.h"

namespace laser_tcp_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using lasertest::waitUntil;
using testkit::Bytes;

constexpr double kDeg = 0.017453292519943;

// Both overloads pass an explicit length, so a frame with zero bytes inside is copied whole; the
// constructor that takes only a C string would stop at the first zero.
QByteArray qbytes(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }
QByteArray qbytes(std::string const& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// The angles are stored in radians. From -135° to 135° at 0.25° there are 270 / 0.25 + 1 = 1081
// beams, the count the SICK and Ust05la tests expect. Port 0 serves the tests that hand bytes to
// the driver; those with a simulator pass its port.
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

// Drives the worker's cycles for `ms` of real time: read every 10 ms, check every 100 ms.
template <class D>
void pump(DriverHarness<D>& h, int ms) {
    // The end is measured on the steady clock, not on a ManualClock: pumping advances no
    // hand-moved clock, so the tests that wait for reconnects give the driver the system clock
    // instead.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int tick = 0;
    while (std::chrono::steady_clock::now() < end) {
        h.read();
        if (++tick % 10 == 0) h.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

template <class D>
bool pumpUntil(DriverHarness<D>& h, std::function<bool()> const& done, int timeoutMs = 10000) {
    // The condition is tested after each read, on the test thread, so it sees what that read has
    // just recorded. On a timeout the result is false, and callers wrap the call in ASSERT_TRUE
    // where later lines depend on the condition.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int tick = 0;
    while (std::chrono::steady_clock::now() < end) {
        h.read();
        if (++tick % 10 == 0) h.check();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Searches everything recorded since the last clearRecorded, in whatever order it came. A test
// that waits for a new report has to clear first, or an older report with the same code and level
// would match.
bool hasException(int code, int level) {
    for (auto const& e : lasertest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

// Neighbouring beams differ by 1 mm, so a shifted or swapped beam changes the result. With `from`
// at 1000, beam 0 lies at exactly 1 m and its expected coordinates are plainly the cosine and sine
// of its angle.
std::vector<std::uint32_t> rampMm(std::size_t n, std::uint32_t from) {
    std::vector<std::uint32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<std::uint32_t>(i);
    return v;
}

class TcpLidars : public ::testing::Test {
protected:
    // The record of scans, logs and exceptions is shared by the tests, so each one starts by
    // emptying it. Tests that loop over cases and look at the record must clear it again per case,
    // as SetUp runs once per test.
    void SetUp() override { lasertest::clearRecorded(); }
    ManualClock clock_;
};

// ===================================== SICK =====================================

TEST_F(TcpLidars, SickScanConfigurationExampleGives1081BeamsOver270Degrees) {
    // Angles travel as hexadecimal ten-thousandths of a degree: 2500 is 9C4, and the negative
    // start is written as a 32-bit two's complement, FFF92230. The span is 2250000 + 450000 =
    // 2700000, and 2700000 / 2500 + 1 gives 1081 beams.
    EXPECT_EQ(testkit::sickScanConfig(2500, -450000, 2250000), "sRA LMPscancfg 9C4 1 9C4 FFF92230 225510");
    DriverHarness<LaserSick> h([] { return new LaserSick(); }, record("sick"), clock_.sources(), false);
    h.run([&] {
        // Nothing listens in this test, so the connected state is set by hand. The configuration
        // has to be taken in before the scan telegram, because the geometry used for the distances
        // comes from it.
        h.driver().setConnectedForTest(true);
        h.driver().appendReceived(qbytes(testkit::sickFrame(testkit::sickScanConfig(2500, -450000, 2250000))));
        QVector<long> dist, intens;
        h.driver().GetLaserData(&dist, &intens);
    });
    EXPECT_EQ(h.driver().beams(), 1081);
    EXPECT_EQ(h.driver().visibleAngle(), 270);
    EXPECT_FLOAT_EQ(h.driver().resolution(), 0.25f);
    h.run([&] {
        h.driver().appendReceived(qbytes(testkit::sickFrame(testkit::sickScanTelegram(rampMm(1081, 1000), {}))));
        h.driver().ReadLaserData();
    });
    // The configuration starts at -450000, which is -45°, yet the first beam is expected at -135°:
    // the driver turns the lidar's angles back by 90°.
    EXPECT_NEAR(h.driver().firstBeamAngle(), -135 * kDeg, 1e-12);
    EXPECT_NEAR(h.driver().beamStep(), 0.25 * kDeg, 1e-12);
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_EQ(lasertest::scans()[0]->scan.size(), 1081u);
}

TEST_F(TcpLidars, SickCutterTakesOneTelegramPerCall) {
    struct Case {
        char const* label;
        QByteArray bytes;
        QByteArray keptAfterFirst;
    };
    // The literals are split after each hex escape on purpose. Written as one piece, "\x02A" would
    // be read as the single character 0x2A, since the escape takes in every hex digit that
    // follows, and both A and B are hex digits.
    Case const cases[] = {
        {"A then an open B", QByteArray("\x02" "A" "\x03\x02" "B"), QByteArray("\x02" "B")},
        {"two telegrams", QByteArray("\x02" "A" "\x03\x02" "B" "\x03"), QByteArray("\x02" "B" "\x03")},
        {"no end", QByteArray("\x02" "AB"), QByteArray("\x02" "AB")},
        {"empty telegram", QByteArray("\x02\x03"), QByteArray()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DriverHarness<LaserSick> h([] { return new LaserSick(); }, record("sick"), clock_.sources(), false);
        h.run([&] {
            // A single call follows the append, so the buffer shows what one cut removes. A second
            // telegram or an open one must stay for later calls, while an empty telegram is
            // consumed although it carries no data.
            h.driver().appendReceived(c.bytes);
            QVector<long> d, i;
            h.driver().GetLaserData(&d, &i);
        });
        EXPECT_EQ(h.driver().buffer(), c.keptAfterFirst);
    }
}

TEST_F(TcpLidars, SickFewerValuesGiveFewerPointsAndMirrorPairsTheLastAngle) {
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "plain");
        // Without this the mirrored pass would still hold the plain pass's scan, and the check for
        // exactly one scan would fail.
        lasertest::clearRecorded();
        laser::tagRobotLasersParams r = record("sick");
        r.isMirror = mirror;
        DriverHarness<LaserSick> h([] { return new LaserSick(); }, r, clock_.sources(), false);
        h.run([&] {
            h.driver().setConnectedForTest(true);
            h.driver().appendReceived(qbytes(testkit::sickFrame(testkit::sickScanConfig(2500, -450000, 2250000))));
            QVector<long> d, i;
            h.driver().GetLaserData(&d, &i);
            // A telegram cut after 3 of the 1081 announced distances.
            std::string const full = testkit::sickScanTelegram(rampMm(1081, 1000), {});
            // The loop counts spaces and stops just behind the 29th: 26 fields come before the
            // first distance, then three distances follow. If the simulator's telegram gains or
            // loses a field in front of the distances, the 26 must change with it.
            std::size_t cut = 0;
            for (int spaces = 0; spaces < 26 + 3; ++cut) spaces += full[cut] == ' ';
            h.driver().appendReceived(qbytes(testkit::sickFrame(full.substr(0, cut))));
            h.driver().ReadLaserData();
        });
        ASSERT_EQ(lasertest::scans().size(), 1u);
        auto const& scan = lasertest::scans()[0]->scan;
        ASSERT_EQ(scan.size(), 3u);
        // Beam 0 at -135° (plain) or, mirrored, at the angle of beam 1080: +135°.
        double const a = mirror ? 135 * kDeg : -135 * kDeg;
        // The cosine is the same for +135° and -135°, so x checks only the 1 m distance; the sign
        // of y is what tells the mirrored scan from the plain one.
        EXPECT_NEAR(scan[0].x, std::cos(a), 1e-9);
        EXPECT_NEAR(scan[0].y, std::sin(a), 1e-9);
        EXPECT_EQ(lasertest::scans()[0]->intensity, (std::vector<double>{0, 0, 0}));  // no remissions came
    }
}

TEST_F(TcpLidars, SickConfigurationWithFewerThanTwoBeamsIsRefused) {
    DriverHarness<LaserSick> h([] { return new LaserSick(); }, record("sick"), clock_.sources(), false);
    h.run([&] {
        h.driver().setConnectedForTest(true);
        // Start and stop are equal, so the span holds 0 / 2500 + 1 = 1 beam. The refusal has to
        // leave the beam count at 0, and the scan telegram that follows must then yield no scan
        // even though its single distance is well formed.
        h.driver().appendReceived(qbytes(testkit::sickFrame(testkit::sickScanConfig(2500, 0, 0))));
        QVector<long> d, i;
        h.driver().GetLaserData(&d, &i);
        h.driver().appendReceived(qbytes(testkit::sickFrame(testkit::sickScanTelegram({1000}, {}))));
        h.driver().ReadLaserData();
    });
    EXPECT_EQ(h.driver().beams(), 0);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. LaserSick scan configuration refused: 1 beams"));
    EXPECT_TRUE(lasertest::scans().empty());
}

TEST_F(TcpLidars, SickAgainstItsSimulatorWithSafetyFieldAndReconnect) {
    auto sim = std::make_unique<testkit::SickSim>(rampMm(1081, 1000), std::vector<std::uint32_t>(1081, 42));
    // The port is kept because the simulator is destroyed and rebuilt later in the test; the
    // driver goes on dialling the address it was configured with.
    int const port = sim->port();
    laser::tagRobotLasersParams r = record("sick", port);
    r.security = true;
    DriverHarness<LaserSick> h([] { return new LaserSick(); }, r, lasertest::systemClockSources());
    ASSERT_TRUE(pumpUntil(h, [] { return lasertest::scans().size() >= 3; }));
    auto const first = lasertest::scans()[0];
    EXPECT_EQ(first->scan.size(), 1081u);
    EXPECT_EQ(first->intensity, std::vector<double>(1081, 42));
    EXPECT_NEAR(first->scan[0].x, 1.0 * std::cos(-135 * kDeg), 1e-9);

    // The safety field: level 3, held while 5 telegrams pass, then level 0 again.
    sim->setOutputs(8);
    ASSERT_TRUE(pumpUntil(h, [] { return hasException(8, 3); }));
    sim->setOutputs(0);
    lasertest::clearRecorded();
    pump(h, 100);
    // The last report is compared, not just any report: telegrams sent before the outputs were
    // reset may still raise level 3 after the clear, and the wait has to outlast them.
    EXPECT_TRUE(pumpUntil(h, [] {
        auto const e = lasertest::exceptions();
        return !e.empty() && e.back() == std::make_pair(8, 0);
    }));

    // Server gone: level 1, then level 2 and a new connection attempt at most once a second.
    // Records are cleared before each change, so a report the driver makes at once is never lost.
    lasertest::clearRecorded();
    sim.reset();
    ASSERT_TRUE(pumpUntil(h, [] { return hasException(8, 2); }, 15000));
    // Level 1 can be checked after the wait for level 2 because the record keeps both since the
    // clear. The check shows that both were reported, not which came first.
    EXPECT_TRUE(hasException(8, 1));
    lasertest::clearRecorded();
    sim = std::make_unique<testkit::SickSim>(rampMm(1081, 1000), std::vector<std::uint32_t>(1081, 42), port);
    EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty(); }, 20000));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. LaserSick reconnect success."));
}

// ===================================== Ust05la =====================================

TEST_F(TcpLidars, Ust05laCommandAndReplyLengthFollowTheStep) {
    struct Case {
        char const* label;
        double stepDeg;
        char const* command;
        int beams;
        int length;
    };
    // The command holds the first step, the last step and 01; at 0.5° the last step is 270 / 0.5 =
    // 540. For 1081 beams the reply has 6 × 1081 = 6486 data characters, 2 more for each of the
    // 102 blocks of up to 64 characters, and 24 for the header lines and the closing line feed:
    // 6714.
    Case const cases[] = {
        {"0.25°", 0.25, "GE0000108001", 1081, 6714},
        {"0.5°", 0.5, "GE0000054001", 541, 3372},
        {"1°", 1.0, "GE0000027001", 271, 1702},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        laser::tagRobotLasersParams r = record("ust05la");
        r.angle_step = c.stepDeg * kDeg;
        DriverHarness<LaserUst05la> h([] { return new LaserUst05la(); }, r, clock_.sources(), false);
        bool ok = false;
        h.run([&] { ok = h.driver().SetupGeometry(); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(h.driver().command().toStdString(), c.command);
        EXPECT_EQ(h.driver().beams(), c.beams);
        EXPECT_EQ(h.driver().replyLength(), c.length);
        // The generated reply is measured as well, so the length computed by the driver and the
        // layout written by the test kit must agree with each other and with the table.
        EXPECT_EQ(static_cast<int>(testkit::scipGeReply(c.command, std::vector<unsigned>(c.beams, 5),
                                                        std::vector<unsigned>(c.beams, 5))
                                       .size()),
                  c.length);
    }
}

TEST_F(TcpLidars, Ust05laSixBitValuesAndCheckCharacters) {
    // Each character carries six bits after 0x30 is subtracted: '1', 'D' and 'h' give 1, 20 and
    // 56, and 1 × 4096 + 20 × 64 + 56 = 5432. A character below '0' has no such value, and the
    // result is then 0.
    EXPECT_EQ(LaserUst05la::decode3("1Dh"), 5432);
    EXPECT_EQ(LaserUst05la::decode3("000"), 0);
    EXPECT_EQ(LaserUst05la::decode3("0/0"), 0);  // below '0'
    EXPECT_EQ(testkit::scipEncode3(5432), "1Dh");
    // The check character is the low six bits of the sum plus 0x30: 0x30 + 0x30 = 0x60, its low
    // six bits are 0x20, and 0x20 + 0x30 is 'P'.
    EXPECT_EQ(testkit::scipCheck("00"), 'P');
    DriverHarness<LaserUst05la> h([] { return new LaserUst05la(); }, record("ust05la"), clock_.sources(), false);
    EXPECT_TRUE(h.driver().CheckSum("00", 'P'));
    EXPECT_FALSE(h.driver().CheckSum("00", 'Q'));
}

TEST_F(TcpLidars, Ust05laCutterTable) {
    laser::tagRobotLasersParams r = record("ust05la");
    r.angle_step = 1.0 * kDeg;  // 271 steps
    std::string const command = "GE0000027001";
    std::string const reply = testkit::scipGeReply(command, std::vector<unsigned>(271, 1500), std::vector<unsigned>(271, 9));
    std::string badLf = reply;
    // The command takes up indexes 0 to 11, so index 12 is the line feed that ends the echoed
    // command. Overwriting it spoils the first line while the length of the reply stays the same.
    badLf[12] = 'x';
    struct Case {
        char const* label;
        std::vector<std::string> pieces;  // appended one by one, a parse after each
        std::vector<bool> scanAfter;      // a scan came out of that parse
    };
    // An empty piece adds no bytes and only runs the parser again. It shows that one parse gives
    // out at most one reply and that a second reply, or the good one behind a damaged one, is
    // still in the buffer.
    Case const cases[] = {
        {"split reply", {reply.substr(0, 1000), reply.substr(1000)}, {false, true}},
        {"two replies in one read", {reply + reply, ""}, {true, true}},
        {"odd offset", {"x" + reply}, {false}},
        {"BM reply", {"BM\n00P\n\n" + reply}, {false}},
        {"missing line feed, then resync", {badLf + reply, ""}, {false, true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DriverHarness<LaserUst05la> h([] { return new LaserUst05la(); }, r, clock_.sources(), false);
        // The geometry has to be set up before any parsing, since the command and the reply length
        // are derived from it.
        h.run([&] { h.driver().SetupGeometry(); });
        for (std::size_t k = 0; k < c.pieces.size(); ++k) {
            SCOPED_TRACE(k);
            // A fresh array for each piece makes a non-empty result belong to this parse and not
            // to an earlier one. The driver itself is kept across the pieces, so an unfinished
            // reply carries over.
            QByteArray data;
            h.run([&] {
                h.driver().appendReceived(qbytes(c.pieces[k]));
                h.driver().ParseData(data);
            });
            EXPECT_EQ(!data.isEmpty(), c.scanAfter[k]);
            if (!data.isEmpty()) {
                // Each of the 271 steps leaves three distance and three intensity characters; the
                // check characters and line feeds are already gone.
                EXPECT_EQ(data.size(), 6 * 271);
            }
        }
    }
}

TEST_F(TcpLidars, Ust05laRefusesAStepWithoutACommand) {
    laser::tagRobotLasersParams r = record("ust05la");
    // At this step the last step number would be 270 / 0.01 = 27000, five digits where the
    // commands of the other tests have four.
    r.angle_step = 0.01 * kDeg;
    DriverHarness<LaserUst05la> h([] { return new LaserUst05la(); }, r, clock_.sources());
    EXPECT_TRUE(hasException(8, 5));
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. LaserUst05la angle_step"));
}

TEST_F(TcpLidars, Ust05laScansFromItsSimulatorKeepIntensitiesWithTheirPoints) {
    // Distances: 0 ('0' characters) for even steps below 100, else 2 m; intensity = step.
    auto sim = std::make_unique<testkit::Ust05laSim>([](int step) {
        return std::make_pair(step < 100 && step % 2 == 0 ? 0u : 2000u, static_cast<unsigned>(step));
    });
    int const port = sim->port();
    DriverHarness<LaserUst05la> h([] { return new LaserUst05la(); }, record("ust05la", port), lasertest::systemClockSources());
    ASSERT_TRUE(pumpUntil(h, [] { return lasertest::scans().size() >= 2; }));
    auto const commands = sim->commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "BM");
    EXPECT_EQ(commands[1], "GE0000108001");
    auto const scan = lasertest::scans()[0];
    // The even steps 0, 2, ... 98 have distance 0 and are dropped, which takes 50 of the 1081
    // points. Their intensities must go with them, or every later intensity would belong to the
    // wrong point.
    EXPECT_EQ(scan->scan.size(), 1081u - 50u);
    ASSERT_EQ(scan->intensity.size(), scan->scan.size());
    // Points run from the last step down: the first is step 1080 at +135°, its intensity 1080.
    EXPECT_EQ(scan->intensity.front(), 1080.0);
    EXPECT_NEAR(scan->scan.front().x, 2 * std::cos(135 * kDeg), 1e-9);
    EXPECT_NEAR(scan->scan.front().y, 2 * std::sin(135 * kDeg), 1e-9);

    sim.reset();
    lasertest::clearRecorded();
    ASSERT_TRUE(pumpUntil(h, [] { return hasException(8, 2); }, 5000));
    EXPECT_TRUE(hasException(8, 1));
    sim = std::make_unique<testkit::Ust05laSim>([](int) { return std::make_pair(2000u, 1u); }, port);
    lasertest::clearRecorded();
    EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty(); }, 10000));
}

// ===================================== R2000 =====================================

std::vector<testkit::R2000Point> points(std::size_t n, std::uint32_t distance = 2000) {
    std::vector<testkit::R2000Point> v(n);
    // The second value is the point's own index, so a point that moved can be recognised by its
    // intensity. It is 16 bits wide and would repeat beyond 65536 points.
    for (std::size_t j = 0; j < n; ++j) v[j] = {distance, static_cast<std::uint16_t>(j)};
    return v;
}

// Scan `scan` of 3600 points in 10 packets of 360.
std::vector<Bytes> r2000Scan(std::uint16_t scan, std::uint32_t distance = 2000) {
    std::vector<Bytes> out;
    for (std::uint16_t p = 1; p <= 10; ++p) {
        // Angles are in ten-thousandths of a degree. A packet covers 360 × 0.1° = 36°, so packet 1
        // starts at -180°, packet 2 at -144° and packet 10 at 144°; together they close the
        // circle.
        out.push_back(testkit::r2000Packet(scan, p, 3600, -1800000 + (p - 1) * 360000, 1000, points(360, distance)));
    }
    return out;
}

TEST_F(TcpLidars, R2000CutterAndJoinerTable) {
    struct Case {
        char const* label;
        std::vector<Bytes> stream;
        std::size_t reported;  // scans reported (the two packets after the stream complete none)
        std::size_t points;    // of the reported scan
    };
    std::vector<Bytes> missing = r2000Scan(17);
    // Index 4 is packet 5. Without it only 3240 of the announced 3600 points arrive, and an
    // incomplete scan must not be reported.
    missing.erase(missing.begin() + 4);
    std::vector<Bytes> shortSize = r2000Scan(17);
    shortSize[3][4] -= 1;  // packet_size one short
    std::vector<Bytes> far = r2000Scan(17, 30000);
    std::vector<Bytes> wrapped = r2000Scan(65535);
    Case const cases[] = {
        {"whole scan", r2000Scan(17), 1, 3600},
        {"garbage before the magic", {testkit::concat({Bytes(40, 0x11), testkit::concat(r2000Scan(17))})}, 1, 3600},
        {"one of 10 packets missing", missing, 0, 0},
        {"packet_size one short", shortSize, 0, 0},
        // Every point dropped but the total right: an empty scan is reported.
        {"30000 mm dropped", far, 1, 0},
        {"scan number wraps to 0", wrapped, 1, 3600},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        lasertest::clearRecorded();
        DriverHarness<LaserR2000> h([] { return new LaserR2000(1, 1); }, record("R2000"), clock_.sources(), false);
        // The number after 65535 is 0 in 16 bits; the other streams use scan 17, so 18 follows. A
        // wrong number here would test a jump instead of the normal change to the next scan.
        std::uint16_t const following = std::string(c.label) == "scan number wraps to 0" ? 0 : 18;
        Bytes const after = testkit::r2000Packet(following, 1, 3600, 0, 1000, points(360));
        Bytes const closing = testkit::r2000Packet(static_cast<std::uint16_t>(following + 1), 1, 3600, 0, 1000, points(1));
        h.run([&] {
            h.driver().setConnectedForTest(true);
            // Split the stream in odd pieces; the scan is converted when packet 1 of the next scan is cut.
            Bytes const all = testkit::concat({testkit::concat(c.stream), after, closing});
            // The pieces ignore packet borders, so a packet of 360 points is spread over several
            // of them. The parser runs after each piece and has to keep an unfinished packet until
            // the rest arrives.
            for (std::size_t at = 0; at < all.size(); at += 777) {
                std::size_t const end = std::min(all.size(), at + 777);
                h.driver().appendReceived(QByteArray(reinterpret_cast<char const*>(all.data() + at), static_cast<int>(end - at)));
                h.driver().paraseRawData();
            }
        });
        auto const scans = lasertest::scans();
        ASSERT_EQ(scans.size(), c.reported);
        // A case without a report has no scan 0 to look at; in the same way the first point is
        // examined only where points are expected.
        if (c.reported == 0) continue;
        EXPECT_EQ(scans[0]->scan.size(), c.points);
        if (c.points > 0) {
            EXPECT_NEAR(scans[0]->scan[0].x, 2 * std::cos(-180 * kDeg), 1e-9);
        }
    }
}

TEST_F(TcpLidars, R2000ScanNumberGoingBackIsDropped) {
    DriverHarness<LaserR2000> h([] { return new LaserR2000(1, 1); }, record("R2000"), clock_.sources(), false);
    h.run([&] {
        h.driver().setConnectedForTest(true);
        // The two bytes at the end are the packet magic, so the stream shows the start of another
        // packet right behind packet 20.
        Bytes const all = testkit::concat({testkit::concat(r2000Scan(17)), testkit::concat(r2000Scan(12)),
                                           testkit::r2000Packet(20, 1, 1, 0, 1000, points(1)), Bytes{0x5C, 0xA2}});
        h.driver().appendReceived(QByteArray(reinterpret_cast<char const*>(all.data()), static_cast<int>(all.size())));
        h.driver().paraseRawData();
    });
    // Scan 17 stays open through the packets of 12 and is reported when 20 begins.
    ASSERT_EQ(lasertest::scans().size(), 1u);
    EXPECT_EQ(lasertest::scans()[0]->scan.size(), 3600u);
}

TEST_F(TcpLidars, R2000AgainstItsSimulatorFeedsTheWatchdogAndReconnects) {
    testkit::R2000Sim sim;
    int const httpPort = sim.httpPort();
    int const dataPort = sim.dataPort();
    DriverHarness<LaserR2000> h([=] { return new LaserR2000(httpPort, dataPort); }, record("R2000"),
                                lasertest::systemClockSources());
    ASSERT_TRUE(pumpUntil(h, [] { return lasertest::scans().size() >= 2; }));
    auto const scan = lasertest::scans()[0];
    EXPECT_EQ(scan->scan.size(), 3600u);
    EXPECT_EQ(scan->intensity[1], 1.0);
    EXPECT_EQ(sim.handleRequests(), 1);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. R2000 Laser init ok. Laser Ip: 127.0.0.1, handel: s17"));

    // The 202nd read after the start writes "feedwdg" 0x04.
    EXPECT_TRUE(pumpUntil(h, [&] { return sim.feeds() >= 1; }, 6000));

    // The simulator object stays alive during the pause and still counts the second handle
    // request, so this covers a lidar that falls silent rather than one whose server has gone.
    sim.pause(true);
    lasertest::clearRecorded();
    ASSERT_TRUE(pumpUntil(h, [&] { return sim.handleRequests() >= 2; }, 6000));
    EXPECT_TRUE(hasException(8, 1));
    EXPECT_TRUE(hasException(8, 2));
    int rebuilt = 0;
    for (auto const& l : lasertest::logs()) rebuilt += l.text == "Location: 1. Before delete m_http";
    // Exactly one rebuild is allowed: asking for a new handle must not tear the connection down
    // repeatedly while the data is still paused.
    EXPECT_EQ(rebuilt, 1);
    sim.pause(false);
    lasertest::clearRecorded();
    EXPECT_TRUE(pumpUntil(h, [] { return !lasertest::scans().empty(); }, 10000));
}

}  // namespace

namespace {

// Random bytes, and valid frames cut short or with a byte flipped, through every TCP cutter and parser:
// nothing may crash or read out of bounds (also run in the address-sanitizer build). Seeded.
TEST(TcpLidarInput, RandomAndTruncatedStreamsCrashNoCutter) {
    lasertest::ManualClock clock;
    // One generator with a fixed seed feeds all three drivers in turn, so a failure repeats.
    // Changing the number of draws in one loop also changes the bytes that every later loop sees.
    std::mt19937 rng(99);
    auto randomBytes = [&](std::size_t max) {
        Bytes out(rng() % (max + 1));
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        return out;
    };
    // The early return keeps the modulo from dividing by zero. A cut always removes at least one
    // byte, since the new length is below the old one, and the XOR value lies between 1 and 255,
    // so a flipped byte always differs from the original.
    auto mangle = [&](Bytes b) {
        if (b.empty()) return b;
        if (rng() % 2) {
            b.resize(rng() % b.size());
        } else {
            b[rng() % b.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        return b;
    };

    DriverHarness<LaserSick> sick([] { return new LaserSick(); }, record("sick"), clock.sources(), false);
    std::string const config = testkit::sickScanConfig(2500, -450000, 2250000);
    std::string const scan = testkit::sickScanTelegram(rampMm(1081, 1000), std::vector<std::uint32_t>(1081, 1));
    sick.run([&] {
        sick.driver().setConnectedForTest(true);
        for (int i = 0; i < 400; ++i) {
            Bytes b = i % 3 == 0 ? randomBytes(3000)
                                 : mangle(testkit::sickFrame(i % 3 == 1 ? config : scan));
            sick.driver().appendReceived(qbytes(b));
            // Two reads follow each append, so data left behind by the first is parsed as well.
            // The buffer is not emptied between rounds, and remains of one damaged frame meet the
            // start of the next.
            sick.driver().ReadLaserData();
            sick.driver().ReadLaserData();
        }
    });

    laser::tagRobotLasersParams r = record("ust05la");
    r.angle_step = 1.0 * kDeg;
    DriverHarness<LaserUst05la> ust([] { return new LaserUst05la(); }, r, clock.sources(), false);
    std::string const reply =
        testkit::scipGeReply("GE0000027001", std::vector<unsigned>(271, 1500), std::vector<unsigned>(271, 9));
    ust.run([&] {
        ust.driver().SetupGeometry();
        for (int i = 0; i < 600; ++i) {
            Bytes b = i % 2 ? randomBytes(2000) : mangle(Bytes(reply.begin(), reply.end()));
            // Every seventh input starts with the echo of a GE command, so random bytes also get
            // past a check of the first characters. The size test keeps both writes inside the
            // vector.
            if (i % 7 == 0 && b.size() > 2) {
                b[0] = 'G';
                b[1] = 'E';
            }
            ust.driver().appendReceived(qbytes(b));
            QByteArray data;
            ust.driver().ParseData(data);
        }
    });

    DriverHarness<LaserR2000> r2000([] { return new LaserR2000(1, 1); }, record("R2000"), clock.sources(), false);
    r2000.run([&] {
        r2000.driver().setConnectedForTest(true);
        for (int i = 0; i < 600; ++i) {
            Bytes b = i % 2 ? randomBytes(3000) : mangle(r2000Scan(static_cast<std::uint16_t>(i))[rng() % 10]);
            // The same idea with the R2000 magic: behind it the header fields, including the
            // packet size, can hold any value at all.
            if (i % 5 == 0 && b.size() > 2) {
                b[0] = 0x5C;
                b[1] = 0xA2;
            }
            r2000.driver().appendReceived(qbytes(b));
            r2000.driver().paraseRawData();
        }
    });
    // Nothing is asserted about the values parsed from damaged input; reaching this line is the
    // result.
    SUCCEED();
}

}  // namespace

}  // namespace laser_tcp_test
