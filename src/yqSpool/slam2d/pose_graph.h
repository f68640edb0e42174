#pragma once
// The global half of the mapping engine: keeps the trajectory nodes, the submaps and the constraints
// between them, asks the constraint builder for loop closures between nodes and finished submaps, and
// optimises every n nodes. The end of a run (FinishTrajectory, RunFinalOptimization: final searches,
// pruning of loop closures that disagree with the optimised graph, "pose_raw.txt") is in
// pose_graph_final.cpp.
//
// All work runs as work items on one queue, drained by one task of the thread pool at a time, so the
// caller of AddNode never waits for matching or optimisation. A drain stops at an item that asks for
// an optimisation; once the constraint builder has finished every match requested so far, the results
// are added, one optimisation runs and the drain goes on.
//
// Threading: AddNode, AddOdometryData and the end-of-run calls come from the map builder's threads;
// work items, HandleWorkQueue and RunOptimization run on a pool thread, one drain at a time; matches
// run on other pool threads and call back through WhenDone. graph_mutex_ guards data_, the trajectory
// state, the node counter, the two constraint lists and every call into the optimization problem
// except Solve; work_queue_mutex_ guards work_queue_. The two are never held together.
// A node or submap id that is missing (only after a failed check) is logged and its step skipped.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yqSpool/slam2d/constraint.h"
#include "yqSpool/slam2d/constraint_builder.h"
#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"
#include "yqSpool/slam2d/optimization_problem.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/thread_pool.h"
#include "yqSpool/slam2d/trajectory_node.h"

