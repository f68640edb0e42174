// The named-function bus: broadcast and directed calls, registration rules, type identity, senders and
// per-thread error lists.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework_test_support.h"
#include "kit/test_wait.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/QRWList.h"
#include "yqFramework/ResourceManager.h"

using framework::ModuleImpl;
using framework::Sender;
using fwtest::CallLog;
using fwtest::TestModule;
using fwtest::loadTestModule;
using Log = std::vector<std::string>;

namespace {

// Modules and their names belong to the whole process, so a test clears them before and after
// itself. Objects local to a test body are gone before TearDown unloads the module they were
// registered with, so no bus call may come in between.
class Bus : public ::testing::Test {
protected:
    void SetUp() override { fwtest::unloadEverything(); }
    void TearDown() override { fwtest::unloadEverything(); }
};

// Copies this thread's error list into pairs that gtest can compare and print, and checks the kind
// on the way. Reading does not empty the list; the next bus call does.
std::vector<std::pair<int, std::string>> errors() {
    std::vector<std::pair<int, std::string>> out;
    for (auto const& e : ModuleImpl::get_errors()) {
        EXPECT_EQ(e.kind, 1);
        out.emplace_back(e.code, e.message);
    }
    return out;
}

using Errors = std::vector<std::pair<int, std::string>>;
Errors const kNone;
// The message reads "no matching interface" followed by the function name. It is the whole list
// expected after a call that ended with -1.
Errors missing(std::string const& name) { return {{-2, "没有对应的接口: " + name}}; }

// A second object of a module, registered under the module's name table with its own interface set.
struct Tool {
    std::string tag;
    // The tool_ prefix tells these entries from those of TestModule, so a log shows which object
    // ran. std::to_string prints six decimals: 2.5 becomes 2.500000.
    void on_double(double value) { CallLog::add(tag + ".tool_double:" + std::to_string(value)); }
    void on_int(int value) { CallLog::add(tag + ".tool_int:" + std::to_string(value)); }
};

// A record passed by value: each function must get its own copy.
struct Record {
    std::vector<int> values;
};
struct RecordTaker {
    std::string tag;
    // The size is logged before the element is added. If two takers shared one record, the second
    // would log 3 instead of 2.
    void take(Record value) {
        CallLog::add(tag + ".record_size:" + std::to_string(value.values.size()));
        value.values.push_back(99);
    }
};

// One row: setup runs on an empty bus, call makes the calls, and the result, the log of functions
// run (in order) and the thread's error list are compared exactly.
struct BroadcastCase {
    char const* label;
    std::function<void()> setup;  // loads and registers
    std::function<int()> call;
    int result;
    Log ran;
    Errors recorded;
};

// Global because the bus keeps a pointer to the object, and a setup lambda has returned long
// before the call is made.
Tool g_tool_a{"A"};
Tool g_tool_b{"B"};

TEST_F(Bus, BroadcastCaseTable) {
    // How the answers combine: a module answers 0 if it lacks the name or if its sets under that
    // name match, and -1 if one of them has other types. The broadcast is 0 as soon as one module
    // answers 0, and then leaves no error; it is -1 with error -2 if the loaded modules all answer
    // -1 or if none is loaded.
    std::vector<BroadcastCase> const cases = {
        {"name nobody registered gives 0 and no error",
         [] {
             // Both modules are loaded but know no such name, and an absent name counts as an
             // answer of 0, not as a failure.
             loadTestModule("A");
             loadTestModule("B");
         },
         [] { return ModuleImpl::call(YQ_SENDER, "nobody_has_this", 1); }, 0, {}, kNone},
        {"no module loaded gives -1 and error -2", [] {},
         [] { return ModuleImpl::call(YQ_SENDER, "anything", 1); }, -1, {}, missing("anything")},
        {"int in one module, bool in another: the int function runs, no error",
         [] {
             // A answers 0 and B answers -1; the one 0 decides the result and keeps the error list
             // empty.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
             auto* b = loadTestModule("B");
             b->register_interface("x", &TestModule::on_bool, b);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 5); }, 0, {"A.int:5"}, kNone},
        {"every module has other types gives -1 and error -2",
         [] {
             // Neither bool nor double is accepted for an int argument: the bus compares types and
             // does not convert, even where C++ would.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_bool, a);
             auto* b = loadTestModule("B");
             b->register_interface("x", &TestModule::on_double, b);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 5); }, -1, {}, missing("x")},
        {"one module with a matching and a mismatching object answers -1 but runs the match",
         [] {
             // The Tool set was registered last and is visited first. Its mismatch does not stop
             // the visit, so the int function still runs, but it makes the module answer -1.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
             a->register_interface("x", &Tool::on_double, &g_tool_a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 3); }, -1, {"A.int:3"}, missing("x")},
        {"the same but another module without the name answers 0",
         [] {
             // A still answers -1 as in the row before. B lacks the name and answers 0, which
             // makes the whole call 0 and drops the error.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
             a->register_interface("x", &Tool::on_double, &g_tool_a);
             loadTestModule("B");
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 3); }, 0, {"A.int:3"}, kNone},
        {"the same function registered twice on one object runs four times",
         [] {
             // Two registrations put two callables into the object's set and also two entries into
             // the name table. The set is visited once for each entry: 2 * 2 = 4 runs.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
             a->register_interface("x", &TestModule::on_int, a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 1); }, 0, {"A.int:1", "A.int:1", "A.int:1", "A.int:1"},
         kNone},
        {"modules are visited in name order, upper-case names first",
         [] {
             // Loaded in an order that differs from the expected one, so load order cannot pass
             // the test. Names compare by character code, where capitals come before small
             // letters: Alpha, Delta, beta.
             for (char const* name : {"beta", "Delta", "Alpha"}) {
                 auto* m = loadTestModule(name);
                 m->register_interface("x", &TestModule::on_int, m);
             }
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 2); }, 0, {"Alpha.int:2", "Delta.int:2", "beta.int:2"},
         kNone},
        {"sets of one module run most recent registration first",
         [] {
             // Two objects, so two separate sets. The order here is by set and newest first;
             // within one set the functions run in the order of registration.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
             a->register_interface("x", &Tool::on_int, &g_tool_a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 4); }, 0, {"A.tool_int:4", "A.int:4"}, kNone},
        {"int, int& and int const& calls reach a by-value registration",
         [] {
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int_cref, a);
         },
         [] {
             // The three results are joined with a bitwise or, which is 0 only if each of them is
             // 0. The error list could not show this, as each call empties it first.
             int v = 8;
             int const c = 9;
             return ModuleImpl::call(YQ_SENDER, "x", v) | ModuleImpl::call(YQ_SENDER, "x", c) |
                    ModuleImpl::call(YQ_SENDER, "x", 10);
         },
         0, {"A.int_cref:8", "A.int_cref:9", "A.int_cref:10"}, kNone},
        {"a call with two ints does not reach a one-int registration",
         [] {
             // The number of parameters is part of the type identity; an extra argument is not
             // dropped.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 1, 2); }, -1, {}, missing("x")},
        {"a name registered with no parameters is called with no arguments",
         [] {
             // An empty argument list is an identity like others and has to match an empty
             // parameter list.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_nothing, a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x"); }, 0, {"A.nothing"}, kNone},
        {"a module is reached before initialize() as soon as it is loaded",
         [] {
             // Nothing but loading and registering is done here, and the function is already
             // reachable.
             auto* a = loadTestModule("A");
             a->register_interface("x", &TestModule::on_int, a);
         },
         [] { return ModuleImpl::call(YQ_SENDER, "x", 6); }, 0, {"A.int:6"}, kNone},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops what the case before registered; otherwise its modules would still answer.
        fwtest::unloadEverything();
        c.setup();
        // Loading and unloading may write to the log too, such as the entry a module leaves when
        // it is destroyed. Emptied here, the log holds only what the call ran.
        CallLog::take();
        EXPECT_EQ(c.call(), c.result);
        // errors() is read straight after the call, since another bus call on this thread would
        // empty the list.
        EXPECT_EQ(errors(), c.recorded);
        EXPECT_EQ(CallLog::take(), c.ran);
    }
}

// One row of the directed table. The modules are shared by the rows, so a row holds only the
// address, the function name and what is expected; the argument is always the int 1.
struct DirectedCase {
    char const* label;
    QString module;
    std::string name;
    int result;
    Log ran;
    Errors recorded;
};

// A directed call asks one module only, so no other module can turn its -1 into 0. An absent
// module is an error, while a loaded module without the name still answers 0.
TEST_F(Bus, DirectedCaseTable) {
    auto* a = loadTestModule("A");
    a->register_interface("x", &TestModule::on_int, a);
    // Lets a call with an int meet a known name with other types. B has no y at all, which gives
    // the other answer.
    a->register_interface("y", &TestModule::on_bool, a);
    auto* b = loadTestModule("B");
    b->register_interface("x", &TestModule::on_int, b);
    std::vector<DirectedCase> const cases = {
        {"reaches only the named module", "B", "x", 0, {"B.int:1"}, kNone},
        {"absent module gives -1 and names the function, not the module", "Nobody", "x", -1, {}, missing("x")},
        {"loaded module without the name gives 0 without error", "B", "y", 0, {}, kNone},
        {"loaded module with other types gives -1 and error -2", "A", "y", -1, {}, missing("y")},
        {"module names are compared exactly", "a", "x", -1, {}, missing("x")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CallLog::take();
        EXPECT_EQ(ModuleImpl::call_module(YQ_SENDER, c.module, c.name, 1), c.result);
        EXPECT_EQ(errors(), c.recorded);
        EXPECT_EQ(CallLog::take(), c.ran);
    }
}

// Objects of their own, so that each set stands once under the name: the set registered last runs first.
struct Setter {
    // Logs the value it was given before writing 7, so the log shows what earlier functions left
    // in the shared argument.
    void set7(int& value) {
        CallLog::add("setter:" + std::to_string(value));
        value = 7;
    }
};
struct Reader {
    void read(int value) { CallLog::add("reader:" + std::to_string(value)); }
};

TEST_F(Bus, ReferenceArgumentsAreSharedAndByValueArgumentsAreCopiedPerFunction) {
    auto* a = loadTestModule("A");
    Reader reader;
    Setter setter;
    // Registered first and so run last: the reader sees the argument after the setter has written
    // it.
    a->register_interface("x", &Reader::read, &reader);
    a->register_interface("x", &Setter::set7, &setter);

    // The temporary lives as long as the call, and the functions share it: the setter finds 5 and
    // writes 7, and the reader is given a copy of that 7.
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", 5), 0);  // a temporary
    EXPECT_EQ(CallLog::take(), (Log{"setter:5", "reader:7"}));

    int variable = 5;
    // A variable of the caller is passed on by reference, so the setter's 7 comes back to it. Bus
    // functions return results this way.
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", variable), 0);
    EXPECT_EQ(variable, 7);
    CallLog::take();
}

TEST_F(Bus, ConstCallerObjectIsNeverWrittenButLaterFunctionsSeeTheWrite) {
    auto* a = loadTestModule("A");
    Reader reader;
    Setter setter;
    a->register_interface("x", &Reader::read, &reader);
    a->register_interface("x", &Setter::set7, &setter);
    // A const object must not be changed through a reference parameter, yet the reader still logs
    // 7. The write therefore goes to one copy made for the whole call and shared by its functions,
    // not to a new copy for each of them.
    int const fixed = 5;
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", fixed), 0);
    EXPECT_EQ(fixed, 5);
    EXPECT_EQ(CallLog::take(), (Log{"setter:5", "reader:7"}));
}

TEST_F(Bus, TwoFunctionsOfOneObjectUnderOneNameEachRunOncePerNameEntry) {
    // Every registration adds a name table entry, so one object's set stands twice under the name and
    // is visited twice: its two functions run, in registration order, twice.
    auto* a = loadTestModule("A");
    // The first visit logs 5, writes 7 and hands 7 to on_int. The second visit starts with that
    // same argument, so both functions log 7.
    a->register_interface("x", &TestModule::on_int_ref_set7, a);
    a->register_interface("x", &TestModule::on_int, a);
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", 5), 0);
    EXPECT_EQ(CallLog::take(), (Log{"A.int_ref:5", "A.int:7", "A.int_ref:7", "A.int:7"}));
}

TEST_F(Bus, EveryByValueFunctionGetsItsOwnCopy) {
    auto* a = loadTestModule("A");
    RecordTaker first{"first"};
    RecordTaker second{"second"};
    // Two objects, hence one name table entry each and one run each, newest first.
    a->register_interface("record", &RecordTaker::take, &first);
    a->register_interface("record", &RecordTaker::take, &second);
    // Passed as a variable, so a function that did not get its own copy would also lengthen the
    // caller's record to 3.
    Record record{{1, 2}};
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "record", record), 0);
    EXPECT_EQ(record.values.size(), 2u);
    EXPECT_EQ(CallLog::take(), (Log{"second.record_size:2", "first.record_size:2"}));
}

TEST_F(Bus, ReferenceResultsTravelBackInNameOrder) {
    for (char const* name : {"Crate", "BasicFunction", "Driver", "alpha"}) {
        auto* m = loadTestModule(name);
        // on_append adds the module's name and a semicolon to the string it gets by reference, so
        // the string itself records the order of the visits.
        m->register_interface("ping", &TestModule::on_append, m);
    }
    std::string visited;
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "ping", visited), 0);
    EXPECT_EQ(visited, "BasicFunction;Crate;Driver;alpha;");
    // The list of modules comes in the same order in which a broadcast visits them.
    EXPECT_EQ(ModuleImpl::keys(), (QList<QString>{"BasicFunction", "Crate", "Driver", "alpha"}));
    EXPECT_EQ(ModuleImpl::current_modules(), ModuleImpl::keys());
}

