// The path optimisers: the particle band (particle count, which states move, the two update laws, the
// repulsion law, the step limit) and the elastic band (ends kept, bubble removal and insertion, the
// circle classification, no repulsion without near obstacles, the caller's obstacles kept).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/elastic_band.h"

namespace {

using namespace yqind_libs;

// States along the x axis every `step` metres, each with a heading and speeds of its own.
RobotPath bandStraightPath(int n, double step) {
    RobotPath path;
    for (int i = 0; i < n; ++i) path.emplace_back(i * step, 0.0, 0.1 * i, 0.5, 0.25, 0.125 * i);
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Particle band

TEST(NavBands, ParticleBandMovesOnlyTheInnerLeadingStates) {
    struct Case {
        std::string label;
        int states;
        std::vector<size_t> moved;  // states that must move (all others keep their positions)
    };
    // One obstacle 0.2 m beside the path at x = 1: within the safety distance of the particles near it.
    std::vector<Case> const cases{
        {"three states: unchanged", 3, {}},
        {"four states: states 1 and 2", 4, {1, 2}},
        {"twenty states: fifteen particles, states 1 to 13", 20, {1, 2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath const before = bandStraightPath(c.states, 0.5);
        RobotPath path = before;
        DynamicParticleBand band;
        band.m_robot_pose = RobotPose(0.0, 0.0, 0.0);
        band.m_obstacles = {{1.0, 0.2}};
        band.optimize(path);
        ASSERT_EQ(path.size(), before.size());
        if (c.states <= 3) {
            EXPECT_EQ(band.m_obstacles.size(), 1u);  // an early return keeps the list
            EXPECT_EQ(band.m_particle_num, 0);
        } else {
            EXPECT_TRUE(band.m_obstacles.empty());
            EXPECT_EQ(band.m_particle_num, std::min(c.states, 15));
        }
        for (size_t i = 0; i < path.size(); ++i) {
            SCOPED_TRACE("state " + std::to_string(i));
            EXPECT_EQ(path[i].theta, before[i].theta);
            EXPECT_EQ(path[i].vx, before[i].vx);
            EXPECT_EQ(path[i].vy, before[i].vy);
            EXPECT_EQ(path[i].w, before[i].w);
            bool const mayMove = c.states > 3 && i >= 1 && i + 1 < std::min<size_t>(path.size(), 15);
            bool const moved = path[i].x != before[i].x || path[i].y != before[i].y;
            if (!mayMove) {
                EXPECT_FALSE(moved);
            }
        }
        for (size_t i : c.moved) {
            SCOPED_TRACE("must move: state " + std::to_string(i));
            EXPECT_TRUE(path[i].x != before[i].x || path[i].y != before[i].y);
        }
        if (c.states > 3) {
            // The particle at the obstacle is pushed away from it (to negative y).
            EXPECT_LT(path[2].y, 0.0);
        }
    }
}

TEST(NavBands, ParticleBandWorksInTheRobotFrameAndWritesBackInTheWorld) {
    // The same scene turned by 90 degrees and shifted: the world result turns and shifts with it.
    RobotPath straight = bandStraightPath(8, 0.5);
    DynamicParticleBand a;
    a.m_robot_pose = RobotPose(0.0, 0.0, 0.0);
    a.m_obstacles = {{1.0, 0.2}, {2.0, -0.5}};
    a.optimize(straight);

    RobotPath turned;
    for (RobotState const& s : bandStraightPath(8, 0.5)) turned.emplace_back(3.0, 4.0 + s.x, s.theta);
    DynamicParticleBand b;
    b.m_robot_pose = RobotPose(3.0, 4.0, M_PI / 2.0);
    b.m_obstacles = {{1.0, 0.2}, {2.0, -0.5}};  // robot frame, as the caller gives them
    b.optimize(turned);
    for (size_t i = 0; i < straight.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(turned[i].x, 3.0 - straight[i].y, 1e-9);
        EXPECT_NEAR(turned[i].y, 4.0 + straight[i].x, 1e-9);
    }
}

TEST(NavBands, ParticleBandWithoutObstaclesChangesNothing) {
    RobotPath const before = bandStraightPath(10, 0.3);
    RobotPath path = before;
    DynamicParticleBand band;
    band.optimize(path);
    EXPECT_TRUE(band.m_obstacles.empty());
    EXPECT_EQ(band.m_particle_num, 0);
    for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].y, before[i].y);
}

TEST(NavBands, BendTorqueStepsAtMostFiveCentimetresAndLeavesAFreeStraightChain) {
    struct Case {
        std::string label;
        PointList obstacles;
        bool staysStraight;
    };
    std::vector<Case> const cases{
        {"obstacles on and beside the chain", {{1.0, 0.05}, {2.0, -0.1}, {2.5, 0.3}, {3.0, 0.0}}, false},
        {"obstacles farther than 3 x 0.3 m from particles and lines", {{1.0, 1.0}, {3.0, -0.95}, {-1.0, 0.0}}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DynamicParticleBand band;
        PointList chain;
        for (int i = 0; i < 15; ++i) chain.emplace_back(i * 0.25, 0.0);
        band.updateCurrentObstacles(c.obstacles);
        band.initParticles(chain);
        band.m_iteration_num = 1;
        bool anyMoved = false;
        for (int sweep = 0; sweep < 30; ++sweep) {
            PointList before;
            band.getParticlePos(before);
            band.dynamicSimulation();
            PointList after;
            band.getParticlePos(after);
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(after.front().x, before.front().x);
            EXPECT_EQ(after.back().x, before.back().x);
            for (size_t i = 0; i < after.size(); ++i) {
                double const step = std::hypot(after[i].x - before[i].x, after[i].y - before[i].y);
                ASSERT_LE(step, 0.05 + 1e-12) << "sweep " << sweep << " particle " << i;
                anyMoved = anyMoved || step > 0.0;
            }
        }
        EXPECT_EQ(anyMoved, !c.staysStraight);
    }
}

TEST(NavBands, RepulsionLawAndThePushOfACloseObstacle) {
    DynamicParticleBand band;  // safety distance 0.3
    struct Case {
        double d;
        double expected;
    };
    std::vector<Case> const cases{
        {0.0, 2000.0}, {0.29, 2000.0}, {0.3, 2.0 / (0.09 + 1e-8)}, {0.85, 2.0 / (0.85 * 0.85 + 1e-8)},
        {0.91, 0.0},   {5.0, 0.0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_DOUBLE_EQ(band.computeRepulsion(c.d), c.expected);
    }

    // A straight chain with an obstacle 0.1 m beside its middle particle: no tension, no bending, the
    // point term 0.3 x 2000 and both segment terms 0.5 x 2000, all away from the obstacle.
    band.updateCurrentObstacles({{1.0, 0.1}});
    band.initParticles({{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}});
    band.updateNearestObs(1);
    EXPECT_NEAR(band.m_particles[1].obstacle_distance, 0.1, 1e-6);  // the index keeps floats
    band.updateParticleWithTorque(1, band.m_spring_gain, band.m_torque_gain);
    EXPECT_NEAR(band.m_particles[1].force.x, 0.0, 1e-9);
    EXPECT_NEAR(band.m_particles[1].force.y, -(0.3 + 0.5 + 0.5) * 2000.0, 1e-6);
    EXPECT_NEAR(band.m_particles[1].position.y, -0.05, 1e-12);  // the step limit
}

TEST(NavBands, UnknownModeOnlyRefreshesTheNearestObstacles) {
    RobotPath const before = bandStraightPath(6, 0.4);
    RobotPath path = before;
    DynamicParticleBand band;
    band.m_mode = "Sticky";
    band.m_robot_pose = RobotPose(1.0, -2.0, 0.7);
    band.m_obstacles = {{0.5, 0.1}};
    band.optimize(path);
    EXPECT_DOUBLE_EQ(band.m_particles[2].nearest_obstacle.x, 0.5);
    for (size_t i = 0; i < path.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(path[i].x, before[i].x, 1e-12);
        EXPECT_NEAR(path[i].y, before[i].y, 1e-12);
    }
}

TEST(NavBands, NormalLawStaysFiniteOnContact) {
    struct Case {
        std::string label;
        PointList chain;
        point<double> obstacle;
    };
    std::vector<Case> const cases{
        {"particle on its obstacle", {{0, 0}, {1, 0}, {2, 0}}, {1, 0}},
        {"particle on its neighbour and its obstacle", {{1, 0}, {1, 0}, {2, 0}}, {1, 0}},
        {"obstacle a micrometre away", {{0, 0}, {1, 0}, {2, 0}}, {1, 1e-6}},
        {"ordinary", {{0, 0}, {1, 0.2}, {2, 0}}, {1, 0.5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DynamicParticleBand band;
        band.m_mode = "Normal";
        band.updateCurrentObstacles({c.obstacle});
        band.initParticles(c.chain);
        band.setGoalInfo(1000.0, 0.0);
        band.dynamicSimulation();
        DynamicParticle const& p = band.m_particles[1];
        EXPECT_TRUE(std::isfinite(p.force.x) && std::isfinite(p.force.y));
        EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y));
        EXPECT_LE(std::hypot(p.acceleration.x, p.acceleration.y), band.m_max_acceleration + 1e-9);
    }
}

TEST(NavBands, AngleAndProjectionHelpers) {
    struct AngleCase {
        double in, out;
    };
    std::vector<AngleCase> const angles{
        {0.0, 0.0}, {-0.5, 2 * M_PI - 0.5}, {2 * M_PI, 0.0}, {7 * M_PI + 0.25, M_PI + 0.25}, {-7 * M_PI, M_PI}};
    for (auto const& c : angles) {
        SCOPED_TRACE(c.in);
        double const v = DynamicParticleBand::normalizeAngleTo2Pi(c.in);
        EXPECT_NEAR(v, c.out, 1e-9);
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 2 * M_PI);
    }
    struct LineCase {
        std::string label;
        Line line;
        point<double> p;
        bool inside;
    };
    std::vector<LineCase> const lines{
        {"above the middle", Line({0, 0}, {2, 0}), {1, 5}, true},
        {"past the end", Line({0, 0}, {2, 0}), {2.5, 1}, false},
        {"ends given backwards", Line({2, 2}, {0, 0}), {0, 2}, true},
        {"y is not compared", Line({0, 0}, {0, 1}), {0.5, 9}, true},
    };
    for (auto const& c : lines) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DynamicParticleBand::isProjectionInLine(c.line, c.p), c.inside);
    }
}

// ---------------------------------------------------------------------------------------------------
// Elastic band

TEST(NavBands, CircleIntersectionKinds) {
    struct Case {
        double r1, r2, d;
        int kind;
        double foot, overlap;
    };
    std::vector<Case> const cases{
        {1, 1, 3, 0, -1, -1},
        {3, 1, 1, 1, -1, -1},
        {3, 3, 4, 2, 2.0, std::sqrt(5.0)},
        {5, 2, 4, 2, (16 + 25 - 4) / 8.0, 2.0},  // a radius reaches the distance: the smaller radius
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.r1) + " " + std::to_string(c.r2) + " " + std::to_string(c.d));
        int kind = -7;
        double foot = -1, overlap = -1;
        ElasticBand::circleIntersectionLogic(c.r1, c.r2, c.d, kind, foot, overlap);
        EXPECT_EQ(kind, c.kind);
        EXPECT_NEAR(foot, c.foot, 1e-12);
        EXPECT_NEAR(overlap, c.overlap, 1e-12);
    }
}

