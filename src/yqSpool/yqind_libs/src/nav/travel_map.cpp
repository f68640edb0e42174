/*
 * Keeps one working grid that is edited in place: blocking obstacles zeroes cells, and a patch
 * image remembers what they held. A scan update first writes the old patch back, then merges the
 * new points with remembered ones, and finally stamps their disks and records a new patch. Patch
 * and rectangle belong together, since the rectangle's minimum corner ties patch pixels to grid
 * cells. The border queries read the same live grid, so they also report the edges of the disks
 * currently blocked.
 */
#include "nav/travel_map.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

#include "basic/logger.h"

namespace yqind_libs {

namespace {

// Obstacles are remembered and taken from a scan only within this range of the robot.
constexpr double kTravelObstacleRange = 4.0;

}  // namespace

// Zero can serve as the "untouched" mark because a cell that was already 0 needs no restoring.
struct TravelMap::Patch {
    cv::Mat mat;  // 8-bit: 0 = untouched, else the static value to restore (255 outside the grid)
};

TravelMap::TravelMap() = default;
// Defined here because destroying the unique_ptr needs the complete Patch type, which the header
// only declares.
TravelMap::~TravelMap() = default;

// Copying a cv::Mat shares its pixels, so the patch is cloned; each object then restores its own
// grid from its own record.
TravelMap::TravelMap(TravelMap const& other)
    : m_map(other.m_map),
      m_inflateRadius(other.m_inflateRadius),
      m_cellSize(other.m_cellSize),
      m_ready(other.m_ready),
      m_mat(other.m_mat ? std::make_unique<Patch>(Patch{other.m_mat->mat.clone()}) : nullptr),
      m_rect(other.m_rect),
      m_state(other.m_state),
      m_obsPoints(other.m_obsPoints) {}

TravelMap& TravelMap::operator=(TravelMap const& other) {
    if (this == &other) return *this;
    // The allocating copies are made before any member changes, so a failed allocation leaves this
    // object as it was.
    TravelMap copy(other);
    m_map = std::move(copy.m_map);
    m_inflateRadius = copy.m_inflateRadius;
    m_cellSize = copy.m_cellSize;
    m_ready = copy.m_ready;
    m_mat = std::move(copy.m_mat);
    m_rect = copy.m_rect;
    m_state = copy.m_state;
    m_obsPoints = std::move(copy.m_obsPoints);
    return *this;
}

bool TravelMap::loadFeasibleMap(GridMapFeasible const& map) {
    clear();
    m_map = map;
    // The cell size turns metres into cell counts on this grid: a fixed 0.05 would give a 0.1 m grid
    // disks twice the configured radius.
    if (std::isfinite(map.resolution) && map.resolution > 0.0) m_cellSize = map.resolution;
    m_ready = true;
    return true;
}

void TravelMap::clear() {
    m_map = GridMapFeasible();
    m_ready = false;
    // The patch is dropped without being written back, as the grid it describes is gone too.
    m_mat.reset();
}

bool TravelMap::hasPatch() const { return m_mat && !m_mat->mat.empty(); }

point<double> TravelMap::cellPoint(int x, int y) const {
    return point<double>(m_map.originX + x * m_map.resolution, m_map.originY + y * m_map.resolution);
}

bool TravelMap::isEdgePoint(int x, int y) const {
    int const w = m_map.width, h = m_map.height;
    // Cells outside the grid count as not drivable, which makes a ring cell next to a drivable
    // border cell an edge point.
    auto drivable = [&](long cx, long cy) {
        return cx >= 0 && cx < w && cy >= 0 && cy < h && m_map.cells[static_cast<size_t>(cx + cy * w)] != 0;
    };
    if (drivable(x, y)) return false;
    for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx)
            if (drivable(static_cast<long>(x) + dx, static_cast<long>(y) + dy)) return true;
    return false;
}

