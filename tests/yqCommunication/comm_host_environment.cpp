// One QCoreApplication for yqCommHostTest, and the modules every test of it shares: the real logger
// with the sample's "comm" set-up aimed at a file of the program's folder, the real data center,
// "CommRecorder" of the test handler library and the fleet probe.
#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "build_paths.h"
#include "comm_host.h"
#include "comm_seams.h"
#include "fleet_probe.h"
#include "kit/qt_test_app.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace commhost {
namespace {

testkit::TempDir* g_hostFolder = nullptr;
std::mutex g_markMutex;
std::streamoff g_logMark = 0;

std::string commLogPath() { return folder() + "/log/comm.log"; }

// The whole file from offset on.
std::string readFrom(std::streamoff offset) {
    std::ifstream in(commLogPath(), std::ios::binary);
    if (!in) return std::string();
    in.seekg(offset);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::streamoff currentMark() {
    std::lock_guard<std::mutex> lock(g_markMutex);
    return g_logMark;
}

void startSharedModules() {
    g_hostFolder = new testkit::TempDir();
    // The sample's layout with the file named absolutely; "%p|" keeps the level of every line.
    std::string const conf =
        "log4cpp.rootCategory=ERROR\n"
        "log4cpp.category.comm=DEBUG, commFile\n"
        "log4cpp.additivity.comm=false\n"
        "log4cpp.appender.commFile=FileAppender\n"
        "log4cpp.appender.commFile.fileName=" +
        commLogPath() +
        "\n"
        "log4cpp.appender.commFile.layout=PatternLayout\n"
        "log4cpp.appender.commFile.layout.ConversionPattern=%p|%m%n\n";
    testkit::writeFile(folder() + "/logParams/log4cpp_comm.conf", conf);
    testkit::writeFile(commLogPath(), "");
    // The remote link logs under a category of its own, into log/VkRemote.log.
    testkit::writeFile(folder() + "/logParams/log4cpp_VkRemote.conf",
                       "log4cpp.rootCategory=ERROR\n"
                       "log4cpp.category.VkRemote=DEBUG, vkFile\n"
                       "log4cpp.additivity.VkRemote=false\n"
                       "log4cpp.appender.vkFile=FileAppender\n"
                       "log4cpp.appender.vkFile.fileName=" +
                           folder() +
                           "/log/VkRemote.log\n"
                           "log4cpp.appender.vkFile.layout=PatternLayout\n"
                           "log4cpp.appender.vkFile.layout.ConversionPattern=%p|%m%n\n");
    QString const lib = QString(COMM_LIB_DIR);
    if (framework::ModuleLoader::load("Logger", lib) != 0) return;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log_params_path",
                                       std::string(folder() + "/logParams"));
    framework::ModuleLoader::initialize("Logger");

    // The data center keeps its snapshots in the program's folder, never beside the test binaries.
    QDir().mkpath(QString::fromStdString(folder() + "/crate"));
    testkit::writeFile(folder() + "/config_user.ini", "[Crate]\nsnapshotFolder=" + folder() + "/crate\n");
    auto& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(folder() + "/"));
    reader.addConfFile("config_user.ini");
    if (framework::ModuleLoader::load("Crate", lib) == 0) framework::ModuleLoader::initialize("Crate");
    reader.clearConfFiles();

    commtest::installSeamModules();
    commtest::installFleetProbe();
}

void stopSharedModules() {
    for (char const* name : {"FleetProbe", "CommRecorder", "Crate", "Logger"}) {
        if (!framework::ModuleLoader::contains(name)) continue;
        framework::ModuleLoader::uninitialize(name);
        framework::ModuleLoader::unload(name);
    }
    delete g_hostFolder;
    g_hostFolder = nullptr;
}

::testing::Environment* const kCommHostEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqCommHostTest", &startSharedModules, &stopSharedModules));

}  // namespace

std::string const& folder() { return g_hostFolder->path(); }

void markLog() {
    // The logger writes on its own thread, so lines of the test before (the last ones its module logged
    // before it stopped) may still be queued: the end of the file is no mark. A line of the same category
    // logged now is written after all of them; the mark is the end of that line once it is in the file.
    static std::atomic<int> marks{0};
    std::string const line = "] log mark " + std::to_string(++marks) + "\n";
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("comm"), common::info,
                                       line.substr(2, line.size() - 3));
    std::streamoff const from = currentMark();
    std::streamoff found = -1;
    testkit::waitUntil(
        [&] {
            std::size_t const at = readFrom(from).find(line);
            if (at != std::string::npos) found = from + static_cast<std::streamoff>(at + line.size());
            return found >= 0;
        },
        10000);
    if (found < 0) {  // no logger: the end of the file
        std::ifstream in(commLogPath(), std::ios::binary | std::ios::ate);
        found = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }
    std::lock_guard<std::mutex> lock(g_markMutex);
    g_logMark = found;
}

std::string logText() { return readFrom(currentMark()); }

std::vector<LogLine> logLines() {
    std::vector<LogLine> out;
    for (std::string const& line : testkit::splitLines(logText())) {
        // "LEVEL| [time]  [thread] text"
        std::size_t const bar = line.find('|');
        std::size_t const stamps = line.find("] ", line.find("] ", bar) + 2);
        if (bar == std::string::npos || stamps == std::string::npos) continue;
        out.push_back(LogLine{line.substr(0, bar), line.substr(stamps + 2)});
    }
    return out;
}

bool waitLog(std::string const& text, std::string const& level, int timeoutMs) {
    return testkit::waitUntil(
        [&] {
            for (LogLine const& l : logLines()) {
                if (l.text == text && (level.empty() || l.level == level)) return true;
            }
            return false;
        },
        timeoutMs);
}

bool waitLogPrefix(std::string const& prefix, int timeoutMs) {
    return testkit::waitUntil(
        [&] {
            for (LogLine const& l : logLines()) {
                if (l.text.rfind(prefix, 0) == 0) return true;
            }
            return false;
        },
        timeoutMs);
}

int countLog(std::string const& text) {
    int n = 0;
    for (LogLine const& l : logLines()) n += l.text == text;
    return n;
}

}  // namespace commhost
