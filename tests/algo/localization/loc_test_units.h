#pragma once
// Units and small records that several localization test files share.

#include <sys/stat.h>

#include <cmath>
#include <string>

namespace loctest {

// One degree in radians.
inline constexpr double kDeg = 0.017453292519943;

// The absolute difference of two headings, wrapped into [0, pi].
inline double angleGap(double a, double b) { return std::fabs(std::atan2(std::sin(a - b), std::cos(a - b))); }

// A log line a test collected: the level's number and the text.
struct LogLine {
    int level;
    std::string text;
};

// The size of a file in bytes, -1 when it does not exist.
inline off_t fileSize(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace loctest
