/*
 * Connects the module bus with the fleet links of one robot. Reports from the bus all pass through
 * set_data, which overwrites their robot id with the stored identity before sendReport hands them
 * to the connections. In the other direction on_data lets through tasks addressed to that identity
 * and gives signal lists to onSignals, which turns them into an exception level. The identity has
 * to arrive through "uuid" first: until then tasks are refused and reports go out with an empty
 * robot id.
 */
#include "yqCommunication/RobotHandler.h"

#include <QMap>
#include <QVariant>

#include <iostream>
#include <vector>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/CommNode.h"
#include "yqFramework/ModuleFactories.h"

namespace comm {

namespace {

using SignalMap = QMap<QString, QMap<int, QVariant>>;

framework::ModuleImpl* createRobotHandler(QString const& /*name*/) { return new RobotHandler(); }

common::ClassRegistrar<framework::MemModuleFactory> const s_reg(RobotHandler::kName, &createRobotHandler);

// A TCP client connection of the robot-data protocol: the fleet link the robot dials itself.
bool isRobotDataTcpClient(stCommConfig const& record) {
    return record.type == 2 && record.protocol == PROTO_ROBOT_DATA;
}

// The flag for key after walking every group in key order: the last group holding the key decides.
void readFlag(SignalMap const& groups, int key, bool& flag) {
    // A key that no group holds leaves flag as it was, so a partial map does not clear it. With
    // group "a" holding 263 = 1 and group "b" holding 263 = 0 the result is false, as "b" comes
    // later; values other than 1 also count as false.
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        auto const found = group->constFind(key);
        if (found != group->cend()) flag = found->toInt() == 1;
    }
}

}  // namespace

RobotHandler::RobotHandler(QString const& name) : DataHandler(name) {
    register_interface("uuid", &RobotHandler::set_uuid, this);
    register_interface("task_result", &RobotHandler::send_task_result, this);
    register_interface("base_info", &RobotHandler::send_base_info, this);
    register_interface("robot_event", &RobotHandler::send_robot_event, this);
}

RobotHandler::~RobotHandler() = default;

std::string RobotHandler::uuid() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uuid;
}

void RobotHandler::set_uuid(std::string const& uuid) { set_data(VosVariant(uuid)); }

void RobotHandler::send_task_result(int const& command, int const& result, std::string const& task_id) {
    stTaskResult r;
    r.task_id = task_id;
    r.command = command;
    r.result = result;
    set_data(VosVariant(r));
}

void RobotHandler::send_base_info(stRobotBase const& base) { set_data(VosVariant(base)); }

void RobotHandler::send_robot_event(stRobotEvent const& event) { set_data(VosVariant(event)); }

int RobotHandler::set_data(VosVariant const& value) {
    if (value.IsEmpty()) return 0;
    if (value.IsType<stTaskResult>()) {
        stTaskResult r = value.Data<stTaskResult>();
        // uuid() takes m_lock and releases it before sendReport runs. Whatever id the caller had
        // filled in is replaced.
        r.robot_id = uuid();
        sendReport(VosVariant(r));
    } else if (value.IsType<stRobotBase>()) {
        stRobotBase b = value.Data<stRobotBase>();
        b.robot_id = uuid();
        sendReport(VosVariant(b));
    } else if (value.IsType<stRobotEvent>()) {
        stRobotEvent e = value.Data<stRobotEvent>();
        e.robot_id = uuid();
        sendReport(VosVariant(e));
    } else if (value.IsType<std::string>()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_uuid = value.Data<std::string>();
    }
    return 0;
}

void RobotHandler::sendReport(VosVariant const& value) {
    // The two calls select different work modes, so a connection is not served twice by them. The
    // filter keeps reports away from the other mode-1 connections.
    send_data(value, kAllClients, MODE_THIRD);
    send_data(value, kAllClients, MODE_CLIENT, &isRobotDataTcpClient);
}

void RobotHandler::on_data(VosVariant const& value, unsigned long /*client*/) {
    if (value.IsEmpty()) return;
    if (value.IsType<stTask>()) {
        stTask task = value.Data<stTask>();
        std::string const own = uuid();
        if (own.empty() || task.robot_id.empty()) {
            std::uint64_t held = 0;
            if (m_refusals.pass(steadyMs(), held)) {
                logout(common::warn,
                       "RobotHandler: task " + task.task_id + " (command " + std::to_string(task.command) +
                           ") refused: " + (own.empty() ? "this robot's id is not known yet" : "it names no robot") +
                           (held > 0 ? " (" + std::to_string(held) + " more refused)" : ""));
            }
            return;
        }
        if (task.robot_id != own) return;
        framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
        return;
    }
    if (value.IsType<std::vector<VosVariant>>()) onSignals(value);
}

void RobotHandler::onSignals(VosVariant const& value) {
    std::vector<VosVariant> const list = value.Data<std::vector<VosVariant>>();
    // The first entry is the robot id and the second the signal groups; further entries are
    // ignored.
    if (list.size() < 2) return;
    QString id;
    list[0].GetData(id);
    SignalMap groups;
    list[1].GetData(groups);
    std::string const robot = id.toStdString();
    int level = 0;
    std::string own;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_uuid is read directly because uuid() would lock the same non-recursive mutex again.
        // While the identity is still empty, a list that names a robot never matches and is
        // dropped.
        if (!robot.empty() && robot != m_uuid) return;
        own = m_uuid;
        readFlag(groups, kKeyCollision, m_collision);
        readFlag(groups, kKeyStopButton, m_stopButton);
        // The level comes from the remembered flags, not just from this message. With both flags
        // set it is 1; if a later map holds only 264 = 0, the collision flag still stands and the
        // level becomes 2.
        level = m_stopButton ? 1 : (m_collision ? 2 : 0);
    }
    std::cout << "m_uuid: " << own << ", exception uuid: " << robot << std::endl;
    // Sent for each accepted list, even when the level has not changed, and after the lock is
    // released, so that a receiver may call back into this handler.
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, level);
}

void RobotHandler::on_status(emNetStatus /*status*/, unsigned long /*client*/) {}

}  // namespace comm
