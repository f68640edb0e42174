// Suite ConvoyNode: the real libyqConvoy.so in the real yqTwinhost on a temporary install tree, with the
// logger and the recording controller (libyqConvoyRecController.so): which sections start a
// connection, the link switched off by default, an unknown node class, a node handed to the controller
// and bound on 127.0.0.1, controller replies reaching the dispatch-server peer, and SIGTERM ending the
// host with 0. And the real yqRobot with the sample configuration, as a new user starts it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "build_paths.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log4cpp_config.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

class ConvoyInstall {
public:
    explicit ConvoyInstall(std::string const& siteExtra) {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QDir().mkpath(QString::fromStdString(dir.file("log")));
        QFile::copy(QString(YQ_TWIN_HOST), bin + "yqTwinhost");
        QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so");
        QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
        QFile::copy(QString(YQ_CONVOY_REC_CONTROLLER), bin + "lib/libyqConvoyRecController.so");
        testkit::writeFile(dir.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=4711\n[Ability]\nopen_usb_watch_dog=false\n" + siteExtra);
        testkit::writeFile(dir.file("params/logParams/log4cpp_Convoy.conf"),
                           testkit::log4cppCategoryConfig("Convoy", "DEBUG", dir.file("log/convoy.log")));
    }
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("YQ_DATA_ROOT"), QString::fromStdString(dir.path() + "/"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.file("bin")));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(dir.file("bin/yqTwinhost")), QStringList());
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // SIGTERM; true when the host ended by itself within the limit. Its output goes to *out.
    bool terminate(std::string* out) {
        process.terminate();
        bool const ended = process.waitForFinished(30000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        *out = process.readAll().toStdString();
        return ended;
    }
    std::string log() const { return testkit::readFile(dir.file("log/convoy.log")); }
    int count(std::string const& part) const {
        std::string const text = log();
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testkit::TempDir dir;
    QProcess process;
};

TEST(ConvoyNode, DefaultProtoLogsOncePerConnectionAndStartsNoLink) {
    ConvoyInstall tree("[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const said = testkit::waitUntil([&] { return tree.count("不使用三方调度:RCSv2") >= 1; }, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(said) << out << "\nlog:\n" << tree.log();
    EXPECT_EQ(tree.count("不使用三方调度:RCSv2"), 1) << tree.log();
    EXPECT_EQ(tree.count("init velkan Node"), 0) << tree.log();
    EXPECT_EQ(tree.count("recording controller: node Init"), 0) << tree.log();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

TEST(ConvoyNode, SectionsStartTheirConnectionsAndSigtermEndsTheHostCleanly) {
    testkit::UdpPeer server;
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                       "[Convoy]\ncomm=NoSuchNode\ncontroller=ConvoyRecController\n"
                       "[convoy]\ncomm=LowerCaseNode\ncontroller=ConvoyRecController\n"
                       "[ConvoyExtra]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const started = testkit::waitUntil(
        [&] { return tree.count("cannot find comm node:NoSuchNode") == 1 && tree.count("node Init true") == 1; },
        30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(started) << out << "\nlog:\n" << tree.log();
    EXPECT_EQ(tree.count("LowerCaseNode"), 0) << "a lower-case section is not taken\n" << tree.log();
    EXPECT_EQ(tree.count("init velkan Node 绑定本地端口:"), 1) << tree.log();
    EXPECT_EQ(tree.count("服务器IP:127.0.0.1 服务器端口:" + std::to_string(server.port())), 1) << tree.log();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

// The peer registers the robot in the host and acknowledges its reports: the node's heartbeats reach
// the recording controller, whose own thread then sends a common reply through the node to the peer.
TEST(ConvoyNode, PeerRegistersTheRobotAndControllerRepliesReachIt) {
    testkit::DispatchServerPeer server;
    auto accept = [](std::uint16_t type) {
        return [type](testkit::DispatchMessage const& m) {
            return testkit::DispatchServerPeer::frame(type, m.messageId,
                                                      testkit::DispatchServerPeer::resultBody(m.devNumber, 200, "A1"));
        };
    };
    server.setAnswer(0x0001, accept(0x0002));
    server.setAnswer(0x0300, accept(0x0301));
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                       "[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const replied = server.waitForType(0x0335, 1, 30000);
    bool const beats = testkit::waitUntil([&] { return tree.count("recording controller: heartbeat 10") == 1; }, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(replied) << out << "\nlog:\n" << tree.log();
    EXPECT_TRUE(beats) << tree.log();
    EXPECT_GE(tree.count(",地码类型:A1"), 1) << tree.log();
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type != 0x0335) continue;
        EXPECT_EQ(m.length, 40);
        EXPECT_EQ(m.messageId, 4242u);
        EXPECT_EQ(m.devNumber, 4711u);
    }
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

// The peer registers the robot and then stops answering reports: after net_timeout (1 s here) the local
// stop reaches the controller through the task ring and REG goes out again.
TEST(ConvoyNode, SilentPeerGivesTheControllerTheLocalStopAndRegistrationResumes) {
    testkit::DispatchServerPeer server;
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n[VkRUVFSM]\nnet_timeout=1\n"
                       "[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
    tree.start();
    bool const stopped =
        testkit::waitUntil([&] { return tree.count("recording controller: task 15 RUV_LOCAL_STOP_AGV") >= 1; }, 30000);
    std::size_t regsAtStop = 0;
    for (testkit::DispatchMessage const& m : server.received()) regsAtStop += m.type == 0x0001;
    bool const again = server.waitForType(0x0001, regsAtStop + 1, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(stopped) << out << "\nlog:\n" << tree.log();
    EXPECT_TRUE(again) << "REG after the timeout";
    EXPECT_GE(tree.count("上报状态超时,重新进行注册"), 1) << tree.log();
    EXPECT_GE(server.received().size(), 10u);
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

// The real dispatch controller behind the real node in the host: the peer registers the robot and then
// stops answering; the node's local stop goes through the ring into the controller, is admitted under the
// exception gate (no localization in this host) and built into the executor's stop task.
TEST(DispatchEndToEnd, SilentPeersLocalStopBecomesTheControllersStopTask) {
    testkit::DispatchServerPeer server;
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n[VkRUVFSM]\nnet_timeout=1\n"
                       "[Convoy]\ncomm=RUVCommNode\ncontroller=RUVController\n");
    tree.start();
    bool const built = testkit::waitUntil(
        [&] {
            std::string const log = tree.log();
            return log.find("停车任务") != std::string::npos &&
                   log.find("\"original_task_id\":\"RUV_LOCAL_STOP_AGV\"") != std::string::npos;
        },
        30000);
    bool const reports = server.waitForType(0x0001, 2, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(built) << out << "\nlog:\n" << tree.log();
    EXPECT_TRUE(reports);
    EXPECT_GE(tree.count("init velkan Controller"), 1);
    EXPECT_GE(tree.count("当前小车处于异常状态，但当前任务为停车、取消或暂停与取消暂停任务，允许任务下发"), 1)
        << tree.log();
    EXPECT_GE(tree.count("\"PriTaskType\":22"), 1) << tree.log();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

// The real controller behind the real node: a cancel from the peer is admitted (the exception gate lets
// control tasks pass) and built into the executor's cancel task; the peer has its confirmation (the
// node's reply) with its request id; the following state reports carry the newest queued task's number
// and sub number.
TEST(DispatchEndToEnd, CancelFromThePeerIsConfirmedAndReportedAsTheNewestTask) {
    testkit::DispatchServerPeer server;
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200, "A1"));
    });
    server.setAnswer(0x0300, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0301, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    ConvoyInstall tree("[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" + std::to_string(server.port()) +
                       "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                       "[Convoy]\ncomm=RUVCommNode\ncontroller=RUVController\n");
    tree.start();
    bool const reporting = server.waitForType(0x0300, 1, 30000);
    int const robotPort = reporting ? server.received().front().fromPort : 0;
    // The control body: task number 7 at 36, sub number 3 at 38.
    std::vector<std::uint8_t> control(8, 0);
    control[36 - 32 + 1] = 7;
    control[38 - 32] = 3;
    bool const sent = reporting && server.request(robotPort, 0x0904, 5151, control);
    bool const confirmed = testkit::waitUntil(
        [&] {
            for (testkit::DispatchMessage const& m : server.received()) {
                if (m.type == 0x0905 && m.messageId == 5151) return true;
            }
            return false;
        },
        30000);
    std::size_t const reportsAtConfirm = server.received().size();
    bool const later = testkit::waitUntil([&] { return server.received().size() > reportsAtConfirm + 5; }, 30000);
    std::string out;
    bool const ended = tree.terminate(&out);
    ASSERT_TRUE(reporting) << out << "\nlog:\n" << tree.log();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(confirmed) << tree.log();
    EXPECT_GE(tree.count("取消任务"), 1) << tree.log();
    EXPECT_GE(tree.count("\"PriTaskType\":23"), 1) << tree.log();
    EXPECT_TRUE(later);
    testkit::DispatchMessage last;
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0300 && m.bytes.size() >= 44) last = m;
    }
    ASSERT_GE(last.bytes.size(), 44u);
    EXPECT_EQ((last.bytes[36] << 8) | last.bytes[37], 7) << "the newest queued task's number";
    EXPECT_EQ(last.bytes[38], 3);
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(tree.process.exitCode(), 0) << out;
}

// The sample configuration of the repository in a fresh install tree, started the way the README says:
// the module loads, says once that the default protocol needs no link, and the program ends cleanly.
TEST(ConvoyNode, RobotProgramWithTheSampleConfigurationLoadsTheModuleAndStartsNoLink) {
    testkit::TempDir dir;
    QString const bin = QString::fromStdString(dir.file("bin/"));
    QDir().mkpath(bin + "lib");
    QDir().mkpath(QString::fromStdString(dir.file("home")));
    QDir().mkpath(QString::fromStdString(dir.file("log")));
    ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
    ASSERT_TRUE(QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so"));
    ASSERT_TRUE(QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so"));
    QString const sample = QString(YQ_SAMPLE_PARAMS);
    QDirIterator files(sample, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QString const from = files.next();
        QString const to = QString::fromStdString(dir.file("params/")) + QDir(sample).relativeFilePath(from);
        QDir().mkpath(QFileInfo(to).path());
        ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }
    std::string const logFile = dir.file("log/convoy.log");
    auto said = [&] {
        std::string const text = testkit::readFile(logFile);
        int n = 0;
        for (std::size_t at = text.find("不使用三方调度:RCSv2"); at != std::string::npos;
             at = text.find("不使用三方调度:RCSv2", at + 1))
            ++n;
        return n;
    };

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(bin);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(bin + "yqRobot", {QStringLiteral("--with"), QStringLiteral("Logger"), QStringLiteral("Convoy")});
    ASSERT_TRUE(process.waitForStarted(30000));
    bool const loaded = testkit::waitUntil(
        [&] {
            process.waitForReadyRead(10);
            return said() >= 1;
        },
        30000);
    process.terminate();
    bool const ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    std::string const out = process.readAll().toStdString();
    ASSERT_TRUE(loaded) << out << "\nlog:\n" << testkit::readFile(logFile);
    EXPECT_NE(out.find("Load Module OK. Module:Convoy"), std::string::npos) << out;
    EXPECT_EQ(said(), 1) << testkit::readFile(logFile);
    EXPECT_EQ(testkit::readFile(logFile).find("init velkan Node"), std::string::npos) << "no link";
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(process.exitCode(), 0) << out;
}

}  // namespace
