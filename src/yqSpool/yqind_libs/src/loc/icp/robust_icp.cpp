#include "loc/icp/robust_icp.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>

#include "algo/foundation/icp_base.h"
#include "loc/icp/matrix.h"
#include "loc/kdtree/kdtree_array.h"

namespace yqind_libs {

namespace {

constexpr double kRobustFailed = std::numeric_limits<double>::max();

// The rows of `points` whose coordinates are finite and within the matchers' reach, their positions in
// `kept`; with one line naming `what` when any is dropped. Without a drop, `kept` stays empty and the
// rows are not copied (the caller goes on with its own matrix).
bool robustDropUnusable(Eigen::MatrixXd const& points, char const* what, Eigen::MatrixXd& usable,
                        std::vector<long>& kept) {
    long const n = points.rows();
    int const dim = static_cast<int>(points.cols());
    auto inReach = [&](long i) {
        double row[3];
        for (int k = 0; k < dim; ++k) row[k] = points(i, k);
        return ::algo::icpPointInReach(row, dim);
    };
    long good = 0;
    for (long i = 0; i < n; ++i) good += inReach(i) ? 1 : 0;
    if (good == n) return false;
    usable.resize(good, dim);
    kept.clear();
    for (long i = 0; i < n; ++i) {
        if (!inReach(i)) continue;
        usable.row(static_cast<long>(kept.size())) = points.row(i);
        kept.push_back(i);
    }
    std::cout << "WARN: LIBICP dropped " << n - good << " of " << n << " " << what
              << " points that are not finite or lie beyond " << ::algo::kIcpReach << " m" << std::endl;
    return true;
}

}  // namespace

RobustIcp::RobustIcp(Eigen::MatrixXd const& given) : dim(static_cast<int>(given.cols())), residual(kRobustFailed) {
    if (dim != 2 && dim != 3) {
        std::cout << "ERROR: LIBICP works only for data of dimensionality 2 or 3" << std::endl;
        return;
    }
    Eigen::MatrixXd usable;
    std::vector<long> kept;
    Eigen::MatrixXd const& model = robustDropUnusable(given, "model", usable, kept) ? usable : given;
    long const n = model.rows();
    if (n <= 4) {
        std::cout << "ERROR: LIBICP works only with at least 5 model points" << std::endl;
        return;
    }
    if (n > kMaxModelPoints) {
        std::cout << "WARN: LIBICP initialize wiht " << n << " points, much than tolerance(" << kMaxModelPoints << ")"
                  << std::endl;
        return;
    }
    modelData = std::make_unique<KDTreeArray>(boost::extents[n][dim]);
    for (long i = 0; i < n; ++i)
        for (int k = 0; k < dim; ++k) (*modelData)[i][k] = static_cast<float>(model(i, k));
    kdTree = std::make_unique<KDTree>(*modelData, true, -1);
}

RobustIcp::~RobustIcp() {
    kdTree.reset();  // the tree reads the model array: it goes first
    modelData.reset();
}

int RobustIcp::nearestModel(Eigen::VectorXd const& p, double& squaredDistance) const {
    thread_local std::vector<float> query;
    thread_local KDTreeResultVector result;
    query.assign(static_cast<size_t>(dim), 0.0f);
    for (int k = 0; k < dim; ++k) query[static_cast<size_t>(k)] = static_cast<float>(p(k));
    kdTree->n_nearest(query, 1, result);
    if (result.empty()) {
        squaredDistance = std::numeric_limits<double>::infinity();
        return -1;
    }
    squaredDistance = static_cast<double>(result[0].distance);
    return result[0].index;
}

double RobustIcp::fit(Eigen::MatrixXd const& given, Eigen::MatrixXd& R, Eigen::VectorXd& t, int /*unused*/) {
    if (!kdTree) {
        std::cout << "ERROR: No model available." << std::endl;
        return kRobustFailed;
    }
    if (given.cols() != dim) {
        std::cout << "ERROR: The dim between M and T must be same." << std::endl;
        return kRobustFailed;
    }
    Eigen::MatrixXd usable;
    std::vector<long> kept;  // the caller's row of each usable row; empty when none was dropped
    Eigen::MatrixXd const& T = robustDropUnusable(given, "template", usable, kept) ? usable : given;
    if (T.rows() <= 4) {
        std::cout << "ERROR: Icp works only with at least 5 template points." << std::endl;
        return kRobustFailed;
    }
    if (!(R.allFinite() && t.allFinite() && t.cwiseAbs().maxCoeff() <= ::algo::kIcpReach)) {
        std::cout << "ERROR: LIBICP fit refused, the start pose is not finite or lies beyond " << ::algo::kIcpReach
                  << " m" << std::endl;
        return kRobustFailed;
    }
    double d = initialMaxDistance;
    int iterations = 0, smallSteps = 0;
    while (maxIterations > 0) {
        d = std::max(d, minMaxDistance);
        nearestCorrespond(T, R, t, d);
        trimInliers(trimRatio);
        if (correspondences.size() <= 4) break;
        double const change = computeTransform(T, R, t);
        if (change < minTransformChange) {
            if (++smallSteps >= 6) break;
        } else {
            smallSteps = 0;
        }
        ++iterations;
        d *= distanceDecay;
        if (iterations >= maxIterations) break;
    }
    residual = computeResidual(T, R, t);
    if (!kept.empty())
        for (auto& c : correspondences) c(1) = static_cast<int>(kept[static_cast<size_t>(c(1))]);
    return residual;
}

void RobustIcp::nearestCorrespond(Eigen::MatrixXd const& T, Eigen::MatrixXd const& R, Eigen::VectorXd const& t,
                                  double maxDistance) {
    correspondences.clear();
    correspondenceDistances.clear();
    correspondences.reserve(static_cast<size_t>(T.rows()));
    correspondenceDistances.reserve(static_cast<size_t>(T.rows()));
    if (!kdTree) return;
    double const limit = maxDistance == 0.0 ? std::numeric_limits<double>::max() : maxDistance;
    for (long i = 0; i < T.rows(); ++i) {
        Eigen::VectorXd const p = R.lazyProduct(T.row(i).transpose()) + t;
        double s = 0.0;
        int const m = nearestModel(p, s);
        if (m >= 0 && s < limit) {
            correspondences.emplace_back(m, static_cast<int>(i));
            correspondenceDistances.push_back(s);
        }
    }
}

void RobustIcp::trimInliers(double ratio) {
    ratio = std::min(std::max(ratio, 0.0), 1.0);
    size_t const n = correspondences.size();
    size_t const k = static_cast<size_t>(static_cast<double>(n) * ratio);
    if (k == 0 || correspondenceDistances.size() != n) return;
    // One pass instead of k removals of the largest (quadratic: 10,000 pairs took seconds a fit). The
    // k-th largest distance is the cut: every larger pair goes, and of the pairs equal to it the earliest
    // go first, which is what removing the first largest k times drops.
    std::vector<double> order(correspondenceDistances);
    std::nth_element(order.begin(), order.begin() + static_cast<long>(k - 1), order.end(), std::greater<double>());
    double const cut = order[k - 1];
    size_t above = 0;
    for (double d : correspondenceDistances) above += d > cut ? 1 : 0;
    size_t equalToDrop = k - above;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        double const d = correspondenceDistances[i];
        bool drop = d > cut;
        if (!drop && d == cut && equalToDrop > 0) {
            drop = true;
            --equalToDrop;
        }
        if (drop) continue;
        correspondences[kept] = correspondences[i];
        correspondenceDistances[kept] = d;
        ++kept;
    }
    correspondences.resize(kept);
    correspondenceDistances.resize(kept);
}

