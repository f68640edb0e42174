// Matrix SVD and Gauss-Jordan solve of the ICP steps (2x2 cross-covariances and linearised rotations,
// 3x3 normal equations) beside Eigen's fixed-size JacobiSVD and FullPivLU on the same matrices, and the
// ICP matchers beside PCL's ICP run under the same rules (kit/pcl_icp_peers.h: same clouds, same start,
// same pairing-distance schedule, iteration cap and stop rule), final pose error beside time:
//  - registrationICP on 10,000 points against PCL's ICP with a trimmed correspondence rejector, each
//    building its tree and fitting (the whole call);
//  - point-to-plane SimpleIcp, a 400-point scan against 5,000 reference points, beside PCL's
//    point-to-plane ICP (Levenberg-Marquardt over x, y, heading; PCL's linearised step solves six
//    degrees of freedom and is singular in the plane) on the same normals, both fitting with their tree
//    and normals built beforehand;
//  - both pairs of matchers on consecutive scans of the real lidar logs' honest runs (odometry guess).
// Grid matching has no peer: candidates and rays per second. Ratios are printed after the runs.

#include <benchmark/benchmark.h>
#if YQ_BENCH_OPENMP
#include <omp.h>
#endif

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../interleaved_timing.h"
#include "kit/carmen_protocol.h"
#include "kit/pcl_icp_peers.h"
#include "loc/icp/matrix.h"
#include "loc/icp/robust_icp.h"
#include "loc/icp/simple_icp.h"
#include "loc/slam/scan_matcher.h"

namespace {

using yqind_libs::Matrix;

// kA2 is not symmetric, but a matrix and its transpose have the same singular values, so the SVD
// comparison does not depend on the storage order.
double const kA2[] = {2.0, 0.3, -0.4, 1.5};
// Symmetric, like the normal equations it stands for, with each diagonal entry larger than the
// rest of its row added up (4 > 1.5, 3 > 1.2, 2 > 0.7). It is therefore positive definite and the
// solve has exactly one answer.
double const kA3[] = {4.0, 1.0, 0.5, 1.0, 3.0, -0.2, 0.5, -0.2, 2.0};
double const kB3[] = {1.0, -2.0, 0.5};

// n may be 2 or 3: any value but 2 selects the nine numbers of kA3, and a larger matrix would read
// past them. One value is returned so that the caller can keep the work from being optimised away.
double svdOurs(int n) {
    Matrix const A(n, n, n == 2 ? kA2 : kA3);
    Matrix U, W, V;
    A.svd(U, W, V);
    return W.rowData[0][0];
}

double svdEigen2() {
    Eigen::Matrix2d A;
    A << kA2[0], kA2[1], kA2[2], kA2[3];
    // Both factors are asked for because the other side computes U and V as well; singular values
    // alone would be less work.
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
    // solve works in place: x goes in holding the right-hand side and comes out holding the
    // solution. Its first entry is about 0.446, the figure solveEigen returns as well.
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

// The outline as seen from the pose (dx, 0, dtheta): each point is moved by -dx, then turned by
// -dtheta. Samples lie half a degree apart, and the last stops half a degree short of the full
// turn, so no point is doubled. contour(0, 0) is the outline in its own frame and serves as the
// reference.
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
        // The pose is fitted in place, so it has to start from zero inside the loop. Declared
        // outside, it would hold the solution from the second iteration on, and the benchmark
        // would time fits with nothing left to correct.
        yqind_libs::RobotPose pose(0, 0, 0);
        benchmark::DoNotOptimize(yqind_libs::simpleIcp(ref, scan, pose, 0.0, 1, false));
    }
}