namespace slam2d {

// The revisit search at the end of a run, for sites mapped from scans far apart (metres between them):
// there a submap spans tens of metres of path, so a revisit of its area often lies beyond the running
// search's distance from the submap's origin, and a grid made of few scans scores a right match well
// under the running search's threshold. The search tries every node against every finished submap it
// was not inserted into and whose nodes pass within `max_node_distance` of it (optimised poses), with
// `matcher_params` (no distance limit from the submap's origin). A match is only a candidate: it is
// kept when a match of another node at most `max_node_gap` ids away, against the same submap, agrees
// with it, that is when the two matches place the two nodes relative to each other as the front end
// does, within `max_translation_disagreement` and `max_angle_disagreement`. Two matches of nearby
// scans that agree are not the chance of one scan resembling another place. Off by default.
struct RevisitSearchParams {
    bool enabled{false};
    FastCorrelativeScanMatcherParams matcher_params{3.0, 0.5235987755982988, 0.35, 0.45, 40.0, 0.3, -1.0};
    double max_node_distance{6.0};
    int32_t max_node_gap{4};
    double max_translation_disagreement{0.2};
    double max_angle_disagreement{0.05235987755982988};  // 3 degrees
    // Weights of a kept revisit closure. Few closures must pull the whole loop straight against the
    // front end's chain, and the optimisation's Huber loss caps each closure's pull in proportion to its
    // weight, so these are above the running search's.
    double translation_weight{110000.0};
    double rotation_weight{1000000.0};
    // Searches in a row, each from the poses the previous one's closures gave.
    int32_t passes{2};
    // A pair an earlier pass searched, whose start (the node's pose in the submap's frame) has moved by
    // at most these since, takes that search's outcome (its match, or none) instead of being searched
    // again: the two windows all but coincide, so the search would find the same best placement. 0 for
    // both: every pair is searched again.
    double max_reuse_translation{0.3};
    double max_reuse_angle{0.05235987755982988};  // 3 degrees
};

// The revisit candidates that a partner confirms (RevisitSearchParams): `candidates` are matches of the
// revisit search, `kept` the loop closures already in the graph (a valid one of a nearby node against
// the same submap also confirms), `local_poses` the front end's node poses. Only valid candidates are
// kept, in their order.
std::vector<Constraint> ConfirmedRevisits(std::vector<Constraint> const& candidates,
                                          std::vector<Constraint> const& kept,
                                          std::map<int32_t, Rigid2d> const& local_poses,
                                          RevisitSearchParams const& params);

// The revisit requests, (node, submap) pairs, whose match ConfirmedRevisits could keep: another of the
// requests against the same submap, or a valid loop closure of it in `kept`, lies at most `max_node_gap`
// node ids away. A match of any other request would neither be kept nor confirm another, so it is not
// searched. In their order.
std::vector<std::pair<int32_t, int32_t>> RevisitRequestsWithAPartner(
    std::vector<std::pair<int32_t, int32_t>> const& requests, std::vector<Constraint> const& kept,
    int32_t max_node_gap);

// Whether a revisit search from `start` may take the outcome of the one made from `searched_from`
// (RevisitSearchParams::max_reuse_translation and max_reuse_angle).
bool ReusesRevisitOutcome(Rigid2d const& searched_from, Rigid2d const& start, RevisitSearchParams const& params);

struct PoseGraphParams {
    int32_t optimize_every_n_nodes{40};  // 0 or less: node insertion never optimises
    int32_t max_num_final_iterations{500};
    double matcher_translation_weight{500.0};
    double matcher_rotation_weight{1600.0};
    bool log_residual_histograms{false};
    ConstraintBuilderParams constraint_builder_params;
    FastCorrelativeScanMatcherParams matcher_params;
    FastCorrelativeScanMatcherParams final_matcher_params_1{1.0, 0.17453292519943295, 0.5, 0.55, 40.0, 0.3, 12.0};
    FastCorrelativeScanMatcherParams final_matcher_params_2{0.3, 0.08726646259971647, 0.35, 0.4, 20.0, 0.3, 12.0};
    FastCorrelativeScanMatcherParams begin_end_matcher_params{80.0, 1.0471975511965976, 0.5, 0.6, 40.0, 0.3, -1.0};
    OptimizationProblemParams optimization_problem_params;
    RevisitSearchParams revisit_search;
};

enum class SubmapState { kNoConstraintSearch = 0, kFinished = 1 };

struct InternalSubmapData {
    std::shared_ptr<Submap const> submap;
    SubmapState state{SubmapState::kNoConstraintSearch};
    std::set<int32_t> node_ids;
};

struct PoseGraphData {
    std::map<int32_t, InternalSubmapData> submap_data;
    std::map<int32_t, Rigid2d> global_submap_poses;
    std::map<int32_t, TrajectoryNode> nodes;
    std::vector<Constraint> constraints;
    std::unordered_map<std::string, LandmarkNode> landmarks;
};

struct SubmapData {
    std::shared_ptr<Submap const> submap;
    std::set<int32_t> node_ids;
    Rigid2d pose;
};

struct WorkItem {
    enum class Result { kNoOptimization = 0, kOptimize = 1 };
    uint64_t time{0};
    std::function<Result()> task;
};

// The transform from the local frame into the map frame given by the newest submap: identity when
// `global_submap_poses` is empty or its newest submap is unknown in `submap_data`.
Rigid2d ComputeGlobalToLocalTransform(std::map<int32_t, Rigid2d> const& global_submap_poses,
                                      std::map<int32_t, InternalSubmapData> const& submap_data);

class PoseGraph {
public:
    // `pose_raw_path` is where RunFinalOptimization writes the final pose ("pose_raw.txt").
    PoseGraph(PoseGraphParams const& params, ThreadPool* thread_pool, std::string pose_raw_path = "pose_raw.txt");
    // Waits for all queued work and pending matches.
    ~PoseGraph();
    PoseGraph(PoseGraph const&) = delete;
    PoseGraph& operator=(PoseGraph const&) = delete;

    // Appends the node (placed by the newest submap frame) and queues its constraint search; returns
    // its id, or -1 (with a log line, nothing stored) when `insertion_submaps` is empty.
    int32_t AddNode(std::shared_ptr<TrajectoryNode::Data const> constant_data,
                    std::vector<std::shared_ptr<Submap const>> const& insertion_submaps);
    void AddOdometryData(OdometryData const& odometry);
    void AddLandmarkData(LandmarkData const& landmark_data);

    // End of a run (pose_graph_final.cpp). FinishTrajectory queues the finishing items and returns;
    // RunFinalOptimization queues the last two, waits for everything and writes the final pose file.
    // It returns false when that file could not be written.
    void FinishTrajectory();
    bool RunFinalOptimization();
    // Gives rejected matches that agree with the optimised graph (0.1 m, 3 degrees) a second chance.
    void CheckInvalidConstraint();

    // Blocks until the queue is drained and every requested match has been added.
    void WaitForAllComputations();
    bool IsTrajectoryFinished();

    std::vector<Constraint> GetConstraints();
    std::vector<Constraint> GetFinalErasedConstraints();
    std::vector<Constraint> GetInvalidConstraints();
    std::map<int32_t, TrajectoryNode> GetTrajectoryNodes();
    std::map<int32_t, SubmapData> GetSubmapData();
    std::unordered_map<std::string, Rigid2d> GetLandmarkPoses();
    std::map<uint64_t, OdometryData> GetOdometryData();
    Rigid2d GetGlobalToLocalTransform();

