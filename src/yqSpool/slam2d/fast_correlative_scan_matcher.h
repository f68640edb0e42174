#pragma once
// Branch-and-bound correlative matching of a scan in a finished submap's grid over a large window,
// on a stack of precomputed 8-bit grids: entry i holds, per cell, the best value of the 2^i x 2^i
// block starting there, so a coarse candidate's score bounds those of the finer ones it stands for.
//
// Built once per submap on a pool thread, then only read: several threads may match on one matcher
// at once.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <vector>

#include "yqSpool/slam2d/correlative_scan_matcher.h"

namespace slam2d {

struct FastCorrelativeScanMatcherParams {
    double linear_search_window{2.0};
    double angular_search_window{0.3490658503988659};
    double min_score{0.6};  // accepted only above this by more than 1e-6
    double min_inlier_ratio{0.65};
    double min_variance{40.0};
    double max_normal_reverse_ratio{0.3};
    double max_constraint_distance{12.0};  // -1: no limit
};

// Six lines; max_normal_reverse_ratio is not written.
std::ostream& operator<<(std::ostream& os, FastCorrelativeScanMatcherParams const& params);

// The box of a discretised scan's cells (empty for an empty scan).
CellBox ScanBox(DiscretizedScan const& scan);

class PrecomputationGrid {
public:
    // `intermediate` is scratch space shared by the grids of one stack. `stride` (at least the wide
    // area's width; 0: that width) is the distance between rows in memory: the grids of one stack share
    // it, so one flat offset per scan cell (FlatOffsets) serves every level.
    // `low` and `high` (0 where negative): a margin as AddMargin(low, high, stride) adds, built in.
    PrecomputationGrid(Grid const& grid, CellLimits const& limits, int width, std::vector<float>* intermediate,
                       int stride = 0, int low = 0, int high = 0);
    // The grid of twice `finer`'s width over the same `limits` (those of the source grid), with its
    // stride: a block of width 2w is the union of four blocks of width w, and the 8-bit encoding keeps
    // the order of values, so each cell is the largest of four of `finer`. Equal to building it from
    // the source grid, in one pass over bytes. `finer` may hold a margin; `low`, `high` and `stride`
    // build this grid's own in, as AddMargin(low, high, stride) would add it afterwards.
    PrecomputationGrid(PrecomputationGrid const& finer, CellLimits const& limits, int low = 0, int high = 0,
                       int stride = 0);
    // Widens the area by cells of value 0, `low` of them below its lowest x and y (0 where negative)
    // and `high` past its highest, rows `stride` apart (at least the new width). Values stay those of
    // GetValue, which reads 0 off the area anyway: the margin only lets more reads go without a check.
    void AddMargin(int low, int high, int stride);

