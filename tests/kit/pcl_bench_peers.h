#pragma once
// PCL's side of the scan-matching benchmarks, behind a narrow header so that PCL's templates are
// compiled once, here, instead of in every benchmark. Each entry does exactly what the benchmark did
// with PCL itself: objects build their PCL cloud or tree in the constructor (outside a timed loop), the
// methods and free functions are the timed step (a cloud built inside a function is built inside the
// timed loop, as before). PCL's headers stay inside pcl_bench_peers.cpp.
//
// Points are 2-D (PCL's z = 0); a pose maps a scan point p to R(theta) * p + (x, y).
// Threading: one call at a time per object; separate objects are independent.

#include <cstddef>
#include <memory>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

// A pcl::PointCloud<pcl::PointXYZ> of the points (float, z = 0), built in the constructor.
class PclCloud2D {
public:
    explicit PclCloud2D(std::vector<Vec2> const& points);
    ~PclCloud2D();
    PclCloud2D(PclCloud2D const&) = delete;
    PclCloud2D& operator=(PclCloud2D const&) = delete;

    std::size_t size() const;

    struct Impl;
    Impl const& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// pcl::KdTreeFLANN<pcl::PointXYZ> (unsorted results) over a cloud, built in the constructor; the
// output buffers of the queries are kept in the object (allocated once).
class PclKdTree2D {
public:
    explicit PclKdTree2D(PclCloud2D const& cloud);
    ~PclKdTree2D();
    PclKdTree2D(PclKdTree2D const&) = delete;
    PclKdTree2D& operator=(PclKdTree2D const&) = delete;

    // The cloud the tree was built on (its address), for the benchmark's DoNotOptimize.
    void const* inputCloud() const;
    // Sizes the kept output buffers for k neighbours.
    void prepare(int k);
    // nearestKSearch of (x, y, 0) for k neighbours into the kept buffers; the first neighbour's index.
    int nearest(float x, float y, int k = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole k-d tree job of the scan benchmark: a fresh pcl::KdTreeFLANN (unsorted) over the cloud,
// then nearestKSearch for k = 1 of every query (row-major x, y pairs); the sum of the found indices.
// The output buffers are the object's (allocated once in the constructor); the tree is built per call.
class PclKdScan {
public:
    PclKdScan();
    ~PclKdScan();
    PclKdScan(PclKdScan const&) = delete;
    PclKdScan& operator=(PclKdScan const&) = delete;

    long run(PclCloud2D const& cloud, std::vector<float> const& queries);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The settings of PCL's own ICP loop; a negative epsilon leaves PCL's default.
struct PclIcpSettings {
    int maxIterations{20};
    double maxCorrespondenceDistance{0.5};
    double transformationEpsilon{1e-8};
    double euclideanFitnessEpsilon{-1.0};
};

// pcl::IterativeClosestPoint<PointXYZ, PointXYZ> (PCL's 3-D SVD estimator, its own loop and stop rule)
// set up and aligned in the call on the given clouds, started from guess; the final transformation as a
// planar pose (x, y and the heading of its rotation).
Pose2 pclIcpAlign(PclCloud2D const& source, PclCloud2D const& target, PclIcpSettings const& settings,
                  Pose2 const& guess = {});

// PCL's point-to-plane ICP (pcl::IterativeClosestPoint<PointNormal, PointNormal> with the point-to-plane
// linear least squares estimator) of the scan onto the model points with the given plane normals (a
// model point whose normal is (0, 0) is left out). PCL solves in 3-D, so both clouds carry a copy at
// z = -1 with vertical normals that pins height, roll and pitch. The clouds are built and aligned in the
// call, from guess; the final transformation as a planar pose.
Pose2 pclPointToPlaneIcp(std::vector<Vec2> const& model, std::vector<Vec2> const& normals,
                         std::vector<Vec2> const& scan, PclIcpSettings const& settings, Pose2 const& guess);

// pclIcpAlign with the clouds built from the points in the call.
Pose2 pclIcpOnPoints(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, PclIcpSettings const& settings,
                     Pose2 const& guess);

// PCL's own ICP loop tracking scans against one map: the map's cloud is built in the constructor (PCL
// builds its tree at the first align and keeps it); align builds the scan's cloud and aligns it from
// guess.
class PclIcpTracker {
public:
    PclIcpTracker(std::vector<Vec2> const& map, PclIcpSettings const& settings);
    ~PclIcpTracker();
    PclIcpTracker(PclIcpTracker const&) = delete;
    PclIcpTracker& operator=(PclIcpTracker const&) = delete;

    Pose2 align(std::vector<Vec2> const& scan, Pose2 const& guess);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// PCL's ICP with its 2-D estimator under the laser odometry's rules: pairing within 0.3 m, at most 12
// iterations, stop when the pose comes within 1 mm and 1 mrad of one of the last 6 or when a step
// (largest of the rotation change's Frobenius norm and the translation change) is at most 1e-4. One
// align call per iteration; the clouds and the target tree are built in the call, the tree once.
Pose2 pclIcpOdometryRules(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, Pose2 const& guess);

// pcl::RadiusOutlierRemoval<PointXYZ> set up and run in the call: the indices of the points with at
// least minNeighbours others within radius.
std::vector<int> pclRadiusKept(PclCloud2D const& cloud, double radius, int minNeighbours);

// pcl::VoxelGrid<PointXYZ> set up and run in the call on the cloud, with the given leaf sizes; the number
// of points it keeps.
std::size_t pclVoxelGridCount(PclCloud2D const& cloud, float leafX, float leafY, float leafZ);

// How pcl::NormalEstimation<PointXYZ, Normal> finds neighbours: PCL's own choice (no search method
// given: it makes an unsorted k-d tree) or a fresh, sorted pcl::search::KdTree given with the view
// point set to the origin.
enum class PclNormalSearch { PclDefault, SortedTreeViewAtOrigin };

// pcl::NormalEstimation set up and run in the call on the cloud, at the given radius; the number of
// normals.
std::size_t pclNormalCount(PclCloud2D const& cloud, double radius, PclNormalSearch search);

// PCL's ICP with its 2-D estimator under the point-to-point rules of algo::simpleIcp: the squared
// pairing gate starts at 0.9 times squaredGate and shrinks by 0.9 per iteration down to 0.05, at most
// 20 iterations, stop when a step (largest of the rotation change's Frobenius norm and the translation
// change) is at most 1e-6 or when the pose repeats one of the last 8 within 1e-7. One align call per
// iteration; the clouds and the target tree are built in the call, the tree once for all iterations.
Pose2 pclIcpSimpleRules(std::vector<Vec2> const& reference, std::vector<Vec2> const& scan, Pose2 const& guess,
                        double squaredGate);

}  // namespace testkit
