#pragma once
// DeviceMaster: the robot's end of one link with a vehicle controller.
//
// Frames are those of SendLocData (AC ED, group, type, payload, XOR check byte). The endpoint owns two
// UDP sockets, the listen socket (receives every controller datagram, sends every frame to the
// controller) and the scan socket on the next port; it decodes odometry frames at once, queues command
// frames for the command dispatcher, sends the pose every 50 ms (onTimer) and the CAN pose frames every
// 100 ms (sendCurrentPoseCan), and sends notices for what happens on the robot.
//
// Peers: only datagrams from the configured controller address are taken (odometry and commands) and
// move the reply peer; other senders are dropped and each is logged once (the first 64). With no
// controller address configured (portName empty or no IPv4 address) every sender is refused, and an
// error line says so at construction.
//
// States: constructed on the worker thread (sockets bound, stored pose read, capacity thread running,
// CAN sink opened) -> destroyed on the worker thread (capacity thread stopped and joined, CAN closed,
// listen socket aborted).
//
// Threading:
//   - worker thread (the one that constructs it, with an event loop): receive path, odometry decoding,
//     onTimer, sendCurrentPoseCan, onSendData, destruction;
//   - any thread: SendPose, the notices, setCurrentMap, takeCommand and the accessors;
//   - capacity thread (own): SendCapacityStatus every capacity period.
//   Locks, none held while another is taken: socket_mutex_ (one datagram write; reply peer),
//   queue_mutex_ (command queue), pose_mutex_ (send pose, current map name and identifier),
//   calib_mutex_ (pending calibration ids). Odometry decoding holds the process-wide decoding mutex
//   while it publishes.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"
#include "yqDriver/OdometryDecoder.h"
#include "yqDriver/PoseCan.h"
#include "yqDriver/RobotMapStore.h"

class QHostAddress;
namespace algo {
struct LaserItem;
}
class QUdpSocket;
struct YqImuData;

namespace Com {
class SE2Interpolator;
}

using QIVariantMap = QMap<int, QVariant>;

namespace driver {

class MapUploadReceiver;

// What the endpoint reads from outside, with the system's defaults (see DeviceMaster.cpp).
struct DeviceMasterSources {
    // Wall clock, ms since the epoch (odometry and pose times). Default: common::get_cur_ts.
    std::function<std::int64_t()> wallMs;
    // Disk usage of the program's file system as a fraction 0..1; false with a reason when it cannot.
    // Default: statvfs of the folder of /proc/self/exe.
    std::function<bool(float& usage, std::string& error)> diskUsage;
    // The CAN pose sink. Default: a SocketCAN PoseCanSender.
    std::function<std::unique_ptr<pose_can::CanFrameSink>()> canSink;
    // Reads of the stored pose at construction, and the pause between them.
    int storedPoseTries = 21;
    int storedPosePauseMs = 50;
    // Period of the capacity status.
    int capacityPeriodMs = 500;
    // CAN interface name.
    std::string canInterface = "can0";
    // Monotonic milliseconds of the relocation monitor's 10 s. Default: std::chrono::steady_clock.
    std::function<std::int64_t()> steadyMs;
    // Whether the command dispatcher runs on its own thread (tests that drive it set false and call
    // dispatchQueued()).
    bool runDispatcher = true;
    // The data root, the robot's "bralon" folder: the site file is <root>/params/config_site.ini, the
    // map store <root>/map/, the recorded-data runs <root>/Data_log, the version file
    // <root>/version.conf. Default: the program's folder followed by "/.." (never $HOME); empty: no
    // site file and nothing written.
    std::string dataRoot;
    // Seconds since the epoch for the age of recorded-data runs. Default: time().
    std::function<std::int64_t()> nowSeconds;
    // Pause between two recorded-data clean-ups (the first comes one pause after construction).
    std::int64_t cleanupPeriodMs = 86400000;
    // Bounds of the uploaded maps kept on disk (MapUploadQuota): count and bytes, the oldest removed first.
    std::size_t uploadKeepMaps = 8;
    std::uint64_t uploadKeepBytes = std::uint64_t{2048} << 20;

    static DeviceMasterSources system();
};

class DeviceMaster : public QObject {
    Q_OBJECT

public:
    // Command frames waiting for the dispatcher beyond this are dropped (oldest first) with a log line.
    static constexpr std::size_t kCommandQueueLimit = 256;
    // Default reply peer until the controller's first datagram.
    static constexpr char const* kDefaultReplyAddress = "127.0.0.1";
    static constexpr int kDefaultReplyPort = 8987;

