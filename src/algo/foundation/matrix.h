#pragma once
// Small dense matrix of doubles with value semantics, the arithmetic of the scan matchers: rigid
// transforms, normal equations, cross-covariances and their decompositions.
//
// Storage: `values` is a table of row pointers into one contiguous row-major block, so element (i, j)
// is values[i][j]; callers read and write elements through it directly. A matrix with rows = 0 or
// cols = 0 is empty (values null) but keeps the sizes it was asked for. Copies are deep.
//
// Size and index errors: a call that mixes up sizes (multiplying 2x3 by 2x3, a block outside the
// matrix, ...) writes one "ERROR..." line to standard error (standard output for diag) and does NOT
// end the process: the operation then returns an empty matrix (rows = cols = 0), false, NaN, or
// leaves this matrix unchanged, as documented per function, and records the message so that the
// caller can test it with Matrix::lastError() (per thread, cleared by Matrix::clearError()).
//
// Threading: no shared state except the per-thread error text; one matrix is used by one thread at a
// time, distinct matrices may be used on different threads.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class Matrix {
public:
    double** values;
    int32_t rows;
    int32_t cols;

    // Empty matrix: values null, rows = cols = 0.
    Matrix();
    // m x n zeros; negative sizes are taken by their absolute value, a zero size gives an empty matrix
    // that keeps the sizes.
    Matrix(int m, int n);
    // m x n filled row by row from the m*n values at source. With a negative m or n the storage is
    // created from the absolute values and left zero, and nothing is read.
    Matrix(int m, int n, double const* source);
    Matrix(Matrix const& M);
    // Takes M's storage; M is left empty (rows = cols = 0).
    Matrix(Matrix&& M) noexcept;
    ~Matrix();

    // Self-assignment does nothing; a different size reallocates; then the entries are copied.
    Matrix& operator=(Matrix const& M);
    Matrix& operator=(Matrix&& M) noexcept;

    // Sets rows = |m|, cols = |n| and creates zeroed storage (none when either is 0). Does not free
    // what was there.
    void allocateMemory(int m, int n);
    // Frees the storage when values is not null; sizes and pointer are left as they were.
    void releaseMemory();

    // Blocks: i1, j1 first row and column, i2, j2 last (inclusive); -1 means the last row/column.
    // Copies the block row by row into out. i2 < i1 or j2 < j1 copies nothing; a block that does not
    // lie inside the matrix is reported as an error and copies nothing.
    void getData(double* out, int i1 = 0, int j1 = 0, int i2 = -1, int j2 = -1) const;
    // The block as a new matrix; an unordered block or one outside the matrix is an error (empty
    // result).
    Matrix getMat(int i1, int j1, int i2 = -1, int j2 = -1) const;
    // Copies M with its (0, 0) at (i1, j1); a block outside this matrix is an error (nothing copied).
    void setMat(Matrix const& M, int i1, int j1);
    // Every element of the block to s; an unordered block (also zero() on an empty matrix) or one
    // outside the matrix is an error (nothing set).
    void setVal(double s, int i1 = 0, int j1 = 0, int i2 = -1, int j2 = -1);
    // Elements (i, i) for i from i1 to i2 (-1: min(rows, cols) - 1) to s; i2 < i1 sets nothing.
    void setDiag(double s, int i1 = 0, int i2 = -1);
    // setVal(0, 0, 0, -1, -1).
    void zero();
    // Zeros, then 1 on the diagonal; an empty matrix is left unchanged.
    void eye();
    // rows x idx.size(); column k is column idx[k], or zero when idx[k] names no column.
    Matrix extractCols(std::vector<int> idx) const;

    static Matrix eye(int m);
    static Matrix ones(int m, int n);
    // m x n with M's elements in the same row-major order; a different element count is an error.
    static Matrix reshape(Matrix const& M, int m, int n);
    static Matrix rotMatX(double const& angle);
    static Matrix rotMatY(double const& angle);
    static Matrix rotMatZ(double const& angle);
    // 3x1 cross product; both must be 3x1 (error otherwise).
    static Matrix cross(Matrix const& a, Matrix const& b);
    // Square matrix with the vector (1 x n or m x 1, length >= 2) on its diagonal; any other shape is
    // an error (message on standard output, empty result).
    static Matrix diag(Matrix const& M);
    // Inverse of a square M by Gauss-Jordan elimination (eps 1e-20); a singular M is not reported
    // (the result is what the elimination reached); a non-square M is an error (empty result).
    static Matrix inv(Matrix const& M);

    // Elementwise; sizes must be equal (error: empty result).
    Matrix operator+(Matrix const& M) const;
    Matrix operator-(Matrix const& M) const;
    // Matrix product; requires cols == M.rows (error: empty result).
    Matrix operator*(Matrix const& M) const;
    Matrix operator*(double const& s) const;
    // |s| < 1e-20 is the division-by-zero error (empty result).
    Matrix operator/(double const& s) const;
    Matrix operator-() const;
    // Transpose.
    Matrix operator~() const;
    // Elementwise quotient (same size), or row i divided by M(i, 0) (M is rows x 1), or column j
    // divided by M(0, j) (M is 1 x cols), tried in that order; a divisor of exactly 0 leaves the
    // result elements 0. Any other shape is an error (empty result).
    Matrix operator/(Matrix const& M) const;

    // Frobenius norm (Euclidean length of a vector); 0 for an empty matrix.
    double l2norm() const;
    // Sum of all elements over rows*cols; NaN for an empty matrix.
    double mean() const;

    // Solves M*X = B in place (B is this matrix, X replaces it) by Gauss-Jordan elimination with full
    // pivoting. M is overwritten (its inverse on success). Returns false when a pivot falls below eps
    // (or the matrix holds no usable pivot, e.g. NaN), and false after the size error when M is not
    // square, M.rows != rows, or either has no rows or B no columns.
    bool solve(Matrix const& M, double eps = 1e-20);
    // LU decomposition with partial pivoting in place (Crout); idx receives rows entries, d the sign of
    // the permutation. False when a row is entirely zero (nothing changed but d) or, after the size
    // error, when the matrix is not square.
    bool lu(int* idx, double& d, double eps = 1e-20);
    // Determinant from lu on a copy; 1 for a 0x0 matrix; NaN after the size error (not square).
    double det() const;
    // Replaces this square matrix by its inverse; false for a singular matrix, false after the size
    // error for a non-square one (then unchanged).
    bool inv();
    // Singular value decomposition A = U * diag(W) * V^T (Golub-Reinsch) of this m x n matrix, which is
    // not changed: U m x m, W min(m, n) x 1 (descending), V n x n. An empty matrix is an error and
    // leaves U, W and V empty.
    void svd(Matrix& U, Matrix& W, Matrix& V) const;
    // svd of the 2x2 matrix `in` (row by row) into u, v (2x2, row by row) and w (2, descending): the
    // same arithmetic, so the same bits, on the stack.
    static void svd2x2(double const* in, double* u, double* w, double* v);

    // The message of the last size or index error on the calling thread since clearError(); empty
    // when there was none.
    static std::string const& lastError();
    static void clearError();
};

// Each element as "%12.7f ", rows separated by a line end (none after the last); "[empty matrix]"
// for rows = 0 or cols = 0.
std::ostream& operator<<(std::ostream& out, Matrix const& M);

YQ_ALGO_END
