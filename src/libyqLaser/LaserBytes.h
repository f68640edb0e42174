// Byte readers of the lidars' frames (little-endian records, big-endian Wanji frames) and the full
// turn in radians, one definition for every driver.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace laser::bytes {

constexpr double kTwoPi = 2 * 3.141592653589793;

inline unsigned le16(unsigned char const* p) {
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}
inline std::uint32_t le32(unsigned char const* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline unsigned byteAt(QByteArray const& b, int i) { return static_cast<unsigned char>(b[i]); }
inline unsigned be16(QByteArray const& b, int i) { return byteAt(b, i) << 8 | byteAt(b, i + 1); }
inline std::uint32_t be32(QByteArray const& b, int i) {
    return static_cast<std::uint32_t>(byteAt(b, i)) << 24 | static_cast<std::uint32_t>(byteAt(b, i + 1)) << 16 |
           static_cast<std::uint32_t>(byteAt(b, i + 2)) << 8 | byteAt(b, i + 3);
}

}  // namespace laser::bytes
