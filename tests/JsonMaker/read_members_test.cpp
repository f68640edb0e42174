// Member-level reading: skipped, absent, null and present members, default texts, the chain that
// stops at the first failure, and the prefixes of nested failures.

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::JsonHandlerPrivate;
using Names = std::vector<std::string>;

// Three fields of different types with starting values other than zero or empty, so a field that
// was wrongly reset can be told from one left alone.
struct stThree {
    int a = 1;
    double b = 2;
    std::string c = "three";
    JSONMAKER_MEMBERS(a, b, c)
};

// The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value. After a parse error the test therefore goes on with the document as it is.
rapidjson::Document Parse(const char* text) {
    rapidjson::Document document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

TEST(ReadMembers, AbsentMemberLeavesTheFieldUnchanged) {
    auto document = Parse(R"({"b": 5})");
    stThree record;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.a, 1);
    EXPECT_EQ(record.b, 5.0);
    EXPECT_EQ(record.c, "three");
    EXPECT_EQ(names, (Names{"a", "b", "c"})) << "names stays filled for the caller";
}

// A skipped name is passed over before its value is looked at, so the text in "a" causes no type
// failure and reading goes on with "b".
TEST(ReadMembers, SkippedNameIsNotReadEvenWithAWrongType) {
    auto document = Parse(R"({"a": "wrong", "b": 5})");
    stThree record;
    JsonHandlerPrivate handler;
    handler.skipNames.insert("a");
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.a, 1);
    EXPECT_EQ(record.b, 5.0);
}

// Skipping matches the bare member name, not a path. "x" is given once at the top and still holds
// back holder.pose.x two levels down, while y beside it is read.
TEST(ReadMembers, SkippedNameAppliesAtEveryDepth) {
    auto document = Parse(R"({"label": "L", "holder": {"id": 3, "pose": {"x": 1, "y": 2, "theta": 3}}})");
    stOuter record;
    record.holder.pose.x = 9;
    JsonHandlerPrivate handler;
    handler.skipNames.insert("x");
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.holder.pose.x, 9.0);
    EXPECT_EQ(record.holder.pose.y, 2.0);
    EXPECT_EQ(record.holder.id, 3);
}

// A default-constructed rapidjson value is null. At this level null counts as an object with no
// members and succeeds, whereas the whole-document call refuses a text of null.
TEST(ReadMembers, NullObjectLeavesEveryFieldUnchanged) {
    rapidjson::Value null;
    stThree record;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, null, names));
    EXPECT_EQ(record.a, 1);
    EXPECT_EQ(record.c, "three");
}

// The record does not know under which name it is being read, so it returns false and leaves the
// message to its caller. The old text surviving here means a message alone is no sign of a new
// failure.
TEST(ReadMembers, ValueThatIsNotAnObjectFailsWithoutANewText) {
    for (const char* text : {"[1, 2]", "5", "\"a\"", "true"}) {
        SCOPED_TRACE(text);
        auto document = Parse(text);
        stThree record;
        JsonHandlerPrivate handler;
        handler.message = "previous";
        Names names;
        EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
        EXPECT_EQ(handler.message, "previous");
        EXPECT_EQ(record.a, 1);
    }
}

// Nothing is rolled back: a keeps the 10 it received before b failed. Callers that need all or
// nothing must read into a temporary record.
TEST(ReadMembers, ChainStopsAtTheFirstFailure) {
    auto document = Parse(R"({"a": 10, "b": "wrong", "c": "valid"})");
    stThree record;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "[b] json-value is string but object is double.");
    EXPECT_EQ(record.a, 10) << "fields before the failing one hold what was read";
    EXPECT_EQ(record.b, 2.0);
    EXPECT_EQ(record.c, "three") << "fields after the failing one are not read";
}

// An absent member is left alone, but a null one is a present value of the wrong kind for a double
// and stops the read. The message says "string" because null is given that kind name.
TEST(ReadMembers, NullScalarMemberIsRefusedAsString) {
    auto document = Parse(R"({"b": null})");
    stThree record;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "[b] json-value is string but object is double.");
}

