// The robot-data handler driven directly: recording nodes in place of the sockets, the bus recorders
// for "task" and "exception".

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <thread>

#include "comm_seams.h"
#include "fleet_probe.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/RobotHandler.h"
#include "yqFramework/ModuleImpl.h"

namespace robot_handler_test {

namespace {

using SignalMap = QMap<QString, QMap<int, QVariant>>;

// Stands in for a socket: keeps what the handler sends.
class SentNode : public CommNode {
public:
    // The handler picks its receivers by type, mode and protocol, so these are parameters. Within
    // a test each node gets its own port, which keeps the configurations distinct.
    SentNode(int type, int mode, int protocol, uint16_t port) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = port;
        record.type = type;
        record.mode = mode;
        record.protocol = protocol;
        record.pattern = comm::PATTERN_PROTO3;
        setConfig(record);
    }
    // Value and client are appended under one lock, so the same index in both lists belongs to the
    // same send. Returning 0 reports success to the handler.
    int send_data(VosVariant const& value, unsigned long client) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        clients.push_back(client);
        return 0;
    }
    // Returns a copy made under the lock, so a test can walk through it while further sends may
    // still arrive.
    std::vector<VosVariant> sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    std::mutex m_lock;
    std::vector<VosVariant> values;
    std::vector<unsigned long> clients;
};

stTask taskFor(std::string robot, std::string id) {
    stTask t;
    t.command = 400;
    t.robot_id = std::move(robot);
    t.task_id = std::move(id);
    return t;
}

// Builds the shape the handler takes for a signal message: a list of exactly two variants, the
// robot name as a QString and then the map of groups. A list with one element is ignored, as the
// signal test shows.
VosVariant signalsFor(std::string const& robot, SignalMap const& map) {
    return VosVariant(std::vector<VosVariant>{VosVariant(QString::fromStdString(robot)), VosVariant(map)});
}

// The recorders are installed once for the suite and emptied before each test. Google Test builds
// a new fixture object per test, so handler_ starts without an identity or nodes, and signal flags
// do not carry over.
class RobotHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        commtest::installFleetProbe();
    }
    void SetUp() override {
        commtest::clearRecorded();
        commtest::clearFleetProbe();
    }
    std::vector<std::string> taskIds() {
        std::vector<std::string> ids;
        for (auto const& t : commtest::tasks()) ids.push_back(t.task_id);
        return ids;
    }
    comm::RobotHandler handler_;
};

// The task ids name the situation, so the recorded list shows which task got through. With no
// identity set both tasks are refused, even the one naming R7; afterwards only an exact match
// passes.
TEST_F(RobotHandlerTest, TaskFilterBeforeAndAfterTheIdentityIsSet) {
    handler_.on_data(VosVariant(taskFor("", "open-before")), 1);
    handler_.on_data(VosVariant(taskFor("R7", "named-before")), 1);
    handler_.set_uuid("R7");
    EXPECT_EQ(handler_.uuid(), "R7");
    handler_.on_data(VosVariant(taskFor("", "open-after")), 1);
    handler_.on_data(VosVariant(taskFor("R7", "mine")), 1);
    handler_.on_data(VosVariant(taskFor("R8", "other")), 1);
    // The trailing blank makes this a different name: the comparison neither trims nor matches
    // prefixes.
    handler_.on_data(VosVariant(taskFor("R7 ", "near miss")), 1);
    EXPECT_EQ(taskIds(), (std::vector<std::string>{"mine"}));
    // A later identity replaces the first.
    handler_.set_uuid("R8");
    handler_.on_data(VosVariant(taskFor("R8", "now-mine")), 1);
    handler_.on_data(VosVariant(taskFor("R7", "no-longer")), 1);
    EXPECT_EQ(taskIds().back(), "now-mine");
    // Two tasks in total, "mine" and "now-mine", so the one for R7 was dropped once the identity
    // had become R8.
    EXPECT_EQ(commtest::tasks().size(), 2u);
}

