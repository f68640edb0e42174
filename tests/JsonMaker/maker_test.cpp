// Whole-document entry points: parsing, the key path, malformed documents, and writing a record
// into one compact line.

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::Maker;
using Keys = std::vector<std::string>;

// Baseline with a distinct value in id, pose.x and tail. Tests start a record from it and compare
// with a second call, so a refused document that had written one of these fields would show up as
// a difference.
stHolder Original() {
    stHolder record;
    record.id = 42;
    record.pose.x = 1.5;
    record.tail = "kept";
    return record;
}

// Compares the three members exactly, with no tolerance on the pose. That is enough here because
// the records compared are expected to be left alone, not recomputed.
bool Same(const stHolder& a, const stHolder& b) { return a.id == b.id && a.pose == b.pose && a.tail == b.tail; }

// The label becomes the test's name, so two labels must still differ once their blanks and dashes
// have turned into underscores.
struct BadDocument {
    const char* label;
    std::string text;
};

class MakerRefusesDocument : public testing::TestWithParam<BadDocument> {};

// The message starts as "previous" to prove that a parse failure overwrites it. Several texts open
// with a valid "id": 1, yet the record must still hold 42 afterwards: the whole text has to parse
// before the first field is written.
TEST_P(MakerRefusesDocument, WithTheParseTextAndAnUntouchedRecord) {
    stHolder record = Original();
    std::string message = "previous";
    EXPECT_FALSE(Maker::JsonToObject(record, GetParam().text, {}, &message));
    EXPECT_EQ(message, "Json string can't parse.");
    EXPECT_TRUE(Same(record, Original()));
}

// Gives depth opening brackets followed by as many closing ones, so Nested(3) is "[[[]]]". An
// object around it adds one more level.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A bare null is well-formed JSON but is refused with the same text as broken input. The last two
// cases differ in purpose: 100000 levels must end in a refusal rather than a stack overflow, while
// Nested(kMaxNesting) inside the object makes kMaxNesting + 1 levels, the first depth past the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Malformed, MakerRefusesDocument,
    testing::Values(BadDocument{"empty", ""}, BadDocument{"blanks", "  \n\t "}, BadDocument{"null", "null"},
                    BadDocument{"unclosed object", R"({"id": 1)"}, BadDocument{"truncated", R"({"id": 1, "pose": {"x)"},
                    BadDocument{"truncated number", R"({"id": -)"},
                    BadDocument{"text after the object", R"({"id": 1} {"id": 2})"},
                    BadDocument{"garbage after the object", R"({"id": 1} x)"},
                    BadDocument{"trailing comma", R"({"id": 1,})"}, BadDocument{"comment", R"({/* c */ "id": 1})"},
                    BadDocument{"single quotes", "{'id': 1}"}, BadDocument{"bare word", "{\"id\": one}"},
                    BadDocument{"number too big for a double", R"({"id": 1e400})"},
                    BadDocument{"NaN", R"({"id": NaN})"}, BadDocument{"invalid UTF-8 byte", "{\"tail\": \"\xff\"}"},
                    BadDocument{"truncated UTF-8 sequence", "{\"tail\": \"\xe5\x9c\"}"},
                    BadDocument{"overlong UTF-8", "{\"tail\": \"\xc0\xaf\"}"},
                    BadDocument{"invalid UTF-8 in a name", "{\"\xfe\": 1}"},
                    BadDocument{"deep nesting", "{\"tail\": " + Nested(100000) + "}"},
                    BadDocument{"nesting past the limit", "{\"tail\": " + Nested(Maker::kMaxNesting) + "}"}),
    [](const testing::TestParamInfo<BadDocument>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "invalid
        // UTF-8 byte" becomes "invalid_UTF_8_byte". Labels must stay plain ASCII, since
        // std::isalnum is undefined for a negative char.
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
        return name;
    });

TEST(Maker, ReadsAWholeDocument) {
    stHolder record;
    std::string message = "untouched";
    EXPECT_TRUE(Maker::JsonToObject(record, R"({"id": 7, "pose": {"x": 1, "y": 2, "theta": 3}, "tail": "t"})",
                                    {}, &message));
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.pose.theta, 3.0);
    EXPECT_EQ(record.tail, "t");
    EXPECT_EQ(message, "untouched") << "success leaves the message alone";
}

