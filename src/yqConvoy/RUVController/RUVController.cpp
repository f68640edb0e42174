// The dispatch task controller: intake, hand-over, executor answers, device state and exceptions.
#include "yqConvoy/RUVController/RUVController.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

namespace {

// A macro and not a function, so that __PRETTY_FUNCTION__ and __LINE__ expand at the place of use
// and the log entry names the method and line that wrote it.
#define RUV_LOG(level, op, text) nodeLog(level, __PRETTY_FUNCTION__, op, __LINE__, text)

// Executor texts that never count as an exception.
bool ruvIgnoredExceptionText(std::string const& text) {
    // Built on the first call and then reused. The match is on the whole text: an entry that
    // merely contains one of these phrases still counts as an exception.
    static std::set<std::string> const texts = {"顶升下降",
                                                "顶升上升",
                                                "滚筒出现异常",
                                                "辊筒控制出现异常",
                                                "辊筒任务执行失败，拍拉急停后复位",
                                                "辊筒光电出现异常",
                                                "旋转电机非使能",
                                                "顶升电机非使能",
                                                "电机非使能",
                                                "刹车",
                                                "叉尖光电触发,尝试移动叉车重试",
                                                "上装禁止底盘运动"};
    return texts.count(text) != 0;
}

bool ruvControlType(int type) {
    // These four types get past the exception gate and the roller-gate check in handle_task,
    // because they end, hold or resume motion and do not start a new job.
    return type == RUV::TaskType::CancelTask || type == RUV::TaskType::StopTask || type == RUV::TaskType::PauseTask ||
           type == RUV::TaskType::StopPauseTask;
}

// What the dispatch system may still send while the remote link drives the robot.
bool ruvStoppingType(int type) {
    // Narrower than ruvControlType by one type: StopPauseTask is left out, so a paused robot
    // cannot be set going again by the dispatch system while someone drives it by hand.
    return type == RUV::TaskType::CancelTask || type == RUV::TaskType::StopTask || type == RUV::TaskType::PauseTask;
}

constexpr char kDashes[] = "-------------------------------------------";

// trunc(value), 0 where the value is not finite or has no 32-bit form: bad values from the bus never
// reach the report as undefined conversions.
std::int32_t realTrunc(double value) {
    // The range check must come before the cast, since casting a double that does not fit is
    // undefined in C++. Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
    if (!std::isfinite(value) || std::fabs(value) >= 2147483647.0) return 0;
    return static_cast<std::int32_t>(value);
}

}  // namespace

// Reads the configuration once, at construction. Later changes to these values do not reach the
// controller; the map path is the exception.
RUVController::Settings RUVController::settingsFromConfig() {
    Config* config = Config::instance();
    Settings settings;
    settings.vehicleKind = config->vehicleKind();
    settings.devNumber = config->devNumber();
    settings.doubleLayerRoller = config->doubleLayerRoller();
    settings.params = config->fsmParams();
    settings.shelfTypes = config->robotJsonConfig().shelf_type_to_id;
    // A function and not a copied string: getRealState calls it for each report, so a map switched
    // at run time shows up in the next one.
    settings.mapPath = [] { return Config::instance()->getRobotConfDynamic().map_path; };
    return settings;
}

RUVController::RUVController() : RUVController(settingsFromConfig()) {}

RUVController::RUVController(Settings const& settings)
    : ControllerBase(QStringLiteral("RUVController")), settings_(settings) {
    register_interface("RUV::FSM_STATE", &RUVController::updateRobotFSMState, this);
    register_interface("RUV::RequestLockSpace", &RUVController::RequestLockSpace, this);
    register_interface("RUV::CargoWeight", &RUVController::updateCargoWeight, this);
    register_interface("RUV::RollerJoint", &RUVController::updateRollerJointState, this);
    register_interface("RUV::ShelfAngle", &RUVController::updateShelfAngle, this);
    register_interface("RUV::ReleaseLockSpace", &RUVController::ReleaseLockSpace, this);
    register_interface("RUV::UpdateShelfInfo", &RUVController::updateShelfInfo, this);
    register_interface("RUV::ClearLockSpace", &RUVController::ClearLockSpace, this);
    register_interface("RUV::TaskResult", &RUVController::updateRuvTaskResult, this);
    register_interface("RUV::TaskFinishState", &RUVController::updateTaskFinishState, this);
    register_interface("send_robot_message", &RUVController::update_robot_message, this);
    register_interface("lift_rotate_odometry", &RUVController::updateLiftOdometry, this);
    register_interface("qr_detect", &RUVController::updateQRDetect, this);
    register_interface("lift_status", &RUVController::update_lift_status, this);
    // Both roller status names lead to the same receiver.
    register_interface("ruv_roller_status", &RUVController::updateRollerInfo, this);
    register_interface("ruv_roller1_status", &RUVController::updateRollerInfo, this);
    register_interface("turn_info", &RUVController::updateTurnInfo, this);
    register_interface("line_acc", &RUVController::updateLineAcc, this);
    register_interface("allocate_auth", &RUVController::allocate_auth, this);
    register_interface("release_auth", &RUVController::release_auth, this);
    register_interface("vk_set_pod", &RUVController::vk_set_pod, this);
    register_interface("RUV::SensorSelfCheck", &RUVController::updateSensorSelfCheckResult, this);
    register_interface("RUV::ControlCamera", &RUVController::controlCamera, this);
    register_interface("loc_info", &RUVController::updateLocInfo, this);
    register_interface("stained_image", &RUVController::analysisGroundCode, this);
    fsm_state = DevIdle;
    // Sets the height only. lift_kind is left alone here, because getRealState takes a set
    // lift_kind as the sign that a real lift status has arrived.
    lift_status = 0;
    cycle_period_ms = 50;
    RUV_LOG(common::info, "RUVController", "init velkan Controller");
    // Applies only when both hold: a roller vehicle and a double-layer roller configured. The
    // setting alone has no effect on other vehicles.
    roller_sensor_swap_ = settings_.vehicleKind == Config::kRollerVehicle && settings_.doubleLayerRoller;
    // A caller may supply its own clock through the settings. The fallback is the steady clock,
    // which does not jump when the system time is changed.
    if (!settings_.clock) settings_.clock = [] { return std::chrono::steady_clock::now(); };
    exception_change = std::make_shared<ExceptionChange>();
}

