// The simulator link (protocol 1) of the delivered module on 127.0.0.1, both ends. On the robot end the
// module connects to a simulator peer of the test, which reads and writes plain SimulateProtocol
// messages in sticky frames: the vehicle configuration goes out (again after a reconnect), speed
// commands follow, and what the simulator sends comes out on the bus as sensor data, while bad and
// mutated frames publish nothing. On the simulator's end a robot peer connects: its configuration is
// announced and answered with its vehicle number, its commands are passed on, its simulated data goes
// back to it, and its departure removes the vehicle. "SimLinkProbe" records the bus calls.

#include <QString>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "proto/simulator.pb.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/SimulatorProto3.h"
#include "yqFramework/ModuleFactories.h"

namespace {

using comm_protocol::SimulateProtocol;
using commhost::HostTest;
using commtest::waitUntil;

std::mutex g_simLinkMutex;
std::vector<std::string> g_simLinkCalls;
std::vector<std::shared_ptr<algo::LaserItem>> g_simLinkScans;
std::vector<algo::RobotState> g_simLinkOdometry;

void simLinkRecord(std::string text) {
    std::lock_guard<std::mutex> lock(g_simLinkMutex);
    g_simLinkCalls.push_back(std::move(text));
}

std::vector<std::string> simLinkCalls() {
    std::lock_guard<std::mutex> lock(g_simLinkMutex);
    return g_simLinkCalls;
}

int simLinkCount(std::string const& text) {
    int n = 0;
    for (auto const& c : simLinkCalls()) n += c == text;
    return n;
}

// Registers the names the simulator handler calls on both ends and records each call as one line.
class SimLinkProbe : public framework::ModuleImpl {
public:
    explicit SimLinkProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("add_to_watcher", &SimLinkProbe::add_to_watcher, this);
        register_interface("feed_dog", &SimLinkProbe::feed_dog, this);
        register_interface("odometry", &SimLinkProbe::odometry, this);
        register_interface("laser", &SimLinkProbe::laser, this);
        register_interface("qr_detect", &SimLinkProbe::qr_detect, this);
        register_interface("task_result", &SimLinkProbe::task_result, this);
        register_interface("add_vehicle", &SimLinkProbe::add_vehicle, this);
        register_interface("remove_vehicle", &SimLinkProbe::remove_vehicle, this);
        register_interface("sim_control_speed", &SimLinkProbe::sim_control_speed, this);
        register_interface("reset_pose", &SimLinkProbe::reset_pose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void add_to_watcher(std::string const& name, int ms) { simLinkRecord("watch " + name + " " + std::to_string(ms)); }
    void feed_dog(std::string const& name) { simLinkRecord("feed_dog " + name); }
    void odometry(algo::RobotState const& s) {
        {
            std::lock_guard<std::mutex> lock(g_simLinkMutex);
            g_simLinkOdometry.push_back(s);
        }
        simLinkRecord("odometry");
    }
    void laser(std::shared_ptr<algo::LaserItem> const& scan) {
        {
            std::lock_guard<std::mutex> lock(g_simLinkMutex);
            g_simLinkScans.push_back(scan);
        }
        simLinkRecord("laser " + std::to_string(scan->location) + " " + std::to_string(scan->scan.size()));
    }
    void qr_detect(QRDetectorResult const& r) { simLinkRecord("qr " + r.qr_info + " " + std::to_string(r.source)); }
    void task_result(int command, int status, std::string const& id) {
        simLinkRecord("task_result " + std::to_string(command) + " " + std::to_string(status) + " " + id);
    }
    void add_vehicle(simulator::stSimulatorConfig const& c) {
        simLinkRecord("add_vehicle " + std::to_string(c.id) + " lasers " + std::to_string(c.lasers.size()));
    }
    void remove_vehicle(unsigned long id) { simLinkRecord("remove_vehicle " + std::to_string(id)); }
    void sim_control_speed(simulator::stSpeed const& s) {
        simLinkRecord("sim_control_speed " + std::to_string(s.id) + " " + std::to_string(s.speed.vx));
    }
    void reset_pose(unsigned long id, algo::orientedpoint<double, double> const& pose) {
        simLinkRecord("reset_pose " + std::to_string(id) + " " + std::to_string(pose.x));
    }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_simLinkProbe(
    "SimLinkProbe", [](QString const& name) -> framework::ModuleImpl* { return new SimLinkProbe(name); });

std::string simLinkFrame(SimulateProtocol const& message) { return testkit::stickyFrame(message.SerializeAsString()); }

bool simLinkWrite(testkit::TcpPeer& peer, std::string const& bytes) {
    return peer.write(testkit::Bytes(bytes.begin(), bytes.end()));
}

SimulateProtocol simLinkOdometry(double x, std::uint64_t stamp) {
    SimulateProtocol m;
    auto* state = m.mutable_odometry();
    state->mutable_pose()->set_x(x);
    state->mutable_pose()->set_y(-2.0);
    state->mutable_pose()->set_theta(0.25);
    state->mutable_speed()->set_vx(0.3);
    m.set_timestamp(stamp);
    return m;
}

// One LaserData per (location, point count), points (i, location) with intensity i.
SimulateProtocol simLinkScans(std::vector<std::pair<int, int>> const& scans, std::uint64_t stamp) {
    SimulateProtocol m;
    for (auto const& [location, points] : scans) {
        auto* data = m.mutable_laser_datas()->add_laser_data();
        data->set_location(location);
        for (int i = 0; i < points; ++i) {
            auto* p = data->add_points();
            p->set_x(i);
            p->set_y(location);
            p->set_z(i);
        }
    }
    m.set_timestamp(stamp);
    return m;
}

// The simulator messages in what a peer received so far (seen collects the bytes across calls).
std::vector<SimulateProtocol> simLinkMessages(testkit::TcpPeer& peer, std::string& seen) {
    testkit::Bytes const more = peer.read(20);
    seen.append(more.begin(), more.end());
    std::vector<SimulateProtocol> out;
    for (std::string const& payload : testkit::cutStickyFrames(seen)) {
        SimulateProtocol m;
        if (m.ParseFromString(payload)) out.push_back(m);
    }
    return out;
}

std::vector<SimulateProtocol> simLinkParsed(std::vector<std::string> const& frames) {
    std::vector<SimulateProtocol> out;
    for (std::string const& payload : frames) {
        SimulateProtocol m;
        if (m.ParseFromString(payload)) out.push_back(m);
    }
    return out;
}

class SimulatorLinkDelivered : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (!framework::ModuleLoader::contains("SimLinkProbe"))
            framework::ModuleLoader::load("SimLinkProbe", QString());
        std::lock_guard<std::mutex> lock(g_simLinkMutex);
        g_simLinkCalls.clear();
        g_simLinkScans.clear();
        g_simLinkOdometry.clear();
    }

