// Precomputation grids and branch-and-bound search of the loop-closure matcher.
#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SLAM2D_WIDE_READS_AVX2 1
#endif

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {

// Maximum of a sliding window: a deque in non-ascending order whose front is the maximum. Equal values
// stay, so a value leaving the window removes exactly one copy.
class RunningMaximum {
public:
    void AddValue(float value) {
        while (!non_ascending_maxima_.empty() && value > non_ascending_maxima_.back()) {
            non_ascending_maxima_.pop_back();
        }
        non_ascending_maxima_.push_back(value);
    }
    void RemoveValue(float value) {
        if (!non_ascending_maxima_.empty() && value == non_ascending_maxima_.front()) {
            non_ascending_maxima_.pop_front();
        }
    }
    float GetMaximum() const { return non_ascending_maxima_.front(); }
    void CheckIsEmpty() const {
        if (!non_ascending_maxima_.empty())
            LogUtils::Log(LOG_LEVEL_FATAL, "non_ascending_maxima_.size() == 0");
    }

private:
    std::deque<float> non_ascending_maxima_;
};

}  // namespace

namespace {

// Sixteen bytes and four 32-bit integers as the compiler's vector types: the element-wise steps below
// become single instructions where the processor has vectors of that width, and element loops where
// it has not. Loaded and stored through memcpy, so alignment and type do not matter.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// out[i] = max(out[i], row[i - h], row[i]) for i in [from, to); `out` and `row` do not overlap.
// Sixteen at a time, the rest one by one: the maximum of bytes is exact either way.
void MaxOfThreeInPlace(uint8_t* out, uint8_t const* row, int h, int from, int to) {
    int i = from;
    for (; i + 16 <= to; i += 16) {
        Bytes16 a, b, c;
        std::memcpy(&a, out + i, sizeof(a));
        std::memcpy(&b, row + i - h, sizeof(b));
        std::memcpy(&c, row + i, sizeof(c));
        Bytes16 m = a > b ? a : b;
        m = m > c ? m : c;
        std::memcpy(out + i, &m, sizeof(m));
    }
    for (; i < to; ++i) out[i] = std::max({out[i], row[i - h], row[i]});
}

// The x and the y of four cells in the lanes of two vectors of 32-bit integers (signed or unsigned).
template <typename Lanes>
inline void LoadFourCells(CellIndex const* cells, Lanes* x, Lanes* y) {
    static_assert(sizeof(CellIndex) == 2 * sizeof(int32_t), "cells are read as pairs of integers");
    Lanes first, second;  // x0 y0 x1 y1, x2 y2 x3 y3
    std::memcpy(&first, cells, sizeof(first));
    std::memcpy(&second, cells + 2, sizeof(second));
    *x = __builtin_shuffle(first, second, Lanes{0, 2, 4, 6});
    *y = __builtin_shuffle(first, second, Lanes{1, 3, 5, 7});
}

// offsets[i] = cells[i].x + cells[i].y * stride for the `n` cells, four at a time. Cells may lie far off
// the grid, where a product could leave 32 bits: the sums are worked out modulo 2^32 in unsigned lanes,
// which gives the low 32 bits of the 64-bit offset, as FlatOffsets keeps them (only the offsets of cells
// near the grid are ever read), and for cells on the grid the offset itself.
void WriteFlatOffsets(CellIndex const* cells, size_t n, int stride, int32_t* offsets) {
    using Unsigned4 = uint32_t __attribute__((vector_size(16)));
    size_t i = 0;
    Unsigned4 const row = Unsigned4{} + static_cast<uint32_t>(stride);
    for (; i + 4 <= n; i += 4) {
        Unsigned4 x, y;
        LoadFourCells(cells + i, &x, &y);
        Unsigned4 const flat = x + y * row;
        std::memcpy(offsets + i, &flat, sizeof(flat));
    }
    for (; i < n; ++i) {
        offsets[i] = static_cast<int32_t>(static_cast<int64_t>(cells[i].x) + static_cast<int64_t>(cells[i].y) * stride);
    }
}

}  // namespace

CellBox ScanBox(DiscretizedScan const& scan) {
    CellBox box;
    for (CellIndex const& c : scan) box.extend(c);
    return box;
}

std::vector<int32_t> FlatOffsets(DiscretizedScan const& scan, int stride) {
    std::vector<int32_t> offsets;
    WritePointOrderOffsets(scan, stride, &offsets);
    return offsets;
}

void WritePointOrderOffsets(DiscretizedScan const& scan, int stride, std::vector<int32_t>* offsets) {
    offsets->resize(scan.size());
    // Cells far off the grid may not fit; their offsets are never read (see the header).
    WriteFlatOffsets(scan.data(), scan.size(), stride, offsets->data());
}

namespace {

// Expansions per starting candidate a whole-grid search may spend depth first before it turns to
// the search level by level.
constexpr size_t kWholeGridBudgetPerCandidate = 2;

std::vector<CellBox> FastMatcherScanBoxes(std::vector<DiscretizedScan> const& scans) {
    std::vector<CellBox> boxes;
    boxes.reserve(scans.size());
    for (DiscretizedScan const& scan : scans) boxes.push_back(ScanBox(scan));
    return boxes;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, FastCorrelativeScanMatcherParams const& p) {
    os << "linear_search_window: " << p.linear_search_window << std::endl
       << "angular_search_window: " << p.angular_search_window << std::endl
       << "min_score: " << p.min_score << std::endl
       << "min_inlier_ratio: " << p.min_inlier_ratio << std::endl
       << "min_variance: " << p.min_variance << std::endl
       << "max_constraint_distance: " << p.max_constraint_distance << std::endl;
    return os;
}

PrecomputationGrid::PrecomputationGrid(Grid const& grid, CellLimits const& limits, int width,
                                       std::vector<float>* intermediate, int row_stride, int low, int high)
    : offset_(1 - width, 1 - width),
      wide_limits_(limits.num_x_cells + width - 1, limits.num_y_cells + width - 1),
      stride_(std::max(row_stride, limits.num_x_cells + width - 1)),
      min_score_(1.f - grid.GetMaxCorrespondenceCost()),
      max_score_(1.f - grid.GetMinCorrespondenceCost()) {
    if (!(width >= 1)) LogUtils::Log(LOG_LEVEL_FATAL, "width >= 1");
    if (!(limits.num_x_cells >= 1)) LogUtils::Log(LOG_LEVEL_FATAL, "limits.num_x_cells >= 1");
    if (!(limits.num_y_cells >= 1)) LogUtils::Log(LOG_LEVEL_FATAL, "limits.num_y_cells >= 1");
    if (width < 1 || limits.num_x_cells < 1 || limits.num_y_cells < 1) {
        // Nothing sensible to precompute: an empty area reads 0 everywhere.
        wide_limits_ = CellLimits(0, 0);
        stride_ = 0;
        return;
    }
    int const num_x = limits.num_x_cells;
    int const num_y = limits.num_y_cells;
    auto v = [&grid](int x, int y) { return 1.f - std::fabs(grid.GetCorrespondenceCost(CellIndex(x, y))); };
    if (width == 1) {
        // The margin goes in at once: the area is allocated with it and the cells written in place.
        low = std::max(low, 0);
        high = std::max(high, 0);
        WidenLayout(low, high, row_stride);
        cells_.assign(static_cast<size_t>(stride_) * wide_limits_.num_y_cells + kReadSlack, 0);
        size_t const stride = static_cast<size_t>(stride_);
        uint8_t* const origin = cells_.data() + static_cast<size_t>(low) + static_cast<size_t>(low) * stride;
        // A block of one cell holds that cell's value: the running maxima below would copy each value
        // twice (every stack starts with this grid). The byte depends on the cell's raw value alone, and
        // a grid holds few distinct ones: each is worked out the first time it turns up.
        std::vector<int16_t> byte_of_value(size_t{1} << 16, -1);
        uint16_t const* const raw = grid.correspondence_cost_cells().data();
        for (int y = 0; y != num_y; ++y) {
            for (int x = 0; x != num_x; ++x) {
                uint16_t const value = raw[static_cast<size_t>(x) + static_cast<size_t>(y) * num_x];
                int16_t& byte = byte_of_value[value];
                if (byte < 0) byte = static_cast<int16_t>(ComputeCellValue(v(x, y)));
                origin[static_cast<size_t>(x) + static_cast<size_t>(y) * stride] = static_cast<uint8_t>(byte);
            }
        }
        return;
    }
    // Rows are stride_ apart; the columns past the wide area stay 0 and are never read.
    cells_.assign(static_cast<size_t>(stride_) * wide_limits_.num_y_cells + kReadSlack, 0);
    int const stride = stride_;
    int const wide_x = wide_limits_.num_x_cells;
    intermediate->resize(static_cast<size_t>(stride) * num_y);
    for (int y = 0; y != num_y; ++y) {
        RunningMaximum current;
        current.AddValue(v(0, y));
        for (int x = -width + 1; x != 0; ++x) {
            (*intermediate)[x + width - 1 + y * stride] = current.GetMaximum();
            if (x + width < num_x) current.AddValue(v(x + width, y));
        }
        for (int x = 0; x < num_x - width; ++x) {
            (*intermediate)[x + width - 1 + y * stride] = current.GetMaximum();
            current.RemoveValue(v(x, y));
            current.AddValue(v(x + width, y));
        }
        for (int x = std::max(num_x - width, 0); x != num_x; ++x) {
            (*intermediate)[x + width - 1 + y * stride] = current.GetMaximum();
            current.RemoveValue(v(x, y));
        }
        current.CheckIsEmpty();
    }
    for (int x = 0; x != wide_x; ++x) {
        RunningMaximum current;
        current.AddValue((*intermediate)[x]);
        for (int y = -width + 1; y != 0; ++y) {
            cells_[x + (y + width - 1) * stride] =
                static_cast<uint8_t>(ComputeCellValue(current.GetMaximum()));
            if (y + width < num_y) current.AddValue((*intermediate)[x + (y + width) * stride]);
        }
        for (int y = 0; y < num_y - width; ++y) {
            cells_[x + (y + width - 1) * stride] =
                static_cast<uint8_t>(ComputeCellValue(current.GetMaximum()));
            current.RemoveValue((*intermediate)[x + y * stride]);
            current.AddValue((*intermediate)[x + (y + width) * stride]);
        }
        for (int y = std::max(num_y - width, 0); y != num_y; ++y) {
            cells_[x + (y + width - 1) * stride] =
                static_cast<uint8_t>(ComputeCellValue(current.GetMaximum()));
            current.RemoveValue((*intermediate)[x + y * stride]);
        }
        current.CheckIsEmpty();
    }
    AddMargin(low, high, row_stride);
}

PrecomputationGrid::PrecomputationGrid(PrecomputationGrid const& finer, CellLimits const& limits, int low, int high,
                                       int stride)
    // The finer grid's area without its margin starts at offset + low margin.
    : offset_(2 * (finer.offset_.x + finer.low_margin_) - 1, 2 * (finer.offset_.y + finer.low_margin_) - 1),
      wide_limits_(limits.num_x_cells - offset_.x, limits.num_y_cells - offset_.y),
      stride_(std::max(finer.stride_, limits.num_x_cells - offset_.x)),
      min_score_(finer.min_score_),
      max_score_(finer.max_score_) {
    if (finer.wide_limits_.num_x_cells == 0 || limits.num_x_cells < 1 || limits.num_y_cells < 1) {
        wide_limits_ = CellLimits(0, 0);
        stride_ = 0;
        return;
    }
    int const wide_x = wide_limits_.num_x_cells;
    int const wide_y = wide_limits_.num_y_cells;
    // The area is allocated with its margin and the blocks written in place: `low` columns and rows
    // before them, `high` after.
    low = std::max(low, 0);
    high = std::max(high, 0);
    if (low > 0 || high > 0) WidenLayout(low, high, stride);
    cells_.assign(static_cast<size_t>(stride_) * wide_limits_.num_y_cells + kReadSlack, 0);
    int const h = 1 - (finer.offset_.x + finer.low_margin_);  // the finer grid's width
    // Local index (i, j) here (without the margin) is cell (i + offset_.x + low, j + offset_.y + low);
    // in the finer grid without its margin the same cell has local index (i - h, j - h). The cells
    // (i, j), (i + h, j), (i, j + h), (i + h, j + h) of the finer grid in those local indices are thus
    // (i - h, j - h), (i, j - h), (i - h, j), (i, j).
    int const finer_low = finer.low_margin_;
    int const finer_y = finer.wide_limits_.num_y_cells - finer.low_margin_ - finer.high_margin_;
    auto finer_row = [&finer, finer_low, finer_y](int j) -> uint8_t const* {
        if (j < 0 || j >= finer_y) return nullptr;
        return finer.cells_.data() + static_cast<size_t>(j + finer_low) * finer.stride_ + finer_low;
    };
    int const finer_x = finer.wide_limits_.num_x_cells - finer.low_margin_ - finer.high_margin_;
    for (int j = 0; j < wide_y; ++j) {
        uint8_t* const out = cells_.data() + static_cast<size_t>(j + low) * stride_ + low;
        for (uint8_t const* row : {finer_row(j - h), finer_row(j)}) {
            if (row == nullptr) continue;
            // Outside the finer grid's columns the blocks hold no cell of the grid: they add nothing.
            // finer_x = wide_x - h, so the left block (i - h) exists from i = h on, the right one (i)
            // up to i = finer_x - 1.
            int const both_end = std::min(finer_x, wide_x);
            for (int i = 0; i < std::min(h, both_end); ++i) out[i] = std::max(out[i], row[i]);
            MaxOfThreeInPlace(out, row, h, h, both_end);
            for (int i = std::max(both_end, h); i < wide_x; ++i) out[i] = std::max(out[i], row[i - h]);
        }
    }
}

void PrecomputationGrid::AddMargin(int low, int high, int stride) {
    low = std::max(low, 0);
    high = std::max(high, 0);
    if ((low == 0 && high == 0) || cells_.empty()) return;
    CellLimits const old_limits = wide_limits_;
    size_t const old_stride = static_cast<size_t>(stride_);
    WidenLayout(low, high, stride);
    size_t const new_stride = static_cast<size_t>(stride_);
    std::vector<uint8_t> cells(new_stride * static_cast<size_t>(wide_limits_.num_y_cells) + kReadSlack, 0);
    for (int j = 0; j < old_limits.num_y_cells; ++j) {
        uint8_t const* const from = cells_.data() + static_cast<size_t>(j) * old_stride;
        std::copy(from, from + old_limits.num_x_cells,
                  cells.data() + static_cast<size_t>(j + low) * new_stride + static_cast<size_t>(low));
    }
    cells_.swap(cells);
}

void PrecomputationGrid::WidenLayout(int low, int high, int stride) {
    offset_ = CellIndex(offset_.x - low, offset_.y - low);
    wide_limits_ = CellLimits(wide_limits_.num_x_cells + low + high, wide_limits_.num_y_cells + low + high);
    stride_ = std::max(stride, wide_limits_.num_x_cells);
    low_margin_ += low;
    high_margin_ += high;
}

int PrecomputationGrid::ComputeCellValue(float probability) const {
    int cell_value =
        static_cast<int>(std::round((255.f / (max_score_ - min_score_)) * (probability - min_score_)));
    if (!(cell_value >= 0)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "cell_value >= 0");
        cell_value = 0;
    }
    if (!(cell_value <= 255)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "cell_value <= 255");
        cell_value = 255;
    }
    return cell_value;
}

