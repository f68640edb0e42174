// The fleet-server links of the delivered module against fleet-server peers on 127.0.0.1, every frame
// built and read with the plain protocol-buffer classes: a protocol-3 TCP client (sticky frames) and a
// protocol-3 UDP connection of work mode 3 aimed at a loopback "broadcast" setting filter the tasks for
// this robot and carry results and status back stamped with its identity; a protocol-7 TCP client passes
// messages whole both ways and is rebuilt after a silence on the real clock.

#include <functional>
#include <string>
#include <vector>

#include "comm_host.h"
#include "kit/fleet_server_peer.h"
#include "kit/loopback_peers.h"
#include "proto/rcs.pb.h"
#include "proto/robotdata.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/RCSRecords.h"

namespace {

using comm_protocol::RobotData;
using commhost::HostTest;
using commtest::waitUntil;

std::string fleetHostTaskFrame(std::string const& robot, std::string const& id, int points = 0) {
    RobotData msg;
    msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_TASK);
    auto* task = msg.mutable_robot_task();
    task->set_command(400);
    task->set_robot_id(robot);
    task->set_robot_task_id(id);
    for (int i = 0; i < points; ++i) {
        auto* p = task->add_way_points();
        p->set_point_name("P" + std::to_string(i));
        p->mutable_coordinate()->mutable_pose()->set_x(i);
    }
    return msg.SerializeAsString();
}

std::string fleetHostRelocateFrame(std::string const& robot, double x) {
    RobotData msg;
    msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_RELOCATE);
    msg.mutable_relocate()->set_robot_id(robot);
    auto* pose = msg.mutable_relocate()->mutable_reloc_pose();
    pose->set_x(x);
    pose->set_y(2);
    pose->set_theta(0.5);
    pose->set_noise_x(0.1);
    return msg.SerializeAsString();
}

// The RobotData payloads among frames that parse and satisfy pred.
std::vector<RobotData> fleetHostRobotData(std::vector<std::string> const& frames,
                                          std::function<bool(RobotData const&)> const& pred) {
    std::vector<RobotData> out;
    for (auto const& f : frames) {
        RobotData msg;
        if (msg.ParseFromString(f) && pred(msg)) out.push_back(msg);
    }
    return out;
}

bool fleetHostHasTask(std::string const& id) {
    for (auto const& t : commtest::tasks()) {
        if (t.task_id == id) return true;
    }
    return false;
}

using FleetLinksDelivered = HostTest;

