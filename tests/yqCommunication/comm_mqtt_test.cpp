// The MQTT node of the real libyqComm.so against a real mosquitto broker on a free port of 127.0.0.1,
// bound to the echo handler "TCS" of comm_seams.h; the other side is a plain libmosquitto client.

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>

#include <mutex>
#include <string>
#include <vector>

#include "build_paths.h"
#include "comm_seams.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "kit/test_paths.h"
#include "mqtt_peer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommunication/node/VosMqttClient.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/config/RobotConfig.h"

namespace {

using commtest::waitUntil;

// The pair is subscribe first, publish second. Modes 1 and 2 mirror each other, so two ends with
// one uuid talk to each other. Mode 3 has no topics, which the refusal tests further down rely on,
// and an empty uuid simply leaves "agv" without a number.
TEST(CommMqttTopics, ModeAndUuidChooseTheTopics) {
    struct Case {
        char const* label;
        int mode;
        char const* uuid;
        char const* subscribe;
        char const* publish;
    };
    for (Case const c : {Case{"mode 1", 1, "7", "/docker_json/agv7/response", "/docker_json/agv7/request"},
                         Case{"mode 2", 2, "7", "/docker_json/agv7/request", "/docker_json/agv7/response"},
                         Case{"mode 3", 3, "7", "", ""},
                         Case{"empty uuid", 2, "", "/docker_json/agv/request", "/docker_json/agv/response"}}) {
        SCOPED_TRACE(c.label);
        auto const topics = comm::VosMqttClient::topicsFor(c.mode, c.uuid);
        EXPECT_EQ(topics.first, c.subscribe);
        EXPECT_EQ(topics.second, c.publish);
    }
}

// A plain libmosquitto client on its own network thread: publishes and records what arrives.
using Peer = commtest::MqttPeer;

// Looks for the exact text, so the probes of waitSubscribed do not disturb the count of a request.
int countReceived(std::string const& text) {
    int n = 0;
    for (auto const& r : commtest::received()) n += r == text ? 1 : 0;
    return n;
}

// Searches the recorded pairs of code and level. In these tests 111 with level 1 goes with a lost
// link, and 111 with level 0 with its return.
bool sawException(int code, int level) {
    for (auto const& e : commtest::exceptions())
        if (e.first == code && e.second == level) return true;
    return false;
}

class CommTransportMqtt : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs; its check for
        // a loaded module covers that case.
        if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT tests skipped";
        commtest::clearRecorded();
        // Chosen before the broker exists, because broker, INI file and peer must all use the same
        // number.
        port_ = testkit::freeTcpPort();
    }

    // Some tests also call this in mid-test to change the configuration. A second run finds no
    // module and does nothing harmful, so the automatic call at the end may follow.
    void TearDown() override {
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        // start() stores "Base" in the reader shared by the whole process; left there, robot 7
        // would carry over into other tests.
        reader.removeConfigByCode(QStringLiteral("Base"));
    }

    // One MQTT connection of the echo handler (protocol 0) for robot 7.
    void start(int mode, std::string const& extra = "") {
        // extra lands behind the last key of [Comm], the one section, so its lines become settings
        // of this connection. Each must end with a newline if another follows.
        EXPECT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                       "[Comm]\nhost=127.0.0.1\nport=" + std::to_string(port_) +
                                           "\ntype=5\nprotocol=0\nmode=" + std::to_string(mode) + "\n" + extra));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        // The uuid must be stored before initialize, as the node takes its topics from it: 7 gives
        // "/docker_json/agv7/...".
        stRobotConfig base;
        base.uuid = "7";
        reader.setConfigByCode(QStringLiteral("Base"), base);
        ASSERT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        testing::internal::GetCapturedStdout();
    }

    // Publishes probes until the node's subscription carries them to the handler.
    bool waitSubscribed(Peer& peer, std::string const& topic) {
        // A broker drops a message that is not retained when nobody subscribes to the topic yet,
        // so one probe could be lost for good. Each round publishes again and waits 200 ms, for 15
        // s in all, which also leaves room for a slow reconnect. Several probes may reach the
        // handler and be echoed.
        return waitUntil(
            [&] {
                peer.publish(topic, "probe");
                return waitUntil([] { return countReceived("probe") > 0; }, 200);
            },
            15000);
    }

    testkit::TempDir dir_;
    int port_ = 0;
};

