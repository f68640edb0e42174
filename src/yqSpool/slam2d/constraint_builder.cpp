// Constraint builder: request bookkeeping, per-submap matchers, batches, and the judging of a match.
#include "yqSpool/slam2d/constraint_builder.h"

#include <cmath>
#include <sstream>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {
constexpr int kFirstSubmapExtraDepth = 3;
}  // namespace

namespace {
// The comparison in LineReverseRatio is strict, so a gap of exactly 135 degrees still counts as
// the same side.
constexpr double kReversedNormalAngle = 2.356194490192345;  // 135 degrees
constexpr double kVarietyBinSize = 0.08726646259971647;     // 5 degrees
}  // namespace

// Carries each point into the grid with the pose and judges its cell: two or more hits make an
// inlier, one hit does so only if the cell's cost is below the grid's threshold, and zero hits
// never do. With 100 points of which 60 qualify, the ratio is 0.6.
InlierResult GetInlier(Grid const& grid, PointCloud const& points, Rigid2d const& pose) {
    InlierResult result;
    Rigid2f const t = pose.cast<float>();
    size_t inliers = 0;
    for (auto const& p : points) {
        CellIndex const c = grid.limits().GetCellIndex(t * p.position);
        uint16_t const hits = grid.GetHitCount(c);
        bool inlier = false;
        if (hits >= 2) {
            inlier = true;
        } else if (hits == 1) {
            if (!grid.limits().Contains(c)) {
                // A count outside the cells cannot be checked against a cost: no inlier.
                CheckReport(false, "limits_.Contains(cell_index)");
            } else {
                inlier = grid.GetCorrespondenceCost(c) < grid.inlier_cost_threshold();
            }
        }
        if (inlier) {
            // The untransformed point is kept, so the result stays in the frame of the input cloud
            // and a caller that needs grid coordinates must apply the pose again.
            result.points.push_back(p);
            ++inliers;
        }
    }
    // An empty cloud gives 0/0, which is NaN in float; ComputeConstraint tests for that
    // explicitly.
    result.ratio = static_cast<float>(inliers) / static_cast<float>(points.size());
    return result;
}

// Share of a line's points whose normal is turned away from the one the grid holds in the same
// cell. The index k addresses world and normals alike, so both must keep the order of the cloud
// the line was extracted from. end_index is inclusive and must not lie before start_index, as the
// count is unsigned.
double LineReverseRatio(Grid const& grid, LineInfo const& line, PointCloud const& world,
                        std::vector<float> const& normals, double pose_angle) {
    size_t reversed = 0;
    for (uint64_t k = line.start_index; k <= line.end_index && k < world.size(); ++k) {
        NormalData const* record = grid.GetNormal(grid.limits().GetCellIndex(world[k].position));
        // Points without a comparable normal are passed over. A value of -10 is treated as no
        // normal; an angle within plus or minus pi cannot collide with it.
        if (record == nullptr || record->state != 1 || k >= normals.size() ||
            std::fabs(static_cast<double>(normals[k]) + 10.0) < 1e-6) {
            continue;
        }
        // The scan's normals are relative to the scan, so the pose angle is added before
        // comparing. Normalising matters near the wrap: 3.0 against -3.0 differs by 6.0 raw but
        // only by about 0.28 in size once wrapped, which is not a reversal.
        double const d = NormalizeAngle(static_cast<double>(record->normal_angle) -
                                        (static_cast<double>(normals[k]) + pose_angle));
        if (std::fabs(d) > kReversedNormalAngle) ++reversed;
    }
    // Skipped points still count in the denominator. For indices 10 to 19 with 4 reversed and 3
    // skipped the ratio is 4/10, not 4/7, so sparse normals make a line look less reversed.
    uint64_t const count = line.end_index - line.start_index + 1;
    return static_cast<double>(reversed) / static_cast<double>(count);
}

// Both tasks exist from the start because AddRequest and NotifyEndOfNode hang dependencies on them
// before either is scheduled.
ConstraintBuilder::ConstraintBuilder(ConstraintBuilderParams const& params, ThreadPoolInterface* thread_pool)
    : params_(params),
      thread_pool_(thread_pool),
      finish_node_task_(std::make_unique<Task>()),
      when_done_task_(std::make_unique<Task>()),
      ceres_scan_matcher_(params.ceres_scan_matcher_params) {}

