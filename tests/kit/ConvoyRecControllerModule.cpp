// The recording dispatch controller of the dispatch-module tests ("ConvoyRecController", library
// libyqConvoyRecController.so, built beside the tests, never into bin/lib/ of the build tree): what the
// dispatch module's connection thread hands a node to. It takes the node with "set::CommNode",
// initializes it with itself and says so on the "Convoy" log category, counts heartbeats (logging the
// first and every tenth, "recording controller: heartbeat <n>"), serves a scripted real state
// ("recController::state": task id, sub-task id, device state, x, y, heading; the battery part from
// the controller's initial battery values), and on
// "recController::reply" (type, message id, result) makes the node send a common reply. On its first
// heartbeat a thread of its own sends the common reply 0x0335 with message id 4242 through the node, as
// the dispatch controller answers from its threads. Its worker drains the node's task ring and logs
// each task ("recording controller: task <type> <key>"); it answers a self-check task with its result
// (1 when the check type is not 0, else 0) and a maintenance task with the maintenance report (mileage
// 0, the battery level 80 of the initial battery values). "recController::alarm" (main, sub) raises a
// dispatch alarm through the node as the dispatch controller's send_warn_code does: at the scripted
// x, y, on the caller's thread, nothing for (-1, -1).
//
// A SwitchMap task is logged with its map ("recording controller: switch map <mapId> <task id>") and
// reported finished at once through the node's onSwitchMapSuccess, as the dispatch controller does once
// the map is loaded. The lock-space calls of the motion state machine reach the node through bus names
// of this controller: "recController::requestLockSpace" (space type), "recController::releaseLockSpace"
// and "recController::clearLockSpace" (each only when its argument is true), and
// "recController::applySearchPath" sends the online request; "recController::lockSpaceStatus" logs the
// node's triple ("recording controller: lock space <phase> <type> <failure>").
//
// Threading: "set::CommNode" runs on the connection thread, heartbeat() and getRealState() on the
// node's io thread, the bus names on their callers' threads; the node pointer and the counter are
// atomic, the scripted state is guarded by a mutex.

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yqCommon/log_level.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

class ConvoyRecController : public framework::ModuleImpl, public convoy::Controller {
public:
    explicit ConvoyRecController(QString const& name) : framework::ModuleImpl(name) {
        register_interface("set::CommNode", &ConvoyRecController::setCommNode, this);
        register_interface("recController::reply", &ConvoyRecController::reply, this);
        register_interface("recController::state", &ConvoyRecController::setState, this);
        register_interface("recController::alarm", &ConvoyRecController::raiseAlarm, this);
        register_interface("recController::requestLockSpace", &ConvoyRecController::requestLockSpace, this);
        register_interface("recController::releaseLockSpace", &ConvoyRecController::releaseLockSpace, this);
        register_interface("recController::clearLockSpace", &ConvoyRecController::clearLockSpace, this);
        register_interface("recController::applySearchPath", &ConvoyRecController::applySearchPath, this);
        register_interface("recController::lockSpaceStatus", &ConvoyRecController::lockSpaceStatus, this);
    }
    ~ConvoyRecController() override {
        stopWorker();
        if (m_replier.joinable()) m_replier.join();
        recLog("recording controller: deleted");
    }

    int initialize() override {
        recLog("recording controller: initialize");
        return 0;
    }
    void uninitialize() override {
        stopWorker();
        recLog("recording controller: uninitialize");
    }
    void heartbeat() override {
        int const n = ++m_heartbeats;
        if (n == 1 || n % 10 == 0) recLog("recording controller: heartbeat " + std::to_string(n));
        if (n == 1) m_replier = std::thread([this]() { reply(0x0335, 4242, 200); });
    }
    RUV::RealInfo getRealState() override {
        RUV::RealInfo state;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            state = m_state;
        }
        // No battery data ever arrives here: the report carries the controller's initial values.
        RUV::fillRealStateBattery(state, batteryValues());
        return state;
    }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }

