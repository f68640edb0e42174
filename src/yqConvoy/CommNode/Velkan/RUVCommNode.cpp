// The dispatch node's lifecycle: construction and its checks, Init, the io thread, socket set-up with
// its retry timer, the node's timers and teardown.
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "plain_name.h"
#include "yqCommon/ProcessRunner.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RepeatedTimer.h"
#include "yqConvoy/CommNode/Velkan/ReplayTable.h"
#include "yqConvoy/CommNode/Velkan/RuvMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"
#include "yqConvoy/CommNode/Velkan/RuvUdpLink.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/CommNode/Velkan/TakenTasks.h"
#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/Ipv4Address.h"

namespace convoy {

namespace {

// Wait between two attempts to bind the socket; initSocket repeats them until one succeeds or the
// wait is cancelled.
constexpr auto kRuvSocketRetry = std::chrono::seconds(5);
// This tick also ages the alarms in ageAlarms, so changing it changes how long an alarm stays
// active without a new raise.
constexpr unsigned long kRuvReplayPeriodMs = 200;
constexpr unsigned long kRuvRegisterPeriodMs = 100;
// Time without registration after which the link is closed, counted from the start of the phase or
// from the last rebuild.
constexpr auto kRuvRepairCloseAfter = std::chrono::milliseconds(180000);
constexpr auto kRuvRepairReopenAfter = std::chrono::milliseconds(3000);
constexpr int kRuvMaxRepairs = 2;
// Limits for periods the dispatch system asks for, shared by the state report and the battery
// report.
constexpr int kRuvMinReportPeriodMs = 20;
constexpr int kRuvMaxReportPeriodMs = 60000;

// Starts a command on a thread of its own, so the caller, the io thread in registerToRCS, does not
// spend the command's run time. The request is copied into the thread because the local one is
// gone by then. An empty command does nothing, which is how an unset wifi command is skipped.
void ruvLaunchDetached(std::vector<std::string> const& command) {
    if (command.empty() || command.front().empty()) return;
    common::ProcessRequest request;
    request.program = command.front();
    request.args.assign(command.begin() + 1, command.end());
    std::thread([request]() { common::runProcess(request); }).detach();
}

// A value in thousandths shown in whole units (1500 gives "1.5").
std::string ruvThousandths(std::int32_t value) {
    std::ostringstream out;
    // The stream's default of six significant digits applies: 1234567 is shown as 1234.57. The
    // text is for the log; the report itself is built from the integers.
    out << value / 1000.0;
    return out.str();
}

// A zero-padded text field of the real state as text.
std::string ruvFieldText(std::array<char, 32> const& field) {
    // strnlen stops at the end of the array, so a field filled with 32 characters and no zero is
    // read in full and no further.
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

// The report tick's state line: task, device state, pose, shelf, the part of the load-info type, the map
// code and the battery.
std::string ruvStateReportText(RUV::RealInfo const& state) {
    // Kind 7 is identified by its material id, the other kinds by the shelf id. Only kinds 1 and 7
    // add a load part; for the rest it stays empty.
    std::string const shelfId = ruvFieldText(state.payload_kind == 7 ? state.material_id : state.shelf_id);
    std::string load;
    if (state.payload_kind == 1) {
        load = "joint_status:" + std::to_string(state.joint_status);
    } else if (state.payload_kind == 7) {
        load = "height:" + std::to_string(state.fork_height) + " load_state:" + std::to_string(state.load_state) +
               " load_weight:" + std::to_string(state.load_weight);
    }
    return "report real info task id:" + std::to_string(state.task.task_id) +
           " subtask_id:" + std::to_string(state.task.sub_task_id) +
           " realInfo.dev_state:" + std::to_string(state.dev_state) + " realInfo.real_pos(" +
           ruvThousandths(state.real_pos[0]) + " ," + ruvThousandths(state.real_pos[1]) + " ," +
           ruvThousandths(state.real_pos[2]) + ") report shelf info：(" + ruvThousandths(state.shelf_x) + "," +
           ruvThousandths(state.shelf_y) + "," + ruvThousandths(state.shelf_angle) + ") shelf ID：" + shelfId + " " +
           load + " qr_type:" + state.qr_type + " 电池信息(温度:" + std::to_string(state.battery_temperature) +
           ",电流:" + std::to_string(state.battery_current) + ",电压:" + std::to_string(state.battery_voltage) +
           ",电量:" + std::to_string(state.battery_level) + ")";
}

}  // namespace

// Holds the state behind the node, shared by the io thread, the controller's thread and the
// time-sync thread. Order of declaration matters: the link takes references to the io context and
// the entry, so both stand before it and outlive it. The entry's two lambdas only capture this and
// are called later, when a datagram arrives.
struct RUVCommNode::Impl {
    explicit Impl(Settings const& nodeSettings)
        : settings(nodeSettings),
          entry([this]() { return serverIp(); }, [this]() { return alarmServerIp(); }),
          link(io, entry),
          retryTimer(io) {}

    // Returns a copy made under the lock, because onSwitchMapSuccess may replace the string on
    // another thread while a datagram's sender is being checked.
    std::string serverIp() const {
        std::lock_guard<std::mutex> lock(addressMutex);
        return settings.link.serverIp;
    }
    std::string alarmServerIp() const {
        std::lock_guard<std::mutex> lock(addressMutex);
        return alarmIp;
    }
    // The dispatch server as configured now, "address:port".
    std::string serverEndpoint() const {
        // Address and port are read under one lock, so the text never mixes the old server's
        // address with the new server's port. handleTaskMessage uses it as the server part of its
        // record of tasks already taken.
        std::lock_guard<std::mutex> lock(addressMutex);
        return settings.link.serverIp + ":" + std::to_string(settings.link.serverPort);
    }

