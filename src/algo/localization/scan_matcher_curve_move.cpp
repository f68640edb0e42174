#include "algo/localization/scan_matcher_curve_move.h"
#include "algo/foundation/cpu_features.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YQ_CURVE_MOVE_AVX2 1
#endif

YQ_ALGO_BEGIN

namespace {
// round() with halves away from zero, inline: the library call dominated the per-point cost of the
// hot scoring loops.
inline long roundHalfAway(double v) { return v >= 0.0 ? static_cast<long>(v + 0.5) : -static_cast<long>(-v + 0.5); }
// (v > 0) ? v : +0 (NaN and -0 give +0) without a branch: maxsd returns its second operand unless the
// first is greater.
inline double positivePart(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()));
#else
    return v > 0.0 ? v : 0.0;
#endif
}
// Each point's own bound, left[0..visited), turned into what points k.. can add at most (left[visited] = 0): summed
// from the last point back, as a candidate's scoring stops on it.
inline void sumFromTheBack(std::vector<double>& left, size_t visited) {
    left[visited] = 0.0;
    for (size_t k = visited; k-- > 0;) left[k] += left[k + 1];
}
#if defined(__SSE2__)
// roundHalfAway of two values into the low two 32-bit lanes: |v| + 0.5 truncated, negated below zero. A
// value whose cell lies beyond 32 bits, or that is not a number, gives a negative lane (-2^31), as
// roundHalfAway gives a cell off the map (negative or past the map's size) for it.
inline __m128i roundHalfAwayPair(__m128d v) {
    __m128d const magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    __m128i const r = _mm_cvttpd_epi32(_mm_add_pd(magnitude, _mm_set1_pd(0.5)));
    // v >= 0 keeps r; otherwise 0 - r (-2^31 stays -2^31).
    __m128i const negative = _mm_castpd_si128(_mm_cmpnle_pd(_mm_setzero_pd(), v));  // !(v >= 0), NaN too
    __m128i const neg32 = _mm_shuffle_epi32(negative, _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_sub_epi32(_mm_xor_si128(r, neg32), neg32);
}
#endif
#if defined(YQ_CURVE_MOVE_AVX2)
// roundHalfAwayPair of four values into the four 32-bit lanes, in the same steps.
__attribute__((target("avx2"))) inline __m128i roundHalfAwayOfFour(__m256d v) {
    __m256d const magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    __m128i const r = _mm256_cvttpd_epi32(_mm256_add_pd(magnitude, _mm256_set1_pd(0.5)));
    // -1 in the lanes where !(v >= 0), NaN too; 0 elsewhere.
    __m256d const negative = _mm256_cmp_pd(_mm256_setzero_pd(), v, _CMP_NLE_UQ);
    __m128i const neg32 = _mm256_cvttpd_epi32(_mm256_and_pd(negative, _mm256_set1_pd(-1.0)));
    return _mm_sub_epi32(_mm_xor_si128(r, neg32), neg32);
}

// The scoring loop of ScoreTurnedAbove four points at a time from point k on, while four are left: the
// same sums and products up to the cells (never fused), the cells' values added one after the other in
// the points' order, and the same early stop at every 16th point. Returns false where it stopped; k and
// sum are where the loop left them. rows_of holds the storage of each of the map's rows and, past
// them, a row whose first cell is 0.
__attribute__((target("avx2"))) bool curveScoreByFour(GridMap const& m, double const* const* rows_of,
                                                      scanMatchingCurveMove::Turned const& t, double wx, double wy,
                                                      double inv, bool can_stop, double cell_max, double stop_below,
                                                      double const* left, size_t& k, double& sum) {
    size_t const visited = t.cx.size();
    __m256d const vwx = _mm256_set1_pd(wx), vwy = _mm256_set1_pd(wy);
    __m256d const ox = _mm256_set1_pd(m.origin.x), oy = _mm256_set1_pd(m.origin.y), vinv = _mm256_set1_pd(inv);
    __m128i const width = _mm_set1_epi32(m.width), height = _mm_set1_epi32(m.height);
    __m128i const below = _mm_set1_epi32(-1);
    for (; k + 4 <= visited; k += 4) {
        if (can_stop && (k & 15) == 0 && k > 0 && sum + static_cast<double>(visited - k) * cell_max < stop_below)
            return false;
        if (left != nullptr && sum + left[k] < stop_below) return false;
        __m256d const qx = _mm256_sub_pd(_mm256_add_pd(vwx, _mm256_loadu_pd(&t.cx[k])), _mm256_loadu_pd(&t.sy[k]));
        __m256d const qy = _mm256_add_pd(_mm256_add_pd(vwy, _mm256_loadu_pd(&t.sx[k])), _mm256_loadu_pd(&t.cy[k]));
        __m128i const ix = roundHalfAwayOfFour(_mm256_mul_pd(_mm256_sub_pd(qx, ox), vinv));
        __m128i const iy = roundHalfAwayOfFour(_mm256_mul_pd(_mm256_sub_pd(qy, oy), vinv));
        __m128i const in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, below), _mm_cmplt_epi32(ix, width)),
                                         _mm_and_si128(_mm_cmpgt_epi32(iy, below), _mm_cmplt_epi32(iy, height)));
        int const lanes = _mm_movemask_ps(_mm_castsi128_ps(in));
        if (lanes == 0) continue;
        // Without a branch per point: a point off the map reads the first cell of the zero row past
        // the map's rows and adds its positive part, +0, which leaves the sum as it was (it starts at
        // +0 and only grows); the others add their cell's positive part, in the points' order.
        alignas(16) int cols[4], rows[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cols), _mm_and_si128(ix, in));
        _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm_blendv_epi8(height, iy, in));
        __m256d const v = _mm256_setr_pd(rows_of[rows[0]][cols[0]], rows_of[rows[1]][cols[1]],
                                         rows_of[rows[2]][cols[2]], rows_of[rows[3]][cols[3]]);
        // max(v, +0) is v where v > 0, else +0 (NaN and -0 too), as positivePart.
        alignas(32) double add[4];
        _mm256_store_pd(add, _mm256_max_pd(v, _mm256_setzero_pd()));
        sum += add[0];
        sum += add[1];
        sum += add[2];
        sum += add[3];
    }
    return true;
}

