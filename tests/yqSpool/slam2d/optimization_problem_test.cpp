#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "log_capture.h"
#include "test_records.h"
#include "yqSpool/slam2d/optimization_problem.h"
#include "yqSpool/slam2d/spa_cost_function.h"

using namespace slam2d;

namespace {

using slam2dtest::Odom;

Constraint Make(int submap, int node, Rigid2d const& relative, int kind, double tw = 1e4, double rw = 1e5) {
    Constraint c;
    c.submap_id = submap;
    c.node_id = node;
    c.pose = Constraint::Pose{relative, tw, rw};
    c.kind = kind;
    return c;
}

}  // namespace

TEST(LoopClosure, ToyLoopOfFourSubmapsConverges) {
    // A square of 4 m sides, one node per corner and one submap per node, turning 90 degrees at each.
    // Local poses drift (5 % scale, 2 degrees per leg); one loop closure ties the last node to submap 0.
    OptimizationProblemParams params;
    params.odometry_translation_weight = 0.0;
    params.odometry_rotation_weight = 0.0;
    params.local_slam_pose_translation_weight = 1e3;
    params.local_slam_pose_rotation_weight = 1e3;
    OptimizationProblem problem(params);
    std::vector<Rigid2d> truth;
    for (int i = 0; i < 5; ++i) {
        Rigid2d p;
        if (i > 0) p = truth.back() * Rigid2d(Vector2d(4.0, 0.0), M_PI / 2);
        truth.push_back(p);
    }
    Rigid2d drifted;
    std::vector<Constraint> constraints;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) drifted = drifted * Rigid2d(Vector2d(4.2, 0.0), M_PI / 2 + 0.035);
        problem.AddTrajectoryNode(NodeSpec{static_cast<uint64_t>(1000 * i), drifted, drifted});
        if (i < 4) {
            problem.AddSubmap(drifted);
            constraints.push_back(Make(i, i, Rigid2d(), Constraint::kIntraSubmap));
        }
    }
    // Node 4 is back at the start: in submap 0's frame its pose equals truth[4] (the start, turned 2 pi).
    constraints.push_back(Make(0, 4, Rigid2d(Vector2d(0, 0), 0.0), Constraint::kInterSubmap, 1e5, 1e5));
    SolveReport const report = problem.Solve(constraints, {});
    EXPECT_TRUE(report.usable);
    Rigid2d const end = problem.node_data().at(4).global_pose;
    EXPECT_LT(end.translation.norm(), 0.01);
    EXPECT_LT(std::fabs(NormalizeAngle(end.angle)), 0.1 * M_PI / 180);
    EXPECT_EQ(problem.submap_data().at(0).translation.x, 0.0);  // first submap held
}

TEST(Slam2dOptimizationProblem, NoNodesChangesNothingAndAbsentIdsAreSkipped) {
    slam2dtest::LogCapture log;
    OptimizationProblem problem((OptimizationProblemParams()));
    problem.AddSubmap(Rigid2d(Vector2d(1, 2), 3.5));
    EXPECT_EQ(problem.Solve({Make(0, 0, Rigid2d(), 0)}, {}).residual_blocks, 0);
    EXPECT_EQ(problem.submap_data().at(0).angle, 3.5);
    problem.AddTrajectoryNode(NodeSpec{100, Rigid2d(), Rigid2d(Vector2d(1, 2), 0.1)});
    SolveReport const r =
        problem.Solve({Make(0, 0, Rigid2d(), 0), Make(3, 0, Rigid2d(), 1), Make(0, 9, Rigid2d(), 1)}, {});
    EXPECT_EQ(r.skipped_constraints, 2);
    EXPECT_EQ(r.residual_blocks, 1);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "submap_id: 3 node_id: 0"));
    // The angle entered its block normalised.
    EXPECT_NEAR(problem.submap_data().at(0).angle, 3.5 - 2 * M_PI, 1e-12);
}

