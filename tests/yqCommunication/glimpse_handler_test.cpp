// The visual-localization links driven directly: a recording node in place of the socket, a probe
// module on the real bus that records what the links publish (and stands in for the engine's names),
// and a stepped clock for the server link's waits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <tuple>

#include "comm_seams.h"
#include "proto/glimpse.pb.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/GlimpseClient.h"
#include "yqCommunication/GlimpseProto3.h"
#include "yqCommunication/GlimpseServer.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using GlimpseDock = std::tuple<int, algo::RobotState>;

// Guards both recordings below. It is not recursive, and glimpseRecord and glimpseCalls lock it
// themselves, so code that holds it must not call a link or either helper. That is why the tests
// that clear the list halfway do so in a small scope of their own.
std::mutex g_glimpseMutex;
// One line per bus call, in order of arrival and shared by both probes. Comparing the whole list
// therefore checks the order of calls and the absence of extra ones, not just their presence.
std::vector<std::string> g_glimpseCalls;
// The full states behind the "loc_state" lines, kept because the text shows only x, y and theta
// while some tests also check speeds and timestamps.
std::vector<algo::RobotState> g_glimpseStates;

void glimpseRecord(std::string text) {
    std::lock_guard<std::mutex> lock(g_glimpseMutex);
    g_glimpseCalls.push_back(std::move(text));
}

// Returns a copy made under the lock, so a test can compare it without holding the mutex, or keep
// it as a snapshot to compare with a later state.
std::vector<std::string> glimpseCalls() {
    std::lock_guard<std::mutex> lock(g_glimpseMutex);
    return g_glimpseCalls;
}

