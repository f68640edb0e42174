// The navigation library's matrix: shapes, the solvers and the SVD of the registration code, and the
// shape errors, which print and return instead of ending the process.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loc/icp/matrix.h"

using yqind_libs::Matrix;

namespace {

Matrix m2(double a, double b, double c, double d) {
    double const v[] = {a, b, c, d};
    return Matrix(2, 2, v);
}

void expectMatrix(Matrix const& got, std::vector<std::vector<double>> const& want, double tol) {
    ASSERT_EQ(got.rows, static_cast<int>(want.size()));
    ASSERT_EQ(got.cols, static_cast<int>(want.front().size()));
    for (int i = 0; i < got.rows; ++i)
        for (int j = 0; j < got.cols; ++j) EXPECT_NEAR(got.rowData[i][j], want[i][j], tol) << i << "," << j;
}

}  // namespace

TEST(NavRegistration, MatrixShapesAndBlocks) {
    Matrix const neg(-2, 3);
    EXPECT_EQ(neg.rows, 2);
    EXPECT_EQ(neg.cols, 3);
    expectMatrix(neg, {{0, 0, 0}, {0, 0, 0}}, 0.0);

    Matrix const flat(0, 3);
    EXPECT_EQ(flat.rows, 0);
    EXPECT_EQ(flat.cols, 3);
    EXPECT_EQ(flat.rowData, nullptr);
    Matrix const tall = ~flat;
    EXPECT_EQ(tall.rows, 3);
    EXPECT_EQ(tall.cols, 0);
    expectMatrix(tall * flat, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0.0);

    double const v[] = {1, 2, 3, 4, 5, 6};
    Matrix const a(2, 3, v);
    expectMatrix(a.getMat(0, 0, -1, -1), {{1, 2, 3}, {4, 5, 6}}, 0.0);
    expectMatrix(a.extractCols({0, 5}), {{1, 0}, {4, 0}}, 0.0);
    expectMatrix(Matrix::reshape(a, 3, 2), {{1, 2}, {3, 4}, {5, 6}}, 0.0);
    double const z[] = {1, 0, 2, 2, 5, 0};
    expectMatrix(a / Matrix(2, 3, z), {{1, 0, 1.5}, {2, 1, 0}}, 0.0);  // a zero divisor leaves 0

    Matrix copy = a;
    copy.rowData[0][0] = 9;  // copies are deep, and rowData follows the copy's own storage
    EXPECT_EQ(a.rowData[0][0], 1.0);
    Matrix moved = std::move(copy);
    EXPECT_EQ(moved.rowData[0][0], 9.0);
    moved = a;
    EXPECT_EQ(moved.rowData[0][0], 1.0);
}

TEST(NavRegistration, SolveLeavesTheSystemMatrixAlone) {
    Matrix const M = m2(2, 1, 1, 3);
    Matrix B = Matrix::eye(2);
    ASSERT_TRUE(B.solve(M));
    expectMatrix(B, {{0.6, -0.2}, {-0.2, 0.4}}, 1e-15);
    expectMatrix(M, {{2, 1}, {1, 3}}, 0.0);

    Matrix C = Matrix::eye(2);
    EXPECT_FALSE(C.solve(Matrix(2, 2)));
    expectMatrix(Matrix::inv(M), {{0.6, -0.2}, {-0.2, 0.4}}, 1e-15);
}

TEST(NavRegistration, DeterminantAndLu) {
    EXPECT_EQ(m2(1, 2, 2, 4).det(), 0.0);
    EXPECT_NEAR(Matrix::rotMatZ(0.7).det(), 1.0, 1e-12);
    EXPECT_NEAR(m2(2, 1, 1, 3).det(), 5.0, 1e-12);
    // A zero pivot: refused, the matrix unchanged, no infinity anywhere.
    Matrix s = m2(1, 2, 2, 4);
    int idx[2];
    double d = 0;
    EXPECT_FALSE(s.lu(idx, d));
    expectMatrix(s, {{1, 2}, {2, 4}}, 0.0);
    Matrix singular = m2(1, 2, 2, 4);
    singular.inv();
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_TRUE(std::isfinite(singular.rowData[i][j]));
}

TEST(NavRegistration, SingularValueDecompositions) {
    Matrix U, W, V;
    m2(1, 0, 0, 3).svd(U, W, V);
    expectMatrix(W, {{3}, {1}}, 1e-15);
    for (int k = 0; k < 2; ++k) {
        int negatives = 0;
        for (int i = 0; i < 2; ++i) negatives += (U.rowData[i][k] < 0) + (V.rowData[i][k] < 0);
        EXPECT_LE(negatives, 2) << "column " << k;
    }
    expectMatrix(U * Matrix::diag(W) * ~V, {{1, 0}, {0, 3}}, 1e-14);

    m2(2, 0, 0, 2).svd(U, W, V);
    expectMatrix(W, {{2}, {2}}, 1e-15);
    expectMatrix(U, {{-1, 0}, {0, -1}}, 0.0);
    expectMatrix(V, {{-1, 0}, {0, -1}}, 0.0);

    double const a = 0.3, t = std::atan(a);
    m2(1, -a, a, 1).svd(U, W, V);
    expectMatrix(U * ~V, {{std::cos(t), -std::sin(t)}, {std::sin(t), std::cos(t)}}, 1e-14);
}

TEST(NavRegistration, ShapeErrorsPrintAndReturnEmpty) {
    double const v[] = {1, 2, 3, 4, 5, 6};
    Matrix const a(2, 3, v);
    Matrix const sq = m2(1, 2, 3, 4);
    Matrix const one(1, 1);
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
             m.setMat(a, 1, 0);
             return Matrix();
         },
         false, "ERROR: Cannot set submatrix [1..2] x [0..2] of a (2x2) matrix."},
        {"setVal unordered",
         [&] {
             Matrix m(2, 2);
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
             EXPECT_TRUE(std::isnan(a.det()));
             return Matrix();
         },
         false, "ERROR: Trying to compute determinant of a matrix of size (2x3)"},
        {"inv() non-square",
         [&] {
             Matrix m = a;
             EXPECT_FALSE(m.inv());
             EXPECT_EQ(m.rows, 2);
             return Matrix();
         },
         false, "ERROR: Trying to invert matrix of size (2x3)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Matrix::clearError();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Matrix const r = c.call();
        std::string const out = testing::internal::GetCapturedStdout();
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.toStdout ? out : err, std::string(c.message) + "\n");
        EXPECT_EQ(c.toStdout ? err : out, "");
        EXPECT_EQ(Matrix::lastError(), c.message);
        EXPECT_EQ(r.rows, 0);
        EXPECT_EQ(r.cols, 0);
    }
    // Still here: no shape error ends the process.
    SUCCEED();
}
