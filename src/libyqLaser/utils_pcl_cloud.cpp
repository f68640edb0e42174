// Point-cloud utilities: ground removal, planes, filters, down-sampling, range images, PCD files.

#include <pcl/ModelCoefficients.h>
#include <pcl/PointIndices.h>
#include <pcl/filters/extract_indices.h>
#include <pcl/filters/passthrough.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/uniform_sampling.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/range_image/range_image.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/segmentation/sac_segmentation.h>

#include <Eigen/Geometry>

#include <cmath>
#include <iostream>

#include "libyqLaser/utils_pcl.h"

namespace algo {
namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// A failed write shows up only on standard error; the savePointCloud() functions return nothing,
// so their callers cannot tell.
void writePcd(Cloud const& cloud, std::string const& path) {
    pcl::PCDWriter writer;
    if (writer.writeBinary(path, cloud) != 0) std::cerr << "algo::savePointCloud: cannot write " << path << std::endl;
}

}  // namespace

float getRefineMatrix(double lower, double upper, std::shared_ptr<pcl::ModelCoefficients> plane, Eigen::Matrix3f& R) {
    // Set before any test, so that every path that finds no usable tilt leaves R as the identity
    // and not as the caller's old value.
    R = Eigen::Matrix3f::Identity();
    if (!plane || plane->values.size() < 3) return 0.0f;
    float const a = plane->values[0];
    float const b = plane->values[1];
    // The cross product of (a, b, c) and +z: for a unit normal its length is the sine of the tilt.
    // Normal (0.1, 0, 0.995) gives axis (0, -0.1, 0) and an angle of about 0.1 rad.
    Eigen::Vector3f const axis(b, -a, 0.0f);
    float const norm = axis.norm();
    float const angle = std::asin(norm);
    // The norm test keeps the division below from dividing by zero when `lower` is negative and
    // the plane is already level. A norm above 1 makes asin() return NaN; both comparisons then
    // fail, R stays the identity and the NaN is returned.
    if (lower < angle && angle < upper && norm > 0.0f) {
        R = Eigen::AngleAxisf(angle, axis / norm).toRotationMatrix();
    }
    return angle;
}

CloudPtr eliminateGound(CloudPtr const& cloud, float nearLimit, float farLimit) {
    auto out = std::make_shared<Cloud>();
    if (!cloud) return out;
    out->points.reserve(cloud->points.size());
    for (auto const& p : cloud->points) {
        // With nearLimit 0.05 and farLimit 0.2, a point at x = 1.5, z = 0.1 is kept and one at x =
        // 2.5, z = 0.1 is dropped. A NaN height fails either comparison and is dropped.
        if (std::fabs(p.x) < 2.0f ? p.z > nearLimit : p.z > farLimit) out->points.push_back(p);
    }
    return out;
}

void eliminateGound(CloudPtr const& cloud, float nearLimit, float farLimit, Eigen::Vector3f pivot, Eigen::Matrix3f R,
                    CloudPtr& out) {
    // Replaced before the null test, so the caller's old cloud never survives. `cloud` is a
    // reference: it must not be the same variable as `out`, or the input would be replaced too.
    out = std::make_shared<Cloud>();
    if (!cloud) return;
    out->points.reserve(cloud->points.size());
    for (auto const& p : cloud->points) {
        Eigen::Vector3f const q = R * (p.getVector3fMap() - pivot) + pivot;
        // The limit is chosen by the levelled x with its sign: a point at x = -5 is held to
        // nearLimit here, whereas the unlevelled form, which takes |x|, holds it to farLimit.
        if (q.x() < 2.0f ? q.z() > nearLimit : q.z() > farLimit) out->points.emplace_back(q.x(), q.y(), q.z());
    }
}

