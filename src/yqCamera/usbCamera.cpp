// usbCamera: opening by id, frames to grey pictures, frame-gap and reconnection reports, automatic
// exposure and the camera id write-back.
#include "yqCamera/usbCamera.h"

#include <QFileInfo>
#include <QStringList>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "plain_name.h"
#include "yqCamera/CameraFactory.h"
#include "yqCamera/usbhandler.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace {

camera::GrabberRegistrar const kUsbCameraRegistrar(camera::kUsbCamera, &camera::makeGrabber<usbCamera>);

std::string red(std::string const& text) { return "\x1b[31m" + text + "\x1b[0m"; }

// The id text as a decimal int (leading blanks and a sign allowed, reading stops at the first other
// character); -1 when there is no number or it is outside the int range.
int parseId(std::string const& text) {
    errno = 0;
    char* end = nullptr;
    long const v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
    return static_cast<int>(v);
}

}  // namespace

usbCamera::usbCamera(camera::CameraParams const& params, UsbCameraSources sources)
    : RGBImageGrabber(params), sources_(std::move(sources)), handler_(std::make_unique<USBHandler>(params)) {
    if (!sources_.steadyMs) {
        sources_.steadyMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!sources_.wallMs) sources_.wallMs = [] { return static_cast<std::uint64_t>(common::get_cur_ts()); };

    std::ostringstream form;
    form << params_;
    Log(common::info, "Usb camera params: \n" + form.str());

    std::lock_guard<std::mutex> lock(camera_mutex_);
    camera_id_ = parseId(params_.device_params.id);
    if (camera_id_ >= 0 && handler_->Open(camera_id_)) {
        Log(common::info, "After open camera");
        std::size_t const pixels = static_cast<std::size_t>(std::max(0, params_.ori_width)) *
                                   static_cast<std::size_t>(std::max(0, params_.ori_height));
        frame_buffer_.assign(std::max<std::size_t>(pixels, USBHandler::kFrameBytes), 0);
        initialized_ = true;
        handler_->SetLedLight(false);
        handler_->CameraSetExpTime(static_cast<unsigned short>(params_.exp_set & 0xFFFF));
        exposure_ = params_.exp_set;
    } else {
        initialized_ = false;
        std::string const text = "id为" + params_.device_params.id + "的相机打开失败";
        Log(common::error, text);
        std::cout << red(text) << std::endl;
    }
}

usbCamera::~usbCamera() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    if (initialized_) {
        handler_->SetLedLight(false);
        handler_->Close();
    }
    frame_buffer_.clear();
    frame_buffer_.shrink_to_fit();
}

void usbCamera::Log(common::LogLevel level, std::string const& text) const {
    std::string line = "Location " + std::to_string(params_.device_params.location) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("camera"),
                                       level, line);
}

int usbCamera::exceptionCode() const {
    int const location = params_.device_params.location;
    return location <= 1 ? 68 + location : 70 + location;
}

void usbCamera::SendExc(int level) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), exceptionCode(), level);
    std::string const where = std::to_string(params_.device_params.location);
    if (level != 0) {
        Log(common::error, "发布异常. module: " + where + " exc: " + std::to_string(level));
    } else {
        Log(common::info, "清空异常. module: " + where + " exc: 0");
    }
}

void usbCamera::Open() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    if (params_.open_light && initialized_) handler_->SetLedLight(true);
    reference_image_.release();
    opened_.store(true, std::memory_order_release);
    frame_clock_ = sources_.steadyMs();
    // A reconnection that gave up starts again with a fresh budget.
    if (reconnecting_) {
        reconnect_tries_ = 0;
        backoff_ms_ = kFirstBackoffMs;
        next_try_ms_ = frame_clock_;
    }
    SendExc(0);
    Log(common::info, "打开相机");
}

void usbCamera::Close() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    opened_.store(false, std::memory_order_release);
    if (params_.open_light && initialized_ && !reconnecting_) handler_->SetLedLight(false);
    adjust_count_ = 5;
    auto_exposure_ = false;
    Log(common::info, "关闭相机");
}

void usbCamera::StartReconnect() {
    reconnecting_ = true;
    reconnect_tries_ = 0;
    backoff_ms_ = kFirstBackoffMs;
    next_try_ms_ = sources_.steadyMs() + kFirstBackoffMs;
    SendExc(3);
}

void usbCamera::TryReconnect() {
    std::int64_t const now = sources_.steadyMs();
    if (reconnect_tries_ >= kReconnectTries || now < next_try_ms_) return;
    ++reconnect_tries_;
    if (handler_->Open(camera_id_)) {
        reconnecting_ = false;
        handler_->SetLedLight(false);
        handler_->CameraSetExpTime(static_cast<unsigned short>(params_.exp_set & 0xFFFF));
        handler_->SetLedLight(params_.open_light);
        frame_clock_ = now;
        SendExc(0);
        Log(common::info, "相机重连成功 (attempt " + std::to_string(reconnect_tries_) + ")");
        return;
    }
    Log(common::warn, "尝试重连相机中... (attempt " + std::to_string(reconnect_tries_) + " of " +
                          std::to_string(kReconnectTries) + ")");
    if (reconnect_tries_ >= kReconnectTries) {
        Log(common::error, "camera did not come back after " + std::to_string(kReconnectTries) +
                               " attempts; no further attempts until the camera is opened again");
        return;
    }
    backoff_ms_ = std::min(backoff_ms_ * 2, kLongestBackoffMs);
    next_try_ms_ = now + backoff_ms_;
}

