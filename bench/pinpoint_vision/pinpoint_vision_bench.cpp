// Tag detection on full camera frames and the square pose solver beside cv::solvePnP.
//
// The solver runs are checked for accuracy on the same noisy corners: each reports the mean position
// error (mm) of its pose against the truth as a counter, so time is read beside accuracy.

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kit/tag_renderer.h"
#include "yqPinpoint/ippe.h"
#include "yqPinpoint/mark_scan.h"

namespace {

// The renderer that draws the tags and the solvers that recover their poses both use this camera,
// so any error reported comes from noise and solver, not from a mismatch of intrinsics.
testkit::TagCamera camera() {
    testkit::TagCamera c;
    c.fx = c.fy = 1100.0;
    c.cx = 955.0;
    c.cy = 545.0;
    return c;
}

// The count may be 0 to 3, as xs has three entries. Three tags get the ids 5, 15 and 25; at 1.8 m
// the offset of 0.45 m is 1100 * 0.45 / 1.8 = 275 pixels, which puts the outer two about that far
// either side of the middle one.
cv::Mat frameWithTags(int count) {
    testkit::TagRenderer renderer(camera());
    std::vector<testkit::TagPlacement> tags;
    double const xs[] = {0.0, -0.45, 0.45};
    for (int i = 0; i < count; ++i) {
        testkit::TagPlacement tag;
        tag.R = testkit::tagRotation(0.3 * i, 0.1, -0.1);
        tag.id = 5 + 10 * i;
        tag.t = cv::Vec3d(xs[i], 0.05, 1.8);
        tags.push_back(tag);
    }
    return renderer.render(tags);
}

void BM_Detect(benchmark::State& state) {
    // Rendered once before the loop, so drawing the picture does not count as detection time.
    cv::Mat const frame = frameWithTags(static_cast<int>(state.range(0)));
    AprilTagAPI detector("tag36h11", [](std::string const&) {});
    detector.setCenterFilter(false, 0.25, 0.75, 0.25, 0.75, {});
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<AprilTagResult> const tags = detector.detect(frame);
        found = tags.size();
        benchmark::DoNotOptimize(found);
    }
    // Read this beside the time: it should equal the Arg, as a quick run that missed tags is no
    // gain.
    state.counters["tags"] = static_cast<double>(found);
}
// Wall time is used, so work done on other threads is not hidden as it would be in the main
// thread's CPU time.
BENCHMARK(BM_Detect)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Noisy corner sets of a 0.3 m tag at 1 to 2.5 m, tilted up to 30 degrees, with their true positions.
struct CornerSet {
    std::vector<cv::Point2f> corners;
    cv::Vec3d t;
};

std::vector<CornerSet> cornerSets() {
    // The fixed seed gives every solver the same 256 corner sets, so their errors can be compared
    // directly. Adding or reordering a draw changes all the sets after it.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> pixelNoise(0.0, 0.2);
    testkit::TagRenderer renderer(camera());
    std::vector<CornerSet> sets;
    for (int i = 0; i < 256; ++i) {
        testkit::TagPlacement tag;
        tag.R = testkit::tagRotation(M_PI * unit(rng), 0.5 * unit(rng), 0.5 * unit(rng));
        double const z = 1.75 + 0.75 * unit(rng);
        // The sideways offset grows with the distance, so it stays bounded in the picture: the
        // tag's centre is at most 0.3 * 1100 = 330 pixels off in x and 220 in y, whether z is 1 or
        // 2.5 m.
        tag.t = cv::Vec3d(0.3 * unit(rng) * z, 0.2 * unit(rng) * z, z);
        CornerSet set;
        for (cv::Point2d const& p : renderer.cornerPixels(tag)) {
            set.corners.emplace_back(static_cast<float>(p.x + pixelNoise(rng)),
                                     static_cast<float>(p.y + pixelNoise(rng)));
        }
        set.t = tag.t;
        sets.push_back(set);
    }
    return sets;
}

void BM_SolveIppe(benchmark::State& state) {
    std::vector<CornerSet> const sets = cornerSets();
    cv::Mat const K = camera().K();
    cv::Mat const D = camera().D();
    double error = 0.0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks through the sets in turn and starts over after the last, so a long run weighs them
        // almost equally.
        CornerSet const& set = sets[i++ % sets.size()];
        auto const poses = QR_POSE::IPPE::solvePnP_(false, 0.3f, set.corners, K, D);
        benchmark::DoNotOptimize(poses.data());
        if (!poses.empty()) {
            // The first pose returned is the one scored. Its translation is the fourth column of a
            // float matrix, unlike OpenCV's double vector below.
            cv::Vec3d const t(poses[0].first.at<float>(0, 3), poses[0].first.at<float>(1, 3),
                              poses[0].first.at<float>(2, 3));
            error += cv::norm(t - set.t);
        }
    }
    // The truth is in metres, so the mean distance is multiplied by 1000 to give millimetres.
    state.counters["err_mm"] = 1000.0 * error / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SolveIppe);

void solveOpenCv(benchmark::State& state, int method) {
    std::vector<CornerSet> const sets = cornerSets();
    cv::Mat const K = camera().K();
    cv::Mat const D = camera().D();
    // Corners of the 0.3 m tag around its centre, in the plane z = 0. solvePnP pairs points by
    // index, so this order has to match that of cornerPixels; a shifted order would give a turned
    // pose.
    std::vector<cv::Point3f> const model = {
        {-0.15f, 0.15f, 0}, {0.15f, 0.15f, 0}, {0.15f, -0.15f, 0}, {-0.15f, -0.15f, 0}};
    double error = 0.0;
    std::size_t i = 0;
    for (auto _ : state) {
        CornerSet const& set = sets[i++ % sets.size()];
        cv::Mat rvec;
        cv::Mat tvec;
        // The false argument means that no starting pose is used, so each solve begins from the
        // corners alone and owes nothing to the set before.
        cv::solvePnP(model, set.corners, K, D, rvec, tvec, false, method);
        benchmark::DoNotOptimize(tvec.data);
        error += cv::norm(cv::Vec3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)) - set.t);
    }
    state.counters["err_mm"] = 1000.0 * error / static_cast<double>(state.iterations());
}

void BM_SolveOpenCvIterative(benchmark::State& state) { solveOpenCv(state, cv::SOLVEPNP_ITERATIVE); }
BENCHMARK(BM_SolveOpenCvIterative);

void BM_SolveOpenCvSqpnp(benchmark::State& state) { solveOpenCv(state, cv::SOLVEPNP_SQPNP); }
BENCHMARK(BM_SolveOpenCvSqpnp);

}  // namespace

BENCHMARK_MAIN();
