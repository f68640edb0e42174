// Matrix SVD and Gauss-Jordan solve of the ICP steps (2x2 cross-covariances and linearised rotations,
// 3x3 normal equations) beside Eigen's fixed-size JacobiSVD and FullPivLU on the same matrices, and a
// point-to-plane SimpleIcp of a 720-point scan. Ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "../interleaved_timing.h"
#include "loc/icp/matrix.h"
#include "loc/icp/simple_icp.h"
#include "loc/slam/scan_matcher.h"

namespace {

using yqind_libs::Matrix;

double const kA2[] = {2.0, 0.3, -0.4, 1.5};
double const kA3[] = {4.0, 1.0, 0.5, 1.0, 3.0, -0.2, 0.5, -0.2, 2.0};
double const kB3[] = {1.0, -2.0, 0.5};

double svdOurs(int n) {
    Matrix const A(n, n, n == 2 ? kA2 : kA3);
    Matrix U, W, V;
    A.svd(U, W, V);
    return W.rowData[0][0];
}

double svdEigen2() {
    Eigen::Matrix2d A;
    A << kA2[0], kA2[1], kA2[2], kA2[3];
    Eigen::JacobiSVD<Eigen::Matrix2d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.singularValues()(0);
}

double svdEigen3() {
    Eigen::Matrix3d A;
    A << kA3[0], kA3[1], kA3[2], kA3[3], kA3[4], kA3[5], kA3[6], kA3[7], kA3[8];
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.singularValues()(0);
}

double solveOurs() {
    Matrix const M(3, 3, kA3);
    Matrix x(3, 1, kB3);
    x.solve(M);
    return x.rowData[0][0];
}

double solveEigen() {
    Eigen::Matrix3d A;
    A << kA3[0], kA3[1], kA3[2], kA3[3], kA3[4], kA3[5], kA3[6], kA3[7], kA3[8];
    Eigen::Vector3d const b(kB3[0], kB3[1], kB3[2]);
    return A.fullPivLu().solve(b)(0);
}

yqind_libs::PointList contour(double dx, double dtheta) {
    yqind_libs::PointList out;
    for (int i = 0; i < 720; ++i) {
        double const a = i * M_PI / 360.0;
        double const r = 3.0 + 0.8 * std::sin(3 * a) + 0.3 * std::cos(7 * a);
        double const x = r * std::cos(a) - dx, y = r * std::sin(a);
        out.emplace_back(std::cos(dtheta) * x + std::sin(dtheta) * y, -std::sin(dtheta) * x + std::cos(dtheta) * y);
    }
    return out;
}

void BM_MatrixSvd2(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(svdOurs(2));
}
void BM_EigenJacobiSvd2(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(svdEigen2());
}
void BM_MatrixSvd3(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(svdOurs(3));
}
void BM_EigenJacobiSvd3(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(svdEigen3());
}
void BM_MatrixSolve3(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(solveOurs());
}
void BM_EigenFullPivLu3(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(solveEigen());
}
void BM_SimpleIcpPointToPlane720(benchmark::State& s) {
    auto const ref = contour(0, 0), scan = contour(0.05, 0.02);
    for (auto _ : s) {
        yqind_libs::RobotPose pose(0, 0, 0);
        benchmark::DoNotOptimize(yqind_libs::simpleIcp(ref, scan, pose, 0.0, 1, false));
    }
}

// scanMatching with the default stages, 720 points on a 200 x 200 grid: 15 x 11 x 11 then 13 x 11 x 11
// candidate poses per call.
void BM_ScanMatchingDefault720(benchmark::State& s) {
    yqind_libs::GridMap map;
    yqind_libs::initMap(map, yqind_libs::RobotPose(), 10, 0.05);
    yqind_libs::updateMapEndPoint(map, yqind_libs::RobotPose(), contour(0, 0));
    auto const scan = contour(0.07, 0.03);
    for (auto _ : s) {
        yqind_libs::RobotPose pose(0, 0, 0);
        benchmark::DoNotOptimize(yqind_libs::scanMatching(map, pose, scan, true, -1, {}));
    }
    s.counters["candidates/s"] =
        benchmark::Counter(double(s.iterations()) * (15 + 13) * 11 * 11, benchmark::Counter::kIsRate);
}
// updateMapRayGaussian, 720 rays of about 3 m on a 200 x 200 grid at 0.05 m.
void BM_UpdateMapRayGaussian720(benchmark::State& s) {
    yqind_libs::GridMap map;
    yqind_libs::initMap(map, yqind_libs::RobotPose(), 10, 0.05);
    auto const scan = contour(0, 0);
    for (auto _ : s) {
        yqind_libs::updateMapRayGaussian(map, yqind_libs::RobotPose(), scan);
        benchmark::ClobberMemory();
    }
    s.counters["rays/s"] = benchmark::Counter(double(s.iterations()) * 720, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MatrixSvd2);
BENCHMARK(BM_EigenJacobiSvd2);
BENCHMARK(BM_MatrixSvd3);
BENCHMARK(BM_EigenJacobiSvd3);
BENCHMARK(BM_MatrixSolve3);
BENCHMARK(BM_EigenFullPivLu3);
BENCHMARK(BM_SimpleIcpPointToPlane720);
BENCHMARK(BM_ScanMatchingDefault720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateMapRayGaussian720)->Unit(benchmark::kMicrosecond);

// Median nanoseconds per call of each function, in interleaved batches of 2000 calls.
std::vector<double> interleavedNs(std::vector<std::function<double()>> const& fs) {
    double sink = 0;
    std::vector<std::function<void()>> calls;
    for (auto const& f : fs) calls.push_back([&sink, &f] { sink += f(); });
    std::vector<double> const t = benchkit::interleavedMedianNs(calls, 31, 2000);
    benchmark::DoNotOptimize(sink);
    return t;
}

void printSummary() {
    std::printf("\nRatios (ours / Eigen; below 1: ours faster), medians of interleaved batches:\n");
    auto const s2 = interleavedNs({[] { return svdOurs(2); }, svdEigen2});
    std::printf("  SVD 2x2: %.0f ns, %.2f x JacobiSVD<Matrix2d>\n", s2[0], s2[0] / s2[1]);
    auto const s3 = interleavedNs({[] { return svdOurs(3); }, svdEigen3});
    std::printf("  SVD 3x3: %.0f ns, %.2f x JacobiSVD<Matrix3d>\n", s3[0], s3[0] / s3[1]);
    auto const so = interleavedNs({solveOurs, solveEigen});
    std::printf("  solve 3x3: %.0f ns, %.2f x FullPivLU<Matrix3d>\n", so[0], so[0] / so[1]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
