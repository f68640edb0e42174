// Map switch with the hand-over to another dispatch server, lock spaces with the online request, and the
// time synchronisation of the dispatch node: the message bytes, then the node on 127.0.0.1 against the
// dispatch-server peers in virtual time (ConvoyClock) with its own configuration object over a temporary
// site file, and the time sync through a recording process runner or a small program in sudo's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "convoy_test_env.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log_recorder.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"
#include "yqConvoy/Ipv4Address.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::DispatchServerPeer;

// Reads four bytes as one big-endian number, the byte order of the datagrams. There is no bounds
// check, so at + 3 must lie inside the vector; callers assert the size first where a builder could
// return fewer bytes. Read at offset 4 it yields two header fields at once, the length in the high
// 16 bits and the message type in the low 16.
std::uint32_t hoBe32(Bytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// Writes the high byte first and relies on the cast to drop the upper bits of the low byte: port
// 9000 is 0x2328 and becomes 23 28. The body must already be long enough, as nothing is appended.
void hoPut16(Bytes& body, std::size_t at, std::uint16_t v) {
    body[at] = static_cast<std::uint8_t>(v >> 8);
    body[at + 1] = static_cast<std::uint8_t>(v);
}
void hoPut32(Bytes& body, std::size_t at, std::uint32_t v) {
    // The shift runs 24, 16, 8, 0, so the most significant byte lands at the lowest offset: 1200
    // is 0x000004B0 and is stored as 00 00 04 B0.
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The SWITCH_MAP body (48 bytes after the header): server at 36, port at 56, the two code bytes at 58,
// x, y, the spacings and the angle from 60 (offsets of the whole datagram).
Bytes switchMapBody(std::uint32_t server, std::uint16_t port, std::uint8_t c0, std::uint8_t c1, std::int32_t x,
                    std::int32_t y, std::int32_t angle) {
    // The 32 subtracted from each offset is the header that frame() puts in front, which makes the
    // datagram 32 + 48 = 80 bytes, exactly the minimum a SWITCH_MAP needs. The signed arguments go
    // out as two's complement, so -250 is written as FF FF FF 06.
    Bytes body(48, 0);
    hoPut32(body, 36 - 32, server);
    hoPut16(body, 56 - 32, port);
    body[58 - 32] = c0;
    body[59 - 32] = c1;
    hoPut32(body, 60 - 32, static_cast<std::uint32_t>(x));
    hoPut32(body, 64 - 32, static_cast<std::uint32_t>(y));
    // The two spacings are fixed rather than parameters; the parsing test and the log line of the
    // accepted switch both expect 1200 and 1300 back.
    hoPut32(body, 68 - 32, 1200);
    hoPut32(body, 72 - 32, 1300);
    hoPut32(body, 76 - 32, static_cast<std::uint32_t>(angle));
    return body;
}

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// The 40-byte ApplySpaceReply body: result at 36, failure type at 37.
Bytes spaceReplyBody(std::uint8_t result, std::uint8_t failure, std::size_t bodySize = 8) {
    // With the default of 8 the datagram has 40 bytes and both fields fit. A smaller size builds a
    // truncated reply, and the guards keep the writes inside it: size 7 gives the 39-byte reply
    // that the lock-space test expects to be ignored, although its result byte says granted.
    Bytes body(bodySize, 0);
    if (bodySize > 4) body[4] = result;
    if (bodySize > 5) body[5] = failure;
    return body;
}

// CHECK_TIME_CFG (62 bytes): the NTP server at 40, its port at 60.
Bytes timeCfgBody(std::uint32_t server, std::uint16_t port) {
    // 30 bytes after the 32-byte header make 62. The port fills the last two bytes of the body, so
    // a datagram cut by even one byte no longer carries a whole port.
    Bytes body(30, 0);
    hoPut32(body, 40 - 32, server);
    hoPut16(body, 60 - 32, port);
    return body;
}

// Covers the parser and the builders as plain functions, with no node, socket or clock. Expected
// bytes are written out by hand or read back by offset, so a change of layout on the building side
// cannot be hidden by the same change on the reading side.
TEST(RuvMessages, SwitchMapCodesAndTheRobotsOwnMessages) {
    struct CodeCase {
        char const* label;
        std::uint8_t c0;
        std::uint8_t c1;
        char const* code;
        char const* swapped;
    };
    // The code is the two bytes read as text up to the first zero byte, and the swapped code is
    // the same reading with the bytes exchanged. So 41 00 gives "A" and an empty swapped code,
    // while 00 41 starts with the terminator and gives an empty code and a swapped "A".
    for (CodeCase const& c :
         {CodeCase{"41 00 is A", 0x41, 0x00, "A", ""}, CodeCase{"00 41 is empty", 0x00, 0x41, "", "A"},
          CodeCase{"two letters", 'A', '1', "A1", "1A"}}) {
        SCOPED_TRACE(c.label);
        // The negative y and angle matter here: read as unsigned, -250 would come back as
        // 4294967046. The server address and spacings are compared as unsigned values for the
        // opposite reason.
        Bytes message =
            DispatchServerPeer::frame(0x0318, 5, switchMapBody(0x0A000005, 9000, c.c0, c.c1, 1500, -250, -180000));
        convoy::SwitchMapRequest const r = convoy::readSwitchMapRequest(message.data());
        EXPECT_EQ(r.mapCode, c.code);
        EXPECT_EQ(r.swappedCode, c.swapped);
        EXPECT_EQ(r.serverAddress, 0x0A000005u);
        EXPECT_EQ(r.serverPort, 9000);
        EXPECT_EQ(r.x, 1500);
        EXPECT_EQ(r.y, -250);
        EXPECT_EQ(r.spacingX, 1200u);
        EXPECT_EQ(r.spacingY, 1300u);
        EXPECT_EQ(r.angle, -180000);
    }

    // APPLY_LOCK_SPACE of space type 3 at (1234, -500) mm for device 1001, byte for byte.
    auto const apply = convoy::buildApplyForSpace(1001, 3, 1234, -500, 0x01020304);
    // After the four fixed letters come the length 0x0040 = 64, the type 0x0800 and the message
    // id, which is given four different bytes so that a swapped byte order would show.
    Bytes golden = {'G', 'B', 'P', '$', 0x00, 0x40, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04};
    golden.resize(32, 0);
    // From offset 32: 00 00 03 E9 is device 1001, the byte at 37 is the space type 3, 00 00 04 D2
    // at 40 is x = 1234, and FF FF FE 0C at 44 is y = -500. The resize below pads with zeros to
    // the full 64 bytes.
    for (std::uint8_t v :
         {0x00, 0x00, 0x03, 0xE9, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0xD2, 0xFF, 0xFF, 0xFE, 0x0C})
        golden.push_back(v);
    golden.resize(64, 0);
    EXPECT_EQ(Bytes(apply.begin(), apply.end()), golden);
    EXPECT_EQ(convoy::buildApplyForSpace(1001, 300, 0, 0, 0)[37], 0x2C) << "the low byte of 300";

    auto const release = convoy::buildReleaseSpace(1001, 1234, -500, 7);
    Bytes const r(release.begin(), release.end());
    // Fatal on purpose: the reads below index up to byte 43 unchecked, so a shorter message has to
    // end the test here.
    ASSERT_EQ(r.size(), 60u);
    EXPECT_EQ(hoBe32(r, 4) >> 16, 60u);
    EXPECT_EQ(hoBe32(r, 4) & 0xFFFF, 0x0802u);
    EXPECT_EQ(hoBe32(r, 32), 1001u);
    EXPECT_EQ(static_cast<std::int32_t>(hoBe32(r, 36)), 1234);
    EXPECT_EQ(static_cast<std::int32_t>(hoBe32(r, 40)), -500);

    auto const online = convoy::buildApplySearchPath(1001, 9);
    ASSERT_EQ(online.size(), 36u);
    // Length and type are compared in one word, 36 << 16 for the first two bytes and 0x0806 for
    // the next two. The switch notice below is checked the same way.
    EXPECT_EQ(hoBe32(Bytes(online.begin(), online.end()), 4), (36u << 16) | 0x0806u);
    EXPECT_EQ(hoBe32(Bytes(online.begin(), online.end()), 32), 1001u);

    auto const notice = convoy::buildSwitchMapSuccess(1001, 77);
    EXPECT_EQ(hoBe32(Bytes(notice.begin(), notice.end()), 4), (36u << 16) | 0x031Au);
    EXPECT_EQ(hoBe32(Bytes(notice.begin(), notice.end()), 8), 77u);
}

// Exercises the receive filter alone by handing it sender addresses as text. The verdict depends
// on who sent the datagram and on its type: the current server may send both types, the previous
// one just 0x031B, and another host neither.
TEST(ConvoyReceive, PreviousServerMaySendOnlyTheSuccessReply) {
    convoytest::resetConvoyLog();
    std::string alternative;
    convoy::DatagramEntry entry([] { return std::string("10.0.0.2"); }, [] { return std::string("10.0.0.9"); });
    // The callback captures the variable by reference and the filter asks it while datagrams are
    // being judged, so assigning alternative inside the loop changes the outcome of the next call
    // without building a new entry.
    entry.setAlternativeSource([&alternative] { return alternative; });
    int handled = 0;
    entry.setHandler(0x031B, [&handled](std::uint8_t*, std::size_t) { ++handled; });
    entry.setHandler(0x0318, [&handled](std::uint8_t*, std::size_t) { ++handled; });
    struct Case {
        char const* label;
        char const* alternative;
        char const* sender;
        std::uint16_t type;
        convoy::DatagramEntry::Verdict verdict;
    };
    using V = convoy::DatagramEntry::Verdict;
    for (Case const& c : {Case{"no switch yet: a stranger", "", "10.0.0.1", 0x031B, V::kStranger},
                          Case{"previous server, success reply", "10.0.0.1", "10.0.0.1", 0x031B, V::kHandled},
                          Case{"previous server, a new switch", "10.0.0.1", "10.0.0.1", 0x0318, V::kAlternativeType},
                          Case{"new server, a new switch", "10.0.0.1", "10.0.0.2", 0x0318, V::kHandled},
                          Case{"another host", "10.0.0.1", "10.0.0.3", 0x031B, V::kStranger}}) {
        SCOPED_TRACE(c.label);
        alternative = c.alternative;
        // The body sizes give datagrams of the full length for their type, 32 + 12 = 44 for the
        // success reply and 32 + 48 = 80 for the switch, so that the verdict turns on sender and
        // type and not on a short message.
        Bytes message = DispatchServerPeer::frame(c.type, 1, Bytes(c.type == 0x031B ? 12 : 48, 0));
        EXPECT_EQ(entry.onDatagram(c.sender, message.data(), message.size()), c.verdict);
    }
    // Two rows expect kHandled, the previous server's success reply and the new server's switch. A
    // refused datagram that still reached its handler would raise this count even if its verdict
    // were right.
    EXPECT_EQ(handled, 2);
}

// Supplies the few answers the node asks of a controller. The pose is the one value the tests look
// at: it reappears as 1234 and -500 in the lock-space request, which is why the expected message
// there is built from the same two numbers.
class HandOverController : public convoy::Controller {
public:
    void heartbeat() override {}
    RUV::RealInfo getRealState() override {
        RUV::RealInfo state;
        state.real_pos = {1234, -500, 0};  // the controller's 1.2345 m, -0.5 m truncated to millimetres
        return state;
    }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }
};

// A node whose configuration object reads a temporary site file naming peer A; peer B is the server a
// map switch hands the robot to. Both listen on 127.0.0.1.
class RuvHandOver : public ::testing::Test {
protected:
    // The log is cleared first because the tests compare absolute line counts. Virtual time is
    // switched on before a node exists, so that timers started later run on the controlled clock.
    // The ring is drained because it is reached without a node, and a task left over from an
    // earlier test would otherwise be found in this one.
    void SetUp() override {
        convoytest::resetConvoyLog();
        convoy::ConvoyClock::useVirtualTime(true);
        drainRing();
    }
    // The node may be null when a test failed in start() or released it itself. It is stopped and
    // destroyed before virtual time is switched off, so its timers do not see the clock change
    // under them.
    void TearDown() override {
        if (node) node->Stop();
        node.reset();
        drainRing();
        convoy::ConvoyClock::useVirtualTime(false);
    }
    static void drainRing() {
        convoy::taskRing().consume([](RUV::RcsTaskInfo&) {}, std::chrono::milliseconds(0));
    }

    // Builds the robot, its files and the node in the order they depend on each other. The site
    // file needs peer A's port, which is known just at run time, and extraMiddleLayer is appended
    // at the end so that its lines fall into the [MiddleLayer] section. A test that calls this
    // twice must release the node first, since the node was given a pointer into the robot that is
    // replaced here.
    void start(std::string const& extraMiddleLayer = std::string(),
               std::function<void(convoy::RUVCommNode::Settings&)> const& adjust = nullptr) {
        robot = std::make_unique<convoytest::ConvoyRobot>(convoytest::siteWith(
            "RUV-1-2-L-A", "1001",
            "map_path=/maps/site/hall1\n[MiddleLayer]\nproto=Third\nserverIp=127.0.0.1\nserverPort=" +
                std::to_string(peerA.port()) + "\n" + extraMiddleLayer));
        // Two codes are mapped: A1 leads to hall2, another map, and H1 to hall1, the one map_path
        // already names. Tests pick A1 for a real change, H1 for a repeat, and Z for a code that
        // has no entry.
        testkit::writeFile(robot->params("config_RUV12LA.json"),
                           R"({"map_remapping": [{"RcsMapCode": "A1", "LocalMapName": "hall2"},
                                                 {"RcsMapCode": "H1", "LocalMapName": "hall1"}]})");
        convoy::Config& config = robot->config();
        convoy::RUVCommNode::Settings settings;
        settings.link = config.middleLayerConf();
        settings.link.robotIp = "127.0.0.1";
        // Port 0 lets the system choose a free port, so parallel runs do not collide. Tests
        // therefore have to ask localPort() for the real number.
        settings.link.robotPort = 0;
        settings.devNumber = 1001;
        settings.config = &config;
        // Runs after the defaults are filled in and before the node is constructed, so a test can
        // override any of them and the node still sees the final values from its start.
        if (adjust) adjust(settings);
        node = std::make_unique<convoy::RUVCommNode>(settings);
        // A fatal assertion leaves this helper but not the test that called it. A test whose start
        // failed goes on and can then dereference a null node, so look at the first failure in the
        // output.
        ASSERT_TRUE(node->Init(&controller));
        ASSERT_TRUE(node->syncLoop());
    }

    // Combines two clocks: ms is virtual time and makes timers due, while the 20 seconds are real
    // time for the node's threads to react. The final syncLoop() waits until the loop has finished
    // what the tick caused. With the default condition nothing is awaited but the loop itself,
    // which is what the "nothing more is sent" checks use.
    void step(
        int ms, std::function<bool()> const& done = [] { return true; }) {
        convoy::ConvoyClock::advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(testkit::waitUntil(done, 20000)) << "at +" << ms << " ms";
        ASSERT_TRUE(node->syncLoop());
    }
    // Moves virtual time on in replay periods until `done` holds (a timer fires on the clock's polling,
    // so a tick's datagram may leave a little after the step that caused it).
    bool advanceUntil(std::function<bool()> const& done, int periods = 20) {
        // At most 20 periods of 200 ms are played, 4 virtual seconds, with up to 500 ms of real
        // waiting in each. More than one tick can thus pass before the condition holds, so callers
        // compare with "more than" or "at least" rather than with an exact count.
        for (int i = 0; i < periods; ++i) {
            convoy::ConvoyClock::advance(std::chrono::milliseconds(200));
            if (testkit::waitUntil(done, 500)) return node->syncLoop();
        }
        return false;
    }
    // Sends from `peer` and waits until the node has handled it (its loop is idle again).
    void send(DispatchServerPeer& peer, std::uint16_t type, std::uint32_t id, Bytes const& body) {
        // The log serves as the receipt. The routing line says the datagram has arrived, and
        // syncLoop() then waits for the handler behind it, so the caller may check state, tasks
        // and log lines at once. seen_ holds how many lines of this type are already accounted
        // for, hence clearing the log in the middle of a test would leave later calls waiting for
        // a count that is too high.
        ASSERT_TRUE(peer.request(node->localPort(), type, id, body));
        ASSERT_TRUE(testkit::waitUntil([&] { return convoytest::countMessage(lineOf(type)) > seen(type); }, 20000));
        ASSERT_TRUE(node->syncLoop());
        ++seen_[type];
    }
    // The routing line every datagram of these types logs first.
    static std::string lineOf(std::uint16_t type) {
        // send() can wait just for types that have a case here. An unlisted one gets "?", which is
        // not a routing line, so add the text before sending a new type through send().
        switch (type) {
            case 0x0318:
                return "收到切地图任务";
            case 0x031B:
                return "收到切地图成功回复";
            case 0x0801:
                return "申请锁格回复";
            case 0x0803:
                return "释放锁格空间回复";
            case 0x0002:
                return "收到注册回复";
            case 0x0106:
                return "收到校时配置";
            default:
                return "?";
        }
    }
    int seen(std::uint16_t type) { return seen_[type]; }
    // Adds up comparisons, each worth 0 or 1. The number covers everything the peer has kept since
    // its last clearReceived(), so tests take it before an action and compare afterwards.
    static int count(DispatchServerPeer const& peer, std::uint16_t type) {
        int n = 0;
        for (auto const& m : peer.received()) n += m.type == type;
        return n;
    }
    // Copies the matching messages in the order they are held, so front() is the oldest and back()
    // the newest, and datagrams arriving later do not disturb the result.
    static std::vector<testkit::DispatchMessage> of(DispatchServerPeer const& peer, std::uint16_t type) {
        std::vector<testkit::DispatchMessage> out;
        for (auto const& m : peer.received())
            if (m.type == type) out.push_back(m);
        return out;
    }
    // Taking removes: a second call returns just what was queued in between, which is why cases in
    // a loop can each expect one task. It does not wait for the request to be handled, so call it
    // after send(), which does.
    std::vector<RUV::RcsTaskInfo> tasks() {
        std::vector<RUV::RcsTaskInfo> out;
        node->takeTasks(out, 0);
        return out;
    }
    // Registers the node at `peer`: one REG tick, then REG_REPLY 200.
    void registerAt(DispatchServerPeer& peer) {
        // The count is taken first because registrations may already have reached this peer; one
        // of those must not pass for the new tick.
        int const before = count(peer, 0x0001);
        step(100, [&] { return count(peer, 0x0001) > before; });
        send(peer, 0x0002, 1, DispatchServerPeer::resultBody(1001, 200));
        ASSERT_TRUE(node->registered());
    }

    // Members are destroyed in reverse order, so the node goes before the robot whose
    // configuration it points to, before the controller it was initialised with and before the
    // peers it sends to. Keep the node below them.
    DispatchServerPeer peerA;
    DispatchServerPeer peerB;
    HandOverController controller;
    std::unique_ptr<convoytest::ConvoyRobot> robot;
    std::unique_ptr<convoy::RUVCommNode> node;
    std::map<std::uint16_t, int> seen_;
};

