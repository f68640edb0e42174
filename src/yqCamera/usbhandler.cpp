// USBHandler: device search and set-up, vendor requests over I2C, the frame transfer with its outcome
// tables, marker checks and the device reset.
#include "yqCamera/usbhandler.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "cyusb/cyusb.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace {

constexpr unsigned char kHostToDevice = 0x40;
constexpr unsigned char kDeviceToHost = 0xC0;
constexpr unsigned char kRequestTransmit = 1;
constexpr unsigned char kRequestLed = 7;
constexpr unsigned char kRequestI2CWrite = 9;
constexpr unsigned char kRequestI2CRead = 10;
constexpr unsigned char kSensorDevice = 0x20;
constexpr unsigned char kIdDevice = 0xA6;
constexpr unsigned short kExposureRegister = 0x3012;
constexpr unsigned short kExposureMax = 480;
// How many event-handling rounds of 0.5 s a frame read waits for its transfer to finish. The transfer's
// own time-out is 0.5 s, so a healthy device always answers well within this; the bound only keeps a
// read from hanging on a device that never completes.
constexpr int kMaxEventRounds = 8;

// The outcome tables of every camera of the process, keyed by camera id text.
struct TransferTables {
    std::mutex mutex;
    std::unordered_map<std::string, libusb_device_handle*> handle;
    std::unordered_map<std::string, std::uint8_t> get_one_frame;
    std::unordered_map<std::string, std::uint8_t> time_out_happen;
    std::unordered_map<std::string, int> other_error;
};

TransferTables& tables() {
    static TransferTables t;
    return t;
}

char const kStartMarker[] = "\x0CSTARTFRAME";                                                         // 11 bytes
unsigned char const kEndMarker[] = {0x0C, 'E', 'N', 'D', 'F', 'R', 'A', 'M', 'E', 0xFF, 0x01, 0xFF};  // 12 bytes

std::string red(std::string const& text) { return "\x1b[31m" + text + "\x1b[0m"; }

}  // namespace

USBHandler::USBHandler(camera::CameraParams const& params) : params_(params) {
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::string const& id = params_.device_params.id;
    t.get_one_frame[id] = 0;
    t.time_out_happen[id] = 0;
    t.other_error[id] = 0;
}

USBHandler::~USBHandler() { ReleaseOpened(); }

void USBHandler::Log(common::LogLevel level, std::string const& text) const {
    std::string line = "Location " + std::to_string(params_.device_params.location) + ". " + text;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("camera"),
                                       level, line);
}

libusb_device_handle* USBHandler::currentHandle() const {
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto const it = t.handle.find(params_.device_params.id);
    return it == t.handle.end() ? nullptr : it->second;
}

void USBHandler::SetHandle(libusb_device_handle* handle) {
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.handle[params_.device_params.id] = handle;
}

// Gives back what the last successful Open took, and nothing of any other camera.
void USBHandler::ReleaseOpened() {
    if (claimed_ != nullptr) {
        cyusb_release_interface(claimed_, 0);
        claimed_ = nullptr;
    }
    if (library_held_) {
        library_held_ = false;
        cyusb_close();
    }
}

int USBHandler::UsbCmdSend(unsigned char direction, unsigned char request, long length, unsigned char* data,
                           unsigned short value, unsigned short index) {
    unsigned char const type = direction == 1 ? kHostToDevice : kDeviceToHost;
    libusb_device_handle* h = currentHandle();
    if (h == nullptr) {
        Log(common::error, "cyusb_control_transfer, r: " + std::to_string(LIBUSB_ERROR_NO_DEVICE) +
                               " len: " + std::to_string(length) + " (camera not open)");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A silent device must not hold the camera's lock for ever: every request gets a time-out.
    int const r = cyusb_control_transfer(h, type, request, value, index, data, static_cast<unsigned short>(length),
                                         kControlTimeoutMs);
    if (r != length) {
        Log(common::error, "cyusb_control_transfer, r: " + std::to_string(r) + " len: " + std::to_string(length));
        cyusb_error(r);
    }
    return r;
}

int USBHandler::I2CWrite(unsigned char device, unsigned char count, unsigned char* data, unsigned short reg) {
    int const r = UsbCmdSend(1, kRequestI2CWrite, count, data, reg, device);
    return r < 0 ? r : 0;
}

int USBHandler::I2CRead(unsigned char device, unsigned char count, unsigned char* data, unsigned short reg) {
    int const r = UsbCmdSend(2, kRequestI2CRead, count, data, reg, device);
    return r < 0 ? r : 0;
}

int USBHandler::WriteCCDRegister(unsigned short reg, unsigned short value) {
    unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xFF)};
    return I2CWrite(kSensorDevice, 2, bytes, reg);
}

