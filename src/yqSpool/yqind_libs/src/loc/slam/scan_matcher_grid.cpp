// The grid half of the scan-matcher unit: map updates, brute-force search and match weights.
//
// The end-point and ray-cast updates and initMap run the algorithm foundation's code: its grid differs
// from GridMap only in keeping the origin as a point, so the cells are moved in and out (no copy). The
// ray-Gaussian update is this library's own: it keeps one kernel per resolution, where the
// foundation's keeps the first map's. The searches are this library's own as well: they read both
// GridMap and GridMapCompact, which the foundation does not have, and a const map cannot be moved.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/ray_tracing.h"
#include "loc/slam/core_bridge.h"
#include "loc/slam/points_filter.h"
#include "loc/slam/ray_tracing.h"
#include "loc/slam/scan_matcher.h"

namespace yqind_libs {

namespace {

// Seeds the running best in gridSearch, where the comparison is strict: a score of exactly 0.4 is
// not accepted.
constexpr double kGridAcceptScore = 0.4;
constexpr double kGridMaxCandidates = 1e8;
// 4096 x 4096 cells, about 128 MiB of doubles.
constexpr double kGridMaxReferenceCells = 16777216.0;
// Offsets are taken by index; this slack keeps a range that is an exact multiple of its step (up to
// rounding of the division) at its last offset.
constexpr double kGridIndexSlack = 1e-9;

struct GridKernel {
    double k[4][4];
};

// The centre is 1 whatever the resolution. With 0.05 m cells the direct neighbour gets exp(-0.5) =
// 0.607, the diagonal one exp(-1) = 0.368 and the cell three steps along an axis exp(-4.5) =
// 0.011.
GridKernel gridKernelFor(double resolution) {
    GridKernel g{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double const d = std::hypot(double(i), double(j)) * resolution;
            g.k[i][j] = std::exp(-(d * d) / (2 * 0.05 * 0.05));
        }
    return g;
}

// The process-wide kernels of the ray-Gaussian update, one per resolution met, each built once under
// the lock. Beyond 256 resolutions the kernel is computed per call instead of kept.
GridKernel rayGaussianKernel(double resolution) {
    static std::mutex lock;
    // Keyed by the exact double, so resolutions that differ in the last bit get separate entries.
    // A NaN key would break the map's ordering; the caller's gridUsable test keeps it out.
    static std::map<double, GridKernel> kernels;
    std::lock_guard<std::mutex> guard(lock);
    auto it = kernels.find(resolution);
    if (it != kernels.end()) return it->second;
    GridKernel const k = gridKernelFor(resolution);
    if (kernels.size() < 256) kernels.emplace(resolution, k);
    return k;
}

// Confirms that the declared width and height are backed by storage, because the loops that follow
// index by them alone. It visits each row, so it belongs once per call, outside the point loops. A
// grid of 0 x 0 passes.
bool gridUsable(GridMap const& map) {
    if (!(map.resolution > 0) || !std::isfinite(map.resolution) || map.width < 0 || map.height < 0) return false;
    if (map.cells.size() < static_cast<size_t>(map.height)) return false;
    for (int r = 0; r < map.height; ++r)
        if (map.cells[static_cast<size_t>(r)].size() < static_cast<size_t>(map.width)) return false;
    return true;
}

bool gridUsable(GridMapCompact const& map) {
    if (!(map.resolution > 0) || !std::isfinite(map.resolution) || map.width < 0 || map.height < 0) return false;
    // Widened before multiplying, as 50,000 x 50,000 would overflow an int. Negative sizes must be
    // refused first: -1 times -1 would wrap to 1 here and could pass.
    return map.cells.size() >= static_cast<size_t>(map.width) * static_cast<size_t>(map.height);
}

void gridStamp(GridMap& map, int column, int row, GridKernel const& kernel) {
    for (int dr = -3; dr <= 3; ++dr)
        for (int dc = -3; dc <= 3; ++dc) {
            int const c = column + dc, r = row + dr;
            if (!cellInside(c, r, map.width, map.height)) continue;
            double& cell = map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
            cell = std::max(cell, kernel.k[std::abs(dr)][std::abs(dc)]);
        }
}

// Runs a foundation operation on the map's cells, moved in and back out.
template <typename Operation>
void onCoreGrid(GridMap& map, Operation&& operation) {
    ::algo::GridMap core;
    // Until the cells are moved back, the map must not be read; the operation has to work on core
    // alone.
    core.cells = std::move(map.cells);
    core.origin = ::algo::point<double>(map.originX, map.originY);
    core.width = map.width;
    core.height = map.height;
    core.resolution = map.resolution;
    operation(core);
    map.cells = std::move(core.cells);
    // The geometry is copied back too, since initMap gives the grid a new origin, size and
    // resolution.
    map.originX = core.origin.x;
    map.originY = core.origin.y;
    map.width = core.width;
    map.height = core.height;
    map.resolution = core.resolution;
}

::algo::orientedpoint<double, double> corePose(RobotPose const& p) {
    return ::algo::orientedpoint<double, double>(p.x, p.y, p.theta);
}

// Cell readers of the search: a value, or a negative number for a cell that does not count.
struct GridDoubleReader {
    // Held by reference, so the map must outlive the reader. Neither reader tests bounds;
    // gridSearch does that before it asks for a value.
    GridMap const& map;
    double value(int column, int row) const { return map.cells[static_cast<size_t>(row)][static_cast<size_t>(column)]; }
};

struct GridCompactReader {
    GridMapCompact const& map;
    // Each code is decoded once here, because the search reads a cell per point and candidate.
    double table[256];
    explicit GridCompactReader(GridMapCompact const& m) : map(m) {
        for (int b = 0; b < 256; ++b) table[b] = decodeCompactCell(static_cast<uint8_t>(b));
    }
    double value(int column, int row) const {
        return table[map.cells[static_cast<size_t>(column) +
                               static_cast<size_t>(row) * static_cast<size_t>(map.width)]];
    }
};

double gridPenalty(double dx, double dy) {
    double const d = std::hypot(dx, dy);
    return d < 0.1 ? 15 * d * d : 3 * d - 0.15;
}

// Candidates are all measured from the incoming pose, which is written only after the loops;
// moving it earlier would shift the window during the search. The reader hides the cell format, so
// both map types share this code.
template <typename Map, typename Reader>
double gridSearch(Map const& map, Reader const& reader, RobotPose& pose, PointList const& scan, double stepXY,
                  double rangeXY, double stepTheta, double rangeTheta, bool penalize) {
    if (scan.empty()) return 0;
    if (!(stepXY > 0) || !(stepTheta > 0) || !std::isfinite(stepXY) || !std::isfinite(stepTheta) || !(rangeXY >= 0) ||
        !(rangeTheta >= 0) || !std::isfinite(rangeXY) || !std::isfinite(rangeTheta)) {
        std::cout << "ERROR [bruteForceSearch]: steps must be positive and ranges not negative, got " << stepXY << ", "
                  << rangeXY << ", " << stepTheta << ", " << rangeTheta << std::endl;
        return 0;
    }
    // Counts the steps across the whole window. Range 0.5 with step 0.1 gives 10 steps, so 11
    // offsets; 14 degrees by 2 gives 15 headings, and the stage holds 11 * 11 * 15 = 1815
    // candidates.
    double const nxy = std::floor(2 * rangeXY / stepXY + kGridIndexSlack);
    double const ntheta = std::floor(2 * rangeTheta / stepTheta + kGridIndexSlack);
    // Computed in double and tested before the casts to int below, so that huge ranges or tiny
    // steps can neither overflow the counts nor size the tables.
    if ((nxy + 1) * (nxy + 1) * (ntheta + 1) > kGridMaxCandidates) {
        std::cout << "ERROR [bruteForceSearch]: a stage of " << (nxy + 1) * (nxy + 1) * (ntheta + 1)
                  << " candidate poses is refused" << std::endl;
        return 0;
    }
    if (!gridUsable(map)) return 0;
    int const nOffsets = static_cast<int>(nxy) + 1, nHeadings = static_cast<int>(ntheta) + 1;
    std::vector<double> offsets(static_cast<size_t>(nOffsets));
    // Counted up from -rangeXY, so the unshifted position is a candidate only when the range is a
    // multiple of the step. A range of 0 leaves the single offset 0.
    for (int i = 0; i < nOffsets; ++i) offsets[static_cast<size_t>(i)] = -rangeXY + i * stepXY;

    double best = kGridAcceptScore;
    bool found = false;
    RobotPose remembered = pose;
    // Divides by all points, including those off the grid or on unknown cells; otherwise a pose
    // could gain by pushing points off the map. With 40 of 100 points on cells of 1 and the rest
    // outside, the score is 0.4 and is not accepted.
    double const n = static_cast<double>(scan.size());
    double const ox = map.originX, oy = map.originY, res = map.resolution;
    std::vector<point<double>> moved(scan.size());
    // A point's column depends on the heading and dx alone, its row on the heading and dy: both are taken
    // once per heading and offset rather than once per (dx, dy), by the same expressions (the same cells).
    size_t const np = scan.size();
    // Entry j * np + i belongs to offset j and point i, so one offset's cells lie side by side for
    // the inner loop. The tables are refilled for each heading.
    std::vector<int> columns(static_cast<size_t>(nOffsets) * np), rows(static_cast<size_t>(nOffsets) * np);
    for (int h = 0; h < nHeadings; ++h) {
        double const a = -rangeTheta + h * stepTheta;
        double const c = std::cos(pose.theta + a), s = std::sin(pose.theta + a);
        for (size_t i = 0; i < np; ++i)
            moved[i] = point<double>(pose.x + c * scan[i].x - s * scan[i].y, pose.y + s * scan[i].x + c * scan[i].y);
        for (size_t j = 0; j < offsets.size(); ++j) {
            for (size_t i = 0; i < np; ++i) {
                columns[j * np + i] = roundedCell((moved[i].x + offsets[j] - ox) / res);
                rows[j * np + i] = roundedCell((moved[i].y + offsets[j] - oy) / res);
            }
        }
        for (size_t jx = 0; jx < offsets.size(); ++jx) {
            double const dx = offsets[jx];
            int const* const column = columns.data() + jx * np;
            for (size_t jy = 0; jy < offsets.size(); ++jy) {
                double const dy = offsets[jy];
                int const* const row = rows.data() + jy * np;
                double sum = 0.0;
                for (size_t i = 0; i < np; ++i) {
                    int const fc = column[i];
                    int const fr = row[i];
                    if (!(fc >= 0 && fc < map.width && fr >= 0 && fr < map.height)) continue;
                    double const v = reader.value(fc, fr);
                    // An unknown cell (-1) adds nothing rather than lowering the sum.
                    if (v >= 0) sum += v;
                }
                double score = sum / n;
                if (penalize) score -= gridPenalty(dx, dy);
                // Strict, so the earliest of equal candidates is kept; changing the loop order
                // would change which pose wins a tie.
                if (score > best) {
                    best = score;
                    found = true;
                    remembered = RobotPose(pose.x + dx, pose.y + dy, pose.theta + a);
                }
            }
        }
    }
    if (!found) return 0;
    // Brings the heading back to -pi..pi: 3.2 rad becomes about -3.083.
    remembered.theta = std::atan2(std::sin(remembered.theta), std::cos(remembered.theta));
    pose = remembered;
    return best;
}

// Each stage searches around the pose the previous one left, so coarse stages must come before
// fine ones. A stage that accepts nothing leaves the pose alone, and the next still runs from
// there.
template <typename Map>
double gridStages(Map const& map, RobotPose& pose, PointList const& scan, bool penalize, double rejectDist,
                  MatchStages const& stages) {
    // Thinned once for all stages. If no point survives, each search returns 0 and the pose stays.
    PointList const points = rejectDist > 0 ? isolatedPointsReject(scan, rejectDist) : scan;
    if (stages.empty() || stages[0].size() != 4) {
        bruteForceSearch(map, pose, points, 0.1, 0.5, deg2rad(2), deg2rad(14), penalize);
        double const score = bruteForceSearch(map, pose, points, 0.03, 0.15, deg2rad(0.5), deg2rad(3), penalize);
        if (!stages.empty())
            std::cout << "ERROR [ScanMatching]: Set match params, but not valid. Use default params." << std::endl;
        return score;
    }
    double score = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        auto const& row = stages[i];
        if (row.size() != 4) {
            std::cout << "ERROR [ScanMatching]: match stage " << i << " holds " << row.size()
                      << " values, not 4; the stages end there." << std::endl;
            break;
        }
        // Overwrites the earlier score, so a final 0 does not prove that the pose is unchanged: an
        // earlier stage may have moved it.
        score = bruteForceSearch(map, pose, points, row[0], row[1], row[2], row[3], penalize);
    }
    return score;
}

// The grid of the reference's bounding box, cells 0, with the reference splatted in; false (with a
// line) for a resolution that is not positive and finite or more than 16,777,216 cells.
bool gridOfReference(PointList const& reference, double resolution, GridMap& map) {
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        std::cout << "ERROR [scanMatching]: resolution must be positive, got " << resolution << std::endl;
        return false;
    }
    Range2D const b = computeBoundary(reference);
    // The extra cell holds the far edge: a box 2.0 m wide at 0.5 m needs index 4 for its last
    // point, hence 5 cells. The sizes stay in double until the limit has been tested, which keeps
    // the int casts in range.
    double const w = std::trunc((b.xmax - b.xmin) / resolution) + 1;
    double const h = std::trunc((b.ymax - b.ymin) / resolution) + 1;
    if (!(w * h <= kGridMaxReferenceCells)) {
        std::cout << "ERROR [scanMatching]: the reference spans " << w << " x " << h
                  << " cells, more than a reference grid may hold" << std::endl;
        return false;
    }
    map.originX = b.xmin;
    map.originY = b.ymin;
    map.width = static_cast<int>(w);
    map.height = static_cast<int>(h);
    map.resolution = resolution;
    map.cells.assign(static_cast<size_t>(map.height), std::vector<double>(static_cast<size_t>(map.width), 0.0));
    // The origin pose leaves the reference points where they are, as they already share the grid's
    // coordinates.
    updateMapEndPoint(map, RobotPose(0, 0, 0), reference);
    return true;
}

}  // namespace

