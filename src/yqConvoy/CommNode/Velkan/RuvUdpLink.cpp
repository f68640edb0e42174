// The dispatch node's UDP socket: bind, receive loop into the datagram entry, guarded sends.
#include "yqConvoy/CommNode/Velkan/RuvUdpLink.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <mutex>
#include <vector>

#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/Ipv4Address.h"

namespace convoy {

// Runs one UDP socket for both directions: datagrams received go to the datagram entry, and sends
// go to one of three configured peers. bind must come before startReceive, which arms a single
// receive; its completion delivers the datagram and arms the next until the socket is closed. The
// link owns this object through a shared pointer, and the receive handler shares it, so a
// completion that runs after the link is destroyed still finds valid state. The io_context and the
// entry are held by reference and must outlive those handlers.
struct RuvUdpLink::Impl : std::enable_shared_from_this<RuvUdpLink::Impl> {
    struct LinkPeer {
        std::string ip;
        std::uint16_t port = 0;
    };

    Impl(boost::asio::io_context& io, DatagramEntry& datagramEntry) : context(io), entry(datagramEntry) {}

    boost::asio::io_context& context;
    DatagramEntry& entry;

    mutable std::mutex socketMutex;
    std::shared_ptr<boost::asio::ip::udp::socket> socket;  // guarded by socketMutex
    LinkPeer server;                                       // guarded by socketMutex
    LinkPeer alternative;                                  // guarded by socketMutex
    LinkPeer alarm;                                        // guarded by socketMutex
    bool receiving = false;                                // guarded by socketMutex

    // Receive state: touched only by the outstanding receive and its completion.
    std::array<std::uint8_t, DatagramEntry::kReceiveBufferSize + 1> buffer{};
    boost::asio::ip::udp::endpoint sender;

    // The caller holds socketMutex. At most one receive may be outstanding on the socket, because
    // buffer and sender exist once; without a socket, or with a receive already armed, the call
    // does nothing.
    void armLocked() {
        if (!socket || receiving) return;
        receiving = true;
        std::shared_ptr<Impl> self = shared_from_this();
        std::shared_ptr<boost::asio::ip::udp::socket> armedOn = socket;
        // The handler's two pointers keep the buffer and the socket alive until completion. The
        // buffer has one byte more than kReceiveBufferSize, so an oversized datagram reports a
        // count above that limit instead of looking like one that just fits.
        armedOn->async_receive_from(boost::asio::buffer(buffer), sender,
                                    [self, armedOn](boost::system::error_code const& error, std::size_t bytes) {
                                        self->received(armedOn, error, bytes);
                                    });
    }

    void received(std::shared_ptr<boost::asio::ip::udp::socket> const& armedOn, boost::system::error_code const& error,
                  std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(socketMutex);
            // The receive of a socket closed since (and perhaps already replaced): the current socket's
            // receive state is not this completion's.
            if (armedOn != socket) return;
            receiving = false;
        }
        // Closing the socket ends the receive chain here. Other errors are logged and the next
        // receive is still armed, so one failure does not stop reception.
        if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) return;
        if (error) {
            nodeLog(common::info, __PRETTY_FUNCTION__, "handleReceiveFrom", __LINE__,
                    "接收数据出错:" + error.message());
        } else {
            boost::system::error_code ignored;
            // Called without socketMutex, which is not recursive: a reply sent from inside the
            // entry takes that mutex again and would deadlock. The bytes are only lent for the
            // call, since the next receive overwrites them.
            entry.onDatagram(sender.address().to_string(ignored), buffer.data(), bytes, sender.port());
        }
        std::lock_guard<std::mutex> lock(socketMutex);
        armLocked();
    }

    // which is 0 for the server, 1 for the alternative and 2 for the alarm peer. The mutex covers
    // both the peer lookup and the start of the send, because an asio socket must not be used by
    // several threads at once.
    void sendCopy(void const* data, std::size_t length, int which) {
        std::lock_guard<std::mutex> lock(socketMutex);
        if (!socket) return;  // closed or being rebuilt: dropped without a line
        LinkPeer const& peer = which == 0 ? server : which == 1 ? alternative : alarm;
        char const* function = which == 2 ? "sendAlarmData" : "send";
        if (!isSendablePeer(peer.ip, peer.port)) {
            nodeLog(
                common::error, __PRETTY_FUNCTION__, function, __LINE__,
                "datagram not sent, no unicast IPv4 address and port: " + peer.ip + ":" + std::to_string(peer.port));
            return;
        }
        boost::system::error_code parseError;
        auto const address = boost::asio::ip::make_address_v4(peer.ip, parseError);
        boost::asio::ip::udp::endpoint const target(address, peer.port);
        // Asio does not own the memory it sends from. The handler holds this copy until the send
        // completes, so the caller may reuse its data as soon as the call returns.
        auto copy = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::uint8_t const*>(data),
                                                                static_cast<std::uint8_t const*>(data) + length);
        bool const alarmData = which == 2;
        socket->async_send_to(boost::asio::buffer(*copy), target,
                              [copy, alarmData](boost::system::error_code const& error, std::size_t bytes) {
                                  // Alarm sends log success as well as failure, ordinary sends
                                  // only failure. Zero bytes sent counts as failure even without
                                  // an error code.
                                  if (alarmData) {
                                      if (error || bytes == 0) {
                                          nodeLog(common::error, __PRETTY_FUNCTION__, "handleAlarmEventSendTo",
                                                  __LINE__, "报警事件发送数据失败" + error.message());
                                      } else {
                                          nodeLog(common::info, __PRETTY_FUNCTION__, "handleAlarmEventSendTo", __LINE__,
                                                  "报警事件发送数据成功:" + std::to_string(bytes));
                                      }
                                  } else if (error || bytes == 0) {
                                      nodeLog(common::error, __PRETTY_FUNCTION__, "handleSendTo", __LINE__,
                                              "发送数据失败" + error.message());
                                  }
                              });
    }
};

