// The simulated MindVision cameras: device list, handles, stream state, frames and the call record.
#include "mvsdk/mvsdk.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "mvsdk/mvsdk_sim.h"

namespace mvsdk {
namespace {

// Simulates a set of cameras in memory behind a C-style camera interface. The calls work on one
// process-wide State under its mutex, and each camera call adds itself to the call record before
// checking its arguments, so failed calls are recorded too. A frame's path is CameraInit for a
// handle, CameraPlay, CameraSoftTrigger, CameraGetImageBuffer, CameraImageProcess and finally
// CameraReleaseImageBuffer. The functions in sim script that same State: they add cameras, queue
// frames, set failures and read back what was called.
struct OpenCamera {
    int camera = -1;  // index in the device list
    bool playing = false;
    bool triggered = false;
    unsigned isp_format = kMediaMono8;
};

// The mutex guards every other field and is not recursive, so helpers that receive a State& expect
// the caller to hold it and must not lock again. cameras and drops share one index and have to
// grow and shrink together.
struct State {
    std::mutex mutex;
    std::vector<sim::Camera> cameras;
    std::vector<int> drops;  // pending failed connection tests per camera
    int enumerate_status = kStatusOk;
    int init_status = kStatusOk;
    int play_status = kStatusOk;
    int pause_status = kStatusOk;
    std::deque<sim::Frame> queue;
    std::optional<sim::Frame> standing;
    std::map<CameraHandle, OpenCamera> handles;
    // Counts upward and is not rewound by reset(), so a handle kept from before a reset does not
    // match a newly opened camera.
    CameraHandle next_handle = 1;
    std::vector<sim::Call> calls;
    int bad_handle_calls = 0;
    // Keyed by the address of the pixel data, which is the raw pointer the caller holds and later
    // gives back.
    std::map<unsigned char*, std::unique_ptr<std::vector<unsigned char>>> buffers;
    std::map<unsigned char*, sim::Frame> buffer_frames;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
State& state() {
    static State s;
    return s;
}

void record(State& s, char const* op, std::vector<double> args) { s.calls.push_back({op, std::move(args)}); }

// The open camera of a handle, or null (counted) when the handle is not open.
OpenCamera* lookup(State& s, CameraHandle handle) {
    // The returned pointer refers into the map. Opening other handles leaves it valid; erasing
    // this one does not, so it should not outlive the lock.
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        ++s.bad_handle_calls;
        return nullptr;
    }
    return &it->second;
}

void copyText(char* out, std::size_t size, std::string const& text) {
    // Copying at most size - 1 bytes over a zeroed field keeps the text terminated: a 32-byte
    // field takes 31 characters and cuts the rest.
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

// A setter with one numeric argument: recorded, status of the handle.
int setter(char const* op, CameraHandle handle, double value) {
    // The value goes into the record only; it is neither range-checked nor stored with the camera.
    // The call is recorded before the handle is looked up, so a bad handle shows up in both the
    // record and the bad-handle count.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, op, {double(handle), value});
    return lookup(s, handle) != nullptr ? kStatusOk : kStatusBadHandle;
}

}  // namespace

int CameraSdkInit(int language) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraSdkInit", {double(language)});
    return kStatusOk;
}

int CameraEnumerateDevice(DeviceInfo* list, int* count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Recorded before *count is overwritten, so the entry shows the capacity the caller offered,
    // or -1 for a null pointer.
    record(s, "CameraEnumerateDevice", {count != nullptr ? double(*count) : -1.0});
    if (list == nullptr || count == nullptr) return kStatusFailed;
    // A scripted failure returns before the list or *count is touched.
    if (s.enumerate_status != kStatusOk) return s.enumerate_status;
    // *count is the capacity on entry and the number filled on return: room for 16 with two
    // cameras gives 2, room for 1 with three cameras gives 1.
    int const n = std::min<int>(*count, static_cast<int>(s.cameras.size()));
    for (int i = 0; i < n; ++i) {
        // Zeroing the whole record makes the text fields that are not filled below read as empty.
        std::memset(&list[i], 0, sizeof(DeviceInfo));
        copyText(list[i].port_type, sizeof(list[i].port_type), s.cameras[i].port_type);
        copyText(list[i].serial, sizeof(list[i].serial), s.cameras[i].serial);
        copyText(list[i].product, sizeof(list[i].product), "simulated MindVision camera");
    }
    *count = n;
    return n > 0 ? kStatusOk : kStatusNoDevice;
}

int CameraInit(DeviceInfo const* info, int param_mode, int team, CameraHandle* handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraInit", {double(param_mode), double(team)});
    if (info == nullptr || handle == nullptr) return kStatusFailed;
    if (s.init_status != kStatusOk) return s.init_status;
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        // The serial must match in full, but only the first three characters of the port type
        // count, so "USB2.0" also matches a "USB3.0" camera. The first match in list order wins.
        // Nothing stops a camera from being opened twice; each handle then has its own stream
        // state.
        if (std::strncmp(info->serial, s.cameras[i].serial.c_str(), sizeof(info->serial)) == 0 &&
            std::strncmp(info->port_type, s.cameras[i].port_type.c_str(), 3) == 0) {
            OpenCamera open;
            open.camera = static_cast<int>(i);
            *handle = s.next_handle++;
            s.handles[*handle] = open;
            return kStatusOk;
        }
    }
    return kStatusNoDevice;
}

