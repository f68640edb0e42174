#include "algo/localization/utils_loc.h"
#include "algo/foundation/cpu_features.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YQ_LOC_INLIERS_AVX2 1
#endif

YQ_ALGO_BEGIN

namespace {

using Pose = orientedpoint<double, double>;

bool poseInside(GridMapProb const& map, Pose const& pose) {
    return map.inMap(gridIndex(pose.y, map.origin.y, map.resolution),
                     gridIndex(pose.x, map.origin.x, map.resolution));
}

inline double occupancy(GridMapProb const& map, int r, int c) { return kCellByteScales.occupancy[map.cells[r][c]]; }

// The least cell byte whose occupancy is not below the threshold (256: none): the occupancies grow with
// the byte, so "occupancy >= threshold" is "byte >= this" (a threshold that is not a number gives 0,
// as the comparison it replaces lets every cell pass).
inline int leastByteAtOrAbove(double threshold) {
    double const* first = kCellByteScales.occupancy;
    return static_cast<int>(std::partition_point(first, first + 256, [threshold](double v) { return threshold > v; }) -
                            first);
}

#if defined(__SSE2__)
// GridAxis::index of two coordinates at once: the same quotient, truncation and rounding test per
// lane; a lane whose cell GridAxis::index would leave to gridIndex goes to GridAxis::index whole.
struct GridAxisPair {
    GridAxis const& axis;
    explicit GridAxisPair(GridAxis const& a) : axis(a) {}

    // The cell numbers in the low two 32-bit lanes.
    __m128i index(__m128d v) const {
        __m128d const q = _mm_mul_pd(_mm_sub_pd(v, _mm_set1_pd(axis.origin)), _mm_set1_pd(axis.inverse));
        __m128d const in_range =
            _mm_and_pd(_mm_cmpgt_pd(q, _mm_set1_pd(-2147483648.0)), _mm_cmplt_pd(q, _mm_set1_pd(2147483647.0)));
        __m128i const t = _mm_cvttpd_epi32(q);
        __m128d const abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        __m128d const f = _mm_and_pd(_mm_sub_pd(q, _mm_cvtepi32_pd(t)), abs_mask);
        __m128d const clear = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(f, _mm_set1_pd(0.5)), abs_mask),
                                           _mm_mul_pd(_mm_set1_pd(1e-15), _mm_and_pd(q, abs_mask)));
        if (_mm_movemask_pd(_mm_and_pd(in_range, clear)) == 3) {
            __m128d const up = _mm_and_pd(_mm_cmpgt_pd(f, _mm_set1_pd(0.5)), _mm_set1_pd(1.0));
            // +up, or -up where q is below zero (the sign bit of q's "below zero" test moved onto up).
            __m128d const sign = _mm_and_pd(_mm_cmplt_pd(q, _mm_setzero_pd()), _mm_set1_pd(-0.0));
            return _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtepi32_pd(t), _mm_xor_pd(up, sign)));
        }
        double lane[2];
        _mm_storeu_pd(lane, v);
        return _mm_setr_epi32(axis.index(lane[0]), axis.index(lane[1]), 0, 0);
    }
};
#endif

#if defined(YQ_LOC_INLIERS_AVX2)
// GridAxis::index of four coordinates at once, as GridAxisPair does two: the cell numbers in the four
// 32-bit lanes; where a lane's cell would be left to gridIndex, all four go to GridAxis::index.
// GridAxis::index rounds the quotient q half away from zero where its fraction lies clear of one half;
// there that is q's nearest whole number, which the vector unit gives in one step. The test for "clear"
// reads the distance to it, g = |q - round(q)|, instead of the fraction f = |q - trunc(q)|: both
// differences are exact and g is f or 1 - f, so |g - 0.5| and |f - 0.5| are the same number.
// The test is a little stricter than GridAxis::index's, with one bar for all lanes: |q| below 2^24 (so
// inside the int range), and |g - 0.5| above 1e-15 * 2^24, which is at least GridAxis::index's bar
// 1e-15 * |q| there. A lane that passes it passes GridAxis::index's too; the few more lanes it sends to
// GridAxis::index (a quotient within 2e-8 of a half cell) get the same cell from it.
// The quotients q of four coordinates on an axis (origin, inverse broadcast), their nearest whole
// numbers in `nearest`, and the lanes whose cell that is by the test below. kRangeTested false leaves
// out the range test, for quotients known to lie inside a map of fewer than 2^23 cells a side (far
// inside the range, where that test always passes); a quotient that is not a number fails the test
// that is left too.
template <bool kRangeTested = true>
__attribute__((target("avx2"), always_inline)) inline __m256d nearestClearOfFour(__m256d origin, __m256d inverse,
                                                                                 __m256d v, __m256d* nearest) {
    constexpr double kMostQuotient = 16777216.0;  // 2^24
    __m256d const q = _mm256_mul_pd(_mm256_sub_pd(v, origin), inverse);
    __m256d const abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    *nearest = _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d const g = _mm256_and_pd(_mm256_sub_pd(q, *nearest), abs_mask);
    __m256d const clear = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(g, _mm256_set1_pd(0.5)), abs_mask),
                                        _mm256_set1_pd(1e-15 * kMostQuotient), _CMP_GT_OQ);
    if (!kRangeTested) return clear;
    // Not a number fails the first comparison.
    __m256d const in_range = _mm256_cmp_pd(_mm256_and_pd(q, abs_mask), _mm256_set1_pd(kMostQuotient), _CMP_LT_OQ);
    return _mm256_and_pd(in_range, clear);
}

__attribute__((target("avx2"))) inline __m128i gridAxisIndexOfFour(GridAxis const& axis, __m256d v) {
    __m256d nearest;
    __m256d const ok = nearestClearOfFour(_mm256_set1_pd(axis.origin), _mm256_set1_pd(axis.inverse), v, &nearest);
    if (_mm256_movemask_pd(ok) == 15) return _mm256_cvtpd_epi32(nearest);
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    return _mm_setr_epi32(axis.index(lane[0]), axis.index(lane[1]), axis.index(lane[2]), axis.index(lane[3]));
}

// The quotients of a placed point as one sum per axis: (x - origin) / resolution + the point turned and
// scaled into cells. These are the sum's terms of a pose on the map's axes: (x - origin) / resolution,
// the cosine and the sine over the resolution, per axis. The sum rounds differently from the placed
// point's quotient, by at most a few units in the last place of the largest term; where every term
// stays below 2^26 cells (quotientsUsable) that is below 2e-7 of a cell.
struct QuotientTerms {
    __m256d a_x, c_x, s_x, a_y, c_y, s_y;
    QuotientTerms() = default;  // unset
    __attribute__((target("avx2")))
    QuotientTerms(GridAxis const& ax, GridAxis const& ay, double x, double y, double c, double s)
        : a_x(_mm256_set1_pd((x - ax.origin) * ax.inverse)),
          c_x(_mm256_set1_pd(c * ax.inverse)),
          s_x(_mm256_set1_pd(s * ax.inverse)),
          a_y(_mm256_set1_pd((y - ay.origin) * ay.inverse)),
          c_y(_mm256_set1_pd(c * ay.inverse)),
          s_y(_mm256_set1_pd(s * ay.inverse)) {}
};

