/*
 * Exchanges datagrams through one socket whose binding, destination and accepted senders depend on
 * the record's mode. initial() binds the socket and notes its home thread; incoming datagrams are
 * checked against the allowed peers, decoded and given to the handler, and send_data encodes a
 * value and picks the destination. In server mode the two paths meet in m_peerHost and m_peerPort,
 * since an answer goes to the last accepted sender. m_socketLock guards the socket, the port and
 * that sender; config() is called before it is taken, so the node lock is not requested inside it.
 */
#include "yqCommunication/node/VosUdpNode.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VUdpSocket.h"
#include "yqCommunication/node/VosTcpServer.h"
#include "yqFramework/ModuleImpl.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosUdpNode, "Udp");

namespace {

std::string describe(char const* what, stCommConfig const& record) {
    return std::string(what) + std::to_string(record.mode) + ", m_param.host: " + record.host +
           ", port: " + std::to_string(record.port);
}

// True for an address this machine has (loopback included): one a socket can bind.
bool udpNodeIsLocalAddress(std::string const& host) {
    QHostAddress const address(QString::fromStdString(host).trimmed());
    // A host name or an empty host does not parse and counts as not local, since names are not
    // looked up.
    if (address.isNull()) return false;
    if (address.isLoopback()) return true;
    for (QHostAddress const& own : QNetworkInterface::allAddresses()) {
        if (own.isEqual(address, QHostAddress::TolerantConversion)) return true;
    }
    return false;
}

// The local address the system sends from towards host:port (the interface of its route), read from a
// connected datagram socket that sends nothing; "" when host is no IPv4 address or has no route.
std::string udpNodeSourceTowards(std::string const& host, quint16 port) {
    in_addr target{};
    // inet_pton accepts only a dotted IPv4 literal, so a host name or an IPv6 address ends here
    // with an empty result.
    if (inet_pton(AF_INET, QString::fromStdString(host).trimmed().toStdString().c_str(), &target) != 1) return {};
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    // The port has no influence on the wanted address, as no datagram is sent; a zero port is
    // merely replaced by a usable one.
    to.sin_port = htons(port == 0 ? 9 : port);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    bool const routed = ::connect(fd, reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(fd);
    if (!routed || local.sin_addr.s_addr == htonl(INADDR_ANY)) return {};
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

}  // namespace

VosUdpNode::~VosUdpNode() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket == nullptr) return;
    m_socket->detach();
    // A QObject may be deleted directly only on the thread it lives on. From elsewhere the
    // deletion is posted to that thread, which may be delivering an event to the socket right now.
    if (m_socket->thread() == QThread::currentThread()) {
        delete m_socket;
    } else {
        m_socket->deleteLater();
    }
    m_socket = nullptr;
}

// Called with m_socketLock held. A QObject can only be moved away by the thread it currently lives
// on, so the move to m_home happens here, right after construction and before Bind.
VUdpSocket* VosUdpNode::makeSocket() {
    auto* socket = new VUdpSocket(&VosUdpNode::OnGetData, &VosUdpNode::OnGetStatus, m_log, this);
    if (m_home != nullptr && m_home != QThread::currentThread()) socket->moveToThread(m_home);
    return socket;
}

// Called with m_socketLock held. The deletion is deferred because the caller may be on another
// thread, or inside a handler that this very socket's datagram started.
void VosUdpNode::dropSocket() {
    if (m_socket == nullptr) return;
    m_socket->detach();
    m_socket->deleteLater();
    m_socket = nullptr;
}

