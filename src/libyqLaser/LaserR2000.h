#pragma once
// LaserR2000: R2000 scanner (protocol name "R2000"). Two HTTP commands on the scanner's HTTP port
// ("/cmd/request_handle_tcp", then "/cmd/start_scanoutput" with the handle) start a TCP stream of type-B
// scan packets on the data port; packets are cut at their magic (5C A2), checked by their own size
// field, joined by scan and packet number, and a complete scan (all num_points_scan points) becomes
// robot-frame points with the amplitudes as intensities when the first packet of the next scan arrives.
// A watchdog feed ("feedwdg" 0x04) goes into the stream on every 202nd read tick.
//
// No waits on the worker: the data connection is made in the background after the start command;
// the status check reports level 1 after 250 ms without a scan, rebuilds the HTTP client and socket
// once per outage past 1000 ms (level 2), and past 2000 ms sends a new handle request, one at a time and
// at most once a second. The receive buffer holds at most kMaxBuffer bytes; packets too short for the
// header fields read, or whose header_size lies beyond them, are dropped.
//
// Threading: worker thread only (the HTTP client and socket live there).

#include <QByteArray>
#include <QList>
#include <QString>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QUrl;

class LaserR2000 : public AbstractLaser {
public:
    static constexpr int kMaxBuffer = 1 << 20;
    static constexpr int kMinPacket = 52;  // up to angular_increment

    // `httpPort`: the scanner's command port (80); `dataPort`: its scan-data port (23451).
    explicit LaserR2000(int httpPort = 80, int dataPort = 23451);
    ~LaserR2000() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override {}

    void paraseRawData();
    void decodePacket();

    // For tests.
    void appendReceived(QByteArray const& bytes);
    QByteArray const& buffer() const { return m_recvBuffer; }
    int collectedPackets() const { return m_scanPackets.size(); }
    bool connected() const { return m_connected; }
    QString const& handle() const { return m_handle; }
    int httpPort() const { return m_httpPort; }
    int dataPort() const { return m_dataPort; }
    void setConnectedForTest(bool on) { m_connected = on; }

private:
    void sendNetworkPost(QUrl const& url);
    void onHttpRespond(QNetworkReply* reply);
    void onReadyRead();
    void makeNetwork();
    void reportLevel(int level);

    int const m_httpPort;
    int const m_dataPort;
    QNetworkAccessManager* m_http = nullptr;  // owned
    QTcpSocket* m_tcp = nullptr;              // owned
    QString m_handle;
    int m_feedCount = 0;
    QByteArray m_recvBuffer;
    QList<QByteArray> m_scanPackets;
    bool m_recreated = false;
    bool m_httpConnected = false;  // m_http's reply notification is connected
    bool m_tcpConnected = false;   // m_tcp's ready-read notification is connected
    laser::RetryPacer m_retry;
};
