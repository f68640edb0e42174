// Pose graph: nodes, submaps, intra-submap constraints, the work queue and the optimisation cadence.

#include "yqSpool/slam2d/pose_graph.h"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {

// The constructor logs this text. Some keys occur twice, such as max_num_iterations and
// num_threads: the first is the scan matcher's, the second the optimisation's, so the order of the
// lines tells them apart.
std::string ParamsText(PoseGraphParams const& p) {
    std::ostringstream s;
    ConstraintBuilderParams const& c = p.constraint_builder_params;
    OptimizationProblemParams const& o = p.optimization_problem_params;
    s << "PoseGraphParams: \n"
      << "optimize_every_n_nodes: " << p.optimize_every_n_nodes << "\n"
      << "max_num_final_iterations: " << p.max_num_final_iterations << "\n"
      << "matcher_translation_weight: " << p.matcher_translation_weight << "\n"
      << "matcher_rotation_weight: " << p.matcher_rotation_weight << "\n"
      << "log_residual_histograms: " << p.log_residual_histograms << "\n"
      << "sampling_ratio: " << c.sampling_ratio << "\n"
      << "log_matches: " << c.log_matches << "\n"
      << "loop_closure_translation_weight: " << c.loop_closure_translation_weight << "\n"
      << "loop_closure_rotation_weight: " << c.loop_closure_rotation_weight << "\n"
      << "branch_and_bound_depth: " << c.branch_and_bound_depth << "\n"
      << "occupied_space_weight: " << c.ceres_scan_matcher_params.occupied_space_weight << "\n"
      << "translation_weight: " << c.ceres_scan_matcher_params.translation_weight << "\n"
      << "rotation_weight: " << c.ceres_scan_matcher_params.rotation_weight << "\n"
      << "use_nonmonotonic_steps: " << c.ceres_scan_matcher_params.use_nonmonotonic_steps << "\n"
      << "max_num_iterations: " << c.ceres_scan_matcher_params.max_num_iterations << "\n"
      << "num_threads: " << c.ceres_scan_matcher_params.num_threads << "\n"
      << "min_split_point: " << c.extract_lines_params.min_split_point << "\n"
      << "max_neighbor_dist: " << c.extract_lines_params.max_neighbor_dist << "\n"
      << "max_point_to_line_dist: " << c.extract_lines_params.max_point_to_line_dist << "\n"
      << "min_keep_len: " << c.extract_lines_params.min_keep_len << "\n"
      << p.matcher_params << p.final_matcher_params_1 << p.final_matcher_params_2 << p.begin_end_matcher_params
      << "huber_scale: " << o.huber_scale << "\n"
      << "local_slam_pose_translation_weight: " << o.local_slam_pose_translation_weight << "\n"
      << "local_slam_pose_rotation_weight: " << o.local_slam_pose_rotation_weight << "\n"
      << "odometry_translation_weight: " << o.odometry_translation_weight << "\n"
      << "odometry_rotation_weight: " << o.odometry_rotation_weight << "\n"
      << "log_solver_summary: " << o.log_solver_summary << "\n"
      << "use_nonmonotonic_steps: " << o.use_nonmonotonic_steps << "\n"
      << "max_num_iterations: " << o.max_num_iterations << "\n"
      << "num_threads: " << o.num_threads << "\n";
    RevisitSearchParams const& r = p.revisit_search;
    if (r.enabled) {
        s << "revisit_search: 1\n"
          << r.matcher_params << "max_node_distance: " << r.max_node_distance << "\n"
          << "max_node_gap: " << r.max_node_gap << "\n"
          << "max_translation_disagreement: " << r.max_translation_disagreement << "\n"
          << "max_angle_disagreement: " << r.max_angle_disagreement << "\n"
          << "revisit_translation_weight: " << r.translation_weight << "\n"
          << "revisit_rotation_weight: " << r.rotation_weight << "\n"
          << "revisit_passes: " << r.passes << "\n";
    }
    if (o.anchor_loop_closures) s << "anchor_loop_closures: 1\n";
    return s.str();
}

