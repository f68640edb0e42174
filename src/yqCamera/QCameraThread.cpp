// QCameraThread: start and end of the worker, the driver, the undistortion maps, open and close with
// their data-center bookkeeping, and the requests forwarded to the driver.
#include "yqCamera/QCameraThread.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "yqCamera/CameraFactory.h"
#include "yqCamera/CameraImage.h"
#include "yqCamera/RGBImageGrabber.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace {

void printColoured(char const* colour, std::string const& text) {
    std::printf("%s%s\33[0m\n", colour, text.c_str());
    std::fflush(stdout);
}

constexpr char kRed[] = "\33[31m";
constexpr char kBlue[] = "\33[34m";

std::string defaultLogRoot() {
    QCoreApplication* const app = QCoreApplication::instance();
    std::string const program = app != nullptr ? QCoreApplication::applicationDirPath().toStdString() : ".";
    return program + "/../log";
}

}  // namespace

QCameraThread::QCameraThread(camera::CameraParams const& params, camera::CameraSources sources)
    : QVosThread(true, nullptr), params_(params), sources_(std::move(sources)) {
    if (!sources_.clock) sources_.clock = [] { return common::get_cur_ts(); };
    if (sources_.log_root.empty()) sources_.log_root = defaultLogRoot();
    int const location = params_.device_params.location;
    name_ = "Camera" + std::to_string(location);
    setObjectName(QString::fromStdString(name_));
    distortion_correction_.store(params_.distortion_correction);
    std::string const folder = sources_.log_root + "/image" + std::to_string(location);
    picture_dir_ = folder + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

QCameraThread::~QCameraThread() { DeleteCamera(); }

bool QCameraThread::enter() {
    if (sources_.frame_timer) {
        if (params_.frame > 0) {
            // At most one tick per millisecond: a rate above 1000 would give a zero period, a busy loop.
            timer_period_ms_ = std::max(1, static_cast<int>(1000.0 / params_.frame));
            timer_id_ = startTimer(timer_period_ms_, Qt::CoarseTimer);
        } else {
            Log(common::error, "frame must be a positive rate, got " + std::to_string(params_.frame) +
                                   ": no frame timer, no frames are read");
        }
    }
    CreateCamera(params_);
    RefreshParams();
    CheckIntrinsics();
    BuildMaps();
    DataCache(Key("camera_count"), 0);
    DataCache(Key("camera_work_time_h"), 0);
    return true;
}

void QCameraThread::tail() {
    if (timer_id_ != 0) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
    DeleteCamera();
}

void QCameraThread::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_id_ && timer_id_ != 0) FrameTick();
    QVosThread::timerEvent(event);
}

void QCameraThread::FrameTick() {
    ReadCamera();
    if (!opened_.load()) return;
    uint64_t const start = sources_.clock();
    uint64_t const last = work_time_stamp_.exchange(start);
    double const hours = start > last ? static_cast<double>(start - last) / 3600000.0 : 0.0;
    DataCache(Key("camera_work_time_h"), hours);
    uint64_t const cost = sources_.clock() - start;
    if (cost > 5) Log(common::warn, "DataCahce cost: " + std::to_string(cost));
}

void QCameraThread::CreateCamera(camera::CameraParams const& params) {
    int const type = params.device_params.camera_type;
    try {
        camera_ = camera::createGrabber(params);
    } catch (std::exception const& e) {
        camera_ = nullptr;
        Log(common::error, "creating the driver of camera_type " + std::to_string(type) + " failed: " + e.what());
    }
    if (camera_ == nullptr) {
        Log(common::error, "未定义的camera_type!!!");
        printColoured(kRed, "未定义的camera_type!!!");
        return;
    }
    if (char const* text = camera::grabberCreateText(type)) {
        Log(common::info, text);
    } else if (type != camera::kDcApiCamera) {
        Log(common::info, "Create camera of camera_type " + std::to_string(type));
    }
}

void QCameraThread::DeleteCamera() {
    if (camera_ == nullptr) return;
    Log(common::info, "Delete Camera");
    delete camera_;
    camera_ = nullptr;
}

void QCameraThread::RefreshParams() {
    // A driver may have stored the intrinsics read from its camera into the configuration while it was
    // being built; the worker's record picks them up.
    std::vector<camera::CameraParams> list;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), list) != 0) return;
    for (camera::CameraParams const& p : list) {
        if (p.device_params.location == params_.device_params.location) {
            params_ = p;
            return;
        }
    }
}

void QCameraThread::CheckIntrinsics() {
    camera::CameraCalibratedParams const& c = params_.calibrated_params;
    for (float v : {c.cx, c.cy, c.fx, c.fy, c.k1, c.k2}) {
        if (std::fabs(v) < 1e-8f) {
            int const location = params_.device_params.location;
            int code = location < 2 ? location + 68 : location + 70;
            int level = 4;
            framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
            Log(common::error, "相机内参未配置");
            printColoured(kRed, "相机内参未配置");
            return;
        }
    }
}

