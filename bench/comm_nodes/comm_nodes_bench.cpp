// The HTTP and MQTT nodes beside the plain libraries doing the same job, on 127.0.0.1.
//
// HTTP: one POST "/wcstask" with a 64-byte JSON body answered by an echo handler, from one keep-alive
// cpp-httplib client, request by request. BM_HttpNode goes through comm::VosHttpServer (its server
// closes every connection after one request and serves one request at a time); BM_HttpPlainSameLimits
// is a plain cpp-httplib server with the node's settings (one worker, one request per connection);
// BM_HttpPlain is a plain server in its documented default use (thread pool, keep-alive).
//
// MQTT: a request published at QoS 2 on /docker_json/agv7/request and its echo received at QoS 2 on
// /docker_json/agv7/response, one at a time, through a mosquitto broker started for the run.
// BM_MqttNodeRoundTrip echoes through comm::VosMqttClient (mode 2) and a handler;
// BM_MqttPlainRoundTrip through a plain libmosquitto client on its own network thread.
// Items are round trips; compare the times per iteration. Without the broker the MQTT rows skip.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <mosquitto.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/node/VosHttpServer.h"
#include "yqCommunication/node/VosMqttClient.h"

namespace {

std::string const kBody = R"({"taskId":"bench-0001","cmd":1,"target":"A17","pad":"xxxxxxxxxxxxx"})";

// Echoes every value back through the node that delivered it.
class EchoHandler : public DataHandler {
public:
    EchoHandler() : DataHandler(QStringLiteral("BenchEcho")) {}
    void on_data(VosVariant const& value, unsigned long client) override {
        if (node != nullptr) node->send_data(value, client);
    }
    CommNode* node = nullptr;
};

void setRobot(std::string const& type, std::string const& uuid) {
    stRobotConfig base;
    base.robot_type = type;
    base.uuid = uuid;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
}

void postLoop(benchmark::State& state, int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        auto result = client.Post("/wcstask", kBody, "application/json");
        if (!result || result->status != 200 || result->body != kBody) {
            state.SkipWithError("request not echoed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HttpNode(benchmark::State& state) {
    int const port = testkit::freeTcpPort();
    setRobot("AB-ZZ-1", std::to_string(port - 10000));
    EchoHandler handler;
    comm::VosHttpServer node;
    comm::stCommConfig record;
    record.type = 6;
    record.mode = comm::MODE_SERVER;
    record.bind_host = "127.0.0.1";
    node.setConfig(record);
    node.setHandler(&handler);
    handler.node = &node;
    node.initial();
    postLoop(state, port);
    node.uninitialized();
}
BENCHMARK(BM_HttpNode)->UseRealTime();

void plainServer(benchmark::State& state, bool sameLimits) {
    httplib::Server server;
    if (sameLimits) {
        server.new_task_queue = [] { return new httplib::ThreadPool(1); };
        server.set_payload_max_length(comm::VosHttpServer::kMaxBody);
        server.set_keep_alive_max_count(1);
        server.set_read_timeout(0, 100000);
        server.set_write_timeout(1, 0);
    }
    server.set_tcp_nodelay(true);
    server.Post("/wcstask", [](httplib::Request const& in, httplib::Response& out) {
        out.set_content(in.body, "application/json");
    });
    int const port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    testkit::waitUntil([&] { return server.is_running(); });
    postLoop(state, port);
    server.stop();
    thread.join();
}

void BM_HttpPlainSameLimits(benchmark::State& state) { plainServer(state, true); }
BENCHMARK(BM_HttpPlainSameLimits)->UseRealTime();

void BM_HttpPlain(benchmark::State& state) { plainServer(state, false); }
BENCHMARK(BM_HttpPlain)->UseRealTime();

// --- MQTT ---

// One broker for all MQTT rows, started at the first one.
testkit::MosquittoBroker* broker() {
    static testkit::TempDir dir;
    static std::unique_ptr<testkit::MosquittoBroker> instance;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (testkit::MosquittoBroker::available()) {
            instance.reset(new testkit::MosquittoBroker(dir.path(), testkit::freeTcpPort()));
            if (!instance->start()) instance.reset();
        }
    }
    return instance.get();
}

// A plain libmosquitto client on its own network thread. With echoTo set it republishes every message
// there (the plain echo); otherwise it counts what arrives (the requesting peer).
class PlainClient {
public:
    PlainClient(int port, std::string subscribe, std::string echoTo)
        : subscribe_(std::move(subscribe)), echoTo_(std::move(echoTo)) {
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* c = static_cast<PlainClient*>(self);
            if (rc == 0) mosquitto_subscribe(m, &c->subscribeMid_, c->subscribe_.c_str(), 2);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, int const*) {
            static_cast<PlainClient*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto* m, void* self, mosquitto_message const* message) {
            auto* c = static_cast<PlainClient*>(self);
            if (!c->echoTo_.empty()) {
                mosquitto_publish(m, nullptr, c->echoTo_.c_str(), message->payloadlen, message->payload, 2, false);
                return;
            }
            std::lock_guard<std::mutex> lock(c->lock_);
            ++c->received_;
            c->arrived_.notify_all();
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 60);
        mosquitto_loop_start(mosq_);
    }
    ~PlainClient() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    bool subscribed() const { return subscribed_; }
    void publish(std::string const& topic, std::string const& payload) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 2, false);
    }
    // Publishes and waits for one more arrival; false after 5 s without one.
    bool roundTrip(std::string const& topic, std::string const& payload) {
        std::unique_lock<std::mutex> lock(lock_);
        long const before = received_;
        lock.unlock();
        publish(topic, payload);
        lock.lock();
        return arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_ > before; });
    }
    // Publishes until an echo comes back (the echo side is subscribed), then lets stragglers land.
    bool warmUp(std::string const& topic) {
        if (!testkit::waitUntil([&] { return subscribed_.load(); })) return false;
        bool const ok = testkit::waitUntil([&] { return roundTrip(topic, "warm-up"); }, 15000);
        QThread::msleep(200);
        return ok;
    }