// The handlers write these while the call runs, and the test reads them afterwards. g_seen_inner
// has to stay null, which shows that its handler did not run.
Sender const* g_seen_outer = nullptr;
Sender const* g_seen_after_inner = nullptr;
Sender const* g_seen_inner = nullptr;
// A copy taken inside the outer handler, because the live list may change after that.
std::list<framework::Error> g_errors_after_inner;

TEST_F(Bus, NestedCallsMakeTheirOwnSenderCurrentAndRestoreTheOuterOne) {
    auto* a = loadTestModule("A");
    // Runs inside the outer call and makes a second call with a sender of its own. The current
    // sender is read before and after it, to show that the outer one is put back.
    a->custom = [](int& value) {
        g_seen_outer = ModuleImpl::sender();
        Sender const inner("inner", 2, framework::current_thread_id());
        ModuleImpl::call(inner, "inner_name", 1);  // "inner_name" is registered for bool only: error -2
        g_seen_after_inner = ModuleImpl::sender();
        g_errors_after_inner = ModuleImpl::get_errors();
    };
    a->register_interface("outer", &TestModule::on_custom, a);
    struct Inner {
        // Takes a bool while the inner call passes an int, so the types differ and the call ends
        // with an error instead of reaching this function.
        void on(bool) { g_seen_inner = ModuleImpl::sender(); }
    } inner_object;
    a->register_interface("inner_name", &Inner::on, &inner_object);

    EXPECT_EQ(ModuleImpl::sender(), nullptr);
    Sender const outer("outer", 1, framework::current_thread_id());
    int value = 0;
    EXPECT_EQ(ModuleImpl::call(outer, "outer", value), 0);
    // Addresses are compared, not contents: sender() points to the very object the caller passed.
    // Such a pointer is good only while that object lives.
    EXPECT_EQ(g_seen_outer, &outer);
    EXPECT_EQ(g_seen_after_inner, &outer);
    EXPECT_EQ(g_seen_inner, nullptr);  // types differ, the inner function did not run
    // Both calls run on one thread and share its list. The inner call emptied it at its start and
    // then added its own error.
    ASSERT_EQ(g_errors_after_inner.size(), 1u);
    EXPECT_EQ(g_errors_after_inner.front().message, "没有对应的接口: inner_name");
    // The outer call ended without error; the list still holds what the inner call recorded.
    EXPECT_EQ(errors(), missing("inner_name"));
    EXPECT_EQ(ModuleImpl::sender(), nullptr);
}

