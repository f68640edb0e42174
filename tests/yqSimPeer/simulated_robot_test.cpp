// The simulated robot end to end: the simulation peer on a free port of 127.0.0.1 and the real yqRobot
// on a temporary install tree with the sample configuration of params/ (only the simulator's port
// changed) and the sample map written by the peer, with a probe module printing what reaches the bus.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/simulator.pb.h"

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class SimulatedRobot : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Localization", "Logger", "Crate"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(YQ_LIB_DIR) + "/" + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_SIM_ROBOT_PROBE), bin + "lib/libyqSimRobotProbe.so"));
        // The sample configuration as it stands in the repository.
        QString const params = QString(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        QProcess write;
        write.start(QString(YQ_SIM_PEER),
                    {"--write-map", QString::fromStdString(tree.file("map")), "--map-name", "sim_site"});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(20000)) host.kill();
            host.waitForFinished(5000);
        }
        stopPeer();
    }

    // Starts the peer (port 0 the first time: a free one) and waits until it listens.
    void startPeer(QStringList extra) {
        peerOut.clear();
        peer.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{"--port", QString::number(port), "--truth", QString::fromStdString(tree.file("truth.txt"))};
        args += extra;
        peer.start(QString(YQ_SIM_PEER), args);
        ASSERT_TRUE(peer.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil([&] { return has(peerText(), "listening on 127.0.0.1:"); }, 20000)) << peerOut;
        if (port == 0) port = std::stoi(peerOut.substr(peerOut.find("127.0.0.1:") + 10));
    }
    void stopPeer() {
        if (peer.state() == QProcess::NotRunning) return;
        peer.kill();
        peer.waitForFinished(5000);
    }
    // Points the sample site file at the peer's port and starts the host with the run command's modules.
    void startHost(double speed = 0.0) {
        std::string const site = tree.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos) << "the sample site file names the simulator's port";
        text.replace(at, 10, "port=" + std::to_string(port));
        ASSERT_TRUE(testkit::writeFile(site, text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        if (speed != 0.0) env.insert(QStringLiteral("SIM_PROBE_SPEED"), QString::number(speed));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")),
                   {"--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm",
                    "Localization", "SimRobotProbe"});
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    std::string const& peerText() {
        peer.waitForReadyRead(50);
        peerOut += peer.readAll().toStdString();
        return peerOut;
    }
    std::string const& hostText() {
        host.waitForReadyRead(50);
        hostOut += host.readAll().toStdString();
        return hostOut;
    }
    // Truth lines of vehicle 1: stamp -> x, y, theta.
    std::map<uint64_t, std::array<double, 3>> truth() const {
        std::map<uint64_t, std::array<double, 3>> out;
        std::istringstream in(testkit::readFile(tree.file("truth.txt")));
        uint64_t id = 0, stamp = 0;
        double x, y, t;
        while (in >> id >> stamp >> x >> y >> t) out[stamp] = {x, y, t};
        return out;
    }

    testkit::TempDir tree;
    QProcess peer, host;
    std::string peerOut, hostOut;
    int port = 0;
};

TEST_F(SimulatedRobot, VehicleConfigurationSensorsWatchdogsMapAndSpeedCommands) {
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    ASSERT_NO_FATAL_FAILURE(startHost(0.3));
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            return has(peerText(),
                       "vehicle 1 configured: 1 lidar(s) [location 1, 541 points], footprint 0.6 0.4 0.35 0.35, "
                       "initial pose 2 2 0, driver \"@0=1,@1B=500\"");
        },
        30000))
        << peerOut << "\n----\n"
        << hostText();
    for (char const* line :
         {"probe odometry", "probe laser 1 541", "probe fed Odometry", "probe fed Laser1", "probe relocation"}) {
        EXPECT_TRUE(testkit::waitUntil([&] { return has(hostText(), line); }, 30000)) << line << "\n" << hostOut;
    }
    std::string const relocation = hostOut.substr(hostOut.find("probe relocation"));
    EXPECT_TRUE(has(relocation.substr(0, relocation.find('\n')), " 2.000,2.000,0.000")) << relocation;
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return has(testkit::readFile(tree.file("log/Platform.log")), "Load map ../map/sim_site"); }, 30000))
        << testkit::readFile(tree.file("log/Platform.log"));
    // The probe commands 0.3 m/s forward: the peer's robot moves.
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            auto const t = truth();
            return !t.empty() && t.rbegin()->second[0] > 2.3;
        },
        30000));
    // One relocation task for the one map load.
    size_t relocations = 0;
    for (size_t at = hostText().find("probe relocation"); at != std::string::npos;
         at = hostOut.find("probe relocation", at + 1))
        ++relocations;
    EXPECT_EQ(relocations, 1u) << hostOut;
}

TEST_F(SimulatedRobot, PeerDroppingAndReturningGetsTheConfigurationAgain) {
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(testkit::waitUntil([&] { return has(peerText(), "vehicle 1 configured"); }, 30000)) << peerOut;
    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    EXPECT_TRUE(testkit::waitUntil([&] { return has(peerText(), "vehicle 1 configured"); }, 30000))
        << peerOut << "\n----\n"
        << hostText();
    EXPECT_EQ(host.state(), QProcess::Running);
}

QByteArray stickyFrame(std::string const& payload) {
    QByteArray out = QByteArray::fromHex("fffefdfc");
    out.append(payload.data(), static_cast<int>(payload.size()));
    out.append(QByteArray::fromHex("efeeedec"));
    return out;
}

