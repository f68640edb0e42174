// The simulator link handler driven directly, with a recording node in place of the socket and a
// probe module on the bus that records what the handler publishes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "comm_seams.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/Simulator.h"
#include "yqCommunication/SimulatorProto3.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace simulator_handler_test {

namespace {

using ScanList = std::vector<std::shared_ptr<algo::LaserItem>>;

// Guards the three lists below. They live at namespace scope because a module factory creates the
// probe and the tests hold no pointer to it.
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::vector<std::shared_ptr<algo::LaserItem>> g_scans;
std::vector<simulator::stSimulatorConfig> g_vehicles;

// Takes g_mutex itself, so a caller must not hold it: std::mutex is not recursive. That is why
// laser and add_vehicle record their line first and lock afterwards for their own list.
void record(std::string text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(std::move(text));
}

// Registers the names the handler calls and records each call as one line.
class Probe : public framework::ModuleImpl {
public:
    // The strings are the names under which the handler reaches these methods, and each name has
    // to match the handler's call exactly. A new call that a test wants to see needs both a method
    // here and its registration.
    explicit Probe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("feed_dog", &Probe::feed_dog, this);
        register_interface("add_to_watcher", &Probe::add_to_watcher, this);
        register_interface("laser", &Probe::laser, this);
        register_interface("odometry", &Probe::odometry, this);
        register_interface("task_result", &Probe::task_result, this);
        register_interface("qr_detect", &Probe::qr_detect, this);
        register_interface("add_vehicle", &Probe::add_vehicle, this);
        register_interface("remove_vehicle", &Probe::remove_vehicle, this);
        register_interface("sim_control_speed", &Probe::sim_control_speed, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void feed_dog(std::string const& name) { record("feed_dog " + name); }
    void add_to_watcher(std::string const& name, int ms) { record("watch " + name + " " + std::to_string(ms)); }
    // The line holds the location and the number of points, as in "laser 0 5". The pointer is kept
    // as well, so that a test can look at single points of what was published.
    void laser(std::shared_ptr<algo::LaserItem> const& scan) {
        record("laser " + std::to_string(scan->location) + " " + std::to_string(scan->scan.size()));
        std::lock_guard<std::mutex> lock(g_mutex);
        g_scans.push_back(scan);
    }
    void odometry(algo::RobotState const& s) { record("odometry " + std::to_string(s.x)); }
    void task_result(int command, int status, std::string const& id) {
        record("task_result " + std::to_string(command) + " " + std::to_string(status) + " " + id);
    }
    void qr_detect(QRDetectorResult const& r) { record("qr " + r.qr_info + " " + std::to_string(r.source)); }
    void add_vehicle(simulator::stSimulatorConfig const& c) {
        record("add_vehicle " + std::to_string(c.id));
        std::lock_guard<std::mutex> lock(g_mutex);
        g_vehicles.push_back(c);
    }
    void remove_vehicle(unsigned long id) { record("remove_vehicle " + std::to_string(id)); }
    // std::to_string prints a double with six decimals, so a vx of 0.2 for vehicle 7 gives
    // "sim_control_speed 7 0.200000". Expected strings have to be written in that form.
    void sim_control_speed(simulator::stSpeed const& s) {
        record("sim_control_speed " + std::to_string(s.id) + " " + std::to_string(s.speed.vx));
    }
};

// Runs during static initialisation, so the factory is known by name before SetUpTestSuite loads
// "SimBusProbe".
common::ClassRegistrar<framework::MemModuleFactory> const g_probe("SimBusProbe",
                                                                  [](QString const& name) -> framework::ModuleImpl* {
                                                                      return new Probe(name);
                                                                  });

// Stands in for the socket: keeps what the handler sends, by client.
class SentNode : public CommNode {
public:
    // The mode decides which end of the link the handler plays: with MODE_CLIENT it talks to a
    // simulator, with MODE_SERVER it is the simulator and answers vehicles.
    explicit SentNode(int mode) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = 8101;
        record.type = 2;
        record.mode = mode;
        record.protocol = comm::PROTO_SIMULATOR;
        record.pattern = comm::PATTERN_PROTO3;
        setConfig(record);
    }
    // Both lists grow together under the lock, so values[i] was sent to clients[i]. Every send
    // reports success with 0.
    int send_data(VosVariant const& value, unsigned long client) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        clients.push_back(client);
        return 0;
    }
    std::mutex m_lock;
    std::vector<VosVariant> values;
    std::vector<unsigned long> clients;
};

