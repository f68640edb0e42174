// The fleet links on the real host: yqRobot in a temporary install tree with the real libyqComm.so and
// logger and a probe module that prints the tasks it hears, a map folder of two maps, and fleet-server
// peers on 127.0.0.1 (a protocol-3 TCP link with sticky frames, a mode-3 UDP link aimed at a loopback
// "broadcast" setting, and a protocol-7 TCP link to a second peer). The robot application sends the identity and the
// status itself and switches maps on the fleet server's order.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/fleet_server_peer.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "proto/rcs.pb.h"
#include "proto/robotdata.pb.h"

namespace {

using comm_protocol::RobotData;

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

std::vector<RobotData> parsedWith(std::vector<std::string> const& frames,
                                  std::function<bool(RobotData const&)> const& pred) {
    std::vector<RobotData> out;
    for (auto const& f : frames) {
        RobotData msg;
        if (msg.ParseFromString(f) && pred(msg)) out.push_back(msg);
    }
    return out;
}

class FleetServerLinkHost : public ::testing::Test {
protected:
    void SetUp() override {
        QString const bin = QString::fromStdString(tree.file("bin/"));
        QDir().mkpath(bin + "lib");
        QDir().mkpath(QString::fromStdString(tree.file("home")));
        QDir().mkpath(QString::fromStdString(tree.file("log")));
        QDir().mkpath(QString::fromStdString(tree.file("params/logParams")));
        // The sample's log set-up, so that log/Platform.log and log/comm.log are written.
        for (char const* conf : {"log4cpp_Platform.conf", "log4cpp_comm.conf"}) {
            ASSERT_TRUE(QFile::copy((QString(YQ_SOURCE_PARAMS) + QStringLiteral("/logParams/")) + conf,
                                    QString::fromStdString(tree.file("params/logParams/")) + conf));
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_ROBOT_HOST), bin + "yqRobot"));
        for (char const* module : {"Comm", "Logger"}) {
            QString const name = QStringLiteral("libyq%1.so").arg(QLatin1String(module));
            ASSERT_TRUE(QFile::copy(QString(COMM_LIB_DIR) + name, bin + "lib/" + name)) << module;
        }
        ASSERT_TRUE(QFile::copy(QString(YQ_FLEET_HOST_PROBE), bin + "lib/libyqFleetHostProbe.so"));
        for (char const* map : {"site1", "site2"}) {
            QProcess write;
            write.start(QString(YQ_SIM_PEER),
                        {"--write-map", QString::fromStdString(tree.file("map")), "--map-name", map});
            ASSERT_TRUE(write.waitForFinished(30000));
            ASSERT_EQ(write.exitCode(), 0) << write.readAll().toStdString();
        }
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(20000)) host.kill();
            host.waitForFinished(5000);
        }
    }
    // Starts the robot of the tree (logger, communication module and the fleet probe) from its bin folder and
    // waits until it has connected to the fleet server peer; a fatal failure when it does not.
    void startRobot(testkit::FleetServerPeer& fleet) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.file("home")));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(QString::fromStdString(tree.file("bin")));
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QString::fromStdString(tree.file("bin/yqRobot")), {"--with", "Logger", "Comm", "FleetHostProbe"});
        ASSERT_TRUE(host.waitForStarted(10000));
        ASSERT_TRUE(testkit::waitUntil([&] { return fleet.connected(); }, 20000)) << output();
    }
    std::string output() {
        host.waitForReadyRead(50);
        out += host.readAll().toStdString();
        return out;
    }

    testkit::TempDir tree;
    QProcess host;
    std::string out;
};