TEST_F(Bus, InnerHandlerSeesTheInnerSender) {
    auto* a = loadTestModule("A");
    struct Probe {
        Sender const* seen = nullptr;
        // Takes an int, as the inner call passes one, so unlike in the test before the inner
        // function runs and can see which sender is current.
        void on(int) { seen = ModuleImpl::sender(); }
    } probe;
    a->register_interface("probe", &Probe::on, &probe);
    a->custom = [](int&) { ModuleImpl::call(Sender("inner", 9, 0), "probe", 1); };
    a->register_interface("outer", &TestModule::on_custom, a);
    int v = 0;
    Sender const outer("outer", 1, 0);
    ModuleImpl::call(outer, "outer", v);
    ASSERT_NE(probe.seen, nullptr);
    EXPECT_EQ(probe.seen->caller, "inner");
    EXPECT_EQ(ModuleImpl::sender(), nullptr);
}

TEST_F(Bus, ExceptionFromAHandlerPassesToTheCallerAndReleasesEverything) {
    // A name known to the resource manager is guarded: a call takes the resource for its duration.
    // This lets the test see whether an exception gives it back.
    ModuleImpl::s_res_mgr.add_resource("guarded_throw", 1);
    auto* a = loadTestModule("A");
    a->custom = [](int& value) {
        // Throws for 1 only, so the same function could run quietly with the 2 used later.
        if (value == 1) throw std::runtime_error("handler failed");
    };
    a->register_interface("guarded_throw", &TestModule::on_custom, a);
    a->register_interface("guarded_throw", &TestModule::on_int, a);  // must not run after the throw

    int value = 1;
    // The exception leaves through the bus unchanged, with no error code in its place.
    EXPECT_THROW(ModuleImpl::call(YQ_SENDER, "guarded_throw", value), std::runtime_error);
    EXPECT_EQ(ModuleImpl::sender(), nullptr);
    EXPECT_TRUE(CallLog::take().empty());
    auto node = ModuleImpl::s_res_mgr.node("guarded_throw");
    ASSERT_TRUE(node);
    // Were the resource still marked as in use, later callers of this name would find it taken.
    EXPECT_FALSE(node->in_use.load());
    // The in-use count went back to 0, so a removal does not wait for ever.
    a->remove_interface("guarded_throw");
    value = 2;
    // Both functions were registered on one object, so the one removal retired both. The answer is
    // 0 because a retired set counts like an absent name.
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "guarded_throw", value), 0);
    EXPECT_TRUE(CallLog::take().empty());
    // The resource manager is a static member and not part of the module, so the test takes out
    // the resource it added.
    ModuleImpl::s_res_mgr.remove_resource("guarded_throw");
}

