// Write then read gives the same record, for a record with every supported field kind, including
// doubles that only survive with exact number conversion.

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::Maker;

// Apart from nothing and unset, which stay empty, each field gets a value other than its default.
// A field that writing or reading drops then shows up as a difference against a fresh record.
stEverything Filled() {
    stEverything r;
    r.flag = true;
    r.count = -123456;
    r.mask = 4294967295U;
    r.offset = std::numeric_limits<std::int64_t>::min();
    r.stamp = std::numeric_limits<std::uint64_t>::max();
    r.trust = 250;
    r.port = 20560;
    r.small = -5;
    r.medium = -30000;
    r.ratio = 0.1f;
    r.length = 60.647264433458076;  // off by one unit in the last place with RapidJSON's default parsing
    // Starts with two three-byte UTF-8 characters, followed by characters that JSON must escape. A
    // hex escape takes in every hex digit after it, so the space behind \xbe also marks where that
    // byte ends.
    r.text = "\xe5\x9c\xb0\xe5\x9b\xbe \"quoted\" \\ \n\t\x01";
    r.colour = kBlue;
    r.level = emLevel::kHigh;
    r.maybe = "present";
    r.nothing.reset();
    // Includes the largest finite double and the smallest positive one, 4.94e-324, where a
    // rounding slip would give infinity or zero.
    r.numbers = {1.0, -2.5, 1e-300, 1.7976931348623157e308, 4.9406564584124654e-324, 0.1};
    r.ints = {std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max()};
    r.words = {"", "a", "b c"};
    r.zone = {{1, 2}, {}, {3.25}};
    r.items = {stItem{1, "one"}, stItem{2, ""}};
    r.outline = {point<double>{0.5, -0.5}, point<double>{}};
    // The map sorts its keys, so the empty key is written first. The value of "a" looks like JSON
    // but has to come back as plain text.
    r.settings = {{"b", "1"}, {"a", "{\"x\":1}"}, {"", "empty key"}};
    r.counters = {{"n", -1}};
    Pose p;
    p.x = 1.25;
    p.y = -3;
    p.theta = 3.141592653589793;
    r.poses = {{"home", p}, {"dock", Pose{}}};
    r.series = {{"s", {1, 2, 3}}};
    r.pose = p;
    r.spot = point<double>{7, 8};
    r.state.x = 1;
    r.state.theta = -0.5;
    r.state.vx = 0.25;
    r.state.w = -1e-9;
    r.state.timestamp = 1765900000123ULL;
    r.state.locationType = 3;
    r.state.blind_mode = true;
    r.item = stItem{5, "item"};
    r.shared = std::make_shared<stItem>(stItem{6, "shared"});
    r.unset.reset();
    return r;
}

TEST(RoundTrip, EveryFieldKindSurvivesWriteThenRead) {
    const stEverything original = Filled();
    std::string json;
    std::string message;
    ASSERT_TRUE(Maker::ObjectToJson(original, json, &message)) << message;
    stEverything back;
    back.unset = std::make_shared<stItem>();  // {} must empty it again
    // Reading has to overwrite this with "present", not keep what the target held before.
    back.maybe = "stale";
    ASSERT_TRUE(Maker::JsonToObject(back, json, {}, &message)) << message;
    EXPECT_TRUE(back == original) << json;
    std::string again;
    ASSERT_TRUE(Maker::ObjectToJson(back, again));
    // Comparing the texts also catches what == cannot see, such as -0.0 against 0.0.
    EXPECT_EQ(again, json);
}

TEST(RoundTrip, DefaultRecordSurvives) {
    const stEverything original;
    std::string json;
    ASSERT_TRUE(Maker::ObjectToJson(original, json));
    // The target starts full, so reading must clear as well as set: numbers has to shrink from six
    // entries to none, and shared has to become empty again.
    stEverything back = Filled();
    ASSERT_TRUE(Maker::JsonToObject(back, json));
    EXPECT_TRUE(back == original) << json;
}

