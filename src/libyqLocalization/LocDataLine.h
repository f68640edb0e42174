#pragma once
// Text of the localization data log lines ("Odom: ", "Scan: ", "Intensity: ", "Scan1: "): the prefix
// followed by the values separated by single blanks, in the stream's default number format. The log
// replay tools read these lines back.

#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"

namespace locdata {

template <typename It>
std::string joined(std::string const& prefix, It begin, It end) {
    std::ostringstream out;
    out << prefix;
    bool first = true;
    for (It it = begin; it != end; ++it) {
        if (!first) out << ' ';
        out << *it;
        first = false;
    }
    return out.str();
}

inline std::string pointsLine(std::string const& prefix, std::vector<algo::point<double>> const& points) {
    std::vector<double> values;
    values.reserve(points.size() * 2);
    for (auto const& p : points) {
        values.push_back(p.x);
        values.push_back(p.y);
    }
    return joined(prefix, values.begin(), values.end());
}

}  // namespace locdata
