// The dispatch controller's task handlers: tasks pushed through the node's ring, drained by process(),
// admitted and built into robot tasks, read back whole at the executor stand-in (the action
// parameters parsed from the point's JSON), with the "Convoy" log lines of each handler.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "JsonMaker/JsonMaker.h"
#include "convoy_test_env.h"
#include "libyqLocalization/stLocInfo.h"
#include "ruv_controller_env.h"
#include "yqCommon/ImageItem.h"
#include "yqConvoy/Config.h"

namespace {

using ruvcontrollertest::Bench;
using ruvcontrollertest::logged;

// Fills in the id, the type and a fixed task_id of 9; the remaining fields keep the defaults of
// RcsTaskInfo. A test that expects a value it did not set is therefore looking at a default or at
// something the handler supplied.
RUV::RcsTaskInfo buildTask(std::string const& id, int type) {
    RUV::RcsTaskInfo task;
    task.id = id;
    task.type = type;
    task.task_id = 9;
    return task;
}

// Pushes one task through the ring of a located controller and returns what reached the executor.
std::vector<rcs::RobotTask> buildThroughTheRing(Bench& bench, RUV::RcsTaskInfo const& task) {
    // The flag is set on each call, before the push, so the task meets a located controller. The
    // returned list accumulates within one Bench: a second call returns the first task as well,
    // which is why later tests expect 2 or 3 entries and read the newest by its index. A new Bench
    // starts with an empty list.
    bench.controller->update_location_flag(common::LOCATED);
    // EXPECT does not leave the function, so after a refused push process() still runs and the
    // caller gets whatever the executor had before. The failure shows up here and usually a second
    // time in the caller's size check.
    EXPECT_TRUE(bench.node.push(task));
    bench.controller->process();
    return ruvcontrollertest::executorTasks();
}

// Parses the JSON of the first point only; where a task carries two points, the table test checks
// that both hold the same text. Both checks are non-fatal, so on a missing point or a parse error
// the caller goes on with default-constructed params and may report further mismatches that follow
// from the first.
RUV_FSM::action_params buildParams(rcs::RobotTask const& task) {
    RUV_FSM::action_params params;
    EXPECT_FALSE(task.points.empty());
    // Needed because the EXPECT above lets execution continue, and front() on an empty vector is
    // undefined behaviour.
    if (!task.points.empty()) {
        EXPECT_TRUE(JsonMaker::Maker::JsonToObject(params, task.points.front().action_params));
    }
    return params;
}

// One expected translation: the dispatch task on one side, and on the other the PriTaskType,
// SubTaskType and priority read back from the JSON, plus the number of points in the robot task.
struct TypeRow {
    char const* label;
    RUV::RcsTaskInfo task;
    std::int32_t priType;
    std::int32_t subType;
    std::int32_t priority;
    std::size_t points;
};

// Gives each row an id made of type and big_task_type, so a row for type N with 57 is called
// "tN-57". The priority is 3 in each row: a 3 in the expected column means the task's own priority
// went through, while 7, 8 or 9 means the handler put its own in place.
RUV::RcsTaskInfo buildTyped(int type, std::int16_t big = -1, int chargeAct = 0) {
    RUV::RcsTaskInfo task = buildTask("t" + std::to_string(type) + "-" + std::to_string(big), type);
    task.big_task_type = big;
    task.charge_act = chargeAct;
    task.priority = 3;
    return task;
}

TEST(RuvTaskBuild, EveryHandledTypeThroughTheRing) {
    using T = RUV::TaskType;
    // SubTaskType depends on the pair of task type and big_task_type, not on big_task_type alone.
    // 1808 gives 4 for the empty and the full line but 0 for the empty arc and the complex path;
    // 1809 gives 2 for the empty line, the empty arc and the fork-lift path but 0 for the full
    // line. A handler's mapping can't be shared with another without checking these rows.
    std::vector<TypeRow> const rows = {
        {"empty line 57", buildTyped(T::EmptyLineMoveTask, 57), 1, 3, 3, 1},
        {"empty line 82", buildTyped(T::EmptyLineMoveTask, 82), 1, 1, 3, 1},
        {"empty line 1808", buildTyped(T::EmptyLineMoveTask, 1808), 1, 4, 3, 1},
        {"empty line 1809", buildTyped(T::EmptyLineMoveTask, 1809), 1, 2, 3, 1},
        {"empty line other", buildTyped(T::EmptyLineMoveTask, 1), 1, 0, 3, 1},
        {"full line 1808", buildTyped(T::FullLineMove, 1808), 8, 4, 3, 1},
        {"full line 1809", buildTyped(T::FullLineMove, 1809), 8, 0, 3, 1},
        {"full line 57", buildTyped(T::FullLineMove, 57), 8, 0, 3, 1},
        {"empty arc 57", buildTyped(T::EmptyArcMoveTask, 57), 2, 3, 3, 2},
        {"empty arc 1809", buildTyped(T::EmptyArcMoveTask, 1809), 2, 2, 3, 2},
        {"empty arc 1808", buildTyped(T::EmptyArcMoveTask, 1808), 2, 0, 3, 2},
        {"full arc 57", buildTyped(T::FullArcMoveTask, 57), 9, 0, 3, 2},
        {"stop", buildTyped(T::StopTask, 57), 22, 0, 8, 2},
        {"cancel", buildTyped(T::CancelTask), 23, 0, 9, 2},
        {"pause", buildTyped(T::PauseTask), 20, 0, 8, 2},
        {"resume", buildTyped(T::StopPauseTask), 21, 0, 8, 2},
        {"manual confirm", buildTyped(T::ManualConfirm), 24, 0, 7, 1},
        {"charge start", buildTyped(T::ChargeTask, -1, 1), 13, 0, 8, 1},
        {"charge stop", buildTyped(T::ChargeTask, -1, 2), 14, 0, 8, 1},
        {"complex path 57", buildTyped(T::ComplexPath, 57), 3, 3, 3, 2},
        {"complex path 1808", buildTyped(T::ComplexPath, 1808), 3, 0, 3, 2},
        {"complex path full 82", buildTyped(T::ComplexPathFull, 82), 4, 1, 3, 2},
        {"fork-lift complex path 1809", buildTyped(T::ComplexPathFullForkLift, 1809), 5, 2, 3, 1},
        {"roller control", buildTyped(T::RollerControl, 57), 17, 0, 3, 2},
        {"environmental monitoring", buildTyped(T::EnviromentalMonitoring), 25, 0, 8, 1},
        {"sensor self-check", buildTyped(T::SensorSelfCheck), 26, 0, 3, 1},
        {"map switch", buildTyped(T::SwitchMap, 57), 15, 0, 9, 1},
        {"navigation switch", buildTyped(T::SwitchNavigation, 57), 16, 0, 9, 1},
        {"shelf load", buildTyped(T::ShelfLoad, 57), 6, 0, 3, 1},
        {"shelf unload", buildTyped(T::ShelfUnLoad, 57), 7, 0, 3, 1},
        {"drop shelf and move", buildTyped(T::DropSelfAndMove), 10, 0, 3, 1},
        {"force lift up", buildTyped(T::ForceLiftUp), 12, 0, 3, 1},
        {"force lift down", buildTyped(T::ForceLiftDown), 11, 0, 3, 1},
        {"detect shelf", buildTyped(T::DetecteShelf, 1809), 19, 0, 3, 1},
    };
    // A Bench per row keeps the executor list, the queue and the last task of one row out of the
    // next; the size check of exactly one task relies on it.
    for (TypeRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, row.task);
        ASSERT_EQ(tasks.size(), 1u);
        rcs::RobotTask const& robot = tasks[0];
        EXPECT_EQ(robot.task_id, row.task.id);
        EXPECT_EQ(robot.number, -1);
        ASSERT_EQ(robot.points.size(), row.points);
        // Rows with two points expect the second to repeat the first, down to the same
        // action_params text. With one point the first comparison is trivially true and the loop
        // checks the fixed point type and the empty path_extends.
        for (rcs::RobotTask::PointInfo const& p : robot.points) {
            EXPECT_EQ(p.action_params, robot.points[0].action_params) << "the same point twice";
            EXPECT_EQ(p.point_attributes.point_type, 100);
            EXPECT_EQ(p.point_attributes.path_extends, "{}");
        }
        RUV_FSM::action_params const params = buildParams(robot);
        EXPECT_EQ(params.PriTaskType, row.priType);
        EXPECT_EQ(params.SubTaskType, row.subType);
        EXPECT_EQ(params.priority, row.priority);
        EXPECT_EQ(params.original_task_id, row.task.id);
        if (row.task.type == T::ManualConfirm) {
            EXPECT_EQ(params.time_out, 10);
        }
        // The hand-over is recorded after it was sent.
        EXPECT_EQ(RUV::RuvTaskState::instance()->task().point.action_params, robot.points[0].action_params);
        // Guards against a type that is admitted but has no branch in the dispatch: such a task
        // would log this line with its type number. A newly handled type belongs in the table
        // above so that it passes this check too.
        EXPECT_FALSE(logged("未处理的任务类型:" + std::to_string(row.task.type)));
    }
}