RUVController::~RUVController() {
    // The worker first: process() must never run on a half-destroyed controller.
    stopWorker();
    // The timer is moved out under the lock but freed after the lock is released. Its tick,
    // checkDevState, takes node_lock_ itself, so freeing it inside the lock could deadlock if the
    // timer waits for a running tick.
    std::unique_ptr<NodeTimer> timer;
    {
        std::lock_guard<std::mutex> lock(node_lock_);
        timer = std::move(check_state_timer);
    }
    timer.reset();
}

// Null both when no node is bound and when the bound node does not implement NodeServices. Every
// caller has to test the result before using it.
NodeServices* RUVController::services() { return dynamic_cast<NodeServices*>(m_RUVCommNode.load()); }

// Rebinds the controller in a fixed order: retire the old timer, initialise the new node, publish
// it, then create its timer. A null node is accepted; the controller then runs without services
// and without a check-state timer.
void RUVController::setCommNode(CommNode* node) {
    // A node bound before is left only once its timer is stopped and freed: no tick of the old timer
    // runs against the new node's state.
    std::unique_ptr<NodeTimer> old;
    {
        std::lock_guard<std::mutex> lock(node_lock_);
        old = std::move(check_state_timer);
        check_count = 0;
    }
    // Done outside node_lock_ for the same reason as in the destructor: a tick in progress may be
    // waiting for that lock.
    if (old) {
        old->stop();
        old.reset();
        RUV_LOG(common::info, "setCommNode", "old check-state timer stopped and freed");
    }
    comm_node = node;
    if (node != nullptr) node->Init(this);
    // Published only after Init has returned. The worker reads this pointer through services() in
    // process(), so setting it earlier would let it take tasks from a node still being
    // initialised.
    m_RUVCommNode = node;
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(node));
    RUV_LOG(common::info, "setCommNode", std::string("set address：") + address + " m_RUVCommNode:" + address);
    NodeServices* node_services = services();
    if (node_services == nullptr) return;
    std::unique_ptr<NodeTimer> timer = node_services->makeTimer([this] { checkDevState(); });
    if (!timer) RUV_LOG(common::warn, "setCommNode", "the node offers no timer: no check-state timer");
    // The lock covers just the hand-over of the finished timer. The timer is not started here;
    // update_dev_state starts it when a task finishes.
    std::lock_guard<std::mutex> lock(node_lock_);
    check_state_timer = std::move(timer);
}

