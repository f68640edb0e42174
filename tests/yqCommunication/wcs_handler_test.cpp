// The warehouse handler driven directly: a recording node in place of the HTTP/MQTT node, the probe
// modules on the bus, and test clocks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "comm_seams.h"
#include "fleet_probe.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/BarCodeScannerResult.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/PrintDevState.h"
#include "yqCommunication/WCSHandler.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// What the handler reports where no good result exists: for the registers of a failed or
// unfinished write task, and for an order that has not been reported yet.
constexpr int32_t kNone = WCSHandler::kNoResult;

// Stands in for the HTTP or MQTT node: keeps what the handler answers.
class AnswerNode : public CommNode {
public:
    // The configuration stored here is also what TearDown reads back to tell the handler which
    // node to remove.
    explicit AnswerNode(int mode = comm::MODE_SERVER) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = 1511;
        record.type = 6;
        record.mode = mode;
        record.protocol = comm::PROTO_WCS;
        record.pattern = comm::PATTERN_JSON;
        setConfig(record);
    }
    // Several tests call the handler from more than one thread, so answers may arrive concurrently
    // and are appended under the lock. The client number is ignored, so tests tell answers apart
    // by session.
    int send_data(VosVariant const& value, unsigned long /*client*/) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        return 0;
    }
    // Returns a copy taken under the lock, so a test can walk through the answers while the
    // handler is still adding to them.
    std::vector<VosVariant> sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    std::vector<comm::WCSResponse> responses() {
        std::vector<comm::WCSResponse> out;
        for (auto const& v : sent()) {
            if (v.IsType<comm::WCSResponse>()) out.push_back(v.Data<comm::WCSResponse>());
        }
        return out;
    }
    // Reports only the first name of each signal map, which must therefore not be empty. Register
    // answers and query results are skipped.
    std::vector<std::string> acks() {
        std::vector<std::string> out;
        for (auto const& v : sent()) {
            if (v.IsType<comm::WCSSignals>()) out.push_back(v.Data<comm::WCSSignals>().begin()->first);
        }
        return out;
    }
    std::mutex m_lock;
    std::vector<VosVariant> values;
};

// A receiver of "local_task" that reports the order's result on the calling thread.
WCSHandler* g_reportTo = nullptr;
// Calls back into the handler while an order is still being handed out, which lets a test catch a
// lock held across that hand-over.
class LocalReporter : public framework::ModuleImpl {
public:
    explicit LocalReporter(QString const& name) : framework::ModuleImpl(name) {
        register_interface("local_task", &LocalReporter::local_task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void local_task(stTask const& t) {
        // Both conditions keep it silent elsewhere: the pointer is null unless a test sets it, and
        // only one particular task id triggers the report.
        if (g_reportTo != nullptr && t.task_id == "report-now") g_reportTo->UpdateTaskResult(t.command, 0, t.task_id);
    }
};
// Registered during static initialisation, before any test runs, so that the module loader can
// create the module by this name in SetUpTestSuite.
common::ClassRegistrar<framework::MemModuleFactory> const g_reporter(
    "WcsLocalReporter", [](QString const& name) -> framework::ModuleImpl* { return new LocalReporter(name); });

// Builds a register message. For a read only the register names matter; for a write the values
// count as well.
comm::WCSRequest request(bool read, std::vector<comm::WCSRegisters> data, uint64_t session = 9) {
    comm::WCSRequest r;
    r.b_read = read;
    r.m_data = std::move(data);
    r.session_id = session;
    return r;
}

// Each test gets a new fixture and with it a new handler, node and pair of clocks. The probes and
// the loaded module are shared by the whole process, which is why SetUp clears what they recorded.
class WcsHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        commtest::installFleetProbe();
        // The loader keeps its modules for the life of the process, so a second run of the suite
        // in the same process must not load the module again.
        if (!framework::ModuleLoader::contains("WcsLocalReporter")) {
            framework::ModuleLoader::load("WcsLocalReporter", QString());
        }
    }
    void SetUp() override {
        commtest::clearRecorded();
        commtest::clearFleetProbe();
        handler_.add_node(&node_);
    }
    void TearDown() override {
        // The handler dies with the fixture, so a pointer left behind would dangle when a later
        // test sends an order.
        g_reportTo = nullptr;
        comm::stCommConfig record = node_.config();
        bool empty = false;
        // The node is declared after the handler and is therefore destroyed first. Removing it
        // here means that the handler no longer refers to it by then.
        handler_.remove_node(record, empty);
    }
    static WCSHandlerOptions options(std::atomic<int64_t>* steady, std::atomic<uint64_t>* wall, int64_t timeoutMs) {
        WCSHandlerOptions o;
        // The lambdas hold pointers to the fixture's clocks, so the clocks must outlive the
        // handler. They do, because they are declared before it.
        o.steadyMs = [steady] { return steady->load(); };
        o.wallMs = [wall] { return wall->load(); };
        o.writeTimeoutMs = timeoutMs;
        // Test time moves only when a test moves it, so a waiting write has to look at the clock
        // again at short real intervals to notice a jump.
        o.waitSliceMs = 5;
        return o;
    }
    // Answers every register-write task with the next result of the list (0 when the list is used up).
    void answerWrites(std::vector<int> results) {
        // List and position live on the heap because the hook runs after this function has
        // returned, and copies of the hook must go on counting together. The position is a plain
        // number, so the hook must not run on two threads at once.
        auto shared = std::make_shared<std::vector<int>>(std::move(results));
        auto index = std::make_shared<size_t>(0);
        WCSHandler* h = &handler_;
        commtest::setTaskHook([h, shared, index](stTask const& t) {
            // With {0, 3} the first task gets 0, the second 3 and any later one 0. The position
            // keeps growing past the end, which the size check allows.
            int const r = *index < shared->size() ? (*shared)[*index] : 0;
            ++*index;
            h->UpdateTaskResult(t.command, r, t.task_id);
        });
    }

