// The geometric filters of the matcher library: neighbourhood vote, displacement filter, and the chain
// from two feature records.
#include "yqKeyspotCheck/matcher/xfeat_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "descriptor_fixtures.h"

namespace {

using namespace XFEAT_API;

// n points on a jittered grid (seeded), whole pixels so that shifts stay exact.
std::vector<cv::Point2f> filterGrid(int n, uint64_t seed) {
    // The fixed seed gives the same points on each run, so the exact counts and printed statistics
    // expected below can be repeated.
    cv::RNG rng(seed);
    std::vector<cv::Point2f> points;
    for (int i = 0; i < n; ++i) {
        // Six points fill a row and the cells are 40 pixels apart. The jitter stays below 10, so
        // points of neighbouring cells remain at least 30 pixels apart and no two coincide. Point
        // 7, for example, lands in column 1, row 1, with both coordinates between 60 and 70.
        points.emplace_back(std::round(40.0f * (i % 6) + rng.uniform(0.0f, 10.0f) + 20.0f),
                            std::round(40.0f * (i / 6) + rng.uniform(0.0f, 10.0f) + 20.0f));
    }
    return points;
}

// Takes the points by value, so the caller's list stays unmoved and can serve as the first image
// of the pair.
std::vector<cv::Point2f> shifted(std::vector<cv::Point2f> points, cv::Point2f by) {
    for (auto& p : points) {
        p += by;
    }
    return points;
}

// The matching i -> i.
std::vector<cv::DMatch> identityMatches(int n) {
    // Index i stands for the same point in both lists. The distance is 0 throughout, so only the
    // geometry can tell one match from another.
    std::vector<cv::DMatch> matches;
    for (int i = 0; i < n; ++i) {
        matches.emplace_back(i, i, 0.0f);
    }
    return matches;
}

// Each match is judged by how many of its 8 neighbours agree with it, against a threshold of ratio
// times 8 rounded down. Ratio 0.5 gives 4 and drops only the jump. Ratio 0 gives 0, so even the
// jump passes. Ratio 1.2 gives 9.6, cut to 9, which 8 neighbours can never reach.
TEST(DescriptorMatching, VoteKeepsConsistentNeighboursByRatio) {
    auto const p1 = filterGrid(20, 1);
    auto p2 = shifted(p1, {8.0f, 3.0f});
    // Match 7 jumps across the image: its neighbours disagree with it.
    p2[7] = {400.0f, 5.0f};
    // With all first-image points in one place, the vectors between neighbours have no length and
    // so no direction to compare. The votes stay at 0, below the threshold of 4.
    std::vector<cv::Point2f> const same(20, cv::Point2f(50.0f, 50.0f));
    // k1 and k2 are references to the lists above, not copies. A new case needs a named list that
    // outlives the table; a temporary would be gone before the loop reads it.
    struct Case {
        char const* label;
        std::vector<cv::Point2f> const& k1;
        std::vector<cv::Point2f> const& k2;
        int n;
        float ratio;
        int kept;
        std::string statistics;
    };
    std::vector<Case> const cases = {
        {"nine matches pass unchanged whatever the ratio", p1, p2, 9, 5.0f, 9, ""},
        {"ratio 0.5: 4 votes of 8, the jump dropped", p1, p2, 20, 0.5f, 19, "threshold=4\n"},
        {"ratio 0 keeps every match", p1, p2, 20, 0.0f, 20, "threshold=0\n"},
        {"ratio above 1 keeps none", p1, p2, 20, 1.2f, 0, "threshold=9\n"},
        {"coincident first-image points give no vote", same, p2, 20, 0.5f, 0, "min=0, max=0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts with a stale match, so the size check fails if the filter appends to the output
        // instead of replacing it. In the nine-match case an append would give 10.
        std::vector<cv::DMatch> out = {cv::DMatch(9, 9, 0.0f)};
        testing::internal::CaptureStdout();
        int const kept = filterGeometricallyConsistentMatches(c.k1, c.k2, identityMatches(c.n), out, c.ratio, true);
        std::string const text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(static_cast<int>(out.size()), c.kept);
        // Nine matches are too few for a vote, so the filter returns them before it prints
        // anything, even with printing switched on.
        if (c.n <= 9) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.statistics), std::string::npos) << text;
            // Searching backwards from position 0 can only match at the very start, so this checks
            // that the output begins with the header.
            EXPECT_EQ(text.rfind("\n=== 几何一致性过滤 ===\n输入匹配数: 20\n邻居数K: 8\n角度阈值: 30°\n", 0), 0u)
                << text;
        }
        // The label selects this check, so the case that drops match 7 must keep the word "jump"
        // in its label.
        if (std::string(c.label).find("jump") != std::string::npos) {
            for (auto const& m : out) {
                EXPECT_NE(m.queryIdx, 7);
            }
        }
    }
}

