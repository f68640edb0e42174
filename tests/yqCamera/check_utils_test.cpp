// The image checks on drawn targets: a chessboard for the clarity, ring targets for the brightness.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "yqCamera/check_utils.h"

namespace {

// A chessboard of 12 x 9 squares (11 x 8 inner corners) of `square` pixels on a white picture.
cv::Mat chessboard(int square = 30, cv::Size size = cv::Size(480, 480)) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(255));
    int const x0 = (size.width - 12 * square) / 2;
    int const y0 = (size.height - 9 * square) / 2;
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 12; ++col) {
            if ((row + col) % 2 == 0) {
                cv::rectangle(image, cv::Rect(x0 + col * square, y0 + row * square, square, square), cv::Scalar(0),
                              cv::FILLED);
            }
        }
    }
    return image;
}

// A ring target: a black disc of radius `outer` with a grey disc of radius `inner` (0: none) in it, on white.
cv::Mat ring(cv::Point centre, int outer, int inner, cv::Size size = cv::Size(480, 480)) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(255));
    cv::circle(image, centre, outer, cv::Scalar(0), cv::FILLED, cv::LINE_8);
    if (inner > 0) cv::circle(image, centre, inner, cv::Scalar(128), cv::FILLED, cv::LINE_8);
    return image;
}

// The board turned by `degrees` about the picture's centre (a board held in front of a camera is rarely
// square to it; the mixed derivative answers on slanted edges).
cv::Mat turnedBoard(double degrees) {
    cv::Mat const board = chessboard(26);
    cv::Mat turned;
    cv::warpAffine(board, turned, cv::getRotationMatrix2D(cv::Point2f(240, 240), degrees, 1.0), board.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    return turned;
}

double squareMean(cv::Mat const& image, cv::Point centre, int half) {
    return cv::mean(image(cv::Rect(centre.x - half, centre.y - half, 2 * half + 1, 2 * half + 1)))[0];
}

TEST(ImageChecks, ClarityIsPositiveOnABoardAndFallsWhenBlurred) {
    cv::Mat const sharp = turnedBoard(20.0);
    double const c0 = GetClarity(sharp);
    EXPECT_GT(c0, 0.0);
    cv::Mat blurred;
    cv::GaussianBlur(sharp, blurred, cv::Size(0, 0), 2.0);
    double const c1 = GetClarity(blurred);
    EXPECT_GT(c1, 0.0);
    EXPECT_LT(c1, c0 * 0.8);
    cv::Mat colour;
    cv::cvtColor(sharp, colour, cv::COLOR_GRAY2BGR);
    EXPECT_NEAR(GetClarity(colour), c0, c0 * 0.05);  // colour frames are measured too, not refused
}

TEST(ImageChecks, ClarityWithoutABoardIsMinusOne) {
    struct Case {
        char const* label;
        cv::Mat image;
    };
    std::vector<Case> const cases = {
        {"plain grey", cv::Mat(480, 480, CV_8UC1, cv::Scalar(90))},
        {"ring target", ring({240, 240}, 100, 75)},
        {"board of other size", chessboard(30, cv::Size(480, 480))(cv::Rect(0, 0, 300, 480)).clone()},
        {"empty", cv::Mat()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetClarity(c.image), -1.0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("棋盘格角点检测失败!!!"), std::string::npos);
    }
}

TEST(ImageChecks, BrightnessIsTheMeanOfTheSquareAroundTheInnerCircle) {
    cv::Mat const image = ring({240, 240}, 100, 75);
    double const b = GetBrightness(image);
    EXPECT_DOUBLE_EQ(b, squareMean(image, {240, 240}, 75));  // the 151 x 151 square
    cv::Mat const moved = ring({200, 260}, 100, 75);
    EXPECT_DOUBLE_EQ(GetBrightness(moved), squareMean(moved, {200, 260}, 75));
}

TEST(ImageChecks, BrightnessWithoutACompleteRingIsMinusOne) {
    struct Case {
        char const* label;
        cv::Mat image;
        char const* message;
    };
    std::vector<Case> const cases = {
        {"radii 100 and 65 are no ring", ring({240, 240}, 100, 65), "圆环提取失败!!!"},
        {"a lone circle", ring({240, 240}, 100, 0), "圆环提取失败!!!"},
        {"nothing", cv::Mat(480, 480, CV_8UC1, cv::Scalar(30)), "圆环提取失败!!!"},
        {"ring touching the left border", ring({75, 240}, 82, 75), "不完整的圆!!!"},
        {"ring touching the top border", ring({240, 75}, 82, 75), "不完整的圆!!!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetBrightness(c.image), -1.0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
    }
}

}  // namespace
