#pragma once
// ImpYqCalib: the module "Calib", which takes the top-camera calibration tasks from "task". The start
// task (1821) has the vision data recorder record (2207) and is answered 1; the end task (1822) stops
// the recording (2208), has CalibMaster run the outside calibration program on that recording, writes
// the camera mounting pose it finds into the installation file and answers on "task_result" and
// "task_result_extra" (0 done with six values, 2 run failed, 3 not six values, 4 already started,
// 5 not started, 999 error or pose not stored).
//
// States: calib_status 0 (nothing started) -> 1 on an accepted start task -> 0 on every end task
// that finds it at 1, whatever the outcome.
//
// Settings (section "Calib" of the configuration, each optional): "recording_root", "work_folder",
// "launcher" (the words of the launcher, blank-separated; empty runs "./main" directly), "password",
// "deadline_s".
//
// Threading: GetTask runs on the thread that broadcasts "task" and returns at once; the end task's
// work (recorder stop, program run, file write, report) runs on the module's own worker thread, one
// end task at a time in arrival order. calib_status, start_time and the worker queue are guarded by
// status_mutex_, which is never held while the recorder is asked, the program runs or a result is
// reported.

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace calib {

class CalibMaster;

class ImpYqCalib : public framework::ModuleImpl {
public:
    explicit ImpYqCalib(QString const& name);
    ~ImpYqCalib() override;

    // Registers "task", reads the settings, makes the runner and starts the worker. 0.
    int initialize() override;
    // Stops a running program (that end task is answered 2), stops the worker and destroys the runner;
    // queued end tasks are answered 999.
    void uninitialize() override;

    void GetTask(stTask const& task);
    void ReportTaskResult(stTask const& task, int code, std::vector<float> const& values);
    // Writes the pose into the installation file of the host's params folder. False, with the values
    // logged, when the robot type, the camera group (location 3) or the file write fails.
    bool Send_Calib_Data(std::vector<float> const& values);
    // The first group by name of the INI file with "location" equal to location; empty when none.
    static QString findCameraGroupByLocation(QString const& file, int location);
    // Local time now as "%Y_%m_%d_%H_%M_%S".
    static std::string getCurrentTimeString();
    void Start_Calib() {}

    // The distance parameter: leading blanks, sign and digits of text, clamped to 5..20. Throws
    // std::invalid_argument (no digits) or std::out_of_range (beyond 32 bits).
    static int parseCamToCeiling(std::string const& text);

private:
    struct EndJob {
        stTask task;
        std::string start_time;
        std::string end_time;
    };
    void workerLoop();
    void runEndTask(EndJob const& job);

    std::unique_ptr<CalibMaster> master;  // made in initialize(), destroyed in uninitialize()
    int cam_to_ceiling = 6;               // worker thread only

    std::mutex status_mutex_;
    int calib_status = 0;      // guarded by status_mutex_
    std::string start_time;    // guarded by status_mutex_
    std::deque<EndJob> jobs_;  // guarded by status_mutex_
    bool stopping_ = false;    // guarded by status_mutex_
    std::condition_variable jobs_ready_;
    std::thread worker_;
};

}  // namespace calib
