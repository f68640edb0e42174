#pragma once
// QCameraThread: the worker of one camera. On its own thread it creates the camera's driver from the
// driver registry by camera_type, builds the undistortion maps from the camera's intrinsics, and on
// every tick of its frame timer reads one frame, cuts, scales and corrects it, publishes it on "image"
// and feeds the watchdog (the frame path, QCameraThread_frame.cpp). The camera module's bus handlers
// open and close the camera, forward exposure and id requests to the driver and set the picture and
// overlay requests.
//
// States (QVosThread, event-loop mode, no parent):
//   Begin() -> enter() on the worker thread: frame timer (1000 / frame ms; none when frame <= 0, with an
//     error line), driver (none for a kind without one: "未定义的camera_type!!!"), the record refreshed
//     from the "Camera" configuration, intrinsics check ("exception"(68 + location for locations 0 and
//     1, 70 + location from 2 on, 4) when fx, fy, cx, cy, k1 or k2 is 0), undistortion maps (none for a
//     lens model other than pinhole and fisheye: frames are then published without undistortion), and
//     the camera's two data-center totals created when missing. Frames are read from then on, open or
//     not.
//   closed --Open()--> open: the driver's Open, "add_to_watcher"(Camera<n>, 250), one more switch in
//     "location_<n>_camera_count"; working hours accrue in "location_<n>_camera_work_time_h" on every
//     tick while open. open --Close()--> closed: "remove_from_watcher", the driver's Close, overlays and
//     automatic exposure off, one more switch. A repeated request in the same direction is logged and
//     ignored.
//   End() -> tail() on the worker thread: the timer stops and the driver is deleted (without Close).
//
// Threading: enter(), the frame ticks and tail() run on the worker thread, the only thread that calls
// the driver's GetImage, SetDistortedImage and destructor. Open/Close, ChangeCameraId, the exposure
// operations, the flag setters and SetSpeed run on the camera module's handler threads; Open and Close
// hold open_mutex_ for their whole run. The driver exists from enter() to tail(): the owner calls the
// handler operations only between Begin() and End() (the camera module takes a worker out of its table
// before it ends it). Flags and speeds are atomics.
//
// Folders: pictures go to <log root>/image<location>/ as <index>.png, the index cycling through
// 0 .. catch_picture_nums - 1 (restarting at 0 when that number is not positive).

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <opencv2/core/mat.hpp>

#include "libyqLogger/QVosThread.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/log_level.h"

class QTimerEvent;
class RGBImageGrabber;

namespace camera {

// What a worker takes from its surroundings, with the system's defaults.
struct CameraSources {
    // Wall-clock milliseconds since 1970 (common::get_cur_ts).
    std::function<uint64_t()> clock;
    // The folder that holds the picture folders: empty means the program's folder + "/../log".
    std::string log_root;
    // False: enter() starts no frame timer; the owner drives FrameTick() on the worker thread (tests).
    bool frame_timer = true;
};

}  // namespace camera

class QCameraThread : public QVosThread {
public:
    explicit QCameraThread(camera::CameraParams const& params, camera::CameraSources sources = {});
    // Deletes a driver still present (a worker that was never run through End()).
    ~QCameraThread() override;

    void Open();
    void Close();
    // The driver's ChangeCameraId with the text read as a decimal int; a text that is not one (or out of
    // int range) leaves the id unchanged, with an error line.
    void ChangeCameraId(std::string const& id);
    void SetDistortionCorrection(bool on);
    void SetOriginExposure();
    void SetAutoExposure(double target_score);
    void SetExposureAndGain(int exposure, int gain);
    void TakePicture(bool on) { take_picture_.store(on, std::memory_order_release); }
    void SnapPicture() { snap_picture_.store(true, std::memory_order_release); }
    void ClearPicture() { clear_picture_.store(true); }
    void ShowClarity(bool on) { show_clarity_.store(on); }
    void ShowBrightness(bool on) { show_brightness_.store(on); }
    // The robot's latest speed, for picture catching while moving.
    void SetSpeed(double vx, double vy, double w);

    // One frame tick: ReadCamera(), then the working hours while open. Worker thread only (the frame
    // timer calls it; owners without a timer post it to the worker).
    void FrameTick();
    // The frame path: one frame from the driver to "image", the watchdog and the pictures.
    void ReadCamera();
    // Cut, scale and, when undistortion is on, remap and the contrast step; empty when the record's sizes
    // do not fit the frame (logged).
    cv::Mat ProcessImage(cv::Mat const& frame);

    // For tests and diagnostics.
    int location() const { return params_.device_params.location; }
    std::string const& name() const { return name_; }
    std::string const& pictureDir() const { return picture_dir_; }
    int timerPeriodMs() const { return timer_period_ms_; }
    bool hasDriver() const { return camera_ != nullptr; }
    bool hasMaps() const { return !map1_.empty(); }
    bool opened() const { return opened_.load(); }
    int pictureIndex() const { return picture_index_.load(); }

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void CreateCamera(camera::CameraParams const& params);
    void DeleteCamera();
    void RefreshParams();
    void CheckIntrinsics();
    void BuildMaps();
    // Adds value to the data-center total under key and mirrors the sum into the data pool.
    void DataCache(std::string const& key, double value);
    void SavePicture(cv::Mat const& image);
    void ClearPictureDir();
    void Log(common::LogLevel level, std::string const& text);
    // Logs a frame-path failure once until the text changes (a broken setting would repeat every tick).
    void LogFrameError(std::string const& text);
    std::string Key(char const* what) const;

    int timer_id_ = 0;
    int timer_period_ms_ = 0;
    camera::CameraParams params_;
    camera::CameraSources sources_;
    RGBImageGrabber* camera_ = nullptr;  // owned; created in enter(), deleted in tail()
    std::string name_;
    int const watchdog_ms_ = 250;
    cv::Mat map1_, map2_;  // worker thread only
    std::atomic<double> speed_vx_{0.0}, speed_vy_{0.0}, speed_w_{0.0};
    std::string picture_dir_;
    std::atomic<bool> take_picture_{false};
    std::atomic<int> picture_index_{0};  // written by the worker only; pictureIndex() reads it anywhere
    std::atomic<bool> opened_{false};
    std::mutex open_mutex_;
    std::atomic<bool> show_brightness_{false};
    std::atomic<bool> snap_picture_{false};
    std::atomic<uint64_t> work_time_stamp_{0};
    std::atomic<bool> clear_picture_{false};
    std::atomic<bool> show_clarity_{false};
    std::atomic<bool> distortion_correction_{true};
    std::atomic<bool> auto_exposure_{false};
    std::string last_frame_error_;  // worker thread only
};
