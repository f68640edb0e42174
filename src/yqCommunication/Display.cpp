/*
 * Runs the robot's side of an operator display link: it decides between offering its own endpoint
 * and accepting an offer, watches for silence, and turns received settings and tasks into bus
 * calls. A one-second check calls tick(), which compares the clock with m_lastHeartTime; that
 * value is 0 while nothing has been heard, and received data moves it forward. Data enters through
 * on_data, which sorts it into heartbeats, offers and the rest; tasks and settings must pass
 * fromSession before recv_base_data acts on them. The identity in m_autoInfo has to be known
 * before a pass does anything. Task ids remembered by handleTask decide which results
 * send_task_result keeps.
 */
#include "yqCommunication/Display.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommon/thread/thread_utils.h"
#include "yqCommon/time_utils.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/CommandTables.h"
#include "yqCommunication/node/VosTcpServer.h"
#include "yqFramework/ModuleFactories.h"

namespace comm {

namespace {

// All bits set; passed as the socket argument where nodes are selected by work mode instead of by
// one socket.
constexpr unsigned long kDisplayAllSockets = ~0UL;
// The longest obstacle-laser shield a display may ask for, in the unit the shield takes (s).
constexpr int kDisplayMaxShield = 300;

// The requested name is ignored, so a handler made here carries the constructor's default name.
// The caller receives a raw pointer to a new object.
framework::ModuleImpl* createDisplayHandler(QString const& /*name*/) { return new Display(); }

// Registration happens during static initialisation, before main() uses the factory, so nothing in
// this code has to call it.
common::ClassRegistrar<framework::MemModuleFactory> const s_displayRegistrar(Display::kName, &createDisplayHandler);

// The value read the way std::stoi reads it (leading blanks and a sign, trailing characters ignored),
// but false instead of an exception when there are no digits or the number is outside int.
bool displayReadInt(std::string const& text, int& out) {
    // "12abc" gives 12 and "-3" gives -3; "" and "abc" leave end at begin and fail. On failure out
    // keeps its earlier value.
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long const v = std::strtol(begin, &end, 10);
    // Where long is wider than int, 3000000000 converts without ERANGE and only the INT_MAX
    // comparison stops it; where long is 32 bits, ERANGE does.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// True when params is a JSON object whose member "local_task" is the text "1".
bool displayWantsLocalTask(std::string const& params) {
    // Most of the checks below guard get(): the member must exist and be a string before it is
    // read. The number 1 does not count here, only the text "1".
    if (params.empty()) return false;
    nlohmann::json const doc = common::parseJson(params, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto const found = doc.find("local_task");
    return found != doc.end() && found->is_string() && found->get<std::string>() == "1";
}

// True when params is a JSON object whose member "shelf_rotate_theta" is the integer 1.
bool displayRotatesShelf(std::string const& params) {
    nlohmann::json const doc = common::parseJson(params, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto const found = doc.find("shelf_rotate_theta");
    // The opposite of the local_task test: here the JSON integer 1 is needed, while "1", 1.0 and
    // true all give false.
    return found != doc.end() && found->is_number_integer() && found->get<long long>() == 1;
}

// Puts id -> value into table, replacing an earlier entry; past limit the oldest ids go.
void displayBoundedPut(std::map<std::string, int>& table, std::deque<std::string>& order, std::string const& id,
                       int value, std::size_t limit) {
    // An id enters the order queue only when it is new, so queue and table hold the same ids. Age
    // counts from the first insertion: with limit 2, putting a, b, a, c evicts a, although a was
    // written again after b.
    if (table.find(id) == table.end()) order.push_back(id);
    table[id] = value;
    // A loop and not a single erase, because the limit may have been lowered since the last call
    // and several entries may have to go at once.
    while (table.size() > limit && !order.empty()) {
        table.erase(order.front());
        order.pop_front();
    }
}

}  // namespace

// Only the first comma splits: "a,b,c" gives "a" and "b,c", and ",b" gives an empty first part.
// Nothing is trimmed or checked to be an address.
std::array<std::string, 2> SplitTwoIp(std::string const& text) {
    std::size_t const comma = text.find(',');
    if (comma == std::string::npos) return {text, text};
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// An empty clock falls back to the system time, so m_clock can be called without a test. The bus
// names are registered before the check thread may start, and the thread starts in the body, when
// all members are already built.
Display::Display(QString const& name, WallClock clock, bool ownThread)
    : DataHandler(name),
      m_clock(clock ? std::move(clock) : WallClock([] { return common::get_cur_ts(); })),
      m_ownThread(ownThread) {
    register_interface("uuid", &Display::set_uuid, this);
    register_interface("laser", &Display::send_laser_item, this);
    register_interface("control_speed", &Display::send_control_speed, this);
    register_interface("loc_state", &Display::send_current_state, this);
    register_interface("path", &Display::send_current_path, this);
    register_interface("task_result", &Display::send_task_result, this);
    register_interface("base_info", &Display::send_base_info, this);
    register_interface("pcloud", &Display::send_point_cloud, this);
    register_interface("image", &Display::send_img_data, this);

    stRobotConfig config;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), config);
    m_robotType = config.robot_type;
    // The robot application says "uuid" once, when every module is loaded; a handler made later (the
    // first display connection comes up after that) takes the same identity from the "Base" record.
    if (!config.uuid.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_infoLock);
            m_autoInfo.uuid = config.uuid;
        }
        // Set before start_loop so that the first pass already sees it. The role is left open
        // here; tick() settles it once a node of some mode exists.
        m_roleFromBase = true;
        start_loop();
    }
}

Display::~Display() { end_loop(); }

// Stops the check but leaves the handler restartable, since end_loop puts the loop state back to
// 0. The destructor's second end_loop then finds no thread to join.
void Display::uninitialize() { end_loop(); }

stAutoConnectInfo Display::autoInfo() const {
    std::lock_guard<std::mutex> lock(m_infoLock);
    return m_autoInfo;
}

// Returns a copy made under the shared lock, so the caller can walk it while tasks keep arriving.
std::map<std::string, int> Display::pendingTasks() const {
    std::shared_lock<std::shared_mutex> lock(m_pendingLock);
    return m_pendingTasks;
}

std::map<std::string, int> Display::taskResults() const {
    std::shared_lock<std::shared_mutex> lock(m_resultsLock);
    return m_taskResults;
}

// A limit of 0 would make displayBoundedPut evict the entry it has just added, so 0 becomes 1.
// Tables above a lowered limit shrink at their next insertion, not here.
void Display::setTaskLimit(std::size_t limit) { m_taskLimit = limit < 1 ? 1 : limit; }

int Display::set_data(VosVariant const& value) {
    if (value.IsType<std::string>()) {
        std::string const uuid = value.Data<std::string>();
        {
            std::lock_guard<std::mutex> lock(m_infoLock);
            m_autoInfo.uuid = uuid;
        }
        std::cout << "Display::set_data, uuid: " << uuid << std::endl;
        return 0;
    }
    send_base_data(value);
    return 0;
}

// The identity is stored first because tick() does nothing while it is empty. Clearing
// m_roleFromBase cancels the postponed role decision, as initial() decides at once; if the loop
// already runs from the "Base" record, start_loop leaves it alone.
void Display::set_uuid(std::string const& uuid) {
    set_data(VosVariant(uuid));
    m_roleFromBase = false;
    initial();
}

// Uses send_data as an iterator: the selector is handed the node records, copies each one and
// refuses it, so the empty value goes nowhere.
std::vector<stCommConfig> Display::recordsOf(emWorkMode mode) {
    std::vector<stCommConfig> records;
    send_data(VosVariant(), kDisplayAllSockets, mode, [&records](stCommConfig const& record) {
        records.push_back(record);
        return false;  // only collects: nothing is sent
    });
    return records;
}

// m_advertise is only ever raised, so a handler that once saw a mode-3 node keeps advertising. The
// records are gathered before m_infoLock is taken, which keeps the lock out of send_data. Without
// a server node the endpoint stays as it was; only host, type, pattern and port are replaced, the
// uuid is kept.
void Display::detectRole() {
    if (!recordsOf(MODE_THIRD).empty()) m_advertise = true;
    if (!m_advertise) return;
    std::vector<stCommConfig> const servers = recordsOf(MODE_SERVER);
    if (servers.empty()) return;
    std::lock_guard<std::mutex> lock(m_infoLock);
    m_autoInfo.host = servers.front().host;
    m_autoInfo.type = servers.front().type;
    m_autoInfo.pattern = servers.front().pattern;
    m_autoInfo.port = servers.front().port;
}

int Display::initial() {
    detectRole();
    start_loop();
    return 0;
}

void Display::start_loop() {
    int expected = 0;
    // The exchange from 0 to 1 lets one caller through; a second call while the loop runs, or
    // while it is stopping (2), returns without starting another thread.
    if (!m_loopState.compare_exchange_strong(expected, 1)) return;
    // A thread left from an earlier run has ended (loop state 0) and is only joined here.
    if (m_thread.joinable()) m_thread.join();
    // Without an own thread the state is still 1, which is what lets a caller's tick() do its
    // work.
    if (m_ownThread) m_thread = std::thread(&Display::runCheckThread, this);
}

void Display::end_loop() {
    {
        // The state changes under m_loopLock so the check thread cannot test its wait condition,
        // miss the change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(m_loopLock);
        int expected = 1;
        m_loopState.compare_exchange_strong(expected, 2);
    }
    m_loopWake.notify_all();
    if (m_thread.joinable()) {
        // Stopped from its own pass (a bus call that ends up unloading the handler): it cannot wait
        // for itself; the loop ends after this pass.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
    // Reached after the join, or after the detach; back at 0, start_loop can run again. The loop
    // condition asks for 1, so both 2 and 0 end it.
    m_loopState = 0;
}

// The first pass runs at once, then one second is waited after each pass, cut short when the state
// leaves 1.
void Display::runCheckThread() {
    common::set_thread_name("check_online");
    std::unique_lock<std::mutex> lock(m_loopLock);
    while (m_loopState.load() == 1) {
        // The lock is dropped during the pass because tick() can lead to end_loop on this same
        // thread, which locks m_loopLock again; held here, that would deadlock.
        lock.unlock();
        tick();
        lock.lock();
        m_loopWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_loopState.load() != 1; });
    }
}

