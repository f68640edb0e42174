#pragma once
// Fakes at the driver link's seams: a recording CAN sink, a stepped clock and a fixed disk usage.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "kit/test_wait.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/PoseCan.h"

namespace drivertest {

// Frames sent to the recording CAN sink, shared by every sink made from one record.
struct CanRecord {
    std::mutex mutex;
    std::vector<pose_can::CurrentPoseFrame> frames;
    bool open_ok = true;

    std::vector<std::uint32_t> ids() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::uint32_t> out;
        for (auto const& f : frames) out.push_back(f.id);
        return out;
    }
    int count(std::uint32_t id) {
        int n = 0;
        for (auto i : ids()) n += i == id;
        return n;
    }
};

class RecordingCanSink : public pose_can::CanFrameSink {
public:
    explicit RecordingCanSink(std::shared_ptr<CanRecord> record) : record_(std::move(record)) {}
    bool open(std::string const& interface, std::string* error) override {
        if (!record_->open_ok) {
            if (error) *error = "find CAN interface failed: " + interface;
            return false;
        }
        open_ = true;
        return true;
    }
    bool sendFrame(pose_can::CurrentPoseFrame const& frame, std::string* error) override {
        if (!open_) {
            if (error) *error = "pose CAN socket is not open";
            return false;
        }
        std::lock_guard<std::mutex> lock(record_->mutex);
        record_->frames.push_back(frame);
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

private:
    std::shared_ptr<CanRecord> record_;
    bool open_ = false;
};

// Sources with a stepped clock (when `clock` is given), a fixed disk usage and a recording CAN sink; the
// stored pose is read once, without pauses.
inline driver::DeviceMasterSources fakeSources(std::shared_ptr<CanRecord> can,
                                               std::shared_ptr<std::atomic<std::int64_t>> clock = nullptr,
                                               float usage = 0.25f, int capacityPeriodMs = 500) {
    driver::DeviceMasterSources s = driver::DeviceMasterSources::system();
    if (clock) s.wallMs = [clock] { return clock->load(); };
    s.diskUsage = [usage](float& out, std::string&) {
        out = usage;
        return true;
    };
    s.canSink = [can] { return std::make_unique<RecordingCanSink>(can); };
    s.storedPoseTries = 1;
    s.storedPosePauseMs = 0;
    s.capacityPeriodMs = capacityPeriodMs;
    s.dataRoot.clear();  // no site file unless a test gives a data root
    return s;
}

// Waits for a condition while serving the calling thread's events (an endpoint built on it receives there).
inline bool serveUntil(std::function<bool()> const& condition, int timeoutMs = 10000) {
    return testkit::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        timeoutMs);
}

}  // namespace drivertest
