// PickerHandler: picker tasks to requests, the picker's answers and reports to the robot's bus.
#include "yqCommunication/PickerHandler.h"

#include <QMap>
#include <QVariant>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/utils.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqCommunication/CommandTables.h"
#include "yqCommunication/PickerCodec.h"
#include "yqCommunication/PickerRecords.h"
#include "yqFramework/ModuleFactories.h"

namespace {

// With every bit set this names no single connection; set_data passes it as the connection
// argument of send_data.
constexpr unsigned long kPickerAllClients = ~0UL;
// Pi / 180: task angles come in whole degrees and leave in the request as radians, so 90 becomes
// about 1.570796.
constexpr double kPickerDegToRad = 0.017453292519943;
constexpr double kPickerRadToDeg = 57.295779513082;

struct PickerHandlerRegister {
    // The requested name is dropped, so a module made here has the name kName and default options.
    // Both limits are then negative, and initialize() takes them from the configuration.
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new PickerHandler(); }
};

common::ClassRegistrar<framework::MemModuleFactory> const s_pickerHandlerRegister(PickerHandler::kName,
                                                                                  &PickerHandlerRegister::creator);

// [Picker] request_timeout (seconds, at least 1) and max_position_offset (metres, at least 0); an
// absent or unreadable value keeps its default.
bool parsePickerSettings(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    // Starts at the built-in 60 s and 1.0 m, and each setting replaces its default on its own, so
    // one bad entry does not discard the other.
    stPickerSettings settings;
    QMap<QString, QVariant> const group = groups.value(QStringLiteral("Picker")).toMap();
    bool ok = false;
    // A missing key gives an invalid QVariant, whose toInt clears ok, so absent and unreadable
    // text take the same path. A configured 0 converts but fails the lower bound, and 60 stays.
    int const seconds = group.value(QStringLiteral("request_timeout")).toInt(&ok);
    if (ok && seconds >= 1) settings.request_timeout = seconds;
    double const offset = group.value(QStringLiteral("max_position_offset")).toDouble(&ok);
    // The text "inf" converts without error, and an infinite limit would switch off the distance
    // check in answerPosition, hence isfinite. Zero is a legal limit: then only a request for x =
    // 0 can pass.
    if (ok && std::isfinite(offset) && offset >= 0.0) settings.max_position_offset = offset;
    out = VosVariant(settings);
    return true;
}

// Fills only the clocks the caller left empty, so a test can supply its own. The handler calls
// them without checking, and an empty std::function would throw. Negative limits stay as they are,
// because initialize() reads them as "not given".
PickerHandlerOptions pickerWithDefaults(PickerHandlerOptions options) {
    if (!options.wallUs) options.wallUs = [] { return common::get_cur_timestamp_usec(); };
    if (!options.wallMs) options.wallMs = [] { return common::get_cur_ts(); };
    if (!options.steadyMs) options.steadyMs = &DataHandler::steadyMs;
    return options;
}

// Six decimals, so 1.5 gives "1.500000". A value too long for the buffer is cut by snprintf and
// still terminated.
std::string pickerFixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// These overloads must be declared before the template below. Argument-dependent lookup searches
// the namespaces of stTask and of the picker records, not this unnamed one, so a later declaration
// would not be found at instantiation.
bool pickerParamsWithin(stTask const& task, picker::OuterPickerTaskParams const& p);
bool pickerParamsWithin(stTask const& task, picker::PreActionTaskParams const& p);
bool pickerParamsWithin(stTask const& task, picker::InnerPickerTaskParams const& p);

// Reads a task's parameter record; false (logged) when the text is no JSON object of the record or a
// value lies outside its bound.
template <typename T>
bool pickerParams(stTask const& task, T& out) {
    std::string message;
    // The bounds are checked only on a record that parsed. A value outside its bound is logged by
    // pickerWithin, so the line below is written for parse failures alone.
    if (JsonMaker::Maker::JsonToObject(out, task.params, {}, &message)) return pickerParamsWithin(task, out);
    pickerLog(common::error, "task " + task.task_id + " command " + std::to_string(task.command) +
                                 ": parameters refused (" + message + "): " + task.params.substr(0, 200));
    return false;
}

