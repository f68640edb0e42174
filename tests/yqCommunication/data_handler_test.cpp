// The handler base driven directly: node table, fan-out, online check on an injected clock, logging.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comm_seams.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/DataHandler.h"

namespace {

// Shared by all OrderNodes of a test, so that the order of calls across nodes can be compared as
// one list. SetUp empties it, and tests clear it again between sends.
std::vector<std::string> g_calls;

// A node that turns each send and close into a line of text, label first, so an expected value
// such as "a:v:5" names the receiver, the value and the client.
class OrderNode : public CommNode {
public:
    OrderNode(std::string host, int mode, std::string label) : label_(std::move(label)) {
        // Port, type and pattern are the same for every node; only host and mode vary, so two
        // nodes have the same key exactly when these two agree.
        comm::stCommConfig record;
        record.host = std::move(host);
        record.port = 8101;
        record.type = 2;
        record.mode = mode;
        record.pattern = 2;
        setConfig(record);
    }
    int send_data(VosVariant const& value, unsigned long client) override {
        std::string text;
        value.GetData(text);
        g_calls.push_back(label_ + ":" + text + ":" + std::to_string(client));
        return 0;
    }
    void close(unsigned long client) override {
        g_calls.push_back(label_ + ":close:" + std::to_string(client));
    }

private:
    std::string label_;
};

class DataHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        commtest::clearRecorded();
    }
    // A clock in milliseconds that moves only when a test adds to it. It is declared before
    // handler_ because members are initialised in that order and the handler's clock reads it.
    std::int64_t now_ = 1000;
    DataHandler handler_{QStringLiteral("TestHandler"), [this] { return now_; }};
};

// Nodes are added as b, server, a but reached as a, b: the order follows the key, which begins
// with the host, and not the order of adding.
TEST_F(DataHandlerTest, FanOutReachesOneModeInKeyOrder) {
    OrderNode b("10.0.0.2", 1, "b"), a("10.0.0.1", 1, "a"), server("10.0.0.3", 2, "s");
    handler_.add_node(&b);
    handler_.add_node(&server);
    handler_.add_node(&a);
    EXPECT_EQ(a.handler(), &handler_);
    EXPECT_EQ(handler_.send_data(VosVariant(std::string("v")), ~0UL, comm::MODE_CLIENT), 0);
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"a:v:" + std::to_string(~0UL), "b:v:" + std::to_string(~0UL)}));
    g_calls.clear();
    handler_.send_data(VosVariant(std::string("w")), 5, comm::MODE_SERVER);
    EXPECT_EQ(g_calls, std::vector<std::string>{"s:w:5"});
    g_calls.clear();
    // No node has this mode; a send that reaches nobody still answers 0.
    EXPECT_EQ(handler_.send_data(VosVariant(std::string("x")), 5, comm::MODE_THIRD), 0);
    EXPECT_TRUE(g_calls.empty());
    // Unlike send_data, close takes no mode and goes to all three nodes.
    handler_.close(9);
    EXPECT_EQ(g_calls.size(), 3u);
}