void Display::tick() {
    if (m_loopState.load() != 1) return;
    // Costs a node lookup only until the postponed decision is made. The first pass that finds a
    // node of any of the three modes clears the flag and fixes the role; before that the handler
    // behaves as a joining one.
    if (m_roleFromBase.load() &&
        (!recordsOf(MODE_CLIENT).empty() || !recordsOf(MODE_SERVER).empty() || !recordsOf(MODE_THIRD).empty())) {
        m_roleFromBase = false;
        detectRole();
    }
    // A copy, so the sends below run without m_infoLock.
    stAutoConnectInfo const info = autoInfo();
    if (info.uuid.empty()) return;
    std::uint64_t const now = m_clock();
    std::uint64_t const last = m_lastHeartTime.load();
    std::uint64_t const elapsed = now - last;
    bool const advertise = m_advertise.load();
    // The limit itself still counts as alive: last heard at 10000, a pass at 15000 gives 5000 and
    // keeps the link, one at 15001 drops it. With last at 0 the elapsed time is the whole clock
    // value, so an advertising robot sends offers from its first pass.
    if (elapsed > kSilenceMs) {
        if (advertise) {
            send_data(VosVariant(info), kDisplayAllSockets, MODE_THIRD);
            // In the joining role, last == 0 means there is no link to take down, so a silent pass
            // does nothing.
            std::cout << "send auto info " << elapsed << std::endl;
        } else if (last != 0) {
            lost_heart();
        }
    } else if (advertise) {
        send_data(VosVariant(info.uuid), kDisplayAllSockets, MODE_SERVER);
    }
}