// The lookup by name stops at the first match, so the later values are not even checked for their
// type: "second" would not fit an int.
TEST(ReadMembers, RepeatedMemberNameReadsTheFirst) {
    auto document = Parse(R"({"a": 1, "a": "second", "a": 3})");
    stThree record;
    record.a = 0;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.a, 1);
}

// Names already in the list replace the declared ones from the front. Field a is read from "alias"
// and the member "a" with 8 is ignored, while b and c use their declared names.
TEST(ReadMembers, CallerNamesRenameTheFirstFields) {
    auto document = Parse(R"({"alias": 7, "a": 8, "b": 9})");
    stThree record;
    JsonHandlerPrivate handler;
    Names names{"alias"};
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.a, 7);
    EXPECT_EQ(record.b, 9.0);
    EXPECT_EQ(names, (Names{"alias", "b", "c"}));
}

// An empty name is an ordinary key and not a request for the declared one, so field a takes the 4
// and not the 5.
TEST(ReadMembers, EmptyNameReadsTheMemberWithAnEmptyName) {
    auto document = Parse(R"({"": 4, "a": 5})");
    stThree record;
    JsonHandlerPrivate handler;
    Names names{""};
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.a, 4);
}

// Each level puts its own name in front of the text it gets from the level below, so the name
// added last stands first. Fields on every level read before the failure keep their new values.
TEST(ReadMembers, NestedFailurePrefixesStandOutermostFirst) {
    auto document = Parse(R"({"label": "new", "holder": {"id": 5, "pose": {"x": "text"}, "tail": "t"}})");
    stOuter record;
    record.holder.pose.x = 1;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "[holder] [pose] [x] json-value is string but object is double.");
    EXPECT_EQ(record.label, "new");
    EXPECT_EQ(record.holder.id, 5) << "the fields before the pose are read";
    EXPECT_EQ(record.holder.pose.x, 1.0);
    EXPECT_EQ(record.holder.tail, "old");
}

// The inner record fails without a text of its own, so the prefix with its trailing blank is all
// there is to report.
TEST(ReadMembers, NestedRecordGivenANumberFailsWithItsPrefixAlone) {
    auto document = Parse(R"({"label": "new", "holder": 5})");
    stOuter record;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "[holder] ");
}

// Null for a nested record means "nothing to read", unlike null for a scalar field, which is
// refused.
TEST(ReadMembers, NestedRecordGivenNullKeepsItsFields) {
    auto document = Parse(R"({"holder": null})");
    stOuter record;
    record.holder.id = 4;
    JsonHandlerPrivate handler;
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(record.holder.id, 4);
}

TEST(ReadMembers, TopLevelPoseFromNullOrAnArray) {
    Pose pose;
    pose.x = 3;
    JsonHandlerPrivate handler;
    Names names;
    rapidjson::Value null;
    EXPECT_TRUE(pose.RegisterJsonToObject(handler, null, names));
    auto array = Parse("[1]");
    // Names left by an earlier call would count as names chosen by the caller, so the list is
    // emptied before it is used again.
    names.clear();
    EXPECT_FALSE(pose.RegisterJsonToObject(handler, array, names));
    EXPECT_EQ(handler.message, "") << "a top-level record sets no text of its own";
    EXPECT_EQ(pose.x, 3.0);
}

// ---- Default texts -------------------------------------------------------------------------------

struct stDefaults {
    bool b = false;
    int i = 0;
    unsigned int u = 0;
    std::uint64_t u64 = 0;
    double d = 0;
    float f = 0;
    std::string s;
    // The last three fields start with values other than their default texts "5", "3" and "[2]",
    // so a default that was wrongly applied would be visible.
    std::uint8_t small = 7;
    emColour colour = kGreen;
    std::vector<int> list{1};
};

