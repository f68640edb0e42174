// Value-level reading: for every field type, which JSON values are accepted, what the field holds
// afterwards, and the exact failure text (behind the "[f] " prefix of the member).

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <string>
#include <vector>

namespace jmtest {
namespace {

using Names = std::vector<std::string>;

// One JSON value offered to a field of type T, with the result, the message and the field's
// content that must follow.
template <typename T>
struct ReadCase {
    std::string label;
    std::string json;  // the value of the member f
    bool ok;
    std::string message;
    // Checked after failures too, since types differ here: numbers keep their old value, while
    // strings and containers are emptied.
    T after;
};

// Reads {"f": <json>} into a Single<T> whose field starts as `start`, with a fresh handler.
template <typename T>
void ExpectReads(const T& start, const std::vector<ReadCase<T>>& cases) {
    for (const ReadCase<T>& c : cases) {
        SCOPED_TRACE(c.label + " <- " + c.json);
        rapidjson::Document document;
        // Full precision makes the parser round decimals correctly, so that 0.1 or a 30-digit
        // number can be compared exactly with the C++ literal. The default parsing mode may be off
        // in the last bits.
        document.Parse<rapidjson::kParseFullPrecisionFlag>(("{\"f\":" + c.json + "}").c_str());
        // A fatal check leaves only this helper. The remaining cases of the list are not run, but
        // the calling test goes on after the call.
        ASSERT_FALSE(document.HasParseError());
        Single<T> record;
        // A new record and handler for each case keep the field and message of one case out of the
        // next.
        record.f = start;
        JsonMaker::JsonHandlerPrivate handler;
        Names names;
        EXPECT_EQ(record.RegisterJsonToObject(handler, document, names), c.ok);
        EXPECT_EQ(handler.message, c.message);
        EXPECT_TRUE(record.f == c.after);
    }
}

// Builds the text for a value of the wrong kind: Refused("number", "int") is "[f] json-value is
// number but object is int."
std::string Refused(const std::string& kind, const std::string& type) {
    return "[f] json-value is " + kind + " but object is " + type + ".";
}

// There is no conversion from 1 or "true". Reading false needs the second call with a field that
// starts as true, as otherwise a read that did nothing would pass.
TEST(ReadValue, Bool) {
    ExpectReads<bool>(false, {
        {"true", "true", true, "", true},
        {"one", "1", false, Refused("number", "bool"), false},
        {"text true", "\"true\"", false, Refused("string", "bool"), false},
        {"null", "null", false, Refused("string", "bool"), false},
        {"array", "[]", false, Refused("array", "bool"), false},
        {"object", "{}", false, Refused("object", "bool"), false},
    });
    ExpectReads<bool>(true, {{"false", "false", true, "", false}});
}

// The way a number is written decides: 3.0 and 1e2 are whole numbers, but the parser stores them
// as doubles and an int field refuses those. Values one past the int range are refused rather than
// wrapped, and the field keeps its 7.
TEST(ReadValue, Int) {
    ExpectReads<int>(7, {
        {"integer", "3", true, "", 3},
        {"negative", "-5", true, "", -5},
        {"largest", "2147483647", true, "", 2147483647},
        {"smallest", "-2147483648", true, "", std::numeric_limits<int>::min()},
        {"too large", "2147483648", false, Refused("number", "int"), 7},
        {"unsigned max", "4294967295", false, Refused("number", "int"), 7},
        {"fraction written", "3.0", false, Refused("number", "int"), 7},
        {"exponent written", "1e2", false, Refused("number", "int"), 7},
        {"huge integer becomes double", "123456789012345678901234567890", false, Refused("number", "int"), 7},
        {"text", "\"3\"", false, Refused("string", "int"), 7},
        {"null", "null", false, Refused("string", "int"), 7},
        {"bool", "true", false, Refused("bool", "int"), 7},
        {"array", "[1]", false, Refused("array", "int"), 7},
        {"object", "{}", false, Refused("object", "int"), 7},
    });
}

TEST(ReadValue, Int64) {
    ExpectReads<std::int64_t>(7, {
        {"unsigned 32-bit max", "4294967295", true, "", 4294967295LL},
        {"smallest", "-9223372036854775808", true, "", std::numeric_limits<std::int64_t>::min()},
        {"too large", "9223372036854775808", false, Refused("number", "int64_t"), 7},
        {"fraction written", "1.0", false, Refused("number", "int64_t"), 7},
        {"text", "\"1\"", false, Refused("string", "int64_t"), 7},
    });
    // long long is checked on its own because std::int64_t may be an alias for long, which is a
    // different type even where both have 64 bits.
    ExpectReads<long long>(7, {{"long long", "-3", true, "", -3}});
}

// A negative number is refused here and not turned into a large unsigned one, unlike in the 8-bit
// and 16-bit fields.
TEST(ReadValue, UnsignedInt) {
    ExpectReads<unsigned int>(7, {
        {"unsigned 32-bit max", "4294967295", true, "", 4294967295U},
        {"minus one", "-1", false, Refused("number", "unsigned int"), 7},
        {"too large", "4294967296", false, Refused("number", "unsigned int"), 7},
        {"fraction written", "2.0", false, Refused("number", "unsigned int"), 7},
        {"null", "null", false, Refused("string", "unsigned int"), 7},
    });
}

// The upper half of the range, above the largest int64_t, must be read without passing through a
// signed type or a double.
TEST(ReadValue, Uint64) {
    ExpectReads<std::uint64_t>(7, {
        {"max", "18446744073709551615", true, "", std::numeric_limits<std::uint64_t>::max()},
        {"unsigned 32-bit max", "4294967295", true, "", 4294967295ULL},
        {"minus one", "-1", false, Refused("number", "uint64_t"), 7},
        {"fraction written", "1.5", false, Refused("number", "uint64_t"), 7},
        {"bool", "false", false, Refused("bool", "uint64_t"), 7},
    });
}

// Fields under 32 bits are not range checked against their own type; the value is narrowed. 300 is
// 256 + 44, so an 8-bit field holds 44, and 65537 leaves 1 in 16 bits. 4294967295 is still
// refused, although the message names int64_t, which could hold it.
TEST(ReadValue, SmallIntegersKeepTheLowBits) {
    ExpectReads<std::uint8_t>(7, {
        {"in range", "200", true, "", 200},
        {"minus one", "-1", true, "", 255},
        {"wraps", "300", true, "", 44},
        {"beyond 32 bits", "4294967295", false, Refused("number", "int64_t"), 7},
        {"fraction written", "1.0", false, Refused("number", "int64_t"), 7},
        {"text", "\"1\"", false, Refused("string", "int64_t"), 7},
    });
    ExpectReads<std::uint16_t>(7, {
        {"minus one", "-1", true, "", 65535},
        {"wraps", "65537", true, "", 1},
        {"null", "null", false, Refused("string", "int64_t"), 7},
    });
    // 255 has all eight low bits set, which reads as -1 in a signed 8-bit field.
    ExpectReads<std::int8_t>(7, {{"minus one", "-1", true, "", -1}, {"wraps", "255", true, "", -1}});
    ExpectReads<std::int16_t>(7, {{"negative", "-300", true, "", -300}});
}

// A double beyond the float range is no failure; the field ends up as an infinity with the sign of
// the number.
TEST(ReadValue, Float) {
    ExpectReads<float>(7.0f, {
        {"integer", "1", true, "", 1.0f},
        {"fraction", "0.1", true, "", 0.1f},
        {"unsigned 64-bit", "18446744073709551615", true, "", 18446744073709551615.0f},
        {"beyond float range", "1e300", true, "", std::numeric_limits<float>::infinity()},
        {"below float range", "-1e300", true, "", -std::numeric_limits<float>::infinity()},
        {"text", "\"1.5\"", false, Refused("string", "float"), 7.0f},
        {"null", "null", false, Refused("string", "float"), 7.0f},
        {"array", "[]", false, Refused("array", "float"), 7.0f},
    });
}

// Every kind of JSON number is accepted. 18446744073709551615 has no exact double and rounds to
// 2^64, as the C++ literal does, so the comparison holds although the value read is not the one
// written.
TEST(ReadValue, Double) {
    ExpectReads<double>(7.0, {
        {"integer", "1", true, "", 1.0},
        {"fraction", "2.5", true, "", 2.5},
        {"exponent", "1e2", true, "", 100.0},
        {"negative 64-bit", "-9223372036854775808", true, "", -9223372036854775808.0},
        {"unsigned 64-bit", "18446744073709551615", true, "", 18446744073709551615.0},
        {"huge integer", "123456789012345678901234567890", true, "", 123456789012345678901234567890.0},
        {"text", "\"1.5\"", false, Refused("string", "double"), 7.0},
        {"null", "null", false, Refused("string", "double"), 7.0},
        {"bool", "true", false, Refused("bool", "double"), 7.0},
        {"object", "{\"x\":1}", false, Refused("object", "double"), 7.0},
    });
}

// A string field takes numbers and objects as their JSON text, but refuses arrays and bools. A
// refusal empties the field, so "old" is gone, unlike in numeric fields. An escaped NUL cuts the
// text: what follows it is lost without a failure.
TEST(ReadValue, String) {
    ExpectReads<std::string>("old", {
        {"text", "\"abc\"", true, "", "abc"},
        {"utf-8 text", "\"\xe5\x9c\xb0\xe5\x9b\xbe\"", true, "", "\xe5\x9c\xb0\xe5\x9b\xbe"},
        {"escaped NUL ends the text", "\"a\\u0000b\"", true, "", "a"},
        {"null is empty", "null", true, "", ""},
        {"integer as text", "12", true, "", "12"},
        {"double as text", "1.5", true, "", "1.5"},
        {"double without fraction", "3.0", true, "", "3.0"},
        {"object as compact text", "{ \"a\" : 1 ,\"b\":[ true ] }", true, "", "{\"a\":1,\"b\":[true]}"},
        {"array refused, emptied", "[1]", false, Refused("array", "string"), ""},
        {"true refused, emptied", "true", false, Refused("bool", "string"), ""},
        {"false refused, emptied", "false", false, Refused("bool", "string"), ""},
    });
}

// Null gives no value here, while a plain string becomes empty. A refused value also clears the
// old "old", so an empty optional alone does not tell null from a failure; the return value does.
TEST(ReadValue, OptionalString) {
    ExpectReads<std::optional<std::string>>(std::string("old"), {
        {"text", "\"x\"", true, "", std::string("x")},
        {"null gives no value", "null", true, "", std::nullopt},
        {"number as text", "5", true, "", std::string("5")},
        {"array refused", "[]", false, Refused("array", "string"), std::nullopt},
    });
}

// 4294967298 is 2^32 + 2, whose low 32 bits are 2, so the read succeeds with kBlue. A value that
// is not stored as a 64-bit signed integer gets the same text as a type without a binding, not the
// usual "json-value is" text.
TEST(ReadValue, Enumeration) {
    ExpectReads<emColour>(kGreen, {
        {"integer", "3", true, "", kBlack},
        {"beyond 32 bits keeps the low bits", "4294967298", true, "", kBlue},
        {"fraction written", "2.0", false, "[f] unsupported this type.", kGreen},
        {"text", "\"2\"", false, "[f] unsupported this type.", kGreen},
        {"null", "null", false, "[f] unsupported this type.", kGreen},
        {"beyond 64 bits", "18446744073709551615", false, "[f] unsupported this type.", kGreen},
    });
    ExpectReads<emLevel>(emLevel::kLow, {{"scoped enumeration", "200", true, "", emLevel::kHigh}});
}

// Enumerations are range checked where plain small integers wrap: 300 is refused for the 8-bit
// emLevel, but would leave 44 in a uint8_t field. The rejected number appears in the message and
// the field keeps its value.
TEST(HostileInput, EnumerationValueOutsideItsTypeIsRefused) {
    ExpectReads<emColour>(kGreen, {
        {"negative for unsigned values", "-1", false, "[f] enumeration value -1 out of range.", kGreen},
    });
    // emColour's values are 0 to 3 only, so a wider value is checked on a type that holds all 32 bits.
    ExpectReads<emMask>(kNoBits, {
        {"all 32 bits of an unsigned type", "4294967295", true, "", kAllBits},
        {"negative for a fixed unsigned type", "-1", false, "[f] enumeration value -1 out of range.", kNoBits},
    });
    ExpectReads<emLevel>(emLevel::kLow, {
        {"beyond 8 bits", "300", false, "[f] enumeration value 300 out of range.", emLevel::kLow},
        {"negative", "-1", false, "[f] enumeration value -1 out of range.", emLevel::kLow},
        {"largest", "255", true, "", static_cast<emLevel>(255)},
    });
}

// std::list has no binding, so even a fitting array is refused and the field keeps its element.
// The code still compiles; the failure shows only at run time.
TEST(ReadValue, TypeWithoutBindingIsUnsupported) {
    ExpectReads<std::list<int>>({1}, {{"array", "[2]", false, "[f] unsupported this type.", {1}}});
}

// The old elements go before the value's kind is checked, so a refused object or null leaves an
// empty vector and not {9}. Elements are then added one at a time: [1, "a", 3] stops at "a" with
// only 1.0 stored, and the message does not give the index.
TEST(ReadVector, Doubles) {
    ExpectReads<std::vector<double>>({9}, {
        {"empty array", "[]", true, "", {}},
        {"numbers", "[1, 2.5]", true, "", {1.0, 2.5}},
        {"object refused, emptied", "{}", false, Refused("object", "std::vector<TYPE>"), {}},
        {"null refused, emptied", "null", false, Refused("string", "std::vector<TYPE>"), {}},
        {"text refused, emptied", "\"1,2\"", false, Refused("string", "std::vector<TYPE>"), {}},
        {"bad element keeps the ones before", "[1, \"a\", 3]", false, Refused("string", "double"), {1.0}},
    });
}

// Elements follow the rules of a single field of their type: null becomes an empty text and 3.0 is
// no int. std::vector<bool> gets its own case because its elements are proxies and cannot be bound
// to a bool reference.
TEST(ReadVector, IntsTextsAndBools) {
    ExpectReads<std::vector<int>>({9}, {
        {"integers", "[1, -2]", true, "", {1, -2}},
        {"fraction written", "[3.0]", false, Refused("number", "int"), {}},
    });
    ExpectReads<std::vector<std::string>>({"x"}, {
        {"null, text and number", "[null, \"a\", 1]", true, "", {"", "a", "1"}},
        {"bool element", "[\"a\", true]", false, Refused("bool", "string"), {"a"}},
    });
    ExpectReads<std::vector<bool>>({}, {{"bools", "[true, false]", true, "", {true, false}}});
}

// An inner vector is added only once it has been read completely. For [3, "x"] the 3 is dropped
// with its row, and the zone keeps just {1, 2}.
TEST(ReadVector, VectorOfVectors) {
    using Zone = std::vector<std::vector<double>>;
    ExpectReads<Zone>({{9}}, {
        {"arrays", "[[1, 2], [], [3]]", true, "", Zone{{1, 2}, {}, {3}}},
        {"bad number inside", "[[1, 2], [3, \"x\"]]", false, Refused("string", "double"), Zone{{1, 2}}},
        {"number instead of array", "[[1, 2], 5]", false, Refused("number", "std::vector<TYPE>"), Zone{{1, 2}}},
    });
}

// Each element begins as a fresh record, so absent fields show the defaults 0 and "start" and
// nothing of the former {9, "z"}. An element that fails is not added. substr(4) removes the "[f] "
// that Refused puts in front, so that "[value]" can stand between the two parts.
TEST(ReadVector, Records) {
    ExpectReads<std::vector<stItem>>({stItem{9, "z"}}, {
        {"objects", "[{\"value\": 1}, {\"name\": \"b\"}]", true, "", {stItem{1, "start"}, stItem{0, "b"}}},
        {"null element is a fresh record", "[null, {\"value\": 2}]", true, "", {stItem{}, stItem{2, "start"}}},
        {"number element fails without a text", "[5]", false, "[f] ", {}},
        {"bad field in the second element", "[{\"value\": 1}, {\"value\": \"x\"}]", false,
         "[f] [value] " + Refused("string", "int").substr(4), {stItem{1, "start"}}},
    });
}

// A list of records that hold records, for checking how the prefixes add up across a vector.
struct stList {
    std::vector<stHolder> holders;
    JSONMAKER_MEMBERS(holders)
};

// The third element fails, but the text names only members and no index. The number of elements
// kept, 2, is the zero-based position of the failing one.
TEST(ReadVector, WrongFieldDeepInsideAListNamesListAndFieldOnly) {
    stList record;
    rapidjson::Document document;
    document.Parse(R"({"holders": [{}, {}, {"id": 1, "pose": {"x": 1, "theta": "t"}}]})");
    JsonMaker::JsonHandlerPrivate handler;
    Names names;
    EXPECT_FALSE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "[holders] [pose] [theta] json-value is string but object is double.");
    EXPECT_EQ(record.holders.size(), 2u);
}

// As with vectors, the old entries go first, even if the value is then refused. Each key is looked
// up by name, which finds its first member, so a later "a": true is neither stored nor checked.
// Entries read before a bad one stay.
TEST(ReadMap, Texts) {
    using Texts = std::map<std::string, std::string>;
    ExpectReads<Texts>({{"old", "1"}}, {
        {"empty object", "{}", true, "", {}},
        {"first of a repeated name", "{\"a\": \"1\", \"a\": \"2\"}", true, "", {{"a", "1"}}},
        {"repeated name with a bad later value", "{\"a\": \"1\", \"a\": true}", true, "", {{"a", "1"}}},
        {"number and object as text", "{\"a\": 5, \"b\": {\"c\": [1]}}", true, "", {{"a", "5"}, {"b", "{\"c\":[1]}"}}},
        {"null as empty text", "{\"a\": null}", true, "", {{"a", ""}}},
        {"bool refused, emptied", "{\"a\": true}", false, Refused("bool", "string"), {}},
        {"bad entry keeps the ones before", "{\"a\": \"1\", \"b\": []}", false, Refused("array", "string"), {{"a", "1"}}},
        {"array refused", "[]", false, Refused("array", "std::map<std::string, TYPE>"), {}},
        {"null refused", "null", false, Refused("string", "std::map<std::string, TYPE>"), {}},
    });
}

TEST(ReadMap, KeyWithNulIsCutAndLooksUpTheCutKey) {
    ExpectReads<std::map<std::string, std::string>>({}, {
        {"cut key answered by a later member", "{\"a\\u0000x\": \"1\", \"a\": \"2\"}", true, "", {{"a", "2"}}},
        {"cut key answered by nobody reads null", "{\"k\\u0000x\": \"1\"}", true, "", {{"k", ""}}},
    });
    ExpectReads<std::map<std::string, double>>({}, {
        {"null for a number refused", "{\"k\\u0000x\": 1}", false, Refused("string", "double"), {}},
    });
}

// Map values follow the rules of their own type, and an entry whose value fails is not stored.
// Poses start from zero for each key, so a null pose is a zero pose. Messages name the map and the
// inner field, but not the key.
TEST(ReadMap, NumbersPosesAndVectors) {
    ExpectReads<std::map<std::string, int>>({}, {
        {"ints", "{\"a\": 1, \"b\": 2}", true, "", {{"a", 1}, {"b", 2}}},
        {"bad int", "{\"a\": 1, \"b\": 2.0}", false, Refused("number", "int"), {{"a", 1}}},
    });
    Pose p1;
    p1.x = 1;
    ExpectReads<std::map<std::string, Pose>>({}, {
        {"pose with x only", "{\"p\": {\"x\": 1}}", true, "", {{"p", p1}}},
        {"null pose is zero", "{\"p\": null}", true, "", {{"p", Pose{}}}},
        {"number instead of pose", "{\"p\": 5}", false, "[f] ", {}},
        {"bad coordinate", "{\"p\": {\"y\": false}}", false, "[f] [y] json-value is bool but object is double.", {}},
    });
    ExpectReads<std::map<std::string, std::vector<double>>>({}, {
        {"vectors", "{\"a\": [1, 2], \"b\": []}", true, "", {{"a", {1, 2}}, {"b", {}}}},
    });
}

// A nested record is read in place, unlike a vector element: fields absent from the JSON keep what
// they held, here "z". When name fails, value already holds 2 and the string has been emptied by
// its own refusal.
TEST(ReadRecord, NestedRecordMember) {
    ExpectReads<stItem>(stItem{9, "z"}, {
        {"object", "{\"value\": 1}", true, "", stItem{1, "z"}},
        {"empty object keeps fields", "{}", true, "", stItem{9, "z"}},
        {"null keeps fields", "null", true, "", stItem{9, "z"}},
        {"number gives the prefix alone", "5", false, "[f] ", stItem{9, "z"}},
        {"array gives the prefix alone", "[]", false, "[f] ", stItem{9, "z"}},
        {"bad second field keeps the first read", "{\"value\": 2, \"name\": []}", false,
         "[f] [name] json-value is array but object is string.", stItem{2, ""}},
    });
}

// x and y come from the base and are read before theta. A failure at x therefore leaves the whole
// pose as it was, although valid values for y and theta follow in the text.
TEST(ReadRecord, PoseReadsItsBaseFirst) {
    Pose start;
    start.x = 5;
    start.y = 6;
    start.theta = 7;
    Pose xy = start;
    xy.x = 1;
    xy.y = 2;
    ExpectReads<Pose>(start, {
        {"x and y keep theta", "{\"x\": 1, \"y\": 2}", true, "", xy},
        {"bad x stops before y and theta", "{\"x\": \"a\", \"y\": 2, \"theta\": 3}", false,
         "[f] [x] json-value is string but object is double.", start},
        {"null changes nothing", "null", true, "", start},
        {"number fails at x without a text", "5", false, "[f] ", start},
    });
}

// The pose part is read first, then the speed part, then the record's own fields. When vx fails, x
// is already 1 but timestamp is not read, which is the state speedFailed describes.
TEST(ReadRecord, RobotStateReadsBothBasesInOrder) {
    RobotState start;
    RobotState after;
    after.x = 1;
    after.theta = 2;
    after.vx = 3;
    after.w = 4;
    after.timestamp = 5;
    after.blind_mode = true;
    RobotState speedFailed;
    speedFailed.x = 1;
    ExpectReads<RobotState>(start, {
        {"flat object", R"({"x":1,"theta":2,"vx":3,"w":4,"timestamp":5,"blind_mode":true})", true, "", after},
        {"bad speed stops before own fields", R"({"x":1,"vx":"a","timestamp":5})", false,
         "[f] [vx] json-value is string but object is double.", speedFailed},
    });
}

// The record behind the pointer is not updated in place. A new one is built, with "start" as its
// name and not the old "z", and it replaces the pointer only after a complete read. Null keeps the
// pointer and an empty object resets it, the reverse of what one might expect.
TEST(ReadRecord, SharedPointerToRecord) {
    auto start = std::make_shared<stItem>(stItem{9, "z"});
    struct Case {
        std::string label;
        std::string json;
        bool ok;
        std::string message;
        bool set;
        stItem value;
    };
    const std::vector<Case> cases{
        {"null keeps the pointer", "null", true, "", true, stItem{9, "z"}},
        {"empty object empties it", "{}", true, "", false, stItem{}},
        {"object gives a fresh record", "{\"value\": 3}", true, "", true, stItem{3, "start"}},
        {"number fails, pointer kept", "5", false, "[f] ", true, stItem{9, "z"}},
        {"bad field, pointer kept", "{\"value\": true}", false, "[f] [value] json-value is bool but object is int.",
         true, stItem{9, "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rapidjson::Document document;
        document.Parse(("{\"f\":" + c.json + "}").c_str());
        Single<std::shared_ptr<stItem>> record;
        // The field shares its record with start, so a write through the old pointer would show in
        // the last check of the loop.
        record.f = start;
        JsonMaker::JsonHandlerPrivate handler;
        Names names;
        EXPECT_EQ(record.RegisterJsonToObject(handler, document, names), c.ok);
        EXPECT_EQ(handler.message, c.message);
        // Fatal on purpose: the comparison that follows dereferences the pointer, which must not
        // happen if it is unexpectedly null.
        ASSERT_EQ(record.f != nullptr, c.set);
        if (c.set) {
            EXPECT_EQ(*record.f, c.value);
        }
        EXPECT_EQ(*start, (stItem{9, "z"})) << "the shared record must never be changed";
    }
}

// The message is written only on failure and is not cleared on success. A handler used for several
// reads can hold an old text, so the return value has to be checked first.
TEST(ReadRecord, SuccessLeavesThePreviousMessage) {
    rapidjson::Document document;
    document.Parse(R"({"f": [1, 2]})");
    Single<std::vector<int>> record;
    JsonMaker::JsonHandlerPrivate handler;
    handler.message = "previous";
    Names names;
    EXPECT_TRUE(record.RegisterJsonToObject(handler, document, names));
    EXPECT_EQ(handler.message, "previous");
}

}  // namespace
}  // namespace jmtest