// One round of the worker: fetch what the node has received and handle it.
void RUVController::process() {
    NodeServices* node_services = services();
    if (node_services == nullptr) {
        // No node, no tasks: wait as an empty ring would.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    std::vector<RUV::RcsTaskInfo> tasks;
    node_services->takeTasks(tasks, 100);
    // Handled one after another on this thread, so the checks for a task see the queue and flags
    // as the task before it left them.
    for (RUV::RcsTaskInfo& task : tasks) handle_task(task);
}

// Logs why a task was turned down. The caller passes its own __LINE__, so the entry points at the
// check that refused. Nothing is sent to the dispatch system, and the caller still has to return
// by itself.
bool RUVController::refused(char const* op, int line, std::string const& text) {
    nodeLog(common::info, __PRETTY_FUNCTION__, op, line, text);
    return true;
}

// `queued` is the entry the queue already held under the same id, looked up before the new task is
// admitted. It therefore shows the earlier state of a repeated task.
void RUVController::setCurrentTasks(RUV::RcsTaskInfo const& current, RUV::RcsTaskInfo const& queued) {
    std::lock_guard<std::mutex> lock(task_lock_);
    current_task = current;
    queued_task = queued;
}

// Runs a task through a chain of gates, then admits, builds and acknowledges it. A refusal returns
// before admit, so the queue stays unchanged, no reply is sent and last_task keeps its value.
// current_task, however, is set before the gates and so also names a refused task.
void RUVController::handle_task(RUV::RcsTaskInfo& task) {
    RUV_LOG(common::info, "handle_task", kDashes);
    RUV_LOG(common::info, "handle_task", kDashes);
    RUV_LOG(common::info, "handle_task", "Recv Task:");
    RUV_LOG(common::info, "handle_task", "\t" + task.id);
    RUV_LOG(common::info, "handle_task", "\tpriority:" + std::to_string(task.priority));
    RUV_LOG(common::info, "handle_task", kDashes);
    RUV_LOG(common::info, "handle_task", kDashes);

    RUV::RcsTaskInfo const queued = task_queue.GetTaskById(task.id);
    setCurrentTasks(task, queued);
    RUV_LOG(common::info, "handle_task", "当前任务状态:" + std::to_string(queued.state));

    std::shared_ptr<RUV::RuvTaskState> const state = RUV::RuvTaskState::instance();
    if (state->remote_auth.load()) {
        // A robot driven by hand stays stoppable: the dispatch system's stop, pause and cancel pass.
        if (!ruvStoppingType(task.type)) {
            refused("handle_task", __LINE__, "小车处于远程控制状态，不响应ruv所下发任务");
            return;
        }
        RUV_LOG(common::info, "handle_task",
                "小车处于远程控制状态，停车、暂停或取消任务仍下发:" + std::to_string(task.type));
    }
    // Device state and last given id are read once, so that the branches below all judge the same
    // values even if an executor message changes them meanwhile.
    std::optional<eDevState> const d = devState();
    std::string const exceptionText = this->exceptionText();
    std::string const lastGivenId = state->taskId();
    bool const controlType = ruvControlType(task.type);
    // Missing or bad localization counts like an exception: with an empty exception text but no
    // location yet, an ordinary task still ends in the final refusal below. The branches are tried
    // in order and the first match decides.
    if (has_exception() || !location_flag_received.load() || !location_ok.load()) {
        // A command error does not block new work at this gate, but the later checks still apply.
        if (d && *d == DevCommandError) {
            // passes
        } else if (d && *d == DevObstacle) {
            // A near obstacle blocks a repeat of the task already given, since that would drive at
            // the same obstacle again. A task with a new id may lead away from it and goes on, as
            // does a repeated control task.
            if (task.id == lastGivenId && !controlType) {
                refused("handle_task", __LINE__, "近处停障，不允许旧任务下发");
                return;
            }
            if (exceptionText.find("对接停障") != std::string::npos) {
                refused("handle_task", __LINE__, "对接近处停障，不允许任务下发");
                return;
            }
            // A roller fault may need a roller task to clear it, so that one type passes. It does
            // not when the text also mentions the emergency stop.
            RUV_LOG(common::info, "handle_task", "近处停障，允许新任务下发");
        } else if (exceptionText.find("出现异常") != std::string::npos && task.type == RUV::TaskType::RollerControl) {
            if (exceptionText.find("急停") != std::string::npos) {
                refused("handle_task", __LINE__, "机器人处于异常状态,任务不下发");
                return;
            }
            RUV_LOG(common::info, "handle_task", "当前存在滚筒异常，但当前收到任务为滚筒控制任务，允许下发");
        } else if (controlType) {
            RUV_LOG(common::info, "handle_task",
                    "当前小车处于异常状态，但当前任务为停车、取消或暂停与取消暂停任务，允许任务下发");
        } else {
            refused("handle_task", __LINE__, "当前机器处于异常状态,任务不下发");
            return;
        }
    }
    // These checks are for new ids only. A task sent again under the id already given skips them
    // and meets just the gates before and after.
    if (task.id != lastGivenId) {
        // The lift stands at 100 but no material is registered, so the two readings contradict
        // each other and a lifting vehicle takes no new task. ShelfLoad and StopTask are exempt.
        if (settings_.vehicleKind == Config::kLiftingVehicle && material_query.load() == 0 &&
            lift_status.load() == 100 && task.type != RUV::TaskType::ShelfLoad &&
            task.type != RUV::TaskType::StopTask) {
            // The alarm is left out when the device state already shows the lift fault. The task
            // is dropped either way.
            if (!(d && *d == DevLiftFault)) {
                RUV_LOG(common::info, "handle_task", "载货状态为否但当前顶板高度为100");
                // analysis_warn_exception needs a state to write to. Here only the alarm pair is
                // wanted, so the state it chooses is thrown away and the device state does not
                // change.
                eDevState scratch = DevNone;
                send_warn_code(analysis_warn_exception(6, 1, AlarmPair(-1, -1), scratch));
            }
            return;
        }
        // A second start-charging task under a new id would restart a charge in progress.
        if (task.type == RUV::TaskType::ChargeTask && task.charge_act == 1 && d && *d == DevCharging) {
            refused("handle_task", __LINE__, "正在充电，不重复执行开始充电任务");
            return;
        }
    }
    // Raised by analysis_exception and lowered in update_dev_state when the exception stop
    // switches on, so the robot waits here until that stop has been seen.
    if (pending_exception.load()) {
        refused("handle_task", __LINE__, "当前处于异常，等待急停恢复");
        return;
    }
    // Either of the two gate sensors is enough to block. The check is skipped while the rollers
    // run, when material is expected to pass the gate.
    if ((roller_gate_blocked_[0].load() || roller_gate_blocked_[1].load()) && !controlType &&
        !(d && *d == DevRollerRunning)) {
        refused("handle_task", __LINE__, "卡口物料传感器检测到物料，任务不下发");
        return;
    }
    // From here on the task counts as accepted. getRealState reports the queue's newest entry and
    // cancel_current_task cancels it, so a refused task must not get this far.
    task_queue.admit(task);
    RUV_LOG(common::info, "handle_task", "Handle New Task");
    // Written for every accepted task, so the next one that is not a StopTask clears it.
    // updateDevState adds the stop suffix to the state text while it is set.
    stop_task = task.type == RUV::TaskType::StopTask;
    // The build table is asked first; MaintainInfo is handled apart only if it has no row there. A
    // type known to neither is logged, yet it stays in the queue and is still acknowledged below.
    if (TaskBuildRow const* row = taskBuildRow(task.type)) {
        runTaskBuild(*row, task);
    } else if (task.type == RUV::TaskType::MaintainInfo) {
        handleMaintainInfo(task);
    } else {
        RUV_LOG(common::info, "handle_task", "未处理的任务类型:" + std::to_string(task.type));
    }
    // A message id of 0 gets no reply. For message type 793, the map switch, the acknowledgement
    // is held back here on purpose.
    if (task.msg_id != 0) {
        if (task.msg_type == 793) {
            RUV_LOG(common::info, "handle_task", "切地图任务，暂时不回复调度收到此任务");
        } else if (NodeServices* node_services = services()) {
            node_services->sendCommonReply(static_cast<std::uint16_t>(task.msg_type), task.msg_id, 200);
            RUV_LOG(common::info, "handle_task", "commonReply:" + std::to_string(task.msg_id));
        }
    }
    // Copied last, so during the handling of a task last_task still names the one before it.
    std::lock_guard<std::mutex> lock(task_lock_);
    last_task = current_task;
}

void RUVController::send_robot_task(rcs::RobotTask const& task) { ControllerBase::send_robot_task(task); }

// Puts the task, its parameters and its target point into one record and passes them on in a
// single update, so that a task is not paired with the point of another. The hand-over goes
// through the shared RuvTaskState, not through send_robot_task.
void RUVController::send_task(RUV::RcsTaskInfo const& task, RUV_FSM::action_params const& params,
                              rcs::RobotTask::PointInfo const& point) {
    RUV::RuvTaskState::TaskInfo info;
    info.rcs_task = task;
    info.params = params;
    info.point = point;
    RUV::RuvTaskState::instance()->update_task(info);
}

// Cancels the newest queued task under a derived id: task "T7" is cancelled as "Cancel_T7".
// update_robot_message recognises the answer by that id and cuts the prefix off again to find the
// queue entry.
void RUVController::cancel_current_task() {
    RUV::RcsTaskInfo const newest = task_queue.newest();
    rcs::TaskControl control;
    control.task_id = "Cancel_" + newest.id;
    control.command = 1;
    {
        std::lock_guard<std::mutex> lock(task_lock_);
        // Stored before the request goes out; an answer that came back faster would otherwise not
        // match and be ignored.
        cancel_task_id = control.task_id;
    }
    send_cancel_task(control);
}

std::string RUVController::cancelTaskId() {
    std::lock_guard<std::mutex> lock(task_lock_);
    return cancel_task_id;
}

// ---- Executor answers -------------------------------------------------------------------------------

void RUVController::update_robot_message(rcs::RobotMessage const& message) {
    // A. The exception text from the heart beat stored before this message.
    std::string text;
    if (std::optional<rcs::HeartBeat> const beat = heartBeat()) {
        // The last entry that is not ignored wins. For "A", "刹车", "B" the text becomes "B " and
        // "A" is not kept.
        for (std::string const& entry : beat->noumenon_info.exception_code) {
            if (!ruvIgnoredExceptionText(entry)) text = entry + " ";
        }
    }
    // Also stores an empty text, which is how an exception ends: has_exception() looks at nothing
    // but this string.
    setExceptionText(text);
    bool const exception = !text.empty();

    // B. The body.
    eDevState d = DevNone;
    std::int32_t w = 0;
    rcs::HeartBeat beat;
    rcs::TaskControlResponse response;
    QMap<std::string, std::string> notice;
    // The content is tried as one type after another, and the first that fits is used. Step C runs
    // whichever it was, even if none fits.
    if (message.content.GetData(beat)) {
        // Its exception codes are looked at in step A of the next message, so the text follows the
        // heart beat by one message.
        storeHeartBeat(beat);
        std::string const& id = beat.task_info.task_id;
        std::int32_t const s = beat.task_info.task_state;
        std::int32_t const f = fsm_state.load() == kNoState ? 0 : fsm_state.load();
        // A state set by the robot's state machine outranks the task state in the heart beat, and
        // the task counts as still running. An exception text switches this off and leaves the
        // decision to the branches below.
        if (f != 0 && !exception) {
            task_queue.setStatus(id, 0);
            d = static_cast<eDevState>(f);
            // `d` is passed by reference, so the analysis may replace the state just chosen.
            if (f == DevCargoCodeUnrecognized) send_warn_code(analysis_task_exception(10, 1, AlarmPair(-1, -1), d));
        } else if (s == 1 && !exception) {
            task_queue.setStatus(id, 1);
            d = DevTaskFinished;
        } else if (s == 0 && !exception) {
            task_queue.setStatus(id, 0);
            // The heart beat only says that the task runs. Without this check each beat would turn
            // a self-adjustment into plain working.
            if (last_queued_dev_state.load() == DevSelfAdjusting) {
                d = DevSelfAdjusting;
                RUV_LOG(common::info, "update_robot_message", "state:" + std::to_string(f));
            } else {
                d = DevWorking;
            }
        } else if (s == 2) {
            // The one branch besides the last that ignores the exception text: an emergency stop
            // is reported whether or not an exception stands.
            task_queue.setStatus(id, 2);
            d = DevEmergencyStop;
        } else if (s == 3 && !exception) {
            task_queue.setStatus(id, 3);
            d = DevTaskFinished;
        } else {
            // Any other number is an error word that step C takes apart. State 0 also lands here
            // while an exception text stands; `w` is then 0 and step C skips the decoding.
            task_queue.setStatus(id, 2);
            d = DevNone;
            w = s;
            RUV_LOG(common::info, "update_robot_message", "任务异常:" + std::to_string(s));
        }
    } else if (message.content.GetData(notice)) {
        storeNotice(notice);
    } else if (message.content.GetData(response)) {
        // Only the answer to the latest cancel request counts; answers to other control requests
        // are passed over.
        if (response.task_id == cancelTaskId()) {
            RUV_LOG(common::info, "update_robot_message",
                    "收到task_control回复:" + response.task_id + " state:" + std::to_string(response.state));
            if (response.state == 0) {
                std::vector<std::string> parts;
                std::string const separator = "Cancel_";
                std::size_t at = 0;
                for (;;) {
                    std::size_t const found = response.task_id.find(separator, at);
                    parts.push_back(
                        response.task_id.substr(at, found == std::string::npos ? std::string::npos : found - at));
                    if (found == std::string::npos) break;
                    at = found + separator.size();
                }
                // Splitting "Cancel_T7" at the prefix gives an empty part and "T7", so exactly two
                // parts mean prefix plus task id.
                if (parts.size() == 2) {
                    RUV_LOG(common::info, "update_robot_message", "cancel_id:" + parts[1]);
                    task_queue.setStatus(parts[1], 3);
                    if (!exception) d = DevTaskFinished;
                }
            }
        }
    }

    // C. For every message.
    if (exception) RUV_LOG(common::error, "update_robot_message", "机器人异常:" + text);
    std::shared_ptr<RUV::RuvTaskState> const state = RUV::RuvTaskState::instance();
    // Starts from the flag the previous message left, since the new value is fetched further down.
    // Once true it stays true for the rest of this message and decides the final state.
    bool stop = state->exception_stop.load();
    if (w != 0) {
        d = DevNone;
        // Module in the upper 16 bits, code in the lower. Example: 131077 is 2 * 65536 + 5, so
        // module 2, code 5. The unsigned cast keeps a negative word from shifting in sign bits: -1
        // gives module 65535, not -1.
        int const m = static_cast<int>(static_cast<std::uint32_t>(w) >> 16);
        int const c = w & 0xFFFF;
        if (c != 0) {
            // An unknown pair stays (-1, -1) and is still analysed, because the decision table can
            // choose a state or an alarm of its own.
            AlarmPair const pair = exception_change->task_change(m, c);
            if (pair == AlarmPair(-1, -1)) {
                RUV_LOG(common::error, "update_robot_message",
                        "task-未找到module:" + std::to_string(m) + " code:" + std::to_string(c) + " 所对应的异常码");
            }
            send_warn_code(analysis_task_exception(m, c, pair, d));
            stop = stop || d == DevEmergencyStop;
            // Applied at once and not just at the end, so a state in between also gets into the
            // report queue when a later exception replaces it.
            if (!stop && d != DevNone) update_dev_state(d);
        }
        RUV_LOG(common::info, "update_robot_message",
                "taskState: " + std::to_string(m) + " " + std::to_string(c) + " " + std::to_string(d));
    }
    std::map<int, int> table;
    framework::ModuleImpl::call(YQ_SENDER, std::string("get::exception_map"), table);
    auto const key1 = table.find(1);
    bool const exceptionStop = key1 != table.end() && key1->second == 1;
    // Both copies must be written before the loop below: analysis_exception reads exc_stop for
    // each entry, and update_dev_state compares exception_stop with the last state it acted on.
    state->exception_stop.store(exceptionStop);
    exc_stop.store(exceptionStop, std::memory_order_release);
    for (auto const& [k, v] : table) {
        // A module or code of 0 has no entry to look up. The analysis still runs for its effect on
        // the state, the log and the pending flag, but no alarm is sent.
        if (k == 0 || v == 0) {
            analysis_warn_exception(k, v, AlarmPair(k, v), d);
            continue;
        }
        AlarmPair const pair = exception_change->warning_change(k, v);
        if (pair == AlarmPair(-1, -1)) {
            RUV_LOG(common::error, "update_robot_message",
                    "未找到module:" + std::to_string(k) + " code:" + std::to_string(v) + " 所对应的异常码");
        }
        send_warn_code(analysis_warn_exception(k, v, pair, d));
        stop = stop || d == DevEmergencyStop;
        if (!stop && d != DevNone) update_dev_state(d);
    }
    // The emergency stop has the last word over any state chosen above.
    if (stop) {
        update_dev_state(DevEmergencyStop);
    } else if (d != DevNone) {
        update_dev_state(d);
    }
}

// Normally just stores the state; it takes effect with the next heart beat in
// update_robot_message. The exception is a stacker forklift forced to finish while self-adjusting,
// which changes the device state at once and leaves fsm_state as it was.
void RUVController::updateRobotFSMState(eDevState s) {
    RUV_LOG(common::info, "updateRobotFSMState", "update FSM state:" + std::to_string(s));
    std::optional<eDevState> const current = devState();
    if (settings_.vehicleKind == Config::kStackerForklift && s == DevForceFinished && !has_exception() && current &&
        *current == DevSelfAdjusting) {
        update_dev_state(DevForceFinished);
        return;
    }
    fsm_state = s;
}

void RUVController::queueDevState(eDevState s) {
    // The caller holds dev_state_lock. Only an exception stop or a state report takes entries out; where
    // neither does, the oldest go.
    dev_state_queue.push_back(s);
    // getRealState takes entries out only on a stacker forklift. On other vehicles this limit is
    // what keeps the queue from growing. The warning is logged once per controller, not per
    // dropped entry.
    if (dev_state_queue.size() > kDevStateQueueLimit) {
        dev_state_queue.pop_front();
        if (!dev_state_queue_warned_) {
            dev_state_queue_warned_ = true;
            RUV_LOG(common::warn, "update_dev_state",
                    "device-state queue full (" + std::to_string(kDevStateQueueLimit) + "): oldest states dropped");
        }
    }
}

// The central place for a state change: it runs the finished-to-idle countdown, acts on a switch
// of the exception stop and queues the state for the report. It takes dev_state_lock itself, so it
// must not be called with that lock held.
void RUVController::update_dev_state(eDevState s) {
    std::int32_t const current = dev_state.load();
    // After the countdown has turned finished into idle, heart beats may go on saying finished.
    // Without this line the state would swing back and the countdown start again.
    if (current == DevIdle && s == DevTaskFinished) return;
    // Any state but finished cancels the countdown. A repeated finished leaves a running one
    // alone, since restarting it with each heart beat would put idle off for good.
    if (s != DevTaskFinished) {
        stopCheckStateTimer();
    } else if (!checkTimerActive()) {
        startCheckStateTimer();
    }
    dev_state = s;
    std::shared_ptr<RUV::RuvTaskState> const state = RUV::RuvTaskState::instance();
    bool const e = state->exception_stop.load();
    // stop_state remembers the value last acted on, so the calls below go out once per switch and
    // not with every state change.
    if (e != stop_state.load()) {
        stop_state = e;
        framework::ModuleImpl::call(YQ_SENDER, std::string("RUV_EXC_STOP"), e);
        if (e) {
            // The exception stop has arrived, which is what handle_task was waiting for, so the
            // pending exception no longer blocks tasks.
            pending_exception = false;
            framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 220, 0);
            framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 4, 0);
        } else if (settings_.vehicleKind == Config::kStackerForklift) {
            if (NodeServices* node_services = services()) {
                node_services->sendApplySearchPath();
            } else {
                RUV_LOG(common::warn, "update_dev_state", "no node yet: go-online request not sent");
            }
        }
    }
    std::lock_guard<std::mutex> lock(dev_state_lock);
    // While the stop is on, older states are no longer worth reporting and the queue is cut down
    // to the stop. This stands before the duplicate check, so it also happens when `s` repeats the
    // last state.
    if (stop_state.load()) {
        dev_state_queue.clear();
        dev_state_queue.push_back(DevEmergencyStop);
    }
    // Compared with the last state queued, not with the queue's end: a state already reported and
    // taken out is not queued again.
    if (s == last_queued_dev_state.load()) return;
    // getRealState takes one entry per report, so twenty copies keep the forced finish visible
    // over twenty reports before the normal finished follows. dev_state is set to finished right
    // away because reports fall back on it once the queue is empty.
    if (s == DevForceFinished && settings_.vehicleKind == Config::kStackerForklift) {
        for (int i = 0; i < 20; ++i) queueDevState(DevForceFinished);
        queueDevState(DevTaskFinished);
        dev_state = DevTaskFinished;
        last_queued_dev_state = DevForceFinished;
        return;
    }
    if (dev_state_queue.empty() || dev_state_queue.back() != s) queueDevState(s);
    last_queued_dev_state = s;
}

