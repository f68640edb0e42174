#pragma once
// USBHandler: the transfer layer of one USB camera (1280 x 960 8-bit Bayer frames on bulk endpoint 0x83,
// vendor control requests for the picture-transmission switch, the LED and an I2C bus with the image
// sensor at 0x20 and the id memory at 0xA6), over the USB camera library (platform/cyusb).
//
// States: constructed -> Open(id) true: the camera with that id found among the listed devices, its
// interface 0 claimed, the two bus-speed sensor registers set -> frames by GetOneFramePic (the first
// switches picture transmission on; a failed read or check switches it off) -> Close(): LED and
// transmission off, the device entry cleared. Open may come again (reconnection after the device went
// away); each Open gives back the library use and interface of the one before.
//
// Failures are reported by the results and a log line ("camera" category, "Location <n>. " first);
// the handler never retries on its own. After more than 10 frame transfers in a row that end in an
// error status the USB device is reset once and the count starts again. A device that is gone (libusb
// -4 on submission or the no-device status) is reported as code -4 by GetOneFramePic.
//
// Threading: one driver uses one handler and calls it under its own lock, so the operations of one
// handler never overlap. The process-wide tables (device handle and transfer outcome per camera id)
// are shared by every handler and by xfer_callback, which libusb runs inside event handling on
// whichever camera's thread handles events; they are guarded by one lock, never held while events are
// handled. Two USB cameras of one robot must have different ids.

#include <cstdint>
#include <string>

#include <libusb-1.0/libusb.h>

#include "params_parser/CameraParser.h"
#include "yqCommon/log_level.h"

class USBHandler final {
public:
    static constexpr int kFrameBytes = 1228800;  // 1280 x 960 samples, markers included
    static constexpr unsigned char kFrameEndpoint = 0x83;
    static constexpr unsigned int kTransferTimeoutMs = 500;
    static constexpr unsigned int kControlTimeoutMs = 1000;
    static constexpr std::uint64_t kErrorsBeforeReset = 10;  // more than this many in a row reset

    // Results of GetOneFramePic.
    static constexpr int kFrameOk = 0;
    static constexpr int kReadFailed = -7;
    static constexpr int kCheckFailed = -21;
    // CameraSetExpTime's refusal of a value outside 1 to 480.
    static constexpr int kInvalidExposure = -4;
    // The failure code GetOneFramePic writes when the device is gone (libusb's LIBUSB_ERROR_NO_DEVICE).
    static constexpr int kDeviceGone = LIBUSB_ERROR_NO_DEVICE;

    // Copies the record and sets the camera's transfer flags to 0. Opens nothing.
    explicit USBHandler(camera::CameraParams const& params);
    // Gives back the claimed interface and the library use of a successful Open.
    ~USBHandler();
    USBHandler(USBHandler const&) = delete;
    USBHandler& operator=(USBHandler const&) = delete;

    // LED off, picture transmission off, then the camera's device entry cleared. The interface stays
    // claimed until the next Open or the destructor.
    virtual void Close();
    // Lists the devices, finds the one whose id memory holds camera_id (low 16 bits), claims interface 0
    // and writes registers 0x302E and 0x3030 (2 and 0x2C on USB 3, 3 and 0x35 on USB 2). False with an
    // error line when the library fails, no device is listed, none has the id, or the interface cannot
    // be had; then only what this call took is given back and the device entry is cleared.
    virtual bool Open(int camera_id);
    // Reads one frame into buffer (at least kFrameBytes) and checks its markers: kFrameOk, kReadFailed
    // or kCheckFailed (transmission switched off on both failures). A given timestamp is set to 0. code
    // is set to kDeviceGone when the device is gone, to the submission's error when the transfer could
    // not be submitted, and left alone otherwise.
    virtual int GetOneFramePic(unsigned char* buffer, double* timestamp, int& code);
    // 0, or the negative library error.
    virtual int SetLedLight(bool on);
    // 0; kInvalidExposure for 0 or above 480 (nothing sent); or the negative library error.
    virtual int CameraSetExpTime(unsigned short value);
    // Byte 0 is 0x0C and bytes 1 to 10 "STARTFRAME" (byte 11 is a sample).
    virtual bool StartFrameCheck(unsigned char* frame);
    // The last 12 bytes are 0x0C, "ENDFRAME", 0xFF, 0x01, 0xFF.
    virtual bool EndFrameCheck(unsigned char* frame);

    // One bulk transfer of a frame into buffer: true when it completed (a short transfer counts, its
    // markers then fail). code as GetOneFramePic.
    bool USBIn(unsigned char* buffer, int& code);
    // 0, or the negative library error.
    int SetTransmitPicure(bool on);
    // One vendor control request (direction 1 host-to-device, else device-to-host) with a 1 s time-out:
    // the bytes transferred or the negative library error; a count other than length is logged.
    int UsbCmdSend(unsigned char direction, unsigned char request, long length, unsigned char* data,
                   unsigned short value, unsigned short index);
    // 0 when the request went through (also with fewer bytes than asked), else the negative error.
    int I2CWrite(unsigned char device, unsigned char count, unsigned char* data, unsigned short reg);
    int I2CRead(unsigned char device, unsigned char count, unsigned char* data, unsigned short reg);
    int WriteCCDRegister(unsigned short reg, unsigned short value);
    // The 16-bit register value (high byte first), or the negative error.
    int ReadCCDRegister(unsigned short reg);
    int WriteCameraID(unsigned char id);
    // The 16-bit id (high byte first), or the negative error.
    int ReadCameraID();
    // Resets the USB device through its usbfs file; the result is logged only.
    void Reset();
    void SetHandle(libusb_device_handle* handle);

    // Records a finished transfer's outcome for the camera whose id text is its user data, when that
    // camera's device entry is the transfer's handle; any other transfer is ignored.
    static void xfer_callback(libusb_transfer* transfer);
    // Frees a transfer; null is ignored.
    static void free_transfer_buffers(libusb_transfer* transfer);

    // Frame transfers in a row that ended in an error status.
    std::uint64_t errorCount() const { return error_count_; }

private:
    void Log(common::LogLevel level, std::string const& text) const;
    libusb_device_handle* currentHandle() const;
    void ReleaseOpened();

    camera::CameraParams params_;
    std::uint8_t bus_number_ = 0;
    std::uint8_t device_address_ = 0;
    std::uint64_t error_count_ = 0;
    // What a successful Open took: the library use and the claimed interface of this handle.
    bool library_held_ = false;
    libusb_device_handle* claimed_ = nullptr;
};

// Resets the USB device behind a usbfs device file: 0 done, 1 failed (with the reason on standard error).
int ResetDevByName(char const* path);
