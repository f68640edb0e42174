#pragma once
// The search window of the correlative scan matchers, the rotated and discretised copies of a scan
// shared by all candidates of one rotation, and the candidate record.

#include <cstdint>
#include <vector>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

// Cell indices of one rotated copy of a scan placed at the initial translation, in point order.
using DiscretizedScan = std::vector<CellIndex>;

struct SearchParameters {
    struct LinearBounds {
        int32_t min_x;
        int32_t max_x;
        int32_t min_y;
        int32_t max_y;
    };

    // Window of +-linear_search_window metres and +-angular_search_window radians; max_range sizes
    // the angular step (3 * resolution when it is below 1e-6).
    SearchParameters(double linear_search_window, double angular_search_window, double max_range,
                     double resolution);

    // Drops offsets that would push every point of a scan off the same side of the grid.
    void ShrinkToFit(std::vector<DiscretizedScan> const& scans, CellLimits const& cell_limits);
    // The same from the scans' cell boxes (one per rotation, as GenerateRotatedDiscretizeScans gives).
    void ShrinkToFit(std::vector<CellBox> const& boxes, CellLimits const& cell_limits);

    int32_t num_angular_steps{0};
    double angular_step{0.0};
    double resolution{0.0};
    int32_t num_scans{0};
    std::vector<LinearBounds> linear_bounds;
};

struct Candidate {
    Candidate(int32_t scan_index_, int32_t x_offset_, int32_t y_offset_, SearchParameters const& sp)
        : scan_index(scan_index_),
          x_offset(x_offset_),
          y_offset(y_offset_),
          x(-y_offset_ * sp.resolution),
          y(-x_offset_ * sp.resolution),
          orientation((scan_index_ - sp.num_angular_steps) * sp.angular_step) {}

    int32_t scan_index{0};
    int32_t x_offset{0};
    int32_t y_offset{0};
    double x{0.0};
    double y{0.0};
    double orientation{0.0};
    float score{0.f};

    bool operator<(Candidate const& o) const { return score < o.score; }
    bool operator>(Candidate const& o) const { return score > o.score; }
};

// num_scans rotations of `points` by the initial angle plus each step, placed at the initial
// translation and discretised with the grid's limits. With `boxes`, also the box of each rotation's
// cells (ScanBox), gathered in the same pass.
std::vector<DiscretizedScan> GenerateRotatedDiscretizeScans(PointCloud const& points, Rigid2d const& initial_pose,
                                                            SearchParameters const& search_parameters,
                                                            MapLimits const& map_limits,
                                                            std::vector<CellBox>* boxes = nullptr);
// The same into `scans`, whose vectors are reused: resized to num_scans rotations of points.size()
// cells each, every cell written. With `offsets`, also each rotation's flat offsets x + y * stride of
// its cells in point order (the low 32 bits, as the branch-and-bound matcher's grids read them),
// written in the same pass.
void GenerateRotatedDiscretizeScansInto(PointCloud const& points, Rigid2d const& initial_pose,
                                        SearchParameters const& search_parameters, MapLimits const& map_limits,
                                        std::vector<DiscretizedScan>* scans, std::vector<CellBox>* boxes = nullptr,
                                        int stride = 0, std::vector<std::vector<int32_t>>* offsets = nullptr);

}  // namespace slam2d
