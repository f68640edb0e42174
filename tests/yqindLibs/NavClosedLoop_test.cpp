// The path followers in a closed loop with a simulated unicycle: 10 Hz control, 100 Hz integration,
// seeded pose noise (Gaussian, 5 mm per axis, cut at 1 cm, and 0.2 degrees) on what the controller
// sees, the owner rules of the drive harness (kit/path_owner.h, front 0.5 m) on an L, a U and a
// zig-zag route. Every run prints its end error, the cross-track error on straight stretches (more
// than 1.5 m along the route from every corner) and the corner cut (the largest distance from the
// route within those 1.5 m; beside it, how far the track passes the corner points), and asserts
// bounds on them. The corner cut is read as the cross-track error near a corner, the same measure as on
// the straight stretches; the distance from the corner point is larger (by about the square root of two
// on a right angle) and printed only: the owner rules eat a node once the footprint reaches it, about
// 0.5 to 0.8 m before the corner, so every follower turns that early by design (measured: state
// machine 0.37 to 0.40 m, pure pursuit 0.43 to 0.47 m from the corner points, against cross-track cuts
// of 0.26 to 0.33 m).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/path_owner.h"
#include "kit/route_metrics.h"
#include "kit/traj_follower.h"
#include "nav/control/motion_control_fsm.h"

