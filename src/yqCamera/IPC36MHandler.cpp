// IPC36MHandler: command building, sending, the answers and state messages, and frame reassembly.
#include "yqCamera/IPC36MHandler.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <iostream>

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// Its six characters go to bytes 6 to 11 of each command header, without the terminator. A longer
// name would have to end before byte 38, where the checksum field begins.
constexpr char kDeviceName[] = "IPC36M";
// Byte 0 of a datagram tells its kind: the two command codes are written by commandHeader, the
// answer and state codes are matched in UnPackConfStatusData.
constexpr unsigned char kParamCommand = 0x20;
constexpr unsigned char kStartCommand = 0x30;
constexpr unsigned char kParamAnswer = 0xA0;
constexpr unsigned char kStateMessage = 0xB0;
// Bounds the set of remembered senders, and with it the number of log lines that foreign datagrams
// can cause.
constexpr int kMaxStrangersLogged = 64;

// Low byte first: bytes 34 12 give 0x1234. The casts to unsigned char keep a byte of 0x80 or more
// from being sign-extended where char is signed. The caller must have checked that at + 1 lies
// within the data.
quint16 le16(QByteArray const& d, int at) {
    return static_cast<quint16>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}

std::uint32_t le32(QByteArray const& d, int at) {
    // Low word first, so 78 56 34 12 gives 0x12345678. The high word is widened before the shift;
    // as a quint16 it would be promoted to a signed int.
    return static_cast<std::uint32_t>(le16(d, at)) | static_cast<std::uint32_t>(le16(d, at + 2)) << 16;
}

// The common 42-byte header of a command with an empty checksum field.
QByteArray commandHeader(unsigned char code, unsigned char payloadLength) {
    // The zero fill matters: every header byte not set here or by the callers is sent as zero.
    QByteArray d(IPC36MHandler::kHeaderBytes, '\0');
    d[0] = static_cast<char>(code);
    d[4] = static_cast<char>(payloadLength);
    for (int i = 0; kDeviceName[i] != '\0'; ++i) d[6 + i] = kDeviceName[i];
    return d;
}

// A port number from its decimal text; 0 when it is none.
quint16 portFrom(std::string const& text) {
    bool ok = false;
    uint const v = QString::fromStdString(text).trimmed().toUInt(&ok, 10);
    // The range is tested before the narrowing cast, as 65537 would otherwise turn into port 1.
    // Text that is no number leaves ok false and also gives 0, which Init treats as unusable.
    return ok && v > 0 && v <= 65535 ? static_cast<quint16>(v) : 0;
}

}  // namespace

IPC36MHandler::IPC36MHandler(camera::CameraParams const& params, Clock clock) : IPHandler(params, std::move(clock)) {}

// Defaulted here, where QUdpSocket is a complete type, as destroying the socket pointers requires.
IPC36MHandler::~IPC36MHandler() = default;

void IPC36MHandler::Log(common::LogLevel level, QString const& text) const {
    std::string line = "Location " + std::to_string(params_.device_params.location) + ". " + text.toStdString();
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("camera"),
                                       level, line);
}

// The sum wraps modulo 2^32 and is never returned as zero: 0xFFFFFFFF + 1 wraps to 0 and is
// reported as 0xFFFFFFFF, the same value as for an empty input.
unsigned int IPC36MHandler::CalCheckSum(unsigned int const* words, int count) {
    if (count <= 0) return 0xFFFFFFFFu;
    unsigned int sum = 0;
    for (int i = 0; i < count; ++i) sum += words[i];
    return sum == 0 ? 0xFFFFFFFFu : sum;
}

