/*
 * Exercises the pose graph in two ways: whole graphs run on a small thread pool, and the free
 * functions that pick revisit searches and matches called directly. Graph tests either add nodes
 * and let the pool work through them, or put submaps, nodes, poses and constraints in place with
 * SetStateForTesting and call a single step. Where work may run on the pool,
 * WaitForAllComputations comes before the results are read. Several outcomes are visible only
 * through the log, so LogCapture stands in for a return value there. The revisit tests need no
 * graph or pool, since their functions take the constraints and limits as arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "yqSpool/slam2d/pose_graph.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/submap.h"

using namespace slam2d;

namespace {

constexpr double kDeg = M_PI / 180.0;
// As a literal it does not depend on how 3 * kDeg rounds. The rows that use it expect the limit to
// be inclusive, so a value slightly above it could turn them round.
constexpr double kThreeDegrees = 0.05235987755982988;  // the limit itself

// An empty grid centred on `origin`: 100 cells of 0.05 m make 5 m a side, and the corner passed in
// lies half of that, 2.5 m, beyond the origin on both axes. No scan is ever inserted, so the tests
// depend on the submap's origin and finished state, not on its contents.
std::shared_ptr<Submap> MakeSubmap(Vector2f const& origin, bool finished = false) {
    auto grid = std::make_unique<ProbabilityGrid>(
        MapLimits(0.05, Vector2d(origin.x + 2.5, origin.y + 2.5), CellLimits(100, 100)), kValueToCorrespondenceCost,
        0.55f, 0.49f);
    auto submap = std::make_shared<Submap>(origin, std::move(grid));
    if (finished) submap->Finish();
    return submap;
}

// Only the time and the local pose are filled in and everything else keeps its default, so these
// nodes serve tests of bookkeeping and pose arithmetic, not of scan matching.
std::shared_ptr<TrajectoryNode::Data> Node(Rigid2d const& local_pose, uint64_t time) {
    auto data = std::make_shared<TrajectoryNode::Data>();
    data->time = time;
    data->local_pose = local_pose;
    return data;
}

// `relative` is the node's pose in the submap's frame. The weights and the `valid` flag keep their
// defaults, so a test whose outcome depends on `valid` has to set it itself.
Constraint Between(int32_t submap, int32_t node, Rigid2d const& relative, int32_t kind) {
    Constraint c;
    c.submap_id = submap;
    c.node_id = node;
    c.pose.relative_pose = relative;
    c.kind = kind;
    return c;
}

// All other parameters keep their defaults, so the erase and second-chance limits tested below are
// the ones the graph has without any tuning.
PoseGraphParams GraphParams(int optimize_every_n_nodes) {
    PoseGraphParams p;
    p.optimize_every_n_nodes = optimize_every_n_nodes;
    return p;
}

}  // namespace

// The drain stops for an optimisation once more than n nodes were processed since the last one.
TEST(PoseGraph, OptimisesAtTheNodeAfterN) {
    struct Case {
        char const* label;
        int n;
        int nodes;
        size_t optimisations;
    };
    // With n = 3 the count must exceed 3, so the fourth node is the first to trigger. Eight nodes
    // give two optimisations, after the fourth and the eighth, which holds only if the count
    // restarts at each one. n = 0 switches them off, although any count above 0 would exceed it.
    Case const cases[] = {{"n = 3, three nodes", 3, 3, 0},
                          {"n = 3, fourth node", 3, 4, 1},
                          {"n = 3, eight nodes", 3, 8, 2},
                          {"n = 0, never", 0, 10, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The order of these three matters: locals are destroyed in reverse, so the graph goes
        // first, then the pool it points to, and the log capture last, after everything that may
        // still write to it.
        slam2dtest::LogCapture log;
        ThreadPool pool(2);
        PoseGraph graph(GraphParams(c.n), &pool);
        auto const submap = MakeSubmap(Vector2f(0.f, 0.f));
        for (int i = 0; i < c.nodes; ++i) {
            // Ids are handed out from 0 in the order of the calls, and the returned id is
            // available at once, before the queued work has been waited for.
            EXPECT_EQ(graph.AddNode(Node(Rigid2d(Vector2d(0.1 * i, 0), 0), 1 + i), {submap}), i);
        }
        // Without this wait the counts below would race with the pool's threads.
        graph.WaitForAllComputations();
        EXPECT_EQ(log.count(LOG_LEVEL_INFO, "Remaining work items in queue: "), c.optimisations);
        EXPECT_EQ(graph.GetConstraints().size(), static_cast<size_t>(c.nodes));  // one intra-submap each
    }
}

TEST(PoseGraph, FirstSubmapKeepsItsLocalPoseAndSecondSubmapIsAdded) {
    ThreadPool pool(2);
    // Three nodes stay well below the 40 needed for an optimisation, so the poses checked below
    // are those given when the nodes were added.
    PoseGraph graph(GraphParams(40), &pool);
    auto const a = MakeSubmap(Vector2f(1.f, 2.f));
    auto const b = MakeSubmap(Vector2f(3.f, 2.f));
    // Node 0 goes into `a` alone and the next two into both submaps. The second submap therefore
    // first appears with node 1, which is why its node set below lacks 0.
    EXPECT_EQ(graph.AddNode(Node(Rigid2d(Vector2d(1, 2), 0), 1), {a}), 0);
    EXPECT_EQ(graph.AddNode(Node(Rigid2d(Vector2d(2, 2), 0), 2), {a, b}), 1);
    EXPECT_EQ(graph.AddNode(Node(Rigid2d(Vector2d(3, 2), 0), 3), {a, b}), 2);
    graph.WaitForAllComputations();
    std::map<int32_t, SubmapData> const submaps = graph.GetSubmapData();
    ASSERT_EQ(submaps.size(), 2u);
    EXPECT_EQ(submaps.at(0).submap, a);
    EXPECT_EQ(submaps.at(1).submap, b);
    // The first submap's pose in the graph is its own origin (1, 2), not the identity, so the
    // graph's frame starts out equal to the front end's.
    EXPECT_DOUBLE_EQ(submaps.at(0).pose.translation.x, 1.0);
    EXPECT_DOUBLE_EQ(submaps.at(0).pose.translation.y, 2.0);
    EXPECT_EQ(submaps.at(0).node_ids, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(submaps.at(1).node_ids, (std::set<int32_t>{1, 2}));
    // Node 2 in submap 1: its local pose seen from b's origin.
    std::vector<Constraint> const constraints = graph.GetConstraints();
    // One constraint for each node and submap it was inserted into: 1 + 2 + 2 = 5. The checks on
    // back() also rely on their order, with the last node's second submap at the end.
    ASSERT_EQ(constraints.size(), 5u);
    EXPECT_EQ(constraints.back().submap_id, 1);
    EXPECT_EQ(constraints.back().node_id, 2);
    // Node 2 is at x = 3 and b's origin is at x = 3, so the offset is 0; a pose taken from a's
    // origin would give 2 instead.
    EXPECT_NEAR(constraints.back().pose.relative_pose.translation.x, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(constraints.back().pose.translation_weight, 500.0);
    EXPECT_DOUBLE_EQ(constraints.back().pose.rotation_weight, 1600.0);
    EXPECT_EQ(constraints.back().kind, Constraint::kIntraSubmap);
}

TEST(PoseGraph, NodeWithoutInsertionSubmapIsRefused) {
    slam2dtest::LogCapture log;
    ThreadPool pool(1);
    PoseGraph graph(GraphParams(40), &pool);
    // -1 cannot be mistaken for a node, as valid ids start at 0. The failed check is logged at
    // fatal level but the call still returns, so a caller has to look at the result.
    EXPECT_EQ(graph.AddNode(Node(Rigid2d(), 1), {}), -1);
    EXPECT_TRUE(graph.GetTrajectoryNodes().empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "Check failed: !insertion_submaps.empty()"));
}

TEST(PoseGraph, OdometryAfterTheEndIsDropped) {
    slam2dtest::LogCapture log;
    ThreadPool pool(2);
    PoseGraph graph(GraphParams(40), &pool);
    OdometryData odometry;
    odometry.time = 5;
    graph.AddOdometryData(odometry);
    graph.FinishTrajectory();
    // Waiting here makes sure the end of the trajectory has taken effect before the second reading
    // arrives; otherwise the test could depend on timing.
    graph.WaitForAllComputations();
    EXPECT_TRUE(graph.IsTrajectoryFinished());
    odometry.time = 6;
    graph.AddOdometryData(odometry);
    graph.WaitForAllComputations();
    // The reading at time 5 came before the end and stays; the one at time 6 is dropped and leaves
    // the stored data as it was.
    EXPECT_EQ(graph.GetOdometryData().size(), 1u);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "trajectory has finished, but modification is requested, skipping."));
}

// Loop closures that disagree with the optimised graph by more than 0.2 m or 3 degrees are erased;
// intra-submap constraints never are.
TEST(PoseGraph, EraseConstraintLimits) {
    struct Case {
        char const* label;
        Rigid2d relative;
        int32_t kind;
        bool erased;
    };
    // The first and third rows sit on the limits and must survive, so the comparison is strictly
    // greater. Each row exceeds at most one limit, which shows that either alone is enough to
    // erase. The last row is beyond both, at 5 m and 1 rad, and survives through its kind alone.
    Case const cases[] = {
        {"0.2 m off", Rigid2d(Vector2d(0.2, 0), 0), Constraint::kInterSubmap, false},
        {"0.21 m off", Rigid2d(Vector2d(0.21, 0), 0), Constraint::kInterSubmap, true},
        {"3 degrees off", Rigid2d(Vector2d(0, 0), kThreeDegrees), Constraint::kInterSubmap, false},
        {"3.1 degrees off", Rigid2d(Vector2d(0, 0), 3.1 * kDeg), Constraint::kInterSubmap, true},
        {"intra-submap 5 m off", Rigid2d(Vector2d(5, 0), 1.0), Constraint::kIntraSubmap, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        slam2dtest::LogCapture log;
        ThreadPool pool(1);
        PoseGraph graph(GraphParams(40), &pool);
        // Submap 0 at the origin, node 0 at the origin: the constraint's own offset is the disagreement.
        graph.SetStateForTesting({}, {{0, TrajectoryNode{Node(Rigid2d(), 1), Rigid2d()}}}, {{0, Rigid2d()}},
                                 {Between(0, 0, c.relative, c.kind)}, {});
        // Runs the erasing step by itself, so no optimisation can first move the poses and change
        // the disagreement.
        graph.EraseConstraintForTesting();
        // An erased constraint is moved, not lost: it leaves the active list and turns up in the
        // list of final erasures, so the two sizes add up to 1 in every row.
        EXPECT_EQ(graph.GetConstraints().size(), c.erased ? 0u : 1u);
        EXPECT_EQ(graph.GetFinalErasedConstraints().size(), c.erased ? 1u : 0u);
        EXPECT_EQ(log.has(LOG_LEVEL_WARN, "erase constraint, submap_id: 0, node_id: 0"), c.erased);
    }
}

TEST(PoseGraph, InvalidConstraintsGetASecondChanceWithinTenCentimetres) {
    struct Case {
        char const* label;
        Rigid2d relative;
        bool accepted;
    };
    // Both limits are inclusive. The distance limit is half the 0.2 m that erasing allows, so a
    // constraint taken back here is not one that the erasing step would remove at the same poses.
    Case const cases[] = {{"0.1 m off", Rigid2d(Vector2d(0.1, 0), 0), true},
                          {"0.11 m off", Rigid2d(Vector2d(0.11, 0), 0), false},
                          {"3 degrees off", Rigid2d(Vector2d(0, 0), kThreeDegrees), true},
                          {"4 degrees off", Rigid2d(Vector2d(0, 0), 4 * kDeg), false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ThreadPool pool(1);
        PoseGraph graph(GraphParams(40), &pool);
        Constraint invalid = Between(0, 0, c.relative, Constraint::kInterSubmap);
        invalid.valid = false;
        // Submap and node at (2, 0): the constraint's own offset is the disagreement.
        graph.SetStateForTesting({}, {{0, TrajectoryNode{Node(Rigid2d(), 1), Rigid2d(Vector2d(2, 0), 0)}}},
                                 {{0, Rigid2d(Vector2d(2, 0), 0)}}, {}, {invalid});
        graph.CheckInvalidConstraint();
        // Acceptance moves the constraint from the invalid list to the active one; a refused one
        // stays where it was and could be checked again later.
        EXPECT_EQ(graph.GetConstraints().size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(graph.GetInvalidConstraints().size(), c.accepted ? 0u : 1u);
        if (c.accepted) {
            // The flag stays false after the move, so code that reads the active constraints must
            // not assume that each of them is marked valid.
            EXPECT_FALSE(graph.GetConstraints().front().valid);
        }
    }
}

// The nodes of the submaps still open at the end are searched against the first submap unless more
// than two of them are already closed against it.
TEST(PoseGraph, BeginEndSearchStopsAboveTwoRepeatedNodes) {
    struct Case {
        char const* label;
        std::vector<int32_t> closed;
        std::vector<int32_t> rejected;
        bool searched;
    };
    // Two closed nodes do not stop the search, since 2 is not more than 2, but three do. Rejected
    // nodes do not count towards that stop: with 5, 6 and 7 rejected the search still runs, only
    // without them, which leaves node 8.
    Case const cases[] = {{"none closed", {}, {}, true},
                          {"two closed", {5, 6}, {}, true},
                          {"three closed", {5, 6, 7}, {}, false},
                          {"all but one rejected", {}, {5, 6, 7}, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        slam2dtest::LogCapture log;
        ThreadPool pool(2);
        PoseGraph graph(GraphParams(40), &pool);
        std::map<int32_t, InternalSubmapData> submaps;
        submaps[0] = InternalSubmapData{MakeSubmap(Vector2f(0.f, 0.f), true), SubmapState::kFinished, {0, 1, 2}};
        // Node 8 appears in none of the closed or rejected lists, so whether it is requested tells
        // whether the search ran at all.
        submaps[1] = InternalSubmapData{MakeSubmap(Vector2f(1.f, 0.f)), SubmapState::kNoConstraintSearch, {5, 6, 7, 8}};
        std::vector<Constraint> constraints;
        for (int32_t n : c.closed) constraints.push_back(Between(0, n, Rigid2d(), Constraint::kInterSubmap));
        std::vector<Constraint> invalid;
        for (int32_t n : c.rejected) invalid.push_back(Between(0, n, Rigid2d(), Constraint::kInterSubmap));
        // The optimisation knows none of the nodes, so every search request reports its node missing.
        graph.SetStateForTesting(submaps, {}, {}, constraints, invalid);
        graph.FindBeginEndConstraint();
        graph.WaitForAllComputations();
        EXPECT_EQ(log.has(LOG_LEVEL_ERROR, "node 8 is missing; constraint search skipped."), c.searched);
        // Node 0 belongs to the first submap, the target of the search, and must not be requested
        // against it.
        EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "node 0 is missing"));
        // A pair that was already tried and rejected is not requested a second time.
        for (int32_t n : c.rejected)
            EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "node " + std::to_string(n) + " is missing"));
    }
}

TEST(PoseGraph, BeginEndSearchNeedsAFinishedFirstSubmap) {
    slam2dtest::LogCapture log;
    ThreadPool pool(2);
    PoseGraph graph(GraphParams(40), &pool);
    std::map<int32_t, InternalSubmapData> submaps;
    // The submap is left unfinished. Its nodes have no optimised pose either, so a request for one
    // of them would show up as a missing node in the log.
    submaps[0] = InternalSubmapData{MakeSubmap(Vector2f(0.f, 0.f)), SubmapState::kNoConstraintSearch, {0, 1}};
    graph.SetStateForTesting(submaps, {}, {}, {}, {});
    graph.FindBeginEndConstraint();
    // The final search is held to the same rule as the begin-end search: neither may request a
    // match against a submap that is still open.
    graph.FinalFindConstraint(PoseGraphParams().final_matcher_params_1);
    graph.WaitForAllComputations();
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "is missing"));
}

// A revisit match is kept only when a match of a nearby node against the same submap places the two
// nodes relative to each other as the front end does. Nodes 10 to 14 lie 1 m apart along x in the
// front end's frame; the submap sees them 20 m further on, turned by 90 degrees.
TEST(PoseGraph, RevisitMatchesAreKeptOnlyWhenANearbyMatchAgrees) {
    RevisitSearchParams params;
    params.max_node_gap = 2;
    params.max_translation_disagreement = 0.2;
    params.max_angle_disagreement = 3 * kDeg;
    std::map<int32_t, Rigid2d> local;
    for (int32_t n = 10; n <= 14; ++n) local[n] = Rigid2d(Vector2d(n - 10.0, 0.0), 0.0);
    Rigid2d const in_submap(Vector2d(20.0, 0.0), M_PI / 2);
    // Builds the match that the front end's poses imply, then shifts it by `error` in the node's
    // own frame. Node 10 lands at (20, 0) and node 11 at (20, 1), both turned by 90 degrees; seen
    // from node 10, node 11 is still 1 m ahead, as in `local`. A shift on one of two matches is
    // therefore exactly their disagreement.
    auto match = [&](int32_t submap, int32_t node, Rigid2d const& error = Rigid2d()) {
        Constraint c = Between(submap, node, in_submap * local[node] * error, Constraint::kInterSubmap);
        c.valid = true;
        return c;
    };
    // Takes its argument by value, so the match handed in keeps its own flag.
    auto invalid = [&](Constraint c) {
        c.valid = false;
        return c;
    };
    struct Case {
        char const* label;
        std::vector<Constraint> candidates;
        std::vector<Constraint> kept;
        std::vector<int32_t> confirmed;  // node ids, in order
    };
    // With a gap of 2, node 12 can confirm node 10 but node 13 cannot. Confirmation works both
    // ways between candidates, so an agreeing pair is returned whole. A kept closure only lends
    // support: node 13 confirms node 12 yet is not returned, as it is in the graph already.
    std::vector<Case> const cases = {
        {"two agreeing neighbours confirm each other", {match(3, 10), match(3, 11)}, {}, {10, 11}},
        {"a lone match stays a candidate", {match(3, 10)}, {}, {}},
        {"a partner more than the gap away does not count", {match(3, 10), match(3, 13)}, {}, {}},
        {"a partner at exactly the gap counts", {match(3, 10), match(3, 12)}, {}, {10, 12}},
        {"a partner against another submap does not count", {match(3, 10), match(4, 11)}, {}, {}},
        {"0.15 m apart agrees", {match(3, 10), match(3, 11, Rigid2d(Vector2d(0.0, 0.15), 0.0))}, {}, {10, 11}},
        {"0.25 m apart disagrees", {match(3, 10), match(3, 11, Rigid2d(Vector2d(0.0, 0.25), 0.0))}, {}, {}},
        {"4 degrees apart disagrees", {match(3, 10), match(3, 11, Rigid2d(Vector2d(0.0, 0.0), 4 * kDeg))}, {}, {}},
        {"a loop closure already kept confirms", {match(3, 12)}, {match(3, 13)}, {12}},
        {"an invalid match neither is kept nor confirms", {match(3, 10), invalid(match(3, 11))}, {}, {}},
        {"an intra-submap constraint does not confirm",
         {match(3, 10)},
         {Between(3, 11, in_submap * local[11], Constraint::kIntraSubmap)},
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Constraint> const confirmed = ConfirmedRevisits(c.candidates, c.kept, local, params);
        std::vector<int32_t> ids;
        for (Constraint const& k : confirmed) ids.push_back(k.node_id);
        // Comparing whole vectors also checks that the candidates' order is preserved and that
        // none is returned twice.
        EXPECT_EQ(ids, c.confirmed);
    }
}

// A revisit request is searched only where a match of it could be kept: another request against the
// same submap, or a valid loop closure already kept against it, at most the gap of node ids away.
TEST(PoseGraph, RevisitRequestsAreSearchedOnlyWhereAPartnerCouldConfirmThem) {
    using Pair = std::pair<int32_t, int32_t>;  // (node, submap)
    // Takes the submap first and the node second, the reverse of Pair. Both are int32_t, so
    // swapping them would compile without complaint.
    auto closure = [](int32_t submap, int32_t node, bool valid, int32_t kind) {
        Constraint c = Between(submap, node, Rigid2d(), kind);
        c.valid = valid;
        return c;
    };
    struct Case {
        char const* label;
        std::vector<Pair> requests;
        std::vector<Constraint> kept;
        std::vector<Pair> searched;
    };
    // The gap is 4 and inclusive on both sides: for node 10, a closure at node 6 counts, while
    // those at 5 and 15 do not. In the last row 20 and 21 support each other against submap 5,
    // node 40 is 19 ids from the nearest of them, and node 7 is the only request against submap 3.
    std::vector<Case> const cases = {
        {"a lone request", {{10, 3}}, {}, {}},
        {"two requests at the gap", {{10, 3}, {14, 3}}, {}, {{10, 3}, {14, 3}}},
        {"two requests beyond the gap", {{10, 3}, {15, 3}}, {}, {}},
        {"requests against other submaps", {{10, 3}, {11, 4}}, {}, {}},
        {"a kept closure of the submap", {{10, 3}}, {closure(3, 13, true, Constraint::kInterSubmap)}, {{10, 3}}},
        {"a kept closure at the gap below", {{10, 3}}, {closure(3, 6, true, Constraint::kInterSubmap)}, {{10, 3}}},
        {"kept closures just beyond the gap",
         {{10, 3}},
         {closure(3, 5, true, Constraint::kInterSubmap), closure(3, 15, true, Constraint::kInterSubmap)},
         {}},
        {"an invalid closure", {{10, 3}}, {closure(3, 11, false, Constraint::kInterSubmap)}, {}},
        {"an intra-submap constraint", {{10, 3}}, {closure(3, 11, true, Constraint::kIntraSubmap)}, {}},
        {"a kept closure of another submap", {{10, 3}}, {closure(4, 11, true, Constraint::kInterSubmap)}, {}},
        {"order kept, the lone one left out", {{20, 5}, {7, 3}, {21, 5}, {40, 5}}, {}, {{20, 5}, {21, 5}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RevisitRequestsWithAPartner(c.requests, c.kept, 4), c.searched);
    }
}

// The requests searched are exactly those whose match ConfirmedRevisits could keep: two agreeing
// matches of one submap, d node ids apart, against the request filter's verdict on the two requests,
// for d across and beyond the 4-node gap on either side (0: the same node twice, no partner).
TEST(PoseGraph, RevisitRequestsWithAPartnerAreThoseConfirmedRevisitsCouldKeep) {
    // The pose limits keep their defaults. With identity poses throughout, two matches agree
    // exactly, so the node gap alone decides the result.
    RevisitSearchParams params;
    params.max_node_gap = 4;
    std::map<int32_t, Rigid2d> local;
    // Covers every node used below, which run from 10 - 6 = 4 to 10 + 6 = 16.
    for (int32_t n = 0; n <= 20; ++n) local[n] = Rigid2d();
    auto match = [](int32_t node) {
        Constraint c = Between(3, node, Rigid2d(), Constraint::kInterSubmap);
        c.valid = true;
        return c;
    };
    for (int32_t d = -6; d <= 6; ++d) {
        SCOPED_TRACE("node ids 10 and " + std::to_string(10 + d));
        bool const confirmed = !ConfirmedRevisits({match(10), match(10 + d)}, {}, local, params).empty();
        bool const searched = !RevisitRequestsWithAPartner({{10, 3}, {10 + d, 3}}, {}, params.max_node_gap).empty();
        EXPECT_EQ(searched, confirmed);
        // Comparing the two functions alone would let them drift together, so the expected rule is
        // stated here as well.
        EXPECT_EQ(confirmed, d != 0 && std::abs(d) <= 4);
        // The same comparison with the partner already kept instead of being a second candidate.
        // Here the two functions are only required to agree with each other, including at d = 0.
        bool const confirmed_by_kept = !ConfirmedRevisits({match(10)}, {match(10 + d)}, local, params).empty();
        EXPECT_EQ(!RevisitRequestsWithAPartner({{10, 3}}, {match(10 + d)}, params.max_node_gap).empty(),
                  confirmed_by_kept);
    }
}

// A pair searched before takes that search's outcome when its start moved by at most the reuse limits
// (both inclusive); with both limits 0 it is always searched again.
TEST(PoseGraph, RevisitOutcomeIsReusedOnlyFromNearlyTheSameStart) {
    RevisitSearchParams params;
    params.max_reuse_translation = 0.3;
    params.max_reuse_angle = 3 * kDeg;
    Rigid2d const searched_from(Vector2d(4.0, -2.0), 0.5);
    struct Case {
        char const* label;
        Rigid2d moved;  // in the searched start's frame
        double limit_m, limit_deg;
        bool reused;
    };
    // The second row has a length of about 0.283 m, within the limit, though its components add up
    // to 0.4, so the distance is the straight-line one. In the last row a move of 0 would satisfy
    // inclusive limits of 0, so switching reuse off has to be a rule of its own.
    Case const cases[] = {
        {"the same start", Rigid2d(), 0.3, 3, true},
        {"0.28 m along and across", Rigid2d(Vector2d(0.2, 0.2), 0.0), 0.3, 3, true},
        {"0.31 m", Rigid2d(Vector2d(0.0, 0.31), 0.0), 0.3, 3, false},
        {"2.9 degrees", Rigid2d(Vector2d(0.0, 0.0), 2.9 * kDeg), 0.3, 3, true},
        {"3.1 degrees the other way", Rigid2d(Vector2d(0.0, 0.0), -3.1 * kDeg), 0.3, 3, false},
        {"reuse off", Rigid2d(), 0.0, 0.0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        params.max_reuse_translation = c.limit_m;
        params.max_reuse_angle = c.limit_deg * kDeg;
        // The move is applied on the right, in the frame of the earlier start; that start's
        // rotation of 0.5 rad changes the direction of the shift but not its length.
        EXPECT_EQ(ReusesRevisitOutcome(searched_from, searched_from * c.moved, params), c.reused);
    }
    // At the limits exactly (from the origin, so that the moves are exact), and across the turn from
    // pi to -pi, where the two angles differ by nearly a full turn but the starts by a degree.
    params.max_reuse_translation = 0.3;
    // The last row of the loop left both limits at 0, which switches reuse off, so they have to be
    // set again before the checks below.
    params.max_reuse_angle = 3 * kDeg;
    EXPECT_TRUE(ReusesRevisitOutcome(Rigid2d(), Rigid2d(Vector2d(0.3, 0.0), 0.0), params));
    EXPECT_TRUE(ReusesRevisitOutcome(Rigid2d(), Rigid2d(Vector2d(0.0, 0.0), 3 * kDeg), params));
    EXPECT_TRUE(ReusesRevisitOutcome(Rigid2d(), Rigid2d(Vector2d(0.0, 0.0), -3 * kDeg), params));
    Rigid2d const near_pi(Vector2d(4.0, -2.0), M_PI - 0.5 * kDeg);
    // 179.5 against -179.5 degrees: the plain difference is 359 degrees, the wrapped one 1. The
    // next line swaps the two starts, so that the difference has the other sign.
    EXPECT_TRUE(ReusesRevisitOutcome(near_pi, Rigid2d(near_pi.translation, -M_PI + 0.5 * kDeg), params));
    EXPECT_TRUE(ReusesRevisitOutcome(Rigid2d(near_pi.translation, -M_PI + 0.5 * kDeg), near_pi, params));
    // An angle a full turn larger is the same heading, so angles outside -pi to pi must be
    // accepted too.
    EXPECT_TRUE(ReusesRevisitOutcome(near_pi, Rigid2d(near_pi.translation, near_pi.angle + 2 * M_PI), params));
    // -177 degrees is 3.5 degrees on from 179.5, just past the limit, so wrapping must not make
    // every pair near pi look close.
    EXPECT_FALSE(ReusesRevisitOutcome(near_pi, Rigid2d(near_pi.translation, -M_PI + 3 * kDeg), params));
}