// Expects a drained builder. Only RunWhenDoneCallback empties constraints_ and takes when_done_,
// so the owner must have let a WhenDone batch run after its last request.
ConstraintBuilder::~ConstraintBuilder() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finish_node_task_->GetState() != Task::NEW) {
        LogUtils::Log(LOG_LEVEL_FATAL, "finish_node_task_->GetState() == Task::NEW");
    }
    if (when_done_task_->GetState() != Task::NEW)
        LogUtils::Log(LOG_LEVEL_FATAL, "when_done_task_->GetState() == Task::NEW");
    if (!constraints_.empty()) LogUtils::Log(LOG_LEVEL_FATAL, "constraints_.size() == 0");
    if (num_started_nodes_ != num_finished_nodes_) {
        LogUtils::Log(LOG_LEVEL_FATAL, "num_started_nodes_ == num_finished_nodes_");
    }
    SLAM2D_CHECK(when_done_ == nullptr);
}

void ConstraintBuilder::MaybeAddConstraint(int submap_id, Submap const* submap, int node_id,
                                           TrajectoryNode::Data const* constant_data,
                                           Rigid2d const& initial_relative_pose,
                                           FastCorrelativeScanMatcherParams const* params) {
    if (TakesRequest(submap_id, initial_relative_pose, *params)) {
        AddConstraint(submap_id, submap, node_id, constant_data, initial_relative_pose, params);
    }
}

// Decides whether a local request is worth a search. It runs without mutex_, so callers must not
// enter it concurrently.
bool ConstraintBuilder::TakesRequest(int submap_id, Rigid2d const& initial_relative_pose,
                                     FastCorrelativeScanMatcherParams const& params) {
    // A limit of -1 switches the distance test off. With a limit of 15, a translation of (9, 12)
    // has norm 15 and passes, while (12, 16) has norm 20 and is refused. Refusing here, before the
    // sampler, keeps distant requests from using up a pulse.
    if (!(std::fabs(params.max_constraint_distance + 1.0) < 1e-6) &&
        params.max_constraint_distance < initial_relative_pose.translation.norm()) {
        return false;
    }
    auto sampler = per_submap_sampler_.find(submap_id);
    // Each submap gets its own sampler on first use, so many requests for one submap do not affect
    // the share taken from another.
    if (sampler == per_submap_sampler_.end()) {
        sampler = per_submap_sampler_.emplace(submap_id, FixedRatioSampler(params_.sampling_ratio)).first;
    }
    return sampler->second.Pulse();
}

// Skips the distance and sampling tests of MaybeAddConstraint. The hint, like the initial pose, is
// relative to the submap.
void ConstraintBuilder::AddConstraint(int submap_id, Submap const* submap, int node_id,
                                      TrajectoryNode::Data const* constant_data, Rigid2d const& initial_relative_pose,
                                      FastCorrelativeScanMatcherParams const* params,
                                      std::optional<Rigid2d> const& hint) {
    AddRequest(submap_id, submap, node_id, false, constant_data, initial_relative_pose, params,
               "AddConstraint was called while WhenDone was scheduled.", hint);
}

// The identity pose is only a placeholder: with match_full_submap set, Match ignores the initial
// pose and the hint.
void ConstraintBuilder::MaybeAddGlobalConstraint(int submap_id, Submap const* submap, int node_id,
                                                 TrajectoryNode::Data const* constant_data,
                                                 FastCorrelativeScanMatcherParams const* params) {
    AddRequest(submap_id, submap, node_id, true, constant_data, Rigid2d(), params,
               "MaybeAddGlobalConstraint was called while WhenDone was scheduled.");
}

