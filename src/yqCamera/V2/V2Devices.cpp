// The Linux side of the MIPI camera's seams: V4L2 system calls, sysfs PWM files and libgpiod.
#include "yqCamera/V2/V2Devices.h"

#include <fcntl.h>
#include <gpiod.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mipi {

namespace {

class SystemVideoDeviceIo final : public VideoDeviceIo {
public:
    int Open(std::string const& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
    int Request(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* Map(std::size_t length, int fd, std::int64_t offset) override {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        return p == MAP_FAILED ? nullptr : p;
    }
    int Unmap(void* start, std::size_t length) override { return ::munmap(start, length); }
    int Poll(int fd, int timeout_ms) override {
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        int const r = ::poll(&p, 1, timeout_ms);
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
            errno = EIO;
            return -1;
        }
        return r;
    }
    int Close(int fd) override { return ::close(fd); }
};

class GpiodLine final : public GpioLine {
public:
    GpiodLine(std::string chip, unsigned line, std::string consumer)
        : chip_name_(std::move(chip)), offset_(line), consumer_(std::move(consumer)) {}
    ~GpiodLine() override { Release(); }

    int Set(int value, std::string* error) override {
        value = value != 0 ? 1 : 0;
        if (line_ == nullptr) {
            chip_ = ::gpiod_chip_open_lookup(chip_name_.c_str());
            if (chip_ == nullptr) return Fail("cannot open GPIO chip " + chip_name_, error);
            line_ = ::gpiod_chip_get_line(chip_, offset_);
            if (line_ == nullptr)
                return Fail("GPIO chip " + chip_name_ + " has no line " + std::to_string(offset_), error);
            if (::gpiod_line_request_output(line_, consumer_.c_str(), value) != 0) {
                line_ = nullptr;
                return Fail("cannot take GPIO line " + std::to_string(offset_) + " of chip " + chip_name_, error);
            }
            return 0;
        }
        if (::gpiod_line_set_value(line_, value) != 0) {
            return Fail("cannot set GPIO line " + std::to_string(offset_) + " of chip " + chip_name_, error);
        }
        return 0;
    }

    void Release() override {
        if (line_ != nullptr) ::gpiod_line_release(line_);
        line_ = nullptr;
        if (chip_ != nullptr) ::gpiod_chip_close(chip_);
        chip_ = nullptr;
    }

private:
    int Fail(std::string const& what, std::string* error) {
        int const e = errno;
        if (error != nullptr) *error = what + ": " + std::strerror(e);
        Release();
        return -1;
    }

    std::string chip_name_;
    unsigned offset_;
    std::string consumer_;
    gpiod_chip* chip_ = nullptr;
    gpiod_line* line_ = nullptr;
};

}  // namespace

std::shared_ptr<VideoDeviceIo> VideoDeviceIo::System() { return std::make_shared<SystemVideoDeviceIo>(); }

std::unique_ptr<GpioLine> MakeGpiodLine(std::string chip, unsigned line, std::string consumer) {
    return std::make_unique<GpiodLine>(std::move(chip), line, std::move(consumer));
}

PwmChannel::PwmChannel(std::string root, int chip, int channel, LogSink log)
    : root_(std::move(root)), chip_(chip), channel_(channel), log_(std::move(log)) {}

std::string PwmChannel::ChipFolder() const { return root_ + "/pwmchip" + std::to_string(chip_); }

std::string PwmChannel::ChannelFolder() const { return ChipFolder() + "/pwm" + std::to_string(channel_); }

bool PwmChannel::Exported() const {
    struct stat st {};
    return ::stat((ChannelFolder() + "/polarity").c_str(), &st) == 0;
}

int PwmChannel::Export() {
    if (Exported()) return 0;
    // A fresh export starts from the kernel's values, whatever we wrote before.
    Forget();
    return Write(ChipFolder() + "/export", std::to_string(channel_), false);
}

int PwmChannel::Unexport() {
    Forget();
    // Not part of any opening or closing; it leaves no "cmdBuf:" line.
    return Write(ChipFolder() + "/unexport", std::to_string(channel_), false, false);
}

int PwmChannel::SetPeriod(int ns) { return Write(ChannelFolder() + "/period", std::to_string(ns), true); }

int PwmChannel::SetDutyCycle(int ns) { return Write(ChannelFolder() + "/duty_cycle", std::to_string(ns), true); }

int PwmChannel::SetPolarity(std::string const& polarity) {
    return Write(ChannelFolder() + "/polarity", polarity, true);
}

int PwmChannel::SetEnabled(bool on) { return Write(ChannelFolder() + "/enable", on ? "1" : "0", true); }

void PwmChannel::Forget() { written_.clear(); }

int PwmChannel::Write(std::string const& path, std::string const& value, bool cached, bool logged) {
    if (cached) {
        auto const it = written_.find(path);
        if (it != written_.end() && it->second == value) return 0;
    }
    if (log_ && logged) log_(common::info, "cmdBuf:" + value + " > " + path);
    // sysfs attributes exist once the channel is exported; never create a file that is not there.
    int const fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::string const text = value + "\n";
    bool ok = fd >= 0;
    int err = ok ? 0 : errno;
    if (ok) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n != static_cast<ssize_t>(text.size())) {
            ok = false;
            err = n < 0 ? errno : EIO;
        }
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
    }
    if (!ok) {
        written_.erase(path);
        if (log_) log_(common::error, "cannot write " + value + " to " + path + ": " + std::strerror(err));
        return -1;
    }
    if (cached) written_[path] = value;
    return 0;
}

}  // namespace mipi
