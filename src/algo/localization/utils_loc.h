#pragma once
// Pose and likelihood utilities of the localization filters: scoring a scan at a pose against the
// occupancy and trust grids, asking whether the map around a pose has anything to offer, statistics
// of angles and poses, and square windows of an occupancy grid. Pose composition and difference are
// the foundation's absoluteSum and absoluteDifference (algo/foundation/utils.h).
//
// Conventions: scan points are in the robot frame unless a function says otherwise; a cell counts
// only when its value is above 0; occupancy = byte / 255, trust = byte / 100, the trust grid is read
// at the occupancy grid's cell (cells outside the trust grid have trust 0). Every likelihood and inlier
// ratio is at least 1e-5, and a pose whose own cell lies off the occupancy grid scores exactly 1e-5.
// An empty scan also scores 1e-5.
//
// All functions are reentrant: they read their arguments and write only results and out arguments.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

constexpr double kLikelihoodFloor = 1e-5;

// A cell byte over 255 (occupancy) and over 100 (trust), by table: the same quotients as the divisions,
// without a division per point. Built by the compiler.
struct CellByteScales {
    double occupancy[256]{};
    double trust[256]{};
    constexpr CellByteScales() {
        for (int k = 0; k < 256; ++k) {
            occupancy[k] = k / 255.0;
            trust[k] = k / 100.0;
        }
    }
};
inline constexpr CellByteScales kCellByteScales{};

// A window of 2 * round(radius / resolution) cells square, aligned to the source cells, centred on the
// pose's cell and slid inward at the map's edges; cells outside the source stay 0.
GridMapProb subMap(GridMapProb const& map, orientedpoint<double, double> const& pose, double radius);

// |a - b| folded into [0, pi] (headings, period 2 pi).
double diffAngleHeading(double a, double b);
// |a - b| folded into [0, pi/2] (line directions, period pi).
double diffAngleNoHeading(double a, double b);
// Circular mean atan2(mean sin, mean cos); 0 for an empty list.
double meanAngleHeading(std::vector<double> const& angles);
// Sum of squared diffAngleHeading from the circular mean over n - 1; mean written first; 0 when empty.
double varianceAngleHeading(std::vector<double> const& angles, double& mean);
// Sum of squared diffAngleNoHeading from the arithmetic mean over n - 1; 0 when empty.
double varianceAngleNoHeading(std::vector<double> const& angles, double& mean);

// Mean position and circular mean heading (an empty list gives the zero pose).
orientedpoint<double, double> averagePose(std::vector<orientedpoint<double, double>> const& poses);
// Weighted means (weight i belongs to pose i; at least as many weights as poses).
orientedpoint<double, double> weightedAveragePose(std::vector<orientedpoint<double, double>> const& poses,
                                                  std::vector<double> const& weights);
// Mean pose, mean distance from it and mean absolute wrapped heading difference (0, 0 when empty).
void deviationPose(std::vector<orientedpoint<double, double>> const& poses,
                   orientedpoint<double, double>& mean, double& distance_deviation, double& angle_deviation);

// Mean cell value (cells inside and above 0 count their value, others 0) over the points at positions
// 0, step, 2 step, ... (points in the map frame); 0 for an empty list; a step below 1 counts as 1.
double matchWeight2Map(GridMap const& map, std::vector<point<double>> const& points, int step);

// True when near a sample of every third scan point (a sparse 6 x 6 cell pattern) a cell has both
// occupancy and trust above 0; false for an empty scan.
bool needSegsInfo(orientedpoint<double, double> const& pose, std::vector<point<double>> const& scan,
                  GridMapProb const& map, GridMapTrust const& trust);
// True when any cell of the 26 x 26 pattern (step 4 cells) around the pose's cell is occupied.
bool needVisionInfo(orientedpoint<double, double> const& pose, GridMapProb const& map);

// 0.7 x (sum of occupancies) / n + 0.3 x the better of the two halves' means (scan order).
double computeLikelihoodH(GridMapProb const& map, std::vector<point<double>> const& scan,
                          orientedpoint<double, double> const& pose);