int CameraGetCapability(CameraHandle handle, Capability* capability) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraGetCapability", {double(handle)});
    // The lookup runs before the null test so that a bad handle is counted even when capability is
    // null as well.
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr || capability == nullptr) return kStatusBadHandle;
    sim::Camera const& c = s.cameras[open->camera];
    capability->max_width = c.max_width;
    capability->max_height = c.max_height;
    capability->is_mono = c.mono ? 1 : 0;
    return kStatusOk;
}

// The int and unsigned arguments of these setters convert to double exactly, so a test can compare
// recorded values with ==.
int CameraSetTriggerMode(CameraHandle handle, int mode) { return setter("CameraSetTriggerMode", handle, mode); }
int CameraSetStrobeMode(CameraHandle handle, int mode) { return setter("CameraSetStrobeMode", handle, mode); }
int CameraSetStrobePolarity(CameraHandle handle, int polarity) {
    return setter("CameraSetStrobePolarity", handle, polarity);
}
int CameraSetStrobeDelayTime(CameraHandle handle, unsigned delay_us) {
    return setter("CameraSetStrobeDelayTime", handle, delay_us);
}
int CameraSetStrobePulseWidth(CameraHandle handle, unsigned width_us) {
    return setter("CameraSetStrobePulseWidth", handle, width_us);
}
int CameraSetTriggerCount(CameraHandle handle, int count) { return setter("CameraSetTriggerCount", handle, count); }
int CameraSetAeState(CameraHandle handle, int on) { return setter("CameraSetAeState", handle, on); }
int CameraSetExposureTime(CameraHandle handle, double exposure_us) {
    return setter("CameraSetExposureTime", handle, exposure_us);
}
int CameraSetAnalogGain(CameraHandle handle, int gain) { return setter("CameraSetAnalogGain", handle, gain); }

int CameraSetIspOutFormat(CameraHandle handle, unsigned format) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraSetIspOutFormat", {double(handle), double(format)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr) return kStatusBadHandle;
    // A refused format leaves the handle's previous one in force.
    if (format != kMediaMono8 && format != kMediaBgr8) return kStatusFailed;
    open->isp_format = format;
    return kStatusOk;
}

int CameraPlay(CameraHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraPlay", {double(handle)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr) return kStatusBadHandle;
    // A scripted failure leaves the playing flag as it was; CameraPause treats its own status the
    // same way.
    if (s.play_status != kStatusOk) return s.play_status;
    open->playing = true;
    return kStatusOk;
}

