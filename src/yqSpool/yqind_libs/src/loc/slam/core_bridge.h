#pragma once
// Private to the navigation library's .cpp files: conversions between its plane records and those of
// the algorithm foundation, whose filters, normals, coarse matcher, ray walk and line extractor the
// library runs. The records have the same fields; the conversions copy them (a few microseconds for a
// scan). Not for public headers: it pulls in the foundation's geometry header.

#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

#include "algo/foundation/utils.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {
namespace core_bridge {

inline bool finitePoint(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

template <typename T>
std::vector<::algo::point<T>> toCore(std::vector<point<T>> const& list) {
    std::vector<::algo::point<T>> out;
    out.reserve(list.size());
    for (auto const& p : list) out.emplace_back(p.x, p.y);
    return out;
}

template <typename T>
std::vector<point<T>> fromCore(std::vector<::algo::point<T>> const& list) {
    std::vector<point<T>> out;
    out.reserve(list.size());
    for (auto const& p : list) out.emplace_back(p.x, p.y);
    return out;
}

// The list without its points of a non-finite coordinate, for the foundation; one line on standard
// output names the operation and the count when any were left out.
inline ::algo::PointList toCoreFinite(PointList const& list, char const* operation) {
    ::algo::PointList out;
    out.reserve(list.size());
    for (auto const& p : list)
        if (finitePoint(p.x, p.y)) out.emplace_back(p.x, p.y);
    if (out.size() != list.size())
        std::cout << "WARN: " << operation << ", " << list.size() - out.size() << " non-finite points dropped."
                  << std::endl;
    return out;
}

inline ::algo::Range2D toCore(Range2D const& r) {
    ::algo::Range2D out;
    out.xmin = r.xmin;
    out.xmax = r.xmax;
    out.ymin = r.ymin;
    out.ymax = r.ymax;
    return out;
}

}  // namespace core_bridge
}  // namespace yqind_libs
