// QCalibrationThread: mailbox, tick, task intake and the procedure step.

#include "yqCalibration/QCalibrationThread.h"

#include <QDir>
#include <QTimerEvent>

#include <atomic>
#include <exception>
#include <vector>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/DataRoot.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibration {
namespace {

// Runs one calibration task at a time from a timer. SendTask leaves tasks and cancels in a mailbox
// from the sender's thread; Tick takes one entry, creates the procedure if there is none yet, and
// Process steps it and passes its speed on. FinishCurrent closes a procedure's run by stopping the
// robot, answering and unloading. task_mutex_ guards the mailbox, current_task_ and
// calibration_name_; the tick changes the last two under the lock but reads them without it, and
// calls procedures with the lock released.
constexpr int kCalibTickMs = 10;
std::atomic<int> calib_tick_period_ms{kCalibTickMs};
constexpr int kCancelCommand = 99;
constexpr int kTaskFailedCode = 999;
constexpr std::uint64_t kSlowStepMs = 150;

std::string TaskText(stTask const& task, char const* sub_label) {
    return "command: " + emCalibrationCommand::toString(task.command) + ", " + sub_label + ": " +
           std::to_string(task.sub_command) + ", task_id: " + task.task_id;
}

// True for the commands whose procedures hear later tasks of their command on "task" themselves.
bool TakesItsOwnTasks(int command) {
    return command == emCalibrationCommand::CMD_OdomModelCalibration ||
           command == emCalibrationCommand::CMD_OdomCaliMoveCheck;
}

}  // namespace

void AnswerTask(int command, int code, std::string const& task_id) {
    framework::ModuleImpl::call(YQ_SENDER, "task_result", int(command), int(code), std::string(task_id));
}

QCalibrationThread::QCalibrationThread() : QVosThread(true, nullptr) {
    std::string const folder = CalibrationLogFolder();
    // mkpath also succeeds when the folder exists already. A failure is only logged, and the
    // worker starts all the same.
    if (!folder.empty() && !QDir().mkpath(QString::fromStdString(folder))) {
        CalibLog(common::warn, "cannot create the calibration folder " + folder, Echo::kBlue);
    }
    setObjectName(QStringLiteral("Calibration"));
}

QCalibrationThread::~QCalibrationThread() {
    // The name is still set only when the worker is released with a procedure loaded;
    // FinishCurrent clears it in the normal course.
    if (!calibration_name_.isEmpty()) {
        AbstractCalibration::DestoryCalibration(calibration_name_);
        calibration_name_.clear();
    }
}

std::string QCalibrationThread::CalibrationLogFolder() { return common::dataFolder("calibration_log"); }

void QCalibrationThread::SendTask(stTask const& task) {
    // A displaced task is copied out and answered after the lock is released, because a listener
    // of "task_result" may call SendTask again and the mutex is not recursive.
    std::optional<stTask> replaced;
    bool follow_up = false;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        if (task.command == kCancelCommand) {
            // A cancel waits beside the mailbox: a task sent after it cannot overwrite it, and a task
            // still waiting before it is cancelled with it.
            if (has_pending_task_) replaced = pending_task_;
            has_pending_task_ = false;
            pending_cancel_ = task;
            has_pending_cancel_ = true;
        } else if (current_task_ && !calibration_name_.isEmpty() && task.command == current_task_->command &&
                   TakesItsOwnTasks(task.command)) {
            // The running procedure hears this task on "task" itself and carries it out; its sender
            // gets the procedure's answer when it ends.
            follow_ups_.push_back(task);
            follow_up = true;
        } else {
            // The mailbox holds one task: if A is waiting and B arrives before the next tick, B
            // takes the place and A is answered 999.
            if (has_pending_task_) replaced = pending_task_;
            pending_task_ = task;
            has_pending_task_ = true;
        }
    }
    CalibLog(common::info, "Recv a task. " + TaskText(task, "sub_command"));
    if (follow_up) CalibLog(common::info, "任务交给正在执行的标定流程. " + TaskText(task, "sub_command"));
    if (replaced) {
        CalibLog(common::warn, "任务在执行前被新任务替换, 回复失败. " + TaskText(*replaced, "sub_command"));
        AnswerTask(replaced->command, kTaskFailedCode, replaced->task_id);
    }
}

QString QCalibrationThread::CurrentProcedure() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return calibration_name_;
}

bool QCalibrationThread::HasCurrentTask() const {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return current_task_.has_value();
}

