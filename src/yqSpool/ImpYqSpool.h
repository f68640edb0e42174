#pragma once
// ImpYqSpool: the mapping module ("Spool", library libyqSpool). It hands the mapping lidar's scans and
// the odometry to the 2D mapping engine while a mapping session runs, records top-camera images with
// their odometry and nearest scan for the vision map, keeps the top camera's exposure adjusted while it
// records, and carries out the mapping tasks:
//   901 start a full session   902 end it (as 905 after a 904)   904 start an incremental session on
//   the current map            905 end it and merge it into the current map          906 cancel.
//
// Bus names (registered in the constructor; handlers run on the caller's thread):
//   "laser"(shared LaserItem)  "odometry"(RobotState)  "task"(stTask)  "image"(shared valgo::ImageItem)
//   "location_flag"(emLocationStatus)  "change_map"(std::string)  "loc_state"(RobotState)
// Configuration: "Laser" (the lidar with laser_config.for_localization maps), "Spool" (data_root:
// the folder that holds map/, dariz/data/, Data_log/, log/ and bin/pose_raw.txt; by default the
// program's folder followed by "/..").
//
// States: Idle (no engine, no session name) -> 901/904 -> Mapping -> 902/905 (Finishing) or 906 ->
// Idle. Tasks run one at a time on the module's task worker, in the order they arrived; every task
// raises "exception" (690, 0) at once on the caller's thread. While mapping is active a feeder thread
// feeds the "loc_state" watchdog every 100 ms.
//
// Threading: engine_lock_ is shared by "laser"/"odometry" for their whole run and taken exclusively by
// the task worker to create or destroy the engine. pose_mutex_ guards the localization states,
// records_mutex_ the image record table, names_mutex_ the map names and folders. Flags are atomic.
// uninitialize() and the destructor stop and join the task worker (a running task finishes first),
// the feeder and the recorder.

#include <QString>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqSpool/SensorRecords.h"
#include "yqSpool/SpoolSettings.h"
#include "yqSpool/StarBuild.h"
#include "yqSpool/TopCameraInference.h"
#include "yqSpool/slam2d/map_builder.h"

class QTapeboxThread;
class CamAutoAdjust;

class ImpYqSpool : public framework::ModuleImpl {
public:
    using SingleSensorRecord = Spool::SingleSensorRecord;
    using LabelMeAnno = Spool::LabelMeAnno;

    explicit ImpYqSpool(QString const& name, Spool::SpoolClock clock = Spool::SpoolClock());
    ~ImpYqSpool() override;

    // Selects the mapping lidar, resolves the data folders, creates the recorder and the exposure
    // adjuster, starts the task worker; returns 0.
    int initialize() override;
    // Stops the task worker (after its running task), the feeder and the recorder.
    void uninitialize() override;

    void UpdateLaser(std::shared_ptr<algo::LaserItem> scan);
    void UpdateOdometry(algo::RobotState state);
    void UpdateTask(stTask task);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> image);
    void update_location_flag(common::emLocationStatus status);
    void UpdateMapName(std::string name);
    void UpdatePose(algo::RobotState state);

    // The record of one saved image (recorder thread): odometry at the image and the nearest scan;
    // nothing is stored when no scan is buffered.
    void SaveImageWithSensorData(int idx, unsigned long image_timestamp, algo::RobotState& state);
    SingleSensorRecord::SensorData FindMatchedLaserData(unsigned long timestamp);

    // The localization configuration of the vision-map build: the "Camera" cameras marked for
    // localization beside a default laser localization record (see CameraConfigJson.h).
    std::string GetValidCameraParams() const;

    // The vision-map steps of the end path (task worker), each over the module's folders and current
    // session: the model load and the annotations (TopCameraInference), the star build over XML-RPC
    // (StarBuild.h), the pose log's camera line, the vision-map folder, the heat map and its path, the
    // synthetic stars (VisionMapFiles.h). None throws; failures are log lines and false.
    bool LoadOrvex();
    bool RunInference();
    bool BuildStar();
    bool PreGen(nlohmann::json& camera_params);
    void SaveVisMap();
    bool Draw_Heat_Map();
    bool Draw_Trajectory(cv::Mat& image, std::string const& pose_log, float resolution, cv::Point3f origin);
    void Add_Ex_Top_Points(nlohmann::json& stars, std::string const& pose_log);

    // The engine's log sink: every engine line goes to "Logger" with the category "Slam2d".
    static void LogCallback(slam2d::LogLevel level, std::string const& text);

