#pragma once
// comm::Display: the handler module "Display" of the operator display connections (protocol 2), shared
// by all of them and telling them apart by work mode only.
//
// Online check. The robot's identity comes with "uuid" (or, for a handler created after that one call,
// from the "Base" record). With a node of work mode 3 the handler advertises: it offers its first mode-2
// node's endpoint through the mode-3 nodes every second while the display has been silent for more than
// 5 s, and sends heartbeats (its uuid) through the mode-2 nodes otherwise. Without one it joins: an offer
// naming this robot, from a host that the display nodes' "offer_hosts" admit, creates a TCP client
// connection (mode 1) back to the offered endpoint through "create_nodes" and makes the link online;
// any datagram from the display keeps it online; the first check after more than 5 s of silence
// destroys the connection ("destory_nodes") and the link is offline until the next offer. Without any
// "offer_hosts" only the hosts the display records name are honoured (warned about once). An offer
// opens only a UDP or TCP connection (types 1, 2) with the display codec to one address.
//
// Trust: in the joining role tasks, relocations and settings are taken only from the connection made
// from the accepted offer while the display is online; a task that names a robot must name this one.
// In the advertising role they come on the robot's own server node (its allow_peers). shield_laser is
// bounded to 0-300 s.
//
// Inbound: a data-pool map of settings (each pair handled in key order, unknown keys passed on as
// "set::data_pool"), operator tasks ("task", "local_task", "lift_emergency_ui_resp"), heartbeats and
// offers. Operator tasks that need a response are remembered (bounded, oldest out) and their results
// ("task_result") ride in the robot record. Numeric settings that are no decimal int are dropped.
//
// Outbound, only while online (streams, DisplayStreams.cpp): the robot record, pose, speed and path as
// they come; scans at most every 200 ms per lidar and thinned to a third above 2200 points; clouds at
// most every 600 ms per lidar in pieces of 3000 points; camera images at most every 400 ms per camera
// as 8-bit gray JPEG in pieces of 19900 bytes. Everything goes to the mode-1 nodes.
//
// Threading: bus names run on their callers' threads, on_data on the connections' threads, the check on
// its own joinable thread (or, for tests, on the caller of tick()). auto_info is guarded by m_infoLock,
// the task tables and each rate table by their own locks; no lock of the handler is held while data is
// sent or the bus is called. The destructor stops and joins the thread.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/point_cloud_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/LogThrottle.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/DisplayProto3.h"

struct stRobotBase;
struct stTask;

namespace cv {
class Mat;
}
namespace valgo {
struct ImageItem;
}

namespace comm {

// [a, b] for "a,b" (text before and after the first comma); [text, text] without a comma.
std::array<std::string, 2> SplitTwoIp(std::string const& text);

class Display : public DataHandler {
public:
    static constexpr char const* kName = "Display";
    // Milliseconds since the epoch (common::get_cur_ts by default).
    using WallClock = std::function<std::uint64_t()>;

    static constexpr std::uint64_t kSilenceMs = 5000;
    static constexpr std::uint64_t kLaserGapMs = 200;
    static constexpr std::uint64_t kImageGapMs = 400;
    static constexpr std::uint64_t kCloudGapMs = 600;
    static constexpr std::size_t kWholeScanPoints = 2200;
    static constexpr int kImagePieceBytes = 19900;
    static constexpr int kCloudPiecePoints = 3000;
    static constexpr std::size_t kDefaultTaskLimit = 256;

    // ownThread false: the check runs only when the caller calls tick() (tests).
    explicit Display(QString const& name = QString::fromLatin1(kName), WallClock clock = {}, bool ownThread = true);
    ~Display() override;

    int initialize() override { return 0; }
    void uninitialize() override;
    // A text becomes the identity; any other value goes to send_base_data. Always 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long socket) override;
    void on_status(emNetStatus status, unsigned long socket) override;

    // "uuid": sets the identity, decides the role and starts the check.
    void set_uuid(std::string const& uuid);
    int initial();
    void start_loop();
    void end_loop();
    // One pass of the online check (the thread runs it once a second).
    void tick();

    void recv_heart_beat(std::string uuid);
    void recv_auto_info(stAutoConnectInfo const& info);
    void lost_heart();
    void recv_base_data(VosVariant const& value);
    // True when key is one of the handler's own settings (handled here, not passed on).
    bool process_data_pool(std::string const& key, std::string const& value);