// Bounds of the task parameters the picker acts on: a target within a kilometre of the map origin, a
// turn within one revolution either way, a height or lift position from 0 to 100 m, tray and type codes
// not negative. The fields are 32-bit integers, so without a bound any value a sender writes would be
// carried out.
constexpr std::int64_t kPickerMaxOffsetMm = 1000000;
constexpr std::int64_t kPickerMaxDegrees = 360;
constexpr std::int64_t kPickerMaxHeight = 100000;
// The largest value a 32-bit field can hold, so for codes the upper bound excludes nothing and
// only negative values are refused.
constexpr std::int64_t kPickerMaxCode = INT32_MAX;

// Both ends belong to the allowed range. The values are widened to 64 bits, so no field or limit
// can overflow in the comparison.
struct PickerBound {
    char const* name;
    std::int64_t value;
    std::int64_t low;
    std::int64_t high;
};

// True when every value lies in its bound; else false, logged with the first value outside.
bool pickerWithin(stTask const& task, std::initializer_list<PickerBound> bounds) {
    // Stops at the first value outside, so the order of the list decides which parameter is named
    // in the log. With x = 1000001 and theta = 400, only x is reported.
    for (PickerBound const& b : bounds) {
        if (b.value >= b.low && b.value <= b.high) continue;
        pickerLog(common::error, "task " + task.task_id + " command " + std::to_string(task.command) + ": parameter " +
                                     b.name + " " + std::to_string(b.value) + " outside [" + std::to_string(b.low) +
                                     ", " + std::to_string(b.high) + "]");
        return false;
    }
    return true;
}

bool pickerParamsWithin(stTask const& task, picker::OuterPickerTaskParams const& p) {
    // x and y are in millimetres, so the limit of 1000000 is the kilometre. Both ends are
    // accepted: theta = -360 passes and -361 is refused.
    return pickerWithin(task, {{"x", p.x, -kPickerMaxOffsetMm, kPickerMaxOffsetMm},
                               {"y", p.y, -kPickerMaxOffsetMm, kPickerMaxOffsetMm},
                               {"theta", p.theta, -kPickerMaxDegrees, kPickerMaxDegrees},
                               {"height", p.height, 0, kPickerMaxHeight},
                               {"opType", p.opType, 0, kPickerMaxCode},
                               {"binType", p.binType, 0, kPickerMaxCode}});
}

bool pickerParamsWithin(stTask const& task, picker::PreActionTaskParams const& p) {
    return pickerWithin(task,
                        {{"liftPosition", p.liftPosition, 0, kPickerMaxHeight},
                         {"forkRotationPosition", p.forkRotationPosition, -kPickerMaxDegrees, kPickerMaxDegrees}});
}

bool pickerParamsWithin(stTask const& task, picker::InnerPickerTaskParams const& p) {
    return pickerWithin(task, {{"srcTrayType", p.srcTrayType, 0, kPickerMaxCode},
                               {"srcTrayId", p.srcTrayId, 0, kPickerMaxCode},
                               {"dstTrayType", p.dstTrayType, 0, kPickerMaxCode},
                               {"dstTrayId", p.dstTrayId, 0, kPickerMaxCode}});
}

}  // namespace

// The two limits are read from m_options, not from the parameter, which has been moved from by
// then. This relies on m_options being declared before them in the class, since members are
// initialized in declaration order.
PickerHandler::PickerHandler(QString const& name, PickerHandlerOptions options)
    : DataHandler(name),
      m_options(pickerWithDefaults(std::move(options))),
      m_requestTimeoutMs(m_options.requestTimeoutMs),
      m_maxPositionOffset(m_options.maxPositionOffset) {
    // From here on tasks and poses can arrive, even before initialize() has set the limits. A
    // negative time-out makes expirePending return at once in that phase.
    register_interface("local_task", &PickerHandler::get_pelmar_task, this);
    register_interface("loc_state", &PickerHandler::update_loc_state, this);
}

PickerHandler::~PickerHandler() = default;

int PickerHandler::initialize() {
    getRobotType();
    // The configuration is consulted only when at least one limit was left open, and a limit given
    // in the options wins over the configured one.
    if (m_options.requestTimeoutMs < 0 || m_options.maxPositionOffset < 0) {
        common::ConfigReader::instance().registerParser(QStringLiteral("Picker"), &parsePickerSettings);
        stPickerSettings settings;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("Picker"), settings);
        // Widened before the multiplication: in 32 bits any setting above 2147483 seconds would
        // overflow. The default 60 becomes 60000 ms.
        if (m_options.requestTimeoutMs < 0) m_requestTimeoutMs = std::int64_t{settings.request_timeout} * 1000;
        if (m_options.maxPositionOffset < 0) m_maxPositionOffset = settings.max_position_offset;
    }
    return 0;
}

