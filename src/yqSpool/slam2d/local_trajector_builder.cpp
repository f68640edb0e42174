// Local trajectory builder: prediction, filtering, scan matching and submap insertion.
#include "yqSpool/slam2d/local_trajector_builder.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {

// Turns laser scans into poses and writes them into the active submaps. AddRangeData rejects scans
// by time and motion, sorts points by range and thins them; AddAccumulatedRangeData then predicts,
// matches, reports the pose back to the extrapolator and inserts the scan. The first non-empty
// scan creates the extrapolator, and odometry that arrives earlier is queued for it. Each scan is
// matched against the submaps before it is inserted, so it never matches itself.
std::string DumpParams(LocalTrajectoryBuilderParams const& p) {
    std::ostringstream s;
    s << "LocalTrajectoryBuilderParams: \n"
      << "voxel_filter_size: " << p.voxel_filter_size << "\n"
      << "use_online_correlative_scan_matching: " << p.use_online_correlative_scan_matching << "\n"
      << "min_range: " << p.min_range << "\n"
      << "max_range: " << p.max_range << "\n"
      << "missing_data_ray_length: " << p.missing_data_ray_length << "\n"
      << "num_range_data: " << p.submap_params.num_range_data << "\n"
      << "hit_probability: " << p.submap_params.range_data_inserter_params.hit_probability << "\n"
      << "miss_probability: " << p.submap_params.range_data_inserter_params.miss_probability << "\n"
      << "insert_free_space: " << p.submap_params.range_data_inserter_params.insert_free_space << "\n"
      << "resolution: " << p.submap_params.resolution << "\n"
      << "max_time_seconds: " << p.motion_filter_params.max_time_seconds << "\n"
      << "max_distance_meters: " << p.motion_filter_params.max_distance_meters << "\n"
      << "max_angle_radians: " << p.motion_filter_params.max_angle_radians << "\n"
      << "linear_search_window: " << p.real_time_correlative_scan_matcher_params.linear_search_window << "\n"
      << "angular_search_window: " << p.real_time_correlative_scan_matcher_params.angular_search_window
      << "\n"
      << "translation_delta_cost_weight: "
      << p.real_time_correlative_scan_matcher_params.translation_delta_cost_weight << "\n"
      << "rotation_delta_cost_weight: "
      << p.real_time_correlative_scan_matcher_params.rotation_delta_cost_weight << "\n"
      << "occupied_space_weight: " << p.ceres_scan_matcher_params.occupied_space_weight << "\n"
      << "translation_weight: " << p.ceres_scan_matcher_params.translation_weight << "\n"
      << "rotation_weight: " << p.ceres_scan_matcher_params.rotation_weight << "\n"
      << "use_nonmonotonic_steps: " << p.ceres_scan_matcher_params.use_nonmonotonic_steps << "\n"
      << "max_num_iterations: " << p.ceres_scan_matcher_params.max_num_iterations << "\n"
      << "num_threads: " << p.ceres_scan_matcher_params.num_threads << "\n"
      << "max_length: " << p.adaptive_voxel_filter_params.max_length << "\n"
      << "max_range: " << p.adaptive_voxel_filter_params.max_range << "\n"
      << "min_num_points: " << p.adaptive_voxel_filter_params.min_num_points << "\n"
      << "min_split_point: " << p.extract_lines_params.min_split_point << "\n"
      << "max_neighbor_dist: " << p.extract_lines_params.max_neighbor_dist << "\n"
      << "max_point_to_line_dist: " << p.extract_lines_params.max_point_to_line_dist << "\n"
      << "min_keep_len: " << p.extract_lines_params.min_keep_len << "\n";
    // These three are printed only when above zero; a log without the max_turn_from_odometry line
    // means that the turn limit is off.
    if (p.max_turn_from_odometry > 0.0) s << "max_turn_from_odometry: " << p.max_turn_from_odometry << "\n";
    if (p.odometry_scale_window > 0.0) s << "odometry_scale_window: " << p.odometry_scale_window << "\n";
    if (p.odometry_scale_window_steps > 0) {
        s << "odometry_scale_window_steps: " << p.odometry_scale_window_steps << "\n";
    }
    return s.str();
}

}  // namespace

LocalTrajectoryBuilder::LocalTrajectoryBuilder(LocalTrajectoryBuilderParams const& params)
    : params_(params),
      active_submaps_(params.submap_params),
      motion_filter_(params.motion_filter_params),
      real_time_correlative_scan_matcher_(params.real_time_correlative_scan_matcher_params),
      ceres_scan_matcher_(params.ceres_scan_matcher_params) {
    if (params_.max_turn_from_odometry > 0.0) {
        RealTimeCorrelativeScanMatcherParams near = params_.real_time_correlative_scan_matcher_params;
        // The narrower window wins: a search window of 0.35 with a limit of 0.1 gives 0.1, while a
        // window of 0.05 stays. With the limit off the pointer stays null, which ScanMatch tests.
        near.angular_search_window = std::min(near.angular_search_window, params_.max_turn_from_odometry);
        near_odometry_matcher_ = std::make_unique<RealTimeCorrelativeScanMatcher>(near);
    }
    LogUtils::Log(LOG_LEVEL_INFO, DumpParams(params_));
}

