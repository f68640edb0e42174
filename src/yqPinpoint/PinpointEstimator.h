#pragma once
// QR_POSE::PinpointEstimator: the working object of the tag pose module. It reads its settings
// (apriltag_info.json) and makes the tag detector, holds the camera model the module hands it, keeps a
// short wheel-odometry history and carries a tag pose from the image's time to the publication time,
// and reads the global tag map and looks tags up in it.
//
// Files: the settings file and the global tag map hang from the data root (HOME + "/bralon/" by
// default); Options names them, so tests point them at a temporary folder.
//
// States: not initialised (the settings read failed: no detector, no tag map) or initialised; the
// mapping flag pauses relocalization from setTask(true) until a tag-map build clears it.
//
// Threading: setCameraParams and setTask run on the bus callers' threads; updateOdometry on the
// odometry sender's thread; the odometry history is guarded by odom_mutex_, the camera model by
// image_mutex_ (always taken before odom_mutex_). Lookups and loads of the tag map run where the
// relocalization and the tag-map build run, never at once (the mapping flag keeps them apart).

#include <Eigen/Geometry>
#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"

class AprilTagAPI;

namespace QR_POSE {

// One tag found in an image, with its pose in the camera frame (tag frame into camera frame, metres).
struct TagPoseResult {
    int id{0};
    std::vector<cv::Point2d> corners;              // detector order, rounded to single precision
    std::vector<cv::Point2f> undistorted_corners;  // in pixels of the camera matrix
    std::vector<cv::Mat> solutions;                // both candidates, best first
    cv::Mat solution1;
    cv::Mat solution2;
    double reproj_error1{0.0};
    double reproj_error2{0.0};
    Eigen::Matrix4f local_pose{Eigen::Matrix4f::Identity()};
};

// A 2-D pose: x, y in metres, theta in radians.
using RobotPose = algo::orientedpoint<double, double>;

class PinpointEstimator {
public:
    struct Options {
        std::string settings_path;    // default: data root + "params/apriltag_info.json"
        std::string global_map_path;  // default: data root + "map/global_qr_map.json"
        // Milliseconds since the Unix epoch; default common::get_cur_ts.
        std::function<uint64_t()> clock;
        // Receives every log line of category "QrReloc"; default: the logging service.
        std::function<void(std::string const&)> log;
        // Receives the data-pool entries ("qr_info"); default: the bus broadcast "set::data_pool".
        std::function<void(std::string const&, std::string const&)> data_pool;
        std::string result_folder;  // default: data root + "log/qr_reloc_images/"
    };

    // The data root: HOME + "/bralon/" (empty HOME: "/bralon/" is not used; the root is then empty).
    static std::string dataRoot();

    // Reads the settings and, when that succeeds, the global tag map.
    explicit PinpointEstimator(Options options = {});
    ~PinpointEstimator();
    PinpointEstimator(PinpointEstimator const&) = delete;
    PinpointEstimator& operator=(PinpointEstimator const&) = delete;

    bool initialized() const { return initialized_; }

    // Replaces the camera model from the JSON text of one camera record (its "calibrated_params");
    // an empty, unparsable or incomplete text leaves the model as it was (with a message).
    void setCameraParams(std::string const& description);

    // true: a mapping run starts, relocalization pauses. false: only logged; the tag-map build that
    // follows a run clears the flag.
    void setTask(bool mapping);
    bool mapping() const { return mapping_.load(); }

    // Odometry history (200 samples, arrival order); a record stamped 0 is ignored.
    void updateOdometry(algo::RobotState const& state);
    // The base moved to time t along a constant-speed arc of its own body speeds.
    algo::RobotState predictOdom(algo::RobotState const& base, uint64_t t) const;
    // The odometry state at time t: interpolated between neighbours at most 500 ms apart, or
    // extrapolated at most 300 ms from the newest or oldest sample. False (out untouched) otherwise.
    // The caller holds odom_mutex_.
    bool estimateOdomLocked(uint64_t t, algo::RobotState& out);
    // The image pose carried by the odometry motion from the image's time to now (at most 2000 ms).
    // Always writes out; false when it is the image pose unchanged (the reason is logged).
    bool correctRelocPoseByOdom(RobotPose const& imagePose, uint64_t imageTs, RobotPose& out);

