// comm::VelkanRemote: frames of the customer remote link to records and back.
#include "yqCommunication/VelkanRemote.h"

#include <chrono>
#include <cstdio>
#include <typeinfo>
#include <vector>

#include "yqCommon/VosVariant.h"
#include "yqFramework/ModuleImpl.h"

namespace comm {

YQ_REGISTER_CODEC(VelkanRemote, "comm::VelkanRemote");

std::atomic<std::uint32_t> VelkanRemote::frame_id{0};
std::atomic<std::uint32_t> VelkanRemote::max_frame_bytes{VelkanRemote::kDefaultMaxFrameBytes};

void vkRemoteLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("VkRemote"), level,
                                       text);
}

namespace {

// "[operation:line]" followed by the text.
void vkCodecLog(common::LogLevel level, char const* operation, int line, std::string const& text) {
    vkRemoteLog(level, "[" + std::string(operation) + ":" + std::to_string(line) + "]" + text);
}

std::uint32_t vkReadU32(std::string const& bytes, std::size_t at) {
    auto const b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::uint8_t vkReadU8(std::string const& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Bytes 34-35: two base-255 digits, low digit first.
std::uint32_t vkJsonLenDigits(std::string const& bytes) { return vkReadU8(bytes, 34) + 255u * vkReadU8(bytes, 35); }

}  // namespace

template <typename T>
void EncodeToBinary(T value, std::string* out, int* position) {
    constexpr int kSize = static_cast<int>(sizeof(T));
    if (*position < 0 || static_cast<std::size_t>(*position) + kSize > out->size()) {
        vkCodecLog(common::error, "EncodeToBinary", __LINE__,
                   "size err:" + std::to_string(kSize) + " postion:" + std::to_string(*position) +
                       " size:" + std::to_string(out->size()));
        return;
    }
    auto const bits = static_cast<std::make_unsigned_t<T>>(value);
    for (int i = 0; i < kSize; ++i) {
        (*out)[static_cast<std::size_t>(*position + i)] = static_cast<char>((bits >> (8 * (kSize - 1 - i))) & 0xFFu);
    }
    *position += kSize;
}

template void EncodeToBinary<unsigned char>(unsigned char, std::string*, int*);
template void EncodeToBinary<unsigned int>(unsigned int, std::string*, int*);
template void EncodeToBinary<int>(int, std::string*, int*);

std::string Uint8ToString(unsigned char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

VelkanRemote::VelkanRemote() {
    m_stream = true;
    m_sticky = false;
}

void VelkanRemote::setMaxFrameBytes(std::uint32_t bytes) {
    max_frame_bytes.store(bytes < static_cast<std::uint32_t>(head_size_) ? head_size_ : bytes);
}

std::uint32_t VelkanRemote::maxFrameBytes() { return max_frame_bytes.load(); }

std::optional<velkan::VKSdkClientFrame> VelkanRemote::decode(std::string const& bytes) { return decodeAt(bytes, 0); }

std::optional<velkan::VKSdkClientFrame> VelkanRemote::decodeAt(std::string const& whole, std::size_t offset) {
    // The frame at offset, read in place: multi_decode walks a block without copying its rest.
    std::size_t const size = whole.size() - offset;
    auto const at = [&](std::size_t i) { return offset + i; };
    std::string const& bytes = whole;
    if (size < static_cast<std::size_t>(head_size_)) {
        vkCodecLog(common::error, "decode", __LINE__, "数据量小于帧头 recv size:" + std::to_string(size));
        return std::nullopt;
    }
    std::uint32_t const msgLen = vkReadU32(bytes, at(4));
    if (size < msgLen) {
        vkCodecLog(common::error, "decode", __LINE__,
                   "数据量小于msg_len recv size:" + std::to_string(size) + " except_size:" + std::to_string(msgLen));
        return std::nullopt;
    }
    if (size > msgLen) {
        vkCodecLog(common::error, "decode", __LINE__,
                   "可能存在粘包 接收数据:" + std::to_string(size) + " 当前帧长度:" + std::to_string(msgLen));
    }
    velkan::VKSdkClientFrame frame;
    for (int i = 0; i < 4; ++i) frame.head[i] = vkReadU8(bytes, at(i));
    frame.msg_len = msgLen;
    frame.msg_type = vkReadU32(bytes, at(8));
    frame.seq = vkReadU32(bytes, at(12));
    frame.hdr_byte16 = vkReadU8(bytes, at(16));
    frame.hdr_byte17 = vkReadU8(bytes, at(17));
    frame.json_len_rem = static_cast<std::uint16_t>(vkReadU8(bytes, at(18)) * 256u + vkReadU8(bytes, at(19)));
    frame.usr_id = static_cast<std::int32_t>(vkReadU32(bytes, at(20)));
    frame.hdr_word24 = vkReadU32(bytes, at(24));
    for (int i = 0; i < 4; ++i) frame.hdr_bytes28[i] = vkReadU8(bytes, at(28 + i));
    frame.hdr_byte32 = vkReadU8(bytes, at(32));
    frame.hdr_byte33 = vkReadU8(bytes, at(33));
    std::uint32_t jsonLen = vkReadU8(bytes, at(34)) + 255u * vkReadU8(bytes, at(35));
    if (jsonLen == 0) jsonLen = (msgLen - static_cast<std::uint32_t>(head_size_)) % 65536u;
    frame.json_len = static_cast<std::uint16_t>(jsonLen);
    frame.hdr_word36 = vkReadU32(bytes, at(36));
    if (static_cast<std::uint64_t>(msgLen) < std::uint64_t{jsonLen} + head_size_) {
        vkCodecLog(common::error, "decode", __LINE__,
                   "json 数据长度错误:" + std::to_string(jsonLen) + " total_size:" + std::to_string(size));
        return std::nullopt;
    }
    frame.json = bytes.substr(at(head_size_), jsonLen);
    std::size_t const tailStart = head_size_ + static_cast<std::size_t>(jsonLen);
    if (msgLen > tailStart) frame.binary = bytes.substr(at(tailStart), msgLen - tailStart);
    frame.seq = frame_id.fetch_add(1);
    frame.recv_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return frame;
}

bool VelkanRemote::decode(std::string const& bytes, VosVariant* out) {
    std::optional<velkan::VKSdkClientFrame> frame = decode(bytes);
    if (!frame) return false;
    *out = VosVariant(std::move(*frame));
    return true;
}

std::optional<std::string> VelkanRemote::multi_decode(std::string const& bytes, VosVariant* out) {
    std::vector<velkan::VKSdkClientFrame> frames;
    // An offset instead of cutting the front off a copy each time: many small frames in one block
    // would otherwise cost a copy of the whole rest per frame.
    std::size_t offset = 0;
    while (offset < bytes.size() || frames.empty()) {
        std::optional<velkan::VKSdkClientFrame> frame = decodeAt(bytes, offset);
        if (!frame) break;
        offset += frame->msg_len;
        frames.push_back(std::move(*frame));
        if (offset >= bytes.size()) break;
    }
    if (!frames.empty()) {
        std::size_t const count = frames.size();
        *out = VosVariant(std::move(frames));
        if (count > 1) {
            vkCodecLog(common::info, "multi_decode", __LINE__,
                       "输入长度:" + std::to_string(bytes.size()) + " 获取包个数:" + std::to_string(count));
        }
    }
    if (offset >= bytes.size()) return std::nullopt;
    std::string rest = bytes.substr(offset);
    vkCodecLog(common::info, "multi_decode", __LINE__, "粘包 剩余长度:" + std::to_string(rest.size()));
    return rest;
}

bool VelkanRemote::stream_dead(std::string const& rest, std::string* why) const {
    if (rest.size() < 8) return false;
    std::uint32_t const msgLen = vkReadU32(rest, 4);
    std::uint32_t const cap = maxFrameBytes();
    std::string reason;
    if (msgLen < static_cast<std::uint32_t>(head_size_)) {
        reason = "msg_len " + std::to_string(msgLen) + " below the 40-byte header";
    } else if (msgLen > cap) {
        reason = "msg_len " + std::to_string(msgLen) + " above the frame cap " + std::to_string(cap);
    } else if (rest.size() >= static_cast<std::size_t>(head_size_)) {
        std::uint32_t const jsonLen = vkJsonLenDigits(rest);
        if (jsonLen != 0 && jsonLen + static_cast<std::uint32_t>(head_size_) > msgLen) {
            reason = "json_len " + std::to_string(jsonLen) + " past msg_len " + std::to_string(msgLen);
        }
    }
    if (reason.empty()) return false;
    if (why != nullptr) *why = reason;
    return true;
}

bool VelkanRemote::encode(VosVariant const& value, std::string* out) {
    velkan::VKSdkClientFrame frame;
    if (!value.GetData(frame)) {
        // The variant does not tell its type's name; the types a sender of this link could mistake
        // for a frame are named, any other is "unknown".
        std::string name = "unknown";
        if (value.IsEmpty()) {
            name = "empty";
        } else if (value.IsType<std::string>()) {
            name = typeid(std::string).name();
        } else if (value.IsType<std::vector<velkan::VKSdkClientFrame>>()) {
            name = typeid(std::vector<velkan::VKSdkClientFrame>).name();
        }
        vkCodecLog(common::error, "encode", __LINE__, "encode data err_type:" + name);
        return false;
    }
    if (frame.json_len == 0) frame.json_len = static_cast<std::uint16_t>(frame.json.size() % 65536u);
    std::size_t const total = head_size_ + frame.json.size() + frame.binary.size();
    std::string bytes(total, '\0');
    int position = 0;
    for (std::uint8_t b : frame.head) EncodeToBinary<unsigned char>(b, &bytes, &position);
    EncodeToBinary<unsigned int>(static_cast<unsigned int>(total), &bytes, &position);
    EncodeToBinary<unsigned int>(frame.msg_type, &bytes, &position);
    EncodeToBinary<unsigned int>(frame.seq, &bytes, &position);
    EncodeToBinary<unsigned char>(frame.hdr_byte16, &bytes, &position);
    EncodeToBinary<unsigned char>(frame.hdr_byte17, &bytes, &position);
    EncodeToBinary<unsigned char>(static_cast<unsigned char>(frame.json_len_rem % 255), &bytes, &position);
    EncodeToBinary<unsigned char>(static_cast<unsigned char>((frame.json_len_rem / 255) % 256), &bytes, &position);
    EncodeToBinary<int>(frame.usr_id, &bytes, &position);
    EncodeToBinary<unsigned int>(frame.hdr_word24, &bytes, &position);
    for (std::uint8_t b : frame.hdr_bytes28) EncodeToBinary<unsigned char>(b, &bytes, &position);
    EncodeToBinary<unsigned char>(frame.hdr_byte32, &bytes, &position);
    EncodeToBinary<unsigned char>(frame.hdr_byte33, &bytes, &position);
    EncodeToBinary<unsigned char>(static_cast<unsigned char>(frame.json_len % 255), &bytes, &position);
    EncodeToBinary<unsigned char>(static_cast<unsigned char>((frame.json_len / 255) % 256), &bytes, &position);
    EncodeToBinary<unsigned int>(frame.hdr_word36, &bytes, &position);
    std::string line = "start encode size=" + std::to_string(total) + " json_size:" + std::to_string(frame.json_len) +
                       " binary size:" + std::to_string(bytes.size()) + " position:" + std::to_string(position);
    if (frame.json.size() <= 499) line += " json:" + frame.json;
    vkCodecLog(common::info, "encode", __LINE__, line);
    bytes.replace(head_size_, frame.json.size(), frame.json);
    bytes.replace(head_size_ + frame.json.size(), frame.binary.size(), frame.binary);
    *out = std::move(bytes);
    return true;
}

}  // namespace comm
