#pragma once
// calibration::AbstractCalibration: the base of every calibration procedure, the procedure factory and
// the shared services of procedures (finish state, task parameters, wanted speed, exception report,
// safe motion, background solves, the failure routine, the localization watchdog entry).
//
// A procedure is a module of its own: the worker (QCalibrationThread) creates it by class name from
// the process-wide module factory with CreateCalibration(), talks to it only through the six
// "Calibration::" bus names registered here, and removes it with DestoryCalibration(). A procedure
// class registers itself when its library is loaded with a static CalibrationRegistrar (creator and
// command codes); the module name is the class name without namespace.
//
// Life cycle of one procedure object: constructed (finish state -1, bus names registered) ->
// "Calibration::SetTask" -> initialize() -> "Calibration::Process" and the getters every 10 ms tick ->
// optional "Calibration::CancelTask" -> finish state 0, 1 or 99 -> answered by the worker, then
// uninitialize() and destruction. The destructor puts "loc_state" back on the watchdog when the
// procedure took it off (any way of ending: success, failure, cancel, unload).
//
// Threading: every bus name of this class is called by the worker on its thread, one at a time, and so
// are Process(), SpeedControl() and the job polling. A procedure's own sensor handlers run on the
// broadcasters' threads and guard what they share with Process() themselves. A background job runs on
// its own thread and sees only what it captured and its cancel flag.

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {

enum CalibrationFinishType : int {
    CALIBRATION_RUNNING = -1,
    CALIBRATION_SUCCESS = 0,
    CALIBRATION_FAILED = 1,
    CALIBRATION_CANCELED = 99,
};

// The number under which the calibration reports through "exception" (89, code).
inline constexpr int kCalibrationExceptionModule = 89;

// Bounds of one SpeedControl motion; the configuration section "Calibration" may change them
// (ParseCalibrationSettings), and every procedure reads them when it is constructed.
struct MotionLimits {
    double turn_tolerance = 0.017453292519943;  // rad: a turn is done within one degree of its target
    double straight_tolerance = 0.01;           // m: a straight drive is done within 1 cm
    double turn_margin = 0.2617993877991;       // rad (15 degrees) of travel allowed past the target
    double straight_margin = 0.2;               // m of travel allowed past the target
    std::uint64_t time_slack_ms = 5000;         // allowed time: 2 x nominal (target / speed) + this
    std::uint64_t stale_odometry_ms = 200;      // older odometry stops the robot...
    std::uint64_t stale_fail_ms = 2000;         // ...and fails the motion when it stays old this long
};

// The parser of the configuration code "Calibration" (section [Calibration], keys turn_margin_deg,
// straight_margin, time_slack_ms, stale_odometry_ms, stale_fail_ms); keys not given keep the defaults
// above, a value that is not a positive number is logged and ignored. Registered by the module.
bool ParseCalibrationSettings(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// Task parameters: the top-level members of the task's JSON text (TaskParams.h has the full type,
// kept out of this header because the JSON library is heavy).
struct TaskParams;

class AbstractCalibration : public framework::ModuleImpl {
public:
    explicit AbstractCalibration(QString const& name);
    ~AbstractCalibration() override;

    int initialize() override { return 0; }
    void uninitialize() override {}

    virtual void SetTask(stTask const& task);
    virtual void Process();
    // Sets the finish state 99, or, while a background job runs, asks the job to stop and sets 99 once
    // it has returned (at its next check of the cancel flag).
    virtual void CancelTask();
    virtual void GetControlSpeed(algo::RobotSpeed& speed);
    virtual void SetControlSpeed(algo::RobotSpeed const& speed);
    virtual void GetSpeedUsageFlag(bool& flag);
    // type = the finish state; finished = (state is not -1).
    virtual void GetFinishResult(CalibrationFinishType& type, bool& finished);
    // Broadcasts "exception" (89, code) and logs it; 0 withdraws an earlier report.
    virtual void SendExc(int code);

    // One step of an in-place turn (rotate) or a straight drive toward a signed target (radians of
    // heading change, metres of travel), called once per tick with the current odometry pose and the
    // time of that pose (calibration clock). A straight drive's progress is the position change along
    // the heading of the previous pose (negative backwards). Sets the wanted speed and returns true once the target is
    // reached or passed. A motion that cannot be done safely fails the task (Fail(): finish 1,
    // exception 1, log line) with a zero speed and returns false: a target of another sign than the
    // speed, a zero speed or a target under the tolerance (refused at its first step); more time than
    // 2 x nominal + 5 s; travel beyond target + margin; odometry older than 200 ms stops the robot and,
    // when still old 2 s later, fails. Each motion starts afresh: the state lives in this object and is
    // cleared when the motion ends in any way.
    bool SpeedControl(double speed, double target, algo::orientedpoint<double, double> const& pose, bool rotate,
                      std::uint64_t pose_time_ms);
    // As above with the pose taken as fresh (now).
    virtual bool SpeedControl(double speed, double target, algo::orientedpoint<double, double> const& pose,
                              bool rotate);
    // True while a SpeedControl motion is under way.
    bool MotionActive() const { return motion_.active; }
    void SetMotionLimits(MotionLimits const& limits) { limits_ = limits; }

    // Fills task_params() from the task's JSON text (see TaskParams.h); a bad text is logged and
    // leaves the entries stored before it.
    void ParseTaskParams(std::string const& text);
    TaskParams const& task_params() const { return *task_params_; }

    // The failure routine: error line (also printed red), finish state 1, exception 1, zero speed.
    void Fail(std::string const& reason);

    // Takes "loc_state" off the resident watchdog ("remove_from_watcher"); the destructor puts it back.
    void RemoveLocWatcher();

    // Background solve: runs job on its own thread with a cancel flag; while it runs the worker keeps
    // ticking, the wanted speed is zero and Process() is not called. The job should check the flag
    // often and return when it is set. Once more than limit_ms of the calibration clock have passed
    // since the start, the flag is set too.
    // When the job has returned, Process() runs again and JobResult() tells its answer (false after a
    // time limit or an exception). One job at a time; false when one runs already.
    using Job = std::function<bool(std::atomic<bool> const& cancel)>;
    bool StartJob(Job job, std::uint64_t limit_ms);
    bool JobRunning() const;
    bool JobResult() const { return job_result_; }
    bool JobTimedOut() const { return job_timed_out_; }

    CalibrationFinishType finish_type() const { return finish_type_; }
    int location() const { return location_; }
    bool exception_flag() const { return exception_flag_; }

    // Creates the procedure of the task's command, hands it the task and initializes it; returns its
    // module name, or an empty text when the command has no procedure or the load fails (logged).
    static QString CreateCalibration(stTask const& task);
    // Uninitializes and unloads the procedure module.
    static void DestoryCalibration(QString const& name);
    // Command code -> procedure class name as registered by the procedures' registrars (a snapshot).
    // The table itself is process-wide (held by the framework's class factory, keyed by the code), so
    // registrars in any library fill the one table and no link order matters.
    static std::map<int, QString> command_2_calibration();
    // The procedure class registered for command, or an empty text.
    static QString ProcedureForCommand(int command);

protected:
    CalibrationFinishType finish_type_ = CALIBRATION_RUNNING;
    algo::RobotSpeed control_speed_;
    bool exception_flag_ = false;
    bool speed_usage_flag_ = true;
    int location_ = 0;

private:
    struct Motion {
        bool active = false;
        algo::orientedpoint<double, double> pre_pose;
        double sum_move = 0.0;
        double travelled = 0.0;  // absolute travel, for the distance bound
        std::uint64_t start_ms = 0;
        std::uint64_t stale_since_ms = 0;
        bool stale = false;
    };

    // Bound to "Calibration::Process": runs the job check, then Process(), and turns an exception of
    // the procedure into a failure.
    void RunProcess();
    void EndMotion();
    void JoinJob();

    std::unique_ptr<TaskParams> task_params_;
    Motion motion_;
    MotionLimits limits_;
    bool watcher_removed_ = false;

    std::thread job_thread_;
    std::atomic<bool> job_cancel_{false};
    std::atomic<bool> job_done_{true};
    bool job_active_ = false;
    bool job_result_ = false;
    bool job_timed_out_ = false;
    std::atomic<bool> job_returned_true_{false};
    std::uint64_t job_deadline_ms_ = 0;
    bool cancel_pending_ = false;
};

// Registers one procedure class when its library is loaded: a creator in the process-wide module
// factory under the class name, and the class's command codes (the first registration of a code wins).
// The entries are taken out again when the registrar is destroyed (library unload).
class CalibrationRegistrar {
public:
    using Creator = framework::ModuleImpl* (*)(QString const&);
    using NameFn = char const* (*)();
    // class_name() gives the class name without namespace; it also stands for the class in the
    // command table.
    CalibrationRegistrar(NameFn class_name, Creator creator, std::vector<int> const& codes);
    ~CalibrationRegistrar();
    CalibrationRegistrar(CalibrationRegistrar const&) = delete;
    CalibrationRegistrar& operator=(CalibrationRegistrar const&) = delete;

private:
    std::string class_name_;
    NameFn name_fn_;
    Creator creator_;
    std::vector<int> codes_;
    std::vector<bool> codes_inserted_;
    bool inserted_ = false;
};

}  // namespace calibration
