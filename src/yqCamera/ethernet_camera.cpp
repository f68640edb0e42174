// EthernetCamera: opening and set-up with the camera's intrinsics, LED and streaming switch, picture
// reads with their statistics, and fault reports.
#include "yqCamera/ethernet_camera.h"

#include <QString>

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "yqCamera/CameraFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/thread/thread_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace {

camera::GrabberRegistrar const kEthernetRegistrar(camera::kEthernetCamera, &camera::makeGrabber<EthernetCamera>);

}  // namespace

// A camera that does not open is no construction error: the object stays usable with is_open_
// false, Open and Close then do nothing and GetImage reports the fault.
EthernetCamera::EthernetCamera(camera::CameraParams const& params, camera::VendorCameraSources sources)
    : RGBImageGrabber(params), sources_(camera::completeSources(std::move(sources))) {
    std::ostringstream form;
    form << params_;
    Log(common::info, "Ethernet camera params: \n" + form.str());
    // The camera needs time after power-up before it answers.
    sources_.sleepMs(kSettleMs);
    // A failed binding is only logged; the camera is opened all the same.
    if (!common::bind_thread_to_core(true)) Log(common::error, "绑定大核失败!!!");
    camera_handle_ = floorlens::Floorlens_OpenDevice(params_.device_params.ip.c_str());
    if (camera_handle_ == nullptr) {
        Log(common::error, "相机打开失败!!!");
        return;
    }
    is_open_ = true;
    floorlens::Floorlens_SetIsoGain(camera_handle_, params_.gain_set);
    floorlens::Floorlens_SetExposureTime(camera_handle_, params_.exp_set);
    // Runs before capture starts. Its failures are logged or passed over and do not keep the
    // camera from being used.
    ReadIntrinsics();
    floorlens::Floorlens_StartCapture(camera_handle_);
}

// The LED goes off and capture stops while the handle is still valid; closing comes last. Without
// a handle there is nothing to undo.
EthernetCamera::~EthernetCamera() {
    if (camera_handle_ != nullptr) {
        floorlens::Floorlens_CtrlLed(camera_handle_, 0);
        floorlens::Floorlens_StopCapture(camera_handle_);
        floorlens::Floorlens_CloseDevice(camera_handle_);
        camera_handle_ = nullptr;
    }
}

void EthernetCamera::Log(common::LogLevel level, std::string const& text) const {
    camera::cameraLog(params_.device_params.location, level, text);
}

void EthernetCamera::SendExc(int level) {
    int const location = params_.device_params.location;
    // Locations 0 and 1 give 68 and 69, while 2 and 3 give 72 and 73; the step leaves out 70 and
    // 71.
    int const code = location + 68 + (location > 1 ? 2 : 0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
    Log(common::error, "上报异常. module: " + std::to_string(location + 68) + " exc: " + std::to_string(level));
}

// Reads the camera's calibration text, checks it and writes it into this location's entry of the
// stored camera list. Each failed step returns before anything is stored.
void EthernetCamera::ReadIntrinsics() {
    // One byte more than the library's text size; the last byte is set to zero again after the
    // read, so building the string always finds an end.
    std::vector<char> buffer(floorlens::kIntrinsicsTextSize + 1, '\0');
    int const result = floorlens::Floorlens_GetIntrinsics(camera_handle_, buffer.data());
    if (result < 1) {
        Log(common::error, "内参获取失败. 异常码: " + std::to_string(result));
        return;
    }
    buffer.back() = '\0';
    std::string const text(buffer.data());
    Log(common::info, "从相机内获取到内参:\n" + text);
    double cx = 0, cy = 0, fx = 0, fy = 0, k[5] = {};
    int const parsed =
        std::sscanf(text.c_str(), "cx:%lf\ncy:%lf\nfx:%lf\nfy:%lf\nk1:%lf\nk2:%lf\nk3:%lf\nk4:%lf\nk5:%lf\n", &cx, &cy,
                    &fx, &fy, &k[0], &k[1], &k[2], &k[3], &k[4]);
    // sscanf counts the converted values, so a missing or misnamed field gives fewer than nine.
    // Such a text is dropped without a further log line, as the raw text is already logged.
    if (parsed != 9) return;
    if (!camera::usableIntrinsics({fx, fy, cx, cy, k[0], k[1], k[2], k[3], k[4]})) {
        Log(common::error, "camera intrinsics refused: not nine finite numbers with positive focal lengths");
        return;
    }
    // The values go into a copy: params_ keeps the calibration it was constructed with, and only
    // the stored configuration receives the new one.
    camera::CameraParams updated = params_;
    camera::CameraCalibratedParams& c = updated.calibrated_params;
    c.fx = static_cast<float>(fx);
    c.fy = static_cast<float>(fy);
    c.cx = static_cast<float>(cx);
    c.cy = static_cast<float>(cy);
    c.k1 = static_cast<float>(k[0]);
    c.k2 = static_cast<float>(k[1]);
    c.k3 = static_cast<float>(k[2]);
    c.k4 = static_cast<float>(k[3]);
    c.k5 = static_cast<float>(k[4]);

    std::vector<camera::CameraParams> list;
    // Without a readable list there is nothing to update, and storing an empty one would hide the rest.
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), list) != 0) {
        Log(common::error, "no \"Camera\" configuration; intrinsics not stored");
        return;
    }
    auto it = std::find_if(list.begin(), list.end(), [this](camera::CameraParams const& p) {
        return p.device_params.location == params_.device_params.location;
    });
    // The entry is matched by location and moves to the end of the list. Without a match the list
    // is written back as it was read.
    if (it != list.end()) {
        list.erase(it);
        list.push_back(updated);
    }
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), list);
    std::ostringstream form;
    form << updated.calibrated_params;
    Log(common::info, "更新相机内参: " + form.str());
}

