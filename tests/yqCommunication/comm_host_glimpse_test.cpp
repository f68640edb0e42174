// The robot's end of the visual-localization link in the delivered module: a protocol-11 server on a
// free port of 127.0.0.1 and a scripted engine that connects to it, every frame built and read with the
// plain protocol-buffer classes and the sticky frame layout. A recording module stands in for the
// robot's localization consumers ("location_flag", "task_result", "loc_state").

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "proto/glimpse.pb.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/GlimpseProto3.h"
#include "yqFramework/ModuleFactories.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;
using GlimpseHostMsg = comm_protocol::visoLocationProtol;

// Guards the list below: the robot's module may report from its own threads while the test thread
// polls. Both recording modules write to this one list, so the order of calls across different
// interfaces can be compared as a single vector.
std::mutex g_glimpseHostMutex;
std::vector<std::string> g_glimpseHostCalls;

void glimpseHostRecord(std::string text) {
    std::lock_guard<std::mutex> lock(g_glimpseHostMutex);
    g_glimpseHostCalls.push_back(std::move(text));
}

// Returns a copy taken under the lock, so callers compare or count without holding it. The mutex
// is not recursive: calling this while already holding it would hang.
std::vector<std::string> glimpseHostCalls() {
    std::lock_guard<std::mutex> lock(g_glimpseHostMutex);
    return g_glimpseHostCalls;
}

// Turns each interface call into one line of text holding the arguments that matter, for example
// "task_result 1 0 reloc-host". Handlers do nothing else, so the tests judge the robot's side
// purely by which calls came and in what order.
class GlimpseHostProbe : public framework::ModuleImpl {
public:
    explicit GlimpseHostProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("location_flag", &GlimpseHostProbe::location_flag, this);
        register_interface("task_result", &GlimpseHostProbe::task_result, this);
        register_interface("loc_state", &GlimpseHostProbe::loc_state, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void location_flag(common::emLocationStatus const& s) { glimpseHostRecord("flag " + std::to_string(s)); }
    void task_result(int command, int status, std::string const& id) {
        glimpseHostRecord("task_result " + std::to_string(command) + " " + std::to_string(status) + " " + id);
    }
    // Coordinates are recorded in hundredths and cut to whole numbers, which avoids float
    // formatting: 6.5 and -2.0 become "650 -200".
    void loc_state(algo::RobotState const& s) {
        glimpseHostRecord("loc_state " + std::to_string(static_cast<int>(s.x * 100)) + " " +
                          std::to_string(static_cast<int>(s.y * 100)));
    }
};

// Registers the creator during static initialization, so the name is known before any test's SetUp
// asks the loader for it.
common::ClassRegistrar<framework::MemModuleFactory> const g_glimpseHostProbe(
    "GlimpseHostProbe", [](QString const& name) -> framework::ModuleImpl* { return new GlimpseHostProbe(name); });

// The engine's side: one connection to the robot, sticky frames both ways.
class GlimpseHostEngine {
public:
    bool connect(int port) { return client_.connectTo(port); }
    bool send(GlimpseHostMsg const& msg) { return client_.send(testkit::stickyFrame(msg.SerializeAsString())); }
    // Waits until a received message satisfies pred; the messages so far.
    template <class Pred>
    bool waitFor(Pred pred, int timeoutMs = 10000) {
        // Each attempt drains the frames that have come and tries them in order; a frame that does
        // not parse is skipped. Frames read here are used up, so a later wait judges only what
        // later reads bring, and waits must follow the order in which messages are expected.
        return waitUntil(
            [&] {
                for (std::string const& f : client_.readFrames(1000000, 20)) {
                    GlimpseHostMsg msg;
                    if (msg.ParseFromString(f) && pred(msg)) return true;
                }
                return false;
            },
            timeoutMs);
    }
    void close() { client_.close(); }

private:
    testkit::TcpPeerClient client_;
};

// The pose is filled in for failures too, so a test can show that the coordinates of a failed
// result are not taken over.
GlimpseHostMsg glimpseHostResult(bool success, float x, float y) {
    GlimpseHostMsg msg;
    msg.mutable_reloc()->set_success(success);
    msg.mutable_reloc()->set_x(x);
    msg.mutable_reloc()->set_y(y);
    return msg;
}

class VisualLocalizationLink : public HostTest {
protected:
    // The base fixture comes first, then the probe is loaded unless the loader already holds it.
    // Tests call this before they start the module, so the consumers exist by the time the link
    // reports to them.
    void SetUp() override {
        HostTest::SetUp();
        if (!framework::ModuleLoader::contains("GlimpseHostProbe")) {
            framework::ModuleLoader::load("GlimpseHostProbe", QString());
        }
        // The list is a global that outlives a single test; lines left by an earlier one would
        // break the exact comparisons and the counts.
        std::lock_guard<std::mutex> lock(g_glimpseHostMutex);
        g_glimpseHostCalls.clear();
    }
    // Starts the module as the listening side on a fresh port, kept in port_ for the engines to
    // connect to. The wait time-out is in seconds: 30 where it should play no part, 1 where the
    // test waits for it to expire.
    void startServer(int waitTimeoutS) {
        port_ = testkit::freeTcpPort();
        start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(port_) +
              "\ntype=2\nmode=2\nprotocol=11\npattern=2\nsticky=true\n[Glimpse]\nwait_timeout=" +
              std::to_string(waitTimeoutS) + "\n");
        ASSERT_TRUE(framework::ModuleLoader::contains("GlimpseServer"));
    }
    int port_ = 0;
};