    // 0 outside the precomputed area.
    int GetValue(CellIndex const& cell) const {
        int const x = cell.x - offset_.x;
        int const y = cell.y - offset_.y;
        if (x < 0 || y < 0 || x >= wide_limits_.num_x_cells || y >= wide_limits_.num_y_cells) return 0;
        return cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * stride_];
    }
    // The sum of GetValue over `scan` shifted by (dx, dy); `box` bounds the scan's cells (ScanBox).
    // Where the shifted box lies inside the precomputed area the cells are read without a check.
    int SumValues(DiscretizedScan const& scan, CellBox const& box, int dx, int dy) const {
        if (box.empty()) return 0;
        if (BoxInside(box, dx, dy, 0)) {
            uint8_t const* const base = Origin(dx, dy);
            int sum = 0;
            for (CellIndex const& c : scan) sum += base[c.x + static_cast<ptrdiff_t>(c.y) * stride_];
            return sum;
        }
        return SumValuesChecked(scan, dx, dy);
    }
    // As SumValues, with `offsets` the scan's cells as flat offsets for this grid's stride.
    int SumValues(DiscretizedScan const& scan, std::vector<int32_t> const& offsets, CellBox const& box, int dx,
                  int dy) const {
        if (box.empty()) return 0;
        if (BoxInside(box, dx, dy, 0)) {
            uint8_t const* const base = Origin(dx, dy);
            int sum = 0;
            for (int32_t const o : offsets) sum += base[o];
            return sum;
        }
        return SumValuesChecked(scan, dx, dy);
    }
    // The sums at the four shifts (dx, dy), (dx, dy + h), (dx + h, dy), (dx + h, dy + h), in that order,
    // in one pass over the scan: the four children of a branch-and-bound candidate.
    void SumValuesOfFour(DiscretizedScan const& scan, std::vector<int32_t> const& offsets, CellBox const& box, int dx,
                         int dy, int h, int sums[4]) const;
    // The same over the scan's cells [begin, end) only.
    void SumValuesOfFour(DiscretizedScan const& scan, std::vector<int32_t> const& offsets, CellBox const& box, int dx,
                         int dy, int h, size_t begin, size_t end, int sums[4]) const;
    // The sums of SumValuesOfFour over the cells [begin, end) of a scan, `offsets` its cells' flat
    // offsets and `box` their box. Its first `num_inside` cells stay on the grid at every shift a
    // search reads: where the shifted box does not lie inside the precomputed area, those are still
    // read without a check, the others with one. Inlined: it is the search's inner loop; a long run of
    // unchecked cells goes to SumFourAtOffsetsWide, whose loop holds its sums in registers.
    [[gnu::always_inline]] void SumValuesOfFourSplit(DiscretizedScan const& scan, int32_t const* offsets,
                                                     CellBox const& box, size_t num_inside, int dx, int dy, int h,
                                                     size_t begin, size_t end, int sums[4]) const {
        size_t const fast_end = BoxInside(box, dx, dy, h) ? end : std::min(end, num_inside);
        int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        if (begin < fast_end) {
            uint8_t const* const base = Origin(dx, dy);
            ptrdiff_t const down = static_cast<ptrdiff_t>(h) * stride_;
            if (wide_reads_ && fast_end - begin >= kMinWideCells) {
                int four[4];
                SumFourAtOffsetsWide(base, offsets + begin, fast_end - begin, down, h, four);
                s0 = four[0];
                s1 = four[1];
                s2 = four[2];
                s3 = four[3];
            } else {
                int32_t const* const last = offsets + fast_end;
                for (int32_t const* o = offsets + begin; o != last; ++o) {
                    uint8_t const* const p = base + *o;
                    s0 += p[0];
                    s1 += p[down];
                    s2 += p[h];
                    s3 += p[down + h];
                }
            }
        }
        size_t const checked_begin = std::max(begin, fast_end);
        if (checked_begin < end) {
            int four[4];
            SumValuesOfFourOrZero(scan.data() + checked_begin, offsets + checked_begin, end - checked_begin, dx, dy, h,
                                  four);
            s0 += four[0];
            s1 += four[1];
            s2 += four[2];
            s3 += four[3];
        }
        sums[0] = s0;
        sums[1] = s1;
        sums[2] = s2;
        sums[3] = s3;
    }
    // As SumValuesOfFourSplit, reading only the shifts whose bit is set in `wanted` (bit j for sums[j],
    // in SumValuesOfFour's order); the others' sums are 0. All four: SumValuesOfFourSplit itself.
    [[gnu::always_inline]] void SumSomeOfFourSplit(DiscretizedScan const& scan, int32_t const* offsets,
                                                   CellBox const& box, size_t num_inside, int dx, int dy, int h,
                                                   size_t begin, size_t end, unsigned wanted, int sums[4]) const {
        if (wanted == 0xf) {
            SumValuesOfFourSplit(scan, offsets, box, num_inside, dx, dy, h, begin, end, sums);
            return;
        }
        size_t const fast_end = BoxInside(box, dx, dy, h) ? end : std::min(end, num_inside);
        int some[4] = {0, 0, 0, 0};
        if (begin < fast_end) {
            SumSomeAtOffsets(Origin(dx, dy), offsets + begin, fast_end - begin, static_cast<ptrdiff_t>(h) * stride_, h,
                             wanted, wide_reads_, some);
        }
        size_t const checked_begin = std::max(begin, fast_end);
        if (checked_begin < end) {
            // Rare: the cells read with a check give all four, and the unwanted are dropped.
            int four[4];
            SumValuesOfFourOrZero(scan.data() + checked_begin, offsets + checked_begin, end - checked_begin, dx, dy, h,
                                  four);
            for (int j = 0; j < 4; ++j) some[j] += (wanted >> j & 1u) != 0 ? four[j] : 0;
        }
        for (int j = 0; j < 4; ++j) sums[j] = some[j];
    }
    // The sums of SumFourAtOffsetsWide whose bit is set in `wanted`, the others 0. With `wide`, for h
    // of 1, 2 or 4 where WideReadsAvailable and at least kMinWideCells cells: gathered words, those of
    // one row alone where every wanted shift lies on it. Otherwise the plain loop over one row pointer
    // per wanted shift: a shift not wanted is not read.
    static void SumSomeAtOffsets(uint8_t const* base, int32_t const* offsets, size_t count, ptrdiff_t down, int h,
                                 unsigned wanted, bool wide, int sums[4]);
    // Where every read of SumValuesOfFourSplit and SumSomeOfFourSplit at (dx, dy) with spacing h over
    // the cells [0, end) of a scan goes without a check (its first num_inside cells cover them, or the
    // shifted box lies inside the area): the origin their flat offsets are read from. Null where some
    // cell needs a check.
    uint8_t const* UncheckedOrigin(CellBox const& box, size_t num_inside, size_t end, int dx, int dy, int h) const {
        return num_inside >= end || BoxInside(box, dx, dy, h) ? Origin(dx, dy) : nullptr;
    }
    // The four sums of SumFourAtOffsetsWide part by part in one call: part p holds the offsets
    // [begin[p], end[p]), and its sum j goes to parts[j][p]. With `upper` (one bound per part that no
    // shift's sum of that part exceeds, such as a coarser level's sums over the same cells), a shift
    // whose sum so far plus upper's parts still to come is below `threshold` after a part before the
    // last is read no further: its later parts are 0, and where no shift is left the call ends there
    // and returns 0. Otherwise the shifts still read in the last part (bit j for sum j), their whole
    // sums in `sums`. `wide` as wide_reads(). Every read as SumSomeAtOffsets makes it, so each part's
    // sums are the same.
    static unsigned SumFourInParts(uint8_t const* base, int32_t const* offsets, size_t const* begin, size_t const* end,
                                   int num_parts, ptrdiff_t down, int h, bool wide, int const* upper, int threshold,
                                   int* const parts[4], int sums[4]);
    // SumValues for the same scan, whose cells from `num_live` on lie off the area at this shift.
    int SumValuesSplit(DiscretizedScan const& scan, int32_t const* offsets, CellBox const& box, size_t num_inside,
                       size_t num_live, int dx, int dy) const {
        size_t const end = std::min(scan.size(), num_live);
        size_t const fast_end = BoxInside(box, dx, dy, 0) ? scan.size() : std::min(end, num_inside);
        int sum = 0;
        if (fast_end > 0) {
            uint8_t const* const base = Origin(dx, dy);
            for (size_t i = 0; i < fast_end; ++i) sum += base[offsets[i]];
        }
        if (fast_end < end) sum += SumValuesOrZero(scan.data() + fast_end, scan.data() + end, dx, dy);
        return sum;
    }
    // SumValues and SumValuesOfFour over the cells of `scan` without their flat offsets, every cell
    // read with a check.
    int SumValuesOfCells(DiscretizedScan const& scan, int dx, int dy) const {
        return SumValuesOrZero(scan.data(), scan.data() + scan.size(), dx, dy);
    }
    void SumValuesOfFourOfCells(DiscretizedScan const& scan, int dx, int dy, int h, int sums[4]) const;
    float ToScore(float value) const { return min_score_ + value * ((max_score_ - min_score_) / 255.f); }
    // The least sum over `num_cells` cells whose score (ToScore of the mean) exceeds `bar`; 255 *
    // num_cells + 1 where none does. The score does not decrease as the sum grows, so a sum scores
    // above the bar exactly when it is at least this.
    int LeastSumAbove(float bar, size_t num_cells) const;
    // round(255 / (max - min) * (probability - min)), half away from zero.
    int ComputeCellValue(float probability) const;
    CellLimits const& wide_limits() const { return wide_limits_; }
    // The cell of the area's first local index: the area holds the cells offset() ... offset() +
    // wide_limits() - (1, 1).
    CellIndex const& offset() const { return offset_; }
    int stride() const { return stride_; }
    // Whether the long unchecked passes of SumValuesOfFourSplit go to SumFourAtOffsetsWide (on by
    // default); tests turn it off to compare with the loop inline.
    bool wide_reads() const { return wide_reads_; }
    void set_wide_reads(bool on) { wide_reads_ = on; }
    // Whether this processor has the wide reads (AVX2 gathers).
    static bool WideReadsAvailable();
    // The four sums of `count` cells at the flat offsets `offsets` from `base`: of base[o], base[o +
    // down], base[o + h], base[o + down + h], in that order. For h of 1, 2 or 4 where
    // WideReadsAvailable, both reads of a row come from one gathered word of up to eight bytes (the
    // area keeps kReadSlack bytes past its last cell for them), several cells at a time; otherwise a
    // plain loop out of line. The sums are of integers, so every form gives the same.
    static void SumFourAtOffsetsWide(uint8_t const* base, int32_t const* offsets, size_t count, ptrdiff_t down, int h,
                                     int sums[4]);
    // Passes shorter than this stay in the loop inline: the call and the wide reads' start and end
    // cost more than they save there.
    static constexpr size_t kMinWideCells = 16;
    // Bytes kept past an area's last cell, so that an eight-byte read at any cell stays in the buffer.
    static constexpr size_t kReadSlack = 7;

private:
    bool BoxInside(CellBox const& box, int dx, int dy, int extra) const {
        return box.min.x + dx - offset_.x >= 0 && box.min.y + dy - offset_.y >= 0 &&
               box.max.x + dx + extra - offset_.x < wide_limits_.num_x_cells &&
               box.max.y + dy + extra - offset_.y < wide_limits_.num_y_cells;
    }
    uint8_t const* Origin(int dx, int dy) const {
        return cells_.data() + (dx - offset_.x) + static_cast<ptrdiff_t>(dy - offset_.y) * stride_;
    }
    // The sum of GetValue over the cells [first, last) shifted by (dx, dy), without a jump per cell: a
    // cell off the area reads the first one, and its value is dropped.
    int SumValuesOrZero(CellIndex const* first, CellIndex const* last, int dx, int dy) const {
        if (cells_.empty()) return 0;
        uint8_t const* const cells = cells_.data();
        unsigned const num_x = static_cast<unsigned>(wide_limits_.num_x_cells);
        unsigned const num_y = static_cast<unsigned>(wide_limits_.num_y_cells);
        int const ox = dx - offset_.x;
        int const oy = dy - offset_.y;
        int sum = 0;
        size_t const stride = static_cast<size_t>(stride_);
        for (CellIndex const* c = first; c != last; ++c) {
            unsigned const x = static_cast<unsigned>(c->x + ox);
            unsigned const y = static_cast<unsigned>(c->y + oy);
            // All ones on the area, else zero: a mask, not a jump (cells at the edge fall to either
            // side as they come).
            size_t const on = static_cast<size_t>(0) - static_cast<size_t>((x < num_x) & (y < num_y));
            size_t const index = (static_cast<size_t>(x) + static_cast<size_t>(y) * stride) & on;
            sum += static_cast<int>(cells[index] & static_cast<unsigned>(on));
        }
        return sum;
    }
    // The four sums of SumValuesOfFour over `count` cells read with a check, `offsets` their flat
    // offsets: a cell whose four reads all land on the area is read through its offset, the others
    // one shift at a time as SumValuesOrZero.
    void SumValuesOfFourOrZero(CellIndex const* cells, int32_t const* offsets, size_t count, int dx, int dy, int h,
                               int sums[4]) const;
    int SumValuesChecked(DiscretizedScan const& scan, int dx, int dy) const {
        int sum = 0;
        for (CellIndex const& c : scan) sum += GetValue(CellIndex(c.x + dx, c.y + dy));
        return sum;
    }

