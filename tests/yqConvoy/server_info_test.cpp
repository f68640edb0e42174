// The dispatch server and map path written back to the site file, the map path read afresh, and the
// map-code lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convoy_test_env.h"

namespace {

using convoytest::ConvoyRobot;

// A site file as an operator keeps it: comments, other keys of the section, other sections.
std::string siteFile(std::string const& mapPathLine) {
    // The map path line is inserted as it is, so it must bring its own line break; an empty string
    // leaves the key out altogether. Tests call this again with the line they expect afterwards
    // and compare the whole file.
    return "; site of robot 7\n"
           "[Robot]\n"
           "robot_type=AGV-1-2-L-A\n"
           "uuid=7\n" +
           mapPathLine +
           "\n"
           "[MiddleLayer]\n"
           "; dispatch server of hall A\n"
           "proto=Third\n"
           "serverIp=10.0.0.1\n"
           "serverPort=9090\n"
           "robotPort=7000\n"
           "\n"
           "[Localization]\n"
           "mode=1\n";
}

// Clears the captured log before each test, so lines left by an earlier test are not counted.
class ConvoyConfigSiteFile : public testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(ConvoyConfigSiteFile, ServerIsWrittenInPlaceKeepingTheRest) {
    ConvoyRobot robot(siteFile("map_path=/maps/a/hall1\n"));
    convoy::Config& config = robot.config();
    // A second reset after the robot and its Config are set up, so that the three info lines
    // counted below come from the server change alone.
    convoytest::resetConvoyLog();
    config.setServer("192.168.1.20", 9091);
    config.writeServerInfo();

    std::string expected = siteFile("map_path=/maps/a/hall1\n");
    expected.replace(expected.find("serverIp=10.0.0.1"), 17, "serverIp=192.168.1.20");
    expected.replace(expected.find("serverPort=9090"), 15, "serverPort=9091");
    // Comparing the full text shows that the comments, the order of the keys, robotPort and the
    // other sections survive the write.
    EXPECT_EQ(testkit::readFile(robot.params("config_site.ini")), expected);

    std::vector<std::string> const info = convoytest::convoyMessages(common::info);
    // Order matters: the path, then the old address and port, then the new ones. The old values
    // are logged as well, so a changed server can be traced from the log.
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], "File path:" + robot.params("config_site.ini"));
    EXPECT_EQ(info[1], "原调度ip:10.0.0.1 原调度端口:9090");
    EXPECT_EQ(info[2], "写入调度ip:192.168.1.20 调度端口：9091");

    // What the host reads at its next start.
    common::ConfigReader next;
    // A fresh reader and a second Config take the values from the disk; asking the first Config
    // would only show what setServer was given.
    next.setConfPath(QString::fromStdString(robot.root() + "params/"));
    next.addConfFile(QStringLiteral("config_site.ini"));
    convoy::Config again(next, robot.root());
    EXPECT_EQ(again.serverIp(), "192.168.1.20");
    EXPECT_EQ(again.serverPort(), 9091);
    EXPECT_EQ(again.middleLayerConf().proto, "Third");
}

