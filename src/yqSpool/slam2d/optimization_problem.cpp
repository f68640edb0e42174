// Sparse pose adjustment on Ceres.
#include "yqSpool/slam2d/optimization_problem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/spa_cost_function.h"

namespace slam2d {

namespace {

// Lays a pose out as the x, y, angle block that the solver changes in place. The angle is
// normalised on the way in only; ToPose takes it back as the solver left it.
std::array<double, 3> FromPose(Rigid2d const& pose) {
    return {{pose.translation.x, pose.translation.y, NormalizeAngleDifference(pose.angle)}};
}

Rigid2d ToPose(std::array<double, 3> const& values) {
    return Rigid2d(Vector2d(values[0], values[1]), values[2]);
}

}  // namespace

// Groups the intra-submap constraints by submap, each entry being a node's id and its pose in the
// submap's frame. Within a submap the entries keep the order of the constraints.
SubmapNodePoses IntraSubmapPoses(std::vector<Constraint> const& constraints) {
    SubmapNodePoses out;
    for (Constraint const& c : constraints) {
        if (c.kind == Constraint::kIntraSubmap) out[c.submap_id].emplace_back(c.node_id, c.pose.relative_pose);
    }
    return out;
}

// Restates a closure between a submap and a node as one between two nodes. The anchor is the
// submap's own node nearest to the matched position, and the result is the closure's node seen
// from that anchor. With the anchor at (2, 0) and the match at (2.5, 1), both at angle 0, the
// relative pose is (0.5, 1) at angle 0.
std::optional<std::pair<int32_t, Rigid2d>> NodeAnchoredClosure(Constraint const& closure,
                                                               SubmapNodePoses const& submap_nodes) {
    auto const nodes = submap_nodes.find(closure.submap_id);
    if (nodes == submap_nodes.end() || nodes->second.empty()) return std::nullopt;
    Vector2d const& at = closure.pose.relative_pose.translation;
    // Only positions are compared, not angles, and squared distances give the same order as
    // distances. On a tie min_element keeps the first entry, so the order of the constraints
    // decides.
    auto const nearest =
        std::min_element(nodes->second.begin(), nodes->second.end(), [&](auto const& a, auto const& b) {
            return (a.second.translation - at).squaredNorm() < (b.second.translation - at).squaredNorm();
        });
    // The closure's node can itself be the nearest one. A term from a node to itself would use the
    // same block twice and constrain nothing, so there is no anchor then.
    if (nearest->first == closure.node_id) return std::nullopt;
    return std::make_pair(nearest->first, nearest->second.inverse() * closure.pose.relative_pose);
}

bool SpaAnalyticCostFunction::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const {
    double const* const start = parameters[0];
    double const* const end = parameters[1];
    if (jacobians == nullptr) return SpaCostFunction(pose_)(start, end, residuals);
    double const c = std::cos(start[2]);
    double const s = std::sin(start[2]);
    double const delta_x = end[0] - start[0];
    double const delta_y = end[1] - start[1];
    double const tw = pose_.translation_weight;
    double const rw = pose_.rotation_weight;
    // The values, as the functor computes them, written out here with the sine and cosine the
    // derivatives need (the functor would work them out a second time).
    residuals[0] = (pose_.relative_pose.translation.x - (c * delta_x + s * delta_y)) * tw;
    residuals[1] = (pose_.relative_pose.translation.y - ((-s) * delta_x + c * delta_y)) * tw;
    residuals[2] = NormalizeAngleDifference(pose_.relative_pose.angle - (end[2] - start[2])) * rw;
    // Zero times infinity is NaN, which the closed form would lose by leaving out the products
    // with zero seeds. Non-finite values therefore take the full loop below.
    if (std::isfinite(c) && std::isfinite(s) && std::isfinite(delta_x) && std::isfinite(delta_y)) {
        // The Jets' derivatives in closed form. Each is (0 - d) * weight, d a sum of products with
        // the seeds; with finite values the products with a zero seed are zeros, and adding a zero
        // to a number leaves it as it is. Where all terms are zeros, d is a zero of some sign, and
        // 0 - d is +0 for either sign: the same as 0 minus the one term that is left here. So every
        // value, the sign of a zero one included, is the loop's below.
        double const angle_x = (-s) * delta_x + c * delta_y;
        double const angle_y = (-c) * delta_x + (-s) * delta_y;
        // One row per residual, one column per x, y, angle of the block, which is the row-major
        // layout Ceres expects and lets memcpy fill it. For start angle 0, delta (1, 2) and weight
        // 1, angle_x is 2 and angle_y is -1, so the first two rows are (1, 0, -2) and (0, 1, 1).
        double const start_rows[3][3] = {{(0.0 - (-c)) * tw, (0.0 - (-s)) * tw, (0.0 - angle_x) * tw},
                                         {(0.0 - s) * tw, (0.0 - (-c)) * tw, (0.0 - angle_y) * tw},
                                         {(0.0 - 0.0) * rw, (0.0 - 0.0) * rw, (0.0 - (-1.0)) * rw}};
        double const end_rows[3][3] = {{(0.0 - c) * tw, (0.0 - s) * tw, (0.0 - 0.0) * tw},
                                       {(0.0 - (-s)) * tw, (0.0 - c) * tw, (0.0 - 0.0) * tw},
                                       {(0.0 - 0.0) * rw, (0.0 - 0.0) * rw, (0.0 - 1.0) * rw}};
        // Ceres passes null for a block whose derivatives it does not need, such as one held
        // constant, so each block is tested by itself.
        if (jacobians[0] != nullptr) std::memcpy(jacobians[0], start_rows, sizeof(start_rows));
        if (jacobians[1] != nullptr) std::memcpy(jacobians[1], end_rows, sizeof(end_rows));
        return true;
    }
    // Derivative k of every Jet: the seeds are start x, y, angle (k = 0, 1, 2) and end x, y, angle
    // (k = 3, 4, 5).
    auto const seed = [](int k, int at) { return k == at ? 1.0 : 0.0; };
    double derivatives[3][6];
    for (int k = 0; k < 6; ++k) {
        // Sine and cosine depend on the start angle alone, so both derivatives come from seed 2.
        double const dcos = (-s) * seed(k, 2);
        double const dsin = c * seed(k, 2);
        double const ddelta_x = seed(k, 3) - seed(k, 0);
        double const ddelta_y = seed(k, 4) - seed(k, 1);
        double const dh0 = (c * ddelta_x + dcos * delta_x) + (s * ddelta_y + dsin * delta_y);
        double const dh1 = ((-s) * ddelta_x + (-dsin) * delta_x) + (c * ddelta_y + dcos * delta_y);
        double const dh2 = seed(k, 5) - seed(k, 2);
        derivatives[0][k] = (0.0 - dh0) * tw;
        derivatives[1][k] = (0.0 - dh1) * tw;
        derivatives[2][k] = (0.0 - dh2) * rw;
    }
    for (int block = 0; block < 2; ++block) {
        if (jacobians[block] == nullptr) continue;
        for (int r = 0; r < 3; ++r) {
            // Columns 0 to 2 belong to the start block and 3 to 5 to the end block. For block 1, r
            // = 2, k = 2, entry 8 takes derivatives[2][5].
            for (int k = 0; k < 3; ++k) jacobians[block][3 * r + k] = derivatives[r][3 * block + k];
        }
    }
    return true;
}

// The context is created once and lent to the problem of each Solve, so what Ceres keeps in it,
// such as its threads, is reused. It has to outlive those problems.
OptimizationProblem::OptimizationProblem(OptimizationProblemParams const& params)
    : params_(params), max_num_iterations_(params.max_num_iterations), solver_context_(ceres::Context::Create()) {}

OptimizationProblem::~OptimizationProblem() = default;

void OptimizationProblem::AddTrajectoryNode(NodeSpec const& node) {
    // Ids start at 0 and continue one past the greatest. Solve relies on this order: it walks the
    // nodes by id and links those whose ids differ by one.
    int const id = node_data_.empty() ? 0 : node_data_.rbegin()->first + 1;
    node_data_.emplace(id, node);
    solved_ = false;
}

void OptimizationProblem::AddSubmap(Rigid2d const& global_submap_pose) {
    int const id = submap_data_.empty() ? 0 : submap_data_.rbegin()->first + 1;
    submap_data_.emplace(id, global_submap_pose);
    solved_ = false;
}

void OptimizationProblem::AddOdometryData(OdometryData const& odometry) {
    // The first reading for a time is kept. A duplicate changes nothing, so the last solve still
    // stands.
    if (odometry_data_.emplace(odometry.time, odometry).second) solved_ = false;
}

void OptimizationProblem::SetMaxNumIterations(int32_t max_num_iterations) {
    if (max_num_iterations != max_num_iterations_) solved_ = false;
    max_num_iterations_ = max_num_iterations;
}

// Tells whether Solve would only repeat its last converged run. The comparison is exact and by
// position, so the same constraints in another order count as a new problem. Landmarks are not
// remembered, hence their presence alone forces a solve. New nodes, submaps, odometry or another
// iteration limit show through solved_.
bool OptimizationProblem::SolvedAlready(std::vector<Constraint> const& constraints, bool with_landmarks) const {
    if (!solved_ || with_landmarks || constraints.size() != solved_constraints_.size()) return false;
    for (size_t i = 0; i < constraints.size(); ++i) {
        Constraint const& c = constraints[i];
        SolvedConstraint const& s = solved_constraints_[i];
        if (c.submap_id != s.submap_id || c.node_id != s.node_id || c.kind != s.kind ||
            c.pose.translation_weight != s.pose.translation_weight ||
            c.pose.rotation_weight != s.pose.rotation_weight ||
            c.pose.relative_pose.translation.x != s.pose.relative_pose.translation.x ||
            c.pose.relative_pose.translation.y != s.pose.relative_pose.translation.y ||
            c.pose.relative_pose.angle != s.pose.relative_pose.angle) {
            return false;
        }
    }
    return true;
}

std::optional<Rigid2d> OptimizationProblem::InterpolateOdometry(uint64_t time) const {
    // The first reading at or after the time. Nothing is extrapolated: with readings at 100 and
    // 200, time 150 is interpolated, 100 gives the first reading itself, and 90 or 210 give no
    // value.
    auto const it = odometry_data_.lower_bound(time);
    if (it == odometry_data_.end()) {
        return std::nullopt;
    }
    if (it == odometry_data_.begin()) {
        if (it->first == time) return it->second.pose;
        return std::nullopt;
    }
    auto const prev = std::prev(it);
    return Interpolate(TimestampedTransform{prev->first, prev->second.pose},
                       TimestampedTransform{it->first, it->second.pose}, time)
        .transform;
}

std::optional<Rigid2d> OptimizationProblem::CalculateOdometryBetweenNodes(NodeSpec const& first,
                                                                          NodeSpec const& second) const {
    std::optional<Rigid2d> const a = InterpolateOdometry(first.time);
    std::optional<Rigid2d> const b = InterpolateOdometry(second.time);
    if (a && b) {
        // The second node's odometry pose in the frame of the first, so the origin of the odometry
        // drops out.
        return a->inverse() * *b;
    }
    return std::nullopt;
}

SolveReport OptimizationProblem::Solve(std::vector<Constraint> const& constraints,
                                       std::unordered_map<std::string, LandmarkNode> const& landmark_nodes) {
    SolveReport report;
    // The landmark loop below dereferences the first node, so it needs at least one.
    if (node_data_.empty()) {
        return report;
    }
    // The pose graph solves again after searches whose matches it holds back until they are confirmed:
    // the same problem, from the poses its last solve converged to.
    if (SolvedAlready(constraints, !landmark_nodes.empty())) {
        // The flag is set on a copy; the stored report keeps describing the real solve.
        SolveReport repeated = solved_report_;
        repeated.repeated = true;
        return repeated;
    }
    ceres::Problem::Options problem_options;
    problem_options.context = solver_context_.get();
    ceres::Problem problem(problem_options);

    // The problem keeps raw pointers into these arrays until the solve ends. Both map types leave
    // their elements in place when others are inserted, even when the unordered one rehashes; a
    // vector that grows would not.
    std::map<int, std::array<double, 3>> C_submaps;
    std::map<int, std::array<double, 3>> C_nodes;
    std::unordered_map<std::string, std::array<double, 3>> C_landmarks;
    bool first_submap = true;
    for (auto const& kv : submap_data_) {
        // The assignment yields the map's own element, so block refers to the stored array and not
        // to a temporary.
        auto& block = C_submaps[kv.first] = FromPose(kv.second);
        problem.AddParameterBlock(block.data(), 3);
        // Relative constraints stay the same when the whole graph is moved or turned. Holding the
        // submap with the lowest id fixed pins the solution down.
        if (first_submap) {
            first_submap = false;
            problem.SetParameterBlockConstant(block.data());
        }
    }
    for (auto const& kv : node_data_) {
        auto& block = C_nodes[kv.first] = FromPose(kv.second.global_pose);
        problem.AddParameterBlock(block.data(), 3);
    }
    // Collected before the loop, because a closure may come earlier in the list than the
    // intra-submap constraints it needs.
    SubmapNodePoses const submap_nodes =
        params_.anchor_loop_closures ? IntraSubmapPoses(constraints) : SubmapNodePoses();
    for (Constraint const& constraint : constraints) {
        auto const submap = C_submaps.find(constraint.submap_id);
        auto const node = C_nodes.find(constraint.node_id);
        // The anchored term is added beside the closure's ordinary submap term below, not in its
        // place, so a closure can contribute two residual blocks.
        if (params_.anchor_loop_closures && constraint.kind == Constraint::kInterSubmap && node != C_nodes.end()) {
            auto const anchored = NodeAnchoredClosure(constraint, submap_nodes);
            // The anchor's id comes from a constraint and may name a node that is not in the
            // problem; the anchored term is then left out.
            auto const anchor = anchored ? C_nodes.find(anchored->first) : C_nodes.end();
            if (anchor != C_nodes.end()) {
                // The copy keeps the closure's weights and replaces only the relative pose.
                Constraint::Pose pose = constraint.pose;
                pose.relative_pose = anchored->second;
                problem.AddResidualBlock(CreateSpaCostFunction(pose), new ceres::HuberLoss(params_.huber_scale),
                                         anchor->second.data(), node->second.data());
            }
        }
        if (submap == C_submaps.end() || node == C_nodes.end()) {
            // A constraint naming an absent pose would read outside the blocks.
            ++report.skipped_constraints;
            SLAM2D_LOG(LOG_LEVEL_ERROR, "优化时约束引用的节点或子图不存在, 跳过. submap_id: "
                                            << constraint.submap_id << " node_id: " << constraint.node_id);
            continue;
        }
        // Closures can be false matches, so the Huber loss makes their cost grow linearly instead
        // of quadratically once the error passes its scale. Intra-submap constraints have no loss
        // function and count in full. The problem takes ownership of both objects.
        problem.AddResidualBlock(
            CreateSpaCostFunction(constraint.pose),
            constraint.kind == Constraint::kInterSubmap ? new ceres::HuberLoss(params_.huber_scale) : nullptr,
            submap->second.data(), node->second.data());
    }

    for (auto const& landmark : landmark_nodes) {
        for (auto const& observation : landmark.second.observations) {
            auto const first_node = node_data_.begin();
            // Observations older than the first node are passed over without being counted; those
            // after the last node are counted below.
            if (observation.time < first_node->second.time) {
                continue;
            }
            auto next = std::find_if(node_data_.begin(), node_data_.end(),
                                     [&](auto const& kv) { return kv.second.time >= observation.time; });
            // An observation at exactly the first node's time has no node before it. Moving on by
            // one brackets it with the first and second nodes at fraction 0; with a single node,
            // next becomes the end and the observation is skipped.
            if (next == node_data_.begin()) {
                next = std::next(next);
            }
            if (next == node_data_.end()) {
                ++report.skipped_landmark_observations;
                continue;
            }
            auto const prev = std::prev(next);
            auto& prev_block = C_nodes.at(prev->first);
            auto& next_block = C_nodes.at(next->first);
            auto landmark_it = C_landmarks.find(landmark.first);
            // A landmark gets its block at its first usable observation. If all its observations
            // are skipped, it has no block and no result is written for it.
            if (landmark_it == C_landmarks.end()) {
                Rigid2d start;
                if (landmark.second.optimized_pose) {
                    start = *landmark.second.optimized_pose;
                } else {
                    // Without an earlier optimised pose, the start is the tracking pose
                    // interpolated at the observation's time, combined with the observed landmark
                    // pose.
                    Rigid2d const tracking =
                        Interpolate(TimestampedTransform{prev->second.time, ToPose(prev_block)},
                                    TimestampedTransform{next->second.time, ToPose(next_block)},
                                    observation.time)
                            .transform;
                    start = tracking * observation.landmark_pose;
                }
                landmark_it = C_landmarks.emplace(landmark.first, FromPose(start)).first;
                problem.AddParameterBlock(landmark_it->second.data(), 3);
                if (landmark.second.fixed) {
                    problem.SetParameterBlockConstant(landmark_it->second.data());
                }
            }
            double const span =
                static_cast<double>(next->second.time) - static_cast<double>(prev->second.time);
            // The observation's place between the two nodes: for node times 1000 and 1100, an
            // observation at 1025 gives 0.25. Nodes with equal times would divide by zero, so they
            // give 0.
            double const parameter =
                span == 0.0
                    ? 0.0
                    : (static_cast<double>(observation.time) - static_cast<double>(prev->second.time)) / span;
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<LandmarkCostFunction, 3, 3, 3, 3>(
                                         new LandmarkCostFunction(observation, parameter)),
                                     new ceres::HuberLoss(params_.huber_scale), prev_block.data(),
                                     next_block.data(), landmark_it->second.data());
        }
    }