void extractPlane(CloudPtr const& cloud, CloudPtr& plane, CloudPtr& other,
                  std::shared_ptr<pcl::ModelCoefficients>& coefficients, double threshold) {
    // All four pointers are dereferenced or filled below; if one is null, nothing is touched.
    if (!cloud || !plane || !other || !coefficients) return;
    pcl::SACSegmentation<pcl::PointXYZ> seg;
    // After the sampling has picked a plane, its coefficients are refitted to the inliers instead
    // of staying those of the three sampled points.
    seg.setOptimizeCoefficients(true);
    seg.setModelType(pcl::SACMODEL_PLANE);
    seg.setMethodType(pcl::SAC_MLESAC);
    seg.setDistanceThreshold(threshold);
    seg.setMaxIterations(50);
    seg.setProbability(0.99);
    auto inliers = std::make_shared<pcl::PointIndices>();
    seg.setInputCloud(cloud);
    seg.segment(*inliers, *coefficients);
    pcl::ExtractIndices<pcl::PointXYZ> extract;
    extract.setInputCloud(cloud);
    extract.setIndices(inliers);
    extract.setNegative(false);
    extract.filter(*plane);
    // The same index list is used with the choice inverted, so each input point lands in exactly
    // one of `plane` and `other`.
    extract.setNegative(true);
    extract.filter(*other);
}

void staticFilter(CloudPtr const& cloud, CloudPtr& out, int neighbours, double factor) {
    if (!cloud || !out) return;
    pcl::StatisticalOutlierRemoval<pcl::PointXYZ> f;
    f.setInputCloud(cloud);
    f.setMeanK(neighbours);
    // A point is dropped when its mean distance to its neighbours exceeds the cloud's mean of that
    // value plus factor times its standard deviation: mean 0.05, deviation 0.01 and factor 2 give
    // a limit of 0.07.
    f.setStddevMulThresh(factor);
    f.filter(*out);
}

void radiusFilter(CloudPtr const& cloud, CloudPtr& out, double radius, int minNeighbours) {
    if (!cloud || !out) return;
    pcl::RadiusOutlierRemoval<pcl::PointXYZ> f;
    f.setInputCloud(cloud);
    f.setRadiusSearch(radius);
    // Unlike staticFilter(), this limit is absolute, so sparse distant regions of a lidar cloud
    // thin out sooner than dense near ones.
    f.setMinNeighborsInRadius(minNeighbours);
    f.filter(*out);
}

bool splitPoint2TwoPart(CloudPtr const& cloud, CloudPtr& inside, CloudPtr& outside, std::string field, float lower,
                        float upper) {
    // Tested before the pointers, so a wrong field name is reported even for a null cloud; a null
    // pointer returns false without a message.
    if (field != "x" && field != "y" && field != "z") {
        std::cerr << "algo::splitPoint2TwoPart: Unable to find field name in point type. Only x, y or z make sense."
                  << std::endl;
        return false;
    }
    if (!cloud || !inside || !outside) return false;
    pcl::PassThrough<pcl::PointXYZ> pass;
    pass.setInputCloud(cloud);
    pass.setFilterFieldName(field);
    pass.setFilterLimits(lower, upper);
    pass.setNegative(false);
    pass.filter(*inside);
    // Only the negation changes between the two runs, so both use the same limits. PassThrough
    // drops non-finite points in either run, so the two outputs together can hold fewer points
    // than the input.
    pass.setNegative(true);
    pass.filter(*outside);
    return true;
}

void downSampling(CloudPtr const& cloud, CloudPtr& out, float leaf) {
    downSampling(cloud, out, std::vector<float>{leaf, leaf, leaf});
}

void downSampling(CloudPtr const& cloud, CloudPtr& out, std::vector<float> leaves) {
    // Tested before the pointers and before any indexing, since leaves[0] to leaves[2] are read
    // unchecked below.
    if (leaves.size() < 3) {
        std::cerr << "algo::downSampling: three leaf sizes needed, " << leaves.size() << " given" << std::endl;
        return;
    }
    if (!cloud || !out) return;
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(cloud);
    grid.setLeafSize(leaves[0], leaves[1], leaves[2]);
    // Each occupied voxel yields the centroid of its points, so the output points need not occur
    // in the input; directDownSampling() picks existing points instead.
    grid.filter(*out);
}

