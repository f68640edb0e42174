#pragma once
// Conversions between the kit's plane poses and points and PCL's clouds and matrices, shared by the PCL
// peers of the tests and benchmarks. Only the kit's PCL units include this header.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

// The rigid motion of a plane pose as PCL's 4x4 matrix.
inline Eigen::Matrix4f peerMatrix(Pose2 const& p) {
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    float const c = static_cast<float>(std::cos(p.theta)), s = static_cast<float>(std::sin(p.theta));
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    m(0, 3) = static_cast<float>(p.x);
    m(1, 3) = static_cast<float>(p.y);
    return m;
}

inline Pose2 peerPose(Eigen::Matrix4f const& m) { return Pose2{m(0, 3), m(1, 3), std::atan2(m(1, 0), m(0, 0))}; }

// Plane points as a PCL cloud at z = 0.
inline pcl::PointCloud<pcl::PointXYZ>::Ptr peerCloud(std::vector<Vec2> const& points) {
    auto cloud = pcl::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    cloud->reserve(points.size());
    for (auto const& p : points)
        cloud->push_back(pcl::PointXYZ(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f));
    return cloud;
}

// Largest of the rotation change's Frobenius norm and the translation change, in the plane.
inline double peerStepSize(Eigen::Matrix4f const& before, Eigen::Matrix4f const& after) {
    Eigen::Matrix4f const step = after * before.inverse();
    double const rotation = (step.topLeftCorner<2, 2>() - Eigen::Matrix2f::Identity()).norm();
    double const move = step.block<2, 1>(0, 3).norm();
    return std::max(rotation, move);
}

// Whether pose is, within 1e-7 in rotation and translation, one of the poses of history (an ICP that
// cycles between poses).
template <class Poses>
bool peerPoseSeen(Poses const& history, Eigen::Matrix4f const& pose) {
    for (auto const& h : history)
        if ((h.template topLeftCorner<2, 2>() - pose.topLeftCorner<2, 2>()).norm() <= 1e-7 &&
            (h.template block<2, 1>(0, 3) - pose.block<2, 1>(0, 3)).norm() <= 1e-7)
            return true;
    return false;
}

}  // namespace testkit