void initMap(GridMap& map, RobotPose const& pose, double size, double resolution) {
    onCoreGrid(map, [&](::algo::GridMap& core) { ::algo::initMap(core, corePose(pose), size, resolution); });
}

void updateMap(GridMap& map, RobotPose const& pose, PointList const& scan, int model) {
    switch (model) {
        case 0:
            updateMapEndPoint(map, pose, scan);
            break;
        case 1:
            updateMapRaycast(map, pose, scan);
            break;
        case 2:
            updateMapRayGaussian(map, pose, scan);
            break;
        default:
            break;
    }
}

void updateMap(GridMapCompact& map, RobotPose const& pose, PointList const& scan, int model) {
    if (model == 0) updateMapEndPoint(map, pose, scan);
}

void updateMapEndPoint(GridMap& map, RobotPose const& pose, PointList const& scan) {
    if (scan.empty()) return;
    auto const points = core_bridge::toCore(scan);
    onCoreGrid(map, [&](::algo::GridMap& core) { ::algo::updateMapEndPoint(core, corePose(pose), points); });
}

// Edits the bytes directly, with a kernel computed per call instead of one from the shared table.
void updateMapEndPoint(GridMapCompact& map, RobotPose const& pose, PointList const& scan) {
    if (scan.empty() || !gridUsable(map)) return;
    GridKernel const kernel = gridKernelFor(map.resolution);
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : scan) {
        int const hc = truncatedCell(pose.x + c * p.x - s * p.y, map.originX, map.resolution);
        int const hr = truncatedCell(pose.y + s * p.x + c * p.y, map.originY, map.resolution);
        // A hit outside the grid is dropped whole, even where its window would overlap the border
        // cells.
        if (!cellInside(hc, hr, map.width, map.height)) continue;
        for (int dr = -3; dr <= 3; ++dr)
            for (int dc = -3; dc <= 3; ++dc) {
                int const col = hc + dc, row = hr + dr;
                if (!cellInside(col, row, map.width, map.height)) continue;
                uint8_t& cell =
                    map.cells[static_cast<size_t>(col) + static_cast<size_t>(row) * static_cast<size_t>(map.width)];
                // Tested before decoding, so these two codes survive whatever value they decode
                // to.
                if (cell == 253 || cell == 254) continue;
                double const k = kernel.k[std::abs(dr)][std::abs(dc)];
                // Scaling by 252 keeps written codes within 0..252, clear of the special ones: 1
                // becomes 252 and 0.607 becomes 153.
                if (decodeCompactCell(cell) < k) cell = static_cast<uint8_t>(std::lround(k * 252));
            }
    }
}

