/*
 * Checks the helper functions for time texts, strings, file digests, processor tables and thread
 * settings. Tests that need a file write it into a temporary directory and pass its path, so
 * processor layouts can be tried that the machine does not have. Time texts are compared under a
 * fixed UTC zone. Binding and naming act on the calling thread and last as long as it does, so
 * those tests run them on short-lived threads of their own.
 */
#include "yqCommon/utils.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_paths.h"

namespace {

// Local time is UTC for every test of this file, whatever the machine's zone.
class UtcZone : public testing::Test {
protected:
    // Changing TZ alone may not reach the C library's stored zone, so tzset() makes it read the
    // variable again.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

using TimeTexts = UtcZone;

TEST_F(TimeTexts, FormatsOfTheTimestampText) {
    struct Case {
        char const* label;
        unsigned long ms;
        int type;
        std::string expected;
    };
    // Milliseconds since 1970. The number needs more than 32 bits, so the cases rely on unsigned
    // long being 64 bits wide, as on 64-bit Linux.
    unsigned long const t = 1709622489123UL;  // 2024-03-05 07:08:09.123 UTC
    std::vector<Case> const cases = {
        {"type 0", t, 0, "2024-03-05 07:08:09.123"},
        {"type 1", t, 1, "2024_03_05_07_08_09_123"},
        {"type 2 has no milliseconds", t, 2, "2024-03-05-07-08-09"},
        {"type 3 is empty", t, 3, ""},
        {"negative type is empty", t, -1, ""},
        {"milliseconds are padded", 1709622489007UL, 0, "2024-03-05 07:08:09.007"},
        {"epoch", 0, 0, "1970-01-01 00:00:00.000"},
    };
    // Types 0 to 2 choose a layout, and other numbers give an empty text instead of falling back
    // to one of the three.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(common::timestamp_2_str_msecond(c.ms, c.type), c.expected);
    }
}

TEST_F(TimeTexts, TimeOfDay) {
    // One and a half seconds after a full minute (2000-01-01 00:01:00 UTC).
    EXPECT_EQ(common::ts_2_str_msec_daily(946684860000UL + 1500), "00:01:01.500");
    // The same instant as in the timestamp test, with the date dropped and the milliseconds kept.
    EXPECT_EQ(common::ts_2_str_msec_daily(1709622489123UL), "07:08:09.123");
}

// The microsecond reading is taken between two millisecond readings. Cut to milliseconds it must
// lie between them, which shows that both functions use the same clock and epoch.
TEST(TimeStamps, MillisecondsAndMicrosecondsAgree) {
    uint64_t const ms = common::get_cur_ts();
    uint64_t const us = common::get_cur_timestamp_usec();
    uint64_t const ms2 = common::get_cur_ts();
    EXPECT_GE(us / 1000, ms);
    EXPECT_LE(us / 1000, ms2);
    EXPECT_GT(ms, 1600000000000ULL);  // after 2020: a wall clock, not a monotonic one
}

// The rows fix when a replacement may be replaced again. If it is longer than the searched text it
// is not searched again: "aab" with "ab" to "bbaa" stops at "abbaa", although that begins with
// "ab". If it is shorter or equally long, matches formed with the text before it count too: "aab"
// with "ab" to "b" goes through "ab" to "b".
TEST(StringUtils, ReplaceAllTable) {
    struct Case {
        char const* label;
        std::string text, from, to, expected;
    };
    // The equal-length rows can take several passes: "aaab" becomes "aaba", "abaa" and then
    // "baaa". Replacing "a" by "a" must still come to an end, so that case cannot simply repeat
    // until no match is left.
    std::vector<Case> const cases = {
        {"every occurrence", "a-b-c", "-", "+", "a+b+c"},
        {"longer replacement", "x.y", ".", "::", "x::y"},
        {"no occurrence", "abc", "z", "y", "abc"},
        {"empty text", "", "a", "b", ""},
        {"removal", "a,b,,c", ",", "", "abc"},
        {"empty searched text changes nothing", "abc", "", "x", "abc"},
        {"replacement containing the searched text", "a.b", ".", "..", "a..b"},
        {"replacement equal to the searched text", "aaa", "a", "a", "aaa"},
        {"replacement growing around the searched text", "ab", "ab", "xaby", "xaby"},
        {"new occurrence with the text before (shrinking)", "aab", "ab", "b", "b"},
        {"blanks collapse", "a    b", "  ", " ", "a b"},
        {"replacement forming ever new occurrences", "aab", "ab", "bbaa", "abbaa"},
        {"equal-length swap rescans from the start", "aab", "ab", "ba", "baa"},
        {"equal-length swap bubbles through the text", "aaab", "ab", "ba", "baaa"},
        {"equal-length swap with a longer pair", "xxyz", "xyz", "yzx", "yzxx"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // replace_all changes its argument in place, so it works on a copy of the constant row.
        std::string text = c.text;
        common::replace_all(text, c.from, c.to);
        EXPECT_EQ(text, c.expected);
    }
}

// Numeric here means one or more digits and nothing else. Signs, blanks, points and exponents are
// refused, even where a number parser would accept the text.
TEST(StringUtils, NumericTexts) {
    struct Case {
        char const* label;
        std::string text;
        bool numeric;
    };
    std::vector<Case> const cases = {
        {"one digit", "0", true},       {"all ten digits", "0123456789", true},
        {"empty", "", false},           {"minus sign", "-1", false},
        {"plus sign", "+1", false},     {"trailing blank", "1 ", false},
        {"leading blank", " 1", false}, {"decimal point", "1.5", false},
        {"exponent", "1e3", false},     {"letter", "x", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(common::stdstring_is_numeric(c.text), c.numeric);
    }
}

TEST(FileMd5, DigestsOfKnownContent) {
    testkit::TempDir dir;
    std::string const fox = dir.file("fox.txt");
    std::string const empty = dir.file("empty.txt");
    testkit::writeFile(fox, "The quick brown fox jumps over the lazy dog");
    testkit::writeFile(empty, "");

    EXPECT_EQ(common::get_file_md5(QString::fromStdString(fox)), "9e107d9d372bb6826bd81d3542a419d6");
    // The short form is the middle of the full digest: skip the first 8 of the 32 digits and take
    // the next 16.
    EXPECT_EQ(common::get_file_md5_16(QString::fromStdString(fox)), "372bb6826bd81d35");
    // An empty file has a digest of its own, while a missing one gives an empty text. A caller can
    // therefore tell the two apart.
    EXPECT_EQ(common::get_file_md5(QString::fromStdString(empty)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(common::get_file_md5(QString::fromStdString(dir.file("missing"))), "");
    EXPECT_EQ(common::get_file_md5_16(QString::fromStdString(dir.file("missing"))), "");
}

TEST(FileMd5, LargeFileIsDigestedInBlocks) {
    // 3 MiB of a repeating pattern: read in blocks, the digest equals that of the whole content.
    testkit::TempDir dir;
    std::string const path = dir.file("big.bin");
    std::string content;
    content.reserve(3u << 20);
    // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size do not all
    // start at the same place in it. A block skipped, repeated or swapped then changes the digest.
    for (size_t i = 0; i < (3u << 20); ++i) content.push_back(static_cast<char>(i * 7 % 251));
    testkit::writeFile(path, content);
    QByteArray const whole(content.data(), static_cast<int>(content.size()));
    // Calculated in one call over the whole content, independently of how the function under test
    // reads the file.
    std::string const expected = QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex().toStdString();
    EXPECT_EQ(common::get_file_md5(QString::fromStdString(path)), expected);
}

// A cpuinfo block in the layout of an Arm kernel.
std::string armBlock(int processor, char const* part) {
    return "processor\t: " + std::to_string(processor) +
           "\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU part\t: " + part + "\nCPU revision\t: 0\n\n";
}

TEST(CpuInfo, ReadsProcessorsAndParts) {
    testkit::TempDir dir;
    std::string const path = dir.file("cpuinfo");
    // Covers three ways an entry can end: the first two blocks by their own empty line, then an
    // extra newline that closes an entry with nothing in it, and a last block cut off by the end
    // of the file.
    testkit::writeFile(path, armBlock(0, "0xd05") + armBlock(1, "0xd0b") + "\n" + "processor\t: 2\nCPU part\t: d0b\n");
    std::vector<common::CPUInfo> const cpus = common::get_cpu_info(path);
    ASSERT_EQ(cpus.size(), 4u);
    EXPECT_EQ(cpus[0].processor, 0);
    EXPECT_EQ(cpus[0].part, 0xD05);
    EXPECT_EQ(cpus[1].processor, 1);
    EXPECT_EQ(cpus[1].part, 0xD0B);
    EXPECT_EQ(cpus[2].processor, -1) << "two empty lines in a row give an empty entry";
    EXPECT_EQ(cpus[2].part, -1);
    EXPECT_EQ(cpus[3].processor, 2) << "the last block counts without a closing empty line";
    EXPECT_EQ(cpus[3].part, 0xD0B) << "a part without 0x is read as hexadecimal too";
}

TEST(CpuInfo, OddLinesAreIgnored) {
    testkit::TempDir dir;
    std::string const path = dir.file("cpuinfo");
    // Mixes a value that is no number, a line with nothing after the colon and an unknown key. The
    // second block puts a blank where the others have a tab before the colon, and its 5 must still
    // be read.
    testkit::writeFile(path, "processor\t: zero\nCPU part\t: 0xd0b\nflags:\nmodel name : x\n\nprocessor : 5\n");
    std::vector<common::CPUInfo> const cpus = common::get_cpu_info(path);
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[0].processor, -1) << "a processor value that is not a number leaves it unset";
    EXPECT_EQ(cpus[0].part, 0xD0B);
    EXPECT_EQ(cpus[1].processor, 5);
    EXPECT_TRUE(common::get_cpu_info(dir.file("absent")).empty());
}

TEST(CpuInfo, CoreTablesOfABigLittleProcessor) {
    // Four Cortex-A55 (small) then four Cortex-A76 (large) cores, plus one of another kind.
    testkit::TempDir dir;
    std::string text;
    for (int i = 0; i < 4; ++i) text += armBlock(i, "0xd05");
    for (int i = 4; i < 8; ++i) text += armBlock(i, "0xd0b");
    // Processor 8 has a part that belongs to neither group, so it must appear in neither list.
    text += armBlock(8, "0xd03");
    testkit::writeFile(dir.file("cpuinfo"), text);
    common::CoreTable table(dir.file("cpuinfo"));

    EXPECT_EQ(table.large(), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(table.small(), (std::vector<int>{0, 1, 2, 3}));
    std::vector<int> large;
    // Five draws from four cores, so the last one shows the return to the first.
    for (int i = 0; i < 5; ++i) large.push_back(table.next(true));
    EXPECT_EQ(large, (std::vector<int>{4, 5, 6, 7, 4})) << "rotation starts again with the first";
    EXPECT_EQ(table.next(false), 0) << "small cores rotate independently";
    EXPECT_EQ(table.next(false), 1);
}

// A processor entry without a part is no candidate for either group. next() then answers -1, which
// cannot be mistaken for a processor number.
TEST(CpuInfo, MachineWithoutKnownCoresHasNoChoice) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("cpuinfo"), "processor\t: 0\nvendor_id\t: GenuineIntel\n\n");
    common::CoreTable table(dir.file("cpuinfo"));
    EXPECT_EQ(table.next(true), -1);
    EXPECT_EQ(table.next(false), -1);
}

// The first processor the calling thread may run on.
int firstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) return i;
    }
    return -1;
}

