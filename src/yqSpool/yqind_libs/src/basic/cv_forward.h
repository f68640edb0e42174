#pragma once
// Forward declarations of the OpenCV and Eigen types that the debug canvases take or return, so that
// their headers stay free of OpenCV and Eigen. Callers that pass or receive such values include the
// library's own header (<opencv2/core.hpp>, <Eigen/Core>) themselves.

namespace cv {
class Mat;
template <typename T>
class Scalar_;
typedef Scalar_<double> Scalar;
}  // namespace cv

namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
// Eigen::MatrixXd, Eigen::MatrixXi and Eigen::Matrix<int, Eigen::Dynamic, 2>, spelled out.
}  // namespace Eigen

namespace yqind_libs {
using EigenMatrixXd = Eigen::Matrix<double, -1, -1, 0, -1, -1>;
using EigenMatrixXi = Eigen::Matrix<int, -1, -1, 0, -1, -1>;
using EigenMatrixX2i = Eigen::Matrix<int, -1, 2, 0, -1, 2>;
}  // namespace yqind_libs
