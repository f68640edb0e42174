#pragma once
// The customer dispatch protocol on the wire: the two message headers, the message-type codes with the
// reply rule, the header writers, the robot's message counter, the common reply, the receive-side
// header checks and the two address formats of the protocol node.
//
// Byte order: every multi-byte field is big-endian, except headerVersion of the "HKP$" header (the value
// 1 written least significant byte first). One message per datagram, no checksum, no framing.
//
// Pure functions over byte buffers, apart from packMsgHeadEx's log line and the counter's atomic;
// any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace convoy {

// "GBP$" header, 32 bytes: every message exchanged with the dispatch server.
struct MessageHeader {
    char magic[4];
    std::uint16_t length;  // whole datagram, header included
    std::uint16_t type;
    std::uint32_t messageId;
    std::uint16_t headerVersion;  // 0
    std::uint8_t reserved[18];
};
static_assert(sizeof(MessageHeader) == 32, "the GBP$ header is 32 bytes");

// "HKP$" header, 16 bytes: the alarm event sent to the alarm server.
struct MessageHeaderV1 {
    char magic[4];
    std::uint16_t length;
    std::uint16_t type;
    std::uint32_t messageId;
    std::uint16_t headerVersion;  // the bytes 01 00
    std::uint8_t reserved[2];
};
static_assert(sizeof(MessageHeaderV1) == 16, "the HKP$ header is 16 bytes");

inline constexpr std::size_t kHeaderSize = sizeof(MessageHeader);
inline constexpr std::size_t kHeaderV1Size = sizeof(MessageHeaderV1);
inline constexpr std::size_t kCommonReplySize = 40;

// The message-type codes. A reply has its request's code plus one, except FORCE_SHELF_DOWN_REQ, which is
// answered with SENSOR_SELF_CHECK_REPLY's code.
enum eMsgType : std::uint16_t {
    REG = 0x0001,
    REG_REPLY = 0x0002,
    ALARM_REPORT = 0x0064,
    ALARM_REPORT_REPLY = 0x0065,
    STATE_RESPORT_CFG = 0x0100,
    STATA_RESPORT_CFG_REPLY = 0x0101,
    GLOBAL_PRECISION_CFG = 0x0102,
    ALERT_CFG = 0x0104,
    ALERT_CFG_REPLY = 0x0105,
    CHECK_TIME_CFG = 0x0106,
    CHECK_TIME_CFG_REPLY = 0x0107,
    TIME_OUT_CFG = 0x0186,
    BASE_ABILITY_QUERY = 0x0200,
    BASE_ABILITY_QUERY_REPLY = 0x0201,
    BASE_ABILITY_REPORT = 0x0202,
    BASE_ABILITY_REPORT_REPLY = 0x0203,
    QR_CODE_REPORT_SWITCH = 0x0204,
    QR_INFO_REPORT_REPLY = 0x0207,
    GET_DEV_VERSION = 0x0208,
    DEV_VERSION_REPORT_REPLY = 0x020B,
    GET_MAINTAIN_INFO = 0x020C,
    GET_MAINTAIN_INFO_REPLY = 0x020D,
    MAINTAIN_INFO_REPORT = 0x020E,
    MAINTAIN_INFO_REPORT_REPLY = 0x020F,
    GET_BATTERY_INFO_REQ = 0x0210,
    GET_BATTERY_INFO_REPLY = 0x0211,
    BATTERY_INFO_REPORT = 0x0212,
    STATE_REPORT = 0x0300,
    STATE_REPORT_REPLY = 0x0301,
    EMPTY_LINE_MOVE = 0x0302,
    EMPTY_LINE_MOVE_REPLY = 0x0303,
    EMPTY_ARC_MOVE = 0x0304,
    EMPTY_ARC_MOVE_REPLY = 0x0305,
    DETECTE_SHELF = 0x0306,
    DETECTE_SHELF_REPLY = 0x0307,
    CHARGE_ACTION = 0x0308,
    CHARGE_ACTION_REPLY = 0x0309,
    LIFT_SHELF_MOVE_REQ = 0x030A,
    LIFT_SHELF_MOVE_REPLY = 0x030B,
    DOWN_SHELF_MOVE_REQ = 0x030C,
    DOWN_SHELF_MOVE_REPLY = 0x030D,
    LIFT_SHELF_ARC_MOVE_REQ_EX = 0x030E,
    LIFT_SHELF_ARC_MOVE_REPLY = 0x030F,
    SHELF_LIFT_REQ = 0x0312,
    SHELF_LIFT_REPLY = 0x0313,
    SHELF_DOWN_REQ = 0x0314,
    SHELF_DOWN_REPLY = 0x0315,
    SWITCH_MAP = 0x0318,
    SWITCH_MAP_REPLY = 0x0319,
    SWITCH_MAP_SUCCESS = 0x031A,
    SWITCH_MAP_SUCCESS_REPLY = 0x031B,
    SWITCH_NAVIAGTION = 0x031E,
    SWITCH_NAVIAGTION_REPLY = 0x031F,
    ROLLER_CONTROL_REQ = 0x0320,
    ROLLER_CONTROL_REPLY = 0x0321,
    COMPLEX_PATH = 0x0322,
    COMPLEX_PATH_REPLY = 0x0323,
    COMPLEX_PATH_FULL = 0x0324,
    COMPLEX_PATH_FULL_REPLY = 0x0325,
    SENSOR_SELF_CHECK = 0x0334,
    SENSOR_SELF_CHECK_REPLY = 0x0335,
    ManualConfirm = 0x0500,
    MANUAL_CONFIRM_REPLY = 0x0501,
    ENVIRONMENTAL_MONITORING = 0x0502,
    ENVIRONMENTAL_MONITORING_REPLY = 0x0503,
    FORCE_SHELF_DOWN_REQ = 0x0700,
    APPLY_LOCK_SPACE = 0x0800,
    APPLY_LOCK_SPACE_REPLY = 0x0801,
    RELEASE_APPLY_SPACE = 0x0802,
    RELEASE_APPLY_SPACE_REPLY = 0x0803,
    CHARGE_FULL_REPLY = 0x0805,
    APPLY_SEARCH_PATH = 0x0806,
    APPLY_SEARCH_PATH_REPLY = 0x0807,
    PAUSE_CONTROLLER = 0x0900,
    PAUSE_CONTROLLER_REPLY = 0x0901,
    CANCEL_PAUSE = 0x0902,
    CANCEL_PAUSE_REPLY = 0x0903,
    CANCEL_TASK = 0x0904,
    CANCEL_TASK_REPLY = 0x0905,
    STOP_AGV = 0x0906,
    STOP_AGV_REPLY = 0x0907,
    SHOW_INFO_REQ = 0x0A00,
    DOWNLOAD_RES_REQ = 0x7F04,
};