TEST(Slam2dOptimizationProblem, NodeAnchoredClosureIsSeenFromTheNearestNodeOfItsSubmap) {
    Rigid2d const far_end(Vector2d(10, 1), 0.1);
    std::vector<Constraint> const constraints = {
        Make(0, 0, Rigid2d(), Constraint::kIntraSubmap),
        Make(0, 1, Rigid2d(Vector2d(5, 0), 0), Constraint::kIntraSubmap), Make(0, 2, far_end, Constraint::kIntraSubmap),
        Make(1, 2, Rigid2d(), Constraint::kIntraSubmap), Make(1, 7, Rigid2d(), Constraint::kInterSubmap)};
    SubmapNodePoses const poses = IntraSubmapPoses(constraints);
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses.at(0).size(), 3u);
    Rigid2d const match(Vector2d(9, 1.2), 0.3);
    auto const anchored = NodeAnchoredClosure(Make(0, 9, match, Constraint::kInterSubmap), poses);
    ASSERT_TRUE(anchored.has_value());
    EXPECT_EQ(anchored->first, 2);
    Rigid2d const back = far_end * anchored->second;  // the match again, through the anchor
    EXPECT_NEAR(back.translation.x, 9.0, 1e-12);
    EXPECT_NEAR(back.translation.y, 1.2, 1e-12);
    EXPECT_NEAR(back.angle, 0.3, 1e-12);
    EXPECT_FALSE(NodeAnchoredClosure(Make(5, 9, match, Constraint::kInterSubmap), poses).has_value());
    // The nearest node is the matched node itself: no anchor.
    EXPECT_FALSE(NodeAnchoredClosure(Make(0, 2, match, Constraint::kInterSubmap), poses).has_value());
}

// A submap whose far end the front end bent: its node 0 lies 1 m off in the submap's frame (weakly held
// there), and a strong match places that node straight. A closure of node 1 against the same far end,
// 0.5 m beside node 0 in the bent frame, pulls node 1 from the submap's origin alone without anchoring;
// with anchoring it also pulls from node 0, so node 1 moves toward its true place beside node 0. Node 0's
// own match against the submap has itself as the nearest node and gets no anchored term.
TEST(Slam2dOptimizationProblem, AnchoredClosuresAlsoPullFromTheSubmapsNearestNode) {
    for (bool anchor : {false, true}) {
        SCOPED_TRACE(anchor);
        OptimizationProblemParams params;
        params.odometry_translation_weight = 0.0;
        params.odometry_rotation_weight = 0.0;
        params.local_slam_pose_translation_weight = 0.0;
        params.local_slam_pose_rotation_weight = 0.0;
        params.anchor_loop_closures = anchor;
        OptimizationProblem problem(params);
        problem.AddSubmap(Rigid2d());
        problem.AddTrajectoryNode(NodeSpec{1000, Rigid2d(), Rigid2d(Vector2d(10, 1), 0)});
        problem.AddTrajectoryNode(NodeSpec{2000, Rigid2d(), Rigid2d(Vector2d(10, 1.5), 0)});
        std::vector<Constraint> const constraints = {
            Make(0, 0, Rigid2d(Vector2d(10, 1), 0), Constraint::kIntraSubmap, 0.1, 0.1),
            Make(0, 0, Rigid2d(Vector2d(10, 0), 0), Constraint::kInterSubmap, 100, 100),
            Make(0, 1, Rigid2d(Vector2d(10, 1.5), 0), Constraint::kInterSubmap, 5, 5)};
        SolveReport const report = problem.Solve(constraints, {});
        ASSERT_TRUE(report.usable);
        EXPECT_EQ(report.residual_blocks, anchor ? 5 : 4);  // the three, the local term, node 1's anchored one
        Vector2d const node0 = problem.node_data().at(0).global_pose.translation;
        Vector2d const node1 = problem.node_data().at(1).global_pose.translation;
        EXPECT_NEAR(node0.y, 0.0, 0.01);
        // From the origin alone node 1 stays 1.5 m across; pulled equally from node 0 as well, halfway
        // between that and its place 0.5 m beside node 0.
        EXPECT_NEAR(node1.y, anchor ? 1.0 : 1.5, 0.02);
        EXPECT_NEAR(node1.x, 10.0, 0.01);
    }
}

