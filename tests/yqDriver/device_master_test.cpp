// The controller link endpoint on real sockets of 127.0.0.1 with the controller simulator: receive path,
// peers, odometry, stored pose, pose bridging, CAN frames and notices.

#include <gtest/gtest.h>

#include <QByteArray>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "link_fakes.h"
#include "yqDriver/DeviceMaster.h"

namespace device_master_test {

namespace {

using drivertest::CanRecord;
using drivertest::fakeSources;
using drivertest::serveUntil;
using testkit::Bytes;

Bytes bytesOf(QByteArray const& q) { return Bytes(q.begin(), q.end()); }
QByteArray q(Bytes const& b) { return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size())); }

// Reads four bytes from index at, most significant first, and copies their bits into a float, so
// 3F 80 00 00 gives 1.0. The caller must make sure that at + 4 does not pass the end, since the
// index is not checked.
float floatBe(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    float f = 0;
    std::memcpy(&f, &v, 4);
    return f;
}

// Each test gets a fresh fixture with its own simulator, CAN record and clock. The record and the
// clock are shared pointers because fakeSources hands them to the link while the test keeps
// reading the one and moving the other.
class ControllerLink : public ::testing::Test {
protected:
    // The recorder behind drivertest belongs to the process, not to the fixture; without this, log
    // lines and odometry of an earlier test would satisfy or upset the checks of the next.
    void SetUp() override { drivertest::clearRecorded(); }
    // Builds a link whose controller is the simulator. The defaults suit most tests; kind selects
    // the odometry source, address is the configured controller address, and usage and capacityMs
    // set the value and the period of the capacity notice.
    std::unique_ptr<driver::DeviceMaster> make(int kind = 0, std::string const& address = "127.0.0.1",
                                               double wheelBase = 0.5, float usage = 0.25f, int capacityMs = 500) {
        // The simulator's port goes in as the configured controller port, so the link can send to
        // it before it has received anything. The tests of location results and module errors
        // depend on this, as their simulator never speaks first.
        return std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QString::fromStdString(address),
                                                      QString::number(sim_.port()), wheelBase, 0.2, kind, false,
                                                      fakeSources(can_, clock_, usage, capacityMs));
    }
    testkit::ControllerSim sim_;
    std::shared_ptr<CanRecord> can_ = std::make_shared<CanRecord>();
    // Time stands still at 1000 ms unless a test moves it, which is why exact timestamps such as
    // 1000 can be expected.
    std::shared_ptr<std::atomic<std::int64_t>> clock_ = std::make_shared<std::atomic<std::int64_t>>(1000);
};

TEST_F(ControllerLink, ListensOnTheBindSettingOrEveryAddress) {
    struct Case {
        char const* label;
        char const* host;
        char const* bound;
    };
    // Every address reads "::" or "0.0.0.0" depending on the machine's IPv6.
    for (Case const c : {Case{"no setting", "", "any"}, Case{"loopback", "127.0.0.1", "127.0.0.1"},
                         Case{"unreadable: every address, logged", "not-an-address", "any"}}) {
        SCOPED_TRACE(c.label);
        // Built directly because make() takes no bind setting, which is the last argument here.
        driver::DeviceMaster link(QStringLiteral("0"), QStringLiteral("127.0.0.1"), QString::number(sim_.port()), 0.5,
                                  0.2, 0, false, fakeSources(can_, clock_, 0.25f, 500), QString::fromLatin1(c.host));
        std::string const bound = link.localAddress();
        // "any" is a marker of this table, not an address the link could report.
        if (std::string(c.bound) == "any") {
            EXPECT_TRUE(bound == "::" || bound == "0.0.0.0") << bound;
        } else {
            EXPECT_EQ(bound, c.bound);
        }
        EXPECT_NE(link.localPort(), 0);
    }
}

// A link on a port the system chooses holds it alone: a socket that allows address reuse cannot bind
// the same port beside it (with reuse on both, the system may give a second such socket that port
// from the start, and the link's datagrams then reach the other socket).
TEST_F(ControllerLink, ASystemChosenPortIsNotSharedWithAnotherSocket) {
    auto link = make();
    int const port = link->localPort();
    ASSERT_NE(port, 0);
    int const fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int off = 0, one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    // Linux lets two UDP sockets share a port through SO_REUSEADDR only when both have set it.
    // This one has, so a successful bind would mean that the link's socket allows reuse too.
    bool const shared = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    EXPECT_FALSE(shared) << "another reusing socket bound the link's port " << port;
}

