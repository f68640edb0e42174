#pragma once
// Upper bounds of the scan likelihood (computeLikelihoodHW) over a whole block of poses of one heading,
// for the searches that weigh many poses side by side: a block whose bound cannot beat what the search
// holds already is passed over without looking up its poses one by one.
//
// The bounds come from small max-pooled copies of the cell weights (occupancy x trust): at stride B
// (4, 8, 16, ... cells) a coarse cell holds the largest weight of the 2B x 2B fine cells from its own
// corner on, rounded up to one of 256 steps of the map's largest weight. A block's scan point falls on a
// range of fine cells at most B + 1 wide each way, which lies inside one such window: one lookup per
// point, in a copy that is 16 to 4096 times smaller than the map and stays in the cache where the map
// (tens of millions of cells outdoors) does not.
//
// Threading: built once per map (build), then only read; reads from several threads are safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/utils_loc.h"

YQ_ALGO_BEGIN

class LikelihoodBounds {
public:
    // The pooled copies of these grids' cell weights (the trust grid read at the occupancy grid's cell,
    // 0 outside it); an empty or unresolved map gives none (bounds then return infinity).
    void build(GridMapProb const& map, GridMapTrust const& trust);
    void clear();
    bool built() const { return !levels_.empty(); }

    // A scan turned by one heading (cosine c, sine s), in cells of the map: worked out once for all the
    // boxes of that heading.
    struct TurnedScan {
        std::vector<double> x, y;
    };
    void turn(std::vector<point<double>> const& scan, double c, double s, TurnedScan& out) const;

    // A value at least computeLikelihoodHW(map, trust, scan, p) for every pose p = (x, y, theta) with
    // x0 <= x <= x1 and y0 <= y <= y1, where `turned` is the scan turned by theta (the cell a point falls
    // on never decreases as the pose's coordinate grows, so it lies between those at the box's corners;
    // those are widened by a millionth of a cell for the rounding of the exact sums' own arithmetic). It
    // may stop early and return a smaller value once that is at least `stop_at`: then no pose of the box
    // is proven below `stop_at`. `looked_up` grows by the points looked up. Infinity when nothing was
    // built, the box is too wide for the coarsest copy, or a coordinate is not finite.
    double above(TurnedScan const& turned, double x0, double x1, double y0, double y1, double stop_at,
                 long& looked_up) const;

    // above() for each box of a grid of boxes of one heading, whole (no early stop): box (i, j) spans
    // x_lo[i]..x_hi[i] and y_lo[j]..y_hi[j], and out[j * nx + i] gets a value at least the likelihood of every
    // pose in it. Each point is looked up once for all the boxes: their windows lie side by side in the pooled
    // copy (a few cache lines), where a box at a time misses the cache again for every point of every box (a
    // search around a pose spent twice as long on those misses as on the weights they spared). The windows
    // are those of the widest box, so a narrower box's value may lie above its own above(). Where the processor runs
    // AVX2, a grid of at most eight boxes a side looks up a point's windows eight at a time (the same values).
    void aboveOfBoxes(TurnedScan const& turned, double const* x_lo, double const* x_hi, int nx, double const* y_lo,
                      double const* y_hi, int ny, double* out, long& looked_up) const;

    // The largest step of each aligned block of kFinestStride x kFinestStride cells: 0 where no cell of the
    // block weighs anything (valid while this object lives and is not built again; none when not built).
    ZeroBlocks zeroBlocks() const;

    // Strides of the pooled copies, finest first.
    static constexpr int kFinestShift = 2;
    static constexpr int kFinestStride = 1 << kFinestShift;
    static constexpr int kLevels = 6;  // 4 to 128 cells

private:
    // Zero bytes past each pooled copy's last block.
    static constexpr size_t kCellsPadding = 4;
    struct Level {
        int shift{0};                // the stride is 1 << shift cells
        int width{0};                // blocks a row
        std::vector<uint8_t> cells;  // row-major, width blocks a row
    };
    // The weight each step stands for, at least every weight rounded to it (step 255: the largest).
    double step_value_[256]{};
    std::vector<Level> levels_;
    std::vector<uint8_t> blocks_;  // the aligned blocks of the finest stride
    int blocks_width_{0};
    point<double> origin_;
    double inverse_{1.0};  // cells per metre
    int width_{0};
    int height_{0};
};

YQ_ALGO_END
