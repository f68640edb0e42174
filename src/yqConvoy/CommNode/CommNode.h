#pragma once
// convoy::CommNode: the node interface of the dispatch module, and its own node class factory.
//
// A node is one end of a customer dispatch protocol. A connection thread makes it by name from
// convoy::NodeFactory, hands it to its controller module ("set::CommNode"), and the controller calls
// Init() with itself. The connection thread owns the node: at teardown it calls Stop(), unloads the
// controller and then deletes the node through this interface.
//
// The factory is a table of its own: ClassFactory instances are keyed by their type's name, so this
// table never meets the communication module's node factory, whose base class has the same short name
// in the global namespace.
//
// Threading: Init() runs on the connection thread (inside the controller's "set::CommNode"); Stop()
// and the destructor run on the connection thread as it ends.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yqCommon/ClassFactory.h"
#include "yqConvoy/CommNode/RuvRecords.h"

namespace convoy {

class Controller;

class CommNode {
public:
    CommNode() = default;
    virtual ~CommNode() = default;
    CommNode(CommNode const&) = delete;
    CommNode& operator=(CommNode const&) = delete;

    // Starts the node's work for `controller` (not owned). False when the node cannot start (a null
    // controller, say); nothing then runs.
    virtual bool Init(Controller* controller) = 0;
    // Ends the node's event loop so that no handler runs any more; the object stays usable for its
    // destructor. May be called more than once. Base: nothing.
    virtual void Stop() {}
};

// The node's lock-space state as one triple (lock phase, space type, failure type), read together.
struct LockSpaceState {
    std::int32_t phase = 3;
    std::int32_t space_type = 104;
    std::int32_t failure = 0;
};

// A repeating timer that a node makes for its controller (the check-state timer): each expiry calls the
// callback on the node's timer thread and re-arms with the same period while the timer is active.
// Destroying it stops it; no callback runs after the destructor has returned on the node's own loop,
// and none starts after it on any thread.
class NodeTimer {
public:
    virtual ~NodeTimer() = default;
    // Sets the active flag and arms the timer for `ms` milliseconds. Any thread.
    virtual void start(unsigned long ms) = 0;
    // Clears the active flag; a pending expiry does nothing. Any thread.
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

// What a controller asks of the node it was given (the controller's side of the seam): a node class
// that sends derives from it too, and the controller reaches it from its CommNode* by dynamic_cast, so
// a controller in another library needs only these headers. Any thread.
class NodeServices {
public:
    virtual ~NodeServices() = default;
    // The 40-byte common reply to a request of the dispatch server: `type` is the reply's code,
    // `messageId` the request's.
    virtual void sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) = 0;
    // A dispatch alarm: raised (state 1) or ended (state 0) at the robot's position x, y.
    virtual void sendAlarm(std::int32_t main, std::int32_t sub, std::int32_t state, std::int32_t x, std::int32_t y) = 0;
    // Lock spaces of the motion state machine.
    virtual void RequestLockSpace(std::int32_t spaceType) = 0;
    virtual void ReleaseLockSpace() = 0;
    virtual void ClearLockSpace() = 0;
    virtual LockSpaceState lockSpaceState() const = 0;
    virtual void sendApplySearchPath() = 0;
    // Results the controller reports back after running a task.
    virtual void sendSensorSelfCheckResult(std::int32_t result) = 0;
    virtual void sendMaintainInfo(std::uint32_t mileage, std::int32_t battery) = 0;
    virtual void onSwitchMapSuccess() = 0;
    // The task-buffer consumer: moves every waiting task, oldest first, into `tasks`, waiting up to
    // `waitMs` for one when none waits. True when it moved any.
    virtual bool takeTasks(std::vector<RUV::RcsTaskInfo>& tasks, int waitMs) = 0;
    // A timer on the node's timer thread for the controller; null when the node has none.
    virtual std::unique_ptr<NodeTimer> makeTimer(std::function<void()> callback) {
        (void)callback;
        return nullptr;
    }
};

using NodeCreator = CommNode* (*)();
// Node name -> creator; filled by static registrars while the module library loads. A creator may
// throw (a node that cannot bind its socket, say); the connection thread catches it.
using NodeFactory = common::ClassFactory<std::string, CommNode, NodeCreator, std::map<std::string, NodeCreator>>;

}  // namespace convoy
