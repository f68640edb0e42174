// Registration and state reports of the dispatch node: the REG and STATE_REPORT bytes, and the node on
// 127.0.0.1 against the dispatch-server peer in virtual time (ConvoyClock): REG every 100 ms with new ids,
// REG_REPLY sizes and results, the report timer, heartbeats, the report timeout, the report period from
// the wire and the link repair with its watchdog commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convoy_test_env.h"
#include "kit/dispatch_server_peer.h"
#include "kit/log_recorder.h"
#include "kit/test_wait.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the real controller. The node's loop may call it while the test thread reads or
// changes it, hence the atomic counter and the mutex around the state.
class RegTestController : public convoy::Controller {
public:
    void heartbeat() override { ++heartbeats; }
    // Returns a copy made under the lock, so a report is built from one complete state even if the
    // test replaces the record meanwhile.
    RUV::RealInfo getRealState() override {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }

    std::atomic<int> heartbeats{0};
    std::mutex mutex;
    RUV::RealInfo state;  // guarded by mutex
};

// Reads a big-endian value. The bytes are widened to unsigned before the shift, because a byte of
// 0x80 or more shifted by 24 as a plain int would not fit. The index is not checked, so at + 3
// must lie inside the buffer.
std::uint32_t be32(Bytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
// The bytes are promoted to int for the shift and cut back to 16 bits: 0x01 followed by 0x2C reads
// as 300.
std::uint16_t be16(Bytes const& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// Takes the peer's standard result body for device 4711, then cuts it or pads it with zeros to the
// wanted size. That lets a test send a right result in a frame of the wrong length. The 32-byte
// message header is not part of bodySize.
Bytes resultBody(std::uint32_t result, std::size_t bodySize) {
    Bytes body = testkit::DispatchServerPeer::resultBody(4711, result);
    body.resize(bodySize, 0);
    return body;
}

TEST(RuvMessages, RegCarriesTheDeviceRecord) {
    convoy::sRobotProperty device;
    auto const reg = convoy::buildRegMessage(device, 4711, 0x01020304);
    // The copy into a vector lets the message be compared with the golden bytes and read by be16
    // and be32.
    Bytes const b(reg.begin(), reg.end());
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "GBP$");
    EXPECT_EQ(be16(b, 4), 100);
    EXPECT_EQ(be16(b, 6), 0x0001);
    EXPECT_EQ(be32(b, 8), 0x01020304u);
    EXPECT_EQ(be32(b, 32), 4711u);
    EXPECT_EQ(be32(b, 36), 100u);
    // This string constructor reads up to the first zero byte, so the check also depends on the
    // padding behind the nine digits.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(b.data() + 40)), "123456789");
    EXPECT_EQ(b[88], 1);
    EXPECT_EQ(b[89], 0);
    EXPECT_EQ(be16(b, 90), 800);
    EXPECT_EQ(be16(b, 92), 500);
    EXPECT_EQ(be16(b, 94), 300);
    EXPECT_EQ(be16(b, 96), 900);
    EXPECT_EQ(be16(b, 98), 200);
    for (std::size_t i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
    // The whole message of the default device record, byte for byte.
    Bytes golden = {'G', 'B', 'P', '$', 0x00, 0x64, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
    // The header part ends at byte 32 and is zero behind the message id. The next eight bytes are
    // the device number and the length again: 0x1267 is 4711 and 0x64 is 100.
    golden.resize(32, 0);
    for (std::uint8_t v : {0x00, 0x00, 0x12, 0x67, 0x00, 0x00, 0x00, 0x64}) golden.push_back(v);
    for (char c : std::string("123456789")) golden.push_back(static_cast<std::uint8_t>(c));
    // The serial number starts at 40 and its field is 48 bytes wide, so zeros fill it up to 88,
    // where dev_type begins. The pairs that follow are big-endian, for example 0x03, 0x20 for 800.
    golden.resize(88, 0);
    for (std::uint8_t v : {0x01, 0x00, 0x03, 0x20, 0x01, 0xF4, 0x01, 0x2C, 0x03, 0x84, 0x00, 0xC8}) golden.push_back(v);
    EXPECT_EQ(b, golden);

    struct Case {
        char const* label;
        std::size_t length;
        std::size_t copied;
    };
    // The three lengths surround the field width. At 48 the text fills the field and no zero byte
    // follows, so a reader must limit itself to 48 bytes and not look for a terminator.
    for (Case const& c : {Case{"47 bytes, zero-padded", 47, 47}, Case{"48 bytes, no terminator", 48, 48},
                          Case{"49 bytes, cut to 48", 49, 48}}) {
        SCOPED_TRACE(c.label);
        device.dev_serial_number = std::string(c.length, 'S');
        auto const m = convoy::buildRegMessage(device, 1, 0);
        // Counts the copied characters. The limit of 48 keeps the count inside the field when no
        // zero ends it.
        std::size_t n = 0;
        while (n < 48 && m[40 + n] == 'S') ++n;
        EXPECT_EQ(n, c.copied);
        EXPECT_EQ(m[88], 1) << "the serial never runs into dev_type";
        if (c.copied < 48) {
            EXPECT_EQ(m[40 + c.copied], 0);
        }
    }
}

// The report has a fixed size of 196 bytes. Byte 139 names the load type and decides how the bytes
// from 140 on are filled, so the same offsets are checked with a different meaning per type.
TEST(RuvMessages, StateReportLayoutPerLoadType) {
    RUV::RealInfo none;
    auto const plain = convoy::buildStateReport(none, 4711, 9);
    Bytes const p(plain.begin(), plain.end());
    ASSERT_EQ(p.size(), 196u);
    EXPECT_EQ(be16(p, 4), 196);
    EXPECT_EQ(be16(p, 6), 0x0300);
    // 0xFFFF and 255 are the default task_id 65535 and sub_task_id 255 of the task record, passed
    // on as they are.
    EXPECT_EQ(be16(p, 36), 0xFFFF) << "no task";
    EXPECT_EQ(p[38], 255);
    EXPECT_EQ(p[78], 200);
    EXPECT_EQ(p[79], 100);

    struct MapCase {
        char const* text;
        std::uint8_t first;
        std::uint8_t second;
    };
    // The code is written when the text is exactly two characters long. A shorter or longer text
    // leaves both bytes zero instead of being padded or cut.
    for (MapCase const& c : {MapCase{"A1", 0x41, 0x31}, MapCase{"A", 0, 0}, MapCase{"ABC", 0, 0}}) {
        SCOPED_TRACE(c.text);
        RUV::RealInfo s;
        s.qr_type = c.text;
        auto const m = convoy::buildStateReport(s, 1, 0);
        EXPECT_EQ(m[76], c.first);
        EXPECT_EQ(m[77], c.second);
    }

    RUV::RealInfo s;
    s.task.task_id = 300;
    s.task.sub_task_id = 2;
    s.dev_state = 5;
    s.real_pos = {1500, -2000, 90000};
    s.battery_temperature = 250;
    s.battery_voltage = 65;
    s.battery_level = 80;
    s.shelf_angle = 90000;
    s.shelf_x = 10;
    s.shelf_y = -10;
    s.lift_state = 2;
    // Copies two characters without a terminator. The string read back at 140 ends after "S1"
    // because the rest of the array is still zero.
    std::memcpy(s.shelf_id.data(), "S1", 2);
    s.payload_kind = 3;
    auto const detect = convoy::buildStateReport(s, 1, 0);
    EXPECT_EQ(be16(Bytes(detect.begin(), detect.end()), 36), 300);
    EXPECT_EQ(detect[38], 2);
    // A negative coordinate travels as its two's complement bits, so the expected value is the
    // same number cast to unsigned.
    EXPECT_EQ(be32(Bytes(detect.begin(), detect.end()), 48), static_cast<std::uint32_t>(-2000));
    EXPECT_EQ(be16(Bytes(detect.begin(), detect.end()), 84), 250);
    EXPECT_EQ(detect[90], 80);
    EXPECT_EQ(detect[139], 3);
    // The angle 90000 is 0x00015F90. Load type 3 carries it with the low byte first, while type 4
    // below carries it at the same offset with the high byte first. A shared writer for both types
    // would break one of them.
    EXPECT_EQ(Bytes(detect.begin() + 180, detect.begin() + 184), (Bytes{0x90, 0x5F, 0x01, 0x00}));
    EXPECT_EQ(detect[172], 0) << "type 3 carries no shelf x";
    EXPECT_EQ(detect[184], 0) << "nor lift state";
    // The same state is reused with another type, so any difference in the bytes comes from the
    // load type. Shelf x, y and lift state, left out for type 3, are written for type 4.
    s.payload_kind = 4;
    auto const shelf = convoy::buildStateReport(s, 1, 0);
    EXPECT_EQ(Bytes(shelf.begin() + 180, shelf.begin() + 184), (Bytes{0x00, 0x01, 0x5F, 0x90}));
    EXPECT_EQ(be32(Bytes(shelf.begin(), shelf.end()), 176), static_cast<std::uint32_t>(-10));
    EXPECT_EQ(shelf[184], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(shelf.data() + 140)), "S1");

    RUV::RealInfo fork;
    // A fresh record keeps the shelf values set above out of the forklift layout, which uses the
    // same area from 140 on for height, load state, weight and material id.
    fork.payload_kind = 7;
    fork.fork_height = 1200;
    fork.load_state = 1;
    fork.load_weight = 500;
    std::memcpy(fork.material_id.data(), "42", 2);
    auto const f = convoy::buildStateReport(fork, 1, 0);
    Bytes const fb(f.begin(), f.end());
    EXPECT_EQ(be32(fb, 140), 1200u);
    EXPECT_EQ(fb[144], 1);
    EXPECT_EQ(be16(fb, 146), 500);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(fb.data() + 164)), "42");

    RUV::RealInfo roller;
    roller.payload_kind = 1;
    roller.roller_material = {1, 0, 1, 0};
    roller.joint_status = 3;
    auto const r = convoy::buildStateReport(roller, 1, 0);
    // Byte 139 is the type, 140 to 143 are the four roller flags in order, and 144 is the joint
    // status.
    EXPECT_EQ(Bytes(r.begin() + 139, r.begin() + 145), (Bytes{1, 1, 0, 1, 0, 3}));
}

