/*
 * Accepts TCP connections and moves bytes between each peer and the node's handler. An accepted
 * descriptor passes the peer, limit and spare-descriptor checks in OnHandleNewComming, gets a key,
 * a socket and a thread, and is filed in m_clients; reads then go through the codec to on_data,
 * while send_data finds the socket again by key. A disconnect, whoever causes it, ends in
 * OnHandleSockStatus, which removes the entry before it stops the thread. That order is what lets
 * other threads use a socket they find under m_clientsLock.
 */
#include "yqCommunication/node/VosTcpServer.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VTcpSocket.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosTcpServer, "TcpServer");

bool peerAllowed(std::string const& allow, QString const& address) {
    QStringList const entries = QString::fromStdString(allow).split(
        QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    // A list holding nothing but blanks or commas also counts as empty and admits everyone, so
    // callers that mean "nobody else" must put addresses in before they call.
    if (entries.isEmpty()) return true;
    QHostAddress const peer(address);
    for (QString const& entry : entries) {
        if (QHostAddress(entry).isEqual(peer, QHostAddress::TolerantConversion)) return true;
    }
    return false;
}

std::string listeningPeers(stCommConfig const& record) {
    if (!QString::fromStdString(record.allow_peers).trimmed().isEmpty()) return record.allow_peers;
    std::string peers = "127.0.0.1 ::1";
    std::vector<stCommConfig> records;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Comm"), records);
    // The node's own record joins the list, so its host counts even when the configuration lookup
    // returns nothing.
    records.push_back(record);
    for (stCommConfig const& other : records) {
        // Only literal addresses parse here. A host name gives a null address and is skipped, as
        // no lookup is made.
        QHostAddress const address(QString::fromStdString(other.host).trimmed());
        if (address.isNull() || address.isLoopback() || address == QHostAddress::AnyIPv4 ||
            address == QHostAddress::AnyIPv6 || address == QHostAddress::Broadcast)
            continue;
        std::string const text = address.toString().toStdString();
        if (!peerAllowed(peers, address.toString())) peers += " " + text;
    }
    return peers;
}

namespace {

// Asks the system for the remote address of an accepted descriptor, before any socket object
// exists for it. The result is empty when the address cannot be read.
QString peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress peer;
    peer.setAddress(reinterpret_cast<sockaddr*>(&address));
    return peer.toString();
}

// True when the process can still open `needed` descriptors. A connection's thread needs some for its
// event loop, and the event-loop library aborts the whole process when it gets none.
bool tcpServerHasSpareDescriptors(int descriptor, int needed) {
    std::vector<int> probes;
    for (int i = 0; i < needed; ++i) {
        // Each probe duplicates the descriptor into a free slot and stays open until the count is
        // done. Closing one before opening the next would only show that a single slot is free.
        int const probe = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (probe < 0) break;
        probes.push_back(probe);
    }
    bool const enough = static_cast<int>(probes.size()) == needed;
    for (int probe : probes) ::close(probe);
    return enough;
}

}  // namespace

// The connections go first because their callbacks carry this node as owner. The listener outlives
// uninitialized(), and a later initial() uses it again, so it is deleted only here.
VosTcpServer::~VosTcpServer() {
    uninitialized();
    delete m_listener;
    m_listener = nullptr;
}

int VosTcpServer::initial() {
    comm::stCommConfig const record = config();
    if (m_listener == nullptr) {
        m_listener =
            new VTcpServer(&VosTcpServer::OnNewTcpComming, &VosTcpServer::OnServerError, m_log, this);
    }
    m_listener->Listen(QString::fromStdString(record.host), record.port);
    std::cout << "init tcp server socket mode: " << record.mode << " m_param.host: " << record.host
              << " port: " << record.port << std::endl;
    // Built before the lock is taken, since it reads the whole "Comm" configuration and senders
    // would wait on m_clientsLock meanwhile.
    std::string const peers = listeningPeers(record);
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        m_peers = peers;
    }
    QHostAddress const listenOn(QString::fromStdString(record.host).trimmed());
    // An empty host counts as a wildcard too. The warning below needs both a wildcard and a blank
    // allow_peers, the case where remote peers can reach the port but are turned away.
    bool const everyAddress = record.host.empty() || listenOn == QHostAddress::AnyIPv4 ||
                              listenOn == QHostAddress::AnyIPv6 || listenOn == QHostAddress::Any;
    if (everyAddress && QString::fromStdString(record.allow_peers).trimmed().isEmpty()) {
        log(common::warn, "VosTcpServer: " + generateNodeKey(record).toStdString() +
                              " listens on every address without allow_peers: only " + peers +
                              " are served; name the remote peers in allow_peers");
    }
    log(common::info,
        "VosTcpServer: " + generateNodeKey(record).toStdString() + " accepts peers " + peers +
            (record.allow_peers.empty() ? " (loopback and the configured hosts; set allow_peers for others)"
                                        : " (allow_peers)") +
            ", at most " + std::to_string(record.max_connections) + " connections");
    return 0;
}

