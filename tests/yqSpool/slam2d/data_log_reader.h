#pragma once
// Reads the map builder's data log "slam.2d" back into the inputs it records, in file order: every
// odometry sample given to the front end ("<ms> Odom: x y angle vx vy w") and every scan that became a
// node ("<ms> Scan: x1 y1 x2 y2 ..."). A line that does not parse is counted and skipped.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "yqSpool/slam2d/range_data.h"

namespace slam2dtest {

struct DataLogEntry {
    bool is_scan{false};
    slam2d::OdometryData odometry;
    slam2d::TimedPointCloudData scan;
};

struct DataLog {
    std::vector<DataLogEntry> entries;
    size_t bad_lines{0};
};

inline bool ParseDataLogLine(std::string const& line, DataLogEntry* entry) {
    std::istringstream in(line);
    uint64_t time = 0;
    std::string kind;
    if (!(in >> time >> kind)) return false;
    if (kind == "Odom:") {
        slam2d::OdometryData& o = entry->odometry;
        o.time = time;
        if (!(in >> o.pose.translation.x >> o.pose.translation.y >> o.pose.angle >> o.velocity[0] >> o.velocity[1] >>
              o.velocity[2])) {
            return false;
        }
        std::string rest;
        if (in >> rest) return false;
        entry->is_scan = false;
        return true;
    }
    if (kind == "Scan:") {
        slam2d::TimedPointCloudData& s = entry->scan;
        s.time = time;
        s.ranges.clear();
        double x = 0, y = 0;
        while (in >> x) {
            if (!(in >> y)) return false;
            s.ranges.push_back({slam2d::Vector2f(static_cast<float>(x), static_cast<float>(y)), 0.0});
        }
        if (!in.eof()) return false;
        entry->is_scan = true;
        return true;
    }
    return false;
}

// False when the file cannot be opened.
inline bool ReadDataLog(std::string const& path, DataLog* log) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        DataLogEntry entry;
        if (ParseDataLogLine(line, &entry)) {
            log->entries.push_back(std::move(entry));
        } else {
            ++log->bad_lines;
        }
    }
    return true;
}

}  // namespace slam2dtest