// A lookup that found nothing: only possible after a failed check; the caller skips its step.
void ReportMissing(char const* what, int32_t id, char const* step) {
    SLAM2D_LOG(LOG_LEVEL_ERROR, what << " " << id << " is missing; " << step << " skipped.");
}

}  // namespace

// The result is multiplied from the left onto a local pose to give a global one. With the newest
// submap at local (10, 0) and global (10.5, 0), unrotated, it is a shift by (0.5, 0), and a node
// at local (12, 0) lands at (12.5, 0). Without optimised submaps both frames coincide.
Rigid2d ComputeGlobalToLocalTransform(std::map<int32_t, Rigid2d> const& global_submap_poses,
                                      std::map<int32_t, InternalSubmapData> const& submap_data) {
    if (global_submap_poses.empty()) return Rigid2d::Identity();
    // The newest submap that has a global pose, which may be older than the newest in
    // `submap_data`: AddNode can register a submap before an optimisation has placed it.
    int32_t const id = global_submap_poses.rbegin()->first;
    auto const it = submap_data.find(id);
    if (it == submap_data.end() || !it->second.submap) {
        ReportMissing("submap", id, "global to local transform");
        return Rigid2d::Identity();
    }
    return global_submap_poses.rbegin()->second * it->second.submap->local_pose().inverse();
}

PoseGraph::PoseGraph(PoseGraphParams const& params, ThreadPool* thread_pool, std::string pose_raw_path)
    : params_(params),
      pose_raw_path_(std::move(pose_raw_path)),
      optimization_problem_(std::make_unique<OptimizationProblem>(params.optimization_problem_params)),
      constraint_builder_(params.constraint_builder_params, thread_pool),
      thread_pool_(thread_pool) {
    LogUtils::Log(LOG_LEVEL_INFO, ParamsText(params_));
}

PoseGraph::~PoseGraph() {
    // Queued items, the drain task and the builder callbacks capture `this`, so they have to
    // finish before the members are destroyed.
    WaitForAllComputations();
    std::lock_guard<std::mutex> lock(work_queue_mutex_);
    CheckReport(work_queue_ == nullptr, "work_queue_ == nullptr");
}

// Registers the node at once with a provisional global pose, and leaves its constraints to a work
// item on the pool. The caller gets the id without waiting for a search or a solve; -1 means
// nothing was added.
int32_t PoseGraph::AddNode(std::shared_ptr<TrajectoryNode::Data const> constant_data,
                           std::vector<std::shared_ptr<Submap const>> const& insertion_submaps) {
    if (!CheckReport(
            !insertion_submaps.empty() && insertion_submaps.back() && insertion_submaps.front() && constant_data,
            "!insertion_submaps.empty()")) {
        return -1;
    }
    // GetGlobalToLocalTransform and AppendNode each lock graph_mutex_ themselves, so this method
    // must not hold it around them: std::mutex cannot be locked twice by one thread.
    Rigid2d const optimized_pose = GetGlobalToLocalTransform() * constant_data->local_pose;
    int32_t const node_id = AppendNode(constant_data, insertion_submaps, optimized_pose);
    // Read here and not in the work item: the submap may be finished by the time the item runs,
    // and the item of an earlier node would then close it while later nodes still have constraints
    // to add.
    bool const newly_finished_submap = insertion_submaps.front()->insertion_finished();
    // The closure copies the shared pointers, which keeps the submaps alive until the item has
    // run.
    AddWorkItem([this, node_id, insertion_submaps, newly_finished_submap]() {
        return ComputeConstraintsForNode(node_id, insertion_submaps, newly_finished_submap);
    });
    return node_id;
}

