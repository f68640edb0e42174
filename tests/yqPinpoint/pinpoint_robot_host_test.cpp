// The tag pose module in the real yqRobot: a temporary install tree with the real libyqPinpoint.so and
// logger, a probe module feeding the top camera's frame and a standing robot's odometry, two maps, and
// a global tag map whose one tag belongs to the second map. The robot starts on the first map; the tag
// it sees asks for a relocalization and a switch, and the resident module loads the second map.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "build_paths.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class PinpointRobotHost : public ::testing::Test {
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

TEST_F(PinpointRobotHost, TagOfAnotherMapSwitchesTheResidentModuleToIt) {
    QString const bin = QString::fromStdString(tree.file("bin/"));
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(tree.file("log")));
    QDir().mkpath(QString::fromStdString(tree.file("params/logParams")));
    ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/log4cpp_Platform.conf")),
                            QString::fromStdString(tree.file("params/logParams/log4cpp_Platform.conf"))));
    ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
    ASSERT_TRUE(QFile::copy(QString(YQ_PINPOINT_MODULE), bin + "lib/libyqPinpoint.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_TAG_FEED_PROBE), bin + "lib/libyqTagFeedProbe.so"));
    for (char const* map : {"site1", "site2"}) {
        QProcess write;
        write.start(QString(YQ_SIM_PEER), {"--write-map", QString::fromStdString(tree.file("map")), "--map-name", map});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
    }

    // The top camera 0.2 m ahead of the vehicle's centre; tag 77 of map "site2" at (20, 0), 2.5 m up;
    // the robot stands at (19.8, 0.1, 0.2) of that map.
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    testkit::CeilingTag const tag{77, 0.3, 20.0, 0.0, 2.5, 0.0};
    testkit::TagCeiling ceiling({tag}, testkit::CameraMount{0.2, 0.0, 0.0}, camera);
    std::string const home = tree.file("home");
    ASSERT_TRUE(testkit::writeFile(home + "/frames/.keep", ""));
    ASSERT_TRUE(cv::imwrite(home + "/frames/top.png", ceiling.frame(19.8, 0.1, 0.2, true)));
    // The tag module's files in the robot's data root, the tree above the program's folder.
    ASSERT_TRUE(testkit::writeFile(tree.file("params/apriltag_info.json"),
                                   R"({"apriltag_type": "tag36h11", "tag_size": 0.3, "worker_start_delay_ms": 0})"));
    cv::Matx44d const m = testkit::TagCeiling::tagInMap(tag);
    std::string matrix;
    for (int i = 0; i < 16; ++i) matrix += (i ? "," : "") + std::to_string(m(i / 4, i % 4));
    ASSERT_TRUE(testkit::writeFile(tree.file("map/global_qr_map.json"),
                                   R"({"77":{"global_matrix":[)" + matrix + R"(],"map_name":"site2"}})"));

    for (char const* empty : {"config_install_PINTEST.ini", "config_user.ini"}) {
        ASSERT_TRUE(testkit::writeFile(tree.file(std::string("params/") + empty), "[Robot]\n"));
    }
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"),
                                   "[Robot]\nrobot_type=PINTEST\nuuid=R7\nmap_path=../map/site1\nneed_map=true\n"));
    char description[512];
    std::snprintf(description, sizeof description,
                  "[camera0]\nport=0\nlocation=3\ncamera_type=5\nfor_localization=true\nfx=%.6f\nfy=%.6f\ncx=%.6f\n"
                  "cy=%.6f\nk1=0\nk2=0\nk3=0\nk4=0\nk5=0\ncamera_x=0.2\ncamera_y=0\ncamera_z=0\ncamera_yaw=0\n"
                  "camera_pitch=0\ncamera_roll=0\n",
                  camera.fx / 1.5, camera.fy / 1.5, camera.cx / 1.5, camera.cy / 1.5);
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_PINTEST.ini"), description));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(bin);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(bin + "yqRobot", {"--with", "Logger", "Pinpoint", "TagFeedProbe"});
    ASSERT_TRUE(host.waitForStarted(10000));

    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), " map site2"); }, 60000)) << output().substr(0, 20000);
    std::string const text = output();
    std::size_t const at = text.find("probe task 14 ");
    ASSERT_NE(at, std::string::npos);
    double x = 0, y = 0, theta = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "probe task 14 %lf,%lf,%lf", &x, &y, &theta), 3);
    EXPECT_NEAR(x, 19.8, 0.01);
    EXPECT_NEAR(y, 0.1, 0.01);
    EXPECT_NEAR(theta, 0.2, 0.3 * M_PI / 180);
    EXPECT_TRUE(has(text, "probe task 1 "));
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return has(testkit::readFile(tree.file("log/Platform.log")), "Load map ../map/site2"); }, 20000))
        << testkit::readFile(tree.file("log/Platform.log"));
}

}  // namespace