// Follows single fields from the dispatch task to their two destinations, the point's own
// attributes and the action_params JSON. Most of the inputs differ from each other, so a copy from
// the wrong field shows up as a wrong number.
TEST(RuvTaskBuild, TheLineMoveCarriesTargetOptionsAndThePoint) {
    Bench bench;
    RUV::RcsTaskInfo task = buildTask("line", RUV::TaskType::EmptyLineMoveTask);
    task.broadcast = 4;
    task.target.x = 1.25;
    task.target.y = -2.5;
    task.target.theta = 0.75;
    task.final_target = {3.0, 4.0, -1.0};
    task.speed.x = 0.8;
    // The four entries are used separately. The first, 0.7, becomes value_2 of the point; the
    // third and fourth decide add_safe_dist, here the smaller of 0.2 and 0.3, so 0.2. The second,
    // 0.1, must appear in neither.
    task.stop_distance = {0.7, 0.1, 0.2, 0.3};
    task.disable_sensor = "front";
    task.use_io_sensor = {1, 3};
    task.laser_lamp = 2;
    // The dispatch number is translated on the way: 3 goes in and the JSON is expected to hold 1.
    // The next test lists more pairs of this translation.
    task.move_type = 3;
    std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
    ASSERT_EQ(tasks.size(), 1u);
    rcs::RobotTask::PointInfo const& point = tasks[0].points.at(0);
    EXPECT_DOUBLE_EQ(point.topovxlogy_point.value_2, 1.25);
    EXPECT_DOUBLE_EQ(point.topovxlogy_point.value_3, -2.5);
    EXPECT_DOUBLE_EQ(point.topovxlogy_point.value_4, 0.75);
    EXPECT_DOUBLE_EQ(point.point_attributes.value_2, 0.7) << "first stop distance";
    EXPECT_DOUBLE_EQ(point.point_attributes.value_4, 0.8) << "the task's speed";
    RUV_FSM::action_params const params = buildParams(tasks[0]);
    EXPECT_EQ(params.broadcast, 4);
    EXPECT_DOUBLE_EQ(params.final_target.x, 3.0);
    EXPECT_DOUBLE_EQ(params.final_target.theta, -1.0);
    EXPECT_DOUBLE_EQ(params.add_safe_dist, 0.2);
    EXPECT_EQ(params.disable_sensor, "front");
    EXPECT_EQ(params.use_io_sensor, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(params.laser_lamp, 2);
    EXPECT_EQ(params.move_type, 1);
    EXPECT_TRUE(logged("生成的action_params:" + point.action_params + " message:"));
    EXPECT_TRUE(logged("生成的path_extern:{}"));
}

// Two translations shared by the move handlers: the move type, called directly on the controller,
// and the extra safety distance, read back from a task that went through the ring.
TEST(RuvTaskBuild, MoveTypesAndSafeDistances) {
    struct MoveRow {
        int dispatch;
        int executor;
        char const* line;  // nullptr: only "移动类型:"
    };
    // Several dispatch numbers fold into one executor number: 0 and 4 give 0, 1 and 5 give 1, 6
    // and 7 give 6, and 9 stays 9. An unknown number such as 12 also gives 0, the value for
    // forward, and the sole difference is that the second log line is absent.
    for (MoveRow const& row : std::vector<MoveRow>{{0, 0, "前进"},
                                                   {4, 0, "前进"},
                                                   {1, 1, "后退"},
                                                   {5, 1, "后退"},
                                                   {6, 6, "原地旋转"},
                                                   {7, 6, "原地旋转"},
                                                   {9, 9, "停车"},
                                                   {12, 0, nullptr}}) {
        SCOPED_TRACE(row.dispatch);
        Bench bench;
        EXPECT_EQ(bench.controller->transMoveType(row.dispatch), row.executor);
        std::vector<std::string> const lines = ruvcontrollertest::messagesOf("transMoveType");
        // The count must be fatal when wrong, since lines[0] and lines[1] are read right after it.
        // A known type logs two lines, the number and its meaning; an unknown one logs the number
        // alone.
        ASSERT_EQ(lines.size(), row.line ? 2u : 1u);
        EXPECT_EQ(lines[0], "移动类型:" + std::to_string(row.dispatch));
        if (row.line) {
            EXPECT_EQ(lines[1], row.line);
        }
    }
    struct SafeRow {
        double third;
        double fourth;
        double expected;
    };
    // The result is the smaller of the third and fourth stop distances, and a negative third gives
    // 0. So {0.2, 0.3} yields 0.2, {0.6, 0.5} yields 0.5, and {-1.0, 0.3} yields 0.0 rather than
    // -1.0. The first two entries, 0.3 and 0.4, play no part.
    for (SafeRow const& row : std::vector<SafeRow>{{-1.0, 0.3, 0.0}, {0.2, 0.3, 0.2}, {0.6, 0.5, 0.5}}) {
        SCOPED_TRACE(row.third);
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("safe", RUV::TaskType::FullLineMove);
        task.stop_distance = {0.3, 0.4, row.third, row.fourth};
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_DOUBLE_EQ(buildParams(tasks[0]).add_safe_dist, row.expected);
    }
}

// The full line and the full arc share the shelf angles but differ in what else they copy. The
// line takes shelf_adjust_type and leaves the lift parameters at their default mission_type of -1;
// the arc takes the lift parameters and leaves shelf_adjust_type at 0.
TEST(RuvTaskBuild, CargoOfTheFullMoves) {
    for (int type : {RUV::TaskType::FullLineMove, RUV::TaskType::FullArcMoveTask}) {
        SCOPED_TRACE(type);
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("cargo", type);
        // Angles arrive in thousandths of a degree. -45500 becomes the whole number -45 for the
        // walking direction, cut toward zero and not rounded down to -46, while target_theta keeps
        // the fraction as -45.5. The negative input is what tells truncation from flooring.
        task.shelf_move_angle = -45500;
        task.shelf_angle = -45500;
        task.shelf_adjust_type = 2;
        task.big_task_type = 1808;
        task.params_lift.mission_type = 5;
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_EQ(params.Cargo_info.shelf_move_direction, -45);
        EXPECT_DOUBLE_EQ(params.Cargo_info.target_theta, -45.5);
        EXPECT_TRUE(logged("货架行走角度:-45"));
        // Selects the expectation for each difference between the two handlers, so that every
        // check below runs for both types, one of them as a check that the value or log line is
        // absent.
        bool const line = type == RUV::TaskType::FullLineMove;
        EXPECT_EQ(params.Cargo_info.shelf_adjust_type, line ? 2 : 0);
        EXPECT_EQ(params.params_lift.mission_type, line ? -1 : 5);
        EXPECT_EQ(logged("货架到点角度:-45.5"), line);
        EXPECT_EQ(logged("精确到点"), line);
        EXPECT_EQ(logged("处理满车直线运动"), line);
        std::vector<std::string> const lines =
            ruvcontrollertest::messagesOf(line ? "handleFullLineMove" : "handleFullArcMoveTask");
        // Stops the test on an empty list, because front() is called on the next line. The order
        // matters here: the line handler announces itself first, whereas the first line of the arc
        // handler is already the walking angle.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), line ? "处理满车直线运动" : "货架行走角度:-45") << "the first line of the handler";
    }
}

// Checks when the target is appended to the arc points. Both arc types run through the same rows,
// and both are expected to behave alike, including the log text.
TEST(RuvTaskBuild, ArcPoints) {
    auto pose = [](double x, double y, double theta) {
        RUV::RobotPoseExtern p;
        p.x = x;
        p.y = y;
        p.theta = theta;
        return p;
    };
    struct ArcRow {
        char const* label;
        std::vector<RUV::RobotPoseExtern> arc;
        std::size_t pathSize;
        bool sameLine;
    };
    double const tx = 2.0;
    double const ty = 1.0;
    // Path sizes follow from the last arc point. No points give an empty path, without the target;
    // a single point stays alone. With two points the target is appended unless the last one has
    // exactly its x and y: 2 + 0 when equal, even though theta is 3.0 against 1.5, and 2 + 1 when
    // x is the next representable double above 2.0. The comparison has no tolerance.
    std::vector<ArcRow> const rows = {
        {"none", {}, 0, false},
        {"one, differing from the target", {pose(0.5, 0.5, 0.1)}, 1, false},
        {"last equals the target (theta ignored)", {pose(0.5, 0.5, 0.1), pose(tx, ty, 3.0)}, 2, true},
        {"last a decimal apart", {pose(0.5, 0.5, 0.1), pose(std::nextafter(tx, 3.0), ty, 0.0)}, 3, false},
    };
    for (int type : {RUV::TaskType::EmptyArcMoveTask, RUV::TaskType::FullArcMoveTask}) {
        for (ArcRow const& row : rows) {
            SCOPED_TRACE(std::to_string(type) + " " + row.label);
            Bench bench;
            RUV::RcsTaskInfo task = buildTask("arc", type);
            task.arc_points = row.arc;
            task.target = pose(tx, ty, 1.5);
            std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0].points.size(), 2u);
            // The arc's speed attribute is expected to be 0.5 although the test sets no speed.
            EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_4, 0.5);
            RUV_FSM::action_params const params = buildParams(tasks[0]);
            // Fatal, because the loop below indexes path_point by the size of the given arc. In
            // each row pathSize is at least that size, so the indices stay in range once this
            // holds.
            ASSERT_EQ(params.path_point.size(), row.pathSize);
            for (std::size_t i = 0; i < row.arc.size(); ++i) EXPECT_EQ(params.path_point[i].x, row.arc[i].x);
            // The one row where the target was appended: it goes last and brings its own theta of
            // 1.5, not that of the arc point before it.
            if (row.pathSize == 3) {
                EXPECT_EQ(params.path_point[2].x, tx);
                EXPECT_EQ(params.path_point[2].theta, 1.5);
            }
            EXPECT_EQ(logged("目标点与弧线目标相同，不添加到路径"), row.sameLine);
            // Each non-empty row starts with the same point (0.5, 0.5, 0.1), so exactly one such
            // line is expected; a second would mean the points were walked twice. The full arc
            // logs the same text as the empty one.
            EXPECT_EQ(convoytest::countMessage("空车弧线运动弧线点:0.5 0.5 0.1"), row.arc.empty() ? 0 : 1);
        }
    }
}

