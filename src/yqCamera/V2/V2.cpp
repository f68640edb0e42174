// V2: opening and closing the MIPI camera, the V4L2 capture steps, and the frame path.
#include "yqCamera/V2/V2.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace mipi {

namespace {

// The size requested from the device. GetImage relies on it for its size check and for choosing
// how to scale.
constexpr std::uint32_t kFrameWidth = 1920;
constexpr std::uint32_t kFrameHeight = 1080;
constexpr int kOutWidth = 1280;
// 1920 x 1080 shrinks by 1.5 to 1280 x 720, which keeps the proportions; the other 304 of the 1024
// output rows are black.
constexpr int kOutScaledHeight = 720;
constexpr int kOutHeight = 1024;
// The capture driver's private request 1: the capture mode, one int written.
constexpr unsigned long kVidiocCaptureMode = _IOW('V', BASE_VIDIOC_PRIVATE + 1, int);
constexpr int kRawFrameFiles = 50;

// The automatic exposure's fixed arguments.
constexpr float kExposureStep = 0.5f;
constexpr int kBrightPercent = 50;
// In microseconds. One second comes to 34090 exposure lines by ExposureLines, which still fits its
// 16 bits.
constexpr float kMaxShutter = 1000000.0f;
constexpr float kMinShutter = 1.0f;
constexpr float kMaxGain = 600.0f;
constexpr float kMinGain = 100.0f;
// This selects index 230 of the 256 sorted block means, so about a tenth of the blocks may be
// brighter than the one steered to the target.
constexpr int kPercentile = 90;

bool IsMultiPlanar(std::uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }

// float to unsigned, fraction dropped; out-of-range values are held at the ends instead of being
// undefined.
std::uint32_t ToUnsigned(float v) {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0.
    if (!(v > 0.0f)) return 0;
    // 4294967040 is the largest float below 2 to the power of 32; the next one up would no longer
    // fit the conversion.
    if (v >= 4294967040.0f) return 4294967040u;
    return static_cast<std::uint32_t>(v);
}

// The lambda captures nothing, so the sink doesn't depend on the lifetime of any driver.
LogSink BusLog() {
    return [](common::LogLevel level, std::string const& text) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                           std::string("camera"), level, text);
    };
}

}  // namespace

V2::V2(camera::CameraParams const& params) : V2(params, LoadV2Settings(), V2Devices{}) {}

// The prefixed sink captures this and looks up devices_.log only when it is called, so the PWM
// objects built here also reach the default sink that is filled in below.
V2::V2(camera::CameraParams const& params, V2Settings settings, V2Devices devices)
    : RGBImageGrabber(params),
      settings_(std::move(settings)),
      devices_(std::move(devices)),
      prefixed_log_([this](common::LogLevel level, std::string const& text) { Log(level, text); }),
      trigger_pwm_(settings_.pwm_root, settings_.trigger_pwm_chip, settings_.trigger_pwm_channel, prefixed_log_),
      vld_pwm_(settings_.pwm_root, settings_.vld_pwm_chip, settings_.vld_pwm_channel, prefixed_log_) {
    // Each device the caller left empty gets its real implementation. This has to be finished
    // before OpenV2, which uses them.
    if (!devices_.video) devices_.video = VideoDeviceIo::System();
    if (!devices_.make_gpio) {
        devices_.make_gpio = [](std::string const& chip, unsigned line) {
            return MakeGpiodLine(chip, line, "yqCamera");
        };
    }
    if (!devices_.wall_ms) devices_.wall_ms = [] { return common::get_cur_ts(); };
    if (!devices_.log) devices_.log = BusLog();
    // A failed opening is only logged. The object then stays closed, GetImage returns empty
    // matrices, and a later Open tries again.
    OpenV2();
}

V2::~V2() {
    // DeinitV4l2 locks device_mutex_ itself, and a std::mutex must not be locked twice by one
    // thread, so the lock below is taken only afterwards.
    DeinitV4l2();
    std::lock_guard<std::mutex> lock(device_mutex_);
    sensor_info_.reset();
}

// The constructor has already tried to open the device, so the first call normally finds it open
// and changes nothing.
void V2::Open() { OpenV2(); }

void V2::Close() { DeinitV4l2(); }