bool RUVController::checkTimerActive() {
    std::lock_guard<std::mutex> lock(node_lock_);
    return check_state_timer && check_state_timer->active();
}

void RUVController::startCheckStateTimer() {
    std::lock_guard<std::mutex> lock(node_lock_);
    // Without a timer there is no countdown, and a finished state stays until something else
    // changes it.
    if (!check_state_timer) {
        RUV_LOG(common::info, "startCheckStateTimer", "no node yet: check-state timer not started");
        return;
    }
    check_state_timer->start(1000);
}

// Clearing the count together with the stop makes every countdown begin at zero. The timer's own
// tick calls this too, through checkDevState.
void RUVController::stopCheckStateTimer() {
    std::lock_guard<std::mutex> lock(node_lock_);
    if (check_state_timer) check_state_timer->stop();
    check_count = 0;
}

// Ticks one to four only count; the fifth stops the timer and sets idle. The state is written
// directly and not through update_dev_state, so idle is not put in the report queue.
void RUVController::checkDevState() {
    if (++check_count <= 4) return;
    stopCheckStateTimer();
    dev_state = DevIdle;
}

// ---- Exceptions ---------------------------------------------------------------------------------------

AlarmPair RUVController::analysis_exception(int module, int code, bool task, AlarmPair const& alarm, eDevState& state) {
    // The decision itself changes nothing; its log line, pending flag and state are applied here,
    // in this one place.
    ExceptionDecision const decision =
        decideException(module, code, task, alarm, RUV::RuvTaskState::instance()->is_charge(), devState());
    if (decision.logged) RUV_LOG(common::info, "analysis_exception", decision.text);
    if (decision.setsPending) pending_exception = true;
    // Without a state in the decision the caller's value stays, which lets update_robot_message
    // carry `d` through several exceptions.
    if (decision.state) state = *decision.state;
    AlarmPair result = decision.alarm;
    // While the exception stop is on, every exception comes out as an emergency stop with alarm
    // (1, 101), whatever the table said. The log line and the pending flag from the decision have
    // taken effect by then.
    if (exc_stop.load(std::memory_order_acquire)) {
        state = DevEmergencyStop;
        result = AlarmPair(1, 101);
    }
    return result;
}

