#pragma once
// The occupancy grid of submaps and of the map export: costs bounded to [0.100000024, 0.9].

#include "yqSpool/slam2d/grid.h"

namespace slam2d {

class ProbabilityGrid : public Grid {
public:
    ProbabilityGrid(MapLimits const& limits, std::vector<float> const* conversion_tables,
                    float hit_probability, float miss_probability);

    // The cell must be unknown (reported otherwise, then overwritten); extends the known-cells box.
    void SetProbability(CellIndex const& cell, float probability);
    // 0.1 outside the limits; an unknown cell inside reads 0.100000024.
    float GetProbability(CellIndex const& cell) const;

    std::unique_ptr<Grid> ComputeCroppedGrid() const override;
    // The raw value a cell of the given raw value has in the cropped copy (unknown stays unknown):
    // 65536 entries.
    static std::vector<uint16_t> const& CroppedValueTable();

private:
    std::vector<float> const* conversion_tables_;
};

}  // namespace slam2d