TEST(NavBands, ElasticBandKeepsItsEndsAndTheCallersObstacles) {
    RobotPath path;
    for (int i = 0; i <= 8; ++i) path.emplace_back(2.0 + 0.5 * i, 1.0, 0.3, 0.4, 0.1, 0.2);
    path.front().theta = 0.0;
    path.back().theta = 1.25;
    path.back().vx = 0.7;
    RobotPath const before = path;
    ElasticBand band;
    PointList const obstacles{{1.0, 0.3}, {2.2, -0.4}, {9.0, 9.0}};
    band.m_obstacles = obstacles;
    band.optimize(path);
    ASSERT_GE(path.size(), 2u);
    auto same = [](RobotState const& a, RobotState const& b) {
        return a.x == b.x && a.y == b.y && a.theta == b.theta && a.vx == b.vx && a.vy == b.vy && a.w == b.w;
    };
    EXPECT_TRUE(same(path.front(), before.front()));
    EXPECT_TRUE(same(path.back(), before.back()));
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(path[i].theta, 0.0);
        EXPECT_EQ(path[i].vx, 0.0);
        EXPECT_EQ(path[i].vy, 0.0);
        EXPECT_EQ(path[i].w, 0.0);
        EXPECT_TRUE(std::isfinite(path[i].x) && std::isfinite(path[i].y));
    }
    ASSERT_EQ(band.m_obstacles.size(), obstacles.size());
    for (size_t i = 0; i < obstacles.size(); ++i) {
        EXPECT_EQ(band.m_obstacles[i].x, obstacles[i].x);
        EXPECT_EQ(band.m_obstacles[i].y, obstacles[i].y);
    }
}

