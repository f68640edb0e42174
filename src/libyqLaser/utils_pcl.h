#pragma once
// Point-cloud utilities of the lidar library: the mounting transforms of 3-D sensors (the 4x4 rigid
// transform from a sensor's own frame to the robot frame), ground removal and the rotation that levels
// a fitted ground plane, plane extraction, outlier filters, down-sampling, splitting by a coordinate
// range, range images and laser items, PCD files and a debug print. The cloud functions are exported
// by the lidar library. Pure functions without shared state; any thread. PCL is only forward-declared
// here (the functions are built in utils_pcl_cloud.cpp).
//
// Output clouds ("out" below) must already point to an object, which the function fills, except in the
// second eliminateGound form, which replaces its output pointer.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/point_cloud_item.h"

namespace pcl {
struct ModelCoefficients;
class RangeImage;
}  // namespace pcl

#define YQ_LASER_API __attribute__((visibility("default")))

namespace algo {

// T = [R | (x, y, z)] with R = q0 * q1 * q2, qi the rotation by angles[i] (radians) about the axis of
// code axes[i] (0 = x, 1 = y, 2 = z); the translation is not rotated. For type "camera" the result is
// T * C, where C turns a camera's z axis to x, its x axis to -y and its y axis to -z; any other type
// gives T. An axis code other than 0, 1 or 2 makes that rotation the identity and is reported on
// standard error.
Eigen::Matrix4d fromCameraInstall(double x, double y, double z, std::array<double, 3> angles,
                                  std::array<int, 3> axes, std::string type);

// [Ry(pitch) | (x, y, z)] * C, with C as above.
Eigen::Matrix4d fromCameraInstall(double x, double y, double z, double pitch);

using CloudPtr = std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>>;

// The tilt of a plane with normal (a, b, c) = its first three coefficients: angle = asin(|(b, −a, 0)|).
// R becomes the rotation by that angle about (b, −a, 0) when lower < angle < upper, else the identity
// (for a unit normal with c > 0 the rotation turns it onto +z). Returns the angle.
YQ_LASER_API float getRefineMatrix(double lower, double upper, std::shared_ptr<pcl::ModelCoefficients> plane,
                                   Eigen::Matrix3f& R);
// A new cloud of the points above the ground, in input order: z > nearLimit where |x| < 2.0, else
// z > farLimit. Only the point list is filled (width and height stay 0). A null input gives an empty cloud.
YQ_LASER_API CloudPtr eliminateGound(CloudPtr const& cloud, float nearLimit, float farLimit);
// `out` is replaced by a new cloud of the levelled points q = R (p − pivot) + pivot kept where q.x < 2.0
// and q.z > nearLimit, or q.x >= 2.0 and q.z > farLimit (width and height 0).
YQ_LASER_API void eliminateGound(CloudPtr const& cloud, float nearLimit, float farLimit, Eigen::Vector3f pivot,
                                 Eigen::Matrix3f R, CloudPtr& out);
// The plane found by MLESAC (threshold in m, 50 iterations, probability 0.99, coefficients optimised):
// its coefficients, its inliers in `plane` and every other point in `other`.
YQ_LASER_API void extractPlane(CloudPtr const& cloud, CloudPtr& plane, CloudPtr& other,
                               std::shared_ptr<pcl::ModelCoefficients>& coefficients, double threshold);
// Statistical outlier removal (k neighbours, deviation factor).
YQ_LASER_API void staticFilter(CloudPtr const& cloud, CloudPtr& out, int neighbours, double factor);
// Radius outlier removal (at least `minNeighbours` within `radius`).
YQ_LASER_API void radiusFilter(CloudPtr const& cloud, CloudPtr& out, double radius, int minNeighbours);
// Points with `field` ("x", "y" or "z") in [lower, upper] into `inside`, the others into `outside`;
// false (outputs untouched, a line on standard error) for another field name.
YQ_LASER_API bool splitPoint2TwoPart(CloudPtr const& cloud, CloudPtr& inside, CloudPtr& outside,
                                     std::string field, float lower, float upper);
// Voxel grid with leaf (leaf, leaf, leaf).
YQ_LASER_API void downSampling(CloudPtr const& cloud, CloudPtr& out, float leaf);
// Voxel grid with leaf (leaves[0], leaves[1], leaves[2]); with fewer than three sizes a line goes to
// standard error and `out` stays untouched.
YQ_LASER_API void downSampling(CloudPtr const& cloud, CloudPtr& out, std::vector<float> leaves);
// Uniform sampling with the search radius.
YQ_LASER_API void directDownSampling(CloudPtr const& cloud, CloudPtr& out, float radius);
// A range image of 1° resolution over 360° × 180° seen from the origin (laser frame, no noise,
// minimum range 0.1 m, no border).
YQ_LASER_API pcl::RangeImage convert2DepthImage(CloudPtr const& cloud);
// Per image column the point of the smallest finite range (the first row wins ties), as a laser item
// (location 1, time stamp 0, no intensities); columns without a finite range give nothing.
YQ_LASER_API std::shared_ptr<LaserItem> convert2LaserItem(pcl::RangeImage const& image);
// Binary PCD files at exactly `path`; empty inputs write nothing. A scan becomes the points (x, y, 0).
// A file that cannot be written is reported on standard error.
YQ_LASER_API void savePointCloud(std::shared_ptr<LaserItem> const& item, std::string path);
YQ_LASER_API void savePointCloud(CloudPtr const& cloud, std::string path);
YQ_LASER_API void savePointCloud(PointCloudItem const& item, std::string path);
// Prints "x y z, " for every point with x < xLimit on one line of standard output.
YQ_LASER_API void outPointCloud(CloudPtr const& cloud, double xLimit);

}  // namespace algo
