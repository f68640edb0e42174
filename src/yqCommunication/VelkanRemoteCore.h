#pragma once
// velkan::VelkanRemoteCore: the work of the customer remote link's handler without the bus: the request
// queue, the single worker, login and user ids, the one current long connection, heartbeats, the
// manual-control authority and the dispatch of a control request through the command table. The
// handler module (VelkanRemoteHandler) wires it to the transport and the bus; tests drive it directly
// on an injected clock and stand-ins for the bus.
//
// Rules beyond the plain protocol, for a port that anyone on the network can reach:
//  - the password is kept only as a salted PBKDF2-SHA256 hash, compared in constant time; after
//    `loginFailuresPerMinute` failures within a minute from one peer address, that address's logins
//    are refused unchecked for `lockoutSeconds` (other addresses log in as before);
//  - the pause between a login answer and the closing of its connection is kept per connection, not
//    slept on the worker; frames that arrive on a connection being closed are dropped;
//  - a connection that carries no long connection `loginIdleSeconds` after it opened is closed, and
//    the transport is told which connection carries the long connection (markProven) so that it can
//    keep a place for a login when it is full of connections that never logged in;
//  - user ids are random (2 to 2^31 - 1), so the last login's id cannot be guessed; before any
//    successful login no user id opens a long connection;
//  - a bare connect leaves the long connection alone; a long-connection request closes the old one
//    only after its own checks passed (the newest client that logged in still wins);
//  - a running move follows only the frames of the connection that started it; a disconnect request
//    is honoured only from the long connection (from another one it closes just that connection);
//    the connection events 0xFFF1 and 0xFFF2 come only from the transport, never from a frame;
//  - an alarm shield longer than `maxShieldSeconds` is refused as a bad shield time;
//  - the queue holds at most `maxQueuedFrames`; newer frames past it are dropped, logged once a second;
//  - login frames are logged without their JSON.
//
// States: no long connection <-> one long connection (see ApplyReq). The worker runs from start() to
// stop() (both idempotent); runOnce() is the worker's step for tests that drive it without a thread.
//
// Threading: InsertNewReq, connectionOpened and connectionClosed on the transport's threads; everything
// else on the worker thread. The request lock guards the queue (and the dropped-frame count). The long
// connection, the authority flag, the user ids, the login throttle and the command table belong to the
// worker thread. The ports are called on the worker thread, never under the request lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "yqCommon/LogThrottle.h"
#include "yqCommon/log_level.h"
#include "yqCommunication/SystemControl.h"
#include "yqCommunication/VelkanType.h"

struct stTask;
namespace valgo {
struct ImageItem;
}

namespace velkan {

// Message types of the link.
enum MsgType : std::uint32_t {
    kMsgHeartbeat = 1,
    kMsgCapability = 2,
    kMsgControl = 3,
    kMsgControlToo = 4,
    kMsgDisconnect = 6,
    kMsgLongConnection = 0x20010,
    kMsgLogin = 0x200010,
    kMsgConnected = 0xFFF1,
    kMsgDisconnected = 0xFFF2,
};

// The login password as kept: "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>" (the key 32 bytes;
// hex digits may be separated by ':' as openssl prints them).
struct PasswordHash {
    int iterations = 0;
    std::string salt;  // bytes
    std::string key;   // bytes

    // No value for a text not of that form (or with fewer than 1000 iterations).
    static std::optional<PasswordHash> parse(std::string const& text);
    // A new hash of password with a random 16-byte salt.
    static PasswordHash make(std::string const& password, int iterations = 10000);
    // True when password gives the key; the keys are compared in constant time.
    bool matches(std::string const& password) const;
    std::string text() const;
};

struct VelkanSettings {
    static char const* const kDefaultUser;      // "root"
    static char const* const kDefaultPassword;  // the protocol's built-in password

