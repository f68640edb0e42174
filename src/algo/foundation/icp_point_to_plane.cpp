/*
 * Fits template points to a model by shrinking their offsets along the normals of the matched
 * model points, so a point may slide along a surface without cost. Inlier search, residual and fit
 * step share one path: beginPass sets the pose for the pass, matchOf pairs a point with a model
 * row, and normalOf supplies that row's normal. The fit step turns the pairs into small linear
 * equations, solves them and composes the result onto R and t. Normals live in one malloc block,
 * filled at construction or on first use.
 */
#include "algo/foundation/icp_point_to_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

YQ_ALGO_BEGIN

IcpPointToPlane::IcpPointToPlane(double* model_points, int count, int dim_, int min_points_, float normal_radius2_,
                                 bool lazy_normals)
    : Icp(model_points, count, dim_, min_points_), normals(nullptr), normal_radius2(normal_radius2_) {
    // Without a tree this branch is taken even for a lazy matcher: computeNormals then returns
    // null and normal_ready_ stays empty.
    if (!lazy_normals || !kd_tree) {
        normals = computeNormals(10, 5.0);
        return;
    }
    size_t const n = model.shape()[0];
    // The rows start uninitialised; a row may be read once its flag in normal_ready_ is 1, which
    // normalOf ensures.
    normals = static_cast<double*>(std::malloc(sizeof(double) * n * static_cast<size_t>(dim)));
    normal_ready_.assign(n, 0);
}

double const* IcpPointToPlane::normalOf(int m) {
    double* const normal = normals + static_cast<size_t>(m) * dim;
    // An empty flag vector marks an eager matcher, whose rows are already filled. For a lazy one
    // this call writes to normals and normal_ready_, so even getInliers and getResidual change the
    // object.
    if (!normal_ready_.empty() && !normal_ready_[static_cast<size_t>(m)]) {
        KDTreeResultVector neighbours;
        kd_tree->r_nearest_around_point(m, 0, normal_radius2, neighbours);
        computeNormal(neighbours, normal, 5.0);
        normal_ready_[static_cast<size_t>(m)] = 1;
    }
    return normal;
}

void IcpPointToPlane::computeAllNormals() {
    for (size_t m = 0; m < normal_ready_.size(); ++m) normalOf(static_cast<int>(m));
}

IcpPointToPlane::~IcpPointToPlane() { std::free(normals); }

double* IcpPointToPlane::computeNormals(int /*neighbour_count*/, double flatness)
{
    if (!kd_tree) return nullptr;
    int const n = static_cast<int>(model.shape()[0]);
    // Comes from malloc because the destructor releases normals with free.
    auto* out = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(n) * dim));
    KDTreeResultVector neighbours;
    for (int i = 0; i < n; ++i) {
        // A window of 0 excludes no neighbour, so point i finds itself at distance 0 and the list
        // that computeNormal divides by is not empty.
        kd_tree->r_nearest_around_point(i, 0, normal_radius2, neighbours);
        computeNormal(neighbours, out + static_cast<size_t>(i) * dim, flatness);
    }
    return out;
}

void IcpPointToPlane::computeNormal(KDTreeResultVector const& neighbours, double* normal, double /*flatness*/)
{
    size_t const k = neighbours.size();
    int const d = dim;
    double mu[3] = {0, 0, 0};
    for (size_t j = 0; j < k; ++j)
        for (int a = 0; a < d; ++a) mu[a] += static_cast<double>(model[neighbours[j].index][a]);
    for (int a = 0; a < d; ++a) mu[a] /= static_cast<double>(k);
    // H is the scatter of the neighbours about their mean, not divided by k: scaling would change
    // the singular values but not the directions.
    Matrix H(d, d);
    for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b) {
            double sum = 0.0;
            for (size_t j = 0; j < k; ++j) {
                int const idx = neighbours[j].index;
                sum += (static_cast<double>(model[idx][a]) - mu[a]) * (static_cast<double>(model[idx][b]) - mu[b]);
            }
            H.values[a][b] = sum;
        }
    Matrix U, W, V;
    H.svd(U, W, V);
    // The last column of U is the direction of least spread. For neighbours along the x axis that
    // is (0, 1) up to sign, and callers tolerate either sign.
    for (int a = 0; a < d; ++a) normal[a] = U.values[a][d - 1];
}

std::vector<int> IcpPointToPlane::getInliers(double* points, int count, Matrix const& R, Matrix const& t,
                                             double inlier_distance)
{
    std::vector<int> inliers;
    beginPass(points, count, R, t);
    double q[3];
    float qf[3];
    for (int i = 0; i < count; ++i) {
        float s;
        int const m = matchOf(points, i, q, qf, s);
        double const* n = normalOf(m);
        double dist = 0.0;
        for (int a = 0; a < dim; ++a) dist += (q[a] - static_cast<double>(model[m][a])) * n[a];
        // The threshold is a plain distance, not squared. A point offset by (0.3, 0.04) from its
        // match with normal (0, 1) has dist 0.04 and passes a threshold of 0.05.
        if (std::fabs(dist) < inlier_distance) inliers.push_back(i);
    }
    return inliers;
}

double IcpPointToPlane::getResidual(double* points, int count, Matrix const& R, Matrix const& t,
                                    std::vector<int> const& active_)
{
    if (active_.empty()) return 0;
    beginPass(points, count, R, t);
    double sum = 0.0;
    double q[3];
    float qf[3];
    for (int i : active_) {
        float s;
        int const m = matchOf(points, i, q, qf, s);
        double const* n = normalOf(m);
        double dist = 0.0;
        for (int a = 0; a < dim; ++a) dist += (static_cast<double>(model[m][a]) - q[a]) * n[a];
        sum += std::fabs(dist);
    }
    return sum / static_cast<double>(active_.size());
}

