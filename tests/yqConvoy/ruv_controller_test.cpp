// The dispatch controller: its base's robot values and executor link, the executor's answers, the
// device state with its check-state timer, and the intake drained from the node's ring.
#include <gtest/gtest.h>

#include <thread>

#include "convoy_test_env.h"
#include "kit/test_wait.h"
#include "ruv_controller_env.h"
#include "yqConvoy/Config.h"

namespace {

using ruvcontrollertest::Bench;
using ruvcontrollertest::executorLinesStartingWith;
using ruvcontrollertest::logged;

// ---- Controller base ----------------------------------------------------------------------------------

TEST(RuvControllerBase, VoltagesCellVoltagesAndNotices) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    struct Case {
        char const* label;
        int value;
        double stored;
    };
    // The raw reading is divided by ten as an integer and only then stored as a double, so 655
    // becomes 65.0 and not 65.5, -655 goes towards zero to -65.0, and 9 vanishes to 0.0.
    Case const cases[] = {{"655", 655, 65.0}, {"-655", -655, -65.0}, {"9", 9, 0.0}};
    for (Case const& v : cases) {
        SCOPED_TRACE(v.label);
        c.update_total_voltage(v.value);
        EXPECT_EQ(c.batteryValues().total_voltage, v.stored);
    }
    // Cell voltages, unlike the total voltage above, are stored without scaling.
    c.update_charge_cell_voltage(3400, 3300, 7);
    EXPECT_EQ(c.batteryValues().highest_cell_voltage, 3400.0);
    EXPECT_EQ(c.batteryValues().lowest_cell_voltage, 3300.0);

    struct Notice {
        char const* label;
        std::string kind;
        std::string text;
        int chargeNum;
    };
    // The rows run in order on one controller, so each expected number also depends on the rows
    // before it. A notice that is of another kind, is not a JSON object or holds a quoted number
    // leaves the previous value: 12 survives two such rows, and the 1 that comes from true
    // survives the last two. Reordering the rows changes the expectations.
    Notice const notices[] = {
        {"other kind", "version_info", "{\"charge_num\":5}", 0},
        {"battery info", "battery_info", "{\"charge_num\":12}", 12},
        {"not JSON", "battery_info", "charge_num=3", 12},
        {"not an object", "battery_info", "[1,2]", 12},
        {"fraction truncated", "battery_info", "{\"charge_num\":7.9}", 7},
        {"true", "battery_info", "{\"charge_num\":true}", 1},
        {"text member", "battery_info", "{\"charge_num\":\"4\"}", 1},
        {"one megabyte", "battery_info", std::string(1 << 20, '{'), 1},
    };
    for (Notice const& n : notices) {
        SCOPED_TRACE(n.label);
        // The one-megabyte row is nothing but opening braces, so the parser must reject very deep
        // nesting without exhausting the stack.
        c.ruv_send_notice(n.kind, n.text);
        EXPECT_EQ(c.chargeNum(), n.chargeNum);
    }
}

TEST(RuvControllerBase, MapIdsFromTheMapPath) {
    Bench bench;
    convoy::Config* config = convoy::Config::instance();
    // Config is one object for the whole process, so the path is saved here and put back after the
    // loop; otherwise later tests would run with the last row's empty path.
    std::string const old = config->mapPath();
    struct Case {
        char const* label;
        std::string path;
        std::string id;
    };
    Case const cases[] = {
        {"last component", "/home/robot/maps/site1", "site1"}, {"no slash", "site2", "site2"}, {"empty", "", ""}};
    for (Case const& m : cases) {
        SCOPED_TRACE(m.label);
        config->setMapPath(m.path);
        // The map id is whatever follows the last slash of the configured path, read anew for each
        // head: a path without a slash is used whole, and an empty path gives an empty id.
        EXPECT_EQ(bench.controller->makeMsgHead().map_id, m.id);
    }
    config->setMapPath(old);
}

// Speeds are left at the defaults of RobotState; the pose test relies on that when it sets vx
// itself.
algo::RobotState stateAt(double x, double y, double theta, std::uint64_t stamp) {
    algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    s.timestamp = stamp;
    return s;
}

