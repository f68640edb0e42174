// The module detector: the command-line selection, the listing of module files, the choice of modules,
// and a switch run on real fixture libraries.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "framework_test_support.h"
#include "kit/test_paths.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"
#include "yqFramework/application/ModuleDetector.h"
#include "yqFramework/application/ModuleSelection.h"

using application::MainModuleDetectorConf;
using fwtest::CallLog;
using fwtest::TestModule;

namespace {

QString const kDetectorFixtures = QString(YQ_FW_FIXTURE_DIR);

struct SelectionCase {
    char const* label;
    QStringList arguments;  // after the program name
    QString mode;
    QStringList modules;
    QStringList chosen;  // from the detected list below
};

QStringList const kDetected = {"Calib", "Calibration", "Camera", "Driver", "Laser"};

TEST(ModuleSelection, WithAndWithoutTable) {
    std::vector<SelectionCase> const cases = {
        {"no option loads every detected module", {}, "", {}, kDetected},
        {"--with A B loads exactly A and B in that order", {"--with", "Laser", "DefaultTask"}, "with",
         {"Laser", "DefaultTask"}, {"Laser", "DefaultTask"}},
        {"--with and no names loads nothing", {"--with"}, "with", {}, {}},
        {"--without A leaves A out", {"--without", "Camera"}, "without", {"Camera"},
         {"Calib", "Calibration", "Driver", "Laser"}},
        {"--without a name that is not detected has no effect", {"--without", "Nothing"}, "without", {"Nothing"},
         kDetected},
        {"--without is case-sensitive", {"--without", "camera"}, "without", {"camera"}, kDetected},
        {"the last option wins", {"--with", "Laser", "--without", "Driver"}, "without", {"Driver"},
         {"Calib", "Calibration", "Camera", "Laser"}},
        {"another -- option ends the selection", {"--with", "Laser", "--other"}, "", {"Laser"}, kDetected},
        {"a single-hyphen argument is a module name", {"--with", "Laser", "-config=site.ini"}, "with",
         {"Laser", "-config=site.ini"}, {"Laser", "-config=site.ini"}},
        {"option words are case-sensitive", {"--WITH", "Laser"}, "", {}, kDetected},
        {"names before any option are ignored", {"Laser", "--without", "Calib"}, "without", {"Calib"},
         {"Calibration", "Camera", "Driver", "Laser"}},
        {"host options around the selection", {"-uuid=7", "--without", "Laser", "Laser"}, "without", {"Laser", "Laser"},
         {"Calib", "Calibration", "Camera", "Driver"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MainModuleDetectorConf const conf =
            application::parseModuleArguments(QStringList{"/opt/robot/bin/yqRobot"} + c.arguments, "/opt/robot/bin");
        EXPECT_EQ(conf.path, "/opt/robot/bin/");
        EXPECT_EQ(conf.mode, c.mode);
        EXPECT_EQ(conf.modules, c.modules);
        EXPECT_EQ(application::chooseModules(conf, kDetected), c.chosen);
    }
}

TEST(ModuleSelection, NoProgramFolderGivesTheRelativeLibFolder) {
    EXPECT_EQ(application::parseModuleArguments({}, QString()).path, QString());
}

TEST(ModuleSelection, DetectsModuleFilesInNameOrderIgnoringCase) {
    testkit::TempDir dir;
    for (char const* file : {"libyqCamera.so", "libyqCalibration.so", "libyqCalib.so", "libyqlower.so", "libyqX.so.so",
                             "libyqY.so.1", "libZ.so", "yqW.so", "LIBYQV.so", "libyqU.SO", "notes.txt"}) {
        ASSERT_TRUE(testkit::writeFile(dir.file(file), "x"));
    }
    EXPECT_EQ(application::detectModuleFiles(QString::fromStdString(dir.path() + "/")),
              (QStringList{"Calib", "Calibration", "Camera", "lower", "X"}));
    EXPECT_TRUE(application::detectModuleFiles(QString::fromStdString(dir.file("missing/"))).isEmpty());
}

framework::ModuleImpl* make_watcher() { return new TestModule(QStringLiteral("Watcher")); }

class Switch : public ::testing::Test {
protected:
    void SetUp() override {
        fwtest::unloadEverything();
        framework::ResidentModuleFactory::instance().registerClass("Watcher", &make_watcher);
        ASSERT_EQ(framework::ModuleLoader::load("Watcher", ""), 0);
        auto* watcher = fwtest::findTestModule("Watcher");
        watcher->register_interface("fixture_event", &TestModule::on_string, watcher);
        watcher->register_interface("exception", &TestModule::on_two_ints, watcher);
        watcher->register_interface("loaded", &TestModule::on_int, watcher);
        CallLog::take();
    }
    void TearDown() override { fwtest::unloadEverything(); }
};

TEST_F(Switch, UninitialisesUnloadsLoadsInitialisesAndBroadcastsLoaded) {
    application::ModuleDetector detector(kDetectorFixtures);
    testing::internal::CaptureStdout();
    detector.slot_switch_module({"beta", "Alpha", "NullCreate", "Missing", "Watcher", "../Alpha"});
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Load Module OK. Module:beta\n"
              "Load Module OK. Module:Alpha\n"
              "Load Module Failed. Module:NullCreate Error: Create impl failed. \n"
              "Load Module Failed. Module:Missing Error: Cannot find Module. \n"
              "Load Module Failed. Module:Watcher Error: module already exists.\n"
              "Load Module Failed. Module:../Alpha Error: invalid module name, only letters, digits and '_' are "
              "allowed.\n");
    std::vector<std::string> const expected = {
        "Watcher.uninitialize",
        "Watcher.string:beta constructed",
        "Watcher.string:Alpha constructed",
        "Watcher.two_ints:500,1",
        "Watcher.two_ints:500,1",
        "Watcher.two_ints:500,1",
        "Watcher.two_ints:500,1",
        // initialise in table order: upper-case names first
        "Watcher.string:Alpha initialize",
        "Watcher.initialize",
        "Watcher.string:beta initialize",
        "Watcher.string:Alpha loaded 1",
        "Watcher.int:1",
        "Watcher.string:beta loaded 1",
    };
    EXPECT_EQ(CallLog::take(), expected);

    // A second switch with the same list unloads and reloads every non-resident module.
    testing::internal::CaptureStdout();
    detector.slot_switch_module({"Alpha"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load Module OK. Module:Alpha\n");
    std::vector<std::string> const second = {
        "Watcher.string:Alpha uninitialize", "Watcher.uninitialize", "Watcher.string:beta uninitialize",
        "Watcher.string:Alpha destroyed",    "Watcher.string:beta destroyed", "Watcher.string:Alpha constructed",
        "Watcher.string:Alpha initialize",   "Watcher.initialize",            "Watcher.string:Alpha loaded 1",
        "Watcher.int:1",
    };
    EXPECT_EQ(CallLog::take(), second);
}

TEST_F(Switch, DestroyingTheDetectorUninitialisesAndUnloadsNonResidents) {
    {
        application::ModuleDetector detector(kDetectorFixtures);
        testing::internal::CaptureStdout();
        detector.slot_switch_module({"Gamma"});
        testing::internal::GetCapturedStdout();
        CallLog::take();
    }
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"Watcher.string:Gamma uninitialize", "Watcher.uninitialize",
                                                         "Watcher.string:Gamma destroyed"}));
    EXPECT_EQ(framework::ModuleImpl::keys(), QList<QString>{"Watcher"});
}

TEST_F(Switch, BroadcastsCarryTheSwitchAsSender) {
    struct SenderProbe {
        std::vector<std::string> callers;
        void on_loaded(int) { callers.push_back(framework::ModuleImpl::sender()->caller); }
        void on_exception(int, int) { callers.push_back(framework::ModuleImpl::sender()->caller); }
    } probe;
    auto* watcher = fwtest::findTestModule("Watcher");
    watcher->register_interface("loaded", &SenderProbe::on_loaded, &probe);
    watcher->register_interface("exception", &SenderProbe::on_exception, &probe);
    application::ModuleDetector detector(kDetectorFixtures);
    testing::internal::CaptureStdout();
    detector.slot_switch_module({"Missing"});
    testing::internal::GetCapturedStdout();
    std::string const expected = "void application::ModuleDetector::slot_switch_module(QStringList)";
    EXPECT_EQ(probe.callers, (std::vector<std::string>{expected, expected}));
    watcher->remove_interface("loaded");
    watcher->remove_interface("exception");
}

TEST_F(Switch, SwitchModuleFromAnyThreadOnlyPostsAndTheSwitchRunsOnTheMainThread) {
    static int argc = 1;
    static char program[] = "yqFrameworkTest";
    static char* argv[] = {program, nullptr};
    struct LoadedProbe {
        std::vector<std::thread::id> threads;
        void on_loaded(int) { threads.push_back(std::this_thread::get_id()); }
    } probe;
    auto* watcher = fwtest::findTestModule("Watcher");
    watcher->register_interface("loaded", &LoadedProbe::on_loaded, &probe);
    {
        application::CoreApplication<QCoreApplication> app(argc, argv);
        ASSERT_EQ(framework::ModuleLoader::load("MainModuleDetector", ""), 0);
        std::thread other([] { framework::ModuleImpl::call(YQ_SENDER, "switch_module", QStringList{"Nowhere"}); });
        other.join();
        EXPECT_TRUE(probe.threads.empty());  // both switches are only posted so far
        testing::internal::CaptureStdout();
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (probe.threads.size() < 2 && std::chrono::steady_clock::now() < give_up) {
            QCoreApplication::processEvents();
        }
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Load Module Failed. Module:Nowhere Error: Cannot find Module. "), std::string::npos)
            << printed;
    }
    // The application's end unloaded the detector; the resident watcher stays.
    EXPECT_FALSE(framework::ModuleLoader::contains("MainModuleDetector"));
    EXPECT_TRUE(framework::ModuleLoader::contains("Watcher"));
    ASSERT_EQ(probe.threads.size(), 2u);
    EXPECT_EQ(probe.threads[0], std::this_thread::get_id());
    EXPECT_EQ(probe.threads[1], std::this_thread::get_id());
    watcher->remove_interface("loaded");
}

TEST_F(Switch, MissingModuleFolderLoadsNothingButStillBroadcastsLoaded) {
    application::ModuleDetector detector(QStringLiteral("/nonexistent/lib/"));
    testing::internal::CaptureStdout();
    detector.slot_switch_module(application::detectModuleFiles(detector.folder()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"Watcher.uninitialize", "Watcher.initialize", "Watcher.int:1"}));
}

}  // namespace
