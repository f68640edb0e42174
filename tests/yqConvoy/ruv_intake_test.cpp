// The dispatch controller's intake: tasks pushed into the node's ring, drained by process() and
// admitted or refused by the admission table, each row's line read from the "Convoy" log.
#include <gtest/gtest.h>

#include <functional>

#include "convoy_test_env.h"
#include "ruv_controller_env.h"
#include "yqConvoy/Config.h"

namespace {

using ruvcontrollertest::Bench;
using ruvcontrollertest::logged;

// Each task carries the same task_id 7, so the string id and the type are what tell tasks apart
// here. The message type and number stay at their defaults, and a test that expects a receipt sets
// them itself.
RUV::RcsTaskInfo intakeTask(std::string const& id, int type) {
    RUV::RcsTaskInfo task;
    task.id = id;
    task.type = type;
    task.task_id = 7;
    return task;
}

// With an empty id, state 0 and no texts the beat reports no task and no exception, which lets the
// helpers below use it as a bare trigger.
rcs::RobotMessage intakeBeat(std::string const& id, int state, std::vector<std::string> const& texts = {}) {
    rcs::HeartBeat beat;
    beat.task_info.task_id = id;
    beat.task_info.task_state = state;
    beat.noumenon_info.exception_code = texts;
    rcs::RobotMessage message;
    message.content = beat;
    return message;
}

// Sets the device state through the state machine and one heart beat.
void intakeDevState(convoy::RUVController& c, eDevState state) {
    c.updateRobotFSMState(state);
    c.update_robot_message(intakeBeat("", 0));
}

// Sets the exception text (it counts from the message after the heart beat that carries it).
void intakeException(convoy::RUVController& c, std::string const& text) {
    c.update_robot_message(intakeBeat("", 0, {text}));
    c.update_robot_message(rcs::RobotMessage());
}

// One row is one task against one prepared controller. The log line and the outcome are separate
// checks, because an admitted task can log a line too: a cancel under remote authority is logged
// and still passes.
struct AdmissionRow {
    char const* label;
    std::int32_t vehicleKind;
    std::function<void(convoy::RUVController&)> setUp;
    RUV::RcsTaskInfo task;
    std::string line;  // "" : no refusal line expected
    bool admitted;
};

TEST(RuvIntake, AdmissionTable) {
    // A move without localization is refused, so a row aimed at another check calls this first.
    // Otherwise the localization refusal could answer in place of the check the row is about.
    auto located = [](convoy::RUVController& c) { c.update_location_flag(common::LOCATED); };
    // Built ahead of the table because charge_act has to be set as well, which intakeTask does not
    // do.
    RUV::RcsTaskInfo charge = intakeTask("charge", RUV::TaskType::ChargeTask);
    charge.charge_act = 1;
    // The remote authority flag lives in a shared instance and not in the controller. This test
    // does not clear it, and the rows after the remote ones count on it being off again once their
    // own Bench is up.
    auto remote = [&](convoy::RUVController& c) {
        located(c);
        RUV::RuvTaskState::instance()->remote_auth = true;
    };
    // Neighbouring rows mostly differ in one thing, the task type or a single piece of state, so a
    // failing pair points at the check that moved. Stop, pause and cancel pass under remote
    // authority while resume and move do not.
    std::vector<AdmissionRow> const rows = {
        {"remote authority lets a stop pass, logged", 0, remote, intakeTask("stop", RUV::TaskType::StopTask),
         "小车处于远程控制状态，停车、暂停或取消任务仍下发:15", true},
        {"remote authority lets a pause pass, logged", 0, remote, intakeTask("pause", RUV::TaskType::PauseTask),
         "小车处于远程控制状态，停车、暂停或取消任务仍下发:16", true},
        {"remote authority lets a cancel pass, logged", 0, remote, intakeTask("cancel", RUV::TaskType::CancelTask),
         "小车处于远程控制状态，停车、暂停或取消任务仍下发:14", true},
        {"remote authority refuses a resume", 0, remote, intakeTask("resume", RUV::TaskType::StopPauseTask),
         "小车处于远程控制状态，不响应ruv所下发任务", false},
        {"remote authority refuses a move", 0, remote, intakeTask("move", RUV::TaskType::EmptyLineMoveTask),
         "小车处于远程控制状态，不响应ruv所下发任务", false},
        {"no localization refuses a move", 0, [](convoy::RUVController&) {},
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "当前机器处于异常状态,任务不下发", false},
        {"no localization lets a cancel pass", 0, [](convoy::RUVController&) {},
         intakeTask("cancel", RUV::TaskType::CancelTask),
         "当前小车处于异常状态，但当前任务为停车、取消或暂停与取消暂停任务，允许任务下发", true},
        {"not located refuses", 0, [](convoy::RUVController& c) { c.update_location_flag(common::LOCATING); },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "当前机器处于异常状态,任务不下发", false},
        {"command error passes", 0, [](convoy::RUVController& c) { intakeDevState(c, DevCommandError); },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "", true},
        {"state 65 lets a new task pass", 0, [](convoy::RUVController& c) { intakeDevState(c, DevObstacle); },
         intakeTask("new", RUV::TaskType::EmptyLineMoveTask), "近处停障，允许新任务下发", true},
        {"state 65 with docking obstacle refuses even a cancel", 0,
         [](convoy::RUVController& c) {
             // The rows for state 65 never set the location flag, yet a new move is admitted in
             // that state. The state is therefore judged before, or in place of, the localization
             // check.
             intakeDevState(c, DevObstacle);
             // The text comes after the device state because intakeDevState sends a beat with an
             // empty text list, which could otherwise take the place of this one.
             intakeException(c, "对接停障");
         },
         intakeTask("cancel-new", RUV::TaskType::CancelTask), "对接近处停障，不允许任务下发", false},
        {"state 65 refuses the task last given", 0,
         [](convoy::RUVController& c) {
             intakeDevState(c, DevObstacle);
             // The given task has type 0 and the pushed one is a line move, yet the pushed one is
             // refused as the old task. The type therefore plays no part in recognising it, so
             // keep the ids equal.
             RUV::RcsTaskInfo given = intakeTask("given-65", 0);
             rcs::RobotTask::PointInfo point;
             point.action_params = "{\"given\":65}";
             c.send_task(given, RUV_FSM::action_params(), point);
         },
         intakeTask("given-65", RUV::TaskType::EmptyLineMoveTask), "近处停障，不允许旧任务下发", false},
        {"roller task under emergency stop", 0,
         [&](convoy::RUVController& c) {
             // Localization is set so that the exception text decides. The refusal expected here
             // and the one for missing localization read almost alike, and the exact wording shows
             // which check answered.
             located(c);
             intakeException(c, "辊筒急停出现异常");
         },
         intakeTask("roller", RUV::TaskType::RollerControl), "机器人处于异常状态,任务不下发", false},
        {"roller task under a roller exception", 0,
         [&](convoy::RUVController& c) {
             located(c);
             // The same task type as in the row before, but this text does not mention the
             // emergency stop. A roller control task may run under a plain roller exception and
             // not under a roller emergency stop.
             intakeException(c, "辊筒出现异常了");
         },
         intakeTask("roller", RUV::TaskType::RollerControl), "当前存在滚筒异常，但当前收到任务为滚筒控制任务，允许下发",
         true},
        {"lifting robot at 100 refuses a move and warns", 1,
         [&](convoy::RUVController& c) {
             // Height 100 with no load recorded is the contradiction that stops a move. The next
             // two rows keep the height and show two ways past it: a shelf load task, or a load
             // recorded through setMaterialQuery.
             located(c);
             c.update_lift_status(100);
         },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "载货状态为否但当前顶板高度为100", false},
        {"lifting robot at 100 lets a shelf load pass", 1,
         [&](convoy::RUVController& c) {
             located(c);
             c.update_lift_status(100);
         },
         intakeTask("load", RUV::TaskType::ShelfLoad), "", true},
        {"lifting robot with a load passes", 1,
         [&](convoy::RUVController& c) {
             located(c);
             c.update_lift_status(100);
             c.setMaterialQuery(1);
         },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "", true},
        {"charge while charging", 0,
         [&](convoy::RUVController& c) {
             // The refusal needs both halves, a charge task with charge_act 1 and a device state
             // that already says charging.
             located(c);
             intakeDevState(c, DevCharging);
         },
         charge, "正在充电，不重复执行开始充电任务", false},
        {"pending exception", 0,
         [&](convoy::RUVController& c) {
             located(c);
             c.setPendingException(true);
         },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "当前处于异常，等待急停恢复", false},
        {"roller gate blocked", 0,
         [&](convoy::RUVController& c) {
             located(c);
             // One of the two flags is enough to refuse a move. The pause row below sets the other
             // one and passes, since a pause is let through the gate.
             c.setRollerGateBlocked(false, true);
         },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "卡口物料传感器检测到物料，任务不下发", false},
        {"roller gate lets a pause pass", 0,
         [&](convoy::RUVController& c) {
             located(c);
             c.setRollerGateBlocked(true, false);
         },
         intakeTask("pause", RUV::TaskType::PauseTask), "", true},
        {"roller gate while rollers run", 0,
         [&](convoy::RUVController& c) {
             located(c);
             c.setRollerGateBlocked(true, true);
             // Both gate flags are set and the move still passes, because the running state of the
             // rollers overrides the gate.
             intakeDevState(c, DevRollerRunning);
         },
         intakeTask("move", RUV::TaskType::EmptyLineMoveTask), "", true},
    };
    // Every row gets its own Bench, so queue, current task and last task start afresh and no row
    // sees the tasks of the one before.
    for (AdmissionRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench(row.vehicleKind);
        row.setUp(*bench.controller);
        // The log is emptied after the set up, because set up calls may log lines of their own and
        // only those of the admission should count.
        convoytest::resetConvoyLog();
        ASSERT_TRUE(bench.node.push(row.task));
        bench.controller->process();
        // The current task is written before the verdict, so it holds the id even for a refused
        // task. The last task, checked below, changes only on admission.
        EXPECT_EQ(bench.controller->currentTask().id, row.task.id) << "the admission began";
        if (!row.line.empty()) {
            EXPECT_TRUE(logged(row.line)) << convoytest::allLogText();
        }
        EXPECT_EQ(logged("Handle New Task"), row.admitted) << convoytest::allLogText();
        EXPECT_EQ(bench.controller->taskQueue().size(), row.admitted ? 1u : 0u);
        EXPECT_EQ(bench.controller->lastTask().id, row.admitted ? row.task.id : std::string());
    }
}

// A faulty lift silences the warning and the alarm but does not let the move through: both passes
// of the loop expect a refusal.
TEST(RuvIntake, LiftRefusalWarnsUnlessTheLiftIsFaulty) {
    for (bool faulty : {false, true}) {
        SCOPED_TRACE(faulty ? "259" : "no fault");
        Bench bench(convoy::Config::kLiftingVehicle);
        convoy::RUVController& c = *bench.controller;
        c.update_location_flag(common::LOCATED);
        c.update_lift_status(100);
        // Only the faulty pass sends a heart beat, and it does so before the log is emptied, so
        // the lines counted below come from process() alone.
        if (faulty) intakeDevState(c, DevLiftFault);
        convoytest::resetConvoyLog();
        bench.node.push(intakeTask("move", RUV::TaskType::EmptyLineMoveTask));
        c.process();
        EXPECT_FALSE(logged("Handle New Task"));
        EXPECT_EQ(logged("载货状态为否但当前顶板高度为100"), !faulty);
        ASSERT_EQ(bench.node.linesStartingWith("alarm").size(), faulty ? 0u : 1u);
        if (!faulty) {
            EXPECT_EQ(bench.node.linesStartingWith("alarm")[0], "alarm 6 601 1 0 0");
        }
    }
}

// Height 100 without a load is the state that refuses a move in the test above. Here the same id
// has already gone out through send_task, so the push counts as a repeat and is admitted.
TEST(RuvIntake, TheTaskLastGivenSkipsTheLiftAndChargeChecks) {
    Bench bench(convoy::Config::kLiftingVehicle);
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    c.update_lift_status(100);
    RUV::RcsTaskInfo given = intakeTask("given-twice", RUV::TaskType::EmptyLineMoveTask);
    rcs::RobotTask::PointInfo point;
    point.action_params = "{\"given\":\"twice\"}";
    // This has to come before the push: it is what makes the task the one last given. Without it
    // the lift check would refuse the move.
    c.send_task(given, RUV_FSM::action_params(), point);
    bench.node.push(given);
    c.process();
    EXPECT_TRUE(logged("Handle New Task"));
    EXPECT_FALSE(logged("载货状态为否但当前顶板高度为100"));
}

TEST(RuvIntake, ThreeTasksInPushOrderInOneCycleAndReceipts) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    RUV::RcsTaskInfo first = intakeTask("first", RUV::TaskType::EmptyLineMoveTask);
    RUV::RcsTaskInfo second = intakeTask("second", RUV::TaskType::ClearTask);
    // 0x0309 is 777 in decimal, which is why the receipt expected below reads "reply 777 55 200",
    // with msg_id 55 in the middle.
    second.msg_type = 0x0309;
    second.msg_id = 55;
    RUV::RcsTaskInfo third = intakeTask("third", RUV::TaskType::SwitchMap);
    // The map switch has a message type and number as well, but its receipt is held back, so
    // message 56 must not show up among the replies.
    third.msg_type = 793;
    third.msg_id = 56;
    for (auto const& t : {first, second, third}) ASSERT_TRUE(bench.node.push(t));
    c.process();
    EXPECT_EQ(bench.node.tasksTaken(), 3);
    std::vector<std::string> ids;
    // Picks the id lines out of the handler's log: they start with a tab, as the priority lines
    // may too, so those are filtered out. substr(1) cuts the tab, and the order left is the order
    // of handling.
    for (std::string const& m : ruvcontrollertest::messagesOf("handle_task")) {
        if (!m.empty() && m[0] == '\t' && m.find("priority:") == std::string::npos) ids.push_back(m.substr(1));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(logged("未处理的任务类型:0")) << "a line move has its handler";
    EXPECT_EQ(ruvcontrollertest::executorLinesStartingWith("task first ").size(), 1u);
    EXPECT_TRUE(logged("未处理的任务类型:18"));
    EXPECT_TRUE(logged("切地图任务，暂时不回复调度收到此任务"));
    EXPECT_EQ(bench.node.linesStartingWith("reply"), (std::vector<std::string>{"reply 777 55 200"}));
    EXPECT_TRUE(logged("commonReply:55"));
    // A type without a handler is logged but still queued, so all three tasks count.
    EXPECT_EQ(c.taskQueue().size(), 3u);
}

TEST(RuvIntake, TheEleventhTaskDropsTheOldestOnlyPastTen) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    // Twelve tasks go in and eleven stay. The eleventh finds ten queued and drops nothing; the
    // twelfth finds eleven, more than ten, so t0 goes first and the size ends at eleven again.
    for (int i = 0; i < 12; ++i) bench.node.push(intakeTask("t" + std::to_string(i), 0));
    c.process();
    ASSERT_EQ(c.taskQueue().size(), 11u);
    // A lookup for an id that is gone returns the newest task and not an empty one, so compare the
    // id of the result before relying on it.
    EXPECT_EQ(c.taskQueue().GetTaskById("t0").id, "t11") << "t0 was dropped: the newest stands in";
    EXPECT_EQ(c.taskQueue().GetTaskById("t1").id, "t1");
}

