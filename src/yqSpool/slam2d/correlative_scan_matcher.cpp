// Search window, discretised scans and their shrinking to the grid.
#include "yqSpool/slam2d/correlative_scan_matcher.h"

#include <algorithm>
#include <cmath>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

SearchParameters::SearchParameters(double linear_search_window, double angular_search_window,
                                   double max_range, double resolution_)
    : resolution(resolution_) {
    if (std::fabs(max_range) < 1e-6) {
        max_range = 3 * resolution;
    }
    angular_step = std::acos(1. - resolution * resolution / (2. * max_range * max_range)) * 0.999;
    num_angular_steps = static_cast<int32_t>(std::ceil(angular_search_window / angular_step));
    num_scans = 2 * num_angular_steps + 1;
    int32_t const n = static_cast<int32_t>(std::ceil(linear_search_window / resolution));
    linear_bounds.assign(static_cast<size_t>(num_scans), LinearBounds{-n, n, -n, n});
}

void SearchParameters::ShrinkToFit(std::vector<DiscretizedScan> const& scans, CellLimits const& cell_limits) {
    std::vector<CellBox> boxes;
    boxes.reserve(scans.size());
    for (DiscretizedScan const& scan : scans) {
        CellBox box;
        for (CellIndex const& c : scan) box.extend(c);
        boxes.push_back(box);
    }
    ShrinkToFit(boxes, cell_limits);
}

void SearchParameters::ShrinkToFit(std::vector<CellBox> const& boxes, CellLimits const& cell_limits) {
    if (!(boxes.size() == static_cast<size_t>(num_scans))) LogUtils::Log(LOG_LEVEL_FATAL, "scans.size() == num_scans");
    if (!(linear_bounds.size() == static_cast<size_t>(num_scans))) {
        LogUtils::Log(LOG_LEVEL_FATAL, "linear_bounds.size() == num_scans");
    }
    size_t const n = std::min({boxes.size(), linear_bounds.size(), static_cast<size_t>(std::max(num_scans, 0))});
    for (size_t k = 0; k < n; ++k) {
        // The offsets that keep at least one cell of the scan on the grid on each axis; an empty scan
        // keeps only the zero offset.
        CellIndex lo(0, 0), hi(0, 0);
        CellBox const& box = boxes[k];
        if (!box.empty()) {
            lo = CellIndex(std::min(0, -box.max.x), std::min(0, -box.max.y));
            hi = CellIndex(std::max(0, cell_limits.num_x_cells - 1 - box.min.x),
                           std::max(0, cell_limits.num_y_cells - 1 - box.min.y));
        }
        linear_bounds[k].min_x = std::max(linear_bounds[k].min_x, lo.x);
        linear_bounds[k].max_x = std::min(linear_bounds[k].max_x, hi.x);
        linear_bounds[k].min_y = std::max(linear_bounds[k].min_y, lo.y);
        linear_bounds[k].max_y = std::min(linear_bounds[k].max_y, hi.y);
    }
}

std::vector<DiscretizedScan> GenerateRotatedDiscretizeScans(PointCloud const& points, Rigid2d const& initial_pose,
                                                            SearchParameters const& sp, MapLimits const& map_limits,
                                                            std::vector<CellBox>* boxes) {
    std::vector<DiscretizedScan> scans;
    if (boxes != nullptr) {
        boxes->clear();
        boxes->reserve(static_cast<size_t>(std::max(sp.num_scans, 0)));
    }
    scans.reserve(static_cast<size_t>(std::max(sp.num_scans, 0)));
    float const tx = static_cast<float>(initial_pose.translation.x);
    float const ty = static_cast<float>(initial_pose.translation.y);
    double const inverse_resolution = 1.0 / map_limits.resolution();
    double delta = -sp.num_angular_steps * sp.angular_step;
    for (int32_t k = 0; k < sp.num_scans; ++k) {
        // As TransformPointCloud would turn them (the same single-precision rotation), without the copy
        // of the cloud and with the cosine and sine taken once per rotation instead of once per point.
        float const angle = static_cast<float>(initial_pose.angle + delta);
        float const c = std::cos(angle);
        float const s = std::sin(angle);
        DiscretizedScan scan(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            Vector2f const& p = points[i].position;
            float const rx = c * p.x - s * p.y;
            float const ry = s * p.x + c * p.y;
            scan[i] = map_limits.GetCellIndexByProduct(Vector2f(rx + tx, ry + ty), inverse_resolution);
        }
        if (boxes != nullptr) {
            CellBox box;
            for (CellIndex const& cell : scan) {
                box.min.x = std::min(box.min.x, cell.x);
                box.min.y = std::min(box.min.y, cell.y);
                box.max.x = std::max(box.max.x, cell.x);
                box.max.y = std::max(box.max.y, cell.y);
            }
            boxes->push_back(box);
        }
        scans.push_back(std::move(scan));
        delta += sp.angular_step;
    }
    return scans;
}

}  // namespace slam2d
