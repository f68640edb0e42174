/*
 * Normals come from a principal component fit: a k-d tree over a single-precision copy of the
 * points yields each neighbourhood, and the direction in which it spreads least becomes the
 * normal. The tree's result indices are read back against that same copy, and one result list
 * serves the whole loop.
 */
#include "algo/foundation/normal_estimation.h"

#include <Eigen/Core>
#include <Eigen/SVD>
#include <iostream>

#include "algo/foundation/kdtree.h"

YQ_ALGO_BEGIN

void normalEstimation(std::vector<point<double>> const& points, std::vector<point<double>>& normals, int k, double r)
{
    if (k < 1 && r <= 0) {
        std::cout << "Normal estimation failed. Must set 'k' or 'r' to find neighbor." << std::endl;
        return;
    }
    boost::multi_array<float, 2> array = pointlist2KDTreesArray(points);
    KDTree tree(array, true, -1);
    normals.resize(points.size());
    KDTreeResultVector neighbours;
    for (size_t i = 0; i < points.size(); ++i) {
        int const index = static_cast<int>(i);
        if (r > 0)
            tree.r_nearest_around_point(index, 0, static_cast<float>(r), neighbours);
        else
            tree.n_nearest_around_point(index, 0, k, neighbours);
        if (neighbours.size() < 2) {
            normals[i] = point<double>(0, 0);
            continue;
        }
        Eigen::MatrixXd P(static_cast<Eigen::Index>(neighbours.size()), 2);
        for (size_t j = 0; j < neighbours.size(); ++j) {
            P(static_cast<Eigen::Index>(j), 0) = static_cast<double>(array[neighbours[j].index][0]);
            P(static_cast<Eigen::Index>(j), 1) = static_cast<double>(array[neighbours[j].index][1]);
        }
        Eigen::RowVector2d const centroid = P.colwise().mean();
        P.rowwise() -= centroid;
        Eigen::Matrix2d const scatter = P.transpose() * P;
        Eigen::JacobiSVD<Eigen::Matrix2d> svd(scatter, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // Singular values come in descending order, so column 1 of U is the direction of least
        // spread. Neighbours along the x axis give (0, 1) or (0, -1).
        double nx = svd.matrixU()(0, 1);
        double ny = svd.matrixU()(1, 1);
        // A positive dot product means the normal points away from the origin: for the point (0,
        // 2), (0, 1) gives 2 and is flipped.
        if (nx * points[i].x + ny * points[i].y > 0) {
            nx = -nx;
            ny = -ny;
        }
        normals[i] = point<double>(nx, ny);
    }
}

YQ_ALGO_END
