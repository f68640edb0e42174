// The display handler driven directly on a test clock: recording nodes in place of the sockets, a
// recording module for every bus name the handler calls, tick() in place of the check thread.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "comm_seams.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/Display.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using Pool = std::map<std::string, std::string>;

// ---- the recording module: every bus name the display handler calls, as text events ----
std::mutex g_displayProbeLock;
// Calls arriving at the probe, as lines of text in call order. Together with the three lists below
// it is guarded by g_displayProbeLock, emptied in SetUp and read by the tests through events().
std::vector<std::string> g_displayEvents;
// Connection records are kept whole instead of as text, so that tests can check single fields of
// what the handler asked for.
std::vector<comm::stCommConfig> g_displayCreated;
std::vector<comm::stCommConfig> g_displayDestroyed;
// Full copies of the tasks, next to their text events.
std::vector<stTask> g_displayTasks;

// Takes the lock itself, so a caller must not hold it: std::mutex is not recursive and a second
// lock in one thread would hang.
void displayEvent(std::string text) {
    std::lock_guard<std::mutex> lock(g_displayProbeLock);
    g_displayEvents.push_back(std::move(text));
}
std::string flag(bool b) { return b ? "1" : "0"; }

// Named arrays because a string literal cannot be a template argument. Each one supplies the event
// name for one instance of the member templates below and repeats the bus name it is registered
// under.
constexpr char kDp_take_picture[] = "take_picture";
constexpr char kDp_save_cloud[] = "save_cloud";
constexpr char kDp_take_tc_data[] = "take_tc_data";
constexpr char kDp_take_obs_data[] = "take_obs_data";
constexpr char kDp_show_clarity[] = "show_clarity";
constexpr char kDp_open_brightness[] = "open_brightness";
constexpr char kDp_set_distortion_correction[] = "set_distortion_correction";
constexpr char kDp_set_img_limit[] = "set_img_limit";
constexpr char kDp_save_laser_data[] = "save_laser_data";
constexpr char kDp_stop_save_laser_data[] = "stop_save_laser_data";
constexpr char kDp_remove_body_noise[] = "remove_body_noise";
constexpr char kDp_snap_tc_data[] = "snap_tc_data";
constexpr char kDp_take_tc_data_interval[] = "take_tc_data_interval";
constexpr char kDp_snap_picture[] = "snap_picture";
constexpr char kDp_obstacle_shield[] = "obstacle_shield";
constexpr char kDp_clear_picture[] = "clear_picture";
constexpr char kDp_lift_emergency_ui_resp[] = "lift_emergency_ui_resp";
constexpr char kDp_set_rcs_ip[] = "set_rcs_ip";
constexpr char kDp_set_local_ip[] = "set_local_ip";
constexpr char kDp_set_local_web_ip[] = "set_local_web_ip";
constexpr char kDp_set_shelf_info[] = "set::shelf_info";
constexpr char kDp_show_pcloud[] = "show_pcloud";
constexpr char kDp_jump_task[] = "jump_task";
constexpr char kDp_set_logical_material[] = "set::logical_material";