    std::string user = kDefaultUser;
    // Empty: the built-in password (hashed at start, warned about at each start).
    std::string passwordHash;
    int loginFailuresPerMinute = 5;
    int lockoutSeconds = 60;
    int maxQueuedFrames = 1000;
    std::uint32_t maxFrameBytes = 1u << 20;
    int heartbeatIdleSeconds = 30;
    // A connection that opened no long connection within this time is closed.
    int loginIdleSeconds = 10;
    // Manual speed: the largest turn rate let through, in the unit the speed task carries (deg/s).
    double maxTurnDegPerSec = 5.0;
    // Waits for a task result, and for a picture or a scan (tests shorten them).
    int taskWaitMs = 10000;
    // The longest alarm shield a client may ask for; longer ones are refused like a bad time.
    int maxShieldSeconds = 300;
    int fetchWaitMs = 3000;
    RebootSettings reboot;  // for the handler's ProcessSystemControl
};

// What the core needs from outside; empty members get harmless defaults (no authority, nothing sent).
struct VelkanPorts {
    std::function<time_point()> now;                                   // system clock
    std::function<std::int64_t()> steadyMs;                            // log throttles, waits
    std::function<void(VKSdkClientFrame const&, std::uint64_t)> send;  // an answer to one connection
    std::function<void(std::uint64_t)> closeConnection;
    std::function<bool()> allocateAuth;       // "allocate_auth"
    std::function<void()> releaseAuth;        // "release_auth"
    std::function<void(int, int)> exception;  // "exception" code, level
    std::function<void(common::LogLevel, std::string const&)> log;
    std::function<void(int)> sleepMs;  // the manual drive's settling pause
    // The peer address of a connection ("" when unknown); called on the transport's and the worker's
    // threads.
    std::function<std::string(std::uint64_t)> peerAddress;
    // The connection now carries the long connection (the transport keeps it when full).
    std::function<void(std::uint64_t)> markProven;
    std::function<std::int32_t()> randomUserId;  // 2 .. 2^31 - 1
    // The bus calls of the command operations.
    std::function<void(stTask const&)> sendTask;                          // "task"
    std::function<void(int)> obstacleShield;                              // "obstacle_shield"
    std::function<void(int)> shutDown;                                    // "shut_down"
    std::function<void(int, int, std::string const&)> taskResult;         // "task_result"
    std::function<void(std::string const&)> setPod;                       // "vk_set_pod"
    std::function<void(common::LogLevel, std::string const&)> driverLog;  // category "driver"
    std::shared_ptr<SystemControl> system;                                // the reboot; none: refused
    // Told, outside the request lock, that a wait ("task", "image", "scan") has just been armed.
    std::function<void(char const*)> waitArmed;
};

struct SocketInfo {
    std::uint64_t socket_id = 0;
    std::uint32_t usr_id = 0;
    time_point heartbeat_time{};
    time_point request_time{};
};

class VelkanRemoteCore {
public:
    using CommandOp = std::function<void(VKSdkClientFrame const&, ControlCmd const&)>;

    VelkanRemoteCore(VelkanSettings settings, VelkanPorts ports, std::string robotId);
    ~VelkanRemoteCore();
    VelkanRemoteCore(VelkanRemoteCore const&) = delete;
    VelkanRemoteCore& operator=(VelkanRemoteCore const&) = delete;

    // Starts the worker unless it runs; stops and joins it (both may be called again).
    void start();
    void stop();
    bool running() const;

    // Enters op for a command kind; a kind already present keeps its first operation.
    void addCommand(std::string const& cmdType, CommandOp op);
    // Enters the link's own operations (drive, turns, lift, shields, pictures, scans, pod code,
    // recovery, reboot) for the kinds not entered yet.
    void addLinkCommands();

    // Transport side.
    void RecvOneFrame(VKSdkClientFrame&& frame, std::uint64_t connection);
    void connectionOpened(std::uint64_t connection);
    void connectionClosed(std::uint64_t connection);

    // The worker's step: checks the long connection's idleness, then applies the oldest frame or waits
    // up to waitMs for one. True when a frame was applied.
    bool runOnce(int waitMs);

    // Queue (request lock taken inside the first three; the searches run under the caller's lock).
    void InsertNewReq(VKSdkClientFrame&& frame);
    std::optional<VKSdkClientFrame> GetLatestFrame();
    bool WaitNewControlReq(int milliseconds);
    ControlCmdOpt ParseControlCmd(VKSdkClientFrame const& frame);
    // With a connection given, the three searches look only at frames of that connection: a running
    // move follows the long connection that started it, never another connection's frames.
    ControlCmdOpt FindNextSameFrame(ControlCmd const& cmd, std::deque<VKSdkClientFrame>& queue,
                                    std::optional<std::uint64_t> connection = std::nullopt);
    ControlCmdOpt FindLatestSameFrame(ControlCmd const& cmd, std::deque<VKSdkClientFrame>& queue,
                                      std::optional<std::uint64_t> connection = std::nullopt);
    void RemoveOldSameFrame(ControlCmd const& cmd, time_point threshold, std::deque<VKSdkClientFrame>& queue,
                            std::optional<std::uint64_t> connection = std::nullopt);
    std::mutex& requestLock() { return m_requestLock; }
    std::deque<VKSdkClientFrame>& requestQueue() { return m_queue; }  // under requestLock()
    std::size_t queuedFrames() const;
    std::uint64_t droppedFrames() const;

    // Worker side.
    void ApplyReq(VKSdkClientFrame const& frame);
    void SendResp(VKSdkClientFrame const& request, BaseResp& resp);
    void SendResp(VKSdkClientFrame const& request, LoginResp& resp);
    void SendSuccessResp(VKSdkClientFrame const& request, ControlCmd const& cmd);
    void SendFailResp(VKSdkClientFrame const& request, ControlCmd const& cmd, int code, std::string const& text);
    bool AllocateAuth();
    void ReleaseAuth();
    bool IsAuth() const { return m_auth; }
    void close(std::uint64_t connection);

