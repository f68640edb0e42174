/*
 * Carries warehouse requests onto the module bus and the modules' reports back to the warehouse
 * links. on_data picks a handler by record type; it either answers at once from a table or calls
 * the bus and then acknowledges. Task reports return through UpdateTaskResult and
 * UpdateTaskResultExtra, possibly on the very thread that sent the task, so a table entry is
 * stored before its task goes out and the table locks are released before the bus is called. A
 * register write is the one request that blocks its caller, inside writeRequest, until its tasks
 * have reported or the wait is given up. Answers go through set_data to all clients, not just to
 * the one that asked.
 */
#include "yqCommunication/WCSHandler.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QVariant>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqCommunication/BarCodeScannerResult.h"
#include "yqCommunication/CommandTables.h"
#include "yqCommunication/PrintDevState.h"
#include "yqFramework/ModuleFactories.h"

namespace {

using nlohmann::json;

constexpr int kDefaultWriteTimeoutS = 30;

struct WCSHandlerRegister {
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new WCSHandler(); }
};

// Registration happens during static initialisation, so the factory knows the name before any
// connection asks for it. The creator ignores the name it is handed and relies on the
// constructor's default, which is the same kName.
common::ClassRegistrar<framework::MemModuleFactory> const s_register(WCSHandler::kName, &WCSHandlerRegister::creator);

// [WCS] write_timeout: seconds; absent, unreadable or below 1: the default.
bool parseWcsSettings(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    stWcsSettings settings;
    QMap<QString, QVariant> const group = groups.value(QStringLiteral("WCS")).toMap();
    bool ok = false;
    // An absent group or key yields an invalid QVariant, for which toInt sets ok to false just as
    // it does for text that is no number. One test thus covers both: "45" gives 45, while "0",
    // "abc" and a missing key leave the struct's 30.
    int const seconds = group.value(QStringLiteral("write_timeout")).toInt(&ok);
    if (ok && seconds >= 1) settings.write_timeout = seconds;
    out = VosVariant(settings);
    return true;
}

// Fills the gaps so that later code can call both clocks unchecked; calling an empty std::function
// would throw. A slice below 1 ms is raised to 1, since a zero wait would turn the write loop into
// a busy loop. writeTimeoutMs passes through as it is, because a negative value tells initialize()
// to read the configuration.
WCSHandlerOptions withDefaults(WCSHandlerOptions options) {
    if (!options.wallMs) options.wallMs = [] { return common::get_cur_ts(); };
    if (!options.steadyMs) options.steadyMs = &DataHandler::steadyMs;
    if (options.waitSliceMs < 1) options.waitSliceMs = 1;
    return options;
}

// The number a register name begins with (leading blanks, optional sign, decimal digits), or false
// when it begins with none or the number leaves the 32-bit range.
bool leadingNumber(std::string const& name, long& out) {
    char const* begin = name.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good name.
    errno = 0;
    long const v = std::strtol(begin, &end, 10);
    // The 32-bit limits are tested as well as ERANGE because long has 64 bits on some platforms:
    // there "99999999999" converts without error and is caught by INT32_MAX. "40001_a" gives
    // 40001, "-5" gives -5 and "abc" is refused because end did not move. On refusal out keeps its
    // old value.
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

// Register names, bar codes and QR texts come from outside and may not be valid UTF-8, on which
// nlohmann's plain dump() throws by default.
std::string compact(json const& value) { return common::dumpJsonReplacingInvalid(value); }

// Copies the order field by field; an stTask member not named here keeps its default.
stTask taskOf(comm::WCSCommandRequest const& order) {
    stTask t;
    t.task_id = order.task_id;
    t.robot_id = order.robot_id;
    t.command = order.command;
    t.sub_command = order.sub_command;
    t.params = order.params;
    t.priority = order.priority;
    t.initial_pose = order.initial_pose;
    t.target_pose = order.target_pose;
    t.way_points = order.way_points;
    t.precise_reach = order.precise_reach;
    t.timeStamp = static_cast<uint64_t>(order.timeStamp);
    t.need_response = order.need_response;
    return t;
}

}  // namespace

// m_options is declared before m_writeTimeoutMs and so is initialised first, which lets the second
// initialiser read it. Keep that order in the class. A negative time-out stays in place until
// initialize() replaces it, so initialize() has to run before the first write is served.
WCSHandler::WCSHandler(QString const& name, WCSHandlerOptions options)
    : DataHandler(name), m_options(withDefaults(std::move(options))), m_writeTimeoutMs(m_options.writeTimeoutMs) {
    register_interface("update_regs", &WCSHandler::UpdateRegs, this);
    register_interface("task_result", &WCSHandler::UpdateTaskResult, this);
    register_interface("task_result_extra", &WCSHandler::UpdateTaskResultExtra, this);
    register_interface("get::modbus_regs", &WCSHandler::GetModbusRegs, this);
}