int32_t PoseGraph::AppendNode(std::shared_ptr<TrajectoryNode::Data const> const& constant_data,
                              std::vector<std::shared_ptr<Submap const>> const& insertion_submaps,
                              Rigid2d const& optimized_pose) {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    if (!trajectory_exists_) {
        trajectory_exists_ = true;
        trajectory_state_ = 0;
    }
    if (!CanAddWorkItemModifying()) {
        LogUtils::Log(LOG_LEVEL_WARN, "AddNode was called for finished or deleted trajectory.");
    }
    // Ids count up from 0 without gaps as long as nothing is erased; RunOptimization relies on
    // larger ids meaning later nodes.
    int32_t const node_id = data_.nodes.empty() ? 0 : data_.nodes.rbegin()->first + 1;
    data_.nodes[node_id] = TrajectoryNode{constant_data, optimized_pose};
    // Comparing with the newest submap is enough because submaps arrive in order. For nodes
    // inserted into A, then A and B, then A and B again, then B and C, the submaps get ids 0, 1,
    // none and 2.
    if (data_.submap_data.empty() || data_.submap_data.rbegin()->second.submap != insertion_submaps.back()) {
        int32_t const submap_id = data_.submap_data.empty() ? 0 : data_.submap_data.rbegin()->first + 1;
        InternalSubmapData& submap = data_.submap_data[submap_id];
        submap.submap = insertion_submaps.back();
        SLAM2D_LOG(LOG_LEVEL_INFO, "Inserted submap " << submap_id << ".");
    }
    return node_id;
}

// The caller holds graph_mutex_. Before the first node there is no trajectory and changes are
// allowed, so odometry that arrives ahead of the first scan is accepted.
bool PoseGraph::CanAddWorkItemModifying() {
    if (!trajectory_exists_ || trajectory_state_ == 0) return true;
    LogUtils::Echo(LOG_LEVEL_FATAL, "trajectory has finished, but modification is requested, skipping.");
    return false;
}

// The sample goes through the queue so that the drain thread changes the optimisation problem, in
// step with the nodes. The state is checked when the item runs, not when this is called.
void PoseGraph::AddOdometryData(OdometryData const& odometry) {
    AddWorkItem([this, odometry]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        if (CanAddWorkItemModifying()) optimization_problem_->AddOdometryData(odometry);
        return Result::kNoOptimization;
    });
}

void PoseGraph::AddLandmarkData(LandmarkData const& landmark_data) {
    AddWorkItem([this, landmark_data]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        if (CanAddWorkItemModifying()) {
            for (auto const& observation : landmark_data.landmark_observations) {
                // The first observation of an id creates its landmark; later ones are appended to
                // it.
                data_.landmarks[observation.id].observations.push_back({landmark_data.time, observation.landmark_pose,
                                                                        observation.translation_weight,
                                                                        observation.rotation_weight});
            }
        }
        return Result::kNoOptimization;
    });
}

// Returns the ids of the insertion submaps in their order, adding one to the optimisation when it
// is not there yet. A alone gives {0}; the first node in A and B finds A as the last submap, adds
// B and gives {0, 1}; the next node finds B as the last and gives {0, 1} again. The caller holds
// graph_mutex_.
std::vector<int32_t> PoseGraph::InitializeGlobalSubmapPoses(
    std::vector<std::shared_ptr<Submap const>> const& insertion_submaps) {
    if (!CheckReport(!insertion_submaps.empty(), "!insertion_submaps.empty()")) return {};
    // A reference to the problem's own map, so the size check below already sees a submap added
    // just before it.
    std::map<int, Rigid2d> const& submap_poses = optimization_problem_->submap_data();
    if (insertion_submaps.size() == 1) {
        if (submap_poses.empty()) {
            optimization_problem_->AddSubmap(
                ComputeGlobalToLocalTransform(data_.global_submap_poses, data_.submap_data) *
                insertion_submaps[0]->local_pose());
        }
        if (submap_poses.size() != 1) LogUtils::Log(LOG_LEVEL_FATAL, "1 == submap_data.size()");
        auto const first = data_.submap_data.find(0);
        CheckReport(first != data_.submap_data.end() && first->second.submap == insertion_submaps.front(),
                    "data_.submap_data.at(0).submap == insertion_submaps.front()");
        return {0};
    }
    if (insertion_submaps.size() != 2) LogUtils::Log(LOG_LEVEL_FATAL, "2 == insertion_submaps.size()");
    if (!CheckReport(!submap_poses.empty(), "submap_data.begin() != end_it")) return {};
    int32_t const last_submap_id = submap_poses.rbegin()->first;
    auto const last = data_.submap_data.find(last_submap_id);
    if (last != data_.submap_data.end() && last->second.submap == insertion_submaps.front()) {
        // The newer insertion submap is new to the optimisation: place it relative to the older one.
        Rigid2d const first_submap_pose = submap_poses.rbegin()->second;
        // Carries the local offset between the two submaps over to the optimised pose. With A at
        // local (0, 0) and optimised (1, 0), and B at local (20, 0), B starts at (21, 0).
        optimization_problem_->AddSubmap(first_submap_pose * insertion_submaps[0]->local_pose().inverse() *
                                         insertion_submaps[1]->local_pose());
        // Counts on the problem numbering submaps upwards by one as AppendNode does, so that one
        // id means the same submap in both maps.
        return {last_submap_id, last_submap_id + 1};
    }
    CheckReport(last != data_.submap_data.end() && last->second.submap == insertion_submaps.back(),
                "data_.submap_data.at(last_submap_id).submap == insertion_submaps.back()");
    auto const front = data_.submap_data.find(last_submap_id - 1);
    CheckReport(front != data_.submap_data.end() && front->second.submap == insertion_submaps.front(),
                "data_.submap_data.at(front_submap_id).submap == insertion_submaps.front()");
    return {last_submap_id - 1, last_submap_id};
}

