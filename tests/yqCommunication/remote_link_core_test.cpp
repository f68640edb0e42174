// The remote link's connection rules on the core, driven frame by frame on an injected clock with a
// stand-in for the authority: login and random user ids, the login throttle, the long connection and
// who may displace it, heartbeats, control requests, the request queue and its searches, the worker.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "kit/remote_link_client.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace {

using velkan::VelkanRemoteCore;
using velkan::VKSdkClientFrame;

// Pairs each frame given to the send port with the connection it was addressed to, so a test can
// check who got an answer as well as its text.
struct Sent {
    VKSdkClientFrame frame;
    std::uint64_t connection;
};

// The core with recording ports: what it sent, closed, broadcast and logged, on a clock the test moves.
struct CoreRig {
    // Each port captures this, so the rig must stay at its address once built. The ports read the
    // rig's fields at call time, which lets a test change clockMs, grant or peers after
    // construction.
    explicit CoreRig(velkan::VelkanSettings settings = {}) {
        velkan::VelkanPorts ports;
        // Wall clock and steady clock come from the same counter, so one step of clockMs moves
        // both. At clockMs 200 the steady clock reads 200 and the wall clock 1700000000200 ms.
        ports.now = [this] { return velkan::time_point(std::chrono::milliseconds(1700000000000LL + clockMs)); };
        ports.steadyMs = [this] { return clockMs; };
        ports.send = [this](VKSdkClientFrame const& f, std::uint64_t c) { sent.push_back({f, c}); };
        ports.closeConnection = [this](std::uint64_t c) { closed.push_back(c); };
        ports.allocateAuth = [this] {
            ++authAsks;
            return grant;
        };
        ports.releaseAuth = [this] { ++releases; };
        ports.exception = [this](int code, int level) { exceptions.emplace_back(code, level); };
        ports.log = [this](common::LogLevel level, std::string const& text) { lines.emplace_back(level, text); };
        // Adds up the requested pauses without waiting, so a test can demand that the worker asked
        // for none.
        ports.sleepMs = [this](int ms) { slept += ms; };
        // Hands out ids in list order and starts over at the end: 1234567, 99, 2147483647,
        // 1234567. A refused login draws no id, which is why tests still expect 1234567 after
        // several failures.
        ports.randomUserId = [this] { return ids.at(nextId++ % ids.size()); };
        // Connections missing from peers share one address, so failed logins on different
        // connection numbers count against the same peer unless a test sets addresses.
        ports.peerAddress = [this](std::uint64_t c) {
            auto const found = peers.find(c);
            return found == peers.end() ? std::string("127.0.0.1") : found->second;
        };
        ports.markProven = [this](std::uint64_t c) { proven.push_back(c); };
        core = std::make_unique<VelkanRemoteCore>(std::move(settings), std::move(ports), "R1");
    }

