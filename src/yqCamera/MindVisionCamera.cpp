// MindVisionCamera: device choice and set-up, stream control, triggered frames, exposure modes, fault
// reports and the write-back of the intrinsics the camera carries.
#include "yqCamera/MindVisionCamera.h"

#include <QString>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

#include "yqCamera/CameraFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// Constructed when the library is loaded, which makes the class available under kMindVisionCamera
// without other code naming it.
camera::GrabberRegistrar const kMindVisionRegistrar(camera::kMindVisionCamera, &camera::makeGrabber<MindVisionCamera>);

// The text of a fixed-size field, up to its first zero byte.
std::string fieldText(char const* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The index of the device the driver takes from list (the first whose port type begins with "USB" or
// whose port type up to its first '-' equals ip), or -1.
int pickMindVisionDevice(mvsdk::DeviceInfo const* list, int count, std::string const& ip) {
    for (int i = 0; i < count; ++i) {
        // fieldText stops at the end of the array, so a field filled to its last byte without a
        // terminating zero is still read within bounds.
        std::string const port = fieldText(list[i].port_type, sizeof(list[i].port_type));
        std::string const address = port.substr(0, port.find('-'));
        if (port.compare(0, 3, "USB") == 0 || address == ip) return i;
    }
    return -1;
}

// A little-endian IEEE-754 double at bytes[0..7], read whatever the alignment.
double readDouble(unsigned char const* bytes) {
    std::uint64_t bits = 0;
    // Starts at the highest byte and shifts it up, so the result does not depend on the host's
    // byte order: 00 00 00 00 00 00 F0 3F gives 0x3FF0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

// Opens the camera once to set it up, then pauses the stream: afterwards the device is
// initialised, but frames come only after Open(). The lock is taken here because the methods
// ending in Locked expect their caller to hold it.
MindVisionCamera::MindVisionCamera(camera::CameraParams const& params, camera::VendorCameraSources sources)
    : RGBImageGrabber(params), sources_(camera::completeSources(std::move(sources))) {
    std::ostringstream form;
    form << params_;
    Log(common::info, "MindVision camera params: " + form.str());
    mvsdk::CameraSdkInit(1);
    std::lock_guard<std::mutex> lock(camera_mutex_);
    OpenMindVisionCameraLocked();
    CloseLocked();
}

MindVisionCamera::~MindVisionCamera() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    mvsdk::CameraUnInit(camera_handle_);
    rgb_buffer_.clear();
    rgb_buffer_.shrink_to_fit();
}

void MindVisionCamera::Log(common::LogLevel level, std::string const& text) const {
    camera::cameraLog(params_.device_params.location, level, text);
}

// Tells whether the device is initialised, not whether it streams: Close() only pauses the stream
// and leaves this true.
bool MindVisionCamera::isOpen() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return is_open_;
}

int MindVisionCamera::exceptionCode() const {
    int const location = params_.device_params.location;
    // Locations 0 and 1 give 68 and 69, locations 2 and 3 give 72 and 73; 70 and 71 are skipped.
    return location <= 1 ? 68 + location : 70 + location;
}

// GetImage repeats this calculation inline because it already holds camera_mutex_, which is not
// recursive; calling this method there would deadlock.
unsigned MindVisionCamera::strobePulseWidth() const {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    return frame_head_.exposure_us > kShortestStrobeUs ? static_cast<unsigned>(frame_head_.exposure_us)
                                                       : kShortestStrobeUs;
}

// Level 0 means working, 1 no camera found, 2 a failed stream command or a frame that did not
// come. The callers hold camera_mutex_, so a listener that runs synchronously must not call back
// into this camera's locking methods.
void MindVisionCamera::SendExc(int level) {
    {
        // Every frame would otherwise broadcast level 0 and write an error line: report changes only.
        std::lock_guard<std::mutex> lock(exc_mutex_);
        if (level == last_level_) return;
        last_level_ = level;
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), exceptionCode(), level);
    Log(common::error,
        "send exc, module: " + std::to_string(params_.device_params.location + 68) + " exc: " + std::to_string(level));
}

