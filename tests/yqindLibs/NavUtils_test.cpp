// File, text and time helpers, named stopwatches, console colours and the class registry.
#include <csignal>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "basic/class_loader.h"
#include "basic/logger.h"
#include "basic/utils.h"
#include "kit/test_paths.h"

using namespace yqind_libs;

namespace {

// Ends the capture begun by testing::internal::CaptureStdout() and returns its text, flushing C
// stdio first so that buffered output is included. Calls must be paired, since gtest allows one
// stdout capture at a time.
std::string captured()
{
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(NavUtils, StrimRemovesLeadingBlanksAndTrailingBlanksAndCarriageReturns)
{
    // The two ends follow different rules: at the front only spaces go, while a tab or carriage
    // return there stays; at the back spaces and carriage returns go in any mix.
    struct Case {
        char const* label;
        std::string in;
        std::string out;
    } const cases[] = {
        {"tab kept", "\t x \r", "\t x"},
        {"both ends", "  ab c  \r\r ", "ab c"},
        {"all blank", "    ", ""},
        {"empty", "", ""},
        {"leading cr kept", "\rx", "\rx"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // strim edits its argument in place, so it gets a copy of the constant input.
        std::string s = c.in;
        strim(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(NavUtils, Str2vecReadsBlankSeparatedNumbersAndNonNumbersAsZero)
{
    // A word that is not a number still takes its place as 0, so the positions of later values do
    // not shift.
    EXPECT_EQ(str2vec("  1 2.5 abc  3 "), (std::vector<double>{1, 2.5, 0, 3}));
    // Only the leading number of a word is read: "4x" gives 4. The same rule makes "1\t2" a single
    // word worth 1.
    EXPECT_EQ(str2vec("4x 5"), (std::vector<double>{4, 5}));
    EXPECT_EQ(str2vec("1\t2"), (std::vector<double>{1}));  // tabs do not separate
    EXPECT_TRUE(str2vec("   ").empty());
}

TEST(NavUtils, LineTests)
{
    // An empty line counts as a comment, but the # must be the very first character.
    EXPECT_TRUE(isCommentLine(""));
    EXPECT_TRUE(isCommentLine("# x"));
    EXPECT_FALSE(isCommentLine(" #"));
    EXPECT_TRUE(isBlankLine(" \t\r\n"));
    // The blank set is narrower than that of isspace: a vertical tab is not part of it.
    EXPECT_FALSE(isBlankLine("\v"));
    // match tests for a prefix and has for a substring; an empty pattern satisfies both.
    EXPECT_TRUE(match("abc", "ab"));
    EXPECT_TRUE(match("abc", ""));
    EXPECT_FALSE(match("a", "ab"));
    EXPECT_TRUE(has("abc", ""));
    EXPECT_FALSE(has("abc", "d"));
}

TEST(NavUtils, CutAtFirstSeparator)
{
    EXPECT_EQ(cut("key=value=x", "="), "value=x");
    EXPECT_EQ(cut("key", "="), "");
    std::string before, after;
    cut("key=value=x", "=", before, after);
    EXPECT_EQ(before, "key");
    EXPECT_EQ(after, "value=x");
    // Without a separator the whole text goes to before. The variable after still holds "value=x"
    // from the previous call, so this also shows that it is cleared.
    cut("key", "=", before, after);
    EXPECT_EQ(before, "key");
    EXPECT_EQ(after, "");
}

TEST(NavUtils, FilePartsSplitsAtRightmostSeparator)
{
    // The separator itself is dropped, so "/f" and "f" both give an empty folder, and the original
    // path cannot be rebuilt from the two parts alone.
    struct Case {
        char const* label;
        std::string path, dir, name;
    } const cases[] = {
        {"plain", "a/b.txt", "a", "b.txt"},
        {"backslash then slash", "c:\\x/y.txt", "c:\\x", "y.txt"},
        {"slash then backslash", "a/b\\c", "a/b", "c"},
        {"no separator", "f.txt", "", "f.txt"},
        {"leading only", "/f", "", "f"},
        {"trailing", "a/b/", "a/b", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string dir, name;
        fileParts(c.path, dir, name);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(extractPath(c.path), c.dir);
        EXPECT_EQ(extractFilename(c.path), c.name);
    }
}

TEST(NavUtils, CreateFileMakesParentsAndLeavesReadableFileAlone)
{
    testkit::TempDir tmp;
    std::string const nested = tmp.file("dir/sub/f.txt");
    createFile(nested);
    EXPECT_TRUE(existFile(nested));
    EXPECT_EQ(testkit::readFile(nested), "");

    std::string const kept = tmp.file("kept.txt");
    ASSERT_TRUE(testkit::writeFile(kept, "content"));
    // The file already exists and is readable, so it must not be opened in a way that truncates
    // it.
    createFile(kept);
    EXPECT_EQ(testkit::readFile(kept), "content");
}

TEST(NavUtils, ExistDirIsTrueForAFileAndFolderHelpersTolerateMissingPaths)
{
    testkit::TempDir tmp;
    std::string const file = tmp.file("f.txt");
    ASSERT_TRUE(testkit::writeFile(file, "x"));
    // existDir tests only that the path exists, not that it is a folder.
    EXPECT_TRUE(existDir(file));
    EXPECT_FALSE(existDir(tmp.file("none")));
    createDir(tmp.file("a/b/c"));
    createDir(tmp.file("a/b/c"));  // existing: no error
    EXPECT_TRUE(existDir(tmp.file("a/b/c")));
    // Removes the whole tree, including the nested b/c, and a second call on the vanished path is
    // harmless.
    rmDir(tmp.file("a"));
    EXPECT_FALSE(existDir(tmp.file("a")));
    EXPECT_NO_THROW(rmDir(tmp.file("a")));
    EXPECT_NO_THROW(rmFile(tmp.file("none")));
    rmFile(file);
    EXPECT_FALSE(exist(file));
}

TEST(NavUtils, ExistIsFalseWithoutReadPermission)
{
    // Root bypasses permission bits, so chmod 0 would not make the file unreadable and the check
    // below would fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    testkit::TempDir tmp;
    std::string const file = tmp.file("secret.txt");
    ASSERT_TRUE(testkit::writeFile(file, "x"));
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // exist needs read permission while existDir does not, so a false result from exist does not
    // prove that the path is unused.
    EXPECT_FALSE(exist(file));
    EXPECT_TRUE(existDir(file));
}

TEST(NavUtils, DirFilesByExactExtension)
{
    testkit::TempDir tmp;
    // The near misses are a different case, an extension followed by another one, and no extension
    // at all.
    for (char const* name : {"c.json", "a.json", "b.JSON", "d.json.bak", "e"})
        ASSERT_TRUE(testkit::writeFile(tmp.file(name), "x"));
    createDir(tmp.file("f.json"));  // a folder is never listed

    std::vector<std::string> const sorted = dirFiles(tmp.path(), ".json", true);
    EXPECT_EQ(sorted, (std::vector<std::string>{tmp.file("a.json"), tmp.file("c.json")}));

    std::vector<std::string> unsorted = dirFiles(tmp.path(), ".json", false);
    ASSERT_EQ(unsorted.size(), 2u);
    // The order of an unsorted listing is unspecified, so it is sorted here before the comparison.
    std::sort(unsorted.begin(), unsorted.end());
    EXPECT_EQ(unsorted, sorted);

    // An empty path gives an empty list, whereas a folder that does not exist throws.
    EXPECT_TRUE(dirFiles("", ".json", true).empty());
    EXPECT_ANY_THROW(dirFiles(tmp.file("missing"), ".json", true));
}

TEST(NavUtils, CompiledTimeStamp)
{
    // The inputs have the shape of __DATE__ and __TIME__, where a one-digit day is padded with a
    // blank that must become 0. An unknown month leaves its field empty, hence the two dashes in
    // "2020--10".
    struct Case {
        char const* label;
        std::string date, time, out;
    } const cases[] = {
        {"two-digit day", "Dec 25 2023", "23:59:59", "<compiled> 2023-12-25T23:59:59"},
        {"padded day", "Jul  8 2026", "09:52:00", "<compiled> 2026-07-08T09:52:00"},
        {"unknown month", "Foo 10 2020", "01:02:03", "<compiled> 2020--10T01:02:03"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(get_compiled_time(c.date, c.time), c.out);
    }
    // The zero is added whatever the length, so the caller must decide whether padding is needed.
    EXPECT_EQ(prepend_zero("12"), "012");
}

TEST(NavUtils, TimeTexts)
{
    std::string const iso = getCurTimeStr(true);
    ASSERT_GE(iso.size(), 19u);
    // The ISO date "yyyy-mm-dd" fills 10 characters, so T is at index 10. The simple form spells
    // the month with three letters, which moves its blank to index 11.
    EXPECT_EQ(iso[10], 'T');
    std::string const simple = getCurTimeStr(false);
    ASSERT_GE(simple.size(), 20u);
    EXPECT_EQ(simple[11], ' ');
    // This special value has no year, month or day to split into fields, so construction throws
    // instead of filling in nonsense.
    EXPECT_THROW(DateTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time)), std::out_of_range);
    DateTime const now = getCurSysDateTime();
    EXPECT_GE(now.usec, 0);
    EXPECT_LT(now.usec, 1000000);
    EXPECT_EQ(getCurProcessMemSize(), -1.0);
}

TEST(NavUtils, TimerNeverStoppedReportsSentinel)
{
    Timer t;
    // Reading before stop() gives this huge value rather than an error, so callers have to stop
    // the timer first.
    EXPECT_DOUBLE_EQ(t.getUsecTime(), 9.223372036854776e18);
    t.stop();
    EXPECT_GE(t.getUsecTime(), 0.0);
    EXPECT_LT(t.getSecTime(), 10.0);
}

TEST(NavUtils, TocOfUnknownNamePrintsFailureAndReturnsLargestDouble)
{
    testing::internal::CaptureStdout();
    // Stopwatches are found by name across calls, so these tests use names of their own to avoid
    // meeting one started elsewhere.
    double const v = toc("nav_utils_never_started", 2, true);
    EXPECT_EQ(captured(), "Toc 'nav_utils_never_started' failed, use tic first.\n");
    EXPECT_EQ(v, 1.7976931348623157e308);
    EXPECT_EQ(v, std::numeric_limits<double>::max());

    tic("nav_utils_never_started");  // works normally afterwards
    EXPECT_GE(toc("nav_utils_never_started", 3, false), 0.0);
}

TEST(NavUtils, TocUnitsAndPrinting)
{
    tic("nav_utils_unit");
    testing::internal::CaptureStdout();
    // A unit that toc does not know yields exactly 0 and prints as seconds, whatever time has
    // passed.
    EXPECT_EQ(toc("nav_utils_unit", 7, true), 0.0);
    EXPECT_EQ(captured(), "nav_utils_unit:0 s\n");

    double const first = toc("nav_utils_unit", 3, false);
    usleep(2000);  // a real stopwatch over the system clock: the only way to see it grow
    // toc leaves the stopwatch running, so both readings count from the same tic and the later one
    // must be larger.
    double const second = toc("nav_utils_unit", 3, false);
    EXPECT_GT(second, first);

    testing::internal::CaptureStdout();
    toc("nav_utils_unit", 2, true);
    std::string const line = captured();
    // The elapsed number varies, so only the head and tail are compared; rfind with position 0 is
    // a prefix test.
    EXPECT_EQ(line.rfind("nav_utils_unit:", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 4), " ms\n");
}

TEST(NavUtils, TictocTwicePrintsOnceThenStartsAgain)
{
    testing::internal::CaptureStdout();
    tictoc("nav_utils_tt");
    EXPECT_EQ(captured(), "");
    testing::internal::CaptureStdout();
    // The first call starts the stopwatch silently; the second prints the time and removes the
    // name.
    tictoc("nav_utils_tt");
    std::string const line = captured();
    EXPECT_EQ(line.rfind("nav_utils_tt: ", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 3), "ms\n");
    // Removed by the second call: toc no longer knows it, a third call starts it again.
    testing::internal::CaptureStdout();
    // The false flag silences only the elapsed time: the failure message is printed regardless.
    toc("nav_utils_tt", 2, false);
    EXPECT_NE(captured().find("failed"), std::string::npos);
    tictoc("nav_utils_tt");
    // A failed toc returns the largest double, about 1.8e308, so a value below 1e300 proves that
    // the name was started again.
    EXPECT_LT(toc("nav_utils_tt", 2, false), 1e300);
}

TEST(NavUtils, ColourTable)
{
    // Known colours put an escape sequence before the text, then a blank and a reset. An unknown
    // number prints the bare text, without the blank.
    struct Case {
        char const* label;
        int colour;
        std::string out;
    } const cases[] = {
        {"cyan", 2, "\x1b[49;36mx \x1b[0m\n"},    {"blue", 9, "\x1b[49;34mx \x1b[0m\n"},
        {"green", 10, "\x1b[49;32mx \x1b[0m\n"},  {"red", 12, "\x1b[49;31mx \x1b[0m\n"},
        {"magenta", 13, "\x1b[49;35mx \x1b[0m\n"}, {"yellow", 14, "\x1b[49;33mx \x1b[0m\n"},
        {"white", 15, "\x1b[49;37mx \x1b[0m\n"},  {"other", 3, "x\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        coutColor("x", c.colour);
        EXPECT_EQ(captured(), c.out);
    }
    testing::internal::CaptureStdout();
    coutColor(std::string("ab\0cd", 5), 3);  // a C string ends at its NUL
    EXPECT_EQ(captured(), "ab\n");
}

TEST(NavUtils, WarnAndErrorLabelsStayInOrder)
{
    testing::internal::CaptureStdout();
    coutWarn("plugin", "missing");
    coutError("plugin", "bad");
    // Errors go to standard output as well, in call order, so text waiting in separate buffers
    // must not overtake other text.
    EXPECT_EQ(captured(), "\x1b[40;32m[WARN] \x1b[0mplugin:missing\n"
                          "\x1b[40;31m[ERROR] \x1b[0mplugin:bad\n");
}

TEST(NavUtils, LoggerPrintsNothingAndConfigureAnnouncesItself)
{
    testing::internal::CaptureStdout();
    Logger const logger("NAV", "Jul  8 2026", "09:52:00");
    logger.log_error("e");
    logger.log_warn("w");
    logger.log_info("i");
    logger.log_debug("d");
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(logger.name(), "NAV");
    // The category is the logger itself, so calls made through it reach the same object.
    EXPECT_EQ(logger.getCatagory(), &logger);

    testing::internal::CaptureStdout();
    // A missing configuration file is no error; the announcement is printed regardless.
    readLog4cppConfigure("/no/such/file");
    EXPECT_EQ(captured(), "Log4cpp configure s\n");
}

// ---- class registry --------------------------------------------------------------------------------

namespace {
// Counts the runs of the three creators below. Static storage starts the counters at zero and lets
// the lambdas reach them without a capture.
int g_created[3];
}

TEST(NavUtils, RegistryCreatesFromTheNamedCreatorOnly)
{
    // Registering only stores the creator. An entry is identified by the first two names together,
    // so "A" may appear again under another first name, but repeating the same pair aborts the
    // process.
    class_loader::regClass("nav_utils_inst", "A", "ClassA", [] { ++g_created[0]; return static_cast<void*>(new int(1)); });
    class_loader::regClass("nav_utils_inst", "B", "ClassB", [] { ++g_created[1]; return static_cast<void*>(new int(2)); });
    class_loader::regClass("nav_utils_other", "A", "OtherA", [] { ++g_created[2]; return static_cast<void*>(new int(3)); });

    // The object comes back as void*, so the cast must match the type its creator allocated, and
    // the caller has to delete it.
    int* b = static_cast<int*>(class_loader::createClassObj("nav_utils_inst", "B"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, 2);
    delete b;
    EXPECT_EQ(g_created[0], 0);
    EXPECT_EQ(g_created[1], 1);

    // Unknown names give null rather than an abort, so callers must check the result before using
    // it.
    EXPECT_EQ(class_loader::createClassObj("nav_utils_inst", "C"), nullptr);
    EXPECT_EQ(class_loader::createClassObj("nav_utils_never", "A"), nullptr);
    EXPECT_EQ(class_loader::createClassObj("nav_utils_inst", "a"), nullptr);  // exact names

    int* other = static_cast<int*>(class_loader::createClassObj("nav_utils_other", "A"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(*other, 3);
    delete other;
    EXPECT_EQ(g_created[0], 0);
}

TEST(NavUtilsDeathTest, DuplicateRegistrationAbortsWithRedLine)
{
    // The threadsafe style runs the test binary afresh for the child, so the child does not
    // inherit this process's threads or registrations.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Returning null is enough, since registration never calls the creator.
    auto creator = [] { return static_cast<void*>(nullptr); };
    // The red line goes to standard output; the child sends it to stderr, where the death test reads.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            class_loader::regClass("nav_utils_dup", "A", "ClassA", creator);
            class_loader::regClass("nav_utils_dup", "A", "ClassA2", creator);
        },
        testing::KilledBySignal(SIGABRT), "\x1b\\[49;31mregClass\\(\\)>>> custom_name already exist !, custom_name A");
}