LocalTrajectoryBuilder::~LocalTrajectoryBuilder() = default;

// Null means that the scan gave no pose and was not inserted. That is normal for a scan the motion
// filter skips, so callers can't treat null as an error.
std::unique_ptr<LocalTrajectoryBuilder::ScanResult> LocalTrajectoryBuilder::AddRangeData(
    TimedPointCloudData const& data) {
    if (data.ranges.empty()) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "point_cloud_data.ranges empty.");
        return nullptr;
    }
    // An equal time passes. The stored time moves on only with a matched scan, so skipped or
    // failed scans do not affect this test.
    if (last_scan_time_ && data.time < *last_scan_time_) {
        // Predicted from odometry older than the last matched pose, the scan would be placed back along
        // the path and written into the submap there.
        SLAM2D_LOG(LOG_LEVEL_WARN,
                   "激光时间戳倒退, 丢弃. time: " << data.time << " last: " << *last_scan_time_);
        return nullptr;
    }
    if (!extrapolator_) {
        extrapolator_ =
            std::make_unique<PoseExtrapolator>(params_.odometry_scale_window, params_.odometry_scale_window_steps);
        // The first scan's time gets the identity pose, which fixes the origin of the local frame.
        // Queued odometry is then replayed in the order it arrived.
        extrapolator_->UpdatePose(data.time, Rigid2d::Identity());
        for (auto const& o : pending_odometry_) {
            extrapolator_->AddOdometryData(o);
        }
    }
    std::optional<Rigid2d> const prediction = extrapolator_->ExtrapolatePose(data.time);
    if (!prediction) {
        LogUtils::Echo(LOG_LEVEL_WARN, "无法从位姿推测器中获取到预测值!!!");
        return nullptr;
    }
    // Judged on the prediction, before any filtering or matching is paid for. A skipped scan
    // leaves the extrapolator's pose and the last scan time as they were.
    if (motion_filter_.IsSimilar(data.time, *prediction)) {
        return nullptr;
    }

    RangeData range_data;
    range_data.origin = data.origin;
    Vector2f const origin = data.origin.cast<float>();
    size_t dropped = 0;
    for (auto const& p : data.ranges) {
        // A non-finite point has no voxel and would make the grid grow without end.
        if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y)) {
            ++dropped;
            continue;
        }
        // Range counts from the sensor origin, not from the zero point of the frame, so an offset
        // sensor keeps its true distances.
        Vector2f const delta = p.position - origin;
        float const range = delta.norm();
        // Points that are too near go into neither list; a range equal to min_range or max_range
        // counts as a return.
        if (static_cast<double>(range) < params_.min_range) continue;
        if (static_cast<double>(range) <= params_.max_range) {
            range_data.returns.push_back(RangefinderPoint{p.position});
        } else {
            // Keeps the direction of the ray but sets its length to missing_data_ray_length: a
            // point 40 m away with a length of 10 gets scale 0.25 and ends 10 m from the origin.
            float const scale =
                static_cast<float>(params_.missing_data_ray_length / static_cast<double>(range));
            range_data.misses.push_back(RangefinderPoint{origin + delta * scale});
        }
    }
    if (dropped > 0) {
        SLAM2D_LOG(LOG_LEVEL_WARN, "丢弃无效激光点: " << dropped << " time: " << data.time);
    }
    // Filtered separately, so a return and a miss in the same voxel are not merged. Only returns
    // are used for matching, lines and normals; misses just travel with the range data.
    range_data.returns = VoxelFilter(range_data.returns, params_.voxel_filter_size);
    range_data.misses = VoxelFilter(range_data.misses, params_.voxel_filter_size);
    return AddAccumulatedRangeData(data.time, range_data);
}

std::unique_ptr<LocalTrajectoryBuilder::ScanResult> LocalTrajectoryBuilder::AddAccumulatedRangeData(
    uint64_t time, RangeData const& range_data) {
    // A scan whose points are all misses ends here, without a pose and without marking free space.
    if (range_data.returns.empty()) {
        LogUtils::Log(LOG_LEVEL_ERROR, "range_data_in_tracking.returns empty.");
        return nullptr;
    }
    // This thinner cloud serves the matchers and is stored in the node; the submaps receive the
    // fuller returns.
    PointCloud const filtered = AdaptiveVoxelFilter(range_data.returns, params_.adaptive_voxel_filter_params);
    if (filtered.empty()) {
        LogUtils::Log(LOG_LEVEL_ERROR, "经过自适应体素滤波后的点云为空,退出.");
        return nullptr;
    }
    std::optional<Rigid2d> const prediction = extrapolator_->ExtrapolatePose(time);
    if (!prediction) {
        LogUtils::Log(LOG_LEVEL_WARN, "无法从位姿推测器中获取到预测值,退出.");
        return nullptr;
    }
    Rigid2d const estimate = ScanMatch(time, *prediction, filtered);
    // Pose and time are recorded together once the match is done, so the check for backward time
    // always refers to the last pose given to the extrapolator.
    extrapolator_->UpdatePose(time, estimate);
    last_scan_time_ = time;
    // The scan is needed in two frames: moved by the pose for the submap, and unmoved for line
    // extraction and the node, which stores the pose beside it.
    RangeData const range_data_in_local = TransformRangeData(range_data, estimate);
    auto result = std::make_unique<ScanResult>();
    result->time = time;
    result->local_pose = estimate;
    result->insertion_result = InsertIntoSubmap(time, range_data_in_local, range_data, filtered, estimate);
    result->range_data_in_local = range_data_in_local;
    return result;
}