// Without a camera this neither clears the reported fault nor starts streaming.
void EthernetCamera::Open() {
    if (!is_open_) return;
    SendExc(0);
    floorlens::Floorlens_CtrlLed(camera_handle_, params_.led_brightness);
    // Reset before streaming is switched on, so a GetImage that sees streaming on also sees -1 and
    // starts its statistics afresh.
    first_frame_index_.store(-1);
    is_streaming_.store(true);
    Log(common::info, "开启相机");
}

// Streaming is cleared before the LED goes off, so a GetImage starting afterwards does not read a
// dark picture. A read already under way still finishes and returns its picture.
void EthernetCamera::Close() {
    if (!is_open_) return;
    is_streaming_.store(false);
    floorlens::Floorlens_CtrlLed(camera_handle_, 0);
    Log(common::info, "关闭相机");
}

// Blocks in the library while it waits for a picture. The timestamp is left untouched when there
// is no camera or no streaming, but it is set even when the read fails, so callers must test the
// image for emptiness.
cv::Mat EthernetCamera::GetImage(unsigned long& timestamp) {
    if (!is_open_) {
        SendExc(1);
        return cv::Mat();
    }
    if (!is_streaming_.load()) return cv::Mat();

    Log(common::info, "before get");
    floorlens::FloorlensPicture picture;
    // Zeroed first, so fields the library leaves alone read as 0 or null in the checks below.
    std::memset(&picture, 0, sizeof(picture));
    std::uint64_t const t0 = sources_.wallMs();
    int const result = floorlens::Floorlens_GetOnePicture(camera_handle_, kPictureWait, &picture);
    std::uint64_t const t1 = sources_.wallMs();
    // A read that ends at 10000 ms is stamped 9940.
    timestamp = static_cast<unsigned long>(t1 - kStampOffsetMs);
    Log(common::info, "after get");
    if (t1 - t0 > static_cast<std::uint64_t>(kSlowReadMs)) {
        Log(common::warn, "GetOnePicture cost: " + std::to_string(t1 - t0));
    }

    cv::Mat image;
    if (result == 0) {
        if (picture.width > 0 && picture.height > 0 && picture.pixels != nullptr) {
            // Filled with black, so a payload shorter than the picture leaves defined pixels at
            // the end.
            image = cv::Mat(picture.height, picture.width, CV_8UC1, cv::Scalar(0));
            std::uint64_t const pixels = static_cast<std::uint64_t>(picture.width) * picture.height;
            // The smaller size bounds the copy: 640 x 480 needs 307200 bytes, a payload of 300000
            // leaves the last 7200 black, and a longer payload is cut. A freshly made Mat has no
            // row gaps, so one copy covers all rows.
            std::memcpy(image.data, picture.pixels, static_cast<std::size_t>(std::min(picture.payload_size, pixels)));
        }
        // The fields for the log line are copied before the release, because the format text is
        // reached through a pointer inside the picture. From here on the statistics also count a
        // picture that came without pixels.
        std::string const format = picture.pixel_format != nullptr ? picture.pixel_format : "";
        std::uint32_t const index = picture.index;
        int const width = picture.width;
        int const height = picture.height;
        std::uint64_t const payload = picture.payload_size;
        floorlens::Floorlens_ReleasePicture(camera_handle_, &picture);

        if (first_frame_index_.load() == -1) {
            first_frame_index_.store(static_cast<std::int32_t>(index));
            first_frame_time_ = t0;
            frame_count_ = 1;
        } else {
            ++frame_count_;
        }
        // Measured from the start of the first read to the end of this one: 25 pictures in 2.0 s
        // give 12.5, stored as 12. A zero span gives INT_MAX instead of a division by zero.
        double const elapsed_s = (t1 - first_frame_time_) / 1000.0;
        last_rate_ = elapsed_s > 0.0 ? static_cast<int>(frame_count_ / elapsed_s) : INT_MAX;
        // Unsigned arithmetic keeps the distance right when the camera's index wraps. With first
        // index 100, current index 109 and 8 pictures received, the span is 10 and last_skip_ is
        // 0.8, so 1.0 means that no index was missed.
        std::uint32_t const span = index + 1u - static_cast<std::uint32_t>(first_frame_index_.load());
        last_skip_ = span != 0 ? frame_count_ / static_cast<double>(span) : 0.0;
        std::ostringstream line;
        line << "picture info, index: " << index << ", pixel_format: " << format << ", width: " << width
             << ", height: " << height << ", payload_size: " << payload << ", frame_rate: " << last_rate_
             << ", skip: " << last_skip_;
        Log(common::info, line.str());
    } else {
        // A failed read leaves the statistics as they were and sends no exception report; the text
        // also goes to the console in blue.
        std::string const text = "图像获取失败. 异常码: " + std::to_string(result);
        Log(common::warn, text);
        std::cout << "\x1b[34m"
                  << "Location " << params_.device_params.location << ". " << text << "\x1b[0m" << std::endl;
    }
    return image;
}