// Follows a switch request up to the queued task and no further. The map and the server are not
// changed by the request itself; that takes onSwitchMapSuccess(), which this test does not call.
TEST_F(RuvHandOver, SwitchMapBecomesOneTaskWithTheMapAndThePose) {
    start();
    EXPECT_EQ(convoytest::countMessage(
                  "[MiddleLayer] allowed_servers is empty: a SWITCH_MAP from the dispatch server may hand this robot "
                  "to any server",
                  common::warn),
              1);
    struct Case {
        char const* label;
        std::uint8_t c0;
        std::uint8_t c1;
        std::int32_t angle;
        char const* mapId;
        std::int32_t rawTheta;
        double theta;
    };
    // An angle of -180000 thousandths of a degree is turned into the equal heading 180000. The
    // expected 3.1415926535897403 lies about 5e-14 below pi, far outside the 4 units in the last
    // place that EXPECT_DOUBLE_EQ tolerates, so these values pin the node's own conversion factor
    // and a more exact pi would fail here. Z has no remapping entry and is used as the map name
    // itself.
    std::vector<Case> const cases = {
        {"remapped code, angle -180000", 'A', '1', -180000, "hall2", 180000, 3.1415926535897403},
        {"code without entry, angle 90000", 'Z', 0, 90000, "Z", 90000, 1.5707963267948701},
    };
    // Incremented before use, so the first request has id 41, the number the log line at the end
    // looks for.
    std::uint32_t id = 40;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        send(peerA, 0x0318, ++id,
             switchMapBody(kLoopback, static_cast<std::uint16_t>(peerB.port()), c.c0, c.c1, 1500, -250, c.angle));
        std::vector<RUV::RcsTaskInfo> const queued = tasks();
        ASSERT_EQ(queued.size(), 1u);
        RUV::RcsTaskInfo const& t = queued[0];
        EXPECT_EQ(t.type, RUV::TaskType::SwitchMap);
        // Both cases expect 9000 although they are separate requests. The number moves on when a
        // success reply is accepted, not when a switch is queued.
        EXPECT_EQ(t.task_id, 9000);
        EXPECT_EQ(t.sub_task_id, 0);
        // The task carries what the later answer needs: the type of the reply, 0x0319, and the id
        // of the request it belongs to.
        EXPECT_EQ(t.msg_type, 0x0319);
        EXPECT_EQ(t.msg_id, id);
        EXPECT_FALSE(t.id.empty());
        // Position is kept twice, in millimetres as received and in metres for the motion side:
        // 1500 and 1.5, -250 and -0.25.
        EXPECT_EQ(t.target.x_mm, 1500);
        EXPECT_EQ(t.target.y_mm, -250);
        EXPECT_EQ(t.target.theta_mdeg, c.rawTheta);
        EXPECT_DOUBLE_EQ(t.target.x, 1.5);
        EXPECT_DOUBLE_EQ(t.target.y, -0.25);
        EXPECT_DOUBLE_EQ(t.target.theta, c.theta);
        // Checked before value(), which returns a default-constructed object on a type mismatch
        // and would blur a wrong type into an empty map name.
        ASSERT_TRUE(t.extra.canConvert<RUV_FSM::params_switch_map>());
        EXPECT_EQ(t.extra.value<RUV_FSM::params_switch_map>().mapId, c.mapId);
        EXPECT_EQ(t.extra.value<RUV_FSM::params_switch_map>().relocation, "");
        // The name is already noted in the configuration while the switch is still pending; the
        // hand-over later writes it into the site file.
        EXPECT_EQ(robot->config().pendingMapName(), c.mapId);
        EXPECT_EQ(count(peerA, 0x0319), 0) << "the answer follows the switch";
    }
    // Looking a type up by its name works just when it was registered under that name, so this
    // proves the registration and not merely that the type can be stored in a variant.
    EXPECT_EQ(QMetaType::type("RUV_FSM::params_switch_map"), qMetaTypeId<RUV_FSM::params_switch_map>());
    // The line shows the angle as it arrived, -180000, unlike the task, which holds the normalised
    // value.
    EXPECT_EQ(convoytest::countMessage("收到切换地图   messageId :41,x:1500,y-250,deviation_angle:-180000,rcs ip:"
                                       "127.0.0.1,port:" +
                                       std::to_string(peerB.port()) + ",mapCode:A1码间距: x1200,1300"),
              1);
    EXPECT_EQ(convoytest::countMessage("使用当前RCS地图名作为本体地图名：RCS Map Code:Z"), 1);
}

