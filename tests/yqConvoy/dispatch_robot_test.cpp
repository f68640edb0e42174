// Suite DispatchEndToEnd on the real robot program: yqRobot on a temporary install tree laid out as on a
// robot (HOME/bralon) runs the real libyqConvoy.so with controller=RUVController, the logger, the data
// center, its resident module (the data collector and its exception table), the simulated chassis
// driver "SimulatorDriver" (lift, lift odometry, battery), the task executor stand-in and a probe that
// stands for the localization and the remote link and drives the executor's answers (request files).
// The dispatch-server peer and the alarm server are on 127.0.0.1. Every check reads the peer's
// datagrams, the executor's records (written out by the probe) and the controller's "Convoy" log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "convoy_robot_tree.h"
#include "convoy_task_sends.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log4cpp_config.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

using RobotBytes = convoytest::BodyBytes;
using testkit::DispatchMessage;
using testkit::DispatchServerPeer;

std::uint32_t robotBe32(RobotBytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
// The robot's tree with the data center, the executor stand-in and the dispatch probe beside the
// dispatch module; start() loads them and the simulated chassis driver by name.
class DispatchRobot : public convoytest::RobotTree {
public:
    DispatchRobot(int serverPort, int netTimeout, std::string const& middleLayerExtra = std::string())
        : RobotTree(serverPort, netTimeout, "RUVController",
                    {{YQ_CRATE_MODULE, "libyqCrate.so"},
                     {YQ_CONVOY_EXECUTOR, "libyqConvoyExecutor.so"},
                     {YQ_CONVOY_DISPATCH_PROBE, "libyqConvoyDispatchProbe.so"}},
                    middleLayerExtra) {}

    void start() {
        started = std::chrono::steady_clock::now();
        RobotTree::start(
            {"--with", "Logger", "Crate", "ConvoyExecutor", "ConvoyDispatchProbe", "SimulatorDriver", "Convoy"});
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // One request to the probe; true once the probe has taken it.
    bool ask(std::string const& request) {
        char name[32];
        std::snprintf(name, sizeof name, "req-%06d", ++requests_);
        std::string const path = dir.file(std::string("probe/") + name);
        // Written under a name the probe does not take ("req-*" would match "req-…tmp"), then renamed
        // whole: the probe never reads half a request, nor takes one away before the rename.
        std::string const part = dir.file(std::string("probe/part-") + name);
        if (!testkit::writeFile(part, request) ||
            !QFile::rename(QString::fromStdString(part), QString::fromStdString(path)))
            return false;
        return testkit::waitUntil(
            [&] {
                drain();
                return !QFile::exists(QString::fromStdString(path));
            },
            30000);
    }
    // The executor's records and the probe's lines, as the probe last wrote them.
    std::vector<std::string> executorLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testkit::readFile(dir.file("probe/executor.txt")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The executor's "task" lines beginning with head and holding every part.
    std::vector<std::string> executorTasks(std::vector<std::string> const& parts,
                                           std::string const& head = "task ") const {
        std::vector<std::string> out;
        for (std::string const& line : executorLines()) {
            if (line.rfind(head, 0) != 0) continue;
            bool all = true;
            for (std::string const& part : parts) all = all && line.find(part) != std::string::npos;
            if (all) out.push_back(line);
        }
        return out;
    }
    bool waitExecutor(std::string const& line, int timeoutMs = 30000) {
        return testkit::waitUntil(
            [&] {
                drain();
                for (std::string const& l : executorLines())
                    if (l == line) return true;
                return false;
            },
            timeoutMs);
    }
    bool waitExecutorTask(std::vector<std::string> const& parts, std::string const& head = "task ",
                          int timeoutMs = 30000) {
        return testkit::waitUntil(
            [&] {
                drain();
                return !executorTasks(parts, head).empty();
            },
            timeoutMs);
    }
    std::string why() {
        drain();
        std::string lines;
        for (std::string const& l : executorLines()) lines += l + "\n";
        // The log's end without the 10 Hz report lines.
        std::istringstream in(log());
        std::vector<std::string> kept;
        for (std::string line; std::getline(in, line);) {
            if (line.find("[Robot State]") == std::string::npos && line.find("[controlCamera") == std::string::npos)
                kept.push_back(line);
        }
        std::string tail;
        for (std::size_t i = kept.size() > 150 ? kept.size() - 150 : 0; i < kept.size(); ++i) tail += kept[i] + "\n";
        return "---- executor\n" + lines + "---- log (end)\n" + tail + "---- output\n" + output;
    }

    std::chrono::steady_clock::time_point started;

private:
    int requests_ = 0;
};

// The first state report received after `from` that satisfies `test`, waiting up to 30 s.
std::optional<DispatchMessage> robotReport(DispatchRobot& robot, DispatchServerPeer const& peer, std::size_t from,
                                           std::function<bool(DispatchMessage const&)> const& test) {
    std::optional<DispatchMessage> found;
    testkit::waitUntil(
        [&] {
            robot.drain();
            std::vector<DispatchMessage> const all = peer.received();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (all[i].type == 0x0300 && all[i].bytes.size() == 196 && test(all[i])) {
                    found = all[i];
                    return true;
                }
            }
            return false;
        },
        30000);
    return found;
}
std::uint32_t robotDevState(DispatchMessage const& report) { return robotBe32(report.bytes, 40); }

// The peer registers the robot and answers its reports and switch notices.
void robotAnswers(DispatchServerPeer& peer, std::atomic<bool>* answerReports) {
    peer.setAnswer(0x0001, [](DispatchMessage const& m) {
        return DispatchServerPeer::frame(0x0002, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200, "A1"));
    });
    peer.setAnswer(0x0300, [answerReports](DispatchMessage const& m) {
        if (!answerReports->load()) return RobotBytes();
        return DispatchServerPeer::frame(0x0301, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200));
    });
    peer.setAnswer(0x031A, [](DispatchMessage const& m) {
        return DispatchServerPeer::frame(0x031B, m.messageId, DispatchServerPeer::resultBody(m.devNumber, 200));
    });
}

