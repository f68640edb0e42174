// Pose graph, end of a run: final searches, pruning of loop closures that disagree with the optimised
// graph, the final optimisation and the final pose file.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>

#include "yqMap/AtomicFile.h"
#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/pose_graph.h"

namespace slam2d {

namespace {

// Closes a mapping run: ties the trajectory's end to its first submap, searches nodes against
// finished submaps, drops loop closures the optimised graph contradicts and writes the last node's
// pose to a file. The steps are queued as work items whose return value asks for an optimisation
// or not. They share data_, invalid_constraints_ and the revisit_ members, guarded by
// graph_mutex_, and send their searches through constraint_builder_. FinishTrajectory belongs
// before RunFinalOptimization, which prunes what those searches added.
constexpr double kMaxEraseDistance = 0.2;
// Readmitting a rejected closure is stricter than keeping an accepted one. A closure 0.15 off with
// a matching angle stays where it is: EraseConstraint keeps it if accepted, CheckInvalidConstraint
// leaves it out if rejected.
constexpr double kMaxInvalidDistance = 0.1;
constexpr double kMaxAngle = 0.05235987755982988;  // 3 degrees

using NodeSubmapPair = std::pair<int32_t, int32_t>;

}  // namespace

// The order of the items matters: the end is tied to the beginning while the last submaps are
// still open, the revisit passes follow, then the two general searches, and only then are all
// submaps marked finished.
void PoseGraph::FinishTrajectory() {
    AddWorkItem([this]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        CheckReport(!(trajectory_exists_ && trajectory_state_ == 1), "!IsTrajectoryFinished()");
        trajectory_exists_ = true;
        trajectory_state_ = 1;
        return Result::kOptimize;
    });
    AddWorkItem([this]() {
        std::cout << "FindBeginEndConstraint" << std::endl;
        FindBeginEndConstraint();
        return Result::kOptimize;
    });
    // Each pass queues a search and, as a separate item, the confirmation of its matches. Later
    // passes see the closures confirmed before them and can reuse outcomes kept in
    // revisit_outcomes_. With the search disabled or passes at zero nothing is queued.
    for (int32_t pass = 0; params_.revisit_search.enabled && pass < params_.revisit_search.passes; ++pass) {
        AddWorkItem([this]() {
            std::cout << "RevisitSearch" << std::endl;
            RevisitSearch();
            return Result::kOptimize;
        });
        AddWorkItem([this]() {
            KeepConfirmedRevisits();
            return Result::kOptimize;
        });
    }
    AddWorkItem([this]() {
        std::cout << "FinalFindConstraint1" << std::endl;
        FinalFindConstraint(params_.final_matcher_params_1);
        return Result::kOptimize;
    });
    AddWorkItem([this]() {
        std::cout << "FinalFindConstraint2" << std::endl;
        FinalFindConstraint(params_.final_matcher_params_2);
        return Result::kOptimize;
    });
    // This has to stay last. FindBeginEndConstraint recognises the end of the run by its
    // unfinished submaps, and the other searches skip those submaps; marking them earlier would
    // leave the first without nodes and widen the others.
    AddWorkItem([this]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        for (auto& entry : data_.submap_data) entry.second.state = SubmapState::kFinished;
        return Result::kNoOptimization;
    });
}