TEST_F(FleetServerLinkHost, TasksMapSwitchAndStatusThroughTheRealRobot) {
    testkit::FleetServerPeer fleet;
    testkit::FleetServerPeer rcsFleet;
    testkit::UdpPeer udpFleet;
    int const udpPort = testkit::freeUdpPort();
    for (char const* empty : {"config_FLEETTEST.ini", "config_install_FLEETTEST.ini", "config_user.ini"}) {
        ASSERT_TRUE(testkit::writeFile(tree.file(std::string("params/") + empty), "[Robot]\n"));
    }
    ASSERT_TRUE(testkit::writeFile(
        tree.file("params/config_site.ini"),
        "[Robot]\nrobot_type=FLEETTEST\nuuid=R7\nmap_path=../map/site1\nneed_map=true\n"
        "[Comm1]\nhost=127.0.0.1\nport=" +
            std::to_string(fleet.port()) +
            "\ntype=2\nmode=1\nprotocol=3\npattern=2\nsticky=true\n"
            "[Comm2]\nhost=127.0.0.1\nport=" +
            std::to_string(udpPort) +
            "\ntype=1\nmode=3\nprotocol=3\npattern=2\nbroadcast=127.0.0.1:" + std::to_string(udpFleet.port()) +
            "\nallow_peers=127.0.0.1\n"
            "[Comm3]\nhost=127.0.0.1\nport=" +
            std::to_string(rcsFleet.port()) + "\ntype=2\nmode=1\nprotocol=7\npattern=2\nsticky=true\n"));
    ASSERT_NO_FATAL_FAILURE(startRobot(fleet));

    // The status comes about every 500 ms with the robot's identity, on both links.
    auto statuses = [&] {
        return parsedWith(fleet.frames(), [](RobotData const& m) { return m.has_robot_base(); });
    };
    ASSERT_TRUE(testkit::waitUntil([&] { return statuses().size() >= 4; }, 20000)) << output();
    std::size_t const before = statuses().size();
    ASSERT_TRUE(testkit::waitUntil([&] { return statuses().size() >= before + 8; }, 30000));
    // The period is the median gap between the arrivals of the statuses since then: a loaded machine may
    // hold the peer's reader up and hand it a few statuses at once, which a wall-time span would take for
    // a short period.
    std::vector<double> gaps;
    {
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        for (auto const& f : fleet.timedFrames()) {
            RobotData msg;
            if (msg.ParseFromString(f.payload) && msg.has_robot_base()) arrivals.push_back(f.at);
        }
        for (std::size_t i = before; i < arrivals.size(); ++i)
            gaps.push_back(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
    }
    ASSERT_GE(gaps.size(), 8u);
    std::sort(gaps.begin(), gaps.end());
    double const period = gaps[gaps.size() / 2];
    EXPECT_GT(period, 0.25) << "about 500 ms";
    EXPECT_LT(period, 2.0) << "about 500 ms";
    EXPECT_EQ(statuses().back().robot_base().robot_id(), "R7");
    // The UDP link carries the status too; a status sent before the application gave the identity goes
    // out without it, so the latest datagram counts.
    testkit::Bytes datagram;
    int from = 0;
    RobotData udpStatus;
    ASSERT_TRUE(udpFleet.receive(datagram, from, 5000));
    do {
        ASSERT_TRUE(udpStatus.ParseFromArray(datagram.data(), static_cast<int>(datagram.size())));
    } while (udpFleet.receive(datagram, from, 200));
    EXPECT_EQ(udpStatus.robot_base().robot_id(), "R7");

    // Tasks: this robot's arrives with its way points; another robot's task and relocation do not.
    auto task = [](std::string const& robot, std::string const& id) {
        RobotData msg;
        msg.mutable_robot_task()->set_command(400);
        msg.mutable_robot_task()->set_robot_id(robot);
        msg.mutable_robot_task()->set_robot_task_id(id);
        for (int i = 0; i < 3; ++i) msg.mutable_robot_task()->add_way_points()->set_point_name("P");
        return msg.SerializeAsString();
    };
    auto relocate = [](std::string const& robot, double x) {
        RobotData msg;
        msg.mutable_relocate()->set_robot_id(robot);
        msg.mutable_relocate()->mutable_reloc_pose()->set_x(x);
        msg.mutable_relocate()->mutable_reloc_pose()->set_y(2);
        return msg.SerializeAsString();
    };
    ASSERT_TRUE(fleet.send(task("R8", "other")));
    ASSERT_TRUE(fleet.send(relocate("R8", 9)));
    ASSERT_TRUE(fleet.send(task("R7", "mine")));
    ASSERT_TRUE(fleet.send(relocate("R7", 1)));
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "fleet task 1  R7 0 1.000,2.000,0.000"); }, 10000))
        << output();
    EXPECT_TRUE(has(output(), "fleet task 400 mine R7 3\n"));
    EXPECT_FALSE(has(output(), "other"));
    EXPECT_FALSE(has(output(), "9.000,"));

    // A map switch to the second map: the host switches and the fleet server gets the result.
    RobotData sw;
    sw.mutable_switch_map()->set_map_id("site2");
    sw.mutable_switch_map()->set_robot_id("R7");
    ASSERT_TRUE(fleet.send(sw.SerializeAsString()));
    auto results = [&] {
        return parsedWith(fleet.frames(), [](RobotData const& m) {
            return m.has_robot_task_result() && m.robot_task_result().command() == 14;
        });
    };
    ASSERT_TRUE(testkit::waitUntil([&] { return !results().empty(); }, 20000)) << output();
    EXPECT_TRUE(has(output(), "fleet task 14  R7 0 map site2"));
    EXPECT_EQ(results()[0].robot_task_result().robot_id(), "R7");
    EXPECT_EQ(results()[0].robot_task_result().result(), 0);
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return has(testkit::readFile(tree.file("log/Platform.log")), "Load map ../map/site2"); }, 10000))
        << testkit::readFile(tree.file("log/Platform.log"));

    // The second protocol: an acknowledgement reaches the bus as one "robot_message", and the heartbeat
    // a module sends back through "send_robot_message" reaches the peer whole.
    ASSERT_TRUE(testkit::waitUntil([&] { return rcsFleet.connected(); }, 20000)) << output();
    rcs_proto3::RobotMessage ack;
    ack.set_robot_id("R7");
    ack.set_sequence(5);
    ack.mutable_heart_beat_ack()->set_beat_count(17);
    ASSERT_TRUE(rcsFleet.send(ack.SerializeAsString()));
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "fleet message 5 R7 ack 17\n"); }, 10000)) << output();
    ASSERT_TRUE(rcsFleet.waitFor([](auto const& frames) { return !frames.empty(); }));
    rcs_proto3::RobotMessage beat;
    ASSERT_TRUE(beat.ParseFromString(rcsFleet.frames().front()));
    EXPECT_EQ(beat.robot_id(), "R7");
    EXPECT_EQ(beat.heart_beat().connection_id(), "probe-17");
    std::string const all = output();
    EXPECT_EQ(all.find("fleet message"), all.rfind("fleet message"));  // one message, once
}