Rigid2d LocalTrajectoryBuilder::ScanMatch(uint64_t /*time*/, Rigid2d const& prediction,
                                          PointCloud const& filtered) {
    std::vector<std::shared_ptr<Submap const>> const submaps = active_submaps_.submaps();
    // Before the first insertion there is nothing to match against, so the prediction becomes the
    // pose and the insertion that follows has a place to put the scan.
    if (submaps.empty()) {
        return prediction;
    }
    Grid const& grid = *submaps.front()->grid();
    double const max_turn = params_.max_turn_from_odometry;
    auto const turns_too_far = [&](Rigid2d const& pose) {
        // The difference is wrapped before the comparison: headings 3.13 and -3.13 differ by 6.26
        // as numbers but by only about 0.02 as a turn.
        return max_turn > 0.0 && std::fabs(NormalizeAngle(pose.angle - prediction.angle)) > max_turn;
    };
    Rigid2d initial = prediction;
    if (params_.use_online_correlative_scan_matching) {
        real_time_correlative_scan_matcher_.Match(prediction, filtered, grid, &initial);
        // The wide search may settle on a look-alike heading. The narrow one starts again from the
        // prediction, not from the rejected pose, and replaces the result.
        if (near_odometry_matcher_ && turns_too_far(initial)) {
            near_odometry_matcher_->Match(prediction, filtered, grid, &initial);
        }
    }
    Rigid2d estimate;
    ScanMatchSummary summary;
    ceres_scan_matcher_.Match(prediction.translation, initial, filtered, grid, &estimate, &summary);
    // Refinement can turn the pose past the limit as well. The fallback is its own starting pose:
    // the correlative result, or the plain prediction when that search is off.
    if (turns_too_far(estimate)) estimate = initial;
    return estimate;
}

std::unique_ptr<LocalTrajectoryBuilder::InsertionResult> LocalTrajectoryBuilder::InsertIntoSubmap(
    uint64_t time, RangeData const& range_data_in_local, RangeData const& range_data,
    PointCloud const& filtered, Rigid2d const& pose) {
    // Lines and normals come from the unmoved returns and the unmoved origin, which have to be in
    // the same frame.
    std::vector<LineInfo> lines = ExtractLines(range_data.returns, params_.extract_lines_params);
    std::vector<float> normals = GetNormals(range_data.returns, lines, range_data.origin);
    for (float& n : normals) {
        // An entry of -10 stays as it is; turned and wrapped, it would pass for an ordinary angle,
        // about 2.57 at pose angle 0.
        if (std::fabs(static_cast<double>(n) + 10.0) >= 1e-6) {
            // The submap gets points in the local frame, so the normals must turn with them: 3.0
            // at pose angle 0.5 gives 3.5, wrapped to about -2.78.
            n = static_cast<float>(NormalizeAngle(static_cast<double>(n) + pose.angle));
        }
    }
    auto result = std::make_unique<InsertionResult>();
    result->insertion_submaps = active_submaps_.InsertRangeData(range_data_in_local, normals, pose);
    auto data = std::make_shared<TrajectoryNode::Data>();
    data->time = time;
    data->range_data = range_data;
    data->filtered_point_cloud = filtered;
    // Moved only now, because GetNormals needed the lines above; `lines` must not be read after
    // this.
    data->lines = std::move(lines);
    data->local_pose = pose;
    // Read after the extrapolator has received this scan's pose, so moving UpdatePose behind the
    // insertion could change what the node records.
    data->odometry_scale = odometry_scale();
    result->node_data = std::move(data);
    return result;
}

void LocalTrajectoryBuilder::AddOdometryData(OdometryData const& odometry) {
    if (!extrapolator_) {
        LogUtils::Log(LOG_LEVEL_WARN, "Extrapolator not yet initialized.");
        // The queue grows with each reading until a non-empty scan arrives, and every queued
        // reading logs a warning.
        pending_odometry_.push_back(odometry);
        return;
    }
    extrapolator_->AddOdometryData(odometry);
}

}  // namespace slam2d