// Turn's four lists for the points of the scan p at 0, step, 2 * step, ...: cx[k] = c * x, sy[k] = s * y,
// sx[k] = s * x and cy[k] = c * y of point k * step, the same products four points at a time, for the first
// count - count % 4 points; returns how many it wrote.
__attribute__((target("avx2"))) size_t turnByFour(point<double> const* p, size_t step, size_t count, double c, double s,
                                                  double* cx, double* sy, double* sx, double* cy) {
    static_assert(sizeof(point<double>) == 2 * sizeof(double), "a point is its x and y side by side");
    __m256d const vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s);
    double const* const xy = &p[0].x;
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        double const* const at = xy + 2 * step * k;
        // (x, y) of points k and k + 2 in one register, of k + 1 and k + 3 in another; their lower and upper
        // halves interleaved give the four x and the four y.
        __m256d const even =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at)), _mm_loadu_pd(at + 4 * step), 1);
        __m256d const odd =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at + 2 * step)), _mm_loadu_pd(at + 6 * step), 1);
        __m256d const x = _mm256_unpacklo_pd(even, odd), y = _mm256_unpackhi_pd(even, odd);
        _mm256_storeu_pd(cx + k, _mm256_mul_pd(vc, x));
        _mm256_storeu_pd(sy + k, _mm256_mul_pd(vs, y));
        _mm256_storeu_pd(sx + k, _mm256_mul_pd(vs, x));
        _mm256_storeu_pd(cy + k, _mm256_mul_pd(vc, y));
    }
    return k;
}

// The positive parts of four cells, cell l at row rows[l] and column cols[l].
__attribute__((target("avx2"), always_inline)) inline __m256d positivePartsOfFour(double const* const* rows_of,
                                                                                  int const* rows, int const* cols) {
    return _mm256_max_pd(_mm256_setr_pd(rows_of[rows[0]][cols[0]], rows_of[rows[1]][cols[1]], rows_of[rows[2]][cols[2]],
                                        rows_of[rows[3]][cols[3]]),
                         _mm256_setzero_pd());
}

// The cell ranges points k .. k + 3 can land on over a box of candidates whose world positions lie in
// [x_lo, x_hi] x [y_lo, y_hi]: the same sums, products and rounding as the scoring at the box's extremes, each
// position held to [-2, limit + 2] before rounding (a monotone clamp: indexes keep their order and those off
// the map stay off it), then cut to the map: columns c0 .. c1 and rows r0 .. r1, empty along an axis where the
// first lies past the last. False where a position is not a number (the ranges are then unspecified).
struct BoxOfFour {
    __m256d x_lo, x_hi, y_lo, y_hi, origin_x, origin_y, inv;
    __m256d low, high_x, high_y;  // the clamp's ends
    __m128i last_c, last_r;       // the map's last column and row
};
__attribute__((target("avx2"), always_inline)) inline bool cellRangesOfFour(GridMap const& m, BoxOfFour const& box,
                                                                            scanMatchingCurveMove::Turned const& t,
                                                                            size_t k, __m128i& c0, __m128i& c1,
                                                                            __m128i& r0, __m128i& r1) {
    __m256d const cx = _mm256_loadu_pd(&t.cx[k]), sy = _mm256_loadu_pd(&t.sy[k]);
    __m256d const sx = _mm256_loadu_pd(&t.sx[k]), cy = _mm256_loadu_pd(&t.cy[k]);
    __m256d const fxl =
        _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(box.x_lo, cx), sy), box.origin_x), box.inv);
    __m256d const fxh =
        _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(box.x_hi, cx), sy), box.origin_x), box.inv);
    __m256d const fyl =
        _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(box.y_lo, sx), cy), box.origin_y), box.inv);
    __m256d const fyh =
        _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(box.y_hi, sx), cy), box.origin_y), box.inv);
    __m256d const nan = _mm256_or_pd(_mm256_cmp_pd(fxl, fxh, _CMP_UNORD_Q), _mm256_cmp_pd(fyl, fyh, _CMP_UNORD_Q));
    if (_mm256_movemask_pd(nan) != 0) return false;
    __m128i const zero = _mm_setzero_si128();
    c0 = _mm_max_epi32(roundHalfAwayOfFour(_mm256_min_pd(_mm256_max_pd(fxl, box.low), box.high_x)), zero);
    c1 = _mm_min_epi32(roundHalfAwayOfFour(_mm256_min_pd(_mm256_max_pd(fxh, box.low), box.high_x)), box.last_c);
    r0 = _mm_max_epi32(roundHalfAwayOfFour(_mm256_min_pd(_mm256_max_pd(fyl, box.low), box.high_y)), zero);
    r1 = _mm_min_epi32(roundHalfAwayOfFour(_mm256_min_pd(_mm256_max_pd(fyh, box.low), box.high_y)), box.last_r);
    return true;
}

__attribute__((target("avx2"))) inline BoxOfFour boxOfFour(GridMap const& m, double x_lo, double x_hi, double y_lo,
                                                           double y_hi, double inv) {
    BoxOfFour box;
    box.x_lo = _mm256_set1_pd(x_lo);
    box.x_hi = _mm256_set1_pd(x_hi);
    box.y_lo = _mm256_set1_pd(y_lo);
    box.y_hi = _mm256_set1_pd(y_hi);
    box.origin_x = _mm256_set1_pd(m.origin.x);
    box.origin_y = _mm256_set1_pd(m.origin.y);
    box.inv = _mm256_set1_pd(inv);
    box.low = _mm256_set1_pd(-2.0);
    box.high_x = _mm256_set1_pd(static_cast<double>(m.width) + 2.0);
    box.high_y = _mm256_set1_pd(static_cast<double>(m.height) + 2.0);
    box.last_c = _mm_set1_epi32(m.width - 1);
    box.last_r = _mm_set1_epi32(m.height - 1);
    return box;
}