// The battery part of the real state as the controller fills it: before any battery data the report
// carries 250, 0, 65 and 80; truncation, the current's magnitude, and values that are no number.
TEST(RuvMessages, StateReportBatteryFromTheControllersValues) {
    // Runs the two stages as they are chained in use: fillRealStateBattery converts the
    // controller's doubles to integers, and buildStateReport writes these big-endian.
    RUV::RealInfo initial;
    RUV::fillRealStateBattery(initial, RUV::BatteryValues());
    auto const m = convoy::buildStateReport(initial, 4711, 1);
    Bytes const b(m.begin(), m.end());
    EXPECT_EQ(be16(b, 84), 250) << "temperature 25 in tenths";
    EXPECT_EQ(be16(b, 86), 0);
    EXPECT_EQ(be16(b, 88), 65);
    EXPECT_EQ(b[90], 80);

    struct Case {
        char const* label;
        double current, voltage, temperature, percent;
        std::int16_t wantCurrent, wantVoltage, wantTemperature;
        std::uint8_t wantLevel;
    };
    // Converting NaN or an infinity to an integer is undefined in C++, so the conversion has to
    // catch them first. The rule is that they become 0.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // Current is divided by 100 and loses its sign, temperature is multiplied by 10, and fractions
    // are dropped: -250 gives 2.5 and then 2, while 25.37 gives 253.7 and then 253. The
    // temperature keeps its sign, so -5 becomes -50.
    for (Case const& c : {Case{"-250 gives 2, 25.37 gives 253", -250, 48.9, 25.37, 99.9, 2, 48, 253, 99},
                          Case{"-50 gives 0, below zero", -50, 65, -5, 0, 0, 65, -50, 0},
                          Case{"no numbers give 0", nan, inf, nan, -inf, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.label);
        RUV::BatteryValues battery;
        battery.current = c.current;
        battery.total_voltage = c.voltage;
        battery.temperature = c.temperature;
        battery.percent = c.percent;
        RUV::RealInfo state;
        RUV::fillRealStateBattery(state, battery);
        EXPECT_EQ(state.battery_current, c.wantCurrent);
        EXPECT_EQ(state.battery_voltage, c.wantVoltage);
        EXPECT_EQ(state.battery_temperature, c.wantTemperature);
        EXPECT_EQ(state.battery_level, c.wantLevel);
    }
}

// A node on 127.0.0.1 (port 0) against the peer, in virtual time; the peer answers nothing unless told.
class RegistrationTest : public ::testing::Test {
protected:
    // Virtual time has to be on before start() builds a node, so that the node's timers follow
    // advance() from the beginning. The log is emptied because many checks count lines from zero.
    void SetUp() override {
        convoytest::resetConvoyLog();
        convoy::ConvoyClock::useVirtualTime(true);
    }
    // The node is stopped and destroyed while virtual time is still on, and before the fixture's
    // members go, since its command launcher holds a pointer to the fixture. The null check covers
    // a test that ends before a node exists.
    void TearDown() override {
        if (node) node->Stop();
        node.reset();
        convoy::ConvoyClock::useVirtualTime(false);
    }

    // Builds and starts a node with a chosen link timeout in seconds. Called again within a test,
    // it needs the old node stopped and reset first. An ASSERT inside ends just this helper, not
    // the calling test.
    void start(int netTimeout = 5) {
        convoy::RUVCommNode::Settings settings;
        settings.link.proto = "Third";
        settings.link.serverIp = "127.0.0.1";
        settings.link.serverPort = static_cast<std::uint16_t>(server.port());
        settings.link.robotIp = "127.0.0.1";
        // Port 0 lets the system choose a free port, so replies have to be addressed through
        // node->localPort().
        settings.link.robotPort = 0;
        settings.devNumber = 4711;
        settings.netTimeout = netTimeout;
        settings.wifiStopCommand = {"wifi-stop", "--now"};
        settings.wifiStartCommand = {"wifi-start"};
        node = std::make_unique<convoy::RUVCommNode>(settings);
        // Replaces the launching of commands by a record of their first word, so a test never
        // switches the wireless link of the machine it runs on. The lock is needed because the
        // node may call this while the test reads the list.
        node->setCommandLauncher([this](std::vector<std::string> const& command) {
            std::lock_guard<std::mutex> lock(commandsMutex);
            commands.push_back(command.empty() ? std::string() : command.front());
        });
        ASSERT_TRUE(node->Init(&controller));
        // Waits until the loop has worked off what Init left for it, so that the timers exist
        // before the test moves the clock.
        ASSERT_TRUE(node->syncLoop());
    }

    // Moves virtual time on by `ms`, waits until `done` holds, then until the loop is idle again.
    void step(int ms, std::function<bool()> const& done) {
        // The clock jumps in one go. A timer whose period fits into the jump many times still
        // ticks once, so tests that count ticks advance one period at a time.
        convoy::ConvoyClock::advance(std::chrono::milliseconds(ms));
        // The limit of 20000 is real time in milliseconds and does not move the virtual clock. It
        // ends the wait if the condition is missed.
        ASSERT_TRUE(testkit::waitUntil(done, 20000)) << "at +" << ms << " ms";
        // The condition may become true in the middle of a tick. Waiting for the idle loop lets
        // the rest of that tick finish before the test checks or advances again.
        ASSERT_TRUE(node->syncLoop());
    }

    // Counts the log lines of registration attempts, not the messages received. An attempt is
    // logged even while the socket is closed, which the link repair test needs for following the
    // ticks.
    static int regLines() {
        int n = 0;
        for (std::string const& m : convoytest::convoyMessages(1))
            n += m.rfind("小车未注册成功!发送注册信息V2.0", 0) == 0;
        return n;
    }
    // Counts over the whole life of the peer, which outlives a restarted node. Tests that run
    // several cases therefore compare with a number taken beforehand.
    int count(std::uint16_t type) const {
        int n = 0;
        for (testkit::DispatchMessage const& m : server.received()) n += m.type == type;
        return n;
    }
    // The ids keep the order in which the peer received the messages, so neighbours can be
    // compared and back() is the latest.
    std::vector<std::uint32_t> ids(std::uint16_t type) const {
        std::vector<std::uint32_t> out;
        for (testkit::DispatchMessage const& m : server.received()) {
            if (m.type == type) out.push_back(m.messageId);
        }
        return out;
    }
    // Sends a frame of `type` with a 32-bit result at 36, padded to `size` bytes.
    void answer(std::uint16_t type, std::uint32_t result, std::size_t size, std::uint32_t id = 1) {
        // Here size is the whole message length, so the 32 header bytes are taken off: 44 leaves a
        // body of 12. A size below 32 would wrap around, as the type is unsigned.
        ASSERT_TRUE(server.request(node->localPort(), type, id, resultBody(result, size - 32)));
    }
    // Registers the node: one REG tick, then REG_REPLY 200.
    void registerNode() {
        int const before = count(0x0001);  // this node has sent none yet
        // The REG must have left before the reply is sent, so that the reply answers a running
        // registration as it would from a real server.
        step(100, [&] { return count(0x0001) == before + 1; });
        answer(0x0002, 200, 44);
        // Accepting the reply is work for the node's loop. Without this wait the caller could
        // advance the clock while the register timer still runs.
        ASSERT_TRUE(testkit::waitUntil([&] { return node->registered(); }, 20000));
        ASSERT_TRUE(node->syncLoop());
    }
    int timeouts() { return convoytest::countMessage("上报状态超时,重新进行注册", 1); }

    testkit::DispatchServerPeer server;
    RegTestController controller;
    // Members are destroyed in reverse order, so the command list and its mutex would go before
    // the node. TearDown resets the node explicitly to avoid that.
    std::unique_ptr<convoy::RUVCommNode> node;
    std::mutex commandsMutex;
    std::vector<std::string> commands;  // guarded by commandsMutex
};

TEST_F(RegistrationTest, RegEveryHundredMillisecondsWithNewIdsUntilAccepted) {
    start();
    EXPECT_TRUE(node->registerTimerRunning());
    EXPECT_EQ(convoytest::countMessage("开启注册定时器..", 1), 1);
    // Nothing observable happens in this step, so the condition is simply true and the idle loop
    // is the proof. Together with the next step of 1 ms it pins the first tick to exactly 100 ms.
    step(99, [] { return true; });
    EXPECT_EQ(regLines(), 0) << "the first REG comes 100 ms after the start";
    step(1, [&] { return count(0x0001) == 1; });
    for (int i = 2; i <= 5; ++i) step(100, [&] { return count(0x0001) == i; });
    std::vector<std::uint32_t> const regIds = ids(0x0001);
    // Consecutive ids show that a retry is a new message and not a repeat of the last one.
    for (std::size_t i = 1; i < regIds.size(); ++i) EXPECT_EQ(regIds[i], regIds[i - 1] + 1);
    testkit::DispatchMessage const first = server.received().front();
    EXPECT_EQ(first.length, 100);
    EXPECT_EQ(first.devNumber, 4711u);
    EXPECT_EQ(first.fromPort, node->localPort());

    struct Reply {
        char const* label;
        std::uint32_t result;
        std::size_t size;
        bool registers;
    };
    // A reply needs both the exact length of 44 bytes and the result 200. The accepted reply comes
    // last, because it stops the register timer whose further ticks the other cases check.
    std::vector<Reply> const replies = {
        {"43 bytes", 200, 43, false},
        {"45 bytes", 200, 45, false},
        {"result 201", 201, 44, false},
        {"result 200", 200, 44, true},
    };
    for (Reply const& r : replies) {
        SCOPED_TRACE(r.label);
        int const before = regLines();
        answer(0x0002, r.result, r.size, 77);
        // The reply's line (size or result) shows it was handled; then one more tick.
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                return node->registered() || convoytest::countMessage("注册失败,消息id:77", 1) > 0 ||
                       convoytest::countMessage(
                           "注册消息回复,数据大小校验错误,RcsRegReply 结构体大小：44,收到的数据大小" +
                               std::to_string(r.size),
                           1) > 0;
            },
            20000));
        ASSERT_TRUE(node->syncLoop());
        EXPECT_EQ(node->registered(), r.registers);
        EXPECT_EQ(node->registerTimerRunning(), !r.registers);
        // A refused reply must leave the timer running in its old rhythm: one more period brings
        // exactly one more attempt.
        if (!r.registers) step(100, [&] { return regLines() == before + 1; });
    }
    EXPECT_EQ(convoytest::countMessage("注册成功,消息id:77,地码类型:??", 1), 1);
    EXPECT_EQ(convoytest::countMessage("关闭注册定时器..", 1), 1);
    EXPECT_TRUE(node->reportTimerRunning());
    int const regs = regLines();
    // One period after acceptance the report timer sends its first report. The same step would
    // have shown a further REG if the register timer still ran.
    step(100, [&] { return count(0x0300) == 1; });
    EXPECT_EQ(regLines(), regs) << "no REG once registered";
}

