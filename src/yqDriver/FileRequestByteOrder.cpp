// FileRequestUdpServer: the byte-order helpers and the whole-file reader.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "yqDriver/FileRequestUdpServer.h"

namespace driver {

namespace {

// Writes the lowest `count` bytes, highest first, by shifting the value, so the host's own byte
// order does not matter: 300 with count 4 gives 00 00 01 2C.
QByteArray bigEndianBytes(std::uint64_t value, int count) {
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i) out[i] = static_cast<char>((value >> (8 * (count - 1 - i))) & 0xFF);
    return out;
}

// The lowest byte is taken first and pushed up by the later ones, so 1 becomes 0x0100000000000000.
std::uint64_t reversed64(std::uint64_t value) {
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out = (out << 8) | ((value >> (8 * i)) & 0xFF);
    return out;
}

std::uint32_t reversed32(std::uint32_t value) {
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

}  // namespace

// Opening at the end lets tellg() give the size. Every failure throws runtime_error; an empty file
// is no failure and gives an empty vector.
std::vector<std::uint8_t> readFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("Failed to open file: " + path);
    // A folder opens like a file and reads as nothing: it is no file to read.
    std::error_code ec;
    // The error_code overload does not throw when the status query fails; such a path counts as no
    // folder and goes on to the size and read checks.
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("Failed to read file: " + path);
    std::streamoff const size = file.tellg();
    if (size < 0) throw std::runtime_error("Failed to read file: " + path);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    file.seekg(0, std::ios::beg);
    if (!file.read(reinterpret_cast<char*>(out.data()), size)) throw std::runtime_error("Failed to read file: " + path);
    return out;
}

QByteArray FileRequestUdpServer::hton32(unsigned value) { return bigEndianBytes(value, 4); }

QByteArray FileRequestUdpServer::hton64(unsigned long value) { return bigEndianBytes(value, 8); }

// Swaps the bytes on every host, unlike hton32, which returns the bytes ready to send.
unsigned FileRequestUdpServer::ntohl_32(unsigned value) { return reversed32(value); }

unsigned long FileRequestUdpServer::ntohl_64(unsigned long value) { return reversed64(value); }

QByteArray FileRequestUdpServer::htonf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bigEndianBytes(bits, 4);
}

// Takes the float's raw bits as an integer, because a swapped pattern held as a float could be
// altered as a NaN. 0x0000803F gives 1.0.
float FileRequestUdpServer::ntohf(unsigned value) {
    std::uint32_t const bits = reversed32(value);
    float out = 0.0f;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Reverses eight bytes despite the 32 in its name. The argument's signedness picks the overload: a
// signed long gives a byte array instead, with -1 becoming eight FF bytes.
unsigned long FileRequestUdpServer::__bswap_32(unsigned long value) { return reversed64(value); }

QByteArray FileRequestUdpServer::__bswap_32(long value) { return bigEndianBytes(static_cast<std::uint64_t>(value), 8); }

// Takes two digits per byte, and an odd last digit forms a byte alone: "abc" gives AB 0C. stoi
// throws when a pair does not start with a number.
std::vector<std::uint8_t> FileRequestUdpServer::fromHex(std::string const& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace driver