// %g keeps six significant digits and drops trailing zeros, so 1.0 becomes "1" and -1.25 stays
// "-1.25". Expected lines can then be written by hand, provided the test values are short
// decimals.
std::string glimpseNum(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// What the robot's modules register for the server link, recorded as lines.
class GlimpseRobotProbe : public framework::ModuleImpl {
public:
    explicit GlimpseRobotProbe(QString const& name) : framework::ModuleImpl(name) {
        // A publication is seen here only under a name that a probe registers. One sent under any
        // other name leaves no line, so an exact list comparison says nothing about it.
        register_interface("location_flag", &GlimpseRobotProbe::location_flag, this);
        register_interface("task_result", &GlimpseRobotProbe::task_result, this);
        register_interface("loc_state", &GlimpseRobotProbe::loc_state, this);
        register_interface("feed_dog", &GlimpseRobotProbe::feed_dog, this);
        register_interface("add_to_watcher", &GlimpseRobotProbe::add_to_watcher, this);
        register_interface("exception", &GlimpseRobotProbe::exception, this);
        register_interface("qr_detect", &GlimpseRobotProbe::qr_detect, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    // The status is written as its number. In the relocation tests 2 appears for each candidate
    // sent, 1 closes a successful search and 3 a failed one.
    void location_flag(common::emLocationStatus const& s) { glimpseRecord("flag " + std::to_string(s)); }
    // The line holds command, status and id in that order: "task_result 1 0 reloc-ok" is command 1
    // ending with status 0, the success value, while a failed search reports status 1.
    void task_result(int command, int status, std::string const& id) {
        glimpseRecord("task_result " + std::to_string(command) + " " + std::to_string(status) + " " + id);
    }
    void loc_state(algo::RobotState const& s) {
        // The line is recorded before this function takes the mutex, because glimpseRecord locks
        // the same mutex. Moving the lock_guard above this call would deadlock.
        glimpseRecord("loc_state " + glimpseNum(s.x) + " " + glimpseNum(s.y) + " " + glimpseNum(s.theta));
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseStates.push_back(s);
    }
    void feed_dog(std::string const& name) { glimpseRecord("feed_dog " + name); }
    void add_to_watcher(std::string const& name, int ms) { glimpseRecord("watch " + name + " " + std::to_string(ms)); }
    void exception(int code, int level) {
        glimpseRecord("exception " + std::to_string(code) + " " + std::to_string(level));
    }
    void qr_detect(QRDetectorResult const& r) { glimpseRecord("qr " + r.qr_info); }
};

// The engine's names and the host's names that the client link calls.
class GlimpseEngineProbe : public framework::ModuleImpl {
public:
    explicit GlimpseEngineProbe(QString const& name) : framework::ModuleImpl(name) {
        // These names match what the client link calls for each kind of value it receives. Each
        // handler writes one identifying field, enough to show that the right name got the right
        // value.
        register_interface("glimpse_odomRequest", &GlimpseEngineProbe::odom, this);
        register_interface("glimpse_laserRequest", &GlimpseEngineProbe::laser, this);
        register_interface("glimpse_laserPoseRequest", &GlimpseEngineProbe::laserPose, this);
        register_interface("glimpse_relocRequest", &GlimpseEngineProbe::reloc, this);
        register_interface("glimpse_mapChangeRequest", &GlimpseEngineProbe::mapChange, this);
        register_interface("glimpse_liftHeightRequest", &GlimpseEngineProbe::lift, this);
        register_interface("dock_target_state", &GlimpseEngineProbe::dockTarget, this);
        register_interface("dock_loc_state", &GlimpseEngineProbe::dockLoc, this);
        register_interface("task", &GlimpseEngineProbe::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void odom(algo::RobotState const& s) { glimpseRecord("odom " + glimpseNum(s.x)); }
    void laser(std::shared_ptr<algo::LaserItem> const& s) { glimpseRecord("laser " + std::to_string(s->location)); }
    void laserPose(algo::orientedpoint<double, double> const& p) { glimpseRecord("laserpose " + glimpseNum(p.x)); }
    void reloc(visLocation::location const& l) { glimpseRecord("reloc " + glimpseNum(l.pose.x)); }
    void mapChange(visLocation::mapChange const& c) { glimpseRecord("mapchange " + c.mapName); }
    void lift(unsigned int const& h) { glimpseRecord("lift " + std::to_string(h)); }
    void dockTarget(algo::RobotState const& s) { glimpseRecord("dock_target_state " + glimpseNum(s.x)); }
    void dockLoc(algo::RobotState const& s) { glimpseRecord("dock_loc_state " + glimpseNum(s.x)); }
    void task(stTask const& t) { glimpseRecord("task " + std::to_string(t.command)); }
};

// The registrars are namespace-scope objects, so they are constructed before the tests run. The
// string must equal the name that SetUpTestSuite passes to ModuleLoader::load, since that is how
// the probe is found.
common::ClassRegistrar<framework::MemModuleFactory> const g_glimpseRobotProbe(
    "GlimpseRobotProbe", [](QString const& name) -> framework::ModuleImpl* { return new GlimpseRobotProbe(name); });
common::ClassRegistrar<framework::MemModuleFactory> const g_glimpseEngineProbe(
    "GlimpseEngineProbe", [](QString const& name) -> framework::ModuleImpl* { return new GlimpseEngineProbe(name); });

// Stands in for the socket: keeps what the link sends, with the peer and the bytes its codec makes.
class GlimpseSentNode : public CommNode {
public:
    // The mode selects the protocol, so one class serves both links: MODE_SERVER gives the server
    // protocol and any other mode the client one. Nothing in this class opens a connection to the
    // host and port.
    explicit GlimpseSentNode(int mode) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = 8111;
        record.type = 2;
        record.mode = mode;
        record.protocol = mode == comm::MODE_SERVER ? comm::PROTO_GLIMPSE_SERVER : comm::PROTO_GLIMPSE_CLIENT;
        record.pattern = comm::PATTERN_PROTO3;
        setConfig(record);
    }
    int send_data(VosVariant const& value, unsigned long client) override {
        std::string bytes;
        // Encoding happens before the lock is taken, so the mutex covers just the three appends,
        // which must stay together for the entries to line up.
        bool const encoded = m_codec.encode(value, &bytes);
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        clients.push_back(client);
        // A failed encode still adds an entry, an empty one, so index i means the same send in all
        // three vectors. Empty bytes parse as a message without an item, so such a failure shows
        // in the item_case or field checks and not in the parse check of message().
        wire.push_back(encoded ? bytes : std::string());
        return 0;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values.size();
    }
    // Decodes the recorded bytes again, so the tests check what would go over the wire and not
    // merely the value handed to send_data. An index past the end throws from at(), which fails
    // the test.
    comm_protocol::visoLocationProtol message(size_t i) {
        comm_protocol::visoLocationProtol msg;
        EXPECT_TRUE(msg.ParseFromString(wire.at(i)));
        return msg;
    }
    std::mutex m_lock;
    comm::GlimpseProto3 m_codec;
    std::vector<VosVariant> values;
    std::vector<unsigned long> clients;
    std::vector<std::string> wire;
};

// A stepped clock: each sleep moves it on; a hook may act at a given time (a peer connecting, the
// engine acknowledging), as the connection's thread would.
struct GlimpseSteppedClock {
    // Milliseconds. The tests measure differences from a start they read themselves, so the
    // initial value carries no meaning for them.
    std::int64_t now = 1000000;
    int sleeps = 0;
    std::function<void(std::int64_t)> onSleep;
    // The callbacks capture this clock by pointer, so it must outlive every link built from these
    // options. No real time passes: a wait loop in the link ends because its own sleeps move the
    // clock towards the time-out.
    comm::GlimpseServerOptions options(std::int64_t timeoutMs) {
        comm::GlimpseServerOptions o;
        o.steadyMs = [this] { return now; };
        o.sleepMs = [this](std::int64_t ms) {
            // Time moves before the hook runs, so the hook sees the time at which the sleep ends.
            // The hook runs on the caller's thread inside the link's wait, so one that calls
            // on_status or on_data re-enters the link at that point.
            now += ms;
            ++sleeps;
            if (onSleep) onSleep(now);
        };
        o.waitTimeoutMs = timeoutMs;
        return o;
    }
};

// With payload false the task has no extends at all, which differs from a payload with an empty
// candidate list. The link has to cope with both, and one test covers the pair.
stTask glimpseRelocTask(std::string const& id, std::vector<algo::RobotPoseWithCov> candidates, bool payload = true) {
    stTask t;
    t.command = 1;
    t.task_id = id;
    if (payload) {
        auto extends = std::make_shared<stRelocateExtends>();
        extends->candidates = std::move(candidates);
        t.extends = extends;
    }
    return t;
}

visLocation::relocation glimpseResult(bool success, float x = 0, float y = 0, float theta = 0) {
    visLocation::relocation r;
    r.success = success;
    r.x = x;
    r.y = y;
    r.theta = theta;
    // A fixed timestamp, so that a test can tell the engine's time was carried into the published
    // state: 4242 must come out again.
    r.timestamp = 4242;
    return r;
}

// The probes are loaded once for the suite and stay on the bus, while the recordings are emptied
// before each test. In the tests the node is declared before the link, because add_node takes its
// address and locals are destroyed in reverse order.
class GlimpseLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        for (char const* probe : {"GlimpseRobotProbe", "GlimpseEngineProbe"}) {
            // The check keeps a probe from being loaded twice when the suite is set up again in
            // the same process, as with --gtest_repeat.
            if (!framework::ModuleLoader::contains(probe)) framework::ModuleLoader::load(probe, QString());
        }
    }
    // Tests that loop over cases also call this by hand, so each case starts with empty
    // recordings. It leaves clock_ alone: the time and any sleep hook carry over from one case to
    // the next.
    void SetUp() override {
        commtest::clearRecorded();
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
        g_glimpseStates.clear();
    }
    // A server link on the stepped clock with a peer connected as connection 7.
    std::unique_ptr<comm::GlimpseServer> connectedServer(GlimpseSentNode& node, std::int64_t timeoutMs = 30000) {
        auto server = std::make_unique<comm::GlimpseServer>(clock_.options(timeoutMs));
        server->add_node(&node);
        server->on_status(comm::NET_CONNECTED, 7);
        // The lock is taken after construction and connection, because the constructor already
        // calls the probe, which needs the same mutex. Clearing here removes the "watch loc_state
        // 300" line, so tests list only what follows.
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
        return server;
    }
    // A server link on the stepped clock with `node` added and no peer connected yet.
    std::unique_ptr<comm::GlimpseServer> unconnectedServer(GlimpseSentNode& node, std::int64_t timeoutMs) {
        auto server = std::make_unique<comm::GlimpseServer>(clock_.options(timeoutMs));
        server->add_node(&node);
        return server;
    }
    // As above, with the peer connecting as connection 9 2.5 s on the clock after the call; `alsoOnSleep`,
    // when given, runs after that at every sleep with the time passed since the call.
    std::unique_ptr<comm::GlimpseServer> lateConnectingServer(
        GlimpseSentNode& node, std::int64_t timeoutMs,
        std::function<void(comm::GlimpseServer&, std::int64_t)> alsoOnSleep = {}) {
        auto server = unconnectedServer(node, timeoutMs);
        comm::GlimpseServer* const link = server.get();
        // The start is read when the link is built, so a test must call change_map without moving
        // the clock in between for the 2.5 s to count from that call.
        std::int64_t const start = clock_.now;
        // The hook keeps a raw pointer to the link and stays installed in clock_, so the clock
        // must not sleep after the returned server is destroyed.
        clock_.onSleep = [link, start, alsoOnSleep](std::int64_t now) {
            // The comparison is exact, so the peer connects only if the link's sleeps land on 2500
            // ms. Steps of 100 ms reach it at the 25th sleep; steps of 300 ms would jump from 2400
            // to 2700 and it would never connect.
            if (now - start == 2500) link->on_status(comm::NET_CONNECTED, 9);
            if (alsoOnSleep) alsoOnSleep(*link, now - start);
        };
        return server;
    }
    // gtest builds a new fixture for each test, so each starts at the initial time with no hook.
    // As a member, the clock outlives the links that are local to a test body.
    GlimpseSteppedClock clock_;
};

// ---- server link ----

TEST_F(GlimpseLinks, ServerAsksTheWatchdogToWatchLocState) {
    // No node is added and no peer connects, so the request comes from the constructor alone. The
    // watched name is the one the link feeds later with "feed_dog loc_state".
    comm::GlimpseServer server(clock_.options(1000));
    EXPECT_EQ(glimpseCalls(), std::vector<std::string>{"watch loc_state 300"});
    EXPECT_EQ(std::string(server.name().toStdString()), "GlimpseServer");
}

TEST_F(GlimpseLinks, ServerSendsScansOfLidarsAboveLocationZeroOnly) {
    struct Case {
        int location;
        bool sent;
    };
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    // The values surround the limit: -1 and 0 stay behind, 1 is the first that goes out, and 3
    // shows that the rule is not tied to one number.
    for (Case const c : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{3, true}}) {
        SCOPED_TRACE(c.location);
        size_t const before = node.count();
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = c.location;
        scan->scan = {{1, 1}};
        scan->intensity = {5};
        server->update_laser(scan);
        // This is an ASSERT because the lines below read the last entry, which would not exist had
        // nothing been sent.
        ASSERT_EQ(node.count(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(node.clients.back(), 7u);
            EXPECT_EQ(node.message(node.count() - 1).laser_data().location(), c.location);
        }
    }
    // A null scan must be ignored without being dereferenced. The total stays at 2, the scans of
    // locations 1 and 3.
    server->update_laser(nullptr);
    EXPECT_EQ(node.count(), 2u);
}

TEST_F(GlimpseLinks, ServerStreamsEachBusValueAsItsMember) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    // Pose 1, 2, 3, speeds 0.5, 0, 0.1 and timestamp 99. The same state goes out through three
    // update calls, so only the member it was encoded into tells the messages apart.
    algo::RobotState odom({1, 2, 3}, {0.5, 0, 0.1}, 99);
    server->update_odometry(odom);
    server->update_laser_pose(odom);
    server->update_dock_state(odom);
    server->update_lift_height(120);
    server->update_dock_target({1, 2, 0.5});
    using M = comm_protocol::visoLocationProtol;
    // In the order of the update calls above, since message i is compared with entry i.
    std::vector<M::ItemCase> const expected = {M::kState, M::kLaserpose, M::kDockState, M::kLiftHeight, M::kDockTarget};
    ASSERT_EQ(node.count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(node.message(i).item_case(), expected[i]);
        EXPECT_EQ(node.clients[i], 7u);
    }
    EXPECT_EQ(node.message(0).timestamp(), 99u);
    EXPECT_EQ(node.message(3).lift_height(), 120u);
    // The dock target: pose given, speeds and field 15 zero.
    M const target = node.message(4);
    EXPECT_EQ(target.dock_target().pose().x(), 1.0);
    EXPECT_EQ(target.dock_target().pose().y(), 2.0);
    EXPECT_EQ(target.dock_target().pose().theta(), 0.5);
    EXPECT_EQ(target.dock_target().speed().vx(), 0.0);
    EXPECT_EQ(target.dock_target().speed().w(), 0.0);
    EXPECT_EQ(target.timestamp(), 0u);
    // Checks the value before encoding: the link hands over the dock target as a tuple whose first
    // element is 1.
    EXPECT_EQ(std::get<0>(node.values[4].Data<GlimpseDock>()), 1);
}

TEST_F(GlimpseLinks, ServerPassesOnlyTheEngineTasks) {
    struct Case {
        int command;
        bool sent;
    };
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    // Each passed command must arrive unchanged, and the two others must cause no send.
    // Relocation, command 1, takes another path and is covered by the tests that follow.
    for (Case const c : {Case{2201, true}, Case{2202, true}, Case{99, true}, Case{5, false}, Case{14, false}}) {
        SCOPED_TRACE(c.command);
        size_t const before = node.count();
        stTask t;
        t.command = c.command;
        server->set_task(t);
        ASSERT_EQ(node.count(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(node.message(node.count() - 1).robot_task().command(), c.command);
        }
    }
}

TEST_F(GlimpseLinks, RelocationWalksTheCandidatesAndReportsFailureWhenAllFail) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    // The task sends the first candidate at once, with "flag 2". The first two failures each send
    // the next one with another "flag 2", and the third finds none left, giving "flag 3" and the
    // failed task result. Three sends thus carry x = 1, 2 and 3.
    server->set_task(glimpseRelocTask("reloc-3", {{1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}}));
    for (int i = 0; i < 3; ++i) server->on_data(VosVariant(glimpseResult(false)), 7);
    EXPECT_EQ(glimpseCalls(),
              (std::vector<std::string>{"flag 2", "flag 2", "flag 2", "flag 3", "task_result 1 1 reloc-3"}));
    ASSERT_EQ(node.count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(node.message(i).locate().current_state().x(), static_cast<double>(i + 1));
    }
    EXPECT_FALSE(server->relocating());
}

TEST_F(GlimpseLinks, RelocationWithoutCandidatesFailsAtOnceAndSendsNothing) {
    struct Case {
        char const* label;
        bool payload;
    };
    for (Case const c : {Case{"empty list", true}, Case{"no payload", false}}) {
        SCOPED_TRACE(c.label);
        SetUp();
        GlimpseSentNode node(comm::MODE_SERVER);
        auto server = connectedServer(node);
        // With nothing to try, the search ends inside set_task. There is no "flag 2", since no
        // candidate is ever sent, and the task still gets its failure result with its id.
        server->set_task(glimpseRelocTask("reloc-0", {}, c.payload));
        EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"flag 3", "task_result 1 1 reloc-0"}));
        EXPECT_EQ(node.count(), 0u);
    }
}