// Two cases in blocks of their own, so the first Bench is destroyed before the second is built: a
// charge start with its point, and a charge_act the handler does not know.
TEST(RuvTaskBuild, ChargeActsAndItsPoint) {
    {
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("charge", RUV::TaskType::ChargeTask);
        task.charge_act = 1;
        task.charge_ip = "127.0.0.1";
        task.stop_distance = {0.3, 0.4, 0.6, 0.5};
        task.use_io_sensor = {7};
        // Set to 1.5 to show that it is not used: the point's value_4 is expected to be 0.5. The
        // stop distances are used as in a move, with 0.3 for value_2 and the smaller of 0.6 and
        // 0.5 for add_safe_dist.
        task.speed.x = 1.5;
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_2, 0.3);
        EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_4, 0.5);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_DOUBLE_EQ(params.add_safe_dist, 0.5);
        EXPECT_EQ(params.charge_ip, "127.0.0.1");
        EXPECT_TRUE(params.use_io_sensor.empty()) << "the charge task copies no io sensors";
        EXPECT_TRUE(logged("start charge:1"));
    }
    {
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("charge-3", RUV::TaskType::ChargeTask);
        // The table test covers 1 (PriTaskType 13) and 2 (PriTaskType 14). With 3 the handler logs
        // one error and returns before anything is sent, so the recorded task has to remain the
        // earlier one.
        task.charge_act = 3;
        // Taken by value before the task runs. A reference into the shared RuvTaskState would
        // change along with it and the comparison at the end would prove nothing.
        RUV::RuvTaskState::TaskInfo const before = RUV::RuvTaskState::instance()->task();
        EXPECT_TRUE(buildThroughTheRing(bench, task).empty());
        EXPECT_TRUE(logged("undefined charge type:3"));
        EXPECT_EQ(convoytest::countMessage("undefined charge type:3", common::error), 1);
        EXPECT_EQ(RUV::RuvTaskState::instance()->taskId(), before.rcs_task.id) << "nothing recorded";
    }
}

// JSON has no notation for NaN or infinity, so such a task can't be serialised. The handler must
// then give up both the sending and the recording; recording alone would leave the state naming a
// task the executor has not received.
TEST(RuvTaskBuild, AFailedJsonWriteSendsAndRecordsNothing) {
    Bench bench;
    RUV::RcsTaskInfo task = buildTask("nan", RUV::TaskType::EmptyLineMoveTask);
    // This NaN is what lands in the action_params and makes the write fail. The infinite target.x
    // belongs to the point's own coordinates. Together they must still lead to a single error
    // line.
    task.final_target = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
    task.target.x = std::numeric_limits<double>::infinity();
    std::string const recorded = RUV::RuvTaskState::instance()->taskId();
    EXPECT_TRUE(buildThroughTheRing(bench, task).empty());
    EXPECT_EQ(RUV::RuvTaskState::instance()->taskId(), recorded);
    EXPECT_EQ(convoytest::countMessage("action_params JSON not written (Json value can't be written: a number is "
                                       "not finite.): task nan not sent",
                                       common::error),
              1);
    EXPECT_TRUE(logged("Handle New Task")) << "admitted and queued all the same";
    // A huge value is still a number and goes out.
    RUV::RcsTaskInfo huge = buildTask("huge", RUV::TaskType::EmptyLineMoveTask);
    // 1e300 is far beyond any real coordinate but finite, so the writer accepts it. The smallest
    // 32-bit integer is added as the extreme shelf angle. The expected count of 1 also confirms
    // that the failed task before it left nothing in the executor's list.
    huge.final_target = {1e300, -1e300, 0.0};
    huge.shelf_angle = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(buildThroughTheRing(bench, huge).size(), 1u);
}

// The stop flag lives in the shared RuvTaskState, not in the controller. The test sets it by hand,
// sends a pause, which must not touch it, and then a resume, which clears it.
TEST(RuvTaskBuild, ResumeClearsTheStopFlagAfterTheHandOver) {
    Bench bench;
    RUV::RuvTaskState::instance()->stop = true;
    ASSERT_EQ(buildThroughTheRing(bench, buildTask("pause", RUV::TaskType::PauseTask)).size(), 1u);
    EXPECT_TRUE(RUV::RuvTaskState::instance()->stop.load()) << "a pause leaves it";
    // Two tasks are expected because the pause is still in the list. The resume is thus handed to
    // the executor as a robot task too, and does more than reset the flag locally.
    ASSERT_EQ(buildThroughTheRing(bench, buildTask("resume", RUV::TaskType::StopPauseTask)).size(), 2u);
    EXPECT_FALSE(RUV::RuvTaskState::instance()->stop.load());
    EXPECT_TRUE(logged("取消暂停任务"));
}

// Calls clearTask directly. The clear task it sends has PriTaskType 18, priority 0 and one point
// with default coordinates, and it leaves the recorded task alone.
TEST(RuvTaskBuild, ClearTask) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // Admitted straight into the queue, past the ring and process(), so no robot task is built for
    // it. Whatever reaches the executor afterwards comes from clearTask itself.
    c.taskQueue().admit(buildTask("queued", RUV::TaskType::EmptyLineMoveTask));
    std::string const recorded = RUV::RuvTaskState::instance()->taskId();
    // An id that already has the ClearTask_ prefix is ignored. Without this a clear task could
    // itself be cleared by another one, and so on.
    c.clearTask("ClearTask_12");
    EXPECT_TRUE(ruvcontrollertest::executorTasks().empty());
    c.clearTask("queued");
    std::vector<rcs::RobotTask> const tasks = ruvcontrollertest::executorTasks();
    ASSERT_EQ(tasks.size(), 1u);
    // rfind with position 0 can match at the very start only, which makes this a prefix test. The
    // next line asks for something after the prefix; the exact suffix is left open.
    EXPECT_EQ(tasks[0].task_id.rfind("ClearTask_", 0), 0u);
    EXPECT_GT(tasks[0].task_id.size(), std::string("ClearTask_").size());
    EXPECT_EQ(tasks[0].points.size(), 1u);
    EXPECT_EQ(tasks[0].points[0].topovxlogy_point.value_2, 0.0);
    RUV_FSM::action_params const params = buildParams(tasks[0]);
    EXPECT_EQ(params.PriTaskType, 18);
    EXPECT_EQ(params.priority, 0);
    // Clearing marks the entry in the queue with state 1 and does not remove it, so it can still
    // be looked up by its id.
    EXPECT_EQ(c.taskQueue().GetTaskById("queued").state, 1);
    EXPECT_EQ(RUV::RuvTaskState::instance()->taskId(), recorded) << "a clear task is not recorded";
}