// The reply code of a request of the dispatch system: the request's code plus one, 0x0335 for
// FORCE_SHELF_DOWN_REQ.
eMsgType replyTypeOf(eMsgType request);

// Big-endian field access inside a message buffer.
void putBigEndian16(std::uint8_t* at, std::uint16_t value);
void putBigEndian32(std::uint8_t* at, std::uint32_t value);
std::uint16_t readBigEndian16(std::uint8_t const* at);
std::uint32_t readBigEndian32(std::uint8_t const* at);

// Writes the "GBP$" header: magic, length (low 16 bits), type, messageId big-endian, headerVersion 0.
// Bytes 14 to 31 are left as they are: callers build messages in zero-filled buffers.
void packMsgHead(MessageHeader& header, eMsgType type, int length, unsigned int messageId);
// Writes the "HKP$" header (headerVersion as the bytes 01 00) and logs "消息类型:" with the type in
// decimal at info level. Bytes 14 and 15 are left as they are.
void packMsgHeadEx(MessageHeaderV1& header, eMsgType type, int length, unsigned int messageId);

// The robot's one message counter, shared by "GBP$" and "HKP$" messages: 0 first, then 1, ..., wrapping
// to 0 after 4294967295. next() takes the current value and advances it in one atomic step.
class MessageCounter {
public:
    std::uint32_t next() { return value_.fetch_add(1, std::memory_order_relaxed); }
    // The value the next message will carry.
    std::uint32_t peek() const { return value_.load(std::memory_order_relaxed); }
    // Tests start the counter near its wrap.
    void reset(std::uint32_t value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> value_{0};
};

// The 40-byte common reply: header (type, length 40, the request's messageId), device number and result.
// Uses no message counter.
std::array<std::uint8_t, kCommonReplySize> buildCommonReply(eMsgType type, std::uint32_t messageId,
                                                            std::int32_t devNumber, std::uint32_t result);

// Outcome of the receive-side checks of one datagram.
enum class DatagramCheck {
    kAccepted,        // header converted; length equals the datagram's size
    kTooShort,        // fewer than 32 bytes; nothing converted
    kLengthMismatch,  // header converted; its length differs from the datagram's size
};

// Size check, then length, type and messageId converted to host order in place (the magic is not
// examined), then the length check. The converted fields are returned in *length, *type, *messageId
// when the header was converted.
DatagramCheck convertReceivedHeader(std::uint8_t* data, std::size_t bytes, std::uint16_t* length, std::uint16_t* type,
                                    std::uint32_t* messageId);
// Host-order header fields of a converted datagram.
std::uint16_t receivedLength(std::uint8_t const* data);
std::uint16_t receivedType(std::uint8_t const* data);
std::uint32_t receivedMessageId(std::uint8_t const* data);

// The dump of a refused datagram: each byte in lower-case hexadecimal without leading zeros and a blank.
std::string datagramDump(std::uint8_t const* data, std::size_t bytes);

// One row of the receive routing: the log text ("" for the rows that log nothing) and whether a handler
// takes the message. A code that is not routed gives nullptr.
struct RouteRow {
    std::uint16_t type;
    char const* logText;
    bool handled;
};
RouteRow const* routeOf(std::uint16_t type);

// The dotted text of an address read from a body and converted from big-endian: parseRcsIpEx takes the
// bytes from the most significant (C0 A8 01 0A on the wire is 192.168.1.10); parseChargeIp from the
// least significant (04 03 02 01 on the wire is 1.2.3.4).
std::string parseRcsIpEx(unsigned int address);
std::string parseChargeIp(unsigned int address);

}  // namespace convoy
