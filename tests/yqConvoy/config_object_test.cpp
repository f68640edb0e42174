// The configuration object: records read through the reader, vehicle kinds, the one-time instance and
// the run-time members under the object's mutex.
#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convoy_test_env.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/config/RobotConfig.h"

namespace {

using convoytest::ConvoyRobot;
using convoytest::siteWith;

class ConvoyConfigObject : public testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(ConvoyConfigObject, EmptyConfigurationGivesEveryDefault) {
    ConvoyRobot robot;  // no site file at all
    convoy::Config& config = robot.config();
    convoy::sMiddleLayerConf const link = config.middleLayerConf();
    EXPECT_EQ(link.proto, "RCSv2");
    EXPECT_EQ(link.serverIp, "");
    EXPECT_EQ(link.serverPort, 9090);
    EXPECT_EQ(link.robotIp, "any");
    EXPECT_EQ(link.robotPort, 7000);
    EXPECT_EQ(config.heights().holdon_height, 200);
    EXPECT_EQ(config.fsmParams().net_timeout, 5);
    EXPECT_DOUBLE_EQ(config.skipPrepare().prepare_angle, 8 * 0.017453292519943);
    EXPECT_EQ(config.mqttParams().sensorBaudrate, 9600);
    EXPECT_DOUBLE_EQ(config.metrialSafe().max_offset, 0.008);
    EXPECT_EQ(config.pointCloudCheck().wishbones_height, 407);
    EXPECT_DOUBLE_EQ(config.visionParams().offset_x, -700.0);
    EXPECT_EQ(config.vehicleKind(), convoy::Config::kOtherVehicle);
    EXPECT_EQ(config.devNumber(), 0);
    // Empty type and uuid: both are reported, nothing else is.
    EXPECT_EQ(convoytest::convoyMessages(common::error),
              (std::vector<std::string>{"不合法的车型:",
                                        "uuid is no decimal number in the signed 32-bit range, device number 0: "}));
    // The localization section is read for the other modules; the object keeps none of it.
    tagRobotLocalizationParams localization;
    EXPECT_EQ(robot.reader().getConfigByCode(QStringLiteral("Localization"), localization), 0);
}

TEST_F(ConvoyConfigObject, SectionsOfTheSiteFileReachTheRecords) {
    ConvoyRobot robot(siteWith("AGV-1-2-S-A", "3",
                               "[MiddleLayer]\nproto=Third\nserverIp=10.1.2.3\nserverPort=9191\n"
                               "[ForkLift]\nholdon_height=250\n[VkRUVFSM]\nnet_timeout=2\n"
                               "[RuvSkipPrepare]\nprepare_angle=90\n[ShelfFSM]\nprepare_range=3\n"
                               "[RuvMqtt]\nsensorPort=ttyUSB1\n[RuvMetrialSafe]\nangle_limit=2.5\n"
                               "[RuvPointCloudCheck]\nmax_y=1.2\n[RUVVision]\nloc_type1=7\n"));
    convoy::Config& config = robot.config();
    EXPECT_EQ(config.middleLayerConf().proto, "Third");
    EXPECT_EQ(config.serverIp(), "10.1.2.3");
    EXPECT_EQ(config.serverPort(), 9191);
    EXPECT_EQ(config.heights().holdon_height, 250);
    EXPECT_EQ(config.fsmParams().net_timeout, 2);
    EXPECT_NEAR(config.skipPrepare().prepare_angle, 1.57079632679487, 1e-14);
    EXPECT_DOUBLE_EQ(config.skipPrepare().prepare_range, 0.5);
    EXPECT_EQ(config.mqttParams().sensorPort, QStringLiteral("ttyUSB1"));
    EXPECT_DOUBLE_EQ(config.metrialSafe().angle_limit, 2.5);
    EXPECT_DOUBLE_EQ(config.pointCloudCheck().max_y, 1.2);
    EXPECT_EQ(config.visionParams().loc_type1, 7);
    EXPECT_EQ(config.vehicleKind(), convoy::Config::kStackerForklift);
    EXPECT_EQ(config.devNumber(), 3);
}

TEST_F(ConvoyConfigObject, VehicleKindFromTheFourthPartOfTheRobotType) {
    struct Case {
        char const* label;
        std::string type;
        int kind;
        bool doubleLayer;
        std::string message;
        int level;
    };
    std::vector<Case> const cases = {
        {"L", "AMR-1-2-L-X", 1, false, "顶升车型", common::info},
        {"L with AB", "AMR-1-2-L-AB", 1, false, "顶升车型", common::info},
        {"R with AB", "AMR-1-2-R-AB", 2, true, "双层辊筒车型", common::info},
        {"R with ab", "AMR-1-2-R-ab", 2, false, "辊筒车型", common::info},
        {"S", "AMR-1-2-S-X", 3, false, "堆垛叉车车型", common::info},
        {"SS", "AMR-1-2-SS-X", 0, false, "其他车型", common::info},
        {"s", "AMR-1-2-s-X", 0, false, "其他车型", common::info},
        {"four parts", "AMR-1-2-L", 0, false, "不合法的车型:AMR-1-2-L", common::error},
        {"empty", "", 0, false, "不合法的车型:", common::error},
        {"A--B-C-D: the fourth part is C", "A--B-C-D", 0, false, "其他车型", common::info},
        {"A--B-S-D: the fourth part is S", "A--B-S-D", 3, false, "堆垛叉车车型", common::info},
        {"six parts", "AMR-1-2-R-AB-7", 2, true, "双层辊筒车型", common::info},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        ConvoyRobot robot(siteWith(c.type, "1"));
        convoy::Config& config = robot.config();
        EXPECT_EQ(config.vehicleKind(), c.kind);
        EXPECT_EQ(config.doubleLayerRoller(), c.doubleLayer);
        std::vector<convoytest::ConvoyLine> const lines = convoytest::convoyLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, c.message);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].function, "Config");
    }
}

