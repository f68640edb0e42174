#pragma once
// LaserOdom: the localization module's laser odometry for one lidar or two. It tracks the robot between
// map matches by matching each frame against the previous frame and a local cloud of recent frames, over
// a small local grid of static cells; its pose lives in the odometry frame and starts at the odometry
// pose of its first frame. The matching stages, the local grid and the frame history are the shared
// laser odometry's (core()); this class adds the module's frame intake with static-point indices, the
// odometry-hop test with speed caps (judgeOdomHop), one processing step per lidar form, the rebuild of
// the local grid, the merged two-lidar scan and the static masks.
//
// Calling order: construct, setParams (the record must outlive this object), then setLaserFrame per
// frame in the form of the mode (one lidar or two), reading the pose, motion and result flags after it.
// A frame whose odometry moved under 5 mm and 0.005 rad takes no step and counts as matched.
// Threading: none of its own; the owner's thread only.

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/localization_params.h"
#include "yqCommon/CommonCbFunctions.h"

namespace algo {

class LaserOdom {
public:
    using Pose = orientedpoint<double, double>;
    using Points = std::vector<point<double>>;

    explicit LaserOdom(common::CommonCbFunctions const& functions);
    virtual ~LaserOdom();
    LaserOdom(LaserOdom const&) = delete;
    LaserOdom& operator=(LaserOdom const&) = delete;

    void setParams(tagRobotLocalizationParams* params);

    // One lidar: scan-variety flag, the pre-processed scan with the indices of its static points, its
    // ICP points and their normals, the frame's odometry state and time text. The first frame
    // initialises at its odometry pose; a frame whose odometry pose is not finite is logged and dropped.
    void setLaserFrame(bool variety, Points const& scan, std::vector<int> const& static_index, Points const& icp_points,
                       Points const& icp_normals, RobotState const& odom, std::string const& time);
    // Two lidars: the same for the prime and then the auxiliary lidar.
    void setLaserFrame(bool variety, Points const& prime_scan, std::vector<int> const& prime_static_index,
                       Points const& prime_icp_points, Points const& prime_icp_normals, Points const& aux_scan,
                       std::vector<int> const& aux_static_index, Points const& aux_icp_points,
                       Points const& aux_icp_normals, RobotState const& odom, std::string const& time);

    // Motion and hop flag from the odometry (judgeOdomHop), prediction of the pose; false (no step) when
    // the odometry moved under 5 mm and 0.005 rad. A hop is logged and predicts no motion.
    bool deadReckoning();
    // One step: coarse match, per-step and cloud ICP; a failed coarse match re-initialises at once, the
    // twelfth failed cloud match in a row re-initialises; a matched frame that moved enough enters the
    // local grid and the cloud (one lidar: by the dead-reckoning motion; two: by the matched motion).
    void processSingle();
    void processDouble();
    // The matching stages (the shared ones); virtual so that a test can script their results.
    virtual bool coarseMatch(Points const& points);
    virtual bool perStepIcp();
    virtual bool cloudIcp();

    // Frame counter 0, grid centred on the pose and unknown, then the newest initial_local_map_frame_cnt
    // history frames entered again, newest first.
    void resetTempMapSingle(Pose const& pose);
    void resetTempMapDouble(Pose const& pose);
    // The static points of the newest `frames` history frames (both lidars) that lie within merge_dist
    // of the current pose, in the current frame, one per 5 cm cell.
    Points getMergedScanDouble(int frames) const;
    // One flag per point of the current prime (auxiliary) scan: true unless its cell in the local grid
    // is dynamic.
    std::vector<bool> getStaticPrimeIndex() const;
    std::vector<bool> getStaticAuxiliaryIndex() const;

    void show(Points const& points, Points const& icp_points, int wait, bool video_only);

    Pose pose() const { return core_->cur_pose_; }
    Pose prevPose() const { return core_->pre_pose_; }
    // The frame's laser-odometry motion (matched, or the dead-reckoning motion after a failed coarse
    // match) and its dead-reckoning motion.
    Pose motion() const { return motion_; }
    Pose odomMotion() const { return core_->odom_motion_; }
    bool odomHop() const { return core_->odom_hop_; }
    bool coarseOk() const { return core_->coarse_ok_; }
    bool perStepOk() const { return core_->per_step_ok_; }
    bool cloudOk() const { return core_->cloud_ok_; }
    bool cloudVariety() const { return core_->cloud_variety_; }
    int cloudFailCount() const { return core_->cloud_fail_cnt_; }
    int reinitCount() const { return reinit_cnt_; }
    // The frame's merged scan and ICP lists (both lidars in two-lidar mode).
    MergeScan const& frameScan() const { return core_->cur_scan_; }
    // The record of the frame for the Monte-Carlo localization (merged scan of the newest 3 frames).
    shared::LaserOdomFrame makeFrame(std::string const& name, uint64_t timestamp) const;

    shared::LaserOdom& core() { return *core_; }
    shared::LaserOdom const& core() const { return *core_; }

private:
    void takeFrame(bool variety, std::vector<ScanWithStatic> scans, MergeScan scan, RobotState const& odom,
                   std::string const& time, bool two);
    void reinit();
    void step(bool two);
    void log(common::LogLevel level, std::string const& text) const;
    std::vector<bool> staticMask(std::size_t lidar) const;

    common::CommonCbFunctions functions_;
    std::unique_ptr<shared::LaserOdom> core_;
    Pose motion_;
    int reinit_cnt_{0};
    // Whether the odometry stamps advanced at the previous dead-reckoning step: only then does an equal
    // or older stamp mean that no time passed (judgeOdomHop). False until a step shows it.
    bool odom_stamps_run_{false};
};

// Codes under which the two lidars enter the shared stages' scan lists.
constexpr int kPrimeLidarCode = 0;
constexpr int kAuxiliaryLidarCode = 1;

// The static indices as flags (1 static) over n points; indices outside 0..n-1 are ignored.
std::vector<int> staticFlags(std::vector<int> const& static_index, std::size_t n);

}  // namespace algo