// Answers to the picker's own requests also leave through here, so they go to every client
// connection and not just to the one that asked.
int PickerHandler::set_data(VosVariant const& value) { return send_data(value, kPickerAllClients, comm::MODE_CLIENT); }

std::size_t PickerHandler::pendingCount() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pending.size();
}

void PickerHandler::update_loc_state(algo::RobotState const& state) {
    {
        // The block releases the pose lock before expirePending runs, because that takes the other
        // mutex and calls the bus.
        std::lock_guard<std::mutex> lock(m_poseMutex);
        m_x = state.x;
        m_y = state.y;
        m_theta = state.theta;
    }
    // The pose stream serves as the clock of the time-out: while poses arrive, a request expires
    // even if the picker is silent.
    expirePending();
}

std::uint64_t PickerHandler::nextSeqNum() {
    std::uint64_t const now = m_options.wallUs();
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // With a last number of 1000, a clock reading of 1000 or 900 gives 1001 and a reading of 2000
    // gives 2000. Numbers therefore keep rising when the wall clock is set back, or when two
    // threads read the clock in one order and take the lock in the other.
    m_lastSeq = now > m_lastSeq ? now : m_lastSeq + 1;
    return m_lastSeq;
}

void PickerHandler::expirePending() {
    // A negative time-out means it has not been settled yet, so nothing expires.
    if (m_requestTimeoutMs < 0) return;
    std::int64_t const now = m_options.steadyMs();
    // Expired entries are copied out and reported after the lock is released, so a receiver of
    // task_result may come back into this handler without deadlock. Removal under the lock also
    // decides the race with a response: whoever erases the entry reports the result, so a task
    // gets one result.
    std::vector<std::pair<std::uint64_t, RobotTask>> expired;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // The limit itself counts as expired: sent at 1000 with a time-out of 60000, the entry
            // goes at 61000.
            if (now - it->second.sentMs >= m_requestTimeoutMs) {
                expired.emplace_back(it->first, it->second);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto const& [seq, entry] : expired) {
        pickerLog(common::error, "picker request seqNum " + std::to_string(seq) + " of task " + entry.task_id + " (" +
                                     comm::InferTaskString(entry.command) + ") got no response within " +
                                     std::to_string(m_requestTimeoutMs) + " ms: task failed");
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), entry.command, kResultTimedOut,
                                    entry.task_id);
    }
}

