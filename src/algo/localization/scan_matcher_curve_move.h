#pragma once
// Exhaustive search of one scan's pose in a grid map around a predicted motion (the coarse stage of the
// laser odometry). A narrow cascade of search rows runs first; the wide cascade only when the narrow
// one does not reach the acceptance score. Each row searches a box of relative poses (x, y, angle
// offsets) around the best relative pose of the row before, scoring a candidate by the mean cell value
// (cells above 0 only) under every point_step_-th scan point.
//
// Search windows are built from integer offset indexes: a row with step s and half range h tries the
// offsets k * s for k = -n..n, n = round(h / s), so every window is symmetric about its centre (a
// running floating-point sum would drop the last offset on the positive side).
//
// Threading: none; one owner thread. map_ must stay valid and unchanged while SetFrame runs.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class scanMatchingCurveMove {
public:
    using Pose = orientedpoint<double, double>;
    using ParamSet = std::vector<std::vector<double>>;

    scanMatchingCurveMove();

    // Stores the inputs (map not owned) and runs Process.
    void SetFrame(GridMap* map, std::vector<point<double>> const& scan, Pose const& pose, Pose const& ref_pose,
                  Pose const& rel_pose);
    // Narrow cascade, then the wide one when the narrow score stays below the acceptance score.
    void Process();
    // Runs each row in order with its stop score; the last row's score (0 for an empty set).
    double ScanMatching(ParamSet const& set);
    // One row; the best score above the 0.1 floor, or 0 when no candidate beat it (members unchanged).
    double BruteForceSearch(double x_step, double x_half, double y_step, double y_half, double angle_step,
                            double angle_half, double stop_score);
    // The flags, score and best relative pose; returns the best world pose.
    Pose GetResult(bool& near_matched, bool& matched, double& score, Pose& rel_pose) const;
    // Replaces the wide set (exactly two rows, six values in the first) and the point step; an empty
    // set only stores the point step; anything else prints "Error size of match_param" and changes
    // nothing.
    void SetParams(ParamSet const& match_param, int point_step);

    // Score of one relative pose (mean value of the hit cells over the visited points; -1 without
    // points).
    double Score(Pose const& rel) const;
    // Number of offsets a row tries along one axis: 2 * round(half / step) + 1 (1 for a step <= 0).
    static int OffsetCount(double step, double half);
    // Number of neighbouring offsets along one axis (of count, spaced by step) that share a block of the
    // search: those within span of the block's first, at least 1 and at most count; all of them for a
    // step that is 0 or not a number.
    static int BlockLength(double step, double span, int count);

    // The scan's points turned by one heading, as Score forms them: c * x, s * y, s * x and c * y of
    // every point_step_-th point (the candidates of one search angle share them).
    struct Turned {
        double c{1.0}, s{0.0};
        double ref_c{1.0}, ref_s{0.0};  // of the reference pose's heading
        std::vector<double> cx, sy, sx, cy;
        // The storage of each of map_'s rows and, past them, a row whose first cell is 0, for the
        // scoring loop (filled by BruteForceSearch for its search; a scoring that finds it not sized to
        // the map builds its own). The map must keep its rows while the lists are in use.
        std::vector<double const*> rows;
    };
    // Turned::rows for map_ (empty without a map).
    std::vector<double const*> RowsOfMap() const;
    // t's rows where they are sized to map_, else RowsOfMap() kept in `own` for the caller.
    double const* const* RowsFor(Turned const& t, std::vector<double const*>& own) const;
    // A map with cells to read: the condition of the bounds.
    bool MapHasCells() const;
    void Turn(double theta, Turned& out) const;
    // Score with the points turned by the candidate's heading already.
    double ScoreTurned(Pose const& rel, Turned const& t) const;
    // ScoreTurned where it may exceed at_least (above 0); where it cannot, a value of at most at_least
    // (the scoring stops once the points left, each adding at most cell_max_, cannot lift it above).
    double ScoreTurnedAbove(Pose const& rel, Turned const& t, double at_least) const;
    // The world position (wx, wy) of a candidate's offsets, as the scoring forms it.
    void WorldOf(Pose const& rel, Turned const& t, double& wx, double& wy) const;
    // For the candidates of one heading (t turned by it) whose offsets lie in the box of the four
    // corner candidates: a sum no candidate's sum of cell values exceeds (each point's largest cell
    // over the cells it can reach), added in the points' order. Once past give_up_above it returns the
    // partial sum; infinity where no bound is found (no map, positions not finite).
    double HeadingBound(Pose const* corners, Turned const& t, double give_up_above) const;
    // ScoreTurnedAbove that tells a stopped scoring apart (stopped set; the score is then below at_least
    // and the value returned is at_least) from a whole one (the exact score, which may equal at_least).
    // With `left` (as BoundsLeft fills it for a box holding rel) the scoring also stops once the sum so
    // far plus left[k] shows that the points left cannot lift the score to at_least.
    double ScoreOrStop(Pose const& rel, Turned const& t, double at_least, bool& stopped,
                       double const* left = nullptr) const;
    // For the candidates of one heading whose offsets lie in the box of the four corner candidates, as
    // HeadingBound: left[k] is at least the sum of the cells points k.. can add under any of them (the
    // largest cell each can reach over the box, summed from the last point back); left holds one value
    // per visited point and a 0 past them. False (left unspecified) where no bound is found.
    bool BoundsLeft(Pose const* corners, Turned const& t, std::vector<double>& left) const;

    // The largest positive part of a map's cells in each block of kBlockCells x kBlockCells cells (row-major,
    // block (r, c) holding rows kBlockCells * r .. and columns kBlockCells * c ..), or any values at least
    // those: a point's bound over a box of candidates then takes a few blocks instead of every cell.
    static constexpr int kBlockCells = 8;
    struct BlockMaxima {
        int rows{0}, cols{0};
        std::vector<double> most;
        // Sized for a map of height x width cells, every block 0 (right for a map whose cells are all at most 0).
        void reset(int height, int width);
        // Whether sized for a map of height x width cells.
        bool fits(int height, int width) const;
        // The block of cell (row, col), a cell of the map, raised to v.
        void raise(int row, int col, double v) {
            double& b = most[static_cast<size_t>(row / kBlockCells) * static_cast<size_t>(cols) +
                             static_cast<size_t>(col / kBlockCells)];
            b = std::max(b, v);
        }
        // Exactly the largest positive part of m's cells in each block.
        void build(GridMap const& m);
    };
    // HeadingBound from the blocks of b (built for map_): for each point the largest block value over the
    // blocks holding the cells it can reach under the box's candidates, at least its largest cell there.
    // With `left`, the sum is made whole (no give-up) and left gets those values as BoundsLeft gives its own:
    // left[k] at least what points k.. can add under any candidate of the box, one value a visited point and a
    // 0 past them (unspecified where the bound is infinite).
    double HeadingBlockBound(Pose const* corners, Turned const& t, BlockMaxima const& b, double give_up_above,
                             std::vector<double>* left = nullptr) const;

    GridMap* map_{nullptr};
    std::vector<point<double>> scan_;
    Pose pose_;
    Pose ref_pose_;
    Pose rel_pose_;
    bool near_matched_{false};
    double score_{0.0};
    double accept_score_{0.3};
    bool matched_{false};
    ParamSet match_param_;
    ParamSet near_param_;
    std::vector<double> stop_score_;
    int point_step_{2};
    // The most one cell of map_ can add to a score (at least its largest cell value); the search stops
    // scoring a candidate that cannot beat the best so far. Infinite (the default): every candidate is
    // scored whole.
    double cell_max_{std::numeric_limits<double>::infinity()};
    // The owner's block maxima of map_, kept up to date with every change of its cells; unset (or not sized to
    // map_), a search that needs them builds its own from map_.
    BlockMaxima const* block_maxima_{nullptr};
    // The searches' points turned by a heading, kept from search to search so that their lists keep their room;
    // while Process runs (search_rows_set_) its rows are those of map_ for all of its searches, else each search
    // fills them from map_.
    Turned search_turned_;
    bool search_rows_set_{false};
};

YQ_ALGO_END