int CameraPause(CameraHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraPause", {double(handle)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr) return kStatusBadHandle;
    if (s.pause_status != kStatusOk) return s.pause_status;
    // A pending trigger is not cleared. CameraGetImageBuffer ignores it while paused, and it can
    // be served after the next CameraPlay.
    open->playing = false;
    return kStatusOk;
}

int CameraLoadUserData(CameraHandle handle, unsigned start, unsigned char* buffer, int length) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraLoadUserData", {double(handle), double(start), double(length)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr || buffer == nullptr || length < 0) return kStatusBadHandle;
    std::vector<unsigned char> const& data = s.cameras[open->camera].user_data;
    for (int i = 0; i < length; ++i) {
        // Bytes past the stored data read as 0. With 4 stored bytes, start 2 and length 4, the
        // buffer gets bytes 2 and 3, then two zeros.
        std::size_t const at = start + static_cast<std::size_t>(i);
        buffer[i] = at < data.size() ? data[at] : 0;
    }
    return kStatusOk;
}

int CameraConnectTest(CameraHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraConnectTest", {double(handle)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr) return kStatusBadHandle;
    // The count belongs to the camera, so two handles on one camera use it up together. After
    // dropConnection(0, 2) two tests fail and the third succeeds; the handle stays open
    // throughout.
    int& drops = s.drops[open->camera];
    if (drops > 0) {
        --drops;
        return kStatusNoDevice;
    }
    return kStatusOk;
}

int CameraUnInit(CameraHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraUnInit", {double(handle)});
    // Releasing a handle twice fails the second time and counts as a bad-handle call. Raw buffers
    // obtained through the handle stay allocated until they are released themselves.
    if (lookup(s, handle) == nullptr) return kStatusBadHandle;
    s.handles.erase(handle);
    return kStatusOk;
}

int CameraSoftTrigger(CameraHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraSoftTrigger", {double(handle)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr) return kStatusBadHandle;
    // A flag, not a counter: two triggers before a fetch yield one frame. While paused the trigger
    // is dropped, yet the call still reports success.
    if (open->playing) open->triggered = true;
    return kStatusOk;
}

int CameraGetImageBuffer(CameraHandle handle, FrameHead* head, unsigned char** raw, unsigned timeout_ms) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraGetImageBuffer", {double(handle), double(timeout_ms)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr || head == nullptr || raw == nullptr) return kStatusBadHandle;
    if (!open->playing || !open->triggered) return kStatusTimeout;
    // The trigger is spent here even if no frame is available or the frame carries an error
    // status, so each further fetch needs a new trigger.
    open->triggered = false;
    sim::Frame frame;
    if (!s.queue.empty()) {
        // Copied before the pop, which destroys the queue's element.
        frame = s.queue.front();
        s.queue.pop_front();
    } else if (s.standing) {
        frame = *s.standing;
    } else {
        return kStatusTimeout;
    }
    // A failing frame has already left the queue. head and raw stay untouched, and there is no
    // buffer to release.
    if (frame.status != kStatusOk) return frame.status;
    // Raw data is one byte per pixel whatever the output format; CameraImageProcess does the
    // expansion. The cast comes first so that the product is computed in size_t rather than int.
    auto pixels =
        std::make_unique<std::vector<unsigned char>>(static_cast<std::size_t>(frame.width) * frame.height, frame.fill);
    if (!pixels->empty()) (*pixels)[0] = frame.marker;
    // Taken before the move below. Moving the unique_ptr transfers ownership without relocating
    // the pixels, so the address stays valid as key and as result.
    unsigned char* const data = pixels->data();
    s.buffers[data] = std::move(pixels);
    s.buffer_frames[data] = frame;
    head->media_type = open->isp_format;
    head->width = frame.width;
    head->height = frame.height;
    head->exposure_us = frame.exposure_us;
    *raw = data;
    return kStatusOk;
}

