/*
 * Drives the logger module the way the bus does, by sending lines through its registered "log"
 * function, and checks which writer thread the module holds at each stage. The constructor already
 * starts a writer on the default folder, initialize() applies a folder stored beforehand, and
 * uninitialize() ends the writer for good. Writing happens on the writer's thread, so tests that
 * look at a log file poll for the line instead of reading at once. The tests that need a
 * configuration build it in a temporary folder. The last ones cover destruction, the exported
 * factory pair and logging during writer swaps.
 */
#include "libyqLogger/ImpYqLogger.h"

#include "libyqLogger/QLogThread.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The module's exported pair, compiled into this test with the module's sources.
extern "C" framework::ModuleImpl* create_module_impl(QString const& name);
extern "C" void destory_module_impl(framework::ModuleImpl** module);

namespace {

using testkit::waitUntil;

// Empty text gives 0, and a last line without a newline still counts as one.
size_t lineCount(std::string const& file) {
    std::istringstream in(testkit::readFile(file));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        ++n;
    }
    return n;
}

// Sends one line the way the bus delivers it: through the module's registered "log" function.
int busLog(logger::ImpYqLogger& module, std::string const& category, common::LogLevel level, std::string const& text) {
    return module.call_function("log", category, level, text);
}

// Runs the test body with the working directory set to folder, restoring it afterwards.
class WorkingDirectory {
public:
    explicit WorkingDirectory(std::string const& folder) {
        // If getcwd fails, previous_ stays empty and the destructor leaves the working directory
        // alone.
        previous_ = getcwd(buffer_, sizeof buffer_) ? buffer_ : "";
        ok_ = chdir(folder.c_str()) == 0;
    }
    // Locals are destroyed in reverse order, so an object declared after the TempDir leaves the
    // folder before the TempDir itself is destroyed.
    ~WorkingDirectory() {
        if (!previous_.empty()) {
            (void)chdir(previous_.c_str());
        }
    }
    bool ok() const { return ok_; }

private:
    char buffer_[4096] = {};
    std::string previous_;
    bool ok_ = false;
};

TEST(ImpYqLogger, LinesLoggedRightAfterLoadingUseTheDefaultFileRule) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(
        dir.file("params/logParams/log4cpp_shell_default.conf"),
        testkit::log4cppCategoryConfig("shell_default", "DEBUG", dir.file("log/shell_default.log"))));
    // The .keep files are there for their folders: bin has to exist for the chdir below, and log
    // has to exist for the appender's file.
    ASSERT_TRUE(testkit::writeFile(dir.file("bin/.keep"), ""));
    ASSERT_TRUE(testkit::writeFile(dir.file("log/.keep"), ""));
    // With no folder set, the file is looked up as ../params/logParams/log4cpp_<category>.conf.
    // From bin that path leads to the file written above.
    WorkingDirectory cwd(dir.file("bin"));
    ASSERT_TRUE(cwd.ok());

    logger::ImpYqLogger module("Logger");
    EXPECT_EQ(module.name(), QStringLiteral("Logger"));
    ASSERT_NE(module.writer(), nullptr);
    EXPECT_EQ(module.writer()->State(), QVosThread::kRunning);
    // initialize() is not called in this test, so the line can only be served by the writer the
    // constructor started.
    EXPECT_EQ(busLog(module, "shell_default", common::warn, "before initialize"), 0);
    ASSERT_TRUE(waitUntil([&] { return lineCount(dir.file("log/shell_default.log")) == 1; }));
    EXPECT_EQ(testkit::readFile(dir.file("log/shell_default.log")).substr(0, 5), "WARN|");
    module.uninitialize();
}

// An empty folder is accepted with 0 but must not cause a swap: the pointer taken before
// initialize() is still the current writer afterwards.
TEST(ImpYqLogger, EmptyFolderKeepsTheConstructorsWriter) {
    logger::ImpYqLogger module("Logger");
    logger::QLogThread const* first = module.writer();
    EXPECT_EQ(module.call_function("log_params_path", std::string()), 0);
    EXPECT_EQ(module.initialize(), 0);
    EXPECT_EQ(module.writer(), first);
    module.uninitialize();
}

