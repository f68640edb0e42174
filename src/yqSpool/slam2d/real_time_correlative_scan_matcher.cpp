// Exhaustive correlative scan matching in a window around the prediction.
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"

#include <cmath>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"

namespace slam2d {

namespace {

float ComputeCandidateScore(ProbabilityGrid const& grid, DiscretizedScan const& scan, int32_t x_offset,
                            int32_t y_offset) {
    float candidate_score = 0.f;
    for (CellIndex const& c : scan) {
        candidate_score += grid.GetProbability(CellIndex(c.x + x_offset, c.y + y_offset));
    }
    candidate_score /= static_cast<float>(scan.size());
    if (!(candidate_score > 0.f)) LogUtils::Log(LOG_LEVEL_FATAL, "candidate_score > 0.f");
    return candidate_score;
}

}  // namespace

RealTimeCorrelativeScanMatcher::RealTimeCorrelativeScanMatcher(
    RealTimeCorrelativeScanMatcherParams const& params)
    : params_(params) {}

std::vector<Candidate> RealTimeCorrelativeScanMatcher::GenerateExhaustiveSearchCandidates(
    SearchParameters const& sp) const {
    int64_t num_candidates = 0;
    for (int32_t s = 0; s < sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        num_candidates += static_cast<int64_t>(b.max_x - b.min_x + 1) * (b.max_y - b.min_y + 1);
    }
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<size_t>(std::max<int64_t>(num_candidates, 0)));
    for (int32_t s = 0; s < sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        for (int32_t x = b.min_x; x <= b.max_x; ++x) {
            for (int32_t y = b.min_y; y <= b.max_y; ++y) {
                candidates.emplace_back(s, x, y, sp);
            }
        }
    }
    if (!(static_cast<int64_t>(candidates.size()) == num_candidates)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "candidates.size() == num_candidates");
    }
    return candidates;
}

void RealTimeCorrelativeScanMatcher::ScoreCandidates(Grid const& grid,
                                                     std::vector<DiscretizedScan> const& discretized_scans,
                                                     SearchParameters const& search_parameters,
                                                     std::vector<Candidate>* candidates) const {
    (void)search_parameters;
    ProbabilityGrid const& probability_grid = static_cast<ProbabilityGrid const&>(grid);
    for (Candidate& c : *candidates) {
        float const raw =
            ComputeCandidateScore(probability_grid, discretized_scans[c.scan_index], c.x_offset, c.y_offset);
        double const d = std::hypot(c.x, c.y) * params_.translation_delta_cost_weight +
                         std::fabs(c.orientation) * params_.rotation_delta_cost_weight;
        c.score = static_cast<float>(static_cast<double>(raw) * std::exp(-d * d));
    }
}

double RealTimeCorrelativeScanMatcher::Match(Rigid2d const& initial_pose_estimate, PointCloud const& points,
                                             Grid const& grid, Rigid2d* pose_estimate) const {
    SLAM2D_CHECK(pose_estimate != nullptr);
    SearchParameters const sp(params_.linear_search_window, params_.angular_search_window,
                              GetPointCloudMaxRange(points), grid.limits().resolution());
    std::vector<DiscretizedScan> const scans =
        GenerateRotatedDiscretizeScans(points, initial_pose_estimate, sp, grid.limits());
    std::vector<Candidate> candidates = GenerateExhaustiveSearchCandidates(sp);
    ScoreCandidates(grid, scans, sp, &candidates);
    if (candidates.empty()) {
        if (pose_estimate != nullptr) *pose_estimate = initial_pose_estimate;
        return 0.0;
    }
    Candidate const* best = &candidates.front();
    for (Candidate const& c : candidates) {
        if (c.score > best->score) best = &c;
    }
    if (pose_estimate != nullptr) {
        *pose_estimate = Rigid2d(Vector2d(initial_pose_estimate.translation.x + best->x,
                                          initial_pose_estimate.translation.y + best->y),
                                 initial_pose_estimate.angle + best->orientation);
    }
    return static_cast<double>(best->score);
}

}  // namespace slam2d
