// Map limits, grid cells with their side tables, growth and cropping limits.
#include "yqSpool/slam2d/grid.h"

#include <algorithm>
#include <cmath>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_value.h"

namespace slam2d {

// Maps points to cells, keeps a 16-bit value per cell beside sparse hit and normal tables, and
// enlarges or crops the covered area. A table update queues the flat index of the cell it changed;
// FinishUpdate strips the marker from the queued cells and has to run before growth, which
// renumbers them. Growth is planned on the limits alone, then cells, side tables and known-cells
// box move by one common shift. Cropping reads that box, which table updates extend.
MapLimits::MapLimits(double resolution, Vector2d const& max, CellLimits const& cell_limits)
    : resolution_(resolution), max_(max), cell_limits_(cell_limits) {
    if (!(resolution_ > 0.)) LogUtils::Log(LOG_LEVEL_FATAL, "resolution_ > 0.");
    if (!(cell_limits.num_x_cells > 0.)) LogUtils::Log(LOG_LEVEL_FATAL, "cell_limits.num_x_cells > 0.");
    if (!(cell_limits.num_y_cells > 0.)) LogUtils::Log(LOG_LEVEL_FATAL, "cell_limits.num_y_cells > 0.");
}

int32_t MapLimits::RoundToIndexSlow(double v) {
    // Far outside any grid (or not a number): a cell that is surely outside, never undefined behaviour.
    if (!(std::fabs(v) < 9e18)) return -2147483647 - 1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(std::llround(v))));
}

Vector2f MapLimits::GetCellCenter(CellIndex const& cell) const {
    // The half cell leads from the cell's border to its middle: at resolution 0.05 with max (10,
    // 5), cell (0, 0) has its centre at (9.975, 4.975), and larger indices lie at smaller
    // coordinates.
    return Vector2f(static_cast<float>(max_.x - resolution_ * (cell.y + 0.5)),
                    static_cast<float>(max_.y - resolution_ * (cell.x + 0.5)));
}

// Keeps only the pointer to the cost table, so the table must outlive the grid. A non-positive
// cell count gives an empty cell vector instead of a huge size from the cast to size_t.
Grid::Grid(MapLimits const& limits, float min_correspondence_cost, float max_correspondence_cost,
           std::vector<float> const* value_to_correspondence_cost_table, float hit_probability,
           float miss_probability)
    : hit_probability_(hit_probability),
      miss_probability_(miss_probability),
      limits_(limits),
      correspondence_cost_cells_(
          limits.cell_limits().num_x_cells > 0 && limits.cell_limits().num_y_cells > 0
              ? static_cast<size_t>(limits.cell_limits().num_x_cells) * limits.cell_limits().num_y_cells
              : 0,
          kUnknownCorrespondenceValue),
      min_correspondence_cost_(min_correspondence_cost),
      max_correspondence_cost_(max_correspondence_cost),
      value_to_correspondence_cost_table_(value_to_correspondence_cost_table) {
    if (!(min_correspondence_cost_ < max_correspondence_cost_)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "min_correspondence_cost_ < max_correspondence_cost_");
    }
    float const hit_odds = Odds(hit_probability);
    float const miss_odds = Odds(miss_probability);
    // The threshold is the cost of a cell with the odds of one hit and three misses: probabilities
    // 0.55 and 0.49 give odds of about 1.222 * 0.887 = 1.084, probability 0.52 and cost 0.48.
    double const product = static_cast<double>(hit_odds) * std::pow(static_cast<double>(miss_odds), 3);
    inlier_cost_threshold_ = 1.f - ProbabilityFromOdds(static_cast<float>(product));
}

int32_t Grid::ToFlatIndex(CellIndex const& cell) const {
    if (!CheckReport(limits_.Contains(cell), "limits_.Contains(cell_index)")) {
        return -1;
    }
    return cell.x + cell.y * limits_.cell_limits().num_x_cells;
}

uint16_t Grid::GetHitCount(CellIndex const& cell) const {
    auto it = hit_counts_.find(CellKey(cell));
    return it == hit_counts_.end() ? 0 : it->second;
}

// A cell without an entry starts at 0, so its first call stores 1. The cell is not checked against
// the limits.
void Grid::SetHitCount(CellIndex const& cell) { ++hit_counts_[CellKey(cell)]; }

