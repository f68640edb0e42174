/*
 * Checks algo::Matrix against hand-worked results, algebraic identities on seeded random matrices
 * and exact error messages. Most tests build operands with make, which takes values row by row,
 * and compare through expectMatrix, which reads the public rows, cols and values. Block calls take
 * inclusive end indices, with -1 for the last row or column. A size error leaves its message in
 * static state, readable through Matrix::lastError() after the call, so the error test clears it
 * before each case.
 */
#include "algo/foundation/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

using algo::Matrix;

namespace {

// Reads m * n doubles from v in row order without checking its length, so v must hold at least
// that many.
Matrix make(int m, int n, std::vector<double> const& v) { return Matrix(m, n, v.data()); }

// The size asserts leave this helper before the loops could index past the end of values, but they
// don't stop the calling test. Row i, column j is expected at i * cols + j.
void expectMatrix(Matrix const& M, int rows, int cols, std::vector<double> const& expected, double tol = 1e-12)
{
    ASSERT_EQ(M.rows, rows);
    ASSERT_EQ(M.cols, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            EXPECT_NEAR(M.values[i][j], expected[static_cast<size_t>(i * cols + j)], tol) << "at (" << i << ", " << j << ")";
}

std::string print(Matrix const& M)
{
    std::ostringstream s;
    s << M;
    return s.str();
}

}  // namespace

TEST(Matrix, NegativeSizesAreTakenByAbsoluteValue)
{
    // Also shows that a matrix built from sizes alone starts at zero, which later tests rely on
    // when they fill only part of one.
    Matrix M(-2, 3);
    expectMatrix(M, 2, 3, {0, 0, 0, 0, 0, 0});
}

TEST(Matrix, ZeroSizeIsEmptyButKeepsTheSizes)
{
    Matrix M(0, 3);
    EXPECT_EQ(M.rows, 0);
    EXPECT_EQ(M.cols, 3);
    EXPECT_EQ(M.values, nullptr);
    EXPECT_EQ(print(M), "[empty matrix]");
    EXPECT_EQ(print(Matrix()), "[empty matrix]");
}

TEST(Matrix, AssignmentReallocatesOnlyOnSizeChange)
{
    Matrix big(3, 3);
    Matrix small = make(2, 2, {1, 2, 3, 4});
    big = small;
    expectMatrix(big, 2, 2, {1, 2, 3, 4});
    small.values[0][0] = 9;  // deep copy
    EXPECT_EQ(big.values[0][0], 1);

    Matrix same(2, 2);
    // Address of the first row: finding it unchanged after the assignment is taken as proof that
    // the buffer was reused.
    double* storage = same.values[0];
    same = small;
    EXPECT_EQ(same.values[0], storage);
    expectMatrix(same, 2, 2, {9, 2, 3, 4});
    // Self-assignment must not release or clear the values before they are copied.
    same = same;
    expectMatrix(same, 2, 2, {9, 2, 3, 4});
}

TEST(Matrix, BlocksAndFills)
{
    Matrix M = make(2, 3, {1, 2, 3, 4, 5, 6});
    double out[6] = {-1, -1, -1, -1, -1, -1};
    M.getData(out, 1, 0, 0, 2);  // i2 < i1: nothing copied, no error
    EXPECT_EQ(out[0], -1);
    M.getData(out, 0, 1, 1, 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], 6);
    // Leaving out the end indices, as the next call does, means the same as passing -1 for both.
    expectMatrix(M.getMat(0, 0, -1, -1), 2, 3, {1, 2, 3, 4, 5, 6});
    expectMatrix(M.getMat(1, 1), 1, 2, {5, 6});

    Matrix D(2, 3);
    D.setDiag(5, 0, -1);
    expectMatrix(D, 2, 3, {5, 0, 0, 0, 5, 0});
    D.eye();
    expectMatrix(D, 2, 3, {1, 0, 0, 0, 1, 0});

    // Columns come out in the order asked for, and index 7, which doesn't exist, gives a column of
    // zeros.
    expectMatrix(M.extractCols({2, 0, 7}), 2, 3, {3, 1, 0, 6, 4, 0});