std::uint32_t V2::Shutter() const {
    std::lock_guard<std::mutex> lock(device_mutex_);
    return shutter_;
}

std::uint32_t V2::Gain() const {
    std::lock_guard<std::mutex> lock(device_mutex_);
    return gain_;
}

// The caller shares ownership, so the structure outlives a reopening that replaces it. After a
// Close its descriptors are -1 and its buffers pointer is null.
std::shared_ptr<V4L2SensorInfo> V2::SensorInfo() const {
    std::lock_guard<std::mutex> lock(device_mutex_);
    return sensor_info_;
}

// Takes no lock, so it can be called with device_mutex_ held, as most of the capture steps do.
void V2::Log(common::LogLevel level, std::string const& text) const {
    devices_.log(level, "Location " + std::to_string(params_.device_params.location) + ". " + text);
}

// std::perror reads errno, so this has to follow the failed call directly, before anything that
// could change errno.
void V2::Perror(char const* text) const { std::perror(text); }

void V2::OpenV2() {
    // Raised before blocking on the mutex: GetImage holds that mutex while it waits for a frame,
    // and WaitFrame gives up as soon as it sees the counter above zero. Without it, an Open or
    // Close could wait for the whole dequeue time-out.
    waiting_for_lock_.fetch_add(1);
    std::lock_guard<std::mutex> lock(device_mutex_);
    waiting_for_lock_.fetch_sub(1);
    if (is_opened_.load()) return;
    if (InitV4l2()) {
        is_opened_.store(true);
    } else {
        Log(common::info, "InitV4l2 fail.\n");
    }
}

// Called with device_mutex_ held. The new state is built in a local structure and becomes
// sensor_info_ only at the end, so a failed opening leaves the previous sensor_info_ and session_
// untouched.
bool V2::InitV4l2() {
    auto info = std::make_shared<V4L2SensorInfo>();
    video_fd_ = devices_.video->Open(settings_.video_device);
    if (video_fd_ < 0) {
        Log(common::error, "cannot open the capture device " + settings_.video_device + ": " + std::strerror(errno));
        Log(common::info, "open error.\n");
        return false;
    }
    subdev_fd_ = devices_.video->Open(settings_.sub_device);
    if (subdev_fd_ < 0) {
        Log(common::error, "cannot open the sensor sub-device " + settings_.sub_device + ": " + std::strerror(errno));
        Log(common::info, "open error.\n");
        // ReleaseDevices closes what the structure names, so the descriptor has to be stored there
        // first.
        info->fd = video_fd_;
        ReleaseDevices(info.get());
        return false;
    }
    info->fd = video_fd_;
    info->subdev_fd = subdev_fd_;
    info->width = kFrameWidth;
    info->height = kFrameHeight;
    // One byte per pixel, which is why GetImage reckons a frame as width times height bytes.
    info->pixelformat = V4L2_PIX_FMT_GREY;
    info->memory = V4L2_MEMORY_MMAP;

    // What the board's capture driver makes of the mode is its own affair; its answer does not matter.
    sensor_xioctl(info->fd, kVidiocCaptureMode, &capture_mode_);
    // A failed query leaves `type` 0, and the format step fails on it.
    sensor_query_capability(info.get());
    char const* failed = nullptr;
    // The steps depend on each other in this order, and the first failure ends the chain.
    // ReleaseDevices then also undoes a buffer step that stopped halfway.
    if (sensor_getFmt(info.get()) == -1) {
        failed = "sensor_getFmt fail.\n";
    } else if (sensor_setFmt(info.get()) == -1) {
        failed = "sensor_setFmt fail.\n";
    } else if (sensor_reqBuffer(info.get()) == -1) {
        failed = "sensor_reqBuffer fail.\n";
    }
    if (failed != nullptr) {
        Log(common::info, failed);
        ReleaseDevices(info.get());
        return false;
    }
    // The buffers are queued and the stream is requested before the trigger output is enabled, so
    // they are in place when the first triggered frame arrives.
    sensor_start_capturing(info.get());

    // Every opening writes all its PWM values, whatever an earlier opening left.
    trigger_pwm_.Forget();
    vld_pwm_.Forget();
    sensor_sc2210_trig_export_pwm();
    sensor_sc2210_vld_export_pwm();
    // The trigger period is fixed at 50050052 ns by kTriggerPeriodNs, so the 20 here doesn't set
    // the exact rate.
    sensor_sc2210_set_fps(20);
    sensor_sc2210_vld_set_fps(33000);
    // 10000 microseconds are 340 exposure lines (340.9 with the fraction dropped). shutter_
    // records the same value as the starting point for the automatic exposure.
    sensor_sc2210_set_integration(info.get(), 10000);
    shutter_ = 10000;
    gain_ = 1;
    // The sensor call takes the gain times 1000, so this matches gain_ = 1; GetImage uses the same
    // scale.
    sensor_sc2210_set_gain(info.get(), 1000);
    sensor_sc2210_vld_set_integration(10);
    // The outputs are switched on only after their periods and pulse widths have been set.
    sensor_sc2210_trig_enable_pwm();
    sensor_sc2210_vld_enable_pwm();
    sensor_sc2210_vld_enable(1);

    // Numbers the successful openings. GetImage compares it to tell whether the device it took a
    // frame from is still the one that is open.
    ++session_;
    sensor_info_ = std::move(info);
    return true;
}