    // Queues one frame as the transport would and lets the worker apply everything queued.
    void feed(std::uint32_t type, std::uint64_t connection, std::int32_t usr, std::string const& json = "{}") {
        // The frame goes through the real codec, so the core receives what the bytes decode to. A
        // failed ASSERT returns from feed alone and the calling test carries on.
        comm::VelkanRemote codec;
        std::optional<VKSdkClientFrame> frame = codec.decode(testkit::remoteFrame(type, 0, usr, json));
        ASSERT_TRUE(frame.has_value());
        core->RecvOneFrame(std::move(*frame), connection);
        drain();
    }
    // Runs the worker's step on the calling thread with no waiting until one reports nothing
    // taken. Delayed work such as a due close is done here too, even when no frame is queued.
    void drain() {
        while (core->runOnce(0)) {
        }
    }
    // Lets the 200 ms pass after which a login connection is closed.
    void settle() {
        clockMs += 200;
        drain();
    }
    // Gives the user id from the answer, or nullopt when the number of new answers is not exactly
    // one or errCode is not 0. Each call moves the clock 200 ms through settle, which counts in
    // tests that measure time.
    std::optional<std::int32_t> login(std::uint64_t connection, std::string const& password = "Morlek@802731",
                                      std::string const& user = "root") {
        std::size_t const before = sent.size();
        feed(testkit::kRemoteLogin, connection, 0,
             R"({"cmd":"login","username":")" + user + R"(","password":")" + password + R"("})");
        settle();
        if (sent.size() != before + 1) return std::nullopt;
        std::string const json = sent.back().frame.json;
        if (testkit::remoteJsonString(json, "errCode") != "0") return std::nullopt;
        return std::stoi(testkit::remoteJsonString(json, "usrid"));
    }
    // Compares the whole line. A negative level, the default, accepts a line of any level.
    bool logged(std::string const& text, int level = -1) const {
        for (auto const& [l, t] : lines) {
            if (t == text && (level < 0 || l == level)) return true;
        }
        return false;
    }
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. It serves lines that end in changing values such as times or sequence numbers.
    bool loggedPrefix(std::string const& prefix) const {
        for (auto const& line : lines) {
            if (line.second.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    std::int64_t clockMs = 0;
    // The authority's reply to the next request; set it to false to have long connections refused.
    bool grant = true;
    int authAsks = 0;
    int releases = 0;
    // Total milliseconds the core asked to sleep, not time that really passed.
    int slept = 0;
    std::vector<std::int32_t> ids = {1234567, 99, 2147483647};
    std::size_t nextId = 0;
    std::vector<Sent> sent;
    std::vector<std::uint64_t> closed;
    std::map<std::uint64_t, std::string> peers;  // connection -> peer address (default 127.0.0.1)
    std::vector<std::uint64_t> proven;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::pair<int, std::string>> lines;
    // Declared last so that it is destroyed first: the core's ports write to the fields above, and
    // a running worker has to end while those still exist.
    std::unique_ptr<VelkanRemoteCore> core;
};

// The robot_id here is the "R1" that the rig passes to the core, so the two must change together.
std::string const kSuccess = R"({"robot_id":"R1","msg_param":[{"code":"0","errinfo":"success"}]})";

TEST(RemoteLinkCore, LoginAnswersARandomIdKeepsTheRequestHeaderAndClosesAfterTwoHundredMs) {
    CoreRig rig;
    std::string const json = R"({"cmd":"login","username":"root","password":"Morlek@802731"})";
    rig.feed(testkit::kRemoteLogin, 5, 0, json);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].connection, 5u);
    EXPECT_EQ(rig.sent[0].frame.json, R"({"errCode":"0","usrid":"1234567"})");
    // The answer's bytes keep the request's header, its JSON length included.
    comm::VelkanRemote codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(rig.sent[0].frame), &bytes));
    std::string const request = testkit::remoteFrame(testkit::kRemoteLogin, 0, 0, json);
    // The request's JSON is longer than the answer's, so equal header bytes show that the answer
    // keeps the request's values instead of computing its own.
    EXPECT_EQ(bytes.substr(8, 4), request.substr(8, 4));
    EXPECT_EQ(bytes.substr(34, 2), request.substr(34, 2));
    // The size is a 40-byte header plus the answer's own text, although the header still states
    // the request's JSON length.
    EXPECT_EQ(bytes.size(), 40 + rig.sent[0].frame.json.size());
    EXPECT_EQ(rig.slept, 0) << "the worker does not sleep through the pause";
    EXPECT_TRUE(rig.closed.empty());
    // Checks both sides of the limit: at 199 ms the connection is still open, at exactly 200 ms it
    // is closed.
    rig.clockMs += 199;
    rig.drain();
    EXPECT_TRUE(rig.closed.empty());
    rig.clockMs += 1;
    rig.drain();
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{5});
    EXPECT_EQ(rig.core->lastUserId(), 1234567);
    EXPECT_TRUE(rig.core->usingDefaultPassword());
    EXPECT_TRUE(rig.logged("登录请求 user:root usrid:1234567"));
    EXPECT_TRUE(rig.loggedPrefix("remote link login uses the built-in password"));
}

TEST(RemoteLinkCore, LoginRefusals) {
    struct Case {
        std::string label;
        std::string json;
    };
    // The first two cases differ from the right pair in the case of one letter, the third lacks a
    // closing quote, and the boolean must not be converted to text. All get the same answer, so a
    // client can't tell which part was wrong.
    std::vector<Case> const cases = {
        {"wrong password", R"({"username":"root","password":"morlek@802731"})"},
        {"wrong user", R"({"username":"Root","password":"Morlek@802731"})"},
        {"no valid JSON", R"({"username":"root","password":"Morlek@802731")"},
        {"password a boolean", R"({"username":"root","password":true})"},
        {"empty", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CoreRig rig;
        rig.feed(testkit::kRemoteLogin, 7, 0, c.json);
        rig.settle();
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.sent[0].frame.json, R"({"errCode":"1","usrid":"0"})");
        EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{7});
        EXPECT_FALSE(rig.core->lastUserId().has_value());
        // The searched text leaves out the first letter, so it finds the password in both
        // spellings that the cases use.
        for (auto const& line : rig.lines) EXPECT_EQ(line.second.find("orlek"), std::string::npos) << line.second;
    }
}