WCSHandler::~WCSHandler() = default;

int WCSHandler::initialize() {
    getRobotType();
    if (m_options.writeTimeoutMs < 0) {
        // The parser has to be registered before the lookup below, which goes by the same code. A
        // time-out given in the options, zero included, skips the configuration altogether.
        common::ConfigReader::instance().registerParser(QStringLiteral("WCS"), &parseWcsSettings);
        stWcsSettings settings;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("WCS"), settings);
        // Widened before multiplying: 3000000 seconds times 1000 would overflow a 32-bit int.
        m_writeTimeoutMs = static_cast<int64_t>(settings.write_timeout) * 1000;
    }
    return 0;
}

int WCSHandler::set_data(VosVariant const& value) { return send_data(value, kAllClients, comm::MODE_SERVER); }

// Connection changes need no action here; a waiting write notices the loss of the last node
// through nodeCount().
void WCSHandler::on_status(comm::emNetStatus /*status*/, unsigned long /*client*/) {}

void WCSHandler::Response(std::string const& word) { set_data(VosVariant(comm::WCSSignals{{word, true}})); }

// Runs on the connection's thread and returns once the request is served, which for a register
// write can take the whole time-out. An empty value or a record type not listed below is dropped
// without an answer.
void WCSHandler::on_data(VosVariant const& value, unsigned long /*client*/) {
    if (value.IsEmpty()) return;
    if (value.IsType<comm::WCSRequest>()) {
        WCSRequest(value.Data<comm::WCSRequest>());
    } else if (value.IsType<comm::WCSSignals>()) {
        onSignals(value.Data<comm::WCSSignals>());
    } else if (value.IsType<comm::WCSCommandRequests>()) {
        onOrders(value.Data<comm::WCSCommandRequests>());
    } else if (value.IsType<comm::WCSCommandResults>()) {
        onResultQuery(value.Data<comm::WCSCommandResults>());
    } else if (value.IsType<comm::positionSetReq>()) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("position_setter"), value.Data<comm::positionSetReq>().pose);
        // This acknowledges that the bus call was made; what the call returned is not looked at.
        // The same holds for the branches below.
        Response("success");
    } else if (value.IsType<comm::shapeSetReq>()) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("set::shape"), value.Data<comm::shapeSetReq>().shape);
        Response("success");
    } else if (value.IsType<comm::exceptionSetReq>()) {
        comm::exceptionSetReq const e = value.Data<comm::exceptionSetReq>();
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), static_cast<int>(e.module),
                                    static_cast<int>(e.code));
        Response("success");
    } else if (value.IsType<comm::depots>()) {
        // One filled slot is enough: contents "", "A", "" give 1, while an empty list or all-empty
        // slots give 0.
        int material = 0;
        for (comm::depot const& slot : value.Data<comm::depots>().list) {
            if (!slot.storeContent.empty()) material = 1;
        }
        logout(common::info, "receive depots request! material: " + std::to_string(material));
        framework::ModuleImpl::call(YQ_SENDER, std::string("set::logical_material"), material, 0);
        Response("success");
    } else if (value.IsType<comm::WcsStatusReq>()) {
        comm::WcsStatus const s = value.Data<comm::WcsStatusReq>().status;
        framework::ModuleImpl::call(YQ_SENDER, std::string("wcs_status"), static_cast<int>(s.state),
                                    static_cast<int>(s.exception));
        Response("success");
    }
}

// Merges the message into the remembered signal state, then acts on the merged state and not on
// the message alone. After {"stop_button":true}, a message {"collision":false} still finds stop
// set and repeats the exception and the zero speed. The state is copied to locals so that the bus
// is called without the lock.
void WCSHandler::onSignals(comm::WCSSignals const& flags) {
    bool stop = false;
    bool collision = false;
    {
        std::lock_guard<std::mutex> lock(m_signal_mutex);
        if (auto it = flags.find("stop_button"); it != flags.end()) m_stop_button = it->second;
        if (auto it = flags.find("collision"); it != flags.end()) m_collision = it->second;
        stop = m_stop_button;
        collision = m_collision;
    }
    if (stop || collision) {
        // With both signals active the stop button wins and code 1 is sent.
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, stop ? 1 : 2);
        framework::ModuleImpl::call(YQ_SENDER, std::string("control_speed"), algo::RobotSpeed(0, 0, 0));
    } else {
        // Reached only when both signals are off. It clears the exception but sends no speed, so
        // restarting motion is left to others.
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, 0);
    }
    Response("signals_triggered");
}

