#pragma once
// YqImuData: one IMU sample of the depth camera's interface library, broadcast unchanged on "IMU".
// Layout (byte offsets): 0-71 device fields that no module reads; 72, 76, 80 a0..a2; 84, 88, 92 b0..b2
// (b2: turn rate about the vertical axis, degrees per second); 96 t0; 104 t1 (sample time, ms).

#include <cstddef>
#include <cstdint>

struct YqImuData {
    unsigned char device[72] = {};
    float a0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    std::uint64_t t0 = 0;
    std::uint64_t t1 = 0;
};

static_assert(offsetof(YqImuData, a0) == 72 && offsetof(YqImuData, b2) == 92 && offsetof(YqImuData, t0) == 96 &&
                  offsetof(YqImuData, t1) == 104,
              "YqImuData layout");