TEST(Slam2dOptimizationProblem, OdometryCache) {
    OptimizationProblem problem((OptimizationProblemParams()));
    problem.AddSubmap(Rigid2d());
    problem.AddTrajectoryNode(NodeSpec{1000, Rigid2d(), Rigid2d()});
    problem.AddTrajectoryNode(NodeSpec{2000, Rigid2d(Vector2d(1, 0), 0), Rigid2d(Vector2d(1, 0), 0)});
    // Odometry only after the second node's time: no term, nothing cached.
    problem.AddOdometryData(Odom(2500, 0.0));
    problem.Solve({}, {});
    EXPECT_TRUE(problem.odometry_cache().empty());
    // A sample exactly at the first node's time and none earlier is used; 2000 interpolates.
    problem.AddOdometryData(Odom(1000, 0.0));
    problem.AddOdometryData(Odom(1500, 0.5));
    problem.AddOdometryData(Odom(1500, 99.0));  // time already present: ignored
    problem.AddOdometryData(Odom(3000, 2.0));
    SolveReport const r = problem.Solve({}, {});
    ASSERT_EQ(problem.odometry_cache().size(), 1u);
    Rigid2d const cached = problem.odometry_cache().at({0, 1});
    EXPECT_NEAR(cached.translation.x, 0.25, 1e-12);  // 0 at 1000; halfway from 0.5 to 0 at 2000
    EXPECT_EQ(r.residual_blocks, 2);
    OptimizationProblemParams no_odometry;
    no_odometry.odometry_translation_weight = 0.0;
    no_odometry.odometry_rotation_weight = 0.0;
    OptimizationProblem other(no_odometry);
    other.AddTrajectoryNode(NodeSpec{1000, Rigid2d(), Rigid2d()});
    other.AddTrajectoryNode(NodeSpec{2000, Rigid2d(), Rigid2d()});
    other.AddOdometryData(Odom(1000, 0.0));
    other.AddOdometryData(Odom(2000, 1.0));
    EXPECT_EQ(other.Solve({}, {}).residual_blocks, 1);  // local term only
}

// The odometry edge that ends at a node is taken at the node's factor on the odometry's distances: a
// step the front end matched at 1 m and the wheels read 1 % long ends halfway between the two when
// their edges weigh the same, and at the matched metre when the node carries 1/1.01; the cache keeps
// the odometry as read.
TEST(Slam2dOptimizationProblem, OdometryEdgesTakeTheFactorOfTheNodeTheyEndAt) {
    OptimizationProblemParams params;
    params.local_slam_pose_translation_weight = 1e4;
    params.odometry_translation_weight = 1e4;
    for (double const scale : {1.0, 1 / 1.01}) {
        SCOPED_TRACE(scale);
        OptimizationProblem problem(params);
        problem.AddSubmap(Rigid2d());
        problem.AddTrajectoryNode(NodeSpec{1000, Rigid2d(), Rigid2d(), 0.5});  // starts no edge here
        problem.AddTrajectoryNode(NodeSpec{2000, Rigid2d(Vector2d(1, 0), 0), Rigid2d(Vector2d(1, 0), 0), scale});
        problem.AddOdometryData(Odom(1000, 0.0));
        problem.AddOdometryData(Odom(2000, 1.01));
        problem.Solve({}, {});
        Vector2d const step =
            problem.node_data().at(1).global_pose.translation - problem.node_data().at(0).global_pose.translation;
        EXPECT_NEAR(step.norm(), (1.0 + 1.01 * scale) / 2, 1e-4);
        EXPECT_NEAR(problem.odometry_cache().at({0, 1}).translation.x, 1.01, 1e-12);
    }
}

