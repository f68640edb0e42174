// The Rich lidar: ping targets and the command runner, the start-up steps (pings, power cycles, settle)
// on a hand-moved clock with a recording runner, revolution detection and the stability count on
// hand-made packet sweeps, the conversion, and the driver against its simulator on 127.0.0.1.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserRich.h"

namespace laser_rich_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using laser::rich::udp_pack_t;
using testkit::Bytes;
using Rich = DriverHarness<LaserRich>;

// Records every program run; pings succeed while `pingOk` is set, gpioset always does.
struct RecordingRunner {
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    std::atomic<bool> pingOk{false};

    laser::CommandRunner runner() {
        return [this](std::string const& program, std::vector<std::string> const& args) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({program, args});
            bool const ok = program.find("ping") == std::string::npos || pingOk.load();
            laser::CommandResult r;
            r.exitCode = ok ? 0 : 1;
            r.rawStatus = r.exitCode << 8;
            return r;
        };
    }
    std::vector<Call> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int count(std::string const& what) {
        int n = 0;
        for (auto const& c : taken()) n += c.program.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
};

laser::tagRobotLasersParams record(std::string const& address = "127.0.0.1") {
    laser::tagRobotLasersParams p;
    p.laserLocation = 1;
    p.protocol = "Rich";
    p.laserName = address;
    p.laserPort = "2368";
    p.max_range = 10;
    return p;
}

udp_pack_t pack(Bytes const& b) {
    udp_pack_t p;
    std::memcpy(p.bytes, b.data(), sizeof p.bytes);
    return p;
}

// A continuous sweep of blocks `step` apart from azimuth 0, fed pair by pair into the driver's repack
// step as its repack thread does.
struct Sweep {
    unsigned step = 160;
    std::function<std::uint16_t(long block)> depth = [](long) { return std::uint16_t(3000); };
    long block = 0;
    std::uint32_t timestamp = 0;
    bool havePrev = false;
    udp_pack_t prev{};

    udp_pack_t next() {
        std::array<testkit::RichBlock, 12> blocks;
        for (auto& b : blocks) {
            b.azimuth = static_cast<std::uint16_t>((block * step) % 36000);
            b.depth = depth(block);
            ++block;
        }
        timestamp += 5333;
        return pack(testkit::richPacket(blocks, timestamp));
    }
    // Feeds `packets` more packets; each completes one pair.
    void feed(LaserRich& d, int packets) {
        for (int i = 0; i < packets; ++i) {
            udp_pack_t const cur = next();
            if (havePrev) {
                udp_pack_t pair[2] = {prev, cur};
                d.repackPair(pair);
            }
            prev = cur;
            havePrev = true;
        }
    }
};

// One status-check cycle as the worker runs them while a ping is out: the check (which may start a ping),
// the ping's end, and the next check at the same time, which takes its answer.
void cycle(Rich& h) {
    h.check();
    ASSERT_TRUE(h.waitOnWorker([](LaserRich& d) { return !d.pingInFlight(); }));
    h.check();
}

class RichLidar : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    std::unique_ptr<Rich> make(laser::tagRobotLasersParams const& r, bool init = true) {
        return std::make_unique<Rich>([this] { return new LaserRich(0, runner_.runner()); }, r, clock_.sources(), init);
    }
    ManualClock clock_;
    RecordingRunner runner_;
};

