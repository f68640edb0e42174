// The top-camera calibration end to end: the real yqRobot on a temporary install tree (the sample
// configuration of params/ with the simulator's port changed, a fleet-server link to a peer on
// 127.0.0.1 and a [Calib] section), the simulation peer driving the robot, the real libyqCalib.so, the
// recorder stand-in and a probe printing the calibration's reports, and a fake launcher and program
// written by the test. The fleet server sends 1821 and 1822 as robot tasks and reads the results.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "build_paths.h"
#include "calib_files.h"
#include "kit/fleet_server_peer.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/robotdata.pb.h"

namespace calibtest {
namespace {

using comm_protocol::RobotData;

constexpr char kHostPassword[] = "Runner-pass-5150";

bool Has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class TopCameraRunner : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        QDir().mkpath(QString::fromStdString(tree.file("work")));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Localization", "Logger", "Crate", "Calib"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(CALIB_TOP_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_SIM_ROBOT_PROBE), bin + "lib/libyqSimRobotProbe.so"));
        for (char const* fixture : {"CalibRecorderStandIn", "CalibHostProbe"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(fixture));
            ASSERT_TRUE(QFile::copy(QString(CALIB_FIXTURE_DIR) + name, bin + "lib/" + name)) << fixture;
        }
        QString const params = QString(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(tree.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        // The category "calibration" into log/calibration.log, so the test can read what the module logs.
        ASSERT_TRUE(WriteWhole(tree.file("params/logParams/log4cpp_calibration.conf"),
                               "log4cpp.rootCategory=ERROR\n"
                               "log4cpp.category.calibration=DEBUG, calibFile\n"
                               "log4cpp.additivity.calibration=false\n"
                               "log4cpp.appender.calibFile=FileAppender\n"
                               "log4cpp.appender.calibFile.fileName=../log/calibration.log\n"
                               "log4cpp.appender.calibFile.layout=PatternLayout\n"
                               "log4cpp.appender.calibFile.layout.ConversionPattern=%m%n\n"));
        QProcess write;
        write.start(QString(YQ_SIM_PEER),
                    {"--write-map", QString::fromStdString(tree.file("map")), "--map-name", "sim_site"});
        ASSERT_TRUE(write.waitForFinished(30000));
        ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();

        work = tree.file("work");
        std::string const launcher = tree.file("fakesudo");
        ASSERT_TRUE(WriteScript(launcher, std::string("#!/bin/sh\n[ \"$1\" = \"-S\" ] || exit 90\nshift\n") +
                                              "read -r pw\n[ \"$pw\" = \"" + kHostPassword +
                                              "\" ] || exit 91\nexec \"$@\"\n"));
        // The fake program: checks the parameter file and the recorded poses, then writes its result, or
        // with a file "hang" in the work folder records its pid and waits to be stopped.
        ASSERT_TRUE(WriteScript(
            work + "/main",
            "#!/bin/sh\n[ $# -eq 1 ] || exit 92\nprintf '%s' \"$1\" > arg.txt\n"
            "cp \"$1/param.json\" seen_param.json || exit 93\n"
            "lines=$(wc -l < \"$1/pose.log\") || exit 94\necho $lines > pose_lines.txt\n[ $lines -ge 4 ] || exit 95\n"
            "if [ -f hang ]; then echo $$ > pid.txt; while :; do sleep 0.1; done; fi\n"
            "printf '{\"Loss\":2.5,\"x\":0.12,\"y\":-0.03,\"z\":1.4,\"roll\":0.5,\"pitch\":-0.25,\"yaw\":90}' "
            "> result.json\n"));

        std::string const type = tree.file("params/config_YQSIMZZ.ini");
        ASSERT_TRUE(WriteWhole(type, ReadWhole(type) + "\n[TopCamera]\nlocation=3\n"));
        install = tree.file("params/config_install_YQSIMZZ.ini");
        std::string const site = tree.file("params/config_site.ini");
        std::string text = ReadWhole(site);
        size_t const at = text.find("port=18101");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 10, "port=" + std::to_string(simPort));
        text += "\n[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(fleet.port()) +
                "\ntype=2\nmode=1\nprotocol=3\npattern=2\nsticky=true\n"
                "[Calib]\nwork_folder=" +
                work + "\nlauncher=" + launcher + " -S\npassword=" + kHostPassword + "\ndeadline_s=6\n";
        siteText = text;
    }
    void TearDown() override {
        for (QProcess* p : {&host, &peer}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(20000)) p->kill();
            p->waitForFinished(5000);
        }
    }
    void StartPeer() {
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QString(YQ_SIM_PEER), {"--port", "0"});
        ASSERT_TRUE(peer.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil([&] { return (simPort = testkit::listeningPort(PeerText())) > 0; }, 20000))
            << peerOut;
    }
    void StartHost() {
        size_t const at = siteText.find("port=0\n");
        ASSERT_NE(at, std::string::npos);
        siteText.replace(at, 7, "port=" + std::to_string(simPort) + "\n");
        ASSERT_TRUE(WriteWhole(tree.file("params/config_site.ini"), siteText));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        env.insert(QStringLiteral("SIM_PROBE_SPEED"), QStringLiteral("0.2"));
        // This test program moves its own data root; the host finds its data beside its program.
        env.remove(QStringLiteral("YQ_DATA_ROOT"));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")),
                   {"--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm",
                    "Localization", "SimRobotProbe", "Calib", "CalibRecorderStandIn", "CalibHostProbe"});
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    std::string const& PeerText() {
        peer.waitForReadyRead(50);
        peerOut += peer.readAll().toStdString();
        return peerOut;
    }
    std::string const& HostText() {
        host.waitForReadyRead(50);
        hostOut += host.readAll().toStdString();
        return hostOut;
    }
    bool SendTask(int command, std::string const& id, std::string const& params = "") {
        RobotData msg;
        msg.mutable_robot_task()->set_command(command);
        msg.mutable_robot_task()->set_robot_id("1");
        msg.mutable_robot_task()->set_robot_task_id(id);
        msg.mutable_robot_task()->set_params(params);
        return fleet.send(msg.SerializeAsString());
    }
    // The fleet server's results of a task id (command, result), in arrival order.
    std::vector<std::pair<long, int>> Results(std::string const& id) {
        std::vector<std::pair<long, int>> out;
        for (auto const& f : fleet.frames()) {
            RobotData msg;
            if (msg.ParseFromString(f) && msg.has_robot_task_result() && msg.robot_task_result().task_id() == id)
                out.emplace_back(static_cast<long>(msg.robot_task_result().command()),
                                 msg.robot_task_result().result());
        }
        return out;
    }
    std::size_t Statuses() {
        std::size_t n = 0;
        for (auto const& f : fleet.frames()) {
            RobotData msg;
            n += msg.ParseFromString(f) && msg.has_robot_base() ? 1 : 0;
        }
        return n;
    }
    std::string LogText() {
        std::string all;
        QDirIterator it(QString::fromStdString(tree.file("log")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) all += ReadWhole(it.next().toStdString());
        return all;
    }

    testkit::TempDir tree;
    testkit::FleetServerPeer fleet;
    QProcess peer, host;
    std::string peerOut, hostOut, siteText, work, install;
    int simPort = 0;
};