// scanMatching with the default stages, 720 points on a 200 x 200 grid: 15 x 11 x 11 then 13 x 11 x 11
// candidate poses per call.
void BM_ScanMatchingDefault720(benchmark::State& s) {
    yqind_libs::GridMap map;
    yqind_libs::initMap(map, yqind_libs::RobotPose(), 10, 0.05);
    // The map gets its end points once, before the loop; the timed part only matches against it.
    yqind_libs::updateMapEndPoint(map, yqind_libs::RobotPose(), contour(0, 0));
    auto const scan = contour(0.07, 0.03);
    for (auto _ : s) {
        yqind_libs::RobotPose pose(0, 0, 0);
        benchmark::DoNotOptimize(yqind_libs::scanMatching(map, pose, scan, true, -1, {}));
    }
    // 28 x 121 = 3,388 candidates a call. The stage sizes are written out by hand, so this count
    // has to follow any change to scanMatching's default stages.
    s.counters["candidates/s"] =
        benchmark::Counter(double(s.iterations()) * (15 + 13) * 11 * 11, benchmark::Counter::kIsRate);
}
// updateMapRayGaussian, 720 rays of about 3 m on a 200 x 200 grid at 0.05 m.
void BM_UpdateMapRayGaussian720(benchmark::State& s) {
    // The same map is used in each iteration, so after the first one the rays fall on cells that
    // earlier iterations have already updated.
    yqind_libs::GridMap map;
    yqind_libs::initMap(map, yqind_libs::RobotPose(), 10, 0.05);
    auto const scan = contour(0, 0);
    for (auto _ : s) {
        yqind_libs::updateMapRayGaussian(map, yqind_libs::RobotPose(), scan);
        // The update returns nothing the loop uses, so this tells the compiler that the written
        // memory may be read.
        benchmark::ClobberMemory();
    }
    s.counters["rays/s"] = benchmark::Counter(double(s.iterations()) * 720, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------------------------------
// ICP beside PCL

// A scan pair with the scan's true pose in the reference frame and the start both sides fit from.
struct RegPair {
    // The peer lists hold the same points in the same order as these two, in the test kit's type.
    // finishPair fills them, so it has to be called once reference and scan are complete.
    yqind_libs::PointList reference, scan;
    std::vector<testkit::Vec2> peerReference, peerScan;
    yqind_libs::RobotPose truth, guess;
};

// Also used for the normals in planeMatchersFor, which are plain x, y pairs like the points.
std::vector<testkit::Vec2> peerPoints(yqind_libs::PointList const& points) {
    std::vector<testkit::Vec2> out;
    out.reserve(points.size());
    for (auto const& p : points) out.push_back({p.x, p.y});
    return out;
}

void finishPair(RegPair& p) {
    p.peerReference = peerPoints(p.reference);
    p.peerScan = peerPoints(p.scan);
}

// A closed room outline (radius 3 + 0.8 sin 3a + 0.3 cos 7a) sampled at n angles shifted by `phase`
// of a step, with 1 cm of Gaussian noise, seen from `from` (points in that pose's frame).
yqind_libs::PointList outlineFrom(int n, double phase, yqind_libs::RobotPose const& from, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 0.01);
    double const c = std::cos(from.theta), s = std::sin(from.theta);
    yqind_libs::PointList out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // At phase 0.37 a scan sample falls between two reference samples, so the ICP finds no
        // exact partner even without noise. At radius 3 the samples lie about 1.9 mm apart with
        // 10,000 points and 47 mm apart with 400.
        double const a = 2 * M_PI * (i + phase) / n;
        double const r = 3.0 + 0.8 * std::sin(3 * a) + 0.3 * std::cos(7 * a);
        // The noise is added in the room's frame before the change to the sensor's frame. For
        // angle 0 without noise the point is (3.3, 0); seen from (0.12, -0.07) with heading 0 it
        // becomes (3.18, 0.07).
        double const wx = r * std::cos(a) + noise(rng) - from.x, wy = r * std::sin(a) + noise(rng) - from.y;
        out.emplace_back(c * wx + s * wy, -s * wx + c * wy);
    }
    return out;
}

// The scan seen from 0.12 m, -0.07 m, 3 degrees; both sides start at the reference's origin.
RegPair syntheticRegPair(int referencePoints, int scanPoints) {
    // Seeded from the sizes, so a given pair of sizes yields the same clouds in each run: 80000
    // for 10,000 on 10,000 and 35400 for 5,000 with 400.
    std::mt19937 rng(static_cast<unsigned>(referencePoints * 7 + scanPoints));
    RegPair p;
    p.truth = yqind_libs::RobotPose(0.12, -0.07, 3 * M_PI / 180);
    p.guess = yqind_libs::RobotPose(0, 0, 0);
    // The reference is drawn before the scan from the same generator, so the two have independent
    // noise; swapping these calls would change both clouds.
    p.reference = outlineFrom(referencePoints, 0.0, yqind_libs::RobotPose(0, 0, 0), rng);
    p.scan = outlineFrom(scanPoints, 0.37, p.truth, rng);
    finishPair(p);
    return p;
}

