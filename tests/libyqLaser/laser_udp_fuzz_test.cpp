// Random and truncated input through every decoder of the UDP lidars: nothing may crash, read out of
// bounds or hang (run also in the address-sanitizer build). Seeded, so a failure repeats.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <random>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LaserCleanRobot.h"
#include "libyqLaser/LaserLR1BS5.h"
#include "libyqLaser/LaserLSN301.h"
#include "libyqLaser/Laser_UDP.h"

namespace laser_udp_fuzz_test {

namespace {

using lasertest::DriverHarness;
using testkit::Bytes;

class Lsn301Probe : public LaserLSN301 {
public:
    using LaserLSN301::onDatagram;
};

laser::tagRobotLasersParams record(char const* protocol) {
    laser::tagRobotLasersParams p;
    p.protocol = protocol;
    p.laserPort = "0";
    p.max_range = 30;
    return p;
}

Bytes randomBytes(std::mt19937& rng, std::size_t maxSize) {
    std::uniform_int_distribution<std::size_t> size(0, maxSize);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(size(rng));
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

// Valid frames cut short at random lengths, or with one random byte flipped.
Bytes mangled(std::mt19937& rng, Bytes frame) {
    std::uniform_int_distribution<int> how(0, 2);
    std::uniform_int_distribution<std::size_t> at(0, frame.empty() ? 0 : frame.size() - 1);
    switch (how(rng)) {
        case 0:
            frame.resize(at(rng));
            break;
        case 1:
            frame[at(rng)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            break;
        default:
            break;
    }
    return frame;
}

QByteArray qbytes(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

TEST(UdpLidarInput, RandomAndTruncatedDatagramsCrashNoDecoder) {
    lasertest::clearRecorded();
    lasertest::ManualClock clock;
    std::mt19937 rng(2024);

    DriverHarness<LaserUDP> own([] { return new LaserUDP("0"); }, record("UDP"), clock.sources(), false);
    // Random datagrams alone, also typed as scan data, publish nothing.
    for (int i = 0; i < 2000; ++i) {
        Bytes b = randomBytes(rng, 1234);
        if (b.size() > 3 && i % 2 == 0) b[3] = (i / 2) % 2 ? 9 : 8;  // parameter or scan data
        own.driver().processDatagram(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
        if (i % 100 == 0) own.read();
    }
    own.read();
    EXPECT_TRUE(lasertest::scans().empty());
    testkit::OwnLidarParams params;
    auto const scan = testkit::ownLidarScan(clock.wallMs.load(), params, std::vector<float>(700, 2.0f));
    for (int i = 0; i < 3000; ++i) {
        Bytes b = i % 2 ? randomBytes(rng, 1300) : mangled(rng, scan[static_cast<std::size_t>(i) % scan.size()]);
        if (b.size() > 3 && i % 3 == 0) b[3] = 9;  // past the type check more often
        if (b.size() > 1234) b.resize(1234);       // the receiver reads at most 1234 bytes
        own.driver().processDatagram(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
        if (i % 100 == 0) own.read();
    }
    own.read();
    // Whatever the mix made of it, a whole scan afterwards is published, once.
    std::size_t const before = lasertest::scans().size();
    clock.advance(1000);
    for (auto const& packet : testkit::ownLidarScan(clock.wallMs.load(), params, std::vector<float>(700, 2.0f))) {
        own.driver().processDatagram(reinterpret_cast<char const*>(packet.data()), static_cast<int>(packet.size()));
    }
    own.read();
    ASSERT_EQ(lasertest::scans().size(), before + 1);
    EXPECT_FALSE(lasertest::scans().back()->scan.empty());

    DriverHarness<Lsn301Probe> lsn([] { return new Lsn301Probe(); }, record("lsn301"), clock.sources(), false);
    Bytes const packet = testkit::lsn301Packet({});
    for (int i = 0; i < 2000; ++i) {
        QByteArray const b = qbytes(i % 2 ? randomBytes(rng, 1400) : mangled(rng, packet));
        lsn.run([&] { lsn.driver().onDatagram(b); });
    }
    // Random datagrams alone, also of the right size, are dropped by the block checks: no pair and no
    // scan comes of them.
    lasertest::clearRecorded();
    std::size_t pairsBefore = 0;
    lsn.run([&] { pairsBefore = lsn.driver().pairs().size(); });
    for (int i = 0; i < 500; ++i) {
        Bytes b = randomBytes(rng, 1206);
        if (i % 2 == 0) b.resize(1206);
        QByteArray const q = qbytes(b);
        lsn.run([&] { lsn.driver().onDatagram(q); });
    }
    std::size_t pairsAfter = 0;
    lsn.run([&] { pairsAfter = lsn.driver().pairs().size(); });
    EXPECT_EQ(pairsAfter, pairsBefore);
    EXPECT_TRUE(lasertest::scans().empty());

    DriverHarness<LaserLR1BS5> lr([] { return new LaserLR1BS5(); }, record("lr1bs5"), clock.sources(), false);
    for (int i = 0; i < 2000; ++i) {
        QByteArray const b = qbytes(randomBytes(rng, 1500));
        lr.run([&] { lr.driver().decodePacket(b); });
    }

    DriverHarness<LaserCleanRobot> peer([] { return new LaserCleanRobot(); }, record("LDS-MEMBER-ROBOT"),
                                        clock.sources());
    testkit::UdpPeer sim;
    std::string const good =
        R"({"timestamp":"5","id":1,"company":"A","width":400,"path":[{"x":0,"y":0},{"x":1000,"y":0}]})";
    for (int i = 0; i < 300; ++i) {
        Bytes b = i % 2 ? randomBytes(rng, 1600) : mangled(rng, Bytes(good.begin(), good.end()));
        if (b.empty()) b.push_back('{');
        if (b.size() > 1472) b.resize(1472);
        sim.sendTo(peer.driver().boundPort(), b);
        if (i % 20 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (int t = 0; t < 30; ++t) peer.read();
        }
    }
    for (int t = 0; t < 100; ++t) peer.read();
}

}  // namespace

}  // namespace laser_udp_fuzz_test
