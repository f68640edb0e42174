// The 3-D sensor calibrations' hot paths beside PCL: the floor found by SegmentMultiPlanes and by PCL's
// RANSAC plane segmentation on the same accumulated cloud (50 rendered clouds of 20,000 points of a
// floor and two walls, sensor 0.8 m high and tilted), with the normal error of each in the counters;
// the randomized voxel filter beside PCL's voxel grid at 1 cm; fixed-noise voxel inserts per second.

#include <benchmark/benchmark.h>

#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/segmentation/sac_segmentation.h>

#include <cmath>

#include "kit/room_cloud_renderer.h"
#include "yqCalibration/fixed_noise_calibration.h"
#include "yqCalibration/sensor_3d_extri_calibration/plane_extraction.h"

namespace {

namespace s3 = calibration::sensor3d;

// 50 clouds of about 20,000 points each, in the robot frame (the sensor's mount exact).
s3::Points3 const& AccumulatedCloud() {
    // Built on the first call and kept for the whole run, so the benchmarks share identical
    // points. Each benchmark fetches the cloud before its timed loop, so rendering never enters a
    // measurement.
    static s3::Points3 const cloud = [] {
        testkit::RoomScene scene;
        scene.floor_min_x = -1.0;
        scene.floor_max_x = 3.0;
        scene.floor_min_y = -2.0;
        scene.floor_max_y = 2.0;
        // A 4 m x 4 m floor at this spacing takes about 16 / 0.035² = 13,000 points and each 4 m x
        // 1 m wall about 3,300, which gives the 20,000 or so per cloud.
        scene.spacing = 0.035;
        scene.walls.push_back({{3.0, -2.0}, {3.0, 2.0}, 1.0});
        scene.walls.push_back({{-1.0, 2.0}, {3.0, 2.0}, 1.0});
        Eigen::Isometry3d const mount = testkit::MountTransform({0.3, 0.0, 0.8, 0.1, 0.05, -0.03});
        s3::Points3 all;
        for (std::uint32_t i = 0; i < 50; ++i) {
            // Rendering and expressing must use the same mount: the tilt then cancels and the true
            // floor normal is the z axis, which NormalErrorDeg relies on.
            auto const frame = testkit::ExpressWithMount(testkit::RenderSensorCloud(scene, mount, 0.005, i), mount);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        return all;
    }();
    return cloud;
}

// Angle in degrees between the normal (a, b, c) and the z axis. Dividing by the length lets
// callers pass unnormalized coefficients, and fabs makes an upward and a downward normal equal.
// The min keeps a ratio rounded just above 1 from turning acos into NaN. For example (0, 0.1, -1)
// has length 1.005, ratio 0.995 and an error of 5.7 degrees.
double NormalErrorDeg(double a, double b, double c) {
    double const n = std::sqrt(a * a + b * b + c * c);
    return std::acos(std::min(1.0, std::fabs(c) / n)) * 57.295779513082;
}

void BM_SegmentMultiPlanesFloor(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    double error = 0.0;
    for (auto _ : state) {
        // Declared inside the loop so that each pass starts from an empty list.
        s3::PlaneList planes;
        s3::SegmentMultiPlanes(cloud, planes, [] { return 7u; });
        s3::Points3 floor;
        s3::GetHorizontalPlane(planes, floor);
        s3::Plane const p = s3::GetPlane(s3::ClusterFilter(floor));
        error = NormalErrorDeg(p[0], p[1], p[2]);
        benchmark::DoNotOptimize(p);
    }
    state.counters["points"] = static_cast<double>(cloud.size());
    state.counters["normal_error_deg"] = error;
}
// The count is fixed at one, so the reported time is a single sample, not an average.
BENCHMARK(BM_SegmentMultiPlanesFloor)->Unit(benchmark::kMillisecond)->Iterations(1);

// The segmentation alone, without the floor's cluster filter and fit.
void BM_SegmentMultiPlanesOnly(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    std::size_t planes_found = 0;
    for (auto _ : state) {
        s3::PlaneList planes;
        // Same cloud and same constant callable as in BM_SegmentMultiPlanesFloor, so the
        // difference between the two times is roughly the cost of picking, filtering and fitting
        // the floor.
        s3::SegmentMultiPlanes(cloud, planes, [] { return 7u; });
        planes_found = planes.size();
    }
    state.counters["planes"] = static_cast<double>(planes_found);
}
BENCHMARK(BM_SegmentMultiPlanesOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PclRansacFloor(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    pcl::PointCloud<pcl::PointXYZ>::Ptr pc(new pcl::PointCloud<pcl::PointXYZ>);
    // PCL needs its own float cloud; it is filled before the loop, so the conversion is not
    // charged to RANSAC.
    for (auto const& p : cloud) pc->push_back(pcl::PointXYZ(float(p.x()), float(p.y()), float(p.z())));
    double error = 0.0;
    for (auto _ : state) {
        // The floor: a plane perpendicular to z within 45 degrees, as the floor pick asks.
        pcl::SACSegmentation<pcl::PointXYZ> seg;
        seg.setModelType(pcl::SACMODEL_PERPENDICULAR_PLANE);
        seg.setMethodType(pcl::SAC_RANSAC);
        seg.setAxis(Eigen::Vector3f(0, 0, 1));
        // 45 degrees in radians. A wall's normal lies 90 degrees from z, so wall planes are
        // refused however many points they hold.
        seg.setEpsAngle(0.785398f);
        seg.setDistanceThreshold(0.03);
        // An upper limit: RANSAC can stop earlier once its confidence target is met.
        seg.setMaxIterations(200);
        pcl::ModelCoefficients coefficients;
        pcl::PointIndices inliers;
        seg.setInputCloud(pc);
        seg.segment(inliers, coefficients);
        // PCL leaves the coefficients empty when it finds no model, so the size is checked before
        // indexing. The first three values are the normal; without a model, error keeps its
        // previous value.
        if (coefficients.values.size() == 4) {
            error = NormalErrorDeg(coefficients.values[0], coefficients.values[1], coefficients.values[2]);
        }
        benchmark::DoNotOptimize(inliers);
    }
    state.counters["points"] = static_cast<double>(cloud.size());
    state.counters["normal_error_deg"] = error;
}
BENCHMARK(BM_PclRansacFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VoxelFilterRandomized(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    std::size_t kept = 0;
    // The filtered cloud is a temporary, so its allocation and release are timed, as they are for
    // the output cloud in BM_PclVoxelGrid.
    for (auto _ : state) kept = s3::VoxelFilterRandomized(cloud, 0.01f).size();
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_VoxelFilterRandomized)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PclVoxelGrid(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    pcl::PointCloud<pcl::PointXYZ>::Ptr pc(new pcl::PointCloud<pcl::PointXYZ>);
    for (auto const& p : cloud) pc->push_back(pcl::PointXYZ(float(p.x()), float(p.y()), float(p.z())));
    std::size_t kept = 0;
    for (auto _ : state) {
        pcl::VoxelGrid<pcl::PointXYZ> grid;
        grid.setInputCloud(pc);
        // The scene spans about 400 x 400 x 100 cells at this leaf size, some 16 million, which
        // fits PCL's 32-bit cell index. A much smaller leaf could overflow it, and PCL would then
        // return the input unfiltered.
        grid.setLeafSize(0.01f, 0.01f, 0.01f);
        pcl::PointCloud<pcl::PointXYZ> out;
        grid.filter(out);
        kept = out.size();
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_PclVoxelGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FixedNoiseInserts(benchmark::State& state) {
    s3::Points3 const& cloud = AccumulatedCloud();
    std::size_t voxels = 0;
    for (auto _ : state) {
        // A fresh table per pass makes every pass pay for growth from empty; its destruction is
        // timed too.
        calibration::FixedNoiseTable table;
        for (auto const& p : cloud) {
            float const x = float(p.x()), y = float(p.y()), z = float(p.z());
            table.emplace(calibration::FixedNoiseVoxelKey(x, y, z, 0.05f), std::array<float, 3>{x, y, z});
        }
        voxels = table.size();
    }
    // Counts insert calls, not distinct voxels: about a million per pass.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
    state.counters["voxels"] = static_cast<double>(voxels);
}
BENCHMARK(BM_FixedNoiseInserts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
