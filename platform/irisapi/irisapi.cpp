// The simulated depth camera: device list, one open device, its values, the call record, and the
// library thread that delivers frames, IMU samples and status words to the registered callbacks.
#include "irisapi/irisapi.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "irisapi/irisapi_sim.h"

namespace irisapi {
namespace {

// One function and user-pointer pair per event kind, null while nothing is registered. The library
// thread copies the whole struct for each event, so a function is called with the pointer
// registered alongside it.
struct Callbacks {
    StatusCallback status = nullptr;
    void* status_user = nullptr;
    FrameCallback frame = nullptr;
    void* frame_user = nullptr;
    ImuCallback imu = nullptr;
    void* imu_user = nullptr;
};

class State {
public:
    // Runs at program exit, since state() holds the object as a static. Events still queued are
    // dropped, because run() tests stopping before it takes the next one.
    ~State() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        // Joined outside the lock: the worker needs the mutex to wake up and see stopping. Without
        // a first post() there is no thread to join.
        if (worker.joinable()) worker.join();
    }

    // Queues one delivery for the library thread (started on first use).
    void post(std::function<void(Callbacks const&)> event) {
        std::lock_guard<std::mutex> lock(mutex);
        // The new thread blocks on the mutex in run() until post() returns, so it finds the event
        // already queued.
        if (!worker.joinable()) worker = std::thread([this] { run(); });
        events.push_back(std::move(event));
        wake.notify_all();
    }

    // Waits until the queue is empty and the last callback has returned. Not for use inside a
    // callback: delivering stays true until that callback ends, so the wait would never finish.
    void flush() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return events.empty() && !delivering; });
    }

    // Guards every member below. It is not recursive, so code that holds it must not call flush()
    // or post(), which lock it themselves.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void(Callbacks const&)>> events;
    // True from the moment an event leaves the queue until its callback returns. An empty queue
    // alone does not mean that the work is done.
    bool delivering = false;
    bool stopping = false;
    std::thread worker;

    std::vector<sim::Device> devices;
    // Backs the pointer that DcGetDeviceList hands out, kept apart from devices so that
    // setDevices() does not disturb a list the caller still reads.
    std::vector<YqDeviceInfo> list;
    YQ_STATE list_status = kStateOk;
    YQ_STATE open_status = kStateOk;
    YQ_STATE stream_status = kStateOk;
    YQ_STATE imu_status = kStateOk;
    YQ_STATE register_status = kStateOk;
    // Values are kept per type: an int and a bool written under the same command do not affect
    // each other. The scripted failures in failing are shared by all types.
    std::map<int, int> ints;
    std::map<int, bool> bools;
    std::map<int, float> floats;
    std::map<int, std::string> strings;
    std::map<int, YQ_STATE> failing;
    std::map<int, std::vector<float>> pointers;
    std::vector<sim::Write> writes;
    std::vector<std::string> calls;
    // 0 means that no device is open, which is why the calls reject handle 0 before comparing.
    DeviceHandle open_handle = 0;
    DeviceHandle next_handle = 0x5100;
    Callbacks callbacks;
    int series = -1;
    std::string text_value;  // storage of the last text read

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !events.empty(); });
            if (stopping) return;
            auto event = std::move(events.front());
            events.pop_front();
            // The copy is taken under the lock just before delivery, so an event goes to whatever
            // is registered now, not to what was registered when it was pushed.
            Callbacks const copy = callbacks;
            delivering = true;
            // The callback runs unlocked, so it may itself read or write values, and other threads
            // are not held up by a slow one.
            lock.unlock();
            event(copy);
            lock.lock();
            delivering = false;
            // Notified after each event, not only the last: DcCloseDevice waits just for the
            // delivery under way, flush() for the empty queue as well.
            idle.notify_all();
        }
    }
};

State& state() {
    static State s;
    return s;
}

