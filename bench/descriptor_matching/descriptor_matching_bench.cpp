// Descriptor matching: the comparer's exhaustive search (with and without the mutual check) and the
// matcher's six methods beside OpenCV's BFMatcher on the same unit descriptors; the neighbourhood vote
// beside the exact 8-nearest search of OpenCV's FLANN that it contains. Match counts are counters beside
// the times; after the runs, ratios of interleaved medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

#include "interleaved_timing.h"
#include "yqKeyspotCheck/comparer/xfeat_compare.h"
#include "yqKeyspotCheck/matcher/xfeat_compare.h"

namespace {

// Column count of both matrices and first figure of the descriptor shape given to the comparer.
// The summary line spells out D=64 as text, so a new value has to be changed there too.
constexpr int kBenchDim = 64;

// n unit descriptors; the second set is the first with a little noise, in reverse order, so every
// descriptor has one true partner.
struct BenchDescriptors {
    cv::Mat m1;
    cv::Mat m2;
    XFEAT_API::Xfeat f1;
    XFEAT_API::Xfeat f2;
    explicit BenchDescriptors(int n) {
        cv::RNG rng(42);
        m1.create(n, kBenchDim, CV_32F);
        rng.fill(m1, cv::RNG::NORMAL, 0.0, 1.0);
        cv::Mat noise(n, kBenchDim, CV_32F);
        // Noise of 0.05 against components of 1.0 leaves partners at a cosine of about 0.999, or
        // an L2 distance near 0.05, while unrelated rows lie near 1.41. The true partner is
        // therefore clearly the nearest.
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.05);
        cv::Mat moved = m1 + noise;
        m2.create(n, kBenchDim, CV_32F);
        // Row r of m2 comes from row n-1-r of m1: with n = 512, row 0 pairs with row 511.
        for (int r = 0; r < n; ++r) {
            moved.row(n - 1 - r).copyTo(m2.row(r));
        }
        // Normalised after the noise, which changes the lengths. Each row is a header onto the
        // matrix data, so the division writes in place. At unit length, ranking by L2 distance and
        // by dot product agree, since d² = 2 - 2·cos.
        for (cv::Mat* m : {&m1, &m2}) {
            for (int r = 0; r < n; ++r) {
                cv::Mat row = m->row(r);
                row /= cv::norm(row);
            }
        }
        // Copied only once the rows are final, so that the comparer sees the same numbers as the
        // code that takes the matrices.
        f1.descriptors = {kBenchDim, 1, 1, n, std::vector<float>(m1.begin<float>(), m1.end<float>())};
        f2.descriptors = {kBenchDim, 1, 1, n, std::vector<float>(m2.begin<float>(), m2.end<float>())};
    }
};

// The first call builds all three sets, so callers fetch theirs before the timed loop. Any n other
// than 512 or 2048 gets the 4096 set; a new size in the argument list needs its own set here.
BenchDescriptors const& benchSet(int n) {
    static BenchDescriptors const s512(512), s2048(2048), s4096(4096);
    return n == 512 ? s512 : n == 2048 ? s2048 : s4096;
}

