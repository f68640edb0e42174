#pragma once
// V2: the driver of camera type 6, a MIPI camera with an SC2210 sensor read through V4L2.
//
// The capture device delivers 1920 x 1080 frames of 8-bit grey in memory-mapped streaming mode (4
// buffers); the sensor's sub-device takes the blanking, exposure and gain controls. Two sysfs PWM
// outputs (trigger and vld) and one GPIO line pace the sensor at just under 20 frames a second. Every
// frame runs the driver's own automatic exposure and applies its result to the sensor, and is handed
// on as a 1280 x 1024 grey image (the frame scaled to 1280 x 720 at the top, black below; 1024 x 1280
// when the camera is turned). The camera module's exposure commands do not reach this camera.
//
// States: closed and open. The constructor opens; Open() in the closed state initialises anew (a
// failed attempt leaves nothing open or mapped, and the next Open tries again), in the open state it
// does nothing; Close() stops trigger and capture and releases buffers and both device handles; the
// destructor closes an open driver.
//
// Threading: the worker thread constructs, reads frames and destroys; Open and Close come from the
// camera module's task thread. `device_mutex_` guards the device state (handles, buffers, PWM and GPIO,
// shutter and gain): opening, closing and the device part of GetImage (dequeue, copy, re-queue, and
// applying the exposure) run under it, so closing never unmaps a buffer that a frame is being copied
// from. GetImage waits for a frame through poll in short slices and gives up when an Open or Close is
// waiting for the lock, so a Close is served within one slice even when no frame comes. GetImage
// calls are serialised among themselves by `frame_mutex_` (the worker makes them one at a time anyway).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <linux/videodev2.h>

#include <opencv2/core/mat.hpp>

#include "params_parser/CameraParser.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCamera/V2/AutoExposure.h"
#include "yqCamera/V2/V2Devices.h"
#include "yqCamera/V2/V2Settings.h"

namespace mipi {

// One mapped frame buffer.
struct V4L2Buffer {
    void* start{nullptr};
    int length{0};
};

constexpr int kBufferCount = 4;

// The device record of a running capture, created zero-filled by each initialisation.
struct _V4L2SensorInfo {
    int fd{-1};
    int subdev_fd{-1};
    std::uint32_t width{0};
    std::uint32_t height{0};
    std::uint32_t pixelformat{0};
    std::uint32_t memory{0};
    std::uint32_t type{0};         // 1 single-planar, 9 multi-planar capture; 0 until queried
    v4l2_capability cap{};         // the answer of the capability query
    V4L2Buffer* buffers{nullptr};  // table of kBufferCount entries
};
using V4L2SensorInfo = _V4L2SensorInfo;

// Of the camera record the driver uses only device_params.location (the log prefix) and
// is_cam_transpose; the exposure, id and raw-frame operations of the interface keep their defaults,
// which do nothing. Registered for camera_type 6 (camera::kV2Camera).
class V2 : public RGBImageGrabber {
public:
    // Production form: settings from the "MipiCamera" section, the Linux devices.
    explicit V2(camera::CameraParams const& params);
    // With explicit settings and devices (empty device members take the system's).
    V2(camera::CameraParams const& params, V2Settings settings, V2Devices devices);
    ~V2() override;

    void Open() override;
    void Close() override;
    // One processed frame, or an empty image (closed, no frame within the time-out, a bad buffer).
    // `timestamp` (wall-clock ms when the buffer went back to the device) is written only with a frame.
    cv::Mat GetImage(unsigned long& timestamp) override;

    bool IsOpened() const { return is_opened_.load(); }
    // Integration time (µs) and gain as stored after the last applied exposure step.
    std::uint32_t Shutter() const;
    std::uint32_t Gain() const;

