// DeviceMaster: construction, receive path, sending, odometry and the pose output.
#include "yqDriver/DeviceMaster.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "JsonMaker/Maker.h"
#include "algo/foundation/laser_item.h"
#include "params_parser/HistoryLocInfo.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/YqImuData.h"
#include "yqCommon/time_utils.h"
#include "yqDriver/DriverConstants.h"
#include "yqDriver/FileRequestUdpServer.h"
#include "yqDriver/MapUploadReceiver.h"
#include "yqDriver/SE2Interpolator.h"
#include "yqDriver/SendLocData.h"
#include "yqFramework/ModuleImpl.h"

namespace driver {
namespace {

// Bounds both the set of remembered senders and the number of warnings; once it is full, further
// strangers are dropped without a log line.
constexpr std::size_t kMaxReportedStrangers = 64;

// Every decoder of every link publishes under this lock, so odometry reaches the bus one frame at a time.
std::mutex& decodingMutex() {
    // A function-local static is created once, on first use and thread-safely, so every link in
    // the process shares this one mutex.
    static std::mutex m;
    return m;
}

// Process-wide like the mutex above: the version strings are published once for all links
// together, not once per link.
std::atomic<bool>& dataPoolVersionsSet() {
    static std::atomic<bool> done{false};
    return done;
}

std::string hexDump(QByteArray const& bytes) { return bytes.toHex(' ').toStdString(); }

// Expects host byte order, highest byte first: 0x01020304 gives the parts 1, 2, 3 and 4 joined by
// dots.
std::string dotted(std::uint32_t a) {
    return std::to_string((a >> 24) & 0xFF) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The folder of the running program followed by "/..", cleaned; empty when the program is unknown.
std::string programDataRoot() {
    // The one data-root setting of every module (yqCommon/DataRoot.h) moves the driver's files too.
    char const* setting = std::getenv(common::kDataRootSetting);
    // A variable that is set but empty counts as not set.
    if (setting != nullptr && *setting != '\0') return QDir::cleanPath(QString::fromLocal8Bit(setting)).toStdString();
    char path[4096] = {};
    // readlink adds no terminating zero; the length n is used here, and the zero-filled array with
    // one byte held back keeps the path terminated as well.
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    QString const program = QString::fromLocal8Bit(path, static_cast<int>(n));
    // The program /opt/app/bin/driver gives /opt/app: its folder is /opt/app/bin, and cleanPath
    // resolves the "..".
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/..")).toStdString();
}

bool systemDiskUsage(float& usage, std::string& error) {
    char path[4096] = {};
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        error = "Failed to get program path.";
        return false;
    }
    struct statvfs fs {};
    // The path of the program selects the file system, so the figure is for the disk the program
    // is stored on.
    if (::statvfs(path, &fs) != 0) {
        error = "Failed to get file system statistics.";
        return false;
    }
    if (fs.f_blocks == 0) {
        error = "Total blocks is zero.";
        return false;
    }
    // Blocks reserved for the superuser count neither as used nor as available. With 1000 blocks,
    // 300 free and 250 available, 700 are used and the result is 700 / 950, about 0.74. The value
    // is a fraction, not a percentage.
    double const used = static_cast<double>(fs.f_blocks) - static_cast<double>(fs.f_bfree);
    usage = static_cast<float>(used / (used + static_cast<double>(fs.f_bavail)));
    return true;
}

// Brings an angle into [-pi, pi).
double wrapHalfOpen(double a) {
    // The floor term brings the angle into [0, 2 pi); the upper half is then moved down by one
    // turn. So 3 pi / 2 becomes -pi / 2, and pi itself becomes -pi.
    double r = a - 2 * kPi * std::floor(a / (2 * kPi));
    if (r >= kPi) r -= 2 * kPi;
    return r;
}

// a (+) b with the heading brought into [-pi, pi).
algo::orientedpoint<double, double> compose(algo::orientedpoint<double, double> const& a,
                                            algo::orientedpoint<double, double> const& b) {
    // b is given in the frame of a, so its offset is turned by a's heading before it is added.
    // With a = (1, 2, pi/2) and b = (3, 0, 0) the result is (1, 5, pi/2). The order of the
    // arguments matters.
    double const c = std::cos(a.theta);
    double const s = std::sin(a.theta);
    return {a.x + c * b.x - s * b.y, a.y + s * b.x + c * b.y, wrapHalfOpen(a.theta + b.theta)};
}

// The pose that undoes p: compose(p, inverse(p)) is the zero pose up to rounding. For p = (1, 2,
// pi/2) it is (-2, 1, -pi/2).
algo::orientedpoint<double, double> inverse(algo::orientedpoint<double, double> const& p) {
    double const a = wrapHalfOpen(-p.theta);
    double const c = std::cos(a);
    double const s = std::sin(a);
    return {-(c * p.x - s * p.y), -(s * p.x + c * p.y), a};
}

std::string bracket(se::SE2 const& p) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(3) << "[" << p.x << "," << p.y << "," << p.theta << "]";
    return out.str();
}

}  // namespace

