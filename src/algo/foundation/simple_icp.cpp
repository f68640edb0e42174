/*
 * Runs ICP on 2-D point lists by flattening them into x, y pairs and by turning a pose into a
 * rotation and a translation before the fit and back afterwards. build has to come before fit,
 * because it creates the ICP that fit, getNormals and the inlier list read. The free functions run
 * that sequence on a local object and copy the results out before it is destroyed.
 */
#include "algo/foundation/simple_icp.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/icp_point_to_plane.h"
#include "algo/foundation/icp_point_to_point.h"

YQ_ALGO_BEGIN

SimpleIcp::~SimpleIcp() { deleteICP(); }

void SimpleIcp::deleteICP() { icp.reset(); }

// The old ICP goes first, so a refused reference leaves none behind rather than the former one;
// type and residual then keep their earlier values.
void SimpleIcp::build(std::vector<point<double>> const& reference, int type_)
{
    deleteICP();
    if (reference.size() < 2) {
        std::cout << "Error: SimpleIcp build failed with point num: " << reference.size() << ", need at least 5 points"
                  << std::endl;
        return;
    }
    type = type_;
    std::vector<double> flat(reference.size() * 2);
    for (size_t i = 0; i < reference.size(); ++i) {
        flat[2 * i] = reference[i].x;
        flat[2 * i + 1] = reference[i].y;
    }
    int const n = static_cast<int>(reference.size());
    if (type == 0)
        icp = std::make_unique<IcpPointToPoint>(flat.data(), n, 2);
    else
        icp = std::make_unique<IcpPointToPlane>(flat.data(), n, 2);
}

void SimpleIcp::fit(std::vector<point<double>> const& scan, orientedpoint<double, double>& pose, double inlier_distance)
{
    if (!icp) {
        std::cout << "SimpleIcp fit faild, no kd-tree built yet" << std::endl;
        return;
    }
    std::vector<double> flat(scan.size() * 2);
    for (size_t i = 0; i < scan.size(); ++i) {
        flat[2 * i] = scan[i].x;
        flat[2 * i + 1] = scan[i].y;
    }
    // r lists the rotation row by row; a heading of pi/2 gives about {0, -1, 1, 0}, which turns
    // (1, 0) into (0, 1).
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double const r[4] = {c, -s, s, c};
    double const tv[2] = {pose.x, pose.y};
    Matrix R(2, 2, r), t(2, 1, tv);
    residual = icp->fit(flat.data(), static_cast<int>(scan.size()), R, t, inlier_distance);
    pose.x = t.values[0][0];
    pose.y = t.values[1][0];
    // The first column of R is (cos, sin), so atan2 recovers the heading in (-pi, pi]: a start of
    // 4 rad with no turn comes back as about -2.283.
    pose.theta = std::atan2(R.values[1][0], R.values[0][0]);
}

std::vector<point<double>> SimpleIcp::getNormals() const
{
    std::vector<point<double>> out;
    if (!icp || type != 1) return out;
    auto const* plane = dynamic_cast<IcpPointToPlane const*>(icp.get());
    if (!plane || !plane->normals) return out;
    size_t const n = plane->model.shape()[0];
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(plane->normals[2 * i], plane->normals[2 * i + 1]);
    return out;
}

double simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                 orientedpoint<double, double>& pose, double inlier_distance, int type, bool prior)
{
    SimpleIcp matcher;
    matcher.build(reference, type);
    // The flag lives in the ICP, so it can be set only once build has made one, and it must be set
    // before fit.
    if (matcher.icp) matcher.icp->use_prior = prior;
    matcher.fit(scan, pose, inlier_distance);
    return matcher.residual;
}

bool simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
               orientedpoint<double, double>& pose, double& residual, int& inliers, double inlier_distance,
               int type, bool prior)
{
    std::vector<int> indices;
    return simpleIcp(reference, scan, pose, residual, inliers, indices, inlier_distance, type, prior);
}

bool simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
               orientedpoint<double, double>& pose, double& residual, int& inliers, std::vector<int>& indices,
               double inlier_distance, int type, bool prior)
{
    SimpleIcp matcher;
    matcher.build(reference, type);
    if (matcher.icp) matcher.icp->use_prior = prior;
    matcher.fit(scan, pose, inlier_distance);
    residual = matcher.residual;
    // After a refused reference the count becomes 0 and the list empty, so nothing of the caller's
    // earlier values remains.
    inliers = matcher.icp ? static_cast<int>(matcher.icp->active.size()) : 0;
    indices = matcher.icp ? matcher.icp->active : std::vector<int>();
    return true;
}

YQ_ALGO_END