    Matrix S(3, 3);
    S.setMat(make(2, 2, {1, 2, 3, 4}), 1, 1);
    expectMatrix(S, 3, 3, {0, 0, 0, 0, 1, 2, 0, 3, 4});
    S.setVal(7, 0, 0, 0, -1);
    expectMatrix(S, 3, 3, {7, 7, 7, 0, 1, 2, 0, 3, 4});
    S.zero();
    expectMatrix(S, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(Matrix, Factories)
{
    expectMatrix(Matrix::eye(2), 2, 2, {1, 0, 0, 1});
    expectMatrix(Matrix::ones(1, 3), 1, 3, {1, 1, 1});
    expectMatrix(Matrix::reshape(make(2, 3, {1, 2, 3, 4, 5, 6}), 3, 2), 3, 2, {1, 2, 3, 4, 5, 6});
    double const c = std::cos(0.3), s = std::sin(0.3);
    expectMatrix(Matrix::rotMatX(0.3), 3, 3, {1, 0, 0, 0, c, -s, 0, s, c});
    expectMatrix(Matrix::rotMatY(0.3), 3, 3, {c, 0, s, 0, 1, 0, -s, 0, c});
    expectMatrix(Matrix::rotMatZ(0.3), 3, 3, {c, -s, 0, s, c, 0, 0, 0, 1});
    expectMatrix(Matrix::cross(make(3, 1, {1, 0, 0}), make(3, 1, {0, 1, 0})), 3, 1, {0, 0, 1});
    expectMatrix(Matrix::diag(make(1, 2, {2, 3})), 2, 2, {2, 0, 0, 3});
    expectMatrix(Matrix::diag(make(2, 1, {2, 3})), 2, 2, {2, 0, 0, 3});
}

TEST(Matrix, Arithmetic)
{
    Matrix A = make(2, 2, {1, 2, 3, 4});
    Matrix B = make(2, 2, {5, 6, 7, 8});
    expectMatrix(A + B, 2, 2, {6, 8, 10, 12});
    expectMatrix(A - B, 2, 2, {-4, -4, -4, -4});
    expectMatrix(A * B, 2, 2, {19, 22, 43, 50});
    expectMatrix(A * 2.0, 2, 2, {2, 4, 6, 8});
    expectMatrix(A / 2.0, 2, 2, {0.5, 1, 1.5, 2});
    expectMatrix(-A, 2, 2, {-1, -2, -3, -4});
    expectMatrix(~make(2, 3, {1, 2, 3, 4, 5, 6}), 3, 2, {1, 4, 2, 5, 3, 6});
    // Divides element by element, not by an inverse: 1/1, 2/0, 3/3, 4/2, where the zero divisor
    // gives 0 instead of infinity.
    expectMatrix(A / make(2, 2, {1, 0, 3, 2}), 2, 2, {1, 0, 1, 2});
    expectMatrix(A / make(2, 1, {0, 2}), 2, 2, {0, 0, 1.5, 2});  // zero divisor leaves the row 0
    // A one-row divisor works column by column: 1/2, 2/4, 3/2, 4/4. The one-column divisor above
    // works row by row.
    expectMatrix(A / make(1, 2, {2, 4}), 2, 2, {0.5, 0.5, 1.5, 1});
    EXPECT_DOUBLE_EQ(make(2, 1, {3, 4}).l2norm(), 5.0);
    EXPECT_DOUBLE_EQ(A.mean(), 2.5);
    EXPECT_TRUE(std::isnan(Matrix().mean()));
    EXPECT_EQ(Matrix().l2norm(), 0.0);
}

TEST(Matrix, SolveUsesFullPivotingAndReportsSingularity)
{
    // Both diagonal entries are 0, so elimination without exchanging rows or columns would divide
    // by zero at once. B goes in as the right-hand side and comes back as the solution.
    Matrix M = make(2, 2, {0, 1, 1, 0});
    Matrix B = Matrix::eye(2);
    ASSERT_TRUE(B.solve(M));
    expectMatrix(B, 2, 2, {0, 1, 1, 0});
    expectMatrix(M, 2, 2, {0, 1, 1, 0});  // the permutation is its own inverse

    // Row 1 is twice row 0: with 4 as the pivot, the other row becomes (1, 2) - 2 * (0.5, 1) = (0,
    // 0), and no pivot is left.
    Matrix S = make(2, 2, {1, 2, 2, 4});
    Matrix C = Matrix::eye(2);
    EXPECT_FALSE(C.solve(S));

    // NaN fails every ordered comparison, so a search for the largest entry may find no pivot;
    // that must end as false too.
    Matrix N = make(2, 2, {NAN, NAN, NAN, NAN});
    Matrix D = Matrix::eye(2);
    EXPECT_FALSE(D.solve(N));
}

TEST(Matrix, InverseAndDeterminant)
{
    EXPECT_DOUBLE_EQ(make(2, 2, {1, 2, 3, 4}).det(), -2.0);
    EXPECT_DOUBLE_EQ(make(2, 2, {1, 2, 0, 0}).det(), 0.0);
    EXPECT_DOUBLE_EQ(Matrix(0, 0).det(), 1.0);
    EXPECT_NEAR(make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}).det(), 4.0, 1e-12);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 6}) {
        Matrix A(n, n);
        // Diagonal entries land in 2..4 and the others in -1..1, which makes a nearly singular
        // draw unlikely and the 1e-12 tolerance reachable.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) A.values[i][j] = u(rng) + (i == j ? 3.0 : 0.0);
        // The static inv returns a new matrix and leaves A alone; the member overwrites its
        // object, hence the copy Ai. One result is checked from the right of A, the other from the
        // left.
        Matrix I1 = A * Matrix::inv(A);
        Matrix Ai(A);
        ASSERT_TRUE(Ai.inv());
        Matrix I2 = Ai * A;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                EXPECT_NEAR(I1.values[i][j], i == j ? 1.0 : 0.0, 1e-12) << "n=" << n;
                EXPECT_NEAR(I2.values[i][j], i == j ? 1.0 : 0.0, 1e-12) << "n=" << n;
            }
    }
    Matrix singular = make(2, 2, {1, 2, 2, 4});
    EXPECT_FALSE(singular.inv());

    int idx[3];
    double d = 0;
    Matrix Z = make(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6});
    EXPECT_FALSE(Z.lu(idx, d, 1e-20));
    expectMatrix(Z, 3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6});
}

