// The node's receive path below the socket: sender, size and length checks, routing.
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/Ipv4Address.h"

namespace convoy {

namespace {

// Turns control bytes and DEL into visible escapes, so text from outside cannot start a new log
// line: a newline becomes the four characters \x0a. Bytes from 0x80 up pass unchanged, which keeps
// UTF-8 text readable. The loop variable must stay unsigned: as a signed char such bytes would be
// negative and count as below 0x20.
std::string entryPrintable(std::string const& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            // Five characters hold the backslash, the x, two hex digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::int64_t entryNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ConvoyClock::now().time_since_epoch()).count();
}

}  // namespace

DatagramEntry::DatagramEntry(AddressSource serverIp, AddressSource alarmServerIp)
    : server_ip_(std::move(serverIp)), alarm_server_ip_(std::move(alarmServerIp)) {}

void DatagramEntry::setHandler(std::uint16_t type, Handler handler) { handlers_[type] = std::move(handler); }

void DatagramEntry::setAlternativeSource(AddressSource alternativeIp) { alternative_ip_ = std::move(alternativeIp); }

void DatagramEntry::setPinnedPorts(PortSource serverPort, PortSource alternativePort) {
    server_port_ = std::move(serverPort);
    alternative_port_ = std::move(alternativePort);
}

void DatagramEntry::refusal(int kind, int level, std::string const& text, std::string const& second) {
    std::uint64_t held = 0;
    // Each kind of refusal has its own throttle, made by operator[] at its first use, so a flood
    // of one kind does not hide the first line of another. The second line shares the fate of the
    // first: both are written or both are held back.
    if (!throttles_[kind].pass(entryNowMs(), held)) return;
    std::string const suffix = held > 0 ? " (" + std::to_string(held) + " more held back)" : std::string();
    nodeLog(static_cast<common::LogLevel>(level), __PRETTY_FUNCTION__, "handleReceiveFrom", __LINE__, text + suffix);
    if (!second.empty())
        nodeLog(static_cast<common::LogLevel>(level), __PRETTY_FUNCTION__, "handleReceiveFrom", __LINE__, second);
}

// The checks run from the outside in: sender and port, size, header, allowed type, route. A
// datagram from an unknown sender is dropped before its bytes are read, and the header is
// converted only once the size is known to cover it.
DatagramEntry::Verdict DatagramEntry::onDatagram(std::string const& senderAddress, std::uint8_t* data,
                                                 std::size_t bytes, std::uint16_t senderPort) {
    // The addresses are asked for again on each datagram, so a hand-over to another server counts
    // from the next datagram on. A source that was not set gives an empty text instead of a call
    // on an empty function.
    std::string const serverIp = server_ip_ ? server_ip_() : std::string();
    std::string const alarmIp = alarm_server_ip_ ? alarm_server_ip_() : std::string();
    std::uint32_t sender = 0;
    std::uint32_t server = 0;
    std::uint32_t alarm = 0;
    bool const senderKnown = parseIpv4(senderAddress, sender);
    // The three roles exclude each other, in the order server, alarm server, previous server. If
    // one address is both dispatch and alarm server, it counts as the dispatch server and the
    // alarm server's type limit below does not apply to it.
    bool const fromServer = senderKnown && parseIpv4(serverIp, server) && sender == server;
    bool const fromAlarm = senderKnown && !fromServer && parseIpv4(alarmIp, alarm) && sender == alarm;
    std::string const alternativeIp = alternative_ip_ ? alternative_ip_() : std::string();
    std::uint32_t alternative = 0;
    bool const fromAlternative =
        senderKnown && !fromServer && !fromAlarm && parseIpv4(alternativeIp, alternative) && sender == alternative;
    // A pinned port: the server's address on another port is somebody else on that host (or a forged
    // source address), not the server.
    PortSource const& pin = fromServer ? server_port_ : alternative_port_;
    // The alarm server has no pin. For it and for strangers the reference above names the previous
    // server's source, but this condition keeps that from being called.
    if ((fromServer || fromAlternative) && pin) {
        std::uint16_t const pinned = pin();
        if (senderPort != pinned) {
            refusal(7, common::error,
                    "datagram from " + entryPrintable(senderAddress) + ":" + std::to_string(senderPort) +
                        " dropped: [MiddleLayer] pin_server_port takes the dispatch server only from port " +
                        std::to_string(pinned));
            return Verdict::kWrongPort;
        }
    }
    if (!fromServer && !fromAlarm && !fromAlternative) {
        refusal(0, common::error,
                "该任务下发者与配置的调度ip不符:" + entryPrintable(senderAddress) +
                    " 配置:" + entryPrintable(serverIp) + " 告警服务器ip:" + entryPrintable(alarmIp));
        return Verdict::kStranger;
    }
    // This must come before the header conversion, which works on the header's bytes in the buffer
    // itself.
    if (bytes < kHeaderSize) {
        refusal(1, common::info,
                "数据大小不合法,报文大小：" + std::to_string(bytes) + " 结构体大小: " + std::to_string(kHeaderSize));
        return Verdict::kTooShort;
    }
    if (bytes > kReceiveBufferSize) {
        refusal(2, common::error,
                "datagram larger than the " + std::to_string(kReceiveBufferSize) +
                    "-byte receive buffer dropped, size:" + std::to_string(bytes));
        return Verdict::kTooLong;
    }
    std::uint16_t length = 0;
    std::uint16_t type = 0;
    std::uint32_t messageId = 0;
    if (convertReceivedHeader(data, bytes, &length, &type, &messageId) == DatagramCheck::kLengthMismatch) {
        refusal(3, common::info,
                "数据长度有但是报头长度信息不符,报文头中数据长度:" + std::to_string(length) +
                    ", 实际长度:" + std::to_string(bytes),
                "failed data:" + datagramDump(data, bytes) + " size:" + std::to_string(bytes));
        return Verdict::kLengthMismatch;
    }
    // Only after the conversion above is the type in host order and fit for comparing with the
    // protocol's constants.
    if (fromAlarm && type != ALARM_REPORT_REPLY) {
        refusal(4, common::error,
                "alarm server may send only type " + std::to_string(ALARM_REPORT_REPLY) +
                    ", dropped type:" + std::to_string(type));
        return Verdict::kAlarmServerType;
    }
    if (fromAlternative && type != SWITCH_MAP_SUCCESS_REPLY) {
        refusal(6, common::error,
                "previous dispatch server may send only type " + std::to_string(SWITCH_MAP_SUCCESS_REPLY) +
                    ", dropped type:" + std::to_string(type));
        return Verdict::kAlternativeType;
    }
    RouteRow const* row = routeOf(type);
    if (row == nullptr) {
        refusal(5, common::error, "未处理的消息类型:" + std::to_string(type));
        return Verdict::kUnrouted;
    }
    if (row->logText[0] != '\0') {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handleReceiveFrom", __LINE__, row->logText);
    }
    auto const handler = handlers_.find(type);
    // Three cases end here with the log line alone: the route is marked as not handled, no handler
    // was registered, or an empty one was. Calling an empty std::function would throw on the io
    // thread.
    if (!row->handled || handler == handlers_.end() || !handler->second) return Verdict::kLoggedOnly;
    handler->second(data, bytes);
    return Verdict::kHandled;
}

}  // namespace convoy