TEST(RemoteLinkCore, FailedLoginsAreThrottled) {
    CoreRig rig;
    // The failures fall at 0, 200, 400, 600 and 800 ms because each login call moves the clock by
    // 200 ms. The clock stands at 1000 ms after the loop.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(rig.login(10 + i, "guess" + std::to_string(i)));
    EXPECT_TRUE(rig.loggedPrefix("5 failed logins within a minute"));
    rig.clockMs += 59000;
    // This attempt comes at 60000 ms, 59.2 s after the fifth failure, so the lock still holds.
    EXPECT_FALSE(rig.login(20)) << "refused unchecked while locked, even with the right password";
    EXPECT_TRUE(rig.loggedPrefix("登录请求 user:root refused unchecked"));
    rig.clockMs += 1000;
    // At 61200 ms, 60.4 s after the fifth failure, the lock is over. The refused attempt in
    // between did not extend it.
    EXPECT_EQ(rig.login(21), 1234567);

    CoreRig slow;  // four failures a minute never lock
    // Failures are 15201 ms apart, 15001 plus the 200 of the login call. Five of them span 60804
    // ms, so no minute holds more than four.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(slow.login(i, "guess"));
        slow.clockMs += 15001;
    }
    EXPECT_EQ(slow.login(99), 1234567);
}

TEST(RemoteLinkCore, FailedLoginsLockOutOnlyTheirOwnPeer) {
    CoreRig rig;
    for (int i = 0; i < 5; ++i) {
        rig.peers[10 + i] = "10.1.1.7";
        EXPECT_FALSE(rig.login(10 + i, "guess" + std::to_string(i)));
    }
    EXPECT_TRUE(rig.loggedPrefix("5 failed logins within a minute from 10.1.1.7"));
    rig.peers[20] = "10.1.1.7";
    EXPECT_FALSE(rig.login(20)) << "the guessing peer stays locked out";
    // Connection 21 has no entry in peers and so comes from the default address, which has no
    // failures against it.
    EXPECT_EQ(rig.login(21), 1234567) << "the operator on another address logs in";
    // Four failures each from many addresses lock none of them.
    for (int i = 0; i < 40; ++i) {
        // Forty attempts over ten addresses make four each, one below the limit of five. A count
        // kept over all peers together would have locked the link.
        rig.peers[100 + i] = "10.2.0." + std::to_string(i % 10);
        EXPECT_FALSE(rig.login(100 + i, "guess"));
    }
    // The id is 99, the second in the list, because the login on connection 21 took the first.
    EXPECT_EQ(rig.login(200), 99);
}

TEST(RemoteLinkCore, LoginsDoNotHoldTheWorkerAndAClosingConnectionIsNotHeard) {
    // 200 logins in one write on connection 7 and a capability request on 8 behind them: the worker
    // answers the first login, drops the rest of its connection's frames and answers 8 at once.
    CoreRig rig;
    comm::VelkanRemote codec;
    std::string const json = R"({"cmd":"login","username":"root","password":"nope"})";
    // The frames are queued without draining, so all 200 are waiting before the worker takes the
    // first one. The feed for connection 8 then runs the whole queue with the clock standing
    // still.
    for (int i = 0; i < 200; ++i) {
        std::optional<VKSdkClientFrame> frame = codec.decode(testkit::remoteFrame(testkit::kRemoteLogin, i, 0, json));
        ASSERT_TRUE(frame.has_value());
        rig.core->RecvOneFrame(std::move(*frame), 7);
    }
    rig.feed(testkit::kRemoteCapability, 8, 0);
    EXPECT_EQ(rig.slept, 0);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[0].connection, 7u);
    EXPECT_EQ(rig.sent[1].connection, 8u);
    EXPECT_EQ(rig.sent[1].frame.json, kSuccess);
    rig.settle();
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{7});
    // Connection 9 shares its address with 7. Had five or more of the queued logins been checked
    // and failed, this login would be refused by the throttle.
    EXPECT_EQ(rig.login(9), 1234567) << "one failed login, not 200";
}

TEST(RemoteLinkCore, ConnectionsThatNeverOpenALongConnectionAreClosedAfterTheIdleTime) {
    velkan::VelkanSettings settings;
    settings.loginIdleSeconds = 10;
    CoreRig rig(settings);
    rig.core->connectionOpened(9);
    // Dereferencing needs a successful login. The call also leaves the clock at 200 ms, which is
    // when connections 10 and 11 are opened.
    std::int32_t const id = *rig.login(9);
    rig.core->connectionOpened(10);
    rig.feed(testkit::kRemoteLongConnection, 10, id);
    ASSERT_TRUE(rig.core->longConnection().has_value());
    EXPECT_EQ(rig.proven, std::vector<std::uint64_t>{10}) << "the transport keeps a place for it";
    rig.core->connectionOpened(11);  // never logs in
    // The open event of 11 is still queued while the clock moves on, and the worker sees it at
    // 5200 ms. Its idle time nevertheless counts from 200 ms, when it was opened, so it ends at
    // 10200 ms.
    rig.clockMs += 5000;
    rig.core->connectionOpened(12);
    rig.drain();
    // Drops the closing of login connection 9, so that the list below holds idle closings alone.
    rig.closed.clear();
    rig.clockMs += 5000;  // 11 has been open 10 s
    rig.drain();
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{11});
    EXPECT_TRUE(rig.loggedPrefix("connection 11 closed: no long connection within 10 s"));
    // Connection 12 was opened at 5200 ms, so its ten seconds end now, at 15200 ms.
    rig.clockMs += 5000;
    rig.drain();
    EXPECT_EQ(rig.closed, (std::vector<std::uint64_t>{11, 12}));
    rig.clockMs += 60000;
    rig.drain();
    EXPECT_EQ(rig.closed.size(), 2u) << "the long connection stays, and a closed one is closed once";
    ASSERT_TRUE(rig.core->longConnection().has_value());
}

