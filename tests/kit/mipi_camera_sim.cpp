// testkit MIPI camera: the fake capture device and sub-device, the PWM tree and the recording GPIO line.
#include "kit/mipi_camera_sim.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace testkit {

namespace {

constexpr std::int64_t kOffsetStep = 1 << 24;  // the mapping offset of buffer i is i * kOffsetStep
// VIDIOC_REQBUFS grants this many for any non-zero request, so the caller has to go by the count
// written back.
constexpr int kBuffers = 4;
constexpr unsigned long kPrivateCaptureMode = 0x400456C1UL;

// The last byte is never written, so the text ends in a zero only because VIDIOC_QUERYCAP clears
// the structure first.
void SetText(std::uint8_t* dst, std::size_t size, char const* text) {
    std::strncpy(reinterpret_cast<char*>(dst), text, size - 1);
}

}  // namespace

// The paths are only compared as strings in Open; no device node is touched, and handles are
// numbers from a counter. One mutex guards the state, methods ending in Locked expect it held, and
// changed_ wakes the waits in Poll and WaitForPoller.
FakeMipiDevices::FakeMipiDevices(std::string capture_path, std::string subdev_path)
    : capture_path_(std::move(capture_path)), subdev_path_(std::move(subdev_path)) {}

FakeMipiDevices::~FakeMipiDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    FreeBuffersLocked();
}

// The mode decides which buffer type later requests must carry, so set it before the driver
// starts: a switch midway makes its next typed request fail with EINVAL.
void FakeMipiDevices::SetMultiPlanar(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_planar_ = on;
}

// The flag is kept apart from the value so that a test can report no capabilities at all; without
// it the default for the planar mode is reported.
void FakeMipiDevices::SetCapabilities(std::uint32_t caps) {
    std::lock_guard<std::mutex> lock(mutex_);
    caps_ = caps;
    caps_set_ = true;
}

// Takes effect at the next VIDIOC_REQBUFS; buffers already made keep their length.
void FakeMipiDevices::SetBufferLength(std::uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_length_ = bytes;
}

// A value of zero or more replaces the index that a dequeue reports, while the buffer really taken
// stays the true one. A negative value ends the override.
void FakeMipiDevices::SetDequeueIndex(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    dequeue_index_ = index;
}

// A step has one failure at a time, and a new call replaces the old one. A negative index matches
// any buffer; times counts the failures left, negative meaning without end. FailAt(Step::Map,
// ENOMEM, 2, 1) refuses the mapping of buffer 2 once.
void FakeMipiDevices::FailAt(Step step, int err, int index, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[step] = Failure{err, index, times};
}

void FakeMipiDevices::ClearFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.clear();
}

// The generator runs with the mutex held, so it must not call back into this object: the mutex is
// not recursive. It must stay within kWidth * kHeight bytes.
void FakeMipiDevices::SetGenerator(std::function<void(std::uint8_t*, int)> generator) {
    std::lock_guard<std::mutex> lock(mutex_);
    generator_ = std::move(generator);
}

void FakeMipiDevices::SetLevel(std::uint8_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

// A positive budget is counted down per frame, zero stops production and a negative one is
// unlimited. The notification lets a waiting Poll see new budget at once.
void FakeMipiDevices::SetFrameBudget(int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    budget_ = frames;
    changed_.notify_all();
}

int FakeMipiDevices::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(open_.size());
}

// Counts what Map handed out and Unmap has not taken back; the device's own views of the buffers
// are not included.
int FakeMipiDevices::LiveMappings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(mappings_.size());
}

bool FakeMipiDevices::Streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

std::vector<FakeMipiDevices::Control> FakeMipiDevices::Controls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

void FakeMipiDevices::ClearControls() {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.clear();
}

std::vector<int> FakeMipiDevices::PrivateRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return private_requests_;
}

int FakeMipiDevices::FramesProduced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return produced_;
}

int FakeMipiDevices::Openings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openings_;
}

// Lets a test act while a driver thread is known to wait in Poll. True describes the moment of the
// check, since that Poll may return right after.
bool FakeMipiDevices::WaitForPoller(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return pollers_ > 0; });
}

bool FakeMipiDevices::FailsLocked(Step step, int index) {
    auto it = failures_.find(step);
    if (it == failures_.end()) return false;
    Failure& f = it->second;
    // The buffer filter applies only when both sides name a buffer, so a failure set for one
    // buffer also hits a step checked without an index.
    if (f.index >= 0 && index >= 0 && f.index != index) return false;
    if (f.times == 0) return false;
    if (f.times > 0) --f.times;
    errno = f.err;
    return true;
}

// A finished frame counts even with no budget left; a new one needs streaming, a queued buffer and
// a budget other than zero.
bool FakeMipiDevices::FrameReadyLocked() const {
    return !done_.empty() || (streaming_ && !queued_.empty() && budget_ != 0);
}