// A request counts as a repeat when address, port and map all match what is in force. The first
// request fulfils the three, and the second changes the port alone, which is enough to make it a
// real switch.
TEST_F(RuvHandOver, RepeatIsAnsweredAtOnceAndANewPortIsQueued) {
    start();
    std::uint16_t const portA = static_cast<std::uint16_t>(peerA.port());
    // Server and map in force (code H1 is hall1, the site file's map): answered at once, nothing queued.
    send(peerA, 0x0318, 71, switchMapBody(kLoopback, portA, 'H', '1', 0, 0, 0));
    // No virtual time is advanced before this wait, so the answer has to come straight from the
    // handler and not from a replay tick.
    ASSERT_TRUE(peerA.waitForType(0x0319, 1));
    auto const reply = of(peerA, 0x0319).front();
    EXPECT_EQ(reply.messageId, 71u);
    EXPECT_EQ(reply.length, 40);
    EXPECT_EQ(hoBe32(reply.bytes, 36), 200u);
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(convoytest::countMessage("重复收到的切地图任务，不执行直接上报调度任务已收到"), 1);
    // The same with another port: queued, no reply now.
    send(peerA, 0x0318, 72, switchMapBody(kLoopback, static_cast<std::uint16_t>(peerB.port()), 'H', '1', 0, 0, 0));
    EXPECT_EQ(tasks().size(), 1u);
    // Two replay periods pass with the new switch still unfinished. The count of one shows that
    // its reply is held back until the switch has been carried out.
    step(400);
    EXPECT_EQ(count(peerA, 0x0319), 1);
}