PointList TravelMap::getFakeObstacles() const {
    PointList out;
    // Runs from -1 to width inclusive to cover the outer ring: a fully drivable 2 x 2 grid gives
    // the 12 ring cells around it.
    for (int x = -1; x <= m_map.width; ++x)
        for (int y = -1; y <= m_map.height; ++y)
            if (isEdgePoint(x, y)) out.push_back(cellPoint(x, y));
    return out;
}

PointList TravelMap::getFakeObstacles(point<double> const& p, double radius) const {
    PointList out;
    // The negated comparisons also turn away NaN.
    if (!(m_map.resolution > 0.0) || !(radius >= 0.0) || !std::isfinite(radius)) return out;
    // One spare cell on each side guards against rounding; the distance test decides. With radius
    // 0.5 and 0.25 m cells, g is 3, offset (2, 0) passes at 0.5 and (2, 1) fails at 0.56.
    double const g = radius / m_map.resolution + 1.0;
    int const cx = nearestCell(p.x, m_map.originX, m_map.resolution);
    int const cy = nearestCell(p.y, m_map.originY, m_map.resolution);
    if (cx == INT_MIN || cy == INT_MIN) return out;
    // Edge points lie on the grid or its outer ring: the window is cut to that, which leaves the
    // result as it is and keeps a huge radius from walking empty space.
    double const k0 = std::trunc(-g);
    // Both candidates for the lower bound are whole numbers, so dx stays whole and its cast to int
    // is exact.
    double const xFrom = std::max(k0, -1.0 - cx), xTo = std::min(g, static_cast<double>(m_map.width) - cx);
    double const yFrom = std::max(k0, -1.0 - cy), yTo = std::min(g, static_cast<double>(m_map.height) - cy);
    for (double dx = xFrom; dx <= xTo; dx += 1.0)
        for (double dy = yFrom; dy <= yTo; dy += 1.0) {
            if (std::hypot(dx, dy) * m_cellSize > radius) continue;
            int const x = cx + static_cast<int>(dx), y = cy + static_cast<int>(dy);
            if (isEdgePoint(x, y)) out.push_back(cellPoint(x, y));
        }
    return out;
}

void TravelMap::addObsPoints(PointList const& points) {
    if (points.empty()) return;
    // A patch still held would lose its record below and leave its cells blocked for good.
    resetToStaticMap();
    int const w = m_map.width, h = m_map.height;
    std::vector<point<int>> kept;
    for (auto const& p : points) {
        int const col = nearestCell(p.x, m_map.originX, m_map.resolution);
        int const row = nearestCell(p.y, m_map.originY, m_map.resolution);
        if (!cellInside(col, row, w, h)) continue;
        // No disk is drawn until every point has been tested, so points are judged against the
        // static grid and one obstacle cannot hide its neighbour.
        if (m_map.cells[static_cast<size_t>(col) + static_cast<size_t>(row) * w] == 0) continue;
        kept.emplace_back(col, row);
    }
    double const c = m_inflateRadius / m_cellSize;
    Range2D const b = computeBoundary(kept);
    // The box is widened by the disk radius in cells: a boundary of 10 to 10 with c = 2.5 gives 7
    // to 13, six columns.
    m_rect.xmin = std::trunc(b.xmin - c);
    m_rect.xmax = std::ceil(b.xmax + c);
    m_rect.ymin = std::trunc(b.ymin - c);
    m_rect.ymax = std::ceil(b.ymax + c);
    double const rows = m_rect.ymax - m_rect.ymin, cols = m_rect.xmax - m_rect.xmin;
    // Returning here leaves the static grid in force, because the old patch has already been
    // written back and no new one is stored.
    if (!gridSizeAllowed("TravelMap patch", rows, cols) || rows <= 0.0 || cols <= 0.0) {
        std::ostringstream text;
        text << "m_mat.data = NULL. m_rect:" << m_rect.xmin << " " << m_rect.ymin << " " << m_rect.xmax << " "
             << m_rect.ymax << " ";
        coutError("TravelMap", text.str());
        return;
    }
    auto patch = std::make_unique<Patch>();
    patch->mat = cv::Mat::zeros(static_cast<int>(rows), static_cast<int>(cols), CV_8UC1);
    int const x0 = static_cast<int>(m_rect.xmin), y0 = static_cast<int>(m_rect.ymin);
    for (auto const& k : kept)
        cv::circle(patch->mat, cv::Point(k.x - x0, k.y - y0), static_cast<int>(c), cv::Scalar(255), cv::FILLED,
                   cv::LINE_8, 0);
    // The disks are only a mask so far. This pass swaps each marked pixel with its cell: a cell
    // holding 1 leaves 1 in the patch and becomes 0.
    for (int r = 0; r < patch->mat.rows; ++r) {
        uint8_t* px = patch->mat.ptr<uint8_t>(r);
        long const gy = static_cast<long>(y0) + r;
        for (int l = 0; l < patch->mat.cols; ++l) {
            if (px[l] == 0) continue;
            long const gx = static_cast<long>(x0) + l;
            if (gy < 0 || gy >= h || gx < 0 || gx >= w) {
                px[l] = 255;
                continue;
            }
            uint8_t& cell = m_map.cells[static_cast<size_t>(gx + gy * w)];
            px[l] = cell;
            cell = 0;
        }
    }
    m_mat = std::move(patch);
}

