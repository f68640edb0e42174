/*
 * Pins down the behaviour of the path, file and stopwatch helpers, including what they do on
 * missing files, names never started and unset time stamps. File cases work inside a temporary
 * folder and build on their own earlier steps, so the order of calls within a test matters. The
 * named stopwatches keep their state between calls, which is why each timer test uses its own
 * names. Exact numbers in the stamp tests come from single-precision rounding, and wall-clock
 * strings are matched by pattern only.
 */
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/timer.h"
#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <limits>
#include <regex>

namespace {

// The cut is made at whichever separator comes last, whatever its kind, and the separator itself
// goes to neither part. In a\b/c.txt the slash at index 3 beats the backslash at index 1, so the
// folder is a\b. The two extract functions must agree with fileParts on every row.
TEST(FileParts, SplitsAtTheLaterSeparator)
{
    struct Case {
        char const* label;
        char const* full;
        char const* folder;
        char const* name;
    };
    std::vector<Case> const cases = {
        {"slash", "/data/maps/site.map", "/data/maps", "site.map"},
        {"backslash only", "C:\\maps\\a.map", "C:\\maps", "a.map"},
        {"backslash then slash", "a\\b/c.txt", "a\\b", "c.txt"},
        {"slash then backslash", "a/b\\c.txt", "a/b", "c.txt"},
        {"no separator", "site.map", "", "site.map"},
        {"trailing separator", "/maps/", "/maps", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder, name;
        algo::fileParts(c.full, folder, name);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(algo::extractPath(c.full), c.folder);
        EXPECT_EQ(algo::extractFilename(c.full), c.name);
    }
}

TEST(FileFunctions, CreateCopyRemove)
{
    testkit::TempDir dir;
    // Neither log nor log/run exists yet, so createFile has to make the parent folders too.
    std::string const file = dir.file("log/run/out.txt");
    algo::createFile(file);
    EXPECT_TRUE(algo::exist(file));
    EXPECT_TRUE(algo::existDir(dir.file("log/run")));
    EXPECT_TRUE(algo::existDir(file));  // a regular file counts as well
    testkit::writeFile(file, "kept");
    // A second createFile on an existing file must not truncate it.
    algo::createFile(file);
    EXPECT_EQ(testkit::readFile(file), "kept");

    algo::copyFile(dir.file("missing"), dir.file("copy"));  // nothing, no exception
    EXPECT_FALSE(algo::exist(dir.file("copy")));
    algo::copyFile(file, dir.file("copy"));
    EXPECT_EQ(testkit::readFile(dir.file("copy")), "kept");
    // An existing target is not overwritten: the copy throws, unlike the copy from a missing
    // source above, which is silently skipped.
    EXPECT_THROW(algo::copyFile(file, dir.file("copy")), boost::filesystem::filesystem_error);

    algo::rmFile(dir.file("copy"));
    algo::rmFile(dir.file("copy"));  // missing is no error
    EXPECT_FALSE(algo::exist(dir.file("copy")));
    // The folder still holds run/out.txt, so removal has to be recursive. Repeating it on the
    // missing folder is no error.
    algo::rmDir(dir.file("log"));
    EXPECT_FALSE(algo::existDir(dir.file("log")));
    algo::rmDir(dir.file("log"));
}

TEST(FileFunctions, DirFilesFiltersByExtensionAndSorts)
{
    testkit::TempDir dir;
    for (auto const* name : {"b.txt", "a.txt", "c.TXT", "noext"}) {
        testkit::writeFile(dir.file(name), "x");
    }
    // A directory whose name matches the extension, to show that only files are listed.
    algo::createDir(dir.file("d.txt"));
    auto const files = algo::dirFiles(dir.path(), ".txt", true);
    // Results are full paths in name order. The extension match is case-sensitive, so c.TXT is
    // left out.
    EXPECT_EQ(files, (std::vector<std::string>{dir.file("a.txt"), dir.file("b.txt")}));
    EXPECT_EQ(algo::dirFiles(dir.path(), "", true).size(), 4u);  // module build: every non-directory
    EXPECT_TRUE(algo::dirFiles("", ".txt", true).empty());
    EXPECT_TRUE(algo::dirFiles(dir.file("none"), ".txt", true).empty());
    // A path that exists but is no directory throws, whereas a missing folder just gives an empty
    // list.
    EXPECT_THROW(algo::dirFiles(dir.file("a.txt"), ".txt", true), boost::filesystem::filesystem_error);
}

TEST(FileFunctions, NamesFromTime)
{
    // Month and day carry no leading zero, and hours, minutes and seconds may have one digit, as
    // in 2024-3-7_9_5_0. Such names do not sort by time as text: 2024-10-1 comes before 2024-3-7.
    std::regex const plain(R"(\d{4}-[1-9]\d?-[1-9]\d?_\d{1,2}_\d{1,2}_\d{1,2})");
    EXPECT_TRUE(std::regex_match(algo::createFilenameByTime(), plain)) << algo::createFilenameByTime();
    std::regex const milli(R"(\d{4}-[1-9]\d?-[1-9]\d?_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,3})");
    EXPECT_TRUE(std::regex_match(algo::createFilenameByTimeMilli(), milli)) << algo::createFilenameByTimeMilli();
}

TEST(Timer, TocWithoutTicFailsAndUnknownUnitGivesZero)
{
    testing::internal::CaptureStdout();
    double const v = algo::toc("geo_never_started", 2, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Toc 'geo_never_started' failed, use tic first.\n");
    // The largest double marks a stopwatch that was never started, so callers must not add it to a
    // sum of times.
    EXPECT_EQ(v, std::numeric_limits<double>::max());

    algo::tic("geo_x");
    testing::internal::CaptureStdout();
    double const first = algo::toc("geo_x", 2, false);
    double const second = algo::toc("geo_x", 3, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);  // measured again from the same tic, in microseconds now

    testing::internal::CaptureStdout();
    // An unknown unit code yields 0 but still prints a line, labelled as seconds.
    EXPECT_EQ(algo::toc("geo_x", 7, true), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "geo_x:0 s\n");
}

// One function both starts and stops: the first call with a name starts it, the second prints the
// elapsed milliseconds and forgets the name, so the third starts afresh.
TEST(Timer, TictocStartsThenReportsAndRemoves)
{
    testing::internal::CaptureStdout();
    algo::tictoc("geo_y");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    algo::tictoc("geo_y");
    std::string const line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(geo_y: [0-9.e+-]+ms\n)"))) << line;
    testing::internal::CaptureStdout();
    algo::tictoc("geo_y");  // a new stopwatch
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Timer, SinglePrecisionAndUnsetStamps)
{
    using boost::posix_time::microseconds;
    using boost::posix_time::ptime;
    algo::Timer t;
    // Unset stamps are special values whose difference sits at the top of the 64-bit range; as a
    // float that rounds to 2^63.
    EXPECT_EQ(t.getUsecTime(), 9223372036854775808.0);
    t.startTime = ptime(boost::gregorian::date(2024, 3, 7), microseconds(0));
    // One unset stamp is enough for the huge value. Here it is 2^63 / 1000 rounded to a float, and
    // floats of this size are 2^30 apart.
    EXPECT_EQ(t.getMsecTime(), 9223372474941440.0);
    EXPECT_EQ(t.getSecTime(), 9223372013568.0);
    t.stopTime = t.startTime + microseconds(16777217);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so one microsecond is
    // lost.
    EXPECT_EQ(t.getUsecTime(), 16777216.0);
}

TEST(Timer, SubSecondFieldsAndBreakdown)
{
    using boost::posix_time::ptime;
    ptime const t(boost::gregorian::date(2024, 3, 7), boost::posix_time::duration_from_string("12:00:00.123456"));
    EXPECT_EQ(algo::getMilisec(t), 456);
    EXPECT_EQ(algo::getMicrosec(t), 123456);
    algo::DateTime const d(t);
    // Fields follow the C tm convention: years count from 1900 (2024 gives 124) and months from 0
    // (March is 2).
    EXPECT_EQ(d.tm_year, 124);
    EXPECT_EQ(d.tm_mon, 2);
    EXPECT_EQ(d.tm_hour, 12);
    EXPECT_EQ(d.usec, 123456);
    // An unset time has no calendar fields, so construction throws.
    EXPECT_THROW(algo::DateTime{ptime()}, std::out_of_range);
    std::string const iso = algo::getCurTimeStr(true);
    // The fraction is optional because boost leaves it out when the microseconds are exactly zero.
    EXPECT_TRUE(std::regex_match(iso, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)"))) << iso;
    std::string const simple = algo::getCurTimeStr(false);
    EXPECT_TRUE(std::regex_match(simple, std::regex(R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?)")))
        << simple;
}

}  // namespace