// Per point k of [0, count) (count a multiple of four) the largest positive part of the cells in the range
// cellRangesOfFour gives it, in most[k] (0 for a range off the map); false where a position is not a number
// (most is then unspecified).
__attribute__((target("avx2"))) bool curveBoundsByFour(GridMap const& m, double const* const* rows_of,
                                                       scanMatchingCurveMove::Turned const& t, double x_lo, double x_hi,
                                                       double y_lo, double y_hi, double inv, size_t count,
                                                       double* most) {
    BoxOfFour const box = boxOfFour(m, x_lo, x_hi, y_lo, y_hi, inv);
    for (size_t k = 0; k + 4 <= count; k += 4) {
        __m128i c0, c1, r0, r1;
        if (!cellRangesOfFour(m, box, t, k, c0, c1, r0, r1)) return false;
        // The usual case, ranges of at most two cells along each axis in all four points: the corners of
        // each range read without a branch (a range off the map reads the zero row past the map's rows).
        __m128i const one = _mm_set1_epi32(1);
        __m128i const wide =
            _mm_or_si128(_mm_cmpgt_epi32(_mm_sub_epi32(c1, c0), one), _mm_cmpgt_epi32(_mm_sub_epi32(r1, r0), one));
        if (_mm_movemask_epi8(wide) == 0) {
            __m128i const off = _mm_or_si128(_mm_cmpgt_epi32(c0, c1), _mm_cmpgt_epi32(r0, r1));
            __m128i const zero_row = _mm_set1_epi32(m.height);
            alignas(16) int cl[4], ch[4], rl[4], rh[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(cl), _mm_andnot_si128(off, c0));
            _mm_store_si128(reinterpret_cast<__m128i*>(ch), _mm_andnot_si128(off, c1));
            _mm_store_si128(reinterpret_cast<__m128i*>(rl), _mm_blendv_epi8(r0, zero_row, off));
            _mm_store_si128(reinterpret_cast<__m128i*>(rh), _mm_blendv_epi8(r1, zero_row, off));
            __m256d const a = positivePartsOfFour(rows_of, rl, cl);
            __m256d const b = positivePartsOfFour(rows_of, rl, ch);
            __m256d const c = positivePartsOfFour(rows_of, rh, cl);
            __m256d const d = positivePartsOfFour(rows_of, rh, ch);
            _mm256_storeu_pd(most + k, _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d)));
            continue;
        }
        alignas(16) int cl[4], ch[4], rl[4], rh[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cl), c0);
        _mm_store_si128(reinterpret_cast<__m128i*>(ch), c1);
        _mm_store_si128(reinterpret_cast<__m128i*>(rl), r0);
        _mm_store_si128(reinterpret_cast<__m128i*>(rh), r1);
        for (int i = 0; i < 4; ++i) {
            double best = 0.0;
            for (int r = rl[i]; r <= rh[i]; ++r) {
                double const* const row = m.cells[static_cast<size_t>(r)].data();
                for (int c = cl[i]; c <= ch[i]; ++c) best = std::max(best, positivePart(row[c]));
            }
            most[k + static_cast<size_t>(i)] = best;
        }
    }
    return true;
}

// For points k .. k + 3, the largest value of b over the blocks holding the cells of the ranges cellRangesOfFour
// gives them, in most[0..3] (+0 for a range off the map), where each range spans at most three blocks along each
// axis: a range's first, last and (where one of the four spans three) middle block along each axis, gathered
// whether or not they repeat (a maximum taken twice is the same maximum). The blocks' values are never below +0,
// never -0 and never NaN, so the order in which they are taken does not change the maximum. False where a
// position is not a number or a range spans more blocks (most is then unspecified).
__attribute__((target("avx2"))) bool blockBoundsOfFour(GridMap const& m, BoxOfFour const& box,
                                                       scanMatchingCurveMove::BlockMaxima const& b,
                                                       scanMatchingCurveMove::Turned const& t, size_t k, double* most) {
    static_assert(scanMatchingCurveMove::kBlockCells == 8, "a cell's block is its index shifted by 3");
    __m128i c0, c1, r0, r1;
    if (!cellRangesOfFour(m, box, t, k, c0, c1, r0, r1)) return false;
    __m128i const off = _mm_or_si128(_mm_cmpgt_epi32(c0, c1), _mm_cmpgt_epi32(r0, r1));
    // The ranges of a point on the map lie in it (indexes at least 0); one off it reads block 0 and is
    // masked to +0 below.
    __m128i const bc0 = _mm_andnot_si128(off, _mm_srai_epi32(c0, 3)),
                  bc1 = _mm_andnot_si128(off, _mm_srai_epi32(c1, 3));
    __m128i const br0 = _mm_andnot_si128(off, _mm_srai_epi32(r0, 3)),
                  br1 = _mm_andnot_si128(off, _mm_srai_epi32(r1, 3));
    __m128i const two = _mm_set1_epi32(2);
    __m128i const wide =
        _mm_or_si128(_mm_cmpgt_epi32(_mm_sub_epi32(bc1, bc0), two), _mm_cmpgt_epi32(_mm_sub_epi32(br1, br0), two));
    if (_mm_movemask_epi8(wide) != 0) return false;
    // The middle block along an axis is read only where a range spans three blocks along it.
    __m128i const one = _mm_set1_epi32(1);
    int const n_cols = _mm_movemask_epi8(_mm_cmpgt_epi32(_mm_sub_epi32(bc1, bc0), one)) != 0 ? 3 : 2;
    int const n_rows = _mm_movemask_epi8(_mm_cmpgt_epi32(_mm_sub_epi32(br1, br0), one)) != 0 ? 3 : 2;
    __m128i const cols = _mm_set1_epi32(b.cols);
    __m128i const col_at[3] = {bc0, bc1, _mm_min_epi32(_mm_add_epi32(bc0, one), bc1)};
    __m128i const row_at[3] = {_mm_mullo_epi32(br0, cols), _mm_mullo_epi32(br1, cols),
                               _mm_mullo_epi32(_mm_min_epi32(_mm_add_epi32(br0, one), br1), cols)};
    __m256d const every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d best = _mm256_setzero_pd();
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j)
            best = _mm256_max_pd(best, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), b.most.data(),
                                                                _mm_add_epi32(row_at[i], col_at[j]), every, 8));
    __m256d const off_lanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(off));
    _mm256_storeu_pd(most, _mm256_andnot_pd(off_lanes, best));
    return true;
}
#endif
}  // namespace

scanMatchingCurveMove::scanMatchingCurveMove()
    : match_param_{{0.1, 0.3, 0.05, 0.1, 0.052359877559829, 0.7853981633974351},
                   {0.05, 0.1, 0.025, 0.05, 0.0087266462599715, 0.052359877559829}},
      near_param_{{0.04, 0.08, 0.01, 0.02, 0.034906585039886, 0.104719755119658},
                  {0.01, 0.04, 0.005, 0.01, 0.0087266462599715, 0.034906585039886}},
      stop_score_{0.8, 0.9} {}

void scanMatchingCurveMove::SetFrame(GridMap* map, std::vector<point<double>> const& scan, Pose const& pose,
                                     Pose const& ref_pose, Pose const& rel_pose) {
    map_ = map;
    scan_ = scan;
    pose_ = pose;
    ref_pose_ = ref_pose;
    rel_pose_ = rel_pose;
    Process();
}