// Answers the display handler's bus calls and writes each down as its name followed by the
// arguments. Several names with the same parameter types share one member template, and the name
// comes in as the template argument.
class DisplayProbe : public framework::ModuleImpl {
public:
    explicit DisplayProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("create_nodes", &DisplayProbe::create, this);
        // Bus names are matched as text, so this spelling has to agree with the caller's letter
        // for letter; otherwise destroyed() would stay at 0.
        register_interface("destory_nodes", &DisplayProbe::destroy, this);
        register_interface("task", &DisplayProbe::task, this);
        register_interface("local_task", &DisplayProbe::localTask, this);
        register_interface("set::data_pool", &DisplayProbe::dataPool, this);
        // The bus passes only the call's arguments, not the name used, so a separate instance per
        // name is what tells the events apart.
        register_interface("take_picture", &DisplayProbe::intBool<kDp_take_picture>, this);
        register_interface("save_cloud", &DisplayProbe::intBool<kDp_save_cloud>, this);
        register_interface("take_tc_data", &DisplayProbe::intBool<kDp_take_tc_data>, this);
        register_interface("take_obs_data", &DisplayProbe::intBool<kDp_take_obs_data>, this);
        register_interface("show_clarity", &DisplayProbe::intBool<kDp_show_clarity>, this);
        register_interface("open_brightness", &DisplayProbe::intBool<kDp_open_brightness>, this);
        register_interface("set_distortion_correction", &DisplayProbe::intBool<kDp_set_distortion_correction>, this);
        register_interface("set_img_limit", &DisplayProbe::int1<kDp_set_img_limit>, this);
        register_interface("save_laser_data", &DisplayProbe::int1<kDp_save_laser_data>, this);
        register_interface("stop_save_laser_data", &DisplayProbe::int1<kDp_stop_save_laser_data>, this);
        register_interface("remove_body_noise", &DisplayProbe::int1<kDp_remove_body_noise>, this);
        register_interface("snap_tc_data", &DisplayProbe::int1<kDp_snap_tc_data>, this);
        register_interface("take_tc_data_interval", &DisplayProbe::int1<kDp_take_tc_data_interval>, this);
        register_interface("snap_picture", &DisplayProbe::int1<kDp_snap_picture>, this);
        register_interface("obstacle_shield", &DisplayProbe::int1<kDp_obstacle_shield>, this);
        register_interface("clear_picture", &DisplayProbe::int1<kDp_clear_picture>, this);
        register_interface("lift_emergency_ui_resp", &DisplayProbe::int1<kDp_lift_emergency_ui_resp>, this);
        register_interface("set_rcs_ip", &DisplayProbe::text1<kDp_set_rcs_ip>, this);
        register_interface("set_local_ip", &DisplayProbe::text1<kDp_set_local_ip>, this);
        register_interface("set_local_web_ip", &DisplayProbe::text1<kDp_set_local_web_ip>, this);
        register_interface("set::shelf_info", &DisplayProbe::text1<kDp_set_shelf_info>, this);
        register_interface("show_pcloud", &DisplayProbe::bool1<kDp_show_pcloud>, this);
        register_interface("jump_task", &DisplayProbe::bool1<kDp_jump_task>, this);
        register_interface("set::logical_material", &DisplayProbe::int2<kDp_set_logical_material>, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    // Counts records, not calls: one call with two records would raise created() by two.
    void create(std::vector<comm::stCommConfig> const& records) {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        g_displayCreated.insert(g_displayCreated.end(), records.begin(), records.end());
    }
    void destroy(std::vector<comm::stCommConfig> const& records) {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        g_displayDestroyed.insert(g_displayDestroyed.end(), records.begin(), records.end());
    }
    void task(stTask const& t) { record("task", t); }
    void localTask(stTask const& t) { record("local_task", t); }
    // The inner block ends the lock before displayEvent takes the same mutex again. The line holds
    // command, sub-command and params, so empty params leave a blank at the end, as in "task 400 0
    // ".
    void record(std::string const& name, stTask const& t) {
        {
            std::lock_guard<std::mutex> lock(g_displayProbeLock);
            g_displayTasks.push_back(t);
        }
        displayEvent(name + " " + std::to_string(t.command) + " " + std::to_string(t.sub_command) + " " + t.params);
    }
    void dataPool(std::string const& k, std::string const& v) { displayEvent("set::data_pool " + k + " " + v); }
    template <char const* N>
    void int2(int a, int b) {
        displayEvent(std::string(N) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    template <char const* N>
    void intBool(int a, bool b) {
        displayEvent(std::string(N) + " " + std::to_string(a) + " " + flag(b));
    }
    template <char const* N>
    void int1(int a) {
        displayEvent(std::string(N) + " " + std::to_string(a));
    }
    template <char const* N>
    void bool1(bool b) {
        displayEvent(std::string(N) + " " + flag(b));
    }
    template <char const* N>
    void text1(std::string const& t) {
        displayEvent(std::string(N) + " " + t);
    }
};

// Makes the class known to the factory by name during static initialisation, before SetUpTestSuite
// asks the loader for it.
common::ClassRegistrar<framework::MemModuleFactory> const g_displayProbeRegistrar(
    "DisplayProbe", [](QString const& name) -> framework::ModuleImpl* { return new DisplayProbe(name); });

// Stands in for a socket: keeps what the handler sends.
class DisplaySentNode : public CommNode {
public:
    // MODE_THIRD gets type 1 and the other modes type 2, which the offer test below labels UDP and
    // TCP. offerHosts lists the hosts that offers may name.
    DisplaySentNode(int mode, uint16_t port, std::string offerHosts = "") {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = port;
        record.type = mode == comm::MODE_THIRD ? 1 : 2;
        record.mode = mode;
        record.protocol = comm::PROTO_DISPLAY;
        record.pattern = comm::PATTERN_PROTO3;
        record.offer_hosts = std::move(offerHosts);
        setConfig(record);
    }
    // Keeps a copy of the value and drops the client number; the lock allows sends from another
    // thread than the test's.
    int send_data(VosVariant const& value, unsigned long /*client*/) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        return 0;
    }
    // Returns a copy, so a test can walk through it without holding the lock.
    std::vector<VosVariant> sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    // Picks the values of one type in sending order and skips the rest silently; to show that
    // nothing at all went out, a test needs sent().
    template <class T>
    std::vector<T> sentOf() {
        std::vector<T> out;
        for (VosVariant const& v : sent())
            if (v.IsType<T>()) out.push_back(v.Data<T>());
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        values.clear();
    }

private:
    std::mutex m_lock;
    std::vector<VosVariant> values;
};

constexpr char kDisplayUuid[] = "robot-98";

// The default offer qualifies in every respect: it names the fixture's robot and an admitted host.
// Tests change one part at a time, so a refusal can be put down to that part.
comm::stAutoConnectInfo displayOffer(std::string uuid = kDisplayUuid, std::string host = "127.0.0.1") {
    comm::stAutoConnectInfo info;
    info.uuid = std::move(uuid);
    info.type = 2;
    info.pattern = 2;
    info.host = std::move(host);
    info.port = 18101;
    return info;
}

// Each point's x is its own index, which lets the thinning test see exactly which points were
// kept.
std::shared_ptr<algo::LaserItem> displayScan(int location, std::size_t points) {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = location;
    scan->timestamp = 77;
    for (std::size_t i = 0; i < points; ++i) scan->scan.push_back(algo::point<double>(double(i), 0.0));
    scan->intensity.assign(points, 1.0);
    return scan;
}

algo::PointCloudItem displayCloud(int location, std::size_t points) {
    algo::PointCloudItem cloud;
    cloud.location = location;
    cloud.timestamp = 5;
    cloud.cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    for (std::size_t i = 0; i < points; ++i) cloud.cloud->points.emplace_back(float(i), 0.f, 0.f);
    // Adding to points directly does not update the cloud's size, so width and height are set by
    // hand; height 1 marks an unorganised cloud.
    cloud.cloud->width = static_cast<uint32_t>(points);
    cloud.cloud->height = 1;
    return cloud;
}

// Builds handlers on a hand-driven clock with a recording node as the link. A test feeds
// on_data(), moves now_, calls tick() and then looks at the node for sent values and at the probe
// for bus calls.
class DisplayHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        // The module stays loaded after the suite, and gtest can run a suite again in the same
        // process, so it is loaded only when absent.
        if (!framework::ModuleLoader::contains("DisplayProbe"))
            framework::ModuleLoader::load("DisplayProbe", QString());
    }
    // Some tests also call this by hand at the top of a case loop to start each case with empty
    // records, so it must stay repeatable.
    void SetUp() override {
        commtest::clearRecorded();
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        g_displayEvents.clear();
        g_displayCreated.clear();
        g_displayDestroyed.clear();
        g_displayTasks.clear();
    }
    // The reader outlives the test; a Base record left behind would give later handlers an
    // identity or a robot type.
    void TearDown() override { common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base")); }

    // A handler on the test clock with a mode-1 node (the link to the display); offerHosts for that node.
    std::unique_ptr<comm::Display> makeHandler(std::string const& offerHosts = "127.0.0.1") {
        // Replaces the node of an earlier call, which is destroyed here. A handler made before
        // must therefore be gone already, as it was given that node's plain pointer.
        client_ = std::make_unique<DisplaySentNode>(comm::MODE_CLIENT, 18101, offerHosts);
        auto handler = std::make_unique<comm::Display>(
            QStringLiteral("Display"), [this] { return now_.load(); }, false);
        handler->add_comm(client_.get());
        return handler;
    }
    // A joined, online handler.
    std::unique_ptr<comm::Display> onlineHandler() {
        auto handler = makeHandler();
        // Keeps what set_uuid prints out of the test's own output. gtest allows one capture at a
        // time, so each start needs its matching GetCapturedStdout.
        testing::internal::CaptureStdout();
        handler->set_uuid(kDisplayUuid);
        testing::internal::GetCapturedStdout();
        // The identity has to be set before the offer arrives, because an offer is compared with
        // it. An offer is accepted under key 0, while tasks and settings need session().
        handler->on_data(VosVariant(displayOffer()), 0);
        EXPECT_TRUE(handler->connected());
        return handler;
    }
    // The key under which the link to the display (the mode-1 node) reports what it receives.
    unsigned long session() const { return reinterpret_cast<unsigned long>(client_.get()); }
    static std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        return g_displayEvents;
    }
    static std::size_t created() {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        return g_displayCreated.size();
    }
    static std::size_t destroyed() {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        return g_displayDestroyed.size();
    }
    static void clearEvents() {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        g_displayEvents.clear();
    }

