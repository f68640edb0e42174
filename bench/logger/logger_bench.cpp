// Log call cost on the caller's thread (the queue push) and sustained lines per second into a file,
// with log4cpp called directly on the caller's thread as the baseline. Compare ratios, not absolutes.
// The caller's cost is not the job's cost (the writer thread does the rest); the comparison of the
// job is the end-to-end one: lines per second from the first push until the last line is in the file,
// beside log4cpp writing the same lines directly. After the Google Benchmark runs, both are measured
// in turn in one loop and the ratio printed.

#include "libyqLogger/QLogThread.h"
#include "libyqLogger/QStorerLog4cpp.h"
#include "libyqLogger/utils.h"

#include <benchmark/benchmark.h>

#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <QThread>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A storer that takes batches and writes nothing: isolates the queue from the disk.
class DiscardStorer : public logger::QStorerForLog {
public:
    bool isValid() override { return true; }
    void PushListLog(QString const&, QList<logger::tagVOSLOGNODE> const&) override {}
};

std::string const kText = "laser 3: scan 1081 points, 12 ms late, pose (12.345, -6.789, 1.571)";

// One temporary folder with a log4cpp file per category, all writing "%p|%m%n" into <folder>/<cat>.log.
class BenchFolder {
public:
    BenchFolder() {
        char pattern[] = "/tmp/yqloggerbench-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~BenchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }

    std::string const& path() const { return path_; }

    // Writes the category's configuration file and returns its path.
    std::string configure(std::string const& category) const {
        std::string const file = path_ + "/log4cpp_" + category + ".conf";
        std::ofstream out(file);
        out << "log4cpp.rootCategory=ERROR\n"
            << "log4cpp.category." << category << "=DEBUG, app_" << category << "\n"
            << "log4cpp.additivity." << category << "=false\n"
            << "log4cpp.appender.app_" << category << "=FileAppender\n"
            << "log4cpp.appender.app_" << category << ".fileName=" << path_ << "/" << category << ".log\n"
            << "log4cpp.appender.app_" << category << ".layout=PatternLayout\n"
            << "log4cpp.appender.app_" << category << ".layout.ConversionPattern=%d %p|%m%n\n";
        return file;
    }

private:
    std::string path_;
};

void waitDrained(logger::QLogThread& writer) {
    while (writer.PendingCount() > 0) {
        QThread::usleep(200);
    }
}

// The caller's cost of one log call: one queue push (node, time stamp, copy), with a writer draining
// into a storer that discards, so the queue stays short.
void BM_PushLog_CallerThread(benchmark::State& state) {
    static logger::QLogThread* writer = nullptr;
    if (state.thread_index() == 0) {
        writer = new logger::QLogThread(new DiscardStorer, 1 << 22);
        writer->Begin();
    }
    for (auto _ : state) {
        writer->PushLog("bench_push", common::info, kText);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        waitDrained(*writer);
        writer->End();
        state.counters["dropped"] = static_cast<double>(writer->DroppedCount());
        delete writer;
        writer = nullptr;
    }
}
BENCHMARK(BM_PushLog_CallerThread)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// Baseline: log4cpp formatting and writing the same message on the caller's thread (what a caller
// would pay without the queue), into a file appender.
void BM_Log4cppDirect_CallerThread(benchmark::State& state) {
    BenchFolder folder;
    log4cpp::PropertyConfigurator::configure(folder.configure("bench_direct"));
    log4cpp::Category& category = log4cpp::Category::getInstance("bench_direct");
    std::uint64_t const tid = 0x7f00;
    for (auto _ : state) {
        category.info(logger::logMessage(1700000000000, tid, kText));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log4cppDirect_CallerThread)->UseRealTime();

// Sustained throughput: state.range(0) lines pushed as fast as possible, timed until the writer has
// written them all to the file through log4cpp. The queue bound is large enough that nothing drops.
void BM_SustainedLinesToFile(benchmark::State& state) {
    int const lines = static_cast<int>(state.range(0));
    BenchFolder folder;
    folder.configure("bench_file");
    double dropped = 0;
    for (auto _ : state) {
        logger::QLogThread writer(QString::fromStdString(folder.path()), lines + 1);
        writer.Begin();
        for (int n = 0; n < lines; ++n) {
            writer.PushLog("bench_file", common::info, kText);
        }
        waitDrained(writer);
        writer.End();  // returns after the batch being written is on disk
        dropped += static_cast<double>(writer.DroppedCount());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["dropped"] = dropped;
}
BENCHMARK(BM_SustainedLinesToFile)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline throughput: the same number of lines written by log4cpp directly on one thread.
void BM_SustainedLog4cppDirect(benchmark::State& state) {
    int const lines = static_cast<int>(state.range(0));
    BenchFolder folder;
    log4cpp::PropertyConfigurator::configure(folder.configure("bench_file_direct"));
    log4cpp::Category& category = log4cpp::Category::getInstance("bench_file_direct");
    for (auto _ : state) {
        for (int n = 0; n < lines; ++n) {
            category.info(logger::logMessage(1700000000000, 0x7f00, kText));
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_SustainedLog4cppDirect)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// End to end, ours and log4cpp direct in turn, median of the rounds of each. Run pinned to one core
// (taskset -c N): our writer thread then shares the caller's core, as log4cpp's work does.
void printEndToEnd() {
    int const lines = 100000;
    int const rounds = 9;
    BenchFolder folder;
    folder.configure("e2e_ours");
    log4cpp::PropertyConfigurator::configure(folder.configure("e2e_direct"));
    log4cpp::Category& category = log4cpp::Category::getInstance("e2e_direct");
    std::vector<double> ours_s, direct_s;
    for (int r = 0; r < rounds; ++r) {
        {
            auto const t0 = std::chrono::steady_clock::now();
            logger::QLogThread writer(QString::fromStdString(folder.path()), lines + 1);
            writer.Begin();
            for (int n = 0; n < lines; ++n) writer.PushLog("e2e_ours", common::info, kText);
            waitDrained(writer);
            writer.End();
            ours_s.push_back(secondsSince(t0));
        }
        auto const t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < lines; ++n) category.info(logger::logMessage(1700000000000, 0x7f00, kText));
        direct_s.push_back(secondsSince(t0));
    }
    std::sort(ours_s.begin(), ours_s.end());
    std::sort(direct_s.begin(), direct_s.end());
    double const ours = ours_s[rounds / 2], direct = direct_s[rounds / 2];
    std::printf(
        "\nEnd to end, %d lines into a file, in turn, median of %d: ours %.0f lines/s, log4cpp direct %.0f "
        "lines/s; ours / log4cpp rate %.2f (at least 1: ours keeps up)\n",
        lines, rounds, lines / ours, lines / direct, direct / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printEndToEnd();
    return 0;
}
