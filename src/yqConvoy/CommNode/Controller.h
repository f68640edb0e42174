#pragma once
// convoy::Controller: what a dispatch node needs of the task controller it is handed to. The node keeps
// a pointer (not owned) from Init() on and calls these operations on its io thread; a controller in
// another library derives from it, so node and controller meet only here (and in NodeServices, the
// other direction, CommNode.h).
//
// Threading: every operation is called on the node's io thread and must not block for long; a
// controller guards what its own threads share with these calls.

#include "yqConvoy/CommNode/RuvRecords.h"

namespace convoy {

class Controller {
public:
    Controller() = default;
    virtual ~Controller() = default;
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;

    // The dispatch server accepted a state report: the controller's heartbeat towards its own watchers.
    virtual void heartbeat() = 0;
    // The controller's real state, built afresh on each call; never fails.
    virtual RUV::RealInfo getRealState() = 0;
    // The robot's total mileage.
    virtual double get_total_mileage() = 0;
    // The battery values as the controller last received them (their initial values before that).
    virtual RUV::BatteryValues batteryValues() = 0;
};

}  // namespace convoy
