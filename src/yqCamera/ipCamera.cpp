// ipCamera: the handler's set-up, the camera watch with its levels and resends, frames to grey pictures.
#include "yqCamera/ipCamera.h"

#include <QImage>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstring>
#include <sstream>

#include "yqCamera/CameraFactory.h"
#include "yqCamera/IPC36MHandler.h"
#include "yqFramework/ModuleImpl.h"

namespace {

camera::GrabberRegistrar const kIpCameraRegistrar(camera::kIpCamera, &camera::makeGrabber<ipCamera>);

}  // namespace

ipCamera::ipCamera(camera::CameraParams const& params, IpCameraSources sources)
    : RGBImageGrabber(params), sources_(std::move(sources)) {
    // Filled in before the handler is made, since the handler receives the same clock and the
    // driver calls it without a check.
    if (!sources_.steadyMs) {
        sources_.steadyMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    std::ostringstream form;
    form << params_;
    Log(common::info, "IP camera params: \n" + form.str());
    handler_ = std::make_unique<IPC36MHandler>(params_, sources_.steadyMs);
    initialized_ = handler_->Init();
    if (initialized_) {
        handler_->Close();
        Log(common::info, "After init camera");
    }
    // All three times start now, so the time spent on initialising does not count as a gap.
    std::int64_t const now = sources_.steadyMs();
    frame_clock_ = now;
    last_param_resend_ = now;
    last_start_resend_ = now;
}

ipCamera::~ipCamera() {
    handler_->Close();
    handler_.reset();
}

void ipCamera::Log(common::LogLevel level, std::string const& text) const {
    std::string line = "Location " + std::to_string(params_.device_params.location) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("camera"),
                                       level, line);
}

int ipCamera::exceptionCode() const {
    int const location = params_.device_params.location;
    // Location 1 gives 69 and location 2 gives 72.
    return location <= 1 ? 68 + location : 70 + location;
}

int ipCamera::level() const {
    std::lock_guard<std::mutex> lock(level_mutex_);
    return level_;
}

void ipCamera::SendExc(int level) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), exceptionCode(), level);
    Log(common::error, "send exc, module: " + std::to_string(exceptionCode()) + " exc: " + std::to_string(level));
}

// The report goes out while level_mutex_ is held. The mutex is not recursive, so nothing that runs
// synchronously inside the report may call level(), Open or GetImage on this object.
void ipCamera::RaiseLocked(int level) {
    if (level_ == level) return;
    level_ = level;
    SendExc(level);
}

void ipCamera::Open() {
    opened_ = true;
    handler_->Open(0);
    {
        std::lock_guard<std::mutex> lock(level_mutex_);
        std::int64_t const now = sources_.steadyMs();
        // The gap is counted from this Open, which gives the first frame the full 500 ms before
        // level 2.
        frame_clock_ = now;
        last_start_resend_ = now;
        // A new Open ends the wait for frames of the last one; a dead or unbound camera stays reported.
        if (level_ == 2) RaiseLocked(0);
    }
    Log(common::info, "Open camera set exp: " + std::to_string(params_.exp_set));
}

void ipCamera::Close() {
    // Cleared before the stream stops, so the missing frames of a closed camera do not raise level
    // 2.
    opened_ = false;
    handler_->Close();
    Log(common::info, "Close camera");
}

// The checks run by rank: unbound handler, silent camera, closed driver, missing frames. The
// silence check comes before the opened_ test, so a dead camera is reported while closed too. The
// time is taken once at the start and serves every comparison in the call.
cv::Mat ipCamera::GetImage(unsigned long& /*timestamp*/) {
    std::int64_t const now = sources_.steadyMs();
    std::unique_lock<std::mutex> lock(level_mutex_);
    if (!initialized_) {
        RaiseLocked(1);
        return {};
    }
    if (handler_->activityElapsedMs() > kSilenceMs) {
        if (level_ != 3) {
            RaiseLocked(3);
            // Set back by one full interval, so the test below holds at once and the first resend
            // goes out in the same call that raises the level.
            last_param_resend_ = now - kResendMs;
        }
        if (now - last_param_resend_ >= kResendMs) {
            last_param_resend_ = now;
            // Released for the handler call, so that Open and level() on other threads need not
            // wait for it.
            lock.unlock();
            handler_->ReInit();
        }
        return {};
    }
    if (level_ == 3) {
        RaiseLocked(0);
        // Frames are due from now on, not since before the silence.
        frame_clock_ = now;
    }
    if (!opened_) return {};

    QImage image;
    int extra = 0;
    lock.unlock();
    // Also called without the lock; an Open may therefore change the level or the frame clock in
    // the meantime, and both are read again after locking.
    int const answer = handler_->GetOneFramePic(&image, nullptr, extra);
    lock.lock();
    if (answer != 0) {
        // With the last frame at 10000 ms, nothing happens at 10500; at 10501 level 2 is raised
        // and the start command is sent, and the next one is due from 11501 on.
        if (now - frame_clock_ > kFrameGapMs) {
            if (level_ != 2) {
                Log(common::warn, "get image failed, ret_submit: " + std::to_string(answer));
                RaiseLocked(2);
                last_start_resend_ = now - kResendMs;
            }
            if (now - last_start_resend_ >= kResendMs) {
                last_start_resend_ = now;
                lock.unlock();
                handler_->Open(0);
            }
        }
        return {};
    }
    frame_clock_ = now;
    if (level_ == 2) RaiseLocked(0);
    lock.unlock();
    // An answer of 0 with no picture still counts as a frame: the clock has been moved and level 2
    // cleared, and only the result is empty.
    if (image.isNull()) return {};
    if (image.format() != QImage::Format_Grayscale8) image = image.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat picture(image.height(), image.width(), CV_8UC1);
    // Copied row by row because QImage pads its lines to a multiple of 4 bytes while the new Mat
    // does not: a width of 642 takes 644 bytes in the QImage.
    for (int r = 0; r < image.height(); ++r) {
        std::memcpy(picture.ptr(r), image.constScanLine(r), static_cast<std::size_t>(image.width()));
    }
    return picture;
}
