// spotscore: FilterFeature on the stand-in's features of one 640 x 512 image; the filter's texture map
// beside OpenCV's Laplacian followed by a boxFilter of the patch size (what a per-pixel patch mean would
// cost); and a whole run on 200 images drifting 4 pixels per frame, in images per second. After the runs,
// ratios of interleaved medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "interleaved_timing.h"
#include "yqKeyspotCheck/spotscore_eval.h"

namespace {

namespace fs = std::filesystem;

// A ceiling-like texture: blurred noise with bright and dark blocks, larger than one view.
cv::Mat const& spotscoreBenchCanvas() {
    // Drawn once, on the first call, and then shared by all views. The generator's fixed seed
    // gives the same picture in each run, so timings from separate runs can be compared.
    static cv::Mat const canvas = [] {
        cv::Mat noise(1200, 2000, CV_8UC1);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 255);
        cv::Mat blurred;
        cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 3.0);
        for (int k = 0; k < 300; ++k) {
            // The upper bounds are exclusive, so a block reaches at most column 1949 + 49 = 1998
            // and row 1149 + 49 = 1198, inside the 2000 x 1200 canvas.
            cv::Rect const r(rng.uniform(0, 1950), rng.uniform(0, 1150), rng.uniform(10, 50), rng.uniform(10, 50));
            cv::rectangle(blurred, r, cv::Scalar(rng.uniform(0, 2) != 0 ? 230 : 20), cv::FILLED);
        }
        cv::Mat bgr;
        cv::cvtColor(blurred, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }();
    return canvas;
}

// The view moves right by 4 columns per frame: frame 199 covers columns 796 to 1435. Frames above
// 340 would leave the canvas, and cv::Mat would reject the rectangle. The clone gives each view
// its own pixels instead of a window into the shared canvas.
cv::Mat spotscoreBenchView(int frame) { return spotscoreBenchCanvas()(cv::Rect(4 * frame, 100, 640, 512)).clone(); }