// Returns a copy made under the lock, so a test compares a fixed snapshot even if the probe
// records more afterwards.
std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

// Point i lies at x = location + i with y = 0 and intensity i. scan(100, 3) therefore has x values
// 100, 101 and 102, which lets a merged scan show where each point came from.
std::shared_ptr<algo::LaserItem> scan(int location, int points) {
    auto s = std::make_shared<algo::LaserItem>();
    s->location = location;
    for (int i = 0; i < points; ++i) {
        s->scan.emplace_back(location + i, 0);
        s->intensity.push_back(i);
    }
    return s;
}

stTask task(int command, int sub, std::string id) {
    stTask t;
    t.command = command;
    t.sub_command = sub;
    t.task_id = std::move(id);
    return t;
}

// GoogleTest builds a new fixture for each test, so handler_ starts without nodes, configuration,
// vehicle number or running tasks. The probe stays loaded across tests, which is why SetUp has to
// empty its lists.
class SimulatorHandler : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        // The check keeps a second pass through the suite in the same process, as with
        // --gtest_repeat, from loading the module again.
        if (!framework::ModuleLoader::contains("SimBusProbe")) framework::ModuleLoader::load("SimBusProbe", QString());
    }
    void SetUp() override {
        commtest::clearRecorded();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clear();
        g_scans.clear();
        g_vehicles.clear();
    }
    Simulator handler_;
};

// Watchdog names are built from laserLocation and not from the index in the list: locations 1 and
// 3 give Laser1 and Laser3. The odometry gets its own watchdog even though the configuration does
// not list it.
TEST_F(SimulatorHandler, ConfigurationRegistersWatchdogsAndGoesToTheSimulator) {
    SentNode client(comm::MODE_CLIENT);
    handler_.add_node(&client);
    simulator::stSimulatorConfig c;
    c.lasers.resize(2);
    c.lasers[0].laserLocation = 1;
    c.lasers[1].laserLocation = 3;
    handler_.send_simulator_configs(c);
    EXPECT_EQ(calls(), (std::vector<std::string>{"watch Laser1 200", "watch Laser3 200", "watch Odometry 200"}));
    ASSERT_EQ(client.values.size(), 1u);
    EXPECT_TRUE(client.values[0].IsType<simulator::stSimulatorConfig>());
    // With no particular connection to address, the client number is the one with all bits set.
    EXPECT_EQ(client.clients[0], ~0UL);
    EXPECT_TRUE(commtest::hasLog("simulator initialized"));

    // The link coming up again sends the stored configuration again.
    handler_.on_status(comm::NET_CONNECTED, 9);
    EXPECT_EQ(client.values.size(), 2u);
}

// A connection that comes up before any configuration is stored has nothing to send. The
// disconnect passes the connection id, here 5, on as the vehicle to remove.
TEST_F(SimulatorHandler, StatusWithoutConfigurationSendsNothingAndDisconnectRemovesTheVehicle) {
    SentNode client(comm::MODE_CLIENT);
    handler_.add_node(&client);
    handler_.on_status(comm::NET_CONNECTED, 5);
    EXPECT_TRUE(client.values.empty());
    handler_.on_status(comm::NET_DISCONNECTED, 5);
    EXPECT_EQ(calls(), std::vector<std::string>{"remove_vehicle 5"});
}

TEST_F(SimulatorHandler, VehicleNumberStampsLaterCommands) {
    SentNode client(comm::MODE_CLIENT);
    handler_.add_node(&client);
    // The id is one bit wider than 32 bits: 4294967296 + 12. Only the low 32 bits are kept, so the
    // vehicle number becomes 12.
    handler_.on_data(VosVariant(simulator::stInitResponse{(1ull << 32) + 12, 0}), 1);
    EXPECT_EQ(handler_.vehicleId(), 12u);
    handler_.control_speed(algo::RobotSpeed(0.4, 0, 0));
    handler_.position_setter({1, 2, 3});
    ASSERT_EQ(client.values.size(), 2u);
    // Neither call names a vehicle; the handler fills in the number it learned from the init
    // response. Without an earlier response there would be no 12 to stamp.
    EXPECT_EQ(client.values[0].Data<simulator::stSpeed>().id, 12u);
    EXPECT_EQ(client.values[0].Data<simulator::stSpeed>().speed.vx, 0.4);
    EXPECT_EQ(client.values[1].Data<simulator::stPose>().id, 12u);
}

