#pragma once
// DcApiCamera: the driver of camera_type 5, a depth camera with a colour stream and an inertial unit,
// reached through the interface library Irisapi (platform/irisapi). The device runs from construction
// to destruction: construction lists and opens it (always at "127.0.0.1", port 1005), puts a fixed set
// of device values in place (written only where the device differs), reads its intrinsics and
// extrinsics, broadcasts them on "camera_info", writes the colour intrinsics (scaled to 1280 wide) into
// the installation file, registers the callbacks and starts the stream and the IMU. Open and Close do
// nothing.
//
// Frames: the library's frame callback keeps a deep copy of the newest colour frame; GetImage hands each
// frame out once, as grey (a 1920-wide frame scaled to 1280 x 720 at the top of a black 1280 x 1024
// image), publishes the full-size grey frame on "image_raw" with location 3 (the tag module's top
// camera), and returns an empty image when no new frame came, so that a dead camera is seen by the
// worker's watchdog. IMU samples go out unchanged on "IMU" on the library's thread.
//
// Reports on "exception" with code 67 + location: 1 no device or open failed, 0 opened and set up, and
// the level of a failed value command (1 not supported, 6 reconnecting, 8 others).
//
// Threading: construction, GetImage and destruction on the worker thread; the three callbacks on the
// library's threads. frame_mutex_ guards latest_frame_ and frame_stamp_ and is held only to store or
// take a frame; camera_status_ is atomic. The library calls no callback after DcCloseDevice returns.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "irisapi/irisapi.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCamera/vendor_camera_utils.h"

// The device's calibration as broadcast on "camera_info" (no module of the system registers the name).
struct CameraInfo {
    float depth_intr[9] = {};  // fx, fy, cx, cy, k1..k5
    float rgb_intr[9] = {};
    bool is_valid = false;
    float extric_r[9] = {};  // 3 x 3 rotation as the device gives it
    float extric_t[3] = {};
    std::int32_t location = 0;
};

class DcApiCamera : public RGBImageGrabber {
public:
    static constexpr char const* kDeviceAddress = "127.0.0.1";
    static constexpr int kDevicePort = 1005;
    static constexpr int kRawLocation = 3;  // "image_raw" always carries the top camera's location

    explicit DcApiCamera(camera::CameraParams const& params,
                         camera::VendorCameraSources sources = camera::vendorCameraDefaults());
    ~DcApiCamera() override;

    void Open() override {}
    void Close() override {}
    // The newest colour frame not handed out yet, as described above; empty when none came since the last
    // call (timestamp then left unchanged), else timestamp = the frame's stamp in ms.
    cv::Mat GetImage(unsigned long& timestamp) override;
    void SetOriginExposure() override {}
    void SetAutoExposure(double /*target_score*/) override {}
    void SetExposureAndGain(int /*exposure*/, int /*gain*/) override {}

    bool OpenDcApiCamera();
    bool InitDepthCamera();
    bool SetValue(int command, int value);
    bool SetValue(int command, float value);
    bool SetValue(int command, bool value);
    bool SetValue(int command, std::string const& value);
    bool GetValue(int command, irisapi::YqIntValueInfo* out);
    bool GetValue(int command, bool* out);
    bool GetValue(int command, irisapi::YqFloatValueInfo* out);
    bool GetValue(int command, char** out);
    bool GetValue(int command, void** out);
    bool VerifyAndSetBool(int read_command, bool expected, int write_command, bool value, int unused, bool invert);
    bool OpenStreams();
    bool CloseStreams();
    bool HasRgbAbility() const { return true; }
    static std::uint64_t GenCmdUniqueCode(unsigned operation, unsigned command);
    // False for state 0; otherwise logs, reports (67 + location, level) and returns true.
    bool CheckError(irisapi::YQ_STATE state, std::uint32_t operation, std::uint32_t command);
    // Writes the nine values into the camera groups of this location in the installation file of the
    // robot type; implausible values are refused with an error line. name is not used.
    void UpdateConfig(std::string const& name, std::vector<double> const& values);
    void SendExc(int level);

    static void StatusCallBack(irisapi::CameraStatus* status, void* user);
    static void FrameCallBack(irisapi::FrameInfo* frame, void* user);
    static void IMUCallBack(YqImuData* imu, void* user);

    // For tests and diagnostics.
    bool ready() const { return is_ready_; }
    std::int32_t cameraStatus() const { return camera_status_.load(); }
    CameraInfo cameraInfo() const { return camera_info_; }
    std::set<std::uint64_t> failedCommands() const;

private:
    void Log(common::LogLevel level, std::string const& text) const;
    void Report(int level);  // "exception"(67 + location, level)
    // Reads an integer command and writes target when the read succeeded and the value differs.
    void EnsureInt(int command, int target);

    camera::VendorCameraSources sources_;
    irisapi::DeviceHandle device_handle_ = 0;
    mutable std::mutex frame_mutex_;
    cv::Mat latest_frame_;           // guarded by frame_mutex_
    std::uint64_t frame_stamp_ = 0;  // guarded by frame_mutex_; 0: no frame waiting
    std::atomic<std::int32_t> camera_status_{0};
    bool is_ready_ = false;
    mutable std::mutex failed_mutex_;
    std::set<std::uint64_t> failed_commands_;  // guarded by failed_mutex_
    CameraInfo camera_info_;
};
