#pragma once
// Text of the localization data log lines ("Odom: ", "Scan: ", "Intensity: ", "Scan1: "): the prefix
// followed by the values separated by single blanks, in the stream's default number format. The log
// replay tools read these lines back.

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"

namespace locdata {

// One value in the stream's default number format. A double goes through std::to_chars in general form
// with six significant digits, which writes exactly what the stream writes (printf's "%g" in the C
// locale: "0.1", "1e-05", "inf", "-nan") without building a stream per line: these lines are written
// for every point of every frame, and the stream's formatting was most of their cost.
inline void appendValue(std::string& out, double v) {
    char buf[32];
    auto const r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

template <typename T>
void appendValue(std::string& out, T const& v) {
    std::ostringstream s;
    s << v;
    out += s.str();
}

template <typename It>
std::string joined(std::string const& prefix, It begin, It end) {
    std::string out = prefix;
    bool first = true;
    for (It it = begin; it != end; ++it) {
        if (!first) out += ' ';
        appendValue(out, *it);
        first = false;
    }
    return out;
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