TEST_F(ControllerLink, BridgesTheLocalizationPoseToTheSendTime) {
    struct Case {
        char const* label;
        int kind;
        algo::orientedpoint<double, double> loc;
        std::uint64_t stamp;
        std::int32_t x, y;
        std::uint64_t sent;
    };
    // The odometry runs at 0.5 m/s with samples at 940, 960, 980 and 1000 ms. A pose stamped 960
    // therefore lies 40 ms back and gains 0.5 * 0.04 = 0.02 m, giving x = 1020 mm; at a heading of
    // 90 degrees the same motion lands in y. A pose that cannot be bridged goes out unchanged and
    // keeps its own stamp, 100 or 960, instead of the send time.
    Case const cases[] = {
        {"40 ms old pose, 0.02 m since", 0, {1.0, 0.0, 0.0}, 960, 1020, 0, 1000},
        {"heading turns the motion", 0, {1.0, 0.0, M_PI / 2}, 960, 1000, 20, 1000},
        {"pose older than every sample", 0, {1.0, 0.0, 0.0}, 100, 1000, 0, 100},
        {"lidar odometry: no bridging", 6, {1.0, 0.0, 0.0}, 960, 1000, 0, 960},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto link = make(c.kind);
        EXPECT_EQ(link->hasInterpolator(), c.kind != 6);
        for (std::int64_t t : {940, 960, 980, 1000}) {
            // The clock must move before the frame is parsed, because the link takes the time of
            // an odometry sample from it. The last value, 1000, is then also the send time.
            clock_->store(t);
            link->parseData({q(testkit::odomTriple(500, 0, 0))});  // 0.01 m every 20 ms
        }
        algo::RobotState loc(c.loc, algo::RobotSpeed(), c.stamp);
        link->SendPose(loc);
        link->setCurrentMap("m1", "u1");
        QByteArray frame;
        // Packs the message into a buffer of the test, so the result does not depend on the link's
        // own sending cycle.
        link->PrepearPack(frame);
        testkit::ControllerPose pose;
        ASSERT_TRUE(testkit::decodePoseMessage(bytesOf(frame), pose));
        EXPECT_EQ(pose.x, c.x);
        EXPECT_EQ(pose.y, c.y);
        EXPECT_EQ(pose.timestamp, c.sent);
        EXPECT_EQ(pose.map_name, "m1");
        EXPECT_EQ(pose.map_id, "u1");
    }
}

TEST_F(ControllerLink, BeforeAnyPoseTheMessageAndCanFramesCarryZero) {
    auto link = make();
    QByteArray frame;
    link->PrepearPack(frame);
    testkit::ControllerPose pose;
    ASSERT_TRUE(testkit::decodePoseMessage(bytesOf(frame), pose));
    EXPECT_EQ(pose.x, 0);
    EXPECT_EQ(pose.timestamp, 0u);
    link->sendCurrentPoseCan();
    // The first cycle sends position and heading alone; the map name frame, 999, is not due yet.
    ASSERT_EQ(can_->ids(), (std::vector<std::uint32_t>{997, 998}));
    for (auto const& f : can_->frames) {
        for (auto b : f.data) EXPECT_EQ(b, 0);
    }
}