// Whether the quotient sums of a pose at (x, y) may stand for the placed points' quotients for points
// whose |x| + |y| is at most `reach`: every term below 2^26 cells.
inline bool quotientsUsable(GridAxis const& ax, GridAxis const& ay, double x, double y, double reach) {
    constexpr double kMostQuotientTerm = 67108864.0;  // 2^26
    return (std::fabs(x) + std::fabs(ax.origin) + reach) * std::fabs(ax.inverse) < kMostQuotientTerm &&
           (std::fabs(y) + std::fabs(ay.origin) + reach) * std::fabs(ay.inverse) < kMostQuotientTerm;
}

// The cells of four points under a pose (x, y, c, s) on the map's axes, with the lanes whose cell lies
// inside the map: the same products and sums as the scalar form, never fused.
struct FourCells {
    __m256d tx, ty, vc, vs;
    __m256d ox, ix, oy, iy;  // the axes' origins and inverse resolutions
    __m128i width, height, below;
    __attribute__((target("avx2"))) FourCells(GridMapProb const& map, GridAxis const& ax_in, GridAxis const& ay_in,
                                              double x, double y, double c, double s)
        : tx(_mm256_set1_pd(x)),
          ty(_mm256_set1_pd(y)),
          vc(_mm256_set1_pd(c)),
          vs(_mm256_set1_pd(s)),
          ox(_mm256_set1_pd(ax_in.origin)),
          ix(_mm256_set1_pd(ax_in.inverse)),
          oy(_mm256_set1_pd(ay_in.origin)),
          iy(_mm256_set1_pd(ay_in.inverse)),
          width(_mm_set1_epi32(map.width)),
          height(_mm_set1_epi32(map.height)),
          below(_mm_set1_epi32(-1)),
          ax(ax_in),
          ay(ay_in),
          quotients(ax_in, ay_in, x, y, c, s),
          // The quads a pose's distance to the map's edges vouches for lie within the map's larger side of it.
          quotients_usable(quotientsUsable(
              ax_in, ay_in, x, y,
              (std::max(map.width, map.height) + 1.0) * std::max(ax_in.resolution, ay_in.resolution))) {}
    // The four points at xs[0..3], ys[0..3] placed by the pose.
    __attribute__((target("avx2"), always_inline)) inline void place(double const* xs, double const* ys, __m256d* px,
                                                                     __m256d* py) const {
        __m256d const qx = _mm256_loadu_pd(xs), qy = _mm256_loadu_pd(ys);
        *px = _mm256_sub_pd(_mm256_add_pd(tx, _mm256_mul_pd(vc, qx)), _mm256_mul_pd(vs, qy));
        *py = _mm256_add_pd(_mm256_add_pd(ty, _mm256_mul_pd(vs, qx)), _mm256_mul_pd(vc, qy));
    }
    // Columns and rows of the four points at xs[0..3], ys[0..3]; returns the inside mask.
    __attribute__((target("avx2"), always_inline)) inline __m128i of(double const* xs, double const* ys, __m128i* col,
                                                                     __m128i* row) const {
        __m256d px, py;
        place(xs, ys, &px, &py);
        *col = gridAxisIndexOfFour(ax, px);
        *row = gridAxisIndexOfFour(ay, py);
        return insideOf(*col, *row);
    }
    // of() where every lane of both axes passes gridAxisIndexOfFour's test (the same cells, with no
    // call into GridAxis::index); false, with nothing written, where one does not.
    __attribute__((target("avx2"), always_inline)) inline bool ofClear(double const* xs, double const* ys, __m128i* col,
                                                                       __m128i* row, __m128i* inside) const {
        if (!ofClearInside(xs, ys, col, row)) return false;
        *inside = insideOf(*col, *row);
        return true;
    }
    // ofClear() for a pose whose scan lies inside the map whole: the cells alone. kRangeTested false:
    // for quads whose cells lie inside a map of fewer than 2^23 cells a side (the quads a pose's
    // distance to the map's edges vouches for), the same cells and answer without the range test.
    template <bool kRangeTested = true>
    __attribute__((target("avx2"), always_inline)) inline bool ofClearInside(double const* xs, double const* ys,
                                                                             __m128i* col, __m128i* row) const {
        __m256d px, py;
        place(xs, ys, &px, &py);
        __m256d nx, ny;
        __m256d const ok = _mm256_and_pd(nearestClearOfFour<kRangeTested>(ox, ix, px, &nx),
                                         nearestClearOfFour<kRangeTested>(oy, iy, py, &ny));
        if (_mm256_movemask_pd(ok) != 15) return false;
        *col = _mm256_cvtpd_epi32(nx);
        *row = _mm256_cvtpd_epi32(ny);
        return true;
    }
    // The lanes with 0 <= col < width and 0 <= row < height.
    __attribute__((target("avx2"), always_inline)) inline __m128i insideOf(__m128i col, __m128i row) const {
        return _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(col, below), _mm_cmplt_epi32(col, width)),
                             _mm_and_si128(_mm_cmpgt_epi32(row, below), _mm_cmplt_epi32(row, height)));
    }
    GridAxis const& ax;
    GridAxis const& ay;
    QuotientTerms quotients;
    bool quotients_usable;
};

// The lanes of four cells inside the map at or above least. The four bytes side by side in the low
// lanes of a vector, compared at once: a byte is at or above least where it is the larger of itself
// and least (least_bytes: least in every byte lane, so least is at most 255 here).
__attribute__((target("avx2"), always_inline)) inline int inliersOfFourInside(uint8_t const* const* rows_of,
                                                                              __m128i col, __m128i row,
                                                                              __m128i least_bytes) {
    alignas(16) uint32_t rows[4], cols[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
    _mm_store_si128(reinterpret_cast<__m128i*>(cols), col);
    __m128i v = _mm_cvtsi32_si128(rows_of[rows[0]][cols[0]]);
    v = _mm_insert_epi8(v, rows_of[rows[1]][cols[1]], 1);
    v = _mm_insert_epi8(v, rows_of[rows[2]][cols[2]], 2);
    v = _mm_insert_epi8(v, rows_of[rows[3]][cols[3]], 3);
    __m128i const at_least = _mm_cmpeq_epi8(_mm_max_epu8(v, least_bytes), v);
    return __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(at_least)) & 15u);
}

