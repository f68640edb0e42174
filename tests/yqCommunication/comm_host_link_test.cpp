// The fleet and warehouse links of the delivered module with the real data center on the bus: a fleet
// server peer's task for this robot stores its pairs in the data center (task 2211) and results go
// back stamped with the robot's identity; the warehouse's HTTP requests read registers, write them
// through tasks, and bad bodies are refused while the link serves on; the second fleet protocol passes
// messages whole both ways.

#include <httplib.h>

#include <map>

#include "comm_host.h"
#include "kit/fleet_server_peer.h"
#include "kit/loopback_peers.h"
#include "proto/rcs.pb.h"
#include "proto/robotdata.pb.h"
#include "yqCommon/VosVariant.h"

namespace {

using comm_protocol::RobotData;
using commhost::HostTest;
using commtest::waitUntil;

std::string storePairsTask(std::string const& robot, std::string const& id, std::string const& params) {
    RobotData msg;
    msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_TASK);
    auto* task = msg.mutable_robot_task();
    task->set_command(2211);
    task->set_robot_id(robot);
    task->set_robot_task_id(id);
    task->set_params(params);
    return msg.SerializeAsString();
}

// What the data center holds under key: (result, value).
std::pair<int, std::string> dataCenterValue(std::string const& key) {
    std::string value;
    int result = -1;
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Get_Data"), key, value, result);
    return {result, value};
}

bool probeHeardTask(std::string const& id) {
    for (auto const& t : commtest::tasks()) {
        if (t.task_id == id) return true;
    }
    return false;
}

using FleetServerLinkDelivered = HostTest;

TEST_F(FleetServerLinkDelivered, TasksReachTheDataCenterAndResultsGoBack) {
    ASSERT_TRUE(framework::ModuleLoader::contains("Crate"));
    testkit::FleetServerPeer fleet;
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(fleet.port()) +
          "\ntype=2\nmode=1\nprotocol=3\npattern=2\nsticky=true\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("RobotHandler"));
    call("uuid", std::string("R7"));
    ASSERT_TRUE(waitUntil([&] { return fleet.connected(); }));

    // Another robot's task and a task naming no robot store nothing; this robot's task stores its pairs.
    ASSERT_TRUE(fleet.send(storePairsTask("R8", "other", R"({"host_link_other":"x"})")));
    ASSERT_TRUE(fleet.send(storePairsTask("", "open", R"({"host_link_open":"y"})")));
    ASSERT_TRUE(fleet.send(storePairsTask("R7", "mine", R"({"host_link_zone":"A3","host_link_shelf":"12"})")));
    // The bus hands the task to the data center before the probe (name order), and the data center stores
    // the pairs one after the other: wait for all three.
    ASSERT_TRUE(waitUntil([] {
        return dataCenterValue("host_link_shelf").second == "12" && dataCenterValue("host_link_zone").second == "A3" &&
               probeHeardTask("mine");
    }));
    EXPECT_EQ(dataCenterValue("host_link_zone"), std::make_pair(1, std::string("A3")));  // 1: value read
    EXPECT_EQ(dataCenterValue("host_link_other"), std::make_pair(3, std::string()));     // 3: nothing stored
    EXPECT_EQ(dataCenterValue("host_link_open"), std::make_pair(3, std::string()));
    EXPECT_FALSE(probeHeardTask("other"));
    EXPECT_FALSE(probeHeardTask("open"));
    EXPECT_TRUE(commhost::waitLog("RobotHandler: task open (command 2211) refused: it names no robot", "WARN"))
        << commhost::logText();

    // The result goes back over the link with the robot's identity.
    call("task_result", 2211, 0, std::string("mine"));
    auto results = [&] {
        std::vector<RobotData> out;
        for (auto const& f : fleet.frames()) {
            RobotData msg;
            if (msg.ParseFromString(f) && msg.has_robot_task_result()) out.push_back(msg);
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !results().empty(); }));
    EXPECT_EQ(results()[0].robot_task_result().task_id(), "mine");
    EXPECT_EQ(results()[0].robot_task_result().robot_id(), "R7");
    EXPECT_EQ(results()[0].robot_task_result().command(), 2211);
}

