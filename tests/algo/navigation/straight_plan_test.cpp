// Straight paths, density resampling and the nearest-track search.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "algo/navigation/bezier_plan.h"

namespace {

using algo::bezier_plan::Path;
using algo::bezier_plan::Pose;
using algo::bezier_plan::PoseList;

// Tracks are laid from the goal back towards the start, so the goal is met exactly and the uneven
// remainder falls at the start: 1.0, 0.7, 0.4, 0.1. The next step would be -0.2, behind the start,
// so the path begins 0.1 past it and the start is no track.
TEST(StraightPlan, DirectFormWalksBackFromTheGoal) {
    Path path(3);
    // Neither 0.7 nor 0.3 is the direction of the line, so the zero headings checked below can
    // only come from the line itself.
    double const d = algo::bezier_plan::DoNavPlan(Pose(0, 0, 0.7), Pose(1.0, 0.0, 0.3), path, 0.3);
    EXPECT_DOUBLE_EQ(d, 1.0);
    std::vector<double> const xs = {0.1, 0.4, 0.7, 1.0};
    // Must be fatal: the loop indexes path by the length of xs.
    ASSERT_EQ(path.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(path[i].x, xs[i], 1e-12);
        EXPECT_EQ(path[i].y, 0.0);
        EXPECT_EQ(path[i].theta, 0.0);
        EXPECT_EQ(path[i].curvature, 0.0);
    }
    // Compared exactly, unlike the stepped tracks, which may carry rounding.
    EXPECT_EQ(path.back().x, 1.0);
}

// With zero length there is no line to take a direction from, so the goal's 1.2 is used. The two
// tracks already in the path must not survive.
TEST(StraightPlan, StartOnTheGoalGivesOneTrackWithTheGoalHeading) {
    Path path(2);
    EXPECT_EQ(algo::bezier_plan::DoNavPlan(Pose(2, 3, 0), Pose(2, 3, 1.2), path, 0.1), 0.0);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].x, 2.0);
    EXPECT_EQ(path[0].y, 3.0);
    EXPECT_EQ(path[0].theta, 1.2);
}

// The line runs through the goal along the given heading, and only the start's offset along that
// line counts. A length of 2.0 at step 0.25 gives 8 tracks, 0 to 1.75 from the goal; the start's
// own foot is left out.
TEST(StraightPlan, HeadingFormIgnoresSidewaysOffset) {
    struct Case {
        char const* label;
        Pose start;
        double heading;
        size_t tracks;
    };
    std::vector<Case> const cases = {
        {"start behind and 1 m left", Pose(0.0, 1.0, 0.0), 0.0, 8},
        {"start beyond the goal and 1 m right", Pose(4.0, -1.0, 0.0), 0.0, 8},
        {"heading given beyond a turn", Pose(0.0, 0.0, 0.0), 2.0 * M_PI, 8},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Path path;
        double const d = algo::bezier_plan::DoNavPlan(c.start, Pose(2.0, 0.0, 0.0), c.heading, path, 0.25);
        EXPECT_NEAR(d, 2.0, 1e-12);
        ASSERT_EQ(path.size(), c.tracks);
        for (auto const& t : path) EXPECT_NEAR(t.y, 0.0, 1e-12);
        EXPECT_EQ(path.back().x, 2.0);
        EXPECT_EQ(path.back().theta, c.heading);  // the goal track keeps the heading as given
        // The first track is the farthest from the goal: 2.0 - 7 * 0.25 = 0.25, or 2.0 + 7 * 0.25
        // = 3.75 when the start lies beyond it.
        EXPECT_NEAR(path.front().x, c.start.x < 2.0 ? 0.25 : 3.75, 1e-9);
    }
}

Path spacedTracks(int count, double spacing) {
    Path path(count);
    for (int i = 0; i < count; ++i) {
        path[i].x = i * spacing;
        path[i].speed_ratio = i;  // marks which input track a result came from
    }
    return path;
}

