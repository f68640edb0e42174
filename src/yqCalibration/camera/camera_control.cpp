// CameraControl: camera tasks, the image slot and the exposure search of the live-image procedures.

#include "yqCalibration/camera/camera_control.h"

#include <QString>

#include <vector>

#include <opencv2/core.hpp>

#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {

namespace {

// The exposure search never sends a value outside 10 to 120. A mean brightness within 4 of the
// target ends it, so with the default target of 128 that is 124 to 132. Five images are passed
// over between two evaluations.
constexpr int kExposureFloor = 10;
constexpr int kExposureCeiling = 120;
constexpr int kExposureTolerance = 4;
constexpr int kExposureSkip = 5;

// The camera's location travels as the task's sub_command. A null exposure leaves the parameter
// out, as for open and close.
void sendCameraTask(int command, int location, int const* exposure) {
    stTask task;
    task.command = command;
    task.sub_command = location;
    if (exposure != nullptr) task.setParam("exposure", VosVariant(*exposure));
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

}  // namespace

void CameraControl::UpdateImage(valgo::ImageItemPtr const& item) {
    // Runs before the lock, so items of other cameras never touch the slot. A newer image replaces
    // one not yet taken.
    if (!item || item->location != location_) return;
    std::lock_guard<std::mutex> lock(image_mutex_);
    image_ = item;
    has_new_image_ = true;
}

bool CameraControl::HasNewImage() {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return has_new_image_;
}

valgo::ImageItemPtr CameraControl::TakeImage() {
    std::lock_guard<std::mutex> lock(image_mutex_);
    // The flag, not the pointer, tells whether an image is new: image_ keeps its reference after
    // it was handed out.
    if (!has_new_image_) return nullptr;
    has_new_image_ = false;
    return image_;
}

void CameraControl::ControlCamera(bool open) const {
    if (!open && params_loaded_ && params_.for_localization) {
        // Closing it would end the localization that runs on this camera.
        return;
    }
    sendCameraTask(
        open ? static_cast<int>(emCameraCommand::CMD_CameraOpen) : static_cast<int>(emCameraCommand::CMD_CameraClose),
        location_, nullptr);
    CalibLog(common::info, open ? "打开相机" : "关闭相机");
}

void CameraControl::SetExposure(int exposure) {
    sendCameraTask(static_cast<int>(emCameraCommand::CMD_CameraExposureAndGain), location_, &exposure);
    // Without a record there is no configured value to compare with, so any exposure counts as
    // changed. Sending the configured value clears the flag.
    exposure_changed_ = !params_loaded_ || exposure != params_.exp_set;
    CalibLog(common::info, "调整曝光值为: " + std::to_string(exposure), Echo::kPlain);
}

bool CameraControl::AdjustExposure(cv::Mat const& image) {
    if (exposure_skip_ < kExposureSkip) {
        ++exposure_skip_;
        return false;
    }
    exposure_skip_ = 0;
    if (image.empty()) {
        CalibLog(common::warn, "empty image left out of the exposure search");
        return false;
    }
    int const score = static_cast<int>(cv::mean(image)[0]);
    CalibLog(common::info, "score: " + std::to_string(score));
    // Half the brightness error is added to the exposure. With target 128, exposure 40 and a mean
    // of 100.7, score is 100, d is 28 and next is 54.
    int const d = target_ - score;
    if (d >= -kExposureTolerance && d <= kExposureTolerance) return true;
    int const next = static_cast<int>(exposure_ + 0.5 * d);
    // A limit ends the search even though the brightness is still off target, since no further
    // step is possible in that direction.
    if (next < kExposureFloor) {
        SetExposure(kExposureFloor);
        return true;
    }
    if (next > kExposureCeiling) {
        SetExposure(kExposureCeiling);
        return true;
    }
    if (next == exposure_) return false;
    exposure_ = next;
    SetExposure(next);
    return false;
}

void CameraControl::SetParams(camera::CameraParams const& params) {
    params_ = params;
    params_loaded_ = true;
    // The search starts from the configured exposure, so the record has to be set before the first
    // AdjustExposure.
    exposure_ = params.exp_set;
}

bool CameraControl::LoadCameraParams() {
    std::vector<camera::CameraParams> cameras;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras);
    for (auto const& c : cameras) {
        if (c.device_params.location == location_) {
            SetParams(c);
            return true;
        }
    }
    return false;
}

void CameraControl::End() {
    // Goes out before the close.
    if (params_loaded_ && exposure_changed_) SetExposure(params_.exp_set);
    exposure_changed_ = false;
    ControlCamera(false);
}

}  // namespace calibration
