// The navigation library's matching, per scan, on the test kit's site:
//  - one full level of the brute-force scan matcher: 9 x 9 x 9 = 729 candidates, 360 scan points,
//    scored by the map cells and by the segment observer;
//  - MapMatching::match (grid check with a zero window, then its point-to-plane ICP) beside PCL's
//    point-to-plane ICP (the test kit's PclPlaneIcp, with our normals and a 0.5 m pairing distance) from
//    the same 20 starts 10 cm and 3 degrees off: time and median error;
//  - isolatedPointsFilter (3 neighbours within 0.1 m) beside PCL's RadiusOutlierRemoval (radius 0.1 m,
//    2 neighbours besides the point itself) on a 720-point scan with 60 stray points: time, and how many
//    points the two keep differently.
// Ratios are printed after the runs (interleaved medians).

#include <benchmark/benchmark.h>

#if YQ_BENCH_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "../interleaved_timing.h"
#include "kit/pcl_bench_peers.h"
#include "kit/pcl_icp_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "loc/grid_map.h"
#include "loc/observe_model_segs.h"
#include "nav/map_matching.h"
#include "nav/scan_match.h"
#include "nav/scan_points_filter.h"

namespace {

using NavPose = yqind_libs::OrientedPoint;
constexpr double kNmDeg = M_PI / 180.0;

// The shared input of this file's benchmarks. truth, start and scans run in parallel: entry k of
// each belongs to the same pose. map and map_points hold the same wall points in the two
// libraries' types, and filter_scan and filter_scan_kit likewise hold one scan in one order, which
// the summary needs when it reads PCL's kept indices against filter_scan.
struct MatchingSite {
    testkit::World world = testkit::World::testSite();
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    std::vector<yqind_libs::PointTrust> map;
    std::vector<testkit::Vec2> map_points;
    NavPose ref{6.0, 4.5, 0.3};
    yqind_libs::PointList scan360;  // seen from ref (+) (0.15, -0.1, 4 deg)
    std::vector<testkit::Pose2> truth;
    std::vector<NavPose> start;
    std::vector<yqind_libs::PointList> scans;
    std::vector<testkit::Vec2> filter_scan_kit;
    yqind_libs::PointList filter_scan;
};

yqind_libs::PointList navPoints(std::vector<testkit::Vec2> const& in) {
    yqind_libs::PointList out;
    for (auto const& p : in) out.emplace_back(p.x, p.y);
    return out;
}

// Built on the first call and kept until exit, so the runs and the summary read the same data. The
// reference is const: a matcher that wants a map it may write to has to take a copy, as FullLevel
// does.
MatchingSite const& site() {
    static MatchingSite const s = [] {
        MatchingSite m;
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(m.world, 0.05, 1.0);
        m.map_points = testkit::mapPoints(grid);
        for (auto const& p : m.map_points) m.map.emplace_back(p.x, p.y, 100);
        m.prob.originX = m.trust.originX = grid.origin_x;
        m.prob.originY = m.trust.originY = grid.origin_y;
        m.prob.resolution = m.trust.resolution = grid.resolution;
        m.prob.width = m.trust.width = grid.width;
        m.prob.height = m.trust.height = grid.height;
        // Cells are stored row by row, so y picks the outer index and x the inner one. The
        // start-pose check below indexes them the same way.
        m.prob.cells.assign(grid.height, std::vector<uint8_t>(grid.width, 0));
        m.prob.computeProbMap(navPoints(m.map_points));
        m.trust.cells.assign(grid.height, std::vector<uint8_t>(grid.width, 100));

        testkit::LidarConfig c360;
        c360.beams = 360;
        testkit::SimLidar lidar360(m.world, c360);
        testkit::Pose2 const t360 = testkit::compose({m.ref.x, m.ref.y, m.ref.theta}, {0.15, -0.1, 4 * kNmDeg});
        m.scan360 = navPoints(lidar360.scan(t360).points_robot);

        testkit::SimLidar lidar(m.world, testkit::LidarConfig());
        // A fixed seed keeps the poses and stray points the same from run to run with one standard
        // library. The strays are drawn from this generator after the poses, so changing the
        // number of poses or the draw ranges also moves the strays.
        std::mt19937 rng(87);
        std::uniform_real_distribution<double> dir(-M_PI, M_PI), head(-M_PI, M_PI), ux(2.0, 22.0), uy(2.0, 12.0);
        // The loop counts accepted poses, not draws: a rejected pose leaves truth, start and scans
        // untouched, so the three stay the same length.
        while (m.truth.size() < 20) {
            testkit::Pose2 const t{ux(rng), uy(rng), head(rng)};
            // The lookup has no bounds check, so the ranges of ux and uy must stay inside the
            // grid. A cell that computeProbMap left above zero rejects the pose.
            if (!m.prob.cells.empty() && m.prob.cells[yqind_libs::nearestCell(t.y, m.prob.originY, 0.05)]
                                                     [yqind_libs::nearestCell(t.x, m.prob.originX, 0.05)] > 0)
                continue;  // too near a wall
            // The start is moved by 0.1 m in a random direction, so its distance from the truth is
            // the same for each pose and only the side differs.
            double const a = dir(rng);
            m.truth.push_back(t);
            // The truth has already been pushed, so its size is 1 for the first pose and the
            // heading error is +3 degrees; for the second it is 2 and the error is -3. Twenty
            // poses give ten of each sign. Moving the push below this line would swap the signs.
            m.start.emplace_back(t.x + 0.1 * std::cos(a), t.y + 0.1 * std::sin(a),
                                 t.theta + (m.truth.size() % 2 ? 3.0 : -3.0) * kNmDeg);
            m.scans.push_back(navPoints(lidar.scan(t).points_robot));
        }

        testkit::LidarConfig c720;
        c720.beams = 720;
        testkit::SimLidar lidar720(m.world, c720);
        m.filter_scan_kit = lidar720.scan({6.0, 4.5, 0.3}).points_robot;
        std::uniform_real_distribution<double> stray(-6.0, 6.0);
        // The strays are given in the robot's frame, spread over a 12 x 12 m square around it, and
        // come after the real returns in the list.
        for (int i = 0; i < 60; ++i) m.filter_scan_kit.push_back({stray(rng), stray(rng)});
        m.filter_scan = navPoints(m.filter_scan_kit);
        return m;
    }();
    return s;
}

// ---------------------------------------------------------------- one full level

struct FullLevel {
    // An own, writable copy of the map. It has to be declared before observer, because members are
    // built in declaration order and the observer is built from it.
    yqind_libs::GridMapProb prob = site().prob;
    yqind_libs::LaserSegsObserver observer{prob, site().trust};
    yqind_libs::scanMatch m;
    NavPose const window{0.12, -0.08, 3 * kNmDeg};
    // Does the set-up once, outside the timed call. The matcher then holds pointers to this
    // object's own prob and observer, so a FullLevel must stay where it was built: a copy would
    // still point into the first one.
    explicit FullLevel(bool segs) {
        m.m_segs_observer = &observer;
        m.processScanMatching(&prob, site().scan360, site().ref, window, segs, -1);
    }
    double operator()() {
        // Put back before each search, so that a repetition starts from the same offset whatever
        // the last search left there.
        m.m_offset = window;
        // Step and range for x, y and heading: 0.12 / 0.03, 0.08 / 0.02 and 3 / 0.75 each give 4
        // steps to a side, so 4 + 1 + 4 = 9 values per axis. The 729 in the counters and in the
        // summary is written out by hand and has to follow these numbers.
        return m.bruteForceSearch(0.03, 0.12, 0.02, 0.08, 0.75 * kNmDeg, 3 * kNmDeg);
    }
};

void BM_NavScanMatchFullLevelGrid(benchmark::State& s) {
    FullLevel run(false);
    for (auto _ : s) benchmark::DoNotOptimize(run());
    // kIsRate divides the total by the elapsed time: at 2 ms an iteration, 729 candidates give
    // 364,500 per second.
    s.counters["candidates/s"] = benchmark::Counter(729.0 * s.iterations(), benchmark::Counter::kIsRate);
}
void BM_NavScanMatchFullLevelSegments(benchmark::State& s) {
    FullLevel run(true);
    for (auto _ : s) benchmark::DoNotOptimize(run());
    s.counters["candidates/s"] = benchmark::Counter(729.0 * s.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NavScanMatchFullLevelGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavScanMatchFullLevelSegments)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- map matching beside PCL

struct NavMapMatch {
    yqind_libs::MapMatching mm{true, true};
    NavMapMatch() { mm.loadMap(site().map, true); }
    // The pose goes in as the start and comes out as the fit, so it is a fresh copy on each call;
    // site().start stays unchanged for the next round.
    NavPose run(size_t k) {
        NavPose pose = site().start[k], window(0, 0, 0);
        double score = 0;
        mm.match(site().scans[k], window, pose, score);
        return pose;
    }
};

struct PclMapMatch {
    std::unique_ptr<testkit::PclPlaneIcp> icp;
    PclMapMatch() {
        // A matcher built just to obtain the normals. navPoints keeps the order of map_points, so
        // the normals and the points handed to PCL come from lists in the same order.
        yqind_libs::SimpleIcp ours;
        ours.build(navPoints(site().map_points), 1);
        std::vector<testkit::Vec2> normals;
        for (auto const& n : ours.getNormals()) normals.push_back({n.x, n.y});
        testkit::PlaneIcpRules rules;
        rules.inlierDistance = 0.5;
        icp = std::make_unique<testkit::PclPlaneIcp>(site().map_points, normals, rules);
    }
    NavPose run(size_t k) {
        std::vector<testkit::Vec2> scan;
        for (auto const& p : site().scans[k]) scan.push_back({p.x, p.y});
        NavPose const& st = site().start[k];
        testkit::Pose2 const r = icp->fit(scan, {st.x, st.y, st.theta});
        return NavPose(r.x, r.y, r.theta);
    }
};

void BM_NavMapMatchingMatch(benchmark::State& s) {
    NavMapMatch nav;
    size_t k = 0;
    // Going round the starts makes the reported time an average over them instead of the cost of
    // one easy or hard start.
    for (auto _ : s) benchmark::DoNotOptimize(nav.run(k++ % site().scans.size()));
}
void BM_PclPointToPlaneIcp(benchmark::State& s) {
    PclMapMatch pcl_side;
    size_t k = 0;
    for (auto _ : s) benchmark::DoNotOptimize(pcl_side.run(k++ % site().scans.size()));
}
BENCHMARK(BM_NavMapMatchingMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclPointToPlaneIcp)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- isolated points beside PCL

// PCL's RadiusOutlierRemoval (test kit): at least 2 other points within 0.1 m, set up per call.
std::vector<int> pclRadiusKept(testkit::PclCloud2D const& cloud) { return testkit::pclRadiusKept(cloud, 0.1, 2); }

yqind_libs::PointList navIsolated() { return yqind_libs::isolatedPointsFilter(site().filter_scan, 3, 0.1, 0.0); }

void BM_NavIsolatedPointsFilter(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(navIsolated());
}
void BM_PclRadiusOutlierRemoval(benchmark::State& s) {
    // The cloud is converted once before the loop, so the conversion is not part of PCL's time.
    testkit::PclCloud2D const cloud(site().filter_scan_kit);
    for (auto _ : s) benchmark::DoNotOptimize(pclRadiusKept(cloud));
}
BENCHMARK(BM_NavIsolatedPointsFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PclRadiusOutlierRemoval)->Unit(benchmark::kMicrosecond);

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for the
// 20 starts that is index 10, the 11th smallest. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printSummary() {
    std::printf("\nSide by side (interleaved medians, ours / PCL's):\n");
    {
        FullLevel grid(false), segs(true);
        auto const t = benchkit::interleavedMedianNs({[&] { grid(); }, [&] { segs(); }}, 30);
        // Points times candidates over nanoseconds, times 1e3, gives millions per second: 729 x
        // 360 = 262,440 in 2 ms is 131.2 M/s. The scan's real size is used, so the rate stays
        // right if the scan holds fewer points than beams.
        std::printf(
            "  one 729-candidate level, 360 points: grid scoring %.2f ms (%.2f M candidates x points/s), "
            "segment scoring %.2f ms\n",
            t[0] / 1e6, 729.0 * site().scan360.size() / t[0] * 1e3, t[1] / 1e6);
    }
    {
        NavMapMatch nav;
        PclMapMatch pcl_side;
        size_t const n = site().scans.size();
        std::vector<double> e_nav, e_pcl, h_nav, h_pcl;
        // The errors come from a pass of their own, one fit per start, apart from the timed runs
        // below.
        for (size_t k = 0; k < n; ++k) {
            NavPose const a = nav.run(k), b = pcl_side.run(k);
            testkit::Pose2 const& t = site().truth[k];
            e_nav.push_back(std::hypot(a.x - t.x, a.y - t.y));
            e_pcl.push_back(std::hypot(b.x - t.x, b.y - t.y));
            // Headings are drawn from the whole circle, so fit and truth can lie on either side of
            // the ±pi seam; the wrap keeps such a pair from counting as nearly a full turn.
            h_nav.push_back(std::fabs(testkit::wrapAngle(a.theta - t.theta)));
            h_pcl.push_back(std::fabs(testkit::wrapAngle(b.theta - t.theta)));
        }
        // Each side has its own counter, so both go through the starts in the same order however
        // their calls are interleaved.
        size_t k = 0, j = 0;
        auto const t = benchkit::interleavedMedianNs({[&] { nav.run(k++ % n); }, [&] { pcl_side.run(j++ % n); }}, 60);
        // The floor of 1e-9 m keeps the last ratio finite should PCL's median error be zero.
        std::printf(
            "  MapMatching::match / PCL point-to-plane ICP, 20 starts 10 cm and 3 deg off: time %.2f ms / "
            "%.2f ms, ratio %.2f; median error %.2f cm, %.3f deg / %.2f cm, %.3f deg, position error ratio "
            "%.2f\n",
            t[0] / 1e6, t[1] / 1e6, t[0] / t[1], 100 * median(e_nav), median(h_nav) / kNmDeg, 100 * median(e_pcl),
            median(h_pcl) / kNmDeg, median(e_nav) / std::max(median(e_pcl), 1e-9));
    }
    {
        yqind_libs::PointList const ours = navIsolated();
        testkit::PclCloud2D const cloud(site().filter_scan_kit);
        std::vector<int> const theirs = pclRadiusKept(cloud);
        // Our filter returns points and PCL's returns indices, so both results are turned into
        // coordinate pairs. The comparison is exact, which works as long as the filter hands
        // coordinates back unchanged; points with equal coordinates count once.
        std::set<std::pair<double, double>> a, b;
        for (auto const& p : ours) a.insert({p.x, p.y});
        for (int i : theirs) b.insert({site().filter_scan[i].x, site().filter_scan[i].y});
        int only_ours = 0, only_pcl = 0;
        // Counting both differences shows more than the sizes do: if one side keeps A, B, C and
        // the other B, C, D, both keep three, yet each count is 1.
        for (auto const& p : a) only_ours += b.count(p) ? 0 : 1;
        for (auto const& p : b) only_pcl += a.count(p) ? 0 : 1;
        auto const t = benchkit::interleavedMedianNs({[] { navIsolated(); }, [&] { pclRadiusKept(cloud); }}, 60);
        std::printf(
            "  isolatedPointsFilter / RadiusOutlierRemoval, %zu points: %.1f us / %.1f us, ratio %.2f; kept "
            "%zu / %zu, only ours %d, only PCL's %d\n",
            site().filter_scan.size(), t[0] / 1e3, t[1] / 1e3, t[0] / t[1], a.size(), b.size(), only_ours, only_pcl);
    }
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: both sides on one core.
    omp_set_num_threads(1);
#endif
    // Initialize takes out the flags it knows, so whatever is left counts as a mistake and ends
    // the program before a run starts. The summary is not a registered benchmark: it runs after
    // the others whatever filter was given.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