// The nearest whole numbers of four points' quotient sums per axis, (a + c * qx - s * qy) on x and
// (a + s * qx + c * qy) on y, as cells in col and row: true where every lane's sum lies more than 1e-6
// of a cell clear of a half cell (see inliersByQuotients for why those are the cells GridAxis::index
// gives), false (nothing written) where a lane does not or is not a number.
__attribute__((target("avx2"), always_inline)) inline bool quotientCellsOfFour(__m256d qx, __m256d qy, __m256d a_x,
                                                                               __m256d c_x, __m256d s_x, __m256d a_y,
                                                                               __m256d c_y, __m256d s_y, __m128i* col,
                                                                               __m128i* row) {
    __m256d const abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    // |q - round(q)| is at most one half, so "more than 1e-6 of a cell clear of a half" reads "below
    // 0.499999" (that constant's rounding lies far inside the margin).
    __m256d const bar = _mm256_set1_pd(0.499999);
    __m256d const cx = _mm256_sub_pd(_mm256_add_pd(a_x, _mm256_mul_pd(c_x, qx)), _mm256_mul_pd(s_x, qy));
    __m256d const cy = _mm256_add_pd(_mm256_add_pd(a_y, _mm256_mul_pd(s_y, qx)), _mm256_mul_pd(c_y, qy));
    __m256d const nx = _mm256_round_pd(cx, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d const ny = _mm256_round_pd(cy, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d const ok = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(cx, nx), abs_mask), bar, _CMP_LT_OQ),
                                     _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(cy, ny), abs_mask), bar, _CMP_LT_OQ));
    if (_mm256_movemask_pd(ok) != 15) return false;
    *col = _mm256_cvtpd_epi32(nx);
    *row = _mm256_cvtpd_epi32(ny);
    return true;
}

// The lanes of four cells at or above least, counted over the quads from j on, as long as every lane
// of a quad has its cell from the quotient sums (see below): returns the first quad not counted (`end`
// at most), whose points then go the exact way. For quads of points whose |x| + |y| is at most the
// map's larger side (the quads a pose's distance to the map's edges vouches for) of a pose whose
// FourCells::quotients_usable: the sums differ from the placed points' quotients by below 2e-7 of a
// cell (see QuotientTerms), so a lane whose sum lies more than 1e-6 of a cell clear of a half cell has its
// placed quotient clear of it too (far beyond GridAxis::index's bar of 1e-15 times a quotient below
// 2^28) and the same nearest whole number: the cell GridAxis::index gives. A lane closer to a half
// cell (or not a number) stops the run. The terms are taken by value so that they stay in registers.
__attribute__((target("avx2"), noinline)) size_t inliersByQuotients(uint8_t const* const* rows_of, double const* xs,
                                                                    double const* ys, size_t j, size_t end,
                                                                    __m256d qa_x, __m256d qc_x, __m256d qs_x,
                                                                    __m256d qa_y, __m256d qc_y, __m256d qs_y,
                                                                    __m128i least_bytes, int& count) {
    int n = 0;
    for (; j < end; ++j) {
        __m128i col, row;
        if (!quotientCellsOfFour(_mm256_loadu_pd(xs + 4 * j), _mm256_loadu_pd(ys + 4 * j), qa_x, qc_x, qs_x, qa_y, qc_y,
                                 qs_y, &col, &row))
            break;
        n += inliersOfFourInside(rows_of, col, row, least_bytes);
    }
    count += n;
    return j;
}

// The lanes of four cells at or above least. Without a branch per lane (whether a point lies inside
// goes either way at random): a lane outside reads the first cell of the zero row past the map's
// rows (row `height`), below least.
__attribute__((target("avx2"), always_inline)) inline int inliersOfFour(uint8_t const* const* rows_of, __m128i height,
                                                                        __m128i col, __m128i row, __m128i inside_map,
                                                                        __m128i least_bytes) {
    return inliersOfFourInside(rows_of, _mm_and_si128(col, inside_map), _mm_blendv_epi8(height, row, inside_map),
                               least_bytes);
}

// The inliers of one pose (x, y, turned by c, s) over the first `quads` * 4 points of xs, ys, four
// points at a time: the same products and sums in the same order as the two-lane and scalar forms
// (never fused), so the same cells.
// rows_of holds the storage of each of the map's rows (one look-up per cell instead of two) and, past
// them, a row whose first cell is 0. least is above 0 (every cell counts for 0: see below).
// The first inside_quads quads are known to have their cells inside the map: their lanes are not tested.
__attribute__((target("avx2"))) int inliersByFour(GridMapProb const& map, uint8_t const* const* rows_of,
                                                  GridAxis const& ax, GridAxis const& ay, double const* xs,
                                                  double const* ys, size_t quads, double x, double y, double c,
                                                  double s, int least, size_t inside_quads) {
    if (map.width <= 0 || map.height <= 0) return 0;  // no cell inside: nothing to count
    if (least > 255) return 0;                        // no byte reaches it
    FourCells const cells(map, ax, ay, x, y, c, s);
    __m128i const least_bytes = _mm_set1_epi8(static_cast<char>(least));
    // The quotients of cells inside the map lie far inside the range nearestClearOfFour tests for.
    bool const in_map_quotients = map.width < (1 << 23) && map.height < (1 << 23);
    int count = 0;
    size_t j = 0;
    while (j < quads) {
        // The common quads in a loop with no call (so its constants stay in registers); a quad with a
        // cell near half a cell or out of range on its own through GridAxis::index.
        __m128i col, row, inside_map;
        if (j < inside_quads && in_map_quotients && cells.quotients_usable) {
            QuotientTerms const& q = cells.quotients;
            j = inliersByQuotients(rows_of, xs, ys, j, inside_quads, q.a_x, q.c_x, q.s_x, q.a_y, q.c_y, q.s_y,
                                   least_bytes, count);
            if (j == inside_quads) continue;
        } else if (j < inside_quads && in_map_quotients) {
            for (; j < inside_quads && cells.ofClearInside<false>(xs + 4 * j, ys + 4 * j, &col, &row); ++j)
                count += inliersOfFourInside(rows_of, col, row, least_bytes);
            if (j == inside_quads) continue;
        } else if (j < inside_quads) {
            for (; j < inside_quads && cells.ofClearInside(xs + 4 * j, ys + 4 * j, &col, &row); ++j)
                count += inliersOfFourInside(rows_of, col, row, least_bytes);
            if (j == inside_quads) continue;
        } else {
            for (; j < quads && cells.ofClear(xs + 4 * j, ys + 4 * j, &col, &row, &inside_map); ++j)
                count += inliersOfFour(rows_of, cells.height, col, row, inside_map, least_bytes);
            if (j == quads) break;
        }
        inside_map = cells.of(xs + 4 * j, ys + 4 * j, &col, &row);
        count += inliersOfFour(rows_of, cells.height, col, row, inside_map, least_bytes);
        ++j;
    }
    return count;
}

