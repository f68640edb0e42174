// Suite ConvoyReports: the real libyqConvoy.so in the real yqTwinhost on a temporary install tree, with
// the real logger, the recording controller (libyqConvoyRecController.so) and a probe module whose
// threads set the controller's real state and raise alarms through it, as the dispatch controller's
// threads do. The dispatch-server peer on 127.0.0.1 registers the robot, names a second peer as the
// alarm server and acknowledges the 10 Hz state reports; the reports carry the controller's state and
// every acknowledgement is one controller heartbeat; the alarms reach the alarm server once the
// start-up window is over; when the peer falls silent the local stop reaches the controller through
// the task ring and REG goes out again. Built with -DYQ_SANITIZE=thread the host's output must hold no
// ThreadSanitizer report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using ReportBytes = std::vector<std::uint8_t>;

std::uint32_t reportsBe32(ReportBytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
std::uint16_t reportsBe16(ReportBytes const& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The host in a temporary install tree: yqTwinhost, the module, the logger, the recording controller
// and the probe in bin/lib/, a site file naming the peer, the Convoy category logged to log/convoy.log.
class ReportsHost {
public:
    explicit ReportsHost(int serverPort) {
        QString const bin = QString::fromStdString(dir.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(dir.file("home")));
        QDir().mkpath(QString::fromStdString(dir.file("log")));
        QFile::copy(QString(YQ_TWIN_HOST), bin + "yqTwinhost");
        QFile::copy(QString(YQ_CONVOY_MODULE), bin + "lib/libyqConvoy.so");
        QFile::copy(QString(YQ_LOGGER_MODULE), bin + "lib/libyqLogger.so");
        QFile::copy(QString(YQ_CONVOY_REC_CONTROLLER), bin + "lib/libyqConvoyRecController.so");
        QFile::copy(QString(YQ_CONVOY_REPORTS_PROBE), bin + "lib/libyqConvoyReportsProbe.so");
        testkit::writeFile(dir.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=AB1\nuuid=4711\n[Ability]\nopen_usb_watch_dog=false\n"
                           "[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" +
                               std::to_string(serverPort) +
                               "\nrobotIp=127.0.0.1\nrobotPort=0\n[VkRUVFSM]\nnet_timeout=1\n"
                               "[Convoy]\ncomm=RUVCommNode\ncontroller=ConvoyRecController\n");
        testkit::writeFile(dir.file("params/logParams/log4cpp_Convoy.conf"),
                           testkit::log4cppCategoryConfig("Convoy", "DEBUG", dir.file("log/convoy.log")));
    }
    ~ReportsHost() {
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
    // SIGTERM; true when the host ended by itself within the limit. Everything it printed goes to *out.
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
    // Reads what the host printed so far (so that its pipe never fills).
    void drain() { output += process.readAll().toStdString(); }
    std::string log() const { return testkit::readFile(dir.file("log/convoy.log")); }
    bool logHas(std::string const& part) const { return log().find(part) != std::string::npos; }
    int count(std::string const& part) const {
        std::string const text = log();
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // The highest n of the controller's "heartbeat <n>" lines (the first and every tenth are logged).
    int lastLoggedHeartbeat() const {
        std::string const text = log();
        std::string const head = "recording controller: heartbeat ";
        int last = 0;
        for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            last = std::max(last, std::atoi(text.c_str() + at + head.size()));
        }
        return last;
    }

    testkit::TempDir dir;
    QProcess process;
    std::string output;
};

std::vector<testkit::DispatchMessage> reportsOfType(testkit::DispatchServerPeer const& peer, std::uint16_t type) {
    std::vector<testkit::DispatchMessage> out;
    for (testkit::DispatchMessage const& m : peer.received()) {
        if (m.type == type) out.push_back(m);
    }
    return out;
}

TEST(ConvoyReports, PeerAcknowledgesTenHertzReportsAlarmsArriveAndSilenceGivesTheLocalStop) {
    testkit::DispatchServerPeer server;
    testkit::DispatchServerPeer alarmServer;
    std::atomic<bool> answering{true};
    std::atomic<int> answered{0};
    server.setAnswer(0x0001, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0002, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200, "A1"));
    });
    server.setAnswer(0x0300, [&](testkit::DispatchMessage const& m) {
        if (!answering.load()) return ReportBytes();
        ++answered;
        return testkit::DispatchServerPeer::frame(0x0301, m.messageId,
                                                  testkit::DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    ReportsHost host(server.port());
    ASSERT_NO_FATAL_FAILURE(host.start());

    // Registration, then the peer names the alarm server.
    ASSERT_TRUE(server.waitForType(0x0001, 1, 30000)) << host.log();
    int const robotPort = server.received().front().fromPort;
    ASSERT_TRUE(server.waitForType(0x0300, 1, 30000)) << host.log();
    ASSERT_TRUE(server.request(
        robotPort, 0x0104, 77,
        testkit::DispatchServerPeer::alertCfgBody(0x7F000001, static_cast<std::uint16_t>(alarmServer.port()))));
    ASSERT_TRUE(server.waitForType(0x0105, 1, 30000)) << host.log();

    // The probe's threads raise (3, 100) and (3, 101) all along; the node sends none in its first 15 s.
    auto alarmSubs = [&] {
        std::vector<std::uint32_t> subs;
        for (testkit::DispatchMessage const& m : reportsOfType(alarmServer, 0x0064)) {
            if (m.bytes.size() == 68) subs.push_back(reportsBe32(m.bytes, 32));
        }
        return subs;
    };
    bool const alarmsCame = testkit::waitUntil(
        [&] {
            host.drain();
            std::vector<std::uint32_t> const subs = alarmSubs();
            return std::count(subs.begin(), subs.end(), 100u) >= 3 && std::count(subs.begin(), subs.end(), 101u) >= 3;
        },
        60000);
    ASSERT_TRUE(alarmsCame) << host.log();
    EXPECT_TRUE(host.logHas("程序刚启动的前15秒不上报告警，被过滤的告警码:3 10")) << "raised during the window";
    for (testkit::DispatchMessage const& event : reportsOfType(alarmServer, 0x0064)) {
        SCOPED_TRACE(event.messageId);
        ASSERT_EQ(event.bytes.size(), 68u);
        EXPECT_EQ(event.magic, "HKP$");
        EXPECT_EQ(reportsBe16(event.bytes, 16), 4711);
        EXPECT_EQ(reportsBe32(event.bytes, 20), 3u);
        EXPECT_EQ(event.bytes[28], 1) << "raised, never ended while the raises go on";
        EXPECT_EQ(event.bytes[29], 3);
        EXPECT_EQ(reportsBe32(event.bytes, 36), 1500u) << "the controller's x";
        EXPECT_EQ(reportsBe32(event.bytes, 40), static_cast<std::uint32_t>(-2000));
    }

    // About 15 s of acknowledged reports: the controller's state in each, 10 a second.
    std::vector<testkit::DispatchMessage> const reports = reportsOfType(server, 0x0300);
    ASSERT_GE(reports.size(), 50u);
    testkit::DispatchMessage const& last = reports.back();
    ASSERT_EQ(last.bytes.size(), 196u);
    EXPECT_EQ(last.devNumber, 4711u);
    EXPECT_EQ(reportsBe16(last.bytes, 36), 300) << "task";
    EXPECT_EQ(last.bytes[38], 2) << "sub-task";
    EXPECT_EQ(reportsBe32(last.bytes, 40), 5u) << "device state";
    EXPECT_EQ(reportsBe32(last.bytes, 44), 1500u);
    EXPECT_EQ(reportsBe32(last.bytes, 48), static_cast<std::uint32_t>(-2000));
    EXPECT_EQ(reportsBe32(last.bytes, 52), 90000u);
    EXPECT_EQ(reportsBe16(last.bytes, 84), 250) << "battery: the controller's initial values";
    EXPECT_EQ(reportsBe16(last.bytes, 86), 0);
    EXPECT_EQ(reportsBe16(last.bytes, 88), 65);
    EXPECT_EQ(last.bytes[90], 80);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].messageId, reports[i - 1].messageId) << "ids rise";
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(reports[i].at - reports[i - 1].at).count());
    }
    std::sort(gaps.begin(), gaps.end());
    double const median = gaps[gaps.size() / 2];
    double const span = std::chrono::duration<double>(reports.back().at - reports.front().at).count();
    std::printf("ConvoyReports: %zu reports in %.2f s, gap median %.1f ms, p95 %.1f ms, max %.1f ms\n", reports.size(),
                span, median, gaps[gaps.size() * 95 / 100], gaps.back());
    EXPECT_GE(median, 90.0) << "the period is 100 ms";
    EXPECT_LE(median, 200.0);
    // A receive thread held up at either end shortens the span a little: a few reports of slack.
    EXPECT_LE(static_cast<double>(reports.size()), span * 10.0 + 5.0) << "never faster than 10 a second";

    // The peer falls silent: after net_timeout (1 s) the local stop reaches the controller, REG resumes.
    // (A machine that held the acknowledgements back for a second may have made a stop already.)
    int const stopsBefore = host.count("recording controller: task 15 RUV_LOCAL_STOP_AGV");
    answering = false;
    std::size_t const regsBefore = reportsOfType(server, 0x0001).size();
    bool const stopped = testkit::waitUntil(
        [&] {
            host.drain();
            return host.count("recording controller: task 15 RUV_LOCAL_STOP_AGV") > stopsBefore;
        },
        30000);
    ASSERT_TRUE(stopped) << host.log();
    EXPECT_TRUE(server.waitForType(0x0001, regsBefore + 1, 30000)) << "REG after the timeout";
    EXPECT_TRUE(host.logHas("上报状态超时,重新进行注册"));

    // Every acknowledgement made one heartbeat: the last logged count is the answers' last tenth.
    int const acknowledgements = answered.load();
    ASSERT_GE(acknowledgements, 10);
    int const expectedLogged = acknowledgements / 10 * 10;
    EXPECT_TRUE(testkit::waitUntil([&] { return host.lastLoggedHeartbeat() >= expectedLogged; }, 20000))
        << acknowledgements << " answers\n"
        << host.log();
    EXPECT_EQ(host.lastLoggedHeartbeat(), expectedLogged) << acknowledgements << " answers";

    std::string out;
    bool const ended = host.terminate(&out);
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}

}  // namespace