// The caller must have seen FrameReadyLocked return true with done_ empty, because the front of
// queued_ is taken unchecked. Buffers are filled in the order they were queued.
void FakeMipiDevices::ProduceLocked() {
    int const index = queued_.front();
    queued_.erase(queued_.begin());
    Buffer& b = buffers_[static_cast<std::size_t>(index)];
    std::size_t const frame = static_cast<std::size_t>(kWidth) * kHeight;
    if (b.length >= frame) {
        if (generator_) {
            generator_(b.device_view, produced_);
        } else {
            std::memset(b.device_view, level_, frame);
        }
        b.bytesused = static_cast<std::uint32_t>(frame);
    } else {
        // A buffer too short for a frame gets the flat level over its own length, even with a
        // generator set, because a generator writes a whole frame.
        std::memset(b.device_view, level_, b.length);
        b.bytesused = b.length;
    }
    // Counted after the generator has run, so the first frame is number 0.
    ++produced_;
    if (budget_ > 0) --budget_;
    done_.push_back(index);
}

// A mapping the driver got from Map survives this: its shared memory lives until the last mapping
// is gone.
void FakeMipiDevices::FreeBuffersLocked() {
    for (Buffer& b : buffers_) {
        if (b.device_view != nullptr) ::munmap(b.device_view, b.length);
        if (b.memfd >= 0) ::close(b.memfd);
    }
    buffers_.clear();
    queued_.clear();
    done_.clear();
}

int FakeMipiDevices::Open(std::string const& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == capture_path_) {
        if (FailsLocked(Step::OpenCapture)) return -1;
        ++openings_;
    } else if (path == subdev_path_) {
        if (FailsLocked(Step::OpenSubdev)) return -1;
    } else {
        errno = ENOENT;
        return -1;
    }
    // Numbers are not reused, so a handle kept after Close gets EBADF instead of reaching a later
    // opening.
    int const fd = next_fd_++;
    open_[fd] = path;
    return fd;
}

int FakeMipiDevices::Request(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    return it->second == capture_path_ ? CaptureRequestLocked(request, arg) : SubdevRequestLocked(request, arg);
}

