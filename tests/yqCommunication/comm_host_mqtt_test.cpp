// The delivered module's MQTT node against a mosquitto broker the test starts on a free port of
// 127.0.0.1: reconnects after the broker goes away and comes back, a login with a user and password
// (only the right ones connect, neither is ever written to the log file), TLS (only the broker whose
// authority the node trusts), one answer at QoS 2 per request, a mode without topics, retained
// requests, and hostile publishers. The echo handler "TCS" answers; the node's states are read from the log
// file and the exceptions from "CommRecorder".

#include <chrono>
#include <string>
#include <thread>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "mqtt_peer.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

bool mqttHostSawException(int code, int level) {
    for (auto const& e : commtest::exceptions()) {
        if (e.first == code && e.second == level) return true;
    }
    return false;
}

bool mqttHostHeard(std::string const& text) {
    for (auto const& r : commtest::received()) {
        if (r == text) return true;
    }
    return false;
}

class CommMqttDelivered : public HostTest {
protected:
    void SetUp() override {
        if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT tests skipped";
        HostTest::SetUp();
        port_ = testkit::freeTcpPort();
    }

    // One MQTT connection of the echo handler (protocol 0) for robot 7, answering requests (mode 2).
    void startMqtt(std::string const& extra = "") {
        start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(port_) + "\ntype=5\nprotocol=0\nmode=2\n" + extra, "7");
    }

    // Stops the module and sets a new log mark, so the next start reads only its own lines.
    void restart() {
        stop();
        commtest::clearSeams();
        commhost::markLog();
    }

    // Publishes probes until the node's subscription carries them to the handler.
    static bool waitSubscribed(commtest::MqttPeer& peer) {
        return waitUntil(
            [&] {
                peer.publish("/docker_json/agv7/request", "probe");
                return waitUntil([] { return mqttHostHeard("probe"); }, 200);
            },
            15000);
    }

    int port_ = 0;
};

TEST_F(CommMqttDelivered, BrokerLossGivesFiveReconnectsThenTheSlowRetryComesBack) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    startMqtt("reconnect_interval=4\n");
    ASSERT_TRUE(commhost::waitLog("当前状态值：2")) << commhost::logText();
    EXPECT_TRUE(commhost::waitLog("VosMqttClient: anonymous broker login (no username set)"));
    broker.stop();
    ASSERT_TRUE(waitUntil([] { return commhost::countLog("Mqtt开始重连") >= 5; }, 15000)) << commhost::logText();
    EXPECT_EQ(commhost::countLog("Mqtt开始重连"), 5);  // the slow retry waits 4 s
    EXPECT_TRUE(waitUntil([] { return mqttHostSawException(111, 1); }));
    EXPECT_TRUE(commhost::waitLog("有错误发生256"));

    // The broker comes back: the slow retry connects and the node serves again.
    ASSERT_TRUE(broker.start());
    commtest::MqttPeer peer(port_, "/docker_json/agv7/response");
    ASSERT_TRUE(waitSubscribed(peer));
    // The retry's line is queued for the logger's thread before it connects: waited for, not read at once.
    EXPECT_TRUE(waitUntil([] { return commhost::countLog("Mqtt开始重连") >= 6; })) << commhost::logText();
    EXPECT_TRUE(mqttHostSawException(111, 0));
    peer.publish("/docker_json/agv7/request", "{\"back\":1}");
    EXPECT_TRUE(waitUntil([&] {
        for (auto const& m : peer.messages()) {
            if (m.payload == "{\"back\":1}") return true;
        }
        return false;
    }));
}