// The caller holds camera_mutex_. Used by the constructor and by each reconnection that finds a
// device, so whatever is set here is restored after a dropout. Only a successful CameraInit sets
// is_open_ to true.
void MindVisionCamera::OpenMindVisionCameraLocked() {
    mvsdk::DeviceInfo list[4];
    // Zeroed so that entries the driver does not fill read as empty text.
    std::memset(list, 0, sizeof(list));
    // Goes in as the room in list and comes back as the number of devices; the clamp below keeps
    // the search inside the array.
    int count = 4;
    if (mvsdk::CameraEnumerateDevice(list, &count) != mvsdk::kStatusOk) {
        Log(common::info, "Find MindVisionCamera failed!!!");
        is_open_ = false;
        SendExc(1);
    }
    count = std::max(0, std::min(count, 4));

    // Remains in force when no listed device is picked; a picked entry replaces the whole record.
    std::strncpy(device_info_.port_type, "usb", sizeof(device_info_.port_type));
    std::string const& ip = params_.device_params.ip;
    std::string camera_id;
    int const picked = pickMindVisionDevice(list, count, ip);
    bool const taken = picked >= 0;
    if (taken) {
        device_info_ = list[picked];
        camera_id = fieldText(list[picked].serial, sizeof(list[picked].serial));
    }
    // With an empty ip a missing match is no fault yet, since CameraInit then tries the default
    // port type set above.
    if (!taken && !ip.empty()) {
        Log(common::info, std::string("Find no MindVision ") + (ip == "usb" ? "USB" : "Ethernet") + " Camera !!!");
        is_open_ = false;
        SendExc(1);
    }

    mvsdk::CameraHandle handle = 0;
    if (mvsdk::CameraInit(&device_info_, -1, -1, &handle) == mvsdk::kStatusOk) {
        camera_handle_ = handle;
        is_open_ = true;
        Log(common::info, "MindVision Camera Inited.");
        Log(common::info, "cameraid: " + fieldText(device_info_.serial, sizeof(device_info_.serial)));
    } else {
        Log(common::info, "MindVision Camera Inited failed!!!");
    }

    // Reset first, so that the sizes of an earlier camera cannot survive a failed query.
    capability_ = mvsdk::Capability();
    mvsdk::CameraGetCapability(camera_handle_, &capability_);
    mvsdk::CameraSetTriggerMode(camera_handle_, 1);
    mvsdk::CameraSetStrobeMode(camera_handle_, 1);
    mvsdk::CameraSetStrobePolarity(camera_handle_, 0);
    mvsdk::CameraSetStrobeDelayTime(camera_handle_, 0);
    mvsdk::CameraSetTriggerCount(camera_handle_, 1);

    // A negative size cast straight to size_t would become a huge number and the allocation would
    // fail; here it becomes 0.
    std::size_t const width = static_cast<std::size_t>(std::max(0, capability_.max_width));
    std::size_t const height = static_cast<std::size_t>(std::max(0, capability_.max_height));
    // Three bytes a pixel cover colour, and mono needs a third of that: 1280 x 960 gives 3686400
    // bytes. GetImage checks each frame against this size.
    rgb_buffer_.assign(width * height * 3, 0);

    // Also reports the outcome, as level 0 or 2, through CameraOp. The constructor pauses the
    // stream again, while after a reconnection it keeps running.
    OpenLocked();

    // A configured exposure of 1 or less selects automatic mode; 2 is already a fixed 2 ms.
    SetExposureLocked(params_.exp_set <= 1, params_.exp_set, params_.gain_set);
    Log(common::info, "Init MindVisionCamera exposure: " + std::to_string(params_.exp_set) +
                          " ms, gain: " + std::to_string(params_.gain_set));
    mvsdk::CameraSetIspOutFormat(camera_handle_, capability_.is_mono != 0 ? mvsdk::kMediaMono8 : mvsdk::kMediaBgr8);
    std::cout << "cam_id: " << camera_id << std::endl;
    ReadEmbeddedIntrinsics(camera_id);
}