// At 0.03 spacing three tracks span 0.09, under the step, and four span 0.12, over it. The kept
// gaps are 5, 4, 4 and 7 tracks; both the first and the last input track stay.
TEST(StraightPlan, ResetPathDensityKeepsTracksMoreThanOneStepApart) {
    Path path = spacedTracks(21, 0.03);
    algo::bezier_plan::ResetPathDensity(path, 0.1);
    std::vector<double> const kept = {0, 5, 9, 13, 20};
    ASSERT_EQ(path.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(path[i].speed_ratio, kept[i]);
}

TEST(StraightPlan, ResetPathDensityOnEmptyOrUntakenPaths) {
    Path empty;
    algo::bezier_plan::ResetPathDensity(empty, 0.1);
    EXPECT_TRUE(empty.empty());

    // A step of 10 or more takes no track before the end: the last track stands alone.
    Path shortPath = spacedTracks(4, 0.5);
    // Extra values on the last track show that the whole track is carried over, not just its
    // position.
    shortPath.back().values = {1.5, 2.5};
    algo::bezier_plan::ResetPathDensity(shortPath, 12.0);
    ASSERT_EQ(shortPath.size(), 1u);
    EXPECT_EQ(shortPath[0].speed_ratio, 3.0);
    EXPECT_EQ(shortPath[0].values, (std::vector<double>{1.5, 2.5}));
}

// Unit spacing makes x equal to the index, which the window test relies on.
PoseList poseRow(int count) {
    PoseList poses;
    for (int i = 0; i < count; ++i) poses.emplace_back(i, 0.0, 0.1 * i);
    return poses;
}

TEST(StraightPlan, GetNearPoseSearchesWithin100Metres) {
    Path path(3);
    for (int i = 0; i < 3; ++i) {
        path[i].x = i;
        path[i].theta = 0.5 * i;
    }
    Pose nearest;
    // Impossible presets, so that the results below must have been written by the call.
    int index = -1;
    double distance = -1.0;
    algo::bezier_plan::GetNearPose(Pose(500.0, 0.0, 0.0), nearest, index, distance, path);
    EXPECT_EQ(index, 0);
    // 100 is the search's starting limit, not a measured distance: entry 0 is 500 away and entry
    // 2, the closest, 498. When nothing beats the limit, the first entry is reported.
    EXPECT_EQ(distance, 100.0);
    EXPECT_EQ(nearest.x, 0.0);

    // Halfway between entries 1 and 2: the earlier one stays.
    algo::bezier_plan::GetNearPose(Pose(1.5, 0.0, 0.0), nearest, index, distance, path);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(distance, 0.5);
    EXPECT_EQ(nearest.theta, 0.5);
    // The overloads without index and distance must settle the tie the same way.
    algo::bezier_plan::GetNearPose(Pose(1.5, 0.0, 0.0), nearest, poseRow(3));
    EXPECT_EQ(nearest.x, 1.0);
    algo::bezier_plan::GetNearPose(Pose(1.5, 0.0, 0.0), nearest, path);
    EXPECT_EQ(nearest.x, 1.0);

    // An empty path hands the query back, while an empty pose list throws.
    Path const noPath;
    algo::bezier_plan::GetNearPose(Pose(4.0, 5.0, 6.0), nearest, index, distance, noPath);
    EXPECT_EQ(nearest, Pose(4.0, 5.0, 6.0));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(distance, 0.0);
    EXPECT_THROW(algo::bezier_plan::GetNearPose(Pose(), nearest, index, distance, PoseList()), std::out_of_range);
}

// Entry 5 is the best of window 5..9 at 2.8 away, and it is reported as 5, not as 0 within the
// window.
TEST(StraightPlan, WindowedSearchCountsFromTheListStart) {
    struct Case {
        char const* label;
        int start;
        int index;
    };
    // The query is nearest to entry 2; the window decides what can be found.
    std::vector<Case> const cases = {
        {"window 5..9 of a list of 10", 5, 5},
        {"window from a negative start", -3, 2},
        {"a start below -12 searches the whole list", -20, 2},
        {"window 1..9", 1, 2},
    };
    PoseList const poses = poseRow(10);
    Path path(10);
    for (int i = 0; i < 10; ++i) path[i].x = i;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Pose nearest;
        int index = -1;
        double distance = -1.0;
        algo::bezier_plan::GetNearPose(Pose(2.2, 0.0, 0.0), nearest, index, distance, poses, c.start);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(nearest.x, c.index);
        algo::bezier_plan::GetNearPose(Pose(2.2, 0.0, 0.0), nearest, index, distance, path, c.start);
        EXPECT_EQ(index, c.index);
    }
}

TEST(StraightPlan, WindowedSearchErrorsAsSpecified) {
    PoseList const poses = poseRow(10);
    Path path(10);
    Pose nearest;
    int index = -1;
    double distance = -1.0;
    // Empty window: the pose list raises, the path gives the query pose.
    EXPECT_THROW(algo::bezier_plan::GetNearPose(Pose(), nearest, index, distance, poses, 10), std::out_of_range);
    EXPECT_THROW(algo::bezier_plan::GetNearPose(Pose(), nearest, index, distance, poses, -12), std::out_of_range);
    algo::bezier_plan::GetNearPose(Pose(7.0, 8.0, 9.0), nearest, index, distance, path, 10);
    EXPECT_EQ(nearest, Pose(7.0, 8.0, 9.0));
    // The index is the window's start, here one past the last track, so a caller must not index
    // the path with it unchecked.
    EXPECT_EQ(index, 10);
    EXPECT_EQ(distance, 0.0);
    // A start beyond the size is a window of negative size.
    EXPECT_THROW(algo::bezier_plan::GetNearPose(Pose(), nearest, index, distance, poses, 11), std::length_error);
    EXPECT_THROW(algo::bezier_plan::GetNearPose(Pose(), nearest, index, distance, path, 11), std::length_error);
}

}  // namespace
