// The navigation library's matrix: shapes, the solvers and the SVD of the registration code, and the
// shape errors, which print and return instead of ending the process.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loc/icp/icp.h"
#include "loc/icp/matrix.h"
#include "loc/icp/robust_icp.h"
#include "loc/icp/simple_icp.h"
#include "loc/slam/scan_matcher.h"

using yqind_libs::Matrix;

namespace {

// The four values are given row by row, so matrix2(1, 2, 3, 4) has 1, 2 on top and 3, 4 below.
Matrix matrix2(double a, double b, double c, double d) {
    double const v[] = {a, b, c, d};
    return Matrix(2, 2, v);
}

// A fatal size check here returns from this helper only; the calling test goes on with its next
// line. The expected width is taken from the first row of want, so want needs at least one row and
// rows of equal length. A tolerance of 0.0 demands exact values.
void expectMatrix(Matrix const& got, std::vector<std::vector<double>> const& want, double tol) {
    ASSERT_EQ(got.rows, static_cast<int>(want.size()));
    ASSERT_EQ(got.cols, static_cast<int>(want.front().size()));
    for (int i = 0; i < got.rows; ++i)
        for (int j = 0; j < got.cols; ++j) EXPECT_NEAR(got.rowData[i][j], want[i][j], tol) << i << "," << j;
}

}  // namespace

TEST(NavRegistration, MatrixShapesAndBlocks) {
    // A negative size is taken by its absolute value: -2 rows give a 2x3 matrix filled with zeros,
    // not an empty one and not an error.
    Matrix const neg(-2, 3);
    EXPECT_EQ(neg.rows, 2);
    EXPECT_EQ(neg.cols, 3);
    expectMatrix(neg, {{0, 0, 0}, {0, 0, 0}}, 0.0);

    // A matrix without rows still keeps its column count, so transposing it gives 3x0 with the
    // sizes swapped. There is no row to point to, hence the null rowData.
    Matrix const flat(0, 3);
    EXPECT_EQ(flat.rows, 0);
    EXPECT_EQ(flat.cols, 3);
    EXPECT_EQ(flat.rowData, nullptr);
    Matrix const tall = ~flat;
    EXPECT_EQ(tall.rows, 3);
    EXPECT_EQ(tall.cols, 0);
    // 3x0 times 0x3 is a legal product: the inner size 0 matches, and each of the nine cells is a
    // sum over no terms, so the result is a full 3x3 of zeros.
    expectMatrix(tall * flat, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0.0);

    double const v[] = {1, 2, 3, 4, 5, 6};
    Matrix const a(2, 3, v);
    // An end index of -1 stands for the last row or column, so this call returns the whole matrix.
    expectMatrix(a.getMat(0, 0, -1, -1), {{1, 2, 3}, {4, 5, 6}}, 0.0);
    // Column 5 does not exist in a 2x3 matrix. The result still has one column per requested
    // index, and the missing one is filled with zeros instead of raising a shape error.
    expectMatrix(a.extractCols({0, 5}), {{1, 0}, {4, 0}}, 0.0);
    // Reshaping reads and writes row by row: 1 2 3 | 4 5 6 becomes 1 2 | 3 4 | 5 6. The element
    // count must stay the same, which is why 4x2 is refused in the shape error table below.
    expectMatrix(Matrix::reshape(a, 3, 2), {{1, 2}, {3, 4}, {5, 6}}, 0.0);
    double const z[] = {1, 0, 2, 2, 5, 0};
    // The division works cell by cell: 1/1, 2/0, 3/2 in the first row and 4/2, 5/5, 6/0 in the
    // second.
    expectMatrix(a / Matrix(2, 3, z), {{1, 0, 1.5}, {2, 1, 0}}, 0.0);  // a zero divisor leaves 0

    Matrix copy = a;
    copy.rowData[0][0] = 9;  // copies are deep, and rowData follows the copy's own storage
    EXPECT_EQ(a.rowData[0][0], 1.0);
    Matrix moved = std::move(copy);
    EXPECT_EQ(moved.rowData[0][0], 9.0);
    // Assigns over a matrix that already holds data; the 9 from the moved copy must be replaced by
    // the 1 of a.
    moved = a;
    EXPECT_EQ(moved.rowData[0][0], 1.0);
}

TEST(NavRegistration, SolveLeavesTheSystemMatrixAlone) {
    Matrix const M = matrix2(2, 1, 1, 3);
    // B goes in as the right-hand side and comes out as the solution. With the identity as
    // right-hand side the solution is the inverse of M: the determinant is 2 * 3 - 1 * 1 = 5, so
    // the cells are 3/5, -1/5, -1/5 and 2/5.
    Matrix B = Matrix::eye(2);
    ASSERT_TRUE(B.solve(M));
    expectMatrix(B, {{0.6, -0.2}, {-0.2, 0.4}}, 1e-15);
    expectMatrix(M, {{2, 1}, {1, 3}}, 0.0);

    Matrix C = Matrix::eye(2);
    // An all-zero system offers no pivot, so solve reports false. The caller has to look at the
    // return value, because no shape is wrong here.
    EXPECT_FALSE(C.solve(Matrix(2, 2)));
    expectMatrix(Matrix::inv(M), {{0.6, -0.2}, {-0.2, 0.4}}, 1e-15);
}

TEST(NavRegistration, DeterminantAndLu) {
    // The second row is twice the first, 1 * 4 - 2 * 2 = 0. The comparison is exact: a singular
    // matrix must yield a plain 0.0, not a tiny remainder.
    EXPECT_EQ(matrix2(1, 2, 2, 4).det(), 0.0);
    EXPECT_NEAR(Matrix::rotMatZ(0.7).det(), 1.0, 1e-12);
    EXPECT_NEAR(matrix2(2, 1, 1, 3).det(), 5.0, 1e-12);
    // A zero pivot: refused, the matrix unchanged, no infinity anywhere.
    Matrix s = matrix2(1, 2, 2, 4);
    int idx[2];
    double d = 0;
    EXPECT_FALSE(s.lu(idx, d));
    expectMatrix(s, {{1, 2}, {2, 4}}, 0.0);
    Matrix singular = matrix2(1, 2, 2, 4);
    // The member inv() works in place, while the static Matrix::inv above returns a new matrix.
    // For a singular input the test asks just that no infinity or NaN is left in the cells.
    singular.inv();
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_TRUE(std::isfinite(singular.rowData[i][j]));
}