// Works in two passes: all result entries are stored first, then the orders are sent, so that a
// report arriving during the send finds its entry. Expired entries are removed here and nowhere
// else, so the table shrinks only when new orders come.
void WCSHandler::onOrders(comm::WCSCommandRequests const& orders) {
    std::vector<stTask> tasks;
    {
        std::lock_guard<std::mutex> lock(m_results_mutex);
        uint64_t const now = m_options.wallMs();
        for (auto it = m_results.begin(); it != m_results.end();) {
            // The first comparison protects the unsigned subtraction. If the wall clock was set
            // back, say now 4000 and store_time 5000, the difference would wrap to a huge number
            // and erase a fresh entry. An entry exactly one hour old is still kept.
            if (now > it->second.store_time && now - it->second.store_time > kResultLifeMs) {
                it = m_results.erase(it);
            } else {
                ++it;
            }
        }
        for (comm::WCSCommandRequest const& order : orders.requests) {
            tasks.push_back(taskOf(order));
            stTaskResultExtra entry;
            entry.task_id = order.task_id;
            entry.robot_id = order.robot_id;
            entry.command = order.command;
            entry.result = kNoResult;
            entry.store_time = now;
            // An id ordered again replaces its old entry, so the earlier result and extra are gone
            // and the result is back to kNoResult.
            m_results[order.task_id] = entry;
        }
    }
    // The results lock is released before the orders go out: a receiver may report on this thread.
    for (stTask const& task : tasks) {
        logout(common::info,
               "receive wcs task! task.command: " + std::to_string(task.command) + " t.task_id: " + task.task_id);
        framework::ModuleImpl::call(YQ_SENDER, std::string("local_task"), task);
    }
    Response("commands_sent");
}

// Uses only the task_id of each queried element. The answer has one element per queried one, in
// the same order, so the asker can match them by position even where an unknown id gives an empty
// element.
void WCSHandler::onResultQuery(comm::WCSCommandResults const& query) {
    comm::WCSCommandResults answer;
    {
        std::lock_guard<std::mutex> lock(m_results_mutex);
        for (stTaskResultExtra const& element : query.results) {
            auto const found = m_results.find(element.task_id);
            // An unknown id answers an empty element; the table keeps only the warehouse's orders.
            answer.results.push_back(found != m_results.end() ? found->second : stTaskResultExtra());
        }
    }
    set_data(VosVariant(answer));
}

// Hands out a copy made under the lock. On false, out is left unchanged.
bool WCSHandler::resultOf(std::string const& task_id, stTaskResultExtra& out) const {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    auto const found = m_results.find(task_id);
    if (found == m_results.end()) return false;
    out = found->second;
    return true;
}

void WCSHandler::WCSRequest(comm::WCSRequest const& request) {
    if (request.b_read) {
        readRequest(request);
    } else {
        writeRequest(request);
    }
}

// The answer starts as a copy of the request, so maps and names come back in the layout asked for,
// and the values sent along are overwritten from the table. The lock covers the whole fill, so one
// answer cannot mix registers from before and after an update.
void WCSHandler::readRequest(comm::WCSRequest const& request) {
    comm::WCSResponse answer;
    answer.b_success = true;
    answer.b_read = true;
    answer.session_id = request.session_id;
    answer.m_data = request.m_data;
    {
        std::lock_guard<std::mutex> lock(m_regs_mutex);
        for (comm::WCSRegisters& regs : answer.m_data) {
            for (auto& [name, value] : regs) {
                auto const found = m_regs.find(name);
                if (found == m_regs.end()) return;  // a register the table lacks: no answer
                value = found->second;
            }
        }
    }
    set_data(VosVariant(answer));
}

// Takes m_write_mutex itself, and that mutex is not recursive, so a caller must not hold it.
std::string WCSHandler::nextTaskId() {
    // Microseconds of the wall clock; two maps of one request within the same microsecond must not
    // share an id (the second would replace the first task's entry), so ids only ever grow.
    uint64_t us = common::get_cur_timestamp_usec();
    std::lock_guard<std::mutex> lock(m_write_mutex);
    // Also covers a wall clock that was set back: with 500 as the last id and a clock reading of
    // 300, the next id is 501.
    if (us <= m_lastTaskUs) us = m_lastTaskUs + 1;
    m_lastTaskUs = us;
    return std::to_string(us);
}