DeviceMasterSources DeviceMasterSources::system() {
    DeviceMasterSources s;
    s.wallMs = [] { return static_cast<std::int64_t>(common::get_cur_ts()); };
    s.diskUsage = systemDiskUsage;
    s.canSink = [] { return std::make_unique<pose_can::PoseCanSender>(); };
    // The steady clock never jumps when the system time is set, so it suits measuring durations;
    // wallMs is the one used to stamp poses.
    s.steadyMs = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    s.nowSeconds = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    s.dataRoot = programDataRoot();
    return s;
}

DeviceMaster::DeviceMaster(QString const& listenPort, QString const& targetIp, QString const& targetPort, double m_d,
                           double wheelDiameter, int odomType, bool useRecvOdomTimestamp, DeviceMasterSources sources,
                           QString const& listenHost)
    : sources_(std::move(sources)),
      listen_port_(listenPort),
      target_ip_(targetIp),
      target_port_(targetPort),
      m_d_(m_d),
      wheel_diameter_(wheelDiameter),
      use_recv_odom_timestamp_(useRecvOdomTimestamp),
      ros_ip_(kDefaultReplyAddress),
      ros_port_(kDefaultReplyPort),
      decoder_(odomType, m_d, useRecvOdomTimestamp) {
    // Each source function the caller left empty gets the system one, so later code can call them
    // without checking. An empty dataRoot is not replaced here.
    DeviceMasterSources const defaults = DeviceMasterSources::system();
    if (!sources_.wallMs) sources_.wallMs = defaults.wallMs;
    if (!sources_.diskUsage) sources_.diskUsage = defaults.diskUsage;
    if (!sources_.canSink) sources_.canSink = defaults.canSink;
    if (!sources_.steadyMs) sources_.steadyMs = defaults.steadyMs;
    if (!sources_.nowSeconds) sources_.nowSeconds = defaults.nowSeconds;
    connect(this, &DeviceMaster::SendData, this, &DeviceMaster::onSendData);

    std::printf("start UDP listen\n");
    std::fflush(stdout);
    listen_socket_ = new QUdpSocket(this);
    scan_socket_ = new QUdpSocket(this);
    bool portOk = false;
    // A text that is no number leaves port at 0 and portOk false; portOk then keeps both sockets
    // from being bound.
    int const port = listen_port_.toInt(&portOk);
    // A configured port is bound shared. A system-chosen one (0) is bound alone: with address reuse
    // the system may hand out a port another reusing socket holds already, which then takes this
    // link's datagrams.
    auto const mode = port == 0 ? QAbstractSocket::DontShareAddress
                                : QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    QHostAddress bindAddress(QHostAddress::Any);
    if (!listenHost.trimmed().isEmpty()) {
        QHostAddress const given(listenHost.trimmed());
        if (given.isNull()) {
            Log(common::error,
                "bind_host \"" + listenHost.toStdString() + "\" is no address; listening on every address");
        } else {
            bindAddress = given;
        }
    }
    Log(common::info, "controller link listens on " + bindAddress.toString().toStdString());
    if (portOk && listen_socket_->bind(bindAddress, static_cast<quint16>(port), mode)) {
        Log(common::info, "UDP socket bind success");
    } else {
        Log(common::error, "UDP socket bind failed: " + listen_socket_->errorString().toStdString());
    }
    // A free listen port (0) gives a free scan port too.
    int const scanPort = port == 0 ? 0 : port + 1;
    if (portOk && scan_socket_->bind(bindAddress, static_cast<quint16>(scanPort), mode)) {
        Log(common::info, "Laser UDP socket bind success");
        // Set only after a successful bind. sendLaserScan and scanPort test it for a negative
        // value to learn whether the scan socket can be used.
        scan_fd_ = static_cast<int>(scan_socket_->socketDescriptor());
    } else {
        Log(common::error, "Laser UDP socket bind failed: " + scan_socket_->errorString().toStdString());
    }
    if (listen_socket_->state() != QAbstractSocket::BoundState) {
        // Frames are still sent when the listen port is taken: from a socket of their own.
        fallback_fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fallback_fd_ >= 0) {
            // Switching V6ONLY off lets this IPv6 socket reach IPv4 targets too, in the mapped
            // form that sendDatagramFrom builds.
            int off = 0;
            ::setsockopt(fallback_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
    }
    if (connect(listen_socket_, &QUdpSocket::readyRead, this, &DeviceMaster::readyRead_Slot)) {
        Log(common::info, "UDP socket connect success");
    } else {
        Log(common::error, "UDP socket connect failed: " + listen_socket_->errorString().toStdString());
    }

    // Peers: the configured controller address only. A record without one (a new section that sorts
    // before the link's own, a typing error) takes no datagram at all: commands from anyone on the
    // network would otherwise move the robot.
    in_addr parsed{};
    if (inet_pton(AF_INET, target_ip_.toStdString().c_str(), &parsed) == 1) {
        // Stored in host byte order, the order in which QHostAddress reports a sender, so
        // acceptSender can compare plain integers.
        peer_address_ = ntohl(parsed.s_addr);
        peer_configured_ = true;
    } else {
        Log(common::error, "no controller address configured (portName \"" + target_ip_.toStdString() +
                               "\"): datagrams from every sender are refused; set portName in the link's section");
    }

    getDefaultMapName();
    Log(common::info, "Listen on port:" + listen_port_.toStdString());
    odom_type_ = odomType;
    // Runs before the worker threads start and before this object's event loop can deliver a
    // datagram, so the decoder is seeded ahead of the first frame. It may sleep between tries,
    // which delays the constructor.
    readStoredPose();
    // Type 6 gets no interpolator; PrepearPack then sends the latest pose with its own timestamp
    // instead of moving it forward to the current time.
    if (odom_type_ != 6) interpolator_ = std::make_shared<Com::SE2Interpolator>(3000.0, 5, 1000.0);
    if (!decoder_.refusal().empty()) Log(common::error, decoder_.refusal());

    capacity_thread_ = std::thread([this] { capacityLoop(); });
    cleanup_thread_ = std::thread([this] { cleanupLoop(); });
    // The table is filled before the dispatcher thread is created, so that thread starts with it
    // complete.
    buildCommandTable();
    if (sources_.runDispatcher) command_thread_ = std::thread([this] { parseDataMain(); });

    std::ostringstream params;
    params << "target_ip_:" << target_ip_.toStdString() << ",target_port:" << target_port_.toStdString()
           << "m_d:" << m_d_ << ", wheel_diameter" << wheel_diameter_;
    Log(common::info, params.str());
    // Registers the name "Odometry" with the watcher; decodeOdometry feeds the same name after
    // each published frame, so the two strings must stay equal.
    framework::ModuleImpl::call(YQ_SENDER, "add_to_watcher", std::string("Odometry"), 150);

    can_sender_ = sources_.canSink();
    std::string error;
    // A failure here is only logged. The link goes on without CAN, because sendCurrentPoseCan
    // returns at once while can_ready_ is false.
    can_ready_ = can_sender_ != nullptr && can_sender_->open(sources_.canInterface, &error);
    if (can_ready_) {
        Log(common::info, "Independent pose CAN initialized on " + sources_.canInterface);
    } else {
        Log(common::error, "Independent pose CAN initialization failed: " + error);
    }
}

DeviceMaster::~DeviceMaster() {
    {
        // The flag is set under the mutex the loops wait with. Without it, a loop could test the
        // flag, miss the notification and sleep for another whole period.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    // Joined with stop_mutex_ released, since both loops must take it again before they can see
    // the flag. A round already under way is finished first.
    if (capacity_thread_.joinable()) capacity_thread_.join();
    if (cleanup_thread_.joinable()) cleanup_thread_.join();
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // The dispatcher has its own flag and condition, tied to the command queue's mutex, and is
        // stopped after the two periodic threads.
        dispatcher_stopping_ = true;
    }
    queue_changed_.notify_all();
    if (command_thread_.joinable()) command_thread_.join();
    // The relocation worker may still be starting the monitor; then the monitor is stopped.
    if (reloc_worker_.valid()) reloc_worker_.wait();
    // A start-or-stop mapping job sends its answer through the socket: it ends before the socket goes.
    if (mapping_job_.valid()) mapping_job_.wait();
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (monitor_thread_.joinable()) monitor_thread_.join();
    }
    if (can_sender_) can_sender_->close();
    {
        // Taken so that no sendDatagram is halfway through using a descriptor. Afterwards the
        // listen socket is no longer bound and the fallback is -1, so a late send returns false
        // instead of writing to a closed descriptor.
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (listen_socket_ != nullptr) listen_socket_->abort();
        if (fallback_fd_ >= 0) ::close(fallback_fd_);
        fallback_fd_ = -1;
    }
}

