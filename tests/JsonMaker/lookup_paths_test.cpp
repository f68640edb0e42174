// The shortcuts that keep the binding fast (a name index for large objects when reading, the
// existing-member shortcut when writing, the member lists split once per record type) must give
// exactly what the plain linear rules give. Random names from a small pool make repeated names,
// hash collisions and pre-existing members common.

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::JsonHandlerPrivate;
using Names = std::vector<std::string>;

// One more than the 39 names PoolName() can return, so the field list of each round repeats at
// least one name.
constexpr std::size_t kFields = 40;

// The pool is built once, on the first call, and each call draws one name from it with equal
// chance. It includes the empty name, a name with a multi-byte character, and "ab" beside "ba",
// which differ only in the order of their letters.
std::string PoolName(std::mt19937& random) {
    static const std::vector<std::string> pool = [] {
        std::vector<std::string> names{"", "a", "b", "ab", "ba", "x", "y", "theta", "name\xe5\x9c\xb0"};
        for (int i = 0; i < 30; ++i) names.push_back("field_" + std::to_string(i));
        return names;
    }();
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
}

// Spreads the array into kFields separate arguments, because GetMembers() takes the values as
// single parameters. values[i] is written under names[i], so both must keep the same order.
template <std::size_t... I>
bool WriteFields(JsonHandlerPrivate& handler, const Names& names, rapidjson::Value& object,
                 JsonMaker::JsonAllocator& allocator, const std::array<int, kFields>& values,
                 std::index_sequence<I...>) {
    return handler.GetMembers(names, 0, object, allocator, values[I]...);
}

// The elements are passed as themselves, not as copies, so SetMembers() stores straight into the
// caller's array. An element whose name the object lacks is expected to keep its old value.
template <std::size_t... I>
bool ReadFields(JsonHandlerPrivate& handler, const Names& names, rapidjson::Value& object,
                std::array<int, kFields>& values, std::index_sequence<I...>) {
    return handler.SetMembers(names, 0, object, {}, values[I]...);
}

// Writes the same fields twice from equal starting objects: through the handler into fast, and by
// the plain rule into plain. The rule is to remove the first member with the name, if there is
// one, and append the new one.
TEST(LookupPaths, WritingMatchesTheLinearReplaceRule) {
    // The fixed seed repeats the same rounds on every run with the same standard library, so the
    // round number in a failure is enough to find the case again.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A target object that may already hold members, some of them repeated.
        rapidjson::Document fast;
        fast.SetObject();
        const int preexisting = std::uniform_int_distribution<int>(0, 20)(random);
        for (int i = 0; i < preexisting; ++i) {
            const std::string name = PoolName(random);
            // This constructor copies the name into the document's allocator, which is needed
            // because the string ends with this pass of the loop. The values are 0 down to -19
            // while the fields write 100 to 139, so a differing text shows which members were
            // there before.
            fast.AddMember(rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                            fast.GetAllocator()),
                           rapidjson::Value(-i), fast.GetAllocator());
        }
        rapidjson::Document plain;
        // The copy must come before the handler writes, so that both objects start with the same
        // members in the same order.
        plain.CopyFrom(fast, plain.GetAllocator());

        Names names;
        std::array<int, kFields> values{};
        for (std::size_t i = 0; i < kFields; ++i) {
            names.push_back(PoolName(random));
            values[i] = static_cast<int>(i) + 100;
        }
        JsonHandlerPrivate handler;
        ASSERT_TRUE(WriteFields(handler, names, fast, fast.GetAllocator(), values,
                                std::make_index_sequence<kFields>()));
        for (std::size_t i = 0; i < kFields; ++i) {
            auto existing = plain.FindMember(rapidjson::Value(
                rapidjson::StringRef(names[i].data(), static_cast<rapidjson::SizeType>(names[i].size()))));
            // RemoveMember() fills the gap with the last member, so the order changes: writing
            // a=100 into {"a":0,"b":-1,"x":-2} gives {"x":-2,"b":-1,"a":100}. EraseMember() would
            // keep the order and give another text. A second member of the same name stays.
            if (existing != plain.MemberEnd()) plain.RemoveMember(existing);
            plain.AddMember(rapidjson::Value(names[i].c_str(), static_cast<rapidjson::SizeType>(names[i].size()),
                                             plain.GetAllocator()),
                            rapidjson::Value(values[i]), plain.GetAllocator());
        }
        // Comparing the texts checks the order of the members and any left-over repeats as well as
        // the values.
        ASSERT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(fast), JsonHandlerPrivate::GetStringFromJsonValue(plain));
    }
}

