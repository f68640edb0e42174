// The mapping module once in the real yqRobot: a temporary install tree with the real libyqSpool.so and
// logger and a probe module that starts a session, drives a corridor over the bus and ends it. The data
// root is the default, the install tree itself (the program's folder followed by "/..").

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <string>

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

TEST_F(SpoolRobotHost, MappingRunOverTheBusSavesTheMapInTheInstallTree) {
    QString const bin = QString::fromStdString(tree.file("bin/"));
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(tree.file("log")));
    QDir().mkpath(QString::fromStdString(tree.file("params/logParams")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_SOURCE_PARAMS "/logParams/log4cpp_Platform.conf"),
                            QString::fromStdString(tree.file("params/logParams/log4cpp_Platform.conf"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_ROBOT_HOST), bin + "yqRobot"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_SPOOL_MODULE), bin + "lib/libyqSpool.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_SPOOL_PROBE), bin + "lib/libyqSpoolDriveProbe.so"));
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

}  // namespace