    // The io context is declared first so that it is destroyed last.
    boost::asio::io_context io;
    Settings settings;  // serverIp guarded by addressMutex once the node runs
    // When taken together with alarmMutex, this is the inner lock: sendAlarm asks for the alarm
    // address while it holds alarmMutex. Taking alarmMutex under this one could deadlock. It is
    // not recursive, so code holding it must not call serverIp(), alarmServerIp() or
    // serverEndpoint().
    mutable std::mutex addressMutex;
    std::string alarmIp;  // guarded by addressMutex; set when the dispatch system names its alarm server
    DatagramEntry entry;
    RuvUdpLink link;
    ReplayTable replay;
    // Gives the ids of messages the node itself starts. Replies do not draw from it; they carry
    // the id of the request they answer.
    MessageCounter counter;
    ConvoyTimer retryTimer;  // the io thread only
    std::unique_ptr<RepeatedTimer> reportTimer;
    std::unique_ptr<RepeatedTimer> registerTimer;
    std::unique_ptr<RepeatedTimer> replayTimer;
    std::unique_ptr<RepeatedTimer> batteryTimer;  // made by the first battery request (io thread)
    // Set by a registration reply with result 200; cleared by a refusal, a report timeout, a map
    // switch and each new registration phase. The replay tick passes it to the table's resend.
    std::atomic<bool> registered{false};
    // Registration phase (io thread, flags atomic for the status calls).
    ConvoyClock::time_point phaseStart{};
    // True from the moment a repair closes the socket until it is rebuilt. It decides whether
    // phaseStart measures the time without registration or the time the link has been down.
    std::atomic<bool> linkDown{false};
    std::atomic<int> repairCount{0};
    RUVCommNode::CommandLauncher launcher = ruvLaunchDetached;
    // State report (io thread only).
    int reportPeriodMs = 100;
    // Report ticks since the last state reply with result 200. A new registration sets it to 0 as
    // well.
    int unansweredReports = 0;
    // Alarms: the active list, the start-up filter and the delayed alarm, guarded by alarmMutex (never
    // held together with the replay table's lock).
    struct ActiveAlarm {
        std::int32_t pri;
        std::uint32_t sub;
        std::int32_t x;
        std::int32_t y;
        // Replay ticks since the alarm was last raised.
        int age;
    };
    std::mutex alarmMutex;
    std::list<ActiveAlarm> activeAlarms;
    // Serves two purposes in turn: first the start of the 15 s start-up filter, then the time at
    // which the delayed alarm 6/8001 was first seen or last restarted.
    ConvoyClock::time_point startupClock = ConvoyClock::now();
    bool startupFilter = true;
    // The pair 0, 0 means that no alarm is being delayed.
    std::pair<std::int32_t, std::uint32_t> pendingAlarm{0, 0};
    bool noAlarmServerWarned = false;
    std::atomic<unsigned> replayTicks{0};
    std::atomic<std::uint32_t> selfCheckMessageId{0};  // the newest SENSOR_SELF_CHECK, answered by its result
    TakenTasks takenTasks;                             // the io thread only
    // Map switch: the last request's server and message id and the alternative endpoint, guarded by
    // addressMutex (the io thread writes the request, the controller's thread reads it in
    // onSwitchMapSuccess); the map-switch value only grows.
    std::string switchIp;
    std::uint16_t switchPort = 0;
    std::uint32_t switchMessageId = 0;
    std::string alternativeIp;
    std::uint16_t alternativePort = 0;
    // Its low 16 bits become the task id of a map-switch task. It grows only when the dispatch
    // system confirms a switch, so requests repeated before that carry the same task id.
    std::atomic<std::uint32_t> mapSwitchValue{9000};
    // Lock spaces: the triple, read and written whole under its own mutex.
    mutable std::mutex lockSpaceMutex;
    LockSpaceState lockSpace;  // guarded by lockSpaceMutex
    // Time sync: one run at a time on ntpThread (started on the io thread, joined by the next start or
    // by Stop); ntpStop makes a running client stop.
    std::atomic<bool> ntpRunning{false};
    // Once set by Stop it stays set, so no further run is started.
    std::atomic<bool> ntpStop{false};
    std::mutex ntpThreadMutex;
    std::thread ntpThread;  // guarded by ntpThreadMutex
    RUVCommNode::ProcessRunner processRunner = common::runProcess;
    Controller* controller = nullptr;  // not owned; set by Init
    std::thread ioThread;
    std::atomic<bool> loopRunning{false};
    std::mutex stopMutex;  // makes Stop() one at a time
};

// Copies what the node needs, so later changes in Config do not reach it by themselves;
// onSwitchMapSuccess therefore writes the new server both to Config and to this copy. The Config
// pointer is kept because a map switch needs map names and the saved server.
RUVCommNode::Settings RUVCommNode::settingsFromConfig() {
    Config* config = Config::instance();
    Settings settings;
    settings.link = config->middleLayerConf();
    settings.devNumber = config->devNumber();
    settings.device = config->robotJsonConfig().RobotProperty;
    settings.netTimeout = config->fsmParams().net_timeout;
    settings.vehicleKind = config->vehicleKind();
    settings.wifiStopCommand = commandWords(settings.link.wifiStopCommand);
    settings.wifiStartCommand = commandWords(settings.link.wifiStartCommand);
    settings.config = config;
    VkRUVFSMParams const& fsm = config->fsmParams();
    settings.ntpOpen = fsm.ntp_open;
    settings.ntpSudoPassword = fsm.ntp_sudo_password.toStdString();
    settings.ntpClientPath = fsm.ntp_client_path.toStdString();
    settings.ntpTimeoutMs = fsm.ntp_timeout_ms;
    return settings;
}

// Splits at white space only and knows no quoting: the text run "a b" gives three words, with the
// quote marks left in the last two. Blank text gives an empty list, which ruvLaunchDetached
// ignores.
std::vector<std::string> RUVCommNode::commandWords(std::string const& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

RUVCommNode::RUVCommNode() : RUVCommNode(settingsFromConfig()) {}

// Checks the settings, binds the socket and names the server, but receives nothing yet: that
// starts with Init. Each problem found here is thrown, so an existing node has a unicast server
// address, a port, a device number other than 0 and had a bound socket at the start.
RUVCommNode::RUVCommNode(Settings const& settings) {
    // Registers the type by name with Qt, which queued signal delivery needs for a type of one's
    // own.
    qRegisterMetaType<RUV_FSM::params_switch_map>("RUV_FSM::params_switch_map");
    std::uint32_t server = 0;
    if (!parseIpv4(settings.link.serverIp, server) || !isUnicastIpv4(server)) {
        throw std::runtime_error("serverIp is no unicast IPv4 address: \"" + settings.link.serverIp + "\"");
    }
    if (settings.link.serverPort == 0) throw std::runtime_error("serverPort is 0");
    // 0 is no device number of the protocol: a uuid of 0 gives it as well as a missing or unreadable one.
    if (settings.devNumber == 0)
        throw std::runtime_error("device number 0: [Robot] uuid must be a decimal number other than 0");

    impl_ = std::make_unique<Impl>(settings);
    std::string error;
    if (!impl_->link.bind(settings.link.robotIp, settings.link.robotPort, &error)) {
        // An object whose constructor throws gets no destructor call of its own, so the half-built
        // state is released here. The error text is a local and survives the reset.
        impl_.reset();
        throw std::runtime_error(error);
    }
    impl_->link.setServer(settings.link.serverIp, settings.link.serverPort);
    nodeLog(common::info, __PRETTY_FUNCTION__, "RUVCommNode", __LINE__,
            "init velkan Node 绑定本地端口:" + std::to_string(impl_->link.localPort()) +
                " 服务器IP:" + settings.link.serverIp + " 服务器端口:" + std::to_string(settings.link.serverPort));
    if (settings.link.allowedServers.empty()) {
        nodeLog(common::warn, __PRETTY_FUNCTION__, "RUVCommNode", __LINE__,
                "[MiddleLayer] allowed_servers is empty: a SWITCH_MAP from the dispatch server may hand this robot to "
                "any server");
    }
    makeShell();
}

RUVCommNode::~RUVCommNode() {
    Stop();
    // The loop has ended: the timers are released without a callback, then the socket.
    impl_->retryTimer.cancel();
    impl_->reportTimer.reset();
    impl_->registerTimer.reset();
    impl_->replayTimer.reset();
    impl_->batteryTimer.reset();
    impl_->link.close();
}

// Connects the node to its controller and starts it. The handlers come first, then the socket, the
// timers and last the thread. initSocket and startRegister only post their work, so it runs once
// the loop does, when the handlers and timers are in place. A missing controller gives false and
// no thread.
bool RUVCommNode::Init(Controller* controller) {
    impl_->controller = controller;
    if (controller == nullptr) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "Init", __LINE__, "m_RUVController is null init failed!!");
        return false;
    }
    // A joinable thread means the loop was already started. Assigning a new thread over it would
    // end the program through std::terminate.
    if (impl_->ioThread.joinable()) {
        nodeLog(common::warn, __PRETTY_FUNCTION__, "Init", __LINE__, "node already initialized; second Init ignored");
        return true;
    }
    // The handlers of the replies this node takes; set before the first receive is armed.
    impl_->entry.setHandler(REG_REPLY, [this](std::uint8_t* data, std::size_t size) { handleRegReply(data, size); });
    impl_->entry.setHandler(STATE_REPORT_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleStateReportReply(data, size); });
    impl_->entry.setHandler(STATE_RESPORT_CFG,
                            [this](std::uint8_t* data, std::size_t size) { handleStateReportCfg(data, size); });
    impl_->entry.setHandler(STATA_RESPORT_CFG_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleStateReportCfgReply(data, size); });
    impl_->entry.setHandler(BASE_ABILITY_QUERY,
                            [this](std::uint8_t* data, std::size_t size) { handleAbilityQuery(data, size); });
    impl_->entry.setHandler(BASE_ABILITY_REPORT_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleAbilityReportReply(data, size); });
    impl_->entry.setHandler(ALERT_CFG, [this](std::uint8_t* data, std::size_t size) { handleAlertCfg(data, size); });
    impl_->entry.setHandler(GET_BATTERY_INFO_REQ,
                            [this](std::uint8_t* data, std::size_t size) { handleBatteryRequest(data, size); });
    impl_->entry.setHandler(SWITCH_MAP, [this](std::uint8_t* data, std::size_t size) { handleSwitchMap(data, size); });
    impl_->entry.setHandler(SWITCH_MAP_SUCCESS_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleSwitchMapSuccessReply(data, size); });
    impl_->entry.setHandler(APPLY_LOCK_SPACE_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleApplyLockSpaceReply(data, size); });
    impl_->entry.setHandler(RELEASE_APPLY_SPACE_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleReleaseSpaceReply(data, size); });
    impl_->entry.setHandler(APPLY_SEARCH_PATH_REPLY,
                            [this](std::uint8_t* data, std::size_t size) { handleApplySearchPathReply(data, size); });
    impl_->entry.setHandler(CHECK_TIME_CFG,
                            [this](std::uint8_t* data, std::size_t size) { handleCheckTimeCfg(data, size); });
    impl_->entry.setAlternativeSource([this]() {
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        return impl_->alternativeIp;
    });
    if (impl_->settings.link.pinServerPort) {
        impl_->entry.setPinnedPorts(
            [this]() {
                // Read anew for each datagram, so the pin follows a hand-over to another server
                // without being set again.
                std::lock_guard<std::mutex> lock(impl_->addressMutex);
                return impl_->settings.link.serverPort;
            },
            [this]() {
                std::lock_guard<std::mutex> lock(impl_->addressMutex);
                return impl_->alternativePort;
            });
    }
    // All task messages share one handler; it reads the type back from the header, which the entry
    // has converted by then.
    for (std::uint16_t const type : taskMessageTypes()) {
        impl_->entry.setHandler(type, [this](std::uint8_t* data, std::size_t size) { handleTaskMessage(data, size); });
    }
    initSocket();
    // The timers exist before the loop runs: a datagram handled at once finds them.
    initTimer();
    // Set before the thread starts. Set afterwards, it could overwrite the false that a loop which
    // ended at once had already stored.
    impl_->loopRunning = true;
    impl_->ioThread = std::thread([this]() {
        // The guard keeps the loop alive while no operation is pending (a closed socket between retries).
        auto guard = boost::asio::make_work_guard(impl_->io);
        impl_->io.run();
        impl_->loopRunning = false;
    });
    return true;
}

// Ends the time-sync run first, then the loop, and may be called again: each join is guarded by
// joinable(). The destructor relies on this order, since it frees the timers only after the loop's
// thread is gone.
void RUVCommNode::Stop() {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    // A time-sync run never outlives the node: its client is stopped and the thread joined.
    impl_->ntpStop = true;
    {
        // ntpStop is set before this lock is taken, and handleCheckTimeCfg tests it under the same
        // lock. So a run started just before is joined here, and one that comes later sees the
        // flag and does not start.
        std::lock_guard<std::mutex> ntpLock(impl_->ntpThreadMutex);
        if (impl_->ntpThread.joinable()) impl_->ntpThread.join();
    }
    impl_->io.stop();
    // Called from a handler on the io thread, Stop cannot join that thread: a thread joining
    // itself is an error. The loop is then only told to stop, and a later Stop from another
    // thread, such as the destructor's, does the join.
    if (impl_->ioThread.joinable() && impl_->ioThread.get_id() != std::this_thread::get_id()) {
        impl_->ioThread.join();
    }
    impl_->loopRunning = false;
}

boost::asio::io_context& RUVCommNode::getIoService() { return impl_->io; }

std::uint16_t RUVCommNode::localPort() const { return impl_->link.localPort(); }

bool RUVCommNode::running() const { return impl_->loopRunning; }

// Answers a request with its own message id and a result code, to the current server rather than
// the previous one. It is sent once and not kept for resending.
void RUVCommNode::sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) {
    auto const reply = buildCommonReply(static_cast<eMsgType>(type), messageId, impl_->settings.devNumber, result);
    impl_->link.send(reply.data(), reply.size(), false);
}

// Binds the socket if it has none, then arms the receive. The work is posted, so other threads may
// call this and the retry timer is touched on the loop only. After construction the port is
// already bound and the first call goes straight to receiving; the bind matters after a close.
void RUVCommNode::initSocket() {
    boost::asio::post(impl_->io, [this]() {
        if (impl_->link.localPort() == 0) {
            std::string error;
            if (!impl_->link.bind(impl_->settings.link.robotIp, impl_->settings.link.robotPort, &error)) {
                impl_->retryTimer.expires_after(kRuvSocketRetry);
                // A cancelled wait reports an error code and leads to no retry. That lets
                // closeSocket and the link repair keep the socket closed while an earlier attempt
                // is still waiting.
                impl_->retryTimer.async_wait([this](boost::system::error_code const& wait) {
                    if (!wait) initSocket();
                });
                // Said once the retry is due: the period counts from before the line.
                nodeLog(common::error, __PRETTY_FUNCTION__, "initSocket", __LINE__, "端口绑定失败: " + error);
                return;
            }
            nodeLog(common::info, __PRETTY_FUNCTION__, "initSocket", __LINE__,
                    "socket bound to port " + std::to_string(impl_->link.localPort()));
        }
        impl_->link.startReceive();
    });
}

