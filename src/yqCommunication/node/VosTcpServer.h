#pragma once
// comm::VosTcpServer, node "TcpServer" (record type 2, mode 2): listens on the record's host and port
// and runs every accepted connection on a thread of its own.
//
// Keys: each accepted connection gets the next value of a counter that is never reused, so a key never
// names a later connection; the handler passes it back with send_data and may drop the connection with
// DataHandler::close(key). Framing follows the codec's sticky flag (sticky without a codec); with the
// codec's stream flag multi_decode is called again while it consumes bytes (every message of one read
// arrives at once), the rest it leaves waits for that connection's next read and goes with the
// connection, and a rest the codec calls dead (stream_dead) closes the connection with a log line.
// Peers: with the record's allow_peers set only those addresses are served; without it
// only loopback and the hosts the "Comm" configuration names (the fleet server's address); the start
// log says which. Connections from anyone else are closed at once. At most the record's max_connections
// are held; more are closed at once, and so is a connection when the process has too few descriptors
// left for its thread. With a handler that replaces unproven connections (replaces_unproven(), a link
// with a login), a newcomer to a full server closes the oldest connection the handler has not vouched
// for (set_proven) and takes its place, so connections that never log in cannot keep a login out. Refusals are counted
// and logged at most once a second. A failed accept is logged and accepting resumes shortly after, never stops for
// good.
//
// Threading: the listener lives on the connection thread (initial()); each accepted socket on its own
// QThread, where its data and statuses are handled. The client table is guarded by m_clientsLock, the
// remainders by m_restLock; neither is held while the handler runs. uninitialized() (and the
// destructor) close every connection and wait for their threads.

#include <QByteArray>
#include <QMap>

#include <atomic>
#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/CommNode.h"

class QThread;

class DataHandler;

namespace comm {

class VTcpServer;
class VTcpSocket;

class VosTcpServer : public CommNode {
public:
    VosTcpServer() = default;
    ~VosTcpServer() override;

    // 0 when the value gave bytes (sent when key names a current connection); 1 when it gave none.
    int send_data(VosVariant const& value, unsigned long key) override;
    int initial() override;
    void uninitialized() override;
    // Drops the connection of key (nothing for an unknown key).
    void close(unsigned long key) override;
    std::string peer_address(unsigned long key) const override;
    void set_proven(unsigned long key) override;

    int connectionCount() const;
    // Connections closed at once so far (peer not accepted, or the limit reached).
    unsigned long refusedCount() const { return m_refused.load(); }

    static void OnNewTcpComming(qintptr descriptor, void* owner);
    static void OnServerError(QString const& text, void* owner);
    static void OnGetData(QByteArray const& data, VTcpSocket const* socket, void const* owner);
    static void OnGetStatus(emNetStatus const& status, VTcpSocket const* socket, void const* owner);

private:
    struct Client {
        VTcpSocket* socket;
        QThread* thread;
        std::string peer;
        bool proven = false;    // the handler vouched for it
        bool replaced = false;  // closed to make room; its thread is ending
    };
    // Under m_clientsLock: closes the oldest unproven connection for a newcomer; false when every
    // connection is proven.
    bool replaceUnprovenLocked();
    void OnHandleNewComming(qintptr descriptor);
    void OnHandleError(QString const& text);
    void OnHandleData(QByteArray const& data, VTcpSocket const* socket);
    void OnHandleSockStatus(emNetStatus const& status, VTcpSocket const* socket);
    void refuse(qintptr descriptor, std::string const& why);
    // Cuts messages from text (the connection's rest and the new read) while the codec consumes bytes,
    // hands each to the handler, keeps the rest, or closes a connection whose rest is dead.
    void streamDecode(std::string text, unsigned long key, DataHandler* handler);

    VTcpServer* m_listener = nullptr;  // owned; on the connection thread
    mutable std::mutex m_clientsLock;
    QMap<unsigned long, Client> m_clients;  // guarded by m_clientsLock
    std::mutex m_restLock;
    QMap<unsigned long, std::string> m_rest;  // guarded by m_restLock
    std::atomic<unsigned long> m_nextKey{1};
    std::string m_peers;  // the peers served, fixed at initial(); guarded by m_clientsLock
    std::atomic<unsigned long> m_refused{0};
    common::LogThrottle m_refusalLog;
};

// True when allow (addresses separated by ',' or blanks) is empty or names address; IPv4-mapped IPv6
// addresses count as their IPv4 form.
bool peerAllowed(std::string const& allow, QString const& address);

// The peers a listening node serves: the record's allow_peers when set, otherwise loopback (127.0.0.1
// and ::1) and every host the "Comm" configuration names that is one address (not a wildcard).
std::string listeningPeers(stCommConfig const& record);

}  // namespace comm
