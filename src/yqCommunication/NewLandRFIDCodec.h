#pragma once
// comm::NewLandRFIDCodec: the codec of the RFID reader link (protocol 17, pattern 3), with the two values
// that cross between it and the reader's handler (rfid::RFID, rfid::Command).
//
// Wire: the robot sends the 19-byte start command (encode of rfid::StartScan); the reader answers with
// the 20-byte acknowledgement and then tag-report frames: magic AA 55 BB CC, content length L (16-bit
// big-endian), L content bytes (elements: tag, length n, n value bytes; 0x04 EPC, 0xEE end of
// inventory, others skipped), one XOR check byte over everything before it.
//
// States: reporting off at construction; the acknowledgement turns it on; a checked frame whose end
// element is 00 00 turns it off. While it is off every byte but an acknowledgement is dropped.
//
// Stream decoding (stream flag on, no marker framing): multi_decode reads the front of a connection's
// bytes and returns the bytes it did not consume:
//  - acknowledgements at the front are taken (one after another); bytes in front of an
//    acknowledgement or a frame magic are skipped with a warn line;
//  - an incomplete acknowledgement or frame at the front is returned whole as the rest with *out
//    untouched, for the node to keep until more bytes came (a frame is at most 65,542 bytes);
//  - a frame whose check byte is wrong is logged and the search goes on from the byte after its magic;
//  - a checked frame becomes one rfid::RFID in *out (at most one per call); an element whose length
//    runs past the content ends the parse with a warn line, the elements before it counting.
//
// Log lines go to the category "comm". The codec belongs to one connection; multi_decode runs on its
// thread and is the only code touching the reporting flag; encode reads no state.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "JsonMaker/JsonRegister.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/ProtocolCodec.h"

namespace rfid {

enum Command : int32_t { StartScan = 0 };

// One tag report. Values are the elements' raw bytes, not text; count is the number of repeated
// sightings (0 as decoded).
struct RFID {
    std::optional<std::string> EPC;
    std::optional<std::string> TID;
    std::optional<std::string> RSSI;
    std::optional<std::string> ant;
    std::optional<std::string> frequency;
    std::optional<std::string> timestamp;
    std::optional<std::string> phase;
    std::optional<std::string> read_count;
    std::optional<std::string> data;
    std::optional<std::string> end;
    int32_t count = 0;
    JSONMAKER_MEMBERS(EPC, TID, RSSI, ant, frequency, timestamp, phase, read_count, data, end, count)
};

}  // namespace rfid

namespace comm {

class NewLandRFIDCodec : public ProtocolCodec {
public:
    static std::string const kStartCommand;     // 19 bytes
    static std::string const kAcknowledgement;  // 20 bytes
    static constexpr std::size_t kHeaderBytes = 6;

    NewLandRFIDCodec();
    ~NewLandRFIDCodec() override = default;

    // rfid::StartScan replaces *out with the start command; anything else leaves *out unchanged.
    // True in every case.
    bool encode(VosVariant const& value, std::string* out) override;
    // Does nothing; true.
    bool decode(std::string const& bytes, VosVariant* value) override;
    std::optional<std::string> multi_decode(std::string const& chunk, VosVariant* out) override;

    // XOR of every byte; 0 for none.
    static unsigned char XORCheckSum(std::string const& bytes);
    // Fills record from the elements of content; false when an element ran past the content (the
    // elements before it are in record).
    bool ParseRFIDContent(std::string const& content, rfid::RFID& record) const;

    bool reportEnabled() const { return report_enabled; }

    // One checked frame holding content; for peers and tests.
    static std::string frame(std::string const& content);

private:
    // The lines a read or a frame causes, rate-limited per class (commLogLimited): a reader or a peer
    // sending reports at will cannot fill the log. mutable: the element parse logs too.
    mutable common::LogThrottle m_readLog{kPeerLineIntervalMs, kPeerLineBurst};
    mutable common::LogThrottle m_frameLog{kPeerLineIntervalMs, kPeerLineBurst};
    mutable common::LogThrottle m_refusedLog{kPeerLineIntervalMs, kPeerLineBurst};
    bool report_enabled = false;
    std::map<unsigned char, std::function<std::optional<std::string>&(rfid::RFID&)>> rfid_element_parse;
};

// "0x" followed by two lower-case hex digits and a blank per byte ("0x" alone for no byte).
std::string GetHexString(std::string const& bytes);

}  // namespace comm