    // listenPort: decimal text ("0": a free port, for tests); targetIp/targetPort: the controller;
    // m_d: wheel base in metres; wheelDiameter: metres; odomType: chassis odometry kind;
    // useRecvOdomTimestamp: kind 1 stamps with the frame's time; listenHost: the local address both
    // sockets bind (empty: every address; an unreadable one is logged and every address taken).
    DeviceMaster(QString const& listenPort, QString const& targetIp, QString const& targetPort, double m_d,
                 double wheelDiameter, int odomType, bool useRecvOdomTimestamp,
                 DeviceMasterSources sources = DeviceMasterSources::system(), QString const& listenHost = QString());
    ~DeviceMaster() override;

    DeviceMaster(DeviceMaster const&) = delete;
    DeviceMaster& operator=(DeviceMaster const&) = delete;

    // Sorts one batch of received datagrams (worker thread).
    void parseData(std::vector<QByteArray> const& batch);
    // Sends one frame to the controller from the listen socket; returns 1 whatever happens.
    int writeToSocket(QByteArray& frame);

    // Pose output (worker thread).
    void onTimer();
    void PrepearPack(QByteArray& out);
    void sendCurrentPoseCan();

    // Stores the localization state to send (any thread).
    void SendPose(algo::RobotState const& state);
    // The current map name and identifier carried by the pose and location frames (any thread).
    void setCurrentMap(std::string const& name, std::string const& identifier);

    // Device-data path: hands the map to the worker thread, which sends nothing. Returns 1.
    int SendData2Device(QString const& name, QIVariantMap const& map);

    // Notices (any thread).
    void parseSendRosServiceResult(int code, bool ok);
    void OnLocationStatusResult();
    void parseSendLocationResult(bool ok);
    void parseSendMappingResult(bool ok);
    void SendMappingProgress(int progress);
    void SendErrModule(QString const& text);
    void SendIMUData(YqImuData const& sample);
    void parseSendTopCameraCalibrationResult(int const& command, int const& status, std::string const& taskId,
                                             std::vector<float> const& values);
    void SendCapacityStatus();
    // Sets the pending top-camera calibration task ids (the calibration commands set them).
    void setPendingCalibration(std::string const& startId, std::string const& endId);

    // Location counters (the module adds good flags).
    std::atomic<int> loc_flag_count_{0};
    std::atomic<int> loc_idle_count_{0};
    std::atomic<int> loc_flag_seen_{0};
    std::atomic<bool> task_accepted_{true};

    // The oldest queued command (type byte, frame); false when none waits.
    bool takeCommand(std::pair<QByteArray, QByteArray>& out);
    std::size_t queuedCommands() const;

    // Command dispatcher. A command type has a table entry: its repeat-filter key (empty: not
    // filtered), its receive and duplicate log lines, an optional frame check (a frame it rejects is
    // logged and dropped before the repeat filter, so it never opens the 500 ms window) and its
    // handler. Types without an entry are dropped silently. The dispatcher thread takes queued
    // commands in arrival order, one handler at a time.
    struct Command {
        std::string key;
        std::string receiveLine;
        std::string duplicateLine;
        std::function<bool(QByteArray const& frame, std::string& reason)> check;
        std::function<void(QByteArray const& frame)> handler;
        // Answers a rejected frame, for commands whose refusals are answered; may be empty.
        std::function<void(QByteArray const& frame, std::string const& reason)> rejected;
    };
    // True when the command may run (the key's time and frame are stored); false for a repeat of the
    // same key less than 500 ms (unsigned difference) after the last accepted one. Dispatcher thread.
    bool checkDuplicatePacket(std::string const& name, QByteArray const& frame);
    // Takes and handles queued commands until none is left; the dispatcher thread's step, public for tests
    // that drive the dispatcher without its thread.
    void dispatchQueued();
    // Site file of the robot (empty without a data root).
    std::string siteFile() const;
    // Refreshes the current map name (last component of "Robot/map_path") and identifier ("Robot/uuid")
    // from the site file; both keep their values when the path is missing or ends with '/'.
    void getDefaultMapName();
    std::pair<std::string, std::string> currentMap() const;
    // Answers the current map name (AC ED 22 14) after refreshing it.
    void parseCurMapName();

    // Relocation (type 0x02, 17 bytes: x mm, y mm, theta mrad as little-endian int32): the pose goes out
    // as a relocation task (command 1) from a worker of its own; then the relocation monitor answers
    // code 5 with success once ten good location reports in a row have come, or failure after 10 s.
    // A command that arrives while the previous worker runs is dropped.
    void parseReloc(QByteArray const& frame);
    void StartRelocMonitor();
    void Reloc_Result(bool ok);
    // Every location report (true: localized); counted only while the monitor runs.
    void OnLocationStatus(bool good);
    bool relocMonitorRunning() const { return monitor_running_.load(); }