void scanMatchingCurveMove::Process() {
    near_matched_ = false;
    matched_ = false;
    // The map's rows once for every search row of the frame: the map keeps them while Process runs.
    search_turned_.rows = RowsOfMap();
    search_rows_set_ = true;
    score_ = ScanMatching(near_param_);
    if (score_ >= accept_score_) {
        near_matched_ = true;
        matched_ = true;
    } else {
        score_ = ScanMatching(match_param_);
        matched_ = score_ >= accept_score_;
    }
    search_rows_set_ = false;
}

double scanMatchingCurveMove::ScanMatching(ParamSet const& set) {
    double score = 0.0;
    for (size_t i = 0; i < set.size(); ++i) {
        auto const& r = set[i];
        if (r.size() < 6) continue;
        double const stop = i < stop_score_.size() ? stop_score_[i] : 1.0;
        score = BruteForceSearch(r[0], r[1], r[2], r[3], r[4], r[5], stop);
    }
    return score;
}

int scanMatchingCurveMove::OffsetCount(double step, double half) {
    if (!(step > 0.0) || !(half > 0.0)) return 1;
    return 2 * static_cast<int>(std::lround(half / step)) + 1;
}

std::vector<double const*> scanMatchingCurveMove::RowsOfMap() const {
    static double const kZeroRow[1] = {0.0};
    std::vector<double const*> rows;
    if (map_ == nullptr || map_->height <= 0) return rows;
    rows.reserve(static_cast<size_t>(map_->height) + 1);
    for (int r = 0; r < map_->height; ++r) rows.push_back(map_->cells[static_cast<size_t>(r)].data());
    rows.push_back(kZeroRow);
    return rows;
}

double const* const* scanMatchingCurveMove::RowsFor(Turned const& t, std::vector<double const*>& own) const {
    if (map_ != nullptr && t.rows.size() == static_cast<size_t>(map_->height) + 1) return t.rows.data();
    own = RowsOfMap();
    return own.data();
}

bool scanMatchingCurveMove::MapHasCells() const {
    return map_ != nullptr && !scan_.empty() && map_->resolution > 0.0 && map_->width > 0 && map_->height > 0;
}

void scanMatchingCurveMove::Turn(double theta, Turned& out) const {
    double const wt = ref_pose_.theta + theta;
    out.c = std::cos(wt);
    out.s = std::sin(wt);
    out.ref_c = std::cos(ref_pose_.theta);
    out.ref_s = std::sin(ref_pose_.theta);
    size_t const step = static_cast<size_t>(point_step_ > 0 ? point_step_ : 1);
    // Sized once and written in place: a heading's lists are rebuilt for every heading of a search.
    size_t const count = scan_.empty() ? 0 : (scan_.size() - 1) / step + 1;
    out.cx.resize(count);
    out.sy.resize(count);
    out.sx.resize(count);
    out.cy.resize(count);
    double* const cx = out.cx.data();
    double* const sy = out.sy.data();
    double* const sx = out.sx.data();
    double* const cy = out.cy.data();
    double const c = out.c, s = out.s;
    size_t k = 0;
#if defined(YQ_CURVE_MOVE_AVX2)
    // Four points at least: an empty scan has no storage for the vector helper to address.
    if (count >= 4 && cpuHasAvx2()) k = turnByFour(scan_.data(), step, count, c, s, cx, sy, sx, cy);
#endif
    for (size_t i = k * step; k < count; ++k, i += step) {
        cx[k] = c * scan_[i].x;
        sy[k] = s * scan_[i].y;
        sx[k] = s * scan_[i].x;
        cy[k] = c * scan_[i].y;
    }
}

double scanMatchingCurveMove::Score(Pose const& rel) const {
    if (map_ == nullptr || scan_.empty()) return -1.0;
    Turned t;
    Turn(rel.theta, t);
    return ScoreTurned(rel, t);
}

double scanMatchingCurveMove::ScoreTurned(Pose const& rel, Turned const& t) const {
    return ScoreTurnedAbove(rel, t, -std::numeric_limits<double>::infinity());
}

double scanMatchingCurveMove::ScoreTurnedAbove(Pose const& rel, Turned const& t, double at_least) const {
    bool stopped = false;
    double const s = ScoreOrStop(rel, t, at_least, stopped);
    return stopped ? at_least : s;
}

void scanMatchingCurveMove::WorldOf(Pose const& rel, Turned const& t, double& wx, double& wy) const {
    double const cr = t.ref_c, sr = t.ref_s;
    wx = ref_pose_.x + cr * rel.x - sr * rel.y;
    wy = ref_pose_.y + sr * rel.x + cr * rel.y;
}

namespace {
// The cell index roundHalfAway gives for v, with v held to [-2, limit + 2] first (a monotone clamp, so the
// order of indexes is kept and every index outside the map stays outside); false for NaN.
inline bool clampedCell(double v, int limit, long& cell) {
    if (std::isnan(v)) return false;
    double const hi = static_cast<double>(limit) + 2.0;
    cell = roundHalfAway(v < -2.0 ? -2.0 : v > hi ? hi : v);
    return true;
}
}  // namespace

