/*
 * Converts the datagram header between wire bytes and struct, and computes the payload checksum.
 * Decoding and encoding go through the same big-endian helpers at the same offsets, so the two
 * must change together. The checksum runs byte by byte over a table computed at compile time, and
 * no function here keeps state.
 */
#include "yqCommon/PackageHeader.h"

#include <array>

namespace common {

namespace {

// The standard 256-entry table of the reflected polynomial 0xA001, built once at compile time.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // One step per bit, lowest first. Entry 1 goes 0x0001, 0xA001, 0xF001 and so on,
            // ending after eight steps at 0xC0C1.
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::uint32_t readBigEndian32(unsigned char const* b) {
    // Each byte is widened before shifting, as a promoted signed int could not hold 0x80 << 24.
    // Bytes 00 00 00 1C give 28.
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

std::uint64_t readBigEndian64(unsigned char const* b) {
    return (std::uint64_t(readBigEndian32(b)) << 32) | readBigEndian32(b + 4);
}

void writeBigEndian32(std::uint32_t v, unsigned char* out) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

void writeBigEndian64(std::uint64_t v, unsigned char* out) {
    writeBigEndian32(static_cast<std::uint32_t>(v >> 32), out);
    writeBigEndian32(static_cast<std::uint32_t>(v), out + 4);
}

PackageHeader PkgHeader_exchange(unsigned char const* bytes) {
    PackageHeader h;
    // Offsets count from the header's start, not the datagram's: uPkgSize at 16 here is datagram
    // offset 20.
    h.uTimestamp = readBigEndian64(bytes);
    h.uPkgHeadSize = readBigEndian32(bytes + 8);
    h.uDataSize = readBigEndian32(bytes + 12);
    h.uPkgSize = readBigEndian32(bytes + 16);
    h.uTotalPkgNum = readBigEndian32(bytes + 20);
    h.uCurPkgIndex = readBigEndian32(bytes + 24);
    return h;
}

void PkgHeader_write(PackageHeader const& h, unsigned char* out) {
    writeBigEndian64(h.uTimestamp, out);
    writeBigEndian32(h.uPkgHeadSize, out + 8);
    writeBigEndian32(h.uDataSize, out + 12);
    writeBigEndian32(h.uPkgSize, out + 16);
    writeBigEndian32(h.uTotalPkgNum, out + 20);
    writeBigEndian32(h.uCurPkgIndex, out + 24);
}

std::uint16_t calculateCRC16(void const* data, std::size_t size) {
    auto const* p = static_cast<unsigned char const*>(data);
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        // The low byte of crc picks the entry. A single byte 0x00 gives index 0xFF, then 0x00FF ^
        // 0x4040 = 0x40BF.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFFu]);
    }
    return crc;
}

bool verifyCRC16(unsigned char const* data, std::size_t size, std::uint16_t expected) {
    return calculateCRC16(data, size) == expected;
}

}  // namespace common
