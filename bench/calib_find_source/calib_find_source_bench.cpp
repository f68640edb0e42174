// CalibMaster::find_source over 10,000 entries (9,000 recording folders and 1,000 other names) against
// a bare std::filesystem listing of the same folder. Two layouts: "dense", the folders a second apart
// around the start (every name needs the exact local-time difference), and "spread", one folder every
// 20 minutes over about four months (a robot's accumulated recordings; most names are passed over on
// the plain calendar).

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "yqCalib/calib_master.h"

namespace {

constexpr int kDense = 0;
constexpr int kSpread = 1;

std::string const& benchRoot(int layout) {
    static std::string made[2];
    if (!made[layout].empty()) return made[layout];
    std::string dir = std::filesystem::temp_directory_path().string() + "/yq_calib_bench_" +
                      std::to_string(::getpid()) + (layout == kDense ? "_dense/" : "_spread/");
    std::filesystem::create_directories(dir);
    std::tm start{};
    start.tm_year = 2026 - 1900;
    start.tm_mon = layout == kDense ? 11 : 8;
    start.tm_mday = 15;
    start.tm_hour = 8;
    std::time_t const t0 = std::mktime(&start);
    int const step = layout == kDense ? 1 : 1200;
    for (int i = 0; i < 9000; ++i) {
        std::time_t const t = t0 + static_cast<std::time_t>(i) * step;
        std::tm local{};
        ::localtime_r(&t, &local);
        char name[32];
        std::strftime(name, sizeof(name), "%Y_%m_%d_%H_%M_%S", &local);
        std::filesystem::create_directory(dir + name);
    }
    for (int i = 0; i < 1000; ++i) std::filesystem::create_directory(dir + "other_" + std::to_string(i));
    made[layout] = dir;
    return made[layout];
}

void BM_FindSource(benchmark::State& state) {
    calib::CalibSettings s;
    s.recording_root = benchRoot(static_cast<int>(state.range(0)));
    calib::CalibMaster master(
        s, calib::CalibCollaborators{common::runProcess, [](int) {}, [](common::LogLevel, std::string const&) {}});
    for (auto _ : state) benchmark::DoNotOptimize(master.find_source("2026_12_15_09_30_00"));
}
BENCHMARK(BM_FindSource)->Arg(kDense)->Arg(kSpread)->Unit(benchmark::kMillisecond);

void BM_BareListing(benchmark::State& state) {
    std::string const root = benchRoot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t n = 0;
        for (auto const& entry : std::filesystem::directory_iterator(root))
            n += entry.path().filename().native().size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_BareListing)->Arg(kDense)->Arg(kSpread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int layout : {kDense, kSpread}) std::filesystem::remove_all(benchRoot(layout));
    return 0;
}
