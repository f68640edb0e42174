#pragma once
// Line extraction from one ordered lidar scan: the scan is split at gaps between neighbours and then
// recursively at the point farthest from the chord of a run until every run is straight within a
// distance threshold; runs with too few points or too short are dropped; each kept run is fitted by
// total least squares. Every scan point is labelled with the normal direction of its segment
// (-1: in no segment, -3: in two segments), which gives the pre-processing a normal per point.
//
// Use: SetLaserScan, SplitFitting, then read GetLaserSegs and normal_angles_. The extractor is reused
// scan after scan; the thresholds keep their values until the owner changes them.
// Threading: none; one owner thread per extractor. Recursion depth grows with the number of splits.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// One fitted segment. Indices are positions in the scan it was cut from (inclusive).
struct LaserSegment {
    int32_t start_index{0};
    int32_t end_index{0};
    int32_t point_num{0};
    point<double> start_point;
    point<double> end_point;
    double slope{0.0};  // 572957795.1308233 for a line parallel to y
    double intercept{0.0};
    double length{0.0};
    double normal_angle{0.0};  // normal direction folded into [0, pi)
    double rho{0.0};           // signed distance from the origin along the unfolded normal
};

class Laser2Line {
public:
    static constexpr double kVerticalSlope = 572957795.1308233;

    Laser2Line();
    ~Laser2Line();

    // Copies the scan, empties the segments and sets one label -1 per point.
    void SetLaserScan(std::vector<point<double>> const& scan);
    // Splits the whole scan and fits every kept segment.
    void SplitFitting();
    void GetLaserSegs(std::vector<LaserSegment>& segs) const;
    // The scan points of every segment in order (a shared point appears twice).
    std::vector<point<double>> GetLaserSegsLaserScan() const;

    // Recursive split of the run start..end (inclusive); appends kept segments in scan order.
    // gap_free: no two neighbours of start..end lie farther apart than max_neighbor_dist_ (known for
    // the parts of a range already checked), so the check is not made again.
    void Split(int start, int end, bool gap_free = false);
    // Fits segment `position` over start..end, labels its points and returns its length.
    double LineFitting(int position, int start, int end);
    // Distance of point k from the infinite line through points i and j (|k - j| when they coincide).
    double PointLineDist(int k, int i, int j) const;

    int min_split_point_{5};
    double dist_thres_{0.05};
    double max_neighbor_dist_{1.0};
    double min_keep_len_{0.12};
    std::vector<point<double>> scan_;
    std::vector<double> normal_angles_;
    std::vector<LaserSegment> segs_;
};

YQ_ALGO_END