int VosUdpNode::initial() {
    stCommConfig const record = config();
    std::string clientSource;
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        // Remembered so that a socket made later by SetLocalIp, on whatever thread that runs, is
        // moved to this one.
        m_home = QThread::currentThread();
        if (m_socket == nullptr) m_socket = makeSocket();
        switch (record.mode) {
            case MODE_SERVER:
                m_socket->Bind(QString::fromStdString(record.host), record.port);
                m_boundPort = record.port;
                break;
            case MODE_THIRD:
                // In this mode host may name a remote machine, which cannot be bound. Such a host
                // makes the node listen on every address, while the port stays the configured one.
                m_socket->Bind(
                    udpNodeIsLocalAddress(record.host) ? QString::fromStdString(record.host) : QStringLiteral("any"),
                    record.port);
                m_boundPort = record.port;
                break;
            case MODE_CLIENT:
                // Only the interface towards the server: a client has nothing to hear on the others.
                clientSource = udpNodeSourceTowards(record.host, record.port);
                m_socket->Bind(clientSource.empty() ? QStringLiteral("any") : QString::fromStdString(clientSource),
                               record.local_port);
                // Zero stands for "not known yet": the first send_data asks the socket for the
                // port it really got. The listening modes store their configured port and skip
                // that step.
                m_boundPort = 0;
                // Makes the next SetLocalIp bind again even when it brings the address already
                // set, because the socket is now bound to the address derived from the route.
                m_rebindPending = true;
                break;
            default:
                break;
        }
    }
    log(common::info, describe("VosUdpNode::initial, init udp socket mode: ", record));
    if (record.mode == MODE_THIRD && !udpNodeIsLocalAddress(record.host)) {
        log(common::info, "VosUdpNode: " + generateNodeKey(record).toStdString() + " listens on every address (" +
                              record.host + " is not an address of this machine)");
    }
    if (record.mode == MODE_CLIENT) {
        log(clientSource.empty() ? common::warn : common::info,
            "VosUdpNode: " + generateNodeKey(record).toStdString() + " client binds " +
                (clientSource.empty() ? std::string("every address (no route to ") + record.host + ")" : clientSource) +
                " and takes datagrams from its server " + record.host +
                (record.allow_peers.empty() ? std::string() : " and " + record.allow_peers + " (allow_peers)"));
    }
    if (record.mode == MODE_SERVER || record.mode == MODE_THIRD) {
        // Only the listening modes need this list. A client compares each datagram with its
        // current record instead, as its host may change while it runs.
        m_peers = listeningPeers(record);
        log(common::info,
            "VosUdpNode: " + generateNodeKey(record).toStdString() + " takes datagrams from " + m_peers +
                (record.allow_peers.empty() ? " (loopback and the configured hosts; set allow_peers for others)"
                                            : " (allow_peers)"));
    }
    return 0;
}

// A second call finds no socket and returns without a log line. The log call and config() come
// after the lock is released.
void VosUdpNode::uninitialized() {
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        if (m_socket == nullptr) return;
        dropSocket();
    }
    log(common::info, describe("VosUdpNode::uninitialized, mode: ", config()));
}

// The key is ignored, since the node has a single destination at a time, chosen by mode. Returns 1
// when there is no socket or the value gave no bytes, otherwise 0, which says nothing about
// arrival.
int VosUdpNode::send_data(VosVariant const& value, unsigned long /*key*/) {
    std::string text;
    if (m_codec != nullptr) {
        m_codec->encode(value, &text);
    } else {
        value.GetData(text);
    }
    stCommConfig const record = config();  // host under the node lock
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket == nullptr || text.empty()) return 1;
    QString host;
    quint16 port = 0;
    switch (record.mode) {
        case MODE_SERVER:
            // The last accepted sender. Both fields are unset until a first datagram has been
            // accepted, so a server has no destination before that.
            host = QString::fromStdString(m_peerHost);
            port = m_peerPort;
            break;
        case MODE_THIRD: {
            host = QStringLiteral("255.255.255.255");
            port = record.port;
            QString const setting = QString::fromStdString(record.broadcast).trimmed();
            if (!setting.isEmpty()) {
                int const colon = setting.lastIndexOf(QLatin1Char(':'));
                bool ok = false;
                uint const given = colon > 0 ? setting.mid(colon + 1).toUInt(&ok) : 0;
                host = ok ? setting.left(colon) : setting;
                if (ok && given > 0 && given <= 65535) port = static_cast<quint16>(given);
            }
            break;
        }
        case MODE_CLIENT:
            host = QString::fromStdString(record.host);
            port = record.port;
            break;
        default:
            break;
    }
    m_socket->SendData(host, port, QByteArray(text.data(), static_cast<int>(text.size())));
    // Done after sending, when the socket can name its port. While it still reports 0 the next
    // send tries again; once a port is stored, this block is skipped.
    if (m_boundPort == 0) {
        m_boundPort = m_socket->localPort();
        if (m_boundPort != 0) {
            if (record.protocol == PROTO_RCS_V2 && record.mode == MODE_CLIENT) {
                quint16 announced = m_boundPort;
                framework::ModuleImpl::call(YQ_SENDER, "recv_local_port", announced);
            }
            log(common::info, "VosUdpNode::send_data, Local Port : " + std::to_string(m_boundPort) +
                                  ", WorkMode : " + std::to_string(record.mode));
        }
    }
    return 0;
}