    // The area's layout widened by `low` cells below its lowest x and y and `high` past its highest
    // (both at least 0), rows `stride` apart (at least the new width); the cells are the caller's.
    void WidenLayout(int low, int high, int stride);

    CellIndex offset_;
    CellLimits wide_limits_;
    int stride_{0};
    // The zeros added around the area (AddMargin or built in), below its lowest x and y and past its
    // highest.
    int low_margin_{0};
    int high_margin_{0};
    float min_score_;
    float max_score_;
    bool wide_reads_{true};
    std::vector<uint8_t> cells_;  // kReadSlack zeros past the area
};

// Sorts `candidates` by score, highest first, in the order std::sort with std::greater<Candidate> gives
// (which candidates of equal score come first is its choice), and keeps only those that score above
// `keep_above` (all of them where it is minus infinity). Where at most one is above a bar (and every
// score is a number), the result is that one or none, without the sort.
void SortByScore(std::vector<Candidate>* candidates, float keep_above = -std::numeric_limits<float>::infinity());

// A scan's cells as flat offsets (x + y * stride), in point order. Only meaningful where the scan's
// box lies inside a grid, which is where SumValues reads them.
std::vector<int32_t> FlatOffsets(DiscretizedScan const& scan, int stride);
// The same into `offsets`, whose buffer is reused.
void WritePointOrderOffsets(DiscretizedScan const& scan, int stride, std::vector<int32_t>* offsets);