RuvUdpLink::RuvUdpLink(boost::asio::io_context& io, DatagramEntry& entry) : impl_(std::make_shared<Impl>(io, entry)) {}

RuvUdpLink::~RuvUdpLink() { close(); }

// The word "any" listens on all local interfaces. On failure the reason goes to error, if given,
// and a socket already in use stays in place.
bool RuvUdpLink::bind(std::string const& robotIp, std::uint16_t robotPort, std::string* error) {
    boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::any();
    if (robotIp != "any") {
        std::uint32_t parsed = 0;
        if (!parseIpv4(robotIp, parsed)) {
            if (error != nullptr) *error = "robotIp is no IPv4 address: " + robotIp;
            return false;
        }
        address = boost::asio::ip::address_v4(parsed);
    }
    auto socket = std::make_shared<boost::asio::ip::udp::socket>(impl_->context);
    boost::system::error_code code;
    socket->open(boost::asio::ip::udp::v4(), code);
    if (!code) socket->bind(boost::asio::ip::udp::endpoint(address, robotPort), code);
    if (code) {
        if (error != nullptr)
            *error = "cannot bind " + robotIp + ":" + std::to_string(robotPort) + ": " + code.message();
        return false;
    }
    // The new socket becomes visible to senders only once it is bound, and the mutex is not held
    // during the system calls.
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    impl_->socket = std::move(socket);
    return true;
}

// Tells which port the system chose after a bind to port 0. The result is 0 when no socket is
// open.
std::uint16_t RuvUdpLink::localPort() const {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    if (!impl_->socket) return 0;
    boost::system::error_code ignored;
    return impl_->socket->local_endpoint(ignored).port();
}

void RuvUdpLink::startReceive() {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    impl_->armLocked();
}

// A repeated call does nothing. Clearing receiving lets startReceive arm again after a later bind,
// without waiting for the cancelled receive to complete.
void RuvUdpLink::close() {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    if (!impl_->socket) return;
    boost::system::error_code ignored;
    impl_->socket->close(ignored);
    impl_->socket.reset();
    impl_->receiving = false;
}

// Address and port change together under the mutex, so a send never mixes an old and a new peer.
// Nothing is checked here; an unusable peer shows up as an error line at the next send.
void RuvUdpLink::setServer(std::string const& ip, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    impl_->server = {ip, port};
}

void RuvUdpLink::setAlternative(std::string const& ip, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    impl_->alternative = {ip, port};
}

void RuvUdpLink::setAlarm(std::string const& ip, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(impl_->socketMutex);
    impl_->alarm = {ip, port};
}

void RuvUdpLink::send(void const* data, std::size_t length, bool toAlternative) {
    impl_->sendCopy(data, length, toAlternative ? 1 : 0);
}

void RuvUdpLink::sendAlarmData(void const* data, std::size_t length) { impl_->sendCopy(data, length, 2); }

}  // namespace convoy