    // Map switch (type 0x0C, 35 bytes: a 30-byte map name): a stored map (searchMap) with a plain name
    // goes out as a map-switch task (command 14) and is answered code 3 success at once; otherwise code 3
    // failure.
    void parseMapChange(QByteArray const& frame);
    // Map switch by name, with no reply to the controller: after refreshing the current map name, a
    // stored map other than the current one goes out as the same map-switch task; otherwise "switch map
    // failed" is logged.
    void Task_Switch_Map(std::string const& name);
    // Takes the name as the current map name and announces it on the pose CAN bus (when the CAN sender
    // opened); a name that cannot be encoded (empty) or a failed send is logged at the error level.
    // Worker thread, like the periodic pose frames.
    void curMapName(std::string const& name);
    // True when <root>/map/<name>.yaml.yqmap and <root>/map/vismap/<name>/detail_conf.json are
    // regular files; false for a name that is not a plain file name.
    bool searchMap(std::string const& name);
    std::string mapFolder() const;
    RobotMapStore mapStore() const;

    // Mapping (type 0x0D, 36 bytes: action byte, 30-byte map name): start (task 901 with the name, answer
    // code 1) or stop (task 902, answer code 2 with the stop result flag) on a job of its own; a command
    // while the previous job runs is answered with failure. A name that is not a plain map name is
    // answered with failure and no task.
    void parseStartMapping(QByteArray const& frame);
    // Incremental mapping (type 0x1C, same layout): start only on the current map (task 904, answer 7),
    // stop (task 905, answer 8 with the stop result flag). Dispatcher thread.
    void parseStartIncMapping(QByteArray const& frame);
    // Cancel mapping (type 0x16): task 906, exit-mapping answer with flag 1.
    void parseExitMapping();
    bool mappingJobRunning();

    // Map list (type 0x15): writes the list file and sends it in map-list chunks to the reply peer.
    void parseGetMapList();
    // Get map (type 0x0F) and get heat map (type 0x1A), 63-byte requests: the map's archive or heat map in
    // chunks to the reply peer, then result code 4 or 6 (FileRequestUdpServer). Dispatcher thread.
    void parseGetMapCmd(QByteArray const& frame);
    void parseGetHeatMap(QByteArray const& frame);
    // Erase (type 0x17, 35 bytes: a 30-byte map name): erase answer with flag 1 when the stored map was
    // removed, else 0.
    void parseEraseMap(QByteArray const& frame);
    bool eraseMap(std::string const& name);
    // One pass of the recorded-data clean-up (runs older than 7 days).
    void ClearMapFile();

    // Uploads (map archive 0x1D, map file 0x13, map pose 0x11), chunk frames reassembled by
    // MapUploadReceiver; nothing is answered. A completed map pose is written to <root>/map_pose.txt;
    // a completed archive is stored as "<name>.zip" (name: its first entry up to the last full stop; a name
    // that is not plain refuses the upload), checked and unpacked into the map folder (and for a map file
    // into <root>/dariz/data/, with "<name>.png" converted to PGM in both). Every stored archive counts
    // against the upload quota (MapUploadQuota, bounds in the sources): the oldest uploads beyond it are
    // removed, never the current map. Dispatcher thread.
    void parseMapZipFile(QByteArray const& frame);
    void parseMapFile(QByteArray const& frame);
    void parseMapPose(QByteArray const& frame);
    // Installs a completed map archive; false (logged) when any step failed.
    bool installMapArchive(QByteArray const& archive, bool mapFile);

    // Set configuration (type 0x0E, 41 bytes: nine big-endian floats): the camera1 mounting and the Laser1
    // pose written crash-safely into the robot's installation file; non-finite values refused.
    void parseSetConfig(QByteArray const& frame);
    // Version (type 0x20): the first line of the version file, or "No Version Config".
    void parseGetVersion(QByteArray const& frame);
    // Top-camera calibration (type 0x21): a start (1821) or end (1822) task whose id is kept for the result.
    void parseTopCameraCalibration(QByteArray const& frame);
    // <root>/params/config_install_<robot type>.ini, the type from the site file without '-' and '*';
    // empty without a data root or robot type.
    std::string installFile() const;
    std::string versionFile() const;
    std::pair<std::string, std::string> pendingCalibration();

    // Writes one datagram from the listen socket to ip:port (any thread).
    void writeDatagramTo(QByteArray const& datagram, std::string const& ip, int port);

    // Streams one scan from the scan socket to the reply peer's address and port + 1 (the peer read as one
    // copy under the socket lock), then logs the scan's pose. Scans of several lidar threads go out one
    // whole scan at a time. Any thread.
    void sendLaserScan(std::shared_ptr<algo::LaserItem> const& scan);
    // Streams one scan like sendLaserScan, but from the listen socket to the reply peer's own port.
    void parseSendLaserScan(std::shared_ptr<algo::LaserItem> const& scan);
    // Logs the reply peer and writes the frame to it as one datagram from the listen socket.
    void writeToRosSocket(QByteArray& frame);
    // The scan socket's own port (0 when it is not bound).
    int scanPort() const;

