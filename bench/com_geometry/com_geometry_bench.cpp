// Com's plane geometry beside installed libraries on the same inputs (compare the times pairwise):
// - FitToRect: Line2D::fitToRect beside cv::clipLine on 4096 segments with integer end points around a
//   640 x 480 image; "disagree" counts the segments one keeps and the other drops: fitToRect returns a
//   segment that passes beside a corner of the rectangle unclipped instead of dropping it, and drops
//   one that only runs along the border, which clipLine keeps.
// - DistFromPnt: Line2D::distFromPnt beside boost::geometry::distance(point, segment), 4096 pairs;
//   "maxdiff" is the largest difference of the two distances.
// - PolygonContains: Polygon::contains beside boost::geometry::covered_by on a convex eight-corner zone,
//   4096 points; "disagree" counts differing answers.
// - GenLaserTraceRun: GenLaserTrace::Run on the intel log's corrected trajectory.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/carmen_log.h"
#include "sceneforge/Com/Line2D.h"
#include "sceneforge/Com/Polygon.h"
#include "sceneforge/GenLaserTrace.h"

namespace {

namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgSegment = bg::model::segment<BgPoint>;
using BgPolygon = bg::model::polygon<BgPoint, false>;  // counter-clockwise, closed
using V = Eigen::Vector2d;

// The three vectors are index-aligned: lines[i] joins a[i] to b[i]. The disagreement count in
// BM_FitToRect_Com relies on that, so entries must be added to all three together.
struct SegmentSet {
    std::vector<Com::Line2D> lines;
    std::vector<cv::Point> a, b;
};

// The function-local static is filled on the first call and reused afterwards, so both clipping
// rows work on identical input and building it stays outside their timed loops. The fixed seed
// makes the set repeatable with the same toolchain.
SegmentSet const& segments() {
    static SegmentSet const set = [] {
        SegmentSet s;
        std::mt19937 rng(11);
        // The ranges reach 200 pixels past the image on each side, which mixes segments that lie
        // inside, cross the border or miss the image entirely.
        std::uniform_int_distribution<int> x(-200, 840), y(-200, 680);
        for (int i = 0; i < 4096; ++i) {
            // C++ leaves the evaluation order of the two draws in each constructor call open, so
            // another compiler may swap x and y. Both libraries still get the same segment,
            // because both forms are copied from p and q.
            cv::Point const p(x(rng), y(rng)), q(x(rng), y(rng));
            s.a.push_back(p);
            s.b.push_back(q);
            s.lines.emplace_back(V(p.x, p.y), V(q.x, q.y));
        }
        return s;
    }();
    return set;
}

void BM_FitToRect_Com(benchmark::State& state) {
    SegmentSet const& s = segments();
    // Both corners belong to the rectangle: a 640 x 480 cv::Size covers pixels 0..639 and 0..479,
    // so using 640 and 480 here would compare two different rectangles.
    V const c1(0, 0), c2(639, 479);
    int kept = 0;
    for (auto _ : state) {
        // Resetting per iteration makes the counter the result of one pass over the set,
        // independent of how many iterations the library chooses.
        kept = 0;
        for (auto const& l : s.lines) {
            Com::Line2D const w = l.fitToRect(c1, c2);
            // A segment counts as kept when the returned line has a length above 1e-8, so a result
            // shrunk to a point counts as dropped. The check after the timed loop must use the
            // same threshold for the two counters to match.
            kept += w.len > 1e-8 ? 1 : 0;
            benchmark::DoNotOptimize(w.pnt1);
        }
    }
    int disagree = 0;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        // clipLine overwrites its point arguments with the clipped ends, so it gets copies; the
        // shared set is const and has to stay unclipped for later passes.
        cv::Point p = s.a[i], q = s.b[i];
        bool const cvKept = cv::clipLine(cv::Size(640, 480), p, q);
        bool const comKept = s.lines[i].fitToRect(c1, c2).len > 1e-8;
        disagree += cvKept != comKept ? 1 : 0;
    }
    state.counters["kept"] = kept;
    state.counters["disagree"] = disagree;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.lines.size()));
}
BENCHMARK(BM_FitToRect_Com);

void BM_FitToRect_OpenCvClipLine(benchmark::State& state) {
    SegmentSet const& s = segments();
    int kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (size_t i = 0; i < s.a.size(); ++i) {
            cv::Point p = s.a[i], q = s.b[i];
            kept += cv::clipLine(cv::Size(640, 480), p, q) ? 1 : 0;
            benchmark::DoNotOptimize(p);
        }
    }
    state.counters["kept"] = kept;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.a.size()));
}
BENCHMARK(BM_FitToRect_OpenCvClipLine);

// Entry i of each vector belongs to the same pair: one segment and one point, each stored in both
// libraries' types.
struct DistanceSet {
    std::vector<Com::Line2D> lines;
    std::vector<BgSegment> bgLines;
    std::vector<V> points;
    std::vector<BgPoint> bgPoints;
};

DistanceSet const& distances() {
    static DistanceSet const set = [] {
        DistanceSet d;
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        for (int i = 0; i < 4096; ++i) {
            V const a(u(rng), u(rng)), b(u(rng), u(rng)), p(u(rng), u(rng));
            d.lines.emplace_back(a, b);
            d.bgLines.emplace_back(BgPoint(a.x(), a.y()), BgPoint(b.x(), b.y()));
            d.points.push_back(p);
            d.bgPoints.emplace_back(p.x(), p.y());
        }
        return d;
    }();
    return set;
}