void updateMapRaycast(GridMap& map, RobotPose const& pose, PointList const& scan) {
    if (scan.empty()) return;
    auto const points = core_bridge::toCore(scan);
    onCoreGrid(map, [&](::algo::GridMap& core) { ::algo::updateMapRaycast(core, corePose(pose), points); });
}

// Points are handled one after another, so a later ray can fade what an earlier hit raised, by 5 %
// per crossing.
void updateMapRayGaussian(GridMap& map, RobotPose const& pose, PointList const& scan) {
    if (scan.empty() || !gridUsable(map)) return;
    double const res = map.resolution;
    GridKernel const kernel = rayGaussianKernel(res);
    point<int> const robot(nearestCell(pose.x, map.originX, res), nearestCell(pose.y, map.originY, res));
    bool const robotKnown = robot.x != INT_MIN && robot.y != INT_MIN;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    std::vector<point<int>> ray;
    for (auto const& p : scan) {
        double const r = std::hypot(p.x, p.y);
        // Range 0 is a lidar's "no return": no direction and no obstacle.
        if (!(r > 0) || !std::isfinite(r)) continue;
        // At 0.2 m or less the factor below would be zero or negative and the ray would point
        // backwards, so such a point only stamps its hit.
        if (r > 0.2 && robotKnown) {
            // Scales the point so that the ray ends 0.2 m short: r = 5 gives 0.96, an end at 4.8
            // m. Beyond 10 m the end stays at 9.8 m (r = 20 gives 0.49), while the hit is still
            // stamped at its full range.
            double const k = r > 10 ? 9.8 / r : (r - 0.2) / r;
            point<int> const far(nearestCell(pose.x + c * p.x * k - s * p.y * k, map.originX, res),
                                 nearestCell(pose.y + s * p.x * k + c * p.y * k, map.originY, res));
            if (far.x != INT_MIN && far.y != INT_MIN) {
                gridLine(robot, far, ray);
                for (auto const& cell : ray) {
                    // Skips instead of stopping, since a ray that starts outside the grid may
                    // enter it later.
                    if (!cellInside(cell.x, cell.y, map.width, map.height)) continue;
                    double& v = map.cells[static_cast<size_t>(cell.y)][static_cast<size_t>(cell.x)];
                    // An unknown cell becomes 0 at once; a known one loses 5 %, for example 0.8 to
                    // 0.76, and never drops below 0.
                    v = v < 0 ? 0.0 : v + 0.05 * (0 - v);
                }
            }
        }
        int const hc = nearestCell(pose.x + c * p.x - s * p.y, map.originX, res);
        int const hr = nearestCell(pose.y + s * p.x + c * p.y, map.originY, res);
        // Stamped after the clearing: with 0.1 m cells the window reaches 0.3 m back along the
        // ray, past the 0.2 m gap, and clearing afterwards would fade it.
        if (cellInside(hc, hr, map.width, map.height)) gridStamp(map, hc, hr, kernel);
    }
}

