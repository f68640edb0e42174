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
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/loopback_peers.h"
#include "kit/route_metrics.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "nav/map_reader/map_objects.h"
#include "nav/map_reader/map_reader.h"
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

    // Starts the peer and waits until it listens; the first start takes a port from the kit, reserved
    // against other test processes, so that a peer started again after a stop finds it still free.
    void startPeer(QStringList extra) {
        if (port == 0) port = testkit::freeTcpPort();
        ASSERT_NE(port, 0);
        peerOut.clear();
        peer.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{"--port", QString::number(port), "--truth", QString::fromStdString(tree.file("truth.txt"))};
        args += extra;
        peer.start(QString(YQ_SIM_PEER), args);
        ASSERT_TRUE(peer.waitForStarted(10000));
        int listening = 0;
        ASSERT_TRUE(testkit::waitUntil([&] { return (listening = testkit::listeningPort(peerText())) > 0; }, 20000))
            << peerOut;
        ASSERT_EQ(listening, port) << peerOut;
    }
    void stopPeer() {
        if (peer.state() == QProcess::NotRunning) return;
        peer.kill();
        peer.waitForFinished(5000);
    }
    // Points the sample site file at the peer's port and starts the host with the run command's modules
    // (and `extraModules`, whose libraries are in bin/lib/ by then), `extraEnv` added to its environment.
    void startHost(double speed = 0.0, QStringList const& extraModules = {},
                   QProcessEnvironment const& extraEnv = QProcessEnvironment()) {
        std::string const site = tree.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos) << "the sample site file names the simulator's port";
        text.replace(at, 10, "port=" + std::to_string(port));
        ASSERT_TRUE(testkit::writeFile(site, text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        if (speed != 0.0) env.insert(QStringLiteral("SIM_PROBE_SPEED"), QString::number(speed));
        env.insert(extraEnv);
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{"--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate",
                         "Comm",   "Localization",    "SimRobotProbe"};
        args += extraModules;
        host.start(QString::fromStdString(tree.file("bin/yqRobot")), args);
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
        std::istringstream in(testkit::endedLines(testkit::readFile(tree.file("truth.txt"))));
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
    std::string worst;  // the pose farthest from the truth, with the truth it was measured against
    // Wherever the line starts: every module's thread prints on the host's stdout.
    for (std::string const& line : testkit::linesFrom(out, "probe ")) {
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
        if (pose && (dist.empty() || e > *std::max_element(dist.begin(), dist.end()))) {
            worst = line + " against the truth at " + std::to_string(it->first) + ": " + std::to_string(it->second[0]) +
                    " " + std::to_string(it->second[1]) + " " + std::to_string(it->second[2]);
        }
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
    EXPECT_LE(maxD, 0.05) << worst;
    EXPECT_LE(maxA, M_PI / 180) << worst;
}

// The path followers drive the simulated robot through the test-only NavDrive module: it plans with the
// topology planner over stations of the sample map (home, S2, S3, on past S4 to S5: 15 m along its
// aisle routes with two corners, then a quarter turn onto S5's heading), or with the automatic-navigation
// handler to a free goal off the routes, and sends its commands through "expected_speed"; the peer's
// true poses measure the drive.
class NavDriveSim : public SimulatedRobot {
protected:
    void SetUp() override {
        SimulatedRobot::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(QFile::copy(QString(YQ_KIT_MODULE_DIR) + "/libyqNavDrive.so",
                                QString::fromStdString(tree.file("bin/lib/libyqNavDrive.so"))));
    }

    // The drive's corners as the metrics take them: S4 lies on the straight last leg.
    static std::vector<testkit::RouteXY> driveCorners() { return {{2.0, 2.0}, {8.0, 2.0}, {8.0, 5.0}, {2.0, 5.0}}; }
    static constexpr double kGoalTheta = -M_PI / 2.0;  // S5's heading

    // The state machine positions finally (goal mode 0); the trajectory laws end in their reach state
    // (goal mode 1, the only mode in which they stop).
    QProcessEnvironment driveEnv(char const* controller) const {
        QProcessEnvironment env;
        env.insert("NAV_DRIVE_MAP", QString::fromStdString(tree.file("map/sim_site.yaml.yqmap")));
        env.insert("NAV_DRIVE_FROM", "home");
        env.insert("NAV_DRIVE_VIA", "S2,S3");
        env.insert("NAV_DRIVE_TO", "S5");
        env.insert("NAV_DRIVE_CONTROLLER", controller);
        env.insert("NAV_DRIVE_MODE", std::string(controller) == "fsm" ? "0" : "1");
        env.insert("SIM_PROBE_CONTROL", "1");
        return env;
    }

    // Waits for the drive's end line; false on a failure line or after the time-out.
    bool waitReached(int ms) {
        bool ended = testkit::waitUntil(
            [&] {
                std::string const& out = hostText();
                return has(out, "navdrive reached") || has(out, "navdrive failed") || has(out, "navdrive error");
            },
            ms);
        return ended && has(hostOut, "navdrive reached");
    }

    void driveAndMeasure(char const* controller, double endBound, double angleBound);

    // Waits until the vehicle has come to rest: its true poses of the last 300 ms lie within 0.1 mm and
    // 0.001 rad of the latest one (at most 5 s).
    void waitAtRest() {
        testkit::waitUntil(
            [&] {
                hostText();
                auto const t = truth();
                if (t.empty()) return false;
                auto const& [lastStamp, last] = *t.rbegin();
                auto const from = t.lower_bound(lastStamp > 300 ? lastStamp - 300 : 0);
                if (lastStamp - from->first < 280) return false;
                for (auto it = from; it != t.end(); ++it) {
                    if (std::hypot(it->second[0] - last[0], it->second[1] - last[1]) > 1e-4 ||
                        std::fabs(std::remainder(it->second[2] - last[2], 2 * M_PI)) > 1e-3)
                        return false;
                }
                return true;
            },
            5000);
    }

    // True positions, each at least 1 mm from the one before (standing counts once); `last` is the
    // pose where the robot ended.
    std::vector<testkit::RouteXY> drivenTrack(std::array<double, 3>& last) const {
        std::vector<testkit::RouteXY> out;
        for (auto const& [stamp, p] : truth()) {
            if (out.empty() || std::hypot(p[0] - out.back().x, p[1] - out.back().y) >= 0.001)
                out.push_back({p[0], p[1]});
            last = p;
        }
        return out;
    }
};

// Drives the route with the named follower and checks the true track: cross-track p95 on the straight
// stretches at most 6 cm, corners cut by at most 0.4 m, the end within `endBound` (and `angleBound`
// degrees when above 0).
void NavDriveSim::driveAndMeasure(char const* controller, double endBound, double angleBound) {
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    ASSERT_NO_FATAL_FAILURE(startHost(0.0, {"NavDrive"}, driveEnv(controller)));
    ASSERT_TRUE(waitReached(150000)) << hostOut.substr(0, 6000) << "\n...\n"
                                     << hostOut.substr(hostOut.size() > 6000 ? hostOut.size() - 6000 : 0);
    EXPECT_TRUE(has(hostOut, "navdrive plan 5 15.000")) << "the topology planner's route over the five stations";
    waitAtRest();
    std::array<double, 3> last{};
    std::vector<testkit::RouteXY> const track = drivenTrack(last);
    ASSERT_GT(track.size(), 100u);
    testkit::RouteTrackMetrics const m = testkit::routeTrackMetrics(driveCorners(), track);
    double const end = std::hypot(last[0] - 2.0, last[1] - 5.0);
    double const angle = std::fabs(std::remainder(last[2] - kGoalTheta, 2 * M_PI)) * 180.0 / M_PI;
    std::printf(
        "NavDriveSim %-9s %zu true poses, straight cross-track p95 %.4f m (%zu), corner cut %.3f m "
        "(passes corner points at %.3f m), end %.4f m %.2f deg\n",
        controller, track.size(), m.straightP95(), m.straight.size(), m.corner_cut, m.corner_vertex, end, angle);
    EXPECT_LE(m.straightP95(), 0.06);
    EXPECT_LE(m.corner_cut, 0.4);
    EXPECT_LE(end, endBound);
    if (angleBound > 0.0) {
        EXPECT_LE(angle, angleBound);
    }
}

TEST_F(NavDriveSim, StateMachineDrivesTheRouteAndStopsOnTheGoal) {
    ASSERT_NO_FATAL_FAILURE(driveAndMeasure("fsm", 0.03, 1.5));
}

TEST_F(NavDriveSim, GracefulLawDrivesTheRouteAndStopsNearTheGoal) {
    ASSERT_NO_FATAL_FAILURE(driveAndMeasure("graceful", 0.10, 0.0));
}

// The planned states of the "navdrive path" line.
std::vector<testkit::RouteXY> plannedPath(std::string const& out) {
    std::vector<testkit::RouteXY> path;
    size_t const at = out.find("navdrive path ");
    if (at == std::string::npos) return path;
    std::istringstream in(out.substr(at + 14, out.find('\n', at) - at - 14));
    std::string pair;
    while (in >> pair) {
        size_t const comma = pair.find(',');
        if (comma == std::string::npos) break;
        path.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    }
    return path;
}

// Free navigation: a goal north-east of the square pillar, inside the loop of aisles and 1 m from each,
// which no route reaches; the automatic-navigation handler plans past the pillar from the robot's start
// and the graceful law drives the path as the library leaves it (the roadmap's smoothed path, its first
// 3 m optimised by the particle band, a short tail pruned). The true track is measured against that
// path, whose bends under 20 degrees count as straight (measured p95 5.1 cm over 11 states, 6.34 m).
TEST_F(NavDriveSim, GracefulLawDrivesAFreePathToAGoalOffTheRoutes) {
    double const gx = 7.0, gy = 4.0;
    for (auto const& [a, b] : std::vector<std::pair<testkit::RouteXY, testkit::RouteXY>>{
             {{2, 2}, {8, 2}}, {{8, 2}, {8, 5}}, {{8, 5}, {2, 5}}, {{2, 5}, {2, 2}}}) {
        double const d = a.x == b.x ? std::fabs(gx - a.x) : std::fabs(gy - a.y);
        ASSERT_GE(d, 1.0) << "the goal stands off every aisle";
    }
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    QProcessEnvironment env = driveEnv("graceful");
    env.insert("NAV_DRIVE_GOAL", "7.0,4.0,0");
    ASSERT_NO_FATAL_FAILURE(startHost(0.0, {"NavDrive"}, env));
    ASSERT_TRUE(waitReached(150000)) << hostOut.substr(0, 6000) << "\n...\n"
                                     << hostOut.substr(hostOut.size() > 6000 ? hostOut.size() - 6000 : 0);
    std::vector<testkit::RouteXY> const path = plannedPath(hostOut);
    ASSERT_GE(path.size(), 2u) << hostOut.substr(0, 4000);
    EXPECT_LT(std::hypot(path.front().x - 2.0, path.front().y - 2.0), 0.05) << "the path starts at the robot";
    EXPECT_NEAR(path.back().x, gx, 1e-3);
    EXPECT_NEAR(path.back().y, gy, 1e-3);
    waitAtRest();
    std::array<double, 3> last{};
    std::vector<testkit::RouteXY> const track = drivenTrack(last);
    ASSERT_GT(track.size(), 50u);
    testkit::RouteTrackMetrics const m = testkit::routeTrackMetrics(path, track, 1.5, 20.0 * M_PI / 180.0);
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i) length += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    double const end = std::hypot(last[0] - gx, last[1] - gy);
    std::string states;
    for (auto const& p : path)
        states += " (" + std::to_string(p.x).substr(0, 5) + ", " + std::to_string(p.y).substr(0, 5) + ")";
    std::printf("NavDriveSim free path:%s\n", states.c_str());
    std::printf(
        "NavDriveSim free path: %zu states, %.2f m; %zu true poses, straight cross-track p95 %.4f m (%zu), corner "
        "cut %.3f m (passes corner points at %.3f m), end %.4f m\n",
        path.size(), length, track.size(), m.straightP95(), m.straight.size(), m.corner_cut, m.corner_vertex, end);
    EXPECT_LE(m.straightP95(), 0.06);
    EXPECT_LE(m.corner_cut, 0.4);
    EXPECT_LE(end, 0.10);
}

TEST_F(NavDriveSim, PeerStoppedMidDriveZeroesTheSpeedWithinASecond) {
    ASSERT_NO_FATAL_FAILURE(startPeer({}));
    ASSERT_NO_FATAL_FAILURE(startHost(0.0, {"NavDrive"}, driveEnv("fsm")));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            hostText();
            auto const t = truth();
            return !t.empty() && t.rbegin()->second[0] > 4.0;
        },
        90000))
        << hostOut.substr(0, 6000);
    auto const killedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    stopPeer();
    // Until the drive has held on its stale input and a zero speed stamped after the kill has come out (a
    // loaded machine may hold the host up for a while), then 500 ms more for any later command.
    auto const zeroAfterKill = [&] {
        for (std::string const& line : testkit::linesFrom(hostText(), "probe control ")) {
            std::istringstream in(line.substr(14));
            long long ms = 0;
            double vx = 0, w = 0;
            if (in >> ms >> vx >> w && ms >= killedMs && vx == 0.0 && w == 0.0) return true;
        }
        return false;
    };
    testkit::waitUntil([&] { return has(hostText(), "navdrive hold stale") && zeroAfterKill(); }, 20000);
    testkit::waitUntil([&] { return hostText().empty(); }, 500);
    // The speeds that left the robot application after the peer went away.
    long long lastMoving = 0, firstZero = 0;
    size_t after = 0;
    for (std::string const& line : testkit::linesFrom(hostText(), "probe control ")) {
        std::istringstream in(line.substr(14));
        long long ms = 0;
        double vx = 0, w = 0;
        if (!(in >> ms >> vx >> w) || ms < killedMs) continue;
        ++after;
        if (vx != 0.0 || w != 0.0)
            lastMoving = ms;
        else if (firstZero == 0)
            firstZero = ms;
    }
    std::printf(
        "NavDriveSim peer stopped: %zu speed commands after it, last moving one %lld ms after, first zero "
        "%lld ms after\n",
        after, lastMoving == 0 ? 0 : lastMoving - killedMs, firstZero == 0 ? -1 : firstZero - killedMs);
    ASSERT_GT(after, 0u) << "control_speed goes on after the peer stopped";
    EXPECT_NE(firstZero, 0);
    EXPECT_LE(firstZero - killedMs, 1000);
    if (lastMoving != 0) {
        EXPECT_LE(lastMoving - killedMs, 1000);
    }
    EXPECT_TRUE(has(hostOut, "navdrive hold stale"))
        << hostOut.substr(hostOut.size() > 4000 ? hostOut.size() - 4000 : 0);
    // An orderly end of the host: the module releases its claim on "expected_speed" on the way out.
    host.terminate();
    ASSERT_TRUE(host.waitForFinished(20000));
    hostOut += host.readAll().toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(has(hostOut, "navdrive released expected_speed"))
        << hostOut.substr(hostOut.size() > 3000 ? hostOut.size() - 3000 : 0);
}

