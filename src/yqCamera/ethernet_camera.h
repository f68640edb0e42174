#pragma once
// EthernetCamera: the driver of camera_type 4, the floor-code camera reached over Ethernet through the
// control library floorlens (platform/floorlens). Construction waits 4 s for the camera to settle (on
// the driver's sleep), binds the worker thread to a big core, opens the camera at device_params.ip, sets
// gain and exposure, moves the intrinsics stored in the camera into its entry of the "Camera"
// configuration (last in the list) when they are plausible, and starts capture. Open and Close switch
// the LED and the hand-out of pictures; GetImage reads one picture per call.
//
// States: not opened (the constructor found no camera; every GetImage reports level 1) / opened, not
// streaming (after construction and Close; GetImage returns empty images silently) / streaming (after
// Open; frame statistics count from the first picture since).
//
// Reports on "exception", code 68 + location (locations 0 and 1) or 70 + location (from 2 on): 1 on
// every GetImage without a camera, 0 on Open.
//
// Threading: construction, GetImage and destruction on the worker thread; Open and Close may come from
// the camera module's task threads and touch only the atomic is_streaming_ and first_frame_index_ and
// the LED (the library serialises its calls); the other statistics belong to GetImage.

#include <atomic>
#include <cstdint>
#include <string>

#include "floorlens/floorlens.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCamera/vendor_camera_utils.h"

class EthernetCamera : public RGBImageGrabber {
public:
    static constexpr int kSettleMs = 4000;
    static constexpr int kPictureWait = 500;
    static constexpr int kSlowReadMs = 50;
    static constexpr std::uint64_t kStampOffsetMs = 60;

    explicit EthernetCamera(camera::CameraParams const& params,
                            camera::VendorCameraSources sources = camera::vendorCameraDefaults());
    ~EthernetCamera() override;

    void Open() override;
    void Close() override;
    // One 8-bit grey picture of the camera's size, or an empty image (no camera, not streaming, read
    // failed). While streaming, timestamp is set to the time after the read minus 60 ms.
    cv::Mat GetImage(unsigned long& timestamp) override;

    void SendExc(int level);

    // The statistics of the last picture's log line (tests and diagnostics).
    int frameRate() const { return last_rate_; }
    double skip() const { return last_skip_; }
    bool isOpen() const { return is_open_; }

private:
    void Log(common::LogLevel level, std::string const& text) const;
    void ReadIntrinsics();

    camera::VendorCameraSources sources_;
    floorlens::FloorlensDevice* camera_handle_ = nullptr;
    std::atomic<bool> is_streaming_{false};
    bool is_open_ = false;
    std::atomic<std::int32_t> first_frame_index_{-1};
    std::uint64_t first_frame_time_ = 0;
    std::int32_t frame_count_ = 0;
    int last_rate_ = 0;
    double last_skip_ = 0.0;
};