TEST_F(GlimpseLinks, SuccessfulRelocationPublishesFeedsReportsAndFlagsInThatOrder) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    server->set_task(glimpseRelocTask("reloc-ok", {{1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}}));
    server->on_data(VosVariant(glimpseResult(false)), 7);
    // The second candidate succeeds, so the third is never sent and the count stays at 2. The
    // coordinates are exact in binary, so widening them from float to double does not change the
    // printed text.
    server->on_data(VosVariant(glimpseResult(true, 4.5F, -1.25F, 0.5F)), 7);
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"flag 2", "flag 2", "loc_state 4.5 -1.25 0.5",
                                                        "feed_dog loc_state", "task_result 1 0 reloc-ok", "flag 1"}));
    ASSERT_EQ(g_glimpseStates.size(), 1u);
    // The published state takes its timestamp from the result. Its speed is zero because no
    // odometry has reached the link in this test.
    EXPECT_EQ(g_glimpseStates[0].timestamp, 4242u);
    EXPECT_EQ(g_glimpseStates[0].vx, 0.0);
    EXPECT_EQ(node.count(), 2u);
}

// As written, a result after the search ended walked on past the list and reported with a stale or
// empty task id; now such a result is ignored with a line.
TEST_F(GlimpseLinks, ResultsWhileNoRelocationRunsAreIgnoredWithALine) {
    struct Case {
        char const* label;
        // Brings the link into a state with no search running: never started, ended by success, or
        // ended because the candidates ran out.
        std::function<void(comm::GlimpseServer&)> before;
        bool success;
    };
    std::vector<Case> const cases = {
        {"unasked failure", [](comm::GlimpseServer&) {}, false},
        {"unasked success", [](comm::GlimpseServer&) {}, true},
        {"failure after success",
         [](comm::GlimpseServer& s) {
             s.set_task(glimpseRelocTask("r", {{1, 0, 0, {}}}));
             s.on_data(VosVariant(glimpseResult(true, 1, 1, 0)), 7);
         },
         false},
        {"success after exhaustion",
         [](comm::GlimpseServer& s) {
             s.set_task(glimpseRelocTask("r", {{1, 0, 0, {}}}));
             s.on_data(VosVariant(glimpseResult(false)), 7);
         },
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        GlimpseSentNode node(comm::MODE_SERVER);
        auto server = connectedServer(node);
        c.before(*server);
        // Snapshots taken after the preparation, which may itself send and publish. The stray
        // result must add nothing to either, so no second task result can appear for "r".
        std::vector<std::string> const calls = glimpseCalls();
        size_t const sent = node.count();
        server->on_data(VosVariant(glimpseResult(c.success, 2, 2, 0)), 7);
        EXPECT_EQ(glimpseCalls(), calls);
        EXPECT_EQ(node.count(), sent);
        EXPECT_TRUE(commtest::hasLogPrefix(std::string("GlimpseServer: relocation result (") +
                                           (c.success ? "success" : "failure") + ") ignored"));
    }
}

TEST_F(GlimpseLinks, EnginePoseCarriesTheLastOdometrySpeeds) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    visLocation::pose p;
    p.x = 1;
    p.y = 2;
    p.theta = 0.25F;
    p.timestamp = 555;
    // The same pose is sent before and after an odometry update. The first state has zero speeds
    // and the second has 0.4, 0.1 and -0.3, while the pose values stay the engine's. The odometry
    // itself publishes no "loc_state".
    server->on_data(VosVariant(p), 7);
    server->update_odometry(algo::RobotState({0, 0, 0}, {0.4, 0.1, -0.3}, 1));
    server->on_data(VosVariant(p), 7);
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"loc_state 1 2 0.25", "feed_dog loc_state",
                                                        "loc_state 1 2 0.25", "feed_dog loc_state"}));
    ASSERT_EQ(g_glimpseStates.size(), 2u);
    EXPECT_EQ(g_glimpseStates[0].vx, 0.0);  // before any odometry
    EXPECT_EQ(g_glimpseStates[0].w, 0.0);
    EXPECT_EQ(g_glimpseStates[0].timestamp, 555u);
    EXPECT_EQ(g_glimpseStates[1].vx, 0.4);
    EXPECT_EQ(g_glimpseStates[1].vy, 0.1);
    EXPECT_EQ(g_glimpseStates[1].w, -0.3);
}

