#pragma once
// Matrix helpers of the utility library Com: element-wise rounding and angle wrapping, a closeness
// test, the selection of best and of unambiguous matches from a cost matrix (rows one set of items,
// columns the other, lower costs better), the extreme coefficients with their position, and the
// principal directions of a 2×2 matrix. Also the rotation helpers (R = Rz(yaw) · Ry(pitch) · Rx(roll),
// angle triples stored as (yaw, pitch, roll)) and the text formatters of vectors and matrices.
//
// Stateless; any thread.

#include <string>
#include <vector>

#include <Eigen/Core>

namespace Com {

using BoolMatrix = Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>;

class MatMath {
public:
    // Each coefficient rounded by Math::fround(x, digits).
    static Eigen::MatrixXd fround(Eigen::MatrixXd const& m, int digits);
    // Each coefficient wrapped by Math::normAng(x, centered, 6.2831853071794).
    static Eigen::MatrixXd normAng(Eigen::MatrixXd const& m, bool centered);
    // True when the Frobenius norm of a − b is strictly below tolerance (two empty matrices: when the
    // tolerance is positive). Matrices of different shapes are never close.
    static bool allClose(Eigen::MatrixXd const& a, Eigen::MatrixXd const& b, double tolerance);
    // Marks of the minima, shaped as costs. Mode 0: every entry equal to its column's minimum; mode 1:
    // to its row's minimum; any other mode: both (a mutual best match). An infinite minimum marks
    // nothing, ties mark several entries, and NaN costs are never marked nor taken as a minimum.
    static BoolMatrix getBestMatchIdxMat(Eigen::MatrixXd const& costs, int mode);
    // (row, column) of every column (byColumns) or row (otherwise) holding exactly one mark, in
    // ascending order; a column or row with no mark or several gives nothing.
    static std::vector<Eigen::Vector2i> getUniqueMatchIdxPair(BoolMatrix const& marks, bool byColumns);
    // Largest / smallest coefficient and its position, the first in column-major order on ties. An
    // empty matrix leaves the outputs unchanged.
    static void getMax(Eigen::MatrixXd const& m, int& row, int& col, double& value);
    static void getMin(Eigen::MatrixXd const& m, int& row, int& col, double& value);
    // Eigenvector (real part, unit length, sign as the general eigen solver returns it) of the smaller
    // eigenvalue, the first on a tie: for a scatter matrix of points along a line, the line's normal.
    static void getNormal(Eigen::Matrix2d const& m, Eigen::Vector2d& direction, double& eigenvalue);
    static Eigen::Vector2d getNormal(Eigen::Matrix2d const& m);
    // The same for the larger eigenvalue: the line's direction.
    static void getDirect(Eigen::Matrix2d const& m, Eigen::Vector2d& direction, double& eigenvalue);
    static Eigen::Vector2d getDirect(Eigen::Matrix2d const& m);
};

// [[cos, −sin, 0], [sin, cos, 0], [0, 0, 1]] of angle (a turn about z); the transpose when inverse.
Eigen::Matrix3d getR(double angle, bool inverse);
// Rz(yaw) · Ry(pitch) · Rx(roll); the transpose when inverse.
Eigen::Matrix3d getR(double yaw, double pitch, double roll, bool inverse);
// getR(angles[0], angles[1], angles[2], inverse).
Eigen::Matrix3d getR(Eigen::Vector3d const& angles, bool inverse);
// The x axis of the rotated frame: (cos yaw × cos pitch, sin yaw × cos pitch, −sin pitch); roll unused.
Eigen::Vector3d getUnitVec(double yaw, double pitch, double roll);
// ‖I − RᵀR‖ < 1e-6 (Frobenius). The determinant is not tested: a reflection passes.
bool isRotationMatrix(Eigen::Matrix3d const& R);
// (yaw, pitch, roll) of R with roll within ±1.57079632679485 (the equivalent triple otherwise).
Eigen::Vector3d rotationMatrixToEulerAngles(Eigen::Matrix3d const& R);
// The (yaw, pitch, roll) of the inverse rotation, through the general 3×3 inverse.
Eigen::Vector3d eulerAngleInverse(Eigen::Vector3d const& angles);

// Texts with every number fixed-point with 3 decimals, coefficients separated by ",", rows by ";", the
// whole in "[" "]". _fmtMat3d and _fmtSymMat3d put no ";" before "]"; _fmtMatXd and _fmtSymMatXd close
// every row with ";", also the last. A matrix with no rows gives "[]", a row with no columns only ";".
std::string _fmtVec2d(Eigen::Vector2d const& v);
std::string _fmtVec3d(Eigen::Vector3d const& v);
std::string _fmtVecXd(Eigen::VectorXd const& v);
std::string _fmtMat3d(Eigen::Matrix3d const& m);
// The upper triangle row by row: [m00,m01,m02;m11,m12;m22].
std::string _fmtSymMat3d(Eigen::Matrix3d const& m);
std::string _fmtMatXd(Eigen::MatrixXd const& m);
// Row i from column i to the last; a row at or past the last column gives only ";".
std::string _fmtSymMatXd(Eigen::MatrixXd const& m);

}  // namespace Com
