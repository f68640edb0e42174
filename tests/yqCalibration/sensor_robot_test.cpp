// The delivered calibration module in the real yqRobot, with the real logger and data center, on a
// temporary install tree: the sensor feed library plays the 3-D lidar, the 2-D lidar and the depth
// sensor and sends 1815, 1816 and 1819 through the bus's "task" road; the test reads the answers, the
// installation file and the fixed-noise file the module wrote.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "fixtures/sensor_feed_scene.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace calibtest {
namespace {

std::string FeedMountText(std::array<double, 6> const& m) {
    std::ostringstream out;
    out << m[0] << " " << m[1] << " " << m[2] << " " << m[3] / kFeedDeg << " " << m[4] / kFeedDeg << " "
        << m[5] / kFeedDeg;
    return out.str();
}

// Six numbers of a "pose3d" text, the angles from degrees to radians.
std::array<double, 6> FeedParseMount(std::string const& text) {
    std::istringstream in(text);
    std::array<double, 6> m{};
    for (double& v : m) in >> v;
    for (int k = 3; k < 6; ++k) m[k] *= kFeedDeg;
    return m;
}

class CalibrationSensorHost : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        ASSERT_TRUE(QFile::copy(QString(CALIB_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Logger", "Crate", "Calibration"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(CALIB_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(CALIB_FAKE_DIR) + "libyqCalibrationSensorFeed.so",
                                bin + "lib/libyqCalibrationSensorFeed.so"));
        QString const params = QString(CALIB_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree_.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        install_ = tree_.file("params/config_install_YQSIMZZ.ini");
        // The 3-D lidar, configured (and started) off its true mount.
        std::string text = testkit::readFile(install_);
        text += "[Laser5]\nlocation=" + std::to_string(kFeedLidar3D) +
                "\nprotocol=rs16\npose3d=" + FeedMountText(kFeedStartMount) + "\n";
        ASSERT_TRUE(testkit::writeFile(install_, text));
    }
    void TearDown() override {
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(20000)) host_.kill();
            host_.waitForFinished(5000);
        }
    }

    void Start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        env.insert(QStringLiteral("CALIB_SENSOR_FEED"), QString::fromStdString(install_));
        env.remove(QStringLiteral("YQ_DATA_ROOT"));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")),
                    {"--with", "Logger", "Crate", "Calibration", "CalibrationSensorFeed"});
        ASSERT_TRUE(host_.waitForStarted(10000));
    }
    std::string const& Output() {
        host_.waitForReadyRead(50);
        out_ += host_.readAll().toStdString();
        return out_;
    }
    // The lines of the host's output that hold prefix, from after it.
    std::vector<std::string> Lines(std::string const& prefix) {
        std::vector<std::string> lines;
        // Wherever the line starts: another module's thread may have begun a line before the probe's.
        for (std::string const& line : testkit::linesFrom(Output(), prefix))
            lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    testkit::TempDir tree_;
    std::string install_;
    QProcess host_;
    std::string out_;
};

TEST_F(CalibrationSensorHost, FloorWallsAndFixedNoiseThroughTheTaskRoad) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return Output().find("feed done") != std::string::npos || host_.state() == QProcess::NotRunning; },
        240000))
        << Output();
    std::vector<std::string> const results = Lines("feed result ");
    std::vector<std::string> const poses = Lines("feed pose3d ");
    std::vector<std::string> const cameras = Lines("feed camera ");
    ASSERT_EQ(results.size(), 3u) << Output();
    ASSERT_EQ(poses.size(), 3u);
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(results[0], "1815 0 feed-1815");
    EXPECT_EQ(results[1], "1816 0 feed-1816");
    EXPECT_EQ(results[2], "1819 0 feed-1819");

    // 1815: height (less the 5 mm of the floor solve), pitch and roll from the floor; x, y and yaw stay.
    std::array<double, 6> const floor = FeedParseMount(poses[0]);
    EXPECT_NEAR(floor[2], kFeedTruth[2] - 0.005, 0.002) << poses[0];
    EXPECT_NEAR(floor[4], kFeedTruth[4], 0.2 * kFeedDeg) << poses[0];
    EXPECT_NEAR(floor[5], kFeedTruth[5], 0.2 * kFeedDeg) << poses[0];
    for (int k : {0, 1, 3}) EXPECT_NEAR(floor[k], kFeedStartMount[k], 1e-5) << "value " << k;
    // 1816 reads the installation file afresh (the floor's result) while the driver still maps by the
    // mount it started with: all six values from the walls and the 2-D lidar.
    std::array<double, 6> const joint = FeedParseMount(poses[1]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(joint[k], kFeedTruth[k], 0.01) << "value " << k << ": " << poses[1];
    for (int k = 3; k < 6; ++k) {
        EXPECT_NEAR(joint[k], kFeedTruth[k], 0.3 * kFeedDeg) << "value " << k << ": " << poses[1];
    }
    std::printf("host 1815: %s\nhost 1816: %s\n", poses[0].c_str(), poses[1].c_str());

    // 1819: the voxel file in the data root's parameter folder, the camera off again.
    std::string const noise = testkit::readFile(tree_.file("params/fixed_noise_7.bin"));
    EXPECT_EQ(std::count(noise.begin(), noise.end(), '\n'), 2) << noise;
    EXPECT_NE(noise.find(" 0.51 0.02 0.03\n"), std::string::npos) << noise;
    EXPECT_NE(noise.find(" 1 -0.5 0.3\n"), std::string::npos) << noise;
    EXPECT_EQ(cameras[2], "0");

    // The real logger wrote the calibration's lines by the sample configuration's category file.
    std::string const log = testkit::readFile(tree_.file("log/calibration.log"));
    EXPECT_NE(log.find("标定成功, 标定结果: "), std::string::npos) << "log/calibration.log:\n" << log.substr(0, 2000);
    EXPECT_NE(log.find("voxel_size = 0.1"), std::string::npos);
}

}  // namespace
}  // namespace calibtest