TEST(RuvControllerBase, PoseCarriedForwardWithinOneHundredMilliseconds) {
    struct Case {
        char const* label;
        std::uint64_t odometryStamp;
        bool carried;
    };
    // The limit is inclusive. The pose is stamped 1000, so an odometry reading at 1100 can still
    // be paired with it, while one at 1101 cannot and the pose comes back as it was given.
    Case const cases[] = {{"100 ms", 1100, true}, {"101 ms", 1101, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Bench bench;
        algo::RobotState pose = stateAt(1.0, 2.0, M_PI / 2, 1000);
        // A speed that no odometry reading carries tells the two outcomes apart: a carried pose
        // reports 0.0, an untouched one still reports 0.3.
        pose.vx = 0.3;
        bench.controller->update_robot_state(pose);
        // The first reading is the one paired with the pose by its stamp, and the second is the
        // newest. Only the movement between them counts, here 0.5 in x and 0.1 in angle, so the
        // odometry's own origin at (5, 5) does not matter.
        bench.controller->update_odometry(stateAt(5.0, 5.0, 0.0, c.odometryStamp));
        bench.controller->update_odometry(stateAt(5.5, 5.0, 0.1, c.odometryStamp + 50));
        algo::RobotState const out = bench.controller->getDateSyncRobotPose();
        if (c.carried) {
            // 0.5 m ahead in the odometry's frame is 0.5 m along +y for a pose facing +y.
            EXPECT_NEAR(out.x, 1.0, 1e-9);
            EXPECT_NEAR(out.y, 2.5, 1e-9);
            EXPECT_NEAR(out.theta, M_PI / 2 + 0.1, 1e-9);
            // A carried pose takes the stamp of the newest odometry reading, 1150 here, and not
            // that of the pose it started from.
            EXPECT_EQ(out.timestamp, c.odometryStamp + 50);
            EXPECT_EQ(out.vx, 0.0);
        } else {
            EXPECT_EQ(out.x, 1.0);
            EXPECT_EQ(out.timestamp, 1000u);
            EXPECT_EQ(out.vx, 0.3) << "returned unchanged, speeds and all";
        }
    }
}

TEST(RuvControllerBase, OdometryKeepsTheNewestTwoHundred) {
    Bench bench;
    // One reading more than the limit goes in, so the count must stop at 200. The stamps start at
    // 10000 to keep them all far from the zero stamp of a controller that has no pose.
    for (int i = 0; i < 201; ++i) bench.controller->update_odometry(stateAt(i, 0, 0, 10000 + i));
    EXPECT_EQ(bench.controller->odometryCount(), 200u);
    // No pose yet: the zero pose, since no odometry stamp lies within 100 of 0.
    algo::RobotState const out = bench.controller->getDateSyncRobotPose();
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.timestamp, 0u);
}

TEST(RuvControllerBase, AcknowledgementsAndTheirHeadIds) {
    Bench bench;
    // The expected ids are relative to the counter's value at this point, so the test does not
    // depend on how many messages were numbered earlier.
    std::int64_t const n0 = bench.controller->messageCounter();
    bench.controller->send_robot_heart();
    bench.controller->send_robot_heart();
    std::vector<std::string> const acks = executorLinesStartingWith("ack");
    ASSERT_EQ(acks.size(), 2u);
    // Each heart beat uses up two consecutive ids. With a counter of 10 beforehand, the first
    // acknowledgement carries 11 and 12 and the second 13 and 14.
    std::int64_t const n = n0 + 1;
    EXPECT_EQ(acks[0], "ack " + std::to_string(n) + " " + std::to_string(n + 1));
    EXPECT_EQ(acks[1], "ack " + std::to_string(n + 2) + " " + std::to_string(n + 3));
}

