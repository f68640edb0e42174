// The peripheral-device handlers driven directly: a recording node in place of the socket, a probe
// module on the real bus recording what the handlers publish, and injected clocks for the picker's
// sequence numbers and request time-out.

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "comm_seams.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/BarCodeScanner.h"
#include "yqCommunication/BarCodeScannerResult.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/CommandTables.h"
#include "yqCommunication/LaserHandler.h"
#include "yqCommunication/NewLandRFID.h"
#include "yqCommunication/PickerHandler.h"
#include "yqCommunication/PickerRecords.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// Guards the four containers below, which PeripheralProbe fills and the tests read and clear. The
// mutex is not recursive: periRecord, periCalls, periHas and periCount lock it themselves, so
// calling one of them while already holding it would lock it twice on one thread.
std::mutex g_periMutex;
std::vector<std::string> g_periCalls;
// One map per update_regs call, in call order, so a test can tell a single published report from
// several.
std::vector<std::map<std::string, int>> g_periRegs;
// The tables carried by task_result_extra. The text line in g_periCalls holds only command, result
// and id, so the codes have to be checked here.
std::vector<barCodeScannerResult> g_periCodes;
std::vector<QRDetectorResult> g_periReadings;

void periRecord(std::string text) {
    std::lock_guard<std::mutex> lock(g_periMutex);
    g_periCalls.push_back(std::move(text));
}

// Returns a copy, so callers can loop over the lines without holding the lock while a handler
// publishes.
std::vector<std::string> periCalls() {
    std::lock_guard<std::mutex> lock(g_periMutex);
    return g_periCalls;
}

// Matches a whole line. An expected text must therefore hold every field, for example "task_result
// 2104 -1 slow".
bool periHas(std::string const& call) {
    for (auto const& c : periCalls()) {
        if (c == call) return true;
    }
    return false;
}

// Counts lines by prefix, so "task_result" also counts "task_result_extra ..." lines. A scanner
// start and stop, recorded as "task_result 234 0 s" and "task_result_extra 235 0 e", count as 2.
int periCount(std::string const& prefix) {
    int n = 0;
    for (auto const& c : periCalls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// What the robot's modules register for the device handlers, recorded as lines.
class PeripheralProbe : public framework::ModuleImpl {
public:
    // These interface names are what the handlers publish to, and each member turns one call into
    // one line of text. A new kind of publication needs both a registration here and a member that
    // records it, otherwise no test can see it.
    explicit PeripheralProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task_result", &PeripheralProbe::task_result, this);
        register_interface("task_result_extra", &PeripheralProbe::task_result_extra, this);
        register_interface("set::data_pool", &PeripheralProbe::data_pool, this);
        register_interface("update_regs", &PeripheralProbe::update_regs, this);
        register_interface("exception", &PeripheralProbe::exception, this);
        register_interface("task", &PeripheralProbe::task, this);
        register_interface("qr_detect", &PeripheralProbe::qr_detect, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void task_result(int command, int result, std::string const& id) {
        periRecord("task_result " + std::to_string(command) + " " + std::to_string(result) + " " + id);
    }
    // The line is recorded before the lock is taken, because periRecord locks the same mutex.
    // update_regs and qr_detect keep the same order.
    void task_result_extra(int command, int result, std::string const& id, VosVariant const& extra) {
        periRecord("task_result_extra " + std::to_string(command) + " " + std::to_string(result) + " " + id);
        std::lock_guard<std::mutex> lock(g_periMutex);
        // An extra of another type adds no entry, so the tests' check on the size of g_periCodes
        // also checks the type that was published.
        if (extra.IsType<barCodeScannerResult>()) g_periCodes.push_back(extra.Data<barCodeScannerResult>());
    }
    void data_pool(std::string const& key, std::string const& value) { periRecord("pool " + key + "=" + value); }
    void update_regs(std::map<std::string, int> const& regs) {
        periRecord("update_regs");
        std::lock_guard<std::mutex> lock(g_periMutex);
        g_periRegs.push_back(regs);
    }
    void exception(int code, int level) {
        periRecord("exception " + std::to_string(code) + " " + std::to_string(level));
    }
    void task(stTask const& t) { periRecord("task " + std::to_string(t.command) + " " + t.task_id); }
    void qr_detect(QRDetectorResult const& r) {
        periRecord("qr_detect");
        std::lock_guard<std::mutex> lock(g_periMutex);
        g_periReadings.push_back(r);
    }
};

// Registers the factory under the probe's name during static initialisation, which lets
// SetUpTestSuite load the module by that name.
common::ClassRegistrar<framework::MemModuleFactory> const g_peripheralProbe(
    "PeripheralProbe", [](QString const& name) -> framework::ModuleImpl* { return new PeripheralProbe(name); });

// Stands in for the client socket: keeps every value the handler sends.
class PeriSentNode : public CommNode {
public:
    // The record describes a client link of the given protocol. No socket is needed for it, since
    // send_data below keeps the values in memory.
    explicit PeriSentNode(int protocol) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = 9100;
        record.type = 2;
        record.mode = comm::MODE_CLIENT;
        record.protocol = protocol;
        setConfig(record);
    }
    // The client argument is ignored: the tests check what was sent and in which order, not to
    // whom.
    int send_data(VosVariant const& value, unsigned long /*client*/) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        return 0;
    }
    // A copy taken under the lock. A handler may go on sending without invalidating what the test
    // is looking at.
    std::vector<VosVariant> sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    std::mutex m_lock;
    std::vector<VosVariant> values;
};

stTask periTask(int command, std::string const& id, std::string const& params = "") {
    stTask t;
    t.command = command;
    t.task_id = id;
    t.params = params;
    return t;
}

class PeripheralHandlers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        // The probe is loaded once and stays loaded across tests. The check keeps a repeated
        // set-up of the suite in the same process from loading it twice.
        if (!framework::ModuleLoader::contains("PeripheralProbe"))
            framework::ModuleLoader::load("PeripheralProbe", QString());
    }
    // The recorders are globals that outlive a test, so each test starts by emptying them along
    // with the recorded log lines.
    void SetUp() override {
        commtest::clearRecorded();
        std::lock_guard<std::mutex> lock(g_periMutex);
        g_periCalls.clear();
        g_periRegs.clear();
        g_periCodes.clear();
        g_periReadings.clear();
    }
    // The options capture the fixture, so a change to wallUs or steadyMs in a test is seen at the
    // handler's next clock reading. A handler built from them must not outlive the fixture; the
    // tests keep it as a local variable.
    PickerHandlerOptions pickerClocks() {
        PickerHandlerOptions o;
        o.wallUs = [this] { return wallUs; };
        // A fixed value, so that the timestamp of a published reading can be compared exactly
        // (1234).
        o.wallMs = [] { return std::uint64_t{1234}; };
        o.steadyMs = [this] { return steadyMs; };
        o.requestTimeoutMs = 5000;
        o.maxPositionOffset = 1.0;
        return o;
    }
    // Looks for a line of the "picker" category that starts with the prefix. A negative level
    // accepts every level, and an empty prefix matches any picker line, which is how a test shows
    // that nothing was logged.
    static bool pickerLogged(std::string const& prefix, int level = -1) {
        for (auto const& line : commtest::logs()) {
            if (line.category == "picker" && line.text.rfind(prefix, 0) == 0 && (level < 0 || line.level == level)) {
                return true;
            }
        }
        return false;
    }
    // Feeds the sequence numbers. It stands still unless a test moves it, so two requests in a row
    // see the same microsecond.
    std::uint64_t wallUs = 1000000;
    // Feeds the request time-out, separately from the wall clock, so that a test can move one
    // without the other.
    std::int64_t steadyMs = 0;
};