int PrecomputationGrid::LeastSumAbove(float bar, size_t num_cells) const {
    // With no cells the mean is not a number and no comparison with it holds; nor with a bar that is
    // not a number: 0 then, which every sum reaches, as no score is "at most the bar" there either.
    if (num_cells == 0 || std::isnan(bar)) return 0;
    float const num_points = static_cast<float>(num_cells);
    int lo = 0;
    int hi = 255 * static_cast<int>(num_cells) + 1;
    while (lo < hi) {
        int const mid = lo + (hi - lo) / 2;
        if (ToScore(static_cast<float>(mid) / num_points) > bar) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

PrecomputationGridStack::PrecomputationGridStack(Grid const& grid, int branch_and_bound_depth) {
    if (!(branch_and_bound_depth >= 1)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "branch_and_bound_depth >= 1");
        return;
    }
    int const max_width = 1 << (branch_and_bound_depth - 1);
    CellLimits const& limits = grid.limits().cell_limits();
    // Cells of a scan near the grid's edge fall on and off the area as the search shifts the scan, and
    // such reads need a check. A margin of zeros as wide as the widest block lets the reads of shifts
    // within it go without one; the values read stay the same.
    // The area of level l already reaches 2^l - 1 cells below the source grid (blocks starting there
    // hold some of its cells): its low sides get only what that leaves of the margin, so every level
    // spans the same rows and columns where its blocks are no wider than the margin, and the stride
    // shared by the stack, that of the widest level, is narrower by the widest block less one cell.
    // Each level is built with its margin in place.
    margin_ = max_width;
    int const widest_reach_below = std::max(max_width - 1, margin_);
    stride_ = std::max(limits.num_x_cells + widest_reach_below + margin_, 0);
    precomputation_grids_.reserve(static_cast<size_t>(branch_and_bound_depth));
    std::vector<float> unused_intermediate;  // the first level's blocks are single cells
    precomputation_grids_.emplace_back(grid, limits, 1, &unused_intermediate, stride_, margin_, margin_);
    // Each level from the one before (reserved above, so the reference stays valid).
    for (int l = 1; l != branch_and_bound_depth; ++l) {
        int const reach_below = (1 << l) - 1;
        precomputation_grids_.emplace_back(precomputation_grids_.back(), limits, margin_ - reach_below, margin_,
                                           stride_);
    }
}

namespace {

// Adds, for each offset o of [first, last), the four reads of the cell at base + o: the cell, the one
// h rows down (`down` bytes on), the one h columns on and the one h down and on.
inline void AddFourAtOffsets(uint8_t const* base, int32_t const* first, int32_t const* last, ptrdiff_t down, int h,
                             int& s0, int& s1, int& s2, int& s3) {
    for (int32_t const* o = first; o != last; ++o) {
        uint8_t const* const p = base + *o;
        s0 += p[0];
        s1 += p[down];
        s2 += p[h];
        s3 += p[down + h];
    }
}

}  // namespace

#if defined(SLAM2D_WIDE_READS_AVX2)
namespace {

// SumFourAtOffsetsWide on processors with AVX2, for h of 1, 2 or 4: then the second read of each
// pair lies at most four bytes past the first, so one gathered word per row holds both, and a cell
// takes two reads instead of four (eight cells a turn for h of 1 or 2, from four-byte words; four a
// turn for h of 4, from eight-byte words). The lanes hold 32-bit sums: no pass comes near their limit.
// Wider h stays with the plain loop: four gathers per turn cost more than the byte reads they replace.
__attribute__((target("avx2"))) void SumFourAtOffsetsAvx2(uint8_t const* base, int32_t const* offsets, size_t count,
                                                          ptrdiff_t down, int h, int sums[4]) {
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    if (h == 4) {
        // Bytes 0 and 4 of each eight-byte word: the even 32-bit lanes sum the first read, the odd the
        // second.
        __m256i const bytes_0_4 = _mm256_set1_epi64x(0x000000ff000000ffLL);
        __m256i r0 = _mm256_setzero_si256(), r1 = r0;
        auto const* const row0 = reinterpret_cast<long long const*>(base);
        auto const* const row1 = reinterpret_cast<long long const*>(base + down);
        for (; i + 4 <= count; i += 4) {
            __m128i const o = _mm_loadu_si128(reinterpret_cast<__m128i const*>(offsets + i));
            r0 = _mm256_add_epi32(r0, _mm256_and_si256(_mm256_i32gather_epi64(row0, o, 1), bytes_0_4));
            r1 = _mm256_add_epi32(r1, _mm256_and_si256(_mm256_i32gather_epi64(row1, o, 1), bytes_0_4));
        }
        alignas(32) int32_t l0[8], l1[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(l0), r0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(l1), r1);
        s0 = l0[0] + l0[2] + l0[4] + l0[6];
        s2 = l0[1] + l0[3] + l0[5] + l0[7];
        s1 = l1[0] + l1[2] + l1[4] + l1[6];
        s3 = l1[1] + l1[3] + l1[5] + l1[7];
    } else {
        __m256i const low_byte = _mm256_set1_epi32(0xff);
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        int const* const row0 = reinterpret_cast<int const*>(base);
        int const* const row1 = reinterpret_cast<int const*>(base + down);
        __m128i const shift = _mm_cvtsi32_si128(8 * h);
        for (; i + 8 <= count; i += 8) {
            __m256i const o = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(offsets + i));
            __m256i const w0 = _mm256_i32gather_epi32(row0, o, 1);
            __m256i const w1 = _mm256_i32gather_epi32(row1, o, 1);
            a0 = _mm256_add_epi32(a0, _mm256_and_si256(w0, low_byte));
            a1 = _mm256_add_epi32(a1, _mm256_and_si256(w1, low_byte));
            a2 = _mm256_add_epi32(a2, _mm256_and_si256(_mm256_srl_epi32(w0, shift), low_byte));
            a3 = _mm256_add_epi32(a3, _mm256_and_si256(_mm256_srl_epi32(w1, shift), low_byte));
        }
        // Per 128-bit half: the lanes of a0, a1, a2, a3 summed in turn; then the two halves.
        __m256i const pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
        __m128i const total = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        s0 = _mm_cvtsi128_si32(total);
        s1 = _mm_extract_epi32(total, 1);
        s2 = _mm_extract_epi32(total, 2);
        s3 = _mm_extract_epi32(total, 3);
    }
    AddFourAtOffsets(base, offsets + i, offsets + count, down, h, s0, s1, s2, s3);
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

// The two sums of row[o] and row[o + h] over the `count` offsets o, for h of 1, 2 or 4: one row of
// SumFourAtOffsetsAvx2, one gathered word per cell.
__attribute__((target("avx2"))) void SumPairAtOffsetsAvx2(uint8_t const* row, int32_t const* offsets, size_t count,
                                                          int h, int sums[2]) {
    int s0 = 0, s1 = 0;
    size_t i = 0;
    if (h == 4) {
        __m256i const bytes_0_4 = _mm256_set1_epi64x(0x000000ff000000ffLL);
        __m256i r = _mm256_setzero_si256();
        auto const* const words = reinterpret_cast<long long const*>(row);
        for (; i + 4 <= count; i += 4) {
            __m128i const o = _mm_loadu_si128(reinterpret_cast<__m128i const*>(offsets + i));
            r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_i32gather_epi64(words, o, 1), bytes_0_4));
        }
        alignas(32) int32_t l[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(l), r);
        s0 = l[0] + l[2] + l[4] + l[6];
        s1 = l[1] + l[3] + l[5] + l[7];
    } else {
        __m256i const low_byte = _mm256_set1_epi32(0xff);
        __m256i a0 = _mm256_setzero_si256(), a1 = a0;
        int const* const words = reinterpret_cast<int const*>(row);
        __m128i const shift = _mm_cvtsi32_si128(8 * h);
        for (; i + 8 <= count; i += 8) {
            __m256i const o = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(offsets + i));
            __m256i const w = _mm256_i32gather_epi32(words, o, 1);
            a0 = _mm256_add_epi32(a0, _mm256_and_si256(w, low_byte));
            a1 = _mm256_add_epi32(a1, _mm256_and_si256(_mm256_srl_epi32(w, shift), low_byte));
        }
        __m256i const pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_setzero_si256());
        __m128i const total = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        s0 = _mm_cvtsi128_si32(total);
        s1 = _mm_extract_epi32(total, 1);
    }
    for (; i < count; ++i) {
        uint8_t const* const p = row + offsets[i];
        s0 += p[0];
        s1 += p[h];
    }
    sums[0] = s0;
    sums[1] = s1;
}

}  // namespace
#endif

