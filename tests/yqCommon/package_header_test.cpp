// The multi-packet datagram header and its CRC, against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yqCommon/PackageHeader.h"

namespace {

TEST(PackageHeader, CrcModbusMatchesTheCheckValues) {
    struct Case {
        char const* label;
        std::string bytes;
        std::uint16_t crc;
    };
    // The expected values follow CRC-16/MODBUS, whose register starts at 0xFFFF; with no bytes to
    // process, that start value is the result. The last two rows give their lengths explicitly,
    // because a string built from a plain literal would end at the first zero byte.
    Case const cases[] = {
        {"check string", "123456789", 0x4B37},
        {"nothing", "", 0xFFFF},
        {"one zero byte", std::string(1, '\0'), 0x40BF},
        {"modbus read request", std::string("\x01\x03\x00\x00\x00\x01", 6), 0x0A84},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(common::calculateCRC16(c.bytes.data(), c.bytes.size()), c.crc);
        EXPECT_TRUE(common::verifyCRC16(reinterpret_cast<unsigned char const*>(c.bytes.data()), c.bytes.size(), c.crc));
        // Flipping the lowest bit gives a checksum that differs in a single place, so a comparison
        // that ignored part of the value would be noticed.
        EXPECT_FALSE(common::verifyCRC16(reinterpret_cast<unsigned char const*>(c.bytes.data()), c.bytes.size(),
                                         static_cast<std::uint16_t>(c.crc ^ 1)));
    }
}

TEST(PackageHeader, DecodesBigEndianFieldsInWireOrder) {
    // The size is one 8-byte field plus five of 4 bytes, 28 in all. Big-endian means the high byte
    // comes first: 0x10 0xE4 is 16 * 256 + 228 = 4324.
    unsigned char const wire[28] = {
        0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00,  // uTimestamp 1700000000000
        0x00, 0x00, 0x00, 0x1C,                          // uPkgHeadSize 28
        0x00, 0x00, 0x10, 0xE4,                          // uDataSize 4324
        0x00, 0x00, 0x04, 0xB0,                          // uPkgSize 1200
        0x00, 0x00, 0x00, 0x04,                          // uTotalPkgNum 4
        0x00, 0x00, 0x00, 0x02,                          // uCurPkgIndex 2
    };
    common::PackageHeader const h = common::PkgHeader_exchange(wire);
    EXPECT_EQ(h.uTimestamp, 1700000000000ull);
    EXPECT_EQ(h.uPkgHeadSize, 28u);
    EXPECT_EQ(h.uDataSize, 4324u);
    EXPECT_EQ(h.uPkgSize, 1200u);
    EXPECT_EQ(h.uTotalPkgNum, 4u);
    EXPECT_EQ(h.uCurPkgIndex, 2u);

    // Writing the decoded header back has to give the same 28 bytes, which ties the two functions
    // to one layout. A change to one of them must be made in the other.
    unsigned char back[28] = {};
    common::PkgHeader_write(h, back);
    EXPECT_EQ(std::memcmp(back, wire, sizeof wire), 0);
}

// Bytes of 0xFF reveal sign errors: taken as signed, one such byte would be widened to -1 and
// spill into the higher bytes of the field.
TEST(PackageHeader, ReadsTheHighestValuesUnsigned) {
    unsigned char wire[28];
    std::memset(wire, 0xFF, sizeof wire);
    common::PackageHeader const h = common::PkgHeader_exchange(wire);
    EXPECT_EQ(h.uTimestamp, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(h.uCurPkgIndex, 0xFFFFFFFFu);
}

}  // namespace
