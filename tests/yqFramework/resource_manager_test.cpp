// The resource manager's claim / admit / evict / release protocol, as sequence tables.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "framework_test_support.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/ResourceManager.h"

using framework::ModuleImpl;
using framework::ResourceManager;
using framework::Sender;
using framework::TokenClaim;
using framework::TokenRelease;
using fwtest::CallLog;
using Log = std::vector<std::string>;

namespace {

// Stands in for the logging service and for the owners' modules, so that log lines and notifications
// can be seen.
class Observer : public fwtest::TestModule {
public:
    explicit Observer(QString const& name) : fwtest::TestModule(name) {}
    // The level is written as its number, so an expected line such as "log MiddleController 0 LRU
    // Push Back k1;1" reads category, level 0, then the text.
    void log(std::string const& category, common::LogLevel level, std::string const& text) {
        CallLog::add("log " + category + " " + std::to_string(level) + " " + text);
    }
    // Records who caused the notification, taken from the sender of the current bus call. After a
    // release that is the releasing owner, and after an eviction it is the newcomer that took the
    // place; "?" stands for a call without a sender.
    void notified(std::string const& resource) {
        Sender const* s = ModuleImpl::sender();
        CallLog::add(tag() + " notified " + resource + " by " + (s ? s->caller : std::string("?")));
    }
};

// Because act yields an int, a step can check a return code or read a field of the node, such as
// its state or token.
struct Step {
    char const* label;
    std::function<int()> act;
    int expected;
    Log logged;  // log lines and notifications this step causes
};

// Steps share one manager and build on the state left by those before them, so their order
// matters. Expectations are non-fatal: after a failed step the rest still run, and the trace label
// tells which one failed.
void run(std::vector<Step> const& steps) {
    for (auto const& step : steps) {
        SCOPED_TRACE(step.label);
        // Drops entries from outside the step, so the comparison below is exact: an empty expected
        // log means that the step must cause no log line and no notification.
        CallLog::take();
        EXPECT_EQ(step.act(), step.expected);
        EXPECT_EQ(CallLog::take(), step.logged);
    }
}

class ResourceManagerSequence : public ::testing::Test {
protected:
    // Builds a small bus around the manager: one module receives its log lines and two act as
    // owners. Modules must be loaded before their functions are registered and before their
    // addresses go into the senders.
    void SetUp() override {
        fwtest::unloadEverything();
        framework::MemModuleFactory::instance().registerClass(
            "Logger", [](QString const& n) -> ModuleImpl* { return new Observer(n); });
        framework::MemModuleFactory::instance().registerClass(
            "OwnerOne", [](QString const& n) -> ModuleImpl* { return new Observer(n); });
        framework::MemModuleFactory::instance().registerClass(
            "OwnerTwo", [](QString const& n) -> ModuleImpl* { return new Observer(n); });
        for (char const* name : {"Logger", "OwnerOne", "OwnerTwo"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0);
        }
        auto* logger = observer("Logger");
        logger->register_interface("log", &Observer::log, logger);
        for (char const* name : {"OwnerOne", "OwnerTwo"}) {
            auto* o = observer(name);
            o->register_interface("claim_ended", &Observer::notified, o);
        }
        // The number of an owner's sender is the address of its module. Both owners register the
        // same function name, so the name alone would not tell which module to notify.
        one = Sender("claim_ended", reinterpret_cast<std::uintptr_t>(observer("OwnerOne")), 11);
        two = Sender("claim_ended", reinterpret_cast<std::uintptr_t>(observer("OwnerTwo")), 12);
        // The owners differ by caller text in the protocol; give the second one its own text.
        two.caller = "claim_ended";
        CallLog::take();
    }
    void TearDown() override { fwtest::unloadEverything(); }

    // The read lock covers only the lookup. The returned pointer is not owning and is usable only
    // until the module is unloaded; a module of another type gives null.
    static Observer* observer(char const* name) {
        QReadLocker locker(&ModuleImpl::s_rw_lock);
        return dynamic_cast<Observer*>(ModuleImpl::s_modules.value(name).get());
    }

    // One complete use by the caller known as "key_caller;number", for example "k1;1". A granted
    // use is freed at once so that in_use does not stay set for later steps; a refused one took
    // nothing and must not be freed.
    int use(std::string const& key_caller, std::uint64_t number) {
        Sender const caller(key_caller, number, 0);
        int r = manager.use_resource("speed", &caller);
        if (r == 0) manager.free_resource("speed");
        return r;
    }

