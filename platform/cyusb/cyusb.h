#pragma once
// The USB camera library: lists the cameras on the USB buses (devices whose vendor and product id are
// in the configured list), gives their handles by index, and offers control transfers, descriptors,
// the bulk transfers of the frames and the usbfs device reset. The calls keep the names and results
// the camera's transfer layer expects of the Cypress USB library; behind them sits one backend, the
// system's (libusb 1.0 on its default context) unless a test installs its own.
//
// The device list is shared by the process and counted: every cyusb_open() takes one use of the
// library and lists the devices again (devices opened before keep their handles, new ones are added,
// gone ones leave the list but keep their handle open until the last use ends); cyusb_close() gives
// one use back and only the last one closes the handles and ends the use of libusb. So one camera that
// fails to open never closes the devices another camera streams from.
//
// Threading: every function may be called from any thread; the list is guarded by one lock, which is
// never held while libusb handles events or calls a transfer's callback.

#include <libusb-1.0/libusb.h>

#include <sys/time.h>
#include <cstdint>
#include <vector>

namespace cyusb {

struct DeviceId {
    std::uint16_t vendor;
    std::uint16_t product;
};

// The vendor and product ids of the cameras: the setting "YQ_CYUSB_IDS" of the environment when it
// holds a list like "04b4:00f1,04b4:00f3" (hexadecimal), otherwise the camera's factory ids
// 04b4:00f1 and 04b4:00f3. Entries that are not two hexadecimal 16-bit numbers are skipped.
std::vector<DeviceId> configuredDeviceIds();

// The seam the library's calls go through. The system backend speaks to libusb; a test backend plays
// devices. Handles are opaque to the callers: a backend may hand out any non-null pointer and receives
// only pointers it gave out.
class Backend {
public:
    virtual ~Backend() = default;

    // One more use of the library; lists the devices again. The number of listed devices, negative
    // (a libusb error) when the library cannot be used.
    virtual int open() = 0;
    // One use less; the last one releases every device.
    virtual void close() = 0;
    virtual libusb_device_handle* handle(int index) = 0;
    virtual int busNumber(libusb_device_handle* h) = 0;
    virtual int deviceAddress(libusb_device_handle* h) = 0;
    virtual int kernelDriverActive(libusb_device_handle* h, int interface) = 0;
    virtual int detachKernelDriver(libusb_device_handle* h, int interface) = 0;
    virtual int claimInterface(libusb_device_handle* h, int interface) = 0;
    virtual int releaseInterface(libusb_device_handle* h, int interface) = 0;
    virtual int deviceDescriptor(libusb_device_handle* h, libusb_device_descriptor* out) = 0;
    virtual int configDescriptor(libusb_device_handle* h, unsigned char index, libusb_config_descriptor** out) = 0;
    virtual void freeConfigDescriptor(libusb_config_descriptor* config) = 0;
    virtual int maxIsoPacketSize(libusb_device_handle* h, unsigned char endpoint) = 0;
    virtual int controlTransfer(libusb_device_handle* h, std::uint8_t requestType, std::uint8_t request,
                                std::uint16_t value, std::uint16_t index, unsigned char* data, std::uint16_t length,
                                unsigned int timeoutMs) = 0;

    virtual libusb_transfer* allocTransfer(int isoPackets) = 0;
    virtual int submitTransfer(libusb_transfer* transfer) = 0;
    virtual int cancelTransfer(libusb_transfer* transfer) = 0;
    virtual void freeTransfer(libusb_transfer* transfer) = 0;
    // Handles pending events for at most `timeout`; completed transfers' callbacks run inside.
    virtual int handleEventsTimeout(timeval* timeout) = 0;

    // USBDEVFS_RESET on the usbfs device file: 0 done, kResetOpenFailed or kResetIoctlFailed with errno
    // set.
    virtual int resetDevice(char const* path) = 0;
};

constexpr int kResetOpenFailed = 1;
constexpr int kResetIoctlFailed = 2;

// Installs the backend every call goes to; nullptr restores the system backend. Not owned; it must
// outlive its installation. Install before any camera is opened and remove after the last is gone.
void setBackend(Backend* backend);

}  // namespace cyusb

// The library's calls (results as the transfer layer relies on them).
int cyusb_open();
void cyusb_close();
libusb_device_handle* cyusb_gethandle(int index);
int cyusb_get_busnumber(libusb_device_handle* h);
int cyusb_get_devaddr(libusb_device_handle* h);
int cyusb_kernel_driver_active(libusb_device_handle* h, int interface);
int cyusb_detach_kernel_driver(libusb_device_handle* h, int interface);
int cyusb_claim_interface(libusb_device_handle* h, int interface);
int cyusb_release_interface(libusb_device_handle* h, int interface);
int cyusb_get_device_descriptor(libusb_device_handle* h, libusb_device_descriptor* descriptor);
int cyusb_get_config_descriptor(libusb_device_handle* h, unsigned char index, libusb_config_descriptor** config);
int cyusb_get_max_iso_packet_size(libusb_device_handle* h, unsigned char endpoint);
void cyusb_free_config_descriptor(libusb_config_descriptor* config);
int cyusb_control_transfer(libusb_device_handle* h, unsigned char requestType, unsigned char request,
                           unsigned short value, unsigned short index, unsigned char* data, unsigned short length,
                           unsigned int timeoutMs);
// Writes the library's description of a libusb error on standard error.
void cyusb_error(int error);

// The frame transfers, on the library's context.
libusb_transfer* cyusb_alloc_transfer(int isoPackets);
int cyusb_submit_transfer(libusb_transfer* transfer);
int cyusb_cancel_transfer(libusb_transfer* transfer);
void cyusb_free_transfer(libusb_transfer* transfer);
int cyusb_handle_events_timeout(timeval* timeout);

// Resets the USB device behind a usbfs device file ("/dev/bus/usb/BBB/DDD"): 0, or
// cyusb::kResetOpenFailed / cyusb::kResetIoctlFailed with errno set.
int cyusb_reset_device(char const* path);
