// Match2Map: scan-to-map-points refinement with a k-d tree and point-to-plane ICP.
#include "loc/match2map.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/icp_base.h"
#include "algo/localization/utils_loc.h"
#include "loc/icp/simple_icp.h"
#include "loc/kdtree/kdtree_array.h"
#include "loc/slam/normal_estimation.h"
#include "loc/slam/points_filter.h"

namespace yqind_libs {

namespace {

// The points a match can use: finite and within the matchers' reach (a point beyond it has no nearest
// map point in single precision). One line when any is dropped.
PointList match2mapFinite(PointList const& list, char const* what) {
    PointList out;
    out.reserve(list.size());
    for (auto const& p : list) {
        double const xy[] = {p.x, p.y};
        if (::algo::icpPointInReach(xy, 2)) out.push_back(p);
    }
    if (out.size() != list.size())
        std::cout << "WARN: Match2Map " << what << ", " << list.size() - out.size()
                  << " non-finite points dropped (or beyond " << ::algo::kIcpReach << " m)." << std::endl;
    return out;
}

// An axial angle brought into (0, pi].
double match2mapFold(double a) {
    a = std::fmod(a, M_PI);
    return a > 0 ? a : a + M_PI;
}

}  // namespace

Match2Map::Match2Map(GridMapProb const& prob_map, GridMapTrust const& trust_map)
    : prob_map_(prob_map), trust_map_(trust_map) {}

Match2Map::~Match2Map() {
    tree_.reset();  // the tree reads the array: it goes first
    model_points_.reset();
}

bool Match2Map::init(PointList const& map_points, bool flag) {
    map_flag_ = flag;
    PointList const points = match2mapFinite(map_points, "init");
    if (points.size() <= 4) {
        std::cout << "model point is empty !!!" << std::endl;
        return false;
    }
    auto array = std::make_unique<KDTreeArray>(pointlist2KDTreesArray(points));
    auto tree = std::make_unique<KDTree>(*array, true, -1);
    tree_ = std::move(tree);  // the old tree, which reads the old array, is released before it
    model_points_ = std::move(array);
    return true;
}

PointList Match2Map::selectModelPoints(OrientedPoint const& pose, PointList const& scan) const {
    PointList model;
    if (!tree_) return model;
    model.reserve(static_cast<size_t>(neighbours_) * scan.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    std::vector<float> query(2);
    KDTreeResultVector hits;
    for (auto const& p : scan) {
        query[0] = static_cast<float>(p.x * c - p.y * s + pose.x);
        query[1] = static_cast<float>(p.x * s + p.y * c + pose.y);
        tree_->n_nearest(query, neighbours_, hits);
        for (auto const& h : hits) {
            if (!(h.distance <= neighbour_limit_)) continue;
            model.emplace_back((*model_points_)[h.index][0], (*model_points_)[h.index][1]);
        }
    }
    return uniformDownsample(model, 0.05);
}

bool Match2Map::acceptMatch(int inliers, size_t scan_points, double residual) const {
    return inliers > 39 && inliers >= 0.4 * static_cast<double>(scan_points) && residual <= 0.08;
}

bool Match2Map::process(PointList const& scan, OrientedPoint& pose, std::string const& /*name*/) {
    if (!tree_) {
        std::cout << "ERROR: Match2Map process failed, no map points (init first)." << std::endl;
        return false;
    }
    if (!(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta))) {
        std::cout << "ERROR: Match2Map process failed, the pose is not finite." << std::endl;
        return false;
    }
    last_scan_ = match2mapFinite(scan, "process");
    last_inliers_.clear();
    PointList const model = selectModelPoints(pose, last_scan_);
    last_residual_ = -1.0;
    last_inlier_count_ = -1;
    OrientedPoint refined = pose;
    simpleIcp(model, last_scan_, refined, last_residual_, last_inlier_count_, last_inliers_, inlier_distance_, 1,
              false);
    if (!(std::isfinite(refined.x) && std::isfinite(refined.y) && std::isfinite(refined.theta))) {
        std::cout << "ERROR: Match2Map process failed, the fit gave no finite pose." << std::endl;
        return false;
    }
    pose = refined;
    return acceptMatch(last_inlier_count_, last_scan_.size(), last_residual_);
}

bool Match2Map::inlierVariety(PointList const& scan, std::vector<int> const& indices, double& mean_direction) const {
    PointList points;
    points.reserve(indices.size());
    for (int i : indices)
        if (i >= 0 && static_cast<size_t>(i) < scan.size()) points.push_back(scan[i]);
    PointList normals;
    normalEstimation(points, normals, 0, 0.2);
    std::vector<double> angles;
    double s2 = 0.0, c2 = 0.0;
    for (auto const& n : normals) {
        if (n.x == 0.0 && n.y == 0.0) continue;
        double const a = std::atan2(n.y, n.x);
        angles.push_back(a > 0 ? a : a + M_PI);
        s2 += std::sin(2 * a);
        c2 += std::cos(2 * a);
    }
    // The normals of one wall facing along x fold to just above 0 and just below pi; their plain mean
    // would lie across the half circle and their spread read as a second direction. So the angles are
    // turned to put their axial mean at pi / 2, away from the fold, measured with the library's axial
    // variance, and the mean turned back. Away from the fold this is the plain fold-and-measure.
    double const shift = angles.empty() ? 0.0 : M_PI / 2 - std::atan2(s2, c2) / 2;
    for (double& a : angles) a = match2mapFold(a + shift);
    double mean = 0.0;
    // One usable normal divides 0 by 0, which compares false.
    double const variance = ::algo::varianceAngleNoHeading(angles, mean);
    mean_direction = angles.empty() ? mean : match2mapFold(mean - shift);
    return variance > variety_thres_;
}

bool Match2Map::getInlierVariety(double& mean_direction) const {
    return inlierVariety(last_scan_, last_inliers_, mean_direction);
}

}  // namespace yqind_libs
