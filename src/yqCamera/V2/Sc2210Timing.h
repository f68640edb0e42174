#pragma once
// The SC2210 sensor's timing arithmetic: integration time to exposure lines, PWM periods and the
// pulse widths of the trigger and vld outputs. Pure functions; the driver writes what they return.

#include <cstdint>

namespace mipi {

// Sensor line time: 2200 pixel clocks at 75 MHz.
constexpr float kPixelClockHz = 75000000.0f;
constexpr float kLinePixelClocks = 2200.0f;
// The trigger period the driver always writes, whatever frame rate it is asked for: 19.98 frames a
// second, slightly slower than the 20 the sensor's readout allows.
constexpr int kTriggerPeriodNs = 50050052;
// Trigger pulse width; the sensor starts its exposure on the edge, so the width does not follow the
// integration time.
constexpr std::uint32_t kTriggerPulseNs = 1000000;
// Room left between the end of a pulse and the next period.
constexpr std::uint32_t kPulseMarginNs = 100000;
// Vertical blanking written before every exposure.
constexpr std::int32_t kVerticalBlanking = 10000000;

// Exposure lines sent for `us` microseconds: us / 1e6 * 75e6 / 2200 in single precision, fraction
// dropped, low 16 bits (the control takes no more).
inline std::uint16_t ExposureLines(std::uint32_t us) {
    float const lines = static_cast<float>(us) / 1000000.0f * kPixelClockHz / kLinePixelClocks;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(lines) & 0xFFFFu);
}

// The vld period for `fps` pulses a second: 1 / fps * 1e9 ns, rounded to single precision, fraction
// dropped (33 000 gives 30 303). 0 for fps 0, which has no period.
inline int VldPeriodNs(std::uint32_t fps) {
    if (fps == 0) return 0;
    return static_cast<int>(static_cast<float>(1.0 / fps * 1000000000.0));
}

// The bound both pulse widths obey: the period less the margin, as unsigned, so that a period below
// the margin wraps to a large number and bounds nothing.
inline std::uint32_t PulseBound(int period_ns) { return static_cast<std::uint32_t>(period_ns) - kPulseMarginNs; }

// Trigger pulse width under `period_ns`.
inline std::uint32_t TriggerPulseNs(int period_ns) {
    std::uint32_t const bound = PulseBound(period_ns);
    return bound < kTriggerPulseNs ? bound : kTriggerPulseNs;
}

// vld pulse width for `us` microseconds under `period_ns`.
inline std::uint32_t VldPulseNs(std::uint32_t us, int period_ns) {
    std::uint32_t const width = us * 1000u;
    std::uint32_t const bound = PulseBound(period_ns);
    return width < bound ? width : bound;
}

}  // namespace mipi
