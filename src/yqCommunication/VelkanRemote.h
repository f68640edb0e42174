#pragma once
// comm::VelkanRemote: the codec of the customer remote-control link (codec pattern 5, any protocol).
//
// A frame is a 40-byte header (big-endian numbers, except the two 16-bit length fields), a JSON text
// and an optional binary tail (VelkanType.h has the layout by field). multi_decode cuts every complete
// frame from the front of a connection's bytes into one std::vector<velkan::VKSdkClientFrame> and
// returns the rest; encode writes one record held in a VosVariant. Each decoded frame's seq becomes
// the process-wide running number (frame_id), taken atomically.
//
// A rest whose head can never decode (msg_len below 40 or above the frame cap, or a JSON length past
// msg_len) would block its connection for ever: stream_dead() says so, and the TCP nodes close such a
// connection with a log line. The cap (1 MiB by default) is process-wide, set by the link's handler
// from its settings.
//
// Log lines go to the category "VkRemote", each beginning "[operation:line]".
//
// Threading: no lock; several connections may decode through one codec at once. encode touches no
// shared state.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "yqCommon/log_level.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/VelkanType.h"

namespace comm {

class VelkanRemote : public ProtocolCodec {
public:
    static constexpr int head_size_ = 40;
    static constexpr std::uint32_t kDefaultMaxFrameBytes = 1u << 20;

    // Stream flag on, sticky (marker) framing off.
    VelkanRemote();
    ~VelkanRemote() override = default;

    bool encode(VosVariant const& value, std::string* out) override;
    // The one-argument decode; on success *out holds the record.
    bool decode(std::string const& bytes, VosVariant* out) override;
    // Every complete frame from the front of bytes into *out (a vector, also of one); the bytes not
    // consumed, or no value when all were.
    std::optional<std::string> multi_decode(std::string const& bytes, VosVariant* out) override;
    bool stream_dead(std::string const& rest, std::string* why) const override;

    // The frame at the front of bytes, or no value (too short, or its JSON length past msg_len).
    std::optional<velkan::VKSdkClientFrame> decode(std::string const& bytes);

    static void setMaxFrameBytes(std::uint32_t bytes);
    static std::uint32_t maxFrameBytes();

private:
    std::optional<velkan::VKSdkClientFrame> decodeAt(std::string const& bytes, std::size_t offset);

    static std::atomic<std::uint32_t> frame_id;
    static std::atomic<std::uint32_t> max_frame_bytes;
};

// Writes value big-endian into the sized text *out at *position and advances *position; when it does
// not fit, logs "size err:" and writes nothing.
template <typename T>
void EncodeToBinary(T value, std::string* out, int* position);

// The byte as two lower-case hexadecimal digits.
std::string Uint8ToString(unsigned char byte);

// One line to the logging service under the category "VkRemote".
void vkRemoteLog(common::LogLevel level, std::string const& text);

}  // namespace comm