TEST(RemoteLinkCore, ConfiguredPasswordHashFromOpenssl) {
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:secret-pass
    //   -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:10000 PBKDF2
    std::string const hash =
        "pbkdf2-sha256$10000$00112233445566778899aabbccddeeff$6D:AC:C0:35:68:24:97:3F:4B:A4:F4:CA:3F:30:DD:36:BF:45:E5:"
        "F2:FC:"
        "A7:B2:2B:D4:A9:F9:3A:4E:3D:04:4F";
    // The hash above keeps the colons that openssl prints between the bytes of the key, so the
    // parser has to accept them.
    velkan::VelkanSettings settings;
    settings.user = "operator";
    settings.passwordHash = hash;
    CoreRig rig(settings);
    EXPECT_FALSE(rig.core->usingDefaultPassword());
    EXPECT_FALSE(rig.loggedPrefix("remote link login uses the built-in password"));
    // With a user and hash configured the built-in pair must stop working. The next attempt has
    // the right user with a password one character short.
    EXPECT_FALSE(rig.login(1, "Morlek@802731", "root"));
    EXPECT_FALSE(rig.login(2, "secret-pas", "operator"));
    EXPECT_EQ(rig.login(3, "secret-pass", "operator"), 1234567);

    // The bad values are a count of 10 with a two-byte key, another digest name, plain text
    // without fields, and a salt that is not hex. The user stays at its default, so a core that
    // fell back to the built-in password would let the login below succeed.
    for (std::string const bad :
         {"pbkdf2-sha256$10$00$6DAC", "sha1$10000$00$00", "secret-pass", "pbkdf2-sha256$10000$zz$00"}) {
        SCOPED_TRACE(bad);
        velkan::VelkanSettings s;
        s.passwordHash = bad;
        CoreRig broken(s);
        EXPECT_FALSE(broken.login(1)) << "a broken setting accepts no password, not the built-in one";
    }
    velkan::PasswordHash const made = velkan::PasswordHash::make("p");
    // Writes the hash out as setting text and reads it back, which shows that a generated value
    // can be used in the configuration.
    std::optional<velkan::PasswordHash> const back = velkan::PasswordHash::parse(made.text());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->matches("p"));
    // As the salts differ, two hashes of one password have different texts. Check a password with
    // matches, not by comparing hashes.
    EXPECT_NE(velkan::PasswordHash::make("p").salt, made.salt) << "random salt";
}

TEST(RemoteLinkCore, OnlyTheNewestLoginOpensTheLongConnection) {
    CoreRig rig;
    std::optional<std::int32_t> const first = rig.login(1);
    std::optional<std::int32_t> const second = rig.login(2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    rig.sent.clear();
    rig.closed.clear();
    // The second login replaced the first one's id, so this request is refused although its id was
    // once valid. The clock does not move, so the close comes at once and not after the pause used
    // for logins.
    rig.feed(testkit::kRemoteLongConnection, 3, *first);
    EXPECT_TRUE(
        rig.logged("长连接user_id错误 except:" + std::to_string(*second) + " current:" + std::to_string(*first)));
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{3});
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(rig.core->longConnection().has_value());

    rig.feed(testkit::kRemoteLongConnection, 4, *second);
    ASSERT_TRUE(rig.core->longConnection().has_value());
    EXPECT_EQ(rig.core->longConnection()->socket_id, 4u);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].frame.json, kSuccess);
    EXPECT_EQ(rig.exceptions, (std::vector<std::pair<int, int>>{{121, 1}}));
    EXPECT_FALSE(rig.core->IsAuth()) << "the request only tries the authority";
}

TEST(RemoteLinkCore, NoUserIdOpensALongConnectionBeforeTheFirstLogin) {
    CoreRig rig;
    // Before a login there is no expected id at all. An unset id kept as 0, or some other default,
    // must not be matched by a client that sends that number.
    for (std::int32_t id : {0, 1, 2}) {
        SCOPED_TRACE(id);
        rig.feed(testkit::kRemoteLongConnection, 8, id);
        EXPECT_FALSE(rig.core->longConnection().has_value());
    }
    EXPECT_TRUE(rig.sent.empty());
}