TEST(NavBands, ElasticBandRepelsOnlyObstaclesWithinFiveMetres) {
    struct Case {
        std::string label;
        point<double> obstacle;  // frame of the first state, metres
        bool repelled;
    };
    std::vector<Case> const cases{
        {"obstacle 0.3 m beside the chain", {1.0, 0.3}, true},
        {"obstacle 6 m away: contraction alone", {6.0, 0.0}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath path;
        for (int i = 0; i <= 6; ++i) path.emplace_back(0.4 * i, 0.0, 0.0);
        ElasticBand band;
        band.m_obstacles = {c.obstacle};
        testing::internal::CaptureStdout();
        band.optimize(path);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("nearest search failed"), std::string::npos) << out;
        double lowest = 0.0;
        for (RobotState const& s : path) lowest = std::min(lowest, s.y);
        if (c.repelled) {
            EXPECT_LT(lowest, -0.01);  // pushed away from the obstacle on the positive side
        } else {
            for (RobotState const& s : path) EXPECT_NEAR(s.y, 0.0, 1e-9);
        }
    }
}

TEST(NavBands, ElasticBandWithoutNearObstaclesOnlyContracts) {
    // A bubble between two neighbours, off the line through the origin: without an obstacle within
    // 5 m its force is the contraction alone (the origin is no obstacle).
    ElasticBand band;
    band.updateCurrentObstacles({{6000.0, 0.0}});
    band.initBubbles({{0, 0}, {1000, 500}, {2000, 0}});
    band.calculateRouteLength();
    band.calculateNearestObstacle();
    band.calculateForce(1);
    double const unitY = 500.0 / std::hypot(1000.0, 500.0);
    EXPECT_NEAR(band.m_bubbles[1].force.x, 0.0, 1e-9);
    EXPECT_NEAR(band.m_bubbles[1].force.y, -2.0 * 20.0 * unitY, 1e-9);

    // With an obstacle within 5 m the repulsion adds to it.
    band.updateCurrentObstacles({{1000.0, 0.0}});
    band.calculateNearestObstacle();
    band.calculateForce(1);
    EXPECT_GT(band.m_bubbles[1].force.y, -2.0 * 20.0 * unitY + 1.0);
}

