#pragma once
// The plane toolbox of the 3-D sensor extrinsic calibration: voxel thinning, the largest Euclidean
// cluster, the least-squares plane, planar patches grown from random seeds, and the picks of the floor
// and of two walls at right angles, with the central part of a wall. Also the transform of a whole
// cloud and the footprint test of a 2-D point, which the procedure uses while it collects.
//
// Points are Eigen::Vector3d in metres, in the caller's frame. A plane is (a, b, c, d) of
// a*x + b*y + c*z + d = 0 as GetPlane leaves it: (a, b, c, d) of unit length, so the normal is not, and
// its sign is arbitrary; users orient it themselves. Every call stands alone (no state, no lock); the
// cluster search and the plane fit run in single precision. PCL stays inside the source.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"

namespace calibration {
namespace sensor3d {

using Points3 = std::vector<Eigen::Vector3d>;
using Plane = std::array<double, 4>;
using PlaneList = std::vector<std::pair<Plane, Points3>>;
// Gives the seed of the seed draw of SegmentMultiPlanes; empty: one value of the system random device.
using SeedSource = std::function<std::uint32_t()>;

// |a*px + b*py + c*pz + d| / |(a, b, c)|; the normal must not be zero.
double DisPointToPlane(Eigen::Vector3d const& p, Plane const& plane);

// lround(p / resolution) per axis, combined as i*2^42 + j*2^21 + k in wrapping 64-bit arithmetic
// (negative parts borrow from the part above).
std::uint64_t GetVoxelCellIndex(Eigen::Vector3d const& p, float resolution);

// True when -back < x < front and -right < y < left (strict: false on the edge).
bool InShape(algo::RobotShapeRect const& shape, algo::point<double> const& p);

// The transform applied to every point, same order.
Points3 TransformPoints(Points3 const& points, Eigen::Isometry3d const& transform);

// One input point per occupied cell, each point of a cell equally likely (reservoir sampling over a
// Park-Miller generator seeded with 1 on every call: equal input gives equal output), in input order.
// An empty input, or a resolution that is not above 0, gives an empty output.
Points3 VoxelFilterRandomized(Points3 const& points, float resolution);

// Asked now and then during a long step; true: give up.
using StopCheck = std::function<bool()>;

// The points of the largest Euclidean cluster (tolerance 0.2 m, at least 10 points), in float precision
// and input order; empty when there is no such cluster. stop is asked every 256 points the search
// reaches (a dense floor of 50 000 points takes seconds): once it says true the search ends and the
// result is empty.
Points3 ClusterFilter(Points3 const& points, StopCheck const& stop = StopCheck());

// The algebraic least-squares plane of at least 4 points (right singular vector of the smallest singular
// value of the rows (x, y, z, 1)). Fewer than 4 points, or a non-finite point, give (0, 0, 0, 0).
Plane GetPlane(Points3 const& points);

// Thins the points to 1 cm, fits a plane to the 0.2 m neighbourhood (10 points or more) of up to 200
// seeds drawn uniformly (MT19937 seeded from seed_source) and replaces planes by every candidate with
// its inliers (distance below 0.03 m), most inliers first. Nothing found leaves planes as it was.
// Non-finite points are dropped first.
void SegmentMultiPlanes(Points3 const& points, PlaneList& planes, SeedSource const& seed_source = SeedSource());

// The inliers of the first plane below 45 degrees from horizontal (strict), or empty.
void GetHorizontalPlane(PlaneList const& planes, Points3& floor);

// The inliers of the first wall (45 to 90 degrees from horizontal, both included) and of the first later
// wall meeting it at more than 45 and less than 135 degrees; both empty when there is no such pair.
void GetVerticalPlane(PlaneList const& planes, Points3& first, Points3& second);

// Appends the wall points inside the central window of the wall (5 % of its width off each side, 25 %
// of its height off top and bottom, both strict), measured after turning the wall's normal onto x.
void GetValidVerticalPoints(Points3 const& wall, Points3& valid);

}  // namespace sensor3d
}  // namespace calibration