RegPair const& pair10k() {
    // Built on the first call. The benchmarks take the reference before their loops, so generating
    // the points is not timed.
    static RegPair const p = syntheticRegPair(10000, 10000);
    return p;
}
RegPair const& pair400on5000() {
    static RegPair const p = syntheticRegPair(5000, 400);
    return p;
}

// b seen from a.
yqind_libs::RobotPose poseBetween(testkit::Pose2 const& a, testkit::Pose2 const& b) {
    // The difference is turned into a's frame. With a at (1, 2) heading 90 degrees and b at (1, 3)
    // with the same heading, the result is (1, 0, 0): b lies one metre ahead. The remainder keeps
    // the heading difference within -pi to pi.
    double const c = std::cos(a.theta), s = std::sin(a.theta);
    double const dx = b.x - a.x, dy = b.y - a.y;
    return yqind_libs::RobotPose(c * dx + s * dy, -s * dx + c * dy, std::remainder(b.theta - a.theta, 2 * M_PI));
}

// Consecutive scans of each log's honest run (odd-numbered scans, odometry with the protocol's
// noise), the first 200 pairs, fitted from the odometry's guess.
struct LogPairs {
    std::string name;
    std::vector<RegPair> pairs;
};

// Read from disk on the first call and kept. A log that fails to load is left out, so an index
// counts the logs that were read, not the files found, and with no readable log the list is empty.
std::vector<LogPairs> const& logPairs() {
    static std::vector<LogPairs> const logs = [] {
        std::vector<LogPairs> out;
        for (auto const& file : testkit::carmenLogFiles()) {
            testkit::CarmenLog log;
            if (!testkit::loadCarmenLog(file, log)) continue;
            testkit::SparseRun const run = testkit::makeSparseRun(log);
            LogPairs lp;
            lp.name = log.name;
            // Written as k + 1 < size because size - 1 would wrap round to a huge number for an
            // empty run.
            for (size_t k = 0; k + 1 < run.run.size() && lp.pairs.size() < 200; ++k) {
                // run.run holds indices into log.scans, while run.odom is indexed by the position
                // k in the run itself. The truth therefore comes from the scans' own poses and the
                // guess from the odometry at k and k + 1.
                auto const& a = log.scans[run.run[k]];
                auto const& b = log.scans[run.run[k + 1]];
                RegPair p;
                for (auto const& v : a.points) p.reference.emplace_back(v.x, v.y);
                for (auto const& v : b.points) p.scan.emplace_back(v.x, v.y);
                p.truth = poseBetween(a.pose, b.pose);
                p.guess = poseBetween(run.odom[k], run.odom[k + 1]);
                finishPair(p);
                lp.pairs.push_back(std::move(p));
            }
            out.push_back(std::move(lp));
        }
        return out;
    }();
    return logs;
}

// The matchers, each returning the fitted pose of a pair.
yqind_libs::RobotPose fitRegistrationIcp(RegPair const& p) {
    // The fit overwrites the pose it is given, so it works on a copy and the pair's guess stays
    // valid for the next repetition.
    yqind_libs::RobotPose pose = p.guess;
    yqind_libs::registrationICP(p.reference, p.scan, pose);
    return pose;
}

yqind_libs::RobotPose fitPclTrimmed(RegPair const& p) {
    // Built inside the call, because registrationICP builds its tree on each call too and the two
    // are compared as whole calls.
    testkit::PclTrimmedIcp icp(p.peerReference);
    testkit::Pose2 const r = icp.fit(p.peerScan, {p.guess.x, p.guess.y, p.guess.theta});
    return yqind_libs::RobotPose(r.x, r.y, r.theta);
}

// Point-to-plane matchers with their tree and normals built beforehand: the fit is what is timed.
struct PlaneMatchers {
    // Owning pointers make the struct movable but not copyable, so lists of it are filled by
    // moving. A const PlaneMatchers still allows calls that change the matchers, since the
    // pointers are const and not what they point to.
    std::unique_ptr<yqind_libs::SimpleIcp> ours;
    std::unique_ptr<testkit::PclPlaneIcp> pcl;
};

