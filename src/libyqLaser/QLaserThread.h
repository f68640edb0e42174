#pragma once
// QLaserThread: the worker of one lidar. On its own thread it creates the lidar's driver from the model
// registry by the record's `protocol`, configures it, starts it, and drives it from two timers: the
// driver's ReadLaserData() every 10 ms and CheckLaserStatus() every 100 ms.
//
// States (QVosThread, event-loop mode):
//   Begin() -> enter() on the worker thread: the driver is created and configured (SetLaserParam);
//     Begin() returns right after, so a slow InitLaser() never holds up the caller (the host's module
//     start-up on the main thread). An unknown protocol logs "Can not create laser: <protocol>",
//     broadcasts "exception"(7 + location, 5) and ends the run; the worker then has no driver.
//   first event of the run: InitLaser(), AddToWatcher(), then the two timers start.
//   End() -> tail() on the worker thread: the timers stop, the driver's start-up waits are cancelled
//     and the driver is destroyed on the thread its sockets and timers belong to. No driver operation
//     runs after End() has returned; the worker never calls CloseLaser().
//
// Threading: the driver pointer is guarded by m_laserMutex; other threads reach the driver only through
// withLaser(), which holds that mutex while its function runs (so a driver is never destroyed under a
// caller). withLaser() must not be called from a function that the driver itself calls.

#include <QString>

#include <functional>
#include <mutex>

#include "libyqLogger/QVosThread.h"
#include "yqCommon/config/tagRobotLasersParams.h"

class AbstractLaser;
class QTimerEvent;

class QLaserThread : public QVosThread {
public:
    // Copies the record and names the worker "Laser<location>"; creates no driver yet.
    explicit QLaserThread(laser::tagRobotLasersParams const& params);
    // Destroys a driver still present (a worker that was never run through End()).
    ~QLaserThread() override;

    laser::tagRobotLasersParams const& params() const { return m_params; }

    // Runs fn on the driver under the driver lock and returns true; false (fn not run) without driver.
    bool withLaser(std::function<void(AbstractLaser&)> const& fn);
    bool hasLaser();

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Looks the protocol up and creates and configures the driver; false when there is none.
    bool createLaser();
    // InitLaser(), AddToWatcher(), timers; the first event of the run.
    void startLaser();
    void readLaser();
    void checkLaser();
    // Takes the driver out under the lock, cancels its start-up waits and destroys it.
    void deleteLaser();

    int m_readTimer = 0;
    int m_checkTimer = 0;
    AbstractLaser* m_laser = nullptr;  // owned; guarded by m_laserMutex (written on the worker thread)
    laser::tagRobotLasersParams m_params;
    std::mutex m_laserMutex;
};