// Works in two phases on the drain thread. Under the graph mutex it adds the node and its
// intra-submap constraints and notes which pairs to search; then, with the mutex released, it
// hands those pairs to the constraint builder. The return value tells DrainWorkQueue whether an
// optimisation is due.
PoseGraph::Result PoseGraph::ComputeConstraintsForNode(
    int32_t node_id, std::vector<std::shared_ptr<Submap const>> const& insertion_submaps, bool newly_finished_submap) {
    // Filled under the lock and used after it, because PrepareMatch takes graph_mutex_ itself for
    // each pair.
    std::vector<int32_t> finished_submap_ids;
    std::vector<int32_t> nodes_for_new_submap;
    int32_t newly_finished_submap_id = -1;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::vector<int32_t> const submap_ids = InitializeGlobalSubmapPoses(insertion_submaps);
        if (submap_ids.size() != insertion_submaps.size()) {
            LogUtils::Log(LOG_LEVEL_FATAL, "active_submap_ids.size() == insertion_submaps.size()");
        }
        auto const node = data_.nodes.find(node_id);
        if (submap_ids.empty() || node == data_.nodes.end()) {
            ReportMissing("node", node_id, "constraint search of the node");
            return Result::kNoOptimization;
        }
        std::map<int, Rigid2d> const& submap_poses = optimization_problem_->submap_data();
        auto const first_submap_pose = submap_poses.find(submap_ids.front());
        if (first_submap_pose == submap_poses.end()) {
            ReportMissing("submap", submap_ids.front(), "constraint search of the node");
            return Result::kNoOptimization;
        }
        TrajectoryNode::Data const& constant_data = *node->second.constant_data;
        // Computed anew from the submap pose the problem holds now; the pose stored by AddNode may
        // date from before an optimisation that ran while this item was queued.
        Rigid2d const global_pose =
            first_submap_pose->second * insertion_submaps[0]->local_pose().inverse() * constant_data.local_pose;
        // The spec carries no id, while other methods look a node up by the same id here and in
        // data_. Nodes therefore have to reach the problem in the order AddNode numbered them,
        // which the queue ensures.
        optimization_problem_->AddTrajectoryNode(
            NodeSpec{constant_data.time, constant_data.local_pose, global_pose, constant_data.odometry_scale});

        // A node inserted into two submaps gets two constraints, and these tie neighbouring
        // submaps together.
        for (size_t i = 0; i < insertion_submaps.size() && i < submap_ids.size(); ++i) {
            int32_t const submap_id = submap_ids[i];
            auto const submap = data_.submap_data.find(submap_id);
            if (submap == data_.submap_data.end()) {
                ReportMissing("submap", submap_id, "intra-submap constraint");
                continue;
            }
            CheckReport(submap->second.state == SubmapState::kNoConstraintSearch,
                        "data_.submap_data.at(submap_id).state == SubmapState::kNoConstraintSearch");
            submap->second.node_ids.insert(node_id);
            Constraint constraint;
            constraint.submap_id = submap_id;
            constraint.node_id = node_id;
            // Taken from the local poses of the front end, so later optimisations do not alter the
            // measurement. Submap at local (10, 0) and node at local (12, 1), unrotated, give (2,
            // 1).
            constraint.pose = {insertion_submaps[i]->local_pose().inverse() * constant_data.local_pose,
                               params_.matcher_translation_weight, params_.matcher_rotation_weight};
            constraint.kind = Constraint::kIntraSubmap;
            constraint.valid = true;
            data_.constraints.push_back(constraint);
        }

        // Has to come before the newly finished submap changes state below: that submap holds this
        // node, and listing it would trip the check and search a pair that already has its
        // constraint.
        for (auto const& entry : data_.submap_data) {
            if (entry.second.state != SubmapState::kFinished) continue;
            if (entry.second.node_ids.count(node_id) != 0) {
                LogUtils::Log(LOG_LEVEL_FATAL, "submap_id_data.second.node_ids.count(node_id) == 0");
            }
            finished_submap_ids.push_back(entry.first);
        }

        if (newly_finished_submap) {
            newly_finished_submap_id = submap_ids.front();
            auto const finished = data_.submap_data.find(newly_finished_submap_id);
            if (finished == data_.submap_data.end()) {
                ReportMissing("submap", newly_finished_submap_id, "search of the newly finished submap");
                newly_finished_submap_id = -1;
            } else {
                CheckReport(finished->second.state == SubmapState::kNoConstraintSearch,
                            "finished_submap_data.state == SubmapState::kNoConstraintSearch");
                finished->second.state = SubmapState::kFinished;
                // Earlier nodes outside the submap are matched against it now. Nodes whose items
                // are still queued are not in node_data() yet; they find the submap among the
                // finished ones when their turn comes, so a pair is not searched twice.
                for (auto const& entry : optimization_problem_->node_data()) {
                    if (finished->second.node_ids.count(entry.first) == 0) nodes_for_new_submap.push_back(entry.first);
                }
            }
        }
    }

    for (int32_t const submap_id : finished_submap_ids) {
        ComputeConstraint(node_id, submap_id, &params_.matcher_params);
    }
    if (newly_finished_submap_id >= 0) {
        for (int32_t const other : nodes_for_new_submap) {
            ComputeConstraint(other, newly_finished_submap_id, &params_.matcher_params);
        }
    }
    // Marks the node as complete for the builder's count of finished nodes, which
    // WaitForAllComputations compares with the number of nodes and ReportProgress shows.
    constraint_builder_.NotifyEndOfNode(true);

    std::lock_guard<std::mutex> lock(graph_mutex_);
    ++num_nodes_since_last_loop_closure_;
    // The comparison is strict: with a setting of 90 the 91st node since the last optimisation
    // triggers the next. Zero or less turns the periodic optimisation off.
    if (params_.optimize_every_n_nodes > 0 && num_nodes_since_last_loop_closure_ > params_.optimize_every_n_nodes) {
        return Result::kOptimize;
    }
    return Result::kNoOptimization;
}

