#pragma once
// A nearest-neighbour index over a growing list of planar points, for the sampling planners: a FLANN
// k-d tree over the points up to its last build, rebuilt when the count passes twice that number, and
// a linear scan over the points added since. Exact. Defined in prm_plan.cpp, the one unit of the
// planners that includes FLANN.
//
// Threading: one owner; no locks.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class PlanarIndex {
public:
    PlanarIndex();
    ~PlanarIndex();
    PlanarIndex(PlanarIndex const&) = delete;
    PlanarIndex& operator=(PlanarIndex const&) = delete;

    void clear();
    // Appends a point; its number is the count before the call.
    void add(point<double> const& p);
    size_t size() const;
    // The number of the nearest point (the first of equal ones); false when empty.
    bool nearest(point<double> const& p, size_t& index, double& distance) const;

private:
    struct Tree;
    std::vector<double> data_;  // x, y of every point
    std::unique_ptr<Tree> tree_;
    size_t built_{0};
};

YQ_ALGO_END
