#pragma once
// calibration::camera_intrinsics_by_chessboard::IntrinsicsCalibration: a camera's intrinsic matrix and
// distortion coefficients from grey pictures of a flat chessboard, pinhole or fisheye model. It refuses a
// result that rests on fewer than 25 pictures or 15 accepted ones, whose boards cover less than half of
// the image, or whose principal point lies more than 30 px from the image centre. Diagnostic images go to
// the run folder: "corners/" (each picture with its corners, or the reason it was refused) and
// "cover.png" (the area the accepted boards covered).
//
// One object per run, used on one thread. Calibrate() never throws: an OpenCV error ends it with false
// and a log line.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace calibration {
namespace camera_intrinsics_by_chessboard {

struct ChessboardSize {
    int cols = 11;  // inner corners along a row
    int rows = 8;   // inner corners along a column
    double square_size = 0.005;
};

class IntrinsicsCalibration {
public:
    enum ProjectiveModel : int { PINHOLE = 0, FISHEYE = 1 };

    IntrinsicsCalibration(ChessboardSize const& board, std::string const& folder);

    // Corner (i, j) at (j · size, i · size, 0), row by row; empty when a count is not positive.
    static std::vector<cv::Point3f> CalcChessboardCorners3D(ChessboardSize const& board);
    // Finds and refines the inner corners of one picture (turned grey when it has colour). False when
    // not found, or for a pattern with a side under 3 corners (refused before detection).
    bool ExtractChessboardCorners2D(cv::Mat const& image, std::vector<cv::Point2f>& corners) const;
    // The whole solve and its checks. True: K (3x3 double), D (5 for PINHOLE with k3 held 0, 4 for
    // FISHEYE) and error (RMS reprojection, px) hold an accepted result.
    bool Calibrate(std::vector<cv::Mat> pictures, ProjectiveModel model, cv::Mat& K, cv::Mat& D, double& error);

    // The fraction of the mask covered by the accepted boards' outlines (also written as "cover.png").
    static double Coverage(std::vector<std::vector<cv::Point2f>> const& corner_lists, int cols, int rows, cv::Size size,
                           cv::Mat* mask = nullptr);
    // The lens centre check: |cx − W/2| and |cy − H/2| (integer halves) both at most 30 px.
    static bool PrincipalPointAccepted(cv::Mat const& K, cv::Size size);

private:
    bool CalibrateChecked(std::vector<cv::Mat> const& pictures, ProjectiveModel model, cv::Mat& K, cv::Mat& D,
                          double& error);

    std::vector<cv::Point3f> corners_3d_;
    ChessboardSize chessboard_;
    std::string folder_;
};

}  // namespace camera_intrinsics_by_chessboard
}  // namespace calibration
