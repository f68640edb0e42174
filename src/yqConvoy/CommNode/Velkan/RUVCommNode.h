#pragma once
// convoy::RUVCommNode: the robot's end of the customer dispatch protocol over UDP. One node per
// configured connection, made by name ("RUVCommNode") from NodeFactory by a connection thread and
// handed to the dispatch controller, which calls Init() with itself.
//
// The node owns its event loop (a boost::asio::io_context) and the one thread that runs it: the socket
// (RuvUdpLink, below it the DatagramEntry), every receive and send completion, the node's repeating
// timers and the controller's own timer (built on getIoService()) all run there.
//
// States: constructed (socket bound, no receive, no thread, no timer) -> Init(controller) (receive
// armed, io thread running, replay timer every 200 ms, register timer every 100 ms, report timer made)
// -> Stop() (loop ended, thread joined; the object stays for its destructor) -> destroyed.
//
// Registration: REG every 100 ms (a new message id each) until REG_REPLY of 44 bytes with result 200;
// then the register timer stops and the state report runs with the report period (100 ms, or the one
// STATE_RESPORT_CFG set, clamped to 20 ms .. 60 s). While registration does not succeed, the link is
// repaired at most twice per phase: 180 s into the phase the socket is closed (and the configured
// watchdog stop command run), 3 s later the socket is rebuilt (and the start command run). A phase
// started while the socket is closed rebuilds it at once. All on the io thread, timers and stopwatch on
// ConvoyClock.
//
// Ability and battery: BASE_ABILITY_QUERY (36 bytes) is acknowledged and its report kept in the replay
// table until a BASE_ABILITY_REPORT_REPLY of 44 bytes with 200; the first GET_BATTERY_INFO_REQ (40 bytes)
// starts the battery report with its period (clamped like the state report's), later ones are only
// acknowledged.
//
// State report: one report per tick from the controller's real state; each STATE_REPORT_REPLY of 44
// bytes with result 200 resets the unanswered count and makes the controller send its heartbeat. When
// the reports stay unanswered for about net_timeout seconds (more than 10 x net_timeout ticks at the
// default 100 ms period, the same time at other periods) the reports stop, the local stop task
// "RUV_LOCAL_STOP_AGV" is queued for the controller and registration starts again.
// Init(nullptr) logs "m_RUVController is null init failed!!" and starts nothing.
//
// Tasks: a task message the node has already queued from the configured server (same message id, same
// bytes; TakenTasks) is answered again but not queued again, with a line; stops, pauses and cancels are
// queued every time. With [MiddleLayer] pin_server_port the server counts only from its own port.
//
// The node installs no handler for SIGINT or SIGTERM: those belong to the host's orderly shutdown,
// which ends the connection thread and so this node.
//
// Construction throws std::runtime_error (the connection thread reports it) when serverIp is empty or
// no dotted IPv4 address, serverPort is 0, the device number is 0 (uuid 0, missing or no number) or the socket cannot
// be bound. robotIp "any" binds every address; robotPort 0 picks a free port (logged; tests use it).
//
// Socket set-up after a close (initSocket): a bind that fails is logged ("端口绑定失败: " and the
// reason) and tried again on a 5 s timer of the loop; nothing sleeps, least of all under the socket
// mutex.
//
// Threading: the constructor, Init() and the destructor run on the connection thread; Stop() on any
// thread but the io thread; the sending operations (sendCommonReply) on any thread; initSocket and
// closeSocket post their work to the io thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yqCommon/ProcessRunner.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/ConfigRecords.h"
#include "yqConvoy/RobotJsonConfig.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace convoy {

class Config;

class RUVCommNode : public CommNode, public NodeServices {
public:
    // What the node is built from; settingsFromConfig() reads Config::instance().
    struct Settings {
        sMiddleLayerConf link;
        std::int32_t devNumber = 0;
        sRobotProperty device;         // the REG body
        std::int32_t netTimeout = 5;   // seconds (ticks / 10 at 100 ms) without report answer
        std::int32_t vehicleKind = 0;  // Config::VehicleKind; the forced lift depends on it
        // The Wi-Fi watchdog's stop and start commands of the link repair: program and arguments, run
        // without a shell; empty (the default) runs nothing.
        std::vector<std::string> wifiStopCommand;
        std::vector<std::string> wifiStartCommand;
        // The configuration object a map switch reads and writes (remapping table, server, site file);
        // null takes Config::instance() at the first map switch.
        Config* config = nullptr;
        // Time synchronisation (section "VkRUVFSM"): off by default; the sudo password (empty: sudo -n,
        // for a sudoers rule limited to the client), the client program and the run's time limit.
        bool ntpOpen = false;
        std::string ntpSudoPassword;
        std::string ntpClientPath{"/home/kv2704m/bralon/bin/ntp_client"};
        int ntpTimeoutMs = 30000;
    };
    // Runs one watchdog command (program and arguments). The default runs it detached through
    // common::runProcess; tests put a recorder in its place.
    using CommandLauncher = std::function<void(std::vector<std::string> const& command)>;
    // Runs the time synchronisation's sudo command to its end; common::runProcess by default, tests put
    // a small program in sudo's place through it.
    using ProcessRunner = std::function<common::ProcessResult(common::ProcessRequest const& request)>;
    static Settings settingsFromConfig();
    // Why a map switch may not hand the robot to nextIp:nextPort, "" when it may: the robot's own
    // endpoint (robotIp, or with "any" an address isOwnAddress takes, and the bound robotPort), or a
    // loopback address while configuredIp, the server in force, is none. nextIp is a dotted unicast address.
    static std::string nextServerRefusal(std::string const& configuredIp, std::string const& nextIp,
                                         std::uint16_t nextPort, std::string const& robotIp, std::uint16_t robotPort,
                                         std::function<bool(std::uint32_t)> const& isOwnAddress);
    // A configured command's words: split at blanks (no quoting, no shell).
    static std::vector<std::string> commandWords(std::string const& text);