// Each member's value is its own position, so repeated names hold different values and the result
// tells which one was found. With members a=0, x=1, a=2, a field "a" must read 0 and a field "b"
// must keep -1.
TEST(LookupPaths, ReadingLargeObjectsFindsTheFirstMemberOfEachName) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rapidjson::Document document;
        document.SetObject();
        const int members = std::uniform_int_distribution<int>(0, 60)(random);
        for (int i = 0; i < members; ++i) {
            const std::string name = PoolName(random);
            document.AddMember(rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                                document.GetAllocator()),
                               rapidjson::Value(i), document.GetAllocator());
        }
        Names names;
        for (std::size_t i = 0; i < kFields; ++i) names.push_back(PoolName(random));
        std::array<int, kFields> fast;
        // No member holds -1, so it marks a field that was never assigned. The read must still
        // return true when names are missing.
        fast.fill(-1);
        JsonHandlerPrivate handler;
        ASSERT_TRUE(ReadFields(handler, names, document, fast, std::make_index_sequence<kFields>()));
        for (std::size_t i = 0; i < kFields; ++i) {
            int expected = -1;
            for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
                if (std::string(it->name.GetString(), it->name.GetStringLength()) == names[i]) {
                    expected = it->value.GetInt();
                    break;
                }
            }
            ASSERT_EQ(fast[i], expected) << "field " << i << " named '" << names[i] << "'";
        }
    }
}

TEST(LookupPaths, ReadingALargeObjectWithANulInAName) {
    std::string text = "{";
    for (int i = 0; i < 20; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"a\\u0000b\":1,\"a\":2}";
    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError());
    int a = 0;
    int m7 = 0;
    int ab = 0;
    JsonHandlerPrivate handler;
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // NUL and be just "a".
    ASSERT_TRUE(handler.SetMembers(Names{"a", "m7", std::string("a\0b", 3)}, 0, document, {}, a, m7, ab));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(m7, 7);
    EXPECT_EQ(ab, 1);
}

// A hand-written binding that hands the binder a member list chosen at run time: the split kept
// for the binding function must never stand in for another text.
struct stRuntimeList {
    int first = 0;
    int second = 0;
    const char* list = "first, second";
    template <int Switch = 0>
    bool RegisterJsonToObject(JsonHandlerPrivate& handler, rapidjson::Value& value, Names& names) {
        // Names pair with the arguments by position: under "one, two" the member "one" lands in
        // first. The text is read from list on each call, while the function making the call stays
        // the same.
        return JsonMaker::detail::Binder<Switch>::Read(handler, value, names, list, JsonMaker::detail::BaseList<>{},
                                                       *this, first, second);
    }
    template <int Switch = 0>
    bool RegisterObjectToJson(JsonHandlerPrivate& handler, rapidjson::Value& value,
                              JsonMaker::JsonAllocator& allocator, Names& names) const {
        return JsonMaker::detail::Binder<Switch>::Write(handler, value, allocator, names, list,
                                                        JsonMaker::detail::BaseList<>{}, *this, first, second);
    }
};

TEST(LookupPaths, AnotherListTextIsSplitAfresh) {
    // The text holds the names of both lists, so a stale split would still find members and show
    // up as 1 and 2 instead of 3 and 4.
    const std::string text = R"({"first":1,"second":2,"one":3,"two":4})";
    stRuntimeList record;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(record, text));
    EXPECT_EQ(record.first, 1);
    EXPECT_EQ(record.second, 2);
    // An array, not a literal, so that the text can later be changed in place.
    char other[] = "one, two";
    record.list = other;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(record, text));
    EXPECT_EQ(record.first, 3);
    EXPECT_EQ(record.second, 4);
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(record, json));
    EXPECT_EQ(json, R"({"one":3,"two":4})");
    other[0] = 'u';  // same address, new text
    // A split remembered by the pointer alone would still write "one" here; only a comparison of
    // the text itself notices the change.
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(record, json));
    EXPECT_EQ(json, R"({"une":3,"two":4})");
}

}  // namespace
}  // namespace jmtest