double RobustIcp::computeTransform(Eigen::MatrixXd const& T, Eigen::MatrixXd& R, Eigen::VectorXd& t) {
    long const K = static_cast<long>(correspondences.size());
    Eigen::MatrixXd X(K, dim), Y(K, dim);
    for (long j = 0; j < K; ++j) {
        auto const& c = correspondences[static_cast<size_t>(j)];
        for (int k = 0; k < dim; ++k) {
            X(j, k) = static_cast<double>((*modelData)[c(0)][k]);
            Y(j, k) = T(c(1), k);
        }
    }
    Y = Y.lazyProduct(R.transpose()).eval();
    Y.rowwise() += t.transpose();
    Eigen::MatrixXd Rs = Eigen::MatrixXd::Identity(dim, dim);
    Eigen::VectorXd ts = Eigen::VectorXd::Zero(dim);
    transformSolveBySVD(X, Y, Rs, ts);
    R = Rs.lazyProduct(R).eval();
    t = (Rs.lazyProduct(t) + ts).eval();
    return std::max((Rs - Eigen::MatrixXd::Identity(dim, dim)).norm(), ts.norm());
}

void RobustIcp::transformSolveBySVD(Eigen::MatrixXd X, Eigen::MatrixXd Y, Eigen::MatrixXd& rotation,
                                    Eigen::VectorXd& translation) {
    rotation = Eigen::MatrixXd::Identity(rotation.rows(), rotation.cols());
    translation = Eigen::VectorXd::Zero(translation.size());
    if (X.rows() != Y.rows() || X.cols() != Y.cols() || X.rows() == 0) return;
    Eigen::RowVectorXd const muX = X.colwise().mean(), muY = Y.colwise().mean();
    X.rowwise() -= muX;
    Y.rowwise() -= muY;
    Eigen::MatrixXd const H = Y.transpose().lazyProduct(X);
    // Products here are small (dim <= 3 on one side): lazy products, without the general matrix-product
    // kernels and their compile time.
    // The decomposition of the small dim x dim cross-covariance runs on the library's Matrix (the
    // foundation's compiled SVD): an Eigen JacobiSVD of a dynamic matrix would cost this file half a
    // minute of compile time for the same rotation.
    int const n = static_cast<int>(H.rows());
    Matrix h(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) h.rowData[i][j] = H(i, j);
    Matrix U, W, V;
    h.svd(U, W, V);
    Matrix r = V * ~U;
    // A reflection fits mirrored points, never a robot's motion: flip the axis of the smallest
    // singular value, as the point-to-point step does.
    if (r.det() < 0) {
        Matrix B = Matrix::eye(n);
        B.rowData[n - 1][n - 1] = -1.0;
        r = V * B * ~U;
    }
    rotation.resize(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) rotation(i, j) = r.rowData[i][j];
    translation = muX.transpose() - rotation.lazyProduct(muY.transpose());
}

double RobustIcp::computeResidual(Eigen::MatrixXd const& T, Eigen::MatrixXd const& R, Eigen::VectorXd const& t) {
    if (!kdTree) return kRobustFailed;
    long count = 0;
    double sum = 0.0;
    for (long i = 0; i < T.rows(); ++i) {
        Eigen::VectorXd const p = R.lazyProduct(T.row(i).transpose()) + t;
        double s = 0.0;
        nearestModel(p, s);
        if (s < 0.05) {
            ++count;
            sum += s;
        }
    }
    double const base = static_cast<double>(std::min<long>(T.rows(), kdTree->point_count));
    if (base <= 0 || static_cast<double>(count) / base < 0.4) return 1000.0;
    return sum / static_cast<double>(count);
}

}  // namespace yqind_libs