// Runs the three complex path types with and without segments. Segments and lift parameters must
// arrive complete, and with nothing given the defaults must come through unchanged.
TEST(RuvTaskBuild, ComplexPathsCopySegmentsAndLiftWhole) {
    struct PathRow {
        int type;
        // Expected value_4 of the point for a task speed of 0.7. ComplexPath and the fork-lift
        // type pass the 0.7 on, while ComplexPathFull is expected to give 0.5 regardless of it.
        double speedAttribute;
    };
    RUV_FSM::sComplexPath segment;
    segment.type = 2;
    segment.max_speed = 1.25;
    segment.path_point = {{0.5, 1.0, 0.0}, {1.5, -2.0, 3.0}};
    for (PathRow const& row : std::vector<PathRow>{{RUV::TaskType::ComplexPath, 0.7},
                                                   {RUV::TaskType::ComplexPathFull, 0.5},
                                                   {RUV::TaskType::ComplexPathFullForkLift, 0.7}}) {
        for (bool withSegments : {true, false}) {
            SCOPED_TRACE(std::to_string(row.type) + (withSegments ? " two segments" : " none"));
            Bench bench;
            RUV::RcsTaskInfo task = buildTask("complex", row.type);
            if (withSegments) {
                task.complex_path = {segment, segment};
                // Both segments start as copies with type 2. Changing the second to 5 makes the
                // order visible: swapped or doubled segments would fail the check on
                // complex_path[1].
                task.complex_path[1].type = 5;
                task.params_lift.platform_height = 120;
            }
            task.speed.x = 0.7;
            std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_4, row.speedAttribute);
            RUV_FSM::action_params const params = buildParams(tasks[0]);
            ASSERT_EQ(params.complex_path.size(), withSegments ? 2u : 0u);
            if (withSegments) {
                EXPECT_EQ(params.complex_path[1].type, 5);
                EXPECT_DOUBLE_EQ(params.complex_path[0].max_speed, 1.25);
                ASSERT_EQ(params.complex_path[0].path_point.size(), 2u);
                EXPECT_DOUBLE_EQ(params.complex_path[0].path_point[1].y, -2.0);
            }
            // 120 was set in the segment case alone; without it 8888 is the default that goes into
            // the JSON. The two checks after it show that lift fields the test leaves alone keep
            // their defaults, 8888 and -1, even when a neighbour is set.
            EXPECT_EQ(params.params_lift.platform_height, withSegments ? 120 : 8888);
            EXPECT_EQ(params.params_lift.high_liftup_height, 8888);
            EXPECT_EQ(params.params_lift.mission_type, -1);
            // The points stay inside their segments. They are not also copied into the flat
            // path_point list that the arc moves use.
            EXPECT_TRUE(params.path_point.empty());
        }
    }
}

// Covers the two switch tasks, whose parameters travel in the task's extra field as a QVariant.
// For the map switch the relocation text is computed by the handler; for the navigation switch the
// given structure goes through as it is.
TEST(RuvTaskBuild, MapSwitchRelocationAndNavigationSwitch) {
    struct MapRow {
        char const* label;
        double theta;
        // Left empty when the controller is to have no robot state at all; the heading then counts
        // as 0 in the sum, as the rows with nullopt show.
        std::optional<double> robotHeading;
        QVariant extra;
        std::string mapId;
        std::string relocation;
    };
    RUV_FSM::params_switch_map given;
    given.mapId = "site-2";
    // Has to be overwritten: the rows that pass this structure expect the computed text, with the
    // mapId the sole part taken over from it.
    given.relocation = "9,9,9";
    double const pi = 3.14159265358979323846;
    // The relocation text is x, y and the sum of target theta and robot heading, brought into the
    // range above -pi up to and including pi, with six significant digits. 3.0 + 0.5 = 3.5, less
    // 6.283185 is -2.78319; 7.0 less one turn is 0.716815. The range is closed at pi, so -pi turns
    // into pi. An extra of another type gives an empty mapId but still a relocation.
    std::vector<MapRow> const rows = {
        {"3.0 + 0.5 wraps", 3.0, 0.5, QVariant::fromValue(given), "site-2", "1.5,2,-2.78319"},
        {"exactly pi stays", pi, std::nullopt, QVariant::fromValue(given), "site-2", "1.5,2,3.14159"},
        {"exactly -pi becomes pi", -pi, std::nullopt, QVariant(), "", "1.5,2,3.14159"},
        {"7.0 loses one turn", 7.0, 0.0, QVariant(), "", "1.5,2,0.716815"},
        {"an extension of another type", 0.25, std::nullopt, QVariant(QString("x")), "", "1.5,2,0.25"},
    };
    for (MapRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        // The state is fed in before the task is pushed, because the heading is read while the
        // relocation text is built.
        if (row.robotHeading) {
            algo::RobotState state;
            state.theta = *row.robotHeading;
            state.timestamp = 1;
            bench.controller->update_robot_state(state);
        }
        RUV::RcsTaskInfo task = buildTask("switch-map", RUV::TaskType::SwitchMap);
        task.priority = 3;
        task.target.x = 1.5;
        task.target.y = 2.0;
        task.target.theta = row.theta;
        task.extra = row.extra;
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        ASSERT_EQ(tasks[0].points.size(), 1u);
        // The target, with x of 1.5, goes into the relocation text and not into the point. The
        // navigation switch below does the opposite and puts its target.x of 4.0 into the point.
        EXPECT_EQ(tasks[0].points[0].topovxlogy_point.value_2, 0.0) << "the point keeps its defaults";
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_EQ(params.switch_map_params.mapId, row.mapId);
        EXPECT_EQ(params.switch_map_params.relocation, row.relocation);
        // The task asks for 3; both switch handlers replace it with 9.
        EXPECT_EQ(params.priority, 9);
        EXPECT_TRUE(logged("action_params:" + tasks[0].points[0].action_params));
    }
    Bench bench;
    RUV_FSM::params_switch_navigation navigation;
    navigation.location_mode = 1;
    navigation.relocation_pose = {0.5, -0.5, 1.0};
    RUV::RcsTaskInfo task = buildTask("switch-nav", RUV::TaskType::SwitchNavigation);
    task.extra = QVariant::fromValue(navigation);
    task.target.x = 4.0;
    std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].points[0].topovxlogy_point.value_2, 4.0);
    RUV_FSM::action_params const params = buildParams(tasks[0]);
    EXPECT_EQ(params.switch_navigation_params.location_mode, 1);
    EXPECT_DOUBLE_EQ(params.switch_navigation_params.relocation_pose.y, -0.5);
    EXPECT_EQ(params.priority, 9);
    EXPECT_TRUE(ruvcontrollertest::messagesOf("handleSwitchNavigation").empty());
}

// Three groups: shelf load with its cargo fields, shelf unload depending on the reported lift
// height, and the forced lift moves.
TEST(RuvShelfTasks, RowsOfTheShelfHandlers) {
    {
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("load", RUV::TaskType::ShelfLoad);
        task.shelf_angle = 90000;
        task.shelf_adjust_type = 2;
        task.shelf_type = 3;
        task.move_type = 1;
        // With no zero byte in the array, a conversion that looks for a terminator would read past
        // its end. The expected text is exactly 32 characters, so the length has to be bounded by
        // the array. 90000 for the angle is 90.0 degrees, in the same thousandths as for the full
        // moves.
        std::fill(task.shelf_id.begin(), task.shelf_id.end(), 'S');  // 32 bytes, not terminated
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_DOUBLE_EQ(params.Cargo_info.target_theta, 90.0);
        EXPECT_EQ(params.Cargo_info.shelf_adjust_type, 2);
        EXPECT_EQ(params.Cargo_info.shelf_type, 3);
        EXPECT_EQ(params.Cargo_info.shelf_id, std::string(32, 'S'));
        EXPECT_EQ(params.move_type, 1);
        EXPECT_TRUE(logged("货架到点角度:90"));
    }
    struct UnloadRow {
        char const* label;
        int lift;  // -1: no lift report
        bool sent;
    };
    // An unload is skipped when the lift is known to be at 0. A missing report is not taken for 0:
    // the task is sent, as it is at height 100.
    for (UnloadRow const& row :
         std::vector<UnloadRow>{{"lift at 0", 0, false}, {"lift at 100", 100, true}, {"no report", -1, true}}) {
        SCOPED_TRACE(row.label);
        Bench bench;
        // Not called for -1, so that the controller really has no lift report instead of a report
        // with the value -1.
        if (row.lift >= 0) bench.controller->update_lift_status(row.lift);
        std::string const recorded = RUV::RuvTaskState::instance()->taskId();
        RUV::RcsTaskInfo task = buildTask(std::string("unload-") + row.label, RUV::TaskType::ShelfUnLoad);
        EXPECT_EQ(buildThroughTheRing(bench, task).size(), row.sent ? 1u : 0u);
        EXPECT_EQ(logged("顶板已经处于底部 跳过本次任务执行"), !row.sent);
        if (!row.sent) {
            EXPECT_EQ(RUV::RuvTaskState::instance()->taskId(), recorded) << "nothing recorded";
        }
        // Skipping happens in the handler, after admission. The task is therefore queued and
        // counts as the last task even in the row where nothing was sent or recorded.
        EXPECT_EQ(bench.controller->lastTask().id, task.id) << "still queued and the last task";
    }
    struct LiftRow {
        int type;
        QVariant extra;
        int height;
    };
    // The height comes from the extra field as an integer, 250 for 250, and an empty QVariant
    // gives 0.
    for (LiftRow const& row : std::vector<LiftRow>{{RUV::TaskType::ForceLiftUp, QVariant(250), 250},
                                                   {RUV::TaskType::ForceLiftDown, QVariant(), 0}}) {
        SCOPED_TRACE(row.type);
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("force", row.type);
        task.extra = row.extra;
        // The line move turns a dispatch move type of 3 into 1; the forced lifts are expected to
        // send 0 whatever is set here.
        task.move_type = 3;
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_EQ(params.force_lift_height, row.height);
        EXPECT_EQ(params.move_type, 0);
    }
}