    // Milliseconds. The start is well above 0, since lastHeartTime() gives 0 after a lost link and
    // a real time must differ from that.
    std::atomic<std::uint64_t> now_{1000000};
    // Belongs to the fixture, so it outlives the handlers that tests hold as local variables.
    std::unique_ptr<DisplaySentNode> client_;
};

// ---- online check, joining role ----

TEST_F(DisplayHandlerTest, OfferNamingThisRobotConnectsBackAndMakesTheLinkOnline) {
    auto handler = onlineHandler();
    // The list is read directly under the lock; calling created() in this scope would lock the
    // same mutex twice.
    std::lock_guard<std::mutex> lock(g_displayProbeLock);
    ASSERT_EQ(g_displayCreated.size(), 1u);
    comm::stCommConfig const& r = g_displayCreated[0];
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.port, 18101);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.pattern, 2);
    // Host, port, type and pattern above come from the offer. From here on the handler supplies
    // the values itself, so a display cannot choose them.
    EXPECT_EQ(r.mode, comm::MODE_CLIENT);
    EXPECT_EQ(r.protocol, comm::PROTO_DISPLAY);
    EXPECT_EQ(r.online_check_proto, "7");
    EXPECT_EQ(r.online_check_time, 30);
    EXPECT_TRUE(r.sticky);
}

TEST_F(DisplayHandlerTest, OffersThatDoNotQualifyChangeNothing) {
    struct Case {
        char const* label;
        std::string uuid;
        std::string host;
        // When set, a good offer first brings the link up, and the case then repeats that same
        // offer.
        bool onlineFirst;
    };
    Case const cases[] = {{"another robot", "robot-1", "127.0.0.1", false},
                          {"no uuid", "", "127.0.0.1", false},
                          {"host not admitted", kDisplayUuid, "127.0.0.2", false},
                          {"already online", kDisplayUuid, "127.0.0.1", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        auto handler = makeHandler();
        testing::internal::CaptureStdout();
        handler->set_uuid(kDisplayUuid);
        testing::internal::GetCapturedStdout();
        if (c.onlineFirst) handler->on_data(VosVariant(displayOffer()), 0);
        // Is 1 in the already-online case and 0 in the others; the comparison asks only that the
        // second offer adds no connection.
        std::size_t const before = created();
        handler->on_data(VosVariant(displayOffer(c.uuid, c.host)), 0);
        EXPECT_EQ(created(), before);
        EXPECT_EQ(handler->connected(), c.onlineFirst);
    }
}

// An offer is accepted only for type 1 or 2 in this table, with the display codec's pattern, a
// port other than 0 and one numeric address. Each refusal must leave both the bus and the link
// state untouched.
TEST_F(DisplayHandlerTest, OffersOpenOnlyDisplayConnectionsToOneAddress) {
    struct Case {
        char const* label;
        int type;
        int pattern;
        std::string host;
        int port;
        bool accepted;
    };
    Case const cases[] = {
        {"TCP", 2, 2, "127.0.0.1", 18101, true},
        {"UDP", 1, 2, "127.0.0.1", 18101, true},
        {"HTTP node", 6, 2, "127.0.0.1", 18101, false},
        {"MQTT node", 5, 2, "127.0.0.1", 18101, false},
        {"another codec", 2, 5, "127.0.0.1", 18101, false},
        {"port 0", 2, 2, "127.0.0.1", 0, false},
        {"every address", 2, 2, "0.0.0.0", 18101, false},
        {"no address", 2, 2, "display", 18101, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // For this case the wildcard address is put on the admitted list, so the refusal comes
        // from the address itself and not from the list.
        auto handler = makeHandler(c.host == "0.0.0.0" ? "0.0.0.0" : "127.0.0.1");
        testing::internal::CaptureStdout();
        handler->set_uuid(kDisplayUuid);
        testing::internal::GetCapturedStdout();
        comm::stAutoConnectInfo offer = displayOffer(kDisplayUuid, c.host);
        offer.type = c.type;
        offer.pattern = c.pattern;
        offer.port = static_cast<decltype(offer.port)>(c.port);
        handler->on_data(VosVariant(offer), 0);
        EXPECT_EQ(created(), c.accepted ? 1u : 0u);
        EXPECT_EQ(handler->connected(), c.accepted);
    }
}

TEST_F(DisplayHandlerTest, OfferHostsAreLoggedAndAnEmptyListWarns) {
    {
        auto handler = makeHandler();
        testing::internal::CaptureStdout();
        handler->set_uuid(kDisplayUuid);
        testing::internal::GetCapturedStdout();
        handler->on_data(VosVariant(displayOffer(kDisplayUuid, "127.0.0.9")), 0);
        EXPECT_TRUE(commtest::hasLogPrefix("Display: offer to connect to 127.0.0.9:18101 ignored"));
        handler->on_data(VosVariant(displayOffer()), 0);
        EXPECT_TRUE(commtest::hasLog("Display: offer accepted, connecting to 127.0.0.1:18101"));
    }
    // Forgets the first part's log lines, so that they cannot satisfy the checks that follow.
    commtest::clearRecorded();
    auto open = makeHandler("");
    testing::internal::CaptureStdout();
    open->set_uuid(kDisplayUuid);
    testing::internal::GetCapturedStdout();
    open->on_data(VosVariant(displayOffer(kDisplayUuid, "127.0.0.9")), 0);
    EXPECT_FALSE(open->connected()) << "without offer_hosts only the configured display host is honoured";
    EXPECT_TRUE(commtest::hasLogPrefix("Display: no offer_hosts set: only offers to the configured display hosts"));
    open->on_data(VosVariant(displayOffer()), 0);
    EXPECT_TRUE(open->connected());
}

// Shows the whole cycle: silence destroys the connection once, and an identical offer makes a
// second one.
TEST_F(DisplayHandlerTest, SilenceOfMoreThanFiveSecondsEndsTheLinkAndTheSameOfferRestoresIt) {
    auto handler = onlineHandler();
    std::uint64_t const start = now_.load();
    // The check runs once a second: still online at 5 s, lost at the 6th.
    for (int s = 1; s <= 5; ++s) {
        now_ = start + 1000u * s;
        handler->tick();
        ASSERT_TRUE(handler->connected()) << s;
    }
    // The limit is strict: 5000 ms of silence, the last step of the loop, is still online, and
    // 5001 ms is not.
    now_ = start + 5001;
    handler->tick();
    EXPECT_FALSE(handler->connected());
    EXPECT_EQ(destroyed(), 1u);
    // Zero stands for nothing heard, so the old time cannot count for the next link.
    EXPECT_EQ(handler->lastHeartTime(), 0u);
    EXPECT_TRUE(commtest::hasLog(
        "Display::lost_heart, host: 127.0.0.1, port: 18101, type: 2, pattern: 2, mode: 1, protocol: 2"));
    handler->tick();
    EXPECT_EQ(destroyed(), 1u);  // offline: nothing more to destroy
    handler->on_data(VosVariant(displayOffer()), 0);
    EXPECT_TRUE(handler->connected());
    // Two in all: the connection from onlineHandler() and the new one.
    EXPECT_EQ(created(), 2u);
}

TEST_F(DisplayHandlerTest, AnyDatagramKeepsTheLinkButOnlyAMatchingHeartbeatBringsItBack) {
    auto handler = onlineHandler();
    std::uint64_t const start = now_.load();
    now_ = start + 4000;
    handler->on_data(VosVariant(), 0);  // an undecodable datagram arrives empty
    // 8 s after the offer but only 4 s after the empty datagram, so the link holds. A value that
    // could not be decoded still proves that the other side is alive.
    now_ = start + 8000;
    handler->tick();
    EXPECT_TRUE(handler->connected());
    // 13001 - 4000 = 9001 ms of silence, past the limit of 5000.
    now_ = start + 9001 + 4000;
    handler->tick();
    EXPECT_FALSE(handler->connected());
    // A heartbeat with another robot's uuid does not bring the link back; the matching one below
    // does so without a new offer.
    handler->on_data(VosVariant(std::string("robot-1")), 0);
    EXPECT_FALSE(handler->connected());
    handler->on_data(VosVariant(std::string(kDisplayUuid)), 0);
    EXPECT_TRUE(handler->connected());
}

TEST_F(DisplayHandlerTest, WithoutAnIdentityTheCheckDoesNothing) {
    auto handler = makeHandler();
    handler->start_loop();
    // The offer's empty uuid equals the handler's unset one; that equality must not count as a
    // match.
    handler->on_data(VosVariant(displayOffer("")), 0);
    // A minute is far beyond the silence limit, yet without an identity the tick neither sends nor
    // destroys anything.
    now_ += 60000;
    handler->tick();
    EXPECT_EQ(created(), 0u);
    EXPECT_TRUE(client_->sent().empty());
    handler->end_loop();
}

TEST_F(DisplayHandlerTest, AHandlerMadeAfterTheUuidCallTakesTheBaseIdentity) {
    stRobotConfig base;
    base.uuid = kDisplayUuid;
    // Stored before the handler is made, because the handler picks up its identity from this
    // record; no set_uuid call follows in this test.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
    auto handler = makeHandler();
    EXPECT_EQ(handler->autoInfo().uuid, kDisplayUuid);
    handler->on_data(VosVariant(displayOffer()), 0);
    EXPECT_TRUE(handler->connected());
    now_ += 6000;
    handler->tick();  // the check runs without any "uuid" call
    EXPECT_FALSE(handler->connected());
}

TEST_F(DisplayHandlerTest, CheckThreadStopsAndIsJoinedWithoutWaitingOutItsSecond) {
    for (int i = 0; i < 3; ++i) {
        // Runs with the real check thread and no test clock. Setting the uuid starts the loop,
        // end_loop() stops it, and the second set_uuid() leaves a running thread for the
        // destructor.
        comm::Display handler(QStringLiteral("Display"), {}, true);
        testing::internal::CaptureStdout();
        handler.set_uuid(kDisplayUuid);
        handler.end_loop();
        handler.set_uuid(kDisplayUuid);  // starts again after a stop
        testing::internal::GetCapturedStdout();
    }  // the destructor joins the running thread
    // There is no value to compare: reaching this line means that each stop and each destructor
    // returned.
    SUCCEED();
}

// ---- advertising role ----

TEST_F(DisplayHandlerTest, AdvertisingOffersItsServerEndpointThenSendsHeartbeatsAndIgnoresTheDisplays) {
    // Both nodes are declared before the handler so that they are destroyed after it. There is no
    // mode-1 node, and with this set advertising() is true.
    DisplaySentNode server(comm::MODE_SERVER, 8101);
    DisplaySentNode third(comm::MODE_THIRD, 8102);
    comm::Display handler(
        QStringLiteral("Display"), [this] { return now_.load(); }, false);
    handler.add_comm(&server);
    handler.add_comm(&third);
    testing::internal::CaptureStdout();
    handler.set_uuid(kDisplayUuid);
    EXPECT_TRUE(handler.advertising());
    handler.tick();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("send auto info "), std::string::npos);
    auto const offers = third.sentOf<comm::stAutoConnectInfo>();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].uuid, kDisplayUuid);
    // The offer goes out over the third node but carries the server node's port, 8101 and not
    // 8102, because that is where the display is to connect.
    EXPECT_EQ(offers[0].port, 8101);
    EXPECT_EQ(offers[0].type, 2);
    EXPECT_EQ(offers[0].host, "127.0.0.1");
    // Until something has been heard, the tick sends offers only and leaves the server node alone.
    EXPECT_TRUE(server.sent().empty());

    handler.on_data(VosVariant(std::string(kDisplayUuid)), 0);  // ignored in this role
    handler.on_data(VosVariant(displayOffer()), 0);             // an offer only counts as life here
    EXPECT_FALSE(handler.connected());
    EXPECT_EQ(created(), 0u);
    // The input above counted as a sign of life, so this tick puts the uuid on the server node as
    // a heartbeat, although connected() stays false in this role.
    handler.tick();
    auto const beats = server.sentOf<std::string>();
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], kDisplayUuid);
    handler.end_loop();
}