QByteArray IPC36MHandler::BuildParamCommand(sIPC36MParam const& r) {
    QByteArray d = commandHeader(kParamCommand, 12);
    // Interval and exposure go out low byte first: an exposure of 1000 (0x3E8) becomes E8 03 00
    // 00. The other fields take one byte each, so only their lowest eight bits are sent.
    unsigned char p[12] = {
        static_cast<unsigned char>(r.param_mode),
        static_cast<unsigned char>(r.img_quality),
        static_cast<unsigned char>(r.interval_time & 0xFF),
        static_cast<unsigned char>((r.interval_time >> 8) & 0xFF),
        static_cast<unsigned char>(r.exposure_time & 0xFF),
        static_cast<unsigned char>((r.exposure_time >> 8) & 0xFF),
        static_cast<unsigned char>((r.exposure_time >> 16) & 0xFF),
        static_cast<unsigned char>((r.exposure_time >> 24) & 0xFF),
        static_cast<unsigned char>(r.led_light),
        static_cast<unsigned char>(r.gain_mult),
        static_cast<unsigned char>(r.spare1),
        static_cast<unsigned char>(r.spare2),
    };
    unsigned int words[3];
    for (int w = 0; w < 3; ++w) {
        // For the checksum the payload is read high byte first, unlike the fields inside it: bytes
        // 01 50 0A 00 count as 0x01500A00.
        words[w] = static_cast<unsigned int>(p[4 * w]) << 24 | static_cast<unsigned int>(p[4 * w + 1]) << 16 |
                   static_cast<unsigned int>(p[4 * w + 2]) << 8 | p[4 * w + 3];
    }
    unsigned int const sum = CalCheckSum(words, 3);
    // The checksum is stored high byte first in bytes 38 to 41, the place from which
    // SendCameraParam copies it for later start commands.
    d[38] = static_cast<char>(sum >> 24);
    d[39] = static_cast<char>(sum >> 16);
    d[40] = static_cast<char>(sum >> 8);
    d[41] = static_cast<char>(sum);
    d.append(reinterpret_cast<char const*>(p), 12);
    return d;
}

// The checksum is not computed from this command's own payload; it repeats that of the last
// parameter command, which ties the start or stop to those settings. A parameter command must
// therefore have been built before.
QByteArray IPC36MHandler::BuildStartCommand(std::array<char, 4> const& checksum, int is_start) {
    QByteArray d = commandHeader(kStartCommand, 1);
    for (int i = 0; i < 4; ++i) d[38 + i] = checksum[static_cast<std::size_t>(i)];
    d.append(static_cast<char>(is_start & 0xFF));
    return d;
}

// Any return of false leaves bound_ unset, and sendCommand then drops whatever it is given.
bool IPC36MHandler::Init() {
    auto const& dp = params_.device_params;
    Log(common::info, QString("[IPC36MHandler] get ip: %1 get conf port: %2 get img port: %3")
                          .arg(QString::fromStdString(dp.ip), QString::fromStdString(dp.conf_port),
                               QString::fromStdString(dp.img_port)));
    camera_addr_ = QHostAddress(QString::fromStdString(dp.ip));
    quint16 const conf = portFrom(dp.conf_port);
    quint16 const img = portFrom(dp.img_port);
    if (conf != 0) conf_port_ = conf;
    if (img != 0) img_port_ = img;
    {
        // The configured exposure and gain must be in param_ before the first parameter command is
        // sent at the end of Init.
        std::lock_guard<std::mutex> lock(send_mutex_);
        param_.exposure_time = params_.exp_set;
        param_.gain_mult = params_.gain_set;
    }
    // The local command port is the camera's plus 100, so 5000 is answered on 5100. It is kept as
    // int so that a camera port above 65435 is noticed here instead of wrapping in the cast to
    // quint16.
    int const localConf = conf_port_ + 100;
    if (conf == 0 || img == 0 || localConf > 65535 || camera_addr_.isNull()) {
        Log(common::error, QString("[IPC36MHandler] bind failed conf port: %1 img listen port: %2 (ip, conf port or "
                                   "img port is not usable)")
                               .arg(localConf)
                               .arg(img_port_));
        return false;
    }
    // The sockets belong to the thread that runs Init, while sendCommand compares against the
    // thread of this object; the two must be the same.
    conf_socket_ = std::make_unique<QUdpSocket>();
    img_socket_ = std::make_unique<QUdpSocket>();
    auto const mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    bool const confBound = conf_socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(localConf), mode);
    bool const imgBound = img_socket_->bind(QHostAddress::AnyIPv4, img_port_, mode);
    if (!confBound || !imgBound) {
        Log(common::error,
            QString("[IPC36MHandler] bind failed conf port: %1 img listen port: %2").arg(localConf).arg(img_port_));
        return false;
    }
    // Has to come before SendCameraParam below, since sendCommand ignores everything until it is
    // set.
    bound_ = true;
    // A frame arrives as a burst of about a hundred datagrams; the system's default receive buffer holds
    // fewer than that, so the tail of a frame would be dropped while the worker is busy.
    img_socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    Log(common::info,
        QString("[IPC36MHandler] bind succeed conf port: %1 img listen port: %2").arg(localConf).arg(img_port_));
    connect(conf_socket_.get(), &QUdpSocket::readyRead, this, &IPC36MHandler::OnConfDataRecv);
    connect(img_socket_.get(), &QUdpSocket::readyRead, this, &IPC36MHandler::OnImgDataGramRecv);
    // Besides setting up the camera, this fills last_checksum_, which the start command from Open
    // carries.
    SendCameraParam(param());
    restartActivity();
    return true;
}