namespace {
// The world positions of a box of candidates: each candidate's world position is monotone in its x and y
// offsets (the floating-point sums and products are monotone in each operand), so the four corners hold
// the least and largest of them.
struct WorldBox {
    double x_lo, x_hi, y_lo, y_hi;
};
// The world box of the candidates of one heading (t turned by it) between the four corner candidates;
// false where a corner's position is not finite.
bool worldBoxOf(scanMatchingCurveMove const& matcher, scanMatchingCurveMove::Pose const* corners,
                scanMatchingCurveMove::Turned const& t, WorldBox& w) {
    w.x_lo = w.y_lo = std::numeric_limits<double>::infinity();
    w.x_hi = w.y_hi = -w.x_lo;
    for (int i = 0; i < 4; ++i) {
        double wx = 0.0, wy = 0.0;
        matcher.WorldOf(corners[i], t, wx, wy);
        if (!std::isfinite(wx) || !std::isfinite(wy)) return false;
        w.x_lo = std::min(w.x_lo, wx);
        w.x_hi = std::max(w.x_hi, wx);
        w.y_lo = std::min(w.y_lo, wy);
        w.y_hi = std::max(w.y_hi, wy);
    }
    return true;
}
// The largest positive part of the cells point k can land on under any candidate of the box: its cell
// under every candidate lies in the box between its cells under the extremes (the same sums and
// products as the scoring). False where a position is not a number.
inline bool largestCellOfPoint(GridMap const& m, double inv, WorldBox const& w, scanMatchingCurveMove::Turned const& t,
                               size_t k, double& most) {
    double const qx_lo = w.x_lo + t.cx[k] - t.sy[k], qx_hi = w.x_hi + t.cx[k] - t.sy[k];
    double const qy_lo = w.y_lo + t.sx[k] + t.cy[k], qy_hi = w.y_hi + t.sx[k] + t.cy[k];
    long ix_lo = 0, ix_hi = 0, iy_lo = 0, iy_hi = 0;
    if (!clampedCell((qx_lo - m.origin.x) * inv, m.width, ix_lo) ||
        !clampedCell((qx_hi - m.origin.x) * inv, m.width, ix_hi) ||
        !clampedCell((qy_lo - m.origin.y) * inv, m.height, iy_lo) ||
        !clampedCell((qy_hi - m.origin.y) * inv, m.height, iy_hi))
        return false;
    ix_lo = std::max(ix_lo, 0L);
    iy_lo = std::max(iy_lo, 0L);
    ix_hi = std::min(ix_hi, static_cast<long>(m.width) - 1);
    iy_hi = std::min(iy_hi, static_cast<long>(m.height) - 1);
    most = 0.0;
    for (long r = iy_lo; r <= iy_hi; ++r) {
        double const* const row = m.cells[static_cast<size_t>(r)].data();
        for (long c = ix_lo; c <= ix_hi; ++c) most = std::max(most, positivePart(row[c]));
    }
    return true;
}
}  // namespace

double scanMatchingCurveMove::HeadingBound(Pose const* corners, Turned const& t, double give_up_above) const {
    WorldBox w{};
    if (!MapHasCells() || !worldBoxOf(*this, corners, t, w)) return std::numeric_limits<double>::infinity();
    GridMap const& m = *map_;
    double const inv = 1.0 / m.resolution;
    bool const can_cap = std::isfinite(cell_max_) && cell_max_ >= 0.0;
    double sum = 0.0;
    size_t const visited = t.cx.size();
    for (size_t k = 0; k < visited; ++k) {
        double most = 0.0;
        if (!largestCellOfPoint(m, inv, w, t, k, most)) {
            if (!can_cap) return std::numeric_limits<double>::infinity();
            most = cell_max_;
        }
        // Each term bounds the point's term of every candidate and the sum adds them in the same order,
        // so (addition being monotone) this sum bounds every candidate's sum; the partial sums only grow.
        sum += most;
        if (sum > give_up_above) return sum;
    }
    return sum;
}

bool scanMatchingCurveMove::BoundsLeft(Pose const* corners, Turned const& t, std::vector<double>& left) const {
    WorldBox w{};
    if (!MapHasCells() || !worldBoxOf(*this, corners, t, w)) return false;
    GridMap const& m = *map_;
    double const inv = 1.0 / m.resolution;
    bool const can_cap = std::isfinite(cell_max_) && cell_max_ >= 0.0;
    size_t const visited = t.cx.size();
    left.resize(visited + 1);
    // Each point's largest cell first (in left[k]), four points at a time in the vector unit where it can
    // and none of them is off in a position that is not a number, then summed from the last point back.
    size_t k = 0;
#if defined(YQ_CURVE_MOVE_AVX2)
    if (cpuHasAvx2()) {
        std::vector<double const*> own;
        double const* const* rows = RowsFor(t, own);
        if (curveBoundsByFour(m, rows, t, w.x_lo, w.x_hi, w.y_lo, w.y_hi, inv, visited & ~size_t{3}, left.data()))
            k = visited & ~size_t{3};
    }
#endif
    for (; k < visited; ++k) {
        if (!largestCellOfPoint(m, inv, w, t, k, left[k])) {
            if (!can_cap) return false;
            left[k] = cell_max_;
        }
    }
    sumFromTheBack(left, visited);
    return true;
}

void scanMatchingCurveMove::BlockMaxima::reset(int height, int width) {
    rows = height > 0 ? (height + kBlockCells - 1) / kBlockCells : 0;
    cols = width > 0 ? (width + kBlockCells - 1) / kBlockCells : 0;
    most.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0.0);
}

bool scanMatchingCurveMove::BlockMaxima::fits(int height, int width) const {
    return height > 0 && width > 0 && rows == (height + kBlockCells - 1) / kBlockCells &&
           cols == (width + kBlockCells - 1) / kBlockCells && most.size() == static_cast<size_t>(rows) * cols;
}

void scanMatchingCurveMove::BlockMaxima::build(GridMap const& m) {
    reset(m.height, m.width);
    if (rows == 0 || cols == 0) return;
    for (int r = 0; r < m.height && r < static_cast<int>(m.cells.size()); ++r) {
        std::vector<double> const& row = m.cells[static_cast<size_t>(r)];
        int const last = std::min(m.width, static_cast<int>(row.size()));
        double* const blocks = most.data() + static_cast<size_t>(r / kBlockCells) * static_cast<size_t>(cols);
        for (int c = 0; c < last; ++c) {
            double& b = blocks[c / kBlockCells];
            b = std::max(b, positivePart(row[c]));
        }
    }
}

namespace {
// How a walk of the points' block bounds ended: over every point, with the sum past its give-up, or on a point
// with no bound.
enum class BlockWalk { whole, gave_up, unbounded };
// Points [from, to) one at a time: plain(k, most) finds point k's value (false where it has no bound), take(k,
// most) adds it (true where the walk gives up).
template <typename Plain, typename Take>
BlockWalk walkBlockBounds(size_t from, size_t to, Plain& plain, Take& take) {
    for (size_t k = from; k < to; ++k) {
        double most = 0.0;
        if (!plain(k, most)) return BlockWalk::unbounded;
        if (take(k, most)) return BlockWalk::gave_up;
    }
    return BlockWalk::whole;
}
#if defined(YQ_CURVE_MOVE_AVX2)
// walkBlockBounds over points [0, visited), four at a time in the vector unit where blockBoundsOfFour finds their
// values (the same blocks, so the same values), the others as plain finds them; taken in the points' order.
template <typename Plain, typename Take>
__attribute__((target("avx2"))) BlockWalk walkBlockBoundsByFour(GridMap const& m,
                                                                scanMatchingCurveMove::BlockMaxima const& b,
                                                                scanMatchingCurveMove::Turned const& t,
                                                                WorldBox const& w, double inv, size_t visited,
                                                                Plain& plain, Take& take) {
    BoxOfFour const box = boxOfFour(m, w.x_lo, w.x_hi, w.y_lo, w.y_hi, inv);
    size_t k = 0;
    for (; k + 4 <= visited; k += 4) {
        alignas(32) double most[4];
        if (!blockBoundsOfFour(m, box, b, t, k, most)) {
            BlockWalk const r = walkBlockBounds(k, k + 4, plain, take);
            if (r != BlockWalk::whole) return r;
            continue;
        }
        for (size_t i = 0; i < 4; ++i)
            if (take(k + i, most[i])) return BlockWalk::gave_up;
    }
    return walkBlockBounds(k, visited, plain, take);
}
#endif
}  // namespace

