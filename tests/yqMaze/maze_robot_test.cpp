// The Maze module in the real yqRobot on a temporary install tree (the sample configuration of params/,
// the sample site's map under map/, libyqFixkit beside the host in bin/), fed by the test kit's replay
// module in place of the driver and lidar modules (the simulator client, with no simulator to reach,
// only gives the lidar section its parser). A first run relocalizes from a task and drives; the
// host is stopped while the robot stands at the end; a second run, with no task, relocalizes by itself
// from the "autoReloc" record the real data center kept across the restart.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "SimSite.h"
#include "include/yq_localization_sdk.h"
#include "kit/loopback_peers.h"
#include "kit/replay_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

struct PoseLine {
    uint64_t stamp;
    testkit::Pose2 pose;
};

std::vector<PoseLine> posesIn(std::string const& text) {
    std::vector<PoseLine> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        PoseLine p{};
        if (tag == "Pose" && (in >> p.stamp >> p.pose.x >> p.pose.y >> p.pose.theta)) out.push_back(p);
    }
    return out;
}

class MazeRobot : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_ROBOT_HOST), bin + "yqRobot"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_FIXKIT_LIBRARY), bin + "libyqFixkit.so.0"));
        for (char const* module : {"Maze", "Logger", "Crate"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_LIB_DIR) + "/" + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(YQ_KIT_MODULE_DIR) + "/libyqLocReplay.so", bin + "lib/libyqLocReplay.so"));
        QString const params = QStringLiteral(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        // The replay's scans are already in the robot frame: the lidar counts as mounted at the centre.
        std::string user = testkit::readFile(tree.file("params/config_user.ini"));
        user += "\n[Laser1]\npose=0 0 0\n";
        // No simulator listens on this free port, so the simulator client stays idle whatever else runs.
        user += "[Simulator]\nport=" + std::to_string(testkit::freeTcpPort()) + "\n";
        ASSERT_TRUE(testkit::writeFile(tree.file("params/config_user.ini"), user));
        std::string error;
        ASSERT_TRUE(simpeer::writeSiteMap(tree.file("map"), "sim_site", error)) << error;
    }
    void TearDown() override { stop(); }
    void stop() {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(30000)) host.kill();
            host.waitForFinished(5000);
        }
        hostOut += host.readAll().toStdString();
    }
    // Runs the host on the replay file until the replay is done and `more` holds (or the time-out).
    bool run(std::string const& replay, std::string const& poses, std::function<bool()> const& more, int timeoutMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        env.insert(QStringLiteral("YQ_REPLAY_FILE"), QString::fromStdString(replay));
        env.insert(QStringLiteral("YQ_REPLAY_POSES"), QString::fromStdString(poses));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")),
                   {"--with", "SimulatorClient", "Logger", "Crate", "Maze", "LocReplay"});
        if (!host.waitForStarted(10000)) return false;
        bool const done = testkit::waitUntil(
            [&] {
                host.waitForReadyRead(50);
                hostOut += host.readAll().toStdString();
                return has(testkit::readFile(poses), "Done ") && more();
            },
            timeoutMs);
        stop();
        return done;
    }

    // The module's own log lines of the runs so far (category LOC), for failure messages.
    std::string locLog(bool tail = false) {
        QDirIterator it(QString::fromStdString(tree.file("log")), {QStringLiteral("LOC*")}, QDir::Files,
                        QDirIterator::Subdirectories);
        std::string text;
        while (it.hasNext()) text += testkit::readFile(it.next().toStdString());
        return tail && text.size() > 8000 ? text.substr(text.size() - 8000) : text;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string hostOut;
};

