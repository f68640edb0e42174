// The code tables and the decision table of the dispatch controller's exception analysis.
#include "yqConvoy/RUVController/ExceptionAnalysis.h"

#include <initializer_list>
#include <vector>

// Takes a plain integer so that any number may be passed; one without a case gives an empty text,
// not null. The results are string literals, which the caller must not free. DevChargeFault and
// DevChargerPushedOff share one text, so a text cannot be mapped back to its state.
char const* devStateText(std::int32_t state) {
    switch (state) {
        case DevIdle:
            return "空闲";
        case DevTaskFinished:
            return "任务完成";
        case DevWorking:
            return "工作中";
        case DevArcMoving:
            return "弧线运动";
        case DevLifting:
            return "顶升/下降";
        case DevSelfAdjusting:
            return "自主调整";
        case DevCharging:
            return "充电中";
        case DevForceFinished:
            return "强制完成";
        case DevRollerDocking:
            return "滚筒对接";
        case DevObstacle:
            return "遇障";
        case DevPaused:
            return "暂停";
        case DevEmergencyStop:
            return "急停/设备异常";
        case DevDerailed:
            return "小车脱轨";
        case DevCommandError:
            return "指令错误";
        case DevCargoCodeUnrecognized:
            return "货码未识别";
        case DevCargoCodeMismatch:
            return "货码不匹配";
        case DevLiftFault:
            return "举升异常";
        case DevShelfAngleOffset:
            return "货架角度偏移";
        case DevShelfPositionOffset:
            return "货架位置偏移";
        case DevMaterialOnRack:
            return "料架上有物料";
        case DevTopPlateZeroFailed:
            return "顶板零位检测失败";
        case DevChargeFault:
            return "充电异常";
        case DevChargerPushedOff:
            return "充电异常";
        case DevNoLocalization:
            return "定位失败";
        case DevEmptyStateFault:
            return "空车状态检测异常";
        case DevLoadedStateFault:
            return "载货状态检测异常 ";
        case DevDisplayOpen:
            return "显示屏操作中";
        case DevDockingFailed:
            return "对接失败";
        case DevRollerFault:
            return "滚筒控制异常";
        case DevSpaceLockTempFailed:
            return "锁格暂时失败";
        case DevSpaceLockPermFailed:
            return "锁格永久失败";
        case DevShelfSenseFailed:
            return "货架感应失败";
        case DevArrivalCheckDeviation:
            return "到点校验偏差过大";
        case DevTopPlateLowerFailed:
            return "顶板下降失败";
        case DevPreLoadNavDeviation:
            return "上下料前导航偏差过大";
        case DevManualConfirm:
            return "人工确认";
        case DevEnvironmentDetect:
            return "环境侦测";
        case DevLiftHeightOutOfRange:
            return "举升高度参数超出设备能力";
        default:
            return "";
    }
}