void MindVisionCamera::ReadEmbeddedIntrinsics(std::string const& camera_id) {
    // Layout: a 12-byte serial, then nine 8-byte doubles, so value i starts at 12 + 8 * i and the
    // last one ends at byte 83. The zero fill makes a block that could not be loaded look like one
    // without a serial, and nothing is taken from it.
    unsigned char record[kUserDataBytes] = {};
    mvsdk::CameraLoadUserData(camera_handle_, 0, record, kUserDataBytes);
    std::string const embedded = fieldText(reinterpret_cast<char const*>(record), 12);
    std::cout << "embeded_id:" << embedded << std::endl;
    if (embedded.empty()) return;
    // camera_id is empty when no listed device was picked, so a filled block is refused then too.
    if (embedded != camera_id) {
        std::cout << "Embeded_id is not same with cam_id, do not use the embeded params" << std::endl;
        return;
    }
    std::vector<double> values;
    for (int i = 0; i < 9; ++i) {
        values.push_back(readDouble(record + 12 + 8 * i));
        std::cout << values.back() << " ";
    }
    std::cout << std::endl;
    UpdateConfig(camera_id, values);
}

void MindVisionCamera::UpdateConfig(std::string const& /*camera_id*/, std::vector<double> const& values) {
    // A blank or garbled user-data block must not overwrite a good calibration.
    if (!camera::usableIntrinsics(values)) {
        Log(common::error, "embedded intrinsics refused: not nine finite numbers with positive focal lengths");
        return;
    }
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    // Compares the first eight characters only, so every type beginning with this text is left
    // out; a shorter name simply does not match.
    if (base.robot_type.compare(0, 8, "MW5827TB") == 0) return;
    std::string error;
    std::string const path = camera::installFilePath(sources_, base.robot_type, &error);
    if (path.empty()) {
        Log(common::error, error + "; intrinsics not written");
        return;
    }
    Log(common::info, "File path:" + path);
    std::cout << "File path:" << path << std::endl;
    std::cout << "Finding camera config: " << path << std::endl;
    std::cout << "Finding camera" << std::endl;
    int const written = camera::writeInstallIntrinsics(path, params_.device_params.location, values, &error);
    if (written < 0) {
        Log(common::error, "intrinsics not written: " + error);
        return;
    }
    // 0 is not a failure: only the console line is left out, and the file is still handed to the
    // reader.
    if (written > 0) std::cout << "update web config" << std::endl;
    // The reader reads the file it was written to again at its next read, after every file it holds.
    common::ConfigReader::instance().addConfFile(QString::fromStdString(path));
}

void MindVisionCamera::Open() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    OpenLocked();
}

void MindVisionCamera::OpenLocked() {
    Log(common::info, "Get open MindVisionCamera order.");
    if (is_open_) {
        // The flag follows the driver's answer, so GetImage does not wait for frames from a stream
        // that failed to start.
        bool const started = CameraOp(mvsdk::CameraPlay(camera_handle_));
        is_streaming_.store(started, std::memory_order_release);
    } else {
        Log(common::error, "相机未打开，无法进行数据流获取操作");
    }
}

void MindVisionCamera::Close() {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    CloseLocked();
}

void MindVisionCamera::CloseLocked() {
    Log(common::info, "Get close MindVisionCamera order.");
    if (is_open_) {
        CameraOp(mvsdk::CameraPause(camera_handle_));
        // Cleared even when the pause fails: GetImage hands out no more frames after a close
        // request.
        is_streaming_.store(false, std::memory_order_release);
    } else {
        Log(common::error, "相机未打开，无法进行数据流中断操作");
    }
}

// Shared by play and pause, so the log lines say Open for both, and a failed pause also reports
// level 2.
bool MindVisionCamera::CameraOp(int status) {
    if (status == mvsdk::kStatusOk) {
        Log(common::info, "Open MindVisionCamera data stream ready.");
        SendExc(0);
        return true;
    }
    Log(common::info, "Open MindVisionCamera data stream failed!!!");
    SendExc(2);
    return false;
}