    // Reads a tag map file into qr_map_. False only when the file cannot be opened; a file that does
    // not parse keeps the previous map (true, with the parser's message).
    bool loadPinpointFile(std::string const& path);
    // The pose of a tag in its map (tag frame into map frame); the identity when the tag has no usable
    // entry. Sets the map name of the entry found (mapName()).
    Eigen::Affine3f getCurrentPinpointINGlobal(int tagId);
    std::string const& mapName() const { return map_name_; }
    bool qrMapLoaded() const { return qr_map_loaded_; }

    // The tags of one image with their camera-frame poses, in detector order; empty when the estimator
    // is not initialised, no tag is seen or the camera model is missing. A tag whose corners give no
    // finite pose is dropped with a log line. Publishes the id looked at as "qr_info" ("-1": none) and,
    // with result images on and no mapping run, saves annotated and failed images.
    std::vector<TagPoseResult> parsePinpoint(cv::Mat const& image);
    // Writes the image (JPEG by the name's extension) into the result folder; nothing for an empty one.
    void saveImageResult(std::string const& name, cv::Mat const& image);
    // The side of a tag in metres from its id: 0.3 + 0.1 per full hundred.
    static float tagSideOf(int id);

    // (roll, pitch, yaw) in degrees of R = Rz(yaw).Ry(pitch).Rx(roll), pitch kept within [-90, 90].
    static Eigen::Vector3f rotMatrix2Eulers(Eigen::Matrix3f const& R);

    // The camera model (copies, under the image mutex).
    cv::Mat cameraMatrix() const;
    cv::Mat distCoeffs() const;
    Eigen::Matrix4f cameraToVehicle() const;

    // Settings as read (for the shell and the tests).
    std::string const& tagFamily() const { return tag_family_; }
    double tagSize() const { return tag_size_; }
    bool saveResult() const { return save_result_; }
    float maxLinearSpeed() const { return max_linear_speed_; }
    float maxAngularSpeed() const { return max_angular_speed_; }
    int relocDetectedCountThreshold() const { return reloc_detected_count_threshold_; }
    int relocLostCountThreshold() const { return reloc_lost_count_threshold_; }
    std::vector<int> const& centerWhitelistIds() const { return center_whitelist_ids_; }
    std::shared_ptr<AprilTagAPI> detector() const { return detector_; }
    std::size_t odomHistorySize();
    // The camera entry that setCameraParams wrote into the pose data, as compact JSON ("" before).
    std::string cameraEntryJson() const;

private:
    bool readParameters();
    void dataPool(std::string const& key, std::string const& value) const;
    void log(std::string const& text) const;
    uint64_t now() const;

    Options options_;
    std::string tag_family_;
    double tag_size_{0.0};
    std::string pose_camera_entry_;  // compact JSON of the "camera" member of the pose data
    bool qr_map_loaded_{false};
    struct QrMap;
    std::unique_ptr<QrMap> qr_map_;  // the ordered JSON document
    cv::Mat camera_matrix_;          // 3 x 3 CV_64F; guarded by image_mutex_
    cv::Mat dist_coeffs_;            // 5 x 1 CV_32F; guarded by image_mutex_
    cv::Mat camera_translation_;     // 3 x 1 CV_64F; guarded by image_mutex_
    std::shared_ptr<AprilTagAPI> detector_;
    bool initialized_{false};
    std::string map_name_{"map"};
    std::atomic<bool> mapping_{false};
    Eigen::Matrix4f camera_to_vehicle_{Eigen::Matrix4f::Identity()};  // guarded by image_mutex_
    mutable std::mutex image_mutex_;
    std::mutex odom_mutex_;
    std::deque<std::pair<uint64_t, algo::RobotState>> odom_history_;  // guarded by odom_mutex_
    int odom_history_capacity_{200};
    uint64_t result_index_{0};
    int reloc_detected_count_threshold_{5};
    int reloc_lost_count_threshold_{3};
    bool save_result_{false};
    float max_linear_speed_{5.0f};
    float max_angular_speed_{0.5f};
    int overexposed_pixel_threshold_{245};
    double overexposed_ratio_threshold_{0.3};
    double overexposed_mean_threshold_{240.0};
    bool center_filter_enable_{true};
    double center_min_x_ratio_{0.2};
    double center_max_x_ratio_{0.8};
    double center_min_y_ratio_{0.0};
    double center_max_y_ratio_{1.0};
    std::vector<int> center_whitelist_ids_;
};

}  // namespace QR_POSE
