#pragma once
// Sparse pose adjustment of the mapping engine: the optimisation's own copy of node, submap and
// landmark poses and the wheel odometry; Solve turns constraints into a least-squares problem (Ceres,
// kept in the .cpp) and writes the optimised poses back.
//
// Threading: no lock. The pose graph calls it from its drain thread, one call at a time; nothing may
// change the problem while Solve runs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yqSpool/slam2d/constraint.h"
#include "yqSpool/slam2d/range_data.h"

namespace ceres {
class Context;
}  // namespace ceres

namespace slam2d {

struct OptimizationProblemParams {
    double huber_scale{10.0};
    double local_slam_pose_translation_weight{50000.0};
    double local_slam_pose_rotation_weight{50000.0};
    double odometry_translation_weight{1000.0};
    double odometry_rotation_weight{100.0};
    bool log_solver_summary{false};
    bool use_nonmonotonic_steps{false};
    int32_t max_num_iterations{50};
    int32_t num_threads{4};
    // Each loop closure also pulls between the matched node and the submap's node nearest the match
    // (NodeAnchoredClosure), beside its pull from the submap. For sites mapped from scans metres apart.
    bool anchor_loop_closures{false};
};

// A submap's nodes and their poses in its frame, as the intra-submap constraints give them.
using SubmapNodePoses = std::map<int32_t, std::vector<std::pair<int32_t, Rigid2d>>>;
SubmapNodePoses IntraSubmapPoses(std::vector<Constraint> const& constraints);

// A loop closure seen from the node of its submap whose pose in the submap's frame lies nearest the
// matched pose: that node's id and the matched node's pose in its frame. A submap spanning tens of
// metres of path is bent by the front end's heading errors, so a match against its far end is off
// by that bend from the submap's origin while it still places the node right beside the submap's
// nodes there. No anchor (the submap has no intra-submap constraint, or its nearest node is the
// matched node itself): nullopt.
std::optional<std::pair<int32_t, Rigid2d>> NodeAnchoredClosure(Constraint const& closure,
                                                               SubmapNodePoses const& submap_nodes);

// What one Solve built and how the solver ended.
struct SolveReport {
    int parameter_blocks{0};
    int residual_blocks{0};
    int skipped_constraints{0};
    int skipped_landmark_observations{0};
    bool usable{false};
    bool repeated{false};  // the problem was the one just solved to convergence: nothing was solved
};

class OptimizationProblem {
public:
    explicit OptimizationProblem(OptimizationProblemParams const& params);
    ~OptimizationProblem();

    void AddTrajectoryNode(NodeSpec const& node);
    void AddSubmap(Rigid2d const& global_submap_pose);
    // A sample whose time is already present is ignored.
    void AddOdometryData(OdometryData const& odometry);
    void SetMaxNumIterations(int32_t max_num_iterations);

    // Optimises all poses; no nodes: nothing changes. A constraint or landmark observation that names a
    // node or submap absent from the problem is skipped with a log line. A problem the last solve
    // brought to convergence (the same constraints, nodes, submaps, odometry and iteration limit, no
    // landmarks) is not solved again from the poses it ended at: the poses stay, and that solve's
    // report is returned marked `repeated`.
    SolveReport Solve(std::vector<Constraint> const& constraints,
                      std::unordered_map<std::string, LandmarkNode> const& landmark_nodes);

    std::map<int, NodeSpec> const& node_data() const { return node_data_; }
    std::map<int, Rigid2d> const& submap_data() const { return submap_data_; }
    std::unordered_map<std::string, Rigid2d> const& landmark_data() const { return landmark_data_; }
    std::map<uint64_t, OdometryData> const& odometry_data() const { return odometry_data_; }
    std::map<std::pair<int, int>, Rigid2d> const& odometry_cache() const { return odometry_cache_; }

    std::optional<Rigid2d> InterpolateOdometry(uint64_t time) const;
    std::optional<Rigid2d> CalculateOdometryBetweenNodes(NodeSpec const& first, NodeSpec const& second) const;

private:
    // What Solve reads of a constraint.
    struct SolvedConstraint {
        int32_t submap_id;
        int32_t node_id;
        int32_t kind;
        Constraint::Pose pose;
    };
    bool SolvedAlready(std::vector<Constraint> const& constraints, bool with_landmarks) const;

    OptimizationProblemParams params_;
    int32_t max_num_iterations_;
    std::map<int, NodeSpec> node_data_;
    std::map<int, Rigid2d> submap_data_;
    std::unordered_map<std::string, Rigid2d> landmark_data_;
    std::map<uint64_t, OdometryData> odometry_data_;
    std::map<std::pair<int, int>, Rigid2d> odometry_cache_;
    // Shared by every Solve: its worker threads are started by the first solve with several threads
    // and kept, instead of being started and joined again for each solve.
    std::unique_ptr<ceres::Context> solver_context_;
    // The last Solve's constraints and report; `solved_` while its solve had converged and nothing
    // changed the problem since.
    bool solved_{false};
    std::vector<SolvedConstraint> solved_constraints_;
    SolveReport solved_report_;
};

}  // namespace slam2d
