/*
 * Runs PCL's nearest-neighbour search, ICP, filters and normal estimation on plain 2-D points,
 * behind types that keep PCL out of their interface. A PclCloud2D is converted once and then
 * shared by the searches, filters and pclIcpAlign; functions taking point vectors convert on each
 * call. Poses go into ICP through peerMatrix and come out through peerPose. Some fits leave
 * stopping to PCL, while the two "Rules" functions run it one iteration at a time and decide
 * themselves when to stop. The tree and tracker objects keep buffers or ICP state between calls,
 * so one object should not serve two threads at once.
 */
#include "kit/pcl_bench_peers.h"

#include "kit/pcl_peer_convert.h"

#include <pcl/features/normal_3d.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>
#include <pcl/registration/transformation_estimation_point_to_plane_lls.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace testkit {

// ---------------------------------------------------------------------------------------------------
// Clouds and k-d trees

struct PclCloud2D::Impl {
    // A shared pointer: PCL objects given this cloud hold a reference to it instead of copying the
    // points.
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud;
};

PclCloud2D::PclCloud2D(std::vector<Vec2> const& points) : impl_(new Impl{peerCloud(points)}) {}
PclCloud2D::~PclCloud2D() = default;
std::size_t PclCloud2D::size() const { return impl_->cloud->size(); }

struct PclKdTree2D::Impl {
    // `false` turns off the sorting of radius results only. A k-nearest search still lists the
    // closest point first, which nearest() relies on.
    pcl::KdTreeFLANN<pcl::PointXYZ> tree{false};
    pcl::Indices idx = pcl::Indices(1);
    std::vector<float> dist = std::vector<float>(1);
};

PclKdTree2D::PclKdTree2D(PclCloud2D const& cloud) : impl_(new Impl) { impl_->tree.setInputCloud(cloud.impl().cloud); }
PclKdTree2D::~PclKdTree2D() = default;
// A bare address for comparing identity: the tree hands back the very cloud it was given, and
// ownership stays with the shared pointers.
void const* PclKdTree2D::inputCloud() const { return impl_->tree.getInputCloud().get(); }

// Sizes the result buffers ahead, so that a following nearest() with the same k need not grow
// them.
void PclKdTree2D::prepare(int k) {
    impl_->idx.assign(static_cast<std::size_t>(k), 0);
    impl_->dist.assign(static_cast<std::size_t>(k), 0.0f);
}

// Searches for k neighbours but returns only the index of the closest. The cloud must hold a point
// and k be at least 1, since idx[0] is read without a check.
int PclKdTree2D::nearest(float x, float y, int k) {
    impl_->tree.nearestKSearch(pcl::PointXYZ(x, y, 0.0f), k, impl_->idx, impl_->dist);
    return impl_->idx[0];
}

struct PclKdScan::Impl {
    pcl::Indices idx = pcl::Indices(1);
    std::vector<float> dist = std::vector<float>(1);
};

PclKdScan::PclKdScan() : impl_(new Impl) {}
PclKdScan::~PclKdScan() = default;

// Builds a fresh tree on each call, so a run covers construction as well as the searches. Queries
// are x, y pairs; the halved size drops an odd last value, so five floats make two queries.
long PclKdScan::run(PclCloud2D const& cloud, std::vector<float> const& queries) {
    pcl::KdTreeFLANN<pcl::PointXYZ> tree(false);
    tree.setInputCloud(cloud.impl().cloud);
    long sum = 0;
    std::size_t const n = queries.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        tree.nearestKSearch(pcl::PointXYZ(queries[2 * i], queries[2 * i + 1], 0.0f), 1, impl_->idx, impl_->dist);
        // The sum of the indices makes the result depend on every search, and lets two runs be
        // compared by one number.
        sum += impl_->idx[0];
    }
    return sum;
}

// ---------------------------------------------------------------------------------------------------
// ICP