TEST_F(GlimpseLinks, NonFinitePosesAndResultsAreNeverPublished) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    server->set_task(glimpseRelocTask("r-nan", {{1, 0, 0, {}}, {2, 0, 0, {}}}));
    // Each bad value goes once into a pose's angle and once into the x of a result marked
    // successful, so both paths and more than one field are covered.
    for (float bad : {nan, inf, -inf}) {
        visLocation::pose p;
        p.x = 1;
        p.theta = bad;
        server->on_data(VosVariant(p), 7);
        server->on_data(VosVariant(glimpseResult(true, bad, 0, 0)), 7);
    }
    // The single "flag 2" comes from starting the search. A non-finite result counts neither as
    // success nor as failure: it does not end the search, nor does it move on to the second
    // candidate, which would add another "flag 2".
    EXPECT_EQ(glimpseCalls(), std::vector<std::string>{"flag 2"});
    EXPECT_TRUE(server->relocating());
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: pose with a non-finite value dropped"));
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: relocation result with a non-finite pose dropped"));
    // The search still ends on a sound result.
    server->on_data(VosVariant(glimpseResult(true, 1, 1, 0)), 7);
    EXPECT_EQ(glimpseCalls().back(), "flag 1");
}

TEST_F(GlimpseLinks, EngineFaultsTagsAndTaskResultsReachTheRobot) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    visLocation::exception e;
    e.level = 3;
    server->on_data(VosVariant(e), 7);
    QRDetectorResult q;
    q.qr_info = "T12";
    server->on_data(VosVariant(q), 7);
    // Text and an empty variant are not kinds the link handles, so they must leave no line.
    server->on_data(VosVariant(std::string("noise")), 7);
    server->on_data(VosVariant(), 7);
    // The engine supplies only the level, 3. The code 77 is added by the link.
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"exception 77 3", "qr T12"}));
}