// A client with its long connection on connection 10 after logging in on 9.
struct LongRig : CoreRig {
    LongRig() {
        // This is the rig's first login, so the id is 1234567 and the clock stands at 200 ms when
        // the long connection opens.
        id = *login(9);
        feed(testkit::kRemoteLongConnection, 10, id);
        // Clears the lists that tests compare in full. The log lines, the proven list and the
        // authority counters keep what the setup added, so a test that checks releases sets it to
        // zero itself.
        sent.clear();
        closed.clear();
        exceptions.clear();
    }
    std::int32_t id = 0;
};

TEST(RemoteLinkCore, ABareConnectSparesTheLongConnectionAndTheQueue) {
    LongRig rig;
    VKSdkClientFrame queued;
    queued.msg_type = 2;
    rig.core->InsertNewReq(VKSdkClientFrame(queued));
    rig.core->connectionOpened(11);
    // Single steps instead of drain show the order: the queued request is answered first, then the
    // connect is handled, and neither takes the other's place.
    ASSERT_TRUE(rig.core->runOnce(0));  // the capability request
    ASSERT_TRUE(rig.core->runOnce(0));  // the connect
    EXPECT_TRUE(rig.closed.empty());
    ASSERT_TRUE(rig.core->longConnection().has_value());
    EXPECT_EQ(rig.core->longConnection()->socket_id, 10u);
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_TRUE(rig.logged("出现新的手动控制请求 socket_id:11"));
}

TEST(RemoteLinkCore, ARefusedLongConnectionRequestLeavesTheCurrentOne) {
    struct Case {
        std::string label;
        bool grant;
        bool sameId;
    };
    // Each case has one reason for refusal: the right id without the authority, then the authority
    // with an id that is not the newest login's.
    std::vector<Case> const cases = {{"authority refused", false, true}, {"an old user id", true, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        LongRig rig;
        rig.grant = c.grant;
        rig.feed(testkit::kRemoteLongConnection, 12, c.sameId ? rig.id : rig.id + 1);
        EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{12});
        EXPECT_TRUE(rig.sent.empty());
        EXPECT_TRUE(rig.exceptions.empty());
        ASSERT_TRUE(rig.core->longConnection().has_value());
        EXPECT_EQ(rig.core->longConnection()->socket_id, 10u);
    }
    LongRig refused;
    refused.grant = false;
    refused.feed(testkit::kRemoteLongConnection, 12, refused.id);
    EXPECT_TRUE(refused.logged("获取控制权失败，拒绝此长连接"));
    EXPECT_TRUE(refused.logged("flag:0"));
}

TEST(RemoteLinkCore, ASecondClientThatLogsInDisplacesTheFirst) {
    LongRig rig;
    VKSdkClientFrame stale;
    stale.msg_type = 2;
    std::optional<std::int32_t> const newer = rig.login(20);
    ASSERT_TRUE(newer.has_value());
    // Clears the list after the login, so the closing of connection 10 found below comes from the
    // long connection request. Logging in does not yet displace anyone.
    rig.closed.clear();
    rig.core->InsertNewReq(VKSdkClientFrame(stale));  // queued behind the request below
    rig.feed(testkit::kRemoteLongConnection, 21, *newer);
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{10}) << "the first client's long connection";
    ASSERT_TRUE(rig.core->longConnection().has_value());
    EXPECT_EQ(rig.core->longConnection()->socket_id, 21u);
    EXPECT_TRUE(rig.logged("关闭旧连接:10", common::error));
    EXPECT_EQ(rig.core->queuedFrames(), 0u);
    // A repeated request on the connection that carries it keeps that connection.
    rig.closed.clear();
    rig.feed(testkit::kRemoteLongConnection, 21, *newer);
    EXPECT_TRUE(rig.closed.empty());
    EXPECT_EQ(rig.core->longConnection()->socket_id, 21u);
}

