#pragma once
// comm::VosTcpServer, node "TcpServer" (record type 2, mode 2): listens on the record's host and port
// and runs every accepted connection on a thread of its own.
//
// Keys: each accepted connection gets the next value of a counter that is never reused, so a key never
// names a later connection; the handler passes it back with send_data and may drop the connection with
// DataHandler::close(key). Framing follows the codec's sticky flag (sticky without a codec); with the
// codec's stream flag the rest multi_decode leaves waits for that connection's next read and goes with
// the connection. With the record's allow_peers set, connections from other addresses are closed at
// once, logged; empty means anyone (a warning at start).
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

#include "yqCommunication/CommNode.h"

class QThread;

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

    int connectionCount() const;

    static void OnNewTcpComming(qintptr descriptor, void* owner);
    static void OnServerError(QString const& text, void* owner);
    static void OnGetData(QByteArray const& data, VTcpSocket const* socket, void const* owner);
    static void OnGetStatus(emNetStatus const& status, VTcpSocket const* socket, void const* owner);

private:
    struct Client {
        VTcpSocket* socket;
        QThread* thread;
    };
    void OnHandleNewComming(qintptr descriptor);
    void OnHandleError(QString const& text);
    void OnHandleData(QByteArray const& data, VTcpSocket const* socket);
    void OnHandleSockStatus(emNetStatus const& status, VTcpSocket const* socket);

    VTcpServer* m_listener = nullptr;  // owned; on the connection thread
    mutable std::mutex m_clientsLock;
    QMap<unsigned long, Client> m_clients;  // guarded by m_clientsLock
    std::mutex m_restLock;
    QMap<unsigned long, std::string> m_rest;  // guarded by m_restLock
    std::atomic<unsigned long> m_nextKey{1};
};

// True when allow (addresses separated by ',' or blanks) is empty or names address; IPv4-mapped IPv6
// addresses count as their IPv4 form.
bool peerAllowed(std::string const& allow, QString const& address);

}  // namespace comm
