#pragma once
// MindVisionCamera: the driver of camera_type 3, a MindVision industrial camera (the top camera among
// them) reached through the vendor's camera SDK (platform/mvsdk) over USB or Ethernet.
//
// The driver opens the camera when it is made: it picks the device (the first whose port type begins
// with "USB", or whose port type up to its first "-" equals device_params.ip), initialises it in
// software-trigger mode with strobe, sets exposure (automatic when exp_set is 1 or less, always
// exp_set x 1000 us) and gain, reads the intrinsics the camera may carry in its user-data memory and,
// when they belong to this camera and are plausible, writes them into the installation file; then it
// pauses the stream. Open and Close start and stop the stream; GetImage triggers and reads one frame.
//
// States: no camera (nothing found or initialised) / initialised and paused / streaming, and
// reconnecting. Open and Close move between the paused and streaming states. A camera found gone by
// GetImage (or never found) is released and opened again in the same call; while that fails, GetImage
// returns nothing and tries again once its back-off on the driver's clock (sources' wallMs) has passed,
// 100 ms doubling to 5 s, enumerating the devices and running the whole open only when one is there.
// The loss and the return are logged once each ("相机掉线，尝试重连", "尝试重连结束").
//
// Reports on "exception", code 68 + location (locations 0 and 1) or 70 + location (from 2 on), only
// when the level changes: 0 the camera works, 1 no camera found, 2 a stream start or stop failed or no
// frame came within the time-out.
//
// Threading: the constructor, GetImage and the destructor run on the worker thread; Open, Close and the
// exposure operations on the task threads. camera_mutex_ guards the SDK handle, the conversion buffer
// and the device record: it is held by Open, Close, the exposure operations and the whole of GetImage,
// reconnection included, so the handle and buffer are never released while another thread uses them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mvsdk/mvsdk.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCamera/vendor_camera_utils.h"

class MindVisionCamera : public RGBImageGrabber {
public:
    static constexpr unsigned kFrameTimeoutMs = 1000;
    static constexpr unsigned kStrobeDelayUs = 8000;
    static constexpr unsigned kShortestStrobeUs = 30000;
    static constexpr int kUserDataBytes = 128;
    static constexpr int kFirstBackoffMs = 100;
    static constexpr int kLongestBackoffMs = 5000;

    explicit MindVisionCamera(camera::CameraParams const& params,
                              camera::VendorCameraSources sources = camera::vendorCameraDefaults());
    // Releases the camera and the buffer (the stream is not paused first).
    ~MindVisionCamera() override;

    // Starts the stream when a camera is initialised (level 0 on success, 2 on failure).
    void Open() override;
    // Stops the stream when a camera is initialised; the stream counts as stopped whatever the result.
    void Close() override;
    // One triggered frame, 8-bit grey or BGR, turned a quarter clockwise when is_cam_transpose; empty when
    // paused, without camera or when no frame came. timestamp is left unchanged.
    cv::Mat GetImage(unsigned long& timestamp) override;
    // Back to exp_set and gain_set with automatic exposure off.
    void SetOriginExposure() override;
    // Automatic exposure on (exp_set x 1000 us, gain_set); target_score is not used by this camera.
    void SetAutoExposure(double target_score) override;
    // Automatic exposure off, exposure_ms x 1000 us, gain.
    void SetExposureAndGain(int exposure_ms, int gain) override;

    // Broadcasts "exception"(code, level) and logs it, when level differs from the last one reported.
    void SendExc(int level);
    // Writes the nine intrinsics into the camera groups of this location in the installation file of the
    // robot type (none for types beginning "MW5827TB"); implausible values are refused with an error
    // line. camera_id is not used.
    void UpdateConfig(std::string const& camera_id, std::vector<double> const& values);

    // For tests and diagnostics.
    bool isOpen() const;
    bool isStreaming() const { return is_streaming_.load(std::memory_order_acquire); }
    int exceptionCode() const;
    // The strobe pulse width the next frame gets (microseconds).
    unsigned strobePulseWidth() const;

private:
    void Log(common::LogLevel level, std::string const& text) const;
    // The bodies of the operations; the caller holds camera_mutex_.
    void OpenMindVisionCameraLocked();
    void OpenLocked();
    void CloseLocked();
    bool CameraOp(int status);
    void SetExposureLocked(bool automatic, int exposure_ms, int gain);
    void ReadEmbeddedIntrinsics(std::string const& camera_id);
    // One reconnection step when its back-off has passed: true when the camera answers again.
    bool ReconnectLocked();
    // Whether a device the driver would take is listed.
    bool DevicePresentLocked();

    camera::VendorCameraSources sources_;
    mutable std::mutex camera_mutex_;
    bool is_open_ = false;                   // guarded by camera_mutex_
    std::atomic<bool> is_streaming_{false};  // written under camera_mutex_
    mvsdk::DeviceInfo device_info_{};        // guarded by camera_mutex_
    mvsdk::CameraHandle camera_handle_ = 0;  // guarded by camera_mutex_
    mvsdk::Capability capability_{};         // guarded by camera_mutex_
    mvsdk::FrameHead frame_head_{};          // guarded by camera_mutex_
    std::vector<unsigned char> rgb_buffer_;  // guarded by camera_mutex_
    bool reconnecting_ = false;              // guarded by camera_mutex_
    int backoff_ms_ = kFirstBackoffMs;       // guarded by camera_mutex_
    std::uint64_t next_try_ms_ = 0;          // guarded by camera_mutex_
    std::mutex exc_mutex_;
    int last_level_ = -1;  // guarded by exc_mutex_; -1: nothing reported yet
};