// Prunes, optimises with the final iteration limit, then writes one line with time, x, y and angle
// of the last node. Returns false only when that file cannot be written; an empty graph still
// counts as success.
bool PoseGraph::RunFinalOptimization() {
    AddWorkItem([this]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::cout << "RunFinalOptimization" << std::endl;
        optimization_problem_->SetMaxNumIterations(params_.max_num_final_iterations);
        EraseConstraint();
        return Result::kOptimize;
    });
    // The limit is put back in an item of its own because the item above only requests the
    // optimisation through its return value. Resetting it there would undo the final limit before
    // the optimisation had used it.
    AddWorkItem([this]() {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        optimization_problem_->SetMaxNumIterations(params_.optimization_problem_params.max_num_iterations);
        return Result::kNoOptimization;
    });
    // The pose below must come from the finished optimisation, so the queue is drained first. The
    // mutex is not held here, since the queued items lock it themselves.
    WaitForAllComputations();

    // The file is created or emptied in every case; without any node it stays empty.
    std::ostringstream line;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::map<int, NodeSpec> const& nodes = optimization_problem_->node_data();
        if (!nodes.empty()) {
            // The map is ordered by node id, so its last entry is the node with the highest id.
            NodeSpec const& last = nodes.rbegin()->second;
            line << last.time << " " << last.global_pose.translation.x << " " << last.global_pose.translation.y << " "
                 << last.global_pose.angle << "\n";
        }
    }
    if (!mapfiles::writeFileAtomic(pose_raw_path_, line.str())) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "cannot write the final pose to " + pose_raw_path_);
        return false;
    }
    return true;
}

// Searches the nodes of the still open submaps against the first submap, to close the loop between
// end and start. Pairs are sorted under the lock into those to search and those already matched;
// pairs rejected earlier go into neither set. The matching is requested after the lock is
// released.
void PoseGraph::FindBeginEndConstraint() {
    std::set<int32_t> node_ids;
    std::set<int32_t> repeat_ids;
    int32_t first_submap_id = 0;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::set<NodeSubmapPair> matched;
        std::set<NodeSubmapPair> rejected;
        for (Constraint const& c : data_.constraints) {
            if (c.kind == Constraint::kInterSubmap) matched.emplace(c.node_id, c.submap_id);
        }
        for (Constraint const& c : invalid_constraints_) rejected.emplace(c.node_id, c.submap_id);
        // The first submap must be finished to be matched against. This also guarantees that the
        // backward walk below stops at the latest there, so the first submap's own nodes are not
        // collected.
        if (!data_.submap_data.empty() && data_.submap_data.begin()->second.state == SubmapState::kFinished) {
            first_submap_id = data_.submap_data.begin()->first;
            // The submaps still open when the run ended, newest first.
            for (auto it = data_.submap_data.rbegin(); it != data_.submap_data.rend(); ++it) {
                // With submaps 0 to 6 finished and 7 and 8 open, the walk takes the nodes of 8,
                // then 7, and stops at 6. A node belonging to both open submaps is held once by
                // the sets.
                if (it->second.state == SubmapState::kFinished) break;
                for (int32_t const node : it->second.node_ids) {
                    if (matched.count({node, first_submap_id})) {
                        repeat_ids.insert(node);
                    } else if (!rejected.count({node, first_submap_id})) {
                        node_ids.insert(node);
                    }
                }
            }
        }
    }
    std::cout << "node_ids size: " << node_ids.size() << ", repeat_ids size: " << repeat_ids.size() << std::endl;
    // More than two end nodes already matched to the first submap are taken as a sufficient tie,
    // so three matches skip the search while two still allow it.
    if (node_ids.empty() || repeat_ids.size() > 2) return;
    for (int32_t const node : node_ids) {
        ComputeConstraint(node, first_submap_id, &params_.begin_end_matcher_params);
    }
    constraint_builder_.NotifyEndOfNode(false);
}