bool QCalibrationThread::SetTickPeriodMs(int ms) {
    // Both ends are accepted, 1 and 1000. A running worker picks the new period up at its next
    // timer event.
    if (ms < 1 || ms > 1000) return false;
    calib_tick_period_ms = ms;
    return true;
}

int QCalibrationThread::TickPeriodMs() { return calib_tick_period_ms.load(); }

bool QCalibrationThread::enter() {
    timer_period_ms_ = TickPeriodMs();
    timer_id_ = startTimer(timer_period_ms_, Qt::CoarseTimer);
    CalibLog(common::info, std::string("版本信息. Compile Date: ") + __DATE__ + " , Time: " + __TIME__);
    return true;
}

void QCalibrationThread::tail() {
    if (timer_id_ != 0) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
}

void QCalibrationThread::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) return;
    int const period = TickPeriodMs();
    // A running Qt timer cannot change its period, so it is replaced. After a change from 10 to 2
    // ms, the old timer still fires once before the new period applies.
    if (period != timer_period_ms_) {
        killTimer(timer_id_);
        timer_period_ms_ = period;
        timer_id_ = startTimer(timer_period_ms_, Qt::CoarseTimer);
    }
    Tick();
}

void QCalibrationThread::Tick() {
    std::optional<stTask> taken;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        if (has_pending_cancel_) {
            // The cancel alone in this tick: the running procedure ends in this tick's step, and a task
            // sent after the cancel becomes current in the next tick instead of being refused.
            taken = pending_cancel_;
            has_pending_cancel_ = false;
        } else if (has_pending_task_) {
            taken = pending_task_;
            has_pending_task_ = false;
        }
    }
    // Handled with the lock released, since cancelling calls into the procedure and refusing
    // broadcasts an answer, and either may lead back into SendTask.
    if (taken) InitTask(*taken);
    if (!current_task_) return;

    // A current task without a name has just been accepted. Its procedure is created here and
    // takes its first step in the same tick.
    if (calibration_name_.isEmpty()) {
        CalibLog(common::info, "Before create calibration", Echo::kPlain);
        QString name;
        try {
            name = AbstractCalibration::CreateCalibration(*current_task_);
        } catch (std::exception const& e) {
            CalibLog(common::error, std::string("创建标定流程时发生异常: ") + e.what(), Echo::kRed);
            // The exception kept CreateCalibration from returning a name, so the command table
            // supplies it. A module left loaded is removed here, and the empty name then takes the
            // failure path below.
            QString const loaded = AbstractCalibration::ProcedureForCommand(current_task_->command);
            if (!loaded.isEmpty() && framework::ModuleLoader::contains(loaded)) {
                AbstractCalibration::DestoryCalibration(loaded);
            }
        }
        CalibLog(common::info, "After create calibration: " + name.toStdString(), Echo::kPlain);
        if (name.isEmpty()) {
            AnswerTask(current_task_->command, kTaskFailedCode, current_task_->task_id);
            {
                // FinishCurrent is not needed: no procedure is loaded, and no follow-up can be
                // waiting because SendTask collects them only once the name is set.
                std::lock_guard<std::mutex> lock(task_mutex_);
                current_task_.reset();
            }
            CalibLog(common::error, "标定模块创建失败!!!", Echo::kRed);
            return;
        }
        // The lock ends with this block, before Process() runs. Until the name is stored, a task
        // of the same command goes to the mailbox and not to the follow-ups.
        std::lock_guard<std::mutex> lock(task_mutex_);
        calibration_name_ = name;
    }

    std::uint64_t const before = CalibNowMs();
    Process();
    std::uint64_t const cost = CalibNowMs() - before;
    // A step of 150 ms is not reported, one of 151 is. The limiter is asked second, so quick steps
    // do not use up its interval.
    if (cost > kSlowStepMs && slow_step_log_.Allow()) {
        CalibLog(common::warn, "Process cost: " + std::to_string(cost));
    }
}