TEST(Maker, NestingJustWithinTheLimitIsRead) {
    // The loop wraps the 1 in kMaxNesting - 1 objects and the document adds the last level, so the
    // depth is exactly the limit. With a limit of 3, objects would be {"a":{"a":1}}. It is built
    // without blanks because the string field receives the object as compact text, which must
    // equal it.
    std::string objects = "1";
    for (int i = 1; i < Maker::kMaxNesting; ++i) objects = "{\"a\":" + objects + "}";
    stHolder record;
    EXPECT_TRUE(Maker::JsonToObject(record, "{\"tail\": " + objects + "}"));
    EXPECT_EQ(record.tail, objects);
}

TEST(Maker, BracketsInsideStringsDoNotCountAsNesting) {
    stHolder record;
    const std::string brackets(1000, '[');
    // The string value opens with an escaped quote. A depth count that took that quote for the end
    // of the string would see the 1000 brackets after it as open levels and refuse the text.
    EXPECT_TRUE(Maker::JsonToObject(record, "{\"tail\": \"\\\"" + brackets + "\"}"));
    EXPECT_EQ(record.tail, "\"" + brackets);
}

TEST(Maker, TextEndsAtItsFirstNul) {
    stHolder record;
    // The length is given because a string built from the literal alone would stop at the NUL. The
    // 17 characters are 9 of JSON, the NUL and 7 of garbage; the garbage would be a parse error if
    // it were read.
    const std::string text("{\"id\": 3}\0garbage", 17);
    EXPECT_TRUE(Maker::JsonToObject(record, text));
    EXPECT_EQ(record.id, 3);
}

// Each key steps into the member of that name, and the record is read from the object reached
// last, here {"id": 9}.
TEST(Maker, FollowsTheKeyPath) {
    stHolder record;
    std::string message;
    EXPECT_TRUE(Maker::JsonToObject(record, R"({"data": {"list": {"id": 9}}})", Keys{"data", "list"}, &message));
    EXPECT_EQ(record.id, 9);
}

