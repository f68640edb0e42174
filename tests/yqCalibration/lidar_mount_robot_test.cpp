// The lidar mounting calibration on the simulated robot end to end: the simulation peer on a free port
// of 127.0.0.1 with its lidar truly mounted off the configured pose, and the real yqRobot (simulator
// client and driver, communication, the real logger and data center, the delivered calibration module)
// on a temporary install tree with the sample configuration. The task script library sends 1802 and
// 1803 on the task road; the robot drives through its speed control and the peer's vehicle; the result
// is read from the installation file.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace calibtest {
namespace {

constexpr double kSimMountDeg = 0.017453292519943;

bool SimHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class CalibrationSimRobot : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        ASSERT_TRUE(QFile::copy(QString(CALIB_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger", "Crate", "Calibration"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(CALIB_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(CALIB_FAKE_DIR) + "libyqCalibrationTaskScript.so",
                                bin + "lib/libyqCalibrationTaskScript.so"));
        QString const params = QString(CALIB_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree_.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        QProcess write;
        write.start(QString(CALIB_SIM_PEER),
                    {"--write-map", QString::fromStdString(tree_.file("map")), "--map-name", "sim_site"});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
        // The front lidar's mount in the installation file (where the calibration writes it), a 0.3 m
        // drive for the angle, and a circle gate of 3 mm: the peer turns the robot in real time, and on a
        // machine loaded by the rest of the suite the full turn's residual came to 2.05 mm, past the default
        // 2 mm, and the position task failed. The bounds below on the recovered mount are what this test holds.
        install_ = tree_.file("params/config_install_YQSIMZZ.ini");
        std::string text = testkit::readFile(install_);
        text +=
            "[Laser1]\nlocation=1\npose=0.3 0 0\n[LaserExternalCalibration]\ncalibrate_theta_move_dist=0.3\n"
            "optimize_circle_max_residual=0.003\n";
        ASSERT_TRUE(testkit::writeFile(install_, text));
        // The wheel model the controller is configured with (the driver text): 0.1 m wheels 0.5 m apart.
        std::string const robot = tree_.file("params/config_YQSIMZZ.ini");
        std::string robot_text = testkit::readFile(robot);
        size_t const at = robot_text.find("initParams=@0=1, @1B=500");
        ASSERT_NE(at, std::string::npos) << "the sample robot file names the controller's parameters";
        robot_text.replace(at, 24, "initParams=@0=1, @1B=500, @5=100, @6=100, @7=500");
        ASSERT_TRUE(testkit::writeFile(robot, robot_text));
    }
    void TearDown() override {
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(20000)) host_.kill();
            host_.waitForFinished(5000);
        }
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }

    // The peer on a free port with the lidar of location 1 truly at mount "x,y,theta_deg" and the chassis
    // on its true wheels: both radii 0.5 % above the configured 0.1 m (the odometry reads 0.5 % short),
    // with 0.2 % noise on each wheel. (Radii apart from each other bend a straight drive, which the angle
    // task cannot tell from the mount: 0.2 % apart gave 0.46 degrees of error.) A calibration-grade
    // lidar, 5 mm of range noise: with the peer's default 1 cm the full turn's circle residual came to
    // 2.7 mm, over the procedure's limit of 2 mm, and the position task failed.
    // time_scale: the chassis moves that many times faster than commanded (the peer's --time-scale),
    // odometry and scans keeping their wall-clock rates.
    void StartPeer(std::string const& mount, char const* time_scale = "1") {
        peer_.setProcessChannelMode(QProcess::MergedChannels);
        peer_.start(QString(CALIB_SIM_PEER),
                    {"--port", "0", "--truth", QString::fromStdString(tree_.file("truth.txt")), "--lidar-mount",
                     QString::fromStdString("1," + mount), "--wheels", "diff,0.1005,0.1005,0.5", "--wheel-noise",
                     "0.002", "--lidar-noise", "0.005", "--time-scale", time_scale});
        ASSERT_TRUE(peer_.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil([&] { return (port_ = testkit::listeningPort(PeerText())) > 0; }, 20000))
            << peer_out_;
    }
    void StartHost(std::string const& script) {
        std::string const site = tree_.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos) << "the sample site file names the simulator's port";
        text.replace(at, 10, "port=" + std::to_string(port_));
        ASSERT_TRUE(testkit::writeFile(site, text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        env.insert(QStringLiteral("CALIB_TASK_SCRIPT"), QString::fromStdString(script));
        env.insert(QStringLiteral("CALIB_INSTALL"), QString::fromStdString(install_));
        env.remove(QStringLiteral("YQ_DATA_ROOT"));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")),
                    {"--with", "SimulatorClient", "SimulatorDriver", "Logger", "Crate", "Comm", "Calibration",
                     "CalibrationTaskScript"});
        ASSERT_TRUE(host_.waitForStarted(10000));
    }
    std::string const& PeerText() {
        peer_.waitForReadyRead(50);
        peer_out_ += peer_.readAll().toStdString();
        return peer_out_;
    }
    std::string const& HostText() {
        host_.waitForReadyRead(50);
        host_out_ += host_.readAll().toStdString();
        return host_out_;
    }
    std::vector<std::string> Lines(std::string const& prefix) {
        std::vector<std::string> lines;
        // Wherever the line starts: another module's thread may have begun a line before the probe's.
        for (std::string const& line : testkit::linesFrom(HostText(), prefix))
            lines.push_back(line.substr(prefix.size()));
        return lines;
    }
    bool WaitDone(int ms) {
        return testkit::waitUntil(
            [&] {
                PeerText();
                return SimHas(HostText(), "script done") || host_.state() == QProcess::NotRunning;
            },
            ms);
    }
    // The peer's true poses of vehicle 1: stamp -> x, y, theta.
    std::map<std::uint64_t, std::array<double, 3>> Truth() const {
        std::map<std::uint64_t, std::array<double, 3>> out;
        std::istringstream in(testkit::endedLines(testkit::readFile(tree_.file("truth.txt"))));
        std::uint64_t id = 0, stamp = 0;
        double x, y, t;
        while (in >> id >> stamp >> x >> y >> t) {
            if (id == 1) out[stamp] = {x, y, t};
        }
        return out;
    }
    std::string Diagnostics() {
        return "---- host\n" + HostText() + "\n---- peer\n" + PeerText() + "\n---- calibration.log\n" +
               testkit::readFile(tree_.file("log/calibration.log"));
    }

    testkit::TempDir tree_;
    std::string install_;
    QProcess peer_, host_;
    std::string peer_out_, host_out_;
    int port_ = 0;
};

