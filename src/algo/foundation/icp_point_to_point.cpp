#include "algo/foundation/icp_point_to_point.h"

#include <algorithm>

YQ_ALGO_BEGIN

IcpPointToPoint::~IcpPointToPoint() = default;

double IcpPointToPoint::fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active_)
{
    size_t const n = active_.size();
    if (n == 0) return 0;
    beginPass(points, count, R, t);
    int const d = dim;
    pm_.resize(n * static_cast<size_t>(d));
    pt_.resize(n * static_cast<size_t>(d));
    double q[3];
    float qf[3];
    // The pairs and, in the same pass, their sums (each over the points in order, as a pass of its own
    // would add them).
    double mum[3] = {0, 0, 0}, mut[3] = {0, 0, 0};
    for (size_t k = 0; k < n; ++k) {
        float s;
        int const m = matchOf(points, active_[k], q, qf, s);
        for (int a = 0; a < d; ++a) {
            double const vm = static_cast<double>(model[m][a]), vt = static_cast<double>(qf[a]);
            pm_[k * d + a] = vm;
            pt_[k * d + a] = vt;
            mum[a] += vm;
            mut[a] += vt;
        }
    }
    for (int a = 0; a < d; ++a) {
        mum[a] /= static_cast<double>(n);
        mut[a] /= static_cast<double>(n);
    }
    // Cross-covariance H = (Pt - 1*mut)^T * (Pm - 1*mum), accumulated over the points in order.
    Matrix H(d, d);
    if (d == 2) {
        // The four sums in one pass, each still over the points in order (so each is the sum below to
        // the last bit); independent of one another, their additions overlap.
        double h00 = 0.0, h01 = 0.0, h10 = 0.0, h11 = 0.0;
        for (size_t k = 0; k < n; ++k) {
            double const t0 = pt_[2 * k] - mut[0], t1 = pt_[2 * k + 1] - mut[1];
            double const m0 = pm_[2 * k] - mum[0], m1 = pm_[2 * k + 1] - mum[1];
            h00 += t0 * m0;
            h01 += t0 * m1;
            h10 += t1 * m0;
            h11 += t1 * m1;
        }
        H.values[0][0] = h00;
        H.values[0][1] = h01;
        H.values[1][0] = h10;
        H.values[1][1] = h11;
    } else {
        for (int a = 0; a < d; ++a)
            for (int b = 0; b < d; ++b) {
                double sum = 0.0;
                for (size_t k = 0; k < n; ++k) sum += (pt_[k * d + a] - mut[a]) * (pm_[k * d + b] - mum[b]);
                H.values[a][b] = sum;
            }
    }
    Matrix U, W, V;
    H.svd(U, W, V);
    Matrix Rn = V * ~U;
    double const det = Rn.det();
    if (det < 0) {
        Matrix D = Matrix::eye(d);
        D.values[d - 1][d - 1] = det;
        Rn = V * D * ~U;
    }
    Matrix muM(d, 1, mum), muT(d, 1, mut);
    Matrix tn = muM - Rn * muT;
    R = Rn * R;
    t = Rn * t + tn;
    return std::max((Rn - Matrix::eye(d)).l2norm(), tn.l2norm());
}

std::vector<int> IcpPointToPoint::getInliers(double* points, int count, Matrix const& R, Matrix const& t,
                                             double inlier_distance)
{
    std::vector<int> inliers;
    inliers.reserve(static_cast<size_t>(std::max(count, 0)));
    beginPass(points, count, R, t);
    double q[3];
    float qf[3];
    for (int i = 0; i < count; ++i) {
        float s;
        if (matchBelow(points, i, inlier_distance, q, qf, s) < 0) continue;
        if (s < inlier_distance) inliers.push_back(i);
    }
    return inliers;
}

double IcpPointToPoint::getResidual(double* points, int count, Matrix const& R, Matrix const& t,
                                    std::vector<int> const& active_)
{
    if (active_.empty()) return 0;
    beginPass(points, count, R, t);
    double sum = 0.0;
    double q[3];
    float qf[3];
    for (int i : active_) {
        float s;
        matchOf(points, i, q, qf, s);
        sum += s;
    }
    return sum / static_cast<double>(active_.size());
}

YQ_ALGO_END