// Counts only in the joining role and only with this robot's uuid. The first one after silence
// marks the link online; later ones just move the time on. The old time must be tested before it
// is overwritten, or the change from 0 would go unseen.
void Display::recv_heart_beat(std::string uuid) {
    if (m_advertise.load()) return;
    if (uuid != autoInfo().uuid || uuid.empty()) return;
    if (m_lastHeartTime.load() == 0) m_connected = true;
    m_lastHeartTime = m_clock();
}

// Both the creation and the removal of the link use this record, so it must depend on nothing but
// the offer: if the two calls built different records, the removal would no longer describe the
// node that was created.
stCommConfig Display::linkRecord(stAutoConnectInfo const& info) const {
    stCommConfig record;
    record.type = info.type;
    record.pattern = info.pattern;
    record.host = info.host;
    record.port = info.port;
    record.mode = MODE_CLIENT;
    record.protocol = PROTO_DISPLAY;
    record.online_check_proto = "7";
    record.online_check_time = 30;
    record.sticky = true;
    return record;
}

// Fills admitted with the host list that was applied, for the caller's log line, and returns
// whether host is on it. As soon as one record sets offer_hosts, only those lists count and the
// records' own hosts are ignored: lists "a" and "b" from two records become "a,b".
bool Display::offerHostAdmitted(std::string const& host, std::string& admitted) {
    admitted.clear();
    std::string configured;
    for (emWorkMode mode : {MODE_CLIENT, MODE_SERVER, MODE_THIRD}) {
        for (stCommConfig const& record : recordsOf(mode)) {
            if (!record.offer_hosts.empty()) {
                if (!admitted.empty()) admitted += ',';
                admitted += record.offer_hosts;
            }
            QHostAddress const address(QString::fromStdString(record.host).trimmed());
            // A listening record with a wildcard address names no particular display, and a host
            // that is no literal address parses as null; neither may widen the fallback list.
            if (address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6) continue;
            if (!configured.empty()) configured += ',';
            configured += record.host;
        }
    }
    if (admitted.empty()) {
        // Without offer_hosts only the hosts the display records name are honoured (none when they
        // listen on every address).
        if (!m_warnedOpenOffers.exchange(true)) {
            // exchange makes this warning appear once per handler, even when offers arrive on
            // several threads.
            logout(common::warn, "Display: no offer_hosts set: only offers to the configured display hosts (" +
                                     (configured.empty() ? std::string("none") : configured) +
                                     ") are honoured; name the display's address in offer_hosts");
        }
        // "none" is only text for the log. The test for an empty list comes first in the return,
        // so that word is not used as a host list.
        admitted = configured.empty() ? std::string("none") : configured;
        return !configured.empty() && peerAllowed(configured, QString::fromStdString(host));
    }
    return peerAllowed(admitted, QString::fromStdString(host));
}

