// The USB camera simulator: devices, vendor requests, descriptors and scripted bulk frames.
#include "kit/usb_camera_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testkit {

namespace {
constexpr std::size_t kFrameBytes = 1228800;
}

std::vector<unsigned char> makeUsbFrame(unsigned char fill) {
    std::vector<unsigned char> frame(kFrameBytes, fill);
    static char const start[] = "\x0CSTARTFRAME";
    // The length 11 is the byte 0x0C plus ten letters; it leaves out the literal's terminating
    // zero, which would otherwise overwrite a sample.
    std::memcpy(frame.data(), start, 11);
    static unsigned char const end[] = {0x0C, 'E', 'N', 'D', 'F', 'R', 'A', 'M', 'E', 0xFF, 0x01, 0xFF};
    // The marker takes offsets 1228788 to 1228799, so its last 0xFF is the frame's final byte, the
    // one a BadEndMarker step changes.
    std::memcpy(frame.data() + kFrameBytes - sizeof end, end, sizeof end);
    return frame;
}

// State of one simulated camera, kept for the simulator's whole life: id, registers, script and
// request log survive an unplug and a later plugIn. It has no lock of its own; mutex_ must be held
// to use it.
struct UsbCameraSim::Camera {
    std::uint16_t id = 0;
    std::uint16_t bcdUSB = 0x0300;
    std::uint8_t bus = 2;
    std::uint8_t address = 0;
    bool plugged = true;
    std::unique_ptr<int> token;  // its address is the camera's current handle
    std::map<std::uint16_t, std::uint16_t> registers;
    bool led = false;
    bool transmitting = false;
    bool claimed = false;
    int claimResult = 0;
    int shortControl = 0;
    int errorStatus = LIBUSB_TRANSFER_ERROR;
    unsigned char fill = 100;
    std::deque<Step> script;
    Step idle = Step::TimedOut;
    std::vector<ControlRecord> requests;
    int delivered = 0;

    // The handle is an address used purely as an identity. It does not point to a real libusb
    // handle, so it may be compared but not passed to libusb itself.
    libusb_device_handle* handle() const { return reinterpret_cast<libusb_device_handle*>(token.get()); }
};

UsbCameraSim::UsbCameraSim() {
    resetHook = [](char const*) { return 0; };
}

UsbCameraSim::~UsbCameraSim() {
    for (auto* t : pending_) delete t;
}

// Takes the number that addCamera gave, which stays valid across unplugging. The caller holds
// mutex_; a bad number throws, and the caller's lock guard releases the mutex on the way out.
UsbCameraSim::Camera& UsbCameraSim::at(int camera) const {
    if (camera < 0 || camera >= static_cast<int>(cameras_.size())) throw std::out_of_range("no such camera");
    return *cameras_[static_cast<std::size_t>(camera)];
}

// Expects mutex_ to be held already, as it is not recursive and locking again would deadlock.
// Handles from before an unplug or re-plug match nothing, so stale callers get
// LIBUSB_ERROR_NO_DEVICE.
UsbCameraSim::Camera* UsbCameraSim::findLocked(libusb_device_handle* h) const {
    for (auto const& c : cameras_) {
        if (c->plugged && c->handle() == h) return c.get();
    }
    return nullptr;
}

int UsbCameraSim::addCamera(std::uint16_t id, std::uint16_t bcdUSB) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto c = std::make_unique<Camera>();
    c->id = id;
    c->bcdUSB = bcdUSB;
    c->address = next_address_++;
    c->token = std::make_unique<int>(0);
    cameras_.push_back(std::move(c));
    return static_cast<int>(cameras_.size()) - 1;
}

// Transfers already submitted stay in pending_; the next handleEventsTimeout ends them with
// LIBUSB_TRANSFER_NO_DEVICE, or as cancelled if they were cancelled.
void UsbCameraSim::unplug(int camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera& c = at(camera);
    c.plugged = false;
    c.claimed = false;
    c.transmitting = false;
}

void UsbCameraSim::plugIn(int camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera& c = at(camera);
    // A device that comes back is a new device: new address, new handle, nothing claimed. The old
    // token stays alive so that a stale handle never matches a new allocation.
    static std::vector<std::unique_ptr<int>> retired;
    retired.push_back(std::move(c.token));
    // Transfers submitted under the old handle now match no camera, so they end as
    // LIBUSB_TRANSFER_NO_DEVICE even though the camera is back.
    c.token = std::make_unique<int>(0);
    c.address = next_address_++;
    c.plugged = true;
}

