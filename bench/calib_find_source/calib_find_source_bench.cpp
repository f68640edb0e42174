// CalibMaster::find_source over 10,000 entries (9,000 recording folders a second apart, 1,000 other
// names) against a bare std::filesystem listing of the same folder.

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "yqCalib/calib_master.h"

namespace {

std::string const& crowdedRoot() {
    static std::string const root = [] {
        std::string dir =
            std::filesystem::temp_directory_path().string() + "/yq_calib_bench_" + std::to_string(::getpid()) + "/";
        std::filesystem::create_directories(dir);
        std::tm start{};
        start.tm_year = 2026 - 1900;
        start.tm_mon = 11;
        start.tm_mday = 15;
        start.tm_hour = 8;
        std::time_t const t0 = std::mktime(&start);
        for (int i = 0; i < 9000; ++i) {
            std::time_t const t = t0 + i;
            std::tm local{};
            ::localtime_r(&t, &local);
            char name[32];
            std::strftime(name, sizeof(name), "%Y_%m_%d_%H_%M_%S", &local);
            std::filesystem::create_directory(dir + name);
        }
        for (int i = 0; i < 1000; ++i) std::filesystem::create_directory(dir + "other_" + std::to_string(i));
        return dir;
    }();
    return root;
}

void BM_FindSource(benchmark::State& state) {
    calib::CalibSettings s;
    s.recording_root = crowdedRoot();
    calib::CalibMaster master(
        s, calib::CalibCollaborators{common::runProcess, [](int) {}, [](common::LogLevel, std::string const&) {}});
    for (auto _ : state) benchmark::DoNotOptimize(master.find_source("2026_12_15_09_30_00"));
}
BENCHMARK(BM_FindSource)->Unit(benchmark::kMillisecond);

void BM_BareListing(benchmark::State& state) {
    std::string const root = crowdedRoot();
    for (auto _ : state) {
        std::size_t n = 0;
        for (auto const& entry : std::filesystem::directory_iterator(root))
            n += entry.path().filename().native().size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_BareListing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(crowdedRoot());
    return 0;
}
