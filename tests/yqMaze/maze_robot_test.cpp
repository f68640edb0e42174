// The Maze module in the real yqRobot on a temporary install tree (the sample configuration of params/,
// the sample site's map under map/, libyqFixkit beside the host in bin/), fed by the test kit's replay
// module in place of the driver and lidar modules (the simulator client, with no simulator to reach,
// only gives the lidar section its parser). A first run relocalizes from a task and drives; the
// host is stopped while the robot stands at the end; a second run, with no task, relocalizes by itself
// from the "autoReloc" record the real data center kept across the restart; a third run, after the robot
// was carried elsewhere, finds the kept pose no longer fits and does not relocalize.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SimSite.h"
#include "build_paths.h"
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
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        ASSERT_TRUE(QFile::copy(QString(YQ_FIXKIT_LIBRARY), bin + "libyqFixkit.so.0"));
        for (char const* module : {"Maze", "Logger", "Crate"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(YQ_LIB_DIR) + "/" + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_KIT_MODULE_DIR) + "/libyqLocReplay.so", bin + "lib/libyqLocReplay.so"));
        QString const params = QString(YQ_SOURCE_PARAMS);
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

    // The sizes of the module's log files now; locLogSince gives what was written to them after.
    std::map<std::string, std::size_t> locSizes() {
        std::map<std::string, std::size_t> sizes;
        QDirIterator it(QString::fromStdString(tree.file("log")), {QStringLiteral("LOC*")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            std::string const file = it.next().toStdString();
            sizes[file] = testkit::readFile(file).size();
        }
        return sizes;
    }
    std::string locLogSince(std::map<std::string, std::size_t> const& before) {
        std::string text;
        for (auto const& [file, size] : locSizes()) {
            auto const it = before.find(file);
            std::size_t const from = it == before.end() ? 0 : it->second;
            if (size > from) text += testkit::readFile(file).substr(from);
        }
        return text;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string hostOut;
};

// The module's lines about reading and deciding on the kept pose.
std::string decisionLines(std::string const& log) {
    std::istringstream lines(log);
    std::string line, out;
    while (std::getline(lines, line)) {
        for (char const* part : {"autoReloc", "auto reloc", "weight", "Auto reloc", "视觉"}) {
            if (line.find(part) != std::string::npos && line.find("loc state:") == std::string::npos) {
                out += line + "\n";
                break;
            }
        }
    }
    return out;
}

// The stamp of the replay's frame `index` ("Frame <index> <stamp>"), or 0.
uint64_t frameStamp(std::string const& text, std::size_t index) {
    std::string const tag = "Frame " + std::to_string(index) + " ";
    std::size_t const at = text.find(tag);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + tag.size(), nullptr, 10);
}

// Where `part` first occurs in `text` at or after `from` (npos when it does not).
std::size_t lineAt(std::string const& text, std::string const& part, std::size_t from) {
    return from == std::string::npos ? std::string::npos : text.find(part, from);
}

// The number written right after the last `part` in `text`, or -1.
double numberAfter(std::string const& text, std::string const& part) {
    std::size_t const at = text.rfind(part);
    if (at == std::string::npos) return -1.0;
    return std::atof(text.c_str() + at + part.size());
}