TEST_F(CalibrationSimRobot, AngleThenPositionRecoverTheTrueMount) {
    // No picture of each scan match: writing them took about two thirds of the run's processor time,
    // and nothing here reads them (the cancel test below runs with the pictures on).
    ASSERT_TRUE(testkit::writeFile(install_, testkit::readFile(install_) + "is_save_image=false\n"));
    // The 0.3 m straight at 0.04 m/s and the full turn at 4 degrees per second at twice the speed.
    ASSERT_NO_FATAL_FAILURE(StartPeer("0.36,-0.03,2.0", "2"));
    ASSERT_NO_FATAL_FAILURE(StartHost("1802:1:0;1803:1:0"));
    ASSERT_TRUE(WaitDone(300000)) << Diagnostics();
    std::vector<std::string> const results = Lines("script result ");
    std::vector<std::string> const poses = Lines("script pose ");
    ASSERT_EQ(results.size(), 2u) << Diagnostics();
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(results[0].rfind("1802 0 script-1802 ", 0), 0u) << Diagnostics();
    EXPECT_EQ(results[1].rfind("1803 0 script-1803 ", 0), 0u) << Diagnostics();
    double ax = 0, ay = 0, atheta = 0, px = 0, py = 0, ptheta = 0;
    std::istringstream(poses[0]) >> ax >> ay >> atheta;
    std::istringstream(poses[1]) >> px >> py >> ptheta;
    std::printf("simulated robot: 1802 \"%s\", 1803 \"%s\" (truth 0.36 -0.03 2.0)\n", poses[0].c_str(),
                poses[1].c_str());
    EXPECT_NEAR(atheta, 2.0, 0.3) << poses[0];
    EXPECT_NEAR(ax, 0.3, 1e-6) << "the angle task keeps the configured position";
    EXPECT_NEAR(px, 0.36, 0.02) << poses[1];
    EXPECT_NEAR(py, -0.03, 0.02) << poses[1];
    EXPECT_NEAR(ptheta, atheta, 1e-5);
    EXPECT_FALSE(SimHas(PeerText(), "has no wheel value")) << "the peer reads the driver text's wheel model";
    // The drive of 1802 reached the peer's vehicle: it moved about 0.3 m.
    auto const truth = Truth();
    ASSERT_FALSE(truth.empty());
    double far = 0.0;
    for (auto const& t : truth) far = std::max(far, std::hypot(t.second[0] - 2.0, t.second[1] - 2.0));
    EXPECT_GT(far, 0.25);
}

