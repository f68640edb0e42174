#pragma once
// Match2Map refines a pose by matching a lidar scan against the map's own points: the points sit in a
// k-d tree; for each scan point placed with the pose the (up to 3) map points within 0.548 m (squared
// 0.3) are taken as model points, thinned at 0.05 m; a point-to-plane ICP (simpleIcp, inlier distance
// 0.1 m) moves the pose onto them; the match is accepted with more than 39 inliers, at least 40 per
// cent of the scan as inliers and a residual of at most 0.08. The inliers' normals then tell whether
// the match pins the heading (getInlierVariety).
//
// Lifecycle: construct over the owner's grids (stored, not read; they must outlive the matcher), init
// once per map (more than four points), then any number of process calls, each optionally followed by
// getInlierVariety. process before a successful init returns false and leaves the pose.
// Bad input: scan points with a non-finite coordinate are left out with a line; a non-finite pose is
// refused with a line.
// Threading: none; calls on one matcher must not overlap.

#include <memory>
#include <string>
#include <vector>

#include "loc/grid_map.h"
#include "loc/kdtree/kdtree.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class Match2Map {
public:
    Match2Map(GridMapProb const& prob_map, GridMapTrust const& trust_map);
    ~Match2Map();
    Match2Map(Match2Map const&) = delete;
    Match2Map& operator=(Match2Map const&) = delete;

    // Keeps the flag; with more than four points builds the tree over them (in single precision) and
    // returns true. Otherwise prints "model point is empty !!!" and returns false, keeping any earlier
    // tree. Points with a non-finite coordinate are left out (a line) before counting.
    bool init(PointList const& map_points, bool flag);
    // The map points near the scan placed with the pose (up to neighbours_ per scan point within
    // neighbour_limit_, squared), merged by uniformDownsample at 0.05 m. Empty without a tree.
    PointList selectModelPoints(OrientedPoint const& pose, PointList const& scan) const;
    // Matches the scan to the map from the pose, writes the refined pose (accepted or not) and returns
    // whether the match is accepted (acceptMatch). The name is not used.
    bool process(PointList const& scan, OrientedPoint& pose, std::string const& name);
    // Whether the normals (k = 0, squared bound 0.2) of the indexed scan points spread over directions:
    // their axial variance about their axial mean above variety_thres_ (normals of one wall on both
    // sides of the fold at 0 / pi are one direction). `mean_direction` gets their axial mean in (0, pi].
    // One usable normal or none: false. Indices outside the scan are left out.
    bool inlierVariety(PointList const& scan, std::vector<int> const& indices, double& mean_direction) const;
    // inlierVariety over the last scan and its inliers.
    bool getInlierVariety(double& mean_direction) const;
    // The acceptance rule of process: inliers > 39, inliers >= 0.4 x scan points, residual <= 0.08.
    bool acceptMatch(int inliers, size_t scan_points, double residual) const;

    bool hasTree() const { return tree_ != nullptr; }
    int lastInlierCount() const { return last_inlier_count_; }
    double lastResidual() const { return last_residual_; }
    std::vector<int> const& lastInliers() const { return last_inliers_; }

    GridMapProb const& prob_map_;
    GridMapTrust const& trust_map_;
    bool map_flag_{false};
    double neighbour_limit_{0.3};  // squared metres
    int neighbours_{3};
    double inlier_distance_{0.1};
    double variety_thres_{0.03046174197866983};  // deg2rad(10) squared

private:
    std::unique_ptr<KDTreeArray> model_points_;  // the tree's source; replaced only with the tree
    std::unique_ptr<KDTree> tree_;
    PointList last_scan_;
    std::vector<int> last_inliers_;
    int last_inlier_count_{-1};
    double last_residual_{-1.0};
};

}  // namespace yqind_libs
