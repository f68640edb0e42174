// The visual-localization link between two processes on 127.0.0.1: the real yqRobot runs the simulated
// robot (the simulation peer, the sample configuration and two maps written by the peer) without the
// laser localization module, with a protocol-11 server of the link on a free port and a probe module
// that prints what reaches the robot's bus and sends relocation and map-switch tasks on the test's
// order; a yqTwinhost with the real libyqComm.so runs a protocol-10 client to it beside a stand-in
// engine module. The engine gets odometry, scans and laser poses; relocations, faults and map changes
// go the whole way; without the engine a map switch ends after the link's time-out; a reconnecting
// engine is served again.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/glimpse.pb.h"

namespace {

bool glimpseRobotHas(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// True when a sanitizer build's process reported a fault (address or undefined behaviour) in its output.
bool glimpseRobotSanitizerFault(std::string const& output) {
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

// The whole lines of text from offset on that hold one of the heads, each from the first head it holds
// on, in order: every module's thread prints on the host's stdout, so another thread's unfinished line
// may stand before the probe's.
std::vector<std::string> glimpseRobotLines(std::string const& text, std::size_t offset,
                                           std::vector<std::string> const& heads) {
    std::vector<std::string> out;
    for (std::string const& line : testkit::linesFrom(text.substr(offset), "")) {
        std::size_t first = std::string::npos;
        for (std::string const& h : heads) first = std::min(first, line.find(h));
        if (first != std::string::npos) out.push_back(line.substr(first));
    }
    return out;
}

// The link's time-out for a map change in this test (seconds): long enough for the engine, started first, to have
// connected when the robot's start-up map load asks for its acknowledgement.
constexpr int kGlimpseRobotWaitS = 20;

class VisualLocalizationLink : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(robot_.file("bin/"));
        QDir().mkpath(bin + "lib");
        for (char const* dir : {"home", "log", "orders"}) QDir().mkpath(QString::fromStdString(robot_.file(dir)));
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger", "Crate"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_GLIMPSE_ROBOT_PROBE), bin + "lib/libyqGlimpseRobotProbe.so"));
        QString const params = QString(YQ_SOURCE_PARAMS);
        QDirIterator it(params, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QString const from = it.next();
            QString const to = QString::fromStdString(robot_.file("params")) + from.mid(params.size());
            QDir().mkpath(QFileInfo(to).path());
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        // The sample map and a second one like it.
        for (char const* map : {"sim_site", "site2"}) {
            QProcess write;
            write.start(QString(YQ_SIM_PEER),
                        {"--write-map", QString::fromStdString(robot_.file("map")), "--map-name", map});
            ASSERT_TRUE(write.waitForFinished(30000));
            ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
        }

        // The engine's host: the communication module, the logger and the stand-in engine.
        QString const twinBin = QString::fromStdString(engine_.file("bin/"));
        QDir().mkpath(twinBin + "lib");
        QDir().mkpath(QString::fromStdString(engine_.file("log")));
        QDir().mkpath(QString::fromStdString(engine_.file("params/logParams")));
        ASSERT_TRUE(QFile::copy(QString(YQ_TWINHOST), twinBin + "yqTwinhost"));
        for (char const* module : {"Comm", "Logger"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, twinBin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_GLIMPSE_ENGINE), twinBin + "lib/libyqGlimpseEngineStandIn.so"));
        ASSERT_TRUE(QFile::copy(params + "/logParams/log4cpp_comm.conf",
                                QString::fromStdString(engine_.file("params/logParams/log4cpp_comm.conf"))));
        for (char const* empty : {"config_ENGINE.ini", "config_install_ENGINE.ini", "config_user.ini"}) {
            ASSERT_TRUE(testkit::writeFile(engine_.file(std::string("params/") + empty), "[Robot]\n"));
        }
        linkPort_ = testkit::freeTcpPort();
        ASSERT_TRUE(testkit::writeFile(
            engine_.file("params/config_site.ini"),
            "[Robot]\nrobot_type=ENGINE\n[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(linkPort_) +
                "\ntype=2\nmode=1\nprotocol=10\npattern=2\nsticky=true\n"));
    }
    void TearDown() override {
        for (QProcess* p : {&twin_, &host_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(20000)) p->kill();
            p->waitForFinished(5000);
        }
        // A fault found while the hosts ran or shut down (sanitizer builds) shows in their output.
        EXPECT_FALSE(glimpseRobotSanitizerFault(robotText())) << robotOut_;
        EXPECT_FALSE(glimpseRobotSanitizerFault(engineText())) << twinOut_;
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }

    void startRobot() {
        peer_.setProcessChannelMode(QProcess::MergedChannels);
        peer_.start(QString(YQ_SIM_PEER), {"--port", "0"});
        ASSERT_TRUE(peer_.waitForStarted(10000));
        std::string peerOut;
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                peer_.waitForReadyRead(50);
                peerOut += peer_.readAll().toStdString();
                return testkit::listeningPort(peerOut) > 0;
            },
            20000))
            << peerOut;
        int const simPort = testkit::listeningPort(peerOut);
        std::string const site = robot_.file("params/config_site.ini");
        std::string text = testkit::readFile(site);
        for (auto const& edit :
             {std::make_pair(std::string("port=18101"), "port=" + std::to_string(simPort)),
              std::make_pair(std::string("wait_timeout=30"), "wait_timeout=" + std::to_string(kGlimpseRobotWaitS))}) {
            std::size_t const at = text.find(edit.first);
            ASSERT_NE(at, std::string::npos) << edit.first;
            text.replace(at, edit.first.size(), edit.second);
        }
        // The warehouse link listens on a fixed port (uuid + 10000) that other tests of the sample robot
        // share: left out here.
        std::size_t const warehouse = text.find("[CommWarehouse]");
        ASSERT_NE(warehouse, std::string::npos);
        text.replace(warehouse, 15, "[NoWarehouse]");
        text += "[CommGlimpse]\nhost=127.0.0.1\nport=" + std::to_string(linkPort_) +
                "\ntype=2\nmode=2\nprotocol=11\npattern=2\nsticky=true\nallow_peers=127.0.0.1\n";
        ASSERT_TRUE(testkit::writeFile(site, text));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(robot_.file("home")));
        env.insert(QStringLiteral("GLIMPSE_PROBE_DIR"), QString::fromStdString(robot_.file("orders")));
        host_.setProcessEnvironment(env);
        host_.setWorkingDirectory(QString::fromStdString(robot_.file("bin")));
        host_.setProcessChannelMode(QProcess::MergedChannels);
        host_.start(QString::fromStdString(robot_.file("bin/yqRobot")),
                    {"--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm",
                     "GlimpseRobotProbe"});
        ASSERT_TRUE(host_.waitForStarted(10000));
    }
    void startEngine() {
        twinOut_.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        twin_.setProcessEnvironment(env);
        twin_.setWorkingDirectory(QString::fromStdString(engine_.file("bin")));
        twin_.setProcessChannelMode(QProcess::MergedChannels);
        twin_.start(QString::fromStdString(engine_.file("bin/yqTwinhost")), QStringList());
        ASSERT_TRUE(twin_.waitForStarted(10000));
    }
    void stopEngine() {
        twin_.terminate();
        if (!twin_.waitForFinished(20000)) twin_.kill();
        twin_.waitForFinished(5000);
        EXPECT_FALSE(glimpseRobotSanitizerFault(engineText())) << twinOut_;
    }
    // Writes an order file for the robot's probe (moved into place whole).
    void order(std::string const& name, std::string const& text) {
        std::string const part = robot_.file("orders/" + name + ".part");
        ASSERT_TRUE(testkit::writeFile(part, text));
        ASSERT_TRUE(QFile::rename(QString::fromStdString(part), QString::fromStdString(robot_.file("orders/" + name))));
    }
    std::string const& robotText() {
        host_.waitForReadyRead(20);
        robotOut_ += host_.readAll().toStdString();
        return robotOut_;
    }
    std::string const& engineText() {
        twin_.waitForReadyRead(20);
        twinOut_ += twin_.readAll().toStdString();
        return twinOut_;
    }
    bool robotSays(std::string const& line, int timeoutMs = 30000) {
        return testkit::waitUntil([&] { return glimpseRobotHas(robotText(), line); }, timeoutMs);
    }
    bool engineSays(std::string const& line, int timeoutMs = 30000) {
        return testkit::waitUntil([&] { return glimpseRobotHas(engineText(), line); }, timeoutMs);
    }
    std::string why() {
        return robotText() + "\n---- engine\n" + engineText() + "\n---- robot comm.log\n" +
               testkit::readFile(robot_.file("log/comm.log"));
    }

    testkit::TempDir robot_, engine_;
    QProcess peer_, host_, twin_;
    std::string robotOut_, twinOut_;
    int linkPort_ = 0;
};

