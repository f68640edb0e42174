// Laser localization end to end as a robot runs it: the delivered libyqLocalization.so in the real
// yqRobot, on a temporary install tree with the sample configuration of params/, the sample site's map
// read from its files under map/ by the host, the real data center (libyqCrate.so) and the logging
// service, fed by the test kit's replay module in place of the driver and lidar modules (the simulator
// client, with no simulator to reach, only gives the lidar sections their parser). One lidar and two.
//
// A first run relocates from a task 0.1 m off, drives and stands at the end, where the module keeps its
// pose in the data center; the host is stopped. A second run, asked to relocate 0.6 m off, takes the
// pose the data center kept across the restart ("To Auto reloc") and stands at the truth.
//
// A real log runs there too: a stretch of a CARMEN log on the map of its even-numbered scans.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "SimSite.h"
#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/loopback_peers.h"
#include "kit/replay_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

bool hasText(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

struct HostPose {
    uint64_t stamp;
    testkit::Pose2 pose;
};

// The "Pose <stamp> <x> <y> <theta>" lines of the replay module's output.
std::vector<HostPose> hostPoses(std::string const& text) {
    std::vector<HostPose> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        HostPose p{};
        if (tag == "Pose" && (in >> p.stamp >> p.pose.x >> p.pose.y >> p.pose.theta)) out.push_back(p);
    }
    return out;
}

// The stamp of the replay's frame `index` ("Frame <index> <stamp>"), or 0.
uint64_t replayFrameStamp(std::string const& text, std::size_t index) {
    std::string const tag = "Frame " + std::to_string(index) + " ";
    std::size_t const at = text.find(tag);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + tag.size(), nullptr, 10);
}

class LocalizationEndToEndInHost : public ::testing::TestWithParam<bool> {
protected:
    bool twoLidars() const { return GetParam(); }

    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Localization", "Logger", "Crate"}) {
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
        // The replay's scans are already in the robot frame: the lidars count as mounted at the centre.
        std::string user = testkit::readFile(tree.file("params/config_user.ini"));
        user += "\n[Laser1]\npose=0 0 0\n";
        if (twoLidars()) {
            user +=
                "[Localization]\nmode=1\n[Laser2]\nname=back\nport=sim\nlocation=2\npose=0 0 0\nmax_angle=135\n"
                "min_angle=-135\nangle_step=0.5\nmax_range=30\nfor_localization=true\n";
        }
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

    // Runs the host on the replay file until the replay is done (or the time-out); true when it was.
    bool run(std::string const& replay, std::string const& poses, int timeoutMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        env.insert(QStringLiteral("YQ_REPLAY_FILE"), QString::fromStdString(replay));
        env.insert(QStringLiteral("YQ_REPLAY_POSES"), QString::fromStdString(poses));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")),
                   {"--with", "SimulatorClient", "Logger", "Crate", "Localization", "LocReplay"});
        if (!host.waitForStarted(10000)) return false;
        bool const done = testkit::waitUntil(
            [&] {
                host.waitForReadyRead(50);
                hostOut += host.readAll().toStdString();
                return hasText(testkit::readFile(poses), "Done ");
            },
            timeoutMs);
        stop();
        return done;
    }

    // The module's own log lines (category LOC) written so far.
    std::string locLog() {
        QDirIterator it(QString::fromStdString(tree.file("log")), {QStringLiteral("LOC*")}, QDir::Files,
                        QDirIterator::Subdirectories);
        std::string text;
        while (it.hasNext()) text += testkit::readFile(it.next().toStdString());
        return text;
    }

    static std::string tail(std::string const& text, std::size_t n = 4000) {
        return text.size() > n ? text.substr(text.size() - n) : text;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string hostOut;
};