    // Accessors for the module and tests.
    int localPort() const;
    // The address the listen socket is bound to ("::" for every address; empty when not bound).
    std::string localAddress() const;
    std::pair<std::string, int> replyPeer() const;
    algo::RobotState latestState() const;
    algo::orientedpoint<double, double> odomPose() const;
    bool canReady() const { return can_ready_; }
    bool hasInterpolator() const { return interpolator_ != nullptr; }

signals:
    void SendData(QIVariantMap map);

private slots:
    void readyRead_Slot();
    void onSendData(QIVariantMap map);

private:
    void Log(common::LogLevel level, std::string const& text) const;
    void readStoredPose();
    void decodeOdometry(QByteArray const& frame);
    bool acceptSender(QByteArray const& address, std::uint32_t ipv4, bool isIpv4);
    void capacityLoop();
    void parseDataMain();
    void buildCommandTable();
    void relocWorker(QByteArray frame);
    void relocMonitor(std::int64_t startMs);
    void mappingJob(QByteArray frame);
    void cleanupLoop();
    bool sendDatagram(QByteArray const& datagram, QHostAddress const& target, int port);
    MapUploadReceiver& uploads();
    void takeUpload(QByteArray const& frame);
    bool storeMapArchive(QByteArray const& archive, bool mapFile, std::string& stored);
    bool unpackMapArchive(std::string const& archive, std::string const& name, std::string const& target);
    bool convertMapImage(std::string const& name, std::string const& folder, std::string const& data);
    static bool sendDatagramFrom(int fd, QByteArray const& datagram, QHostAddress const& target, int port);
    void broadcastMapSwitch(std::string const& name);
    void logScanPose(algo::LaserItem const& scan);

    DeviceMasterSources sources_;
    QString listen_port_;
    QString target_ip_;
    QString target_port_;
    double m_d_;
    double wheel_diameter_;
    int odom_type_ = 0;
    bool use_recv_odom_timestamp_;

    QUdpSocket* listen_socket_ = nullptr;  // child; worker thread
    QUdpSocket* scan_socket_ = nullptr;    // child; only sends
    int fallback_fd_ = -1;                 // send socket while the listen socket is unbound
    int scan_fd_ = -1;                     // the scan socket's descriptor once bound; fixed after construction
    std::mutex scan_mutex_;                // one scan's datagrams at a time

    mutable std::mutex socket_mutex_;
    std::string ros_ip_;  // guarded by socket_mutex_
    int ros_port_;        // guarded by socket_mutex_

    // Peers: the controller address when it is an IPv4 address; without one every sender is refused.
    bool peer_configured_ = false;
    std::uint32_t peer_address_ = 0;
    std::set<std::uint32_t> strangers_;  // worker thread

    mutable std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<std::pair<QByteArray, QByteArray>> command_queue_;  // guarded by queue_mutex_
    bool dispatcher_stopping_ = false;                             // guarded by queue_mutex_
    std::map<std::uint8_t, Command> commands_;                     // fixed after construction
    std::map<std::string, std::pair<std::int64_t, QByteArray>> duplicate_table_;  // dispatcher thread
    std::thread command_thread_;

    // Relocation: the last worker (dispatcher thread) and the monitor, which stops early (without an
    // answer) when the link goes.
    std::future<void> reloc_worker_;
    std::mutex monitor_mutex_;
    std::thread monitor_thread_;  // guarded by monitor_mutex_
    std::atomic<bool> monitor_running_{false};
    std::atomic<int> reloc_good_count_{0};

    std::unique_ptr<MapUploadReceiver> uploads_;  // dispatcher thread

    // The last start-or-stop mapping job (dispatcher thread; waited for at teardown).
    std::future<void> mapping_job_;

    OdometryDecoder decoder_;                             // worker thread (seeded at construction)
    std::shared_ptr<Com::SE2Interpolator> interpolator_;  // worker thread; absent for kind 6

    mutable std::mutex pose_mutex_;
    algo::RobotState latest_state_;  // guarded by pose_mutex_
    std::string map_name_;           // guarded by pose_mutex_
    std::string map_id_;             // guarded by pose_mutex_

    std::unique_ptr<pose_can::CanFrameSink> can_sender_;  // worker thread
    bool can_ready_ = false;
    unsigned map_name_counter_ = 0;  // worker thread

    std::mutex calib_mutex_;
    std::string start_calib_task_id_;  // guarded by calib_mutex_
    std::string end_calib_task_id_;    // guarded by calib_mutex_

    // Capacity thread and its stop.
    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;  // guarded by stop_mutex_
    std::thread capacity_thread_;
    std::thread cleanup_thread_;
};

}  // namespace driver