// The text lists the keys up to and including the one that failed. With "data" missing, only
// [data] is named although "list" was still to come; with "data" present but an array, looking up
// "list" is what fails, so both are named. The record stays as it was in each case.
TEST(Maker, PathThatCannotBeFollowedNamesThePathUpToTheFailingKey) {
    struct Case {
        const char* label;
        const char* text;
        Keys keys;
        std::string message;
    };
    const std::vector<Case> cases{
        {"parent is an array", R"({"data": [1, 2]})", {"data", "list"}, "Can't parse the path [data->list]."},
        {"first key missing", R"({"other": {}})", {"data", "list"}, "Can't parse the path [data]."},
        {"root is an array", R"([{"data": 1}])", {"data"}, "Can't parse the path [data]."},
        {"third key missing", R"({"a": {"b": {"c": 1}}})", {"a", "b", "x"}, "Can't parse the path [a->b->x]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stHolder record = Original();
        std::string message;
        EXPECT_FALSE(Maker::JsonToObject(record, c.text, c.keys, &message));
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(Same(record, Original()));
    }
}

// These texts parse, so the parse message does not apply, and the binding has no member to name.
// The old message is still replaced, by an empty one, so a caller must go by the return value and
// not by whether there is a text.
TEST(Maker, WrongTopLevelTypeFailsWithAnEmptyText) {
    for (const char* text : {"[1, 2]", "5", "\"text\"", "true"}) {
        SCOPED_TRACE(text);
        stHolder record = Original();
        std::string message = "previous";
        EXPECT_FALSE(Maker::JsonToObject(record, text, {}, &message));
        EXPECT_EQ(message, "");
        EXPECT_TRUE(Same(record, Original()));
    }
}

// Unlike a parse or path failure, a failure while reading members leaves the record partly
// updated. Fields are read in the order id, pose, tail: 5 is already stored when theta fails, and
// tail is not reached.
TEST(Maker, ReadingFailureCopiesTheBindingText) {
    stHolder record = Original();
    std::string message;
    EXPECT_FALSE(Maker::JsonToObject(record, R"({"id": 5, "pose": {"theta": "a"}, "tail": "new"})", {}, &message));
    EXPECT_EQ(message, "[pose] [theta] json-value is string but object is double.");
    EXPECT_EQ(record.id, 5);
    EXPECT_EQ(record.tail, "kept");
}

// An integer of 30 digits fits no 64-bit type, so the parser holds it as a double, which an int
// field refuses. The largest finite double must come back exactly, while the slightly different
// case of 1e400 is already refused by the parser.
TEST(Maker, HugeNumbersAreRefusedByIntegerFieldsAndAcceptedByDoubles) {
    stHolder record = Original();
    std::string message;
    EXPECT_FALSE(Maker::JsonToObject(record, R"({"id": 123456789012345678901234567890})", {}, &message));
    EXPECT_EQ(message, "[id] json-value is number but object is int.");
    EXPECT_EQ(record.id, 42);
    EXPECT_TRUE(Maker::JsonToObject(record, R"({"pose": {"x": 1.7976931348623157e308}})"));
    EXPECT_EQ(record.pose.x, std::numeric_limits<double>::max());
}

// The three calls fail at different stages, parsing, key path and member reading, because each has
// its own message to report and each must cope with a null pointer.
TEST(Maker, NullMessagePointerIsAllowed) {
    stHolder record;
    EXPECT_FALSE(Maker::JsonToObject(record, "{", {}, nullptr));
    EXPECT_FALSE(Maker::JsonToObject(record, "{}", Keys{"x"}, nullptr));
    EXPECT_FALSE(Maker::JsonToObject(record, R"({"id": "x"})", {}, nullptr));
}

// The raw bytes must pass UTF-8 validation unchanged. The doubled backslash hands the escape to
// the JSON parser, which turns it into the two bytes c3 a9.
TEST(Maker, ValidMultiByteTextIsRead) {
    stHolder record;
    EXPECT_TRUE(Maker::JsonToObject(record, "{\"tail\": \"\xe5\x9c\xb0\xe5\x9b\xbe \\u00e9\"}"));
    EXPECT_EQ(record.tail, "\xe5\x9c\xb0\xe5\x9b\xbe \xc3\xa9");
}

// The output replaces the old text instead of being appended to it, and whole doubles keep a
// fraction, as in 0.0. The second call is there to show that a const record is accepted too.
TEST(Maker, WritesOneCompactLine) {
    std::string json = "previous";
    std::string message = "untouched";
    stHolder record = Original();
    EXPECT_TRUE(Maker::ObjectToJson(record, json, &message));
    EXPECT_EQ(json, R"({"id":42,"pose":{"x":1.5,"y":0.0,"theta":0.0},"tail":"kept"})");
    EXPECT_EQ(message, "untouched");
    const stHolder constRecord = Original();
    EXPECT_TRUE(Maker::ObjectToJson(constRecord, json));
}

// The output string is replaced only on success, so a caller can keep using its last good text
// after a failure.
TEST(Maker, FailedWriteKeepsThePreviousText) {
    std::string json = "previous";
    std::string message;
    stOuterFailingForMaker record;
    EXPECT_FALSE(Maker::ObjectToJson(record, json, &message));
    EXPECT_EQ(json, "previous");
    EXPECT_EQ(message, "[bad] broken");
}

// JSON has no notation for NaN or infinity. The message carries no "[f]" prefix, so it does not
// tell which field held the number.
TEST(Maker, NonFiniteNumberCannotBeWrittenAndKeepsThePreviousText) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Single<double> record;
        record.f = bad;
        std::string json = "previous";
        std::string message;
        EXPECT_FALSE(Maker::ObjectToJson(record, json, &message));
        EXPECT_EQ(json, "previous");
        EXPECT_EQ(message, "Json value can't be written: a number is not finite.");
    }
}

// Members of the bases stand in the same flat object as the record's own, not in a nested one. The
// RobotState text names one member from each level, y, w and locationType, and the absent ones are
// no error.
TEST(Maker, DerivedRecordAtTheTopLevelIncludesItsBases) {
    Pose pose;
    ASSERT_TRUE(Maker::JsonToObject(pose, R"({"x": 1, "y": 2, "theta": 3})"));
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.y, 2.0);
    EXPECT_EQ(pose.theta, 3.0);
    std::string json;
    ASSERT_TRUE(Maker::ObjectToJson(pose, json));
    EXPECT_EQ(json, R"({"x":1.0,"y":2.0,"theta":3.0})");
    RobotState state;
    ASSERT_TRUE(Maker::JsonToObject(state, R"({"y": 5, "w": 6, "locationType": 7})"));
    EXPECT_EQ(state.y, 5.0);
    EXPECT_EQ(state.w, 6.0);
    EXPECT_EQ(state.locationType, 7);
}

