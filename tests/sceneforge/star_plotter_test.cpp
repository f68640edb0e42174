// The star plot: colours by class rank, heat discs with their boost, marks and inversion, placement of
// the two row rules, and refusals of malformed star lists.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sceneforge/StarPlotter.h"

namespace {

// Builds star lists as JSON text and compares what the plotter draws with values worked out by
// hand, pixel by pixel. The tests enter the plotter at three depths: the parsed list and its class
// colours, the raw float heat sum, and the finished 8-bit picture from a full run. Small maps with
// resolution 1, offset 0 and margin 0 make the radius equal to z, so an expected pixel follows
// from a few multiplications. The tests share no state, since each makes its own map and list.
std::string star(float x, float y, float z, int classIdx) {
    return "{\"crds\":[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
           "],\"class_\":\"c\",\"idx\":1,\"classIdx\":" + std::to_string(classIdx) + "}";
}

TEST(StarPlotter, EmptyListOnlyInvertsTheMap) {
    cv::Mat map(4, 4, CV_8UC3, cv::Scalar(255, 255, 255));
    // The inversion is not a plain 255 - v on every pixel. Grey 205 becomes 255 - 205 = 50, but
    // black stays black, white stays white, and a pixel with one channel at 255 comes out wholly
    // white although its other channels are 10 and 30.
    map.at<cv::Vec3b>(0, 0) = cv::Vec3b(205, 205, 205);
    map.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 0);
    map.at<cv::Vec3b>(0, 2) = cv::Vec3b(10, 255, 30);
    for (char const* text : {"[]", "null"}) {
        SCOPED_TRACE(text);
        auto const out = StarPlotter().run(map, text, cv::Vec3f(0, 0, 0), 0.05f, 0.8f, 0.1f);
        ASSERT_EQ(out->size(), map.size());
        ASSERT_EQ(out->type(), map.type());
        EXPECT_EQ(out->at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(out->at<cv::Vec3b>(0, 0), cv::Vec3b(50, 50, 50));
        EXPECT_EQ(out->at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(out->at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
    }
    EXPECT_EQ(map.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255)) << "the input is not changed";
}

TEST(StarPlotter, ColoursFollowTheRankOfTheClass) {
    // The higher class comes first in the list, so the test tells rank by class number from order
    // of appearance: class 3 takes rank 0 (red) and class 40 rank 1 (green). The colours are in
    // red, green, blue order with a range of 0 to 1, unlike the blue-first pixels checked in the
    // pictures.
    auto const two = StarPlotter::starPreprocess("[" + star(0, 0, 1, 40) + "," + star(0, 0, 1, 3) + "]");
    auto const colours = StarPlotter::getStarColors(*two);
    ASSERT_EQ(colours->size(), 2u);
    EXPECT_EQ((*colours)[0].first, 3);
    EXPECT_EQ((*colours)[0].second, cv::Vec3f(1, 0, 0));
    EXPECT_EQ((*colours)[1].first, 40);
    EXPECT_EQ((*colours)[1].second, cv::Vec3f(0, 1, 0));

    std::string nine = "[";
    // Classes 0, 10, ... 80 take ranks 0 to 8, so the last entry has rank 8 while its class number
    // is 80. The 8 in the sine and cosine below is that rank.
    for (int c = 0; c < 9; ++c) nine += (c ? "," : "") + star(0, 0, 1, c * 10);
    auto const many = StarPlotter::getStarColors(*StarPlotter::starPreprocess(nine + "]"));
    ASSERT_EQ(many->size(), 9u);
    // Hue 0.618034 lies in sector 3: (p, q, v).
    float const h = 0.618034f, s = 0.7f + 0.2f * std::sin(1.3f * 8), v = 0.8f + 0.15f * std::cos(0.9f * 8);
    // The place inside the hue sector: 6 * 0.618034 = 3.708, less 3 is 0.708. With s about 0.534
    // and v about 0.891 the expected colour is about (0.415, 0.554, 0.891).
    float const f = 6 * h - 3;
    cv::Vec3f const expected(v * (1 - s), v * (1 - s * f), v);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*many)[8].second[i], expected[i], 1e-6);
}

