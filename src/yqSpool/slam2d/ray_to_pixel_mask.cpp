// Integer beam tracing through grid cells.
#include "yqSpool/slam2d/ray_to_pixel_mask.h"

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

// Gathers the cells visited by the header's ForEachRayPixel into a vector in visiting order, and
// gives that template a plain function through which it logs failed checks.
void ReportRayToPixelMaskCheck(char const* condition) { LogUtils::Log(LOG_LEVEL_FATAL, condition); }

std::vector<CellIndex> RayToPixelMask(CellIndex const& scaled_begin, CellIndex const& scaled_end, int subpixel_scale) {
    std::vector<CellIndex> pixel_mask;
    ForEachRayPixel(scaled_begin, scaled_end, subpixel_scale,
                    [&pixel_mask](CellIndex const& c) { pixel_mask.push_back(c); });
    return pixel_mask;
}

}  // namespace slam2d