    std::atomic<int64_t> steady_{1000};
    std::atomic<uint64_t> wall_{1700000000000ull};
    WCSHandler handler_{QString::fromLatin1("WCS"), options(&steady_, &wall_, 30000)};
    AnswerNode node_;
};

// A read is answered from the handler's own table; the values sent along in the request are
// ignored, so the 5 asked with register 100 comes back as 7.
TEST_F(WcsHandlerTest, ReadsAreAnsweredFromTheRegisterTableOrNotAtAll) {
    handler_.UpdateRegs({{"100", 7}, {"102", -3}});
    handler_.on_data(VosVariant(request(true, {{{"100", 5}}}, 11)), 1);
    handler_.on_data(VosVariant(request(true, {{{"100", 5}, {"101", 0}}}, 12)), 1);  // 101 missing: silent
    handler_.on_data(VosVariant(request(true, {}, 13)), 1);
    handler_.on_data(VosVariant(request(true, {{{"102", 0}}, {{"100", 0}}}, 14)), 1);
    auto const answers = node_.responses();
    // Four requests give three answers. Session 12 names an unknown register and gets none at all,
    // not a partial or failed one; the empty read of session 13 succeeds.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].b_success);
    EXPECT_TRUE(answers[0].b_read);
    EXPECT_EQ(answers[0].session_id, 11u);
    EXPECT_EQ(answers[0].m_data, (std::vector<comm::WCSRegisters>{{{"100", 7}}}));
    EXPECT_EQ(answers[1].session_id, 13u);
    EXPECT_TRUE(answers[1].m_data.empty());
    // The answer keeps the grouping and order of the request's maps, with 102 before 100.
    EXPECT_EQ(answers[2].m_data, (std::vector<comm::WCSRegisters>{{{"102", -3}}, {{"100", 7}}}));
    std::map<std::string, int, std::less<>> regs;
    handler_.GetModbusRegs(regs);
    // Still the two registers set above: asking for 101 did not add it to the table.
    EXPECT_EQ(regs.size(), 2u);
    EXPECT_TRUE(commtest::tasks().empty());
}

