// The warehouse link through the delivered module, over HTTP on 127.0.0.1 and MQTT through a broker the
// test starts. Register writes: a write waits for its tasks at most the write time-out and a late result
// changes nothing; two writes hold or wait for the write turn while more are refused at once and reads
// are still answered; stopping the module ends a write that waits for its tasks. Orders, result queries
// and signals; bad and mutated bodies; reads and orders over MQTT. The fleet probe hears the tasks and
// the local orders and answers a task only where the test says so.

#include <httplib.h>

#include <chrono>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "mqtt_peer.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/BarCodeScannerResult.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

struct WarehouseHostReply {
    int status = -1;  // -1: no HTTP answer at all
    std::string body;
};

class WarehouseHostLink : public HostTest {
protected:
    // The warehouse's HTTP link (protocol 12) of a simulated robot, with the given write time-out, and
    // its MQTT link through the broker on mqttPort when that is not 0.
    void startLink(int writeTimeoutS, int mqttPort = 0) {
        port_ = testkit::freeTcpPort();
        ASSERT_GT(port_, 10000);
        std::string ini =
            "[Comm1]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=12\npattern=4\nbind_host=127.0.0.1\n"
            "[WCS]\nwrite_timeout=" +
            std::to_string(writeTimeoutS) + "\n";
        if (mqttPort != 0) {
            ini += "[Comm2]\nhost=127.0.0.1\nport=" + std::to_string(mqttPort) +
                   "\ntype=5\nmode=2\nprotocol=12\npattern=4\n";
        }
        start(ini, std::to_string(port_ - 10000));
        ASSERT_TRUE(framework::ModuleLoader::contains("WCS"));
        ASSERT_TRUE(waitUntil([&] { return post("{}").status != -1; }));
    }

    WarehouseHostReply post(std::string const& body, int readTimeoutS = 20) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(readTimeoutS, 0);
        auto const r = c.Post("/wcstask", body, "application/json");
        if (!r) return {};
        return {r->status, r->body};
    }

    static std::string write(int session, std::string const& maps) {
        return R"({"b_read":false,"m_data":)" + maps + R"(,"session_id":)" + std::to_string(session) + "}";
    }

    std::string uuid() const { return std::to_string(port_ - 10000); }

    int port_ = 0;
};

using WarehouseWritesDelivered = WarehouseHostLink;
using WarehouseOrdersDelivered = WarehouseHostLink;

TEST_F(WarehouseWritesDelivered, AWriteWaitsAtMostTheTimeOutAndLateResultsChangeNothing) {
    startLink(1);
    auto const began = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [this] { return post(write(40, R"([{"100":1},{"1000":2}])")); });
    ASSERT_TRUE(waitUntil([] { return commtest::tasks().size() == 2; }));
    std::string const first = commtest::tasks()[0].task_id;
    std::string const second = commtest::tasks()[1].task_id;
    EXPECT_EQ(commtest::tasks()[0].command, 1598);
    EXPECT_EQ(commtest::tasks()[1].command, 239);
    call("task_result", 1598, 0, first);  // only the first map's task reports
    WarehouseHostReply const r = pending.get();
    double const waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"b_read":false,"b_success":false,"m_data":[{"100":1},{"1000":2147483647}],"session_id":40})");
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 10.0) << "the write waited far beyond its time-out";
    EXPECT_TRUE(commhost::waitLog("register write task " + second + " timed out", "WARN")) << commhost::logText();

    // The late result finds no write; a later write is served with its own tasks only.
    call("task_result", 239, 0, second);
    {
        commhost::RegisterResponder responder;
        WarehouseHostReply const later = post(write(41, R"([{"102":3}])"));
        EXPECT_EQ(later.status, 200);
        EXPECT_EQ(later.body, R"({"b_read":false,"b_success":true,"m_data":[{"102":3}],"session_id":41})");
    }
    EXPECT_EQ(commtest::tasks().size(), 3u);
}