TEST_F(RuvHandOver, OneDatagramCannotPointTheRobotAnywhere) {
    // Entries are address and port together, separated by a comma with an optional space. The
    // second entry is never used as a target; it makes sure that a list of more than one is split
    // correctly.
    start("allowed_servers=127.0.0.1:" + std::to_string(peerB.port()) + ", 127.0.0.1:1\n");
    std::uint16_t const portB = static_cast<std::uint16_t>(peerB.port());
    struct Case {
        char const* label;
        Bytes body;
        std::string line;  // the error line
        bool queued;
    };
    // Cut to 28 bytes, 60 with the header. Server, port and map code end at offset 59 and are all
    // still present, so the request is refused for its length and not because a field is missing.
    Bytes shortBody = switchMapBody(kLoopback, portB, 'A', '1', 0, 0, 0);
    shortBody.resize(28);
    std::vector<Case> const cases = {
        {"60 bytes", shortBody, "SWITCH_MAP shorter than 80 bytes refused: no reply, no task", false},
        {"0.0.0.0", switchMapBody(0, portB, 'A', '1', 0, 0, 0),
         "SWITCH_MAP refused: the next dispatch server must be a unicast IPv4 address with a port other than 0, got "
         "0.0.0.0:" +
             std::to_string(portB),
         false},
        {"broadcast", switchMapBody(0xFFFFFFFF, portB, 'A', '1', 0, 0, 0),
         "SWITCH_MAP refused: the next dispatch server must be a unicast IPv4 address with a port other than 0, got "
         "255.255.255.255:" +
             std::to_string(portB),
         false},
        {"multicast", switchMapBody(0xE0000001, portB, 'A', '1', 0, 0, 0),
         "SWITCH_MAP refused: the next dispatch server must be a unicast IPv4 address with a port other than 0, got "
         "224.0.0.1:" +
             std::to_string(portB),
         false},
        {"port 0", switchMapBody(kLoopback, 0, 'A', '1', 0, 0, 0),
         "SWITCH_MAP refused: the next dispatch server must be a unicast IPv4 address with a port other than 0, got "
         "127.0.0.1:0",
         false},
        {"not allowed", switchMapBody(kLoopback, 2, 'A', '1', 0, 0, 0),
         "SWITCH_MAP refused: 127.0.0.1:2 is not among [MiddleLayer] allowed_servers", false},
        {"map code \"..\"", switchMapBody(kLoopback, portB, '.', '.', 0, 0, 0),
         "SWITCH_MAP refused: the map name \"..\" is no plain file name", false},
        {"map code \".x\"", switchMapBody(kLoopback, portB, '.', 'x', 0, 0, 0),
         "SWITCH_MAP refused: the map name \".x\" is no plain file name", false},
        {"map code \"-x\"", switchMapBody(kLoopback, portB, '-', 'x', 0, 0, 0),
         "SWITCH_MAP refused: the map name \"-x\" is no plain file name", false},
        {"map code \"a/\"", switchMapBody(kLoopback, portB, 'a', '/', 0, 0, 0),
         "SWITCH_MAP refused: the map name \"a/\" is no plain file name", false},
        {"map code \"a\\\"", switchMapBody(kLoopback, portB, 'a', '\\', 0, 0, 0),
         "SWITCH_MAP refused: the map name \"a\\x5c\" is no plain file name", false},
        {"no map code", switchMapBody(kLoopback, portB, 0, 0, 0, 0, 0),
         "SWITCH_MAP refused: the map name \"\" is no plain file name", false},
        {"allowed", switchMapBody(kLoopback, portB, 'A', '1', 0, 0, 0), "", true},
    };
    std::uint32_t id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        send(peerA, 0x0318, ++id, c.body);
        if (!c.line.empty()) {
            // The log is not cleared between the rows, so a count of 1 requires that the texts
            // differ. A new row needs a message that no other row produces.
            EXPECT_EQ(convoytest::countMessage(c.line, common::error), 1);
        }
        // This also empties the queue, so a task from one row cannot be charged to the next.
        EXPECT_EQ(tasks().size(), c.queued ? 1u : 0u);
    }
    EXPECT_EQ(convoytest::countMessage(
                  "[MiddleLayer] allowed_servers is empty: a SWITCH_MAP from the dispatch server may hand this robot "
                  "to any server"),
              0);
    EXPECT_EQ(count(peerA, 0x0319), 0) << "no refused request is answered";
    // Nothing refused reached the hand-over: a success now goes to B, the one allowed.
    node->onSwitchMapSuccess();
    EXPECT_EQ(robot->config().serverPort(), portB);
}

// The next server may be neither the robot itself nor, from a server elsewhere, a program on the robot.
TEST(RuvNextServer, NeitherTheRobotsOwnEndpointNorLoopbackFromAServerElsewhere) {
    struct Case {
        char const* label;
        char const* configured;
        char const* next;
        std::uint16_t nextPort;
        char const* robotIp;
        bool ownAddress;  // what the machine says of the next address
        std::string refusal;
    };
    std::vector<Case> const cases = {
        {"another server", "10.0.0.7", "10.0.0.8", 9090, "any", false, ""},
        {"loopback from a server elsewhere", "10.0.0.7", "127.0.0.1", 9090, "any", true,
         "SWITCH_MAP refused: the next dispatch server 127.0.0.1:9090 is a loopback address and the server "
         "10.0.0.7 is not"},
        {"another loopback address from a server elsewhere", "10.0.0.7", "127.1.2.3", 9090, "any", true,
         "SWITCH_MAP refused: the next dispatch server 127.1.2.3:9090 is a loopback address and the server "
         "10.0.0.7 is not"},
        {"loopback from a loopback server", "127.0.0.1", "127.0.0.1", 9091, "127.0.0.1", true, ""},
        {"the robot's bound endpoint", "127.0.0.1", "127.0.0.1", 7000, "127.0.0.1", true,
         "SWITCH_MAP refused: the next dispatch server 127.0.0.1:7000 is this robot's own endpoint"},
        {"an own address on the robot's port, bound to any", "10.0.0.7", "10.0.0.20", 7000, "any", true,
         "SWITCH_MAP refused: the next dispatch server 10.0.0.20:7000 is this robot's own endpoint"},
        {"another host on the robot's port number", "10.0.0.7", "10.0.0.21", 7000, "any", false, ""},
        {"the robot's port on another address than the bound one", "10.0.0.7", "10.0.0.20", 7000, "10.0.0.19", true,
         ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The question whether the machine holds an address is passed in as a function and
        // answered from the table, so the outcome does not depend on the interfaces of the host
        // running the test.
        EXPECT_EQ(convoy::RUVCommNode::nextServerRefusal(c.configured, c.next, c.nextPort, c.robotIp, 7000,
                                                         [&c](std::uint32_t) { return c.ownAddress; }),
                  c.refusal);
    }
    // The real lookup is tried here on its own, once with an address that a machine holds and once
    // with one it does not.
    std::uint32_t loopback = 0;
    ASSERT_TRUE(convoy::parseIpv4("127.0.0.1", loopback));
    EXPECT_TRUE(convoy::isOwnIpv4(loopback));
    std::uint32_t documentation = 0;
    ASSERT_TRUE(convoy::parseIpv4("192.0.2.77", documentation));
    EXPECT_FALSE(convoy::isOwnIpv4(documentation)) << "no interface holds a documentation address";
}

// A switch naming the node's own socket is refused before anything is kept: nothing is queued or
// answered, and a success reported later changes nothing.
TEST_F(RuvHandOver, ASwitchToTheRobotItselfIsRefused) {
    start();
    // The address is acceptable by itself, as loopback is allowed from a loopback server; what
    // makes it the robot's own is the port the system gave the node.
    send(peerA, 0x0318, 1, switchMapBody(kLoopback, node->localPort(), 'A', '1', 0, 0, 0));
    EXPECT_EQ(convoytest::countMessage("SWITCH_MAP refused: the next dispatch server 127.0.0.1:" +
                                           std::to_string(node->localPort()) + " is this robot's own endpoint",
                                       common::error),
              1);
    EXPECT_TRUE(tasks().empty());
    // Had the refused request been stored, this call would move the configuration to the node's
    // own port. The port staying at peer A's shows that it was not.
    node->onSwitchMapSuccess();
    EXPECT_EQ(robot->config().serverPort(), peerA.port());
    EXPECT_EQ(count(peerA, 0x0319), 0);
}

// Plays the whole hand-over: request from A, success on the robot, registration at B, notices and
// replies to A until A confirms, then the next switch. The steps build on each other, and the ids
// 500, 700 and 501 tell the requests apart in the recorded traffic.
TEST_F(RuvHandOver, HandOverRegistersAtTheNewServerAndReportsToTheOldOne) {
    start();
    std::uint16_t const portA = static_cast<std::uint16_t>(peerA.port());
    std::uint16_t const portB = static_cast<std::uint16_t>(peerB.port());
    // The node is registered first so that the later check of registered() shows the hand-over
    // dropping the registration, and not merely one that was missing from the start.
    registerAt(peerA);
    send(peerA, 0x0318, 500, switchMapBody(kLoopback, portB, 'A', '1', 1500, -250, 0));
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(node->alternativeEndpoint(), "");

    node->onSwitchMapSuccess();
    // Lets the loop finish before the site file, the configuration and the endpoints are read.
    ASSERT_TRUE(node->syncLoop());
    // The site file names B and the new map; the old server is the alternative endpoint.
    std::string const site = testkit::readFile(robot->params("config_site.ini"));
    // The file is read from disk instead of asking the configuration object, as it is what a
    // restarted robot would load. Just the last part of map_path changes, from hall1 to hall2; the
    // directory stays.
    EXPECT_NE(site.find("serverPort=" + std::to_string(portB)), std::string::npos) << site;
    EXPECT_NE(site.find("map_path=/maps/site/hall2"), std::string::npos) << site;
    EXPECT_EQ(robot->config().serverPort(), portB);
    EXPECT_EQ(node->alternativeEndpoint(), "127.0.0.1:" + std::to_string(portA));
    EXPECT_EQ(convoytest::countMessage("dispatch server handed over from 127.0.0.1:" + std::to_string(portA) +
                                           " to 127.0.0.1:" + std::to_string(portB),
                                       common::warn),
              1);
    EXPECT_FALSE(node->registered());

    // REG goes to B; before registration the notice waits.
    int const regsAtA = count(peerA, 0x0001);
    // Waiting for a registration at B before comparing A's count makes the comparison meaningful:
    // the tick has happened, and it went to the new server alone.
    step(200, [&] { return count(peerB, 0x0001) >= 1; });
    EXPECT_EQ(count(peerA, 0x0001), regsAtA);
    EXPECT_EQ(count(peerA, 0x031A), 0);
    send(peerB, 0x0002, 2, DispatchServerPeer::resultBody(1001, 200));
    ASSERT_TRUE(node->registered());

    // Every replay tick: the reply to the request and the notice, both to A, the notice with one id.
    step(200, [&] { return count(peerA, 0x031A) >= 1; });
    // A second tick is needed to see the notice repeated. The id has to be the same both times, so
    // that the old server can recognise a resend.
    step(200, [&] { return count(peerA, 0x031A) >= 2; });
    auto const notices = of(peerA, 0x031A);
    EXPECT_EQ(notices[0].messageId, notices[1].messageId);
    EXPECT_EQ(notices[0].length, 36);
    EXPECT_EQ(notices[0].devNumber, 1001u);
    auto const replies = of(peerA, 0x0319);
    // The reply to the original request is repeated along with the notice, so at least two have
    // arrived. It still carries id 500, the request's own, and the result 200.
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0].messageId, 500u);
    EXPECT_EQ(hoBe32(replies[0].bytes, 36), 200u);
    EXPECT_EQ(count(peerB, 0x031A), 0);

    // A wrong size and a refusal keep the notice; A's 200 ends it and advances the value.
    send(peerA, 0x031B, 9, Bytes(8, 0));
    // 32 bytes of header and a body of 8 give the 40 in the message, four short of the 44 that are
    // required.
    EXPECT_EQ(
        convoytest::countMessage("切换地图成功消息，数据大小校验错误,RcsCommonReply 结构体大小：44,收到的数据大小40"),
        1);
    send(peerA, 0x031B, 9, DispatchServerPeer::resultBody(1001, 500));
    EXPECT_EQ(node->mapSwitchValue(), 9000u);
    // Taken after the refusal, so the increase that follows can just come from a notice sent in
    // spite of it.
    int const before = count(peerA, 0x031A);
    step(200, [&] { return count(peerA, 0x031A) > before; });
    send(peerA, 0x031B, 9, DispatchServerPeer::resultBody(1001, 200));
    EXPECT_EQ(node->mapSwitchValue(), 9001u);
    // Once A has answered 200 the count must stand still over two more periods. The number is read
    // after send() has returned, when the handler has already ended the resending.
    int const after = count(peerA, 0x031A);
    step(200);
    step(200);
    EXPECT_EQ(count(peerA, 0x031A), after) << "resending ended";

    // A repeat of what is now in force (B, hall2) is answered at once, to A, the alternative endpoint.
    send(peerB, 0x0318, 700, switchMapBody(kLoopback, portB, 'A', '1', 0, 0, 0));
    EXPECT_TRUE(tasks().empty());
    ASSERT_TRUE(testkit::waitUntil([&] {
        for (auto const& m : peerA.received())
            if (m.type == 0x0319 && m.messageId == 700) return true;
        return false;
    }));
    // Looked at after A has the reply, so an answer sent to B as well would have had its chance to
    // appear.
    for (auto const& m : peerB.received()) EXPECT_NE(m.type, 0x0319);

    // The next switch carries the advanced number; an accepted reply with nothing pending advances it too.
    send(peerB, 0x0318, 501, switchMapBody(kLoopback, portA, 'Z', 0, 0, 0, 0));
    auto const next = tasks();
    ASSERT_EQ(next.size(), 1u);
    // The first switch used 9000 and A's confirmation raised it to 9001, which the next task takes
    // over.
    EXPECT_EQ(next[0].task_id, 9001);
    send(peerB, 0x031B, 10, DispatchServerPeer::resultBody(1001, 200));
    EXPECT_EQ(node->mapSwitchValue(), 9002u);
}

