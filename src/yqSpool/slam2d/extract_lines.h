#pragma once
// Wall segments of a scan (split-and-merge with a total-least-squares fit), per-point normals of the
// segments, histograms of normal directions, the main direction and the direction-variety measures.
//
// A normal angle is a float in radians in [-pi, pi]; kNoNormal (-10) marks a point without one.

#include <cstdint>
#include <utility>
#include <vector>

#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

constexpr float kNoNormal = -10.f;

struct LineInfo {
    double k{0.0};       // slope dy/dx
    double b{0.0};       // intercept: end.y - k * end.x
    double length{0.0};  // distance between the end points
    Vector2f start;
    Vector2f end;
    uint64_t start_index{0};  // first and last point of the segment in its cloud, inclusive
    uint64_t end_index{0};
};

struct ExtractLinesParams {
    int min_split_point{6};               // a point range with fewer points is dropped
    double max_neighbor_dist{0.2};        // a larger gap between neighbours splits a range
    double max_point_to_line_dist{0.06};  // a point farther from the chord splits a range
    double min_keep_len{0.3};             // a shorter segment is dropped
};

struct NormalBin {
    int count{0};
    double sum{0.0};
};

using NormalVector = std::pair<double, double>;

struct VarietyResult {
    double variety{0.0};
    bool is_variety{false};
};

// Segments left to right along the scan; fewer than two points give none (with an error line).
std::vector<LineInfo> ExtractLines(PointCloud const& cloud, ExtractLinesParams const& params);
// Appends the accepted index ranges of cloud[first..last] to `segments`.
void Split(int first, int last, PointCloud const& cloud, ExtractLinesParams const& params,
           std::vector<std::pair<uint64_t, uint64_t>>& segments);
// Total-least-squares line through all points; the indices are left 0.
LineInfo FitLine(PointCloud const& cloud);
// Distance of p from the infinite line through a and b (the distance to a when a and b coincide).
float PointToLineDist(Vector2f const& p, Vector2f const& a, Vector2f const& b);

// One normal per point facing the sensor at `origin`; kNoNormal for points of no line. Empty (with a
// warning) when the cloud or the line list is empty.
std::vector<float> GetNormals(PointCloud const& cloud, std::vector<LineInfo> const& lines,
                              Vector2d const& origin);

// Histograms over [-pi/2, pi/2) (first) and [0, pi) (second); vectors shorter than 1e-6 are skipped.
std::pair<std::vector<NormalBin>, std::vector<NormalBin>> HistogramNormals(
    std::vector<NormalVector> const& normals, double bin_size);
// The main direction modulo pi; 0 (with a warning) for no vectors or no lines.
double GetMainNormal(std::vector<NormalVector> const& normals, double bin_size);
double GetMainNormal(std::vector<LineInfo> const& lines, double bin_size);

// The smaller of the two histograms' index variances of the bins holding more than min_count;
// is_variety when it exceeds `threshold`.
VarietyResult IsVariety(std::vector<NormalVector> const& normals, double bin_size, int min_count,
                        double threshold);
VarietyResult VarietyLines(std::vector<LineInfo> const& lines, double bin_size, double threshold);

}  // namespace slam2d