TEST_F(RegistrationTest, ReportsCarryTheControllerStateAndAnswersMakeHeartbeats) {
    {
        // The state is set before the node starts, so the first report already has to carry it.
        std::lock_guard<std::mutex> lock(controller.mutex);
        controller.state.task.task_id = 300;
        controller.state.real_pos = {1500, -2000, 90000};
    }
    start();
    registerNode();
    step(100, [&] { return count(0x0300) == 1; });
    testkit::DispatchMessage report;
    // Keeps the last report found, which is the sole one at this point.
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0300) report = m;
    }
    ASSERT_EQ(report.bytes.size(), 196u);
    EXPECT_EQ(be16(report.bytes, 36), 300);
    EXPECT_EQ(be32(report.bytes, 44), 1500u);

    struct Answer {
        char const* label;
        std::uint32_t result;
        std::size_t size;
        int heartbeats;
    };
    // The expected numbers are running totals. A wrong result or a wrong size leaves the total at
    // 1, and the next good answer raises it to 2.
    for (Answer const& a : {Answer{"result 200", 200, 44, 1}, Answer{"result 201", 201, 44, 1},
                            Answer{"40 bytes", 200, 40, 1}, Answer{"again 200", 200, 44, 2}}) {
        SCOPED_TRACE(a.label);
        answer(0x0301, a.result, a.size);
        int const reports = count(0x0300);
        step(100, [&] { return count(0x0300) == reports + 1; });  // the answer is handled before the tick
        EXPECT_EQ(controller.heartbeats.load(), a.heartbeats);
    }
}

