// The SDK's function registry: signatures, receivers and their order, argument passing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "basis/interface_manager.h"

namespace {

// A registering localizer built the way the entry builds them (type and registry from the context).
class Probe : public sdk::AlgorithmInterface {
public:
    int Start() override { return 0; }
    void Stop() override {}

    // The receivers put a prefix before the value, so a test can tell from seen which of them ran
    // and in what order.
    void onInt(int v) { seen.push_back("int " + std::to_string(v)); }
    void onText(std::string const& v) { seen.push_back("text " + v); }
    void onDouble(double v) { seen.push_back("double " + std::to_string(static_cast<int>(v))); }
    void order(std::vector<int>& who) { who.push_back(type()); }
    // Notes the value it finds before writing its own type, which shows what an earlier receiver
    // left in the shared argument.
    void write(int& out) {
        seen.push_back("saw " + std::to_string(out));
        out = type();
    }
    // Changes its parameter after noting it; the change must stay invisible to the next receiver
    // and to the caller.
    void mutateCopy(std::string v) {
        seen.push_back("copy " + v);
        v = "changed";
    }
    void takeConstRef(int const& v) { seen.push_back("cref " + std::to_string(v)); }
    void fail(int) { throw std::runtime_error("receiver failed"); }
    void sender(std::string const&) { senders.push_back(sender_type()); }

    std::vector<std::string> seen;
    std::vector<int> senders;
};

// What the entry registers into the global set.
struct Global {
    // 0 marks the global set in the list; the probes in these tests use types from 1 up, so the
    // two cannot be confused.
    void order(std::vector<int>& who) { who.push_back(0); }
    void sender(std::string const&) { senders.push_back(sdk::AlgorithmInterface::sender_type()); }
    std::vector<int> senders;
};

// The registry is declared before the probes and is therefore destroyed after them, so it still
// exists while they go away.
struct SdkRegistry : ::testing::Test {
    sdk::interface_manager registry;
    std::vector<std::unique_ptr<Probe>> probes;

    // The probe takes no arguments: its base picks up type and registry from the context object,
    // which has to be alive during construction and ends with this function. The returned
    // reference stays good when more probes are made, because the vector moves the pointers and
    // not the objects.
    Probe& make(int type) {
        sdk::AlgorithmInterface::construction_context context(type, &registry);
        probes.push_back(std::make_unique<Probe>());
        return *probes.back();
    }
};

TEST_F(SdkRegistry, ConstructorSeesTypeAndRegistryFromTheContext) {
    Probe& p = make(5);
    EXPECT_EQ(p.type(), 5);
    EXPECT_EQ(p.registry(), &registry);
    // Built after the context in make has ended, so it gets the defaults -1 and no registry.
    Probe outside;
    EXPECT_EQ(outside.type(), -1);
    EXPECT_EQ(outside.registry(), nullptr);
}

// The name "f" belongs to the int signature from the first registration on. The later text
// receiver is refused without an error, so the call with a string reaches nobody.
TEST_F(SdkRegistry, FirstSignatureFixesTheNameAndAMismatchIsDropped) {
    Probe& p = make(1);
    registry.register_function("f", &Probe::onInt, &p);
    registry.register_function("f", &Probe::onText, &p);  // other signature: dropped
    registry.enable(&p);
    registry.call_function("f", 7);
    registry.call_function("f", std::string("x"));
    EXPECT_EQ(p.seen, (std::vector<std::string>{"int 7"}));
}

// Registrations are not checked for duplicates; each one adds a further run.
TEST_F(SdkRegistry, AFunctionRegisteredTwiceRunsTwice) {
    Probe& p = make(1);
    registry.register_function("f", &Probe::onInt, &p);
    registry.register_function("f", &Probe::onInt, &p);
    registry.enable(&p);
    registry.call_function("f", 3);
    EXPECT_EQ(p.seen, (std::vector<std::string>{"int 3", "int 3"}));
}

// The signature of a name is fixed per object's set and not for the whole registry, so two objects
// can use "f" differently.
TEST_F(SdkRegistry, OneNameWithTwoSignaturesInTwoSetsReachesOnlyTheMatchingOne) {
    Probe& a = make(1);
    Probe& b = make(2);
    registry.register_function("f", &Probe::onInt, &a);
    registry.register_function("f", &Probe::onDouble, &b);
    registry.enable(&a);
    registry.enable(&b);
    registry.call_function("f", 4);
    registry.call_function("f", 5.0);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"int 4"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"double 5"}));
}

// Arguments are matched by exact type with no conversion: 1L does not become an int. A call
// without a taker ends quietly.
TEST_F(SdkRegistry, ACallNobodyTakesHasNoEffect) {
    Probe& p = make(1);
    registry.register_function("f", &Probe::onInt, &p);
    registry.enable(&p);
    registry.call_function("nobody", 1);
    registry.call_function("f", 1L);  // long is another signature
    registry.call_function("f", "text");
    EXPECT_TRUE(p.seen.empty());
}

