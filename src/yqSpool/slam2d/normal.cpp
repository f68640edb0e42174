// Neighbourhood normals on PCL's k-d tree, main direction and variety of a point cloud.
#include "yqSpool/slam2d/normal.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <Eigen/SVD>

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/voxel_filter.h"

namespace slam2d {

std::vector<NormalVector> GetNormals(PointCloud const& cloud, int min_neighbors, double radius, int step) {
    std::vector<NormalVector> normals;
    if (cloud.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "点云数据为空,无法计算法向量!!!");
        return normals;
    }
    if (step < 1) {
        // A step of 0 would never leave the sampling loop.
        LogUtils::Echo(LOG_LEVEL_WARN, "法向量采样步长必须至少为1");
        return normals;
    }
    pcl::PointCloud<pcl::PointXYZ>::Ptr pcl_cloud(new pcl::PointCloud<pcl::PointXYZ>);
    pcl_cloud->reserve(cloud.size());
    for (auto const& p : cloud) {
        // With z at 0 for all points, the 3-D radius search becomes a search in the plane.
        pcl_cloud->push_back(pcl::PointXYZ(p.position.x, p.position.y, 0.f));
    }
    pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
    tree.setInputCloud(pcl_cloud);
    std::vector<int> indices;
    std::vector<float> sq_dists;
    for (size_t i = 0; i < cloud.size(); i += static_cast<size_t>(step)) {
        int const found = tree.radiusSearch((*pcl_cloud)[i], radius, indices, sq_dists);
        // The sample point is in the tree and finds itself, so it counts towards min_neighbors.
        // The test for zero keeps a matrix without rows from reaching the mean when min_neighbors
        // is 0 or less.
        if (found <= 0 || found < min_neighbors) {
            continue;
        }
        Eigen::MatrixXd m(found, 2);
        for (int r = 0; r < found; ++r) {
            m(r, 0) = (*pcl_cloud)[indices[r]].x;
            m(r, 1) = (*pcl_cloud)[indices[r]].y;
        }
        Eigen::RowVector2d const mean = m.colwise().mean();
        m.rowwise() -= mean;
        // The scatter matrix is not divided by the count, since scaling it would not change its
        // singular vectors.
        Eigen::Matrix2d const c = m.transpose() * m;
        Eigen::JacobiSVD<Eigen::Matrix2d> svd(c, Eigen::ComputeFullU);
        // Singular values come in descending order, so column 1 is the direction of least spread.
        // Points (-1,0), (0,0), (1,0) give c = diag(2, 0) and a normal of (0,1) or (0,-1).
        Eigen::Vector2d const n = svd.matrixU().col(1);
        normals.emplace_back(n.x(), n.y());
    }
    return normals;
}

double GetMainNormal(PointCloud const& cloud, int min_neighbors, double radius, int step, double bin_size) {
    if (cloud.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "点云数据为空, 无法计算主向量!!!");
        return 0.0;
    }
    // Here step counts points of the thinned cloud, not of the input.
    std::vector<NormalVector> const normals =
        GetNormals(VoxelFilter(cloud, 0.01), min_neighbors, radius, step);
    if (normals.empty()) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "点云法向量计算失败!!!");
        return 0.0;
    }
    return GetMainNormal(normals, bin_size);
}

VarietyResult VarietyScan(PointCloud const& cloud, int min_neighbors, double radius, int step,
                          double bin_size, int min_count, double threshold) {
    if (cloud.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "点云数据为空, 无法评估多样性!!!");
        return VarietyResult{};
    }
    // When no point has enough neighbours, IsVariety is handed an empty list.
    return IsVariety(GetNormals(cloud, min_neighbors, radius, step), bin_size, min_count, threshold);
}

}  // namespace slam2d