    // Exposed for tests of the end of a run: each takes the graph mutex itself.
    void FindBeginEndConstraint();
    void FinalFindConstraint(FastCorrelativeScanMatcherParams const& params);
    // The revisit search (RevisitSearchParams): requests the matches; their results are held back
    // until KeepConfirmedRevisits adds the confirmed ones to the graph.
    void RevisitSearch();
    void KeepConfirmedRevisits();
    void EraseConstraintForTesting();
    // Replaces the submaps, nodes, constraint lists and the poses the pruning compares (tests only).
    void SetStateForTesting(std::map<int32_t, InternalSubmapData> const& submap_data,
                            std::map<int32_t, TrajectoryNode> const& nodes,
                            std::map<int32_t, Rigid2d> const& global_submap_poses,
                            std::vector<Constraint> const& constraints,
                            std::vector<Constraint> const& invalid_constraints);

private:
    using Result = WorkItem::Result;
    using NodeSubmapPair = std::pair<int32_t, int32_t>;

    // What ComputeConstraint hands to the constraint builder.
    struct MatchRequest {
        int32_t node_id{0};
        int32_t submap_id{0};
        Submap const* submap{nullptr};
        TrajectoryNode::Data const* constant_data{nullptr};
        Rigid2d initial_relative_pose;
    };
    // A revisit search's start and what it found (no value: no match).
    struct RevisitOutcome {
        Rigid2d start;
        std::optional<Constraint> match;
    };

    int32_t AppendNode(std::shared_ptr<TrajectoryNode::Data const> const& constant_data,
                       std::vector<std::shared_ptr<Submap const>> const& insertion_submaps,
                       Rigid2d const& optimized_pose);
    bool CanAddWorkItemModifying();  // under graph_mutex_
    std::vector<int32_t> InitializeGlobalSubmapPoses(
        std::vector<std::shared_ptr<Submap const>> const& insertion_submaps);  // under graph_mutex_
    Result ComputeConstraintsForNode(int32_t node_id,
                                     std::vector<std::shared_ptr<Submap const>> const& insertion_submaps,
                                     bool newly_finished_submap);
    void ComputeConstraint(int32_t node_id, int32_t submap_id, FastCorrelativeScanMatcherParams const* params);
    // The request of a match of the node against the finished submap; none (with a log line where an id
    // is missing) when there is nothing to match. Takes graph_mutex_.
    std::optional<MatchRequest> PrepareMatch(int32_t node_id, int32_t submap_id);
    void AddWorkItem(std::function<Result()> const& item);
    void DrainWorkQueue();
    void HandleWorkQueue(ConstraintBuilder::Result const& result);
    void RunOptimization();
    void EraseConstraint();  // under graph_mutex_
    SubmapData GetSubmapDataUnderLock(int32_t submap_id) const;
    void ReportProgress(int node_count, int start_count);

    PoseGraphParams const params_;
    std::string const pose_raw_path_;
    std::mutex graph_mutex_;
    std::condition_variable computations_done_;  // with graph_mutex_
    std::mutex work_queue_mutex_;
    std::condition_variable work_queue_gone_;           // with work_queue_mutex_
    std::unique_ptr<std::deque<WorkItem>> work_queue_;  // guarded by work_queue_mutex_
    int32_t num_nodes_since_last_loop_closure_{0};      // guarded by graph_mutex_
    std::unique_ptr<OptimizationProblem> optimization_problem_;
    ConstraintBuilder constraint_builder_;
    ThreadPool* const thread_pool_;
    PoseGraphData data_;                                // guarded by graph_mutex_
    bool trajectory_exists_{false};                     // guarded by graph_mutex_
    int32_t trajectory_state_{0};                       // 0 active, 1 finished; graph_mutex_
    std::vector<Constraint> final_erased_constraints_;  // guarded by graph_mutex_
    std::vector<Constraint> invalid_constraints_;       // guarded by graph_mutex_
    // The revisit search's requests and the matches they gave (or that earlier passes' outcomes gave),
    // until KeepConfirmedRevisits.
    std::set<NodeSubmapPair> revisit_requests_;   // searched in this pass; graph_mutex_
    std::vector<Constraint> revisit_candidates_;  // guarded by graph_mutex_
    // Every pair the revisit search searched, with the outcome of its latest search, for the passes
    // after it.
    std::map<NodeSubmapPair, RevisitOutcome> revisit_outcomes_;  // guarded by graph_mutex_
};

}  // namespace slam2d