TEST(NavRegistration, SingularValueDecompositions) {
    Matrix U, W, V;
    // The singular values come back as a column sorted from large to small, so diag(1, 3) yields
    // 3, 1. The columns of U and V must be reordered along with them, which the product U *
    // diag(W) * ~V further down confirms.
    matrix2(1, 0, 0, 3).svd(U, W, V);
    expectMatrix(W, {{3}, {1}}, 1e-15);
    for (int k = 0; k < 2; ++k) {
        // Flipping the sign of column k in both U and V leaves the product unchanged, so a
        // convention has to pick one. Of the four entries in the two columns, at most half may be
        // negative.
        int negatives = 0;
        for (int i = 0; i < 2; ++i) negatives += (U.rowData[i][k] < 0) + (V.rowData[i][k] < 0);
        EXPECT_LE(negatives, 2) << "column " << k;
    }
    expectMatrix(U * Matrix::diag(W) * ~V, {{1, 0}, {0, 3}}, 1e-14);

    matrix2(2, 0, 0, 2).svd(U, W, V);
    expectMatrix(W, {{2}, {2}}, 1e-15);
    // For twice the identity each column pair holds two negative entries out of four. That is not
    // more than half, so the signs stay and both factors are exactly minus the identity. Code that
    // reads U or V alone would notice a change of this convention.
    expectMatrix(U, {{-1, 0}, {0, -1}}, 0.0);
    expectMatrix(V, {{-1, 0}, {0, -1}}, 0.0);

    // The matrix is a rotation by atan(0.3) scaled by sqrt(1 + 0.3 * 0.3), so both singular values
    // are equal and U and V are not unique on their own. Their product U * ~V is unique: it is the
    // pure rotation, with the scale removed.
    double const a = 0.3, t = std::atan(a);
    matrix2(1, -a, a, 1).svd(U, W, V);
    expectMatrix(U * ~V, {{std::cos(t), -std::sin(t)}, {std::sin(t), std::cos(t)}}, 1e-14);
}

TEST(NavRegistration, ShapeErrorsPrintAndReturnEmpty) {
    double const v[] = {1, 2, 3, 4, 5, 6};
    Matrix const a(2, 3, v);
    Matrix const sq = matrix2(1, 2, 3, 4);
    Matrix const one(1, 1);
    // Each row triggers one error through a lambda that captures the matrices above by reference.
    // Calls that yield no matrix check their own return value inside the lambda and then return an
    // empty Matrix, so that the common size check in the loop fits them too.
    struct Case {
        char const* label;
        std::function<Matrix()> call;  // the result, empty on the error
        bool toStdout;
        char const* message;
    } const cases[] = {
        {"getMat", [&] { return sq.getMat(1, 0, 0, 0); }, false,
         "ERROR: Cannot get submatrix [1..0] x [0..0] of a (2x2) matrix."},
        {"multiply", [&] { return a * a; }, false, "ERROR: Trying to multiply matrices of size (2x3) and (2x3)"},
        {"add", [&] { return a + sq; }, false, "ERROR: Trying to add matrices of size (2x3) and (2x2)"},
        {"subtract", [&] { return a - sq; }, false, "ERROR: Trying to subtract matrices of size (2x3) and (2x2)"},
        {"divide by zero", [&] { return a / 0.0; }, false, "ERROR: Trying to divide by zero!"},
        {"divide matrices", [&] { return a / sq; }, false, "ERROR: Trying to divide matrices of size (2x3) and (2x2)"},
        {"reshape", [&] { return Matrix::reshape(a, 4, 2); }, false,
         "ERROR: Trying to reshape a matrix of size (2x3) to size (4x2)"},
        {"cross", [&] { return Matrix::cross(a, a); }, false, "ERROR: Cross product vectors must be of size (3x1)"},
        {"diag of 1x1", [&] { return Matrix::diag(one); }, true,
         "ERROR: Trying to create diagonal matrix from vector of size (1x1)"},
        {"inverse of 2x3", [&] { return Matrix::inv(a); }, false, "ERROR: Trying to invert matrix of size (2x3)"},
        {"setMat outside",
         [&] {
             Matrix m(2, 2);
             // The block is 2x3 and starts at row 1, column 0, so it would cover rows 1 to 1 + 2 -
             // 1 = 2 and columns 0 to 2. Both ends lie outside a 2x2 matrix.
             m.setMat(a, 1, 0);
             return Matrix();
         },
         false, "ERROR: Cannot set submatrix [1..2] x [0..2] of a (2x2) matrix."},
        {"setVal unordered",
         [&] {
             Matrix m(2, 2);
             // The row range runs from 1 down to 0, which breaks the required order.
             m.setVal(1.0, 1, 0, 0, 1);
             return Matrix();
         },
         false, "ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2)."},
        {"solve non-square",
         [&] {
             Matrix b(2, 1);
             EXPECT_FALSE(b.solve(a));
             return Matrix();
         },
         false, "ERROR: Trying to eliminate matrices of size (2x3) and (2x1)"},
        {"lu non-square",
         [&] {
             Matrix m = a;
             int idx[3];
             double d = 0;
             EXPECT_FALSE(m.lu(idx, d));
             return Matrix();
         },
         false, "ERROR: Trying to LU decompose a matrix of size (2x3)"},
        {"det non-square",
         [&] {
             // Zero is a valid determinant, the one of a singular matrix, so a shape error is
             // reported as NaN. It must be tested with isnan, since NaN compares unequal to
             // itself.
             EXPECT_TRUE(std::isnan(a.det()));
             return Matrix();
         },
         false, "ERROR: Trying to compute determinant of a matrix of size (2x3)"},
        {"inv() non-square",
         [&] {
             Matrix m = a;
             EXPECT_FALSE(m.inv());
             // The refused in-place inverse must leave the matrix with its old size instead of
             // emptying it.
             EXPECT_EQ(m.rows, 2);
             return Matrix();
         },
         false, "ERROR: Trying to invert matrix of size (2x3)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The last error outlives the call that set it. Without this reset a case that sets no
        // error could pass the lastError check on the message of the case before.
        Matrix::clearError();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The call has to lie between starting both captures and reading them. Both streams are
        // captured so that the loop can also check that the other one stayed silent.
        Matrix const r = c.call();
        std::string const out = testing::internal::GetCapturedStdout();
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.toStdout ? out : err, std::string(c.message) + "\n");
        EXPECT_EQ(c.toStdout ? err : out, "");
        // lastError holds the message without the line break that the printed form carries.
        EXPECT_EQ(Matrix::lastError(), c.message);
        EXPECT_EQ(r.rows, 0);
        EXPECT_EQ(r.cols, 0);
    }
    // Still here: no shape error ends the process.
    SUCCEED();
}