void DeviceMaster::Log(common::LogLevel level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("driver"),
                                       level, text);
}

void DeviceMaster::readStoredPose() {
    std::string text;
    int result = 0;
    for (int attempt = 0; attempt < sources_.storedPoseTries; ++attempt) {
        // The pause lies between tries, not before the first: 3 tries sleep twice. With 0 tries
        // the loop is skipped and the pose counts as not found.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sources_.storedPosePauseMs));
        // Text and result are cleared for every try, so nothing from a failed query is taken for
        // an answer.
        text.clear();
        result = 0;
        framework::ModuleImpl::call(YQ_SENDER, "DB_Get_Data", std::string("autoReloc"), text, result);
        if (result == 1) break;
    }
    if (result != 1) {
        Log(common::info, "get autoReloc Failed");
        return;
    }
    tagHistoryLocInfo info;
    JsonMaker::Maker::JsonToObject(info, text);  // a member that does not parse stays 0
    // The decoder goes on from the stored odometry pose, while the stored localization pose is
    // only logged. Mixing them up would start odometry in the wrong frame.
    decoder_.seed(info.odom_pose);
    std::ostringstream line;
    line << "get autoReloc " << info.loc_pose.x << " " << info.loc_pose.y << " " << info.loc_pose.theta;
    Log(common::info, line.str());
    // Publishes the restored pose at zero speed, stamped with the current time, so listeners have
    // a position before the first controller frame.
    algo::RobotState seed(info.odom_pose, algo::RobotSpeed(), static_cast<std::uint64_t>(sources_.wallMs()));
    framework::ModuleImpl::call(YQ_SENDER, "odometry", seed);
}

