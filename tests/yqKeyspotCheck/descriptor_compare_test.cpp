// The descriptor comparer: scores, threshold, ratio test, mutual check and malformed tensors.
#include "yqKeyspotCheck/comparer/xfeat_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "descriptor_fixtures.h"

namespace {

using keyspot_test::featOf;
using yqkeyspot::XfeatCompareConfig;
using yqkeyspot::XfeatComparer;
using yqkeyspot::XfeatMatchPair;

// One row of the table below. The config is filled by position: threshold, ratio, cosine switch,
// mutual-check switch. The rows must hold two values each, since the loop builds both feature sets
// with width 2, and an empty expected list means that no pair may survive.
struct CompareCase {
    char const* label;
    XfeatCompareConfig config;
    std::vector<std::vector<float>> rows1;
    std::vector<std::vector<float>> rows2;
    std::vector<XfeatMatchPair> expected;
};

// A fresh comparer runs for each table row, so no case can lean on the one before it. The expected
// pairs are compared position by position, which also fixes their order: ascending index in the
// first set.
TEST(DescriptorMatching, ComparerAcceptsAndRejectsByThresholdRatioAndMutualCheck) {
    // Two descriptors of feat2 at equal distance from feat1's first one, either way.
    std::vector<std::vector<float>> const tie2 = {{1, 1}, {1, -1}};
    // Cosine scores carry a 1e-6 term in the denominator, hence 1 / (1.4142136 + 0.000001) =
    // 0.7071063 and 1 / 1.000001 = 0.999999 instead of the round values. The ratio works in
    // opposite directions: a tie at L2 distance 1 fails because 1 <= 0.9 * 1 is false, while the
    // same tie under cosine passes because 1 >= 0.9. In the mutual case the one partner scores
    // 0.98058 with index 0 and 0.999999 with index 1, so index 0 loses it.
    std::vector<CompareCase> const cases = {
        {"equal best L2 distances rejected by ratio 0.9", {10.0f, 0.9f, false, false}, {{1, 0}}, tie2, {}},
        {"equal best similarities kept under cosine with ratio 0.9",
         {0.5f, 0.9f, true, false},
         {{1, 0}},
         tie2,
         {{0, 0, 0.70710629f}}},
        {"two identical partners at L2 0: ratio skipped, first matched",
         {0.5f, 0.9f, false, false},
         {{1, 0}},
         {{1, 0}, {1, 0}},
         {{0, 0, 0.0f}}},
        {"one descriptor in feat2, cosine: ratio skipped (second stays -1)",
         {0.1f, 5.0f, true, false},
         {{1, 0}},
         {{1, 1}},
         {{0, 0, 0.70710629f}}},
        {"one descriptor in feat2, L2: ratio passes for a finite distance",
         {10.0f, 0.1f, false, false},
         {{1, 0}},
         {{0, 3}},
         {{0, 0, 3.1622777f}}},
        {"cosine ratio 1.2 rejects a best only 1.1 times the second",
         {0.0f, 1.2f, true, false},
         {{1, 0}},
         {{1.0f, 0.0f}, {0.90909094f, 0.41659194f}},
         {}},
        {"cosine ratio 1.2 accepts a best 1.25 times the second",
         {0.0f, 1.2f, true, false},
         {{1, 0}},
         {{1.0f, 0.0f}, {0.8f, 0.6f}},
         {{0, 0, 0.99999899f}}},
        {"L2 threshold is inclusive", {3.0f, 0.0f, false, false}, {{0, 0}}, {{0, 3}}, {{0, 0, 3.0f}}},
        {"cosine: a best below the threshold is rejected",
         {0.9f, 0.0f, true, false},
         {{1, 0}, {0, 1}},
         {{1, 0}, {1, 1}},
         {{0, 0, 0.99999899f}}},
        {"mutual check drops a pair whose partner prefers another index",
         {0.0f, 0.0f, true, true},
         {{1, 0.2f}, {1, 0}},
         {{1, 0}},
         {{1, 0, 0.99999899f}}},
        {"without the mutual check both take the one partner",
         {0.0f, 0.0f, true, false},
         {{1, 0.2f}, {1, 0}},
         {{1, 0}},
         {{0, 0, 0.98058009f}, {1, 0, 0.99999899f}}},
        {"two zero descriptors: cosine 0", {0.0f, 0.0f, true, false}, {{0, 0}}, {{0, 0}}, {{0, 0, 0.0f}}},
        {"two zero descriptors: L2 0", {0.0f, 0.0f, false, false}, {{0, 0}}, {{0, 0}}, {{0, 0, 0.0f}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const result = XfeatComparer(c.config).Compare(featOf(c.rows1, 2), featOf(c.rows2, 2));
        // Both size checks are fatal, because the loop below indexes the result by the expected
        // count and would read past the end of a shorter list.
        ASSERT_EQ(result.match_count, static_cast<int>(c.expected.size()));
        ASSERT_EQ(result.matches.size(), c.expected.size());
        for (size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_EQ(result.matches[k].idx1, c.expected[k].idx1);
            EXPECT_EQ(result.matches[k].idx2, c.expected[k].idx2);
            // The expected scores are rounded decimals, so they are compared with a tolerance; the
            // exact comparison is left to the randomised test further down.
            EXPECT_NEAR(result.matches[k].score, c.expected[k].score, 1e-5f);
        }
    }
}

TEST(DescriptorMatching, ComparerAverageIsThePlainMeanOfAcceptedScores) {
    // L2: distances 1, 2 and 4 to the one partner, all accepted, no ratio test.
    auto const result =
        XfeatComparer({10.0f, 0.0f, false, false}).Compare(featOf({{1, 0}, {2, 0}, {4, 0}}, 2), featOf({{0, 0}}, 2));
    ASSERT_EQ(result.match_count, 3);
    EXPECT_FLOAT_EQ(result.avg_score, 7.0f / 3.0f);
    // The distance here is 1, above the threshold 0.5, so nothing is accepted. The average must
    // then be a plain 0; a mean taken as 0 / 0 would be NaN and fail the equality below.
    auto const none = XfeatComparer({0.5f, 0.0f, false, false}).Compare(featOf({{1, 0}}, 2), featOf({{0, 0}}, 2));
    EXPECT_EQ(none.match_count, 0);
    EXPECT_EQ(none.avg_score, 0.0f);
}

// The comparer as its rules read, one score at a time: the reference the fast comparer must equal exactly.
yqkeyspot::XfeatCompareResult referenceCompare(XfeatCompareConfig const& c, XFEAT_API::Xfeat const& f1,
                                               XFEAT_API::Xfeat const& f2, int dim) {
    // The row count comes from the number of values, not from the tensor's extents: 1472 values of
    // width 64 give 23 rows. The caller must pass a non-zero width that divides the data evenly.
    int const n1 = static_cast<int>(f1.descriptors.data.size()) / dim;
    int const n2 = static_cast<int>(f2.descriptors.data.size()) / dim;
    // Scores row i of the first set against row j of the second. The sums run in float from
    // component 0 upwards; since results are compared bit for bit, adding in another order or in
    // double could change the last digit and break the equality.
    auto score = [&](int i, int j) {
        float const* a = f1.descriptors.data.data() + i * dim;
        float const* b = f2.descriptors.data.data() + j * dim;
        if (c.use_cosine) {
            float dot = 0.0f, na = 0.0f, nb = 0.0f;
            for (int k = 0; k < dim; ++k) {
                dot += a[k] * b[k];
                na += a[k] * a[k];
                nb += b[k] * b[k];
            }
            // The small term keeps the denominator above zero, so two zero descriptors score 0 /
            // 0.000001 = 0 and not NaN.
            return dot / (std::sqrt(na) * std::sqrt(nb) + 1e-6f);
        }
        float sum = 0.0f;
        for (int k = 0; k < dim; ++k) {
            float const d = a[k] - b[k];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    // The worst possible start for each score. Because a candidate must be strictly better, a
    // cosine of exactly -1 is not taken as a partner, and a NaN score loses each comparison.
    float const start = c.use_cosine ? -1.0f : std::numeric_limits<float>::max();
    auto better = [&c](float s, float than) { return c.use_cosine ? s > than : s < than; };
    // For each row of the second set, its preferred row in the first, or -1 when none beat the
    // starting score. It is filled before the main loop because the mutual check there looks up
    // partners at arbitrary indices.
    std::vector<int> reverse(static_cast<size_t>(n2), -1);
    for (int j = 0; j < n2; ++j) {
        float best = start;
        for (int i = 0; i < n1; ++i) {
            // Strict comparison leaves a tie with the lower index, so of two identical rows in the
            // first set the later one fails the mutual check.
            if (better(score(i, j), best)) {
                best = score(i, j);
                reverse[static_cast<size_t>(j)] = i;
            }
        }
    }
    yqkeyspot::XfeatCompareResult r;
    // Summed in double and narrowed once after the division, so the mean is rounded to float a
    // single time. Summing in float could differ in the last bit.
    double sum = 0.0;
    for (int i = 0; i < n1; ++i) {
        // With a single candidate the second score keeps its starting value: -1 under cosine,
        // which skips the ratio test, or the largest float under L2, which a finite distance
        // passes for an ordinary ratio.
        float best = start, second = start;
        int idx = -1;
        for (int j = 0; j < n2; ++j) {
            float const s = score(i, j);
            // The old best moves down to second before it is replaced. An equal score falls to the
            // other branch and becomes the second: distances 1, 1 leave best = 1 at the first
            // index and second = 1, so a tie is visible to the ratio test.
            if (better(s, best)) {
                second = best;
                best = s;
                idx = j;
            } else if (better(s, second)) {
                second = s;
            }
        }
        // The negated comparisons keep equality on the accepting side and reject when the
        // threshold is NaN. The index test comes first, so a row without a partner never reaches
        // the lookup in the reverse table.
        if (idx < 0 || (c.use_cosine ? !(best >= c.similarity_threshold) : !(best <= c.similarity_threshold))) continue;
        // A second score of zero or below skips the test. That avoids dividing by zero under
        // cosine and lets two exact duplicates at L2 distance 0 through. With ratio 1.2, 1.0
        // against 0.8 gives 1.25 and passes, while 1.0 against 0.909 gives 1.1 and is dropped.
        if (c.ratio > 0.0f && second > 0.0f && !(c.use_cosine ? best / second >= c.ratio : best <= c.ratio * second))
            continue;
        if (c.cross_check && reverse[static_cast<size_t>(idx)] != i) continue;
        r.matches.push_back({i, idx, best});
        sum += best;
    }
    r.match_count = static_cast<int>(r.matches.size());
    r.avg_score = r.match_count > 0 ? static_cast<float>(sum / r.match_count) : 0.0f;
    return r;
}

// Runs both implementations over two widths, three sizes of the second set and four settings, on a
// fixed seed so that a failure repeats. The reference is slow but easy to follow; it decides which
// result is right.
TEST(DescriptorMatching, ComparerEqualsTheOneScoreAtATimeRules) {
    std::mt19937 rng(17);
    std::normal_distribution<float> normal;
    int total = 0;
    for (int const dim : {3, 64}) {
        for (int const n2 : {1, 5, 37}) {
            std::vector<std::vector<float>> rows1(23, std::vector<float>(static_cast<size_t>(dim)));
            std::vector<std::vector<float>> rows2(static_cast<size_t>(n2),
                                                  std::vector<float>(static_cast<size_t>(dim)));
            for (auto& r : rows1)
                for (float& v : r) v = normal(rng);
            // The second set: noisy copies of the first, so that matches exist, and a repeated row for ties.
            for (int j = 0; j < n2; ++j)
                for (int k = 0; k < dim; ++k)
                    rows2[static_cast<size_t>(j)][static_cast<size_t>(k)] =
                        rows1[static_cast<size_t>(j % 23)][static_cast<size_t>(k)] + 0.3f * normal(rng);
            // Copying after the noise was added makes the two rows identical to the last bit, so
            // their scores tie exactly and the lower index must win in both implementations.
            if (n2 > 2) rows2[2] = rows2[1];
            XFEAT_API::Xfeat const f1 = featOf(rows1, dim);
            XFEAT_API::Xfeat const f2 = featOf(rows2, dim);
            // Between them the four settings cover both scores, with and without the mutual check,
            // and one with the ratio test off. A cosine ratio of 1.05 asks the best to lead by
            // five percent, while 0.9 lets a near tie pass.
            for (XfeatCompareConfig const c :
                 {XfeatCompareConfig{0.2f, 0.9f, true, false}, XfeatCompareConfig{0.2f, 1.05f, true, true},
                  XfeatCompareConfig{5.0f, 0.8f, false, false}, XfeatCompareConfig{5.0f, 0.0f, false, true}}) {
                SCOPED_TRACE("dim " + std::to_string(dim) + ", n2 " + std::to_string(n2) +
                             (c.use_cosine ? ", cosine" : ", L2") + (c.cross_check ? ", mutual" : ""));
                auto const fast = XfeatComparer(c).Compare(f1, f2);
                auto const ref = referenceCompare(c, f1, f2, dim);
                total += ref.match_count;
                // Fatal, since the loop below indexes the fast result by the reference's length.
                ASSERT_EQ(fast.match_count, ref.match_count);
                EXPECT_EQ(fast.avg_score, ref.avg_score);
                for (size_t m = 0; m < ref.matches.size(); ++m) {
                    EXPECT_EQ(fast.matches[m].idx1, ref.matches[m].idx1);
                    EXPECT_EQ(fast.matches[m].idx2, ref.matches[m].idx2);
                    EXPECT_EQ(fast.matches[m].score, ref.matches[m].score);  // bit for bit
                }
            }
        }
    }
    // Guards against a vacuous pass: if both sides found nothing in each round, the equalities
    // above would still hold.
    EXPECT_GT(total, 100);
}

TEST(DescriptorMatching, ComparerRefusesMalformedTensorsWithTheirMessage) {
    XFEAT_API::Xfeat const good64 = featOf({std::vector<float>(64, 1.0f)}, 64);
    XFEAT_API::Xfeat const good128 = featOf({std::vector<float>(128, 1.0f)}, 128);
    XFEAT_API::Xfeat bad130;
    // 130 values at width 64 are two full rows and two left over, so no whole number of
    // descriptors fits.
    bad130.descriptors = {64, 1, 1, 2, std::vector<float>(130, 1.0f)};
    XFEAT_API::Xfeat zeroWidth;
    // Width 0 has to be refused before any row count is worked out, as that count divides by the
    // width.
    zeroWidth.descriptors = {0, 1, 1, 1, {1.0f}};
    XFEAT_API::Xfeat noValues;
    noValues.descriptors = {64, 1, 1, 0, {}};
    // The tensors are held by reference, so they must outlive the table; they are locals declared
    // above it.
    struct Case {
        char const* label;
        XFEAT_API::Xfeat const& f1;
        XFEAT_API::Xfeat const& f2;
        std::string message;
    };
    std::vector<Case> const cases = {
        {"64 against 128", good64, good128, "Descriptor dim mismatch: 64 vs 128\n"},
        {"130 values of width 64 in feat1, whatever feat2 holds", bad130, good128, "Invalid descriptors for feat1\n"},
        {"130 values of width 64 in feat2", good64, bad130, "Invalid descriptors for feat2\n"},
        {"width 0 in feat1", zeroWidth, good64, "Invalid descriptors for feat1\n"},
        {"width 64 and no values: silent", noValues, good64, ""},
        {"no values in feat2: silent", good64, noValues, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        // The settings are as loose as they go: cosine above -1 with no ratio test. Rows of ones
        // would match each other, so an empty result comes from the refusal and not from a filter.
        auto const result = XfeatComparer({-1.0f, 0.0f, true, true}).Compare(c.f1, c.f2);
        // The whole captured text must equal the message, so an extra line fails too, and the
        // silent cases require an empty capture.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(result.match_count, 0);
        EXPECT_EQ(result.avg_score, 0.0f);
        EXPECT_TRUE(result.matches.empty());
    }
}

}  // namespace
