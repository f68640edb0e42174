#pragma once
// Point-to-plane ICP: each template point is paired with its nearest model point, the error is
// measured along that model point's normal, and a linearised least-squares problem gives a small
// rotation and translation per step. The normals are estimated once, at construction, from the model
// points within a squared distance of 0.05 of each model point (an isolated point gets (0, 1) in 2-D,
// (0, 0, 1) in 3-D). A matcher built with lazy normals estimates each one the first time a fit pairs a
// template point with its model point (the same values; a fit on a large model pairs few of them):
// `normals` then holds only those until computeAllNormals. With use_prior (2-D only) the step is
// pulled toward the initial translation.
// See Icp for the loop, the refusals and the threading.

#include "algo/foundation/icp_base.h"

YQ_ALGO_BEGIN

class IcpPointToPlane : public Icp {
public:
    // model count x dim doubles from the C allocator, owned; null without a tree. A lazy matcher's
    // rows hold a normal only once estimated (computeAllNormals fills the rest).
    double* normals;
    float normal_radius2{0.05f};

    // normal_radius2: the squared radius of the model neighbourhood each normal is fitted to.
    IcpPointToPlane(double* model_points, int count, int dim, int min_points = 2, float normal_radius2 = 0.05f,
                    bool lazy_normals = false);
    ~IcpPointToPlane() override;

    // A new normals array (null without a tree); neither argument changes the result.
    double* computeNormals(int neighbour_count, double flatness);
    // Fills every normal a lazy matcher has not estimated yet (nothing for an eager one).
    void computeAllNormals();
    // One unit normal (dim values) at `normal` from the listed model points (not empty).
    void computeNormal(KDTreeResultVector const& neighbours, double* normal, double flatness);

    // Solves the normal equations (eps 1e-20); a failed solve or an empty list leaves R and t
    // unchanged and returns 0. Otherwise returns max(|R' - I|, |t'|).
    double fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active) override;
    // Points whose distance to the plane (line) through the nearest model point is below the threshold.
    std::vector<int> getInliers(double* points, int count, Matrix const& R, Matrix const& t,
                                double inlier_distance) override;
    // Mean point-to-plane distance of the listed points.
    double getResidual(double* points, int count, Matrix const& R, Matrix const& t,
                       std::vector<int> const& active) override;

private:
    // The normal of model row m, estimated first when the matcher is lazy.
    double const* normalOf(int m);
    // Per model row, whether its normal is estimated (empty for an eager matcher: all are).
    std::vector<uint8_t> normal_ready_;

    double fitStep2d(double* points, Matrix& R, Matrix& t, std::vector<int> const& active);
    double fitStep3d(double* points, Matrix& R, Matrix& t, std::vector<int> const& active);
};

YQ_ALGO_END
