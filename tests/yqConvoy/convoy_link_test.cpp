// Suite ConvoyLink: the dispatch link end to end. The real yqRobot on a temporary install tree laid out
// as on a robot (HOME/bralon/bin with lib/, HOME/bralon/params, HOME/bralon/log) loads the real
// libyqConvoy.so, the logger and a probe standing for the motion state machine; the module's connection
// thread loads the recording controller. Peer A registers the robot (201, then 200), takes its 10 Hz
// reports, sets the report period and the alarm server, asks for abilities and battery, sends tasks,
// pause, cancel and stop, grants a lock space and asks for maintenance data; it then hands the robot to
// peer B. The switch task reaches the controller, the site file names B and the new map, REG goes to B,
// the reply and the notice to A until A answers. B falls silent: the local stop reaches the controller
// and REG resumes; a restarted robot talks to B. Junk datagrams are mixed in all along; the link holds.
// Every peer is on 127.0.0.1.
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
#include <string>
#include <vector>

#include "build_paths.h"
#include "convoy_robot_tree.h"
#include "convoy_task_sends.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using LinkBytes = convoytest::BodyBytes;
using testkit::DispatchMessage;
using testkit::DispatchServerPeer;

// The robot's tree with the recording controller and the probe beside the dispatch module; every module
// in lib/ is loaded, the controller among them, as on a robot.
class LinkRobot : public convoytest::RobotTree {
public:
    explicit LinkRobot(int serverPort)
        : RobotTree(serverPort, 1, "ConvoyRecController",
                    {{YQ_CONVOY_REC_CONTROLLER, "libyqConvoyRecController.so"},
                     {YQ_CONVOY_LINK_PROBE, "libyqConvoyLinkProbe.so"}}) {}