void VosTcpServer::uninitialized() {
    QMap<unsigned long, Client> clients;
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        // The table is emptied under the lock and the threads are waited for without it. A
        // connection thread may be waiting for m_clientsLock in OnHandleSockStatus, and waiting
        // for that thread with the lock held would deadlock. Statuses arriving after the swap find
        // no entry, so the handler does not hear of them.
        clients.swap(m_clients);
    }
    for (Client const& client : clients) {
        client.thread->quit();
        // A thread cannot wait for itself, so when this runs on a connection's own thread that one
        // is only told to quit.
        if (client.thread != QThread::currentThread()) client.thread->wait();
    }
    std::lock_guard<std::mutex> lock(m_restLock);
    // Cleared after the waits, because a thread still decoding a read could otherwise store a
    // remainder again.
    m_rest.clear();
}

// Encoding happens before the lock, so a slow codec does not hold up the other users of the client
// table.
int VosTcpServer::send_data(VosVariant const& value, unsigned long key) {
    std::string text;
    if (m_codec != nullptr) {
        m_codec->encode(value, &text);
    } else {
        value.GetData(text);
    }
    if (text.empty()) return 1;
    std::lock_guard<std::mutex> lock(m_clientsLock);
    auto const found = m_clients.constFind(key);
    if (found != m_clients.constEnd()) {
        // The lock stays held during the call: an entry leaves the table before its thread is told
        // to quit, and the socket is deleted only when that thread finishes, so a socket found
        // here still exists. The explicit size keeps zero bytes inside the message.
        found->socket->SendData(QByteArray(text.data(), static_cast<int>(text.size())));
    }
    return 0;
}

// Only asks the socket to close. The entry stays, and still counts, until the disconnected status
// reaches OnHandleSockStatus. Takes m_clientsLock, so it must not be called with that lock held.
void VosTcpServer::close(unsigned long key) {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    auto const found = m_clients.constFind(key);
    if (found != m_clients.constEnd()) found->socket->EmitClose();
}

std::string VosTcpServer::peer_address(unsigned long key) const {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    auto const found = m_clients.constFind(key);
    return found != m_clients.constEnd() ? found->peer : std::string();
}

// Exempts the connection from replaceUnprovenLocked for the rest of its life, as nothing here
// resets the flag. A key whose connection has already ended is ignored.
void VosTcpServer::set_proven(unsigned long key) {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    auto const found = m_clients.find(key);
    if (found != m_clients.end()) found->proven = true;
}

bool VosTcpServer::replaceUnprovenLocked() {
    // Keys grow with every connection, so the first unproven one in key order is the oldest.
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        // A replaced connection stays in the table until it has disconnected, so it is passed over
        // or two newcomers would be given the same place. With keys 3 (proven), 5 and 8, the first
        // call closes 5, the second 8, and the third returns false.
        if (it->proven || it->replaced) continue;
        it->replaced = true;
        it->socket->EmitClose();
        log(common::info, "VosTcpServer: connection " + std::to_string(it.key()) + " from " + it->peer +
                              " closed to make room for a new one (it never logged in)");
        return true;
    }
    return false;
}

// Counts connections being replaced as well, so the figure can exceed max_connections for a while.
int VosTcpServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    return m_clients.size();
}

// The listener and the sockets call back through plain function pointers. These static functions
// turn the owner pointer, which is the node given at construction, back into an object and forward
// to the member.
void VosTcpServer::OnNewTcpComming(qintptr descriptor, void* owner) {
    if (owner != nullptr) static_cast<VosTcpServer*>(owner)->OnHandleNewComming(descriptor);
}

