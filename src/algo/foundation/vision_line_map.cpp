/*
 * Stamps a small fall-off kernel along the traced cells of each line, so that a cell ends up with
 * the strongest value any line gives it. The type codes are compared before the first write, which
 * is why a refusal leaves the grid as it was. The kernel is then fetched once, and end points
 * become cells, cells a ray, and each ray cell a stamp.
 */
#include "algo/foundation/vision_line_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>

#include "algo/foundation/ray_tracing.h"

YQ_ALGO_BEGIN

namespace {

using VisionKernel = std::array<std::array<double, 5>, 5>;

// Longest line, in cells, that is traced: a corrupt end point would otherwise ask for a huge ray.
constexpr long kVisionMaxSpan = 10000000;

// One kernel per resolution: a kernel computed for one resolution would paint grids of another with
// the wrong fall-off.
VisionKernel const& visionKernelFor(double resolution) {
    static std::mutex kernelsMutex;
    // Keyed by the exact double and never erased, so the returned reference stays usable after the
    // lock is released.
    static std::map<double, VisionKernel> kernels;
    std::lock_guard<std::mutex> lock(kernelsMutex);
    auto it = kernels.find(resolution);
    if (it == kernels.end()) {
        VisionKernel k{};
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                double const d = std::hypot(static_cast<double>(i), static_cast<double>(j)) * resolution;
                // At resolution 0.05 a neighbour one cell away gets exp(-0.0025 / 0.0128) = 0.823,
                // painted as 210; four cells away gives 0.044, painted as 11.
                k[i][j] = std::exp(-d * d / 0.0128);
            }
        }
        it = kernels.emplace(resolution, k).first;
    }
    return it->second;  // std::map nodes stay put
}

}  // namespace

bool computeVisionLineMap(std::vector<::algo::VisionLine> const& lines, GridMapProb& map) {
    for (auto const& l : lines) {
        if (l.line_code != lines.front().line_code) {
            std::cout << "Map vision lines have different colors!" << std::endl;
            return false;
        }
    }
    // The negated test also turns away a NaN resolution, which would break the ordering of the
    // kernel map.
    if (lines.empty() || !(map.resolution > 0.0)) {
        return true;
    }
    VisionKernel const& k = visionKernelFor(map.resolution);
    auto cellOf = [&map](double v, double origin) {
        double const c = std::round((v - origin) / map.resolution);
        // NaN and huge values are dealt with before the cast, because converting them to int is
        // undefined.
        if (!(c == c)) return 0;
        return static_cast<int>(std::min(std::max(c, -1.0e9), 1.0e9));
    };
    for (auto const& l : lines) {
        point<int> const a(cellOf(l.x1, map.origin.x), cellOf(l.y1, map.origin.y));
        point<int> const b(cellOf(l.x2, map.origin.x), cellOf(l.y2, map.origin.y));
        if (std::abs(static_cast<long>(b.x) - a.x) > kVisionMaxSpan ||
            std::abs(static_cast<long>(b.y) - a.y) > kVisionMaxSpan) {
            std::cout << "Vision line of "
                      << std::max(std::abs(static_cast<long>(b.x) - a.x), std::abs(static_cast<long>(b.y) - a.y))
                      << " cells skipped" << std::endl;
            // Only this line is dropped; the others are still painted and the result stays true.
            continue;
        }
        for (auto const& cell : rayTrace(a, b)) {
            for (int dr = -4; dr <= 4; ++dr) {
                int const r = cell.y + dr;
                if (r < 0 || r >= map.height || r >= static_cast<int>(map.cells.size())) continue;
                auto& row = map.cells[r];
                for (int dc = -4; dc <= 4; ++dc) {
                    int const c = cell.x + dc;
                    if (c < 0 || c >= map.width || c >= static_cast<int>(row.size())) continue;
                    // The kernel holds one quadrant, so offsets lose their sign: dc = -3, dr = 2
                    // reads k[3][2].
                    double const v = k[dc < 0 ? -dc : dc][dr < 0 ? -dr : dr];
                    if (row[c] / 255.0 < v) {
                        row[c] = static_cast<uint8_t>(std::lround(v * 255.0));
                    }
                }
            }
        }
    }
    return true;
}

YQ_ALGO_END