void DeviceMaster::cleanupLoop() {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // wait_for returns the predicate's value: false when the period ran out, which means work, and
    // true when stopping, which ends the loop. The first cleanup therefore comes one full period
    // after the start.
    while (!stop_changed_.wait_for(lock, std::chrono::milliseconds(sources_.cleanupPeriodMs),
                                   [this] { return stopping_; })) {
        // The work runs unlocked; otherwise the destructor and the other periodic loop would have
        // to wait for the mutex until it ended.
        lock.unlock();
        ClearMapFile();
        lock.lock();
    }
}

void DeviceMaster::capacityLoop() {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // Same pattern as cleanupLoop with its own period; both loops share the stop flag, so one
    // notify_all wakes them together.
    while (!stop_changed_.wait_for(lock, std::chrono::milliseconds(sources_.capacityPeriodMs),
                                   [this] { return stopping_; })) {
        lock.unlock();
        SendCapacityStatus();
        lock.lock();
    }
}

bool DeviceMaster::acceptSender(QByteArray const& /*address*/, std::uint32_t ipv4, bool isIpv4) {
    // Only the address is compared, not the port, so the controller may send from a port that
    // changes.
    if (peer_configured_ && isIpv4 && ipv4 == peer_address_) return true;
    // insert reports whether the sender is new, which limits the warning to one per address.
    // Senders without an IPv4 form are all stored as 0 and so share a single warning.
    if (strangers_.size() < kMaxReportedStrangers && strangers_.insert(isIpv4 ? ipv4 : 0).second) {
        std::string const why = peer_configured_ ? ", not the controller's address " + dotted(peer_address_)
                                                 : std::string(": no controller address configured (portName)");
        Log(common::warn, "Dropping datagrams from " + (isIpv4 ? dotted(ipv4) : std::string("an IPv6 sender")) + why);
    }
    return false;
}