TEST_F(ConvoyConfigSiteFile, MapPathIsCorrectedWhenTheSwitchDidNotRecordIt) {
    struct Case {
        char const* label;
        std::string mapPathLine;  // "" for no map_path key
        std::string pending;
        std::string expectedLine;  // map_path line afterwards
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        std::string infoLast;  // last info line
    };
    // The map name is what follows the last slash. If it differs from the pending name, only that
    // part is replaced: /maps/a/hall1 becomes /maps/a/hall2, and /maps/a/ with its empty name
    // becomes /maps/a/hall2 too. Without a slash or without the key there is no directory to keep,
    // so an error is logged and the line stays. A pending name such as ../../etc is refused, as it
    // would lead out of the map directory.
    std::vector<Case> const cases = {
        {"hall1 to hall2",
         "map_path=/maps/a/hall1\n",
         "hall2",
         "map_path=/maps/a/hall2\n",
         {"地图切换完成后配置文件中的地图名未更改"},
         {},
         "更新地图参数为:/maps/a/hall2 原参数:/maps/a/hall1"},
        {"hall2 already recorded",
         "map_path=/maps/a/hall2\n",
         "hall2",
         "map_path=/maps/a/hall2\n",
         {},
         {},
         "写入调度ip:192.168.1.20 调度端口：9091"},
        {"no slash",
         "map_path=hall1\n",
         "hall2",
         "map_path=hall1\n",
         {},
         {"无法从配置文件中找到地图名"},
         "写入调度ip:192.168.1.20 调度端口：9091"},
        {"trailing slash: empty map name",
         "map_path=/maps/a/\n",
         "hall2",
         "map_path=/maps/a/hall2\n",
         {"地图切换完成后配置文件中的地图名未更改"},
         {},
         "更新地图参数为:/maps/a/hall2 原参数:/maps/a/"},
        {"absent map_path",
         "",
         "hall2",
         "",
         {},
         {"无法从配置文件中找到地图名"},
         "写入调度ip:192.168.1.20 调度端口：9091"},
        {"no pending name: server only",
         "map_path=/maps/a/hall1\n",
         "",
         "map_path=/maps/a/hall1\n",
         {},
         {},
         "写入调度ip:192.168.1.20 调度端口：9091"},
        {"name from outside that is no plain name",
         "map_path=/maps/a/hall1\n",
         "../../etc",
         "map_path=/maps/a/hall1\n",
         {},
         {"map name refused, map path not changed: ../../etc"},
         "写入调度ip:192.168.1.20 调度端口：9091"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ConvoyRobot robot(siteFile(c.mapPathLine));
        convoy::Config& config = robot.config();
        convoytest::resetConvoyLog();
        config.setServer("192.168.1.20", 9091);
        // The pending name has to be set before writeServerInfo, which corrects the map path in
        // the same call as the server.
        config.setPendingMapName(c.pending);
        config.writeServerInfo();

        // The new server is expected in every case, including those where the map path is refused
        // or cannot be found: a map error does not hold back the server keys.
        std::string expected = siteFile(c.expectedLine);
        expected.replace(expected.find("serverIp=10.0.0.1"), 17, "serverIp=192.168.1.20");
        expected.replace(expected.find("serverPort=9090"), 15, "serverPort=9091");
        EXPECT_EQ(testkit::readFile(robot.params("config_site.ini")), expected);
        EXPECT_EQ(convoytest::convoyMessages(common::warn), c.warnings);
        EXPECT_EQ(convoytest::convoyMessages(common::error), c.errors);
        // Guards the next line, since back() on an empty vector is undefined.
        ASSERT_FALSE(convoytest::convoyMessages(common::info).empty());
        EXPECT_EQ(convoytest::convoyMessages(common::info).back(), c.infoLast);
        // The name is used up by the write whatever became of it, so a later write cannot apply an
        // old map switch.
        EXPECT_EQ(config.pendingMapName(), "");
    }
}

TEST_F(ConvoyConfigSiteFile, AddressesNoDatagramShouldGoToAreRefusedAndTheFileStaysByteIdentical) {
    struct Case {
        char const* label;
        std::string ip;
        std::uint16_t port;
    };
    // The last case carries a second serverIp line inside the address. Written unchecked, it would
    // add a key of its own to the site file.
    std::vector<Case> const cases = {
        {"0.0.0.0", "0.0.0.0", 9091},
        {"broadcast", "255.255.255.255", 9091},
        {"multicast", "224.0.0.1", 9091},
        {"multicast top", "239.255.255.250", 9091},
        {"port 0", "192.168.1.20", 0},
        {"empty address", "", 9091},
        {"not dotted IPv4", "dispatch.local", 9091},
        {"octet beyond 255", "192.168.1.300", 9091},
        {"three parts", "192.168.1", 9091},
        {"line break inside", "192.168.1.20\nserverIp=1.2.3.4", 9091},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const original = siteFile("map_path=/maps/a/hall1\n");
        ConvoyRobot robot(original);
        convoy::Config& config = robot.config();
        convoytest::resetConvoyLog();
        config.setServer(c.ip, c.port);
        // A name that would change the file if it were applied: the unchanged bytes below
        // therefore show that a refused server stops the map path correction as well.
        config.setPendingMapName("hall2");
        config.writeServerInfo();
        EXPECT_EQ(testkit::readFile(robot.params("config_site.ini")), original);
        std::vector<std::string> const errors = convoytest::convoyMessages(common::error);
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests for the prefix and
        // leaves the refused value after it open.
        EXPECT_EQ(errors[0].rfind("dispatch server not written, no unicast IPv4 address and port: ", 0), 0u);
        // The address with the line break must not split the log entry into two lines.
        EXPECT_EQ(errors[0].find('\n'), std::string::npos);
        // A refusal uses up the pending name too, so it does not wait for the next valid server.
        EXPECT_EQ(config.pendingMapName(), "");
    }
}

// Built without site text, unlike the other tests. The check reads the values back through a new
// reader instead of comparing text, which leaves the layout of a newly created file open.
TEST_F(ConvoyConfigSiteFile, MissingSiteFileIsCreatedWithTheServerKeys) {
    ConvoyRobot robot;
    convoy::Config& config = robot.config();
    config.setServer("127.0.0.1", 9000);
    config.writeServerInfo();
    common::ConfigReader next;
    next.setConfPath(QString::fromStdString(robot.root() + "params/"));
    next.addConfFile(QStringLiteral("config_site.ini"));
    convoy::Config again(next, robot.root());
    EXPECT_EQ(again.serverIp(), "127.0.0.1");
    EXPECT_EQ(again.serverPort(), 9000);
}

TEST_F(ConvoyConfigSiteFile, MapPathIsReadAfreshOnEveryCall) {
    ConvoyRobot robot(siteFile("map_path=/maps/a/hall1\n"));
    convoy::Config& config = robot.config();
    EXPECT_EQ(config.getRobotConfDynamic().map_path, "/maps/a/hall1");
    // Replaces the file behind the running Config. The next getRobotConfDynamic call has to return
    // the new path, so a value cached at the start would fail here.
    testkit::writeFile(robot.params("config_site.ini"), siteFile("map_path=/maps/b/dock\n"));
    EXPECT_EQ(config.getRobotConfDynamic().map_path, "/maps/b/dock");
    EXPECT_EQ(config.mapPath(), "/maps/b/dock");
    EXPECT_EQ(config.robotConfig().uuid, "7");
    testkit::writeFile(robot.params("config_site.ini"), siteFile(""));
    // Once the key is gone the result is empty; the path read before must not linger.
    EXPECT_EQ(config.getRobotConfDynamic().map_path, "");
}

TEST_F(ConvoyConfigSiteFile, MapCodeLookupFirstEntryWins) {
    ConvoyRobot robot(convoytest::siteWith("RUV-1-2-L-A", "1"));
    // The mapping file is put in place before config() is called. Its name carries the robot type
    // RUV-1-2-L-A without the dashes.
    testkit::writeFile(robot.params("config_RUV12LA.json"),
                       R"({"map_remapping": [{"RcsMapCode": "A1", "LocalMapName": "hall1"},
                                             {"RcsMapCode": "A1", "LocalMapName": "hall9"},
                                             {"RcsMapCode": "a1", "LocalMapName": "lower"},
                                             {"RcsMapCode": "", "LocalMapName": "blank"}]})");
    convoy::Config& config = robot.config();
    struct Case {
        char const* label;
        std::string code;
        std::string map;
        std::string logged;  // "" for no line
    };
    // Codes are compared whole and with case, and the search ends at the first match: A1 gives
    // hall1 although hall9 follows, and A finds nothing. An empty code is no special case; it
    // matches an entry whose code is empty.
    std::vector<Case> const cases = {
        {"duplicate code, first wins", "A1", "hall1", "查找到对应本体地图名:hall1 rcs地图名:A1"},
        {"case counts", "a1", "lower", "查找到对应本体地图名:lower rcs地图名:a1"},
        {"empty code matches the empty entry", "", "blank", "查找到对应本体地图名:blank rcs地图名:"},
        {"unknown code", "B7", "", ""},
        {"prefix is no match", "A", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset for each case, or the line of the previous hit would be counted for a code that
        // finds nothing.
        convoytest::resetConvoyLog();
        EXPECT_EQ(config.getAmrMapByRcsCode(c.code), c.map);
        std::vector<std::string> const lines = convoytest::convoyMessages();
        // A miss returns an empty name and logs nothing, so the caller has to check the result
        // itself.
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.logged});
        }
    }
}

}  // namespace
