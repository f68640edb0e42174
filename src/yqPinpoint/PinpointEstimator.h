#pragma once
// QR_POSE::PinpointEstimator: the working object of the tag pose module. It reads its settings
// (apriltag_info.json) and makes the tag detector, holds the camera model the module hands it, keeps a
// short wheel-odometry history and carries a tag pose from the image's time to the publication time,
// and reads the global tag map and looks tags up in it.
//
// Files: the settings file and the global tag map hang from the robot's data root (common::dataRoot(),
// by default); Options names them, so tests point them at a temporary folder.
//
// States: not initialised (the settings read failed: no detector, no tag map, no worker) or
// initialised, with a worker that starts relocalizing start_delay_ms after construction. The mapping
// flag pauses relocalization from setTask(true) until a tag-map build ends; it never stays set for
// good: cancelMapping() (task 906) clears it, and after setTask(false) the worker clears it itself when
// no map information has come within map_info_wait_ms.
//
// Threading: setCameraParams, setTask, setCurrentMapName and handOverImage run on the bus callers'
// threads; updateOdometry on the odometry sender's thread; updateMapInfo on the mapping module's
// thread. The worker holds image_mutex_ for one whole real-time step, so the camera model (guarded by
// image_mutex_), the tag map and the detector are used by one step at a time; a camera-model change and
// each detection of a tag-map build wait for a running step. The odometry history is guarded by
// odom_mutex_, always taken after image_mutex_. Tasks of a step are built under image_mutex_ and sent
// after its release, so a receiver may hand this estimator an image from its task handler.

#include <Eigen/Geometry>
#include <opencv2/core/mat.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"

class AprilTagAPI;
struct stTask;

namespace valgo {
struct ImageItem;
}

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

// The pose of one tag in the map (tag frame into map frame), as the tag-map build records it.
struct TagGlobalPose {
    int id{0};
    Eigen::Matrix4f global_matrix{Eigen::Matrix4f::Identity()};
    float x{0.0f};
    float y{0.0f};
    float z{0.0f};
    float roll{0.0f};  // radians
    float pitch{0.0f};
    float yaw{0.0f};
};