namespace {

// Enters every combination of the given modules and codes with one group number. The key is module
// * 100 + code, which is unique only for codes 0 to 99: module 1 with code 105 would land on 205,
// the key of module 2, code 5. A key entered twice keeps the later group.
void addWarnings(std::map<int, int>& table, std::initializer_list<int> modules, std::initializer_list<int> codes,
                 int group) {
    for (int module : modules) {
        for (int code : codes) table[module * 100 + code] = group;
    }
}

// The key leaves 16 bits for the code, while the stored value, which task_change() hands out,
// leaves 8. Module 3, code 99 is stored under 196707 with the value 867 (3 * 256 + 99). Codes must
// stay below 256 for these values to remain distinct between modules.
void addTasks(std::map<int, int>& table, int module, std::initializer_list<int> codes) {
    for (int code : codes) table[module * 65536 + code] = module * 256 + code;
}

// Both ends are included; a start above the end gives an empty list, so no entry is made.
std::vector<int> codeRange(int from, int to) {
    std::vector<int> codes;
    for (int c = from; c <= to; ++c) codes.push_back(c);
    return codes;
}

// The same keys as addWarnings(), for codes without gaps: module 82 with 1 to 32 fills 8201 to
// 8232.
void addWarningRange(std::map<int, int>& table, std::initializer_list<int> modules, int from, int to, int group) {
    for (int module : modules) {
        for (int code : codeRange(from, to)) table[module * 100 + code] = group;
    }
}

// How a row forms the returned pair.
enum class PairRule { Unchanged, Fixed, FirstNegative };
// Task rows match only when decideException() is called with task true, Warning rows only when it
// is false. One code can mean different things in the two: module 1, code 1 is a lift timeout in a
// task but a pressed emergency stop as a warning.
enum class Mode { Task, Warning, Both };

// Stands in the code column as a marker, so no row can use -1000 as a real code.
constexpr int kAnyNonZero = -1000;  // a row for every code but 0

// The rows fill this struct by position, so reordering or inserting a field means changing every
// row.
struct DecisionRow {
    int module;
    int code;
    Mode mode;
    char const* text;  // nullptr: the row logs nothing
    int state;         // 0: the caller's state is left alone
    // Unchanged keeps the caller's alarm, Fixed replaces both numbers with the row's pair, and
    // FirstNegative sets only the first to -1.
    PairRule rule;
    // Read only under PairRule::Fixed.
    AlarmPair pair;
    // Takes effect only in a row with a text, as the code is added to that text.
    bool appendCode;
    // Copied into the decision as it stands; the table itself keeps no state between calls.
    bool setsPending;
};

// The same pair that task_change() and warning_change() return for an unknown code; the rows
// marked as filtered use it to withdraw the alarm.
constexpr AlarmPair kNone{-1, -1};
// Fills the pair column of rows whose rule does not read it; it is never handed out as an alarm.
constexpr AlarmPair kSame{0, 0};

// The decision table; the camera-timeout row of modules 68, 69, 72 and 73 is applied separately.
DecisionRow const kDecisionRows[] = {
    {1, 1, Mode::Task, "异常信息: 顶升超时", 259, PairRule::Unchanged, kSame, false, false},
    {1, 1, Mode::Warning, "异常信息: 急停拍下", 130, PairRule::Unchanged, kSame, false, false},
    {1, 2, Mode::Both, "异常信息: 碰撞", 130, PairRule::Unchanged, kSame, false, false},
    {1, 3, Mode::Both, "异常信息: 显示屏未合上", 704, PairRule::Unchanged, kSame, false, false},
    {2, 1, Mode::Both, "异常信息: 电机非使能 (过滤)", 0, PairRule::Fixed, kNone, false, false},
    {2, 2, Mode::Task, "异常信息: 充电任务失败，无充电电流", 321, PairRule::Fixed, kNone, false, false},
    {2, 2, Mode::Warning, "异常信息: 刹车 (过滤)", 0, PairRule::Fixed, kNone, false, false},
    {3, 1, Mode::Task, "异常信息: 对接到点角度偏差过大", 711, PairRule::Unchanged, kSame, false, false},
    {3, 2, Mode::Task, "异常信息: 对接到点距离偏差过大", 711, PairRule::Unchanged, kSame, false, false},
    {3, 3, Mode::Task, "异常信息: 对接超时", 711, PairRule::Unchanged, kSame, false, false},
    {3, 3, Mode::Warning, "异常信息: 强行推离充电桩[拍拉急停复位]", 322, PairRule::Unchanged, kSame, false, false},
    {3, 4, Mode::Task, "异常信息: 对接振荡", 711, PairRule::Unchanged, kSame, false, false},
    {3, 4, Mode::Warning, "异常信息: 未检测到充电桩电压", 321, PairRule::Unchanged, kSame, false, false},
    {3, 5, Mode::Task, "异常信息: 对接初始未检测到标记物", 711, PairRule::Unchanged, kSame, false, false},
    {3, 5, Mode::Warning, "异常信息: 未检测到充电桩电流", 321, PairRule::Unchanged, kSame, false, false},
    {3, 6, Mode::Task, "异常信息: 对接初始化失败", 711, PairRule::Unchanged, kSame, false, false},
    {3, 7, Mode::Task, "异常信息: 对接二维码检测超时", 711, PairRule::Unchanged, kSame, false, false},
    {3, 8, Mode::Task, "异常信息: 对接运动量过大", 711, PairRule::Unchanged, kSame, false, false},
    {3, 9, Mode::Task, "异常信息: 对接结果校验失败", 711, PairRule::Unchanged, kSame, false, false},
    {4, 1, Mode::Both, "异常信息: 重定位失败", 384, PairRule::Unchanged, kSame, false, false},
    {4, 2, Mode::Both, "异常信息: 打滑", 2818, PairRule::Unchanged, kSame, false, false},
    {4, 3, Mode::Both, "异常信息: 二维码定位.丢失二维码", 131, PairRule::Fixed, {68, 7102}, false, false},
    {5, 3, Mode::Task, "异常信息: 往小车上料时出现物料校验失败", 0, PairRule::Unchanged, kSame, false, false},
    {5, 29, Mode::Task, "异常信息: 往小车上料时出现物料校验失败", 0, PairRule::Unchanged, kSame, false, false},
    {5, 30, Mode::Task, "异常信息: 往小车上料时出现物料校验失败", 0, PairRule::Unchanged, kSame, false, false},
    {5, 3, Mode::Warning, "异常信息: 近处停障", 65, PairRule::Unchanged, kSame, false, false},
    {5, 29, Mode::Warning, "异常信息: 近处停障", 65, PairRule::Unchanged, kSame, false, false},
    {5, 30, Mode::Warning, "异常信息: 近处停障", 65, PairRule::Unchanged, kSame, false, false},
    {5, 17, Mode::Both, "异常信息: 小车脱轨", 131, PairRule::Unchanged, kSame, false, false},
    {312, 17, Mode::Both, "异常信息: 小车脱轨", 131, PairRule::Unchanged, kSame, false, false},
    {6, 1, Mode::Both, "异常信息: 顶升位置异常", 259, PairRule::Fixed, {6, 601}, false, false},
    {6, 3, Mode::Both, "异常信息: 顶升电机非使能 (过滤)", 0, PairRule::Fixed, kNone, false, false},
    {9, 2, Mode::Task, "异常信息: 到点校验偏差过大", 1282, PairRule::Unchanged, kSame, false, false},
    {10, 1, Mode::Task, "异常信息: 货架检测失败", 257, PairRule::Fixed, {0, 2561}, false, false},
    {10, 2, Mode::Task, "异常信息: 货码不匹配", 258, PairRule::Unchanged, kSame, false, false},
    {10, 3, Mode::Task, "异常信息: 请求锁格失败", 769, PairRule::Unchanged, kSame, false, false},
    {10, 4, Mode::Task, "异常信息: 释放锁格失败", 769, PairRule::Unchanged, kSame, false, false},
    {10, 5, Mode::Task, "异常信息: 平台指令错误", 193, PairRule::Unchanged, kSame, false, false},
    {10, 6, Mode::Task, "异常信息: 二维码对接失败", 257, PairRule::Unchanged, kSame, false, false},
    {10, 7, Mode::Task, "异常信息: 货架角度偏差过大", 260, PairRule::Unchanged, kSame, false, false},
    {10, 8, Mode::Task, "异常信息: 货架位置偏移", 261, PairRule::FirstNegative, kSame, false, false},
    {10, 9, Mode::Task, "异常信息: 背货未识别", 256, PairRule::FirstNegative, kSame, false, false},
    {10, 10, Mode::Task, "异常信息: 非旋转码上转弯任务", 834, PairRule::FirstNegative, kSame, false, false},
    {10, 11, Mode::Task, "异常信息: 空车状态检测异常", 448, PairRule::FirstNegative, kSame, false, false},
    {10, 12, Mode::Task, "异常信息: 载货状态检测异常", 449, PairRule::FirstNegative, kSame, false, false},
    {10, 13, Mode::Task, "异常信息: mqtt服务端无法连接", 0, PairRule::Fixed, {97, 11101}, false, false},
    {10, 14, Mode::Both, "异常信息: 举升高度参数超出设备能力", 3333, PairRule::Fixed, {0, 1299}, false, false},
    {10, 15, Mode::Both, "异常信息: 原地举升位置偏差大", 838, PairRule::Fixed, {0, 3073}, false, false},
    {10, 16, Mode::Both, "异常信息: 未背货架举升在上", 779, PairRule::Fixed, {0, 779}, false, false},
    {10, 17, Mode::Task, "异常信息: 顶板零位检测失败", 263, PairRule::Fixed, {6, 601}, false, false},
    {10, 18, Mode::Both, "异常信息: 下降顶板失败", 837, PairRule::Fixed, {6, 601}, false, false},
    {10, 19, Mode::Both, "异常信息: 充电异常", 321, PairRule::Unchanged, kSame, false, false},
    {10, 20, Mode::Both, "异常信息: 举升异常", 259, PairRule::Unchanged, kSame, false, false},
    {10, 21, Mode::Both, "异常信息: 超重", 259, PairRule::Fixed, {0, 1299}, false, false},
    {10, 22, Mode::Both, "异常信息: 栈板类型不相符", 259, PairRule::Unchanged, kSame, false, false},
    {10, 23, Mode::Both, "异常信息: 点云识别到障碍物", 262, PairRule::Fixed, {110, 20002}, false, false},
    {520, 1, Mode::Both, "异常信息: 点云识别到障碍物", 262, PairRule::Fixed, {110, 20002}, false, false},
    {17, 1, Mode::Both, "异常信息: 激光超时", 3076, PairRule::Unchanged, kSame, false, false},
    {80, 2, Mode::Both, "异常信息: 旋转电机非使能 (过滤)", 0, PairRule::Fixed, kNone, false, false},
    {88, 1, Mode::Both, "异常信息: 对接停障", 65, PairRule::Unchanged, kSame, false, false},
    {110, kAnyNonZero, Mode::Both, "异常信息: 物料检测异常,code:", 261, PairRule::Unchanged, kSame, true, false},
    {118, 1, Mode::Both, "异常信息: 手动控制中", 0, PairRule::Unchanged, kSame, false, false},
    {120, 1, Mode::Both, "异常信息: 等待复位", 130, PairRule::Unchanged, kSame, false, false},
    {220, 1, Mode::Both, "异常信息: 滚筒出现异常", 714, PairRule::Fixed, {110, 22001}, false, true},
    {220, 3, Mode::Both, "异常信息: 卡口传感器检测到物料", 721, PairRule::Fixed, {110, 22003}, false, false},
    {221, kAnyNonZero, Mode::Both, nullptr, 0, PairRule::Unchanged, kSame, false, true},
    {222, 1, Mode::Both, nullptr, 0, PairRule::Fixed, kNone, false, false},
    {260, 1, Mode::Both, "异常信息: 上装禁止底盘运动(过滤)", 0, PairRule::Fixed, kNone, false, false},
    {310, 1, Mode::Both, "异常信息: 里程计超时", 3073, PairRule::Unchanged, kSame, false, false},
    {312, 10, Mode::Both, "异常信息: 目标方向和路径属性不一致", 193, PairRule::Unchanged, kSame, false, false},
    {312, 11, Mode::Both, "异常信息: 不在目标旋转点上", 193, PairRule::Unchanged, kSame, false, false},
    {312, 12, Mode::Both, "异常信息: 目标点和后退属性不一致", 193, PairRule::Unchanged, kSame, false, false},
};

}  // namespace

