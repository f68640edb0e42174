// Random and truncated streams through the cutters of the Wj716, the Wj716 mini and the DE4511: nothing
// may crash, read out of bounds or hang (run also in the address-sanitizer build). Seeded, so a failure
// repeats.

#include <gtest/gtest.h>

#include <random>

#include "bus_recorder.h"
#include "driver_harness.h"
#include "kit/lidar_frames.h"
#include "libyqLaser/LaserWj716.h"
#include "libyqLaser/LaserWj716Mini.h"
#include "libyqLaser/Laser_DE4511.h"

namespace laser_wj_fuzz_test {

namespace {

using lasertest::DriverHarness;
using lasertest::ManualClock;
using testkit::Bytes;

// These tests push damaged byte streams through three lidar drivers and pass if the process
// survives, since no decoded value is checked. The driver is built inside a DriverHarness, and
// feed() makes 300 streams from the frames a test supplies, hands them over in random cuts through
// the append callback and calls the tick callback after each cut. The callbacks hide that two
// drivers buffer first and decode on a separate call, while the third takes its bytes through
// OnReceived() alone.
QByteArray qbytes(Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

laser::tagRobotLasersParams record(char const* protocol) {
    laser::tagRobotLasersParams p;
    p.laserLocation = 1;
    p.protocol = protocol;
    p.laserName = "127.0.0.1";
    p.laserPort = "0";
    p.max_range = 30;
    p.min_angle = -3.2;
    p.max_angle = 3.2;
    return p;
}

// Both bounds of the distribution are inclusive, so an empty result is possible and maxSize itself
// can be reached.
Bytes randomBytes(std::mt19937& rng, std::size_t maxSize) {
    std::uniform_int_distribution<std::size_t> size(0, maxSize);
    Bytes out(size(rng));
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A valid frame cut short, with a byte flipped, or whole.
Bytes mangled(std::mt19937& rng, Bytes frame) {
    // An empty frame would make size() - 1 wrap to the largest size_t, hence the separate bound of
    // 0.
    std::uniform_int_distribution<std::size_t> at(0, frame.empty() ? 0 : frame.size() - 1);
    switch (rng() % 3) {
        case 0:
            // The new length is at most size() - 1, so a frame that has bytes loses at least its
            // last one.
            frame.resize(at(rng));
            break;
        case 1:
            // The mask runs from 1 to 255 and is never 0, so the XOR is certain to change the
            // byte.
            frame[at(rng)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            break;
        default:
            break;
    }
    return frame;
}

// Streams of valid, mangled and random pieces, fed in random cuts with a read tick after each.
template <class D>
void feed(DriverHarness<D>& h, std::function<std::vector<Bytes>(std::mt19937&)> const& frames,
          std::function<void(D&, QByteArray const&)> const& append, std::function<void(D&)> const& tick) {
    // The generator is local, so each call of feed() starts from the same state whichever tests
    // ran before.
    std::mt19937 rng(4511);
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        for (auto const& f : frames(rng)) {
            // One piece in four is noise and a third of the others pass mangled() untouched, so
            // about a quarter of the frames arrive whole and keep the decoding paths busy.
            Bytes const piece = rng() % 4 == 0 ? randomBytes(rng, 200) : mangled(rng, f);
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        std::size_t at = 0;
        // The lambda holds stream, at and rng by reference, so it has to finish within the round.
        h.run([&] {
            while (at < stream.size()) {
                // A cut is 1 to 1500 bytes, limited to what is left: with 2000 bytes and a draw of
                // 1500, the next cut is at most 500. The minimum of 1 guarantees that the loop
                // ends.
                std::size_t const n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 1500);
                append(h.driver(), qbytes(Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n))));
                tick(h.driver());
                at += n;
            }
        });
    }
}

class Wj716LidarInput : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }
    ManualClock clock_;
};

TEST_F(Wj716LidarInput, Wj716CutterSurvivesRandomAndTruncatedStreams) {
    DriverHarness<LaserWj716> h([] { return new LaserWj716(LaserWj716::UDP); }, record("wj716udp"), clock_.sources());
    std::vector<std::uint16_t> const dist(811, 2000), intens(811, 500);
    feed<LaserWj716>(
        h,
        [&](std::mt19937& rng) {
            auto frames = testkit::wj716Scan(rng() % 3, dist, intens);
            frames.push_back(testkit::wj716VersionReply("F", "A"));
            return frames;
        },
        [](LaserWj716& d, QByteArray const& b) { d.appendReceived(b); }, [](LaserWj716& d) { d.ReadLaserData(); });
    SUCCEED() << lasertest::scans().size() << " scans";
}

TEST_F(Wj716LidarInput, MiniCutterSurvivesRandomAndTruncatedStreams) {
    DriverHarness<LaserWj716Mini> h([] { return new LaserWj716Mini(LaserWj716Mini::UDP, 0); }, record("wj716mini-udp"),
                                    clock_.sources());
    std::vector<std::uint16_t> const dist(1081, 2000), intens(1081, 500);
    feed<LaserWj716Mini>(
        h,
        [&](std::mt19937& rng) {
            auto frames = testkit::wjMiniScan(rng() % 3, dist, intens);
            frames.push_back(testkit::wjMiniVersionReply());
            return frames;
        },
        [](LaserWj716Mini& d, QByteArray const& b) { d.appendReceived(b); },
        [](LaserWj716Mini& d) { d.handleFrames(); });
    SUCCEED() << lasertest::scans().size() << " scans";
}

TEST_F(Wj716LidarInput, De4511CutterSurvivesRandomAndTruncatedStreams) {
    DriverHarness<LaserDE4511> h([] { return new LaserDE4511(); }, record("DE4511"), clock_.sources(), false);
    feed<LaserDE4511>(
        h, [](std::mt19937&) { return testkit::de4511Revolution(2, 20, 1500); },
        [](LaserDE4511& d, QByteArray const& b) { d.OnReceived(b); }, [](LaserDE4511&) {});
    SUCCEED() << lasertest::clouds().size() << " clouds";
}

}  // namespace

}  // namespace laser_wj_fuzz_test