PlaneMatchers planeMatchersFor(RegPair const& p) {
    PlaneMatchers m;
    m.ours = std::make_unique<yqind_libs::SimpleIcp>();
    // Has to come before the PCL matcher, which is given the normals computed by this call. Both
    // sides then minimise distances to the same planes.
    m.ours->build(p.reference, 1);
    m.pcl = std::make_unique<testkit::PclPlaneIcp>(p.peerReference, peerPoints(m.ours->getNormals()));
    return m;
}

// Handed to our fit alone. The PCL matcher gets no rules in planeMatchersFor, so its pairing
// distance does not follow a change made to this value.
double const kPlaneInlierDistance = 0.3;

yqind_libs::RobotPose fitOursPlane(PlaneMatchers const& m, RegPair const& p) {
    yqind_libs::RobotPose pose = p.guess;
    m.ours->fit(p.scan, pose, kPlaneInlierDistance);
    return pose;
}

yqind_libs::RobotPose fitPclPlane(PlaneMatchers const& m, RegPair const& p) {
    testkit::Pose2 const r = m.pcl->fit(p.peerScan, {p.guess.x, p.guess.y, p.guess.theta});
    return yqind_libs::RobotPose(r.x, r.y, r.theta);
}

std::vector<PlaneMatchers> const& planeMatchersOfLog(size_t index) {
    // Entries of a std::map stay where they are when others are added, so a reference returned for
    // one log remains valid after the next log is built.
    static std::map<size_t, std::vector<PlaneMatchers>> cache;
    auto it = cache.find(index);
    if (it == cache.end()) {
        std::vector<PlaneMatchers> m;
        // One set of matchers for each pair, in the order of the pairs, so index i means the same
        // pair in both lists. The index must be below the size of logPairs(); it is not checked at
        // this point.
        for (auto const& p : logPairs()[index].pairs) m.push_back(planeMatchersFor(p));
        it = cache.emplace(index, std::move(m)).first;
    }
    return it->second;
}

PlaneMatchers const& planeMatchers400() {
    static PlaneMatchers const m = planeMatchersFor(pair400on5000());
    return m;
}

struct FitErrors {
    double medianXy{0}, p95Xy{0}, medianTheta{0}, p95Theta{0};
};

// Fits each pair once and compares it with the truth. fit gets the pair's index, not the pair, so
// that the caller can also look up the matchers belonging to it. With a single pair the median and
// the 95th percentile describe the same one error.
FitErrors fitErrors(std::vector<RegPair> const& pairs, std::function<yqind_libs::RobotPose(size_t)> const& fit) {
    std::vector<double> xy, th;
    for (size_t i = 0; i < pairs.size(); ++i) {
        yqind_libs::RobotPose const r = fit(i);
        xy.push_back(std::hypot(r.x - pairs[i].truth.x, r.y - pairs[i].truth.y));
        // The remainder measures the short way round: headings of 3.13 and -3.13 differ by 6.26,
        // which becomes about 0.023 rad.
        th.push_back(std::fabs(std::remainder(r.theta - pairs[i].truth.theta, 2 * M_PI)));
    }
    auto const x = testkit::errorFigures(xy), t = testkit::errorFigures(th);
    return {x.median, x.p95, t.median, t.p95};
}

void setErrorCounters(benchmark::State& s, FitErrors const& e) {
    // The errors are in metres and radians, and the factor 1000 turns them into millimetres and
    // milliradians.
    s.counters["median_xy_mm"] = e.medianXy * 1000;
    s.counters["p95_xy_mm"] = e.p95Xy * 1000;
    s.counters["median_theta_mrad"] = e.medianTheta * 1000;
}