void RUVCommNode::closeSocket() {
    boost::asio::post(impl_->io, [this]() {
        // Cancelled before the close, so a pending retry does not open the socket again
        // afterwards.
        impl_->retryTimer.cancel();
        impl_->link.close();
    });
}

// Creates the timers that are missing and starts registration and replay. The report timer is only
// created here; a successful registration starts it. An existing timer is kept, so a second call
// does not replace one that is in use.
void RUVCommNode::initTimer() {
    if (!impl_->reportTimer)
        impl_->reportTimer = std::make_unique<RepeatedTimer>(impl_->io, [this](auto const&) { reportHeartState(); });
    if (!impl_->registerTimer)
        impl_->registerTimer = std::make_unique<RepeatedTimer>(impl_->io, [this](auto const&) { registerToRCS(); });
    startRegister();
    if (!impl_->replayTimer) {
        impl_->replayTimer = std::make_unique<RepeatedTimer>(impl_->io, [this](auto const&) {
            // The table gets the means to send instead of knowing the link: whether the robot is
            // registered, a sender for stored messages that can choose the previous server, and a
            // callable that answers the last SWITCH_MAP again.
            impl_->replay.resend(
                impl_->registered.load(),
                [this](std::uint8_t const* data, std::size_t size, bool toAlternative) {
                    impl_->link.send(data, size, toAlternative);
                },
                [this]() {
                    std::uint32_t id = 0;
                    {
                        // The id is copied out and the lock released before the reply is sent,
                        // because sendSwitchMapReply takes the same mutex and std::mutex is not
                        // recursive.
                        std::lock_guard<std::mutex> lock(impl_->addressMutex);
                        id = impl_->switchMessageId;
                    }
                    sendSwitchMapReply(id);
                });
            ageAlarms();
            // Counted last: whoever sees the new count knows that this tick's resends and alarm
            // ageing are done.
            ++impl_->replayTicks;
        });
        impl_->replayTimer->start(kRuvReplayPeriodMs);
    }
}

// Begins a new registration phase with its own clock and its own two link repairs. It is posted
// because onSwitchMapSuccess calls it from the controller's thread while the timer and the phase
// clock belong to the loop.
void RUVCommNode::startRegister() {
    boost::asio::post(impl_->io, [this]() {
        if (!impl_->registerTimer) return;
        if (impl_->registerTimer->running) impl_->registerTimer->stop();
        impl_->registered = false;
        nodeLog(common::info, __PRETTY_FUNCTION__, "startRegister", __LINE__, "开启注册定时器..");
        impl_->registerTimer->start(kRuvRegisterPeriodMs);
        impl_->phaseStart = ConvoyClock::now();
        impl_->repairCount = 0;
        // A socket closed by the previous phase's repair is rebuilt now, not a whole repair period later.
        if (impl_->linkDown.exchange(false)) {
            nodeLog(common::info, __PRETTY_FUNCTION__, "startRegister", __LINE__, "重新构建socket");
            initSocket();
        }
    });
}

// Acts at once on the calling thread, unlike startRegister. Its caller, handleRegReply, is already
// on the io thread.
void RUVCommNode::stopRegister() {
    if (impl_->registerTimer && impl_->registerTimer->running) {
        impl_->registerTimer->stop();
        nodeLog(common::info, __PRETTY_FUNCTION__, "stopRegister", __LINE__, "关闭注册定时器..");
    }
}

// Runs on each tick of the register timer until a reply with result 200 stops it. Each attempt has
// a new message id. The same tick drives the link repair below, so repairs happen only while
// registration is being tried.
void RUVCommNode::registerToRCS() {
    // A tick that still arrives after the successful reply sends nothing.
    if (impl_->registered) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "registerToRCS", __LINE__, "已经注册成功,不进行注册!!");
        return;
    }
    sRobotProperty const& device = impl_->settings.device;
    std::uint32_t const id = impl_->counter.next();
    auto const message = buildRegMessage(device, impl_->settings.devNumber, id);
    impl_->link.send(message.data(), message.size(), false);
    nodeLog(common::info, __PRETTY_FUNCTION__, "registerToRCS", __LINE__,
            "小车未注册成功!发送注册信息V2.0,消息id:" + std::to_string(id) + "　消息头长度:" +
                std::to_string(kHeaderSize) + " dev_number:" + std::to_string(impl_->settings.devNumber) +
                " dev_type:" + std::to_string(device.dev_type) + " dev_status:" + std::to_string(device.dev_status) +
                " dev_factory:" + std::to_string(device.dev_factory) + " dev_serial_number:" +
                device.dev_serial_number.substr(0, 48) + " dev_length:" + std::to_string(device.dev_length) +
                " dev_width:" + std::to_string(device.dev_width) + " dev_height:" + std::to_string(device.dev_height) +
                " dev_rotate_diameter:" + std::to_string(device.dev_rotate_diameter) +
                " dev_weight:" + std::to_string(device.dev_weight));

    // Link repair while registration does not succeed: close, then 3 s later rebuild; twice a phase.
    auto const sincePhase = ConvoyClock::now() - impl_->phaseStart;
    // Example: a phase starts at 0 s. At 180 s the socket is closed, at 183 s rebuilt, which is
    // repair 1. The clock starts again there, so the next close comes at 363 s and the rebuild at
    // 366 s, repair 2. After that the attempts go on without further repairs until startRegister
    // begins a new phase.
    if (!impl_->linkDown) {
        if (sincePhase >= kRuvRepairCloseAfter && impl_->repairCount < kRuvMaxRepairs) {
            nodeLog(common::info, __PRETTY_FUNCTION__, "registerToRCS", __LINE__, "尝试关闭wifiPing.py脚本");
            impl_->launcher(impl_->settings.wifiStopCommand);
            // From here the clock measures how long the link has been down, which the other branch
            // compares with 3 s.
            impl_->phaseStart = ConvoyClock::now();
            impl_->linkDown = true;
            nodeLog(common::info, __PRETTY_FUNCTION__, "registerToRCS", __LINE__, "关闭socket");
            // A bind retry left from an earlier failure would otherwise open the socket again
            // within the 3 s.
            impl_->retryTimer.cancel();
            impl_->link.close();
        }
    } else if (sincePhase >= kRuvRepairReopenAfter) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "registerToRCS", __LINE__, "尝试启动wifiPing.py脚本");
        impl_->launcher(impl_->settings.wifiStartCommand);
        impl_->linkDown = false;
        // The next 180 s count from the rebuild, not from the close.
        impl_->phaseStart = ConvoyClock::now();
        nodeLog(common::info, __PRETTY_FUNCTION__, "registerToRCS", __LINE__, "重新构建socket");
        // Only posts the rebuild; it runs after this tick has returned.
        initSocket();
        ++impl_->repairCount;
    }
}

// Moves the node from registering to reporting. The entry has put the header into host order, but
// the body is still in network order, hence the big-endian read of the result at byte 36. A
// datagram of any other size is dropped before its fields are read.
void RUVCommNode::handleRegReply(std::uint8_t* data, std::size_t size) {
    if (size != kRegReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_REG_REPLY", __LINE__,
                "注册消息回复,数据大小校验错误,RcsRegReply 结构体大小：" + std::to_string(kRegReplySize) +
                    ",收到的数据大小" + std::to_string(size));
        return;
    }
    std::uint32_t const result = readBigEndian32(data + 36);
    std::uint32_t const id = receivedMessageId(data);
    if (result == 200) {
        std::string floorCode;
        for (int i = 41; i < 43; ++i) {
            char const c = static_cast<char>(data[i]);
            // The two bytes go into a log line, so whatever is not printable ASCII becomes a
            // question mark.
            floorCode += (c >= 0x20 && c < 0x7f) ? c : '?';
        }
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_REG_REPLY", __LINE__,
                "注册成功,消息id:" + std::to_string(id) + ",地码类型:" + floorCode);
        stopRegister();
        impl_->registered = true;
        // Without this, the count left by a report timeout would already exceed the limit and the
        // first report tick would time out again.
        impl_->unansweredReports = 0;
        startReport(impl_->reportPeriodMs);
    } else {
        // The register timer keeps running after a refusal, so the next tick tries again.
        impl_->registered = false;
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_REG_REPLY", __LINE__,
                "注册失败,消息id:" + std::to_string(id));
    }
}

// Restarts the report timer on the loop with the given period. The period is copied into the
// posted work, so a later change of reportPeriodMs does not alter this start.
void RUVCommNode::startReport(int periodMs) {
    boost::asio::post(impl_->io, [this, periodMs]() {
        if (!impl_->reportTimer) return;
        if (impl_->reportTimer->running) impl_->reportTimer->stop();
        nodeLog(common::info, __PRETTY_FUNCTION__, "startReport", __LINE__,
                "开启状态上报定时器:" + std::to_string(periodMs));
        impl_->reportTimer->start(static_cast<unsigned long>(periodMs));
    });
}

// Sends one state report per tick and watches for the loss of the dispatch system. When too many
// reports in a row went without a good answer, it stops reporting, queues a local stop for the
// robot and goes back to registering.
void RUVCommNode::reportHeartState() {
    std::uint32_t const id = impl_->counter.next();
    Controller* controller = impl_->controller;
    // Taken once per tick, so the log line and the message describe the same state. Without a
    // controller a default state is reported.
    RUV::RealInfo const state = controller != nullptr ? controller->getRealState() : RUV::RealInfo();
    reportLog(__PRETTY_FUNCTION__, ruvStateReportText(state));
    auto const message = buildStateReport(state, impl_->settings.devNumber, id);
    if (state.payload_kind == 3) {
        nodeLog(
            common::info, __PRETTY_FUNCTION__, "reportHeartState", __LINE__,
            "探测到货架信息 角度:" + std::to_string(state.shelf_angle) + "，货架id:" + ruvFieldText(state.shelf_id));
    } else if (state.payload_kind == 7) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "reportHeartState", __LINE__,
                "report fork lift info height:" + std::to_string(state.fork_height) +
                    " weight:" + std::to_string(state.load_weight) + " load state:" + std::to_string(state.load_state) +
                    " shelf id:" + ruvFieldText(state.material_id));
    }
    // The timeout is a time: 10 x net_timeout ticks at the 100 ms default, the same time at other periods.
    int const limit = std::max(1, impl_->settings.netTimeout * 1000 / std::max(1, impl_->reportPeriodMs));
    // With net_timeout 3 and a 100 ms period the limit is 30. The count before each tick runs from
    // 0 to 30 while 31 reports go out; the 32nd tick finds 31 and times out. A good answer in
    // between sets the count back to 0.
    int const unanswered = impl_->unansweredReports++;
    if (unanswered <= limit) {
        impl_->link.send(message.data(), message.size(), false);
        return;
    }
    // The timer is stopped together with making the stop task, so a lost link gives one stop, not
    // one per tick.
    if (impl_->reportTimer->running) {
        impl_->reportTimer->stop();
        nodeLog(common::info, __PRETTY_FUNCTION__, "reportHeartState", __LINE__, "停止上报状态..");
        taskLog(__PRETTY_FUNCTION__, "自动生成一个停车任务");
        make_STOP_AGV(static_cast<std::uint16_t>(make_task_id()), 2, "RUV_LOCAL_STOP_AGV");
    }
    // Cleared at once, while startRegister clears it only when its posted work runs.
    impl_->registered = false;
    startRegister();
    nodeLog(common::info, __PRETTY_FUNCTION__, "reportHeartState", __LINE__, "上报状态超时,重新进行注册");
}