class PrecomputationGridStack {
public:
    // Depth below 1 is reported and leaves the stack empty: every match then fails.
    PrecomputationGridStack(Grid const& grid, int branch_and_bound_depth);

    PrecomputationGrid const& Get(int index) const { return precomputation_grids_[index]; }
    int max_depth() const { return static_cast<int>(precomputation_grids_.size()) - 1; }
    bool empty() const { return precomputation_grids_.empty(); }
    // The row stride every grid of the stack shares.
    int stride() const { return stride_; }
    // Every level's area holds the source grid's cells widened by this on each side (zeros where the
    // level holds no block), so reads that stay within it need no check.
    int margin() const { return margin_; }

private:
    std::vector<PrecomputationGrid> precomputation_grids_;
    int stride_{0};
    int margin_{0};
};

class FastCorrelativeScanMatcher {
public:
    FastCorrelativeScanMatcher(Grid const& grid, int branch_and_bound_depth);
    ~FastCorrelativeScanMatcher();

    // Searches the parameters' windows around the initial pose (the scan frame in the grid frame).
    // True with the score and pose when the best score exceeds min_score by more than 1e-6; false
    // leaves both outputs untouched.
    // `hint` (grid frame), where given, is a pose near which a good match is expected (an earlier
    // search's): its score at the nearest placement the search tries raises the bar from the start,
    // so branches that cannot beat it are never expanded. The result is the one without it.
    bool Match(Rigid2d const& initial_pose_estimate, PointCloud const& points,
               FastCorrelativeScanMatcherParams const& params, float* score, Rigid2d* pose_estimate,
               Rigid2d const* hint = nullptr) const;
    // Searches the whole grid and every rotation, from the grid centre.
    bool MatchFullSubmap(PointCloud const& points, FastCorrelativeScanMatcherParams const& params,
                         float* score, Rigid2d* pose_estimate) const;

