#pragma once
// AngleImage: the dominant direction of the straight edges in a sample of the top-camera images of a
// recording, folded to a quarter turn. Every third image of the folder is analysed: its line segments
// (OpenCV's line segment detector) away from the image centre give directions, the directions are
// grouped by similarity modulo a right angle, and the largest group (at least 30 % of the directions)
// gives the image's angle. The build's progress counter goes from 65 towards 100 while it works.
//
// Trace on standard output, errors on standard error. An image whose name does not begin with a number
// is skipped with a line (it cannot be joined to a pose). One call on the caller's thread; the progress
// counter may be read by other threads at any time.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sceneforge {

// True when direction a lies within 0.06 rad of direction b or of b turned by a multiple of a quarter
// turn; diff then receives that small offset (a minus the nearest such direction), else it is unchanged.
bool isSimilarAngle(double a, double b, double& diff);

class AngleImage {
public:
    explicit AngleImage(std::shared_ptr<std::atomic<int>> progress = nullptr) : progress_(std::move(progress)) {}

    // Image number -> angle (radians) of the sampled images of `folder` (no trailing separator) that
    // gave one. A missing or unreadable folder gives an empty map and a line on standard error.
    std::map<int32_t, double> getImageAngles(std::string const& folder);

    // The names of the regular files (links followed) of `folder` ending exactly in ".jpg", in the
    // order of the directory walk.
    static std::vector<std::string> listImages(std::string const& folder);
    // The number a file name begins with (the text before its first "."; leading blanks and a sign
    // accepted, trailing characters ignored); none when it does not begin with a number in 32-bit range.
    static std::optional<int32_t> imageNumber(std::string const& name);
    // The directions (radians) of the segments of `grey` that do not pass within 30 pixels of the
    // image's centre; none when the detector finds 9 segments or fewer.
    static std::optional<std::vector<double>> segmentDirections(cv::Mat const& grey);
    // Groups of similar directions: reference -> offsets of its members (the reference's own 0 first).
    static std::map<double, std::vector<double>> groupDirections(std::vector<double> directions);
    // The angle of image `number` from its directions: none with 7 directions or fewer, or when the
    // largest group (the smallest reference among equal sizes) holds below 30 % of them. Prints the
    // group and angle lines.
    static std::optional<double> angleOfDirections(std::vector<double> const& directions, int32_t number);

private:
    std::shared_ptr<std::atomic<int>> progress_;
};

}  // namespace sceneforge
