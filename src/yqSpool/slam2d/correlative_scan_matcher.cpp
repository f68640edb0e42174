// Search window, discretised scans and their shrinking to the grid.
#include "yqSpool/slam2d/correlative_scan_matcher.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SLAM2D_ROTATED_CELLS_AVX2 1
#endif

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {

static_assert(sizeof(RangefinderPoint) == 2 * sizeof(float), "points are read as pairs of floats");

// The low 32 bits of the cell's flat offset x + y * stride: the rest is never read (only cells near
// the grid are).
inline int32_t FlatOffset(CellIndex const& cell, int stride) {
    return static_cast<int32_t>(static_cast<uint32_t>(cell.x) +
                                static_cast<uint32_t>(cell.y) * static_cast<uint32_t>(stride));
}

#if defined(SLAM2D_ROTATED_CELLS_AVX2)
// MapLimits::FloorAwayFromBorder on four values: the floors, and a bit per value that is away from
// the borders. The floor is rounded down directly; the distance above it, safe - floor, is the one
// rounding of the same real number as the scalar form's rest (+ 1 where the rest is negative), so
// the floors and the bits are the scalar and the two-lane forms'.
// A value not within 1e8 of zero (or not a number) has no bit, and its floor is left to the caller
// (which takes GetCellIndex there): it is not worked out apart.
__attribute__((target("avx2"))) inline int FloorAwayFromBorderOfFour(__m256d q, __m128i* floor) {
    // |q| < 1e8: the sign bit cleared, one ordered comparison (false for what is not a number).
    __m256d const in_range = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), q), _mm256_set1_pd(1e8), _CMP_LT_OQ);
    __m256d const down = _mm256_round_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256d const above = _mm256_sub_pd(q, down);
    __m256d const away =
        _mm256_and_pd(in_range, _mm256_and_pd(_mm256_cmp_pd(above, _mm256_set1_pd(1e-6), _CMP_GT_OQ),
                                              _mm256_cmp_pd(above, _mm256_set1_pd(1.0 - 1e-6), _CMP_LT_OQ)));
    *floor = _mm256_cvttpd_epi32(down);  // within 1e8 a whole number converted exactly
    return _mm256_movemask_pd(away);
}

// What RotatedScanCellsByFour keeps across its groups of four points.
struct RotatedCellsState {
    MapLimits const& limits;
    __m256d max_x, max_y, inverse;
    __m128i row;
    int stride;
    CellIndex* cells;
    int32_t* offsets;
    __m128i low_x, low_y, high_x, high_y;  // the box, lane by lane
};

// The cells (and offsets) of the four points turned to (rx, ry), written at `at`, and the box
// extended by them. Inlined into the four- and eight-point loops.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void CellsOfFourTurned(RotatedCellsState& st, __m128 rx,
                                                                                     __m128 ry, size_t at) {
    // The cell x index runs against map y, the cell y index against map x.
    __m256d const qx = _mm256_mul_pd(_mm256_sub_pd(st.max_y, _mm256_cvtps_pd(ry)), st.inverse);
    __m256d const qy = _mm256_mul_pd(_mm256_sub_pd(st.max_x, _mm256_cvtps_pd(rx)), st.inverse);
    __m128i fx, fy;
    int const away = FloorAwayFromBorderOfFour(qx, &fx) & FloorAwayFromBorderOfFour(qy, &fy);
    CellIndex* const cells = st.cells + at;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_unpacklo_epi32(fx, fy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 2), _mm_unpackhi_epi32(fx, fy));
    // The low 32 bits of x + y * stride, as FlatOffset gives them.
    if (st.offsets != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(st.offsets + at), _mm_add_epi32(fx, _mm_mullo_epi32(fy, st.row)));
    }
    if (away != 15) {
        alignas(16) float x[4], y[4];
        _mm_store_ps(x, rx);
        _mm_store_ps(y, ry);
        for (int j = 0; j < 4; ++j) {
            if ((away & (1 << j)) == 0) {
                cells[j] = st.limits.GetCellIndex(Vector2f(x[j], y[j]));
                if (st.offsets != nullptr) st.offsets[at + static_cast<size_t>(j)] = FlatOffset(cells[j], st.stride);
            }
        }
        // The cells as they stand now, x and y apart again.
        __m128 const first = _mm_loadu_ps(reinterpret_cast<float const*>(cells));       // x0 y0 x1 y1
        __m128 const second = _mm_loadu_ps(reinterpret_cast<float const*>(cells + 2));  // x2 y2 x3 y3
        fx = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        fy = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    st.low_x = _mm_min_epi32(st.low_x, fx);
    st.low_y = _mm_min_epi32(st.low_y, fy);
    st.high_x = _mm_max_epi32(st.high_x, fx);
    st.high_y = _mm_max_epi32(st.high_y, fy);
}

