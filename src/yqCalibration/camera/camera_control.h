#pragma once
// calibration::CameraControl: the camera machinery of the procedures that measure on live images of one
// camera (chessboard extrinsics, distortion check): switching the camera on and off through camera tasks
// on "task" (700 open, 701 close, 707 exposure), the slot of the newest image of the procedure's camera
// (fed from "image"), the camera's record of the "Camera" configuration, and the search for the exposure
// at which the image's mean brightness is near a target.
//
// Ending: End() sends the configured exposure back (once, when the record was read and an exposure was
// sent since) and closes the camera; every way a run ends goes through it, a cancel and the destructor
// of the procedure included. A camera whose record serves localization (for_localization) is never
// closed here: the localization keeps using it.
//
// Threading: UpdateImage() runs on the camera module's thread; everything else on the calibration
// worker. image_mutex_ guards only the image slot and is never held while an image is examined or a
// task is sent.

#include <memory>
#include <mutex>

#include "params_parser/CameraParser.h"
#include "yqCommon/ImageItem.h"

namespace calibration {

class CameraControl {
public:
    // target: the mean brightness the exposure search aims at.
    explicit CameraControl(int target = 128) : target_(target) {}

    void SetLocation(int location) { location_ = location; }
    int location() const { return location_; }

    // The bus handler of "image": keeps the item when it is of this camera (empty items dropped).
    void UpdateImage(valgo::ImageItemPtr const& item);
    // The newest image not yet taken, or an empty pointer; each image is handed out once.
    valgo::ImageItemPtr TakeImage();
    bool HasNewImage();

    // Broadcasts the camera task 700 (open) or 701 (close) for the location and logs it. A close of a
    // camera that serves localization is not sent.
    void ControlCamera(bool open) const;
    // Broadcasts 707 with the parameter "exposure" and logs "调整曝光值为: " + value.
    void SetExposure(int exposure);
    // One step of the exposure search on image (mean of the first channel); true once the search has
    // ended (brightness within 4 of the target, or a limit 10 or 120 reached). Evaluates the first image
    // offered and then one in six; an empty image is refused (false, logged, nothing sent).
    bool AdjustExposure(cv::Mat const& image);

    // Reads the record of the location from the "Camera" configuration; false when none matches.
    bool LoadCameraParams();
    bool params_loaded() const { return params_loaded_; }
    camera::CameraParams const& params() const { return params_; }
    void SetParams(camera::CameraParams const& params);

    bool exposure_ready() const { return exposure_ready_; }
    void set_exposure_ready(bool ready) { exposure_ready_ = ready; }
    int exposure() const { return exposure_; }

    // The end of a run: configured exposure back (when one was changed and the record was read), then
    // the camera closed (unless it serves localization). Safe to call again: the exposure goes back once.
    void End();

private:
    int target_;
    int location_ = 0;
    std::mutex image_mutex_;
    valgo::ImageItemPtr image_;   // guarded by image_mutex_
    bool has_new_image_ = false;  // guarded by image_mutex_
    camera::CameraParams params_;
    bool params_loaded_ = false;
    int exposure_ = 0;
    int exposure_skip_ = 5;
    bool exposure_ready_ = false;
    bool exposure_changed_ = false;  // an exposure other than the configured one was sent
};

}  // namespace calibration
