// Plane toolbox of the 3-D sensor extrinsics: voxels, clusters, plane fit, segmentation, floor and walls.

#include "yqCalibration/sensor_3d_extri_calibration/plane_extraction.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>

#include "yqCalibration/CalibrationLog.h"

namespace calibration {
namespace sensor3d {
namespace {

// Finds planes in a point cloud and picks the floor or a pair of walls from them.
// SegmentMultiPlanes thins the cloud, fits a plane around random seed points and gathers each
// plane's inliers, sorted by size. GetHorizontalPlane and GetVerticalPlane depend on that order,
// since they take the first entries that suit. ClusterFilter and GetValidVerticalPoints then strip
// stray points and borders from a chosen plane. GetPlane serves both the segmentation and the
// later refits, and its normal has no fixed sign, so its users orient it themselves where that
// matters.
constexpr double kPlaneQuarterPi = 0.785398163397448;  // pi / 4
constexpr double kPlaneHalfPi = 1.570796326794897;     // pi / 2
constexpr float kSegmentResolution = 0.01f;            // m
constexpr int kSegmentSeeds = 200;
constexpr float kSegmentRadius = 0.2f;  // m
constexpr int kSegmentMinNeighbours = 10;
constexpr double kInlierDistance = 0.03;   // m
constexpr double kClusterTolerance = 0.2;  // m
constexpr int kClusterMinSize = 10;

bool PlaneFinite(Eigen::Vector3d const& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// Unit normal turned upwards (z >= 0), and its angle to the vertical in [0, pi/2].
Eigen::Vector3d OrientedPlaneNormal(Plane const& plane) {
    Eigen::Vector3d n(plane[0], plane[1], plane[2]);
    // The test leaves an all-zero plane, GetPlane's answer when it cannot fit, at zero instead of
    // turning it into NaN.
    if (n.squaredNorm() > 0.0) n /= n.norm();
    if (n.z() < 0.0) n = -n;
    return n;
}

// atan2 of the sine and cosine parts stays accurate near 0, where acos of the dot product would
// lose digits or leave its domain through rounding.
double AngleToVertical(Eigen::Vector3d const& n) {
    Eigen::Vector3d const up(0.0, 0.0, 1.0);
    return std::atan2(n.cross(up).norm(), n.dot(up));
}

// State of one voxel during sampling: how many points have fallen into it so far, and the index of
// the one currently kept.
struct VoxelCellRecord {
    std::uint64_t count;
    std::size_t chosen;
};

// Keeps the order of the points, so an index found in the PCL cloud also addresses the source
// list. Coordinates are narrowed to float.
pcl::PointCloud<pcl::PointXYZ>::Ptr ToPclCloud(Points3 const& points) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->reserve(points.size());
    for (auto const& p : points) {
        cloud->push_back(
            pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
    }
    return cloud;
}

}  // namespace

// The division is needed because GetPlane scales all four coefficients to unit length, not the
// normal alone. For (0, 0, 1, -2) / sqrt(5) and a point at z = 2.5 it turns 0.2236 into the true
// 0.5. An all-zero plane gives NaN, which fails the inlier test.
double DisPointToPlane(Eigen::Vector3d const& p, Plane const& plane) {
    return std::fabs(plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3]) /
           std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
}

// Rounding to nearest centres the cells on multiples of the resolution. At 0.01 the point (0.02,
// 0.01, 0.03) falls into cell (2, 1, 3), with the key 2 * 2^42 + 2^21 + 3. Negative indices wrap
// modulo 2^64 and still give distinct keys while y and z stay within 2^20 cells of zero, about 10
// km at this resolution. Coordinates must be finite, which SegmentMultiPlanes ensures by filtering
// first.
std::uint64_t GetVoxelCellIndex(Eigen::Vector3d const& p, float resolution) {
    double const r = static_cast<double>(resolution);
    auto const i = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(p.x() / r)));
    auto const j = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(p.y() / r)));
    auto const k = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(p.z() / r)));
    return i * (std::uint64_t(1) << 42) + j * (std::uint64_t(1) << 21) + k;
}

// The four extents are distances from the origin to each side. The comparisons are strict, so a
// point exactly on the outline is outside.
bool InShape(algo::RobotShapeRect const& shape, algo::point<double> const& p) {
    return -shape.back < p.x && p.x < shape.front && -shape.right < p.y && p.y < shape.left;
}