void RUVCommNode::handleStateReportReply(std::uint8_t* data, std::size_t size) {
    if (size != kStateReportReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_STATE_REPORT_REPLY", __LINE__,
                "数据大小校验错误,StateReportReply 结构体大小:" + std::to_string(kStateReportReplySize) +
                    ",收到的数据大小" + std::to_string(size));
        return;
    }
    // Only result 200 clears the count and counts as a sign of life for the controller. Replies
    // with another result are logged and the count grows on, so a server that keeps refusing ends
    // in the same timeout as a silent one.
    if (readBigEndian32(data + 36) == 200) {
        impl_->unansweredReports = 0;
        if (impl_->controller != nullptr) impl_->controller->heartbeat();
    } else {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_STATE_REPORT_REPLY", __LINE__,
                "收到上报状态回复,上报失败,消息id:" + std::to_string(receivedMessageId(data)));
    }
}

// Takes a new report period from the dispatch system, held to 20 to 60000 ms: 0 becomes 20 and
// 100000 becomes 60000. The request is answered with 200 even when the period was adjusted.
void RUVCommNode::handleStateReportCfg(std::uint8_t* data, std::size_t size) {
    if (size != kStateReportCfgSize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_STATE_RESPORT_CFG", __LINE__,
                "数据大小校验错误，StateReportCfg 结构体大小：" + std::to_string(kStateReportCfgSize) +
                    ",收到的数据大小" + std::to_string(size));
        return;
    }
    std::uint32_t const asked = readBigEndian32(data + 36);
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_STATE_RESPORT_CFG", __LINE__,
            "重置上报间隔:" + std::to_string(asked));
    // 0 would make the timer spin, a huge value would silence the reports: both are held to a sane range.
    std::uint32_t const clamped = std::min<std::uint32_t>(std::max<std::uint32_t>(asked, kRuvMinReportPeriodMs),
                                                          static_cast<std::uint32_t>(kRuvMaxReportPeriodMs));
    if (clamped != asked) {
        nodeLog(
            common::warn, __PRETTY_FUNCTION__, "handle_STATE_RESPORT_CFG", __LINE__,
            "report period " + std::to_string(asked) + " ms out of range, using " + std::to_string(clamped) + " ms");
    }
    // Kept for the next registration, which starts the reports with it, and for the timeout limit:
    // at 500 ms and net_timeout 3 the limit is 6 ticks, still 3 s.
    impl_->reportPeriodMs = static_cast<int>(clamped);
    impl_->reportTimer->start(clamped);
    sendCommonReply(STATA_RESPORT_CFG_REPLY, receivedMessageId(data), 200);
}

// The reply is only logged; no state of the node depends on it.
void RUVCommNode::handleStateReportCfgReply(std::uint8_t* data, std::size_t size) {
    if (size != kStateReportReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_STATA_RESPORT_CFG_REPLY", __LINE__,
                "数据大小校验错误，StateReportReply 结构体大小：" + std::to_string(kStateReportReplySize) +
                    ",收到的数据大小" + std::to_string(size));
        return;
    }
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_STATA_RESPORT_CFG_REPLY", __LINE__,
            "上报状态配置回复消息ID:" + std::to_string(receivedMessageId(data)) + "结果：" +
                std::to_string(readBigEndian32(data + 36)));
}

void RUVCommNode::handleAbilityQuery(std::uint8_t* data, std::size_t size) {
    if (size != kAbilityQuerySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_BASE_ABILITY_QUERY", __LINE__,
                "基础能力查询数据大小校验错误，RcsAbilityQueryReq 结构体大小：" + std::to_string(kAbilityQuerySize) +
                    ",收到的数据大小" + std::to_string(size));
        return;
    }
    std::uint32_t const id = receivedMessageId(data);
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_BASE_ABILITY_QUERY", __LINE__,
            "收到能力集查询:" + std::to_string(id));
    // The query gets two answers: this acknowledgement with the query's id, sent once, and the
    // report itself with an id of its own, which expects a reply.
    sendCommonReply(BASE_ABILITY_QUERY_REPLY, id, 200);
    // The report waits in the replay table, resent on every replay tick until its reply takes it out.
    auto const report = buildAbilityReport(impl_->settings.device, impl_->settings.devNumber, impl_->counter.next());
    impl_->replay.put(BASE_ABILITY_REPORT, std::vector<std::uint8_t>(report.begin(), report.end()));
}

void RUVCommNode::handleAbilityReportReply(std::uint8_t* data, std::size_t size) {
    if (size != kRegReplySize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_BASE_ABILITY_REPORT_REPLY", __LINE__,
                "能力集上报回复数据大小校验错误,结构体大小：" + std::to_string(kRegReplySize) + ",收到的数据大小" +
                    std::to_string(size));
        return;
    }
    // Only result 200 takes the report out of the table. After a refusal it stays there and goes
    // on being resent. The entry is removed by its message type, without comparing ids.
    if (readBigEndian32(data + 36) == 200) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_BASE_ABILITY_REPORT_REPLY", __LINE__, "能力集上报成功.");
        impl_->replay.remove(BASE_ABILITY_REPORT);
    } else {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_BASE_ABILITY_REPORT_REPLY", __LINE__, "能力集上报失败.");
    }
}

void RUVCommNode::handleBatteryRequest(std::uint8_t* data, std::size_t size) {
    if (size != kBatteryRequestSize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_GET_BATTERY_INFO_REQ", __LINE__,
                "电池上报控制请求,数据大小校验错误,MSG_GET_BATT_INFO_REQ 结构体大小：" +
                    std::to_string(kBatteryRequestSize) + ",收到的数据大小" + std::to_string(size));
        return;
    }
    // The period is a 16-bit value here, so a request is at most 65535 ms, which the limits below
    // bring down to 60000.
    std::uint16_t const asked = readBigEndian16(data + 36);
    // Answered before the check for an existing timer, so a repeated request is acknowledged too.
    sendCommonReply(GET_BATTERY_INFO_REPLY, receivedMessageId(data), 200);
    if (impl_->batteryTimer) return;  // honoured once; later requests are only acknowledged
    // 0 would make the timer spin: the period is held to the range the state report allows.
    int const period = std::min(std::max<int>(asked, kRuvMinReportPeriodMs), kRuvMaxReportPeriodMs);
    if (period != asked) {
        nodeLog(common::warn, __PRETTY_FUNCTION__, "handle_GET_BATTERY_INFO_REQ", __LINE__,
                "battery report period " + std::to_string(asked) + " ms out of range, using " + std::to_string(period) +
                    " ms");
    }
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_GET_BATTERY_INFO_REQ", __LINE__,
            "开启电池信息上报定时器,上报周期:" + std::to_string(period));
    impl_->batteryTimer = std::make_unique<RepeatedTimer>(impl_->io, [this](auto const&) { reportBatteryInfo(); });
    // Nothing ties this timer to registration: once started it runs on through a lost link and a
    // new registration until the node is destroyed.
    impl_->batteryTimer->start(static_cast<unsigned long>(period));
}

// Builds the report first and then reads the logged values back out of its bytes, so the log shows
// what is sent. A change to the report's layout must be followed here, in both the offsets and the
// order of the labels.
void RUVCommNode::reportBatteryInfo() {
    Controller* controller = impl_->controller;
    RUV::BatteryValues const battery = controller != nullptr ? controller->batteryValues() : RUV::BatteryValues();
    auto const report = buildBatteryReport(battery, impl_->settings.devNumber, impl_->counter.next());
    std::string text = "电池信息:";
    char const* const labels[] = {"\n电压:",         "\n输入电流:",     "\n输入电流:",     "\n最高温度:", "\n最低温度:",
                                  "\n最高单体电压:", "\n最低单体电压:", "\n循环使用次数:", "\n容量:"};
    text += "\n电量:" + std::to_string(report[36]);
    for (std::size_t i = 0; i < 9; ++i) {
        // Nine 16-bit values stand one after the other from byte 38: index 0 is read at 38, index
        // 3 at 44 and index 8 at 54.
        auto const value = readBigEndian16(report.data() + 38 + 2 * i);
        // The temperatures are signed on the wire.
        bool const isSigned = i == 3 || i == 4;
        text += labels[i] + (isSigned ? std::to_string(static_cast<std::int16_t>(value)) : std::to_string(value));
    }
    nodeLog(common::info, __PRETTY_FUNCTION__, "reportBatteryInfo", __LINE__, text);
    impl_->link.send(report.data(), report.size(), false);
}