bool MindVisionCamera::DevicePresentLocked() {
    mvsdk::DeviceInfo list[4];
    std::memset(list, 0, sizeof(list));
    int count = 4;
    // A failed enumeration counts as no device, even with an empty ip.
    if (mvsdk::CameraEnumerateDevice(list, &count) != mvsdk::kStatusOk) return false;
    count = std::max(0, std::min(count, 4));
    std::string const& ip = params_.device_params.ip;
    // Without an address the open takes the default USB device, so only a full open can tell.
    return ip.empty() || pickMindVisionDevice(list, count, ip) >= 0;
}

// Makes at most one attempt per call and never sleeps, so between attempts GetImage returns an
// empty image at once. With a first delay F and frequent calls, the attempts come at about 0, F,
// 3F and 7F after the loss, the gap doubling up to kLongestBackoffMs.
bool MindVisionCamera::ReconnectLocked() {
    std::uint64_t const now = sources_.wallMs();
    if (!reconnecting_) {
        Log(common::error, "相机掉线，尝试重连");
        reconnecting_ = true;
        backoff_ms_ = kFirstBackoffMs;
        next_try_ms_ = now;  // the first attempt at once: a short drop costs one frame
    }
    if (now < next_try_ms_) return false;
    // The old handle is released before a new one is requested. Clearing the buffer and both flags
    // means that a failed attempt leaves nothing that passes for a working camera.
    mvsdk::CameraUnInit(camera_handle_);
    camera_handle_ = 0;
    rgb_buffer_.clear();
    is_open_ = false;
    is_streaming_.store(false, std::memory_order_release);
    // While no device answers the driver only enumerates: the whole open, with its log and console
    // lines, runs only when there is a camera to open.
    if (DevicePresentLocked()) {
        OpenMindVisionCameraLocked();
    } else {
        SendExc(1);
    }
    // An initialised device must also answer the connection test. Clearing reconnecting_ makes the
    // next loss start again with an immediate attempt and the first delay.
    if (is_open_ && mvsdk::CameraConnectTest(camera_handle_) == mvsdk::kStatusOk) {
        Log(common::error, "尝试重连结束");
        reconnecting_ = false;
        return true;
    }
    next_try_ms_ = now + static_cast<std::uint64_t>(backoff_ms_);
    backoff_ms_ = std::min(backoff_ms_ * 2, kLongestBackoffMs);
    return false;
}