TEST_F(FleetLinksDelivered, RobotDataLinksFilterTasksAndReturnResultsAndStatusOverTcpAndUdp) {
    testkit::FleetServerPeer fleet;
    testkit::UdpPeer udpFleet;
    int const udpPort = testkit::freeUdpPort();
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(fleet.port()) +
          "\ntype=2\nmode=1\nprotocol=3\npattern=2\nsticky=true\n"
          "[Comm2]\nhost=127.0.0.1\nport=" +
          std::to_string(udpPort) + "\ntype=1\nmode=3\nprotocol=3\npattern=2\nbroadcast=127.0.0.1:" +
          std::to_string(udpFleet.port()) + "\nallow_peers=127.0.0.1\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("RobotHandler"));
    call("uuid", std::string("R7"));
    ASSERT_TRUE(waitUntil([&] { return fleet.connected(); }));

    // Tasks: for this robot (with its way points), for another robot, a relocation for another robot,
    // junk between frames, an undecodable frame, then a relocation and a map switch for this robot.
    ASSERT_TRUE(fleet.send(fleetHostTaskFrame("R7", "mine", 3)));
    ASSERT_TRUE(fleet.send(fleetHostTaskFrame("R8", "other")));
    ASSERT_TRUE(fleet.send(fleetHostRelocateFrame("R8", 9)));
    ASSERT_TRUE(fleet.sendRaw("junk between frames"));
    ASSERT_TRUE(fleet.send(std::string("\x12\x7f\x01", 3)));
    ASSERT_TRUE(fleet.send(fleetHostRelocateFrame("R7", 1)));
    RobotData sw;
    sw.mutable_switch_map()->set_map_id("site2");
    sw.mutable_switch_map()->set_robot_id("R7");
    ASSERT_TRUE(fleet.send(sw.SerializeAsString()));
    // A task naming no robot is refused: any peer of a shared link could otherwise steer this robot.
    ASSERT_TRUE(fleet.send(fleetHostTaskFrame("", "open")));
    ASSERT_TRUE(fleet.send(fleetHostTaskFrame("R7", "last")));
    ASSERT_TRUE(waitUntil([] { return fleetHostHasTask("last"); }));
    EXPECT_FALSE(fleetHostHasTask("open"));

    auto const tasks = commtest::tasks();
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0].task_id, "mine");
    ASSERT_EQ(tasks[0].way_points.size(), 3u);
    EXPECT_EQ(tasks[0].way_points[2].point_name, "P2");
    EXPECT_EQ(tasks[0].way_points[2].pose.x, 2.0);
    EXPECT_EQ(tasks[1].command, 1);
    auto const reloc = stRelocateExtends::of(tasks[1]);
    ASSERT_NE(reloc, nullptr);
    ASSERT_EQ(reloc->candidates.size(), 1u);
    EXPECT_EQ(reloc->candidates[0].x, 1.0);
    EXPECT_EQ(reloc->candidates[0].cov[0], 0.1);
    EXPECT_EQ(tasks[2].command, 14);
    auto const target = stSwitchMapExtends::of(tasks[2]);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->map_id, "site2");

    // Results and status go back over the TCP link and the mode-3 UDP link, stamped with the identity.
    call("task_result", 14, 0, std::string("switch-1"));
    stRobotBase base;
    base.robot_id = "not mine";
    base.data_pool = {{"k", "v"}};
    for (int i = 0; i < 3; ++i) call("base_info", base);
    ASSERT_TRUE(fleet.waitFor([](auto const& frames) {
        return fleetHostRobotData(frames, [](RobotData const& m) { return m.has_robot_base(); }).size() >= 3 &&
               !fleetHostRobotData(frames, [](RobotData const& m) { return m.has_robot_task_result(); }).empty();
    }));
    auto const results =
        fleetHostRobotData(fleet.frames(), [](RobotData const& m) { return m.has_robot_task_result(); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].data_type(), comm_protocol::RobotData_DataType_ROBOT_TASK_RESULT);
    EXPECT_EQ(results[0].robot_task_result().command(), 14);
    EXPECT_EQ(results[0].robot_task_result().robot_id(), "R7");
    EXPECT_EQ(results[0].robot_task_result().task_id(), "switch-1");
    auto const statuses = fleetHostRobotData(fleet.frames(), [](RobotData const& m) { return m.has_robot_base(); });
    EXPECT_EQ(statuses[0].robot_base().robot_id(), "R7");
    EXPECT_EQ(statuses[0].robot_base().data_pool(), R"({"k":"v"})");

    int udpStatuses = 0;
    int udpResults = 0;
    testkit::Bytes datagram;
    int from = 0;
    while (udpFleet.receive(datagram, from, 2000)) {
        RobotData msg;
        ASSERT_TRUE(msg.ParseFromArray(datagram.data(), static_cast<int>(datagram.size())));
        if (msg.has_robot_base()) {
            ++udpStatuses;
            EXPECT_EQ(msg.robot_base().robot_id(), "R7");
        }
        udpResults += msg.has_robot_task_result();
        if (udpStatuses == 3 && udpResults == 1) break;
    }
    EXPECT_EQ(udpStatuses, 3);
    EXPECT_EQ(udpResults, 1);
    EXPECT_EQ(from, udpPort);

    // Events are refused by the codec: nothing more reaches the wire.
    std::size_t const before = fleet.frames().size();
    call("robot_event", stRobotEvent{"", 3});
    call("task_result", 400, 0, std::string("marker"));
    ASSERT_TRUE(fleet.waitFor([](auto const& frames) {
        return fleetHostRobotData(frames, [](RobotData const& m) {
                   return m.has_robot_task_result() && m.robot_task_result().task_id() == "marker";
               }).size() == 1;
    }));
    EXPECT_EQ(fleet.frames().size(), before + 1);
}