// Handles a raised alarm (occur 1) and its end (occur 0). A raise passes the start-up filter and
// the delay for 6/8001, then enters the active list and is sent. The controller need not report
// the end: once raises stop coming, ageAlarms calls this with occur 0.
void RUVCommNode::sendAlarm(std::int32_t pri, std::int32_t sub, std::int32_t occur, std::int32_t x, std::int32_t y) {
    std::uint32_t const subCode = static_cast<std::uint32_t>(sub);
    {
        std::lock_guard<std::mutex> lock(impl_->alarmMutex);
        auto const now = ConvoyClock::now();
        if (impl_->startupFilter) {
            // Alarms in the first 15 s are dropped, not kept for later. The first alarm after that
            // switches the filter off for good.
            if (now - impl_->startupClock <= std::chrono::milliseconds(15000)) {
                nodeLog(common::info, __PRETTY_FUNCTION__, "sendAlarm", __LINE__,
                        "程序刚启动的前15秒不上报告警，被过滤的告警码:" + std::to_string(pri) + " " +
                            std::to_string(subCode));
                return;
            }
            impl_->startupFilter = false;
        }
        // This one alarm is reported only if it is raised again later. Raised first at 0 s, it is
        // held; raises up to 60 s are ignored; one after that and up to 90 s goes through and ends
        // the delay. One after 90 s restarts the clock instead, so the waiting begins again.
        if (pri == 6 && subCode == 8001 && occur == 1) {
            bool const pending = impl_->pendingAlarm.first == 6 || impl_->pendingAlarm.second == 8001;
            auto const since = now - impl_->startupClock;
            if (!pending) {
                impl_->pendingAlarm = {6, 8001};
                impl_->startupClock = now;
                nodeLog(common::info, __PRETTY_FUNCTION__, "sendAlarm", __LINE__, "告警码:6 8001 被延迟上报");
                return;
            }
            if (since <= std::chrono::milliseconds(60000)) return;
            if (since > std::chrono::milliseconds(90000)) {
                impl_->startupClock = now;
                return;
            }
            impl_->pendingAlarm = {0, 0};
            impl_->startupClock = now;
        }
        if (occur == 1) {
            // Main type and sub type together identify an alarm. A repeated raise resets its age
            // but keeps the position of the first one, which is then sent with its end. The repeat
            // itself is still sent as an event below.
            auto entry = std::find_if(impl_->activeAlarms.begin(), impl_->activeAlarms.end(),
                                      [&](auto const& a) { return a.pri == pri && a.sub == subCode; });
            if (entry != impl_->activeAlarms.end()) {
                entry->age = 0;
            } else {
                impl_->activeAlarms.push_back({pri, subCode, x, y, 0});
            }
        }
        // Checked after the list is updated, so alarms are tracked even while no alarm server is
        // known. The warning is written once.
        if (impl_->alarmServerIp().empty()) {
            if (!impl_->noAlarmServerWarned) {
                impl_->noAlarmServerWarned = true;
                nodeLog(common::warn, __PRETTY_FUNCTION__, "sendAlarm", __LINE__,
                        "no alarm server configured yet (ALERT_CFG): alarm events are not sent");
            }
            return;
        }
    }
    // The event is built and sent after alarmMutex is released, so a slow send does not hold up
    // other threads that raise alarms.
    std::uint32_t const id = impl_->counter.next();
    auto const event =
        buildAlarmEvent(impl_->settings.devNumber, pri, subCode, static_cast<std::uint8_t>(occur), x, y, id);
    impl_->link.sendAlarmData(event.data(), event.size());
    nodeLog(common::info, __PRETTY_FUNCTION__, "sendAlarm", __LINE__,
            "发送报警消息消息成功给AMS,消息id:" + std::to_string(id) + ",报警产生:" + std::to_string(occur) +
                ",主报警类型:" + std::to_string(pri) + ",子报警类型:" + std::to_string(subCode) +
                ",报警坐标x:" + std::to_string(x) + ",y:" + std::to_string(y) +
                "设备号:" + std::to_string(impl_->settings.devNumber) + ",告警级别:3");
}

// Runs on each replay tick and ends alarms that are no longer raised.
void RUVCommNode::ageAlarms() {
    std::list<Impl::ActiveAlarm> ended;
    {
        std::lock_guard<std::mutex> lock(impl_->alarmMutex);
        for (auto it = impl_->activeAlarms.begin(); it != impl_->activeAlarms.end();) {
            // An alarm raised once has age 0; 25 ticks bring it to 25 and the 26th takes it out,
            // about 5.2 s later at 200 ms a tick. A new raise in between starts the count again.
            if (it->age >= 25) {
                // The next position is taken before the splice, because the iterator then belongs
                // to the other list and stepping it would walk through the ended alarms.
                auto const next = std::next(it);
                ended.splice(ended.end(), impl_->activeAlarms, it);
                it = next;
            } else {
                ++it->age;
                ++it;
            }
        }
    }
    // Sent after the lock is released: sendAlarm takes alarmMutex itself and would wait for itself
    // forever.
    for (auto const& a : ended) sendAlarm(a.pri, static_cast<std::int32_t>(a.sub), 0, a.x, a.y);
}

void RUVCommNode::handleAlertCfg(std::uint8_t* data, std::size_t size) {
    if (size != kAlertCfgSize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_ALERT_CFG", __LINE__,
                "数据大小校验错误,AlertCfg 结构体大小：" + std::to_string(kAlertCfgSize) + ",收到的数据大小" +
                    std::to_string(size));
        return;
    }
    // Body fields in network order: the address at byte 36, the port at byte 56. Both are checked
    // before anything is stored, and a refused request gets no reply and leaves the previous alarm
    // server in force.
    std::uint32_t const address = readBigEndian32(data + 36);
    std::uint16_t const port = readBigEndian16(data + 56);
    std::string const ip = parseRcsIpEx(address);
    // The alarm server must be one host: not 0.0.0.0, broadcast or multicast, and a real port.
    if (!isSendablePeer(ip, port)) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_ALERT_CFG", __LINE__,
                "alarm server refused, no unicast IPv4 address and port: " + ip + ":" + std::to_string(port));
        return;
    }
    {
        // From here on the entry accepts this address as the alarm server's and sendAlarm no
        // longer holds events back.
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        impl_->alarmIp = ip;
    }
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_ALERT_CFG", __LINE__,
            "告警服务器ip地址:" + ip + ",端口:" + std::to_string(port));
    sendCommonReply(ALERT_CFG_REPLY, receivedMessageId(data), 200);
    impl_->link.setAlarm(ip, port);
}
// Reports the result as 200 for passed and 201 for not passed; whatever is not 0 counts as passed.
void RUVCommNode::sendSensorSelfCheckResult(std::int32_t passed) {
    // The result answers the newest self-check request (id 0 before any).
    sendCommonReply(SENSOR_SELF_CHECK_REPLY, impl_->selfCheckMessageId.load(), passed != 0 ? 200 : 201);
}

// Sent once under a new id and not put into the replay table.
void RUVCommNode::sendMaintainInfo(std::uint32_t mileage, std::int32_t battery) {
    auto const report = buildMaintainInfoReport(impl_->settings.devNumber, mileage, battery, impl_->counter.next());
    nodeLog(common::info, __PRETTY_FUNCTION__, "sendMaintainInfo", __LINE__,
            "send maintain info batt_elec:" + std::to_string(battery) + " mileage:" + std::to_string(mileage));
    impl_->link.send(report.data(), report.size(), false);
}
// Moves the waiting tasks to the end of the caller's list without clearing it, waiting up to
// waitMs if there are none. Returns whether something was added. Moving out of the records is
// allowed because the ring destroys each one right after the handler returns.
bool RUVCommNode::takeTasks(std::vector<RUV::RcsTaskInfo>& tasks, int waitMs) {
    std::size_t const handled = taskRing().consume(
        [&tasks](RUV::RcsTaskInfo& task) { tasks.push_back(std::move(task)); }, std::chrono::milliseconds(waitMs));
    return handled > 0;
}

namespace {

// The controller's timer on the node's loop. The RepeatedTimer itself is only touched on the loop: the
// destructor stops it and hands the last reference to the loop, which frees it there (or, when the loop
// has ended already, frees it at once).
class NodeLoopTimer final : public NodeTimer {
public:
    // The timer is held by a shared pointer so that its last owner can be a piece of work posted
    // to the loop, which must be copyable or movable without touching the timer itself.
    NodeLoopTimer(RUVCommNode& node, std::function<void()> callback)
        : node_(node),
          timer_(std::make_shared<RepeatedTimer>(node.getIoService(),
                                                 [cb = std::move(callback)](boost::system::error_code const&) {
                                                     if (cb) cb();
                                                 })) {}
    ~NodeLoopTimer() override {
        // The node is used here and in the next lines, so it must still exist when the timer
        // object is destroyed.
        timer_->stop();
        if (node_.running()) {
            boost::asio::post(node_.getIoService(), [timer = std::move(timer_)]() mutable { timer.reset(); });
        }
    }
    void start(unsigned long ms) override { timer_->start(ms); }
    void stop() override { timer_->stop(); }
    bool active() const override { return timer_->running.load(); }

private:
    RUVCommNode& node_;
    std::shared_ptr<RepeatedTimer> timer_;
};

}  // namespace

// The caller owns the timer and must let go of it before the node ends, since it keeps a reference
// to the node. The callback runs on the io thread, so a long one delays the node's datagrams and
// reports.
std::unique_ptr<NodeTimer> RUVCommNode::makeTimer(std::function<void()> callback) {
    return std::make_unique<NodeLoopTimer>(*this, std::move(callback));
}

namespace {
// Several nodes (one per configured connection) are several producers of the one ring: one at a time.
std::mutex g_ruvTaskProducerMutex;
}  // namespace

// Asked without the producer lock, so with several nodes the answer may be out of date by the time
// of the push. The result of addTask2Buff is what counts.
bool RUVCommNode::hasTaskRoom(bool urgent) { return taskRing().hasRoom(urgent); }

// Puts a task into the ring shared by all nodes. An empty key is replaced by one made from the
// task, and a task with number 0 loses its priority. False means the task was not taken, and the
// caller must not treat it as carried out.
bool RUVCommNode::addTask2Buff(RUV::RcsTaskInfo task, std::string const& key, bool urgent) {
    task.id = key.empty() ? makeTaskId(task) : key;
    if (task.task_id == 0) task.priority = 0;
    bool queued = false;
    {
        // The ring allows one producer at a time, and tasks come from the io threads of several
        // nodes. The lock covers the room check and the write inside push together.
        std::lock_guard<std::mutex> lock(g_ruvTaskProducerMutex);
        queued = taskRing().push(task, urgent);
    }
    if (!queued) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "addTask2Buff", __LINE__,
                "task buffer full (" + std::to_string(taskRing().waiting()) + " waiting), task refused:" + task.id);
    }
    return queued;
}

