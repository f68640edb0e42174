// Scan matching side by side with the installed peers, on the same clouds:
//  - k-d tree over a whole scan (the like-for-like comparison): build over one scan plus a 1-nearest
//    query for every point of the next scan, FLANN queried once with a matrix of all query points,
//    PCL's nearestKSearch in a loop with preallocated outputs; 500 to 4,000 points;
//  - k-d tree build alone and queries one point per call (parts of the above, labelled as such: they
//    say where time goes, not who is faster on the job);
//  - scan-to-scan point-to-point ICP: algo::simpleIcp beside pcl::IterativeClosestPoint with PCL's 2-D
//    estimator, stepped one iteration at a time so that it gets our pairing-distance schedule, our
//    iteration cap and our stop rule, its target tree built once; time and final pose error against the known motion, on synthetic
//    room scans of 500 to 2,000 points and on consecutive pairs of a real lidar log. PCL's own loop
//    with a fixed 0.5 m pairing distance and its own stop rule is kept, labelled as such;
//  - grid scan matching (default stages) per scan.
// After the Google Benchmark runs, a summary prints the ratios ours / peer (below 1: ours faster).

#include <benchmark/benchmark.h>
#if YQ_BENCH_OPENMP
#include <omp.h>
#endif
#include <flann/flann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>

#include "algo/foundation/kdtree.h"
#include "algo/foundation/scan_matcher.h"
#include "algo/foundation/simple_icp.h"
#include "kit/carmen_log.h"
#include "kit/pcl_bench_peers.h"

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

