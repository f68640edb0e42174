#include "loc/icp/matrix.h"

#include <cmath>
#include <limits>

namespace yqind_libs {

bool Matrix::solve(Matrix const& M, double eps) {
    // The foundation eliminates on the matrix it is given; callers here keep theirs.
    Core work(M);
    return Core::solve(work, eps);
}

bool Matrix::lu(int* idx, double& d, double eps) {
    if (rows != cols) return Core::lu(idx, d, eps);  // the shape message
    Core work(*this);
    if (!work.lu(idx, d, eps)) return false;
    // A zero pivot would have been divided by (infinities and NaN below it): refuse instead.
    for (int j = 0; j < rows; ++j)
        if (!(work.values[j][j] != 0.0) || !std::isfinite(work.values[j][j])) return false;
    Core::operator=(std::move(work));
    return true;
}

double Matrix::det() const {
    if (rows != cols) return Core::det();  // the shape message and NaN
    Matrix work(*this);
    std::vector<int> idx(static_cast<size_t>(rows) + 1);
    double d = 1.0;
    if (!work.lu(idx.data(), d)) return 0.0;
    for (int i = 0; i < rows; ++i) d *= work.rowData[i][i];
    return d;
}

bool Matrix::inv() {
    if (rows != cols) return Core::inv();  // the shape message
    Matrix work(*this);
    Core::eye();
    return Core::solve(work, 1e-20);
}

}  // namespace yqind_libs