void PickerHandler::get_pelmar_task(stTask const& task) {
    // Commands outside this block of one hundred codes are left without a log line. Codes inside
    // it that the switch does not know end in its default branch.
    if (task.command < CMD_KEY_PELMAR || task.command > CMD_KEY_PELMAR + 99) return;
    pickerLog(common::info, "get new pick task! command: " + std::to_string(task.command) +
                                " task name: " + comm::InferTaskString(task.command) + " id: " + task.task_id);
    expirePending();
    picker::Request request;
    {
        std::lock_guard<std::mutex> lock(m_poseMutex);
        // Copied under one lock, so x, y and theta belong to the same pose update.
        request.position = {m_x, m_y, m_theta};
    }
    // The cases below fill the request even when the parameters were refused. That is harmless
    // only because the check after the switch drops the request before it gets a number or is
    // sent.
    bool paramsOk = true;
    switch (task.command) {
        case emPelMarTask::CMD_PELMAR_OUTER_PICK: {
            picker::OuterPickerTaskParams p;
            paramsOk = pickerParams(task, p);
            // Millimetres and degrees become metres and radians: x = 1500, y = -250, theta = 90
            // give 1.5, -0.25 and about 1.5708. The divisor is a double because integer division
            // would lose the millimetres.
            request.targetPosition = {p.x / 1000.0, p.y / 1000.0, p.theta * kPickerDegToRad};
            // The height keeps its number and unit; unlike x and y it is not divided by 1000.
            request.targetHeight = static_cast<double>(p.height);
            request.opType = p.opType;
            request.binType = p.binType;
            request.msgType = picker::MSG_OUTER_PICK;
            break;
        }
        case emPelMarTask::CMD_PELMAR_PREPARE: {
            picker::PreActionTaskParams p;
            paramsOk = pickerParams(task, p);
            // Maximum and minimum get the same value, so the precondition asks for one exact
            // position, not a range. The fork rotation below is set the same way, in radians.
            request.preconditions.liftPositionMax = static_cast<double>(p.liftPosition);
            request.preconditions.liftPositionMin = static_cast<double>(p.liftPosition);
            request.preconditions.forkRotationPositionMax = p.forkRotationPosition * kPickerDegToRad;
            request.preconditions.forkRotationPositionMin = p.forkRotationPosition * kPickerDegToRad;
            request.msgType = picker::MSG_PREPARE;
            break;
        }
        case emPelMarTask::CMD_PELMAR_INNER_PICK: {
            picker::InnerPickerTaskParams p;
            paramsOk = pickerParams(task, p);
            request.opType = picker::BIN_OP_INNER;
            // A tray is given as id first, then type, the reverse of the order in which the bounds
            // list names them.
            request.srcTray = {p.srcTrayId, p.srcTrayType};
            request.dstTray = {p.dstTrayId, p.dstTrayType};
            request.msgType = picker::MSG_INNER_PICK;
            break;
        }
        case emPelMarTask::CMD_PELMAR_RESUME:
            // A resume has no field of its own in the request; it travels as a single name and
            // value setting.
            request.settings = {picker::Setting{"system::action", "recovery"}};
            request.msgType = picker::MSG_RESUME;
            break;
        case emPelMarTask::CMD_PELMAR_STOP:
            request.stopType = picker::STOP_ROBOT;
            request.msgType = picker::MSG_STOP;
            break;
        case emPelMarTask::CMD_PELMAR_RESET:
            request.msgType = picker::MSG_RESET;
            break;
        case emPelMarTask::CMD_PELMAR_INIT:
            request.msgType = picker::MSG_INIT;
            break;
        default:
            // Returning here leaves no pending entry, so nothing can time out later for this
            // command.
            pickerLog(common::error, "unkown command :" + std::to_string(task.command));
            return;
    }
    if (!paramsOk) {
        // A pick to wherever the defaults point would move the attachment blindly: the task fails.
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), static_cast<int>(task.command),
                                    kResultBadParams, task.task_id);
        return;
    }
    request.seqNum = nextSeqNum();
    // The stamp repeats the sequence number, so it runs slightly ahead of the clock when
    // nextSeqNum had to bump the value.
    request.timeStamp = request.seqNum;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // The entry must exist before the request is sent: the response arrives on another thread,
        // possibly before set_data returns, and would be ignored as unknown. Its age is kept on
        // the monotonic clock, so setting the wall clock neither expires a request early nor keeps
        // it alive.
        m_pending[request.seqNum] = RobotTask{request.msgType, task.command, task.task_id, m_options.steadyMs()};
    }
    set_data(VosVariant(request));
}

void PickerHandler::on_data(VosVariant const& value, unsigned long /*connection*/) {
    if (value.IsType<picker::Report>()) {
        onReport(value.Data<picker::Report>());
    } else if (value.IsType<picker::Response>()) {
        onResponse(value.Data<picker::Response>());
    } else if (value.IsType<picker::Request>()) {
        onRequest(value.Data<picker::Request>());
    } else if (value.IsEmpty()) {
        // With stream cutting an empty value only means the read held no whole frame yet.
        pickerLog(common::debug, "no complete picker message in this read");
    } else {
        pickerLog(common::error, "Unkown received message type");
    }
    // Runs after the message was handled, so a response in this read still settles its task if the
    // time-out has just passed and no other call has expired it.
    expirePending();
}

