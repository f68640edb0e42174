#pragma once
// MapMatching: corrects a pose estimate by matching a lidar scan against a map given as points with
// trust marks. Either or both of two matchers run: the grid scan matcher (scanMatch) over a window of
// poses on a probability map of the points weighted by their trust, then a point-to-plane ICP
// (SimpleIcp, kind 1) over the points, which refines the pose in place.
//
// States: constructed (unloaded) -> loaded by a successful loadMap -> matched any number of times; a
// failed loadMap leaves it unloaded (its grids keep what they held). match before a load answers false.
// The observer and the matcher keep references into the object itself, so it is neither copied nor
// moved.
// Threading: loadMap and match run on the owner's thread and must not overlap.

#include <vector>

#include "loc/grid_map.h"
#include "loc/icp/simple_icp.h"
#include "loc/observe_model_segs.h"
#include "nav/base/nav_types.h"
#include "nav/scan_match.h"

namespace yqind_libs {

class MapMatching {
public:
    MapMatching(bool use_scan_match, bool use_icp);
    ~MapMatching();
    MapMatching(MapMatching const&) = delete;
    MapMatching& operator=(MapMatching const&) = delete;
    MapMatching(MapMatching&&) = delete;
    MapMatching& operator=(MapMatching&&) = delete;

    // Builds what the chosen matchers need from the points (positions in order; points with a
    // non-finite coordinate are left out with a line). Fewer than 10 points: "[ERROR] MapMatching:Less
    // than 10 points in map. Just has:<n>" and false. With the grid matcher: a probability grid at
    // 0.05 m over the points' bounding box (computeProbMap), a trust grid stamping each point's trust
    // on its cell and the eight around it (later points win), and every probability cell weighted by
    // its trust (round(t / 100 * p), at most 255, so trust above 100 saturates instead of wrapping).
    // A grid too large to build (gridSizeAllowed) fails the load. point_only false lets the grid
    // search weigh candidates by the segment observer instead of the cells.
    bool loadMap(std::vector<PointTrust> const& map, bool point_only);
    // Matches the scan (robot frame) from pose. With the grid matcher: a search centred on `offset`,
    // whose magnitude is also the half width; on success pose becomes the best pose, offset the best
    // offset and score its score; on failure score = 0 and offset = (0, 0, 0), pose unchanged. Then the
    // ICP refines pose with an inlier distance of 0.5 m. Answers true once loaded and given a scan,
    // also when the grid search failed; false (nothing changed) before a load or for an empty scan.
    // Points with a non-finite coordinate are left out first, with a line.
    bool match(PointList const& scan, OrientedPoint& offset, OrientedPoint& pose, double& score);

    bool m_loaded{false};
    bool m_point_only{true};
    bool m_use_scan_match;
    bool m_use_icp;
    SimpleIcp m_icp;
    GridMapProb m_prob_map;
    GridMapTrust m_trust_map;
    scanMatch m_matcher;  // holds a pointer to m_segs_observer
    LaserSegsObserver m_segs_observer;
};

}  // namespace yqind_libs