    // The robot's end: a client of protocol 1 to the simulator peer, in sticky frames as the robot's
    // simulated chassis makes it.
    void startRobotEnd(int simulatorPort) {
        start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(simulatorPort) +
              "\ntype=2\nmode=1\nprotocol=1\npattern=2\nsticky=true\n");
        ASSERT_TRUE(framework::ModuleLoader::contains("SimulatorHandler"));
    }

    // A vehicle with one lidar at location 1 of five points.
    static simulator::stSimulatorConfig vehicle() {
        simulator::stSimulatorConfig c;
        c.lasers.resize(1);
        c.lasers[0].laserLocation = 1;
        c.lasers[0].point_num = 5;
        c.lasers[0].max_range = 20.0;
        c.driver_params = "wheel_base=0.5";
        c.initial_state = algo::RobotState({2.0, 2.0, 0.0});
        return c;
    }

    // Waits for the next configuration the peer receives; false when none comes.
    static bool waitConfiguration(testkit::TcpPeer& peer, std::string& seen, std::size_t already,
                                  SimulateProtocol* conf) {
        return waitUntil([&] {
            std::vector<SimulateProtocol> got;
            for (auto const& m : simLinkMessages(peer, seen)) {
                if (m.has_conf()) got.push_back(m);
            }
            if (got.size() <= already) return false;
            *conf = got[already];
            return true;
        });
    }
};