void Grid::SetHitCount(CellIndex const& cell, uint16_t count) { hit_counts_[CellKey(cell)] = count; }

NormalData const* Grid::GetNormal(CellIndex const& cell) const {
    auto it = normals_.find(CellKey(cell));
    // Points into the table itself: later insertions leave it valid, but a growth that moves the
    // cells replaces the table and the pointer dangles.
    return it == normals_.end() ? nullptr : &it->second;
}

NormalData* Grid::MutableNormal(CellIndex const& cell) {
    auto it = normals_.find(CellKey(cell));
    return it == normals_.end() ? nullptr : &it->second;
}

void Grid::SetNormal(CellIndex const& cell, NormalData const& normal) { normals_[CellKey(cell)] = normal; }

bool Grid::ApplyLookupTable(CellIndex const& cell, std::vector<uint16_t> const& table) {
    int32_t const flat = ToFlatIndex(cell);
    if (flat < 0) {
        return false;
    }
    // The old value serves as index and is below the marker here, so the table needs an entry for
    // each value up to 32767.
    return ApplyLookupTableInside(cell, table);
}

void Grid::FinishUpdate() {
    while (!update_indices_.empty()) {
        uint16_t& value = correspondence_cost_cells_[update_indices_.back()];
        // Without this test a queued value that carries no marker would wrap around in the
        // subtraction. A marked 32868 becomes 100.
        if (value >= kUpdateMarker) {
            value = static_cast<uint16_t>(value - kUpdateMarker);
        }
        update_indices_.pop_back();
    }
}

bool Grid::GrowLimits(Vector2f const& point) {
    return GrowLimits(point, &correspondence_cost_cells_, kUnknownCorrespondenceValue);
}

bool Grid::PlanGrowth(MapLimits const& limits, Vector2f const& point, MapLimits* grown, CellIndex* offset,
                      CellLimits* refused_at) {
    // A NaN coordinate maps to a cell outside every grid, so the loop below would keep doubling up
    // to the cap.
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // Each doubling puts the old cells in the middle of the new ones (offset by half the old size on
    // both axes); the plan sums those offsets so that the cells move once, to where the doublings one
    // by one would have put them.
    int64_t nx = limits.cell_limits().num_x_cells;
    int64_t ny = limits.cell_limits().num_y_cells;
    Vector2d max = limits.max();
    double const r = limits.resolution();
    int64_t x_offset = 0;
    int64_t y_offset = 0;
    bool grows = false;
    while (true) {
        CellIndex const c =
            MapLimits(r, max, CellLimits(static_cast<int32_t>(nx), static_cast<int32_t>(ny))).GetCellIndex(point);
        if (c.x >= 0 && c.y >= 0 && c.x < nx && c.y < ny) break;
        // Tests the size after the doubling, in 64 bits, before anything changes: 8192 x 8192 may
        // still double to exactly kMaxCells, 16384 x 16384 may not.
        if (nx <= 0 || ny <= 0 || 4 * nx * ny > kMaxCells) {
            if (refused_at) *refused_at = CellLimits(static_cast<int32_t>(nx), static_cast<int32_t>(ny));
            return false;
        }
        // Uses the sizes before doubling, with ny for map x because the axes are crossed. For 100
        // x 100 cells at 0.05 and max (5, 5), max becomes (7.5, 7.5) and old cell (0, 0) becomes
        // (50, 50), with its centre still at 4.975 on both axes.
        max = Vector2d(max.x + r * static_cast<double>(static_cast<int32_t>(ny / 2)),
                       max.y + r * static_cast<double>(static_cast<int32_t>(nx / 2)));
        x_offset += nx / 2;
        y_offset += ny / 2;
        nx *= 2;
        ny *= 2;
        grows = true;
    }
    // A grid of one cell doubles with no offset.
    *grown = grows ? MapLimits(r, max, CellLimits(static_cast<int32_t>(nx), static_cast<int32_t>(ny))) : limits;
    if (offset) *offset = CellIndex(static_cast<int32_t>(x_offset), static_cast<int32_t>(y_offset));
    return true;
}