void Display::recv_auto_info(stAutoConnectInfo const& info) {
    stAutoConnectInfo const own = autoInfo();
    // A nonzero heart time means a link is already up, so the offers a display keeps repeating do
    // not open a second connection.
    if (info.uuid.empty() || info.uuid != own.uuid || m_lastHeartTime.load() != 0) return;
    // The offer names the connection the robot opens: only what the display protocol runs on (a UDP
    // or TCP connection with the display codec) to one real address and port.
    QHostAddress const address(QString::fromStdString(info.host).trimmed());
    int const port = static_cast<int>(info.port);
    // A host name instead of a literal address parses as null and is refused here as well, before
    // the host list is consulted.
    if ((info.type != 1 && info.type != 2) || info.pattern != PATTERN_PROTO3 || port <= 0 || port > 65535 ||
        address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 ||
        address == QHostAddress::Broadcast || address.isMulticast()) {
        logout(common::warn, "Display: offer of node type " + std::to_string(info.type) + ", pattern " +
                                 std::to_string(info.pattern) + " to " + info.host + ":" + std::to_string(info.port) +
                                 " refused (the display link opens UDP or TCP with the display codec to one address)");
        return;
    }
    std::string admitted;
    if (!offerHostAdmitted(info.host, admitted)) {
        logout(common::warn, "Display: offer to connect to " + info.host + ":" + std::to_string(info.port) +
                                 " ignored (host not in offer_hosts " + admitted + ")");
        return;
    }
    {
        // The uuid was found equal to the own one above, so replacing the whole struct keeps the
        // identity. The endpoint must be stored, because lost_heart rebuilds the link record from
        // it.
        std::lock_guard<std::mutex> lock(m_infoLock);
        m_autoInfo = info;
    }
    logout(common::info, "Display: offer accepted, connecting to " + info.host + ":" + std::to_string(info.port));
    std::vector<stCommConfig> const records{linkRecord(info)};
    framework::ModuleImpl::call(YQ_SENDER, std::string("create_nodes"), records);
    // The accepted offer counts as the first heartbeat: it sets m_connected and starts the silence
    // period, so the display has kSilenceMs to send something over the new connection.
    recv_heart_beat(info.uuid);
}