// Reserves a result slot, makes sure the submap has a matcher, and schedules the search so that it
// runs after the matcher is built and before the node's finish task.
void ConstraintBuilder::AddRequest(int submap_id, Submap const* submap, int node_id, bool match_full_submap,
                                   TrajectoryNode::Data const* constant_data, Rigid2d const& initial_relative_pose,
                                   FastCorrelativeScanMatcherParams const* params, char const* warning,
                                   std::optional<Rigid2d> const& hint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (when_done_) {
        LogUtils::Echo(LOG_LEVEL_WARN, warning);
    }
    constraints_.emplace_back();
    // The worker later writes through this address, so constraints_ must be a container that does
    // not move its elements when more are appended.
    std::unique_ptr<Constraint>* const slot = &constraints_.back();
    SubmapScanMatcher* const scan_matcher = DispatchScanMatcherConstruction(submap_id, submap->grid());
    if (scan_matcher == nullptr) {
        return;  // no grid: the slot stays empty
    }
    auto constraint_task = std::make_unique<Task>();
    // The poses and the hint are captured by value, but submap, constant_data and params are
    // captured as pointers. What they point to must stay alive and unchanged until the task has
    // run.
    constraint_task->SetWorkItem([=]() {
        ComputeConstraint(submap_id, submap, node_id, match_full_submap, constant_data, initial_relative_pose,
                          *scan_matcher, *params, slot, hint);
    });
    constraint_task->AddDependency(scan_matcher->creation_task_handle);
    std::weak_ptr<Task> const handle = thread_pool_->Schedule(std::move(constraint_task));
    // Makes the current node's finish task wait for this search, which in turn holds back the
    // batch callback.
    finish_node_task_->AddDependency(handle);
}

// Returns the submap's matcher entry, creating it on the first request. The caller must hold
// mutex_. Entries are keyed by id alone, so a different grid passed later for the same id is not
// picked up.
ConstraintBuilder::SubmapScanMatcher* ConstraintBuilder::DispatchScanMatcherConstruction(int submap_id,
                                                                                         Grid const* grid) {
    if (!SLAM2D_CHECK(grid)) {
        return nullptr;
    }
    auto it = submap_scan_matchers_.find(submap_id);
    if (it != submap_scan_matchers_.end()) {
        return &it->second;
    }
    SubmapScanMatcher& entry = submap_scan_matchers_[submap_id];
    entry.grid = grid;
    auto task = std::make_unique<Task>();
    // The first submap is also searched with the begin-end window (tens of metres): three more levels
    // there leave far fewer candidates at the coarsest one. Branch and bound finds the same best match
    // at any depth.
    int const depth = params_.branch_and_bound_depth + (submap_id == 0 ? kFirstSubmapExtraDepth : 0);
    // Tasks keep this pointer after the lock is released, so the entry must stay at its address
    // while they run. The worker fills in the matcher without mutex_; the dependency on
    // creation_task_handle is what orders that write before the reads.
    SubmapScanMatcher* const entry_ptr = &entry;
    task->SetWorkItem([entry_ptr, depth]() {
        entry_ptr->fast_correlative_scan_matcher =
            std::make_unique<FastCorrelativeScanMatcher>(*entry_ptr->grid, depth);
    });
    entry.creation_task_handle = thread_pool_->Schedule(std::move(task));
    return &entry;
}

// Closes the group of requests made since the previous call and makes the batch callback wait for
// it. Call it after a node's last request and before WhenDone. With counts_as_node false it still
// acts as a barrier but leaves both counters alone.
void ConstraintBuilder::NotifyEndOfNode(bool counts_as_node) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!SLAM2D_CHECK(finish_node_task_ != nullptr)) return;
    finish_node_task_->SetWorkItem([this, counts_as_node]() {
        if (counts_as_node) {
            // The lock is taken when the task runs, not here. Since this method holds the same
            // non-recursive mutex while scheduling, the pool must not run the work item inside
            // Schedule. It also means the finished count cannot overtake the started count.
            std::lock_guard<std::mutex> inner(mutex_);
            ++num_finished_nodes_;
        }
    });
    std::weak_ptr<Task> const handle = thread_pool_->Schedule(std::move(finish_node_task_));
    // Schedule consumed the old task, so later requests need a fresh one to attach to.
    finish_node_task_ = std::make_unique<Task>();
    when_done_task_->AddDependency(handle);
    if (counts_as_node) {
        ++num_started_nodes_;
    }
}

