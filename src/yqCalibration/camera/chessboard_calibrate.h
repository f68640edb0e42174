#pragma once
// Chessboard pose of one live image and the camera mounting pose it gives (the measuring core of the
// chessboard extrinsics procedure). Board frame: origin at the centre of the grid of inner corners, x
// along a row of corners (increasing column), y along a column (increasing row), z = x × y; the corner
// in row i and column j at ((j − (cols − 1)/2)·size, (i − (rows − 1)/2)·size, 0).
//
// Stateless; any thread.

#include <vector>

#include <opencv2/core.hpp>

#include "algo/foundation/utils.h"
#include "params_parser/CameraParser.h"

namespace calibration {

using RobotPose = algo::orientedpoint<double, double>;

// Finds the cols × rows inner corners (adaptive threshold, normalisation, fast check), refines them on
// the grey image (a colour image is turned grey first), and solves the board's pose in the camera
// (rvec, tvec) with the pinhole matrix of calibrated and no distortion. False when the board is not
// found, when a corner count is below 3 (refused before detection: the detector raises for it) or the
// image is empty; rvec and tvec are then left as they were. OpenCV errors propagate to the caller.
bool ChessboardCalibrate(cv::Mat& image, camera::CameraCalibratedParams const& calibrated, int cols, int rows,
                         float size, cv::Mat& rvec, cv::Mat& tvec);

// The camera's mounting pose (x, y, yaw) from the board pose of one image, for camera locations 0
// (board frame turned by +90° about z), 1 (half turn about x, then −90° about z; yaw negated) and 2
// (x taken from camera_x, y and yaw from the optical axis in the board's x-z plane). Other locations give
// (0, 0, 0).
RobotPose CameraPoseOfImage(cv::Mat const& rvec, cv::Mat const& tvec, int location, double camera_x);

// The mean of the poses: x and y averaged, yaw the circular mean (atan2 of the mean sine and cosine), so
// 179° and −179° average to ±180°. (0, 0, 0) for no poses.
RobotPose MeanPose(std::vector<RobotPose> const& poses);

}  // namespace calibration