TEST(RichPing, TargetsAreTrimmedAndCheckedBeforeAnythingRuns) {
    struct Case {
        char const* label;
        std::string target;
        bool runs;
        std::string pinged;
    };
    Case const cases[] = {
        {"plain address", "127.0.0.1", true, "127.0.0.1"},
        {"blanks around", "  127.0.0.1 \t", true, "127.0.0.1"},
        {"host name", "lidar-1.local", true, "lidar-1.local"},
        {"IPv6", "fe80::1", true, "fe80::1"},
        {"semicolon", "127.0.0.1;reboot", false, ""},
        {"inner blank", "127.0.0.1 -f", false, ""},
        {"command substitution", "$(reboot)", false, ""},
        {"empty", "   ", false, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingRunner runner;
        runner.pingOk = true;
        int raw = 7, exitCode = 7, sig = 7;
        bool const ok = laser::rich::pingSystem(c.target, &raw, &exitCode, &sig, runner.runner());
        auto const calls = runner.taken();
        EXPECT_EQ(ok, c.runs);
        ASSERT_EQ(calls.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_NE(calls[0].program.find("ping"), std::string::npos);
            EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-c", "1", "-W", "2", c.pinged}));
            EXPECT_EQ(exitCode, 0);
        } else {
            EXPECT_EQ(raw, -1);
            EXPECT_EQ(exitCode, -1);
        }
        EXPECT_EQ(sig, -1);
    }
}

TEST(RichPing, StatusOfThePingProgram) {
    struct Case {
        char const* label;
        laser::CommandResult result;
        bool ok;
        int exitCode, signal;
    };
    Case const cases[] = {
        {"answered", {0, 0, -1}, true, 0, -1},
        {"no answer", {1 << 8, 1, -1}, false, 1, -1},
        {"killed", {9, -1, 9}, false, -1, 9},
        {"not started", {-1, 2, -1}, false, 2, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        int raw = 0, exitCode = 0, sig = 0;
        laser::CommandResult const r = c.result;
        bool const ok = laser::rich::pingSystem(
            "127.0.0.1", &raw, &exitCode, &sig,
            [r](std::string const&, std::vector<std::string> const&) { return r; });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(raw, c.result.rawStatus);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(sig, c.signal);
    }
}

TEST(CommandRunner, RunsProgramsWithoutAShell) {
    laser::CommandResult const ok = laser::runCommand("true", {});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.signal, -1);
    laser::CommandResult const failed = laser::runCommand("false", {});
    EXPECT_EQ(failed.exitCode, 1);
    // A shell's syntax is an argument like any other: nothing is expanded or chained.
    laser::CommandResult const literal = laser::runCommand("test", {"a;b", "=", "a;b"});
    EXPECT_EQ(literal.exitCode, 0);
    laser::CommandResult const missing = laser::runCommand("/nonexistent/program", {});
    EXPECT_EQ(missing.rawStatus, -1);
    EXPECT_NE(missing.exitCode, 0);
    laser::CommandResult const killed = laser::runCommand("sh", {"-c", "kill -9 $$"});
    EXPECT_EQ(killed.signal, 9);
}

TEST_F(RichLidar, StartUpPingsPowerCyclesAndSettlesOnTheClock) {
    auto h = make(record("127.0.0.1"));
    // InitLaser returned at once after starting one ping of the configured address; its failure is
    // taken by the next check.
    ASSERT_TRUE(h->waitOnWorker([](LaserRich& d) { return !d.pingInFlight(); }));
    h->check();
    EXPECT_EQ(runner_.count("ping"), 1);
    EXPECT_EQ(runner_.taken()[0].args.back(), "127.0.0.1");
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Ping failed. ip=[127.0.0.1] raw_status=256 exit=1 signal=-1"));
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(20, 1));
    // One ping every 500 ms.
    clock_.advance(499);
    cycle(*h);
    EXPECT_EQ(runner_.count("ping"), 1);
    clock_.advance(1);
    cycle(*h);
    EXPECT_EQ(runner_.count("ping"), 2);
    // No power cycle within the first 30 s.
    while (runner_.count("ping") < 61) {
        clock_.advance(500);
        cycle(*h);
    }
    EXPECT_EQ(runner_.count("gpioset"), 0);
    clock_.advance(500);  // 31 s of failed pings
    cycle(*h);
    ASSERT_EQ(runner_.count("gpioset"), 1);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Restart Rich laser"));
    EXPECT_EQ(runner_.taken().back().args, (std::vector<std::string>{"-m", "exit", "1", "17=0"}));
    clock_.advance(199);
    cycle(*h);
    EXPECT_EQ(runner_.count("gpioset"), 1);
    clock_.advance(1);
    cycle(*h);
    ASSERT_EQ(runner_.count("gpioset"), 2);
    EXPECT_EQ(runner_.taken().back().args, (std::vector<std::string>{"-m", "exit", "1", "17=1"}));
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(20, 1));
    // The lidar answers: level 0, then 5 s of settling before the socket is bound.
    runner_.pingOk = true;
    clock_.advance(500);
    cycle(*h);
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Rich laser ready"));
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(20, 0));
    EXPECT_EQ(h->driver().stage(), LaserRich::Stage::Settling);
    int const pings = runner_.count("ping");
    clock_.advance(4999);
    h->check();
    EXPECT_EQ(h->driver().localPort(), 0);
    clock_.advance(1);
    h->check();
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Rich laser Init"));
    EXPECT_TRUE(lasertest::hasLog("Location: 1. Rich laser Finish"));
    EXPECT_EQ(h->driver().stage(), LaserRich::Stage::Running);
    EXPECT_NE(h->driver().localPort(), 0);
    // Running: no more pings or status reports.
    std::size_t const reports = lasertest::exceptions().size();
    clock_.advance(60000);
    h->check();
    EXPECT_EQ(runner_.count("ping"), pings);
    EXPECT_EQ(lasertest::exceptions().size(), reports);
}

