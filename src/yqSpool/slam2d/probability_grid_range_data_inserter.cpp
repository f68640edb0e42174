// Range-data insertion into probability grids.
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"

#include <algorithm>
#include <cmath>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/ray_to_pixel_mask.h"

namespace slam2d {

// Writes a scan into a probability grid in three stages: check and measure its points, grow the
// grid to hold them, then apply hits followed by beams. Scans with non-finite points are refused
// before the grid is touched. RangeDataBox supplies both that verdict and the corners to grow for.
// Beams are traced in indices a thousand times finer than the cells, and the odds tables are
// computed once at construction and only read afterwards.
bool RangeDataBox(RangeData const& range_data, Vector2f* lo, Vector2f* hi) {
    Vector2f const origin(static_cast<float>(range_data.origin.x), static_cast<float>(range_data.origin.y));
    *lo = origin;
    *hi = origin;
    // Finiteness is tracked apart from the box because the box can hide it: std::min(lo->x, NaN)
    // returns lo->x, so a NaN point would leave the corners looking normal.
    bool finite = std::isfinite(origin.x) && std::isfinite(origin.y);
    for (PointCloud const* cloud : {&range_data.returns, &range_data.misses}) {
        for (auto const& p : *cloud) {
            finite = finite && std::isfinite(p.position.x) && std::isfinite(p.position.y);
            *lo = Vector2f(std::min(lo->x, p.position.x), std::min(lo->y, p.position.y));
            *hi = Vector2f(std::max(hi->x, p.position.x), std::max(hi->y, p.position.y));
        }
    }
    return finite;
}

// Each table applies a fixed odds factor. The default hit probability 0.55 gives 0.55 / 0.45,
// about 1.22, which raises a cell; the miss probability 0.49 gives 0.49 / 0.51, about 0.96, which
// lowers it slightly.
ProbabilityGridRangeDataInserter::ProbabilityGridRangeDataInserter(
    ProbabilityGridRangeDataInserterParams const& params)
    : params_(params),
      hit_table_(
          ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(static_cast<float>(params.hit_probability)))),
      miss_table_(ComputeLookupTableToApplyCorrespondenceCostOdds(
          Odds(static_cast<float>(params.miss_probability)))) {}

bool ProbabilityGridRangeDataInserter::Insert(RangeData const& range_data, Grid* grid) const {
    ProbabilityGrid* const probability_grid = dynamic_cast<ProbabilityGrid*>(grid);
    // The cast gives null for a missing grid and for a grid of another type; both are refused.
    if (!SLAM2D_CHECK(probability_grid != nullptr)) {
        return false;
    }
    Vector2f const origin(static_cast<float>(range_data.origin.x), static_cast<float>(range_data.origin.y));
    Vector2f lo, hi;
    if (!RangeDataBox(range_data, &lo, &hi)) {
        LogUtils::Log(LOG_LEVEL_ERROR, "插入的激光数据含有无效点, 拒绝插入.");
        return false;
    }
    // Both corners are grown for before any cell is written, so a refused growth leaves no half scan.
    if (!grid->GrowLimits(Vector2f(lo.x - kGrowthMargin, lo.y - kGrowthMargin)) ||
        !grid->GrowLimits(Vector2f(hi.x + kGrowthMargin, hi.y + kGrowthMargin))) {
        LogUtils::Log(LOG_LEVEL_ERROR, "栅格无法容纳该帧激光数据, 拒绝插入.");
        return false;
    }
    // The limits are read after the growth, since the fine grid below is derived from their size
    // and corner.
    MapLimits const& limits = grid->limits();
    // Same corner, cells a thousand times smaller. A fine index of 12345 belongs to cell 12, as
    // 12345 / 1000 is 12.
    MapLimits const superscaled(limits.resolution() / kSubpixelScale, limits.max(),
                                CellLimits(limits.cell_limits().num_x_cells * kSubpixelScale,
                                           limits.cell_limits().num_y_cells * kSubpixelScale));
    CellIndex const begin = superscaled.GetCellIndex(origin);

    // The hits' fine indices are kept for the beams. All hits go in before any beam is traced:
    // beams change known cells only, so what they find known depends on the hits already written.
    std::vector<CellIndex> ends;
    ends.reserve(range_data.returns.size());
    for (auto const& hit : range_data.returns) {
        CellIndex const end = superscaled.GetCellIndex(hit.position);
        ends.push_back(end);
        CellIndex const cell(end.x / kSubpixelScale, end.y / kSubpixelScale);
        grid->ApplyLookupTable(cell, hit_table_);
        grid->SetHitCount(cell);
    }
    if (params_.insert_free_space) {
        // A subpixel index whose cell lies inside the limits (both not negative, so the division is
        // the floor the beam tracing takes).
        CellLimits const& cells = limits.cell_limits();
        auto const inside = [&](CellIndex const& scaled) {
            // The sign has to be tested before the division, which rounds towards zero: -500 /
            // 1000 is 0 and would pass for the first cell.
            return scaled.x >= 0 && scaled.y >= 0 && scaled.x / kSubpixelScale < cells.num_x_cells &&
                   scaled.y / kSubpixelScale < cells.num_y_cells;
        };
        // All beams start at the scan's origin, so this is worked out once.
        bool const begin_inside = inside(begin);
        // The cells of each beam as RayToPixelMask lists them, without the list.
        auto castRay = [&](CellIndex const& end) {
            if (begin_inside && inside(end)) {
                // Every cell of the beam lies between the cells of its two ends, so inside the limits.
                ForEachRayPixel(
                    begin, end, kSubpixelScale, [&](CellIndex const& cell) __attribute__((always_inline)) {
                        grid->ApplyLookupTableToKnownInside(cell, miss_table_);
                    });
                return;
            }
            ForEachRayPixel(
                begin, end, kSubpixelScale, [&](CellIndex const& cell) __attribute__((always_inline)) {
                    // With an end outside, the beam may cross cells the grid does not hold, so the
                    // limits are tested before the cell is read.
                    if (limits.Contains(cell) && grid->IsKnown(cell)) {
                        grid->ApplyLookupTableInside(cell, miss_table_);
                    }
                });
        };
        for (CellIndex const& end : ends) {
            castRay(end);
        }
        // Misses lower the cells along their beams but mark no hit at their ends.
        for (auto const& miss : range_data.misses) {
            castRay(superscaled.GetCellIndex(miss.position));
        }
    }
    // Reached only when the scan was written; every refusal above returns before a cell changes.
    // It also runs when free space is not inserted.
    grid->FinishUpdate();
    return true;
}

}  // namespace slam2d