// Takes a task message through decoding, the room check, the repeat check, the answer and the
// queue, in that order. The reply is sent only when nothing speaks against the task, because an
// answered message is one the dispatch system regards as received.
void RUVCommNode::handleTaskMessage(std::uint8_t* data, std::size_t size) {
    std::uint16_t const type = receivedType(data);
    std::uint32_t const messageId = receivedMessageId(data);
    // Only the end-of-pause key draws a unique number.
    RuvTaskContext context;
    context.lampState = RUV::RuvTaskState::instance()->lamp_state.load();
    context.vehicleKind = impl_->settings.vehicleKind;
    context.threadHandle = static_cast<unsigned long>(pthread_self());
    context.unique = type == CANCEL_PAUSE ? mist_ruv() : 0;
    // make_task_id is called only for this type, so the other messages do not use up numbers.
    context.taskNumber = type == GET_MAINTAIN_INFO ? make_task_id() : 0;
    RuvTaskDecode const decoded = decodeTaskMessage(type, messageId, data, size, context);
    // Held back as a lambda because there are several ways out. A refused message and one without
    // room still get their lines; on the normal path they follow the reply.
    auto logLines = [&decoded]() {
        for (RuvLogLine const& line : decoded.lines) {
            if (line.task) {
                taskLog(__PRETTY_FUNCTION__, line.text);
            } else {
                nodeLog(line.level, __PRETTY_FUNCTION__, "handleTaskMessage", __LINE__, line.text);
            }
        }
    };
    if (decoded.refused) {
        logLines();
        return;
    }
    // A task that cannot be queued is not acknowledged: the dispatch system sends it again.
    if (decoded.queue && !hasTaskRoom(decoded.urgent)) {
        logLines();
        nodeLog(common::error, __PRETTY_FUNCTION__, "handleTaskMessage", __LINE__,
                "task buffer full, message " + std::to_string(messageId) + " of type " + std::to_string(type) +
                    " not answered");
        return;
    }
    // The same message from the same server again (a repeat of a lost answer, or a recorded datagram
    // played back) is answered again, but not carried out twice. Stops, pauses and cancels always pass:
    // one too many leaves the robot standing, one lost could leave it moving.
    std::string const server = impl_->serverEndpoint();
    // Only ordinary queued tasks are checked for repeats. Messages that queue nothing may be
    // carried out again.
    bool const guarded = decoded.queue && !decoded.urgent && !decoded.throughStop;
    // The comparison takes in the server and the datagram as well as the id, so the same id from a
    // new server after a hand-over is a different message.
    if (guarded && impl_->takenTasks.seen(server, messageId, data, size)) {
        if (decoded.replyType != 0) sendCommonReply(decoded.replyType, messageId, 200);
        nodeLog(common::warn, __PRETTY_FUNCTION__, "handleTaskMessage", __LINE__,
                "task message " + std::to_string(messageId) + " of type " + std::to_string(type) + " from " + server +
                    " already taken: answered again, not carried out again");
        return;
    }
    // Stands after the repeat check, so a repeated task message does not bring back older
    // precision values.
    if (decoded.setsPrecision) {
        RUV::RuvTaskState::instance()->loaded_move_precision = decoded.loadedMovePrecision;
        RUV::RuvTaskState::instance()->empty_move_precision = decoded.emptyMovePrecision;
    }
    if (decoded.replyType != 0) sendCommonReply(decoded.replyType, messageId, 200);
    // Remembered for sendSensorSelfCheckResult, which runs later and needs the id of the request
    // it answers.
    if (decoded.keepsSelfCheckId) impl_->selfCheckMessageId = messageId;
    logLines();
    if (!decoded.queue) return;
    if (decoded.throughStop) {
        // Recorded only when the push succeeded. A task that found no room after all stays
        // unrecorded, so a repeat of the message can still be carried out.
        make_STOP_AGV(decoded.task.task_id, decoded.task.sub_task_id, decoded.key);
    } else if (addTask2Buff(decoded.task, decoded.key, decoded.urgent) && guarded) {
        impl_->takenTasks.record(server, messageId, data, size);
    }
}

// Queues a stop as urgent, so it may use the reserved slots when ordinary tasks fill the ring. It
// serves both stops ordered by the dispatch system and the robot's own stop after a report
// timeout.
void RUVCommNode::make_STOP_AGV(std::uint16_t taskId, std::uint8_t subTaskId, std::string const& key) {
    RUV::RcsTaskInfo task;
    task.type = RUV::TaskType::StopTask;
    task.task_id = taskId;
    task.sub_task_id = subTaskId;
    addTask2Buff(task, key, true);
    taskLog(__PRETTY_FUNCTION__,
            "创建停车任务指令,任务id:" + std::to_string(taskId) + ",子任务id:" + std::to_string(subTaskId));
}

// Replaces the function without a lock while registerToRCS calls it on the io thread, so it
// belongs before Init.
void RUVCommNode::setCommandLauncher(CommandLauncher launcher) { impl_->launcher = std::move(launcher); }

bool RUVCommNode::registered() const { return impl_->registered; }
bool RUVCommNode::registerTimerRunning() const { return impl_->registerTimer && impl_->registerTimer->running; }
bool RUVCommNode::reportTimerRunning() const { return impl_->reportTimer && impl_->reportTimer->running; }
int RUVCommNode::linkRepairCount() const { return impl_->repairCount; }
unsigned RUVCommNode::replayTickCount() const { return impl_->replayTicks; }

// Waits until the work posted so far has run. Four rounds are made because handlers post further
// work: startRegister, for example, may post initSocket, which a later round covers. The limit
// counts per round, so the whole call may take up to four times timeoutMs.
bool RUVCommNode::syncLoop(int timeoutMs) {
    for (int round = 0; round < 4; ++round) {
        // On the io thread this would wait for work that only the same thread can run, so it
        // returns false at once.
        if (!impl_->loopRunning || impl_->ioThread.get_id() == std::this_thread::get_id()) return false;
        // Shared with the posted work, because after a timeout this function returns while the
        // work may still be waiting to set the promise.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        boost::asio::post(impl_->io, [done]() { done->set_value(); });
        if (ran.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return false;
    }
    return true;
}

void RUVCommNode::makeShell() {}

bool RUVCommNode::replayTimerRunning() const { return impl_->replayTimer && impl_->replayTimer->running; }

bool RUVCommNode::timersCreated() const { return impl_->reportTimer && impl_->registerTimer && impl_->replayTimer; }

// ---- Map switch -----------------------------------------------------------------------------------------

namespace {

// Whether `ip`:`port` is among the allowed hand-over servers ("a.b.c.d" for any port, "a.b.c.d:port");
// an empty list allows any.
bool ruvHandOverAllowed(std::vector<std::string> const& allowed, std::string const& ip, std::uint16_t port) {
    if (allowed.empty()) return true;
    std::string const withPort = ip + ":" + std::to_string(port);
    // Entries are compared as texts, so one written differently, with a space or leading zeros,
    // does not match even if it means the same address.
    return std::find(allowed.begin(), allowed.end(), ip) != allowed.end() ||
           std::find(allowed.begin(), allowed.end(), withPort) != allowed.end();
}

// The text after the last '/' of a map path; "" when it has none.
std::string ruvMapNameOfPath(std::string const& path) {
    // The path /maps/floor2 gives floor2, and a path ending in a slash gives an empty name.
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

// Settings given without a Config fall back to the shared instance.
Config* RUVCommNode::config() const {
    return impl_->settings.config != nullptr ? impl_->settings.config : Config::instance();
}

// Gives the reason why a next server is refused, or an empty text when there is none. It uses only
// its arguments, and the test for own addresses is passed in, so it can be tried without the
// robot's real network interfaces.
std::string RUVCommNode::nextServerRefusal(std::string const& configuredIp, std::string const& nextIp,
                                           std::uint16_t nextPort, std::string const& robotIp, std::uint16_t robotPort,
                                           std::function<bool(std::uint32_t)> const& isOwnAddress) {
    std::uint32_t next = 0;
    std::uint32_t configured = 0;
    if (!parseIpv4(nextIp, next)) return std::string();  // refused as no unicast address before
    std::string const endpoint = nextIp + ":" + std::to_string(nextPort);
    // The robot would register and report to itself, and no server could reach it any more.
    std::uint32_t bound = 0;
    bool const boundThere = robotIp == "any" ? isOwnAddress(next) : parseIpv4(robotIp, bound) && bound == next;
    if (robotPort != 0 && nextPort == robotPort && boundThere) {
        return "SWITCH_MAP refused: the next dispatch server " + endpoint + " is this robot's own endpoint";
    }
    // A server on another host cannot hand the robot to a program on the robot itself.
    bool const nextLoopback = (next >> 24) == 127;
    // A server that is itself on a loopback address may name another one; only the step from an
    // outside server to loopback is refused.
    bool const configuredLoopback = parseIpv4(configuredIp, configured) && (configured >> 24) == 127;
    if (nextLoopback && !configuredLoopback) {
        return "SWITCH_MAP refused: the next dispatch server " + endpoint + " is a loopback address and the server " +
               configuredIp + " is not";
    }
    return std::string();
}

// Answers SWITCH_MAP with 200. Once a switch has succeeded there is a previous server, and the
// reply goes to that one; before, it goes to the current server.
void RUVCommNode::sendSwitchMapReply(std::uint32_t messageId) {
    bool toAlternative = false;
    {
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        toAlternative = !impl_->alternativeIp.empty();
    }
    auto const reply = buildCommonReply(SWITCH_MAP_REPLY, messageId, impl_->settings.devNumber, 200);
    impl_->link.send(reply.data(), reply.size(), toAlternative);
}

// Checks a request to change map and server, remembers it and queues the task. Nothing is switched
// here: the new server takes effect in onSwitchMapSuccess, after the controller has changed the
// map. A refused request gets no reply and leaves the node's state untouched. A datagram longer
// than expected is logged and then read normally.
void RUVCommNode::handleSwitchMap(std::uint8_t* data, std::size_t size) {
    if (size != kSwitchMapReqSize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "数据大小校验错误,SwitchMapReq 结构体大小：" + std::to_string(kSwitchMapReqSize) + ",收到的数据大小" +
                    std::to_string(size));
        // The fields of a shorter datagram would come from an earlier one: such a request is dropped.
        if (size < kSwitchMapReqSize) {
            nodeLog(
                common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "SWITCH_MAP shorter than " + std::to_string(kSwitchMapReqSize) + " bytes refused: no reply, no task");
            return;
        }
    }
    std::uint32_t const messageId = receivedMessageId(data);
    SwitchMapRequest const request = readSwitchMapRequest(data);
    std::string const code = ruvPrintable(request.mapCode);
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__, "转换前地图名:" + code);
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
            "转换后地图名:" + ruvPrintable(request.swappedCode));
    std::string const ip = parseRcsIpEx(request.serverAddress);
    std::uint16_t const port = request.serverPort;
    taskLog(__PRETTY_FUNCTION__, "收到切换地图   messageId :" + std::to_string(messageId) +
                                     ",x:" + std::to_string(request.x) + ",y" + std::to_string(request.y) +
                                     ",deviation_angle:" + std::to_string(request.angle) + ",rcs ip:" + ip +
                                     ",port:" + std::to_string(port) + ",mapCode:" + code + "码间距: x" +
                                     std::to_string(request.spacingX) + "," + std::to_string(request.spacingY));
    // One datagram must not point the robot at a server for good: the next server must be one host with
    // a port, and one of the allowed servers when a list is configured.
    if (!isSendablePeer(ip, port)) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "SWITCH_MAP refused: the next dispatch server must be a unicast IPv4 address with a port other than 0, "
                "got " +
                    ip + ":" + std::to_string(port));
        return;
    }
    if (!ruvHandOverAllowed(impl_->settings.link.allowedServers, ip, port)) {
        nodeLog(
            common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
            "SWITCH_MAP refused: " + ip + ":" + std::to_string(port) + " is not among [MiddleLayer] allowed_servers");
        return;
    }
    // The port compared is the one the socket is bound to now, which may differ from the
    // configured one.
    std::string const refusal = nextServerRefusal(impl_->serverIp(), ip, port, impl_->settings.link.robotIp,
                                                  impl_->link.localPort(), isOwnIpv4);
    if (!refusal.empty()) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__, refusal);
        return;
    }
    Config* const conf = config();
    // The dispatch system's map code is translated to the robot's own map name. A code without an
    // entry is used as the name itself, which is why the check for a plain file name comes after
    // this step.
    std::string mapName = conf->getAmrMapByRcsCode(request.mapCode);
    if (mapName.empty()) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "使用当前RCS地图名作为本体地图名：RCS Map Code:" + code);
        mapName = request.mapCode;
    }
    // The name becomes the controller's map and part of the map path: no task for one that is no plain
    // file name.
    if (!plainname::isPlainName(mapName)) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "SWITCH_MAP refused: the map name \"" + ruvPrintable(mapName) + "\" is no plain file name");
        return;
    }
    {
        // Stored before the task is queued, because the controller may take the task and report
        // success from its own thread right after the push.
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        impl_->switchIp = ip;
        impl_->switchPort = port;
        impl_->switchMessageId = messageId;
    }
    conf->setPendingMapName(mapName);

    RUV::RcsTaskInfo task;
    task.type = RUV::TaskType::SwitchMap;
    // The task number has 16 bits: 9000 stays 9000, while a value of 70536 would give 5000.
    task.task_id = static_cast<std::uint16_t>(impl_->mapSwitchValue.load() & 0xFFFF);
    task.sub_task_id = 0;
    task.msg_type = SWITCH_MAP_REPLY;
    task.msg_id = messageId;
    task.target = ruvPose(request.x, request.y, request.angle);
    RUV_FSM::params_switch_map params;
    params.mapId = mapName;
    task.extra = QVariant::fromValue(params);

    std::string const currentMap = ruvMapNameOfPath(conf->getRobotConfDynamic().map_path);
    // The robot is already on this server and this map, so the request is a repeat of one carried
    // out before. It is answered at once and not queued.
    if (conf->serverIp() == ip && conf->serverPort() == port && !currentMap.empty() && currentMap == mapName) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP", __LINE__,
                "重复收到的切地图任务，不执行直接上报调度任务已收到");
        sendSwitchMapReply(messageId);
        return;
    }
    // Only queued here, without a reply of its own; the empty key lets addTask2Buff make one from
    // the task.
    addTask2Buff(task, std::string());
}

