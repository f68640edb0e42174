// The USB camera library on libusb 1.0: the counted device list, the forwarding of every call to the
// installed backend, and the system backend.
#include "cyusb/cyusb.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

namespace cyusb {

std::vector<DeviceId> configuredDeviceIds() {
    std::vector<DeviceId> ids;
    char const* setting = std::getenv("YQ_CYUSB_IDS");
    if (setting != nullptr && *setting != '\0') {
        std::stringstream in(setting);
        std::string entry;
        while (std::getline(in, entry, ',')) {
            auto const colon = entry.find(':');
            if (colon == std::string::npos) continue;
            char* end = nullptr;
            std::string const vendorText = entry.substr(0, colon);
            std::string const productText = entry.substr(colon + 1);
            unsigned long const vendor = std::strtoul(vendorText.c_str(), &end, 16);
            if (vendorText.empty() || *end != '\0' || vendor > 0xFFFF) continue;
            unsigned long const product = std::strtoul(productText.c_str(), &end, 16);
            if (productText.empty() || *end != '\0' || product > 0xFFFF) continue;
            ids.push_back({static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
        }
        if (!ids.empty()) return ids;
    }
    return {{0x04B4, 0x00F1}, {0x04B4, 0x00F3}};
}

namespace {

// libusb on its default context. One lock guards the list; libusb's own calls on a handle are safe
// from several threads.
class SystemBackend final : public Backend {
public:
    int open() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (uses_ == 0) {
            int const rc = libusb_init(nullptr);
            if (rc < 0) return rc;
        }
        ++uses_;
        libusb_device** list = nullptr;
        ssize_t const count = libusb_get_device_list(nullptr, &list);
        if (count < 0) {
            releaseUseLocked();
            return static_cast<int>(count);
        }
        std::vector<DeviceId> const ids = configuredDeviceIds();
        std::vector<Entry> listed;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
            bool wanted = false;
            for (auto const& id : ids) {
                wanted = wanted || (id.vendor == descriptor.idVendor && id.product == descriptor.idProduct);
            }
            if (!wanted) continue;
            libusb_device_handle* handle = findOpenLocked(device);
            if (handle == nullptr) {
                if (libusb_open(device, &handle) != 0) continue;
                libusb_ref_device(device);
                opened_.push_back({device, handle});
            }
            listed.push_back({device, handle});
        }
        libusb_free_device_list(list, 1);
        listed_ = std::move(listed);
        return static_cast<int>(listed_.size());
    }

    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (uses_ > 0) releaseUseLocked();
    }

    libusb_device_handle* handle(int index) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < 0 || index >= static_cast<int>(listed_.size())) return nullptr;
        return listed_[static_cast<std::size_t>(index)].handle;
    }

    int busNumber(libusb_device_handle* h) override { return libusb_get_bus_number(libusb_get_device(h)); }
    int deviceAddress(libusb_device_handle* h) override { return libusb_get_device_address(libusb_get_device(h)); }
    int kernelDriverActive(libusb_device_handle* h, int interface) override {
        return libusb_kernel_driver_active(h, interface);
    }
    int detachKernelDriver(libusb_device_handle* h, int interface) override {
        return libusb_detach_kernel_driver(h, interface);
    }
    int claimInterface(libusb_device_handle* h, int interface) override { return libusb_claim_interface(h, interface); }
    int releaseInterface(libusb_device_handle* h, int interface) override {
        return libusb_release_interface(h, interface);
    }
    int deviceDescriptor(libusb_device_handle* h, libusb_device_descriptor* out) override {
        return libusb_get_device_descriptor(libusb_get_device(h), out);
    }
    int configDescriptor(libusb_device_handle* h, unsigned char index, libusb_config_descriptor** out) override {
        return libusb_get_config_descriptor(libusb_get_device(h), index, out);
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override { libusb_free_config_descriptor(config); }
    int maxIsoPacketSize(libusb_device_handle* h, unsigned char endpoint) override {
        return libusb_get_max_iso_packet_size(libusb_get_device(h), endpoint);
    }
    int controlTransfer(libusb_device_handle* h, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, unsigned char* data, std::uint16_t length,
                        unsigned int timeoutMs) override {
        return libusb_control_transfer(h, requestType, request, value, index, data, length, timeoutMs);
    }

    libusb_transfer* allocTransfer(int isoPackets) override { return libusb_alloc_transfer(isoPackets); }
    int submitTransfer(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    int cancelTransfer(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
    void freeTransfer(libusb_transfer* transfer) override { libusb_free_transfer(transfer); }
    int handleEventsTimeout(timeval* timeout) override { return libusb_handle_events_timeout(nullptr, timeout); }

    int resetDevice(char const* path) override {
        int const fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return kResetOpenFailed;
        if (::ioctl(fd, USBDEVFS_RESET, 0) < 0) {
            int const saved = errno;
            ::close(fd);
            errno = saved;
            return kResetIoctlFailed;
        }
        ::close(fd);
        return 0;
    }

private:
    struct Entry {
        libusb_device* device;
        libusb_device_handle* handle;
    };

    libusb_device_handle* findOpenLocked(libusb_device* device) const {
        for (auto const& e : opened_) {
            if (e.device == device) return e.handle;
        }
        return nullptr;
    }

    // The last use closes every handle ever opened (also those of devices that left the list, which a
    // camera may still have been holding) and ends libusb.
    void releaseUseLocked() {
        if (--uses_ > 0) return;
        for (auto const& e : opened_) {
            libusb_close(e.handle);
            libusb_unref_device(e.device);
        }
        opened_.clear();
        listed_.clear();
        libusb_exit(nullptr);
    }

    std::mutex mutex_;
    int uses_ = 0;
    std::vector<Entry> opened_;  // every handle this library opened, until the last use ends
    std::vector<Entry> listed_;  // the devices of the last listing, by index
};

SystemBackend& systemBackend() {
    static SystemBackend backend;
    return backend;
}

std::atomic<Backend*> installed{nullptr};

Backend& backend() {
    Backend* b = installed.load(std::memory_order_acquire);
    return b != nullptr ? *b : systemBackend();
}

}  // namespace

void setBackend(Backend* backend) { installed.store(backend, std::memory_order_release); }

}  // namespace cyusb