int FakeMipiDevices::CaptureRequestLocked(unsigned long request, void* arg) {
    std::uint32_t const type = multi_planar_ ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    auto fail = [](int err) {
        errno = err;
        return -1;
    };
    switch (request) {
        case kPrivateCaptureMode:
            private_requests_.push_back(*static_cast<int*>(arg));
            return 0;
        case VIDIOC_QUERYCAP: {
            if (FailsLocked(Step::QueryCap)) return -1;
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memset(cap, 0, sizeof *cap);
            SetText(cap->driver, sizeof cap->driver, "fake-mipi");
            SetText(cap->card, sizeof cap->card, "SC2210 test sensor");
            SetText(cap->bus_info, sizeof cap->bus_info, "platform:fake");
            cap->version = 0x050A03;
            std::uint32_t const caps =
                caps_set_
                    ? caps_
                    : ((multi_planar_ ? V4L2_CAP_VIDEO_CAPTURE_MPLANE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING);
            cap->capabilities = caps;
            cap->device_caps = caps;
            return 0;
        }
        // Setting a format answers just like reading it: the size and pixel format asked for are
        // overwritten with the fake's own, so the caller must read the result back. Only the
        // failure step differs.
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            if (FailsLocked(request == VIDIOC_G_FMT ? Step::GetFmt : Step::SetFmt)) return -1;
            auto* fmt = static_cast<v4l2_format*>(arg);
            if (fmt->type != type) return fail(EINVAL);
            if (multi_planar_) {
                fmt->fmt.pix_mp.width = kWidth;
                fmt->fmt.pix_mp.height = kHeight;
                fmt->fmt.pix_mp.pixelformat = V4L2_PIX_FMT_GREY;
                fmt->fmt.pix_mp.field = V4L2_FIELD_NONE;
                fmt->fmt.pix_mp.num_planes = 1;
            } else {
                fmt->fmt.pix.width = kWidth;
                fmt->fmt.pix.height = kHeight;
                fmt->fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
                fmt->fmt.pix.field = V4L2_FIELD_NONE;
            }
            return 0;
        }
        case VIDIOC_REQBUFS: {
            if (FailsLocked(Step::ReqBufs)) return -1;
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            if (req->type != type || req->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
            // Streaming has to be off before buffers are replaced or released. A count of zero is
            // the release: the old ones are freed and no new ones made.
            if (streaming_) return fail(EBUSY);
            FreeBuffersLocked();
            if (req->count == 0) return 0;
            req->count = kBuffers;
            for (int i = 0; i < kBuffers; ++i) {
                Buffer b;
                b.length = buffer_length_;
                // Each buffer is a memory file mapped here for the device side and again in Map
                // for the driver. MAP_SHARED on both sides lets the driver see a frame without a
                // copy.
                b.memfd = ::memfd_create("fake-mipi-buffer", MFD_CLOEXEC);
                if (b.memfd < 0 || ::ftruncate(b.memfd, b.length) != 0) return fail(ENOMEM);
                void* view = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, b.memfd, 0);
                if (view == MAP_FAILED) return fail(ENOMEM);
                b.device_view = static_cast<std::uint8_t*>(view);
                buffers_.push_back(b);
            }
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (buf->type != type || buf->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
            // In multi-planar mode length is the number of entries in the caller's plane array,
            // not a byte count, and sizes and offsets go into the first entry.
            if (multi_planar_ && (buf->m.planes == nullptr || buf->length < 1)) return fail(EINVAL);
            if (request == VIDIOC_DQBUF) {
                // Checked before any queue changes, so a failed dequeue loses no frame and a retry
                // can get it.
                if (FailsLocked(Step::Dequeue)) return -1;
                if (!streaming_) return fail(EINVAL);
                // The frame is made here, not when Poll reports it ready, so the generator runs on
                // the dequeuing thread. With nothing to make, the call returns EAGAIN instead of
                // waiting.
                if (done_.empty()) {
                    if (!FrameReadyLocked()) return fail(EAGAIN);
                    ProduceLocked();
                }
                int const index = done_.front();
                done_.erase(done_.begin());
                Buffer const& b = buffers_[static_cast<std::size_t>(index)];
                buf->index = static_cast<std::uint32_t>(dequeue_index_ >= 0 ? dequeue_index_ : index);
                if (multi_planar_) {
                    buf->m.planes[0].bytesused = b.bytesused;
                    buf->m.planes[0].length = b.length;
                } else {
                    buf->bytesused = b.bytesused;
                    buf->length = b.length;
                }
                return 0;
            }
            if (buf->index >= buffers_.size()) return fail(EINVAL);
            int const index = static_cast<int>(buf->index);
            Buffer const& b = buffers_[buf->index];
            if (request == VIDIOC_QUERYBUF) {
                if (FailsLocked(Step::QueryBuf, index)) return -1;
                if (multi_planar_) {
                    buf->m.planes[0].length = b.length;
                    // The offset is only a key for Map: buffer 2 gets 2 * 16777216 = 33554432.
                    buf->m.planes[0].m.mem_offset = static_cast<std::uint32_t>(index * kOffsetStep);
                } else {
                    buf->length = b.length;
                    buf->m.offset = static_cast<std::uint32_t>(index * kOffsetStep);
                }
                return 0;
            }
            // One request counts as two steps, so a test can let the initial queueing pass and
            // fail only the return of a buffer during streaming.
            if (FailsLocked(streaming_ ? Step::Requeue : Step::QueueAtStart, index)) return -1;
            // A buffer the device already holds cannot be queued again; otherwise one buffer would
            // stand for two frames.
            for (int q : queued_)
                if (q == index) return fail(EINVAL);
            for (int d : done_)
                if (d == index) return fail(EINVAL);
            queued_.push_back(index);
            changed_.notify_all();
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            bool const on = request == VIDIOC_STREAMON;
            if (FailsLocked(on ? Step::StreamOn : Step::StreamOff)) return -1;
            if (static_cast<std::uint32_t>(*static_cast<int*>(arg)) != type) return fail(EINVAL);
            streaming_ = on;
            // Stopping drops all queued buffers, so the driver must queue them again before a
            // restart can yield frames.
            if (!on) {
                queued_.clear();
                done_.clear();
            }
            changed_.notify_all();
            return 0;
        }
        default:
            return fail(ENOTTY);
    }
}

int FakeMipiDevices::SubdevRequestLocked(unsigned long request, void* arg) {
    if (request != VIDIOC_S_CTRL) {
        errno = ENOTTY;
        return -1;
    }
    auto* ctrl = static_cast<v4l2_control*>(arg);
    Step step;
    switch (ctrl->id) {
        case V4L2_CID_VBLANK:
            step = Step::CtrlVblank;
            break;
        case V4L2_CID_EXPOSURE:
            step = Step::CtrlExposure;
            break;
        case V4L2_CID_ANALOGUE_GAIN:
            step = Step::CtrlGain;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    // A refused control is not recorded, so Controls lists just the accepted ones, in call order.
    if (FailsLocked(step)) return -1;
    controls_.push_back(Control{ctrl->id, ctrl->value});
    return 0;
}

void* FakeMipiDevices::Map(std::size_t length, int fd, std::int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end() || it->second != capture_path_) {
        errno = EBADF;
        return nullptr;
    }
    std::int64_t const index = offset / kOffsetStep;
    // The remainder check refuses offsets between buffers: 4096 would otherwise divide down to
    // buffer 0. Before VIDIOC_REQBUFS there are no buffers, so any offset is refused.
    if (offset % kOffsetStep != 0 || index < 0 || index >= static_cast<std::int64_t>(buffers_.size())) {
        errno = EINVAL;
        return nullptr;
    }
    if (FailsLocked(Step::Map, static_cast<int>(index))) return nullptr;
    Buffer const& b = buffers_[static_cast<std::size_t>(index)];
    if (length == 0 || length > b.length) {
        errno = EINVAL;
        return nullptr;
    }
    // The file offset is 0 because each buffer has a file of its own. Failure is reported as
    // nullptr, not MAP_FAILED.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, b.memfd, 0);
    if (p == MAP_FAILED) return nullptr;
    mappings_[p] = length;
    return p;
}

// Takes no handle, so it works after Close too. Start and length must match what Map gave; a
// partial unmap is refused and the mapping stays live.
int FakeMipiDevices::Unmap(void* start, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find(start);
    if (it == mappings_.end() || it->second != length) {
        errno = EINVAL;
        return -1;
    }
    mappings_.erase(it);
    return ::munmap(start, length);
}

int FakeMipiDevices::Poll(int fd, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end() || it->second != capture_path_) {
        errno = EBADF;
        return -1;
    }
    // Polling a stopped device is an error at once, not a time-out.
    if (!streaming_ && done_.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Raised and announced before the wait, which gives up the mutex, so WaitForPoller sees this
    // thread and others can queue buffers meanwhile. A ready frame returns 1 even with a zero
    // time-out. A stop or Close during the wait does not cut it short: the result is 0 at the
    // time-out.
    ++pollers_;
    changed_.notify_all();
    bool const ready =
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return FrameReadyLocked(); });
    --pollers_;
    return ready ? 1 : 0;
}

