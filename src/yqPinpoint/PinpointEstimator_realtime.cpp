// Pose estimator: the real-time worker, its detection state machine and the vehicle pose from a tag.
#include <Eigen/Geometry>

#include <cmath>
#include <iostream>
#include <sstream>

#include "yqCommon/ImageItem.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace QR_POSE {

namespace {

// Watches for the latest camera image on a worker loop, derives the vehicle pose from the first
// tag in it and publishes that pose as a relocalization task. A small state machine limits
// publishing to the first sighting after a loss and one more once the sighting is stable.
// Estimation runs under image_mutex_ and only collects messages; they are sent after the lock is
// released. While a mapping run is active, no pose is estimated. A map switch is added when the
// map name differs from the one at the last publication.
constexpr int32_t kRelocateCommand = 1;
constexpr int32_t kSwitchMapCommand = 14;
constexpr int kRelocStatusPublished = 1;

// Transposing puts a column vector on one log line; streamed directly, each coefficient would
// start a new line.
template <class V>
std::string row(V const& v) {
    std::ostringstream text;
    text << v.transpose();
    return text.str();
}

}  // namespace

// What one step publishes, sent after the step has released image_mutex_: the relocalization task,
// then the status, then the map switch (when there is one).
struct PinpointEstimator::Outgoing {
    // The order matters: send() reports the status right after the task at index 0, so the
    // relocalization has to be added first.
    std::vector<stTask> tasks;
    bool status{false};
};

// Only the newest image is kept, so one the worker has not yet picked up is replaced. The pointer
// is shared and the pixels are not copied. The call can block for as long as an estimate runs,
// since the worker holds the same mutex.
void PinpointEstimator::handOverImage(std::shared_ptr<valgo::ImageItem> const& item) {
    std::lock_guard<std::mutex> lock(image_mutex_);
    latest_image_ = item;
    image_pending_.store(true, std::memory_order_release);
}

// Must be called without image_mutex_, so that a slow receiver does not hold up new images and a
// callback may call back into the estimator.
void PinpointEstimator::send(Outgoing& outgoing) {
    for (std::size_t i = 0; i < outgoing.tasks.size(); ++i) {
        if (options_.send_task) {
            options_.send_task(outgoing.tasks[i]);
        } else {
            framework::ModuleImpl::call(YQ_SENDER, "task", outgoing.tasks[i]);
        }
        if (i == 0 && outgoing.status) {
            int status = kRelocStatusPublished;
            if (options_.reloc_status) {
                options_.reloc_status(status);
            } else {
                framework::ModuleImpl::call(YQ_SENDER, "QRRelocStatus", status);
            }
        }
    }
}

// The loop ends when pause() returns false, which is checked at every wait.
void PinpointEstimator::realtimeLoop() {
    if (!pause(options_.start_delay_ms)) return;
    for (;;) {
        if (mapping_.load(std::memory_order_acquire)) {
            uint64_t const ended = mapping_ended_at_.load();
            uint64_t const t = now();
            // An end stamp of 0 means the run has not ended, and a map still being built holds the
            // timeout off. Testing t >= ended first keeps the unsigned difference from wrapping if
            // the clock steps back. With a wait of 5000 ms and an end at 10000, the loop resumes
            // from 15000 on.
            if (ended != 0 && !building_.load() && t >= ended &&
                t - ended >= static_cast<uint64_t>(options_.map_info_wait_ms)) {
                // The run ended but its map information never came: relocalization must not stay
                // paused for good.
                mapping_ended_at_.store(0);
                // The end stamp is already cleared at this point, so a later run cannot time out
                // on the end of this one.
                mapping_.store(false);
                log("no map information " + std::to_string(t - ended) +
                    " ms after the mapping run ended, resume realtime relocalization");
                continue;
            }
            std::cout << "mapping...  continue" << std::endl;
            if (!pause(300)) return;
            continue;
        }
        if (!image_pending_.load(std::memory_order_acquire)) {
            if (!pause(100)) return;
            continue;
        }
        Outgoing outgoing;
        {
            std::lock_guard<std::mutex> lock(image_mutex_);
            std::shared_ptr<valgo::ImageItem> const item = latest_image_;
            if (item && !item->image.empty()) realTimeEstimate(item, outgoing);
            // Cleared under the lock that handOverImage also takes. An image arriving during the
            // estimate waits for the lock and sets the flag afterwards, so its signal is not lost.
            // The flag is also cleared for an empty image, which would otherwise be retried
            // without end.
            image_pending_.store(false, std::memory_order_release);
        }
        send(outgoing);
        if (!pause(5)) return;
    }
}

// Runs one pass of the worker on the caller's thread with the given image. It leaves latest_image_
// and the pending flag alone, but it moves the same detection counters as the worker.
void PinpointEstimator::realTimeStep(std::shared_ptr<valgo::ImageItem> const& item) {
    Outgoing outgoing;
    {
        std::lock_guard<std::mutex> lock(image_mutex_);
        if (item && !item->image.empty()) realTimeEstimate(item, outgoing);
    }
    send(outgoing);
}