TEST(Matrix, SvdExamples)
{
    Matrix U, W, V;
    // Singular vectors are fixed only up to a shared sign, so this pins the signs chosen:
    // (-1)(3)(-1) = 3 and (-1)(2)(1) = -2. W holds no negative value; the minus of -2 is carried
    // by U and V.
    make(2, 2, {3, 0, 0, -2}).svd(U, W, V);
    expectMatrix(W, 2, 1, {3, 2});
    expectMatrix(U, 2, 2, {-1, 0, 0, -1});
    expectMatrix(V, 2, 2, {-1, 0, 0, 1});

    Matrix(2, 2).svd(U, W, V);
    expectMatrix(W, 2, 1, {0, 0});
    expectMatrix(U, 2, 2, {1, 0, 0, 1});
    expectMatrix(V, 2, 2, {1, 0, 0, 1});

    // For this tall matrix U is 3 x 3, but the column beyond the two singular values is zero, so U
    // isn't orthogonal as a whole.
    make(3, 2, {1, 2, 3, 4, 5, 6}).svd(U, W, V);
    ASSERT_EQ(U.rows, 3);
    ASSERT_EQ(U.cols, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(U.values[i][2], 0.0);
}

TEST(Matrix, SvdReconstructsRandomMatrices)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-5, 5);
    struct Shape {
        int m, n;
    };
    for (Shape s : {Shape{1, 1}, Shape{2, 2}, Shape{3, 3}, Shape{5, 3}, Shape{3, 5}, Shape{10, 2}, Shape{6, 6}}) {
        Matrix A(s.m, s.n);
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) A.values[i][j] = u(rng);
        Matrix U, W, V;
        A.svd(U, W, V);
        int const k = std::min(s.m, s.n);
        ASSERT_EQ(W.rows, k);
        for (int i = 1; i < k; ++i) EXPECT_GE(W.values[i - 1][0], W.values[i][0]);
        Matrix Uk = U.getMat(0, 0, s.m - 1, k - 1);
        Matrix Vk = V.getMat(0, 0, s.n - 1, k - 1);
        Matrix D(k, k);
        for (int i = 0; i < k; ++i) D.values[i][i] = W.values[i][0];
        Matrix R = Uk * D * ~Vk;
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j)
                EXPECT_NEAR(R.values[i][j], A.values[i][j], 1e-9) << s.m << "x" << s.n << " at " << i << "," << j;
        // V is checked at its full n x n size, which for the 3 x 5 shape includes two columns
        // without a singular value.
        Matrix VtV = ~V * V;
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.n; ++j) EXPECT_NEAR(VtV.values[i][j], i == j ? 1.0 : 0.0, 1e-9);
    }
}

