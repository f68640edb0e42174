// PickerCodec: picker messages to frames and back, with stream cutting and resynchronisation.
#include "PickerCodec.h"

#include <cstdio>
#include <cstring>

#include "JsonMaker/JsonMaker.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/PickerRecords.h"
#include "yqFramework/ModuleImpl.h"

YQ_REGISTER_CODEC(PickerCodec, "PickerCodec");

void pickerLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("picker"), level, text);
}

// pickerLog of a per-frame line that the throttle lets through.
void pickerLogLimited(common::LogThrottle& throttle, common::LogLevel level, std::string text) {
    if (comm::passLimited(throttle, text)) pickerLog(level, text);
}

namespace {

char const kPickerMagicBytes[4] = {'\xAD', '\xDE', '\xCE', '\xFA'};

std::uint32_t pickerReadU32(std::string const& bytes, std::size_t at) {
    auto const b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void pickerPutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// CRC-16/XMODEM one byte at a time through a 256-entry table (the bitwise rule of the format, eight
// steps per byte, folded into the table once).
struct PickerCrcTable {
    std::uint16_t entry[256];
    constexpr PickerCrcTable() : entry() {
        for (int b = 0; b < 256; ++b) {
            auto crc = static_cast<std::uint16_t>(b << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021u)
                                      : static_cast<std::uint16_t>(crc << 1);
            }
            entry[b] = crc;
        }
    }
};
constexpr PickerCrcTable kPickerCrcTable;

std::uint16_t pickerCrc(unsigned char const* bytes, std::uint16_t length) {
    std::uint16_t crc = 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kPickerCrcTable.entry[((crc >> 8) ^ bytes[i]) & 0xFFu]);
    }
    return crc;
}

std::uint16_t pickerCrcOf(std::string const& bytes, std::size_t at, std::size_t length) {
    // The routine takes a 16-bit count: longer inputs are covered modulo 65,536 (both ends agree).
    return pickerCrc(reinterpret_cast<unsigned char const*>(bytes.data() + at), static_cast<std::uint16_t>(length));
}

// The position of the first magic at or after from, or npos; a tail that may begin a magic gives npos.
std::size_t pickerFindMagic(std::string const& bytes, std::size_t from) {
    if (bytes.size() < 4) return std::string::npos;
    for (std::size_t i = from; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, kPickerMagicBytes, 4) == 0) return i;
    }
    return std::string::npos;
}

// Where a magic might begin in the last three bytes (a magic split by the read), or bytes.size().
std::size_t pickerMagicTail(std::string const& bytes, std::size_t from) {
    std::size_t start = bytes.size() >= 3 ? bytes.size() - 3 : 0;
    if (start < from) start = from;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        std::size_t const n = bytes.size() - i;
        if (std::memcmp(bytes.data() + i, kPickerMagicBytes, n) == 0) return i;
    }
    return bytes.size();
}

// Reads a record from the parsed body; a member of the wrong JSON type ends the reading with the
// members before it set (logged).
template <typename T>
T pickerReadRecord(rapidjson::Value& doc, char const* kind) {
    T record;
    JsonMaker::JsonHandlerPrivate handler;
    std::vector<std::string> names;
    if (!record.RegisterJsonToObject(handler, doc, names)) {
        pickerLog(common::warn, std::string("picker ") + kind + " read in part: " + handler.message);
    }
    return record;
}

// A response whose executionResult the binding cannot take (a negative number such as -1, which a
// picker may send for 0xFFFFFFFF, or no number at all) would otherwise read as 0, a failure reported as
// success: the result is taken as its low 32 bits, or as 0xFFFFFFFF (failure) when it is no integer,
// and the other members are read as usual.
picker::Response pickerReadResponse(rapidjson::Document& doc) {
    rapidjson::Value& raw = doc["executionResult"];
    if (raw.IsUint() || raw.IsNull()) return pickerReadRecord<picker::Response>(doc, "response");
    std::uint32_t result = 0xFFFFFFFFu;
    if (raw.IsInt64()) result = static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw.GetInt64()));
    pickerLog(common::warn, "picker response executionResult of kind " + std::to_string(raw.GetType()) + " taken as " +
                                std::to_string(result));
    raw.SetUint(0);
    picker::Response record = pickerReadRecord<picker::Response>(doc, "response");
    record.executionResult = static_cast<picker::ErrorType>(result);
    return record;
}

}  // namespace

PickerCodec::PickerCodec() {
    m_stream = true;
    m_sticky = false;
    pickerLog(common::info, "初始化PickerCodec");
}

std::uint16_t PickerCodec::crc_ccitt(unsigned char const* bytes, std::uint16_t length) const {
    return pickerCrc(bytes, length);
}

std::string PickerCodec::frame(std::string const& body) {
    std::string out;
    out.reserve(kHeaderBytes + body.size());
    pickerPutU32(out, kMagic);
    pickerPutU32(out, static_cast<std::uint32_t>(body.size()));
    pickerPutU32(out, pickerCrcOf(body, 0, body.size()));
    pickerPutU32(out, pickerCrcOf(out, 0, 12));
    out += body;
    return out;
}