TEST(RoundTrip, RandomDoublesReadBackExactly) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> plain(-1000.0, 1000.0);
    for (int i = 0; i < 20000; ++i) {
        Single<std::vector<double>> record;
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t bits = random();
            double any;
            // Random bit patterns spread over the whole exponent range, from subnormal to huge,
            // while plain supplies everyday magnitudes. Copying the bytes is the defined way to
            // view an integer's bits as a double.
            std::memcpy(&any, &bits, sizeof any);
            // JSON has no number for infinity or NaN, and NaN would also fail the comparison below
            // because it never equals itself.
            record.f.push_back(std::isfinite(any) ? any : 0.0);
            record.f.push_back(plain(random));
        }
        std::string json;
        ASSERT_TRUE(Maker::ObjectToJson(record, json));
        Single<std::vector<double>> back;
        ASSERT_TRUE(Maker::JsonToObject(back, json));
        ASSERT_EQ(back.f, record.f) << json;
    }
}

// The texts are std::string so that a row can hold a NUL, provided it passes the length itself. In
// refused rows back is unused.
struct TextCase {
    const char* label;
    std::string text;
    bool writes;       // false: the record is refused on writing, json stays as it was
    std::string back;  // what reading the written text gives
};

// Refused rows include bytes that follow the UTF-8 bit layout but are still invalid: \xc0\xaf
// spells U+002F in two bytes, \xed\xa0\x80 is the surrogate U+D800, and \xf4\x90\x80\x80 is
// U+110000, one past the last code point.
TEST(RoundTrip, TextsReadBackAsWrittenOrAreRefusedOnWriting) {
    const std::string bad = "Json value can't be written: a string is not valid UTF-8.";
    const std::vector<TextCase> cases = {
        {"control characters", "\x01\x08\x1f\x7f\t\r\n", true, "\x01\x08\x1f\x7f\t\r\n"},
        {"quote and backslash", "\"\\", true, "\"\\"},
        {"slash", "a/b</c>", true, "a/b</c>"},
        {"three-byte UTF-8", "\xe5\x9c\xb0", true, "\xe5\x9c\xb0"},
        {"four-byte UTF-8 (surrogate pair when escaped)", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"highest code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},
        // A text is read up to its first NUL, as every reader of these records has always done.
        {"NUL inside", std::string("a\0b", 3), true, "a"},
        {"invalid byte", "ok\xff", false, ""},
        {"truncated sequence", "\xe5\x9c", false, ""},
        {"overlong form of '/'", "\xc0\xaf", false, ""},
        {"encoded surrogate", "\xed\xa0\x80", false, ""},
        {"beyond the highest code point", "\xf4\x90\x80\x80", false, ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        stItem original{7, c.text};
        // A marker text, so that a refused write which cleared or half filled the output would be
        // noticed.
        std::string json = "previous";
        std::string message;
        ASSERT_EQ(Maker::ObjectToJson(original, json, &message), c.writes) << json;
        if (!c.writes) {
            EXPECT_EQ(message, bad);
            EXPECT_EQ(json, "previous");
            continue;
        }
        stItem back;
        ASSERT_TRUE(Maker::JsonToObject(back, json, {}, &message)) << json << " " << message;
        EXPECT_EQ(back.name, c.back);
        // The number is written beside the text and must survive whatever the text contains.
        EXPECT_EQ(back.value, 7);
    }
}

TEST(RoundTrip, MapKeyThatIsNotUtf8IsRefusedOnWriting) {
    stEverything record = Filled();
    // The byte 0xFE occurs nowhere in valid UTF-8. One such key refuses the whole record, although
    // its other fields can be written.
    record.settings["\xfe"] = "x";
    std::string json = "previous";
    std::string message;
    EXPECT_FALSE(Maker::ObjectToJson(record, json, &message));
    EXPECT_EQ(message, "Json value can't be written: a string is not valid UTF-8.");
    EXPECT_EQ(json, "previous");
}

}  // namespace
}  // namespace jmtest