TEST_F(Bus, RefusedResourceGives13RunsNothingAndLeavesTheSenderAlone) {
    auto& manager = ModuleImpl::s_res_mgr;
    ASSERT_EQ(manager.add_resource("guarded", 1), 0);
    auto* a = loadTestModule("A");
    // The function carries the name of the resource, which is what makes a call to it subject to
    // the check.
    a->register_interface("guarded", &TestModule::on_int, a);
    Sender const owner("void owner_release(const string&)", reinterpret_cast<std::uintptr_t>(a), 0);
    ASSERT_EQ(ModuleImpl::request_resource(owner, "guarded", framework::TokenClaim, 5), 0);
    Sender const holder("holder", 1, 0);
    // The first call after the claim is admitted. From then on the same sender keeps passing and
    // another one is refused.
    ASSERT_EQ(ModuleImpl::call(holder, "guarded", 1), 0);  // admitted
    CallLog::take();

    // The refusal is logged to "Logger" from inside the check; no logging module is loaded here, so that
    // nested call records its own -2 before the refusal's -13.
    Sender const stranger("stranger", 2, 0);
    // The texts mean "no matching interface: log" and "no access permission: guarded". The order
    // matters to the comparison: the nested call comes first and leaves its error in the list
    // before the refusal is added.
    Errors const refused = {{-2, "没有对应的接口: log"}, {-13, "没有访问权限: guarded"}};
    EXPECT_EQ(ModuleImpl::call(stranger, "guarded", 2), -13);
    EXPECT_EQ(errors(), refused);
    // A directed call passes through the same check. It also empties the list first, so the same
    // two errors stand there and not four.
    EXPECT_EQ(ModuleImpl::call_module(stranger, "A", "guarded", 2), -13);
    EXPECT_EQ(errors(), refused);
    EXPECT_TRUE(CallLog::take().empty());
    EXPECT_EQ(ModuleImpl::sender(), nullptr);

    EXPECT_EQ(ModuleImpl::call(holder, "guarded", 3), 0);  // the holder keeps being granted
    EXPECT_EQ(CallLog::take(), (Log{"A.int:3"}));
    // Released by the same owner and with the same number as the claim. The manager outlives the
    // test, so the resource has to be freed and removed for those that follow.
    ASSERT_EQ(ModuleImpl::request_resource(owner, "guarded", framework::TokenRelease, 5), 0);
    ASSERT_EQ(manager.remove_resource("guarded"), 0);
}

