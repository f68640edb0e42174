// Matrix helpers of Com: rounding, wrapping, closeness, match selection, extremes, eigen directions.
#include "sceneforge/Com/MatMath.h"

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "sceneforge/Com/Math.h"

namespace Com {
namespace {

// Marks every entry of each column (byColumns) or row that equals its finite, non-NaN minimum.
BoolMatrix comMarkMinima(Eigen::MatrixXd const& costs, bool byColumns) {
    BoolMatrix marks = BoolMatrix::Constant(costs.rows(), costs.cols(), false);
    Eigen::Index const lines = byColumns ? costs.cols() : costs.rows();
    Eigen::Index const along = byColumns ? costs.rows() : costs.cols();
    for (Eigen::Index l = 0; l < lines; ++l) {
        // Reads entry k of line l, whether lines are columns or rows, so one loop serves both
        // directions.
        auto at = [&](Eigen::Index k) { return byColumns ? costs(k, l) : costs(l, k); };
        // NaN compares false both ways, so it is never taken as the minimum.
        double best = std::numeric_limits<double>::infinity();
        for (Eigen::Index k = 0; k < along; ++k) {
            if (at(k) < best) best = at(k);
        }
        // An infinite best means there is nothing to mark: the line is empty or holds just NaN and
        // +infinity. A minimum of −infinity is skipped too.
        if (std::isinf(best)) continue;
        for (Eigen::Index k = 0; k < along; ++k) {
            // Exact comparison works because best is a copy of one of these entries. Ties are all
            // marked: the column (3, 1, 1) gets marks in rows 1 and 2.
            if (at(k) == best) (byColumns ? marks(k, l) : marks(l, k)) = true;
        }
    }
    return marks;
}

// Scans column by column and replaces the value on a strict improvement, so the first of equal
// extremes in that order wins: the maximum of [1 5; 5 2] is reported at row 1, column 0. An empty
// matrix leaves the outputs untouched, so callers should initialise them. A NaN at (0, 0) stays as
// the result, since comparisons with it are false; a NaN elsewhere is passed over.
template <class Better>
void comScanExtreme(Eigen::MatrixXd const& m, int& row, int& col, double& value, Better better) {
    if (m.rows() == 0 || m.cols() == 0) return;
    row = col = 0;
    value = m(0, 0);
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
        for (Eigen::Index r = 0; r < m.rows(); ++r) {
            if (better(m(r, c), value)) {
                value = m(r, c);
                row = static_cast<int>(r);
                col = static_cast<int>(c);
            }
        }
    }
}

// Real parts of the eigenvalues and of the eigenvector matrix of a general 2×2 matrix.
void comEigen2(Eigen::Matrix2d const& m, Eigen::Vector2d& values, Eigen::Matrix2d& vectors) {
    // The general solver returns complex results in no sorted order, so the callers compare the
    // two values themselves. For a symmetric matrix the imaginary parts are zero and taking the
    // real parts loses nothing.
    Eigen::EigenSolver<Eigen::Matrix2d> solver(m, true);
    values = solver.eigenvalues().real();
    vectors = solver.eigenvectors().real();
}

}  // namespace

Eigen::MatrixXd MatMath::fround(Eigen::MatrixXd const& m, int digits) {
    return m.unaryExpr([digits](double x) { return Math::fround(x, digits); });
}

Eigen::MatrixXd MatMath::normAng(Eigen::MatrixXd const& m, bool centered) {
    return m.unaryExpr([centered](double x) { return Math::normAng(x, centered, Math::kTwoPi); });
}

bool MatMath::allClose(Eigen::MatrixXd const& a, Eigen::MatrixXd const& b, double tolerance) {
    // Eigen requires equal shapes for the subtraction below.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    // This is the norm over the whole matrix, not a limit per entry: four entries each off by 0.1
    // give 0.2. The comparison is strict, so a tolerance of 0 rejects even equal matrices, and a
    // NaN gives false.
    return (a - b).norm() < tolerance;
}

BoolMatrix MatMath::getBestMatchIdxMat(Eigen::MatrixXd const& costs, int mode) {
    if (mode == 0) return comMarkMinima(costs, true);
    if (mode == 1) return comMarkMinima(costs, false);
    // Any other mode keeps the mutual minima. For costs [1 2; 0 3] the columns mark (1, 0) and (0,
    // 1), the rows mark (0, 0) and (1, 0), and just (1, 0) survives.
    BoolMatrix const byColumns = comMarkMinima(costs, true), byRows = comMarkMinima(costs, false);
    return byColumns.array() && byRows.array();
}

std::vector<Eigen::Vector2i> MatMath::getUniqueMatchIdxPair(BoolMatrix const& marks, bool byColumns) {
    std::vector<Eigen::Vector2i> pairs;
    Eigen::Index const lines = byColumns ? marks.cols() : marks.rows();
    Eigen::Index const along = byColumns ? marks.rows() : marks.cols();
    for (Eigen::Index l = 0; l < lines; ++l) {
        int count = 0;
        Eigen::Index where = 0;
        for (Eigen::Index k = 0; k < along; ++k) {
            if (byColumns ? marks(k, l) : marks(l, k)) {
                ++count;
                where = k;
            }
        }
        // A line with no mark has no match and one with several is ambiguous, so both are dropped.
        // Uniqueness holds along the scanned direction alone: by columns, two pairs may still
        // share a row.
        if (count != 1) continue;
        // The pair is (row, column) whichever way the marks were scanned.
        pairs.emplace_back(static_cast<int>(byColumns ? where : l), static_cast<int>(byColumns ? l : where));
    }
    return pairs;
}

void MatMath::getMax(Eigen::MatrixXd const& m, int& row, int& col, double& value) {
    comScanExtreme(m, row, col, value, [](double x, double current) { return x > current; });
}

void MatMath::getMin(Eigen::MatrixXd const& m, int& row, int& col, double& value) {
    comScanExtreme(m, row, col, value, [](double x, double current) { return x < current; });
}

void MatMath::getNormal(Eigen::Matrix2d const& m, Eigen::Vector2d& direction, double& eigenvalue) {
    Eigen::Vector2d values;
    Eigen::Matrix2d vectors;
    comEigen2(m, values, vectors);
    // Picks the smaller eigenvalue: diag(4, 1) gives the y axis, up to sign, with eigenvalue 1.
    // Equal values select column 0.
    int const k = values(1) < values(0) ? 1 : 0;
    direction = vectors.col(k);
    eigenvalue = values(k);
}

Eigen::Vector2d MatMath::getNormal(Eigen::Matrix2d const& m) {
    Eigen::Vector2d direction;
    double eigenvalue = 0.0;
    getNormal(m, direction, eigenvalue);
    return direction;
}

void MatMath::getDirect(Eigen::Matrix2d const& m, Eigen::Vector2d& direction, double& eigenvalue) {
    Eigen::Vector2d values;
    Eigen::Matrix2d vectors;
    comEigen2(m, values, vectors);
    // The counterpart of getNormal, taking the larger eigenvalue: diag(4, 1) gives the x axis with
    // eigenvalue 4. Equal values select column 0 here as well.
    int const k = values(0) < values(1) ? 1 : 0;
    direction = vectors.col(k);
    eigenvalue = values(k);
}

Eigen::Vector2d MatMath::getDirect(Eigen::Matrix2d const& m) {
    Eigen::Vector2d direction;
    double eigenvalue = 0.0;
    getDirect(m, direction, eigenvalue);
    return direction;
}

}  // namespace Com