// Setting the folder and using it are two steps. log_params_path stores the text and leaves the
// running writer untouched; initialize() then has to provide a running writer that finds
// log4cpp_shell_folder.conf in that folder.
TEST(ImpYqLogger, FolderTakesEffectAtInitialize) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(
        dir.file("conf/log4cpp_shell_folder.conf"),
        testkit::log4cppCategoryConfig("shell_folder", "DEBUG", dir.file("shell_folder.log"))));
    logger::ImpYqLogger module("Logger");
    logger::QLogThread const* first = module.writer();
    EXPECT_EQ(module.call_function("log_params_path", dir.file("conf")), 0);
    EXPECT_EQ(module.logParamsPath(), dir.file("conf"));
    EXPECT_EQ(module.writer(), first);  // only stored so far

    EXPECT_EQ(module.initialize(), 0);
    ASSERT_NE(module.writer(), nullptr);
    EXPECT_EQ(module.writer()->State(), QVosThread::kRunning);
    EXPECT_EQ(busLog(module, "shell_folder", common::error, "from folder"), 0);
    ASSERT_TRUE(waitUntil([&] { return lineCount(dir.file("shell_folder.log")) == 1; }));
    EXPECT_NE(testkit::readFile(dir.file("shell_folder.log")).find("from folder"), std::string::npos);
    module.uninitialize();
}

// uninitialize() is final. Later log calls still return 0, so callers see no error, and
// initialize() also returns 0 yet leaves the writer null even though a folder has been set in
// between.
TEST(ImpYqLogger, AfterUninitializeLogDoesNothingAndInitializeCannotRevive) {
    testkit::TempDir dir;
    logger::ImpYqLogger module("Logger");
    module.uninitialize();
    EXPECT_EQ(module.writer(), nullptr);
    EXPECT_EQ(busLog(module, "shell_gone", common::info, "dropped"), 0);
    module.set_log_params_path(dir.path());
    EXPECT_EQ(module.initialize(), 0);
    EXPECT_EQ(module.writer(), nullptr);
    module.uninitialize();  // twice: nothing
}

TEST(ImpYqLogger, LogWithOtherArgumentTypesIsRefusedByTheBus) {
    logger::ImpYqLogger module("Logger");
    // A text literal is not a std::string: the registration's types decide.
    EXPECT_EQ(module.call_function("log", "cat", common::info, std::string("x")), -1);
    // Here the int 1 stands where a common::LogLevel is registered. The value would convert with a
    // cast, but the bus compares types and returns -1.
    EXPECT_EQ(module.call_function("log", std::string("cat"), 1, std::string("x")), -1);
    module.uninitialize();
}

// The line may still be queued or in progress when the module is deleted, so the destructor has to
// end the thread that the constructor started.
TEST(ImpYqLogger, DestroyedWithoutUninitializeStopsItsWriter) {
    auto* module = new logger::ImpYqLogger("Logger");
    busLog(*module, "shell_destroy", common::info, "x");
    delete module;  // must not abort on a running thread
}

TEST(ImpYqLogger, ExportedFactoryPair) {
    // Both forms of "nothing to destroy" are accepted: a null address, and the address of a null
    // pointer.
    destory_module_impl(nullptr);
    framework::ModuleImpl* none = nullptr;
    destory_module_impl(&none);
    EXPECT_EQ(none, nullptr);

    framework::ModuleImpl* module = create_module_impl("Logger");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name(), QStringLiteral("Logger"));
    EXPECT_NE(dynamic_cast<logger::ImpYqLogger*>(module), nullptr);
    module->uninitialize();
    // The function takes the address of the pointer so that it can reset the caller's copy to null
    // after the module is gone.
    destory_module_impl(&module);
    EXPECT_EQ(module, nullptr);
}

// Three threads keep calling "log" while this thread runs initialize() five times and then
// uninitialize(). A log call may therefore meet the old writer, a new one or none, and has to cope
// with each.
TEST(ImpYqLogger, LoggingThreadsRaceWithWriterSwapsSafely) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(
        dir.file("log4cpp_shell_race.conf"),
        testkit::log4cppCategoryConfig("shell_race", "DEBUG", dir.file("shell_race.log"))));
    logger::ImpYqLogger module("Logger");
    std::atomic<bool> go{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (go.load()) {
                busLog(module, "shell_race", common::info, "line");
                // Counts calls that have returned, not lines written, so it goes on rising after
                // uninitialize() has removed the writer.
                ++sent;
            }
        });
    }
    module.set_log_params_path(dir.path());
    for (int swap = 0; swap < 5; ++swap) {
        module.initialize();
    }
    module.uninitialize();
    ASSERT_TRUE(waitUntil([&] { return sent.load() > 100; }));
    // The threads use module, go and sent by reference, so they are stopped and joined before
    // those locals go out of scope.
    go = false;
    for (auto& thread : loggers) {
        thread.join();
    }
    EXPECT_EQ(module.writer(), nullptr);
}

}  // namespace