void UsbCameraSim::script(int camera, std::vector<Step> steps) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto s : steps) at(camera).script.push_back(s);
}

void UsbCameraSim::setIdle(int camera, Step step) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).idle = step;
}

void UsbCameraSim::setFill(int camera, unsigned char fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).fill = fill;
}

void UsbCameraSim::setErrorStatus(int camera, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).errorStatus = status;
}

void UsbCameraSim::setClaimResult(int camera, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).claimResult = result;
}

void UsbCameraSim::setShortControl(int camera, int missing) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).shortControl = missing;
}

std::vector<UsbCameraSim::ControlRecord> UsbCameraSim::requests(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).requests;
}

void UsbCameraSim::clearRequests(int camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    at(camera).requests.clear();
}

std::map<std::uint16_t, std::uint16_t> UsbCameraSim::registers(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).registers;
}

std::uint16_t UsbCameraSim::storedId(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).id;
}

bool UsbCameraSim::led(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).led;
}

bool UsbCameraSim::transmitting(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).transmitting;
}

bool UsbCameraSim::claimed(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).claimed;
}

std::vector<std::string> UsbCameraSim::resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

int UsbCameraSim::uses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uses_;
}

int UsbCameraSim::transfersDelivered(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at(camera).delivered;
}

std::string UsbCameraSim::devicePath(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera const& c = at(camera);
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", c.bus, c.address);
    return path;
}

int UsbCameraSim::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++uses_;
    return static_cast<int>(std::count_if(cameras_.begin(), cameras_.end(), [](auto const& c) { return c->plugged; }));
}

void UsbCameraSim::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uses_ > 0) --uses_;
}

// The index counts plugged cameras only, so it can differ from the number addCamera gave: with
// cameras 0, 1 and 2 and camera 0 unplugged, index 0 yields camera 1. An index out of range gives
// null.
libusb_device_handle* UsbCameraSim::handle(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = 0;
    for (auto const& c : cameras_) {
        if (!c->plugged) continue;
        if (i++ == index) return c->handle();
    }
    return nullptr;
}

int UsbCameraSim::busNumber(libusb_device_handle* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    return c ? c->bus : 0;
}

int UsbCameraSim::deviceAddress(libusb_device_handle* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    return c ? c->address : 0;
}