private:
    void setCommNode(convoy::CommNode* node) {
        m_node.store(node);
        bool const started = node != nullptr && node->Init(this);
        recLog(std::string("recording controller: node Init ") + (started ? "true" : "false"));
        auto* services = dynamic_cast<convoy::NodeServices*>(node);
        if (started && services != nullptr && !m_worker.joinable()) {
            m_worker = std::thread([this, services]() {
                while (!m_stop.load()) {
                    std::vector<RUV::RcsTaskInfo> tasks;
                    services->takeTasks(tasks, 100);
                    for (RUV::RcsTaskInfo const& t : tasks) {
                        recLog("recording controller: task " + std::to_string(t.type) + " " + t.id);
                        answerTask(*services, t);
                    }
                }
            });
        }
    }

    // The tasks the dispatch controller answers through the node: a self-check with its result (passed
    // when the check type is not 0), the maintenance task with the mileage and the battery level.
    void answerTask(convoy::NodeServices& services, RUV::RcsTaskInfo const& task) {
        if (task.type == RUV::TaskType::SensorSelfCheck) {
            int const passed = task.extra.toInt() != 0 ? 1 : 0;
            recLog("recording controller: self-check result " + std::to_string(passed));
            services.sendSensorSelfCheckResult(passed);
        } else if (task.type == RUV::TaskType::SwitchMap) {
            std::string const mapId = task.extra.canConvert<RUV_FSM::params_switch_map>()
                                          ? task.extra.value<RUV_FSM::params_switch_map>().mapId
                                          : std::string("?");
            recLog("recording controller: switch map " + mapId + " " + std::to_string(task.task_id));
            services.onSwitchMapSuccess();
        } else if (task.type == RUV::TaskType::MaintainInfo) {
            services.sendMaintainInfo(static_cast<std::uint32_t>(get_total_mileage()),
                                      static_cast<std::int32_t>(batteryValues().percent));
        }
    }

    void reply(int type, int messageId, int result) {
        // Only a node that sends offers the services; another node class is left alone.
        auto* node = dynamic_cast<convoy::NodeServices*>(m_node.load());
        if (node == nullptr) return;
        node->sendCommonReply(static_cast<std::uint16_t>(type), static_cast<std::uint32_t>(messageId),
                              static_cast<std::uint32_t>(result));
    }

    void raiseAlarm(int main, int sub) {
        if (main == -1 && sub == -1) return;
        auto* node = dynamic_cast<convoy::NodeServices*>(m_node.load());
        if (node == nullptr) return;
        std::int32_t x = 0;
        std::int32_t y = 0;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            x = m_state.real_pos[0];
            y = m_state.real_pos[1];
        }
        node->sendAlarm(main, sub, 1, x, y);
    }

    convoy::NodeServices* services() { return dynamic_cast<convoy::NodeServices*>(m_node.load()); }
    void requestLockSpace(int spaceType) {
        if (auto* node = services()) node->RequestLockSpace(spaceType);
    }
    void releaseLockSpace(bool release) {
        if (auto* node = services(); node != nullptr && release) node->ReleaseLockSpace();
    }
    void clearLockSpace(bool clear) {
        if (auto* node = services(); node != nullptr && clear) node->ClearLockSpace();
    }
    void applySearchPath() {
        if (auto* node = services()) node->sendApplySearchPath();
    }
    void lockSpaceStatus() {
        auto* node = services();
        if (node == nullptr) return;
        convoy::LockSpaceState const s = node->lockSpaceState();
        recLog("recording controller: lock space " + std::to_string(s.phase) + " " + std::to_string(s.space_type) +
               " " + std::to_string(s.failure));
    }

    void stopWorker() {
        m_stop = true;
        if (m_worker.joinable()) m_worker.join();
    }

    void setState(int taskId, int subTaskId, int devState, int x, int y, int heading) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state.task.task_id = static_cast<std::uint16_t>(taskId);
        m_state.task.sub_task_id = static_cast<std::uint8_t>(subTaskId);
        m_state.dev_state = devState;
        m_state.real_pos = {x, y, heading};
    }

    void recLog(std::string const& text) {
        call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("Convoy"), common::info, text);
    }

    std::atomic<convoy::CommNode*> m_node{nullptr};
    std::atomic<int> m_heartbeats{0};
    std::thread m_replier;
    std::thread m_worker;             // the task-ring consumer, started by set::CommNode
    std::atomic<bool> m_stop{false};  // started on the io thread at the first heartbeat, joined by the destructor
    std::mutex m_stateMutex;
    RUV::RealInfo m_state;  // guarded by m_stateMutex
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    return new ConvoyRecController(name);
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