namespace {

// Runs `icp` (its estimation already chosen) from `guess` with the settings' stop rules and gives the
// final transform as a pose.
template <typename Point>
Pose2 alignWithSettings(pcl::IterativeClosestPoint<Point, Point>& icp,
                        typename pcl::PointCloud<Point>::Ptr const& source,
                        typename pcl::PointCloud<Point>::Ptr const& target, PclIcpSettings const& settings,
                        Pose2 const& guess) {
    icp.setInputSource(source);
    icp.setInputTarget(target);
    icp.setMaximumIterations(settings.maxIterations);
    icp.setMaxCorrespondenceDistance(settings.maxCorrespondenceDistance);
    // A negative epsilon means "not set" and leaves PCL's own default in force; zero is passed on.
    if (settings.transformationEpsilon >= 0.0) icp.setTransformationEpsilon(settings.transformationEpsilon);
    if (settings.euclideanFitnessEpsilon >= 0.0) icp.setEuclideanFitnessEpsilon(settings.euclideanFitnessEpsilon);
    pcl::PointCloud<Point> aligned;
    // PCL's final transformation already includes the guess, so it is the whole pose from source
    // to target and needs no composing. The aligned cloud is required by the call and then
    // dropped.
    icp.align(aligned, peerMatrix(guess));
    return peerPose(icp.getFinalTransformation());
}

Pose2 benchPeerAlign(pcl::PointCloud<pcl::PointXYZ>::Ptr const& source,
                     pcl::PointCloud<pcl::PointXYZ>::Ptr const& target, PclIcpSettings const& settings,
                     Pose2 const& guess) {
    // No estimation is set, so PCL's default SVD estimator solves for a full 3-D rigid motion.
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
    return alignWithSettings(icp, source, target, settings, guess);
}

}  // namespace

Pose2 pclIcpAlign(PclCloud2D const& source, PclCloud2D const& target, PclIcpSettings const& settings,
                  Pose2 const& guess) {
    return benchPeerAlign(source.impl().cloud, target.impl().cloud, settings, guess);
}

// Lifts the 2-D problem into two layers, because PCL's point-to-plane estimator solves for six
// unknowns. Points at z = 0 with normals in the plane say nothing about height, roll or pitch,
// which would leave the equations singular. `normals` needs an entry for each model point.
Pose2 pclPointToPlaneIcp(std::vector<Vec2> const& model, std::vector<Vec2> const& normals,
                         std::vector<Vec2> const& scan, PclIcpSettings const& settings, Pose2 const& guess) {
    using NormalCloud = pcl::PointCloud<pcl::PointNormal>;
    auto target = pcl::make_shared<NormalCloud>();
    auto source = pcl::make_shared<NormalCloud>();
    auto put = [](NormalCloud& c, double x, double y, float z, float nx, float ny, float nz) {
        pcl::PointNormal p;
        p.x = static_cast<float>(x);
        p.y = static_cast<float>(y);
        p.z = z;
        p.normal_x = nx;
        p.normal_y = ny;
        p.normal_z = nz;
        c.push_back(p);
    };
    for (std::size_t i = 0; i < model.size(); ++i) {
        // A zero normal marks a point without a usable direction; it is left out of both layers,
        // so they keep the same x and y positions.
        if (normals[i].x == 0.0 && normals[i].y == 0.0) continue;
        put(*target, model[i].x, model[i].y, 0.0f, static_cast<float>(normals[i].x), static_cast<float>(normals[i].y),
            0.0f);
        // The second layer, with normals along z, fixes height, roll and pitch, provided its
        // points are not all on one line. Since both layers share their x and y, a scan point
        // finds its neighbour in its own layer: at 0.2 m offset that one is 0.2 m away, its twin
        // in the other layer 1.02 m.
        put(*target, model[i].x, model[i].y, -1.0f, 0.0f, 0.0f, 1.0f);
    }
    // The scan's normals stay zero, as the estimator uses those of the target only.
    for (auto const& p : scan) {
        put(*source, p.x, p.y, 0.0f, 0.0f, 0.0f, 0.0f);
        put(*source, p.x, p.y, -1.0f, 0.0f, 0.0f, 0.0f);
    }
    pcl::IterativeClosestPoint<pcl::PointNormal, pcl::PointNormal> icp;
    icp.setTransformationEstimation(
        pcl::make_shared<
            pcl::registration::TransformationEstimationPointToPlaneLLS<pcl::PointNormal, pcl::PointNormal>>());
    return alignWithSettings(icp, source, target, settings, guess);
}

