#pragma once
// ImpPinpoint: the tag pose module ("Pinpoint", library libyqPinpoint), the shell between the bus and
// the pose estimator QR_POSE::PinpointEstimator. It lets through only top-camera images (location 3)
// taken while the newest odometry is within the speed limits, feeds the estimator odometry, pauses and
// resumes relocalization with the mapping tasks, runs the tag-map build when the mapping module calls
// "map_path_info", and hands the estimator the top camera's description from the "Camera" section.
//
// Bus names (registered in the constructor; handlers run on their callers' threads):
//   "map_path_info"(QR_POSE::ImageInfo)  "change_map"(std::string)  "image_raw"(valgo::ImageItemPtr)
//   "task"(stTask: 901/904 start mapping, 902/905 end it, 906 cancels it)  "odometry"(algo::RobotState)
// Configuration: the "Camera" parser is registered here; the two speed limits ("max_linear_speed",
// "max_angular_speed", defaults 0.3 and 0.5; 0 or below switches a test off) come from the estimator's
// settings file.
//
// States: constructed (no estimator: handlers test and log, nothing else) -> initialize() (estimator
// made, handed the camera description) -> uninitialize() (estimator gone) -> initialize() again.
//
// Threading: estimator_lock_ is held shared by every handler for its whole run and exclusively by
// initialize() and uninitialize() only to swap the estimator in or out; the old estimator is destroyed
// after the lock is released (its destructor joins its worker, whose tasks may come back into this
// module's "task" handler). camera_mutex_ guards the camera description. Speeds, limits and log
// throttles are atomics.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "algo/foundation/utils.h"
#include "yqCommon/ImageItem.h"
#include "yqFramework/ModuleImpl.h"
#include "yqPinpoint/ImageInfo.h"

struct stTask;

namespace QR_POSE {
class PinpointEstimator;
}

class ImpPinpoint : public framework::ModuleImpl {
public:
    // What the module takes from its surroundings; empty members take the system's defaults.
    struct Sources {
        std::function<uint64_t()> clock;              // ms since the epoch: common::get_cur_ts
        std::function<void(std::string const&)> log;  // category "Pinpoint": the logging service
        std::function<std::unique_ptr<QR_POSE::PinpointEstimator>()> makeEstimator;  // default settings
        std::string settings_path;  // default: HOME + "/bralon/params/apriltag_info.json"
    };

    explicit ImpPinpoint(QString const& name);
    ImpPinpoint(QString const& name, Sources sources);
    ~ImpPinpoint() override;

    int initialize() override;  // always 0
    void uninitialize() override;

    void updateImagePath(QR_POSE::ImageInfo const& info);
    void change_map(std::string const& name);
    void UpdateImage(valgo::ImageItemPtr const& item);
    void UpdateTask(stTask const& task);
    void UpdateOdometry(algo::RobotState const& state);

    // Rebuilds the camera description: the first camera of the "Camera" section at location 3 (the
    // top camera), else the first camera, as compact JSON; an empty list keeps the previous one.
    void getCameraInfo();
    std::string cameraDescription() const;

    double maxLinearSpeed() const { return detect_max_linear_speed_.load(); }
    double maxAngularSpeed() const { return detect_max_angular_speed_.load(); }
    bool hasEstimator() const;

private:
    enum Throttle { kOdomOver, kImageNull, kImageLocation, kImageEmpty, kImageSpeed, kImageAccepted, kThrottles };
    bool allow(Throttle kind, uint64_t periodMs);
    void log(std::string const& text) const;
    uint64_t now() const;

    Sources sources_;
    mutable std::shared_mutex estimator_lock_;
    std::unique_ptr<QR_POSE::PinpointEstimator> estimator_;  // guarded by estimator_lock_
    mutable std::mutex camera_mutex_;
    std::string camera_description_;  // guarded by camera_mutex_
    std::string current_map_;         // the map "change_map" announced last; guarded by camera_mutex_
    std::atomic<double> last_angular_speed_{0.0};
    std::atomic<double> last_linear_speed_{0.0};
    std::atomic<double> detect_max_linear_speed_{0.3};
    std::atomic<double> detect_max_angular_speed_{0.5};
    std::atomic<uint64_t> last_logged_[kThrottles] = {};
};
