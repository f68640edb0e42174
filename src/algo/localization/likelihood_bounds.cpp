// Max-pooled cell weights and the block bounds of the scan likelihood drawn from them.
#include "algo/localization/likelihood_bounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "algo/foundation/cpu_features.h"
#include "algo/localization/utils_loc.h"
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YQ_BOUNDS_AVX2 1
#endif

YQ_ALGO_BEGIN

void LikelihoodBounds::clear() {
    levels_.clear();
    blocks_.clear();
    blocks_width_ = 0;
    width_ = 0;
    height_ = 0;
}

void LikelihoodBounds::build(GridMapProb const& map, GridMapTrust const& trust) {
    clear();
    if (map.width <= 0 || map.height <= 0 || !(map.resolution > 0.0) ||
        map.cells.size() < static_cast<size_t>(map.height))
        return;
    width_ = map.width;
    height_ = map.height;
    origin_ = map.origin;
    inverse_ = 1.0 / map.resolution;
    // Occupancy is at most 1, so no cell weighs more than the largest trust (as the exact sums weigh it:
    // occupancy x trust, each from its byte's table).
    uint8_t most = 0;
    for (auto const& row : trust.cells)
        if (!row.empty()) most = std::max(most, *std::max_element(row.begin(), row.end()));
    double const top = kCellByteScales.trust[most];
    for (int q = 0; q < 255; ++q) step_value_[q] = top * q / 255.0;
    step_value_[255] = top;
    // The step of each (occupancy byte, trust byte): the least whose value is not below the weight. A
    // weight above the largest trust needs a trust byte above every byte of the grid, which no cell has
    // (with no trust above 0 at all, every cell weighs 0).
    std::vector<uint8_t> step_of(256 * 256, 0);
    for (int o = 1; o < 256; ++o) {
        for (int t = 0; t < 256; ++t) {
            double const v = kCellByteScales.occupancy[o] * kCellByteScales.trust[t];
            if (!(v > 0.0) || v > top) continue;
            int q = std::min(255, static_cast<int>(std::ceil(v / top * 255.0)));
            while (q < 255 && step_value_[q] < v) ++q;
            while (q > 0 && step_value_[q - 1] >= v) --q;
            step_of[static_cast<size_t>(o * 256 + t)] = static_cast<uint8_t>(q);
        }
    }
    // The largest step of each aligned block of kFinestStride x kFinestStride cells.
    int bw = (width_ + kFinestStride - 1) / kFinestStride, bh = (height_ + kFinestStride - 1) / kFinestStride;
    std::vector<uint8_t> blocks(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
    for (int r = 0; r < height_; ++r) {
        auto const& row = map.cells[static_cast<size_t>(r)];
        std::vector<uint8_t> const* trust_row =
            static_cast<size_t>(r) < trust.cells.size() ? &trust.cells[static_cast<size_t>(r)] : nullptr;
        int const cols = std::min(width_, static_cast<int>(row.size()));
        uint8_t* const out = blocks.data() + static_cast<size_t>(r / kFinestStride) * static_cast<size_t>(bw);
        for (int c = 0; c < cols; ++c) {
            uint8_t const o = row[static_cast<size_t>(c)];
            if (o == 0) continue;
            uint8_t const t =
                trust_row && c < static_cast<int>(trust_row->size()) ? (*trust_row)[static_cast<size_t>(c)] : 0;
            uint8_t const q = step_of[static_cast<size_t>(o * 256 + t)];
            uint8_t& b = out[c / kFinestStride];
            if (q > b) b = q;
        }
    }
    blocks_ = blocks;
    blocks_width_ = bw;
    // Each level: windows of two by two aligned blocks; the next level's blocks join two by two.
    for (int l = 0; l < kLevels; ++l) {
        Level level;
        level.shift = kFinestShift + l;
        level.width = bw;
        // Past the last block, room for a four-byte read at any block (the boxes' lookups read a block as the low
        // byte of four).
        level.cells.assign(blocks.size() + kCellsPadding, 0);
        auto at = [&blocks, bw, bh](int r, int c) -> uint8_t {
            return r < bh && c < bw ? blocks[static_cast<size_t>(r) * static_cast<size_t>(bw) + static_cast<size_t>(c)]
                                    : uint8_t{0};
        };
        for (int r = 0; r < bh; ++r)
            for (int c = 0; c < bw; ++c)
                level.cells[static_cast<size_t>(r) * static_cast<size_t>(bw) + static_cast<size_t>(c)] =
                    std::max({at(r, c), at(r + 1, c), at(r, c + 1), at(r + 1, c + 1)});
        levels_.push_back(std::move(level));
        if (l + 1 == kLevels) break;
        int const nw = (bw + 1) / 2, nh = (bh + 1) / 2;
        std::vector<uint8_t> joined(static_cast<size_t>(nw) * static_cast<size_t>(nh), 0);
        for (int r = 0; r < nh; ++r)
            for (int c = 0; c < nw; ++c)
                joined[static_cast<size_t>(r) * static_cast<size_t>(nw) + static_cast<size_t>(c)] =
                    std::max({at(2 * r, 2 * c), at(2 * r + 1, 2 * c), at(2 * r, 2 * c + 1), at(2 * r + 1, 2 * c + 1)});
        blocks.swap(joined);
        bw = nw;
        bh = nh;
    }
}

ZeroBlocks LikelihoodBounds::zeroBlocks() const {
    ZeroBlocks z;
    if (!built()) return z;
    z.blocks = blocks_.data();
    z.shift = kFinestShift;
    z.width = static_cast<size_t>(blocks_width_);
    return z;
}

void LikelihoodBounds::turn(std::vector<point<double>> const& scan, double c, double s, TurnedScan& out) const {
    out.x.resize(scan.size());
    out.y.resize(scan.size());
    for (size_t k = 0; k < scan.size(); ++k) {
        out.x[k] = (c * scan[k].x - s * scan[k].y) * inverse_;
        out.y[k] = (s * scan[k].x + c * scan[k].y) * inverse_;
    }
}

namespace {

// floor(v) for |v| well inside the int range (the quotients of a map's cells).
inline long floorOfCells(double v) {
    long const t = static_cast<long>(v);
    return t - static_cast<long>(v < static_cast<double>(t));
}

#if defined(YQ_BOUNDS_AVX2)
// The most boxes a row or column of aboveOfBoxes' grid has for the eight-lane path.
constexpr int kLanes = 8;

// The window columns (or rows) of up to eight ranges for one point, as aboveOfBoxes' scalar loop finds them:
// lane i the window of floor(q0[i] + p) .. floor(q1[i] + p), and its lane of `inside` all ones where that
// range reaches the map (0 .. extent - 1), else 0 (and lanes from `count` on 0). The sums and floors are
// those of floorOfCells, for sums within +-2e9 (the callers' quotients and points lie within +-1e9).
__attribute__((target("avx2"), always_inline)) inline __m256i floorsOfEight(double const* q, __m256d p) {
    __m128i const lo = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_loadu_pd(q), p)));
    __m128i const hi = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_loadu_pd(q + 4), p)));
    return _mm256_set_m128i(hi, lo);
}