// ---- settings ----

TEST_F(DisplayHandlerTest, DataPoolKeysCallTheirBusNames) {
    struct Case {
        char const* label;
        std::string key;
        std::string value;
        // The complete list of bus calls in order; empty when the pair is dropped or only changes
        // the handler's own state.
        std::vector<std::string> expected;
    };
    // One handler serves all rows, so their order matters: "true" after "1" switches the cloud off
    // again, since only "1" means on. Numbers may have leading blanks, a plus sign or trailing
    // text: " 2x" is read as 2 and "+9" as 9. Material 0 also clears the shelf info with an empty
    // text, while 12 and -1 are dropped.
    Case const cases[] = {
        {"material 0", "material_status", "0", {"set::logical_material 0 0", "set::shelf_info "}},
        {"material 3", "material_status", "3", {"set::logical_material 3 0"}},
        {"material 12", "material_status", "12", {}},
        {"material -1", "material_status", "-1", {}},
        {"pcloud on", "show_pcloud", "1", {"show_pcloud 1"}},
        {"pcloud true", "show_pcloud", "true", {"show_pcloud 0"}},
        {"camera", "show_camera", "1", {}},
        {"quality", "img_quality", "30", {}},
        {"save picture", "save_picture", " 2x", {"take_picture 2 1"}},
        {"stop picture", "stop_save_picture", "2", {"take_picture 2 0"}},
        {"save limit", "cam_set_save_limit_x", "40", {"set_img_limit 40"}},
        {"save cloud", "save_cloud", "1", {"save_cloud 1 1"}},
        {"stop cloud", "stop_save_cloud", "1", {"save_cloud 1 0"}},
        {"save laser", "save_laser_data", "3", {"save_laser_data 3"}},
        {"stop laser", "stop_save_laser_data", "3", {"stop_save_laser_data 3"}},
        {"body noise", "remove_body_noise", "1", {"remove_body_noise 1"}},
        {"jump", "jump_task", "1", {"jump_task 1"}},
        {"jump 0", "jump_task", "0", {}},
        {"tc", "save_tc_data", "4", {"take_tc_data 4 1"}},
        {"stop tc", "stop_save_tc_data", "4", {"take_tc_data 4 0"}},
        {"snap tc", "snap_tc_data", "4", {"snap_tc_data 4"}},
        {"tc interval", "save_tc_data_interval", "+9", {"take_tc_data_interval 9"}},
        {"obs", "save_obs_data", "5", {"take_obs_data 5 1"}},
        {"stop obs", "stop_save_obs_data", "5", {"take_obs_data 5 0"}},
        {"clarity", "show_clarity", "1", {"show_clarity 1 1"}},
        {"snap", "snap_picture", "6", {"snap_picture 6"}},
        {"brightness", "open_brightness", "6", {"open_brightness 6 1"}},
        {"shield", "shield_laser", "7", {"obstacle_shield 7"}},
        {"clear", "clear_picture", "7", {"clear_picture 7"}},
        {"distortion on", "open_distortion_correction", "8", {"set_distortion_correction 8 1"}},
        {"distortion off", "close_distortion_correction", "8", {"set_distortion_correction 8 0"}},
        {"rcs ip", "set_rcs_ip", "127.0.0.5", {"set_rcs_ip 127.0.0.5"}},
        {"local ip", "set_local_ip", "127.0.0.6", {"set_local_ip 127.0.0.6", "set_local_web_ip 127.0.0.6"}},
        {"two ips", "set_local_ip_with_web", "a,b", {"set_local_ip a", "set_local_web_ip b"}},
        {"one ip", "set_local_ip_with_web", "a", {"set_local_ip a", "set_local_web_ip a"}},
        {"trailing comma", "set_local_ip_with_web", "a,", {"set_local_ip a", "set_local_web_ip "}},
        {"unknown", "foo", "bar", {"set::data_pool foo bar"}},
    };
    auto handler = onlineHandler();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row is compared with the whole list, so the previous row's calls must go first.
        clearEvents();
        // Sent under session(), the key of the display's own connection; under another key the
        // settings would be dropped.
        handler->on_data(VosVariant(Pool{{c.key, c.value}}), session());
        EXPECT_EQ(events(), c.expected);
        EXPECT_TRUE(commtest::hasLog("Receive kv: " + c.key + " " + c.value));
    }
    EXPECT_TRUE(handler->showPcloud() == false);  // "true" switched it off again
    // These two settings make no bus call, so their effect is visible only in the handler's state.
    EXPECT_TRUE(handler->showCamera());
    EXPECT_EQ(handler->imgQuality(), 30);
}