TEST_F(Bus, EveryCallEmptiesTheThreadsErrorListFirst) {
    ModuleImpl::call(YQ_SENDER, "anything", 1);  // nothing loaded: error -2
    ASSERT_EQ(ModuleImpl::get_errors().size(), 1u);
    // set_error adds to the list and does not empty it: the -2 of the call above is still there,
    // which makes two.
    ModuleImpl::set_error(framework::Error{1, -99, "own"});
    ASSERT_EQ(ModuleImpl::get_errors().size(), 2u);
    // Starts with an entry of its own to show that this overload replaces the contents: two
    // entries come out, not three.
    std::list<framework::Error> copy{framework::Error{1, 5, "stale"}};
    ModuleImpl::get_errors(copy);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.back().message, "own");
    loadTestModule("A");
    // The call succeeds, and the two old errors are gone although nobody cleared them. After a
    // call the list speaks of that call only, so errors must be read before the next one.
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "anything", 1), 0);
    EXPECT_TRUE(ModuleImpl::get_errors().empty());
}

TEST_F(Bus, ErrorListsBelongToTheirThread) {
    ModuleImpl::set_error(framework::Error{1, -1, "main thread"});
    // Starts at 99, a value neither check expects, so a thread that never wrote it would be
    // noticed.
    std::size_t fresh_size = 99;
    std::size_t after_own = 99;
    std::thread other([&] {
        // A new thread starts with an empty list although the main thread has just recorded an
        // error.
        fresh_size = ModuleImpl::get_errors().size();
        ModuleImpl::call(YQ_SENDER, "anything", 1);  // nothing loaded: records on this thread only
        after_own = ModuleImpl::get_errors().size();
    });
    // The two sizes are plain variables; the join makes the other thread's writes visible before
    // they are read.
    other.join();
    EXPECT_EQ(fresh_size, 0u);
    EXPECT_EQ(after_own, 1u);
    ASSERT_EQ(ModuleImpl::get_errors().size(), 1u);
    EXPECT_EQ(ModuleImpl::get_errors().front().message, "main thread");
    // get_errors hands out the thread's own list, so clear works on it directly. Without this the
    // entry would stay until the next bus call on this thread.
    ModuleImpl::get_errors().clear();
}

