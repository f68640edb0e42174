/*
 * Prepares a lens model's undistortion maps and applies the per-frame image steps. The maps are
 * built for the resize size, so a frame has to pass CutAndScale before Remap, or the coordinates
 * in the maps do not fit it. ApplyContrast changes pixels in place, while Remap writes a new
 * image. Sizes are checked before OpenCV sees them, and errors OpenCV throws while building maps
 * become an error text.
 */
#include "yqCamera/CameraImage.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace camera {

bool BuildUndistortMaps(CameraParams const& params, cv::Mat& map1, cv::Mat& map2, CameraCalibratedParams* renewed,
                        bool& renewed_set, std::string& error) {
    // Cleared first so that an early return cannot leave the maps of a former record in use.
    map1.release();
    map2.release();
    renewed_set = false;
    CameraCalibratedParams const& c = params.calibrated_params;
    cv::Size const size(params.resize_width, params.resize_height);
    if (size.width <= 0 || size.height <= 0) {
        error = "undistortion maps need a positive resize size, got " + std::to_string(size.width) + "x" +
                std::to_string(size.height);
        return false;
    }
    cv::Mat const k = (cv::Mat_<float>(3, 3) << c.fx, 0.0f, c.cx, 0.0f, c.fy, c.cy, 0.0f, 0.0f, 1.0f);
    try {
        if (params.projective_model == CameraParams::PINHOLE) {
            cv::Mat const dist = (cv::Mat_<float>(1, 5) << c.k1, c.k2, c.k3, c.k4, c.k5);
            cv::Mat newK = k;
            if (params.big_eyes && c.k3 != 0.0f && c.k4 != 0.0f) {
                newK = cv::getOptimalNewCameraMatrix(k, dist, size, 0.0, size, nullptr, false);
                if (renewed != nullptr) {
                    cv::Mat m;
                    // The matrix is built from floats; the conversion makes the at<double> reads
                    // below match the element type.
                    newK.convertTo(m, CV_64F);
                    *renewed = c;
                    renewed->fx = static_cast<float>(m.at<double>(0, 0));
                    renewed->fy = static_cast<float>(m.at<double>(1, 1));
                    renewed->cx = static_cast<float>(m.at<double>(0, 2));
                    renewed->cy = static_cast<float>(m.at<double>(1, 2));
                }
                // Set even when the caller passed no `renewed`: it says that the maps use a new
                // camera matrix, not that values were stored.
                renewed_set = true;
            }
            cv::initUndistortRectifyMap(k, dist, cv::Mat(), newK, size, CV_32FC1, map1, map2);
            return true;
        }
        if (params.projective_model == CameraParams::FISHEYE) {
            cv::Mat const dist = (cv::Mat_<float>(1, 4) << c.k1, c.k2, c.k3, c.k4);
            cv::fisheye::initUndistortRectifyMap(k, dist, cv::Matx33d::eye(), k, size, CV_16SC2, map1, map2);
            return true;
        }
        error = "unknown projective_model " + std::to_string(static_cast<int>(params.projective_model)) +
                " (0 pinhole, 1 fisheye): frames are published without undistortion";
    } catch (cv::Exception const& e) {
        error = std::string("undistortion maps failed: ") + e.what();
    }
    // An exception can arrive after renewed_set became true or one map was filled, so all three
    // are reset together.
    map1.release();
    map2.release();
    renewed_set = false;
    return false;
}

cv::Mat CutAndScale(cv::Mat const& frame, CameraParams const& params, std::string& error) {
    if (params.rect_width <= 0 || params.rect_height <= 0 || params.resize_width <= 0 || params.resize_height <= 0) {
        error = "rect and resize sizes must be positive, got rect " + std::to_string(params.rect_width) + "x" +
                std::to_string(params.rect_height) + ", resize " + std::to_string(params.resize_width) + "x" +
                std::to_string(params.resize_height);
        return cv::Mat();
    }
    // With ori 1920x1080 and rect 1280x720 the cut starts at (320, 180). An odd difference is
    // truncated towards zero.
    cv::Rect const cut((params.ori_width - params.rect_width) / 2, (params.ori_height - params.rect_height) / 2,
                       params.rect_width, params.rect_height);
    // Tested against the real frame, since its size may differ from the configured ori size that
    // placed the cut.
    if (cut.x < 0 || cut.y < 0 || cut.x + cut.width > frame.cols || cut.y + cut.height > frame.rows) {
        error = "cannot cut " + std::to_string(cut.width) + "x" + std::to_string(cut.height) + " at (" +
                std::to_string(cut.x) + ", " + std::to_string(cut.y) + ") out of a " + std::to_string(frame.cols) +
                "x" + std::to_string(frame.rows) + " frame (ori " + std::to_string(params.ori_width) + "x" +
                std::to_string(params.ori_height) + ")";
        return cv::Mat();
    }
    cv::Mat const view = frame(cut);
    // This return shares its pixels with `frame`, so an in-place step on the result also changes
    // the frame.
    if (params.rect_width == params.resize_width && params.rect_height == params.resize_height) return view;
    cv::Mat scaled;
    cv::resize(view, scaled, cv::Size(params.resize_width, params.resize_height), 0.0, 0.0, cv::INTER_LINEAR);
    return scaled;
}

cv::Mat Remap(cv::Mat const& image, cv::Mat const& map1, cv::Mat const& map2) {
    cv::Mat out;
    cv::remap(image, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

void ApplyContrast(cv::Mat& image, int contrast_value, int bright_value) {
    if ((contrast_value == 100 && bright_value == 0) || image.empty() || image.depth() != CV_8U) return;
    cv::Mat lut(1, 256, CV_8U);
    for (int b = 0; b < 256; ++b) {
        // With contrast 150 and brightness -20, byte 100 becomes 130, 200 becomes 280 and is held
        // at 255, and 10 becomes -5 and is held at 0.
        int const v = static_cast<int>(contrast_value * 0.01 * b + bright_value);
        lut.at<unsigned char>(b) = static_cast<unsigned char>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
    // One channel over all bytes: the table is the same for every channel, and the single-channel lookup
    // is the fast one.
    cv::Mat bytes = image.reshape(1);
    // `bytes` is a second header on the image's pixels, and size and type stay the same, so the
    // result lands in `image`. Rows are kept, so a cut view with gaps between its rows works as
    // well.
    cv::LUT(bytes, lut, bytes);
}

}  // namespace camera