TEST(RuvControllerBase, MileageFromTheDataCenter) {
    Bench bench;
    // Result 1 means the text is valid and is read as a number. With another result the mileage is
    // 0.0 and the result code goes to the log, so a caller cannot tell a failed query from a true
    // zero by the value alone.
    ruvcontrollertest::setDataCenterAnswer(1, "1234.5");
    EXPECT_EQ(bench.controller->get_total_mileage(), 1234.5);
    ruvcontrollertest::setDataCenterAnswer(2, "");
    EXPECT_EQ(bench.controller->get_total_mileage(), 0.0);
    EXPECT_TRUE(logged("获取里程数据失败，错误码:2"));
}

TEST(RuvControllerBase, WorkerStartsInInitializeAndIsJoinedBeforeDestruction) {
    Bench bench;
    EXPECT_FALSE(bench.controller->workerRunning()) << "the constructor starts no thread";
    RUV::RcsTaskInfo task;
    task.id = "worker-task";
    task.type = RUV::TaskType::CancelTask;
    // The task goes into the ring before any worker exists. It has to wait there and be taken once
    // initialize starts the thread, so intake that arrives early is not lost.
    ASSERT_TRUE(bench.node.push(task));
    bench.controller->initialize();
    EXPECT_TRUE(bench.controller->workerRunning());
    // The worker runs on its own thread, so the test polls until the task is taken and does not
    // assume it happened by the time initialize returned.
    EXPECT_TRUE(testkit::waitUntil([&] { return bench.node.tasksTaken() == 1; }, 20000));
    bench.controller.reset();  // joins the worker while the controller is whole
    SUCCEED();
}

// ---- Executor answers -------------------------------------------------------------------------------

rcs::RobotMessage beatOf(std::string const& id, int state, std::vector<std::string> const& texts = {}) {
    // Builds the answer the executor gives for one task. The tests leave the id empty when only
    // the exception texts matter, and leave the texts empty to report that no exception is
    // present.
    rcs::HeartBeat beat;
    beat.task_info.task_id = id;
    beat.task_info.task_state = state;
    beat.noumenon_info.exception_code = texts;
    rcs::RobotMessage message;
    message.content = beat;
    return message;
}

// Puts a task that has nothing but an id into the queue, so that a heart beat with the same id has
// an entry whose status it can change.
void queueTask(convoy::RUVController& c, std::string const& id) {
    RUV::RcsTaskInfo task;
    task.id = id;
    c.taskQueue().admit(task);
}

// Reads back the status that an answer left on the queued task. In the rows below 0 is working, 1
// finished, 2 an emergency or exception, and 3 is also the result of a confirmed cancel.
int stateOf(convoy::RUVController& c, std::string const& id) { return c.taskQueue().GetTaskById(id).state; }