// PrepareMatch takes its snapshot under the graph mutex and releases it before the builder is
// called, so the mutex is not held while the match is handed over.
void PoseGraph::ComputeConstraint(int32_t node_id, int32_t submap_id, FastCorrelativeScanMatcherParams const* params) {
    if (std::optional<MatchRequest> const r = PrepareMatch(node_id, submap_id)) {
        constraint_builder_.MaybeAddConstraint(r->submap_id, r->submap, r->node_id, r->constant_data,
                                               r->initial_relative_pose, params);
    }
}

std::optional<PoseGraph::MatchRequest> PoseGraph::PrepareMatch(int32_t node_id, int32_t submap_id) {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    auto const submap_entry = data_.submap_data.find(submap_id);
    if (submap_entry == data_.submap_data.end() || !submap_entry->second.submap) {
        ReportMissing("submap", submap_id, "constraint search");
        return std::nullopt;
    }
    CheckReport(submap_entry->second.state == SubmapState::kFinished,
                "data_.submap_data.at(submap_id).state == SubmapState::kFinished");
    // A submap that still takes scans is passed over without a log line.
    if (!submap_entry->second.submap->insertion_finished()) return std::nullopt;
    auto const node = data_.nodes.find(node_id);
    auto const submap_pose = optimization_problem_->submap_data().find(submap_id);
    auto const node_pose = optimization_problem_->node_data().find(node_id);
    if (node == data_.nodes.end() || node_pose == optimization_problem_->node_data().end()) {
        ReportMissing("node", node_id, "constraint search");
        return std::nullopt;
    }
    if (submap_pose == optimization_problem_->submap_data().end()) {
        ReportMissing("submap", submap_id, "constraint search");
        return std::nullopt;
    }
    // The pointers are borrowed from shared pointers held in data_, so those entries must outlive
    // the search. The initial pose comes from the optimised poses, unlike the intra-submap
    // constraints, so earlier loop closures improve the starting point.
    return MatchRequest{node_id, submap_id, submap_entry->second.submap.get(), node->second.constant_data.get(),
                        submap_pose->second.inverse() * node_pose->second.global_pose};
}