// Builds one detector reading. The pose is the robot's pose as seen from the code, the direction
// that matters for the map computation tested below.
QRDetectorResult shelfSeen(double x, double y, double theta, std::string const& id) {
    QRDetectorResult result;
    result.pose.x = x;
    result.pose.y = y;
    result.pose.theta = theta;
    result.qr_info = id;
    return result;
}

// First the conversion of a reading to whole millimetres and thousandths of a degree, then the map
// pose computed from it and the robot's pose.
TEST(RuvShelfTasks, ShelfSeenByADetector) {
    struct SeenRow {
        double theta;
        std::int32_t mdeg;
        double stored;
    };
    // Conversions cut toward zero: 1.0 rad is 57295.78 thousandths of a degree and gives 57295,
    // and minus a quarter turn ends a hair short of -90000 and gives -89999. The first row lies
    // just above -pi and is stored with its sign turned, as just under pi, which gives 179999. For
    // x, 1.2345 m becomes 1234 mm.
    for (SeenRow const& row : std::vector<SeenRow>{{-3.1415926535897403, 179999, 3.1415926535897403},
                                                   {1.0, 57295, 1.0},
                                                   {-1.5707963267948966, -89999, -1.5707963267948966}}) {
        SCOPED_TRACE(row.theta);
        Bench bench;
        bench.controller->updateShelfInfo(shelfSeen(1.2345, -0.5, row.theta, "S-1"));
        std::optional<convoy::RUVController::shelfInfo> const shelf = bench.controller->detectedShelf();
        ASSERT_TRUE(shelf);
        EXPECT_EQ(shelf->qr_theta_mdeg, row.mdeg);
        // Compared exactly on purpose: the stored angle is either the input itself or its
        // negation, with no arithmetic that could round.
        EXPECT_EQ(shelf->shelf_pose_qr[2], row.stored);
        EXPECT_EQ(shelf->qr_x_mm, 1234);
        EXPECT_EQ(shelf->qr_y_mm, -500);
        EXPECT_EQ(shelf->shelf_id, "S-1");
        EXPECT_EQ(shelf->map_x_mm, 0) << "no localized pose: no map pose";
    }
    // The code's map pose is the robot's pose composed with the inverse of the robot-in-code pose.
    struct MapRow {
        char const* label;
        algo::RobotState robot;
        QRDetectorResult seen;
        std::array<double, 3> map;
    };
    auto robotAt = [](double x, double y, double theta) {
        algo::RobotState state;
        state.x = x;
        state.y = y;
        state.theta = theta;
        state.timestamp = 1;
        return state;
    };
    double const half = 1.5707963267948966;
    // With no rotation, the inverse of (0.5, 0.25) is (-0.5, -0.25), and added to (1, 2) gives
    // (0.5, 1.75). With the robot turned a quarter, the inverse (-0.5, 0) is rotated to (0, -0.5),
    // giving (1, 1.5). With the code turned a quarter, the inverse of (0, 0.5) is (-0.5, 0) and
    // its angle is minus a quarter.
    std::vector<MapRow> const rows = {
        {"no rotation", robotAt(1.0, 2.0, 0.0), shelfSeen(0.5, 0.25, 0.0, "A"), {0.5, 1.75, 0.0}},
        {"robot turned a quarter", robotAt(1.0, 2.0, half), shelfSeen(0.5, 0.0, 0.0, "B"), {1.0, 1.5, half}},
        {"code turned a quarter", robotAt(0.0, 0.0, 0.0), shelfSeen(0.0, 0.5, half, "C"), {-0.5, 0.0, -half}},
    };
    for (MapRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        // The robot state has to come before the shelf reading, since the map pose is computed
        // when the reading is stored. In the reverse order the map fields would stay 0, as in the
        // rows above.
        bench.controller->update_robot_state(row.robot);
        bench.controller->updateShelfInfo(row.seen);
        std::optional<convoy::RUVController::shelfInfo> const shelf = bench.controller->detectedShelf();
        ASSERT_TRUE(shelf);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(shelf->shelf_pose_map[i], row.map[i], 1e-9) << i;
        // A tolerance of one whole unit, because the integer fields are cut and a result such as
        // 1499.9999 would become 1499. The floating-point pose above is held to 1e-9.
        EXPECT_NEAR(shelf->map_x_mm, row.map[0] * 1000.0, 1.0);
        EXPECT_NEAR(shelf->map_y_mm, row.map[1] * 1000.0, 1.0);
        EXPECT_NEAR(shelf->map_theta_mdeg, row.map[2] * 57295.779513082, 1.0);
    }
}

// A detection task empties the slot of the seen shelf if the task before it was of another type,
// and keeps it if the previous one was a detection as well. The order of readings and tasks in
// this test is therefore the point of it.
TEST(RuvShelfTasks, DetectionClearsTheSlotOnlyAfterAnotherTask) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // Stored before the move so that there is something to clear. The clearing takes place when
    // the detection is handled, not when the move is.
    c.updateShelfInfo(shelfSeen(0.1, 0.2, 0.0, "S-2"));
    ASSERT_EQ(buildThroughTheRing(bench, buildTask("move", RUV::TaskType::EmptyLineMoveTask)).size(), 1u);
    RUV::RcsTaskInfo detect = buildTask("detect-1", RUV::TaskType::DetecteShelf);
    detect.time_out = 33;
    detect.probe_type = 2;
    detect.speed.x = 0.3;
    std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, detect);
    // The move is entry 0 and the detection entry 1, hence tasks[1] below.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_FALSE(c.detectedShelf()) << "cleared after the move";
    EXPECT_EQ(convoytest::countMessage("清货架状态"), 1);
    RUV_FSM::action_params const params = buildParams(tasks[1]);
    EXPECT_EQ(params.time_out, 33);
    EXPECT_EQ(params.probe_type, 2);
    EXPECT_DOUBLE_EQ(tasks[1].points[0].point_attributes.value_4, 0.3);
    c.updateShelfInfo(shelfSeen(0.1, 0.2, 0.0, "S-3"));
    ASSERT_EQ(buildThroughTheRing(bench, buildTask("detect-2", RUV::TaskType::DetecteShelf)).size(), 3u);
    // Fatal, since the next line dereferences the optional. The count of the clearing message
    // stays at 1, which confirms that the second detection did not clear and get refilled.
    ASSERT_TRUE(c.detectedShelf()) << "a detection right after a detection keeps it";
    EXPECT_EQ(c.detectedShelf()->shelf_id, "S-3");
    EXPECT_EQ(convoytest::countMessage("清货架状态"), 1);
}

// The area is characters 7 and 8 of a floor code of exactly 14 characters: "GH" out of
// "ABCDEFGHIJKLMN". One character fewer or more leads to a warning and leaves the area as it was.
// A result with source 2 is ignored without a warning, even at the right length.
TEST(RuvShelfTasks, FloorCodeAreaText) {
    struct CodeRow {
        char const* label;
        int kind;
        std::string text;
        std::string area;
        bool warned;
    };
    std::vector<CodeRow> const rows = {
        {"14 characters", 1, "ABCDEFGHIJKLMN", "GH", false},
        {"13 characters", 1, "ABCDEFGHIJKLM", "old", true},
        {"15 characters", 1, "ABCDEFGHIJKLMNO", "old", true},
        {"another kind", 2, "ABCDEFGHIJKLMN", "old", false},
    };
    for (CodeRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        // A known earlier value, so that "left unchanged" can be told from "set to empty".
        bench.controller->setFloorCodeArea("old");
        QRDetectorResult result;
        result.source = row.kind;
        result.qr_info = row.text;
        bench.controller->updateQRDetect(result);
        EXPECT_EQ(bench.controller->floorCodeArea(), row.area);
        EXPECT_EQ(convoytest::countMessage("二维码长度无法通过校验，跳过该帧", common::warn), row.warned ? 1 : 0);
    }
}

// The bus names themselves are reached in the host suite, where the controller is a loaded module.
TEST(RuvTaskBuild, TurnInfoIsKept) {
    Bench bench;
    // -1 stands for no turn information received yet.
    EXPECT_EQ(bench.controller->turnState(), -1);
    bench.controller->updateTurnInfo(2);
    EXPECT_EQ(bench.controller->turnState(), 2);
    EXPECT_TRUE(logged("update turn info:2"));
}

