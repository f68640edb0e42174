// The task executor stand-in of the dispatch controller's tests ("ConvoyExecutor", library
// libyqConvoyExecutor.so, built beside the tests): the component outside the system that the dispatch
// controller reaches only through the bus. It keeps the bus names and records of the executor
// interface and nothing of an executor's inner working:
//  - "robot_message" (rcs::RobotMessage const&): every message the controller sends is recorded as one
//    line: "task <task id> <head sequence> <action_params of the first point>", "control <task id>
//    <command> <head sequence>", "ack <value> <head sequence>", or "other <head sequence>".
//    A task control with command 1 is answered with a task-control response (state 0) when
//    "executor::answerCancels" turned that on.
//  - On command it answers as the executor does, on "send_robot_message": "executor::heartbeat" (task
//    id, task state, exception texts) sends a heart beat, "executor::controlResponse" (task id, state)
//    a task-control response, "executor::notice" (key, text) a notice, "executor::raw" a message whose
//    body is a text (no executor record); "executor::fsm" (state) calls "RUV::FSM_STATE" with it.
//  - As the executor's state machine does: "executor::turn" (int) calls "turn_info",
//    "executor::lockSpace" (int) "RUV::RequestLockSpace", "executor::releaseSpace" (bool)
//    "RUV::ReleaseLockSpace", "executor::clearSpace" (bool) "RUV::ClearLockSpace", "executor::result"
//    (int) "RUV::TaskResult" and "executor::finish" (int) "RUV::TaskFinishState".
//  - "RUV::LockSpaceStatus" (convoy::LockSpaceState), which the controller passes on with every state
//    report, is recorded as "lockSpace <phase> <space type> <failure>" when it differs from the last.
//  - "RUV_EXC_STOP" (bool) is recorded as "excStop 0|1", and the exceptions the robot reports on
//    "exception" (module, code) as "exception <module> <code>" (the robot's table keeps them too).
//  - "executor::lines" (std::vector<std::string>&) copies the recorded lines, "executor::tasks"
//    (std::vector<rcs::RobotTask>&) the robot tasks received, whole; "executor::clear" forgets both.
//
// Threading: every name runs on its caller's thread; the lines are guarded by a mutex.

#include <QMap>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "yqCommunication/RCSRecords.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/RUVController/eDevState.h"
#include "yqConvoy/RUVController/eSpaceType.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

class ConvoyExecutor : public framework::ModuleImpl {
public:
    explicit ConvoyExecutor(QString const& name) : framework::ModuleImpl(name) {
        register_interface("robot_message", &ConvoyExecutor::robotMessage, this);
        register_interface("RUV_EXC_STOP", &ConvoyExecutor::excStop, this);
        register_interface("RUV::LockSpaceStatus", &ConvoyExecutor::lockSpaceStatus, this);
        register_interface("exception", &ConvoyExecutor::exception, this);
        register_interface("executor::heartbeat", &ConvoyExecutor::heartbeat, this);
        register_interface("executor::controlResponse", &ConvoyExecutor::controlResponse, this);
        register_interface("executor::notice", &ConvoyExecutor::notice, this);
        register_interface("executor::raw", &ConvoyExecutor::raw, this);
        register_interface("executor::fsm", &ConvoyExecutor::fsm, this);
        register_interface("executor::answerCancels", &ConvoyExecutor::answerCancels, this);
        register_interface("executor::turn", &ConvoyExecutor::turn, this);
        register_interface("executor::lockSpace", &ConvoyExecutor::lockSpace, this);
        register_interface("executor::releaseSpace", &ConvoyExecutor::releaseSpace, this);
        register_interface("executor::clearSpace", &ConvoyExecutor::clearSpace, this);
        register_interface("executor::result", &ConvoyExecutor::result, this);
        register_interface("executor::finish", &ConvoyExecutor::finish, this);
        register_interface("executor::lines", &ConvoyExecutor::copyLines, this);
        register_interface("executor::tasks", &ConvoyExecutor::copyTasks, this);
        register_interface("executor::clear", &ConvoyExecutor::clear, this);
    }

    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void robotMessage(rcs::RobotMessage const& message) {
        std::string const sequence = std::to_string(message.head.sequence);
        rcs::RobotTask task;
        rcs::TaskControl control;
        rcs::HeartBeatAck ack;
        if (message.content.GetData(task)) {
            std::string const params = task.points.empty() ? std::string() : task.points.front().action_params;
            record("task " + task.task_id + " " + sequence + " " + params);
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(task);
        } else if (message.content.GetData(control)) {
            record("control " + control.task_id + " " + std::to_string(control.command) + " " + sequence);
            if (control.command == 1 && answer_cancels_.load()) controlResponse(control.task_id, 0);
        } else if (message.content.GetData(ack)) {
            record("ack " + std::to_string(ack.long_1) + " " + sequence);
        } else {
            record("other " + sequence);
        }
    }