// ASSERT macros need a function that returns void, so this one uses EXPECT and returns a default
// request when nothing was sent. That keeps back() away from an empty vector.
picker::Request lastRequest(PeriSentNode& node) {
    auto const sent = node.sent();
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return {};
    EXPECT_TRUE(sent.back().IsType<picker::Request>());
    return sent.back().Data<picker::Request>();
}

// ---- picker ----

TEST_F(PeripheralHandlers, PickerTasksBecomeTheirRequests) {
    // All cases share one handler and one node, so the checks below work on differences in the
    // number of sent values, and the requests pile up as pending until the last check.
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    // The pose has to be set before the tasks: each request carries the last pose the handler was
    // given, and the loop compares it with 1.0, 2.0 and 0.3.
    handler.update_loc_state(algo::RobotState({1.0, 2.0, 0.3}, {}, 0));
    struct Case {
        char const* label;
        int command;
        std::string params;
        int msgType;
        std::function<void(picker::Request const&)> check;
    };
    std::vector<Case> const cases = {
        {"outer pick", 2104, R"({"x":1500,"y":-200,"theta":90,"height":300,"opType":1,"binType":2})", 90,
         [](picker::Request const& r) {
             // The task's integers are scaled on the way out: x 1500 becomes 1.5 and y -200
             // becomes -0.2, while theta 90 degrees becomes pi/2 radians. The height is not
             // scaled, 300 stays 300.0.
             EXPECT_DOUBLE_EQ(r.targetPosition.x, 1.5);
             EXPECT_DOUBLE_EQ(r.targetPosition.y, -0.2);
             EXPECT_NEAR(r.targetPosition.theta, 1.5707963267949, 1e-12);
             EXPECT_EQ(r.targetHeight, 300.0);
             EXPECT_EQ(r.opType, 1);
             EXPECT_EQ(r.binType, 2);
         }},
        {"reset", 2101, "", 3, [](picker::Request const& r) { EXPECT_TRUE(r.settings.empty()); }},
        {"resume", 2102, "", 6,
         [](picker::Request const& r) {
             // The ASSERT guards the index below it. Inside a lambda it leaves only the lambda, so
             // the remaining cases still run.
             ASSERT_EQ(r.settings.size(), 1u);
             EXPECT_EQ(r.settings[0].node, "system::action");
             EXPECT_EQ(r.settings[0].value, "recovery");
         }},
        {"inner pick", 2103, R"({"srcTrayType":1,"srcTrayId":4,"dstTrayType":2,"dstTrayId":5})", 80,
         [](picker::Request const& r) {
             // The parameters hold no opType for this command; the handler sets 3 itself. The tray
             // ids and types are all different, so a swap of source and destination or of id and
             // type would show.
             EXPECT_EQ(r.opType, 3);
             EXPECT_EQ(r.srcTray.id, 4);
             EXPECT_EQ(r.srcTray.type, 1);
             EXPECT_EQ(r.dstTray.id, 5);
             EXPECT_EQ(r.dstTray.type, 2);
         }},
        {"prepare", 2105, R"({"liftPosition":700,"forkRotationPosition":180})", 100,
         [](picker::Request const& r) {
             // One task value fills both ends of a range: liftPosition 700 gives maximum and
             // minimum 700, and forkRotationPosition 180 degrees gives pi for both.
             EXPECT_EQ(r.preconditions.liftPositionMax, 700.0);
             EXPECT_EQ(r.preconditions.liftPositionMin, 700.0);
             EXPECT_NEAR(r.preconditions.forkRotationPositionMax, 3.14159265358974, 1e-12);
             EXPECT_NEAR(r.preconditions.forkRotationPositionMin, 3.14159265358974, 1e-12);
         }},
        {"stop", 2106, "", 5, [](picker::Request const& r) { EXPECT_EQ(r.stopType, 10); }},
        {"init", 2107, "", 0, [](picker::Request const& r) { EXPECT_EQ(r.stopType, 0); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t const before = node.sent().size();
        handler.get_pelmar_task(periTask(c.command, std::string("t-") + c.label, c.params));
        ASSERT_EQ(node.sent().size(), before + 1);
        picker::Request const r = lastRequest(node);
        EXPECT_EQ(r.msgType, c.msgType);
        // The sequence number doubles as the request's time stamp, so both fields have to come
        // from the same value and not from two clock readings.
        EXPECT_EQ(r.seqNum, r.timeStamp);
        EXPECT_DOUBLE_EQ(r.position.x, 1.0);
        EXPECT_DOUBLE_EQ(r.position.y, 2.0);
        EXPECT_DOUBLE_EQ(r.position.theta, 0.3);
        c.check(r);
    }
    // No response was delivered, so each of the seven requests must still be pending.
    EXPECT_EQ(handler.pendingCount(), cases.size());
}

TEST_F(PeripheralHandlers, PickerCommandsOutsideTheTableSendNothing) {
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    // 2108 is reported as unknown at level 3, whereas 2200 and 502 below are passed over without a
    // log line. None of the three gives a task result or a request.
    handler.get_pelmar_task(periTask(2108, "a"));
    EXPECT_TRUE(pickerLogged("unkown command :2108", 3));
    commtest::clearRecorded();
    handler.get_pelmar_task(periTask(2200, "b"));
    handler.get_pelmar_task(periTask(502, "c"));
    EXPECT_FALSE(pickerLogged(""));
    EXPECT_TRUE(node.sent().empty());
    EXPECT_EQ(periCount("task_result"), 0);
}

TEST_F(PeripheralHandlers, PickerTaskWithUnreadableParametersFailsAndSendsNothing) {
    struct Case {
        char const* label;
        int command;
        std::string params;
    };
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    // Each label is also the task id, so the expected result line belongs to exactly one case. The
    // parameters fail in different ways: no JSON at all, an empty text, an array in place of an
    // object, a string for a number, and 1.5 where an integer is wanted. All of them end in result
    // -2.
    for (Case const& c :
         {Case{"not json", 2104, "oops"}, Case{"empty", 2104, ""}, Case{"array", 2105, "[1]"},
          Case{"wrong type", 2103, R"({"srcTrayId":"x"})"}, Case{"float for int", 2104, R"({"x":1.5})"}}) {
        SCOPED_TRACE(c.label);
        handler.get_pelmar_task(periTask(c.command, c.label, c.params));
        EXPECT_TRUE(periHas("task_result " + std::to_string(c.command) + " -2 " + c.label));
    }
    EXPECT_TRUE(node.sent().empty());
    // The refusal must come before the request is entered as pending. An entry left behind would
    // later time out and give the same task a second result.
    EXPECT_EQ(handler.pendingCount(), 0u);
}

TEST_F(PeripheralHandlers, PickerTaskWithAParameterOutsideItsBoundFailsAndSendsNothing) {
    struct Case {
        char const* label;
        int command;
        std::string params;
        char const* logged;  // empty: taken and sent
    };
    // The limits themselves are accepted and the values past them refused: y -1000000 is sent and
    // -1000001 is not. The extreme integers check that the range test comes before any conversion
    // could hide them, and the log line has to name the parameter at fault.
    std::vector<Case> const cases{
        {"x 2000 km away", 2104, R"({"x":2000000000,"y":0,"theta":0,"height":300})", "parameter x 2000000000"},
        {"y below the bound", 2104, R"({"x":0,"y":-1000001,"theta":0,"height":300})", "parameter y -1000001"},
        {"theta of many turns", 2104, R"({"x":0,"y":0,"theta":-2147483648,"height":0})", "parameter theta"},
        {"negative height", 2104, R"({"x":0,"y":0,"theta":0,"height":-5})", "parameter height -5"},
        {"negative bin type", 2104, R"({"binType":-1})", "parameter binType -1"},
        {"lift above the bound", 2105, R"({"liftPosition":2147483647,"forkRotationPosition":0})",
         "parameter liftPosition"},
        {"fork turned twice", 2105, R"({"liftPosition":0,"forkRotationPosition":720})",
         "parameter forkRotationPosition"},
        {"negative tray", 2103, R"({"srcTrayType":1,"srcTrayId":-4,"dstTrayType":2,"dstTrayId":5})",
         "parameter srcTrayId -4"},
        {"at the bounds", 2104, R"({"x":1000000,"y":-1000000,"theta":-360,"height":100000})", ""},
        {"prepare at the bounds", 2105, R"({"liftPosition":100000,"forkRotationPosition":360})", ""},
    };
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Empties the log, so that a line from an earlier case cannot satisfy pickerLogged. The
        // bus lines are not cleared here; the label in each keeps the cases apart.
        commtest::clearRecorded();
        std::size_t const before = node.sent().size();
        handler.get_pelmar_task(periTask(c.command, c.label, c.params));
        bool const refused = *c.logged != '\0';
        EXPECT_EQ(node.sent().size(), before + (refused ? 0 : 1));
        EXPECT_EQ(periHas("task_result " + std::to_string(c.command) + " -2 " + c.label), refused);
        if (refused) {
            EXPECT_TRUE(pickerLogged(
                std::string("task ") + c.label + " command " + std::to_string(c.command) + ": " + c.logged, 3));
        }
    }
}

TEST_F(PeripheralHandlers, PickerResponsesGiveTheLow16BitsAsTaskResult) {
    struct Case {
        char const* label;
        std::uint32_t execution;
        int result;
    };
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    // The result is the execution code's low 16 bits: 0x10005 gives 5 and 0xFFFFFFFF gives 65535.
    // The code 0x10000 has only zeros there and is still reported as 1, so it stays distinct from
    // the success case, where the whole code is 0.
    for (Case const& c : {Case{"0x10000", 0x10000u, 1}, Case{"0x10005", 0x10005u, 5}, Case{"-1", 0xFFFFFFFFu, 65535},
                          Case{"zero", 0u, 0}}) {
        SCOPED_TRACE(c.label);
        handler.get_pelmar_task(periTask(2101, c.label));
        picker::Response response;
        response.msgType = picker::MessageType(4);
        // A response finds its task by this sequence number alone, so it has to be read from the
        // request just sent.
        response.seqNum = lastRequest(node).seqNum;
        response.executionResult = static_cast<picker::ErrorType>(c.execution);
        handler.on_data(VosVariant(response), 0);
        EXPECT_TRUE(periHas("task_result 2101 " + std::to_string(c.result) + " " + c.label));
        // The same response again: already answered, no second result.
        handler.on_data(VosVariant(response), 0);
        EXPECT_EQ(periCount("task_result 2101 " + std::to_string(c.result) + " " + c.label), 1);
    }
}

// Pending requests are told apart by their sequence number, so two equal numbers would mix up two
// tasks. The numbers must grow even when the clock stands still at 1000000 or falls back to
// 999990.
TEST_F(PeripheralHandlers, PickerSequenceNumbersStrictlyIncreaseWithinOneMicrosecond) {
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    handler.get_pelmar_task(periTask(2106, "first"));
    handler.get_pelmar_task(periTask(2107, "second"));  // same wall clock microsecond
    wallUs -= 10;                                       // a clock stepped back
    handler.get_pelmar_task(periTask(2101, "third"));
    auto const sent = node.sent();
    ASSERT_EQ(sent.size(), 3u);
    std::uint64_t const s0 = sent[0].Data<picker::Request>().seqNum;
    std::uint64_t const s1 = sent[1].Data<picker::Request>().seqNum;
    std::uint64_t const s2 = sent[2].Data<picker::Request>().seqNum;
    EXPECT_LT(s0, s1);
    EXPECT_LT(s1, s2);
    EXPECT_EQ(handler.pendingCount(), 3u);
    // Answers the three requests in turn and expects each result under its own command and id. A
    // default response carries execution result 0.
    for (auto seq : {s0, s1, s2}) {
        picker::Response r;
        r.seqNum = seq;
        handler.on_data(VosVariant(r), 0);
    }
    for (char const* expected : {"task_result 2106 0 first", "task_result 2107 0 second", "task_result 2101 0 third"}) {
        EXPECT_TRUE(periHas(expected)) << expected;
    }
}

// The time-out is noticed when the handler is next called, here through a pose update; moving
// steadyMs alone changes nothing. With requestTimeoutMs at 5000 the request is still alive after
// 4999 ms and fails with -1 at exactly 5000.
TEST_F(PeripheralHandlers, PickerRequestWithoutResponseTimesOutAndALateAnswerIsOnlyLogged) {
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    // Only x is given. Parameters that are left out do not make a pick fail, unlike parameters of
    // a wrong type.
    handler.get_pelmar_task(periTask(2104, "slow", R"({"x":100})"));
    std::uint64_t const seq = lastRequest(node).seqNum;
    steadyMs += 4999;
    handler.update_loc_state(algo::RobotState({0, 0, 0}, {}, 0));
    EXPECT_EQ(periCount("task_result"), 0);
    steadyMs += 1;
    handler.update_loc_state(algo::RobotState({0, 0, 0}, {}, 0));
    EXPECT_TRUE(periHas("task_result 2104 -1 slow"));
    EXPECT_EQ(handler.pendingCount(), 0u);
    picker::Response late;
    late.seqNum = seq;
    handler.on_data(VosVariant(late), 0);
    // The time-out removed the entry, so the late answer matches nothing and the task keeps its
    // single result of -1.
    EXPECT_EQ(periCount("task_result"), 1);
    EXPECT_TRUE(pickerLogged("no pending request with seqNum " + std::to_string(seq)));
}

// Finger, lift and vision get state 2, which raises no fault, so that the rotation and stretch
// arguments alone decide the level a test sees.
picker::Report periReport(int rotateState, double rotatePos, int stretchState, double stretchPos) {
    picker::Report r;
    r.rotate.state = static_cast<picker::ModuleState>(rotateState);
    r.rotate.position = rotatePos;
    r.stretch.state = static_cast<picker::ModuleState>(stretchState);
    r.stretch.position = stretchPos;
    r.finger.state = picker::ModuleState(2);
    r.lift.state = picker::ModuleState(2);
    r.vision.state = picker::ModuleState(2);
    r.version = "pv-3";
    return r;
}

TEST_F(PeripheralHandlers, PickerReportLevelFollowsTheAxesRule) {
    struct Case {
        char const* label;
        picker::Report report;
        int level;
    };
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    // The level is 1 when the rotation or stretch state is a bad one (0, 1 and 4 are tried here),
    // or when the stretch is past 30 while the rotation is off centre. The limit of 30 is not past
    // itself: 30.0 with a rotation of -0.2 gives 0, 31.0 gives 1. The sign of the rotation does
    // not matter, but a small 0.05 is tolerated.
    for (Case const& c :
         {Case{"extended and turned", periReport(2, -0.2, 2, 31.0), 1},
          Case{"extended, barely turned", periReport(2, 0.05, 2, 31.0), 0},
          Case{"turned, not extended", periReport(2, -0.2, 2, 30.0), 0},
          Case{"rotation state 0", periReport(0, 0.0, 2, 0.0), 1},
          Case{"rotation state 1", periReport(1, 0.0, 2, 0.0), 1},
          Case{"stretch state 4", periReport(2, 0.0, 4, 0.0), 1}, Case{"all well", periReport(3, 0.0, 3, 0.0), 0}}) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> lock(g_periMutex);
            // The checks below look at the first and the last line, so each case has to start from
            // an empty list.
            g_periCalls.clear();
        }
        handler.on_data(VosVariant(c.report), 0);
        ASSERT_FALSE(periCalls().empty());
        // Pins the order of publication too: the level goes out first and the driver version last,
        // with whatever else the report publishes in between.
        EXPECT_EQ(periCalls().front(), "exception 260 " + std::to_string(c.level));
        EXPECT_EQ(periCalls().back(), "pool DeviceDriverVersion=pv-3");
    }
}