// The log shows lengths and angles divided by 1000 without trailing zeros: 1500 is printed as 1.5,
// -2000 as -2 and 90000 as 90. The separate load line prints the angle undivided.
TEST_F(RegistrationTest, EveryReportTickLogsTheStateTwiceAndTheLoadLines) {
    start();
    registerNode();
    struct Case {
        char const* label;
        std::int32_t kind;
        char const* shelfId;
        char const* middle;    // from "report shelf info：" to " qr_type:"
        char const* loadLine;  // the type-3 or type-7 line, or nothing
    };
    // The record carries shelf, roller and forklift values at once, so the load type alone decides
    // what is printed. Type 1 adds the joint status, types 3 and 4 show the shelf id, and type 7
    // shows the material id in its place.
    std::vector<Case> const cases = {
        {"no load info", 0, "", "(1.2,-0.3,90) shelf ID： ", nullptr},
        {"roller", 1, "", "(1.2,-0.3,90) shelf ID： joint_status:3", nullptr},
        {"detected shelf", 3, "S7", "(1.2,-0.3,90) shelf ID：S7 ", "探测到货架信息 角度:90000，货架id:S7"},
        {"shelf", 4, "S7", "(1.2,-0.3,90) shelf ID：S7 ", nullptr},
        {"forklift", 7, "", "(1.2,-0.3,90) shelf ID：42 height:1200 load_state:1 load_weight:500",
         "report fork lift info height:1200 weight:500 load state:1 shelf id:42"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> lock(controller.mutex);
            RUV::RealInfo s;
            s.task.task_id = 300;
            s.task.sub_task_id = 2;
            s.dev_state = 5;
            s.real_pos = {1500, -2000, 90000};
            s.qr_type = "A1";
            s.battery_temperature = 250;
            s.battery_current = 12;
            s.battery_voltage = 65;
            s.battery_level = 80;
            s.payload_kind = c.kind;
            // Copies at most one byte less than the array holds, so the last byte stays zero and
            // the id remains terminated.
            std::strncpy(s.shelf_id.data(), c.shelfId, s.shelf_id.size() - 1);
            s.shelf_x = 1200;
            s.shelf_y = -300;
            s.shelf_angle = 90000;
            s.joint_status = 3;
            s.fork_height = 1200;
            s.load_state = 1;
            s.load_weight = 500;
            std::memcpy(s.material_id.data(), "42", 2);
            controller.state = s;
        }
        // Emptied after registration and right before the tick, so the lines found below come from
        // a single report.
        convoytest::resetConvoyLog();
        int const reports = count(0x0300);
        step(100, [&] { return count(0x0300) == reports + 1; });
        std::string const expected =
            std::string(
                "report real info task id:300 subtask_id:2 realInfo.dev_state:5 realInfo.real_pos(1.5 ,-2 ,90) "
                "report shelf info：") +
            c.middle + " qr_type:A1 电池信息(温度:250,电流:12,电压:65,电量:80)";
        std::vector<std::string> state;
        std::vector<std::string> report;
        for (testkit::LogLine const& l : testkit::logLines()) {
            if (l.category == "Convoy" && l.text.rfind("[Robot State]: ", 0) == 0) state.push_back(l.text);
            if (l.category == "RuvTasks" && l.text.rfind("[Agv Report]: ", 0) == 0) {
                EXPECT_EQ(l.level, 1);
                report.push_back(l.text);
            }
        }
        // Comparing whole lists checks the text and the number of lines at once: a missing or
        // doubled line fails as clearly as a wrong one.
        EXPECT_EQ(state, std::vector<std::string>{"[Robot State]: " + expected});
        EXPECT_EQ(report, std::vector<std::string>{"[Agv Report]: " + expected});
        EXPECT_EQ(convoytest::countMessage(expected, 1), 1);
        int const shelfLines = convoytest::countMessage("探测到货架信息 角度:90000，货架id:S7", 1);
        int const forkLines =
            convoytest::countMessage("report fork lift info height:1200 weight:500 load state:1 shelf id:42", 1);
        // The sum makes sure that a type without a load line prints neither of them, and that
        // types 3 and 7 do not print each other's.
        EXPECT_EQ(shelfLines + forkLines, c.loadLine != nullptr ? 1 : 0);
        if (c.loadLine != nullptr) {
            EXPECT_EQ(convoytest::countMessage(c.loadLine, 1), 1);
        }
    }
}

TEST_F(RegistrationTest, SilenceEndsTheReportsAndRegistrationStartsAgain) {
    struct Case {
        char const* label;
        int netTimeout;
        int sentReports;  // reports that leave before the timeout tick
    };
    // At 100 ms the limit is 10 ticks per second of net_timeout. For 5 seconds it is 50: tick 51
    // finds 50 earlier reports and still sends, tick 52 finds 51 and stops. For 2 seconds, 21
    // reports go out.
    for (Case const& c : {Case{"net_timeout 5", 5, 51}, Case{"net_timeout 2", 2, 21}}) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        if (node) node->Stop();
        node.reset();
        start(c.netTimeout);
        std::vector<RUV::RcsTaskInfo> earlier;
        // A wait of 0 returns at once. The ring is shared by the nodes of this process, so it is
        // emptied here to make the later check for exactly one task hold.
        node->takeTasks(earlier, 0);  // what other tests of this process left in the ring
        registerNode();
        int const base = count(0x0300);
        for (int i = 1; i <= c.sentReports; ++i) step(100, [&] { return count(0x0300) == base + i; });
        EXPECT_EQ(timeouts(), 0);
        // The timeout tick sends no message the peer could count, so the step waits for its log
        // line instead.
        step(100, [&] { return timeouts() == 1; });
        EXPECT_EQ(count(0x0300), base + c.sentReports) << "the timeout tick sends nothing";
        EXPECT_FALSE(node->reportTimerRunning());
        EXPECT_FALSE(node->registered());
        EXPECT_TRUE(node->registerTimerRunning());
        // The local stop waits in the task ring for the controller.
        std::vector<RUV::RcsTaskInfo> tasks;
        // Losing the server must also stop the vehicle. The node makes the stop task itself and
        // hands it over on the same way as tasks from the server.
        ASSERT_TRUE(node->takeTasks(tasks, 0));
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].type, RUV::TaskType::StopTask);
        EXPECT_EQ(tasks[0].id, "RUV_LOCAL_STOP_AGV");
        EXPECT_EQ(tasks[0].sub_task_id, 2);
        // The task number is not fixed, only its range, which keeps it apart from the default
        // 65535. The log check below therefore builds its text from the task taken out.
        EXPECT_GE(tasks[0].task_id, 100);
        EXPECT_LE(tasks[0].task_id, 50000);
        std::string const logText = convoytest::allLogText();
        EXPECT_NE(logText.find("[Task]: 自动生成一个停车任务\n"), std::string::npos) << logText;
        EXPECT_NE(logText.find("[RCS Task]: 自动生成一个停车任务\n"), std::string::npos);
        EXPECT_NE(
            logText.find("[RCS Task]: 创建停车任务指令,任务id:" + std::to_string(tasks[0].task_id) + ",子任务id:2\n"),
            std::string::npos);
        int const regs = count(0x0001);
        // The register timer is back in its normal rhythm: the next REG follows one period after
        // the timeout.
        step(100, [&] { return count(0x0001) == regs + 1; });
    }
}