double bruteForceSearch(GridMap const& map, RobotPose& pose, PointList const& scan, double stepXY, double rangeXY,
                        double stepTheta, double rangeTheta, bool penalize) {
    return gridSearch(map, GridDoubleReader{map}, pose, scan, stepXY, rangeXY, stepTheta, rangeTheta, penalize);
}

double bruteForceSearch(GridMapCompact const& map, RobotPose& pose, PointList const& scan, double stepXY,
                        double rangeXY, double stepTheta, double rangeTheta, bool penalize) {
    GridCompactReader const reader(map);
    return gridSearch(map, reader, pose, scan, stepXY, rangeXY, stepTheta, rangeTheta, penalize);
}

double scanMatching(GridMap const& map, RobotPose& pose, PointList const& scan, bool penalize, double rejectDist,
                    MatchStages const& stages) {
    return gridStages(map, pose, scan, penalize, rejectDist, stages);
}

double scanMatching(GridMapCompact const& map, RobotPose& pose, PointList const& scan, bool penalize, double rejectDist,
                    MatchStages const& stages) {
    return gridStages(map, pose, scan, penalize, rejectDist, stages);
}

double scanMatching(PointList const& reference, PointList const& scan, RobotPose& pose, double resolution,
                    bool penalize, double rejectDist, MatchStages const& stages) {
    if (reference.empty() || scan.empty()) return 0;
    GridMap local;
    // A refused grid returns 0 with the pose untouched; otherwise the local grid lives for this
    // one match.
    if (!gridOfReference(reference, resolution, local)) return 0;
    return scanMatching(local, pose, scan, penalize, rejectDist, stages);
}