double scanMatchingCurveMove::HeadingBlockBound(Pose const* corners, Turned const& t, BlockMaxima const& b,
                                                double give_up_above, std::vector<double>* left) const {
    WorldBox w{};
    if (!MapHasCells() || !worldBoxOf(*this, corners, t, w)) return std::numeric_limits<double>::infinity();
    GridMap const& m = *map_;
    if (!b.fits(m.height, m.width)) return std::numeric_limits<double>::infinity();
    double const inv = 1.0 / m.resolution;
    bool const can_cap = std::isfinite(cell_max_) && cell_max_ >= 0.0;
    double sum = 0.0;
    size_t const visited = t.cx.size();
    if (left != nullptr) left->resize(visited + 1);
    // Point k's largest block value over the blocks of the cells it can land on, as largestCellOfPoint finds the
    // cells; false where no bound is found.
    auto plainMost = [&](size_t k, double& most) {
        double const qx_lo = w.x_lo + t.cx[k] - t.sy[k], qx_hi = w.x_hi + t.cx[k] - t.sy[k];
        double const qy_lo = w.y_lo + t.sx[k] + t.cy[k], qy_hi = w.y_hi + t.sx[k] + t.cy[k];
        long ix_lo = 0, ix_hi = 0, iy_lo = 0, iy_hi = 0;
        most = 0.0;
        if (!clampedCell((qx_lo - m.origin.x) * inv, m.width, ix_lo) ||
            !clampedCell((qx_hi - m.origin.x) * inv, m.width, ix_hi) ||
            !clampedCell((qy_lo - m.origin.y) * inv, m.height, iy_lo) ||
            !clampedCell((qy_hi - m.origin.y) * inv, m.height, iy_hi)) {
            most = cell_max_;
            return can_cap;
        }
        ix_lo = std::max(ix_lo, 0L);
        iy_lo = std::max(iy_lo, 0L);
        ix_hi = std::min(ix_hi, static_cast<long>(m.width) - 1);
        iy_hi = std::min(iy_hi, static_cast<long>(m.height) - 1);
        for (long r = iy_lo / kBlockCells; iy_lo <= iy_hi && r <= iy_hi / kBlockCells; ++r) {
            double const* const row = b.most.data() + static_cast<size_t>(r) * static_cast<size_t>(b.cols);
            for (long c = ix_lo / kBlockCells; ix_lo <= ix_hi && c <= ix_hi / kBlockCells; ++c)
                most = std::max(most, row[c]);
        }
        return true;
    };
    // As in HeadingBound: each term bounds the point's term of every candidate, added in the same order; true
    // where the sum has passed give_up_above (kept whole with `left`).
    auto take = [&](size_t k, double most) {
        sum += most;
        if (left == nullptr) return sum > give_up_above;
        (*left)[k] = most;
        return false;
    };
    BlockWalk walk = BlockWalk::whole;
#if defined(YQ_CURVE_MOVE_AVX2)
    if (cpuHasAvx2())
        walk = walkBlockBoundsByFour(m, b, t, w, inv, visited, plainMost, take);
    else
#endif
        walk = walkBlockBounds(0, visited, plainMost, take);
    if (walk == BlockWalk::unbounded) return std::numeric_limits<double>::infinity();
    if (walk == BlockWalk::gave_up) return sum;
    if (left != nullptr) sumFromTheBack(*left, visited);
    return sum;
}

double scanMatchingCurveMove::ScoreOrStop(Pose const& rel, Turned const& t, double at_least, bool& stopped,
                                          double const* left) const {
    stopped = false;
    if (map_ == nullptr || scan_.empty()) return -1.0;
    if (!(map_->resolution > 0.0) || map_->width <= 0 || map_->height <= 0) return 0.0;  // nothing to hit
    double wx = 0.0, wy = 0.0;
    WorldOf(rel, t, wx, wy);
    GridMap const& m = *map_;
    double const inv = 1.0 / m.resolution;
    double sum = 0.0;
    size_t const visited = t.cx.size();
    size_t k = 0;
    // The final sum is at most the sum so far plus cell_max_ per point left; below `stop_below` that
    // bound (with a margin far above the rounding of the sums) keeps the score at or under at_least.
    bool const can_stop = at_least > 0.0 && std::isfinite(cell_max_) && cell_max_ >= 0.0;
    double const stop_below = can_stop ? at_least * static_cast<double>(visited) * (1.0 - 1e-9) : 0.0;
    // The bound of the points left holds the same margin: it and the sums differ from their exact values
    // by far less than 1e-9 of them.
    if (!can_stop) left = nullptr;
    auto const hopeless = [&](size_t at, double so_far) {
        return (can_stop && (at & 15) == 0 && at > 0 &&
                so_far + static_cast<double>(visited - at) * cell_max_ < stop_below) ||
               (left != nullptr && so_far + left[at] < stop_below);
    };
#if defined(__SSE2__)
    // Two points at a time in the vector unit up to their cells (the same sums and products, so the
    // same cells), their cells' values added one after the other as below; with AVX2 four at a time
    // first.
    {
#if defined(YQ_CURVE_MOVE_AVX2)
        if (cpuHasAvx2()) {
            std::vector<double const*> own;
            double const* const* rows = RowsFor(t, own);
            if (!curveScoreByFour(m, rows, t, wx, wy, inv, can_stop, cell_max_, stop_below, left, k, sum)) {
                stopped = true;
                return at_least;
            }
        }
#endif
        __m128d const vwx = _mm_set1_pd(wx), vwy = _mm_set1_pd(wy);
        __m128d const ox = _mm_set1_pd(m.origin.x), oy = _mm_set1_pd(m.origin.y), vinv = _mm_set1_pd(inv);
        __m128i const width = _mm_set1_epi32(m.width), height = _mm_set1_epi32(m.height);
        __m128i const below = _mm_set1_epi32(-1);
        for (; k + 2 <= visited; k += 2) {
            if (hopeless(k, sum)) {
                stopped = true;
                return at_least;
            }
            __m128d const qx = _mm_sub_pd(_mm_add_pd(vwx, _mm_loadu_pd(&t.cx[k])), _mm_loadu_pd(&t.sy[k]));
            __m128d const qy = _mm_add_pd(_mm_add_pd(vwy, _mm_loadu_pd(&t.sx[k])), _mm_loadu_pd(&t.cy[k]));
            __m128i const ix = roundHalfAwayPair(_mm_mul_pd(_mm_sub_pd(qx, ox), vinv));
            __m128i const iy = roundHalfAwayPair(_mm_mul_pd(_mm_sub_pd(qy, oy), vinv));
            __m128i const in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, below), _mm_cmplt_epi32(ix, width)),
                                             _mm_and_si128(_mm_cmpgt_epi32(iy, below), _mm_cmplt_epi32(iy, height)));
            int const lanes = _mm_movemask_ps(_mm_castsi128_ps(in));
            if (lanes & 1) {
                sum += positivePart(
                    m.cells[static_cast<size_t>(_mm_cvtsi128_si32(iy))][static_cast<size_t>(_mm_cvtsi128_si32(ix))]);
            }
            if (lanes & 2) {
                sum += positivePart(m.cells[static_cast<size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(iy, 1)))]
                                           [static_cast<size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ix, 1)))]);
            }
        }
    }
