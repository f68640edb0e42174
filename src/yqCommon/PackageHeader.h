#pragma once
// PackageHeader: the 28-byte header of the multi-packet datagrams that the host-controller link and the
// system's own lidar protocol both send, and the CRC-16/MODBUS that closes such a datagram.
//
// Wire layout of a datagram (all multi-byte fields big-endian):
//   offset 0   4 bytes   head (the link: 0xAC 0xED 0x22 <type>; the lidar protocol reads only byte 3)
//   offset 4   8 bytes   uTimestamp
//   offset 12  4 bytes   uPkgHeadSize (senders write 28)
//   offset 16  4 bytes   uDataSize
//   offset 20  4 bytes   uPkgSize (payload bytes of this datagram)
//   offset 24  4 bytes   uTotalPkgNum
//   offset 28  4 bytes   uCurPkgIndex
//   offset 32  uPkgSize  payload
//   then       2 bytes   CRC-16/MODBUS of the payload only, high byte first
// The two users give the fields their own meanings; this file only carries the layout.

#include <cstddef>
#include <cstdint>

#include "yqFramework/framework_export.h"

namespace common {

struct PackageHeader {
    std::uint64_t uTimestamp = 0;
    std::uint32_t uPkgHeadSize = 0;
    std::uint32_t uDataSize = 0;
    std::uint32_t uPkgSize = 0;
    std::uint32_t uTotalPkgNum = 0;
    std::uint32_t uCurPkgIndex = 0;
};

// Bytes of the encoded header (offsets 4 to 31 of a datagram).
inline constexpr std::size_t kPackageHeaderSize = 28;
// Offset of the header in a datagram, after the 4-byte head.
inline constexpr std::size_t kPackageHeaderOffset = 4;

// Decodes the 28 big-endian header bytes at `bytes` (the caller guarantees 28 readable bytes).
YQ_FRAMEWORK_API PackageHeader PkgHeader_exchange(unsigned char const* bytes);
// Encodes `header` big-endian into the 28 bytes at `out`.
YQ_FRAMEWORK_API void PkgHeader_write(PackageHeader const& header, unsigned char* out);

// Big-endian readers and writers of the datagram fields.
YQ_FRAMEWORK_API std::uint32_t readBigEndian32(unsigned char const* bytes);
YQ_FRAMEWORK_API std::uint64_t readBigEndian64(unsigned char const* bytes);
YQ_FRAMEWORK_API void writeBigEndian32(std::uint32_t value, unsigned char* out);
YQ_FRAMEWORK_API void writeBigEndian64(std::uint64_t value, unsigned char* out);

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final XOR) of `size` bytes; 0xFFFF for
// none. "123456789" gives 0x4B37.
YQ_FRAMEWORK_API std::uint16_t calculateCRC16(void const* data, std::size_t size);
// True when `expected` equals the CRC-16/MODBUS of the bytes.
YQ_FRAMEWORK_API bool verifyCRC16(unsigned char const* data, std::size_t size, std::uint16_t expected);

}  // namespace common