TEST_F(CommMqttDelivered, OnlyTheRightCredentialsConnectAndNoneAreLogged) {
    testkit::MosquittoBroker broker(dir_.path(), port_, {"robot7", "s3cret-pw", "", ""});
    ASSERT_TRUE(broker.start());
    startMqtt("username=robot7\npassword=wrong-pw\nreconnect_interval=60\n");
    ASSERT_TRUE(waitUntil([] {
        return commhost::countLog("有错误发生5") > 0 || commhost::countLog("有错误发生4") > 0;
    })) << commhost::logText();
    EXPECT_EQ(commhost::countLog("当前状态值：2"), 0);
    std::string const refused = commhost::logText();

    restart();
    startMqtt("username=robot7\npassword=s3cret-pw\n");
    ASSERT_TRUE(commhost::waitLog("当前状态值：2")) << commhost::logText();
    commtest::MqttPeer anonymous(port_, "/docker_json/agv7/response");
    // The broker refuses the anonymous peer, so the robot's link is the only one that got in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(anonymous.connected());
    for (std::string const& text : {refused, commhost::logText()}) {
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
        EXPECT_EQ(text.find("wrong-pw"), std::string::npos);
    }
}

TEST_F(CommMqttDelivered, TlsLinkConnectsOnlyToTheBrokerItsAuthoritySigned) {
    testkit::MosquittoBroker::TlsFiles tls;
    testkit::MosquittoBroker::TlsFiles stranger;
    if (!testkit::MosquittoBroker::makeTlsFiles(dir_.file("tls"), &tls) ||
        !testkit::MosquittoBroker::makeTlsFiles(dir_.file("stranger"), &stranger)) {
        GTEST_SKIP() << "the openssl tool cannot make a certificate here: MQTT TLS test skipped";
    }
    testkit::MosquittoBroker broker(dir_.path(), port_, {"", "", tls.certFile, tls.keyFile});
    ASSERT_TRUE(broker.start());

    // The broker's own authority: the link comes up and carries a request and its answer.
    startMqtt("ca_file=" + tls.caFile + "\n");
    ASSERT_TRUE(commhost::waitLog("当前状态值：2")) << commhost::logText();
    EXPECT_EQ(commhost::countLog("VosMqttClient: plain link without TLS (no ca_file set)"), 0);
    {
        commtest::MqttPeer peer(port_, "/docker_json/agv7/response", tls.caFile);
        ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
        ASSERT_TRUE(waitSubscribed(peer));
        peer.publish("/docker_json/agv7/request", "{\"over\":\"tls\"}");
        EXPECT_TRUE(waitUntil([&] {
            for (auto const& m : peer.messages()) {
                if (m.payload == "{\"over\":\"tls\"}") return m.topic == "/docker_json/agv7/response";
            }
            return false;
        }));
    }

    struct Case {
        char const* label;
        std::string extra;
        std::string failure;
    };
    for (Case const& c : {Case{"another authority", "ca_file=" + stranger.caFile + "\n", "有错误发生256"},
                          Case{"plain link to a TLS listener", "", "有错误发生256"},
                          Case{"missing authority file", "ca_file=" + dir_.file("absent.crt") + "\n",
                               "Mqtt TLS设置失败: " + dir_.file("absent.crt")}}) {
        SCOPED_TRACE(c.label);
        restart();
        startMqtt(c.extra + "reconnect_interval=60\n");
        EXPECT_TRUE(commhost::waitLogPrefix(c.failure)) << commhost::logText();
        // Every immediate reconnect is refused the same way; the link never comes up.
        EXPECT_TRUE(waitUntil([] { return commhost::countLog("Mqtt开始重连") >= 5; }, 15000)) << commhost::logText();
        EXPECT_EQ(commhost::countLog("当前状态值：2"), 0);
        EXPECT_TRUE(waitUntil([] { return mqttHostSawException(111, 1); }));
    }
}

