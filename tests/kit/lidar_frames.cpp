#include "kit/lidar_frames.h"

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
    put32(out, 28);
    put32(out, dataSize);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, totalPkgNum);
    put32(out, curPkgIndex);
    out.insert(out.end(), payload.begin(), payload.end());
    std::uint16_t const crc = crc16ModbusBitwise(payload.data(), payload.size());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

std::vector<Bytes> ownLidarScan(std::uint64_t timestamp, OwnLidarParams const& p, std::vector<float> const& ranges) {
    auto const dataSize = static_cast<std::uint32_t>(ranges.size() * 4);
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
