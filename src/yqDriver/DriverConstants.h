// Constants that several files of the driver module use: one definition for all of them.
#pragma once

#include "yqCommon/CommandCodes.h"

namespace driver {

constexpr double kPi = 3.14159265358979323846;

// The task codes of the top camera's calibration, whose answers the driver relays.
constexpr int kStartTopCameraCalibration = emCalibrationCommand::CMD_StartTopCameraCalibration;
constexpr int kEndTopCameraCalibration = emCalibrationCommand::CMD_EndTopCameraCalibration;

}  // namespace driver