TEST_F(VisualLocalizationLink, EngineGetsTheStreamsAndServesARelocation) {
    startServer(30);
    GlimpseHostEngine engine;
    ASSERT_TRUE(engine.connect(port_));
    // The connection is reported on the node's thread; data sent before that goes nowhere.
    ASSERT_TRUE(waitUntil([&] {
        // Odometry is sent anew on every attempt, each followed by a short 20 ms wait, until one
        // message gets through. Sending it once could lose it for good if the connection was not
        // yet reported.
        call("odometry", algo::RobotState({1.5, 0, 0}, {0.2, 0, 0}, 10));
        return engine.waitFor([](GlimpseHostMsg const& m) { return m.has_state(); }, 20);
    }));
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 1;
    scan->scan.assign(1080, {1.0, 2.0});
    scan->intensity.assign(1080, 7.0);
    call("laser", scan);
    call("loc_state", algo::RobotState({3.25, 0, 0}));
    EXPECT_TRUE(engine.waitFor(
        [](GlimpseHostMsg const& m) { return m.has_laser_data() && m.laser_data().points_size() == 1080; }));
    // 3.25 is exact in binary floating point, so comparing with == is sound here.
    EXPECT_TRUE(engine.waitFor([](GlimpseHostMsg const& m) { return m.has_laserpose() && m.laserpose().x() == 3.25; }));

    {
        // The inner block releases the lock before the task starts. Held longer, it would block
        // the probe's handlers and hang this thread at its own glimpseHostCalls().
        std::lock_guard<std::mutex> lock(g_glimpseHostMutex);
        g_glimpseHostCalls.clear();  // the test's own "loc_state" above
    }
    // Three candidates answered fail, fail, success.
    stTask task;
    // The command and the id come back in the final report, "task_result 1 0 reloc-host", which
    // ties the result to this task.
    task.command = 1;
    task.task_id = "reloc-host";
    // The test keeps its own pointer to the extension that the task shares; the second relocation
    // below relies on this.
    auto extends = std::make_shared<stRelocateExtends>();
    // The x values 1, 2 and 3 serve as labels, telling which candidate a locate request is about.
    extends->candidates = {{1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}};
    task.extends = extends;
    call("task", task);
    // Candidates are offered one at a time: request i is awaited before its answer is sent, and
    // the answer leads to the next request. Only i == 3 is answered with success.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(engine.waitFor(
            [i](GlimpseHostMsg const& m) { return m.has_locate() && m.locate().current_state().x() == i; }));
        ASSERT_TRUE(engine.send(glimpseHostResult(i == 3, 6.5F, -2.0F)));
    }
    // Six lines are due: one "flag 2" for each of the three candidates, then the pose, the task
    // result and "flag 1". The single loc_state line shows that the two failed answers, which
    // carried the same pose, were not applied.
    ASSERT_TRUE(waitUntil([] { return glimpseHostCalls().size() >= 6; }));
    EXPECT_EQ(glimpseHostCalls(), (std::vector<std::string>{"flag 2", "flag 2", "flag 2", "loc_state 650 -200",
                                                            "task_result 1 0 reloc-host", "flag 1"}));

    // A late result is ignored with a line; an engine fault reaches the exceptions.
    ASSERT_TRUE(engine.send(glimpseHostResult(true, 1, 1)));
    // The fault follows the late result on the same connection, so waiting for the exception also
    // gives the late result time to be handled. The code 2 set here is the second number of the
    // expected pair.
    GlimpseHostMsg fault;
    fault.mutable_exce()->set_code(2);
    fault.mutable_exce()->set_description("camera lost");
    ASSERT_TRUE(engine.send(fault));
    EXPECT_TRUE(waitUntil([] { return !commtest::exceptions().empty(); }));
    EXPECT_EQ(commtest::exceptions(), (std::vector<std::pair<int, int>>{{77, 2}}));
    EXPECT_TRUE(commhost::waitLogPrefix("GlimpseServer: relocation result (success) ignored"));
    // Still six lines: the late success with pose 1, 1 caused neither a loc_state nor a second
    // task_result.
    EXPECT_EQ(glimpseHostCalls().size(), 6u);

    // Exhaustion reports failure.
    task.task_id = "reloc-none";
    // Changes the object that task.extends already points to, so the task sent next carries this
    // one candidate without being assigned again.
    extends->candidates = {{4, 0, 0, {}}};
    call("task", task);
    ASSERT_TRUE(
        engine.waitFor([](GlimpseHostMsg const& m) { return m.has_locate() && m.locate().current_state().x() == 4; }));
    // With a single candidate, one failed answer uses up the list.
    ASSERT_TRUE(engine.send(glimpseHostResult(false, 0, 0)));
    // Three more lines on top of the six already recorded. Here the task result is the last one,
    // with status 1 where the successful run had 0.
    EXPECT_TRUE(waitUntil([] { return glimpseHostCalls().size() >= 9; }));
    EXPECT_EQ(glimpseHostCalls().back(), "task_result 1 1 reloc-none");
}