// Cuts the text to fit and keeps a terminating NUL, thanks to the zeros written first. In a
// 32-byte field a text of 40 characters keeps its first 31. size must be at least 1, or size - 1
// wraps round.
void copyText(char* out, std::size_t size, std::string const& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

YqDeviceInfo toInfo(sim::Device const& d) {
    YqDeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    copyText(info.camera_id, sizeof(info.camera_id), d.camera_id);
    copyText(info.ip, sizeof(info.ip), d.ip);
    copyText(info.serial, sizeof(info.serial), d.serial);
    copyText(info.firmware_version, sizeof(info.firmware_version), d.firmware);
    copyText(info.algorithm_version, sizeof(info.algorithm_version), d.algorithm);
    copyText(info.name, sizeof(info.name), d.name);
    return info;
}

// The state of a value call: bad handle, a scripted failure, or ok. The caller holds the lock.
YQ_STATE check(State& s, DeviceHandle handle, int command) {
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    auto it = s.failing.find(command);
    return it != s.failing.end() ? it->second : kStateOk;
}

// Shared path of the four setters. The write is recorded before it is checked, so writes() also
// lists those refused for a bad handle or a scripted failure. apply runs with the lock held and
// must not take it again.
YQ_STATE write(char const* op, DeviceHandle handle, int command, std::string const& text,
               std::function<void(State&)> const& apply) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.writes.push_back({op, command, text});
    YQ_STATE const st = check(s, handle, command);
    if (st == kStateOk) apply(s);
    return st;
}

}  // namespace

YQ_STATE DcGetDeviceList(YqDeviceInfo** list, int* count, int series) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back("DcGetDeviceList " + std::to_string(series));
    s.series = series;
    if (list == nullptr || count == nullptr) return kStateFailed;
    // A scripted failure leaves the caller's outputs and the previously handed out list untouched.
    if (s.list_status != kStateOk) return s.list_status;
    s.list.clear();
    for (auto const& d : s.devices) s.list.push_back(toInfo(d));
    *list = s.list.empty() ? nullptr : s.list.data();
    *count = static_cast<int>(s.list.size());
    return kStateOk;
}

YQ_STATE DcOpenDevice_(char const* ip, int port, DeviceHandle* handle, YqDeviceInfo* info) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(std::string("DcOpenDevice_ ") + (ip != nullptr ? ip : "") + " " + std::to_string(port));
    if (ip == nullptr || handle == nullptr || info == nullptr) return kStateFailed;
    if (s.open_status != kStateOk) return s.open_status;
    sim::Device const* found = nullptr;
    for (auto const& d : s.devices) {
        if (d.ip.find(ip) != std::string::npos) found = &d;
    }
    if (found == nullptr) return kStateFailed;
    // Handles count up and are not rewound by reset(), so an old handle is not taken for a new
    // device. The first one given out is 0x5101.
    s.open_handle = ++s.next_handle;
    *handle = s.open_handle;
    *info = toInfo(*found);
    return kStateOk;
}

// Clears the callbacks first, then waits for the delivery under way. Events still queued meet
// empty callbacks and do nothing. Calling this from a callback would block, as the wait is for
// that same callback to return.
YQ_STATE DcCloseDevice(DeviceHandle handle) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.calls.push_back("DcCloseDevice");
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    s.open_handle = 0;
    s.callbacks = Callbacks();
    // No callback runs once the device is closed: a delivery under way ends first.
    s.idle.wait(lock, [&s] { return !s.delivering; });
    return kStateOk;
}

namespace {

// Registers one callback kind on the open device: the call is recorded, then checked like the device's.
template <typename Callback>
YQ_STATE registerCallback(DeviceHandle handle, char const* call, Callback callback, void* user,
                          Callback Callbacks::*slot, void* Callbacks::*userSlot) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(call);
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    if (s.register_status != kStateOk) return s.register_status;
    // The member pointers choose the slot, and their type must agree with the callback's or the
    // call does not compile. A null callback unregisters the kind; either change applies from the
    // next event delivered.
    s.callbacks.*slot = callback;
    s.callbacks.*userSlot = user;
    return kStateOk;
}

}  // namespace

YQ_STATE DcRegisterCameraStatusCallback(DeviceHandle handle, StatusCallback callback, void* user) {
    return registerCallback(handle, "DcRegisterCameraStatusCallback", callback, user, &Callbacks::status,
                            &Callbacks::status_user);
}