TEST(RuvControllerAnswers, HeartBeatRows) {
    struct Case {
        char const* label;
        int fsm;
        bool exception;
        int taskState;
        int lastQueued;  // 0: none set up
        int status;
        int devState;
    };
    // Without an exception, a state machine value of 4 wins over the task state, so even a
    // finished beat gives status 0 and device state 4. With 0 the task state decides. An exception
    // turns working or finished into status 2, while task state 2 gives 130 with or without one. A
    // device state of -1 in a row means that it must stay as it was.
    Case const cases[] = {
        {"state machine F, no exception", 4, false, 1, 0, 0, 4},
        {"finished", 0, false, 1, 0, 1, 2},
        {"working", 0, false, 0, 0, 0, 3},
        {"self adjusting kept", 0, false, 0, 6, 0, 6},
        {"emergency", 0, false, 2, 0, 2, 130},
        {"emergency with exception", 0, true, 2, 0, 2, 130},
        {"done 3", 0, false, 3, 0, 3, 2},
        {"exception and working: task 2", 0, true, 0, 0, 2, -1},
        {"F with exception falls through", 5, true, 1, 0, 2, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets its own controller, because the state machine value, the queued state and
        // the exception would otherwise carry over into the next row.
        Bench bench;
        convoy::RUVController& ctl = *bench.controller;
        queueTask(ctl, "T");
        ctl.updateRobotFSMState(static_cast<eDevState>(c.fsm));
        if (c.lastQueued != 0) ctl.update_dev_state(static_cast<eDevState>(c.lastQueued));
        // Exception texts take effect from the message after the one that brought them, so this
        // beat comes first and the beat under test is the one that meets the exception.
        if (c.exception) ctl.update_robot_message(beatOf("", 0, {"急停按下"}));
        // Taken after the set-up, since the set-up calls can themselves change the device state
        // and the comparison is only about the beat that follows.
        std::optional<eDevState> const before = ctl.devState();
        ctl.update_robot_message(beatOf("T", c.taskState));
        EXPECT_EQ(stateOf(ctl, "T"), c.status);
        if (c.devState >= 0) {
            ASSERT_TRUE(ctl.devState());
            EXPECT_EQ(static_cast<int>(*ctl.devState()), c.devState);
        } else {
            EXPECT_EQ(ctl.devState(), before);
        }
    }
}

TEST(RuvControllerAnswers, BeforeTheStateMachineReportsHeartBeatsGiveIdle) {
    Bench bench;
    queueTask(*bench.controller, "T");
    // The same finished beat gives status 1 in the rows above once the state machine has reported
    // 0. Here it has reported nothing, and the task stays at 0 with the device idle.
    bench.controller->update_robot_message(beatOf("T", 1));
    EXPECT_EQ(stateOf(*bench.controller, "T"), 0);
    EXPECT_EQ(bench.controller->devState(), std::optional<eDevState>(DevIdle));
}

TEST(RuvControllerAnswers, ExceptionTextsFilteredAndTakenFromTheNextMessage) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // Both of these texts are on the filter list, so even after the next message there is no
    // exception text.
    c.update_robot_message(beatOf("", 0, {"刹车", "电机非使能"}));
    c.update_robot_message(rcs::RobotMessage());
    EXPECT_EQ(c.exceptionText(), "");
    c.update_robot_message(beatOf("", 0, {"甲异常", "乙异常", "刹车"}));
    EXPECT_EQ(c.exceptionText(), "") << "counts from the next message on";
    // An empty message is enough to bring the earlier texts into effect. Of the three, the brake
    // text is filtered and the later of the other two replaces the earlier one, so a single text
    // with a trailing space remains.
    c.update_robot_message(rcs::RobotMessage());
    EXPECT_EQ(c.exceptionText(), "乙异常 ");
    EXPECT_TRUE(c.has_exception());
    EXPECT_TRUE(logged("机器人异常:乙异常 "));
    // The stored text must not grow with the list: ten thousand equal entries still leave one
    // text.
    std::vector<std::string> many(10000, "很长的异常");
    c.update_robot_message(beatOf("", 0, many));
    c.update_robot_message(rcs::RobotMessage());
    EXPECT_EQ(c.exceptionText(), "很长的异常 ");
}

TEST(RuvControllerAnswers, TaskExceptionsOfModuleFive) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // Without a first report from the state machine, heart beats only give idle, as shown above,
    // and the exception path would not be reached.
    c.updateRobotFSMState(DevNone);
    queueTask(c, "T");
    // A task state above the small plain values packs the module into the high 16 bits and the
    // code into the low ones: (5 << 16) | 3 is 327683 and is logged as module 5, code 3. The
    // analysis has a text for this pair although the task table has no entry, so both log lines
    // appear.
    c.update_robot_message(beatOf("T", (5 << 16) | 3));
    EXPECT_EQ(stateOf(c, "T"), 2);
    EXPECT_TRUE(logged("异常信息: 往小车上料时出现物料校验失败"));
    EXPECT_TRUE(logged("taskState: 5 3 0"));
    EXPECT_TRUE(logged("task-未找到module:5 code:3 所对应的异常码"));
    convoytest::resetConvoyLog();
    // The status is set back and the log cleared so that the second beat has to produce both
    // results itself; the 2 left by the first beat would otherwise hide a failure.
    c.taskQueue().setStatus("T", -1);
    // Code 0 still marks the task with status 2, but no analysis row applies and so
    // analysis_exception logs nothing.
    c.update_robot_message(beatOf("T", 5 << 16));
    EXPECT_EQ(stateOf(c, "T"), 2);
    EXPECT_TRUE(logged("taskState: 5 0 0"));
    EXPECT_TRUE(ruvcontrollertest::messagesOf("analysis_exception").empty());
}