// Every failure gives an empty image. The order is fixed: connection, strobe settings, trigger,
// fetch, conversion, release of the driver's buffer.
cv::Mat MindVisionCamera::GetImage(unsigned long& /*timestamp*/) {
    std::unique_lock<std::mutex> lock(camera_mutex_);
    // The whole reconnection runs under the lock: Open, Close and the exposure operations wait for it
    // instead of using a handle or buffer it is releasing.
    if (mvsdk::CameraConnectTest(camera_handle_) != mvsdk::kStatusOk && !ReconnectLocked()) return cv::Mat();

    mvsdk::CameraSetStrobeDelayTime(camera_handle_, kStrobeDelayUs);
    // This frame's exposure is known only once it has arrived, so the strobe is timed by the
    // previous frame's: 8000 us gives a pulse of 8000 us if that is above kShortestStrobeUs. In
    // automatic mode the pulse therefore lags one frame behind.
    unsigned const width = frame_head_.exposure_us > kShortestStrobeUs ? static_cast<unsigned>(frame_head_.exposure_us)
                                                                       : kShortestStrobeUs;
    mvsdk::CameraSetStrobePulseWidth(camera_handle_, width);
    mvsdk::CameraSoftTrigger(camera_handle_);
    // Leaves before the fetch, which would otherwise wait up to kFrameTimeoutMs for a paused
    // stream.
    if (!is_streaming_.load(std::memory_order_acquire)) return cv::Mat();

    unsigned char* raw = nullptr;
    mvsdk::FrameHead head;
    // From a successful fetch on, every path must reach CameraReleaseImageBuffer; that is why a
    // frame of the wrong size is handled by a branch below and not by a return.
    if (mvsdk::CameraGetImageBuffer(camera_handle_, &head, &raw, kFrameTimeoutMs) != mvsdk::kStatusOk) {
        SendExc(2);
        return cv::Mat();
    }
    frame_head_ = head;
    SendExc(0);
    Log(common::info, "exposure time = " + std::to_string(static_cast<float>(head.exposure_us / 1000.0)) + " ms.");

    int const type = head.media_type == mvsdk::kMediaMono8 ? CV_8UC1 : CV_8UC3;
    // Counted in size_t, so large dimensions do not overflow int; a negative dimension becomes 0
    // and the frame is dropped.
    std::size_t const needed = static_cast<std::size_t>(std::max(0, head.width)) *
                               static_cast<std::size_t>(std::max(0, head.height)) * CV_ELEM_SIZE(type);
    cv::Mat image;
    if (needed == 0 || needed > rgb_buffer_.size()) {
        // A frame larger than the camera's own maximum would overrun the conversion buffer.
        Log(common::error, "frame " + std::to_string(head.width) + " x " + std::to_string(head.height) +
                               " exceeds the camera's maximum size; dropped");
    } else {
        mvsdk::CameraImageProcess(camera_handle_, raw, rgb_buffer_.data(), &head);
        // The conversion receives the head by pointer and may change it, so type and size are
        // taken from it again and checked once more before the buffer is read.
        int const converted = head.media_type == mvsdk::kMediaMono8 ? CV_8UC1 : CV_8UC3;
        if (static_cast<std::size_t>(head.width) * head.height * CV_ELEM_SIZE(converted) <= rgb_buffer_.size()) {
            // The inner Mat only points into rgb_buffer_, which the next frame overwrites and a
            // reconnection clears; the clone owns its pixels.
            image = cv::Mat(head.height, head.width, converted, rgb_buffer_.data()).clone();
        }
    }
    mvsdk::CameraReleaseImageBuffer(camera_handle_, raw);
    // The image is independent of the camera by now, so the rotation does not hold up Open, Close
    // or the exposure calls.
    lock.unlock();

    if (!image.empty() && params_.is_cam_transpose) {
        cv::Mat turned;
        // Transposing and then mirroring left to right turns the image 90 degrees clockwise: 1280
        // x 960 becomes 960 x 1280, and the top left pixel ends up top right.
        cv::transpose(image, turned);
        cv::flip(turned, turned, 1);
        return turned;
    }
    return image;
}

void MindVisionCamera::SetExposureLocked(bool automatic, int exposure_ms, int gain) {
    mvsdk::CameraSetAeState(camera_handle_, automatic ? 1 : 0);
    // Milliseconds to the driver's microseconds, 30 becoming 30000.0; the double factor also rules
    // out an int overflow.
    mvsdk::CameraSetExposureTime(camera_handle_, exposure_ms * 1000.0);
    mvsdk::CameraSetAnalogGain(camera_handle_, gain);
}

void MindVisionCamera::SetOriginExposure() {
    Log(common::info, "Set MindVisionCamera origen exposure: " + std::to_string(params_.exp_set) + "ms");
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        SetExposureLocked(false, params_.exp_set, params_.gain_set);
    }
    Log(common::info, "Set MindVisionCamera exposure: " + std::to_string(params_.exp_set) +
                          " ms, gain: " + std::to_string(params_.gain_set));
}

// The target score has no effect here; the configured exposure and gain are still sent along with
// the automatic mode.
void MindVisionCamera::SetAutoExposure(double /*target_score*/) {
    Log(common::info, "Set MindVisionCamera auto exposure.");
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        SetExposureLocked(true, params_.exp_set, params_.gain_set);
    }
    Log(common::info, "Set MindVisionCamera exposure: auto, gain: " + std::to_string(params_.gain_set));
}

// The values are not stored in params_, so SetOriginExposure() still returns to the configured
// ones, and a reconnection applies those as well.
void MindVisionCamera::SetExposureAndGain(int exposure_ms, int gain) {
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        SetExposureLocked(false, exposure_ms, gain);
    }
    Log(common::info,
        "Set MindVisionCamera exposure: " + std::to_string(exposure_ms) + " ms, gain: " + std::to_string(gain));
}
