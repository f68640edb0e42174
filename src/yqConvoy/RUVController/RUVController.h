#pragma once
// RUVController: the customer dispatch task controller, module "RUVController" (made by name from the
// in-memory module factory; the registrar lives in the dispatch module library). It takes the tasks the
// dispatch node decodes (drained from the node's task ring by process() every cycle), admits or refuses
// each (handle_task), hands admitted tasks to the task executor and records the hand-over
// (send_robot_task, send_task), follows the executor's answers (update_robot_message,
// updateRobotFSMState), keeps the device state (update_dev_state, the check-state timer that turns
// "任务完成" into "空闲" after five ticks) and analyses exceptions into alarms sent through the node
// (analysis_exception, send_warn_code).
//
// Node and controller meet through convoy::Controller (this class towards the node) and
// convoy::NodeServices (the node towards this class, reached from the CommNode* by dynamic_cast); the
// check-state timer is the node's NodeTimer. Receivers that need the node only log while none is bound;
// a second "set::CommNode" replaces the node once the old timer is stopped and freed.
//
// Task handlers: every handled task type is one row of the task-build table (RuvTaskBuild.cpp): which
// executor task type, sub-type rule, priority, options, point attributes, points and log lines it
// takes, plus at most two small steps of its own (cargo, arc points, charge act, ...). One build
// (runTaskBuild) turns any row and task into the robot task, hands it over and records it. Types
// without a row are logged as not handled ("未处理的任务类型:") and still acknowledged and queued.
//
// Threading: process(), handle_task and the hand-over run on the worker; the executor's answers on the
// executor's thread; checkDevState on the node's timer thread; getRealState on the node's threads.
// Single words are atomics; current_task, queued_task, last_task and the exception text are written and
// copied whole under locks; dev_state_queue under dev_state_lock; the node and its timer under node_lock.

#include <QMap>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libyqLocalization/stLocInfo.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqConvoy/CommNode/RuvRecords.h"
#include "yqConvoy/RUVController/ControllerBase.h"
#include "yqConvoy/RUVController/ExceptionAnalysis.h"
#include "yqConvoy/RUVController/eSpaceType.h"
#include "yqConvoy/VkRUVFSMParams.h"

namespace valgo {
struct ImageItem;
}

namespace RUV_FSM {

// The executor's move type.
enum eMoveType : std::int32_t { MoveForward = 0, MoveBackward = 1, MoveRotate = 6, MovePark = 9 };

}  // namespace RUV_FSM

namespace convoy {

class RUVController : public ControllerBase {
public:
    // What the constructor copies out of the module configuration.
    struct Settings {
        std::int32_t vehicleKind = 0;  // Config::VehicleKind
        std::int32_t devNumber = 0;    // the robot number (the vehicle id of the log lines)
        bool doubleLayerRoller = false;
        VkRUVFSMParams params;
        std::map<std::string, int> shelfTypes;  // pod-code prefix to shelf id
        // The map path, read afresh for every real state (the site file's "Robot/map_path"); none: "".
        std::function<std::string()> mapPath;
        // The clock that spaces the automatic roller stops; none: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };
    static Settings settingsFromConfig();

    // The last detected shelf: the code's pose in whole millimetres and thousandths of a degree and in
    // metres and radians, the same in the map frame, and the lift odometry when it was seen.
    struct shelfInfo {
        std::string shelf_id;
        std::int32_t qr_x_mm = 0;
        std::int32_t qr_y_mm = 0;
        std::int32_t qr_theta_mdeg = 0;
        std::array<double, 3> shelf_pose_qr{};
        std::int32_t map_x_mm = 0;
        std::int32_t map_y_mm = 0;
        std::int32_t map_theta_mdeg = 0;
        std::array<double, 3> shelf_pose_map{};
        algo::RobotState odom_state;
    };

    RUVController();
    explicit RUVController(Settings const& settings);
    ~RUVController() override;

    void process() override;
    void setCommNode(CommNode* node) override;
    void send_robot_task(rcs::RobotTask const& task) override;

    // Admission of one task and the call of its handler.
    void handle_task(RUV::RcsTaskInfo& task);
    // The hand-over record; the cancellation of the newest queued task.
    void send_task(RUV::RcsTaskInfo const& task, RUV_FSM::action_params const& params,
                   rcs::RobotTask::PointInfo const& point);
    void cancel_current_task();

    // Move-type mapping of the dispatch protocol onto the executor's; the executor's turn state.
    RUV_FSM::eMoveType transMoveType(int moveType);
    void updateTurnInfo(int turn);
    std::int32_t turnState() const { return turn_state.load(); }
    // Marks the queued task done and sends the executor a clear task ("ClearTask_<seconds>"); an id
    // beginning with "ClearTask" does nothing.
    void clearTask(std::string id);
    // Whether a task type has a row of the task-build table.
    static bool hasTaskBuild(int type);

    // Lock spaces of the executor's state machine, passed on to the node (none bound: logged only).
    void RequestLockSpace(eSpaceType type);
    void ClearLockSpace(bool clear);
    void ReleaseLockSpace(bool release);

