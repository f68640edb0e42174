#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "test_records.h"
#include "yqSpool/slam2d/optimization_problem.h"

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