TEST(RuvControllerAnswers, TaskExceptionReachesTheAlarmWithItsPair) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.updateRobotFSMState(DevNone);
    // The task table combines the pair as module * 256 + code: 4 * 256 + 3 is 1027 and 10 * 256 +
    // 7 is 2567. The decision row may then replace the pair, as it does for module 4, or pass it
    // on as it does for module 10. No task is queued here, so the alarm does not depend on finding
    // one.
    c.update_robot_message(beatOf("T", (4 << 16) | 3));   // task table (0, 1027); the row sends (68, 7102)
    c.update_robot_message(beatOf("T", (10 << 16) | 7));  // (0, 2567), unchanged
    EXPECT_EQ(bench.node.linesStartingWith("alarm"),
              (std::vector<std::string>{"alarm 68 7102 1 0 0", "alarm 0 2567 1 0 0"}));
    // Each beat writes its row's device state, so the one from the second beat remains.
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevShelfAngleOffset));
}

TEST(RuvControllerAnswers, WithAnExceptionStateOneAnalysesModuleZeroCodeOne) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.updateRobotFSMState(DevNone);
    queueTask(c, "T");
    c.update_robot_message(beatOf("", 0, {"急停按下"}));
    convoytest::resetConvoyLog();
    // State 1 normally means finished. While an exception is active it is unpacked like any packed
    // state, to module 0 and code 1, and the task ends with status 2 and not 1.
    c.update_robot_message(beatOf("T", 1));
    EXPECT_EQ(stateOf(c, "T"), 2);
    EXPECT_TRUE(logged("taskState: 0 1 0"));
    EXPECT_TRUE(logged("task-未找到module:0 code:1 所对应的异常码"));
}

TEST(RuvControllerAnswers, CancelConfirmation) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.updateRobotFSMState(DevNone);
    queueTask(c, "T1");
    // The cancel goes to the executor under an id of its own, made from the prefix and the current
    // task's id. The queued task keeps its status until the executor confirms exactly that id.
    c.cancel_current_task();
    EXPECT_EQ(c.cancelTaskId(), "Cancel_T1");
    EXPECT_EQ(executorLinesStartingWith("control").size(), 1u);
    // A find from the end that may only match at position 0 acts as a starts-with test; the rest
    // of the control line is left open.
    EXPECT_EQ(executorLinesStartingWith("control")[0].rfind("control Cancel_T1 1 ", 0), 0u);
    rcs::TaskControlResponse response;
    response.task_id = "Cancel_T1";
    response.state = 1;
    rcs::RobotMessage message;
    message.content = response;
    c.update_robot_message(message);
    EXPECT_EQ(stateOf(c, "T1"), -1) << "state 1: only the log line";
    EXPECT_TRUE(logged("收到task_control回复:Cancel_T1 state:1"));
    response.task_id = "Cancel_other";
    // The confirming state 0 is first sent with a foreign id, so the id alone must be what keeps
    // the task unchanged.
    response.state = 0;
    message.content = response;
    c.update_robot_message(message);
    EXPECT_EQ(stateOf(c, "T1"), -1) << "another id is ignored";
    response.task_id = "Cancel_T1";
    message.content = response;
    c.update_robot_message(message);
    // Only a matching id together with state 0 completes the cancel: the task goes to 3 and the
    // device state to finished.
    EXPECT_EQ(stateOf(c, "T1"), 3);
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevTaskFinished));
}

TEST(RuvControllerAnswers, CancelOnAnEmptyQueue) {
    Bench bench;
    // With nothing queued the request is still sent, and its id is the bare prefix.
    bench.controller->cancel_current_task();
    EXPECT_EQ(bench.controller->cancelTaskId(), "Cancel_");
    ASSERT_EQ(executorLinesStartingWith("control").size(), 1u);
    EXPECT_EQ(executorLinesStartingWith("control")[0].rfind("control Cancel_ 1 ", 0), 0u);
}

