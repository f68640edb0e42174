#pragma once
// What the top-camera localizer's tests share: a stepped SDK clock that a pump moves quickly (so the
// localizer's long sleeps pass in a fraction of real time, and tests can hold it where freshness
// matters), the top camera the tags are drawn for, and the vision map of a map root on disk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "eventloop/Clock.h"
#include "kit/tag_renderer.h"

namespace topcamtest {

constexpr uint64_t kT0 = 1'700'000'000'000;

// A stepped SDK clock moved by a pump thread (stepMs per real millisecond) unless held.
class PumpedClock {
public:
    explicit PumpedClock(uint64_t stepMs = 20) : clock(std::make_shared<eventloop::SteppedClock>(kT0)) {
        eventloop::setCurrentClock(clock);
        pump_ = std::thread([this, stepMs] {
            while (!stop_) {
                if (!held_) clock->advance(stepMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PumpedClock() {
        stop_ = true;
        pump_.join();
        eventloop::setCurrentClock(nullptr);
    }
    PumpedClock(PumpedClock const&) = delete;
    PumpedClock& operator=(PumpedClock const&) = delete;
    void hold(bool on) { held_ = on; }
    uint64_t now() const { return clock->nowMs(); }

    std::shared_ptr<eventloop::SteppedClock> clock;

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread pump_;
};

// The top camera: 1280 x 1024, no distortion.
inline testkit::TagCamera topCamera() {
    testkit::TagCamera c;
    c.width = 1280;
    c.height = 1024;
    c.fx = 900.0;
    c.fy = 900.0;
    c.cx = 640.0;
    c.cy = 512.0;
    return c;
}

// A drawn floor code under the top camera, `lateral` m off the camera's centre line (the solver's t[1]).
inline cv::Mat tagImage(double lateral, int id = 17) {
    testkit::TagRenderer renderer(topCamera());
    testkit::TagPlacement tag;
    tag.id = id;
    tag.side = 0.06;
    tag.R = testkit::tagRotation(0.3);
    tag.t = cv::Vec3d(0.02, lateral, 0.5);
    return renderer.render({tag});
}

}  // namespace topcamtest
