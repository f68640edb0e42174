#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

TEST(TempDir, IsCreatedEmptyAndRemovedWithItsContent) {
    std::string kept;
    {
        testkit::TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        EXPECT_TRUE(std::filesystem::is_empty(kept));
        ASSERT_TRUE(testkit::writeFile(dir.file("a/b.txt"), "xy"));
        EXPECT_EQ(testkit::readFile(dir.file("a/b.txt")), "xy");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ReadFile, MissingFileGivesEmptyText) { EXPECT_EQ(testkit::readFile("/nonexistent/x"), ""); }

// A log folder counts only when it holds a log file; otherwise it looks absent and the real-log tests
// skip instead of failing on an empty list of logs. The folder the environment names stands alone, so
// an empty one hides the shared logs.
TEST(CarmenDataDir, AFolderWithoutALogFileCountsAsAbsent) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("README.md"), "logs go here\n"));
    struct Case {
        char const* file;  // written into the folder before the check, or null
        bool found;
    } const cases[] = {{nullptr, false}, {"notes.txt", false}, {"freiburg-campus-corrected.log.gz", true}};
    char const* const before = std::getenv("YQ_CARMEN_SITES_DIR");
    std::string const kept = before ? before : "";
    ::setenv("YQ_CARMEN_SITES_DIR", dir.path().c_str(), 1);
    for (Case const& c : cases) {
        if (c.file) ASSERT_TRUE(testkit::writeFile(dir.file(c.file), "x"));
        EXPECT_EQ(testkit::carmenSitesDataDir(), c.found ? dir.path() : std::string())
            << (c.file ? c.file : "README only");
    }
    if (before)
        ::setenv("YQ_CARMEN_SITES_DIR", kept.c_str(), 1);
    else
        ::unsetenv("YQ_CARMEN_SITES_DIR");
}