TEST(RuvControllerAnswers, OtherBodiesOnlyRunTheCommonSteps) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    rcs::RobotMessage message;
    // A body of a type the controller does not know, or no body at all, must be passed over
    // without setting a device state.
    message.content = std::string("not an executor record");
    c.update_robot_message(message);
    c.update_robot_message(rcs::RobotMessage());
    EXPECT_FALSE(c.devState());
    QMap<std::string, std::string> notice;
    notice.insert("k", "v");
    // A map of strings is the one further body that is kept: the controller holds it as the latest
    // notice.
    message.content = notice;
    c.update_robot_message(message);
    ASSERT_TRUE(c.latestNotice());
    EXPECT_EQ(c.latestNotice()->value("k"), "v");
}

// ---- Device state ------------------------------------------------------------------------------------

TEST(RuvControllerDevState, RecordingRules) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevIdle);
    // Finished is only accepted from a state other than idle. Otherwise a late report would start
    // the check-state timer again for a device that has already come to rest.
    c.update_dev_state(DevTaskFinished);
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevIdle)) << "2 while idle changes nothing";
    EXPECT_EQ(c.devStateQueue(), (std::deque<eDevState>{DevIdle}));
    c.update_dev_state(DevWorking);
    c.update_dev_state(DevWorking);
    EXPECT_EQ(c.devStateQueue(), (std::deque<eDevState>{DevIdle, DevWorking})) << "3 twice queues 3 once";
    // Coming from working, finished is accepted and starts the timer that later returns the device
    // to idle.
    c.update_dev_state(DevTaskFinished);
    ASSERT_NE(bench.node.timer(), nullptr);
    EXPECT_TRUE(bench.node.timer()->active());
    EXPECT_EQ(bench.node.timer()->periodMs(), 1000u);
    c.update_dev_state(DevTaskFinished);
    EXPECT_EQ(bench.node.timer()->starts(), 1) << "not restarted while active";
    // Any new work has to stop the timer, or its ticks would turn a busy device idle.
    c.update_dev_state(DevWorking);
    EXPECT_FALSE(bench.node.timer()->active());
}

TEST(RuvControllerDevState, IdleOnTheFifthTick) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevTaskFinished);
    testkit::ManualTimer* timer = bench.node.timer();
    ASSERT_NE(timer, nullptr);
    // Four ticks leave the state alone and the fifth changes it; at a period of 1000 ms that is
    // about five seconds after finishing.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(timer->tick());
        EXPECT_EQ(c.devState(), std::optional<eDevState>(DevTaskFinished)) << "tick " << i;
    }
    ASSERT_TRUE(timer->tick());
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevIdle));
    EXPECT_FALSE(timer->active());
    // The count goes back to zero with the change, so the next finish again waits for five full
    // ticks.
    EXPECT_EQ(c.checkCount(), 0);
    EXPECT_EQ(c.devStateQueue(), (std::deque<eDevState>{DevTaskFinished})) << "the tick queues nothing";
}

TEST(RuvControllerDevState, ExceptionStopAnnouncesEmptiesAndReports) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevWorking);
    // Raised by hand so that the stop has a pending exception to clear; the two recorded calls,
    // for modules 220 and 4 with code 0, belong to that.
    c.setPendingException(true);
    ruvcontrollertest::setExceptionTable({{1, 1}});
    // The exception table is read when an executor message arrives, so setting it has no effect
    // until this empty message.
    c.update_robot_message(rcs::RobotMessage());
    EXPECT_TRUE(c.excStop());
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevEmergencyStop));
    EXPECT_EQ(executorLinesStartingWith("excStop"), (std::vector<std::string>{"excStop 1"}));
    EXPECT_EQ(ruvcontrollertest::exceptionCalls(), (std::vector<std::string>{"220 0", "4 0"}));
    EXPECT_FALSE(c.pendingException());
    EXPECT_EQ(bench.node.linesStartingWith("alarm"), (std::vector<std::string>{"alarm 1 101 1 0 0"}));
    EXPECT_EQ(c.devStateQueue(), (std::deque<eDevState>{DevEmergencyStop}));
    c.update_dev_state(DevWorking);
    EXPECT_EQ(c.devStateQueue(), (std::deque<eDevState>{DevEmergencyStop, DevWorking}))
        << "during the stop every change empties the queue and queues 130 first";
    ruvcontrollertest::setExceptionTable({});
    // The emptied table also needs a message to be noticed. The end of the stop is announced once,
    // as 0, and not repeated by the state change that follows.
    c.update_robot_message(rcs::RobotMessage());
    c.update_dev_state(DevIdle);
    EXPECT_EQ(executorLinesStartingWith("excStop"), (std::vector<std::string>{"excStop 1", "excStop 0"}));
    EXPECT_TRUE(bench.node.linesStartingWith("searchPath").empty()) << "not a stacking forklift";
}