// RotatedScanCells four points at a time, on processors with AVX2: the same single-precision turn
// (products, then difference or sum, then the translation; never fused) and the same double-precision
// cell steps, so every cell equals the other forms'. Returns the number of points done (a multiple of
// four); the caller does the rest. `box` is extended by every cell written.
__attribute__((target("avx2"))) size_t RotatedScanCellsByFour(RangefinderPoint const* points, size_t n, float c,
                                                              float s, float tx, float ty, MapLimits const& limits,
                                                              double inverse_resolution, CellIndex* cells, CellBox* box,
                                                              int stride, int32_t* offsets) {
    RotatedCellsState st{limits,
                         _mm256_set1_pd(limits.max().x),
                         _mm256_set1_pd(limits.max().y),
                         _mm256_set1_pd(inverse_resolution),
                         _mm_set1_epi32(stride),
                         stride,
                         cells,
                         offsets,
                         _mm_set1_epi32(2147483647),
                         _mm_set1_epi32(2147483647),
                         _mm_set1_epi32(-2147483647 - 1),
                         _mm_set1_epi32(-2147483647 - 1)};
    size_t i = 0;
    {
        // Eight points turned at once, lane by lane the operations of the four-point form below.
        __m256 const vc = _mm256_set1_ps(c);
        __m256 const vs = _mm256_set1_ps(s);
        __m256 const vtx = _mm256_set1_ps(tx);
        __m256 const vty = _mm256_set1_ps(ty);
        for (; i + 8 <= n; i += 8) {
            // x0 y0 x1 y1 | x4 y4 x5 y5 and x2 y2 x3 y3 | x6 y6 x7 y7
            __m256 const a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&points[i].position.x)),
                                                  _mm_loadu_ps(&points[i + 4].position.x), 1);
            __m256 const b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&points[i + 2].position.x)),
                                                  _mm_loadu_ps(&points[i + 6].position.x), 1);
            __m256 const px = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // x0 .. x3 | x4 .. x7
            __m256 const py = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            __m256 const rx = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(vc, px), _mm256_mul_ps(vs, py)), vtx);
            __m256 const ry = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vs, px), _mm256_mul_ps(vc, py)), vty);
            CellsOfFourTurned(st, _mm256_castps256_ps128(rx), _mm256_castps256_ps128(ry), i);
            CellsOfFourTurned(st, _mm256_extractf128_ps(rx, 1), _mm256_extractf128_ps(ry, 1), i + 4);
        }
    }
    if (i + 4 <= n) {
        __m128 const vc = _mm_set1_ps(c);
        __m128 const vs = _mm_set1_ps(s);
        __m128 const xy01 = _mm_loadu_ps(&points[i].position.x);      // x0 y0 x1 y1
        __m128 const xy23 = _mm_loadu_ps(&points[i + 2].position.x);  // x2 y2 x3 y3
        __m128 const px = _mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 const py = _mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1));
        __m128 const rx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(vc, px), _mm_mul_ps(vs, py)), _mm_set1_ps(tx));
        __m128 const ry = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vs, px), _mm_mul_ps(vc, py)), _mm_set1_ps(ty));
        CellsOfFourTurned(st, rx, ry, i);
        i += 4;
    }
    if (i > 0) {
        alignas(16) int32_t lx[4], ly[4], hx[4], hy[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lx), st.low_x);
        _mm_store_si128(reinterpret_cast<__m128i*>(ly), st.low_y);
        _mm_store_si128(reinterpret_cast<__m128i*>(hx), st.high_x);
        _mm_store_si128(reinterpret_cast<__m128i*>(hy), st.high_y);
        box->extend(CellIndex(std::min({lx[0], lx[1], lx[2], lx[3]}), std::min({ly[0], ly[1], ly[2], ly[3]})));
        box->extend(CellIndex(std::max({hx[0], hx[1], hx[2], hx[3]}), std::max({hy[0], hy[1], hy[2], hy[3]})));
    }
    return i;
}

