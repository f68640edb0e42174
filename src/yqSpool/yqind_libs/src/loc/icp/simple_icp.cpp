/*
 * Fits a 2-D scan to a reference point list, starting from a pose that the result overwrites. A
 * build flattens the reference into the matcher chosen by kind, and a fit turns the pose into R
 * and t, runs the matcher and reads the pose back. Build has to come before fit, and the normals
 * belong to the model last built. The free functions run both steps on a temporary object, so they
 * build the model again on each call.
 */
#include "loc/icp/simple_icp.h"

#include <cmath>
#include <iostream>

namespace yqind_libs {

IcpPointToPlane::IcpPointToPlane(double* modelPoints, int modelCount, int dim, bool lazyNormals, float normalRadius2)
    : ::algo::IcpPointToPlane(modelPoints, modelCount, dim, kIcpMinPoints, normalRadius2, lazyNormals) {
    min_delta = 1e-4;
}

namespace {

// Lays the points out as x, y pairs, the row order the matchers read with dim 2: (1, 2), (3, 4)
// becomes 1, 2, 3, 4.
std::vector<double> flatPoints(PointList const& points) {
    std::vector<double> flat;
    flat.reserve(points.size() * 2);
    for (auto const& p : points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    return flat;
}

}  // namespace

void SimpleIcp::build(PointList const& reference, int kind, float normalRadius2) {
    // Comes before the size check, so that a refused reference does not leave the earlier model
    // for the next fit.
    deleteICP();
    if (reference.size() < static_cast<size_t>(kIcpMinPoints)) {
        std::cout << "ERROR: SimpleIcp build failed with point num:" << reference.size() << ", need at least 5 points."
                  << std::endl;
        return;
    }
    icpKind = kind;
    std::vector<double> flat = flatPoints(reference);
    int const n = static_cast<int>(reference.size());
    // A fit pairs the scan with a part of the model (a local map, the map points around a scan): the
    // normals of the model points it never pairs are not estimated.
    if (kind != 0)
        icp = std::make_unique<IcpPointToPlane>(flat.data(), n, 2, true, normalRadius2);
    else
        icp = std::make_unique<IcpPointToPoint>(flat.data(), n, 2);
}

void SimpleIcp::fit(PointList const& scan, RobotPose& pose, double inlierDistance) {
    if (!icp) {
        std::cout << "SimpleIcp fit faild, no kd-tree built yet." << std::endl;
        return;
    }
    std::vector<double> flat = flatPoints(scan);
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double const r[] = {c, -s, s, c};
    double const tv[] = {pose.x, pose.y};
    Matrix R(2, 2, r), t(2, 1, tv);
    fitResidual = icp->fit(flat.data(), static_cast<int>(scan.size()), R, t, inlierDistance);
    // atan2 brings the angle into [-pi, pi], so a start theta of 3.5 comes back as about -2.783
    // even if the fit moves nothing.
    pose = RobotPose(t.rowData[0][0], t.rowData[1][0], std::atan2(R.rowData[1][0], R.rowData[0][0]));
    fittedPose = pose;
}

PointList SimpleIcp::getNormals() const {
    PointList out;
    if (!icp || icpKind != 1) return out;
    auto* const plane = dynamic_cast<IcpPointToPlane*>(icp.get());
    if (!plane || !plane->normals) return out;
    // The matcher was built with lazy normals, so those no fit has used must be estimated before
    // the array is read.
    plane->computeAllNormals();
    int const n = static_cast<int>(plane->model.shape()[0]);
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(plane->normals[2 * i], plane->normals[2 * i + 1]);
    return out;
}

double simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double inlierDistance, int kind,
                 bool usePrior, float normalRadius2) {
    SimpleIcp s;
    s.build(reference, kind, normalRadius2);
    // Set between build and fit, because build creates the matcher that holds the flag.
    if (s.icp) s.icp->use_prior = usePrior;
    s.fit(scan, pose, inlierDistance);
    return s.icp ? s.fitResidual : 0.0;
}

bool simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double& residual, int& inlierCount,
               double inlierDistance, int kind, bool usePrior, float normalRadius2) {
    std::vector<int> inliers;
    return simpleIcp(reference, scan, pose, residual, inlierCount, inliers, inlierDistance, kind, usePrior,
                     normalRadius2);
}

bool simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double& residual, int& inlierCount,
               std::vector<int>& inliers, double inlierDistance, int kind, bool usePrior, float normalRadius2) {
    SimpleIcp s;
    s.build(reference, kind, normalRadius2);
    if (s.icp) s.icp->use_prior = usePrior;
    s.fit(scan, pose, inlierDistance);
    // Without a matcher the pose is unchanged, the residual is 0 and the inlier list is empty. As
    // a perfect fit also gives residual 0, the inlier count tells the two apart.
    residual = s.icp ? s.fitResidual : 0.0;
    inliers = s.icp ? s.icp->active : std::vector<int>();
    inlierCount = static_cast<int>(inliers.size());
    return true;
}

}  // namespace yqind_libs
