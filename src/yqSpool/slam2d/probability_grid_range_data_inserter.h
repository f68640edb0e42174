#pragma once
// Writes one scan into a probability grid: cells hit become more likely occupied (and count the hit);
// known cells crossed by a beam become less likely occupied; unknown cells along a beam stay unknown.
// Immutable after construction; may be shared. Insert must not run concurrently with any other
// access to the grid it writes.

#include <cstdint>
#include <vector>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

// The box of the scan's origin, returns and misses; false where any of them is not finite (Insert
// refuses such a scan).
bool RangeDataBox(RangeData const& range_data, Vector2f* lo, Vector2f* hi);

// The blocks of 8 x 8 cells of a grid of `limits` that may hold a known cell. A beam passes over the
// other blocks without reading their cells, which is exact as long as every cell that is or becomes
// known while the blocks are used lies in a flagged block.
struct KnownBlocks {
    static constexpr int kShift = 3;
    MapLimits limits;
    int32_t blocks_x{0};
    std::vector<uint8_t> flags;  // (x >> kShift) + (y >> kShift) * blocks_x, for cells inside the limits

    bool MayHoldKnown(CellIndex const& cell) const {
        return flags[static_cast<size_t>(cell.x >> kShift) + static_cast<size_t>(cell.y >> kShift) * blocks_x] != 0;
    }
    // True when the blocks were made for a grid of these limits.
    bool Fit(MapLimits const& grid_limits) const;
};

struct ProbabilityGridRangeDataInserterParams {
    double hit_probability{0.55};
    double miss_probability{0.49};
    bool insert_free_space{true};
};

class ProbabilityGridRangeDataInserter {
public:
    static constexpr int kSubpixelScale = 1000;

    explicit ProbabilityGridRangeDataInserter(ProbabilityGridRangeDataInserterParams const& params);

    // Grows the grid to hold the scan, then applies hits, hit counts and beams. False (with a log
    // line, grid untouched) when the grid is missing or the scan cannot be held (non-finite points,
    // or growth beyond the grid's cell bound).
    // With `known`, made for the grid's limits after its growth, beams read only the cells of its
    // flagged blocks (blocks made for other limits are not used).
    bool Insert(RangeData const& range_data, Grid* grid, KnownBlocks const* known = nullptr) const;

    // The blocks of every cell inside `limits` that the returns of `scans` hit, as Insert places
    // them: with no other known cell in the grid, the blocks for inserting all of them into a grid of
    // these limits that does not grow.
    static KnownBlocks HitBlocks(std::vector<RangeData> const& scans, MapLimits const& limits);

    ProbabilityGridRangeDataInserterParams const& params() const { return params_; }

private:
    ProbabilityGridRangeDataInserterParams params_;
    std::vector<uint16_t> hit_table_;
    std::vector<uint16_t> miss_table_;
};

}  // namespace slam2d