#endif
    for (; k < visited; ++k) {
        if (hopeless(k, sum)) {
            stopped = true;
            return at_least;
        }
        // (wx + c * x) - s * y and (wy + s * x) + c * y, as the products were summed before.
        double const qx = wx + t.cx[k] - t.sy[k];
        double const qy = wy + t.sx[k] + t.cy[k];
        long const ix = roundHalfAway((qx - m.origin.x) * inv);
        long const iy = roundHalfAway((qy - m.origin.y) * inv);
        if (ix < 0 || iy < 0 || ix >= m.width || iy >= m.height) continue;
        double const v = m.cells[static_cast<size_t>(iy)][static_cast<size_t>(ix)];
        // Cells above 0 only, added without a branch (it goes either way from point to point): the sum
        // starts at +0 and only grows, so adding +0 for the others leaves it bit for bit as it was.
        sum += positivePart(v);
    }
    return sum / static_cast<int>(visited);
}

namespace {
// A block's bound costs about as much as scoring one or two candidates whole: only blocks of a few.
constexpr int kBlockMinCandidates = 4;
constexpr char kBlockUnknown = 0, kBlockBounded = 1, kBlockFree = 2;
}  // namespace

int scanMatchingCurveMove::BlockLength(double step, double span, int count) {
    if (count <= 1) return 1;
    double const s = std::fabs(step);
    if (!(s > 0.0)) return count;
    double const n = std::floor(span / s) + 1.0;  // not a number for a span that is not one: 1
    return n >= count ? count : n >= 1.0 ? static_cast<int>(n) : 1;
}