TEST_F(ControllerLink, OdometryFramesArePublishedFedAndStoredAfterTheirCheck) {
    auto link = make();
    // The link registers its odometry with the watchdog when it is built, before any frame has
    // come.
    EXPECT_EQ(drivertest::watchers(), (std::vector<std::pair<std::string, int>>{{"Odometry", 150}}));
    // Byte 16 is the last of the 17 bytes of a kind-0 frame, its check byte, so the speeds stay
    // intact and just the check fails.
    Bytes badCheck = testkit::corrupted(testkit::odomTriple(1000, 0, 0), 16, 0x01);
    Bytes otherHead = testkit::odomTriple(1000, 0, 0);
    otherHead[0] = 0xAB;
    sim_.send(link->localPort(), badCheck);
    sim_.send(link->localPort(), otherHead);
    sim_.send(link->localPort(), Bytes{0xAC, 0xED, 0x0A});  // 3 bytes: not even the reply peer moves
    // The good frame goes last. Once its odometry is out, the three before it have had their turn,
    // and a count of one shows that none of them was published.
    sim_.send(link->localPort(), testkit::odomTriple(1000, 0, 0));
    ASSERT_TRUE(serveUntil([] { return !drivertest::odometry().empty(); }));
    ASSERT_TRUE(serveUntil([] { return drivertest::driverLogged("Failed to pass the Check"); }));
    EXPECT_EQ(drivertest::odometry().size(), 1u);
    EXPECT_EQ(drivertest::fed(), std::vector<std::string>{"Odometry"});
    // The frame carries 1000 mm/s and the published speed is in m/s.
    EXPECT_EQ(drivertest::odometry()[0].vx, 1.0);
    EXPECT_EQ(link->replyPeer(), (std::pair<std::string, int>{"127.0.0.1", sim_.port()}));
    EXPECT_EQ(link->queuedCommands(), 0u);
    // The logged bytes show the layout: the head AC ED, two more head bytes, then the first speed
    // with its low byte first, E8 03 for 1000.
    EXPECT_TRUE(drivertest::driverLogged("Recv a Packet: ac ed 17 0a e8 03"));
}

TEST_F(ControllerLink, CommandFramesAreQueuedInArrivalOrderAndBounded) {
    driver::DeviceMasterSources sources = fakeSources(can_, clock_);
    // With the dispatcher off nothing else takes commands from the queue, so the test can count
    // them and take them itself.
    sources.runDispatcher = false;
    auto link = std::make_unique<driver::DeviceMaster>(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                                                       QString::number(sim_.port()), 0.5, 0.2, 0, false, sources);
    // AC ED 00 0A is an odometry frame whose check byte (0x0A against the XOR 0x00 of byte 2) fails;
    // AC ED 00 0A 0A passes and is too short for kind 0.
    sim_.send(link->localPort(), Bytes{0xAC, 0xED, 0x00, 0x0A});
    sim_.send(link->localPort(), Bytes{0xAC, 0xED, 0x00, 0x0A, 0x0A});
    sim_.send(link->localPort(), testkit::controllerFrame(0x22, 0x10, {1, 2}));
    sim_.send(link->localPort(), testkit::controllerFrame(0x22, 0x11, {}));
    // Four datagrams were sent, but the two odometry frames never enter the command queue, one for
    // its check and one for its length.
    ASSERT_TRUE(serveUntil([&] { return link->queuedCommands() == 2; }));
    std::pair<QByteArray, QByteArray> command;
    ASSERT_TRUE(link->takeCommand(command));
    // A queued command is a pair: the type as a single byte, then the whole frame including head
    // and check byte.
    EXPECT_EQ(command.first, QByteArray(1, '\x10'));
    EXPECT_EQ(bytesOf(command.second), testkit::controllerFrame(0x22, 0x10, {1, 2}));
    ASSERT_TRUE(link->takeCommand(command));
    EXPECT_EQ(command.first, QByteArray(1, '\x11'));
    // Taking from an empty queue reports false at once instead of waiting.
    EXPECT_FALSE(link->takeCommand(command));
    EXPECT_TRUE(serveUntil([] { return drivertest::driverLogged("shorter than the 17 bytes of kind 0"); }));
    EXPECT_TRUE(drivertest::driverLogged("Failed to pass the Check"));
    std::vector<QByteArray> batch;
    // The queue is empty again here, so this batch is ten frames more than it may hold. The batch
    // goes straight to parseData, where no socket buffer can lose part of it and blur the count.
    for (std::size_t i = 0; i < driver::DeviceMaster::kCommandQueueLimit + 10; ++i) {
        batch.push_back(q(testkit::controllerFrame(0x22, static_cast<std::uint8_t>(0x20 + i % 100), {})));
    }
    link->parseData(batch);
    EXPECT_EQ(link->queuedCommands(), driver::DeviceMaster::kCommandQueueLimit);
}

