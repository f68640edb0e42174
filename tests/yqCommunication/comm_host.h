#pragma once
// The program that runs the delivered communication module (yqCommHostTest). It links none of the
// module's code: bin/lib/libyqComm.so is loaded by the framework's loader beside the real logger
// (bin/lib/libyqLogger.so, writing the category "comm" to a file of the program's temporary folder)
// and the real data center (bin/lib/libyqCrate.so, its snapshots in that folder too). The seams of
// comm_seams.h come from the shared library yqCommTestHandler, the "FleetProbe" of fleet_probe.h
// from this program.

#include <gtest/gtest.h>

#include "build_paths.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm_seams.h"
#include "fleet_probe.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace commhost {

// The program's temporary folder, made before the first test.
std::string const& folder();

// One line of log/comm.log as the real logger wrote it: the level name log4cpp gives ("ERROR",
// "WARN", "INFO", "DEBUG") and the text after the logger's time and thread stamps.
struct LogLine {
    std::string level;
    std::string text;
};

// Lines written after the last markLog() (all lines before the first one).
void markLog();
std::vector<LogLine> logLines();
// True once some line after the mark equals text (level empty: any level) or starts with prefix,
// polled until timeoutMs passes: the logger writes on its own thread.
bool waitLog(std::string const& text, std::string const& level = "", int timeoutMs = 10000);
bool waitLogPrefix(std::string const& prefix, int timeoutMs = 10000);
// Lines after the mark equal to text, at this moment.
int countLog(std::string const& text);
// Everything after the mark, for failure messages.
std::string logText();

// Reports every register-write task (1598 and 239) the fleet probe heard with result 0, from a thread
// of its own, as a device driver would; tasks heard before it started are answered too.
class RegisterResponder {
public:
    RegisterResponder() : thread_([this] { run(); }) {}
    ~RegisterResponder() {
        stop_ = true;
        thread_.join();
    }
    RegisterResponder(RegisterResponder const&) = delete;
    RegisterResponder& operator=(RegisterResponder const&) = delete;

private:
    void run() {
        std::set<std::string> done;
        while (!stop_.load()) {
            for (auto const& t : commtest::tasks()) {
                if ((t.command == 1598 || t.command == 239) && done.insert(t.task_id).second) {
                    framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), static_cast<int>(t.command), 0,
                                                t.task_id);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A test that starts "Comm" from bin/lib/ on a configuration of its own, and stops it again. The log
// mark is set before the module starts; the recorded lists are emptied.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        commtest::clearSeams();
        commtest::clearFleetProbe();
        markLog();
    }
    void TearDown() override { stop(); }

    void stop() {
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode(QStringLiteral("Base"));
    }

    // Writes ini as the configuration, with a simulated robot's "Base" record when uuid is not empty,
    // then loads and initializes the delivered module.
    void start(std::string const& ini, std::string const& uuid = "") {
        // A file of a new name at every start: Qt's settings cache keeps an ini file's parsed text while its
        // size and modification time stay the same, and the time is a few milliseconds coarse, so a
        // same-size text written at once under the old name was read as the old one.
        static int starts = 0;
        std::string const name = "config_user_" + std::to_string(++starts) + ".ini";
        ASSERT_TRUE(testkit::writeFile(dir_.file(name), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile(QString::fromStdString(name));
        if (!uuid.empty()) {
            stRobotConfig base;
            base.robot_type = "AB-ZZ-1";
            base.uuid = uuid;
            reader.setConfigByCode(QStringLiteral("Base"), base);
        }
        ASSERT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        printed_ = testing::internal::GetCapturedStdout();
    }

    template <class... A>
    static int call(std::string const& name, A&&... args) {
        return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    // A connection group of protocol 0 (the echo handler "TCS") on 127.0.0.1.
    static std::string group(char const* name, int type, int mode, int port, std::string const& extra = "") {
        return std::string("[") + name + "]\nhost=127.0.0.1\nport=" + std::to_string(port) +
               "\ntype=" + std::to_string(type) + "\nmode=" + std::to_string(mode) + "\nprotocol=0\n" + extra;
    }

    testkit::TempDir dir_;
    std::string printed_;  // what the module printed while it started
};

}  // namespace commhost