TEST(Matrix, Svd2x2IsSvdToTheBit) {
    // The stack form against the general one: the examples above, a reflection, a rank-one and a
    // nearly singular matrix, a cross-covariance's size, a NaN, and random matrices.
    std::vector<std::vector<double>> cases = {
        {3, 0, 0, -2},  {0, 0, 0, 0},  {0, 1, 1, 0}, {1, 2, 2, 4}, {1, 1e-12, 1e-12, 1e-24}, {12.5, -3.25, 4.0, 80.0},
        {NAN, 1, 2, 3}, {-1, 0, 0, -1}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int k = 0; k < 200; ++k) cases.push_back({u(rng), u(rng), u(rng), u(rng)});
    // Compares bits: with ==, a NaN would never match itself and -0.0 would pass for 0.0.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        Matrix U, W, V;
        make(2, 2, c).svd(U, W, V);
        double u2[4], w2[2], v2[4];
        Matrix::svd2x2(c.data(), u2, w2, v2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(same(W.values[i][0], w2[i])) << W.values[i][0] << " " << w2[i];
            for (int j = 0; j < 2; ++j) {
                EXPECT_TRUE(same(U.values[i][j], u2[2 * i + j])) << i << "," << j;
                EXPECT_TRUE(same(V.values[i][j], v2[2 * i + j])) << i << "," << j;
            }
        }
    }
}

TEST(Matrix, PrintsFixedWidthColumns)
{
    // Each value takes 12 characters with 7 decimals, plus one blank; a newline separates rows but
    // doesn't follow the last.
    EXPECT_EQ(print(make(1, 2, {1, -2})), "   1.0000000   -2.0000000 ");
    EXPECT_EQ(print(make(2, 1, {1, 2})), "   1.0000000 \n   2.0000000 ");
}