void RUVController::send_warn_code(AlarmPair const& alarm) {
    // The AND is -1 only when both numbers are -1, that is, for "no alarm". A pair such as (-1, 5)
    // gives 5 and goes on to the next check, where it is logged and dropped.
    if ((alarm.first & alarm.second) == -1) return;
    if (alarm.first < 0) {
        // A negative main alarm type is no alarm type of the dispatch protocol.
        RUV_LOG(common::info, "send_warn_code",
                "filtered alarm (" + std::to_string(alarm.first) + ", " + std::to_string(alarm.second) +
                    "): negative main alarm type, not sent");
        return;
    }
    NodeServices* node_services = services();
    // The alarm is dropped, not kept for later; a node bound afterwards does not receive it.
    if (node_services == nullptr) {
        RUV_LOG(
            common::warn, "send_warn_code",
            "no node yet: alarm (" + std::to_string(alarm.first) + ", " + std::to_string(alarm.second) + ") not sent");
        return;
    }
    // The last localized position in millimetres, truncated as the state report carries it: an alarm
    // and the report of one pose name the same point.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Without a localized pose the alarm goes out with position (0, 0). Example for the scale:
    // 1.2345 m becomes 1234 mm.
    if (std::optional<algo::RobotState> const pose = robotState()) {
        x = realTrunc(pose->x * 1000.0);
        y = realTrunc(pose->y * 1000.0);
    }
    node_services->sendAlarm(alarm.first, alarm.second, 1, x, y);
}