// A fleet server that floods the link with frames the robot refuses (bytes that are no RobotData and
// messages that carry no order), a map switch in the middle: comm.log keeps the first refusal lines and
// stays far from its roll-over size, and the Platform line of the switch reaches Platform.log. The comm
// log's roll-over size is cut to 64 KiB here so that an unlimited flood of 20000 lines would turn it over.
class FleetFloodHost : public FleetServerLinkHost {};

TEST_F(FleetFloodHost, RefusedFramesLeaveCommLogSmallAndOtherCategoriesWhole) {
    testkit::FleetServerPeer fleet;
    for (char const* empty : {"config_FLEETTEST.ini", "config_install_FLEETTEST.ini", "config_user.ini"}) {
        ASSERT_TRUE(testkit::writeFile(tree.file(std::string("params/") + empty), "[Robot]\n"));
    }
    ASSERT_TRUE(testkit::writeFile(tree.file("params/config_site.ini"),
                                   "[Robot]\nrobot_type=FLEETTEST\nuuid=R7\nmap_path=../map/site1\nneed_map=true\n"
                                   "[Comm1]\nhost=127.0.0.1\nport=" +
                                       std::to_string(fleet.port()) +
                                       "\ntype=2\nmode=1\nprotocol=3\npattern=2\nsticky=true\n"));
    QFile::remove(QString::fromStdString(tree.file("params/logParams/log4cpp_comm.conf")));
    ASSERT_TRUE(testkit::writeFile(tree.file("params/logParams/log4cpp_comm.conf"),
                                   "log4cpp.rootCategory=ERROR\n"
                                   "log4cpp.category.comm=DEBUG, commFile\n"
                                   "log4cpp.additivity.comm=false\n"
                                   "log4cpp.appender.commFile=RollingFileAppender\n"
                                   "log4cpp.appender.commFile.fileName=../log/comm.log\n"
                                   "log4cpp.appender.commFile.maxFileSize=65536\n"
                                   "log4cpp.appender.commFile.maxBackupIndex=3\n"
                                   "log4cpp.appender.commFile.layout=PatternLayout\n"
                                   "log4cpp.appender.commFile.layout.ConversionPattern=%m%n\n"));
    ASSERT_NO_FATAL_FAILURE(startRobot(fleet));

    RobotData noOrder;
    noOrder.set_data_type(comm_protocol::RobotData_DataType_ROBOT_BASE);
    std::string const refusedKinds[] = {std::string("\xff\xff\xff", 3), noOrder.SerializeAsString()};
    std::string const open("\xff\xfe\xfd\xfc", 4);
    std::string const close("\xef\xee\xed\xec", 4);
    RobotData sw;
    sw.mutable_switch_map()->set_map_id("site2");
    sw.mutable_switch_map()->set_robot_id("R7");
    RobotData last;
    last.mutable_robot_task()->set_command(400);
    last.mutable_robot_task()->set_robot_id("R7");
    last.mutable_robot_task()->set_robot_task_id("last");
    int const kFlood = 20000;
    std::string burst;
    for (int i = 0; i < kFlood; ++i) {
        burst += open + refusedKinds[i % 2] + close;
        if (i == kFlood / 2) burst += open + sw.SerializeAsString() + close;
        if (burst.size() >= 64 * 1024) {
            ASSERT_TRUE(fleet.sendRaw(burst));
            burst.clear();
        }
    }
    ASSERT_TRUE(fleet.sendRaw(burst + open + last.SerializeAsString() + close));
    ASSERT_TRUE(testkit::waitUntil([&] { return has(output(), "fleet task 400 last R7 0\n"); }, 20000)) << output();
    EXPECT_TRUE(has(output(), "fleet task 14  R7 0 map site2"));
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return has(testkit::readFile(tree.file("log/Platform.log")), "Load map ../map/site2"); }, 10000))
        << testkit::readFile(tree.file("log/Platform.log"));
    // The orderly stop writes what the logger still holds, so the files are complete when read.
    host.terminate();
    ASSERT_TRUE(host.waitForFinished(20000));

    std::string const comm = testkit::readFile(tree.file("log/comm.log"));
    std::size_t lines = 0;
    std::size_t refusals = 0;
    std::size_t at = 0;
    while (at < comm.size()) {
        std::size_t const end = std::min(comm.find('\n', at), comm.size());
        ++lines;
        if (comm.find("RobotDataProto3 decode", at) < end) ++refusals;
        at = end + 1;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.file("log/comm.log.1")))) << "comm.log rolled over";
    EXPECT_LT(comm.size(), 16u * 1024u) << lines << " lines";
    EXPECT_LT(lines, 200u);
    EXPECT_GE(refusals, 1u) << comm;
    EXPECT_LE(refusals, 20u) << refusals << " refusal lines of " << kFlood << " refused frames";
    EXPECT_TRUE(has(comm, "RobotDataProto3 decode : parse failed, 3 bytes dropped.")) << comm;
    EXPECT_TRUE(has(testkit::readFile(tree.file("log/Platform.log")), "Load map ../map/site2"));
}

}  // namespace