// Carries out the hand-over once the controller has changed the map, on the controller's thread.
// It saves the new server, keeps an earlier one as the alternative, points the link at the new
// one, leaves the success notice in the replay table and starts a new registration.
void RUVCommNode::onSwitchMapSuccess() {
    std::string newIp;
    std::uint16_t newPort = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        newIp = impl_->switchIp;
        newPort = impl_->switchPort;
    }
    if (newIp.empty()) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "onSwitchMapSuccess", __LINE__,
                "map switch reported without a SWITCH_MAP request: dispatch server left as it is");
        return;
    }
    Config* const conf = config();
    // Read before setServer overwrites them; the log line and the choice of the alternative need
    // the old values.
    std::string const oldIp = conf->serverIp();
    std::uint16_t const oldPort = conf->serverPort();
    conf->setServer(newIp, newPort);
    conf->writeServerInfo();
    nodeLog(common::info, __PRETTY_FUNCTION__, "onSwitchMapSuccess", __LINE__,
            "切地图成功 新调度 ip:" + newIp + " port:" + std::to_string(newPort));
    nodeLog(common::warn, __PRETTY_FUNCTION__, "onSwitchMapSuccess", __LINE__,
            "dispatch server handed over from " + oldIp + ":" + std::to_string(oldPort) + " to " + newIp + ":" +
                std::to_string(newPort));
    bool setAlternative = false;
    std::string alternativeIp;
    std::uint16_t alternativePort = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->addressMutex);
        bool const first = impl_->alternativeIp.empty();
        setAlternative = first || (oldIp != newIp && oldPort != newPort);
        if (setAlternative) {
            // The first switch keeps the server the node still talks to; later ones the configured one.
            alternativeIp = first ? impl_->settings.link.serverIp : oldIp;
            alternativePort = first ? impl_->settings.link.serverPort : oldPort;
            impl_->alternativeIp = alternativeIp;
            impl_->alternativePort = alternativePort;
        }
        // Changed under the lock, together with the alternative, so the entry sees the old server
        // in one role or the other and not a half-done change. From here on the new server's
        // datagrams are accepted.
        impl_->settings.link.serverIp = newIp;
        impl_->settings.link.serverPort = newPort;
    }
    // The link is changed after the lock is released, working from the local copies.
    if (setAlternative) impl_->link.setAlternative(alternativeIp, alternativePort);
    impl_->link.setServer(newIp, newPort);
    auto const notice = buildSwitchMapSuccess(impl_->settings.devNumber, impl_->counter.next());
    // Kept in the table because the notice must arrive: handleSwitchMapSuccessReply takes it out
    // when the answer is 200.
    impl_->replay.put(SWITCH_MAP_SUCCESS, std::vector<std::uint8_t>(notice.begin(), notice.end()));
    // Cleared here already, since startRegister only posts its work and the node would count as
    // registered with the new server until that ran.
    impl_->registered = false;
    startRegister();
}

void RUVCommNode::handleSwitchMapSuccessReply(std::uint8_t* data, std::size_t size) {
    if (size != kSwitchMapSuccessReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP_SUCCESS_REPLY", __LINE__,
                "切换地图成功消息，数据大小校验错误,RcsCommonReply 结构体大小：" +
                    std::to_string(kSwitchMapSuccessReplySize) + ",收到的数据大小" + std::to_string(size));
        return;
    }
    std::uint32_t const messageId = receivedMessageId(data);
    if (readBigEndian32(data + 36) == 200) {
        // The line follows the count and the end of the resends: a reader of the line sees both.
        ++impl_->mapSwitchValue;
        impl_->replay.remove(SWITCH_MAP_SUCCESS);
        taskLog(__PRETTY_FUNCTION__, "收到切换地图成功回复，消息id:" + std::to_string(messageId));
    } else {
        // After a refusal the notice stays in the table and the switch value stays the same, so
        // the notice goes on being sent.
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_SWITCH_MAP_SUCCESS_REPLY", __LINE__,
                "收到切换地图回复消息，失败，消息id:" + std::to_string(messageId));
    }
}

std::uint32_t RUVCommNode::mapSwitchValue() const { return impl_->mapSwitchValue; }

// Address and port are read under one lock and belong together; the text is empty until the first
// switch has succeeded.
std::string RUVCommNode::alternativeEndpoint() const {
    std::lock_guard<std::mutex> lock(impl_->addressMutex);
    return impl_->alternativeIp.empty() ? std::string()
                                        : impl_->alternativeIp + ":" + std::to_string(impl_->alternativePort);
}

// ---- Lock spaces and the online request -------------------------------------------------------------------

void RUVCommNode::RequestLockSpace(std::int32_t spaceType) {
    // The id drawn here stays with the stored message, and only a reply carrying it will be
    // accepted by handleApplyLockSpaceReply.
    std::uint32_t const id = impl_->counter.next();
    {
        // The phase goes to 0, requested, before the message enters the table. In the other order
        // a quick reply on the io thread could set 2 or 4 and be overwritten.
        std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
        impl_->lockSpace.phase = 0;
        impl_->lockSpace.space_type = spaceType;
    }
    Controller* controller = impl_->controller;
    RUV::RealInfo const state = controller != nullptr ? controller->getRealState() : RUV::RealInfo();
    auto const message =
        buildApplyForSpace(impl_->settings.devNumber, spaceType, state.real_pos[0], state.real_pos[1], id);
    nodeLog(common::info, __PRETTY_FUNCTION__, "RequestLockSpace", __LINE__,
            "申请锁格空间type:" + std::to_string(spaceType));
    impl_->replay.put(APPLY_LOCK_SPACE, std::vector<std::uint8_t>(message.begin(), message.end()));
}

// Asks for the release and sets phase 1, which lasts until the dispatch system confirms with
// result 1 and the phase becomes 3.
void RUVCommNode::ReleaseLockSpace() {
    std::uint32_t const id = impl_->counter.next();
    Controller* controller = impl_->controller;
    RUV::RealInfo const state = controller != nullptr ? controller->getRealState() : RUV::RealInfo();
    auto const message = buildReleaseSpace(impl_->settings.devNumber, state.real_pos[0], state.real_pos[1], id);
    nodeLog(common::info, __PRETTY_FUNCTION__, "ReleaseLockSpace", __LINE__, "释放锁格空间");
    {
        std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
        impl_->lockSpace.phase = 1;
    }
    impl_->replay.put(RELEASE_APPLY_SPACE, std::vector<std::uint8_t>(message.begin(), message.end()));
}

// Resets the local state to phase 3, the same value a confirmed release gives, without sending
// anything to the dispatch system.
void RUVCommNode::ClearLockSpace() {
    nodeLog(common::info, __PRETTY_FUNCTION__, "ClearLockSpace", __LINE__, "清空锁格空间状态");
    std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
    impl_->lockSpace.phase = 3;
    impl_->lockSpace.space_type = 109;
}

// Returns the triple as one copy, so a phase is not paired with the failure code of another reply.
LockSpaceState RUVCommNode::lockSpaceState() const {
    std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
    return impl_->lockSpace;
}