// ---- ICP ------------------------------------------------------------------------------------------

namespace {

using yqind_libs::IcpPointToPlane;
using yqind_libs::IcpPointToPoint;
using yqind_libs::PointList;
using yqind_libs::RobotPose;

// Lays the points out as x0, y0, x1, y1 and so on, the flat form the matchers take. The point
// count is therefore half the length of the result, which is how the callers below compute it.
std::vector<double> icpFlat(PointList const& pts) {
    std::vector<double> out;
    for (auto const& p : pts) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

// The walls of an L-shaped room corner with a pillar, 2 cm apart: enough structure to pin x, y and
// heading.
PointList icpRoomPoints() {
    // Gives 151 + 121 + 61 + 40 = 373 points. The corners near (2, 2) and (-1, 2) each occur
    // twice, once from either wall, so the model contains coinciding points.
    PointList out;
    for (int i = 0; i <= 150; ++i) out.emplace_back(-1.0 + 0.02 * i, 2.0);  // back wall
    for (int i = 0; i <= 120; ++i) out.emplace_back(2.0, 2.0 - 0.02 * i);   // side wall
    for (int i = 0; i <= 60; ++i) out.emplace_back(-1.0, 2.0 - 0.02 * i);   // short wall
    // 40 steps of 0.157 rad make 6.28, one full turn of a circle with radius 0.2 around (0.5,
    // 0.3).
    for (int i = 0; i < 40; ++i) out.emplace_back(0.5 + 0.2 * std::cos(i * 0.157), 0.3 + 0.2 * std::sin(i * 0.157));
    return out;
}

// Turns first, then shifts: q' = R(theta) * q + (x, y). Fitting the moved points back to the
// originals therefore needs the inverse of p, not p itself.
PointList icpMoved(PointList const& pts, RobotPose const& p) {
    PointList out;
    for (auto const& q : pts)
        out.emplace_back(std::cos(p.theta) * q.x - std::sin(p.theta) * q.y + p.x,
                         std::sin(p.theta) * q.x + std::cos(p.theta) * q.y + p.y);
    return out;
}

Matrix icpRotation(double a) {
    double const v[] = {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)};
    return Matrix(2, 2, v);
}

// A point-to-point matcher that records the inlier distances and counts the steps; its step moves
// the pose along a script instead of solving (no script: the real step).
class ScriptedIcp : public IcpPointToPoint {
public:
    using IcpPointToPoint::IcpPointToPoint;
    std::vector<double> distances;
    std::vector<double> xs;  // the translation x each step sets; cycled
    int steps = 0;
    // Notes the distance the loop asks for and then lets the real search run, so the active set
    // stays genuine even when the steps are scripted.
    std::vector<int> getInliers(double* pts, int n, algo::Matrix const& R, algo::Matrix const& t, double d) override {
        distances.push_back(d);
        return IcpPointToPoint::getInliers(pts, n, R, t, d);
    }
    double fitStep(double* pts, int n, algo::Matrix& R, algo::Matrix& t, std::vector<int> const& a) override {
        ++steps;
        if (xs.empty()) return IcpPointToPoint::fitStep(pts, n, R, t, a);
        // steps has already been raised, so the first step reads index 0. With xs = {0.1, 0.2} the
        // third step reads index 2 % 2 = 0 and sets 0.1 again. Just the x translation is touched;
        // heading and y keep their start values.
        t.values[0][0] = xs[static_cast<size_t>(steps - 1) % xs.size()];
        // Reports a large change, so a scripted run cannot end because the pose has settled; it
        // has to end by one of the loop's other rules.
        return 1.0;
    }
};

}  // namespace