// Checks the whole request, takes a place among the waiting writes, takes the write turn, sends
// one task per map, waits for the reports and answers. Each refusal happens before the first task
// is sent and answers with b_success false and no register data.
void WCSHandler::writeRequest(comm::WCSRequest const& request) {
    comm::WCSResponse answer;
    answer.b_success = true;
    answer.b_read = false;
    answer.session_id = request.session_id;

    // Holds the first number of each map at the same index as in request.m_data. All maps are
    // checked before any task is sent, so a bad last map cannot leave a write half carried out.
    std::vector<long> firstNumbers;
    for (comm::WCSRegisters const& regs : request.m_data) {
        long number = 0;
        if (regs.empty() || !leadingNumber(regs.begin()->first, number)) {
            logout(common::warn, "refused register write: a register name does not begin with a decimal number "
                                 "within 32 bits; session " +
                                     std::to_string(request.session_id));
            answer.b_success = false;
            set_data(VosVariant(answer));
            return;
        }
        firstNumbers.push_back(number);
    }

    // A write beyond the few that may wait is refused: waiting, it would hold its connection's thread.
    struct WaitingWrite {
        std::atomic<int>& count;
        ~WaitingWrite() { --count; }
    } const waiting{m_writesWaiting};
    // The guard exists before the count is raised, so each return path, refusals included, gives
    // the place back. With a limit of 2, the third concurrent write sees 3, is refused, and its
    // guard brings the count back to 2. The atomic increment returns the new count, so two threads
    // cannot both take the last place.
    if (++m_writesWaiting > kMaxWaitingWrites) {
        std::uint64_t held = 0;
        if (m_writeRefusals.pass(m_options.steadyMs(), held)) {
            logout(common::warn, "register write of session " + std::to_string(request.session_id) +
                                     " refused: " + std::to_string(kMaxWaitingWrites) + " writes are waiting already" +
                                     (held > 0 ? " (" + std::to_string(held) + " more refused)" : ""));
        }
        answer.b_success = false;
        set_data(VosVariant(answer));
        return;
    }
    // One write at a time: each has the write table to itself, so no write answers another's tasks.
    std::lock_guard<std::mutex> serial(m_writeSerial);
    // Tested after the turn was gained, because the stop may have begun while this write waited
    // for it.
    if (stopping()) {
        // The links are being torn down: no task is sent that nobody would wait for.
        logout(common::warn, "register write of session " + std::to_string(request.session_id) +
                                 " refused: the communication module is stopping");
        answer.b_success = false;
        set_data(VosVariant(answer));
        return;
    }
    for (size_t i = 0; i < request.m_data.size(); ++i) {
        comm::WCSRegisters const& regs = request.m_data[i];
        stTask task;
        task.task_id = nextTaskId();
        // 999 selects the first command, 1000 the second; negative numbers also fall to the first.
        task.command = firstNumbers[i] < 1000 ? static_cast<int>(DeviceDriverCommand::CMD_WCSWTask)
                                              : static_cast<int>(emDriverCommand::CMD_VirtualModbusTask);
        json params = json::object();
        for (auto const& [name, value] : regs) params[name] = value;
        task.params = compact(params);
        logout(common::info, "pub task command: " + comm::InferTaskString(task.command) + " task_id: " +
                                 task.task_id + " task params: " + task.params);
        {
            std::lock_guard<std::mutex> lock(m_write_mutex);
            // Stored before the call below: a receiver that reports at once would otherwise find
            // no entry, its result would be lost and the write would run into its time-out.
            m_write_tasks[task.task_id] = WriteTask{regs, kNoResult};
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
    }

    // The time starts after the last task was sent, so slow bus calls do not use it up. With a
    // time-out of 0 the first pass is already expired, and only results reported during the calls
    // count.
    int64_t const deadline = m_options.steadyMs() + m_writeTimeoutMs;
    std::unique_lock<std::mutex> lock(m_write_mutex);
    for (;;) {
        bool const expired = m_options.steadyMs() >= deadline;
        std::string unfinished;
        for (auto const& [id, task] : m_write_tasks) {
            // kNoResult doubles as the mark for "not reported yet"; one such task is enough to
            // keep waiting.
            if (task.result == kNoResult) {
                unfinished = id;
                break;
            }
        }
        // With no node left (the link is being torn down) nobody can receive the answer, and the
        // node's stop waits for this thread: end now rather than after the write time-out.
        if (unfinished.empty() || expired || nodeCount() == 0 || stopping()) break;
        logout(common::warn, "unfinished task_id: " + unfinished);
        // Releases m_write_mutex while waiting, which is what lets UpdateTaskResult store a
        // result. The wait is cut into slices because the clock, the node count and the stop flag
        // are polled and do not wake it. An early or spurious wake-up is harmless, since the loop
        // looks at everything again.
        m_write_cv.wait_for(lock, std::chrono::milliseconds(m_options.waitSliceMs));
    }
    // The map is ordered by id text. Ids grow, and while they have the same number of digits text
    // order equals number order, so the answer lists the maps in the order of the request.
    for (auto& [id, task] : m_write_tasks) {
        if (task.result != 0) {
            if (task.result == kNoResult) logout(common::warn, "register write task " + id + " timed out");
            // Only the failed task's registers are overwritten. If the first of two tasks reports
            // 0 and the second 5, the first map keeps its values, the second is filled with
            // 2147483647, and b_success is false for the whole answer.
            for (auto& [name, value] : task.regs) value = kNoResult;
            answer.b_success = false;
        }
        answer.m_data.push_back(task.regs);
    }
    // Emptying the table makes a late report find no entry, and gives the next write a table with
    // only its own tasks.
    m_write_tasks.clear();
    lock.unlock();
    set_data(VosVariant(answer));
}

// A result may belong to a register write or to a warehouse order, so both tables are tried, one
// lock after the other. An id found in neither is ignored.
void WCSHandler::UpdateTaskResult(int const& command, int const& result, std::string const& task_id) {
    if (command == DeviceDriverCommand::CMD_WCSWTask || command == emDriverCommand::CMD_VirtualModbusTask) {
        logout(common::info, "rev task command: " + comm::InferTaskString(command) + " task_id: " + task_id +
                                 " task_result: " + std::to_string(result));
        {
            std::lock_guard<std::mutex> lock(m_write_mutex);
            auto const found = m_write_tasks.find(task_id);
            if (found != m_write_tasks.end()) found->second.result = result;
        }
        // One wake-up is enough: m_writeSerial admits a single write, so at most one thread waits
        // here.
        m_write_cv.notify_one();
    }
    std::lock_guard<std::mutex> lock(m_results_mutex);
    auto const found = m_results.find(task_id);
    if (found != m_results.end()) found->second.result = result;
}

// Updates the results table only; a register write's task is finished through UpdateTaskResult
// alone. An extra of an unknown kind still replaces the stored text, with that of a JSON null. For
// an id not in the table nothing is stored or logged.
void WCSHandler::UpdateTaskResultExtra(int const& command, int const& result, std::string const& task_id,
                                       VosVariant const& extra) {
    json value;  // null unless the extra record is one of the known kinds
    if (extra.IsType<barCodeScannerResult>()) {
        // Starts as an object so that a scan without codes gives {} and not null.
        json codes = json::object();
        for (auto const& [code, n] : extra.Data<barCodeScannerResult>().codes) codes[code] = n;
        value = json{{"codes", std::move(codes)}};
    } else if (extra.IsType<stPrintDevState>()) {
        stPrintDevState const s = extra.Data<stPrintDevState>();
        value = json{{"x", s.x},         {"leftY", s.leftY},   {"rightY", s.rightY},         {"leftZ", s.leftZ},
                     {"rightZ", s.rightZ}, {"lowerZ", s.lowerZ}, {"leftWeight", s.leftWeight}, {"rightWeight", s.rightWeight}};
    } else if (extra.IsType<QRDetectorResult>()) {
        QRDetectorResult const r = extra.Data<QRDetectorResult>();
        value = json{{"qr_info", r.qr_info}, {"qr_type", r.qr_type}};
    }
    std::string const text = compact(value);
    {
        std::lock_guard<std::mutex> lock(m_results_mutex);
        auto const found = m_results.find(task_id);
        if (found == m_results.end()) return;
        found->second.result = result;
        found->second.extra = text;
    }
    logout(common::info, "rev task command: " + std::to_string(command) + " task_id: " + task_id +
                             " task_result: " + std::to_string(result) + " extra: " + text);
}

// Merges: names missing from regs keep their last value, and no register is ever removed. Register
// writes from the warehouse do not change this table, so a read shows a new value only after it
// was reported here.
void WCSHandler::UpdateRegs(std::map<std::string, int> const& regs) {
    std::lock_guard<std::mutex> lock(m_regs_mutex);
    for (auto const& [name, value] : regs) m_regs[name] = value;
}

// Replaces the caller's map entirely with a copy, so the caller can use it without the lock.
void WCSHandler::GetModbusRegs(std::map<std::string, int, std::less<>>& regs) {
    std::lock_guard<std::mutex> lock(m_regs_mutex);
    regs = std::map<std::string, int, std::less<>>(m_regs.begin(), m_regs.end());
}
