#pragma once
// comm::VosTcpClient, node "TcpClient" (record type 2, mode 1): one outgoing TCP connection to the
// record's host and port, with TCP keep-alive, framed by the record's sticky flag.
//
// States (link status): 0 made -> 2 connecting after initial() -> 1 connected / 4 failed attempt (then
// 2 again and a new attempt after the back-off: 0.5 s doubling to 5 s, back to 0.5 s on success) ->
// 3 when an open connection ends. The handler hears each change once, with the node's own address as
// key. Every attempt reads the host under the node lock, so "set_rcs_ip" takes effect at the next one.
//
// Threading: the socket lives on the thread that ran initial() (the connection thread); received data
// and statuses are handled there. send_data may be called from any thread (the socket's SendData is a
// queued request). uninitialized() and the destructor run on the connection thread and release the
// socket; a rebuild leaks no connection.
//
// Receiving: without a codec each read is one text value. A codec with the stream flag gets the bytes
// it left unread last time in front of each read and is called again while it consumes bytes; each
// decoded value reaches the handler once. Any other codec: decode, then multi_decode while it returns a
// rest, the handler called after each call.

#include <QByteArray>

#include <atomic>
#include <string>

#include "yqCommunication/CommNode.h"

namespace comm {

class VTcpSocket;

struct TcpBackoff {
    int firstMs = 500;
    int maxMs = 5000;
};

class VosTcpClient : public CommNode {
public:
    VosTcpClient() = default;
    explicit VosTcpClient(TcpBackoff backoff) : m_backoff(backoff) {}
    ~VosTcpClient() override;

    // 0 when bytes were handed to the socket; 1 for another key, no socket or no bytes.
    int send_data(VosVariant const& value, unsigned long key) override;
    int initial() override;
    void uninitialized() override;

    unsigned long ownKey() const { return reinterpret_cast<unsigned long>(this); }
    int linkStatus() const { return m_linkStatus.load(); }

    static void OnGetData(QByteArray const& data, VTcpSocket const* socket, void const* owner);
    static void OnGetStatus(emNetStatus const& status, VTcpSocket const* socket, void const* owner);

private:
    void OnHandleData(QByteArray const& data);
    void OnHandleStatus(emNetStatus const& status);
    void connectNow();
    void streamDecode(std::string text, DataHandler* handler);

    std::mutex m_socketLock;         // guards m_socket against senders on other threads
    VTcpSocket* m_socket = nullptr;  // owned; lives on the connection thread
    std::atomic<int> m_linkStatus{0};
    TcpBackoff const m_backoff;
    int m_delayMs = 0;  // next back-off; socket thread only
    std::string m_rest;  // bytes a stream codec left for the next read; socket thread only
};

}  // namespace comm