// Remote control is granted in some device states and refused in others. While it is held, moves
// are refused at admission but a stop still gets through.
TEST(RuvRemoteAuthority, GrantByDeviceStateAndRelease) {
    struct GrantRow {
        char const* label;
        std::optional<eDevState> state;
        bool granted;
    };
    // Idle, finished and obstacle grant; working refuses. Without any reported state the answer is
    // also no, although the log then shows the number 0.
    for (GrantRow const& row : std::vector<GrantRow>{{"idle", DevIdle, true},
                                                     {"finished", DevTaskFinished, true},
                                                     {"obstacle", DevObstacle, true},
                                                     {"working", DevWorking, false},
                                                     {"none", std::nullopt, false}}) {
        SCOPED_TRACE(row.label);
        Bench bench;
        if (row.state) bench.controller->update_dev_state(*row.state);
        // Starts as false, and the controller writes its answer through the reference. The shared
        // remote_auth flag has to agree with that answer in each row.
        bool granted = false;
        bench.controller->allocate_auth(granted);
        EXPECT_EQ(granted, row.granted);
        EXPECT_EQ(RUV::RuvTaskState::instance()->remote_auth.load(), row.granted);
        EXPECT_TRUE(logged("当前state:" + std::to_string(row.state ? int(*row.state) : 0)));
        // Refused rows hold nothing, so the part about holding and releasing does not apply to
        // them.
        if (!row.granted) continue;
        // Held: a move is refused, a stop passes; released: the move is admitted.
        EXPECT_TRUE(buildThroughTheRing(bench, buildTask("m1", RUV::TaskType::EmptyLineMoveTask)).empty());
        // One entry means the stop alone: the move m1 was refused and left no trace in the list.
        EXPECT_EQ(buildThroughTheRing(bench, buildTask("s1", RUV::TaskType::StopTask)).size(), 1u);
        bench.controller->release_auth(false);
        EXPECT_FALSE(RUV::RuvTaskState::instance()->remote_auth.load());
        std::vector<rcs::RobotTask> const tasks =
            buildThroughTheRing(bench, buildTask("m2", RUV::TaskType::EmptyLineMoveTask));
        // s1 and m2. Had m1 been kept back and sent on release, there would be three entries; a
        // refused task is dropped and the dispatch side has to send it again.
        ASSERT_EQ(tasks.size(), 2u);
        EXPECT_EQ(tasks[1].task_id, "m2");
    }
}

// Maps a shelf code to a material id through the configured prefixes, and checks both calls that
// follow from it, the material first and the shelf code second.
TEST(RuvRemoteAuthority, PodCodesByTheLongestPrefix) {
    struct PodRow {
        char const* code;
        int id;
        bool fallback;
    };
    convoy::RUVController::Settings settings;
    // "P123" matches both "P1" and "P12", and the longer one wins with 7; "P19" matches "P1" alone
    // and gets 5. The empty prefix would match any code, yet its 9 is not expected anywhere: "Q1"
    // and the empty code fall back to 1 and log that no mapping was found.
    settings.shelfTypes = {{"P1", 5}, {"P12", 7}, {"", 9}};
    for (PodRow const& row :
         std::vector<PodRow>{{"P123", 7, false}, {"P19", 5, false}, {"Q1", 1, true}, {"", 1, true}}) {
        SCOPED_TRACE(row.code);
        Bench bench;
        // Destroys the Bench's controller before the replacement is constructed. Assigning
        // directly would build the new one while the old one still exists.
        bench.controller.reset();
        bench.controller = std::make_unique<convoy::RUVController>(settings);
        // Drops the log lines of construction, so the checks below see what vk_set_pod logged.
        convoytest::resetConvoyLog();
        bench.controller->vk_set_pod(row.code);
        EXPECT_EQ(ruvcontrollertest::podCalls(), (std::vector<std::string>{"material " + std::to_string(row.id) + " 0",
                                                                           std::string("shelf ") + row.code}));
        EXPECT_EQ(logged(std::string("未找到当前货架类型:") + row.code + " 的映射关系,使用默认货架尺寸"), row.fallback);
        EXPECT_TRUE(logged("Set logical material: " + std::to_string(row.id) + ", direction: 0"));
    }
}

}  // namespace

namespace {

// Covers the environmental monitoring task, the sensor self-check task and the reporting of
// self-check results to the node.
TEST(RuvMonitoring, EnvironmentalAndSelfCheckTasks) {
    {
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("env", RUV::TaskType::EnviromentalMonitoring);
        // Set to 2 to show that it is replaced: monitoring goes out with 8. The self-check in the
        // table test, by contrast, keeps the task's own priority.
        task.priority = 2;
        task.eniromental_param = {2, 5, 30, "P1"};
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_EQ(params.PriTaskType, 25);
        EXPECT_EQ(params.priority, 8);
        EXPECT_EQ(params.eniromental_param.monitoring_type, 2u);
        EXPECT_EQ(params.eniromental_param.monitoring_count, 5u);
        EXPECT_EQ(params.eniromental_param.monitoring_time, 30u);
        EXPECT_EQ(params.eniromental_param.point_name, "P1");
    }
    struct CheckRow {
        char const* label;
        QVariant extra;
        int param;
    };
    // The parameter is the integer in the extra field. A null QVariant and a text that is not a
    // number both end up as 0, so the executor can't tell them from an explicit 0.
    for (CheckRow const& row : std::vector<CheckRow>{
             {"null", QVariant(), 0}, {"seven", QVariant(7), 7}, {"not a number", QVariant(QString("x")), 0}}) {
        SCOPED_TRACE(row.label);
        Bench bench;
        RUV::RcsTaskInfo task = buildTask("check", RUV::TaskType::SensorSelfCheck);
        task.extra = row.extra;
        task.speed.x = 0.4;
        // The first entry becomes value_2, 0.9, and the smaller of 0.1 and 0.2 becomes
        // add_safe_dist. The speed of 0.4 is used here, unlike in the charge task.
        task.stop_distance = {0.9, 0.0, 0.1, 0.2};
        std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
        ASSERT_EQ(tasks.size(), 1u);
        RUV_FSM::action_params const params = buildParams(tasks[0]);
        EXPECT_EQ(params.PriTaskType, 26);
        EXPECT_EQ(params.self_sensor_param, row.param);
        EXPECT_DOUBLE_EQ(params.add_safe_dist, 0.1);
        EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_2, 0.9);
        EXPECT_DOUBLE_EQ(tasks[0].points[0].point_attributes.value_4, 0.4);
    }
    Bench bench;
    // Each result leads to one message to the node, in the order of the calls, and a result of 0
    // is sent just like a 1.
    bench.controller->updateSensorSelfCheckResult(1);
    bench.controller->updateSensorSelfCheckResult(0);
    EXPECT_EQ(bench.node.linesStartingWith("selfCheck"), (std::vector<std::string>{"selfCheck 1", "selfCheck 0"}));
    EXPECT_TRUE(logged("回复点检任务结果:0"));
}

// The mileage is read anew for each maintenance task, and the last successful reading is kept for
// when a read fails. The three calls go through no reading yet, a good reading and a failed one.
TEST(RuvMonitoring, MaintenanceSendsTheLastMileageRead) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    c.update_battery_percent(56.7);
    // Does not use buildThroughTheRing, because the answer goes to the node and not to the
    // executor. An ASSERT inside the lambda leaves just the lambda, so the test itself would go on
    // after a failed push.
    auto maintain = [&] {
        RUV::RcsTaskInfo task = buildTask("maintain", RUV::TaskType::MaintainInfo);
        ASSERT_TRUE(bench.node.push(task));
        c.process();
    };
    ruvcontrollertest::setDataCenterAnswer(0, "");
    maintain();
    EXPECT_TRUE(bench.node.linesStartingWith("maintain").empty()) << "no mileage read: nothing sent";
    EXPECT_EQ(convoytest::countMessage("no total mileage read yet: maintenance info not sent", common::error), 1);
    ruvcontrollertest::setDataCenterAnswer(1, "1234.9");
    maintain();
    ruvcontrollertest::setDataCenterAnswer(0, "");
    maintain();
    std::vector<std::string> const lines = bench.node.linesStartingWith("maintain");
    // Two lines from three tasks, since the first had no mileage to send. Both read 1234 and 56,
    // cut from 1234.9 and 56.7.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]) << "a failed read sends the last mileage read";
    EXPECT_EQ(lines[0], "maintain 1234 56") << "fractions dropped";
    EXPECT_TRUE(ruvcontrollertest::executorTasks().empty()) << "answered at once, no robot task";
}