void PickerHandler::onReport(picker::Report const& report) {
    ExtractState(20, report.rotate.state, 152, picker::MODULE_STATE_FAULT);
    ExtractState(21, report.rotate.position);
    // Converts the stored value in place, so it must follow the store of register 21 and run once
    // per report. Each report writes fresh radians first, which keeps the conversion from piling
    // up.
    convertRegValueFromRadToDeg(21);
    ExtractState(22, report.stretch.state, 141, picker::MODULE_STATE_FAULT);
    ExtractState(23, report.stretch.position);
    ExtractState(24, report.finger.state, 142, picker::MODULE_STATE_FAULT);
    ExtractState(25, report.finger.leftStatus);
    ExtractState(26, report.finger.rightStatus);
    ExtractState(27, report.lift.state, 143, picker::MODULE_STATE_FAULT);
    ExtractState(28, report.lift.position);
    ExtractState(29, report.vision.state, 144, picker::MODULE_STATE_FAULT);
    for (picker::TrayStatus const& fork : report.forkDetect) {
        // The id shifts the register and the exception code together: fork 0 uses 31 and 145, fork
        // 1 uses 32 and 146. Trays start right behind, at 33 and 147.
        ExtractState(31 + fork.id, fork.state, 145 + fork.id, picker::MATERIAL_SENSOR_FAULT);
    }
    for (picker::TrayStatus const& tray : report.trays) {
        // Only trays of type 1 have registers; others in the report are passed over.
        if (tray.type == 1) ExtractState(33 + tray.id, tray.state, 147 + tray.id, picker::MATERIAL_SENSOR_FAULT);
    }
    // The rotation is tested in the report's radians, not in the converted register: 0.1 is about
    // 5.7 degrees. A turned fork alone is not abnormal, nor is a stretched one alone; only both
    // together are.
    bool const abnormal = AbnormalState(report.stretch.state) || AbnormalState(report.rotate.state) ||
                          (std::fabs(report.rotate.position) > 0.1 && report.stretch.position > 30.0);
    m_version = report.version;
    // Sent with every report, 0 included, so the exception clears itself once the condition is
    // gone. It is not kept in m_exceptionFlags, so pubRobotInfo does not repeat it.
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 260, abnormal ? 1 : 0);
    pubRobotInfo();
}

void PickerHandler::onResponse(picker::Response const& response) {
    auto const result32 = static_cast<std::uint32_t>(response.executionResult);
    pickerLog(common::info, "response resMessageType: " + std::to_string(response.resMessageType) + " seqNum: " +
                                std::to_string(response.seqNum) + " result(uint64_t): " + std::to_string(result32));
    RobotTask entry;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Lookup and removal share one lock, so a repeated response finds nothing and cannot
        // report the task a second time.
        auto const found = m_pending.find(response.seqNum);
        if (found == m_pending.end()) {
            pickerLog(common::info, "no pending request with seqNum " + std::to_string(response.seqNum) +
                                        " (answered, timed out or never sent): response ignored");
            return;
        }
        // Copied before the erase, which destroys the entry that found points to.
        entry = found->second;
        m_pending.erase(found);
    }
    pickerLog(common::info,
              "find seqNum in map,return task result! pick task Command: " + std::to_string(entry.command) +
                  " task_name: " + comm::InferTaskString(entry.command) + " task_id: " + entry.task_id);
    int result = static_cast<int>(result32 & 0xFFFFu);
    // Only the low 16 bits are passed on, so 0x00020003 becomes 3. A code such as 0x00010000 would
    // become 0 and look like success, so it is reported as 1.
    if (result == 0 && result32 != 0) result = 1;
    if (result != 0) {
        pickerLog(common::error, "task_result(&0xffff): " + std::to_string(result));
    } else {
        pickerLog(common::info, "task_result(&0xffff): 0 ");
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), entry.command, result, entry.task_id);
}

bool PickerHandler::pickPending() const {
    // Takes the mutex itself, which is not recursive, so the caller must not hold it.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (auto const& [seq, entry] : m_pending) {
        // Other pending commands, such as prepare or reset, do not entitle the picker to move the
        // robot.
        if (entry.command == emPelMarTask::CMD_PELMAR_OUTER_PICK ||
            entry.command == emPelMarTask::CMD_PELMAR_INNER_PICK)
            return true;
    }
    return false;
}