bool RUVController::has_exception() { return !exceptionText().empty(); }

void RUVController::setExceptionText(std::string const& text) {
    std::lock_guard<std::mutex> lock(exception_text_lock_);
    robot_exception_text = text;
}

std::string RUVController::exceptionText() {
    std::lock_guard<std::mutex> lock(exception_text_lock_);
    return robot_exception_text;
}

// ---- Small receivers and readers ------------------------------------------------------------------------

void RUVController::updateLocInfo(stLocInfo info) {
    std::lock_guard<std::mutex> lock(loc_info_lock_);
    loc_info = info;
}

stLocInfo RUVController::locInfo() {
    std::lock_guard<std::mutex> lock(loc_info_lock_);
    return loc_info;
}

void RUVController::update_lift_status(int status) {
    lift_status = status;
    // Height 0 gives kind 2, height 100 gives kind 1 and anything between or beyond gives 4.
    // Setting it also tells getRealState that a lift status has been received.
    lift_kind = status == 0 ? 2 : status == 100 ? 1 : 4;
}

// Uses the third and fourth value, so `d` must point to at least four. The smaller one counts, and
// a negative one becomes 0: 0.4 and -0.1 give 0.
double RUVController::getSafeDistance(double const* d) {
    double const smaller = std::min(d[2], d[3]);
    return smaller < 0.0 ? 0.0 : smaller;
}