// The link timeout is a time: at a period set from the wire the limit is net_timeout seconds of ticks
// (10 x net_timeout at 100 ms), and the rule stays "stop on the tick whose earlier count is above the
// limit": limit + 1 reports go out, the next tick stops.
TEST_F(RegistrationTest, SilenceAtASlowerPeriodStopsAfterNetTimeoutSeconds) {
    struct Case {
        char const* label;
        int netTimeout;
        std::uint32_t periodMs;
        int sentReports;  // net_timeout * 1000 / period + 1
    };
    // The limit is the timeout divided by the period: 2000 / 500 is 4, so 5 reports go out, and
    // 5000 / 1000 is 5, so 6 go out. Counting a fixed 10 ticks per second would stretch the first
    // case to 10 seconds.
    for (Case const& c : {Case{"net_timeout 2 at 500 ms", 2, 500, 5}, Case{"net_timeout 5 at 1000 ms", 5, 1000, 6}}) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        if (node) node->Stop();
        node.reset();
        start(c.netTimeout);
        std::vector<RUV::RcsTaskInfo> earlier;
        node->takeTasks(earlier, 0);  // what other tests of this process left in the ring
        int const replies = count(0x0101);
        answer(0x0100, c.periodMs, 48, 600);
        // The reply shows that the period was taken over. Registering earlier could start the
        // reports with the old period.
        ASSERT_TRUE(server.waitForType(0x0101, replies + 1));
        ASSERT_TRUE(node->syncLoop());
        registerNode();  // resets the count and restarts the reports with the period from the wire
        // Taken after registration, because a configured period starts reports before the node is
        // registered.
        int const base = count(0x0300);
        for (int i = 1; i <= c.sentReports; ++i) {
            step(static_cast<int>(c.periodMs), [&] { return count(0x0300) == base + i; });
        }
        EXPECT_EQ(timeouts(), 0);
        EXPECT_TRUE(node->reportTimerRunning());
        // With a limit of 4, tick 6 finds 5 earlier reports and stops; with a limit of 5, it is
        // tick 7 that finds 6.
        step(static_cast<int>(c.periodMs), [&] { return timeouts() == 1; });
        EXPECT_EQ(count(0x0300), base + c.sentReports) << "the timeout tick sends nothing";
        EXPECT_FALSE(node->reportTimerRunning());
        EXPECT_FALSE(node->registered());
        EXPECT_TRUE(node->registerTimerRunning());
        std::vector<RUV::RcsTaskInfo> tasks;
        ASSERT_TRUE(node->takeTasks(tasks, 0));
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].id, "RUV_LOCAL_STOP_AGV");
    }
}

TEST_F(RegistrationTest, OneAnswerAmongFiftyRestartsTheCount) {
    start();
    registerNode();
    int const base = count(0x0300);
    // Fifty unanswered reports reach the limit for 5 seconds without passing it, so the node is
    // still reporting when the answer comes.
    for (int i = 1; i <= 50; ++i) step(100, [&] { return count(0x0300) == base + i; });
    answer(0x0301, 200, 44);
    // The heartbeat shows that the answer was handled and the count went back to 0. Advancing
    // earlier could let the old count run into the timeout.
    ASSERT_TRUE(testkit::waitUntil([&] { return controller.heartbeats.load() == 1; }, 20000));
    // These ticks find 0 to 49 earlier reports. Without the restart, the 52nd report would already
    // be missing.
    for (int i = 51; i <= 100; ++i) step(100, [&] { return count(0x0300) == base + i; });
    EXPECT_EQ(timeouts(), 0);
}

TEST_F(RegistrationTest, ReportPeriodFromTheWireIsClampedAndAnswered) {
    // Every report is acknowledged, so the slow periods do not run into the report timeout.
    server.setAnswer(0x0300, [](testkit::DispatchMessage const& m) {
        // The answer repeats the id of the report it belongs to and has a body of 12 bytes, which
        // makes the 44 bytes the node accepts.
        return testkit::DispatchServerPeer::frame(0x0301, m.messageId, resultBody(200, 12));
    });
    start();
    struct Case {
        char const* label;
        std::uint32_t asked;
        int used;
        bool warned;
    };
    // The period is kept between 20 and 60000 ms. A value inside is used as it is; 0 becomes 20
    // and a day becomes 60000, both with one warning.
    for (Case const& c :
         {Case{"1000 ms", 1000, 1000, false}, Case{"0 spins", 0, 20, true}, Case{"a day", 86400000u, 60000, true}}) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        int const replies = count(0x0101);
        // The id is derived from the expected period, giving 1500, 520 and 60500, so the check of
        // the last reply cannot match the reply of an earlier case.
        answer(0x0100, c.asked, 48, 500 + c.used);
        ASSERT_TRUE(server.waitForType(0x0101, replies + 1));
        EXPECT_EQ(ids(0x0101).back(), static_cast<std::uint32_t>(500 + c.used));
        ASSERT_TRUE(node->syncLoop());
        EXPECT_EQ(convoytest::convoyMessages(2).size(), c.warned ? 1u : 0u);
        EXPECT_TRUE(node->reportTimerRunning()) << "reports start before registration";
        int const reports = count(0x0300);
        // Stops one millisecond before the period ends. Nothing may be sent yet, and the following
        // step of 1 ms has to bring the report.
        if (c.used > 1) step(c.used - 1, [] { return true; });
        EXPECT_EQ(count(0x0300), reports);
        int const beats = controller.heartbeats.load();
        step(1, [&] { return count(0x0300) == reports + 1; });
        // Lets the acknowledgement arrive before the next case, so its heartbeat is not counted
        // there.
        ASSERT_TRUE(testkit::waitUntil([&] { return controller.heartbeats.load() == beats + 1; }, 20000));
    }
    int const replies = count(0x0101);
    // One byte short: the request is logged as an error and gets no reply.
    answer(0x0100, 1000, 47);
    ASSERT_TRUE(testkit::waitUntil(
        [] {
            return convoytest::countMessage("数据大小校验错误，StateReportCfg 结构体大小：48,收到的数据大小47", 3) == 1;
        },
        20000));
    EXPECT_EQ(count(0x0101), replies);
}

