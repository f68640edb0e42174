#pragma once
// comm::GlimpseServer: the robot's end of the visual-localization link (protocol 11, handler name
// "GlimpseServer", server node, work mode 2).
//
// An outside visual-localization engine connects as a client. The handler streams the robot's odometry,
// scans (location above 0), laser pose, docking state, dock target and lift height to the current
// engine connection, hands it relocation candidates one at a time and map changes, and turns what comes
// back into the robot's bus calls: poses and a successful relocation become "loc_state" (feeding the
// watchdog of that name), relocation progress "location_flag" and "task_result", faults "exception"
// (77, level), floor-tag detections "qr_detect", task results "task_result".
//
// Waits: "change_map" holds its caller until a peer is connected and then until the peer acknowledges
// the map change. The two waits together end after the wait time-out ([Glimpse] wait_timeout in seconds, default 30)
// with an error line, and while waiting write one line a second. They read an injectable clock and sleep.
//
// Bad input: a relocation result while no relocation runs, and poses or relocation results that are not
// finite or lie more than 10 km from the map's origin (or turn more than 2 pi), are dropped with a log
// line (at most one a second per kind); fault levels are clamped to 0-3 with a line.
//
// Trust: only the current engine connection is heard; values from any other accepted connection are
// dropped with a line. The node's allow_peers name who may connect. A connection that connects while
// there is no current engine, or while the current one has not been heard from within the silence limit
// (the wait time-out; never heard counts as silent), becomes current; otherwise it waits (one line). A
// waiting connection that sends while the current engine has been silent past the limit (counted from
// its last value, or from when it became current) becomes current and is heard. When the current engine
// closes, the most recently connected waiting connection becomes current. At most kMaxConnections are
// kept; a newcomer beyond that forgets the oldest waiting one, which stays unheard.
// "change_map" waits at most one wait time in all, for the peer and its acknowledgement together.
//
// Threading: bus names run on the callers' threads, on_data and on_status on the connection's thread.
// The relocation state is guarded by m_relocLock, never held across bus calls or sends; the odometry by
// m_odomLock; the open connections by m_peersLock (a leaf lock), which also serialises every change of
// the peer id; the peer id itself and the map-change flag are atomic, read without a lock.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "yqCommon/LogThrottle.h"
#include "yqCommunication/DataHandler.h"

struct stTask;

namespace comm {

struct GlimpseServerOptions {
    // Monotonic milliseconds; empty: DataHandler::steadyMs.
    std::function<std::int64_t()> steadyMs;
    // Sleeps the calling thread; empty: a real sleep.
    std::function<void(std::int64_t)> sleepMs;
    // Time-out of each wait in ms; below 0: from the setting (default 30 s).
    std::int64_t waitTimeoutMs = -1;
};

class GlimpseServer : public DataHandler {
public:
    static constexpr char const* kName = "GlimpseServer";
    static constexpr int kDefaultWaitTimeoutS = 30;
    // The robot exception code of a fault of the engine.
    static constexpr int kEngineFaultCode = 77;
    // The open connections this handler keeps (the current engine and those waiting).
    static constexpr std::size_t kMaxConnections = 8;

    explicit GlimpseServer(GlimpseServerOptions options = {});
    ~GlimpseServer() override;

    int initialize() override;
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    // Bus names.
    void set_task(stTask const& task);
    void update_odometry(algo::RobotState const& state);
    void update_laser(std::shared_ptr<algo::LaserItem> const& scan);
    void update_laser_pose(algo::RobotState const& state);
    void update_dock_state(algo::RobotState const& state);
    void change_map(std::string const& name);
    void update_lift_height(int const& height);
    void update_dock_target(algo::orientedpoint<double, double> const& pose);

    // Waits until a peer is connected: 0 then, -1 after the wait time-out or when the module stops.
    int initial();

    // For status reports and tests.
    std::uint64_t clientId() const { return m_clientId.load(); }
    bool mapChangeWaiting() const { return m_mapChangeWait.load() != 0; }
    bool relocating() const;
    std::int64_t waitTimeoutMs() const { return m_waitTimeoutMs; }

private:
    void send_reloc_pose();
    void sendToPeer(VosVariant const& value);
    void mapChange(VosVariant const& value);
    void relocationResult(VosVariant const& value);
    void enginePose(VosVariant const& value);
    void dropLine(common::LogThrottle& throttle, std::string const& text);
    // Waits until a peer is connected or deadline (steady ms): 0 or -1.
    int waitForPeer(std::int64_t deadline);
    // Whether data from client is heard, making it current when the current engine is silent past the
    // limit; on the connection's thread.
    bool hearFrom(std::uint64_t client);

    // An open connection: when it connected (its order), when it was last heard from (-1: never) and,
    // for the current one, when it became current.
    struct Peer {
        std::uint64_t id = 0;
        std::uint64_t order = 0;
        std::int64_t heardMs = -1;
        std::int64_t currentSinceMs = 0;
    };

    GlimpseServerOptions m_options;
    std::int64_t m_waitTimeoutMs;
    std::atomic<std::uint64_t> m_clientId{0};
    std::mutex m_peersLock;
    std::vector<Peer> m_peers;      // guarded by m_peersLock
    std::uint64_t m_peerOrder = 0;  // guarded by m_peersLock
    mutable std::mutex m_relocLock;
    std::string m_taskId;                              // guarded by m_relocLock
    int32_t m_relocIndex = 0;                          // guarded by m_relocLock
    std::vector<algo::RobotPoseWithCov> m_relocPoses;  // guarded by m_relocLock
    bool m_relocActive = false;                        // guarded by m_relocLock
    std::atomic<int32_t> m_mapChangeWait{0};
    mutable std::shared_mutex m_odomLock;
    algo::RobotState m_odometry;  // guarded by m_odomLock
    common::LogThrottle m_lateResults;
    common::LogThrottle m_badPoses;
    common::LogThrottle m_badResults;
    common::LogThrottle m_strangers;
    common::LogThrottle m_badLevels;
};

}  // namespace comm