TEST_F(RichLidar, WorkerStopsPromptlyWhilePingsKeepFailing) {
    auto h = make(record("127.0.0.1"));
    for (int i = 0; i < 100; ++i) {
        clock_.advance(500);
        cycle(*h);
    }
    EXPECT_GE(runner_.count("gpioset"), 2);
    int const calls = static_cast<int>(runner_.taken().size());
    h.reset();  // returns without waiting for the lidar
    EXPECT_EQ(static_cast<int>(runner_.taken().size()), calls);
}

// A ping that takes up to 2 s (held here until the test lets it go) holds neither InitLaser nor the
// status checks: they all run while the ping is still out, no second ping starts meanwhile, and the
// answer is taken by the first check after it ends.
TEST(RichPing, ASlowPingHoldsNeitherTheStartNorTheChecks) {
    lasertest::clearRecorded();
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        int pings = 0;
        bool heldToTheEnd = false;  // the ping waited its 2 s without being let go
    };
    auto gate = std::make_shared<Gate>();
    laser::CommandRunner slow = [gate](std::string const& program, std::vector<std::string> const&) {
        laser::CommandResult r;
        r.rawStatus = 0;
        r.exitCode = 0;
        if (program.find("ping") == std::string::npos) return r;
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->pings;
        gate->heldToTheEnd = !gate->cv.wait_for(lock, std::chrono::seconds(2), [&] { return gate->open; });
        return r;
    };
    ManualClock clock;
    Rich h([slow] { return new LaserRich(0, slow); }, record("127.0.0.1"), clock.sources());
    for (int i = 0; i < 6; ++i) {
        clock.advance(500);
        h.check();
    }
    bool inFlight = false;
    h.run([&] { inFlight = h.driver().pingInFlight(); });
    EXPECT_TRUE(inFlight);
    EXPECT_EQ(h.driver().stage(), LaserRich::Stage::WaitingPing);
    EXPECT_TRUE(lasertest::exceptions().empty());
    // The ping runs on a thread of its own, which a loaded machine may not have scheduled yet.
    EXPECT_TRUE(lasertest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->pings > 0;
    }));
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        EXPECT_EQ(gate->pings, 1);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(h.waitOnWorker([](LaserRich& d) { return !d.pingInFlight(); }));
    h.check();
    EXPECT_EQ(h.driver().stage(), LaserRich::Stage::Settling);
    EXPECT_EQ(lasertest::exceptions(), (std::vector<std::pair<int, int>>{{20, 0}}));
    std::lock_guard<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->heldToTheEnd);
}

TEST_F(RichLidar, RefusedTargetIsNeverRun) {
    auto h = make(record("127.0.0.1;reboot"));
    clock_.advance(500);
    cycle(*h);
    EXPECT_TRUE(runner_.taken().empty());
    EXPECT_EQ(lasertest::exceptions().back(), std::make_pair(20, 1));
}

TEST_F(RichLidar, AddressThatDoesNotParseLeavesNoSocket) {
    runner_.pingOk = true;
    auto h = make(record("lidar-host"));
    cycle(*h);
    clock_.advance(5000);
    h->check();
    EXPECT_EQ(h->driver().stage(), LaserRich::Stage::Failed);
    EXPECT_EQ(h->driver().localPort(), 0);
    EXPECT_TRUE(lasertest::hasLogPrefix("Location: 1. Rich laser address [lidar-host] invalid argument"));
    h->read();
    EXPECT_TRUE(lasertest::scans().empty());
}

