#pragma once
// Conversions between the robot's 2-D poses and the localization SDK's pose records, the floor-code
// info text reader, and the small rules of the Maze module's outputs (data-pool bands, the pose-weight
// check). Pure functions: no bus, no SDK.

#include <array>
#include <string>

#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "include/yq_localization_sdk.h"

namespace maze {

using Pose2d = algo::orientedpoint<double, double>;

// Rotation about z by theta, row by row, position (x, y, 0), narrowed to float; time stamp 0.
YqPose TransPose2sdk(Pose2d const& pose);
// The pose of (x, y, theta) and its covariances (x, y, heading) at bytes 56, 84 and 140; other
// covariance floats 0.
YqPoseWithCovariance TransPose2sdk(algo::RobotPoseWithCov const& pose);
// Yaw, pitch, roll (radians) of a row-by-row rotation; yaw 0 (and pitch, roll 0) when |R[6]| is 1.
std::array<float, 3> rotation_matrix_2_eluer_angles(float const* rotation);

// The floor position (metres, theta 0) that a floor-code info text of 14, 16 or 17 characters carries
// in millimetres (see the layouts in the source); false and `pose` unchanged for any other length or a
// value field that is not a number.
bool QrInfoToPose(std::string const& info, Pose2d& pose);

// "loc_status": "0" while not localized, else 1 below 0.2, 2 below 0.4, 3 below 0.8, 4 from 0.8 up.
std::string LocStatusText(bool localized, double weight);
// "loc_weight": fixed notation with two decimals.
std::string LocWeightText(double weight);
// "loc_type": the type when it is 1, 2 or 3, else "0".
std::string LocTypeText(int type);

// Whether a pose of weight w scores like a stored pose of weight h: true when either is 1 (a pose of the
// visual localizer), else w > 0.2 and (1 - 0.55) h < w < 1.55 h.
bool IsNearWeight(double w, double h);
// True when either weight is 1 within 1e-8 (a visual pose, whose weight is not compared).
bool IsVisualWeight(double w, double h);

// The pose b seen from a (heading difference in (-pi, pi]).
Pose2d PoseDiff(Pose2d const& a, Pose2d const& b);

// The odometry payload of a robot state: rotation by theta, position (x, y, 0), speeds vx, vy, w.
YqOdometry OdometryPayload(algo::RobotState const& state);

}  // namespace maze