// A null queue means that no drain is under way. The item that finds it null creates the queue and
// schedules the drain; later items are just appended, so two drains do not run at once.
void PoseGraph::AddWorkItem(std::function<Result()> const& item) {
    std::lock_guard<std::mutex> lock(work_queue_mutex_);
    if (work_queue_ == nullptr) {
        work_queue_ = std::make_unique<std::deque<WorkItem>>();
        auto task = std::make_unique<Task>();
        task->SetWorkItem([this]() { DrainWorkQueue(); });
        // Scheduling before the item is pushed does no harm: the drain first needs
        // work_queue_mutex_, which is held here until the item is in the queue.
        thread_pool_->Schedule(std::move(task));
    }
    work_queue_->push_back(WorkItem{GetCurTime(), item});
}

// Runs items in order until the queue is empty or an item asks for an optimisation. In the second
// case the loop ends with the queue still in place, and HandleWorkQueue resumes the drain after
// the solve.
void PoseGraph::DrainWorkQueue() {
    bool process_work_queue = true;
    size_t work_queue_size = 0;
    while (process_work_queue) {
        std::function<Result()> work_item;
        {
            std::lock_guard<std::mutex> lock(work_queue_mutex_);
            if (work_queue_ == nullptr || work_queue_->empty()) {
                work_queue_.reset();
                // Notified under the lock: a waiter may destroy the graph as soon as it sees the queue
                // gone, and this thread touches nothing of it afterwards.
                work_queue_gone_.notify_all();
                return;
            }
            // The item is taken out and run without the queue mutex, so AddNode and the data calls
            // can append more while it works.
            work_item = std::move(work_queue_->front().task);
            work_queue_->pop_front();
            work_queue_size = work_queue_->size();
        }
        process_work_queue = work_item() == Result::kNoOptimization;
    }
    SLAM2D_LOG(LOG_LEVEL_INFO, "Remaining work items in queue: " << work_queue_size);
    // The optimisation waits for the searches already handed to the builder. As the queue stays
    // non-null meanwhile, AddWorkItem starts no second drain.
    constraint_builder_.WhenDone([this](ConstraintBuilder::Result const& result) { HandleWorkQueue(result); });
}