// A stand-in simulator that sends the robot bad frames before good ones: the robot drops each with a
// line in its "comm" log and lives on.
TEST_F(SimulatedRobot, RobotDropsBadFramesAndMessagesFromThePeerAndLivesOn) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    port = server.serverPort();
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(testkit::waitUntil([&] { return server.waitForNewConnection(100); }, 30000)) << hostText();
    QTcpSocket* robot = server.nextPendingConnection();
    ASSERT_NE(robot, nullptr);
    QByteArray fromRobot;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            robot->waitForReadyRead(100);
            fromRobot += robot->readAll();
            return fromRobot.contains(QByteArray::fromHex("efeeedec"));
        },
        30000))
        << "the robot's vehicle configuration";

    comm_protocol::SimulateProtocol odometry;
    odometry.mutable_odometry()->mutable_pose()->set_x(2);
    odometry.mutable_odometry()->mutable_pose()->set_y(2);
    odometry.set_timestamp(1);
    std::string const good = odometry.SerializeAsString();
    comm_protocol::SimulateProtocol shortScan;
    auto* scan = shortScan.mutable_laser_datas()->add_laser_data();
    scan->set_location(1);
    for (int i = 0; i < 540; ++i) {
        auto* p = scan->add_points();
        p->set_x(1);
        p->set_y(0);
    }
    robot->write(stickyFrame(std::string("\xff\xff\xff\xff\x0f", 5)));  // garbled
    robot->write(stickyFrame(good.substr(0, good.size() - 4)));         // truncated inside its frame
    robot->write(stickyFrame(shortScan.SerializeAsString()));           // 540 points for a 541-point lidar
    robot->write(stickyFrame(good));
    robot->flush();
    robot->waitForBytesWritten(5000);

    EXPECT_TRUE(testkit::waitUntil([&] { return has(hostText(), "probe odometry"); }, 30000)) << hostOut;
    std::string const comm = tree.file("log/comm.log");
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            std::string const log = testkit::readFile(comm);
            return has(log, "is no simulator message; dropped") &&
                   has(log, "has 540 points, the lidar has 541; dropped");
        },
        30000))
        << testkit::readFile(comm);
    EXPECT_FALSE(has(hostText(), "probe laser")) << "the short scan never reached the bus";
    EXPECT_EQ(host.state(), QProcess::Running);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

TEST_F(SimulatedRobot, LocalizesWithinFiveCentimetresOverALapOfTheLoop) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--drive", "loop", "--loop-speed", "0.8", "--loop-hold", "3"}));
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(testkit::waitUntil([&] { return has(peerText(), "vehicle 1 configured"); }, 30000)) << peerOut;
    // The vehicle stands 3 s while the robot relocates, then drives one lap at 0.8 m/s with turns on
    // the spot at 1 rad/s: 18 m and four quarter turns, about 29 s.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            hostText();
            auto const t = truth();
            return t.size() > 2 && t.rbegin()->first - t.begin()->first > 33000;
        },
        90000));
    std::string const out = hostText();
    auto const t = truth();
    // Only the drive counts: poses from the moment the vehicle leaves its start.
    uint64_t moving = 0;
    for (auto const& [stamp, p] : t) {
        if (std::hypot(p[0] - t.begin()->second[0], p[1] - t.begin()->second[1]) > 1e-6) {
            moving = stamp;
            break;
        }
    }
    ASSERT_NE(moving, 0u);
    // Localization poses and, as the plain baseline on the same drive, the odometry alone (it starts at
    // the true start pose), each against the truth at its own stamp.
    std::vector<double> dist, angle, odoDist, odoAngle;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        bool const pose = line.rfind("probe pose ", 0) == 0;
        bool const odo = line.rfind("probe odo ", 0) == 0;
        if (!pose && !odo) continue;
        std::istringstream in(line.substr(pose ? 11 : 10));
        uint64_t stamp = 0;
        double x, y, th;
        if (!(in >> stamp >> x >> y >> th)) continue;
        auto it = t.lower_bound(stamp);
        if (it == t.end() || it->first - stamp > 10 || stamp < moving) continue;  // no truth within 10 ms
        double const e = std::hypot(x - it->second[0], y - it->second[1]);
        double const a = std::fabs(std::remainder(th - it->second[2], 2 * M_PI));
        (pose ? dist : odoDist).push_back(e);
        (pose ? angle : odoAngle).push_back(a);
    }
    ASSERT_GT(dist.size(), 100u) << "poses matched to the truth\n" << out.substr(0, 4000);
    std::vector<double> const& d = dist;
    std::vector<double> const& a = angle;
    double const maxD = *std::max_element(d.begin(), d.end());
    double const maxA = *std::max_element(a.begin(), a.end());
    std::printf("SimulatedRobot lap: %zu poses, position error median %.4f p95 %.4f max %.4f m; heading max %.3f deg\n",
                d.size(), median(d), percentile(d, 0.95), maxD, maxA * 180 / M_PI);
    if (!odoDist.empty()) {
        std::printf(
            "baseline odometry alone: %zu samples, position error median %.4f p95 %.4f max %.4f m; heading "
            "max %.3f deg\n",
            odoDist.size(), median(odoDist), percentile(odoDist, 0.95),
            *std::max_element(odoDist.begin(), odoDist.end()),
            *std::max_element(odoAngle.begin(), odoAngle.end()) * 180 / M_PI);
    }
    EXPECT_LE(median(d), 0.02);
    EXPECT_LE(maxD, 0.05);
    EXPECT_LE(maxA, M_PI / 180);
}

}  // namespace