// The points of the first `quads` * 4 of xs, ys whose cells under the pose lie inside the map: the
// inliers at a threshold every cell meets.
__attribute__((target("avx2"))) int insideByFour(GridMapProb const& map, GridAxis const& ax, GridAxis const& ay,
                                                 double const* xs, double const* ys, size_t quads, double x, double y,
                                                 double c, double s) {
    if (map.width <= 0 || map.height <= 0) return 0;
    FourCells const cells(map, ax, ay, x, y, c, s);
    int count = 0;
    for (size_t j = 0; j < quads; ++j) {
        __m128i col, row;
        __m128i const inside_map = cells.of(xs + 4 * j, ys + 4 * j, &col, &row);
        count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(inside_map))));
    }
    return count;
}
#endif

inline double trustAt(GridMapTrust const& trust, int r, int c) {
    if (r < 0 || c < 0 || r >= static_cast<int>(trust.cells.size()) ||
        c >= static_cast<int>(trust.cells[r].size())) {
        return 0.0;
    }
    return kCellByteScales.trust[trust.cells[r][c]];
}

// Per-point contributions summed over the scan's first half and second half (scan order); `at(i, x, y)`
// gives point i in the map frame.
template <typename PointAt, typename Contribution>
inline void halfSumsOf(GridMapProb const& map, size_t n, PointAt at, Contribution f, double& s1, double& s2) {
    size_t const h = n / 2;
    s1 = s2 = 0.0;
    GridAxis const ax(map.origin.x, map.resolution), ay(map.origin.y, map.resolution);
    for (size_t i = 0; i < n; ++i) {
        double x, y;
        at(i, x, y);
        int const col = ax.index(x);
        int const row = ay.index(y);
        if (!map.inMap(row, col)) continue;
        double const v = f(row, col);
        (i < h ? s1 : s2) += v;
    }
}

template <typename Contribution>
inline void halfSums(GridMapProb const& map, std::vector<point<double>> const& scan, Pose const& pose, Contribution f,
                     double& s1, double& s2) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    point<double> const* p = scan.data();
    halfSumsOf(
        map, scan.size(),
        [&](size_t i, double& x, double& y) {
            x = pose.x + c * p[i].x - s * p[i].y;
            y = pose.y + s * p[i].x + c * p[i].y;
        },
        f, s1, s2);
}

double halvesScore(double s1, double s2, size_t n) {
    size_t const h = n / 2;
    double best = h > 0 ? s1 / h : 0.0;
    double const second = s2 / static_cast<double>(n - h);
    if (second > best) best = second;
    return 0.7 * (s1 + s2) / static_cast<double>(n) + 0.3 * best;
}

double floored(double v) { return v < kLikelihoodFloor ? kLikelihoodFloor : v; }

// The upper bound of computeLikelihoodHWAbove's score once the first k + 1 points of both halves are
// summed, with every point left at cell_max.
inline double scoreBound(double s1, double s2, size_t k, size_t n, double cell_max) {
    size_t const h = n / 2;
    double const nd = static_cast<double>(n), hd = static_cast<double>(h), rest = static_cast<double>(n - h);
    double const left = static_cast<double>(h - k - 1) * cell_max;
    double const u1 = s1 + left, u2 = s2 + left + (n - h > h ? cell_max : 0.0);
    return 0.7 * (u1 + u2) / nd + 0.3 * std::max(u1 / hd, u2 / rest);
}

// occupancy x trust of a cell of the occupancy grid.
inline double cellWeight(GridMapProb const& map, GridMapTrust const& trust, int r, int c) {
    return occupancy(map, r, c) * trustAt(trust, r, c);
}

// Adds the weight of scan point p's cell under the pose (x, y, c, s) to sum when the cell lies inside
// the map: the scalar step of the likelihood sums.
inline void addPointWeight(GridMapProb const& map, GridMapTrust const& trust, GridAxis const& ax, GridAxis const& ay,
                           orientedpoint<double, double> const& pose, double c, double s, point<double> const& p,
                           double& sum) {
    double const x = pose.x + c * p.x - s * p.y;
    double const y = pose.y + s * p.x + c * p.y;
    int const col = ax.index(x);
    int const row = ay.index(y);
    if (map.inMap(row, col)) sum += cellWeight(map, trust, row, col);
}

#if defined(YQ_LOC_INLIERS_AVX2)
static_assert(sizeof(point<double>) == 2 * sizeof(double), "points are read as pairs of doubles");

// Four cells' rows and columns written out, with in[l] nonzero where the cell lies inside the map.
__attribute__((target("avx2"), always_inline)) inline void storeCellsOfFour(GridMapProb const& map, __m128i col,
                                                                            __m128i row, int* rows, int* cols,
                                                                            int* in) {
    __m128i const below = _mm_set1_epi32(-1);
    __m128i const inside_map =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(col, below), _mm_cmplt_epi32(col, _mm_set1_epi32(map.width))),
                      _mm_and_si128(_mm_cmpgt_epi32(row, below), _mm_cmplt_epi32(row, _mm_set1_epi32(map.height))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cols), col);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in), inside_map);
}

// The cells of four scan points p[0..3] under the pose (x, y, c, s): the same products and sums in
// the same order as the scalar form (never fused), so the same cells; in[l] is nonzero where the
// cell lies inside the map.
__attribute__((target("avx2"))) inline void cellsOfFour(GridMapProb const& map, GridAxis const& ax, GridAxis const& ay,
                                                        point<double> const* p, __m256d tx, __m256d ty, __m256d vc,
                                                        __m256d vs, int* rows, int* cols, int* in) {
    // (x0 y0 x1 y1) and (x2 y2 x3 y3) to (x0 x1 x2 x3) and (y0 y1 y2 y3).
    __m256d const a = _mm256_loadu_pd(&p[0].x), b = _mm256_loadu_pd(&p[2].x);
    __m256d const qx = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
    __m256d const qy = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
    __m256d const px = _mm256_sub_pd(_mm256_add_pd(tx, _mm256_mul_pd(vc, qx)), _mm256_mul_pd(vs, qy));
    __m256d const py = _mm256_add_pd(_mm256_add_pd(ty, _mm256_mul_pd(vs, qx)), _mm256_mul_pd(vc, qy));
    storeCellsOfFour(map, gridAxisIndexOfFour(ax, px), gridAxisIndexOfFour(ay, py), rows, cols, in);
}

// cellsOfFour() from the quotient sums, for a pose whose quotientsUsable() holds for the scan: the same
// cells where every lane's sum lies more than 1e-6 of a cell clear of a half cell (the reasoning of
// inliersByQuotients); false, with nothing written, where one does not.
__attribute__((target("avx2"), always_inline)) inline bool cellsOfFourByQuotients(GridMapProb const& map,
                                                                                  QuotientTerms const& q,
                                                                                  point<double> const* p, int* rows,
                                                                                  int* cols, int* in) {
    __m256d const a = _mm256_loadu_pd(&p[0].x), b = _mm256_loadu_pd(&p[2].x);
    __m256d const qx = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
    __m256d const qy = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
    __m128i col, row;
    if (!quotientCellsOfFour(qx, qy, q.a_x, q.c_x, q.s_x, q.a_y, q.c_y, q.s_y, &col, &row)) return false;
    storeCellsOfFour(map, col, row, rows, cols, in);
    return true;
}