TEST(NavRegistration, IcpRefusesFewerThanFivePoints) {
    PointList const four{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    std::vector<double> m = icpFlat(four);
    testing::internal::CaptureStdout();
    // The refusal comes in two parts: the constructor prints that the model is too small, and the
    // later fit prints that there is no model. One capture spans both, so their order is checked
    // as well.
    IcpPointToPoint small(m.data(), 4, 2);
    Matrix R = icpRotation(0.1), t(2, 1);
    EXPECT_EQ(small.fit(m.data(), 4, R, t, 0.0), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: LIBICP works only with at least 5 model points\nERROR: No model available.\n");
    // A tolerance of 0.0 shows that the refused fit did not write to R at all, not even a
    // recomputed equal rotation.
    expectMatrix(R, {{std::cos(0.1), -std::sin(0.1)}, {std::sin(0.1), std::cos(0.1)}}, 0.0);

    std::vector<double> model = icpFlat(icpRoomPoints());
    IcpPointToPoint icp(model.data(), static_cast<int>(model.size() / 2), 2);
    testing::internal::CaptureStdout();
    // A start value other than zero makes it visible if the refused fit resets the translation.
    t.rowData[0][0] = 0.3;
    EXPECT_EQ(icp.fit(m.data(), 4, R, t, 0.0), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Icp works only with at least 5 template points\n");
    EXPECT_EQ(t.rowData[0][0], 0.3);

    testing::internal::CaptureStdout();
    // The array holds 373 * 2 = 746 values, enough for the 10 * 4 = 40 claimed here, so the
    // pointer and the sizes fit together even though the dimension is refused. No search tree is
    // built in that case.
    IcpPointToPoint wrongDim(model.data(), 10, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: LIBICP works only for data of dimensionality 2 or 3\n");
    EXPECT_FALSE(wrongDim.kd_tree);
}

TEST(NavRegistration, IcpLoopStopsAndShrinksTheInlierDistance) {
    std::vector<double> model = icpFlat(icpRoomPoints());
    int const n = static_cast<int>(model.size() / 2);
    {
        // The template is the model at the identity: the first step changes nothing, the loop ends.
        ScriptedIcp icp(model.data(), n, 2);
        Matrix R = Matrix::eye(2), t(2, 1);
        // An inlier distance of 0.0 means no limit, so all n points take part and the ratio is
        // exactly 1.
        EXPECT_NEAR(icp.fit(model.data(), n, R, t, 0.0), 0.0, 1e-12);
        EXPECT_EQ(icp.steps, 1);
        EXPECT_EQ(icp.inlierRatio, 1.0);
        EXPECT_EQ(icp.active.size(), static_cast<size_t>(n));
    }
    {
        // Steps that never settle: the schedule runs 0.9 per step down to 0.05, for 20 steps.
        ScriptedIcp icp(model.data(), n, 2);
        // The script moves x by 1 mm per step and has 40 different values, more than the 20 steps
        // taken. No pose comes back, so the rule for returning poses cannot end this run early.
        for (int k = 0; k < 40; ++k) icp.xs.push_back(0.001 * k);
        Matrix R = Matrix::eye(2), t(2, 1);
        icp.fit(model.data(), n, R, t, 0.2);
        EXPECT_EQ(icp.steps, 20);
        ASSERT_EQ(icp.distances.size(), 20u);
        // The distance is shrunk before its first use: a fit started with 0.2 searches with 0.2 *
        // 0.9 = 0.18 in step 1 and 0.162 in step 2.
        double const want[] = {0.18, 0.162, 0.1458, 0.13122, 0.118098};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(icp.distances[static_cast<size_t>(k)], want[k], 1e-12) << k;
        // The limit is a clamp, so the value is exactly 0.05. Step 13 still uses about 0.0508;
        // step 14 would give about 0.0458 and is raised to 0.05.
        EXPECT_EQ(icp.distances.back(), 0.05);
    }
    {
        // A step back to the pose of two steps before ends the loop although its change is large.
        ScriptedIcp icp(model.data(), n, 2);
        // The translations run 0.1, 0.2, 0.1. The third equals the first, so the loop stops after
        // three steps and keeps 0.1. Without this rule the fit would swing between the two poses
        // until the step limit.
        icp.xs = {0.1, 0.2};
        Matrix R = Matrix::eye(2), t(2, 1);
        icp.fit(model.data(), n, R, t, 0.0);
        EXPECT_EQ(icp.steps, 3);
        EXPECT_EQ(t.rowData[0][0], 0.1);
    }
}

TEST(NavRegistration, AStepWithoutActivePointsLeavesThePose) {
    std::vector<double> model = icpFlat(icpRoomPoints());
    int const n = static_cast<int>(model.size() / 2);
    // The scan lies 50 m from the model, far outside the inlier distance of 0.2, so no pair can
    // form.
    std::vector<double> far = icpFlat(icpMoved(icpRoomPoints(), RobotPose(50.0, 0.0, 0.0)));
    IcpPointToPoint point(model.data(), n, 2);
    IcpPointToPlane plane(model.data(), n, 2);
    // The casts give both list entries the same base pointer type, without which the element type
    // of the braced list cannot be deduced. Both flavours then run through the same virtual
    // interface.
    for (yqind_libs::Icp* icp : {static_cast<yqind_libs::Icp*>(&point), static_cast<yqind_libs::Icp*>(&plane)}) {
        Matrix R = Matrix::eye(2), t(2, 1);
        icp->fit(far.data(), n, R, t, 0.2);  // no template point within the inlier distance
        EXPECT_TRUE(icp->active.empty());
        EXPECT_EQ(icp->inlier_ratio, 0.0);
        EXPECT_EQ(t.rowData[0][0], 0.0);
        EXPECT_EQ(R.rowData[0][0], 1.0);
    }
}

TEST(NavRegistration, PointToPlaneNormalsSingularLineAndPrior) {
    PointList line;
    // 21 points at x = 0.0 to 2.0 get the indices 0 to 20, so the isolated point appended below
    // has index 21.
    for (int i = 0; i <= 20; ++i) line.emplace_back(0.1 * i, 0.0);
    PointList withIsolated = line;
    withIsolated.emplace_back(5.0, 5.0);
    std::vector<double> model = icpFlat(withIsolated);
    IcpPointToPlane icp(model.data(), static_cast<int>(withIsolated.size()), 2);
    // Normals are stored flat, two values per model point: point k has its x at 2 * k and its y at
    // 2 * k + 1. The normal of a fitted line may point to either side, so the check on the line
    // point ignores the sign.
    ASSERT_NE(icp.normals, nullptr);
    EXPECT_EQ(std::fabs(icp.normals[1]), 1.0);  // a line point: (0, +-1)
    EXPECT_EQ(icp.normals[2 * 21], 0.0);        // the isolated point: (0, 1)
    EXPECT_EQ(icp.normals[2 * 21 + 1], 1.0);

    // A model on the line y = 0: motion along the line is not observable, the system is singular.
    std::vector<double> lineModel = icpFlat(line);
    IcpPointToPlane onLine(lineModel.data(), 21, 2);
    std::vector<double> shifted = icpFlat(icpMoved(line, RobotPose(0.0, 0.1, 0.0)));
    Matrix R = Matrix::eye(2), t(2, 1);
    // Each normal of this model points along y, so the equations say nothing about x. The singular
    // step must leave the start pose as it is, although the offset in y alone could be seen.
    onLine.fit(shifted.data(), 21, R, t, 0.0);
    EXPECT_EQ(t.rowData[0][0], 0.0);
    EXPECT_EQ(t.rowData[1][0], 0.0);
    // The prior rows pin x to the start pose, so y can be solved: the offset is taken back, short of
    // the full 0.1 m by the prior's own pull toward the start (weight 0.1 * sqrt(21) against 21 rows).
    onLine.usePrior = true;
    // R and t still hold the start pose, because the refused fit above did not change them. The
    // prior balances 21 rows against a squared weight of 0.01 * 21 = 0.21, which gives y = -0.1 *
    // 21 / 21.21, about -0.099, inside the two bounds below.
    onLine.fit(shifted.data(), 21, R, t, 0.0);
    EXPECT_NEAR(t.rowData[0][0], 0.0, 1e-9);
    EXPECT_LT(t.rowData[1][0], -0.095);
    EXPECT_GT(t.rowData[1][0], -0.1);
    EXPECT_EQ(onLine.priorX, 0.0);
}

TEST(NavRegistration, BothFlavoursRecoverATurnedAndShiftedScan) {
    // A closed wavy contour, one point per degree: every part of it pins the pose. (On long straight
    // walls point-to-point pairing settles about 5 mm and 0.7 degrees short of the pose: its steps fall
    // below minDelta there, so such a scene would not test the flavours alike.)
    PointList room;
    for (int i = 0; i < 360; ++i) {
        double const a = i * M_PI / 180.0;
        double const r = 3.0 + 0.8 * std::sin(3 * a) + 0.3 * std::cos(7 * a);
        room.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    RobotPose const truth(0.2, 0.0, 5.0 * M_PI / 180.0);
    // The scan is the contour seen from `truth`: fitting it from the identity must find `truth`.
    PointList scan;
    for (auto const& p : room) {
        // This is the inverse of the pose: shift back first, then turn by -theta. The contour
        // point at 0 degrees is (3.3, 0), which becomes (3.1, 0) and then about (3.088, -0.270);
        // applying truth to that leads back to (3.3, 0).
        double const x = p.x - truth.x, y = p.y - truth.y;
        scan.emplace_back(std::cos(truth.theta) * x + std::sin(truth.theta) * y,
                          -std::sin(truth.theta) * x + std::cos(truth.theta) * y);
    }
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "point-to-point" : "point-to-plane");
        RobotPose pose(0, 0, 0);
        double residual = -1;
        int inliers = 0;
        // The last numbers select no distance limit and the flavour, 0 for point-to-point and 1
        // for point-to-plane. Without a limit each scan point stays an inlier, which the count
        // below relies on.
        EXPECT_TRUE(yqind_libs::simpleIcp(room, scan, pose, residual, inliers, 0.0, kind, false));
        EXPECT_NEAR(pose.x, truth.x, 1e-3);
        EXPECT_NEAR(pose.y, truth.y, 1e-3);
        EXPECT_NEAR(pose.theta, truth.theta, 0.05 * M_PI / 180.0);
        EXPECT_EQ(inliers, static_cast<int>(scan.size()));
        EXPECT_LT(residual, 1e-6);
    }
}

TEST(NavRegistration, SimpleIcpBuildFitAndNormals) {
    PointList const four{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    yqind_libs::SimpleIcp s;
    testing::internal::CaptureStdout();
    s.build(four, 0);
    RobotPose pose(1, 2, 3 * M_PI / 2);
    s.fit(four, pose, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: SimpleIcp build failed with point num:4, need at least 5 points.\n"
              "SimpleIcp fit faild, no kd-tree built yet.\n");
    // A fit without a model returns before the heading is normalised, so 3 pi / 2 stays as given.
    // This differs from the accepted fit at the end of this test.
    EXPECT_EQ(pose.theta, 3 * M_PI / 2);

    testing::internal::CaptureStdout();
    // The outputs start with leftover values. A refused match must set the inlier count to 0 and
    // empty the index list, so that a caller cannot mistake old results for new ones, while the
    // pose stays as it was.
    double residual = 7;
    int inliers = 9;
    std::vector<int> indices{1};
    yqind_libs::simpleIcp(four, four, pose, residual, inliers, indices, 0.0, 1, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(inliers, 0);
    EXPECT_TRUE(indices.empty());
    EXPECT_EQ(pose.x, 1.0);

    PointList const room = icpRoomPoints();
    s.build(room, 2);
    EXPECT_TRUE(s.getNormals().empty());  // only kind 1 exposes normals
    s.build(room, 1);
    EXPECT_EQ(s.getNormals().size(), room.size());
    // Building again with another kind must also drop the normals of the previous build; otherwise
    // getNormals would return those of a model that is no longer used.
    s.build(room, 0);
    EXPECT_TRUE(s.getNormals().empty());
    // A fit that keeps the pose still normalises the heading: 3 pi / 2 comes back as -pi / 2.
    s.icp->max_iter = 0;
    // With no iterations allowed the matcher cannot move the pose, so any change of the heading
    // comes from the normalisation: 4.712 - 6.283 = -1.571. The result is written both to the
    // caller's pose and to fittedPose.
    RobotPose turned(0, 0, 3 * M_PI / 2);
    s.fit(room, turned, 0.0);
    EXPECT_NEAR(turned.theta, -M_PI / 2, 1e-12);
    EXPECT_NEAR(s.fittedPose.theta, -M_PI / 2, 1e-12);
}

// ---- robust ICP ----------------------------------------------------------------------------------

namespace {

// One row per point, x in column 0 and y in column 1. The casts are there because Eigen indexes
// with a signed type.
Eigen::MatrixXd robustRows(PointList const& pts) {
    Eigen::MatrixXd m(static_cast<long>(pts.size()), 2);
    for (size_t i = 0; i < pts.size(); ++i) {
        m(static_cast<long>(i), 0) = pts[i].x;
        m(static_cast<long>(i), 1) = pts[i].y;
    }
    return m;
}

PointList robustContour() {
    PointList out;
    for (int i = 0; i < 360; ++i) {
        double const a = i * M_PI / 180.0;
        // The radius stays between 1.9 and 4.1, so the contour does not cross itself or pass
        // through the origin. The two waves have different periods, which keeps a turned copy from
        // matching as well as the right one.
        double const r = 3.0 + 0.8 * std::sin(3 * a) + 0.3 * std::cos(7 * a);
        out.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    return out;
}

}  // namespace

TEST(NavRegistration, RobustIcpModelLimits) {
    struct Case {
        char const* label;
        long rows;
        int cols;
        bool built;
        char const* message;
    } const cases[] = {
        {"4 points", 4, 2, false, "ERROR: LIBICP works only with at least 5 model points\n"},
        {"3 columns, 5 points", 5, 3, true, ""},
        {"4 columns", 10, 4, false, "ERROR: LIBICP works only for data of dimensionality 2 or 3\n"},
        {"exactly 250,000 points", 250000, 2, true, ""},
        {"250,001 points", 250001, 2, false,
         "WARN: LIBICP initialize wiht 250001 points, much than tolerance(250000)\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Eigen::MatrixXd model(c.rows, c.cols);
        // Fills the model with repeatable scattered values from 0.00 to 9.99; row 1 starts with
        // 7919 % 1000 = 919, that is 9.19. The pattern repeats after 1000 rows, so the large
        // models hold many coinciding points.
        for (long i = 0; i < c.rows; ++i)
            for (int k = 0; k < c.cols; ++k) model(i, k) = static_cast<double>((i * 7919 + k * 104729) % 1000) * 0.01;
        testing::internal::CaptureStdout();
        yqind_libs::RobustIcp icp(model);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // The size limit is inclusive: 250,000 points are built, one more is refused. Although
        // that message is worded as a warning, no tree exists afterwards.
        EXPECT_EQ(static_cast<bool>(icp.kdTree), c.built);
        if (c.built) continue;
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
        testing::internal::CaptureStdout();
        // The missing model is reported before any dimensions are compared, so the 4-column case
        // prints the same line as the others. The largest double marks a refusal and cannot be
        // taken for a good residual.
        EXPECT_EQ(icp.fit(robustRows(robustContour()), R, t), std::numeric_limits<double>::max());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: No model available.\n");
    }
}

TEST(NavRegistration, RobustIcpRefusesBadTemplatesAndTrimsTheWorstPairs) {
    yqind_libs::RobustIcp icp(robustRows(robustContour()));
    Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
    Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
    struct Case {
        char const* label;
        Eigen::MatrixXd points;
        char const* message;
    } const cases[] = {
        {"3 columns", Eigen::MatrixXd::Zero(10, 3), "ERROR: The dim between M and T must be same.\n"},
        {"4 points", Eigen::MatrixXd::Zero(4, 2), "ERROR: Icp works only with at least 5 template points.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        EXPECT_EQ(icp.fit(c.points, R, t), std::numeric_limits<double>::max());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // The refusal also overwrites the stored residual, so code that reads the member instead
        // of the return value sees it too.
        EXPECT_EQ(icp.residual, std::numeric_limits<double>::max());
    }

    // 20 pairs at 10 % lose the two largest distances (the earlier of two equal ones first); 9 lose none.
    auto fill = [&](int n) {
        icp.correspondences.clear();
        icp.correspondenceDistances.clear();
        for (int i = 0; i < n; ++i) {
            icp.correspondences.emplace_back(i, i);
            icp.correspondenceDistances.push_back(i == 3 || i == 11 || i == 15 ? 9.0 : 0.01 * i);
        }
    };
    fill(20);
    // 20 * 0.1 gives two pairs to drop, 3 and 11. The survivors keep their order and close the
    // gaps, so former pair 12 moves to index 10 and former pair 15 to index 13. With 9 pairs, 0.9
    // is cut down to 0.
    icp.trimInliers(0.1);
    ASSERT_EQ(icp.correspondences.size(), 18u);
    EXPECT_EQ(icp.correspondences[3](1), 4);    // pair 3 went
    EXPECT_EQ(icp.correspondences[10](1), 12);  // pair 11 went, pair 15 (equal, later) stayed
    EXPECT_EQ(icp.correspondenceDistances[13], 9.0);
    fill(9);
    icp.trimInliers(0.1);
    EXPECT_EQ(icp.correspondences.size(), 9u);
}

// Trimming is one pass over the pairs; it must drop exactly what removing the first largest distance,
// k times over, drops: random distances from a few values (many ties), several sizes and ratios.
TEST(NavRegistration, RobustIcpTrimmingMatchesRemovingTheLargestOneByOne) {
    yqind_libs::RobustIcp icp(robustRows(robustContour()));
    // A fixed seed makes a failure repeatable with the same standard library; the distribution may
    // map the same random numbers differently in another one.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(0, 6);
    for (size_t n : {1u, 7u, 20u, 101u, 1000u}) {
        for (double ratio : {0.0, 0.1, 0.33, 0.5, 1.0, 1.5}) {
            SCOPED_TRACE(testing::Message() << n << " pairs at " << ratio);
            icp.correspondences.clear();
            icp.correspondenceDistances.clear();
            for (size_t i = 0; i < n; ++i) {
                // The first index counts down while the second counts up, so a wrongly dropped or
                // reordered pair shows up even where the distances are equal.
                icp.correspondences.emplace_back(static_cast<int>(n - i), static_cast<int>(i));
                icp.correspondenceDistances.push_back(0.01 * level(rng));
            }
            auto pairs = icp.correspondences;
            auto distances = icp.correspondenceDistances;
            // The count is truncated and the ratio capped at 1: 7 pairs at 0.33 lose 2, 101 at 0.5
            // lose 50, and a ratio of 1.5 drops all pairs without asking for more than there are.
            size_t const k = static_cast<size_t>(static_cast<double>(n) * std::min(ratio, 1.0));
            for (size_t j = 0; j < k; ++j) {
                // max_element returns the first of several equal maxima, and this fixes the rule
                // for ties. The pair and its distance are erased at the same position to keep the
                // lists parallel.
                auto const worst = std::max_element(distances.begin(), distances.end()) - distances.begin();
                distances.erase(distances.begin() + worst);
                pairs.erase(pairs.begin() + worst);
            }
            icp.trimInliers(ratio);
            EXPECT_EQ(icp.correspondenceDistances, distances);
            ASSERT_EQ(icp.correspondences.size(), pairs.size());
            for (size_t j = 0; j < pairs.size(); ++j) EXPECT_EQ(icp.correspondences[j], pairs[j]);
        }
    }
}

TEST(NavRegistration, RobustIcpFitsAndJudgesThePose) {
    PointList const contour = robustContour();
    Eigen::MatrixXd const model = robustRows(contour);
    yqind_libs::RobustIcp icp(model);
    {
        // The model itself from the identity: nothing to move, a residual of 0 up to float precision.
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
        EXPECT_NEAR(icp.fit(model, R, t), 0.0, 1e-10);
        EXPECT_NEAR(t.norm(), 0.0, 1e-6);
    }
    {
        // Turned 5 degrees and moved 0.2 m.
        double const a = 5.0 * M_PI / 180.0;
        Eigen::MatrixXd scan(model.rows(), 2);
        for (long i = 0; i < model.rows(); ++i) {
            double const x = model(i, 0) - 0.2, y = model(i, 1);
            scan(i, 0) = std::cos(a) * x + std::sin(a) * y;
            scan(i, 1) = -std::sin(a) * x + std::cos(a) * y;
        }
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
        double const r = icp.fit(scan, R, t);
        EXPECT_LT(r, 1e-6);
        EXPECT_NEAR(t(0), 0.2, 1e-3);
        EXPECT_NEAR(t(1), 0.0, 1e-3);
        EXPECT_NEAR(std::atan2(R(1, 0), R(0, 0)), a, 0.05 * M_PI / 180.0);
    }
    {
        // Far from the model: no pair within the first threshold, the pose stays, residual 1000.
        Eigen::MatrixXd far = model;
        far.col(0).array() += 1000.0;
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t = Eigen::VectorXd::Zero(2);
        // Having no pairs is not a refusal: the fit returns 1000 here, not the largest double it
        // returns for bad input. A caller has to treat both as failures, and the start pose is
        // kept.
        EXPECT_EQ(icp.fit(far, R, t), 1000.0);
        EXPECT_EQ(t.norm(), 0.0);
        EXPECT_TRUE(icp.correspondences.empty());
    }
    {
        // No iteration: the residual of the start pose (0.1 m off: most points within 0.05 squared).
        icp.maxIterations = 0;
        Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd t(2);
        t << 0.1, 0.0;
        double const r = icp.fit(model, R, t);
        EXPECT_GT(r, 0.0);
        // Shifted by 0.1 m, each point is at most 0.1 m from the model, since its own original is
        // there. Squared that is 0.01, just under the bound.
        EXPECT_LT(r, 0.011);
        EXPECT_EQ(t(0), 0.1);
        icp.maxIterations = 100;
    }
    {
        // Mirrored points are matched by a rotation, never by a reflection.
        Eigen::MatrixXd X = model, Y = model;
        // Changing the sign of x makes a reflection the best orthogonal match. The solver must
        // still return a proper rotation, which the determinant of +1 and the orthogonality check
        // below establish together.
        Y.col(0) = -Y.col(0);
        Eigen::MatrixXd rot = Eigen::MatrixXd::Identity(2, 2);
        Eigen::VectorXd tr = Eigen::VectorXd::Zero(2);
        icp.transformSolveBySVD(X, Y, rot, tr);
        EXPECT_NEAR(rot(0, 0) * rot(1, 1) - rot(0, 1) * rot(1, 0), 1.0, 1e-12);
        EXPECT_NEAR((rot * rot.transpose() - Eigen::MatrixXd::Identity(2, 2)).norm(), 0.0, 1e-12);
    }
}

TEST(NavRegistration, RegistrationIcpAcceptsOnlyAGoodFit) {
    PointList const reference = robustContour();
    double const a = 5.0 * M_PI / 180.0;
    PointList scan;
    for (auto const& p : reference) {
        double const x = p.x - 0.2, y = p.y;
        scan.emplace_back(std::cos(a) * x + std::sin(a) * y, -std::sin(a) * x + std::cos(a) * y);
    }
    RobotPose pose(0, 0, 0);
    ASSERT_TRUE(yqind_libs::registrationICP(reference, scan, pose));
    EXPECT_NEAR(pose.x, 0.2, 1e-3);
    EXPECT_NEAR(pose.y, 0.0, 1e-3);
    EXPECT_NEAR(pose.theta, a, 0.05 * M_PI / 180.0);

    // Turned the other way: the sign of the heading comes from the rotation itself.
    PointList back;
    // Here the scan itself is the reference turned by +a, so the pose that brings it back is a
    // turn by -a. An angle taken from the cosine alone would lose this sign.
    for (auto const& p : reference)
        back.emplace_back(std::cos(a) * p.x - std::sin(a) * p.y, std::sin(a) * p.x + std::cos(a) * p.y);
    RobotPose neg(0, 0, 0);
    ASSERT_TRUE(yqind_libs::registrationICP(reference, back, neg));
    EXPECT_NEAR(neg.theta, -a, 0.05 * M_PI / 180.0);

    struct Case {
        char const* label;
        PointList reference, scan;
    } const refused[] = {
        {"empty reference", {}, scan},
        {"empty scan", reference, {}},
        {"far from the reference", reference, icpMoved(scan, RobotPose(50, 0, 0))},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.label);
        // The start pose has no zero in it, so a refused registration that resets or partly writes
        // the pose is noticed.
        RobotPose kept(1, 2, 0.3);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(yqind_libs::registrationICP(c.reference, c.scan, kept));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(kept.x, 1.0);
        EXPECT_EQ(kept.theta, 0.3);
    }
}

namespace {

// Counts occurrences, not lines: two hits in one line count twice. The search resumes one
// character after each hit.
size_t countLines(std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// One point that is not finite or lies far beyond any map (a scan point at 1e20 m) in the scan or in
// the reference: every matcher drops it with one line and fits the rest; no search result it cannot
// have is read. Each case once through the registration (robust ICP) and both simple ICP flavours.
TEST(NavRegistration, OneBadPointIsDroppedWithOneLineAndTheRestFits) {
    PointList const reference = robustContour();
    RobotPose const truth(0.05, -0.03, 2.0 * M_PI / 180.0);
    PointList scan;
    for (auto const& p : reference) {
        double const x = p.x - truth.x, y = p.y - truth.y;
        scan.emplace_back(std::cos(truth.theta) * x + std::sin(truth.theta) * y,
                          -std::sin(truth.theta) * x + std::cos(truth.theta) * y);
    }
    double const nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* label;
        bool inScan;
        size_t at;
        double x, y;
    } const cases[] = {
        {"NaN first in the scan", true, 0, nan, 0.0},        {"NaN amid the scan", true, 100, 1.0, nan},
        {"infinity amid the scan", true, 200, -inf, 0.0},    {"1e20 first in the scan", true, 0, 1e20, 0.0},
        {"1e20 amid the scan", true, 150, 1e20, 0.0},        {"NaN amid the reference", false, 50, nan, 1.0},
        {"1e20 amid the reference", false, 300, 0.0, -1e20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointList ref = reference, sc = scan;
        PointList& target = c.inScan ? sc : ref;
        // The bad point replaces a good one instead of being inserted, so the list still has 360
        // entries, the later positions do not shift, and the message must read 1 of 360.
        target[c.at] = yqind_libs::point<double>(c.x, c.y);
        for (int matcher = 0; matcher < 3; ++matcher) {
            SCOPED_TRACE(matcher == 0 ? "registration" : matcher == 1 ? "point-to-point" : "point-to-plane");
            RobotPose pose(0, 0, 0);
            int inliers = 0;
            std::vector<int> indices;
            testing::internal::CaptureStdout();
            if (matcher == 0) {
                EXPECT_TRUE(yqind_libs::registrationICP(ref, sc, pose));
            } else {
                double residual = -1;
                // Matchers 1 and 2 map to the simple ICP kinds 0 and 1.
                yqind_libs::simpleIcp(ref, sc, pose, residual, inliers, indices, 0.0, matcher - 1, false);
            }
            std::string const out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(countLines(out, "dropped 1 of 360"), 1u) << out;
            EXPECT_NEAR(pose.x, truth.x, 2e-3);
            EXPECT_NEAR(pose.y, truth.y, 2e-3);
            EXPECT_NEAR(pose.theta, truth.theta, 0.1 * M_PI / 180.0);
            if (matcher == 0) continue;
            // The inliers are positions in the caller's scan, the bad one not among them.
            EXPECT_EQ(inliers, c.inScan ? 359 : 360);
            for (int i : indices) ASSERT_TRUE(i >= 0 && static_cast<size_t>(i) < sc.size());
            if (c.inScan) {
                // If positions in the shortened list were returned instead, dropping point 100
                // would turn 101 into 100 and the bad position would appear here. The indices
                // therefore have to be mapped back to the caller's scan.
                EXPECT_EQ(std::count(indices.begin(), indices.end(), static_cast<int>(c.at)), 0);
            }
        }
    }
}

// A scan left with fewer than 5 usable points, or a start pose that is not finite, is refused with the
// pose kept.
TEST(NavRegistration, AFitWithTooFewUsablePointsKeepsThePose) {
    PointList const reference = robustContour();
    PointList few(reference.begin(), reference.begin() + 8);
    // Spoils positions 0, 2, 4 and 6 of the 8 points. The scan is long enough by its size, but
    // just four usable points remain, so the minimum of 5 has to be checked after the bad ones are
    // dropped.
    for (size_t i = 0; i < 4; ++i) few[2 * i].x = std::nan("");
    struct Case {
        char const* label;
        PointList scan;
        RobotPose start;
        char const* line;
    } const cases[] = {
        {"four usable points", few, RobotPose(0.1, 0.2, 0.3), "at least 5 template points"},
        {"NaN start pose", reference, RobotPose(std::nan(""), 0.2, 0.3), "start pose is not finite"},
        {"start pose beyond reach", reference, RobotPose(1e20, 0.2, 0.3), "start pose is not finite"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        for (int matcher = 0; matcher < 3; ++matcher) {
            SCOPED_TRACE(matcher);
            RobotPose pose = c.start;
            testing::internal::CaptureStdout();
            if (matcher == 0) {
                EXPECT_FALSE(yqind_libs::registrationICP(reference, c.scan, pose));
            } else {
                double residual = -1;
                int inliers = -1;
                yqind_libs::simpleIcp(reference, c.scan, pose, residual, inliers, 0.0, matcher - 1, false);
                // Both outputs start at -1, so the zeros prove that the refused match wrote them.
                EXPECT_EQ(inliers, 0);
                EXPECT_EQ(residual, 0.0);
            }
            std::string const out = testing::internal::GetCapturedStdout();
            // The 1e20 start pose is a finite number, yet it is refused with the same line as NaN.
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            // NaN is unequal to itself, so a kept NaN can be recognised only with isnan; the other
            // cases compare exactly.
            EXPECT_TRUE(std::isnan(c.start.x) ? std::isnan(pose.x) : pose.x == c.start.x);
            EXPECT_EQ(pose.y, 0.2);
            EXPECT_NEAR(pose.theta, 0.3, 1e-15);
        }
    }
}

TEST(NavRegistration, NormalNeighbourhoodOfThisBuild) {
    // Points 0.25 apart lie beyond the library's squared radius 0.05 (0.224): each takes the isolated
    // normal (0, 1). The driver module's profile (radius 0.316) fits them to their line.
    PointList line;
    // The line runs along y, so a fitted normal would point along x. That makes the isolated
    // normal (0, 1) recognisable; on a line along x the two would look the same. Point 3 is the
    // middle one, with neighbours on both sides that are still too far away.
    for (int i = 0; i < 7; ++i) line.emplace_back(0, 0.25 * i);
    yqind_libs::SimpleIcp s;
    s.build(line, 1);
    PointList const normals = s.getNormals();
    ASSERT_EQ(normals.size(), line.size());
    EXPECT_NEAR(normals[3].x, 0.0, 1e-12);
    EXPECT_NEAR(normals[3].y, 1.0, 1e-12);
}