// Returns a copy taken under send_mutex_. The mutex is not recursive, so no caller may hold it
// here or when calling SendCameraParam.
IPC36MHandler::sIPC36MParam IPC36MHandler::param() const {
    std::lock_guard<std::mutex> lock(send_mutex_);
    return param_;
}

// Sends r as given without storing it in param_; the setters store their value first, so that
// ReInit can repeat it. The result is true in every case and does not mean that the camera took
// the values.
bool IPC36MHandler::SendCameraParam(sIPC36MParam const& r) {
    QString const text = QString(
                             "send camera param:\n img_quality: %1\n interval_time: %2\n exposure_time: %3\n "
                             "gain_mult: %4")
                             .arg(r.img_quality)
                             .arg(r.interval_time)
                             .arg(r.exposure_time)
                             .arg(r.gain_mult);
    Log(common::info, text);
    std::cout << text.toStdString() << std::endl;
    QByteArray const d = BuildParamCommand(r);
    {
        // The lock covers only the copy of the checksum. It must be released before sendCommand,
        // which on this object's thread reaches sendNow and locks the same mutex.
        std::lock_guard<std::mutex> lock(send_mutex_);
        for (int i = 0; i < 4; ++i) last_checksum_[static_cast<std::size_t>(i)] = d[38 + i];
    }
    Log(common::info, QString::fromUtf8("[IPC36MHandler] send param package：") + QString::fromLatin1(d.toHex(' ')));
    sendCommand(d);
    return true;
}

void IPC36MHandler::IsStartCamera(int is_start) {
    std::array<char, 4> checksum;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        checksum = last_checksum_;
    }
    QByteArray const d = BuildStartCommand(checksum, is_start);
    Log(common::info, QString::fromUtf8("[IPC36MHandler] send istart package：") + QString::fromLatin1(d.toHex(' ')) +
                          "  is_start: " + QString::number(is_start));
    sendCommand(d);
}

void IPC36MHandler::sendCommand(QByteArray const& datagram) {
    if (!bound_) return;
    // On the object's own thread the datagram leaves at once. From another thread the lambda keeps
    // its own copy of the byte array, so the caller may return before the event loop sends it.
    if (QThread::currentThread() == thread()) {
        sendNow(datagram);
    } else {
        // A socket is used on its own thread only: sends from a task thread go through the event loop.
        QMetaObject::invokeMethod(
            this, [this, datagram] { sendNow(datagram); }, Qt::QueuedConnection);
    }
}

void IPC36MHandler::sendNow(QByteArray const& datagram) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (conf_socket_) conf_socket_->writeDatagram(datagram, camera_addr_, conf_port_);
}

// The argument is ignored, and true says only that the start command was passed on.
bool IPC36MHandler::Open(int) {
    Log(common::info, "open camera!");
    IsStartCamera(1);
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // A frame left over from before the start must not be handed out as a new one.
    frame_ready_ = false;
    return true;
}

void IPC36MHandler::Close() {
    Log(common::info, "close camera!");
    IsStartCamera(0);
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_ready_ = false;
}

// Hands out each frame once: a second call before the next frame gives kNoFrame. A null image
// pointer still uses the frame up, and a frame that failed to decode arrives as a null image with
// result 0. The last two parameters are not touched.
int IPC36MHandler::GetOneFramePic(QImage* image, double*, int&) {
    QImage copy;
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        if (!frame_ready_) return kNoFrame;
        // QImage shares its pixels on copy, so the lock is held only briefly.
        copy = frame_image_;
        frame_ready_ = false;
    }
    if (image != nullptr) *image = copy;
    return 0;
}

// The parameter command carries the complete set, so one value is changed in param_ and the whole
// set is sent. Change and copy share one lock so that setters on different threads do not lose
// each other's values; sending follows after the unlock because SendCameraParam locks again.
int IPC36MHandler::SetLedLight(bool on) {
    sIPC36MParam r;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        param_.led_light = on ? 1 : 0;
        r = param_;
    }
    SendCameraParam(r);
    return 0;
}

