#pragma once
// A small wheel simulator for the chassis transforms: the wheels take the inverse output and report
// it back as their measured values on the next call; steering slots turn at a limited rate.

#include <algorithm>
#include <array>
#include <cmath>

#include "nav/base/nav_types.h"

namespace yqind_test {

class WheelSimulator {
public:
    // steering[i]: slot i (w1..w4) is a steering angle; rate: radians a wheel turns per call.
    WheelSimulator(std::array<bool, 4> steering, double rate) : m_steering(steering), m_rate(rate) {}

    yqind_libs::WheelSpeed const& measured() const { return m_measured; }
    void setMeasured(yqind_libs::WheelSpeed const& w) { m_measured = w; }

    void command(yqind_libs::WheelSpeed const& c) {
        double* wheels[4] = {&m_measured.w1, &m_measured.w2, &m_measured.w3, &m_measured.w4};
        double const targets[4] = {c.w1, c.w2, c.w3, c.w4};
        for (int i = 0; i < 4; ++i) {
            if (!m_steering[i]) {
                *wheels[i] = targets[i];
                continue;
            }
            double const diff = yqind_libs::normalize(targets[i] - *wheels[i]);
            *wheels[i] = yqind_libs::normalize(*wheels[i] + std::max(-m_rate, std::min(m_rate, diff)));
        }
    }

private:
    std::array<bool, 4> m_steering;
    double m_rate;
    yqind_libs::WheelSpeed m_measured;
};

}  // namespace yqind_test