TEST_F(RuvHandOver, AlternativeEndpointRules) {
    // Only the first switch's server and port take real traffic here; the switch that changes the address
    // as well names a documentation address and is checked before any time passes, so no datagram is
    // sent there (the node's timers run on the frozen virtual clock) and the node stops right after.
    start();
    // The test follows a single rule through three switches: the previous server is remembered
    // while the address stays the same, and replaced when the address itself changes.
    std::uint16_t const portA = static_cast<std::uint16_t>(peerA.port());
    std::uint16_t const portB = static_cast<std::uint16_t>(peerB.port());
    struct Step {
        char const* label;
        std::uint32_t server;
        std::uint16_t port;
        std::string alternative;
    };
    std::string const a = "127.0.0.1:" + std::to_string(portA);
    // A success reported with no request before changes nothing.
    node->onSwitchMapSuccess();
    EXPECT_EQ(convoytest::countMessage(
                  "map switch reported without a SWITCH_MAP request: dispatch server left as it is", common::error),
              1);
    EXPECT_EQ(node->alternativeEndpoint(), "");
    EXPECT_EQ(robot->config().serverPort(), portA);
    std::vector<Step> const steps = {
        {"first switch keeps the server left", kLoopback, portB, a},
        {"port only: kept", kLoopback, static_cast<std::uint16_t>(portB + 1), a},
        {"address and port changed: the server left", 0xC000020A, 9100, "127.0.0.1:" + std::to_string(portB + 1)},
    };
    std::uint32_t id = 0;
    for (Step const& s : steps) {
        SCOPED_TRACE(s.label);
        // Peer A can send each request even after the configured server has moved on, because its
        // address is still that of the configured server, 127.0.0.1. The third row is the last for
        // that reason: afterwards the server has a different address.
        ASSERT_TRUE(peerA.request(node->localPort(), 0x0318, ++id, switchMapBody(s.server, s.port, 'Z', 0, 0, 0, 0)));
        ASSERT_TRUE(
            testkit::waitUntil([&] { return convoytest::countMessage("收到切地图任务") == static_cast<int>(id); }));
        // The routing line is written before the request is handled, so the loop has to come to
        // rest before the task is taken and the success reported.
        ASSERT_TRUE(node->syncLoop());
        ASSERT_EQ(tasks().size(), 1u);
        node->onSwitchMapSuccess();
        EXPECT_EQ(node->alternativeEndpoint(), s.alternative);
    }
    node->Stop();
}