YQ_STATE DcRegisterImuDataCallback(DeviceHandle handle, ImuCallback callback, void* user) {
    return registerCallback(handle, "DcRegisterImuDataCallback", callback, user, &Callbacks::imu, &Callbacks::imu_user);
}

YQ_STATE DcRegisterFrameCallback(DeviceHandle handle, FrameCallback callback, void* user) {
    return registerCallback(handle, "DcRegisterFrameCallback", callback, user, &Callbacks::frame,
                            &Callbacks::frame_user);
}

// Only answers the scripted state. Frames come from pushFrame() and are delivered whether or not a
// stream was started.
YQ_STATE DcStartStream(DeviceHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back("DcStartStream");
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    return s.stream_status;
}

YQ_STATE DcStopStream(DeviceHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back("DcStopStream");
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    return kStateOk;
}

YQ_STATE DcStartIMU(DeviceHandle handle, int mode, int rate) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back("DcStartIMU " + std::to_string(mode) + " " + std::to_string(rate));
    if (handle == 0 || handle != s.open_handle) return kStateBadHandle;
    return s.imu_status;
}

YQ_STATE DcSetIntValue(DeviceHandle handle, int command, int value) {
    return write("int", handle, command, std::to_string(value), [&](State& s) { s.ints[command] = value; });
}
YQ_STATE DcSetFloatValue(DeviceHandle handle, int command, float value) {
    // std::to_string writes six decimals, so 0.5f is recorded as "0.500000".
    return write("float", handle, command, std::to_string(value), [&](State& s) { s.floats[command] = value; });
}
YQ_STATE DcSetBoolValue(DeviceHandle handle, int command, bool value) {
    return write("bool", handle, command, value ? "1" : "0", [&](State& s) { s.bools[command] = value; });
}
YQ_STATE DcSetStringValue(DeviceHandle handle, int command, char const* value) {
    // A null value is written and recorded as an empty text.
    std::string const text = value != nullptr ? value : "";
    return write("string", handle, command, text, [&](State& s) { s.strings[command] = text; });
}

YQ_STATE DcGetIntValue(DeviceHandle handle, int command, YqIntValueInfo* out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    YQ_STATE const st = check(s, handle, command);
    if (st != kStateOk) return st;
    if (out == nullptr) return kStateFailed;
    std::memset(out, 0, sizeof(*out));
    // Looked up with count() first, so reading a command that was never set gives 0 without adding
    // an entry.
    out->value = s.ints.count(command) != 0 ? s.ints[command] : 0;
    // A fixed upper bound of 1048576, with min left at 0; DcSetIntValue does not enforce it.
    out->max = 1 << 20;
    return kStateOk;
}

YQ_STATE DcGetFloatValue(DeviceHandle handle, int command, YqFloatValueInfo* out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    YQ_STATE const st = check(s, handle, command);
    if (st != kStateOk) return st;
    if (out == nullptr) return kStateFailed;
    std::memset(out, 0, sizeof(*out));
    out->value = s.floats.count(command) != 0 ? s.floats[command] : 0.0f;
    return kStateOk;
}

YQ_STATE DcGetBoolValue(DeviceHandle handle, int command, bool* out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    YQ_STATE const st = check(s, handle, command);
    if (st != kStateOk) return st;
    if (out == nullptr) return kStateFailed;
    *out = s.bools.count(command) != 0 && s.bools[command];
    return kStateOk;
}

YQ_STATE DcGetStringValue(DeviceHandle handle, int command, char** out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    YQ_STATE const st = check(s, handle, command);
    if (st != kStateOk) return st;
    if (out == nullptr) return kStateFailed;
    // The caller gets a pointer into this copy, not into the stored value. The next successful
    // text read, of whatever command, overwrites it.
    s.text_value = s.strings[command];
    *out = &s.text_value[0];
    return kStateOk;
}

// Hands out the stored floats themselves, without their count, which the caller has to know.
YQ_STATE DcGetPtrValue(DeviceHandle handle, int command, void** out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    YQ_STATE const st = check(s, handle, command);
    if (st != kStateOk) return st;
    if (out == nullptr) return kStateFailed;
    auto it = s.pointers.find(command);
    if (it == s.pointers.end()) return kStateFailed;
    *out = it->second.data();
    return kStateOk;
}

