#pragma once
// Map geometry and the occupancy grid base of the mapping engine.
//
// Axis convention: the cell x index runs against map y, the cell y index against map x; max_ is the
// map corner with the largest x and y. A grid stores a bounded correspondence cost (1 - occupancy)
// per cell as a 16-bit value (probability_value.h), plus two sparse side tables keyed by cell: a hit
// count and a surface-normal record. Both survive growth and cropping.
//
// Threading: no lock. Insertion, growth, update cycles and cropping run on the thread that inserts;
// a grid must not be read elsewhere while it is written (a finished submap's grid is no longer
// written).

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

struct CellLimits {
    int32_t num_x_cells{0};
    int32_t num_y_cells{0};
    CellLimits() = default;
    CellLimits(int32_t x, int32_t y) : num_x_cells(x), num_y_cells(y) {}
};

class MapLimits {
public:
    MapLimits() = default;
    // Reports a non-positive resolution or cell count (and stores them unchanged).
    MapLimits(double resolution, Vector2d const& max, CellLimits const& cell_limits);

    double resolution() const { return resolution_; }
    Vector2d const& max() const { return max_; }
    CellLimits const& cell_limits() const { return cell_limits_; }

    // The cell of a point, rounding half away from zero; may lie outside. Inline: the scan matchers
    // call it for every point of every rotation they try.
    CellIndex GetCellIndex(Vector2f const& point) const {
        double const fx = (max_.y - static_cast<double>(point.y)) / resolution_ - 0.5;
        double const fy = (max_.x - static_cast<double>(point.x)) / resolution_ - 0.5;
        return CellIndex(RoundToIndex(fx), RoundToIndex(fy));
    }
    // GetCellIndex with the divisions by the resolution replaced by products with `inverse_resolution`
    // (1 / resolution). Such a product lies within 1e-7 of the quotient, so both fall between the
    // same two whole numbers, which are the cell borders, unless the product lies within 1e-6 of one:
    // there, and far off the grid, GetCellIndex itself decides. The cell is always GetCellIndex's.
    CellIndex GetCellIndexByProduct(Vector2f const& point, double inverse_resolution) const {
        double const qx = (max_.y - static_cast<double>(point.y)) * inverse_resolution;
        double const qy = (max_.x - static_cast<double>(point.x)) * inverse_resolution;
        int32_t x = 0, y = 0;
        // Both tested without a jump between them: the border case is rare, the jump per test is not.
        bool const away = FloorAwayFromBorder(qx, &x) & FloorAwayFromBorder(qy, &y);
        if (!away) return GetCellIndex(point);
        return CellIndex(x, y);
    }
    // The map position of the cell's centre.
    Vector2f GetCellCenter(CellIndex const& cell) const;
    bool Contains(CellIndex const& cell) const {
        return cell.x >= 0 && cell.y >= 0 && cell.x < cell_limits_.num_x_cells &&
               cell.y < cell_limits_.num_y_cells;
    }

private:
    // Half away from zero, as llround, without the library call where the value is well inside int64.
    static int32_t RoundToIndex(double v) {
        if (!(v > -4e15 && v < 4e15)) return RoundToIndexSlow(v);
        int64_t i = static_cast<int64_t>(v);  // towards zero
        double const rest = v - static_cast<double>(i);
        // Without branches: the side a point falls to is as good as random, and a mispredicted jump
        // per coordinate costs the scan matchers more than the arithmetic.
        i += static_cast<int64_t>(rest >= 0.5) - static_cast<int64_t>(rest <= -0.5);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    }
    static int32_t RoundToIndexSlow(double v);
    // floor(q) where q lies over 1e-6 from every whole number and within 1e8 of zero: then the cell
    // of q - 0.5, rounded half away from zero, is floor(q).
    static bool FloorAwayFromBorder(double q, int32_t* floor) {
        bool const in_range = (q > -1e8) & (q < 1e8);  // false for what is not a number
        double const safe = in_range ? q : 0.5;
        int32_t const t = static_cast<int32_t>(safe);       // towards zero
        double const rest = safe - static_cast<double>(t);  // in (-1, 1), exact
        bool const negative = rest < 0.0;
        double const above = negative ? rest + 1.0 : rest;
        *floor = t - static_cast<int32_t>(negative);
        return in_range & (above > 1e-6) & (above < 1.0 - 1e-6);
    }