void VosUdpNode::SetLocalIp(std::string const& ip) {
    stCommConfig const record = config();
    // The flag is copied under the lock and the lock released at once, because config data and the
    // base class are used below and m_socketLock is taken again for the rebind.
    bool const pending = [this] {
        std::lock_guard<std::mutex> lock(m_socketLock);
        return m_rebindPending;
    }();
    // After initial() the first call goes through even with an unchanged address; repeating it
    // with the same address then does nothing, so the socket is not rebuilt needlessly.
    if (ip == LocalIp() && !pending) return;
    if (record.mode != MODE_CLIENT) return;
    log(common::info, "VosUdpNode::SetLocalIp, local_ip change" + ip);
    CommNode::SetLocalIp(ip);
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_rebindPending = false;
    // The address changes by replacing the socket: the old one is detached first, and the new one
    // is created on this thread and moved to the home thread. Doing it all under one lock means
    // send_data sees either the old socket or the new one.
    dropSocket();
    m_socket = makeSocket();
    m_socket->Bind(QString::fromStdString(ip), record.local_port);
}

void VosUdpNode::OnGetData(QByteArray const& datagram, QString const& address, quint16 port,
                           void const* owner) {
    static_cast<VosUdpNode*>(const_cast<void*>(owner))->OnHandleData(datagram, address, port);
}

// Socket statuses end here, so a handler on this node gets no on_status call from it.
void VosUdpNode::OnGetStatus(emNetStatus const&, QString const&, quint16, void const*) {}

// The record is read again for each datagram, so a changed server host or allow_peers applies to a
// client from the next datagram on.
void VosUdpNode::OnHandleData(QByteArray const& datagram, QString const& address, quint16 port) {
    stCommConfig const record = config();
    bool const listening = record.mode == MODE_SERVER || record.mode == MODE_THIRD;
    // A client hears its server (the host it sends to, which may change at run time) and what allow_peers
    // adds; a listening node the peers it serves. A client whose host is no address hears nobody.
    bool allowed = false;
    if (listening) {
        // An empty list would admit everyone in peerAllowed, so loopback stands in for an unset
        // m_peers.
        allowed = peerAllowed(m_peers.empty() ? std::string("127.0.0.1 ::1") : m_peers, address);
    } else {
        QHostAddress const server(QString::fromStdString(record.host).trimmed());
        // Both tests guard against blanks. A host that is no address must not be compared as a
        // null one, and a blank allow_peers must not reach peerAllowed, which would accept any
        // sender.
        allowed = (!server.isNull() && server.isEqual(QHostAddress(address), QHostAddress::TolerantConversion)) ||
                  (!QString::fromStdString(record.allow_peers).trimmed().isEmpty() &&
                   peerAllowed(record.allow_peers, address));
    }
    if (!allowed) {
        // Counts every dropped datagram, also those from senders already known, for which no
        // further line is logged.
        ++m_strangerDrops;
        if (m_strangers.contains(address)) return;
        // Bounded: a sender spoofing many addresses costs a fixed amount of memory; once forgotten a
        // stranger may be logged again, within the rate of the throttle.
        if (m_strangers.size() >= kMaxStrangers) m_strangers.clear();
        m_strangers.insert(address);
        std::uint64_t held = 0;
        if (m_strangerLog.pass(DataHandler::steadyMs(), held)) {
            log(common::warn, "VosUdpNode: datagrams from " + address.toStdString() + " dropped (not a served peer); " +
                                  std::to_string(m_strangerDrops) + " dropped from strangers so far");
        }
        return;
    }
    DataHandler* handler = this->handler();
    if (handler == nullptr) {
        log(common::info, "VosUdpNode::OnHandleData, handler is null, data can't send out");
        return;
    }
    std::string const text(datagram.constData(), static_cast<std::size_t>(datagram.size()));
    VosVariant value;
    if (m_codec != nullptr) {
        // One datagram is one decode call; no remainder is kept, since a datagram arrives whole or
        // not at all.
        m_codec->decode(text, &value);
    } else {
        value = text;
    }
    // The sender is remembered before the handler runs: a handler that answers inside on_data answers
    // this datagram's sender, not the one before it.
    if (record.mode == MODE_SERVER) {
        // Host and port are written under the lock that send_data reads them under, so a sender on
        // another thread cannot combine the host of one peer with the port of another.
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_peerHost = address.toUtf8().toStdString();
        m_peerPort = port;
    }
    // The key is the node's own address, the same for all senders, so a handler cannot tell peers
    // apart by it.
    handler->on_data(value, reinterpret_cast<unsigned long>(this));
    handler->restart_timer();
}

}  // namespace comm