TEST(NavBands, ElasticBandRemovesRedundantAndFillsGaps) {
    ElasticBand band;
    // Removal: five bubbles 0.2 m apart with free radii of 1 m: the inner ones are redundant.
    band.initBubbles({{0, 0}, {200, 0}, {400, 0}, {600, 0}, {800, 0}});
    for (Bubble& b : band.m_bubbles) b.radius = 1000.0;
    band.checkBubblesAmount();
    EXPECT_LT(band.m_bubbles.size(), 5u);
    EXPECT_EQ(band.m_bubbles.front().position.x, 0.0);
    EXPECT_EQ(band.m_bubbles.back().position.x, 800.0);

    // Small bubbles close together are not redundant.
    band.initBubbles({{0, 0}, {200, 0}, {400, 0}});
    for (Bubble& b : band.m_bubbles) b.radius = 50.0;
    band.checkBubblesAmount();
    EXPECT_EQ(band.m_bubbles.size(), 3u);

    // Insertion: two free bubbles 1 m apart with radii 100 and 300 (kind 0): a new bubble at
    // e A + (1 - e) B with e = (100 - 300) / 2000 + 0.5 = 0.4.
    band.initBubbles({{0, 0}, {1000, 0}});
    band.m_bubbles[0].radius = 100.0;
    band.m_bubbles[1].radius = 300.0;
    band.checkBubblesAmount();
    ASSERT_GE(band.m_bubbles.size(), 3u);
    EXPECT_NEAR(band.m_bubbles[1].position.x, 0.4 * 0 + 0.6 * 1000.0, 1e-9);
    EXPECT_EQ(band.m_bubbles[1].radius, 0.0);

    // Beyond 3 m along the chain nothing is inserted.
    band.initBubbles({{0, 0}, {1000, 0}});
    band.m_bubbles[0].route_length = 3500.0;
    band.m_bubbles[0].radius = 100.0;
    band.m_bubbles[1].radius = 100.0;
    band.checkBubblesAmount();
    EXPECT_EQ(band.m_bubbles.size(), 2u);
}

}  // namespace
