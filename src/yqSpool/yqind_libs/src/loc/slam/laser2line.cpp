/*
 * Runs line extraction by handing the work to a foundation extractor and copying the results back
 * into this library's records. splitFitting, split, lineFitting and pointLineDist each build a new
 * extractor from the current scan and thresholds, so a changed threshold takes effect at the next
 * call. What lasts between calls is the scan and the segments, whose start and end are positions
 * in that scan.
 */
#include "loc/slam/laser2line.h"

#include "algo/localization/laser2line.h"
#include "loc/slam/core_bridge.h"

namespace yqind_libs {

namespace {

// A foundation extractor over `scan` with the thresholds of `owner`.
::algo::Laser2Line coreExtractor(Laser2Line const& owner) {
    ::algo::Laser2Line core;
    core.min_split_point_ = owner.minPoints;
    core.dist_thres_ = owner.splitDistance;
    core.max_neighbor_dist_ = owner.maxGap;
    core.min_keep_len_ = owner.minLength;
    // toCore keeps non-finite points as well; dropping them would shift the positions that start
    // and end refer to.
    core.SetLaserScan(core_bridge::toCore(owner.scan));
    return core;
}

LaserSegment fromCoreSegment(::algo::LaserSegment const& s) {
    LaserSegment out;
    out.start = s.start_index;
    out.end = s.end_index;
    out.count = s.point_num;
    out.x1 = s.start_point.x;
    out.y1 = s.start_point.y;
    out.x2 = s.end_point.x;
    out.y2 = s.end_point.y;
    out.slope = s.slope;
    out.intercept = s.intercept;
    out.length = s.length;
    out.angle = s.normal_angle;
    out.rho = s.rho;
    return out;
}

// The first two tests ensure last is not negative before it is cast to size_t. No run passes on an
// empty scan.
bool validRun(PointList const& scan, int first, int last) {
    return first >= 0 && first <= last && static_cast<size_t>(last) < scan.size();
}

}  // namespace

void Laser2Line::setLaserScan(PointList const& newScan) {
    scan = newScan;
    // The old segments index the old scan, so they cannot outlive it.
    segments.clear();
}

void Laser2Line::splitFitting() {
    if (scan.empty()) return;
    ::algo::Laser2Line core = coreExtractor(*this);
    core.SplitFitting();
    // The foundation starts from no segments; earlier ones stay in front, fitted once more, as a second
    // run on the same scan would leave them.
    size_t const earlier = segments.size();
    // If a first run found 3 segments, a second on the same scan makes 6, and the loop below
    // refits positions 0 to 2.
    for (auto const& s : core.segs_) segments.push_back(fromCoreSegment(s));
    for (size_t i = 0; i < earlier; ++i) lineFitting(static_cast<int>(i), segments[i].start, segments[i].end);
}

void Laser2Line::getLaserSegs(std::vector<LaserSegment>& out) const { out = segments; }

PointList Laser2Line::getLaserSegsLaserScan() const {
    PointList out;
    for (auto const& s : segments) {
        // Both members are public and can be changed separately, so a run that no longer fits the
        // scan is skipped instead of read out of bounds.
        if (!validRun(scan, s.start, s.end)) continue;
        for (int k = s.start; k <= s.end; ++k) out.push_back(scan[static_cast<size_t>(k)]);
    }
    return out;
}

void Laser2Line::split(int first, int last) {
    // A single point has no chord, so at least two are needed; otherwise segments stays as it was.
    if (first >= last || !validRun(scan, first, last)) return;
    ::algo::Laser2Line core = coreExtractor(*this);
    core.Split(first, last);
    for (auto const& s : core.segs_) {
        LaserSegment found;
        found.start = s.start_index;
        found.end = s.end_index;
        segments.push_back(found);
    }
}

double Laser2Line::lineFitting(int i, int first, int last) {
    if (i < 0 || static_cast<size_t>(i) >= segments.size() || !validRun(scan, first, last)) return 0.0;
    ::algo::Laser2Line core = coreExtractor(*this);
    // The extractor gets one blank slot, so the fit runs at index 0 whatever i is: segment 4 is
    // fitted as slot 0 and written back to segments[4].
    core.segs_.assign(1, ::algo::LaserSegment());
    core.segs_.front().start_index = first;
    core.segs_.front().end_index = last;
    double const length = core.LineFitting(0, first, last);
    segments[static_cast<size_t>(i)] = fromCoreSegment(core.segs_.front());
    return length;
}

double Laser2Line::pointLineDist(int k, int i, int j) const {
    int const n = static_cast<int>(scan.size());
    // A bad index gives 0.0, the same value as a point lying on the line. Each valid call copies
    // the whole scan, which adds up in a loop over many points.
    if (k < 0 || i < 0 || j < 0 || k >= n || i >= n || j >= n) return 0.0;
    ::algo::Laser2Line core = coreExtractor(*this);
    return core.PointLineDist(k, i, j);
}

}  // namespace yqind_libs