    void start() {
        RobotTree::start(QStringList());
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // Asks the probe for one lock-space call ("requestLockSpace" with its space type, ...).
    // Written under another name and renamed whole, so the probe never reads a request before its text.
    void probe(std::string const& request, std::string const& text = std::string()) {
        std::string const part = dir.file("probe/part-" + request);
        ASSERT_TRUE(testkit::writeFile(part, text));
        ASSERT_TRUE(QFile::rename(QString::fromStdString(part), QString::fromStdString(dir.file("probe/" + request))))
            << "a request of that name is still waiting";
    }
};

int linkCount(DispatchServerPeer const& peer, std::uint16_t type) {
    int n = 0;
    for (DispatchMessage const& m : peer.received()) n += m.type == type;
    return n;
}

// Junk the robot must drop without harm, sent from `peer` to `port`.
void linkJunk(DispatchServerPeer const& peer, int port) {
    peer.sendRaw(port, LinkBytes(10, 0x47));                                // short
    LinkBytes reg = DispatchServerPeer::frame(0x0200, 9, LinkBytes(4, 0));  // an ability query
    peer.sendRaw(port, LinkBytes(reg.begin(), reg.begin() + 20));           // split: first part
    peer.sendRaw(port, LinkBytes(reg.begin() + 20, reg.end()));             // second part
    LinkBytes doubled = reg;
    doubled.insert(doubled.end(), reg.begin(), reg.end());
    peer.sendRaw(port, doubled);                     // two in one datagram
    peer.sendRaw(port, LinkBytes(3000, 0x55));       // oversized
    peer.request(port, 0x0777, 9, LinkBytes(8, 0));  // unknown type
    LinkBytes foreign = reg;
    foreign[0] = 'X';
    peer.sendRaw(port, foreign);                       // foreign magic: length ok
    peer.request(port, 0x0302, 9, LinkBytes(100, 0));  // a line move of 132 bytes
    peer.request(port, 0x0318, 9, LinkBytes(28, 0));   // a map switch of 60 bytes
}

TEST(ConvoyLink, PeerDrivesTheRobotThenHandsItToAnotherServer) {
    DispatchServerPeer peerA;
    DispatchServerPeer peerB;
    DispatchServerPeer alarmPeer;
    std::atomic<int> regsA{0};
    std::atomic<bool> answerReportsA{true};
    std::atomic<bool> answerNoticeA{false};
    std::atomic<bool> answerReportsB{true};
    auto regAnswer = [](std::atomic<int>* regs, std::uint32_t firstResult) {
        return [regs, firstResult](DispatchMessage const& m) {
            std::uint32_t const result = ++*regs == 1 ? firstResult : 200;
            return DispatchServerPeer::frame(0x0002, m.messageId,
                                             DispatchServerPeer::resultBody(m.devNumber, result, "A1"));
        };
    };
    auto reportAnswer = [](std::atomic<bool>* on) {
        return [on](DispatchMessage const& m) {
            if (!on->load()) return LinkBytes();
            return DispatchServerPeer::frame(0x0301, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200));
        };
    };
    peerA.setAnswer(0x0001, regAnswer(&regsA, 201));
    peerA.setAnswer(0x0300, reportAnswer(&answerReportsA));
    peerA.setAnswer(0x0202, [](DispatchMessage const& m) {
        return DispatchServerPeer::frame(0x0203, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    peerA.setAnswer(0x031A, [&](DispatchMessage const& m) {
        if (!answerNoticeA.load()) return LinkBytes();
        return DispatchServerPeer::frame(0x031B, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    std::atomic<int> regsB{0};
    peerB.setAnswer(0x0001, regAnswer(&regsB, 200));
    peerB.setAnswer(0x0300, reportAnswer(&answerReportsB));

    auto robot = std::make_unique<LinkRobot>(peerA.port());
    ASSERT_NO_FATAL_FAILURE(robot->start());

    // Registration: refused once, then accepted; reports follow at 10 Hz.
    ASSERT_TRUE(peerA.waitForType(0x0300, 20, 60000)) << robot->log() << robot->output;
    EXPECT_GE(regsA.load(), 2);
    int const port = peerA.received().front().fromPort;
    {
        std::vector<DispatchMessage> const reports = peerA.receivedOf(0x0300);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < reports.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(reports[i].at - reports[i - 1].at).count());
        std::sort(gaps.begin(), gaps.end());
        std::printf("ConvoyLink: %zu reports, gap median %.1f ms, max %.1f ms\n", reports.size(), gaps[gaps.size() / 2],
                    gaps.back());
        EXPECT_GE(gaps[gaps.size() / 2], 90.0) << "10 Hz";
        EXPECT_LE(gaps[gaps.size() / 2], 200.0);
    }
    EXPECT_TRUE(robot->waitLog("注册失败,消息id:"));
    linkJunk(peerA, port);

    // Report period, alarm server, abilities and battery.
    LinkBytes cfg = DispatchServerPeer::stateReportCfgBody(100);
    ASSERT_TRUE(peerA.request(port, 0x0100, 11, cfg));
    ASSERT_TRUE(peerA.waitForReply(0x0101, 11)) << robot->log();
    ASSERT_TRUE(peerA.request(
        port, 0x0104, 12, DispatchServerPeer::alertCfgBody(0x7F000001, static_cast<std::uint16_t>(alarmPeer.port()))));
    ASSERT_TRUE(peerA.waitForReply(0x0105, 12)) << robot->log();
    ASSERT_TRUE(peerA.request(port, 0x0200, 13, DispatchServerPeer::abilityQueryBody()));
    ASSERT_TRUE(peerA.waitForReply(0x0201, 13));
    ASSERT_TRUE(peerA.waitForType(0x0202, 1, 30000));
    ASSERT_TRUE(peerA.request(port, 0x0210, 14, DispatchServerPeer::batteryRequestBody(500)));
    ASSERT_TRUE(peerA.waitForReply(0x0211, 14));
    ASSERT_TRUE(peerA.waitForType(0x0212, 2, 30000));
    linkJunk(peerA, port);

    // A task of every family (pause, cancel and stop among them), each answered and reaching the
    // controller in order with its key; junk in between.
    std::vector<convoytest::TaskSend> const sends = convoytest::everyTaskFamily();
    for (std::size_t i = 0; i < sends.size(); ++i) {
        ASSERT_TRUE(peerA.request(port, sends[i].type, static_cast<std::uint32_t>(100 + i), sends[i].body));
        if (i % 8 == 4) linkJunk(peerA, port);
    }
    for (std::size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(sends[i].label);
        if (sends[i].reply != 0) {
            EXPECT_TRUE(peerA.waitForReply(sends[i].reply, static_cast<std::uint32_t>(100 + i)));
        }
    }
    ASSERT_TRUE(robot->waitLog("recording controller: task " + sends.back().taskLine)) << robot->log();
    {
        std::string const log = robot->log();
        std::size_t at = 0;
        for (convoytest::TaskSend const& s : sends) {
            if (s.taskLine.empty()) continue;
            SCOPED_TRACE(s.label);
            std::size_t const found = log.find("recording controller: task " + s.taskLine, at);
            ASSERT_NE(found, std::string::npos) << log;
            at = found + 1;
        }
    }
    ASSERT_TRUE(peerA.waitForType(0x020E, 1, 30000)) << "the maintenance report";

    // A lock space asked by the motion state machine, granted by A.
    robot->probe("requestLockSpace", "3");
    ASSERT_TRUE(peerA.waitForType(0x0800, 2, 30000)) << robot->log();
    DispatchMessage const lock = peerA.receivedOf(0x0800).front();
    EXPECT_EQ(lock.bytes.size(), 64u);
    EXPECT_EQ(lock.devNumber, 4711u);
    EXPECT_EQ(lock.bytes[37], 3);
    LinkBytes grant(8, 0);
    grant[4] = 1;
    ASSERT_TRUE(peerA.request(port, 0x0801, lock.messageId, grant));
    ASSERT_TRUE(robot->waitLog("收到申请锁格回复,申请空间成功,消息id:" + std::to_string(lock.messageId)));
    robot->probe("lockSpaceStatus");
    EXPECT_TRUE(robot->waitLog("recording controller: lock space 2 3 0")) << robot->log();

    // A hands the robot to B, map code A1 (hall2 on this robot).
    LinkBytes sw(48, 0);
    convoytest::putBody32(sw, 36, 0x7F000001);
    convoytest::putBody16(sw, 56, static_cast<std::uint16_t>(peerB.port()));
    sw[58 - 32] = 'A';
    sw[59 - 32] = '1';
    convoytest::putBody32(sw, 60, 1500);
    convoytest::putBody32(sw, 64, static_cast<std::uint32_t>(-250));
    ASSERT_TRUE(peerA.request(port, 0x0318, 600, sw));
    ASSERT_TRUE(robot->waitLog("recording controller: switch map hall2 9000")) << robot->log();
    ASSERT_TRUE(peerB.waitForType(0x0001, 1, 30000)) << "REG goes to B\n" << robot->log();
    ASSERT_TRUE(peerB.waitForType(0x0300, 3, 30000)) << "registered at B and reporting there\n" << robot->log();
    std::string const site = testkit::readFile(robot->root() + "params/config_site.ini");
    EXPECT_NE(site.find("serverPort=" + std::to_string(peerB.port())), std::string::npos) << site;
    EXPECT_NE(site.find("map_path=/maps/site/hall2"), std::string::npos) << site;
    ASSERT_TRUE(peerA.waitForType(0x031A, 2, 30000)) << "the notice goes to A\n" << robot->log();
    ASSERT_TRUE(peerA.waitForReply(0x0319, 600)) << "the reply to the switch goes to A";
    EXPECT_EQ(linkCount(peerB, 0x031A), 0);
    linkJunk(peerA, port);
    answerNoticeA = true;
    ASSERT_TRUE(robot->waitLog("收到切换地图成功回复，消息id:")) << robot->log();
    int const notices = linkCount(peerA, 0x031A);
    // B keeps the robot: its reports keep coming while A hears no more notices.
    int const reportsB = linkCount(peerB, 0x0300);
    ASSERT_TRUE(peerB.waitForType(0x0300, static_cast<std::size_t>(reportsB + 10), 30000));
    EXPECT_LE(linkCount(peerA, 0x031A), notices + 1) << "one may have been under way";

    // B falls silent: the local stop reaches the controller and REG goes out again, to B.
    int const stops = robot->count("recording controller: task 15 RUV_LOCAL_STOP_AGV");
    int const regsAtB = linkCount(peerB, 0x0001);
    answerReportsB = false;
    ASSERT_TRUE(robot->waitLog("recording controller: task 15 RUV_LOCAL_STOP_AGV", stops + 1)) << robot->log();
    EXPECT_TRUE(peerB.waitForType(0x0001, static_cast<std::size_t>(regsAtB + 1), 30000));

    std::string out;
    ASSERT_TRUE(robot->terminate(&out)) << out;
    EXPECT_EQ(robot->process.exitCode(), 0) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;

    // The restarted robot talks to B, the server its site file now names.
    answerReportsB = true;
    int const regsA0 = linkCount(peerA, 0x0001);
    int const regsB0 = linkCount(peerB, 0x0001);
    robot->process.close();
    ASSERT_NO_FATAL_FAILURE(robot->start());
    ASSERT_TRUE(peerB.waitForType(0x0001, static_cast<std::size_t>(regsB0 + 1), 60000)) << robot->log();
    EXPECT_EQ(linkCount(peerA, 0x0001), regsA0);
    ASSERT_TRUE(robot->terminate(&out)) << out;
    EXPECT_EQ(robot->process.exitCode(), 0) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}

}  // namespace
