#pragma once
// comm::VosUdpNode, node "Udp" (record type 1). The record's mode chooses binding and destination:
//   1: binds the local address of the route towards host (every IPv4 address when host has none, said
//      at start) on local_port (0: the system picks) and sends to host:port; takes datagrams only from
//      host and the addresses of allow_peers; learns its port at the first send (protocol 7 announces it
//      once with "recv_local_port"); SetLocalIp rebinds (the first call after initial() always, later
//      ones when the address changes).
//   2: binds host:port and replies to the sender of the last datagram (nowhere before the first one).
//   3: binds host:port when host is an address of this machine (every IPv4 address otherwise, said at
//      start) and sends to the broadcast destination: the record's "broadcast" setting
//      ("address[:port]"), by default 255.255.255.255 and the record's port.
//   other: binds nothing and sends nowhere.
// Listening modes (2 and 3) take datagrams only from the peers listeningPeers() gives (allow_peers, or
// loopback and the configured hosts), so a stranger can neither feed the handler nor take over mode
// 2's reply address. Strangers of every mode are remembered in a bounded set, each logged once while
// remembered and all lines together at most once a second, with the count of datagrams dropped.
//
// Threading: the socket lives on the connection thread (the thread of initial()); a replacement made
// by SetLocalIp on another thread is moved there. send_data runs on any thread; the socket pointer, the
// peer and the bound port are guarded by m_socketLock.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/CommNode.h"

class QThread;

namespace comm {

class VUdpSocket;

class VosUdpNode : public CommNode {
public:
    VosUdpNode() = default;
    ~VosUdpNode() override;

    // 0 when a datagram was handed to the socket (delivered or not); 1 without socket or bytes.
    int send_data(VosVariant const& value, unsigned long key) override;
    int initial() override;
    void uninitialized() override;
    void SetLocalIp(std::string const& ip) override;

    static void OnGetData(QByteArray const& datagram, QString const& address, quint16 port,
                          void const* owner);
    static void OnGetStatus(emNetStatus const& status, QString const& address, quint16 port,
                            void const* owner);

private:
    void OnHandleData(QByteArray const& datagram, QString const& address, quint16 port);
    VUdpSocket* makeSocket();
    void dropSocket();  // caller holds m_socketLock

    std::mutex m_socketLock;
    VUdpSocket* m_socket = nullptr;  // owned
    std::string m_peerHost;
    quint16 m_peerPort = 0;
    quint16 m_boundPort = 0;
    bool m_rebindPending = false;
    QThread* m_home = nullptr;  // the connection thread, where sockets live
    std::string m_peers;        // the peers served by a listening mode; socket thread only
    QSet<QString> m_strangers;  // senders refused lately (bounded); socket thread only
    unsigned long m_strangerDrops = 0;
    common::LogThrottle m_strangerLog;

public:
    static constexpr int kMaxStrangers = 256;
    // Datagrams dropped from strangers so far, and strangers remembered now (at most kMaxStrangers).
    unsigned long strangerDrops() const { return m_strangerDrops; }
    int strangersRemembered() const { return m_strangers.size(); }
};

}  // namespace comm