int UsbCameraSim::kernelDriverActive(libusb_device_handle* h, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(h) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int UsbCameraSim::detachKernelDriver(libusb_device_handle*, int) { return 0; }

int UsbCameraSim::claimInterface(libusb_device_handle* h, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    if (c == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (c->claimResult != 0) return c->claimResult;
    c->claimed = true;
    return 0;
}

int UsbCameraSim::releaseInterface(libusb_device_handle* h, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    if (c == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    c->claimed = false;
    return 0;
}

int UsbCameraSim::deviceDescriptor(libusb_device_handle* h, libusb_device_descriptor* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    if (c == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    *out = libusb_device_descriptor{};
    out->bLength = LIBUSB_DT_DEVICE_SIZE;
    out->bDescriptorType = LIBUSB_DT_DEVICE;
    out->bcdUSB = c->bcdUSB;
    out->idVendor = 0x04B4;
    out->idProduct = 0x00F1;
    out->bNumConfigurations = 1;
    return 0;
}

namespace {
// One configuration, one interface, one alternate setting, one bulk IN endpoint 0x83 of 512 bytes.
struct SimConfig {
    // Must stay the first member: freeConfigDescriptor turns the address of this field back into
    // the whole block.
    libusb_config_descriptor config{};
    libusb_interface interface {};
    libusb_interface_descriptor setting{};
    libusb_endpoint_descriptor endpoint{};
};
}  // namespace

int UsbCameraSim::configDescriptor(libusb_device_handle* h, unsigned char, libusb_config_descriptor** out) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (findLocked(h) == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    }
    // The four descriptors point at each other, so the block must not be copied or moved. Each
    // call makes a new one, which the caller owns until it passes it to freeConfigDescriptor, not
    // to libusb's own free function.
    auto* s = new SimConfig;
    s->endpoint.bEndpointAddress = 0x83;
    s->endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    s->endpoint.wMaxPacketSize = 512;
    s->setting.bNumEndpoints = 1;
    s->setting.endpoint = &s->endpoint;
    s->interface.altsetting = &s->setting;
    s->interface.num_altsetting = 1;
    s->config.bNumInterfaces = 1;
    s->config.interface = &s->interface;
    *out = &s->config;  // the first member: the same address as the SimConfig
    return 0;
}

void UsbCameraSim::freeConfigDescriptor(libusb_config_descriptor* config) {
    delete reinterpret_cast<SimConfig*>(config);
}

int UsbCameraSim::maxIsoPacketSize(libusb_device_handle*, unsigned char) { return 1024; }

// Applies the request to the camera, logs it and answers with a byte count. An unknown request
// number still succeeds, while a type other than 0x40 and 0xC0 is logged and refused. An unknown
// handle leaves no record.
int UsbCameraSim::controlTransfer(libusb_device_handle* h, std::uint8_t requestType, std::uint8_t request,
                                  std::uint16_t value, std::uint16_t index, unsigned char* data, std::uint16_t length,
                                  unsigned int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(h);
    if (c == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    ControlRecord record{requestType, request, value, index, {}, timeoutMs};
    if (requestType == 0x40) {
        if (data != nullptr) record.data.assign(data, data + length);
        if (request == 1) c->transmitting = value != 0;
        if (request == 7) c->led = value != 0;
        if (request == 9 && length >= 2 && data != nullptr) {
            // High byte first: data 0x12, 0x34 stores 0x1234. Reads split the value in the same
            // order.
            std::uint16_t const v = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
            if (index == 0x20) c->registers[value] = v;
            if (index == 0xA6 && value == 0) c->id = v;
        }
    } else if (requestType == 0xC0 && request == 10 && length >= 2 && data != nullptr) {
        std::uint16_t v = 0;
        // Reading through operator[] enters a register that was never written with the value 0, so
        // it then shows up in registers() too.
        if (index == 0x20) v = c->registers[value];
        if (index == 0xA6 && value == 0) v = c->id;
        data[0] = static_cast<unsigned char>(v >> 8);
        data[1] = static_cast<unsigned char>(v & 0xFF);
        record.data.assign(data, data + length);
    } else if (requestType != 0x40 && requestType != 0xC0) {
        c->requests.push_back(record);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    c->requests.push_back(record);
    // The shortage changes only the returned count: with length 2 and shortControl 1 the answer is
    // 1, yet the register was read or written in full. The lower bound of 0 keeps a large shortage
    // from looking like a negative error code.
    return std::max(0, static_cast<int>(length) - c->shortControl);
}

// Only bulk transfers are played, so a request for isochronous packets gets null. A new transfer
// starts zeroed, so its callback is null until the caller fills it in.
libusb_transfer* UsbCameraSim::allocTransfer(int isoPackets) {
    if (isoPackets != 0) return nullptr;
    return new libusb_transfer{};
}

// Only queues the pointer; no data moves yet. The caller keeps the transfer and its buffer alive
// until handleEventsTimeout has ended it, and steps are handed out in order of submission.
int UsbCameraSim::submitTransfer(libusb_transfer* transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Camera* c = findLocked(transfer->dev_handle);
    if (c == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->endpoint != 0x83 || transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_INVALID_PARAM;
    pending_.push_back(transfer);
    return 0;
}

int UsbCameraSim::cancelTransfer(libusb_transfer* transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(pending_.begin(), pending_.end(), transfer);
    if (it == pending_.end()) return LIBUSB_ERROR_NOT_FOUND;
    // The transfer stays in pending_ and is only marked; the next event pass reports it as
    // cancelled. One already taken by a pass is not found, and its own result stands.
    cancelled_.push_back(transfer);
    return 0;
}

void UsbCameraSim::freeTransfer(libusb_transfer* transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A callback may free its own transfer, because pending_ is emptied before callbacks run.
    // Freeing a queued one would leave a dangling pointer there, so it throws.
    if (std::find(pending_.begin(), pending_.end(), transfer) != pending_.end()) {
        throw std::logic_error("a transfer in flight was freed");
    }
    delete transfer;
}

// Ends all pending transfers in one pass: results are set and the queue emptied under the lock,
// then callbacks run without it. A TimedOut step ends at once, without waiting for the transfer's
// own time-out.
int UsbCameraSim::handleEventsTimeout(timeval* timeout) {
    std::vector<libusb_transfer*> finished;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pending_.empty()) {
            // As libusb does: while another thread handles events, wait (up to the time-out) for it to
            // finish, so that callbacks it took over have run when this call returns.
            auto const wait = timeout != nullptr
                                  ? std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
                                  : std::chrono::microseconds(500000);
            // The wait also ends when new work is queued. With nothing pending and no thread
            // delivering, the condition holds at once and the call returns without sleeping.
            delivered_.wait_for(lock, wait, [this] { return delivering_ == 0 || !pending_.empty(); });
            if (pending_.empty()) return 0;
        }
        // Raised under the same lock that later empties pending_, so another thread that finds the
        // queue empty also sees that callbacks are still to run.
        ++delivering_;
        for (auto* t : pending_) {
            bool const wasCancelled = std::find(cancelled_.begin(), cancelled_.end(), t) != cancelled_.end();
            Camera* c = nullptr;
            for (auto const& cam : cameras_) {
                if (cam->handle() == t->dev_handle) c = cam.get();
            }
            // A cancel is checked first, so a cancelled transfer uses up no script step and is not
            // counted as delivered, even if its camera is gone.
            if (wasCancelled) {
                t->status = LIBUSB_TRANSFER_CANCELLED;
                t->actual_length = 0;
            } else if (c == nullptr || !c->plugged) {
                t->status = LIBUSB_TRANSFER_NO_DEVICE;
                t->actual_length = 0;
            } else {
                // With a script of Frame, Error and an idle step of TimedOut, three transfers end
                // as a frame, an error and a time-out.
                Step step = c->idle;
                if (!c->script.empty()) {
                    step = c->script.front();
                    c->script.pop_front();
                }
                ++c->delivered;
                std::vector<unsigned char> frame = makeUsbFrame(c->fill);
                switch (step) {
                    case Step::Frame:
                        std::memcpy(t->buffer, frame.data(), kFrameBytes);
                        t->status = LIBUSB_TRANSFER_COMPLETED;
                        t->actual_length = static_cast<int>(kFrameBytes);
                        break;
                    case Step::ShortFrame:
                        // Half a frame: the end marker never arrives.
                        std::memcpy(t->buffer, frame.data(), kFrameBytes / 2);
                        t->status = LIBUSB_TRANSFER_COMPLETED;
                        t->actual_length = static_cast<int>(kFrameBytes / 2);
                        break;
                    case Step::BadEndMarker:
                        frame[kFrameBytes - 1] = 0xFE;
                        std::memcpy(t->buffer, frame.data(), kFrameBytes);
                        t->status = LIBUSB_TRANSFER_COMPLETED;
                        t->actual_length = static_cast<int>(kFrameBytes);
                        break;
                    case Step::TimedOut:
                        t->status = LIBUSB_TRANSFER_TIMED_OUT;
                        t->actual_length = 0;
                        break;
                    case Step::Error:
                        t->status = static_cast<libusb_transfer_status>(c->errorStatus);
                        t->actual_length = 0;
                        break;
                    case Step::Gone:
                        // From here on the handle resolves to nothing, so later transfers of this
                        // camera in the same pass take the no-device branch and leave the rest of
                        // the script unused until plugIn.
                        c->plugged = false;
                        c->claimed = false;
                        c->transmitting = false;
                        t->status = LIBUSB_TRANSFER_NO_DEVICE;
                        t->actual_length = 0;
                        break;
                }
            }
            finished.push_back(t);
        }
        // Emptied before any callback runs, so a transfer resubmitted by its callback waits for
        // the next pass and is not wiped here.
        pending_.clear();
        cancelled_.clear();
    }
    for (auto* t : finished) {
        // Callbacks may submit, cancel or free transfers, which take mutex_, so the lock must not
        // be held here. The transfer is not touched after its callback, which may have freed it.
        if (t->callback != nullptr) t->callback(t);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lowered only after the last callback and then announced, so a waiting thread returns
        // once those callbacks are done.
        --delivering_;
    }
    delivered_.notify_all();
    return 0;
}

int UsbCameraSim::resetDevice(char const* path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resets_.emplace_back(path);
    }
    // Called without the lock, so a hook may call unplug and plugIn to play a re-enumeration.
    return resetHook ? resetHook(path) : 0;
}

}  // namespace testkit
