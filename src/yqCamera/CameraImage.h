#pragma once
// The image steps of a camera worker's frame path, as plain functions over a camera record: the
// undistortion maps, the centred cut with its scaling, the remap and the contrast step. They keep no
// state and may run on any thread; the worker (QCameraThread) calls them on its own thread.
//
// Failures are results, never exceptions: a step that cannot run with the record's sizes or
// coefficients returns false or an empty matrix and says why in `error`.

#include <opencv2/core/mat.hpp>

#include <string>

#include "params_parser/CameraParser.h"

namespace camera {

// The undistortion maps of the record's lens model, map size resize_width x resize_height.
//   PINHOLE: K from fx fy cx cy, the five coefficients k1..k5 as (k1, k2, p1, p2, k3), maps CV_32FC1;
//     the new camera matrix is K, or, with big_eyes and non-zero k3 and k4, the optimal new camera
//     matrix (free scaling 0, same size), whose fx fy cx cy are then written into *renewed (when given)
//     and `renewed_set` becomes true.
//   FISHEYE: k1..k4, identity rotation, K as the new camera matrix, maps CV_16SC2.
// False with empty maps and `error` for another lens model or sizes OpenCV refuses.
bool BuildUndistortMaps(CameraParams const& params, cv::Mat& map1, cv::Mat& map2, CameraCalibratedParams* renewed,
                        bool& renewed_set, std::string& error);

// The centred rect_width x rect_height cut of an ori_width x ori_height frame (a view, no copy), scaled
// to resize_width x resize_height (linear) unless the sizes match. Empty with `error` when the cut does
// not lie inside the frame (a frame smaller than ori, a rect larger than it) or a size is not positive.
cv::Mat CutAndScale(cv::Mat const& frame, CameraParams const& params, std::string& error);

// The image remapped through the maps (linear, constant border 0) into a new image of the maps' size.
cv::Mat Remap(cv::Mat const& image, cv::Mat const& map1, cv::Mat const& map2);

// Contrast and brightness, in place, on every byte of every row (all channels): the byte b becomes the
// truncation of contrast_value x 0.01 x b + bright_value, 255 above 255 and 0 below 0. Nothing happens
// for contrast 100 and brightness 0, or for an image that is not 8-bit.
void ApplyContrast(cv::Mat& image, int contrast_value, int bright_value);

}  // namespace camera