TEST_P(LocalizationEndToEndInHost, RelocatesTracksAndAfterARestartTakesThePoseTheDataCenterKept) {
    auto const truth = testkit::driveThrough({{2, 2}, {5.5, 2}, {5.5, 3.5}}, 0.05, 0.1);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::World const site = simpeer::siteWorld();
    testkit::LidarConfig front;
    front.mount = testkit::Pose2{0.3, 0, 0};
    front.beams = 541;
    front.seed = 13;
    testkit::SimLidar frontLidar(site, front);
    testkit::LidarConfig back = front;
    back.mount = testkit::Pose2{-0.3, 0, M_PI};
    back.seed = 14;
    testkit::SimLidar backLidar(site, back);
    // A frame seen from `at` with the odometry reading `reading`.
    auto frameAt = [&](testkit::Pose2 const& at, testkit::Pose2 const& reading) {
        auto const scan = frontLidar.scan(at, 0);
        testkit::ReplayFrame f;
        f.pose = reading;
        f.scan = scan.points_robot;
        f.intensity = scan.intensities;
        if (twoLidars()) {
            auto const second = backLidar.scan(at, 0);
            f.scan1 = second.points_robot;
            f.intensity1 = second.intensities;
        }
        return testkit::replayLines(f);
    };
    auto relocation = [](testkit::Pose2 const& at, double dx) {
        testkit::ReplayFrame reloc;
        reloc.relocation = true;
        reloc.pose = at;
        reloc.pose.x += dx;
        reloc.cov[0] = reloc.cov[1] = 0.5;
        reloc.cov[2] = 0.2;
        return testkit::replayLines(reloc);
    };
    std::string first = relocation(truth.front(), 0.1);
    for (std::size_t i = 0; i < truth.size(); ++i) first += frameAt(truth[i], odom[i]);
    for (int k = 0; k < 40; ++k) first += frameAt(truth.back(), odom.back());  // the pose is kept standing here
    // After the restart the odometry goes on where it was; the task's guess is 0.6 m off.
    constexpr int kStanding = 60;
    std::string second = relocation(truth.back(), 0.6);
    for (int k = 0; k < kStanding; ++k) second += frameAt(truth.back(), odom.back());
    ASSERT_TRUE(testkit::writeFile(tree.file("first.replay"), first));
    ASSERT_TRUE(testkit::writeFile(tree.file("second.replay"), second));

    ASSERT_TRUE(run(tree.file("first.replay"), tree.file("first.poses"), 180000))
        << testkit::readFile(tree.file("first.poses")).substr(0, 2000) << "\n----\n"
        << tail(hostOut);
    std::string const firstPoses = testkit::readFile(tree.file("first.poses"));
    EXPECT_TRUE(hasText(firstPoses, "Result 1 0 replay-")) << firstPoses.substr(0, 1000) << "\n----\n"
                                                           << tail(locLog());
    std::vector<HostPose> const driven = hostPoses(firstPoses);
    ASSERT_FALSE(driven.empty()) << tail(locLog());
    // Each frame's pose against the truth of its frame: the replay numbers the frames it publishes (frame 0
    // also while the relocation is awaited, so it is left out).
    std::vector<double> errorsAlong;
    for (std::size_t i = 1; i < truth.size(); ++i) {
        uint64_t const stamp = replayFrameStamp(firstPoses, i);
        for (auto const& p : driven) {
            if (p.stamp == stamp && stamp != 0) {
                errorsAlong.push_back(std::hypot(p.pose.x - truth[i].x, p.pose.y - truth[i].y));
            }
        }
    }
    testkit::Pose2 const end = truth.back();
    double const endError = std::hypot(driven.back().pose.x - end.x, driven.back().pose.y - end.y);
    std::sort(errorsAlong.begin(), errorsAlong.end());
    double const median = errorsAlong.empty() ? -1.0 : errorsAlong[errorsAlong.size() / 2];
    std::printf("%s in yqRobot: %zu poses, %zu of them matched to a driven frame, median %.4f m; end %.4f m\n",
                twoLidars() ? "two lidars" : "one lidar", driven.size(), errorsAlong.size(), median, endError);
    EXPECT_LT(endError, 0.05);
    ASSERT_GT(errorsAlong.size(), truth.size() / 2);
    EXPECT_LT(median, 0.05);

    // The second start: the data center gives the module the record its predecessor kept.
    hostOut.clear();
    std::size_t const logBefore = locLog().size();
    ASSERT_TRUE(run(tree.file("second.replay"), tree.file("second.poses"), 150000))
        << testkit::readFile(tree.file("second.poses")).substr(0, 500) << "\n----\n"
        << tail(hostOut);
    std::string const log = locLog().substr(logBefore);
    EXPECT_TRUE(hasText(log, "To Auto reloc")) << tail(log);
    std::string const secondPoses = testkit::readFile(tree.file("second.poses"));
    EXPECT_TRUE(hasText(secondPoses, "Result 1 0 replay-")) << secondPoses.substr(0, 1000);
    std::vector<HostPose> const restarted = hostPoses(secondPoses);
    ASSERT_FALSE(restarted.empty()) << "no pose after the restart\n" << tail(log);
    double worst = 0.0;
    for (auto const& p : restarted) worst = std::max(worst, std::hypot(p.pose.x - end.x, p.pose.y - end.y));
    std::printf("%s in yqRobot after the restart: %zu poses, at most %.4f m from the truth\n",
                twoLidars() ? "two lidars" : "one lidar", restarted.size(), worst);
    EXPECT_LT(worst, 0.05) << "the kept pose, not the task's guess 0.6 m off";
}