// handle_task refuses ordinary tasks while either flag is set.
void RUVController::setRollerGateBlocked(bool first, bool second) {
    roller_gate_blocked_[0] = first;
    roller_gate_blocked_[1] = second;
}

RUV::RcsTaskInfo RUVController::currentTask() {
    std::lock_guard<std::mutex> lock(task_lock_);
    return current_task;
}

RUV::RcsTaskInfo RUVController::queuedTask() {
    std::lock_guard<std::mutex> lock(task_lock_);
    return queued_task;
}

RUV::RcsTaskInfo RUVController::lastTask() {
    std::lock_guard<std::mutex> lock(task_lock_);
    return last_task;
}

// kNoState marks that nothing has been set yet. It is turned into an empty optional here so that
// callers cannot mistake it for a real state.
std::optional<eDevState> RUVController::devState() const {
    std::int32_t const value = dev_state.load();
    if (value == kNoState) return std::nullopt;
    return static_cast<eDevState>(value);
}

std::optional<eDevState> RUVController::fsmState() const {
    std::int32_t const value = fsm_state.load();
    if (value == kNoState) return std::nullopt;
    return static_cast<eDevState>(value);
}

// Returns a copy and takes nothing out, unlike getRealState, so looking at the queue does not lose
// a state for the report.
std::deque<eDevState> RUVController::devStateQueue() {
    std::lock_guard<std::mutex> lock(dev_state_lock);
    return dev_state_queue;
}

// ---- Real state ---------------------------------------------------------------------------------------

namespace {

// Heading in thousandths of a degree, -179999 to 180000.
std::int32_t realHeading(double theta) {
    if (theta == -3.1415926535897403) return 179999;
    // Truncated, not rounded: 0.5 rad is 28.6478... degrees and gives 28647. The two ends of the
    // circle are the same heading, so -180000 is reported as 180000. Angles beyond a half turn are
    // not wrapped.
    std::int32_t const h = realTrunc(theta * 57.295779513082 * 1000.0);
    return h == -180000 ? 180000 : h;
}

std::string realNumber(double value) {
    char text[40];
    // Up to ten significant digits without trailing zeros: 0.1 is written "0.1", where
    // std::to_string would give "0.100000". The longest result of this format fits the buffer.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Fills a fixed-size report field. Shorter text is padded with zero bytes, longer text is cut at
// N. Text of N bytes or more leaves no closing zero, so a reader must go by the field's size.
template <std::size_t N>
void realCopyText(std::array<char, N>& out, std::string const& text) {
    out.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
}

}  // namespace

// Builds the state text for the data pool in layers: idle as the default, then the device state's
// own text if it has one, then the movement, then the stop suffix.
void RUVController::updateDevState() {
    std::string text = "空闲";
    std::optional<eDevState> const d = devState();
    if (d && devStateText(*d)[0] != '\0') text = devStateText(*d);
    // Movement 0 to 3 replaces the state text, since it says more about what the robot is doing;
    // other values leave it. A self-adjustment keeps its own text.
    if (!(d && *d == DevSelfAdjusting)) {
        switch (turn_state.load()) {
            case 0:
                text = "移动中";
                break;
            case 1:
                text = "左转";
                break;
            case 2:
                text = "右转";
                break;
            case 3:
                text = "货架调整";
                break;
            default:
                break;
        }
    }
    if (stop_task.load()) text += "/停车";
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), std::string("dev_state"), text);
}

// Refreshes what the report depends on. getRealState calls it first, so the material it reports is
// the one fetched here.
void RUVController::updateStatus() {
    NodeServices* node_services = services();
    LockSpaceState lock_state = node_services != nullptr ? node_services->lockSpaceState() : LockSpaceState();
    framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::LockSpaceStatus"), lock_state);
    // The call gets local copies that start with the last known values, so if it leaves them
    // untouched, the old values are stored back.
    int material = material_query.load();
    int second = material_second.load();
    framework::ModuleImpl::call(YQ_SENDER, std::string("get::logical_material"), material, second);
    material_query = material;
    material_second = second;
    updateDevState();
}