__attribute__((target("avx2"), always_inline)) inline __m256i windowsOfEight(double const* q0, double const* q1,
                                                                             double p, int count, int extent, int shift,
                                                                             __m256i* inside) {
    __m256d const pv = _mm256_set1_pd(p);
    __m256i const lo = floorsOfEight(q0, pv), hi = floorsOfEight(q1, pv);
    __m256i const lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i const in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(hi, _mm256_set1_epi32(-1)),
                                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(extent), lo)),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes));
    *inside = in;
    return _mm256_and_si256(in,
                            _mm256_srl_epi32(_mm256_max_epi32(lo, _mm256_setzero_si256()), _mm_cvtsi32_si128(shift)));
}

// aboveOfBoxes' terms of one point (turned to (px, py), finite) added to its boxes' sums u (eight a row):
// the same windows and the same step values in the same order as the scalar loop; a box whose range lies off
// the map adds +0, which leaves its sum (never negative) as it is.
__attribute__((target("avx2"))) void addPointOfEight(double px, double py, double const* qx0, double const* qx1, int nx,
                                                     double const* qy0, double const* qy1, int ny, long width,
                                                     long height, int shift, size_t level_width, uint8_t const* cells,
                                                     double const* steps, double* u) {
    __m256i col_in, row_in;
    __m256i const cols = windowsOfEight(qx0, qx1, px, nx, static_cast<int>(width), shift, &col_in);
    __m256i const rows = windowsOfEight(qy0, qy1, py, ny, static_cast<int>(height), shift, &row_in);
    alignas(32) int32_t row_at[kLanes], row_ok[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(row_at),
                       _mm256_mullo_epi32(rows, _mm256_set1_epi32(static_cast<int32_t>(level_width))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(row_ok), row_in);
    __m256i const low_byte = _mm256_set1_epi32(0xff);
    __m256i const col_in_lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(col_in));
    __m256i const col_in_hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(col_in, 1));
    for (int j = 0; j < ny; ++j) {
        if (row_ok[j] == 0) continue;  // every box of the row: 0
        __m256i const at = _mm256_add_epi32(_mm256_set1_epi32(row_at[j]), cols);
        __m256i const step = _mm256_and_si256(
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<int const*>(cells), at, col_in, 1),
            low_byte);
        __m256d const v_lo = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), steps, _mm256_castsi256_si128(step),
                                                      _mm256_castsi256_pd(col_in_lo), 8);
        __m256d const v_hi = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), steps, _mm256_extracti128_si256(step, 1),
                                                      _mm256_castsi256_pd(col_in_hi), 8);
        double* const uj = u + static_cast<size_t>(j) * kLanes;
        _mm256_storeu_pd(uj, _mm256_add_pd(_mm256_loadu_pd(uj), v_lo));
        _mm256_storeu_pd(uj + 4, _mm256_add_pd(_mm256_loadu_pd(uj + 4), v_hi));
    }
}
#endif

}  // namespace