TEST_F(RegistrationTest, LinkRepairTwicePerPhaseAndAtOnceOnANewPhase) {
    start();
    auto closes = [] { return convoytest::countMessage("关闭socket", 1); };
    auto rebuilds = [] { return convoytest::countMessage("重新构建socket", 1); };
    // The first tick comes at 0.1 s. The big jump then leads to 179.9 s, one tick before the
    // repair is due.
    step(100, [&] { return regLines() == 1; });
    // Whole periods at once: each step is one register tick at the new time.
    step(179800, [&] { return regLines() == 2; });
    EXPECT_EQ(closes(), 0);
    step(100, [&] { return closes() == 1; });  // 180 s
    // A local port of 0 means that no socket is open.
    EXPECT_EQ(node->localPort(), 0);
    // At 182.9 s the fourth attempt is logged although the socket is closed. The rebuild is due a
    // full 3 s after the closing, at 183 s.
    step(2900, [&] { return regLines() == 4; });
    EXPECT_EQ(rebuilds(), 0);
    step(100, [&] { return rebuilds() == 1; });  // 183 s
    ASSERT_TRUE(testkit::waitUntil([&] { return node->localPort() != 0; }, 20000));
    EXPECT_EQ(node->linkRepairCount(), 1);
    // The peer notes the sender's port, so a REG from this port is traced to the rebuilt socket.
    std::uint16_t const rebuilt = node->localPort();
    auto fromRebuilt = [&] {
        for (testkit::DispatchMessage const& m : server.received()) {
            if (m.type == 0x0001 && m.fromPort == rebuilt) return true;
        }
        return false;
    };
    step(100, fromRebuilt);                       // REG reaches the server from the new socket
    // The waiting time counts from the rebuild, not from the start: 183 + 180 gives 363 s.
    step(179900, [&] { return closes() == 2; });  // 363 s
    step(3000, [&] { return rebuilds() == 2; });  // 366 s
    ASSERT_TRUE(testkit::waitUntil([&] { return node->localPort() != 0; }, 20000));
    int const lines = regLines();
    // More than 180 s after the second rebuild a tick still happens, but the socket stays open
    // because both repairs of this phase are used up.
    step(200000, [&] { return regLines() == lines + 1; });
    EXPECT_EQ(closes(), 2) << "two repairs per phase";
    {
        std::lock_guard<std::mutex> lock(commandsMutex);
        // Each closing runs the stop command and each rebuild the start command, in pairs and in
        // this order.
        EXPECT_EQ(commands, (std::vector<std::string>{"wifi-stop", "wifi-start", "wifi-stop", "wifi-start"}));
    }

    // A new phase (a report timeout or map switch would start one) while the socket is closed.
    node->startRegister();
    // The new phase has to be taken over before the clock moves; otherwise the 180 s would not
    // count from here.
    ASSERT_TRUE(node->syncLoop());
    // A third closing proves that the new phase got its own two repairs.
    step(180000, [&] { return closes() == 3; });
    EXPECT_EQ(node->localPort(), 0);
    // The clock is not advanced after this call, so the socket can come back only through the new
    // phase itself and not through the 3 s wait.
    node->startRegister();
    ASSERT_TRUE(testkit::waitUntil([&] { return node->localPort() != 0; }, 20000)) << "rebuilt at once";
    ASSERT_TRUE(node->syncLoop());
    std::uint16_t const again = node->localPort();
    step(100, [&] {
        for (testkit::DispatchMessage const& m : server.received()) {
            if (m.type == 0x0001 && m.fromPort == again) return true;
        }
        return false;
    });
    answer(0x0002, 200, 44);
    EXPECT_TRUE(testkit::waitUntil([&] { return node->registered(); }, 20000)) << "the rebuilt socket receives";
}

TEST(RuvMessages, BatteryReportFields) {
    struct Case {
        char const* label;
        double current;
        std::uint16_t negative;
        std::uint16_t positive;
    };
    // The sign chooses the field and the magnitude is divided by 100: -1250 gives 12 in the
    // negative field and 0 in the positive one. A magnitude below 100 leaves both at 0.
    for (Case const& c : {Case{"-1250", -1250, 12, 0}, Case{"1250", 1250, 0, 12}, Case{"-50", -50, 0, 0}}) {
        SCOPED_TRACE(c.label);
        RUV::BatteryValues battery;
        battery.current = c.current;
        auto const r = convoy::buildBatteryReport(battery, 4711, 3);
        Bytes const b(r.begin(), r.end());
        EXPECT_EQ(be16(b, 40), c.negative);
        EXPECT_EQ(be16(b, 42), c.positive);
    }
    RUV::BatteryValues defaults;
    auto const d = convoy::buildBatteryReport(defaults, 4711, 3);
    Bytes const b(d.begin(), d.end());
    EXPECT_EQ(b.size(), 56u);
    EXPECT_EQ(be16(b, 6), 0x0212);
    EXPECT_EQ(b[36], 80);
    EXPECT_EQ(be16(b, 38), 65);
    EXPECT_EQ(be16(b, 44), 250);
    RUV::BatteryValues warm;
    warm.temperature = 31;
    // Temperatures are sent in tenths of a degree: -5 becomes -50, which is 0xFFCE in 16 bits.
    warm.lowest_temperature = -5;
    warm.charge_count = 70000;
    auto const w = convoy::buildBatteryReport(warm, 1, 0);
    Bytes const wb(w.begin(), w.end());
    EXPECT_EQ(be16(wb, 44), 310);
    EXPECT_EQ(Bytes(wb.begin() + 46, wb.begin() + 48), (Bytes{0xFF, 0xCE}));
    // The field has 16 bits, so a larger count keeps its low part: 70000 - 65536 is 4464.
    EXPECT_EQ(be16(wb, 52), 70000 & 0xFFFF);

    convoy::sRobotProperty device;
    auto const a = convoy::buildAbilityReport(device, 4711, 8);
    Bytes const ab(a.begin(), a.end());
    EXPECT_EQ(ab.size(), 80u);
    EXPECT_EQ(be16(ab, 4), 80);
    // 0x01, 0x2C is 300 with the high byte first.
    EXPECT_EQ(Bytes(ab.begin() + 36, ab.begin() + 38), (Bytes{0x01, 0x2C}));
    EXPECT_EQ(ab[38], 6);
    EXPECT_EQ(ab[41], 10);
    EXPECT_EQ(be32(ab, 44), 10u);
    EXPECT_EQ(be32(ab, 52), 150u);
    EXPECT_EQ(be32(ab, 76), 15u);
}

using AbilityBatteryTest = RegistrationTest;