TEST_F(CommMqttDelivered, RequestReachesTheHandlerOnceAndTheAnswerComesBackAtQos2) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    startMqtt();
    commtest::MqttPeer peer(port_, "/docker_json/agv7/response");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    ASSERT_TRUE(waitSubscribed(peer));
    peer.publish("/docker_json/agv7/request", "{\"task\":1}");
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : peer.messages()) {
            if (m.payload == "{\"task\":1}") return true;
        }
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a duplicate would arrive within this
    int heard = 0;
    for (auto const& r : commtest::received()) heard += r == "{\"task\":1}";
    EXPECT_EQ(heard, 1);
    int answers = 0;
    for (auto const& m : peer.messages()) {
        if (m.payload != "{\"task\":1}") continue;
        ++answers;
        EXPECT_EQ(m.topic, "/docker_json/agv7/response");
        EXPECT_EQ(m.qos, 2);
        EXPECT_FALSE(m.retain);
    }
    EXPECT_EQ(answers, 1);
}

TEST_F(CommMqttDelivered, ModeWithoutTopicsRefusesEverySendWithAnEmptyMessage) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(port_) + "\ntype=5\nprotocol=0\nmode=3\n", "7");
    ASSERT_TRUE(commhost::waitLog("Mqtt sub失败")) << commhost::logText();
    EXPECT_EQ(call("tcs_send", std::string("lost"), 3), 0);
    ASSERT_TRUE(commhost::waitLog("pub失败")) << commhost::logText();
    ASSERT_TRUE(waitUntil([] { return mqttHostHeard(""); }));
    EXPECT_TRUE(commhost::waitLog("pub数据lost")) << commhost::logText();
}

TEST_F(CommMqttDelivered, RetainedRequestsAreNotRunAgain) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    {
        commtest::MqttPeer old(port_, "");
        ASSERT_TRUE(waitUntil([&] { return old.connected(); }));
        old.publish("/docker_json/agv7/request", "stale", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    startMqtt();
    commtest::MqttPeer peer(port_, "");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    ASSERT_TRUE(waitSubscribed(peer));
    EXPECT_FALSE(mqttHostHeard("stale"));
    EXPECT_TRUE(commhost::waitLogPrefix("Mqtt忽略保留消息: /docker_json/agv7/request")) << commhost::logText();
}

TEST_F(CommMqttDelivered, HostilePublishersNeitherCrashNorStallTheNode) {
    testkit::MosquittoBroker broker(dir_.path(), port_);
    ASSERT_TRUE(broker.start());
    startMqtt();
    commtest::MqttPeer peer(port_, "/docker_json/agv7/response");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    ASSERT_TRUE(waitSubscribed(peer));
    std::string const topic = "/docker_json/agv7/request";

    // Oversized: refused before the handler, with one short line.
    std::string const huge(8u << 20, 'h');
    ASSERT_TRUE(peer.publish(topic, huge));
    // Binary, empty and cut texts, and a topic of 60,000 bytes nobody subscribed to.
    ASSERT_TRUE(peer.publish(topic, std::string("\0\xff\xfe{\"task\":", 9)));
    ASSERT_TRUE(peer.publish(topic, ""));
    ASSERT_TRUE(peer.publish(std::string(60000, 't'), "elsewhere"));
    // A flood of 2,000 requests at QoS 0.
    int sent = 0;
    for (int i = 0; i < 2000; ++i) sent += peer.publish(topic, "flood " + std::to_string(i), false, 0) ? 1 : 0;
    ASSERT_GT(sent, 0);
    // The node still answers a request after all of it.
    ASSERT_TRUE(commhost::waitLogPrefix("Mqtt message of 8388608 bytes", 20000)) << commhost::logText().substr(0, 4096);
    ASSERT_TRUE(waitUntil(
        [&] {
            peer.publish(topic, "{\"after\":1}");
            return waitUntil([] { return mqttHostHeard("{\"after\":1}"); }, 300);
        },
        20000));
    for (auto const& r : commtest::received()) {
        EXPECT_LT(r.size(), 4u << 20) << "an oversized message never reaches the handler";
        EXPECT_NE(r, "elsewhere");
    }
    for (auto const& l : commhost::logLines()) EXPECT_LT(l.text.size(), 4096u) << l.text.substr(0, 80);
}

}  // namespace
