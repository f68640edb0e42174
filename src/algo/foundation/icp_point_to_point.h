#pragma once
// Point-to-point ICP: each template point is paired with its nearest model point and the rigid
// alignment of the paired sets is solved in closed form from the SVD of their cross-covariance. The
// inlier threshold is compared with the SQUARED distance (0.25 keeps points within 0.5). See Icp for
// the loop, the refusals and the threading.

#include "algo/foundation/icp_base.h"

YQ_ALGO_BEGIN

class IcpPointToPoint : public Icp {
public:
    IcpPointToPoint(double* model_points, int count, int dim, int min_points = 2)
        : Icp(model_points, count, dim, min_points) {}
    ~IcpPointToPoint() override;

    // Updates R and t on the left (R = R'*R, t = R'*t + t'); returns max(|R' - I|, |t'|); 0 and no
    // change for an empty list.
    double fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active) override;
    // Points whose squared distance to the nearest model point is below inlier_distance.
    std::vector<int> getInliers(double* points, int count, Matrix const& R, Matrix const& t,
                                double inlier_distance) override;
    // Mean squared nearest-model distance of the listed points.
    double getResidual(double* points, int count, Matrix const& R, Matrix const& t,
                       std::vector<int> const& active) override;

private:
    // The update after the SVD for 2-D points (U and V 2x2, row by row): R and t composed with
    // Rn = V * U^T and the step's size in delta, with the same products and sums as the Matrix
    // operators of the general path (so the same bits), without their temporaries. False, with
    // nothing changed, where Rn is not clearly a rotation (a reflection to undo): the general path
    // takes it then.
    static bool composeStep2d(double const* U, double const* V, double const* mum, double const* mut, Matrix& R,
                              Matrix& t, double& delta);

    double delta_{0.0};
    std::vector<double> pm_, pt_;  // scratch rows of the paired sets, reused between steps
    // The pairs the last inlier search wrote into pm_ and pt_ (2-D points on the buckets): the step
    // takes them as they are when it runs in the same pass on the same list, since it would pair and
    // sum the same values in the same order.
    ListedPairs listed_pairs_;
    std::vector<int> listed_;    // the list they belong to
    uint64_t listed_serial_{0};  // and the pass
};

YQ_ALGO_END