int FakeMipiDevices::Close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    if (it->second == capture_path_) {
        // Closing the capture device ends streaming and gives its buffers back; the mappings the
        // driver made stay until it unmaps them, as with the kernel.
        streaming_ = false;
        // This holds for any handle on the capture path, even while another one is still open.
        FreeBuffersLocked();
        changed_.notify_all();
    }
    open_.erase(it);
    return 0;
}

// Lays out the tree as plain files: chip 0 and channel 1 give root/pwmchip0/pwm1/period and its
// neighbours. Only the last level of root is created, so its parent must exist. Existing folders
// are fine and existing files are emptied; a folder that could not be made shows up as a file that
// will not open.
bool MakePwmTree(std::string const& root, int chip, int channel, bool exported) {
    std::string const chip_dir = root + "/pwmchip" + std::to_string(chip);
    std::string const channel_dir = chip_dir + "/pwm" + std::to_string(channel);
    ::mkdir(root.c_str(), 0755);
    ::mkdir(chip_dir.c_str(), 0755);
    ::mkdir(channel_dir.c_str(), 0755);
    std::vector<std::string> files = {chip_dir + "/export", chip_dir + "/unexport", channel_dir + "/period",
                                      channel_dir + "/duty_cycle", channel_dir + "/enable"};
    // The polarity file alone marks the channel as exported; its folder and the other files are
    // there either way.
    if (exported) files.push_back(channel_dir + "/polarity");
    for (std::string const& f : files) {
        std::ofstream out(f, std::ios::trunc);
        if (!out) return false;
    }
    return true;
}

namespace {

// Shares the record with the test, which can therefore read it after the line is destroyed.
class RecordingLine final : public mipi::GpioLine {
public:
    explicit RecordingLine(std::shared_ptr<GpioRecord> record) : record_(std::move(record)) {}
    int Set(int value, std::string* error) override {
        std::lock_guard<std::mutex> lock(record_->mutex);
        // A refused level is not added to levels.
        if (record_->fail) {
            if (error != nullptr) *error = "test GPIO line refuses";
            return -1;
        }
        record_->levels.push_back(value);
        return 0;
    }
    void Release() override {
        std::lock_guard<std::mutex> lock(record_->mutex);
        ++record_->releases;
    }

private:
    std::shared_ptr<GpioRecord> record_;
};

}  // namespace

// Returns a factory whose lines all write to one record, which must not be null. Chip and line
// name the latest request only, made counts the requests, and levels mixes the values of all lines
// in call order.
std::function<std::unique_ptr<mipi::GpioLine>(std::string const&, unsigned)> RecordingGpio(
    std::shared_ptr<GpioRecord> record) {
    return [record](std::string const& chip, unsigned line) -> std::unique_ptr<mipi::GpioLine> {
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            ++record->made;
            record->chip = chip;
            record->line = line;
        }
        return std::make_unique<RecordingLine>(record);
    };
}

}  // namespace testkit