int USBHandler::ReadCCDRegister(unsigned short reg) {
    unsigned char bytes[2] = {0, 0};
    int const r = I2CRead(kSensorDevice, 2, bytes, reg);
    return r < 0 ? r : bytes[0] * 256 + bytes[1];
}

int USBHandler::WriteCameraID(unsigned char id) {
    unsigned char bytes[2] = {0, id};
    return I2CWrite(kIdDevice, 2, bytes, 0);
}

int USBHandler::ReadCameraID() {
    unsigned char bytes[2] = {0, 0};
    int const r = I2CRead(kIdDevice, 2, bytes, 0);
    if (r < 0) {
        Log(common::error, "ReadCameraID() >>> r: " + std::to_string(r));
        return r;
    }
    return bytes[0] * 256 + bytes[1];
}

int USBHandler::CameraSetExpTime(unsigned short value) {
    if (value == 0 || value > kExposureMax) {
        Log(common::error, "INVAILD_EXP_PARAM");
        return kInvalidExposure;
    }
    int const r = WriteCCDRegister(kExposureRegister, value);
    if (r < 0) {
        Log(common::error, "CameraSetExpTime() >>> r: " + std::to_string(r));
        return r;
    }
    return 0;
}

int USBHandler::SetLedLight(bool on) {
    int const r = UsbCmdSend(1, kRequestLed, 0, nullptr, on ? 1 : 0, 0);
    if (r < 0) {
        Log(common::error, "SetLedLight() >>> r: " + std::to_string(r));
        return r;
    }
    return 0;
}

int USBHandler::SetTransmitPicure(bool on) {
    int const r = UsbCmdSend(1, kRequestTransmit, 0, nullptr, on ? 1 : 0, 0);
    if (r < 0) {
        Log(common::error, "SetTransmitPicure() >>> r: " + std::to_string(r));
        return r;
    }
    return 0;
}

