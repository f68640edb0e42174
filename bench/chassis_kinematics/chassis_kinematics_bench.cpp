// Calls per second of the chassis transforms through the dispatch callers use, per kind; the mecanum
// forward and inverse beside Eigen fixed-size matrix products on the same inputs (same matrix, same
// radius scaling). Inputs cycle through 1024 prepared values so nothing folds to a constant.

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cmath>
#include <random>
#include <vector>

#include "chassis/velocity_transform.h"

namespace {

using namespace yqind_libs;

// Must stay a power of two: the loops wrap with i & (kInputs - 1), so 1023 is followed by 1024 &
// 1023 = 0. Another size would skip entries.
constexpr int kInputs = 1024;

struct Inputs {
    std::vector<WheelSpeed> wheels;
    std::vector<WheelPose> poses;
    std::vector<RobotSpeed> commands;
};

// The fixed seed gives the same values for the same kind on each call, which is why the Eigen runs
// with kind 0 see the inputs of the mecanum dispatch runs.
Inputs makeInputs(int kind) {
    std::mt19937 rng(7);
    // The angles stay short of a quarter turn (about 1.571 rad), where a tangent would grow
    // without bound.
    std::uniform_real_distribution<double> speed(-1.0, 1.0), angle(-1.4, 1.4);
    Inputs in;
    for (int i = 0; i < kInputs; ++i) {
        double const a = angle(rng), b = angle(rng);
        // The meaning of the four wheel values depends on the kind: one speed then one angle for 2
        // and 3, two angles then two speeds for 4, four speeds otherwise.
        if (kind == 2 || kind == 3)
            in.wheels.push_back({10 * speed(rng), a, 0, 0});
        else if (kind == 4)
            in.wheels.push_back({a, b, speed(rng), speed(rng)});
        else
            in.wheels.push_back({10 * speed(rng), 10 * speed(rng), 10 * speed(rng), 10 * speed(rng)});
        // The first value climbs by 0.01 per entry with at most 0.001 of jitter either way, so it
        // rises steadily until the index wraps and it falls back from about 10.23 to 0.
        in.poses.push_back({0.01 * i + 0.001 * speed(rng), a, 0.01 * speed(rng), 0.01 * speed(rng)});
        // Sideways speed is commanded only for kinds 0 and 4; the others get 0.
        in.commands.push_back({speed(rng), kind == 0 || kind == 4 ? speed(rng) : 0.0, speed(rng)});
    }
    return in;
}

// 0.5, 0.7 and 0.1 must match the arguments of EigenMecanum below, or the two sides would compute
// different chassis.
VelocityTransform makeTransform(int kind) {
    VelocityTransform t;
    t.initialze(kind, 0.5, 0.7, 0.1, 2);
    return t;
}

void BM_ForwardSpeed(benchmark::State& state) {
    int const kind = static_cast<int>(state.range(0));
    Inputs const in = makeInputs(kind);
    VelocityTransform t = makeTransform(kind);
    RobotSpeed out;
    size_t i = 0;
    for (auto _ : state) {
        t.forwardKinematicsTrans(in.wheels[i++ & (kInputs - 1)], out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Inverse(benchmark::State& state) {
    int const kind = static_cast<int>(state.range(0));
    Inputs const in = makeInputs(kind);
    VelocityTransform t = makeTransform(kind);
    WheelSpeed out;
    size_t i = 0;
    for (auto _ : state) {
        t.inverseKinematicsTrans(in.commands[i++ & (kInputs - 1)], out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// The pose types select the other overload of forwardKinematicsTrans. One transform object serves
// the whole run, and the poses reach it in their prepared order.
void BM_ForwardPose(benchmark::State& state) {
    int const kind = static_cast<int>(state.range(0));
    Inputs const in = makeInputs(kind);
    VelocityTransform t = makeTransform(kind);
    RobotPose out;
    size_t i = 0;
    for (auto _ : state) {
        t.forwardKinematicsTrans(in.poses[i++ & (kInputs - 1)], out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// Kinds: 0 mecanum, 1 differential, 2 one-steering, 3 offset steering, 4 double steering.
BENCHMARK(BM_ForwardSpeed)->DenseRange(0, 4);
BENCHMARK(BM_Inverse)->DenseRange(0, 4);
BENCHMARK(BM_ForwardPose)->DenseRange(0, 4);

// The same mecanum matrices as fixed-size Eigen matrices.
struct EigenMecanum {
    Eigen::Matrix<double, 3, 4> forward;
    Eigen::Matrix<double, 4, 3> inverse;
    double r;
    EigenMecanum(double e, double d, double radius) : r(radius) {
        // With e = 0.5 and d = 0.7, k is about 0.4167 and h is 0.6. Since 4 * k * h = 1, forward
        // times inverse is the identity, turning rate included.
        double const k = 0.5 / (e + d), h = (e + d) / 2.0;
        forward << 0.25, 0.25, 0.25, 0.25, -0.25, 0.25, 0.25, -0.25, -k, k, -k, k;
        inverse << 1, -1, -h, 1, 1, h, 1, 1, -h, 1, -1, h;
    }
};

void BM_MecanumForward_Eigen(benchmark::State& state) {
    Inputs const in = makeInputs(0);
    EigenMecanum const m(0.5, 0.7, 0.1);
    RobotSpeed out;
    size_t i = 0;
    for (auto _ : state) {
        WheelSpeed const& w = in.wheels[i++ & (kInputs - 1)];
        // The named vector type forces the product to be evaluated here; auto would keep an
        // unevaluated expression and repeat work at each component read.
        Eigen::Vector3d const v = m.r * (m.forward * Eigen::Vector4d(w.w1, w.w2, w.w3, w.w4));
        out.vx = v.x();
        out.vy = v.y();
        out.w = v.z();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MecanumInverse_Eigen(benchmark::State& state) {
    Inputs const in = makeInputs(0);
    EigenMecanum const m(0.5, 0.7, 0.1);
    WheelSpeed out;
    size_t i = 0;
    for (auto _ : state) {
        RobotSpeed const& c = in.commands[i++ & (kInputs - 1)];
        // Dividing by the radius turns rim speed into wheel rate: vx = 1 alone with r = 0.1 gives
        // 10 on all four wheels.
        Eigen::Vector4d const w = (m.inverse * Eigen::Vector3d(c.vx, c.vy, c.w)) / m.r;
        out.w1 = w(0);
        out.w2 = w(1);
        out.w3 = w(2);
        out.w4 = w(3);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MecanumForward_Eigen);
BENCHMARK(BM_MecanumInverse_Eigen);

}  // namespace

BENCHMARK_MAIN();
