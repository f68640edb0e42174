#pragma once
// ipCamera: the driver of camera_type 1, the network camera, over one IPC36MHandler. The handler is
// initialised (sockets bound, parameters sent) and the stream stopped when the driver is made; Open and
// Close start and stop the stream; GetImage hands over the newest decoded frame as an 8-bit grey
// picture and watches the camera.
//
// Reports on "exception", code 68 + location (locations 0 and 1) or 70 + location (from 2 on), each level
// once when it is raised and 0 once when it clears (never the same level twice in a row):
//   1 the handler could not bind its sockets (for the driver's lifetime);
//   3 nothing heard from the camera (no state message, no frame) for more than 3 s: the parameters are
//     sent again about once a second until it is heard; cleared when it is heard again;
//   2 open, camera heard, but no frame for more than 500 ms: the start command is sent again about once
//     a second; cleared by the next frame (or a new Open).
// The exposure and gain operations keep the interface's defaults: a network camera ignores them.
//
// Threading: constructor, GetImage and destructor on the camera worker's thread (the handler lives
// there); Open and Close on a task thread: opened_ is atomic, the handler posts their sends to its own
// thread. The levels and resend times belong to GetImage (worker thread); Open touches them under
// level_mutex_.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "yqCamera/RGBImageGrabber.h"
#include "yqCommon/log_level.h"

class IPHandler;

struct IpCameraSources {
    // Monotonic milliseconds (silence, frame gap, resends), shared with the handler. Default:
    // std::chrono::steady_clock.
    std::function<std::int64_t()> steadyMs;
};

class ipCamera : public RGBImageGrabber {
public:
    static constexpr int kFrameGapMs = 500;
    static constexpr int kSilenceMs = 3000;
    static constexpr int kResendMs = 1000;

    explicit ipCamera(camera::CameraParams const& params, IpCameraSources sources = {});
    // Sends stop, then frees the handler.
    ~ipCamera() override;

    void Open() override;
    void Close() override;
    // The newest frame as an 8-bit grey picture that owns its pixels, or an empty one; timestamp is left
    // as it is (frames carry no time, the worker stamps them).
    cv::Mat GetImage(unsigned long& timestamp) override;

    // Broadcasts "exception"(code, level) and logs it.
    void SendExc(int level);
    int exceptionCode() const;
    // The level last reported (0 at start).
    int level() const;
    IPHandler& handler() { return *handler_; }

private:
    void Log(common::LogLevel level, std::string const& text) const;
    // Reports level when it differs from the last one reported (level_mutex_ held).
    void RaiseLocked(int level);

    IpCameraSources sources_;
    std::unique_ptr<IPHandler> handler_;
    std::atomic<bool> opened_{false};
    bool initialized_ = false;
    mutable std::mutex level_mutex_;
    int level_ = 0;                       // guarded by level_mutex_
    std::int64_t frame_clock_ = 0;        // guarded by level_mutex_: Open or the last frame
    std::int64_t last_param_resend_ = 0;  // worker thread
    std::int64_t last_start_resend_ = 0;  // guarded by level_mutex_
};