double IcpPointToPlane::fitStep(double* points, int count, Matrix& R, Matrix& t, std::vector<int> const& active_)
{
    if (active_.empty()) return 0;
    // Must precede the matchOf calls in fitStep2d and fitStep3d, which do not begin a pass
    // themselves.
    beginPass(points, count, R, t);
    return dim == 2 ? fitStep2d(points, R, t, active_) : fitStep3d(points, R, t, active_);
}

namespace {

// Accumulates A^T*A and A^T*b row by row, in the order the rows are given, as the matrix product
// would (every element summed over the rows from the first).
template <int D>
struct NormalEquations {
    double ata[D][D] = {};
    double atb[D] = {};

    void add(double const* row, double b)
    {
        for (int i = 0; i < D; ++i) {
            for (int j = 0; j < D; ++j) ata[i][j] += row[i] * row[j];
            atb[i] += row[i] * b;
        }
    }
};

}  // namespace

double IcpPointToPlane::fitStep2d(double* points, Matrix& R, Matrix& t, std::vector<int> const& active_)
{
    size_t const n = active_.size();
    NormalEquations<3> eq;
    double q[2];
    float qf[2];
    for (size_t k = 0; k < n; ++k) {
        float s;
        int const m = matchOf(points, active_[k], q, qf, s);
        double const* normal = normalOf(m);
        double const nx = normal[0], ny = normal[1];
        double const qx = qf[0], qy = qf[1];
        double const mx = model[m][0], my = model[m][1];
        // Linearised in the angle, the offset along the normal gives (q x n) * theta + n . t' = (m
        // - q) . n. With q = (2, 0), n = (0, 1) and m = (2, 0.1) the row is {2, 0, 1} and the
        // right side 0.1.
        double const row[3] = {qx * ny - qy * nx, nx, ny};
        eq.add(row, (mx - qx) * nx + (my - qy) * ny);
    }
    if (use_prior) {
        // Growing with sqrt(n) keeps the prior's squared weight at 0.01 * n, in proportion to the
        // point rows: 100 points give w = 1, 400 give w = 2.
        double const w = 0.1 * std::sqrt(static_cast<double>(n));
        double const tx = t.values[0][0], ty = t.values[1][0];
        double const row0[3] = {0, 0, 0};
        // Asks that the translation after the step, to first order tx - theta * ty + t'x, equal
        // prior_x; row2 does the same for y.
        double const row1[3] = {-w * ty, w, 0};
        double const row2[3] = {w * tx, 0, w};
        eq.add(row0, 0.0);
        eq.add(row1, w * (prior_x - tx));
        eq.add(row2, w * (prior_y - ty));
    }
    Matrix A(3, 3, &eq.ata[0][0]);
    Matrix x(3, 1, eq.atb);
    // x enters as the right-hand side and leaves as the solution. R and t are not yet touched, so
    // a failed solve keeps the pose.
    if (!x.solve(A, 1e-20)) return 0;
    double const theta = x.values[0][0];
    double const r[4] = {1, -theta, theta, 1};
    Matrix U, W, V;
    Matrix(2, 2, r).svd(U, W, V);
    Matrix Rn = U * ~V;
    double const tv[2] = {x.values[1][0], x.values[2][0]};
    Matrix tn(2, 1, tv);
    R = Rn * R;
    // The old translation is turned by the step's Rn, not by the updated R, since the step acts on
    // points already moved by the old pose.
    t = Rn * t + tn;
    return std::max((Rn - Matrix::eye(2)).l2norm(), tn.l2norm());
}

double IcpPointToPlane::fitStep3d(double* points, Matrix& R, Matrix& t, std::vector<int> const& active_)
{
    size_t const n = active_.size();
    NormalEquations<6> eq;
    double q[3];
    float qf[3];
    for (size_t k = 0; k < n; ++k) {
        float s;
        int const m = matchOf(points, active_[k], q, qf, s);
        double const* normal = normalOf(m);
        double const nx = normal[0], ny = normal[1], nz = normal[2];
        double const qx = qf[0], qy = qf[1], qz = qf[2];
        double const mx = model[m][0], my = model[m][1], mz = model[m][2];
        // Rotation terms come first, then translation; the unpacking of x below relies on this
        // column order.
        double const row[6] = {qy * nz - qz * ny, qz * nx - qx * nz, qx * ny - qy * nx, nx, ny, nz};
        eq.add(row, (mx - qx) * nx + (my - qy) * ny + (mz - qz) * nz);
    }
    Matrix A(6, 6, &eq.ata[0][0]);
    Matrix x(6, 1, eq.atb);
    if (!x.solve(A, 1e-20)) return 0;
    double const alpha = x.values[0][0], beta = x.values[1][0], gamma = x.values[2][0];
    double const r[9] = {1, -gamma, beta, gamma, 1, -alpha, -beta, alpha, 1};
    Matrix U, W, V;
    Matrix(3, 3, r).svd(U, W, V);
    Matrix Rn = U * ~V;
    double const tv[3] = {x.values[3][0], x.values[4][0], x.values[5][0]};
    Matrix tn(3, 1, tv);
    R = Rn * R;
    t = Rn * t + tn;
    return std::max((Rn - Matrix::eye(3)).l2norm(), tn.l2norm());
}

YQ_ALGO_END