int CameraImageProcess(CameraHandle handle, unsigned char* raw, unsigned char* out, FrameHead* head) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraImageProcess", {double(handle)});
    OpenCamera* open = lookup(s, handle);
    if (open == nullptr || out == nullptr || head == nullptr) return kStatusBadHandle;
    // The buffer is found by address alone, so any open handle can process it. A pointer already
    // released is not found and gives kStatusFailed.
    auto it = s.buffers.find(raw);
    if (it == s.buffers.end()) return kStatusFailed;
    std::vector<unsigned char> const& pixels = *it->second;
    // The format is the one set now, which may have changed since the frame was fetched. It also
    // decides how large out must be: width * height bytes for mono, three times that for colour.
    head->media_type = open->isp_format;
    if (open->isp_format == kMediaMono8) {
        std::memcpy(out, pixels.data(), pixels.size());
    } else {
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The grey value is repeated in all three channels: pixel 2 with value 100 fills bytes
            // 6, 7 and 8 with 100.
            out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = pixels[i];
        }
    }
    return kStatusOk;
}

int CameraReleaseImageBuffer(CameraHandle handle, unsigned char* raw) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "CameraReleaseImageBuffer", {double(handle)});
    // A buffer goes back whatever became of the handle.
    lookup(s, handle);
    s.buffer_frames.erase(raw);
    // Erasing frees the pixels, so raw must not be used afterwards. A second release finds nothing
    // and returns kStatusFailed.
    return s.buffers.erase(raw) == 1 ? kStatusOk : kStatusFailed;
}

namespace sim {

// Scripted statuses go back to kStatusOk and outstanding buffers are freed, so raw pointers from
// before the reset are dead.
void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cameras.clear();
    s.drops.clear();
    s.enumerate_status = s.init_status = s.play_status = s.pause_status = kStatusOk;
    s.queue.clear();
    s.standing.reset();
    s.handles.clear();
    s.calls.clear();
    s.bad_handle_calls = 0;
    s.buffers.clear();
    s.buffer_frames.clear();
}

int addCamera(Camera const& camera) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cameras.push_back(camera);
    // Keeps drops aligned with cameras; CameraConnectTest indexes it without a bounds check.
    s.drops.push_back(0);
    return static_cast<int>(s.cameras.size()) - 1;
}

// The status set by this and the next three setters stays in force for every later call until it
// is set again or reset() runs.
void setEnumerateStatus(int status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().enumerate_status = status;
}
void setInitStatus(int status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().init_status = status;
}
void setPlayStatus(int status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().play_status = status;
}
void setPauseStatus(int status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().pause_status = status;
}

void dropConnection(int camera, int count) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Counts add up: 2 and then 1 make three failing tests. An index outside the list is ignored.
    if (camera >= 0 && camera < static_cast<int>(state().drops.size())) state().drops[camera] += count;
}

void queueFrame(Frame const& frame) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Frames leave in the order they were queued, and the queue is shared: whichever camera
    // fetches next takes the front one.
    state().queue.push_back(frame);
}

void setStandingFrame(std::optional<Frame> frame) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The standing frame is not used up by a fetch; std::nullopt removes it.
    state().standing = std::move(frame);
}

std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The copy is made while the lock is held, so later calls do not alter what the caller
    // received.
    return state().calls;
}

std::vector<Call> calls(std::string const& op) {
    std::lock_guard<std::mutex> lock(state().mutex);
    std::vector<Call> out;
    // Matches come back in call order, and an exact name is needed.
    for (Call const& c : state().calls) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

void clearCalls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Only the record is emptied; the bad-handle count keeps running until reset().
    state().calls.clear();
}

int badHandleCalls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().bad_handle_calls;
}

int outstandingBuffers() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(state().buffers.size());
}

int openHandles() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(state().handles.size());
}

}  // namespace sim
}  // namespace mvsdk