// Location 80 is the last one accepted. The skipped scan at 81 must not feed a watchdog either, so
// the complete list of calls is compared and not just the laser lines.
TEST_F(SimulatorHandler, ScansAtEightyOneAndAboveAreSkipped) {
    handler_.on_data(VosVariant(ScanList{scan(80, 2), scan(81, 2)}), 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"feed_dog Laser80", "laser 80 2"}));
}

TEST_F(SimulatorHandler, DockingMergesTheFirstCompanionUntilItsResult) {
    // The sizes tell the outcomes apart: the scan at 0 has 2 points, its companions at 100 have 3
    // and 5. Merging the first gives 5 points, the second would give 7 and both would give 10.
    ScanList const scans{scan(0, 2), scan(100, 3), scan(100, 5)};
    handler_.filter_local_task(task(505, 0, "dock-1"));
    EXPECT_TRUE(handler_.dockPending());
    handler_.on_data(VosVariant(scans), 1);
    // The companions show up only as points within the scan at 0. They cause no laser call and
    // feed no watchdog of their own.
    EXPECT_EQ(calls(), (std::vector<std::string>{"feed_dog Laser0", "laser 0 5"}));
    ASSERT_EQ(g_scans.size(), 1u);
    EXPECT_EQ(g_scans[0]->intensity.size(), 5u);
    // The companion's points follow the scan's own two, so index 2 holds the companion's first
    // point, at x = 100. The intensities are extended in step, which keeps one value for each
    // point.
    EXPECT_EQ(g_scans[0]->scan[2].x, 100);
    // The received scan itself is shared and stays as it came.
    EXPECT_EQ(scans[0]->scan.size(), 2u);

    // A result ends the docking only if its task id matches the pending one. The status is 3 in
    // both calls, so the id alone makes the difference.
    handler_.task_result(505, 3, "other");
    EXPECT_TRUE(handler_.dockPending());
    handler_.task_result(505, 3, "dock-1");
    EXPECT_FALSE(handler_.dockPending());
    handler_.on_data(VosVariant(ScanList{scan(0, 2)}), 1);
    EXPECT_EQ(calls().back(), "laser 0 2");
}

// Command 800 starts the detector numbered by sub_command and 899 stops it. Both are answered at
// once with status 0 under the task's own id.
TEST_F(SimulatorHandler, FloorCodeDetectorsAreAnsweredAndReportedInAlternatingOrder) {
    std::map<std::string, algo::orientedpoint<double, double>> const codes{{"C7", {1, 2, 0}}};
    handler_.on_data(VosVariant(codes), 1);  // no detector: no call at all
    EXPECT_TRUE(calls().empty());
    handler_.filter_local_task(task(800, 1, "q1"));
    handler_.filter_local_task(task(800, 2, "q2"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"task_result 800 0 q1", "task_result 800 0 q2"}));
    EXPECT_EQ(handler_.detectors(), (std::set<int>{1, 2}));

    // Drops the two task answers, so that the indices below count detector reports only.
    g_calls.clear();
    handler_.on_data(VosVariant(codes), 1);
    handler_.on_data(VosVariant(codes), 1);
    // One code and two running detectors give two reports for each message. The second message
    // reverses the order, so the four reports read A B B A: the first equals the last and the
    // middle two are equal.
    auto const c = calls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], c[3]);
    EXPECT_EQ(c[1], c[2]);
    // The source differs between the two detectors. Without this check, four identical reports
    // would also pass the two comparisons above.
    EXPECT_NE(c[0], c[1]);

    g_calls.clear();
    handler_.filter_local_task(task(899, 1, "q3"));
    handler_.filter_local_task(task(899, 9, "q4"));  // not running: still answered
    EXPECT_EQ(calls(), (std::vector<std::string>{"task_result 899 0 q3", "task_result 899 0 q4"}));
    EXPECT_EQ(handler_.detectors(), std::set<int>{2});
}

