#pragma once
// Helpers shared by the debug canvases' sources and their tests; not part of the library's interface.
// Includes OpenCV: only .cpp files include this header.

#include <vector>

#include <opencv2/core.hpp>

#include "basic/cv_plot.h"

namespace yqind_libs {
namespace detail {

// The image show() of a plot canvas displays: shrunk (bilinear) by the larger of rows / max_rows and
// cols / max_cols when that exceeds 1, then flipped upside down.
cv::Mat plotDisplayImage(const cv::Mat& canvas, double max_rows, double max_cols);

// The image a viewer's show() displays: resized by `factor` when it is not 0, otherwise fitted into a
// 1500 x 900 screen. An empty image when the size would have a zero dimension.
cv::Mat viewerDisplayImage(const cv::Mat& image, double factor);

// The image fitted into a frame of `size`, keeping its aspect: resized to fill one dimension and
// centred with black bars in the other. Empty when the image or the size has a zero dimension.
cv::Mat imageResizeFixed(const cv::Mat& image, cv::Size size);

// Fills `plot` with the curve plotArray() shows; false (with its console line) when the data cannot
// be plotted.
bool plotArrayCanvas(const std::vector<double>& data, bool joined, int colour, CvPlot& plot);

// The 100 bin counts of drawWeightHistogram(): bin trunc(w / 0.01) clamped to 0..99.
std::vector<double> weightHistogram(const std::vector<double>& weights);

}  // namespace detail
}  // namespace yqind_libs