// Registration rules of one object's interface set.
TEST_F(Bus, RegistrationByValueAndByConstReferenceShareOneIdentity) {
    auto* a = loadTestModule("A");
    EXPECT_TRUE(a->register_interface("x", &TestModule::on_int, a));
    // Reference and const are dropped before types are compared, so int const& counts as the same
    // type as int and joins the set instead of being refused.
    EXPECT_TRUE(a->register_interface("x", &TestModule::on_int_cref, a));
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", 3), 0);
    // Both callables are in the set's list, in this order; the set stands twice in the name table.
    EXPECT_EQ(CallLog::take(), (Log{"A.int:3", "A.int_cref:3", "A.int:3", "A.int_cref:3"}));
}

TEST_F(Bus, RegistrationWithOtherTypesOnTheSameObjectIsRefused) {
    auto* a = loadTestModule("A");
    EXPECT_TRUE(a->register_interface("x", &TestModule::on_int, a));
    // One set may hold only one parameter list for a name. The refusal must also leave the name
    // table as it was: a second entry would make the call below run on_int twice.
    EXPECT_FALSE(a->register_interface("x", &TestModule::on_double, a));
    ASSERT_EQ(ModuleImpl::call(YQ_SENDER, "x", 3), 0);
    EXPECT_EQ(CallLog::take(), (Log{"A.int:3"}));  // one name table entry: runs once
    // The refused double function is not reachable, and the int function does not accept 3.5.
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "x", 3.5), -1);
}

TEST_F(Bus, RegistrationWithOtherTypesOnAnotherObjectIsAccepted) {
    auto* a = loadTestModule("A");
    EXPECT_TRUE(a->register_interface("x", &TestModule::on_int, a));
    // The rule of one parameter list for a name holds for one object, not for the module. A second
    // object has its own set, so the module can offer the name for int and for double.
    EXPECT_TRUE(a->register_interface("x", &Tool::on_double, &g_tool_a));
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "x", 2.5), -1);  // the module answers -1 ...
    EXPECT_EQ(CallLog::take(), (Log{"A.tool_double:2.500000"}));  // ... after running the match
}

TEST_F(Bus, RemovingOneNameRetiresTheWholeSetOfThatObject) {
    auto* a = loadTestModule("A");
    a->register_interface("x", &TestModule::on_int, a);
    a->register_interface("y", &TestModule::on_bool, a);
    // A second object of the same module, which makes it a set of its own that the removal below
    // must not touch.
    a->register_interface("z", &Tool::on_int, &g_tool_b);  // another object: stays reachable
    // x and y stand in the one set of object a, so giving up x also ends y. Whoever wants to keep
    // the other names has to register them on another object.
    a->remove_interface("x");
    // 0 and not -1: a retired set is passed over as if the name were absent, and no error is
    // recorded.
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "x", 1), 0);
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "y", true), 0);  // the set is retired for every name
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "z", 4), 0);
    EXPECT_EQ(CallLog::take(), (Log{"B.tool_int:4"}));
    // An unknown name does nothing and must not wait either. The removal of z that follows still
    // works.
    a->remove_interface("never_registered");
    a->remove_interface("z");
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "z", 4), 0);
    EXPECT_TRUE(CallLog::take().empty());
}

TEST_F(Bus, RemovalWaitsForARunningCallAndLaterCallsPassOver) {
    auto* a = loadTestModule("A");
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> removed{false};
    a->custom = [&](int&) {
        // Tells the test that the call is under way. The function then stays inside until release
        // is set, which keeps the set in use.
        inside = true;
        while (!release) std::this_thread::yield();
    };
    a->register_interface("slow", &TestModule::on_custom, a);
    std::thread caller([] {
        int v = 0;
        ModuleImpl::call(YQ_SENDER, "slow", v);
    });
    while (!inside) std::this_thread::yield();
    // The removal needs a thread of its own because it blocks until the running call has ended; on
    // this thread, release would never be set.
    std::thread remover([&] {
        a->remove_interface("slow");
        removed = true;
    });
    // Gives the removal time to return too early. On a slow machine this could only miss such an
    // error, not report one that is not there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());  // still waiting for the running call
    // Must come before the joins: the caller waits for this flag, and the remover waits for the
    // caller.
    release = true;
    caller.join();
    remover.join();
    EXPECT_TRUE(removed.load());
    // Used a second time, now to show that the function is not entered again. release stays true,
    // so it would not block if it were.
    inside = false;
    int v = 0;
    EXPECT_EQ(ModuleImpl::call(YQ_SENDER, "slow", v), 0);
    EXPECT_FALSE(inside.load());
}