void PickerHandler::answerPosition(picker::Request const& request) {
    pickerLog(common::info, "request pos x: " + pickerFixed(request.position.x));
    picker::Response reply;
    reply.msgType = picker::MSG_POSITION_RESPONSE;
    reply.seqNum = request.seqNum;
    double const x = request.position.x;
    std::string refusal;
    // Must come before the distance check: every comparison with NaN is false, so NaN would pass
    // as being within the limit.
    if (!std::isfinite(x)) {
        refusal = "x is not a finite number";
    } else if (std::fabs(x) > m_maxPositionOffset) {
        refusal = "x " + pickerFixed(x) + " is beyond the allowed offset " + pickerFixed(m_maxPositionOffset) + " m";
    } else if (!pickPending()) {
        refusal = "no pick is pending";
    }
    if (!refusal.empty()) {
        pickerLog(common::warn,
                  "picker position request seqNum " + std::to_string(request.seqNum) + " refused: " + refusal);
        reply.executionResult = static_cast<picker::ErrorType>(kRefused);
        set_data(VosVariant(reply));
        return;
    }
    stTask dock;
    dock.command = emDockCommand::CMD_QrDock_Down;
    dock.task_id = "502";
    // The docking task goes out before the reading it is to work with, and the answer follows once
    // both bus calls have returned.
    framework::ModuleImpl::call(YQ_SENDER, std::string("task"), dock);
    QRDetectorResult reading;
    reading.source = 1;
    reading.timestamp = m_options.wallMs();
    // The sign is turned: a request for x = 0.25 is published as a tag reading at -0.25, with no
    // sideways offset or rotation.
    reading.pose = algo::orientedpoint<double, double>(-x, 0.0, 0.0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("qr_detect"), reading);
    set_data(VosVariant(reply));
}

void PickerHandler::onRequest(picker::Request const& request) {
    if (request.msgType == picker::MSG_POSITION_REQUEST) {
        answerPosition(request);
    } else if (request.msgType == picker::MSG_POSE_REQUEST) {
        picker::Response reply;
        reply.msgType = picker::MSG_POSE_RESPONSE;
        // The picker's own number is echoed so that it can match the answer; nextSeqNum serves
        // only requests that start here.
        reply.seqNum = request.seqNum;
        std::lock_guard<std::mutex> lock(m_poseMutex);
        reply.position = {m_x, m_y, m_theta};
        set_data(VosVariant(reply));
    } else {
        pickerLog(common::error, "Unkown request msgType");
    }
}

namespace {

// value truncated toward zero into 32 bits; a value outside the range stands at its limit, NaN at 0.
int pickerTruncate(double value) {
    // Converting a double that does not fit into an int is undefined behaviour, so NaN and both
    // limits are handled before the cast. Within the range, -3.9 gives -3.
    double const t = std::trunc(value);
    if (std::isnan(t)) return 0;
    if (t >= 2147483647.0) return 2147483647;
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(t);
}

}  // namespace

void PickerHandler::ExtractState(int reg, double value) {
    std::string const key = std::to_string(reg);
    // Both tables use the same key, so 12.7 in register 23 is kept as 12 here and as 12.7 in the
    // real table.
    m_intRegs[key] = pickerTruncate(value);
    m_realRegs[key] = value;
}

void PickerHandler::ExtractState(int reg, int state, int exceptionCode, int faultValue) {
    std::string const key = std::to_string(reg);
    m_intRegs[key] = state;
    m_realRegs[key] = state;
    // Written on every call, so the flag falls back to 0 with the first report in which the state
    // is no longer the fault value.
    m_exceptionFlags[exceptionCode] = state == faultValue ? 1 : 0;
}

// onReport applies this to stretch and rotate only; finger, lift and vision states act through
// their own exception flags.
bool PickerHandler::AbnormalState(int state) { return state == 0 || state == 1 || state == 4; }

void PickerHandler::convertRegValueFromRadToDeg(int reg) {
    // The two tables convert apart: the integer entry is the converted integer of the truncated radians.
    std::string const key = std::to_string(reg);
    m_realRegs[key] = m_realRegs[key] * kPickerRadToDeg;
    // For 1.9 rad the real entry becomes about 108.86, while the integer entry was already cut to
    // 1 and becomes 57.
    m_intRegs[key] = pickerTruncate(static_cast<double>(m_intRegs[key]) * kPickerRadToDeg);
}

void PickerHandler::pubRobotInfo() const {
    // The tables are never emptied, so a tray or fork missing from the latest report is published
    // again with its last known value. Real values go out one by one as text, the integer
    // registers below as one whole map.
    for (auto const& [key, value] : m_realRegs) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), key, pickerFixed(value));
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("update_regs"), m_intRegs);
    for (auto const& [code, flag] : m_exceptionFlags) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, flag);
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), std::string("DeviceDriverVersion"),
                                m_version);
}
