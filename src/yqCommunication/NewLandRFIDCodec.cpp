// comm::NewLandRFIDCodec: the RFID reader's start command, acknowledgement and tag reports.
#include "yqCommunication/NewLandRFIDCodec.h"

#include <cstring>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommLog.h"

namespace comm {

YQ_REGISTER_CODEC(NewLandRFIDCodec, "comm::NewLandRFIDCodec");

namespace {

char const kRfidMagic[4] = {'\xAA', '\x55', '\xBB', '\xCC'};

// The earliest position at or after from where a frame magic or an acknowledgement begins (whole or cut
// off by the end of bytes), or bytes.size().
std::size_t rfidNextStart(std::string const& bytes, std::size_t from, bool magicToo) {
    std::string const& ack = NewLandRFIDCodec::kAcknowledgement;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        std::size_t const left = bytes.size() - i;
        // Comparing only the bytes that are left makes a cut-off start count as a match. A chunk
        // ending in the single byte AA is found as a possible magic while magicToo is set, so it
        // is kept until more bytes show what it is.
        if (std::memcmp(bytes.data() + i, ack.data(), std::min(left, ack.size())) == 0) return i;
        if (magicToo && std::memcmp(bytes.data() + i, kRfidMagic, std::min<std::size_t>(left, 4)) == 0) return i;
    }
    return bytes.size();
}

}  // namespace

// The literal is split after \x01 because a hex escape takes all hex digits that follow, and the
// zeros would join it. The length is 2 + 4 + 1 + 10 + 2 = 19 and must change with the text.
std::string const NewLandRFIDCodec::kStartCommand(
    "\x7E\x01"
    "0000"
    "\x40"
    "URFISY1000"
    ";\x03",
    19);
std::string const NewLandRFIDCodec::kAcknowledgement(
    "\x02\x01"
    "0000"
    "\x40"
    "URFISY1000"
    "\x06;\x03",
    20);

