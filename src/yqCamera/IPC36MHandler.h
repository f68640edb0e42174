#pragma once
// IPC36MHandler: the protocol of the IPC36M network camera. Commands go over UDP from the local port
// conf_port + 100 to the camera's conf_port (a 54-byte parameter command 0x20 carrying sIPC36MParam,
// a 43-byte start/stop command 0x30); the camera answers parameters (0xA0) and reports its state
// (0xB0, bit 0 of byte 42 while it streams) to that port, and sends JPEG frames cut into datagrams to
// the local img_port. The handler puts each frame back together, decodes it and keeps the newest one
// until GetOneFramePic takes it. It never retries; the driver watches activityElapsedMs() and resends.
//
// What is taken from the network: datagrams from the configured camera address only, and on the command
// channel only from the camera's command port (a stranger is logged once and ignored). A frame is kept
// only when its fragments come in order (0, 1, 2, ...) and its JPEG bytes match the byte count of its
// header, which may not exceed kMaxFrameBytes; anything else drops the frame until the next fragment 0.
//
// States: constructed -> Init() true: both sockets bound, parameters sent, activity clock running.
// After a failed Init nothing is sent or received. Streaming is the camera's state, not the handler's:
// Open and Close only send the command (and drop a frame waiting to be taken).
//
// Threading: constructed, initialised and destroyed on the camera worker's thread, whose event loop
// delivers the datagrams. Open and Close may come from another thread: every command send is made on
// the handler's own thread (posted there when called from elsewhere) and under send_mutex_, which also
// guards param_ and last_checksum_. frame_mutex_ guards the frame hand-over only.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "yqCamera/iphandler.h"
#include "yqCommon/LogThrottle.h"
#include "yqCommon/log_level.h"

class QUdpSocket;

class IPC36MHandler : public IPHandler {
    Q_OBJECT
public:
    struct sIPC36MParam {
        int param_mode = 1;
        int img_quality = 85;
        int interval_time = 30;
        int exposure_time = 500;
        int led_light = 1;
        int gain_mult = 32;
        int spare1 = 0;
        int spare2 = 0;
    };

    static constexpr int kHeaderBytes = 42;
    static constexpr int kFrameHeaderBytes = 84;
    // The largest JPEG frame taken (a 1280 x 960 grey JPEG at the best quality stays far below).
    static constexpr std::uint32_t kMaxFrameBytes = 4u << 20;
    // The image socket's receive buffer (a few frames; the system may grant less).
    static constexpr int kReceiveBufferBytes = 2 << 20;
    // The most pixels a frame's JPEG may announce in its own header (4096 x 4096). A JPEG is decoded into
    // an image of the size its header states, whatever bytes follow: without this bound a few hundred
    // bytes could ask for gigabytes. Larger frames are handed over as undecodable (a null image).
    static constexpr std::int64_t kMaxFramePixels = std::int64_t{4096} * 4096;
    // GetOneFramePic when no new frame is waiting.
    static constexpr int kNoFrame = -20;
    // Image datagrams taken per readyRead (about one frame); the rest wait for the next turn of the
    // event loop, so a stream faster than the thread can decode leaves its timers and other sockets
    // their turn.
    static constexpr int kImageDatagramsPerTurn = 128;

    explicit IPC36MHandler(camera::CameraParams const& params, Clock clock = {});
    ~IPC36MHandler() override;

    // Sends start (drops a waiting frame); true.
    bool Open(int) override;
    // Sends stop (drops a waiting frame).
    void Close() override;
    // 0 and the newest frame into *image, once; kNoFrame (image untouched) when none is waiting.
    int GetOneFramePic(QImage* image, double* stamp, int& extra) override;
    int SetLedLight(bool on) override;
    void SetGainMult(int value) override;
    int CameraSetExpTime(int value) override;
    // Binds the command socket on conf_port + 100 and the image socket on img_port (any local IPv4
    // address), sends the parameters with exp_set and gain_set; false (error line, nothing sent) when
    // a bind fails, a port text is no port number, or the ip text is no address.
    bool Init() override;
    // Sends the parameters again.
    void ReInit() override;

    // Sends the record as a parameter command (does not store it); true.
    bool SendCameraParam(sIPC36MParam const& record);
    // Sends a start (1) or stop (0) command carrying the last parameter command's checksum.
    void IsStartCamera(int is_start);

    // The 32-bit wrap-around sum of the words; all bits set when it is 0 or count <= 0.
    static unsigned int CalCheckSum(unsigned int const* words, int count);
    // The 54-byte parameter command of a record.
    static QByteArray BuildParamCommand(sIPC36MParam const& record);
    // The 43-byte start/stop command.
    static QByteArray BuildStartCommand(std::array<char, 4> const& checksum, int is_start);

    // One datagram of each channel, as the sockets deliver them (the sender already checked).
    void UnPackConfStatusData(QByteArray const& datagram);
    void UnPackImgData(QByteArray const& datagram);

    sIPC36MParam param() const;
    quint16 confPort() const { return conf_port_; }
    quint16 imgPort() const { return img_port_; }

private slots:
    void OnConfDataRecv();
    void OnImgDataGramRecv();

private:
    void Log(common::LogLevel level, QString const& text) const;
    // Sends on the command socket from the handler's thread, serialised with every other send.
    void sendCommand(QByteArray const& datagram);
    void sendNow(QByteArray const& datagram);
    bool fromCamera(QHostAddress const& sender) const;
    void noteStranger(QHostAddress const& sender, quint16 port, char const* channel);
    void dropFrame();
    // A line about a dropped or refused frame, at most one a second (the handler's clock) with the
    // count of those held back: a flood of broken datagrams cannot fill the camera log.
    void frameLine(common::LogLevel level, QString const& text);
    // The image of a complete frame: decoded when its JPEG header announces at most kMaxFramePixels,
    // else (or when decoding fails) a null image.
    QImage decodeFrame(QByteArray const& jpeg);

    std::array<char, 4> last_checksum_{{0, 0, 0, 0}};
    std::unique_ptr<QUdpSocket> conf_socket_;
    std::unique_ptr<QUdpSocket> img_socket_;
    QHostAddress camera_addr_;
    quint16 conf_port_ = 20560;
    quint16 img_port_ = 20817;
    bool bound_ = false;

    mutable std::mutex frame_mutex_;
    QImage frame_image_;        // guarded by frame_mutex_
    bool frame_ready_ = false;  // guarded by frame_mutex_

    mutable std::mutex send_mutex_;
    sIPC36MParam param_;  // guarded by send_mutex_

    // Reassembly of the frame coming in (the handler's thread only).
    QByteArray img_dataArray;
    quint16 img_width = 0;
    quint16 img_height = 0;
    std::uint32_t img_byte_length = 0;
    int next_fragment_ = -1;  // the fragment number expected next; -1 while waiting for a fragment 0

    QSet<QString> strangers_;  // senders already logged (the handler's thread only)
    common::LogThrottle frame_warnings_;
};