int IPC36MHandler::CameraSetExpTime(int value) {
    sIPC36MParam r;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        param_.exposure_time = value;
        r = param_;
    }
    SendCameraParam(r);
    return 0;
}

void IPC36MHandler::SetGainMult(int value) {
    sIPC36MParam r;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        param_.gain_mult = value;
        r = param_;
    }
    SendCameraParam(r);
}

// Sends the current settings once more, including values changed since Init.
void IPC36MHandler::ReInit() { SendCameraParam(param()); }

bool IPC36MHandler::fromCamera(QHostAddress const& sender) const {
    // The tolerant comparison also matches a sender reported as an IPv4-mapped IPv6 address.
    return sender.isEqual(camera_addr_, QHostAddress::TolerantConversion);
}

void IPC36MHandler::noteStranger(QHostAddress const& sender, quint16 port, char const* channel) {
    // Channel and port are part of the key, so one host is logged once for each port and channel
    // it uses.
    QString const key = QString("%1 %2:%3").arg(channel, sender.toString()).arg(port);
    if (strangers_.contains(key) || strangers_.size() >= kMaxStrangersLogged) return;
    strangers_.insert(key);
    Log(common::warn, QString("[IPC36MHandler] ignoring %1 datagrams from %2:%3, not the camera %4:%5")
                          .arg(channel, sender.toString())
                          .arg(port)
                          .arg(camera_addr_.toString())
                          .arg(conf_port_));
}

void IPC36MHandler::OnConfDataRecv() {
    while (conf_socket_ && conf_socket_->hasPendingDatagrams()) {
        QNetworkDatagram const d = conf_socket_->receiveDatagram();
        // Answers and state messages come from the camera's command port and nowhere else.
        if (!fromCamera(d.senderAddress()) || d.senderPort() != conf_port_) {
            noteStranger(d.senderAddress(), static_cast<quint16>(d.senderPort()), "command");
            continue;
        }
        UnPackConfStatusData(d.data());
    }
}

void IPC36MHandler::OnImgDataGramRecv() {
    // Bounded: while datagrams come in faster than they are decoded, draining the socket would never
    // end and the camera worker's frame timer (on this thread) would never run. The socket signals
    // again on the next turn of the event loop while datagrams remain.
    for (int n = 0; n < kImageDatagramsPerTurn && img_socket_ && img_socket_->hasPendingDatagrams(); ++n) {
        QNetworkDatagram const d = img_socket_->receiveDatagram();
        // Only the address is compared; unlike on the command channel, the camera may send images
        // from any port.
        if (!fromCamera(d.senderAddress())) {
            noteStranger(d.senderAddress(), static_cast<quint16>(d.senderPort()), "image");
            continue;
        }
        UnPackImgData(d.data());
    }
}

void IPC36MHandler::UnPackConfStatusData(QByteArray const& d) {
    if (d.isEmpty()) return;
    unsigned char const code = static_cast<unsigned char>(d[0]);
    if (code == kParamAnswer) {
        Log(common::info, "[IPC36MHandler] recv setting status info");
        // A wrong length is only logged; the status byte is still checked below if there is one.
        if (d.size() != kHeaderBytes) {
            Log(common::info,
                QString::fromUtf8("[IPC36MHandler] 设置报文返回长度与协议不符 跳过：") + QString::number(d.size()));
        }
        if (d.size() > 1 && d[1] != 0) Log(common::info, QString::fromUtf8("[IPC36MHandler] 配置报文下发有误！"));
    } else if (code == kStateMessage) {
        if (d.size() == kHeaderBytes + 1) {
            // The length test makes byte 42, the single payload byte, readable. Only its lowest
            // bit counts, so 0x03 means started and 0x02 stopped.
            started_ = (static_cast<unsigned char>(d[42]) & 1) != 0;
            restartActivity();
        } else {
            Log(common::info,
                QString::fromUtf8("[IPC36MHandler] 状态报文长度与设置不符 跳过：") + QString::number(d.size()));
        }
    }
}

void IPC36MHandler::dropFrame() {
    img_dataArray.clear();
    // -1 matches no fragment number, so everything up to the next fragment 0 is skipped.
    next_fragment_ = -1;
}

// Limits how often frame trouble is logged, since a bad stream could cause a line for every
// datagram. The count of suppressed lines is added to the next one let through.
void IPC36MHandler::frameLine(common::LogLevel level, QString const& text) {
    std::uint64_t held = 0;
    if (!frame_warnings_.pass(nowMs(), held)) return;
    Log(level, held == 0 ? text : text + QString(" (%1 more such lines held back)").arg(held));
}