// computeLikelihoodHW from its two half sums (of the first n / 2 points and of the rest, each in scan
// order) of a scan of n points: 0.7 x (s1 + s2) / n + 0.3 x the better half's mean, at least 1e-5. It
// never decreases as s1 or s2 grows.
double likelihoodOfHalves(double s1, double s2, size_t n);
// Mean of occupancy x trust over the scan.
double computeLikelihoodW(GridMapProb const& map, GridMapTrust const& trust,
                          std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose);
// As computeLikelihoodH with occupancy x trust.
double computeLikelihoodHW(GridMapProb const& map, GridMapTrust const& trust,
                           std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose);
// computeLikelihoodHW, to the last bit, for a pose that weighs more than `at_least`; for one that
// cannot (proven on part of the scan, with every point left counted at `cell_max`, the largest
// occupancy x trust of any cell) it may stop early and return -1 instead. `weighed` grows by the points
// looked up (and one for the pose's own cell).
double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double at_least, double cell_max, long& weighed);
// The same with the heading's cosine and sine given (for many poses of one heading).
double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double cos_theta, double sin_theta, double at_least, double cell_max, long& weighed);
// Whether the trust grid has a cell for every cell of the occupancy grid (as many rows, each as long).
bool trustCoversMap(GridMapProb const& map, GridMapTrust const& trust);
// The same again with trust_covers = trustCoversMap(map, trust) worked out once for many poses (the
// same result; a true flag for grids it does not hold for reads past the trust grid's rows).
double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double cos_theta, double sin_theta, double at_least, double cell_max, long& weighed,
                                bool trust_covers);
// The largest |x| + |y| of the scan's points (0 for an empty scan, infinite where one is not finite).
double scanReach(std::vector<point<double>> const& scan);
// The same again with scan_reach = scanReach(scan) worked out once for many poses too (the same result;
// a reach below the scan's may give other cells).
double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double cos_theta, double sin_theta, double at_least, double cell_max, long& weighed,
                                bool trust_covers, double scan_reach);
// Blocks of 2^shift x 2^shift cells of the occupancy grid (row-major, `width` blocks a row, covering the
// grid): a block that holds 0 has no cell of occupancy x trust above 0.
struct ZeroBlocks {
    uint8_t const* blocks{nullptr};
    int shift{0};
    size_t width{0};
};
// The same again, reading no cell of a block that holds 0 in `zeros` (the same result: such a cell adds
// nothing); without blocks the form above.
double computeLikelihoodHWAbove(GridMapProb const& map, GridMapTrust const& trust,
                                std::vector<point<double>> const& scan, orientedpoint<double, double> const& pose,
                                double cos_theta, double sin_theta, double at_least, double cell_max, long& weighed,
                                bool trust_covers, double scan_reach, ZeroBlocks const& zeros);
// Share of the points whose cell is inside the grid with occupancy >= threshold.
double getInlierRatio(GridMapProb const& map, std::vector<point<double>> const& scan,
                      orientedpoint<double, double> const& pose, double threshold);
// The same for every pose, in order.
std::vector<double> getInlierRatio(GridMapProb const& map, std::vector<point<double>> const& scan,
                                   std::vector<orientedpoint<double, double>> const& poses, double threshold);

// The best computeLikelihoodHW over the candidates' poses (any record with x, y and theta, such as
// RobotPoseWithCov); `index` gets the position of the first strictly best one. An empty list returns
// -1 and leaves `index` alone.
template <typename PoseWithCov>
double mostLikelyPose(std::vector<point<double>> const& scan, std::vector<PoseWithCov> const& candidates,
                      GridMapProb const& map, GridMapTrust const& trust, int& index) {
    double best = -1.0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        orientedpoint<double, double> const p(candidates[i].x, candidates[i].y, candidates[i].theta);
        double const w = computeLikelihoodHW(map, trust, scan, p);
        if (w > best) {
            best = w;
            index = static_cast<int>(i);
        }
    }
    return best;
}

YQ_ALGO_END