// computeLikelihoodHWAbove's sums with the points' cells found four at a time: each half's sum takes
// its points in scan order, as the scalar loop does, and the bound is tested after the same points, so
// the result (and `weighed`) is the scalar loop's to the last bit. n >= 1 and the pose inside the map.
// kCovers: the trust grid has a cell for every cell of the map (trustCoversMap), so its bounds are not
// tested per point. kQuotients: the pose's quotientsUsable() holds for the scan, so the cells of each
// four come from the quotient sums where those stand (the same cells).
template <bool kCovers, bool kQuotients = false>
__attribute__((target("avx2"))) double likelihoodAboveByFour(GridMapProb const& map, GridMapTrust const& trust,
                                                             point<double> const* scan, size_t n,
                                                             orientedpoint<double, double> const& pose, double c,
                                                             double s, double stop_below, double cell_max,
                                                             long& weighed, ZeroBlocks const* zeros = nullptr) {
    size_t const h = n / 2;
    double s1 = 0.0, s2 = 0.0;
    GridAxis const ax(map.origin.x, map.resolution), ay(map.origin.y, map.resolution);
    __m256d const tx = _mm256_set1_pd(pose.x), ty = _mm256_set1_pd(pose.y), vc = _mm256_set1_pd(c),
                  vs = _mm256_set1_pd(s);
    QuotientTerms terms;  // set and read with kQuotients only
    if constexpr (kQuotients) terms = QuotientTerms(ax, ay, pose.x, pose.y, c, s);

    alignas(16) int rows[8], cols[8], in[8];
    // cellWeight with the grids' row lists, the trust grid's row count and the byte scales read once.
    std::vector<uint8_t> const* const map_rows = map.cells.data();
    std::vector<uint8_t> const* const trust_rows = trust.cells.data();
    int const trust_height = static_cast<int>(trust.cells.size());
    double const* const occupancy_of = kCellByteScales.occupancy;
    double const* const trust_of = kCellByteScales.trust;
    // Adds the weight of a cell inside the map (row and column not below 0). A cell of occupancy 0
    // weighs +0 whatever its trust, and adding +0 to a sum of such weights leaves it as it is, bit for
    // bit: its trust is not read.
    // A cell of a block known to weigh 0 adds +0 as well: its bytes, in a map too big for the cache, are
    // not read.
    uint8_t const* const zero_blocks = zeros ? zeros->blocks : nullptr;
    int const zero_shift = zeros ? zeros->shift : 0;
    size_t const zero_width = zeros ? zeros->width : 0;
    auto add_weight = [&](int r, int c, double& sum) {
        if (zero_blocks &&
            zero_blocks[static_cast<size_t>(r >> zero_shift) * zero_width + static_cast<size_t>(c >> zero_shift)] == 0)
            return;
        uint8_t const occupied = map_rows[r][static_cast<size_t>(c)];
        if (occupied == 0) return;
        double const t = (!kCovers && (r >= trust_height || c >= static_cast<int>(trust_rows[r].size())))
                             ? 0.0
                             : trust_of[trust_rows[r][static_cast<size_t>(c)]];
        sum += occupancy_of[occupied] * t;
    };
    size_t k = 0;
    for (; k + 4 <= h; k += 4) {
        // The cells of both fours: from the quotient sums where they stand, else the exact way.
        if (!kQuotients || !cellsOfFourByQuotients(map, terms, scan + k, rows, cols, in))
            cellsOfFour(map, ax, ay, scan + k, tx, ty, vc, vs, rows, cols, in);
        if (!kQuotients || !cellsOfFourByQuotients(map, terms, scan + h + k, rows + 4, cols + 4, in + 4))
            cellsOfFour(map, ax, ay, scan + h + k, tx, ty, vc, vs, rows + 4, cols + 4, in + 4);
        for (int l = 0; l < 4; ++l)
            if (in[l]) add_weight(rows[l], cols[l], s1);
        for (int l = 4; l < 8; ++l)
            if (in[l]) add_weight(rows[l], cols[l], s2);
        size_t const last = k + 3;
        if ((last & 7) == 7 && last + 1 < h && scoreBound(s1, s2, last, n, cell_max) < stop_below) {
            weighed += static_cast<long>(2 * (last + 1));
            return -1.0;
        }
    }
    auto add = [&](size_t i, double& sum) { addPointWeight(map, trust, ax, ay, pose, c, s, scan[i], sum); };
    for (; k < h; ++k) {
        add(k, s1);
        add(h + k, s2);
        if ((k & 7) == 7 && k + 1 < h && scoreBound(s1, s2, k, n, cell_max) < stop_below) {
            weighed += static_cast<long>(2 * (k + 1));
            return -1.0;
        }
    }
    if (n - h > h) add(n - 1, s2);
    weighed += static_cast<long>(n);
    return floored(halvesScore(s1, s2, n));
}
#endif

}  // namespace

GridMapProb subMap(GridMapProb const& map, orientedpoint<double, double> const& pose, double radius) {
    int const h = static_cast<int>(std::lround(radius / map.resolution));
    int const n = 2 * h;
    int c0 = std::max(0, gridIndex(pose.x, map.origin.x, map.resolution) - h);
    int c1 = c0 + n - 1;
    if (c1 >= map.width) {
        c1 = map.width - 1;
        c0 = map.width - n;
    }
    int r0 = std::max(0, gridIndex(pose.y, map.origin.y, map.resolution) - h);
    int r1 = r0 + n - 1;
    if (r1 >= map.height) {
        r1 = map.height - 1;
        r0 = map.height - n;
    }
    GridMapProb out;
    out.width = n;
    out.height = n;
    out.resolution = map.resolution;
    out.origin = point<double>(map.origin.x + c0 * map.resolution, map.origin.y + r0 * map.resolution);
    out.cells.assign(n > 0 ? n : 0, std::vector<uint8_t>(n > 0 ? n : 0, 0));
    for (int i = 0; i <= c1 - c0; ++i) {
        for (int j = 0; j <= r1 - r0; ++j) {
            // A window larger than the map starts before it; those cells stay 0.
            if (map.inMap(r0 + j, c0 + i) && j < n && i < n) out.cells[j][i] = map.cells[r0 + j][c0 + i];
        }
    }
    return out;
}

double diffAngleHeading(double a, double b) {
    double const d = std::fabs(a - b);
    return d > M_PI ? 2.0 * M_PI - d : d;
}