void DeviceMaster::readyRead_Slot() {
    Log(common::info, "Recv a Packet: ");
    std::vector<QByteArray> batch;
    // Takes every waiting datagram: QUdpSocket does not signal readyRead again while an earlier
    // one is left unread.
    while (listen_socket_->hasPendingDatagrams()) {
        QNetworkDatagram const datagram = listen_socket_->receiveDatagram();
        QByteArray const data = datagram.data();
        // The frame type is at index 3, so fewer than 4 bytes cannot form a frame. Such a datagram
        // is dropped before it can change the reply peer.
        if (data.size() <= 3) continue;
        bool isIpv4 = false;
        std::uint32_t const ipv4 = datagram.senderAddress().toIPv4Address(&isIpv4);
        if (!acceptSender(QByteArray(), ipv4, isIpv4)) continue;
        std::string const address = isIpv4 ? dotted(ipv4) : datagram.senderAddress().toString().toStdString();
        int const port = datagram.senderPort();
        {
            std::lock_guard<std::mutex> lock(socket_mutex_);
            // Replies go to the sender of the latest accepted datagram. Address and port change
            // under one lock, so replyPeer never returns a mixed pair.
            ros_ip_ = address;
            ros_port_ = port;
        }
        batch.push_back(data);
        Log(common::info, "Sender IP: " + address + ", Port: " + std::to_string(port));
        Log(common::debug, "Recv a Packet: " + hexDump(data));
    }
    Log(common::debug, "m_dataBuffer.size:" + std::to_string(batch.size()) + " 0");
    if (!batch.empty()) parseData(batch);
    // exchange returns the old value, so just one caller in the process sees false and publishes
    // the versions, even if two links get here together.
    if (!dataPoolVersionsSet().exchange(true)) {
        framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("brd_version"), std::string("hx1.0.0"));
        framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("battery_version"),
                                    std::string("st1.0.0"));
    }
}

void DeviceMaster::parseData(std::vector<QByteArray> const& batch) {
    for (QByteArray const& frame : batch) {
        // A frame starts with 0xAC 0xED and carries its type at index 3. The casts matter: where
        // char is signed, 0xAC would read as a negative number and never match.
        if (frame.size() < 4 || static_cast<std::uint8_t>(frame[0]) != 0xAC ||
            static_cast<std::uint8_t>(frame[1]) != 0xED) {
            continue;
        }
        if (static_cast<std::uint8_t>(frame[3]) == 0x0A) {
            Log(common::info, "Recieve odom msg ###############");
            // The last byte is the check byte over everything before it: for a 20-byte frame it is
            // computed from bytes 0 to 18 and compared with byte 19.
            if (SendLocData::checkByte(frame.left(frame.size() - 1)) != frame[frame.size() - 1]) {
                Log(common::info, "Failed to pass the Check ###############");
                continue;
            }
            // Odometry is decoded right here on the receiving thread and does not wait behind
            // queued commands.
            decodeOdometry(frame);
            continue;
        }
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Room is made before the new frame is added, so the queue never grows past the limit and
        // the newest commands survive.
        if (command_queue_.size() >= kCommandQueueLimit) {
            command_queue_.pop_front();
            Log(common::warn, "command queue full: the oldest command frame is dropped");
        }
        // Queued as a pair: the type as a one-byte array, and the whole frame including its
        // header.
        command_queue_.emplace_back(frame.mid(3, 1), frame);
        queue_changed_.notify_one();
    }
}

void DeviceMaster::decodeOdometry(QByteArray const& frame) {
    // For a type without a decoder the frame is ignored: nothing is published and the watcher is
    // not fed.
    if (!OdometryDecoder::hasDecoder(odom_type_)) return;
    if (odom_type_ == 2) Log(common::info, "parseDiffSpeed ###############");
    // Held until the pose has been published and stored, so poses from several links do not
    // interleave. odomPose takes the same non-recursive mutex; a handler calling it on this thread
    // during the publication would deadlock.
    std::lock_guard<std::mutex> lock(decodingMutex());
    OdometryStep const step = decoder_.decode(frame, sources_.wallMs());
    // A frame can be decoded without giving a pose; then its log lines are written, but neither
    // the bus, the watcher nor the interpolator sees it.
    if (!step.publish) {
        for (auto const& line : step.logs) Log(line.first, line.second);
        return;
    }
    algo::RobotState state = step.state;
    framework::ModuleImpl::call(YQ_SENDER, "odometry", state);
    framework::ModuleImpl::call(YQ_SENDER, "feed_dog", std::string("Odometry"));
    if (interpolator_) {
        if (odom_type_ == 1) Log(common::info, "add odomInter, cur_time: " + std::to_string(state.timestamp));
        // Stored under the state's own timestamp in milliseconds, the same scale PrepearPack uses
        // for its lookups.
        interpolator_->add(static_cast<double>(state.timestamp), se::SE2(state.x, state.y, state.theta));
    }
    for (auto const& line : step.logs) Log(line.first, line.second);
}

