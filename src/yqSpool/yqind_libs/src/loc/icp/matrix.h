#pragma once
// The navigation library's small dense matrix of doubles (rotations, translations, point rows, normal
// equations, cross-covariances and their SVD) for the ICP matchers.
//
// It is the algorithm foundation's Matrix (algo/foundation/matrix.h) under this library's names: the
// storage is reached as `rowData` (element (i, j) is rowData[i][j]), and every routine returns this
// library's type. Storage, copies, the block operations, the arithmetic, Gauss-Jordan solve, Crout LU
// and the Golub-Reinsch SVD are the foundation's. Where this class differs from it:
//  - solve eliminates on a copy of the matrix passed: M is left as it was (the foundation overwrites
//    it with its inverse);
//  - lu answers false on a zero pivot and then leaves the matrix unchanged, so det gives 0 for a
//    singular matrix and no infinity or NaN reaches a caller.
//
// Shape errors (the messages of the foundation: "ERROR: Trying to multiply matrices of size (2x3)
// and (2x3)", ...) print one line on standard error (standard output for diag) and never end the
// process: the operation returns an empty matrix, false or NaN, and Matrix::lastError() holds the
// message on the calling thread until Matrix::clearError().
//
// Threading: no shared state but the per-thread error text; one matrix per thread at a time.

#include <utility>
#include <vector>

#include "algo/foundation/matrix.h"

namespace yqind_libs {

class Matrix : public ::algo::Matrix {
public:
    using Core = ::algo::Matrix;

    Matrix() : Core(), rowData(values) {}
    // m x n zeros (negative sizes by absolute value; a zero size keeps the sizes, no storage).
    Matrix(int m, int n) : Core(m, n), rowData(values) {}
    // m x n from m * n values read row-major.
    Matrix(int m, int n, double const* source) : Core(m, n, source), rowData(values) {}
    Matrix(Matrix const& M) : Core(M), rowData(values) {}
    Matrix(Matrix&& M) noexcept : Core(std::move(M)), rowData(values) {}
    // Takes a foundation matrix (the results of the inherited routines).
    Matrix(Core&& M) noexcept : Core(std::move(M)), rowData(values) {}  // NOLINT: implicit by design
    Matrix(Core const& M) : Core(M), rowData(values) {}                 // NOLINT: implicit by design
    Matrix& operator=(Matrix const& M) {
        Core::operator=(M);
        return *this;
    }
    Matrix& operator=(Matrix&& M) noexcept {
        Core::operator=(std::move(M));
        return *this;
    }
    ~Matrix() = default;

    // Row pointers: element (i, j) is rowData[i][j]; null when rows or cols is 0.
    double**& rowData;

    Matrix getMat(int i1, int j1, int i2 = -1, int j2 = -1) const { return Core::getMat(i1, j1, i2, j2); }
    Matrix extractCols(std::vector<int> idx) const { return Core::extractCols(std::move(idx)); }
    using Core::eye;
    static Matrix eye(int m) { return Core::eye(m); }
    static Matrix ones(int m, int n) { return Core::ones(m, n); }
    static Matrix reshape(Matrix const& M, int m, int n) { return Core::reshape(M, m, n); }
    static Matrix rotMatX(double const& a) { return Core::rotMatX(a); }
    static Matrix rotMatY(double const& a) { return Core::rotMatY(a); }
    static Matrix rotMatZ(double const& a) { return Core::rotMatZ(a); }
    static Matrix cross(Matrix const& a, Matrix const& b) { return Core::cross(a, b); }
    static Matrix diag(Matrix const& v) { return Core::diag(v); }
    // Inverse of a square M (M unchanged); non-square: the message and an empty matrix.
    static Matrix inv(Matrix const& M) { return Core::inv(M); }

    Matrix operator+(Matrix const& M) const { return Core::operator+(M); }
    Matrix operator-(Matrix const& M) const { return Core::operator-(M); }
    Matrix operator*(Matrix const& M) const { return Core::operator*(M); }
    Matrix operator*(double const& s) const { return Core::operator*(s); }
    Matrix operator/(double const& s) const { return Core::operator/(s); }
    Matrix operator/(Matrix const& M) const { return Core::operator/(M); }
    Matrix operator-() const { return Core::operator-(); }
    Matrix operator~() const { return Core::operator~(); }

    // Solves M * X = this in place by Gauss-Jordan elimination with full pivoting on a copy of M; false
    // when a pivot falls below eps (this then holds the partial elimination) or on a shape error.
    bool solve(Matrix const& M, double eps = 1e-20);
    // Crout LU with implicit partial pivoting in place; idx receives rows entries, d the permutation's
    // sign. False, with the matrix unchanged, for a zero row or a zero pivot, and on a shape error.
    bool lu(int* idx, double& d, double eps = 1e-20);
    // Determinant by lu on a copy; 0 when lu answers false for a square matrix; NaN on a shape error.
    double det() const;
    // Replaces this square matrix by its inverse; false for a singular matrix, false and unchanged on a
    // shape error.
    bool inv();
};

}  // namespace yqind_libs