TEST_F(VisualLocalizationLink, MapChangeEndsOnTheAcknowledgementOrAfterTheTimeOut) {
    startServer(1);
    // No engine: the caller is released after the shortened time-out with an error line.
    auto const before = std::chrono::steady_clock::now();
    // This call blocks its caller, which is why the time around it is measured.
    call("change_map", std::string("second"));
    auto const held = std::chrono::steady_clock::now() - before;
    // Qt may fire a coarse timer up to 5 % early.
    EXPECT_GE(held, std::chrono::milliseconds(950));
    EXPECT_LT(held, std::chrono::seconds(30)) << "released, however loaded the machine";
    EXPECT_TRUE(commhost::waitLogPrefix("GlimpseServer: map change to second not sent"));

    // With an engine: the caller returns once the engine acknowledges.
    GlimpseHostEngine engine;
    ASSERT_TRUE(engine.connect(port_));
    // Written by the calling thread and read by the test thread, hence atomic.
    std::atomic<bool> done{false};
    // The map change holds its caller until it is settled, so it runs on a thread of its own while
    // the test thread plays the engine that must answer.
    std::thread caller([&] {
        call("change_map", std::string("third"));
        done = true;
    });
    ASSERT_TRUE(engine.waitFor([](GlimpseHostMsg const& m) { return m.has_mapc() && m.mapc().mapname() == "third"; }));
    // The request has reached the engine but no acknowledgement has been sent, so the caller must
    // still be held.
    EXPECT_FALSE(done.load());
    GlimpseHostMsg ack;
    // The acknowledgement uses the same field as the request and repeats the map name.
    ack.mutable_mapc()->set_mapname("third");
    ASSERT_TRUE(engine.send(ack));
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    // The thread uses done by reference, so it has to finish before this scope ends.
    caller.join();
}

TEST_F(VisualLocalizationLink, AReconnectingEngineIsServedAgain) {
    startServer(30);
    {
        GlimpseHostEngine first;
        ASSERT_TRUE(first.connect(port_));
        ASSERT_TRUE(waitUntil([&] {
            // Repeated until the server has taken note of the connection. The height is not zero
            // because a message without this field reads as 0 and would otherwise match.
            call("lift_status", 5);
            return first.waitFor([](GlimpseHostMsg const& m) { return m.lift_height() == 5; }, 20);
        }));
        first.close();
    }
    GlimpseHostEngine second;
    ASSERT_TRUE(second.connect(port_));
    EXPECT_TRUE(waitUntil([&] {
        // A different height from the first engine's 5, so a match can only come from a status
        // sent after the reconnection.
        call("lift_status", 6);
        return second.waitFor([](GlimpseHostMsg const& m) { return m.lift_height() == 6; }, 20);
    }));
}

}  // namespace

