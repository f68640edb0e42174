// The mapping module once in the real yqRobot: a temporary install tree with the real libyqSpool.so and
// logger and a probe module that starts a session, drives a corridor over the bus and ends it. The data
// root is the default, the install tree itself (the program's folder followed by "/.."), or the folder the
// data root setting names.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class SpoolRobotHost : public ::testing::Test {
protected:
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(20000)) host.kill();
            host.waitForFinished(5000);
        }
    }
    std::string output() {
        host.waitForReadyRead(50);
        out += host.readAll().toStdString();
        return out;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string out;
};

// The module carries the laser trace generator (its symbols are the module's own, hidden ones).
TEST(SpoolModuleLibrary, CarriesTheLaserTraceGenerator) {
    QProcess nm;
    nm.start(QStringLiteral("/usr/bin/nm"), {QStringLiteral("-C"), QString(YQ_SPOOL_MODULE)});
    ASSERT_TRUE(nm.waitForFinished(60000));
    std::string const symbols = nm.readAllStandardOutput().toStdString();
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << YQ_SPOOL_MODULE;
    EXPECT_TRUE(has(symbols, "genlasertrace::GenLaserTrace::Run() const"));
    EXPECT_TRUE(has(symbols, "genlasertrace::GenLaserTrace::SplitLongRouteToSegments("));
}

TEST_F(SpoolRobotHost, MappingRunOverTheBusSavesTheMapInTheInstallTree) {
    QString const bin = QString::fromStdString(tree.file("bin/"));
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(tree.file("log")));
    QDir().mkpath(QString::fromStdString(tree.file("params/logParams")));
    ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/log4cpp_Platform.conf")),
                            QString::fromStdString(tree.file("params/logParams/log4cpp_Platform.conf"))));
    ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
    ASSERT_TRUE(QFile::copy(QString(YQ_SPOOL_MODULE), bin + "lib/libyqSpool.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_SPOOL_PROBE), bin + "lib/libyqSpoolDriveProbe.so"));
    for (char const* empty : {"config_install_SPOOLTEST.ini", "config_user.ini"}) {
        ASSERT_TRUE(testkit::writeFile(tree.file(std::string("params/") + empty), "[Robot]\n"));
    }
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"), "[Robot]\nrobot_type=SPOOLTEST\nuuid=R9\n"));
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_SPOOLTEST.ini"), "[Robot]\n"));

    host.setWorkingDirectory(bin);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(bin + "yqRobot", {"--with", "Logger", "Spool", "SpoolDriveProbe"});
    ASSERT_TRUE(host.waitForStarted(10000));
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "probe result 901 0 probe-end"); }, 120000))
        << output().substr(0, 20000);
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "probe final pose"); }, 20000)) << output().substr(0, 20000);
    std::string const text = output();
    EXPECT_TRUE(has(text, "probe pool mapping 1"));
    EXPECT_TRUE(has(text, "probe pool mapFinish 1"));
    double x = 0, y = 0, theta = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("probe final pose"), "probe final pose %lf %lf %lf", &x, &y, &theta),
              3);
    cv::Mat const grid = cv::imread(tree.file("map/probe_map.pgm"), cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(grid.empty());
    EXPECT_TRUE(has(testkit::readFile(tree.file("map/probe_map.yaml")), "origin"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tree.file("map/probe_map.yaml.yqmap"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tree.file("bin/pose_raw.txt"))));
}

// Every file the host and its modules keep follows the data root setting: the camera write-back of the
// "Glimpse" section, the tag module's settings and tag map, and the saved map. The home folder holds
// nothing but the download folder "~/.yq_update" and the install tree gets no data of its own.
TEST_F(SpoolRobotHost, DataRootSettingTakesEveryFolderAndHomeStaysEmpty) {
    QString const bin = QString::fromStdString(tree.file("bin/"));
    std::string const root = tree.file("root");
    std::string const home = tree.file("home");
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(tree.file("log")));
    QDir().mkpath(QString::fromStdString(home));
    QDir().mkpath(QString::fromStdString(root + "/params/logParams"));
    ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/log4cpp_Platform.conf")),
                            QString::fromStdString(root + "/params/logParams/log4cpp_Platform.conf")));
    ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
    ASSERT_TRUE(QFile::copy(QString(YQ_SPOOL_MODULE), bin + "lib/libyqSpool.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_PINPOINT_MODULE), bin + "lib/libyqPinpoint.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_SPOOL_PROBE), bin + "lib/libyqSpoolDriveProbe.so"));
    ASSERT_TRUE(testkit::writeFile(root + "/params/config_user.ini", "[Robot]\n"));
    ASSERT_TRUE(testkit::writeFile(root + "/params/config_install_SPOOLTEST.ini", "; installed by hand\n[Robot]\n"));
    ASSERT_TRUE(testkit::writeFile(root + "/params/config_site.ini", "[Robot]\nrobot_type=SPOOLTEST\nuuid=R9\n"));
    // No camera serves localization: the "Glimpse" top camera is written back as camera0.
    std::string const robotFile =
        "; the operator's note\n[Robot]\n\n[Glimpse]\nlocation=3\ninternal_params=600 600 640 512\n"
        "distort_params=0 0 0 0 0\nexternal_params=0.1 0 1.2 90 0 0\n";
    ASSERT_TRUE(testkit::writeFile(root + "/params/config_SPOOLTEST.ini", robotFile));
    ASSERT_TRUE(testkit::writeFile(root + "/params/apriltag_info.json",
                                   R"({"apriltag_type": "tag36h11", "tag_size": 0.3, "worker_start_delay_ms": 0})"));
    ASSERT_TRUE(
        testkit::writeFile(root + "/map/global_qr_map.json",
                           R"({"77":{"global_matrix":[1,0,0,20,0,1,0,0,0,0,1,2.5,0,0,0,1],"map_name":"site"}})"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("YQ_DATA_ROOT"), QString::fromStdString(root));
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(bin);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(bin + "yqRobot", {QString::fromStdString("-log_params_path=" + root + "/params/logParams"), "--with",
                                 "Logger", "Pinpoint", "Spool", "SpoolDriveProbe"});
    ASSERT_TRUE(host.waitForStarted(10000));
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "probe result 901 0 probe-end"); }, 120000))
        << output().substr(0, 20000);
    std::string const text = output();
    EXPECT_TRUE(has(text, "load qr pose data success")) << "the tag map was loaded from the data root";

    EXPECT_FALSE(cv::imread(root + "/map/probe_map.pgm", cv::IMREAD_UNCHANGED).empty());
    std::string const written = testkit::readFile(root + "/params/config_SPOOLTEST.ini");
    EXPECT_EQ(written.rfind(robotFile, 0), 0u) << "the operator's lines stay as written: " << written;
    EXPECT_TRUE(has(written, "[camera0]")) << written;
    EXPECT_TRUE(has(testkit::readFile(root + "/params/config_install_SPOOLTEST.ini"), "fx=600.000000"));

    // Only the download folder of map updates stays in the home folder, as the robot's interfaces fix it.
    std::vector<std::string> inHome;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().string().rfind(home + "/.yq_update", 0) != 0) inHome.push_back(entry.path().string());
    }
    EXPECT_TRUE(inHome.empty()) << inHome.front();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.file("map"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.file("params"))));
}

}  // namespace