TEST_F(RobotHandlerTest, TaskNamingNoRobotIsRefusedWithALine) {
    // A relocation from any peer of a shared link, naming no robot, must not move this robot; before
    // the identity is known nothing can be told apart, so everything is refused.
    handler_.on_data(VosVariant(taskFor("", "before-identity")), 1);
    // The first refusal must be logged at once and not held back, and the line has to name the
    // task and its command.
    ASSERT_EQ(commtest::logs().size(), 1u);
    EXPECT_NE(commtest::logs()[0].text.find("task before-identity (command 400) refused"), std::string::npos)
        << commtest::logs()[0].text;
    handler_.set_uuid("R7");
    // A flood is refused whole but logged at most once a second, with the count held back.
    for (int i = 0; i < 500; ++i) handler_.on_data(VosVariant(taskFor("", "anonymous")), 1);
    EXPECT_TRUE(commtest::tasks().empty());
    // The count includes the line from before the identity was set. The remaining allowance covers
    // the flood's own first line and a loop that happens to run across a second.
    EXPECT_LE(commtest::logs().size(), 3u);
    // A task naming another robot stays a silent drop (fleets share links).
    std::size_t const lines = commtest::logs().size();
    handler_.on_data(VosVariant(taskFor("R8", "other")), 1);
    EXPECT_EQ(commtest::logs().size(), lines);
}

TEST_F(RobotHandlerTest, ReportsAreStampedAndReachModeThreeAndTcpFleetClientsOnly) {
    // Three nodes each differ from tcpClient in one deciding property: signalClient in protocol,
    // udpClient in type, server in mode. A report reaching one of them therefore points at the
    // condition that failed.
    SentNode third(1, comm::MODE_THIRD, comm::PROTO_ROBOT_DATA, 9001);
    SentNode tcpClient(2, comm::MODE_CLIENT, comm::PROTO_ROBOT_DATA, 9002);
    SentNode signalClient(2, comm::MODE_CLIENT, comm::PROTO_ROBOT_DATA_SIM, 9003);
    SentNode udpClient(1, comm::MODE_CLIENT, comm::PROTO_ROBOT_DATA, 9004);
    SentNode server(2, comm::MODE_SERVER, comm::PROTO_ROBOT_DATA, 9005);
    for (SentNode* n : {&third, &tcpClient, &signalClient, &udpClient, &server}) handler_.add_node(n);

    handler_.set_uuid("R7");
    handler_.send_task_result(1, 0, "abc");
    stRobotBase base;
    // The handler must overwrite this name with its own identity while leaving the rest of the
    // record, here payloads 3, as the caller set it.
    base.robot_id = "caller's";
    base.payloads = 3;
    handler_.send_base_info(base);
    // The same record is sent twice to show that an unchanged status is not suppressed.
    handler_.send_base_info(base);
    handler_.send_robot_event(stRobotEvent{"x", 5});

    for (SentNode* n : {&third, &tcpClient}) {
        auto const sent = n->sent();
        // One result, two statuses and one event make four values, in the order of the calls
        // above, so the fixed indexes below are valid.
        ASSERT_EQ(sent.size(), 4u);
        stTaskResult const r = sent[0].Data<stTaskResult>();
        EXPECT_EQ(r.task_id, "abc");
        EXPECT_EQ(r.robot_id, "R7");
        EXPECT_EQ(r.command, 1);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(sent[1].Data<stRobotBase>().robot_id, "R7");
        EXPECT_EQ(sent[1].Data<stRobotBase>().payloads, 3);
        EXPECT_EQ(sent[2].Data<stRobotBase>().robot_id, "R7");
        EXPECT_EQ(sent[3].Data<stRobotEvent>().robot_id, "R7");
        EXPECT_EQ(sent[3].Data<stRobotEvent>().event, 5);
        // A report is not an answer to one client: it goes out with the all-ones client number,
        // not with the 1 that these tests pass to on_data.
        EXPECT_EQ(n->clients[0], ~0UL);
    }
    EXPECT_TRUE(signalClient.sent().empty());
    EXPECT_TRUE(udpClient.sent().empty());
    EXPECT_TRUE(server.sent().empty());

    comm::stCommConfig record = third.config();
    bool empty = false;
    handler_.remove_node(record, empty);
    record = tcpClient.config();
    handler_.remove_node(record, empty);
}

