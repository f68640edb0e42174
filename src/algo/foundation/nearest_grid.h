#pragma once
// An exact nearest-point index over a fixed set of 2-D single-precision points, faster than the k-d
// tree for a set that is queried many times (the map's points): the points are sorted into square
// buckets and a query reads the buckets around it in rings until no farther bucket can hold a point as
// near as the best one found.
//
// It answers only where its answer is the k-d tree's: squared distances are computed as the tree's
// leaf scan does (single precision, (px - qx)^2 then + (py - qy)^2), and a query whose least distance
// is shared by two or more points (the tree's pick among them follows its own traversal), a query that
// is not finite or lies far outside the points, gives kAskTree. The bounds on unread buckets carry a
// margin far wider than the rounding of those sums, so no point nearer than the answer is ever skipped.
// Threading: build on one thread; queries only read and may run on several threads at once.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class NearestGrid {
public:
    static constexpr int kAskTree = -1;   // no answer here: ask the k-d tree
    static constexpr int kNoneBelow = -2; // no point lies under the bound (nearestBelow)

    // Sorts `count` points (x, y pairs at xy[2i], xy[2i + 1]) into buckets of `cell` metres, widened
    // so that the buckets stay within a few per point. Non-finite points are left out (the tree never
    // names them as nearest to a finite query either). An empty or refused set answers kAskTree.
    void build(float const* xy, int count, double cell);
    bool empty() const { return cells_x_ == 0; }
    double cell() const { return cell_; }

    // The index of the point nearest to (qx, qy) with its squared distance in s, or kAskTree.
    int nearest(float qx, float qy, float& s) const;
    // As nearest where the least squared distance is under `bound` (compared in double); kNoneBelow
    // when no point's squared distance is under it (s is then not written); or kAskTree.
    int nearestBelow(float qx, float qy, double bound, float& s) const;

private:
    int search(float qx, float qy, double bound, float& s) const;

    double origin_x_{0.0}, origin_y_{0.0}, cell_{0.0}, inv_cell_{0.0};
    int cells_x_{0}, cells_y_{0};
    std::vector<uint32_t> start_;  // bucket b holds sorted points start_[b] .. start_[b + 1] - 1
    std::vector<float> xy_;        // the points in bucket order
    std::vector<int> index_;       // their positions in the caller's list
};

YQ_ALGO_END
