// The dispatch protocol's headers, reply rule, common reply, receive checks, routing rows and address
// texts.
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

#include <cstdio>
#include <cstring>

#include "yqConvoy/ConvoyLog.h"

namespace convoy {

namespace {

// The receive routing: log text (empty: no line) and whether a handler takes the message.
constexpr RouteRow kRuvRoutes[] = {
    {0x0002, "收到注册回复", true},
    {0x0065, "收到告警上报回复", false},
    {0x0100, "收到状态上报配置", true},
    {0x0101, "", true},
    {0x0102, "收到全局精度配置", true},
    {0x0104, "收到告警配置", true},
    {0x0106, "收到校时配置", true},
    {0x0186, "收到存活时间和超时时间配置", true},
    {0x0200, "收到基础能力集查询", true},
    {0x0203, "收到基础能力级上报回复", true},
    {0x0204, "收到地码上报开关请求", true},
    {0x0207, "收到地码上报信息回复", true},
    {0x0208, "收到获取版本号请求", true},
    {0x020B, "收到设备版本号回复", true},
    {0x020C, "收到维护信息请求", true},
    {0x020F, "收到上报维护信息回复", true},
    {0x0210, "收到获取电池信息请求", true},
    {0x0301, "", true},
    {0x0302, "收到空车直线运动", true},
    {0x0304, "收到空车弧线运动", true},
    {0x0306, "接收到探测货架指令", true},
    {0x0308, "收到充电任务", true},
    {0x030A, "收到举升货架叠加载货运动控制请求", true},
    {0x030C, "收到下放货架叠加空车运动控制请求", true},
    {0x030E, "举升货架叠加载货弧线运动控制请求", true},
    {0x0312, "收到举升货架请求", true},
    {0x0314, "收到下放货架请求", true},
    {0x0318, "收到切地图任务", true},
    {0x031B, "收到切地图成功回复", true},
    {0x031E, "收到切换导航方式", true},
    {0x0320, "收到辊筒控制请求", true},
    {0x0322, "收到复杂路径控制/堆垛叉车空车移动", true},
    {0x0324, "收到满货复杂路径控制/堆垛叉车满车移动", true},
    {0x0334, "收到点检任务", true},
    {0x0500, "收到人工确认请求", true},
    {0x0502, "收到巡检任务", true},
    {0x0700, "收到强制举升/下放请求", true},
    {0x0801, "申请锁格回复", true},
    {0x0803, "释放锁格空间回复", true},
    {0x0805, "收到平台下发电池充电满回复", true},
    {0x0807, "", true},
    {0x0900, "收到暂停任务", true},
    {0x0902, "收到取消暂停", true},
    {0x0903, "收到未实现的功能,取消暂停回复", false},
    {0x0904, "收到取消任务", true},
    {0x0906, "收到停车任务", true},
    {0x0A00, "收到在小车上显示信息请求报文，此功能未实现", false},
    {0x7F04, "资源下载请求", false},
};

// Copies through memcpy because `at` points into a byte buffer with no promised alignment; a store
// through a cast pointer could break the alignment and aliasing rules. The bytes land in the
// machine's own order, which the received...() readers below expect.
void putHostOrder16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }
void putHostOrder32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

// CHARGE_ACTION 0x0308 gives 0x0309. The sum need not have a name in eMsgType:
// GLOBAL_PRECISION_CFG 0x0102 gives 0x0103, a valid value because the enum's underlying type is
// fixed at 16 bits.
eMsgType replyTypeOf(eMsgType request) {
    // Must come before the general rule, which would turn 0x0700 into 0x0701 instead of 0x0335.
    if (request == FORCE_SHELF_DOWN_REQ) return SENSOR_SELF_CHECK_REPLY;
    return static_cast<eMsgType>(static_cast<std::uint16_t>(request + 1));
}

// Shifts the value instead of copying its memory, so the result is the same on any host: 0x0308 is
// stored as 03 08. The caller provides two writable bytes.
void putBigEndian16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void putBigEndian32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Both bytes are promoted to int before the shift, so nothing is lost: 01 0C gives 0x0100 | 0x0C =
// 268.
std::uint16_t readBigEndian16(std::uint8_t const* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

std::uint32_t readBigEndian32(std::uint8_t const* at) {
    // The casts come before the shifts: a plain byte is promoted to signed int, and a first byte
    // of 0x80 or more shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

// Writes by byte offset (4 length, 6 type, 8 messageId, 12 headerVersion), since assigning the
// struct's fields would store them in host order. The offsets must stay in step with
// MessageHeader.
void packMsgHead(MessageHeader& header, eMsgType type, int length, unsigned int messageId) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&header);
    // Exactly four characters; the literal's terminating zero is not copied, as it would fall into
    // the length field.
    std::memcpy(bytes, "GBP$", 4);
    // The cast keeps the low 16 bits, so a length of 65576 would go out as 40; callers keep the
    // whole message within 65535 bytes.
    putBigEndian16(bytes + 4, static_cast<std::uint16_t>(length));
    putBigEndian16(bytes + 6, type);
    putBigEndian32(bytes + 8, messageId);
    putBigEndian16(bytes + 12, 0);
}

// Same offsets as packMsgHead up to byte 11; the magic and the byte order of headerVersion differ.
void packMsgHeadEx(MessageHeaderV1& header, eMsgType type, int length, unsigned int messageId) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&header);
    std::memcpy(bytes, "HKP$", 4);
    putBigEndian16(bytes + 4, static_cast<std::uint16_t>(length));
    // The enum is promoted to an integer for to_string, so ALARM_REPORT (0x0064) is logged as 100.
    nodeLog(common::info, __PRETTY_FUNCTION__, "packMsgHeadEx", __LINE__, "消息类型:" + std::to_string(type));
    putBigEndian16(bytes + 6, type);
    putBigEndian32(bytes + 8, messageId);
    // The one field written least significant byte first.
    bytes[12] = 0x01;
    bytes[13] = 0x00;
}

