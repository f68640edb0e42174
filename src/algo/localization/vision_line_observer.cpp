/*
 * Scores camera lines against an occupancy grid for a candidate pose. Both list methods call
 * weightOneLine for each line: one averages the weights that reach the threshold, the other picks
 * the largest and ignores the threshold. Nothing is stored between calls.
 */
#include "algo/localization/vision_line_observer.h"

#include <cmath>

#include "algo/foundation/ray_tracing.h"

namespace algo {

double VisionLineObserver::weightOneLine(orientedpoint<double, double> const& pose, VisionLine const& line,
                                         GridMapProb const& map) const {
    // The negated test also turns away a NaN resolution.
    if (!(map.resolution > 0.0)) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    auto cell = [&](double x, double y) {
        double const wx = pose.x + c * x - s * y;
        double const wy = pose.y + s * x + c * y;
        return point<int>(gridIndex(wx, map.origin.x, map.resolution), gridIndex(wy, map.origin.y, map.resolution));
    };
    std::vector<point<int>> const cells = rayTrace(cell(line.x1, line.y1), cell(line.x2, line.y2));
    if (cells.empty()) return 0.0;
    double sum = 0.0;
    for (auto const& q : cells) {
        if (map.inMap(q.y, q.x)) sum += map.cells[q.y][q.x] / 255.0;
    }
    // Cells off the map add nothing but stay in the divisor: 10 traced cells, 6 inside at 255 and
    // 4 outside, give 0.6.
    return sum / static_cast<double>(cells.size());
}

double VisionLineObserver::computeLineWeight(orientedpoint<double, double> const& pose,
                                             std::vector<VisionLine> const& lines, GridMapProb const& map) const {
    double sum = 0.0;
    int n = 0;
    for (auto const& line : lines) {
        double const w = weightOneLine(pose, line, map);
        if (w >= line_weight_thres_) {
            sum += w;
            ++n;
        }
    }
    // With threshold 0.82, weights 0.9, 0.84 and 0.5 give 0.87; the 0.5 is left out of sum and
    // count.
    return n > 0 ? sum / n : 0.0;
}

double VisionLineObserver::bestMatchLine(orientedpoint<double, double> const& pose,
                                         std::vector<VisionLine> const& lines, GridMapProb const& map,
                                         int& index) const {
    index = -1;
    double best = 0.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double const w = weightOneLine(pose, lines[i], map);
        // Strict, so the earliest of equally heavy lines keeps the index.
        if (w > best) {
            best = w;
            index = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace algo