// Tries every remaining pair of node and finished submap, without a distance limit, so the cost
// grows with nodes times submaps. Both callers pass members of params_, so the address handed to
// ComputeConstraint stays valid after this returns.
void PoseGraph::FinalFindConstraint(FastCorrelativeScanMatcherParams const& params) {
    std::vector<NodeSubmapPair> candidates;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::set<NodeSubmapPair> known;
        for (Constraint const& c : data_.constraints) {
            if (c.kind == Constraint::kInterSubmap) known.emplace(c.node_id, c.submap_id);
        }
        // Rejected pairs count as known too. The second run, with other matcher parameters,
        // therefore takes only pairs that are in neither list by then.
        for (Constraint const& c : invalid_constraints_) known.emplace(c.node_id, c.submap_id);
        int32_t const num_nodes = static_cast<int32_t>(data_.nodes.size());
        int32_t const num_submaps = static_cast<int32_t>(data_.submap_data.size());
        for (int32_t i = 0; i < num_nodes; ++i) {
            for (int32_t j = 0; j < num_submaps; ++j) {
                auto const submap = data_.submap_data.find(j);
                if (submap == data_.submap_data.end()) continue;
                // A node that helped build the submap is already tied to it, so matching it there
                // would give no loop closure.
                if (submap->second.state == SubmapState::kFinished && submap->second.node_ids.count(i) == 0 &&
                    known.count({i, j}) == 0) {
                    candidates.emplace_back(i, j);
                }
            }
        }
    }
    if (candidates.empty()) return;
    // Requests go out without graph_mutex_, and the end of the batch is notified once after all of
    // them, not per pair.
    for (NodeSubmapPair const& c : candidates) ComputeConstraint(c.first, c.second, &params);
    constraint_builder_.NotifyEndOfNode(false);
}

// Keeps a candidate only if a second closure of the same submap, from another node at most
// max_node_gap ids away, implies the same motion between the two nodes as the front end measured.
// The witness may be another candidate or an existing closure, and one is enough. The result holds
// copies in candidate order with the revisit weights; the inputs are unchanged.
std::vector<Constraint> ConfirmedRevisits(std::vector<Constraint> const& candidates,
                                          std::vector<Constraint> const& kept,
                                          std::map<int32_t, Rigid2d> const& local_poses,
                                          RevisitSearchParams const& params) {
    // Loop closures by submap, the candidates first, so that a partner is looked up among few.
    std::map<int32_t, std::vector<Constraint const*>> by_submap;
    for (Constraint const& c : candidates) {
        if (c.valid && c.kind == Constraint::kInterSubmap) by_submap[c.submap_id].push_back(&c);
    }
    for (Constraint const& c : kept) {
        // Existing closures are added only for submaps that have a candidate, since others would
        // never be looked up. The stored pointers refer into the two input vectors, which must not
        // change during the call.
        if (c.valid && c.kind == Constraint::kInterSubmap && by_submap.count(c.submap_id)) {
            by_submap[c.submap_id].push_back(&c);
        }
    }
    auto agree = [&](Constraint const& a, Constraint const& b) {
        auto const local_a = local_poses.find(a.node_id);
        auto const local_b = local_poses.find(b.node_id);
        if (local_a == local_poses.end() || local_b == local_poses.end()) return false;
        // Both motions are expressed in the frame of node a, so the differing submap and local
        // frames cancel out. With all angles zero, matches at x 1.0 and 1.5 give a motion of 0.5;
        // local poses at 7.0 and 7.45 give 0.45, so the disagreement is 0.05.
        Rigid2d const matched = a.pose.relative_pose.inverse() * b.pose.relative_pose;
        Rigid2d const front_end = local_a->second.inverse() * local_b->second;
        Rigid2d const diff = front_end.inverse() * matched;
        return diff.translation.norm() <= params.max_translation_disagreement &&
               std::fabs(NormalizeAngle(diff.angle)) <= params.max_angle_disagreement;
    };
    std::vector<Constraint> confirmed;
    for (Constraint const& c : candidates) {
        if (!c.valid || c.kind != Constraint::kInterSubmap) continue;
        for (Constraint const* other : by_submap[c.submap_id]) {
            // The list contains the candidate itself, so equal node ids are skipped; otherwise
            // every candidate would confirm itself. Two matches of one node cannot confirm each
            // other either.
            if (other->node_id == c.node_id || std::abs(other->node_id - c.node_id) > params.max_node_gap) continue;
            if (agree(c, *other)) {
                confirmed.push_back(c);
                confirmed.back().pose.translation_weight = params.translation_weight;
                confirmed.back().pose.rotation_weight = params.rotation_weight;
                // Stopping at the first witness keeps a candidate with several witnesses from
                // being added more than once.
                break;
            }
        }
    }
    return confirmed;
}