// In server mode the connection id stands for the vehicle. The configuration arrives with its
// default id, yet the vehicle is added as 7 and the init response, also carrying 7, goes back to
// client 7 alone.
TEST_F(SimulatorHandler, SimulatorEndAnswersAConfigurationWithTheConnectionId) {
    SentNode server(comm::MODE_SERVER);
    handler_.add_node(&server);
    handler_.on_data(VosVariant(simulator::stSimulatorConfig{}), 7);
    EXPECT_EQ(calls(), std::vector<std::string>{"add_vehicle 7"});
    ASSERT_EQ(server.values.size(), 1u);
    EXPECT_EQ(server.values[0].Data<simulator::stInitResponse>().id, 7u);
    EXPECT_EQ(server.clients[0], 7u);

    // The message claims id 0, but the speed is passed on for vehicle 7, the connection it came in
    // on.
    handler_.on_data(VosVariant(simulator::stSpeed{0, {0.2, 0, 0}, 0}), 7);
    EXPECT_EQ(calls().back(), "sim_control_speed 7 0.200000");

    simulator::stSimulatedDatas data;
    data.id = 7;
    data.lasers = {scan(1, 3)};
    handler_.send_vehicle_data(data);
    // One init response from the first half of the test plus three messages from this call make
    // four, so the new ones start at index 1.
    ASSERT_EQ(server.values.size(), 4u);  // scans, odometry, codes (the codec drops the empty map)
    EXPECT_TRUE(server.values[1].IsType<ScanList>());
    EXPECT_TRUE(server.values[2].IsType<algo::RobotState>());
}

// The stored configuration is what makes a point count wrong: laser 1 is announced with 541
// points, so 540 are refused. A handler without a configuration has no such count to compare with.
TEST_F(SimulatorHandler, BadMessagesAreDroppedWithALogLine) {
    simulator::stSimulatorConfig c;
    c.lasers.resize(1);
    c.lasers[0].laserLocation = 1;
    c.lasers[0].point_num = 541;
    handler_.send_simulator_configs(c);
    // Removes the watchdog registrations made by the configuration, since each case below expects
    // no call at all.
    g_calls.clear();

    algo::RobotState bad({std::nan(""), 0, 0});
    // This scan has the configured 541 points, so the infinite coordinate is the only reason left
    // to refuse it.
    auto nanScan = scan(1, 541);
    nanScan->scan[7].y = std::numeric_limits<double>::infinity();
    struct Case {
        char const* label;
        VosVariant value;
    };
    std::vector<Case> const cases = {
        {"undecodable", VosVariant()},
        {"odometry not finite", VosVariant(bad)},
        {"wrong point count", VosVariant(ScanList{scan(1, 540)})},
        {"point not finite", VosVariant(ScanList{nanScan})},
    };
    for (Case const& cs : cases) {
        SCOPED_TRACE(cs.label);
        // Log lines are emptied for each case, otherwise the line of an earlier case would satisfy
        // the check for a later one.
        commtest::clearRecorded();
        handler_.on_data(cs.value, 1);
        // An empty list also means that no watchdog was fed: a refused scan does not count as a
        // sign of life from its laser.
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(commtest::hasLogPrefix("SimulatorHandler: "));
    }
    // The same handler takes a correct scan afterwards, so the refusals left nothing blocked.
    handler_.on_data(VosVariant(ScanList{scan(1, 541)}), 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"feed_dog Laser1", "laser 1 541"}));
}