double scanMatchingCurveMove::BruteForceSearch(double x_step, double x_half, double y_step, double y_half,
                                               double angle_step, double angle_half, double stop_score) {
    if (angle_half < 0.0) return 0.0;
    double best = 0.1;
    bool found = false;
    Pose best_rel;
    Pose const centre = rel_pose_;
    int const nx = OffsetCount(x_step, x_half), ny = OffsetCount(y_step, y_half);
    int const na = OffsetCount(angle_step, angle_half);
    bool const scored = map_ != nullptr && !scan_.empty();
    // Each candidate's pose as the search forms it.
    auto headingOf = [&](int ia) {
        double const t = centre.theta + (ia - na / 2) * angle_step;
        return std::atan2(std::sin(t), std::cos(t));
    };
    auto candidateOf = [&](int ix, int iy, double theta) {
        return Pose(centre.x + (ix - nx / 2) * x_step, centre.y + (iy - ny / 2) * y_step, theta);
    };
    // The four corner candidates of the offsets [x0, x1] x [y0, y1] at a heading.
    auto cornersOf = [&](int x0, int y0, int x1, int y1, double theta, Pose* corners) {
        corners[0] = candidateOf(x0, y0, theta);
        corners[1] = candidateOf(x1, y0, theta);
        corners[2] = candidateOf(x0, y1, theta);
        corners[3] = candidateOf(x1, y1, theta);
    };
    Turned& turned = search_turned_;  // every list rewritten by Turn before it is read
    if (scored && !search_rows_set_) turned.rows = RowsOfMap();
    // The centre candidate (the previous row's pose) scored first: a bar for stopping the hopeless
    // candidates long before the headings near the centre are reached. A candidate below
    // floor_score = min(centre score, stop_score) never decides the search: the centre's own score keeps the
    // best at least that high where the search runs to its end, and a search that ends early does so
    // with a best above stop_score. So a candidate whose score cannot reach max(best, floor_score) is dropped
    // without its exact score, and all others are scored whole and taken as before.
    double floor_score = -std::numeric_limits<double>::infinity();
    if (scored && std::isfinite(cell_max_)) {
        double const theta = headingOf(na / 2);
        Turn(theta, turned);
        floor_score = std::min(ScoreTurned(candidateOf(nx / 2, ny / 2, theta), turned), stop_score);
    }
    // A whole heading is skipped where the sum of the points' largest cells over the box of offsets
    // shows that none of its candidates can be taken: every score at most best (a candidate is taken
    // only above it) or below floor_score. Only where the box is small against the candidates it spares.
    // The box of world offsets is the row's box turned by the reference heading; about w * h cells per
    // point are read for the bound against nx * ny cells for the candidates' scoring.
    size_t const point_step = static_cast<size_t>(point_step_ > 0 ? point_step_ : 1);
    int const visited = scored ? static_cast<int>((scan_.size() - 1) / point_step + 1) : 0;
    double const span_x = (nx - 1) * std::fabs(x_step), span_y = (ny - 1) * std::fabs(y_step);
    double const res = map_ != nullptr ? map_->resolution : 0.0;
    double const cr = std::fabs(std::cos(ref_pose_.theta)), sr = std::fabs(std::sin(ref_pose_.theta));
    double const box_w = res > 0.0 ? (cr * span_x + sr * span_y) / res + 2.0 : 0.0;
    double const box_h = res > 0.0 ? (sr * span_x + cr * span_y) / res + 2.0 : 0.0;
    bool const by_cells =
        std::isfinite(cell_max_) && scored && res > 0.0 && box_w * box_h < static_cast<double>(nx) * ny;
    // Within a heading, blocks of neighbouring offsets (a block's bound made when its first candidate is
    // reached): per point the largest cell it can land on over the block, summed from the last point
    // back, bounds what the points a candidate of the block has not scored yet can add. A candidate stops
    // once that bound shows it cannot reach the bar (at its first point already where no candidate of
    // the block can), long before the bound of cell_max_ per point would stop it. The candidates are
    // still scored in the walk order against the same bar, so the same ones are taken. The blocks span up
    // to half a cell along x and a cell along y: the extents that gave the fewest instructions per frame
    // on the recorded logs (wider blocks bound too loosely, narrower ones cost more bounds than they
    // spare; in practice only rows with steps well under a cell get blocks). Where a row has blocks they
    // replace the bound of the whole heading.
    int const bx = BlockLength(x_step, 0.5 * res, nx), by = BlockLength(y_step, res, ny);
    bool const blocked = std::isfinite(cell_max_) && scored && res > 0.0 && bx * by >= kBlockMinCandidates;
    int const blocks_y = (ny + by - 1) / by;
    // A box too wide for the cells' bound (the wide cascade's first row: about 14 x 6 cells a point against 35
    // candidates; its second row at a reference heading near 45 degrees) is bounded from the map's block
    // maxima, a few blocks a point: the owner's where it keeps them up to date with the map, else built here
    // for the row. On the outdoor log the blocks' bound leaves out 62 % of such rows' headings.
    bool const by_blocks = std::isfinite(cell_max_) && scored && res > 0.0 && !by_cells && !blocked &&
                           (box_w / kBlockCells + 2.0) * (box_h / kBlockCells + 2.0) < static_cast<double>(nx) * ny;
    bool const bounded = by_cells || by_blocks;
    BlockMaxima own_maxima;
    BlockMaxima const* block_maxima = block_maxima_;
    if (by_blocks && (block_maxima == nullptr || !block_maxima->fits(map_->height, map_->width))) {
        own_maxima.build(*map_);
        block_maxima = &own_maxima;
    }
    size_t const blocks = blocked ? static_cast<size_t>((nx + bx - 1) / bx * blocks_y) : 0;
    std::vector<std::vector<double>> block_left(blocks);
    std::vector<char> block_state(blocks, kBlockUnknown);
    std::vector<double> heading_left;
    for (int ia = 0; ia < na; ++ia) {
        double const theta = headingOf(ia);
        if (scored) Turn(theta, turned);
        bool heading_left_set = false;
        if (bounded && !blocked) {
            Pose corners[4];
            cornersOf(0, 0, nx - 1, ny - 1, theta, corners);
            // Past max(best, floor_score) * visited (with a margin over the rounding) no skip can follow.
            double const give_up = std::max(best, floor_score) * static_cast<double>(visited) * (1.0 + 1e-9) + 1e-9;
            // From the blocks, each point's bound is also kept for the heading's candidates: summed from the last
            // point back, it bounds what the points a candidate has not scored yet can add, so that one that cannot
            // reach the bar stops early (at its first point where none of the heading's can), as in a row with
            // blocks of candidates. The sum is then made whole (a sum past give_up keeps the heading either way).
            double const bound = by_blocks ? HeadingBlockBound(corners, turned, *block_maxima, give_up, &heading_left)
                                           : HeadingBound(corners, turned, give_up);
            double const mean = bound / visited;
            if (mean <= best || mean < floor_score) {
                if (best > stop_score) break;
                continue;
            }
            heading_left_set = by_blocks && std::isfinite(bound);
        }
        std::fill(block_state.begin(), block_state.end(), kBlockUnknown);
        for (int ix = 0; ix < nx; ++ix) {
            for (int iy = 0; iy < ny; ++iy) {
                Pose const cand = candidateOf(ix, iy, theta);
                double const* left = nullptr;
                if (blocked) {
                    size_t const b = static_cast<size_t>((ix / bx) * blocks_y + iy / by);
                    if (block_state[b] == kBlockUnknown) {
                        int const x0 = ix / bx * bx, y0 = iy / by * by;
                        int const x1 = std::min(x0 + bx, nx) - 1, y1 = std::min(y0 + by, ny) - 1;
                        Pose corners[4];
                        cornersOf(x0, y0, x1, y1, theta, corners);
                        block_state[b] = BoundsLeft(corners, turned, block_left[b]) ? kBlockBounded : kBlockFree;
                    }
                    if (block_state[b] == kBlockBounded) left = block_left[b].data();
                } else if (heading_left_set) {
                    left = heading_left.data();
                }
                double const bar = std::max(best, floor_score);
                // A block whose points together cannot lift a candidate to the bar: the scoring would stop
                // at its first point (the same test as ScoreOrStop's), so its call is spared.
                if (left != nullptr && bar > 0.0 && std::isfinite(cell_max_) && cell_max_ >= 0.0 &&
                    left[0] < bar * static_cast<double>(visited) * (1.0 - 1e-9))
                    continue;
                bool stopped = false;
                double const s = scored ? ScoreOrStop(cand, turned, bar, stopped, left) : -1.0;
                if (!stopped && s > best) {
                    best = s;
                    best_rel = cand;
                    found = true;
                }
            }
        }
        if (best > stop_score) break;
    }
    if (!found) return 0.0;
    rel_pose_ = best_rel;
    pose_ = absoluteSum(ref_pose_, best_rel);
    return best;
}

scanMatchingCurveMove::Pose scanMatchingCurveMove::GetResult(bool& near_matched, bool& matched, double& score,
                                                             Pose& rel_pose) const {
    near_matched = near_matched_;
    matched = matched_;
    score = score_;
    rel_pose = rel_pose_;
    return pose_;
}

void scanMatchingCurveMove::SetParams(ParamSet const& match_param, int point_step) {
    if (match_param.empty()) {
        point_step_ = point_step;
        return;
    }
    if (match_param.size() != 2 || match_param[0].size() != 6) {
        std::cout << "Error size of match_param" << std::endl;
        return;
    }
    match_param_ = match_param;
    point_step_ = point_step;
}

YQ_ALGO_END

#undef YQ_CURVE_MOVE_AVX2