char const* DcGetErrorString(YQ_STATE st) {
    switch (st) {
        case kStateFailed:
            return "simulated device: operation failed";
        case kStateNotSupported:
            return "simulated device: command not supported";
        case kStateBadHandle:
            return "simulated device: invalid handle";
        case kStateReconnecting:
            return "simulated device: reconnecting";
        default:
            return nullptr;
    }
}

namespace sim {

void reset() {
    State& s = state();
    // Must come before the lock, which flush() takes itself. Events already queued still reach the
    // callbacks registered so far.
    s.flush();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.clear();
    s.list.clear();
    s.list_status = s.open_status = s.stream_status = s.imu_status = s.register_status = kStateOk;
    s.ints.clear();
    s.bools.clear();
    s.floats.clear();
    s.strings.clear();
    s.failing.clear();
    s.pointers.clear();
    s.writes.clear();
    s.calls.clear();
    s.open_handle = 0;
    s.callbacks = Callbacks();
    s.series = -1;
}

void setDevices(std::vector<Device> const& devices) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().devices = devices;
}
void setListStatus(YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().list_status = st;
}
void setOpenStatus(YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().open_status = st;
}
void setStartStreamStatus(YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().stream_status = st;
}
void setStartImuStatus(YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().imu_status = st;
}
void setRegisterStatus(YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().register_status = st;
}
// Sets the value as the device would hold it: no open device is needed, scripted failures do not
// apply and nothing is added to writes().
void setInt(int command, int value) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().ints[command] = value;
}
void setBool(int command, bool value) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().bools[command] = value;
}
void failCommand(int command, YQ_STATE st) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Holds until reset(); setting kStateOk lifts the failure again.
    state().failing[command] = st;
}
void setPointerFloats(int command, std::vector<float> const& values) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().pointers[command] = values;
}
int intValue(int command) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().ints.count(command) != 0 ? state().ints[command] : 0;
}
bool boolValue(int command) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().bools.count(command) != 0 && state().bools[command];
}
std::vector<Write> writes() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().writes;
}
std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls;
}
bool deviceOpen() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().open_handle != 0;
}
int deviceSeries() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().series;
}

void pushFrame(Frame const& frame) {
    // The pixels are made once, here; the library thread hands the callback a pointer into them.
    auto pixels = std::make_shared<std::vector<unsigned char>>(frame.pixels);
    if (pixels->empty()) {
        // One byte per element whatever depth_code says: 1920 x 1080 x 3 gives 6220800 bytes. The
        // cast comes first so that the product is computed in size_t. Pixels supplied by the
        // caller are used as they are, with no check against the dimensions.
        pixels->assign(static_cast<std::size_t>(frame.width) * frame.height * frame.channels, frame.fill);
    }
    FrameInfo info;
    std::memset(&info, 0, sizeof(info));
    info.state = frame.state;
    info.rgb.depth_code = frame.depth_code;
    info.rgb.width = frame.width;
    info.rgb.height = frame.height;
    info.rgb.channels = frame.channels;
    info.rgb.stamp = frame.stamp_us;
    bool const null_pixels = frame.null_pixels;
    // The shared pointer keeps the pixels alive until the event is destroyed after its callback,
    // and copying the event does not copy them. mutable lets the event fill in its own info.
    state().post([pixels, info, null_pixels](Callbacks const& cb) mutable {
        if (cb.frame == nullptr) return;
        info.rgb.pixels = null_pixels ? nullptr : pixels->data();
        cb.frame(&info, cb.frame_user);
    });
}

void pushImu(YqImuData const& sample) {
    state().post([sample](Callbacks const& cb) {
        if (cb.imu == nullptr) return;
        // The callback takes a non-const pointer, while the captured sample is const here.
        YqImuData copy = sample;
        cb.imu(&copy, cb.imu_user);
    });
}

void pushStatus(std::int32_t status) {
    state().post([status](Callbacks const& cb) {
        if (cb.status == nullptr) return;
        CameraStatus record{status, 0};
        cb.status(&record, cb.status_user);
    });
}

void flush() { state().flush(); }

}  // namespace sim
}  // namespace irisapi