// Schedules the callback behind all groups closed by NotifyEndOfNode since the previous batch,
// then starts a new task for the next batch.
void ConstraintBuilder::WhenDone(std::function<void(Result const&)> const& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!SLAM2D_CHECK(when_done_ == nullptr)) {
        // The pending callback keeps its batch; scheduling a second callback task would leave one of
        // them without a callback to call.
        return;
    }
    when_done_ = std::make_unique<std::function<void(Result const&)>>(callback);
    if (!SLAM2D_CHECK(when_done_task_ != nullptr)) return;
    when_done_task_->SetWorkItem([this] { RunWhenDoneCallback(); });
    thread_pool_->Schedule(std::move(when_done_task_));
    when_done_task_ = std::make_unique<Task>();
}

// A running total over the builder's life; finishing a batch does not reset it.
int ConstraintBuilder::GetNumFinishedNodes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return num_finished_nodes_;
}

void ConstraintBuilder::RunWhenDoneCallback() {
    Result result;
    // The callback is moved out under the lock and called after it is released, so it can call
    // back into the builder, for example WhenDone, without deadlocking.
    std::unique_ptr<std::function<void(Result const&)>> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!SLAM2D_CHECK(when_done_ != nullptr)) return;
        // Searches that found nothing left their slot empty. With 12 slots and 3 filled, the
        // result holds 3 constraints.
        for (auto const& slot : constraints_) {
            if (slot) result.push_back(*slot);
        }
        if (params_.log_matches) {
            SLAM2D_LOG(LOG_LEVEL_INFO, constraints_.size() << " computations resulted in " << result.size()
                                                           << " additional constraints.");
        }
        constraints_.clear();
        callback = std::move(when_done_);
    }
    (*callback)(result);
}

// Finds a coarse pose by correlative search, then refines it against the same grid. The score
// comes from the coarse search and is not recomputed after refinement. The matcher pointer must be
// set, which ComputeConstraint checks first.
bool ConstraintBuilder::Match(PointCloud const& points, SubmapScanMatcher const& submap_scan_matcher,
                              FastCorrelativeScanMatcherParams const& params, bool match_full_submap,
                              Rigid2d const& initial_pose, Rigid2d* pose_estimate, float* score,
                              Rigid2d const* hint) const {
    FastCorrelativeScanMatcher const& matcher = *submap_scan_matcher.fast_correlative_scan_matcher;
    bool const found = match_full_submap ? matcher.MatchFullSubmap(points, params, score, pose_estimate)
                                         : matcher.Match(initial_pose, points, params, score, pose_estimate, hint);
    if (!found) return false;
    if (!(static_cast<double>(*score) > params.min_score))
        LogUtils::Log(LOG_LEVEL_FATAL, "score > params.min_score");
    ScanMatchSummary summary;
    // The same pose is target, start and output, so the references passed in alias the result; the
    // matcher has to read its inputs before writing the output.
    ceres_scan_matcher_.Match(pose_estimate->translation, *pose_estimate, points, *submap_scan_matcher.grid,
                              pose_estimate, &summary);
    return true;
}