TEST(Slam2dOptimizationProblem, LandmarkObservationsTieNodesTogether) {
    OptimizationProblem problem((OptimizationProblemParams()));
    problem.AddSubmap(Rigid2d());
    problem.AddTrajectoryNode(NodeSpec{1000, Rigid2d(), Rigid2d()});
    problem.AddTrajectoryNode(NodeSpec{2000, Rigid2d(Vector2d(1, 0), 0), Rigid2d(Vector2d(1, 0), 0)});
    std::unordered_map<std::string, LandmarkNode> landmarks;
    LandmarkNode& tag = landmarks["tag"];
    tag.observations.push_back(
        {1000, Rigid2d(Vector2d(2, 0), 0), 1e3, 1e3});  // at the first node: parameter 0
    tag.observations.push_back({2000, Rigid2d(Vector2d(1, 0), 0), 1e3, 1e3});
    tag.observations.push_back({9000, Rigid2d(Vector2d(1, 0), 0), 1e3, 1e3});  // after the last node: skipped
    SolveReport const r = problem.Solve({}, landmarks);
    EXPECT_EQ(r.skipped_landmark_observations, 1);
    ASSERT_EQ(problem.landmark_data().count("tag"), 1u);
    EXPECT_NEAR(problem.landmark_data().at("tag").translation.x, 2.0, 1e-3);
}

