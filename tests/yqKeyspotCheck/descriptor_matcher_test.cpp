// The descriptor matcher: the six methods, their strict comparisons, and the tensor conversions.
#include "yqKeyspotCheck/matcher/xfeat_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "descriptor_fixtures.h"

namespace {

using keyspot_test::descriptorTensor;
using keyspot_test::matOf;
using namespace XFEAT_API;

// The loops over this list check what the six methods have in common. A new method should be added
// here so that it meets the same threshold, twin and width checks.
std::vector<MatchMethod> const kAllMethods = {MUTUAL_NN,        MUTUAL_NN_RATIO, ONE_WAY_NN,
                                              ONE_WAY_NN_RATIO, KNN_CROSS,       OPENCV_BF};

// Sets four fields and leaves the rest of the configuration at its defaults. The method is not
// checked here, which lets a test pass a value outside the enumeration.
XfeatMatcher matcherFor(MatchMethod method, float threshold, float ratio, bool normalize = true) {
    MatcherConfig config;
    config.method = method;
    config.similarityThreshold = threshold;
    config.ratioThreshold = ratio;
    config.normalize = normalize;
    return XfeatMatcher(config);
}

TEST(DescriptorMatching, MethodNamesAndUnknownMethod) {
    struct Case {
        int value;
        std::string name;
    };
    // The last two rows lie just outside the valid range on either side, 6 and -1, and both must
    // give the fallback name.
    std::vector<Case> const cases = {{0, "双向最近邻"},         {1, "双向最近邻 + Lowe比率测试"},
                                     {2, "单向最近邻"},         {3, "单向最近邻 + Lowe比率测试"},
                                     {4, "KNN + Lowe比率测试"}, {5, "OpenCV BFMatcher + 交叉检查"},
                                     {6, "未知方法"},           {-1, "未知方法"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(XfeatMatcher::getMethodName(static_cast<MatchMethod>(c.value)), c.name);
    }
    XfeatMatcher matcher = matcherFor(static_cast<MatchMethod>(6), 0.0f, 0.9f);
    matcher.setVerbose(true);
    // A leftover record from an imagined earlier call. The failed match has to clear it, or a
    // caller that ignores the returned 0 would read an old pair.
    std::vector<cv::DMatch> matches = {cv::DMatch(1, 1, 0.0f)};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(matcher.match(matOf({{1, 0}}), matOf({{1, 0}}), matches), 0);
    std::string const err = testing::internal::GetCapturedStderr();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(matches.empty());
    EXPECT_EQ(err, "未知的匹配方法\n");
    // The settings block is still printed for an unknown method, with the fallback name in it,
    // while the error itself goes to stderr.
    EXPECT_NE(out.find("特征匹配 - 方法: 未知方法\n"), std::string::npos) << out;
}

TEST(DescriptorMatching, SimilarityEqualToTheThresholdIsRejectedByAllSixMethods) {
    // Query [1, 0] against [1, 0] (similarity exactly 1, distance 0) and [0, 1].
    cv::Mat const d1 = matOf({{1, 0}});
    // The second row gives the ratio and nearest-neighbour methods a clear runner-up. KNN_CROSS
    // needs it in any case, as it returns nothing when the second matrix has one row.
    cv::Mat const d2 = matOf({{1, 0}, {0, 1}});
    for (MatchMethod method : kAllMethods) {
        SCOPED_TRACE(XfeatMatcher::getMethodName(method));
        std::vector<cv::DMatch> matches;
        // At threshold 1.0 the similarity 1 is not strictly greater, so nothing is returned; at
        // 0.99 the same pair passes. The two calls together show that the threshold, and not some
        // other filter, made the difference.
        EXPECT_EQ(matcherFor(method, 1.0f, 0.9f).match(d1, d2, matches), 0);
        ASSERT_EQ(matcherFor(method, 0.99f, 0.9f).match(d1, d2, matches), 1);
        EXPECT_EQ(matches[0].queryIdx, 0);
        EXPECT_EQ(matches[0].trainIdx, 0);
        EXPECT_NEAR(matches[0].distance, 0.0f, 1e-6f);
    }
}

TEST(DescriptorMatching, RatioMethodsRejectARatioEqualToItsInverseAndAcceptANegativeSecond) {
    // Raw dot products (no normalising): best 0.9 against second 0.45 is exactly 2 = 1 / 0.5.
    struct Case {
        char const* label;
        std::vector<std::vector<float>> rows2;
        int expected;
    };
    // The ratio test wants best / second strictly above 1 / 0.5 = 2. So 0.9 / 0.45 = 2 fails and
    // 0.9 / 0.44 = 2.045 passes. With a negative second, or none, the threshold alone decides, and
    // 0.8 against the threshold 0.8 is still refused.
    std::vector<Case> const cases = {
        {"best / second exactly 1 / ratio", {{0.9f, 0.0f}, {0.45f, 0.0f}}, 0},
        {"best / second just above 1 / ratio", {{0.9f, 0.0f}, {0.44f, 0.0f}}, 1},
        {"negative second accepts on the threshold", {{0.9f, 0.0f}, {-0.5f, 0.0f}}, 1},
        {"one row in the second matrix", {{0.9f, 0.0f}}, 1},
        {"best at the threshold", {{0.8f, 0.0f}, {-0.5f, 0.0f}}, 0},
    };
    // KNN_CROSS is left out because the one-row case does not hold for it: there it gives 0
    // matches, as the edge-case test below checks.
    for (MatchMethod method : {MUTUAL_NN_RATIO, ONE_WAY_NN_RATIO}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(XfeatMatcher::getMethodName(method) + ": " + c.label);
            std::vector<cv::DMatch> matches;
            // Normalising is switched off, since it would scale both [0.9, 0] and [0.45, 0] to [1,
            // 0] and turn the wanted ratio of 2 into a tie.
            EXPECT_EQ(matcherFor(method, 0.8f, 0.5f, false).match(matOf({{1, 0}}), matOf(c.rows2), matches),
                      c.expected);
        }
    }
}

TEST(DescriptorMatching, TiesGoToTheLowerIndexWithoutRatioAndAreRejectedWithIt) {
    cv::Mat const d1 = matOf({{1, 0}});
    // Rows 1 and 2 both equal the query. Row 0 is a decoy, so the expected index 1 cannot be
    // mistaken for a default of 0.
    cv::Mat const d2 = matOf({{0, 1}, {1, 0}, {1, 0}});
    struct Case {
        MatchMethod method;
        float ratio;
        int expected;
    };
    // A tie has best / second = 1. Ratio 0.9 demands more than 1.11 and rejects it, while ratio
    // 1.1 demands more than 0.909 and accepts it. The methods without a ratio ignore that setting
    // and keep the lower index.
    std::vector<Case> const cases = {
        {MUTUAL_NN, 0.9f, 1},        {ONE_WAY_NN, 0.9f, 1},       {OPENCV_BF, 0.9f, 1}, {MUTUAL_NN_RATIO, 0.9f, 0},
        {ONE_WAY_NN_RATIO, 0.9f, 0}, {ONE_WAY_NN_RATIO, 1.1f, 1}, {KNN_CROSS, 0.9f, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(XfeatMatcher::getMethodName(c.method) + " ratio " + std::to_string(c.ratio));
        std::vector<cv::DMatch> matches;
        ASSERT_EQ(matcherFor(c.method, 0.5f, c.ratio).match(d1, d2, matches), c.expected);
        // There is a record to look at only when one is expected; indexing an empty list would be
        // undefined.
        if (c.expected == 1) {
            EXPECT_EQ(matches[0].trainIdx, 1);
        }
    }
}

TEST(DescriptorMatching, MethodsOnRandomDescriptorsFindTheirTwins) {
    // 40 random unit descriptors against a shuffled copy plus 20 strangers: every method pairs each
    // descriptor with its twin and nothing else.
    auto rows1 = keyspot_test::randomUnitRows(40, 64, 7);
    // The strangers come first, so a twin's index is never equal to a small loop counter by
    // chance: rows 0 to 19 are strangers and rows 20 to 59 are twins.
    auto rows2 = keyspot_test::randomUnitRows(20, 64, 8);
    std::vector<int> twin(40);
    for (int i = 0; i < 40; ++i) {
        twin[i] = static_cast<int>(rows2.size());
        // 17 and 40 share no factor, so the step visits each of the 40 rows once. For i = 3 it
        // copies row 51 % 40 = 11 to index 23, and the check below expects train 23 to pair with
        // query 11.
        rows2.push_back(rows1[(i * 17) % 40]);
    }
    for (MatchMethod method : kAllMethods) {
        SCOPED_TRACE(XfeatMatcher::getMethodName(method));
        std::vector<cv::DMatch> matches;
        // Independent unit vectors of 64 values have similarities spread by about 1 / 8 around
        // zero, so a stranger stays far below this threshold while a twin sits near 1.
        ASSERT_EQ(matcherFor(method, 0.8195f, 0.9f).match(matOf(rows1), matOf(rows2), matches), 40);
        for (auto const& m : matches) {
            int const k = m.trainIdx - 20;
            ASSERT_GE(k, 0);
            EXPECT_EQ((k * 17) % 40, m.queryIdx);
        }
    }
}

TEST(DescriptorMatching, MatrixEdgeCases) {
    std::vector<cv::DMatch> matches = {cv::DMatch(3, 3, 0.0f)};
    EXPECT_EQ(XfeatMatcher().match(cv::Mat(), matOf({{1, 0}}), matches), 0);
    EXPECT_TRUE(matches.empty()) << "an empty matrix leaves no stale record";

    EXPECT_EQ(matcherFor(KNN_CROSS, 0.0f, 0.9f).match(matOf({{1, 0}}), matOf({{1, 0}}), matches), 0)
        << "every list of a one-row second matrix has one candidate";

    // A row of zeros is not rescaled and never matched while the threshold is positive.
    EXPECT_EQ(matcherFor(ONE_WAY_NN, 0.1f, 0.9f).match(matOf({{0, 0}}), matOf({{1, 0}}), matches), 0);

    // Without normalising, raw dot products meet the threshold: 2 > 1.5, but 0.5·1 is not.
    EXPECT_EQ(matcherFor(ONE_WAY_NN, 1.5f, 0.9f, false).match(matOf({{2, 0}}), matOf({{1, 0}}), matches), 1);
    // Normalising turns [2, 0] into [1, 0], so the similarity drops from 2 to 1 and no longer
    // exceeds 1.5.
    EXPECT_EQ(matcherFor(ONE_WAY_NN, 1.5f, 0.9f, true).match(matOf({{2, 0}}), matOf({{1, 0}}), matches), 0);

    // The caller's matrices keep their scale.
    cv::Mat const d1 = matOf({{3, 4}});
    // Copying a cv::Mat copies only its header and shares the pixels, so const does not protect
    // the caller if a copy is scaled in place. Had that happened, the first value would read 3 / 5
    // = 0.6.
    XfeatMatcher().match(d1, matOf({{3, 4}}), matches);
    EXPECT_EQ(d1.at<float>(0, 0), 3.0f);

    // Different widths raise OpenCV's error for every method.
    for (MatchMethod method : kAllMethods) {
        SCOPED_TRACE(XfeatMatcher::getMethodName(method));
        EXPECT_THROW(matcherFor(method, 0.5f, 0.9f).match(matOf({{1, 0}}), matOf({{1, 0, 0}}), matches), cv::Exception);
    }
}

TEST(DescriptorMatching, VerboseMatchPrintsSettingsAndCount) {
    XfeatMatcher matcher = matcherFor(OPENCV_BF, 0.5f, 0.9f);
    matcher.setVerbose(true);
    std::vector<cv::DMatch> matches;
    testing::internal::CaptureStdout();
    matcher.match(matOf({{1, 0}, {0, 1}}), matOf({{1, 0}, {0, 1}, {1, 1}}), matches);
    // The whole text is compared, so wording, order and number format are all fixed. The sizes
    // print width first: [2 x 3] is three rows of two values. The third row [1, 1] has similarity
    // 0.707 to both queries, behind their exact partners, which leaves two matches.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "特征匹配 - 方法: OpenCV BFMatcher + 交叉检查\n"
              "  描述符维度: [2 x 2] vs [2 x 3]\n"
              "  相似度阈值: 0.5\n"
              "  Lowe比率: 0.9\n"
              "  原始匹配: 2, 过滤后: 2\n"
              "  匹配结果: 2 个匹配点\n");
}

TEST(DescriptorMatching, TensorToDescriptorMatrix) {
    // c = 64, h = 60, w = 80: value = its own index, so each cell names where it was read from.
    ShadowTensor nchw{64, 60, 80, 1, std::vector<float>(64 * 60 * 80)};
    // The largest index, 307199, is well within the integers that a float holds exactly, so each
    // value still names one cell.
    for (size_t k = 0; k < nchw.data.size(); ++k) {
        nchw.data[k] = static_cast<float>(k);
    }
    cv::Mat const m = shadowTensorToDescriptorMat(nchw);
    ASSERT_EQ(m.rows, 4800);
    ASSERT_EQ(m.cols, 64);
    for (int ch : {0, 1, 63}) {
        SCOPED_TRACE(ch);
        // In plane order a value sits at (channel * height + y) * width + x, and the matrix row is
        // y * width + x. Row 81 is therefore y = 1, x = 1, and for channel 1 the expected value is
        // 61 * 80 + 1 = 4881.
        EXPECT_EQ(m.at<float>(81, ch), static_cast<float>((ch * 60 + 1) * 80 + 1)) << "row 81 is (y 1, x 1)";
    }

    // The dim field is the width passed to the conversion; 0 leaves it to the tensor's own c.
    struct Case {
        char const* label;
        ShadowTensor tensor;
        DescriptorStorage storage;
        int dim;
        int rows;
        int cols;
    };
    // Row-major data must divide evenly: 640 / 64 = 10 rows, but 650 leaves 10 values over and
    // gives an empty matrix. With dim 0 the width is c, so 640 / 32 = 20 rows. The last tensor
    // claims 64 * 3 = 192 values and holds 130, which must be refused before anything is read past
    // its end.
    std::vector<Case> const cases = {
        {"row-major 640 values of width 64", {64, 1, 1, 10, std::vector<float>(640)}, ROW_MAJOR, 64, 10, 64},
        {"row-major 650 values of width 64", {64, 1, 1, 10, std::vector<float>(650)}, ROW_MAJOR, 64, 0, 0},
        {"row-major width from c", {32, 1, 1, 20, std::vector<float>(640)}, ROW_MAJOR, 0, 20, 32},
        {"no data", {64, 1, 1, 1, {}}, NCHW, 0, 0, 0},
        {"h of 0", {64, 0, 1, 1, std::vector<float>(64)}, ROW_MAJOR, 64, 0, 0},
        {"AUTO converts as NCHW", {2, 1, 2, 1, {1, 2, 3, 4}}, AUTO, 0, 2, 2},
        {"NCHW shorter than its extents", {64, 1, 1, 3, std::vector<float>(130)}, NCHW, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        cv::Mat const r = shadowTensorToDescriptorMat(c.tensor, c.storage, c.dim);
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.cols, c.cols);
        EXPECT_EQ(r.empty(), c.rows == 0);
        // The label picks out the one case whose message is checked word for word. In the others
        // the captured text is not examined, so renaming this label would silently drop the check.
        if (std::string(c.label).find("shorter") != std::string::npos) {
            EXPECT_EQ(err, "descriptor tensor holds 130 values, its extents need 192\n");
        }
    }
    // The planes are {1, 2} and {3, 4}, so the rows are [1, 3] and [2, 4]. A row-major reading
    // would give 2 in this cell instead of 3.
    cv::Mat const twoByTwo = shadowTensorToDescriptorMat({2, 1, 2, 1, {1, 2, 3, 4}}, AUTO, 0);
    EXPECT_EQ(twoByTwo.at<float>(0, 1), 3.0f) << "row of x = 0 takes channel 1 from the second plane";
}

TEST(DescriptorMatching, TensorToKeypoints) {
    struct Case {
        char const* label;
        ShadowTensor tensor;
        bool ok;
        std::vector<cv::Point2f> points;
    };
    // With a 1 x 1 map the plane order already runs pair after pair, so ten values read as five
    // points. With a width of 2 the x values 10, 11 come first and the y values 20, 21 after them,
    // giving (10, 20) and (11, 21).
    std::vector<Case> const cases = {
        {"five interleaved pairs",
         {2, 1, 1, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
         true,
         {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}},
        {"c of 3 refused though readable as pairs", {3, 1, 1, 2, {0, 1, 2, 3, 4, 5}}, false, {}},
        {"no data", {2, 1, 1, 0, {}}, false, {}},
        {"planes of a 1 x 2 map", {2, 1, 2, 1, {10, 11, 20, 21}}, true, {{10, 20}, {11, 21}}},
        {"shorter than its extents", {2, 1, 1, 5, {0, 1, 2, 3}}, false, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The preset point must vanish in each case, including the refused ones, where the
        // expected list is empty.
        std::vector<cv::Point2f> points = {{99, 99}};
        testing::internal::CaptureStderr();
        EXPECT_EQ(shadowTensorToKeypoints(c.tensor, points), c.ok);
        // The text is dropped, but the call is needed: it ends the capture, and GoogleTest allows
        // only one stderr capture at a time, so the next round could not start its own.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(points, c.points);
    }
}

TEST(DescriptorMatching, AutoFallsBackToRowMajorWithBothStatisticsLines) {
    // NCHW reads [1, 0], [1, 0] against [0, 1], [0, 1]: nothing matches. Row-major reads [1, 1], [0, 0]
    // against [0, 0], [1, 1]: one match.
    ShadowTensor const t1{2, 1, 2, 1, {1, 1, 0, 0}};
    ShadowTensor const t2{2, 1, 2, 1, {0, 0, 1, 1}};
    // No storage is set, so this also relies on the default being the automatic choice.
    XfeatMatcher matcher;
    matcher.setVerbose(true);
    std::vector<cv::DMatch> matches;
    testing::internal::CaptureStdout();
    ASSERT_EQ(matcher.match(t1, t2, matches), 1);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(matches[0].queryIdx, 0);
    EXPECT_EQ(matches[0].trainIdx, 1);
    // The lines are searched for one by one because other verbose output may stand between them.
    // The row-major norms are sqrt(2) and 0, with mean 0.707107; a largest norm of 1.41421 shows
    // that the figures describe the rows before they are scaled to unit length.
    for (char const* line :
         {"[DescriptorStats] desc1(NCHW) rows=2 cols=2 norm(min/avg/max)=1/1/1\n",
          "[DescriptorStats] desc2(NCHW) rows=2 cols=2 norm(min/avg/max)=1/1/1\n",
          "[DescriptorStats] desc1(ROW_MAJOR) rows=2 cols=2 norm(min/avg/max)=0/0.707107/1.41421\n",
          "[DescriptorStats] desc2(ROW_MAJOR) rows=2 cols=2 norm(min/avg/max)=0/0.707107/1.41421\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    // The order of the labels shows that the plane reading was tried first and row-major came
    // second.
    EXPECT_LT(out.find("desc1(NCHW)"), out.find("desc1(ROW_MAJOR)"));

    // A fixed storage labels its lines plainly; an unconvertible tensor gives 0 and the error line.
    matcher.setDescriptorStorage(ROW_MAJOR);
    testing::internal::CaptureStdout();
    // The matcher is still verbose from above, so the statistics line appears here as well, now
    // without a layout in its label.
    matcher.match(descriptorTensor({{0.6f, 0.8f}}, 2), descriptorTensor({{0.6f, 0.8f}}, 2), matches);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("[DescriptorStats] desc1 rows=1 cols=2 norm(min/avg/max)=1/1/1\n"),
        std::string::npos);
    testing::internal::CaptureStderr();
    // The list still belongs to the previous call, so the emptiness check below also covers
    // clearing on a failed conversion.
    EXPECT_EQ(matcher.match(ShadowTensor{}, t2, matches), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "错误：输入描述符为空\n");
    EXPECT_TRUE(matches.empty());
}

TEST(DescriptorMatching, FeatureMatchUsesTheDescriptorTensors) {
    auto const rows = keyspot_test::randomUnitRows(12, 64, 3);
    Xfeat f1;
    Xfeat f2;
    f1.descriptors = descriptorTensor(rows, 64);
    // The two rows are stored in swapped order, so a correct result has crossing indices: query 2
    // goes with train 1 and query 5 with train 0. The checks also expect the matches in ascending
    // query order.
    f2.descriptors = descriptorTensor({rows[5], rows[2]}, 64);
    std::vector<cv::DMatch> matches;
    // Only the descriptor tensors were filled, so matching must work without the other fields of
    // the records.
    ASSERT_EQ(XfeatMatcher().match(f1, f2, matches), 2);
    EXPECT_EQ(matches[0].queryIdx, 2);
    EXPECT_EQ(matches[0].trainIdx, 1);
    EXPECT_EQ(matches[1].queryIdx, 5);
    EXPECT_EQ(matches[1].trainIdx, 0);
}

}  // namespace