convoytest::TaskSend robotSend(char const* label) {
    for (convoytest::TaskSend const& s : convoytest::everyTaskFamily())
        if (std::string(s.label) == label) return s;
    return {label, 0, {}, 0, ""};
}
// The executor's task line of a send begins with "task " and its dispatch id, whose head ("RUV_<type
// name>_") the node writes for every task of that type.
std::string robotTaskHead(convoytest::TaskSend const& send) {
    std::string const id = send.taskLine.substr(send.taskLine.find(' ') + 1);
    std::size_t const end = id.find('_', 4);
    return "task " + (end == std::string::npos ? id : id.substr(0, end + 1));
}

// Every task family from the peer reaches the executor as the task-build table says; the state reports
// carry the localized position in millimetres, the simulated driver's battery and lift, and the device
// states 3, 2 and, about 5 s later, 1; the peer's lock-space grant reaches the executor as state 2; a map
// switch arrives with its map and relocation and its finish gives the peer one switch success; the
// simulated lift's height shows in the reports; a task exception reaches the alarm server as its pair
// once the node's start-up filter is over.
TEST(DispatchEndToEnd, RealRobotTasksDeviceStatesLockSpaceMapSwitchLiftAndAlarm) {
    DispatchServerPeer server;
    DispatchServerPeer alarmServer;
    std::atomic<bool> answerReports{true};
    robotAnswers(server, &answerReports);
    DispatchRobot robot(server.port(), 30);
    ASSERT_NO_FATAL_FAILURE(robot.start());
    ASSERT_TRUE(server.waitForType(0x0300, 3, 60000)) << robot.why();
    int const port = server.received().front().fromPort;
    ASSERT_TRUE(
        server.request(port, 0x0104, 12,
                       DispatchServerPeer::alertCfgBody(0x7F000001, static_cast<std::uint16_t>(alarmServer.port()))));
    ASSERT_TRUE(server.waitForReply(0x0105, 12)) << robot.why();

    // Localized at (1.5, -2, 0.5 rad): millimetres and thousandths of a degree in the reports; the
    // battery level is the simulated driver's (it starts full), the lift down (2) on a lifting robot.
    ASSERT_TRUE(robot.ask("located 1.5 -2.0 0.5"));
    std::optional<DispatchMessage> const placed = robotReport(robot, server, 0, [](DispatchMessage const& m) {
        return robotBe32(m.bytes, 44) == 1500 && m.bytes[184] == 2 && m.bytes[90] != 80;
    });
    ASSERT_TRUE(placed.has_value()) << robot.why();
    EXPECT_EQ(robotBe32(placed->bytes, 48), static_cast<std::uint32_t>(-2000));
    EXPECT_EQ(robotBe32(placed->bytes, 52), 28647u);
    EXPECT_GE(placed->bytes[90], 99) << "the simulated battery (the controller's initial level is 80)";
    EXPECT_EQ(placed->bytes[139], 4) << "shelf payload";

    // A task exception (module 10, code 1) raised in the node's first 15 s is filtered, not sent.
    std::string const lineId = "RUV_EmptyLineMoveTask_12_3";
    std::string const taskException = "heartbeat " + lineId + " " + std::to_string((10 << 16) | 1);
    bool const early = std::chrono::steady_clock::now() - robot.started < std::chrono::seconds(10);
    ASSERT_TRUE(robot.ask("fsm 0"));
    ASSERT_TRUE(robot.ask(taskException));
    if (early) {
        EXPECT_TRUE(robot.waitLog("程序刚启动的前15秒不上报告警，被过滤的告警码:0 2561")) << robot.why();
    } else {
        std::printf("DispatchEndToEnd: the robot took more than 10 s to report; the start-up filter is not checked\n");
    }

    // Every family; each admitted task reaches the executor with its executor type and sub-type.
    struct Expect {
        char const* label;
        int pri;  // -1: no task for the executor
        int sub;
    };
    std::vector<Expect> const expects = {
        {"line", 1, 0},
        {"lift move", 8, 0},
        {"down move", 10, 0},
        {"arc", 2, 0},
        {"lifted arc", 9, 0},
        {"charge", 13, 0},
        {"shelf lift", 6, 0},
        {"forced lift", 12, 0},
        {"rollers", 17, 0},
        {"detect shelf", 19, 0},
        {"manual confirm", 24, 0},
        {"complex path", 3, 3},
        {"loaded path", 4, 3},
        {"self-check", 26, 0},
        {"navigation switch", 16, 0},
        {"monitoring", 25, 0},
        {"pause", 20, 0},
        {"resume", 21, 0},
        {"cancel", 23, 0},
        {"stop of 39 bytes", 22, 0},
        {"shelf down", -1, 0},   // an unload with the lift down is skipped
        {"maintenance", -1, 0},  // answered at once (below)
    };
    std::vector<convoytest::TaskSend> const sends = convoytest::everyTaskFamily();
    for (std::size_t i = 0; i < sends.size(); ++i)
        ASSERT_TRUE(server.request(port, sends[i].type, static_cast<std::uint32_t>(100 + i), sends[i].body));
    for (std::size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(sends[i].label);
        if (sends[i].reply != 0) {
            EXPECT_TRUE(server.waitForReply(sends[i].reply, static_cast<std::uint32_t>(100 + i)));
        }
    }
    ASSERT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":22"})) << robot.why();
    for (Expect const& e : expects) {
        SCOPED_TRACE(e.label);
        std::vector<std::string> const tasks = robot.executorTasks({}, robotTaskHead(robotSend(e.label)));
        if (e.pri < 0) {
            EXPECT_TRUE(tasks.empty()) << tasks.front();
            continue;
        }
        ASSERT_EQ(tasks.size(), 1u) << robot.why();
        EXPECT_NE(tasks[0].find("\"PriTaskType\":" + std::to_string(e.pri) + ","), std::string::npos) << tasks[0];
        EXPECT_NE(tasks[0].find("\"SubTaskType\":" + std::to_string(e.sub) + ","), std::string::npos) << tasks[0];
    }
    // No mileage in this robot's data center yet: no maintenance report, not a zero sent as if real.
    EXPECT_TRUE(robot.waitLog("no total mileage read yet: maintenance info not sent")) << robot.why();
    EXPECT_TRUE(server.receivedOf(0x020E).empty());

    // Device states from the executor's heart beats: working 3, finished 2, idle 1 five ticks later.
    std::size_t from = server.received().size();
    ASSERT_TRUE(robot.ask("heartbeat " + lineId + " 0"));
    ASSERT_TRUE(robotReport(robot, server, from, [](DispatchMessage const& m) { return robotDevState(m) == 3; }))
        << robot.why();
    from = server.received().size();
    ASSERT_TRUE(robot.ask("heartbeat " + lineId + " 1"));
    std::optional<DispatchMessage> const finished =
        robotReport(robot, server, from, [](DispatchMessage const& m) { return robotDevState(m) == 2; });
    ASSERT_TRUE(finished.has_value()) << robot.why();
    std::optional<DispatchMessage> const idle =
        robotReport(robot, server, from, [](DispatchMessage const& m) { return robotDevState(m) == 1; });
    ASSERT_TRUE(idle.has_value()) << robot.why();
    double const toIdle = std::chrono::duration<double>(idle->at - finished->at).count();
    std::printf("DispatchEndToEnd: finished to idle in %.2f s (five 1 s ticks)\n", toIdle);
    EXPECT_GE(toIdle, 3.5);
    EXPECT_LE(toIdle, 30.0);

    // A lock space asked by the executor's state machine goes to the peer; its grant reaches the executor.
    ASSERT_TRUE(robot.ask("lockSpace 3"));
    ASSERT_TRUE(server.waitForType(0x0800, 1, 30000)) << robot.why();
    DispatchMessage const lock = server.receivedOf(0x0800).front();
    EXPECT_EQ(lock.bytes.size(), 64u);
    EXPECT_EQ(lock.bytes[37], 3);
    RobotBytes grant(8, 0);
    grant[4] = 1;
    ASSERT_TRUE(server.request(port, 0x0801, lock.messageId, grant));
    EXPECT_TRUE(robot.waitExecutor("lockSpace 2 3 0")) << robot.why();

    // A map switch to map A1 (hall2 here) on the same server with a relocation: the executor's task
    // carries both; no switch success before its finish, one after it; a second finish gives none.
    RobotBytes sw(48, 0);
    convoytest::putBody32(sw, 36, 0x7F000001);
    convoytest::putBody16(sw, 56, static_cast<std::uint16_t>(server.port()));
    sw[58 - 32] = 'A';
    sw[59 - 32] = '1';
    convoytest::putBody32(sw, 60, 1500);
    convoytest::putBody32(sw, 64, static_cast<std::uint32_t>(-250));
    ASSERT_TRUE(server.request(port, 0x0318, 600, sw));
    ASSERT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":15,"})) << robot.why();
    std::string const switchTask = robot.executorTasks({"\"PriTaskType\":15,"}).front();
    EXPECT_NE(switchTask.find("\"mapId\":\"hall2\""), std::string::npos) << switchTask;
    EXPECT_NE(switchTask.find("\"relocation\":\"1.5,-0.25,0.5\""), std::string::npos) << switchTask;
    EXPECT_TRUE(server.receivedOf(0x031A).empty()) << "no success before the executor's finish";
    ASSERT_TRUE(robot.ask("finish 12"));
    ASSERT_TRUE(server.waitForType(0x031A, 1, 30000)) << robot.why();
    EXPECT_TRUE(robot.waitLog("收到切换地图成功回复，消息id:")) << robot.why();
    ASSERT_TRUE(robot.ask("finish 12"));
    std::size_t const reportsNow = server.receivedOf(0x0300).size();
    ASSERT_TRUE(server.waitForType(0x0300, reportsNow + 10, 30000));
    EXPECT_EQ(server.receivedOf(0x031A).size(), 1u) << "one switch success";

    // The simulated driver lifts to 100 and lowers again: the reports follow (1 up, 2 down).
    from = server.received().size();
    ASSERT_TRUE(robot.ask("chassis 206 100"));
    EXPECT_TRUE(robotReport(robot, server, from, [](DispatchMessage const& m) { return m.bytes[184] == 1; }))
        << robot.why();
    from = server.received().size();
    ASSERT_TRUE(robot.ask("chassis 207 0"));
    EXPECT_TRUE(robotReport(robot, server, from, [](DispatchMessage const& m) { return m.bytes[184] == 2; }))
        << robot.why();

    // The task exception reaches the alarm server as (0, 2561) at the robot's position once the node's
    // first 15 s are over.
    auto lastRaise = std::chrono::steady_clock::time_point();
    bool const alarmed = testkit::waitUntil(
        [&] {
            for (DispatchMessage const& m : alarmServer.receivedOf(0x0064))
                if (m.bytes.size() == 68 && robotBe32(m.bytes, 32) == 2561) return true;
            if (std::chrono::steady_clock::now() - lastRaise >= std::chrono::seconds(1)) {
                robot.ask(taskException);
                lastRaise = std::chrono::steady_clock::now();
            }
            return false;
        },
        60000);
    ASSERT_TRUE(alarmed) << robot.why();
    DispatchMessage alarm;
    for (DispatchMessage const& m : alarmServer.receivedOf(0x0064))
        if (m.bytes.size() == 68 && robotBe32(m.bytes, 32) == 2561 && alarm.bytes.empty()) alarm = m;
    EXPECT_GE(std::chrono::duration<double>(alarm.at - robot.started).count(), 15.0);
    EXPECT_EQ(robotBe32(alarm.bytes, 20), 0u);
    EXPECT_EQ(alarm.bytes[28], 1);
    EXPECT_EQ(robotBe32(alarm.bytes, 36), 1500u);
    EXPECT_EQ(robotBe32(alarm.bytes, 40), static_cast<std::uint32_t>(-2000));

    std::string out;
    ASSERT_TRUE(robot.terminate(&out)) << out;
    EXPECT_EQ(robot.process.exitCode(), 0) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}