// The number at the start of the first register name chooses the command for the whole map: 1598
// below 1000, 239 from 1000 on.
TEST_F(WcsHandlerTest, WritesMakeOneTaskPerMapByTheFirstRegisterName) {
    struct Case {
        std::string label;
        comm::WCSRegisters regs;
        int command;
        std::string params;
    };
    // In the third row "0050" sorts before "2000", so 50 decides and both registers go out under
    // 1598. In the last row the blank is skipped and parsing stops at the x, giving -7, while the
    // name itself is passed on unchanged.
    std::vector<Case> const cases = {
        {"below 1000", {{"100", 1}}, 1598, R"({"100":1})"},
        {"1000 and above", {{"1000", 1}}, 239, R"({"1000":1})"},
        {"first name in name order", {{"2000", 2}, {"0050", 1}}, 1598, R"({"0050":1,"2000":2})"},
        {"leading blanks and sign", {{" -7x", 4}}, 1598, R"({" -7x":4})"},
    };
    answerWrites({});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearFleetProbe();
        answerWrites({});
        // The node keeps its answers across the rows, so each row checks that exactly one was
        // added.
        std::size_t const before = node_.responses().size();
        handler_.on_data(VosVariant(request(false, {c.regs})), 1);
        auto const tasks = commtest::tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].command, c.command);
        EXPECT_EQ(tasks[0].params, c.params);
        EXPECT_EQ(tasks[0].robot_id, "");
        EXPECT_EQ(tasks[0].sub_command, -100);
        EXPECT_TRUE(tasks[0].need_response);
        EXPECT_FALSE(tasks[0].task_id.empty());
        auto const answers = node_.responses();
        ASSERT_EQ(answers.size(), before + 1);
        EXPECT_TRUE(answers.back().b_success);
        EXPECT_FALSE(answers.back().b_read);
        // A successful write echoes the values it was asked to write.
        EXPECT_EQ(answers.back().m_data, std::vector<comm::WCSRegisters>{c.regs});
    }
    // The loop clears only the probe's tasks, so the log lines of all rows are still there. The
    // log shows these two commands by name, not by number.
    EXPECT_TRUE(commtest::hasLogPrefix("pub task command: CMD_WCSWTask task_id: "));
    EXPECT_TRUE(commtest::hasLogPrefix("pub task command: CMD_VirtualModbusTask task_id: "));
}

// Success is kept per task: the first map, whose task reported 0, comes back with its written
// values, while the map of the task that reported 3 has its value replaced. One failure makes the
// whole answer a failed one.
TEST_F(WcsHandlerTest, AFailedTaskAnswersItsRegistersAsUnknownAndTheWriteAsFailed) {
    answerWrites({0, 3});
    handler_.on_data(VosVariant(request(false, {{{"100", 1}, {"101", 2}}, {{"200", 5}}}, 21)), 1);
    auto const tasks = commtest::tasks();
    ASSERT_EQ(tasks.size(), 2u);
    // The ids are strings and are compared character by character, so growing here also depends on
    // the numbers in them having comparable widths.
    EXPECT_LT(tasks[0].task_id, tasks[1].task_id);  // ids grow, also within one microsecond
    auto const answers = node_.responses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].b_success);
    EXPECT_EQ(answers[0].session_id, 21u);
    EXPECT_EQ(answers[0].m_data,
              (std::vector<comm::WCSRegisters>{{{"100", 1}, {"101", 2}}, {{"200", kNone}}}));
}