TEST_F(RuvHandOver, LockSpacesResendUntilAnsweredAndTheOnlineRequestGoesOnce) {
    start();
    // The phases can be read off this test: 0 while a request waits, 2 granted, 4 refused, 1 while
    // a release waits, and 3 when no space is held, as at the start, after a release and after a
    // clear.
    convoy::LockSpaceState s = node->lockSpaceState();
    EXPECT_EQ(std::make_tuple(s.phase, s.space_type, s.failure), std::make_tuple(3, 104, 0));

    node->RequestLockSpace(3);
    s = node->lockSpaceState();
    EXPECT_EQ(std::make_tuple(s.phase, s.space_type, s.failure), std::make_tuple(0, 3, 0));
    EXPECT_EQ(count(peerA, 0x0800), 0) << "sent by the replay tick";
    step(200, [&] { return count(peerA, 0x0800) == 1; });
    step(200, [&] { return count(peerA, 0x0800) == 2; });
    auto const requests = of(peerA, 0x0800);
    // A resend keeps the id of the first sending. The replies are matched by that id, so a fresh
    // one per tick would turn a slow answer into an unknown one.
    EXPECT_EQ(requests[0].messageId, requests[1].messageId);
    auto const golden = convoy::buildApplyForSpace(1001, 3, 1234, -500, requests[0].messageId);
    EXPECT_EQ(requests[0].bytes, Bytes(golden.begin(), golden.end()));

    // A reply answers the pending request by its message id (0 below: the id of the request pending
    // now, read from what the peer received); another id, or a reply with nothing pending, changes
    // nothing and is logged.
    struct Reply {
        char const* label;
        std::function<void()> before;
        std::uint16_t type;
        Bytes body;
        std::uint32_t id;  // 0: the pending request's
        std::tuple<int, int, int> state;
        std::uint16_t pending;  // type still resent after the reply (0: none)
        char const* line;       // a line the reply writes ("" for none checked)
    };
    // The rows form one sequence on one node, and each starts from the state the row before left,
    // so their order cannot be changed. The stray grant 78 says refused with failure 5; were it
    // applied, the state would become 4, 3, 5 instead of staying at 2. Failure 7 survives the
    // release request and is reset when the release is accepted. A clear alters the shown state
    // but leaves the request pending, so it is still resent and its later grant still counts.
    std::vector<Reply> const replies = {
        {"39-byte reply ignored", [] {}, 0x0801, spaceReplyBody(1, 0, 7), 0, {0, 3, 0}, 0x0800, ""},
        {"grant with another id ignored",
         [] {},
         0x0801,
         spaceReplyBody(1, 0),
         77,
         {0, 3, 0},
         0x0800,
         "lock-space reply 77 answers no pending request: ignored"},
        {"granted", [] {}, 0x0801, spaceReplyBody(1, 0), 0, {2, 3, 0}, 0, ""},
        {"a second grant with nothing pending ignored",
         [] {},
         0x0801,
         spaceReplyBody(0, 5),
         78,
         {2, 3, 0},
         0,
         "lock-space reply 78 answers no pending request: ignored"},
        {"refused with failure 7",
         [this] { node->RequestLockSpace(3); },
         0x0801,
         spaceReplyBody(0, 7),
         0,
         {4, 3, 7},
         0,
         ""},
        {"release refused keeps resending",
         [this] { node->ReleaseLockSpace(); },
         0x0803,
         spaceReplyBody(0, 0),
         0,
         {1, 3, 7},
         0x0802,
         ""},
        {"release accepted with another id ignored",
         [] {},
         0x0803,
         spaceReplyBody(1, 0),
         79,
         {1, 3, 7},
         0x0802,
         "lock-space release reply 79 answers no pending release: ignored"},
        {"release accepted", [] {}, 0x0803, spaceReplyBody(1, 0), 0, {3, 3, 0}, 0, ""},
        {"clear while a request is pending",
         [this] {
             node->RequestLockSpace(300);
             node->ClearLockSpace();
         },
         0x0000,
         Bytes(),
         0,
         {3, 109, 0},
         0x0800,
         ""},
        {"the pending request granted after the clear", [] {}, 0x0801, spaceReplyBody(1, 0), 0, {2, 109, 0}, 0, ""},
    };
    for (Reply const& r : replies) {
        SCOPED_TRACE(r.label);
        r.before();
        if (r.type != 0) {
            std::uint32_t id = r.id;
            if (id == 0) {
                // The request this reply answers: the newest the peer has, after one more replay tick.
                std::uint16_t const request = static_cast<std::uint16_t>(r.type - 1);
                // Reply types are one above their request, 0x0801 for 0x0800 and 0x0803 for
                // 0x0802. Waiting for one more sending makes sure that the newest message belongs
                // to the request made in before() and not to an earlier row.
                int const sent = count(peerA, request);
                ASSERT_TRUE(advanceUntil([&] { return count(peerA, request) > sent; }));
                id = of(peerA, request).back().messageId;
            }
            send(peerA, r.type, id, r.body);
        }
        s = node->lockSpaceState();
        EXPECT_EQ(std::make_tuple(s.phase, s.space_type, s.failure), r.state);
        if (r.line[0] != '\0') {
            EXPECT_EQ(convoytest::countMessage(r.line), 1);
        }
        // Both counts are read after the reply was handled, so what is added from here on was sent
        // in the state the row describes.
        int const a = count(peerA, 0x0800);
        int const b = count(peerA, 0x0802);
        if (r.pending != 0) {
            int const base = r.pending == 0x0800 ? a : b;
            // Two more are required, because one that was already on its way when the count was
            // read could arrive without any resending.
            ASSERT_TRUE(advanceUntil([&] { return count(peerA, r.pending) >= base + 2; }));
        } else {
            step(200);
            step(200);
        }
        // Checked for both types, so a row also fails when the wrong request is being repeated or
        // when both are.
        EXPECT_EQ(count(peerA, 0x0800) > a, r.pending == 0x0800);
        EXPECT_EQ(count(peerA, 0x0802) > b, r.pending == 0x0802);
    }
    EXPECT_EQ(of(peerA, 0x0800).back().bytes[37], 0x2C) << "space type 300 goes out as its low byte";

    // This message leaves without a tick, as no virtual time is advanced before the wait, and the
    // two periods that follow show that it is not part of the resending.
    node->sendApplySearchPath();
    ASSERT_TRUE(peerA.waitForType(0x0806, 1));
    step(200);
    step(200);
    auto const online = of(peerA, 0x0806);
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].bytes.size(), 36u);
    EXPECT_EQ(online[0].devNumber, 1001u);
}

// A test that waits for the grant's or the switch reply's line acts at once (convoy robots probe the
// lock state right after it): by the time each line is written, what it announces is already set.
TEST_F(RuvHandOver, GrantAndSwitchReplyLinesAreWrittenAfterTheirState) {
    start();
    // -1 stands for "the line was not written", so a missing line fails differently from a line
    // written too early. The values are atomic because the hook runs on whichever thread logs.
    std::atomic<int> phaseAtLine{-1};
    std::atomic<long long> valueAtLine{-1};
    // Removes the hook when the test is left, also through a failed assertion. It is declared
    // after the two atomics and so is destroyed before them; a hook that stayed installed would
    // write into variables that no longer exist.
    struct HookOff {
        ~HookOff() { testkit::setLogLineHook(nullptr); }
    } hookOff;
    // The getters are called while the line is being written, which captures the state at exactly
    // that moment; reading after send() would find it set in either order. It also means that a
    // node logging under a non-recursive lock that these getters take would hang here.
    testkit::setLogLineHook([this, &phaseAtLine, &valueAtLine](testkit::LogLine const& line) {
        if (line.text.find("收到申请锁格回复,申请空间成功,消息id:") != std::string::npos) {
            phaseAtLine = node->lockSpaceState().phase;
        }
        if (line.text.find("收到切换地图成功回复，消息id:") != std::string::npos) valueAtLine = node->mapSwitchValue();
    });
    node->RequestLockSpace(3);
    step(200, [&] { return count(peerA, 0x0800) == 1; });
    send(peerA, 0x0801, of(peerA, 0x0800).front().messageId, spaceReplyBody(1, 0));
    EXPECT_EQ(phaseAtLine.load(), 2) << "granted before the line";
    EXPECT_EQ(node->lockSpaceState().phase, 2);
    ASSERT_EQ(node->mapSwitchValue(), 9000u);
    send(peerA, 0x031B, 9, DispatchServerPeer::resultBody(1001, 200));
    EXPECT_EQ(valueAtLine.load(), 9001) << "counted before the line";
}

// Time sync: a runner that records each request and ends as the test says.
class RuvTimeSync : public RuvHandOver {
protected:
    void startSync(bool open, std::string const& password, int timeoutMs = 30000,
                   convoy::RUVCommNode::ProcessRunner runner = nullptr) {
        start(std::string(), [&](convoy::RUVCommNode::Settings& settings) {
            settings.ntpOpen = open;
            settings.ntpSudoPassword = password;
            settings.ntpClientPath = "/opt/robot/bin/ntp_client";
            settings.ntpTimeoutMs = timeoutMs;
        });
        // The default runner records the request and then blocks until the test allows it to end,
        // which holds a run open for as long as a test needs. Waiting on the condition variable
        // gives up the mutex, so runs() can be called meanwhile. The exit code is read after the
        // release and may be set up to then.
        node->setProcessRunner(runner ? runner : [this](common::ProcessRequest const& request) {
            std::unique_lock<std::mutex> lock(mutex);
            requests.push_back(request);
            released.wait(lock, [this] { return release > 0; });
            --release;
            common::ProcessResult result;
            result.started = true;
            result.exit_code = exitCode;
            return result;
        });
    }
    void finishRun() {
        {
            // release counts permits rather than being a flag: each run consumes one, so a call
            // that comes before the runner reaches its wait is not lost. The wait afterwards
            // covers the node's own work once the runner has returned.
            std::lock_guard<std::mutex> lock(mutex);
            ++release;
        }
        released.notify_all();
        ASSERT_TRUE(testkit::waitUntil([this] { return !node->timeSyncRunning(); }, 20000));
    }
    std::size_t runs() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    void TearDown() override {
        {
            // A blocked runner would keep the node's Stop() from joining its thread. The large
            // number lets through a run still waiting and one that may just be starting, and it
            // has to be set before the base class stops the node.
            std::lock_guard<std::mutex> lock(mutex);
            release = 1000;
        }
        released.notify_all();
        RuvHandOver::TearDown();
    }

    // These belong to the derived class and are destroyed before the node in the base class. The
    // default runner uses them through this, so TearDown() must have ended the node by then.
    std::mutex mutex;
    std::condition_variable released;
    std::vector<common::ProcessRequest> requests;  // guarded by mutex
    int release = 0;                               // guarded by mutex
    int exitCode = 0;                              // guarded by mutex
};