bool HasAvx2() {
    static bool const has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The cells of `n` points turned by (c, s) and moved by (tx, ty), each GetCellIndexByProduct's (and so
// GetCellIndex's) cell of the point as TransformPointCloud would place it: with AVX2 four points at a
// time, with SSE2 two, in the same single- and double-precision steps; a point next to a cell border
// or far off is left to GetCellIndex. With `box`, it is set to the box of the cells (ScanBox).
void RotatedScanCells(RangefinderPoint const* points, size_t n, float c, float s, float tx, float ty,
                      MapLimits const& limits, double inverse_resolution, CellIndex* cells, CellBox* box, int stride,
                      int32_t* offsets) {
    size_t i = 0;
    CellBox cells_box;
#if defined(SLAM2D_ROTATED_CELLS_AVX2)
    if (HasAvx2()) {
        i = RotatedScanCellsByFour(points, n, c, s, tx, ty, limits, inverse_resolution, cells, &cells_box, stride,
                                   offsets);
    }
    points += i;
    cells += i;
    if (offsets != nullptr) offsets += i;
    n -= i;
    i = 0;
#endif
#if defined(__SSE2__)
    __m128 const vc = _mm_set1_ps(c);
    __m128 const vs = _mm_set1_ps(s);
    __m128 const vtx = _mm_set1_ps(tx);
    __m128 const vty = _mm_set1_ps(ty);
    __m128d const max_x = _mm_set1_pd(limits.max().x);
    __m128d const max_y = _mm_set1_pd(limits.max().y);
    __m128d const inverse = _mm_set1_pd(inverse_resolution);
    __m128d const lowest = _mm_set1_pd(-1e8);
    __m128d const highest = _mm_set1_pd(1e8);
    __m128d const half = _mm_set1_pd(0.5);
    __m128d const one = _mm_set1_pd(1.0);
    __m128d const zero = _mm_setzero_pd();
    __m128d const border = _mm_set1_pd(1e-6);
    __m128d const one_less_border = _mm_set1_pd(1.0 - 1e-6);
    // MapLimits::FloorAwayFromBorder on two values: the floors in the low two lanes, and a bit per
    // value that is away from the borders.
    auto const floor_away = [&](__m128d q, __m128i* floor) {
        __m128d const in_range = _mm_and_pd(_mm_cmpgt_pd(q, lowest), _mm_cmplt_pd(q, highest));
        __m128d const safe = _mm_or_pd(_mm_and_pd(in_range, q), _mm_andnot_pd(in_range, half));
        __m128i const t = _mm_cvttpd_epi32(safe);  // towards zero
        __m128d const rest = _mm_sub_pd(safe, _mm_cvtepi32_pd(t));
        __m128d const negative = _mm_cmplt_pd(rest, zero);
        __m128d const above = _mm_add_pd(rest, _mm_and_pd(negative, one));
        __m128d const away =
            _mm_and_pd(in_range, _mm_and_pd(_mm_cmpgt_pd(above, border), _mm_cmplt_pd(above, one_less_border)));
        // The 64-bit masks' low halves as the 32-bit lanes 0 and 1: -1 where negative.
        *floor = _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(negative), _MM_SHUFFLE(3, 3, 2, 0)));
        return _mm_movemask_pd(away);
    };
    for (; i + 2 <= n; i += 2) {
        __m128 const xy = _mm_loadu_ps(&points[i].position.x);  // x0 y0 x1 y1
        __m128 const px = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 const py = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(3, 1, 3, 1));
        __m128 const rx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(vc, px), _mm_mul_ps(vs, py)), vtx);
        __m128 const ry = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vs, px), _mm_mul_ps(vc, py)), vty);
        // The cell x index runs against map y, the cell y index against map x.
        __m128d const qx = _mm_mul_pd(_mm_sub_pd(max_y, _mm_cvtps_pd(ry)), inverse);
        __m128d const qy = _mm_mul_pd(_mm_sub_pd(max_x, _mm_cvtps_pd(rx)), inverse);
        __m128i fx, fy;
        int const away = floor_away(qx, &fx) & floor_away(qy, &fy);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), _mm_unpacklo_epi32(fx, fy));
        if (away != 3) {
            float x[4], y[4];
            _mm_storeu_ps(x, rx);
            _mm_storeu_ps(y, ry);
            for (int j = 0; j < 2; ++j) {
                if ((away & (1 << j)) == 0)
                    cells[i + static_cast<size_t>(j)] = limits.GetCellIndex(Vector2f(x[j], y[j]));
            }
        }
    }
