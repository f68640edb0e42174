// The simulator client: its parsers driven directly and through the configuration registry, and the
// module on the real bus with a tap recording what it broadcasts.

#include <gtest/gtest.h>

#include <QReadLocker>
#include <QStringList>

#include <climits>
#include <mutex>

#include "kit/test_paths.h"
#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/tools/SimulatorClient.h"

namespace simulator_client_test {

namespace {

using Section = QMap<QString, QVariant>;

// The map sorts by section name, so the order of the given list is lost; the lidar test below
// relies on that.
QMap<QString, QVariant> groupsOf(std::vector<std::pair<QString, Section>> const& sections) {
    QMap<QString, QVariant> groups;
    for (auto const& [name, s] : sections) groups.insert(name, s);
    return groups;
}

TEST(SimulatorClientParse, SimulatorSectionPortAndInitialPose) {
    struct Case {
        char const* label;
        Section section;
        uint16_t port;
        double x;
    };
    // An absent port keeps 8101, but a port that is present and unusable becomes 0: "abc" is no
    // number and 70000 exceeds the 65535 that 16 bits can hold. A pose needs three values to be
    // taken at all; within such a pose, a piece that is no number becomes 0, so "5", "x", "0.5"
    // gives x 5 and y 0.
    std::vector<Case> const cases = {
        {"no port", {}, 8101, 0},
        {"port abc", {{"port", "abc"}}, 0, 0},
        {"port out of range", {{"port", "70000"}}, 0, 0},
        {"port 9000", {{"port", "9000"}}, 9000, 0},
        {"two-value pose", {{"initial_pose", QStringList{"5", "6"}}}, 8101, 0},
        {"three-value pose", {{"initial_pose", QStringList{"5", "x", "0.5"}}}, 8101, 5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        simulator::stSimulatorClientConf conf;
        simulator::to_simulator_conf(c.section, conf);
        EXPECT_EQ(conf.comm.port, c.port);
        EXPECT_EQ(conf.config.initial_state.x, c.x);
        EXPECT_EQ(conf.config.initial_state.y, 0.0);
    }
    simulator::stSimulatorClientConf conf;
    simulator::to_simulator_conf(
        {{"host", "127.0.0.1"}, {"protocol", "1"}, {"mode", "1"}, {"pattern", "2"}, {"type", "2"}}, conf);
    EXPECT_EQ(conf.comm.host, "127.0.0.1");
    EXPECT_EQ(conf.comm.protocol, 1);
    EXPECT_EQ(conf.comm.type, 2);
    // Not set in the section above, so this is the built-in topic name.
    EXPECT_EQ(conf.comm.publish_topic, "vosRobotData");
}

TEST(SimulatorClientParse, SimulatedLidars) {
    struct Case {
        char const* label;
        Section section;
        int points;  // -1: not listed
    };
    // The number of points is the angle range divided by the step. From -135 to 135 in steps of
    // 0.5 that is 540 steps and 541 points, since both ends count. On a full circle both ends are
    // the same direction, so 720 steps give 720 points. A given point_num is used instead of this
    // sum, and a step of 0 yields 0 points.
    std::vector<Case> const cases = {
        {"full circle",
         {{"max_angle", "180"}, {"min_angle", "-180"}, {"angle_step", "0.5"}, {"port", "1"}, {"location", "1"}},
         720},
        {"270 degrees",
         {{"max_angle", "135"}, {"min_angle", "-135"}, {"angle_step", "0.5"}, {"port", "1"}, {"location", "1"}},
         541},
        {"defaults", {{"port", "1"}, {"location", "1"}}, 541},
        {"point_num given", {{"point_num", "100"}, {"port", "1"}, {"location", "1"}}, 100},
        {"step 0", {{"angle_step", "0"}, {"port", "1"}, {"location", "1"}}, 0},
        {"no location", {{"port", "1"}}, -1},
        {"port None", {{"location", "2"}}, -1},
        {"port None written", {{"location", "2"}, {"port", "None"}}, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        VosVariant out;
        // Parsing succeeds even when the lidar is left out for want of a port or location; the
        // empty list is the only sign of it.
        ASSERT_TRUE(simulator::parse_sim_laser("Laser", groupsOf({{"Laser1", c.section}}), out));
        auto const lidars = out.Data<std::vector<laser::tagRobotLasersParams>>();
        if (c.points < 0) {
            EXPECT_TRUE(lidars.empty());
        } else {
            ASSERT_EQ(lidars.size(), 1u);
            EXPECT_EQ(lidars[0].point_num, c.points);
        }
    }
    VosVariant out;
    simulator::parse_sim_laser(
        "Laser",
        groupsOf({{"LaserFront", {{"pose", "0.3 -0.1 90"}, {"port", "p"}, {"location", "2"}, {"name", "front"}}},
                  {"Laser1", {{"pose", "1 2"}, {"port", "p"}, {"location", "1"}, {"for_localization", "true"}}}}),
        out);
    auto const lidars = out.Data<std::vector<laser::tagRobotLasersParams>>();
    ASSERT_EQ(lidars.size(), 2u);
    // Digits sort before letters, so Laser1 comes first although it was given second.
    EXPECT_EQ(lidars[0].laserLocation, 1);  // name order: Laser1 before LaserFront
    EXPECT_EQ(lidars[0].laserPose.x, 0.0);  // fewer than three pieces
    EXPECT_TRUE(lidars[0].for_localization);
    EXPECT_EQ(lidars[1].laserName, "front");
    EXPECT_DOUBLE_EQ(lidars[1].laserPose.x, 0.3);
    // The file gives the heading in degrees and the parser stores radians: 90 becomes about
    // 1.5708.
    EXPECT_NEAR(lidars[1].laserPose.theta, 1.5707963, 1e-6);
    // No angle was configured, so this is the default of 135 degrees in radians, the same range
    // that gives 541 points in the table above.
    EXPECT_NEAR(lidars[1].max_angle, 2.35619449, 1e-6);
}

TEST(SimulatorClientParse, SimulatedDriverLinks) {
    VosVariant out;
    simulator::ParseDriverConfig(
        "Driver",
        groupsOf({{"Driver1", {{"protocol", "main"}, {"initParams", QStringList{"a", "b", "c"}}}},
                  {"Driver2", {{"protocol", "other"}, {"baundRate", "9600"}}},
                  {"Driver3", {{"protocol", "main"}, {"timeout", "250"}, {"initParams", "@0=1"}}},
                  {"Driver4", {{"protocol", "main"}, {"timeout", "soon"}}}}),
        out);
    auto const links = out.Data<std::vector<driver::tagRobotDriverParams>>();
    ASSERT_EQ(links.size(), 4u);
    // A value with commas arrives as a list and is joined with commas again, while a single text,
    // as in Driver3, passes through unchanged.
    EXPECT_EQ(links[0].initParams, "a,b,c");
    // The default timeout depends on the protocol: 100 for "main", the largest int for the other
    // one. For "main", a text that is no number also ends at 100, unlike a bad port, which becomes
    // 0.
    EXPECT_EQ(links[0].timeout, 100);
    EXPECT_EQ(links[0].baundRate, 115200);
    EXPECT_EQ(links[1].timeout, INT_MAX);
    EXPECT_EQ(links[1].baundRate, 9600);
    EXPECT_EQ(links[2].timeout, 250);
    EXPECT_EQ(links[2].initParams, "@0=1");
    EXPECT_EQ(links[3].timeout, 100);
    EXPECT_DOUBLE_EQ(links[0].disThre, 1.3);
    EXPECT_FALSE(links[0].sendLaser);
}

// Records what the module broadcasts.
class Tap : public framework::ModuleImpl {
public:
    // The names must match those the module under test uses for its broadcasts; a handler under
    // another name would not be called.
    explicit Tap(QString const& name) : framework::ModuleImpl(name) {
        register_interface("create_nodes", &Tap::nodes, this);
        register_interface("simulator_configs", &Tap::configs, this);
        register_interface("initial_pose", &Tap::pose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void nodes(std::vector<comm::stCommConfig> const& n) {
        order.push_back("create_nodes");
        records = n;
    }
    void configs(simulator::stSimulatorConfig const& c) {
        order.push_back("simulator_configs");
        config = c;
    }
    void pose(algo::RobotState const& s) {
        order.push_back("initial_pose");
        initial = s;
    }
    // The handlers share this list, so it shows the sequence across all three kinds of message,
    // which the separate fields below could not.
    std::vector<std::string> order;
    std::vector<comm::stCommConfig> records;
    simulator::stSimulatorConfig config;
    algo::RobotState initial;
};

class SimulatorClientBus : public ::testing::Test {
protected:
    void TearDown() override {
        // The configuration reader is shared by the whole test program. Modules are unloaded first
        // and its files cleared afterwards, so the next test starts with neither.
        robottest::unloadEverything();
        common::ConfigReader::instance().clearConfFiles();
    }
    void writeConfig(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir.file("robot.ini"), ini));
        common::ConfigReader& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        // The vehicle's shape comes from the "Base" parser, which is registered here because these
        // tests run without the robot program.
        reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
        reader.setConfPath(QString::fromStdString(dir.path() + "/"));
        reader.addConfFile(QStringLiteral("robot.ini"));
        // Loaded before any module under test, so that log lines from loading and initializing are
        // recorded too.
        logger = robottest::loadRecorder();
        ASSERT_NE(logger, nullptr);
    }
    template <typename T>
    T* loaded(QString const& name) {
        // The lock guards the module table against changes during the lookup. An unknown name or a
        // module of another type gives null, so callers check the result; the pointer may be used
        // only while the module stays loaded.
        QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
        return dynamic_cast<T*>(framework::ModuleImpl::s_modules.value(name).get());
    }
    testkit::TempDir dir;
    robottest::Recorder* logger = nullptr;
};

// The pose is separated by commas and so arrives as a list, while the lidar pose uses blanks and
// arrives as one text. Both drivers carry @1B=500 to show how repeated parameters are handled.
constexpr char const* kRobot =
    "[Robot]\nshape=0.6 0.4 0.35 0.35\n"
    "[Simulator]\nhost=127.0.0.1\nport=8101\nprotocol=1\nmode=1\npattern=2\ntype=2\ninitial_pose=1.5, 2.5, 0.5\n"
    "[Laser1]\nport=sim\nlocation=1\npose=0.3 0 0\n"
    "[Driver1]\nprotocol=main\ninitParams=@1B=500\n"
    "[Driver2]\nprotocol=main\ninitParams=@0=1, @1B=500\n";

TEST_F(SimulatorClientBus, InitializeRequestsTheLinkSendsTheVehicleAndPublishesThePose) {
    writeConfig(kRobot);
    framework::MemModuleFactory::instance().registerClass(
        "SimTap", [](QString const& name) -> framework::ModuleImpl* { return new Tap(name); });
    // The tap has to be on the bus before the client is initialized, as the broadcasts are sent
    // during that call.
    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("SimTap"), QString()), 0);
    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("SimulatorClient"), QString()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(framework::ModuleLoader::initialize(QStringLiteral("SimulatorClient")), 0);
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("camera_r 0.2\n"), std::string::npos) << printed;

