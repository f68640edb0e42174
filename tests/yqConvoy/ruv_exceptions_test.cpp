// The dispatch controller's exception analysis: code tables, every decision row with its log line, the
// exception-stop override, the camera-timeout rule, the alarm sender and the sensor bit tests.
#include <gtest/gtest.h>

#include "convoy_test_env.h"
#include "ruv_controller_env.h"

namespace {

using ruvcontrollertest::Bench;

TEST(RuvExceptions, TableSizesAndLookups) {
    ExceptionChange const change;
    EXPECT_EQ(change.warningTableSize(), 208u);
    EXPECT_EQ(change.taskTableSize(), 51u);
    struct Case {
        char const* label;
        bool task;
        int module;
        int code;
        AlarmPair pair;
    };
    // The warning key is module * 100 + code, so (1, 101) gives 201, the same as (2, 1), and finds
    // that entry. The task key is module * 256 plus the low 16 bits of the code: 65537 counts as 1
    // and gives 257. A pair that is in neither form of the table gives (-1, -1).
    Case const cases[] = {
        {"warning keys only combine module and code", false, 1, 101, {2, 201}},
        {"warning 1 1", false, 1, 1, {1, 101}},
        {"warning 189 99", false, 189, 99, {5, 18999}},
        {"warning 82 32", false, 82, 32, {2, 8232}},
        {"warning 77 3 absent", false, 77, 3, {-1, -1}},
        {"warning 5 4 absent", false, 5, 4, {-1, -1}},
        {"warning 312 19", false, 312, 19, {5, 31219}},
        {"task low 16 bits only", true, 1, 65537, {0, 257}},
        {"task 3 99", true, 3, 99, {0, 867}},
        {"task 10 8 absent", true, 10, 8, {-1, -1}},
        {"task 114 1", true, 114, 1, {0, 29185}},
        {"task 4 1 absent", true, 4, 1, {-1, -1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both lookups are run from one list, because the same module and code can have an entry
        // in one table and none in the other.
        EXPECT_EQ(c.task ? change.task_change(c.module, c.code) : change.warning_change(c.module, c.code), c.pair);
    }
}

// One decision row as the table reads: the caller passes (7, 8) and state 3 (working).
struct RowCase {
    int module;
    int code;
    char mode;         // 't' task, 'w' warning
    char const* text;  // "" no log line
    int state;         // the state afterwards (3: left alone)
    // What the caller must send on: the pair passed in, a replacement chosen by the row, or a
    // negative main type to suppress the alarm.
    AlarmPair pair;
    // Whether the row raises the controller's pending-exception flag; of the rows below only
    // roller modules 220 and 221 with certain codes do.
    bool pending;
};

TEST(RuvExceptions, EveryDecisionRowWithItsLogText) {
    // The pair handed in by every call. Seeing it again in the result shows that the row left the
    // lookup's answer alone.
    AlarmPair const u{7, 8};
    AlarmPair const none{-1, -1};
    // Only the main type is replaced and the second number stays the caller's. The alarm sender
    // drops any pair with a negative main type, so these rows change the device state without an
    // alarm.
    AlarmPair const neg{-1, 8};
    // Mode matters as much as module and code: (5, 3) as a task failure keeps state 3 with a
    // loading text, while as a warning it gives 65 for a near obstacle. Where only one mode is
    // listed, nothing is said here about the other. Some modules share rows, such as 5 and 312 for
    // code 17.
    std::vector<RowCase> rows = {
        {1, 1, 't', "异常信息: 顶升超时", 259, u, false},
        {1, 1, 'w', "异常信息: 急停拍下", 130, u, false},
        {1, 2, 't', "异常信息: 碰撞", 130, u, false},
        {1, 2, 'w', "异常信息: 碰撞", 130, u, false},
        {1, 3, 'w', "异常信息: 显示屏未合上", 704, u, false},
        {2, 1, 't', "异常信息: 电机非使能 (过滤)", 3, none, false},
        {2, 2, 't', "异常信息: 充电任务失败，无充电电流", 321, none, false},
        {2, 2, 'w', "异常信息: 刹车 (过滤)", 3, none, false},
        {3, 1, 't', "异常信息: 对接到点角度偏差过大", 711, u, false},
        {3, 2, 't', "异常信息: 对接到点距离偏差过大", 711, u, false},
        {3, 3, 't', "异常信息: 对接超时", 711, u, false},
        {3, 3, 'w', "异常信息: 强行推离充电桩[拍拉急停复位]", 322, u, false},
        {3, 4, 't', "异常信息: 对接振荡", 711, u, false},
        {3, 4, 'w', "异常信息: 未检测到充电桩电压", 321, u, false},
        {3, 5, 't', "异常信息: 对接初始未检测到标记物", 711, u, false},
        {3, 5, 'w', "异常信息: 未检测到充电桩电流", 321, u, false},
        {3, 6, 't', "异常信息: 对接初始化失败", 711, u, false},
        {3, 6, 'w', "", 3, u, false},
        {3, 7, 't', "异常信息: 对接二维码检测超时", 711, u, false},
        {3, 8, 't', "异常信息: 对接运动量过大", 711, u, false},
        {3, 9, 't', "异常信息: 对接结果校验失败", 711, u, false},
        {4, 1, 'w', "异常信息: 重定位失败", 384, u, false},
        {4, 2, 't', "异常信息: 打滑", 2818, u, false},
        {4, 3, 'w', "异常信息: 二维码定位.丢失二维码", 131, {68, 7102}, false},
        {5, 3, 't', "异常信息: 往小车上料时出现物料校验失败", 3, u, false},
        {5, 29, 't', "异常信息: 往小车上料时出现物料校验失败", 3, u, false},
        {5, 30, 'w', "异常信息: 近处停障", 65, u, false},
        {5, 3, 'w', "异常信息: 近处停障", 65, u, false},
        {5, 17, 't', "异常信息: 小车脱轨", 131, u, false},
        {312, 17, 'w', "异常信息: 小车脱轨", 131, u, false},
        {6, 1, 't', "异常信息: 顶升位置异常", 259, {6, 601}, false},
        {6, 3, 'w', "异常信息: 顶升电机非使能 (过滤)", 3, none, false},
        {9, 2, 't', "异常信息: 到点校验偏差过大", 1282, u, false},
        {9, 2, 'w', "", 3, u, false},
        {10, 1, 't', "异常信息: 货架检测失败", 257, {0, 2561}, false},
        {10, 2, 't', "异常信息: 货码不匹配", 258, u, false},
        {10, 3, 't', "异常信息: 请求锁格失败", 769, u, false},
        {10, 4, 't', "异常信息: 释放锁格失败", 769, u, false},
        {10, 5, 't', "异常信息: 平台指令错误", 193, u, false},
        {10, 6, 't', "异常信息: 二维码对接失败", 257, u, false},
        {10, 7, 't', "异常信息: 货架角度偏差过大", 260, u, false},
        {10, 8, 't', "异常信息: 货架位置偏移", 261, neg, false},
        {10, 9, 't', "异常信息: 背货未识别", 256, neg, false},
        {10, 10, 't', "异常信息: 非旋转码上转弯任务", 834, neg, false},
        {10, 11, 't', "异常信息: 空车状态检测异常", 448, neg, false},
        {10, 12, 't', "异常信息: 载货状态检测异常", 449, neg, false},
        {10, 13, 't', "异常信息: mqtt服务端无法连接", 3, {97, 11101}, false},
        {10, 13, 'w', "", 3, u, false},
        {10, 14, 'w', "异常信息: 举升高度参数超出设备能力", 3333, {0, 1299}, false},
        {10, 15, 't', "异常信息: 原地举升位置偏差大", 838, {0, 3073}, false},
        {10, 16, 'w', "异常信息: 未背货架举升在上", 779, {0, 779}, false},
        {10, 17, 't', "异常信息: 顶板零位检测失败", 263, {6, 601}, false},
        {10, 17, 'w', "", 3, u, false},
        {10, 18, 'w', "异常信息: 下降顶板失败", 837, {6, 601}, false},
        {10, 19, 't', "异常信息: 充电异常", 321, u, false},
        {10, 20, 'w', "异常信息: 举升异常", 259, u, false},
        {10, 21, 't', "异常信息: 超重", 259, {0, 1299}, false},
        {10, 22, 'w', "异常信息: 栈板类型不相符", 259, u, false},
        {10, 23, 't', "异常信息: 点云识别到障碍物", 262, {110, 20002}, false},
        {520, 1, 'w', "异常信息: 点云识别到障碍物", 262, {110, 20002}, false},
        {17, 1, 't', "异常信息: 激光超时", 3076, u, false},
        {80, 2, 'w', "异常信息: 旋转电机非使能 (过滤)", 3, none, false},
        {88, 1, 't', "异常信息: 对接停障", 65, u, false},
        {110, 0, 'w', "", 3, u, false},
        {110, 4, 'w', "异常信息: 物料检测异常,code:4", 261, u, false},
        {118, 1, 'w', "异常信息: 手动控制中", 3, u, false},
        {120, 1, 't', "异常信息: 等待复位", 130, u, false},
        {220, 1, 'w', "异常信息: 滚筒出现异常", 714, {110, 22001}, true},
        {220, 3, 't', "异常信息: 卡口传感器检测到物料", 721, {110, 22003}, false},
        {221, 5, 'w', "", 3, u, true},
        {221, 0, 'w', "", 3, u, false},
        {222, 1, 't', "", 3, none, false},
        {260, 1, 'w', "异常信息: 上装禁止底盘运动(过滤)", 3, none, false},
        {310, 1, 't', "异常信息: 里程计超时", 3073, u, false},
        {312, 10, 'w', "异常信息: 目标方向和路径属性不一致", 193, u, false},
        {312, 11, 't', "异常信息: 不在目标旋转点上", 193, u, false},
        {312, 12, 'w', "异常信息: 目标点和后退属性不一致", 193, u, false},
        {999, 1, 'w', "", 3, u, false},
    };
    Bench bench;
    for (RowCase const& row : rows) {
        SCOPED_TRACE(std::to_string(row.module) + " " + std::to_string(row.code) + " " + row.mode);
        convoytest::resetConvoyLog();
        // One controller serves all rows, so the flag raised by a roller row has to be lowered
        // again before the next row is judged.
        bench.controller->setPendingException(false);
        // The analysis changes this variable through a reference. Starting each row from working
        // makes an untouched state visible as 3.
        eDevState state = DevWorking;
        AlarmPair const result = bench.controller->analysis_exception(row.module, row.code, row.mode == 't', u, state);
        EXPECT_EQ(result, row.pair);
        EXPECT_EQ(static_cast<int>(state), row.state);
        EXPECT_EQ(bench.controller->pendingException(), row.pending);
        // Only lines logged by the analysis function itself are counted, so messages from other
        // functions cannot satisfy or spoil the check for exactly one line or none.
        std::vector<std::string> const lines = ruvcontrollertest::messagesOf("analysis_exception");
        if (std::string(row.text).empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], row.text);
        }
    }
}

TEST(RuvExceptions, ExceptionStopOverridesEveryRow) {
    Bench bench;
    ruvcontrollertest::setExceptionTable({{1, 1}});
    // The stop is read from the table on an executor message.
    bench.controller->update_robot_message(rcs::RobotMessage());
    ASSERT_TRUE(bench.controller->excStop());
    struct Case {
        char const* label;
        int module;
        int code;
        bool task;
    };
    // The cases cover a pair of zeros, a row that raises a flag, a module without a row and a
    // filtered row that would otherwise give (-1, -1).
    Case const cases[] = {
        {"zero", 0, 0, false}, {"roller", 220, 1, false}, {"unknown", 999, 3, true}, {"filtered", 2, 1, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        eDevState state = DevWorking;
        // The override replaces both results whatever the row decided, but the row is still
        // evaluated first, which is why its side effects remain.
        EXPECT_EQ(bench.controller->analysis_exception(c.module, c.code, c.task, {0, 0}, state), AlarmPair(1, 101));
        EXPECT_EQ(state, DevEmergencyStop);
    }
    EXPECT_TRUE(bench.controller->pendingException()) << "the roller row's flag stays";
}

TEST(RuvExceptions, CameraTimeoutOnlyWhileIdleOrCharging) {
    Bench bench;
    // This is the caller's variable and is separate from the controller's own device state. The
    // filter looks at the latter, so the two are set independently here.
    eDevState state = DevWorking;
    bench.controller->update_dev_state(DevWorking);
    // While the vehicle works the timeout is a real fault: the pair passes through unchanged and
    // no filter line is logged.
    EXPECT_EQ(bench.controller->analysis_warn_exception(68, 2, {68, 6802}, state), AlarmPair(68, 6802));
    EXPECT_TRUE(ruvcontrollertest::messagesOf("analysis_exception").empty());
    bench.controller->update_dev_state(DevIdle);
    // While idle the pair becomes (-1, -1), which the alarm sender drops, and the caller's state
    // is left alone.
    EXPECT_EQ(bench.controller->analysis_warn_exception(68, 2, {68, 6802}, state), AlarmPair(-1, -1));
    EXPECT_EQ(state, DevWorking);
    EXPECT_TRUE(ruvcontrollertest::logged("异常信息: 二维码相机数据超时(过滤)，module:68"));
    // Back to working, so that only the charge flag set next can be the reason for filtering.
    bench.controller->update_dev_state(DevWorking);
    RUV::RuvTaskState::instance()->is_charge(true);
    // The rule holds on the task path as well as the warning path, and for module 73 as well as
    // 68.
    EXPECT_EQ(bench.controller->analysis_task_exception(73, 2, {0, 0}, state), AlarmPair(-1, -1));
    EXPECT_TRUE(ruvcontrollertest::logged("异常信息: 二维码相机数据超时(过滤)，module:73"));
}

TEST(RuvExceptions, AlarmSenderFiltersNegativeMainTypesAndSendsThePosition) {
    Bench bench;
    bench.controller->send_warn_code({-1, -1});
    // A valid second number does not help: the main type alone decides whether the alarm is sent.
    bench.controller->send_warn_code({-1, 2568});
    EXPECT_TRUE(bench.node.linesStartingWith("alarm").empty());
    EXPECT_TRUE(ruvcontrollertest::logged("filtered alarm (-1, 2568): negative main alarm type, not sent"));
    // Zero is the lowest main type that is sent. No pose has been given yet, so the position in
    // this alarm is 0 0.
    bench.controller->send_warn_code({0, 0});
    // Millimetres truncated towards zero, as the state report of the same pose carries them.
    algo::RobotState pose;
    // 1.2345 m is 1234.5 mm and is sent as 1234; -0.5006 m is -500.6 mm and is sent as -500, where
    // rounding would give -501.
    pose.x = 1.2345;
    pose.y = -0.5006;
    bench.controller->update_robot_state(pose);
    bench.controller->send_warn_code({110, 22001});
    EXPECT_EQ(bench.node.linesStartingWith("alarm"),
              (std::vector<std::string>{"alarm 0 0 1 0 0", "alarm 110 22001 1 1234 -500"}));
    // The report and the alarm must convert the pose in the same way, or the receiver would see
    // two positions for one moment.
    RUV::RealInfo const report = bench.controller->getRealState();
    EXPECT_EQ(report.real_pos[0], 1234);
    EXPECT_EQ(report.real_pos[1], -500);
}

TEST(RuvExceptions, AlarmBeforeANodeOnlyLogs) {
    Bench bench(0, false);
    // The pair is valid and would be sent with a node bound; here it is dropped with a log line
    // and is not kept for later.
    bench.controller->send_warn_code({1, 101});
    EXPECT_TRUE(ruvcontrollertest::logged("no node yet: alarm (1, 101) not sent"));
    EXPECT_TRUE(bench.node.lines().empty());
}

TEST(RuvExceptions, GearLeverAndBits) {
    struct Case {
        char const* label;
        QVariant word;
        bool closed;
    };
    // Bit 11 or bit 13 alone means not closed, while bit 12 has no influence. Text is converted to
    // a number first, so "2048" acts like 0x0800; text that is no number sets neither bit and
    // reads as closed.
    Case const cases[] = {{"bit 11", QVariant(0x0800), false},
                          {"bit 13", QVariant(0x2000), false},
                          {"bit 12", QVariant(0x1000), true},
                          {"text number", QVariant(QStringLiteral("2048")), false},
                          {"not a number", QVariant(QStringLiteral("x")), true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<int, QVariant> sensors;
        sensors.insert(3, c.word);
        EXPECT_EQ(gearLeverClose(sensors, 3), c.closed);
    }
    // A missing sensor reads as closed too, so closed is also the answer when nothing is known.
    EXPECT_TRUE(gearLeverClose(QMap<int, QVariant>(), 3)) << "no entry";
    std::array<int, 16> bits{};
    // In two's complement -1 has every bit set, so all sixteen entries become 1.
    get_bit(-1, bits);
    for (int b : bits) EXPECT_EQ(b, 1);
    // Only bit 16 is set, one past the end of the array. The zeros also show that each call
    // overwrites the ones left by the call before.
    get_bit(0x10000, bits);
    for (int b : bits) EXPECT_EQ(b, 0);
    // 5 is binary 101, which fixes the order: index 0 is the lowest bit.
    get_bit(5, bits);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[2], 1);
}

}  // namespace
