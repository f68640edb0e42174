#pragma once
// usbCamera: the driver of camera_type 0, a USB camera read through USBHandler. The camera is opened by
// its configured id when the driver is made; Open and Close let pictures flow or stop (and switch the LED
// when open_light is set); GetImage reads one raw Bayer frame and returns it as an 8-bit grey picture,
// time-stamped; automatic exposure steps the sensor's exposure from the reference pictures the worker
// hands back; ChangeCameraId writes a new id into the camera and into the robot-type configuration file.
//
// Reports on "exception", code 68 + location (locations 0 and 1) or 70 + location (from 2 on):
//   1 the camera was not opened when the driver was made (every GetImage);
//   2 no frame for more than 500 ms while open (every failing GetImage);
//   3 the camera went away (USB device gone); the driver reconnects;
//   0 frames again after 2, the camera back after 3, and on Open.
// Reconnection runs across GetImage calls on the driver's clock, never sleeping: one attempt to open the
// camera again per call once its back-off has passed (100 ms, doubling to 5 s), at most
// kReconnectTries attempts, each logged; after the last the driver stops trying until the next Open.
//
// Threading: every public operation holds camera_mutex_ from start to end, so the handler is never used
// by two threads at once; GetImage holds it for at most one frame read (about 1 s when no frame comes)
// or one reconnection attempt.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yqCamera/RGBImageGrabber.h"
#include "yqCommon/log_level.h"

class USBHandler;

// What the driver takes from its surroundings, with the system's defaults.
struct UsbCameraSources {
    // Monotonic milliseconds (frame gap, reconnection back-off). Default: std::chrono::steady_clock.
    std::function<std::int64_t()> steadyMs;
    // Wall clock, milliseconds since 1970 (picture stamps). Default: common::get_cur_ts.
    std::function<std::uint64_t()> wallMs;
    // The folder of the robot-type configuration files that ChangeCameraId rewrites ("config_<robot
    // type>.ini"). Empty: "params/" of the data root (common::dataFolder).
    std::string params_dir;
};

class usbCamera : public RGBImageGrabber {
public:
    static constexpr int kFrameGapMs = 500;
    static constexpr int kReconnectTries = 30;
    static constexpr int kFirstBackoffMs = 100;
    static constexpr int kLongestBackoffMs = 5000;

    explicit usbCamera(camera::CameraParams const& params, UsbCameraSources sources = {});
    ~usbCamera() override;

    void Open() override;
    // Stops pictures; LED off when open_light is set; automatic exposure off.
    void Close() override;
    // An 8-bit grey picture of ori_height x ori_width that owns its pixels, or an empty one (camera not
    // opened at start, closed, read failed, reconnecting). timestamp is set after every read attempt.
    cv::Mat GetImage(unsigned long& timestamp) override;
    // Writes id (0 to 255) into the camera and into the "id" of every camera group of
    // config_<robot type>.ini whose location is this camera's; pictures stop until the next Open. An id
    // outside 0 to 255 is refused with nothing changed; a missing robot type, file or group is logged as
    // a failure.
    void ChangeCameraId(int id) override;
    // Automatic exposure on, aiming at target_score cut to an int; a negative target (a task that named
    // none) keeps the current target.
    void SetAutoExposure(double target_score) override;
    // Writes exposure (1 to 480, else refused by the handler); gain is not used by this camera.
    void SetExposureAndGain(int exposure, int gain) override;
    // Keeps a copy of the picture for the next exposure step.
    void SetDistortedImage(cv::Mat const& image) override;

    // One step of automatic exposure (GetImage, under the lock): every sixth reference picture, the
    // exposure moves half the way from the picture's mean to target, within min..max.
    void AdjustExposure(cv::Mat const& image, int target, int min, int max);
    // Broadcasts "exception"(code, level) and logs it.
    void SendExc(int level);

    // For tests and diagnostics.
    bool initialized() const { return initialized_; }
    bool opened() const { return opened_.load(std::memory_order_acquire); }
    int exposure() const;
    int targetScore() const;
    bool autoExposure() const;
    bool reconnecting() const;
    int exceptionCode() const;

private:
    void Log(common::LogLevel level, std::string const& text) const;
    void StartReconnect();
    void TryReconnect();
    bool WriteIdToConfig(int id);
    std::string ParamsDir() const;

    UsbCameraSources sources_;
    std::unique_ptr<USBHandler> handler_;
    std::vector<unsigned char> frame_buffer_;  // allocated when the camera opened at construction
    std::atomic<bool> opened_{false};
    std::int64_t frame_clock_ = 0;  // steady ms of Open or the last frame
    bool initialized_ = false;
    int camera_id_ = -1;  // the configured id as a number; -1 when it is none
    mutable std::mutex camera_mutex_;
    int target_score_ = 80;
    int adjust_count_ = 5;
    int exposure_ = 60;
    bool auto_exposure_ = false;
    cv::Mat reference_image_;  // empty when none is waiting
    // Reconnection after the device went away.
    bool reconnecting_ = false;
    int reconnect_tries_ = 0;
    int backoff_ms_ = kFirstBackoffMs;
    std::int64_t next_try_ms_ = 0;
};