// Fills both lookup tables once; the lookups are const and only read them. A warning entry maps a
// key to a group that several modules may share, and that group becomes the first number of the
// alarm. A code left out here is reported as (-1, -1), even if the decision table has a row for
// it.
ExceptionChange::ExceptionChange() {
    addWarningRange(warning_, {1}, 1, 3, 1);
    addWarningRange(warning_, {2}, 1, 3, 2);
    addWarningRange(warning_, {3}, 1, 5, 3);
    addWarningRange(warning_, {4}, 1, 6, 4);
    // Listed one by one because the codes have gaps: 4 and 6 to 9 are not entered and so stay
    // unknown.
    addWarnings(warning_, {5}, {3, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 5);
    addWarningRange(warning_, {6}, 1, 4, 6);
    addWarningRange(warning_, {8, 9, 11, 14, 15, 16, 17, 18, 21}, 1, 3, 8);
    addWarningRange(warning_, {57, 58, 61, 64, 65, 66}, 1, 3, 57);
    addWarningRange(warning_, {68, 69, 72, 73}, 1, 4, 68);
    addWarnings(warning_, {71}, {1}, 68);
    addWarnings(warning_, {77}, {1, 2, 4, 5, 6}, 4);
    addWarningRange(warning_, {80}, 1, 3, 6);
    addWarningRange(warning_, {81}, 1, 9, 81);
    addWarningRange(warning_, {82}, 1, 32, 2);
    addWarningRange(warning_, {83}, 1, 3, 81);
    addWarnings(warning_, {88}, {1}, 5);
    addWarnings(warning_, {97}, {1, 2}, 97);
    addWarningRange(warning_, {110}, 1, 5, 110);
    addWarnings(warning_, {111, 116, 117}, {1}, 97);
    addWarnings(warning_, {118}, {1}, 81);
    addWarningRange(warning_, {119}, 1, 3, 81);
    addWarnings(warning_, {120}, {1}, 81);
    addWarnings(warning_, {140}, {1, 2}, 110);
    addWarnings(warning_, {145, 146, 152, 171, 172, 173, 174, 178, 179, 180, 185, 186, 187, 188}, {1}, 110);
    // Written as a finished key: by the formula module * 100 + code it answers for module 189,
    // code 99.
    warning_[18999] = 5;
    addWarnings(warning_, {190}, {1}, 5);
    addWarnings(warning_, {191}, {1, 2}, 5);
    addWarnings(warning_, {192}, {1}, 5);
    addWarningRange(warning_, {200}, 1, 4, 110);
    addWarnings(warning_, {205}, {1}, 110);
    addWarnings(warning_, {206}, {1}, 81);
    addWarningRange(warning_, {220}, 1, 3, 110);
    addWarnings(warning_, {221, 260}, {1}, 110);
    addWarnings(warning_, {300, 310}, {1}, 81);
    addWarnings(warning_, {311}, {1}, 4);
    addWarnings(warning_, {312}, {5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 5);

    // Task codes have a table of their own, and the two differ in content: module 4, code 1 is
    // known as a warning but not as a task code, while module 7 appears only here.
    addTasks(task_, 1, {1});
    addTasks(task_, 2, {1, 2});
    addTasks(task_, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99});
    addTasks(task_, 4, {2, 3, 4, 5, 6, 7, 8, 9, 10});
    addTasks(task_, 5, {2, 5, 6, 18, 19});
    addTasks(task_, 6, {1, 2, 3});
    addTasks(task_, 7, {1, 2, 3, 4});
    addTasks(task_, 8, {1, 2, 3});
    addTasks(task_, 9, {1, 2});
    addTasks(task_, 10, {1, 2, 3, 4, 5, 6, 7});
    addTasks(task_, 12, {1});
    addTasks(task_, 114, {1});
}

AlarmPair ExceptionChange::task_change(int module, int code) const {
    // The mask keeps the code within its 16 bits, so a large or negative one cannot change the
    // module part of the key. Code 65537 is therefore looked up as 1, and -1 as 65535.
    auto const found = task_.find(module * 65536 + (code & 0xFFFF));
    // The first number is 0 for every known task code, the second is the stored value: module 10,
    // code 5 gives (0, 2565).
    return found != task_.end() ? AlarmPair(0, found->second) : AlarmPair(-1, -1);
}

AlarmPair ExceptionChange::warning_change(int module, int code) const {
    // The code is used as given, without a mask, so it has to lie within 0 to 99 for the key to
    // name the right module.
    int const key = module * 100 + code;
    auto const found = warning_.find(key);
    // The second number is the key itself: module 4, code 3 gives (4, 403), while module 77, code
    // 1 gives (4, 7701) from the same group.
    return found != warning_.end() ? AlarmPair(found->second, key) : AlarmPair(-1, -1);
}

// Works from its arguments and the constant table alone, so equal input gives an equal decision.
// For module 4, code 3 with the alarm (4, 403), the matching row sets state 131, replaces the
// alarm with (68, 7102) and supplies the text to log. For module 5, code 3 as a warning, the alarm
// (5, 503) stays and the state becomes 65.
ExceptionDecision decideException(int module, int code, bool task, AlarmPair const& alarm, bool charging,
                                  std::optional<eDevState> devState) {
    ExceptionDecision decision;
    // Set first, so that a code without a row passes the caller's alarm through unchanged.
    decision.alarm = alarm;
    bool const cameraModule = module == 68 || module == 69 || module == 72 || module == 73;
    // Kept out of the table because the outcome depends on charging and the device state, which
    // the rows cannot express.
    if (cameraModule && code == 2) {
        // A camera timeout is dropped while charging or idle. An absent devState does not count as
        // idle, and it is tested before being dereferenced.
        if (charging || (devState && *devState == DevIdle)) {
            decision.logged = true;
            decision.text = "异常信息: 二维码相机数据超时(过滤)，module:" + std::to_string(module);
            decision.alarm = AlarmPair(-1, -1);
        }
        // Returns in both cases: outside charging and idle the alarm goes on as received, with no
        // text and no state.
        return decision;
    }
    for (DecisionRow const& row : kDecisionRows) {
        if (row.module != module) continue;
        // A marker row skips only code 0, any other row every code but its own. Module 110 with
        // code 7 thus matches and logs a text ending in "code:7", while code 0 matches nothing.
        if (row.code == kAnyNonZero ? code == 0 : row.code != code) continue;
        if ((row.mode == Mode::Task && !task) || (row.mode == Mode::Warning && task)) continue;
        // The test also protects the assignment below, since a std::string must not be assigned a
        // null pointer. Module 221 has such a silent row, which still sets setsPending.
        if (row.text != nullptr) {
            decision.logged = true;
            decision.text = row.text;
            if (row.appendCode) decision.text += std::to_string(code);
        }
        // With 0 in the row, decision.state keeps its initial value, so the caller can leave its
        // own state alone.
        if (row.state != 0) decision.state = static_cast<eDevState>(row.state);
        if (row.rule == PairRule::Fixed) decision.alarm = row.pair;
        // The second number survives: an alarm of (0, 50) becomes (-1, 50).
        if (row.rule == PairRule::FirstNegative) decision.alarm.first = -1;
        decision.setsPending = row.setsPending;
        // The first match wins, so a row for one particular code must stand before a marker row of
        // the same module and mode.
        break;
    }
    return decision;
}

// Entry i receives bit i, lowest first: the value 5 sets entries 0 and 2. Bits above 15 are
// ignored, so 65536 gives all zeros, and -1 gives all ones.
void get_bit(int value, std::array<int, 16>& bits) {
    for (int i = 0; i < 16; ++i) bits[static_cast<std::size_t>(i)] = (value >> i) & 1;
}

// False only if bit 11 or bit 13 of the word under the key is set: 2048 and 8192 give false, 4096
// gives true.
bool gearLeverClose(QMap<int, QVariant> const& sensors, int key) {
    auto const found = sensors.constFind(key);
    // A missing key gives the same answer as a word with both bits clear, so the caller cannot
    // tell the two apart. constFind() adds no entry for the key.
    if (found == sensors.constEnd()) return true;
    int word = 0;
    if (found->type() == QVariant::Int) {
        word = found->toInt();
    } else {
        bool ok = false;
        word = found->toInt(&ok);
        // A value that cannot be converted counts as a word with no bit set, which leads to true.
        if (!ok) word = 0;
    }
    std::array<int, 16> bits{};
    get_bit(word, bits);
    return !(bits[11] == 1 || bits[13] == 1);
}