// Under the remote link's authority a move from the peer is refused and a stop passes; the release
// reopens intake; a cancel is confirmed to the peer and reaches the executor; when the peer falls
// silent the node's local stop reaches the executor as a stop task.
TEST(DispatchEndToEnd, RealRobotRemoteAuthorityCancelAndSilentPeersLocalStop) {
    DispatchServerPeer server;
    std::atomic<bool> answerReports{true};
    robotAnswers(server, &answerReports);
    DispatchRobot robot(server.port(), 1);
    ASSERT_NO_FATAL_FAILURE(robot.start());
    ASSERT_TRUE(server.waitForType(0x0300, 3, 60000)) << robot.why();
    int const port = server.received().front().fromPort;
    ASSERT_TRUE(robot.ask("located 1.5 -2.0 0.5"));
    // The authority is granted in a finished, idle or obstacle state: a finished task first.
    ASSERT_TRUE(robot.ask("fsm 0"));
    ASSERT_TRUE(robot.ask("heartbeat before 1"));
    ASSERT_TRUE(robot.ask("auth"));
    ASSERT_TRUE(robot.waitExecutor("probe auth 1")) << robot.why();

    convoytest::TaskSend line = robotSend("line");
    ASSERT_TRUE(server.request(port, line.type, 700, line.body));
    ASSERT_TRUE(robot.waitLog("小车处于远程控制状态，不响应ruv所下发任务")) << robot.why();
    convoytest::TaskSend const stop = robotSend("stop of 39 bytes");
    ASSERT_TRUE(server.request(port, stop.type, 701, stop.body));
    ASSERT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":22,"}, robotTaskHead(stop))) << robot.why();
    EXPECT_TRUE(robot.executorTasks({"\"PriTaskType\":1,"}).empty()) << "the move was refused";

    ASSERT_TRUE(robot.ask("release"));
    ASSERT_TRUE(server.request(port, line.type, 702, line.body));
    ASSERT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":1,"}, robotTaskHead(line))) << robot.why();

    convoytest::TaskSend const cancel = robotSend("cancel");
    ASSERT_TRUE(server.request(port, cancel.type, 703, cancel.body));
    EXPECT_TRUE(server.waitForReply(0x0905, 703)) << robot.why();
    EXPECT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":23,"})) << robot.why();

    answerReports = false;
    EXPECT_TRUE(robot.waitExecutorTask({"\"PriTaskType\":22,", "\"original_task_id\":\"RUV_LOCAL_STOP_AGV\""}))
        << robot.why();

    std::string out;
    ASSERT_TRUE(robot.terminate(&out)) << out;
    EXPECT_EQ(robot.process.exitCode(), 0) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}

