// The odometry calibration driving its own pattern on the simulated robot end to end: the simulation
// peer on a free port of 127.0.0.1 with true wheels and a lidar mount off the configured ones, and the
// real yqRobot (simulator client and driver, localization, communication, the real logger and data
// center, the delivered calibration module) on a temporary install tree with the sample configuration,
// beside the kit's navigation executor stand-in. The task script sends 1817 with sub-command 2; the
// robot turns its panorama, the executor drives the pattern on the procedure's poses, the model is
// written into the user file, and the localization, switched back on, finds the robot where the
// peer's truth has it.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCalibration/odom_calibration/odom_wheel_mode.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

bool OdomSimHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class OdomCalibrationSimRobot : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        ASSERT_TRUE(QFile::copy(QString(CALIB_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger", "Crate", "Calibration", "Localization"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(CALIB_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(CALIB_FAKE_DIR) + "libyqCalibrationTaskScript.so",
                                bin + "lib/libyqCalibrationTaskScript.so"));
        ASSERT_TRUE(
            QFile::copy(QString(CALIB_KIT_MODULE_DIR) + "libyqNaviExecutor.so", bin + "lib/libyqNaviExecutor.so"));
        // The sample configuration as a differential robot (chassis code 3): the type YQ-3-ZZ and its
        // files under that name.
        QString const params = QString(CALIB_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString to = QString::fromStdString(tree_.file("params")) + from.mid(params.size());
            to.replace(QStringLiteral("YQSIMZZ"), QStringLiteral("YQ3ZZ"));
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        QProcess write;
        write.start(QString(CALIB_SIM_PEER),
                    {"--write-map", QString::fromStdString(tree_.file("map")), "--map-name", "sim_site"});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
        std::string const site = tree_.file("params/config_site.ini");
        std::string site_text = testkit::readFile(site);
        std::size_t const type = site_text.find("robot_type=YQ-SIM-ZZ");
        ASSERT_NE(type, std::string::npos) << "the sample site file names the robot type";
        site_text.replace(type, 20, "robot_type=YQ-3-ZZ");
        ASSERT_TRUE(testkit::writeFile(site, site_text));
        // The configured wheel model: 0.1 m wheels 0.5 m apart.
        robot_file_ = tree_.file("params/config_YQ3ZZ.ini");
        std::string robot_text = testkit::readFile(robot_file_);
        std::size_t const at = robot_text.find("initParams=@0=1, @1B=500");
        ASSERT_NE(at, std::string::npos) << "the sample robot file names the controller's parameters";
        robot_text.replace(at, 24, "initParams=@0=1,@1B=500,@5=100,@6=100,@7=500");
        ASSERT_TRUE(testkit::writeFile(robot_file_, robot_text));
        user_file_ = tree_.file("params/config_user.ini");
        user_before_ = testkit::readFile(user_file_);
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

    void StartPeer() {
        peer_.setProcessChannelMode(QProcess::MergedChannels);
        // True wheels 1 mm and 0.5 mm off the configured 0.1 m radii, 3 mm wider apart; the front lidar
        // truly 2 cm and 1 degree off its configured (0.3, 0, 0); a calibration-grade lidar (5 mm). The
        // chassis moves three times as fast as commanded: the panorama (6 degrees per second) and the
        // pattern (0.1 m/s) take a third of their wall time, with odometry and scans at their real rates.
        peer_.start(QString(CALIB_SIM_PEER), {"--port", "0", "--truth", QString::fromStdString(tree_.file("truth.txt")),
                                              "--lidar-mount", "1,0.30,0.02,1.0", "--wheels", "diff,0.101,0.0995,0.503",
                                              "--lidar-noise", "0.005", "--time-scale", "3"});
        ASSERT_TRUE(peer_.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil([&] { return (port_ = testkit::listeningPort(PeerText())) > 0; }, 20000))
            << peer_out_;
    }
    void StartHost() {
        std::string const site = tree_.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        std::size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos) << "the sample site file names the simulator's port";
        text.replace(at, 10, "port=" + std::to_string(port_));
        // The warehouse link listens on a fixed port that other tests of the sample robot share.
        std::size_t const warehouse = text.find("[CommWarehouse]");
        if (warehouse != std::string::npos) text.replace(warehouse, 15, "[NoWarehouse]");
        ASSERT_TRUE(testkit::writeFile(site, text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        env.insert(QStringLiteral("CALIB_TASK_SCRIPT"), QStringLiteral("1817:2:0"));
        // The calibration starts once the robot is localized (the relocation after the map load).
        env.insert(QStringLiteral("CALIB_TASK_WHEN_LOCATED"), QStringLiteral("1"));
        env.remove(QStringLiteral("YQ_DATA_ROOT"));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")),
                    {"--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm",
                     "Localization", "Calibration", "NaviExecutor", "CalibrationTaskScript"});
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
        std::string const host = HostText();
        return "---- host (last 20000 characters)\n" + host.substr(host.size() > 20000 ? host.size() - 20000 : 0) +
               "\n---- calibration.log (last 20000 characters)\n" + [this] {
                   std::string const log = testkit::readFile(tree_.file("log/calibration.log"));
                   return log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
               }();
    }

    testkit::TempDir tree_;
    std::string robot_file_;
    std::string user_file_;
    std::string user_before_;
    QProcess peer_, host_;
    std::string peer_out_, host_out_;
    int port_ = 0;
};

double OdomSimToken(std::string const& text, char const* key) {
    double value = -1.0;
    calibration::odom_calibration::SearchParam(text, key, value);
    return value;
}

TEST_F(OdomCalibrationSimRobot, SelfDrivenPatternRecoversTheWheelsAndTheRobotIsLocalizedAfterwards) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // The panorama (one turn at 6 degrees per second) and one loop of the 3 m platform's pattern (a = b =
    // 0.65 m for the sample's footprint of 0.65 m), then the solve: a few minutes of robot time.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            PeerText();
            return OdomSimHas(HostText(), "script done") || host_.state() == QProcess::NotRunning;
        },
        600000))
        << Diagnostics();
    std::vector<std::string> const results = Lines("script result ");
    ASSERT_EQ(results.size(), 1u) << Diagnostics();
    ASSERT_EQ(results[0].rfind("1817 0 script-1817 ", 0), 0u) << Diagnostics();
    EXPECT_GE(Lines("navi done ").size(), 10u) << "the executor carried out the ten tasks";
    std::vector<std::string> const sent = Lines("script sent ");
    if (!sent.empty()) {
        std::uint64_t sent_ms = 0, done_ms = 0;
        std::istringstream(sent[0].substr(sent[0].find(' ') + 1)) >> sent_ms;
        std::istringstream(results[0].substr(results[0].rfind(' ') + 1)) >> done_ms;
        std::printf("simulated robot: task 1817 answered %.1f s after it was sent\n", (done_ms - sent_ms) / 1000.0);
    }

    // The model in the user file: radii within 0.6 mm, separation within 4 mm.
    common::IniKeyEditor written;
    ASSERT_TRUE(written.load(user_file_));
    std::string const text = written.value("Driver1", "initParams");
    std::printf("simulated robot: written \"%s\" (truth @5=101 @6=99.5 @7=503)\n", text.c_str());
    EXPECT_NEAR(OdomSimToken(text, "@5="), 101.0, 0.6) << text;
    EXPECT_NEAR(OdomSimToken(text, "@6="), 99.5, 0.6) << text;
    EXPECT_NEAR(OdomSimToken(text, "@7="), 503.0, 4.0) << text;

    // Localization back on: located, and its pose within 5 cm of the truth.
    ASSERT_TRUE(testkit::waitUntil([&] { return Lines("script loc ").size() >= 3; }, 60000)) << Diagnostics();
    // The first "location_flag" after the end of the calibration, and the last one: located.
    std::string const host = HostText();
    std::string const after = host.substr(host.find("script done"));
    std::size_t const flag_at = after.find("script flag ");
    ASSERT_NE(flag_at, std::string::npos) << Diagnostics();
    EXPECT_EQ(after.substr(flag_at, 14), "script flag 1 ") << after.substr(flag_at, 40);
    std::vector<std::string> const flags = Lines("script flag ");
    EXPECT_EQ(flags.back().substr(0, 2), "1 ") << "location_flag at the end: " << flags.back();
    double x = 0, y = 0, theta = 0;
    std::istringstream(Lines("script loc ").back()) >> x >> y >> theta;
    auto const truth = Truth();
    ASSERT_FALSE(truth.empty());
    auto const& last = truth.rbegin()->second;
    double const error = std::hypot(x - last[0], y - last[1]);
    std::printf("simulated robot: loc_state (%.3f, %.3f, %.4f), truth (%.3f, %.3f, %.4f), error %.1f mm\n", x, y, theta,
                last[0], last[1], last[2], 1000.0 * error);
    EXPECT_LT(error, 0.05);
}

}  // namespace
}  // namespace calibtest