// Can be called on a half-finished opening and more than once: null buffers and negative
// descriptors are skipped, and both are reset here. Mappings go before the descriptors they came
// from.
void V2::ReleaseDevices(V4L2SensorInfo* info) {
    if (info->buffers != nullptr) sensor_releaseBuffer(info);
    if (info->fd >= 0) devices_.video->Close(info->fd);
    if (info->subdev_fd >= 0) devices_.video->Close(info->subdev_fd);
    info->fd = -1;
    info->subdev_fd = -1;
    video_fd_ = -1;
    subdev_fd_ = -1;
}

void V2::DeinitV4l2() {
    waiting_for_lock_.fetch_add(1);
    std::lock_guard<std::mutex> lock(device_mutex_);
    waiting_for_lock_.fetch_sub(1);
    // Covers a Close without an Open and the destructor after a Close. When the flag is set,
    // sensor_info_ is never null, because InitV4l2 stores it before returning true.
    if (!is_opened_.load()) return;
    V4L2SensorInfo* info = sensor_info_.get();
    sensor_sc2210_vld_enable(0);
    // Streaming has to end before ReleaseDevices unmaps the buffers, since until then the device
    // may still be filling them.
    sensor_stop_capturing(info);
    sensor_sc2210_trig_disable_pwm();
    sensor_sc2210_vld_disable_pwm();
    ReleaseDevices(info);
    // sensor_info_ is kept, so SensorInfo still returns the closed structure until the next
    // opening or the destructor.
    is_opened_.store(false);
}