// A pure shift leaves the vector between any two points unchanged, so all 8 neighbours agree.
// Ratio 1.0 sets the threshold at 8, which shows that a vote equal to the threshold is enough.
TEST(DescriptorMatching, PureTranslationGivesEveryMatchEightVotes) {
    auto const p1 = filterGrid(30, 2);
    auto const p2 = shifted(p1, {8.0f, 0.0f});
    std::vector<cv::DMatch> out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(filterGeometricallyConsistentMatches(p1, p2, identityMatches(30), out, 1.0f, true), 30);
    std::string const text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("投票统计: min=8, max=8, avg=8, threshold=8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("❌ 过滤匹配数: 0 (0%)\n"), std::string::npos) << text;
}

// A pair survives if its displacement length is within a limit built from the median and the
// median absolute deviation. The shift (3, 4) has length 5 for each pair, so the deviation is 0
// and the limit is 5 itself; all 12 are kept because the limit is inclusive.
TEST(DescriptorMatching, DisplacementFilterByMedianAndMad) {
    auto const base = filterGrid(12, 3);
    struct Case {
        char const* label;
        std::vector<cv::Point2f> p1;
        std::vector<cv::Point2f> p2;
        int status;
        size_t kept;
        std::string line;
    };
    auto withOutlier = shifted(base, {5.0f, 0.0f});
    // This pair moves 105 pixels while the other eleven move 5. The median stays 5, so the outlier
    // cannot pull the limit towards itself.
    withOutlier[4] += cv::Point2f(100.0f, 0.0f);
    auto tenPlusNegative = shifted(base, {5.0f, 0.0f});
    // These two pairs are discarded before the statistics, so 12 pairs become 10 while the removed
    // count stays 0. Ten is also the smallest number here that gives status 0.
    tenPlusNegative[0] = {-1.0f, 3.0f};
    tenPlusNegative[1].x = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::Point2f> const nine(base.begin(), base.begin() + 9);
    std::vector<Case> const cases = {
        {"equal displacements: MAD 0 keeps all", base, shifted(base, {3.0f, 4.0f}), 0, 12, "MAD: 0, 最大允许: 5\n"},
        {"one far pair removed", base, withOutlier, 0, 11, "移除了 1 个异常匹配"},
        {"negative and NaN pairs dropped uncounted, 10 kept", base, tenPlusNegative, 0, 10, "移除了 0 个异常匹配"},
        {"nine kept", nine, shifted(nine, {1.0f, 1.0f}), -1, 9, "警告：有效匹配点数量不足（9），无法计算单应性矩阵\n"},
        {"nothing usable", {}, {}, -1, 0, "警告：没有有效的匹配点\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The stale point shows that the output is cleared, even when the function returns -1 with
        // nothing usable.
        std::vector<cv::Point2f> v1 = {{1, 1}};
        std::vector<cv::Point2f> v2;
        testing::internal::CaptureStdout();
        // Status -1 does not mean empty output: with nine pairs the call fails, yet all nine are
        // still handed back.
        EXPECT_EQ(validateMatchedPoints(c.p1, c.p2, v1, v2, true), c.status);
        std::string const text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v1.size(), c.kept);
        EXPECT_EQ(v2.size(), c.kept);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// Two feature records of the same n random descriptors, the second's key points moved by `shift`.
struct FilterScene {
    Xfeat f1;
    Xfeat f2;
    FilterScene(int n, cv::Point2f shift) {
        // Both records get the same descriptors, so row i of one matches row i of the other
        // exactly and the shift is the only difference between them.
        auto const rows = keyspot_test::randomUnitRows(n, 64, 11);
        auto const points = filterGrid(n, 12);
        f1.descriptors = keyspot_test::descriptorTensor(rows, 64);
        f2.descriptors = f1.descriptors;
        // Two values for each of n key points. The data starts empty and is filled below as x, y,
        // x, y, so key point i sits at 2i and 2i + 1.
        f1.keyPoints = {2, 1, 1, n, {}};
        f2.keyPoints = {2, 1, 1, n, {}};
        for (auto const& p : points) {
            f1.keyPoints.data.insert(f1.keyPoints.data.end(), {p.x, p.y});
            f2.keyPoints.data.insert(f2.keyPoints.data.end(), {p.x + shift.x, p.y + shift.y});
        }
    }
};

// Runs the whole chain with the default settings. An exact shift gives neither filter a reason to
// drop a match, so all 30 must reach the homography.
TEST(DescriptorMatching, MatchAndFilterFindsTheTranslation) {
    FilterScene const scene(30, {8.0f, 5.0f});
    MatchFilterResult result;
    ASSERT_EQ(matchAndFilter(scene.f1, scene.f2, MatcherConfig{}, MatchFilterConfig{}, result, false), 30);
    EXPECT_EQ(result.rawMatches.size(), 30u);
    EXPECT_EQ(result.validPoints1.size(), 30u);
    // Stops the test here if no homography was made, since the element reads below need a 3 x 3
    // matrix. Its last column holds the translation in x and y.
    ASSERT_EQ(result.homography.rows, 3);
    EXPECT_NEAR(result.homography.at<double>(0, 2), 8.0, 0.05);
    EXPECT_NEAR(result.homography.at<double>(1, 2), 5.0, 0.05);
    EXPECT_EQ(result.inlierMask.rows, 30);
}

TEST(DescriptorMatching, MatchAndFilterEdgeCases) {
    // With both filters off, the cases that use this reach the homography step with their counts
    // unchanged.
    MatchFilterConfig noValidation;
    noValidation.validatePoints = false;
    noValidation.enableGeometricFilter = false;
    {
        SCOPED_TRACE("three valid points: count, no homography");
        // A homography needs at least four point pairs, so three give a count but an empty matrix.
        FilterScene const scene(3, {1.0f, 1.0f});
        MatchFilterResult result;
        EXPECT_EQ(matchAndFilter(scene.f1, scene.f2, MatcherConfig{}, noValidation, result, false), 3);
        EXPECT_TRUE(result.homography.empty());
    }
    {
        SCOPED_TRACE("too few after the displacement filter: the vote's count, no homography");
        // Six matches are too few for the vote and pass through it unchanged. The displacement
        // filter then reports too few points, so the result falls back to the vote's six.
        FilterScene const scene(6, {1.0f, 1.0f});
        MatchFilterResult result;
        EXPECT_EQ(matchAndFilter(scene.f1, scene.f2, MatcherConfig{}, MatchFilterConfig{}, result, false), 6);
        EXPECT_TRUE(result.homography.empty());
        EXPECT_EQ(result.points1.size(), 6u);
    }
    {
        SCOPED_TRACE("unusable key points reset the result");
        FilterScene scene(12, {1.0f, 1.0f});
        scene.f2.keyPoints.c = 3;
        MatchFilterResult result;
        // A leftover from an earlier use of the result, which must be gone even though the call
        // gives up early.
        result.points1 = {{1, 1}};
        EXPECT_EQ(matchAndFilter(scene.f1, scene.f2, MatcherConfig{}, MatchFilterConfig{}, result, false), 0);
        EXPECT_TRUE(result.points1.empty());
        EXPECT_TRUE(result.rawMatches.empty());
    }
    {
        SCOPED_TRACE("matches whose row has no key point are skipped and counted");
        FilterScene scene(14, {2.0f, 0.0f});
        // Only 11 key points remain, with 22 coordinates, while the record still has 14 descriptor
        // rows. The count and the data must shrink together. Rows 11, 12 and 13 still match but
        // have no position, so 14 raw matches give 11 points and 3 skipped.
        scene.f1.keyPoints.b = 11;
        scene.f1.keyPoints.data.resize(22);
        MatchFilterResult result;
        testing::internal::CaptureStderr();
        EXPECT_EQ(matchAndFilter(scene.f1, scene.f2, MatcherConfig{}, noValidation, result, false), 11);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("3 matches skipped"), std::string::npos);
        EXPECT_EQ(result.rawMatches.size(), 14u);
        EXPECT_EQ(result.skippedWithoutKeypoint, 3);
        EXPECT_EQ(result.points1.size(), 11u);
    }
}

}  // namespace