void QCameraThread::BuildMaps() {
    camera::CameraCalibratedParams renewed;
    bool renewed_set = false;
    std::string error;
    if (!camera::BuildUndistortMaps(params_, map1_, map2_, &renewed, renewed_set, error)) {
        Log(common::error, error);
        return;
    }
    if (!renewed_set) return;
    // The new intrinsics go into the configuration cache (the worker's own record keeps the old ones).
    std::vector<camera::CameraParams> list;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), list) != 0) return;
    for (camera::CameraParams& p : list) {
        if (p.device_params.location != params_.device_params.location) continue;
        p.calibrated_params.fx = renewed.fx;
        p.calibrated_params.fy = renewed.fy;
        p.calibrated_params.cx = renewed.cx;
        p.calibrated_params.cy = renewed.cy;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), list);
        std::ostringstream text;
        text << p.calibrated_params;
        Log(common::info, "新内参计算完成, 更新参数: " + text.str());
        return;
    }
}

void QCameraThread::Open() {
    std::lock_guard<std::mutex> lock(open_mutex_);
    if (opened_.load()) {
        Log(common::warn, "重复打开相机,跳过.");
        printColoured(kBlue, "重复打开相机,跳过.");
        return;
    }
    if (camera_ == nullptr) {
        Log(common::warn,
            "no driver for camera_type " + std::to_string(params_.device_params.camera_type) + ": open ignored");
        return;
    }
    camera_->Open();
    std::error_code ec;
    if (!std::filesystem::exists(picture_dir_, ec)) std::filesystem::create_directories(picture_dir_, ec);
    std::string name = name_;
    int period = watchdog_ms_;
    framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), name, period);
    // The stamp first: a frame tick that sees the camera open must not count from an old stamp.
    work_time_stamp_.store(sources_.clock());
    opened_.store(true);
    DataCache(Key("camera_count"), 1);
}

void QCameraThread::Close() {
    std::lock_guard<std::mutex> lock(open_mutex_);
    if (!opened_.load()) {
        Log(common::warn, "重复关闭相机,跳过.");
        printColoured(kBlue, "重复关闭相机,跳过.");
        return;
    }
    opened_.store(false);
    std::string name = name_;
    framework::ModuleImpl::call(YQ_SENDER, std::string("remove_from_watcher"), name);
    if (camera_ != nullptr) camera_->Close();
    show_brightness_.store(false);
    show_clarity_.store(false);
    auto_exposure_.store(false);
    DataCache(Key("camera_count"), 1);
}

void QCameraThread::ChangeCameraId(std::string const& id) {
    Log(common::info, "ChangeCameraId: " + id);
    std::printf("ChangeCameraId: %s\n", id.c_str());
    std::fflush(stdout);
    errno = 0;
    char* end = nullptr;
    long const value = std::strtol(id.c_str(), &end, 10);
    bool const number =
        !id.empty() && end != id.c_str() && *end == '\0' && errno == 0 && value >= INT32_MIN && value <= INT32_MAX;
    if (!number) {
        Log(common::error, "ChangeCameraId: \"" + id + "\" is not a decimal camera id; the id stays");
        return;
    }
    if (camera_ != nullptr) camera_->ChangeCameraId(static_cast<int>(value));
}

void QCameraThread::SetDistortionCorrection(bool on) {
    Log(common::info, std::string(on ? "打开" : "关闭") + "去畸变");
    distortion_correction_.store(on);
}

void QCameraThread::SetOriginExposure() {
    if (camera_ != nullptr) camera_->SetOriginExposure();
}

void QCameraThread::SetAutoExposure(double target_score) {
    if (camera_ == nullptr) return;
    camera_->SetAutoExposure(target_score);
    auto_exposure_.store(true);
}

void QCameraThread::SetExposureAndGain(int exposure, int gain) {
    if (camera_ != nullptr) camera_->SetExposureAndGain(exposure, gain);
}

void QCameraThread::SetSpeed(double vx, double vy, double w) {
    speed_vx_.store(vx);
    speed_vy_.store(vy);
    speed_w_.store(w);
}

void QCameraThread::DataCache(std::string const& key, double value) {
    int result = 0;
    bool save = true;
    std::string k = key;
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_AppendDouble"), k, value, result, save);
    if (result != 1) {
        Log(common::warn, "data_op_result: " + std::to_string(result));
        return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    std::string pool_key = "data_center/" + key;
    std::string pool_value = text;
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), pool_key, pool_value);
}

std::string QCameraThread::Key(char const* what) const {
    return "location_" + std::to_string(params_.device_params.location) + "_" + what;
}

void QCameraThread::Log(common::LogLevel level, std::string const& text) {
    std::string category = "camera";
    std::string line = "Location " + std::to_string(params_.device_params.location) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), category, level, line);
}

void QCameraThread::LogFrameError(std::string const& text) {
    if (text == last_frame_error_) return;
    last_frame_error_ = text;
    Log(common::error, text);
}