TEST(StarPlotter, TwoStarsOnOnePixelBoostTheSecondShare) {
    // A white map: heat lands on every reached pixel, then everything is inverted.
    cv::Mat map(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    // Resolution 1, offset 0, margin 0: R = z. Class rank 0 is red: scalar (0, 0, 255).
    std::string const one = star(50, 50, 10, 0);
    auto const single = StarPlotter().run(map, "[" + one + "]", cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
    auto const twice = StarPlotter().run(map, "[" + one + "," + one + "]", cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
    // Centre at column 50, row 100 - 50 = 50 (the outline circle runs at 10 pixels). Five columns left:
    // weight 0.7, share 255 * 0.5 * 0.7 = 89.25; the second star's share is boosted by 1.3.
    EXPECT_EQ(single->at<cv::Vec3b>(50, 45), cv::Vec3b(255, 255, 255 - 89));
    // The first share is 89.25 and the second 89.25 * 1.3 = 116.025, together 205.275, rounded to
    // 205. Red heat is taken off the white in the third channel, so blue and green stay at 255.
    EXPECT_EQ(twice->at<cv::Vec3b>(50, 45), cv::Vec3b(255, 255, 255 - 205));
    // Far from the star: no heat, black, inverted to white.
    EXPECT_EQ(single->at<cv::Vec3b>(5, 5), cv::Vec3b(255, 255, 255));
}

TEST(StarPlotter, RowRulesPlaceTheStarFromTheBottomOrTheTop) {
    cv::Mat map(300, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    // (0, 0) at resolution 0.05 and origin (-10, -5): column 200, 100 rows up.
    std::string const list = "[" + star(0, 0, 0.8f, 0) + "]";
    // Column (0 + 10) / 0.05 = 200 and height (0 + 5) / 0.05 = 100. Counted from the bottom of 300
    // rows that is row 200, counted from the top it is row 100. The map is not square and the two
    // rows differ, so a swapped axis or the wrong rule misses the dot.
    auto const bottom = StarPlotter().run(map, list, cv::Vec3f(-10, -5, 0), 0.05f, 0.8f, 0.1f);
    auto const top =
        StarPlotter(StarPlotter::RowRule::FromTop).run(map, list, cv::Vec3f(-10, -5, 0), 0.05f, 0.8f, 0.1f);
    // Black input keeps the red centre dot (R = 0).
    EXPECT_EQ(bottom->at<cv::Vec3b>(200, 200), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(bottom->at<cv::Vec3b>(100, 200), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(top->at<cv::Vec3b>(100, 200), cv::Vec3b(0, 0, 255));
}

TEST(StarPlotter, MalformedListsAreRefusedWithAnErrorNamingTheStar) {
    cv::Mat map(10, 10, CV_8UC3, cv::Scalar(255, 255, 255));
    struct Case {
        char const* label;
        std::string text;
        char const* names;  // what the error must name (empty: the JSON library's own text)
    };
    // A valid star put in front of a bad one moves the bad one to index 1 or 2, which shows that
    // the error counts list positions from 0 and does not always say star 0.
    std::string const good = star(0, 0, 1, 0);
    std::vector<Case> const cases = {
        {"not JSON", "[{", ""},
        {"element not an object", "[" + good + ",1]", "star 1"},
        {"missing classIdx", "[" + good + "," + good + ",{\"crds\":[1,2,3],\"class_\":\"a\",\"idx\":1}]", "star 2"},
        {"two coordinates", "[{\"crds\":[1,2],\"class_\":\"a\",\"idx\":1,\"classIdx\":0}]", "star 0"},
        {"crds not an array", "[" + good + ",{\"crds\":7,\"class_\":\"a\",\"idx\":1,\"classIdx\":0}]", "star 1"},
        {"text coordinate", "[{\"crds\":[1,\"x\",3],\"class_\":\"a\",\"idx\":1,\"classIdx\":0}]", "star 0"},
        {"class number is text", "[{\"crds\":[1,2,3],\"class_\":\"a\",\"idx\":1,\"classIdx\":\"0\"}]", "star 0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            StarPlotter().run(map, c.text, cv::Vec3f(0, 0, 0), 0.05f, 0.8f, 0.1f);
            ADD_FAILURE() << "no error";
        } catch (std::exception const& e) {
            // Searching for an empty string succeeds at position 0, so the case without a name
            // accepts whatever message the exception carries.
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(StarPlotter, HeatWeightFallsToFourTenthsAtTheLeftRimAndStopsBeforeTheRight) {
    // Resolution 1, offset 0, margin 0: R = z = 10; centre column 50, row 100 - 50 = 50. Red: (0, 0, 255).
    auto const sum =
        StarPlotter().heat(cv::Size(100, 100), "[" + star(50, 50, 10, 0) + "]", cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
    // cv::Mat::at does not check the element type in release builds, so a wrong type must end the
    // test before the float reads below.
    ASSERT_EQ(sum.type(), CV_32FC3);
    // The weight is 1 - 0.6 * distance / R. At distance 10 of 10 it is 0.4, giving 255 * 0.5 * 0.4
    // = 51; at the centre it is 1, giving 127.5.
    EXPECT_NEAR(sum.at<cv::Vec3f>(50, 40)[2], 255 * 0.5 * 0.4, 1e-3) << "10 columns left: weight 0.4";
    EXPECT_NEAR(sum.at<cv::Vec3f>(50, 50)[2], 255 * 0.5, 1e-3) << "centre: weight 1";
    EXPECT_NEAR(sum.at<cv::Vec3f>(40, 50)[2], 255 * 0.5 * 0.4, 1e-3) << "10 rows up: weight 0.4";
    EXPECT_EQ(sum.at<cv::Vec3f>(50, 60)[2], 0.0f) << "the window ends one column before cx + R";
    EXPECT_EQ(sum.at<cv::Vec3f>(60, 50)[2], 0.0f) << "and one row before cy + R";
    EXPECT_EQ(sum.at<cv::Vec3f>(50, 39)[2], 0.0f);
    EXPECT_EQ(sum.at<cv::Vec3f>(50, 40)[0], 0.0f) << "red gives nothing to blue";
}

TEST(StarPlotter, ZeroAndNegativeRadiiGiveNoHeatButKeepTheirMarks) {
    cv::Mat black(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    struct Case {
        char const* label;
        float z;
    };
    // Offset 0.8, margin 0.1, resolution 0.05: z 0.8 gives R = 0; z 0.1 would give R = -15 (clamped).
    for (Case const c : {Case{"z equals the offset", 0.8f}, Case{"z below the offset", 0.1f}}) {
        SCOPED_TRACE(c.label);
        std::string const list = "[" + star(2.5f, 2.5f, c.z, 0) + "]";
        cv::Mat const sum = StarPlotter().heat(black.size(), list, cv::Vec3f(0, 0, 0), 0.05f, 0.8f, 0.1f);
        // cv::countNonZero takes one channel only, so the three-channel sum is viewed as a wider
        // single-channel matrix without copying it.
        EXPECT_EQ(cv::countNonZero(sum.reshape(1)), 0);
        std::shared_ptr<cv::Mat> out;
        // cv::circle throws on a negative radius, so a radius that reached the drawing without
        // being clamped would show up here as an exception.
        ASSERT_NO_THROW(out = StarPlotter().run(black, list, cv::Vec3f(0, 0, 0), 0.05f, 0.8f, 0.1f));
        // Column 50, row 100 - 50: the 3-pixel dot in red on the black map, nothing beyond it.
        EXPECT_EQ(out->at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 255));
        EXPECT_EQ(out->at<cv::Vec3b>(50, 53), cv::Vec3b(0, 0, 255));
        EXPECT_EQ(out->at<cv::Vec3b>(50, 55), cv::Vec3b(0, 0, 0));
    }
}

TEST(StarPlotter, StarsAtTheEdgeOrOutsideStayInsideTheImage) {
    cv::Size const size(60, 40);
    // Resolution 1, offset 0, margin 0, R = 10. Centre column 3 (cx < R), row 40 - 20 = 20.
    cv::Mat const edge = StarPlotter().heat(size, "[" + star(3, 20, 10, 0) + "]", cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(edge.at<cv::Vec3f>(20, 0)[2], 255 * 0.5 * (1 - 0.6 * 0.3), 1e-3) << "window from column 0";
    // Column 13 is cx + R and still carries heat, while the window that fits wholly into the image
    // ends at cx + R - 1. A window cut at the left border therefore reaches one column further
    // right, and both results are pinned down.
    EXPECT_NEAR(edge.at<cv::Vec3f>(20, 13)[2], 255 * 0.5 * 0.4, 1e-3);
    EXPECT_EQ(edge.at<cv::Vec3f>(20, 14)[2], 0.0f);
    struct Case {
        char const* label;
        float x;
        float y;
    };
    cv::Mat white(size, CV_8UC3, cv::Scalar(255, 255, 255));
    // The picture without stars is the reference for the cases below: a star outside must leave
    // each pixel equal to it, which the maximum norm of 0 checks over the whole image.
    auto const bare = StarPlotter().run(white, "[]", cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
    // With R = 10 on 60 x 40 pixels the centres fall at column -50, column 90, row 40 - 80 = -40
    // and row 40 + 30 = 70, so no disc comes near the image on its side.
    for (Case const c : {Case{"left of the image", -50, 20}, Case{"right of it", 90, 20}, Case{"above it", 30, 80},
                         Case{"below it", 30, -30}}) {
        SCOPED_TRACE(c.label);
        std::string const list = "[" + star(c.x, c.y, 10, 0) + "]";
        cv::Mat const sum = StarPlotter().heat(size, list, cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(cv::countNonZero(sum.reshape(1)), 0);
        std::shared_ptr<cv::Mat> out;
        ASSERT_NO_THROW(out = StarPlotter().run(white, list, cv::Vec3f(0, 0, 0), 1.0f, 0.0f, 0.0f));
        EXPECT_EQ(cv::norm(*out, *bare, cv::NORM_INF), 0.0) << "marks clipped away, no heat inside";
    }
}

}  // namespace
