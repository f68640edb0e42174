#pragma once
// PickerCodec: the codec of the picker link (protocol 15, pattern 4). A frame is a 16-byte header
// (little-endian: magic 0xFACEDEAD, body length, body CRC, header CRC; each CRC in the low 16 bits, the
// upper bits zero) followed by a JSON body: a picker::Request, picker::Response or picker::Report
// (PickerRecords.h). The CRC is CRC-16/XMODEM over at most 65,535 bytes: for a longer body it covers
// the first (length mod 65,536) bytes, on both ends.
//
// Stream decoding (stream flag on, no marker framing): multi_decode reads the front of a connection's
// bytes and cuts at most one frame per call:
//  - bytes in front of the magic are skipped (one warn line with their count); a header whose CRC is
//    wrong, a body whose CRC is wrong or a body longer than kMaxBodyBytes is logged and the search goes
//    on from the byte after that magic, so one corrupted frame never costs the frames behind it;
//  - an incomplete frame (or a tail that may begin a magic) is returned whole as the rest with *out
//    untouched: the node keeps it and calls again when more bytes came; the rest never exceeds one
//    frame of kMaxBodyBytes;
//  - a decoded frame is classified by its body's members ("executionResult": response, else "version":
//    report, else "msgType": request); a body that is no JSON object or none of them is logged
//    ("unknown message,cannot decode!") and dropped. A member of the wrong JSON type ends the reading
//    with the members read so far (the binding's rule), logged at warn.
// The rest behind a decoded or dropped frame is returned (no value when nothing remains).
//
// Log lines go to the category "picker". The lines a frame causes (its text, its kind, the rest behind
// it, a refusal) are rate-limited per codec, each class on its own (comm::passLimited): a peer sending
// frames at will cannot fill the log. No other state between calls: encode and multi_decode may run on
// different threads at once.

#include <cstdint>
#include <optional>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommon/log_level.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/ProtocolCodec.h"

class PickerCodec : public ProtocolCodec {
public:
    static constexpr std::uint32_t kMagic = 0xFACEDEADu;
    static constexpr std::size_t kHeaderBytes = 16;
    // Longest body accepted; a header announcing more is treated as a false magic.
    static constexpr std::uint32_t kMaxBodyBytes = 1u << 20;

    // Logs "初始化PickerCodec"; stream flag on, marker framing off.
    PickerCodec();
    ~PickerCodec() override = default;

    // CRC-16/XMODEM of the first length bytes; 0 for length 0.
    std::uint16_t crc_ccitt(unsigned char const* bytes, std::uint16_t length) const;

    // A picker::Request or picker::Response into one frame (replacing *out); false, *out untouched,
    // for any other value.
    bool encode(VosVariant const& value, std::string* out) override;
    // Does nothing; true.
    bool decode(std::string const& bytes, VosVariant* value) override;
    std::optional<std::string> multi_decode(std::string const& bytes, VosVariant* out) override;

    // The frame of one body (header built as encode does); for peers and tests.
    static std::string frame(std::string const& body);

private:
    common::LogThrottle m_frameLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
    common::LogThrottle m_kindLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
    common::LogThrottle m_restLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
    common::LogThrottle m_refusedLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
};

// One line to the logging service under the category "picker".
void pickerLog(common::LogLevel level, std::string const& text);
