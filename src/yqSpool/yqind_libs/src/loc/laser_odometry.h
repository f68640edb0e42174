#pragma once
// Laser odometry: turns lidar scans, each stamped with the wheel-odometry pose of its moment, into a
// laser-corrected pose track. Per frame it predicts the pose from the odometry increment, corrects it in
// three stages (a coarse grid search against a temporary local map, an ICP against the previous scan, an
// ICP against the points of the recent frames), keeps the local map and the point window up to date, and
// (library profile) checks over windows of frames whether the wheels agree with the laser.
//
// Two profiles from one source: the library's (the localizer's, 0.05 m map) and the driver module's
// (0.1 m map, shorter windows, no consistency windows, point-to-plane normals over a squared radius of 0.1
// instead of 0.05; the driver reads only the corrected pose). The
// profile is chosen at construction; everything that differs is held per instance, so instances of both
// profiles live side by side in one process.
//
// scanMatchingWithCurveMove is the coarse stage's matcher: a two-pass (narrow, then wide) coarse-to-fine
// brute-force search of motions around a predicted one, scored on a GridMap of hit likelihoods.
//
// Poses: a (+) b is absoluteSum, b relative to a is absoluteDifference(b, a). No locking: one instance
// per thread.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "basic/logger.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

enum class LaserOdomProfile { Library, Driver };

class scanMatchingWithCurveMove {
public:
    explicit scanMatchingWithCurveMove(LaserOdomProfile profile = LaserOdomProfile::Library);

    // Replaces the wide levels: exactly two levels, the first of six numbers; an empty list changes
    // nothing; anything else prints "Error size of match_param" and changes nothing.
    void setParams(std::vector<std::vector<double>> const& match_param);
    // Stores the map (not owned) and the scan (isolation-filtered when isolation > 0), the predicted,
    // base and motion poses, then runs process().
    void setFrame(GridMap const* map, PointList const& scan, RobotPose const& predicted, RobotPose const& base,
                  RobotPose const& motion, double isolation);
    void process();
    // The score of the last level's search (0 for no levels).
    double scanMatching(std::vector<std::vector<double>> const& levels, bool wide);
    // One level; windows step by whole multiples of each step, symmetric about the centre motion.
    // Returns the best score, or 0 when no candidate beat the starting score.
    double bruteForceSearch(double fstep, double frange, double lstep, double lrange, double astep, double arange,
                            double stop_score, bool wide);
    RobotPose getResult(bool& odom_match_ok, bool& success, double& score, RobotPose& motion) const;

    // Mean positive cell value under the scan placed at the pose (cells by the nearest-cell rule).
    double scorePose(RobotPose const& pose) const;

    GridMap const* map_{nullptr};
    PointList scan_;
    RobotPose best_pose_;
    RobotPose base_pose_;
    RobotPose motion_;
    bool odom_match_ok_{false};
    double score_{0.0};
    bool success_{false};
    std::vector<std::vector<double>> wide_params_;
    std::vector<std::vector<double>> narrow_params_;
    std::vector<double> stop_scores_;
    // An upper bound of the map's cell values that the owner vouches for (below 0 or not a number: none).
    // With one, a search stops scoring a candidate once the cells still to read cannot lift it above the
    // best score so far, which it would not have won anyway: the same winner and score.
    double cell_bound_{-1.0};

private:
    bool driver_{false};
    int level_{0};  // level being searched, for its stop score
};

struct LaserOdomData {
    PointList points;  // robot frame
    RobotPose odom_pose;
    std::vector<bool> keep;  // driver profile: keep mask of the frame's last cloud ICP
};

class LaserOdometry {
public:
    explicit LaserOdometry(std::string const& name, LaserOdomProfile profile = LaserOdomProfile::Library);

    // The entry for every scan. A frame with a non-finite pose or point is dropped with a line.
    void setLaserFrame(PointList const& points, RobotPose const& odom_pose, bool variety_ok, std::string const& stamp);
    void init(PointList const& points, RobotPose const& pose, RobotPose const& odom_pose, std::string const& stamp);
    void process();
    void stopUpdate(bool stop) { stop_update_ = stop; }
    RobotPose getMotionNoise();
    void caculateMotionNoise();
    static bool conflict(RobotPose const& a, RobotPose const& b, double dist, double angle);
    // Compares the oldest-to-newest motion of laser_window_ and odom_window_ (process runs it on every
    // window_size_-th frame and then empties both windows).
    void consistencyCheck();
    LaserOdomProfile profile() const { return profile_; }