bool USBHandler::Open(int camera_id) {
    // A reopen (after the device went away) first gives back what the last Open took.
    ReleaseOpened();

    int const count = cyusb_open();
    if (count < 0) {
        Log(common::error, "Error opening library, r: " + std::to_string(count));
        return false;
    }
    library_held_ = true;
    auto fail = [this](int rc) {
        if (rc != 0) cyusb_error(rc);
        ReleaseOpened();
        SetHandle(nullptr);
        return false;
    };
    if (count == 0) {
        std::string const text = "未找到相机驱动,检查USB是否接触不良!";
        Log(common::error, text);
        std::cout << red(text) << std::endl;
        return fail(0);
    }
    std::string const countLine = "相机数量:" + std::to_string(count);
    Log(common::info, countLine);
    std::cout << countLine << std::endl;

    libusb_device_handle* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i) {
        libusb_device_handle* h = cyusb_gethandle(i);
        if (h == nullptr) {
            Log(common::error, "Failed to get CyUSB device handle");
            continue;
        }
        SetHandle(h);
        int const raw = ReadCameraID();
        std::string const idLine = "相机id:" + std::to_string(static_cast<unsigned>(raw) & 0xFFFFu);
        Log(common::info, idLine);
        std::cout << idLine << std::endl;
        // A failed read is no id: its error value must not match a configured id by its low bits.
        if (raw >= 0 && raw == camera_id) found = h;
    }
    if (found == nullptr) {
        std::string const text =
            "未找到对应该ID的相机，请检查:\n1、配置文件ID是否正确\n2、相机ID是否设置正确\n3、相机硬件接触是否正常";
        Log(common::error, text);
        std::cout << red(text) << std::endl;
        return fail(0);
    }

    bus_number_ = static_cast<std::uint8_t>(cyusb_get_busnumber(found));
    device_address_ = static_cast<std::uint8_t>(cyusb_get_devaddr(found));
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus_number_, device_address_);
    Log(common::info, std::string("bus and dev: ") + path);

    int const active = cyusb_kernel_driver_active(found, 0);
    if (active == 1) {
        Log(common::info, "A kernel driver has already claimed this interface");
        int const rc = cyusb_detach_kernel_driver(found, 0);
        if (rc != 0) {
            Log(common::error, "cyusb_detach_kernel_driver, r: " + std::to_string(rc));
            return fail(rc);
        }
        Log(common::info, "Successfully detached kernel driver for this interface");
    } else if (active != 0) {
        Log(common::error, "cyusb_kernel_driver_active, r: " + std::to_string(active));
        return fail(active);
    }
    int rc = cyusb_claim_interface(found, 0);
    if (rc != 0) {
        Log(common::error, "cyusb_claim_interface, r: " + std::to_string(rc));
        return fail(rc);
    }
    claimed_ = found;
    Log(common::info, "Interface claimed successfully");

    libusb_device_descriptor descriptor{};
    cyusb_get_device_descriptor(found, &descriptor);
    if (descriptor.bcdUSB > 0x2FF) {
        Log(common::info, "usb is usb3.0");
        WriteCCDRegister(0x302E, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WriteCCDRegister(0x3030, 0x2C);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    Log(common::warn, "usb is usb2.0");
    libusb_config_descriptor* config = nullptr;
    rc = cyusb_get_config_descriptor(found, 0, &config);
    if (rc != 0 || config == nullptr) {
        Log(common::error, "cyusb_get_config_descriptor, r: " + std::to_string(rc));
        return fail(rc);
    }
    int type = -1;
    int size = 0;
    // The first endpoint of the first alternate setting of the first interface, when the device has one.
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
        config->interface[0].altsetting[0].bNumEndpoints > 0) {
        libusb_endpoint_descriptor const& endpoint = config->interface[0].altsetting[0].endpoint[0];
        type = endpoint.bmAttributes;
        size = type == 1 ? cyusb_get_max_iso_packet_size(found, endpoint.bEndpointAddress) : endpoint.wMaxPacketSize;
    }
    cyusb_free_config_descriptor(config);
    Log(common::warn, "Max packet size : " + std::to_string(size));
    Log(common::warn, "Endpoint type: " + std::to_string(type));
    WriteCCDRegister(0x302E, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WriteCCDRegister(0x3030, 0x35);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void USBHandler::Close() {
    SetLedLight(false);
    SetTransmitPicure(false);
    SetHandle(nullptr);
}

void USBHandler::xfer_callback(libusb_transfer* transfer) {
    if (transfer == nullptr || transfer->user_data == nullptr) return;
    std::string const key(static_cast<char const*>(transfer->user_data));
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto const it = t.handle.find(key);
    if (it == t.handle.end() || it->second != transfer->dev_handle) return;
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            t.get_one_frame[key] = 1;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            t.time_out_happen[key] = 1;
            break;
        default:
            t.other_error[key] = static_cast<int>(transfer->status);
            break;
    }
}

void USBHandler::free_transfer_buffers(libusb_transfer* transfer) {
    if (transfer != nullptr) cyusb_free_transfer(transfer);
}

bool USBHandler::USBIn(unsigned char* buffer, int& code) {
    libusb_transfer* transfer = cyusb_alloc_transfer(0);
    if (transfer == nullptr) {
        Log(common::error, "Failed to allocate buffers and transfer structures");
        return false;
    }
    std::string const& key = params_.device_params.id;
    libusb_device_handle* h = currentHandle();
    libusb_fill_bulk_transfer(transfer, h, kFrameEndpoint, buffer, kFrameBytes, &USBHandler::xfer_callback,
                              const_cast<char*>(key.c_str()), kTransferTimeoutMs);
    int const r = h == nullptr ? LIBUSB_ERROR_NO_DEVICE : cyusb_submit_transfer(transfer);
    if (r < 0) {
        free_transfer_buffers(transfer);
        Log(common::error, "libusb_submit_transfer, r: " + std::to_string(r));
        code = r;
        return false;
    }
    SetTransmitPicure(true);

    auto& t = tables();
    auto outcome = [&t, &key](std::uint8_t& done, std::uint8_t& timedOut, int& other) {
        std::lock_guard<std::mutex> lock(t.mutex);
        done = t.get_one_frame[key];
        timedOut = t.time_out_happen[key];
        other = t.other_error[key];
    };
    std::uint8_t done = 0;
    std::uint8_t timedOut = 0;
    int other = 0;
    outcome(done, timedOut, other);
    int rounds = 0;
    while (done == 0 && other == 0 && timedOut == 0 && rounds < kMaxEventRounds) {
        timeval tv{0, 500000};
        cyusb_handle_events_timeout(&tv);
        ++rounds;
        outcome(done, timedOut, other);
    }
    if (done == 0 && other == 0 && timedOut == 0) {
        // The transfer never finished: cancel it and wait for libusb to hand it back before freeing
        // (freeing a transfer in flight would let it write into freed memory).
        cyusb_cancel_transfer(transfer);
        for (int i = 0; i < kMaxEventRounds && done == 0 && other == 0 && timedOut == 0; ++i) {
            timeval tv{0, 500000};
            cyusb_handle_events_timeout(&tv);
            outcome(done, timedOut, other);
        }
        if (done == 0 && other == 0 && timedOut == 0) {
            Log(common::error, "transfer never finished; left to libusb");
            code = kDeviceGone;
            return false;
        }
    }

    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.other_error[key] != 0) {
        int const status = t.other_error[key];
        t.other_error[key] = 0;
        t.time_out_happen[key] = 0;
        t.get_one_frame[key] = 0;
        free_transfer_buffers(transfer);
        Log(common::error, "other error: " + std::to_string(status));
        if (status == LIBUSB_TRANSFER_NO_DEVICE) code = kDeviceGone;
        if (++error_count_ > kErrorsBeforeReset) {
            // One reset per run of errors: the count starts again, so a device that stays broken is
            // reset every eleventh failure rather than on every one.
            error_count_ = 0;
            t.mutex.unlock();
            Reset();
            t.mutex.lock();
        }
        return false;
    }
    if (t.time_out_happen[key] != 0) {
        t.time_out_happen[key] = 0;
        t.get_one_frame[key] = 0;
        Log(common::warn, "transfer timeout");
        free_transfer_buffers(transfer);
        return false;
    }
    free_transfer_buffers(transfer);
    t.get_one_frame[key] = 0;
    error_count_ = 0;
    return true;
}