TEST_F(TopCameraRunner, CalibrationFromTheFleetServerOnTheDrivingRobot) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_TRUE(testkit::waitUntil([&] { return fleet.connected(); }, 30000)) << HostText();
    ASSERT_TRUE(testkit::waitUntil([&] { return Has(HostText(), "pose "); }, 30000)) << HostText();

    ASSERT_TRUE(SendTask(1821, "cal-start"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !Results("cal-start").empty(); }, 30000)) << HostText();
    EXPECT_EQ(Results("cal-start")[0], (std::pair<long, int>(1821, 1)));
    EXPECT_TRUE(Has(HostText(), "calib task 2207"));
    // Poses are recorded while the simulated robot drives.
    std::string const dataLog = tree.file("Data_log");
    // Lines of pose.log in the newest recording (the camera line and one per pose).
    auto recordedLines = [&] {
        QDir dir(QString::fromStdString(dataLog));
        auto const entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (entries.isEmpty()) return 0;
        return static_cast<int>(
            testkit::splitLines(ReadWhole(dataLog + "/" + entries.back().toStdString() + "/pose.log")).size());
    };
    ASSERT_TRUE(testkit::waitUntil([&] { return recordedLines() >= 6; }, 30000)) << HostText();

    ASSERT_TRUE(SendTask(1822, "cal-end", "7"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !Results("cal-end").empty(); }, 30000)) << HostText();
    EXPECT_EQ(Results("cal-end")[0], (std::pair<long, int>(1822, 0)));
    EXPECT_EQ(Results("cal-end").size(), 1u);
    EXPECT_TRUE(Has(HostText(), "calib task 2208"));
    ASSERT_TRUE(testkit::waitUntil([&] { return Has(HostText(), "calib extra 1822 0 cal-end"); }, 10000));
    EXPECT_TRUE(Has(HostText(), "calib extra 1822 0 cal-end 0.12 -0.03 1.4 0.5 -0.25 90\n")) << HostText();
    EXPECT_EQ(ReadWhole(work + "/seen_param.json"),
              "{\n    \"cam_to_ceiling\": 7,\n    \"convert_log\": false,\n    \"match_r\": 0.2\n}");
    std::string const recording = ReadWhole(work + "/arg.txt");
    EXPECT_EQ(QFileInfo(QString::fromStdString(recording)).canonicalPath().toStdString(),
              QFileInfo(QString::fromStdString(dataLog)).canonicalFilePath().toStdString())
        << recording;
    std::string const written = ReadWhole(install);
    for (char const* line : {"[TopCamera]", "camera_x=0.12", "camera_y=-0.03", "camera_z=1.4", "camera_roll=0.00872665",
                             "camera_pitch=-0.00436332", "camera_yaw=1.5708"}) {
        EXPECT_TRUE(Has(written, line)) << line << "\n" << written;
    }

    // A program that hangs: stopped at the deadline and answered 2, while the status keeps coming.
    ASSERT_TRUE(WriteWhole(work + "/hang", "1"));
    // The recorder names a recording by the second it starts in: the second recording starts in a later
    // second than the first, or both would be one folder (a fast machine ends the first within a second).
    std::string const firstRecording = QDir(QString::fromStdString(dataLog))
                                           .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)
                                           .value(0)
                                           .toStdString();
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            std::time_t const now = std::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            char name[32];
            std::strftime(name, sizeof(name), "%Y_%m_%d_%H_%M_%S", &local);
            return firstRecording < name;
        },
        5000))
        << firstRecording;
    ASSERT_TRUE(SendTask(1821, "hang-start"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !Results("hang-start").empty(); }, 30000));
    // A few poses of the new recording (a folder of a later second than the first) before the end task.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            QDir dir(QString::fromStdString(dataLog));
            return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 2 && recordedLines() >= 6;
        },
        30000))
        << QDir(QString::fromStdString(dataLog)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString()
        << " lines " << recordedLines() << "\n"
        << HostText();
    ASSERT_TRUE(SendTask(1822, "hang-end", "7"));
    // The fake writes its number and a line end; the file may exist a moment before both are in it.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            std::string const text = ReadWhole(work + "/pid.txt");
            return !text.empty() && text.back() == '\n';
        },
        30000))
        << HostText();
    int const pid = std::stoi(ReadWhole(work + "/pid.txt"));
    std::string const cmdline = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_TRUE(Has(cmdline, "./main")) << cmdline;
    EXPECT_FALSE(Has(cmdline, kHostPassword));
    std::size_t const statusesAtLaunch = Statuses();
    ASSERT_TRUE(testkit::waitUntil([&] { return !Results("hang-end").empty(); }, 60000)) << HostText();
    EXPECT_EQ(Results("hang-end")[0], (std::pair<long, int>(1822, 2)));
    // The program ran about 6 s; the status (every 500 ms) went on meanwhile.
    EXPECT_GE(Statuses(), statusesAtLaunch + 4);
    EXPECT_TRUE(testkit::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000));

    EXPECT_FALSE(Has(HostText(), kHostPassword));
    EXPECT_FALSE(Has(LogText(), kHostPassword));
    EXPECT_TRUE(Has(ReadWhole(tree.file("log/calibration.log")), "-S ./main " + recording))
        << "the launch is logged, without the password\n"
        << ReadWhole(tree.file("log/calibration.log"));
}

}  // namespace
}  // namespace calibtest
