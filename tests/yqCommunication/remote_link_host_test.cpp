// The delivered module's remote link (protocol 16) on 127.0.0.1 with the real logger: the test kit's
// remote client logs in, opens its long connection, asks capabilities, sends heartbeats and
// disconnects; a bare connect spares the long connection, a newer client displaces it, and without a
// module that grants the authority every long connection is refused. The log file never holds the
// password.

#include <QString>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "kit/remote_link_client.h"
#include "yqCommon/ClassFactory.h"
#include "yqFramework/ModuleFactories.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;
using testkit::RemoteLinkClient;

std::atomic<int> g_remoteAuthAsks{0};
std::atomic<int> g_remoteAuthReleases{0};

// Stands in for the dispatch task controller: grants the manual-control authority whenever asked.
class RemoteAuthGrant : public framework::ModuleImpl {
public:
    explicit RemoteAuthGrant(QString const& name) : framework::ModuleImpl(name) {
        register_interface("allocate_auth", &RemoteAuthGrant::allocate, this);
        register_interface("release_auth", &RemoteAuthGrant::release, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void allocate(bool& granted) {
        ++g_remoteAuthAsks;
        granted = true;
    }
    void release(bool& /*released*/) { ++g_remoteAuthReleases; }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_remoteAuthRegistrar(
    "RemoteAuthGrant", [](QString const& name) -> framework::ModuleImpl* { return new RemoteAuthGrant(name); });

std::string const kRemotePassword = "Morlek@802731";

class RemoteLinkConnection : public HostTest {
protected:
    void TearDown() override {
        HostTest::TearDown();
        if (framework::ModuleLoader::contains("RemoteAuthGrant")) framework::ModuleLoader::unload("RemoteAuthGrant");
    }
    void startLink(bool grant, std::string const& extra = "") {
        if (grant) {
            ASSERT_EQ(framework::ModuleLoader::load("RemoteAuthGrant", QString()), 0);
        }
        port_ = testkit::freeTcpPort();
        std::string const ini = "[Comm]\nhost=127.0.0.1\nport=" + std::to_string(port_) +
                                "\ntype=2\nmode=2\nprotocol=16\npattern=5\n" + extra;
        start(ini, "R9");
    }
    bool hasException(int code, int level) const {
        for (auto const& e : commtest::exceptions()) {
            if (e.first == code && e.second == level) return true;
        }
        return false;
    }
    // Opens a long connection for a fresh login on client; the success answer's JSON.
    std::string openLong(RemoteLinkClient& client, std::int32_t id) {
        if (!client.connectTo(port_)) return "no connection";
        client.send(testkit::remoteFrame(testkit::kRemoteLongConnection, 1, id, "{}"));
        std::optional<testkit::RemoteFrameFields> const answer = client.readFrame();
        return answer ? answer->json : "no answer";
    }
    int port_ = 0;
};

std::string const kRemoteSuccess = R"({"robot_id":"R9","msg_param":[{"code":"0","errinfo":"success"}]})";

TEST_F(RemoteLinkConnection, LoginLongConnectionCapabilitiesHeartbeatsAndDisconnect) {
    startLink(true);
    std::string code;
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "root", kRemotePassword, &code);
    ASSERT_TRUE(id.has_value()) << "errCode " << code << "\n" << commhost::logText();
    EXPECT_GE(*id, 2);

    RemoteLinkClient client;
    EXPECT_EQ(openLong(client, *id), kRemoteSuccess);
    ASSERT_TRUE(waitUntil([&] { return hasException(121, 1); }));

    // Three capability requests in one write: three answers, each with its request's header.
    std::string const three = testkit::remoteFrame(testkit::kRemoteCapability, 1, *id, "{}") +
                              testkit::remoteFrame(testkit::kRemoteCapability, 2, *id, "{ }") +
                              testkit::remoteFrame(testkit::kRemoteCapability, 3, *id, "{  }");
    ASSERT_TRUE(client.send(three));
    for (std::uint16_t jsonLen : {2, 3, 4}) {
        std::optional<testkit::RemoteFrameFields> const answer = client.readFrame();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->msg_type, testkit::kRemoteCapability);
        EXPECT_EQ(answer->json_len, jsonLen) << "the answer keeps the request's JSON length";
        EXPECT_EQ(answer->json, kRemoteSuccess);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteHeartbeat, 10 + i, *id, "{}")));

    // A bare connect spares the long connection.
    RemoteLinkClient scanner;
    ASSERT_TRUE(scanner.connectTo(port_));
    scanner.close();
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteCapability, 20, *id, "{}")));
    std::optional<testkit::RemoteFrameFields> const still = client.readFrame();
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->json, kRemoteSuccess);

    commtest::clearSeams();
    ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteDisconnect, 21, *id, "{}")));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(waitUntil([&] { return hasException(121, 0); }));
}