// Sends to the configured controller address, not to the reply peer. The result is 1 whether or
// not anything was sent, so it says nothing about delivery.
int DeviceMaster::writeToSocket(QByteArray& frame) {
    bool portOk = false;
    int const port = target_port_.toInt(&portOk);
    if (portOk) sendDatagram(frame, QHostAddress(target_ip_), port);
    return 1;
}

void DeviceMaster::writeDatagramTo(QByteArray const& datagram, std::string const& ip, int port) {
    sendDatagram(datagram, QHostAddress(QString::fromStdString(ip)), port);
}

bool DeviceMaster::sendDatagram(QByteArray const& frame, QHostAddress const& target, int port) {
    // Held during the send as well, so the destructor cannot close the descriptor between choosing
    // and using it. Callers must not hold socket_mutex_ already.
    std::lock_guard<std::mutex> lock(socket_mutex_);
    int fd = fallback_fd_;
    // The bound listen socket is preferred, so the receiver sees the listen port as the source;
    // the fallback socket has a port picked by the system.
    if (listen_socket_ != nullptr && listen_socket_->state() == QAbstractSocket::BoundState) {
        fd = static_cast<int>(listen_socket_->socketDescriptor());
    }
    return sendDatagramFrom(fd, frame, target, port);
}

bool DeviceMaster::sendDatagramFrom(int fd, QByteArray const& frame, QHostAddress const& target, int port) {
    // An address text that does not parse gives a null QHostAddress and ends here, as does a
    // descriptor that was never opened.
    if (fd < 0 || port <= 0 || port > 65535 || target.isNull()) return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<std::uint16_t>(port));
    Q_IPV6ADDR const v6 = target.toIPv6Address();  // an IPv4 address maps to ::ffff:a.b.c.d
    std::memcpy(&to.sin6_addr, v6.c, 16);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // The address family must match the socket's. A socket bound to one IPv4 address is AF_INET
    // and would refuse the IPv6 form built above, so the target is written again as a sockaddr_in;
    // a real IPv6 target cannot be reached from it.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET) {
        if (target.protocol() != QAbstractSocket::IPv4Protocol) return false;
        sockaddr_in to4{};
        to4.sin_family = AF_INET;
        to4.sin_port = to.sin6_port;
        to4.sin_addr.s_addr = htonl(target.toIPv4Address());
        // A result of 0 or more means that the system accepted the datagram, not that it arrived.
        return ::sendto(fd, frame.constData(), static_cast<std::size_t>(frame.size()), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&to4), sizeof to4) >= 0;
    }
    return ::sendto(fd, frame.constData(), static_cast<std::size_t>(frame.size()), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
}

void DeviceMaster::sendLaserScan(std::shared_ptr<algo::LaserItem> const& scan) {
    if (scan_fd_ >= 0 && scan) {
        // The receive path may move the reply peer meanwhile: one copy, taken under its lock.
        std::pair<std::string, int> const peer = replyPeer();
        FileRequestUdpServer server(nullptr, [this](common::LogLevel level, std::string const& text) { Log(level, text); });
        // Keeps the datagrams of two scans from mixing when two threads send at once;
        // parseSendLaserScan takes the same mutex.
        std::lock_guard<std::mutex> lock(scan_mutex_);
        server.sendLaserScan(
            [this](QByteArray const& datagram, std::string const& ip, int port) {
                sendDatagramFrom(scan_fd_, datagram, QHostAddress(QString::fromStdString(ip)), port);
            },
            scan, peer.first, std::to_string(peer.second + 1));
    }
    // Logged even when the scan socket is not bound and nothing was sent.
    if (scan) logScanPose(*scan);
}

