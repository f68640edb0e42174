// Map matching: trust-weighted probability grid and ICP over a point map.
#include "nav/map_matching.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "basic/logger.h"
#include "basic/utils.h"

namespace yqind_libs {

namespace {

// Counted after the points with non-finite coordinates are dropped: 12 points of which 3 are bad
// leave 9 and fail the load.
constexpr size_t kMapMatchingMinPoints = 10;
constexpr double kMapMatchingResolution = 0.05;  // m per cell of both grids
constexpr double kMapMatchingIcpInlier = 0.5;    // m

bool mapMatchingFinite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

// The observer binds to the two grids, which are declared before it and so already exist. The
// matcher is declared before the observer, so its pointer is set in the body, once both are
// constructed. Reordering the members would disturb this.
MapMatching::MapMatching(bool use_scan_match, bool use_icp)
    : m_use_scan_match(use_scan_match), m_use_icp(use_icp), m_segs_observer(m_prob_map, m_trust_map) {
    m_point_only = true;
    Laser2Line& lines = m_segs_observer.laser2line_;
    lines.minPoints = 8;
    lines.splitDistance = 0.05;
    lines.maxGap = 1.0;
    lines.minLength = 0.4;
    m_segs_observer.use_trust_ = true;
    m_segs_observer.seg_weight_thres_ = 0.9;
    m_segs_observer.min_seg_num_ = 2;
    m_segs_observer.min_seg_variety_ = deg2rad(20.0);
    m_segs_observer.max_keep_len_ = 3.0;
    m_matcher.m_segs_observer = &m_segs_observer;
}

MapMatching::~MapMatching() = default;

bool MapMatching::loadMap(std::vector<PointTrust> const& map, bool point_only) {
    // Cleared first, so that every early return below leaves match answering false; it is set
    // again only at the very end.
    m_loaded = false;
    m_point_only = point_only;

    std::vector<PointTrust> kept;
    kept.reserve(map.size());
    for (auto const& p : map) {
        if (mapMatchingFinite(p.x, p.y)) kept.push_back(p);
    }
    if (kept.size() != map.size())
        coutWarn("MapMatching", "left out " + std::to_string(map.size() - kept.size()) +
                                    " map points with a coordinate that is not a number");
    // pts carries the positions for the boundary, the probability grid and the ICP, while kept
    // still holds the trust marks for the stamping below.
    PointList pts;
    pts.reserve(kept.size());
    for (auto const& p : kept) pts.emplace_back(p.x, p.y);

    if (pts.size() < kMapMatchingMinPoints) {
        coutError("MapMatching", "Less than " + std::to_string(kMapMatchingMinPoints) +
                                     " points in map. Just has:" + std::to_string(pts.size()));
        return false;
    }

    if (m_use_scan_match) {
        Range2D const b = computeBoundary(pts);
        // Computed as double because converting a huge extent to int would be undefined. An extent
        // of 10 m gives 200 + 1 = 201 rows.
        double const rows = std::round((b.ymax - b.ymin) / kMapMatchingResolution) + 1.0;
        double const cols = std::round((b.xmax - b.xmin) / kMapMatchingResolution) + 1.0;
        // Checked before anything is built, so that a refused map leaves the object as it was.
        if (!gridSizeAllowed("MapMatching", rows, cols, 2.0)) return false;  // a probability and a trust byte
    }
    // Placed after the size check, so a refused grid does not replace the ICP's earlier model.
    if (m_use_icp) m_icp.build(pts, 1);
    if (m_use_scan_match) {
        tic("computeMap");
        Range2D const b = computeBoundary(pts);
        int const rows = static_cast<int>(std::round((b.ymax - b.ymin) / kMapMatchingResolution)) + 1;
        int const cols = static_cast<int>(std::round((b.xmax - b.xmin) / kMapMatchingResolution)) + 1;

        m_prob_map.originX = b.xmin;
        m_prob_map.originY = b.ymin;
        m_prob_map.resolution = kMapMatchingResolution;
        m_prob_map.height = rows;
        m_prob_map.width = cols;
        // Refilled with zeros on each load; otherwise the already weighted cells of an earlier map
        // would remain.
        m_prob_map.cells.assign(rows, std::vector<uint8_t>(cols, 0));
        m_prob_map.computeProbMap(pts);

        m_trust_map.originX = b.xmin;
        m_trust_map.originY = b.ymin;
        m_trust_map.resolution = kMapMatchingResolution;
        m_trust_map.height = rows;
        m_trust_map.width = cols;
        m_trust_map.cells.assign(rows, std::vector<uint8_t>(cols, 0));
        // Runs in input order, so where stamps overlap the later point decides, even with a lower
        // trust. Cells no stamp reaches keep trust 0.
        for (auto const& p : kept) {
            int const col = nearestCell(p.x, b.xmin, kMapMatchingResolution);
            int const row = nearestCell(p.y, b.ymin, kMapMatchingResolution);
            // The stamp of a point on the boundary reaches row or column -1, hence the test for
            // each cell.
            for (int r = row - 1; r <= row + 1; ++r)
                for (int c = col - 1; c <= col + 1; ++c)
                    if (cellInside(c, r, cols, rows)) m_trust_map.cells[r][c] = p.trust;
        }

        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // Trust 50 on a cell of 200 gives 100; trust 150 gives 300, stored as 255. A cell
                // two or more cells from every point has trust 0 and loses its probability
                // altogether. Both grids must be complete before this step, since it overwrites
                // the probability grid in place.
                double const weighted = m_trust_map.cells[r][c] / 100.0 * (m_prob_map.cells[r][c] / 255.0) * 255.0;
                // A trust mark above 100 must not wrap the byte round to an almost empty cell.
                m_prob_map.cells[r][c] = static_cast<uint8_t>(std::min(255L, std::lround(weighted)));
            }
        }
    }
    m_loaded = true;
    return true;
}

bool MapMatching::match(PointList const& scan, OrientedPoint& offset, OrientedPoint& pose, double& score) {
    if (!m_loaded || scan.empty()) return false;
    PointList finite;
    // Points at the caller's scan unless something had to be dropped, so an all-finite scan is not
    // copied.
    PointList const* use = &scan;
    size_t const bad = static_cast<size_t>(
        std::count_if(scan.begin(), scan.end(), [](point<double> const& p) { return !mapMatchingFinite(p.x, p.y); }));
    if (bad > 0) {
        coutWarn("MapMatching",
                 "left out " + std::to_string(bad) + " scan points with a coordinate that is not a number");
        finite.reserve(scan.size() - bad);
        for (auto const& p : scan)
            if (mapMatchingFinite(p.x, p.y)) finite.push_back(p);
        if (finite.empty()) return false;
        use = &finite;
    }

    if (m_use_scan_match) {
        // A copy of the start, so that pose itself changes only when the search succeeds.
        OrientedPoint const init = pose;
        if (m_matcher.processScanMatching(&m_prob_map, *use, init, offset, !m_point_only, -1.0)) {
            pose = m_matcher.getResult(score, offset);
        } else {
            // pose keeps the caller's estimate here, and the ICP below then starts from it.
            score = 0.0;
            offset = OrientedPoint(0.0, 0.0, 0.0);
        }
    }
    // Runs last so that it starts from the grid search's pose when there is one. offset and score
    // are not updated: they describe the grid search alone, and with the ICP as the only matcher
    // they keep the caller's values.
    if (m_use_icp) m_icp.fit(*use, pose, kMapMatchingIcpInlier);
    return true;
}

}  // namespace yqind_libs