void directDownSampling(CloudPtr const& cloud, CloudPtr& out, float radius) {
    if (!cloud || !out) return;
    pcl::UniformSampling<pcl::PointXYZ> sampling;
    sampling.setInputCloud(cloud);
    sampling.setRadiusSearch(radius);
    sampling.filter(*out);
}

pcl::RangeImage convert2DepthImage(CloudPtr const& cloud) {
    pcl::RangeImage image;
    // The empty image has no columns, so convert2LaserItem() turns it into an item without points.
    if (!cloud) return image;
    float const resolution = static_cast<float>(M_PI / 180.0);
    image.createFromPointCloud(*cloud, resolution, resolution, static_cast<float>(2.0 * M_PI),
                               static_cast<float>(M_PI), Eigen::Affine3f::Identity(), pcl::RangeImage::LASER_FRAME,
                               0.0f, 0.1f, 0);
    return image;
}

std::shared_ptr<LaserItem> convert2LaserItem(pcl::RangeImage const& image) {
    auto item = std::make_shared<LaserItem>();
    item->location = 1;
    item->timestamp = 0;
    item->extra = {0.0, 0.0, 0.0};
    for (std::uint32_t col = 0; col < image.width; ++col) {
        pcl::PointWithRange const* best = nullptr;
        for (std::uint32_t row = 0; row < image.height; ++row) {
            pcl::PointWithRange const& p = image.points[row * image.width + col];
            // Unobserved cells carry a range of minus infinity, which would win every minimum. A
            // column of -inf, 3.2, 2.7, inf must give 2.7.
            if (!std::isfinite(p.range)) continue;
            if (best == nullptr || p.range < best->range) best = &p;
        }
        // The nearest point is picked by its 3-D range, but only x and y are kept, so the column's
        // height information ends here.
        if (best != nullptr) item->scan.emplace_back(static_cast<double>(best->x), static_cast<double>(best->y));
    }
    return item;
}

void savePointCloud(std::shared_ptr<LaserItem> const& item, std::string path) {
    if (!item || item->scan.empty()) return;
    Cloud cloud;
    cloud.points.reserve(item->scan.size());
    for (auto const& p : item->scan) cloud.points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
    // Filling `points` directly leaves width and height at 0; the writer needs them to match the
    // number of points.
    cloud.width = static_cast<std::uint32_t>(cloud.points.size());
    cloud.height = 1;
    writePcd(cloud, path);
}

void savePointCloud(CloudPtr const& cloud, std::string path) {
    if (!cloud || cloud->points.empty()) return;
    // Clouds from eliminateGound() arrive like this: 500 points with width and height 0 give 0 !=
    // 500 and are written as 500 x 1. The copy keeps the caller's cloud unchanged.
    if (cloud->width * cloud->height != cloud->points.size()) {
        // The writer needs a consistent layout: an unorganised list of its points.
        Cloud copy = *cloud;
        copy.width = static_cast<std::uint32_t>(copy.points.size());
        copy.height = 1;
        writePcd(copy, path);
        return;
    }
    writePcd(*cloud, path);
}

void savePointCloud(PointCloudItem const& item, std::string path) { savePointCloud(item.cloud, std::move(path)); }

void outPointCloud(CloudPtr const& cloud, double xLimit) {
    if (cloud) {
        for (auto const& p : cloud->points) {
            if (p.x < xLimit) std::cout << p.x << " " << p.y << " " << p.z << ", ";
        }
    }
    // Outside the null test, so each call ends exactly one line, even when nothing was printed.
    std::cout << std::endl;
}

}  // namespace algo
