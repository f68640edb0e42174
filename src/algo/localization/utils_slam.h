#pragma once
// Scan statistics and thinning for the matchers:
// - grid thinning (downSample family, downSampleSegs): keep the first point that falls into each square
//   cell of a grid laid over the points' extent (columns = trunc(extent / s + 1), cell index rounded
//   half away from zero, so a point at the upper edge may fall outside and is dropped), optionally
//   merging two lists, carrying companions, removing the robot's footprint or flagging points near
//   the robot that land on empty map cells;
// - k-d tree over a point list, and the dynamic-cell test on a double grid;
// - normal histograms and the scan-variety decision (is a scan more than a corridor?), pose tests and
//   the clock-text parser.
//
// All functions are reentrant. The variety decision logs "min_var: <variety>" through the
// library-wide log sink (library_log.h); without a sink it logs nothing.

#include <boost/multi_array.hpp>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser2line.h"

YQ_ALGO_BEGIN

// Bin width of the variety decisions: 5 degrees with the library's degree factor (37 bins over pi).
constexpr double kVarietyAngleStep = 0.087266462599715;

// A bounded queue that keeps the last `max_size` entries, oldest at the front.
template <typename T>
struct FixedQueue {
    std::deque<T> data;
    int max_size{10};

    FixedQueue() = default;
    explicit FixedQueue(int max) : max_size(max) {}
    void push(T const& v) {
        data.push_back(v);
        if (static_cast<int>(data.size()) > max_size) data.pop_front();
    }
    bool empty() const { return data.empty(); }
    size_t size() const { return data.size(); }
};

// ---- grid thinning ----------------------------------------------------------------------------------

std::vector<point<double>> downSample(std::vector<point<double>> const& points, double s);
std::vector<point<double>> downSample(std::vector<point<double>> const& first,
                                      std::vector<point<double>> const& second, double s);
// companions_out gets the companion (same position in first_companions / second_companions) of every
// kept point. Fewer than 2 points in all: the concatenations are returned unthinned.
std::vector<point<double>> downSample(std::vector<point<double>>& companions_out,
                                      std::vector<point<double>> const& first,
                                      std::vector<point<double>> const& second,
                                      std::vector<point<double>> const& first_companions,
                                      std::vector<point<double>> const& second_companions, double s);
// The points of every scan together; empty when all scans hold fewer than 2 points.
std::vector<point<double>> downSample(std::vector<LaserItem> const& scans, double s);
// Points moved by the mounting pose into the robot frame, footprint (grown by 0.05 m) removed, thinned.
// The grid and the second pose are not read.
std::vector<point<double>> downSample(std::vector<point<double>> const& points,
                                      orientedpoint<double, double> const& mount,
                                      RobotShapeRect const& footprint, GridMapProb const& map,
                                      orientedpoint<double, double> const& pose, double s);
// As above, plus one flag per kept point: 0 when the point lies in the corridor |y| <= width / 2,
// |x| < length and its map cell (moved by the robot pose) is inside the map with occupancy 0, else 1.
std::vector<point<double>> downSample(std::vector<int>& flags, std::vector<point<double>> const& points,
                                      orientedpoint<double, double> const& mount,
                                      RobotShapeRect const& footprint, GridMapProb const& map,
                                      orientedpoint<double, double> const& pose, double width, double length,
                                      double s);
// Thins every segment's points on a 0.05 m grid of its own (the end points' box grown by 0.5 m);
// appends the kept points to points_out and rewrites the copied segments' indexes into them.
void downSampleSegs(std::vector<point<double>> const& points, std::vector<LaserSegment> const& segments,
                    std::vector<point<double>>& points_out, std::vector<LaserSegment>& segments_out);

// Fills `array` with the points (x, y as float) and builds a tree over it; the caller owns the tree
// and keeps the array alive and unchanged while using it.
KDTree* buildKDTree(std::vector<point<double>> const& points, boost::multi_array<float, 2>* array);

// True when the point's cell is inside the grid and 0 <= value < threshold. Inline: the laser
// odometry asks it for every point of its merged scan, its cloud and its down-sampling.
inline bool dynamicPoint(int row, int col, GridMap const& map, double threshold) {
    if (!map.inMap(row, col)) return false;
    double const v = map.cells[row][col];
    return v >= 0.0 && v < threshold;
}
inline bool dynamicPoint(point<double> const& p, GridMap const& map, double threshold) {
    return dynamicPoint(gridIndex(p.y, map.origin.y, map.resolution), gridIndex(p.x, map.origin.x, map.resolution), map,
                        threshold);
}

// ---- histograms and variety -------------------------------------------------------------------------

// Segment normals weighted by point count in bins of width w over [0, pi]; means[b] = weighted mean
// direction of bin b (0 when empty). A direction outside [0, pi] is left out.
std::vector<double> normalHistogram(std::vector<LaserSegment> const& segs, std::vector<double>& means,
                                    int& total, double w);
std::vector<double> normalHistogram(std::vector<LaserSegment> const& first,
                                    std::vector<LaserSegment> const& second, std::vector<double>& means,
                                    int& first_total, int& second_total, double w);
// Unit normal vectors, weight 1 each; `dominant` = mean direction of the fullest bin (first wins ties).
std::vector<double> normalHistogram(std::vector<point<double>> const& normals, double& dominant, double w);

// Smallest sample variance (in squared bins) of the significant bins (weight > 5) over every cut of
// the circle of directions; 999999 without significant bins. True when threshold < variety.
bool scanVarietyHistogram(std::vector<double> const& histogram, double threshold);
bool scanVarietySegs(std::vector<LaserSegment> const& segs, std::vector<double>& means, int& total,
                     double threshold);
bool scanVarietySegs(std::vector<LaserSegment> const& first, std::vector<LaserSegment> const& second,
                     std::vector<double>& means, int& first_total, int& second_total, double threshold);
// Variety of the normals at the inlier positions (negative angles folded by + pi). `angles`, when
// given and as long as the normals, holds atan2(y, x) of each normal already (an ICP over the same
// normals works them out): they are read instead of computed again.
bool inlierVariety(std::vector<point<double>> const& normals, std::vector<int> const& inliers,
                   std::vector<double>& histogram, std::vector<double>& means, double threshold,
                   std::vector<double> const* angles = nullptr);

// (cos a, sin a) for a >= 0 (counted), (0, 0) for a < 0.
std::vector<point<double>> transNormals(std::vector<double> const& directions, int& count);
// Points with a direction >= 0 and a count > 0, with their unit normals. Lists of different lengths:
// "transNormals size error" on standard output, outputs untouched.
void transNormals(std::vector<point<double>> const& points, std::vector<double> const& directions,
                  std::vector<int> const& counts, std::vector<point<double>>& points_out,
                  std::vector<point<double>>& normals_out);

// True when a queued pose lies closer than `distance` and within `angle` (both strict) of `pose`.
bool oscillationJudge(orientedpoint<double, double> const& pose,
                      FixedQueue<orientedpoint<double, double>> const& queue, double distance, double angle);
// True when the wrapped heading difference exceeds `angle` or the positions lie more than `distance` apart.
bool conflict(orientedpoint<double, double> const& a, orientedpoint<double, double> const& b, double distance,
              double angle);
// Reads "h:m:s.ms"; returns the number of fields read (-1 for an empty text); unread fields keep values.
int string2time(std::string const& text, int& hours, int& minutes, int& seconds, int& milliseconds);

YQ_ALGO_END
