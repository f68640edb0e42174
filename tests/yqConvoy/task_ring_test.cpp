// Task keys, the robot's task numbers and the task ring: key forms, priority of task 0, a full ring that
// refuses with its line while urgent tasks still go in, order across the wrap, an empty wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "convoy_test_env.h"
#include "yqConvoy/CommNode/Velkan/DataBuff.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"

namespace {

RUV::RcsTaskInfo lineMove(std::uint16_t taskId, std::uint8_t sub, double x, double y, double degrees) {
    RUV::RcsTaskInfo task;
    task.type = RUV::TaskType::EmptyLineMoveTask;
    task.task_id = taskId;
    task.sub_task_id = sub;
    task.target.x = x;
    task.target.y = y;
    // The target angle is held in radians, while makeTaskId prints degrees. 90 is stored as about
    // 1.570796 and appears in the key as 90.000000, as six decimals hide the rounding.
    task.target.theta = degrees * 0.017453292519943;
    return task;
}

TEST(RuvTaskKeys, DefaultKeysOfTheTable) {
    struct Case {
        char const* label;
        RUV::RcsTaskInfo task;
        std::string key;
    };
    RUV::RcsTaskInfo big = lineMove(12, 3, 1.5, -2.0, 90.0);
    big.big_task_type = 1;
    // Same task as the one above except for move type 9, which selects the short key: target, big
    // task type and custom words are left out, so two such tasks that differ only in their target
    // get the same key.
    RUV::RcsTaskInfo shortForm = lineMove(12, 3, 1.5, -2.0, 90.0);
    shortForm.move_type = 9;
    RUV::RcsTaskInfo words = lineMove(7, 0, 0.0, 0.0, -90.0);
    // The words are unsigned but are printed signed, so 0xFFFFFFFF appears as -1.
    words.custom_def = {0xFFFFFFFFu, 5};
    RUV::RcsTaskInfo stop;
    stop.type = RUV::TaskType::StopTask;
    stop.task_id = 4711;
    stop.sub_task_id = 2;
    std::vector<Case> const cases = {
        {"long key", big,
         "RUV_EmptyLineMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_def(0_0)"},
        {"move type 9", shortForm, "RUV_EmptyLineMoveTask_12_3_move_type(9)"},
        {"signed words, -90 degrees", words,
         "RUV_EmptyLineMoveTask_7_0_tar(0.000000,0.000000,-90.000000)big_task_type(-1)_move_type(0)_custom_def(-1_5)"},
        {"stop", stop,
         "RUV_StopTask_4711_2_tar(0.000000,0.000000,0.000000)big_task_type(-1)_move_type(0)_custom_def(0_0)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(convoy::makeTaskId(c.task), c.key);
    }
    // 25 still has a name; a number without one comes back as its decimal text instead of an empty
    // string.
    EXPECT_EQ(RUV::TaskType::toString(25), "MaintainInfo");
    EXPECT_EQ(RUV::TaskType::toString(26), "26");
}

TEST(RuvTaskKeys, RobotTaskNumbersStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        int const n = convoy::make_task_id();
        // Both ends belong to the range. The asserts stop at the first number outside it instead
        // of reporting up to 2000 failures.
        ASSERT_GE(n, 100);
        ASSERT_LE(n, 50000);
    }
}

TEST(RuvTaskRing, OrdinaryLimitReserveOrderAndWrap) {
    // Five places for ordinary entries and two more that only an urgent push may use, seven in
    // all.
    convoy::DataBuff<int, 5, 2> ring;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(5)) << "five ordinary ones wait";
    EXPECT_FALSE(ring.hasRoom(false));
    // The flag true marks an urgent push. It goes in although five entries wait, until the reserve
    // is used up as well.
    EXPECT_TRUE(ring.push(100, true));
    EXPECT_TRUE(ring.push(101, true));
    EXPECT_FALSE(ring.push(102, true)) << "the reserve is used up";
    std::vector<int> got;
    EXPECT_EQ(ring.consume([&](int& v) { got.push_back(v); }, std::chrono::milliseconds(0)), 7u);
    // Urgent entries keep their place in the order of arrival: the reserve lets them in but does
    // not move them ahead.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 100, 101}));

    // Many rounds across the wrap of the 8 slots keep the order.
    got.clear();
    std::vector<int> pushed;
    // Each round pushes three values and drains them, so the ring never fills while 60 values pass
    // through 8 slots. The values are distinct, 0 to 2, then 10 to 12, and so on, so a lost,
    // repeated or swapped one shows.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 3; ++i) {
            int const v = round * 10 + i;
            ASSERT_TRUE(ring.push(v));
            pushed.push_back(v);
        }
        ring.consume([&](int& v) { got.push_back(v); }, std::chrono::milliseconds(0));
    }
    EXPECT_EQ(got, pushed);
    // An empty wait returns with nothing.
    EXPECT_EQ(ring.consume([&](int&) { ADD_FAILURE(); }, std::chrono::milliseconds(5)), 0u);
}

TEST(RuvTaskRing, NodeQueuesFiveHundredThenRefusesWhileAStopStillGoesIn) {
    convoytest::resetConvoyLog();
    convoy::RUVCommNode::Settings settings;
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = 9;
    settings.link.robotIp = "127.0.0.1";
    settings.devNumber = 4711;
    convoy::RUVCommNode node(settings);
    std::vector<RUV::RcsTaskInfo> tasks;
    // Tasks outlive a single node, because the ring is shared within the process. Without this
    // drain, leftovers would make the count of 500 below fail.
    node.takeTasks(tasks, 0);  // what other tests of this process left
    tasks.clear();

    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(
            node.addTask2Buff(lineMove(static_cast<std::uint16_t>(i), 0, 0, 0, 0), "task-" + std::to_string(i)));
    }
    EXPECT_FALSE(convoy::RUVCommNode::hasTaskRoom(false));
    EXPECT_FALSE(node.addTask2Buff(lineMove(999, 0, 0, 0, 0), "refused"));
    EXPECT_EQ(convoytest::countMessage("task buffer full (500 waiting), task refused:refused", 3), 1);
    // Goes in as an urgent task, after the ordinary one before it was refused.
    node.make_STOP_AGV(4711, 2, "RUV_LOCAL_STOP_AGV");
    EXPECT_EQ(convoytest::countMessage("task buffer full (501 waiting), task refused:RUV_LOCAL_STOP_AGV", 3), 0);

    ASSERT_TRUE(node.takeTasks(tasks, 0));
    ASSERT_EQ(tasks.size(), 501u);
    // Arrival order holds here too: the stop comes out last, at index 500, behind all the ordinary
    // tasks.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(tasks[i].id, "task-" + std::to_string(i));
    // The priority follows from the task number: 0 gives priority 0, while task 1 gets 1.
    EXPECT_EQ(tasks[0].priority, 0) << "task number 0";
    EXPECT_EQ(tasks[1].priority, 1);
    EXPECT_EQ(tasks[500].type, RUV::TaskType::StopTask);
    EXPECT_EQ(tasks[500].task_id, 4711);
    EXPECT_EQ(tasks[500].sub_task_id, 2);
    EXPECT_EQ(tasks[500].id, "RUV_LOCAL_STOP_AGV");
    EXPECT_TRUE(convoy::RUVCommNode::hasTaskRoom(false)) << "room again after the controller took them";
    tasks.clear();
    // With nothing queued the call returns false and leaves the vector empty.
    EXPECT_FALSE(node.takeTasks(tasks, 5));
    EXPECT_TRUE(tasks.empty());
}

}  // namespace
