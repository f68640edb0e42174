// DcApiCamera: opening and set-up of the depth camera, value commands and their error reports, the
// library's callbacks, the frame hand-out with "image_raw", and the intrinsics write-back.
#include "yqCamera/DcApiCamera.h"

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "yqCamera/CameraFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// Constructed while the library loads; without this entry createGrabber finds no creator for the
// kind and returns null.
camera::GrabberRegistrar const kDcApiRegistrar(camera::kDcApiCamera, &camera::makeGrabber<DcApiCamera>);

// The integer targets of the set-up, in the order they are put in place after 1511.
struct IntTarget {
    int command;
    int target;
};
constexpr IntTarget kLaterTargets[] = {{1061, 0}, {1510, 24}, {1001, 600}, {1012, 5000}, {1013, 150}};

std::string joinFloats(float const* values, int n) {
    std::ostringstream out;
    out << std::setprecision(6);
    for (int i = 0; i < n; ++i) out << (i > 0 ? ", " : "") << static_cast<double>(values[i]);
    return out.str();
}

// The fields have a fixed size and may be filled to the last byte without a terminator, so the
// length search stops at the field's end.
std::string text(char const* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

std::string errorText(irisapi::YQ_STATE state) {
    char const* t = irisapi::DcGetErrorString(state);
    return t != nullptr ? t : "";
}

}  // namespace

// The device is opened during construction. A failed open is logged rather than thrown, so the
// object exists either way.
DcApiCamera::DcApiCamera(camera::CameraParams const& params, camera::VendorCameraSources sources)
    : RGBImageGrabber(params), sources_(camera::completeSources(std::move(sources))) {
    std::ostringstream form;
    form << params_;
    Log(common::info, "DcApiCamera camera params: \n" + form.str());
    OpenDcApiCamera();
}

// The library holds `this` as the user pointer of its callbacks, so the stream is stopped and the
// device closed while the members still exist. Handle 0 means that no device is open.
DcApiCamera::~DcApiCamera() {
    if (device_handle_ != 0) {
        irisapi::DcStopStream(device_handle_);
        irisapi::DcCloseDevice(device_handle_);
        device_handle_ = 0;
    }
}

void DcApiCamera::Log(common::LogLevel level, std::string const& line) const {
    camera::cameraLog(params_.device_params.location, level, line);
}