struct ImageInfo;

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
        // Receives the tasks the worker publishes ("task"); default: the bus broadcast.
        std::function<void(stTask&)> send_task;
        // Receives the relocalization status ("QRRelocStatus", 1); default: the bus broadcast.
        std::function<void(int&)> reloc_status;
        // The worker's start delay after construction; a destruction during it ends it at once.
        int64_t start_delay_ms{10000};
        // After setTask(false), how long the mapping flag waits for the map information of the run.
        int64_t map_info_wait_ms{30 * 60 * 1000};
    };

    // The robot's data root (common::dataRoot(), ending in '/'); empty when none is known.
    static std::string dataRoot();

    // Reads the settings and, when that succeeds, the global tag map.
    PinpointEstimator();
    explicit PinpointEstimator(Options options);
    ~PinpointEstimator();
    PinpointEstimator(PinpointEstimator const&) = delete;
    PinpointEstimator& operator=(PinpointEstimator const&) = delete;

    bool initialized() const { return initialized_; }

    // Replaces the camera model from the JSON text of one camera record (its "calibrated_params");
    // an empty, unparsable or incomplete text leaves the model as it was (with a message).
    void setCameraParams(std::string const& description);

    // true: a mapping run starts, relocalization pauses. false: the run ended; the tag-map build that
    // follows clears the flag, or the worker does when no map information comes within map_info_wait_ms.
    void setTask(bool mapping);
    // A mapping run was cancelled (no map information will come): relocalization resumes at once,
    // unless a tag-map build is running, which clears the flag itself.
    void cancelMapping();
    bool mapping() const { return mapping_.load(); }

    // The map the robot application announced ("change_map"): a tag of this map asks for no switch.
    void setCurrentMapName(std::string const& name);

    // The module's image hand-over: the newest accepted image replaces one the worker has not taken.
    void handOverImage(std::shared_ptr<valgo::ImageItem> const& item);

    // An image waits for the worker.
    bool imagePending() const { return image_pending_.load(); }

    // One real-time step on an image (the worker's body; the caller holds no lock). The tasks it
    // publishes are sent after the step, outside image_mutex_.
    void realTimeStep(std::shared_ptr<valgo::ImageItem> const& item);
    // The vehicle's map pose from a tag's camera-frame pose and the tag's map pose; the tag's depth
    // along the optical axis is dropped. The caller holds image_mutex_ (the camera mounting).
    Eigen::Affine3f computeVehiclePose(TagPoseResult const& result, Eigen::Affine3f tagGlobal);

    // Builds the tag map of a finished mapping run from its recording and rewrites the global tag map
    // file (temporary file, synced, renamed, under the whole-file lock map-file copies take); runs on
    // the caller's thread until done. The mapping flag is set for the whole build and cleared on every
    // way out; an error in the recording ends the build with a log line and leaves the file as it was.
    void updateMapInfo(ImageInfo const& info);
    // The pose of a tag in the map from its camera-frame pose and the vehicle's map pose at the image.
    TagGlobalPose computeQRGlobalPose(TagPoseResult const& result, Eigen::Affine3f vehicle);
    // Reads a recording's pose log: the camera line and one record per image. False when the log
    // cannot be opened or its first line gives no camera description (the table is then empty).
    bool loadPoseData(std::string const& path);
    // The robot pose at image n (vehicle frame into map frame); the identity when there is none.
    Eigen::Affine3f setVehicalPose(int n);
    std::vector<std::string> const& poseIndices() const { return pose_indices_; }

    // Detection state (for the tests).
    int detectedCount() const { return detected_count_.load(); }
    int failedCount() const { return failed_count_.load(); }
    bool lastSuccess() const { return last_success_.load(); }
    bool stablePublished() const { return stable_published_.load(); }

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
    // not parse, or nests deeper than 64 levels, keeps the previous map (true, with a message).
    bool loadPinpointFile(std::string const& path);
    // The pose of a tag in its map (tag frame into map frame); the identity when the tag has no usable
    // entry. Sets the map name of the entry found (mapName()).
    Eigen::Affine3f getCurrentPinpointINGlobal(int tagId);
    std::string const& mapName() const { return map_name_; }
    bool qrMapLoaded() const { return qr_map_loaded_; }

    // The tags of one image with their camera-frame poses, in detector order; empty when the estimator
    // is not initialised, no tag is seen or the camera model is missing. A tag whose corners give no
    // finite pose is dropped with a log line. Publishes the id looked at as "qr_info" ("-1": none) and,
    // with result images on and no mapping run, saves annotated and failed images. Waits for a running
    // real-time step (one detection at a time).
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
    struct Outgoing;
    bool readParameters();
    std::vector<TagPoseResult> parsePinpointLocked(cv::Mat const& image);
    void realtimeLoop();
    void realTimeEstimate(std::shared_ptr<valgo::ImageItem> const& item, Outgoing& outgoing);
    void publish(RobotPose const& pose, uint64_t imageTs, Outgoing& outgoing);
    void send(Outgoing& outgoing);
    bool pause(int64_t ms);
    void buildTagMap(ImageInfo const& info);
    bool writeTagMap(std::string& error);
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
    std::string last_map_name_;  // guarded by image_mutex_
    std::atomic<bool> mapping_{false};
    std::atomic<bool> building_{false};          // a tag-map build runs
    std::atomic<uint64_t> mapping_ended_at_{0};  // setTask(false) time while waiting for map information
    std::atomic<bool> image_pending_{false};
    std::shared_ptr<valgo::ImageItem> latest_image_;                  // guarded by image_mutex_
    Eigen::Matrix4f camera_to_vehicle_{Eigen::Matrix4f::Identity()};  // guarded by image_mutex_
    mutable std::mutex image_mutex_;
    std::mutex odom_mutex_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_{false};  // guarded by stop_mutex_
    std::thread worker_;
    // Worker-thread state, atomic as the detection-state getters read it from other threads.
    std::atomic<int> detected_count_{0};
    std::atomic<int> failed_count_{0};
    std::atomic<bool> stable_published_{false};
    std::atomic<bool> last_success_{false};
    struct PoseData;
    std::unique_ptr<PoseData> pose_data_;  // the pose log of the run being built
    bool pose_data_loaded_{false};
    std::vector<std::string> pose_indices_;
    algo::RobotState map_info_state_;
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
