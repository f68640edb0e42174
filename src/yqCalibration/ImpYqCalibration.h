#pragma once
// calibration::ImpYqCalibration: the calibration module ("Calibration"). It registers "task", keeps the
// calibration tasks (commands 1800..1899, 801, and cancels 99 other than "CancelControl") and hands
// them to its one worker (QCalibrationThread), created with the first accepted task that is not a
// cancel. Everything else happens on the worker.
//
// "Calibration::SetClock" (a std::function<std::uint64_t()>) replaces the calibration clock of the
// loaded module (SetCalibrationClock: the worker, every procedure and background job read it); an
// empty function restores the wall clock, which is the clock unless someone calls the name. It lets a
// host that drives a simulated robot (a test) run the procedures' time-outs on the robot's own time.
// The clock is meant to be set while no task runs: a change mid-task moves every bound running then.
// "Calibration::SetTickPeriod" (an int, ms, 1 to 1000) sets the workers' tick period (10 ms unless
// called), so that such a host runs the procedures' steps as fast as it plays the robot.
//
// Threading: UpdataTask runs on the broadcaster's thread, possibly on several at once; thread_mutex_
// makes creating the worker and handing a task over atomic, and keeps uninitialize() from releasing
// the worker during a hand-over.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {

class QCalibrationThread;

// True for the tasks the module carries out: 1800..1899, 801, and 99 unless its parameter text is
// exactly "CancelControl" (that cancel addresses the manual control of another module).
bool IsCalibrationTask(stTask const& task);

class ImpYqCalibration : public framework::ModuleImpl {
public:
    explicit ImpYqCalibration(QString const& name);
    ~ImpYqCalibration() override;

    int initialize() override;
    // Stops and releases the worker (which unloads a procedure that still exists).
    void uninitialize() override;

    void UpdataTask(stTask const& task);
    void SetClock(std::function<std::uint64_t()> const& clock);
    void SetTickPeriod(int const& ms);

    // The worker, or null before the first accepted task (tests drive its ticks).
    QCalibrationThread* worker();

private:
    std::unique_ptr<QCalibrationThread> calibration_thread_;  // guarded by thread_mutex_
    std::mutex thread_mutex_;
};

}  // namespace calibration
