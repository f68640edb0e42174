// AngleImage: listing, sampling, segment directions, grouping and the angle of each sampled image.
#include "sceneforge/AngleImage.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>

#include <Eigen/Core>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sceneforge/Com/Line2D.h"
#include "sceneforge/Com/Math.h"

namespace sceneforge {

namespace {

constexpr double kAngleImagePi = 3.141592653589793;
// Radians, about 3.4 degrees.
constexpr double kSimilarLimit = 0.06;
constexpr double kCentreClearance = 30.0;

}  // namespace

// Folds the difference by half or quarter turns towards zero, so opposite and perpendicular
// directions count as similar. A d of 1.60, for instance, loses a quarter turn (1.5708) and leaves
// 0.029, which is within the limit. diff receives this signed remainder, and only when the answer
// is true.
bool isSimilarAngle(double a, double b, double& diff) {
    double d = Com::Math::normAng(a - b, true, 6.2831853071794);
    if (d > 2.356194490192345) {
        d -= kAngleImagePi;
    } else if (d > 0.7853981633974483) {
        d -= kAngleImagePi / 2;
    } else if (d > -0.7853981633974483) {
        // already within the quarter turn
    } else if (d > -2.356194490192345) {
        d += kAngleImagePi / 2;
    } else {
        d += kAngleImagePi;
    }
    if (std::fabs(d) < kSimilarLimit) {
        diff = d;
        return true;
    }
    return false;
}

std::vector<std::string> AngleImage::listImages(std::string const& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    // An error while opening or walking the folder ends the listing but keeps the names found so
    // far; the result is empty when the folder cannot be opened.
    try {
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            if (!it->is_regular_file()) continue;  // follows links; folders named "x.jpg" are left out
            fs::path const& path = it->path();
            // The comparison is case-sensitive, so "5.JPG" is not listed.
            if (path.extension().string() == ".jpg") names.push_back(path.filename().string());
        }
    } catch (fs::filesystem_error const& e) {
        std::cerr << "错误: " << e.what() << std::endl;
    }
    return names;
}

