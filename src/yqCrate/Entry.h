#pragma once
// The data center's entry: one self-describing byte buffer per key-value pair, the element of both
// skip lists and the body of every snapshot record (so this is also a file format):
//
//   offset 0            8 bytes  total = keyLen + dataLen + 16 (everything after this field)
//   offset 8            8 bytes  keyLen
//   offset 16           keyLen   key bytes, no terminator
//   offset 16 + keyLen  8 bytes  dataLen
//   offset 24 + keyLen  dataLen  data bytes, no terminator
//
// Integers are unsigned 64-bit little-endian. The encoded size is total + 8 bytes; buffers may be
// longer, nothing reads beyond total + 8.

#include <cstdint>
#include <cstring>
#include <string>

namespace Crate {
namespace entry {

// On a little-endian machine the bytes are the integer's own (one load or store; every comparison and
// search of the skip lists reads lengths through here), otherwise they are assembled byte by byte.
inline std::uint64_t LoadU64(char const* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
#else
    unsigned char b[8];
    std::memcpy(b, p, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | b[i];
    }
    return v;
#endif
}

inline void StoreU64(char* p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    std::memcpy(p, b, 8);
#endif
}

inline std::uint64_t Total(char const* e) { return LoadU64(e); }
inline std::uint64_t KeyLen(char const* e) { return LoadU64(e + 8); }
inline char const* Key(char const* e) { return e + 16; }
inline std::uint64_t DataLen(char const* e) { return LoadU64(e + 16 + KeyLen(e)); }
inline char const* Data(char const* e) { return e + 24 + KeyLen(e); }
// total + 8: the bytes an entry occupies.
inline std::uint64_t EncodedSize(char const* e) { return Total(e) + 8; }

// True when total equals keyLen + dataLen + 16 without overflow and both lengths are at least 1.
// keyLen is checked against total before dataLen is read, so a damaged entry of total + 8 readable
// bytes is never read beyond its end.
inline bool IsWellFormed(char const* e) {
    if (e == nullptr) {
        return false;
    }
    std::uint64_t const total = Total(e);
    std::uint64_t const keyLen = KeyLen(e);
    if (total < 16 || keyLen == 0 || keyLen > total - 16) {
        return false;
    }
    std::uint64_t const dataLen = LoadU64(e + 16 + keyLen);
    return dataLen != 0 && dataLen == total - 16 - keyLen;
}

// Bytes a buffer needs to hold the encoding of key and data.
inline std::uint64_t EncodedSizeFor(std::string const& key, std::string const& data) {
    return key.size() + data.size() + 24;
}

// Writes the encoding of key and data at dst, which holds at least EncodedSizeFor bytes.
inline void Encode(char* dst, std::string const& key, std::string const& data) {
    StoreU64(dst, key.size() + data.size() + 16);
    StoreU64(dst + 8, key.size());
    std::memcpy(dst + 16, key.data(), key.size());
    StoreU64(dst + 16 + key.size(), data.size());
    std::memcpy(dst + 24 + key.size(), data.data(), data.size());
}

}  // namespace entry
}  // namespace Crate
