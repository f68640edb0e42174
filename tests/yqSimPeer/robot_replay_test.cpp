// The real yqRobot on a temporary install tree (sample configuration of params/, the sample site's map
// written into map/) with the test kit's replay and recording modules in place of the driver and lidar
// modules: a short drive replayed from a file localizes, the poses the replay module gets match the
// truth, and both the recording module's file and the localization module's own data log read back as
// the drive.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SimSite.h"
#include "build_paths.h"
#include "kit/replay_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

bool replayHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

double replayPercentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

class RobotReplay : public ::testing::Test {
protected:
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
        for (char const* module : {"LocReplay", "LocRecorder"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(YQ_KIT_MODULE_DIR) + "/" + name, bin + "lib/" + name)) << module;
        }
        QString const params = QString(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        std::string error;
        ASSERT_TRUE(simpeer::writeSiteMap(tree.file("map"), "sim_site", error)) << error;
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(20000)) host.kill();
            host.waitForFinished(5000);
        }
    }
    std::string const& hostText() {
        host.waitForReadyRead(50);
        hostOut += host.readAll().toStdString();
        return hostOut;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string hostOut;
};

TEST_F(RobotReplay, ShortDriveLocalizesAndThePosesMatchTheTruth) {
    // Half the sample loop's first two legs, with the odometry errors of the laser suite; the sample
    // robot's front lidar: 0.3 m ahead, 270 degrees in 541 beams.
    auto const truth = testkit::driveThrough({{2, 2}, {5.5, 2}, {5.5, 3.5}}, 0.05, 0.1);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.mount = testkit::Pose2{0.3, 0, 0};
    cfg.beams = 541;
    cfg.seed = 13;
    testkit::World const site = simpeer::siteWorld();  // the lidar keeps a reference
    testkit::SimLidar lidar(site, cfg);
    testkit::ReplayFrame reloc;
    reloc.relocation = true;
    reloc.pose = truth.front();
    reloc.pose.x += 0.1;  // a guess 10 cm off, inside the candidate's box
    reloc.cov[0] = reloc.cov[1] = 0.3;
    reloc.cov[2] = 0.1;
    std::string text = testkit::replayLines(reloc);
    std::vector<std::size_t> scanSizes;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        auto const scan = lidar.scan(truth[i], 0);
        scanSizes.push_back(scan.points_robot.size());
        testkit::ReplayFrame f;
        f.pose = odom[i];
        f.scan = scan.points_robot;
        f.intensity = scan.intensities;
        text += testkit::replayLines(f);
    }
    std::string const replayFile = tree.file("drive.replay");
    std::string const posesFile = tree.file("poses.txt");
    std::string const recordFile = tree.file("recorded.replay");
    ASSERT_TRUE(testkit::writeFile(replayFile, text));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
    env.insert(QStringLiteral("YQ_REPLAY_FILE"), QString::fromStdString(replayFile));
    env.insert(QStringLiteral("YQ_REPLAY_POSES"), QString::fromStdString(posesFile));
    env.insert(QStringLiteral("YQ_RECORD_FILE"), QString::fromStdString(recordFile));
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QString::fromStdString(tree.file("bin/yqRobot")),
               {"--with", "Logger", "Crate", "Localization", "LocReplay", "LocRecorder"});
    ASSERT_TRUE(host.waitForStarted(10000));
    // About 120 frames at 100 ms after the relocation: well under a minute even on a loaded machine.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            hostText();
            return replayHas(testkit::readFile(posesFile), "Done ");
        },
        120000))
        << testkit::readFile(posesFile).substr(0, 3000) << "\n----\n"
        << hostOut;
    host.terminate();
    ASSERT_TRUE(host.waitForFinished(20000));
    hostText();

    // Frame stamps name the step; poses are matched to their frame by the stamp.
    std::map<uint64_t, std::size_t> frameAt;
    std::vector<std::pair<uint64_t, testkit::Pose2>> poses;
    bool relocated = false;
    std::istringstream lines(testkit::readFile(posesFile));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "Frame") {
            std::size_t index = 0;
            uint64_t stamp = 0;
            if (in >> index >> stamp) frameAt[stamp] = index;
        } else if (tag == "Pose") {
            uint64_t stamp = 0;
            testkit::Pose2 p;
            if (in >> stamp >> p.x >> p.y >> p.theta) poses.emplace_back(stamp, p);
        } else if (tag == "Result") {
            relocated = relocated || replayHas(line, "Result 1 0 replay-");
        }
    }
    EXPECT_TRUE(relocated) << testkit::readFile(posesFile).substr(0, 3000);
    std::vector<double> dist, angle, odoDist;
    for (auto const& [stamp, p] : poses) {
        auto it = frameAt.find(stamp);
        if (it == frameAt.end()) continue;
        testkit::Pose2 const& t = truth.at(it->second);
        dist.push_back(std::hypot(p.x - t.x, p.y - t.y));
        angle.push_back(std::fabs(std::remainder(p.theta - t.theta, 2 * M_PI)));
        testkit::Pose2 const dead = testkit::compose(truth[0], testkit::between(odom[0], odom[it->second]));
        odoDist.push_back(std::hypot(dead.x - t.x, dead.y - t.y));
    }
    ASSERT_GT(dist.size(), truth.size() / 3) << "poses matched to a frame";
    std::printf(
        "yqRobot replay: %zu poses over %zu frames: position median %.4f p95 %.4f max %.4f m, heading max %.3f deg; "
        "odometry alone median %.3f max %.3f m\n",
        dist.size(), truth.size(), replayPercentile(dist, 0.5), replayPercentile(dist, 0.95),
        *std::max_element(dist.begin(), dist.end()), *std::max_element(angle.begin(), angle.end()) * 180 / M_PI,
        replayPercentile(odoDist, 0.5), *std::max_element(odoDist.begin(), odoDist.end()));
    EXPECT_LE(replayPercentile(dist, 0.5), 0.02);
    EXPECT_LE(*std::max_element(dist.begin(), dist.end()), 0.05);
    EXPECT_LE(*std::max_element(angle.begin(), angle.end()), M_PI / 180);

    // The recording holds the drive as it crossed the bus: every frame's odometry and scan, in order.
    testkit::ReplayLog recorded;
    ASSERT_TRUE(testkit::readReplayLog(recordFile, recorded));
    EXPECT_TRUE(recorded.errors.empty()) << recorded.errors.front();
    EXPECT_GE(recorded.frames.size(), truth.size());
    std::size_t next = 0;  // frames are repeated while relocating, then follow the drive
    for (auto const& f : recorded.frames) {
        while (next < odom.size() && std::hypot(odom[next].x - f.pose.x, odom[next].y - f.pose.y) +
                                             std::fabs(std::remainder(odom[next].theta - f.pose.theta, 2 * M_PI)) >
                                         1e-6)
            ++next;
        ASSERT_LT(next, odom.size()) << "recorded odometry " << f.pose.x << " " << f.pose.y << " out of order";
        EXPECT_EQ(f.scan.size(), scanSizes[next]);
    }
    EXPECT_EQ(next, odom.size() - 1);

    // The localization module's own data log (log/LOC.log) reads back as frames of the drive too.
    testkit::ReplayLog logged;
    ASSERT_TRUE(testkit::readReplayLog(tree.file("log/LOC.log"), logged));
    EXPECT_TRUE(logged.errors.empty()) << logged.errors.front();
    EXPECT_GT(logged.frames.size(), truth.size() / 3);
    for (auto const& f : logged.frames) {
        double best = 1e9;
        for (auto const& o : odom) best = std::min(best, std::hypot(o.x - f.pose.x, o.y - f.pose.y));
        ASSERT_LT(best, 1e-4) << "logged odometry " << f.pose.x << " " << f.pose.y;
        EXPECT_GT(f.scan.size(), 400u);
    }
}

}  // namespace
