#pragma once
// The controller's chassis parameter text ("initParams"): comma-separated entries "<key>=<value>", the
// keys "@0" to "@1D" (hexadecimal), each of which may also be written by its name ("wheel_distance" for
// "@7"). These functions bring the text to its canonical keys and pick motor records out of it.
//
// Malformed entries (not exactly one "=") are reported on standard output and skipped. Pure functions;
// any thread.

#include <QString>

#include <optional>

namespace driver {

struct MotorInfo {
    int id = 0;
    int kind = 0;            // 1 left and lift motors, 2 right motor
    double reduction = 0.0;  // |value| / 100
    double radius = 0.0;     // m
    double offset_x = 0.0;
    double offset_y = 0.0;
};

// The text with every known name or alternative key replaced by its canonical key ("wheel_distance=500"
// -> "@7=500", "@0C=1" -> "@C=1"); other entries are copied; malformed ones are left out.
QString parseInitParams(QString const& text);

// Left motor from "@1"/"diff_left_id", "@3"/"left_motor_reduction" and "@5"/"left_radius"; nothing unless
// all three are present. The right motor likewise from "@2", "@4", "@6". The lift motor from "@8" alone.
std::optional<MotorInfo> GetLeftMotorInfo(QString const& text);
std::optional<MotorInfo> GetRightMotorInfo(QString const& text);
std::optional<MotorInfo> GetLiftMotorInfo(QString const& text);

}  // namespace driver
