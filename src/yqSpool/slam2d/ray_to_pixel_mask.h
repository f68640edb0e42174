#pragma once
// Cells crossed by a beam, traced with integer arithmetic at a subpixel resolution.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

// The cells crossed by the segment between two points given in subpixel cell indices
// (`subpixel_scale` per cell and axis), from the end with the smaller x index to the other (within
// one column from the smaller y to the larger), no cell twice in a row.
std::vector<CellIndex> RayToPixelMask(CellIndex const& scaled_begin, CellIndex const& scaled_end,
                                      int subpixel_scale);

// Logs a failed check of the beam tracing (fatal level, callback form).
void ReportRayToPixelMaskCheck(char const* condition);

// Calls visit(cell) for each cell of RayToPixelMask(scaled_begin, scaled_end, subpixel_scale), in
// its order, without building the list: the range-data inserter walks two beams per point of every
// scan this way.
template <typename Visit>
void ForEachRayPixel(CellIndex const& scaled_begin, CellIndex const& scaled_end, int subpixel_scale, Visit&& visit) {
    if (scaled_end.x < scaled_begin.x) {
        ForEachRayPixel(scaled_end, scaled_begin, subpixel_scale, visit);
        return;
    }
    if (!(scaled_begin.x >= 0)) ReportRayToPixelMaskCheck("scaled_begin.x() >= 0");
    if (!(scaled_begin.y >= 0)) ReportRayToPixelMaskCheck("scaled_begin.y() >= 0");
    if (!(scaled_end.y >= 0)) ReportRayToPixelMaskCheck("scaled_end.y() >= 0");
    // No cell twice in a row: a cell equal to the last one given is skipped.
    CellIndex last;
    bool any = false;
    auto const give = [&](CellIndex const& c) __attribute__((always_inline)) {
        if (!any || c != last) {
            any = true;
            last = c;
            visit(c);
        }
    };
    if (scaled_begin.x / subpixel_scale == scaled_end.x / subpixel_scale) {
        CellIndex current(scaled_begin.x / subpixel_scale, std::min(scaled_begin.y, scaled_end.y) / subpixel_scale);
        int32_t const end_y = std::max(scaled_begin.y, scaled_end.y) / subpixel_scale;
        give(current);
        for (; current.y <= end_y; ++current.y) give(current);
        return;
    }

    int64_t const dx = scaled_end.x - scaled_begin.x;
    int64_t const dy = scaled_end.y - scaled_begin.y;
    int64_t const denominator = 2 * static_cast<int64_t>(subpixel_scale) * dx;

    CellIndex current(scaled_begin.x / subpixel_scale, scaled_begin.y / subpixel_scale);
    give(current);
    // sub_y / denominator is the beam's height inside the current cell at the next column border;
    // subpixel centres sit at odd multiples, hence the factors 2.
    int64_t sub_y = (2 * (scaled_begin.y % subpixel_scale) + 1) * dx;
    int64_t const first_pixel = 2 * subpixel_scale - 2 * (scaled_begin.x % subpixel_scale) - 1;
    int64_t const last_pixel = 2 * (scaled_end.x % subpixel_scale) + 1;
    int32_t const end_x = std::max(scaled_begin.x, scaled_end.x) / subpixel_scale;
    sub_y += dy * first_pixel;

    if (dy > 0) {
        while (true) {
            give(current);
            while (sub_y > denominator) {
                sub_y -= denominator;
                ++current.y;
                give(current);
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
        give(current);
        while (sub_y > denominator) {
            sub_y -= denominator;
            ++current.y;
            give(current);
        }
        if (!(sub_y != denominator)) ReportRayToPixelMaskCheck("sub_y != denominator");
        if (!(current.y == scaled_end.y / subpixel_scale)) {
            ReportRayToPixelMaskCheck("current.y() == scaled_end.y() / subpixel_scale");
        }
        return;
    }

    while (true) {
        give(current);
        while (sub_y < 0) {
            sub_y += denominator;
            --current.y;
            give(current);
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
    give(current);
    while (sub_y < 0) {
        sub_y += denominator;
        --current.y;
        give(current);
    }
    if (!(sub_y != 0)) ReportRayToPixelMaskCheck("sub_y != 0");
    if (!(current.y == scaled_end.y / subpixel_scale)) {
        ReportRayToPixelMaskCheck("current.y() == scaled_end.y() / subpixel_scale");
    }
}

}  // namespace slam2d