// Expects points already in map coordinates and applies no acceptance limit. Four points on cells
// of 0.8, 0.6 and -1 and one outside give 1.4 / 4 = 0.35.
double matchWeight(GridMap const& map, PointList const& points) {
    if (points.empty() || !gridUsable(map)) return 0;
    double sum = 0.0;
    for (auto const& p : points) {
        int const fc = roundedCell((p.x - map.originX) / map.resolution);
        int const fr = roundedCell((p.y - map.originY) / map.resolution);
        if (!(fc >= 0 && fc < map.width && fr >= 0 && fr < map.height)) continue;
        double const v = map.cells[static_cast<size_t>(fr)][static_cast<size_t>(fc)];
        if (v > 0) sum += v;
    }
    return sum / static_cast<double>(points.size());
}

double matchWeight(PointList const& reference, PointList const& scan, RobotPose const& pose, double resolution,
                   double rejectDist) {
    if (reference.empty() || scan.empty()) return 0;
    GridMap local;
    if (!gridOfReference(reference, resolution, local)) return 0;
    // Only the scan is thinned; the grid was built from the full reference.
    PointList const s = rejectDist > 0 ? isolatedPointsReject(scan, rejectDist) : scan;
    if (s.empty()) return 0;
    // The map overload applies no pose, so the scan is moved into the reference's frame first.
    return matchWeight(local, transformFrame(s, pose));
}

}  // namespace yqind_libs