TEST(RemoteLinkCore, ControlRequests) {
    LongRig rig;
    std::vector<std::string> ran;
    // The handler sees the connection number in the frame's socket_id, which the core fills in on
    // receipt. Sending the answer is the handler's own task.
    rig.core->addCommand("PARAM_EXECUTE_LIFT_UP", [&](VKSdkClientFrame const& f, velkan::ControlCmd const& c) {
        ran.push_back(c.cmd_type + "@" + std::to_string(f.socket_id));
        rig.core->SendSuccessResp(f, c);
    });
    // Registering a name again does not replace the first handler; "second" must not appear in
    // ran.
    rig.core->addCommand("PARAM_EXECUTE_LIFT_UP",
                         [&](VKSdkClientFrame const&, velkan::ControlCmd const&) { ran.push_back("second"); });
    std::string const lift = R"({"robot_id":"R1","msg_param":[{"cmd_type":"PARAM_EXECUTE_LIFT_UP"}]})";
    rig.feed(testkit::kRemoteControl, 10, rig.id, lift);
    EXPECT_EQ(ran, std::vector<std::string>{"PARAM_EXECUTE_LIFT_UP@10"});
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].frame.json, kSuccess);

    rig.sent.clear();
    rig.feed(4, 10, rig.id, R"({"msg_param":[{"cmd_type":"PARAM_CHASSIS"}]})");
    EXPECT_TRUE(rig.logged("不支指令:PARAM_CHASSIS", common::warn));
    // A request with two commands is refused as a whole and none of them runs. The number found,
    // here 2, goes into the log line.
    rig.feed(3, 10, rig.id, R"({"msg_param":[{"cmd_type":"A"},{"cmd_type":"B"}]})");
    EXPECT_TRUE(rig.loggedPrefix("不支持多指令 frame_seq:"));
    bool two = false;
    for (auto const& line : rig.lines)
        two = two || line.second.find(" err_param_size=2 err json:\n") != std::string::npos;
    EXPECT_TRUE(two);
    rig.feed(3, 10, rig.id, R"({"msg_param":[]})");
    // The command is known, but a boolean where a speed is expected makes the request invalid, so
    // the handler is not called and nothing is answered.
    rig.feed(3, 10, rig.id, R"({"msg_param":[{"cmd_type":"PARAM_EXECUTE_LIFT_UP","vel_x":true}]})");
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(ran.size(), 1u);

    // The user id is right but the connection is not the long connection, so the request is
    // dropped and its sender closed. Knowing the id is not enough to send commands.
    rig.feed(3, 33, rig.id, lift);
    EXPECT_TRUE(rig.logged("非预期的socket_id:33 预期的id:10"));
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{33});
    EXPECT_EQ(ran.size(), 1u);
}

TEST(RemoteLinkCore, CapabilityIsAnsweredOnAnyConnection) {
    CoreRig rig;
    rig.feed(testkit::kRemoteCapability, 40, 0);
    LongRig with;
    with.feed(testkit::kRemoteCapability, 41, 0);
    // The casts give both pointers the base type, which the braced list needs to deduce a single
    // element type.
    for (CoreRig* r : {static_cast<CoreRig*>(&rig), static_cast<CoreRig*>(&with)}) {
        ASSERT_EQ(r->sent.size(), 1u);
        EXPECT_EQ(r->sent[0].frame.json, kSuccess);
        EXPECT_TRUE(r->closed.empty());
    }
}

TEST(RemoteLinkCore, HeartbeatsKeepNothingAliveWithoutOtherFrames) {
    LongRig rig;
    // These heartbeats come 10, 20 and 30 s after the long connection opened. At exactly 30 s it
    // still stands, so the limit has to be passed and not just reached.
    for (int s = 10; s <= 30; s += 10) {
        rig.clockMs += 10000;
        rig.feed(testkit::kRemoteHeartbeat, 10, rig.id);
        EXPECT_TRUE(rig.core->longConnection().has_value()) << s;
    }
    rig.clockMs += 1000;
    // At 31 s the limit is already passed, yet a heartbeat with a foreign id is turned away before
    // the idle check and so does not end the connection either.
    rig.feed(testkit::kRemoteHeartbeat, 10, rig.id + 1);  // another user id: no refresh
    EXPECT_TRUE(
        rig.logged("当前usr_id:" + std::to_string(rig.id) + " 不等于 帧输入usr_id:" + std::to_string(rig.id + 1)));
    EXPECT_TRUE(rig.core->longConnection().has_value());
    rig.feed(testkit::kRemoteHeartbeat, 10, rig.id);  // 31 s of heartbeats only
    EXPECT_TRUE(rig.logged("长时间无操作 断开连接"));
    EXPECT_FALSE(rig.core->longConnection().has_value());
    EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{10});
    EXPECT_EQ(rig.exceptions, (std::vector<std::pair<int, int>>{{121, 0}}));
    EXPECT_TRUE(rig.sent.empty()) << "heartbeats are never answered";
}

TEST(RemoteLinkCore, ClosedConnectionsAndDisconnectRequests) {
    LongRig rig;
    rig.core->connectionClosed(9);  // the login connection
    rig.drain();
    EXPECT_TRUE(rig.logged("非当前连接"));
    EXPECT_TRUE(rig.core->longConnection().has_value());
    // The report with level 0 is made even though the closed connection was not the long one,
    // which stays open.
    EXPECT_EQ(rig.exceptions, (std::vector<std::pair<int, int>>{{121, 0}}));
    rig.core->connectionClosed(10);
    rig.drain();
    EXPECT_TRUE(rig.logged("当前连接清空"));
    EXPECT_FALSE(rig.core->longConnection().has_value());

    LongRig asked;
    asked.feed(testkit::kRemoteDisconnect, 10, asked.id);
    EXPECT_TRUE(asked.logged("收到断开连接请求"));
    EXPECT_EQ(asked.closed, std::vector<std::uint64_t>{10});
    EXPECT_FALSE(asked.core->longConnection().has_value());
    EXPECT_EQ(asked.exceptions, (std::vector<std::pair<int, int>>{{121, 0}}));
}