TEST_F(ConvoyConfigObject, UnknownDataRootGivesOneErrorAndTouchesNoFile) {
    testkit::TempDir dir;
    std::string const site = siteWith("RUV-1-2-L-A", "9", "map_path=/maps/a/hall1\n");
    testkit::writeFile(dir.file("site.ini"), site);
    common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile(QStringLiteral("site.ini"));
    reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
    convoy::Config config(reader, std::string());

    std::vector<std::string> const errors = convoytest::convoyMessages(common::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "data root unknown (no YQ_DATA_ROOT, no program folder): robot JSON file and site file not "
              "used, defaults kept");
    EXPECT_TRUE(config.robotJsonConfig().map_remapping.empty());  // no file read, none written
    EXPECT_EQ(config.devNumber(), 9);
    EXPECT_EQ(config.siteFilePath(), "");
    EXPECT_EQ(config.getRobotConfDynamic().map_path, "/maps/a/hall1");

    config.setServer("192.168.1.20", 9091);
    config.setPendingMapName("hall2");
    config.writeServerInfo();
    EXPECT_EQ(config.pendingMapName(), "");
    EXPECT_EQ(testkit::readFile(dir.file("site.ini")), site);
}

TEST_F(ConvoyConfigObject, RunTimeMembersChangeTogetherUnderTheMutex) {
    ConvoyRobot robot(
        siteWith("AGV-1-2-L-A", "1", "map_path=/maps/a/hall0\n[MiddleLayer]\nserverIp=10.0.0.0\nserverPort=1\n"));
    convoy::Config& config = robot.config();
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 1; i <= 2000; ++i) {
            config.setServer("10.0.0." + std::to_string(i % 250), static_cast<std::uint16_t>(i % 250 + 1));
            config.setMapPath("/maps/a/hall" + std::to_string(i));
            config.setPendingMapName("hall" + std::to_string(i));
            if (i % 200 == 0) config.getRobotConfDynamic();
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            while (!done.load()) {
                convoy::sMiddleLayerConf const link = config.middleLayerConf();
                // Address and port are set together: a copy never mixes two settings.
                if (link.serverIp != "10.0.0." + std::to_string(link.serverPort - 1)) ++torn;
                std::string const path = config.robotConfig().map_path;
                if (path.rfind("/maps/a/hall", 0) != 0) ++torn;
                (void)config.mapPath();
                (void)config.pendingMapName();
                (void)config.serverIp();
                (void)config.serverPort();
            }
        });
    }
    go = true;
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(config.pendingMapName(), "hall2000");
    EXPECT_EQ(config.serverPort(), 2000 % 250 + 1);
}

// The process-wide object: two threads released together construct it once. Runs in its own process
// (CTest runs each test alone), since the object lives to the end of the process: a repeat in the same
// process (--gtest_repeat) finds it built and skips.
TEST(ConvoyConfigInstance, TwoThreadsConstructOnce) {
    static bool ran = false;
    if (std::exchange(ran, true)) GTEST_SKIP() << "the process-wide object was built by the first run in this process";
    convoytest::resetConvoyLog();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("params/config_site.ini"), siteWith("RUV-1-2-L-A", "1"));
    ASSERT_EQ(setenv("YQ_DATA_ROOT", dir.path().c_str(), 1), 0);
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.setConfPath(QString::fromStdString(dir.path() + "/params/"));
    reader.addConfFile(QStringLiteral("config_site.ini"));
    reader.registerParser(QStringLiteral("Base"), parseBaseConfig);

    std::atomic<int> ready{0};
    convoy::Config* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            seen[i] = convoy::Config::instance();
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(convoytest::countMessage("顶升车型"), 1);
    EXPECT_EQ(convoytest::countMessage("in write json config"), 1);
    EXPECT_EQ(convoytest::convoyLines().size(), 2u);
    EXPECT_EQ(seen[0]->dataRoot(), dir.path() + "/");
    EXPECT_FALSE(testkit::readFile(dir.file("params/config_RUV12LA.json")).empty());
    unsetenv("YQ_DATA_ROOT");
}

}  // namespace