Points3 TransformPoints(Points3 const& points, Eigen::Isometry3d const& transform) {
    Points3 out;
    out.reserve(points.size());
    for (auto const& p : points) out.push_back(transform * p);
    return out;
}

Points3 VoxelFilterRandomized(Points3 const& points, float resolution) {
    // The negated comparison also turns away a NaN resolution.
    if (points.empty() || !(resolution > 0.0f)) return Points3();
    std::unordered_map<std::uint64_t, VoxelCellRecord> cells;
    cells.reserve(points.size());
    // The fixed seed makes the choice repeatable for the same input on the same library.
    std::minstd_rand0 generator(1);  // Park-Miller: 16807, modulus 2^31 - 1
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto const inserted = cells.emplace(GetVoxelCellIndex(points[i], resolution), VoxelCellRecord{1, i});
        if (inserted.second) continue;
        VoxelCellRecord& cell = inserted.first->second;
        ++cell.count;
        // Reservoir sampling: the n-th point of a cell replaces the kept one with probability 1/n,
        // which leaves each point of the cell equally likely without storing them. The third
        // point, for instance, wins when the draw from 1 to 3 gives 3.
        std::uniform_int_distribution<std::uint64_t> draw(1, cell.count);
        if (draw(generator) == cell.count) cell.chosen = i;
    }
    // Hash map order is unspecified; marking the chosen points and walking the input again gives
    // the output in input order.
    std::vector<bool> marked(points.size(), false);
    for (auto const& cell : cells) marked[cell.second.chosen] = true;
    Points3 out;
    out.reserve(cells.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (marked[i]) out.push_back(points[i]);
    }
    return out;
}

// Returns the largest group of points linked by steps of up to 0.2 m. Points 0.15 m apart in a row
// form one cluster however long the row is, while a 0.25 m gap splits it. The result is empty when
// no group has 10 points or when stop fires, so a caller must ask its own flag to tell the two
// apart.
Points3 ClusterFilter(Points3 const& points, StopCheck const& stop) {
    if (points.empty()) return Points3();
    pcl::PointCloud<pcl::PointXYZ>::Ptr const cloud = ToPclCloud(points);
    pcl::search::KdTree<pcl::PointXYZ> tree;
    tree.setInputCloud(cloud);
    // Region growing over the tolerance: every point reached joins its seed's cluster.
    std::vector<int> cluster_of(cloud->size(), -1);
    std::vector<int> neighbours;
    std::vector<float> distances;
    std::vector<int> frontier;
    std::size_t best_size = 0;
    int best = -1;
    std::size_t reached = 0;
    int cluster = 0;
    for (std::size_t seed = 0; seed < cloud->size(); ++seed) {
        if (cluster_of[seed] >= 0) continue;
        cluster_of[seed] = cluster;
        frontier.assign(1, static_cast<int>(seed));
        std::size_t size = 0;
        while (!frontier.empty()) {
            int const index = frontier.back();
            frontier.pop_back();
            ++size;
            // The stop check is asked once per 256 points over all clusters, which keeps its cost
            // low next to the radius searches.
            if ((++reached & 0xff) == 0 && stop && stop()) return Points3();
            tree.radiusSearch((*cloud)[static_cast<std::size_t>(index)], kClusterTolerance, neighbours, distances);
            for (int n : neighbours) {
                if (cluster_of[static_cast<std::size_t>(n)] >= 0) continue;
                // Points are marked when queued, not when taken out, so none enters the frontier
                // twice and size stays a true count.
                cluster_of[static_cast<std::size_t>(n)] = cluster;
                frontier.push_back(n);
            }
        }
        // The strict comparison lets the earlier of two equally large clusters win.
        if (size >= static_cast<std::size_t>(kClusterMinSize) && size > best_size) {
            best_size = size;
            best = cluster;
        }
        ++cluster;
    }
    if (best < 0) return Points3();
    Points3 out;
    out.reserve(best_size);
    for (std::size_t i = 0; i < cloud->size(); ++i) {
        if (cluster_of[i] != best) continue;
        pcl::PointXYZ const& p = (*cloud)[i];
        out.emplace_back(p.x, p.y, p.z);
    }
    return out;
}

