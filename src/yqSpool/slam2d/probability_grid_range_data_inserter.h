#pragma once
// Writes one scan into a probability grid: cells hit become more likely occupied (and count the hit);
// known cells crossed by a beam become less likely occupied; unknown cells along a beam stay unknown.
// Immutable after construction; may be shared. Insert must not run concurrently with any other
// access to the grid it writes.

#include <cstdint>
#include <vector>

#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

class Grid;

// The box of the scan's origin, returns and misses; false where any of them is not finite (Insert
// refuses such a scan).
bool RangeDataBox(RangeData const& range_data, Vector2f* lo, Vector2f* hi);

struct ProbabilityGridRangeDataInserterParams {
    double hit_probability{0.55};
    double miss_probability{0.49};
    bool insert_free_space{true};
};

class ProbabilityGridRangeDataInserter {
public:
    static constexpr int kSubpixelScale = 1000;
    // How far past the scan's box the grid is grown for, on both corners.
    static constexpr float kGrowthMargin = 1e-6f;

    explicit ProbabilityGridRangeDataInserter(ProbabilityGridRangeDataInserterParams const& params);

    // Grows the grid to hold the scan, then applies hits, hit counts and beams. False (with a log
    // line, grid untouched) when the grid is missing or the scan cannot be held (non-finite points,
    // or growth beyond the grid's cell bound).
    bool Insert(RangeData const& range_data, Grid* grid) const;

    ProbabilityGridRangeDataInserterParams const& params() const { return params_; }

private:
    ProbabilityGridRangeDataInserterParams params_;
    std::vector<uint16_t> hit_table_;
    std::vector<uint16_t> miss_table_;
};

}  // namespace slam2d