double diffAngleNoHeading(double a, double b) {
    double const d = std::fabs(a - b);
    return d > M_PI / 2.0 ? M_PI - d : d;
}

double meanAngleHeading(std::vector<double> const& angles) {
    if (angles.empty()) return 0.0;
    double ss = 0.0, cc = 0.0;
    for (double a : angles) {
        ss += std::sin(a);
        cc += std::cos(a);
    }
    return std::atan2(ss / angles.size(), cc / angles.size());
}

double varianceAngleHeading(std::vector<double> const& angles, double& mean) {
    mean = meanAngleHeading(angles);
    if (angles.empty()) return 0.0;
    double sum = 0.0;
    for (double a : angles) sum += diffAngleHeading(a, mean) * diffAngleHeading(a, mean);
    return sum / (static_cast<double>(angles.size()) - 1.0);
}

double varianceAngleNoHeading(std::vector<double> const& angles, double& mean) {
    mean = 0.0;
    if (angles.empty()) return 0.0;
    for (double a : angles) mean += a;
    mean /= angles.size();
    double sum = 0.0;
    for (double a : angles) sum += diffAngleNoHeading(a, mean) * diffAngleNoHeading(a, mean);
    return sum / (static_cast<double>(angles.size()) - 1.0);
}

orientedpoint<double, double> averagePose(std::vector<orientedpoint<double, double>> const& poses) {
    if (poses.empty()) return Pose();
    double x = 0, y = 0, s = 0, c = 0;
    // A resampled cloud holds copies of a particle side by side: a heading with the very bits of the one
    // before it has its sine and cosine already.
    uint64_t last_bits = 0;
    double last_sin = 0.0, last_cos = 0.0;
    bool have_last = false;
    for (auto const& p : poses) {
        x += p.x;
        y += p.y;
        uint64_t bits;
        std::memcpy(&bits, &p.theta, sizeof bits);
        if (!have_last || bits != last_bits) {
            have_last = true;
            last_bits = bits;
            last_sin = std::sin(p.theta);
            last_cos = std::cos(p.theta);
        }
        s += last_sin;
        c += last_cos;
    }
    double const n = static_cast<double>(poses.size());
    return Pose(x / n, y / n, std::atan2(s / n, c / n));
}

orientedpoint<double, double> weightedAveragePose(std::vector<orientedpoint<double, double>> const& poses,
                                                  std::vector<double> const& weights) {
    double x = 0, y = 0, s = 0, c = 0, w = 0;
    for (size_t i = 0; i < poses.size() && i < weights.size(); ++i) {
        double const wi = weights[i];
        x += wi * poses[i].x;
        y += wi * poses[i].y;
        s += wi * std::sin(poses[i].theta);
        c += wi * std::cos(poses[i].theta);
        w += wi;
    }
    return Pose(x / w, y / w, std::atan2(s / w, c / w));
}

void deviationPose(std::vector<orientedpoint<double, double>> const& poses,
                   orientedpoint<double, double>& mean, double& distance_deviation, double& angle_deviation) {
    mean = averagePose(poses);
    distance_deviation = 0.0;
    angle_deviation = 0.0;
    if (poses.empty()) return;
    for (auto const& p : poses) {
        distance_deviation += std::hypot(p.x - mean.x, p.y - mean.y);
        double const d = p.theta - mean.theta;
        angle_deviation += std::fabs(std::atan2(std::sin(d), std::cos(d)));
    }
    distance_deviation /= poses.size();
    angle_deviation /= poses.size();
}

double matchWeight2Map(GridMap const& map, std::vector<point<double>> const& points, int step) {
    if (points.empty()) return 0.0;
    if (step < 1) step = 1;
    double sum = 0.0;
    int visited = 0;
    for (size_t i = 0; i < points.size(); i += static_cast<size_t>(step)) {
        ++visited;
        int const c = gridIndex(points[i].x, map.origin.x, map.resolution);
        int const r = gridIndex(points[i].y, map.origin.y, map.resolution);
        if (map.inMap(r, c) && map.cells[r][c] > 0) sum += map.cells[r][c];
    }
    return sum / visited;
}

bool needSegsInfo(orientedpoint<double, double> const& pose, std::vector<point<double>> const& scan,
                  GridMapProb const& map, GridMapTrust const& trust) {
    static int const kOffsets[6] = {-8, -5, -2, 1, 4, 7};
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < scan.size(); i += 3) {
        double const x = pose.x + c * scan[i].x - s * scan[i].y;
        double const y = pose.y + s * scan[i].x + c * scan[i].y;
        int const col = gridIndex(x, map.origin.x, map.resolution);
        int const row = gridIndex(y, map.origin.y, map.resolution);
        for (int dc : kOffsets) {
            for (int dr : kOffsets) {
                int const r = row + dr, cc = col + dc;
                if (map.inMap(r, cc) && map.cells[r][cc] > 0 && trustAt(trust, r, cc) > 0.0) return true;
            }
        }
    }
    return false;
}

bool needVisionInfo(orientedpoint<double, double> const& pose, GridMapProb const& map) {
    int const col = gridIndex(pose.x, map.origin.x, map.resolution);
    int const row = gridIndex(pose.y, map.origin.y, map.resolution);
    for (int dc = -50; dc <= 50; dc += 4) {
        for (int dr = -50; dr <= 50; dr += 4) {
            if (map.inMap(row + dr, col + dc) && map.cells[row + dr][col + dc] > 0) return true;
        }
    }
    return false;
}

double computeLikelihoodH(GridMapProb const& map, std::vector<point<double>> const& scan,
                          orientedpoint<double, double> const& pose) {
    if (scan.empty() || !poseInside(map, pose)) return kLikelihoodFloor;
    double s1, s2;
    halfSums(
        map, scan, pose, [&](int r, int c) { return occupancy(map, r, c); }, s1, s2);
    return floored(halvesScore(s1, s2, scan.size()));
}

double likelihoodOfHalves(double s1, double s2, size_t n) { return floored(halvesScore(s1, s2, n)); }

double computeLikelihoodW(GridMapProb const& map, GridMapTrust const& trust,
                          std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose) {
    if (scan.empty() || !poseInside(map, pose)) return kLikelihoodFloor;
    double s1, s2;
    halfSums(
        map, scan, pose, [&](int r, int c) { return occupancy(map, r, c) * trustAt(trust, r, c); }, s1, s2);
    return floored((s1 + s2) / scan.size());
}

