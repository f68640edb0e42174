// Map conversion on a 2000 x 2000-cell site (100 m x 100 m at 0.05 m): outer walls and a wall every
// 5 m both ways, about 88,000 obstacle cells. convertFromYqMap and convert2YqMap each write their three
// files (synced, renamed as one set) per iteration. readYqMap (image, obstacle points, trust grid) runs
// beside cv::imread of the same image into one grey channel, the part of the work a plain read does.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "yqMap/YqTopoConvert.h"

namespace {

constexpr int kSize = 2000;

std::string makeFolder() {
    char name[] = "/tmp/yqbench-mapconvert-XXXXXX";
    char* made = ::mkdtemp(name);
    return made ? made : "/tmp";
}

// The navigation form of the site in folder/B.
std::string writeSite(std::string const& folder) {
    cv::Mat image(kSize, kSize, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < kSize; ++i) {
        for (int k = 0; k < kSize; k += 100) {
            image.at<uint8_t>(i, k) = 0;
            image.at<uint8_t>(k, i) = 0;
        }
        image.at<uint8_t>(i, kSize - 1) = 0;
        image.at<uint8_t>(kSize - 1, i) = 0;
    }
    std::string const base = folder + "/B";
    cv::imwrite(base + ".pgm", image);
    std::ofstream(base + ".yaml") << "%YAML:1.0\nimage: B.pgm\nresolution: 0.05\norigin: [-10, -20, 0]\n";
    std::ofstream(base + ".yaml.yqmap") << "";
    return base;
}

struct Site {
    std::string toText = writeSite(makeFolder());
    std::string toNav = [] {
        std::string const base = writeSite(makeFolder());
        yqind_libs::convertFromYqMap(base);
        return base;
    }();
    ~Site() {
        for (std::string const& base : {toText, toNav})
            std::filesystem::remove_all(std::filesystem::path(base).parent_path());
    }
};

Site& site() {
    static Site s;
    return s;
}

void BM_ConvertFromYqMap(benchmark::State& state) {
    std::string const base = site().toText;
    for (auto _ : state) {
        if (!yqind_libs::convertFromYqMap(base)) state.SkipWithError("conversion failed");
    }
}
BENCHMARK(BM_ConvertFromYqMap)->Unit(benchmark::kMillisecond);

void BM_Convert2YqMap(benchmark::State& state) {
    std::string const base = site().toNav;
    for (auto _ : state) {
        if (!yqind_libs::convert2YqMap(base, 0.05)) state.SkipWithError("conversion failed");
    }
}
BENCHMARK(BM_Convert2YqMap)->Unit(benchmark::kMillisecond);

void BM_ReadYqMap(benchmark::State& state) {
    std::string const base = site().toText;
    size_t points = 0;
    for (auto _ : state) {
        algo::PointList list;
        algo::GridMapTrust trust;
        if (!yqind_libs::readYqMap(base, list, trust)) state.SkipWithError("read failed");
        points = list.size();
        benchmark::DoNotOptimize(trust.cells.data());
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ReadYqMap)->Unit(benchmark::kMillisecond);

void BM_CvImreadSameImage(benchmark::State& state) {
    std::string const image = site().toText + ".pgm";
    for (auto _ : state) {
        cv::Mat grey = cv::imread(image, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(grey.data);
    }
}
BENCHMARK(BM_CvImreadSameImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