namespace {

#if defined(SLAM2D_WIDE_READS_AVX2)
// Looked up once at load: each pass asks.
bool const kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

bool PrecomputationGrid::WideReadsAvailable() {
#if defined(SLAM2D_WIDE_READS_AVX2)
    return kHasAvx2;
#else
    return false;
#endif
}

namespace {

// The sums over `count` cells at the flat offsets `offsets` of the reads at rows[0 .. N), N of 1 to 4,
// four cells a turn. Named scalars, not arrays: the sums and row pointers stay in registers.
template <int N>
[[gnu::always_inline]] inline void SumRowsAtOffsets(uint8_t const* const* rows, int32_t const* offsets, size_t count,
                                                    int* sums) {
    uint8_t const* const r0 = rows[0];
    uint8_t const* const r1 = N > 1 ? rows[1] : rows[0];
    uint8_t const* const r2 = N > 2 ? rows[2] : rows[0];
    uint8_t const* const r3 = N > 3 ? rows[3] : rows[0];
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t const* o = offsets;
    int32_t const* const fours_end = offsets + (count & ~size_t{3});
    for (; o != fours_end; o += 4) {
        ptrdiff_t const a = o[0];
        ptrdiff_t const b = o[1];
        ptrdiff_t const c = o[2];
        ptrdiff_t const d = o[3];
        s0 += (r0[a] + r0[b]) + (r0[c] + r0[d]);
        if constexpr (N > 1) s1 += (r1[a] + r1[b]) + (r1[c] + r1[d]);
        if constexpr (N > 2) s2 += (r2[a] + r2[b]) + (r2[c] + r2[d]);
        if constexpr (N > 3) s3 += (r3[a] + r3[b]) + (r3[c] + r3[d]);
    }
    for (int32_t const* const last = offsets + count; o != last; ++o) {
        ptrdiff_t const a = *o;
        s0 += r0[a];
        if constexpr (N > 1) s1 += r1[a];
        if constexpr (N > 2) s2 += r2[a];
        if constexpr (N > 3) s3 += r3[a];
    }
    sums[0] = s0;
    if constexpr (N > 1) sums[1] = s1;
    if constexpr (N > 2) sums[2] = s2;
    if constexpr (N > 3) sums[3] = s3;
}

}  // namespace

// Out of line, with nothing else live: the plain loop keeps its sums and pointers in registers.
// It takes four cells a turn, each of the four reads from its own row pointer at the cell's offset.
[[gnu::noinline]] void PrecomputationGrid::SumFourAtOffsetsWide(uint8_t const* base, int32_t const* offsets,
                                                                size_t count, ptrdiff_t down, int h, int sums[4]) {
#if defined(SLAM2D_WIDE_READS_AVX2)
    if ((h == 1 || h == 2 || h == 4) && kHasAvx2) {
        SumFourAtOffsetsAvx2(base, offsets, count, down, h, sums);
        return;
    }
#endif
    uint8_t const* const rows[4] = {base, base + down, base + h, base + down + h};
    SumRowsAtOffsets<4>(rows, offsets, count, sums);
}

namespace {

// Bit n of `mask` counted among its set bits (the first set bit for n past the last): which of the four
// shifts the n-th sum of a choice is.
constexpr int NthSetBit(unsigned mask, int n) {
    int first = -1;
    for (int j = 0; j < 4; ++j) {
        if ((mask >> j & 1u) == 0) continue;
        if (first < 0) first = j;
        if (n-- == 0) return j;
    }
    return first;
}

constexpr int CountSetBits(unsigned mask) {
    return static_cast<int>((mask & 1u) + (mask >> 1 & 1u) + (mask >> 2 & 1u) + (mask >> 3 & 1u));
}

// The sums at the shifts of `Mask` (bit j: rows[j]) into sums[j], the others 0 (all of them for no
// shift): one row pointer per wanted shift, chosen when the code is compiled.
template <unsigned Mask>
[[gnu::noinline]] void SumRowsOfMask(uint8_t const* const* rows, int32_t const* offsets, size_t count, int* sums) {
    constexpr int n = CountSetBits(Mask);
    if constexpr (n == 0) {
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
    } else {
        // Worked out when compiled: the shift of each of the n sums.
        constexpr int j0 = NthSetBit(Mask, 0), j1 = NthSetBit(Mask, 1), j2 = NthSetBit(Mask, 2),
                      j3 = NthSetBit(Mask, 3);
        uint8_t const* const wanted[4] = {rows[j0], rows[j1], rows[j2], rows[j3]};
        int some[4];
        SumRowsAtOffsets<n>(wanted, offsets, count, some);
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
        sums[j0] = some[0];
        if constexpr (n > 1) sums[j1] = some[1];
        if constexpr (n > 2) sums[j2] = some[2];
        if constexpr (n > 3) sums[j3] = some[3];
    }
}

// Whether the passes of SumSomeAtOffsets at spacing h may take the gathered words (given enough cells).
inline bool GathersFor(int h, bool wide) {
#if defined(SLAM2D_WIDE_READS_AVX2)
    return wide && (h == 1 || h == 2 || h == 4) && kHasAvx2;
#else
    static_cast<void>(h);
    static_cast<void>(wide);  // without the wide reads built in
    return false;
#endif
}

// SumSomeAtOffsets with the four row pointers worked out (rows[j] is base + the shift of sum j) and
// GathersFor worked out in `gathers`.
[[gnu::always_inline]] inline void SumShiftsAtOffsets(uint8_t const* const rows[4], int32_t const* offsets,
                                                      size_t count, ptrdiff_t down, int h, unsigned wanted,
                                                      bool gathers, int sums[4]) {
    static_cast<void>(down);
    static_cast<void>(h);
#if defined(SLAM2D_WIDE_READS_AVX2)
    // Wanted shifts all on one row, at most four bytes apart, and enough cells: the gathered words of
    // that row alone.
    if (gathers && count >= PrecomputationGrid::kMinWideCells) {
        int const row = (wanted & 0xau) == 0 ? 0 : (wanted & 0x5u) == 0 ? 1 : -1;
        if (row >= 0 && wanted != 0) {
            int pair[2];
            SumPairAtOffsetsAvx2(rows[row], offsets, count, h, pair);
            // Row 0 holds sums 0 and 2, row 1 sums 1 and 3.
            sums[0] = sums[1] = sums[2] = sums[3] = 0;
            if ((wanted >> row & 1u) != 0) sums[row] = pair[0];
            if ((wanted >> (row + 2) & 1u) != 0) sums[row + 2] = pair[1];
            return;
        }
        // On both rows: the four sums' gathers, the unwanted dropped.
        int four[4];
        SumFourAtOffsetsAvx2(rows[0], offsets, count, down, h, four);
        for (int j = 0; j < 4; ++j) sums[j] = (wanted >> j & 1u) != 0 ? four[j] : 0;
        return;
    }
#endif
    // One instantiation per choice of shifts, picked through a table.
    using SumOfChoice = void (*)(uint8_t const* const*, int32_t const*, size_t, int*);
    static constexpr SumOfChoice kSumOfChoice[16] = {
        &SumRowsOfMask<0x0>, &SumRowsOfMask<0x1>, &SumRowsOfMask<0x2>, &SumRowsOfMask<0x3>,
        &SumRowsOfMask<0x4>, &SumRowsOfMask<0x5>, &SumRowsOfMask<0x6>, &SumRowsOfMask<0x7>,
        &SumRowsOfMask<0x8>, &SumRowsOfMask<0x9>, &SumRowsOfMask<0xa>, &SumRowsOfMask<0xb>,
        &SumRowsOfMask<0xc>, &SumRowsOfMask<0xd>, &SumRowsOfMask<0xe>, &SumRowsOfMask<0xf>};
    kSumOfChoice[wanted & 0xfu](rows, offsets, count, sums);
}

}  // namespace

[[gnu::noinline]] void PrecomputationGrid::SumSomeAtOffsets(uint8_t const* base, int32_t const* offsets, size_t count,
                                                            ptrdiff_t down, int h, unsigned wanted, bool wide,
                                                            int sums[4]) {
    uint8_t const* const rows[4] = {base, base + down, base + h, base + down + h};
    SumShiftsAtOffsets(rows, offsets, count, down, h, wanted, GathersFor(h, wide), sums);
}

[[gnu::noinline]] unsigned PrecomputationGrid::SumFourInParts(uint8_t const* base, int32_t const* offsets,
                                                              size_t const* begin, size_t const* end, int num_parts,
                                                              ptrdiff_t down, int h, bool wide, int const* upper,
                                                              int threshold, int* const parts[4], int sums[4]) {
    uint8_t const* const rows[4] = {base, base + down, base + h, base + down + h};
    bool const gathers = GathersFor(h, wide);
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int still_to_come = 0;  // upper's sum over the parts not yet read
    if (upper != nullptr) {
        for (int p = 0; p < num_parts; ++p) still_to_come += upper[p];
    }
    unsigned alive = 0xf;
    for (int p = 0; p < num_parts; ++p) {
        int four[4];
        size_t const count = end[p] > begin[p] ? end[p] - begin[p] : 0;
        if (alive == 0xf && !(gathers && count >= kMinWideCells)) {
            // All four by byte reads, the most common pass: called directly. Out of line, as every
            // choice's reader: inlined here the loop would share its registers with this one's.
            SumRowsOfMask<0xf>(rows, offsets + begin[p], count, four);
        } else {
            SumShiftsAtOffsets(rows, offsets + begin[p], count, down, h, alive, gathers, four);
        }
        parts[0][p] = four[0];
        parts[1][p] = four[1];
        parts[2][p] = four[2];
        parts[3][p] = four[3];
        s0 += four[0];
        s1 += four[1];
        s2 += four[2];
        s3 += four[3];
        if (upper == nullptr || p + 1 == num_parts) continue;
        still_to_come -= upper[p];
        int const reach = threshold - still_to_come;
        alive &= static_cast<unsigned>(s0 >= reach) | static_cast<unsigned>(s1 >= reach) << 1 |
                 static_cast<unsigned>(s2 >= reach) << 2 | static_cast<unsigned>(s3 >= reach) << 3;
        if (alive == 0) return 0;
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
    return alive;
}

void PrecomputationGrid::SumValuesOfFour(DiscretizedScan const& scan, std::vector<int32_t> const& offsets,
                                         CellBox const& box, int dx, int dy, int h, int sums[4]) const {
    SumValuesOfFour(scan, offsets, box, dx, dy, h, 0, scan.size(), sums);
}

void PrecomputationGrid::SumValuesOfFour(DiscretizedScan const& scan, std::vector<int32_t> const& offsets,
                                         CellBox const& box, int dx, int dy, int h, size_t begin, size_t end,
                                         int sums[4]) const {
    if (box.empty() || begin >= end) {
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
        return;
    }
    if (!BoxInside(box, dx, dy, h)) {
        int shifted[4] = {0, 0, 0, 0};
        for (size_t i = begin; i < end; ++i) {
            CellIndex const& c = scan[i];
            shifted[0] += GetValue(CellIndex(c.x + dx, c.y + dy));
            shifted[1] += GetValue(CellIndex(c.x + dx, c.y + dy + h));
            shifted[2] += GetValue(CellIndex(c.x + dx + h, c.y + dy));
            shifted[3] += GetValue(CellIndex(c.x + dx + h, c.y + dy + h));
        }
        for (int j = 0; j < 4; ++j) sums[j] = shifted[j];
        return;
    }
    uint8_t const* const base = Origin(dx, dy);
    ptrdiff_t const down = static_cast<ptrdiff_t>(h) * stride_;
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t const* const first = offsets.data() + begin;
    int32_t const* const last = offsets.data() + end;
    AddFourAtOffsets(base, first, last, down, h, s0, s1, s2, s3);
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

namespace {

// The four reads of a cell at (x, y) whose reads may leave the area, each as SumValuesOrZero makes it:
// a read off the area takes the first cell and drops its value (masks, not jumps).
inline void AddFourReadsOffTheArea(uint8_t const* area, unsigned num_x, unsigned num_y, size_t stride, unsigned x,
                                   unsigned y, unsigned h, int& s0, int& s1, int& s2, int& s3) {
    unsigned const x1 = x + h;
    unsigned const y1 = y + h;
    size_t const on_x0 = size_t{0} - static_cast<size_t>(x < num_x);
    size_t const on_x1 = size_t{0} - static_cast<size_t>(x1 < num_x);
    size_t const on_y0 = size_t{0} - static_cast<size_t>(y < num_y);
    size_t const on_y1 = size_t{0} - static_cast<size_t>(y1 < num_y);
    size_t const row0 = static_cast<size_t>(y) * stride;
    size_t const row1 = static_cast<size_t>(y1) * stride;
    size_t const on0 = on_x0 & on_y0, on1 = on_x0 & on_y1, on2 = on_x1 & on_y0, on3 = on_x1 & on_y1;
    s0 += static_cast<int>(area[(static_cast<size_t>(x) + row0) & on0] & static_cast<unsigned>(on0));
    s1 += static_cast<int>(area[(static_cast<size_t>(x) + row1) & on1] & static_cast<unsigned>(on1));
    s2 += static_cast<int>(area[(static_cast<size_t>(x1) + row0) & on2] & static_cast<unsigned>(on2));
    s3 += static_cast<int>(area[(static_cast<size_t>(x1) + row1) & on3] & static_cast<unsigned>(on3));
}

}  // namespace

void PrecomputationGrid::SumValuesOfFourOrZero(CellIndex const* cells, int32_t const* offsets, size_t count, int dx,
                                               int dy, int h, int sums[4]) const {
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    if (!cells_.empty() && count > 0) {
        int const ox = dx - offset_.x;
        int const oy = dy - offset_.y;
        // A cell whose lower corner lies in [0, num - h) on both axes has all four reads on the area.
        // Unsigned: a negative index wraps past the limit.
        unsigned const inner_x = static_cast<unsigned>(std::max(wide_limits_.num_x_cells - h, 0));
        unsigned const inner_y = static_cast<unsigned>(std::max(wide_limits_.num_y_cells - h, 0));
        uint8_t const* const base = Origin(dx, dy);
        ptrdiff_t const down = static_cast<ptrdiff_t>(h) * stride_;
        uint8_t const* const area = cells_.data();
        unsigned const num_x = static_cast<unsigned>(wide_limits_.num_x_cells);
        unsigned const num_y = static_cast<unsigned>(wide_limits_.num_y_cells);
        size_t const stride = static_cast<size_t>(stride_);
        for (size_t i = 0; i < count; ++i) {
            unsigned const x = static_cast<unsigned>(cells[i].x + ox);
            unsigned const y = static_cast<unsigned>(cells[i].y + oy);
            if ((x < inner_x) & (y < inner_y)) {
                uint8_t const* const p = base + offsets[i];
                s0 += p[0];
                s1 += p[down];
                s2 += p[h];
                s3 += p[down + h];
            } else {
                AddFourReadsOffTheArea(area, num_x, num_y, stride, x, y, static_cast<unsigned>(h), s0, s1, s2, s3);
            }
        }
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

void PrecomputationGrid::SumValuesOfFourOfCells(DiscretizedScan const& scan, int dx, int dy, int h, int sums[4]) const {
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    if (!cells_.empty()) {
        int const ox = dx - offset_.x;
        int const oy = dy - offset_.y;
        // As SumValuesOfFourOrZero, with each cell's place on the area worked out from its index.
        unsigned const inner_x = static_cast<unsigned>(std::max(wide_limits_.num_x_cells - h, 0));
        unsigned const inner_y = static_cast<unsigned>(std::max(wide_limits_.num_y_cells - h, 0));
        size_t const down = static_cast<size_t>(h) * static_cast<size_t>(stride_);
        uint8_t const* const area = cells_.data();
        unsigned const num_x = static_cast<unsigned>(wide_limits_.num_x_cells);
        unsigned const num_y = static_cast<unsigned>(wide_limits_.num_y_cells);
        size_t const stride = static_cast<size_t>(stride_);
        for (CellIndex const& c : scan) {
            unsigned const x = static_cast<unsigned>(c.x + ox);
            unsigned const y = static_cast<unsigned>(c.y + oy);
            if ((x < inner_x) & (y < inner_y)) {
                uint8_t const* const p = area + static_cast<size_t>(x) + static_cast<size_t>(y) * stride;
                s0 += p[0];
                s1 += p[down];
                s2 += p[h];
                s3 += p[down + static_cast<size_t>(h)];
            } else {
                AddFourReadsOffTheArea(area, num_x, num_y, stride, x, y, static_cast<unsigned>(h), s0, s1, s2, s3);
            }
        }
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

FastCorrelativeScanMatcher::FastCorrelativeScanMatcher(Grid const& grid, int branch_and_bound_depth)
    : limits_(grid.limits()),
      precomputation_grid_stack_(std::make_unique<PrecomputationGridStack>(grid, branch_and_bound_depth)) {}

FastCorrelativeScanMatcher::~FastCorrelativeScanMatcher() = default;

bool FastCorrelativeScanMatcher::Match(Rigid2d const& initial_pose_estimate, PointCloud const& points,
                                       FastCorrelativeScanMatcherParams const& params, float* score,
                                       Rigid2d* pose_estimate, Rigid2d const* hint) const {
    SearchParameters const sp(params.linear_search_window, params.angular_search_window,
                              GetPointCloudMaxRange(points), limits_.resolution());
    return MatchWithSearchParameters(sp, initial_pose_estimate, points, params, score, pose_estimate, hint);
}

bool FastCorrelativeScanMatcher::MatchFullSubmap(PointCloud const& points,
                                                 FastCorrelativeScanMatcherParams const& params, float* score,
                                                 Rigid2d* pose_estimate) const {
    double const r = limits_.resolution();
    SearchParameters const sp(1e6 * r, M_PI, GetPointCloudMaxRange(points), r);
    Rigid2d const center(Vector2d(limits_.max().x - 0.5 * r * limits_.cell_limits().num_y_cells,
                                  limits_.max().y - 0.5 * r * limits_.cell_limits().num_x_cells),
                         0.0);
    return MatchWithSearchParameters(sp, center, points, params, score, pose_estimate);
}

bool FastCorrelativeScanMatcher::MatchWithSearchParameters(SearchParameters sp, Rigid2d const& initial,
                                                           PointCloud const& points,
                                                           FastCorrelativeScanMatcherParams const& params, float* score,
                                                           Rigid2d* pose_estimate, Rigid2d const* hint) const {
    bool const outputs = SLAM2D_CHECK(score != nullptr) & SLAM2D_CHECK(pose_estimate != nullptr);
    if (!outputs || precomputation_grid_stack_->empty() || points.empty()) {
        return false;
    }
    // The rotations' cells and offsets of the last search on this thread lend their vectors to this
    // one: a search allocates hardly anything for them.
    thread_local std::vector<DiscretizedScan> reusable_scans;
    thread_local std::vector<std::vector<int32_t>> reusable_offsets;
    std::vector<CellBox> boxes;
    std::vector<DiscretizedScan> scans = std::move(reusable_scans);
    // The cells' flat offsets in point order come with the cells, in the same pass.
    std::vector<std::vector<int32_t>> offsets = std::move(reusable_offsets);
    GenerateRotatedDiscretizeScansInto(points, initial, sp, limits_, &scans, &boxes,
                                       precomputation_grid_stack_->stride(), &offsets);
    SearchParameters::LinearBounds const window =
        sp.linear_bounds.empty() ? SearchParameters::LinearBounds{0, 0, 0, 0} : sp.linear_bounds.front();
    sp.ShrinkToFit(boxes, limits_.cell_limits());
    // Every rotation's window cut to the grid on all four sides.
    bool const everywhere =
        !sp.linear_bounds.empty() && std::all_of(sp.linear_bounds.begin(), sp.linear_bounds.end(),
                                                 [&window](SearchParameters::LinearBounds const& b) {
                                                     return b.min_x > window.min_x && b.max_x < window.max_x &&
                                                            b.min_y > window.min_y && b.max_y < window.max_y;
                                                 });
    int const depth = StartDepth(sp);
    // Every candidate lies in the window.
    std::vector<CellIndex> lowest_shift, highest_shift;
    lowest_shift.reserve(sp.linear_bounds.size());
    highest_shift.reserve(sp.linear_bounds.size());
    for (auto const& b : sp.linear_bounds) {
        lowest_shift.emplace_back(b.min_x, b.min_y);
        highest_shift.emplace_back(b.max_x, b.max_y);
    }
    // A whole-grid search expands candidates of nearly every rotation; a smaller one orders only the
    // rotations it expands.
    ScanSet const set = MakeScanSet(std::move(scans), std::move(boxes), lowest_shift, highest_shift, depth, !everywhere,
                                    std::move(offsets), true);
    std::vector<Candidate> lowest = GenerateCandidatesAtDepth(sp, depth);
    size_t const num_lowest = lowest.size();
    float const min_score = static_cast<float>(params.min_score);
    // A hinted placement that scores above min_score is a lower bound of the best: the search from just
    // under its score finds the best the search from min_score finds (every branch holding a better
    // or equal placement has a bound above that bar, and the branches are taken in the same order).
    // The window's centre, the start itself, is such a placement too.
    float bar = min_score;
    if (depth == 0 || !everywhere) {
        float hinted = ScoreOfNearestPlacement(set, sp, initial, initial);
        if (hint != nullptr) hinted = std::max(hinted, ScoreOfNearestPlacement(set, sp, initial, *hint));
        if (hinted > min_score) bar = std::nextafter(hinted, -std::numeric_limits<float>::infinity());
    }
    // Only candidates above the bar (at least min_score) are ever expanded: the rest are dropped once
    // sorted.
    ScoreCandidatesInBoxes(precomputation_grid_stack_->Get(depth), depth, set, &lowest, bar);
    Candidate best(0, 0, 0, sp);
    best.score = min_score;
    if (depth == 0 || !everywhere) {
        best = BranchAndBoundInBoxes(set, sp, lowest.data(), nullptr, lowest.size(), depth, bar);
        if (bar > min_score && !(best.score > bar)) {
            // Not found again (it cannot be): the search from min_score decides.
            lowest = GenerateCandidatesAtDepth(sp, depth);
            ScoreCandidatesInBoxes(precomputation_grid_stack_->Get(depth), depth, set, &lowest, min_score);
            best = BranchAndBoundInBoxes(set, sp, lowest.data(), nullptr, lowest.size(), depth, min_score);
        }
    } else {
        // A window that holds every placement of the scan on the grid. The search below runs first
        // with a budget of expansions: where it ends within it, its result stands. Otherwise the best
        // score comes first, with the bar held under the best found so far (or at min_score): such a
        // search mostly finds nothing above min_score, and level by level it reads the grids with
        // fewer cache misses than the search below. A single candidate of the best score is the one
        // the search below returns. With several, the search from the bar just under that score
        // returns the one the search from min_score would: the first of them in its order (every
        // branch holding one has a bound above that bar, and no candidate before it scores above the
        // bar).
        size_t budget = kWholeGridBudgetPerCandidate * num_lowest;
        best = BranchAndBoundInBoxes(set, sp, lowest.data(), nullptr, lowest.size(), depth, min_score, &budget);
        if (budget == 0) {
            float const found = best.score > min_score
                                    ? std::nextafter(best.score, -std::numeric_limits<float>::infinity())
                                    : min_score;
            BestAbove const top = BestScoreAbove(set, sp, lowest, depth, std::max(found, min_score));
            best = Candidate(0, 0, 0, sp);
            best.score = min_score;
            if (static_cast<double>(top.score) - params.min_score > 1e-6) {
                best = top.count == 1
                           ? top.candidate
                           : BranchAndBoundInBoxes(set, sp, lowest.data(), nullptr, lowest.size(), depth,
                                                   std::nextafter(top.score, -std::numeric_limits<float>::infinity()));
            }
        }
    }
    reusable_scans = std::move(set.scans);
    reusable_offsets = std::move(set.offsets);
    if (static_cast<double>(best.score) - params.min_score > 1e-6) {
        *score = best.score;
        *pose_estimate = Rigid2d(Vector2d(initial.translation.x + best.x, initial.translation.y + best.y),
                                 initial.angle + best.orientation);
        return true;
    }
    return false;
}

float FastCorrelativeScanMatcher::ScoreOfNearestPlacement(ScanSet const& set, SearchParameters const& sp,
                                                          Rigid2d const& initial, Rigid2d const& hint) const {
    float const none = -std::numeric_limits<float>::infinity();
    if (precomputation_grid_stack_->empty() || !(sp.angular_step > 0.0) || !(sp.resolution > 0.0)) return none;
    double const steps = NormalizeAngle(hint.angle - initial.angle) / sp.angular_step;
    double const x_cells = -(hint.translation.y - initial.translation.y) / sp.resolution;
    double const y_cells = -(hint.translation.x - initial.translation.x) / sp.resolution;
    if (!(std::fabs(steps) <= sp.num_angular_steps + 0.5) || !(std::fabs(x_cells) < 1e6) ||
        !(std::fabs(y_cells) < 1e6)) {
        return none;
    }
    // A candidate turns the scan by (index - num_angular_steps) steps and shifts it by (-y, -x) cells.
    int64_t const index = std::llround(steps) + sp.num_angular_steps;
    if (index < 0 || index >= sp.num_scans || static_cast<size_t>(index) >= set.scans.size() ||
        static_cast<size_t>(index) >= sp.linear_bounds.size()) {
        return none;
    }
    size_t const k = static_cast<size_t>(index);
    int const x = static_cast<int>(std::lround(x_cells));
    int const y = static_cast<int>(std::lround(y_cells));
    SearchParameters::LinearBounds const& b = sp.linear_bounds[k];
    DiscretizedScan const& scan = set.scans[k];
    if (x < b.min_x || x > b.max_x || y < b.min_y || y > b.max_y || scan.empty()) return none;
    PrecomputationGrid const& finest = precomputation_grid_stack_->Get(0);
    int const sum = finest.SumValues(scan, set.boxes[k], x, y);
    return finest.ToScore(static_cast<float>(sum) / static_cast<float>(scan.size()));
}

int FastCorrelativeScanMatcher::StartDepth(SearchParameters const& sp) const {
    int widest = 1;
    for (int32_t s = 0; s != sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        widest = std::max({widest, b.max_x - b.min_x + 1, b.max_y - b.min_y + 1});
    }
    // The shallowest level with at most 2 x 2 candidates per rotation: a stack deeper than a window
    // needs would only add levels to descend.
    int depth = 0;
    while (depth < precomputation_grid_stack_->max_depth() && (widest + (1 << depth) - 1) / (1 << depth) > 2) {
        ++depth;
    }
    return depth;
}

std::vector<Candidate> FastCorrelativeScanMatcher::GenerateLowestResolutionCandidates(
    SearchParameters const& sp) const {
    return GenerateCandidatesAtDepth(sp, precomputation_grid_stack_->max_depth());
}

std::vector<Candidate> FastCorrelativeScanMatcher::GenerateCandidatesAtDepth(SearchParameters const& sp,
                                                                             int depth) const {
    int const step = 1 << depth;
    int64_t num_candidates = 0;
    for (int32_t s = 0; s != sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        int64_t const nx = (b.max_x - b.min_x + step) / step;
        int64_t const ny = (b.max_y - b.min_y + step) / step;
        num_candidates += std::max<int64_t>(nx, 0) * std::max<int64_t>(ny, 0);
    }
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<size_t>(num_candidates));
    for (int32_t s = 0; s != sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        for (int x = b.min_x; x <= b.max_x; x += step) {
            for (int y = b.min_y; y <= b.max_y; y += step) {
                candidates.emplace_back(s, x, y, sp);
            }
        }
    }
    if (!(static_cast<int64_t>(candidates.size()) == num_candidates)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "candidates.size() == num_candidates");
    }
    return candidates;
}

std::vector<Candidate> FastCorrelativeScanMatcher::ComputeLowestResolutionCandidates(
    std::vector<DiscretizedScan> const& scans, SearchParameters const& sp) const {
    std::vector<Candidate> candidates = GenerateLowestResolutionCandidates(sp);
    ScoreCandidates(precomputation_grid_stack_->Get(precomputation_grid_stack_->max_depth()), scans, sp,
                    &candidates);
    return candidates;
}

FastCorrelativeScanMatcher::ScanSet FastCorrelativeScanMatcher::MakeScanSet(
    std::vector<DiscretizedScan> scans, std::vector<CellBox> boxes, std::vector<CellIndex> const& lowest,
    std::vector<CellIndex> const& highest, int depth, bool deferred, std::vector<std::vector<int32_t>> offsets,
    bool point_order_offsets) const {
    int const stride = precomputation_grid_stack_->stride();
    if (boxes.size() != scans.size()) boxes = FastMatcherScanBoxes(scans);
    ScanSet set;
    set.num_levels = static_cast<size_t>(std::max(depth, 0)) + 1;
    set.depth = depth;
    set.offsets = std::move(offsets);
    set.offsets.resize(scans.size());
    set.num_inside.assign(scans.size() * set.num_levels, 0);
    set.num_live.assign(scans.size() * set.num_levels, 0);
    for (size_t k = 0; k < scans.size(); ++k) {
        for (size_t l = 0; l < set.num_levels; ++l) set.num_live[k * set.num_levels + l] = scans[k].size();
    }
    set.pending.assign(scans.size(), 0);
    set.lowest = lowest;
    set.highest = highest;
    set.scans = std::move(scans);
    set.boxes = std::move(boxes);
    size_t const num_ordered = std::min({set.scans.size(), lowest.size(), highest.size()});
    for (size_t k = 0; k < set.scans.size(); ++k) {
        if (k < num_ordered) {
            // Deferred: the rotation is ordered when the search first expands one of its candidates
            // (many never are), unless its whole box fits at every shift, which costs no ordering.
            if (!deferred || WholeBoxFits(set, k)) {
                OrderRotation(set, k, point_order_offsets);
                continue;
            }
            // Its cells' offsets in point order meanwhile: the start level's blocks whose shifted box
            // fits read through them, the others check each cell as an ordered rotation's would.
            set.pending[k] = 1;
            if (!point_order_offsets) WritePointOrderOffsets(set.scans[k], stride, &set.offsets[k]);
            continue;
        }
        // Left out: every cell read with a check where the shifted box does not fit.
        if (!point_order_offsets) set.offsets[k] = FlatOffsets(set.scans[k], stride);
    }
    return set;
}

bool FastCorrelativeScanMatcher::WholeBoxFits(ScanSet const& set, size_t k) const {
    CellLimits const& cells = limits_.cell_limits();
    int64_t const margin = precomputation_grid_stack_->margin();
    CellBox const& box = set.boxes[k];
    if (box.empty()) return false;
    int64_t const lo_x = set.lowest[k].x, lo_y = set.lowest[k].y, hi_x = set.highest[k].x, hi_y = set.highest[k].y;
    if (box.min.x + lo_x < -margin || box.min.y + lo_y < -margin) return false;
    int64_t const room = std::min(cells.num_x_cells + margin - 1 - (box.max.x + hi_x),
                                  cells.num_y_cells + margin - 1 - (box.max.y + hi_y));
    return room >= (int64_t{1} << set.depth);
}

void FastCorrelativeScanMatcher::OrderRotation(ScanSet const& set, size_t k, bool point_order_offsets) const {
    CellLimits const& cells = limits_.cell_limits();
    int const stride = precomputation_grid_stack_->stride();
    int const depth = set.depth;
    // A rotation left for later holds its offsets in point order.
    bool const from_point_order = point_order_offsets || set.pending[k] != 0;
    set.pending[k] = 0;
    ScanSet::Scratch& scratch = set.scratch;
    std::vector<int>& cell_level = scratch.cell_level;
    using OffBounds = ScanSet::Scratch::OffBounds;
    std::vector<OffBounds>& off_bounds = scratch.off_bounds;
    off_bounds.resize(set.num_levels);
    std::vector<size_t>& start = scratch.start;
    std::vector<size_t>& tallies = scratch.tallies;
    DiscretizedScan& ordered = scratch.ordered;
    std::vector<CellIndex> const& lowest = set.lowest;
    std::vector<CellIndex> const& highest = set.highest;
    std::vector<CellBox> const& boxes = set.boxes;
    {
        DiscretizedScan& scan = set.scans[k];
        int64_t const lo_x = lowest[k].x, lo_y = lowest[k].y, hi_x = highest[k].x, hi_y = highest[k].y;
        // Level l reads from the lowest shift up to 2^l past the highest. The source grid's cells with
        // the stack's margin around them lie inside every level's area, so a cell that stays on them
        // over that range is read there without a check. The ranges grow with the level: a cell's
        // highest such level says at which levels it is inside.
        int64_t const margin = precomputation_grid_stack_->margin();
        int64_t const top_x = cells.num_x_cells + margin - 1;
        int64_t const top_y = cells.num_y_cells + margin - 1;
        auto const level_of_room = [&](CellIndex const& c) {
            int64_t const room = std::min(top_x - (c.x + hi_x), top_y - (c.y + hi_y));
            if (room < 1) return -1;
            // The largest level l with 2^l <= room, at most depth.
            int const level = 63 - __builtin_clzll(static_cast<unsigned long long>(room));
            return std::min(level, depth);
        };
        // level_of_room where the cell also stays on the low sides, else -1; selected, not jumped to:
        // it runs for every cell of every rotation.
        auto const highest_level = [&](CellIndex const& c) {
            int64_t const room = std::min(top_x - (c.x + hi_x), top_y - (c.y + hi_y));
            bool const on = (c.x + lo_x >= -margin) & (c.y + lo_y >= -margin) & (room >= 1);
            int const level = std::min(63 - __builtin_clzll(static_cast<unsigned long long>(room | 1)), depth);
            return on ? level : -1;
        };
        // Level l reads cell c at c + [lowest, highest + 2^l]; where that range lies off the level's
        // area on one axis, every read of the cell there is 0. The area shrinks and so does the range
        // as the level falls: a cell off at level l is off at every level below.
        // Per level, the cell indices past which (on either side, on either axis) a cell is off.
        for (int l = 0; l <= depth; ++l) {
            PrecomputationGrid const& grid = precomputation_grid_stack_->Get(l);
            int64_t const reach = int64_t{1} << l;
            OffBounds& b = off_bounds[static_cast<size_t>(l)];
            b.below_x = grid.offset().x - hi_x - reach;
            b.below_y = grid.offset().y - hi_y - reach;
            b.above_x = grid.offset().x + grid.wide_limits().num_x_cells - 1 - lo_x;
            b.above_y = grid.offset().y + grid.wide_limits().num_y_cells - 1 - lo_y;
        }
        auto const off_at = [&](CellIndex const& c, int l) {
            OffBounds const& b = off_bounds[static_cast<size_t>(l)];
            return c.x < b.below_x || c.x > b.above_x || c.y < b.below_y || c.y > b.above_y;
        };
        // The highest level at which the cell is off, -1 where it is off at none.
        auto const highest_off_level = [&](CellIndex const& c) {
            int l = -1;
            while (l < depth && off_at(c, l + 1)) ++l;
            return l;
        };
        size_t* const inside = &set.num_inside[k * set.num_levels];
        size_t* const live = &set.num_live[k * set.num_levels];
        CellBox const& box = boxes[k];
        if (box.empty()) return;
        // The whole box at once where it fits: its lowest corner on the low side, its highest on
        // the high side.
        int const whole = box.min.x + lo_x < -margin || box.min.y + lo_y < -margin ? -1 : level_of_room(box.max);
        std::vector<int32_t>& offsets = set.offsets[k];
        offsets.resize(scan.size());
        if (whole == depth) {
            for (size_t l = 0; l < set.num_levels; ++l) inside[l] = scan.size();
            // The whole box fits at every shift: every offset does, in point order.
            if (!point_order_offsets) WriteFlatOffsets(scan.data(), scan.size(), stride, offsets.data());
        } else {
            // The cells read unchecked somewhere in order of their highest such level, the highest
            // first; then those read with a check at every level; then those off some level's area by
            // that highest level, the lowest first. Each class in scan order (a counting sort): slot
            // depth - l holds the cells inside up to level l, slot depth + 1 the checked ones, slot
            // depth + 2 + l those off up to level l.
            cell_level.resize(scan.size());
            size_t const num_slots = 2 * static_cast<size_t>(depth) + 3;
            start.assign(num_slots + 1, 0);
            // Counted in four tallies, cell i in tally i % 4: neighbouring cells mostly share a slot,
            // and one tally would make each count wait for the one before.
            tallies.assign(4 * num_slots, 0);
            size_t const num_cells = scan.size();
            CellIndex const* const cell = scan.data();
            int* const slot_of = cell_level.data();
            size_t* const tally = tallies.data();
            // Most cells stay on the grid at every level: those lie in one range of indices per axis,
            // the low sides' bound as in highest_level, the high sides' where the room reaches
            // 2^depth, and go to the first slot without the level's steps.
            int64_t const all_min_x = -margin - lo_x;
            int64_t const all_min_y = -margin - lo_y;
            int64_t const all_max_x = top_x - hi_x - (int64_t{1} << depth);
            int64_t const all_max_y = top_y - hi_y - (int64_t{1} << depth);
            auto const classify = [&](size_t i) {
                CellIndex const c = cell[i];
                int slot = 0;
                if (!((c.x >= all_min_x) & (c.x <= all_max_x) & (c.y >= all_min_y) & (c.y <= all_max_y))) {
                    int const in = highest_level(c);
                    slot = in >= 0 ? depth - in : depth + 2 + highest_off_level(c);
                }
                slot_of[i] = slot;
                ++tally[(i & 3) * num_slots + static_cast<size_t>(slot)];
            };
            // Four cells at a time where the first slot's ranges fit 32-bit integers: a group wholly in
            // them goes there at once, the others cell by cell.
            size_t i = 0;
            size_t num_first_by_four = 0;
            constexpr int64_t kLeast = std::numeric_limits<int32_t>::min();
            constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
            if (all_min_x <= kMost && all_min_y <= kMost && all_max_x >= kLeast && all_max_y >= kLeast) {
                auto const clamp = [=](int64_t v) {
                    return static_cast<int32_t>(std::min(std::max(v, kLeast), kMost));
                };
                Ints4 const min_x = Ints4{} + clamp(all_min_x);
                Ints4 const min_y = Ints4{} + clamp(all_min_y);
                Ints4 const max_x = Ints4{} + clamp(all_max_x);
                Ints4 const max_y = Ints4{} + clamp(all_max_y);
                for (; i + 4 <= num_cells; i += 4) {
                    Ints4 x, y;
                    LoadFourCells(cell + i, &x, &y);
                    Ints4 const in = (x >= min_x) & (x <= max_x) & (y >= min_y) & (y <= max_y);
                    if (in[0] & in[1] & in[2] & in[3]) {
                        std::memset(slot_of + i, 0, 4 * sizeof(int));
                        num_first_by_four += 4;
                    } else {
                        for (size_t j = i; j < i + 4; ++j) classify(j);
                    }
                }
            }
            for (; i < num_cells; ++i) classify(i);
            for (size_t slot = 0; slot < num_slots; ++slot) {
                start[slot + 1] = start[slot] + tallies[slot] + tallies[num_slots + slot] +
                                  tallies[2 * num_slots + slot] + tallies[3 * num_slots + slot] +
                                  (slot == 0 ? num_first_by_four : 0);
            }
            for (int l = 0; l <= depth; ++l) {
                inside[l] = start[static_cast<size_t>(depth - l) + 1];
                live[l] = start[static_cast<size_t>(depth + 2 + l)];
            }
            ordered.resize(scan.size());
            // The first slot (inside at every level) holds most cells: its place is kept in a register.
            // Each cell's flat offset is written at its new place in the same pass: where the whole
            // shifted box fits, every cell is read through it. Cells far off may not fit one; theirs
            // is never read (as FlatOffsets).
            size_t first_slot = start[0];
            CellIndex* const to = ordered.data();
            // Offsets in point order are moved to the new places (into the scratch buffer, swapped in
            // after), the others worked out from the cells: the same values either way.
            std::vector<int32_t>& new_offsets = from_point_order ? scratch.ordered_offsets : offsets;
            new_offsets.resize(num_cells);
            int32_t const* const point_offsets = from_point_order ? offsets.data() : nullptr;
            int32_t* const offset_to = new_offsets.data();
            size_t* const next = start.data();
            auto const place = [&](size_t i) {
                size_t const slot = static_cast<size_t>(slot_of[i]);
                size_t const at = slot == 0 ? first_slot++ : next[slot]++;
                to[at] = cell[i];
                offset_to[at] = point_offsets != nullptr
                                    ? point_offsets[i]
                                    : static_cast<int32_t>(static_cast<int64_t>(cell[i].x) +
                                                           static_cast<int64_t>(cell[i].y) * stride);
            };
            // Four cells of the first slot in a row go there together (their offsets as WriteFlatOffsets
            // works them out: cells of that slot lie near the grid).
            size_t i_place = 0;
            for (; i_place + 4 <= num_cells; i_place += 4) {
                if ((slot_of[i_place] | slot_of[i_place + 1] | slot_of[i_place + 2] | slot_of[i_place + 3]) == 0) {
                    std::memcpy(to + first_slot, cell + i_place, 4 * sizeof(CellIndex));
                    if (point_offsets != nullptr) {
                        std::memcpy(offset_to + first_slot, point_offsets + i_place, 4 * sizeof(int32_t));
                    } else {
                        WriteFlatOffsets(cell + i_place, 4, stride, offset_to + first_slot);
                    }
                    first_slot += 4;
                } else {
                    for (size_t j = i_place; j < i_place + 4; ++j) place(j);
                }
            }
            for (; i_place < num_cells; ++i_place) place(i_place);
            scan.swap(ordered);  // the old order's buffer serves the next rotation
            if (from_point_order) offsets.swap(scratch.ordered_offsets);
        }
    }
}

FastCorrelativeScanMatcher::ScanSet FastCorrelativeScanMatcher::MakeScanSetForCandidates(
    std::vector<DiscretizedScan> const& scans, std::vector<Candidate> const& candidates, int depth) const {
    // Rotations without a candidate are never read: a range that pushes every cell off the grid
    // leaves them all checked.
    constexpr int kNone = 1 << 29;
    std::vector<CellIndex> lowest(scans.size(), CellIndex(kNone, kNone));
    std::vector<CellIndex> highest(scans.size(), CellIndex(kNone, kNone));
    std::vector<bool> seen(scans.size(), false);
    for (Candidate const& c : candidates) {
        if (c.scan_index < 0 || static_cast<size_t>(c.scan_index) >= scans.size()) continue;
        size_t const k = static_cast<size_t>(c.scan_index);
        if (!seen[k]) {
            lowest[k] = highest[k] = CellIndex(c.x_offset, c.y_offset);
            seen[k] = true;
        }
        lowest[k] = CellIndex(std::min(lowest[k].x, c.x_offset), std::min(lowest[k].y, c.y_offset));
        highest[k] = CellIndex(std::max(highest[k].x, c.x_offset), std::max(highest[k].y, c.y_offset));
    }
    // A candidate of `depth` stands for the shifts up to 2^depth - 1 past its own: its descendants'.
    int const reach = depth > 0 ? (1 << depth) - 1 : 0;
    for (size_t k = 0; k < scans.size(); ++k) {
        if (seen[k]) highest[k] = CellIndex(highest[k].x + reach, highest[k].y + reach);
    }
    return MakeScanSet(scans, FastMatcherScanBoxes(scans), lowest, highest, depth);
}

void FastCorrelativeScanMatcher::ScoreCandidates(PrecomputationGrid const& grid,
                                                 std::vector<DiscretizedScan> const& scans,
                                                 SearchParameters const& /*sp*/,
                                                 std::vector<Candidate>* candidates) const {
    // Candidates read at most at their own shifts here.
    ScoreCandidatesInBoxes(grid, 0, MakeScanSetForCandidates(scans, *candidates, 0), candidates);
}

void FastCorrelativeScanMatcher::ScoreCandidatesInBoxes(PrecomputationGrid const& grid, int level, ScanSet const& set,
                                                        std::vector<Candidate>* candidates, float keep_above) const {
    std::vector<Candidate>& all = *candidates;
    PrecomputationGrid const* const own_grid = level >= 0 && level <= precomputation_grid_stack_->max_depth()
                                                   ? &precomputation_grid_stack_->Get(level)
                                                   : nullptr;
    size_t i = 0;
    while (i < all.size()) {
        Candidate& c = all[i];
        size_t const k = static_cast<size_t>(c.scan_index);
        DiscretizedScan const& scan = set.scans[k];
        int32_t const* const offsets = set.offsets[k].data();
        CellBox const& box = set.boxes[k];
        size_t const num_inside = set.NumInside(k, level);
        // Cells off the area are known only for the stack's own grid of that level.
        size_t const num_live = &grid == own_grid ? set.NumLive(k, level) : scan.size();
        float const num_points = static_cast<float>(scan.size());
        // Candidates come in 2 x 2 blocks of one rotation (x outer, y inner) where the window allows:
        // such a block is scored in one pass over the scan.
        if (i + 3 < all.size()) {
            Candidate const& c1 = all[i + 1];
            Candidate const& c2 = all[i + 2];
            Candidate const& c3 = all[i + 3];
            int const h = c1.y_offset - c.y_offset;
            if (h > 0 && c1.scan_index == c.scan_index && c2.scan_index == c.scan_index &&
                c3.scan_index == c.scan_index && c1.x_offset == c.x_offset && c2.x_offset == c.x_offset + h &&
                c2.y_offset == c.y_offset && c3.x_offset == c.x_offset + h && c3.y_offset == c.y_offset + h) {
                int sums[4];
                grid.SumValuesOfFourSplit(scan, offsets, box, num_inside, c.x_offset, c.y_offset, h, 0,
                                          std::min(scan.size(), num_live), sums);
                for (int j = 0; j < 4; ++j) {
                    all[i + static_cast<size_t>(j)].score = grid.ToScore(static_cast<float>(sums[j]) / num_points);
                }
                i += 4;
                continue;
            }
        }
        int const sum = grid.SumValuesSplit(scan, offsets, box, num_inside, num_live, c.x_offset, c.y_offset);
        c.score = grid.ToScore(static_cast<float>(sum) / num_points);
        ++i;
    }
    SortByScore(candidates, keep_above);
}

void SortByScore(std::vector<Candidate>* candidates, float keep_above) {
    // std::sort's steps depend on nothing but the outcomes of its comparisons, so sorting pairs of
    // score and place by the score alone puts the places in the order it gives the candidates
    // themselves, at a sixth of the bytes moved.
    struct Key {
        float score;
        uint32_t index;
    };
    std::vector<Candidate>& all = *candidates;
    if (keep_above != -std::numeric_limits<float>::infinity()) {
        // Sorted, the candidates above the bar come first (with every score a number); where none or one
        // of them is, that says the whole outcome, and the sort is left out. A search's start level
        // mostly has none above min_score.
        size_t num_above = 0;
        size_t last_above = 0;
        bool numbers = true;
        for (size_t i = 0; i < all.size(); ++i) {
            float const score = all[i].score;
            numbers = numbers && !std::isnan(score);
            if (score > keep_above) {
                ++num_above;
                last_above = i;
            }
        }
        if (numbers && num_above <= 1) {
            if (num_above == 1) {
                Candidate const kept = all[last_above];
                all.assign(1, kept);
            } else {
                all.clear();
            }
            return;
        }
    }
    thread_local std::vector<Key> keys;
    thread_local std::vector<Candidate> sorted;
    keys.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) keys[i] = Key{all[i].score, static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end(), [](Key const& a, Key const& b) { return a.score > b.score; });
    // With no bar every candidate stays, one whose score is not a number (of an empty scan) too.
    size_t kept = keep_above == -std::numeric_limits<float>::infinity() ? keys.size() : 0;
    while (kept < keys.size() && keys[kept].score > keep_above) ++kept;
    sorted.clear();
    sorted.reserve(kept);
    for (size_t i = 0; i < kept; ++i) sorted.push_back(all[keys[i].index]);
    all.swap(sorted);  // the old buffer serves the next sort on this thread
}

Candidate FastCorrelativeScanMatcher::BranchAndBound(std::vector<DiscretizedScan> const& scans,
                                                     SearchParameters const& sp,
                                                     std::vector<Candidate> const& candidates,
                                                     int candidate_depth, float min_score) const {
    return BranchAndBoundInBoxes(MakeScanSetForCandidates(scans, candidates, candidate_depth), sp, candidates.data(),
                                 nullptr, candidates.size(), candidate_depth, min_score);
}

[[gnu::always_inline]] inline bool FastCorrelativeScanMatcher::SumChildren(ScanSet const& set, size_t k, int x, int y,
                                                                           int depth, PartSums const* parts,
                                                                           int threshold, int sums[4],
                                                                           std::array<PartSums, 4>* child_parts) const {
    PrecomputationGrid const& finer = precomputation_grid_stack_->Get(depth - 1);
    int const half_width = 1 << (depth - 1);
    DiscretizedScan const& scan = set.scans[k];
    int32_t const* const offsets = set.offsets[k].data();
    CellBox const& box = set.boxes[k];
    size_t const num_inside = set.NumInside(k, depth - 1);
    size_t const num_live = set.NumLive(k, depth - 1);
    size_t const num_cells = scan.size();
    size_t const num_read = std::min(num_cells, num_live);
    if (uint8_t const* const base = finer.UncheckedOrigin(box, num_inside, num_read, x, y, half_width)) {
        // No cell needs a check: every part in one call. The parts stay those of every level (the
        // bound compares a child's part with its parent's); the cells off this level's area add 0 and
        // are left out.
        size_t begin[kNumSumParts];
        size_t end[kNumSumParts];
        for (int part = 0; part < kNumSumParts; ++part) {
            begin[part] = num_cells * static_cast<size_t>(part) / kNumSumParts;
            end[part] = std::min(num_cells * static_cast<size_t>(part + 1) / kNumSumParts, num_live);
        }
        int* const out[4] = {(*child_parts)[0].data(), (*child_parts)[1].data(), (*child_parts)[2].data(),
                             (*child_parts)[3].data()};
        if (PrecomputationGrid::SumFourInParts(base, offsets, begin, end, kNumSumParts,
                                               static_cast<ptrdiff_t>(half_width) * finer.stride(), half_width,
                                               finer.wide_reads(), parts == nullptr ? nullptr : parts->data(),
                                               threshold, out, sums) == 0) {
            return false;
        }
        return std::max(std::max(sums[0], sums[1]), std::max(sums[2], sums[3])) >= threshold;
    }
    // Four scalars, not an array: summed as an array, the compiler packs the parts into a vector
    // through memory, and the load waits for the stores.
    int sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
    int still_to_come = 0;  // the candidate's own sum over the parts not yet scored
    if (parts != nullptr) {
        for (int const v : *parts) still_to_come += v;
    }
    // Bit j: child j may still reach the threshold. A child given up is read no further; its sum
    // stays below the threshold, so it is never taken.
    unsigned alive = 0xf;
    for (int part = 0; part < kNumSumParts; ++part) {
        size_t const begin = num_cells * static_cast<size_t>(part) / kNumSumParts;
        size_t const end = num_cells * static_cast<size_t>(part + 1) / kNumSumParts;
        int four[4];
        // The parts stay those of every level (the bound below compares a child's part with its
        // parent's); the cells off this level's area add 0 and are left out.
        finer.SumSomeOfFourSplit(scan, offsets, box, num_inside, x, y, half_width, begin, std::min(end, num_live),
                                 alive, four);
        size_t const at = static_cast<size_t>(part);
        (*child_parts)[0][at] = four[0];
        (*child_parts)[1][at] = four[1];
        (*child_parts)[2][at] = four[2];
        (*child_parts)[3][at] = four[3];
        sum0 += four[0];
        sum1 += four[1];
        sum2 += four[2];
        sum3 += four[3];
        if (parts == nullptr || part + 1 == kNumSumParts) continue;
        still_to_come -= (*parts)[at];
        // A child scores above the bar exactly when its sum reaches the threshold (the score grows
        // with the sum): one whose parts so far plus its parent's still to come stay below it cannot,
        // and where none can, the children's search would find nothing.
        int const reach = threshold - still_to_come;
        alive &= static_cast<unsigned>(sum0 >= reach) | static_cast<unsigned>(sum1 >= reach) << 1 |
                 static_cast<unsigned>(sum2 >= reach) << 2 | static_cast<unsigned>(sum3 >= reach) << 3;
        if (alive == 0) return false;
    }
    sums[0] = sum0;
    sums[1] = sum1;
    sums[2] = sum2;
    sums[3] = sum3;
    return std::max(std::max(sum0, sum1), std::max(sum2, sum3)) >= threshold;
}

FastCorrelativeScanMatcher::BestAbove FastCorrelativeScanMatcher::BestScoreAbove(
    ScanSet const& set, SearchParameters const& sp, std::vector<Candidate> const& candidates, int depth,
    float bar) const {
    struct Branch {
        int32_t k;
        int32_t x;
        int32_t y;
        PartSums parts;
    };
    std::vector<Branch> branches;
    for (Candidate const& c : candidates) {
        if (!(c.score > bar)) break;  // sorted: the rest are not above the bar either
        if (set.pending[static_cast<size_t>(c.scan_index)]) OrderRotation(set, static_cast<size_t>(c.scan_index));
        branches.push_back(Branch{c.scan_index, c.x_offset, c.y_offset, {}});
    }
    // By block of the window, then by rotation.
    auto const block = [&sp, depth](Branch const& b) {
        auto const& bounds = sp.linear_bounds[static_cast<size_t>(b.k)];
        return std::make_pair((b.x - bounds.min_x) >> depth, (b.y - bounds.min_y) >> depth);
    };
    std::sort(branches.begin(), branches.end(), [&block](Branch const& a, Branch const& b) {
        auto const ka = block(a);
        auto const kb = block(b);
        return ka != kb ? ka < kb : a.k < b.k;
    });
    BestAbove best{bar, 0, Candidate(0, 0, 0, sp)};
    // A level's branches are those of `lists` in turn: the children of each quarter of the parents'
    // blocks one after the other, as written to `children`, which the next level reads in that order.
    std::array<std::vector<Branch>, 4> lists;
    std::array<std::vector<Branch>, 4> children;
    lists[0] = std::move(branches);
    auto const any = [](std::array<std::vector<Branch>, 4> const& l) {
        return !l[0].empty() || !l[1].empty() || !l[2].empty() || !l[3].empty();
    };
    for (int d = depth; d >= 1 && any(lists); --d) {
        PrecomputationGrid const& finer = precomputation_grid_stack_->Get(d - 1);
        int const h = 1 << (d - 1);
        for (auto& list : children) list.clear();
        for (std::vector<Branch> const& level_list : lists) {
            for (Branch const& b : level_list) {
                size_t const k = static_cast<size_t>(b.k);
                size_t const num_cells = set.scans[k].size();
                int const threshold = set.LeastSumAbove(finer, d - 1, bar, num_cells);
                int sums[4];
                std::array<PartSums, 4> child_parts;
                if (!SumChildren(set, k, b.x, b.y, d, d < depth ? &b.parts : nullptr, threshold, sums, &child_parts)) {
                    continue;
                }
                auto const& bounds = sp.linear_bounds[k];
                for (int q = 0; q < 4; ++q) {
                    int const x = b.x + (q >> 1) * h;
                    int const y = b.y + (q & 1) * h;
                    if (x > bounds.max_x || y > bounds.max_y || sums[q] < threshold) continue;
                    if (d == 1) {
                        float const score = finer.ToScore(static_cast<float>(sums[q]) / static_cast<float>(num_cells));
                        if (score > best.score) {
                            best = BestAbove{score, 1, Candidate(b.k, x, y, sp)};
                            best.candidate.score = score;
                        } else if (score == best.score) {
                            ++best.count;
                        }
                    } else {
                        // Each list keeps the order of the parents: by block, then by rotation.
                        children[static_cast<size_t>(q)].push_back(
                            Branch{b.k, x, y, child_parts[static_cast<size_t>(q)]});
                    }
                }
            }
        }
        lists.swap(children);
    }
    return best;
}

Candidate FastCorrelativeScanMatcher::BranchAndBoundInBoxes(ScanSet const& set, SearchParameters const& sp,
                                                            Candidate const* candidates, PartSums const* part_sums,
                                                            size_t num_candidates, int candidate_depth, float min_score,
                                                            size_t* budget) const {
    if (candidate_depth == 0) {
        if (num_candidates == 0) {
            Candidate none(0, 0, 0, sp);
            none.score = min_score;
            return none;
        }
        return candidates[0];
    }
    Candidate best(0, 0, 0, sp);
    best.score = min_score;
    for (size_t n = 0; n < num_candidates; ++n) {
        Candidate const& candidate = candidates[n];
        if (candidate.score <= best.score) {
            break;
        }
        if (budget != nullptr) {
            if (*budget == 0) break;
            --*budget;
        }
        size_t const k = static_cast<size_t>(candidate.scan_index);
        if (set.pending[k]) OrderRotation(set, k);
        ExpandCandidate(set, sp, k, candidate.x_offset, candidate.y_offset, candidate_depth,
                        part_sums == nullptr ? nullptr : &part_sums[n], budget, &best);
    }
    return best;
}

void FastCorrelativeScanMatcher::ExpandCandidate(ScanSet const& set, SearchParameters const& sp, size_t k, int x, int y,
                                                 int depth, PartSums const* parts, size_t* budget,
                                                 Candidate* best) const {
    PrecomputationGrid const& finer = precomputation_grid_stack_->Get(depth - 1);
    int const half_width = 1 << (depth - 1);
    size_t const num_cells = set.scans[k].size();
    float const num_points = static_cast<float>(num_cells);
    // The least children's sum that scores above the bar.
    int const threshold = set.LeastSumAbove(finer, depth - 1, best->score, num_cells);
    std::array<PartSums, 4> child_parts;  // every part is written before it is read
    int sums[4];
    // The four children are scored part by part, in one pass over the scan. No child above the bar:
    // the search below them would leave the best unchanged.
    if (!SumChildren(set, k, x, y, depth, parts, threshold, sums, &child_parts)) return;
    // The children inside the window, by their place: (x, y), (x, y + h), (x + h, y), (x + h, y + h).
    // Their parts stay where SumChildren wrote them; a child keeps the index of its own.
    struct Child {
        int32_t x;
        int32_t y;
        float score;
        int32_t quarter;
    };
    std::array<Child, 4> children;
    size_t num_children = 0;
    auto const& bounds = sp.linear_bounds[k];
    for (int i : {0, 1}) {
        int const child_x = x + i * half_width;
        if (child_x > bounds.max_x) break;
        for (int j : {0, 1}) {
            int const child_y = y + j * half_width;
            if (child_y > bounds.max_y) break;
            children[num_children++] =
                Child{child_x, child_y, finer.ToScore(static_cast<float>(sums[2 * i + j]) / num_points), 2 * i + j};
        }
    }
    // Descending by score, equal scores in generation order: what std::sort does on so few (an
    // insertion sort), written out so that the bound of four is plain.
    for (size_t a = 1; a < num_children; ++a) {
        for (size_t b = a; b > 0 && children[b].score > children[b - 1].score; --b) {
            std::swap(children[b], children[b - 1]);
        }
    }
    if (depth == 1) {
        // Children at the finest level: the first has the best score of them.
        if (num_children > 0 && children[0].score > best->score) {
            *best = Candidate(static_cast<int32_t>(k), children[0].x, children[0].y, sp);
            best->score = children[0].score;
        }
        return;
    }
    for (size_t n = 0; n < num_children; ++n) {
        Child const& child = children[n];
        if (child.score <= best->score) break;
        if (budget != nullptr) {
            if (*budget == 0) break;
            --*budget;
        }
        ExpandCandidate(set, sp, k, child.x, child.y, depth - 1, &child_parts[static_cast<size_t>(child.quarter)],
                        budget, best);
    }
}

}  // namespace slam2d

#undef SLAM2D_WIDE_READS_AVX2
