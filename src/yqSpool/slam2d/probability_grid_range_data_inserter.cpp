// Range-data insertion into probability grids.
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"

#include <algorithm>
#include <cmath>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/ray_to_pixel_mask.h"

namespace slam2d {

bool RangeDataBox(RangeData const& range_data, Vector2f* lo, Vector2f* hi) {
    Vector2f const origin(static_cast<float>(range_data.origin.x), static_cast<float>(range_data.origin.y));
    *lo = origin;
    *hi = origin;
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

namespace {

// The subpixel lattice Insert traces beams on.
MapLimits SuperscaledLimits(MapLimits const& limits) {
    int const scale = ProbabilityGridRangeDataInserter::kSubpixelScale;
    return MapLimits(limits.resolution() / scale, limits.max(),
                     CellLimits(limits.cell_limits().num_x_cells * scale, limits.cell_limits().num_y_cells * scale));
}

// The cell of a subpixel index, as Insert takes it for a hit.
CellIndex CellOfSubpixel(CellIndex const& scaled) {
    int const scale = ProbabilityGridRangeDataInserter::kSubpixelScale;
    return CellIndex(scaled.x / scale, scaled.y / scale);
}

}  // namespace

bool KnownBlocks::Fit(MapLimits const& grid_limits) const {
    return grid_limits.resolution() == limits.resolution() && grid_limits.max().x == limits.max().x &&
           grid_limits.max().y == limits.max().y &&
           grid_limits.cell_limits().num_x_cells == limits.cell_limits().num_x_cells &&
           grid_limits.cell_limits().num_y_cells == limits.cell_limits().num_y_cells;
}

KnownBlocks ProbabilityGridRangeDataInserter::HitBlocks(std::vector<RangeData> const& scans, MapLimits const& limits) {
    KnownBlocks blocks;
    blocks.limits = limits;
    CellLimits const& cells = limits.cell_limits();
    int32_t const blocks_y = ((cells.num_y_cells > 0 ? cells.num_y_cells : 0) + 7) >> KnownBlocks::kShift;
    blocks.blocks_x = ((cells.num_x_cells > 0 ? cells.num_x_cells : 0) + 7) >> KnownBlocks::kShift;
    blocks.flags.assign(static_cast<size_t>(blocks.blocks_x) * static_cast<size_t>(blocks_y), 0);
    MapLimits const superscaled = SuperscaledLimits(limits);
    for (RangeData const& scan : scans) {
        for (auto const& hit : scan.returns) {
            CellIndex const cell = CellOfSubpixel(superscaled.GetCellIndex(hit.position));
            if (!limits.Contains(cell)) continue;
            blocks.flags[static_cast<size_t>(cell.x >> KnownBlocks::kShift) +
                         static_cast<size_t>(cell.y >> KnownBlocks::kShift) * blocks.blocks_x] = 1;
        }
    }
    return blocks;
}

ProbabilityGridRangeDataInserter::ProbabilityGridRangeDataInserter(
    ProbabilityGridRangeDataInserterParams const& params)
    : params_(params),
      hit_table_(
          ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(static_cast<float>(params.hit_probability)))),
      miss_table_(ComputeLookupTableToApplyCorrespondenceCostOdds(
          Odds(static_cast<float>(params.miss_probability)))) {}

bool ProbabilityGridRangeDataInserter::Insert(RangeData const& range_data, Grid* grid, KnownBlocks const* known) const {
    ProbabilityGrid* const probability_grid = dynamic_cast<ProbabilityGrid*>(grid);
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
    if (!grid->GrowLimits(Vector2f(lo.x - 1e-6f, lo.y - 1e-6f)) ||
        !grid->GrowLimits(Vector2f(hi.x + 1e-6f, hi.y + 1e-6f))) {
        LogUtils::Log(LOG_LEVEL_ERROR, "栅格无法容纳该帧激光数据, 拒绝插入.");
        return false;
    }
    MapLimits const& limits = grid->limits();
    MapLimits const superscaled = SuperscaledLimits(limits);
    CellIndex const begin = superscaled.GetCellIndex(origin);
    if (known && !known->Fit(limits)) known = nullptr;

    std::vector<CellIndex> ends;
    ends.reserve(range_data.returns.size());
    for (auto const& hit : range_data.returns) {
        CellIndex const end = superscaled.GetCellIndex(hit.position);
        ends.push_back(end);
        CellIndex const cell = CellOfSubpixel(end);
        grid->ApplyLookupTable(cell, hit_table_);
        grid->SetHitCount(cell);
    }
    if (params_.insert_free_space) {
        // A subpixel index whose cell lies inside the limits (both not negative, so the division is
        // the floor the beam tracing takes).
        CellLimits const& cells = limits.cell_limits();
        auto const inside = [&](CellIndex const& scaled) {
            return scaled.x >= 0 && scaled.y >= 0 && scaled.x / kSubpixelScale < cells.num_x_cells &&
                   scaled.y / kSubpixelScale < cells.num_y_cells;
        };
        bool const begin_inside = inside(begin);
        // The cells of each beam as RayToPixelMask lists them, without the list.
        auto castRay = [&](CellIndex const& end) {
            if (begin_inside && inside(end)) {
                // Every cell of the beam lies between the cells of its two ends, so inside the limits.
                if (known) {
                    ForEachRayPixel(
                        begin, end, kSubpixelScale, [&](CellIndex const& cell) __attribute__((always_inline)) {
                            if (known->MayHoldKnown(cell)) grid->ApplyLookupTableToKnownInside(cell, miss_table_);
                        });
                    return;
                }
                ForEachRayPixel(
                    begin, end, kSubpixelScale, [&](CellIndex const& cell) __attribute__((always_inline)) {
                        grid->ApplyLookupTableToKnownInside(cell, miss_table_);
                    });
                return;
            }
            ForEachRayPixel(
                begin, end, kSubpixelScale, [&](CellIndex const& cell) __attribute__((always_inline)) {
                    if (limits.Contains(cell) && (!known || known->MayHoldKnown(cell)) && grid->IsKnown(cell)) {
                        grid->ApplyLookupTableInside(cell, miss_table_);
                    }
                });
        };
        for (CellIndex const& end : ends) {
            castRay(end);
        }
        for (auto const& miss : range_data.misses) {
            castRay(superscaled.GetCellIndex(miss.position));
        }
    }
    grid->FinishUpdate();
    return true;
}

}  // namespace slam2d