#endif
    for (; i < n; ++i) {
        Vector2f const& p = points[i].position;
        float const rx = c * p.x - s * p.y;
        float const ry = s * p.x + c * p.y;
        cells[i] = limits.GetCellIndexByProduct(Vector2f(rx + tx, ry + ty), inverse_resolution);
    }
    if (box != nullptr) {
        for (size_t k = 0; k < n; ++k) cells_box.extend(cells[k]);
        *box = cells_box;
    }
    if (offsets != nullptr) {
        for (size_t k = 0; k < n; ++k) offsets[k] = FlatOffset(cells[k], stride);
    }
}

}  // namespace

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
    GenerateRotatedDiscretizeScansInto(points, initial_pose, sp, map_limits, &scans, boxes);
    return scans;
}

void GenerateRotatedDiscretizeScansInto(PointCloud const& points, Rigid2d const& initial_pose,
                                        SearchParameters const& sp, MapLimits const& map_limits,
                                        std::vector<DiscretizedScan>* scans, std::vector<CellBox>* boxes, int stride,
                                        std::vector<std::vector<int32_t>>* offsets) {
    size_t const num_scans = static_cast<size_t>(std::max(sp.num_scans, 0));
    if (offsets != nullptr) offsets->resize(num_scans);
    if (boxes != nullptr) {
        boxes->clear();
        boxes->reserve(num_scans);
    }
    // Each rotation's vector keeps what it held: a search after another of as many points allocates
    // nothing here. The searches on one thread differ in their number of rotations (a local window, a
    // whole submap): the vectors of rotations that a search does not need wait on this thread for the
    // next search that needs more, instead of being freed and allocated again.
    thread_local std::vector<DiscretizedScan> spare_scans;
    while (scans->size() > num_scans) {
        spare_scans.push_back(std::move(scans->back()));
        scans->pop_back();
    }
    scans->reserve(num_scans);
    while (scans->size() < num_scans && !spare_scans.empty()) {
        scans->push_back(std::move(spare_scans.back()));
        spare_scans.pop_back();
    }
    scans->resize(num_scans);
    float const tx = static_cast<float>(initial_pose.translation.x);
    float const ty = static_cast<float>(initial_pose.translation.y);
    double const inverse_resolution = 1.0 / map_limits.resolution();
    double delta = -sp.num_angular_steps * sp.angular_step;
    for (size_t k = 0; k < num_scans; ++k) {
        // As TransformPointCloud would turn them (the same single-precision rotation), without the copy
        // of the cloud and with the cosine and sine taken once per rotation instead of once per point.
        float const angle = static_cast<float>(initial_pose.angle + delta);
        float const c = std::cos(angle);
        float const s = std::sin(angle);
        DiscretizedScan& scan = (*scans)[k];
        scan.resize(points.size());
        int32_t* flat = nullptr;
        if (offsets != nullptr) {
            (*offsets)[k].resize(points.size());
            flat = (*offsets)[k].data();
        }
        CellBox box;
        RotatedScanCells(points.data(), points.size(), c, s, tx, ty, map_limits, inverse_resolution, scan.data(),
                         boxes != nullptr ? &box : nullptr, stride, flat);
        if (boxes != nullptr) boxes->push_back(box);
        delta += sp.angular_step;
    }
}

}  // namespace slam2d

#undef SLAM2D_ROTATED_CELLS_AVX2