    // Local map.
    void updateTempMap(RobotPose const& pose, PointList const& points, std::vector<bool> const& keep);
    void resetTempMap(RobotPose const& pose);
    // The largest value a cell of the local map can hold when the local map is written only by the
    // calls above (the coarse search's cell bound); -1 when none is known.
    double tempMapBound() const;
    void updateICPpoints(PointList const& scan, RobotPose const& pose, LaserOdomData const& frame);
    PointList uniformDownsampleWithRange2D(PointList const& points, Range2D const& range, PointList const& reference,
                                           double resolution, double margin) const;
    PointList filterDynamicPoints(RobotPose const& pose, PointList const& points, GridMap const& map,
                                  std::vector<bool>& keep) const;
    bool dynamicPoint(point<double> const& p, GridMap const& map) const;
    bool dynamicPoint(int row, int column, GridMap const& map) const;
    PointList getCurMergedScan(int n) const;
    // The hit kernel of this instance (filled at its first map insertion).
    std::array<std::array<double, 4>, 4> const& hitKernel() const { return prob_mat_; }

    // Stages.
    bool coarseMatch();
    bool perFrameICP();
    bool cloudICP();
    bool inlierVariety(PointList const& points, std::vector<int> const& inliers, double& direction) const;
    // The ICP pose kept across the wall direction only: the fallback position moved perpendicularly onto
    // the line through p along the wall (normal direction + pi/2), with p's heading.
    static RobotPose corridorProjection(RobotPose const& p, double normal_direction, point<double> const& fallback);
    double mapScore(RobotPose const& pose) const;

    // State (read by the owner after each frame).
    bool odom_valid_{true};
    bool odom_lagging_{false};
    std::shared_ptr<Logger> logger_;
    scanMatchingWithCurveMove curve_matcher_;
    // Consistency settings: the localization parameters' defaults.
    double window_dist_thres_{0.2};
    double window_angle_thres_{0.03};
    int32_t skip_angle_check_{1};
    int32_t window_size_{6};
    int32_t icp_fail_count_{0};
    bool odom_jump_{false};
    RobotPose pred_pose_;
    double cloud_residual_{-1.0};
    bool cloud_variety_{false};
    std::deque<LaserOdomData> key_frames_;
    std::deque<RobotPose> laser_window_;
    std::deque<RobotPose> odom_window_;
    std::vector<int32_t> frame_point_counts_;
    RobotPose prev_input_odom_;
    GridMap temp_map_;
    PointList icp_points_;
    Range2D icp_points_range_;
    PointList cur_scan_ds_;
    PointList prev_scan_ds_;
    PointList cloud_source_;
    bool cur_variety_{false};
    bool stop_update_{false};
    LaserOdomData cur_frame_;
    LaserOdomData prev_frame_;
    RobotPose cur_motion_;
    RobotPose motion_noise_;
    int32_t temp_map_frames_{0};
    std::string cur_stamp_;
    int32_t icp_frame_index_{0};
    double coarse_weight_{0.0};
    bool initialized_{false};
    RobotPose temp_map_centre_;
    // Heading-check signs of the previous and the current window.
    int32_t last_0_{0};
    int32_t last_1_{0};
    // Driver profile: the odometry increment of the frame, read by the scan-to-scan stage.
    RobotPose motion_odom_;

    // Settings.
    double temp_map_reset_dist_{8.0};
    int32_t temp_map_reset_frames_{80};
    int32_t temp_map_init_frames_{2};
    int32_t icp_window_frames_{50};
    size_t key_frame_capacity_{70};
    double range_margin_{0.1};
    double skip_coarse_weight_{0.7};
    double static_grid_thres_{0.1353};
    int32_t max_icp_fail_{10};
    double free_decay_{0.4};
    double max_hit_range_{20.0};
    double min_range_{0.3};
    double max_ray_range_{15.0};
    double hit_sigma_{0.05};
    double ray_shorten_{0.2};
    double temp_map_size_{60.0};
    double map_resolution_{0.05};
    double cloud_resolution_{0.05};
    double merge_range_{3.0};
    double icp_max_dist_{0.1};
    double icp_diff_{0.06};
    double cloud_icp_diff_{0.06};
    double min_update_dist_{0.001};
    double min_update_angle_;
    double max_odom_dist_{0.5};
    double max_odom_angle_;

private:
    void processDriver();
    bool coarseTooLarge(RobotPose const& d) const;
    LaserOdomProfile profile_;
    bool driver_{false};
    float normal_radius2_;  // of the point-to-plane ICP's normals, by profile
    bool prob_mat_ready_{false};
    std::array<std::array<double, 4>, 4> prob_mat_{};
};

}  // namespace yqind_libs