TEST_F(FleetLinksDelivered, SecondProtocolPassesMessagesWholeAndRebuildsAfterSilence) {
    testkit::FleetServerPeer fleet;
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(fleet.port()) +
          "\ntype=2\nmode=1\nprotocol=7\npattern=2\nsticky=true\nonline_check_proto=7\nonline_check_time=3\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("RCSv2"));
    ASSERT_TRUE(waitUntil([&] { return fleet.connected(); }));
    int const firstConnections = fleet.accepted();

    rcs_proto3::RobotMessage ack;
    ack.set_robot_id("R7");
    ack.set_sequence(5);
    ack.mutable_heart_beat_ack()->set_beat_count(17);
    ASSERT_TRUE(fleet.send(ack.SerializeAsString()));
    rcs_proto3::RobotMessage notice;
    (*notice.mutable_notice()->mutable_notice())["k"] = "v";
    ASSERT_TRUE(fleet.send(notice.SerializeAsString()));  // a kind the robot only sends: refused
    ASSERT_TRUE(waitUntil([] { return !commtest::robotMessages().empty(); }));
    ASSERT_TRUE(commhost::waitLog("RCSv2PROTO3 decode : wrong package.")) << commhost::logText();
    auto const got = commtest::robotMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.sequence, 5);
    EXPECT_EQ(got[0].content.Data<rcs::HeartBeatAck>().long_1, 17);

    // Sending: a heartbeat and a task arrive whole.
    rcs::RobotMessage beat;
    beat.head.robot_id = "R7";
    rcs::HeartBeat hb;
    hb.connection_id = "c9";
    hb.noumenon_info.robot_shape.front = 1;
    hb.noumenon_info.robot_shape.back = 2;
    hb.noumenon_info.robot_shape.left = 0.5;
    hb.noumenon_info.robot_shape.right = 1.5;
    beat.content = VosVariant(hb);
    call("send_robot_message", beat);
    rcs::RobotMessage order;
    order.head.sequence = 8;
    rcs::RobotTask task;
    task.task_id = "T1";
    task.points.resize(2);
    task.points[1].topovxlogy_point.name = "B";
    order.content = VosVariant(task);
    call("send_robot_message", order);
    ASSERT_TRUE(fleet.waitFor([](auto const& frames) { return frames.size() >= 2; }));
    auto const frames = fleet.frames();
    rcs_proto3::RobotMessage first;
    ASSERT_TRUE(first.ParseFromString(frames[0]));
    EXPECT_EQ(first.robot_id(), "R7");
    EXPECT_EQ(first.heart_beat().connection_id(), "c9");
    EXPECT_DOUBLE_EQ(first.heart_beat().noumenon_info().robot_shape().radius(), 2.5);
    rcs_proto3::RobotMessage second;
    ASSERT_TRUE(second.ParseFromString(frames[1]));
    EXPECT_EQ(second.sequence(), 8);
    ASSERT_EQ(second.robot_task().point_info_size(), 2);
    EXPECT_EQ(second.robot_task().point_info(1).topovxlogy_point().name(), "B");

    // Silence beyond online_check_time: the link is rebuilt and the peer sees a new connection.
    ASSERT_TRUE(waitUntil([&] { return fleet.accepted() > firstConnections; }, 15000));
    EXPECT_TRUE(commhost::waitLog("detected: RCSv2 offline, reconnect!", "ERROR")) << commhost::logText();
    ASSERT_TRUE(waitUntil([&] { return fleet.connected(); }));
    ASSERT_TRUE(waitUntil([&] {
        fleet.send(ack.SerializeAsString());
        return commtest::robotMessages().size() >= 2;
    }));
}

}  // namespace