// Owns a temporary folder holding the model files and the 200 pictures, plus the first view and
// its features in memory. The destructor removes the folder.
struct SpotscoreBenchData {
    std::string folder;
    XFEAT_API::XfeatHandle handle;
    cv::Mat image;
    std::shared_ptr<XFEAT_API::Xfeat> feat;
    SpotscoreBenchData() {
        char pattern[] = "/tmp/yqbench-spotscore-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::create_directories(folder + "/model");
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before init gets the folder.
        std::ofstream(folder + "/model/model.rknn") << "placeholder\n";
        std::ofstream(folder + "/model/config.json") << "{\"top_k\": 512, \"descriptor_dim\": 64}\n";
        fs::create_directories(folder + "/images");
        for (int i = 0; i < 200; ++i) {
            cv::imwrite(folder + "/images/" + std::to_string(i) + ".png", spotscoreBenchView(i));
        }
        handle = XFEAT_API::init(folder + "/model", folder + "/model");
        image = spotscoreBenchView(0);
        feat = XFEAT_API::getFeat(handle, image);
    }
    ~SpotscoreBenchData() {
        // With an error code, a failed removal does not throw, which in a destructor would end the
        // program.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Built on first use, which includes writing 200 PNG files. Callers therefore fetch it before
// their timed loop.
SpotscoreBenchData& spotscoreBenchData() {
    static SpotscoreBenchData data;
    return data;
}

void BM_FilterFeature(benchmark::State& state) {
    auto& d = spotscoreBenchData();
    spotscore::Options const options;
    int kept = 0;
    for (auto _ : state) {
        // Each pass filters a new Xfeat copied from the shared one; the copy's cost is part of the
        // measured time.
        auto feat = std::make_shared<XFEAT_API::Xfeat>(*d.feat);
        kept = spotscore::FilterFeature(options, d.image, feat).kept_count;
        benchmark::DoNotOptimize(feat);
    }
    state.counters["raw"] = static_cast<double>(d.feat->scores.data.size());
    state.counters["kept"] = kept;
}
BENCHMARK(BM_FilterFeature)->Unit(benchmark::kMillisecond);

void BM_TextureMap(benchmark::State& state) {
    auto& d = spotscoreBenchData();
    for (auto _ : state) {
        benchmark::DoNotOptimize(spotscore::TextureMap(d.image));
    }
}
BENCHMARK(BM_TextureMap)->Unit(benchmark::kMillisecond);

// The same grey picture through OpenCV's Laplacian and a 9 x 9 boxFilter: the texture of every pixel.
void spotscoreOpenCvTexture(cv::Mat const& image, cv::Mat& out) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::Mat grey32;
    grey.convertTo(grey32, CV_32F);
    cv::Mat laplace;
    cv::Laplacian(grey32, laplace, CV_32F, 3);
    // The Laplacian is signed, so its absolute value is taken before averaging; otherwise
    // responses of +8 and -8 would cancel to 0 instead of giving 8. boxFilter normalizes by
    // default, so the result is a mean over 81 pixels, not a sum.
    cv::boxFilter(cv::abs(laplace), out, CV_32F, cv::Size(9, 9));
}

void BM_OpenCvLaplacianBoxFilter(benchmark::State& state) {
    auto& d = spotscoreBenchData();
    cv::Mat out;
    for (auto _ : state) {
        spotscoreOpenCvTexture(d.image, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvLaplacianBoxFilter)->Unit(benchmark::kMillisecond);

// One run of the program on the 200 images (stride 1, no periodic pictures), its lines kept off the
// console.
int spotscoreBenchRun(std::vector<std::string> const& extra) {
    auto& d = spotscoreBenchData();
    std::vector<std::string> args{"spotscore",         "--image-dir",  d.folder + "/images", "--model-dir",
                                  d.folder + "/model", "--config-dir", d.folder + "/model",  "--out",
                                  d.folder + "/out"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers refer to the strings in args, so args must be complete before this loop and
    // outlive the call.
    std::vector<char const*> argv;
    for (auto const& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream sink;
    std::streambuf* const kept = std::cout.rdbuf(sink.rdbuf());
    int const code = spotscore::RunSpotscore(static_cast<int>(argv.size()), argv.data());
    // Restored before sink goes out of scope, or std::cout would keep a dangling buffer.
    std::cout.rdbuf(kept);
    return code;
}

void BM_SpotscoreRun200(benchmark::State& state) {
    int code = -1;
    for (auto _ : state) {
        code = spotscoreBenchRun({"--strides", "1", "--draw-every", "0"});
    }
    state.counters["exit"] = code;
    // A rate counter is divided by the elapsed time, here wall time: one run of 4 s gives 50
    // images per second.
    state.counters["images_per_s"] = benchmark::Counter(200.0 * state.iterations(), benchmark::Counter::kIsRate);
}
// One fixed iteration stops the library from repeating this long run to reach its minimum time.
BENCHMARK(BM_SpotscoreRun200)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void printSpotscoreRatios() {
    auto& d = spotscoreBenchData();
    spotscore::Options const options;
    cv::Mat out;
    int kept = 0;
    // The medians in t follow the order of the lambdas: filter, texture map, OpenCV.
    auto const t = benchkit::interleavedMedianNs(
        {[&] {
             auto feat = std::make_shared<XFEAT_API::Xfeat>(*d.feat);
             kept = spotscore::FilterFeature(options, d.image, feat).kept_count;
         },
         [&] { out = spotscore::TextureMap(d.image); }, [&] { spotscoreOpenCvTexture(d.image, out); }},
        21);
    std::printf(
        "640 x 512: FilterFeature %.2f ms (%zu raw, %d kept), texture map %.2f ms, OpenCV Laplacian + boxFilter "
        "%.2f ms; texture map / OpenCV = %.2f\n",
        t[0] / 1e6, d.feat->scores.data.size(), kept, t[1] / 1e6, t[2] / 1e6, t[1] / t[2]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is an error and ends the program
    // before the pictures are made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSpotscoreRatios();
    return 0;
}