TEST_F(AbilityBatteryTest, AbilityReportResentWithOneIdUntilAccepted) {
    start();
    // The request has to be exactly 36 bytes long. One byte less and one byte more are both
    // refused with a log line and no reply.
    answer(0x0200, 0, 35, 21);
    answer(0x0200, 0, 37, 22);
    ASSERT_TRUE(testkit::waitUntil(
        [] {
            int n = 0;
            for (std::string const& m : convoytest::convoyMessages(1))
                n += m.rfind("基础能力查询数据大小校验错误", 0) == 0;
            return n == 2;
        },
        20000));
    answer(0x0200, 0, 36, 23);
    ASSERT_TRUE(server.waitForType(0x0201));
    // The single reply carries id 23, so the two requests of the wrong size were not answered
    // later either.
    EXPECT_EQ(ids(0x0201), (std::vector<std::uint32_t>{23}));
    ASSERT_TRUE(node->syncLoop());
    step(200, [&] { return count(0x0202) == 1; });
    // Remembered because a resend repeats the same message, unlike REG, which takes a new id for
    // every attempt.
    std::uint32_t const reportId = ids(0x0202).front();
    struct Reply {
        char const* label;
        std::uint32_t result;
        std::size_t size;
    };
    // No answer, a wrong length and a wrong result must all lead to a resend after 200 ms. A size
    // of 0 marks the case in which nothing is sent.
    for (Reply const& r : {Reply{"none", 0, 0}, Reply{"40 bytes", 200, 40}, Reply{"result 201", 201, 44}}) {
        SCOPED_TRACE(r.label);
        if (r.size > 0) {
            answer(0x0203, r.result, r.size);
            ASSERT_TRUE(testkit::waitUntil(
                [&] {
                    return convoytest::countMessage("能力集上报失败.", 1) + convoytest::convoyMessages(3).size() > 0;
                },
                20000));
            ASSERT_TRUE(node->syncLoop());
        }
        int const before = count(0x0202);
        step(200, [&] { return count(0x0202) == before + 1; });
    }
    for (std::uint32_t id : ids(0x0202)) EXPECT_EQ(id, reportId);
    answer(0x0203, 200, 44);
    ASSERT_TRUE(testkit::waitUntil([] { return convoytest::countMessage("能力集上报成功.", 1) == 1; }, 20000));
    // The resend stops once the loop has handled the accepted answer, so the report count is read
    // after that.
    ASSERT_TRUE(node->syncLoop());
    int const reports = count(0x0202);
    int const lines = regLines();
    step(200, [&] { return regLines() > lines; });  // a replay tick has passed too
    EXPECT_EQ(count(0x0202), reports);
}

TEST_F(AbilityBatteryTest, BatteryRequestHonouredOnceAndClamped) {
    struct Case {
        char const* label;
        std::uint16_t period;
        int used;
    };
    for (Case const& c : {Case{"1000 ms", 1000, 1000}, Case{"0 ms", 0, 20}}) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        if (node) node->Stop();
        node.reset();
        start();
        // The peer keeps the messages of the first case's node, so replies and reports are counted
        // from here.
        int const replies = count(0x0211);
        int const reports = count(0x0212);
        std::vector<std::uint8_t> body = testkit::DispatchServerPeer::batteryRequestBody(c.period);
        // Seven bytes and the header of 32 make 39, one less than the request needs.
        std::vector<std::uint8_t> shortBody(7, 0);
        ASSERT_TRUE(server.request(node->localPort(), 0x0210, 30, shortBody));  // 39 bytes: nothing
        // Sent right behind the short request. The reply carrying id 31 shows that the short one
        // was passed over and did not use up the single request that sets the period.
        ASSERT_TRUE(server.request(node->localPort(), 0x0210, 31, body));
        ASSERT_TRUE(server.waitForType(0x0211, replies + 1));
        EXPECT_EQ(ids(0x0211).back(), 31u);
        ASSERT_TRUE(node->syncLoop());
        EXPECT_EQ(convoytest::countMessage(
                      "电池上报控制请求,数据大小校验错误,MSG_GET_BATT_INFO_REQ 结构体大小：40,收到的数据大小39", 3),
                  1);
        // A requested period of 0 is raised to 20 ms, so the report comes at 20 and not at once.
        step(c.used - 1, [] { return true; });
        EXPECT_EQ(count(0x0212), reports);
        step(1, [&] { return count(0x0212) == reports + 1; });
        // A second request is only acknowledged: the period stays.
        body[4] = 0x01;
        // Bytes 4 and 5 of the body hold the period with the high byte first: 0x01F4 is 500.
        body[5] = 0xF4;  // 500
        ASSERT_TRUE(server.request(node->localPort(), 0x0210, 32, body));
        ASSERT_TRUE(server.waitForType(0x0211, replies + 2));
        ASSERT_TRUE(node->syncLoop());
        // The next report still follows after the first period. With 500 ms taken over, the case
        // of 20 ms would send nothing here.
        step(c.used, [&] { return count(0x0212) == reports + 2; });
        EXPECT_EQ(convoytest::countMessage("开启电池信息上报定时器,上报周期:" + std::to_string(c.used), 1), 1);
    }
    testkit::DispatchMessage last;
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0212) last = m;
    }
    EXPECT_EQ(last.bytes.size(), 56u);
    EXPECT_EQ(last.bytes[36], 80) << "the controller's initial level";
}

// The alarm message has its own magic text and a 16-bit device number, unlike the 32-bit one in
// the messages to the dispatch server. A number of 70000 is therefore cut to 4464.
TEST(RuvMessages, AlarmEventLayout) {
    auto const e = convoy::buildAlarmEvent(70000, 3, 100, 1, -5, 7, 0x0A0B0C0D);
    Bytes const b(e.begin(), e.end());
    ASSERT_EQ(b.size(), 68u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "HKP$");
    EXPECT_EQ(be16(b, 4), 68);
    EXPECT_EQ(be16(b, 6), 0x0064);
    EXPECT_EQ(be32(b, 8), 0x0A0B0C0Du);
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 14), (Bytes{0x01, 0x00}));
    EXPECT_EQ(be16(b, 16), 4464) << "the low 16 bits of 70000";
    EXPECT_EQ(be32(b, 20), 3u);
    EXPECT_EQ(b[28], 1);
    EXPECT_EQ(b[29], 3);
    EXPECT_EQ(be32(b, 32), 100u);
    EXPECT_EQ(be32(b, 36), static_cast<std::uint32_t>(-5));
    EXPECT_EQ(be32(b, 40), 7u);
}

// Adds a second peer that plays the alarm server, and a time mark for at(). The dispatch peer of
// the base class still delivers the configuration that names the alarm server.
class AlarmTest : public RegistrationTest {
protected:
    // ALERT_CFG naming `address` (host order) and `port`, `size` bytes long.
    void alertCfg(std::uint32_t address, std::uint16_t port, std::size_t size, std::uint32_t id) {
        // The peer builds a full body, which is then cut or padded so that the whole message has
        // the wanted size including the header.
        Bytes body = testkit::DispatchServerPeer::alertCfgBody(address, port);
        body.resize(size - 32, 0);
        ASSERT_TRUE(server.request(node->localPort(), 0x0104, id, body));
    }
    void configureAlarmServer() {
        // The number is the loopback address in host order, and 60 bytes is the accepted length.
        alertCfg(0x7F000001, static_cast<std::uint16_t>(alarms.port()), 60, 90);
        ASSERT_TRUE(server.waitForType(0x0105));
        // The reply may be seen before the loop is idle again; waiting here makes sure the alarm
        // server is in place when a test raises an alarm.
        ASSERT_TRUE(node->syncLoop());
    }
    // Counts successful sends whose log line contains the given part. An empty part matches every
    // such line.
    static int sentLines(std::string const& part) {
        int n = 0;
        for (std::string const& m : convoytest::convoyMessages(1)) {
            n += m.rfind("发送报警消息消息成功给AMS", 0) == 0 && m.find(part) != std::string::npos;
        }
        return n;
    }
    // Takes seconds since the node's start, not a distance, so the calls must go up. Time moved by
    // step() directly is not added to the mark, so a later at() would land behind the second it
    // names.
    void at(int seconds) {
        long long const target = seconds * 1000LL;
        // Whole seconds: the replay timer is due once; its tick is over before the test goes on.
        unsigned const ticks = node->replayTickCount();
        // A jump of several seconds still gives a single replay tick, which is why one more tick
        // is the condition.
        step(static_cast<int>(target - elapsed_), [&] { return node->replayTickCount() == ticks + 1; });
        elapsed_ = target;
    }