private:
    struct Session;

    // The top camera: the location of its images, and the sub_command of the camera tasks sent for it.
    static constexpr int kTopCamera = 3;

    void Log(int level, std::string const& text) const;
    void LogTo(std::string const& category, int level, std::string const& text) const;
    template <class... A>
    void Send(std::string const& name, A&&... args) const;

    void TaskLoop();
    void RunTask(stTask const& task);
    void StartMapping(stTask const& task);
    void StartIncremental(stTask const& task);
    void EndMapping(stTask const& task);
    void EndIncremental(stTask const& task);
    void CancelMapping(stTask const& task);

    void ReplaceEngine();
    void DestroyEngine();
    bool HasSession();
    void StartFeeder();
    void StopFeeder();
    void RecordingStart(std::string const& task_id, bool incremental);
    void RecordingStop(std::string const& task_id);
    void ClearSession();
    // Runs `step` on a thread of its own and waits for it in slices, raising the progress from `base`.
    bool WaitWithProgress(std::function<bool()> step, int base);
    void Progress(int base, int done, int total, int span);
    // The end of a run's maps. Without top-camera images: the laser map's pair with its ".png" and an
    // empty ".yaml.yqmap" in the map folder; true when they were written. With images: the vision map
    // (record lines, camera line, replay, star build, vision-map folder, heat map, archive); true when
    // the stars were built. Never throws.
    bool PostProcess();
    bool SaveLaserMapOnly(std::string const& name);
    bool BuildVisionMap();
    // The current session's map name and work folder (the recorder's, ending in '/').
    std::pair<std::string, std::string> NameAndWork();
    Spool::VisionLog VisionLogSink() const;
    void StopWorkers();

    Spool::SpoolClock const clock_;
    slam2d::MapBuilderParams params_;
    Spool::SpoolFolders folders_;  // set in initialize(), before the task worker starts
    Spool::StarBuildSettings star_build_;                // set in initialize(), before the task worker starts
    std::unique_ptr<Spool::TopCameraInference> inference_;  // task worker only; the model stays loaded

    mutable std::shared_mutex engine_lock_;
    std::unique_ptr<slam2d::MapBuilder> engine_;  // guarded by engine_lock_

    laser::tagRobotLasersParams mapping_lidar_;  // written in initialize() only
    std::atomic<int> mapping_location_{1};
    std::once_flag origin_once_;
    double origin_x_{0.0};  // written once under origin_once_
    double origin_y_{0.0};

    mutable std::mutex names_mutex_;
    std::string current_map_name_;  // guarded by names_mutex_
    std::string map_name_;          // guarded by names_mutex_
    std::string data_folder_;       // guarded by names_mutex_
    std::string work_dir_;          // guarded by names_mutex_

    std::mutex pose_mutex_;
    algo::RobotState latest_state_;       // guarded by pose_mutex_
    algo::RobotState incremental_state_;  // guarded by pose_mutex_

    std::atomic<bool> location_received_{false};
    std::atomic<bool> location_good_{false};
    std::atomic<bool> mapping_active_{false};
    std::atomic<int> incremental_{0};
    std::atomic<bool> recording_{false};
    std::shared_ptr<std::atomic<int>> progress_;  // task worker only
    int saved_records_{0};                        // task worker only

    Spool::ScanBuffer scans_;
    std::mutex records_mutex_;
    std::map<int, SingleSensorRecord> records_;  // guarded by records_mutex_

    QTapeboxThread* recorder_{nullptr};  // owned; created in initialize(), ended in uninitialize()
    std::mutex adjust_mutex_;
    std::shared_ptr<CamAutoAdjust> auto_adjust_;  // guarded by adjust_mutex_
    std::pair<int, int> exposure_gain_{0, 0};     // guarded by adjust_mutex_

    std::mutex task_mutex_;
    std::condition_variable task_changed_;
    std::deque<stTask> tasks_;  // guarded by task_mutex_
    bool stopping_{false};      // guarded by task_mutex_
    std::thread task_worker_;   // started in initialize(), joined by StopWorkers()
    std::mutex feeder_mutex_;
    std::condition_variable feeder_changed_;
    bool feeder_stop_{false};     // guarded by feeder_mutex_
    bool feeder_running_{false};  // guarded by feeder_mutex_
    std::thread feeder_;          // guarded by feeder_mutex_ (start and join)
};