    // "task_result"
    void send_task_result(int const& command, int const& result, std::string const& task_id);

    // ---- streams (DisplayStreams.cpp) ----
    void send_laser_item(std::shared_ptr<algo::LaserItem> const& scan);
    void send_control_speed(algo::RobotSpeed const& speed);
    void send_current_state(algo::RobotState const& state);
    void send_current_path(std::vector<algo::RobotState> const& path);
    void send_base_info(stRobotBase const& base);
    void send_point_cloud(algo::PointCloudItem const& cloud);
    void send_img_data(std::shared_ptr<valgo::ImageItem> const& image);
    void send_base_data(VosVariant const& value);

    static void sparseLaser(std::shared_ptr<algo::LaserItem> const& in, algo::LaserItem& out);
    // JPEG of image as 8-bit gray at quality; colour and 16-bit images are turned into gray first,
    // other element types give an empty array (logged), as does a failed encode.
    static QByteArray Mat2ByteArray(cv::Mat const& image, int quality);
    // Pieces of at most kImagePieceBytes, all stamped with now.
    static QVector<valgo::ImagePackage> divideImgData(QByteArray const& bytes, std::uint64_t now);
    static QVector<algo::PointCloudItem> divideCloudData(algo::PointCloudItem const& cloud);

    // The bound of the two operator-task tables (at least 1).
    void setTaskLimit(std::size_t limit);

    // State, for status reports and tests.
    bool connected() const { return m_connected.load(); }
    bool advertising() const { return m_advertise.load(); }
    bool showPcloud() const { return m_showPcloud.load(); }
    bool showCamera() const { return m_showCamera.load(); }
    int imgQuality() const { return m_imgQuality.load(); }
    std::uint64_t lastHeartTime() const { return m_lastHeartTime.load(); }
    stAutoConnectInfo autoInfo() const;
    std::map<std::string, int> pendingTasks() const;
    std::map<std::string, int> taskResults() const;
    bool rateTablesEmpty() const;

private:
    void detectRole();
    stCommConfig linkRecord(stAutoConnectInfo const& info) const;
    bool offerHostAdmitted(std::string const& host, std::string& admitted);
    void handleTask(stTask task);
    // Tasks (relocations included) and settings act on the robot; the rest only informs.
    static bool actsOnRobot(VosVariant const& value);
    // True when a value that acts on the robot comes from the display session (and names this robot
    // where it names one); otherwise logged (at most once a second) and false.
    bool fromSession(VosVariant const& value, unsigned long socket);
    void signOfLife();
    void sendOut(VosVariant const& value);
    void runCheckThread();
    // Records of the nodes of mode, in node-key order.
    std::vector<stCommConfig> recordsOf(emWorkMode mode);
    void sendImage(valgo::ImageItem const& image);
    void sendCloud(algo::PointCloudItem const& cloud);

    WallClock const m_clock;
    bool const m_ownThread;

    std::atomic<bool> m_showPcloud{false};
    std::atomic<bool> m_showCamera{false};
    std::atomic<int> m_imgQuality{50};
    std::atomic<std::uint64_t> m_lastHeartTime{0};
    std::atomic<bool> m_advertise{false};
    mutable std::mutex m_infoLock;
    stAutoConnectInfo m_autoInfo;  // guarded by m_infoLock
    std::atomic<int> m_loopState{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_roleFromBase{false};  // started from the "Base" uuid; role decided at the first tick with nodes
    std::atomic<bool> m_warnedOpenOffers{false};
    common::LogThrottle m_refusalLog;

    mutable std::shared_mutex m_pendingLock;
    std::map<std::string, int> m_pendingTasks;  // guarded by m_pendingLock
    std::deque<std::string> m_pendingOrder;     // insertion order, oldest first
    mutable std::shared_mutex m_resultsLock;
    std::map<std::string, int> m_taskResults;  // guarded by m_resultsLock
    std::deque<std::string> m_resultsOrder;
    std::atomic<std::size_t> m_taskLimit{kDefaultTaskLimit};

    mutable std::mutex m_laserLock;
    std::map<int, std::uint64_t> m_prevLaserTime;
    mutable std::mutex m_imgLock;
    std::map<int, std::uint64_t> m_prevImgTime;
    mutable std::mutex m_cloudLock;
    std::map<int, std::uint64_t> m_prevCloudTime;

    std::mutex m_loopLock;
    std::condition_variable m_loopWake;
    std::thread m_thread;
};

}  // namespace comm
