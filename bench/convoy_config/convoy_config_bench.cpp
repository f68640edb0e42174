// getRobotConfDynamic reads "Robot/map_path" of the site file afresh on every call, and the dispatch
// controller calls it for every state report (every 100 ms). Measured here, in one program:
//   - BM_PlainRead: the call as it is (the site file read and scanned whole, the record copied);
//   - BM_CachedOnModificationTime: the alternative, a stat() of the file and the cached map path when
//     the file's device, inode, size and modification time (nanoseconds) are unchanged;
//   - BM_QSettingsRead: Qt's INI reader opening the file and reading the key, for reference.
// The site file is a realistic one (about 120 lines in 12 sections). The ratios are printed at the end.
// Decision rule: keep the plain read unless it costs a noticeable share of a millisecond.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "../real_time_ratio_reporter.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqConvoy/Config.h"

namespace {

std::string g_root;
convoy::Config* g_config = nullptr;

std::string siteText() {
    std::string text =
        "; site configuration of a lifting robot\n[Robot]\nrobot_type=AGV-1-2-L-A\nuuid=7\n"
        "map_path=/home/robot/bralon/map/hall_a_level_1\nshape=0.8 0.5\n";
    for (int s = 0; s < 11; ++s) {
        text += "\n[Section" + std::to_string(s) + "]\n; settings of device " + std::to_string(s) + "\n";
        for (int k = 0; k < 9; ++k) {
            text += "key_" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + ".25\n";
        }
    }
    text += "\n[MiddleLayer]\nproto=Third\nserverIp=192.168.1.20\nserverPort=9090\n";
    return text;
}

void setUp() {
    if (g_config != nullptr) return;
    char pattern[] = "/tmp/yq_convoy_bench_XXXXXX";
    g_root = std::string(mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(g_root + "params");
    common::writeFileAtomically(g_root + "params/config_site.ini", siteText());
    static common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(g_root + "params/"));
    reader.addConfFile(QStringLiteral("config_site.ini"));
    g_config = new convoy::Config(reader, g_root);
}

// The cached alternative: the stored map path while the file is the same file, unchanged.
class CachedMapPath {
public:
    std::string read(std::string const& path) {
        struct stat status {};
        bool const present = ::stat(path.c_str(), &status) == 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (present && valid_ && status.st_dev == dev_ && status.st_ino == ino_ && status.st_size == size_ &&
            status.st_mtim.tv_sec == mtime_.tv_sec && status.st_mtim.tv_nsec == mtime_.tv_nsec) {
            return value_;
        }
        common::IniKeyEditor site;
        site.load(path);
        value_ = site.value("Robot", "map_path");
        valid_ = present;
        dev_ = status.st_dev;
        ino_ = status.st_ino;
        size_ = status.st_size;
        mtime_ = status.st_mtim;
        return value_;
    }

private:
    std::mutex mutex_;
    bool valid_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = 0;
    timespec mtime_{};
    std::string value_;
};

void BM_PlainRead(benchmark::State& state) {
    setUp();
    for (auto _ : state) {
        stRobotConfig const robot = g_config->getRobotConfDynamic();
        benchmark::DoNotOptimize(robot.map_path.data());
    }
}
BENCHMARK(BM_PlainRead);

void BM_CachedOnModificationTime(benchmark::State& state) {
    setUp();
    CachedMapPath cache;
    std::string const path = g_config->siteFilePath();
    for (auto _ : state) {
        std::string const mapPath = cache.read(path);
        // The caller still gets the whole record, as getRobotConfDynamic returns it.
        g_config->setMapPath(mapPath);
        stRobotConfig const robot = g_config->robotConfig();
        benchmark::DoNotOptimize(robot.map_path.data());
    }
}
BENCHMARK(BM_CachedOnModificationTime);

void BM_QSettingsRead(benchmark::State& state) {
    setUp();
    QString const path = QString::fromStdString(g_config->siteFilePath());
    for (auto _ : state) {
        QSettings settings(path, QSettings::IniFormat);
        QString const mapPath = settings.value(QStringLiteral("Robot/map_path")).toString();
        benchmark::DoNotOptimize(mapPath.constData());
    }
}
BENCHMARK(BM_QSettingsRead);

class ConvoyRatioReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        auto ratio = [&](char const* label, char const* mine, char const* peer) {
            if (times_.count(mine) && times_.count(peer) && times_[peer] > 0) {
                std::printf("%-44s %8.2f  (%.0f ns vs %.0f ns)\n", label, times_[mine] / times_[peer], times_[mine],
                            times_[peer]);
            }
        };
        std::printf("\nRatios (above 1: the first is slower)\n");
        ratio("plain read / cached on modification time", "BM_PlainRead", "BM_CachedOnModificationTime");
        ratio("plain read / QSettings read", "BM_PlainRead", "BM_QSettingsRead");
        if (times_.count("BM_PlainRead")) {
            std::printf("plain read per 100 ms report period: %.4f %%\n", times_["BM_PlainRead"] / 1e6 * 100 / 100);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ConvoyRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!g_root.empty()) std::filesystem::remove_all(g_root);
    return 0;
}
