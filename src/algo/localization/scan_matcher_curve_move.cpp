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
                                                      size_t& k, double& sum) {
    size_t const visited = t.cx.size();
    __m256d const vwx = _mm256_set1_pd(wx), vwy = _mm256_set1_pd(wy);
    __m256d const ox = _mm256_set1_pd(m.origin.x), oy = _mm256_set1_pd(m.origin.y), vinv = _mm256_set1_pd(inv);
    __m128i const width = _mm_set1_epi32(m.width), height = _mm_set1_epi32(m.height);
    __m128i const below = _mm_set1_epi32(-1);
    for (; k + 4 <= visited; k += 4) {
        if (can_stop && (k & 15) == 0 && k > 0 && sum + static_cast<double>(visited - k) * cell_max < stop_below)
            return false;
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
    score_ = ScanMatching(near_param_);
    if (score_ >= accept_score_) {
        near_matched_ = true;
        matched_ = true;
        return;
    }
    score_ = ScanMatching(match_param_);
    matched_ = score_ >= accept_score_;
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
    for (size_t k = 0, i = 0; k < count; ++k, i += step) {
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

double scanMatchingCurveMove::HeadingBound(Pose const* corners, Turned const& t, double give_up_above) const {
    if (map_ == nullptr || scan_.empty() || !(map_->resolution > 0.0) || map_->width <= 0 || map_->height <= 0)
        return std::numeric_limits<double>::infinity();
    GridMap const& m = *map_;
    // Each candidate's world position is monotone in its x and y offsets (the floating-point sums and
    // products are monotone in each operand), so the corners hold the least and largest of them, and
    // every point's cell under any candidate lies in the box between its cells under those extremes.
    double wx_lo = std::numeric_limits<double>::infinity(), wx_hi = -wx_lo, wy_lo = wx_lo, wy_hi = -wx_lo;
    for (int i = 0; i < 4; ++i) {
        double wx = 0.0, wy = 0.0;
        WorldOf(corners[i], t, wx, wy);
        if (!std::isfinite(wx) || !std::isfinite(wy)) return std::numeric_limits<double>::infinity();
        wx_lo = std::min(wx_lo, wx);
        wx_hi = std::max(wx_hi, wx);
        wy_lo = std::min(wy_lo, wy);
        wy_hi = std::max(wy_hi, wy);
    }
    double const inv = 1.0 / m.resolution;
    bool const can_cap = std::isfinite(cell_max_) && cell_max_ >= 0.0;
    double sum = 0.0;
    size_t const visited = t.cx.size();
    for (size_t k = 0; k < visited; ++k) {
        // The same sums and products as the scoring, at the extremes.
        double const qx_lo = wx_lo + t.cx[k] - t.sy[k], qx_hi = wx_hi + t.cx[k] - t.sy[k];
        double const qy_lo = wy_lo + t.sx[k] + t.cy[k], qy_hi = wy_hi + t.sx[k] + t.cy[k];
        long ix_lo = 0, ix_hi = 0, iy_lo = 0, iy_hi = 0;
        double most = 0.0;
        if (!clampedCell((qx_lo - m.origin.x) * inv, m.width, ix_lo) ||
            !clampedCell((qx_hi - m.origin.x) * inv, m.width, ix_hi) ||
            !clampedCell((qy_lo - m.origin.y) * inv, m.height, iy_lo) ||
            !clampedCell((qy_hi - m.origin.y) * inv, m.height, iy_hi)) {
            if (!can_cap) return std::numeric_limits<double>::infinity();
            most = cell_max_;
        } else {
            ix_lo = std::max(ix_lo, 0L);
            iy_lo = std::max(iy_lo, 0L);
            ix_hi = std::min(ix_hi, static_cast<long>(m.width) - 1);
            iy_hi = std::min(iy_hi, static_cast<long>(m.height) - 1);
            for (long r = iy_lo; r <= iy_hi; ++r) {
                double const* const row = m.cells[static_cast<size_t>(r)].data();
                for (long c = ix_lo; c <= ix_hi; ++c) most = std::max(most, positivePart(row[c]));
            }
        }
        // Each term bounds the point's term of every candidate and the sum adds them in the same order,
        // so (addition being monotone) this sum bounds every candidate's sum; the partial sums only grow.
        sum += most;
        if (sum > give_up_above) return sum;
    }
    return sum;
}

double scanMatchingCurveMove::ScoreOrStop(Pose const& rel, Turned const& t, double at_least, bool& stopped) const {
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
#if defined(__SSE2__)
    // Two points at a time in the vector unit up to their cells (the same sums and products, so the
    // same cells), their cells' values added one after the other as below; with AVX2 four at a time
    // first.
    {
#if defined(YQ_CURVE_MOVE_AVX2)
        if (cpuHasAvx2()) {
            std::vector<double const*> own;
            double const* const* rows = t.rows.data();
            if (t.rows.size() != static_cast<size_t>(m.height) + 1) {
                own = RowsOfMap();
                rows = own.data();
            }
            if (!curveScoreByFour(m, rows, t, wx, wy, inv, can_stop, cell_max_, stop_below, k, sum)) {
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
            if (can_stop && (k & 15) == 0 && k > 0 && sum + static_cast<double>(visited - k) * cell_max_ < stop_below) {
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
        if (can_stop && (k & 15) == 0 && k > 0 && sum + static_cast<double>(visited - k) * cell_max_ < stop_below) {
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
    Turned turned;
    if (scored) turned.rows = RowsOfMap();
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
    bool const bounded =
        std::isfinite(cell_max_) && scored && res > 0.0 && box_w * box_h < static_cast<double>(nx) * ny;
    for (int ia = 0; ia < na; ++ia) {
        double const theta = headingOf(ia);
        if (scored) Turn(theta, turned);
        if (bounded) {
            Pose const corners[4] = {candidateOf(0, 0, theta), candidateOf(nx - 1, 0, theta),
                                     candidateOf(0, ny - 1, theta), candidateOf(nx - 1, ny - 1, theta)};
            // Past max(best, floor_score) * visited (with a margin over the rounding) no skip can follow.
            double const give_up = std::max(best, floor_score) * static_cast<double>(visited) * (1.0 + 1e-9) + 1e-9;
            double const bound = HeadingBound(corners, turned, give_up);
            double const mean = bound / visited;
            if (mean <= best || mean < floor_score) {
                if (best > stop_score) break;
                continue;
            }
        }
        for (int ix = 0; ix < nx; ++ix) {
            for (int iy = 0; iy < ny; ++iy) {
                Pose const cand = candidateOf(ix, iy, theta);
                bool stopped = false;
                double const s = scored ? ScoreOrStop(cand, turned, std::max(best, floor_score), stopped) : -1.0;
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