// Drops requests that ConfirmedRevisits could not confirm whatever their match, because no other
// request or valid closure of the same submap lies within max_node_gap ids. This saves the search;
// the order of the requests is kept.
std::vector<NodeSubmapPair> RevisitRequestsWithAPartner(std::vector<NodeSubmapPair> const& requests,
                                                        std::vector<Constraint> const& kept, int32_t max_node_gap) {
    // Per submap the node ids that could be partners, sorted: the requests' and the kept closures'.
    std::map<int32_t, std::vector<int32_t>> by_submap;
    for (NodeSubmapPair const& r : requests) by_submap[r.second].push_back(r.first);
    for (Constraint const& c : kept) {
        if (c.valid && c.kind == Constraint::kInterSubmap) {
            auto const ids = by_submap.find(c.submap_id);
            if (ids != by_submap.end()) ids->second.push_back(c.node_id);
        }
    }
    for (auto& entry : by_submap) std::sort(entry.second.begin(), entry.second.end());
    std::vector<NodeSubmapPair> with_partner;
    for (NodeSubmapPair const& r : requests) {
        std::vector<int32_t> const& ids = by_submap[r.second];
        // The two bounds enclose the ids from r.first - max_node_gap to r.first + max_node_gap,
        // both included. With a gap of 5 and ids 10, 14 and 30, request 10 sees 14 and stays,
        // while request 30 sees only itself and is dropped.
        auto const low = std::lower_bound(ids.begin(), ids.end(), r.first - max_node_gap);
        auto const high = std::upper_bound(ids.begin(), ids.end(), r.first + max_node_gap);
        // The request itself is among them; any other id is a partner.
        if (std::any_of(low, high, [&r](int32_t id) { return id != r.first; })) with_partner.push_back(r);
    }
    return with_partner;
}

// Tells whether a start pose is close enough to an earlier one to take over that search's outcome.
// With both limits at zero or below reuse is off, even for an identical start. Otherwise both must
// hold: a shift of (0.03, 0.04) is 0.05 long and passes a limit of 0.1 if the angle fits too.
bool ReusesRevisitOutcome(Rigid2d const& searched_from, Rigid2d const& start, RevisitSearchParams const& params) {
    if (params.max_reuse_translation <= 0.0 && params.max_reuse_angle <= 0.0) return false;
    Rigid2d const moved = searched_from.inverse() * start;
    return moved.translation.norm() <= params.max_reuse_translation &&
           std::fabs(NormalizeAngle(moved.angle)) <= params.max_reuse_angle;
}

