#pragma once
// Builders and readers that several mapping tests share: an odometry record at a time and a pose, and
// the lines of a text file the engine wrote.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "yqSpool/slam2d/range_data.h"

namespace slam2dtest {

// An odometry record at `t` with the pose (x, y, a).
inline slam2d::OdometryData Odom(uint64_t t, double x, double y = 0.0, double a = 0.0) {
    slam2d::OdometryData o;
    o.time = t;
    o.pose = slam2d::Rigid2d(slam2d::Vector2d(x, y), a);
    return o;
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace slam2dtest
