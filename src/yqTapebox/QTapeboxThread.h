#pragma once
// QTapeboxThread: the vision data recorder worker ("Tapebox"). It keeps the newest lidar scan,
// localization pose, odometry and top-camera image handed to it and, on a 100 ms timer, works by the
// command last handed over:
//   2205  point logging: lidar points in map coordinates appended to the point log;
//   2207  camera recording: a folder <Data_log>/<local time>/ (a second recording started within the same
//         second gets <local time>_2/, then _3, ...) with "images/<n>.jpg" taken every 5 cm or
//         0.03 rad of travel, and (reference mode 0) "pose.log" tying each image to the poses;
//   2208  stop: the pose log is closed.
// Reference mode 0 takes the localization pose as the motion reference and writes the pose log; mode 1
// (the mapping module) takes the odometry, writes no pose log and reports every image through the
// image callback instead.
//
// Threading: the Update*/Set*/GetWorkDir calls may come from any thread; each stored value has its own
// mutex. Tick() runs on the worker's thread (its timer), or on a test's thread while the worker is not
// running; the command hand-over (SetCommand) is atomic with respect to a tick. The image callback runs
// on the ticking thread, with no lock of the recorder held.
// Failed folder, image and pose-log writes are error lines through the log sink, each kind once per
// recording; frames other than 1280 x 1024 are stored black, logged with their size (once per size in
// a row) and counted when the recording stops.
// Life cycle: constructed stopped; Begin() starts the timer, End() stops it; the owner calls End()
// before destroying it. The destructor closes the pose log.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "libyqLogger/QVosThread.h"
#include "yqCommon/ImageItem.h"

class QTapeboxThread : public QVosThread {
public:
    using ImageCallback = std::function<void(int, uint64_t, algo::RobotState&)>;
    // Receives the worker's warnings and errors (level as common::LogLevel: 2 warn, 3 error). Without a
    // sink they go to standard output.
    using LogSink = std::function<void(int level, std::string const& text)>;

    enum Command { kPointLog = 2205, kRecordInit = 2206, kRecord = 2207, kStop = 2208 };

    QTapeboxThread();
    ~QTapeboxThread() override;

    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);
    void UpdateLaserPose(algo::RobotState const& state);
    void UpdateOdometry(algo::RobotState const& state);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> const& item);

    // The current recording folder with its trailing '/'; empty before the first recording starts.
    std::string GetWorkDir() const;

    // Hands over a command (and the task it belongs to): state and image counter (0) change together.
    void SetCommand(std::string const& task_id, int command);
    int Command() const;
    std::string TaskId() const;

    void SetReferenceMode(int mode);
    void SetImageCallback(ImageCallback callback);
    void SetLogSink(LogSink sink);
    // The folder that holds the recordings (default: "Data_log" of the data root, common::dataRoot()) and the point log
    // file (default: "data.log" in the working folder).
    void SetDataLogFolder(std::string const& folder);
    void SetPointLogPath(std::string const& path);
    // Camera calibration written into the pose log's first line: fx, fy, cx, cy; camera_x, camera_y,
    // camera_z, camera_yaw, camera_pitch, camera_roll; k1..k5.
    void SetCalibration(std::vector<double> intrinsics, std::vector<double> extrinsics, std::vector<double> distortion);

    // One timer tick; see the commands above.
    void Tick();

    // The pose log's first line without "[CRITICAL]".
    std::string CalibrationJson() const;

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void PointLogTick();
    // The image callback's call for the image taken, to run once the command lock is released; empty
    // when no image was taken or there is no callback.
    std::function<void()> RecordTick();
    void StartRecording();
    void WriteImage(cv::Mat const& image, std::string const& path);
    void WritePoseLine(int n, algo::RobotState const& pose, algo::RobotState const& odometry);
    void FinishRecording();
    void Log(int level, std::string const& text) const;

    int timer_id_{0};  // worker thread only

    mutable std::mutex command_mutex_;  // state, counter and task id; held through a tick
    int state_{0};
    int image_counter_{0};
    std::string task_id_;

    mutable std::mutex scan_mutex_;
    std::shared_ptr<algo::LaserItem> scan_;  // guarded by scan_mutex_
    bool scan_new_{false};                   // guarded by scan_mutex_
    mutable std::mutex laser_pose_mutex_;
    algo::RobotState laser_pose_;  // guarded by laser_pose_mutex_
    mutable std::mutex odometry_mutex_;
    algo::RobotState odometry_;  // guarded by odometry_mutex_
    mutable std::mutex image_mutex_;
    cv::Mat image_;                // guarded by image_mutex_
    uint64_t image_timestamp_{0};  // guarded by image_mutex_
    mutable std::mutex work_dir_mutex_;
    std::string work_dir_;  // guarded by work_dir_mutex_

    mutable std::mutex settings_mutex_;
    int reference_mode_{0};           // guarded by settings_mutex_
    ImageCallback on_image_;          // guarded by settings_mutex_
    std::string data_log_folder_;     // guarded by settings_mutex_
    std::string point_log_path_;      // guarded by settings_mutex_
    std::vector<double> intrinsics_;  // guarded by settings_mutex_
    std::vector<double> extrinsics_;  // guarded by settings_mutex_
    std::vector<double> distortion_;  // guarded by settings_mutex_
    LogSink log_sink_;                // guarded by settings_mutex_

    // A non-finite pose or odometry is dropped; the first of each kind is logged.
    std::atomic<bool> bad_pose_logged_{false};
    std::atomic<bool> bad_odometry_logged_{false};

    // Ticking thread only (ticks are serialised by command_mutex_).
    std::string images_dir_;
    std::ofstream pose_log_;
    bool point_reference_set_{false};
    algo::RobotState point_reference_;
    bool record_references_set_{false};
    algo::RobotState pose_reference_;
    algo::RobotState odometry_reference_;
    // The current recording's failures, each kind logged once per recording, and its black substitutes.
    bool recording_open_{false};
    bool folder_error_logged_{false};
    bool image_error_logged_{false};
    bool pose_log_error_logged_{false};
    int black_count_{0};
    cv::Size last_black_size_;
};
