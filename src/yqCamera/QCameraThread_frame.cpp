// QCameraThread: the frame path, one frame from the driver through cut, scale and correction to
// "image", the watchdog, the overlays and the pictures.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "yqCamera/CameraImage.h"
#include "yqCamera/QCameraThread.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCamera/check_utils.h"
#include "yqCommon/ImageItem.h"
#include "yqFramework/ModuleImpl.h"

namespace {

void drawFigure(cv::Mat& image, std::string const& text, cv::Scalar const& colour) {
    cv::putText(image, text, cv::Point(50, image.rows - 10), cv::FONT_HERSHEY_SIMPLEX, 2.0, colour, 2, cv::LINE_8);
}

// True when the image's pixels lie in the frame's buffer (a view of the driver's frame).
bool sharesPixels(cv::Mat const& image, cv::Mat const& frame) {
    return !image.empty() && !frame.empty() && image.datastart == frame.datastart;
}

}  // namespace

void QCameraThread::ReadCamera() {
    if (camera_ == nullptr) return;
    unsigned long timestamp = 0;
    cv::Mat frame;
    try {
        frame = camera_->GetImage(timestamp);
    } catch (std::exception const& e) {
        LogFrameError(std::string("reading a frame failed: ") + e.what());
        return;
    }
    if (frame.empty()) return;

    uint64_t const t1 = sources_.clock();
    valgo::ImageItem item;
    item.location = params_.device_params.location;
    item.timestamp = timestamp != 0 ? timestamp : t1;
    try {
        item.image = params_.show_original ? frame : ProcessImage(frame);
    } catch (cv::Exception const& e) {
        LogFrameError(std::string("processing a frame failed: ") + e.what());
        return;
    }
    if (item.image.empty()) return;  // the sizes do not fit this frame (logged)
    uint64_t const t2 = sources_.clock();

    if (auto_exposure_.load()) camera_->SetDistortedImage(frame);

    // Overlays are drawn on the worker's own pixels, never into the driver's buffer.
    auto ownPixels = [&] {
        if (sharesPixels(item.image, frame)) item.image = item.image.clone();
    };
    if (snap_picture_.load(std::memory_order_acquire)) {
        SavePicture(item.image);
        snap_picture_.store(false, std::memory_order_release);
    } else if (clear_picture_.load()) {
        ClearPictureDir();
    } else if (show_brightness_.load()) {
        double const b = GetBrightness(item.image);
        ownPixels();
        drawFigure(item.image, std::to_string(static_cast<int>(b)), cv::Scalar(0, 0, 0));
    } else if (show_clarity_.load()) {
        double const c = GetClarity(item.image);
        char text[64];
        std::snprintf(text, sizeof(text), "%f", c);
        ownPixels();
        drawFigure(item.image, text, cv::Scalar(200, 0, 0));
    }

    uint64_t const t3 = sources_.clock();
    auto published = std::make_shared<valgo::ImageItem>(item);
    framework::ModuleImpl::call(YQ_SENDER, std::string("image"), published);
    uint64_t const t4 = sources_.clock();
    std::string name = name_;
    framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), name);
    uint64_t const t5 = sources_.clock();

    bool const moving =
        std::fabs(speed_vx_.load()) > 0.01 || std::fabs(speed_vy_.load()) > 0.01 || std::fabs(speed_w_.load()) > 0.01;
    if (params_.show || (take_picture_.load(std::memory_order_acquire) && params_.catch_picture_nums > 0 && moving)) {
        SavePicture(item.image);
    }
    if (t5 - t1 > 10) {
        Log(common::warn, "t15: " + std::to_string(t5 - t1) + ", t12: " + std::to_string(t2 - t1) +
                              ", t34: " + std::to_string(t4 - t3) + ", t45: " + std::to_string(t5 - t4));
    }
}

cv::Mat QCameraThread::ProcessImage(cv::Mat const& frame) {
    std::string error;
    cv::Mat image = camera::CutAndScale(frame, params_, error);
    if (image.empty()) {
        LogFrameError(error + "; nothing is published");
        return image;
    }
    if (!distortion_correction_.load()) return image;
    if (!map1_.empty()) {
        image = camera::Remap(image, map1_, map2_);
    } else if (sharesPixels(image, frame)) {
        image = image.clone();  // no maps (lens model without them): the contrast step needs own pixels
    }
    camera::ApplyContrast(image, params_.contrast_value, params_.bright_value);
    return image;
}

void QCameraThread::SavePicture(cv::Mat const& image) {
    std::string const path = picture_dir_ + std::to_string(picture_index_) + ".png";
    ++picture_index_;
    try {
        cv::imwrite(path, image);
    } catch (cv::Exception const&) {
        // A picture that cannot be written is skipped; the frame path goes on.
    }
    int const nums = params_.catch_picture_nums;
    picture_index_ = nums > 0 ? picture_index_ % nums : 0;
}

void QCameraThread::ClearPictureDir() {
    picture_index_ = 0;
    clear_picture_.store(false);
    std::error_code ec;
    if (!std::filesystem::exists(picture_dir_, ec)) return;
    std::filesystem::remove_all(picture_dir_, ec);
    std::filesystem::create_directories(picture_dir_, ec);
}