// The text is cut at the first comma only, so "a,b,c" gives "a" and "b,c". Without a comma both
// parts are the whole text, but "a," has an empty second part.
TEST_F(DisplayHandlerTest, SplitTwoIpCases) {
    struct Case {
        char const* text;
        std::array<std::string, 2> expected;
    };
    Case const cases[] = {{"a,b", {"a", "b"}}, {"a", {"a", "a"}},       {"a,", {"a", ""}},
                          {",b", {"", "b"}},   {"a,b,c", {"a", "b,c"}}, {"", {"", ""}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(comm::SplitTwoIp(c.text), c.expected);
    }
}

// The pairs arrive in a std::map, so they are handled alphabetically whatever order the sender
// wrote them in.
TEST_F(DisplayHandlerTest, PairsAreHandledInKeyOrder) {
    auto handler = onlineHandler();
    handler->on_data(VosVariant(Pool{{"show_camera", "1"}, {"img_quality", "35"}, {"foo", "x"}}), session());
    std::vector<std::string> order;
    // Picks the lines that start with the prefix; rfind with position 0 can match only at the very
    // beginning.
    for (auto const& line : commtest::logs())
        if (line.text.rfind("Receive kv: ", 0) == 0) order.push_back(line.text);
    std::vector<std::string> const expected = {"Receive kv: foo x", "Receive kv: img_quality 35",
                                               "Receive kv: show_camera 1"};
    EXPECT_EQ(order, expected);
}

TEST_F(DisplayHandlerTest, NumericKeysWithoutADecimalIntAreDroppedAndLogged) {
    auto handler = onlineHandler();
    // No digits at all, an empty text, and values beyond a 32-bit int on both sides: 99999999999
    // is larger than 2147483647.
    for (std::string const value : {"abc", "99999999999", "", "-99999999999"}) {
        SCOPED_TRACE(value);
        clearEvents();
        // The log is counted at the end of the round, so lines from earlier values must be gone.
        commtest::clearRecorded();
        handler->on_data(VosVariant(Pool{{"img_quality", value},
                                         {"save_laser_data", value},
                                         {"material_status", value},
                                         {"x_set_save_limit", value}}),
                         session());
        EXPECT_TRUE(events().empty());
        // Still 50, the value before any setting arrived: a dropped pair leaves the old one in
        // place.
        EXPECT_EQ(handler->imgQuality(), 50);
        EXPECT_EQ(commtest::countLog("Display: setting img_quality needs a decimal int, \"" + value + "\" dropped"), 1);
    }
}

// Unknown keys are passed on as set::data_pool, one call per pair, so the event count shows that a
// large pool is neither cut short nor merged.
TEST_F(DisplayHandlerTest, AHundredThousandPairsAreAllHandled) {
    auto handler = onlineHandler();
    Pool pool;
    for (int i = 0; i < 100000; ++i) pool["k" + std::to_string(i)] = "v";
    handler->on_data(VosVariant(pool), session());
    EXPECT_EQ(events().size(), 100000u);
}

// ---- operator tasks ----

stTask displayTask(int command, std::string id, std::string params = "", bool needResponse = false) {
    stTask t;
    t.command = command;
    t.sub_command = 0;
    t.task_id = std::move(id);
    t.params = std::move(params);
    // A task sent with this set has its id kept in pendingTasks(), where the later result is
    // matched; command 130 is the exception tested below.
    t.need_response = needResponse;
    return t;
}

// Three conditions guard tasks and settings: the link is online, the datagram came over the
// display's own connection, and a robot named in the task is this one.
TEST_F(DisplayHandlerTest, TasksAndSettingsComeOnlyFromTheOnlineDisplaySession) {
    // Offline: nothing acts, whichever node the datagram comes on.
    auto handler = makeHandler();
    testing::internal::CaptureStdout();
    handler->set_uuid(kDisplayUuid);
    testing::internal::GetCapturedStdout();
    stTask relocate = displayTask(3, "R1", "", false);
    // Uses the right connection key, so being offline is the only reason for the drop; the
    // settings in the next line come under key 0.
    handler->on_data(VosVariant(relocate), session());
    handler->on_data(VosVariant(Pool{{"shield_laser", "3600"}, {"set_rcs_ip", "127.0.0.7"}}), 0);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(g_displayTasks.empty());
    EXPECT_TRUE(commtest::hasLogPrefix("Display: task dropped (no display online)"));
    // Online: only the display's connection is heard, and a task for another robot is not.
    handler->on_data(VosVariant(displayOffer()), 0);
    ASSERT_TRUE(handler->connected());
    now_ += 2000;  // past the refusal log's second
    // The link is online now, but key 0 is not the display's connection.
    handler->on_data(VosVariant(Pool{{"set_rcs_ip", "127.0.0.7"}}), 0);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(commtest::hasLogPrefix("Display: settings dropped (not on the display's connection)"));
    stTask other = displayTask(3, "R2", "", false);
    // Names another robot, so the task is dropped although it comes over the right connection.
    other.robot_id = "robot-1";
    handler->on_data(VosVariant(other), session());
    EXPECT_TRUE(g_displayTasks.empty());
    relocate.robot_id = kDisplayUuid;
    handler->on_data(VosVariant(relocate), session());
    handler->on_data(VosVariant(displayTask(3, "R3", "", false)), session());  // names no robot
    {
        std::lock_guard<std::mutex> lock(g_displayProbeLock);
        // R1 with this robot's uuid and R3 without a robot id are taken; R2 is not among them.
        EXPECT_EQ(g_displayTasks.size(), 2u);
    }
    // shield_laser is bounded.
    clearEvents();
    // 3600 and -1 lie outside 0 to 300 and make no call; 300 itself is still accepted, so the
    // upper bound is inclusive.
    handler->on_data(VosVariant(Pool{{"shield_laser", "3600"}}), session());
    handler->on_data(VosVariant(Pool{{"shield_laser", "-1"}}), session());
    handler->on_data(VosVariant(Pool{{"shield_laser", "300"}}), session());
    EXPECT_EQ(events(), std::vector<std::string>{"obstacle_shield 300"});
    EXPECT_TRUE(commtest::hasLog("Display: shield_laser 3600 dropped (0 to 300 s)"));
}

// Command 130 is an answer to a question on the display: its sub-command goes to
// lift_emergency_ui_resp, and no task call is made.
TEST_F(DisplayHandlerTest, LiftEmergencyAnswerIsNeitherATaskNorASignOfLife) {
    auto handler = onlineHandler();
    stTask t = displayTask(130, "L1", "", true);
    t.sub_command = 4;
    std::uint64_t const heard = handler->lastHeartTime();
    // The clock moves on so that a refreshed heart time would differ from the one read before.
    now_ += 1000;
    handler->on_data(VosVariant(t), session());
    EXPECT_EQ(events(), std::vector<std::string>{"lift_emergency_ui_resp 4"});
    EXPECT_EQ(handler->lastHeartTime(), heard);
    // Stays empty even though the task asked for a response.
    EXPECT_TRUE(handler->pendingTasks().empty());
    EXPECT_TRUE(commtest::hasLog("接收到顶升急停安全处理结果4"));
}

// Follows one task through the routing: params and robot type decide between the two bus names and
// whether the task is rewritten on the way.
TEST_F(DisplayHandlerTest, TasksGoToTaskOrLocalTask) {
    struct Case {
        char const* label;
        std::string robotType;
        stTask task;
        std::string expected;
    };
    // Only the text "1" makes a task local; the number 1 or broken JSON does not. On a type
    // beginning with upper-case RUV, 207 and 504 with an integer shelf_rotate_theta of 1 are
    // rewritten: the command becomes 2003, the old command moves to the sub-command and the params
    // are replaced. A theta of 1.0 or 0 leaves the task as it was.
    Case const cases[] = {
        {"plain", "", displayTask(400, "a"), "task 400 0 "},
        {"local text", "", displayTask(400, "a", R"({"local_task":"1"})"), R"(local_task 400 0 {"local_task":"1"})"},
        {"local number", "", displayTask(400, "a", R"({"local_task":1})"), R"(task 400 0 {"local_task":1})"},
        {"invalid json", "", displayTask(400, "a", R"({"local_task":)"), R"(task 400 0 {"local_task":)"},
        {"RUV 504 rotate 1", "RUV-2", displayTask(504, "a", R"({"shelf_rotate_theta":1})"),
         R"(local_task 2003 504 {"local_task":"1"})"},
        {"RUV 504 rotate 1.0", "RUV-2", displayTask(504, "a", R"({"shelf_rotate_theta":1.0})"),
         R"(task 504 0 {"shelf_rotate_theta":1.0})"},
        {"RUV 504 rotate 0", "RUV-2", displayTask(504, "a", R"({"shelf_rotate_theta":0})"),
         R"(task 504 0 {"shelf_rotate_theta":0})"},
        {"RUV 504 bad json", "RUV-2", displayTask(504, "a", "{"), "task 504 0 {"},
        {"RUV 207", "RUV-2", displayTask(207, "a"), R"(local_task 2003 207 {"local_task":"1"})"},
        {"other 207", "AB-1", displayTask(207, "a"), "task 207 0 "},
        {"lower ruv", "ruv-1", displayTask(207, "a"), "task 207 0 "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        stRobotConfig base;
        base.robot_type = c.robotType;
        // Set before the handler is made, since the routing depends on this type; each round
        // overwrites the record.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
        auto handler = onlineHandler();
        handler->on_data(VosVariant(c.task), session());
        EXPECT_EQ(events(), std::vector<std::string>{c.expected});
        EXPECT_EQ(handler->lastHeartTime(), now_.load());
    }
}

TEST_F(DisplayHandlerTest, TaskWithoutIdGetsAUiTaskIdAndItsResultRidesInTheRobotRecord) {
    auto handler = onlineHandler();
    handler->on_data(VosVariant(displayTask(400, "", "", true)), session());
    auto const pending = handler->pendingTasks();
    ASSERT_EQ(pending.size(), 1u);
    std::string const id = pending.begin()->first;
    EXPECT_EQ(id.rfind("UiTask_", 0), 0u);
    // The prefix has seven characters, so a longer id proves that something follows it.
    EXPECT_GT(id.size(), 7u);
    EXPECT_EQ(pending.begin()->second, 400);

    // A result counts only when both command and id match the pending entry; either mismatch is
    // ignored.
    handler->send_task_result(401, 0, id);    // another command
    handler->send_task_result(400, 0, "zz");  // unknown id
    EXPECT_TRUE(handler->taskResults().empty());
    handler->send_task_result(400, 0, id);
    EXPECT_TRUE(commtest::hasLog("Ui task resutl: " + id + " 400"));

    stRobotBase base;
    base.data_pool["battery"] = "80";
    handler->send_base_info(base);
    // Sent a second time to show that the result is not used up by the first record: it rides
    // along in both.
    handler->send_base_info(base);
    auto const records = client_->sentOf<stRobotBase>();
    ASSERT_EQ(records.size(), 2u);
    for (auto const& r : records) {
        // The result is added to the record's data pool under the task's id, as text, beside the
        // pairs the caller put there.
        EXPECT_EQ(r.data_pool.at(id), "0");
        EXPECT_EQ(r.data_pool.at("battery"), "80");
    }
}

TEST_F(DisplayHandlerTest, TaskTablesKeepOnlyTheNewestEntries) {
    auto handler = onlineHandler();
    // Lowers the limit so that five tasks are enough to push out old entries.
    handler->setTaskLimit(3);
    for (int i = 0; i < 5; ++i) {
        handler->on_data(VosVariant(displayTask(400, "t" + std::to_string(i), "", true)), session());
        handler->send_task_result(400, i, "t" + std::to_string(i));
    }
    std::map<std::string, int> const pending = handler->pendingTasks();
    std::map<std::string, int> const results = handler->taskResults();
    // t0 and t1 are gone from both tables. The remaining pending entries were all answered above,
    // so a result does not remove its task from this table.
    EXPECT_EQ(pending, (std::map<std::string, int>{{"t2", 400}, {"t3", 400}, {"t4", 400}}));
    EXPECT_EQ(results, (std::map<std::string, int>{{"t2", 2}, {"t3", 3}, {"t4", 4}}));
}

// ---- streams ----

TEST_F(DisplayHandlerTest, OfflineNothingIsSentAndTheRateTablesStayEmpty) {
    auto handler = makeHandler();
    // Asks for both switched streams while offline; these settings are dropped too.
    handler->on_data(VosVariant(Pool{{"show_pcloud", "1"}, {"show_camera", "1"}}), 0);
    auto image = std::make_shared<valgo::ImageItem>();
    image->image = cv::Mat(8, 8, CV_8UC1, cv::Scalar(9));
    handler->send_laser_item(displayScan(1, 10));
    handler->send_img_data(image);
    handler->send_point_cloud(displayCloud(1, 10));
    handler->send_control_speed(algo::RobotSpeed());
    handler->send_current_state(algo::RobotState());
    handler->send_current_path({algo::RobotState()});
    handler->send_base_info(stRobotBase());
    EXPECT_TRUE(client_->sent().empty());
    // The online check comes before the rate limit. An entry made while offline would count
    // against the first values after the link comes up.
    EXPECT_TRUE(handler->rateTablesEmpty());
}

// The clock stands still, so a rate limit would let only the first of the three rounds through.
TEST_F(DisplayHandlerTest, UnlimitedValuesGoOutAsTheyComeAndOthersNever) {
    auto handler = onlineHandler();
    for (int i = 0; i < 3; ++i) {
        handler->send_control_speed(algo::RobotSpeed());
        handler->send_current_state(algo::RobotState());
        handler->send_current_path({algo::RobotState(), algo::RobotState()});
    }
    handler->set_data(VosVariant(displayTask(400, "x")));
    handler->set_data(VosVariant(displayOffer()));
    handler->set_data(VosVariant());
    // Three rounds of three values make 9; the task, the offer and the empty variant given to
    // set_data add nothing.
    EXPECT_EQ(client_->sent().size(), 9u);
    EXPECT_EQ(client_->sentOf<std::vector<algo::RobotState>>().at(0).size(), 2u);
}

// Each lidar has its own time window, and a scan must be more than 200 ms after the last one sent.
// Large scans are thinned, except the first of a lidar.
TEST_F(DisplayHandlerTest, ScansAreLimitedPerLidarAndThinnedAfterTheFirst) {
    auto handler = onlineHandler();
    struct Step {
        char const* label;
        std::uint64_t advance;
        int lidar;
        std::size_t points;
        std::size_t sentPoints;  // 0: dropped
    };
    // Lidar 1 sends at 0, is refused at 150 and sends at 250, so a refused scan does not restart
    // the window. 450 is exactly 200 ms later and refused, 451 passes. 2200 points still go out
    // whole, while 2201 are thinned to 2201 / 3 = 733, rounded down.
    Step const steps[] = {
        {"first of lidar 1, whole though large", 0, 1, 3000, 3000},
        {"first of lidar 2", 0, 2, 100, 100},
        {"lidar 1 after 150 ms", 150, 1, 100, 0},
        {"lidar 2 after 150 ms", 0, 2, 100, 0},
        {"lidar 1 after 250 ms", 100, 1, 2200, 2200},
        {"lidar 1 after 200 ms", 200, 1, 100, 0},
        {"lidar 1 after 201 ms", 1, 1, 2201, 733},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.label);
        now_ += s.advance;
        // Leaves only this step's scan to be found.
        client_->clear();
        handler->send_laser_item(displayScan(s.lidar, s.points));
        auto const sent = client_->sentOf<std::shared_ptr<algo::LaserItem>>();
        if (s.sentPoints == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->scan.size(), s.sentPoints);
        EXPECT_EQ(sent[0]->location, s.lidar);
    }
}

TEST_F(DisplayHandlerTest, ThinningKeepsEveryThirdPointFromTheThird) {
    // One point above the size that is sent whole. Indices 2, 5, 8 up to 2198 are kept, which
    // makes 733; 2199 and 2200 form no full group of three and are lost.
    auto in = displayScan(3, 2201);
    algo::LaserItem out;
    comm::Display::sparseLaser(in, out);
    ASSERT_EQ(out.scan.size(), 733u);
    EXPECT_EQ(out.location, 3);
    EXPECT_EQ(out.timestamp, 77u);
    // The intensities are not carried over, so a thinned scan has points without them.
    EXPECT_TRUE(out.intensity.empty());
    for (std::size_t i = 0; i < out.scan.size(); ++i) ASSERT_EQ(out.scan[i].x, double(2 + 3 * i));
    EXPECT_EQ(out.scan.back().x, 2198.0);
}

TEST_F(DisplayHandlerTest, ImageBytesAreCutIntoPiecesOf19900) {
    struct Case {
        int total;
        std::vector<int> sizes;
    };
    // Exact multiples must not leave an empty last piece: 39800 gives two pieces, 39801 a third
    // with a single byte, and no bytes give no piece.
    Case const cases[] = {{0, {}}, {1, {1}}, {19900, {19900}}, {39800, {19900, 19900}}, {39801, {19900, 19900, 1}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.total);
        QByteArray bytes(c.total, '\0');
        // 19900 is not a multiple of 251, so the pieces start at different places in the pattern
        // and a swapped pair would show in the joined bytes.
        for (int i = 0; i < c.total; ++i) bytes[i] = static_cast<char>(i % 251);
        auto const pieces = comm::Display::divideImgData(bytes, 4242);
        ASSERT_EQ(pieces.size(), static_cast<int>(c.sizes.size()));
        QByteArray joined;
        for (int i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].data.size(), c.sizes[i]);
            EXPECT_EQ(pieces[i].part_index, i);
            EXPECT_EQ(pieces[i].part_count, pieces.size());
            // Every piece carries the size of the whole image and the caller's time, not figures
            // of its own.
            EXPECT_EQ(pieces[i].total_size, c.total);
            EXPECT_EQ(pieces[i].time, 4242);
            joined += pieces[i].data;
        }
        EXPECT_EQ(joined, bytes);
    }
}