TEST_F(ControllerLink, DatagramsFromAStrangerChangeNothing) {
    auto link = make();
    // At 100 m/s a single accepted frame would show in the published speed, while the controller's
    // own frame further down carries 0.
    Bytes const runaway = testkit::odomTriple(100000, 0, 0);
    ASSERT_TRUE(testkit::ControllerSim::sendFromStranger(link->localPort(), runaway));
    ASSERT_TRUE(testkit::ControllerSim::sendFromStranger(link->localPort(), testkit::controllerFrame(0x22, 0x10, {})));
    ASSERT_TRUE(serveUntil([] { return drivertest::driverLogged("Dropping datagrams from 127.0.0.2"); }));
    // The controller's own frame behind them is taken.
    sim_.send(link->localPort(), testkit::odomTriple(0, 0, 0));
    ASSERT_TRUE(serveUntil([] { return !drivertest::odometry().empty(); }));
    EXPECT_EQ(drivertest::odometry().size(), 1u);
    EXPECT_EQ(drivertest::odometry()[0].vx, 0.0);
    EXPECT_EQ(link->queuedCommands(), 0u);
    // The stranger sent two datagrams, an odometry frame and a command, and they share one line.
    EXPECT_EQ(drivertest::driverLogLines("Dropping datagrams"), 1) << "each stranger is logged once";
    // Replies still go to the controller; otherwise a stranger could draw them to itself by
    // sending one datagram.
    EXPECT_EQ(link->replyPeer().second, sim_.port());
}

// A record without a usable controller address (a section that sorts before the link's own, a typing
// error) takes nothing: not the would-be controller's frames, not a stranger's command.
TEST_F(ControllerLink, WithoutAConfiguredAddressEverySenderIsRefusedWithALine) {
    // An empty text and a host name are treated alike: neither can be read as an IP address.
    for (char const* address : {"", "controller-1"}) {
        SCOPED_TRACE(address);
        // The loop runs two links in one test, so lines of the first pass must go before the
        // second counts its own.
        drivertest::clearRecorded();
        auto link = make(0, address);
        EXPECT_TRUE(drivertest::driverLogged("no controller address configured (portName \"" + std::string(address) +
                                             "\"): datagrams from every sender are refused"));
        // Kept for comparison, because with no usable address the test cannot say beforehand what
        // the peer is, only that refused datagrams must not change it.
        std::pair<std::string, int> const peerBefore = link->replyPeer();
        ASSERT_TRUE(testkit::ControllerSim::sendFromStranger(link->localPort(), testkit::odomTriple(10, 0, 0)));
        ASSERT_TRUE(testkit::ControllerSim::sendFromStranger(link->localPort(),
                                                             testkit::controllerFrame(0x22, 0x02, Bytes(12, 0))));
        sim_.send(link->localPort(), testkit::odomTriple(10, 0, 0));
        ASSERT_TRUE(serveUntil([] {
            return drivertest::driverLogged(
                       "Dropping datagrams from 127.0.0.2: no controller address configured (portName)") &&
                   drivertest::driverLogged(
                       "Dropping datagrams from 127.0.0.1: no controller address configured (portName)");
        }));
        EXPECT_TRUE(drivertest::odometry().empty());
        EXPECT_EQ(link->queuedCommands(), 0u);
        EXPECT_EQ(link->replyPeer(), peerBefore);
        EXPECT_EQ(drivertest::driverLogLines("Dropping datagrams"), 2) << "each sender is logged once";
    }
}

TEST_F(ControllerLink, StoredPoseSeedsTheOdometryOnce) {
    drivertest::setStoredPose(
        1, R"({"loc_pose":{"x":1.0,"y":2.0,"theta":0.5},"odom_pose":{"x":10.0,"y":3.0,"theta":1.5},"weight":0.8})");
    auto link = make();
    // Taken right after construction: the stored pose is read and published there, with no
    // datagram needed. The odometry starts from odom_pose (10, 3, 1.5), while loc_pose shows up in
    // the log line.
    auto const odometry = drivertest::odometry();
    ASSERT_EQ(odometry.size(), 1u);
    EXPECT_EQ(odometry[0].x, 10.0);
    EXPECT_EQ(odometry[0].y, 3.0);
    EXPECT_EQ(odometry[0].theta, 1.5);
    // The stamp is the clock's current time, as the stored text holds none.
    EXPECT_EQ(odometry[0].timestamp, 1000u);
    EXPECT_EQ(odometry[0].vx, 0.0);
    EXPECT_TRUE(drivertest::driverLogged("get autoReloc 1 2 0.5"));
    EXPECT_EQ(link->odomPose().x, 10.0);

    // Drops the records of the first link, which is still alive, so that the checks below see
    // those of the second.
    drivertest::clearRecorded();
    drivertest::setStoredPose(2, "");  // data center not ready
    driver::DeviceMasterSources sources = fakeSources(can_, clock_);
    // Limits the reads of a pose that is not ready. The constructor gives up after the third and
    // the odometry starts at zero without a publication.
    sources.storedPoseTries = 3;
    driver::DeviceMaster notReady(QStringLiteral("0"), QStringLiteral("127.0.0.1"), QString::number(sim_.port()), 0.5,
                                  0.2, 0, false, sources);
    EXPECT_EQ(drivertest::storedPoseReads(), 3);
    EXPECT_TRUE(drivertest::odometry().empty());
    EXPECT_TRUE(drivertest::driverLogged("get autoReloc Failed"));
    EXPECT_EQ(notReady.odomPose().x, 0.0);
}