// Failure texts use the JSON name, "camera id", not the C++ field name cameraId. A listed name may
// hold a blank. The pose text leaves out y, which is then written as its starting 0.0.
TEST(Maker, ExplicitMemberListsNameTheMembers) {
    stRenamed record;
    ASSERT_TRUE(Maker::JsonToObject(record, R"({"for_localization": true, "camera id": 4})"));
    EXPECT_TRUE(record.forLocalization);
    EXPECT_EQ(record.cameraId, 4);
    std::string json;
    ASSERT_TRUE(Maker::ObjectToJson(record, json));
    EXPECT_EQ(json, R"({"for_localization":true,"camera id":4})");
    std::string message;
    EXPECT_FALSE(Maker::JsonToObject(record, R"({"camera id": "4"})", {}, &message));
    EXPECT_EQ(message, "[camera id] json-value is string but object is int.");

    stRenamedPose pose;
    ASSERT_TRUE(Maker::JsonToObject(pose, R"({"x": 1, "theta": 2, "label": "dock"})"));
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.theta, 2.0);
    EXPECT_EQ(pose.tag, "dock");
    ASSERT_TRUE(Maker::ObjectToJson(pose, json));
    EXPECT_EQ(json, R"({"x":1.0,"y":0.0,"theta":2.0,"label":"dock"})");
}

TEST(Maker, ConversionsOnSeveralThreadsAreIndependent) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // failure count is shared by reference, so it has to be atomic and must outlive the
        // threads.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                stOuter record;
                record.label = "thread " + std::to_string(t);
                record.holder.id = i;
                std::string json;
                stOuter back;
                if (!Maker::ObjectToJson(record, json) || !Maker::JsonToObject(back, json) ||
                    back.label != record.label || back.holder.id != i) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the count is read, so that it is final, and before the vector is
    // destroyed, since destroying a joinable std::thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Damaged texts from outside (cut, bytes flipped, bytes inserted) must give true or false, never a
// crash; a refused text leaves a reason unless it is a whole value of another kind than an object.
TEST(Maker, DamagedDocumentsNeverCrash) {
    // The containers and the shared pointer are filled so that the text to be damaged holds
    // arrays, maps and nested records, not just empty brackets.
    stEverything full;
    full.items.resize(3);
    full.poses["p"] = Pose{};
    full.settings["k"] = "v";
    full.zone = {{1, 2}};
    full.shared = std::make_shared<stItem>();
    std::string json;
    ASSERT_TRUE(Maker::ObjectToJson(full, json));
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // are not specified bit for bit, so another library may produce other texts.
    std::mt19937 random(99);
    // Mostly characters that mean something in JSON, so that edits often give nearly valid texts.
    // The last two bytes cannot stand alone in UTF-8 and exercise the encoding check.
    const std::string alphabet = "{}[]\",:0123456789.eE-+ntrufalse\\ \x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = json;
        const int edits = std::uniform_int_distribution<int>(1, 4)(random);
        // The test for an empty text is needed because a cut at position 0 removes everything,
        // after which size() - 1 would wrap around to a huge range.
        for (int e = 0; e < edits && !damaged.empty(); ++e) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(random);
            const char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
            switch (random() % 4) {
                case 0: damaged[at] = c; break;
                case 1: damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                case 2: damaged.erase(at, 1); break;
                default: damaged.resize(at); break;
            }
        }
        stEverything record;
        std::string message;
        // Success is accepted as it is, even if the damage changed a value. Only a failure without
        // a message is looked at further.
        if (!Maker::JsonToObject(record, damaged, {}, &message) && message.empty()) {
            // Only a whole text that is a value of another kind than an object fails without a reason.
            rapidjson::Document document;
            document.Parse(damaged.c_str());
            // Null is excluded along with objects, because a whole text of null is refused with
            // the parse message and so should not arrive here without a reason.
            EXPECT_TRUE(!document.HasParseError() && !document.IsObject() && !document.IsNull()) << damaged;
        }
    }
}

}  // namespace
}  // namespace jmtest
