#pragma once
// Laser2Segs: the localization module's name for the scan line segmentation (split at gaps and at the
// farthest point from the chord, total-least-squares fit per kept run). It is the shared segmentation
// itself; only the operation names are the module's.
//
// Use: setLaserScan, splitFitting, then getLaserSegs / getLaserSegsLaserScan. One owner thread.

#include <vector>

#include "algo/localization/laser2line.h"

namespace algo {

class Laser2Segs : public Laser2Line {
public:
    void setLaserScan(std::vector<point<double>> const& scan) { SetLaserScan(scan); }
    void splitFitting() { SplitFitting(); }
    void getLaserSegs(std::vector<LaserSegment>& segs) const { GetLaserSegs(segs); }
    std::vector<point<double>> getLaserSegsLaserScan() const { return GetLaserSegsLaserScan(); }
};

}  // namespace algo
