// ShowRpy: camera attitude relative to a chessboard from one image.

#include "yqCalibration/camera/show_rpy.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

namespace calibration {

ShowRpy::ShowRpy(int boardRows, int boardCols, double squareSize, cv::Mat const& cameraMatrix,
                 cv::Mat const& distCoeffs)
    : cameraMatrix_(cameraMatrix),
      distCoeffs_(distCoeffs),
      boardPoints_(initBoardVec(boardRows, boardCols, squareSize)),
      boardRows_(boardRows),
      boardCols_(boardCols),
      squareSize_(squareSize) {}

// The loops stop one short of each count because corners lie between squares: 9 by 12 squares give
// 8 rows of 11 corners, 88 points. Image coordinates stay 0 until showRPY fills them in.
std::vector<sBoardXyzUv> ShowRpy::initBoardVec(int rows, int cols, double squareSize) {
    std::vector<sBoardXyzUv> points;
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < cols; ++c) {
            sBoardXyzUv p;
            // With 12 columns and a square of 0.03, row 0 gets x = -0.15 and row 7 gets x = 0.06.
            // The constant offsets move only the origin, so they change the solved position and
            // not the angles.
            p.x = static_cast<float>(r * squareSize + (2 - cols) * squareSize / 2.0);
            p.y = static_cast<float>(-c * squareSize + (2 - rows) * squareSize / 2.0);
            points.push_back(p);
        }
    }
    return points;
}

cv::Mat ShowRpy::poseOptimization(std::vector<sBoardXyzUv> const& points) const {
    if (points.size() < 4) return cv::Mat();
    std::vector<cv::Point3f> model;
    std::vector<cv::Point2f> pixels;
    for (sBoardXyzUv const& p : points) {
        model.emplace_back(p.x, p.y, p.z);
        pixels.emplace_back(p.u, p.v);
    }
    cv::Mat rvec;
    cv::Mat tvec;
    if (!cv::solvePnP(model, pixels, cameraMatrix_, distCoeffs_, rvec, tvec, false, cv::SOLVEPNP_EPNP)) {
        return cv::Mat();
    }
    rvec.convertTo(rvec, CV_32F);
    tvec.convertTo(tvec, CV_32F);
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    cv::Mat T = cv::Mat::eye(4, 4, CV_32F);
    R.copyTo(T(cv::Rect(0, 0, 3, 3)));
    tvec.reshape(1, 3).copyTo(T(cv::Rect(3, 0, 1, 3)));
    // solvePnP yields the transform from board to camera coordinates. Its inverse has the camera's
    // axes as rotation columns and the camera's position in column 3, which is how showRPY reads
    // it.
    return T.inv(cv::DECOMP_LU);
}

bool ShowRpy::showRPY(cv::Mat& image, std::vector<double>& rpy) {
    if (image.empty() || boardPoints_.empty()) return false;
    cv::Mat work = image.clone();
    // For a colour image cvtColor gives grey a buffer of its own. A one-channel image keeps
    // sharing work's buffer, so the corners must be refined before anything is drawn into work.
    cv::Mat grey = work;
    if (work.channels() == 3) cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
    if (work.channels() == 4) cv::cvtColor(work, grey, cv::COLOR_BGRA2GRAY);
    // cv::Size takes corners per row first, then rows. This makes the detector list the corners
    // row by row, the order of initBoardVec, so that index i means the same corner in both lists.
    cv::Size const pattern(boardCols_ - 1, boardRows_ - 1);
    std::vector<cv::Point2f> corners;
    corners.reserve(150);
    int const flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FILTER_QUADS;
    if (!cv::findChessboardCorners(grey, pattern, corners, flags)) return false;
    cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
    cv::drawChessboardCorners(work, pattern, corners, true);
    // A found pattern has exactly one corner per model entry.
    if (corners.size() != boardPoints_.size()) return false;
    for (std::size_t i = 0; i < boardPoints_.size(); ++i) {
        boardPoints_[i].u = corners[i].x;
        boardPoints_[i].v = corners[i].y;
    }
    cv::Mat const pose = poseOptimization(boardPoints_);
    if (pose.empty()) return false;
    auto at = [&pose](int r, int c) { return static_cast<double>(pose.at<float>(r, c)); };
    // With R = Rz Ry Rx the last row is (-sin p, cos p sin r, cos p cos r), hence these quotients.
    // The angles are appended only after every failing exit, behind whatever rpy already holds.
    rpy.push_back(std::atan2(at(2, 1), at(2, 2)));
    rpy.push_back(std::atan2(-at(2, 0), std::sqrt(at(2, 1) * at(2, 1) + at(2, 2) * at(2, 2))));
    rpy.push_back(std::atan2(at(1, 0), at(0, 0)));
    std::cout << "x: " << at(0, 3) << std::endl << "y: " << at(1, 3) << std::endl;
    image = work.clone();
    return true;
}

}  // namespace calibration
