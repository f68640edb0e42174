#pragma once
// Exhaustive correlative matcher: scores every rotation and cell shift of a window around an
// initial pose and takes the best. No mutable state; Match may run on several threads at once as
// long as nobody writes the grid meanwhile.

#include <vector>

#include "yqSpool/slam2d/correlative_scan_matcher.h"

namespace slam2d {

struct RealTimeCorrelativeScanMatcherParams {
    double linear_search_window{0.15};
    double angular_search_window{0.17453292519943295};
    double translation_delta_cost_weight{0.1};
    double rotation_delta_cost_weight{0.0};
};

class RealTimeCorrelativeScanMatcher {
public:
    explicit RealTimeCorrelativeScanMatcher(RealTimeCorrelativeScanMatcherParams const& params);

    // Writes the best pose to *pose_estimate and returns its score; the first candidate of the
    // highest score in generation order wins. A missing output is reported and the score returned.
    double Match(Rigid2d const& initial_pose_estimate, PointCloud const& points, Grid const& grid,
                 Rigid2d* pose_estimate) const;

    // Scan index, then x offset, then y offset, all ascending.
    std::vector<Candidate> GenerateExhaustiveSearchCandidates(
        SearchParameters const& search_parameters) const;
    // Mean probability of each candidate's cells times exp(-d^2) of its distance from the start.
    void ScoreCandidates(Grid const& grid, std::vector<DiscretizedScan> const& discretized_scans,
                         SearchParameters const& search_parameters, std::vector<Candidate>* candidates) const;

private:
    // ScoreCandidates with each rotation's box of cells given (as the rotated scans come with them).
    void ScoreCandidates(Grid const& grid, std::vector<DiscretizedScan> const& discretized_scans,
                         std::vector<CellBox> const& boxes, SearchParameters const& search_parameters,
                         std::vector<Candidate>* candidates) const;

    RealTimeCorrelativeScanMatcherParams params_;
};

}  // namespace slam2d