// A soiled floor code seen by a camera: one warning with the robot number, the recorded task and the
// last localized pose and speeds (zeros before any), the camera location; nothing sent, nothing queued.
TEST(RuvMonitoring, SoiledFloorCodeIsOneWarningWithTaskAndPose) {
    // The second argument keeps the Bench's own controller without a node. The node is bound to
    // the separately built controller c instead, which has the robot number in its settings.
    Bench bench(0, false);
    convoy::RUVController::Settings settings;
    settings.devNumber = 4711;
    convoy::RUVController c(settings);
    c.setCommNode(&bench.node);
    // A baseline taken after binding, so that lines already written up to this point don't count
    // against the check that a soiled code sends nothing.
    std::size_t const nodeLines = bench.node.lines().size();
    RUV::RuvTaskState::TaskInfo recorded;
    recorded.rcs_task.task_id = 7;
    recorded.rcs_task.sub_task_id = 3;
    recorded.point.action_params = "{\"soiled\":1}";
    // The warning takes its task numbers, 7 and 3, from the shared recorded task; nothing is
    // queued in this controller.
    RUV::RuvTaskState::instance()->update_task(recorded);
    auto image = std::make_shared<valgo::ImageItem>();
    image->location = 2;
    c.analysisGroundCode(image);
    EXPECT_EQ(convoytest::countMessage("出现脏污码，当前小车id:4711,task id:7,sub id:3,小车坐标:0 0 0 0 0 0,相机位置:2",
                                       common::warn),
              1)
        << "zeros before any localized pose; the sub id as a number";
    // The pose fields appear in the order x, y, theta, vx, vy, w. vy is not set and shows as the 0
    // between 0.3 and -0.125.
    algo::RobotState pose;
    pose.x = 1.5;
    pose.y = -2.25;
    pose.theta = 0.5;
    pose.vx = 0.3;
    pose.w = -0.125;
    c.update_robot_state(pose);
    c.analysisGroundCode(image);
    EXPECT_EQ(convoytest::countMessage(
                  "出现脏污码，当前小车id:4711,task id:7,sub id:3,小车坐标:1.5 -2.25 0.5 0.3 0 -0.125,相机位置:2",
                  common::warn),
              1);
    // A missing image does not suppress the warning; the camera location is then written as
    // "none".
    c.analysisGroundCode(nullptr);
    EXPECT_TRUE(
        logged("出现脏污码，当前小车id:4711,task id:7,sub id:3,小车坐标:1.5 -2.25 0.5 0.3 0 -0.125,相机位置:none"));
    EXPECT_EQ(bench.node.lines().size(), nodeLines) << "no alarm, no message to the dispatch system";
    EXPECT_TRUE(ruvcontrollertest::executorTasks().empty());
}

// The camera is switched when the reported location type is 1, and a command that repeats the
// present state is swallowed.
TEST(RuvMonitoring, CameraSwitchOnFloorCodeRobotsOnly) {
    Bench bench(convoy::Config::kLiftingVehicle);
    convoy::RUVController& c = *bench.controller;
    c.updateLocInfo(stLocInfo{2, 0});
    c.controlCamera(true);
    EXPECT_TRUE(logged("非二维码车，不控制相机开关。当前定位类型:2"));
    EXPECT_TRUE(ruvcontrollertest::podCalls().empty());
    c.updateLocInfo(stLocInfo{1, 0});
    c.controlCamera(true);
    c.controlCamera(true);
    c.controlCamera(false);
    // Three calls, two entries: the second "on" changes nothing and is not sent, so one on (800)
    // and one off (899) remain.
    EXPECT_EQ(ruvcontrollertest::podCalls(), (std::vector<std::string>{"task 1_ 800 1", "task 1_ 899 1"}));
    EXPECT_TRUE(logged("控制相机:1"));
    EXPECT_TRUE(logged("控制相机:0"));
    // An idle lifting robot's report asks for the camera off, which is already off: nothing is sent.
    c.update_dev_state(DevIdle);
    (void)c.getRealState();
    EXPECT_EQ(ruvcontrollertest::podCalls().size(), 2u);
}

}  // namespace

namespace {

// Lock-space requests pass through to the node. The two methods with a bool treat false
// differently: a false release is silent, while a false clear still writes its log line though it
// sends nothing.
TEST(RuvLockSpaces, ForwardedToTheNode) {
    struct LockRow {
        char const* label;
        std::function<void(convoy::RUVController&)> call;
        std::vector<std::string> nodeLines;
        char const* line;  // nullptr: no line
    };
    std::vector<LockRow> const rows = {
        {"request",
         [](convoy::RUVController& c) { c.RequestLockSpace(static_cast<eSpaceType>(7)); },
         {"lock 7"},
         "状态机请求锁格空间 锁格类型:7"},
        {"release", [](convoy::RUVController& c) { c.ReleaseLockSpace(true); }, {"release"}, "状态机请求释放锁格空间"},
        {"release false", [](convoy::RUVController& c) { c.ReleaseLockSpace(false); }, {}, nullptr},
        {"clear", [](convoy::RUVController& c) { c.ClearLockSpace(true); }, {"clear"}, "状态机清空锁格空间"},
        {"clear false", [](convoy::RUVController& c) { c.ClearLockSpace(false); }, {}, "状态机清空锁格空间"},
    };
    for (LockRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        // The row without a log line demands an entirely empty log, so anything written while the
        // Bench was set up has to be removed first.
        convoytest::resetConvoyLog();
        row.call(*bench.controller);
        std::vector<std::string> lines;
        // Gathers the messages of all three kinds, so a row also fails when its call sent a
        // message of another kind.
        for (char const* prefix : {"lock", "release", "clear"}) {
            for (std::string const& l : bench.node.linesStartingWith(prefix)) lines.push_back(l);
        }
        EXPECT_EQ(lines, row.nodeLines);
        if (row.line) {
            EXPECT_TRUE(logged(row.line));
        } else {
            EXPECT_TRUE(convoytest::convoyLines().empty()) << convoytest::allLogText();
        }
    }
    // Without a node the request is logged and dropped; the call must not reach through a null
    // node pointer.
    Bench unbound(0, false);
    unbound.controller->RequestLockSpace(static_cast<eSpaceType>(3));
    EXPECT_TRUE(logged("no node yet: lock-space request not sent"));
}

}  // namespace

namespace {

// Lets the tests write sensor words as a brace list. The keys are the word numbers the controller
// looks up, 79 and 119 in these tests.
QMap<int, QVariant> rollerWords(std::map<int, QVariant> const& words) {
    QMap<int, QVariant> map;
    for (auto const& [key, value] : words) map.insert(key, value);
    return map;
}

// Translates the roller actions of a task into the executor's entries and checks the log line of
// each kind.
TEST(RuvRollers, RollerTaskActions) {
    Bench bench;
    RUV::RcsTaskInfo task = buildTask("roller", RUV::TaskType::RollerControl);
    // The second number of each pair comes back as roller_pos, the first is translated into
    // load_mode: 1 becomes 2, 2 becomes 1 and 0 becomes 3. The unknown 3 is not left out; its
    // entry stays in the list with load_mode 0 and one error is logged.
    task.roller_actions = {{1, 0}, {2, 1}, {0, 2}, {3, 3}};
    std::vector<rcs::RobotTask> const tasks = buildThroughTheRing(bench, task);
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks[0].points.size(), 2u);
    RUV_FSM::action_params const params = buildParams(tasks[0]);
    std::vector<std::pair<int, int>> got;
    for (auto const& r : params.roller_task_info) got.emplace_back(r.roller_pos, r.load_mode);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {2, 3}, {3, 0}}));
    EXPECT_TRUE(logged("下料"));
    EXPECT_TRUE(logged("上料"));
    EXPECT_TRUE(logged("停止"));
    EXPECT_EQ(convoytest::countMessage("未知的上下料类型", common::error), 1);
}

// Two steps of the roller status: taking four readings out of a sensor word, and reducing them to
// one material value by the configured rule.
TEST(RuvRollers, SensorWordsAndMaterialRules) {
    struct WordRow {
        QVariant word;
        std::array<int, 4> reading;
    };
    // The four readings are bits 3 to 6, with bit 3 the first. 0x78 has all four set, 0x08 just
    // bit 3, and 0x80 is bit 7, outside the range. The text "0x40" is not converted as hexadecimal
    // and counts as 0, although the number 0x40 would set bit 6.
    for (WordRow const& row : std::vector<WordRow>{{QVariant(0x78), {1, 1, 1, 1}},
                                                   {QVariant(0x08), {1, 0, 0, 0}},
                                                   {QVariant(0x80), {0, 0, 0, 0}},
                                                   {QVariant(QString("0x40")), {0, 0, 0, 0}}}) {
        SCOPED_TRACE(row.word.toString().toStdString());
        Bench bench;
        std::array<int, 4> out{};
        bench.controller->updateRollerSensor(rollerWords({{79, row.word}}), 79, out);
        EXPECT_EQ(out, row.reading);
        EXPECT_EQ(ruvcontrollertest::messagesOf("updateRollerSensor").size(), 1u);
        // The same array is passed again, so the expected -1 values also show that earlier
        // readings are overwritten when the word is missing. Unknown is thus kept apart from 0,
        // which means read and not set.
        bench.controller->updateRollerSensor(rollerWords({{79, row.word}}), 119, out);
        EXPECT_EQ(out, (std::array<int, 4>{-1, -1, -1, -1}));
        EXPECT_EQ(ruvcontrollertest::messagesOf("updateRollerSensor").size(), 1u) << "no line for a missing word";
    }
    struct RuleRow {
        int check;
        int material;
    };
    // For the readings {1, 1, 0, 0}, a rule of 0 or more picks the reading at that index: 2 gives
    // 0 and 0 gives 1. The two negative rules judge the readings together and differ on this mixed
    // input, -1 giving 0 and -2 giving 1. When all readings are unknown, each rule gives -1.
    for (RuleRow const& row : std::vector<RuleRow>{{-1, 0}, {-2, 1}, {2, 0}, {0, 1}}) {
        SCOPED_TRACE(row.check);
        convoy::RUVController::Settings settings;
        settings.params.roller_sensor_check = row.check;
        convoy::RUVController c(settings);
        EXPECT_EQ(c.updateRollerMaterial({1, 1, 0, 0}, 0), row.material);
        EXPECT_EQ(c.updateRollerMaterial({-1, -1, -1, -1}, 0), -1);
    }
}