    Tap* tap = loaded<Tap>(QStringLiteral("SimTap"));
    ASSERT_NE(tap, nullptr);
    // The link is requested before the vehicle description, and the pose comes last.
    EXPECT_EQ(tap->order, (std::vector<std::string>{"create_nodes", "simulator_configs", "initial_pose"}));
    ASSERT_EQ(tap->records.size(), 1u);
    comm::stCommConfig const& link = tap->records[0];
    EXPECT_EQ(link.host, "127.0.0.1");
    EXPECT_EQ(link.port, 8101);
    EXPECT_TRUE(link.sticky);
    EXPECT_EQ(link.online_check_proto, "7");
    EXPECT_EQ(link.online_check_time, 30);
    simulator::stSimulatorConfig const& c = tap->config;
    ASSERT_EQ(c.lasers.size(), 1u);
    EXPECT_EQ(c.lasers[0].point_num, 541);
    EXPECT_DOUBLE_EQ(c.lasers[0].laserPose.x, 0.3);
    EXPECT_DOUBLE_EQ(c.shape.front, 0.6);
    // The parameters of both drivers are combined, with the repeated @1B=500 kept once and @0=1 in
    // front although it stands in the second driver.
    EXPECT_EQ(c.driver_params, "@0=1,@1B=500");
    // No section describes a camera, yet one is sent, with the default radius 0.2 that was also
    // printed.
    ASSERT_EQ(c.cameras.size(), 1u);
    EXPECT_EQ(c.cameras[0].camera_r, 0.2);
    EXPECT_EQ(c.cameras[0].param_2, 0.0);
    EXPECT_EQ(tap->initial.x, 1.5);
    EXPECT_EQ(tap->initial.theta, 0.5);
    // With the client's own parsers in force there is nothing to warn about; the last test covers
    // the opposite case.
    EXPECT_TRUE(logger->with("log Platform 2 SimulatorClient").empty());
}

TEST_F(SimulatorClientBus, CommandLinePoseOverridesTheSection) {
    writeConfig(kRobot);
    VosVariant out;
    testing::internal::CaptureStdout();
    simulator::parseSimulateWith(groupsOf({{"Simulator", {{"initial_pose", QStringList{"5", "6", "7"}}}}}),
                                 QStringList{"yqRobot", "-initial_pose=9,9,9", "-camera_r=abc", "-initial_pose=1,,2,3"},
                                 out);
    std::string const printed = testing::internal::GetCapturedStdout();
    auto const conf = out.Data<simulator::stSimulatorClientConf>();
    EXPECT_EQ(conf.config.initial_state.x, 1);
    EXPECT_EQ(conf.config.initial_state.y, 2);
    EXPECT_EQ(conf.config.initial_state.theta, 3);
    EXPECT_EQ(conf.config.cameras.at(0).camera_r, 0.0);
    EXPECT_NE(printed.find("camera_r 0\n"), std::string::npos) << printed;
}

TEST_F(SimulatorClientBus, AnotherLaserParserInForceIsNamedOnce) {
    writeConfig(kRobot);
    // Registered before the client is loaded, so the client finds the name "Laser" already taken
    // by a parser that is not its own.
    common::ConfigReader::instance().registerParser(
        QStringLiteral("Laser"), [](QString const&, QMap<QString, QVariant> const&, VosVariant& out) {
            out = std::vector<laser::tagRobotLasersParams>();
            return true;
        });
    ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("SimulatorClient"), QString()), 0);
    testing::internal::CaptureStdout();
    framework::ModuleLoader::initialize(QStringLiteral("SimulatorClient"));
    // The second call is the point of the test: the warning must not be repeated.
    framework::ModuleLoader::initialize(QStringLiteral("SimulatorClient"));
    // Ends the capture and drops the printed text, which is of no interest here.
    testing::internal::GetCapturedStdout();
    auto const warnings = logger->with("log Platform 2 SimulatorClient: another module's parser");
    ASSERT_EQ(warnings.size(), 1u);
    // The warning must name the section concerned; the blank after "Laser" rules out longer names
    // that begin the same way.
    EXPECT_NE(warnings[0].find("code Laser "), std::string::npos) << warnings[0];
}

}  // namespace

}  // namespace simulator_client_test
