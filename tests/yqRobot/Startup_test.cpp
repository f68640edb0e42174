// Start-up helpers: the file order by robot type, the version log and the user-configuration checksum,
// and the version notice body.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "kit/test_paths.h"
#include "yqCommon/config/ArgsConf.h"
#include "yqRobot/StartupConfig.h"
#include "yqRobot/VersionLog.h"
#include "yqRobot/VersionReport.h"

namespace {

struct TypeCase {
    char const* label;
    char const* type;
    char const* clean;
    bool simulation;
};

TEST(StartupConfig, RobotTypeNamesTheFilesAndTheSimulationFlag) {
    std::vector<TypeCase> const cases = {
        {"dash and star dropped", "AB-12*C", "AB12C", false},
        {"ends with ZZ", "AB-1ZZ", "AB1ZZ", true},
        {"ZZ not at the end", "AB-ZZ1", "ABZZ1", false},
        {"empty", "", "", false},
        {"one Z", "Z", "Z", false},
        {"only ZZ", "ZZ", "ZZ", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(application::cleanRobotType(c.type).toStdString(), c.clean);
        EXPECT_EQ(application::isSimulationType(c.type), c.simulation);
    }
    QStringList const files = application::configFiles(QStringLiteral("AB12C"), QStringLiteral("config_site.ini"));
    EXPECT_EQ(files, (QStringList{"config_AB12C.ini", "config_install_AB12C.ini", "config_site.ini", "config_user.ini"}));
    stArgsConf args;
    EXPECT_EQ(application::siteFileName(args), QStringLiteral("config_site.ini"));
    args.config = "other.ini";
    EXPECT_EQ(application::siteFileName(args), QStringLiteral("other.ini"));
}

std::string linesText(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(VersionLog, KeepsAHundredLinesAndDropsOneLinePerStart) {
    struct Case {
        char const* label;
        int before;
        int after;
    };
    for (Case c : {Case{"no log yet", 0, 1}, Case{"99 lines grow to 100", 99, 100},
                   Case{"100 lines stay 100", 100, 100}, Case{"150 lines stay 150", 150, 150}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const logDir = dir.file("log/");
        if (c.before > 0) testkit::writeFile(logDir + "version.log", linesText(c.before));
        application::record_version_to_log("v1", logDir);
        EXPECT_EQ(application::count_lines(logDir + "version.log"), c.after) << "before " << c.before;
        std::string const text = testkit::readFile(logDir + "version.log");
        EXPECT_NE(text.find(" - v1, thread id: 0x"), std::string::npos) << text;
        if (c.before >= 100) {
            EXPECT_EQ(text.find("line 0\n"), std::string::npos) << "first line dropped";
        }
    }
}

TEST(VersionLog, UnwritableFolderIsReportedAndStartGoesOn) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("blocker"), "a file where the folder should be");
    application::record_version_to_log("v1", dir.file("blocker/log/"));  // must not throw or abort
    EXPECT_EQ(application::count_lines(dir.file("blocker/log/version.log")), -1);
}

TEST(VersionLog, RemoveFirstLineKeepsCarriageReturnsAndEndsLastLine) {
    testkit::TempDir dir;
    std::string const path = dir.file("f.txt");
    testkit::writeFile(path, "a\r\nb\r\nc");
    application::remove_first_line(path);
    EXPECT_EQ(testkit::readFile(path), "b\r\nc\n");
    EXPECT_EQ(application::count_lines(dir.file("missing.txt")), -1);
}

TEST(UserChecksum, IgnoresOrderAndCommentsAndIsEmptyWithoutKeys) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("a.ini"), "; comment\n[Robot]\nuuid=1\nmap_path=x\n[B]\nk=v\n");
    testkit::writeFile(dir.file("b.ini"), "[B]\nk=v\n\n[Robot]\nmap_path=x\nuuid=1\n");
    testkit::writeFile(dir.file("c.ini"), "[B]\nk=w\n[Robot]\nmap_path=x\nuuid=1\n");
    testkit::writeFile(dir.file("empty.ini"), "; nothing\n");
    std::string const a = application::getConfigUserMd5(QString::fromStdString(dir.file("a.ini")));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, application::getConfigUserMd5(QString::fromStdString(dir.file("b.ini"))));
    EXPECT_NE(a, application::getConfigUserMd5(QString::fromStdString(dir.file("c.ini"))));
    EXPECT_EQ(application::getConfigUserMd5(QString::fromStdString(dir.file("empty.ini"))), "");
    EXPECT_EQ(application::getConfigUserMd5(QString::fromStdString(dir.file("none.ini"))), "");
}

TEST(VersionReport, NoticeBodyIsCompactWithMembersInNameOrder) {
    std::string const body = application::versionNoticeBody("", "", "ver-é", "", "", "");
    EXPECT_EQ(body,
              "{\"backend_version\":\"\",\"battery_version\":\"\",\"bralon_version\":\"ver-é\",\"brd_version\":\"\","
              "\"config_user_version\":\"\",\"web_version\":\"\"}");
}

}  // namespace