TEST_F(MazeRobot, RestartRelocalizesAtTheKeptPoseAndSkipsItWhenTheRobotWasCarriedAway) {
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
    // A frame seen from `at` with the odometry reading `reading`.
    auto frameAt = [&](testkit::Pose2 const& at, testkit::Pose2 const& reading) {
        auto const scan = lidar.scan(at, 0);
        testkit::ReplayFrame f;
        f.pose = reading;
        f.scan = scan.points_robot;
        f.intensity = scan.intensities;
        return testkit::replayLines(f);
    };
    auto frame = [&](std::size_t i) { return frameAt(truth[i], odom[i]); };
    testkit::ReplayFrame reloc;
    reloc.relocation = true;
    reloc.pose = truth.front();
    reloc.pose.x += 0.1;
    reloc.cov[0] = reloc.cov[1] = 0.3;
    reloc.cov[2] = 0.1;
    std::string first = testkit::replayLines(reloc);
    for (std::size_t i = 0; i < truth.size(); ++i) first += frame(i);
    for (int k = 0; k < 40; ++k) first += frame(truth.size() - 1);  // standing at the end: the record is taken there
    // After the restart: standing on at the end for 10 s, far more than reading the record (2.1 s at
    // most), the answer and the 1 s pause take; then on for a metre (the filter weighs its pose again
    // once it moves) and standing there, where the record is taken for the third start.
    constexpr int kStanding = 100;
    std::string second;
    for (int k = 0; k < kStanding; ++k) second += frame(truth.size() - 1);
    auto const onward = testkit::driveThrough({{5.5, 3.5}, {5.5, 4.5}}, 0.05, 0.1);
    std::vector<testkit::Pose2> onwardOdom;
    for (auto const& t : onward) onwardOdom.push_back(testkit::compose(odom.back(), testkit::between(onward[0], t)));
    for (std::size_t i = 0; i < onward.size(); ++i) second += frameAt(onward[i], onwardOdom[i]);
    for (int k = 0; k < 40; ++k) second += frameAt(onward.back(), onwardOdom.back());
    // Carried away while the host was off: the odometry reads as it did, the lidar sees another place.
    testkit::Pose2 const carried{8.5, 5.5, 0.6};
    std::string third;
    for (int k = 0; k < 100; ++k) third += frameAt(carried, onwardOdom.back());
    ASSERT_TRUE(testkit::writeFile(tree.file("first.replay"), first));
    ASSERT_TRUE(testkit::writeFile(tree.file("second.replay"), second));
    ASSERT_TRUE(testkit::writeFile(tree.file("third.replay"), third));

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
    // how well it fits, and relocalizes there when it does. The SDK's laser source is off until that
    // relocalization, and weighs the pose from the newest scan all the same.
    hostOut.clear();
    auto const secondFrom = locSizes();
    ASSERT_TRUE(run(
        tree.file("second.replay"), tree.file("second.poses"), [] { return true; }, 150000))
        << testkit::readFile(tree.file("second.poses")).substr(0, 500) << "\n----\n"
        << locLog(true);
    std::string const log = locLogSince(secondFrom);
    std::size_t const at = log.rfind("get autoReloc ");
    ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    testkit::Pose2 kept;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "get autoReloc %lf %lf %lf", &kept.x, &kept.y, &kept.theta), 3);
    EXPECT_LT(std::hypot(kept.x - end.x, kept.y - end.y), 0.05) << "the kept pose";
    EXPECT_TRUE(has(log, "auto reloc, diff odom is small"));
    // Asked, answered by the SDK (not given up after 20 s), then relocalized, in this order.
    std::size_t const asked = lineAt(log, "start get test weight:", 0);
    std::size_t const answered = lineAt(log, "end get query weight:", asked);
    std::size_t const decided = lineAt(log, "To Auto reloc Flag:RELOC_POSE_SET", answered);
    EXPECT_NE(asked, std::string::npos);
    EXPECT_NE(answered, std::string::npos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    EXPECT_NE(decided, std::string::npos);
    EXPECT_FALSE(has(log, "error get weight!!! "));
    double const weight = numberAfter(log, "end get query weight:");
    std::string const secondPoses = testkit::readFile(tree.file("second.poses"));
    EXPECT_FALSE(has(secondPoses, "Result "));
    std::vector<PoseLine> const restarted = posesIn(secondPoses);
    ASSERT_FALSE(restarted.empty()) << "no pose after the restart";
    // The poses while the robot stood at the end: results from before the relocalization took hold (not
    // localized yet) come first; from the first one at the truth on, all stay there.
    uint64_t const lastStanding = frameStamp(secondPoses, kStanding - 1);
    ASSERT_GT(lastStanding, 0u);
    std::vector<PoseLine> standing;
    for (auto const& p : restarted) {
        if (p.stamp <= lastStanding) standing.push_back(p);
    }
    auto offTruth = [](PoseLine const& p, testkit::Pose2 const& t) {
        return std::hypot(p.pose.x - t.x, p.pose.y - t.y);
    };
    std::size_t settled = 0;
    while (settled < standing.size() && offTruth(standing[settled], end) >= 0.05) ++settled;
    ASSERT_LT(settled, standing.size()) << "no pose within 5 cm of the truth while standing after the restart";
    double worst = 0;
    for (std::size_t k = settled; k < standing.size(); ++k) worst = std::max(worst, offTruth(standing[k], end));
    double const onwardOff = offTruth(restarted.back(), onward.back());
    std::printf(
        "Maze restart: kept pose %.4f m from the truth, its weight from the SDK %.3f; standing after the "
        "restart: %zu results before the relocalization took hold, then %zu poses at most %.4f m from the "
        "truth; after a metre on %.4f m\n",
        std::hypot(kept.x - end.x, kept.y - end.y), weight, settled, standing.size() - settled, worst, onwardOff);
    EXPECT_GT(weight, 0.5);
    EXPECT_GE(standing.size() - settled, 10u);
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(std::fabs(std::remainder(standing.back().pose.theta - end.theta, 2 * M_PI)), 2 * M_PI / 180);
    EXPECT_LT(onwardOff, 0.05);

    // The third start, after the robot was carried away: the kept pose no longer fits the scan, the
    // SDK's weight is low and the module does not relocalize.
    hostOut.clear();
    auto const thirdFrom = locSizes();
    auto skipped = [&] { return has(locLogSince(thirdFrom), "not match skip auto reloc!"); };
    ASSERT_TRUE(run(tree.file("third.replay"), tree.file("third.poses"), skipped, 120000))
        << testkit::readFile(tree.file("third.poses")).substr(0, 500) << "\n----\n"
        << decisionLines(locLogSince(thirdFrom));
    std::string const carriedLog = locLogSince(thirdFrom);
    EXPECT_TRUE(has(carriedLog, "end get query weight:"));
    EXPECT_FALSE(has(carriedLog, "error get weight!!! "));
    EXPECT_FALSE(has(carriedLog, "To Auto reloc Flag:"));
    double const carriedWeight = numberAfter(carriedLog, "end get query weight:");
    std::printf("Maze restart after the robot was carried away: weight of the kept pose %.3f, no relocalization\n",
                carriedWeight);
    EXPECT_LT(carriedWeight, 0.2);
    EXPECT_TRUE(posesIn(testkit::readFile(tree.file("third.poses"))).empty());
}

}  // namespace