// Builds one state report. This is more than a read: it refreshes the material, takes an entry
// from the state queue on a stacker forklift and may switch the camera off on a lifting vehicle.
// An extra call therefore uses up a queued state.
RUV::RealInfo RUVController::getRealState() {
    updateStatus();
    RUV::RealInfo info;
    // Pose and speeds of one localization update, copied once under its lock.
    std::int32_t x_mm = 0;
    std::int32_t y_mm = 0;
    // Without a pose the position stays 0 and the pose and speed fields keep their defaults.
    if (std::optional<algo::RobotState> const pose = robotState()) {
        x_mm = realTrunc(pose->x * 1000.0);
        y_mm = realTrunc(pose->y * 1000.0);
        info.real_pos = {x_mm, y_mm, realHeading(pose->theta)};
        info.speed = realTrunc(pose->vx * 1000.0);
        info.angular_speed = realTrunc(pose->w * 1000.0);
    }
    // The newest queued task: the one the dispatch system gave last.
    info.task = task_queue.newest();
    double const a = line_acc.load();
    // Both fields carry positive amounts and at most one is set: -0.5 gives a deceleration of 500
    // and leaves the acceleration alone.
    if (a > 0.0) info.acc = realTrunc(a * 1000.0);
    if (a < 0.0) info.dec = realTrunc(-a * 1000.0);
    info.fixed_byte_1 = 200;
    info.fixed_byte_2 = 100;
    std::string const path = settings_.mapPath ? settings_.mapPath() : std::string();
    std::size_t const slash = path.rfind('/');
    // Reports the map's file name: "/maps/floor1" gives "floor1". A path without a slash, or no
    // path, falls back on the stored floor code area.
    info.qr_type = slash != std::string::npos ? path.substr(slash + 1) : floorCodeArea();
    RUV::fillRealStateBattery(info, batteryValues());

    std::optional<eDevState> const current = devState();
    eDevState d = current ? *current : DevNone;
    // One queued state per report, oldest first, so a state that came and went between two reports
    // is still told. With an empty queue the current state is reported again.
    if (settings_.vehicleKind == Config::kStackerForklift) {
        std::lock_guard<std::mutex> lock(dev_state_lock);
        if (!dev_state_queue.empty()) {
            d = dev_state_queue.front();
            dev_state_queue.pop_front();
        }
    }
    info.dev_state = d;
    // An idle lifting vehicle does not need its camera. It is switched off from here unless the
    // shared state says it is closed already, which avoids asking again with each report.
    if (settings_.vehicleKind == Config::kLiftingVehicle && d == DevIdle &&
        !RUV::RuvTaskState::instance()->close_camera()) {
        controlCamera(false);
    }

    bool const liftReceived = lift_kind.load() != kNoState;
    switch (settings_.vehicleKind) {
        case Config::kRollerVehicle:
            info.payload_kind = 1;
            for (std::size_t i = 0; i < 4; ++i) {
                info.roller_material[i] = roller_material_[i].load();
                RUV_LOG(common::info, "getRealState", "report roller info:" + std::to_string(info.roller_material[i]));
            }
            info.joint_status = roller_joint.load();
            break;
        case Config::kLiftingVehicle: {
            // The task state comes from the queue, because the copy in current_task was taken
            // before the task ran.
            RUV::RcsTaskInfo const entry = task_queue.GetTaskById(currentTask().id);
            std::optional<shelfInfo> const shelf = detectedShelf();
            if (entry.type == RUV::TaskType::DetecteShelf && entry.state == 1) {
                // A detection that finished: the shelf found (an empty slot reports zeros).
                info.payload_kind = 3;
                shelfInfo const slot = shelf.value_or(shelfInfo());
                info.shelf_x = slot.map_x_mm;
                info.shelf_y = slot.map_y_mm;
                info.shelf_angle = slot.map_theta_mdeg;
                // "NoShelfInfo" is the marker for a shelf without an id. The id field is then left
                // as it was, so the marker itself does not get into the report.
                if (slot.shelf_id != "NoShelfInfo") {
                    realCopyText(info.shelf_id, slot.shelf_id);
                    RUV_LOG(common::info, "getRealState",
                            "货架探测成功 货架位姿：" + realNumber(slot.shelf_pose_qr[0]) + " " +
                                realNumber(slot.shelf_pose_qr[1]) + " " + realNumber(slot.shelf_pose_qr[2]) +
                                " 货架ID:" + slot.shelf_id);
                }
            } else {
                // The robot's own position and the shelf angle the lift odometry gives.
                info.payload_kind = 4;
                info.shelf_x = x_mm;
                info.shelf_y = y_mm;
                shelfInfo const lifted = liftShelf().value_or(shelfInfo());
                info.shelf_angle = lifted.map_theta_mdeg;
                if (lifted.shelf_id != "NoShelfInfo") realCopyText(info.shelf_id, lifted.shelf_id);
            }
            // Reports 0 until the first lift status has arrived, so that a start value is not
            // taken for a reading.
            info.lift_state = liftReceived ? static_cast<std::uint8_t>(lift_kind.load()) : 0;
            break;
        }
        case Config::kStackerForklift: {
            info.payload_kind = 7;
            info.fork_height = liftReceived ? lift_status.load() : 0;
            std::int32_t const material = material_query.load();
            // Load state, id and weight are filled only for a material number above 0; otherwise
            // the fields keep their defaults and the fork counts as empty.
            if (material > 0) {
                info.load_state = 1;
                realCopyText(info.material_id, std::to_string(material));
                info.load_weight = static_cast<std::uint16_t>(cargo_weight.load() & 0xFFFF);
            }
            break;
        }
        default:
            break;
    }
    return info;
}

std::string RUVController::floorCodeArea() {
    std::lock_guard<std::mutex> lock(floor_code_lock_);
    return floor_code_area_;
}

// The text getRealState reports as the map when the map path gives no file name.
void RUVController::setFloorCodeArea(std::string const& text) {
    std::lock_guard<std::mutex> lock(floor_code_lock_);
    floor_code_area_ = text;
}

// Takes exactly four values, the same four positions that getRealState reports for a roller
// vehicle.
void RUVController::setRollerMaterial(std::array<std::uint8_t, 4> const& material) {
    for (std::size_t i = 0; i < 4; ++i) roller_material_[i] = material[i];
}

}  // namespace convoy