TEST_F(RichLidar, RevolutionsStartAtZeroAndAcrossPackets) {
    auto h = make(record(), false);
    LaserRich& d = h->driver();
    Sweep s;  // 225 blocks a revolution: starts at packet 0 block 0, packet 18 block 9, ...
    s.feed(d, 2);
    EXPECT_EQ(d.revolutionsWritten(), 1u);
    EXPECT_EQ(+d.fillingRevolution().count, 192);
    EXPECT_EQ(+d.fillingRevolution().points[0].azimuth, 0);
    // Pair (17, 18): blocks 0..8 of packet 18 close the first revolution with exactly 3600 points.
    s.feed(d, 18);
    EXPECT_EQ(d.stableCount(), 1);
    EXPECT_EQ(+d.fillingRevolution().count, 48);
    EXPECT_EQ(+d.fillingRevolution().points[0].azimuth, 0);
    // Points inside a block advance by a sixteenth of the gap to the next block; times by a 192nd of
    // the gap between the packets' timestamps.
    EXPECT_EQ(+d.fillingRevolution().points[1].azimuth, 10);
    EXPECT_EQ(+d.fillingRevolution().points[1].time - d.fillingRevolution().points[0].time, 5333u / 192u);
    // The fifth revolution starts on block 0 of packet 75: the wrap between packets closes the fourth
    // (start 12), and the next pass closes an empty revolution, which restarts the stability count.
    s.feed(d, 56);  // pairs up to (74, 75)
    EXPECT_EQ(d.revolutionsWritten(), 3u);
    EXPECT_EQ(d.stableCount(), 2);
    EXPECT_EQ(+d.fillingRevolution().count, 0);
    s.feed(d, 1);  // pair (75, 76)
    EXPECT_EQ(d.stableCount(), 0);
    EXPECT_EQ(d.revolutionsWritten(), 3u);
}

TEST_F(RichLidar, TheFourthCompleteRevolutionIsHandedOutFirst) {
    auto h = make(record(), false);
    LaserRich& d = h->driver();
    Sweep s;
    laser::rich::repark_t out;
    s.feed(d, 58);  // three complete revolutions (the third closes at packet 56 block 3)
    EXPECT_EQ(d.revolutionsWritten(), 2u);
    EXPECT_FALSE(d.get_repackedpack(out));
    s.feed(d, 18);  // the fourth closes at packet 75
    EXPECT_EQ(d.revolutionsWritten(), 3u);
    ASSERT_TRUE(d.get_repackedpack(out));
    EXPECT_EQ(+out.count, 3600);
    EXPECT_EQ(+out.points[0].azimuth, 0);
    EXPECT_EQ(+out.points[3599].azimuth, 35990);
    EXPECT_FALSE(d.get_repackedpack(out));
}

TEST_F(RichLidar, MoreThanOneLapOfPointsIsIncomplete) {
    auto h = make(record(), false);
    LaserRich& d = h->driver();
    Sweep s;
    s.feed(d, 20);  // one complete revolution, 48 points of the next
    ASSERT_EQ(d.stableCount(), 1);
    ASSERT_EQ(+d.fillingRevolution().count, 48);
    udp_pack_t pair[2] = {pack(testkit::richPacketFrom(1000, 160, 0)), pack(testkit::richPacketFrom(2920, 160, 5333))};
    for (int i = 0; i < 19; ++i) d.fill_nostart(pair);
    // 3696 points: point 3600 (block 6 of the 19th packet) went to slot 0.
    EXPECT_EQ(+d.fillingRevolution().count, 3696);
    EXPECT_EQ(+d.fillingRevolution().points[0].azimuth, 1960);
    d.fill_havestart(pair, 0);
    EXPECT_EQ(d.stableCount(), 0);
    EXPECT_EQ(d.revolutionsWritten(), 1u);
}

TEST_F(RichLidar, BadMarksAndTooFewValidBlocks) {
    auto h = make(record(), false);
    LaserRich& d = h->driver();
    Sweep s;
    s.feed(d, 3);
    std::uint16_t const before = d.fillingRevolution().count;
    udp_pack_t pair[2] = {s.next(), s.next()};
    pair[1].bytes[1205] = 0x41;
    d.repackPair(pair);
    EXPECT_EQ(+d.fillingRevolution().count, before);
    // A packet with one valid block discards the revolution being filled.
    std::array<testkit::RichBlock, 12> blocks;
    for (auto& b : blocks) b.flag = 0;
    blocks[4].flag = 0xEEFF;
    blocks[4].azimuth = 100;
    udp_pack_t weak[2] = {pack(testkit::richPacket(blocks, 1)), s.next()};
    d.repackPair(weak);
    EXPECT_EQ(+d.fillingRevolution().count, 0);
    EXPECT_EQ(d.stableCount(), 0);
}