Pose2 pclIcpOnPoints(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, PclIcpSettings const& settings,
                     Pose2 const& guess) {
    // The argument order turns round here: the scan is the source and the reference the target, so
    // the pose takes the scan into the reference's frame.
    return benchPeerAlign(peerCloud(scan), peerCloud(reference), settings, guess);
}

struct PclIcpTracker::Impl {
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
};

PclIcpTracker::PclIcpTracker(std::vector<Vec2> const& map, PclIcpSettings const& settings) : impl_(new Impl) {
    auto& icp = impl_->icp;
    // The map is set once. PCL builds its search tree at the first align and keeps it as long as
    // the target is not set again, so later calls pay only for the new scan.
    icp.setInputTarget(peerCloud(map));
    icp.setMaxCorrespondenceDistance(settings.maxCorrespondenceDistance);
    icp.setMaximumIterations(settings.maxIterations);
    if (settings.transformationEpsilon >= 0.0) icp.setTransformationEpsilon(settings.transformationEpsilon);
    if (settings.euclideanFitnessEpsilon >= 0.0) icp.setEuclideanFitnessEpsilon(settings.euclideanFitnessEpsilon);
}

PclIcpTracker::~PclIcpTracker() = default;

// Starts from the guess alone; no pose is carried over from the call before.
Pose2 PclIcpTracker::align(std::vector<Vec2> const& scan, Pose2 const& guess) {
    impl_->icp.setInputSource(peerCloud(scan));
    pcl::PointCloud<pcl::PointXYZ> aligned;
    impl_->icp.align(aligned, peerMatrix(guess));
    return peerPose(impl_->icp.getFinalTransformation());
}

namespace {

// PCL's ICP with its 2-D rigid estimator on the scan against the reference. The target tree is built
// once per fit and kept over the align calls (PCL's documented way to reuse a search tree), as ours is.
void setUpPlaneIcp(pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ>& icp, std::vector<Vec2> const& reference,
                   std::vector<Vec2> const& scan) {
    // Restricts the solution to a shift in the plane and a rotation about z.
    icp.setTransformationEstimation(
        pcl::make_shared<pcl::registration::TransformationEstimation2D<pcl::PointXYZ, pcl::PointXYZ>>());
    auto const target = peerCloud(reference);
    icp.setInputSource(peerCloud(scan));
    icp.setInputTarget(target);
    auto tree = pcl::make_shared<pcl::search::KdTree<pcl::PointXYZ>>();
    // The tree needs its cloud before it is handed over: `true` below tells PCL not to rebuild it,
    // so PCL would not fill it in later.
    tree->setInputCloud(target);
    icp.setSearchMethodTarget(tree, true);
}

}  // namespace

Pose2 pclIcpOdometryRules(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, Pose2 const& guess) {
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
    setUpPlaneIcp(icp, reference, scan);
    icp.setMaxCorrespondenceDistance(0.3);
    // One iteration per align makes each call a single match-and-solve step; the loop feeds the
    // result back as the next guess and applies its own stop rules.
    icp.setMaximumIterations(1);
    Eigen::Matrix4f pose = peerMatrix(guess);
    std::deque<Pose2> recent;
    pcl::PointCloud<pcl::PointXYZ> aligned;
    for (int i = 0; i < 12; ++i) {
        icp.align(aligned, pose);
        Eigen::Matrix4f const next = icp.getFinalTransformation();
        double const change = peerStepSize(pose, next);
        pose = next;
        Pose2 const now = peerPose(pose);
        bool repeated = false;
        // Catches a fit that cycles between a few poses. The previous pose is in the list too, so
        // a step below 1 mm and 0.001 rad also ends the loop. The starting guess is not, so the
        // first step is judged by `change` alone. The atan2 wraps the difference: 3.1414 and
        // -3.1414 are 0.0004 apart.
        for (auto const& q : recent) {
            double const d = now.theta - q.theta;
            if (std::hypot(now.x - q.x, now.y - q.y) < 0.001 && std::fabs(std::atan2(std::sin(d), std::cos(d))) < 0.001)
                repeated = true;
        }
        if (repeated) break;
        recent.push_back(now);
        if (recent.size() > 6) recent.pop_front();
        if (change <= 1e-4) break;
    }
    return peerPose(pose);
}