double computeLikelihoodHW(GridMapProb const& map, GridMapTrust const& trust,
                           std::vector<point<double>> const& scan,
                           orientedpoint<double, double> const& pose) {
    if (scan.empty() || !poseInside(map, pose)) return kLikelihoodFloor;
#if defined(YQ_LOC_INLIERS_AVX2)
    // The same half sums as below (each half in scan order), with no bound to stop at.
    if (cpuHasAvx2()) {
        long weighed = 0;
        return likelihoodAboveByFour<false>(map, trust, scan.data(), scan.size(), pose, std::cos(pose.theta),
                                            std::sin(pose.theta), -std::numeric_limits<double>::infinity(), 0.0,
                                            weighed);
    }
#endif
    double s1, s2;
    halfSums(
        map, scan, pose, [&](int r, int c) { return occupancy(map, r, c) * trustAt(trust, r, c); }, s1, s2);
    return floored(halvesScore(s1, s2, scan.size()));
}

double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double at_least, double cell_max, long& weighed) {
    return computeLikelihoodHWAbove(map, trust, scan, pose, std::cos(pose.theta), std::sin(pose.theta), at_least,
                                    cell_max, weighed);
}

double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double c, double s, double at_least, double cell_max, long& weighed) {
    return computeLikelihoodHWAbove(map, trust, scan, pose, c, s, at_least, cell_max, weighed, false);
}

bool trustCoversMap(GridMapProb const& map, GridMapTrust const& trust) {
    if (map.height < 0 || map.width < 0 || trust.cells.size() < static_cast<size_t>(map.height)) return false;
    for (int r = 0; r < map.height; ++r)
        if (trust.cells[static_cast<size_t>(r)].size() < static_cast<size_t>(map.width)) return false;
    return true;
}

double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double c, double s, double at_least, double cell_max, long& weighed,
                                bool trust_covers) {
    return computeLikelihoodHWAbove(map, trust, scan, pose, c, s, at_least, cell_max, weighed, trust_covers,
                                    std::numeric_limits<double>::infinity());
}

double scanReach(std::vector<point<double>> const& scan) {
    double reach = 0.0;
    for (auto const& p : scan) {
        double const e = std::fabs(p.x) + std::fabs(p.y);
        if (!(e <= reach)) reach = std::isfinite(e) ? e : std::numeric_limits<double>::infinity();
        if (std::isinf(reach)) break;
    }
    return reach;
}

double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double c, double s, double at_least, double cell_max, long& weighed, bool trust_covers,
                                double scan_reach) {
    return computeLikelihoodHWAbove(map, trust, scan, pose, c, s, at_least, cell_max, weighed, trust_covers, scan_reach,
                                    ZeroBlocks());
}

double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double c, double s, double at_least, double cell_max, long& weighed, bool trust_covers,
                                double scan_reach, ZeroBlocks const& zero_blocks) {
    (void)scan_reach;  // read by the vector form only
    ZeroBlocks const* const zeros = zero_blocks.blocks ? &zero_blocks : nullptr;
    size_t const n = scan.size();
    ++weighed;  // the pose's own cell
    if (n == 0 || !poseInside(map, pose)) return kLikelihoodFloor;
    size_t const h = n / 2;
    double s1 = 0.0, s2 = 0.0;
    GridAxis const ax(map.origin.x, map.resolution), ay(map.origin.y, map.resolution);
    auto add = [&](size_t i, double& sum) { addPointWeight(map, trust, ax, ay, pose, c, s, scan[i], sum); };
    // The halves side by side, each in its own order (so each sum is the one of the plain form, to the
    // last bit); every 8 points the bound with every point left at cell_max. The margin covers the
    // rounding of the bound's own sums.
    double const stop_below = at_least > kLikelihoodFloor ? at_least - 1e-9 * (1.0 + std::fabs(at_least))
                                                          : -std::numeric_limits<double>::infinity();
#if defined(YQ_LOC_INLIERS_AVX2)
    if (cpuHasAvx2()) {
        bool const by_quotients = quotientsUsable(ax, ay, pose.x, pose.y, scan_reach);
        if (trust_covers && by_quotients)
            return likelihoodAboveByFour<true, true>(map, trust, scan.data(), n, pose, c, s, stop_below, cell_max,
                                                     weighed, zeros);
        if (trust_covers)
            return likelihoodAboveByFour<true>(map, trust, scan.data(), n, pose, c, s, stop_below, cell_max, weighed,
                                               zeros);
        if (by_quotients)
            return likelihoodAboveByFour<false, true>(map, trust, scan.data(), n, pose, c, s, stop_below, cell_max,
                                                      weighed, zeros);
        return likelihoodAboveByFour<false>(map, trust, scan.data(), n, pose, c, s, stop_below, cell_max, weighed,
                                            zeros);
    }
#endif
    for (size_t k = 0; k < h; ++k) {
        add(k, s1);
        add(h + k, s2);
        if ((k & 7) == 7 && k + 1 < h) {
            if (scoreBound(s1, s2, k, n, cell_max) < stop_below) {
                weighed += static_cast<long>(2 * (k + 1));
                return -1.0;
            }
        }
    }
    if (n - h > h) add(n - 1, s2);
    weighed += static_cast<long>(n);
    return floored(halvesScore(s1, s2, n));
}

double getInlierRatio(GridMapProb const& map, std::vector<point<double>> const& scan,
                      orientedpoint<double, double> const& pose, double threshold) {
    if (scan.empty() || !poseInside(map, pose)) return kLikelihoodFloor;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    int count = 0;
    int const least = leastByteAtOrAbove(threshold);
    GridAxis const ax(map.origin.x, map.resolution), ay(map.origin.y, map.resolution);
    for (auto const& p : scan) {
        double const x = pose.x + c * p.x - s * p.y;
        double const y = pose.y + s * p.x + c * p.y;
        int const col = ax.index(x);
        int const row = ay.index(y);
        // The inlier test as a sum, not a branch: it goes either way at random from point to point.
        if (map.inMap(row, col)) count += static_cast<int>(map.cells[row][col] >= least);
    }
    return floored(static_cast<double>(count) / scan.size());
}