TEST_F(ControllerLink, CanFramesCarryPositionAndHeadingEveryCycleAndTheMapNameEveryTenth) {
    auto link = make();
    // These values exercise the conversions: 1.2345 m is 1234.5 mm and rounds to 1235, and the
    // heading 3.5 lies beyond pi, so it is wrapped to 3.5 - 2 pi = -2.78319 before it is scaled by
    // 10000.
    link->SendPose(algo::RobotState({1.2345, -1.2345, 3.5}, algo::RobotSpeed(), 5));
    link->setCurrentMap("warehouse_12", "u1");
    for (int i = 0; i < 20; ++i) link->sendCurrentPoseCan();
    EXPECT_EQ(can_->count(997), 20);
    EXPECT_EQ(can_->count(998), 20);
    EXPECT_EQ(can_->count(999), 2);
    std::lock_guard<std::mutex> lock(can_->mutex);
    // Ten cycles of two frames fill the indexes 0 to 19, so the first map name frame stands at 20,
    // right after the tenth cycle's pair.
    auto const& name = can_->frames[2 * 10];
    ASSERT_EQ(name.id, 999u);
    // A CAN frame holds at most eight data bytes, so "warehouse_12" is cut there.
    EXPECT_EQ(std::string(name.data.begin(), name.data.end()), "warehous");
    auto const& position = can_->frames[0];
    EXPECT_EQ(position.data[0] | (position.data[1] << 8), 1235);
    auto const& yaw = can_->frames[1];
    // The heading is a signed 16-bit value with its low byte first. The cast restores the sign:
    // 37704 read as unsigned is -27832.
    EXPECT_EQ(static_cast<std::int16_t>(yaw.data[0] | (yaw.data[1] << 8)), -27832);
}

TEST_F(ControllerLink, AnnouncedMapNameBecomesCurrentAndGoesOutOnCan) {
    auto link = make();
    // Unlike setCurrentMap, which leaves the name to the tenth cycle, this call sends the name
    // frame itself and at once.
    link->curMapName("warehouse_12");
    EXPECT_EQ(link->currentMap().first, "warehouse_12");
    EXPECT_TRUE(drivertest::driverLogged("curMapName:warehouse_12###################"));
    ASSERT_EQ(can_->ids(), std::vector<std::uint32_t>{999});
    {
        // The inner block ends the lock before the next announcement and the next look at the
        // record.
        std::lock_guard<std::mutex> lock(can_->mutex);
        EXPECT_EQ(std::string(can_->frames[0].data.begin(), can_->frames[0].data.end()), "warehous");
    }
    // An empty name is taken, and its frame refused with the reason.
    link->curMapName("");
    EXPECT_EQ(link->currentMap().first, "");
    // Still the one frame from the first announcement.
    EXPECT_EQ(can_->ids().size(), 1u);
    EXPECT_TRUE(drivertest::driverLogged("Send map name CAN failed: map name is empty"));
}

TEST_F(ControllerLink, AnnouncedMapNameWithoutCanOnlyBecomesCurrent) {
    // Must be set before make(), since the link opens its CAN channel while it is being built.
    can_->open_ok = false;
    auto link = make();
    link->curMapName("m1");
    EXPECT_EQ(link->currentMap().first, "m1");
    EXPECT_TRUE(can_->ids().empty());
    // A closed channel skips the frame without a line, whereas an empty name on an open channel is
    // logged as a failure.
    EXPECT_FALSE(drivertest::driverLogged("Send map name CAN failed"));
}