void DeviceMaster::parseSendLaserScan(std::shared_ptr<algo::LaserItem> const& scan) {
    if (!scan) return;
    std::pair<std::string, int> const peer = replyPeer();
    FileRequestUdpServer server(nullptr, [this](common::LogLevel level, std::string const& text) { Log(level, text); });
    {
        std::lock_guard<std::mutex> lock(scan_mutex_);
        // Here the scan leaves through the listen socket and goes to the peer's own port. Each
        // datagram takes socket_mutex_ while scan_mutex_ is held, so code holding socket_mutex_
        // must not ask for scan_mutex_.
        server.sendLaserScan([this](QByteArray const& datagram, std::string const& ip,
                                    int port) { writeDatagramTo(datagram, ip, port); },
                             scan, peer.first, std::to_string(peer.second));
    }
    logScanPose(*scan);
}

void DeviceMaster::writeToRosSocket(QByteArray& frame) {
    std::pair<std::string, int> const peer = replyPeer();
    Log(common::info, "Send to ROS: ip:" + peer.first + " port:" + std::to_string(peer.second));
    writeDatagramTo(frame, peer.first, peer.second);
}

void DeviceMaster::logScanPose(algo::LaserItem const& scan) {
    std::ostringstream line;
    line << "laser loc_pose:" << scan.extra[0] << "," << scan.extra[1] << "," << scan.extra[2];
    Log(common::info, line.str());
}

