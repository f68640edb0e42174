// chessboard_calibrate: the board's pose in one image and the camera pose it gives.

#include "yqCalibration/camera/chessboard_calibrate.h"

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace calibration {

namespace {

// Finds a chessboard in one image and converts its pose into the camera's mounting position and
// yaw. ChessboardCalibrate yields the board pose as rvec and tvec, CameraPoseOfImage inverts it
// and applies the axis convention of the camera location, and MeanPose combines the results of
// many images. Nothing is kept between calls. Angles are in radians, and lengths have the unit of
// the board's square size.
constexpr double kBoardPi = 3.14159265358979323846;

Eigen::Isometry3d ToIsometry3d(cv::Mat const& rvec, cv::Mat const& tvec) {
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    // The element access below assumes doubles; rvec and tvec may arrive in single precision.
    R.convertTo(R, CV_64F);
    cv::Mat t;
    tvec.convertTo(t, CV_64F);
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) T.linear()(r, c) = R.at<double>(r, c);
        T.translation()(r) = t.at<double>(r);
    }
    return T;
}

// Maps an angle into (−π, π]: 3π/2 becomes −π/2, and −π becomes π. The fmod step bounds the number
// of loop rounds for large input and turns infinity into NaN, on which both loops stop.
double wrapBoardAngle(double a) {
    if (std::fabs(a) > 2.0 * kBoardPi) a = std::fmod(a, 2.0 * kBoardPi);
    while (a > kBoardPi) a -= 2.0 * kBoardPi;
    while (a <= -kBoardPi) a += 2.0 * kBoardPi;
    return a;
}

// (x, y, yaw) of M = F · C: the first Z-Y-X Euler angle on the branch with |pitch| ≤ π/2.
RobotPose GetExtrinsicsOfUpButtomCamera(Eigen::Isometry3d const& C, Eigen::Isometry3d const& F) {
    Eigen::Matrix4d const M = (F * C).matrix();
    double a = std::atan2(M(1, 0), M(0, 0));
    double c = std::hypot(M(2, 1), M(2, 2));
    // A negative yaw is first moved by π with c negated; the pitch then falls beyond π/2 and the
    // shift is undone below. For −30° the steps are 150°, a pitch beyond 90°, and −30° again.
    if (a < 0) {
        a += kBoardPi;
        c = -c;
    }
    double const p = std::atan2(-M(2, 0), c);
    if (std::fabs(p) > kBoardPi / 2) a -= kBoardPi;
    return RobotPose(M(0, 3), M(1, 3), wrapBoardAngle(a));
}

}  // namespace

bool ChessboardCalibrate(cv::Mat& image, camera::CameraCalibratedParams const& calibrated, int cols, int rows,
                         float size, cv::Mat& rvec, cv::Mat& tvec) {
    if (cols < 3 || rows < 3 || image.empty()) return false;
    // Shares the pixels of a single-channel image; for colour input cvtColor allocates a new
    // buffer, so the caller's image is not changed.
    cv::Mat grey = image;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    }
    cv::Size const pattern(cols, rows);
    std::vector<cv::Point2f> corners;
    int const flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
    if (!cv::findChessboardCorners(grey, pattern, corners, flags)) return false;
    cv::Mat const K =
        (cv::Mat_<double>(3, 3) << calibrated.fx, 0, calibrated.cx, 0, calibrated.fy, calibrated.cy, 0, 0, 1);
    cv::Mat const D = cv::Mat::zeros(5, 1, CV_64F);
    // The window is given as half sizes, so each corner is refined within 23 × 23 pixels; (−1, −1)
    // means no excluded centre zone.
    cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001));
    std::vector<cv::Point3f> model;
    model.reserve(static_cast<std::size_t>(cols) * rows);
    // The order must match the detector's, which lists corners row by row. With 11 columns, 8 rows
    // and size 0.006 the first point is (−0.030, −0.021). Dividing by 2.0 matters for even counts:
    // integer division would give 3 instead of 3.5.
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            model.emplace_back(static_cast<float>((j - (cols - 1) / 2.0) * size),
                               static_cast<float>((i - (rows - 1) / 2.0) * size), 0.0f);
        }
    }
    cv::solvePnP(model, corners, K, D, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    return true;
}

RobotPose CameraPoseOfImage(cv::Mat const& rvec, cv::Mat const& tvec, int location, double camera_x) {
    Eigen::Isometry3d const T = ToIsometry3d(rvec, tvec);
    // solvePnP gives the transform from board to camera; its inverse holds the camera's position
    // and axes in the board frame.
    Eigen::Isometry3d const C = T.inverse();
    if (location == 0) {
        // The quarter turn maps (x, y) to (−y, x): a camera at (0.1, 0.2) on the board is reported
        // at (−0.2, 0.1).
        Eigen::Isometry3d F = Eigen::Isometry3d::Identity();
        F.linear() = Eigen::AngleAxisd(kBoardPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        return GetExtrinsicsOfUpButtomCamera(C, F);
    }
    if (location == 1) {
        // This rotation maps (x, y, z) to (−y, −x, −z), so (0.1, 0.2) becomes (−0.2, −0.1).
        Eigen::Isometry3d F = Eigen::Isometry3d::Identity();
        F.linear() = (Eigen::AngleAxisd(-kBoardPi / 2, Eigen::Vector3d::UnitZ()) *
                      Eigen::AngleAxisd(kBoardPi, Eigen::Vector3d::UnitX()))
                         .toRotationMatrix();
        RobotPose pose = GetExtrinsicsOfUpButtomCamera(C, F);
        pose.theta = -pose.theta;
        return pose;
    }
    if (location == 2) {
        // The difference of two transformed points cancels the translation and leaves the
        // direction of the optical axis in the board frame.
        Eigen::Vector3d const d = C * Eigen::Vector3d(0, 0, 1) - C * Eigen::Vector3d(0, 0, 0);
        double const phi = std::atan2(-d.x(), d.z());
        Eigen::Vector3d const t = T.translation();
        // Equals t.x·cos(phi) − t.z·sin(phi), the sideways offset with the yaw taken out. For phi
        // = 0 it is simply t.x; the vertical offset t.y plays no part.
        double const y = std::hypot(t.x(), t.z()) * std::sin(std::atan2(t.x(), t.z()) - phi);
        return RobotPose(camera_x, y, -phi);
    }
    return RobotPose(0, 0, 0);
}

RobotPose MeanPose(std::vector<RobotPose> const& poses) {
    if (poses.empty()) return RobotPose(0, 0, 0);
    double sx = 0, sy = 0, ss = 0, sc = 0;
    for (auto const& p : poses) {
        sx += p.x;
        sy += p.y;
        // Summing sines and cosines avoids the jump at ±π: 170° and −170° average to 180°, where a
        // plain mean would give 0°.
        ss += std::sin(p.theta);
        sc += std::cos(p.theta);
    }
    double const n = static_cast<double>(poses.size());
    return RobotPose(sx / n, sy / n, std::atan2(ss / n, sc / n));
}

}  // namespace calibration