TEST_F(WarehouseWritesDelivered, TwoWritesHoldTheTurnMoreAreRefusedAtOnceAndReadsAreAnswered) {
    startLink(30);
    call("update_regs", std::map<std::string, int>{{"100", 7}});
    // Six writes at once whose tasks do not report yet: one holds the write turn, one waits for it, the
    // other four are refused without a task (by the handler, or by the node's gate while it is full).
    std::vector<std::future<WarehouseHostReply>> writes;
    for (int i = 0; i < 6; ++i) {
        writes.push_back(
            std::async(std::launch::async, [this, i] { return post(write(20 + i, R"([{"100":4}])"), 60); }));
    }
    ASSERT_TRUE(waitUntil([] { return commtest::tasks().size() == 1; }));
    auto finished = [&writes] {
        int n = 0;
        for (auto& w : writes) n += w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return finished() == 4; }, 10000)) << finished() << " writes answered";

    // A read meanwhile is answered although two writes wait inside the handler.
    WarehouseHostReply const read = post(R"({"b_read":true,"m_data":[{"100":0}],"session_id":30})", 5);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"b_read":true,"b_success":true,"m_data":[{"100":7}],"session_id":30})");
    EXPECT_EQ(finished(), 4);
    EXPECT_EQ(commtest::tasks().size(), 1u);
    EXPECT_TRUE(commhost::waitLogPrefix("register write of session ")) << commhost::logText();
    bool refusalLine = false;
    for (auto const& l : commhost::logLines()) {
        refusalLine |= l.text.find(" refused: 2 writes are waiting already") != std::string::npos;
    }
    EXPECT_TRUE(refusalLine) << commhost::logText();

    // The driver reports: the two writes that held or waited for the turn succeed, one after the other.
    commhost::RegisterResponder responder;
    int succeeded = 0;
    int refused = 0;
    for (auto& w : writes) {
        WarehouseHostReply const r = w.get();
        if (r.status == 200 && r.body.find("\"b_success\":true") != std::string::npos) {
            ++succeeded;
        } else if (r.status == 503 || (r.status == 200 && r.body.find("\"b_success\":false") != std::string::npos)) {
            ++refused;
        } else {
            ADD_FAILURE() << r.status << " " << r.body;
        }
    }
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(commtest::tasks().size(), 2u);
}

TEST_F(WarehouseWritesDelivered, StoppingTheModuleEndsAWriteThatWaitsForItsTasks) {
    startLink(600);  // a write time-out far beyond any stop
    auto pending = std::async(std::launch::async, [this] { return post(write(50, R"([{"100":4}])"), 60); });
    ASSERT_TRUE(waitUntil([] { return !commtest::tasks().empty(); }));
    // The stop waits for the worker inside the write; the write ends once its node is gone.
    auto const began = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [] {
        framework::ModuleLoader::uninitialize("Comm");
        framework::ModuleLoader::unload("Comm");
    });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop waited out the write time-out";
    stopped.wait();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    WarehouseHostReply const r = pending.get();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 20.0);
    // Answered as failed, or cut off with the node: never as a success.
    EXPECT_EQ(r.body.find("\"b_success\":true"), std::string::npos) << r.status << " " << r.body;
    EXPECT_EQ(commtest::tasks().size(), 1u);
}