    RUVCommNode();
    explicit RUVCommNode(Settings const& settings);
    ~RUVCommNode() override;

    bool Init(Controller* controller) override;
    void Stop() override;

    // The node's event loop; the controller builds its own timer on it.
    boost::asio::io_context& getIoService();

    // The bound UDP port (the configured one, or the one picked for port 0); 0 while the socket is closed.
    std::uint16_t localPort() const;
    // Whether Init() started the io thread and the loop has not been stopped.
    bool running() const;

    // The 40-byte common reply (NodeServices); the message counter is not used. Any thread.
    void sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) override;
    // Alarms (any thread): raised (occur 1) or ended (0); none in the first 15 s, (6, 8001) delayed to a
    // 60..90 s window, raised ones kept in the active list and reported ended 26 replay ticks after their
    // last raise; events go to the alarm server that ALERT_CFG named (a unicast address and a port), none
    // before (one warning, the alarm still enters the list).
    //
    // The other controller services. The lock-space triple is the node's state (3, 104, 0 until lock
    // spaces are requested). The self-check result answers the newest SENSOR_SELF_CHECK (0x0335 with 200
    // when passed, 201 when not); the maintenance report carries mileage and battery level. Lock-space and
    // search-path requests and the map-switch success are described below. takeTasks is the consumer
    // side of the task ring.
    //
    // Lock spaces: RequestLockSpace and ReleaseLockSpace build APPLY_LOCK_SPACE (64 bytes) and
    // RELEASE_APPLY_SPACE (60 bytes) at the controller's current x, y and keep them in the replay table,
    // resent every 200 ms with one message id until their reply, which must carry that id (a reply to no
    // pending request is ignored with a line); the triple (phase, space type, failure)
    // is read whole under its own mutex: (3, 104, 0) at first, 0 requesting, 1 releasing, 2 granted,
    // 3 released, 4 refused. ClearLockSpace sets (3, 109, failure) and leaves pending messages alone.
    // sendApplySearchPath sends the 36-byte online request once.
    //
    // Map switch: SWITCH_MAP (80 bytes, from the configured server only, through the receive path)
    // naming a unicast server with a port other than 0 (and, when [MiddleLayer] allowed_servers is set,
    // one of those), not the robot itself (nextServerRefusal), and a map that is a plain file name
    // (after the remapping table) queues one SwitchMap task numbered with the map-switch value (9000, +1 per accepted
    // success reply); one that asks for the server and map in force is answered at once with
    // SWITCH_MAP_REPLY (to the previous server when one is known, else to the server) and queues
    // nothing. onSwitchMapSuccess (the controller, any thread) makes the requested server the configured
    // one (Config, site file), keeps the previous one as the alternative endpoint (first switch, or
    // both address and port changed), points the link at the new server, keeps SWITCH_MAP_SUCCESS in the
    // replay table and registers again; once registered, each replay tick sends SWITCH_MAP_REPLY and the
    // notice to the alternative endpoint until SWITCH_MAP_SUCCESS_REPLY with 200, which the receive path
    // takes from that endpoint as well.
    //
    // Time sync: with ntpOpen, CHECK_TIME_CFG (62 bytes or more) is answered with 200 and, for a unicast
    // address outside 127/8 and a port other than 0, runs sudo with an argument list (the client, the
    // dotted address, the port), the password on its standard input ("-S") or "-n" when it is empty,
    // no shell. One run at a time, on a thread of the node that Stop() ends (the child is killed); a
    // run longer than ntpTimeoutMs is killed with a time-out line.
    void sendAlarm(std::int32_t main, std::int32_t sub, std::int32_t state, std::int32_t x, std::int32_t y) override;
    void RequestLockSpace(std::int32_t spaceType) override;
    void ReleaseLockSpace() override;
    void ClearLockSpace() override;
    LockSpaceState lockSpaceState() const override;
    void sendApplySearchPath() override;
    void sendSensorSelfCheckResult(std::int32_t result) override;
    void sendMaintainInfo(std::uint32_t mileage, std::int32_t battery) override;
    void onSwitchMapSuccess() override;
    bool takeTasks(std::vector<RUV::RcsTaskInfo>& tasks, int waitMs) override;
    // A RepeatedTimer on the node's loop (freed on the loop while it runs).
    std::unique_ptr<NodeTimer> makeTimer(std::function<void()> callback) override;

    // Queues a copy of `task` for the controller under `key` (makeTaskId's key when empty); task number 0
    // gives priority 0. Urgent tasks (stop, pause, cancel) use the ring's reserve. False, with an error
    // line, when the ring has no room: a task handler checks hasTaskRoom() before it acknowledges.
    bool addTask2Buff(RUV::RcsTaskInfo task, std::string const& key, bool urgent = false);
    static bool hasTaskRoom(bool urgent);
    // Queues a StopTask record (urgent) with the two numbers and the key, and logs it as a task.
    void make_STOP_AGV(std::uint16_t taskId, std::uint8_t subTaskId, std::string const& key);

    // Registration (io thread; startRegister may be called from any thread and posts its work).
    void startRegister();
    void stopRegister();
    // The report timer with `periodMs` (io thread; posted when called elsewhere).
    void startReport(int periodMs);

    // Replaces the watchdog command launcher; before Init.
    void setCommandLauncher(CommandLauncher launcher);
    // Replaces the time synchronisation's process runner; before Init.
    void setProcessRunner(ProcessRunner runner);

    // Map-switch and time-sync status for tests: the task number of the next SwitchMap task, the
    // alternative endpoint ("" while none), whether a time-sync run is in progress.
    std::uint32_t mapSwitchValue() const;
    std::string alternativeEndpoint() const;
    bool timeSyncRunning() const;

    // Status for tests: registered, the register and report timers running, the link-repair count.
    bool registered() const;
    bool registerTimerRunning() const;
    bool reportTimerRunning() const;
    int linkRepairCount() const;
    unsigned replayTickCount() const;
    // Waits (up to timeoutMs) until the work posted to the loop before this call has run, and the work
    // that work posted, three levels deep; tests stepping virtual time use it. False when the loop does not run or the
    // limit passed.
    bool syncLoop(int timeoutMs = 20000);

    // Binds the socket when it is closed and arms the receive; a failed bind is retried every 5 s.
    void initSocket();
    // Closes the socket (a later initSocket binds a new one).
    void closeSocket();
    // Creates the report, register and replay timers (once) and starts the replay timer (200 ms).
    void initTimer();
    // The Wi-Fi watchdog restart of the registration is a configured command list run by the process
    // runner; no script is written, so this only keeps the node's calling order.
    void makeShell();

    // Replay table resends and timers that run, for tests and status: the replay timer runs, the report,
    // register and replay timers exist.
    bool replayTimerRunning() const;
    bool timersCreated() const;