TEST(RuvControllerDevState, ForkliftForceFinishedAndGoOnline) {
    Bench bench(convoy::Config::kStackerForklift);
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevSelfAdjusting);
    // On this vehicle kind a forced finish is queued twenty times and followed by one finished
    // state. With the self-adjusting state from before that makes 1 + 20 + 1 = 22 entries.
    c.updateRobotFSMState(DevForceFinished);
    EXPECT_EQ(c.fsmState(), std::optional<eDevState>(DevIdle)) << "the state machine's state is kept";
    EXPECT_EQ(c.devState(), std::optional<eDevState>(DevTaskFinished));
    // The last queued state still names the forced finish although finished is at the back of the
    // queue, so the two cannot be used in place of each other.
    EXPECT_EQ(c.lastQueuedDevState(), DevForceFinished);
    std::deque<eDevState> const queue = c.devStateQueue();
    ASSERT_EQ(queue.size(), 22u);
    EXPECT_EQ(queue.front(), DevSelfAdjusting);
    EXPECT_EQ(std::count(queue.begin(), queue.end(), DevForceFinished), 20);
    EXPECT_EQ(queue.back(), DevTaskFinished);
    ruvcontrollertest::setExceptionTable({{1, 1}});
    c.update_robot_message(rcs::RobotMessage());
    ruvcontrollertest::setExceptionTable({});
    c.update_robot_message(rcs::RobotMessage());
    // The stop has come and gone by now, and on a stacking forklift the return to work asks for
    // the path once. The test above shows that another vehicle kind does not ask.
    c.update_dev_state(DevWorking);
    EXPECT_EQ(bench.node.linesStartingWith("searchPath").size(), 1u);
}

TEST(RuvControllerDevState, QueueKeepsAtMostOneHundredWithOneWarning) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // The two states alternate because a repeated state is queued only once. Of 150 changes the
    // newest 100 remain, and the last one, at i = 149, is the arc movement.
    for (int i = 0; i < 150; ++i) c.update_dev_state(i % 2 == 0 ? DevWorking : DevArcMoving);
    std::deque<eDevState> const queue = c.devStateQueue();
    EXPECT_EQ(queue.size(), convoy::RUVController::kDevStateQueueLimit);
    EXPECT_EQ(queue.back(), DevArcMoving);
    int warnings = 0;
    for (std::string const& m : convoytest::convoyMessages(common::warn)) {
        warnings += m.find("device-state queue full") != std::string::npos;
    }
    // About fifty entries are dropped, yet the log gets a single warning and is not flooded.
    EXPECT_EQ(warnings, 1);
}

TEST(RuvControllerDevState, ASecondNodeReplacesTheFirstOnceItsTimerIsFreed) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevTaskFinished);
    // The flag is shared, so it can still be read after the timer it describes is gone; a pointer
    // to the timer itself could not be used for that.
    std::shared_ptr<std::atomic<bool>> const firstAlive = bench.node.timerAlive();
    ASSERT_TRUE(firstAlive && *firstAlive);
    // Declared after the bench and therefore destroyed before it, which is why the controller is
    // released by hand at the end while this node still exists.
    testkit::RecordingNode second;
    c.setCommNode(&second);
    EXPECT_FALSE(*firstAlive) << "the old timer is stopped and freed";
    EXPECT_EQ(second.initCount(), 1);
    ASSERT_NE(second.timer(), nullptr);
    // The new node gets a timer of its own, and it starts out stopped even though the old one was
    // set running by the finished state.
    EXPECT_FALSE(second.timer()->active());
    c.send_warn_code({0, 5});
    EXPECT_EQ(second.linesStartingWith("alarm").size(), 1u);
    EXPECT_TRUE(bench.node.linesStartingWith("alarm").empty());
    bench.controller.reset();  // before `second` goes
}