Pose2 pclIcpSimpleRules(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, Pose2 const& guess,
                        double squaredGate) {
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
    setUpPlaneIcp(icp, reference, scan);
    icp.setMaximumIterations(1);
    Eigen::Matrix4f pose = peerMatrix(guess);
    std::vector<Eigen::Matrix4f> history;
    pcl::PointCloud<pcl::PointXYZ> aligned;
    double gate = squaredGate;
    for (int iter = 0; iter < 20; ++iter) {
        // The gate is a squared distance and shrinks before its first use: from 1.0 the first step
        // matches within sqrt(0.9) = 0.95 m, the twentieth within 0.35 m. It stops at 0.05, about
        // 0.22 m, and a smaller starting value is raised to that.
        gate = std::max(0.05, gate * 0.9);
        icp.setMaxCorrespondenceDistance(std::sqrt(gate));
        icp.align(aligned, pose);
        Eigen::Matrix4f const next = icp.getFinalTransformation();
        double const change = peerStepSize(pose, next);
        pose = next;
        // `pose` has already taken the step, so whichever rule ends the loop, the last step is
        // part of the result.
        if (change <= 1e-6) break;
        if (peerPoseSeen(history, pose)) break;
        history.push_back(pose);
        if (history.size() > 8) history.erase(history.begin());
    }
    return peerPose(pose);
}

// ---------------------------------------------------------------------------------------------------
// Filters and features

std::vector<int> pclRadiusKept(PclCloud2D const& cloud, double radius, int minNeighbours) {
    pcl::RadiusOutlierRemoval<pcl::PointXYZ> ror;
    ror.setInputCloud(cloud.impl().cloud);
    ror.setRadiusSearch(radius);
    ror.setMinNeighborsInRadius(minNeighbours);
    pcl::Indices kept;
    // Given an index vector, the filter returns the positions of the points it keeps, not their
    // coordinates.
    ror.filter(kept);
    return std::vector<int>(kept.begin(), kept.end());
}

std::size_t pclVoxelGridCount(PclCloud2D const& cloud, float leafX, float leafY, float leafZ) {
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(cloud.impl().cloud);
    grid.setLeafSize(leafX, leafY, leafZ);
    pcl::PointCloud<pcl::PointXYZ> out;
    grid.filter(out);
    // VoxelGrid gives one centroid per occupied voxel, so this counts voxels. If the leaves are
    // too small for PCL's integer voxel index, it warns and passes the input through, and the
    // count is that of the points.
    return out.size();
}

std::size_t pclNormalCount(PclCloud2D const& cloud, double radius, PclNormalSearch search) {
    pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> ne;
    ne.setInputCloud(cloud.impl().cloud);
    // Without this PCL picks a search itself, with unsorted results for an unorganised cloud; the
    // tree made here sorts by distance. The explicit viewpoint below replaces the cloud's sensor
    // origin as the side normals are turned towards.
    if (search == PclNormalSearch::SortedTreeViewAtOrigin)
        ne.setSearchMethod(pcl::make_shared<pcl::search::KdTree<pcl::PointXYZ>>());
    ne.setRadiusSearch(radius);
    if (search == PclNormalSearch::SortedTreeViewAtOrigin) ne.setViewPoint(0.0f, 0.0f, 0.0f);
    pcl::PointCloud<pcl::Normal> out;
    ne.compute(out);
    // The output has one entry per input point, with NaN normals where too few neighbours were
    // found, so this is not the number of valid normals.
    return out.size();
}

}  // namespace testkit