// Empty readings during an unload don't count as empty while the rollers are still running; once
// the device is in another state they do. A reading of 1 in the fourth place counts as material in
// both states.
TEST(RuvRollers, UnloadKeepsTheStatusWhileTheRollersRun) {
    for (eDevState state : {DevRollerRunning, DevWorking}) {
        SCOPED_TRACE(state);
        Bench bench;
        convoy::RUVController& c = *bench.controller;
        RUV::RcsTaskInfo task = buildTask("unload", RUV::TaskType::RollerControl);
        task.roller_actions = {{1, 0}};
        buildThroughTheRing(bench, task);
        buildThroughTheRing(bench, task);  // the second admission finds the first as the queued task
        ASSERT_EQ(c.queuedTask().roller_actions.size(), 1u);
        c.update_dev_state(state);
        bool const running = state == DevRollerRunning;
        // The same empty readings give 1 with DevRollerRunning and 0 with DevWorking; the log line
        // about waiting for the roller task belongs to the first case.
        EXPECT_EQ(c.updateRollerMaterial({0, 0, 0, 0}, 0), running ? 1 : 0);
        EXPECT_EQ(logged("滚筒:0 物料已清空，等待滚筒任务执行完成"), running);
        EXPECT_EQ(c.updateRollerMaterial({0, 0, 0, 1}, 0), 1) << "material at the gate";
        EXPECT_TRUE(logged("滚筒:0 卡口发现物料"));
    }
}

// Follows the gate state over several status calls on one controller, so the steps build on each
// other and can't be reordered. Bit 6 (0x40) of a word marks its gate as blocked.
TEST(RuvRollers, GateAlarmSequences) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    QMap<int, QVariant> const zeroBlockedOneClear = rollerWords({{79, 0x40}, {119, 0x00}});
    c.updateRollerInfo(zeroBlockedOneClear);
    c.updateRollerInfo(zeroBlockedOneClear);
    // The same blocked status is reported on each call, not just on the change. The clear status
    // further down differs: two calls lead to one entry.
    EXPECT_EQ(ruvcontrollertest::exceptionCalls(), (std::vector<std::string>{"220 0", "220 0"}));
    EXPECT_TRUE(c.rollerGateBlocked(0));
    EXPECT_FALSE(c.rollerGateBlocked(1));
    ruvcontrollertest::resetTables();
    // Word 79 is missing here, so gate 1 alone is judged, and this gives the entry "220 3". The
    // tables were emptied just before, so the list holds nothing else.
    c.updateRollerInfo(rollerWords({{119, 0x40}}));
    EXPECT_EQ(ruvcontrollertest::exceptionCalls(), (std::vector<std::string>{"220 3"}));
    c.update_dev_state(DevRollerRunning);
    c.updateRollerInfo(rollerWords({{119, 0x40}}));
    EXPECT_EQ(ruvcontrollertest::exceptionCalls().size(), 1u) << "not while the rollers run";
    ruvcontrollertest::resetTables();
    QMap<int, QVariant> const bothClear = rollerWords({{79, 0x00}, {119, 0x00}});
    c.updateRollerInfo(bothClear);
    c.updateRollerInfo(bothClear);
    EXPECT_EQ(ruvcontrollertest::exceptionCalls(), (std::vector<std::string>{"220 0"}));
    EXPECT_FALSE(c.rollerGateBlocked(0));
    EXPECT_FALSE(c.rollerGateBlocked(1));
    EXPECT_EQ(c.rollerMaterial()[2], 0);
    EXPECT_EQ(c.rollerMaterial()[3], 0);
}

// Checks the rate of the automatic roller stop with a clock the test moves by hand: one stop as
// soon as the conditions hold, then one per second while they last.
TEST(RuvRollers, AutomaticStopAtMostOnceASecondWhileItHolds) {
    std::chrono::steady_clock::time_point now{};
    convoy::RUVController::Settings settings;
    // Captures now by reference, so advancing the variable moves the controller's time. The
    // variable is declared before the Bench and so outlives the controller that reads it.
    settings.clock = [&now] { return now; };
    Bench bench;
    bench.controller.reset();
    bench.controller = std::make_unique<convoy::RUVController>(settings);
    // The replacement controller starts without a node and without a location, so both have to be
    // set again before the status calls.
    bench.controller->setCommNode(&bench.node);
    convoy::RUVController& c = *bench.controller;
    c.update_location_flag(common::LOCATED);
    // Bit 11: the gear lever is not closed; bit 3: roller 0 holds material, its front is clear.
    QMap<int, QVariant> const loaded = rollerWords({{79, 0x808}});
    auto stops = [] { return ruvcontrollertest::executorTasks().size(); };
    c.updateRollerInfo(loaded);
    ASSERT_EQ(stops(), 1u) << "sent when the conditions become true";
    rcs::RobotTask const stop = ruvcontrollertest::executorTasks()[0];
    EXPECT_EQ(stop.task_id, "LOCAL_CLOSE_ROLLER");
    EXPECT_EQ(stop.points.size(), 2u);
    RUV_FSM::action_params const params = buildParams(stop);
    EXPECT_EQ(params.PriTaskType, 17);
    EXPECT_EQ(params.priority, 8);
    EXPECT_EQ(params.original_task_id, "LOCAL_CLOSE_ROLLER");
    ASSERT_EQ(params.roller_task_info.size(), 4u);
    for (auto const& r : params.roller_task_info) {
        EXPECT_EQ(r.roller_pos, 32589);
        EXPECT_EQ(r.load_mode, 3);
    }
    // The running trace: a stop at 0 ms, none at 400 ms, the second at 1000 ms. Then the
    // conditions end and return at 1010 ms, which gives the third at once, 10 ms after the last:
    // the one-second wait starts afresh when the conditions have been false in between.
    now += std::chrono::milliseconds(400);
    c.updateRollerInfo(loaded);
    c.updateRollerInfo(loaded);
    EXPECT_EQ(stops(), 1u) << "not per status call";
    now += std::chrono::milliseconds(600);
    c.updateRollerInfo(loaded);
    EXPECT_EQ(stops(), 2u) << "once a second while they hold";
    c.updateRollerInfo(rollerWords({{79, 0x800}}));  // empty: the conditions end
    now += std::chrono::milliseconds(10);
    c.updateRollerInfo(loaded);
    EXPECT_EQ(stops(), 3u) << "true again: at once";
    // 0x08 keeps material on roller 0 but lacks bit 11. Even after five seconds no stop follows,
    // so material alone is not enough, just as bit 11 alone was not enough above.
    c.updateRollerInfo(rollerWords({{79, 0x08}}));  // gear lever closed
    now += std::chrono::seconds(5);
    c.updateRollerInfo(rollerWords({{79, 0x08}}));
    EXPECT_EQ(stops(), 3u) << "not with the gear lever closed";
    EXPECT_EQ(c.rollerMaterial()[0], 1);

    // Copies the settings, the test clock included, and changes the vehicle kind and the
    // double-layer flag. Both words carry 0x808, which triggered a stop at once in the first part,
    // yet none is expected here.
    convoy::RUVController::Settings swapped = settings;
    swapped.vehicleKind = convoy::Config::kRollerVehicle;
    swapped.doubleLayerRoller = true;
    Bench swapBench;
    swapBench.controller = std::make_unique<convoy::RUVController>(swapped);
    swapBench.controller->update_location_flag(common::LOCATED);
    swapBench.controller->updateRollerInfo(rollerWords({{79, 0x808}, {119, 0x808}}));
    EXPECT_TRUE(ruvcontrollertest::executorTasks().empty()) << "never with swapped sensors";
}

}  // namespace
