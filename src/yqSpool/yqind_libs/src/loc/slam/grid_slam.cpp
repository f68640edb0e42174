#include "loc/slam/grid_slam.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <utility>

namespace yqind_libs {

namespace {

// The world points of the scan with a finite position; one line when any were left out.
PointList gridSlamWorld(PointList const& scan, RobotPose const& pose) {
    PointList const moved = transformFrame(scan, pose);
    PointList out;
    out.reserve(moved.size());
    for (auto const& p : moved)
        if (std::isfinite(p.x) && std::isfinite(p.y)) out.push_back(p);
    if (out.size() != moved.size())
        std::cout << "WARN: GridSLAM, " << moved.size() - out.size() << " non-finite points left out." << std::endl;
    return out;
}

}  // namespace

void GridSLAM::init(PointList const& scan, RobotPose const& pose) {
    PointList const w = gridSlamWorld(scan, pose);
    if (w.empty()) return;
    Range2D const b = computeBoundary(w);
    GridMap fresh(b.xmax, b.xmin, b.ymax, b.ymin, mapResolution, 0);
    if (fresh.cells.empty()) return;  // the grid printed why
    map = std::move(fresh);
    update(scan, pose);
}

void GridSLAM::update(PointList const& scan, RobotPose const& pose) {
    if (map.cells.empty()) return;
    PointList const w = gridSlamWorld(scan, pose);
    if (w.empty()) return;
    Range2D const b = computeBoundary(w);
    double const res = map.resolution;
    double const maxX = map.originX + map.width * res, maxY = map.originY + map.height * res;
    bool const inside = b.xmin >= map.originX && b.xmax <= maxX && b.ymin >= map.originY && b.ymax <= maxY;
    if (!inside) {
        double const lowX = std::min(map.originX, b.xmin), lowY = std::min(map.originY, b.ymin);
        int const c = static_cast<int>(std::ceil((map.originX - lowX) / res));
        int const r = static_cast<int>(std::ceil((map.originY - lowY) / res));
        GridMap grown(std::max(b.xmax, maxX), map.originX - c * res, std::max(b.ymax, maxY), map.originY - r * res, res,
                      0);
        if (grown.cells.empty()) return;  // the grid printed why; the old map stays
        for (int i = 0; i < map.height && i + r < grown.height; ++i)
            for (int j = 0; j < map.width && j + c < grown.width; ++j)
                grown.cells[static_cast<size_t>(i + r)][static_cast<size_t>(j + c)] =
                    map.cells[static_cast<size_t>(i)][static_cast<size_t>(j)];
        map = std::move(grown);
    }
    // The end-point update files a hit in its truncated cell, the search reads the nearest one: mixed,
    // every matched scan would sit half a cell low in x and y and the map would drift by that much per
    // scan. Moving the stamp by half a cell files each hit in its nearest cell, the one the search reads.
    RobotPose const stamped(pose.x + res / 2, pose.y + res / 2, pose.theta);
    updateMap(map, stamped, scan, 0);
}

double GridSLAM::match(PointList const& scan, RobotPose& pose) const {
    return scanMatching(map, pose, scan, false, rejectDistance, matchStages);
}

void GridSLAM::addScan(PointList const& scan, RobotPose const& pose) {
    RobotPose p = pose;
    if (match(scan, p) > 0.3) update(scan, p);
}

PointList GridSLAM::getMapPoints() const {
    PointList out;
    out.reserve(500);
    for (int i = 0; i < map.height; ++i)
        for (int j = 0; j < map.width; ++j)
            if (map.cells[static_cast<size_t>(i)][static_cast<size_t>(j)] == 1.0)
                out.emplace_back(map.originX + j * map.resolution, map.originY + i * map.resolution);
    return out;
}

}  // namespace yqind_libs