// Another accepted connection (one that is not the current engine) is not the engine: its poses,
// results, faults, tags and task results change nothing.
TEST_F(GlimpseLinks, OnlyTheCurrentEngineConnectionIsHeard) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);  // the engine on 7
    server->set_task(glimpseRelocTask("r-other", {{1, 0, 0, {}}}));
    {
        // Removes the "flag 2" of the search just started, so the list must stay empty while the
        // strangers talk.
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
    }
    visLocation::pose p;
    p.x = 7;
    p.y = 2;
    visLocation::exception e;
    e.level = 1;
    QRDetectorResult q;
    q.qr_info = "T12";
    // Neither number ever connected here. Zero is included because clientId() returns it when
    // there is no engine, so it must not pass as a real peer.
    for (unsigned long stranger : {5UL, 0UL}) {
        server->on_data(VosVariant(p), stranger);
        server->on_data(VosVariant(glimpseResult(true, 7, 2, 0)), stranger);
        server->on_data(VosVariant(e), stranger);
        server->on_data(VosVariant(q), stranger);
        server->on_data(VosVariant(stTaskResult{}), stranger);
    }
    EXPECT_TRUE(glimpseCalls().empty());
    // The strangers sent a successful result, so a search still running shows that it was not
    // taken as the engine's answer.
    EXPECT_TRUE(server->relocating());
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: data from connection 5 dropped (the engine is connection 7)"));
    server->on_data(VosVariant(p), 7);
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"loc_state 7 2 0", "feed_dog loc_state"}));
}

