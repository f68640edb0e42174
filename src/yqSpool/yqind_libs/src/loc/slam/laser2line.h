#pragma once
// Laser2Line cuts an ordered scan into straight segments: split at gaps between neighbours, then
// recursively at the point farthest from the chord (split-and-fit), drop short or sparse pieces and fit
// a total-least-squares line to each kept piece. The segment observer, the shelf-leg calibration, the
// growing-laser likelihood and the map matching use it, each with its own thresholds.
//
// The split and the fit are the algorithm foundation's line extractor (algo/localization/laser2line),
// run with this class's thresholds and defaults; this class keeps the navigation library's records.
//
// Use: set the thresholds, setLaserScan, splitFitting, then read the segments. Only setLaserScan clears
// the segments: a second splitFitting on the same scan appends the same segments once more.
// Threading: none; one thread per object.

#include <cstdint>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

// One segment; indices are scan positions (inclusive). A segment found by split holds only start and
// end until lineFitting fills the rest.
struct LaserSegment {
    int32_t start{0};
    int32_t end{0};
    int32_t count{0};
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};
    double slope{0.0};  // 572957795.1308233 when x2 equals x1
    double intercept{0.0};
    double length{0.0};
    double angle{0.0};  // direction of the normal, in [0, pi)
    double rho{0.0};    // x cos(t) + y sin(t) = rho for the unfolded normal angle t
};

class Laser2Line {
public:
    Laser2Line() = default;
    ~Laser2Line() = default;

    // Copies the scan and clears the segments.
    void setLaserScan(PointList const& newScan);
    // split(0, size - 1), then lineFitting of every segment in order (those found earlier included).
    void splitFitting();
    void getLaserSegs(std::vector<LaserSegment>& out) const;
    // The scan points of every segment, segment after segment (a shared point appears twice).
    PointList getLaserSegsLaserScan() const;

    // Appends the kept segments of scan[first .. last] (start and end only), in scan order.
    void split(int first, int last);
    // Fits segments[i] to scan[first .. last] and returns its length.
    double lineFitting(int i, int first, int last);
    // Distance of scan point k from the infinite line through points i and j (from point j when they
    // coincide).
    double pointLineDist(int k, int i, int j) const;

    int32_t minPoints{8};        // a piece with fewer points is dropped
    double splitDistance{0.05};  // farthest point beyond this from the chord splits (m)
    double maxGap{1.0};          // neighbours farther apart split (m)
    double minLength{0.2};       // a piece with end points closer than this is dropped (m)
    PointList scan;
    std::vector<LaserSegment> segments;
};

}  // namespace yqind_libs