// Gives a null image for an unreadable header, too many pixels or a failed decode.
QImage IPC36MHandler::decodeFrame(QByteArray const& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    QSize const size = reader.size();  // from the header alone
    if (!size.isValid()) return QImage();
    // The width is widened to 64 bits first, so the product cannot overflow int and slip under the
    // limit.
    if (std::int64_t{size.width()} * size.height() > kMaxFramePixels) {
        frameLine(common::warn,
                  QString("[IPC36MHandler] frame announces %1 x %2 pixels, more than the limit of %3: not decoded")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(kMaxFramePixels));
        return QImage();
    }
    QImage image;
    if (!reader.read(&image)) return QImage();
    return image;
}

void IPC36MHandler::UnPackImgData(QByteArray const& d) {
    if (d.size() < 6) return;
    int const n = le16(d, 4);
    // Bytes beyond the announced n + 6 are tolerated and ignored; a shorter datagram is dropped
    // without touching the frame in progress.
    if (d.size() < n + 6) return;
    quint16 const field = le16(d, 2);
    // The low 15 bits are the fragment number and the top bit marks the last one: 0x8003 is
    // fragment 3 and ends the frame.
    int const fragment = field & 0x7FFF;
    bool const last = (field & 0x8000) != 0;

    if (fragment == 0) {
        // Without this check the count computed further down could become negative.
        if (n < kFrameHeaderBytes) return;
        img_width = le16(d, 18);
        img_height = le16(d, 20);
        img_byte_length = le32(d, 22);
        // Fragment 0 always starts afresh, discarding an unfinished frame without a log line.
        img_dataArray.clear();
        // The length comes from the datagram, so it is tested before memory is reserved for it.
        if (img_byte_length > kMaxFrameBytes) {
            frameLine(common::warn, QString("[IPC36MHandler] frame of %1 bytes is above the limit of %2, dropped")
                                        .arg(img_byte_length)
                                        .arg(kMaxFrameBytes));
            dropFrame();
            return;
        }
        img_dataArray.reserve(static_cast<int>(img_byte_length));
        // Set to 0, not 1, because the increment after the append is shared by all fragments.
        next_fragment_ = 0;
    } else if (fragment != next_fragment_) {
        // A lost, repeated or reordered fragment: the frame cannot be right, so wait for the next one.
        if (next_fragment_ >= 0) {
            frameLine(common::warn, QString("[IPC36MHandler] fragment %1 where %2 was due, frame dropped")
                                        .arg(fragment)
                                        .arg(next_fragment_));
        }
        // If 6 arrives where 5 was due, one warning is requested and the frame is given up; 7 and
        // 8 then fall here silently, as next_fragment_ is already -1.
        dropFrame();
        return;
    }
    // In fragment 0 the frame header is part of the n payload bytes and must not end up in the
    // JPEG data.
    int const offset = fragment == 0 ? 6 + kFrameHeaderBytes : 6;
    int const count = n + 6 - offset;
    // Tested before the append, so the buffer never outgrows the announced length.
    if (static_cast<std::uint32_t>(img_dataArray.size()) + static_cast<std::uint32_t>(count) > img_byte_length) {
        frameLine(common::warn, QString("[IPC36MHandler] frame grows past its %1 bytes, dropped").arg(img_byte_length));
        dropFrame();
        return;
    }
    img_dataArray.append(d.constData() + offset, count);
    ++next_fragment_;
    if (!last) return;

    if (img_dataArray.size() == static_cast<int>(img_byte_length)) {
        // Decoding happens before frame_mutex_ is taken, so GetOneFramePic does not wait for it.
        QImage const image = decodeFrame(img_dataArray);  // a null image is handed over all the same
        {
            std::lock_guard<std::mutex> lock(frame_mutex_);
            // The newest frame wins: one not fetched yet is replaced.
            frame_image_ = image;
            frame_ready_ = true;
        }
        restartActivity();
    } else {
        frameLine(common::info,
                  QString::fromUtf8("[IPC36MHandler] 图片合成长度校验失败！width：") +
                      QString("%1 height: %2 byte_length: %3").arg(img_width).arg(img_height).arg(img_byte_length));
    }
    // Complete or not, the frame is finished, and only a new fragment 0 starts the next.
    dropFrame();
}