void VosTcpServer::OnServerError(QString const& text, void* owner) {
    if (owner != nullptr) static_cast<VosTcpServer*>(owner)->OnHandleError(text);
}

void VosTcpServer::OnGetData(QByteArray const& data, VTcpSocket const* socket, void const* owner) {
    static_cast<VosTcpServer*>(const_cast<void*>(owner))->OnHandleData(data, socket);
}

void VosTcpServer::OnGetStatus(emNetStatus const& status, VTcpSocket const* socket, void const* owner) {
    static_cast<VosTcpServer*>(const_cast<void*>(owner))->OnHandleSockStatus(status, socket);
}

void VosTcpServer::OnHandleError(QString const& text) { log(common::info, text.toUtf8().toStdString()); }

// Decides on one accepted descriptor, cheapest check first. Each refusal closes the descriptor and
// returns; past the last check it belongs to the new socket.
void VosTcpServer::OnHandleNewComming(qintptr descriptor) {
    comm::stCommConfig const record = config();
    QString const peer = peerOf(descriptor);
    std::string peers;
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        // peerAllowed takes an empty list as "everyone", so an unset m_peers is replaced by
        // loopback before it is asked.
        peers = m_peers.empty() ? std::string("127.0.0.1 ::1") : m_peers;
    }
    if (!peerAllowed(peers, peer)) {
        refuse(descriptor, "connection from " + peer.toStdString() + " refused (not a served peer)");
        return;
    }
    DataHandler* const owner = this->handler();
    bool const replacing = owner != nullptr && owner->replaces_unproven();
    int held = 0;
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        int replaced = 0;
        for (Client const& client : m_clients) replaced += client.replaced ? 1 : 0;
        // Connections being replaced do not count against the limit. With max_connections 4 and
        // four unproven entries, held is 4; one gets marked, held drops to 3 and the newcomer
        // enters as the fifth entry. The table can grow this way to 8 entries, after which
        // newcomers are refused until some have ended.
        held = m_clients.size() - replaced;
        // Connections being replaced still hold a thread until they end: at most as many again.
        if (replacing && held >= record.max_connections && m_clients.size() < 2 * record.max_connections &&
            replaceUnprovenLocked()) {
            --held;
        }
    }
    // One thread with its own event loop per connection: unbounded, a flood of connections ends the
    // process when the descriptors or the event-loop resources run out.
    if (held >= record.max_connections) {
        refuse(descriptor, "connection from " + peer.toStdString() + " refused (" + std::to_string(held) +
                               " connections held, the limit)");
        return;
    }
    constexpr int kDescriptorsPerConnection = 8;
    if (!tcpServerHasSpareDescriptors(static_cast<int>(descriptor), kDescriptorsPerConnection)) {
        refuse(descriptor, "connection from " + peer.toStdString() + " refused (no descriptors left for it)");
        return;
    }
    auto* thread = new QThread();
    bool const sticky = m_codec != nullptr ? m_codec->m_sticky : true;
    auto* socket = new VTcpSocket(&VosTcpServer::OnGetData, &VosTcpServer::OnGetStatus, m_log, this, sticky);
    unsigned long const key = m_nextKey++;
    // The key must be set before the thread runs, because the data and status callbacks identify
    // the connection by socket->key() alone.
    socket->setKey(key);
    socket->moveToThread(thread);
    socket->SetDescriptor(descriptor);
    // The direct connection runs deleteLater in the ending thread itself. The socket lives on that
    // thread, whose event loop has stopped by then, so a queued call would not be delivered; Qt
    // carries out the deferred deletion as the thread finishes.
    QObject::connect(thread, &QThread::finished, socket, &QObject::deleteLater, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::DirectConnection);
    // Filed and reported before its thread runs: a peer that leaves at once is then seen leaving
    // (its disconnection finds the entry and ends the thread) and after it arrived.
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        m_clients.insert(key, Client{socket, thread, peer.toStdString()});
    }
    // This first status is reported on the accepting thread, unlike the later ones, which come on
    // the connection's own thread.
    if (DataHandler* handler = this->handler()) handler->on_status(NET_CONNECTED, key);
    thread->start();
}

