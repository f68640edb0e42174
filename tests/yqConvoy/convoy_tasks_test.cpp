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

void tasksPut16(TaskBytes& body, std::size_t at, std::uint16_t v) {
    body[at - 32] = static_cast<std::uint8_t>(v >> 8);
    body[at - 31] = static_cast<std::uint8_t>(v);
}
void tasksPut32(TaskBytes& body, std::size_t at, std::int32_t v) {
    auto const u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        body[at - 32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
}

// A body (bytes 32 on) of a datagram of `size` bytes with task, sub-task, move type, big task type and
// target at their common places.
TaskBytes tasksBody(std::size_t size, std::uint16_t task, std::uint8_t sub, std::uint8_t moveType, std::uint16_t big,
                    std::int32_t x, std::int32_t y, std::int32_t theta) {
    TaskBytes body(size - 32, 0);
    tasksPut16(body, 36, task);
    body[38 - 32] = sub;
    body[39 - 32] = moveType;
    tasksPut16(body, 40, big);
    tasksPut32(body, 60, x);
    tasksPut32(body, 64, y);
    tasksPut32(body, 68, theta);
    return body;
}

struct TaskSend {
    char const* label;
    std::uint16_t type;
    TaskBytes body;
    std::uint16_t reply;   // 0: none at receipt
    std::string taskLine;  // the controller's line, "" when no task
};

std::vector<TaskSend> everyFamily() {
    std::vector<TaskSend> sends;
    TaskBytes line = tasksBody(192, 12, 3, 0, 1, 1500, -2000, 90000);
    sends.push_back({"line", 0x0302, line, 0x0303,
                     "0 RUV_EmptyLineMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_"
                     "custom_def(0_0)"});
    TaskBytes lift = tasksBody(292, 12, 3, 0, 1, 1500, -2000, 90000);
    tasksPut32(lift, 260, 90000);
    sends.push_back({"lift move", 0x030A, lift, 0x030B,
                     "7 RUV_FullLineMove_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_"
                     "def(0_0)_90000_0_custom_def(0_0)"});
    sends.push_back({"down move", 0x030C, tasksBody(292, 5, 1, 0, 0, 1000, 2000, 0), 0x030D,
                     "8 RUV_DropSelfAndMove_5_1_tar(1.000000,2.000000,0.000000)big_task_type(-1)_move_type(0)_"
                     "custom_def(0_0)"});
    TaskBytes arc = tasksBody(500, 7, 0, 1, 2, 0, 0, 0);
    arc[192 - 32] = 1;
    tasksPut32(arc, 196, 500);
    tasksPut32(arc, 200, 500);
    sends.push_back({"arc", 0x0304, arc, 0x0305,
                     "1 RUV_EmptyArcMoveTask_7_0_tar(0.000000,0.000000,0.000000)big_task_type(2)_move_type(1)_custom_"
                     "def(0_0)"});
    TaskBytes arc9 = arc;
    arc9[192 - 32] = 9;
    sends.push_back({"arc count 9, refused", 0x0304, arc9, 0, ""});
    TaskBytes fullArc = tasksBody(572, 12, 3, 0, 1, 1500, -2000, 90000);
    tasksPut32(fullArc, 552, 90000);
    sends.push_back({"lifted arc", 0x030E, fullArc, 0x030F,
                     "4 RUV_FullArcMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_"
                     "custom_def(0_0)_90000_0_"});
    TaskBytes charge = tasksBody(204, 20, 1, 0, 0, 0, 0, 0);
    tasksPut16(charge, 192, 1);
    tasksPut32(charge, 200, 0x04030201);
    sends.push_back(
        {"charge", 0x0308, charge, 0x0309,
         "11 RUV_ChargeTask_20_1_charge_ip(1.2.3.4)_action_type(start_charge)_big_task_type(0)_move_type(0)"});
    TaskBytes shelf = tasksBody(292, 12, 1, 0, 0, 0, 0, 0);
    tasksPut32(shelf, 264, -90000);
    sends.push_back({"shelf lift", 0x0312, shelf, 0x0313, "5 RUV_ShelfLoad_12_1_-90000"});
    sends.push_back({"shelf down", 0x0314, tasksBody(292, 12, 1, 0, 0, 0, 0, 0), 0x0315, "6 RUV_ShelfUnLoad_12_1_"});
    sends.push_back({"forced lift", 0x0700, TaskBytes(8, 0), 0x0335, "9 RUV_ForceLiftUp_"});
    TaskBytes rollers = tasksBody(208, 9, 2, 0, 0, 0, 0, 0);
    rollers[192 - 32] = 2;
    sends.push_back({"rollers", 0x0320, rollers, 0x0321, "19 RUV_RollerControl_9_2_"});
    sends.push_back({"detect shelf", 0x0306, tasksBody(195, 3, 4, 0, 0, 0, 0, 0), 0x0307, "21 RUV_DetecteShelf_3_4_"});
    TaskBytes confirm(84 - 32, 0);
    tasksPut16(confirm, 36, 5);
    tasksPut32(confirm, 60, 30);
    sends.push_back({"manual confirm", 0x0500, confirm, 0x0501, "20 RUV_ManualConfirm_5_0"});
    TaskBytes path = tasksBody(704, 12, 3, 1, 57, 0, 0, 0);
    path[200 - 32] = 1;
    tasksPut32(path, 212, 1500);
    tasksPut32(path, 216, 2000);
    sends.push_back({"complex path", 0x0322, path, 0x0323,
                     "2 RUV_ComplexPath_12_3_move_type(1)_big_task_type(57)_Type_:1_(1.500000,2.000000)Type_:0_Type_:"
                     "0_Type_:0_Type_:0__custom_def(0_0)"});
    sends.push_back({"loaded path", 0x0324, tasksBody(776, 12, 3, 1, 57, 0, 0, 0), 0x0325,
                     "3 RUV_ComplexPathFull_12_3_big_task_type(57)_Type_:0_"});
    TaskBytes check = tasksBody(680, 12, 3, 9, 57, 1000, -2500, 90000);
    tasksPut32(check, 676, 2);
    sends.push_back({"self-check", 0x0334, check, 0, "24 RUV_SensorSelfCheck_12_39"});
    sends.push_back({"maintenance", 0x020C, TaskBytes(4, 0), 0x020D, "25 MaintainInfo-"});
    TaskBytes nav(56 - 32, 0);  // its start pose sits at 40, not at the target's place
    nav[36 - 32] = 1;
    tasksPut32(nav, 40, 1000);
    sends.push_back({"navigation switch", 0x031E, nav, 0x031F, "13 RUV_SwitchNavigation_65535_0_"});
    TaskBytes precision(8, 0);
    precision[4] = 5;
    precision[5] = 10;
    sends.push_back({"precision", 0x0102, precision, 0, ""});
    TaskBytes monitoring(148 - 32, 0);
    tasksPut16(monitoring, 36, 7);
    monitoring[38 - 32] = 1;
    tasksPut32(monitoring, 60, 2);
    sends.push_back({"monitoring", 0x0502, monitoring, 0x0503, "23 RUV_EnviromentalMonitoring_7_1_monitoring_type_2"});
    TaskBytes control(8, 0);
    tasksPut16(control, 36, 7);
    control[38 - 32] = 3;
    sends.push_back({"pause", 0x0900, control, 0x0901, "16 RUV_PauseTask_7_3_"});
    sends.push_back({"resume", 0x0902, control, 0x0903, "17 RUV_StopPauseTask_7_3_"});
    sends.push_back({"cancel", 0x0904, control, 0x0905, "14 RUV_CancelTask_7_3_"});
    TaskBytes shortStop(control.begin(), control.end() - 1);
    sends.push_back({"stop of 39 bytes", 0x0906, shortStop, 0x0907, "15 RUV_StopTask_7_3_"});
    return sends;
}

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