// A box the map lacks stands on the drive's first leg (near face at x 6.3, across y 1.7 to 2.3); the
// state machine drives at up to 0.8 m/s with the safety stage named, and the peer's true poses give the
// gap between the footprint (front 0.6, sides 0.35) and the box's near face.
class NavSafeStopSim : public NavDriveSim {
protected:
    static constexpr double kBoxFace = 6.3;

    void startWithSafety(char const* safety) {
        ASSERT_NO_FATAL_FAILURE(startPeer({"--obstacle", "6.5,2,0.6,0.4"}));
        QProcessEnvironment env = driveEnv("fsm");
        env.insert("NAV_DRIVE_SAFETY", safety);
        env.insert("NAV_DRIVE_STOP_DIST", "0.4");
        ASSERT_NO_FATAL_FAILURE(startHost(0.0, {"NavDrive"}, env));
        ASSERT_TRUE(testkit::waitUntil([&] { return has(hostText(), "navdrive plan"); }, 60000)) << hostOut;
        EXPECT_TRUE(has(hostOut, "navdrive shape 0.600 0.400 0.350 0.350")) << "the footprint from get::shape";
    }
    // Gap between the footprint's front and the box's near face at a true pose (negative: overlap).
    static double boxGap(std::array<double, 3> const& p) {
        double const c = std::cos(p[2]), s = std::sin(p[2]);
        double const front = std::max(p[0] + 0.6 * c - 0.35 * s, p[0] + 0.6 * c + 0.35 * s);
        return kBoxFace - front;
    }
    // Smallest gap over the true poses so far.
    double smallestGap() const {
        double gap = 1e9;
        for (auto const& [stamp, p] : truth()) gap = std::min(gap, boxGap(p));
        return gap;
    }
    // Waits until the robot, having left its start, moved less than 5 mm over the last 2 s of true
    // poses; false after the time-out.
    bool waitStopped(int ms) {
        return testkit::waitUntil(
            [&] {
                hostText();
                auto const t = truth();
                if (t.empty() || t.rbegin()->second[0] < 3.0) return false;
                auto const& [lastStamp, last] = *t.rbegin();
                auto const before = t.lower_bound(lastStamp > 2000 ? lastStamp - 2000 : 0);
                return lastStamp - before->first >= 1900 &&
                       std::hypot(last[0] - before->second[0], last[1] - before->second[1]) < 0.005;
            },
            ms);
    }
    // Fastest true speed over 200 ms windows.
    double topSpeed() const {
        auto const t = truth();
        double top = 0.0;
        for (auto it = t.begin(); it != t.end(); ++it) {
            auto const later = t.lower_bound(it->first + 200);
            if (later == t.end()) break;
            double const dt = static_cast<double>(later->first - it->first) / 1000.0;
            top = std::max(top, std::hypot(later->second[0] - it->second[0], later->second[1] - it->second[1]) / dt);
        }
        return top;
    }
    std::array<double, 3> lastTruth() const {
        auto const t = truth();
        return t.empty() ? std::array<double, 3>{} : t.rbegin()->second;
    }
};