int V2::sensor_xioctl(int fd, unsigned long request, void* arg) {
    int r;
    // A signal can interrupt the request before it has done its work; it is then simply repeated.
    // Every other error goes back to the caller with errno intact.
    do {
        r = devices_.video->Request(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

int V2::sensor_query_capability(V4L2SensorInfo* info) {
    if (sensor_xioctl(info->fd, VIDIOC_QUERYCAP, &info->cap) < 0) {
        Perror("sensor VIDIOC_QUERYCAP");
        return -1;
    }
    v4l2_capability const& cap = info->cap;
    // The capability strings are fixed-size arrays, so the length is bounded by the array in case
    // no terminator is found.
    auto text = [](std::uint8_t const* s, std::size_t n) {
        return std::string(reinterpret_cast<char const*>(s), strnlen(reinterpret_cast<char const*>(s), n));
    };
    std::ostringstream line;
    // The version packs three numbers into its low three bytes: 0x050A00 prints as 5.10.0.
    line << "Driver Name:" << text(cap.driver, sizeof cap.driver) << "\nCard Name:" << text(cap.card, sizeof cap.card)
         << "\nBus info:" << text(cap.bus_info, sizeof cap.bus_info)
         << "\nDriver Version:" << ((cap.version >> 16) & 0xFF) << "." << ((cap.version >> 8) & 0xFF) << "."
         << (cap.version & 0xFF) << "\nAll Caps:0x" << std::hex << cap.capabilities << "\nDev Caps:0x"
         << cap.device_caps << "\n";
    Log(common::info, line.str());
    Log(common::info, "capabilities:" + std::to_string(cap.capabilities));
    Log(common::info, "device_caps:" + std::to_string(cap.device_caps));
    if ((cap.capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) == 0) {
        Log(common::info, "is not a video capture device, capabilities: " + std::to_string(cap.capabilities));
        return -1;
    }
    if ((cap.capabilities & V4L2_CAP_STREAMING) == 0) {
        Log(common::info, "does not support streaming i/o\n");
        return -1;
    }
    // The single-planar interface wins when the device reports both. This type then decides in
    // every later step whether the plane array is needed.
    info->type = (cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) != 0 ? V4L2_BUF_TYPE_VIDEO_CAPTURE
                                                                  : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    return 0;
}

// The format read here is only logged, but a failure still ends the opening.
int V2::sensor_getFmt(V4L2SensorInfo* info) {
    v4l2_format fmt{};
    fmt.type = info->type;
    if (sensor_xioctl(info->fd, VIDIOC_G_FMT, &fmt) < 0) {
        Perror("sensor VIDIOC_G_FMT");
        return -1;
    }
    std::uint32_t width, height, pixelformat, field;
    // The format is a union whose two layouts differ, so only the member that belongs to the
    // buffer type may be read.
    if (IsMultiPlanar(info->type)) {
        width = fmt.fmt.pix_mp.width;
        height = fmt.fmt.pix_mp.height;
        pixelformat = fmt.fmt.pix_mp.pixelformat;
        field = fmt.fmt.pix_mp.field;
    } else {
        width = fmt.fmt.pix.width;
        height = fmt.fmt.pix.height;
        pixelformat = fmt.fmt.pix.pixelformat;
        field = fmt.fmt.pix.field;
    }
    std::string fourcc;
    // The code holds its first character in the lowest byte: 0x59455247 gives 'G', 'R', 'E', 'Y'.
    for (int i = 0; i < 4; ++i) fourcc += static_cast<char>((pixelformat >> (8 * i)) & 0xFF);
    Log(common::info, "Current data format information:\n\twidth:" + std::to_string(width) +
                          "\n\theight:" + std::to_string(height) + "\n\tpixelformat = '" + fourcc +
                          "\n\tfield:" + std::to_string(field));
    return 0;
}

int V2::sensor_setFmt(V4L2SensorInfo* info) {
    v4l2_format fmt{};
    if ((info->cap.capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0) {
        fmt.type = info->type;
        if (IsMultiPlanar(info->type)) {
            fmt.fmt.pix_mp.width = info->width;
            fmt.fmt.pix_mp.height = info->height;
            fmt.fmt.pix_mp.pixelformat = info->pixelformat;
        } else {
            fmt.fmt.pix.width = info->width;
            fmt.fmt.pix.height = info->height;
            fmt.fmt.pix.pixelformat = info->pixelformat;
        }
    }
    // The request may succeed with a size the device has adjusted. The answer isn't read back and
    // info keeps the requested size, so GetImage checks each buffer's length against it.
    if (sensor_xioctl(info->fd, VIDIOC_S_FMT, &fmt) < 0) {
        Perror("sensor VIDIOC_S_FMT");
        return -1;
    }
    return 0;
}

int V2::sensor_reqBuffer(V4L2SensorInfo* info) {
    v4l2_requestbuffers req{};
    // The device may grant another number. With fewer, VIDIOC_QUERYBUF fails at the first missing
    // index and so does the opening.
    req.count = kBufferCount;
    req.type = info->type;
    req.memory = info->memory;
    if (sensor_xioctl(info->fd, VIDIOC_REQBUFS, &req) < 0) {
        Perror("sensor VIDIOC_REQBUFS");
        return -1;
    }
    // The trailing parentheses zero the entries, so that sensor_releaseBuffer can tell mapped
    // buffers from those never reached. nothrow makes a failed allocation return null for the test
    // below.
    info->buffers = new (std::nothrow) V4L2Buffer[kBufferCount]();
    if (info->buffers == nullptr) {
        Log(common::info, "sensor buffer malloc fail.\n");
        return -1;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES]{};
        buf.index = static_cast<std::uint32_t>(i);
        buf.type = info->type;
        buf.memory = info->memory;
        if (IsMultiPlanar(info->type)) {
            // The multi-planar interface returns lengths and offsets through a caller's array;
            // length is then the number of its entries, not bytes. Grey frames use one plane.
            buf.m.planes = planes;
            buf.length = 1;
        }
        // Buffers mapped so far stay recorded in info; the caller's ReleaseDevices unmaps them.
        if (sensor_xioctl(info->fd, VIDIOC_QUERYBUF, &buf) < 0) return -1;
        bool const mp = IsMultiPlanar(info->type);
        std::uint32_t const length = mp ? planes[0].length : buf.length;
        std::int64_t const offset = mp ? planes[0].m.mem_offset : buf.m.offset;
        void* start = devices_.video->Map(length, info->fd, offset);
        if (start == nullptr) {
            Log(common::info, "mmap fail.");
            return -1;
        }
        info->buffers[i].start = start;
        info->buffers[i].length = static_cast<int>(length);
    }
    return 0;
}

int V2::sensor_start_capturing(V4L2SensorInfo* info) {
    for (int i = 0; i < kBufferCount; ++i) {
        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES]{};
        buf.index = static_cast<std::uint32_t>(i);
        buf.type = info->type;
        buf.memory = info->memory;
        if (IsMultiPlanar(info->type)) {
            buf.m.planes = planes;
            buf.length = 1;
        }
        // A buffer that can't be queued is logged and the others still go in.
        if (sensor_xioctl(info->fd, VIDIOC_QBUF, &buf) < 0) Log(common::info, "sensor start VIDIOC_QBUF fail.");
    }
    int type = static_cast<int>(info->type);
    if (sensor_xioctl(info->fd, VIDIOC_STREAMON, &type) < 0) {
        Log(common::info, "sensor start fail.\n");
        return -1;
    }
    return 0;
}

void V2::sensor_stop_capturing(V4L2SensorInfo* info) {
    int type = static_cast<int>(info->type);
    if (sensor_xioctl(info->fd, VIDIOC_STREAMOFF, &type) < 0) Log(common::info, "sensor stop fail.\n");
}

// Returns 1 when a frame is ready, 0 on time-out or when an Open or Close wants the device, and -1
// on a poll error.
int V2::WaitFrame(int fd) {
    int const slice = settings_.poll_slice_ms > 0 ? settings_.poll_slice_ms : 20;
    int waited = 0;
    while (waited < settings_.dequeue_timeout_ms) {
        if (waiting_for_lock_.load() > 0) return 0;
        // The last slice is cut to what remains: a time-out of 50 with slices of 20 polls for 20,
        // 20 and 10 ms. The short slices bound how long a waiting Open or Close is held up.
        int const r = devices_.video->Poll(fd, std::min(slice, settings_.dequeue_timeout_ms - waited));
        if (r > 0) return 1;
        // An interrupted poll isn't an error, but it counts as a full slice below, so repeated
        // signals can't keep the loop running forever.
        if (r < 0 && errno != EINTR) return -1;
        waited += slice;
    }
    return 0;
}

// On success the buffer belongs to the caller, who must give it back with sensor_queue_buffer;
// until then the device can't fill it.
int V2::sensor_capture_stream(V4L2SensorInfo* info, int* index, std::uint32_t* size) {
    if (WaitFrame(info->fd) <= 0) return -1;
    v4l2_buffer buf{};
    v4l2_plane planes[VIDEO_MAX_PLANES]{};
    buf.type = info->type;
    buf.memory = info->memory;
    if (IsMultiPlanar(info->type)) {
        buf.m.planes = planes;
        buf.length = 1;
    }
    if (sensor_xioctl(info->fd, VIDIOC_DQBUF, &buf) < 0) return -1;
    // With planes, the byte count is in the plane entry instead of the buffer itself.
    std::uint32_t const used = IsMultiPlanar(info->type) ? planes[0].bytesused : buf.bytesused;
    Log(common::info, "bytesused:" + std::to_string(used) + "\n");
    if (settings_.save_raw_frames && buf.index < static_cast<std::uint32_t>(kBufferCount)) {
        V4L2Buffer const& b = info->buffers[buf.index];
        // The reported count is held to the mapped length, so the write never reads beyond the
        // mapping.
        std::uint32_t const n =
            used <= static_cast<std::uint32_t>(b.length) ? used : static_cast<std::uint32_t>(b.length);
        sensor_save_img(b.start, n, 0);
    }
    if (index != nullptr) *index = static_cast<int>(buf.index);
    if (size != nullptr) *size = used;
    return 0;
}

// A buffer that fails to go back is out of the rotation until the stream is set up again.
int V2::sensor_queue_buffer(V4L2SensorInfo* info, int index) {
    v4l2_buffer buf{};
    v4l2_plane planes[VIDEO_MAX_PLANES]{};
    buf.index = static_cast<std::uint32_t>(index);
    buf.type = info->type;
    buf.memory = info->memory;
    if (IsMultiPlanar(info->type)) {
        buf.m.planes = planes;
        buf.length = 1;
    }
    if (sensor_xioctl(info->fd, VIDIOC_QBUF, &buf) < 0) {
        Log(common::info, "sensor queue VIDIOC_QBUF fail.");
        return -1;
    }
    return 0;
}

void V2::sensor_releaseBuffer(V4L2SensorInfo* info) {
    for (int i = 0; i < kBufferCount; ++i) {
        // After an opening that failed midway, the later entries are still null and have nothing
        // to unmap.
        if (info->buffers[i].start != nullptr) {
            devices_.video->Unmap(info->buffers[i].start, static_cast<std::size_t>(info->buffers[i].length));
        }
    }
    delete[] info->buffers;
    info->buffers = nullptr;
}

void V2::sensor_save_img(void* data, std::uint32_t length, int number) {
    // Process-wide: the first 50 frames of the process, whichever driver took them.
    static std::atomic<int> count{0};
    int n = count.load();
    // Claims number n atomically, so two drivers never write the same file. When another thread
    // gets in first, the exchange reloads n and the limit is tested again.
    do {
        if (n >= kRawFrameFiles) return;
    } while (!count.compare_exchange_weak(n, n + 1));
    char name[64];
    // Number 0 and count 7 give gray0_007.bin.
    std::snprintf(name, sizeof name, "gray%d_%03d.bin", number, n);
    std::string folder = settings_.raw_frame_folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string const path = folder + name;
    bool ok = false;
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // A short write counts as a failure, just like an error.
        ok = ::write(fd, data, length) == static_cast<ssize_t>(length);
        // close stands before the && so that the descriptor is closed even after a failed write.
        ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
        // The same name is tried with the next frame.
        int expected = n + 1;
        // The number is given back only if no other thread has claimed a later one since;
        // otherwise it stays used.
        count.compare_exchange_strong(expected, n);
    }
}

cv::Mat V2::GetImage(unsigned long& timestamp) {
    // An Open or Close is waiting: let it have the device first.
    if (waiting_for_lock_.load() > 0) return cv::Mat();
    // Guards frame_ and scaled_, which are reused between calls, for the whole method. It is taken
    // before device_mutex_; Open and Close never take it, so the computing further down doesn't
    // hold them up.
    std::lock_guard<std::mutex> frame_lock(frame_mutex_);
    std::uint64_t session = 0;
    float shutter = 0.0f;
    float gain = 0.0f;
    {
        std::lock_guard<std::mutex> lock(device_mutex_);
        if (!is_opened_.load()) {
            Log(common::info, "camera is not opened.\n");
            return cv::Mat();
        }
        V4L2SensorInfo* info = sensor_info_.get();
        int index = -1;
        std::uint32_t size = 0;
        // The wait for a frame happens with device_mutex_ held, so that no Close can unmap the
        // buffers meanwhile.
        if (sensor_capture_stream(info, &index, &size) < 0) {
            Log(common::info, "capture stream fail.\n");
            return cv::Mat();
        }
        if (index < 0 || index >= kBufferCount) {
            Log(common::info, "invalid buffer index.\n");
            return cv::Mat();
        }
        V4L2Buffer const& buffer = info->buffers[index];
        // 1920 * 1080 = 2073600 bytes.
        std::size_t const need = static_cast<std::size_t>(info->width) * info->height;
        if (buffer.start == nullptr || static_cast<std::size_t>(buffer.length) < need) {
            // A device that adjusted the format maps less than a full frame; never read past it.
            Log(common::error, "frame buffer of " + std::to_string(buffer.length) + " bytes is smaller than a " +
                                   std::to_string(info->width) + " x " + std::to_string(info->height) + " frame");
            // The frame is refused, but its buffer still has to go back, or the device would run
            // out of buffers.
            sensor_queue_buffer(info, index);
            return cv::Mat();
        }
        // The one copy; the buffer goes back to the device before anything else is done with the frame.
        cv::Mat(static_cast<int>(info->height), static_cast<int>(info->width), CV_8UC1, buffer.start).copyTo(frame_);
        sensor_queue_buffer(info, index);
        // The session and exposure values are copied under the lock, so that the calculation below
        // can run without it.
        session = session_;
        shutter = static_cast<float>(shutter_);
        gain = static_cast<float>(gain_);
    }
    // Taken before the exposure step and the scaling, so their duration doesn't enter the time
    // stamp.
    std::uint64_t const now = devices_.wall_ms();

    float new_shutter = shutter;
    float new_gain = gain;
    if (AutoExposure(frame_, shutter, gain, kExposureStep, kBrightPercent, kMaxShutter, kMinShutter, kMaxGain, kMinGain,
                     &new_shutter, &new_gain, kPercentile) == kExposureOk) {
        std::lock_guard<std::mutex> lock(device_mutex_);
        // A Close (and perhaps a new opening) came meanwhile: this frame's step belongs to no device.
        if (is_opened_.load() && session_ == session) {
            // Also sent when the step changed nothing, since the result inside the dead band is
            // kExposureOk with the old values.
            sensor_sc2210_set_integration(sensor_info_.get(), ToUnsigned(new_shutter));
            sensor_sc2210_set_gain(sensor_info_.get(), ToUnsigned(new_gain * 1000.0f));
            // The stored values lose their fraction: a new gain of 130.5 goes to the sensor as
            // 130500, and the next step starts from 130.
            shutter_ = ToUnsigned(new_shutter);
            gain_ = ToUnsigned(new_gain);
        }
    }

    // Only the image handed on is new per frame (its receivers keep it); the copy and the scaled frame
    // reuse their buffers, so a frame costs no fresh pages beyond the one it publishes.
    cv::Mat out;
    if (frame_.cols != static_cast<int>(kFrameWidth)) {
        out = frame_.clone();
        if (params_.is_cam_transpose) {
            cv::Mat turned;
            cv::rotate(out, turned, cv::ROTATE_90_CLOCKWISE);
            out = turned;
        }
    } else if (!params_.is_cam_transpose) {
        out = cv::Mat::zeros(kOutHeight, kOutWidth, CV_8UC1);
        cv::Mat top = out(cv::Rect(0, 0, kOutWidth, kOutScaledHeight));
        // `top` is a view into `out` that already has the target size and type, so resize writes
        // straight into it and leaves the rows below black.
        cv::resize(frame_, top, top.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        // The padded 1280 x 1024 image turned 90 degrees clockwise: its black rows 720 to 1023 become the
        // left columns 0 to 303, the scaled frame, turned, the columns from 304 on.
        cv::resize(frame_, scaled_, cv::Size(kOutWidth, kOutScaledHeight), 0, 0, cv::INTER_LINEAR);
        // 1280 rows by 1024 columns, not initialised; the black strip of 304 columns and the
        // turned picture of 720 together cover every pixel.
        out = cv::Mat(kOutWidth, kOutHeight, CV_8UC1);
        int const black = kOutHeight - kOutScaledHeight;
        out(cv::Rect(0, 0, black, kOutWidth)).setTo(0);
        cv::Mat right = out(cv::Rect(black, 0, kOutScaledHeight, kOutWidth));
        cv::rotate(scaled_, right, cv::ROTATE_90_CLOCKWISE);
    }
    // Written only on success; every return of an empty matrix leaves the caller's value as it
    // was.
    timestamp = now;
    return out;
}

YQ_STATE V2::AutoExposure(cv::Mat image, float cur_shutter, float cur_gain, float step, int bright_percent,
                          float max_shutter, float min_shutter, float max_gain, float min_gain, float* out_shutter,
                          float* out_gain, int percentile) {
    // The qualified name is needed, because inside the class plain AutoExposure means this member.
    // GetImage comes through here too, so its steps are logged with the location prefix.
    return mipi::AutoExposure(std::move(image), cur_shutter, cur_gain, step, bright_percent, max_shutter, min_shutter,
                              max_gain, min_gain, out_shutter, out_gain, percentile, prefixed_log_);
}

}  // namespace mipi