bool USBHandler::StartFrameCheck(unsigned char* frame) { return std::memcmp(frame, kStartMarker, 11) == 0; }

bool USBHandler::EndFrameCheck(unsigned char* frame) {
    return std::memcmp(frame + kFrameBytes - sizeof kEndMarker, kEndMarker, sizeof kEndMarker) == 0;
}

int USBHandler::GetOneFramePic(unsigned char* buffer, double* timestamp, int& code) {
    if (timestamp != nullptr) *timestamp = 0;
    if (!USBIn(buffer, code)) {
        SetTransmitPicure(false);
        return kReadFailed;
    }
    if (!StartFrameCheck(buffer) || !EndFrameCheck(buffer)) {
        SetTransmitPicure(false);
        Log(common::error, "check error!");
        return kCheckFailed;
    }
    return kFrameOk;
}

void USBHandler::Reset() {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus_number_, device_address_);
    int const r = ResetDevByName(path);
    Log(common::info, "Reset: " + std::to_string(r) + ", " + path);
}

int ResetDevByName(char const* path) {
    std::cout << "Reset " << path << std::endl;
    int const r = cyusb_reset_device(path);
    if (r == cyusb::kResetOpenFailed) {
        std::cerr << "Error opening dev file: " << std::strerror(errno) << std::endl;
        return 1;
    }
    if (r != 0) {
        std::cerr << "Error in ioctl: " << std::strerror(errno) << std::endl;
        return 1;
    }
    std::cout << "Reset successful" << std::endl;
    return 0;
}