TEST(RichBlocks, ValidityAndNextAzimuth) {
    struct Case {
        char const* label;
        std::vector<std::pair<int, unsigned>> blocks;  // (block, azimuth); other blocks lack the flag
        int block;
        bool valid;
    };
    Case const cases[] = {
        {"first usable", {{3, 500}}, 3, true},
        {"advances 1", {{2, 500}, {3, 501}}, 3, true},
        {"advances 90°", {{2, 500}, {3, 9500}}, 3, true},
        {"advances more than 90°", {{2, 500}, {3, 9501}}, 3, false},
        {"does not advance", {{2, 500}, {3, 500}}, 3, false},
        {"wraps", {{2, 35900}, {3, 100}}, 3, true},
        {"azimuth 36000", {{3, 36000}}, 3, false},
        {"no flag", {}, 3, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::array<testkit::RichBlock, 12> blocks;
        for (auto& b : blocks) b.flag = 0;
        for (auto const& [k, az] : c.blocks) {
            blocks[static_cast<std::size_t>(k)].flag = 0xEEFF;
            blocks[static_cast<std::size_t>(k)].azimuth = static_cast<std::uint16_t>(az);
        }
        EXPECT_EQ(laser::rich::is_valid_depth_block(pack(testkit::richPacket(blocks, 0)), c.block), c.valid);
    }
    udp_pack_t pair[2] = {pack(testkit::richPacketFrom(1000, 160, 0)), pack(testkit::richPacketFrom(30000, 160, 0))};
    EXPECT_EQ(laser::rich::next_valid_azimuth(pair, 0), 1160u);
    EXPECT_EQ(laser::rich::next_valid_azimuth(pair, 11), 30000u);
}

TEST_F(RichLidar, ConversionDepthsAzimuthsAndMount) {
    auto r = record();
    r.max_range = 10;
    r.laserPose = {1.0, 0.0, 1.5707963267948966};
    auto h = make(r, false);
    LaserRich& d = h->driver();
    Sweep s;
    s.depth = [](long block) -> std::uint16_t {
        switch (block % 225) {
            case 0: return 1000;
            case 1: return 49;     // dropped
            case 2: return 50;     // kept
            case 3: return 10000;  // at max_range: kept
            case 4: return 10001;  // dropped
            default: return 3000;
        }
    };
    s.feed(d, 77);
    h->read();
    ASSERT_EQ(lasertest::scans().size(), 1u);
    auto const scan = lasertest::scans()[0];
    ASSERT_EQ(scan->scan.size(), 3600u - 32u);
    // Lidar (x, y) lands at (1 − y, x) in the robot frame.
    auto expectAt = [&](std::size_t i, double xl, double yl) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(scan->scan[i].x, 1.0 - yl, 1e-5);
        EXPECT_NEAR(scan->scan[i].y, xl, 1e-5);
    };
    expectAt(0, -1.0, 0.0);          // azimuth 0: θ = −180°
    double const a2 = (3.2 - 180.0) * 0.0174532925;  // 50 mm at azimuth 320
    expectAt(16, 0.05 * std::cos(a2), 0.05 * std::sin(a2));
    expectAt(32, -10.0 * std::cos(4.8 * 0.0174532925), -10.0 * std::sin(4.8 * 0.0174532925));
    expectAt(48 + 107 * 16 + 8, 3.0, 0.0);  // azimuth 18000: θ = 0
    EXPECT_EQ(scan->intensity[0], 50.0);
    // Nothing new: the base is not called again.
    h->read();
    EXPECT_EQ(lasertest::scans().size(), 1u);
}