    // Remote authority of the customer remote link and the pod it names.
    void allocate_auth(bool& granted);
    void release_auth(bool unused);
    void vk_set_pod(std::string const& code);

    // Executor answers and device state.
    void update_robot_message(rcs::RobotMessage const& message);
    void updateRobotFSMState(eDevState state);
    void update_dev_state(eDevState state);
    void startCheckStateTimer();
    void stopCheckStateTimer();
    void checkDevState();

    // Exception analysis.
    AlarmPair analysis_exception(int module, int code, bool task, AlarmPair const& alarm, eDevState& state);
    AlarmPair analysis_task_exception(int module, int code, AlarmPair const& alarm, eDevState& state) {
        return analysis_exception(module, code, true, alarm, state);
    }
    AlarmPair analysis_warn_exception(int module, int code, AlarmPair const& alarm, eDevState& state) {
        return analysis_exception(module, code, false, alarm, state);
    }
    void send_warn_code(AlarmPair const& alarm);
    bool has_exception();

    // convoy::Controller: the real state for the node's reports: the newest queued task, device state,
    // pose and speeds of one localization update, acceleration, map name, battery, vehicle payload.
    // First refreshes the lock-space state and logical material on the bus and publishes "dev_state".
    RUV::RealInfo getRealState() override;
    void updateStatus();
    void updateDevState();
    // A shelf seen by a detector ("RUV::UpdateShelfInfo"); floor codes ("qr_detect", kind 1: the area
    // text of a 14-character code). The shelf-detection slot, copied under its lock.
    void updateShelfInfo(QRDetectorResult const& result);
    void updateQRDetect(QRDetectorResult const& result);
    std::optional<shelfInfo> detectedShelf();
    // The lift plate's rotation ("lift_rotate_odometry") and the shelf pose it gives while a load is
    // raised; the executor's task results ("RUV::TaskResult") and finished task types
    // ("RUV::TaskFinishState"; a map switch is reported to the node only while one given awaits it).
    void updateLiftOdometry(algo::RobotState const& odometry);
    void updateRuvTaskResult(int result);
    void updateTaskFinishState(int type);
    std::optional<shelfInfo> liftShelf();
    // Maintenance information answered at once (the last mileage read, the battery); the executor's
    // self-check result passed to the node; the floor-code camera switch of a floor-code robot.
    void handleMaintainInfo(RUV::RcsTaskInfo task);
    void updateSensorSelfCheckResult(int result);
    void controlCamera(bool open);
    // "stained_image": a camera component saw a soiled floor code; logged as a warning with the robot
    // number, the recorded task and the last localized pose and speeds (zeros before any), nothing else.
    // In RuvGroundCode.cpp, the controller's only unit that sees the camera frame (OpenCV's core header).
    void analysisGroundCode(std::shared_ptr<valgo::ImageItem> image);
    // Roller status words ("ruv_roller_status", "ruv_roller1_status"): material per roller, gate flags
    // and alarm, the automatic stop when material is found with no roller task current (when the
    // conditions become true, then at most once a second while they hold).
    void updateRollerInfo(QMap<int, QVariant> const& status);
    void updateRollerSensor(QMap<int, QVariant> const& status, int key, std::array<int, 4>& out);
    int updateRollerMaterial(std::array<int, 4> const& reading, int index);
    std::array<std::uint8_t, 4> rollerMaterial() const;
    bool rollerGateBlocked(int roller) const { return roller_gate_blocked_[roller & 1].load(); }
    bool mapSwitchAwaited() const { return map_switch_awaited.load(); }
    // The floor-code area text (used where the map path has no '/'); the rollers' material status.
    std::string floorCodeArea();
    void setFloorCodeArea(std::string const& text);
    void setRollerMaterial(std::array<std::uint8_t, 4> const& material);
    void setStopTask(bool on) { stop_task = on; }

    // Small receivers.
    void updateCargoWeight(int weight) { cargo_weight = weight; }
    void updateRollerJointState(int joint) { roller_joint = static_cast<std::uint8_t>(joint & 0xFF); }
    void updateShelfAngle(double angle) { shelf_angle = angle; }
    void updateLineAcc(double acc) { line_acc = acc; }
    void updateLocInfo(stLocInfo info);
    void update_lift_status(int status);
    bool getLocationFlag() const { return location_flag_received.load() && location_ok.load(); }
    static double getSafeDistance(double const* d);

