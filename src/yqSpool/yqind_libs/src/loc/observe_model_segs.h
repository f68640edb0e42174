#pragma once
// LaserSegsObserver weighs candidate robot poses by the straight segments of the current scan: the scan
// is cut into segments once per frame (setLaserScan), and a pose scores by how well every second point
// of each segment lies on the probability map, weighted by segment length (capped at max_keep_len_) and
// gated by the segments' trust; its structure flag says whether the supporting segments run in more
// than one direction. The Monte-Carlo localization and the map matching each own one.
//
// Cells by the nearest-cell rule of the probability grid; a probability is byte / 255, a trust the trust
// grid's byte at the same cell / 100 (0 where a smaller trust grid has no cell).
//
// Use: construct over the owner's grids (which must outlive the observer), set the thresholds, then per
// frame setLaserScan and any number of weight calls; before the first scan every pose weighs 1e-5.
// Threading: the owner's thread only.

#include <vector>

#include "loc/grid_map.h"
#include "loc/slam/laser2line.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class LaserSegsObserver {
public:
    LaserSegsObserver(GridMapProb const& prob_map, GridMapTrust const& trust_map);

    // Cuts the scan into segments (points with a non-finite coordinate are left out first, with a
    // line), caps their lengths, sums them and returns whether the scan has variety (scanVariaty, 10).
    bool setLaserScan(PointList const& scan);
    // Mean probability of the segment's points 0, 2, 4, ... placed with the pose, divided by the number
    // of points read (so at most 1); `trust` gets the mean of trust x probability. Points off the grid
    // or below 1e-5 read as 0. A segment with no points, or none inside the scan, gives 0 and trust 0.
    double computeLikelihoodLaserSeg(OrientedPoint const& pose, LaserSegment const& segment, double& trust) const;
    // The pose weight from one probability and one trust per segment (segment order): the supported
    // length (probability x capped length of the segments whose trust reaches seg_weight_thres_) over
    // the total length, divided further by no_variety_divisor_ when the scan lacks variety, and 1e-5
    // when the supporting segments all run within min_seg_variety_ of one direction (unless the support
    // passed 1 more than once). `structure` tells whether the support spans directions. At least 1e-5.
    double caculateSegsWeight(bool& structure, std::vector<double> const& probabilities,
                              std::vector<double> const& trusts) const;
    // 1e-5 for a pose whose own cell is off the grid (`structure` unchanged); otherwise the weight of
    // the current segments at the pose.
    double computePoseWeightWithSegs(bool& structure, OrientedPoint const& pose) const;
    // One weight per pose, in order; `weights` is resized. The structure flags are dropped. Each weight
    // is, to the last bit, the pose's own (computePoseWeightWithSegs of the pose alone); what the poses
    // share (the segments' points, the grids' rows) is gathered once per list.
    void computePoseWeightWithSegs(std::vector<OrientedPoint> const& poses, std::vector<double>& weights,
                                   bool unused) const;

    GridMapProb const& prob_map_;
    GridMapTrust const& trust_map_;
    bool use_trust_{false};  // for the owner; not read here
    Laser2Line laser2line_;
    double seg_weight_thres_{0.9};
    int min_seg_num_{2};                         // stored from the parameters; not read here
    double min_seg_variety_{0.349065850398860};  // deg2rad(20)
    double max_keep_len_{2.0};
    int point_step_{2};
    double no_variety_divisor_{3.0};

    // What setLaserScan found in the last scan (robot frame); the weights read them.
    PointList scan_;
    std::vector<LaserSegment> segments_;  // lengths capped at max_keep_len_
    double total_length_{0.0};
    bool has_variety_{false};
    double variety_direction_{0.0};

private:
    // Probability and trust of the cell under a world point; false off the grid or where the
    // probability is below 1e-5 (the trust is then not read).
    bool supportingCell(double wx, double wy, float& probability, float& trust) const;
    // computeLikelihoodLaserSeg with the pose's cosine and sine at hand. With most_trust >= 0 (a bound
    // on every cell's trust) a segment that can no longer reach seg_weight_thres_ in trust stops early
    // and gives 0 and trust 0; a negative bound reads every point.
    double segmentScore(OrientedPoint const& pose, double c, double s, LaserSegment const& segment, double& trust,
                        float most_trust) const;
    // The largest trust of the trust grid (0 for an empty grid).
    float mostTrust() const;
    // computePoseWeightWithSegs with the caller's scratch lists and trust bound.
    double poseWeight(bool& structure, OrientedPoint const& pose, std::vector<double>& probabilities,
                      std::vector<double>& trusts, std::vector<double>& directions, float most_trust) const;
    // caculateSegsWeight with the caller's scratch list for the supporting directions.
    double segsWeight(bool& structure, std::vector<double> const& probabilities, std::vector<double> const& trusts,
                      std::vector<double>& directions) const;
    // What a list of poses shares (observe_model_segs.cpp): every segment's read points in one flat list,
    // and the grids' rows.
    struct ListPlan;
    // poseWeight of one pose of a list through the plan, for a trust grid that has every cell of the
    // probability grid: the same weight.
    double planWeight(ListPlan const& plan, OrientedPoint const& pose, std::vector<double>& probabilities,
                      std::vector<double>& trusts, std::vector<double>& directions) const;
};

}  // namespace yqind_libs
