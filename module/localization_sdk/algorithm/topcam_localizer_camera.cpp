// Top-camera localizer: the exposure control on each image, the floor-code tasks and the floor-code
// control of each publication cycle.
#include <opencv2/core.hpp>

#include <sstream>

#include "algorithm/receivers.h"
#include "algorithm/sdk_names.h"
#include "algorithm/topcam_localizer.h"
#include "glimpse/Logger.h"
#include "markscan/detector.h"
#include "topcam_localizer_log.h"
#include "yqTapebox/CamAutoAdjust.h"

namespace localizer {

// Runs on the caller's thread and does two things under image_mutex_: it hands the frame to the
// receiver from which the image worker feeds the engine, then decides whether the camera needs a
// new exposure and gain.
void TopcamLocalization::CB_TopImage(const std::shared_ptr<sdk::algo::ImageItem>& item) {
    if (item == nullptr) return;
    std::lock_guard<std::mutex> lock(image_mutex_);
    if (item->id != camera_location_ || item->image.empty()) return;
    resources_->top_image->callBackImg(item->image);

    // Blocking the camera control, or having no adjuster before the first configuration, stops
    // only the exposure part; the frame has already gone to the receiver.
    if (cam_ctrl_blocked_ || auto_adjust_ == nullptr) return;
    exposure_gain_ = usableExposure(exposure_gain_);
    std::pair<int, int> const next = auto_adjust_->ParaGen(item->image, exposure_gain_);
    // The adjuster's proposal is dropped in a zone. The zone's values are cut to whole numbers, so
    // 10.9 is sent as 10, and they stay in exposure_gain_, from where the automatic control goes
    // on once the robot has left the zone.
    if (manual_cam_) {
        // Inside a camera-control zone the zone's setting is sent with every image.
        exposure_gain_ = {static_cast<int>(manual_exposure_.load()), static_cast<int>(manual_gain_.load())};
        sendCamera(0, true, exposure_gain_.first, exposure_gain_.second);
        return;
    }
    if (next != exposure_gain_) {
        exposure_gain_ = next;
        info("CAA", "New exposure and gain: (" + std::to_string(next.first) + "," + std::to_string(next.second) + ")");
        sendCamera(0, true, next.first, next.second);
    }
}

// Command 2201 begins a floor-code task, 2202 ends one and 99 cancels one; other commands are only
// logged. The notification echoes the command and task id after qr_mutex_ has been released.
void TopcamLocalization::SetTask(const int& command, const int&, const std::string& task_id, const std::string&) {
    info("QR_TASK:", "recv task");
    auto notify = [this, command](std::string const& id) {
        YqQrTask task{};
        task.code = command;
        task.text = id.c_str();
        task.length = static_cast<int32_t>(id.size());
        send(*this, name::qr_task, task);
    };
    if (command == 2201) {
        info("QR_TASK:", "recv begin");
        {
            std::lock_guard<std::mutex> lock(qr_mutex_);
            qr_task_active_ = true;
            qr_task_id_ = task_id;
        }
        notify(task_id);
    } else if (command == 2202 || command == 99) {
        // An end command closes whatever task is active, but a cancel must name the stored id:
        // with "A" stored, 99 for "B" returns without a notification.
        bool closes = command == 2202;
        if (command == 99) {
            std::lock_guard<std::mutex> lock(qr_mutex_);
            closes = task_id == qr_task_id_;
        }
        // A cancel of another task is none of this localizer's business.
        if (!closes) return;
        info("QR_TASK:", "recv end");
        {
            std::lock_guard<std::mutex> lock(qr_mutex_);
            qr_task_active_ = false;
            // After a task ends, the pose is no longer snapped to the floor code. QrCtrl() allows
            // snapping again once the robot is outside the zones, so it stays off for the rest of
            // this visit.
            apply_qr_calib_ = false;
            qr_task_id_ = task_id;
        }
        notify(task_id);
    }
    info("QR_TASK:", "task end");
}

std::shared_ptr<mark_scan::Detector> TopcamLocalization::detectorFor(std::string const& folder) {
    // A failed creation is remembered as well, so a folder without a usable detector is tried and
    // logged once, not in each publication cycle. A different folder name starts a new attempt.
    if (folder == detector_folder_ && (detector_ != nullptr || detector_failed_)) return detector_;
    detector_folder_ = folder;
    std::string reason;
    detector_ = mark_scan::Detector::CreateDetector(folder, &reason);
    detector_failed_ = detector_ == nullptr;
    if (detector_failed_) error("QR_TASK:", "no floor-code detector: " + reason);
    return detector_;
}

// Works in stages: find the zone at the pose, hand its exposure to CB_TopImage(), detect the floor
// code, report it to an active task, and snap the pose if that is allowed. Each early return
// leaves the pose as it came in.
void TopcamLocalization::QrCtrl(Eigen::Vector3d& pose) {
    std::vector<CamManCtrlRegion> regions;
    double offset[2];
    {
        std::lock_guard<std::mutex> lock(vision_mutex_);
        regions = cam_regions_;
        offset[0] = qr_calib_offset_[0];
        offset[1] = qr_calib_offset_[1];
    }
    info("Man Cam Set", "cam_man_ctrl_region.size():" + std::to_string(regions.size()));
    CamManCtrlRegion const* zone = nullptr;
    // Where zones overlap, the first one in the list wins.
    for (CamManCtrlRegion const& r : regions) {
        if (r.zone.contains(Eigen::Vector2d(pose[0], pose[1]))) {
            zone = &r;
            break;
        }
    }
    if (zone == nullptr) {
        manual_cam_ = false;
        std::lock_guard<std::mutex> lock(qr_mutex_);
        apply_qr_calib_ = true;
        return;
    }
    manual_exposure_ = zone->exposure;
    manual_gain_ = zone->gain;
    // Set after the exposure and gain, so an image handler that sees the flag does not pick up
    // values from before this zone.
    manual_cam_ = true;
    {
        std::ostringstream line;
        line << "man set cam: (" << zone->exposure << "," << zone->gain << ")";
        info("Man Cam Set", line.str());
    }
    if (zone->only_set_expo) return;

    cv::Mat const image = resources_->top_image->image();
    std::string folder;
    std::vector<double> intrinsic, distortion;
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        // The detector's parameters belong to the vision map, under the map root.
        if (!config_.map_path.empty()) folder = config_.map_path + "/vismap/detector_param";
        intrinsic = cam_intrinsic_;
        distortion = cam_distortion_;
    }
    if (folder.empty()) return;
    std::shared_ptr<mark_scan::Detector> const detector = detectorFor(folder);
    if (detector == nullptr) return;
    // Repeated in each cycle because the detector is cached by folder: a new camera calibration
    // would otherwise not reach a detector that already exists.
    if (!intrinsic.empty()) detector->SetCamera(intrinsic, distortion);
    std::vector<mark_scan::TagDetection> const found = detector->DetectImage(image, false, "detect");
    if (found.empty() || found.front().poses.empty()) {
        info("QR_TASK:", "Detect failed");
        return;
    }
    // Uses the first pose of the first tag found. Its elements are read as float, with the
    // rotation in the left three columns and the translation in column 3.
    cv::Mat const& M = found.front().poses.front();
    cv::Matx33f R;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R(r, c) = M.at<float>(r, c);
    }
    cv::Vec3f const rpy = Rotation2Euler(R);
    double t[3] = {M.at<float>(0, 3), M.at<float>(1, 3), rpy[2]};
    {
        std::ostringstream detected;
        detected << "pose: " << M;
        info("QR_TASK:", detected.str());
        detected.str("");
        detected << "rpy: [" << rpy[0] << ", " << rpy[1] << ", " << rpy[2] << "]";
        info("QR_TASK:", detected.str());
        detected.str("");
        detected << "t  : [" << t[0] << ", " << t[1] << ", " << t[2] << "]";
        info("QR_TASK:", detected.str());
    }
    // The map's calibration offset shifts the position but not the yaw: a detection at (0.10,
    // 0.05) with offset (0.02, -0.01) becomes (0.12, 0.04).
    t[0] += offset[0];
    t[1] += offset[1];
    {
        std::lock_guard<std::mutex> lock(qr_mutex_);
        // Sent while qr_mutex_ is held, so the task cannot be closed between the test and the
        // report.
        if (qr_task_active_) send(*this, name::qr_result, YqQrResult{t[0], t[1], t[2]});
    }
    auto vec = [](Eigen::Vector3d const& v) {
        std::ostringstream out;
        out << v[0] << " " << v[1] << " " << v[2];
        return out.str();
    };
    info("QR_TASK:", "Detect suc");
    info("QR_TASK:", "bef Qr calib: " + vec(pose));
    std::ostringstream target, bias, lateral;
    target << "reg.target:" << zone->target[0] << "," << zone->target[1] << "," << zone->target[2];
    bias << "reg.bias:" << zone->bias[0] << "," << zone->bias[1];
    lateral << "t[1]:" << t[1];
    info("QR_TASK:", target.str());
    info("QR_TASK:", bias.str());
    info("QR_TASK:", lateral.str());

    Eigen::Vector3d snapped = pose;
    // Works on a copy. Only the sideways offset t[1] of the detection goes in, and the yaw is
    // passed by value from the incoming pose, so snapping changes x and y but not the heading.
    snapToFloorCode(snapped[0], snapped[1], pose[2], t[1], zone->bias[1], zone->target[0], zone->target[1]);
    bool apply = false;
    {
        std::lock_guard<std::mutex> lock(qr_mutex_);
        apply = apply_qr_calib_;
    }
    // When snapping is off, the pose stays as it was and the "aft" line below repeats the "bef"
    // one.
    if (apply) pose = snapped;
    info("QR_TASK:", "aft Qr calib: " + vec(pose));
}

}  // namespace localizer