// As written, a second connection became the engine the moment it connected, and its pose became the
// robot's "loc_state": a connected engine that speaks keeps its place, the newcomer waits unheard.
TEST_F(GlimpseLinks, ANewcomerDoesNotDisplaceAnEngineThatSpeaks) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);  // the engine on 7
    visLocation::pose mine;
    mine.x = 1;
    mine.y = 2;
    server->on_data(VosVariant(mine), 7);
    // One second is well inside the 30 s limit of connectedServer, so the engine that just spoke
    // still holds its place when connection 8 arrives.
    clock_.now += 1000;
    server->on_status(comm::NET_CONNECTED, 8);
    EXPECT_EQ(server->clientId(), 7u);
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: connection 8 waits"));
    {
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
    }
    visLocation::pose theirs;
    theirs.x = 7;
    theirs.y = 5;
    visLocation::exception e;
    e.level = 3;
    server->on_data(VosVariant(theirs), 8);
    server->on_data(VosVariant(e), 8);
    EXPECT_TRUE(glimpseCalls().empty());
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: data from connection 8 dropped (the engine is connection 7)"));
    server->on_data(VosVariant(mine), 7);
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"loc_state 1 2 0", "feed_dog loc_state"}));
    // The robot still streams to the engine.
    server->update_lift_height(40);
    ASSERT_EQ(node.count(), 1u);
    EXPECT_EQ(node.clients[0], 7u);
}

// A restarted engine connects again before its old connection closes: the newest waiting connection
// takes over when the engine's closes, and is heard.
TEST_F(GlimpseLinks, TheNewestWaitingConnectionTakesOverWhenTheEngineCloses) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);  // the engine on 7
    visLocation::pose p;
    p.x = 1;
    server->on_data(VosVariant(p), 7);
    server->on_status(comm::NET_CONNECTED, 8);
    server->on_status(comm::NET_CONNECTED, 9);
    EXPECT_EQ(server->clientId(), 7u);
    server->on_status(comm::NET_DISCONNECTED, 7);
    // 8 and 9 both wait and the later one wins. When 9 closes too, the link falls back to 8, and
    // with nobody left the id returns to 0.
    EXPECT_EQ(server->clientId(), 9u);
    {
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
    }
    p.x = 3;
    server->on_data(VosVariant(p), 9);
    // Connection 8 is still open but not the engine, so its pose adds nothing and the list holds
    // the pose of 9 alone.
    server->on_data(VosVariant(p), 8);
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"loc_state 3 0 0", "feed_dog loc_state"}));
    server->on_status(comm::NET_DISCONNECTED, 9);
    EXPECT_EQ(server->clientId(), 8u);
    server->on_status(comm::NET_DISCONNECTED, 8);
    EXPECT_EQ(server->clientId(), 0u);
}

// An engine whose connection stays open but says nothing for longer than the wait time-out is gone:
// a waiting connection that speaks then becomes the engine, and a newcomer takes its place at once.
TEST_F(GlimpseLinks, AWaitingConnectionTakesOverFromAnEngineSilentPastTheLimit) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node, 5000);  // the engine on 7
    visLocation::pose p;
    p.x = 1;
    server->on_data(VosVariant(p), 7);
    server->on_status(comm::NET_CONNECTED, 8);
    // Exactly at the limit the engine keeps its place: at 5000 ms the pose from 8 is dropped and
    // the id stays 7. One more millisecond makes it 5001, and the next pose from 8 takes over.
    clock_.now += 5000;
    p.x = 4;
    server->on_data(VosVariant(p), 8);
    EXPECT_EQ(server->clientId(), 7u);
    clock_.now += 1;
    {
        std::lock_guard<std::mutex> lock(g_glimpseMutex);
        g_glimpseCalls.clear();
    }
    server->on_data(VosVariant(p), 8);
    EXPECT_EQ(server->clientId(), 8u);
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: connection 8 is the engine now"));
    // The pose that triggers the takeover is itself published, not merely used to change the
    // engine.
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"loc_state 4 0 0", "feed_dog loc_state"}));
    // The old engine cannot win its place back by speaking, because 8 has just been heard. The
    // list stays at two lines.
    server->on_data(VosVariant(p), 7);
    EXPECT_EQ(glimpseCalls().size(), 2u);
    // Silent past the limit again: a newcomer becomes the engine as it connects.
    clock_.now += 5001;
    server->on_status(comm::NET_CONNECTED, 9);
    EXPECT_EQ(server->clientId(), 9u);
}

