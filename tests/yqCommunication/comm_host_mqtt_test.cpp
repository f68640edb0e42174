// The delivered module's MQTT node against a mosquitto broker the test starts on a free port of
// 127.0.0.1: reconnects after the broker goes away and comes back, a login with a user and password
// (only the right ones connect, neither is ever written to the log file), and TLS (only the broker whose
// authority the node trusts). The echo handler "TCS" answers; the node's states are read from the log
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
    EXPECT_GE(commhost::countLog("Mqtt开始重连"), 6);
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

}  // namespace
