#include "yqSpool/MappingParams.h"

namespace Spool {

namespace {

// The record's weight of the optimisation's odometry edges (the scale calibration raises it).
constexpr double kOdometryTranslationWeight = 1000.0;

// Scans a submap takes before the next one starts: the record's, and that of the sparse-site setting.
constexpr int32_t kSubmapScans = 40;
constexpr int32_t kSparseSiteSubmapScans = 18;
// The submaps' cell size (m): the record's, that of the exported map, and that of the sparse-site setting.
constexpr double kSubmapResolution = 0.05;
constexpr double kSparseSiteSubmapResolution = 0.10;
// Steps the odometry scale estimate holds at least under the sparse-site setting.
constexpr int32_t kSparseSiteScaleWindowSteps = 30;

slam2d::FastCorrelativeScanMatcherParams Matcher(double linear_search_window, double angular_search_window,
                                                 double min_score, double min_inlier_ratio, double min_variance,
                                                 double max_normal_reverse_ratio, double max_constraint_distance) {
    slam2d::FastCorrelativeScanMatcherParams p;
    p.linear_search_window = linear_search_window;
    p.angular_search_window = angular_search_window;
    p.min_score = min_score;
    p.min_inlier_ratio = min_inlier_ratio;
    p.min_variance = min_variance;
    p.max_normal_reverse_ratio = max_normal_reverse_ratio;
    p.max_constraint_distance = max_constraint_distance;
    return p;
}

}  // namespace

slam2d::MapBuilderParams MappingParams() {
    slam2d::MapBuilderParams params;
    params.leading_flag = false;
    params.export_resolution = kSubmapResolution;
    params.worker_threads = 4;

    slam2d::LocalTrajectoryBuilderParams& local = params.local_trajectory_builder_params;
    local.voxel_filter_size = 0.025;
    local.use_online_correlative_scan_matching = true;
    local.min_range = 0.1;
    local.max_range = 40.0;
    local.missing_data_ray_length = 5.0;
    local.submap_params.num_range_data = kSubmapScans;
    local.submap_params.range_data_inserter_params.hit_probability = 0.55;
    local.submap_params.range_data_inserter_params.miss_probability = 0.49;
    local.submap_params.range_data_inserter_params.insert_free_space = true;
    local.submap_params.resolution = kSubmapResolution;
    local.motion_filter_params.max_time_seconds = 5.0;
    local.motion_filter_params.max_distance_meters = 0.2;
    local.motion_filter_params.max_angle_radians = 0.017453292519943295;  // 1 degree
    local.real_time_correlative_scan_matcher_params.linear_search_window = 0.15;
    local.real_time_correlative_scan_matcher_params.angular_search_window = 0.17453292519943295;  // 10 degrees
    local.real_time_correlative_scan_matcher_params.translation_delta_cost_weight = 0.1;
    local.real_time_correlative_scan_matcher_params.rotation_delta_cost_weight = 0.0;
    local.ceres_scan_matcher_params.occupied_space_weight = 1.0;
    local.ceres_scan_matcher_params.translation_weight = 5.0;
    local.ceres_scan_matcher_params.rotation_weight = 0.0;
    local.ceres_scan_matcher_params.use_nonmonotonic_steps = false;
    local.ceres_scan_matcher_params.max_num_iterations = 40;
    local.ceres_scan_matcher_params.num_threads = 1;
    local.adaptive_voxel_filter_params.max_length = 0.5;
    local.adaptive_voxel_filter_params.max_range = 50.0;
    local.adaptive_voxel_filter_params.min_num_points = 300;
    local.extract_lines_params.min_split_point = 6;
    local.extract_lines_params.max_neighbor_dist = 0.2;
    local.extract_lines_params.max_point_to_line_dist = 0.06;
    local.extract_lines_params.min_keep_len = 0.3;

    slam2d::PoseGraphParams& graph = params.pose_graph_params;
    graph.optimize_every_n_nodes = 40;
    graph.max_num_final_iterations = 500;
    graph.matcher_translation_weight = 500.0;
    graph.matcher_rotation_weight = 1600.0;
    graph.log_residual_histograms = false;

    slam2d::ConstraintBuilderParams& constraints = graph.constraint_builder_params;
    constraints.ceres_scan_matcher_params.occupied_space_weight = 20.0;
    constraints.ceres_scan_matcher_params.translation_weight = 0.0;
    constraints.ceres_scan_matcher_params.rotation_weight = 0.0;
    constraints.ceres_scan_matcher_params.use_nonmonotonic_steps = true;
    constraints.ceres_scan_matcher_params.max_num_iterations = 50;
    constraints.ceres_scan_matcher_params.num_threads = 1;
    constraints.extract_lines_params.min_split_point = 6;
    constraints.extract_lines_params.max_neighbor_dist = 0.2;
    constraints.extract_lines_params.max_point_to_line_dist = 0.06;
    constraints.extract_lines_params.min_keep_len = 0.3;
    constraints.sampling_ratio = 0.6;
    constraints.log_matches = false;
    constraints.loop_closure_translation_weight = 11000.0;
    constraints.loop_closure_rotation_weight = 100000.0;
    constraints.branch_and_bound_depth = 7;

    graph.matcher_params = Matcher(2.0, 0.3490658503988659, 0.6, 0.65, 40.0, 0.3, 12.0);
    graph.final_matcher_params_1 = Matcher(1.0, 0.17453292519943295, 0.5, 0.55, 40.0, 0.3, 12.0);
    graph.final_matcher_params_2 = Matcher(0.3, 0.08726646259971647, 0.35, 0.4, 20.0, 0.3, 12.0);
    graph.begin_end_matcher_params = Matcher(80.0, 1.0471975511965976, 0.5, 0.6, 40.0, 0.3, -1.0);

    slam2d::OptimizationProblemParams& optimization = graph.optimization_problem_params;
    optimization.huber_scale = 10.0;
    optimization.local_slam_pose_translation_weight = 50000.0;
    optimization.local_slam_pose_rotation_weight = 50000.0;
    optimization.odometry_translation_weight = kOdometryTranslationWeight;
    optimization.odometry_rotation_weight = 100.0;
    optimization.log_solver_summary = false;
    optimization.use_nonmonotonic_steps = false;
    optimization.max_num_iterations = 50;
    optimization.num_threads = 4;
    return params;
}

void SetSparseSite(slam2d::MapBuilderParams& params, bool on) {
    params.pose_graph_params.revisit_search.enabled = on;
    params.pose_graph_params.optimization_problem_params.anchor_loop_closures = on;
    params.local_trajectory_builder_params.max_turn_from_odometry = on ? 0.08726646259971647 : 0.0;  // 5 degrees
    // A wall passed once, with scans metres apart, is hit once or twice, and at the export's 0.55 a cell
    // takes three hits to turn black: such walls were left out of the map, and the localization found
    // too little to hold on to along them. At 0.65 one hit marks a cell.
    params.export_hit_probability = on ? 0.65 : slam2d::SlamDataVisualizaiton::kHitProbability;
    // A submap takes twice its count of scans; with scans a metre or two apart, 40 make it span 80 to
    // 160 m of path, which the front end bends by up to metres, and the optimisation holds every node to
    // its submap as the front end placed it, so such a bend stays in the map. At 18 a submap spans 36
    // to 72 m.
    params.local_trajectory_builder_params.submap_params.num_range_data = on ? kSparseSiteSubmapScans : kSubmapScans;
    // Scans metres apart are matched against grids of few scans, whose walls are thin at 5 cm cells;
    // at 10 cm the maps of every other scan of three real logs came closer to the truth (aces 9.6 ->
    // 6.9 cm, intel 3.6 -> 2.9 cm at the median of 50 odometry seeds, freiburg 3.3 either way). At 15
    // cm aces came closer still, but a dense drive mapped with the setting drifted (9 cm). The
    // exported map keeps its 5 cm cells.
    params.local_trajectory_builder_params.submap_params.resolution =
        on ? kSparseSiteSubmapResolution : kSubmapResolution;
    // The odometry scale estimate (when its calibration is on) over 20 m holds 10 to 20 steps here, and
    // each match's error in distance moves it; along a corridor the front end then places the scans at
    // that factor, and the map came out up to 0.6 % short along the corridors of one direction (aces'
    // every other scan). Held to at least 30 steps, such maps came closer to the truth (aces 6.9 -> 6.0
    // cm, intel 2.9 -> 2.8 at the median of 50 odometry seeds, freiburg 3.3 either way). Steps closer
    // than 20 m / 30 keep the window in metres.
    params.local_trajectory_builder_params.odometry_scale_window_steps = on ? kSparseSiteScaleWindowSteps : 0;
}

void SetOdometryScaleCalibration(slam2d::MapBuilderParams& params, bool on) {
    params.local_trajectory_builder_params.odometry_scale_window = on ? 20.0 : 0.0;
    // With its distances corrected, the odometry between two nodes is held as firmly as the front end's
    // own step: over a metre the wheels are good to about a centimetre, while a match on a grid of 5 cm
    // cells moves a node by one or two. Uncorrected, so heavy an edge would pull the map to the wheels'
    // scale.
    slam2d::OptimizationProblemParams& optimization = params.pose_graph_params.optimization_problem_params;
    optimization.odometry_translation_weight =
        on ? optimization.local_slam_pose_translation_weight : kOdometryTranslationWeight;
}

}  // namespace Spool