TEST(RuvControllerDevState, WithoutANodeTheTimerOnlyLogs) {
    Bench bench(0, false);
    // The state is recorded all the same; only the automatic return to idle is missing while there
    // is no timer.
    bench.controller->update_dev_state(DevTaskFinished);
    EXPECT_TRUE(logged("no node yet: check-state timer not started"));
    EXPECT_EQ(bench.controller->devState(), std::optional<eDevState>(DevTaskFinished));
}

}  // namespace

namespace {

// Every thread the controller meets at once: the worker draining the ring, the executor's heart beats
// and notices, the node's timer ticks and real-state reads, the state machine and robot values from
// other modules. Run under ThreadSanitizer this shows the controller's shared state is exclusive.
TEST(RuvControllerThreads, AnswersIntakeTicksAndReportsAtOnce) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    ruvcontrollertest::setExceptionTable({{5, 3}, {110, 2}});
    c.initialize();
    std::atomic<bool> stop{false};
    // Task ids repeat every 7 rounds and match the ids pushed below, so answers and intake meet on
    // the same queue entries. States cycle over 4 and exception texts over 5, which covers each
    // combination within 20 rounds.
    std::thread executor([&] {
        for (int i = 0; !stop.load(); ++i) {
            c.update_robot_message(
                beatOf("task-" + std::to_string(i % 7), i % 4,
                       i % 5 == 0 ? std::vector<std::string>{"某异常"} : std::vector<std::string>{}));
            rcs::RobotMessage notice;
            notice.content = QMap<std::string, std::string>{{"k", std::to_string(i)}};
            c.update_robot_message(notice);
        }
    });
    std::thread node([&] {
        while (!stop.load()) {
            if (testkit::ManualTimer* timer = bench.node.timer()) timer->tick();
            RUV::RealInfo const info = c.getRealState();
            // 3333 is the highest device state that the exception decision rows produce, so a
            // larger value here would be corrupt.
            EXPECT_LE(info.dev_state, 3333);
            c.send_robot_heart();
        }
    });
    std::thread others([&] {
        for (int i = 0; !stop.load(); ++i) {
            // These writes compete with the heart beats, whose outcome depends on the state
            // machine value, and with the pose reads below.
            c.updateRobotFSMState(static_cast<eDevState>(i % 3 == 0 ? 0 : 3));
            c.update_robot_state(stateAt(i * 0.001, 0.0, 0.0, static_cast<std::uint64_t>(i)));
            c.update_odometry(stateAt(i * 0.001, 0.0, 0.0, static_cast<std::uint64_t>(i)));
            c.update_lift_status(i % 2 == 0 ? 0 : 100);
            (void)c.getDateSyncRobotPose();
            (void)c.devStateQueue();
        }
    });
    for (int i = 0; i < 200; ++i) {
        RUV::RcsTaskInfo task;
        task.id = "task-" + std::to_string(i % 7);
        // 200 tasks run through the types 0 to 25 at least seven times each.
        task.type = i % 26;
        while (!bench.node.push(task)) std::this_thread::yield();
    }
    // The other threads keep running until the worker has taken all 200 tasks. This is an EXPECT
    // and not an ASSERT because returning early would destroy threads that are still joinable,
    // which ends the whole process.
    EXPECT_TRUE(testkit::waitUntil([&] { return bench.node.tasksTaken() == 200; }, 60000));
    stop = true;
    executor.join();
    node.join();
    others.join();
    // Released only after the three threads are joined, since their lambdas use the controller by
    // reference.
    bench.controller.reset();
}

}  // namespace