bool PickerCodec::encode(VosVariant const& value, std::string* out) {
    std::string body;
    std::string message;
    if (value.IsType<picker::Request>()) {
        picker::Request record = value.Data<picker::Request>();
        if (!JsonMaker::Maker::ObjectToJson(record, body, &message)) {
            pickerLog(common::error, "picker request cannot be written: " + message);
            body.clear();
        }
    } else if (value.IsType<picker::Response>()) {
        picker::Response record = value.Data<picker::Response>();
        if (!JsonMaker::Maker::ObjectToJson(record, body, &message)) {
            pickerLog(common::error, "picker response cannot be written: " + message);
            body.clear();
        }
    } else {
        return false;
    }
    pickerLog(common::info, "prepare send message! encode : " + body);
    *out = frame(body);
    return true;
}

bool PickerCodec::decode(std::string const& /*bytes*/, VosVariant* /*value*/) { return true; }

std::optional<std::string> PickerCodec::multi_decode(std::string const& bytes, VosVariant* out) {
    std::size_t searchFrom = 0;
    for (;;) {
        std::size_t const at = pickerFindMagic(bytes, searchFrom);
        if (searchFrom == 0 && at != 0 && bytes.size() >= 4) {
            char word[16];
            std::snprintf(word, sizeof word, "%x", static_cast<unsigned>(pickerReadU32(bytes, 0)));
            pickerLogLimited(m_refusedLog, common::error,
                             std::string("usMagic error, is not 0xFACEDEAD,receive usMagic: ") + word);
        }
        if (at == std::string::npos) {
            // No magic: keep only a tail that may begin one.
            std::size_t const keep = pickerMagicTail(bytes, searchFrom);
            if (keep > searchFrom) {
                pickerLogLimited(
                    m_refusedLog, common::warn,
                    "picker stream: skipped " + std::to_string(keep - searchFrom) + " bytes without a frame magic");
            }
            if (keep >= bytes.size()) return std::nullopt;
            return bytes.substr(keep);
        }
        if (at > searchFrom) {
            pickerLogLimited(
                m_refusedLog, common::warn,
                "picker stream: skipped " + std::to_string(at - searchFrom) + " bytes in front of the frame magic");
        }
        if (bytes.size() - at < kHeaderBytes) return bytes.substr(at);  // header still incomplete
        std::uint32_t const length = pickerReadU32(bytes, at + 4);
        std::uint32_t const crcBody = pickerReadU32(bytes, at + 8);
        std::uint32_t const crcHead = pickerReadU32(bytes, at + 12);
        std::uint32_t const headCalc = pickerCrcOf(bytes, at, 12);
        if (crcHead != headCalc) {
            pickerLogLimited(
                m_refusedLog, common::error,
                "crcHead error,crcHead: " + std::to_string(crcHead) + " calculate crc: " + std::to_string(headCalc));
            searchFrom = at + 1;
            continue;
        }
        if (length > kMaxBodyBytes) {
            pickerLogLimited(m_refusedLog, common::error,
                             "picker frame refused: body length " + std::to_string(length) + " above " +
                                 std::to_string(kMaxBodyBytes));
            searchFrom = at + 1;
            continue;
        }
        std::size_t const end = at + kHeaderBytes + length;
        if (bytes.size() < end) return bytes.substr(at);  // body still incomplete: wait for it
        std::uint32_t const bodyCalc = pickerCrcOf(bytes, at + kHeaderBytes, length);
        if (crcBody != bodyCalc) {
            pickerLogLimited(
                m_refusedLog, common::error,
                "crcBody error,crcBody: " + std::to_string(crcBody) + " calculate crc: " + std::to_string(bodyCalc));
            searchFrom = at + 1;
            continue;
        }
        std::string const body = bytes.substr(at + kHeaderBytes, length);
        pickerLogLimited(m_frameLog, common::info, "total message: " + body);
        rapidjson::Document doc;
        bool const object = JsonMaker::Maker::ParseText(doc, body) && doc.IsObject();
        if (object && doc.HasMember("executionResult")) {
            pickerLogLimited(m_kindLog, common::info, "receive message is response type");
            *out = VosVariant(pickerReadResponse(doc));
        } else if (object && doc.HasMember("version")) {
            pickerLogLimited(m_kindLog, common::info, "receive message is report type");
            *out = VosVariant(pickerReadRecord<picker::Report>(doc, "report"));
        } else if (object && doc.HasMember("msgType")) {
            pickerLogLimited(m_kindLog, common::info, "receive message is Request type");
            *out = VosVariant(pickerReadRecord<picker::Request>(doc, "request"));
        } else {
            pickerLogLimited(m_refusedLog, common::error, "unknown message,cannot decode!");
        }
        if (end >= bytes.size()) return std::nullopt;
        std::string rest = bytes.substr(end);
        pickerLogLimited(m_restLog, common::warn, "rest message: " + std::to_string(rest.size()) + " bytes");
        return rest;
    }
}