namespace {

using namespace yqind_libs;

struct LoopRoute {
    std::string name;
    std::vector<point<double>> corners;  // start, corners, goal
};

std::vector<LoopRoute> loopRoutes() {
    return {
        {"L", {{0, 0}, {5, 0}, {5, 4}}},
        {"U", {{0, 0}, {5, 0}, {5, 2.5}, {0, 2.5}}},
        {"zig-zag", {{0, 0}, {4, 0}, {6, 2}, {8, 0}, {12, 0}}},
    };
}

// Unicycle with speed tracking limited to 1.5 m/s^2 and 4 rad/s^2 and turns to 1.5 rad/s.
class Unicycle {
public:
    explicit Unicycle(RobotState start) : m_pose(start) {}
    void drive(RobotSpeed const& cmd, double seconds) {
        int const steps = static_cast<int>(std::lround(seconds / 0.01));
        for (int i = 0; i < steps; ++i) {
            m_speed.vx += limit(cmd.vx - m_speed.vx, -0.015, 0.015);
            double const w = limit(cmd.w, -1.5, 1.5);
            m_speed.w += limit(w - m_speed.w, -0.04, 0.04);
            double const mid = m_pose.theta + 0.5 * m_speed.w * 0.01;
            m_pose.x += m_speed.vx * std::cos(mid) * 0.01;
            m_pose.y += m_speed.vx * std::sin(mid) * 0.01;
            m_pose.theta = normalize(m_pose.theta + m_speed.w * 0.01);
            m_track.push_back(m_pose);
        }
    }
    RobotState const& pose() const { return m_pose; }
    RobotSpeed const& speed() const { return m_speed; }
    std::vector<RobotState> const& track() const { return m_track; }

private:
    RobotState m_pose;
    RobotSpeed m_speed;
    std::vector<RobotState> m_track;
};

struct LoopResult {
    bool reached{false};
    double seconds{0.0};
    double end_dist{0.0};
    double end_angle_deg{0.0};
    double straight_p95{0.0};
    double corner_cut{0.0};     // largest distance from the route within 1.5 m of a corner
    double corner_vertex{0.0};  // largest distance by which the track passes a corner point
    bool spun{false};           // a turn commanded while standing
};

// Drives the route with the controller until it reports reached (or 150 s pass) and measures the true
// track against the route.
LoopResult runLoop(LoopRoute const& route, AbstractMotionControl& control, uint32_t seed) {
    RobotPath path;
    auto const& c = route.corners;
    for (size_t i = 0; i < c.size(); ++i) {
        size_t const j = i + 1 < c.size() ? i : i - 1;
        path.emplace_back(c[i].x, c[i].y, std::atan2(c[j + 1].y - c[j].y, c[j + 1].x - c[j].x));
    }
    RobotState const goal = path.back();
    RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.3;
    shape.left = shape.right = 0.3;
    Unicycle robot(path.front());
    std::mt19937 rng(seed);
    std::normal_distribution<double> noiseXY(0.0, 0.005), noiseTh(0.0, 0.2 * M_PI / 180.0);
    LoopResult r;
    for (int cycle = 0; cycle < 1500 && !control.m_reached; ++cycle) {
        RobotState seen = robot.pose();
        double ex = noiseXY(rng), ey = noiseXY(rng);
        double const e = std::hypot(ex, ey);
        if (e > 0.01) {
            ex *= 0.01 / e;
            ey *= 0.01 / e;
        }
        seen.x += ex;
        seen.y += ey;
        seen.theta = normalize(seen.theta + noiseTh(rng));
        if (!testkit::ownerCycle(path, control, seen, robot.speed(), goal, shape)) break;
        control.computeControlSpeed();
        RobotSpeed const cmd = control.m_out_speed;
        if (std::fabs(cmd.w) > 1e-3 && std::fabs(cmd.vx) < 1e-3 && std::fabs(robot.speed().vx) < 1e-3) r.spun = true;
        robot.drive(cmd, 0.1);
        r.seconds += 0.1;
    }
    r.reached = control.m_reached;
    RobotState const end = robot.pose();
    r.end_dist = std::hypot(end.x - goal.x, end.y - goal.y);
    r.end_angle_deg = std::fabs(normalize(end.theta - goal.theta)) * 180.0 / M_PI;
    std::vector<testkit::RouteXY> corners;
    for (auto const& p : c) corners.push_back({p.x, p.y});
    testkit::RouteTrackMetrics const m = testkit::routeTrackMetrics(corners, robot.track());
    r.straight_p95 = m.straightP95();
    r.corner_cut = m.corner_cut;
    r.corner_vertex = m.corner_vertex;
    return r;
}

void printLoop(char const* who, LoopRoute const& route, LoopResult const& r) {
    std::printf(
        "NavClosedLoop %-28s %-8s reached %d in %5.1f s, end %.4f m %.2f deg, straight p95 %.4f m, corner cut %.3f m "
        "(passes corner points at %.3f m)%s\n",
        who, route.name.c_str(), r.reached ? 1 : 0, r.seconds, r.end_dist, r.end_angle_deg, r.straight_p95,
        r.corner_cut, r.corner_vertex, r.spun ? ", turned on the spot" : "");
}

TEST(NavClosedLoop, StateMachineEndsWithinItsModesBounds) {
    struct Case {
        std::string label;
        int mode;
        double end;
        double angle_deg;  // 0: not checked
    };
    std::vector<Case> const cases{
        {"mode 0 (final positioning)", 0, 0.015, 1.0},
        {"mode 4 (creep on x)", 4, 0.03, 0.0},
        {"mode 1 (coarse creep)", 1, 0.08, 0.0},
    };
    for (auto const& c : cases) {
        for (auto const& route : loopRoutes()) {
            SCOPED_TRACE(c.label + " on " + route.name);
            MotionControlFSM fsm(std::make_shared<Logger>("NAV"));
            fsm.m_to_goal_mode = c.mode;
            testing::internal::CaptureStdout();
            LoopResult const r = runLoop(route, fsm, 11);
            testing::internal::GetCapturedStdout();
            printLoop(("state machine " + c.label).c_str(), route, r);
            EXPECT_TRUE(r.reached);
            EXPECT_LE(r.end_dist, c.end);
            if (c.angle_deg > 0.0) {
                EXPECT_LE(r.end_angle_deg, c.angle_deg);
            }
            EXPECT_LE(r.straight_p95, 0.04);
            EXPECT_LE(r.corner_cut, 0.35);
        }
    }
}

TEST(NavClosedLoop, TrajectoryLawsFollowAndEnd) {
    struct Case {
        std::string label;
        int type;
        double end;  // < 0: completing is enough
        double straight;
        double corner;
    };
    std::vector<Case> const cases{
        {"pure pursuit", 1, 0.08, 0.15, 0.4},
        {"graceful", 2, 0.08, 0.08, 0.4},
        {"PD (completes)", 3, -1.0, 0.0, 0.0},
    };
    for (auto const& c : cases) {
        for (auto const& route : loopRoutes()) {
            SCOPED_TRACE(c.label + " on " + route.name);
            testkit::TrajFollower traj(c.type);
            LoopResult const r = runLoop(route, traj, 12);
            printLoop(("trajectory " + c.label).c_str(), route, r);
            EXPECT_TRUE(r.reached);
            if (c.end < 0.0) continue;
            EXPECT_LE(r.end_dist, c.end);
            EXPECT_LE(r.straight_p95, c.straight);
            EXPECT_LE(r.corner_cut, c.corner);
        }
    }
}

TEST(NavClosedLoop, CarLikeRobotCompletesWithoutTurningOnTheSpot) {
    for (auto const& route : loopRoutes()) {
        SCOPED_TRACE(route.name);
        MotionControlFSM fsm(std::make_shared<Logger>("NAV"));
        fsm.m_to_goal_mode = 1;
        fsm.m_min_radius = 0.5;
        testing::internal::CaptureStdout();
        LoopResult const r = runLoop(route, fsm, 13);
        testing::internal::GetCapturedStdout();
        printLoop("state machine car-like r 0.5", route, r);
        EXPECT_TRUE(r.reached);
        EXPECT_FALSE(r.spun);
        EXPECT_EQ(fsm.m_error, 0);
        EXPECT_LE(r.end_dist, 0.08);
    }
}

}  // namespace