// The caller must hold image_mutex_, which guards the counters and flags of the state machine.
// With a detection threshold of 3, sighting 1 publishes, sighting 2 is skipped, sighting 3
// publishes and marks the state stable, and later ones are skipped until the tag is lost.
void PinpointEstimator::realTimeEstimate(std::shared_ptr<valgo::ImageItem> const& item, Outgoing& outgoing) {
    // Checked again here because a mapping run can start after the loop's own check, and
    // realTimeStep makes none.
    if (mapping_.load(std::memory_order_acquire)) {
        std::cout << "mapping, stop real time estimate" << std::endl;
        return;
    }
    if (!qr_map_loaded_) {
        log("qr map data not loaded.");
        return;
    }
    if (item->image.empty()) return;
    uint64_t const imageTs = item->timestamp;
    std::vector<TagPoseResult> const results = parsePinpointLocked(item->image);
    // An empty result counts as a loss whatever its cause, including missing camera data.
    if (results.empty()) {
        if (!last_success_) {
            detected_count_ = 0;
            failed_count_ = 0;
            stable_published_ = false;
            return;
        }
        ++failed_count_;
        // Short dropouts keep the detected state. With a threshold of 3, two misses in a row
        // change nothing but failed_count_, and the third resets everything, so the next sighting
        // publishes at once. A valid sighting in between sets the count back to 0.
        if (failed_count_ < reloc_lost_count_threshold_) {
            log("detect lost once, keep detected state. fail_count=" + std::to_string(failed_count_) +
                ", threshold=" + std::to_string(reloc_lost_count_threshold_));
            return;
        }
        log("continuous lost -> reset detect state. fail_count=" + std::to_string(failed_count_) +
            ", threshold=" + std::to_string(reloc_lost_count_threshold_));
        last_success_ = false;
        detected_count_ = 0;
        failed_count_ = 0;
        stable_published_ = false;
        return;
    }
    // Only the first tag is used. The counters do not tell tags apart, so a different id in the
    // next image continues the same series of sightings.
    int const id = results.front().id;
    log("QR detected in realtime. tag_id=" + std::to_string(id) + ", result_count=" + std::to_string(results.size()) +
        ", image_ts=" + std::to_string(imageTs) + ", detected_count=" + std::to_string(detected_count_) +
        ", failed_count=" + std::to_string(failed_count_) + ", last_success=" + (last_success_ ? "1" : "0") +
        ", stable_published=" + (stable_published_ ? "1" : "0"));

    Eigen::Affine3f const tagGlobal = getCurrentPinpointINGlobal(id);
    // An identity matrix is taken as no known place for this tag. The return comes before the
    // counters, so such a tag is neither a sighting nor a loss.
    if (tagGlobal.matrix().isApprox(Eigen::Matrix4f::Identity())) {
        std::cout << "T_vehical_to_global is Empty !" << std::endl;
        return;
    }
    Eigen::Affine3f const vehicle = computeVehiclePose(results.front(), tagGlobal);
    Eigen::Vector3f const angles = rotMatrix2Eulers(vehicle.rotation());
    // rotMatrix2Eulers gives degrees, while the pose needs radians: 90 becomes about 1.571. Of the
    // three angles only the yaw goes into the planar pose.
    float const theta = static_cast<float>(angles[2] * M_PI / 180.0);
    RobotPose const pose(vehicle(0, 3), vehicle(1, 3), theta);
    if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.theta)) {
        // A tag pose that is not finite is neither a sighting nor a loss.
        log("tag " + std::to_string(id) + " gives no finite vehicle pose, dropped.");
        return;
    }
    {
        std::ostringstream text;
        text << "Image car pose: " << pose << ", tag_id=" << id << ", image_ts=" << imageTs
             << ", detect_threshold=" << reloc_detected_count_threshold_
             << ", lost_threshold=" << reloc_lost_count_threshold_;
        log(text.str());
    }
    failed_count_ = 0;
    if (!last_success_) {
        log("first detected after lost -> publish");
        detected_count_ = 1;
        last_success_ = true;
        // With a threshold of 1 or less the first sighting already counts as stable, so no second
        // publication follows.
        stable_published_ = reloc_detected_count_threshold_ <= 1;
    } else {
        ++detected_count_;
        // Past this test, the count has reached a threshold of at least 2 and the stable
        // publication is still due.
        if (stable_published_ || detected_count_ < reloc_detected_count_threshold_ ||
            reloc_detected_count_threshold_ < 2) {
            log("continuous detected, skip duplicate publish. count=" + std::to_string(detected_count_) +
                ", threshold=" + std::to_string(reloc_detected_count_threshold_) +
                ", stable_published=" + (stable_published_ ? "1" : "0"));
            return;
        }
        log("continuous detected stable -> publish once. count=" + std::to_string(detected_count_) +
            ", threshold=" + std::to_string(reloc_detected_count_threshold_));
        stable_published_ = true;
    }
    publish(pose, imageTs, outgoing);
}