int cyusb_open() { return cyusb::backend().open(); }
void cyusb_close() { cyusb::backend().close(); }
libusb_device_handle* cyusb_gethandle(int index) { return cyusb::backend().handle(index); }
int cyusb_get_busnumber(libusb_device_handle* h) { return cyusb::backend().busNumber(h); }
int cyusb_get_devaddr(libusb_device_handle* h) { return cyusb::backend().deviceAddress(h); }
int cyusb_kernel_driver_active(libusb_device_handle* h, int interface) {
    return cyusb::backend().kernelDriverActive(h, interface);
}
int cyusb_detach_kernel_driver(libusb_device_handle* h, int interface) {
    return cyusb::backend().detachKernelDriver(h, interface);
}
int cyusb_claim_interface(libusb_device_handle* h, int interface) {
    return cyusb::backend().claimInterface(h, interface);
}
int cyusb_release_interface(libusb_device_handle* h, int interface) {
    return cyusb::backend().releaseInterface(h, interface);
}
int cyusb_get_device_descriptor(libusb_device_handle* h, libusb_device_descriptor* descriptor) {
    return cyusb::backend().deviceDescriptor(h, descriptor);
}
int cyusb_get_config_descriptor(libusb_device_handle* h, unsigned char index, libusb_config_descriptor** config) {
    return cyusb::backend().configDescriptor(h, index, config);
}
int cyusb_get_max_iso_packet_size(libusb_device_handle* h, unsigned char endpoint) {
    return cyusb::backend().maxIsoPacketSize(h, endpoint);
}
void cyusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config != nullptr) cyusb::backend().freeConfigDescriptor(config);
}
int cyusb_control_transfer(libusb_device_handle* h, unsigned char requestType, unsigned char request,
                           unsigned short value, unsigned short index, unsigned char* data, unsigned short length,
                           unsigned int timeoutMs) {
    return cyusb::backend().controlTransfer(h, requestType, request, value, index, data, length, timeoutMs);
}
void cyusb_error(int error) { std::fprintf(stderr, "USB error %d: %s\n", error, libusb_strerror(error)); }

libusb_transfer* cyusb_alloc_transfer(int isoPackets) { return cyusb::backend().allocTransfer(isoPackets); }
int cyusb_submit_transfer(libusb_transfer* transfer) { return cyusb::backend().submitTransfer(transfer); }
int cyusb_cancel_transfer(libusb_transfer* transfer) { return cyusb::backend().cancelTransfer(transfer); }
void cyusb_free_transfer(libusb_transfer* transfer) {
    if (transfer != nullptr) cyusb::backend().freeTransfer(transfer);
}
int cyusb_handle_events_timeout(timeval* timeout) { return cyusb::backend().handleEventsTimeout(timeout); }
int cyusb_reset_device(char const* path) { return cyusb::backend().resetDevice(path); }
