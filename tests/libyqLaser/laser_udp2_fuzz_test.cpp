// Random and truncated input through the decoders of the LDS lidars, their heartbeats, the Livox SDK
// layer and callback, and the Rich receive path: nothing may crash, read out of bounds or hang (run
// also in the address-sanitizer build). Seeded, so a failure repeats.

#include <gtest/gtest.h>

#include <QByteArray>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"
#include "libyqLaser/LDSVersionReporter.h"
#include "libyqLaser/LaserLDS.h"
#include "libyqLaser/LaserLivoxsdk.h"
#include "libyqLaser/LaserRich.h"
#include "livox_sdk/livox_lidar_sdk.h"

namespace laser_udp2_fuzz_test {

namespace {

using lasertest::DriverHarness;
using testkit::Bytes;

// Radians per degree: 180 * kDeg is about 3.14159, so the angle limits in record() span a full
// turn.
constexpr double kDeg = 0.017453292519943;

// The length is drawn from 0 to maxSize inclusive, so empty input is part of the mix. The raw
// generator is used for both length and content, which makes the whole sequence depend on the seed
// alone.
Bytes randomBytes(std::mt19937& rng, std::size_t maxSize) {
    Bytes out(rng() % (maxSize + 1));
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A valid frame cut short, with bytes flipped, or whole.
Bytes mangled(std::mt19937& rng, Bytes frame) {
    // The modulo operations below would divide by zero on an empty frame.
    if (frame.empty()) return frame;
    switch (rng() % 3) {
        case 0:
            // The new length lies between 0 and size - 1, so the frame always loses at least one
            // byte and may end up empty.
            frame.resize(rng() % frame.size());
            break;
        case 1:
            // The mask is 1 to 255, never 0, so each flip really changes the byte it hits. The
            // three positions may coincide.
            for (int i = 0; i < 3; ++i) frame[rng() % frame.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            break;
        default:
            break;
    }
    return frame;
}

// The explicit length keeps zero bytes inside the data, and QByteArray takes its own copy, so the
// source vector may go away afterwards.
QByteArray qbytes(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

laser::tagRobotLasersParams record(char const* protocol) {
    laser::tagRobotLasersParams p;
    p.laserLocation = 1;
    p.protocol = protocol;
    p.laserName = "127.0.0.1";
    p.laserPort = "0";
    p.host_name = "127.0.0.1";
    p.point_num = 500;
    p.max_range = 30;
    p.min_angle = -180 * kDeg;
    p.max_angle = 180 * kDeg;
    return p;
}

class UdpLidarInput2 : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
};

TEST_F(UdpLidarInput2, LdsCutterSurvivesRandomAndTruncatedStreams) {
    for (char const* model : {"LDS-50C-E", "LDS-E300-E"}) {
        SCOPED_TRACE(model);
        lasertest::ManualClock clock;
        DriverHarness<LaserLDS> h([model] { return new LaserLDS(model, 1, [] {}); }, record(model), clock.sources(),
                                  false);
        // Reseeded for each model, so the rounds of one model do not depend on how many numbers
        // the other consumed.
        std::mt19937 rng(44);
        // Index 4 of the name tells the models apart: '5' in LDS-50C-E gives 18, 'E' in LDS-E300-E
        // gives 0.
        std::vector<Bytes> good = testkit::ldsRevolution(model[4] == '5' ? 18 : 0, 10, 36, 2500);
        good.push_back(testkit::ldsWarning(1, 7));
        good.push_back(testkit::ldsWarning(0, 2));
        for (int round = 0; round < 3000; ++round) {
            Bytes chunk;
            switch (round % 4) {
                case 0: chunk = randomBytes(rng, 400); break;
                case 1: chunk = mangled(rng, good[rng() % good.size()]); break;
                case 2: {  // a sync word with a random point count, then noise
                    // The two random bytes can announce far more points than the tail of at most
                    // 200 bytes holds, so the cutter has to cope with a frame that stays
                    // incomplete.
                    chunk = {0xC7, 0xFA, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
                    Bytes const tail = randomBytes(rng, 200);
                    chunk.insert(chunk.end(), tail.begin(), tail.end());
                    break;
                }
                default: chunk = good[rng() % good.size()]; break;
            }
            h.run([&] {
                h.driver().appendReceived(qbytes(chunk));
                h.driver().ReadLaserData();
            });
        }
        // Checked once after all 3000 chunks: garbage that never forms a frame must not pile up
        // beyond the limit.
        h.run([&] { EXPECT_LE(h.driver().buffer().size(), LaserLDS::kMaxBuffer); });
    }
}

TEST_F(UdpLidarInput2, HeartbeatParsersSurviveRandomAndTruncatedBuffers) {
    std::mt19937 rng(45);
    Bytes const beat = testkit::ldsHeartbeat(1, 23, {127, 0, 0, 1}, 7, 130);
    for (int round = 0; round < 20000; ++round) {
        Bytes b = round % 2 == 0 ? randomBytes(rng, 300) : mangled(rng, beat);
        // The offset is at most size - 4, so the four marker bytes always fit; with size 4 it can
        // only be 0. A marker near the end leaves too little data behind it for a heartbeat.
        if (round % 5 == 0 && b.size() >= 4) std::memcpy(b.data() + rng() % (b.size() - 3), "LiDA", 4);
        auto const buffer = laser::LDSVersionReporter::FindStartBuffer(reinterpret_cast<char const*>(b.data()),
                                                                       static_cast<int>(b.size()));
        // Both parsers run before the null check on purpose: given a result without data they must
        // return empty strings.
        std::string const ip = laser::LDSVersionReporter::ParseIpFromBuffer(buffer);
        std::string const version = laser::LDSVersionReporter::ParseVersionFromBuffer(buffer);
        if (buffer.data != nullptr) {
            EXPECT_GE(buffer.len, laser::LDSVersionReporter::kMinHeartbeat);
        } else {
            EXPECT_TRUE(ip.empty() && version.empty());
        }
    }
}

TEST_F(UdpLidarInput2, LivoxLayerAndCallbackSurviveRandomDatagrams) {
    lasertest::ManualClock clock;
    // Port 0 leaves the choice of a free port to the system, so it is set before the driver is
    // built and the actual number is read back afterwards.
    SetLivoxSimulatedDevicePort(0);
    DriverHarness<LaserLivoxSdk> h([] { return new LaserLivoxSdk(); }, record("livox360"), clock.sources());
    int const port = GetLivoxSimulatedDevicePort();
    ASSERT_NE(port, 0);
    testkit::UdpPeer peer;
    std::mt19937 rng(46);
    for (int round = 0; round < 3000; ++round) {
        Bytes d = randomBytes(rng, 600);
        // Index 7 needs at least 8 bytes. A datagram of 600 bytes has room for only 42 points of
        // 14 bytes after the header, so a random count mostly overstates the content.
        if (round % 3 == 0 && d.size() >= 8) d[7] = 1;  // data type 1 with a random dot count
        peer.sendTo(port, d);
        // Short pauses let the receiver catch up, as UDP drops datagrams once the socket buffer is
        // full.
        if (round % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The layer still delivers whole packets afterwards.
    Bytes good = {1, 0, 0, 0, 3, 0xF4, 0x01, 1};  // 500 points of data type 1
    for (int i = 0; i < 500; ++i) {
        for (std::int32_t v : {1500, 0, 0}) {
            // Coordinates go out low byte first: 1500 becomes DC 05 00 00. With the two zero bytes
            // below, a point takes 14 bytes.
            for (int k = 0; k < 4; ++k) good.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        }
        good.push_back(0);
        good.push_back(0);
    }
    // The packet is sent again on every poll, because a single datagram may be lost or wait behind
    // leftover noise. The pointer is tested before its size is read.
    EXPECT_TRUE(lasertest::waitUntil([&] {
        peer.sendTo(port, good);
        return LaserLivoxSdk::lastReportedCloud() && LaserLivoxSdk::lastReportedCloud()->size() == 500u;
    }));
}

TEST_F(UdpLidarInput2, RichReceivePathSurvivesRandomDatagrams) {
    struct Runner {
        // Reports success at once without starting a process, so the result does not depend on the
        // network.
        laser::CommandResult operator()(std::string const&, std::vector<std::string> const&) const {
            laser::CommandResult r;
            r.rawStatus = 0;
            r.exitCode = 0;
            return r;
        }
    };
    lasertest::ManualClock clock;
    DriverHarness<LaserRich> h([] { return new LaserRich(0, Runner()); }, record("Rich"), clock.sources());
    // The port is read only after the ping has finished and check() has run both before and after
    // the clock moves by 5000; it must be nonzero by then.
    ASSERT_TRUE(h.waitOnWorker([](LaserRich& d) { return !d.pingInFlight(); }));
    h.check();
    clock.advance(5000);
    h.check();
    int const port = h.driver().localPort();
    ASSERT_NE(port, 0);
    testkit::UdpPeer peer;
    std::mt19937 rng(47);
    Bytes const good = testkit::richPacketFrom(35000, 160, 1);
    for (int round = 0; round < 2000; ++round) {
        Bytes d = round % 2 == 0 ? randomBytes(rng, 1400) : mangled(rng, good);
        if (round % 3 == 0) {
            // Longer datagrams are cut and shorter ones filled with zeros, which makes 1204 and
            // 1205 the valid last two indexes.
            d.resize(1206);
            d[1204] = 0x37;
            d[1205] = 0x40;
        }
        peer.sendTo(port, d);
        if (round % 100 == 0) h.read();
    }
    // Proves that datagrams really reached the driver; otherwise the test could pass without
    // exercising anything. Arrival is asynchronous, hence the wait.
    EXPECT_TRUE(lasertest::waitUntil([&] { return h.driver().packetsReceived() > 0; }));
    h.read();
}

}  // namespace

}  // namespace laser_udp2_fuzz_test
