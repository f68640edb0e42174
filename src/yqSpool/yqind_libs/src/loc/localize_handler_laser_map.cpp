// Laser localization processor: the map points turned into the localizer's grids.
#include <climits>
#include <cmath>
#include <iostream>

#include "basic/utils.h"
#include "loc/localize_handler_laser.h"

namespace yqind_libs {

namespace {

// The fine cell size serves the main grids and the unstable map, the coarse one the global_ grids.
constexpr double kLocMapFine = 0.05;
constexpr double kLocMapCoarse = 0.15;

// An empty grid over the points' bounding box: one cell at the origin for no points.
void locMapGeometry(PointList const& points, double resolution, GridMapProb& prob, GridMapTrust& trust) {
    Range2D const box = computeBoundary(points);
    // The lowest corner of the box becomes the origin, and both grids share origin, size and
    // resolution, so one row and column mean the same place in each.
    prob.originX = trust.originX = box.xmin;
    prob.originY = trust.originY = box.ymin;
    prob.resolution = trust.resolution = resolution;
    // The extra cell gives the points on both opposite edges a cell of their own: an extent of 1.0
    // at 0.05 gives 20 steps and 21 cells.
    prob.height = trust.height = static_cast<int>(std::round((box.ymax - box.ymin) / resolution)) + 1;
    prob.width = trust.width = static_cast<int>(std::round((box.xmax - box.xmin) / resolution)) + 1;
    prob.cells.assign(static_cast<size_t>(prob.height), std::vector<uint8_t>(static_cast<size_t>(prob.width), 0));
    // Copies the zeroed cells, so a trust of 0 also marks cells that no map point reaches.
    trust.cells = prob.cells;
}

// Each point's trust over its 3 x 3 block of cells; later points overwrite earlier ones.
void locMapFillTrust(std::vector<PointTrust> const& map, GridMapTrust& trust) {
    for (auto const& p : map) {
        int const row = nearestCell(p.y, trust.originY, trust.resolution);
        int const col = nearestCell(p.x, trust.originX, trust.resolution);
        // INT_MIN marks a coordinate without a usable cell. It must be skipped here, because row -
        // 1 below would overflow.
        if (row == INT_MIN || col == INT_MIN) continue;
        uint8_t const value = static_cast<uint8_t>(std::round(p.trust / 100.0 * 100.0));
        // The block is clipped at the grid's edge: a point in a corner cell fills 4 cells instead
        // of 9.
        for (int k = row - 1; k <= row + 1; ++k)
            for (int c = col - 1; c <= col + 1; ++c)
                if (cellInside(c, k, trust.width, trust.height))
                    trust.cells[static_cast<size_t>(k)][static_cast<size_t>(c)] = value;
    }
}

// Drops the trust values but keeps the order and the number of points.
PointList locMapPoints(std::vector<PointTrust> const& map) {
    PointList points;
    points.reserve(map.size());
    for (auto const& p : map) points.emplace_back(p.x, p.y);
    return points;
}

}  // namespace

// The geometry comes first because it sizes and zeroes the cells that the two fills then write to.
void LocalizeProcessorLaser::buildGrids(PointList const& points, std::vector<PointTrust> const& map, double resolution,
                                        GridMapProb& prob, GridMapTrust& trust) const {
    locMapGeometry(points, resolution, prob, trust);
    prob.computeProbMap(points);
    locMapFillTrust(map, trust);
}

// Builds the fine and the coarse pair of grids from the same points and hands them to localizer_,
// followed by the points themselves. It returns true for an empty map too.
bool LocalizeProcessorLaser::loadMap(std::vector<PointTrust> const& map) {
    tic("loadMap");
    PointList const points = locMapPoints(map);
    GridMapProb prob;
    GridMapTrust trust;
    tic("computMap");
    buildGrids(points, map, kLocMapFine, prob, trust);
    localizer_.setMap(prob);
    localizer_.setTrustMap(trust);
    tic("computMap");
    GridMapProb coarse;
    GridMapTrust coarse_trust;
    buildGrids(points, map, kLocMapCoarse, coarse, coarse_trust);
    localizer_.global_prob_map_ = std::move(coarse);
    localizer_.global_trust_map_ = std::move(coarse_trust);
    localizer_.setMapPoint(points);
    return true;
}

bool LocalizeProcessorLaser::reloadMap(std::vector<PointTrust> const& map) { return loadMap(map); }

// Builds only a probability grid, at the fine cell size. The trust grid exists just because
// locMapGeometry fills both, and is thrown away.
bool LocalizeProcessorLaser::loadUnstableMap(std::vector<PointTrust> const& map) {
    PointList const points = locMapPoints(map);
    GridMapProb prob;
    GridMapTrust unused;
    locMapGeometry(points, kLocMapFine, prob, unused);
    prob.computeProbMap(points);
    localizer_.unstable_map_ = std::move(prob);
    // Set after the grid has been moved in, so the flag does not announce a grid that is not there
    // yet.
    localizer_.unstable_map_loaded_ = true;
    std::cout << "load unstable map pointsize" << map.size() << std::endl;
    return true;
}

}  // namespace yqind_libs
