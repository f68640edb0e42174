#pragma once
// ImpYqLaser: the lidar module ("Laser", library libyqLaser). It registers the parser of the
// configuration code named like the module ("Laser") and five bus names, starts one QLaserThread per
// configured lidar in initialize() and stops them in uninitialize(). The scans leave through the
// drivers' reporting, never through this class.
//
// Bus names (registered in the constructor; handlers run on the caller's thread):
//   "lift_status"(int mm)                     -> every driver's lift height
//   "slitter_height"(QMap<int, QVariant>)     -> value under key 34 / 10, truncated -> "lift_status"
//   "save_laser_data"(int location)           -> the drivers of that location dump every scan
//   "stop_save_laser_data"(int location)      -> ... stop dumping
//   "loc_state"(algo::RobotState)             -> every driver's robot state
//
// States: constructed (no worker) -> initialize() (workers started one after the other; each start
// returns once its driver has been created, without waiting for the lidar) -> uninitialize() (workers
// stopped front to back and destroyed) -> initialize() again after a module switch.
//
// Threading: initialize() and uninitialize() run on the host's main thread; the handlers on any thread.
// The worker list is guarded by a read-write lock: handlers walk it under the read lock, while
// uninitialize() takes each worker out under the write lock and stops it after releasing the lock
// (a worker's stop waits for its thread, which may be running a handler's caller).

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <shared_mutex>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqFramework/ModuleImpl.h"

class QLaserThread;

class ImpYqLaser : public framework::ModuleImpl {
public:
    explicit ImpYqLaser(QString const& name);
    // Stops workers that uninitialize() did not stop (a module destroyed without it).
    ~ImpYqLaser() override;

    // Reads the lidar records of the code named like the module and starts their workers; returns 0.
    int initialize() override;
    // Stops and destroys every worker.
    void uninitialize() override;

    void update_lift_status(int height);
    void update_slitter_height(QMap<int, QVariant> const& values);
    void update_save_laser_data(int location);
    void update_stop_save_laser_data(int location);
    void update_loc_state(algo::RobotState const& state);

    // For tests and diagnostics: the number of workers and of workers with a driver.
    int workerCount() const;
    int driverCount() const;

private:
    void create_lasers(std::vector<laser::tagRobotLasersParams> const& records);
    void delete_lasers();

    std::vector<laser::tagRobotLasersParams> m_lasersParams;
    QList<QLaserThread*> m_workers;  // owned; guarded by m_workersLock
    mutable std::shared_mutex m_workersLock;
};
