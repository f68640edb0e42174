// Suite ConvoyTasks: the real libyqConvoy.so in the real yqTwinhost on a temporary install tree, with the
// real logger and the recording controller (libyqConvoyRecController.so). The dispatch-server peer on
// 127.0.0.1 registers the robot, acknowledges its reports and sends one task message of every family
// and one the node refuses; the peer gets each reply with its request id, the controller the records in
// the order sent with their keys, and the controller's answers come back: the self-check result with
// the self-check's id and the maintenance report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdint>
#include <string>
#include <vector>

#include "build_paths.h"
#include "convoy_task_sends.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using TaskBytes = std::vector<std::uint8_t>;

// The host: yqTwinhost, the module, the logger and the recording controller in bin/lib/, a site file
// naming the peer, the Convoy category logged to log/convoy.log.
class TasksHost {
public:
    explicit TasksHost(int serverPort) {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QDir().mkpath(QString::fromStdString(dir.file("log")));
        QFile::copy(QString(YQ_TWIN_HOST), bin + "yqTwinhost");
        QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so");
        QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
        QFile::copy(QString(YQ_CONVOY_REC_CONTROLLER), bin + "lib/libyqConvoyRecController.so");
        testkit::writeFile(dir.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=4711\n[Ability]\nopen_usb_watch_dog=false\n"
                           "[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" +
                               std::to_string(serverPort) +
                               "\nrobotIp=127.0.0.1\nrobotPort=0\n"
                               "[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
        testkit::writeFile(dir.file("params/logParams/log4cpp_Convoy.conf"),
                           testkit::log4cppCategoryConfig("Convoy", "DEBUG", dir.file("log/convoy.log")));
    }
    ~TasksHost() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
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
    bool terminate(std::string* out) {
        process.terminate();
        bool const ended = process.waitForFinished(60000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        output += process.readAll().toStdString();
        *out = output;
        return ended;
    }
    void drain() { output += process.readAll().toStdString(); }
    std::string log() const { return testkit::readFile(dir.file("log/convoy.log")); }

    testkit::TempDir dir;
    QProcess process;
    std::string output;
};

using convoytest::TaskSend;

std::vector<TaskSend> everyFamily() { return convoytest::everyTaskFamily(); }

TEST(ConvoyTasks, EveryFamilyReachesTheControllerAndItsAnswersTheServer) {
    testkit::DispatchServerPeer server;
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200, "A1"));
    });
    server.setAnswer(0x0300, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0301, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    TasksHost host(server.port());
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_TRUE(server.waitForType(0x0300, 1, 30000)) << host.log();
    int const robotPort = server.received().front().fromPort;

    std::vector<TaskSend> const sends = everyFamily();
    for (std::size_t i = 0; i < sends.size(); ++i) {
        ASSERT_TRUE(server.request(robotPort, sends[i].type, static_cast<std::uint32_t>(1000 + i), sends[i].body));
    }
    // The last one sent is answered last.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            host.drain();
            for (auto const& m : server.received())
                if (m.type == 0x0907 && m.messageId == 1000 + sends.size() - 1) return true;
            return false;
        },
        30000))
        << host.log();
    ASSERT_TRUE(server.waitForType(0x020E, 1, 30000)) << "the maintenance report\n" << host.log();

    // Replies: one per answered message, with its request id, none for the refused arc, the self-check
    // and the precision; the self-check's result with the self-check's id.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> replies;
    std::uint32_t selfCheckResult = 0;
    testkit::DispatchMessage report;
    std::uint32_t const selfCheckId = 1000 + 15;
    for (auto const& m : server.received()) {
        if (m.messageId >= 1000 && m.messageId < 1000 + sends.size() && m.type != 0x0300 && m.type != 0x0001) {
            if (m.type == 0x0335 && m.messageId == selfCheckId) {
                selfCheckResult = static_cast<std::uint32_t>(m.bytes[39]) | static_cast<std::uint32_t>(m.bytes[38])
                                                                                << 8;
            } else {
                replies.emplace_back(m.type, m.messageId);
            }
        }
        if (m.type == 0x020E) report = m;
    }
    std::vector<std::pair<std::uint16_t, std::uint32_t>> expected;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        if (sends[i].reply != 0) expected.emplace_back(sends[i].reply, static_cast<std::uint32_t>(1000 + i));
    }
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(selfCheckResult, 200u) << "check type 2 passes in the recording controller";
    ASSERT_EQ(report.bytes.size(), 44u);
    EXPECT_EQ(report.devNumber, 4711u);
    EXPECT_EQ(report.bytes[36], 80) << "the controller's battery level";

    // The controller's records, in the order sent, with their keys (the log file is written behind).
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return host.log().find("recording controller: task " + sends.back().taskLine) != std::string::npos; },
        30000));
    std::string const log = host.log();
    std::size_t at = 0;
    for (TaskSend const& send : sends) {
        if (send.taskLine.empty()) continue;
        SCOPED_TRACE(send.label);
        std::size_t const found = log.find("recording controller: task " + send.taskLine, at);
        ASSERT_NE(found, std::string::npos) << log;
        at = found + 1;
    }
    EXPECT_NE(log.find("圆弧转弯中间点个数超过8,实际数量:9"), std::string::npos);
    EXPECT_NE(log.find("recording controller: self-check result 1"), std::string::npos);

    std::string out;
    ASSERT_TRUE(host.terminate(&out)) << out;
    EXPECT_EQ(host.process.exitCode(), 0) << out;
}

}  // namespace
