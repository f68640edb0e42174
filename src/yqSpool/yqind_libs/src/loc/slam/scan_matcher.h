#pragma once
// The scan-matcher unit: scans turned into evidence on a GridMap or GridMapCompact, the exhaustive
// (brute-force) search for the pose at which a scan fits such a map best, the mean support of points
// on a map, and point-set registration with the robust ICP (loc/icp/robust_icp.h).
//
// A scan is a PointList in the robot frame; a point p seen from pose P lands at P (+) p. Occupancy on
// a GridMap: -1 unknown, 0..1 likelihood of an obstacle. Cells outside a grid are never read or
// written.
//
// Map updates: the end-point update splats a 7 x 7 Gaussian kernel (sigma 0.05 m over the distance
// between cell centres) around each hit cell (truncating cell rule), never lowering a cell. The ray
// cast walks each ray 0.2 m beyond the hit, blending cells 5 % toward 0, or toward the Gaussian of
// their distance to the hit for the last 10 cells; unknown cells take the target at once; the walk
// stops at the grid's edge. The ray-Gaussian update clears each ray up to 0.2 m short of the hit (at
// most 9.8 m long, nearest cell rule) and then splats the hit. Points at range 0 (no return) are
// skipped by both ray updates. The ray-Gaussian kernels are kept per resolution, each built once
// (thread-safely) and shared by the whole process.
//
// Search: one stage tries every heading offset -rangeTheta .. +rangeTheta and every position offset
// -rangeXY .. +rangeXY in both axes, the offsets taken by integer index (so the window is symmetric);
// a candidate scores the mean over all points of their (nearest) cells' non-negative values, lowered
// by 15 d^2 (d < 0.1 m) or 3 d - 0.15 when penalised. Only a score strictly above 0.4 is accepted; the
// first best candidate wins (order heading, x, y) and the pose moves to it, heading normalised.
// Otherwise the stage returns 0 and leaves the pose. A step that is not positive and finite, or a
// stage of more than 100,000,000 candidates, is refused with a line and scores 0.
//
// Bad input: non-finite points fall outside every grid and count as unsupported points; reference
// grids of more than 16,777,216 cells are refused with a line. Stateless apart from the kernel table;
// updates change their map in place (one writer), searches only read.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

using MatchStages = std::vector<std::vector<double>>;

// The map becomes trunc(size / resolution) squared cells of -1 centred on the pose's position. A size
// or resolution that is not positive and finite, or more than 16,777,216 cells, is refused with a line
// and leaves an empty map.
void initMap(GridMap& map, RobotPose const& pose, double size, double resolution);
// model 0 end point, 1 ray cast, 2 ray Gaussian; any other model changes nothing.
void updateMap(GridMap& map, RobotPose const& pose, PointList const& scan, int model);
// model 0 end point; any other model changes nothing.
void updateMap(GridMapCompact& map, RobotPose const& pose, PointList const& scan, int model);
void updateMapEndPoint(GridMap& map, RobotPose const& pose, PointList const& scan);
// On coded bytes: a window cell decoded below the kernel value takes its code (round(k * 252)); codes
// 253 and 254 are never changed, 255 (unknown) always is.
void updateMapEndPoint(GridMapCompact& map, RobotPose const& pose, PointList const& scan);
void updateMapRaycast(GridMap& map, RobotPose const& pose, PointList const& scan);
void updateMapRayGaussian(GridMap& map, RobotPose const& pose, PointList const& scan);

// One search stage (see above); the compact twin reads decoded cells, skipping 255.
double bruteForceSearch(GridMap const& map, RobotPose& pose, PointList const& scan, double stepXY, double rangeXY,
                        double stepTheta, double rangeTheta, bool penalize);
double bruteForceSearch(GridMapCompact const& map, RobotPose& pose, PointList const& scan, double stepXY,
                        double rangeXY, double stepTheta, double rangeTheta, bool penalize);
// The scan thinned by isolatedPointsReject(rejectDist) when rejectDist > 0, then one stage per row of
// four values (step, range, heading step, heading range). When the list is empty or its first row does
// not hold four values, the default stages (0.1 m / 0.5 m / 2 deg / 14 deg, then 0.03 m / 0.15 m /
// 0.5 deg / 3 deg) run, and a non-empty list prints "ERROR [ScanMatching]: Set match params, but not
// valid. Use default params.". A later row of another length ends the stages with a line. Returns the
// last stage's score.
double scanMatching(GridMap const& map, RobotPose& pose, PointList const& scan, bool penalize, double rejectDist,
                    MatchStages const& stages);
double scanMatching(GridMapCompact const& map, RobotPose& pose, PointList const& scan, bool penalize, double rejectDist,
                    MatchStages const& stages);
// Against a grid of the reference's bounding box (cells 0, the reference splatted at the origin pose);
// 0 when either list is empty.
double scanMatching(PointList const& reference, PointList const& scan, RobotPose& pose, double resolution,
                    bool penalize, double rejectDist, MatchStages const& stages);

// Mean over all points (map coordinates) of their nearest cells' positive values; 0 for no points.
double matchWeight(GridMap const& map, PointList const& points);
// The scan (thinned when rejectDist > 0) at pose against the reference's grid as above.
double matchWeight(PointList const& reference, PointList const& scan, RobotPose const& pose, double resolution,
                   double rejectDist);

// Aligns scan (robot frame) to reference from pose with a RobustIcp (100 iterations, change 1e-5,
// first pairing distance 0.2 squared, 10 % trimmed). True, with the pose replaced by the result
// (heading atan2 of the rotation), when the residual is at most 0.1; false with the pose unchanged
// otherwise, and for an empty list.
bool registrationICP(PointList const& reference, PointList const& scan, RobotPose& pose);

}  // namespace yqind_libs
