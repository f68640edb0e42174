// V2: the SC2210 sensor's trigger and vld outputs (sysfs PWM), the vld gate (GPIO) and the exposure,
// blanking and gain controls on the sensor's sub-device.
#include "yqCamera/V2/V2.h"

#include <cerrno>
#include <cstring>

#include "yqCamera/V2/Sc2210Timing.h"

namespace mipi {

namespace {

// The period last written to either output; both integration operations bound their pulse by it.
std::atomic<int> g_period{0};

}  // namespace

// Reads the shared period without a lock. It is 0 until one of the two rate operations has stored
// a value.
int V2::CurrentPeriod() { return g_period.load(); }

int V2::sensor_sc2210_trig_export_pwm() { return trigger_pwm_.Export(); }

int V2::sensor_sc2210_vld_export_pwm() { return vld_pwm_.Export(); }

int V2::sensor_sc2210_trig_unexport_pwm() { return trigger_pwm_.Unexport(); }

int V2::sensor_sc2210_vld_unexport_pwm() { return vld_pwm_.Unexport(); }

int V2::sensor_sc2210_trig_enable_pwm() { return trigger_pwm_.SetEnabled(true); }

int V2::sensor_sc2210_trig_disable_pwm() { return trigger_pwm_.SetEnabled(false); }

int V2::sensor_sc2210_vld_enable_pwm() { return vld_pwm_.SetEnabled(true); }

int V2::sensor_sc2210_vld_disable_pwm() { return vld_pwm_.SetEnabled(false); }

// The rate argument is ignored: the trigger always gets the fixed kTriggerPeriodNs. The period is
// stored before the sysfs writes, so later integration calls are bounded by it even when a write
// fails. The polarity is written even if the period was refused, and either failure gives -1.
int V2::sensor_sc2210_set_fps(std::uint32_t) {
    g_period.store(kTriggerPeriodNs);
    int const a = trigger_pwm_.SetPeriod(kTriggerPeriodNs);
    int const b = trigger_pwm_.SetPolarity("normal");
    return a == 0 && b == 0 ? 0 : -1;
}

// A rate without a positive period leaves both the output and g_period as they were.
int V2::sensor_sc2210_vld_set_fps(std::uint32_t fps) {
    int const period = VldPeriodNs(fps);
    if (period <= 0) {
        Log(common::error, "vld rate " + std::to_string(fps) + " has no period; nothing written");
        return -1;
    }
    g_period.store(period);
    int const a = vld_pwm_.SetPeriod(period);
    int const b = vld_pwm_.SetPolarity("normal");
    return a == 0 && b == 0 ? 0 : -1;
}

// The writes go blanking, exposure, trigger pulse, and the first failure ends the call. What was
// already written stays in force, so a refused exposure leaves the new blanking set and the old
// duty cycle running.
int V2::sensor_sc2210_set_integration(V4L2SensorInfo* info, std::uint32_t us) {
    if (info == nullptr) return -1;
    v4l2_control blank{};
    blank.id = V4L2_CID_VBLANK;
    blank.value = kVerticalBlanking;
    if (devices_.video->Request(info->subdev_fd, VIDIOC_S_CTRL, &blank) < 0) {
        Log(common::info, "ioctl failed\n");
        return -1;
    }
    v4l2_control exposure{};
    exposure.id = V4L2_CID_EXPOSURE;
    exposure.value = ExposureLines(us);
    if (devices_.video->Request(info->subdev_fd, VIDIOC_S_CTRL, &exposure) < 0) {
        Log(common::info, std::string("VIDIOC_S_CTRL:") + std::strerror(errno));
        return -1;
    }
    // The pulse width follows from the period alone; us reaches only the exposure lines above. The
    // rate must therefore be set before this call, otherwise the pulse is computed from a period
    // of 0.
    return trigger_pwm_.SetDutyCycle(static_cast<int>(TriggerPulseNs(g_period.load())));
}

// Unlike the trigger pulse, this one depends on the requested time as well as on the period last
// stored.
int V2::sensor_sc2210_vld_set_integration(std::uint32_t us) {
    return vld_pwm_.SetDutyCycle(static_cast<int>(VldPulseNs(us, g_period.load())));
}

// The gain goes to the control unscaled, so the caller passes it in the units of
// V4L2_CID_ANALOGUE_GAIN.
int V2::sensor_sc2210_set_gain(V4L2SensorInfo* info, std::uint32_t gain) {
    if (info == nullptr) return -1;
    v4l2_control ctrl{};
    ctrl.id = V4L2_CID_ANALOGUE_GAIN;
    ctrl.value = static_cast<std::int32_t>(gain);
    if (devices_.video->Request(info->subdev_fd, VIDIOC_S_CTRL, &ctrl) < 0) {
        Log(common::info, std::string("VIDIOC_S_CTRL:") + std::strerror(errno));
        return -1;
    }
    return 0;
}

// Any nonzero argument drives the line to 1. The gate object is made on first use and kept while
// the line is high. A call with 0 and no gate still makes one, drives it low and gives it back.
int V2::sensor_sc2210_vld_enable(std::uint32_t on) {
    int const value = on != 0 ? 1 : 0;
    Log(common::info, "cmdBuf:gpio chip " + settings_.gpio_chip + " line " + std::to_string(settings_.gpio_line) + "=" +
                          std::to_string(value));
    if (!vld_gate_) vld_gate_ = devices_.make_gpio(settings_.gpio_chip, settings_.gpio_line);
    std::string error;
    int const r = vld_gate_ ? vld_gate_->Set(value, &error) : -1;
    if (r != 0) Log(common::error, error.empty() ? std::string("no GPIO line for the vld gate") : error);
    // Low and given back: the line is free for others while the camera is closed.
    if (value == 0 && vld_gate_) {
        vld_gate_->Release();
        vld_gate_.reset();
    }
    return r == 0 ? 0 : -1;
}

}  // namespace mipi