namespace {

// The stand-in engine beside the client link: registers the seven names the link calls and records.
class GlimpseHostStandInEngine : public framework::ModuleImpl {
public:
    // Each handler records its own keyword and one value from the message, which lets the test
    // match every line to the scripted message behind it.
    explicit GlimpseHostStandInEngine(QString const& name) : framework::ModuleImpl(name) {
        register_interface("glimpse_odomRequest", &GlimpseHostStandInEngine::odom, this);
        register_interface("glimpse_laserRequest", &GlimpseHostStandInEngine::laser, this);
        register_interface("glimpse_laserPoseRequest", &GlimpseHostStandInEngine::laserPose, this);
        register_interface("glimpse_relocRequest", &GlimpseHostStandInEngine::reloc, this);
        register_interface("glimpse_mapChangeRequest", &GlimpseHostStandInEngine::mapChange, this);
        register_interface("glimpse_liftHeightRequest", &GlimpseHostStandInEngine::lift, this);
        register_interface("dock_target_state", &GlimpseHostStandInEngine::dockTarget, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void odom(algo::RobotState const& s) { glimpseHostRecord("odom " + std::to_string(static_cast<int>(s.x))); }
    void laser(std::shared_ptr<algo::LaserItem> const& s) {
        glimpseHostRecord("laser " + std::to_string(s->scan.size()));
    }
    void laserPose(algo::orientedpoint<double, double> const& p) {
        glimpseHostRecord("laserpose " + std::to_string(static_cast<int>(p.x)));
    }
    void reloc(visLocation::location const& l) {
        glimpseHostRecord("reloc " + std::to_string(static_cast<int>(l.pose.x)));
    }
    void mapChange(visLocation::mapChange const& c) { glimpseHostRecord("mapchange " + c.mapName); }
    void lift(unsigned int const& h) { glimpseHostRecord("lift " + std::to_string(h)); }
    void dockTarget(algo::RobotState const& s) {
        glimpseHostRecord("dock_target " + std::to_string(static_cast<int>(s.x)));
    }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_glimpseHostStandIn(
    "GlimpseHostStandInEngine",
    [](QString const& name) -> framework::ModuleImpl* { return new GlimpseHostStandInEngine(name); });

// The engine's end: a protocol-10 client of the delivered module connected to a scripted robot side.
TEST_F(VisualLocalizationLink, ClientLinkHandsTheRobotsDataToTheEngineAndSendsItsResults) {
    // Loaded before the module starts, so the names the link calls are already registered when the
    // first frame arrives.
    if (!framework::ModuleLoader::contains("GlimpseHostStandInEngine")) {
        framework::ModuleLoader::load("GlimpseHostStandInEngine", QString());
    }
    // The roles are reversed here: the scripted robot listens and the delivered module connects to
    // its port.
    testkit::TcpPeer robot;
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(robot.port()) +
          "\ntype=2\nmode=1\nprotocol=10\npattern=2\nsticky=true\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("GlimpseClient"));
    // The robot can write only once the module's connection has been accepted.
    ASSERT_TRUE(robot.waitClient(10000));

    // One message per kind of data, each with a different value, so a mix-up between handlers or a
    // change of order shows in the recorded lines.
    std::vector<GlimpseHostMsg> script(6);
    script[0].mutable_state()->mutable_pose()->set_x(3);
    for (int i = 0; i < 1080; ++i) script[1].mutable_laser_data()->add_points()->set_x(i);
    script[2].mutable_laserpose()->set_x(4);
    script[3].mutable_locate()->mutable_current_state()->set_x(5);
    script[4].set_lift_height(120);
    script[5].mutable_dock_target()->mutable_pose()->set_x(6);
    for (GlimpseHostMsg const& m : script) {
        std::string const frame = testkit::stickyFrame(m.SerializeAsString());
        ASSERT_TRUE(robot.write(testkit::Bytes(frame.begin(), frame.end())));
    }
    // A garbled frame between two good ones is dropped by the codec.
    std::string const junk = testkit::stickyFrame(std::string("\x12\x7f\x01", 3));
    ASSERT_TRUE(robot.write(testkit::Bytes(junk.begin(), junk.end())));
    // Sent after the garbled frame to show that the link goes on working: its line is the seventh,
    // and the garbled frame leaves none.
    GlimpseHostMsg change;
    change.mutable_mapc()->set_mapname("second");
    std::string const last = testkit::stickyFrame(change.SerializeAsString());
    ASSERT_TRUE(robot.write(testkit::Bytes(last.begin(), last.end())));
    ASSERT_TRUE(waitUntil([] { return glimpseHostCalls().size() >= 7; }));
    EXPECT_EQ(glimpseHostCalls(), (std::vector<std::string>{"odom 3", "laser 1080", "laserpose 4", "reloc 5",
                                                            "lift 120", "dock_target 6", "mapchange second"}));

    // The engine's pose goes to the robot.
    visLocation::pose pose;
    pose.x = 7.5F;
    pose.timestamp = 31;
    call("glimpse_pose", pose);
    // TCP may deliver a frame in pieces, so bytes are collected across reads and the whole buffer
    // is cut again each time until it yields a complete frame.
    std::string received;
    std::vector<std::string> frames;
    ASSERT_TRUE(waitUntil([&] {
        testkit::Bytes const bytes = robot.read(20);
        received.append(bytes.begin(), bytes.end());
        frames = testkit::cutStickyFrames(received);
        return !frames.empty();
    }));
    GlimpseHostMsg sent;
    // Takes the first frame received, so the test also expects the client to send nothing ahead of
    // the pose.
    ASSERT_TRUE(sent.ParseFromString(frames[0]));
    EXPECT_EQ(sent.pose().x(), 7.5F);
    EXPECT_EQ(sent.pose().timestamp(), 31u);
}

}  // namespace