Plane GetPlane(Points3 const& points) {
    // The thin V has min(rows, 4) columns, so with fewer than four points the column read below
    // would not exist.
    if (points.size() < 4) return Plane{0.0, 0.0, 0.0, 0.0};
    Eigen::MatrixXf rows(static_cast<Eigen::Index>(points.size()), 4);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!PlaneFinite(points[i])) return Plane{0.0, 0.0, 0.0, 0.0};
        auto const r = static_cast<Eigen::Index>(i);
        rows(r, 0) = static_cast<float>(points[i].x());
        rows(r, 1) = static_cast<float>(points[i].y());
        rows(r, 2) = static_cast<float>(points[i].z());
        rows(r, 3) = 1.0f;
    }
    Eigen::JacobiSVD<Eigen::MatrixXf> const svd(rows, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // Singular values come in descending order, so the last column is the unit 4-vector (a, b, c,
    // d) with the smallest sum of squared a*x + b*y + c*z + d over the points. Its sign is
    // arbitrary.
    Eigen::Vector4f const v = svd.matrixV().col(3);
    return Plane{v(0), v(1), v(2), v(3)};
}

// The output is replaced only at the end; if no finite point or no usable seed is found, planes
// keeps what it held. The solves pass in an empty list and take an empty one afterwards as
// failure.
void SegmentMultiPlanes(Points3 const& points, PlaneList& planes, SeedSource const& seed_source) {
    Points3 finite;
    finite.reserve(points.size());
    for (auto const& p : points) {
        if (PlaneFinite(p)) finite.push_back(p);
    }
    if (finite.empty()) return;
    Points3 const thinned = VoxelFilterRandomized(finite, kSegmentResolution);
    std::uint32_t seed = 0;
    if (seed_source) {
        seed = seed_source();
    } else {
        std::random_device device("default");
        seed = device();
    }
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> draw(0, thinned.size() - 1);
    // The set drops repeated draws, so there may be fewer than 200 seeds, and a small cloud does
    // not fit the same neighbourhood twice.
    std::set<std::size_t> seeds;
    for (int i = 0; i < kSegmentSeeds; ++i) seeds.insert(draw(generator));

    pcl::PointCloud<pcl::PointXYZ>::Ptr const cloud = ToPclCloud(thinned);
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(cloud);
    std::vector<Plane> candidates;
    std::vector<int> indices;
    std::vector<float> distances;
    for (std::size_t seed_index : seeds) {
        indices.clear();
        distances.clear();
        // The final 0 sets no limit on the number of neighbours. The seed counts among those
        // found, so nine others suffice.
        int const found = tree.radiusSearch((*cloud)[seed_index], kSegmentRadius, indices, distances, 0);
        if (found < kSegmentMinNeighbours) continue;
        Points3 neighbourhood;
        neighbourhood.reserve(indices.size());
        for (int index : indices) neighbourhood.push_back(thinned[static_cast<std::size_t>(index)]);
        candidates.push_back(GetPlane(neighbourhood));
    }
    if (candidates.empty()) return;
    PlaneList result;
    result.reserve(candidates.size());
    for (Plane const& plane : candidates) {
        // Inliers come from the whole thinned cloud, not just the neighbourhood, and are not
        // removed afterwards. A point can belong to several planes, and one real surface usually
        // shows up many times with nearly equal fits.
        Points3 inliers;
        for (auto const& p : thinned) {
            if (DisPointToPlane(p, plane) < kInlierDistance) inliers.push_back(p);
        }
        result.emplace_back(plane, std::move(inliers));
    }
    std::sort(result.begin(), result.end(),
              [](auto const& a, auto const& b) { return a.second.size() > b.second.size(); });
    planes = std::move(result);
}

void GetHorizontalPlane(PlaneList const& planes, Points3& floor) {
    floor.clear();
    for (auto const& entry : planes) {
        // The first match is the plane with the most inliers among those tilted less than 45
        // degrees. Height plays no part in the choice, so a large table top or ceiling would
        // qualify as well.
        if (AngleToVertical(OrientedPlaneNormal(entry.first)) < kPlaneQuarterPi) {
            floor = entry.second;
            return;
        }
    }
}