namespace {

// ---------------------------------------------------------------------------------------------------
// Clouds

struct Segment {
    double x1, y1, x2, y2;
};

std::vector<Segment> const& room() {
    static std::vector<Segment> const walls = {
        {-6, -4, 7, -4},      {7, -4, 7, 4},      {7, 4, -6, 4},    {-6, 4, -6, -4},    {1, 0.5, 2.5, 0.5},
        {2.5, 0.5, 2.5, 1.8}, {2.5, 1.8, 1, 1.8}, {1, 1.8, 1, 0.5}, {-4, -2, -2.8, -3}, {-3.5, 2.5, -2, 4},
        {4, -4, 4, -3},       {5, -4, 5, -3},     {4, -3, 5, -3},   {-6, 0, -5.5, 0.6}, {-5.5, 0.6, -6, 1.2}};
    return walls;
}

Points rayCast(Pose const& pose, int beams, double noise, std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, noise);
    Points scan;
    for (int b = 0; b < beams; ++b) {
        double const a = -M_PI + 2 * M_PI * b / beams;
        double const dx = std::cos(pose.theta + a), dy = std::sin(pose.theta + a);
        double best = 30.0;
        for (auto const& s : room()) {
            double const ex = s.x2 - s.x1, ey = s.y2 - s.y1;
            double const den = dx * ey - dy * ex;
            if (std::fabs(den) < 1e-12) continue;
            double const wx = s.x1 - pose.x, wy = s.y1 - pose.y;
            double const r = (wx * ey - wy * ex) / den;
            double const v = (wx * dy - wy * dx) / den;
            if (r > 0 && v >= 0 && v <= 1 && r < best) best = r;
        }
        if (best >= 30.0) continue;
        double const r = best + n(rng);
        scan.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return scan;
}

struct Pair {
    Points reference, scan;
    Pose truth;  // scan frame in the reference frame
    Pose guess;  // where both matchers start
    // The same clouds and start in the test kit's types, for PCL's side (made with the pair, outside
    // the timed loops).
    std::vector<testkit::Vec2> referenceXY, scanXY;
    testkit::Pose2 guessXY;
};

std::vector<testkit::Vec2> kitPoints(Points const& pts) {
    std::vector<testkit::Vec2> out;
    out.reserve(pts.size());
    for (auto const& p : pts) out.push_back({p.x, p.y});
    return out;
}

void addKitForm(Pair& p) {
    p.referenceXY = kitPoints(p.reference);
    p.scanXY = kitPoints(p.scan);
    p.guessXY = testkit::Pose2{p.guess.x, p.guess.y, p.guess.theta};
}

std::vector<Pair> syntheticPairs(int points, int count) {
    std::mt19937 rng(static_cast<unsigned>(points));
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Pair> pairs;
    for (int k = 0; k < count; ++k) {
        Pose const a(u(rng) * 2, u(rng) * 1.5, u(rng) * M_PI);
        Pose const motion(0.15 * u(rng), 0.15 * u(rng), 0.05 * u(rng));
        Pose const b = algo::absoluteSum(a, motion);
        Pair p;
        p.reference = rayCast(a, points, 0.01, rng);
        p.scan = rayCast(b, points, 0.01, rng);
        p.truth = motion;
        p.guess = Pose(0, 0, 0);
        addKitForm(p);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

std::vector<Pair> carmenPairs(size_t max_pairs) {
    std::vector<Pair> pairs;
    for (auto const& file : testkit::carmenLogFiles()) {
        if (file.find("intel") == std::string::npos) continue;
        testkit::CarmenLog log;
        if (!testkit::loadCarmenLog(file, log, nullptr, 40.0)) continue;
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> shift(-0.1, 0.1), turn(-0.05, 0.05);
        for (size_t i = 0; i + 1 < log.scans.size() && pairs.size() < max_pairs; ++i) {
            Pair p;
            for (auto const& v : log.scans[i].points) p.reference.push_back({v.x, v.y});
            for (auto const& v : log.scans[i + 1].points) p.scan.push_back({v.x, v.y});
            auto const& pa = log.scans[i].pose;
            auto const& pb = log.scans[i + 1].pose;
            p.truth = algo::absoluteDifference(Pose(pb.x, pb.y, pb.theta), Pose(pa.x, pa.y, pa.theta));
            p.guess = Pose(p.truth.x + shift(rng), p.truth.y + shift(rng), p.truth.theta + turn(rng));
            addKitForm(p);
            pairs.push_back(std::move(p));
        }
    }
    return pairs;
}

std::vector<Pair> const& pairsFor(int points) {
    static std::map<int, std::vector<Pair>> cache;
    auto it = cache.find(points);
    if (it == cache.end())
        it = cache.emplace(points, points > 0 ? syntheticPairs(points, 10) : carmenPairs(300)).first;
    return it->second;
}

boost::multi_array<float, 2> toArray(Points const& pts) { return algo::pointlist2KDTreesArray(pts); }

// ---------------------------------------------------------------------------------------------------
// Matchers: each returns the final pose for a pair.

Pose oursIcp(Pair const& p, int type) {
    Pose pose = p.guess;
    algo::simpleIcp(p.reference, p.scan, pose, type == 0 ? 0.25 : 0.3, type, false);
    return pose;
}

Pose fromKit(testkit::Pose2 const& p) { return Pose(p.x, p.y, p.theta); }

// PCL's own loop (test kit: pclIcpOnPoints): fixed 0.5 m pairing, at most 20 iterations, transformation
// and Euclidean fitness epsilons 1e-8, its own stop rule; the clouds are built in the call.
Pose pclIcp(Pair const& p) {
    testkit::PclIcpSettings settings;
    settings.maxIterations = 20;
    settings.maxCorrespondenceDistance = 0.5;
    settings.transformationEpsilon = 1e-8;
    settings.euclideanFitnessEpsilon = 1e-8;
    return fromKit(testkit::pclIcpOnPoints(p.referenceXY, p.scanXY, settings, p.guessXY));
}

// PCL's ICP with its 2-D estimator under our point-to-point ICP's rules (test kit: pclIcpSimpleRules):
// the squared pairing gate starts at 0.9 times 0.25 and shrinks by 0.9 per iteration down to 0.05
// (pairing distance 0.47 m to 0.22 m), at most 20 iterations, stop when the step is at most 1e-6 or
// the pose repeats one of the last 8 within 1e-7. One align call per iteration; the target tree is
// built once per fit and reused.
Pose pclIcpSame(Pair const& p) { return fromKit(testkit::pclIcpSimpleRules(p.referenceXY, p.scanXY, p.guessXY, 0.25)); }

Pose gridMatch(Pair const& p) {
    Pose pose = p.guess;
    algo::scanMatching(p.reference, p.scan, pose, 0.05, false, 0, {});
    return pose;
}

struct Errors {
    double median_xy = 0, p95_xy = 0, median_theta = 0;
};

Errors errorsOf(std::vector<Pair> const& pairs, std::function<Pose(Pair const&)> const& match) {
    std::vector<double> xy, th;
    for (auto const& p : pairs) {
        Pose const r = match(p);
        xy.push_back(std::hypot(r.x - p.truth.x, r.y - p.truth.y));
        th.push_back(std::fabs(std::remainder(r.theta - p.truth.theta, 2 * M_PI)));
    }
    std::sort(xy.begin(), xy.end());
    std::sort(th.begin(), th.end());
    Errors e;
    if (xy.empty()) return e;
    e.median_xy = xy[xy.size() / 2];
    e.p95_xy = xy[std::min(xy.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(xy.size())))];
    e.median_theta = th[th.size() / 2];
    return e;
}

void runPairs(benchmark::State& state, std::function<Pose(Pair const&)> const& match) {
    auto const& pairs = pairsFor(static_cast<int>(state.range(0)));
    if (pairs.empty()) {
        state.SkipWithError("no scan pairs (real lidar logs absent)");
        return;
    }
    for (auto _ : state)
        for (auto const& p : pairs) benchmark::DoNotOptimize(match(p));
    Errors const e = errorsOf(pairs, match);
    state.counters["pairs"] = static_cast<double>(pairs.size());
    state.counters["median_xy_mm"] = e.median_xy * 1000;
    state.counters["p95_xy_mm"] = e.p95_xy * 1000;
    state.counters["median_theta_mrad"] = e.median_theta * 1000;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

// ---------------------------------------------------------------------------------------------------
// k-d trees: build over a scan, then one 1-nearest query per point of the next scan.

Points const& treeCloud(int n) { return pairsFor(n)[0].reference; }
Points const& queryCloud(int n) { return pairsFor(n)[0].scan; }
std::vector<testkit::Vec2> const& treeCloudXY(int n) { return pairsFor(n)[0].referenceXY; }

void BM_KdBuild_Ours(benchmark::State& state) {
    auto array = toArray(treeCloud(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        algo::KDTree tree(array, true, -1);
        benchmark::DoNotOptimize(tree.root.get());
    }
}

void BM_KdBuild_Flann(benchmark::State& state) {
    auto array = toArray(treeCloud(static_cast<int>(state.range(0))));
    flann::Matrix<float> data(array.data(), array.shape()[0], 2);
    for (auto _ : state) {
        flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(13));
        index.buildIndex();
        benchmark::DoNotOptimize(index.size());
    }
}

void BM_KdBuild_Pcl(benchmark::State& state) {
    testkit::PclCloud2D const cloud(treeCloudXY(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        testkit::PclKdTree2D tree(cloud);
        benchmark::DoNotOptimize(tree.inputCloud());
    }
}

void BM_KdQuery_Ours(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    auto array = toArray(treeCloud(n));
    algo::KDTree tree(array, true, -1);
    Points const& q = queryCloud(n);
    algo::KDTreeResultVector r;
    std::vector<float> query(2);
    for (auto _ : state) {
        for (auto const& p : q) {
            query[0] = static_cast<float>(p.x);
            query[1] = static_cast<float>(p.y);
            tree.n_nearest(query, 1, r);
            benchmark::DoNotOptimize(r[0].index);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}

void BM_KdQuery_Flann(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    auto array = toArray(treeCloud(n));
    flann::Matrix<float> data(array.data(), array.shape()[0], 2);
    flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(13));
    index.buildIndex();
    Points const& q = queryCloud(n);
    float query[2];
    int idx = 0;
    float dist = 0;
    flann::Matrix<float> qm(query, 1, 2);
    flann::Matrix<int> im(&idx, 1, 1);
    flann::Matrix<float> dm(&dist, 1, 1);
    flann::SearchParams params(-1, 0.0f, false);
    for (auto _ : state) {
        for (auto const& p : q) {
            query[0] = static_cast<float>(p.x);
            query[1] = static_cast<float>(p.y);
            index.knnSearch(qm, im, dm, 1, params);
            benchmark::DoNotOptimize(idx);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}

void BM_KdQuery_Pcl(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    testkit::PclCloud2D const cloud(treeCloudXY(n));
    testkit::PclKdTree2D tree(cloud);
    Points const& q = queryCloud(n);
    for (auto _ : state) {
        for (auto const& p : q)
            benchmark::DoNotOptimize(tree.nearest(static_cast<float>(p.x), static_cast<float>(p.y)));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}

// The whole job: build over one scan, then the nearest model point of every point of the next scan.
struct KdScanData {
    Points const& cloud;
    Points const& q;
    boost::multi_array<float, 2> array;
    std::vector<float> queries;  // row-major, 2 per point
    testkit::PclCloud2D pcloud;
    explicit KdScanData(int n) : cloud(treeCloud(n)), q(queryCloud(n)), array(toArray(cloud)), pcloud(treeCloudXY(n)) {
        for (auto const& p : q) {
            queries.push_back(static_cast<float>(p.x));
            queries.push_back(static_cast<float>(p.y));
        }
    }
};

long kdScanOurs(KdScanData& d) {
    algo::KDTree tree(d.array, true, -1);
    algo::KDTreeResultVector r;
    std::vector<float> query(2);
    long sum = 0;
    for (size_t i = 0; i < d.q.size(); ++i) {
        query[0] = d.queries[2 * i];
        query[1] = d.queries[2 * i + 1];
        tree.n_nearest(query, 1, r);
        sum += r[0].index;
    }
    return sum;
}

long kdScanFlann(KdScanData& d, std::vector<int>& idx, std::vector<float>& dist) {
    flann::Matrix<float> data(d.array.data(), d.array.shape()[0], 2);
    flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(13));
    index.buildIndex();
    size_t const n = d.q.size();
    flann::Matrix<float> qm(d.queries.data(), n, 2);
    flann::Matrix<int> im(idx.data(), n, 1);
    flann::Matrix<float> dm(dist.data(), n, 1);
    index.knnSearch(qm, im, dm, 1, flann::SearchParams(-1, 0.0f, false));
    long sum = 0;
    for (size_t i = 0; i < n; ++i) sum += idx[i];
    return sum;
}

// PCL's side (test kit: PclKdScan): a fresh KdTreeFLANN over the cloud, then nearestKSearch of every
// query point into the scan object's buffers.
long kdScanPcl(KdScanData const& d, testkit::PclKdScan& scan) { return scan.run(d.pcloud, d.queries); }

void BM_KdScan_Ours(benchmark::State& state) {
    KdScanData d(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kdScanOurs(d));
}

void BM_KdScan_Flann(benchmark::State& state) {
    KdScanData d(static_cast<int>(state.range(0)));
    std::vector<int> idx(d.q.size());
    std::vector<float> dist(d.q.size());
    for (auto _ : state) benchmark::DoNotOptimize(kdScanFlann(d, idx, dist));
}

void BM_KdScan_Pcl(benchmark::State& state) {
    KdScanData d(static_cast<int>(state.range(0)));
    testkit::PclKdScan scan;
    for (auto _ : state) benchmark::DoNotOptimize(kdScanPcl(d, scan));
}

void BM_Icp_OursPointToPoint(benchmark::State& state) {
    runPairs(state, [](Pair const& p) { return oursIcp(p, 0); });
}
void BM_Icp_OursPointToPlane(benchmark::State& state) {
    runPairs(state, [](Pair const& p) { return oursIcp(p, 1); });
}
// PCL under our schedule, cap and stop rule (the fair comparison for point-to-point).
void BM_Icp_PclSameRules(benchmark::State& state) { runPairs(state, pclIcpSame); }
// PCL's own loop: fixed 0.5 m pairing, its own stop rule (not the same work as ours).
void BM_Icp_PclOwnRules(benchmark::State& state) { runPairs(state, pclIcp); }
void BM_GridScanMatching(benchmark::State& state) { runPairs(state, gridMatch); }

// Argument 0 stands for the real log's pairs.
void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {500, 1000, 2000}) b->Arg(n);
}
void sizesAndLog(benchmark::internal::Benchmark* b) {
    sizes(b);
    b->Arg(0);
}

void scanSizes(benchmark::internal::Benchmark* b) {
    for (int n : {500, 1000, 2000, 4000}) b->Arg(n);
}

BENCHMARK(BM_KdScan_Ours)->Apply(scanSizes);
BENCHMARK(BM_KdScan_Flann)->Apply(scanSizes);
BENCHMARK(BM_KdScan_Pcl)->Apply(scanSizes);
BENCHMARK(BM_KdBuild_Ours)->Apply(sizes);
BENCHMARK(BM_KdBuild_Flann)->Apply(sizes);
BENCHMARK(BM_KdBuild_Pcl)->Apply(sizes);
BENCHMARK(BM_KdQuery_Ours)->Apply(sizes);
BENCHMARK(BM_KdQuery_Flann)->Apply(sizes);
BENCHMARK(BM_KdQuery_Pcl)->Apply(sizes);
BENCHMARK(BM_Icp_OursPointToPoint)->Apply(sizesAndLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icp_OursPointToPlane)->Apply(sizesAndLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icp_PclSameRules)->Apply(sizesAndLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icp_PclOwnRules)->Apply(sizesAndLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScanMatching)->Apply(sizes)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------------
// Summary of ratios, from the median of several timed runs of the same work.

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Median wall time of several runs of the same work.
double medianMs(std::function<void()> const& work, int runs = 7) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        auto const t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(times);
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Median processor time of each piece of work (all single-threaded), the pieces run in turn in every
// round so that a change of load on the machine hits all of them alike. The machine may be shared:
// the median, not the best, is what is reported.
std::vector<double> interleavedMedianMs(std::vector<std::function<void()>> const& works, int rounds) {
    std::vector<std::vector<double>> times(works.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < works.size(); ++i) {
            double const t0 = cpuMs();
            works[i]();
            times[i].push_back(cpuMs() - t0);
        }
    std::vector<double> out;
    for (auto const& t : times) out.push_back(median(t));
    return out;
}

void printSummary() {
    std::printf(
        "\nRatios ours / peer (time; below 1 means ours is faster), processor time, median of 15 "
        "interleaved rounds\n");
    for (int n : {500, 1000, 2000, 4000}) {
        KdScanData d(n);
        std::vector<int> fidx(d.q.size());
        std::vector<float> fdist(d.q.size());
        testkit::PclKdScan pscan;
        int const reps = 40000 / n;
        auto const t = interleavedMedianMs({[&] {
                                                for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(kdScanOurs(d));
                                            },
                                            [&] {
                                                for (int i = 0; i < reps; ++i)
                                                    benchmark::DoNotOptimize(kdScanFlann(d, fidx, fdist));
                                            },
                                            [&] {
                                                for (int i = 0; i < reps; ++i)
                                                    benchmark::DoNotOptimize(kdScanPcl(d, pscan));
                                            }},
                                           15);
        std::printf(
            "  k-d tree whole scan (build + 1-nearest of every point of the next scan), %4zu points: ours "
            "%.1f "
            "us, FLANN batched %.1f us, PCL %.1f us; %.2f x FLANN, %.2f x PCL\n",
            d.cloud.size(), t[0] * 1000 / reps, t[1] * 1000 / reps, t[2] * 1000 / reps, t[0] / t[1],
            t[0] / t[2]);
    }
    std::printf("  (parts of the job, one query point per call for the peers as well:)\n");
    for (int n : {500, 1000, 2000}) {
        Points const& cloud = treeCloud(n);
        Points const& q = queryCloud(n);
        auto array = toArray(cloud);
        testkit::PclCloud2D const pcloud(treeCloudXY(n));
        flann::Matrix<float> data(array.data(), array.shape()[0], 2);
        double const b_ours = medianMs([&] {
            for (int i = 0; i < 100; ++i) algo::KDTree tree(array, true, -1);
        });
        double const b_flann = medianMs([&] {
            for (int i = 0; i < 100; ++i) {
                flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(13));
                index.buildIndex();
            }
        });
        double const b_pcl = medianMs([&] {
            for (int i = 0; i < 100; ++i) testkit::PclKdTree2D tree(pcloud);
        });
        algo::KDTree tree(array, true, -1);
        flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(13));
        index.buildIndex();
        testkit::PclKdTree2D ptree(pcloud);
        double const q_ours = medianMs([&] {
            algo::KDTreeResultVector r;
            std::vector<float> query(2);
            for (int i = 0; i < 20; ++i)
                for (auto const& p : q) {
                    query[0] = static_cast<float>(p.x);
                    query[1] = static_cast<float>(p.y);
                    tree.n_nearest(query, 1, r);
                }
        });
        double const q_flann = medianMs([&] {
            float query[2];
            int idx = 0;
            float dist = 0;
            flann::Matrix<float> qm(query, 1, 2);
            flann::Matrix<int> im(&idx, 1, 1);
            flann::Matrix<float> dm(&dist, 1, 1);
            flann::SearchParams params(-1, 0.0f, false);
            for (int i = 0; i < 20; ++i)
                for (auto const& p : q) {
                    query[0] = static_cast<float>(p.x);
                    query[1] = static_cast<float>(p.y);
                    index.knnSearch(qm, im, dm, 1, params);
                }
        });
        double const q_pcl = medianMs([&] {
            ptree.prepare(1);
            for (int i = 0; i < 20; ++i)
                for (auto const& p : q) ptree.nearest(static_cast<float>(p.x), static_cast<float>(p.y), 1);
        });
        int const k = 10;
        double const k_ours = medianMs([&] {
            algo::KDTreeResultVector r;
            std::vector<float> query(2);
            for (int i = 0; i < 5; ++i)
                for (auto const& p : q) {
                    query[0] = static_cast<float>(p.x);
                    query[1] = static_cast<float>(p.y);
                    tree.n_nearest(query, k, r);
                }
        });
        double const k_flann = medianMs([&] {
            float query[2];
            int idx[10];
            float dist[10];
            flann::Matrix<float> qm(query, 1, 2);
            flann::Matrix<int> im(idx, 1, k);
            flann::Matrix<float> dm(dist, 1, k);
            flann::SearchParams params(-1, 0.0f, false);
            for (int i = 0; i < 5; ++i)
                for (auto const& p : q) {
                    query[0] = static_cast<float>(p.x);
                    query[1] = static_cast<float>(p.y);
                    index.knnSearch(qm, im, dm, k, params);
                }
        });
        double const k_pcl = medianMs([&] {
            ptree.prepare(k);
            for (int i = 0; i < 5; ++i)
                for (auto const& p : q) ptree.nearest(static_cast<float>(p.x), static_cast<float>(p.y), k);
        });
        std::printf(
            "  k-d tree, %4zu points: build %.2f vs FLANN, %.2f vs PCL; 1-nearest query %.2f vs FLANN, %.2f "
            "vs "
            "PCL; 10-nearest query %.2f vs FLANN, %.2f vs PCL\n",
            cloud.size(), b_ours / b_flann, b_ours / b_pcl, q_ours / q_flann, q_ours / q_pcl,
            k_ours / k_flann, k_ours / k_pcl);
    }
    for (int n : {500, 1000, 2000, 0}) {
        auto const& pairs = pairsFor(n);
        if (pairs.empty()) continue;
        auto timePairs = [&](std::function<Pose(Pair const&)> const& m) {
            return medianMs(
                       [&] {
                           for (auto const& p : pairs) m(p);
                       },
                       n == 0 ? 2 : 5) /
                   static_cast<double>(pairs.size());
        };
        auto p2p = [](Pair const& p) { return oursIcp(p, 0); };
        auto p2l = [](Pair const& p) { return oursIcp(p, 1); };
        double const t_p2l = timePairs(p2l), t_pcl = timePairs(pclIcp);
        Errors const e_p2p = errorsOf(pairs, p2p), e_p2l = errorsOf(pairs, p2l),
                     e_pcl = errorsOf(pairs, pclIcp);
        char label[64];
        if (n > 0)
            std::snprintf(label, sizeof(label), "synthetic %d beams", n);
        else
            std::snprintf(label, sizeof(label), "real log (intel), %zu pairs", pairs.size());
        auto const same = interleavedMedianMs({[&] {
                                                 for (auto const& p : pairs) benchmark::DoNotOptimize(p2p(p));
                                             },
                                             [&] {
                                                 for (auto const& p : pairs)
                                                     benchmark::DoNotOptimize(pclIcpSame(p));
                                             }},
                                            n == 0 ? 3 : 9);
        double const t_p2p = same[0] / static_cast<double>(pairs.size());
        double const t_same = same[1] / static_cast<double>(pairs.size());
        Errors const e_same = errorsOf(pairs, pclIcpSame);
        std::printf(
            "  ICP point-to-point, %s, same schedule, cap and stop rule, PCL 2-D estimator: ours %.3f ms, "
            "PCL "
            "%.3f ms, %.2f x PCL; median xy error %.1f / %.1f mm, p95 %.1f / %.1f mm, median theta %.2f / "
            "%.2f mrad\n",
            label, t_p2p, t_same, t_p2p / t_same, e_p2p.median_xy * 1000, e_same.median_xy * 1000,
            e_p2p.p95_xy * 1000, e_same.p95_xy * 1000, e_p2p.median_theta * 1000, e_same.median_theta * 1000);
        std::printf(
            "  (PCL's own loop below: fixed 0.5 m pairing, 3-D estimator, its own stop rule; not the same "
            "work)\n");
        std::printf(
            "  ICP, %s: point-to-point %.3f ms (%.2f x PCL), point-to-plane %.3f ms (%.2f x PCL), PCL %.3f "
            "ms\n",
            label, t_p2p, t_p2p / t_pcl, t_p2l, t_p2l / t_pcl, t_pcl);
        std::printf(
            "       median xy error: point-to-point %.1f mm, point-to-plane %.1f mm, PCL %.1f mm; "
            "p95 %.1f / %.1f / %.1f mm; median theta %.2f / %.2f / %.2f mrad\n",
            e_p2p.median_xy * 1000, e_p2l.median_xy * 1000, e_pcl.median_xy * 1000, e_p2p.p95_xy * 1000,
            e_p2l.p95_xy * 1000, e_pcl.p95_xy * 1000, e_p2p.median_theta * 1000, e_p2l.median_theta * 1000,
            e_pcl.median_theta * 1000);
        if (n > 0) {
            double const t_grid = timePairs(gridMatch);
            Errors const e_grid = errorsOf(pairs, gridMatch);
            std::printf(
                "       grid scan matching (default stages): %.2f ms per scan, median xy error %.1f mm\n",
                t_grid, e_grid.median_xy * 1000);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: both sides are measured on one core (processor time of the
    // whole process), where extra threads only spin.
    omp_set_num_threads(1);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