private:
    std::string subscribe_;
    std::string echoTo_;
    mosquitto* mosq_ = nullptr;
    int subscribeMid_ = 0;
    std::atomic<bool> subscribed_{false};
    std::mutex lock_;
    std::condition_variable arrived_;
    long received_ = 0;
};

char const* const kRequest = "/docker_json/agv7/request";
char const* const kResponse = "/docker_json/agv7/response";

void roundTrips(benchmark::State& state, PlainClient& peer) {
    if (!peer.warmUp(kRequest)) {
        state.SkipWithError("no echo through the broker");
        return;
    }
    for (auto _ : state) {
        if (!peer.roundTrip(kRequest, kBody)) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MqttPlainRoundTrip(benchmark::State& state) {
    testkit::MosquittoBroker* b = broker();
    if (b == nullptr) {
        state.SkipWithError("mosquitto broker absent");
        return;
    }
    PlainClient echo(b->port(), kRequest, kResponse);
    PlainClient peer(b->port(), kResponse, "");
    if (!testkit::waitUntil([&] { return echo.subscribed(); })) {
        state.SkipWithError("echo client not subscribed");
        return;
    }
    roundTrips(state, peer);
}
BENCHMARK(BM_MqttPlainRoundTrip)->UseRealTime();

void BM_MqttNodeRoundTrip(benchmark::State& state) {
    testkit::MosquittoBroker* b = broker();
    if (b == nullptr) {
        state.SkipWithError("mosquitto broker absent");
        return;
    }
    setRobot("AB-ZZ-1", "7");
    // The node's client lives on a thread with an event loop, as on a connection thread.
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    EchoHandler handler;
    comm::VosMqttClient node;
    comm::stCommConfig record;
    record.host = "127.0.0.1";
    record.port = b->port();
    record.type = 5;
    record.mode = comm::MODE_SERVER;
    node.setConfig(record);
    node.setHandler(&handler);
    handler.node = &node;
    QMetaObject::invokeMethod(
        &context, [&] { node.initial(); }, Qt::BlockingQueuedConnection);
    {
        PlainClient peer(b->port(), kResponse, "");
        roundTrips(state, peer);
    }
    QMetaObject::invokeMethod(
        &context, [&] { node.uninitialized(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_MqttNodeRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