TEST_F(PeripheralHandlers, PickerReportFillsRegistersFlagsAndDegrees) {
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    // Positions that are not whole numbers show how the two outputs differ. The integer registers
    // drop the fraction towards zero, so stretch 12.75 becomes 12 and lift -3.9 becomes -3, while
    // the data pool keeps six decimals. The rotation is pooled in degrees: 1.5 * 180 / pi =
    // 85.943669.
    picker::Report r = periReport(4, 1.5, 2, 12.75);
    r.lift.position = -3.9;
    r.finger.leftStatus = 7;
    r.forkDetect = {{2, 0, picker::MaterialSensorStatus(2)}};
    // The first tray has type 1 and status 0 and lands in register 33. The second has type 0, so
    // its status 2 must reach neither register 34 nor exception 148.
    r.trays = {{0, 1, picker::MaterialSensorStatus(0)}, {1, 0, picker::MaterialSensorStatus(2)}};
    handler.on_data(VosVariant(r), 0);
    std::map<std::string, int> regs;
    {
        // The block ends the lock before the loop below, because periHas takes the same mutex.
        std::lock_guard<std::mutex> lock(g_periMutex);
        ASSERT_EQ(g_periRegs.size(), 1u);
        regs = g_periRegs[0];
    }
    struct Reg {
        char const* key;
        int value;
        std::string pool;
    };
    for (Reg const& c :
         {Reg{"20", 4, "4.000000"}, Reg{"21", 57, "85.943669"}, Reg{"22", 2, "2.000000"}, Reg{"23", 12, "12.750000"},
          Reg{"25", 7, "7.000000"}, Reg{"28", -3, "-3.900000"}, Reg{"33", 0, "0.000000"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(regs[c.key], c.value);
        EXPECT_TRUE(periHas(std::string("pool ") + c.key + "=" + c.pool));
    }
    EXPECT_EQ(regs.count("34"), 0u);  // a tray of type 0 changes nothing
    EXPECT_TRUE(periHas("exception 152 1"));
    EXPECT_TRUE(periHas("exception 147 0"));  // the tray, read after the fork sensor, wins
    EXPECT_FALSE(periHas("exception 148 1"));
    // The next report clears the rotation fault; both values went out.
    handler.on_data(VosVariant(periReport(2, 0.0, 2, 0.0)), 0);
    EXPECT_TRUE(periHas("exception 152 0"));
}

TEST_F(PeripheralHandlers, PickerPositionRequestActsOnlyDuringAPickWithinTheBound) {
    struct Case {
        char const* label;
        bool pickPending;
        double x;
        bool acted;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Each case gets its own node and handler, so a pick left pending by one case cannot allow the
    // request of the next. The offset limit is 1.0 to either side: -0.9 passes and 1.5 does not. A
    // NaN makes every ordered comparison false, so a plain "greater than the limit" test would let
    // it through.
    for (Case const& c : {Case{"during a pick", true, 0.3, true}, Case{"no pick pending", false, 0.3, false},
                          Case{"beyond the bound", true, 1.5, false}, Case{"not a number", true, nan, false},
                          Case{"negative within", true, -0.9, true}}) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> lock(g_periMutex);
            g_periCalls.clear();
            g_periReadings.clear();
        }
        PeriSentNode node(15);
        PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
        handler.add_node(&node);
        // The pending pick is what permits the move. The simulated clock does not advance, so it
        // cannot time out before the position request arrives.
        if (c.pickPending) handler.get_pelmar_task(periTask(2104, "pick", R"({"x":1})"));
        picker::Request request;
        request.msgType = picker::MSG_POSITION_REQUEST;
        request.seqNum = 4711;
        request.position.x = c.x;
        handler.on_data(VosVariant(request), 0);
        auto const sent = node.sent();
        ASSERT_FALSE(sent.empty());
        ASSERT_TRUE(sent.back().IsType<picker::Response>());
        picker::Response const reply = sent.back().Data<picker::Response>();
        EXPECT_EQ(reply.msgType, 201);
        EXPECT_EQ(reply.seqNum, 4711u);
        // A refused request is answered as well, with the same message type and sequence number;
        // only the non-zero execution result tells the picker that the robot will not move.
        EXPECT_EQ(reply.executionResult == 0, c.acted);
        EXPECT_EQ(periHas("task 502 502"), c.acted);
        // Taken only after periHas, which locks the same mutex.
        std::lock_guard<std::mutex> lock(g_periMutex);
        ASSERT_EQ(g_periReadings.size(), c.acted ? 1u : 0u);
        if (c.acted) {
            EXPECT_EQ(g_periReadings[0].source, 1);
            EXPECT_EQ(g_periReadings[0].timestamp, 1234u);
            // The requested offset is published with its sign turned, so x 0.3 becomes a reading
            // of -0.3. A y of 0 compares equal to 0.0 even if turning the sign made it -0.0.
            EXPECT_DOUBLE_EQ(g_periReadings[0].pose.x, -c.x);
            EXPECT_EQ(g_periReadings[0].pose.y, 0.0);
        }
    }
}

TEST_F(PeripheralHandlers, PickerPoseRequestIsAnsweredWithTheLastPose) {
    PeriSentNode node(15);
    PickerHandler handler(QStringLiteral("PickerHandler"), pickerClocks());
    handler.add_node(&node);
    handler.update_loc_state(algo::RobotState({4.5, -1.25, 0.75}, {}, 0));
    picker::Request request;
    request.msgType = picker::MSG_POSE_REQUEST;
    request.seqNum = 99;
    handler.on_data(VosVariant(request), 0);
    // Neither message type 7 nor the plain string gets a reply. Both are only logged at level 3,
    // which is why a single value is expected in the node.
    request.msgType = picker::MessageType(7);
    handler.on_data(VosVariant(request), 0);
    handler.on_data(VosVariant(std::string("odd")), 0);
    auto const sent = node.sent();
    ASSERT_EQ(sent.size(), 1u);
    picker::Response const reply = sent[0].Data<picker::Response>();
    EXPECT_EQ(reply.msgType, 203);
    EXPECT_EQ(reply.seqNum, 99u);
    EXPECT_EQ(reply.executionResult, 0u);
    EXPECT_EQ(reply.position.x, 4.5);
    EXPECT_EQ(reply.position.y, -1.25);
    EXPECT_EQ(reply.position.theta, 0.75);
    EXPECT_TRUE(pickerLogged("Unkown request msgType", 3));
    EXPECT_TRUE(pickerLogged("Unkown received message type", 3));
}

TEST_F(PeripheralHandlers, InferTaskStringNamesCommandsOfKnownFamilies) {
    struct Case {
        int code;
        char const* name;
    };
    // There are three outcomes. A known command gives its name, a number within a known family but
    // without a name gives its digits (2100), and a number outside the families gives one fixed
    // text, also when it is negative.
    for (Case const& c : {Case{502, "CMD_QrDock_Down"}, Case{650, "undefine task command"},
                          Case{1850, "undefine task command"}, Case{-5, "undefine task command"}, Case{2100, "2100"},
                          Case{2104, "CMD_PELMAR_OUTER_PICK"}, Case{2107, "CMD_PELMAR_INIT"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(comm::InferTaskString(c.code), c.name);
    }
}

// ---- RFID reader ----

class TypedRfid : public NewLandRFID {
public:
    // Sets the robot type directly, so a test needs no robot configuration. The type decides
    // whether the handler treats the robot as simulated, as "AGVZZ" is below.
    explicit TypedRfid(std::string type) { m_robotType = std::move(type); }
};

// Takes integers because a byte such as 0xE2 does not fit a signed char in a braced list, and
// builds the string byte by byte so that zero bytes stay in it.
std::string rfidRaw(std::vector<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A field left as nullopt counts as absent and not as empty: it appears as null in the published
// JSON.
rfid::RFID rfidRecord(std::optional<std::string> epc, std::optional<std::string> end = std::nullopt) {
    rfid::RFID r;
    r.EPC = std::move(epc);
    r.end = std::move(end);
    return r;
}

TEST_F(PeripheralHandlers, RfidStartOrdersAnInventoryExceptOnASimulatedRobot) {
    struct Case {
        char const* type;
        std::size_t commands;
    };
    // On the simulated type the start still switches scanning on and answers with result 0; only
    // the command to the reader is left out.
    for (Case const& c : {Case{"AGV-1", 1u}, Case{"AGVZZ", 0u}}) {
        SCOPED_TRACE(c.type);
        {
            std::lock_guard<std::mutex> lock(g_periMutex);
            g_periCalls.clear();
        }
        PeriSentNode node(17);
        TypedRfid handler(c.type);
        handler.add_node(&node);
        handler.GetRFIDScanTask(periTask(2203, "go"));
        EXPECT_TRUE(handler.scanning());
        ASSERT_EQ(node.sent().size(), c.commands);
        if (c.commands > 0) {
            EXPECT_EQ(node.sent()[0].Data<rfid::Command>(), rfid::StartScan);
        }
        EXPECT_TRUE(periHas("task_result 2203 0 go"));
        // Reports still count on the simulated robot.
        handler.on_data(VosVariant(rfidRecord(std::string("A"))), 0);
        EXPECT_EQ(handler.list().size(), 1u);
        // A command that is not the reader's own is passed over without an answer, so the count
        // stays at the one result of the start.
        handler.GetRFIDScanTask(periTask(1, "other"));
        EXPECT_EQ(periCount("task_result"), 1);
    }
}

TEST_F(PeripheralHandlers, RfidCountsSightingsAndPublishesValidJson) {
    PeriSentNode node(17);
    TypedRfid handler("AGV");
    handler.add_node(&node);
    handler.GetRFIDScanTask(periTask(2203, "s"));
    std::string const binary = rfidRaw({0xE2, 0x00, 0x22, 0x5C, 0x0A, 0x7F});
    for (int i = 0; i < 3; ++i) handler.on_data(VosVariant(rfidRecord(binary)), 0);
    handler.on_data(VosVariant(rfidRecord(std::string("B"))), 0);
    auto const list = handler.list();
    ASSERT_EQ(list.size(), 2u);
    // The count holds repeats and not sightings: the first report enters a tag with 0, so three
    // reports give 2 and a single one gives 0.
    EXPECT_EQ(list[0].count, 2);
    EXPECT_EQ(list[1].count, 0);
    std::string const json = NewLandRFID::listJson(list);
    EXPECT_EQ(json,
              "[{\"EPC\":\"\\u00E2\\u0000\\\"\\\\\\n\x7F\",\"TID\":null,\"RSSI\":null,\"ant\":null,\"frequency\":null,"
              "\"timestamp\":null,\"phase\":null,\"read_count\":null,\"data\":null,\"end\":null,\"count\":2},"
              "{\"EPC\":\"B\",\"TID\":null,\"RSSI\":null,\"ant\":null,\"frequency\":null,\"timestamp\":null,"
              "\"phase\":null,\"read_count\":null,\"data\":null,\"end\":null,\"count\":0}]");
    // Valid JSON whose strings give back the bytes as code points.
    nlohmann::json const parsed = nlohmann::json::parse(json);
    // The parser returns UTF-8, in which the code point 0xE2 takes the two bytes C3 A2; the other
    // bytes are below 0x80 and come back unchanged.
    std::string const epc = parsed[0]["EPC"].get<std::string>();
    EXPECT_EQ(epc, std::string("\xC3\xA2") + rfidRaw({0x00, 0x22, 0x5C, 0x0A, 0x7F}));
    EXPECT_TRUE(periHas("pool rfid=" + json));
    // Each of the four tag reports publishes the whole list, and the start publishes nothing.
    EXPECT_EQ(periCount("pool rfid="), 4);
}

TEST_F(PeripheralHandlers, RfidEndStartsTheNextInventoryOnlyWhileScanning) {
    PeriSentNode node(17);
    TypedRfid handler("AGV");
    handler.add_node(&node);
    // Before a start, a record with both a tag and an end mark does nothing: no entry in the list
    // and no new inventory.
    handler.on_data(VosVariant(rfidRecord(std::string("A"), std::string(2, '\0'))), 0);  // loop off
    EXPECT_TRUE(node.sent().empty());
    EXPECT_TRUE(handler.list().empty());
    handler.GetRFIDScanTask(periTask(2203, "s"));
    ASSERT_EQ(node.sent().size(), 1u);
    // While scanning, the end mark orders the next inventory, the second value sent. Without an
    // EPC the list is unchanged and is not published.
    handler.on_data(VosVariant(rfidRecord(std::nullopt, std::string(2, '\0'))), 0);  // end without EPC
    EXPECT_EQ(node.sent().size(), 2u);
    EXPECT_EQ(periCount("pool rfid="), 0);
    handler.on_data(VosVariant(std::string("text")), 0);
    EXPECT_EQ(node.sent().size(), 2u);
    // A stop empties and publishes "[]", answered; a start keeps what a start before it listed.
    handler.on_data(VosVariant(rfidRecord(std::string("A"))), 0);
    handler.GetRFIDScanTask(periTask(2203, "again"));
    EXPECT_EQ(handler.list().size(), 1u);
    handler.GetRFIDScanTask(periTask(2204, "halt"));
    EXPECT_FALSE(handler.scanning());
    EXPECT_TRUE(handler.list().empty());
    EXPECT_TRUE(periHas("pool rfid=[]"));
    EXPECT_TRUE(periHas("task_result 2204 0 halt"));
    // A reader may still deliver a tag after the stop. It must not refill the list that was just
    // emptied.
    handler.on_data(VosVariant(rfidRecord(std::string("A"))), 0);
    EXPECT_TRUE(handler.list().empty());
}

// ---- barcode scanner ----

class TypedScanner : public BarCodeScanner {
public:
    explicit TypedScanner(std::string type) { m_robotType = std::move(type); }
};

TEST_F(PeripheralHandlers, ScannerCountsCodesAndTriggersAfterEach) {
    PeriSentNode node(13);
    TypedScanner handler("AGV");
    handler.add_node(&node);
    // A code read while the loop is off still reaches the data pool, but it is not counted and
    // triggers no further read.
    handler.on_data(VosVariant(std::string("early")), 0);  // loop off: pooled only
    EXPECT_TRUE(periHas("pool bar_code=early"));
    EXPECT_TRUE(handler.codes().empty());
    EXPECT_TRUE(node.sent().empty());
    handler.get_barCodeScanner_task(periTask(234, "scan"));
    EXPECT_TRUE(periHas("task_result 234 0 scan"));
    ASSERT_EQ(node.sent().size(), 1u);
    EXPECT_EQ(node.sent()[0].Data<std::string>(), std::string("\x1BZ\r", 3));
    // One trigger from the start and one after each of the four codes make five sends. Codes are
    // used as keys exactly as received, so "CD\r\n" keeps its line end, and AB, read three times,
    // has the count 2.
    for (char const* code : {"AB", "CD\r\n", "AB", "AB"}) handler.on_data(VosVariant(std::string(code)), 0);
    EXPECT_EQ(node.sent().size(), 5u);
    EXPECT_EQ(handler.codes(), (std::map<std::string, int32_t>{{"AB", 2}, {"CD\r\n", 0}}));
    EXPECT_TRUE(periHas("pool bar_code=CD\r\n"));
    bool logged = false;
    // The table line lists each code with its count in map order and ends with a blank.
    for (auto const& line : commtest::logs()) logged |= line.text == "codesmap: AB 2 CD\r\n 0 ";
    EXPECT_TRUE(logged);
    handler.get_barCodeScanner_task(periTask(235, "end"));
    // The stop answers through task_result_extra, because the table has to travel with the result,
    // and empties the table afterwards.
    EXPECT_TRUE(periHas("task_result_extra 235 0 end"));
    EXPECT_TRUE(handler.codes().empty());
    EXPECT_FALSE(handler.scanning());
    EXPECT_EQ(node.sent().size(), 5u);  // no bytes on a stop
    std::lock_guard<std::mutex> lock(g_periMutex);
    ASSERT_EQ(g_periCodes.size(), 1u);
    EXPECT_EQ(g_periCodes[0].codes, (std::map<std::string, int32_t>{{"AB", 2}, {"CD\r\n", 0}}));
}

// 15,000 codes made a table line of 169,550 bytes on every read: the table holds kMaxCodes codes, and the
// table line and the trigger line are rate-limited.
TEST_F(PeripheralHandlers, ScannerTableIsBoundedAndItsLinesRateLimited) {
    PeriSentNode node(13);
    TypedScanner handler("AGV");
    handler.add_node(&node);
    handler.get_barCodeScanner_task(periTask(234, "scan"));
    // Drops the lines of the start, so the totals below cover only the 15001 reads.
    commtest::clearRecorded();
    for (int n = 0; n < 15000; ++n) handler.on_data(VosVariant("code-" + std::to_string(n)), 0);
    handler.on_data(VosVariant(std::string("code-0")), 0);  // a code already counted still counts
    // The limit keeps out new codes only. code-0 entered the table first with 0, and its second
    // reading raises it to 1 although the table is full.
    auto const codes = handler.codes();
    EXPECT_EQ(codes.size(), BarCodeScanner::kMaxCodes);
    EXPECT_EQ(codes.at("code-0"), 1);
    // One trigger from the start, 15000 for the different codes and one for the repeated code.
    // Neither the full table nor the rate limit on log lines may hold back a trigger.
    EXPECT_EQ(node.sent().size(), 15002u) << "every code read triggers the next";
    std::size_t lines = 0;
    std::size_t text = 0;
    bool saidFull = false;
    for (auto const& line : commtest::logs()) {
        if (line.category != "comm") continue;
        ++lines;
        text += line.text.size();
        saidFull |= line.text.rfind("barcode table full (1000 codes)", 0) == 0;
    }
    std::printf("15001 codes read: %zu lines, %zu bytes of log text\n", lines, text);
    EXPECT_TRUE(saidFull);
    // Table, trigger and full-table lines: each class at most its burst.
    EXPECT_LE(lines, 3u * comm::kPeerLineBurst);
    // A full table line is about 10,900 bytes here: 1000 entries such as "code-999 0 " of 9 to 11
    // bytes each. Without the rate limit, 15000 of them would go far past this limit.
    EXPECT_LE(text, 200000u);
}

TEST_F(PeripheralHandlers, ScannerStopAnswersTheTableAlsoEmptyOrSimulated) {
    struct Case {
        char const* type;
        std::map<std::string, int32_t> codes;
    };
    // A real robot that read nothing still answers its stop with an empty table. The simulated
    // type answers with a fixed table, although no code was ever delivered to it, and sends no
    // trigger at the start.
    for (Case const& c : {Case{"AGV", {}}, Case{"AGVZZ", {{"123456", 5}, {"123457", 1}, {"NG", 6}}}}) {
        SCOPED_TRACE(c.type);
        {
            std::lock_guard<std::mutex> lock(g_periMutex);
            g_periCodes.clear();
            g_periCalls.clear();
        }
        PeriSentNode node(13);
        TypedScanner handler(c.type);
        handler.add_node(&node);
        handler.get_barCodeScanner_task(periTask(234, "s"));
        EXPECT_EQ(node.sent().size(), std::string(c.type) == "AGV" ? 1u : 0u);
        handler.get_barCodeScanner_task(periTask(235, "e"));
        handler.get_barCodeScanner_task(periTask(236, "x"));
        // The start and the stop give one line each, the stop's being a task_result_extra line
        // that the prefix also matches. Command 236 adds none.
        EXPECT_EQ(periCount("task_result"), 2);
        std::lock_guard<std::mutex> lock(g_periMutex);
        ASSERT_EQ(g_periCodes.size(), 1u);
        EXPECT_EQ(g_periCodes[0].codes, c.codes);
    }
}

// ---- protocol 14 ----

TEST_F(PeripheralHandlers, LaserHandlerDropsWhatArrivesAndSendsWhatItIsGiven) {
    PeriSentNode node(14);
    LaserHandler handler;
    handler.add_node(&node);
    // Emptied after add_node, so that only what on_data itself logs can make the next check fail.
    commtest::clearRecorded();
    handler.on_data(VosVariant(std::string("bytes")), 0);
    EXPECT_TRUE(commtest::logs().empty());
    EXPECT_TRUE(periCalls().empty());
    // The outward path still works: a value given to set_data reaches the node unchanged, while
    // received data leaves no trace on the bus or in the log.
    handler.set_data(VosVariant(std::string("out")));
    ASSERT_EQ(node.sent().size(), 1u);
    EXPECT_EQ(node.sent()[0].Data<std::string>(), "out");
}

}  // namespace