TEST_F(VisualLocalizationLink, RobotAndEngineInTwoProcessesRelocateSwitchMapsAndReconnect) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startRobot());

    // The engine gets the simulated robot's odometry and its lidar's scans.
    EXPECT_TRUE(engineSays("engine odom\n")) << why();
    EXPECT_TRUE(engineSays("engine laser 541\n")) << why();
    // The robot's start-up map load waits for the engine's acknowledgement; the relocation that follows
    // it (one candidate at the initial pose, no task id) fails at the engine, and exhaustion reports
    // failure.
    EXPECT_TRUE(engineSays("engine mapchange sim_site\n", 60000)) << why();
    ASSERT_TRUE(robotSays("robot task_result 1 1 \n", 60000)) << why();
    EXPECT_TRUE(engineSays("engine reloc 2\n")) << why();

    // Three candidates answered fail, fail, success: the flags, the engine's pose as the robot's
    // "loc_state", the result and the located flag, in that order; the pose returns as a laser pose.
    std::size_t mark = robotText().size();
    ASSERT_NO_FATAL_FAILURE(order("reloc", "reloc-3 11 12 13"));
    ASSERT_TRUE(robotSays("robot task_result 1 0 reloc-3\n")) << why();
    ASSERT_TRUE(robotSays("robot flag 1\n")) << why();
    std::vector<std::string> const seen =
        glimpseRobotLines(robotText(), mark, {"robot flag", "robot loc_state", "robot task_result"});
    ASSERT_GE(seen.size(), 6u) << why();
    EXPECT_EQ(std::vector<std::string>(seen.end() - 6, seen.end()),
              (std::vector<std::string>{"robot flag 2", "robot flag 2", "robot flag 2", "robot loc_state 650 -200",
                                        "robot task_result 1 0 reloc-3", "robot flag 1"}));
    std::string const engineSide = engineText();
    EXPECT_LT(engineSide.find("engine reloc 11\n"), engineSide.find("engine reloc 12\n"));
    EXPECT_LT(engineSide.find("engine reloc 12\n"), engineSide.find("engine reloc 13\n"));
    EXPECT_TRUE(engineSays("engine laserpose\n")) << why();
    // The engine's fault after the success reaches the data collector's exceptions.
    EXPECT_TRUE(robotSays("collector exception 77 2\n")) << why();

    // Exhaustion reports failure.
    mark = robotText().size();
    ASSERT_NO_FATAL_FAILURE(order("reloc", "reloc-1 11"));
    ASSERT_TRUE(robotSays("robot task_result 1 1 reloc-1\n")) << why();
    EXPECT_EQ(glimpseRobotLines(robotText(), mark, {"robot flag", "robot task_result"}),
              (std::vector<std::string>{"robot flag 2", "robot flag 3", "robot task_result 1 1 reloc-1"}));

    // A map switch to the second map completes after the engine's acknowledgement.
    ASSERT_NO_FATAL_FAILURE(order("switch", "switch-1 site2"));
    EXPECT_TRUE(engineSays("engine mapchange site2\n")) << why();
    ASSERT_TRUE(robotSays("robot task_result 14 0 switch-1\n")) << why();
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return glimpseRobotHas(testkit::readFile(robot_.file("log/Platform.log")), "Load map ../map/site2"); },
        20000));
    EXPECT_FALSE(glimpseRobotHas(testkit::readFile(robot_.file("log/comm.log")), "not acknowledged"));

    // Without the engine the switch back completes after the link's time-out, with its error line.
    stopEngine();
    ASSERT_NO_FATAL_FAILURE(order("switch", "switch-2 sim_site"));
    ASSERT_TRUE(robotSays("robot task_result 14 0 switch-2\n", 60000)) << why();
    // The logger writes on its own thread: the line may follow the result.
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            return glimpseRobotHas(testkit::readFile(robot_.file("log/comm.log")),
                                   "GlimpseServer: map change to sim_site not sent: no visual-localization engine");
        },
        20000))
        << testkit::readFile(robot_.file("log/comm.log"));

    // A reconnecting engine is served again.
    ASSERT_NO_FATAL_FAILURE(startEngine());
    EXPECT_TRUE(engineSays("engine odom\n")) << why();
    ASSERT_NO_FATAL_FAILURE(order("reloc", "reloc-again 13"));
    EXPECT_TRUE(robotSays("robot task_result 1 0 reloc-again\n")) << why();
    EXPECT_EQ(host_.state(), QProcess::Running);
    EXPECT_EQ(twin_.state(), QProcess::Running);
}