TEST(ReadMembers, DefaultTextsFillAbsentMembersOfTheListedTypes) {
    auto document = Parse("{}");
    stDefaults r;
    JsonHandlerPrivate handler;
    const Names names{"b", "i", "u", "u64", "d", "f", "s", "small", "colour", "list"};
    // Numbers are taken from the front of the text and the rest is ignored: "12abc" gives 12 and
    // "2.5x" gives 2.5. The two unsigned values lie beyond the signed range of their width, so
    // converting through a signed type would spoil them.
    const std::map<std::string, std::string> defaults{
        {"b", "true"}, {"i", "12abc"}, {"u", "4000000000"}, {"u64", "18446744073709551615"},
        {"d", "2.5x"}, {"f", "0.1"}, {"s", "text"}, {"small", "5"}, {"colour", "3"}, {"list", "[2]"}};
    // Names and fields are matched by position, so the fields must be passed in the same order as
    // the names list.
    EXPECT_TRUE(handler.SetMembers(names, 0, document, defaults, r.b, r.i, r.u, r.u64, r.d, r.f, r.s, r.small,
                                   r.colour, r.list));
    EXPECT_TRUE(r.b);
    EXPECT_EQ(r.i, 12);
    EXPECT_EQ(r.u, 4000000000U);
    EXPECT_EQ(r.u64, 18446744073709551615ULL);
    EXPECT_EQ(r.d, 2.5);
    EXPECT_EQ(r.f, 0.1f);
    EXPECT_EQ(r.s, "text");
    EXPECT_EQ(r.small, 7) << "8-bit fields take no default";
    EXPECT_EQ(r.colour, kGreen) << "enumerations take no default";
    EXPECT_EQ(r.list, std::vector<int>{1}) << "containers take no default";
}

// Each text serves as the default of both a bool and an int. Bad texts do not fail: anything but
// "true" gives false, and a text without digits gives 0. 4294967297 is 2^32 + 1, which leaves 1
// after narrowing.
TEST(ReadMembers, DefaultTextRules) {
    struct Case {
        const char* label;
        const char* text;
        bool b;
        int i;
    };
    const std::vector<Case> cases{
        {"only exactly true is true", "True", false, 0},
        {"int narrowed to 32 bits", "4294967297", false, 1},
        {"leading blanks and sign", "  -42", false, -42},
        {"no digits", "abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto document = Parse("{}");
        // Both fields start with values that no case expects, so each case proves that the default
        // was really written.
        bool b = true;
        int i = 99;
        JsonHandlerPrivate handler;
        EXPECT_TRUE(handler.SetMembers(Names{"b", "i"}, 0, document, {{"b", c.text}, {"i", c.text}}, b, i));
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(i, c.i);
    }
}

// An empty default text means no default: j keeps 5 instead of becoming 0, as "abc" would make it.
TEST(ReadMembers, DefaultsAreIgnoredForPresentMembersAndEmptyTexts) {
    auto document = Parse(R"({"i": 3})");
    int i = 0;
    int j = 5;
    JsonHandlerPrivate handler;
    EXPECT_TRUE(handler.SetMembers(Names{"i", "j"}, 0, document, {{"i", "10"}, {"j", ""}}, i, j));
    EXPECT_EQ(i, 3);
    EXPECT_EQ(j, 5);
}

// The index says where in the names list the first field finds its name, so the two fields use "b"
// and "c" and the member "a" is left unread.
TEST(ReadMembers, StartIndexPicksTheNames) {
    auto document = Parse(R"({"a": 1, "b": 2, "c": 3})");
    int first = 0;
    int second = 0;
    JsonHandlerPrivate handler;
    EXPECT_TRUE(handler.SetMembers(Names{"a", "b", "c"}, 1, document, {}, first, second));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 3);
}

// The missing name is noticed only when its field comes up, so first has already been read. Fields
// are counted from 0, which makes the second one "field 1".
TEST(ReadMembers, MoreFieldsThanNamesFailsInsteadOfReadingPastTheList) {
    auto document = Parse(R"({"a": 1})");
    int first = 0;
    int second = 0;
    JsonHandlerPrivate handler;
    EXPECT_FALSE(handler.SetMembers(Names{"a"}, 0, document, {}, first, second));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(handler.message, "no member name for field 1.");
}

}  // namespace
}  // namespace jmtest