double LikelihoodBounds::above(TurnedScan const& turned, double x0, double x1, double y0, double y1, double stop_at,
                               long& looked_up) const {
    double const infinite = std::numeric_limits<double>::infinity();
    if (!built()) return infinite;
    size_t const n = turned.x.size();
    if (n == 0) return kLikelihoodFloor;
    // The cells' quotients of the box's corners, plus a half for rounding to the nearest cell; the exact
    // sums round halves away from zero, which the millionth of a cell on each side takes in.
    constexpr double kSlack = 1e-6;
    double const qx0 = (x0 - origin_.x) * inverse_ + 0.5 - kSlack, qx1 = (x1 - origin_.x) * inverse_ + 0.5 + kSlack;
    double const qy0 = (y0 - origin_.y) * inverse_ + 0.5 - kSlack, qy1 = (y1 - origin_.y) * inverse_ + 0.5 + kSlack;
    constexpr double kLimit = 1e9;
    if (!(std::fabs(qx0) < kLimit && std::fabs(qx1) < kLimit && std::fabs(qy0) < kLimit && std::fabs(qy1) < kLimit))
        return infinite;
    // A point's cells span at most floor(the box's width in cells) + 1 each way: the finest copy whose
    // windows hold that many serves every point of the box.
    double const widest = std::max(qx1 - qx0, qy1 - qy0);
    Level const* level = nullptr;
    for (Level const& l : levels_) {
        if (static_cast<double>(1 << l.shift) >= std::floor(widest + 1e-9) + 1.0) {
            level = &l;
            break;
        }
    }
    if (!level) return step_value_[255] > 0.0 ? infinite : kLikelihoodFloor;
    long const width = width_, height = height_;
    int const shift = level->shift;
    size_t const level_width = static_cast<size_t>(level->width);
    uint8_t const* const cells = level->cells.data();
    // The largest weight of the fine cells a point falls on for some pose of the box.
    auto bound = [&](size_t k) -> double {
        double const px = turned.x[k], py = turned.y[k];
        if (!(std::fabs(px) < kLimit && std::fabs(py) < kLimit)) return infinite;
        long const c_lo = floorOfCells(qx0 + px), c_hi = floorOfCells(qx1 + px);
        long const r_lo = floorOfCells(qy0 + py), r_hi = floorOfCells(qy1 + py);
        if (c_hi < 0 || r_hi < 0 || c_lo >= width || r_lo >= height) return 0.0;
        // The window from the coarse cell of the range's first cell inside the map holds the range.
        size_t const i = static_cast<size_t>(std::max(r_lo, 0L) >> shift) * level_width +
                         static_cast<size_t>(std::max(c_lo, 0L) >> shift);
        return step_value_[cells[i]];
    };
    // The halves summed as the exact weighing sums them (each in scan order): every term is at least
    // the exact one, and rounding never turns a larger sum into a smaller one.
    size_t const h = n / 2;
    double u1 = 0.0, u2 = 0.0;
    for (size_t k = 0; k < h; ++k) {
        u1 += bound(k);
        u2 += bound(h + k);
        if ((k & 7) == 7 && k + 1 < h) {
            // The terms are never negative: a partial sum already at the bar stays there.
            double const partial = likelihoodOfHalves(u1, u2, n);
            if (partial >= stop_at) {
                looked_up += static_cast<long>(2 * (k + 1));
                return partial;
            }
        }
    }
    if (n - h > h) u2 += bound(n - 1);
    looked_up += static_cast<long>(n);
    return likelihoodOfHalves(u1, u2, n);
}

