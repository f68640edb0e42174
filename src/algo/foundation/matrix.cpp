#include "algo/foundation/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

YQ_ALGO_BEGIN

namespace {

thread_local std::string t_last_error;

// Builds the message from its pieces, writes it with a line end (and a flush) to the given stream and
// keeps it as the calling thread's last error. The process goes on: the caller returns its documented
// error result.
template <typename... Pieces>
void reportError(std::ostream& stream, Pieces const&... pieces)
{
    std::ostringstream text;
    (text << ... << pieces);
    t_last_error = text.str();
    stream << t_last_error << std::endl;
}

double pythag(double a, double b)
{
    double const absa = std::fabs(a);
    double const absb = std::fabs(b);
    if (absa > absb) return absa * std::sqrt(1.0 + (absb / absa) * (absb / absa));
    if (absb == 0.0) return 0.0;
    return absb * std::sqrt(1.0 + (absa / absb) * (absa / absb));
}

inline double signOf(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

std::string const& Matrix::lastError() { return t_last_error; }
void Matrix::clearError() { t_last_error.clear(); }

Matrix::Matrix() : values(nullptr), rows(0), cols(0) {}

Matrix::Matrix(int m, int n) : values(nullptr), rows(0), cols(0) { allocateMemory(m, n); }

Matrix::Matrix(int m, int n, double const* source) : values(nullptr), rows(0), cols(0)
{
    allocateMemory(m, n);
    if (m < 0 || n < 0 || values == nullptr) return;
    std::memcpy(values[0], source, sizeof(double) * static_cast<size_t>(rows) * cols);
}

Matrix::Matrix(Matrix const& M) : values(nullptr), rows(0), cols(0)
{
    allocateMemory(M.rows, M.cols);
    if (values) std::memcpy(values[0], M.values[0], sizeof(double) * static_cast<size_t>(rows) * cols);
}

Matrix::Matrix(Matrix&& M) noexcept : values(M.values), rows(M.rows), cols(M.cols)
{
    M.values = nullptr;
    M.rows = 0;
    M.cols = 0;
}

Matrix::~Matrix() { releaseMemory(); }

Matrix& Matrix::operator=(Matrix const& M)
{
    if (this == &M) return *this;
    if (M.rows != rows || M.cols != cols) {
        releaseMemory();
        values = nullptr;
        allocateMemory(M.rows, M.cols);
    }
    if (values && M.values) {
        for (int i = 0; i < rows; ++i) std::memcpy(values[i], M.values[i], sizeof(double) * cols);
    }
    return *this;
}

Matrix& Matrix::operator=(Matrix&& M) noexcept
{
    if (this == &M) return *this;
    releaseMemory();
    values = M.values;
    rows = M.rows;
    cols = M.cols;
    M.values = nullptr;
    M.rows = 0;
    M.cols = 0;
    return *this;
}

void Matrix::allocateMemory(int m, int n)
{
    rows = std::abs(m);
    cols = std::abs(n);
    if (rows == 0 || cols == 0) {
        values = nullptr;
        return;
    }
    values = new double*[rows];
    values[0] = new double[static_cast<size_t>(rows) * cols]();
    for (int i = 1; i < rows; ++i) values[i] = values[i - 1] + cols;
}

void Matrix::releaseMemory()
{
    if (values != nullptr) {
        delete[] values[0];
        delete[] values;
    }
}

void Matrix::getData(double* out, int i1, int j1, int i2, int j2) const
{
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    if (i2 < i1 || j2 < j1) return;
    if (i1 < 0 || j1 < 0 || i2 >= rows || j2 >= cols) {
        reportError(std::cerr, "ERROR: Cannot get data [", i1, "..", i2, "] x [", j1, "..", j2, "]",
                    " of a (", rows, "x", cols, ") matrix.");
        return;
    }
    int k = 0;
    for (int i = i1; i <= i2; ++i)
        for (int j = j1; j <= j2; ++j) out[k++] = values[i][j];
}

Matrix Matrix::getMat(int i1, int j1, int i2, int j2) const
{
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    if (i1 < 0 || i2 >= rows || j1 < 0 || j2 >= cols || i2 < i1 || j2 < j1) {
        reportError(std::cerr, "ERROR: Cannot get submatrix [", i1, "..", i2, "] x [", j1, "..", j2, "]",
                    " of a (", rows, "x", cols, ") matrix.");
        return Matrix();
    }
    Matrix M(i2 - i1 + 1, j2 - j1 + 1);
    for (int i = 0; i < M.rows; ++i)
        for (int j = 0; j < M.cols; ++j) M.values[i][j] = values[i1 + i][j1 + j];
    return M;
}

void Matrix::setMat(Matrix const& M, int i1, int j1)
{
    if (i1 < 0 || j1 < 0 || i1 + M.rows > rows || j1 + M.cols > cols) {
        reportError(std::cerr, "ERROR: Cannot set submatrix [", i1, "..", i1 + M.rows - 1, "] x [", j1, "..",
                    j1 + M.cols - 1, "]", " of a (", rows, "x", cols, ") matrix.");
        return;
    }
    if (M.values == nullptr) return;
    for (int i = 0; i < M.rows; ++i)
        for (int j = 0; j < M.cols; ++j) values[i1 + i][j1 + j] = M.values[i][j];
}

void Matrix::setVal(double s, int i1, int j1, int i2, int j2)
{
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    if (i2 < i1 || j2 < j1) {
        reportError(std::cerr, "ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2).");
        return;
    }
    if (i1 < 0 || j1 < 0 || i2 >= rows || j2 >= cols) {
        reportError(std::cerr, "ERROR in setVal: Block [", i1, "..", i2, "] x [", j1, "..", j2, "]",
                    " does not lie inside a (", rows, "x", cols, ") matrix.");
        return;
    }
    for (int i = i1; i <= i2; ++i)
        for (int j = j1; j <= j2; ++j) values[i][j] = s;
}

void Matrix::setDiag(double s, int i1, int i2)
{
    if (i2 == -1) i2 = std::min(rows - 1, cols - 1);
    i1 = std::max(i1, 0);
    i2 = std::min(i2, std::min(rows, cols) - 1);
    for (int i = i1; i <= i2; ++i) values[i][i] = s;
}

void Matrix::zero() { setVal(0, 0, 0, -1, -1); }

void Matrix::eye()
{
    if (values == nullptr) return;
    std::fill(values[0], values[0] + static_cast<size_t>(rows) * cols, 0.0);
    int const n = std::min(rows, cols);
    for (int i = 0; i < n; ++i) values[i][i] = 1.0;
}

Matrix Matrix::extractCols(std::vector<int> idx) const
{
    Matrix M(rows, static_cast<int>(idx.size()));
    for (size_t k = 0; k < idx.size(); ++k) {
        int const c = idx[k];
        if (c < 0 || c >= cols) continue;
        for (int i = 0; i < rows; ++i) M.values[i][k] = values[i][c];
    }
    return M;
}

Matrix Matrix::eye(int m)
{
    Matrix M(m, m);
    M.eye();
    return M;
}

Matrix Matrix::ones(int m, int n)
{
    Matrix M(m, n);
    if (M.values) std::fill(M.values[0], M.values[0] + static_cast<size_t>(M.rows) * M.cols, 1.0);
    return M;
}

Matrix Matrix::reshape(Matrix const& M, int m, int n)
{
    if (static_cast<int64_t>(m) * n != static_cast<int64_t>(M.rows) * M.cols) {
        reportError(std::cerr, "ERROR: Trying to reshape a matrix of size (", M.rows, "x", M.cols, ") to size (", m,
                    "x", n, ")");
        return Matrix();
    }
    Matrix R(m, n);
    if (R.values && M.values)
        std::memcpy(R.values[0], M.values[0], sizeof(double) * static_cast<size_t>(R.rows) * R.cols);
    return R;
}

Matrix Matrix::rotMatX(double const& angle)
{
    double const c = std::cos(angle), s = std::sin(angle);
    double const v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    return Matrix(3, 3, v);
}

Matrix Matrix::rotMatY(double const& angle)
{
    double const c = std::cos(angle), s = std::sin(angle);
    double const v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    return Matrix(3, 3, v);
}

Matrix Matrix::rotMatZ(double const& angle)
{
    double const c = std::cos(angle), s = std::sin(angle);
    double const v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    return Matrix(3, 3, v);
}

Matrix Matrix::cross(Matrix const& a, Matrix const& b)
{
    if (a.rows != 3 || a.cols != 1 || b.rows != 3 || b.cols != 1) {
        reportError(std::cerr, "ERROR: Cross product vectors must be of size (3x1)");
        return Matrix();
    }
    Matrix c(3, 1);
    c.values[0][0] = a.values[1][0] * b.values[2][0] - a.values[2][0] * b.values[1][0];
    c.values[1][0] = a.values[2][0] * b.values[0][0] - a.values[0][0] * b.values[2][0];
    c.values[2][0] = a.values[0][0] * b.values[1][0] - a.values[1][0] * b.values[0][0];
    return c;
}

Matrix Matrix::diag(Matrix const& M)
{
    if (M.rows > 1 && M.cols == 1) {
        Matrix D(M.rows, M.rows);
        for (int i = 0; i < M.rows; ++i) D.values[i][i] = M.values[i][0];
        return D;
    }
    if (M.rows == 1 && M.cols > 1) {
        Matrix D(M.cols, M.cols);
        for (int i = 0; i < M.cols; ++i) D.values[i][i] = M.values[0][i];
        return D;
    }
    reportError(std::cout, "ERROR: Trying to create diagonal matrix from vector of size (", M.rows, "x", M.cols, ")");
    return Matrix();
}

Matrix Matrix::inv(Matrix const& M)
{
    if (M.rows != M.cols) {
        reportError(std::cerr, "ERROR: Trying to invert matrix of size (", M.rows, "x", M.cols, ")");
        return Matrix();
    }
    Matrix A(M);
    Matrix B = eye(M.rows);
    B.solve(A, 1e-20);
    return B;
}

Matrix Matrix::operator+(Matrix const& M) const
{
    if (rows != M.rows || cols != M.cols) {
        reportError(std::cerr, "ERROR: Trying to add matrices of size (", rows, "x", cols, ") and (", M.rows, "x",
                    M.cols, ")");
        return Matrix();
    }
    Matrix C(rows, cols);
    size_t const n = static_cast<size_t>(rows) * cols;
    for (size_t k = 0; k < n; ++k) C.values[0][k] = values[0][k] + M.values[0][k];
    return C;
}

Matrix Matrix::operator-(Matrix const& M) const
{
    if (rows != M.rows || cols != M.cols) {
        reportError(std::cerr, "ERROR: Trying to subtract matrices of size (", rows, "x", cols, ") and (", M.rows,
                    "x", M.cols, ")");
        return Matrix();
    }
    Matrix C(rows, cols);
    size_t const n = static_cast<size_t>(rows) * cols;
    for (size_t k = 0; k < n; ++k) C.values[0][k] = values[0][k] - M.values[0][k];
    return C;
}

Matrix Matrix::operator*(Matrix const& M) const
{
    if (cols != M.rows) {
        reportError(std::cerr, "ERROR: Trying to multiply matrices of size (", rows, "x", cols, ") and (", M.rows,
                    "x", M.cols, ")");
        return Matrix();
    }
    Matrix C(rows, M.cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < M.cols; ++j) {
            double sum = 0.0;
            for (int k = 0; k < cols; ++k) sum += values[i][k] * M.values[k][j];
            C.values[i][j] = sum;
        }
    return C;
}

Matrix Matrix::operator*(double const& s) const
{
    Matrix C(rows, cols);
    size_t const n = C.values ? static_cast<size_t>(rows) * cols : 0;
    for (size_t k = 0; k < n; ++k) C.values[0][k] = values[0][k] * s;
    return C;
}

Matrix Matrix::operator/(double const& s) const
{
    if (std::fabs(s) < 1e-20) {
        reportError(std::cerr, "ERROR: Trying to divide by zero!");
        return Matrix();
    }
    Matrix C(rows, cols);
    size_t const n = C.values ? static_cast<size_t>(rows) * cols : 0;
    for (size_t k = 0; k < n; ++k) C.values[0][k] = values[0][k] / s;
    return C;
}

Matrix Matrix::operator-() const
{
    Matrix C(rows, cols);
    size_t const n = C.values ? static_cast<size_t>(rows) * cols : 0;
    for (size_t k = 0; k < n; ++k) C.values[0][k] = -values[0][k];
    return C;
}

Matrix Matrix::operator~() const
{
    Matrix C(cols, rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) C.values[j][i] = values[i][j];
    return C;
}

Matrix Matrix::operator/(Matrix const& M) const
{
    if (M.rows == rows && M.cols == cols) {
        Matrix C(rows, cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (M.values[i][j] != 0.0) C.values[i][j] = values[i][j] / M.values[i][j];
        return C;
    }
    if (M.rows == rows && M.cols == 1) {
        Matrix C(rows, cols);
        for (int i = 0; i < rows; ++i)
            if (M.values[i][0] != 0.0)
                for (int j = 0; j < cols; ++j) C.values[i][j] = values[i][j] / M.values[i][0];
        return C;
    }
    if (M.rows == 1 && M.cols == cols) {
        Matrix C(rows, cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (M.values[0][j] != 0.0) C.values[i][j] = values[i][j] / M.values[0][j];
        return C;
    }
    reportError(std::cerr, "ERROR: Trying to divide matrices of size (", rows, "x", cols, ") and (", M.rows, "x",
                M.cols, ")");
    return Matrix();
}

double Matrix::l2norm() const
{
    double norm = 0.0;
    for (int i = 0; i < rows && values; ++i)
        for (int j = 0; j < cols; ++j) norm += values[i][j] * values[i][j];
    return std::sqrt(norm);
}

double Matrix::mean() const
{
    double sum = 0.0;
    for (int i = 0; i < rows && values; ++i)
        for (int j = 0; j < cols; ++j) sum += values[i][j];
    return sum / static_cast<double>(rows * cols);
}

bool Matrix::solve(Matrix const& M, double eps)
{
    if (M.rows != M.cols || M.rows != rows || M.rows < 1 || cols < 1) {
        reportError(std::cerr, "ERROR: Trying to eliminate matrices of size (", M.rows, "x", M.cols, ") and (", rows,
                    "x", cols, ")");
        return false;
    }
    double** A = M.values;  // overwritten by contract: callers that need M afterwards pass a copy
    double** B = values;
    int const n = M.rows;
    int const m = cols;
    std::vector<int> indxc(n), indxr(n), ipiv(n, 0);

    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; ++j) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (ipiv[k] != 0) continue;
                if (std::fabs(A[j][k]) >= big) {
                    big = std::fabs(A[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        // No candidate at all means every remaining entry is NaN: no usable pivot.
        if (icol < 0) return false;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < n; ++l) std::swap(A[irow][l], A[icol][l]);
            for (int l = 0; l < m; ++l) std::swap(B[irow][l], B[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (std::fabs(A[icol][icol]) < eps) return false;
        double const pivinv = 1.0 / A[icol][icol];
        A[icol][icol] = 1.0;
        for (int l = 0; l < n; ++l) A[icol][l] *= pivinv;
        for (int l = 0; l < m; ++l) B[icol][l] *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            double const dum = A[ll][icol];
            A[ll][icol] = 0.0;
            for (int l = 0; l < n; ++l) A[ll][l] -= A[icol][l] * dum;
            for (int l = 0; l < m; ++l) B[ll][l] -= B[icol][l] * dum;
        }
    }
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) std::swap(A[k][indxr[l]], A[k][indxc[l]]);
    }
    return true;
}

bool Matrix::lu(int* idx, double& d, double /*eps*/)
{
    if (rows != cols) {
        reportError(std::cerr, "ERROR: Trying to LU decompose a matrix of size (", rows, "x", cols, ")");
        return false;
    }
    int const n = rows;
    d = 1.0;
    std::vector<double> vv(n);
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(values[i][j]));
        if (big == 0.0) return false;
        vv[i] = 1.0 / big;
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = values[i][j];
            for (int k = 0; k < i; ++k) sum -= values[i][k] * values[k][j];
            values[i][j] = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            double sum = values[i][j];
            for (int k = 0; k < j; ++k) sum -= values[i][k] * values[k][j];
            values[i][j] = sum;
            double const dum = vv[i] * std::fabs(sum);
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 0; k < n; ++k) std::swap(values[imax][k], values[j][k]);
            d = -d;
            vv[imax] = vv[j];
        }
        idx[j] = imax;
        if (j != n - 1) {
            double const dum = 1.0 / values[j][j];
            for (int i = j + 1; i < n; ++i) values[i][j] *= dum;
        }
    }
    return true;
}