void QCalibrationThread::InitTask(stTask const& task) {
    CalibLog(common::info, "Get a task. " + TaskText(task, "sub command"));
    // A cancel does not finish the task itself: it asks the procedure, and Process() sees the
    // finish state in this tick or, while a background job is still returning, in a later one. The
    // answer goes out under the cancelled task's command and id.
    if (task.command == kCancelCommand) {
        if (current_task_) {
            CalibLog(common::info, "收到取消任务,标定终止.");
            if (!calibration_name_.isEmpty()) {
                try {
                    framework::ModuleImpl::call_module(YQ_SENDER, calibration_name_, "Calibration::CancelTask");
                } catch (std::exception const& e) {
                    CalibLog(common::error, std::string("取消标定时发生异常: ") + e.what(), Echo::kRed);
                    // This clears current_task_, so Tick() returns right after InitTask and does
                    // not step the procedure that threw.
                    FinishCurrent(kTaskFailedCode);
                    return;
                }
                // The robot stops now, whatever the procedure's step of this tick still asks for.
                framework::ModuleImpl::call(YQ_SENDER, "expected_speed", algo::RobotSpeed());
            }
        } else {
            CalibLog(common::info, "当前无任务,跳过取消任务.");
        }
        return;
    }
    if (!current_task_) {
        std::lock_guard<std::mutex> lock(task_mutex_);
        current_task_ = task;
        return;
    }
    // Another task runs: this one is refused now, so its sender is not left waiting.
    CalibLog(common::warn, "当前有标定任务正在执行中,跳过收到的标定任务!!!");
    AnswerTask(task.command, kTaskFailedCode, task.task_id);
}

// Needs a current task, which it dereferences. Any code other than 0 is logged as a failure.
void QCalibrationThread::FinishCurrent(int code) {
    CalibLog(common::info, std::string("标定任务结束,标定") + (code == 0 ? "成功" : "失败"));
    framework::ModuleImpl::call(YQ_SENDER, "expected_speed", algo::RobotSpeed());
    // The task and the follow-ups it carried out are answered together, before the unload; from here on
    // a task of the same command is a new task.
    stTask finished;
    std::vector<stTask> follow_ups;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        finished = *current_task_;
        current_task_.reset();
        // Swapped under the same lock that clears the task, so a later task of this command goes
        // to the mailbox and no follow-up is left without an answer.
        follow_ups.swap(follow_ups_);
    }
    AnswerTask(finished.command, code, finished.task_id);
    for (stTask const& t : follow_ups) AnswerTask(t.command, code, t.task_id);
    CalibLog(common::info, "Before delete moudle", Echo::kPlain);
    // The module may be gone already, as when Process() comes here because it was missing.
    if (framework::ModuleLoader::contains(calibration_name_))
        AbstractCalibration::DestoryCalibration(calibration_name_);
    {
        // Cleared only after the unload. A task that arrived meanwhile waits in the mailbox for a
        // later tick, so two procedures never overlap on this worker.
        std::lock_guard<std::mutex> lock(task_mutex_);
        calibration_name_.clear();
    }
    CalibLog(common::info, "After delete moudle", Echo::kPlain);
}

void QCalibrationThread::Process() {
    if (!framework::ModuleLoader::contains(calibration_name_)) {
        // Unloaded by someone else: nothing would ever finish the task.
        CalibLog(common::error, "标定模块已不存在: " + calibration_name_.toStdString(), Echo::kRed);
        FinishCurrent(kTaskFailedCode);
        return;
    }
    bool finished = false;
    CalibrationFinishType type = CALIBRATION_SUCCESS;
    algo::RobotSpeed speed;
    bool usage = true;
    try {
        // The step comes before the query, so a procedure that ends in this step is answered in
        // the same tick and its last wanted speed is not fetched.
        framework::ModuleImpl::call_module(YQ_SENDER, calibration_name_, "Calibration::Process");
        framework::ModuleImpl::call_module(YQ_SENDER, calibration_name_, "Calibration::GetFinishResult", type,
                                           finished);
        if (!finished) {
            framework::ModuleImpl::call_module(YQ_SENDER, calibration_name_, "Calibration::GetControlSpeed", speed);
            framework::ModuleImpl::call_module(YQ_SENDER, calibration_name_, "Calibration::GetSpeedUsageFlag", usage);
        }
    } catch (std::exception const& e) {
        CalibLog(common::error, std::string("标定流程异常: ") + e.what(), Echo::kRed);
        // An exception that gets past the procedure's own handling is reported as (89, 1), and the
        // task still ends with an answer and an unload.
        framework::ModuleImpl::call(YQ_SENDER, "exception", int(kCalibrationExceptionModule), int(1));
        FinishCurrent(kTaskFailedCode);
        return;
    }
    if (finished) {
        // Success (0) is answered 0, while failed (1) and cancelled (99) both become 999, so the
        // sender cannot tell them apart by the code.
        FinishCurrent(type > 0 ? kTaskFailedCode : 0);
        return;
    }
    // With the usage flag false nothing is broadcast in this tick, not even a zero speed.
    if (usage) framework::ModuleImpl::call(YQ_SENDER, "expected_speed", speed);
}

}  // namespace calibration