int DeviceMaster::scanPort() const {
    if (scan_fd_ < 0) return 0;
    // The system is asked for the port because a scan socket bound with port 0 gets a number that
    // is stored nowhere else. sockaddr_storage has room for either address family.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(scan_fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

void DeviceMaster::onTimer() {
    QByteArray frame;
    PrepearPack(frame);
    writeToSocket(frame);
}

void DeviceMaster::PrepearPack(QByteArray& out) {
    // Held to the end, so the pose, the map name and the map identifier in one frame belong
    // together.
    std::lock_guard<std::mutex> lock(pose_mutex_);
    double x = latest_state_.x;
    double y = latest_state_.y;
    double theta = latest_state_.theta;
    std::uint64_t timestamp = latest_state_.timestamp;
    if (interpolator_) {
        Log(common::info, "odom_inter is OK");
        std::int64_t const now = sources_.wallMs();
        se::SE2 origin_odom;
        se::SE2 new_odom;
        double aux = 0.0;
        // Looks up the odometry at the time of the localization pose and then at the current time.
        // If either lookup fails, the pose is sent unmoved with its old timestamp.
        bool const b1 = interpolator_->get(static_cast<double>(timestamp), origin_odom, aux);
        Log(common::info, "targetT:" + std::to_string(aux));
        bool const b2 = interpolator_->get(static_cast<double>(now), new_odom, aux);
        Log(common::info, "cur_time:" + std::to_string(now) + " ,send_pose_.timestamp:" + std::to_string(timestamp) +
                              ",b1: " + std::to_string(b1) + ", b2: " + std::to_string(b2));
        Log(common::info, "origin_odom" + bracket(origin_odom));
        Log(common::info, "new_odom" + bracket(new_odom));
        if (b1 && b2) {
            // The odometry motion between the pose's time and now, in the frame of the odometry pose at
            // the pose's time, applied to the localization pose.
            algo::orientedpoint<double, double> const loc(x, y, theta);
            // With loc = (2, 3, pi/2), origin_odom = (10, 0, 0) and new_odom = (10.5, 0, 0), the
            // robot drove 0.5 forward; the inner step gives (2, -7, pi/2) and the outer one (2,
            // 3.5, pi/2).
            algo::orientedpoint<double, double> const bridged =
                compose(compose(loc, inverse({origin_odom.x, origin_odom.y, origin_odom.theta})),
                        {new_odom.x, new_odom.y, new_odom.theta});
            x = bridged.x;
            y = bridged.y;
            theta = bridged.theta;
            // The pose now describes the current moment, so its timestamp has to move along with
            // it.
            timestamp = static_cast<std::uint64_t>(now);
        }
    }
    std::ostringstream line;
    line << "Send Location data: " << x << "," << y << "," << theta << ", timestamp:" << timestamp;
    Log(common::info, line.str());
    SendLocData encoder;
    // Appended, so bytes already in out stay in front. The coordinates are narrowed to float for
    // the frame.
    out += encoder.setLocWithiMapId(static_cast<float>(x), static_cast<float>(y), static_cast<float>(theta),
                                    static_cast<long>(timestamp), map_name_, map_id_);
}

void DeviceMaster::sendCurrentPoseCan() {
    if (!can_ready_ || !can_sender_) return;
    pose_can::CurrentPose pose;
    double theta = 0.0;
    std::string name;
    {
        // Everything needed is copied under the lock and sent after it is released, so a slow CAN
        // bus does not hold up SendPose.
        std::lock_guard<std::mutex> lock(pose_mutex_);
        pose.x = latest_state_.x;
        pose.y = latest_state_.y;
        theta = latest_state_.theta;
        name = map_name_;
    }
    std::string error;
    pose_can::CurrentPoseFrame frame;
    // The short-circuit keeps a frame that failed to encode from being sent. Any failure ends the
    // call, so no yaw follows a position that was not sent.
    if (!pose_can::encodeCurrentPosition(pose, frame, &error) || !can_sender_->sendFrame(frame, &error)) {
        Log(common::error, "Send current position CAN failed: " + error);
        return;
    }
    if (!pose_can::encodeCurrentYaw(theta, frame, &error) || !can_sender_->sendFrame(frame, &error)) {
        Log(common::error, "Send current yaw CAN failed: " + error);
        return;
    }
    // Calls 1 to 9 return here and the tenth goes on to send the map name. Only calls that sent
    // both position and yaw are counted.
    if (++map_name_counter_ <= 9) return;
    map_name_counter_ = 0;
    // The counter is already reset, so with no map name the next attempt comes ten successful
    // calls later.
    if (name.empty()) return;
    if (!pose_can::encodeMapName(name, frame, &error) || !can_sender_->sendFrame(frame, &error)) {
        Log(common::error, "Periodically send map name CAN failed: " + error);
    }
}

void DeviceMaster::SendPose(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(pose_mutex_);
    // Only stores the state; onTimer and sendCurrentPoseCan pick it up when they next run, and
    // states replaced in between are never sent.
    latest_state_ = state;
}

void DeviceMaster::setCurrentMap(std::string const& name, std::string const& identifier) {
    std::lock_guard<std::mutex> lock(pose_mutex_);
    // Name and identifier change under one lock, so PrepearPack cannot pair a new name with an old
    // identifier.
    map_name_ = name;
    map_id_ = identifier;
}

int DeviceMaster::SendData2Device(QString const& /*name*/, QIVariantMap const& map) {
    // Handled by onSendData through the connection made in the constructor; Qt queues the call
    // when the emitting thread is not the one this object lives in.
    emit SendData(map);
    return 1;
}

void DeviceMaster::onSendData(QIVariantMap map) {
    // Driver-family tasks reach the link here; no controller frame carries them.
    Log(common::debug, "device data with " + std::to_string(map.size()) + " entries");
}

bool DeviceMaster::takeCommand(std::pair<QByteArray, QByteArray>& out) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Does not wait: on an empty queue it returns false at once and leaves out unchanged.
    if (command_queue_.empty()) return false;
    out = command_queue_.front();
    command_queue_.pop_front();
    return true;
}

std::size_t DeviceMaster::queuedCommands() const {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // A snapshot only; the receive path or the dispatcher may change the queue as soon as the lock
    // is released.
    return command_queue_.size();
}

// After binding to port 0 this is the port the system chose, which listen_port_ does not show.
int DeviceMaster::localPort() const { return listen_socket_ != nullptr ? listen_socket_->localPort() : 0; }

std::string DeviceMaster::localAddress() const {
    if (listen_socket_ == nullptr || listen_socket_->state() != QAbstractSocket::BoundState) return std::string();
    return listen_socket_->localAddress().toString().toStdString();
}

std::pair<std::string, int> DeviceMaster::replyPeer() const {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    return {ros_ip_, ros_port_};
}

algo::RobotState DeviceMaster::latestState() const {
    std::lock_guard<std::mutex> lock(pose_mutex_);
    return latest_state_;
}

algo::orientedpoint<double, double> DeviceMaster::odomPose() const {
    // The decoder is guarded by the mutex all links share, so this call may wait for another
    // link's frame to be published.
    std::lock_guard<std::mutex> lock(decodingMutex());
    return decoder_.pose();
}

}  // namespace driver
