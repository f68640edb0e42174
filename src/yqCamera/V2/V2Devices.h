#pragma once
// The outside devices of the MIPI camera driver, each behind a small seam so that tests can put a fake
// in its place: the V4L2 device nodes (capture device and the sensor's sub-device), the sysfs PWM
// channels that pace the sensor, and the GPIO line that gates the vld pulse train.
//
// On a robot these are the real Linux interfaces: VideoDeviceIo::System() issues the system calls,
// PwmChannel writes the files under a sysfs root, and MakeGpiodLine drives a line through libgpiod.
// Nothing here starts a process or a shell.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "yqCommon/log_level.h"

namespace mipi {

// Takes one line of the camera's log: the driver's sink puts the "Location <n>. " prefix in front.
using LogSink = std::function<void(common::LogLevel level, std::string const& text)>;

// The calls the driver makes on a V4L2 device node. Every call reports failure as the Linux call does
// (-1, or nullptr for Map, with errno set), so the driver's error texts stay the system's.
// Thread-safety: the system implementation is stateless; a fake documents its own.
class VideoDeviceIo {
public:
    virtual ~VideoDeviceIo() = default;
    // Opens the node read-write and blocking; a handle >= 0, or -1.
    virtual int Open(std::string const& path) = 0;
    // One request by its code (ioctl); the request's result, -1 on failure.
    virtual int Request(int fd, unsigned long request, void* arg) = 0;
    // Maps `length` bytes of the device at `offset`, shared and read-write; nullptr on failure.
    virtual void* Map(std::size_t length, int fd, std::int64_t offset) = 0;
    virtual int Unmap(void* start, std::size_t length) = 0;
    // Waits up to timeout_ms for a frame to dequeue: > 0 ready, 0 time-out, -1 failure.
    virtual int Poll(int fd, int timeout_ms) = 0;
    virtual int Close(int fd) = 0;

    // The Linux calls (open, ioctl, mmap, munmap, poll, close).
    static std::shared_ptr<VideoDeviceIo> System();
};

// One channel of a sysfs PWM chip: <root>/pwmchip<chip>/pwm<channel>/{period,duty_cycle,polarity,
// enable} and the chip's export file. Values are written straight into the files (no shell). A value
// equal to the last one written successfully to the same file is not written again, so a frame that
// re-applies an unchanged pulse width costs nothing; Forget() drops that memory (an opening writes all
// its values anew). Each write that happens is logged as "cmdBuf:" with the value and the file.
// Not thread-safe: the driver calls it under its device lock.
class PwmChannel {
public:
    PwmChannel(std::string root, int chip, int channel, LogSink log);

    // True when the channel's polarity file exists, the sign that it is exported.
    bool Exported() const;
    // Exports the channel unless Exported(); 0 when exported already or written, -1 when the write
    // failed (logged with the file and the system's error text).
    int Export();
    // Gives the channel back to the kernel, without a "cmdBuf:" line; 0 or -1.
    int Unexport();
    int SetPeriod(int ns);
    int SetDutyCycle(int ns);
    int SetPolarity(std::string const& polarity);
    int SetEnabled(bool on);
    void Forget();

    std::string ChannelFolder() const;
    std::string ChipFolder() const;

private:
    // Writes `value` into the file unless `cached` and it holds that value from our last write; 0 or -1.
    // `logged`: the write is announced with a "cmdBuf:" line.
    int Write(std::string const& path, std::string const& value, bool cached, bool logged = true);

    std::string root_;
    int chip_;
    int channel_;
    LogSink log_;
    std::map<std::string, std::string> written_;  // file -> last value written successfully
};

// One GPIO line driven as an output.
class GpioLine {
public:
    virtual ~GpioLine() = default;
    // Drives the line to `value` (0 or 1), taking it as an output first when needed. 0 on success; -1
    // with a readable reason in *error.
    virtual int Set(int value, std::string* error) = 0;
    // Gives the line back; it keeps the level last set.
    virtual void Release() = 0;
};

// A GPIO line through libgpiod: `chip` as libgpiod looks chips up (number "4", name "gpiochip4", path
// "/dev/gpiochip4" or label), `line` its offset. Nothing is opened before the first Set.
std::unique_ptr<GpioLine> MakeGpiodLine(std::string chip, unsigned line, std::string consumer);

// Everything the driver reaches outside itself. Empty members take the system's defaults (Linux calls,
// libgpiod, common::get_cur_ts, the "Logger" module under the category "camera").
struct V2Devices {
    std::shared_ptr<VideoDeviceIo> video;
    std::function<std::unique_ptr<GpioLine>(std::string const& chip, unsigned line)> make_gpio;
    std::function<std::uint64_t()> wall_ms;
    LogSink log;
};

}  // namespace mipi