TEST_F(CalibrationSimRobot, CancelMidTurnStopsThePeersRobot) {
    ASSERT_NO_FATAL_FAILURE(StartPeer("0.36,-0.03,2.0"));
    ASSERT_NO_FATAL_FAILURE(StartHost("1803:1:4000"));
    ASSERT_TRUE(WaitDone(120000)) << Diagnostics();
    std::vector<std::string> const results = Lines("script result ");
    std::vector<std::string> const cancels = Lines("script cancel ");
    ASSERT_EQ(results.size(), 1u) << Diagnostics();
    ASSERT_EQ(cancels.size(), 1u) << Diagnostics();
    EXPECT_EQ(results[0].rfind("1803 999 script-1803 ", 0), 0u) << Diagnostics();
    std::uint64_t const cancel_ms = std::stoull(cancels[0]);
    // Wait until the truth covers two seconds after the cancel.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            auto const t = Truth();
            return !t.empty() && t.rbegin()->first > cancel_ms + 2000;
        },
        30000));
    auto const truth = Truth();
    auto const before = truth.lower_bound(cancel_ms > 1000 ? cancel_ms - 1000 : 0);
    auto const at_cancel = truth.lower_bound(cancel_ms);
    ASSERT_NE(before, truth.end());
    ASSERT_NE(at_cancel, truth.end());
    EXPECT_GT(std::fabs(at_cancel->second[2] - before->second[2]), 0.05) << "the robot was turning";
    // From the last change of the pose on, the robot stands still until the end of the record.
    std::uint64_t last_change = 0;
    std::uint64_t still_from = at_cancel->first;
    std::array<double, 3> previous = at_cancel->second;
    for (auto it = at_cancel; it != truth.end(); ++it) {
        if (std::fabs(it->second[2] - previous[2]) > 1e-9 || std::fabs(it->second[0] - previous[0]) > 1e-9 ||
            std::fabs(it->second[1] - previous[1]) > 1e-9) {
            last_change = it->first;
            still_from = it->first;
        }
        previous = it->second;
    }
    // The first true pose at rest after the cancel, printed; bounded at 1 s rather than the 200 ms a robot
    // needs, since it is wall time across two processes on a loaded machine (about 25 ms when idle).
    std::printf("simulated robot: the peer's robot at rest from %llu ms after the cancel (poses every 20 ms)\n",
                static_cast<unsigned long long>(still_from - cancel_ms));
    EXPECT_LT(still_from - cancel_ms, 1000u) << "the zero speed reached the peer's vehicle late";
    EXPECT_LT(last_change, truth.rbegin()->first - 1000) << "the robot still moved in the last second";
}

}  // namespace
}  // namespace calibtest