TEST_F(ControllerLink, CanCycleStopsAtTheFirstFailure) {
    auto link = make();
    link->setCurrentMap("m", "u");
    // 2147483.648 m is 2147483648 mm, one more than a signed 32-bit value can hold. The position
    // frame comes first, so its failure also keeps back the heading frame and no identifier is
    // recorded.
    link->SendPose(algo::RobotState({2147483.648, 0.0, 0.0}, algo::RobotSpeed(), 5));
    for (int i = 0; i < 10; ++i) link->sendCurrentPoseCan();
    EXPECT_TRUE(can_->ids().empty());
    EXPECT_TRUE(drivertest::driverLogged("Send current position CAN failed: x exceeds the signed 32-bit"));
    // The counter did not advance: the map name comes after ten good cycles, not one.
    link->SendPose(algo::RobotState({1.0, 0.0, 0.0}, algo::RobotSpeed(), 6));
    link->sendCurrentPoseCan();
    EXPECT_EQ(can_->count(999), 0);
    // An empty map name is skipped silently.
    link->setCurrentMap("", "");
    // Twenty more good cycles pass the tenth twice, so the name frame would have been due.
    for (int i = 0; i < 20; ++i) link->sendCurrentPoseCan();
    EXPECT_EQ(can_->count(999), 0);
}

TEST_F(ControllerLink, AFailedCanOpenIsLoggedAndNoFramesGo) {
    can_->open_ok = false;
    auto link = make();
    EXPECT_FALSE(link->canReady());
    EXPECT_TRUE(
        drivertest::driverLogged("Independent pose CAN initialization failed: find CAN interface failed: can0"));
    link->sendCurrentPoseCan();
    EXPECT_TRUE(can_->ids().empty());
}