// The record is taken before the state is reset. Zeroing the heart time makes a second call return
// at the top and lets recv_auto_info take offers again; clearing m_connected makes fromSession
// refuse tasks even before the node is gone.
void Display::lost_heart() {
    if (m_lastHeartTime.load() == 0) return;
    stCommConfig const record = linkRecord(autoInfo());
    m_lastHeartTime = 0;
    m_connected = false;
    logout(common::info, "Display::lost_heart, host: " + record.host + ", port: " + std::to_string(record.port) +
                             ", type: " + std::to_string(record.type) + ", pattern: " + std::to_string(record.pattern) +
                             ", mode: 1, protocol: 2");
    std::vector<stCommConfig> const records{record};
    framework::ModuleImpl::call(YQ_SENDER, std::string("destory_nodes"), records);
}

void Display::on_data(VosVariant const& value, unsigned long socket) {
    if (value.IsType<std::string>()) {
        recv_heart_beat(value.Data<std::string>());
    } else if (value.IsType<stAutoConnectInfo>() && !m_advertise.load()) {
        stAutoConnectInfo const info = value.Data<stAutoConnectInfo>();
        // Offers return here without touching the heart time unless recv_auto_info accepts them.
        // An advertising robot does not take offers; there such a value falls to the last branch
        // and only counts as a sign of life.
        recv_auto_info(info);
        logout(common::debug, "Recv auto_info: " + info.host + ", uuid: " + info.uuid);
    } else {
        // A dropped task or setting is no sign of life either: while offline it would hold off the
        // display's own offer (an offer counts only while nothing has been heard).
        if (actsOnRobot(value) && !fromSession(value, socket)) return;
        recv_base_data(value);
    }
}

bool Display::actsOnRobot(VosVariant const& value) {
    return value.IsType<stTask>() || value.IsType<std::map<std::string, std::string>>();
}

// Collects a reason in why; an empty reason means accepted. A task without robot_id passes, and a
// settings map names no robot, so for it only the connection matters.
bool Display::fromSession(VosVariant const& value, unsigned long socket) {
    std::string why;
    // Joining role: the session is the connection the robot opened from an accepted offer, while the
    // display is online; the offer listener and any other node carry no task or setting. (An
    // advertising robot serves the display on its own server node, which its allow_peers guard.)
    if (!m_advertise.load() && (!m_connected.load() || !is_node_of_mode(socket, MODE_CLIENT))) {
        why = m_connected.load() ? "not on the display's connection" : "no display online";
    } else if (value.IsType<stTask>()) {
        std::string const& robot = value.Data<stTask>().robot_id;
        std::string const own = autoInfo().uuid;
        if (!robot.empty() && robot != own) why = "for robot " + robot + ", this is " + own;
    }
    if (why.empty()) return true;
    std::uint64_t held = 0;
    // pass limits how often the line is written; held receives how many refusals went unlogged in
    // between, so a flood still shows up as a number.
    if (m_refusalLog.pass(static_cast<std::int64_t>(m_clock()), held)) {
        logout(common::warn, std::string("Display: ") + (value.IsType<stTask>() ? "task" : "settings") + " dropped (" +
                                 why + ")" +
                                 (held > 0 ? "; " + std::to_string(held) + " more dropped since the last line" : ""));
    }
    return false;
}

// Link state follows from what is heard and when, so a change of connection status is not used.
void Display::on_status(emNetStatus /*status*/, unsigned long /*socket*/) {}

// Moves only the time; m_connected is set by recv_heart_beat.
void Display::signOfLife() { m_lastHeartTime = m_clock(); }

void Display::recv_base_data(VosVariant const& value) {
    if (value.IsType<std::map<std::string, std::string>>()) {
        auto const pool = value.Data<std::map<std::string, std::string>>();
        for (auto const& pair : pool) {
            logout(common::info, "Receive kv: " + pair.first + " " + pair.second);
            // False means the key is not one of the handler's own, and the pair goes on to the
            // bus. A known key with an unusable value returns true and is not passed on.
            if (!process_data_pool(pair.first, pair.second)) {
                framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), pair.first, pair.second);
            }
        }
    } else if (value.IsType<stTask>()) {
        stTask const task = value.Data<stTask>();
        // An answer to the lift emergency handling, not a job: it leaves before handleTask, so it
        // gets no generated id and no entry in the pending table.
        if (task.command == 130) {
            logout(common::info, "接收到顶升急停安全处理结果" + std::to_string(task.sub_command));
            int const sub = task.sub_command;
            framework::ModuleImpl::call(YQ_SENDER, std::string("lift_emergency_ui_resp"), sub);
            return;
        }
        handleTask(task);
    }
    signOfLife();
}