TEST(RuvIntake, EmptyQueueWaitsAndBadTypesAreLoggedAndQueued) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    c.process();  // nothing waits: returns after its wait
    EXPECT_EQ(bench.node.tasksTaken(), 0);
    // Negative and large values must not break the dispatch by type. Each is logged with its
    // number and queued like a known type.
    for (int type : {-1, 26, 1000}) bench.node.push(intakeTask("bad" + std::to_string(type), type));
    // An empty id is no ground for refusal: this task is the fourth in the count below.
    bench.node.push(intakeTask("", RUV::TaskType::EmptyLineMoveTask));
    c.process();
    for (int type : {-1, 26, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(logged("未处理的任务类型:" + std::to_string(type)));
    }
    EXPECT_EQ(c.taskQueue().size(), 4u) << "nothing queued is lost";
}

TEST(RuvIntake, ReceiversStoreTheirValues) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.updateCargoWeight(7);
    // Only the low byte of the joint state is kept, so 0x1FF is read back as 0xFF.
    c.updateRollerJointState(0x1FF);
    c.updateLineAcc(0.25);
    stLocInfo info;
    info.loc_mode = 1;
    info.in_qr_region = 1;
    c.updateLocInfo(info);
    EXPECT_EQ(c.cargoWeight(), 7);
    EXPECT_EQ(c.rollerJoint(), 0xFF);
    EXPECT_EQ(c.lineAcc(), 0.25);
    EXPECT_EQ(c.locInfo().loc_mode, 1);
    struct Case {
        int status;
        int kind;
    };
    // The two ends of the lift have kinds of their own, 2 at height 0 and 1 at height 100. A
    // height between them, such as 55, gives 4.
    for (Case const& k : {Case{0, 2}, Case{100, 1}, Case{55, 4}}) {
        SCOPED_TRACE(k.status);
        c.update_lift_status(k.status);
        EXPECT_EQ(c.liftKind(), k.kind);
    }
    // The result is the smallest of the four distances, here 0.3. In the second array the smallest
    // is -0.4, and a negative distance is reported as 0.0.
    double const distances[4] = {1.0, 2.0, 0.4, 0.3};
    EXPECT_EQ(convoy::RUVController::getSafeDistance(distances), 0.3);
    double const negative[4] = {1.0, 2.0, -0.4, 0.3};
    EXPECT_EQ(convoy::RUVController::getSafeDistance(negative), 0.0);
    // The flag is false until a LOCATED message arrives, so a new controller counts as not
    // localized.
    EXPECT_FALSE(c.getLocationFlag());
    c.update_location_flag(common::LOCATED);
    EXPECT_TRUE(c.getLocationFlag());
}

}  // namespace
