/*
 * Builds lidar messages as plain bytes or text from the values a test supplies, without keeping
 * any state. Binary layouts are either appended field by field in big-endian order or written
 * little-endian at fixed offsets into a zero-filled buffer, so fields not set stay zero. Text
 * protocols are assembled from hexadecimal or six-bit encoded fields, and the scan builders call
 * the single-packet and checksum helpers.
 */
#include "kit/lidar_frames.h"

#include <cstdio>
#include <cstring>

namespace testkit {

namespace {

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put16le(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Uses the reflected form of the polynomial, so bits are shifted out lowest first. Empty input
// returns the start value 0xFFFF; the ASCII digits 1 to 9 give 0x4B37.
std::uint16_t crc16ModbusBitwise(std::uint8_t const* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

Bytes bigEndianFloats(std::vector<float> const& values) {
    Bytes out;
    for (float f : values) {
        std::uint32_t raw;
        // Copies the bit pattern instead of converting the number: 1.0f becomes 3F 80 00 00.
        std::memcpy(&raw, &f, sizeof raw);
        put32(out, raw);
    }
    return out;
}

Bytes ownLidarDatagram(std::uint64_t timestamp, std::uint32_t dataSize, std::uint32_t totalPkgNum,
                       std::uint32_t curPkgIndex, Bytes const& payload, std::uint8_t type) {
    Bytes out = {0xAC, 0xED, 0x22, type};
    put32(out, static_cast<std::uint32_t>(timestamp >> 32));
    put32(out, static_cast<std::uint32_t>(timestamp));
    // 28 is the size of the seven 32-bit words from the timestamp to the packet index; the four
    // head bytes are not counted.
    put32(out, 28);
    put32(out, dataSize);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, totalPkgNum);
    put32(out, curPkgIndex);
    out.insert(out.end(), payload.begin(), payload.end());
    // Only the payload is covered, so changing a header field leaves the CRC as it was.
    std::uint16_t const crc = crc16ModbusBitwise(payload.data(), payload.size());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

std::vector<Bytes> ownLidarScan(std::uint64_t timestamp, OwnLidarParams const& p, std::vector<float> const& ranges) {
    auto const dataSize = static_cast<std::uint32_t>(ranges.size() * 4);
    // Rounds up: 650 ranges give 3 data packets of 300, 300 and 50. The parameter packet has index
    // 0 and is not part of the total, so an empty scan yields that packet alone with a total of 0.
    auto const total = static_cast<std::uint32_t>((ranges.size() + 299) / 300);
    std::vector<Bytes> out;
    out.push_back(ownLidarDatagram(timestamp, dataSize, total, 0,
                                   bigEndianFloats({p.time_increment, p.angle_min, p.angle_max, p.angle_increment,
                                                    p.range_min, p.range_max})));
    for (std::uint32_t k = 1; k <= total; ++k) {
        std::size_t const from = (k - 1) * 300;
        std::size_t const to = std::min(ranges.size(), from + 300);
        std::vector<float> const part(ranges.begin() + static_cast<long>(from), ranges.begin() + static_cast<long>(to));
        out.push_back(ownLidarDatagram(timestamp, dataSize, total, k, bigEndianFloats(part)));
    }
    return out;
}

Bytes lsn301Packet(std::array<Lsn301Block, 12> const& blocks) {
    Bytes out(1206, 0);
    for (std::size_t b = 0; b < 12; ++b) {
        std::size_t const base = 100 * b;
        out[base] = 0xFF;
        out[base + 1] = 0xEE;
        put16le(out, base + 2, blocks[b].azimuth);
        put16le(out, base + 4, blocks[b].firstRange);
        // The second group starts at 52, after 4 bytes of flag and azimuth and 16 records of 3
        // bytes. Other records and all intensities stay zero.
        put16le(out, base + 52, blocks[b].secondRange);
    }
    return out;
}

Bytes lr1bs5Datagram(std::vector<Lr1bs5Record> const& records) {
    Bytes out(40 + 8 * records.size(), 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t const at = 40 + 8 * i;
        put16le(out, at, records[i].angle);
        put16le(out, at + 2, records[i].range);
        put16le(out, at + 4, records[i].intensity);
    }
    return out;
}

}  // namespace testkit

namespace testkit {

namespace {

// Upper case without leading zeros, so zero is a single "0".
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

void put32le(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes sickFrame(std::string const& text) {
    Bytes out;
    out.push_back(0x02);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x03);
    return out;
}

std::string sickScanConfig(std::uint32_t resolution, std::int32_t start, std::int32_t stop) {
    // Negative angles are sent as 32-bit two's complement: -450000, which is -45 degrees, becomes
    // FFF92230.
    return "sRA LMPscancfg 9C4 1 " + hex(resolution) + " " + hex(static_cast<std::uint32_t>(start)) + " " +
           hex(static_cast<std::uint32_t>(stop));
}

std::string sickScanTelegram(std::vector<std::uint32_t> const& dist, std::vector<std::uint32_t> const& rssi,
                             unsigned outputs, unsigned deviceStatus, std::size_t declaredCount) {
    // The default -1 means the true number of distances. Another value makes the telegram claim a
    // count that differs from the values that follow.
    std::size_t const count = declaredCount == static_cast<std::size_t>(-1) ? dist.size() : declaredCount;
    // Readers find fields by position, so adding or removing one here shifts all later ones. The
    // distance count is field 25, counted from 0, and the distances start at 26.
    std::vector<std::string> f = {
        "sSN", "LMDscandata", "1", "1", "89A27F", "0", std::to_string(deviceStatus), "3F", "3F", "1A2B3C", "1A2B40",
        "0", "0", hex(outputs), "0", "0", "9C4", "168", "0", "1", "DIST1", "3F800000", "00000000", "FFF92230", "9C4",
        hex(static_cast<std::uint32_t>(count))};
    for (auto d : dist) f.push_back(hex(d));
    if (rssi.empty()) {
        // This field is the number of RSSI channels, so it must be present even when there are
        // none.
        f.push_back("0");
    } else {
        f.push_back("1");
        for (char const* s : {"RSSI1", "3F800000", "00000000", "FFF92230", "9C4"}) f.push_back(s);
        f.push_back(hex(static_cast<std::uint32_t>(rssi.size())));
        for (auto r : rssi) f.push_back(hex(r));
    }
    for (char const* s : {"0", "0", "0", "0", "0"}) f.push_back(s);
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i > 0) out += ' ';
        out += f[i];
    }
    return out;
}

Bytes r2000Packet(std::uint16_t scan, std::uint16_t packet, std::uint16_t pointsInScan, std::int32_t firstAngle,
                  std::int32_t increment, std::vector<R2000Point> const& points) {
    std::size_t const header = 60;
    Bytes out(header + 6 * points.size(), 0);
    out[0] = 0x5C;
    out[1] = 0xA2;
    out[2] = 'B';
    // The size covers the header and all points, so it is taken from the finished buffer length.
    put32le(out, 4, static_cast<std::uint32_t>(out.size()));
    out[8] = static_cast<std::uint8_t>(header);
    out[10] = static_cast<std::uint8_t>(scan & 0xFF);
    out[11] = static_cast<std::uint8_t>(scan >> 8);
    out[12] = static_cast<std::uint8_t>(packet & 0xFF);
    out[13] = static_cast<std::uint8_t>(packet >> 8);
    out[38] = static_cast<std::uint8_t>(pointsInScan & 0xFF);
    out[39] = static_cast<std::uint8_t>(pointsInScan >> 8);
    put32le(out, 44, static_cast<std::uint32_t>(firstAngle));
    put32le(out, 48, static_cast<std::uint32_t>(increment));
    for (std::size_t j = 0; j < points.size(); ++j) {
        // Points are 6 bytes apart: 4 for the distance, then 2 for the amplitude.
        put32le(out, header + 6 * j, points[j].distance);
        out[header + 6 * j + 4] = static_cast<std::uint8_t>(points[j].amplitude & 0xFF);
        out[header + 6 * j + 5] = static_cast<std::uint8_t>(points[j].amplitude >> 8);
    }
    return out;
}

// Holds 18 bits, so values above 262143 lose their upper part. 1234 splits into 0, 19 and 18 and
// becomes "0CB".
std::string scipEncode3(unsigned value) {
    std::string out(3, '0');
    out[0] = static_cast<char>(0x30 + ((value >> 12) & 0x3F));
    out[1] = static_cast<char>(0x30 + ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x30 + (value & 0x3F));
    return out;
}

// Keeps the low six bits of the character sum and moves them into the printable range. For "00"
// the sum is 0x60, which gives 'P'.
char scipCheck(std::string const& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    return static_cast<char>((sum & 0x3F) + 0x30);
}

std::string scipGeReply(std::string const& command, std::vector<unsigned> const& dist,
                        std::vector<unsigned> const& intens) {
    std::string data;
    // Each step needs an intensity too: intens must be at least as long as dist.
    for (std::size_t i = 0; i < dist.size(); ++i) data += scipEncode3(dist[i]) + scipEncode3(intens[i]);
    std::string out = command + "\n" + "00" + scipCheck("00") + "\n";
    std::string const stamp = "1234";
    out += stamp + scipCheck(stamp) + "\n";
    // Each line carries up to 64 data characters plus its own check character. A record has 6
    // characters, so records can straddle lines: the eleventh starts at character 60 and ends on
    // the next line. A reader must join the lines before decoding.
    for (std::size_t at = 0; at < data.size(); at += 64) {
        std::string const line = data.substr(at, 64);
        out += line + scipCheck(line) + "\n";
    }
    // The empty line marks the end of the reply and follows even when there are no data lines.
    out += "\n";
    return out;
}

}  // namespace testkit