// A second node with a taken key does not replace the first: the count stays 1 and sends reach
// only the first. The same host and port in another mode is a different key.
TEST_F(DataHandlerTest, DuplicateKeyKeepsTheFirstNodeAndEmptyAnswers) {
    OrderNode first("10.0.0.1", 1, "first"), second("10.0.0.1", 1, "second"), other("10.0.0.1", 2, "other");
    handler_.add_node(&first);
    handler_.add_node(&second);
    EXPECT_EQ(second.handler(), &handler_);  // still delivers to the handler
    EXPECT_EQ(handler_.nodeCount(), 1);
    handler_.send_data(VosVariant(std::string("v")), 1, comm::MODE_CLIENT);
    EXPECT_EQ(g_calls, std::vector<std::string>{"first:v:1"});

    handler_.add_node(&other);
    struct Step {
        char const* label;
        comm::stCommConfig record;
        bool empty;
        int left;
    };
    // A copy of a real record with another host, so that it matches no key in the table.
    comm::stCommConfig unknown = first.config();
    unknown.host = "10.9.9.9";
    // The steps build on each other: the table starts with two nodes and the flag reports whether
    // it is empty after the call, even when nothing was removed.
    std::vector<Step> const steps = {
        {"unknown key on a full table", unknown, false, 2},
        {"one of two modes", first.config(), false, 1},
        {"last node", other.config(), true, 0},
        {"unknown key on an empty table", unknown, true, 0},
    };
    for (Step s : steps) {
        SCOPED_TRACE(s.label);
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool empty = !s.empty;
        handler_.remove_node(s.record, empty);
        EXPECT_EQ(empty, s.empty);
        EXPECT_EQ(handler_.nodeCount(), s.left);
    }
    // A null node is ignored and not counted.
    handler_.add_comm(nullptr);
    EXPECT_EQ(handler_.nodeCount(), 0);
}

TEST_F(DataHandlerTest, AddAndRemoveWriteOneErrorLevelLineEach) {
    OrderNode node("192.168.1.20", 1, "n");
    handler_.add_node(&node);
    comm::stCommConfig record = node.config();
    bool empty = false;
    handler_.remove_node(record, empty);
    // Waits for the later of the two lines, as log lines may arrive after the call returns; the
    // add line is then checked without waiting.
    ASSERT_TRUE(commtest::waitUntil([] {
        return commtest::hasLog("DataHandler::remove_node, remove node: 192.168.1.20:8101:1:2:2", 3);
    }));
    EXPECT_TRUE(commtest::hasLog("DataHandler::add_comm, add node: 192.168.1.20:8101:1:2:2", 3));
}

TEST_F(DataHandlerTest, OnlineWithinTheWindowOfflineOnceThenOnlineAgain) {
    struct Step {
        char const* label;
        std::int64_t advance;
        int seconds;
        bool online;
    };
    // The advances add up. 19999 ms is still online and one more, exactly 20000, is offline, so
    // the window excludes its end. That offline answer restarts the timer, hence online at 10000
    // and offline again at 20000. A window of zero or less is offline at once.
    std::vector<Step> const steps = {
        {"just made", 0, 20, true},
        {"19.999 s", 19999, 20, true},
        {"20 s exactly", 1, 20, false},
        {"timer restarted by the offline answer", 10000, 20, true},
        {"20 s after the restart", 10000, 20, false},
        {"0 s always offline", 0, 0, false},
        {"negative always offline", 0, -3, false},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.label);
        now_ += s.advance;
        bool online = !s.online;
        handler_.is_online(s.seconds, online);
        EXPECT_EQ(online, s.online);
    }
    // 38 s pass in total, more than the 20 s window, but only 19 s since the restart in the
    // middle.
    now_ += 19000;
    handler_.restart_timer();  // a message arrived
    now_ += 19000;
    bool online = false;
    handler_.is_online(20, online);
    EXPECT_TRUE(online);
}

TEST_F(DataHandlerTest, RobotTypeFromTheBaseRecord) {
    auto& reader = common::ConfigReader::instance();
    // The reader is one instance for the whole process, so the record is removed first, in case
    // another test left one, and again at the end.
    reader.removeConfigByCode(QStringLiteral("Base"));
    handler_.getRobotType();
    EXPECT_EQ(handler_.robotType(), "");
    stRobotConfig base;
    base.robot_type = "AB-ZZ*1";
    reader.setConfigByCode(QStringLiteral("Base"), base);
    // The stored type follows the configuration only when getRobotType() runs again.
    handler_.getRobotType();
    EXPECT_EQ(handler_.robotType(), "AB-ZZ*1");
    reader.removeConfigByCode(QStringLiteral("Base"));
}

}  // namespace