TEST_F(RemoteLinkConnection, ANewerClientDisplacesTheFirst) {
    startLink(true);
    std::optional<std::int32_t> const first = RemoteLinkClient::login(port_, "root", kRemotePassword);
    ASSERT_TRUE(first.has_value());
    RemoteLinkClient a;
    ASSERT_EQ(openLong(a, *first), kRemoteSuccess);
    std::optional<std::int32_t> const second = RemoteLinkClient::login(port_, "root", kRemotePassword);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    RemoteLinkClient stale;
    EXPECT_EQ(openLong(stale, *first), "no answer") << "the older login's id opens nothing";
    EXPECT_FALSE(a.waitClosed(300)) << "a refused request leaves the long connection";
    RemoteLinkClient b;
    EXPECT_EQ(openLong(b, *second), kRemoteSuccess);
    EXPECT_TRUE(a.waitClosed());
}

TEST_F(RemoteLinkConnection, WithoutTheAuthorityEveryLongConnectionIsRefused) {
    startLink(false);
    std::optional<std::int32_t> const id = RemoteLinkClient::login(port_, "root", kRemotePassword);
    ASSERT_TRUE(id.has_value());
    RemoteLinkClient client;
    EXPECT_EQ(openLong(client, *id), "no answer");
    EXPECT_TRUE(client.waitClosed());
    EXPECT_FALSE(hasException(121, 1));
}

TEST_F(RemoteLinkConnection, NoLogLineHoldsThePasswordAndBadFramesCloseTheirConnection) {
    startLink(true);
    std::string code;
    EXPECT_FALSE(RemoteLinkClient::login(port_, "root", "Wrong-Secret-77", &code).has_value());
    EXPECT_EQ(code, "1");
    ASSERT_TRUE(RemoteLinkClient::login(port_, "root", kRemotePassword).has_value());
    for (std::uint32_t msgLen : {12u, (1u << 20) + 1}) {
        RemoteLinkClient bad;
        ASSERT_TRUE(bad.connectTo(port_));
        ASSERT_TRUE(bad.send(testkit::remoteFrame(testkit::kRemoteCapability, 1, 0, "", "", 0, msgLen)));
        EXPECT_TRUE(bad.waitClosed()) << msgLen;
    }
    // The logger writes on its own thread: wait for the refused login's line, then read every file.
    auto readLogs = [] {
        std::string all;
        for (char const* name : {"/log/comm.log", "/log/VkRemote.log"}) {
            std::ifstream in(commhost::folder() + name, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    };
    ASSERT_TRUE(waitUntil([&] {
        std::string const all = readLogs();
        return all.find("登录请求 user:root usrid:0") != std::string::npos &&
               all.find("closed: its data can never form a message") != std::string::npos;
    })) << readLogs();
    std::string const all = readLogs();
    EXPECT_EQ(all.find(kRemotePassword), std::string::npos);
    EXPECT_EQ(all.find("Wrong-Secret-77"), std::string::npos);
    EXPECT_NE(all.find("closed: its data can never form a message"), std::string::npos);
}

// Login frames from a stranger before any login, each JSON text one the parser must read within its own
// bytes: a UTF-8 sequence cut by the end of the text (the library's own encoding check read up to three
// bytes past the frame's JSON, a heap-buffer-overflow under the sanitizer build) and a number its exact
// conversion read through undefined behaviour (0e63). Each is refused like a wrong password, and the
// link still logs the operator in afterwards.
TEST_F(RemoteLinkConnection, HostileLoginTextsAreRefusedAndTheLinkServesTheNextLogin) {
    struct Case {
        char const* label;
        std::string json;
    };
    std::vector<Case> const cases = {
        {"sequence cut by the end", std::string(R"({"cmd":"login","username":"root","password":"x)") + '\xF0'},
        {"three-byte sequence cut by the end",
         std::string(R"({"cmd":"login","username":"root","password":"x)") + '\xE2'},
        {"zero with a large exponent", R"({"cmd":"login","username":"root","password":0e63})"},
    };
    startLink(true);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        RemoteLinkClient client;
        ASSERT_TRUE(client.connectTo(port_));
        ASSERT_TRUE(client.send(testkit::remoteFrame(testkit::kRemoteLogin, 1, 0, c.json)));
        std::optional<testkit::RemoteFrameFields> const answer = client.readFrame();
        ASSERT_TRUE(answer.has_value()) << commhost::logText();
        EXPECT_EQ(testkit::remoteJsonString(answer->json, "errCode"), "1");
        EXPECT_TRUE(client.waitClosed());
    }
    EXPECT_TRUE(RemoteLinkClient::login(port_, "root", kRemotePassword).has_value()) << commhost::logText();
}

TEST_F(RemoteLinkConnection, ConfiguredUserAndPasswordHashReplaceTheBuiltInPair) {
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:secret-pass
    //   -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:10000 PBKDF2
    startLink(true,
              "[VelkanRemote]\nuser=operator\npassword_hash=pbkdf2-sha256$10000$00112233445566778899aabbccddeeff$"
              "6D:AC:C0:35:68:24:97:3F:4B:A4:F4:CA:3F:30:DD:36:BF:45:E5:F2:FC:A7:B2:2B:D4:A9:F9:3A:4E:3D:04:4F\n");
    std::string code;
    EXPECT_FALSE(RemoteLinkClient::login(port_, "root", kRemotePassword, &code).has_value());
    EXPECT_EQ(code, "1");
    EXPECT_TRUE(RemoteLinkClient::login(port_, "operator", "secret-pass").has_value());
}

}  // namespace