TEST_F(DisplayHandlerTest, CloudsAreCutIntoPiecesOf3000) {
    struct Case {
        std::size_t points;
        std::vector<std::size_t> sizes;
    };
    Case const cases[] = {{0, {}}, {3000, {3000}}, {6000, {3000, 3000}}, {6001, {3000, 3000, 1}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.points);
        auto const pieces = comm::Display::divideCloudData(displayCloud(4, c.points));
        ASSERT_EQ(pieces.size(), static_cast<int>(c.sizes.size()));
        // The x expected at the start of the next piece. As x is the point's index, 6001 points
        // must give pieces starting at 0, 3000 and 6000.
        float next = 0.f;
        for (int i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].cloud->points.size(), c.sizes[i]);
            // Each piece is a complete cloud of its own, so its width has to be its own point
            // count and not that of the source.
            EXPECT_EQ(pieces[i].cloud->width, c.sizes[i]);
            EXPECT_EQ(pieces[i].cloud->height, 1u);
            EXPECT_TRUE(pieces[i].cloud->is_dense);
            EXPECT_EQ(pieces[i].location, 4);
            EXPECT_EQ(pieces[i].cloud->points.front().x, next);
            next += float(c.sizes[i]);
        }
    }
}

TEST_F(DisplayHandlerTest, CloudsAreSwitchedLimitedAndAnEmptyOneStillSetsItsTime) {
    auto handler = onlineHandler();
    // The stream is off at first; the switch is checked before the limit, so no time is stored.
    handler->send_point_cloud(displayCloud(1, 10));
    EXPECT_TRUE(client_->sent().empty());
    EXPECT_TRUE(handler->rateTablesEmpty());
    handler->on_data(VosVariant(Pool{{"show_pcloud", "1"}}), session());
    // A cloud without points gives no pieces, but it still uses up this location's turn.
    handler->send_point_cloud(displayCloud(1, 0));
    EXPECT_TRUE(client_->sent().empty());
    EXPECT_FALSE(handler->rateTablesEmpty());
    // Exactly 600 ms after the empty cloud is still too early for location 1, while location 2 has
    // its own time and sends 6001 points as three pieces.
    now_ += 600;
    handler->send_point_cloud(displayCloud(1, 6001));
    EXPECT_TRUE(client_->sent().empty());
    handler->send_point_cloud(displayCloud(2, 6001));
    EXPECT_EQ(client_->sentOf<algo::PointCloudItem>().size(), 3u);
    // At 601 ms location 1 may send again, and 10 points add one piece to make four.
    now_ += 1;
    handler->send_point_cloud(displayCloud(1, 10));
    EXPECT_EQ(client_->sentOf<algo::PointCloudItem>().size(), 4u);
}