    for (auto it = node_data_.begin(); it != node_data_.end(); ++it) {
        auto const next = std::next(it);
        if (next == node_data_.end()) break;
        if (next->first != it->first + 1) continue;
        std::pair<int, int> const key(it->first, next->first);
        std::optional<Rigid2d> relative_odometry;
        auto const cached = odometry_cache_.find(key);
        // Only a found value is cached. A pair without odometry is tried again at the next solve,
        // while a cached pair keeps its value even if readings are added later.
        if (cached != odometry_cache_.end()) {
            relative_odometry = cached->second;
        } else {
            relative_odometry = CalculateOdometryBetweenNodes(it->second, next->second);
            if (relative_odometry) odometry_cache_.emplace(key, *relative_odometry);
        }
        // The term is dropped only when both weights are practically zero; one weight above the
        // limit is enough to keep it.
        if (relative_odometry && !(std::fabs(params_.odometry_translation_weight) < 1e-6 &&
                                   std::fabs(params_.odometry_rotation_weight) < 1e-6)) {
            Rigid2d scaled = *relative_odometry;
            // The later node's scale applies to the distance travelled, not to the rotation. It
            // works on a copy, so the cache keeps the unscaled motion.
            scaled.translation = scaled.translation * next->second.odometry_scale;
            problem.AddResidualBlock(CreateSpaCostFunction(Constraint::Pose{scaled, params_.odometry_translation_weight,
                                                                            params_.odometry_rotation_weight}),
                                     nullptr, C_nodes[it->first].data(), C_nodes[next->first].data());
        }
        // This link needs no odometry, so nodes with consecutive ids stay connected even where no
        // reading covers them.
        Rigid2d const relative_local = it->second.local_pose.inverse() * next->second.local_pose;
        problem.AddResidualBlock(
            CreateSpaCostFunction(Constraint::Pose{relative_local, params_.local_slam_pose_translation_weight,
                                                   params_.local_slam_pose_rotation_weight}),
            nullptr, C_nodes[it->first].data(), C_nodes[next->first].data());
    }