std::optional<int32_t> AngleImage::imageNumber(std::string const& name) {
    std::string const head = name.substr(0, name.find('.'));
    char const* begin = head.c_str();
    char* end = nullptr;
    // strtoll() never clears errno, so a leftover ERANGE would reject a valid number.
    errno = 0;
    long long const value = std::strtoll(begin, &end, 10);
    // Parsing stops at the first non-digit: "12_a.jpg" gives 12, while "a12.jpg" consumes nothing
    // and gives no number.
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<std::vector<double>> AngleImage::segmentDirections(cv::Mat const& grey) {
    cv::Ptr<cv::LineSegmentDetector> const detector =
        cv::createLineSegmentDetector(cv::LSD_REFINE_STD, 0.8, 0.6, 2.0, 22.5, 0.0, 0.7, 1024);
    std::vector<cv::Vec4f> segments;
    detector->detect(grey, segments);
    if (segments.size() <= 9) return std::nullopt;
    // The image's own centre: the recorder's pictures are 640 x 512, not the 640 x 360 of the camera
    // frame's third.
    Eigen::Vector2d const centre(grey.cols / 2.0, grey.rows / 2.0);
    std::vector<double> directions;
    for (cv::Vec4f const& s : segments) {
        Eigen::Vector2d const p1(s[0], s[1]);
        Eigen::Vector2d const p2(s[2], s[3]);
        // This can leave fewer directions than the ten segments required above, even none, so
        // angleOfDirections() checks the count again.
        if (Com::Line2D(p1, p2).distFromPntPerp(centre) < kCentreClearance) continue;
        // Image y points down, so positive angles turn clockwise on screen. Swapping a segment's
        // end points shifts the angle by half a turn, which isSimilarAngle() folds away.
        directions.push_back(std::atan2(static_cast<double>(s[3]) - s[1], static_cast<double>(s[2]) - s[0]));
    }
    return directions;
}

// Greedy grouping: the first direction left becomes the reference and collects all similar ones,
// so the input order affects the groups. Members are stored as offsets from the reference, not as
// angles: {0.00, 1.59, 0.50} gives 0.00 -> {0, 0.019} and 0.50 -> {0}. The loop ends because each
// reference matches itself, which requires finite values.
std::map<double, std::vector<double>> AngleImage::groupDirections(std::vector<double> directions) {
    std::map<double, std::vector<double>> groups;
    while (!directions.empty()) {
        double const reference = directions.front();
        std::vector<double> members;
        std::vector<double> rest;
        for (double a : directions) {
            double diff = 0.0;
            if (isSimilarAngle(a, reference, diff)) {
                members.push_back(diff);
            } else {
                rest.push_back(a);
            }
        }
        auto& group = groups[reference];
        group.insert(group.end(), members.begin(), members.end());
        directions.swap(rest);
    }
    return groups;
}

std::optional<double> AngleImage::angleOfDirections(std::vector<double> const& directions, int32_t number) {
    if (directions.size() <= 7) return std::nullopt;
    auto const groups = groupDirections(directions);
    auto best = groups.end();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        // The strict comparison lets the smallest reference win a tie, as the map is walked in
        // ascending order.
        if (best == groups.end() || it->second.size() > best->second.size()) best = it;
    }
    std::size_t const size = best->second.size();
    std::size_t const total = directions.size();
    std::cout << "Image " << number << ": max group size = " << size << " / " << total << std::endl;
    // The largest group must hold at least 30% of the directions: 3 of 10 passes, 2 of 8 does not.
    if (static_cast<double>(size) / static_cast<double>(total) < 0.3) return std::nullopt;
    double sum = 0.0;
    for (double d : best->second) sum += d;
    // Averaging offsets rather than raw angles lets perpendicular members support one angle:
    // reference 0.50 with offsets 0, 0.02 and -0.01 gives about 0.503.
    double const angle = best->first + sum / static_cast<double>(size);
    std::cout << "Image " << number << ": ret angle (rad) = " << angle << ", (deg) = " << angle * 180.0 / kAngleImagePi
              << std::endl;
    return angle;
}

std::map<int32_t, double> AngleImage::getImageAngles(std::string const& folder) {
    std::map<int32_t, double> result;
    std::vector<std::string> const names = listImages(folder);
    auto const n = static_cast<int64_t>(names.size());
    // Samples every third name in listing order, which the directory iterator leaves unspecified.
    for (int64_t i = 0; i < n; i += 3) {
        // Progress starts at 65 and stays below 100 because i < n: ten names report 65, 75, 86 and
        // 96. With no names the loop body, and so the division, is never reached.
        int64_t const value = 65 + (35 * i) / n;
        if (progress_) {
            progress_->store(static_cast<int>(value));
            std::cout << "Progress: " << progress_->load() << std::endl;
        } else {
            std::cout << "Progress: " << value << std::endl;
        }
        std::string const& name = names[static_cast<std::size_t>(i)];
        std::string const path = folder + "/" + name;
        cv::Mat const grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            std::cerr << "错误: 无法读取图像 " << path << std::endl;
            continue;
        }
        std::cout << "Processing image: " << path << std::endl;
        std::optional<int32_t> const number = imageNumber(name);
        if (!number) {
            std::cout << "AngleImage: " << path << " skipped: its name does not begin with an image number"
                      << std::endl;
            continue;
        }
        std::optional<std::vector<double>> const directions = segmentDirections(grey);
        if (!directions) continue;
        std::optional<double> const angle = angleOfDirections(*directions, *number);
        // Names with the same number, such as "7.jpg" and "007.jpg", share one entry; the later
        // sampled angle replaces the earlier.
        if (angle) result[*number] = *angle;
    }
    return result;
}

}  // namespace sceneforge