private:
    // Timer callbacks and reply handlers; the io thread.
    void registerToRCS();
    void reportHeartState();
    void handleRegReply(std::uint8_t* data, std::size_t size);
    void handleStateReportReply(std::uint8_t* data, std::size_t size);
    void handleStateReportCfg(std::uint8_t* data, std::size_t size);
    void handleStateReportCfgReply(std::uint8_t* data, std::size_t size);
    void handleAbilityQuery(std::uint8_t* data, std::size_t size);
    void handleAbilityReportReply(std::uint8_t* data, std::size_t size);
    void handleBatteryRequest(std::uint8_t* data, std::size_t size);
    void reportBatteryInfo();
    void handleAlertCfg(std::uint8_t* data, std::size_t size);
    // Every task message (moves, arcs, control requests, charge): decoded, checked, answered, queued.
    void handleTaskMessage(std::uint8_t* data, std::size_t size);
    // One replay tick's ageing of the active alarms: those not raised for 25 ticks are reported ended.
    void ageAlarms();
    void handleSwitchMap(std::uint8_t* data, std::size_t size);
    void handleSwitchMapSuccessReply(std::uint8_t* data, std::size_t size);
    void handleApplyLockSpaceReply(std::uint8_t* data, std::size_t size);
    void handleReleaseSpaceReply(std::uint8_t* data, std::size_t size);
    void handleApplySearchPathReply(std::uint8_t* data, std::size_t size);
    void handleCheckTimeCfg(std::uint8_t* data, std::size_t size);
    // One time-sync run (its own thread): the sudo command, its result lines, the flag cleared.
    void runTimeSync(std::string const& address, std::uint16_t port);
    // The common reply sent where the map-switch answer goes: the alternative endpoint once known.
    void sendSwitchMapReply(std::uint32_t messageId);
    Config* config() const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace convoy
