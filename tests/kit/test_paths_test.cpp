#include "kit/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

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