// The steps registrationICP's fit runs on a pair: the fewest allowed iterations that give the same pose
// as its cap of 100 (the fit is deterministic and stops by itself before the cap otherwise).
int robustIcpSteps(RegPair const& p) {
    auto rows = [](yqind_libs::PointList const& points) {
        Eigen::MatrixXd m(static_cast<long>(points.size()), 2);
        for (size_t i = 0; i < points.size(); ++i) {
            m(static_cast<long>(i), 0) = points[i].x;
            m(static_cast<long>(i), 1) = points[i].y;
        }
        return m;
    };
    yqind_libs::RobustIcp icp(rows(p.reference));
    icp.initialMaxDistance = 0.2;
    Eigen::MatrixXd const scan = rows(p.scan);
    // Each trial starts again from the identity and not from p.guess, so the step count belongs to
    // the timed fit only for pairs whose guess is zero, as in the synthetic ones. The translation
    // alone is returned and compared, with exact equality.
    auto fitWithCap = [&](int cap) {
        icp.maxIterations = cap;
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
        icp.fit(scan, R, t);
        return t;
    };
    Eigen::VectorXd const full = fitWithCap(100);
    // Halving works because any cap at or above the step where the fit stops gives the same
    // result. For a fit that stops after 12 steps the caps tried are 50, 25, 13, 7, 10, 12 and 11,
    // and low and high meet at 12. The result is 100 at most.
    int low = 1, high = 100;
    while (low < high) {
        int const mid = (low + high) / 2;
        if (fitWithCap(mid) == full)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

void BM_RegistrationIcp10k(benchmark::State& s) {
    RegPair const& p = pair10k();
    for (auto _ : s) benchmark::DoNotOptimize(fitRegistrationIcp(p));
    // The errors come from one more fit after the timed loop, so working them out adds nothing to
    // the measured time. The lambda ignores its index because the list holds just this pair.
    setErrorCounters(s, fitErrors({p}, [&](size_t) { return fitRegistrationIcp(p); }));
}
void BM_PclTrimmedIcp10k(benchmark::State& s) {
    RegPair const& p = pair10k();
    for (auto _ : s) benchmark::DoNotOptimize(fitPclTrimmed(p));
    setErrorCounters(s, fitErrors({p}, [&](size_t) { return fitPclTrimmed(p); }));
}
void BM_SimpleIcpPlane400On5000(benchmark::State& s) {
    RegPair const& p = pair400on5000();
    // Taken before the loop, so building the tree and the normals stays outside the measured time;
    // the fits reuse them.
    PlaneMatchers const& m = planeMatchers400();
    for (auto _ : s) benchmark::DoNotOptimize(fitOursPlane(m, p));
    setErrorCounters(s, fitErrors({p}, [&](size_t) { return fitOursPlane(m, p); }));
}
void BM_PclPlaneIcp400On5000(benchmark::State& s) {
    RegPair const& p = pair400on5000();
    PlaneMatchers const& m = planeMatchers400();
    for (auto _ : s) benchmark::DoNotOptimize(fitPclPlane(m, p));
    setErrorCounters(s, fitErrors({p}, [&](size_t) { return fitPclPlane(m, p); }));
}

// The log's pairs through one matcher per iteration; arg: the log's index among the files found.
void runLogPairs(benchmark::State& s, std::function<yqind_libs::RobotPose(size_t, size_t)> const& fit) {
    size_t const index = static_cast<size_t>(s.range(0));
    if (index >= logPairs().size()) {
        // Marks this run as failed without stopping the others. The return is needed because the
        // code below indexes logPairs() without a further check.
        s.SkipWithError("real lidar log absent (../shared/data/carmen)");
        return;
    }
    auto const& pairs = logPairs()[index].pairs;
    // One iteration is a pass over the whole log, so the reported time is for all its pairs
    // together. The items figure below gives fits: 10 iterations over 200 pairs count as 2,000.
    for (auto _ : s)
        for (size_t i = 0; i < pairs.size(); ++i) benchmark::DoNotOptimize(fit(index, i));
    setErrorCounters(s, fitErrors(pairs, [&](size_t i) { return fit(index, i); }));
    s.SetLabel(logPairs()[index].name);
    s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(pairs.size()));
}

// These four wrappers share one plain signature, so they can be handed to runLogPairs and also as
// function pointers to allPairs in the summary. Looking a pair up by log and index keeps the
// callers free of the differences between the matchers.
yqind_libs::RobotPose logRegistrationIcp(size_t log, size_t i) { return fitRegistrationIcp(logPairs()[log].pairs[i]); }
yqind_libs::RobotPose logPclTrimmed(size_t log, size_t i) { return fitPclTrimmed(logPairs()[log].pairs[i]); }
yqind_libs::RobotPose logOursPlane(size_t log, size_t i) {
    return fitOursPlane(planeMatchersOfLog(log)[i], logPairs()[log].pairs[i]);
}
yqind_libs::RobotPose logPclPlane(size_t log, size_t i) {
    return fitPclPlane(planeMatchersOfLog(log)[i], logPairs()[log].pairs[i]);
}

void BM_LogPairsRegistrationIcp(benchmark::State& s) { runLogPairs(s, logRegistrationIcp); }
void BM_LogPairsPclTrimmedIcp(benchmark::State& s) { runLogPairs(s, logPclTrimmed); }
void BM_LogPairsSimpleIcpPlane(benchmark::State& s) { runLogPairs(s, logOursPlane); }
void BM_LogPairsPclPlaneIcp(benchmark::State& s) { runLogPairs(s, logPclPlane); }

BENCHMARK(BM_MatrixSvd2);
BENCHMARK(BM_EigenJacobiSvd2);
BENCHMARK(BM_MatrixSvd3);
BENCHMARK(BM_EigenJacobiSvd3);
BENCHMARK(BM_MatrixSolve3);
BENCHMARK(BM_EigenFullPivLu3);
BENCHMARK(BM_SimpleIcpPointToPlane720);
BENCHMARK(BM_ScanMatchingDefault720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateMapRayGaussian720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistrationIcp10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclTrimmedIcp10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimpleIcpPlane400On5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PclPlaneIcp400On5000)->Unit(benchmark::kMicrosecond);
// Registers log indices 0, 1 and 2 before it is known how many logs exist; runLogPairs turns down
// those that are not there.
BENCHMARK(BM_LogPairsRegistrationIcp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogPairsPclTrimmedIcp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogPairsSimpleIcpPlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogPairsPclPlaneIcp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Median nanoseconds per call of each function, in interleaved batches of 2000 calls.
std::vector<double> interleavedNs(std::vector<std::function<double()>> const& fs) {
    double sink = 0;
    std::vector<std::function<void()>> calls;
    // The captured f refers to the element in fs, not to the loop's variable, so it stays valid
    // after the loop as long as fs lives, which covers the timing below. Adding the results to
    // sink gives them a use, and so keeps the calls from being dropped.
    for (auto const& f : fs) calls.push_back([&sink, &f] { sink += f(); });
    // Calls this short are too brief to time one by one, so each batch holds 2,000 of them and the
    // clock's own cost is spread over the batch.
    std::vector<double> const t = benchkit::interleavedMedianNs(calls, 31, 2000);
    benchmark::DoNotOptimize(sink);
    return t;
}

void printSummary() {
    std::printf("\nRatios (ours / Eigen; below 1: ours faster), medians of interleaved batches:\n");
    // The result follows the order of the functions: entry 0 is ours and entry 1 is Eigen's, so
    // the ratio printed is ours over Eigen's.
    auto const s2 = interleavedNs({[] { return svdOurs(2); }, svdEigen2});
    std::printf("  SVD 2x2: %.0f ns, %.2f x JacobiSVD<Matrix2d>\n", s2[0], s2[0] / s2[1]);
    auto const s3 = interleavedNs({[] { return svdOurs(3); }, svdEigen3});
    std::printf("  SVD 3x3: %.0f ns, %.2f x JacobiSVD<Matrix3d>\n", s3[0], s3[0] / s3[1]);
    auto const so = interleavedNs({solveOurs, solveEigen});
    std::printf("  solve 3x3: %.0f ns, %.2f x FullPivLU<Matrix3d>\n", so[0], so[0] / so[1]);

    std::printf(
        "\nICP beside PCL under the same rules (ours / PCL; below 1: ours faster), medians of interleaved runs;\n"
        "pose error against the truth, ours | PCL:\n");
    auto printErrors = [](FitErrors const& a, FitErrors const& b) {
        std::printf(
            "      error median %.2f | %.2f mm, p95 %.2f | %.2f mm; heading median %.3f | %.3f mrad, p95 %.3f | "
            "%.3f mrad\n",
            a.medianXy * 1000, b.medianXy * 1000, a.p95Xy * 1000, b.p95Xy * 1000, a.medianTheta * 1000,
            b.medianTheta * 1000, a.p95Theta * 1000, b.p95Theta * 1000);
    };
    {
        RegPair const& p = pair10k();
        auto const t = benchkit::interleavedMedianNs({[&] { benchmark::DoNotOptimize(fitRegistrationIcp(p)); },
                                                      [&] { benchmark::DoNotOptimize(fitPclTrimmed(p)); }},
                                                     7);
        std::printf(
            "  registrationICP, 10,000 against 10,000 points, tree and fit: %.1f ms, PCL trimmed ICP %.1f ms, "
            "%.2f x PCL\n",
            t[0] / 1e6, t[1] / 1e6, t[0] / t[1]);
        printErrors(fitErrors({p}, [&](size_t) { return fitRegistrationIcp(p); }),
                    fitErrors({p}, [&](size_t) { return fitPclTrimmed(p); }));
        int steps = 0;
        // A separate fit just to count the steps, which PCL's side reports through the pointer. It
        // starts from zero, the guess of this pair and also the start robustIcpSteps uses, so both
        // counts belong to the same problem.
        testkit::PclTrimmedIcp(p.peerReference).fit(p.peerScan, {0, 0, 0}, &steps);
        std::printf("      steps under the stop rule: ours %d, PCL %d\n", robustIcpSteps(p), steps);
    }
    {
        RegPair const& p = pair400on5000();
        PlaneMatchers const& m = planeMatchers400();
        auto const t = benchkit::interleavedMedianNs({[&] { benchmark::DoNotOptimize(fitOursPlane(m, p)); },
                                                      [&] { benchmark::DoNotOptimize(fitPclPlane(m, p)); }},
                                                     31);
        std::printf(
            "  point-to-plane SimpleIcp, 400 against 5,000 points, fit: %.3f ms, PCL point-to-plane ICP %.3f ms, "
            "%.2f x PCL\n",
            t[0] / 1e6, t[1] / 1e6, t[0] / t[1]);
        printErrors(fitErrors({p}, [&](size_t) { return fitOursPlane(m, p); }),
                    fitErrors({p}, [&](size_t) { return fitPclPlane(m, p); }));
    }
    for (size_t log = 0; log < logPairs().size(); ++log) {
        auto const& lp = logPairs()[log];
        // The timings below cover a whole pass over the log, so they are divided by the number of
        // pairs: 200 pairs in 3e8 ns come to 1.5 ms a pair.
        double const n = static_cast<double>(lp.pairs.size());
        auto allPairs = [&](yqind_libs::RobotPose (*fit)(size_t, size_t)) {
            // fit and log are captured by value because the returned function runs after allPairs
            // has ended and its parameter is gone. lp refers to the stored logs, which live until
            // the program exits.
            return [fit, log, &lp] {
                for (size_t i = 0; i < lp.pairs.size(); ++i) benchmark::DoNotOptimize(fit(log, i));
            };
        };
        planeMatchersOfLog(log);  // built before timing
        auto const t = benchkit::interleavedMedianNs(
            {allPairs(logRegistrationIcp), allPairs(logPclTrimmed), allPairs(logOursPlane), allPairs(logPclPlane)}, 5);
        std::printf("  %s, %zu consecutive pairs of the honest run from the odometry guess:\n", lp.name.c_str(),
                    lp.pairs.size());
        std::printf("    registrationICP %.3f ms a pair, PCL trimmed ICP %.3f ms, %.2f x PCL\n", t[0] / n / 1e6,
                    t[1] / n / 1e6, t[0] / t[1]);
        // The error passes run after the timing and repeat the fits once per pair, each with the
        // odometry guess as its start.
        printErrors(fitErrors(lp.pairs, [&](size_t i) { return logRegistrationIcp(log, i); }),
                    fitErrors(lp.pairs, [&](size_t i) { return logPclTrimmed(log, i); }));
        std::printf("    point-to-plane SimpleIcp fit %.3f ms a pair, PCL point-to-plane ICP %.3f ms, %.2f x PCL\n",
                    t[2] / n / 1e6, t[3] / n / 1e6, t[2] / t[3]);
        printErrors(fitErrors(lp.pairs, [&](size_t i) { return logOursPlane(log, i); }),
                    fitErrors(lp.pairs, [&](size_t i) { return logPclPlane(log, i); }));
    }
    if (logPairs().empty()) std::printf("  real lidar logs absent (../shared/data/carmen): no log pairs\n");
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: both sides are measured on one core.
    omp_set_num_threads(1);
#endif
    // Known flags are taken out of argv first, so the check on the next line sees just the unknown
    // ones and stops a mistyped command before a long run. The summary comes last and does its own
    // timing, so it is printed even when a filter selects few benchmarks.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
