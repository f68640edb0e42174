// The simulated floor-code cameras: devices by address, intrinsics texts, pictures and the call record.
#include "floorlens/floorlens.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "floorlens/floorlens_sim.h"

namespace floorlens {

struct FloorlensDevice {
    std::string ip;
};

namespace {

struct Camera {
    std::string text;
    int result = 1;
};

// Every field is read and written with mutex held. Devices and pixel buffers sit behind
// unique_ptr, so the raw pointers given to callers stay valid when the containers grow.
struct State {
    std::mutex mutex;
    std::map<std::string, Camera> cameras;
    std::deque<sim::Picture> pictures;
    std::vector<std::unique_ptr<FloorlensDevice>> open;
    std::map<unsigned char*, std::unique_ptr<std::vector<unsigned char>>> buffers;
    std::vector<sim::Call> calls;
};

State& state() {
    static State s;
    return s;
}

// The caller holds the lock. Only pointer values are compared, so a null or closed device is
// turned down without being read.
bool known(State const& s, FloorlensDevice const* device) {
    return std::any_of(s.open.begin(), s.open.end(), [device](auto const& d) { return d.get() == device; });
}

// The call is recorded before the device is checked, so calls that return -1 show up in the record
// too.
int simple(char const* op, FloorlensDevice* device, std::vector<long long> args) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({op, std::move(args)});
    return known(s, device) ? 0 : -1;
}

}  // namespace

FloorlensDevice* Floorlens_OpenDevice(char const* ip) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({"Floorlens_OpenDevice", {}});
    // Null has to be ruled out first, as count() builds a std::string from ip.
    if (ip == nullptr || s.cameras.count(ip) == 0) return nullptr;
    s.open.push_back(std::make_unique<FloorlensDevice>(FloorlensDevice{ip}));
    return s.open.back().get();
}

int Floorlens_SetIsoGain(FloorlensDevice* device, int gain) { return simple("Floorlens_SetIsoGain", device, {gain}); }
int Floorlens_SetExposureTime(FloorlensDevice* device, int exposure) {
    return simple("Floorlens_SetExposureTime", device, {exposure});
}
int Floorlens_StartCapture(FloorlensDevice* device) { return simple("Floorlens_StartCapture", device, {}); }
int Floorlens_StopCapture(FloorlensDevice* device) { return simple("Floorlens_StopCapture", device, {}); }
int Floorlens_CtrlLed(FloorlensDevice* device, int brightness) {
    return simple("Floorlens_CtrlLed", device, {brightness});
}

int Floorlens_GetIntrinsics(FloorlensDevice* device, char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({"Floorlens_GetIntrinsics", {}});
    if (!known(s, device) || text == nullptr) return -1;
    // The entry exists: a device opens only for a listed address, and only reset() removes
    // cameras, together with the devices.
    Camera const& c = s.cameras[device->ip];
    if (c.result < 1) return c.result;
    // One byte is kept for the zero: a text of 600 characters is cut to 511, and the zero lands at
    // index 511, the last of the 512.
    std::size_t const n = std::min(c.text.size(), kIntrinsicsTextSize - 1);
    std::memcpy(text, c.text.data(), n);
    text[n] = '\0';
    return c.result;
}

int Floorlens_GetOnePicture(FloorlensDevice* device, int wait, FloorlensPicture* picture) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({"Floorlens_GetOnePicture", {wait}});
    // Turned down before the queue is touched, so a bad call uses up no picture.
    if (!known(s, device) || picture == nullptr) return -1;
    if (s.pictures.empty()) return kErrorTimeout;
    // One queue serves all devices, and a scripted error uses up its entry like a picture does.
    sim::Picture const p = s.pictures.front();
    s.pictures.pop_front();
    if (p.result != 0) return p.result;
    std::size_t const size = static_cast<std::size_t>(p.width) * p.height;
    auto pixels = std::make_unique<std::vector<unsigned char>>(size, p.fill);
    // The pixel-format text lives in the same allocation, behind the pixels.
    pixels->insert(pixels->end(), p.format.begin(), p.format.end());
    pixels->push_back('\0');
    std::memset(picture, 0, sizeof(*picture));
    // Taken only after the last push_back, since growing the vector can move its storage. At 1280
    // x 1024 the format text starts at offset 1310720.
    picture->pixels = pixels->data();
    picture->pixel_format = reinterpret_cast<char const*>(pixels->data() + size);
    picture->width = p.width;
    picture->height = p.height;
    picture->payload_size = p.payload_size != 0 ? p.payload_size : size;
    picture->index = p.index;
    // The key is the pointer the caller now holds; moving the unique_ptr leaves the vector's
    // storage where it is.
    s.buffers[pixels->data()] = std::move(pixels);
    return 0;
}

int Floorlens_ReleasePicture(FloorlensDevice* device, FloorlensPicture* picture) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({"Floorlens_ReleasePicture", {}});
    if (!known(s, device) || picture == nullptr) return -1;
    // Frees pixels and format text together. erase() returns 0 for an unknown key, so a second
    // release of the same picture gives -1.
    return s.buffers.erase(picture->pixels) == 1 ? 0 : -1;
}

// Pictures still held outlive the device: their buffers stay until they are released through an
// open device or reset() runs.
int Floorlens_CloseDevice(FloorlensDevice* device) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back({"Floorlens_CloseDevice", {}});
    auto it = std::find_if(s.open.begin(), s.open.end(), [device](auto const& d) { return d.get() == device; });
    if (it == s.open.end()) return -1;
    s.open.erase(it);
    return 0;
}

namespace sim {

// Frees devices and pixel buffers too, so pointers taken from earlier calls must not be read
// afterwards.
void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cameras.clear();
    s.pictures.clear();
    s.open.clear();
    s.buffers.clear();
    s.calls.clear();
}

void addCamera(std::string const& ip, std::string const& intrinsics_text, int intrinsics_result) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().cameras[ip] = Camera{intrinsics_text, intrinsics_result};
}

void queuePicture(Picture const& picture) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().pictures.push_back(picture);
}

std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls;
}

// Filters under its own lock instead of going through calls(), which would lock the same
// non-recursive mutex again.
std::vector<Call> calls(std::string const& op) {
    std::lock_guard<std::mutex> lock(state().mutex);
    std::vector<Call> out;
    for (auto const& c : state().calls) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

int outstandingPictures() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(state().buffers.size());
}

int openDevices() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(state().open.size());
}

}  // namespace sim
}  // namespace floorlens
