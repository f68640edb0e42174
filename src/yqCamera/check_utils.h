#pragma once
// Image checks: the quality of a camera picture measured on a test target held in front of the camera,
// drawn live on the published frames while a person adjusts the lens or the light.
//
// Both take an 8-bit image (grey or colour), return -1 when they do not find their target and print
// their failure text on standard output (not through the log). They keep no state and may run on any
// thread; they allocate their working images per call.

namespace cv {
class Mat;
}

// Focus on a chessboard of 11 x 8 inner corners: the mean mixed second-derivative response (Sobel with
// dx = dy = 1, negative responses counted as 0) over the board's bounding rectangle; larger is sharper.
// -1 with "棋盘格角点检测失败!!!" when no board is found.
double GetClarity(cv::Mat const& image);

// Exposure on a ring target (two concentric circles, the inner radius at least 0.7 of the outer): the
// mean grey value (first channel) of the square around the inner circle of the largest ring.
// -1 with "圆环提取失败!!!" when no ring is found, with "不完整的圆!!!" when that square touches or
// crosses the picture's border.
double GetBrightness(cv::Mat const& image);