TEST_F(GlimpseLinks, AbsurdPosesAreDroppedAndFaultLevelsClamped) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = connectedServer(node);
    // 3e38 is finite in a float, so a check for NaN and infinity alone would let it through, and
    // -20000 covers the negative side. Each value is tried as x and as theta.
    for (float bad : {3e38F, -20000.0F}) {
        visLocation::pose p;
        p.x = bad;
        server->on_data(VosVariant(p), 7);
        visLocation::pose q;
        q.theta = bad;
        server->on_data(VosVariant(q), 7);
    }
    EXPECT_TRUE(glimpseCalls().empty());
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: pose out of bounds dropped"));
    // One level above the range, one below and one inside: 102 becomes 3, -4 becomes 0, and 2
    // passes unchanged.
    for (int level : {102, -4, 2}) {
        visLocation::exception e;
        e.level = level;
        server->on_data(VosVariant(e), 7);
    }
    EXPECT_EQ(glimpseCalls(), (std::vector<std::string>{"exception 77 3", "exception 77 0", "exception 77 2"}));
    EXPECT_TRUE(commtest::hasLogPrefix("GlimpseServer: fault level 102 of the engine clamped to 3"));
}

// A peer that connects late and never acknowledges: the map change gives up when the one wait time
// has passed since the call, not a second wait time after the connection.
TEST_F(GlimpseLinks, APeerThatNeverAcknowledgesDoesNotLengthenTheWait) {
    GlimpseSentNode node(comm::MODE_SERVER);
    // The peer arrives at 2500 ms of a 5000 ms budget. Were the wait restarted on connection, it
    // would end near 7500, so the upper bound of 5100 catches that and leaves room for one polling
    // step.
    auto server = lateConnectingServer(node, 5000);
    std::int64_t const start = clock_.now;
    server->change_map("second");
    EXPECT_GE(clock_.now - start, 5000);
    EXPECT_LT(clock_.now - start, 5100);
    // The request did go out once the peer was there. Giving up must also clear the waiting state,
    // which the next line checks.
    EXPECT_EQ(node.count(), 1u);
    EXPECT_FALSE(server->mapChangeWaiting());
}

// As written, any disconnection cleared the peer id, so an old connection closing after a new one had
// come up left the link sending to nobody.
TEST_F(GlimpseLinks, OnlyTheCurrentPeersDisconnectionClearsIt) {
    comm::GlimpseServer server(clock_.options(1000));
    server.on_status(comm::NET_CONNECTED, 5);
    server.on_status(comm::NET_CONNECTED, 6);
    server.on_status(comm::NET_DISCONNECTED, 5);
    EXPECT_EQ(server.clientId(), 6u);
    // An error report on the current connection does not remove it; the id is cleared by the
    // disconnection that follows.
    server.on_status(comm::NET_ERROR, 6);
    EXPECT_EQ(server.clientId(), 6u);
    server.on_status(comm::NET_DISCONNECTED, 6);
    EXPECT_EQ(server.clientId(), 0u);
}

TEST_F(GlimpseLinks, MapChangeWaitsForThePeerThenForItsAcknowledgement) {
    GlimpseSentNode node(comm::MODE_SERVER);
    auto server = lateConnectingServer(node, 30000, [](comm::GlimpseServer& link, std::int64_t elapsed) {
        // The acknowledgement is a mapChange value from connection 9, delivered from inside the
        // link's sleep. The mapChangeWaiting check limits it to the time when the link expects
        // one.
        if (elapsed >= 6000 && link.mapChangeWaiting()) link.on_data(VosVariant(visLocation::mapChange{}), 9);
    });
    std::int64_t const start = clock_.now;
    server->change_map("second");
    EXPECT_GE(clock_.now - start, 6000);
    EXPECT_LT(clock_.now - start, 6100);
    ASSERT_EQ(node.count(), 1u);
    EXPECT_EQ(node.clients[0], 9u);
    auto const msg = node.message(0);
    EXPECT_EQ(msg.mapc().mapname(), "second");
    // The caller gives just the map name; the link fills in the module name and the change flag.
    EXPECT_EQ(msg.mapc().module_name(), "loc2d");
    EXPECT_TRUE(msg.mapc().change());
    // One waiting line a second, not one per poll.
    EXPECT_EQ(commtest::countLog("wait for glimpse client connect"), 3);
    EXPECT_GE(commtest::countLog("wait for change_map"), 3);
    EXPECT_LE(commtest::countLog("wait for change_map"), 4);
    EXPECT_FALSE(server->mapChangeWaiting());
}