TEST_F(FleetServerLinkDelivered, SecondProtocolPassesMessagesWhole) {
    testkit::FleetServerPeer fleet;
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(fleet.port()) +
          "\ntype=2\nmode=1\nprotocol=7\npattern=2\nsticky=true\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("RCSv2"));
    ASSERT_TRUE(waitUntil([&] { return fleet.connected(); }));

    // An acknowledgement reaches the bus as one "robot_message"; a kind the robot only sends is refused.
    rcs_proto3::RobotMessage ack;
    ack.set_robot_id("R7");
    ack.set_sequence(5);
    ack.mutable_heart_beat_ack()->set_beat_count(17);
    ASSERT_TRUE(fleet.send(ack.SerializeAsString()));
    rcs_proto3::RobotMessage notice;
    (*notice.mutable_notice()->mutable_notice())["k"] = "v";
    ASSERT_TRUE(fleet.send(notice.SerializeAsString()));
    ASSERT_TRUE(waitUntil([] { return !commtest::robotMessages().empty(); }));
    EXPECT_TRUE(commhost::waitLog("RCSv2PROTO3 decode : wrong package.")) << commhost::logText();
    auto const got = commtest::robotMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.sequence, 5);
    EXPECT_EQ(got[0].content.Data<rcs::HeartBeatAck>().long_1, 17);

    // A heartbeat sent through the bus arrives whole.
    rcs::RobotMessage beat;
    beat.head.robot_id = "R7";
    rcs::HeartBeat hb;
    hb.connection_id = "c9";
    beat.content = VosVariant(hb);
    call("send_robot_message", beat);
    ASSERT_TRUE(fleet.waitFor([](auto const& frames) { return !frames.empty(); }));
    rcs_proto3::RobotMessage first;
    ASSERT_TRUE(first.ParseFromString(fleet.frames()[0]));
    EXPECT_EQ(first.robot_id(), "R7");
    EXPECT_EQ(first.heart_beat().connection_id(), "c9");
}

using WarehouseLinkDelivered = HostTest;

TEST_F(WarehouseLinkDelivered, RegistersAreReadAndWrittenOverHttpAndBadBodiesRefused) {
    int const port = testkit::freeTcpPort();
    ASSERT_GT(port, 10000);
    start(
        "[Comm1]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=12\npattern=4\nbind_host=127.0.0.1\n"
        "[WCS]\nwrite_timeout=5\n",
        std::to_string(port - 10000));
    ASSERT_TRUE(framework::ModuleLoader::contains("WCS"));
    auto post = [port](std::string const& body) -> std::pair<int, std::string> {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(10, 0);
        auto const r = c.Post("/wcstask", body, "application/json");
        if (!r) return {-1, ""};
        return {r->status, r->body};
    };
    ASSERT_TRUE(waitUntil([&] { return post("{}").first != -1; }));

    call("update_regs", std::map<std::string, int>{{"100", 7}, {"1200", 3}});
    auto r = post(R"({"b_read":true,"m_data":[{"100":0},{"1200":0}],"session_id":5})");
    EXPECT_EQ(r.first, 200);
    EXPECT_EQ(r.second, R"({"b_read":true,"b_success":true,"m_data":[{"100":7},{"1200":3}],"session_id":5})");
    {
        commhost::RegisterResponder responder;
        r = post(R"({"b_read":false,"m_data":[{"100":1}],"session_id":8})");
    }
    EXPECT_EQ(r.first, 200);
    EXPECT_EQ(r.second, R"({"b_read":false,"b_success":true,"m_data":[{"100":1}],"session_id":8})");
    auto const tasks = commtest::tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].command, 1598);
    EXPECT_EQ(tasks[0].params, R"({"100":1})");

    struct Case {
        char const* label;
        std::string body;
    };
    std::vector<Case> const cases = {
        {"invalid JSON", "{\"b_read\":"},
        {"wrong type", R"({"b_read":"x","m_data":[],"session_id":1})"},
        {"no rule", R"({"x":1})"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(post(c.body).first, 406);
    }
    EXPECT_EQ(commtest::tasks().size(), 1u);
    EXPECT_TRUE(commhost::waitLogPrefix("receive message! url:/wcstask method: POST body: {\"x\":1}"))
        << commhost::logText();
    r = post(R"({"b_read":true,"m_data":[{"1200":0}],"session_id":9})");
    EXPECT_EQ(r.first, 200);  // the link serves on
}

}  // namespace