// Collects nearby pairs, lets the sampler choose, reuses earlier outcomes, drops requests without
// a possible partner and sends the rest to the matcher. Matches are not added to the graph here;
// KeepConfirmedRevisits decides on them in the next work item.
void PoseGraph::RevisitSearch() {
    RevisitSearchParams const& params = params_.revisit_search;
    std::vector<NodeSubmapPair> candidates;
    std::vector<Constraint> kept;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        std::set<NodeSubmapPair> known;
        for (Constraint const& c : data_.constraints) {
            if (c.kind == Constraint::kInterSubmap) {
                known.emplace(c.node_id, c.submap_id);
                kept.push_back(c);
            }
        }
        for (Constraint const& c : invalid_constraints_) known.emplace(c.node_id, c.submap_id);
        double const reach2 = params.max_node_distance * params.max_node_distance;
        for (auto const& submap : data_.submap_data) {
            // Only finished submaps that have a grid are searched.
            if (submap.second.state != SubmapState::kFinished || !submap.second.submap) continue;
            std::vector<Vector2d> near;
            for (int32_t const id : submap.second.node_ids) {
                auto const node = data_.nodes.find(id);
                if (node != data_.nodes.end()) near.push_back(node->second.global_pose.translation);
            }
            for (auto const& node : data_.nodes) {
                if (submap.second.node_ids.count(node.first) || known.count({node.first, submap.first})) continue;
                Vector2d const& at = node.second.global_pose.translation;
                // Nearness is measured to any node of the submap, not to its origin, so a long
                // submap is reached along its whole length. Comparing squared distances avoids a
                // root per pair. A submap with no known nodes yields no candidates.
                bool const passes = std::any_of(near.begin(), near.end(),
                                                [&](Vector2d const& p) { return (p - at).squaredNorm() <= reach2; });
                if (passes) candidates.emplace_back(node.first, submap.first);
            }
        }
    }
    // The sampler decides on every candidate in order, as if each were requested at once. A candidate
    // it takes is given the outcome of an earlier pass's search where that was made from nearly the
    // same start; the others are searched unless their match could not be kept.
    std::map<NodeSubmapPair, MatchRequest> requests;
    // Where an earlier search matched a pair that moved too far to take its outcome, its match starts
    // the new search's bar.
    std::map<NodeSubmapPair, Rigid2d> hints;
    size_t reused = 0;
    for (NodeSubmapPair const& c : candidates) {
        std::optional<MatchRequest> const r = PrepareMatch(c.first, c.second);
        if (!r || !constraint_builder_.TakesRequest(r->submap_id, r->initial_relative_pose, params.matcher_params)) {
            continue;
        }
        std::lock_guard<std::mutex> lock(graph_mutex_);
        auto const outcome = revisit_outcomes_.find(c);
        if (outcome != revisit_outcomes_.end() &&
            ReusesRevisitOutcome(outcome->second.start, r->initial_relative_pose, params)) {
            // An earlier search that found nothing is reused as well: the pair counts as reused
            // and is not searched again, but adds no candidate.
            if (outcome->second.match) revisit_candidates_.push_back(*outcome->second.match);
            ++reused;
            continue;
        }
        requests.emplace(c, *r);
        if (outcome != revisit_outcomes_.end() && outcome->second.match) {
            hints.emplace(c, outcome->second.match->pose.relative_pose);
        }
    }
    // A reused match may be a partner too.
    std::vector<NodeSubmapPair> with_reused;
    for (auto const& request : requests) with_reused.push_back(request.first);
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        for (Constraint const& c : revisit_candidates_) with_reused.emplace_back(c.node_id, c.submap_id);
    }
    std::vector<NodeSubmapPair> useful;
    for (NodeSubmapPair const& pair : RevisitRequestsWithAPartner(with_reused, kept, params.max_node_gap)) {
        // Reused matches took part only as possible partners. They have no entry in requests, so
        // this test keeps them from being searched again.
        if (requests.count(pair)) useful.push_back(pair);
    }
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        for (NodeSubmapPair const& pair : useful) {
            // The outcome is recorded with an empty match before the search, so a search that
            // finds nothing is still remembered with its start pose. Pairs dropped for lack of a
            // partner are not recorded and stay open for a later pass.
            revisit_outcomes_[pair] = RevisitOutcome{requests.at(pair).initial_relative_pose, std::nullopt};
        }
        revisit_requests_.insert(useful.begin(), useful.end());
    }
    SLAM2D_LOG(LOG_LEVEL_INFO, "revisit candidates: " << candidates.size() << ", " << reused
                                                      << " searched before from nearly the same start, "
                                                      << useful.size() << " to search");
    // Reused matches may still be waiting in revisit_candidates_; the confirmation item handles
    // them even when nothing new is searched.
    if (useful.empty()) return;
    for (NodeSubmapPair const& pair : useful) {
        MatchRequest const& r = requests.at(pair);
        auto const hint = hints.find(pair);
        constraint_builder_.AddConstraint(r.submap_id, r.submap, r.node_id, r.constant_data, r.initial_relative_pose,
                                          &params.matcher_params,
                                          hint == hints.end() ? std::nullopt : std::optional<Rigid2d>(hint->second));
    }
    constraint_builder_.NotifyEndOfNode(false);
}

