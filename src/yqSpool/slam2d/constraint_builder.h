#pragma once
// Turns the pose graph's requests to match a node against a submap into loop-closure constraints.
// Each accepted request becomes a task on the pool that matches the node's scan with the submap's
// branch-and-bound matcher, refines it with Ceres and judges it (inliers, wall-crossing test on the
// recorded normals, direction variety). Results are handed over in request order in one batch through
// the WhenDone callback, which runs after every request made before it has finished.
//
// Threading: request calls (MaybeAddConstraint, NotifyEndOfNode, WhenDone) come from one caller at a
// time; the per-submap samplers rely on that. mutex_ guards the bookkeeping; it is never held while
// matching nor while the batch callback runs, so the callback may call back into the builder.
// Every request must have been handed over before destruction (the pose graph waits for it).

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "yqSpool/slam2d/ceres_scan_matcher.h"
#include "yqSpool/slam2d/constraint.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"
#include "yqSpool/slam2d/fixed_ratio_sampler.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/thread_pool.h"
#include "yqSpool/slam2d/trajectory_node.h"

namespace slam2d {

struct ConstraintBuilderParams {
    CeresScanMatcherParams ceres_scan_matcher_params{20.0, 0.0, 0.0, true, 50, 1};
    ExtractLinesParams extract_lines_params;
    double sampling_ratio{0.6};
    bool log_matches{false};
    double loop_closure_translation_weight{11000.0};
    double loop_closure_rotation_weight{100000.0};
    int32_t branch_and_bound_depth{7};
};

// The inlier points of a scan at a pose (untransformed, input order) and their share.
struct InlierResult {
    PointCloud points;
    float ratio{0.f};
};

// A point is an inlier when its cell counted two or more returns, or one return and a cost below the
// grid's inlier threshold. A counted cell outside the grid is reported and is no inlier.
InlierResult GetInlier(Grid const& grid, PointCloud const& points, Rigid2d const& pose);

// Share of a line's points whose normal (turned by pose_angle) is reversed, more than 135 degrees,
// against the single normal the grid recorded at the point's cell (`world` holds the points in the
// grid's frame). Cells without a record or with opposing normals, and points without a normal, never
// count as reversed; every point of the line counts in the share.
double LineReverseRatio(Grid const& grid, LineInfo const& line, PointCloud const& world,
                        std::vector<float> const& normals, double pose_angle);

class ConstraintBuilder {
public:
    using Result = std::vector<Constraint>;

    struct SubmapScanMatcher {
        Grid const* grid{nullptr};
        std::unique_ptr<FastCorrelativeScanMatcher> fast_correlative_scan_matcher;
        std::weak_ptr<Task> creation_task_handle;
    };

    ConstraintBuilder(ConstraintBuilderParams const& params, ThreadPoolInterface* thread_pool);
    ~ConstraintBuilder();
    ConstraintBuilder(ConstraintBuilder const&) = delete;
    ConstraintBuilder& operator=(ConstraintBuilder const&) = delete;

    // Matches the node against the submap when it lies within params->max_constraint_distance (-1: any
    // distance) and the submap's sampler takes it. `submap`, `constant_data` and `params` must outlive
    // the request.
    void MaybeAddConstraint(int submap_id, Submap const* submap, int node_id,
                            TrajectoryNode::Data const* constant_data, Rigid2d const& initial_relative_pose,
                            FastCorrelativeScanMatcherParams const* params);
    // The two halves of MaybeAddConstraint, for a caller that drops some of the requests taken before
    // they are matched: TakesRequest is its distance test and one pulse of the submap's sampler,
    // AddConstraint its request (matched without either). `hint`, where given, is the node's pose in
    // the submap's frame an earlier search matched it at: the search finds the same match, sooner
    // (FastCorrelativeScanMatcher::Match).
    bool TakesRequest(int submap_id, Rigid2d const& initial_relative_pose,
                      FastCorrelativeScanMatcherParams const& params);
    void AddConstraint(int submap_id, Submap const* submap, int node_id, TrajectoryNode::Data const* constant_data,
                       Rigid2d const& initial_relative_pose, FastCorrelativeScanMatcherParams const* params,
                       std::optional<Rigid2d> const& hint = std::nullopt);
    // The same over the whole submap, without distance test or sampling.
    void MaybeAddGlobalConstraint(int submap_id, Submap const* submap, int node_id,
                                  TrajectoryNode::Data const* constant_data,
                                  FastCorrelativeScanMatcherParams const* params);
    // Closes the group of requests made since the last call.
    void NotifyEndOfNode(bool counts_as_node);
    // Registers the batch callback, run once on a pool thread after every request made before. A second
    // call before the first callback ran is refused with its check line.
    void WhenDone(std::function<void(Result const&)> const& callback);
    int GetNumFinishedNodes();

    // Judges one request and fills `constraint` (left empty when the match fails or has too few inliers).
    void ComputeConstraint(int submap_id, Submap const* submap, int node_id, bool match_full_submap,
                           TrajectoryNode::Data const* constant_data, Rigid2d const& initial_relative_pose,
                           SubmapScanMatcher const& submap_scan_matcher, FastCorrelativeScanMatcherParams const& params,
                           std::unique_ptr<Constraint>* constraint,
                           std::optional<Rigid2d> const& hint = std::nullopt) const;

private:
    bool Match(PointCloud const& points, SubmapScanMatcher const& submap_scan_matcher,
               FastCorrelativeScanMatcherParams const& params, bool match_full_submap, Rigid2d const& initial_pose,
               Rigid2d* pose_estimate, float* score, Rigid2d const* hint) const;
    void AddRequest(int submap_id, Submap const* submap, int node_id, bool match_full_submap,
                    TrajectoryNode::Data const* constant_data, Rigid2d const& initial_relative_pose,
                    FastCorrelativeScanMatcherParams const* params, char const* warning,
                    std::optional<Rigid2d> const& hint = std::nullopt);
    SubmapScanMatcher* DispatchScanMatcherConstruction(int submap_id, Grid const* grid);  // under mutex_
    void RunWhenDoneCallback();

    ConstraintBuilderParams const params_;
    std::mutex mutex_;
    ThreadPoolInterface* const thread_pool_;
    std::unique_ptr<std::function<void(Result const&)>> when_done_;    // guarded by mutex_
    int num_started_nodes_{0};                                         // guarded by mutex_
    int num_finished_nodes_{0};                                        // guarded by mutex_
    std::unique_ptr<Task> finish_node_task_;                           // guarded by mutex_
    std::unique_ptr<Task> when_done_task_;                             // guarded by mutex_
    std::deque<std::unique_ptr<Constraint>> constraints_;              // guarded by mutex_
    std::unordered_map<int, SubmapScanMatcher> submap_scan_matchers_;  // guarded by mutex_
    std::unordered_map<int, FixedRatioSampler> per_submap_sampler_;    // the single caller's
    CeresScanMatcher ceres_scan_matcher_;
};

}  // namespace slam2d
