// Texts from outside that the JSON library mishandles on its own: numbers its exact conversion gets
// wrong, multi-byte sequences cut by the end of the text, and a bounded fuzz over the entry points
// (run it under the AddressSanitizer build to see reads beyond a buffer).

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::Maker;

TEST(MakerHostileText, NumbersTheLibraryMisconvertsReadAsTheirValue) {
    struct Case {
        const char* label;
        const char* number;
        double value;
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<Case> cases{
        {"zero with a large exponent", "0e63", 0.0},
        {"zero with a fraction and an exponent", "0.000e300", 0.0},
        {"below the smallest double, many digits", "1.00000000000000000000e-330", 0.0},
        {"below the smallest double", "1e-400", 0.0},
        {"negative below the smallest double", "-1e-400", -0.0},
        {"the smallest double", "4.9406564584124654e-324", tiny},
        {"a double the default conversion rounds wrongly", "60.647264433458076", 60.647264433458076},
        {"the largest double", "1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"an integer beyond 64 bits", "123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stHolder record;
        record.pose.x = 99.0;
        std::string message;
        ASSERT_TRUE(Maker::JsonToObject(record, std::string("{\"pose\":{\"x\":") + c.number + "}}", {}, &message))
            << message;
        EXPECT_EQ(record.pose.x, c.value);
        EXPECT_EQ(std::signbit(record.pose.x), std::signbit(c.value));
    }
}

TEST(MakerHostileText, NumbersAboveTheLargestDoubleAreRefused) {
    for (const char* number : {"1.8e308", "-1.8e308",
                               "17976931348623159"
                               "0000000000000000000000000000000000000e272"}) {
        SCOPED_TRACE(number);
        stHolder record;
        EXPECT_FALSE(Maker::JsonToObject(record, std::string("{\"pose\":{\"x\":") + number + "}}"));
        EXPECT_EQ(record.pose.x, 0.0);
    }
}

// A lead byte whose sequence the end of the text cuts off; the library's own check reads the missing
// bytes from beyond the text.
TEST(MakerHostileText, SequenceCutByTheEndOfTheTextIsRefused) {
    for (const char* tail : {"\xf0", "\xf0\x9f", "\xf0\x9f\x98", "\xf4\x8f", "\xe5", "\xe5\x9c", "\xc3"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(tail)));
        stHolder record;
        std::string message;
        // The login frame the remote link takes before any login, cut inside its password.
        std::string const text = std::string(R"({"cmd":"login","username":"operator","password":"x)") + tail;
        std::string const exact(text.data(), text.size());  // no spare capacity behind the text
        EXPECT_FALSE(Maker::JsonToObject(record, exact, {}, &message));
        EXPECT_EQ(message, "Json string can't parse.");
    }
}

TEST(MakerHostileText, TextEndingInsideASequenceIsNotWritten) {
    for (const char* tail : {"\xf0", "\xf0\x9f\x98", "\xe5\x9c", "\xc3"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(tail)));
        stHolder record;
        std::string const text = std::string("a code a scanner read ") + tail;
        record.tail.assign(text.data(), text.size());
        std::string json = "previous";
        std::string message;
        EXPECT_FALSE(Maker::ObjectToJson(record, json, &message));
        EXPECT_EQ(message, "Json value can't be written: a string is not valid UTF-8.");
        EXPECT_EQ(json, "previous");
    }
}

TEST(MakerHostileText, EncodingsTheStandardForbidsAreRefused) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"overlong three bytes", "\xe0\x80\xaf"},
        {"overlong four bytes", "\xf0\x80\x80\xaf"},
        {"stray continuation", "\x80"},
        {"lead byte F5", "\xf5\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stHolder record;
        EXPECT_FALSE(Maker::JsonToObject(record, "{\"tail\":\"" + c.bytes + "\"}"));
        EXPECT_EQ(record.tail, "old");
    }
    stHolder record;
    EXPECT_TRUE(Maker::JsonToObject(record, "{\"tail\":\"\xf4\x8f\xbf\xbf\xef\xbf\xbf\"}"));
    EXPECT_EQ(record.tail, "\xf4\x8f\xbf\xbf\xef\xbf\xbf");
}