// Takes the task by value because the id, command, sub_command and params may be rewritten before
// it is forwarded.
void Display::handleTask(stTask task) {
    if (task.task_id.empty()) {
        auto const ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        task.task_id = "UiTask_" + std::to_string(ms);
    }
    // Entered before the task goes out, so a result that comes back during the call already finds
    // its id. The command stored is the one received: a 207 rewritten to 2003 below is still
    // remembered as 207, and that is the number send_task_result compares.
    if (task.need_response) {
        std::unique_lock<std::shared_mutex> lock(m_pendingLock);
        displayBoundedPut(m_pendingTasks, m_pendingOrder, task.task_id, task.command, m_taskLimit.load());
    }
    bool local = false;
    if (displayWantsLocalTask(task.params)) {
        // The display asked for a local task itself, so it goes to "local_task" with its command
        // unchanged.
        local = true;
    } else if (m_robotType.rfind("RUV", 0) == 0 &&
               (task.command == 207 || (task.command == 504 && displayRotatesShelf(task.params)))) {
        // The old command must move to sub_command before it is overwritten. On a robot type
        // starting with "RUV", 504 with {"shelf_rotate_theta":1} leaves as command 2003,
        // sub_command 504; the received sub_command and params are replaced.
        task.sub_command = task.command;
        task.command = 2003;
        task.params = R"({"local_task":"1"})";
        local = true;
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string(local ? "local_task" : "task"), task);
    logout(common::info, "Receive UI task. Command: " + logChinese::commandToChinese(task.command) + ", sub_command: " +
                             std::to_string(task.sub_command) + ", need_response: " + (task.need_response ? "1" : "0") +
                             ", local_task: " + (local ? "1" : "0") + ", task id: " + task.task_id +
                             ", task params: " + task.params);
}

// Keeps a result only if its id is pending with the same command; others, including ids already
// evicted from the table, are ignored. The pending entry stays, so a later result for the same id
// replaces the earlier one. The two locks are held one after the other, never together, so they
// impose no lock order.
void Display::send_task_result(int const& command, int const& result, std::string const& task_id) {
    {
        std::shared_lock<std::shared_mutex> lock(m_pendingLock);
        auto const found = m_pendingTasks.find(task_id);
        if (found == m_pendingTasks.end() || found->second != command) return;
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_resultsLock);
        displayBoundedPut(m_taskResults, m_resultsOrder, task_id, result, m_taskLimit.load());
    }
    logout(common::info, "Ui task resutl: " + task_id + " " + std::to_string(command));
}

