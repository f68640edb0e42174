#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "yqSpool/MappingSteps.h"

using namespace Spool;

TEST(MappingSteps, WaitSliceGrowsWithTheSavedRecords) {
    struct Case {
        char const* label;
        int records;
        int seconds;
    };
    Case const cases[] = {{"none", 0, 1},  {"one", 1, 1},   {"300", 300, 1},
                          {"301", 301, 2}, {"600", 600, 2}, {"601", 601, 3}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(WaitSliceSeconds(c.records), c.seconds);
    }
}

TEST(MappingSteps, VisionMapNeedsFortyImages) {
    struct Case {
        char const* label;
        std::size_t records;
        VisionStep step;
    };
    Case const cases[] = {{"no images: laser map only", 0, VisionStep::LaserMapOnly},
                          {"one image", 1, VisionStep::TooFewImages},
                          {"39 images", 39, VisionStep::TooFewImages},
                          {"40 images", 40, VisionStep::BuildVisionMap},
                          {"41 images", 41, VisionStep::BuildVisionMap}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ChooseVisionStep(c.records), c.step);
    }
}

// The engine step shows 1 to 30, the second step starts at 71, the end gives 100; a value at or below
// the stored one is stored but never published.
TEST(MappingSteps, PublishedProgressNeverFalls) {
    std::atomic<int> progress{0};
    std::vector<int> published;
    auto publish = [&](int v) { published.push_back(v); };
    EXPECT_EQ(CalProgress(progress, 0, 1, 30, 30, publish), 1);
    CalProgress(progress, 0, 30, 30, 30, publish);
    CalProgress(progress, 0, 2, 30, 30, publish);  // a step that started later reports lower: not published
    CalProgress(progress, 70, 1, 30, 30, publish);
    CalProgress(progress, 70, 1, 30, 30, publish);  // equal: not published
    CalProgress(progress, 100, 0, 0, 100, publish);
    EXPECT_EQ(published, (std::vector<int>{1, 30, 71, 100}));
    EXPECT_EQ(progress.load(), 100);
}

TEST(MappingSteps, FinalPoseIsTurnedIntoTheExportedMap) {
    std::optional<FinalPose> const pose = ReadFinalPose("5 1 0 0\n0\n0\n");
    ASSERT_TRUE(pose.has_value());
    EXPECT_EQ(pose->time, 5u);
    EXPECT_NEAR(pose->x, 0.0, 1e-6);
    EXPECT_NEAR(pose->y, 1.0, 1e-6);
    EXPECT_NEAR(pose->theta, M_PI / 2, 1e-6);
    EXPECT_DOUBLE_EQ(pose->main_normal, 0.0);

    // Main direction 0.3: the node's pose turned by pi/2 - 0.3.
    std::optional<FinalPose> const turned = ReadFinalPose("7 2 1 0.5\n0.3\n0.3\n");
    ASSERT_TRUE(turned.has_value());
    double const a = M_PI / 2 - 0.3;
    EXPECT_NEAR(turned->x, std::cos(a) * 2 - std::sin(a) * 1, 1e-5);
    EXPECT_NEAR(turned->y, std::sin(a) * 2 + std::cos(a) * 1, 1e-5);
    EXPECT_NEAR(turned->theta, a + 0.5, 1e-5);
}

TEST(MappingSteps, ShortOrBadPoseFileGivesNoPose) {
    struct Case {
        char const* label;
        char const* text;
    };
    Case const cases[] = {{"empty", ""},
                          {"one line", "5 1 0 0\n"},
                          {"short first line", "5 1 0\n0\n"},
                          {"text", "5 a 0 0\n0\n"},
                          {"not finite", "5 nan 0 0\n0\n"},
                          {"main not a number", "5 1 0 0\nx\n"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(ReadFinalPose(c.text).has_value());
    }
}
