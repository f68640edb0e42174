// Frame builders of the Wj716 family and of the DE4511, written from the frame tables with plain byte
// writes.

#include "kit/lidar_frames.h"

namespace testkit {
namespace {

void putBe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

}  // namespace

Bytes wj716ScanFrame(std::uint32_t counter, std::uint16_t part, std::vector<std::uint16_t> const& values,
                     std::uint8_t kind, std::uint8_t state24, std::uint8_t state25) {
    Bytes f(898, 0);
    f[0] = f[1] = f[2] = f[3] = 0x02;
    f[8] = 's';
    f[9] = kind;
    f[24] = state24;
    f[25] = state25;
    putBe32(f, 46, counter);
    putBe16(f, 50, part);
    std::size_t const count = (part == 2 || part == 4) ? 406 : 405;
    for (std::size_t k = 0; k < count && k < values.size(); ++k) putBe16(f, 85 + 2 * k, values[k]);
    std::uint8_t x = 0;
    for (std::size_t i = 8; i <= 896; ++i) x ^= f[i];
    f[897] = x;
    return f;
}

std::vector<Bytes> wj716Scan(std::uint32_t counter, std::vector<std::uint16_t> const& distMm,
                             std::vector<std::uint16_t> const& intensity) {
    auto half = [](std::vector<std::uint16_t> const& v, bool second) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = second ? 405 : 0; i < (second ? 811u : 405u) && i < v.size(); ++i) out.push_back(v[i]);
        return out;
    };
    return {wj716ScanFrame(counter, 1, half(distMm, false)), wj716ScanFrame(counter, 2, half(distMm, true)),
            wj716ScanFrame(counter, 3, half(intensity, false)), wj716ScanFrame(counter, 4, half(intensity, true))};
}

Bytes wj716VersionReply(std::string const& firmware, std::string const& algorithm) {
    Bytes r(128, 0);
    r[0] = 0xFF;
    r[1] = 0xAA;
    putBe16(r, 2, 124);
    std::uint8_t const pattern[16] = {0x01, 0x02, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x01, 0x00, 0x00};
    for (int k = 0; k < 16; ++k) r[10 + k] = pattern[k];
    for (std::size_t k = 0; k < firmware.size() && k < 22; ++k) r[28 + k] = static_cast<std::uint8_t>(firmware[k]);
    for (std::size_t k = 0; k < algorithm.size() && k < 22; ++k) r[50 + k] = static_cast<std::uint8_t>(algorithm[k]);
    r[126] = 0xEE;
    r[127] = 0xEE;
    return r;
}

Bytes wjMiniFrame(WjMiniFrame const& f) {
    std::size_t const m = 85 + 2 * f.values.size() + 3;
    Bytes b(m, 0);
    b[0] = 0xFF;
    b[1] = 0xAA;
    putBe16(b, 2, static_cast<std::uint16_t>(m - 4));
    b[22] = f.cls;
    b[23] = f.code;
    putBe16(b, 26, f.fault);
    putBe16(b, 47, f.drop);
    putBe32(b, 75, f.scanId);
    b[81] = f.packet;
    b[82] = f.content;
    putBe16(b, 83, static_cast<std::uint16_t>(f.values.size()));
    for (std::size_t k = 0; k < f.values.size(); ++k) putBe16(b, 85 + 2 * k, f.values[k]);
    std::uint8_t x = 0;
    for (std::size_t i = 2; i <= m - 5; ++i) x ^= b[i];
    b[m - 3] = x;
    b[m - 2] = 0xEE;
    b[m - 1] = 0xEE;
    return b;
}

std::vector<Bytes> wjMiniScan(std::uint32_t scanId, std::vector<std::uint16_t> const& distMm,
                              std::vector<std::uint16_t> const& intensity, std::uint16_t drop) {
    std::vector<Bytes> out;
    std::size_t const n = distMm.size();
    std::size_t const h = n / 2;
    auto frame = [&](std::uint8_t packet, std::uint8_t content, std::vector<std::uint16_t> const& v, std::size_t from,
                     std::size_t to) {
        WjMiniFrame f;
        f.scanId = scanId;
        f.packet = packet;
        f.content = content;
        f.drop = drop;
        f.values.assign(v.begin() + static_cast<long>(std::min(from, v.size())),
                        v.begin() + static_cast<long>(std::min(to, v.size())));
        out.push_back(wjMiniFrame(f));
    };
    frame(1, 0, distMm, 0, h);
    frame(2, 0, distMm, h, n);
    frame(3, 1, intensity, 0, h);
    frame(4, 1, intensity, h, n);
    return out;
}

Bytes wjCommandFrame(std::uint8_t model, std::uint8_t cls, std::uint8_t code, std::uint8_t param) {
    Bytes b(34, 0);
    b[0] = 0xFF;
    b[1] = 0xAA;
    putBe16(b, 2, 30);
    b[10] = 0x01;
    b[11] = 0x01;
    b[13] = model;
    b[22] = cls;
    b[23] = code;
    b[26] = param;
    std::uint8_t x = 0;
    for (int i = 2; i <= 30; ++i) x ^= b[i];
    b[31] = x;
    b[32] = 0xEE;
    b[33] = 0xEE;
    return b;
}