// Turns the reply to a lock request into phase 2, granted, or phase 4, refused. Both end the
// request: it leaves the table and is not sent again, so a new try needs another RequestLockSpace.
// A reply longer than expected is logged and then read normally.
void RUVCommNode::handleApplyLockSpaceReply(std::uint8_t* data, std::size_t size) {
    if (size != kApplySpaceReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_APPLY_LOCK_SPACE_REPLY", __LINE__,
                "数据大小校验错误,ApplySpaceReply 结构体大小：" + std::to_string(kApplySpaceReplySize) +
                    ",收到的数据大小" + std::to_string(size));
        // A shorter reply would be read from an earlier datagram's bytes: a lock is never granted so.
        if (size < kApplySpaceReplySize) return;
    }
    std::uint32_t const messageId = receivedMessageId(data);
    std::uint8_t const result = data[36];
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_APPLY_LOCK_SPACE_REPLY", __LINE__,
            "申请锁格回复结果：" + std::to_string(result));
    // A grant or refusal answers the request the robot keeps sending, by its message id; a reply to no
    // request (a late repeat, or a forged grant) changes nothing.
    if (!impl_->replay.removeAnswered(APPLY_LOCK_SPACE, messageId)) {
        nodeLog(common::warn, __PRETTY_FUNCTION__, "handle_APPLY_LOCK_SPACE_REPLY", __LINE__,
                "lock-space reply " + std::to_string(messageId) + " answers no pending request: ignored");
        return;
    }
    if (result == 1) {
        {
            // Phase and failure code change under one lock, so a reader does not see a grant with
            // the failure code of an earlier refusal.
            std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
            impl_->lockSpace.phase = 2;
            impl_->lockSpace.failure = 0;
        }
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_APPLY_LOCK_SPACE_REPLY", __LINE__,
                "收到申请锁格回复,申请空间成功,消息id:" + std::to_string(messageId));
        return;
    }
    // Byte 37 holds the kind of failure and is read only when byte 36 did not report a grant.
    std::uint8_t const failure = data[37];
    {
        std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
        impl_->lockSpace.phase = 4;
        impl_->lockSpace.failure = failure;
    }
    nodeLog(
        common::info, __PRETTY_FUNCTION__, "handle_APPLY_LOCK_SPACE_REPLY", __LINE__,
        "收到申请锁格回复,申请空间失败,消息id:" + std::to_string(messageId) + " 失败类型:" + std::to_string(failure));
}

// Ends a pending release on result 1 only. Unlike a refused lock request, a refused release stays
// in the table and goes on being sent, with the phase still at 1.
void RUVCommNode::handleReleaseSpaceReply(std::uint8_t* data, std::size_t size) {
    if (size != kApplySpaceReplySize) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_RELEASE_APPLY_SPACE_REPLY", __LINE__,
                "数据大小校验错误,ApplySpaceReply 结构体大小：" + std::to_string(kApplySpaceReplySize) +
                    ",收到的数据大小" + std::to_string(size));
        if (size < kApplySpaceReplySize) return;
    }
    std::uint32_t const messageId = receivedMessageId(data);
    std::uint8_t const result = data[36];
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_RELEASE_APPLY_SPACE_REPLY", __LINE__,
            "释放锁格回复：" + std::to_string(result));
    if (result == 1) {
        // Only the answer to the pending release, by its message id, ends it.
        if (!impl_->replay.removeAnswered(RELEASE_APPLY_SPACE, messageId)) {
            nodeLog(common::warn, __PRETTY_FUNCTION__, "handle_RELEASE_APPLY_SPACE_REPLY", __LINE__,
                    "lock-space release reply " + std::to_string(messageId) + " answers no pending release: ignored");
            return;
        }
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_RELEASE_APPLY_SPACE_REPLY", __LINE__,
                "收到释放锁格空间回复,释放空间成功,消息id:" + std::to_string(messageId));
        {
            // Reached only after the pending release was found by its id, so a late reply to an
            // older release does not mark a space requested since as free.
            std::lock_guard<std::mutex> lock(impl_->lockSpaceMutex);
            impl_->lockSpace.phase = 3;
            impl_->lockSpace.failure = 0;
        }
        return;
    }
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_RELEASE_APPLY_SPACE_REPLY", __LINE__,
            "收到释放锁格空间回复,释放空间失败,消息id:" + std::to_string(messageId));
}

// Sent once and not kept for resending; the caller has to call again if no answer comes.
void RUVCommNode::sendApplySearchPath() {
    std::uint32_t const id = impl_->counter.next();
    auto const message = buildApplySearchPath(impl_->settings.devNumber, id);
    impl_->link.send(message.data(), message.size(), false);
    nodeLog(common::info, __PRETTY_FUNCTION__, "sendApplySearchPath", __LINE__,
            "发送自主上线请求:" + std::to_string(id) + " 长度:32");
}

void RUVCommNode::handleApplySearchPathReply(std::uint8_t*, std::size_t) {
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_APPLY_SEARCH_PATH_REPLY", __LINE__, "收到自主上线请求回复");
}

// ---- Time synchronisation --------------------------------------------------------------------------------

void RUVCommNode::setProcessRunner(ProcessRunner runner) { impl_->processRunner = std::move(runner); }

// The acquire pairs with the release store at the end of runTimeSync: whoever reads false also
// sees what that run did before.
bool RUVCommNode::timeSyncRunning() const { return impl_->ntpRunning.load(std::memory_order_acquire); }

// Starts a time-sync run on a thread of its own, because the client may take seconds and the io
// thread must go on reporting. With time sync switched off the message is ignored without a reply.
// A datagram longer than needed is accepted, since only the fixed fields are read.
void RUVCommNode::handleCheckTimeCfg(std::uint8_t* data, std::size_t size) {
    if (!impl_->settings.ntpOpen) return;
    if (size < kCheckTimeCfgSize) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_CHECK_TIME_CFG", __LINE__,
                "CHECK_TIME_CFG of " + std::to_string(size) + " bytes refused, " + std::to_string(kCheckTimeCfgSize) +
                    " needed");
        return;
    }
    // The fields are in network order, the address at byte 40 and the port at byte 60.
    std::uint32_t const address = readBigEndian32(data + 40);
    std::uint16_t const port = readBigEndian16(data + 60);
    std::string const ip = parseRcsIpEx(address);
    nodeLog(common::info, __PRETTY_FUNCTION__, "handle_CHECK_TIME_CFG", __LINE__,
            "收到ntp校时请求，ip:" + ip + " port:" + std::to_string(port));
    // Acknowledges the receipt, not the run: it is sent before the address is checked and also
    // when a run is already going.
    sendCommonReply(CHECK_TIME_CFG_REPLY, receivedMessageId(data), 200);
    if (ip == "127.0.0.1") {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_CHECK_TIME_CFG", __LINE__,
                "收到的ntp服务器ip错误，127.0.0.1为本机环回地址");
        return;
    }
    // No clock is set from this host, a broadcast or multicast group, or without a port.
    if ((address >> 24) == 127 || !isSendablePeer(ip, port)) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "handle_CHECK_TIME_CFG", __LINE__,
                "ntp server refused, no unicast address outside 127/8 with a port: " + ip + ":" + std::to_string(port));
        return;
    }
    // A request during a run is dropped, not kept for later. Testing the flag first also keeps the
    // io thread from waiting in the join below for a client that is still working.
    if (impl_->ntpRunning.load(std::memory_order_acquire)) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "handle_CHECK_TIME_CFG", __LINE__, "已启动ntp校时软件，不重复启动");
        return;
    }
    std::lock_guard<std::mutex> lock(impl_->ntpThreadMutex);
    // Tested under the lock that Stop takes after setting the flag, so no thread is started that
    // Stop would miss.
    if (impl_->ntpStop) return;
    // Set before the thread exists, so the next request sees a run even if the thread has not
    // begun yet.
    impl_->ntpRunning.store(true, std::memory_order_release);
    // The previous run has cleared the flag as its last step: its thread ends at once.
    if (impl_->ntpThread.joinable()) impl_->ntpThread.join();
    // Address and port are copied into the thread, as the locals end with this call.
    impl_->ntpThread = std::thread([this, ip, port]() { runTimeSync(ip, port); });
}

// Runs the time client through sudo, waits for it and logs how it ended. It works on ntpThread; of
// the shared state it reads the settings and ntpStop and changes only ntpRunning.
void RUVCommNode::runTimeSync(std::string const& address, std::uint16_t port) {
    Settings const& settings = impl_->settings;
    common::ProcessRequest request;
    request.program = "sudo";
    std::string const portText = std::to_string(port);
    if (settings.ntpSudoPassword.empty()) {
        // A sudoers rule limited to the client, without a password.
        request.args = {"-n", settings.ntpClientPath, address, portText};
    } else {
        // The password goes to sudo's standard input only, never onto a command line.
        request.args = {"-S", "-p", "", settings.ntpClientPath, address, portText};
        request.input = settings.ntpSudoPassword + "\n";
    }
    // Held to at least 1 ms, so a configured 0 or negative value still gives a positive deadline.
    request.deadline = std::chrono::milliseconds(std::max(1, settings.ntpTimeoutMs));
    request.grace = std::chrono::milliseconds(1000);
    // Lets Stop end a run early: it sets ntpStop and then joins this thread, which would otherwise
    // take until the client ends or the deadline passes.
    request.cancel = [this]() { return impl_->ntpStop.load(); };
    std::string commandLine = request.program;
    // Built from the arguments alone, so the password, which is in the input, does not get into
    // the log. An empty argument is shown as two quote marks: sudo -S -p '' followed by client,
    // address and port.
    for (std::string const& arg : request.args) commandLine += " " + (arg.empty() ? std::string("''") : arg);
    nodeLog(common::info, __PRETTY_FUNCTION__, "runTimeSync", __LINE__, "执行:" + commandLine);
    common::ProcessResult const result = impl_->processRunner(request);
    // The special endings are asked for before the exit code, which says nothing useful about a
    // client that never started or was stopped from here. An end by signal counts as a failure
    // even if the exit code is 0.
    if (!result.started) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "runTimeSync", __LINE__, "ntp校时失败，无法启动: " + result.error);
    } else if (result.timed_out) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "runTimeSync", __LINE__,
                "ntp校时超时: client killed after " + std::to_string(settings.ntpTimeoutMs) + " ms");
    } else if (result.cancelled) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "runTimeSync", __LINE__, "ntp run stopped: the node ends");
    } else if (result.signal == 0 && result.exit_code == 0) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "runTimeSync", __LINE__, "ntp校时完成");
    } else {
        nodeLog(common::info, __PRETTY_FUNCTION__, "runTimeSync", __LINE__,
                "ntp校时失败，返回值:" + std::to_string(result.exit_code));
    }
    // Must stay the last step: a new request that reads false joins this thread on the io thread,
    // and further work after this line would hold up the loop.
    impl_->ntpRunning.store(false, std::memory_order_release);
}

}  // namespace convoy
