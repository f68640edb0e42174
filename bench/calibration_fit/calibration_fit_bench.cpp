// Circle and line fits of the mounting calibrations beside plain Eigen solutions of the same data.
// Counters: centre_err_mm / radius_err_mm (circle) and angle_err_mrad (line), against the truth the
// poses were made from (seeded noise of 2 mm).

#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>

#include "yqCalibration/utils_dynamic_calibrate.h"

namespace {

constexpr double kBenchPi = 3.141592653589793;
// The truth for both sides: the poses are generated from these values and the fits are judged
// against them.
constexpr double kCx = 0.1, kCy = -0.2, kR = 0.3;
constexpr double kLineAngle = 0.3;  // direction of travel of the straight drive, rad

calibration::CalibPoses NoisyCircle(int n) {
    // The fixed seed gives both circle benchmarks identical poses.
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 0.002);
    calibration::CalibPoses poses;
    for (int i = 0; i < n; ++i) {
        // Dividing by n leaves out the full turn, so the first point is not repeated at the end.
        double const a = 2.0 * kBenchPi * i / n;
        poses.emplace_back(kCx + kR * std::cos(a) + noise(gen), kCy + kR * std::sin(a) + noise(gen), a);
    }
    return poses;
}

calibration::CalibPoses NoisyLine(int n) {
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 0.002);
    calibration::CalibPoses poses;
    for (int i = 0; i < n; ++i) {
        // Distance travelled, from 0 to just under 2 m.
        double const s = 2.0 * i / n;
        poses.emplace_back(s * std::cos(kLineAngle) + noise(gen), s * std::sin(kLineAngle) + noise(gen), 0.0);
    }
    return poses;
}

void BM_CeresCircle(benchmark::State& state) {
    auto const poses = NoisyCircle(720);
    double circle[3] = {0, 0, 0.5};
    for (auto _ : state) {
        // The array is both starting guess and result. Without the reset, every pass after the
        // first would start from the solution and look cheaper.
        circle[0] = 0;
        circle[1] = 0;
        circle[2] = 0.5;
        benchmark::DoNotOptimize(calibration::OptimizationCircle(poses, circle));
    }
    state.counters["centre_err_mm"] = 1000.0 * std::hypot(circle[0] - kCx, circle[1] - kCy);
    // The inner fabs compares magnitudes, so a fitted radius of -0.3 counts as exact.
    state.counters["radius_err_mm"] = 1000.0 * std::fabs(std::fabs(circle[2]) - kR);
}

void BM_EigenAlgebraicCircle(benchmark::State& state) {
    auto const poses = NoisyCircle(720);
    Eigen::Vector3d sol = Eigen::Vector3d::Zero();
    for (auto _ : state) {
        // Writing the circle as x² + y² = 2·cx·x + 2·cy·y + (r² - cx² - cy²) makes it linear in
        // three unknowns, so one least-squares solve is enough and no starting guess is needed.
        Eigen::MatrixXd a(poses.size(), 3);
        Eigen::VectorXd b(poses.size());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            a(i, 0) = 2 * poses[i].x;
            a(i, 1) = 2 * poses[i].y;
            a(i, 2) = 1;
            b(i) = poses[i].x * poses[i].x + poses[i].y * poses[i].y;
        }
        sol = a.colPivHouseholderQr().solve(b);
        benchmark::DoNotOptimize(sol);
    }
    // Undoes the substitution in the third unknown: for the true circle it is 0.09 - 0.01 - 0.04 =
    // 0.04, and √(0.04 + 0.01 + 0.04) = 0.3.
    double const r = std::sqrt(sol(2) + sol(0) * sol(0) + sol(1) * sol(1));
    state.counters["centre_err_mm"] = 1000.0 * std::hypot(sol(0) - kCx, sol(1) - kCy);
    state.counters["radius_err_mm"] = 1000.0 * std::fabs(r - kR);
}

void BM_FitLine(benchmark::State& state) {
    auto const poses = NoisyLine(720);
    double k = 0, b = 0;
    for (auto _ : state) benchmark::DoNotOptimize(calibration::FitLine(poses, k, b));
    state.counters["angle_err_mrad"] = 1000.0 * std::fabs(std::atan(k) - kLineAngle);
}

void BM_EigenSvdLine(benchmark::State& state) {
    auto const poses = NoisyLine(720);
    double angle = 0;
    for (auto _ : state) {
        Eigen::MatrixXd m(poses.size(), 2);
        for (std::size_t i = 0; i < poses.size(); ++i) m.row(i) << poses[i].x, poses[i].y;
        // Stored as a vector of its own, not left as an expression, because the next line changes
        // the matrix it is computed from.
        Eigen::RowVector2d const mean = m.colwise().mean();
        m.rowwise() -= mean;
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinV);
        // Singular values come in decreasing order, so the first column of V is the direction of
        // greatest spread, the line itself.
        Eigen::Vector2d const dir = svd.matrixV().col(0);
        // The sign of a singular vector is arbitrary; the ratio cancels it.
        angle = std::atan(dir.y() / dir.x());
        benchmark::DoNotOptimize(angle);
    }
    state.counters["angle_err_mrad"] = 1000.0 * std::fabs(angle - kLineAngle);
}

BENCHMARK(BM_CeresCircle);
BENCHMARK(BM_EigenAlgebraicCircle);
BENCHMARK(BM_FitLine);
BENCHMARK(BM_EigenSvdLine);

}  // namespace

BENCHMARK_MAIN();