    double resolution_{0.0};
    Vector2d max_;
    CellLimits cell_limits_;
};

// 0 nothing recorded; 1 one normal direction in normal_angle; 2 opposing normals seen (angle 0).
struct NormalData {
    float normal_angle{0.f};
    int32_t state{0};
};

// Inclusive box of cells; empty when max < min on an axis.
struct CellBox {
    CellIndex min{2147483647, 2147483647};
    CellIndex max{-2147483647 - 1, -2147483647 - 1};
    bool empty() const { return max.x < min.x || max.y < min.y; }
    void extend(CellIndex const& c) {
        min.x = c.x < min.x ? c.x : min.x;
        min.y = c.y < min.y ? c.y : min.y;
        max.x = c.x > max.x ? c.x : max.x;
        max.y = c.y > max.y ? c.y : max.y;
    }
};

inline int64_t CellKey(CellIndex const& c) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(c.x)) << 32) +
           static_cast<int64_t>(c.y);
}

// The cell of a key: the low 32 bits are y (signed), the rest is x.
inline CellIndex CellFromKey(int64_t key) {
    int32_t const y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(key)));
    int32_t const x = static_cast<int32_t>((key - y) >> 32);
    return CellIndex(x, y);
}

class Grid {
public:
    // A grid never grows beyond this many cells (about 640 m x 640 m at 5 cm); growth that would pass
    // it is refused, so an odometry jump cannot exhaust memory.
    static constexpr int64_t kMaxCells = int64_t{1} << 28;

    Grid(MapLimits const& limits, float min_correspondence_cost, float max_correspondence_cost,
         std::vector<float> const* value_to_correspondence_cost_table, float hit_probability,
         float miss_probability);
    virtual ~Grid() = default;

    MapLimits const& limits() const { return limits_; }
    float hit_probability() const { return hit_probability_; }
    float miss_probability() const { return miss_probability_; }
    float GetMinCorrespondenceCost() const { return min_correspondence_cost_; }
    float GetMaxCorrespondenceCost() const { return max_correspondence_cost_; }
    float inlier_cost_threshold() const { return inlier_cost_threshold_; }
    CellBox const& known_cells_box() const { return known_cells_box_; }

    // max correspondence cost outside the limits, else the cost of the cell's value.
    float GetCorrespondenceCost(CellIndex const& cell) const {
        if (!limits_.Contains(cell)) return max_correspondence_cost_;
        return (*value_to_correspondence_cost_table_)
            [correspondence_cost_cells_[cell.x + cell.y * limits_.cell_limits().num_x_cells]];
    }
    // The correspondence cost of a raw cell value.
    float CorrespondenceCostOfValue(uint16_t value) const { return (*value_to_correspondence_cost_table_)[value]; }
    // The table behind CorrespondenceCostOfValue: one entry per raw value (65536 of them).
    float const* correspondence_cost_table() const { return value_to_correspondence_cost_table_->data(); }
    // The raw value of a cell inside the limits; 0 (unknown) outside.
    uint16_t GetValue(CellIndex const& cell) const {
        if (!limits_.Contains(cell)) return 0;  // kUnknownCorrespondenceValue
        return correspondence_cost_cells_[cell.x + cell.y * limits_.cell_limits().num_x_cells];
    }
    bool IsKnown(CellIndex const& cell) const { return GetValue(cell) != 0; }

    // x + y * num_x_cells; -1 with a check line for a cell outside the limits.
    // The cell values, row by row (x fastest), for readers that scan many cells of a known box.
    std::vector<uint16_t> const& correspondence_cost_cells() const { return correspondence_cost_cells_; }
    int32_t ToFlatIndex(CellIndex const& cell) const;

