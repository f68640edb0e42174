#pragma once
// RuvUdpLink: the dispatch node's UDP socket on its event loop. It binds the robot's address and port,
// keeps one receive outstanding and hands every datagram to the DatagramEntry, and sends datagrams to
// the dispatch server, the alternative endpoint (map switch) or the alarm server.
//
// Sends go only to a unicast IPv4 address and a port other than 0 (Ipv4Address.h): a datagram for
// 0.0.0.0, broadcast, multicast or port 0 is refused with an error line. A send while the socket is
// closed is dropped without a line. The bytes are copied before send() returns.
//
// Receiving: a receive error other than the loop's own cancellation is logged ("接收数据出错:") and the
// receive is armed again; the receive buffer holds one byte more than the protocol's 2048, so a longer
// datagram is seen as too long rather than cut.
//
// Threading: the receive path and send completions run on the loop's thread; send(), sendAlarmData()
// and the endpoint setters may be called from any thread: the socket handle and the endpoints are
// guarded by the socket mutex, which is never held while the entry or a handler runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace convoy {

class DatagramEntry;

class RuvUdpLink {
public:
    RuvUdpLink(boost::asio::io_context& io, DatagramEntry& entry);
    ~RuvUdpLink();
    RuvUdpLink(RuvUdpLink const&) = delete;
    RuvUdpLink& operator=(RuvUdpLink const&) = delete;

    // Opens and binds the socket to `robotIp` ("any" for every address) and `robotPort` (0 picks a free
    // port). False, with *error saying why, when the address is no IPv4 text or the bind fails.
    bool bind(std::string const& robotIp, std::uint16_t robotPort, std::string* error = nullptr);
    // The bound port, 0 when not bound.
    std::uint16_t localPort() const;
    // Arms one receive (when bound and none is outstanding).
    void startReceive();
    // Closes the socket; later sends are dropped, the outstanding receive ends.
    void close();

    void setServer(std::string const& ip, std::uint16_t port);
    void setAlternative(std::string const& ip, std::uint16_t port);
    void setAlarm(std::string const& ip, std::uint16_t port);

    // One datagram to the dispatch server, or to the alternative endpoint when toAlternative is true.
    void send(void const* data, std::size_t length, bool toAlternative);
    // One datagram to the alarm server.
    void sendAlarmData(void const* data, std::size_t length);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace convoy