cv::Mat usbCamera::GetImage(unsigned long& timestamp) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    if (!initialized_) {
        SendExc(1);
        return {};
    }
    if (!opened_.load(std::memory_order_acquire)) return {};
    if (reconnecting_) {
        TryReconnect();
        return {};
    }
    if (auto_exposure_ && !reference_image_.empty()) {
        AdjustExposure(reference_image_, target_score_, 10, 100);
        reference_image_.release();
    }
    std::fill(frame_buffer_.begin(), frame_buffer_.end(), 0);
    int code = 0;
    int const result = handler_->GetOneFramePic(frame_buffer_.data(), nullptr, code);
    timestamp = static_cast<unsigned long>(sources_.wallMs());
    std::int64_t const now = sources_.steadyMs();
    if (result != 0) {
        Log(common::warn, "图像获取失败, 异常码: " + std::to_string(code));
        if (code == USBHandler::kDeviceGone) {
            StartReconnect();
            return {};
        }
        if (now - frame_clock_ > kFrameGapMs) SendExc(2);
        return {};
    }
    if (now - frame_clock_ > kFrameGapMs) SendExc(0);
    frame_clock_ = now;
    if (params_.ori_width < 2 || params_.ori_height < 2) {
        Log(common::error, "ori_width x ori_height " + std::to_string(params_.ori_width) + " x " +
                               std::to_string(params_.ori_height) + " is no picture size");
        return {};
    }
    cv::Mat const raw(params_.ori_height, params_.ori_width, CV_8UC1, frame_buffer_.data());
    cv::Mat grey;
    cv::cvtColor(raw, grey, cv::COLOR_BayerGB2GRAY);
    return grey;
}

void usbCamera::AdjustExposure(cv::Mat const& image, int target, int min, int max) {
    if (adjust_count_ <= 4) {
        ++adjust_count_;
        return;
    }
    adjust_count_ = 0;
    int const score = static_cast<int>(cv::mean(image)[0]);
    int const diff = target - score;
    if (diff >= -4 && diff <= 4) return;
    int next = static_cast<int>(exposure_ + 0.5 * diff);
    if (next > max) next = max;
    if (next < min) next = min;
    if (next == exposure_) return;
    handler_->CameraSetExpTime(static_cast<unsigned short>(next));
    exposure_ = next;
    Log(common::info, "score: " + std::to_string(score) + ", 调整曝光为: " + std::to_string(next));
}

void usbCamera::SetExposureAndGain(int exposure, int gain) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    if (initialized_) handler_->CameraSetExpTime(static_cast<unsigned short>(exposure & 0xFFFF));
    Log(common::info, "设置曝光: " + std::to_string(exposure));
}

void usbCamera::SetAutoExposure(double target) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    auto_exposure_ = true;
    // A task without a target score passes -1: the camera keeps aiming where it aimed.
    if (target >= 0.0) target_score_ = static_cast<int>(target);
    std::ostringstream text;
    text << "设置自动曝光. target_score: " << target;
    Log(common::info, text.str());
}

void usbCamera::SetDistortedImage(cv::Mat const& image) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    reference_image_ = image.clone();
}

int usbCamera::exposure() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return exposure_;
}

int usbCamera::targetScore() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return target_score_;
}

bool usbCamera::autoExposure() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return auto_exposure_;
}

bool usbCamera::reconnecting() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return reconnecting_;
}

std::string usbCamera::ParamsDir() const {
    if (!sources_.params_dir.empty()) {
        std::string dir = sources_.params_dir;
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    return common::dataFolder("params");
}

void usbCamera::ChangeCameraId(int id) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    // The id memory holds one byte: an id it cannot hold would be stored as another camera's id.
    if (id < 0 || id > 255) {
        std::string const text = "相机id修改失败. id " + std::to_string(id) + " is outside 0 to 255";
        Log(common::error, text);
        std::cout << red(text) << std::endl;
        return;
    }
    opened_.store(false, std::memory_order_release);
    int const r = initialized_ ? handler_->WriteCameraID(static_cast<unsigned char>(id)) : LIBUSB_ERROR_NO_DEVICE;
    if (r != 0) {
        std::string const text = "相机id修改失败. 异常码: " + std::to_string(r);
        Log(common::error, text);
        std::cout << red(text) << std::endl;
        return;
    }
    if (!WriteIdToConfig(id)) return;
    Log(common::info, "相机id修改成功.");
    std::cout << "相机id修改成功." << std::endl;
}

bool usbCamera::WriteIdToConfig(int id) {
    auto fail = [this](std::string const& why) {
        std::string const text = "相机id修改失败. " + why;
        Log(common::error, text);
        std::cout << red(text) << std::endl;
        return false;
    };
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    if (!plainname::isPlainName(base.robot_type)) return fail("robot type \"" + base.robot_type + "\" names no configuration file");
    std::string const dir = ParamsDir();
    if (dir.empty()) return fail("no params folder");
    std::string const path = dir + "config_" + base.robot_type + ".ini";
    Log(common::info, "file path:" + path);
    if (!QFileInfo(QString::fromStdString(path)).isFile()) return fail("file missing: " + path);

    // Only the id changes, in place: the operator's comments, order and other values stay as written.
    common::IniKeyEditor ini;
    std::string reason;
    if (!ini.load(path, &reason)) return fail(reason);
    int written = 0;
    for (std::string const& group : ini.sections()) {
        if (group.find("camera") == std::string::npos || !ini.contains(group, "location")) continue;
        if (QString::fromStdString(ini.value(group, "location")).toInt() == params_.device_params.location) {
            ini.setValue(group, "id", std::to_string(id));
            ++written;
        }
    }
    if (written == 0)
        return fail("no camera group with location " + std::to_string(params_.device_params.location) + " in " + path);
    if (!ini.save(path, &reason)) return fail("cannot write " + path + ": " + reason);
    return true;
}