TEST(RemoteLinkCore, ADisconnectFromAnotherConnectionClosesOnlyThatOne) {
    struct Case {
        std::string label;
        bool withLong;
    };
    for (Case const& c : std::vector<Case>{{"with a long connection", true}, {"without one", false}}) {
        SCOPED_TRACE(c.label);
        LongRig rig;
        // Closing connection 10 gives the case without a long connection. That closing reports an
        // exception itself, so the list is cleared before the real check.
        if (!c.withLong) {
            rig.core->connectionClosed(10);
            rig.drain();
            rig.exceptions.clear();
        }
        // The authority must be held before the disconnect arrives, or its survival would prove
        // nothing. The release count is then zeroed because opening the long connection may
        // already have added to it.
        ASSERT_TRUE(rig.core->AllocateAuth());
        rig.releases = 0;
        rig.feed(testkit::kRemoteDisconnect, 55, rig.id);
        EXPECT_EQ(rig.closed, std::vector<std::uint64_t>{55});
        EXPECT_EQ(rig.core->longConnection().has_value(), c.withLong);
        EXPECT_TRUE(rig.core->IsAuth()) << "the authority stays with the operator";
        EXPECT_EQ(rig.releases, 0);
        EXPECT_TRUE(rig.exceptions.empty());
        EXPECT_TRUE(rig.loggedPrefix("非预期的socket_id:55"));
    }
}

TEST(RemoteLinkCore, ConnectionEventsAreNeverTakenFromTheWire) {
    for (std::uint32_t type : {0xFFF1u, 0xFFF2u}) {
        SCOPED_TRACE(type);
        LongRig rig;
        ASSERT_TRUE(rig.core->AllocateAuth());
        rig.releases = 0;
        // Sent once from the long connection and once from a stranger. Taken as a connection
        // event, such a frame could make the core treat a live connection as closed and give up
        // the authority.
        rig.feed(type, 10, rig.id);
        rig.feed(type, 66, 0);
        ASSERT_TRUE(rig.core->longConnection().has_value());
        EXPECT_EQ(rig.core->longConnection()->socket_id, 10u);
        EXPECT_TRUE(rig.core->IsAuth());
        EXPECT_EQ(rig.releases, 0);
        EXPECT_TRUE(rig.exceptions.empty());
        EXPECT_TRUE(rig.closed.empty());
        EXPECT_FALSE(rig.logged("非当前连接"));
        EXPECT_TRUE(rig.loggedPrefix("connection event type on the wire dropped"));
    }
}

TEST(RemoteLinkCore, LoginFramesAreLoggedWithoutTheirJson) {
    CoreRig rig;
    // A failed and a successful login are both needed, because each could log its request on a
    // different path.
    rig.login(1, "hunter2-secret");
    rig.login(2);
    for (auto const& line : rig.lines) {
        EXPECT_EQ(line.second.find("hunter2"), std::string::npos) << line.second;
        EXPECT_EQ(line.second.find("Morlek"), std::string::npos) << line.second;
    }
    EXPECT_TRUE(rig.loggedPrefix("msg_type:200010 seq:"));
}

// Builds a control frame without the codec, so that a test can choose the receive time the
// searches compare. Its connection number keeps the default.
VKSdkClientFrame queuedFrame(std::string const& json, std::int64_t ms, std::uint32_t seq) {
    VKSdkClientFrame f;
    f.msg_type = 3;
    f.json = json;
    f.seq = seq;
    f.recv_time = velkan::time_point(std::chrono::milliseconds(ms));
    return f;
}

