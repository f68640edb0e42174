#pragma once
// A tiny writer of zip archives for tests: any entry name, regular files and symbolic links, stored or
// deflated, with sizes that may lie, so that hostile archives (zip-slip names, links, decompression
// bombs, faked listings) can be made without a tool that would refuse them.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
    std::string name;
    std::string data;  // file content, or the link target for a link
    bool symlink = false;
    bool deflate = false;          // method 8 instead of stored
    unsigned long long zeros = 0;  // zero bytes that follow data in the content (deflated entries only)
    long long stated_size = -1;    // the uncompressed size the headers claim; -1: the true size
};

// Raw deflate (zip method 8) of data followed by `zeros` zero bytes, made in chunks so that a large
// content is never held whole; `crc` receives the CRC-32 of the content.
inline std::string deflateContent(std::string const& data, unsigned long long zeros, uint32_t& crc) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string const chunk(1 << 16, '\0');
    uLong c = ::crc32(0L, Z_NULL, 0);
    auto feed = [&](char const* p, std::size_t n, int flush) {
        c = ::crc32(c, reinterpret_cast<Bytef const*>(p), static_cast<uInt>(n));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = static_cast<uInt>(n);
        char buffer[1 << 14];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof(buffer);
            deflate(&z, flush);
            out.append(buffer, sizeof(buffer) - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    };
    feed(data.data(), data.size(), zeros == 0 ? Z_FINISH : Z_NO_FLUSH);
    while (zeros > 0) {
        std::size_t const n = zeros < chunk.size() ? static_cast<std::size_t>(zeros) : chunk.size();
        zeros -= n;
        feed(chunk.data(), n, zeros == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&z);
    crc = static_cast<uint32_t>(c);
    return out;
}

inline uint32_t crc32(std::string const& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The bytes of a zip archive holding the entries in order.
inline std::string makeZip(std::vector<Entry> const& entries) {
    std::string out, central;
    for (Entry const& e : entries) {
        uint32_t const offset = static_cast<uint32_t>(out.size());
        uint32_t crc = 0;
        std::string const body = e.deflate ? deflateContent(e.data, e.zeros, crc) : e.data;
        if (!e.deflate) crc = crc32(e.data);
        uint16_t const method = e.deflate ? 8 : 0;
        uint32_t const packed = static_cast<uint32_t>(body.size());
        uint32_t const size = e.stated_size >= 0 ? static_cast<uint32_t>(e.stated_size)
                              : e.deflate         ? static_cast<uint32_t>(e.data.size() + e.zeros)
                                                  : static_cast<uint32_t>(e.data.size());
        put32(out, 0x04034b50);
        put16(out, 20);  // version needed
        put16(out, 0);   // flags
        put16(out, method);
        put16(out, 0);   // time
        put16(out, 0x21);  // date 1980-01-01
        put32(out, crc);
        put32(out, packed);
        put32(out, size);
        put16(out, static_cast<uint16_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += body;

        put32(central, 0x02014b50);
        put16(central, 0x031e);  // made by: unix, 3.0
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, packed);
        put32(central, size);
        put16(central, static_cast<uint16_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        uint32_t const mode = e.symlink ? 0120777u : 0100644u;
        put32(central, mode << 16);
        put32(central, offset);
        central += e.name;
    }
    uint32_t const central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries.size()));
    put16(out, static_cast<uint16_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

}  // namespace testzip