    // Each test gets its own manager with the fixture. The two tests that go through
    // ModuleImpl::call work on the global ModuleImpl::s_res_mgr instead and have to remove their
    // resource themselves.
    ResourceManager manager;
    Sender one;
    Sender two;
};

// Adding a name again is accepted only with the same count, and a refused add leaves the existing
// node as it was. Names that were never added are not restricted: using, freeing and claiming them
// all answer 0.
TEST_F(ResourceManagerSequence, AddAndRemove) {
    run({
        {"new name", [&] { return manager.add_resource("expected_speed", 1); }, 0, {}},
        {"same name, same count", [&] { return manager.add_resource("expected_speed", 1); }, 0, {}},
        {"same name, other count", [&] { return manager.add_resource("expected_speed", 2); }, -1, {}},
        {"capacity stays 1", [&] { return int(manager.node("expected_speed")->holders.capacity()); }, 1, {}},
        {"remove", [&] { return manager.remove_resource("expected_speed"); }, 0, {}},
        {"remove again", [&] { return manager.remove_resource("expected_speed"); }, -1, {}},
        {"unmanaged use", [&] { return manager.use_resource("free_name", &one); }, 0, {}},
        {"unmanaged free", [&] { return manager.free_resource("free_name"); }, 0, {}},
        {"unmanaged claim", [&] { return manager.pre_allocate(one, "free_name", TokenClaim, 5); }, 0, {}},
    });
}

// With count 0 a claim succeeds but closes nothing: y and z both get in afterwards, where a count
// of 1 would admit y and refuse z with -1. The use by x is not freed, yet in_use stays false.
TEST_F(ResourceManagerSequence, CountZeroGrantsEverythingAndNeverMarksUse) {
    manager.add_resource("speed", 0);
    Sender const caller("x", 1, 0);
    EXPECT_EQ(manager.use_resource("speed", &caller), 0);
    EXPECT_FALSE(manager.node("speed")->in_use.load());
    EXPECT_EQ(manager.pre_allocate(one, "speed", TokenClaim, 5), 0);
    EXPECT_EQ(use("y", 2), 0);
    EXPECT_EQ(use("z", 3), 0);
}

TEST_F(ResourceManagerSequence, OpenResourceGrantsEveryoneUnlessAnotherThreadIsInsideTheGrantStep) {
    manager.add_resource("speed", 1);
    Sender const a("a", 1, 0);
    Sender const b("b", 2, 0);
    EXPECT_EQ(manager.use_resource("speed", &a), 0);
    EXPECT_TRUE(manager.node("speed")->in_use.load());
    EXPECT_EQ(manager.use_resource("speed", &b), 0);  // granted although a's call is under way
    // Two uses were granted, so two frees are needed before in_use is checked.
    manager.free_resource("speed");
    manager.free_resource("speed");
    EXPECT_FALSE(manager.node("speed")->in_use.load());
    // While busy is set, both a use and a claim return -258 at once instead of waiting for the
    // flag to clear.
    manager.node("speed")->busy.store(true);  // as if another thread were inside the grant step
    EXPECT_EQ(manager.use_resource("speed", &a), -258);
    EXPECT_EQ(manager.pre_allocate(one, "speed", TokenClaim, 5), -258);
    manager.node("speed")->busy.store(false);
}

// A claim opens the resource for admission, and the first newcomer fills the single place and
// moves the state to 2. During admission another claim gets -258 even with a higher token, here 9
// against 5. Holders are matched by caller and number together, so k1;1 stays granted without a
// new log line while k1;7 is refused.
TEST_F(ResourceManagerSequence, ClaimAdmitsExactlyOneNewHolder) {
    manager.add_resource("speed", 1);
    run({
        {"claim with token 5", [&] { return manager.pre_allocate(one, "speed", TokenClaim, 5); }, 0, {}},
        {"a second claim while open for admission", [&] { return manager.pre_allocate(two, "speed", TokenClaim, 9); },
         -258, {}},
        {"first new caller is admitted", [&] { return use("k1", 1); }, 0, {"log MiddleController 0 LRU Push Back k1;1"}},
        {"state is closed", [&] { return manager.node("speed")->state.load(); }, 2, {}},
        {"a further new caller is refused", [&] { return use("k2", 2); }, -1,
         {"log MiddleController 3 No Access. k2;2"}},
        {"the same function from another place is another caller", [&] { return use("k1", 7); }, -1,
         {"log MiddleController 3 No Access. k1;7"}},
        {"the admitted caller keeps being granted", [&] { return use("k1", 1); }, 0, {}},
    });
}

// Another owner's claim is refused with -257 when its token is below the stored one (4 against 5),
// while the same owner may lower its own token and the resource stays closed. A release needs the
// exact stored token: after the change to 4, releasing with 5 fails and leaves the state at 2. A
// matching release resets state, token and holders together, after which a further release gives
// -256.
TEST_F(ResourceManagerSequence, TokensDecideBetweenOwners) {
    manager.add_resource("speed", 1);
    // Keeps the second owner's module and thread but changes the caller text, which is what makes
    // it a different owner for the token comparison.
    Sender other = two;
    other.caller = "other_owner";
    run({
        {"claim 5", [&] { return manager.pre_allocate(one, "speed", TokenClaim, 5); }, 0, {}},
        {"admit k1", [&] { return use("k1", 1); }, 0, {"log MiddleController 0 LRU Push Back k1;1"}},
        {"other owner with a lower token", [&] { return manager.pre_allocate(other, "speed", TokenClaim, 4); }, -257, {}},
        {"still closed", [&] { return manager.node("speed")->state.load(); }, 2, {}},
        {"still refusing newcomers", [&] { return use("k2", 2); }, -1, {"log MiddleController 3 No Access. k2;2"}},
        {"same owner with a lower token", [&] { return manager.pre_allocate(one, "speed", TokenClaim, 4); }, 0, {}},
        {"kept closed", [&] { return manager.node("speed")->state.load(); }, 2, {}},
        {"token now 4", [&] { return manager.node("speed")->token.load(); }, 4, {}},
        {"release with another token", [&] { return manager.pre_allocate(one, "speed", TokenRelease, 5); }, -257, {}},
        {"state back to closed", [&] { return manager.node("speed")->state.load(); }, 2, {}},
        {"release with the stored token notifies the owner",
         [&] { return manager.pre_allocate(one, "speed", TokenRelease, 4); }, 0,
         {"OwnerOne notified speed by claim_ended"}},
        {"open again", [&] { return manager.node("speed")->state.load(); }, 0, {}},
        {"token cleared", [&] { return manager.node("speed")->token.load(); }, 0, {}},
        {"holders emptied", [&] { return manager.node("speed")->holders.count(); }, 0, {}},
        {"everybody granted", [&] { return use("k9", 9); }, 0, {}},
        {"release when open", [&] { return manager.pre_allocate(one, "speed", TokenRelease, 0); }, -256, {}},
    });
}

// An equal token is enough for another owner to take over: 5 against the stored 5 is accepted. The
// takeover itself logs nothing, because k1 loses its place only when k2 is admitted into the
// single slot. The notification goes to the owner under whose claim k1 came in, with k2 as its
// sender.
TEST_F(ResourceManagerSequence, ReclaimByAnotherOwnerEvictsTheOldHolderAndTellsItsOwner) {
    manager.add_resource("speed", 1);
    Sender other = two;
    other.caller = "claim_ended";  // same bus function, another module: told through its own module
    // Owners are told apart by caller text, so the second owner needs its own text to take over.
    Sender second("claim_ended_two", other.number, other.thread);
    observer("OwnerTwo")->register_interface("claim_ended_two", &Observer::notified, observer("OwnerTwo"));
    CallLog::take();
    run({
        {"owner one claims with 5", [&] { return manager.pre_allocate(one, "speed", TokenClaim, 5); }, 0, {}},
        {"k1 admitted", [&] { return use("k1", 1); }, 0, {"log MiddleController 0 LRU Push Back k1;1"}},
        {"owner two claims with 5 and reopens", [&] { return manager.pre_allocate(second, "speed", TokenClaim, 5); }, 0,
         {}},
        {"k2 admitted, k1 evicted, owner one told by k2",
         [&] { return use("k2", 2); }, 0,
         {"log MiddleController 0 LRU Push Back k2;2", "OwnerOne notified speed by k2"}},
        {"k1 is no holder any more", [&] { return use("k1", 1); }, -1, {"log MiddleController 3 No Access. k1;1"}},
        {"k2 is", [&] { return use("k2", 2); }, 0, {}},
    });
}

// The kind is judged before the token: token 5 would win against the stored 0, yet kinds 0 and 2
// give -22 and kind 7 gives -256. No refused request changes the open state.
TEST_F(ResourceManagerSequence, RequestKindsAndTokensOnAFreshResource) {
    manager.add_resource("speed", 1);
    run({
        {"kind 0 is not accepted", [&] { return manager.pre_allocate(one, "speed", framework::TokenNone, 5); }, -22, {}},
        {"kind 2 is not accepted", [&] { return manager.pre_allocate(one, "speed", framework::TokenUpdate, 5); }, -22, {}},
        {"an unknown kind", [&] { return manager.pre_allocate(one, "speed", framework::TokenSignal(7), 5); }, -256, {}},
        {"a negative token loses against the stored 0", [&] { return manager.pre_allocate(one, "speed", TokenClaim, -1); },
         -257, {}},
        {"the resource stays open", [&] { return manager.node("speed")->state.load(); }, 0, {}},
    });
}

TEST_F(ResourceManagerSequence, AdmissionOfANewHolderWaitsUntilTheRunningCallEnds) {
    // ModuleImpl::call consults this global manager, so the resource has to be added here and not
    // to the fixture's own manager.
    auto& global = ModuleImpl::s_res_mgr;
    ASSERT_EQ(global.add_resource("waited_speed", 2), 0);
    auto* owner = observer("OwnerOne");
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // A local struct cannot use the variables of the enclosing function, so it gets pointers to
    // the two flags.
    struct Handler {
        std::atomic<bool>* inside;
        std::atomic<bool>* release;
        void on(int value) {
            // Only value 1 blocks. The newcomer passes 2, so any delay it meets comes from the
            // admission and not from this handler.
            if (value != 1) return;
            inside->store(true);
            while (!release->load()) std::this_thread::yield();
        }
    } handler{&inside, &release};
    owner->register_interface("waited_speed", &Handler::on, &handler);
    std::thread running([] { ModuleImpl::call(Sender("first", 1, 0), "waited_speed", 1); });  // open: granted
    while (!inside.load()) std::this_thread::yield();
    // The claim must follow the wait for inside: made earlier, it could turn the first caller into
    // the newcomer that is admitted.
    ASSERT_EQ(global.pre_allocate(one, "waited_speed", TokenClaim, 1), 0);
    std::atomic<bool> admitted{false};
    // 99 differs from the expected 0, so a 0 at the end can only come from the call.
    std::atomic<int> result{99};
    std::thread newcomer([&] {
        result = ModuleImpl::call(Sender("second", 2, 0), "waited_speed", 2);
        admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(admitted.load());  // waits for the first call to end
    // Must precede both joins: the first thread spins until this flag is set, and the newcomer
    // waits for that thread's call to end.
    release = true;
    running.join();
    newcomer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(global.node("waited_speed")->holders.contains("second;2"));
    // The global manager outlives the test, so the name is taken out again.
    global.remove_resource("waited_speed");
}

TEST_F(ResourceManagerSequence, NestedCallOfAManagedNameOnTheSameThreadDoesNotWaitForItself) {
    // An admission waits until no call is under way on the resource, except for the admitting thread's
    // own outer call.
    auto& global = ModuleImpl::s_res_mgr;
    // Two places, so the inner caller can be admitted while the outer one keeps its own.
    ASSERT_EQ(global.add_resource("nested_speed", 2), 0);
    auto* owner = observer("OwnerOne");
    struct Handler {
        int depth = 0;
        void on(int) {
            // Only the first entry makes a nested call, which keeps the recursion at one level. If
            // the inner admission waited for the outer call, neither could finish, since the outer
            // returns only after the inner.
            if (depth++ == 0) {
                ModuleImpl::call(Sender("inner_caller", 2, 0), "nested_speed", 1);
            }
        }
    } handler;
    owner->register_interface("nested_speed", &Handler::on, &handler);
    ASSERT_EQ(global.pre_allocate(one, "nested_speed", TokenClaim, 1), 0);
    EXPECT_EQ(ModuleImpl::call(Sender("outer_caller", 1, 0), "nested_speed", 1), 0);  // admitted
    // A claim under another caller text with an equal token, 1 against 1, opens admission again so
    // that the inner caller can enter.
    ASSERT_EQ(global.pre_allocate(Sender("claim_ended_x", 0, 0), "nested_speed", TokenClaim, 1), 0);
    // The first call left depth above 0; without the reset the outer call would not nest.
    handler.depth = 0;
    // The outer caller is a holder and in use; the inner caller is new and is admitted without waiting.
    EXPECT_EQ(ModuleImpl::call(Sender("outer_caller", 1, 0), "nested_speed", 1), 0);
    // The outer entry raises depth to 1 and the inner one to 2, so 2 shows that both calls reached
    // the handler.
    EXPECT_EQ(handler.depth, 2);
    EXPECT_TRUE(global.node("nested_speed")->holders.contains("inner_caller;2"));
    // Both nested uses were given back as the calls returned.
    EXPECT_FALSE(global.node("nested_speed")->in_use.load());
    global.remove_resource("nested_speed");
}

}  // namespace
