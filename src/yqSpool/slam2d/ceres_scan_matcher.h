#pragma once
// Refines a scan's pose against a grid by non-linear least squares: points should fall on occupied
// cells, the pose should stay near a target translation and the starting rotation. Ceres stays in
// the .cpp. Not shared between threads while Match runs; the grid is only read.

#include <memory>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

struct CeresScanMatcherParams {
    double occupied_space_weight{1.0};
    double translation_weight{5.0};
    double rotation_weight{0.0};
    bool use_nonmonotonic_steps{false};
    int32_t max_num_iterations{40};
    int32_t num_threads{1};
};

// What the solver reports of one match.
struct ScanMatchSummary {
    bool usable{false};  // the solver ended with a usable solution
    int iterations{0};
    double initial_cost{0.0};
    double final_cost{0.0};
};

class CeresScanMatcher {
public:
    explicit CeresScanMatcher(CeresScanMatcherParams const& params);
    virtual ~CeresScanMatcher();

    // The refined pose in *pose_estimate, written whether or not the solver converged. An empty point
    // cloud leaves the initial pose (with a log line): its grid term would have an infinite scale.
    void Match(Vector2d const& target_translation, Rigid2d const& initial_pose_estimate,
               PointCloud const& point_cloud, Grid const& grid, Rigid2d* pose_estimate,
               ScanMatchSummary* summary) const;

    CeresScanMatcherParams const& params() const { return params_; }

private:
    struct Options;
    CeresScanMatcherParams params_;
    std::unique_ptr<Options> options_;
};

}  // namespace slam2d
