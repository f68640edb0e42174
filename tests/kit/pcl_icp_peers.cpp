/*
 * Runs PCL's ICP one iteration at a time so that the loops here, not PCL, decide the pairing
 * distance and the stop. Each constructor sets up the estimator, target cloud and search tree
 * once, and each fit then swaps in a new source cloud and feeds the pose from one align call into
 * the next as its guess. The pose stays a float 4x4 matrix during the loop and becomes a plane
 * pose again at the end. The two matchers differ in estimator, distance schedule and stop rule,
 * and share the conversion helpers.
 */
#include "kit/pcl_icp_peers.h"

#include "kit/pcl_peer_convert.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/correspondence_rejection_trimmed.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>
#include <pcl/registration/transformation_estimation_point_to_plane.h>
#include <pcl/registration/warp_point_rigid_3d.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace testkit {

namespace {

pcl::PointCloud<pcl::PointNormal>::Ptr peerNormalCloud(std::vector<Vec2> const& points,
                                                       std::vector<Vec2> const* normals) {
    auto cloud = pcl::make_shared<pcl::PointCloud<pcl::PointNormal>>();
    cloud->reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        pcl::PointNormal p;
        p.x = static_cast<float>(points[i].x);
        p.y = static_cast<float>(points[i].y);
        p.z = 0.0f;
        // A null normals pointer, or an index past its end, gives a zero normal. In a target cloud
        // such a point adds nothing to a point-to-plane fit, because the distance along a zero
        // normal is zero.
        Vec2 const n = normals && i < normals->size() ? (*normals)[i] : Vec2{0.0, 0.0};
        p.normal_x = static_cast<float>(n.x);
        p.normal_y = static_cast<float>(n.y);
        p.normal_z = 0.0f;
        p.curvature = 0.0f;
        cloud->push_back(p);
    }
    return cloud;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Trimmed point-to-point

struct PclTrimmedIcp::Impl {
    TrimmedIcpRules rules;
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
    pcl::PointCloud<pcl::PointXYZ> aligned;
};

PclTrimmedIcp::PclTrimmedIcp(std::vector<Vec2> const& reference, TrimmedIcpRules rules)
    : impl_(std::make_unique<Impl>()) {
    impl_->rules = rules;
    auto& icp = impl_->icp;
    icp.setTransformationEstimation(
        pcl::make_shared<pcl::registration::TransformationEstimation2D<pcl::PointXYZ, pcl::PointXYZ>>());
    auto trimmed = pcl::make_shared<pcl::registration::CorrespondenceRejectorTrimmed>();
    // PCL wants the share to keep, so a trimRatio of 0.1 becomes 0.9. The share is taken from the
    // pairs that already passed the distance limit.
    trimmed->setOverlapRatio(static_cast<float>(1.0 - rules.trimRatio));
    icp.addCorrespondenceRejector(trimmed);
    auto const target = peerCloud(reference);
    icp.setInputTarget(target);
    auto tree = pcl::make_shared<pcl::search::KdTree<pcl::PointXYZ>>();
    tree->setInputCloud(target);
    // The true flag tells PCL never to rebuild this tree, which is why it has to be filled with
    // the target beforehand.
    icp.setSearchMethodTarget(tree, true);
    icp.setMaximumIterations(1);
}

PclTrimmedIcp::~PclTrimmedIcp() = default;

Pose2 PclTrimmedIcp::fit(std::vector<Vec2> const& scan, Pose2 const& guess, int* iterations) {
    auto& icp = impl_->icp;
    TrimmedIcpRules const& r = impl_->rules;
    icp.setInputSource(peerCloud(scan));
    Eigen::Matrix4f pose = peerMatrix(guess);
    double gate = r.initialGate;
    int steps = 0, quiet = 0;
    while (steps < r.maxIterations) {
        gate = std::max(gate, r.floorGate);
        // The gate is a squared distance while PCL takes a plain one: the default 0.2 pairs within
        // about 0.447 m at first, and the floor 0.005 within about 0.071 m.
        icp.setMaxCorrespondenceDistance(std::sqrt(gate));
        icp.align(impl_->aligned, pose);
        // PCL's final transformation already includes the guess, so it is the whole new pose and
        // must not be multiplied onto the old one.
        Eigen::Matrix4f const next = icp.getFinalTransformation();
        double const change = peerStepSize(pose, next);
        pose = next;
        ++steps;
        // One larger step sets the count back to zero, so five quiet steps followed by a big one
        // need six more.
        quiet = change < r.minChange ? quiet + 1 : 0;
        if (quiet >= r.quietSteps) break;
        gate *= r.decay;
    }
    if (iterations) *iterations = steps;
    // The heading comes from atan2, so a guess outside -pi to pi returns wrapped: 4.0 comes back
    // near -2.28.
    return peerPose(pose);
}

// ---------------------------------------------------------------------------------------------------
// Point-to-plane

struct PclPlaneIcp::Impl {
    PlaneIcpRules rules;
    pcl::IterativeClosestPoint<pcl::PointNormal, pcl::PointNormal> icp;
    pcl::PointCloud<pcl::PointNormal> aligned;
};

PclPlaneIcp::PclPlaneIcp(std::vector<Vec2> const& reference, std::vector<Vec2> const& normals, PlaneIcpRules rules)
    : impl_(std::make_unique<Impl>()) {
    impl_->rules = rules;
    auto& icp = impl_->icp;
    using Estimate = pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal>;
    auto estimate = pcl::make_shared<Estimate>();
    estimate->setWarpFunction(
        pcl::make_shared<pcl::registration::WarpPointRigid3D<pcl::PointNormal, pcl::PointNormal>>());
    icp.setTransformationEstimation(estimate);
    auto const target = peerNormalCloud(reference, &normals);
    icp.setInputTarget(target);
    auto tree = pcl::make_shared<pcl::search::KdTree<pcl::PointNormal>>();
    tree->setInputCloud(target);
    icp.setSearchMethodTarget(tree, true);
    icp.setMaximumIterations(1);
}

PclPlaneIcp::~PclPlaneIcp() = default;

Pose2 PclPlaneIcp::fit(std::vector<Vec2> const& scan, Pose2 const& guess, int* iterations) {
    auto& icp = impl_->icp;
    PlaneIcpRules const& r = impl_->rules;
    icp.setInputSource(peerNormalCloud(scan, nullptr));
    Eigen::Matrix4f pose = peerMatrix(guess);
    std::deque<Eigen::Matrix4f> history;
    double distance = r.inlierDistance;
    int steps = 0;
    while (steps < r.maxIterations) {
        // The decay comes before the first use: the defaults give 0.27, 0.243 and so on, reaching
        // the 0.05 floor at step 18.
        distance = std::max(distance * r.decay, r.floorDistance);
        icp.setMaxCorrespondenceDistance(distance);
        icp.align(impl_->aligned, pose);
        Eigen::Matrix4f const next = icp.getFinalTransformation();
        double const change = peerStepSize(pose, next);
        pose = next;
        ++steps;
        if (change <= r.minDelta) break;
        // The check precedes the push, since a pose already in the history would match itself and
        // end the fit at once.
        if (peerPoseSeen(history, pose)) break;
        history.push_back(pose);
        if (static_cast<int>(history.size()) > r.history) history.pop_front();
    }
    if (iterations) *iterations = steps;
    return peerPose(pose);
}

}  // namespace testkit