    // Readers (any thread) and the values other parts of the controller set (tests set them here).
    RUV::RcsTaskInfo currentTask();
    RUV::RcsTaskInfo queuedTask();
    RUV::RcsTaskInfo lastTask();
    RUV::TaskQueueBuff& taskQueue() { return task_queue; }
    std::optional<eDevState> devState() const;
    std::optional<eDevState> fsmState() const;
    eDevState lastQueuedDevState() const { return static_cast<eDevState>(last_queued_dev_state.load()); }
    std::deque<eDevState> devStateQueue();
    std::string exceptionText();
    bool pendingException() const { return pending_exception.load(); }
    void setPendingException(bool on) { pending_exception = on; }
    bool excStop() const { return exc_stop.load(); }
    int checkCount() const { return check_count.load(); }
    bool checkTimerActive();
    bool stopTask() const { return stop_task.load(); }
    std::string cancelTaskId();
    std::int32_t liftStatus() const { return lift_status.load(); }
    std::int32_t liftKind() const { return lift_kind.load(); }
    void setMaterialQuery(int first) { material_query = first; }
    void setRollerGateBlocked(bool first, bool second);
    ExceptionChange const& exceptionChange() const { return *exception_change; }
    std::int32_t vehicleKind() const { return settings_.vehicleKind; }
    std::int32_t cargoWeight() const { return cargo_weight.load(); }
    std::uint8_t rollerJoint() const { return roller_joint.load(); }
    double lineAcc() const { return line_acc.load(); }
    stLocInfo locInfo();

    // The most device states dev_state_queue keeps where no state report drains it.
    static constexpr std::size_t kDevStateQueueLimit = 100;

private:
    static constexpr std::int32_t kNoState = -2147483647 - 1;

    // One row of the task-build table and its build.
    struct TaskBuildRow;
    using TaskBuildStep = bool (RUVController::*)(TaskBuildRow const&, RUV::RcsTaskInfo const&,
                                                  RUV_FSM::action_params&);
    static TaskBuildRow const* taskBuildRow(int type);
    void runTaskBuild(TaskBuildRow const& row, RUV::RcsTaskInfo const& task);
    bool buildFullLineCargo(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildPreciseArrival(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildArcCargo(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildArcPoints(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildChargeAct(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildTimeOut(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildRollerActions(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildEnvironmental(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildSelfCheck(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildSwitchMap(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildSwitchNavigation(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildComplexPath(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildShelfLoad(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildShelfUnload(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildForceLift(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);
    bool buildDetectShelf(TaskBuildRow const& row, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params);

    void setExceptionText(std::string const& text);
    void setCurrentTasks(RUV::RcsTaskInfo const& current, RUV::RcsTaskInfo const& queued);
    void queueDevState(eDevState state);
    NodeServices* services();
    bool refused(char const* op, int line, std::string const& text);

    Settings settings_;
    std::atomic<CommNode*> m_RUVCommNode{nullptr};

    std::mutex task_lock_;  // current_task, queued_task, last_task, cancel_task_id
    RUV::RcsTaskInfo current_task;
    RUV::RcsTaskInfo last_task;
    RUV::RcsTaskInfo queued_task;
    std::string cancel_task_id;
    RUV::TaskQueueBuff task_queue;
    std::atomic<bool> stop_task{false};
    std::atomic<std::int32_t> turn_state{-1};

    std::atomic<std::int32_t> lift_status{0};
    std::atomic<std::int32_t> lift_kind{kNoState};
    std::atomic<std::int32_t> cargo_weight{2};
    std::atomic<std::uint8_t> roller_joint{0};
    std::atomic<double> shelf_angle{0.0};
    std::atomic<double> line_acc{0.0};
    std::mutex loc_info_lock_;
    stLocInfo loc_info{};
    std::atomic<std::int32_t> material_query{0};
    std::atomic<std::int32_t> material_second{0};
    std::mutex lift_odometry_lock_;
    std::optional<algo::RobotState> lift_odometry_;
    std::mutex lift_shelf_lock_;
    std::optional<shelfInfo> lift_shelf_;
    // The shelf pose last computed with the plate raised (one per controller: tests build many).
    shelfInfo curr_shelf_info;
    std::atomic<bool> map_switch_awaited{false};
    // The roller-gate alarm raised (one per controller: tests build many); the automatic stop's spacing.
    std::atomic<bool> show_error{false};
    bool roller_sensor_swap_ = false;
    std::mutex auto_stop_lock_;
    bool auto_stop_held_ = false;
    std::chrono::steady_clock::time_point last_auto_stop_;
    std::optional<double> last_mileage_;  // the worker's only
    std::mutex shelf_slot_lock_;
    std::optional<shelfInfo> shelf_slot_;
    std::mutex floor_code_lock_;
    std::string floor_code_area_;
    std::array<std::atomic<std::uint8_t>, 4> roller_material_{};
    std::atomic<bool> roller_gate_blocked_[2] = {{false}, {false}};

    std::mutex node_lock_;  // the node's services and the check-state timer
    std::unique_ptr<NodeTimer> check_state_timer;
    std::atomic<int> check_count{0};
    std::shared_ptr<ExceptionChange> exception_change;

    std::atomic<std::int32_t> dev_state{kNoState};
    std::atomic<std::int32_t> last_queued_dev_state{0};
    std::atomic<std::int32_t> fsm_state{DevIdle};
    std::mutex dev_state_lock;
    std::deque<eDevState> dev_state_queue;
    bool dev_state_queue_warned_ = false;
    std::mutex exception_text_lock_;
    std::string robot_exception_text;
    std::atomic<bool> exc_stop{false};
    std::atomic<bool> pending_exception{false};
    // The exception-stop value last announced on "RUV_EXC_STOP".
    std::atomic<bool> stop_state{false};
};

}  // namespace convoy
