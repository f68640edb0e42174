#pragma once
// testkit MIPI camera: fakes at the seams of the MIPI camera driver (src/yqCamera/V2).
//
//  - FakeMipiDevices: the capture device and the sensor's sub-device behind mipi::VideoDeviceIo. The
//    capture device answers the V4L2 requests the driver makes (single- or multi-planar, 4 buffers
//    mapped for real through memfd, so a read after unmapping faults), generates 1920 x 1080 grey
//    frames into queued buffers and lets Poll wait for them; the sub-device records every control.
//    Any step can be made to fail. It keeps count of open handles and live mappings.
//  - MakePwmTree: a sysfs PWM tree in a temporary folder.
//  - GpioRecord / RecordingGpio: a GPIO line that records every level set.
//
// Threading: every member of FakeMipiDevices may be called from any thread (one mutex; Poll waits on a
// condition variable).

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "yqCamera/V2/V2Devices.h"

namespace testkit {

class FakeMipiDevices : public mipi::VideoDeviceIo {
public:
    // Where a failure can be injected; each fails with `errno` given to FailAt.
    enum class Step {
        OpenCapture,
        OpenSubdev,
        QueryCap,
        GetFmt,
        SetFmt,
        ReqBufs,
        QueryBuf,
        Map,
        QueueAtStart,  // the first QBUF calls, before streaming starts
        StreamOn,
        Dequeue,
        Requeue,  // QBUF while streaming
        StreamOff,
        CtrlVblank,
        CtrlExposure,
        CtrlGain,
    };

    struct Control {
        std::uint32_t id;
        std::int32_t value;
    };

    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    FakeMipiDevices(std::string capture_path = "/dev/video0", std::string subdev_path = "/dev/v4l-subdev2");
    ~FakeMipiDevices() override;

    // --- set-up (before or between openings) ---
    void SetMultiPlanar(bool on);
    void SetCapabilities(std::uint32_t caps);   // default: capture (or multi-planar) + streaming
    void SetBufferLength(std::uint32_t bytes);  // default: one full frame
    void SetDequeueIndex(int index);            // report this index from DQBUF (-1: the real one)
    // Fails `step` (for QueryBuf and Map: only at buffer `index`, -1 any) with `err`, `times` times
    // (-1: until cleared).
    void FailAt(Step step, int err = EIO, int index = -1, int times = -1);
    void ClearFailures();
    // Fills each new frame; default: every pixel at Level().
    void SetGenerator(std::function<void(std::uint8_t* data, int frame_number)> generator);
    void SetLevel(std::uint8_t level);
    // Frames that may still be produced (-1: no limit, the default). With 0 a dequeue waits.
    void SetFrameBudget(int frames);

    // --- observation ---
    int OpenHandles() const;
    int LiveMappings() const;
    bool Streaming() const;
    std::vector<Control> Controls() const;
    void ClearControls();
    std::vector<int> PrivateRequests() const;  // values written with the private request
    int FramesProduced() const;
    int Openings() const;  // successful opens of the capture device
    // Blocks until some Poll call is waiting (or `timeout_ms` passes); true when one is.
    bool WaitForPoller(int timeout_ms);

    // --- mipi::VideoDeviceIo ---
    int Open(std::string const& path) override;
    int Request(int fd, unsigned long request, void* arg) override;
    void* Map(std::size_t length, int fd, std::int64_t offset) override;
    int Unmap(void* start, std::size_t length) override;
    int Poll(int fd, int timeout_ms) override;
    int Close(int fd) override;

private:
    struct Buffer {
        int memfd = -1;
        std::uint8_t* device_view = nullptr;  // the device's own mapping
        std::uint32_t length = 0;
        std::uint32_t bytesused = 0;
    };
    struct Failure {
        int err;
        int index;
        int times;
    };

    bool FailsLocked(Step step, int index = -1);
    bool FrameReadyLocked() const;
    void ProduceLocked();
    void FreeBuffersLocked();
    int CaptureRequestLocked(unsigned long request, void* arg);
    int SubdevRequestLocked(unsigned long request, void* arg);

    std::string const capture_path_;
    std::string const subdev_path_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool multi_planar_ = false;
    std::uint32_t caps_ = 0;
    bool caps_set_ = false;
    std::uint32_t buffer_length_ = kWidth * kHeight;
    int dequeue_index_ = -1;
    std::map<Step, Failure> failures_;
    std::function<void(std::uint8_t*, int)> generator_;
    std::uint8_t level_ = 128;
    int budget_ = -1;

    int next_fd_ = 1000;
    std::map<int, std::string> open_;  // handle -> path
    std::map<void*, std::size_t> mappings_;
    std::vector<Buffer> buffers_;
    std::vector<int> queued_;  // indexes given to the device, oldest first
    std::vector<int> done_;    // indexes holding a frame, oldest first
    bool streaming_ = false;
    int produced_ = 0;
    int pollers_ = 0;
    int openings_ = 0;
    std::vector<Control> controls_;
    std::vector<int> private_requests_;
};

// A sysfs PWM tree under `root`: pwmchip<chip>/{export,unexport} and, when `exported`,
// pwmchip<chip>/pwm<channel>/{period,duty_cycle,polarity,enable} (empty files); otherwise the channel
// folder exists with every file but polarity. False when a file cannot be made.
bool MakePwmTree(std::string const& root, int chip, int channel, bool exported);

// What a RecordingGpio saw. Guarded by its mutex.
struct GpioRecord {
    std::mutex mutex;
    std::vector<int> levels;  // every level set, in order
    int releases = 0;
    int made = 0;      // lines made by the factory
    std::string chip;  // chip and line of the last one made
    unsigned line = 0;
    bool fail = false;  // Set fails while true
};

// The factory of recording lines for mipi::V2Devices::make_gpio.
std::function<std::unique_ptr<mipi::GpioLine>(std::string const&, unsigned)> RecordingGpio(
    std::shared_ptr<GpioRecord> record);

}  // namespace testkit