// Returns true for a key that belongs to the handler, even if its value was dropped, and false
// only for unknown keys. The numeric table is built once and shared by all handlers, which is why
// each action receives its Display as an argument.
bool Display::process_data_pool(std::string const& key, std::string const& value) {
    // Keys whose action needs the value as a number; a value that is none drops the pair.
    static std::map<std::string, std::function<void(Display*, int)>> const numeric = {
        {"img_quality", [](Display* d, int n) { d->m_imgQuality = n; }},
        {"save_picture", [](Display*, int n) { call(YQ_SENDER, std::string("take_picture"), n, true); }},
        {"stop_save_picture", [](Display*, int n) { call(YQ_SENDER, std::string("take_picture"), n, false); }},
        {"save_cloud", [](Display*, int n) { call(YQ_SENDER, std::string("save_cloud"), n, true); }},
        {"stop_save_cloud", [](Display*, int n) { call(YQ_SENDER, std::string("save_cloud"), n, false); }},
        {"save_laser_data", [](Display*, int n) { call(YQ_SENDER, std::string("save_laser_data"), n); }},
        {"stop_save_laser_data", [](Display*, int n) { call(YQ_SENDER, std::string("stop_save_laser_data"), n); }},
        {"remove_body_noise", [](Display*, int n) { call(YQ_SENDER, std::string("remove_body_noise"), n); }},
        {"save_tc_data", [](Display*, int n) { call(YQ_SENDER, std::string("take_tc_data"), n, true); }},
        {"stop_save_tc_data", [](Display*, int n) { call(YQ_SENDER, std::string("take_tc_data"), n, false); }},
        {"snap_tc_data", [](Display*, int n) { call(YQ_SENDER, std::string("snap_tc_data"), n); }},
        {"save_tc_data_interval", [](Display*, int n) { call(YQ_SENDER, std::string("take_tc_data_interval"), n); }},
        {"save_obs_data", [](Display*, int n) { call(YQ_SENDER, std::string("take_obs_data"), n, true); }},
        {"stop_save_obs_data", [](Display*, int n) { call(YQ_SENDER, std::string("take_obs_data"), n, false); }},
        {"show_clarity", [](Display*, int n) { call(YQ_SENDER, std::string("show_clarity"), n, true); }},
        {"snap_picture", [](Display*, int n) { call(YQ_SENDER, std::string("snap_picture"), n); }},
        {"open_brightness", [](Display*, int n) { call(YQ_SENDER, std::string("open_brightness"), n, true); }},
        {"shield_laser",
         [](Display*, int n) {
             // The obstacle lasers stay off for this time: bounded, so no setting disables them for good.
             if (n < 0 || n > kDisplayMaxShield) {
                 // 300 is still forwarded, 301 and -1 end here; the pair still counts as handled.
                 logout(common::warn, "Display: shield_laser " + std::to_string(n) + " dropped (0 to " +
                                          std::to_string(kDisplayMaxShield) + " s)");
                 return;
             }
             call(YQ_SENDER, std::string("obstacle_shield"), n);
         }},
        {"clear_picture", [](Display*, int n) { call(YQ_SENDER, std::string("clear_picture"), n); }},
        {"open_distortion_correction",
         [](Display*, int n) { call(YQ_SENDER, std::string("set_distortion_correction"), n, true); }},
        {"close_distortion_correction",
         [](Display*, int n) { call(YQ_SENDER, std::string("set_distortion_correction"), n, false); }},
    };
    // Returns true so that the dropped pair is claimed and not forwarded as an unknown setting.
    auto const dropNonNumber = [&key, &value]() {
        logout(common::warn, "Display: setting " + key + " needs a decimal int, \"" + value + "\" dropped");
        return true;
    };
    int n = 0;
    if (key == "material_status") {
        if (!displayReadInt(value, n)) return dropNonNumber();
        // Numbers outside 0 to 9 are claimed without any bus call. 0 sends a second call that
        // hands over an empty shelf_info.
        if (n >= 0 && n <= 9) {
            int const zero = 0;
            call(YQ_SENDER, std::string("set::logical_material"), n, zero);
            if (n == 0) call(YQ_SENDER, std::string("set::shelf_info"), std::string());
        }
        return true;
    }
    if (key == "show_pcloud") {
        // Only the exact text "1" switches on; "0", "true" or an empty value switch off. The flag
        // is kept here and the bus is told as well, whereas show_camera below only keeps its flag.
        bool const on = value == "1";
        m_showPcloud = on;
        call(YQ_SENDER, std::string("show_pcloud"), on);
        return true;
    }
    if (key == "show_camera") {
        m_showCamera = value == "1";
        return true;
    }
    // Matches any key that contains this text, not just the exact name, and runs before the table
    // lookup, so a table key containing it would never be reached.
    if (key.find("set_save_limit") != std::string::npos) {
        if (!displayReadInt(value, n)) return dropNonNumber();
        call(YQ_SENDER, std::string("set_img_limit"), n);
        return true;
    }
    if (key == "jump_task") {
        if (value == "1") call(YQ_SENDER, std::string("jump_task"), true);
        return true;
    }
    // The lookup comes before the conversion, so a key outside the table may carry any text
    // without being dropped as a non-number.
    auto const row = numeric.find(key);
    if (row != numeric.end()) {
        if (!displayReadInt(value, n)) return dropNonNumber();
        row->second(this, n);
        return true;
    }
    if (key == "set_rcs_ip") {
        call(YQ_SENDER, std::string("set_rcs_ip"), value);
        return true;
    }
    if (key == "set_local_ip") {
        call(YQ_SENDER, std::string("set_local_ip"), value);
        call(YQ_SENDER, std::string("set_local_web_ip"), value);
        return true;
    }
    if (key == "set_local_ip_with_web") {
        // Without a comma both parts equal the value, which then has the same effect as
        // set_local_ip.
        std::array<std::string, 2> const ips = SplitTwoIp(value);
        call(YQ_SENDER, std::string("set_local_ip"), ips[0]);
        call(YQ_SENDER, std::string("set_local_web_ip"), ips[1]);
        return true;
    }
    return false;
}

}  // namespace comm