TEST_F(RuvTimeSync, SwitchOffGivesNothing) {
    startSync(false, "pw");
    ASSERT_TRUE(peerA.request(node->localPort(), 0x0106, 3, timeCfgBody(0x0A000005, 123)));
    ASSERT_TRUE(testkit::waitUntil([&] { return convoytest::countMessage("收到校时配置") == 1; }));
    ASSERT_TRUE(node->syncLoop());
    step(400);
    // With the switch off there is no reply either, unlike a refused server address, which is
    // still answered. The 400 ms before it leave room for a delayed one.
    EXPECT_EQ(count(peerA, 0x0107), 0);
    EXPECT_EQ(runs(), 0u);
    for (std::string const& line : convoytest::convoyMessages()) {
        EXPECT_EQ(line.find("ntp"), std::string::npos) << line;
    }
}

TEST_F(RuvTimeSync, ArgumentsRefusalsAndOneRunAtATime) {
    startSync(true, "s3cret-Pw");
    send(peerA, 0x0106, 3, timeCfgBody(0x0A000005, 123));
    // The reply arrives while the runner is still blocked, so the answer confirms the receipt of
    // the configuration and says nothing about the outcome of the run.
    ASSERT_TRUE(peerA.waitForType(0x0107, 1));
    EXPECT_EQ(of(peerA, 0x0107)[0].messageId, 3u);
    EXPECT_EQ(hoBe32(of(peerA, 0x0107)[0].bytes, 36), 200u);
    ASSERT_TRUE(testkit::waitUntil([this] { return runs() == 1; }));
    {
        // The lock is needed because the runner writes the list from the node's thread.
        std::lock_guard<std::mutex> lock(mutex);
        common::ProcessRequest const& r = requests[0];
        EXPECT_EQ(r.program, "sudo");
        // -S makes sudo read the password from standard input and -p with an empty string
        // suppresses its prompt. The password must not appear among the arguments, since other
        // processes on the machine can list those.
        EXPECT_EQ(r.args, (std::vector<std::string>{"-S", "-p", "", "/opt/robot/bin/ntp_client", "10.0.0.5", "123"}));
        EXPECT_EQ(r.input, "s3cret-Pw\n");
        EXPECT_EQ(r.deadline, std::chrono::milliseconds(30000));
        EXPECT_EQ(r.program.find("s3cret"), std::string::npos);
        for (std::string const& a : r.args) EXPECT_EQ(a.find("s3cret"), std::string::npos);
    }
    // A second request during the run is answered and logged, and starts nothing.
    EXPECT_TRUE(node->timeSyncRunning());
    send(peerA, 0x0106, 4, timeCfgBody(0x0A000006, 123));
    EXPECT_EQ(convoytest::countMessage("已启动ntp校时软件，不重复启动"), 1);
    ASSERT_TRUE(peerA.waitForType(0x0107, 2));
    finishRun();
    // Still one after the first run has ended: the second request was dropped and not put off
    // until later.
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(convoytest::countMessage("ntp校时完成"), 1);

    struct Case {
        char const* label;
        std::uint32_t server;
        std::uint16_t port;
        std::string line;
    };
    std::vector<Case> const refused = {
        {"127.0.0.1", kLoopback, 123, "收到的ntp服务器ip错误，127.0.0.1为本机环回地址"},
        {"127.0.0.2", 0x7F000002, 123,
         "ntp server refused, no unicast address outside 127/8 with a port: 127.0.0.2:123"},
        {"0.0.0.0", 0, 123, "ntp server refused, no unicast address outside 127/8 with a port: 0.0.0.0:123"},
        {"broadcast", 0xFFFFFFFF, 123,
         "ntp server refused, no unicast address outside 127/8 with a port: 255.255.255.255:123"},
        {"multicast", 0xE0000101, 123,
         "ntp server refused, no unicast address outside 127/8 with a port: 224.0.1.1:123"},
        {"port 0", 0x0A000005, 0, "ntp server refused, no unicast address outside 127/8 with a port: 10.0.0.5:0"},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.label);
        int const replies = count(peerA, 0x0107);
        send(peerA, 0x0106, 5, timeCfgBody(c.server, c.port));
        EXPECT_EQ(convoytest::countMessage(c.line, common::error), 1);
        ASSERT_TRUE(peerA.waitForType(0x0107, replies + 1)) << "answered with 200 all the same";
        EXPECT_FALSE(node->timeSyncRunning());
    }
    // A short request is refused whole: its fields would come from an earlier datagram.
    int const replies = count(peerA, 0x0107);
    // 20 bytes and the header make 52, the length in the expected line. Unlike a refused address,
    // this request gets no reply.
    ASSERT_TRUE(peerA.request(node->localPort(), 0x0106, 6, Bytes(20, 0)));
    ASSERT_TRUE(testkit::waitUntil(
        [] { return convoytest::countMessage("CHECK_TIME_CFG of 52 bytes refused, 62 needed", common::error) == 1; }));
    ASSERT_TRUE(node->syncLoop());
    EXPECT_EQ(count(peerA, 0x0107), replies);

    // Exit code 3: the failure line, and the next request runs again; no password anywhere in the log.
    {
        std::lock_guard<std::mutex> lock(mutex);
        exitCode = 3;
    }
    send(peerA, 0x0106, 7, timeCfgBody(0x0A000005, 123));
    ASSERT_TRUE(testkit::waitUntil([this] { return runs() == 2; }));
    finishRun();
    EXPECT_EQ(convoytest::countMessage("ntp校时失败，返回值:3"), 1);
    // A third request shows that a failed run clears the running state just as a good one does.
    // exitCode is still 3, which is why the failure line is counted before this point.
    send(peerA, 0x0106, 8, timeCfgBody(0x0A000005, 123));
    ASSERT_TRUE(testkit::waitUntil([this] { return runs() == 3; }));
    finishRun();
    EXPECT_EQ(convoytest::allLogText().find("s3cret"), std::string::npos);
    // Three runs were started, by the requests 3, 7 and 8, all for 10.0.0.5. The request made
    // during a run and the refused addresses must not leave such a line. The empty prompt is shown
    // as a quoted empty argument.
    EXPECT_EQ(convoytest::countMessage("执行:sudo -S -p '' /opt/robot/bin/ntp_client 10.0.0.5 123"), 3);
}

TEST_F(RuvTimeSync, EmptyPasswordUsesSudoWithoutAPrompt) {
    startSync(true, "");
    send(peerA, 0x0106, 3, timeCfgBody(0x0A000005, 123));
    ASSERT_TRUE(testkit::waitUntil([this] { return runs() == 1; }));
    finishRun();
    std::lock_guard<std::mutex> lock(mutex);
    // -n makes sudo fail instead of asking, so without a password the run cannot hang on a prompt,
    // and nothing is written to its input.
    EXPECT_EQ(requests[0].args, (std::vector<std::string>{"-n", "/opt/robot/bin/ntp_client", "10.0.0.5", "123"}));
    EXPECT_EQ(requests[0].input, "");
}

// A small program in sudo's place: it writes its arguments and its standard input to a file, then ends
// with the exit code its client argument names ("exit3"), or hangs ("hang").
class RuvTimeSyncProgram : public RuvTimeSync {
protected:
    void SetUp() override {
        RuvTimeSync::SetUp();
        program = dir.path() + "/sudo-standin";
        // cat reads until end of file, so the script gets on just when the caller closes its
        // standard input. The call is appended before the program hangs or exits, which lets a
        // test see a run that never returns. exec replaces the shell with sleep, so killing the
        // started process ends the sleep too.
        testkit::writeFile(program,
                           "#!/bin/sh\n"
                           "input=$(cat)\n"
                           "echo \"args:$* input:$input\" >> \"" +
                               dir.path() +
                               "/calls\"\n"
                               "case \"$*\" in *hang*) exec sleep 60 ;; *exit3*) exit 3 ;; esac\n"
                               "exit 0\n");
        ::chmod(program.c_str(), 0755);
    }
    void startProgram(std::string const& client, int timeoutMs) {
        start(std::string(), [&](convoy::RUVCommNode::Settings& settings) {
            settings.ntpOpen = true;
            settings.ntpSudoPassword = "s3cret-Pw";
            settings.ntpClientPath = client;
            settings.ntpTimeoutMs = timeoutMs;
        });
        // Copied into the runner, which therefore does not refer to the fixture.
        std::string const path = program;
        node->setProcessRunner([path](common::ProcessRequest const& request) {
            // Just the program name is exchanged. Arguments, input and deadline reach the real
            // runProcess() as the node built them, so the tests cover the actual pipe, kill and
            // exit code handling.
            common::ProcessRequest standIn = request;
            standIn.program = path;
            return common::runProcess(standIn);
        });
    }
    testkit::TempDir dir;
    std::string program;
};