TEST_F(SimulatorLinkDelivered, RobotEndSendsItsVehicleAndPublishesWhatTheSimulatorSends) {
    testkit::TcpPeer simulatorPeer;
    startRobotEnd(simulatorPeer.port());
    ASSERT_TRUE(waitUntil([&] { return simulatorPeer.accepted() >= 1; }));

    // The vehicle goes out with its watchdog names registered first.
    call("simulator_configs", vehicle());
    std::string seen;
    SimulateProtocol conf;
    ASSERT_TRUE(waitConfiguration(simulatorPeer, seen, 0, &conf)) << commhost::logText();
    ASSERT_EQ(conf.conf().lasers_size(), 1);
    EXPECT_EQ(conf.conf().lasers(0).location(), 1);
    EXPECT_EQ(conf.conf().lasers(0).point_num(), 5);
    EXPECT_EQ(conf.conf().lasers(0).max_range(), 20.0);
    EXPECT_EQ(conf.conf().driver_params(), "wheel_base=0.5");
    EXPECT_EQ(conf.conf().initial_state().pose().x(), 2.0);
    // (Sent again, with its names, when the link's connected status reaches the handler after the call;
    // that second sending may be between its two names while the counts are read, so they are waited for.)
    EXPECT_GE(simLinkCount("watch Laser1 200"), 1);
    EXPECT_TRUE(waitUntil([] { return simLinkCount("watch Laser1 200") == simLinkCount("watch Odometry 200"); }))
        << simLinkCount("watch Laser1 200") << " against " << simLinkCount("watch Odometry 200");

    // The simulator's answer, then a speed command of the robot.
    SimulateProtocol answer;
    answer.mutable_conf_response()->set_vehicle_id(42);
    ASSERT_TRUE(simLinkWrite(simulatorPeer, simLinkFrame(answer)));
    call("control_speed", algo::RobotSpeed(0.5, 0.0, 0.1));
    SimulateProtocol speed;
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : simLinkMessages(simulatorPeer, seen)) {
            if (m.has_speed()) {
                speed = m;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(speed.speed().vx(), 0.5);
    EXPECT_EQ(speed.speed().w(), 0.1);
    EXPECT_GT(speed.timestamp(), 0u);

    // Odometry, and scans of the lidar, of a location 81 and of the lidar with a wrong point count.
    std::string const data = simLinkFrame(simLinkOdometry(1.5, 1700000000123ull)) +
                             simLinkFrame(simLinkScans({{1, 5}, {81, 5}, {1, 3}}, 1700000000200ull));
    ASSERT_TRUE(simLinkWrite(simulatorPeer, data));
    ASSERT_TRUE(waitUntil([] { return simLinkCount("laser 1 5") == 1 && simLinkCount("odometry") == 1; }));
    EXPECT_TRUE(commhost::waitLogPrefix("SimulatorHandler: scan of location 1 has 3 points, the lidar has 5; dropped"))
        << commhost::logText();
    {
        std::lock_guard<std::mutex> lock(g_simLinkMutex);
        ASSERT_EQ(g_simLinkOdometry.size(), 1u);
        EXPECT_EQ(g_simLinkOdometry[0].x, 1.5);
        EXPECT_EQ(g_simLinkOdometry[0].theta, 0.25);
        EXPECT_EQ(g_simLinkOdometry[0].vx, 0.3);
        EXPECT_EQ(g_simLinkOdometry[0].timestamp, 1700000000123ull);
        ASSERT_EQ(g_simLinkScans.size(), 1u);
        EXPECT_EQ(g_simLinkScans[0]->timestamp, 1700000000200ull);
        EXPECT_EQ(g_simLinkScans[0]->scan[4].x, 4.0);
        EXPECT_EQ(g_simLinkScans[0]->intensity[4], 4.0);
    }
    EXPECT_EQ(simLinkCount("feed_dog Laser1"), 1);
    EXPECT_EQ(simLinkCount("feed_dog Laser81"), 0);
    EXPECT_EQ(simLinkCount("feed_dog Odometry"), 1);

    // A floor-code detector started through a task is answered at once and reports the codes in view.
    stTask detect;
    detect.command = 800;
    detect.sub_command = 3;
    detect.task_id = "q1";
    call("task", detect);
    EXPECT_EQ(simLinkCount("task_result 800 0 q1"), 1);
    SimulateProtocol codes;
    auto& code = (*codes.mutable_code_infos()->mutable_codes())["A1"];
    code.set_x(1.0);
    code.set_y(2.0);
    ASSERT_TRUE(simLinkWrite(simulatorPeer, simLinkFrame(codes)));
    EXPECT_TRUE(waitUntil([] { return simLinkCount("qr A1 3") == 1; }));

    // The simulator drops the link: the robot connects again and sends its vehicle again.
    int const registered = simLinkCount("watch Odometry 200");
    simulatorPeer.dropClient();
    ASSERT_TRUE(waitUntil([&] { return simulatorPeer.accepted() >= 2; }, 20000));
    seen.clear();
    SimulateProtocol again;
    ASSERT_TRUE(waitConfiguration(simulatorPeer, seen, 0, &again));
    EXPECT_EQ(again.conf().lasers(0).point_num(), 5);
    EXPECT_EQ(simLinkCount("watch Odometry 200"), registered + 1);
}

TEST_F(SimulatorLinkDelivered, BadAndMutatedFramesOfAHostileSimulatorPublishNothingAndTheLinkServesOn) {
    testkit::TcpPeer simulatorPeer;
    startRobotEnd(simulatorPeer.port());
    ASSERT_TRUE(waitUntil([&] { return simulatorPeer.accepted() >= 1; }));
    call("simulator_configs", vehicle());
    std::string seen;
    SimulateProtocol conf;
    ASSERT_TRUE(waitConfiguration(simulatorPeer, seen, 0, &conf));

    // Valid messages of the kinds a simulator sends, mutated 3,000 times (bytes flipped, cut, inserted
    // or repeated), each in a frame of its own, and frames that hold no message at all.
    std::vector<std::string> seeds;
    seeds.push_back(simLinkOdometry(1.0, 1700000000000ull).SerializeAsString());
    seeds.push_back(simLinkScans({{1, 5}, {2, 4}}, 1700000000000ull).SerializeAsString());
    SimulateProtocol answer;
    answer.mutable_conf_response()->set_vehicle_id(9);
    seeds.push_back(answer.SerializeAsString());
    SimulateProtocol codes;
    (*codes.mutable_code_infos()->mutable_codes())["B2"].set_x(1.0);
    seeds.push_back(codes.SerializeAsString());
    std::uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::string batch = testkit::stickyFrame("no message") + testkit::stickyFrame(std::string(3000, '\xff'));
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = seeds[next() % seeds.size()];
        switch (next() % 4) {
            case 0:
                for (std::uint32_t k = 0, n = 1 + next() % 4; k < n && !bytes.empty(); ++k)
                    bytes[next() % bytes.size()] = static_cast<char>(next());
                break;
            case 1:
                bytes.resize(next() % (bytes.size() + 1));
                break;
            case 2:
                bytes.insert(next() % (bytes.size() + 1), std::string(1 + next() % 16, static_cast<char>(next())));
                break;
            default:
                if (!bytes.empty()) {
                    std::size_t const from = next() % bytes.size();
                    bytes.insert(next() % (bytes.size() + 1), bytes.substr(from, next() % 64));
                }
        }
        batch += testkit::stickyFrame(bytes);
        if (batch.size() > 32768) {
            ASSERT_TRUE(simLinkWrite(simulatorPeer, batch));
            batch.clear();
        }
    }
    // Then one good odometry message: the link still serves once it arrives.
    batch += simLinkFrame(simLinkOdometry(7.25, 1700000009999ull));
    ASSERT_TRUE(simLinkWrite(simulatorPeer, batch));
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(g_simLinkMutex);
            return !g_simLinkOdometry.empty() && g_simLinkOdometry.back().x == 7.25;
        },
        20000));
    EXPECT_TRUE(commhost::waitLogPrefix("SimulatorHandler: ")) << commhost::logText();
    // What came out is what the handler lets through: finite odometry, the configured lidar's whole
    // scans, lidars below location 81 only.
    std::lock_guard<std::mutex> lock(g_simLinkMutex);
    for (auto const& s : g_simLinkOdometry) {
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta)) << s.x;
    }
    for (auto const& scan : g_simLinkScans) {
        EXPECT_LT(scan->location, 81);
        if (scan->location == 1) {
            EXPECT_EQ(scan->scan.size(), 5u);
        }
        for (auto const& p : scan->scan) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

TEST_F(SimulatorLinkDelivered, SimulatorEndAnnouncesTheVehiclePassesItsCommandsAndSendsItsData) {
    int const port = testkit::freeTcpPort();
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(port) + "\ntype=2\nmode=2\nprotocol=1\npattern=2\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("SimulatorHandler"));
    testkit::TcpPeerClient robot;
    ASSERT_TRUE(robot.connectTo(port));

    // The robot's vehicle: announced with the connection id, answered with the same number.
    SimulateProtocol conf;
    auto* laser = conf.mutable_conf()->add_lasers();
    laser->set_location(2);
    laser->set_point_num(3);
    conf.mutable_conf()->set_driver_params("dp");
    ASSERT_TRUE(robot.send(simLinkFrame(conf)));
    auto const answers = simLinkParsed(robot.readFrames(1));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_conf_response());
    std::uint64_t const id = answers[0].conf_response().vehicle_id();
    EXPECT_EQ(simLinkCount("add_vehicle " + std::to_string(id) + " lasers 1"), 1);

    // Its commands go on with its number.
    SimulateProtocol speed;
    speed.mutable_speed()->set_vx(0.7);
    SimulateProtocol pose;
    pose.mutable_pose()->set_x(3.5);
    ASSERT_TRUE(robot.send(simLinkFrame(speed) + simLinkFrame(pose)));
    EXPECT_TRUE(waitUntil([&] {
        return simLinkCount("sim_control_speed " + std::to_string(id) + " 0.700000") == 1 &&
               simLinkCount("reset_pose " + std::to_string(id) + " 3.500000") == 1;
    }));

    // The simulation's data for this vehicle reaches it: scans, then odometry (no codes in view).
    simulator::stSimulatedDatas data;
    data.id = id;
    data.odometry = algo::RobotState({4.0, 5.0, 0.5}, algo::RobotSpeed(0.2, 0.0, 0.0), 1700000000300ull);
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 2;
    scan->timestamp = 1700000000300ull;
    for (int i = 0; i < 3; ++i) {
        scan->scan.emplace_back(i, 1.0);
        scan->intensity.push_back(10.0 * i);
    }
    data.lasers.push_back(scan);
    call("vehicle_data", data);
    auto const sent = simLinkParsed(robot.readFrames(3));
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(sent[1].has_laser_datas());
    ASSERT_EQ(sent[1].laser_datas().laser_data_size(), 1);
    EXPECT_EQ(sent[1].laser_datas().laser_data(0).location(), 2);
    ASSERT_EQ(sent[1].laser_datas().laser_data(0).points_size(), 3);
    EXPECT_EQ(sent[1].laser_datas().laser_data(0).points(2).z(), 20.0);
    ASSERT_TRUE(sent[2].has_odometry());
    EXPECT_EQ(sent[2].odometry().pose().x(), 4.0);
    EXPECT_EQ(sent[2].timestamp(), 1700000000300ull);

    // The robot leaves: its vehicle is removed.
    robot.close();
    EXPECT_TRUE(waitUntil([&] { return simLinkCount("remove_vehicle " + std::to_string(id)) == 1; }));
}

}  // namespace