TEST(TypeIdentity, GoldenStrings) {
    using framework::factory::interface_set;
    struct Case {
        char const* label;
        // Held as a std::string, so the table keeps its own copy of the text for the comparison
        // and the failure message.
        std::string identity;
        char const* expected;
    };
    // The strings are type names in the Itanium C++ ABI's mangled form, as GCC and Clang produce
    // them: the parameters stand between J and E, so int, int& and int const& all give JiE, and
    // two ints give JiiE. std::string carries libstdc++'s __cxx11 namespace and would read
    // differently with another standard library. A change of namespace or template name changes
    // these strings too.
    std::vector<Case> const cases = {
        {"int", interface_set::identity_of<int>(), "N9framework7factory13interface_set8func_objIvJiEEE"},
        {"int const&", interface_set::identity_of<int const&>(), "N9framework7factory13interface_set8func_objIvJiEEE"},
        {"int&", interface_set::identity_of<int&>(), "N9framework7factory13interface_set8func_objIvJiEEE"},
        {"int, int", interface_set::identity_of<int, int>(), "N9framework7factory13interface_set8func_objIvJiiEEE"},
        {"int const&, int const&", interface_set::identity_of<int const&, int const&>(),
         "N9framework7factory13interface_set8func_objIvJiiEEE"},
        {"std::string const&", interface_set::identity_of<std::string const&>(),
         "N9framework7factory13interface_set8func_objIvJNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEEE"},
        {"std::string&", interface_set::identity_of<std::string&>(),
         "N9framework7factory13interface_set8func_objIvJNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEEE"},
        {"stTask", interface_set::identity_of<stTask const&>(), "N9framework7factory13interface_set8func_objIvJ6stTaskEEE"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.identity, c.expected);
    }
    // The two maps differ only in their comparator. The identity spells out the template
    // arguments, so they do not match.
    EXPECT_NE(std::string(interface_set::identity_of<std::map<int, int>>()),
              std::string(interface_set::identity_of<std::map<int, int, std::greater<int>>>()));
}

TEST_F(Bus, StoredIdentityIsTheDecayedParameterList) {
    auto* a = loadTestModule("A");
    // Used here without a bus or a name table around it, which shows the answers of the set
    // itself.
    framework::factory::interface_set set;
    auto callable = framework::factory::interface_set::make_callable(&TestModule::on_string, a);
    // The identity is handed in beside the callable, so the caller must name the same parameter
    // types. on_string is entered under the plain std::string.
    EXPECT_TRUE(set.insert_item("s", callable, framework::factory::interface_set::identity_of<std::string>()));
    EXPECT_EQ(set.identity("s"),
              "N9framework7factory13interface_set8func_objIvJNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEEE");
    // The string object is spelled out because types are compared without conversion, and a bare
    // literal is not a std::string.
    EXPECT_EQ(set.call_function("s", std::string("hello")), 0);
    EXPECT_EQ(set.call_function("s", 1), -1);
    // The set itself answers -1 for a name it does not have. The 0 that a broadcast gives for an
    // unknown name is decided above it, from the name table.
    EXPECT_EQ(set.call_function("missing", std::string("x")), -1);
    EXPECT_EQ(CallLog::take(), (Log{"A.string:hello"}));
    EXPECT_EQ(set.remove_name("s"), 0u);
}

TEST(QRWList, CopyIsNotAffectedByLaterAppends) {
    QRWList<int> list;
    list.append(1);
    // std_list returns a copy, so a reader can walk it while others append.
    std::list<int> copy = list.std_list();
    list.append(2);
    EXPECT_EQ(copy, (std::list<int>{1}));
    EXPECT_EQ(list.std_list(), (std::list<int>{1, 2}));
    // With a limit of 2 an append to a full list drops the oldest entry: of 0 to 4 only 3 and 4
    // are left.
    QRWList<int> bounded(2);
    for (int i = 0; i < 5; ++i) bounded.append(i);
    EXPECT_EQ(bounded.std_list(), (std::list<int>{3, 4}));
}

// Must stay a real function: the sender's number depends on the place this function is called
// from, and inlining would take that place away.
__attribute__((noinline)) Sender sender_of_this_function() { return YQ_SENDER; }
// Holds the single call place that two calls can share; noinline keeps it from being copied into
// each of its own callers.
__attribute__((noinline)) std::uint64_t number_from_one_place() { return sender_of_this_function().number; }

TEST(Sender, CarriesTheSignatureTheCallSiteAndTheThread) {
    // a and b come from two different places in this test, so their numbers must differ although
    // the same YQ_SENDER made both.
    Sender const a = sender_of_this_function();
    Sender const b = sender_of_this_function();
    // Two calls again, but both pass through the one place inside number_from_one_place, so their
    // numbers must be equal.
    std::vector<std::uint64_t> const same_place = {number_from_one_place(), number_from_one_place()};
    // The caller text is the compiler's full signature of the function that contains YQ_SENDER.
    // {anonymous} is how GCC writes the unnamed namespace; other compilers write it differently.
    EXPECT_EQ(a.caller, "framework::Sender {anonymous}::sender_of_this_function()");
    EXPECT_NE(a.number, b.number);
    EXPECT_EQ(same_place[0], same_place[1]);
    EXPECT_EQ(a.thread, framework::current_thread_id());
}