void GetVerticalPlane(PlaneList const& planes, Points3& first, Points3& second) {
    first.clear();
    second.clear();
    PlaneList::value_type const* reference = nullptr;
    Eigen::Vector3d reference_normal;
    for (auto const& entry : planes) {
        Eigen::Vector3d const n = OrientedPlaneNormal(entry.first);
        double const theta = AngleToVertical(n);
        if (theta < kPlaneQuarterPi || theta > kPlaneHalfPi) continue;
        // The largest steep plane becomes the reference and is never exchanged; if nothing stands
        // across it, both outputs stay empty.
        if (reference == nullptr) {
            reference = &entry;
            reference_normal = Eigen::Vector3d(entry.first[0], entry.first[1], entry.first[2]);
            if (reference_normal.squaredNorm() > 0.0) reference_normal /= reference_normal.norm();
            continue;
        }
        // The reference normal keeps its fitted sign while n is turned upwards. That does no harm,
        // as flipping one of them changes phi to pi - phi, equally far from pi / 2. Another fit of
        // the same wall gives phi near 0 or pi and is passed over; a wall at right angles gives
        // about pi / 2.
        double const phi = std::atan2(reference_normal.cross(n).norm(), reference_normal.dot(n));
        if (std::fabs(phi - kPlaneHalfPi) < kPlaneQuarterPi) {
            first = reference->second;
            second = entry.second;
            return;
        }
    }
}

void GetValidVerticalPoints(Points3 const& wall, Points3& valid) {
    if (wall.empty()) return;
    Plane const plane = GetPlane(wall);
    Eigen::Vector3d n(plane[0], plane[1], plane[2]);
    if (n.x() < 0.0) n = -n;
    std::ostringstream line;
    line << "normal: " << n.x() << " " << n.y() << " " << n.z();
    CalibLog(common::info, line.str());

    // Turning the wall's normal onto the X axis makes y and z the coordinates within the wall, so
    // its borders can be cut by plain ranges whatever way it faces.
    Eigen::Vector3d const x_axis(1.0, 0.0, 0.0);
    Eigen::Vector3d axis = n.cross(x_axis);
    double const length = axis.norm();
    if (length > 0.0) axis /= length;
    double const angle = std::atan2(length, n.dot(x_axis));
    line.str("");
    line << "rotation_angle: " << angle << ", rotation_axis: " << axis.x() << " " << axis.y() << " " << axis.z();
    CalibLog(common::info, line.str());
    Eigen::Quaterniond q(std::cos(angle / 2.0), axis.x() * std::sin(angle / 2.0), axis.y() * std::sin(angle / 2.0),
                         axis.z() * std::sin(angle / 2.0));
    q.normalize();
    line.str("");
    line << "delta_q: " << q.w() << " " << q.x() << " " << q.y() << " " << q.z();
    CalibLog(common::info, line.str());

    Points3 rotated;
    rotated.reserve(wall.size());
    double min_y = std::numeric_limits<double>::max(), max_y = std::numeric_limits<double>::lowest();
    double min_z = min_y, max_z = max_y;
    for (auto const& p : wall) {
        rotated.push_back(q * p);
        min_y = std::min(min_y, rotated.back().y());
        max_y = std::max(max_y, rotated.back().y());
        min_z = std::min(min_z, rotated.back().z());
        max_z = std::max(max_z, rotated.back().z());
    }
    // Cuts 5 % of the width at each side and 25 % of the height at top and bottom. A wall spanning
    // 0 to 2 in y and 0 to 1 in z keeps 0.1 to 1.9 and 0.25 to 0.75.
    double const margin_y = (max_y - min_y) * 0.5 * 0.1;
    double const margin_z = (max_z - min_z) * 0.5 * 0.5;
    line.str("");
    // The logged minima and maxima are the limits after the cut, and the range values are the
    // margins, not the wall's extent.
    line << "min_y: " << min_y + margin_y << ", max_y: " << max_y - margin_y << ", range_y: " << margin_y
         << ", min_z: " << min_z + margin_z << ", max_z: " << max_z - margin_z << ", range_z: " << margin_z;
    CalibLog(common::info, line.str());
    for (std::size_t i = 0; i < wall.size(); ++i) {
        Eigen::Vector3d const& r = rotated[i];
        if (min_y + margin_y < r.y() && r.y() < max_y - margin_y && min_z + margin_z < r.z() &&
            r.z() < max_z - margin_z) {
            // The point is taken from the input, not the turned copy, so the result stays in the
            // robot frame.
            valid.push_back(wall[i]);
        }
    }
}

}  // namespace sensor3d
}  // namespace calibration