void BM_Compare(benchmark::State& state) {
    auto const& d = benchSet(static_cast<int>(state.range(0)));
    yqkeyspot::XfeatComparer const comparer({0.8f, 0.9f, true, state.range(1) != 0});
    int count = 0;
    for (auto _ : state) {
        count = comparer.Compare(d.f1, d.f2).match_count;
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = count;
}
// Six runs: three sizes, each without (0) and with (1) the mutual check. Doubling n quadruples the
// pairs, from about 4.2 million at 2048 to 16.8 million at 4096.
BENCHMARK(BM_Compare)->ArgsProduct({{512, 2048, 4096}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_MatcherMethod(benchmark::State& state) {
    auto const& d = benchSet(2048);
    XFEAT_API::MatcherConfig config;
    // The benchmark argument is cast straight to the enum, so the range 0 to 5 registered below
    // must follow the enum's values.
    config.method = static_cast<XFEAT_API::MatchMethod>(state.range(0));
    XFEAT_API::XfeatMatcher const matcher(config);
    std::vector<cv::DMatch> matches;
    for (auto _ : state) {
        matcher.match(d.m1, d.m2, matches);
    }
    state.SetLabel(XFEAT_API::XfeatMatcher::getMethodName(config.method));
    state.counters["matches"] = static_cast<double>(matches.size());
}
BENCHMARK(BM_MatcherMethod)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_OpenCvBfCrossMatch(benchmark::State& state) {
    auto const& d = benchSet(2048);
    // With cross-checking on, a pair is kept only if each side is the other's nearest, the
    // counterpart of the mutual methods.
    cv::BFMatcher bf(cv::NORM_L2, true);
    std::vector<cv::DMatch> matches;
    for (auto _ : state) {
        bf.match(d.m1, d.m2, matches);
    }
    state.counters["matches"] = static_cast<double>(matches.size());
}
BENCHMARK(BM_OpenCvBfCrossMatch)->Unit(benchmark::kMillisecond);

void BM_OpenCvBfKnn(benchmark::State& state) {
    auto const& d = benchSet(2048);
    // Cross-checking must be off here: OpenCV accepts it only for k = 1, and this search asks for
    // 2.
    cv::BFMatcher bf(cv::NORM_L2, false);
    std::vector<std::vector<cv::DMatch>> knn;
    for (auto _ : state) {
        knn.clear();  // knnMatch appends
        bf.knnMatch(d.m1, d.m2, knn, 2);
    }
    state.counters["lists"] = static_cast<double>(knn.size());
}
BENCHMARK(BM_OpenCvBfKnn)->Unit(benchmark::kMillisecond);

// n matches of a translated scene with a tenth of them wrong.
struct VoteScene {
    std::vector<cv::Point2f> k1;
    std::vector<cv::Point2f> k2;
    std::vector<cv::DMatch> matches;
    explicit VoteScene(int n) {
        cv::RNG rng(7);
        for (int i = 0; i < n; ++i) {
            cv::Point2f const p(rng.uniform(0.0f, 640.0f), rng.uniform(0.0f, 480.0f));
            k1.push_back(p);
            // Indices 0, 10, 20 and so on get a random target, 200 of 2000; the others all move by
            // (8, 3).
            k2.push_back(i % 10 == 0 ? cv::Point2f(rng.uniform(0.0f, 640.0f), rng.uniform(0.0f, 480.0f))
                                     : p + cv::Point2f(8.0f, 3.0f));
            matches.emplace_back(i, i, 0.0f);
        }
    }
};

VoteScene const& voteScene() {
    static VoteScene const scene(2000);
    return scene;
}

void BM_Vote(benchmark::State& state) {
    auto const& s = voteScene();
    std::vector<cv::DMatch> out;
    int kept = 0;
    for (auto _ : state) {
        kept = XFEAT_API::filterGeometricallyConsistentMatches(s.k1, s.k2, s.matches, out, 0.5f, false);
    }
    state.counters["kept"] = kept;
}
BENCHMARK(BM_Vote)->Unit(benchmark::kMillisecond);

// The part of the vote that FLANN can do: the 8 nearest other matches of each, exactly.
void BM_FlannExact8Nearest(benchmark::State& state) {
    auto const& s = voteScene();
    // Wraps the scene's points as an n x 2 matrix without copying, so the scene must outlive it;
    // the static one does. The cast is needed because cv::Mat takes a non-const pointer.
    cv::Mat points(static_cast<int>(s.k1.size()), 2, CV_32F, const_cast<cv::Point2f*>(s.k1.data()));
    cv::Mat indices;
    cv::Mat dists;
    for (auto _ : state) {
        // Built inside the loop, so the time covers making the index as well as searching it.
        cv::flann::Index index(points, cv::flann::LinearIndexParams());
        // Asks for 9 because every point is also in the index and finds itself at distance 0,
        // which leaves 8 others.
        index.knnSearch(points, indices, dists, 9, cv::flann::SearchParams());
    }
    state.counters["rows"] = indices.rows;
}
BENCHMARK(BM_FlannExact8Nearest)->Unit(benchmark::kMillisecond);

void printDescriptorRatios() {
    auto const& d = benchSet(2048);
    yqkeyspot::XfeatComparer const mutual({0.8f, 0.9f, true, true});
    XFEAT_API::MatcherConfig config;
    config.method = XFEAT_API::MUTUAL_NN;
    XFEAT_API::XfeatMatcher const matcher(config);
    cv::BFMatcher bf(cv::NORM_L2, true);
    std::vector<cv::DMatch> a;
    std::vector<cv::DMatch> b;
    int compared = 0;
    // Times come back in the order of the lambdas. The captured counts and vectors keep the
    // results of the last run for the line printed below.
    auto const t =
        benchkit::interleavedMedianNs({[&] { compared = mutual.Compare(d.f1, d.f2).match_count; },
                                       [&] { matcher.match(d.m1, d.m2, a); }, [&] { bf.match(d.m1, d.m2, b); }},
                                      5);
    // Nanoseconds divided by 1e6 give milliseconds. A ratio above 1 means slower than BFMatcher:
    // 30 ms against 20 ms prints 1.50.
    std::printf(
        "N=2048 D=64: Compare(mutual) %.1f ms (%d matches), matcher mutual_nn %.1f ms (%zu), "
        "BFMatcher cross-checked %.1f ms (%zu); Compare / BFMatcher = %.2f, mutual_nn / BFMatcher = %.2f\n",
        t[0] / 1e6, compared, t[1] / 1e6, a.size(), t[2] / 1e6, b.size(), t[0] / t[2], t[1] / t[2]);
    auto const& s = voteScene();
    cv::Mat points(static_cast<int>(s.k1.size()), 2, CV_32F, const_cast<cv::Point2f*>(s.k1.data()));
    std::vector<cv::DMatch> out;
    cv::Mat indices;
    cv::Mat dists;
    auto const v = benchkit::interleavedMedianNs(
        {[&] { XFEAT_API::filterGeometricallyConsistentMatches(s.k1, s.k2, s.matches, out, 0.5f, false); },
         [&] {
             cv::flann::Index index(points, cv::flann::LinearIndexParams());
             index.knnSearch(points, indices, dists, 9, cv::flann::SearchParams());
         }},
        5);
    std::printf(
        "vote n=2000: %.1f ms (%zu kept of 2000, 200 wrong), FLANN exact 8-nearest %.1f ms; vote / FLANN "
        "= %.2f\n",
        v[0] / 1e6, out.size(), v[1] / 1e6, v[0] / v[1]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so anything left is a mistyped option
    // and ends the program before any run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Does its own timing, so it prints whichever benchmarks a filter selected.
    printDescriptorRatios();
    return 0;
}