// Moves the confirmed matches of this pass into the graph and empties the pass's lists. Every node
// needs its constant data here, because the check compares matches with front end poses, not with
// optimised ones.
void PoseGraph::KeepConfirmedRevisits() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::map<int32_t, Rigid2d> local_poses;
    for (auto const& node : data_.nodes) local_poses.emplace(node.first, node.second.constant_data->local_pose);
    // In the order the candidates were made (submap by submap, node by node), whether searched now or
    // taken from an earlier pass.
    std::stable_sort(revisit_candidates_.begin(), revisit_candidates_.end(),
                     [](Constraint const& a, Constraint const& b) {
                         // Submap first, then node: (2, 90) comes before (3, 10). Without the
                         // sort, the order in which confirmed closures join the graph would depend
                         // on when their matches arrived.
                         return std::make_pair(a.submap_id, a.node_id) < std::make_pair(b.submap_id, b.node_id);
                     });
    std::vector<Constraint> const confirmed =
        ConfirmedRevisits(revisit_candidates_, data_.constraints, local_poses, params_.revisit_search);
    SLAM2D_LOG(LOG_LEVEL_INFO, "revisit search: " << revisit_requests_.size() << " searched, "
                                                  << revisit_candidates_.size() << " matches, " << confirmed.size()
                                                  << " confirmed");
    data_.constraints.insert(data_.constraints.end(), confirmed.begin(), confirmed.end());
    // The requests and candidates belong to one pass and are emptied for the next.
    // revisit_outcomes_ is left alone, since later passes reuse it.
    revisit_requests_.clear();
    revisit_candidates_.clear();
}

// Removes loop closures that place their node too far from its optimised pose. The caller must
// hold graph_mutex_, which is not taken here. Other constraints always stay, and so do those whose
// node is missing, as they cannot be checked.
void PoseGraph::EraseConstraint() {
    std::vector<Constraint> kept;
    std::ostringstream message;
    bool erased = false;
    bool const anchored = params_.optimization_problem_params.anchor_loop_closures;
    SubmapNodePoses const submap_nodes = anchored ? IntraSubmapPoses(data_.constraints) : SubmapNodePoses();
    for (Constraint const& c : data_.constraints) {
        auto const node = data_.nodes.find(c.node_id);
        if (node == data_.nodes.end()) {
            SLAM2D_LOG(LOG_LEVEL_ERROR, "node " << c.node_id << " is missing; constraint kept unchecked.");
            kept.push_back(c);
            continue;
        }
        auto const submap_pose = data_.global_submap_poses.find(c.submap_id);
        // A submap without an optimised pose is treated as lying at the origin.
        Rigid2d const submap_global =
            submap_pose == data_.global_submap_poses.end() ? Rigid2d::Identity() : submap_pose->second;
        Rigid2d match_pose = submap_global * c.pose.relative_pose;
        if (anchored && c.kind == Constraint::kInterSubmap) {
            // Checked from the submap's node nearest the match: a match against a bent submap's far
            // end is off from the submap's origin by the bend, not from the nodes beside it.
            auto const anchor = NodeAnchoredClosure(c, submap_nodes);
            auto const anchor_node = anchor ? data_.nodes.find(anchor->first) : data_.nodes.end();
            // If no anchor is found, or its node is unknown, the pose computed from the submap's
            // origin remains in use.
            if (anchor_node != data_.nodes.end()) match_pose = anchor_node->second.global_pose * anchor->second;
        }
        Rigid2d const& node_pose = node->second.global_pose;
        Rigid2d const diff = node_pose.inverse() * match_pose;
        double const distance = diff.translation.norm();
        double const angle = NormalizeAngle(diff.angle);
        // Either limit alone is enough to erase. With zero angles, a match at (2.0, 1.0) and a
        // node at (2.25, 1.0) differ by 0.25 and the closure goes; at (2.15, 1.0) it stays. A turn
        // of 4 degrees erases it even at distance zero.
        if (c.kind == Constraint::kInterSubmap && (distance > kMaxEraseDistance || std::fabs(angle) > kMaxAngle)) {
            erased = true;
            final_erased_constraints_.push_back(c);
            Rigid2d const& r = c.pose.relative_pose;
            message << "erase constraint, submap_id: " << c.submap_id << ", node_id: " << c.node_id
                    << ", submap_to_node: " << r.translation.x << " " << r.translation.y << " " << r.angle
                    << ", match_global_pose: " << match_pose.translation.x << " " << match_pose.translation.y << " "
                    << match_pose.angle << ", node_global_pose: " << node_pose.translation.x << " "
                    << node_pose.translation.y << " " << node_pose.angle << ", diff_pose: " << diff.translation.x << " "
                    << diff.translation.y << " " << diff.angle << "\n";
        } else {
            kept.push_back(c);
        }
    }
    // The list is replaced only if something was erased; otherwise kept is a plain copy and is
    // discarded.
    if (erased) {
        data_.constraints = std::move(kept);
        LogUtils::Log(LOG_LEVEL_WARN, "\n" + message.str());
    }
    std::cout << "erase constraint size: " << final_erased_constraints_.size() << std::endl;
}

