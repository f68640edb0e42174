// Closed loop through a wheel simulator: body command -> inverse -> wheels -> measured wheel values ->
// forward speed gives the command back, and forward poses summed over a full circle return to the start.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chassis/chassis_state.h"
#include "chassis/velocity_transform.h"
#include "wheel_simulator.h"

namespace chassis_closed_loop_test {

namespace {

using namespace yqind_libs;
using yqind_test::WheelSimulator;
constexpr double kPi = 3.14159265358979323846;

struct Chassis {
    char const* label;
    int kind;
    std::array<bool, 4> steering;
};

std::vector<Chassis> const kChassis = {
    {"differential", 1, {false, false, false, false}},
    {"mecanum", 0, {false, false, false, false}},
    {"one-steering", 2, {false, true, false, false}},
    {"double steering", 4, {true, true, false, false}},
};

class ChassisClosedLoop : public ::testing::Test {
protected:
    void SetUp() override {
        VelocityTransform::setWallClock([this] { return nowUs; });
    }
    void TearDown() override { VelocityTransform::setWallClock(nullptr); }

    void start(Chassis const& c) {
        chassis_detail::resetChassisState();
        t = VelocityTransform();
        t.initialze(c.kind, 0.5, 0.7, 0.1, 2);
        sim = WheelSimulator(c.steering, 0.05);
    }

    // One control cycle; returns the body speed measured from the wheels at its start.
    RobotSpeed cycle(RobotSpeed const& cmd) {
        RobotSpeed measured;
        EXPECT_TRUE(t.forwardKinematicsTrans(sim.measured(), measured));
        WheelSpeed out;
        EXPECT_TRUE(t.inverseKinematicsTrans(cmd, out));
        sim.command(out);
        return measured;
    }

    // The wheel odometry of one cycle of dt seconds at the measured wheel values.
    WheelPose odometry(int kind, double dt) const {
        WheelSpeed const& m = sim.measured();
        switch (kind) {
            case 0:
                return WheelPose{m.w1 * dt, m.w2 * dt, m.w3 * dt, m.w4 * dt};
            case 1:
                return WheelPose{m.w1 * 0.1 * dt, m.w2 * 0.1 * dt, 0, 0};
            case 4:
                return WheelPose{m.w1, m.w2, m.w3 * dt, m.w4 * dt};
            default:
                return WheelPose{};
        }
    }

    std::int64_t nowUs{5000000};
    VelocityTransform t;
    WheelSimulator sim{{false, false, false, false}, 0.05};
};

TEST_F(ChassisClosedLoop, CommandComesBackThroughTheWheels) {
    struct Command {
        char const* label;
        RobotSpeed cmd;
        bool needsSideways;
    };
    std::vector<Command> const commands = {
        {"straight", {0.6, 0, 0}, false},
        {"reverse", {-0.4, 0, 0}, false},
        {"oblique", {0.3, 0.4, 0}, true},
        {"arc left", {0.5, 0, 0.25}, false},
        {"arc right", {0.5, 0, -0.4}, false},
        {"turn in place", {0, 0, 0.5}, false},
        {"turn in place right", {0, 0, -0.3}, false},
    };
    for (auto const& c : kChassis) {
        for (auto const& k : commands) {
            if (k.needsSideways && (c.kind == 1 || c.kind == 2)) continue;
            SCOPED_TRACE(std::string(c.label) + ", " + k.label);
            start(c);
            // Enough calls for a quarter turn of steering at 0.05 rad per call, then settled.
            for (int i = 0; i < 120; ++i) cycle(k.cmd);
            RobotSpeed const got = cycle(k.cmd);
            EXPECT_NEAR(got.vx, k.cmd.vx, 1e-6);
            EXPECT_NEAR(got.vy, k.cmd.vy, 1e-6);
            EXPECT_NEAR(got.w, k.cmd.w, 1e-6);
        }
    }
}

TEST_F(ChassisClosedLoop, DoubleSteeringSendsNoSpeedUntilTheWheelsStandAtTheirAngles) {
    start(kChassis[3]);
    sim.setMeasured(WheelSpeed{kPi / 2, kPi / 2, 0, 0});
    RobotSpeed const cmd{0.5, 0, 0};
    int calls = 0;
    while (std::fabs(sim.measured().w1) > deg2rad(1.0) && calls < 100) {
        cycle(cmd);
        ++calls;
        if (std::fabs(sim.measured().w1) > deg2rad(1.0)) {
            EXPECT_EQ(sim.measured().w3, 0.0) << calls;
        }
    }
    EXPECT_GT(calls, 25);  // a quarter turn at 0.05 rad per call
    cycle(cmd);
    EXPECT_NEAR(sim.measured().w3, 0.5, 1e-12);
}

TEST_F(ChassisClosedLoop, PosesOverOneCircleReturnToTheStart) {
    // A circle of 2 m radius in 1600 cycles of 1/64 s (exact in single precision).
    std::int64_t const stepUs = 15625;
    double const dt = 0.015625;
    int const steps = 1600;
    double const w = 2 * kPi / (steps * dt);
    RobotSpeed const cmd{2.0 * w, 0, w};
    for (auto const& c : kChassis) {
        SCOPED_TRACE(c.label);
        start(c);
        for (int i = 0; i < 150; ++i) cycle(cmd);
        RobotPose sum;
        RobotPose step;
        if (c.kind == 2) {
            // The first pose call of the process only starts the clock.
            RobotSpeed measured;
            t.forwardKinematicsTrans(sim.measured(), measured);
            ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{}, step));
        }
        double travelled = 0;
        for (int i = 0; i < steps; ++i) {
            nowUs += stepUs;
            RobotSpeed measured;
            ASSERT_TRUE(t.forwardKinematicsTrans(sim.measured(), measured));
            ASSERT_TRUE(t.forwardKinematicsTrans(odometry(c.kind, dt), step));
            sum = absoluteSum(sum, step);
            travelled += std::hypot(step.x, step.y);
            WheelSpeed out;
            t.inverseKinematicsTrans(cmd, out);
            sim.command(out);
        }
        EXPECT_NEAR(travelled, 2 * kPi * 2.0, 0.01);
        EXPECT_NEAR(sum.x, 0, 1e-3);
        EXPECT_NEAR(sum.y, 0, 1e-3);
        EXPECT_NEAR(normalize(sum.theta), 0, deg2rad(0.1));
    }
}

}  // namespace

}  // namespace chassis_closed_loop_test