TEST_F(RuvTimeSyncProgram, PasswordOnStandardInputOnlyAndAHungClientKilled) {
    startProgram("/opt/hang", 300);
    send(peerA, 0x0106, 3, timeCfgBody(0x0A000005, 123));
    // Virtual time is not advanced here and the client is killed all the same: the deadline of the
    // process runs on real time.
    ASSERT_TRUE(testkit::waitUntil(
        [] { return convoytest::countMessage("ntp校时超时: client killed after 300 ms", common::error) == 1; }, 30000));
    ASSERT_TRUE(testkit::waitUntil([this] { return !node->timeSyncRunning(); }, 20000));
    std::string const calls = testkit::readFile(dir.path() + "/calls");
    // The two blanks after -p are the empty prompt argument between its separators. The password
    // shows up behind "input:" and nowhere among the arguments.
    EXPECT_EQ(calls, "args:-S -p  /opt/hang 10.0.0.5 123 input:s3cret-Pw\n");
    // The flag is cleared: the next request runs.
    send(peerA, 0x0106, 4, timeCfgBody(0x0A000005, 123));
    // The second call has the same arguments and input and so appends a line of the same length,
    // which makes double the size the sign that it ran. It is polled because the child process
    // writes it.
    ASSERT_TRUE(
        testkit::waitUntil([&] { return testkit::readFile(dir.path() + "/calls").size() == 2 * calls.size(); }, 20000));
}

TEST_F(RuvTimeSyncProgram, ExitCodeOfTheClientAndNoRunOutlivesTheNode) {
    startProgram("/opt/exit3", 30000);
    send(peerA, 0x0106, 3, timeCfgBody(0x0A000005, 123));
    ASSERT_TRUE(testkit::waitUntil([] { return convoytest::countMessage("ntp校时失败，返回值:3") == 1; }, 20000));
    node->Stop();
    // Released before the second start(), which replaces the robot whose configuration this node
    // points to. The log and seen_ carry over together, so send() still waits for the right line.
    node.reset();

    startProgram("/opt/hang", 30000);
    send(peerA, 0x0106, 4, timeCfgBody(0x0A000005, 123));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            // The file already holds the line of the first client, so it is not enough that it has
            // content; the name of the hanging one has to appear before the stop is timed.
            return !testkit::readFile(dir.path() + "/calls").empty() &&
                   testkit::readFile(dir.path() + "/calls").find("/opt/hang") != std::string::npos;
        },
        20000));
    auto const stopStart = std::chrono::steady_clock::now();
    node->Stop();  // the hung client is stopped and its thread joined, well before its 30 s
    // The limit lies below the 30 s deadline and the 60 s sleep, so passing means that Stop()
    // itself ended the client and did not wait for either. A real clock is used because the
    // process does not follow virtual time.
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(20));
    EXPECT_FALSE(node->timeSyncRunning());
    EXPECT_EQ(convoytest::countMessage("ntp run stopped: the node ends"), 1);
}

}  // namespace

namespace {

// Seeded mutations of every message the node routes, sent through the real socket into the receive
// path and the handlers: cut, lengthened, bytes changed (the header's too). The node must drop or handle
// each and still answer afterwards. A count by default; YQ_CONVOY_MUTATION_SECONDS makes it a timed run
// by hand (under the address sanitizer, say). No mutation can send anywhere but 127.0.0.1: the alarm
// server configuration is left out, no controller finishes a map switch and the clock stands still.
TEST_F(RuvTimeSync, SeededMutationsThroughTheSocket) {
    // This runner returns success at once and starts no process, so a changed time request that is
    // still accepted has no effect on the machine.
    startSync(true, "pw", 30000, [](common::ProcessRequest const&) {
        common::ProcessResult result;
        result.started = true;
        result.exit_code = 0;
        return result;
    });
    std::uint16_t const portB = static_cast<std::uint16_t>(peerB.port());
    // Starting from valid messages lets many changed ones get past the first checks and reach the
    // handlers, where random bytes alone would mostly be dropped. The bodies are without the
    // header, hence the 192 - 32.
    std::vector<std::pair<std::uint16_t, Bytes>> golden = {
        {0x0002, DispatchServerPeer::resultBody(1001, 200, "A1")},
        {0x0301, DispatchServerPeer::resultBody(1001, 200)},
        {0x0100, DispatchServerPeer::stateReportCfgBody(100)},
        {0x0200, DispatchServerPeer::abilityQueryBody()},
        {0x0203, DispatchServerPeer::resultBody(1001, 200)},
        {0x0210, DispatchServerPeer::batteryRequestBody(500)},
        {0x0318, switchMapBody(kLoopback, portB, 'A', '1', 1500, -250, 90000)},
        {0x031B, DispatchServerPeer::resultBody(1001, 200)},
        {0x0801, spaceReplyBody(1, 0)},
        {0x0803, spaceReplyBody(0, 0)},
        {0x0807, Bytes()},
        {0x0106, timeCfgBody(0x0A000005, 123)},
        {0x0302, Bytes(192 - 32, 0)},
        {0x0906, Bytes(8, 0)},
    };
    // Without the variable the number of rounds decides. With it the clock does; a text that is no
    // number counts as 0 seconds and ends the loop before the first round, so the count at the end
    // is not reached.
    char const* seconds = std::getenv("YQ_CONVOY_MUTATION_SECONDS");
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::atoi(seconds) : 0);
    std::uint32_t seed = 4242;
    auto next = [&seed]() {
        // A linear congruential generator on 32 bits, where the overflow wraps by definition. The
        // fixed seed repeats the same datagrams on each run, so a failure can be reproduced. The
        // low 8 bits are dropped because they repeat after short periods, and the modulo
        // operations below depend on the low bits of the result.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    long sent = 0;
    long rounds = 0;
    for (long round = 0;; ++round) {
        if (seconds == nullptr ? round >= 100 : std::chrono::steady_clock::now() >= until) break;
        for (auto const& [type, body] : golden) {
            Bytes datagram = DispatchServerPeer::frame(type, static_cast<std::uint32_t>(next()), body);
            // One in four is cut, down to an empty datagram at the extreme, one in four gets up to
            // 63 zero bytes more, and the remaining half has one to four bytes overwritten at any
            // position.
            switch (next() % 4) {
                case 0:
                    datagram.resize(next() % (datagram.size() + 1));
                    break;
                case 1:
                    datagram.resize(std::min<std::size_t>(datagram.size() + next() % 64, 2100), 0);
                    break;
                default:
                    for (int n = 1 + static_cast<int>(next() % 4); n > 0 && !datagram.empty(); --n) {
                        datagram[next() % datagram.size()] = static_cast<std::uint8_t>(next());
                    }
                    break;
            }
            // Half of the cut and lengthened ones say their new length, so they pass the length check.
            if (datagram.size() >= 6 && next() % 2 == 0) {
                // Bytes 4 and 5 are the length field of the header, so at least 6 bytes must be
                // present. The type and id behind it are left as the mutation made them.
                datagram[4] = static_cast<std::uint8_t>(datagram.size() >> 8);
                datagram[5] = static_cast<std::uint8_t>(datagram.size());
            }
            ASSERT_TRUE(peerA.sendRaw(node->localPort(), datagram));
            ++sent;
        }
        // Each round ends with a plain ability query: its answer shows the link holds, and that every
        // datagram before it was read (so no backlog builds up in the socket's buffer).
        std::uint32_t const marker = 1000000u + static_cast<std::uint32_t>(round);
        // The marker differs from round to round, so an answer to an earlier query does not
        // satisfy the wait.
        ASSERT_TRUE(peerA.request(node->localPort(), 0x0200, marker, DispatchServerPeer::abilityQueryBody()));
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                for (auto const& m : peerA.received())
                    if (m.type == 0x0201 && m.messageId == marker) return true;
                return false;
            },
            30000))
            << "round " << round;
        ++rounds;
        // Drops what the peer has collected, which keeps the search for the marker short and the
        // memory bounded in a long run.
        peerA.clearReceived();
        ASSERT_TRUE(node->syncLoop());
        tasks();  // taken as the controller would
        if (node->timeSyncRunning()) {
            // Waiting here leaves no run from this round behind, so a time request in the next one
            // can start its own.
            ASSERT_TRUE(testkit::waitUntil([this] { return !node->timeSyncRunning(); }));
        }
        // Clearing the log takes away the lines that send() counts. This test may do so because it
        // sends through the peer directly.
        convoytest::resetConvoyLog();  // a long run must not keep every line
    }
    std::printf("SeededMutationsThroughTheSocket: %ld mutated datagrams in %ld rounds, each round answered\n", sent,
                rounds);
    // The default run gives 100 rounds of 14 messages, 1400 in all. The bound catches a loop that
    // ended early without failing.
    EXPECT_GT(sent, 1000);
}

}  // namespace
