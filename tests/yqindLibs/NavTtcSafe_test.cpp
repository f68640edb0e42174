// The time-to-collision adjuster: the speed curve and its thresholds, the ten-call memory, what passes
// unchanged, the point filter, and the spot-turn and arc predictions against a stepped simulation of
// the footprint.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nav/safe/safe_adjust.h"

namespace {

using namespace yqind_libs;

RobotShapeRect ttcTestShape() {
    RobotShapeRect r;
    r.left = 0.3;
    r.right = 0.3;
    r.front = 0.5;
    r.back = 0.4;
    r.radius = std::hypot(0.5, 0.3);
    return r;
}

// The robot 0.6 m wide, 0.5 m ahead and 0.4 m behind its rotation centre; no filter box.
class NavTtcSafe : public ::testing::Test {
protected:
    NavTtcSafe() : adj(boost::shared_ptr<Logger>(new Logger("OWNER"))) { adj.m_robot_shape = ttcTestShape(); }
    RobotSpeed run(RobotSpeed speed, PointList const& pts) {
        adj.safeSpeedAdjust(speed, pts, RobotSpeed{}, 0.0, 0);
        return speed;
    }
    SafeAdjust adj;
};

// The first time (in steps of dt, within one turn) at which the point, fixed in the world, lies in
// the footprint (edges included) while the robot drives at (vx, w) from the origin; -1 when never.
double ttcSteppedHit(RobotShapeRect const& sh, point<double> const& p, double vx, double w, double dt) {
    double const horizon = 2.0 * M_PI / std::fabs(w);
    for (double t = 0.0; t <= horizon; t += dt) {
        double const th = w * t;
        double X = 0.0, Y = 0.0;
        if (vx != 0.0) {
            double const R = vx / w;
            X = R * std::sin(th);
            Y = R - R * std::cos(th);
        }
        double const dx = p.x - X, dy = p.y - Y;
        double const lx = dx * std::cos(th) + dy * std::sin(th);
        double const ly = -dx * std::sin(th) + dy * std::cos(th);
        if (-sh.back <= lx && lx <= sh.front && -sh.right <= ly && ly <= sh.left) return t;
    }
    return -1.0;
}

TEST_F(NavTtcSafe, ConstructionAndModes) {
    EXPECT_EQ(adj.m_owner_logger->name(), "OWNER");
    EXPECT_EQ(adj.m_logger->name(), "NAV");
    EXPECT_EQ(adj.m_move_threshold, 0.01);
    EXPECT_EQ(adj.m_time_reserve, 0.5);
    EXPECT_EQ(adj.m_history_size, 10);
    EXPECT_TRUE(adj.m_collide_times.empty());
    struct Case {
        const char* label;
        RobotSpeed s;
        int mode;
    };
    Case const cases[] = {
        {"standing", {0.009, 0.5, -0.009}, 0},
        {"straight", {0.01, 0.0, 0.0}, 1},
        {"reverse straight", {-0.3, 0, 0.005}, 1},
        {"spot turn", {0.0, 0.0, -0.01}, 2},
        {"arc", {0.3, 0.0, 0.2}, 3},
        {"reverse arc", {-0.3, 0.0, -0.2}, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(adj.checkNavMode(c.s), c.mode);
    }
}

TEST_F(NavTtcSafe, SpeedCurve) {
    RobotSpeed const s{0.8, 0.1, 0.4};
    struct Case {
        const char* label;
        double t;
        double factor;
        bool keeps_vy;
    };
    Case const cases[] = {
        {"d above 5: unchanged", 5.5000001, 1.0, true},
        {"d exactly 5: factor 1, vy 0", 5.5, 1.0, false},
        {"d 2.5: floor 2 / 2.5", 3.0, 0.8, false},
        {"d 1.5: 1 / 1.5", 2.0, 1.0 / 1.5, false},
        {"d 1: factor 1", 1.5, 1.0, false},
        {"d 0.5: factor d", 1.0, 0.5, false},
        {"d 0: zero", 0.5, 0.0, false},
        {"d below 0: zero", 0.1, 0.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotSpeed const r = adj.speedControl(c.t, s);
        EXPECT_NEAR(r.vx, c.factor * s.vx, 1e-12);
        EXPECT_NEAR(r.w, c.factor * s.w, 1e-12);
        EXPECT_EQ(r.vy, c.keeps_vy ? s.vy : 0.0);
    }
}

TEST_F(NavTtcSafe, FarOrNoPointsLeaveTheSpeed) {
    struct Case {
        const char* label;
        PointList pts;
    };
    Case const cases[] = {
        {"no points", {}},
        {"2 m ahead or beside", {{2.0, 0.0}, {1.0, 2.0}, {1.0, -2.5}, {-2.0, 0.0}}},
        {"outside the lateral band", {{1.0, 0.31}, {1.0, -0.3}}},
        {"behind", {{-0.6, 0.0}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SafeAdjust a(boost::shared_ptr<Logger>{});
        a.m_robot_shape = ttcTestShape();
        RobotSpeed speed{0.5, 0.1, 0.0};
        a.safeSpeedAdjust(speed, c.pts, RobotSpeed{}, 0, 0);
        EXPECT_EQ(speed.vx, 0.5);
        EXPECT_EQ(speed.vy, 0.1);
        EXPECT_EQ(a.m_collide_time, 100.0);
        EXPECT_FALSE(a.m_stopped);
    }
}

TEST_F(NavTtcSafe, PointAheadScalesBySpeed) {
    struct Case {
        const char* label;
        double vx;
        double time;
        double factor;
    };
    Case const cases[] = {{"0.5 m/s: t 1, d 0.5", 0.5, 1.0, 0.5}, {"0.25 m/s: t 2, d 1.5", 0.25, 2.0, 1.0 / 1.5}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SafeAdjust a(boost::shared_ptr<Logger>{});
        a.m_robot_shape = ttcTestShape();
        // w below the threshold: a straight prediction that still scales w.
        RobotSpeed speed{c.vx, 0.1, 0.005};
        a.safeSpeedAdjust(speed, {{1.0, 0.1}, {1.2, 0.0}}, RobotSpeed{}, 0, 0);
        EXPECT_NEAR(a.m_collide_time, c.time, 1e-12);
        EXPECT_NEAR(speed.vx, c.factor * c.vx, 1e-12);
        EXPECT_EQ(speed.vy, 0.0);
        EXPECT_NEAR(speed.w, c.factor * 0.005, 1e-12);
        EXPECT_EQ(a.m_obs_point.x, 1.0);
        EXPECT_NEAR(a.m_collide_dist, 0.5, 1e-12);
    }
}

TEST_F(NavTtcSafe, TimeIsHeldForNineMoreCalls) {
    RobotSpeed first = run({0.5, 0.0, 0.0}, {{1.0, 0.0}});
    EXPECT_NEAR(first.vx, 0.25, 1e-12);
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(run({0.5, 0.0, 0.0}, {}).vx, 0.25, 1e-12);
        EXPECT_EQ(adj.m_obs_point.x, 0.0);  // the point of this call: none
    }
    EXPECT_EQ(run({0.5, 0.0, 0.0}, {}).vx, 0.5);
    EXPECT_EQ(adj.m_collide_times.size(), 10u);
}

TEST_F(NavTtcSafe, ReverseAndStandingPassUntouched) {
    PointList const close = {{0.52, 0.0}, {-0.42, 0.0}, {0.0, 0.32}};
    struct Case {
        const char* label;
        RobotSpeed s;
    };
    Case const cases[] = {
        {"reverse", {-0.4, 0.1, 0.3}},
        {"standing", {0.009, 0.2, -0.009}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotSpeed const r = run(c.s, close);
        EXPECT_EQ(r.vx, c.s.vx);
        EXPECT_EQ(r.vy, c.s.vy);
        EXPECT_EQ(r.w, c.s.w);
        EXPECT_FALSE(adj.m_stopped);
    }
    EXPECT_TRUE(adj.m_collide_times.empty());  // nothing remembered from either
}

TEST_F(NavTtcSafe, CloseObstacleStops) {
    RobotSpeed const r = run({0.5, 0.1, 0.0}, {{0.51, 0.0}});
    EXPECT_TRUE(adj.m_stopped);
    EXPECT_EQ(r.vx, 0.0);
    EXPECT_EQ(r.w, 0.0);
}

TEST_F(NavTtcSafe, FilterAndAllZeroRectangles) {
    adj.m_filter_shape = ttcTestShape();
    PointList const kept = adj.Utils({{0.0, 0.0}, {0.5, 0.0}, {1.99, -1.99}, {2.0, 0.0}, {0.4, 0.29}, {-0.4, 0.0}});
    ASSERT_EQ(kept.size(), 3u);  // the inside points go, the edge and the 2 m box bounds decide the rest
    EXPECT_EQ(kept[0].x, 0.5);
    EXPECT_EQ(kept[1].x, 1.99);
    EXPECT_EQ(kept[2].x, -0.4);

    SafeAdjust zero(boost::shared_ptr<Logger>{});
    PointList const pts = {{0.0, 0.0}, {0.5, 0.0}, {1.0, 0.0}, {-1.0, 1.0}};
    EXPECT_EQ(zero.Utils(pts).size(), 4u);
    RobotSpeed speed{0.5, 0.0, 0.0};
    zero.safeSpeedAdjust(speed, pts, RobotSpeed{}, 0, 0);
    EXPECT_EQ(zero.m_collide_time, 100.0);
    EXPECT_EQ(speed.vx, 0.5);
}

TEST_F(NavTtcSafe, SpotTurnRadiusAndFootprint) {
    adj.m_laser_points = {{0.0, 0.7}, {0.45, 0.45}};  // beyond radius 0.583
    EXPECT_EQ(adj.SpotTurn({0.0, 0.0, 0.5}), 100.0);
    adj.m_laser_points = {{0.1, 0.1}, {0.49, -0.29}};  // inside the footprint
    EXPECT_EQ(adj.SpotTurn({0.0, 0.0, -0.5}), 100.0);
    EXPECT_EQ(adj.m_obs_point.x, 0.0);
}

// Each crossing-time function through the prediction that uses it, against the stepped footprint. The
// side points of a turn toward them take the near crossing (a far one would be most of a turn late).
TEST_F(NavTtcSafe, SpotTurnMatchesSteppedFootprint) {
    double const dt = 0.001;
    struct Case {
        const char* label;
        point<double> p;
    };
    Case const cases[] = {
        {"front, left half", {0.55, 0.05}},  {"front, right half", {0.55, -0.1}},
        {"back, left half", {-0.45, 0.1}},   {"back, right half", {-0.45, -0.05}},
        {"left side, ahead", {0.2, 0.35}},   {"left side, behind", {-0.1, 0.35}},
        {"right side, ahead", {0.2, -0.35}}, {"right side, behind", {-0.1, -0.35}},
    };
    for (double w : {0.5, -0.5}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (w > 0 ? " left turn" : " right turn"));
            double const sim = ttcSteppedHit(adj.m_robot_shape, c.p, 0.0, w, dt);
            ASSERT_GE(sim, 0.0);
            adj.m_laser_points = {c.p};
            double const t = adj.SpotTurn({0.0, 0.0, w});
            EXPECT_NEAR(t, sim, dt);
            EXPECT_NEAR(adj.m_collide_dist, w * t, 1e-12);
        }
    }
}

TEST_F(NavTtcSafe, ArcMatchesSteppedFootprint) {
    double const dt = 0.001;
    struct Case {
        const char* label;
        double vx;
        double w;
        point<double> p;
    };
    Case const cases[] = {
        {"R 1, ahead", 0.5, 0.5, {0.9, 0.0}},
        {"R 1, ahead left", 0.5, 0.5, {0.8, 0.4}},
        {"R 1, inner side", 0.5, 0.5, {0.45, 0.35}},
        {"R -1, ahead", 0.5, -0.5, {0.9, 0.0}},
        {"R -1, ahead right", 0.5, -0.5, {0.8, -0.4}},
        {"R -1, inner side", 0.5, -0.5, {0.45, -0.35}},
        {"R 0.2, front", 0.1, 0.5, {0.6, 0.1}},
        {"R 0.2, beside left", 0.1, 0.5, {0.1, 0.4}},
        {"R 0.2, beyond the outer side", 0.1, 0.5, {0.1, -0.4}},
        {"R 0.2, just right of the right side", 0.1, 0.5, {0.0, -0.305}},
        {"R -0.2, beside right", 0.1, -0.5, {0.1, -0.4}},
        {"R -0.2, beyond the outer side", 0.1, -0.5, {0.1, 0.4}},
        {"R -0.2, just left of the left side", 0.1, -0.5, {0.0, 0.305}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double const sim = ttcSteppedHit(adj.m_robot_shape, c.p, c.vx, c.w, dt);
        ASSERT_GE(sim, 0.0);
        adj.m_laser_points = {c.p};
        double const t = adj.RunAndTurn({c.vx, 0.0, c.w});
        EXPECT_NEAR(adj.m_turn_radius, c.vx / c.w, 1e-12);
        EXPECT_NEAR(t, sim, dt);
    }
}

}  // namespace

// The side crossings take the crossing on the near side of the point: a point beside the robot, 0.2 m
// ahead and 0.35 m to the left, touches the left side 0.425 s into a left spot turn at 0.5 rad/s. The
// crossing on the far side, phi + asin(d / r), would give 3.78 s, most of a turn late.
TEST_F(NavTtcSafe, SideCrossingIsTheNearOne) {
    point<double> const p(0.2, 0.35);
    double const phi = std::atan2(p.y, p.x), a = std::asin(0.3 / std::hypot(p.x, p.y));
    EXPECT_NEAR((phi + a) / 0.5, 3.78, 0.005);
    EXPECT_NEAR(ttcSteppedHit(adj.m_robot_shape, p, 0.0, 0.5, 0.001), (phi - a) / 0.5, 0.001);
    EXPECT_NEAR(adj.inSideCollideTimeR(p, 0.5, 0.3), (phi - a) / 0.5, 1e-12);
    adj.m_laser_points = {p};
    EXPECT_NEAR(adj.SpotTurn({0.0, 0.0, 0.5}), (phi - a) / 0.5, 1e-12);  // 0.4246 s
}

TEST(NavTtcSafeFunctions, Theta2normal) {
    struct Case {
        char const* label;
        double angle, direction, result;
    } const cases[] = {
        {"opposite signs", -1.0, 2.0, -1.0 + 2.0 * M_PI},
        {"opposite signs, other way", 0.5, -1.0, 0.5 + 2.0 * M_PI},
        {"same signs", 0.5, 1.0, 1.0},
        {"zero direction", -0.5, 0.0, 1.0},
        {"zero angle", 0.0, -1.0, 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Theta2normal(c.angle, c.direction), c.result);
    }
}