std::vector<double> getInlierRatio(GridMapProb const& map, std::vector<point<double>> const& scan,
                                   std::vector<orientedpoint<double, double>> const& poses,
                                   double threshold) {
    std::vector<double> out(poses.size(), kLikelihoodFloor);
    if (scan.empty() || poses.empty()) return out;
    // The counts are whole numbers, so the order in which the poses and points are taken changes nothing.
    struct Turned {
        double x, y, c, s;
    };
    std::vector<Turned> inside;
    std::vector<size_t> slot;
    inside.reserve(poses.size());
    slot.reserve(poses.size());
    for (size_t k = 0; k < poses.size(); ++k) {
        if (!poseInside(map, poses[k])) continue;
        inside.push_back(Turned{poses[k].x, poses[k].y, std::cos(poses[k].theta), std::sin(poses[k].theta)});
        slot.push_back(k);
    }
    std::vector<int> counts(inside.size(), 0);
    int const least = leastByteAtOrAbove(threshold);
    GridAxis const ax(map.origin.x, map.resolution), ay(map.origin.y, map.resolution);
#if defined(__SSE2__)
    // Pose by pose, two points at a time in the vector unit: the same products and sums in the same
    // order, so the same coordinates to the last bit; a cell number GridAxis::index would hand to
    // gridIndex (near half a cell, out of range, not a number) is taken by GridAxis::index itself. A
    // pose's scan reaches a few hundred cache lines, which the next pose of the cluster reads again.
    size_t const n = scan.size(), pairs = n / 2;
    // The points nearest the robot first: they go in bands of kBand metres of |x| + |y| (a bound no
    // turn of the scan lets a coordinate move beyond), each band in scan order, with the points beyond
    // the last band or not finite at the end. A pose whose distance to the map's edges, less three
    // cells, is at least the outer edge of a band has the cells of that band's points inside the map
    // (the rounding of the sums is far below the cells to spare), and those need no test.
    constexpr double kBand = 0.5;
    constexpr size_t kBands = 64;
    std::vector<size_t> band_end(kBands + 1, 0);
    std::vector<point<double>> near_first(n);
    {
        std::vector<uint8_t> band(n);
        for (size_t i = 0; i < n; ++i) {
            double const a = (std::fabs(scan[i].x) + std::fabs(scan[i].y)) / kBand;
            band[i] = static_cast<uint8_t>(a < static_cast<double>(kBands) ? static_cast<size_t>(a) : kBands);
            ++band_end[band[i]];
        }
        for (size_t b = 1; b <= kBands; ++b) band_end[b] += band_end[b - 1];
        std::vector<size_t> next(kBands + 1, 0);
        for (size_t b = 1; b <= kBands; ++b) next[b] = band_end[b - 1];
        for (size_t i = 0; i < n; ++i) near_first[next[band[i]]++] = scan[i];
    }
    // The points whose cells lie inside the map under a pose at (x, y).
    auto points_inside = [&](double x, double y) -> size_t {
        double const margin = 3.0 * map.resolution;
        double const d = std::min(std::min(x - map.origin.x, map.origin.x + map.width * map.resolution - x),
                                  std::min(y - map.origin.y, map.origin.y + map.height * map.resolution - y)) -
                         margin;
        if (!(d >= kBand)) return 0;
        double const bands = std::floor(d / kBand);
        size_t const whole = bands < static_cast<double>(kBands) ? static_cast<size_t>(bands) : kBands;
        return band_end[whole - 1];
    };
    std::vector<double> xs(2 * pairs), ys(2 * pairs);
    for (size_t i = 0; i < 2 * pairs; ++i) {
        xs[i] = near_first[i].x;
        ys[i] = near_first[i].y;
    }
    GridAxisPair const px(ax), py(ay);
    __m128i const width = _mm_set1_epi32(map.width), height = _mm_set1_epi32(map.height);
    __m128i const below = _mm_set1_epi32(-1);
    // With AVX2 the pairs go four points at a time, and only a last pair, if any, two at a time.
    size_t quads = 0;
#if defined(YQ_LOC_INLIERS_AVX2)
    std::vector<uint8_t const*> rows_of;
    if (cpuHasAvx2()) {
        quads = pairs / 2;
        // The map's rows and, past them, the row the lanes outside the map read.
        static uint8_t const kZeroRow[1] = {0};
        rows_of.resize(static_cast<size_t>(std::max(map.height, 0)) + 1);
        for (size_t r = 0; r + 1 < rows_of.size(); ++r) rows_of[r] = map.cells[r].data();
        rows_of.back() = kZeroRow;
    }
#endif
    for (size_t k = 0; k < inside.size(); ++k) {
        Turned const& t = inside[k];
        __m128d const tx = _mm_set1_pd(t.x), ty = _mm_set1_pd(t.y), c = _mm_set1_pd(t.c), s = _mm_set1_pd(t.s);
        int count = 0;
#if defined(YQ_LOC_INLIERS_AVX2)
        if (quads > 0)
            count = least > 0 ? inliersByFour(map, rows_of.data(), ax, ay, xs.data(), ys.data(), quads, t.x, t.y, t.c,
                                              t.s, least, std::min(quads, points_inside(t.x, t.y) / 4))
                              : insideByFour(map, ax, ay, xs.data(), ys.data(), quads, t.x, t.y, t.c, t.s);
#endif
        for (size_t j = 2 * quads; j < pairs; ++j) {
            __m128d const qx = _mm_loadu_pd(xs.data() + 2 * j), qy = _mm_loadu_pd(ys.data() + 2 * j);
            __m128d const x = _mm_sub_pd(_mm_add_pd(tx, _mm_mul_pd(c, qx)), _mm_mul_pd(s, qy));
            __m128d const y = _mm_add_pd(_mm_add_pd(ty, _mm_mul_pd(s, qx)), _mm_mul_pd(c, qy));
            __m128i const col = px.index(x), row = py.index(y);
            // Both lanes' "inside the map" at once: 0 <= col < width and 0 <= row < height.
            __m128i const inside_map =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(col, below), _mm_cmplt_epi32(col, width)),
                              _mm_and_si128(_mm_cmpgt_epi32(row, below), _mm_cmplt_epi32(row, height)));
            int const lanes_in = _mm_movemask_ps(_mm_castsi128_ps(inside_map)) & 3;
            if (lanes_in & 1)
                count += static_cast<int>(map.cells[_mm_cvtsi128_si32(row)][_mm_cvtsi128_si32(col)] >= least);
            if (lanes_in & 2)
                count += static_cast<int>(map.cells[_mm_cvtsi128_si32(_mm_shuffle_epi32(row, 1))]
                                                   [_mm_cvtsi128_si32(_mm_shuffle_epi32(col, 1))] >= least);
        }
        for (size_t i = 2 * pairs; i < n; ++i) {
            point<double> const& p = near_first[i];
            double const x = t.x + t.c * p.x - t.s * p.y;
            double const y = t.y + t.s * p.x + t.c * p.y;
            int const cl = ax.index(x);
            int const rw = ay.index(y);
            if (map.inMap(rw, cl)) count += static_cast<int>(map.cells[rw][cl] >= least);
        }
        counts[k] = count;
    }
#else
    // Point by point over all poses: one point's cells for all poses of a cluster share a few cache lines.
    for (auto const& p : scan) {
        for (size_t k = 0; k < inside.size(); ++k) {
            Turned const& t = inside[k];
            double const x = t.x + t.c * p.x - t.s * p.y;
            double const y = t.y + t.s * p.x + t.c * p.y;
            int const col = ax.index(x);
            int const row = ay.index(y);
            if (map.inMap(row, col)) counts[k] += static_cast<int>(map.cells[row][col] >= least);
        }
    }
#endif
    for (size_t k = 0; k < inside.size(); ++k) out[slot[k]] = floored(static_cast<double>(counts[k]) / scan.size());
    return out;
}

YQ_ALGO_END

#undef YQ_LOC_INLIERS_AVX2
