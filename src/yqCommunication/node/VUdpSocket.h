#pragma once
// comm::VUdpSocket: the Qt UDP socket of the UDP node. Binds and sends on its own thread (Bind and
// SendData are queued requests, safe from any thread) and hands each non-empty datagram, with its
// sender's address and port, to the data callback on that thread.

#include <QByteArray>
#include <QUdpSocket>

#include <functional>
#include <string>

#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"

namespace comm {

using UdpDataCallback = void (*)(QByteArray const& datagram, QString const& address, quint16 port,
                                 void const* owner);
using UdpStatusCallback = void (*)(emNetStatus const& status, QString const& address, quint16 port,
                                   void const* owner);

class VUdpSocket : public QUdpSocket {
    Q_OBJECT

public:
    VUdpSocket(UdpDataCallback data, UdpStatusCallback status,
               std::function<void(common::LogLevel, std::string const&)> log, void* owner);
    ~VUdpSocket() override = default;

    void Bind(QString const& host, quint16 port) { emit sigBind(host, port); }
    void SendData(QString const& host, quint16 port, QByteArray const& bytes) {
        emit sigSendData(host, port, bytes);
    }
    // Stops the data callback (the owner is going away); on the socket's thread or before it runs.
    void detach() { m_owner = nullptr; }

signals:
    void sigBind(QString const& host, quint16 port);
    void sigSendData(QString const& host, quint16 port, QByteArray const& bytes);

private slots:
    void slotBind(QString const& host, quint16 port);
    void slotSendData(QString const& host, quint16 port, QByteArray const& bytes);
    void slotReadyRead();

private:
    UdpDataCallback m_data;
    UdpStatusCallback m_status;
    std::function<void(common::LogLevel, std::string const&)> m_log;
    void* m_owner;
};

}  // namespace comm
