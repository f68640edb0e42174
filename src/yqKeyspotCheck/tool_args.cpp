// Shared helpers of the descriptor tools: strict numeric options, image preparation, picture writing.
#include "yqKeyspotCheck/tool_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace yqkeyspot {

bool ParseToolFloat(std::string const& option, std::string const& text, float& value) {
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE from
    // an earlier call would refuse a good value.
    errno = 0;
    float const parsed = std::strtof(begin, &end);
    // Without digits strtof leaves end at begin: "abc" and "" stop here, while "12px" gives 12.
    if (end == begin) {
        std::cerr << option << ": not a number: " << text << "\n";
        return false;
    }
    // "inf" and "nan" convert without a range error, so isfinite has to refuse them; "1e50" sets
    // ERANGE.
    if (errno == ERANGE || !std::isfinite(parsed)) {
        std::cerr << option << ": out of range: " << text << "\n";
        return false;
    }
    value = parsed;
    return true;
}

bool ParseToolInt(std::string const& option, std::string const& text, int& value) {
    char const* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long const parsed = std::strtol(begin, &end, 10);
    if (end == begin) {
        std::cerr << option << ": not a number: " << text << "\n";
        return false;
    }
    // Where long has 64 bits, 3000000000 converts without ERANGE; the comparison with int's limits
    // keeps the cast below from changing the value.
    if (errno == ERANGE || parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max()) {
        std::cerr << option << ": out of range: " << text << "\n";
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool CheckToolImageSize(std::string const& option, int width, int height) {
    if (width <= 0 || height <= 0) {
        std::cerr << option << ": size must be positive: " << width << " x " << height << "\n";
        return false;
    }
    if (width > kToolImageMaxSide || height > kToolImageMaxSide) {
        std::cerr << option << ": size above " << kToolImageMaxSide << " x " << kToolImageMaxSide << ": " << width
                  << " x " << height << "\n";
        return false;
    }
    return true;
}

bool ToolImageStep(std::function<void()> const& step) {
    try {
        step();
    } catch (cv::Exception const& e) {
        std::cerr << "image preparation failed: " << e.what() << "\n";
        return false;
    } catch (std::bad_alloc const&) {
        std::cerr << "image preparation failed: out of memory\n";
        return false;
    }
    return true;
}

bool PrepareToolImage(cv::Mat& image, bool resize, int width, int height) {
    // cvtColor throws on an empty image, so it has to be let through before the conversions.
    if (image.empty()) {
        return true;
    }
    return ToolImageStep([&] {
        if (image.channels() == 1) {
            cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        } else if (image.channels() == 4) {
            cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
        }
        // The size is not checked here: a zero or negative side makes resize throw, which
        // ToolImageStep turns into false.
        if (resize) {
            cv::resize(image, image, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        }
    });
}

bool WriteToolImage(std::string const& path, cv::Mat const& image) {
    try {
        // imwrite reports some failures by its result and others, such as an unknown extension, by
        // an exception; both end as false.
        return cv::imwrite(path, image);
    } catch (cv::Exception const& e) {
        std::cerr << "imwrite: " << e.what() << "\n";
        return false;
    }
}

bool GetKeypoint(XFEAT_API::ShadowTensor const& t, int i, float& x, float& y) {
    long long const p = static_cast<long long>(t.c) * t.h * t.w;
    if (p <= 1) {
        return false;
    }
    long long const count = t.b >= 1 ? t.b : static_cast<long long>(t.data.size()) / p;
    // The last test covers the y value. With p = 4, b = 0 and 10 values, count is 2, and point 1
    // is read from indexes 4 and 5.
    if (count <= 0 || i < 0 || i >= count || i * p + 1 >= static_cast<long long>(t.data.size())) {
        return false;
    }
    x = t.data[i * p];
    y = t.data[i * p + 1];
    return true;
}

// Picture rows grow downwards, so y is subtracted: with pose1 (2, 3), the world point (2.5, 3.25)
// lands on pixel (1200, 900). Nothing is clipped, so a far point gives a pixel outside the
// picture.
cv::Point WorldPicturePixel(cv::Point2f const& world, cv::Point2f const& pose1) {
    return cv::Point(static_cast<int>(std::lround((world.x - pose1.x) * 400.0f)) + 1000,
                     1000 - static_cast<int>(std::lround((world.y - pose1.y) * 400.0f)));
}

}  // namespace yqkeyspot