TEST_F(Bus, FirstKeySkipsResidentModules) {
    // With nothing loaded the answer is an empty name, so a caller has to check for that before
    // using it.
    EXPECT_EQ(ModuleImpl::first_key(), QString());
    loadTestModule("zeta");
    loadTestModule("Beta");
    // The first in name order, where a capital B comes before a small z, although zeta was loaded
    // earlier.
    EXPECT_EQ(ModuleImpl::first_key(), "Beta");
}

// Many threads call the bus while modules come and go and names are registered: no crash, no lost
// module, and every call ends with a valid result. Run under the thread sanitizer as well.
TEST_F(Bus, CallsFromManyThreadsWhileModulesComeAndGo) {
    // Stays loaded throughout, so each broadcast gets at least one answer of 0 whether or not
    // Churn is there at that moment.
    auto* a = loadTestModule("Stable");
    std::atomic<int> received{0};
    struct Counter {
        // Atomic because the four callers can be inside on() at the same time.
        std::atomic<int>* count;
        void on(int const&) { count->fetch_add(1); }
    } counter{&received};
    a->register_interface("tick", &Counter::on, &counter);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                int r = ModuleImpl::call(YQ_SENDER, "tick", 1);
                // Only the broadcast has a fixed result.
                if (r != 0) ++bad;
                // The answer is not checked, because Churn may be absent (-1) or loaded but not
                // yet registered (0). What counts is that the call ends while the module is being
                // loaded or unloaded.
                ModuleImpl::call_module(YQ_SENDER, "Churn", "tick", 1);
            }
        });
    }
    // Churn for at least 200 rounds and until the callers have made calls meanwhile (bounded, so a
    // starved machine cannot hang the test).
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int loaded = 0;
    // Goes on until both goals are met, 200 rounds and 1000 received calls, or the 20 seconds are
    // over.
    for (int round = 0; (round < 200 || received.load() < 1000) && std::chrono::steady_clock::now() < give_up;
         ++round) {
        auto* churn = loadTestModule("Churn");
        // Only successful loads are counted, because the wait at the end expects one destruction
        // for each of them.
        if (churn) {
            ++loaded;
            churn->register_interface("tick", &TestModule::on_int, churn);
        }
        // Unloads right after registering, so callers meet the module in the middle of its removal
        // as often as possible.
        framework::ModuleLoader::unload("Churn");
    }
    stop = true;
    // The callers use the flags and the counter of this test by reference, so they must have ended
    // before these go out of scope and before the results are read.
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(received.load(), 0);
    // A module whose last call ended on a caller's thread is destroyed later, on the reaper's: every one
    // of them is destroyed, and before the next test, whose log it would otherwise enter.
    int destroyed = 0;
    testkit::waitUntil(
        [&] {
            // take() empties the log, so the count has to add up over the polls. The log also
            // holds the entries of Churn's on_int calls, which are skipped.
            for (auto const& entry : CallLog::take()) destroyed += entry == "Churn.destroyed" ? 1 : 0;
            return destroyed >= loaded;
        },
        10000 * testkit::kSlowdown);
    // Asks for equality: too few would mean a module never destroyed, too many one counted or
    // destroyed twice.
    EXPECT_EQ(destroyed, loaded);
}

// This test program carries no asynchronous runtime: the members fail clearly and never crash.
TEST(AsynRuntimeApi, WithoutARuntimeTheMembersReportAndDoNothing) {
    // The checks below hold only for a program without such a runtime, so the test stops here if
    // one is linked in.
    ASSERT_FALSE(ModuleImpl::has_asyn_runtime());
    // The three calls report on stderr and not through a return value or the error list, so the
    // output is captured. GetCapturedStderr also ends the capture.
    testing::internal::CaptureStderr();
    ModuleImpl::create_asyn_thread_pool(2, "none");
    ModuleImpl::asyn_exec_channel(nullptr);
    ModuleImpl::quit_asyn_thread_pool();
    std::string const err = testing::internal::GetCapturedStderr();
    for (char const* name : {"create_asyn_thread_pool", "asyn_exec_channel", "quit_asyn_thread_pool"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(err.find(std::string(name) + ": this host provides no asynchronous runtime"), std::string::npos)
            << err;
    }
    // This one throws instead of printing: without a runtime there is no pool it could hand back.
    EXPECT_THROW(ModuleImpl::get_asyn_thread_pool(), std::logic_error);
    // The result callback slot still works.
    EXPECT_FALSE(ModuleImpl::get_result_callback());
    ModuleImpl::set_result_callback([](std::string, std::string, unsigned long, unsigned long) {});
    EXPECT_TRUE(ModuleImpl::get_result_callback());
    // The slot is shared by the whole program, so it is emptied again for the tests that follow.
    ModuleImpl::set_result_callback(nullptr);
}

}  // namespace