// A real log in the real host: the map from the even-numbered scans of a CARMEN log (written as the site's
// map files, which the host reads), a stretch of the run on the odd-numbered ones at the robot's cycle
// (testkit::makeCycleRun: 0.1 m or 0.05 rad a frame, each frame the nearer run scan's real returns seen from
// the frame's true pose) with the protocol's noisy odometry, relocated at the first frame's odometry pose.
// Every driven frame's pose (the one published for its stamp, else the last one composed with the odometry
// since) is measured against its true pose. The aim of the site runs: median at most 5 cm, never over 30 cm.
// Measured on 399 frames of aces (40 s in the host, the frames 100 ms apart), each with a pose of its own:
// 2.4 / 10.6 / 12.4 cm, the odometry alone 11.0 / 199.2 / 238.0 cm; on the sample site's map instead of the
// log's, 210 frames over 30 cm.
TEST_P(LocalizationEndToEndInHost, LocalizesAStretchOfARealLogOnTheMapOfItsEvenScans) {
    if (twoLidars()) GTEST_SKIP() << "the logs hold one lidar";
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    std::string path;
    for (auto const& f : testkit::carmenLogFiles())
        if (f.find("aces") != std::string::npos) path = f;
    if (path.empty()) GTEST_SKIP() << "no aces log in " << testkit::carmenDataDir();
    testkit::CarmenLog log;
    std::string error;
    ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
    testkit::SparseRun const sparse = testkit::makeSparseRun(log);
    testkit::ReferenceMap const& map = testkit::protocolReferenceMap(sparse);
    ASSERT_TRUE(testkit::writeGridPair(map.grid, tree.file("map"), "sim_site"));
    constexpr std::size_t kFrames = 400;
    testkit::CycleRun const cycle = testkit::makeCycleRun(log, sparse, 0, kFrames);
    ASSERT_EQ(cycle.truth.size(), kFrames);

    testkit::ReplayFrame reloc;
    reloc.relocation = true;
    reloc.pose = cycle.odom.front();
    std::string replay = testkit::replayLines(reloc);
    for (std::size_t i = 0; i < cycle.truth.size(); ++i) {
        testkit::ReplayFrame f;
        f.pose = cycle.odom[i];
        f.scan = cycle.points[i];
        f.intensity.assign(f.scan.size(), 100.0);
        replay += testkit::replayLines(f);
    }
    ASSERT_TRUE(testkit::writeFile(tree.file("carmen.replay"), replay));
    ASSERT_TRUE(run(tree.file("carmen.replay"), tree.file("carmen.poses"), 240000))
        << testkit::readFile(tree.file("carmen.poses")).substr(0, 2000) << "\n----\n"
        << tail(hostOut);
    std::string const poses = testkit::readFile(tree.file("carmen.poses"));
    EXPECT_TRUE(hasText(poses, "Result 1 0 replay-")) << poses.substr(0, 1000) << "\n----\n" << tail(locLog());
    std::vector<HostPose> const published = hostPoses(poses);
    ASSERT_FALSE(published.empty()) << tail(locLog());

    testkit::RunErrors host, odometry;
    std::size_t matched = 0;
    testkit::Pose2 lastLoc = cycle.odom.front(), odomAtLoc = cycle.odom.front();
    for (std::size_t i = 1; i < cycle.truth.size(); ++i) {
        uint64_t const stamp = replayFrameStamp(poses, i);
        testkit::Pose2 reported = testkit::reportedBetween(lastLoc, odomAtLoc, cycle.odom[i]);
        for (auto const& p : published) {
            if (p.stamp == stamp && stamp != 0) {
                reported = p.pose;
                lastLoc = p.pose;
                odomAtLoc = cycle.odom[i];
                ++matched;
                break;
            }
        }
        host.add(reported, cycle.truth[i]);
        odometry.add(cycle.odom[i], cycle.truth[i]);
    }
    std::printf(
        "%s in yqRobot, %zu frames (%zu with a pose of their own)\n  module:   %s, %d frames over 30 cm\n"
        "  odometry: %s\n",
        log.name.c_str(), host.position.size(), matched, host.text().c_str(), host.framesOver(),
        odometry.text().c_str());
    auto const pos = testkit::errorFigures(host.position);
    EXPECT_GT(matched, host.position.size() / 2);
    EXPECT_EQ(host.framesOver(), 0) << "max " << pos.max * 100 << " cm";
    EXPECT_LE(pos.median, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Lidars, LocalizationEndToEndInHost, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return info.param ? std::string("TwoLidars") : std::string("OneLidar");
                         });

}  // namespace