bool Grid::GrowLimits(Vector2f const& point, std::vector<uint16_t>* cells, uint16_t unknown_value) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        LogUtils::Log(LOG_LEVEL_ERROR, "栅格扩展的点无效, 拒绝扩展");
        return false;
    }
    if (!SLAM2D_CHECK(update_indices_.empty())) {
        // The pending flat indices would point at other cells after growth: end the cycle first.
        FinishUpdate();
    }
    // Plan the growth first, so that a refused growth leaves the grid as it was; the cells, side
    // tables and box then move once.
    MapLimits new_limits;
    CellIndex shift;
    CellLimits refused_at;
    if (!PlanGrowth(limits_, point, &new_limits, &shift, &refused_at)) {
        SLAM2D_LOG(LOG_LEVEL_ERROR, "栅格扩展超过上限, 拒绝扩展. point: " << point.x << ", " << point.y
                                                                          << " cells: " << refused_at.num_x_cells
                                                                          << " x " << refused_at.num_y_cells);
        return false;
    }
    int64_t const nx = new_limits.cell_limits().num_x_cells;
    int64_t const ny = new_limits.cell_limits().num_y_cells;
    int32_t const old_nx = limits_.cell_limits().num_x_cells;
    int32_t const old_ny = limits_.cell_limits().num_y_cells;
    if (nx == old_nx && ny == old_ny) return true;
    int32_t const dx = shift.x;
    int32_t const dy = shift.y;
    std::vector<uint16_t> new_cells(static_cast<size_t>(nx) * static_cast<size_t>(ny), unknown_value);
    for (int32_t y = 0; y < old_ny; ++y) {
        uint16_t const* const from = cells->data() + static_cast<size_t>(y) * old_nx;
        // Old row y lands in row y + dy from column dx on. From 2 x 2 to 4 x 4 with shift (1, 1),
        // the row at flat index 2 goes to 1 + 2 * 4 = 9.
        std::copy(from, from + old_nx, new_cells.data() + static_cast<size_t>(dx) + static_cast<size_t>(y + dy) * nx);
    }
    // The keys hold cell coordinates, so each entry needs a new key. One shift for all keeps
    // different cells apart, and no entry overwrites another.
    std::unordered_map<int64_t, uint16_t> new_hits;
    new_hits.reserve(hit_counts_.size());
    for (auto const& kv : hit_counts_) {
        CellIndex const old = CellFromKey(kv.first);
        new_hits[CellKey(CellIndex(old.x + dx, old.y + dy))] = kv.second;
    }
    std::unordered_map<int64_t, NormalData> new_normals;
    new_normals.reserve(normals_.size());
    for (auto const& kv : normals_) {
        CellIndex const old = CellFromKey(kv.first);
        new_normals[CellKey(CellIndex(old.x + dx, old.y + dy))] = kv.second;
    }
    // Everything that allocates is finished here, so running out of memory earlier leaves cells,
    // side tables and limits consistent with each other.
    hit_counts_.swap(new_hits);
    normals_.swap(new_normals);
    cells->swap(new_cells);
    limits_ = new_limits;
    // An empty box holds the extreme int32 values, and shifting its min would overflow.
    if (!known_cells_box_.empty()) {
        known_cells_box_.min = known_cells_box_.min + CellIndex(dx, dy);
        known_cells_box_.max = known_cells_box_.max + CellIndex(dx, dy);
    }
    return true;
}

void Grid::ComputeCroppedLimits(CellIndex* offset, CellLimits* limits) const {
    // One cell rather than none keeps the counts positive, as MapLimits requires. Otherwise the
    // inclusive box adds 1 per axis: min (3, 4) and max (7, 4) give 5 x 1.
    if (known_cells_box_.empty()) {
        *offset = CellIndex(0, 0);
        *limits = CellLimits(1, 1);
        return;
    }
    *offset = known_cells_box_.min;
    *limits = CellLimits(known_cells_box_.max.x - known_cells_box_.min.x + 1,
                         known_cells_box_.max.y - known_cells_box_.min.y + 1);
}

MapLimits Grid::ComputeCroppedMapLimits(CellIndex* offset) const {
    CellLimits cell_limits;
    ComputeCroppedLimits(offset, &cell_limits);
    double const resolution = limits_.resolution();
    // Crossed axes again: with max (5, 5), resolution 0.05 and offset (20, 40), the new max is (3,
    // 4), so cropped cell (0, 0) covers the same ground as old cell (20, 40).
    Vector2d const max(limits_.max().x - resolution * offset->y, limits_.max().y - resolution * offset->x);
    return MapLimits(resolution, max, cell_limits);
}

}  // namespace slam2d