TEST_F(NavSafeStopSim, LaserAdjusterStopsShortOfTheBoxAndStaysStopped) {
    ASSERT_NO_FATAL_FAILURE(startWithSafety("laser"));
    ASSERT_TRUE(waitStopped(90000)) << hostOut.substr(hostOut.size() > 6000 ? hostOut.size() - 6000 : 0);
    std::array<double, 3> const stopped = lastTruth();
    double const gap = boxGap(stopped);
    testkit::waitUntil([&] { return false; }, 5000);
    hostText();
    std::array<double, 3> const later = lastTruth();
    double const moved = std::hypot(later[0] - stopped[0], later[1] - stopped[1]);
    std::printf(
        "NavSafeStopSim laser: top speed %.2f m/s, stopped %.3f m short of the box (smallest gap %.3f m), "
        "moved %.4f m in the next 5 s\n",
        topSpeed(), gap, smallestGap(), moved);
    EXPECT_GE(gap, 0.1);
    EXPECT_GE(smallestGap(), 0.1);
    EXPECT_LT(moved, 0.01);
    EXPECT_TRUE(has(hostOut, "navdrive safety stop"));
    EXPECT_FALSE(has(hostOut, "navdrive reached"));
}

TEST_F(NavSafeStopSim, TimeToCollisionAdjusterStopsWithTheFootprintClear) {
    ASSERT_NO_FATAL_FAILURE(startWithSafety("ttc"));
    ASSERT_TRUE(waitStopped(90000)) << hostOut.substr(hostOut.size() > 6000 ? hostOut.size() - 6000 : 0);
    double const gap = boxGap(lastTruth());
    testkit::waitUntil([&] { return false; }, 3000);
    hostText();
    std::printf(
        "NavSafeStopSim time to collision: top speed %.2f m/s, stopped %.3f m short of the box, smallest gap "
        "%.3f m (3 s later %.3f m)\n",
        topSpeed(), gap, smallestGap(), boxGap(lastTruth()));
    EXPECT_GT(smallestGap(), 0.0);
    EXPECT_FALSE(has(hostOut, "navdrive reached"));
}

TEST_F(NavSafeStopSim, WithoutAdjusterTheFootprintRunsIntoTheBox) {
    // The fixture is real: the box stands on the route, and nothing but an adjuster stops the robot.
    ASSERT_NO_FATAL_FAILURE(startWithSafety("none"));
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            hostText();
            return smallestGap() < 0.0;
        },
        90000));
    std::printf("NavSafeStopSim no adjuster: top speed %.2f m/s, smallest gap %.3f m (overlap)\n", topSpeed(),
                smallestGap());
}

}  // namespace
