/*
 * Builds and compares 8-bit three-channel pixels, checks whole images for exact equality, and
 * collects what a test printed.
 */
#pragma once
// Small helpers of the canvas tests.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace navcanvas {

// Blue, green, red of one pixel.
inline cv::Vec3b px(cv::Mat const& img, int row, int col) { return img.at<cv::Vec3b>(row, col); }
inline cv::Vec3b bgr(int b, int g, int r) {
    return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}
inline cv::Vec3b greyPx(int v) { return bgr(v, v, v); }

inline bool sameImage(cv::Mat const& a, cv::Mat const& b) {
    // OpenCV's absdiff throws on unequal sizes or types, so a mismatch returns false first.
    if (a.size() != b.size() || a.type() != b.type()) return false;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // countNonZero takes single-channel input only, hence reshape(1).
    return cv::countNonZero(diff.reshape(1)) == 0;
}

inline int countColour(cv::Mat const& img, cv::Vec3b c) {
    int n = 0;
    for (int i = 0; i < img.rows; ++i)
        for (int j = 0; j < img.cols; ++j) n += img.at<cv::Vec3b>(i, j) == c ? 1 : 0;
    return n;
}

// Needs an earlier CaptureStdout call and ends that capture, so its text can be read once.
inline std::string stdoutOf() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace navcanvas
