// The Rich lidar's packets and its simulator.

#include <chrono>

#include "kit/lidar_frames.h"
#include "kit/lidar_sims.h"

namespace testkit {

namespace {
void putLe16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

Bytes richPacket(std::array<RichBlock, 12> const& blocks, std::uint32_t timestamp, bool mark) {
    Bytes b(1206, 0);
    for (std::size_t k = 0; k < 12; ++k) {
        std::size_t const base = 100 * k;
        putLe16(b, base, blocks[k].flag);
        putLe16(b, base + 2, blocks[k].azimuth);
        for (std::size_t p = 0; p < 16; ++p) {
            putLe16(b, base + 4 + 6 * p, blocks[k].depth);
            b[base + 6 + 6 * p] = blocks[k].intensity;
        }
    }
    putLe16(b, 1200, timestamp & 0xFFFF);
    putLe16(b, 1202, timestamp >> 16);
    if (mark) {
        b[1204] = 0x37;
        b[1205] = 0x40;
    }
    return b;
}

Bytes richPacketFrom(unsigned azimuth, unsigned step, std::uint32_t timestamp, std::uint16_t depth) {
    std::array<RichBlock, 12> blocks;
    for (unsigned k = 0; k < 12; ++k) {
        blocks[k].azimuth = static_cast<std::uint16_t>((azimuth + k * step) % 36000);
        blocks[k].depth = depth;
    }
    return richPacket(blocks, timestamp);
}

RichSim::RichSim(int toPort, int revPerSecond, std::uint16_t depthMm, bool mixErrors)
    : toPort_(toPort), revPerSecond_(revPerSecond), depth_(depthMm), mixErrors_(mixErrors) {
    thread_ = std::thread([this] { run(); });
}

RichSim::~RichSim() {
    running_.store(false);
    thread_.join();
}

void RichSim::run() {
    // 225 blocks of 160 (1.60°) a revolution.
    double const packetPeriodUs = 1e6 / (revPerSecond_ * 225.0 / 12.0);
    unsigned azimuth = 0;
    std::uint32_t timestamp = 0;
    auto const start = std::chrono::steady_clock::now();
    long n = 0;
    while (running_.load()) {
        auto const due = start + std::chrono::microseconds(static_cast<long>(n * packetPeriodUs));
        if (std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_until(due);
            continue;
        }
        ++n;
        Bytes packet = richPacketFrom(azimuth, 160, timestamp, depth_);
        azimuth = (azimuth + 12 * 160) % 36000;
        timestamp += static_cast<std::uint32_t>(packetPeriodUs);
        if (paused_.load()) continue;
        if (mixErrors_ && n % 200 == 0) packet.resize(600);
        if (mixErrors_ && n % 290 == 0) packet[1205] = 0x41;
        peer_.sendTo(toPort_, packet);
        sent_.fetch_add(1);
    }
}

}  // namespace testkit