// Sorts the finished matches into their lists, optimises, and continues the drain. The graph mutex
// is released before RunOptimization, which locks it itself.
void PoseGraph::HandleWorkQueue(ConstraintBuilder::Result const& result) {
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        for (Constraint const& constraint : result) {
            // A pair requested by the revisit search goes to the candidates whether the match is
            // valid or not, and so has no part in the solve below.
            if (revisit_requests_.count({constraint.node_id, constraint.submap_id})) {
                revisit_candidates_.push_back(constraint);  // held back until confirmed
                auto const outcome = revisit_outcomes_.find({constraint.node_id, constraint.submap_id});
                if (outcome != revisit_outcomes_.end()) outcome->second.match = constraint;
                continue;
            }
            (constraint.valid ? data_.constraints : invalid_constraints_).push_back(constraint);
        }
    }
    std::cout << "HandleWorkQueue result size: " << result.size() << std::endl;
    RunOptimization();
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        num_nodes_since_last_loop_closure_ = 0;
    }
    // Items queued during the solve are still waiting, and with the queue non-null AddWorkItem
    // schedules nothing for them; this call has to pick them up.
    DrainWorkQueue();
}

// Solves, then copies the results into data_ under the graph mutex. Nodes, submap poses and
// landmarks change within one locked section, so the getters do not see a half-updated graph.
void PoseGraph::RunOptimization() {
    if (optimization_problem_->submap_data().empty()) return;
    // Only this drain thread changes the constraints and landmarks, so Solve reads them without the
    // graph mutex and AddNode is not held up by the solver.
    optimization_problem_->Solve(data_.constraints, data_.landmarks);

    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::map<int, NodeSpec> const& node_data = optimization_problem_->node_data();
    for (auto const& entry : node_data) {
        auto const node = data_.nodes.find(entry.first);
        if (node == data_.nodes.end()) {
            ReportMissing("node", entry.first, "update of the optimised pose");
            continue;
        }
        node->second.global_pose = entry.second.global_pose;
    }
    // Nodes added while the solver ran move with the frame of the newest submap.
    std::map<int32_t, Rigid2d> const new_submap_poses(optimization_problem_->submap_data().begin(),
                                                      optimization_problem_->submap_data().end());
    Rigid2d const local_to_new_global = ComputeGlobalToLocalTransform(new_submap_poses, data_.submap_data);
    // Has to be computed before global_submap_poses is overwritten at the end, or the old and new
    // frames would be the same and the newer nodes would not move.
    Rigid2d const local_to_old_global = ComputeGlobalToLocalTransform(data_.global_submap_poses, data_.submap_data);
    // If the old frame was a shift of 0.5 m along x and the new one is 1.0 m, this is a shift of
    // 0.5 m: a node stored at 12.5 during the solve moves to 13.0.
    Rigid2d const old_global_to_new_global = local_to_new_global * local_to_old_global.inverse();
    int32_t const last_optimized_node_id = node_data.empty() ? -1 : node_data.rbegin()->first;
    // With no optimised node the bound is -1, and since ids start at 0 the loop then covers the
    // whole map.
    for (auto node = data_.nodes.upper_bound(last_optimized_node_id); node != data_.nodes.end(); ++node) {
        node->second.global_pose = old_global_to_new_global * node->second.global_pose;
    }
    for (auto const& landmark : optimization_problem_->landmark_data()) {
        data_.landmarks[landmark.first].optimized_pose = landmark.second;
    }
    data_.global_submap_poses = new_submap_poses;
}

void PoseGraph::ReportProgress(int node_count, int start_count) {
    // Also avoids a division by zero below. With 200 nodes, 50 finished at the start and 125 now,
    // the line shows 75 of 150, or 50.0%.
    if (node_count == start_count) return;
    int const finished = constraint_builder_.GetNumFinishedNodes();
    std::ostringstream s;
    s << "\r\x1b[KOptimizing: " << std::fixed << std::setprecision(1)
      << 100. * (finished - start_count) / (node_count - start_count) << "%...";
    std::cout << s.str() << std::flush;
}

