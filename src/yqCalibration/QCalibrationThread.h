#pragma once
// calibration::QCalibrationThread: the calibration module's one worker. A one-slot mailbox takes
// tasks from any thread (SendTask); every 10 ms tick on the worker thread takes the mailbox, creates
// the procedure of a new task (AbstractCalibration::CreateCalibration), steps it through its
// "Calibration::" bus names, forwards the speed it wants to "expected_speed" while it asks for that,
// and, when it has finished, sends a zero speed, answers "task_result" (command, 0 or 999, task id)
// and unloads it.
//
// Every task gets an answer: a task replaced in the mailbox, one arriving while another runs, one
// whose procedure cannot be created, one whose procedure module vanished or threw, are answered
// (command, 999, id) at once. A later task of the running procedure's own command, for a procedure that
// hears "task" itself (odometry calibration and move check: end the recording, measure now), is carried
// out by that procedure and answered with the procedure's own answer when it ends.
//
// A cancel (99) is kept beside the mailbox, so no task sent after it overwrites it; it cancels a task
// still waiting in the mailbox (answered 999). The tick that takes it takes nothing else: it passes the
// cancel to the running procedure, sends a zero speed at once and steps the procedure; a task sent after
// the cancel is taken in the next tick. The cancel gets no answer of its own.
//
// States: idle (no current task) -> adopted (task taken, procedure being created, same tick) ->
// running (procedure stepped every tick) -> idle (answered). End() stops the ticks; the destructor
// unloads a procedure that still exists.
//
// The tick period is 10 ms unless SetTickPeriodMs changed it (a test host that plays the robot runs
// the ticks faster); a running worker takes a new period at its next tick.
//
// Threading: SendTask from any thread, touching only the mailbox under task_mutex_. Tick() runs on the
// worker thread (its timer) or, while the worker is not running, on a test's thread; no lock is held
// during a bus call. SetTickPeriodMs from any thread.

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "libyqLogger/QVosThread.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/stTask.h"

namespace calibration {

class QCalibrationThread : public QVosThread {
public:
    // Sets the object name "Calibration" and makes sure the data root's "calibration_log" folder exists.
    QCalibrationThread();
    ~QCalibrationThread() override;

    // Puts task into the mailbox (a cancel beside it; a follow-up of the running procedure with its
    // task); a task still waiting in the mailbox is answered 999 (it would be lost).
    void SendTask(stTask const& task);

    // One tick: intake of the mailbox, creation of a new task's procedure, one procedure step.
    void Tick();

    // Module name of the current procedure; empty while none exists.
    QString CurrentProcedure() const;
    bool HasCurrentTask() const;

    // The folder of calibration data and logs: "calibration_log/" under the data root.
    static std::string CalibrationLogFolder();

    // The tick period of every worker of the module, in ms: 1 to 1000, else false and nothing changes.
    static bool SetTickPeriodMs(int ms);
    static int TickPeriodMs();

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void InitTask(stTask const& task);
    void Process();
    // Answers the current task with code, unloads its procedure (when any) and clears it.
    void FinishCurrent(int code);

    QString calibration_name_;
    int timer_id_ = 0;
    mutable std::mutex task_mutex_;  // guards the mailbox, the cancel, follow_ups_, and the two above for readers
    stTask pending_task_;
    bool has_pending_task_ = false;
    stTask pending_cancel_;  // the last cancel not yet taken
    bool has_pending_cancel_ = false;
    std::optional<stTask> current_task_;
    std::vector<stTask> follow_ups_;  // later tasks of the running procedure, answered when it ends
    LogLimiter slow_step_log_;
    int timer_period_ms_ = 0;  // the period of timer_id_ (worker thread)
};

// Broadcasts "task_result" (command, code, task id).
void AnswerTask(int command, int code, std::string const& task_id);

}  // namespace calibration