// The written-out SPA term gives the residuals and Jacobians of automatic differentiation over the same
// functor bit for bit (signs of zeros included): angles where a sine or cosine is zero or negative zero,
// errors that wrap around pi, zero weights, random poses, with either block left null and without
// Jacobians.
TEST(Slam2dOptimizationProblem, SpaJacobiansEqualAutomaticDifferentiationBitForBit) {
    struct Case {
        char const* label;
        Rigid2d relative;
        double start[3];
        double end[3];
        double translation_weight;
        double rotation_weight;
    };
    std::vector<Case> cases = {
        {"identity", Rigid2d(), {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 1e4, 1e5},
        {"negative zeros", Rigid2d(Vector2d(-0.0, 0.0), -0.0), {-0.0, -0.0, -0.0}, {0.0, -0.0, 0.0}, 50000, 50000},
        {"sine zero, turned half", Rigid2d(Vector2d(1.0, 0.5), 0.3), {0.4, -0.2, M_PI}, {1.1, 0.7, 2.9}, 1e3, 1e2},
        {"cosine near zero", Rigid2d(Vector2d(0.2, -0.1), -0.2), {-3.0, 2.0, M_PI / 2}, {-2.9, 2.4, 1.3}, 1e4, 1e5},
        {"error wraps above pi", Rigid2d(Vector2d(0.0, 0.0), 3.0), {1.0, 1.0, -1.5}, {1.0, 1.2, -1.6}, 10, 10},
        {"error wraps below -pi", Rigid2d(Vector2d(0.3, 0.0), -3.1), {5.0, -7.0, 2.0}, {5.2, -7.1, 2.5}, 10, 10},
        {"zero weights", Rigid2d(Vector2d(0.3, 0.2), 0.1), {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, 0.0, 0.0},
        {"same start and end", Rigid2d(Vector2d(0.3, 0.2), 0.1), {12.5, -3.25, -2.0}, {12.5, -3.25, -2.0}, 1e4, 1e5},
        {"no step along x", Rigid2d(Vector2d(0.0, 0.4), 0.2), {1.5, 2.0, 0.7}, {1.5, 2.5, 0.9}, 1e4, 1e5},
        {"no step along y, angle zero", Rigid2d(Vector2d(0.5, 0.0), 0.1), {1.5, 2.0, 0.0}, {2.0, 2.0, 0.1}, 1e4, 1e5},
        {"negative zero angle, steps cancel",
         Rigid2d(Vector2d(0.1, -0.1), 0.0),
         {-1.0, 3.0, -0.0},
         {-0.5, 3.0, 0.0},
         2,
         -3},
    };
    std::mt19937 random(17);
    std::uniform_real_distribution<double> position(-60.0, 60.0), angle(-M_PI, M_PI), step(-2.0, 2.0);
    for (int i = 0; i < 200; ++i) {
        Case c{"random", Rigid2d(Vector2d(step(random), step(random)), angle(random)), {}, {}, 1e4, 1e5};
        for (int k = 0; k < 2; ++k) c.start[k] = position(random);
        c.start[2] = angle(random);
        for (int k = 0; k < 2; ++k) c.end[k] = c.start[k] + step(random);
        c.end[2] = angle(random);
        cases.push_back(c);
    }
    int nonzero_cross_terms = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Constraint::Pose const pose{c.relative, c.translation_weight, c.rotation_weight};
        std::unique_ptr<ceres::CostFunction> const written(CreateSpaCostFunction(pose));
        std::unique_ptr<ceres::CostFunction> const automatic(CreateAutoDiffSpaCostFunction(pose));
        ASSERT_EQ(written->num_residuals(), automatic->num_residuals());
        ASSERT_EQ(written->parameter_block_sizes(), automatic->parameter_block_sizes());
        double const* const parameters[] = {c.start, c.end};
        // Both blocks, each one alone, none: every block left null keeps its marker values.
        for (int mask = 0; mask < 4; ++mask) {
            double written_residuals[3] = {7, 7, 7}, automatic_residuals[3] = {7, 7, 7};
            double written_jacobian[2][9], automatic_jacobian[2][9];
            std::fill(&written_jacobian[0][0], &written_jacobian[0][0] + 18, 7.0);
            std::fill(&automatic_jacobian[0][0], &automatic_jacobian[0][0] + 18, 7.0);
            double* written_blocks[] = {(mask & 1) ? written_jacobian[0] : nullptr,
                                        (mask & 2) ? written_jacobian[1] : nullptr};
            double* automatic_blocks[] = {(mask & 1) ? automatic_jacobian[0] : nullptr,
                                          (mask & 2) ? automatic_jacobian[1] : nullptr};
            ASSERT_TRUE(written->Evaluate(parameters, written_residuals, written_blocks));
            ASSERT_TRUE(automatic->Evaluate(parameters, automatic_residuals, automatic_blocks));
            EXPECT_EQ(0, std::memcmp(written_residuals, automatic_residuals, sizeof(written_residuals))) << mask;
            EXPECT_EQ(0, std::memcmp(written_jacobian, automatic_jacobian, sizeof(written_jacobian))) << mask;
            if (mask == 3 && written_jacobian[0][2] != 0.0 && written_jacobian[0][5] != 0.0) ++nonzero_cross_terms;
        }
        double written_residuals[3] = {7, 7, 7}, automatic_residuals[3] = {7, 7, 7};
        ASSERT_TRUE(written->Evaluate(parameters, written_residuals, nullptr));
        ASSERT_TRUE(automatic->Evaluate(parameters, automatic_residuals, nullptr));
        EXPECT_EQ(0, std::memcmp(written_residuals, automatic_residuals, sizeof(written_residuals)));
    }
    // Something to compare: the derivatives by the start angle are not all zero.
    EXPECT_GT(nonzero_cross_terms, 150);
}

// The pose graph solves again after searches whose matches it holds back: a problem just solved to
// convergence is left as it stands, and any change to it (or a solve that stopped short) solves again.
TEST(Slam2dOptimizationProblem, AProblemJustSolvedToConvergenceIsNotSolvedAgain) {
    // Three nodes in a row, drifted, tied by odometry and one loop closure that pulls the last back.
    auto const fill = [](OptimizationProblem* problem, std::vector<Constraint>* constraints) {
        for (int i = 0; i < 3; ++i) {
            Rigid2d const drifted(Vector2d(1.05 * i, 0.02 * i), 0.01 * i);
            problem->AddTrajectoryNode(NodeSpec{static_cast<uint64_t>(1000 * (i + 1)), drifted, drifted});
            problem->AddOdometryData(Odom(static_cast<uint64_t>(1000 * (i + 1)), 1.0 * i));
            if (i < 2) {
                problem->AddSubmap(drifted);
                constraints->push_back(Make(i, i, Rigid2d(), Constraint::kIntraSubmap));
            }
        }
        constraints->push_back(Make(0, 2, Rigid2d(Vector2d(2.0, 0.0), 0.0), Constraint::kInterSubmap, 1e5, 1e5));
    };
    struct Case {
        char const* label;
        int iterations;  // of the first solve
        std::function<void(OptimizationProblem*, std::vector<Constraint>*)> change;
        bool repeated;
    };
    Case const cases[] = {
        {"nothing changed", 50, [](OptimizationProblem*, std::vector<Constraint>*) {}, true},
        {"first solve stopped short", 1, [](OptimizationProblem*, std::vector<Constraint>*) {}, false},
        {"a constraint more", 50,
         [](OptimizationProblem*, std::vector<Constraint>* c) {
             c->push_back(Make(1, 2, Rigid2d(Vector2d(1.0, 0.0), 0.0), Constraint::kInterSubmap));
         },
         false},
        {"a constraint's pose", 50,
         [](OptimizationProblem*, std::vector<Constraint>* c) { c->back().pose.relative_pose.angle = 0.001; }, false},
        {"a constraint's weight", 50,
         [](OptimizationProblem*, std::vector<Constraint>* c) { c->back().pose.rotation_weight = 1e4; }, false},
        {"a node more", 50,
         [](OptimizationProblem* p, std::vector<Constraint>*) {
             p->AddTrajectoryNode(NodeSpec{4000, Rigid2d(Vector2d(3.1, 0), 0), Rigid2d(Vector2d(3.1, 0), 0)});
         },
         false},
        {"a submap more", 50, [](OptimizationProblem* p, std::vector<Constraint>*) { p->AddSubmap(Rigid2d()); }, false},
        {"odometry more", 50,
         [](OptimizationProblem* p, std::vector<Constraint>*) { p->AddOdometryData(Odom(3500, 2.5)); }, false},
        {"odometry already there", 50,
         [](OptimizationProblem* p, std::vector<Constraint>*) { p->AddOdometryData(Odom(2000, 7.0)); }, true},
        {"another iteration limit", 50,
         [](OptimizationProblem* p, std::vector<Constraint>*) { p->SetMaxNumIterations(40); }, false},
        {"the same iteration limit", 50,
         [](OptimizationProblem* p, std::vector<Constraint>*) { p->SetMaxNumIterations(50); }, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        OptimizationProblem problem((OptimizationProblemParams()));
        std::vector<Constraint> constraints;
        fill(&problem, &constraints);
        problem.SetMaxNumIterations(c.iterations);
        SolveReport const first = problem.Solve(constraints, {});
        ASSERT_TRUE(first.usable);
        EXPECT_FALSE(first.repeated);
        std::map<int, NodeSpec> const solved = problem.node_data();
        if (c.iterations != 50) problem.SetMaxNumIterations(c.iterations);
        c.change(&problem, &constraints);
        SolveReport const second = problem.Solve(constraints, {});
        EXPECT_EQ(second.repeated, c.repeated);
        bool moved = false;
        for (auto const& entry : solved) {
            Rigid2d const& now = problem.node_data().at(entry.first).global_pose;
            moved = moved || now.translation.x != entry.second.global_pose.translation.x ||
                    now.translation.y != entry.second.global_pose.translation.y ||
                    now.angle != entry.second.global_pose.angle;
        }
        if (c.iterations == 1) {
            EXPECT_TRUE(moved);  // solving again went on from where the first stopped
        }
        if (c.repeated) {
            EXPECT_EQ(second.residual_blocks, first.residual_blocks);
            for (auto const& entry : solved) {
                Rigid2d const& now = problem.node_data().at(entry.first).global_pose;
                EXPECT_EQ(now.translation.x, entry.second.global_pose.translation.x);
                EXPECT_EQ(now.translation.y, entry.second.global_pose.translation.y);
                EXPECT_EQ(now.angle, entry.second.global_pose.angle);
            }
        }
    }
    // With a landmark the problem is always solved.
    OptimizationProblem problem((OptimizationProblemParams()));
    std::vector<Constraint> constraints;
    fill(&problem, &constraints);
    std::unordered_map<std::string, LandmarkNode> landmarks;
    LandmarkNode::LandmarkObservation seen;
    seen.time = 1500;
    seen.landmark_pose = Rigid2d(Vector2d(1, 1), 0);
    seen.translation_weight = 1.0;
    seen.rotation_weight = 1.0;
    landmarks["post"].observations.push_back(seen);
    EXPECT_FALSE(problem.Solve(constraints, landmarks).repeated);
    EXPECT_FALSE(problem.Solve(constraints, landmarks).repeated);
    // Without the landmark it is another problem than the one just solved.
    EXPECT_FALSE(problem.Solve(constraints, {}).repeated);
    EXPECT_TRUE(problem.Solve(constraints, {}).repeated);
}