TEST(RemoteLinkCore, QueueOrderAndSameCommandSearches) {
    CoreRig rig;
    for (std::uint32_t seq : {1u, 2u, 3u}) rig.core->InsertNewReq(queuedFrame("{}", 0, seq));
    for (std::uint32_t seq : {1u, 2u, 3u}) EXPECT_EQ(rig.core->GetLatestFrame()->seq, seq);
    EXPECT_FALSE(rig.core->GetLatestFrame().has_value());

    std::string const move = R"({"msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":"N"}]})";
    // The placeholder is the single capital N in the text, so find hits the speed value. A new
    // command name containing an N would break this.
    auto withSpeed = [&](char n) {
        std::string j = move;
        j[j.find('N')] = n;
        return j;
    };
    rig.core->InsertNewReq(queuedFrame(withSpeed('1'), 1000, 11));
    rig.core->InsertNewReq(queuedFrame(withSpeed('2'), 1020, 12));
    rig.core->InsertNewReq(queuedFrame(R"({"cap":1})", 1030, 13));
    rig.core->InsertNewReq(queuedFrame(withSpeed('3'), 1040, 14));
    // Has the command's name in its text but can't be parsed, and is older than the rest although
    // queued last. It tests what each of the two searches does with such a frame.
    rig.core->InsertNewReq(queuedFrame("PARAM_CHASSIS but no JSON", 500, 15));
    velkan::ControlCmd cmd;
    cmd.cmd_type = "PARAM_CHASSIS";
    {
        // Both searches work directly on the queue passed by reference, so the caller must hold
        // the request lock from the first use to the last.
        std::lock_guard<std::mutex> lock(rig.core->requestLock());
        // Returns the frame received at 1040 ms and takes all three readable frames of the command
        // out of the queue. Of the five frames, 13 and 15 remain.
        velkan::ControlCmdOpt const latest = rig.core->FindLatestSameFrame(cmd, rig.core->requestQueue());
        ASSERT_TRUE(latest.has_value());
        EXPECT_EQ(latest->vel_x, "3");
        EXPECT_EQ(latest->recv_time, velkan::time_point(std::chrono::milliseconds(1040)));
        ASSERT_EQ(rig.core->requestQueue().size(), 2u) << "the capability request and the broken frame stay";
        // Removes frames that name the command and were received before the given time. Frame 15,
        // from 500 ms, goes even though it is not valid JSON; frame 13, from 1030 ms, is also
        // older than 2000 ms but stays because it does not name the command.
        rig.core->RemoveOldSameFrame(cmd, velkan::time_point(std::chrono::milliseconds(2000)),
                                     rig.core->requestQueue());
        ASSERT_EQ(rig.core->requestQueue().size(), 1u);
        EXPECT_EQ(rig.core->requestQueue().front().seq, 13u);
    }
    EXPECT_TRUE(rig.logged("PARAM_CHASSIS 发现最先包 time:" +
                           velkan::TimePoint2Str(velkan::time_point(std::chrono::milliseconds(1040)))));
    EXPECT_TRUE(rig.loggedPrefix("PARAM_CHASSIS 不处理超时包 time:"));
}

TEST(RemoteLinkCore, QueueIsCappedButClosedConnectionsStillEnter) {
    velkan::VelkanSettings settings;
    settings.maxQueuedFrames = 3;
    CoreRig rig(settings);
    // The first three frames fill the queue and the other seven are dropped, so the oldest
    // requests are kept and the newcomers lost.
    for (int i = 0; i < 10; ++i) rig.core->InsertNewReq(queuedFrame("{}", 0, i));
    EXPECT_EQ(rig.core->queuedFrames(), 3u);
    EXPECT_EQ(rig.core->droppedFrames(), 7u);
    int warned = 0;
    // The comparison adds 1 for each line that starts with the text and 0 otherwise.
    for (auto const& line : rig.lines) warned += line.second.rfind("request queue full", 0) == 0;
    EXPECT_EQ(warned, 1) << "logged once a second";
    // A full second later the next dropped frame may be logged again, which makes two warnings in
    // the log overall.
    rig.clockMs += 1000;
    rig.core->InsertNewReq(queuedFrame("{}", 0, 99));
    // A close event passes the cap and brings the queue to four. If it were dropped, the core
    // would go on holding a long connection that no longer exists.
    rig.core->connectionClosed(5);
    EXPECT_EQ(rig.core->queuedFrames(), 4u);
    warned = 0;
    for (auto const& line : rig.lines) warned += line.second.rfind("request queue full", 0) == 0;
    EXPECT_EQ(warned, 2);
}

TEST(RemoteLinkCore, WaitEndsAtOnceWhenAFrameIsQueued) {
    CoreRig rig;
    // The wait runs on real time: it ends after 50 ms although the rig's clock stands still.
    EXPECT_FALSE(rig.core->WaitNewControlReq(50));
    // The delay gives the main thread time to be waiting before the frame arrives. The 10000 ms
    // below is an upper bound and is not spent.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.core->InsertNewReq(queuedFrame("{}", 0, 1));
    });
    EXPECT_TRUE(rig.core->WaitNewControlReq(10000));
    // The thread uses the rig, so it has to end before the rig is destroyed.
    late.join();
}

TEST(RemoteLinkCore, WorkerStartsOnceAndStopsWhenAsked) {
    CoreRig rig;
    rig.core->start();
    // A second start while the worker runs must change nothing. Start works again after stop, so
    // the core can be restarted without being rebuilt.
    rig.core->start();
    EXPECT_TRUE(rig.core->running());
    rig.core->stop();
    EXPECT_FALSE(rig.core->running());
    rig.core->start();
    EXPECT_TRUE(rig.core->running());
    rig.core.reset();  // the destructor joins the worker mid-wait
    SUCCEED();
}

}  // namespace