// Takes over the descriptor and closes it, so the caller must not touch it afterwards. Every
// refusal is counted, including those whose log line is held back.
void VosTcpServer::refuse(qintptr descriptor, std::string const& why) {
    ::close(static_cast<int>(descriptor));
    ++m_refused;
    std::uint64_t held = 0;
    if (m_refusalLog.pass(DataHandler::steadyMs(), held)) {
        log(common::warn, "VosTcpServer: " + why +
                              (held > 0 ? "; " + std::to_string(held) + " more refused since the last line" : ""));
    }
}

void VosTcpServer::OnHandleSockStatus(emNetStatus const& status, VTcpSocket const* socket) {
    unsigned long const key = socket->key();
    QThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        auto const found = m_clients.constFind(key);
        // An unknown key means the entry was already removed, by an earlier disconnect or by
        // uninitialized(). Returning here keeps a disconnect from being reported twice.
        if (found == m_clients.constEnd()) return;
        thread = found->thread;
    }
    // Called without m_clientsLock, because the handler may answer with send_data or close, which
    // take that non-recursive lock.
    if (DataHandler* handler = this->handler()) {
        handler->on_status(status, key);
    } else {
        char line[256];
        std::snprintf(line, sizeof line, "Status Changed to %d, sock's id:%d", static_cast<int>(status),
                      static_cast<int>(key & 0xffffffffu));
        log(common::info, line);
    }
    if (status != NET_DISCONNECTED) return;
    {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        // Removed after the handler was told, so peer_address still works inside on_status, and
        // before the thread quits, so that no sender finds a socket about to be deleted.
        m_clients.remove(key);
    }
    {
        std::lock_guard<std::mutex> lock(m_restLock);
        m_rest.remove(key);  // the connection's remainder goes with it
    }
    thread->quit();
}

void VosTcpServer::OnHandleData(QByteArray const& data, VTcpSocket const* socket) {
    DataHandler* handler = this->handler();
    if (handler == nullptr) {
        log(common::info, "handler is null, data can't send out");
        return;
    }
    unsigned long const key = socket->key();
    std::string text(data.constData(), static_cast<std::size_t>(data.size()));
    VosVariant value;
    if (m_codec == nullptr) {
        value = text;
    } else if (!m_codec->m_stream) {
        // Without the stream flag each read is decoded by itself and nothing is carried over to
        // the next one.
        m_codec->decode(text, &value);
    } else {
        {
            std::lock_guard<std::mutex> lock(m_restLock);
            auto const found = m_rest.find(key);
            if (found != m_rest.end()) {
                text = found.value() + text;
                // The remainder is taken out and not just read, or the same bytes would be put in
                // front of later reads again. Reads of one connection come on one thread, so their
                // order holds without keeping the lock.
                m_rest.erase(found);
            }
        }
        streamDecode(std::move(text), key, handler);
        return;
    }
    handler->on_data(value, key);
    handler->restart_timer();
}

void VosTcpServer::streamDecode(std::string text, unsigned long key, DataHandler* handler) {
    // A codec may cut one message per call: it is called again while it consumes bytes, so every
    // message of one read arrives now instead of waiting for the peer's next read.
    for (bool first = true;; first = false) {
        VosVariant value;
        std::optional<std::string> rest = m_codec->multi_decode(text, &value);
        // The first result goes to the handler even when empty, so each read gives at least one
        // on_data and one timer restart. Later passes report only real values.
        if (first || !value.IsEmpty()) {
            handler->on_data(value, key);
            handler->restart_timer();
        }
        if (!rest.has_value()) return;
        std::string why;
        if (m_codec->stream_dead(*rest, &why)) {
            log(common::warn, "VosTcpServer: connection " + std::to_string(key) +
                                  " closed: its data can never form a message (" + why + ")");
            close(key);
            return;
        }
        // Stops when a pass gave no value or consumed nothing, which guarantees that the loop
        // ends. With 10-byte messages and 25 bytes of text, two passes deliver a message each and
        // leave 15, then 5 bytes; the third gives no value and the 5 bytes wait for the next read.
        if (value.IsEmpty() || rest->size() >= text.size()) {
            std::lock_guard<std::mutex> lock(m_restLock);
            m_rest.insert(key, *rest);
            return;
        }
        text = std::move(*rest);
    }
}

}  // namespace comm