// The size errors the original design ended the process on (with status 0, which reported a crash as
// success): each now writes its message, keeps the process alive and hands back an empty, false or
// unchanged result that the caller can test, with the message in Matrix::lastError().
TEST(Matrix, SizeErrorsAreReportedToTheCallerNotFatal)
{
    struct Case {
        char const* label;
        std::function<bool()> call;  // true when the documented error result came back
        std::string message;
    };
    // The callbacks hold these by reference, so they must outlive the loop below; calls that would
    // change their own object work on a local one.
    Matrix A23(2, 3), A22 = make(2, 2, {1, 2, 3, 4}), A33(3, 3), v2(2, 1);
    std::vector<Case> cases = {
        {"add", [&] { return (A23 + A22).rows == 0; }, "ERROR: Trying to add matrices of size (2x3) and (2x2)"},
        {"subtract", [&] { return (A23 - A22).rows == 0; },
         "ERROR: Trying to subtract matrices of size (2x3) and (2x2)"},
        {"multiply", [&] { return (A23 * A23).rows == 0; },
         "ERROR: Trying to multiply matrices of size (2x3) and (2x3)"},
        {"divide by zero", [&] { return (A22 / 0.0).rows == 0; }, "ERROR: Trying to divide by zero!"},
        {"divide shapes", [&] { return (A22 / A33).rows == 0; },
         "ERROR: Trying to divide matrices of size (2x2) and (3x3)"},
        {"getMat outside", [&] { return A22.getMat(1, 1, 2, 2).rows == 0; },
         "ERROR: Cannot get submatrix [1..2] x [1..2] of a (2x2) matrix."},
        {"setMat outside",
         [&] {
             // A33 is all zeros, so even a partial write would turn the 1 at (0, 0) into 0.
             Matrix T(A22);
             T.setMat(A33, 0, 0);
             return T.values[0][0] == 1.0;
         },
         "ERROR: Cannot set submatrix [0..2] x [0..2] of a (2x2) matrix."},
        {"zero of empty",
         [&] {
             // zero has no result to test, so the callback returns true and the message decides.
             // It comes from setVal because the last index of an empty matrix is -1, below the
             // first index 0.
             Matrix E;
             E.zero();
             return true;
         },
         "ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2)."},
        {"solve sizes",
         [&] {
             Matrix B(A23);
             return !B.solve(A33);
         },
         "ERROR: Trying to eliminate matrices of size (3x3) and (2x3)"},
        {"lu not square",
         [&] {
             Matrix T(A23);
             int idx[3];
             double d;
             return !T.lu(idx, d, 1e-20);
         },
         "ERROR: Trying to LU decompose a matrix of size (2x3)"},
        {"reshape", [&] { return Matrix::reshape(A23, 4, 2).rows == 0; },
         "ERROR: Trying to reshape a matrix of size (2x3) to size (4x2)"},
        {"cross", [&] { return Matrix::cross(v2, v2).rows == 0; }, "ERROR: Cross product vectors must be of size (3x1)"},
        {"diag of 1x1", [&] { return Matrix::diag(Matrix(1, 1)).rows == 0; },
         "ERROR: Trying to create diagonal matrix from vector of size (1x1)"},
        {"static inv", [&] { return Matrix::inv(A23).rows == 0; }, "ERROR: Trying to invert matrix of size (2x3)"},
        {"member inv",
         [&] {
             Matrix T(A23);
             return !T.inv() && T.rows == 2 && T.cols == 3;
         },
         "ERROR: Trying to invert matrix of size (2x3)"},
        {"det", [&] { return std::isnan(A23.det()); }, "ERROR: Trying to compute determinant of a matrix of size (2x3)"},
        {"svd of empty",
         [&] {
             // Starting with non-empty outputs shows that svd itself emptied them.
             Matrix U(2, 2), W(2, 1), V(2, 2);
             Matrix().svd(U, W, V);
             return U.rows == 0 && W.rows == 0 && V.rows == 0;
         },
         "ERROR: Cannot get submatrix [0..-1] x [0..-1] of a (0x0) matrix."},
        {"getData outside",
         [&] {
             // Rows 0..2 by columns 0..1 would need six slots, more than out has, so the call must
             // refuse before it writes.
             double out[4] = {-1, -1, -1, -1};
             A22.getData(out, 0, 0, 2, 1);
             return out[0] == -1;
         },
         "ERROR: Cannot get data [0..2] x [0..1] of a (2x2) matrix."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Matrix::clearError();
        // Both streams are captured and joined, so the message must appear exactly once, whichever
        // it is sent to. The checks come after both captures end, so their own output isn't
        // swallowed.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        bool const ok = c.call();
        std::string const err = testing::internal::GetCapturedStderr();
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << c.label;
        EXPECT_EQ(Matrix::lastError(), c.message) << c.label;
        EXPECT_EQ(err + out, c.message + "\n") << c.label;
    }
    Matrix::clearError();
    EXPECT_TRUE(Matrix::lastError().empty());
}

TEST(Matrix, SvdOfNonFiniteValuesEndsWithoutReadingOutsideItsVectors)
{
    Matrix U, W, V;
    testing::internal::CaptureStderr();
    make(2, 2, {NAN, 1, 2, 3}).svd(U, W, V);
    make(3, 3, {INFINITY, 0, 1, 0, 1, 0, 1, 0, 1}).svd(U, W, V);
    // Whatever went to stderr is dropped: the test asks only that both calls return, with outputs
    // sized for the last input.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(U.rows, 3);
    EXPECT_EQ(W.rows, 3);
}
