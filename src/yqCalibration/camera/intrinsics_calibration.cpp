// IntrinsicsCalibration: corner extraction, coverage and the pinhole or fisheye solve.

#include "yqCalibration/camera/intrinsics_calibration.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "yqCalibration/CalibrationLog.h"

namespace calibration {
namespace camera_intrinsics_by_chessboard {

namespace {

// Computes a camera matrix and distortion coefficients from a set of chessboard pictures, for a
// pinhole or a fisheye model. Calibrate turns exceptions into a false result around
// CalibrateChecked, which extracts corners per picture, drops unusable pictures, demands enough
// coverage and enough accepted views, solves over all of them together and finally tests the
// principal point. The constructor prepares the board's 3D corners, which are reused for each
// accepted view. Annotated pictures and the coverage mask are written below the folder as the run
// proceeds, so they also exist after many failures.
constexpr std::size_t kMinPictures = 25;
constexpr std::size_t kMinAccepted = 15;
constexpr double kMinCoverage = 0.5;
constexpr double kMaxCentreOffsetPx = 30.0;
// CALIB_CHECK_COND makes the solver throw on an ill-conditioned view, which the single-picture
// trial in CalibrateChecked relies on; CALIB_FIX_SKEW holds the skew at zero.
constexpr int kFisheyeFlags =
    cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_CHECK_COND | cv::fisheye::CALIB_FIX_SKEW;

// A single-channel image is returned as a header sharing its pixels, so the result must not be
// drawn on.
cv::Mat intrinsicsGrey(cv::Mat const& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// Allocates new pixels, so corner drawings do not alter the picture they come from. The input must
// have one channel.
cv::Mat intrinsicsColour(cv::Mat const& grey) {
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

std::string matText(cv::Mat const& m) {
    std::ostringstream out;
    out << m;
    return out.str();
}

}  // namespace

IntrinsicsCalibration::IntrinsicsCalibration(ChessboardSize const& board, std::string const& folder)
    : corners_3d_(CalcChessboardCorners3D(board)), chessboard_(board), folder_(folder) {
    // The slash is needed because file names are appended directly. An empty folder stays empty,
    // which makes the output paths relative to the working directory.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    std::ostringstream text;
    text << "corners 3d: \n";
    for (auto const& p : corners_3d_) text << p.x << " " << p.y << " " << p.z << "\n";
    CalibLog(common::info, text.str());
}

// Row by row with z = 0, matching the detector's corner order; the solvers pair 3D and 2D points
// by index. With 11 columns and a square of 0.006, point 11 is the start of the second row, (0,
// 0.006, 0).
std::vector<cv::Point3f> IntrinsicsCalibration::CalcChessboardCorners3D(ChessboardSize const& board) {
    std::vector<cv::Point3f> corners;
    if (board.cols <= 0 || board.rows <= 0) return corners;
    for (int i = 0; i < board.rows; ++i) {
        for (int j = 0; j < board.cols; ++j) {
            corners.emplace_back(static_cast<float>(j * board.square_size), static_cast<float>(i * board.square_size),
                                 0.0f);
        }
    }
    return corners;
}

bool IntrinsicsCalibration::ExtractChessboardCorners2D(cv::Mat const& image, std::vector<cv::Point2f>& corners) const {
    if (chessboard_.cols < 3 || chessboard_.rows < 3 || image.empty()) {
        CalibLog(common::error, "角点检测失败!!!", Echo::kRed);
        return false;
    }
    cv::Mat const grey = intrinsicsGrey(image);
    // The fast check gives up early on images that show no board, which saves time over a large
    // picture set.
    int const flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
    if (!cv::findChessboardCorners(grey, cv::Size(chessboard_.cols, chessboard_.rows), corners, flags)) {
        CalibLog(common::error, "角点检测失败!!!", Echo::kRed);
        return false;
    }
    cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
    return true;
}

// Paints the outline of each view's corner grid into one mask and returns the painted share of the
// image. Overlaps count once, so repeating the same board position adds nothing. One upright 400 x
// 500 px grid in a 1000 x 800 image gives about 0.25. Lists shorter than cols * rows are skipped.
double IntrinsicsCalibration::Coverage(std::vector<std::vector<cv::Point2f>> const& corner_lists, int cols, int rows,
                                       cv::Size size, cv::Mat* mask_out) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    std::size_t const n = static_cast<std::size_t>(cols) * rows;
    for (auto const& c : corner_lists) {
        if (c.size() < n || n == 0) continue;
        // The four outer corners in order around the grid, for 11 x 8 the indices 0, 10, 87 and
        // 77. Swapping the last two would make the polygon cross itself and paint a smaller area.
        std::size_t const idx[4] = {0, static_cast<std::size_t>(cols) - 1, n - 1,
                                    static_cast<std::size_t>(cols) * (rows - 1)};
        std::vector<cv::Point> quad;
        for (std::size_t k : idx) {
            quad.emplace_back(static_cast<int>(std::lround(c[k].x)), static_cast<int>(std::lround(c[k].y)));
        }
        std::vector<std::vector<cv::Point>> const polys = {quad};
        cv::fillPoly(mask, polys, cv::Scalar(255), cv::LINE_8, 0);
    }
    if (mask_out != nullptr) *mask_out = mask;
    double const area = static_cast<double>(size.width) * size.height;
    return area > 0 ? cv::countNonZero(mask) / area : 0.0;
}

// K must hold doubles. The half sizes come from integer division, and the limit itself is
// accepted: at a width of 1280 the principal point may lie from 610 to 670 horizontally.
bool IntrinsicsCalibration::PrincipalPointAccepted(cv::Mat const& K, cv::Size size) {
    double const halfW = size.width / 2;
    double const halfH = size.height / 2;
    return std::fabs(K.at<double>(0, 2) - halfW) <= kMaxCentreOffsetPx &&
           std::fabs(K.at<double>(1, 2) - halfH) <= kMaxCentreOffsetPx;
}

// K, D and error are meaningful only when this returns true; a rejected solve may already have
// written them.
bool IntrinsicsCalibration::Calibrate(std::vector<cv::Mat> pictures, ProjectiveModel model, cv::Mat& K, cv::Mat& D,
                                      double& error) {
    try {
        return CalibrateChecked(pictures, model, K, D, error);
    } catch (cv::Exception const& e) {
        CalibLog(common::error, std::string("内参标定异常: ") + e.what(), Echo::kRed);
        return false;
    } catch (std::exception const& e) {
        CalibLog(common::error, std::string("内参标定异常: ") + e.what(), Echo::kRed);
        return false;
    }
}

bool IntrinsicsCalibration::CalibrateChecked(std::vector<cv::Mat> const& pictures, ProjectiveModel model, cv::Mat& K,
                                             cv::Mat& D, double& error) {
    if (pictures.size() < kMinPictures) {
        CalibLog(common::error, "用于标定的图像数量过少!!!", Echo::kRed);
        return false;
    }
    // The first picture sets the image size for the whole run, so it cannot be empty even if the
    // others are good.
    if (pictures.front().empty()) {
        CalibLog(common::error, "the first picture is empty: no image size to calibrate for", Echo::kRed);
        return false;
    }
    std::string const cornerDir = folder_ + "corners/";
    std::error_code ec;
    // Clears pictures of an earlier run so that the numbered files belong to this one. The
    // error_code overloads report a file system error through ec rather than by throwing, and the
    // run goes on.
    std::filesystem::remove_all(cornerDir, ec);
    std::filesystem::create_directories(cornerDir, ec);
    cv::Size const size = pictures.front().size();
    std::vector<std::vector<cv::Point2f>> imagePoints;
    std::vector<std::vector<cv::Point3f>> objectPoints;
    cv::TermCriteria const fisheyeStop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100,
                                       std::numeric_limits<double>::epsilon());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        cv::Mat const grey = pictures[i].empty() ? cv::Mat() : intrinsicsGrey(pictures[i]);
        std::vector<cv::Point2f> corners;
        // A picture of another size is dropped like one without a board, because the solve takes a
        // single image size for all views.
        if (grey.empty() || grey.size() != size || !ExtractChessboardCorners2D(grey, corners)) {
            CalibLog(common::error, "角点提取失败!!!", Echo::kRed);
            if (!grey.empty()) {
                cv::imwrite(cornerDir + "extract_corner_failed_" + std::to_string(i) + ".png", intrinsicsColour(grey));
            }
            continue;
        }
        cv::Mat drawing = intrinsicsColour(grey);
        cv::drawChessboardCorners(drawing, cv::Size(chessboard_.cols, chessboard_.rows), corners, true);
        // Tries the fisheye solve on this picture alone, and drops the picture if that throws;
        // otherwise one bad view could make the joint solve below throw and lose the run. The
        // trial's matrices are discarded, and its error is replaced by the joint one.
        if (model == FISHEYE) {
            try {
                cv::Mat k1, d1;
                std::vector<cv::Mat> r1, t1;
                error = cv::fisheye::calibrate(std::vector<std::vector<cv::Point3f>>{corners_3d_},
                                               std::vector<std::vector<cv::Point2f>>{corners}, size, k1, d1, r1, t1,
                                               kFisheyeFlags, fisheyeStop);
            } catch (cv::Exception const&) {
                CalibLog(common::warn, "捕获到异常", Echo::kBlue);
                cv::imwrite(cornerDir + "catch_exception_" + std::to_string(i) + ".png", drawing);
                continue;
            }
        }
        // Both lists grow together, so entry k of each describes the same view. File numbers
        // follow the picture index instead and have gaps where pictures were dropped.
        imagePoints.push_back(corners);
        objectPoints.push_back(corners_3d_);
        cv::imwrite(cornerDir + std::to_string(i) + ".png", drawing);
    }
    cv::Mat mask;
    double const coverage = Coverage(imagePoints, chessboard_.cols, chessboard_.rows, size, &mask);
    // Written before the thresholds are tested, so the mask can be inspected when coverage is too
    // small.
    cv::imwrite(folder_ + "cover.png", mask);
    {
        std::ostringstream text;
        text << "角点覆盖区域: " << coverage;
        CalibLog(common::info, text.str(), Echo::kPlain);
    }
    if (coverage < kMinCoverage) {
        CalibLog(common::error, "角点覆盖区域过小,标定失败!!!", Echo::kRed);
        return false;
    }
    if (imagePoints.size() < kMinAccepted) {
        CalibLog(common::error, "成功提取角点的图像数量过少!!!", Echo::kRed);
        return false;
    }
    std::vector<cv::Mat> rvecs, tvecs;
    // CALIB_FIX_K3 leaves k3 at 0, since no initial guess is requested. With an epsilon this
    // small, the 30 iterations are in practice the limit.
    if (model == PINHOLE) {
        error = cv::calibrateCamera(objectPoints, imagePoints, size, K, D, rvecs, tvecs, cv::CALIB_FIX_K3,
                                    cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30,
                                                     std::numeric_limits<double>::epsilon()));
    } else {
        error = cv::fisheye::calibrate(objectPoints, imagePoints, size, K, D, rvecs, tvecs, kFisheyeFlags, fisheyeStop);
    }
    {
        std::ostringstream text;
        text << "重投影误差: " << error;
        CalibLog(common::info, text.str(), Echo::kPlain);
        CalibLog(common::info, "camera matrix: \n" + matText(K), Echo::kPlain);
        CalibLog(common::info, "dist coeffs: \n" + matText(D), Echo::kPlain);
    }
    // A low reprojection error alone is not enough: a principal point too far from the image
    // centre still rejects the result, after K and D have been logged.
    if (!PrincipalPointAccepted(K, size)) {
        CalibLog(common::error, "镜头安装误差超过阈值，标定失败.");
        return false;
    }
    return true;
}

}  // namespace camera_intrinsics_by_chessboard
}  // namespace calibration