// Runs with image_mutex_ held and takes odom_mutex_ inside the correction. Other code that needs
// both must lock them in this order, or the two threads can block each other.
void PinpointEstimator::publish(RobotPose const& pose, uint64_t imageTs, Outgoing& outgoing) {
    RobotPose corrected = pose;
    // The return value is only logged, because corrected holds the plain image pose when no
    // compensation was possible.
    bool const compensated = correctRelocPoseByOdom(pose, imageTs, corrected);
    auto relocate = std::make_shared<stRelocateExtends>();
    algo::RobotPoseWithCov candidate;
    candidate.x = corrected.x;
    candidate.y = corrected.y;
    candidate.theta = corrected.theta;
    // No covariance is computed here. A real variance is never negative, so -1.0 cannot be
    // mistaken for a measured one.
    candidate.cov[0] = candidate.cov[1] = candidate.cov[2] = -1.0;
    relocate->candidates.push_back(candidate);
    relocate->change_loc_type = -1;
    {
        std::ostringstream text;
        text << "reloc_extends ready: " << corrected << ", odom_compensated=" << (compensated ? 1 : 0)
             << ", image_ts=" << imageTs << ", detected_count=" << detected_count_ << ", failed_count=" << failed_count_
             << ", stable_published=" << (stable_published_ ? 1 : 0);
        log(text.str());
    }
    stTask task;
    task.command = kRelocateCommand;
    task.extends = relocate;
    outgoing.tasks.push_back(task);
    outgoing.status = true;
    // Added after the relocalization task, so the switch leaves last and carries the same
    // corrected pose.
    if (map_name_ != last_map_name_) {
        auto switchMap = std::make_shared<stSwitchMapExtends>();
        switchMap->map_id = map_name_;
        // The switch relocates the robot in the new map where the tag puts it.
        switchMap->reloc_pose = corrected;
        stTask change;
        change.command = kSwitchMapCommand;
        change.extends = switchMap;
        outgoing.tasks.push_back(change);
        log("map_name: " + map_name_);
        // Raising the count brings the stable publication forward after a switch. With a threshold
        // of 3, a first sighting that changes the map sets the count to 3; the next sighting makes
        // it 4 and publishes again, instead of waiting for the third.
        detected_count_ = reloc_detected_count_threshold_;
    }
    last_map_name_ = map_name_;
}

// Returns the transform from vehicle to global coordinates. Apart from the steps that build it,
// the angles and translations here serve the log, and the caller derives the yaw again from the
// result.
Eigen::Affine3f PinpointEstimator::computeVehiclePose(TagPoseResult const& result, Eigen::Affine3f tagGlobal) {
    Eigen::Affine3f tagCamera(result.local_pose);
    // This changes a local copy, so the record keeps its measured depth. The camera's distance
    // from the tag plane no longer enters the vehicle position.
    tagCamera(2, 3) = 0.0f;  // the tag is taken to lie in the camera's x-y plane
    Eigen::Affine3f const cameraToVehicle(camera_to_vehicle_);
    log("tag in camera : " + row(tagCamera.translation()));
    log("tag in camera angle : " + row(rotMatrix2Eulers(tagCamera.rotation())));
    log("T cam to vehical : " + row(cameraToVehicle.translation()));
    log("tag in global : " + row(tagGlobal.translation()));
    log("tag_in_camera_pose inverse : " + row(Eigen::Affine3f(tagCamera.matrix().inverse()).translation()));
    log("tag_in_camera_pose inverse angle : " + row(rotMatrix2Eulers(Eigen::Matrix3f(tagCamera.rotation().inverse()))));
    Eigen::Affine3f vehicle;
    // Read from right to left, a point goes from vehicle to camera, from camera to tag and from
    // tag to global, hence the two inverses. Without rotations, a tag at global (5, 2), seen at
    // (0.1, 0) by a camera mounted at (0.3, 0), puts the vehicle at (4.6, 2). Changing the order
    // of the factors gives a different pose as soon as a rotation is involved.
    vehicle.matrix() = tagGlobal.matrix() * tagCamera.matrix().inverse() * cameraToVehicle.matrix().inverse();
    Eigen::Vector3f const angles = rotMatrix2Eulers(vehicle.linear());
    log("T vehical to global : " + row(vehicle.translation()));
    {
        std::ostringstream text;
        text << "T vehical to global yaw (anlges): " << angles[2];
        log(text.str());
    }
    {
        std::ostringstream text;
        text << "roll pitch yaw (anlges) : " << angles[0] << " " << angles[1] << " " << angles[2];
        log(text.str());
    }
    return vehicle;
}

}  // namespace QR_POSE