    // Trigger and exposure operations. They act on the devices without taking the device lock: the
    // driver calls them under it; a test calls them on an idle driver. Results: 0, or -1 when a write
    // or a control request failed (logged).
    int sensor_sc2210_trig_export_pwm();
    int sensor_sc2210_vld_export_pwm();
    int sensor_sc2210_trig_unexport_pwm();
    int sensor_sc2210_vld_unexport_pwm();
    int sensor_sc2210_trig_enable_pwm();
    int sensor_sc2210_trig_disable_pwm();
    int sensor_sc2210_vld_enable_pwm();
    int sensor_sc2210_vld_disable_pwm();
    // Trigger period: always 50 050 052 ns, whatever `fps`.
    int sensor_sc2210_set_fps(std::uint32_t fps);
    int sensor_sc2210_vld_set_fps(std::uint32_t fps);
    // Vertical blanking, then exposure lines of `us`, on the sub-device; then the trigger pulse width.
    // A refused control ends the operation (-1) before anything later is sent or written.
    int sensor_sc2210_set_integration(V4L2SensorInfo* info, std::uint32_t us);
    int sensor_sc2210_vld_set_integration(std::uint32_t us);
    int sensor_sc2210_set_gain(V4L2SensorInfo* info, std::uint32_t gain);
    // GPIO gate of the vld output; 1 takes the line, 0 sets it low and gives it back.
    int sensor_sc2210_vld_enable(std::uint32_t on);

    // The period last written to either PWM output (process-wide, as both outputs share one board).
    static int CurrentPeriod();

    // The record of the running capture (empty while closed).
    std::shared_ptr<V4L2SensorInfo> SensorInfo() const;

    YQ_STATE AutoExposure(cv::Mat image, float cur_shutter, float cur_gain, float step, int bright_percent,
                          float max_shutter, float min_shutter, float max_gain, float min_gain, float* out_shutter,
                          float* out_gain, int percentile);

private:
    void OpenV2();
    bool InitV4l2();
    void DeinitV4l2();
    // Closes the handles and unmaps the buffers of `info`; the counterpart of every step that made one.
    void ReleaseDevices(V4L2SensorInfo* info);

    int sensor_xioctl(int fd, unsigned long request, void* arg);
    int sensor_query_capability(V4L2SensorInfo* info);
    int sensor_getFmt(V4L2SensorInfo* info);
    int sensor_setFmt(V4L2SensorInfo* info);
    int sensor_reqBuffer(V4L2SensorInfo* info);
    int sensor_start_capturing(V4L2SensorInfo* info);
    void sensor_stop_capturing(V4L2SensorInfo* info);
    int sensor_capture_stream(V4L2SensorInfo* info, int* index, std::uint32_t* size);
    int sensor_queue_buffer(V4L2SensorInfo* info, int index);
    void sensor_releaseBuffer(V4L2SensorInfo* info);
    void sensor_save_img(void* data, std::uint32_t length, int number);
    // 1 when a frame is ready, 0 on time-out or when an Open or Close waits, -1 on failure.
    int WaitFrame(int fd);

    void Log(common::LogLevel level, std::string const& text) const;
    void Perror(char const* text) const;

    V2Settings settings_;
    V2Devices devices_;
    LogSink prefixed_log_;

    mutable std::mutex device_mutex_;  // the open_mutex_ of the design: opening, closing and the device
    std::atomic<bool> is_opened_{false};
    std::atomic<int> waiting_for_lock_{0};  // Open/Close calls queued on device_mutex_
    // Guarded by device_mutex_:
    int video_fd_{-1};
    int subdev_fd_{-1};
    int capture_mode_{1};
    std::shared_ptr<V4L2SensorInfo> sensor_info_;
    std::uint32_t shutter_{0};
    std::uint32_t gain_{0};
    std::uint64_t session_{0};  // counts openings; a frame's exposure applies only to its own opening
    PwmChannel trigger_pwm_;
    PwmChannel vld_pwm_;
    std::unique_ptr<GpioLine> vld_gate_;

    std::mutex frame_mutex_;  // serialises GetImage calls; guards the two frame buffers below
    cv::Mat frame_;           // the copy of the last dequeued buffer
    cv::Mat scaled_;          // the scaled frame before turning
};

}  // namespace mipi