// None of these writes may wait for a task: nothing moves the test clock here, so a wait would not
// reach its time-out.
TEST_F(WcsHandlerTest, EmptyWriteAndRefusedNamesAnswerAtOnceWithoutTasks) {
    handler_.on_data(VosVariant(request(false, {}, 30)), 1);
    struct Case {
        std::string label;
        std::vector<comm::WCSRegisters> data;
    };
    // In the third row the first map is fine and the second is not. No task may go out even for
    // the first, so all names have to be checked before anything is sent.
    std::vector<Case> const cases = {
        {"no number", {{{"abc", 1}}}},
        {"beyond 32 bits", {{{"99999999999", 1}}}},
        {"second map bad", {{{"100", 1}}, {{"x1", 1}}}},
        {"empty map", {{}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        handler_.on_data(VosVariant(request(false, c.data, 31)), 1);
    }
    auto const answers = node_.responses();
    ASSERT_EQ(answers.size(), 1u + cases.size());
    EXPECT_TRUE(answers[0].b_success);
    EXPECT_TRUE(answers[0].m_data.empty());
    // Starts at 1 because answer 0 belongs to the empty write, which succeeds, having nothing to
    // do.
    for (size_t i = 1; i < answers.size(); ++i) {
        EXPECT_FALSE(answers[i].b_success);
        EXPECT_TRUE(answers[i].m_data.empty());
    }
    EXPECT_TRUE(commtest::tasks().empty());
}

TEST_F(WcsHandlerTest, AWriteWaitsAtMostTheTimeOutAndLateResultsChangeNothing) {
    // on_data blocks until the tasks are done or time runs out, so it runs on its own thread while
    // the test plays the receiver.
    std::thread writer([&] { handler_.on_data(VosVariant(request(false, {{{"100", 1}}, {{"101", 2}}}, 40)), 1); });
    // Both tasks are out before either has a result, so the handler sends all tasks of a write
    // first and only then waits.
    ASSERT_TRUE(commtest::waitUntil([] { return commtest::tasks().size() == 2; }));
    std::string const first = commtest::tasks()[0].task_id;
    std::string const second = commtest::tasks()[1].task_id;
    handler_.UpdateTaskResult(1598, 0, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(node_.responses().empty());  // still waiting for the second
    // The clock goes from 1000 to 31000, exactly the configured 30000 ms later, so reaching the
    // limit already ends the wait.
    steady_ += 30000;
    writer.join();
    auto const answers = node_.responses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].b_success);
    // The first map keeps its value because its result came in time; only the unfinished one is
    // reported as unknown.
    EXPECT_EQ(answers[0].m_data, (std::vector<comm::WCSRegisters>{{{"100", 1}}, {{"101", kNone}}}));
    EXPECT_TRUE(commtest::hasLog("unfinished task_id: " + second, common::warn));
    handler_.UpdateTaskResult(1598, 0, second);  // late: the write is answered and forgotten
    // The late result must not cause a second answer to the same session.
    EXPECT_EQ(node_.responses().size(), 1u);
    // A later write is served normally.
    answerWrites({0});
    handler_.on_data(VosVariant(request(false, {{{"102", 3}}}, 41)), 1);
    ASSERT_EQ(node_.responses().size(), 2u);
    EXPECT_TRUE(node_.responses()[1].b_success);
}

TEST_F(WcsHandlerTest, AWaitingWriteAnswersAtOnceWhenTheLinksStop) {
    // The module's stop waits for each node's thread; a write waiting 30 s for its tasks held it, and
    // writes queued behind it held it 30 s each (SIGTERM did not end the robot within a minute).
    auto done = std::async(std::launch::async, [&] {
        handler_.on_data(VosVariant(request(false, {{{"100", 1}}}, 50)), 1);
    });
    ASSERT_TRUE(commtest::waitUntil([] { return commtest::tasks().size() == 1; }));
    // The flag is static and so applies to every handler in the process. It has to be reset before
    // the test ends, or writes in later tests would be refused too.
    DataHandler::setStopping(true);
    // The test clock has not moved yet, so an answer within these five real seconds can only be
    // due to the stop, not to the time-out.
    bool const answered = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    steady_ += 30000;  // lets a write that did not stop end, so the test itself never hangs
    done.wait();
    EXPECT_TRUE(answered) << "the write still waited for its tasks";
    ASSERT_EQ(node_.responses().size(), 1u);
    EXPECT_FALSE(node_.responses()[0].b_success);
    // A write that arrives while the links stop sends no task and is refused at once.
    handler_.on_data(VosVariant(request(false, {{{"101", 1}}}, 51)), 1);
    DataHandler::setStopping(false);
    // Still the one task of the first write.
    EXPECT_EQ(commtest::tasks().size(), 1u);
    ASSERT_EQ(node_.responses().size(), 2u);
    EXPECT_FALSE(node_.responses()[1].b_success);
}

TEST_F(WcsHandlerTest, AWriteBeyondTheWaitingOnesIsRefusedAtOnce) {
    // Two writes hold the write turn (one served, one waiting); a third would hold its connection's
    // thread as well, so that a flood of writes left the HTTP node no worker for anything else.
    auto first = std::async(std::launch::async, [&] {
        handler_.on_data(VosVariant(request(false, {{{"100", 1}}}, 60)), 1);
    });
    // The first write's task being out shows that it holds the turn before the second one starts.
    ASSERT_TRUE(commtest::waitUntil([] { return commtest::tasks().size() == 1; }));
    auto second = std::async(std::launch::async, [&] {
        handler_.on_data(VosVariant(request(false, {{{"101", 1}}}, 61)), 1);
    });
    // The second write leaves no visible trace while it queues, so this pause gives it time to get
    // in line ahead of the third.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto third = std::async(std::launch::async, [&] {
        handler_.on_data(VosVariant(request(false, {{{"102", 1}}}, 62)), 1);
    });
    bool const refused = third.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The waiting writes time out one after the other as the clock moves.
    auto ready = [](std::future<void>& f) {
        return f.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    };
    // One jump is not enough: a write that gets its turn after the jump measures its 30 s from the
    // moved clock. Each round adds another 30 s until all three are done, and the 500 rounds keep
    // a hanging write from blocking the loop forever.
    for (int i = 0; i < 500 && !(ready(first) && ready(second) && ready(third)); ++i) steady_ += 30000;
    ASSERT_TRUE(ready(first) && ready(second) && ready(third));
    EXPECT_TRUE(refused) << "the third write waited for its turn";
    EXPECT_TRUE(commtest::hasLogPrefix("register write of session 62 refused: 2 writes are waiting already"));
    // The refusal comes before any task is made, so register 102 must not appear in any of them.
    for (auto const& t : commtest::tasks()) EXPECT_EQ(t.params.find("102"), std::string::npos) << t.params;
}