// The order of enabling counts, not that of registering: c, a, b are enabled and b is disabled
// again, which gives 3, 1 and then 0 for the global set.
TEST_F(SdkRegistry, EnabledObjectsInEnableOrderThenTheGlobalSetAndDisabledSkipped) {
    Probe& a = make(1);
    Probe& b = make(2);
    Probe& c = make(3);
    Global global;
    for (Probe* p : {&a, &b, &c}) registry.register_function("order", &Probe::order, p);
    registry.register_function("order", &Global::order, &global);

    std::vector<int> who;
    registry.call_function("order", who);
    EXPECT_EQ(who, (std::vector<int>{0})) << "the global set runs also with nothing enabled";

    registry.enable(&c);
    registry.enable(&a);
    registry.enable(&b);
    registry.disable(&b);
    who.clear();
    registry.call_function("order", who);
    EXPECT_EQ(who, (std::vector<int>{3, 1, 0}));
}

// Both receivers work on the caller's variable: a sees 0 and writes 1, b sees 1 and writes 2,
// which is what the caller keeps.
TEST_F(SdkRegistry, ReferenceWriteBackLetsTheLastWriterWin) {
    Probe& a = make(1);
    Probe& b = make(2);
    for (Probe* p : {&a, &b}) registry.register_function("w", &Probe::write, p);
    registry.enable(&a);
    registry.enable(&b);
    int value = 0;
    registry.call_function("w", value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"saw 0"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"saw 1"})) << "each sees what the earlier wrote";
}

// The first receiver overwrites its parameter, yet the second still gets "orig".
TEST_F(SdkRegistry, ByValueParametersGetCopiesOfTheirOwn) {
    Probe& a = make(1);
    Probe& b = make(2);
    for (Probe* p : {&a, &b}) registry.register_function("v", &Probe::mutateCopy, p);
    registry.enable(&a);
    registry.enable(&b);
    std::string text = "orig";
    registry.call_function("v", text);
    EXPECT_EQ(b.seen, (std::vector<std::string>{"copy orig"}));
    EXPECT_EQ(text, "orig");
}

// References and const do not count in the match, so a plain value reaches a const reference and a
// const reference reaches a value parameter.
TEST_F(SdkRegistry, ValueReachesConstReferenceAndTheReverse) {
    Probe& a = make(1);
    registry.register_function("cref", &Probe::takeConstRef, &a);
    registry.register_function("byvalue", &Probe::onInt, &a);
    registry.enable(&a);
    registry.call_function("cref", 8);
    int const held = 9;
    int const& ref = held;
    registry.call_function("byvalue", ref);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"cref 8", "int 9"}));
}

// The throwing receiver is enabled first, so the broadcast stops before b has its turn.
TEST_F(SdkRegistry, AnExceptionEndsTheBroadcastAndReachesTheCaller) {
    Probe& a = make(1);
    Probe& b = make(2);
    registry.register_function("f", &Probe::fail, &a);
    registry.register_function("f", &Probe::onInt, &b);
    registry.enable(&a);
    registry.enable(&b);
    EXPECT_THROW(registry.call_function("f", 1), std::runtime_error);
    EXPECT_TRUE(b.seen.empty());
}

TEST_F(SdkRegistry, EqualDecayedListsGiveEqualSignatureTexts) {
    using set = factory::interface_set;
    // The extra parentheses keep the macro from splitting its arguments at the commas between the
    // template arguments.
    EXPECT_EQ((set::signature<int const&, std::string&>()), (set::signature<int, std::string>()));
    EXPECT_EQ((set::signature<bool const volatile&>()), (set::signature<bool>()));
    EXPECT_NE((set::signature<int>()), (set::signature<long>()));
    EXPECT_NE((set::signature<int, int>()), (set::signature<int>()));
    EXPECT_NE((set::signature<>()), (set::signature<int>()));
}

// The sender's type is set for the length of a call made through call_from and is seen by enabled
// objects and the global set alike. A plain call_function shows -1, and so does sender_type once
// the calls are over.
TEST_F(SdkRegistry, ACallFromALocalizerCarriesItsTypeAsSender) {
    Probe& a = make(4);
    Probe& b = make(6);
    Global global;
    registry.register_function("s", &Probe::sender, &b);
    registry.register_function("s", &Global::sender, &global);
    registry.enable(&b);
    sdk::call_from(a, "s", std::string("x"));
    registry.call_function("s", std::string("y"));
    EXPECT_EQ(b.senders, (std::vector<int>{4, -1}));
    EXPECT_EQ(global.senders, (std::vector<int>{4, -1}));
    EXPECT_EQ(sdk::AlgorithmInterface::sender_type(), -1);
}

}  // namespace