// With pin_server_port the server's address on another port commands nothing; a move the robot has
// taken is answered again when the server (or anyone replaying it) sends it again, but carried out once;
// a map switch can hand the robot neither to itself nor to a map that is no plain name.
TEST(DispatchEndToEnd, RealRobotTakesTheServerOnlyFromItsPortATaskOnceAndNoSwitchToItself) {
    DispatchServerPeer server;
    DispatchServerPeer sameHost;  // the server's address, another port
    std::atomic<bool> answerReports{true};
    robotAnswers(server, &answerReports);
    DispatchRobot robot(server.port(), 30, "pin_server_port=1\n");
    ASSERT_NO_FATAL_FAILURE(robot.start());
    ASSERT_TRUE(server.waitForType(0x0300, 3, 60000)) << robot.why();
    int const port = server.received().front().fromPort;
    ASSERT_TRUE(robot.ask("located 1.5 -2.0 0.5"));
    ASSERT_TRUE(robot.ask("fsm 0"));
    convoytest::TaskSend const line = robotSend("line");
    auto const replies = [&](std::uint32_t id) {
        std::size_t n = 0;
        for (DispatchMessage const& m : server.receivedOf(line.reply)) n += m.messageId == id;
        return n;
    };

    ASSERT_TRUE(sameHost.request(port, line.type, 6000, line.body));
    EXPECT_TRUE(robot.waitLog("datagram from 127.0.0.1:" + std::to_string(sameHost.port()) +
                              " dropped: [MiddleLayer] pin_server_port takes the dispatch server only from port " +
                              std::to_string(server.port())))
        << robot.why();

    ASSERT_TRUE(server.request(port, line.type, 6001, line.body));
    EXPECT_TRUE(server.waitForReply(line.reply, 6001)) << robot.why();
    ASSERT_TRUE(robot.waitExecutorTask({}, robotTaskHead(line))) << robot.why();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(server.request(port, line.type, 6001, line.body));
    EXPECT_TRUE(testkit::waitUntil([&] { return replies(6001) == 2; }, 30000)) << robot.why();
    EXPECT_TRUE(robot.waitLog("task message 6001 of type " + std::to_string(line.type) + " from 127.0.0.1:" +
                              std::to_string(server.port()) + " already taken: answered again, not carried out again"))
        << robot.why();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    robot.drain();
    EXPECT_EQ(robot.executorTasks({}, robotTaskHead(line)).size(), 1u) << robot.why();
    EXPECT_EQ(replies(6000), 0u);

    // A map switch naming the robot's own endpoint, or the map "..", makes no task and leaves the site
    // file naming the server.
    auto const switchTo = [](std::uint16_t toPort, char c0, char c1) {
        RobotBytes sw(48, 0);
        convoytest::putBody32(sw, 36, 0x7F000001);
        convoytest::putBody16(sw, 56, toPort);
        sw[58 - 32] = static_cast<std::uint8_t>(c0);
        sw[59 - 32] = static_cast<std::uint8_t>(c1);
        return sw;
    };
    ASSERT_TRUE(server.request(port, 0x0318, 6100, switchTo(static_cast<std::uint16_t>(port), 'A', '1')));
    EXPECT_TRUE(robot.waitLog("SWITCH_MAP refused: the next dispatch server 127.0.0.1:" + std::to_string(port) +
                              " is this robot's own endpoint"))
        << robot.why();
    ASSERT_TRUE(server.request(port, 0x0318, 6101, switchTo(static_cast<std::uint16_t>(server.port()), '.', '.')));
    EXPECT_TRUE(robot.waitLog("SWITCH_MAP refused: the map name \"..\" is no plain file name")) << robot.why();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    robot.drain();
    EXPECT_TRUE(robot.executorTasks({"\"PriTaskType\":15,"}).empty()) << robot.why();
    std::string const site = testkit::readFile(robot.root() + "params/config_site.ini");
    EXPECT_NE(site.find("serverPort=" + std::to_string(server.port())), std::string::npos) << site;
    EXPECT_NE(site.find("map_path=/maps/site/hall1"), std::string::npos) << site;

    std::string out;
    ASSERT_TRUE(robot.terminate(&out)) << out;
    EXPECT_EQ(robot.process.exitCode(), 0) << out;
}

}  // namespace