void TravelMap::resetToStaticMap() {
    if (!hasPatch()) {
        m_mat.reset();
        return;
    }
    int const w = m_map.width, h = m_map.height;
    // These offsets must match those used when the patch was drawn, so m_rect must not change
    // while a patch is held.
    int const x0 = static_cast<int>(m_rect.xmin), y0 = static_cast<int>(m_rect.ymin);
    cv::Mat const& mat = m_mat->mat;
    for (int r = 0; r < mat.rows; ++r) {
        uint8_t const* px = mat.ptr<uint8_t>(r);
        long const gy = static_cast<long>(y0) + r;
        for (int l = 0; l < mat.cols; ++l) {
            long const gx = static_cast<long>(x0) + l;
            if (px[l] == 0 || gy < 0 || gy >= h || gx < 0 || gx >= w) continue;
            m_map.cells[static_cast<size_t>(gx + gy * w)] = px[l];
        }
    }
    m_mat.reset();
}

void TravelMap::updateObsPoints(PointList const& points, RobotState state, bool keepPrevious) {
    if (!m_ready) {
        coutError("TravelMap", "Map is not ready for work.");
        return;
    }
    if (points.empty()) return;
    m_state = state;
    // Needed although addObsPoints restores as well: when no point is left within range, that call
    // returns at once and the old disks would stay.
    resetToStaticMap();
    // Both start values lie outside the range of atan2, so the first point sets both. Points
    // beyond the obstacle range still widen the span, since the scan looked that way.
    double maxBearing = -10000.0, minBearing = 10000.0;
    PointList kept;
    for (auto const& p : points) {
        double const bearing = std::atan2(p.y, p.x);
        if (bearing > maxBearing) maxBearing = bearing;
        if (bearing < minBearing) minBearing = bearing;
        if (std::hypot(p.x, p.y) < kTravelObstacleRange) kept.push_back(p);
    }
    RobotPose const pose(state.x, state.y, state.theta);
    if (keepPrevious) {
        // Remembered obstacles survive only where the current scan does not look.
        for (auto const& p : diffTransformFrame(m_obsPoints, pose)) {
            double const bearing = std::atan2(p.y, p.x);
            // With a scan spanning -1.0 to 1.0 rad, a remembered obstacle at 1.5 is kept and one
            // at 0.5 gives way to what the scan now shows.
            bool const unseen = bearing > maxBearing || bearing < minBearing;
            if (unseen && std::hypot(p.x, p.y) < kTravelObstacleRange) kept.push_back(p);
        }
    }
    // The memory is stored in map coordinates so that it stays put while the robot moves; the next
    // update brings it into the new robot frame.
    m_obsPoints = transformFrame(kept, pose);
    addObsPoints(m_obsPoints);
}

}  // namespace yqind_libs
