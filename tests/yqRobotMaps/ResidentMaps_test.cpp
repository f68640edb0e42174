// The resident module's robot cycle applies map changes on its own thread: a switch task on the bus,
// the start-up load after "loaded", and a refused map name.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <thread>

#include "kit/test_paths.h"
#include "maps_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqMap/MapManager.h"
#include "yqRobot/BasicFunction.h"

namespace {

class ResidentMaps : public ::testing::Test {
protected:
    void SetUp() override {
        old_home = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.path()));
        MapManager::setAppDataFolderForTest(home.file("dariz/data/"));
        recorder = mapstest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
        framework::ResidentModuleFactory::instance().registerClass("BasicFunction",
                                                                   &application::BasicFunction::create_resident);
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("BasicFunction"), QString()), 0);
        stRobotConfig config;
        config.uuid = "r1";
        config.map_path = home.file("bralon/map/first");
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config);
        ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("BasicFunction")), 0);
    }
    void TearDown() override {
        mapstest::unloadEverything();
        MapManager::setAppDataFolderForTest(std::string());
        qputenv("HOME", old_home);
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base"));
    }
    bool eventually(std::string const& event) {
        for (int i = 0; i < 1000; ++i) {
            for (auto const& e : recorder->broadcasts()) {
                if (e == event) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void sendSwitch(std::string const& name, std::string const& id) {
        stTask task;
        task.command = 14;
        task.task_id = id;
        auto ext = std::make_shared<stSwitchMapExtends>();
        ext->map_id = name;
        task.extends = ext;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }

    testkit::TempDir home;
    QByteArray old_home;
    mapstest::MapRecorder* recorder = nullptr;
};

TEST_F(ResidentMaps, SwitchTaskIsAppliedByTheCycle) {
    testkit::writeFile(home.file("bralon/map/hall.yaml"), "origin: [0, 0, 0]\n");
    testkit::writeFile(home.file("bralon/map/hall.pgm"), std::string("P5\n1 1\n255\n") + std::string(1, '\0'));
    sendSwitch("hall", "t1");
    EXPECT_TRUE(eventually("task_result 14 0 t1"));
    EXPECT_TRUE(eventually("map_info 4 hot=0"));
    EXPECT_TRUE(eventually("map_id hall"));
}

TEST_F(ResidentMaps, StartupLoadOfAMissingMapReportsKind124) {
    framework::ModuleImpl::call(YQ_SENDER, "loaded", 1);
    EXPECT_TRUE(eventually("task_result 124 393217 "));
}

TEST_F(ResidentMaps, RefusedMapNameAnswersAtOnce) {
    sendSwitch("../outside", "t2");
    EXPECT_TRUE(eventually("task_result 14 393217 t2"));
}

}  // namespace