// Waits in two stages: first until the work queue is gone, then until the builder has finished the
// searches that the last items started. The order matters, since a running item can still hand new
// searches to the builder.
void PoseGraph::WaitForAllComputations() {
    int node_count = 0;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        node_count = static_cast<int>(data_.nodes.size());
    }
    int const start_count = constraint_builder_.GetNumFinishedNodes();
    {
        std::unique_lock<std::mutex> lock(work_queue_mutex_);
        while (work_queue_ != nullptr) {
            // The one-second timeout is there for the progress line; the predicate guards against
            // spurious wake-ups.
            if (!work_queue_gone_.wait_for(lock, std::chrono::seconds(1), [this] { return work_queue_ == nullptr; })) {
                ReportProgress(node_count, start_count);
            }
        }
    }
    {
        std::unique_lock<std::mutex> lock(graph_mutex_);
        bool done = false;
        // `done` is a local captured by reference, so this method may not return before the
        // callback has set it. The callback sets it and notifies under graph_mutex_, and the wait
        // cannot return until that mutex is free again.
        constraint_builder_.WhenDone([this, &done](ConstraintBuilder::Result const& result) {
            std::lock_guard<std::mutex> inner(graph_mutex_);
            data_.constraints.insert(data_.constraints.end(), result.begin(), result.end());
            done = true;
            computations_done_.notify_all();
        });
        // The wait releases the graph mutex, so the callback can take it on its pool thread.
        while (!done) {
            if (!computations_done_.wait_for(lock, std::chrono::seconds(1), [&done] { return done; })) {
                ReportProgress(node_count, start_count);
            }
        }
    }
    if (constraint_builder_.GetNumFinishedNodes() != node_count) {
        LogUtils::Log(LOG_LEVEL_FATAL, "constraint_builder_.GetNumFinishedNodes() == num_trajectory_nodes");
    }
    std::cout << "\r\x1b[KOptimizing: Done.     " << std::endl;
}

bool PoseGraph::IsTrajectoryFinished() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return trajectory_exists_ && trajectory_state_ == 1;
}

// Returns a copy, as the getters below do, so the caller can read it without a lock while the
// drain thread goes on changing the graph.
std::vector<Constraint> PoseGraph::GetConstraints() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return data_.constraints;
}

std::vector<Constraint> PoseGraph::GetFinalErasedConstraints() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return final_erased_constraints_;
}

std::vector<Constraint> PoseGraph::GetInvalidConstraints() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return invalid_constraints_;
}

std::map<int32_t, TrajectoryNode> PoseGraph::GetTrajectoryNodes() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return data_.nodes;
}

// The caller holds graph_mutex_. An unknown id gives a default SubmapData, whose `submap` callers
// should test.
SubmapData PoseGraph::GetSubmapDataUnderLock(int32_t submap_id) const {
    auto const it = data_.submap_data.find(submap_id);
    if (it == data_.submap_data.end()) return SubmapData();
    SubmapData result;
    result.submap = it->second.submap;
    result.node_ids = it->second.node_ids;
    auto const pose = data_.global_submap_poses.find(submap_id);
    if (pose != data_.global_submap_poses.end()) {
        result.pose = pose->second;
    } else if (result.submap) {
        // Registered but not yet placed by an optimisation: its local pose is carried over with
        // the frame of the newest optimised submap.
        result.pose =
            ComputeGlobalToLocalTransform(data_.global_submap_poses, data_.submap_data) * result.submap->local_pose();
    }
    return result;
}

std::map<int32_t, SubmapData> PoseGraph::GetSubmapData() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::map<int32_t, SubmapData> result;
    for (auto const& entry : data_.submap_data) result[entry.first] = GetSubmapDataUnderLock(entry.first);
    return result;
}

std::unordered_map<std::string, Rigid2d> PoseGraph::GetLandmarkPoses() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::unordered_map<std::string, Rigid2d> result;
    for (auto const& landmark : data_.landmarks) {
        // A landmark that has been observed but has no optimised pose yet is left out.
        if (landmark.second.optimized_pose) result[landmark.first] = *landmark.second.optimized_pose;
    }
    return result;
}

// Samples still waiting in the work queue are not included. The lock pairs with the one taken by
// the item of AddOdometryData.
std::map<uint64_t, OdometryData> PoseGraph::GetOdometryData() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return optimization_problem_->odometry_data();
}

// For callers that do not hold graph_mutex_; code that does calls ComputeGlobalToLocalTransform
// directly.
Rigid2d PoseGraph::GetGlobalToLocalTransform() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    return ComputeGlobalToLocalTransform(data_.global_submap_poses, data_.submap_data);
}

}  // namespace slam2d
