#pragma once
// The USB camera simulator: a backend of the USB camera library (platform/cyusb) that plays one or
// more cameras. Each camera answers the vendor requests 1 (picture transmission), 7 (LED), 9 (I2C
// write) and 10 (I2C read) for its id memory (0xA6, register 0) and image sensor (0x20, 16-bit
// registers), shows a USB 3 or USB 2 device descriptor, and delivers bulk frames of 1,228,800 bytes on
// endpoint 0x83: each submitted transfer ends, inside event handling, with the next step of the
// camera's script (a good frame, a short one, a wrong end marker, a time-out, an error status, or the
// device going away), or with the camera's idle step when the script is empty. Cameras can be
// unplugged and plugged in again (a new handle and address, as a real re-enumeration gives), and the
// usbfs reset goes to a hook.
//
// Install with cyusb::setBackend(&sim) before any camera opens and remove it (setBackend(nullptr))
// after the last handler is gone. Thread-safe; callbacks run outside the simulator's lock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cyusb/cyusb.h"

namespace testkit {

// A 1,228,800-byte frame with its start and end markers, every sample `fill`.
std::vector<unsigned char> makeUsbFrame(unsigned char fill);

class UsbCameraSim final : public cyusb::Backend {
public:
    enum class Step { Frame, ShortFrame, BadEndMarker, TimedOut, Error, Gone };

    struct ControlRecord {
        std::uint8_t requestType;
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        std::vector<unsigned char> data;  // bytes written (host-to-device) or answered
        unsigned int timeoutMs;
    };

    UsbCameraSim();
    ~UsbCameraSim() override;

    // Adds a plugged-in camera with that id and bcdUSB (0x0300 USB 3, 0x0200 USB 2); its number.
    int addCamera(std::uint16_t id, std::uint16_t bcdUSB = 0x0300);
    void unplug(int camera);
    void plugIn(int camera);
    // Steps delivered to the camera's next transfers, in order.
    void script(int camera, std::vector<Step> steps);
    // The step when the script is empty (initially TimedOut).
    void setIdle(int camera, Step step);
    // The sample value of the camera's good frames.
    void setFill(int camera, unsigned char fill);
    // The status an Error step delivers (initially LIBUSB_TRANSFER_ERROR).
    void setErrorStatus(int camera, int status);
    // The result of the camera's next interface claims (0 succeeds).
    void setClaimResult(int camera, int result);
    // Control requests of the camera move `missing` bytes fewer than asked (0: all).
    void setShortControl(int camera, int missing);

    // The usbfs reset of a device file; default: counts it and answers 0.
    std::function<int(char const* path)> resetHook;

    // Observations.
    std::vector<ControlRecord> requests(int camera) const;
    void clearRequests(int camera);
    std::map<std::uint16_t, std::uint16_t> registers(int camera) const;
    std::uint16_t storedId(int camera) const;
    bool led(int camera) const;
    bool transmitting(int camera) const;
    bool claimed(int camera) const;
    std::vector<std::string> resets() const;
    int uses() const;  // library uses held
    int transfersDelivered(int camera) const;
    std::string devicePath(int camera) const;

    // cyusb::Backend
    int open() override;
    void close() override;
    libusb_device_handle* handle(int index) override;
    int busNumber(libusb_device_handle* h) override;
    int deviceAddress(libusb_device_handle* h) override;
    int kernelDriverActive(libusb_device_handle* h, int interface) override;
    int detachKernelDriver(libusb_device_handle* h, int interface) override;
    int claimInterface(libusb_device_handle* h, int interface) override;
    int releaseInterface(libusb_device_handle* h, int interface) override;
    int deviceDescriptor(libusb_device_handle* h, libusb_device_descriptor* out) override;
    int configDescriptor(libusb_device_handle* h, unsigned char index, libusb_config_descriptor** out) override;
    void freeConfigDescriptor(libusb_config_descriptor* config) override;
    int maxIsoPacketSize(libusb_device_handle* h, unsigned char endpoint) override;
    int controlTransfer(libusb_device_handle* h, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, unsigned char* data, std::uint16_t length,
                        unsigned int timeoutMs) override;
    libusb_transfer* allocTransfer(int isoPackets) override;
    int submitTransfer(libusb_transfer* transfer) override;
    int cancelTransfer(libusb_transfer* transfer) override;
    void freeTransfer(libusb_transfer* transfer) override;
    int handleEventsTimeout(timeval* timeout) override;
    int resetDevice(char const* path) override;

private:
    struct Camera;
    Camera* findLocked(libusb_device_handle* h) const;  // plugged camera with that handle, or null
    Camera& at(int camera) const;

    mutable std::mutex mutex_;
    std::condition_variable delivered_;  // a thread finished delivering callbacks
    int delivering_ = 0;                 // threads running callbacks taken from pending_
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<libusb_transfer*> pending_;
    std::vector<libusb_transfer*> cancelled_;
    std::vector<std::string> resets_;
    int uses_ = 0;
    std::uint8_t next_address_ = 10;
};

}  // namespace testkit
