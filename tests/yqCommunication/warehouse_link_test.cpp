// The warehouse link end to end: the real bin/lib/libyqComm.so on the bus of this test with an HTTP and
// an MQTT connection of protocol 12 (work mode 2), a mosquitto broker the test starts and a real HTTP
// client, all on 127.0.0.1; the probe modules record and answer what the handler calls. The port of
// the HTTP node follows the simulated-robot rule (a "ZZ" type and uuid = port - 10000).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <httplib.h>

#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "comm_seams.h"
#include "fleet_probe.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "kit/test_paths.h"
#include "mqtt_peer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/BarCodeScannerResult.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/config/RobotConfig.h"

namespace {

using commtest::waitUntil;

// Makes a bus call by name, as a module would, and hands back the bus's own return value.
template <class... A>
int call(std::string const& name, A&&... args) {
    return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// Reports every register-write task with result 0 from its own thread, as a device driver would.
class Responder {
public:
    // Starts polling at once. The thread uses stop_, which is declared before thread_ and is
    // therefore initialised before the thread runs; keep that order.
    Responder() : thread_([this] { run(); }) {}
    // The join ensures that no report is made after the block that holds the responder has ended.
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        std::set<std::string> done;
        while (!stop_.load()) {
            // The recorded list keeps its old tasks, so each pass sees them again. The set of ids
            // makes sure that each task is reported once.
            for (auto const& t : commtest::tasks()) {
                // These are the two commands that register writes turn into in the tests below:
                // 1598 for register 100 and 239 for register 1000.
                if ((t.command == 1598 || t.command == 239) && done.insert(t.task_id).second) {
                    call("task_result", static_cast<int>(t.command), 0, t.task_id);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class WarehouseLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        commtest::installFleetProbe();
    }
    void SetUp() override {
        commtest::clearRecorded();
        commtest::clearFleetProbe();
    }
    void TearDown() override {
        // A test may already have stopped the link itself, so the module is unloaded only if it is
        // still there. Uninitialising comes before unloading, as the module's code has to be
        // present for it.
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        // Runs the pending deleteLater calls now, so that no object waiting for deletion is
        // carried over into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The reader is a single instance for the whole process. Without this clean-up the next
        // test would start with this one's robot identity and write time-out.
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode(QStringLiteral("Base"));
        reader.removeConfigByCode(QStringLiteral("WCS"));
        // The WCS module comes up with Comm, so it has to be gone once Comm is.
        EXPECT_FALSE(framework::ModuleLoader::contains("WCS"));
    }

    // The HTTP connection, and the MQTT connection when mqttPort is not 0.
    void start(int mqttPort = 0, int writeTimeout = 1) {
        httpPort_ = testkit::freeTcpPort();
        // The uuid is the port minus 10000 and must stay positive: port 34567 gives uuid 24567. A
        // failed ASSERT in this helper leaves start() only, and the test body goes on.
        ASSERT_GT(httpPort_, 10000);
        // The port=1 here is not the one the HTTP node listens on; that follows from the robot
        // type and uuid set below. Type 6 is the HTTP connection, type 5 the MQTT one.
        std::string ini =
            "[Comm1]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=12\npattern=4\n"
            "bind_host=127.0.0.1\n[WCS]\nwrite_timeout=" +
            std::to_string(writeTimeout) + "\n";
        if (mqttPort != 0) {
            ini += "[Comm2]\nhost=127.0.0.1\nport=" + std::to_string(mqttPort) +
                   "\ntype=5\nmode=2\nprotocol=12\npattern=4\n";
        }
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        stRobotConfig base;
        base.robot_type = "AB-ZZ-1";
        base.uuid = std::to_string(httpPort_ - 10000);
        // Has to be in place before the module is initialised, because the HTTP port is derived
        // from it.
        reader.setConfigByCode(QStringLiteral("Base"), base);
        ASSERT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0);
        // Keeps whatever the initialisation prints out of the test output. The capture must be
        // ended before another one can begin.
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(framework::ModuleLoader::contains("WCS"));
        // Any HTTP status will do, even a refusal of the empty object: -1 stands for no reply at
        // all, so the loop ends as soon as the node answers.
        ASSERT_TRUE(waitUntil([&] { return post("{}").status != -1; }));
    }

    // The default of -1 is no HTTP status, so a failed connection or a time-out cannot be mistaken
    // for an answer.
    struct Reply {
        int status = -1;
        std::string body;
    };
    // Builds a client for each request, so several threads can post at the same time without
    // sharing a connection.
    Reply post(std::string const& body, char const* path = "/wcstask") const {
        httplib::Client c("127.0.0.1", httpPort_);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(10, 0);
        auto const r = c.Post(path, body, "application/json");
        if (!r) return {};
        return {r->status, r->body};
    }

    std::string uuid() const { return std::to_string(httpPort_ - 10000); }

    testkit::TempDir dir_;
    int httpPort_ = 0;
};

TEST_F(WarehouseLink, RegisterReadsAndWritesOverHttp) {
    start();
    // Seeds the two registers. The zeros in the read request are placeholders, which the answer
    // replaces by 7 and 3.
    call("update_regs", std::map<std::string, int>{{"100", 7}, {"1200", 3}});
    Reply r = post(R"({"b_read":true,"m_data":[{"100":0},{"1200":0}],"session_id":5})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"b_read":true,"b_success":true,"m_data":[{"100":7},{"1200":3}],"session_id":5})");
    // Register 100 is known and 101 is not. One missing register leaves the whole request
    // unanswered; there is no partial result.
    r = post(R"({"b_read":true,"m_data":[{"100":0,"101":0}],"session_id":6})");
    EXPECT_EQ(r.status, 504);  // the handler does not answer a read of a missing register

    {
        // Lives only for this write. The write further down needs its task to stay unreported, so
        // the responder must be gone by then.
        Responder responder;
        r = post(R"({"b_read":false,"m_data":[{"100":1},{"1000":2}],"session_id":8})");
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"b_read":false,"b_success":true,"m_data":[{"100":1},{"1000":2}],"session_id":8})");
    auto const tasks = commtest::tasks();
    // The write is split into one task for each register, in the order of m_data, and the register
    // decides the command.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].command, 1598);
    EXPECT_EQ(tasks[0].params, R"({"100":1})");
    EXPECT_EQ(tasks[1].command, 239);

    // A task that never reports: after the write time-out the write fails, and the node serves on.
    r = post(R"({"b_read":false,"m_data":[{"100":4}],"session_id":9})");
    EXPECT_EQ(r.status, 200);
    // The failure shows in the body and not in the HTTP status: b_success is false and the value
    // is replaced by 2147483647, the largest 32-bit int.
    EXPECT_EQ(r.body, R"({"b_read":false,"b_success":false,"m_data":[{"100":2147483647}],"session_id":9})");
    // A separate client and path show that the node still answers after the failed write.
    httplib::Client health("127.0.0.1", httpPort_);
    auto const ok = health.Get("/healthz");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(WarehouseLink, WritesWaitingForTheirTasksLeaveAWorkerForReads) {
    start();
    call("update_regs", std::map<std::string, int>{{"100", 7}});
    // Six writes whose tasks never report: each waits the write time-out, one after the other.
    std::atomic<int> writesDone{0};
    // Declared after writesDone on purpose. The destructor of a future from std::async waits for
    // its thread, so if an ASSERT leaves the test early, the counter outlives the threads that use
    // it.
    std::vector<std::future<int>> writes;
    for (int i = 0; i < 6; ++i) {
        // Takes i by value, as the loop moves on while the thread starts. The writes get the
        // session ids 20 to 25.
        writes.push_back(std::async(std::launch::async, [this, i, &writesDone] {
            int const status =
                post(R"({"b_read":false,"m_data":[{"100":4}],"session_id":)" + std::to_string(20 + i) + "}").status;
            ++writesDone;
            return status;
        }));
    }
    // A recorded task shows that a write has reached the handler and is waiting. A read sent
    // earlier could be answered first without proving anything.
    ASSERT_TRUE(waitUntil([] { return !commtest::tasks().empty(); }));
    // A read meanwhile is answered before the writes are: it does not queue behind them.
    Reply const read = post(R"({"b_read":true,"m_data":[{"100":0}],"session_id":30})");
    // Taken directly after the read returns, before the other checks, so that writes finishing
    // later do not count.
    int const doneAtRead = writesDone.load();
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(doneAtRead, 0) << "the read waited for writes";
    std::vector<int> statuses;
    for (auto& w : writes) statuses.push_back(w.get());
    // Either answer is accepted: 200 with a failed write in the body, or 503 for a write that was
    // not taken on. How many get which is not fixed.
    for (int status : statuses) EXPECT_TRUE(status == 200 || status == 503) << status;
}

TEST_F(WarehouseLink, StoppingTheLinkEndsAWriteThatWaitsForItsTasks) {
    start(0, 600);  // a write time-out far beyond any stop
    auto write = std::async(std::launch::async,
                            [this] { return post(R"({"b_read":false,"m_data":[{"100":4}],"session_id":40})").status; });
    // The stop must hit a write that is already waiting, so the test goes on only when its task
    // has appeared.
    ASSERT_TRUE(waitUntil([] { return !commtest::tasks().empty(); }));
    // The stop waits for the worker inside the write; the write ends once its node is gone.
    auto stopped = std::async(std::launch::async, [] {
        framework::ModuleLoader::uninitialize("Comm");
        framework::ModuleLoader::unload("Comm");
    });
    // The stop runs in its own thread so that the wait for it can be limited; called directly, a
    // stop that hangs would hold the test with no message.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop waited out the write time-out";
    // Waits on even after a failed check, so that TearDown does not touch the module while the
    // other thread is still unloading it.
    stopped.wait();
    // The status is not checked, since the connection may end without a reply when its node goes
    // away.
    write.wait();
}

TEST_F(WarehouseLink, OrdersResultsAndSignalsOverHttp) {
    start();
    Reply r = post(R"({"requests":[{"task_id":"o1","command":2101,"robot_id":"9"},{"task_id":"o2","command":2102}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"commands_sent":true})");
    // One reply covers the whole request, while the two orders arrive as separate local tasks in
    // the order sent.
    auto const local = commtest::localTasks();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[1].task_id, "o2");

    r = post(R"({"results":[{"task_id":"o1"}]})");
    // Before any report the result is 2147483647, which tells an open task from one that ended
    // with 0. The command and robot id come from the stored order.
    EXPECT_EQ(r.body, R"({"results":[{"command":2101,"extra":"","result":2147483647,"robot_id":"9","task_id":"o1"}]})");
    // Reports from another thread, as a module at work would. The join comes before the next
    // query, so the report has been made when the results are asked for.
    std::thread reporter([] {
        barCodeScannerResult scan;
        scan.codes = {{"A1", 2}};
        call("task_result_extra", 2101, 0, std::string("o1"), VosVariant(scan));
    });
    reporter.join();
    // An unknown id still gets an entry, with zeros and empty strings, so the answers keep the
    // number and order of the questions. Its result is 0 as well; only the empty task_id tells it
    // from a success.
    r = post(R"({"results":[{"task_id":"o1"},{"task_id":"zz"}]})");
    EXPECT_EQ(r.body,
              R"({"results":[{"command":2101,"extra":"{\"codes\":{\"A1\":2}}","result":0,"robot_id":"9","task_id":"o1"},)"
              R"({"command":0,"extra":"","result":0,"robot_id":"","task_id":""}]})");

    r = post(R"({"stop_button":true})");
    EXPECT_EQ(r.body, R"({"signals_triggered":true})");
    r = post(R"({"stop_button":false,"collision":false})");
    // Pressing gives (1, 1) and releasing gives (1, 0). The collision signal, sent as false
    // without having been raised, adds no entry.
    EXPECT_EQ(commtest::exceptions(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
    EXPECT_EQ(commtest::events().back(), "control_speed 0.000000");
}

TEST_F(WarehouseLink, BadBodiesAreRefusedAndTheLinkKeepsServing) {
    start();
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
    // Each body is refused with 406, whether it fails as JSON, by a field's type or range, by a
    // missing field or because no rule matches.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(post(c.body).status, 406);
    }
    // The standard fixes the output of mt19937, so the seed 12 gives the same numbers on each run.
    std::mt19937 rng(12);
    std::string const seed = R"({"requests":[{"task_id":"t","command":1,"way_points":[{"pose":{"x":1}}]}]})";
    for (int i = 0; i < 300; ++i) {
        std::string body = seed;
        // Overwrites up to three bytes, fewer if a position repeats, so many bodies stay close to
        // a valid order and get past the first checks.
        for (int k = 0; k < 3; ++k) body[rng() % body.size()] = static_cast<char>(rng());
        int const status = post(body).status;
        // A changed order may still be valid (200), be refused (406) or get no answer from the
        // handler (504). A lost connection shows as -1 and fails here.
        EXPECT_TRUE(status == 200 || status == 406 || status == 504) << status;
    }
    EXPECT_EQ(post(R"({"wcs_status":{"state":1}})").body, R"({"success":true})");
    // None of the bodies may have led to a register write. The value 9999999999 in particular must
    // be refused and not cut down to 32 bits.
    EXPECT_TRUE(commtest::tasks().empty());
}

TEST_F(WarehouseLink, ReadsAndOrdersOverMqtt) {
    if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT test skipped";
    int const brokerPort = testkit::freeTcpPort();
    // Keeps its files in the fixture's directory, which outlives this local object.
    testkit::MosquittoBroker broker(dir_.path(), brokerPort);
    ASSERT_TRUE(broker.start());
    start(brokerPort);
    std::string const base = "/docker_json/agv" + uuid();
    // Connected before the first request goes out, since the answers arrive on the response topic.
    commtest::MqttPeer warehouse(brokerPort, base + "/response");
    ASSERT_TRUE(waitUntil([&] { return warehouse.connected(); }));
    call("update_regs", std::map<std::string, int>{{"100", 7}});
    // The robot's subscription may come up after the peer's: ask until an answer arrives.
    ASSERT_TRUE(waitUntil(
        [&] {
            warehouse.publish(base + "/request", R"({"b_read":true,"m_data":[{"100":0}],"session_id":3})");
            // Each request gets 300 ms for its answer and the whole attempt 15 s. Several requests
            // may be answered in the end, so only the first message is examined.
            return waitUntil([&] { return !warehouse.messages().empty(); }, 300);
        },
        15000));
    auto const first = warehouse.messages().front();
    EXPECT_EQ(first.topic, base + "/response");
    EXPECT_EQ(first.payload, R"({"b_read":true,"b_success":true,"m_data":[{"100":7}],"session_id":3})");

    warehouse.publish(base + "/request", R"({"requests":[{"task_id":"m1","command":2101}]})");
    ASSERT_TRUE(waitUntil([] { return !commtest::localTasks().empty(); }));
    EXPECT_EQ(commtest::localTasks()[0].task_id, "m1");
    // Searches all messages and not just the last one, because late answers to the repeated reads
    // can arrive before or after this reply.
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : warehouse.messages()) {
            if (m.payload == R"({"commands_sent":true})") return true;
        }
        return false;
    }));
}

}  // namespace