// The clock stands still throughout, so both writes can end only through their results. Mixing up
// the two sessions would show as wrong registers in an answer.
TEST_F(WcsHandlerTest, TwoWritesAtOnceAreServedOneAfterTheOther) {
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        std::set<std::string> done;
        while (!stop.load()) {
            for (auto const& t : commtest::tasks()) {
                // tasks() returns every task so far on each pass; insert reports true only for a
                // new id, so each task gets exactly one result.
                if (done.insert(t.task_id).second) handler_.UpdateTaskResult(t.command, 0, t.task_id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread a([&] { handler_.on_data(VosVariant(request(false, {{{"100", 1}}, {{"101", 1}}}, 1)), 1); });
    std::thread b([&] { handler_.on_data(VosVariant(request(false, {{{"200", 2}}}, 2)), 2); });
    a.join();
    b.join();
    // Set only after both writers have returned, because they depend on the responder for their
    // results.
    stop = true;
    responder.join();
    auto const answers = node_.responses();
    ASSERT_EQ(answers.size(), 2u);
    // Either thread may win the turn, so the answers are matched by session and not by position.
    for (auto const& r : answers) {
        SCOPED_TRACE(r.session_id);
        EXPECT_TRUE(r.b_success);
        if (r.session_id == 1) {
            EXPECT_EQ(r.m_data, (std::vector<comm::WCSRegisters>{{{"100", 1}}, {{"101", 1}}}));
        } else {
            EXPECT_EQ(r.m_data, (std::vector<comm::WCSRegisters>{{{"200", 2}}}));
        }
    }
}

TEST_F(WcsHandlerTest, SignalSequenceWithZeroSpeeds) {
    struct Case {
        std::string label;
        comm::WCSSignals map;
        std::pair<int, int> exception;
        bool stops;
    };
    // The rows build on each other, because the handler remembers both signals. The stop button
    // wins with code 1 while it holds; once it is released the collision still set gives code 2;
    // with both released the code is 0.
    std::vector<Case> const cases = {
        {"stop button", {{"stop_button", true}}, {1, 1}, true},
        {"collision while the stop button holds", {{"collision", true}}, {1, 1}, true},
        {"stop button released", {{"stop_button", false}}, {1, 2}, true},
        {"collision released", {{"collision", false}}, {1, 0}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        commtest::clearFleetProbe();
        handler_.on_data(VosVariant(c.map), 1);
        EXPECT_EQ(commtest::exceptions(), (std::vector<std::pair<int, int>>{c.exception}));
        // Speed 0 is sent as long as either signal holds. When the last one is released nothing is
        // sent, so the handler does not start the robot again by itself.
        EXPECT_EQ(commtest::events(), c.stops ? std::vector<std::string>{"control_speed 0.000000"}
                                               : std::vector<std::string>{});
    }
    // Every signal message is acknowledged, also those that release a signal.
    EXPECT_EQ(node_.acks(), std::vector<std::string>(4, "signals_triggered"));
}

TEST_F(WcsHandlerTest, OrdersGoToLocalTaskAndResultQueriesSeeTheirResults) {
    comm::WCSCommandRequests orders;
    orders.requests.resize(2);
    orders.requests[0].task_id = "o1";
    orders.requests[0].command = 2101;
    orders.requests[0].robot_id = "9";
    orders.requests[0].timeStamp = 77;
    orders.requests[1].task_id = "o2";
    orders.requests[1].command = 2102;
    handler_.on_data(VosVariant(orders), 1);
    auto const local = commtest::localTasks();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].task_id, "o1");
    EXPECT_EQ(local[0].robot_id, "9");
    EXPECT_EQ(local[0].timeStamp, 77u);
    // One acknowledgement answers the whole batch of two orders.
    EXPECT_EQ(node_.acks(), std::vector<std::string>{"commands_sent"});
    EXPECT_TRUE(commtest::hasLog("receive wcs task! task.command: 2101 t.task_id: o1", common::info));

    auto query = [&](std::vector<std::string> ids) {
        comm::WCSCommandResults q;
        for (auto const& id : ids) {
            stTaskResultExtra e;
            e.task_id = id;
            // A deliberately wrong command: the answer must show the stored 2101, so a query is
            // looked up by task id alone.
            e.command = 99;
            q.results.push_back(e);
        }
        handler_.on_data(VosVariant(q), 1);
        return node_.sent().back().Data<comm::WCSCommandResults>().results;
    };
    auto first = query({"o1", "nope"});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].task_id, "o1");
    EXPECT_EQ(first[0].command, 2101);
    EXPECT_EQ(first[0].result, kNone);
    EXPECT_EQ(first[0].extra, "");
    // An unknown id gets a blank record instead of being left out, so the answer has as many
    // entries as the query and they line up by position.
    EXPECT_EQ(first[1].task_id, "");
    EXPECT_EQ(first[1].command, 0);
    EXPECT_EQ(first[1].result, 0);
    stTaskResultExtra stored;
    EXPECT_FALSE(handler_.resultOf("nope", stored));  // an unknown id is not stored

    commtest::clearRecorded();
    // The order was stored with command 2102 but is reported with 5, so the id alone decides which
    // result is set.
    handler_.UpdateTaskResult(5, 4, "o2");  // any command sets a known order's result, without a log line
    EXPECT_TRUE(commtest::logs().empty());
    barCodeScannerResult scan;
    scan.codes = {{"B2", 2}, {"A1", 1}};
    handler_.UpdateTaskResultExtra(2101, 0, "o1", VosVariant(scan));
    auto second = query({"o1", "o2"});
    EXPECT_EQ(second[0].result, 0);
    // The codes were added as B2, A1 and come out sorted by name, stored as JSON text.
    EXPECT_EQ(second[0].extra, R"({"codes":{"A1":1,"B2":2}})");
    EXPECT_EQ(second[1].result, 4);
    EXPECT_TRUE(commtest::hasLog(R"(rev task command: 2101 task_id: o1 task_result: 0 extra: {"codes":{"A1":1,"B2":2}})",
                                 common::info));

    struct Case {
        std::string label;
        VosVariant extra;
        std::string text;
    };
    stPrintDevState print;
    print.x = 1.5;
    print.leftWeight = 3;
    QRDetectorResult code;
    code.qr_info = "ZZ01";
    code.qr_type = "1";
    barCodeScannerResult badText;
    badText.codes = {{std::string("\xff"), 1}};
    // Every row reports on the same order, so each extra has to replace the previous one. A kind
    // the handler does not convert becomes the text "null", and bytes that are not UTF-8 are
    // replaced instead of raising an error.
    std::vector<Case> const cases = {
        {"print device", VosVariant(print),
         R"({"leftWeight":3,"leftY":0.0,"leftZ":0.0,"lowerZ":0.0,"rightWeight":0,"rightY":0.0,"rightZ":0.0,"x":1.5})"},
        {"floor code", VosVariant(code), R"({"qr_info":"ZZ01","qr_type":"1"})"},
        {"other kind", VosVariant(5), "null"},
        {"empty", VosVariant(), "null"},
        {"text not UTF-8", VosVariant(badText), "{\"codes\":{\"\xEF\xBF\xBD\":1}}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        handler_.UpdateTaskResultExtra(2101, 1, "o1", c.extra);
        ASSERT_TRUE(handler_.resultOf("o1", stored));
        EXPECT_EQ(stored.extra, c.text);
    }
    // A result for an id that was never ordered must not create a record.
    handler_.UpdateTaskResultExtra(2101, 1, "unknown", VosVariant(scan));
    EXPECT_FALSE(handler_.resultOf("unknown", stored));
}

// The report arrives inside on_data, before it has returned. A non-recursive lock held while the
// order is handed out would block here for good.
TEST_F(WcsHandlerTest, AReceiverReportingOnTheCallingThreadDoesNotDeadlock) {
    g_reportTo = &handler_;
    comm::WCSCommandRequests orders;
    orders.requests.resize(1);
    orders.requests[0].task_id = "report-now";
    orders.requests[0].command = 2101;
    handler_.on_data(VosVariant(orders), 1);
    stTaskResultExtra stored;
    ASSERT_TRUE(handler_.resultOf("report-now", stored));
    // Reading 0 and not the no-result value shows that the order was stored before it was handed
    // out and that nothing overwrote the result afterwards.
    EXPECT_EQ(stored.result, 0);
}

// Old results are dropped when a new batch arrives, judged by the wall clock in milliseconds;
// without a new batch an expired result could still be read.
TEST_F(WcsHandlerTest, ResultsExpireAfterOneHourWhenTheNextBatchArrives) {
    auto batch = [&](std::string const& id) {
        comm::WCSCommandRequests orders;
        orders.requests.resize(1);
        orders.requests[0].task_id = id;
        orders.requests[0].command = 2101;
        handler_.on_data(VosVariant(orders), 1);
    };
    stTaskResultExtra stored;
    batch("early");
    wall_ += 59 * 60 * 1000;
    batch("later");
    // 59 minutes old when the second batch arrives, so it is still kept.
    EXPECT_TRUE(handler_.resultOf("early", stored));
    wall_ += 2 * 60 * 1000;  // 61 minutes after "early", 2 after "later"
    batch("last");
    EXPECT_FALSE(handler_.resultOf("early", stored));
    EXPECT_TRUE(handler_.resultOf("later", stored));
    EXPECT_TRUE(handler_.resultOf("last", stored));
}

TEST_F(WcsHandlerTest, PoseOutlineExceptionDepotsAndStatusGoOnTheBus) {
    handler_.on_data(VosVariant(comm::positionSetReq{{1.5, 2, 0}}), 1);
    comm::shapeSetReq shape;
    shape.shape.front = 0.8;
    handler_.on_data(VosVariant(shape), 1);
    handler_.on_data(VosVariant(comm::exceptionSetReq{7, 12}), 1);
    // Three depot messages: no depots gives material 0, one empty depot gives 0, and a single
    // filled depot among two gives 1.
    handler_.on_data(VosVariant(comm::depots{}), 1);
    handler_.on_data(VosVariant(comm::depots{{{1, ""}}}), 1);
    handler_.on_data(VosVariant(comm::depots{{{1, ""}, {2, "A"}}}), 1);
    handler_.on_data(VosVariant(comm::WcsStatusReq{{3, 4}}), 1);
    // An empty value and a plain string match no kind of message; they cause no event and no
    // acknowledgement.
    handler_.on_data(VosVariant(), 1);
    handler_.on_data(VosVariant(std::string("other")), 1);
    EXPECT_EQ(commtest::events(),
              (std::vector<std::string>{"position_setter 1.500000", "set::shape 0.800000", "set::logical_material 0 0",
                                        "set::logical_material 0 0", "set::logical_material 1 0", "wcs_status 3 4"}));
    EXPECT_EQ(commtest::exceptions(), (std::vector<std::pair<int, int>>{{7, 12}}));
    // Seven acknowledgements for nine calls: pose, outline, exception, three depot messages and
    // status.
    EXPECT_EQ(node_.acks(), std::vector<std::string>(7, "success"));
    EXPECT_TRUE(commtest::hasLog("receive depots request! material: 1", common::info));
}

// A result for a register-write command is logged even when no write is waiting for that id, and
// it leaves no stored order behind.
TEST_F(WcsHandlerTest, ResultOfWriteCommandForNoTaskLogsAndChangesNothing) {
    handler_.UpdateTaskResult(1598, 0, "nobody");
    EXPECT_TRUE(commtest::hasLog("rev task command: CMD_WCSWTask task_id: nobody task_result: 0", common::info));
    stTaskResultExtra stored;
    EXPECT_FALSE(handler_.resultOf("nobody", stored));
}

}  // namespace