// A text that ends right before a page the process may not read, with no NUL behind it: the parse must
// stop at the end of the text (a read beyond it would end the test with a segmentation fault).
TEST(MakerHostileText, ParseReadsNothingBeyondTheEndOfTheText) {
    struct Case {
        const char* label;
        std::string text;
        bool parses;
    };
    const std::vector<Case> cases{
        {"whole document", R"({"id":12,"pose":{"x":2.5e-1}})", true},
        {"number at the end", "12.5e3", true},
        {"cut inside a four-byte sequence", "{\"tail\":\"x\xf0", false},
        {"cut inside a string", R"({"tail":"abc)", false},
        {"cut inside an escape", R"({"tail":"\u00)", false},
        {"cut inside a number", R"({"id":1.5e)", false},
        {"cut inside a literal", R"({"id":tru)", false},
        {"cut after a backslash", R"({"tail":"\)", false},
    };
    const long page = ::sysconf(_SC_PAGESIZE);
    void* const area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* const guard = static_cast<char*>(area) + page;
    ASSERT_EQ(::mprotect(guard, page, PROT_NONE), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char* const start = guard - c.text.size();
        std::memcpy(start, c.text.data(), c.text.size());
        rapidjson::Document document;
        EXPECT_EQ(Maker::ParseText(document, std::string_view(start, c.text.size())), c.parses);
        EXPECT_EQ(document.IsNull(), !c.parses);
    }
    ::munmap(area, 2 * page);
}

// Mutations of documents the robot reads from peers. Bounded by a case count and by two seconds, so it
// stays cheap in the normal suite; the sanitizer build of the suite runs the same cases and reports any
// read beyond a buffer or undefined behaviour in the parser.
TEST(MakerHostileText, FuzzedDocumentsNeitherCrashNorReadBeyondTheText) {
    const std::vector<std::string> seeds{
        R"({"cmd":"login","username":"operator","password":"secret"})",
        R"({"id":7,"pose":{"x":1.5e-3,"y":-2,"theta":3.14159},"tail":"\u00e9\ud83d\ude00"})",
        R"({"label":"a","holder":{"id":-2147483648,"pose":{"x":0e63,"y":1e-330},"tail":"x"}})",
        R"({"timestamp":"1765900000123","id":3,"company":"yq","width":600,"path":[{"x":1,"y":2},{"x":3,"y":4}]})",
        "{\"tail\":\"\xe5\x9c\xb0\xf0\x9f\x98\x80\"}",
    };
    const std::string alphabet = "{}[]\":,.-+eE0123456789 \\untrlfasx\x80\xbf\xc3\xe5\xed\xf0\xf4\xff";
    std::mt19937 random(20251228);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int cases = 0;
    for (; cases < 20000 && std::chrono::steady_clock::now() < deadline; ++cases) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<long>(at), c);
                    break;
                case 2:
                    text.erase(at, 1);
                    break;
                default:
                    text.resize(at);
                    break;  // cut: the end of the text falls anywhere
            }
        }
        // Copied into an allocation of exactly its size, so that a read past the end leaves the block.
        const std::string exact(text.data(), text.size());
        stHolder holder;
        stOuter outer;
        stEverything everything;
        Maker::JsonToObject(holder, exact);
        Maker::JsonToObject(outer, exact);
        Maker::JsonToObject(everything, exact);
        std::string json;
        Maker::ObjectToJson(holder, json);
        stHolder back;
        if (!json.empty()) {
            EXPECT_TRUE(Maker::JsonToObject(back, json)) << "written text does not read back: " << json;
        }
    }
    EXPECT_GE(cases, 500) << "too few cases ran within the time bound";
}

}  // namespace
}  // namespace jmtest