    testkit::DispatchServerPeer alarms;
    long long elapsed_ = 0;
};

TEST_F(AlarmTest, AlarmServerFromTheWireMustBeOneHost) {
    start();
    struct Case {
        char const* label;
        std::uint32_t address;
        std::size_t size;
    };
    // One message is a byte too short, and three name an address that is not a single host. Each
    // has to leave an error line and no usable alarm server.
    for (Case const& c : {Case{"59 bytes", 0x7F000001, 59}, Case{"0.0.0.0", 0, 60},
                          Case{"255.255.255.255", 0xFFFFFFFF, 60}, Case{"multicast", 0xE0000001, 60}}) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        alertCfg(c.address, static_cast<std::uint16_t>(alarms.port()), c.size, 80);
        ASSERT_TRUE(testkit::waitUntil([] { return !convoytest::convoyMessages(3).empty(); }, 20000));
        ASSERT_TRUE(node->syncLoop());
    }
    EXPECT_EQ(count(0x0105), 0) << "a refused configuration gets no reply";
    // Without an alarm server an alarm is not sent: one warning, however many raises.
    at(16);
    // At 16 s the start-up filter of 15 s is over, so a missing alarm server is the remaining
    // reason for not sending.
    node->sendAlarm(3, 100, 1, 0, 0);
    node->sendAlarm(3, 101, 1, 0, 0);
    // Two raises with different codes give one warning, which keeps a lasting alarm from filling
    // the log.
    EXPECT_EQ(convoytest::convoyMessages(2).size(), 1u);
    EXPECT_EQ(sentLines(""), 0);

    configureAlarmServer();
    EXPECT_EQ(ids(0x0105), (std::vector<std::uint32_t>{90}));
    node->sendAlarm(3, 100, 1, 0, 0);
    ASSERT_TRUE(alarms.waitForType(0x0064));
    testkit::DispatchMessage const event = alarms.received().front();
    EXPECT_EQ(event.magic, "HKP$");
    EXPECT_EQ(event.bytes.size(), 68u);
    // The device number in the event is the one from the node's settings.
    EXPECT_EQ(be16(event.bytes, 16), 4711);
    // (3, 101), raised while no alarm server was known, entered the active list all the same: its end
    // reaches the server configured since.
    unsigned const ticks = node->replayTickCount();
    // 26 ticks of 200 ms without a new raise are what it takes for an alarm to count as ended.
    for (unsigned i = 1; i <= 26; ++i) step(200, [&] { return node->replayTickCount() == ticks + i; });
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            for (testkit::DispatchMessage const& m : alarms.received()) {
                // Selects by sub code 101 and a 0 at byte 28, which marks an end. Alarm (3, 100)
                // may end in the same ticks and must not be mistaken for it.
                if (m.bytes.size() == 68 && be32(m.bytes, 32) == 101 && m.bytes[28] == 0) return true;
            }
            return false;
        },
        20000));
}

TEST_F(AlarmTest, StartUpFilterAndTheEndAfterTwentySixTicks) {
    start();
    configureAlarmServer();
    at(10);
    // Raised at 10 s, inside the first 15 s: the alarm is dropped with a log line.
    node->sendAlarm(3, 100, 1, 11, 22);
    EXPECT_EQ(convoytest::countMessage("程序刚启动的前15秒不上报告警，被过滤的告警码:3 100", 1), 1);
    at(16);
    node->sendAlarm(3, 100, 1, 11, 22);
    node->sendAlarm(3, 100, 1, 33, 44);  // raised again: the entry keeps its first x, y
    // Both raises are sent, so two events have to arrive before the ticks towards the end are
    // counted.
    ASSERT_TRUE(alarms.waitForType(0x0064, 2));
    unsigned const ticks = node->replayTickCount();
    // After 25 ticks, which is 5 s, the alarm still counts as active. The end follows on tick 26.
    for (unsigned i = 1; i <= 25; ++i) step(200, [&] { return node->replayTickCount() == ticks + i; });
    EXPECT_EQ(sentLines("报警产生:0"), 0);
    step(200, [&] { return node->replayTickCount() == ticks + 26; });
    EXPECT_EQ(sentLines("报警产生:0,主报警类型:3,子报警类型:100,报警坐标x:11,y:22"), 1);
    ASSERT_TRUE(alarms.waitForType(0x0064, 3));
    testkit::DispatchMessage const ended = alarms.received().back();
    EXPECT_EQ(ended.bytes[28], 0);
    // The end carries x 11 from the first raise, not 33 from the second, so begin and end name the
    // same place.
    EXPECT_EQ(be32(ended.bytes, 36), 11u);
    for (unsigned i = 27; i <= 40; ++i) step(200, [&] { return node->replayTickCount() == ticks + i; });
    EXPECT_EQ(sentLines("报警产生:0"), 1) << "ended once, then gone from the list";
}

TEST_F(AlarmTest, DelayedAlarmWindows) {
    struct Raise {
        int second;
        bool sent;
    };
    struct Case {
        char const* label;
        std::vector<Raise> raises;
    };
    // The expectations fit a window that starts with a first raise. At 50 s it is 30 s old, too
    // early; at 85 s it is 65 s old and the alarm is sent, after which 86 s starts over. In the
    // second case the gap of 100 s is too long, so 120 s starts a new window and 190 s, 70 s
    // later, is sent.
    std::vector<Case> const cases = {
        {"20/50/85/86", {{20, false}, {50, false}, {85, true}, {86, false}}},
        {"20/120/190", {{20, false}, {120, false}, {190, true}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new node has no remembered raises, so the cases do not affect each other. The time
        // mark goes back to 0 with it, because the seconds count from the node's start.
        if (node) node->Stop();
        node.reset();
        convoytest::resetConvoyLog();
        elapsed_ = 0;
        start();
        configureAlarmServer();
        int sent = 0;
        for (Raise const& r : c.raises) {
            SCOPED_TRACE(r.second);
            at(r.second);
            node->sendAlarm(6, 8001, 1, 0, 0);
            // Adds 1 for a raise that should go out, so the log count is checked after each raise
            // and not just at the end of the case.
            sent += r.sent;
            EXPECT_EQ(sentLines("报警产生:1,主报警类型:6,子报警类型:8001"), sent);
        }
    }
}

}  // namespace
