// Probability grid: cell probabilities and the cropped copy.
#include "yqSpool/slam2d/probability_grid.h"

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_value.h"

namespace slam2d {

// Stores occupancy as 16-bit correspondence costs and converts to and from probabilities at its
// edges. Setting a cell also extends the known-cells box, and the cropped copy maintains that box
// in the same way for its own cells. Cropping translates raw values through a table built once,
// then carries over hit counts and normals with shifted indices. The conversion tables are held by
// pointer and passed on to each copy, so they must outlive the grid and its copies.
ProbabilityGrid::ProbabilityGrid(MapLimits const& limits, std::vector<float> const* conversion_tables,
                                 float hit_probability, float miss_probability)
    : Grid(limits, kMinCorrespondenceCost, kMaxCorrespondenceCost, conversion_tables, hit_probability,
           miss_probability),
      conversion_tables_(conversion_tables) {}

void ProbabilityGrid::SetProbability(CellIndex const& cell, float probability) {
    int32_t const flat = ToFlatIndex(cell);
    // A negative flat index marks a cell that cannot be stored; such a call changes neither the
    // cells nor the box.
    if (flat < 0) {
        return;
    }
    uint16_t& value = mutable_correspondence_cost_cells()[flat];
    if (value != kUnknownProbabilityValue) {
        LogUtils::Log(LOG_LEVEL_FATAL, "cell == kUnknownProbabilityValue");
    }
    value = CorrespondenceCostToValue(ProbabilityToCorrespondenceCost(probability));
    mutable_known_cells_box().extend(cell);
}

float ProbabilityGrid::GetProbability(CellIndex const& cell) const {
    if (!limits().Contains(cell)) return kMinProbability;
    return CorrespondenceCostToProbability(ValueToCorrespondenceCost(GetValue(cell)));
}

std::vector<uint16_t> const& ProbabilityGrid::CroppedValueTable() {
    // A known cell's value in the copy is SetProbability(GetProbability) of its value: worked out once
    // per raw value, the copy reads the cells row by row and looks the new value up.
    static std::vector<uint16_t> const table = [] {
        // One entry for each 16-bit value, so a lookup needs no range check. The loop starts at 1,
        // which leaves entry 0 at the unknown value.
        std::vector<uint16_t> values(65536, kUnknownProbabilityValue);
        for (size_t v = 1; v < values.size(); ++v) {
            float const probability =
                CorrespondenceCostToProbability(ValueToCorrespondenceCost(static_cast<uint16_t>(v)));
            values[v] = CorrespondenceCostToValue(ProbabilityToCorrespondenceCost(probability));
        }
        return values;
    }();
    return table;
}

// Builds a new grid over the cropped limits and leaves this one unchanged. Cells are written
// straight into the copy's storage, not through SetProbability, so the box has to be extended by
// hand.
std::unique_ptr<Grid> ProbabilityGrid::ComputeCroppedGrid() const {
    CellIndex offset;
    MapLimits const cropped_limits = ComputeCroppedMapLimits(&offset);
    CellLimits const& cell_limits = cropped_limits.cell_limits();
    auto cropped =
        std::make_unique<ProbabilityGrid>(cropped_limits, conversion_tables_, hit_probability(), miss_probability());
    std::vector<uint16_t> const& copied_value = CroppedValueTable();
    std::vector<uint16_t> const& from = correspondence_cost_cells();
    std::vector<uint16_t>& to = cropped->mutable_correspondence_cost_cells();
    CellBox& to_box = cropped->mutable_known_cells_box();
    int32_t const from_row = limits().cell_limits().num_x_cells;
    for (int32_t y = 0; y < cell_limits.num_y_cells; ++y) {
        for (int32_t x = 0; x < cell_limits.num_x_cells; ++x) {
            CellIndex const s(x + offset.x, y + offset.y);
            if (!limits().Contains(s)) continue;
            // Cells are stored row by row in x. With an offset of (10, 20) and source rows of 100
            // cells, copy cell (3, 4) reads source cell (13, 24) at index 13 + 24 * 100 = 2413.
            uint16_t const value = from[static_cast<size_t>(s.x) + static_cast<size_t>(s.y) * from_row];
            // An unknown cell keeps the state the new grid gave it and must not widen the box.
            if (value == kUnknownProbabilityValue) continue;
            to[static_cast<size_t>(x) + static_cast<size_t>(y) * cell_limits.num_x_cells] = copied_value[value];
            to_box.extend(CellIndex(x, y));
        }
    }
    // The side tables' entries of the cells copied above, taken from the tables themselves: most
    // cells have none, so looking each cell up would cost three searches for little.
    auto const copied = [&](CellIndex const& s) {
        // The limits are tested before IsKnown reads the cell. The remaining tests keep the
        // shifted index within the copy, from zero up to but not including its cell counts.
        return limits().Contains(s) && IsKnown(s) && s.x >= offset.x && s.y >= offset.y &&
               s.x - offset.x < cell_limits.num_x_cells && s.y - offset.y < cell_limits.num_y_cells;
    };
    for (auto const& entry : hit_counts()) {
        CellIndex const s = CellFromKey(entry.first);
        if (copied(s)) cropped->SetHitCount(CellIndex(s.x - offset.x, s.y - offset.y), entry.second);
    }
    for (auto const& entry : normals()) {
        CellIndex const s = CellFromKey(entry.first);
        if (copied(s)) cropped->SetNormal(CellIndex(s.x - offset.x, s.y - offset.y), entry.second);
    }
    return cropped;
}

}  // namespace slam2d
