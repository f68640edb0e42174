#include "yqCommon/VosVariant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "variant_peer.h"

namespace {

struct Base {
    int a = 1;
};
struct Derived : Base {
    int b = 2;
};

TEST(VosVariant, EmptyGivesNothingForAnyType) {
    VosVariant empty;
    EXPECT_TRUE(empty.IsEmpty());
    int i = 5;
    std::string s = "kept";
    EXPECT_FALSE(empty.GetData(i));
    EXPECT_FALSE(empty.GetData(s));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(s, "kept");
}

TEST(VosVariantDeathTest, DataOfEmptyOrOtherTypeAborts) {
    VosVariant empty;
    EXPECT_DEATH((void)empty.Data<int>(), "");
    VosVariant number(3);
    EXPECT_DEATH((void)number.Data<double>(), "");
}

// Reads a variant as T and reports whether it matched, leaving `probe` as a sentinel check.
template <typename T>
bool reads(VosVariant const& v, T probe) {
    T out = probe;
    bool const ok = v.GetData(out);
    return ok;
}

TEST(VosVariant, ReadsOnlyTheExactStoredType) {
    struct Case {
        char const* label;
        VosVariant value;
        bool asInt, asLong, asDouble, asBase, asDerived, asVector, asList;
    };
    std::vector<Case> const cases = {
        {"int", VosVariant(7), true, false, false, false, false, false, false},
        {"long", VosVariant(7L), false, true, false, false, false, false, false},
        {"double", VosVariant(7.0), false, false, true, false, false, false, false},
        {"derived record", VosVariant(Derived{}), false, false, false, false, true, false, false},
        {"base record", VosVariant(Base{}), false, false, false, true, false, false, false},
        {"vector of int", VosVariant(std::vector<int>{1}), false, false, false, false, false, true, false},
        {"list of int", VosVariant(std::list<int>{1}), false, false, false, false, false, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(reads<int>(c.value, 0), c.asInt);
        EXPECT_EQ(reads<long>(c.value, 0), c.asLong);
        EXPECT_EQ(reads<double>(c.value, 0), c.asDouble);
        EXPECT_EQ(reads<Base>(c.value, Base{}), c.asBase);
        EXPECT_EQ(reads<Derived>(c.value, Derived{}), c.asDerived);
        EXPECT_EQ(reads<std::vector<int>>(c.value, {}), c.asVector);
        EXPECT_EQ(reads<std::list<int>>(c.value, {}), c.asList);
    }
}

TEST(VosVariant, WrongTypeLeavesTargetUntouched) {
    VosVariant v(std::string("text"));
    int target = 11;
    EXPECT_FALSE(v.GetData(target));
    EXPECT_EQ(target, 11);
}

TEST(VosVariant, ConstAndReferenceAreStrippedFromTheStoredType) {
    int const constant = 4;
    int const& ref = constant;
    VosVariant v(ref);
    int out = 0;
    EXPECT_TRUE(v.GetData(out));
    EXPECT_EQ(out, 4);
    EXPECT_EQ(v.Data<int>(), 4);
}

TEST(VosVariant, AssigningANewValueDoesNotChangeSharers) {
    VosVariant a(std::string("old"));
    VosVariant b = a;
    a = 5;
    std::string s;
    int i = 0;
    EXPECT_TRUE(b.GetData(s));
    EXPECT_EQ(s, "old");
    EXPECT_TRUE(a.GetData(i));
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(b.GetData(i));
}

TEST(VosVariant, CopiesShareOneHolderAndMoveEmptiesTheSource) {
    // A value that counts its copies: copying or storing variants must not copy it.
    struct Counted {
        std::shared_ptr<int> copies = std::make_shared<int>(0);
        Counted() = default;
        Counted(Counted const& o) : copies(o.copies) { ++*copies; }
        Counted& operator=(Counted const& o) {
            copies = o.copies;
            ++*copies;
            return *this;
        }
    };
    Counted original;
    VosVariant a(original);
    EXPECT_EQ(*original.copies, 1);
    VosVariant b = a;
    std::vector<VosVariant> table(3, b);
    EXPECT_EQ(*original.copies, 1);

    VosVariant moved = std::move(a);
    EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): moving is documented to empty it
    EXPECT_FALSE(moved.IsEmpty());
}

TEST(VosVariant, EmptyVectorIsAValue) {
    VosVariant v(std::vector<std::string>{});
    std::vector<std::string> out{"x"};
    EXPECT_TRUE(v.GetData(out));
    EXPECT_TRUE(out.empty());
}

TEST(VosVariant, SharedHolderIsReadFromManyThreads) {
    VosVariant const shared(std::vector<int>(1000, 3));
    std::vector<std::thread> threads;
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                VosVariant copy = shared;
                std::vector<int> out;
                if (copy.GetData(out)) sums[t] += out[0];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int s : sums) EXPECT_EQ(s, 300);
}

TEST(VosVariant, ValueMadeInAnotherLibraryIsFoundByType) {
    void* lib = dlopen(YQ_VARIANT_PEER_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto make = reinterpret_cast<VosVariant* (*)()>(dlsym(lib, "variant_peer_make"));
    ASSERT_NE(make, nullptr);
    std::unique_ptr<VosVariant> made(make());
    stVariantPeerRecord record;
    ASSERT_TRUE(made->GetData(record));
    EXPECT_EQ(record.name, "peer");
    EXPECT_EQ(record.number, 42);
    int wrong = 0;
    EXPECT_FALSE(made->GetData(wrong));
    made.reset();  // the holder's code lives in the library: free it before closing
    dlclose(lib);
}

}  // namespace
