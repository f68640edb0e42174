#pragma once
// scanMatch: brute-force scan matching on a probability grid. Every offset of a regular grid of
// candidate poses around a predicted pose is tried and the best kept; a candidate scores either by the
// map cells under the scan points (mean probability, points off the map counting 0) or, on request, by
// the line-segment observer of the localization.
//
// A search level is six values: x step, x range, y step, y range, angle step, angle range (metres and
// radians); offsets from -range to +range on each axis, index i giving -range + i * step, so an axis
// has floor(2 * range / step) + 1 values (a range that is an exact multiple of the step ends on it).
// Steps are taken by their absolute value, at least 0.01 m and 0.5 degrees.
//
// States: m_offset and m_result_pose carry over between searches; a search that finds nothing scoring
// above 0.1 leaves both as they were. m_score means something only after processScanMatching.
// The map and the observer are not owned and must outlive the searches that use them.
//
// Threading: one matcher per thread. The two debug views share process-wide canvases and video files,
// guarded by one lock, so matchers on different threads may call them; their windows are OpenCV's of
// the calling thread. The views are defined in the canvas library (yqindCanvas): a program that calls
// them links it.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class LaserSegsObserver;

class scanMatch {
public:
    // Default levels (0.1, 0.8, 0.1, 0.4, 3 deg, 60 deg) and (0.025, 0.1, 0.015, 0.06, 0.5 deg, 3 deg).
    scanMatch();
    ~scanMatch();
    scanMatch(scanMatch const&) = delete;
    scanMatch& operator=(scanMatch const&) = delete;

    // One search over a level built from the window (wx, wy, wt): (|wx| / 4, |wx|, |wy| / 4, |wy|,
    // |wt| / 4, |wt|) centred on the window itself, which is thus both the centre and the half width.
    // With filter_switch > 0 the scan first goes through isolatedPointsFilter(scan, 0, 0, 0.5 deg).
    // True when a candidate scored at least 0.1; m_score holds the best score, 0 when none beat 0.1.
    bool processScanMatching(GridMapProb* map, PointList const& scan, OrientedPoint const& ref_pose,
                             OrientedPoint const& window, bool use_segs, double filter_switch);
    // score = m_score, offset = m_offset; returns m_result_pose.
    OrientedPoint getResult(double& score, OrientedPoint& offset) const;
    // bruteForceSearch per level in order, each starting from the offset the previous one left; the
    // last level's result, 0 for an empty list or a level that is not six values.
    double scanMatching(std::vector<std::vector<double>> const& levels);
    // One level; the best score, or 0 when no candidate scored above 0.1 (nothing then changes). 0 at
    // once without a map, for an empty scan, with segment scoring but no observer, or for a range that
    // is not a number.
    double bruteForceSearch(double x_step, double x_range, double y_step, double y_range, double angle_step,
                            double angle_range);
    // An empty list is ignored; anything but 2 levels of 6 values prints "Error size of match_param" and
    // changes nothing; otherwise the list becomes m_match_params.
    void setParams(std::vector<std::vector<double>> levels);

    // Debug view of the map with m_scan at pose: window "scanMatch_viewer", appended to
    // "./laser_segs<Y-M-D_h_m>.avi" (the start time of the first call, no leading zeros).
    void showLaserMatch(OrientedPoint const& pose);
    // Debug view of the observer's segments matched at pose (likelihood and trust both >= 0.9) and of
    // the whole scan: windows "scanMatch_debug" and "scanMatch_debug laser", videos
    // "./log/loc_debug/laser_segs<time>.avi" and "./log/loc_debug/laser_segs<time>laser.avi". Nothing
    // without an observer.
    void showLaserSegsMatch(OrientedPoint const& pose);
    // Closes the debug views' videos (their files become complete) and forgets canvases, paths and
    // the first-call time, so that the next view starts new files.
    static void closeDebugViews();

    GridMapProb* m_map{nullptr};  // not owned
    PointList m_scan;
    OrientedPoint m_result_pose;
    OrientedPoint m_ref_pose;
    OrientedPoint m_offset;
    double m_score{0.0};
    bool m_use_segs{false};
    std::vector<std::vector<double>> m_match_params;
    std::vector<std::vector<double>> m_last_levels;
    LaserSegsObserver* m_segs_observer{nullptr};  // not owned; set by the matcher's owner

private:
    // Mean probability of the scan's cells at the pose (c, s: its cosine and sine).
    double gridScore(OrientedPoint const& pose, double c, double s) const;
};

// Number of offsets -range, -range + step, ... not beyond range (0 for a negative or non-finite range
// or step), counted by index so that rounding cannot drop the last one.
int scanMatchAxisCount(double step, double range);

}  // namespace yqind_libs
