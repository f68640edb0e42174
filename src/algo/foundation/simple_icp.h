#pragma once
// The one-call face of the ICP family for 2-D point lists: build a point-to-point (type 0) or
// point-to-plane (any other type) ICP over a reference list, align a scan to it from an initial pose,
// and hand back the refined pose with the residual and, on request, the inliers.
//
// Refusals (all messages on standard output, nothing thrown): a reference of fewer than 2 points
// builds no ICP and a later fit leaves the pose unchanged; a scan of fewer than 2 points is refused by
// the ICP, so the position stays and only the angle is normalised.
// Threading: a SimpleIcp serves one thread at a time; the simpleIcp functions use a local object and
// may run on several threads at once.

#include <memory>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/icp_base.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class SimpleIcp {
public:
    std::unique_ptr<Icp> icp;
    double residual = 0.0;
    int type = 0;

    SimpleIcp() = default;
    ~SimpleIcp();
    SimpleIcp(SimpleIcp const&) = delete;
    SimpleIcp& operator=(SimpleIcp const&) = delete;

    void deleteICP();
    // Replaces the ICP by one over `reference` (type 0 point-to-point, otherwise point-to-plane).
    void build(std::vector<point<double>> const& reference, int type);
    // Aligns scan to the reference from pose; writes the result into pose and residual.
    void fit(std::vector<point<double>> const& scan, orientedpoint<double, double>& pose, double inlier_distance);
    // Model normals of a point-to-plane ICP built with type exactly 1; empty otherwise.
    std::vector<point<double>> getNormals() const;
};

// Returns the residual (0 when no ICP could be built).
double simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                 orientedpoint<double, double>& pose, double inlier_distance, int type, bool prior);
// Also reports the number of inliers of the last step; always true.
bool simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
               orientedpoint<double, double>& pose, double& residual, int& inliers, double inlier_distance,
               int type, bool prior);
// Also reports the inlier indices (positions in scan); always true.
bool simpleIcp(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
               orientedpoint<double, double>& pose, double& residual, int& inliers, std::vector<int>& indices,
               double inlier_distance, int type, bool prior);

YQ_ALGO_END