// Runs on a worker: match, inlier check, line and normal check, then the result. The slot is
// written only at the very end, so every early return leaves it empty and the batch drops it.
void ConstraintBuilder::ComputeConstraint(int submap_id, Submap const* submap, int node_id, bool match_full_submap,
                                          TrajectoryNode::Data const* constant_data,
                                          Rigid2d const& initial_relative_pose,
                                          SubmapScanMatcher const& submap_scan_matcher,
                                          FastCorrelativeScanMatcherParams const& params,
                                          std::unique_ptr<Constraint>* constraint,
                                          std::optional<Rigid2d> const& hint) const {
    if (!SLAM2D_CHECK(submap_scan_matcher.fast_correlative_scan_matcher) || submap == nullptr ||
        constant_data == nullptr || submap_scan_matcher.grid == nullptr) {
        return;
    }
    Grid const& grid = *submap_scan_matcher.grid;
    // The match works in the frame of the submap's local pose, so the relative pose is lifted into
    // it here and the result is converted back below.
    Rigid2d const initial_pose = submap->local_pose() * initial_relative_pose;
    Rigid2d pose;
    float score = 0.f;
    std::optional<Rigid2d> const hint_pose = hint ? std::optional<Rigid2d>(submap->local_pose() * *hint) : std::nullopt;
    if (!Match(constant_data->filtered_point_cloud, submap_scan_matcher, params, match_full_submap, initial_pose, &pose,
               &score, hint_pose ? &*hint_pose : nullptr)) {
        return;
    }
    InlierResult const r1 = GetInlier(grid, constant_data->filtered_point_cloud, pose);
    // NaN compares false with any limit, so without the explicit test an empty cloud would pass.
    if (static_cast<double>(r1.ratio) < params.min_inlier_ratio || std::isnan(r1.ratio)) {
        return;
    }
    // The ratio was judged on the filtered cloud, but lines are taken from the inliers among all
    // returns. Line indices refer to this cloud, and world and normals are used in step with it.
    PointCloud const inliers = GetInlier(grid, constant_data->range_data.returns, pose).points;
    std::vector<LineInfo> const lines = ExtractLines(inliers, params_.extract_lines_params);
    std::vector<float> const normals = GetNormals(inliers, lines, constant_data->range_data.origin);
    PointCloud const world = TransformPointCloud(inliers, pose);

    double max_ratio = 0.0;
    std::vector<LineInfo> kept;
    for (LineInfo const& line : lines) {
        uint64_t const count = line.end_index - line.start_index + 1;
        double const ratio = LineReverseRatio(grid, line, world, normals, pose.angle);
        max_ratio = std::max(max_ratio, ratio);
        // With a limit of 0.3, a line of 20 points with 7 reversed has ratio 0.35 and is dropped;
        // one with 6 reversed is at the limit and stays.
        if (params.max_normal_reverse_ratio < ratio) {
            SLAM2D_LOG(LOG_LEVEL_WARN, "节点" << node_id << "与子图" << submap_id
                                              << "的匹配存在穿墙的可能性, 线段点数: " << count
                                              << ", 法向量反向率: " << ratio);
        } else {
            kept.push_back(line);
        }
    }

    VarietyResult variety;
    bool rematched = false;
    // True when no line was dropped, which includes the case of no lines at all, where max_ratio
    // is still 0.
    if (max_ratio <= params.max_normal_reverse_ratio) {
        variety = VarietyLines(lines, kVarietyBinSize, params.min_variance);
    } else {
        variety = VarietyLines(kept, kVarietyBinSize, params.min_variance);
        // The pose is refined again only if the remaining lines pass the variety test; otherwise
        // it stays as matched and the constraint goes out marked invalid.
        if (variety.is_variety) {
            PointCloud gathered;
            for (LineInfo const& line : kept) {
                // Only points on kept lines take part in the second refinement, so points on
                // dropped lines no longer pull on the pose. They are still in the scan's frame, as
                // Match expects.
                for (uint64_t k = line.start_index; k <= line.end_index && k < inliers.size(); ++k) {
                    gathered.push_back(inliers[k]);
                }
            }
            ScanMatchSummary summary;
            ceres_scan_matcher_.Match(pose.translation, pose, gathered, grid, &pose, &summary);
            rematched = true;
        }
    }

    auto result = std::make_unique<Constraint>();
    result->submap_id = submap_id;
    result->node_id = node_id;
    // Undoes the lift by local_pose, giving the node's pose in the submap's frame again.
    result->pose.relative_pose = submap->local_pose().inverse() * pose;
    result->pose.translation_weight = params_.loop_closure_translation_weight;
    result->pose.rotation_weight = params_.loop_closure_rotation_weight;
    result->kind = Constraint::kInterSubmap;
    result->score = score;
    // An invalid constraint is still delivered, so whoever receives the batch must look at this
    // flag.
    result->valid = variety.is_variety;
    result->rematched = rematched;
    result->inlier_ratio = r1.ratio;
    result->variety = variety.variety;
    // These diagnostics describe the first match: the ratio includes dropped lines, and the points
    // and lines are not recomputed after a rematch.
    result->normal_reverse_ratio = max_ratio;
    result->inlier_points = inliers;
    result->lines = lines;
    *constraint = std::move(result);
}

}  // namespace slam2d
