// Text formatters of Com: vectors and matrices with three fixed decimals.
#include <sstream>

#include "sceneforge/Com/MatMath.h"

namespace Com {
namespace {

// Writes row r from column `from` to the last, comma-separated.
void comFmtRow(std::ostringstream& os, Eigen::MatrixXd const& m, Eigen::Index r, Eigen::Index from) {
    for (Eigen::Index c = from; c < m.cols(); ++c) {
        if (c > from) os << ",";
        os << m(r, c);
    }
}

std::ostringstream comFmtStream() {
    std::ostringstream os;
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(3);
    return os;
}

// Rows separated by ";"; closeLast puts one after the last row too; upper starts row i at column i.
std::string comFmtMatrix(Eigen::MatrixXd const& m, bool upper, bool closeLast) {
    std::ostringstream os = comFmtStream();
    os << "[";
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        comFmtRow(os, m, r, upper ? r : 0);
        if (closeLast || r + 1 < m.rows()) os << ";";
    }
    os << "]";
    return os.str();
}

}  // namespace

std::string _fmtVec2d(Eigen::Vector2d const& v) { return _fmtVecXd(v); }

std::string _fmtVec3d(Eigen::Vector3d const& v) { return _fmtVecXd(v); }

std::string _fmtVecXd(Eigen::VectorXd const& v) {
    std::ostringstream os = comFmtStream();
    os << "[";
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (i > 0) os << ",";
        os << v(i);
    }
    os << "]";
    return os.str();
}

std::string _fmtMat3d(Eigen::Matrix3d const& m) { return comFmtMatrix(m, false, false); }

std::string _fmtSymMat3d(Eigen::Matrix3d const& m) { return comFmtMatrix(m, true, false); }

std::string _fmtMatXd(Eigen::MatrixXd const& m) { return comFmtMatrix(m, false, true); }

std::string _fmtSymMatXd(Eigen::MatrixXd const& m) { return comFmtMatrix(m, true, true); }

}  // namespace Com