TEST(CoreBinding, BindsOnceAndKeepsTheFirstBinding) {
    int const cpu = firstAllowedCpu();
    ASSERT_GE(cpu, 0);
    testkit::TempDir dir;
    // The table lists a single large core, one this process may really use. That makes the large
    // binding possible and leaves the small group empty.
    testkit::writeFile(dir.file("cpuinfo"), armBlock(cpu, "0xd0b"));
    common::CoreTable table(dir.file("cpuinfo"));

    // Uses a thread of its own because the binding and g_bind stay with a thread until it ends. On
    // the main thread they would carry over into later tests.
    std::thread worker([&] {
        EXPECT_FALSE(common::g_bind);
        // The failed attempt comes first, to show that it leaves the flag unset and does not
        // prevent the successful one after it.
        EXPECT_FALSE(common::bind_thread_to_core(false, table)) << "no small core in the table";
        EXPECT_FALSE(common::g_bind);
        EXPECT_TRUE(common::bind_thread_to_core(true, table));
        EXPECT_TRUE(common::g_bind);
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
        // Reads the mask back from the kernel, so the check rests on the real binding and not only
        // on the returned value.
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &set));

        // Asks for a small core although the table has none. The answer can be true only because
        // the flag is looked at before a core is chosen.
        EXPECT_TRUE(common::bind_thread_to_core(false, table)) << "a bound thread answers true at once";
        EXPECT_EQ(table.next(true), cpu) << "and takes no core from the rotation";
    });
    worker.join();
    std::thread other([] { EXPECT_FALSE(common::g_bind) << "the flag belongs to its thread"; });
    other.join();
}

// A cpu_set_t of glibc holds processors 0 to 1023, so 2048 has no place in it. The call must
// report failure and leave the flag unset, which keeps a later attempt possible.
TEST(CoreBinding, CoreBeyondTheSetFailsAndLeavesTheThreadUnbound) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("cpuinfo"), armBlock(2048, "0xd0b"));
    common::CoreTable table(dir.file("cpuinfo"));
    std::thread worker([&] {
        EXPECT_FALSE(common::bind_thread_to_core(true, table));
        EXPECT_FALSE(common::g_bind);
    });
    worker.join();
}

TEST(ThreadName, KernelKeepsFifteenBytes) {
    // The name belongs to the calling thread, so the test program's main thread keeps its own.
    std::thread worker([] {
        common::set_thread_name("a_rather_long_thread_name");
        char name[32] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        // Linux stores 16 bytes including the closing zero. The 15 characters up to
        // "a_rather_long_t" remain and the rest is dropped without an error.
        EXPECT_STREQ(name, "a_rather_long_t");
        common::set_thread_name("mainThread");
        prctl(PR_GET_NAME, name, 0, 0, 0);
        EXPECT_STREQ(name, "mainThread");
    });
    worker.join();
}

}  // namespace