    uint16_t GetHitCount(CellIndex const& cell) const;
    void SetHitCount(CellIndex const& cell);  // +1, wrapping at 65536
    void SetHitCount(CellIndex const& cell, uint16_t count);
    // The normal record of a cell, or null.
    NormalData const* GetNormal(CellIndex const& cell) const;
    NormalData* MutableNormal(CellIndex const& cell);
    void SetNormal(CellIndex const& cell, NormalData const& normal);
    std::unordered_map<int64_t, NormalData> const& normals() const { return normals_; }
    std::unordered_map<int64_t, uint16_t> const& hit_counts() const { return hit_counts_; }

    // Ends the update cycle: removes the update marker from every cell marked since the last call.
    void FinishUpdate();
    // Doubles the grid until it contains the point; false (with a log line, grid unchanged) when the
    // point is not finite or the grid would pass kMaxCells.
    virtual bool GrowLimits(Vector2f const& point);
    // The growth GrowLimits makes for a finite point, planned without cells: `grown` becomes the
    // limits after it and `offset` (when given) the shift of every old cell ((0, 0) and `limits` itself
    // when the point lies inside). False, with `grown` and `offset` untouched, when the point is not finite or
    // the growth would pass kMaxCells; `refused_at` (when given) then holds the size the doubling
    // stopped at.
    static bool PlanGrowth(MapLimits const& limits, Vector2f const& point, MapLimits* grown, CellIndex* offset,
                           CellLimits* refused_at = nullptr);
    // Offset and size of the cells ever written; (0,0) and 1 x 1 when none were.
    void ComputeCroppedLimits(CellIndex* offset, CellLimits* limits) const;
    // The limits of the cropped copy: those cells, with the max corner moved onto the first of them.
    MapLimits ComputeCroppedMapLimits(CellIndex* offset) const;
    virtual std::unique_ptr<Grid> ComputeCroppedGrid() const = 0;

    // Updates a cell once per cycle: false when it already carries the update marker or lies outside.
    bool ApplyLookupTable(CellIndex const& cell, std::vector<uint16_t> const& table);
    // The same for a cell inside the limits, without the check: the inserter's beams update many
    // cells per scan.
    bool ApplyLookupTableInside(CellIndex const& cell, std::vector<uint16_t> const& table) {
        int32_t const flat = cell.x + cell.y * limits_.cell_limits().num_x_cells;
        uint16_t& value = correspondence_cost_cells_[static_cast<size_t>(flat)];
        if (value >= 0x8000) return false;  // kUpdateMarker
        update_indices_.push_back(flat);
        value = table[value];
        known_cells_box_.extend(cell);
        return true;
    }

    // ApplyLookupTableInside for a cell inside the limits that is known; an unknown cell stays as it
    // is (false). A known cell lies in the known-cells box already, so the box is left alone: the
    // inserter's free-space beams update only known cells, many per scan.
    bool ApplyLookupTableToKnownInside(CellIndex const& cell, std::vector<uint16_t> const& table) {
        int32_t const flat = cell.x + cell.y * limits_.cell_limits().num_x_cells;
        uint16_t& value = correspondence_cost_cells_[static_cast<size_t>(flat)];
        if (value == 0 || value >= 0x8000) return false;  // kUnknownCorrespondenceValue, kUpdateMarker
        update_indices_.push_back(flat);
        value = table[value];
        return true;
    }

protected:
    bool GrowLimits(Vector2f const& point, std::vector<uint16_t>* cells, uint16_t unknown_value);
    std::vector<uint16_t>& mutable_correspondence_cost_cells() { return correspondence_cost_cells_; }
    std::vector<int>& mutable_update_indices() { return update_indices_; }
    CellBox& mutable_known_cells_box() { return known_cells_box_; }
    std::vector<float> const* value_to_correspondence_cost_table() const {
        return value_to_correspondence_cost_table_;
    }

private:
    float hit_probability_;
    float miss_probability_;
    MapLimits limits_;
    std::vector<uint16_t> correspondence_cost_cells_;
    std::unordered_map<int64_t, uint16_t> hit_counts_;
    std::unordered_map<int64_t, NormalData> normals_;
    float min_correspondence_cost_;
    float max_correspondence_cost_;
    float inlier_cost_threshold_;
    std::vector<int> update_indices_;
    CellBox known_cells_box_;
    std::vector<float> const* value_to_correspondence_cost_table_;
};

}  // namespace slam2d