void BM_DistFromPnt_Com(benchmark::State& state) {
    DistanceSet const& d = distances();
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < d.lines.size(); ++i) sum += d.lines[i].distFromPnt(d.points[i]);
        // Handing the sum to DoNotOptimize keeps the compiler from discarding the distance calls,
        // whose results are otherwise unused.
        benchmark::DoNotOptimize(sum);
    }
    double maxdiff = 0.0;
    for (size_t i = 0; i < d.lines.size(); ++i) {
        // This runs after the timed loop, so the cross-check against Boost adds nothing to the
        // reported time.
        maxdiff = std::max(maxdiff,
                           std::fabs(d.lines[i].distFromPnt(d.points[i]) - bg::distance(d.bgPoints[i], d.bgLines[i])));
    }
    state.counters["maxdiff"] = maxdiff;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.lines.size()));
}
BENCHMARK(BM_DistFromPnt_Com);

void BM_DistFromPnt_BoostDistance(benchmark::State& state) {
    DistanceSet const& d = distances();
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < d.bgLines.size(); ++i) sum += bg::distance(d.bgPoints[i], d.bgLines[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.bgLines.size()));
}
BENCHMARK(BM_DistFromPnt_BoostDistance);

struct ZoneSet {
    std::vector<V> corners;
    BgPolygon bgZone;
    std::vector<V> points;
    std::vector<BgPoint> bgPoints;
};

ZoneSet const& zone() {
    static ZoneSet const set = [] {
        ZoneSet z;
        for (int k = 0; k < 8; ++k) {
            // Corners advance by 45 degrees with a rising angle, which is counter-clockwise with y
            // pointing up and so matches the orientation BgPolygon declares. For k = 0 the corner
            // is about (8.98, 5.30).
            double const a = k * M_PI / 4 + 0.1;
            z.corners.emplace_back(5 + 4 * std::cos(a), 5 + 3 * std::sin(a));
        }
        for (auto const& c : z.corners) bg::append(z.bgZone.outer(), BgPoint(c.x(), c.y()));
        // BgPolygon is a closed type, so the first corner is repeated: its ring holds nine points
        // while the corners vector keeps eight.
        bg::append(z.bgZone.outer(), BgPoint(z.corners.front().x(), z.corners.front().y()));
        std::mt19937 rng(17);
        // The zone lies within x 1..9 and y 2..8, so this wider square yields points on both sides
        // of the border.
        std::uniform_real_distribution<double> u(-1.0, 11.0);
        for (int i = 0; i < 4096; ++i) {
            V const p(u(rng) + 0.013, u(rng) + 0.017);
            z.points.push_back(p);
            z.bgPoints.emplace_back(p.x(), p.y());
        }
        return z;
    }();
    return set;
}

void BM_PolygonContains_Com(benchmark::State& state) {
    ZoneSet const& z = zone();
    // Built once before timing, so the row measures contains alone and not the construction.
    Com::Polygon const polygon(z.corners);
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (auto const& p : z.points) inside += polygon.contains(p) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    int disagree = 0;
    for (size_t i = 0; i < z.points.size(); ++i) {
        disagree += polygon.contains(z.points[i]) != bg::covered_by(z.bgPoints[i], z.bgZone) ? 1 : 0;
    }
    state.counters["inside"] = inside;
    state.counters["disagree"] = disagree;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z.points.size()));
}
BENCHMARK(BM_PolygonContains_Com);

void BM_PolygonContains_BoostCoveredBy(benchmark::State& state) {
    ZoneSet const& z = zone();
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (auto const& p : z.bgPoints) inside += bg::covered_by(p, z.bgZone) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z.bgPoints.size()));
}
BENCHMARK(BM_PolygonContains_BoostCoveredBy);

void BM_GenLaserTraceRun_Intel(benchmark::State& state) {
    genlasertrace::GenLaserTrace trace;
    trace.angleThreshold = 0.35f;
    trace.confirmCount = 3;
    trace.turnRadius = 1.0f;
    trace.segmentLength = 3.0f;
    for (auto const& path : testkit::carmenLogFiles()) {
        // The match is on the whole path, so a directory name containing "intel" qualifies too. If
        // several files match, their poses are appended to one trajectory, subject to the stamp
        // check below.
        if (path.find("intel") == std::string::npos) continue;
        testkit::CarmenLog log;
        if (!testkit::loadCarmenLog(path, log)) break;
        for (auto const& scan : log.scans) {
            // Scaling by 1000 and rounding gives integer stamps: 12.3456 becomes 12346.
            uint64_t const stamp = static_cast<uint64_t>(std::llround(scan.timestamp * 1000.0));
            // Stamps in poses strictly increase. A scan at 12.3459 also rounds to 12346 and is
            // skipped after the one at 12.3456; the empty test must come first because back()
            // needs an element.
            if (!trace.poses.empty() && stamp <= trace.poses.back().stamp) continue;
            trace.poses.push_back(genlasertrace::Pose{static_cast<float>(scan.pose.x), static_cast<float>(scan.pose.y),
                                                      static_cast<float>(scan.pose.theta), stamp});
        }
    }
    // Reached when no path matched, loading failed before any pose was added, or the log had no
    // scans. Returning here keeps Run from being timed on an empty trajectory.
    if (trace.poses.empty()) {
        state.SkipWithError("no intel CARMEN log at ../shared/data/carmen (or YQ_CARMEN_DIR)");
        return;
    }
    size_t routes = 0;
    for (auto _ : state) {
        // The result is destroyed inside the iteration, so freeing the routes is part of the
        // measured time.
        std::vector<genlasertrace::Route> const out = trace.Run();
        routes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["poses"] = static_cast<double>(trace.poses.size());
    state.counters["routes"] = static_cast<double>(routes);
}
BENCHMARK(BM_GenLaserTraceRun_Intel);

}  // namespace

BENCHMARK_MAIN();