std::array<std::uint8_t, kCommonReplySize> buildCommonReply(eMsgType type, std::uint32_t messageId,
                                                            std::int32_t devNumber, std::uint32_t result) {
    // Zero-filled, as is the header below, because packMsgHead leaves bytes 14 to 31 untouched;
    // without this, indeterminate memory would be sent in the reserved field.
    std::array<std::uint8_t, kCommonReplySize> reply{};
    MessageHeader header{};
    packMsgHead(header, type, static_cast<int>(kCommonReplySize), messageId);
    std::memcpy(reply.data(), &header, kHeaderSize);
    // The body begins right after the 32-byte header. The cast keeps the bit pattern of a negative
    // number: -1 goes out as FF FF FF FF.
    putBigEndian32(reply.data() + 32, static_cast<std::uint32_t>(devNumber));
    putBigEndian32(reply.data() + 36, result);
    return reply;
}

// Call it once per datagram: on a little-endian host a second call would swap the fields back to
// wire order. `data` must be writable, and any out pointer may be null.
DatagramCheck convertReceivedHeader(std::uint8_t* data, std::size_t bytes, std::uint16_t* length, std::uint16_t* type,
                                    std::uint32_t* messageId) {
    // Must come first: the reads below reach byte 11, and on this path the out parameters keep
    // whatever the caller had in them.
    if (bytes < kHeaderSize) return DatagramCheck::kTooShort;
    // All three fields are read before any is written back, so the values compared and returned do
    // not depend on the host's byte order.
    std::uint16_t const hostLength = readBigEndian16(data + 4);
    std::uint16_t const hostType = readBigEndian16(data + 6);
    std::uint32_t const hostId = readBigEndian32(data + 8);
    putHostOrder16(data + 4, hostLength);
    putHostOrder16(data + 6, hostType);
    putHostOrder32(data + 8, hostId);
    if (length != nullptr) *length = hostLength;
    if (type != nullptr) *type = hostType;
    if (messageId != nullptr) *messageId = hostId;
    // Compared after the conversion, so the caller still has type and messageId for a mismatch.
    // Wire bytes 00 28 mean 40: a 40-byte datagram is accepted, one of 39 or 41 bytes is not.
    return hostLength == bytes ? DatagramCheck::kAccepted : DatagramCheck::kLengthMismatch;
}

// Valid only after convertReceivedHeader returned something other than kTooShort; on a raw
// datagram a little-endian host would read 00 28 as 10240.
std::uint16_t receivedLength(std::uint8_t const* data) {
    std::uint16_t value = 0;
    std::memcpy(&value, data + 4, sizeof value);
    return value;
}

std::uint16_t receivedType(std::uint8_t const* data) {
    std::uint16_t value = 0;
    std::memcpy(&value, data + 6, sizeof value);
    return value;
}

std::uint32_t receivedMessageId(std::uint8_t const* data) {
    std::uint32_t value = 0;
    std::memcpy(&value, data + 8, sizeof value);
    return value;
}

// Bytes 0A 00 FF become "a 0 ff " with a trailing blank; no bytes give an empty text.
std::string datagramDump(std::uint8_t const* data, std::size_t bytes) {
    std::string dump;
    // Three characters per byte is the upper limit (two digits and a blank), so the appends below
    // need no reallocation.
    dump.reserve(bytes * 3);
    // Room for two digits, the blank and the terminating zero, the longest output for one byte.
    char piece[4];
    for (std::size_t i = 0; i < bytes; ++i) {
        std::snprintf(piece, sizeof piece, "%x ", data[i]);
        dump += piece;
    }
    return dump;
}

// Scans the table from the top, so the first row of a type would win. The returned pointer refers
// to a constant table and stays valid for the whole run; check it for nullptr before use.
RouteRow const* routeOf(std::uint16_t type) {
    for (RouteRow const& row : kRuvRoutes) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

std::string parseRcsIpEx(unsigned int address) {
    char text[64];
    // The shift binds tighter than the mask, so each argument is one byte from 0 to 255 and the
    // text has at most 15 characters.
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24 & 0xFF),
                  static_cast<int>(address >> 16 & 0xFF), static_cast<int>(address >> 8 & 0xFF),
                  static_cast<int>(address & 0xFF));
    return text;
}

std::string parseChargeIp(unsigned int address) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address & 0xFF),
                  static_cast<int>(address >> 8 & 0xFF), static_cast<int>(address >> 16 & 0xFF),
                  static_cast<int>(address >> 24 & 0xFF));
    return text;
}

}  // namespace convoy