std::string GetHexString(std::string const& bytes) {
    static char const kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    text.reserve(2 + bytes.size() * 3);
    for (char c : bytes) {
        auto const b = static_cast<unsigned char>(c);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

NewLandRFIDCodec::NewLandRFIDCodec() {
    m_stream = true;
    m_sticky = false;
    // Maps an element tag to the field it fills. The accessors return references, so the parser
    // can assign through them; a further tag needs only another entry here.
    rfid_element_parse[0x04] = [](rfid::RFID& r) -> std::optional<std::string>& { return r.EPC; };
    rfid_element_parse[0xEE] = [](rfid::RFID& r) -> std::optional<std::string>& { return r.end; };
}

unsigned char NewLandRFIDCodec::XORCheckSum(std::string const& bytes) {
    unsigned char sum = 0;
    for (char c : bytes) sum ^= static_cast<unsigned char>(c);
    return sum;
}

// Example: content 04 02 12 34 gives AA 55 BB CC 00 04 04 02 12 34 and the check byte AC. The
// length field has 16 bits, so content may hold at most 65,535 bytes.
std::string NewLandRFIDCodec::frame(std::string const& content) {
    std::string out(kRfidMagic, 4);
    out.push_back(static_cast<char>((content.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(content.size() & 0xFF));
    out += content;
    out.push_back(static_cast<char>(XORCheckSum(out)));
    return out;
}

bool NewLandRFIDCodec::encode(VosVariant const& value, std::string* out) {
    rfid::Command command{};
    // GetData must be tested first: command starts as 0, which equals StartScan, so a value of
    // another type would otherwise pass as a start command.
    if (value.GetData(command) && command == rfid::StartScan) *out = kStartCommand;
    return true;
}

bool NewLandRFIDCodec::decode(std::string const& /*bytes*/, VosVariant* /*value*/) { return true; }

bool NewLandRFIDCodec::ParseRFIDContent(std::string const& content, rfid::RFID& record) const {
    std::size_t at = 0;
    // at never passes the end, because each element's length is checked before it is skipped, so
    // the unsigned subtraction cannot wrap. A single leftover byte ends the loop and still returns
    // true.
    while (content.size() - at >= 2) {
        auto const tag = static_cast<unsigned char>(content[at]);
        std::size_t const n = static_cast<unsigned char>(content[at + 1]);
        if (content.size() - at - 2 < n) {
            commLogLimited(m_refusedLog, common::warn,
                           "rfid element 0x" + GetHexString(content.substr(at, 1)).substr(2) + "of length " +
                               std::to_string(n) + " runs past the content (" +
                               std::to_string(content.size() - at - 2) + " bytes left); parse ended");
            return false;
        }
        auto const found = rfid_element_parse.find(tag);
        // An element of length 0 sets its field to an empty string, which differs from an absent
        // field. A repeated tag overwrites the earlier value.
        if (found != rfid_element_parse.end()) found->second(record) = content.substr(at + 2, n);
        at += 2 + n;
    }
    return true;
}

// The caller tells results apart by *out: filled means one frame was decoded and the return value
// holds what follows it; untouched with a rest means more bytes are needed. No value returned
// means the whole chunk was consumed.
std::optional<std::string> NewLandRFIDCodec::multi_decode(std::string const& chunk, VosVariant* out) {
    commLogLimited(m_readLog, common::warn,
                   "origin binary : " + GetHexString(chunk.substr(0, 64)) +
                       (chunk.size() > 64 ? "... (" + std::to_string(chunk.size()) + " bytes)" : ""));
    std::string const& ack = kAcknowledgement;
    std::size_t at = 0;
    for (;;) {
        // The flag is read anew on each pass, so frames directly behind an acknowledgement in the
        // same chunk are already recognised.
        std::size_t const start = rfidNextStart(chunk, at, report_enabled);
        if (start > at) {
            commLogLimited(m_refusedLog, common::warn,
                           "rfid stream: skipped " + std::to_string(start - at) + " bytes" +
                               (report_enabled ? " in front of a frame" : " while reporting is off"));
        }
        at = start;
        if (at >= chunk.size()) return std::nullopt;
        std::size_t const left = chunk.size() - at;
        if (std::memcmp(chunk.data() + at, ack.data(), std::min(left, ack.size())) == 0) {
            if (left < ack.size()) return chunk.substr(at);  // acknowledgement cut by the read
            commLog(common::warn, "get rfid cmd ack");
            report_enabled = true;
            at += ack.size();
            continue;
        }
        // A frame magic (reporting is on).
        if (left < kHeaderBytes) return chunk.substr(at);
        std::size_t const length =
            static_cast<unsigned char>(chunk[at + 4]) * 256u + static_cast<unsigned char>(chunk[at + 5]);
        // Six header bytes plus the check byte: a length field of 00 04 makes a frame of 11 bytes,
        // with the check byte at offset 10.
        std::size_t const size = length + 7;
        if (left < size) return chunk.substr(at);  // frame cut by the read: keep it
        std::string const checkByte = chunk.substr(at + 6 + length, 1);
        std::string const calculated(1, static_cast<char>(XORCheckSum(chunk.substr(at, 6 + length))));
        commLogLimited(m_frameLog, common::info, "checksum in origin binary: " + GetHexString(checkByte));
        commLogLimited(m_frameLog, common::info, "calculated checksum: " + GetHexString(calculated));
        if (checkByte != calculated) {
            commLogLimited(m_refusedLog, common::warn, "rfid frame with a wrong check byte dropped");
            // Advances one byte, not the whole frame: the length may be wrong as well, and a good
            // frame may begin inside the bytes it claimed.
            at += 1;
            continue;
        }
        rfid::RFID record;
        // The result is not needed: elements read before an overrun stay in record, which is
        // passed on.
        ParseRFIDContent(chunk.substr(at + 6, length), record);
        if (record.EPC) commLogLimited(m_frameLog, common::info, "EPC: " + GetHexString(*record.EPC));
        if (record.TID) commLogLimited(m_frameLog, common::info, "TID: " + GetHexString(*record.TID));
        if (record.RSSI) commLogLimited(m_frameLog, common::info, "RSSI: " + GetHexString(*record.RSSI));
        if (record.ant) commLogLimited(m_frameLog, common::info, "ant: " + GetHexString(*record.ant));
        if (record.end) {
            commLogLimited(m_frameLog, common::info, "end: " + GetHexString(*record.end));
            // Takes effect for the bytes after this frame: they are dropped until the next
            // acknowledgement, which the handler brings about by sending a new start command.
            // Another end value leaves reporting on.
            if (*record.end == std::string(2, '\0')) report_enabled = false;
        }
        *out = VosVariant(record);
        at += size;
        if (at >= chunk.size()) return std::nullopt;
        std::string rest = chunk.substr(at);
        commLogLimited(m_readLog, common::info, "rest_message : " + GetHexString(rest.substr(0, 64)));
        return rest;
    }
}

}  // namespace comm