    // Exposed for tests: the branch and bound over given candidates from depth `candidate_depth`.
    Candidate BranchAndBound(std::vector<DiscretizedScan> const& discretized_scans,
                             SearchParameters const& search_parameters,
                             std::vector<Candidate> const& candidates, int candidate_depth,
                             float min_score) const;
    std::vector<Candidate> ComputeLowestResolutionCandidates(
        std::vector<DiscretizedScan> const& discretized_scans,
        SearchParameters const& search_parameters) const;
    void ScoreCandidates(PrecomputationGrid const& precomputation_grid,
                         std::vector<DiscretizedScan> const& discretized_scans,
                         SearchParameters const& search_parameters, std::vector<Candidate>* candidates) const;
    MapLimits const& limits() const { return limits_; }
    PrecomputationGridStack const& stack() const { return *precomputation_grid_stack_; }

private:
    bool MatchWithSearchParameters(SearchParameters search_parameters, Rigid2d const& initial_pose_estimate,
                                   PointCloud const& points, FastCorrelativeScanMatcherParams const& params,
                                   float* score, Rigid2d* pose_estimate, Rigid2d const* hint = nullptr) const;
    std::vector<Candidate> GenerateLowestResolutionCandidates(
        SearchParameters const& search_parameters) const;
    std::vector<Candidate> GenerateCandidatesAtDepth(SearchParameters const& search_parameters, int depth) const;
    // The level a match starts from: the shallowest with at most 2 x 2 candidates per rotation, at most
    // the stack's deepest.
    int StartDepth(SearchParameters const& search_parameters) const;
    struct ScanSet;
    // The score of the placement the search tries nearest `hint` (-infinity where it tries none there).
    float ScoreOfNearestPlacement(ScanSet const& set, SearchParameters const& search_parameters,
                                  Rigid2d const& initial_pose_estimate, Rigid2d const& hint) const;
    // The rotated scans of one match with what scoring them needs. Each rotation's cells are
    // reordered: first those whose reads stay on the grid at every shift the search can read, then
    // the others, read with a check where the whole box does not fit. A sum does not depend on the
    // order of its cells.
    //
    // A rotation may be left unordered (MakeScanSet with `deferred`) until the search first expands
    // one of its candidates (OrderRotation): most rotations of a small window never are, since none
    // of their candidates scores above min_score. Until then its cells stay in point order with their
    // flat offsets: read through those where the whole shifted box fits, else each with a check. The
    // fields that ordering writes are mutable: one search runs on one thread.
    struct ScanSet {
        mutable std::vector<DiscretizedScan> scans;
        std::vector<CellBox> boxes;
        mutable std::vector<std::vector<int32_t>> offsets;  // of every cell, in the new order
        size_t num_levels{1};
        // Per rotation and level: the first cells read there unchecked.
        mutable std::vector<size_t> num_inside;
        // Per rotation and level: the cells before this one are read there; those from it on lie off
        // that level's area at every shift the search reads (they would add 0).
        mutable std::vector<size_t> num_live;
        // What ordering needs: the search's start level, each rotation's lowest and highest shift,
        // and which rotations are not ordered yet.
        int depth{0};
        std::vector<CellIndex> lowest;
        std::vector<CellIndex> highest;
        mutable std::vector<char> pending;
        // Scratch space of OrderRotation, kept across rotations.
        struct Scratch {
            struct OffBounds {
                int64_t below_x, below_y, above_x, above_y;
            };
            std::vector<int> cell_level;
            std::vector<OffBounds> off_bounds;
            std::vector<size_t> start;
            std::vector<size_t> tallies;
            DiscretizedScan ordered;
            std::vector<int32_t> ordered_offsets;
        };
        mutable Scratch scratch;
        // Per level, the last LeastSumAbove worked out in this search with what it was worked out
        // for: the bar moves only when a better match turns up. One search runs on one thread.
        struct Threshold {
            bool known{false};
            float bar{0.f};
            size_t num_cells{0};
            int sum{0};
        };
        mutable std::vector<Threshold> thresholds;
        int LeastSumAbove(PrecomputationGrid const& grid, int level, float bar, size_t num_cells) const {
            if (level < 0) return grid.LeastSumAbove(bar, num_cells);
            if (thresholds.size() <= static_cast<size_t>(level)) thresholds.resize(static_cast<size_t>(level) + 1);
            Threshold& t = thresholds[static_cast<size_t>(level)];
            if (!t.known || !(bar == t.bar) || num_cells != t.num_cells) {
                t = Threshold{true, bar, num_cells, grid.LeastSumAbove(bar, num_cells)};
            }
            return t.sum;
        }
        size_t NumInside(size_t k, int level) const {
            return level < 0 || static_cast<size_t>(level) >= num_levels ? 0 : num_inside[k * num_levels + level];
        }
        size_t NumLive(size_t k, int level) const {
            return level < 0 || static_cast<size_t>(level) >= num_levels ? scans[k].size()
                                                                         : num_live[k * num_levels + level];
        }
    };
    // `scans` with `boxes` (ScanBox of each), for a search from `depth` whose candidates for rotation
    // k lie between the shifts lowest[k] and highest[k]: level l reads up to 2^l past those. Each
    // rotation's cells are ordered so that those read unchecked at level l come first at every level,
    // and those off level l's area at every such shift last.
    // With `deferred`, a rotation whose whole box does not fit at every shift is ordered only when
    // OrderRotation is called for it. `offsets` (may be empty) lends the set its vectors of offsets:
    // a rotation's are written before they are read. With `point_order_offsets`, `offsets` holds every
    // rotation's flat offsets in point order already (as GenerateRotatedDiscretizeScansInto writes
    // them for the stack's stride) and they are not worked out again.
    ScanSet MakeScanSet(std::vector<DiscretizedScan> scans, std::vector<CellBox> boxes,
                        std::vector<CellIndex> const& lowest, std::vector<CellIndex> const& highest, int depth,
                        bool deferred = false, std::vector<std::vector<int32_t>> offsets = {},
                        bool point_order_offsets = false) const;
    // Orders rotation k of `set` (see ScanSet) and marks it done. The sums over its cells stay the same.
    // With `point_order_offsets`, the rotation's offsets are those of its cells in point order already
    // (as they are for a rotation left for later by MakeScanSet): they are moved, not worked out again.
    void OrderRotation(ScanSet const& set, size_t k, bool point_order_offsets = false) const;
    // Whether rotation k's whole box lies on the grid at every shift its search reads, up to 2^depth past
    // the highest.
    bool WholeBoxFits(ScanSet const& set, size_t k) const;
    // The same for the given candidates at `depth`.
    ScanSet MakeScanSetForCandidates(std::vector<DiscretizedScan> const& scans,
                                     std::vector<Candidate> const& candidates, int depth) const;
    // `level`: the grid's level in the stack, for the cells read there unchecked.
    // Sorted by score, highest first, as SortByScore with `keep_above`.
    void ScoreCandidatesInBoxes(PrecomputationGrid const& precomputation_grid, int level, ScanSet const& set,
                                std::vector<Candidate>* candidates,
                                float keep_above = -std::numeric_limits<float>::infinity()) const;
    // A candidate's sum split over the scan's cells in kNumSumParts equal parts, in cell order. Four:
    // with eight or sixteen the children are given up a little sooner, but the parts' bookkeeping on
    // every expansion costs more than the reads that saves (the whole-grid searches most of all).
    static constexpr int kNumSumParts = 4;
    using PartSums = std::array<int, kNumSumParts>;
    // `part_sums` (or null): each candidate's PartSums on the level it was scored on. With them the
    // children of a candidate are given up as soon as the parts summed so far, plus the candidate's
    // own sums of the parts still to come, cannot beat the best score: a child's block lies inside
    // its parent's, so no child's cell value exceeds the parent's for the same scan cell.
    // `budget` (or null): the candidates it may still expand, counted down; at 0 the search stops and
    // returns the best found so far.
    Candidate BranchAndBoundInBoxes(ScanSet const& set, SearchParameters const& search_parameters,
                                    Candidate const* candidates, PartSums const* part_sums, size_t num_candidates,
                                    int candidate_depth, float min_score, size_t* budget = nullptr) const;
    // The branch and bound below the candidate (k, x, y) of `depth` >= 1 of an ordered rotation, with
    // `parts` (or null) its PartSums: its children scored, then in descending order of score those
    // above the best expanded in turn (each counted down from `budget` where it is not null), the
    // children at depth 0 compared with the best. `best` is replaced by every candidate at depth 0
    // that scores above it.
    void ExpandCandidate(ScanSet const& set, SearchParameters const& search_parameters, size_t k, int x, int y,
                         int depth, PartSums const* parts, size_t* budget, Candidate* best) const;
    // The four children of the candidate (k, x, y) of depth `depth` summed part by part on grid
    // depth - 1, with their PartSums; `parts` (or null) the candidate's own. False where they are given
    // up: none of them can reach `threshold`, the least sum that scores above the bar.
    bool SumChildren(ScanSet const& set, size_t k, int x, int y, int depth, PartSums const* parts, int threshold,
                     int sums[4], std::array<PartSums, 4>* child_parts) const;
    // The best candidate at depth 0 in the subtrees of `candidates` (sorted, at `depth` >= 1) that
    // scores above `bar`: its score (`bar` where there is none), how many candidates have that score,
    // and where there is one, that one. Every branch whose bound exceeds the bar is expanded, level by
    // level, the branches of one level by their block of the window and then by rotation: neighbouring
    // rotations read nearly the same cells, so most reads find their cache lines already loaded. These
    // are the branches a search that never raises its bar expands, so the best score is the same.
    struct BestAbove {
        float score;
        size_t count;
        Candidate candidate;
    };
    BestAbove BestScoreAbove(ScanSet const& set, SearchParameters const& search_parameters,
                             std::vector<Candidate> const& candidates, int depth, float bar) const;

    MapLimits limits_;
    std::unique_ptr<PrecomputationGridStack> precomputation_grid_stack_;
};

}  // namespace slam2d