TEST_F(CommTransportMqtt, RequestReachesTheHandlerOnceAndTheAnswerComesBackAtQos2) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    start(2);
    Peer peer(port_, "/docker_json/agv7/response");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    // The request below is sent once, so the node's subscription has to be proven first.
    ASSERT_TRUE(waitSubscribed(peer, "/docker_json/agv7/request"));
    peer.publish("/docker_json/agv7/request", "{\"task\":1}");
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : peer.messages())
            if (m.payload == "{\"task\":1}") return true;
        return false;
    }));
    QThread::msleep(300);  // a duplicate would arrive within this
    // The handler echoes for three modes, but one connection of mode 2 exists, so one request must
    // give one answer.
    EXPECT_EQ(countReceived("{\"task\":1}"), 1);
    int answers = 0;
    for (auto const& m : peer.messages()) {
        // The echoes of the probes arrive on the same topic and are left out.
        if (m.payload != "{\"task\":1}") continue;
        ++answers;
        EXPECT_EQ(m.topic, "/docker_json/agv7/response");
        // A subscriber gets the lower of the publishing and the subscribing level, so a 2 here
        // proves that the node published at 2.
        EXPECT_EQ(m.qos, 2);
        EXPECT_FALSE(m.retain);
    }
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(commtest::hasLog("sub topic: /docker_json/agv7/request"));
    EXPECT_TRUE(commtest::hasLog("VosMqttClient: anonymous broker login (no username set)"));
}

// Two stages of recovery are told apart by counting one log line: five quick attempts, then one
// attempt per reconnect_interval.
TEST_F(CommTransportMqtt, BrokerLossGivesFiveReconnectsThenTheSlowRetryComesBack) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    start(2, "reconnect_interval=4\n");
    // This status line is the sign of an established link throughout these tests.
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("当前状态值：2"); }));
    // The stop has to come after the link is up, otherwise the test would see a failed first
    // connect instead of a loss.
    broker.stop();
    ASSERT_TRUE(waitUntil([] { return commtest::countLog("Mqtt开始重连") >= 5; }));
    EXPECT_EQ(commtest::countLog("Mqtt开始重连"), 5);  // the slow retry waits 4 s
    EXPECT_TRUE(sawException(111, 1));
    EXPECT_TRUE(commtest::hasLog("有错误发生256"));

    ASSERT_TRUE(broker.start());
    // The peer reaches the broker by itself, so a probe that arrives at the handler shows that the
    // node has returned and subscribed anew.
    Peer peer(port_, "/docker_json/agv7/response");
    ASSERT_TRUE(waitSubscribed(peer, "/docker_json/agv7/request"));
    // Five quick attempts and at least one slow one.
    EXPECT_GE(commtest::countLog("Mqtt开始重连"), 6);
    EXPECT_TRUE(sawException(111, 0));
}

TEST_F(CommTransportMqtt, OnlyTheRightCredentialsConnectAndNoneAreLogged) {
    testkit::MosquittoBroker broker(dir_.path(), port_, {"robot7", "s3cret-pw", "", ""});
    ASSERT_TRUE(broker.start());
    {
        // An interval of 60 s keeps the slow retry out of this round.
        start(2, "username=robot7\npassword=wrong-pw\nreconnect_interval=60\n");
        // Either number counts as the broker's refusal of the login.
        ASSERT_TRUE(waitUntil([] { return commtest::hasLog("有错误发生5") || commtest::hasLog("有错误发生4"); }));
        EXPECT_FALSE(commtest::hasLog("当前状态值：2"));
        // Unloads the module so that the next start() reads the new password from a fresh file.
        TearDown();
    }
    commtest::clearRecorded();
    start(2, "username=robot7\npassword=s3cret-pw\n");
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("当前状态值：2"); }));
    for (auto const& line : commtest::logs()) {
        EXPECT_EQ(line.text.find("s3cret-pw"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("wrong-pw"), std::string::npos) << line.text;
    }
}

