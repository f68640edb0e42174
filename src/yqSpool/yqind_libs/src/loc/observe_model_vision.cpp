// VisionObserver: camera-line weights of candidate poses.
#include "loc/observe_model_vision.h"

#include <cmath>

#include "loc/slam/ray_tracing.h"

namespace yqind_libs {

double VisionObserver::weightOneLine(OrientedPoint const& pose, VisionLine const& line, GridMapProb const& map) const {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double const sx = pose.x + c * line.x1 - s * line.y1, sy = pose.y + s * line.x1 + c * line.y1;
    double const ex = pose.x + c * line.x2 - s * line.y2, ey = pose.y + s * line.x2 + c * line.y2;
    // A NaN or infinite end has no cell index, so this test must come before nearestCell turns the
    // coordinates into integers.
    if (!(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(ex) && std::isfinite(ey))) return 0.0;
    point<int> const start(nearestCell(sx, map.originX, map.resolution), nearestCell(sy, map.originY, map.resolution));
    point<int> const end(nearestCell(ex, map.originX, map.resolution), nearestCell(ey, map.originY, map.resolution));
    std::vector<point<int>> const walk = rayTrace(start, end);
    if (walk.empty()) return 0.0;
    double sum = 0.0;
    // Rows are y and columns are x. Off-grid cells are skipped here but still count in the divisor
    // below: with 10 cells walked and 5 of them on the grid at 255, the score is 5 / 10 = 0.5.
    for (auto const& cell : walk)
        if (cellInside(cell.x, cell.y, map.width, map.height)) sum += map.cells[cell.y][cell.x] / 255.0;
    return sum / static_cast<double>(walk.size());
}

double VisionObserver::computeLineWeight(OrientedPoint const& pose, std::vector<VisionLine> const& lines,
                                         GridMapProb const& map) const {
    double sum = 0.0;
    int matched = 0;
    for (auto const& l : lines) {
        double const w = weightOneLine(pose, l, map);
        // With the default 0.82, scores of 0.9, 0.84 and 0.5 give (0.9 + 0.84) / 2 = 0.87; the 0.5
        // lowers neither the sum nor the count.
        if (w >= line_weight_thres_) {
            sum += w;
            ++matched;
        }
    }
    // Without the zero case this would be 0.0 / 0, a NaN weight.
    return matched == 0 ? 0.0 : sum / matched;
}

double VisionObserver::bestMatchLine(OrientedPoint const& pose, std::vector<VisionLine> const& lines,
                                     GridMapProb const& map, int& index) const {
    index = -1;
    double best = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        double const w = weightOneLine(pose, lines[i], map);
        // line_weight_thres_ plays no part here, so the line returned can be one that
        // computeLineWeight leaves out.
        if (w > best) {
            best = w;
            index = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace yqind_libs
