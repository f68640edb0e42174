#pragma once
// RobustIcp: a trimmed point-to-point ICP on Eigen matrices. The model points sit in a k-d tree; a fit
// pairs every template point with its nearest model point within a correspondence distance that
// shrinks by distanceDecay per iteration (never below minMaxDistance; both squared distances), drops
// the worst trimRatio of the pairs, and moves the pose by the closed-form rigid motion of the rest
// (SVD of the cross-covariance by the library's Matrix, a reflection corrected to a rotation). The
// residual judges the final pose: the mean squared distance of the template points within 0.05
// (squared) of the model, or 1000 when fewer than 40 % of min(template rows, model points) are that
// close.
//
// Points are rows of N x dim matrices (dim 2 or 3); template point p goes to R * p + t.
//
// Refusals (one line on standard output): a dimension other than 2 or 3, 4 model points or fewer,
// more than 250,000 model points (the model is refused, not cut) leave no tree; a fit without a tree,
// with a template of another dimension or of 4 points or fewer returns the largest finite double and
// changes nothing. Rows that are not finite or lie beyond ::algo::kIcpReach (model rows at construction,
// template rows at each fit) are dropped first, with one line per call ("WARN: LIBICP dropped ..."),
// and the counts above are of the rows kept; a start pose that is not finite or lies beyond that reach
// is refused with a line, as above. After a fit the pairs name the caller's template rows.
// Threading: one fit at a time per object; separate objects are independent.

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "loc/kdtree/kdtree.h"

namespace yqind_libs {

class RobustIcp {
public:
    explicit RobustIcp(Eigen::MatrixXd const& model);
    virtual ~RobustIcp();
    RobustIcp(RobustIcp const&) = delete;
    RobustIcp& operator=(RobustIcp const&) = delete;

    // Fits the template from (R, t) and returns the residual; the int argument has no effect.
    double fit(Eigen::MatrixXd const& templatePoints, Eigen::MatrixXd& R, Eigen::VectorXd& t, int unused = 1);
    // Rebuilds the pairs at (R, t): template rows whose nearest model point lies below maxDistance
    // (squared; 0 means no limit), in template order.
    void nearestCorrespond(Eigen::MatrixXd const& templatePoints, Eigen::MatrixXd const& R, Eigen::VectorXd const& t,
                           double maxDistance);
    // Drops trunc(pairs * ratio) pairs with the largest distances (the earliest on ties), ratio clamped
    // to [0, 1]; the others keep their order.
    void trimInliers(double ratio);
    // One pose update from the current pairs; returns max(|R' - I|, |t'|).
    double computeTransform(Eigen::MatrixXd const& templatePoints, Eigen::MatrixXd& R, Eigen::VectorXd& t);
    // The rigid motion that best moves the rows of Y onto the rows of X; identity and zero when their
    // shapes differ. A reflection (determinant -1) is turned into the nearest rotation.
    void transformSolveBySVD(Eigen::MatrixXd X, Eigen::MatrixXd Y, Eigen::MatrixXd& rotation,
                             Eigen::VectorXd& translation);
    // The residual of (R, t), as above.
    double computeResidual(Eigen::MatrixXd const& templatePoints, Eigen::MatrixXd const& R, Eigen::VectorXd const& t);

    std::unique_ptr<KDTree> kdTree;          // null when the model was refused
    std::unique_ptr<KDTreeArray> modelData;  // model rows as floats, the tree's source
    int dim{0};
    int maxIterations{100};
    double minTransformChange{1e-5};
    double initialMaxDistance{0.1};
    double minMaxDistance{0.005};
    double distanceDecay{0.9};
    double trimRatio{0.1};
    double residual;
    std::vector<Eigen::Vector2i> correspondences;  // (model index, template index)
    std::vector<double> correspondenceDistances;   // squared, parallel to correspondences

    static constexpr int kMaxModelPoints = 250000;

private:
    // Nearest model point of p (dim values): its row, and its squared distance; -1 and infinity where
    // the search finds none (a query that is not finite).
    int nearestModel(Eigen::VectorXd const& p, double& squaredDistance) const;
};

}  // namespace yqind_libs