    // Command operations (worker thread; VelkanRemoteCommands.cpp).
    void ApplyMove(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    bool SendSpeed(ControlCmd const& cmd);
    void StartManual();
    void StopManual();
    void ApplyRotate(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyDipanIO(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyRotateAllow(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyAlarmShield(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyReboot(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyPodCodeSet(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyImgGet(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyLadirGet(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void ApplyRecover(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void SetPodCode(std::string const& code);

    // Task waits. arm runs under the request lock; then, with the lock released, send runs (so that
    // a result reported while the task is being sent, even on the sending thread, is matched); then
    // the wait for a TaskNotify whose update returned true, up to timeoutMs (none: no limit). False on
    // the time-out or when the core stops.
    bool WaitTaskNotify(std::function<void()> const& arm, std::optional<int> timeoutMs,
                        std::function<void()> const& send = {}, char const* what = "task");
    void TaskNotify(std::function<bool()> const& update);
    // Sends the task through send after arming its id; the result text: empty for success, the code,
    // or "任务超时".
    std::string WaitTaskFinish(std::string const& taskId, std::function<void()> const& send = {});
    // Bus side (any thread): "task_result", "image", "origin_laser".
    void RecvTaskResult(int const& command, int const& code, std::string const& taskId);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> const& item);
    void UpdateLaser(algo::LaserData const& scan);
    // "vk_remote_<n>", n counted process-wide from 1.
    static std::string MakeTaskUniqueId();

    std::optional<SocketInfo> longConnection() const { return m_conn; }
    std::optional<std::int32_t> lastUserId() const { return m_lastUserId; }
    bool usingDefaultPassword() const { return m_defaultPassword; }
    std::string const& robotId() const { return m_robotId; }

private:
    void log(common::LogLevel level, std::string const& text) const;
    void broadcastException(int level);
    void ApplyLogin(VKSdkClientFrame const& frame);
    void ApplyLongConnection(VKSdkClientFrame const& frame);
    void ApplyCmd(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void CloseOldConn();
    void CreateNewConn(std::int32_t userId, std::uint64_t connection);
    void UpdateHeartBeat(VKSdkClientFrame const& frame);
    bool CheckHeartBeatTimeout() const;
    std::int32_t RequestNewUserId();
    bool CheckUserId(std::int32_t userId) const;
    // True while logins from peer are refused unchecked.
    bool loginLocked(std::string const& peer);
    void loginFailed(std::string const& peer);
    std::string peerOf(std::uint64_t connection);
    // Closes the login connections whose pause is over and the connections that stayed without a long
    // connection too long; the milliseconds until the next such closing is due (none: nothing pending).
    std::optional<std::int64_t> closeDue();
    void ProcessThread();
    bool stopping() const;
    void sendTask(stTask const& task);
    void authFailed(VKSdkClientFrame const& frame, ControlCmd const& cmd);
    void driverLine(std::string const& text);
    bool answerPicture(VKSdkClientFrame const& frame, ControlCmd const& cmd, int location, int deviceType,
                       std::string* failure);

    VelkanSettings const m_settings;
    VelkanPorts m_ports;
    std::string const m_robotId;
    PasswordHash m_password;
    bool m_defaultPassword = false;

    mutable std::mutex m_requestLock;
    std::condition_variable m_newRequest;
    std::deque<VKSdkClientFrame> m_queue;  // newest at the front; guarded by m_requestLock
    std::uint64_t m_dropped = 0;           // guarded by m_requestLock
    common::LogThrottle m_dropLog;

    // Worker thread only.
    bool m_auth = false;
    std::optional<std::int32_t> m_lastUserId;
    std::optional<SocketInfo> m_conn;
    std::map<std::string, CommandOp> m_commands;
    struct PeerLogins {
        std::deque<std::int64_t> failures;  // steady ms of recent failures
        std::int64_t lockedUntilMs = 0;
    };
    std::map<std::string, PeerLogins> m_logins;       // by peer address
    std::map<std::uint64_t, std::int64_t> m_closing;  // login connections -> steady ms of their closing
    common::LogThrottle m_closingLog;

    // Connections reported open and not closed since, with the steady ms of their opening and their
    // peer address; guarded by m_requestLock.
    struct OpenConnection {
        std::int64_t openedMs = 0;
        std::string peer;
    };
    std::map<std::uint64_t, OpenConnection> m_open;

    // Task waits and fetch slots; guarded by m_requestLock.
    struct ImageSlot;
    std::condition_variable m_taskCond;
    bool m_taskNotified = false;
    std::string m_awaitedTask;
    std::string m_taskResult;
    std::unique_ptr<ImageSlot> m_imageSlot;       // armed while a picture is awaited
    std::unique_ptr<algo::LaserData> m_scanSlot;  // armed while a scan is awaited

    std::thread m_worker;
    bool m_stop = false;  // guarded by m_requestLock

    static std::atomic<std::int32_t> s_taskCounter;
};

}  // namespace velkan