// Outgoing reports are treated differently from incoming tasks: a missing identity does not stop
// them, it only leaves robot_id empty.
TEST_F(RobotHandlerTest, ReportsBeforeTheIdentityGoOutWithAnEmptyRobotId) {
    SentNode third(1, comm::MODE_THIRD, comm::PROTO_ROBOT_DATA, 9001);
    handler_.add_node(&third);
    handler_.send_task_result(7, 2, "t");
    ASSERT_EQ(third.sent().size(), 1u);
    EXPECT_EQ(third.sent()[0].Data<stTaskResult>().robot_id, "");
    // Values of other kinds change nothing and send nothing.
    EXPECT_EQ(handler_.set_data(VosVariant(42)), 0);
    EXPECT_EQ(handler_.set_data(VosVariant()), 0);
    handler_.on_data(VosVariant(42), 1);
    handler_.on_data(VosVariant(std::vector<algo::RobotState>(2)), 1);
    handler_.on_data(VosVariant(), 1);
    EXPECT_EQ(third.sent().size(), 1u);
    EXPECT_EQ(handler_.uuid(), "");
    EXPECT_TRUE(commtest::tasks().empty());
    // The fixture's handler_ outlives the local node it was given by address, so the node is taken
    // out before it goes out of scope.
    comm::stCommConfig record = third.config();
    bool empty = false;
    handler_.remove_node(record, empty);
}

TEST_F(RobotHandlerTest, SignalFlagsPersistFromMessageToMessage) {
    handler_.set_uuid("R7");
    struct Case {
        std::string label;
        std::string robot;
        SignalMap map;
        std::vector<std::pair<int, int>> expected;  // all "exception" calls so far
    };
    // Going by the labels, 264 is the stop button and 263 the collision signal. The second number
    // sent is 1 while the stop is on, 2 for a collision alone and 0 for neither. In the second row
    // both are on, since 264 was kept from the first message, and the stop wins. An empty robot
    // name is accepted here, unlike for tasks. Groups are applied in ascending key order, so "b"
    // overrides "a".
    std::vector<Case> const cases = {
        {"stop button pressed", "R7", {{"g", {{264, 1}}}}, {{1, 1}}},
        {"collision only: the stop button still holds", "R7", {{"g", {{263, 1}}}}, {{1, 1}, {1, 1}}},
        {"stop released, collision on", "", {{"g", {{264, 0}, {263, 1}}}}, {{1, 1}, {1, 1}, {1, 2}}},
        {"another robot's signals are silent", "R8", {{"g", {{263, 0}}}}, {{1, 1}, {1, 1}, {1, 2}}},
        {"both off", "R7", {{"a", {{263, 0}}}, {"b", {{264, 0}}}}, {{1, 1}, {1, 1}, {1, 2}, {1, 0}}},
        {"the last group in key order decides", "R7", {{"a", {{264, 1}}}, {"b", {{264, 0}}}},
         {{1, 1}, {1, 1}, {1, 2}, {1, 0}, {1, 0}}},
        {"no key present keeps the flags", "R7", {{"a", {{5, 1}}}}, {{1, 1}, {1, 1}, {1, 2}, {1, 0}, {1, 0}, {1, 0}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        handler_.on_data(signalsFor(c.robot, c.map), 1);
        std::string const printed = testing::internal::GetCapturedStdout();
        // The recorder is not cleared between rows, so each list holds the whole history. A
        // message without either key still adds a call: one is made per accepted message, not per
        // change.
        EXPECT_EQ(commtest::exceptions(), c.expected);
        if (c.robot == "R8") {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed, "m_uuid: R7, exception uuid: " + c.robot + "\n");
        }
    }
    // A list with one element is ignored.
    handler_.on_data(VosVariant(std::vector<VosVariant>{VosVariant(QString("R7"))}), 1);
    // Seven rows, of which the one for R8 is silent, give six calls; the short list must not add a
    // seventh.
    EXPECT_EQ(commtest::exceptions().size(), 6u);
}

TEST_F(RobotHandlerTest, ConcurrentIdentityChangesAndTasksStayConsistent) {
    // Run under ThreadSanitizer this shows the identity guarded; plainly it checks nothing is lost.
    handler_.set_uuid("R7");
    std::atomic<bool> stop{false};
    // The writer keeps storing the value that is already set, so a correct reader sees R7 at any
    // moment. A reader catching a half-written name would refuse a task, and the final count would
    // fall below 2000.
    std::thread writer([&] {
        while (!stop.load()) handler_.set_uuid("R7");
    });
    for (int i = 0; i < 2000; ++i) handler_.on_data(VosVariant(taskFor("R7", "t")), 1);
    // The flag must be set before the join, otherwise the writer loops on and the join does not
    // return.
    stop = true;
    writer.join();
    EXPECT_EQ(commtest::tasks().size(), 2000u);
}

}  // namespace

}  // namespace robot_handler_test