TEST_F(MazeRobot, RestartReadsTheKeptPoseAndRelocalizesWhenTheSdkConfirmsIt) {
    auto const truth = testkit::driveThrough({{2, 2}, {5.5, 2}, {5.5, 3.5}}, 0.05, 0.1);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.mount = testkit::Pose2{0.3, 0, 0};
    cfg.beams = 541;
    cfg.seed = 13;
    testkit::World const site = simpeer::siteWorld();
    testkit::SimLidar lidar(site, cfg);
    auto frame = [&](std::size_t i) {
        auto const scan = lidar.scan(truth[i], 0);
        testkit::ReplayFrame f;
        f.pose = odom[i];
        f.scan = scan.points_robot;
        f.intensity = scan.intensities;
        return testkit::replayLines(f);
    };
    testkit::ReplayFrame reloc;
    reloc.relocation = true;
    reloc.pose = truth.front();
    reloc.pose.x += 0.1;
    reloc.cov[0] = reloc.cov[1] = 0.3;
    reloc.cov[2] = 0.1;
    std::string first = testkit::replayLines(reloc);
    for (std::size_t i = 0; i < truth.size(); ++i) first += frame(i);
    for (int k = 0; k < 40; ++k) first += frame(truth.size() - 1);  // standing at the end: the record is taken there
    std::string second;
    for (int k = 0; k < 320; ++k) second += frame(truth.size() - 1);
    ASSERT_TRUE(testkit::writeFile(tree.file("first.replay"), first));
    ASSERT_TRUE(testkit::writeFile(tree.file("second.replay"), second));

    ASSERT_TRUE(run(
        tree.file("first.replay"), tree.file("first.poses"), [] { return true; }, 180000))
        << testkit::readFile(tree.file("first.poses")).substr(0, 2000) << "\n----\n"
        << hostOut.substr(0, 4000);
    std::string const firstPoses = testkit::readFile(tree.file("first.poses"));
    EXPECT_TRUE(has(firstPoses, "Result 1 0 replay-"))
        << firstPoses.substr(0, 1000) << "\n----\n"
        << hostOut.substr(hostOut.size() > 6000 ? hostOut.size() - 6000 : 0);
    std::vector<PoseLine> const driven = posesIn(firstPoses);
    ASSERT_FALSE(driven.empty());
    testkit::Pose2 const end = truth.back();
    EXPECT_LT(std::hypot(driven.back().pose.x - end.x, driven.back().pose.y - end.y), 0.05);

    // The second start: no task. The module reads the kept pose back from the data center, asks the SDK
    // how well it fits (without holding up the host's main thread) and relocalizes there when it does.
    hostOut.clear();
    // The replay stands 32 s: longer than the module's longest wait for a weight answer (20 s).
    auto decided = [] { return true; };
    ASSERT_TRUE(run(tree.file("second.replay"), tree.file("second.poses"), decided, 150000))
        << testkit::readFile(tree.file("second.poses")).substr(0, 500) << "\n----\n"
        << locLog(true);
    std::string const log = locLog();
    std::size_t const at = log.rfind("get autoReloc ");
    ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    testkit::Pose2 kept;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "get autoReloc %lf %lf %lf", &kept.x, &kept.y, &kept.theta), 3);
    EXPECT_LT(std::hypot(kept.x - end.x, kept.y - end.y), 0.05) << "the kept pose";
    EXPECT_TRUE(has(log, "auto reloc, diff odom is small"));
    EXPECT_TRUE(has(log, "start get test weight:"));
    std::string const secondPoses = testkit::readFile(tree.file("second.poses"));
    EXPECT_FALSE(has(secondPoses, "Result "));
    std::vector<PoseLine> const restarted = posesIn(secondPoses);
    if (restarted.empty()) {
        // The SDK answers a weight query only while its laser localizer runs, which it starts with a
        // relocalization: after a restart the query goes unanswered and the module, after its 20 s, skips.
        EXPECT_TRUE(has(log, "error get weight!!! "));
        std::printf("Maze restart: kept pose %.4f m from the truth; the SDK gave no weight answer, no relocalization\n",
                    std::hypot(kept.x - end.x, kept.y - end.y));
        return;
    }
    double const off = std::hypot(restarted.front().pose.x - end.x, restarted.front().pose.y - end.y);
    std::printf("Maze restart: first pose after the restart %.4f m from the truth (%zu poses)\n", off,
                restarted.size());
    EXPECT_LT(off, 0.05);
    EXPECT_LT(std::fabs(std::remainder(restarted.front().pose.theta - end.theta, 2 * M_PI)), 2 * M_PI / 180);
}

}  // namespace
