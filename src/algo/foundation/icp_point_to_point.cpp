#include "algo/foundation/icp_point_to_point.h"

#include <algorithm>
#include <cmath>

YQ_ALGO_BEGIN

IcpPointToPoint::~IcpPointToPoint() = default;

namespace {

// sum over k of a[k] * b[k] for two terms, as Matrix's product adds them (from 0.0, in order).
inline double dot2(double a0, double b0, double a1, double b1) {
    double sum = 0.0;
    sum += a0 * b0;
    sum += a1 * b1;
    return sum;
}

}  // namespace

bool IcpPointToPoint::composeStep2d(double const* U, double const* V, double const* mum, double const* mut, Matrix& R,
                                    Matrix& t, double& delta) {
    // Rn = V * U^T, with the products and sums of Matrix's operators, on the stack.
    if (R.rows != 2 || R.cols != 2 || t.rows != 2 || t.cols != 1) return false;
    double const* const u0 = U;
    double const* const u1 = U + 2;
    double const* const v0 = V;
    double const* const v1 = V + 2;
    double const rn00 = dot2(v0[0], u0[0], v0[1], u0[1]);
    double const rn01 = dot2(v0[0], u1[0], v0[1], u1[1]);
    double const rn10 = dot2(v1[0], u0[0], v1[1], u0[1]);
    double const rn11 = dot2(v1[0], u1[0], v1[1], u1[1]);
    // V and U are orthogonal, so the determinant is +1 or -1 to a few ulps: a clear +1 means no
    // reflection to undo (the general path's LU determinant has the same sign then); anything else
    // goes the general way.
    if (!(rn00 * rn11 - rn01 * rn10 > 0.5)) return false;
    // tn = muM - Rn * muT; R = Rn * R; t = Rn * t + tn.
    double const tn0 = mum[0] - dot2(rn00, mut[0], rn01, mut[1]);
    double const tn1 = mum[1] - dot2(rn10, mut[0], rn11, mut[1]);
    double* const r0 = R.values[0];
    double* const r1 = R.values[1];
    double const n00 = dot2(rn00, r0[0], rn01, r1[0]), n01 = dot2(rn00, r0[1], rn01, r1[1]);
    double const n10 = dot2(rn10, r0[0], rn11, r1[0]), n11 = dot2(rn10, r0[1], rn11, r1[1]);
    r0[0] = n00;
    r0[1] = n01;
    r1[0] = n10;
    r1[1] = n11;
    double const t0 = dot2(rn00, t.values[0][0], rn01, t.values[1][0]) + tn0;
    double const t1 = dot2(rn10, t.values[0][0], rn11, t.values[1][0]) + tn1;
    t.values[0][0] = t0;
    t.values[1][0] = t1;
    // max(|Rn - I|, |tn|), each norm summed from 0.0 row by row.
    double const e00 = rn00 - 1.0, e01 = rn01 - 0.0, e10 = rn10 - 0.0, e11 = rn11 - 1.0;
    double nr = 0.0;
    nr += e00 * e00;
    nr += e01 * e01;
    nr += e10 * e10;
    nr += e11 * e11;
    double nt = 0.0;
    nt += tn0 * tn0;
    nt += tn1 * tn1;
    delta = std::max(std::sqrt(nr), std::sqrt(nt));
    return true;
}

double IcpPointToPoint::fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active_)
{
    size_t const n = active_.size();
    if (n == 0) return 0;
    beginPass(points, count, R, t);
    int const d = dim;
    // The pairs of the inlier search of this pass, where this is its list.
    bool const listed = listed_pairs_.filled && d == 2 && listed_serial_ == passSerial() && listed_.size() == n &&
                        std::equal(listed_.begin(), listed_.end(), active_.begin()) && pm_.size() >= 2 * n &&
                        pt_.size() >= 2 * n;
    listed_pairs_.filled = false;  // pm_ and pt_ are written below or by the next search
    if (!listed) {
        pm_.resize(n * static_cast<size_t>(d));
        pt_.resize(n * static_cast<size_t>(d));
    }
    double q[3];
    float qf[3];
    // The pairs and, in the same pass, their sums (each over the points in order, as a pass of its own
    // would add them).
    double mum[3] = {0, 0, 0}, mut[3] = {0, 0, 0};
    if (listed) {
        mum[0] = listed_pairs_.sum_m[0];
        mum[1] = listed_pairs_.sum_m[1];
        mut[0] = listed_pairs_.sum_t[0];
        mut[1] = listed_pairs_.sum_t[1];
    } else if (d == 2) {
        // The same pairs and sums with the model's rows read in place (the model is one block, row by
        // row).
        float const* const rows = model.data();
        for (size_t k = 0; k < n; ++k) {
            float s;
            int const m = matchOfKnown2d(points, active_[k], q, qf, s);
            double const vm0 = static_cast<double>(rows[2 * static_cast<size_t>(m)]);
            double const vm1 = static_cast<double>(rows[2 * static_cast<size_t>(m) + 1]);
            double const vt0 = static_cast<double>(qf[0]), vt1 = static_cast<double>(qf[1]);
            pm_[2 * k] = vm0;
            pt_[2 * k] = vt0;
            pm_[2 * k + 1] = vm1;
            pt_[2 * k + 1] = vt1;
            mum[0] += vm0;
            mut[0] += vt0;
            mum[1] += vm1;
            mut[1] += vt1;
        }
    }
    for (size_t k = 0; k < n && d != 2; ++k) {
        float s;
        int const m = matchOfKnown(points, active_[k], q, qf, s);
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
    // Cross-covariance H = (Pt - 1*mut)^T * (Pm - 1*mum), accumulated over the points in order. In 2-D
    // its storage is taken only where the step on the stack below is refused.
    Matrix H;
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
        // The decomposition and the update on the stack; the general path below only where Rn is not
        // clearly a rotation.
        double const hv[4] = {h00, h01, h10, h11};
        double u[4], w[2], v[4];
        Matrix::svd2x2(hv, u, w, v);
        if (composeStep2d(u, v, mum, mut, R, t, delta_)) return delta_;
        H = Matrix(d, d, hv);
    } else {
        H = Matrix(d, d);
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
    size_t const room = 2 * static_cast<size_t>(std::max(count, 0));
    if (pm_.size() < room) pm_.resize(room);
    if (pt_.size() < room) pt_.resize(room);
    listed_pairs_.pm = pm_.data();
    listed_pairs_.pt = pt_.data();
    matchesBelow(points, count, inlier_distance, inliers, &listed_pairs_);
    if (listed_pairs_.filled) {
        listed_ = inliers;
        listed_serial_ = passSerial();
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