// Gives rejected closures a second chance against the current poses. Those that now agree move to
// data_.constraints, the rest stay rejected. It takes graph_mutex_ itself, so the caller must not
// hold it.
void PoseGraph::CheckInvalidConstraint() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::vector<Constraint> still_invalid;
    for (Constraint const& c : invalid_constraints_) {
        auto const node = data_.nodes.find(c.node_id);
        if (node == data_.nodes.end()) {
            SLAM2D_LOG(LOG_LEVEL_ERROR, "node " << c.node_id << " is missing; invalid constraint kept.");
            still_invalid.push_back(c);
            continue;
        }
        auto const submap_pose = data_.global_submap_poses.find(c.submap_id);
        Rigid2d const submap_global =
            submap_pose == data_.global_submap_poses.end() ? Rigid2d::Identity() : submap_pose->second;
        // The comparison is made in the submap's frame: where the optimised node lies there
        // against where the match put it.
        Rigid2d const node_in_submap = submap_global.inverse() * node->second.global_pose;
        Rigid2d const diff = c.pose.relative_pose.inverse() * node_in_submap;
        double const distance = diff.translation.norm();
        double const angle = NormalizeAngle(diff.angle);
        if (distance <= kMaxInvalidDistance && std::fabs(angle) <= kMaxAngle) {
            data_.constraints.push_back(c);  // agrees with the optimised graph; its valid flag stays false
        } else {
            still_invalid.push_back(c);
        }
    }
    std::cout << "invalid_constraints_: " << invalid_constraints_.size()
              << ", new_invalid_constraints: " << still_invalid.size() << std::endl;
    invalid_constraints_ = std::move(still_invalid);
}

// Takes the lock that EraseConstraint expects its caller to hold.
void PoseGraph::EraseConstraintForTesting() {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    EraseConstraint();
}

// Replaces only the five containers given. Erased constraints, revisit outcomes and the
// optimisation problem keep what they held.
void PoseGraph::SetStateForTesting(std::map<int32_t, InternalSubmapData> const& submap_data,
                                   std::map<int32_t, TrajectoryNode> const& nodes,
                                   std::map<int32_t, Rigid2d> const& global_submap_poses,
                                   std::vector<Constraint> const& constraints,
                                   std::vector<Constraint> const& invalid_constraints) {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    data_.submap_data = submap_data;
    data_.nodes = nodes;
    data_.global_submap_poses = global_submap_poses;
    data_.constraints = constraints;
    invalid_constraints_ = invalid_constraints;
}

}  // namespace slam2d