// The broker keeps one certificate throughout while the node's ca_file changes. A link may come up
// just with the authority that signed it; the other three settings must fail without falling back
// to a plain link.
TEST_F(CommTransportMqtt, TlsLinkConnectsOnlyToTheBrokerItsAuthoritySigned) {
    testkit::MosquittoBroker::TlsFiles tls;
    testkit::MosquittoBroker::TlsFiles stranger;
    if (!testkit::MosquittoBroker::makeTlsFiles(dir_.file("tls"), &tls) ||
        !testkit::MosquittoBroker::makeTlsFiles(dir_.file("stranger"), &stranger)) {
        GTEST_SKIP() << "the openssl tool cannot make a certificate here: MQTT TLS test skipped";
    }
    testkit::MosquittoBroker broker(dir_.path(), port_, {"", "", tls.certFile, tls.keyFile});
    ASSERT_TRUE(broker.start());

    // The broker's own authority: the link comes up and carries a request and its answer.
    start(2, "ca_file=" + tls.caFile + "\n");
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("当前状态值：2"); }));
    EXPECT_FALSE(commtest::hasLog("VosMqttClient: plain link without TLS (no ca_file set)"));
    {
        // The listener speaks TLS to everyone, so the peer needs the authority file as well.
        Peer peer(port_, "/docker_json/agv7/response", tls.caFile);
        ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
        ASSERT_TRUE(waitSubscribed(peer, "/docker_json/agv7/request"));
        peer.publish("/docker_json/agv7/request", "{\"over\":\"tls\"}");
        EXPECT_TRUE(waitUntil([&] {
            for (auto const& m : peer.messages())
                if (m.payload == "{\"over\":\"tls\"}") return m.topic == "/docker_json/agv7/response";
            return false;
        }));
    }
    TearDown();

    struct Case {
        char const* label;
        std::string extra;
        std::string failure;
    };
    // The first two fail during the connection attempt and log the same code. The missing file
    // already fails when TLS is set up, and its line names the path. The texts are compared as
    // prefixes, so a reason may follow.
    for (Case const& c : {Case{"another authority", "ca_file=" + stranger.caFile + "\n", "有错误发生256"},
                          Case{"plain link to a TLS listener", "", "有错误发生256"},
                          Case{"missing authority file", "ca_file=" + dir_.file("absent.crt") + "\n",
                               "Mqtt TLS设置失败: " + dir_.file("absent.crt")}}) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        // The long interval holds the count at the quick attempts while the checks run.
        start(2, c.extra + "reconnect_interval=60\n");
        EXPECT_TRUE(waitUntil([&] { return commtest::hasLogPrefix(c.failure); }));
        // Every immediate reconnect is refused the same way; the link never comes up.
        EXPECT_TRUE(waitUntil([] { return commtest::countLog("Mqtt开始重连") >= 5; }));
        EXPECT_FALSE(commtest::hasLog("当前状态值：2"));
        EXPECT_TRUE(sawException(111, 1));
        // start() loads the module again on the next pass, so the present one has to be gone.
        TearDown();
    }
}

TEST_F(CommTransportMqtt, ModeWithoutTopicsRefusesEverySendWithAnEmptyMessage) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    start(3);
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("Mqtt sub失败"); }));
    // The 3 is the work mode and picks this connection. The call returns 0 although nothing can be
    // published; the refusal shows up later, in the log and at the handler.
    EXPECT_EQ(framework::ModuleImpl::call(YQ_SENDER, "tcs_send", std::string("lost"), 3), 0);
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("pub失败"); }));
    ASSERT_TRUE(waitUntil([] { return countReceived("") == 1; }));
    EXPECT_TRUE(commtest::hasLog("pub数据lost"));
}

// A refused publication reaches the handler as an empty message but does not count as activity: the
// silence since the start still ends in the offline check.
TEST_F(CommTransportMqtt, RefusedPublicationDoesNotRestartTheActivityTimer) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    start(3, "online_check_proto=0\nonline_check_time=20\n");
    ASSERT_TRUE(waitUntil([] { return commtest::hasLog("Mqtt sub失败"); }));
    commtest::advanceClockMs(15000);
    EXPECT_EQ(framework::ModuleImpl::call(YQ_SENDER, "tcs_send", std::string("lost"), 3), 0);
    ASSERT_TRUE(waitUntil([] { return countReceived("") == 1; }));
    // 15 s of silence is still below the limit of 20, so an early report would be wrong.
    EXPECT_FALSE(commtest::hasLogPrefix("detected: TCS offline"));
    commtest::advanceClockMs(10000);  // 25 s since the start, 10 s since the refusal
    // Had the refusal restarted the timer, 10 s of 20 would have passed and this line would not
    // come.
    EXPECT_TRUE(waitUntil([] { return commtest::hasLog("detected: TCS offline, reconnect!"); }));
}

TEST_F(CommTransportMqtt, RetainedRequestsAreNotRunAgain) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    {
        // The empty topic means that this peer just publishes; the last argument of publish below
        // marks the message as retained.
        Peer old(port_, "");
        ASSERT_TRUE(waitUntil([&] { return old.connected(); }));
        old.publish("/docker_json/agv7/request", "stale", true);
        // Gives the message time to reach the broker before the peer is destroyed at the end of
        // the block.
        QThread::msleep(200);
    }
    // Started after the retained message is stored, so the broker hands it over as soon as the
    // node subscribes.
    start(2);
    Peer peer(port_, "");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    ASSERT_TRUE(waitSubscribed(peer, "/docker_json/agv7/request"));
    // A probe has come through by now, so the subscription works. Together with the log line
    // below, this shows that the old request did arrive and was dropped, not that it was never
    // sent.
    EXPECT_EQ(countReceived("stale"), 0);
    EXPECT_TRUE(commtest::hasLogPrefix("Mqtt忽略保留消息: /docker_json/agv7/request"));
}

}  // namespace
