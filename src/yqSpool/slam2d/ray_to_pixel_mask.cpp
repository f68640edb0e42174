// Integer beam tracing through grid cells.
#include "yqSpool/slam2d/ray_to_pixel_mask.h"

#include <algorithm>
#include <cstdint>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {
void PushIfNew(std::vector<CellIndex>& pixels, CellIndex const& c) {
    if (pixels.empty() || pixels.back() != c) pixels.push_back(c);
}
}  // namespace

std::vector<CellIndex> RayToPixelMask(CellIndex const& scaled_begin, CellIndex const& scaled_end,
                                      int subpixel_scale) {
    if (scaled_end.x < scaled_begin.x) {
        return RayToPixelMask(scaled_end, scaled_begin, subpixel_scale);
    }
    if (!(scaled_begin.x >= 0)) LogUtils::Log(LOG_LEVEL_FATAL, "scaled_begin.x() >= 0");
    if (!(scaled_begin.y >= 0)) LogUtils::Log(LOG_LEVEL_FATAL, "scaled_begin.y() >= 0");
    if (!(scaled_end.y >= 0)) LogUtils::Log(LOG_LEVEL_FATAL, "scaled_end.y() >= 0");
    std::vector<CellIndex> pixel_mask;
    if (scaled_begin.x / subpixel_scale == scaled_end.x / subpixel_scale) {
        CellIndex current(scaled_begin.x / subpixel_scale,
                          std::min(scaled_begin.y, scaled_end.y) / subpixel_scale);
        pixel_mask.push_back(current);
        int32_t const end_y = std::max(scaled_begin.y, scaled_end.y) / subpixel_scale;
        for (; current.y <= end_y; ++current.y) {
            PushIfNew(pixel_mask, current);
        }
        return pixel_mask;
    }

    int64_t const dx = scaled_end.x - scaled_begin.x;
    int64_t const dy = scaled_end.y - scaled_begin.y;
    int64_t const denominator = 2 * static_cast<int64_t>(subpixel_scale) * dx;

    CellIndex current(scaled_begin.x / subpixel_scale, scaled_begin.y / subpixel_scale);
    pixel_mask.push_back(current);
    // sub_y / denominator is the beam's height inside the current cell at the next column border;
    // subpixel centres sit at odd multiples, hence the factors 2.
    int64_t sub_y = (2 * (scaled_begin.y % subpixel_scale) + 1) * dx;
    int64_t const first_pixel = 2 * subpixel_scale - 2 * (scaled_begin.x % subpixel_scale) - 1;
    int64_t const last_pixel = 2 * (scaled_end.x % subpixel_scale) + 1;
    int32_t const end_x = std::max(scaled_begin.x, scaled_end.x) / subpixel_scale;
    sub_y += dy * first_pixel;

    if (dy > 0) {
        while (true) {
            PushIfNew(pixel_mask, current);
            while (sub_y > denominator) {
                sub_y -= denominator;
                ++current.y;
                PushIfNew(pixel_mask, current);
            }
            ++current.x;
            if (sub_y == denominator) {
                sub_y -= denominator;
                ++current.y;
            }
            if (current.x == end_x) break;
            sub_y += dy * 2 * subpixel_scale;
        }
        sub_y += dy * last_pixel;
        PushIfNew(pixel_mask, current);
        while (sub_y > denominator) {
            sub_y -= denominator;
            ++current.y;
            PushIfNew(pixel_mask, current);
        }
        if (!(sub_y != denominator)) LogUtils::Log(LOG_LEVEL_FATAL, "sub_y != denominator");
        if (!(current.y == scaled_end.y / subpixel_scale)) {
            LogUtils::Log(LOG_LEVEL_FATAL, "current.y() == scaled_end.y() / subpixel_scale");
        }
        return pixel_mask;
    }

    while (true) {
        PushIfNew(pixel_mask, current);
        while (sub_y < 0) {
            sub_y += denominator;
            --current.y;
            PushIfNew(pixel_mask, current);
        }
        ++current.x;
        if (sub_y == 0) {
            sub_y += denominator;
            --current.y;
        }
        if (current.x == end_x) break;
        sub_y += dy * 2 * subpixel_scale;
    }
    sub_y += dy * last_pixel;
    PushIfNew(pixel_mask, current);
    while (sub_y < 0) {
        sub_y += denominator;
        --current.y;
        PushIfNew(pixel_mask, current);
    }
    if (!(sub_y != 0)) LogUtils::Log(LOG_LEVEL_FATAL, "sub_y != 0");
    if (!(current.y == scaled_end.y / subpixel_scale)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "current.y() == scaled_end.y() / subpixel_scale");
    }
    return pixel_mask;
}

}  // namespace slam2d