// As written, both waits had no end: a configured link without an engine held the map switch for ever.
TEST_F(GlimpseLinks, MapChangeWaitsEndAfterTheTimeOutWithAnErrorLine) {
    struct Case {
        char const* label;
        bool peer;
        char const* error;
    };
    for (Case const c : {Case{"no engine", false, "no visual-localization engine connected within 5 s"},
                         Case{"no acknowledgement", true,
                              "not acknowledged by the visual-localization engine "
                              "within 5 s"}}) {
        SCOPED_TRACE(c.label);
        SetUp();
        GlimpseSentNode node(comm::MODE_SERVER);
        auto server = unconnectedServer(node, 5000);
        if (c.peer) server->on_status(comm::NET_CONNECTED, 4);
        // Read again for each case, because the clock goes on from where the previous case left
        // it.
        std::int64_t const start = clock_.now;
        server->change_map("second");
        EXPECT_GE(clock_.now - start, 5000);
        EXPECT_LT(clock_.now - start, 5100);
        // Without a peer there is nobody to send to, so the count is 0. With one, the request is
        // sent once and only the answer is missing.
        EXPECT_EQ(node.count(), c.peer ? 1u : 0u);
        EXPECT_FALSE(server->mapChangeWaiting());
        bool found = false;
        for (commtest::LogLine const& line : commtest::logs()) {
            // The reason and the map name must stand in the same log line, so that one line tells
            // which map change failed and why.
            if (line.text.find(c.error) != std::string::npos && line.text.find("second") != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_LE(commtest::countLog(c.peer ? "wait for change_map" : "wait for glimpse client connect"), 5);
    }
}

// ---- client link ----

TEST_F(GlimpseLinks, ClientHandsEachReceivedKindToItsName) {
    struct Case {
        char const* label;
        VosVariant value;
        std::vector<std::string> calls;
    };
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 2;
    visLocation::location loc;
    loc.pose.x = 3;
    visLocation::mapChange change;
    change.mapName = "m2";
    stTask t;
    t.command = 2201;
    std::vector<Case> const cases = {
        {"odometry", VosVariant(algo::RobotState({1.5, 0, 0})), {"odom 1.5"}},
        {"scan", VosVariant(scan), {"laser 2"}},
        {"laser pose", VosVariant(algo::orientedpoint<double, double>(2.5, 0, 0)), {"laserpose 2.5"}},
        {"candidate", VosVariant(loc), {"reloc 3"}},
        {"map change", VosVariant(change), {"mapchange m2"}},
        {"lift height", VosVariant(7u), {"lift 7"}},
        {"dock tuple 2", VosVariant(GlimpseDock(2, algo::RobotState({4, 0, 0}))), {"dock_target_state 4"}},
        {"dock tuple 0", VosVariant(GlimpseDock(0, algo::RobotState({5, 0, 0}))), {"dock_loc_state 5"}},
        {"task", VosVariant(t), {"task 2201"}},
        {"text", VosVariant(std::string("hello")), {}},
        {"empty", VosVariant(), {}},
    };
    comm::GlimpseClient client;
    EXPECT_EQ(client.name().toStdString(), "GlimpseClient");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // Standard output is captured per case because the link prints a line for a map change and
        // must print nothing for the rest. gtest allows one capture at a time, so each must be
        // fetched before the next starts.
        testing::internal::CaptureStdout();
        client.on_data(c.value, 3);
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(glimpseCalls(), c.calls);
        // The label is turned into a std::string so that its text is compared; comparing two char
        // pointers would compare addresses.
        EXPECT_EQ(printed, std::string(c.label) == std::string("map change") ? "comm map change!\n" : "");
    }
}

TEST_F(GlimpseLinks, ClientSendsOnlyTheEnginesResultsToEveryPeer) {
    GlimpseSentNode node(comm::MODE_CLIENT);
    comm::GlimpseClient client;
    // Nothing attached yet: nothing goes anywhere.
    client.send_glimpse_pose(visLocation::pose{});
    client.add_node(&node);
    client.send_relocation(glimpseResult(true, 1, 2, 3));
    client.send_glimpse_pose(visLocation::pose{});
    client.send_glimpse_exception(visLocation::exception{});
    client.send_glimpse_mapchange(visLocation::mapChange{});
    client.send_glimpse_qr_detect(QRDetectorResult{});
    client.send_task_result(stTaskResult{});
    // Odometry and an empty variant are not engine results, so neither may reach the node.
    // Together with the pose sent before the node was added, that leaves six messages from nine
    // calls.
    client.set_data(VosVariant(algo::RobotState({1, 1, 1})));
    client.set_data(VosVariant());
    using M = comm_protocol::visoLocationProtol;
    std::vector<M::ItemCase> const expected = {M::kReloc, M::kPose,           M::kExce,
                                               M::kMapc,  M::kQrDetectResult, M::kRobotTaskResult};
    ASSERT_EQ(node.count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(node.message(i).item_case(), expected[i]);
        // All bits set is the id the client link passes to address every peer, where the server
        // link passes the number of one connection.
        EXPECT_EQ(node.clients[i], ~0UL);
    }
}

}  // namespace