// A second accepted connection is not the engine: it connects before the engine, which then becomes
// the current peer (the stranger, silent so far, holds no place), and sends a pose of its own and a fault of
// level 102. The robot publishes neither (no "loc_state" at 7 m, no exception 77 of that level) and
// logs the drop; the engine's own pose stays the robot's.
TEST_F(VisualLocalizationLink, RealRobotHearsOnlyTheCurrentEngineConnection) {
    ASSERT_NO_FATAL_FAILURE(startRobot());
    testkit::TcpPeerClient stranger;
    ASSERT_TRUE(stranger.connectTo(linkPort_, 30000)) << why();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    EXPECT_TRUE(engineSays("engine odom\n")) << why();
    comm_protocol::visoLocationProtol pose;
    pose.mutable_pose()->set_x(7.0F);
    pose.mutable_pose()->set_y(1.5F);
    pose.mutable_pose()->set_theta(0.5F);
    pose.mutable_pose()->set_valid(true);
    comm_protocol::visoLocationProtol fault;
    fault.mutable_exce()->set_code(102);  // the record's level
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(stranger.send(testkit::stickyFrame(pose.SerializeAsString()) +
                                  testkit::stickyFrame(fault.SerializeAsString())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
            return glimpseRobotHas(testkit::readFile(robot_.file("log/comm.log")),
                                   "GlimpseServer: data from connection");
        },
        20000))
        << why();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(glimpseRobotHas(robotText(), "robot loc_state 700 150\n")) << why();
    EXPECT_FALSE(glimpseRobotHas(robotText(), "collector exception 77 102\n")) << why();

    // A stranger that connects after the engine has spoken does not take its place: the engine answers a
    // relocation before and after, the stranger's pose and fault (clamped to 3) never reach the robot.
    ASSERT_TRUE(robotSays("robot task_result 1 1 \n", 60000)) << why();
    ASSERT_NO_FATAL_FAILURE(order("reloc", "reloc-before 11"));
    ASSERT_TRUE(robotSays("robot task_result 1 1 reloc-before\n")) << why();
    testkit::TcpPeerClient late;
    ASSERT_TRUE(late.connectTo(linkPort_, 30000)) << why();
    pose.mutable_pose()->set_x(8.0F);
    pose.mutable_pose()->set_y(2.5F);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(late.send(testkit::stickyFrame(pose.SerializeAsString()) +
                              testkit::stickyFrame(fault.SerializeAsString())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NO_FATAL_FAILURE(order("reloc", "reloc-after 13"));
    EXPECT_TRUE(robotSays("robot task_result 1 0 reloc-after\n")) << why();
    EXPECT_FALSE(glimpseRobotHas(robotText(), "robot loc_state 800 250\n")) << why();
    EXPECT_FALSE(glimpseRobotHas(robotText(), "collector exception 77 3\n")) << why();
    EXPECT_EQ(host_.state(), QProcess::Running);
}

}  // namespace
