/*
 * Checks the static text helpers of JsonHandlerPrivate directly, without a record or a handler
 * object. Splitting turns a comma-separated member list into names, and merging uses the same kind
 * of list to complete names that a caller has already given. The other helpers name a JSON value's
 * kind for messages, look up a default text and write a value as compact text.
 */
#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include <string>
#include <vector>

namespace {

using JsonMaker::JsonHandlerPrivate;
using Names = std::vector<std::string>;

struct SplitCase {
    const char* label;
    std::string list;
    Names expected;
};

class MemberNamesSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(MemberNamesSplit, GivesTheDeclaredNames) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(JsonHandlerPrivate::GetMembersNames(c.list), c.expected) << c.label;
}

// A last name is added as soon as one character follows the final comma, even a blank: "a,b,"
// gives two names but "a,b, " gives three. In the same way "" gives none and "   " gives one empty
// name. Names in between are kept even when empty, so later names do not shift to another field.
INSTANTIATE_TEST_SUITE_P(
    Lists, MemberNamesSplit,
    testing::Values(
        SplitCase{"blanks after commas", "reflector_mode, get_center_mode, max_range",
                  {"reflector_mode", "get_center_mode", "max_range"}},
        SplitCase{"no blanks", "x,y", {"x", "y"}},
        SplitCase{"mixed blanks", "ReflectorPlate, LocRegion, QrInfo,LocTransRatio",
                  {"ReflectorPlate", "LocRegion", "QrInfo", "LocTransRatio"}},
        SplitCase{"blanks before commas", "a ,b  ,  c", {"a", "b", "c"}},
        SplitCase{"two commas in a row", "a,,b", {"a", "", "b"}},
        SplitCase{"comma at the end adds nothing", "a,b,", {"a", "b"}},
        SplitCase{"comma then blanks adds an empty name", "a,b, ", {"a", "b", ""}},
        SplitCase{"empty text", "", {}},
        SplitCase{"blanks only", "   ", {""}},
        SplitCase{"single name", "theta", {"theta"}},
        SplitCase{"leading comma", ",a", {"", "a"}},
        SplitCase{"quoted names lose their quotes", "\"a\", \"b c\" ,d", {"a", "b c", "d"}},
        SplitCase{"blanks inside quotes stay", "\" a \"", {" a "}},
        SplitCase{"tabs stay", "a,\tb", {"a", "\tb"}},
        SplitCase{"repeated names stay", "a, a", {"a", "a"}}),
    [](const testing::TestParamInfo<SplitCase>& info) {
        // Parameter names may hold only letters, digits and underscores, so "no blanks" becomes
        // "no_blanks".
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
        return name;
    });

// Merging goes by position, not by name. "alias" takes the place of "a", so only the names from
// index 1 on are appended.
TEST(MemberNamesMerge, AppendsDeclaredNamesAfterTheCallersEntries) {
    Names names{"alias"};
    JsonHandlerPrivate::MergeMembersNames(names, "a, b, c");
    EXPECT_EQ(names, (Names{"alias", "b", "c"}));
}

// Extra names are neither cut off nor reported.
TEST(MemberNamesMerge, LeavesALongerListUnchanged) {
    Names names{"p", "q", "r", "s"};
    JsonHandlerPrivate::MergeMembersNames(names, "a, b, c");
    EXPECT_EQ(names, (Names{"p", "q", "r", "s"}));
}

TEST(MemberNamesMerge, KeepsAListOfEqualLength) {
    Names names{"p", "q", "r"};
    JsonHandlerPrivate::MergeMembersNames(names, "a, b, c");
    EXPECT_EQ(names, (Names{"p", "q", "r"}));
}

// Null counts as "string", which is why refusing a null gives the text "json-value is string".
TEST(JsonValueTypeName, NamesEveryKindAndCallsNullAString) {
    rapidjson::Document d;
    d.Parse(R"([null, true, false, {}, [], 1, 1.5, "s"])");
    ASSERT_TRUE(d.IsArray());
    const std::vector<std::string> expected{"string", "bool", "bool", "object", "array", "number", "number",
                                            "string"};
    for (rapidjson::SizeType i = 0; i < d.Size(); ++i) {
        EXPECT_EQ(JsonHandlerPrivate::GetJsonValueTypeName(d[i]), expected[i]) << "element " << i;
    }
}

// A missing entry and an entry with an empty text give the same result.
TEST(FindStringFromMap, ReturnsTheTextOrEmpty) {
    std::map<std::string, std::string> defaults{{"a", "1"}};
    EXPECT_EQ(JsonHandlerPrivate::FindStringFromMap("a", defaults), "1");
    EXPECT_EQ(JsonHandlerPrivate::FindStringFromMap("b", defaults), "");
}

// Blanks and line breaks between tokens go, but 2.0 keeps its fraction and does not become 2.
TEST(GetStringFromJsonValue, WritesCompactText) {
    rapidjson::Document d;
    d.Parse("{ \"a\" : [ 1 , 2.0 , \"x\" ] ,\n \"b\" : { } }");
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(d), R"({"a":[1,2.0,"x"],"b":{}})");
}

}  // namespace