// The code follows the camera's location: location 2 reports under 69. Level 0 goes out after a
// successful open, 1 when no device is found or it cannot be opened; CheckError chooses the level
// for failed commands.
void DcApiCamera::Report(int level) {
    int const code = params_.device_params.location + 67;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

void DcApiCamera::SendExc(int level) {
    int const location = params_.device_params.location;
    // Locations above 1 skip two codes: location 1 gives 69, location 2 gives 72.
    int const code = location + 68 + (location > 1 ? 2 : 0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
    Log(common::error, "send exc, module: " + std::to_string(location + 68) + " exc: " + std::to_string(level));
}

// Returns a copy made under the lock, so the caller can walk through it while CheckError adds
// entries.
std::set<std::uint64_t> DcApiCamera::failedCommands() const {
    std::lock_guard<std::mutex> lock(failed_mutex_);
    return failed_commands_;
}

// Lists the devices, opens one, sets it up and reports level 0. The list decides whether there is
// a device at all; the open itself goes to kDeviceAddress and kDevicePort, and `selected` merely
// names the address in the log.
bool DcApiCamera::OpenDcApiCamera() {
    irisapi::YqDeviceInfo* list = nullptr;
    int count = 0;
    if (irisapi::DcGetDeviceList(&list, &count, irisapi::YQ_DEVICE_SERIALS) != irisapi::kStateOk) {
        Log(common::error, "DcGetDeviceList failed");
        return false;
    }
    if (count < 1 || list == nullptr) {
        Log(common::error, "Dc not found any device");
        Report(1);
        return false;
    }
    Log(common::info, "DcGetDeviceList success list: " + std::to_string(count));
    Log(common::info, std::string("$$$ Open by ip: ") + kDeviceAddress);
    std::string selected = text(list[0].ip, sizeof(list[0].ip));
    for (int i = 0; i < count; ++i) {
        std::string const ip = text(list[i].ip, sizeof(list[i].ip));
        // A substring match, so an entry that carries more text around the address is accepted
        // too.
        if (ip.find(kDeviceAddress) != std::string::npos) {
            selected = ip;
            Log(common::info, "Ip and port: " + selected);
            break;
        }
    }
    // Calling this again replaces the former device: its handle is closed before a new one is
    // written over it.
    if (device_handle_ != 0) {
        irisapi::DcCloseDevice(device_handle_);
        device_handle_ = 0;
    }
    irisapi::YqDeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    irisapi::YQ_STATE const opened = irisapi::DcOpenDevice_(kDeviceAddress, kDevicePort, &device_handle_, &info);
    if (opened != irisapi::kStateOk) {
        // Whatever the failed call left in the handle is dropped, or the destructor would stop and
        // close a device that was not opened.
        device_handle_ = 0;
        Log(common::error, "open device failed, ip:" + selected + ", error" + errorText(opened));
        Report(1);
        is_ready_ = false;
        return false;
    }
    Log(common::info,
        "device_info\n cameraid:" + text(info.camera_id, sizeof(info.camera_id)) +
            "\n uniqueid:" + std::to_string(device_handle_) + "\n cameraip:" + text(info.ip, sizeof(info.ip)) +
            "\n firmware_ver:" + text(info.firmware_version, sizeof(info.firmware_version)) +
            "\n sn:" + text(info.serial, sizeof(info.serial)) + "\n name:" + text(info.name, sizeof(info.name)) +
            "\n img_algor_ver:" + text(info.algorithm_version, sizeof(info.algorithm_version)));
    // After a failed set-up the handle stays open; the destructor or the next open closes it.
    if (!InitDepthCamera()) {
        Log(common::error, "Init depthcamera failed");
        is_ready_ = false;
        return false;
    }
    irisapi::DcRegisterCameraStatusCallback(device_handle_, &DcApiCamera::StatusCallBack, this);
    Report(0);
    Log(common::debug, "open camera success");
    return true;
}

// Reads before writing, so a device that already holds the target gets no write. A failed read
// also skips the write and has been reported by CheckError.
void DcApiCamera::EnsureInt(int command, int target) {
    irisapi::YqIntValueInfo value{};
    if (GetValue(command, &value) && value.value != target) SetValue(command, target);
}

// Brings the settings to their targets, reads the lens data, publishes "camera_info", registers
// the callbacks and starts the streams, in that order. Failed settings are reported but do not
// stop the set-up; the result depends on the two start calls at the end.
bool DcApiCamera::InitDepthCamera() {
    irisapi::YqIntValueInfo mode{};
    if (GetValue(1018, &mode) && mode.value == 1) SetValue(1018, 0);
    if (HasRgbAbility()) {
        // Reads as: if 3011 is off, switch it on. The next line is the opposite case: if 3015 is
        // on, switch it off.
        VerifyAndSetBool(3011, false, 3011, true, -1, false);
        VerifyAndSetBool(3015, true, 3015, false, -1, false);
        EnsureInt(1511, 24);
    }
    for (IntTarget const& t : kLaterTargets) EnsureInt(t.command, t.target);
    VerifyAndSetBool(3020, true, 3020, false, -1, false);
    EnsureInt(1094, 0);

    // Starts from an empty record, so a query that fails below does not leave values from an
    // earlier open.
    camera_info_ = CameraInfo();
    void* pointer = nullptr;
    if (GetValue(6006, &pointer) && pointer != nullptr) {
        auto const* values = static_cast<float const*>(pointer);
        Log(common::info, "depth_intr:[" + joinFloats(values, 9) + "]");
        // Copied at once, because the pointer leads into memory the library manages.
        std::memcpy(camera_info_.depth_intr, values, sizeof(camera_info_.depth_intr));
    }
    pointer = nullptr;
    if (GetValue(6005, &pointer) && pointer != nullptr) {
        auto const* values = static_cast<float const*>(pointer);
        Log(common::info, "rgb_intr:[" + joinFloats(values, 9) + "]");
        std::memcpy(camera_info_.rgb_intr, values, sizeof(camera_info_.rgb_intr));
        // The colour stream is 1920 wide; the driver hands out 1280 wide, so fx, fy, cx, cy scale by 2/3.
        std::vector<double> scaled;
        // A value of 1500 among the first four becomes 1000; entries 4 to 8 pass unchanged. The
        // scaled list goes to the installation file, while camera_info_ keeps the values as the
        // device gave them.
        for (int i = 0; i < 9; ++i) {
            double const v = values[i];
            scaled.push_back(i < 4 ? (v + v) / 3 : v);
        }
        UpdateConfig("", scaled);
    }
    pointer = nullptr;
    // One block of twelve floats: nine for R, then three for t, hence the offset of 9.
    if (GetValue(6007, &pointer) && pointer != nullptr) {
        auto const* values = static_cast<float const*>(pointer);
        Log(common::info, "extric_3d R:[" + joinFloats(values, 9) + "]");
        Log(common::info, "extric_3d t:[" + joinFloats(values + 9, 3) + "]");
        std::memcpy(camera_info_.extric_r, values, sizeof(camera_info_.extric_r));
        std::memcpy(camera_info_.extric_t, values + 9, sizeof(camera_info_.extric_t));
    }
    camera_info_.location = params_.device_params.location;
    camera_info_.is_valid = true;
    framework::ModuleImpl::call(YQ_SENDER, std::string("camera_info"), camera_info_);

    // All three callbacks are registered before the stream starts, so the first frame already has
    // a receiver. A refused registration is logged and the set-up goes on.
    if (irisapi::DcRegisterCameraStatusCallback(device_handle_, &DcApiCamera::StatusCallBack, this) !=
        irisapi::kStateOk)
        Log(common::error, "Register status callback func failed");
    if (irisapi::DcRegisterImuDataCallback(device_handle_, &DcApiCamera::IMUCallBack, this) != irisapi::kStateOk)
        Log(common::error, "Register status imu callback func failed");
    if (irisapi::DcRegisterFrameCallback(device_handle_, &DcApiCamera::FrameCallBack, this) != irisapi::kStateOk)
        Log(common::error, "Register frame callback func failed");

    // Becomes true only after both the stream and the IMU have started; is_ready_ takes the same
    // value.
    bool result = false;
    irisapi::YQ_STATE st = irisapi::DcStartStream(device_handle_);
    if (st != irisapi::kStateOk) {
        Log(common::error, "DcStartStream error, err:" + errorText(st));
    } else {
        st = irisapi::DcStartIMU(device_handle_, 0, 4);
        if (st != irisapi::kStateOk) {
            Log(common::error, "DcStartIMU error, err:" + errorText(st));
        } else {
            result = true;
        }
    }
    is_ready_ = result;
    return result;
}

// CheckError returns true for an error, so the setters and getters negate it and return true on
// success. The second argument marks the direction, 1 for a write and 0 for a read, and becomes
// part of the failed-command code.
bool DcApiCamera::SetValue(int command, int value) {
    return !CheckError(irisapi::DcSetIntValue(device_handle_, command, value), 1, command);
}
bool DcApiCamera::SetValue(int command, float value) {
    return !CheckError(irisapi::DcSetFloatValue(device_handle_, command, value), 1, command);
}
bool DcApiCamera::SetValue(int command, bool value) {
    return !CheckError(irisapi::DcSetBoolValue(device_handle_, command, value), 1, command);
}
// Pass a std::string here, not a bare literal: among these overloads a char pointer converts to
// bool first and would reach the bool setter.
bool DcApiCamera::SetValue(int command, std::string const& value) {
    return !CheckError(irisapi::DcSetStringValue(device_handle_, command, value.c_str()), 1, command);
}
bool DcApiCamera::GetValue(int command, irisapi::YqIntValueInfo* out) {
    return !CheckError(irisapi::DcGetIntValue(device_handle_, command, out), 0, command);
}
bool DcApiCamera::GetValue(int command, bool* out) {
    return !CheckError(irisapi::DcGetBoolValue(device_handle_, command, out), 0, command);
}
bool DcApiCamera::GetValue(int command, irisapi::YqFloatValueInfo* out) {
    return !CheckError(irisapi::DcGetFloatValue(device_handle_, command, out), 0, command);
}
bool DcApiCamera::GetValue(int command, char** out) {
    return !CheckError(irisapi::DcGetStringValue(device_handle_, command, out), 0, command);
}
bool DcApiCamera::GetValue(int command, void** out) {
    return !CheckError(irisapi::DcGetPtrValue(device_handle_, command, out), 0, command);
}

// With invert false the write happens when the value read equals `expected`, with invert true when
// it differs. True means that a write was made and accepted; false covers a failed read, a failed
// write and no write needed, so it is not an error by itself.
bool DcApiCamera::VerifyAndSetBool(int read_command, bool expected, int write_command, bool value, int /*unused*/,
                                   bool invert) {
    bool current = false;
    if (!GetValue(read_command, &current)) return false;
    if ((current == expected) != invert) return SetValue(write_command, value);
    return false;
}

// The return value says nothing about the switch, since VerifyAndSetBool also gives false when
// 3011 is already on. A refused command shows up through CheckError.
bool DcApiCamera::OpenStreams() {
    VerifyAndSetBool(3011, false, 3011, true, -1, false);
    return true;
}

bool DcApiCamera::CloseStreams() {
    VerifyAndSetBool(3011, true, 3011, false, -1, false);
    return true;
}

std::uint64_t DcApiCamera::GenCmdUniqueCode(unsigned operation, unsigned command) {
    // Operation in the upper 32 bits, command in the lower: a write of command 1001 gives
    // 4294968297. The cast has to come before the shift, as a 32-bit value cannot be shifted by
    // 32.
    return (static_cast<std::uint64_t>(operation) << 32) | command;
}

// Turns a library state into a log line and an exception report, and returns true when there was
// an error. Not supported gives level 1, reconnecting level 6 and every other failure level 8.
bool DcApiCamera::CheckError(irisapi::YQ_STATE state, std::uint32_t operation, std::uint32_t command) {
    if (state == irisapi::kStateOk) return false;
    std::string message = "no error";
    int level = 8;
    if (state == irisapi::kStateNotSupported) {
        message =
            " not support this operator cmd code: " + std::to_string(command) + ", opt=" + std::to_string(operation);
        level = 1;
    } else if (state == irisapi::kStateReconnecting) {
        message = " device reconnecting";
        level = 6;
    } else if (state == -1 || state == -4) {
        message = errorText(state);
    } else {
        Log(common::error, "Error code = " + std::to_string(state));
    }
    // Commands the device does not support are reported but not remembered. The lock ends with
    // this block, so Report runs without it and a receiver may call failedCommands.
    if (state != irisapi::kStateNotSupported) {
        std::lock_guard<std::mutex> lock(failed_mutex_);
        failed_commands_.insert(GenCmdUniqueCode(operation, command));
    }
    Log(common::error, "exception ID: " + std::to_string(level) + ", =>" + message);
    Report(level);
    return true;
}

// Nothing is written unless the values pass the check and a file path is found for the robot type.
// The entry to change is picked by this camera's location.
void DcApiCamera::UpdateConfig(std::string const& /*name*/, std::vector<double> const& values) {
    if (!camera::usableIntrinsics(values)) {
        Log(common::error, "device intrinsics refused: not nine finite numbers with positive focal lengths");
        return;
    }
    // The installation file of this robot's type, like the other drivers' write-backs.
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    std::string error;
    std::string const path = camera::installFilePath(sources_, base.robot_type, &error);
    if (path.empty()) {
        Log(common::error, error + "; intrinsics not written");
        return;
    }
    std::cout << "Finding camera config: " << path << std::endl;
    std::cout << "Finding camera" << std::endl;
    int const written = camera::writeInstallIntrinsics(path, params_.device_params.location, values, &error);
    // A negative count is a failure; zero passes without a message.
    if (written < 0) {
        Log(common::error, "intrinsics not written: " + error);
        return;
    }
    if (written > 0) std::cout << "update web config" << std::endl;
}

void DcApiCamera::StatusCallBack(irisapi::CameraStatus* status, void* user) {
    if (status == nullptr || user == nullptr) return;
    // The callback is static, so the object comes back through the user pointer given at
    // registration.
    static_cast<DcApiCamera*>(user)->camera_status_.store(status->status);
}

void DcApiCamera::FrameCallBack(irisapi::FrameInfo* frame, void* user) {
    if (frame == nullptr || user == nullptr) return;
    // Frames marked as dropped or late are still used as long as they carry a colour image; other
    // non-zero states are discarded.
    if (frame->state != 0 && frame->state != irisapi::kStateFrameDropped && frame->state != irisapi::kStateFrameLate)
        return;
    irisapi::FrameImage const& rgb = frame->rgb;
    if (rgb.pixels == nullptr || rgb.width <= 0 || rgb.height <= 0 || rgb.channels < 1 || rgb.channels > 4) return;
    auto* self = static_cast<DcApiCamera*>(user);
    // Wraps the library's pixels without copying. The mask keeps the depth code within OpenCV's
    // range of 0 to 7.
    cv::Mat const wrapped(rgb.height, rgb.width, CV_MAKETYPE(rgb.depth_code & 7, rgb.channels), rgb.pixels);
    // The clone gives the frame memory of its own that outlasts this call, and it is made before
    // locking so that GetImage does not wait for the copy.
    cv::Mat copy = wrapped.clone();
    std::lock_guard<std::mutex> lock(self->frame_mutex_);
    self->latest_frame_ = copy;
    // Division by 1000 truncates: 1234567 becomes 1234. Zero is the mark for "no new frame", so a
    // raw stamp below 1000 is not handed out.
    self->frame_stamp_ = rgb.stamp / 1000;
}

void DcApiCamera::IMUCallBack(YqImuData* imu, void* /*user*/) {
    if (imu == nullptr) return;
    YqImuData const& sample = *imu;
    framework::ModuleImpl::call(YQ_SENDER, std::string("IMU"), sample);
}

// Hands out the newest frame at most once: grey at full size on "image_raw", and a separate,
// possibly scaled and turned image to the caller. An empty result means no new frame or an
// unsupported channel count.
cv::Mat DcApiCamera::GetImage(unsigned long& timestamp) {
    cv::Mat frame;
    std::uint64_t stamp = 0;
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        if (frame_stamp_ != 0 && !latest_frame_.empty()) {
            // Only the header is copied under the lock. Clearing the stamp marks the frame as
            // taken; frames that arrive between two calls replace each other and just the last one
            // is seen.
            frame = latest_frame_;
            stamp = frame_stamp_;
            frame_stamp_ = 0;
        }
    }
    // No new frame: nothing goes out, so the worker neither publishes nor feeds its watchdog and a dead
    // camera is noticed.
    if (frame.empty() || frame.rows == 0 || frame.cols == 0) return cv::Mat();
    timestamp = static_cast<unsigned long>(stamp);

    cv::Mat grey;
    if (frame.channels() == 3) {
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    } else if (frame.channels() == 1) {
        // Still shares its pixels with latest_frame_, so nothing below may write into `grey`.
        grey = frame;
    } else {
        Log(common::error, "frame with " + std::to_string(frame.channels()) + " channels dropped");
        return cv::Mat();
    }
    // The full-size grey frame goes out on "image_raw" as it is: its pixels are never written again (a
    // new frame replaces latest_frame_ instead of overwriting it). The returned image has its own pixels.
    valgo::ImageItemPtr raw = std::make_shared<valgo::ImageItem>();
    raw->image = grey;
    raw->location = kRawLocation;
    raw->timestamp = stamp;
    cv::Mat image;
    if (grey.cols == 1920) {
        cv::Mat scaled;
        cv::resize(grey, scaled, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        // The 1280x720 picture sits at the top left of a 1280x1024 canvas, and the lower 304 rows
        // stay black. Without an offset the intrinsics scaled by 2/3 in InitDepthCamera remain
        // valid for it.
        image = cv::Mat::zeros(1024, 1280, grey.type());
        scaled.copyTo(image(cv::Rect(0, 0, scaled.cols, std::min(scaled.rows, image.rows))));
    } else {
        image = grey.clone();
    }
    // Sent before the turn below, so "image_raw" keeps the sensor's orientation whatever
    // is_cam_transpose says.
    framework::ModuleImpl::call(YQ_SENDER, std::string("image_raw"), raw);
    if (params_.is_cam_transpose) {
        cv::Mat turned;
        cv::transpose(image, turned);
        // Transposing and then mirroring left to right is a quarter turn clockwise: the top-left
        // pixel ends at the top right, and 1280x1024 becomes 1024x1280.
        cv::flip(turned, turned, 1);
        return turned;
    }
    return image;
}
