#pragma once
// What the descriptor tools share around their runs: numeric option values read strictly, image
// preparation before extraction, and picture writing that reports failure.

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "neurorun/neurorun.h"

namespace yqkeyspot {

// Reads a decimal float the way the standard conversion does (leading blanks skipped, trailing text
// ignored) but refuses a value without digits or out of range: then it writes "<option>: ..." with the
// text to standard error and returns false.
bool ParseToolFloat(std::string const& option, std::string const& text, float& value);
// The same for a 32-bit decimal integer.
bool ParseToolInt(std::string const& option, std::string const& text, int& value);

// "<tool>: " and what the descriptor inference is (the in-house stand-in of the Neurorun library), as
// one line with its line end: each tool writes it once at the start of a run (standard error, or its run log) and at
// the end of its help text, so that no one takes its features for the vendor model's.
inline std::string DescriptorStandInLine(std::string const& tool) {
    return tool + ": " + XFEAT_API::kNeurorunStandInNotice + "\n";
}

// The largest side a tool resizes to: larger sizes would ask for gigabytes per picture.
constexpr int kToolImageMaxSide = 8192;
// True for a resize size of 1 to kToolImageMaxSide on both sides; else writes "<option>: size must be
// positive: W x H" or "<option>: size above 8192 x 8192: W x H" to standard error and returns false.
bool CheckToolImageSize(std::string const& option, int width, int height);

// Runs a step of the image library; false, with "image preparation failed: " and the library's reason
// on standard error, when it throws or runs out of memory.
bool ToolImageStep(std::function<void()> const& step);

// One channel becomes BGR, four channels BGR; others stay. Then, when resize, a bilinear resize to
// width x height. An empty image is left alone. False, with "image preparation failed: " and the
// library's reason on standard error, when the image library refuses the image or runs out of memory.
bool PrepareToolImage(cv::Mat& image, bool resize, int width, int height);

// Writes a picture by its file extension; false (never an exception) when it cannot be written.
bool WriteToolImage(std::string const& path, cv::Mat const& image);

// Key point i of a keyPoints tensor: P = c*h*w values per point (false when P <= 1), the count b when
// b >= 1, else the values divided by P; false for i outside the count or values missing; else x and y
// are the point's first two values.
bool GetKeypoint(XFEAT_API::ShadowTensor const& t, int i, float& x, float& y);

// Where globepair's 2000 x 2000 world picture draws a world point: 400 pixels per metre, pose 1's
// position at the centre (1000, 1000), y upwards.
cv::Point WorldPicturePixel(cv::Point2f const& world, cv::Point2f const& pose1);

}  // namespace yqkeyspot
