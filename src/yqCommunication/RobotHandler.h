#pragma once
// comm::RobotHandler: the handler module "RobotHandler" of the fleet-server robot-data connections
// (protocol 3, and the signal connections of protocol 6). Created by name from the in-memory module
// factory by the first such connection and shared by all of them.
//
// Inbound (on_data, on the connection's thread): a decoded task is broadcast as "task" only when its
// robot id equals the robot's identity: a task naming another robot is dropped silently (the fleet
// shares links between robots), one naming no robot, or any task before the identity is known, is
// refused with a warning (at most one line a second, with the count held back), since a relocation or
// map switch for nobody in particular would steer this robot from any peer; a signal map for this robot (or
// for no robot) updates the stop-button and collision flags and calls "exception" (1, level): level 1
// while the stop button is pressed, else 2 while a collision is signalled, else 0. Everything else is
// ignored.
// Outbound: "task_result", "base_info" and "robot_event" are stamped with the robot's identity ("uuid")
// and handed to every connection of work mode 3 and to every TCP client connection of protocol 3 (a TCP
// fleet link is always a mode-1 client, so it would otherwise take tasks and never answer them); each
// connection's codec encodes what it can (the robot-data codec refuses events).
//
// Threading: bus names run on their callers' threads, on_data on each connection's thread. The identity
// and the two signal flags are guarded by m_lock; no lock is held while the bus is called or data sent.

#include <QString>

#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/DataHandler.h"

struct stRobotBase;
struct stRobotEvent;

namespace comm {

class RobotHandler : public DataHandler {
public:
    static constexpr char const* kName = "RobotHandler";
    // Signal keys of the stop button and the collision sensor in a signal map.
    static constexpr int kKeyCollision = 263;
    static constexpr int kKeyStopButton = 264;

    explicit RobotHandler(QString const& name = QString::fromLatin1(kName));
    ~RobotHandler() override;

    int initialize() override { return 0; }
    void uninitialize() override {}
    // stTaskResult, stRobotBase, stRobotEvent: stamped with the identity and sent; std::string: becomes
    // the identity. Anything else: nothing. Always 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    // "uuid"
    void set_uuid(std::string const& uuid);
    // "task_result": a result {task_id, "", command, result}.
    void send_task_result(int const& command, int const& result, std::string const& task_id);
    // "base_info"
    void send_base_info(stRobotBase const& base);
    // "robot_event"
    void send_robot_event(stRobotEvent const& event);

    std::string uuid() const;

private:
    void sendReport(VosVariant const& value);
    void onSignals(VosVariant const& value);

    mutable std::mutex m_lock;
    std::string m_uuid;        // guarded by m_lock
    bool m_collision = false;  // guarded by m_lock
    bool m_stopButton = false; // guarded by m_lock
    common::LogThrottle m_refusals;  // lines about tasks refused for want of this robot's id
};

}  // namespace comm
