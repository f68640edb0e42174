#include "yqTwinhost/TwinhostConfig.h"
#include "yqCommon/config/ArgsConf.h"

#include "yqCommon/VosVariant.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Args, CommandLineTable) {
    struct Case {
        char const* label;
        QStringList args;  // without the program
        stArgsConf expected;
    };
    std::vector<Case> const cases = {
        {"no arguments", {}, {"", "", ""}},
        {"all three", {"-uuid=r7", "-log_params_path=/data/log", "-config=site_b.ini"}, {"r7", "/data/log", "site_b.ini"}},
        {"later value wins", {"-uuid=first", "-uuid=second"}, {"second", "", ""}},
        {"every occurrence removed", {"-uuid=ab-uuid=cd"}, {"abcd", "", ""}},
        {"case-sensitive", {"-UUID=x", "-Config=y"}, {"", "", ""}},
        {"must begin with the option", {"x-uuid=y", " -config=z"}, {"", "", ""}},
        {"empty value", {"-uuid=r1", "-uuid="}, {"", "", ""}},
        {"module selection ignored", {"--with", "Logger", "-config=a.ini"}, {"", "", "a.ini"}},
        {"utf-8 value", {QString::fromUtf8("-uuid=机器人")}, {"机器人", "", ""}},
        {"value may hold '='", {"-log_params_path=/a=b"}, {"", "/a=b", ""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList line = c.args;
        line.prepend("/opt/bin/yqTwinhost");
        stArgsConf const got = argsFromCommandLine(line);
        EXPECT_EQ(got.uuid, c.expected.uuid);
        EXPECT_EQ(got.log_params_path, c.expected.log_params_path);
        EXPECT_EQ(got.config, c.expected.config);
    }
}

TEST(Args, ProgramNameIsNotAnOption) {
    EXPECT_EQ(argsFromCommandLine({"-uuid=prog"}).uuid, "");
}

TEST(Args, ParserReadsTheApplicationsCommandLine) {
    int argc = 3;
    char prog[] = "yqTwinhost";
    char a1[] = "-uuid=u9";
    char a2[] = "-config=other.ini";
    char* argv[] = {prog, a1, a2, nullptr};
    QCoreApplication app(argc, argv);
    VosVariant out;
    EXPECT_TRUE(parseArgs("Args", {}, out));
    stArgsConf conf;
    ASSERT_TRUE(out.GetData(conf));
    EXPECT_EQ(conf.uuid, "u9");
    EXPECT_EQ(conf.config, "other.ini");
    EXPECT_EQ(conf.log_params_path, "");
}

TEST(TwinhostConfig, SiteFileAndFileOrder) {
    struct Case {
        char const* label;
        std::string config;
        std::string type;
        QStringList expected;
    };
    std::vector<Case> const cases = {
        {"defaults", "", "", {"config_.ini", "config_install_.ini", "config_site.ini", "config_user.ini"}},
        {"type cleaned", "", "A-B*C", {"config_ABC.ini", "config_install_ABC.ini", "config_site.ini", "config_user.ini"}},
        {"site from -config=", "site_b.ini", "AGV", {"config_AGV.ini", "config_install_AGV.ini", "site_b.ini", "config_user.ini"}},
        {"only dashes and stars", "", "-*-", {"config_.ini", "config_install_.ini", "config_site.ini", "config_user.ini"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stArgsConf args;
        args.config = c.config;
        EXPECT_EQ(twinhost::configFiles(twinhost::cleanRobotType(c.type), twinhost::siteFileName(args)), c.expected);
    }
}

TEST(TwinhostConfig, BaseRecordTakesCommandLineOverrides) {
    QMap<QString, QVariant> robot;
    robot["uuid"] = "cfg-uuid";
    robot["robot_type"] = "T-1";
    robot["log_config_path"] = "/cfg/log";
    robot["report_mac"] = "true";
    QMap<QString, QVariant> groups;
    groups["Robot"] = robot;
    groups["RobotType1"] = QVariantMap{{"robot_type", "wrong"}};

    stArgsConf none;
    auto const plain = twinhost::baseConfigFrom(groups, none);
    EXPECT_EQ(plain.uuid, "cfg-uuid");
    EXPECT_EQ(plain.robot_type, "T-1");
    EXPECT_EQ(plain.log_config_path, "/cfg/log");

    stArgsConf args;
    args.uuid = "cli-uuid";
    args.log_params_path = "/cli/log";
    auto const overridden = twinhost::baseConfigFrom(groups, args);
    EXPECT_EQ(overridden.uuid, "cli-uuid");
    EXPECT_EQ(overridden.log_config_path, "/cli/log");
    EXPECT_EQ(overridden.robot_type, "T-1");

    auto const empty = twinhost::baseConfigFrom({}, none);
    EXPECT_EQ(empty.robot_type, "");
}

}  // namespace
