#pragma once
// Branch-and-bound correlative matching of a scan in a finished submap's grid over a large window,
// on a stack of precomputed 8-bit grids: entry i holds, per cell, the best value of the 2^i x 2^i
// block starting there, so a coarse candidate's score bounds those of the finer ones it stands for.
//
// Built once per submap on a pool thread, then only read: several threads may match on one matcher
// at once.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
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
    // `intermediate` is scratch space shared by the grids of one stack.
    PrecomputationGrid(Grid const& grid, CellLimits const& limits, int width,
                       std::vector<float>* intermediate);

    // 0 outside the precomputed area.
    int GetValue(CellIndex const& cell) const {
        int const x = cell.x - offset_.x;
        int const y = cell.y - offset_.y;
        if (x < 0 || y < 0 || x >= wide_limits_.num_x_cells || y >= wide_limits_.num_y_cells) return 0;
        return cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * wide_limits_.num_x_cells];
    }
    // The sum of GetValue over `scan` shifted by (dx, dy); `box` bounds the scan's cells (ScanBox).
    // Where the shifted box lies inside the precomputed area the cells are read without a check.
    int SumValues(DiscretizedScan const& scan, CellBox const& box, int dx, int dy) const {
        if (box.empty()) return 0;
        int const x0 = box.min.x + dx - offset_.x;
        int const y0 = box.min.y + dy - offset_.y;
        int const x1 = box.max.x + dx - offset_.x;
        int const y1 = box.max.y + dy - offset_.y;
        int sum = 0;
        if (x0 >= 0 && y0 >= 0 && x1 < wide_limits_.num_x_cells && y1 < wide_limits_.num_y_cells) {
            int const stride = wide_limits_.num_x_cells;
            uint8_t const* const base =
                cells_.data() + (dx - offset_.x) + static_cast<ptrdiff_t>(dy - offset_.y) * stride;
            for (CellIndex const& c : scan) sum += base[c.x + static_cast<ptrdiff_t>(c.y) * stride];
            return sum;
        }
        for (CellIndex const& c : scan) sum += GetValue(CellIndex(c.x + dx, c.y + dy));
        return sum;
    }
    float ToScore(float value) const { return min_score_ + value * ((max_score_ - min_score_) / 255.f); }
    // round(255 / (max - min) * (probability - min)), half away from zero.
    int ComputeCellValue(float probability) const;
    CellLimits const& wide_limits() const { return wide_limits_; }

private:
    CellIndex offset_;
    CellLimits wide_limits_;
    float min_score_;
    float max_score_;
    std::vector<uint8_t> cells_;
};

class PrecomputationGridStack {
public:
    // Depth below 1 is reported and leaves the stack empty: every match then fails.
    PrecomputationGridStack(Grid const& grid, int branch_and_bound_depth);

    PrecomputationGrid const& Get(int index) const { return precomputation_grids_[index]; }
    int max_depth() const { return static_cast<int>(precomputation_grids_.size()) - 1; }
    bool empty() const { return precomputation_grids_.empty(); }

private:
    std::vector<PrecomputationGrid> precomputation_grids_;
};

class FastCorrelativeScanMatcher {
public:
    FastCorrelativeScanMatcher(Grid const& grid, int branch_and_bound_depth);
    ~FastCorrelativeScanMatcher();

    // Searches the parameters' windows around the initial pose (the scan frame in the grid frame).
    // True with the score and pose when the best score exceeds min_score by more than 1e-6; false
    // leaves both outputs untouched.
    bool Match(Rigid2d const& initial_pose_estimate, PointCloud const& points,
               FastCorrelativeScanMatcherParams const& params, float* score, Rigid2d* pose_estimate) const;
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
                                   float* score, Rigid2d* pose_estimate) const;
    std::vector<Candidate> GenerateLowestResolutionCandidates(
        SearchParameters const& search_parameters) const;
    std::vector<Candidate> GenerateCandidatesAtDepth(SearchParameters const& search_parameters, int depth) const;
    // The level a match starts from: the shallowest with at most 2 x 2 candidates per rotation, at most
    // the stack's deepest.
    int StartDepth(SearchParameters const& search_parameters) const;
    void ScoreCandidatesInBoxes(PrecomputationGrid const& precomputation_grid,
                                std::vector<DiscretizedScan> const& discretized_scans,
                                std::vector<CellBox> const& boxes, std::vector<Candidate>* candidates) const;
    Candidate BranchAndBoundInBoxes(std::vector<DiscretizedScan> const& discretized_scans,
                                    std::vector<CellBox> const& boxes, SearchParameters const& search_parameters,
                                    std::vector<Candidate> const& candidates, int candidate_depth,
                                    float min_score) const;

    MapLimits limits_;
    std::unique_ptr<PrecomputationGridStack> precomputation_grid_stack_;
};

}  // namespace slam2d
