#pragma once
// Grid-map matching: checks and corrects a localization pose by matching the merged scan against the
// stored map's own points. At the prior pose every scan point on a confidently occupied (> 0.5) and
// trusted (> 0.5) cell selects up to 3 map points within 0.1 m; one point-to-line least-squares step
// (map points moved onto the scan's tangent lines, hence on the inverse pose) corrects the pose (more
// steps on pairs chosen again from the corrected pose, each only in the directions those pairs fix
// well, when fit_steps_ asks for them); the
// result is accepted only with at least 30 matched scan points, more than 30 inlier pairs (within
// 0.1 m), an inlier ratio above 0.25 and a residual of at most 0.08 m. On acceptance the matched
// normals tell whether the pose is fixed in every direction (variety) and which direction dominates.
//
// Use: the owner constructs it over its own grids (which outlive the matcher), fills map_points_ and
// builds tree_ (BuildTree), then calls Process and reads matched_, result_pose_, variety_ and
// dominant_direction_. Without a tree (maps of 4 points or fewer) Process gives a failed match.
// Threading: the owner's thread only; ShowResult draws into a process-wide canvas and writes files.

#include <boost/multi_array.hpp>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser_pre_process.h"

YQ_ALGO_BEGIN

class MatchMap {
public:
    using Pose = orientedpoint<double, double>;

    MatchMap(GridMapProb const& map, GridMapTrust const& trust);
    ~MatchMap();
    MatchMap(MatchMap const&) = delete;
    MatchMap& operator=(MatchMap const&) = delete;

    // Fills the point array and builds the tree over it; refused (false, no tree) for 4 points or fewer.
    template <typename P>
    bool BuildTree(std::vector<P> const& points) {
        if (points.size() < 5) return false;
        map_points_.resize(boost::extents[points.size()][2]);
        for (size_t i = 0; i < points.size(); ++i) {
            map_points_[i][0] = static_cast<float>(points[i].x);
            map_points_[i][1] = static_cast<float>(points[i].y);
        }
        delete tree_;
        tree_ = new KDTree(map_points_, true, -1);
        return true;
    }

    void Process(Pose const& prior, MergeScan const& scan, std::string const& name);
    void SelectMapPoints(Pose const& pose);
    void FitStep(Pose& pose);
    // The step of FitStep restricted to the well-conditioned directions of its normal matrix (rotation
    // taken as the arc at the scan's mean radius): eigen-directions whose eigenvalue is below
    // condition_ratio_ times the largest are left as they are. Used for the steps after the first.
    void FitConstrainedStep(Pose& pose);
    void CaculateResidual(Pose const& pose);
    bool CaculateInlierVariety(double& dominant);
    // Debug plot; with `save` an image "../log/loc_debug/MatchMap/h-m-s-ms[_fail].png" named after the
    // clock time in name_.
    void ShowResult(int wait, bool no_show, bool save);

    GridMapProb const* map_;
    GridMapTrust const* trust_;
    KDTree* tree_{nullptr};
    boost::multi_array<float, 2> map_points_;
    std::vector<point<double>> selected_map_points_;
    std::vector<int> inlier_pairs_;
    int inlier_pair_cnt_{0};
    std::vector<int> selected_scan_index_;
    std::vector<point<double>> scan_points_;
    std::vector<point<double>> scan_normals_;
    std::vector<int> matched_flags_;
    double residual_{100.0};
    int matched_scan_cnt_{0};
    double inlier_ratio_{0.0};
    bool variety_{false};
    double dominant_direction_{0.0};
    double pair_gate_{0.1};
    double neighbour_gate_{0.01};
    double occupied_thres_{0.5};
    double trust_thres_{0.5};
    int neighbours_{3};
    bool matched_{false};
    Pose result_pose_;
    Pose inverse_pose_;
    std::string name_;
    int min_count_{30};
    // Linearised steps of one Process, each on pairs chosen again from the pose of the step before;
    // the steps after the first only in the well-conditioned directions (FitConstrainedStep).
    // 1, the single step on the pairs of the prior, is what the filters use: on the three real logs
    // with four odometry noise seeds two steps lower most medians and p95s of both filters, but lose
    // aces more often (with or without the restriction to well-conditioned directions).
    int fit_steps_{1};
    // Eigenvalue share, against the largest, below which a later step leaves a direction alone: a
    // corridor's direction along its walls, a scan's weakly seen side.
    double condition_ratio_{0.3};
    double max_residual_{0.08};
    double min_inlier_ratio_{0.25};
};

// The inverse of a planar pose (maps the pose's parent frame into the pose's own frame).
orientedpoint<double, double> inversePose(orientedpoint<double, double> const& p);

YQ_ALGO_END