TEST_F(SimulatorHandler, MutatedMessagesOfAHostileSimulatorCrashNothing) {
    simulator::stSimulatorConfig c;
    c.lasers.resize(1);
    c.lasers[0].laserLocation = 1;
    c.lasers[0].point_num = 541;
    handler_.send_simulator_configs(c);

    // Valid messages of every kind the simulator sends, then 20,000 mutations of them (bytes flipped,
    // cut, inserted or repeated), each decoded as the link would and handed to the handler.
    comm::SimulatorProto3 codec;
    std::vector<std::string> seeds;
    auto encoded = [&](VosVariant const& value) {
        std::string bytes;
        // A value the codec does not encode adds no seed. The assertion below requires at least
        // five of the six, so the loop cannot run on a nearly empty set.
        if (codec.encode(value, &bytes)) seeds.push_back(bytes);
    };
    encoded(VosVariant(algo::RobotState({1.5, -2.0, 0.25}, {0.3, 0.1, -0.2}, 1700000000123ull)));
    encoded(VosVariant(ScanList{scan(1, 541)}));
    encoded(VosVariant(simulator::stSpeed{7, {0.5, 0, 0.1}, 42}));
    encoded(VosVariant(std::map<std::string, algo::orientedpoint<double, double>>{{"A1", {1, 2, 3}}}));
    encoded(VosVariant(simulator::stInitResponse{7, 123}));
    encoded(VosVariant(c));
    ASSERT_GE(seeds.size(), 5u);

    // The fixed start value makes the sequence of mutations the same each time this binary runs,
    // so a failure can be repeated.
    std::uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo a power of two repeat after a short period, and the
        // callers take small remainders such as % 4. Dropping the lowest eight bits avoids those
        // patterns.
        return state >> 8;
    };
    int decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = seeds[next() % seeds.size()];
        switch (next() % 4) {
            case 0:
                // n is drawn once, so one to four bytes are overwritten; the same position can be
                // hit twice.
                for (std::uint32_t k = 0, n = 1 + next() % 4; k < n && !bytes.empty(); ++k)
                    bytes[next() % bytes.size()] = static_cast<char>(next());
                break;
            case 1:
                // The new length runs from 0 to the full size, so the cut can leave an empty
                // message or the whole one.
                bytes.resize(next() % (bytes.size() + 1));
                break;
            case 2:
                // Inserts 1 to 16 copies of one byte. The + 1 also allows the position after the
                // last byte.
                bytes.insert(next() % (bytes.size() + 1), std::string(1 + next() % 16, static_cast<char>(next())));
                break;
            default:
                if (!bytes.empty()) {
                    std::size_t const from = next() % bytes.size();
                    // Repeats a piece of up to 63 bytes at another place. substr stops at the end
                    // of the string, so from needs no allowance for the length.
                    bytes.insert(next() % (bytes.size() + 1), bytes.substr(from, next() % 64));
                }
        }
        VosVariant value;
        // A message the codec refuses never reaches the handler. The count of the others is
        // checked after the loop, since a run in which nearly all fail to decode would prove
        // little.
        if (!codec.decode(bytes, &value)) continue;
        ++decoded;
        handler_.on_data(value, 1);
    }
    EXPECT_GT(decoded, 1000) << "the mutations must reach the handler, not only the decoder";
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clear();
    }
    handler_.on_data(VosVariant(ScanList{scan(1, 541)}), 1);
    auto const after = calls();
    // Only the presence of the line is required, so other calls beside it do not matter.
    EXPECT_NE(std::find(after.begin(), after.end(), "laser 1 541"), after.end()) << "the link still serves";
}

TEST_F(SimulatorHandler, LoadedFootprintShrinksButNotBelowFiveCentimetres) {
    SentNode client(comm::MODE_CLIENT);
    handler_.add_node(&client);
    algo::RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.15;
    shape.left = 0.1;
    shape.right = 0.3;
    handler_.simu_change_shape(shape);
    handler_.simu_change_material_status(1, 0);
    handler_.simu_change_shape(shape);
    // Two messages for three calls: the change of material status sends nothing itself and takes
    // effect with the next shape.
    ASSERT_EQ(client.values.size(), 2u);
    EXPECT_EQ(client.values[0].Data<simulator::stShape>().shape.front, 0.5);
    auto const loaded = client.values[1].Data<simulator::stShape>().shape;
    // The order is front, back, left, right, matching slots 0 to 3. Slots 11 to 14 must hold the
    // same four values.
    double const want[4] = {0.35, 0.05, 0.05, 0.15};
    for (int i = 0; i < 4; ++i) {
        // The reduced values come from floating-point subtraction and need a tolerance; the
        // unloaded shape above is passed through unchanged and can be compared exactly.
        EXPECT_NEAR(loaded.slot(i), want[i], 1e-12) << i;
        EXPECT_NEAR(loaded.slot(11 + i), want[i], 1e-12) << i;
    }
}

}  // namespace

}  // namespace simulator_handler_test
