// The calibration in the real yqRobot on a temporary install tree: the module library and the test
// procedure library in bin/lib/, the sample configuration, and the test library playing the robot on
// "control_speed" (what the robot's speed control makes of the worker's "expected_speed").

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

// Starts the copied yqRobot as a child process and judges it by what it prints. Start passes the
// task to the test library through CALIB_FAKE_ROBOT, Output gathers the growing text, and Controls
// turns its "fake control" lines into time, vx and w. The tests poll Output until a marker appears
// and then check the speeds around it. Start must come first, and TearDown ends the host also when
// a check has failed.
struct ControlLine {
    unsigned long long ms = 0;
    double vx = 0, w = 0;
};

class CalibrationRobot : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree_.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree_.file("home")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        ASSERT_TRUE(QFile::copy(QString(CALIB_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Logger", "Calibration"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(CALIB_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(
            QFile::copy(QString(CALIB_FAKE_DIR) + "libyqCalibrationFake.so", bin + "lib/libyqCalibrationFake.so"));
        QString const params = QString(CALIB_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            // The path after the source folder is kept, so a file in a subfolder lands in the same
            // subfolder of the tree. QFile::copy makes no folders, hence the mkpath.
            QString const to = QString::fromStdString(tree_.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
    }
    void TearDown() override {
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            // The host gets 20 s to end by itself before it is killed; the last wait lets it
            // finish before the temporary tree goes.
            if (!host_.waitForFinished(20000)) host_.kill();
            host_.waitForFinished(5000);
        }
    }

    void Start(std::string const& task_params) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree_.file("home")));
        env.insert(QStringLiteral("CALIB_FAKE_ROBOT"), QString::fromStdString(task_params));
        // An inherited data root would lead the host out of the temporary tree.
        env.remove(QStringLiteral("YQ_DATA_ROOT"));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(tree_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(tree_.file("bin/yqRobot")),
                    {"--with", "Logger", "Calibration", "CalibrationFake"});
        ASSERT_TRUE(host_.waitForStarted(10000));
    }
    std::string const& Output() {
        // Waits at most 50 ms for new text. readAll empties the buffer, so out_ has to keep the
        // earlier part; the returned reference shows later additions too.
        host_.waitForReadyRead(50);
        out_ += host_.readAll().toStdString();
        return out_;
    }
    std::vector<ControlLine> Controls() {
        std::vector<ControlLine> lines;
        // Wherever the line starts: the logger's and the worker's threads print on the same stdout.
        for (std::string const& line : testkit::linesFrom(Output(), "fake control ")) {
            std::istringstream in(line.substr(13));
            ControlLine c;
            // A line with fewer than three readable numbers is skipped. The whole output is parsed
            // anew on the next call, so a line cut short now can still count then.
            if (in >> c.ms >> c.vx >> c.w) lines.push_back(c);
        }
        return lines;
    }

    testkit::TempDir tree_;
    QProcess host_;
    std::string out_;
};

TEST_F(CalibrationRobot, TurnTaskDrivesTheRobotThroughControlSpeed) {
    Start("{}");
    ASSERT_TRUE(testkit::waitUntil([&] { return Output().find("fake result 1899") != std::string::npos; }, 30000))
        << Output();
    EXPECT_NE(Output().find("fake result 1899 0 robot-turn"), std::string::npos) << Output();
    int turning = 0;
    // Lines with w above 0.19 count as turning; the last line has to be zero, so the turn has also
    // ended.
    for (auto const& c : Controls()) turning += c.w > 0.19 ? 1 : 0;
    EXPECT_GE(turning, 50) << "the turn reaches the chassis as control_speed";
    EXPECT_EQ(Controls().back().w, 0.0);
}

TEST_F(CalibrationRobot, StalledWorkerLetsControlSpeedFallToZero) {
    Start("{\"stall_ms\": 2000}");
    ASSERT_TRUE(testkit::waitUntil([&] { return Output().find("fake stall ") != std::string::npos; }, 30000))
        << Output();
    std::string const& text = Output();
    unsigned long long const stall = std::stoull(text.substr(text.find("fake stall ") + 11));
    // Waits for a line more than 1500 ms after the stall, so that the search below has the whole
    // slow-down to look through.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            for (auto const& c : Controls())
                if (c.ms > stall + 1500) return true;
            return false;
        },
        10000));
    bool stopped = false;
    unsigned long long stop_at = 0;
    for (auto const& c : Controls()) {
        // Skipping lines before the stall keeps the unsigned difference below from wrapping. The
        // first zero line gives the reaction time, which may be 200 ms at most.
        if (c.ms >= stall && c.w == 0.0 && c.vx == 0.0) {
            stopped = true;
            stop_at = c.ms;
            break;
        }
    }
    ASSERT_TRUE(stopped) << Output();
    std::printf("control_speed zero %llu ms after the worker stalled\n", stop_at - stall);
    EXPECT_LE(stop_at - stall, 200u);
}

}  // namespace