    ceres::Solver::Options options;
    options.use_nonmonotonic_steps = params_.use_nonmonotonic_steps;
    options.max_num_iterations = max_num_iterations_;
    options.num_threads = params_.num_threads;
    // No per-iteration log (formatted for every iteration, shown only at a raised verbosity); the
    // summary, and the report of log_solver_summary, stay as they are.
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    // Ceres writes its results into the C_ arrays through the block pointers; the stored poses
    // change only in the copies below.
    ceres::Solve(options, &problem, &summary);
    if (params_.log_solver_summary) {
        LogUtils::Log(LOG_LEVEL_INFO, summary.FullReport());
    }
    report.parameter_blocks = problem.NumParameterBlocks();
    report.residual_blocks = problem.NumResidualBlocks();
    report.usable = summary.IsSolutionUsable();

    for (auto const& kv : C_submaps) submap_data_[kv.first] = ToPose(kv.second);
    // Only the global pose is replaced. The local pose stays, since the links between neighbouring
    // nodes are computed from it at the next solve.
    for (auto const& kv : C_nodes) node_data_[kv.first].global_pose = ToPose(kv.second);
    for (auto const& kv : C_landmarks) landmark_data_[kv.first] = ToPose(kv.second);
    // A problem with landmarks is always solved again, and one without them is not the one just solved.
    solved_ = landmark_nodes.empty() && summary.termination_type == ceres::CONVERGENCE;
    solved_constraints_.clear();
    solved_constraints_.reserve(constraints.size());
    for (Constraint const& c : constraints) {
        // Stored by value and in the order given, as SolvedAlready compares them by index.
        solved_constraints_.push_back(SolvedConstraint{c.submap_id, c.node_id, c.kind, c.pose});
    }
    solved_report_ = report;
    return report;
}

}  // namespace slam2d