TEST_F(ControllerLink, LocationResultsTenGoodFlagsOrFiveIdleStates) {
    struct Case {
        char const* label;
        std::vector<int> flagsBeforeState;  // good flags added before each robot state
        std::vector<int> reports;           // location results sent: 1 success, 0 failure
    };
    // The last case holds eight idle states in two runs of four. Without the reset by the flag the
    // fifth of them would send a failure; with it nothing is sent. In the second case the eleventh
    // flag is discarded along with the ten, and the four idle states after it stay one short of a
    // failure.
    Case const cases[] = {
        {"ten flags between two states", {0, 10}, {1}},
        {"eleven flags: one report, nothing left", {11, 0, 0, 0, 0}, {1}},
        {"no flags: every fifth state fails", std::vector<int>(15, 0), {0, 0, 0}},
        {"a flag resets the idle run", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // One simulator serves all cases, so the reports of the case before must go first.
        sim_.clear();
        auto link = make();
        for (int flags : c.flagsBeforeState) {
            // Stands in for good localization flags arriving between two robot states.
            link->loc_flag_count_ += flags;
            link->OnLocationStatusResult();
        }
        std::vector<int> reports;
        ASSERT_TRUE(testkit::waitUntil([&] { return sim_.framesOf(0x22, 0x12).size() >= c.reports.size(); }));
        // The wait above ends as soon as enough reports are there, at once when none is expected.
        // This pause gives a surplus report time to arrive and fail the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto const& f : sim_.framesOf(0x22, 0x12)) {
            // Four head bytes, the result, a field of 20 bytes and the check byte, 26 in all; the
            // result is therefore byte 4.
            ASSERT_EQ(f.bytes.size(), 4u + 1 + 20 + 1);
            reports.push_back(f.bytes[4]);
        }
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(ControllerLink, ModuleErrorsCalibrationResultsAndCapacityReachTheController) {
    // A capacity period of 50 ms brings the three notices awaited below quickly.
    auto link = make(0, "127.0.0.1", 0.5, 0.789f, 50);
    link->SendErrModule(QStringLiteral("3x"));
    // The flag reacts to the exact text: "3x" leaves it set although it begins with 3, and "3"
    // clears it.
    EXPECT_TRUE(link->task_accepted_.load());
    link->SendErrModule(QStringLiteral("3"));
    EXPECT_FALSE(link->task_accepted_.load());
    // Sets one id for each of the two results: 1821 must come with "s1" and 1822 with "e1". A
    // result with another id, such as "other", sends nothing and leaves the pending id in place.
    link->setPendingCalibration("s1", "e1");
    link->parseSendTopCameraCalibrationResult(1821, 1, "s1", {1, 2});
    link->parseSendTopCameraCalibrationResult(1821, 1, "s1", {1, 2});  // pending id cleared: nothing
    link->parseSendTopCameraCalibrationResult(1822, 1, "other", {});
    link->parseSendTopCameraCalibrationResult(1822, 1, "e1", {});
    // Two calibration frames are expected from four calls. The checks below may index the first
    // two frames only because this wait has seen them arrive.
    ASSERT_TRUE(testkit::waitUntil([&] {
        return sim_.framesOf(0x22, 0x19).size() == 2 && sim_.framesOf(0x22, 0x21).size() == 2 &&
               sim_.framesOf(0x22, 0x18).size() >= 3;
    }));
    auto const errors = sim_.framesOf(0x22, 0x19);
    EXPECT_EQ(std::string(errors[0].bytes.begin() + 4, errors[0].bytes.begin() + 6), "3x");
    EXPECT_EQ(errors[1].bytes[4], '3');
    // A text shorter than its field is followed by zero bytes.
    EXPECT_EQ(errors[1].bytes[5], 0);
    auto const calibration = sim_.framesOf(0x22, 0x21);
    // The 1821 result starts with 1 and the 1822 result with 0, which is how the controller can
    // tell them apart.
    EXPECT_EQ(Bytes(calibration[0].bytes.begin() + 4, calibration[0].bytes.begin() + 11), (Bytes{1, 1, 0, 0, 0, 1, 2}));
    EXPECT_EQ(Bytes(calibration[1].bytes.begin() + 4, calibration[1].bytes.begin() + 11), (Bytes{0, 0, 0, 0, 0, 1, 0}));
    for (auto const& f : sim_.framesOf(0x22, 0x18)) {
        // Four head bytes, a big-endian float and the check byte.
        ASSERT_EQ(f.bytes.size(), 9u);
        EXPECT_TRUE(testkit::controllerCheckOk(f.bytes));
        EXPECT_FLOAT_EQ(floatBe(f.bytes, 4), 0.789f);
    }
}

TEST_F(ControllerLink, RandomAndTruncatedDatagramsCrashNothing) {
    // A fixed seed keeps the frames the same from run to run. The order in which function
    // arguments draw their numbers is left to the compiler, so another build may produce others.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped; the
        // results have 24 bits.
        return seed >> 8;
    };
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 11}) {
        SCOPED_TRACE(kind);
        auto link = make(kind);
        for (int i = 0; i < 400; ++i) {
            Bytes frame =
                i % 2 ? testkit::odomPose(static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next()),
                                          static_cast<std::int32_t>(next()), next())
                      : testkit::odomTriple(static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next()),
                                            static_cast<std::int32_t>(next()));
            // Cuts the frame to any length from 0 to its full size.
            frame.resize(next() % (frame.size() + 1));
            if (i % 3 == 0) {
                for (auto& b : frame) b = static_cast<std::uint8_t>(next());
                // The fully random frames get the head back, since without it they would be turned
                // away before their length and content matter.
                if (frame.size() > 1) frame[0] = 0xAC, frame[1] = 0xED;
            }
            // The check byte is made to fit, the XOR of the bytes from index 2 up to the one
            // before it, so that damaged frames get past the check and reach the decoding behind
            // it.
            if (frame.size() > 4) {
                std::uint8_t check = 0;
                for (std::size_t k = 2; k + 1 < frame.size(); ++k) check ^= frame[k];
                frame.back() = check;
            }
            // Steps of 0, 1 or 2 ms, so some frames follow each other with no time between them.
            clock_->fetch_add(static_cast<std::int64_t>(next() % 3));
            link->parseData({q(frame)});
        }
        QByteArray out;
        link->PrepearPack(out);
        // Whatever the frames did to the odometry, the pose message keeps its fixed length.
        EXPECT_EQ(out.size(), 75);
    }
}

}  // namespace

}  // namespace device_master_test
