#pragma once
// The fixture of the CameraMipi suite: a V2 driver on the fake capture device and sub-device, a sysfs
// PWM tree in a temporary folder (both channels exported), a recording GPIO line, a settable wall
// clock and a log that the test reads back.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/mipi_camera_sim.h"
#include "kit/test_paths.h"
#include "yqCamera/V2/V2.h"

class CameraMipi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::MakePwmTree(PwmRoot(), 0, 0, true));
        ASSERT_TRUE(testkit::MakePwmTree(PwmRoot(), 1, 0, true));
        settings_.pwm_root = PwmRoot();
        settings_.raw_frame_folder = dir_.path() + "/log";
        settings_.dequeue_timeout_ms = 2000;
        settings_.poll_slice_ms = 10;
    }

    std::string PwmRoot() const { return dir_.path() + "/pwm"; }

    mipi::V2Devices Devices() {
        mipi::V2Devices d;
        d.video = dev_;
        d.make_gpio = testkit::RecordingGpio(gpio_);
        d.wall_ms = [this] { return clock_ms_.load(); };
        d.log = [this](common::LogLevel level, std::string const& text) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.emplace_back(level, text);
        };
        return d;
    }

    std::unique_ptr<mipi::V2> MakeDriver(bool transpose = false, int location = 2) {
        camera::CameraParams params;
        params.device_params.camera_type = 6;
        params.device_params.location = location;
        params.is_cam_transpose = transpose;
        return std::make_unique<mipi::V2>(params, settings_, Devices());
    }

    // The content of a file of channel 0 of `chip`, e.g. Pwm(0, "period") == "50050052\n".
    std::string Pwm(int chip, std::string const& file) const {
        return testkit::readFile(PwmRoot() + "/pwmchip" + std::to_string(chip) + "/pwm0/" + file);
    }

    std::vector<std::string> LogTexts() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        std::vector<std::string> out;
        for (auto const& l : log_) out.push_back(l.second);
        return out;
    }
    int CountLogged(std::string const& part) {
        int n = 0;
        for (std::string const& t : LogTexts())
            if (t.find(part) != std::string::npos) ++n;
        return n;
    }
    bool Logged(std::string const& part) { return CountLogged(part) > 0; }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        log_.clear();
    }

    testkit::TempDir dir_;
    mipi::V2Settings settings_;
    std::shared_ptr<testkit::FakeMipiDevices> dev_ = std::make_shared<testkit::FakeMipiDevices>();
    std::shared_ptr<testkit::GpioRecord> gpio_ = std::make_shared<testkit::GpioRecord>();
    std::atomic<std::uint64_t> clock_ms_{1700000000123ULL};
    std::mutex log_mutex_;
    std::vector<std::pair<common::LogLevel, std::string>> log_;
};