double Matrix::det() const
{
    if (rows != cols) {
        reportError(std::cerr, "ERROR: Trying to compute determinant of a matrix of size (", rows, "x", cols, ")");
        return std::numeric_limits<double>::quiet_NaN();
    }
    Matrix A(*this);
    std::vector<int> idx(static_cast<size_t>(rows) + 1);
    double d = 1.0;
    A.lu(idx.data(), d);
    for (int i = 0; i < rows; ++i) d *= A.values[i][i];
    return d;
}

bool Matrix::inv()
{
    if (rows != cols) {
        reportError(std::cerr, "ERROR: Trying to invert matrix of size (", rows, "x", cols, ")");
        return false;
    }
    Matrix A(*this);
    eye();
    return solve(A, 1e-20);
}

namespace {

// The decomposition behind Matrix::svd, on the caller's storage: a (m x n, row pointers) is replaced by
// U's leading columns, v (n x n) receives V, w (n) the singular values; rv1 (n), su (m) and sv (n) are
// scratch.
void svdInPlace(double** a, double** v, double* w, double* rv1, double* su, double* sv, int m, int n) {
    int l = 0;
    double g = 0.0, scale = 0.0, anorm = 0.0, s = 0.0, f = 0.0, h = 0.0;
    // Householder reduction to bidiagonal form.
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m) {
            for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                f = a[i][i];
                g = -signOf(std::sqrt(s), f);
                h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = i; k < m; ++k) s += a[k][i] * a[k][j];
                    f = s / h;
                    for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
                }
                for (int k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                f = a[i][l];
                g = -signOf(std::sqrt(s), f);
                h = f * g - s;
                a[i][l] = f - g;
                for (int k = l; k < n; ++k) rv1[k] = a[i][k] / h;
                for (int j = l; j < m; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += a[j][k] * a[i][k];
                    for (int k = l; k < n; ++k) a[j][k] += s * rv1[k];
                }
                for (int k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    // Accumulation of the right-hand transformations.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                // Double division avoids a possible underflow.
                for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += a[i][k] * v[k][j];
                    for (int k = l; k < n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
    // Accumulation of the left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                s = 0.0;
                for (int k = l; k < m; ++k) s += a[k][i] * a[k][j];
                f = (s / a[i][i]) * g;
                for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (int j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (int j = i; j < m; ++j) a[j][i] = 0.0;
        }
        ++a[i][i];
    }
    // Diagonalisation of the bidiagonal form.
    for (int k = n - 1; k >= 0; --k) {
        for (int its = 0; its < 30; ++its) {
            bool flag = true;
            int nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                // rv1[0] is always 0, so l = 0 ends the search; saying so keeps a NaN input (for which
                // no comparison holds) from reading w[-1].
                if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (flag) {
                double c = 0.0;
                s = 1.0;
                for (int i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    h = pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; ++j) {
                        double const y = a[j][nm];
                        double const z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (its == 29) std::cerr << "ERROR in SVD: No convergence in 30 iterations" << std::endl;
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;
            double c = 1.0;
            s = 1.0;
            for (int j = l; j <= nm; ++j) {
                int const i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = pythag(f, h);
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    // Descending order of the singular values (shell sort on 1, 4, 13, 40, ...).
    int inc = 1;
    while (inc <= n / 3) inc = inc * 3 + 1;
    for (;;) {
        for (int i = inc; i < n; ++i) {
            double const sw = w[i];
            for (int k = 0; k < m; ++k) su[k] = a[k][i];
            for (int k = 0; k < n; ++k) sv[k] = v[k][i];
            int j = i;
            while (w[j - inc] < sw) {
                w[j] = w[j - inc];
                for (int k = 0; k < m; ++k) a[k][j] = a[k][j - inc];
                for (int k = 0; k < n; ++k) v[k][j] = v[k][j - inc];
                j -= inc;
                if (j < inc) break;
            }
            w[j] = sw;
            for (int k = 0; k < m; ++k) a[k][j] = su[k];
            for (int k = 0; k < n; ++k) v[k][j] = sv[k];
        }
        if (inc <= 1) break;
        inc /= 3;
    }
    // Sign convention: flip a pair of columns whose entries are mostly negative.
    for (int k = 0; k < n; ++k) {
        int negatives = 0;
        for (int i = 0; i < m; ++i)
            if (a[i][k] < 0.0) ++negatives;
        for (int j = 0; j < n; ++j)
            if (v[j][k] < 0.0) ++negatives;
        if (negatives > (m + n) / 2) {
            for (int i = 0; i < m; ++i) a[i][k] = -a[i][k];
            for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
        }
    }
}

}  // namespace

void Matrix::svd(Matrix& U2, Matrix& W, Matrix& V) const {
    int const m = rows;
    int const n = cols;
    Matrix U(*this);
    Matrix Vt(n, n);
    std::vector<double> w(n), rv1(n), su(m), sv(n);
    svdInPlace(U.values, Vt.values, w.data(), rv1.data(), su.data(), sv.data(), m, n);
    int const mn = std::min(m, n);
    Matrix leading = U.getMat(0, 0, m - 1, mn - 1);
    if (leading.values == nullptr) {
        U2 = Matrix();
        W = Matrix();
        V = Matrix();
        return;
    }
    W = Matrix(mn, 1);
    for (int i = 0; i < mn; ++i) W.values[i][0] = w[i];
    U2 = Matrix(m, m);
    U2.setMat(leading, 0, 0);
    V = std::move(Vt);
}

void Matrix::svd2x2(double const* in, double* u, double* w, double* v) {
    double ua[4] = {in[0], in[1], in[2], in[3]};
    double va[4] = {0.0, 0.0, 0.0, 0.0};
    double* a[2] = {ua, ua + 2};
    double* vr[2] = {va, va + 2};
    double rv1[2] = {0.0, 0.0}, su[2] = {0.0, 0.0}, sv[2] = {0.0, 0.0};
    w[0] = w[1] = 0.0;
    svdInPlace(a, vr, w, rv1, su, sv, 2, 2);
    for (int k = 0; k < 4; ++k) {
        u[k] = ua[k];
        v[k] = va[k];
    }
}

std::ostream& operator<<(std::ostream& out, Matrix const& M)
{
    if (M.rows == 0 || M.cols == 0) {
        out << "[empty matrix]";
        return out;
    }
    char buffer[64];
    for (int i = 0; i < M.rows; ++i) {
        for (int j = 0; j < M.cols; ++j) {
            std::snprintf(buffer, sizeof(buffer), "%12.7f ", M.values[i][j]);
            out << buffer;
        }
        if (i < M.rows - 1) out << std::endl;
    }
    return out;
}

YQ_ALGO_END
