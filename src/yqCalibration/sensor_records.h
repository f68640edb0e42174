#pragma once
// The least records of two configurations that components outside this system parse: "CloudProcessor"
// (one entry per 3-D obstacle sensor) and "DepthCamera" (one entry per depth camera). The calibration
// reads them through the configuration registry by these type names; no module of this system
// registers their parsers, so without one the lists cannot be read and a procedure that needs them fails.

#include <cstdint>
#include <string>

struct CloudProcessorParams {
    int32_t location{0};
    float voxel_size{0.1f};  // m
};

struct DepthCameraParams {
    std::string camera_type;
    int location{0};
    double install_x{0.0};  // m
    double install_y{0.0};
    double install_z{0.0};
    double install_yaw{0.0};  // rad
    double install_angle{0.0};
    double install_roll{0.0};
};