QImage displayJoinedJpeg(std::vector<valgo::ImagePackage> const& pieces) {
    QByteArray bytes;
    // Joins the pieces in the order they were sent; if the bytes are not a complete JPEG, the
    // returned image is null.
    for (auto const& p : pieces) bytes += p.data;
    QImage image;
    image.loadFromData(bytes, "JPEG");
    return image;
}

TEST_F(DisplayHandlerTest, ImagesGoOutAsGrayJpegPiecesOfTheCamerasSize) {
    struct Case {
        char const* label;
        cv::Mat image;
        int gray;  // expected decoded level; -1: not sent
    };
    // A 16-bit level is brought to 8 bits by dividing by 256: 200 * 256 = 51200 must come out as
    // 200.
    cv::Mat wide16(48, 64, CV_16UC1, cv::Scalar(200 * 256));
    // Pure green becomes gray 0.587 * 255, about 150. Float pixels are refused, and an empty
    // matrix sends nothing.
    Case const cases[] = {
        {"gray", cv::Mat(48, 64, CV_8UC1, cv::Scalar(120)), 120},
        {"green colour", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 255, 0)), 150},
        {"16-bit", wide16, 200},
        {"float", cv::Mat(48, 64, CV_32FC1, cv::Scalar(1.0)), -1},
        {"empty", cv::Mat(), -1},
    };
    auto handler = onlineHandler();
    handler->on_data(VosVariant(Pool{{"show_camera", "1"}}), session());
    int camera = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        client_->clear();
        auto item = std::make_shared<valgo::ImageItem>();
        // A new camera id for each case, because the clock stands still and the limit per camera
        // would drop a second image from the same one.
        item->location = ++camera;
        item->image = c.image;
        handler->send_img_data(item);
        auto const pieces = client_->sentOf<valgo::ImagePackage>();
        if (c.gray < 0) {
            EXPECT_TRUE(pieces.empty());
            continue;
        }
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces[0].camera_id, camera);
        EXPECT_EQ(pieces[0].width, 64);
        EXPECT_EQ(pieces[0].height, 48);
        EXPECT_EQ(pieces[0].format, 1);
        QImage const decoded = displayJoinedJpeg(pieces);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.width(), 64);
        EXPECT_EQ(decoded.height(), 48);
        // JPEG is lossy, so the level may be off by a little.
        EXPECT_NEAR(qGray(decoded.pixel(32, 24)), c.gray, 3);
    }
    EXPECT_TRUE(commtest::hasLogPrefix("Display: image of element type"));
}