TEST_F(WarehouseOrdersDelivered, OrdersResultsAndSignalsOverHttp) {
    startLink(1);
    WarehouseHostReply r =
        post(R"({"requests":[{"task_id":"o1","command":2101,"robot_id":"9"},{"task_id":"o2","command":2102}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"commands_sent":true})");
    auto const local = commtest::localTasks();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].task_id, "o1");
    EXPECT_EQ(local[1].task_id, "o2");

    r = post(R"({"results":[{"task_id":"o1"}]})");
    EXPECT_EQ(r.body, R"({"results":[{"command":2101,"extra":"","result":2147483647,"robot_id":"9","task_id":"o1"}]})");
    // The result comes from another thread, as a module's worker reports it.
    std::thread reporter([] {
        barCodeScannerResult scan;
        scan.codes = {{"A1", 2}};
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result_extra"), 2101, 0, std::string("o1"),
                                    VosVariant(scan));
    });
    reporter.join();
    r = post(R"({"results":[{"task_id":"o1"},{"task_id":"zz"}]})");
    EXPECT_EQ(
        r.body,
        R"({"results":[{"command":2101,"extra":"{\"codes\":{\"A1\":2}}","result":0,"robot_id":"9","task_id":"o1"},)"
        R"({"command":0,"extra":"","result":0,"robot_id":"","task_id":""}]})");

    r = post(R"({"stop_button":true})");
    EXPECT_EQ(r.body, R"({"signals_triggered":true})");
    r = post(R"({"stop_button":false,"collision":false})");
    EXPECT_EQ(commtest::exceptions(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
    ASSERT_FALSE(commtest::events().empty());
    EXPECT_EQ(commtest::events().back(), "control_speed 0.000000");
}

TEST_F(WarehouseOrdersDelivered, BadAndMutatedBodiesAreRefusedAndTheLinkKeepsServing) {
    startLink(1);
    struct Case {
        std::string label;
        std::string body;
    };
    std::vector<Case> const cases = {
        {"invalid JSON", "{\"b_read\":"},
        {"wrong type", R"({"b_read":"x","m_data":[],"session_id":1})"},
        {"register value beyond 32 bits", R"({"b_read":false,"m_data":[{"100":9999999999}],"session_id":1})"},
        {"order without command", R"({"requests":[{"task_id":"a"}]})"},
        {"no rule", R"({"x":1})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(post(c.body).status, 406);
    }
    std::mt19937 rng(12);
    std::string const seed = R"({"requests":[{"task_id":"t","command":1,"way_points":[{"pose":{"x":1}}]}]})";
    for (int i = 0; i < 300; ++i) {
        std::string body = seed;
        for (int k = 0; k < 3; ++k) body[rng() % body.size()] = static_cast<char>(rng());
        int const status = post(body, 5).status;
        EXPECT_TRUE(status == 200 || status == 406 || status == 504) << status;
    }
    EXPECT_EQ(post(R"({"wcs_status":{"state":1}})").body, R"({"success":true})");
    EXPECT_TRUE(commtest::tasks().empty());  // no register write came of any of it
}

TEST_F(WarehouseOrdersDelivered, ReadsAndOrdersOverMqtt) {
    if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT test skipped";
    int const brokerPort = testkit::freeTcpPort();
    testkit::MosquittoBroker broker(dir_.path(), brokerPort);
    ASSERT_TRUE(broker.start());
    startLink(1, brokerPort);
    std::string const base = "/docker_json/agv" + uuid();
    commtest::MqttPeer warehouse(brokerPort, base + "/response");
    ASSERT_TRUE(waitUntil([&] { return warehouse.connected(); }));
    call("update_regs", std::map<std::string, int>{{"100", 7}});
    // The robot's subscription may come up after the peer's: ask until an answer arrives.
    ASSERT_TRUE(waitUntil(
        [&] {
            warehouse.publish(base + "/request", R"({"b_read":true,"m_data":[{"100":0}],"session_id":3})");
            return waitUntil([&] { return !warehouse.messages().empty(); }, 300);
        },
        15000));
    auto const first = warehouse.messages().front();
    EXPECT_EQ(first.topic, base + "/response");
    EXPECT_EQ(first.payload, R"({"b_read":true,"b_success":true,"m_data":[{"100":7}],"session_id":3})");

    warehouse.publish(base + "/request", R"({"requests":[{"task_id":"m1","command":2101}]})");
    ASSERT_TRUE(waitUntil([] { return !commtest::localTasks().empty(); }));
    EXPECT_EQ(commtest::localTasks()[0].task_id, "m1");
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : warehouse.messages()) {
            if (m.payload == R"({"commands_sent":true})") return true;
        }
        return false;
    }));
}

}  // namespace