    void lockSpaceStatus(convoy::LockSpaceState const& state) {
        std::string const line = "lockSpace " + std::to_string(state.phase) + " " + std::to_string(state.space_type) +
                                 " " + std::to_string(state.failure);
        std::lock_guard<std::mutex> lock(mutex_);
        if (line == last_lock_space_) return;
        last_lock_space_ = line;
        lines_.push_back(line);
    }

    void excStop(bool on) { record(std::string("excStop ") + (on ? "1" : "0")); }
    void exception(int module, int code) { record("exception " + std::to_string(module) + " " + std::to_string(code)); }

    void send(rcs::RobotMessage const& message) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("send_robot_message"), message);
    }

    void heartbeat(std::string const& taskId, int taskState, std::vector<std::string> const& exceptions) {
        rcs::HeartBeat beat;
        beat.task_info.task_id = taskId;
        beat.task_info.task_state = taskState;
        beat.noumenon_info.exception_code = exceptions;
        rcs::RobotMessage message;
        message.head.sequence = ++sequence_;
        message.content = beat;
        send(message);
    }

    void controlResponse(std::string const& taskId, int state) {
        rcs::TaskControlResponse response;
        response.task_id = taskId;
        response.state = state;
        rcs::RobotMessage message;
        message.head.sequence = ++sequence_;
        message.content = response;
        send(message);
    }

    void notice(std::string const& key, std::string const& text) {
        QMap<std::string, std::string> notice;
        notice.insert(key, text);
        rcs::RobotMessage message;
        message.head.sequence = ++sequence_;
        message.content = notice;
        send(message);
    }

    void raw(std::string const& text) {
        rcs::RobotMessage message;
        message.head.sequence = ++sequence_;
        if (!text.empty()) message.content = text;
        send(message);
    }

    void fsm(int state) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::FSM_STATE"), static_cast<eDevState>(state));
    }

    void answerCancels(bool on) { answer_cancels_ = on; }

    void turn(int state) { framework::ModuleImpl::call(YQ_SENDER, std::string("turn_info"), state); }
    void lockSpace(int type) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::RequestLockSpace"), static_cast<eSpaceType>(type));
    }
    void releaseSpace(bool on) { framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::ReleaseLockSpace"), on); }
    void clearSpace(bool on) { framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::ClearLockSpace"), on); }
    void result(int value) { framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::TaskResult"), value); }
    void finish(int type) { framework::ModuleImpl::call(YQ_SENDER, std::string("RUV::TaskFinishState"), type); }

    void record(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    void copyLines(std::vector<std::string>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        out = lines_;
    }
    void copyTasks(std::vector<rcs::RobotTask>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        out = tasks_;
    }
    void clear(bool) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        tasks_.clear();
        last_lock_space_.clear();
    }

    std::atomic<long long> sequence_{0};
    std::atomic<bool> answer_cancels_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<rcs::RobotTask> tasks_;
    std::string last_lock_space_;
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new ConvoyExecutor(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
