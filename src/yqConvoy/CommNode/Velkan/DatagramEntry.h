#pragma once
// DatagramEntry: what the dispatch node does with one received datagram, below the socket: the sender
// check, the size checks, the header converted to host order in place, the length check, the routing
// line and the handler of the message type. The node's socket hands every datagram here (tests call it
// directly or through a real socket).
//
// Sender check: the sender's address must be the configured dispatch server or the alarm server,
// compared as IPv4 addresses (not as texts); the alarm server may send only ALARM_REPORT_REPLY. After a
// map switch the server that ordered it (the alternative endpoint, when a source for it is set) may send
// only SWITCH_MAP_SUCCESS_REPLY: the success notice goes to that server, so its answer comes from there.
// With pinned ports (setPinnedPorts, [MiddleLayer] pin_server_port) the dispatch server's datagrams
// count as the server's only from its own port, the previous server's only from its port; the same
// address on another port is a stranger. Without them any port of those addresses is taken.
// Refusals are logged (texts from outside escaped) and dropped; repeated refusal lines of one kind pass
// at most once a second (ConvoyClock), the next one saying how many were held back.
//
// Threading: onDatagram runs on the node's io thread; setHandler before the first datagram. The two
// address sources are called on each datagram and must be safe to call there (Config's accessors are).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "yqCommon/LogThrottle.h"

namespace convoy {

class DatagramEntry {
public:
    static constexpr std::size_t kReceiveBufferSize = 2048;

    // A message handler: the datagram (header in host order, body in network order) and its size.
    using Handler = std::function<void(std::uint8_t* data, std::size_t bytes)>;
    using AddressSource = std::function<std::string()>;
    using PortSource = std::function<std::uint16_t()>;

    enum class Verdict {
        kHandled,          // routed to its handler
        kLoggedOnly,       // a routed type without handler (or no handler set yet)
        kStranger,         // sender neither the dispatch server nor the alarm server
        kWrongPort,        // the dispatch server's (or previous server's) address on another than its pinned port
        kAlarmServerType,  // the alarm server sent another type than ALARM_REPORT_REPLY
        kAlternativeType,  // the previous server sent another type than SWITCH_MAP_SUCCESS_REPLY
        kTooShort,         // fewer than 32 bytes
        kTooLong,          // more than the receive buffer holds
        kLengthMismatch,   // header length differs from the datagram's size
        kUnrouted,         // a type the protocol does not route
    };

    DatagramEntry(AddressSource serverIp, AddressSource alarmServerIp);

    void setHandler(std::uint16_t type, Handler handler);
    // The address of the server that ordered the last map switch ("" while none did); before the first
    // datagram.
    void setAlternativeSource(AddressSource alternativeIp);
    // Pins the source ports: the dispatch server's datagrams are taken only from serverPort(), the
    // previous server's only from alternativePort(); before the first datagram.
    void setPinnedPorts(PortSource serverPort, PortSource alternativePort);

    // One received datagram from `senderAddress` (dotted IPv4 text) and `senderPort` (0 when unknown,
    // which matches no pinned port). `data` is converted in place.
    Verdict onDatagram(std::string const& senderAddress, std::uint8_t* data, std::size_t bytes,
                       std::uint16_t senderPort = 0);

private:
    // Writes a refusal line through the throttle of its kind.
    void refusal(int kind, int level, std::string const& text, std::string const& second = std::string());

    AddressSource server_ip_;
    AddressSource alarm_server_ip_;
    AddressSource alternative_ip_;
    PortSource server_port_;       // set when ports are pinned
    PortSource alternative_port_;  // set when ports are pinned
    std::map<std::uint16_t, Handler> handlers_;
    std::map<int, common::LogThrottle> throttles_;
};

}  // namespace convoy