Bytes wjMiniVersionReply() {
    Bytes b = wjCommandFrame(0x00, 6, 1, 0);
    b[11] = 0x02;
    std::uint8_t x = 0;
    for (int i = 2; i <= 29; ++i) x ^= b[i];
    b[31] = x;
    return b;
}

Bytes de4511Packet(std::uint8_t layerByte, std::uint16_t startDeg, std::uint16_t endDeg,
                   std::vector<std::uint16_t> const& rangesMm) {
    Bytes b = {'C', 'l', 'o', 'u', 'd', layerByte};
    b.push_back(static_cast<std::uint8_t>(startDeg >> 8));
    b.push_back(static_cast<std::uint8_t>(startDeg));
    b.push_back(static_cast<std::uint8_t>(endDeg >> 8));
    b.push_back(static_cast<std::uint8_t>(endDeg));
    b.push_back(static_cast<std::uint8_t>(rangesMm.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(rangesMm.size()));
    for (std::uint16_t r : rangesMm) {
        b.push_back(static_cast<std::uint8_t>(r));
        b.push_back(static_cast<std::uint8_t>(r >> 8));
        b.push_back(0x5A);
        b.push_back(0xA5);
    }
    return b;
}

std::vector<Bytes> de4511Revolution(int sectors, int pointsPerSector, std::uint16_t rangeMm) {
    std::vector<Bytes> out;
    // Layer byte 3 (layer 4) last: its packet ending at 240 degrees closes the revolution.
    for (std::uint8_t layer : {1, 2, 4, 3}) {
        for (int s = 0; s < sectors; ++s) {
            auto const start = static_cast<std::uint16_t>(120 + 120 * s / sectors);
            auto const end = static_cast<std::uint16_t>(120 + 120 * (s + 1) / sectors);
            out.push_back(de4511Packet(layer, start, end,
                                       std::vector<std::uint16_t>(static_cast<std::size_t>(pointsPerSector), rangeMm)));
        }
    }
    return out;
}

}  // namespace testkit

namespace testkit {

Bytes ldsPacket(std::uint32_t startMdeg, std::uint32_t endMdeg, std::vector<std::uint16_t> const& distMm,
                std::vector<std::uint16_t> const& offsetMdeg, std::vector<std::uint8_t> const& intensity) {
    std::size_t const n = distMm.size();
    Bytes b(5 * n + 30, 0);
    auto le16 = [&](std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    b[0] = 0xC7;
    b[1] = 0xFA;
    le16(2, static_cast<std::uint32_t>(n));
    le16(8, startMdeg & 0xFFFF);
    le16(10, startMdeg >> 16);
    le16(12, endMdeg & 0xFFFF);
    le16(14, endMdeg >> 16);
    for (std::size_t k = 0; k < n; ++k) {
        le16(28 + 2 * k, distMm[k]);
        le16(28 + 2 * n + 2 * k, k < offsetMdeg.size() ? offsetMdeg[k] : 0);
        b[28 + 4 * n + k] = k < intensity.size() ? intensity[k] : 0;
    }
    std::uint32_t sum = 0;
    for (std::size_t off = 2; off < 28 + 4 * n; off += 2) sum += static_cast<std::uint32_t>(b[off] | b[off + 1] << 8);
    for (std::size_t k = 0; k < n; ++k) sum += b[28 + 4 * n + k];
    le16(28 + 5 * n, sum & 0xFFFF);
    return b;
}

Bytes ldsWarning(std::uint8_t flag, std::uint8_t code) {
    Bytes b(128, 0);
    b[0] = 'L';
    b[1] = 'M';
    b[2] = 'S';
    b[3] = 'G';
    b[36] = flag;
    b[40] = code;
    return b;
}

std::vector<Bytes> ldsRevolution(int firstDeg, int packets, int points, std::uint16_t rangeMm) {
    std::vector<Bytes> out;
    std::uint32_t const span = 360000u / static_cast<std::uint32_t>(packets);
    for (int p = 0; p < packets; ++p) {
        std::uint32_t const start = static_cast<std::uint32_t>(firstDeg) * 1000u + span * static_cast<std::uint32_t>(p);
        std::vector<std::uint16_t> offsets(static_cast<std::size_t>(points));
        for (int k = 0; k < points; ++k) offsets[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(span * k / points);
        out.push_back(ldsPacket(start, start + span, std::vector<std::uint16_t>(static_cast<std::size_t>(points), rangeMm),
                                offsets, std::vector<std::uint8_t>(static_cast<std::size_t>(points), 100)));
    }
    return out;
}

Bytes ldsHeartbeat(std::uint32_t major, std::uint32_t minor, std::array<std::uint8_t, 4> ip, std::size_t lead,
                   std::size_t size) {
    Bytes b(lead + size, 0);
    b[lead] = 'L';
    b[lead + 1] = 'i';
    b[lead + 2] = 'D';
    b[lead + 3] = 'A';
    std::uint32_t const v = major << 20 | (minor & 0xFFFFF);
    for (int k = 0; k < 4; ++k) b[lead + 52 + k] = static_cast<std::uint8_t>(v >> (8 * k));
    for (int k = 0; k < 4; ++k) b[lead + 60 + k] = ip[k];
    return b;
}

}  // namespace testkit