void LikelihoodBounds::aboveOfBoxes(TurnedScan const& turned, double const* x_lo, double const* x_hi, int nx,
                                    double const* y_lo, double const* y_hi, int ny, double* out,
                                    long& looked_up) const {
    double const infinite = std::numeric_limits<double>::infinity();
    if (nx <= 0 || ny <= 0) return;
    size_t const boxes = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    auto fill = [&](double v) { std::fill(out, out + boxes, v); };
    if (!built()) return fill(infinite);
    size_t const n = turned.x.size();
    if (n == 0) return fill(kLikelihoodFloor);
    // The boxes' cell quotients, as above() forms them.
    constexpr double kSlack = 1e-6;
    constexpr double kLimit = 1e9;
    std::vector<double> qx0(static_cast<size_t>(nx)), qx1(static_cast<size_t>(nx));
    std::vector<double> qy0(static_cast<size_t>(ny)), qy1(static_cast<size_t>(ny));
    double widest = 0.0;
    for (int i = 0; i < nx; ++i) {
        qx0[i] = (x_lo[i] - origin_.x) * inverse_ + 0.5 - kSlack;
        qx1[i] = (x_hi[i] - origin_.x) * inverse_ + 0.5 + kSlack;
        if (!(std::fabs(qx0[i]) < kLimit && std::fabs(qx1[i]) < kLimit)) return fill(infinite);
        widest = std::max(widest, qx1[i] - qx0[i]);
    }
    for (int j = 0; j < ny; ++j) {
        qy0[j] = (y_lo[j] - origin_.y) * inverse_ + 0.5 - kSlack;
        qy1[j] = (y_hi[j] - origin_.y) * inverse_ + 0.5 + kSlack;
        if (!(std::fabs(qy0[j]) < kLimit && std::fabs(qy1[j]) < kLimit)) return fill(infinite);
        widest = std::max(widest, qy1[j] - qy0[j]);
    }
    Level const* level = nullptr;
    for (Level const& l : levels_) {
        if (static_cast<double>(1 << l.shift) >= std::floor(widest + 1e-9) + 1.0) {
            level = &l;
            break;
        }
    }
    if (!level) return fill(step_value_[255] > 0.0 ? infinite : kLikelihoodFloor);
    long const width = width_, height = height_;
    int const shift = level->shift;
    size_t const level_width = static_cast<size_t>(level->width);
    uint8_t const* const cells = level->cells.data();
    size_t const h = n / 2;
#if defined(YQ_BOUNDS_AVX2)
    // Eight boxes a row and column at a time where the grid has no more and the windows' offsets fit 32 bits.
    if (cpuHasAvx2() && nx <= kLanes && ny <= kLanes && level->cells.size() < (size_t{1} << 30)) {
        double ax0[kLanes], ax1[kLanes], ay0[kLanes], ay1[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            // Lanes past the grid repeat its first range (finite; their terms are not kept).
            ax0[i] = qx0[static_cast<size_t>(i < nx ? i : 0)];
            ax1[i] = qx1[static_cast<size_t>(i < nx ? i : 0)];
            ay0[i] = qy0[static_cast<size_t>(i < ny ? i : 0)];
            ay1[i] = qy1[static_cast<size_t>(i < ny ? i : 0)];
        }
        std::array<double, kLanes * kLanes> v1{}, v2{};
        auto add = [&](size_t k, std::array<double, kLanes * kLanes>& u) {
            double const px = turned.x[k], py = turned.y[k];
            if (!(std::fabs(px) < kLimit && std::fabs(py) < kLimit)) {
                for (double& v : u) v += infinite;
                return;
            }
            addPointOfEight(px, py, ax0, ax1, nx, ay0, ay1, ny, width, height, shift, level_width, cells, step_value_,
                            u.data());
        };
        for (size_t k = 0; k < h; ++k) {
            add(k, v1);
            add(h + k, v2);
        }
        if (n - h > h) add(n - 1, v2);
        looked_up += static_cast<long>(n);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                out[static_cast<size_t>(j) * static_cast<size_t>(nx) + static_cast<size_t>(i)] = likelihoodOfHalves(
                    v1[static_cast<size_t>(j * kLanes + i)], v2[static_cast<size_t>(j * kLanes + i)], n);
        return;
    }
#endif
    // Per point: each column range's window column (or -1 where the range lies off the map), each row
    // range's window row likewise, then the boxes' terms.
    std::vector<long> col(static_cast<size_t>(nx)), row(static_cast<size_t>(ny));
    std::vector<double> u1(boxes, 0.0), u2(boxes, 0.0);
    auto addPoint = [&](size_t k, std::vector<double>& u) {
        double const px = turned.x[k], py = turned.y[k];
        if (!(std::fabs(px) < kLimit && std::fabs(py) < kLimit)) {
            for (double& v : u) v += infinite;
            return;
        }
        for (int i = 0; i < nx; ++i) {
            long const c_lo = floorOfCells(qx0[i] + px), c_hi = floorOfCells(qx1[i] + px);
            col[i] = c_hi < 0 || c_lo >= width ? -1 : (std::max(c_lo, 0L) >> shift);
        }
        for (int j = 0; j < ny; ++j) {
            long const r_lo = floorOfCells(qy0[j] + py), r_hi = floorOfCells(qy1[j] + py);
            row[j] = r_hi < 0 || r_lo >= height ? -1 : (std::max(r_lo, 0L) >> shift);
        }
        // A box whose range lies off the map adds nothing: the sums are never negative, so adding its 0 would
        // leave them as they are.
        long const* const cols = col.data();
        double const* const steps = step_value_;
        for (int j = 0; j < ny; ++j) {
            double* const uj = u.data() + static_cast<size_t>(j) * static_cast<size_t>(nx);
            if (row[j] < 0) continue;  // every box of the row: 0
            uint8_t const* const cells_row = cells + static_cast<size_t>(row[j]) * level_width;
            for (int i = 0; i < nx; ++i) {
                long const c = cols[i];
                if (c >= 0) uj[i] += steps[cells_row[c]];
            }
        }
    };
    for (size_t k = 0; k < h; ++k) {
        addPoint(k, u1);
        addPoint(h + k, u2);
    }
    if (n - h > h) addPoint(n - 1, u2);
    looked_up += static_cast<long>(n);
    for (size_t b = 0; b < boxes; ++b) out[b] = likelihoodOfHalves(u1[b], u2[b], n);
}

YQ_ALGO_END
