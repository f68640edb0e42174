// Helpers of the floor-code localizer's steps (QrLoc*.cpp): one definition for all of its files.
#pragma once

#include <sstream>
#include <string>

#include "libyqLocalization/QrLoc.h"

namespace qrloc_steps {

// m/s: below this in x and y the robot is not driving.
constexpr double kStillSpeed = 0.005;

// The pose part of a localization state.
inline QrPose const& poseOf(algo::RobotState const& s) { return s; }

// A detection as the log shows it: its text, pose and time stamp.
inline std::string describe(QRDetectorResult const& qr) {
    std::ostringstream text;
    text << qr.qr_info << ", " << qr.pose << ", " << qr.timestamp;
    return text.str();
}

}  // namespace qrloc_steps