TEST_F(RichLidar, AgainstItsSimulatorWithStrangersAndBadDatagrams) {
    runner_.pingOk = true;
    auto h = make(record("127.0.0.1"));
    cycle(*h);
    clock_.advance(5000);
    h->check();
    int const port = h->driver().localPort();
    ASSERT_NE(port, 0);
    testkit::UdpPeer peer;
    Bytes const good = testkit::richPacketFrom(0, 160, 1);
    // Short datagrams are dropped, longer ones cut to 1206 bytes; strangers are dropped and logged once.
    Bytes shortOne(good.begin(), good.begin() + 600);
    Bytes longOne = good;
    longOne.resize(1300, 0xAB);
    ASSERT_TRUE(peer.sendTo(port, shortOne));
    ASSERT_TRUE(testkit::sendFromSecondLoopback(port, good));
    ASSERT_TRUE(testkit::sendFromSecondLoopback(port, good));
    ASSERT_TRUE(peer.sendTo(port, longOne));
    ASSERT_TRUE(lasertest::waitUntil([&] { return h->driver().packetsReceived() == 1u; }));
    EXPECT_TRUE(lasertest::waitUntil([] {
        return lasertest::hasLog("Location: 1. Dropping datagrams from 127.0.0.2, not the lidar's address 127.0.0.1");
    }));

    testkit::RichSim sim(port, 10, 2000, true);
    ASSERT_TRUE(lasertest::waitUntil(
        [&] {
            h->read();
            return lasertest::scans().size() >= 2;
        },
        20000))
        << "sent " << sim.packetsSent() << " received " << h->driver().packetsReceived() << " repacked "
        << h->driver().packetsRepacked() << " revolutions " << h->driver().revolutionsWritten() << " stable "
        << h->driver().stableCount();
    auto const scan = lasertest::scans().back();
    EXPECT_EQ(scan->scan.size(), 3600u);
    EXPECT_NEAR(std::hypot(scan->scan[0].x, scan->scan[0].y), 2.0, 1e-5);
    EXPECT_EQ(scan->location, 1);
}

// The driver's three threads without the harness: the test thread is the worker (InitLaser, the status
// check and the reads), the receive and repack threads run against the simulator. Written for the
// ThreadSanitizer build, which sees every synchronisation here.
TEST(RichThreads, ReceiveRepackAndWorkerShareOnlyTheirCounters) {
    lasertest::clearRecorded();
    RecordingRunner runner;
    runner.pingOk = true;
    ManualClock clock;
    {
        LaserRich d(0, runner.runner());
        d.SetSources(clock.sources());
        d.SetLaserParam(record());
        d.InitLaser();
        ASSERT_TRUE(lasertest::waitUntil([&] { return !d.pingInFlight(); }));
        d.CheckLaserStatus();
        clock.advance(5000);
        d.CheckLaserStatus();
        ASSERT_EQ(d.stage(), LaserRich::Stage::Running);
        testkit::RichSim sim(d.localPort(), 10, 2000);
        EXPECT_TRUE(lasertest::waitUntil(
            [&] {
                d.ReadLaserData();
                return lasertest::scans().size() >= 3;
            },
            20000));
        d.JoinStartup();
    }
    for (auto const& scan : lasertest::scans()) EXPECT_EQ(scan->scan.size(), 3600u);
}

TEST_F(RichLidar, RandomAndTruncatedPacketsCrashNothing) {
    auto h = make(record(), false);
    LaserRich& d = h->driver();
    std::mt19937 rng(43);
    Sweep s;
    for (int round = 0; round < 4000; ++round) {
        udp_pack_t pair[2] = {s.next(), s.next()};
        int const mode = round % 4;
        for (auto& p : pair) {
            for (int i = 0; i < 40; ++i) p.bytes[rng() % 1206] = static_cast<std::uint8_t>(rng());
            if (mode == 1) std::memset(p.bytes + rng() % 1200, 0, 6);  // a cut that leaves zeros
            if (mode == 2) {
                for (auto& byte : p.bytes) byte = static_cast<std::uint8_t>(rng());
                p.bytes[1204] = 0x37;
                p.bytes[1205] = 0x40;
            }
        }
        d.repackPair(pair);
    }
    // Revolutions never hold more than a slot's points, and what is handed out fits a revolution.
    EXPECT_LE(d.fillingRevolution().count, laser::rich::kSlotPoints);
    h->read();
    for (auto const& scan : lasertest::scans()) EXPECT_LE(scan->scan.size(), std::size_t{laser::rich::kSlotPoints});
    // Packets that are random bytes throughout, with the mark, start and close no revolution.
    std::uint32_t const written = d.revolutionsWritten();
    for (int round = 0; round < 500; ++round) {
        udp_pack_t pair[2];
        for (auto& p : pair) {
            for (auto& byte : p.bytes) byte = static_cast<std::uint8_t>(rng());
            p.bytes[1204] = 0x37;
            p.bytes[1205] = 0x40;
        }
        d.repackPair(pair);
    }
    EXPECT_LE(d.revolutionsWritten() - written, 1u);  // at most the one that was filling
}

}  // namespace

}  // namespace laser_rich_test