TEST_F(DisplayHandlerTest, ImagesAreLimitedPerCamera) {
    auto handler = onlineHandler();
    handler->on_data(VosVariant(Pool{{"show_camera", "1"}}), session());
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = 1;
    item->image = cv::Mat(16, 16, CV_8UC1, cv::Scalar(3));
    // The copy shares its pixels with the first item, as cv::Mat does; only the camera id differs.
    auto other = std::make_shared<valgo::ImageItem>(*item);
    other->location = 2;
    handler->send_img_data(item);
    now_ += 400;
    // 400 ms after the first image is refused while the other camera passes, and 401 ms is
    // accepted. Each 16 by 16 image fits into one piece, which makes three in all.
    handler->send_img_data(item);
    handler->send_img_data(other);
    now_ += 1;
    handler->send_img_data(item);
    EXPECT_EQ(client_->sentOf<valgo::ImagePackage>().size(), 3u);
}

TEST_F(DisplayHandlerTest, ImageQualityChangesTheEncoding) {
    cv::Mat noise(256, 256, CV_8UC1);
    // Random pixels give the encoder fine detail to discard; on a flat image the two qualities
    // would hardly differ in size.
    cv::randu(noise, 0, 255);
    QByteArray const low = comm::Display::Mat2ByteArray(noise, 10);
    QByteArray const high = comm::Display::Mat2ByteArray(noise, 95);
    ASSERT_FALSE(low.isEmpty());
    EXPECT_LT(low.size(), high.size());
}

}  // namespace
