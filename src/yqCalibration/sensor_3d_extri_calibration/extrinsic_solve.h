#pragma once
// The two solves of the 3-D sensor extrinsics, on a cloud already expressed with the configured
// extrinsics (robot frame, metres):
// - FloorSolve (single mode): finds the floor and corrects the height and the two tilts so that the
//   floor lies level 5 mm below height 0; x, y and the first angle keep their configured values.
// - JointSolve (joint mode): finds two walls at right angles, matches their floor trace against the
//   points of a 2-D lidar by ICP and corrects all six values by the planar motion found.
// Extrinsics are (x, y, z, a0, a1, a2): metres and radians, the rotation
// R(a0 about axis_type[0]) * R(a1 about axis_type[1]) * R(a2 about axis_type[2]).
//
// Both return false, with the reason logged at error level (category "calibration"), and leave the
// result untouched when anything fails, also when a value would not be finite; they write their point
// files into the log folder when one is given. Stateless; the caller's thread (the solves may take
// seconds: the procedure runs them as a background job and passes its cancel flag, which they check
// between the stages and inside the clustering, the long one, and fail "标定已取消." once it is set).

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "yqCalibration/sensor_3d_extri_calibration/plane_extraction.h"

namespace calibration {
namespace sensor3d {

using Extrinsics = std::array<double, 6>;
using AxisOrder = std::array<int, 3>;

struct ExtrinsicSolveSetup {
    Extrinsics extrinsics{};  // configured
    AxisOrder axis_type{2, 1, 0};
    bool fix_pitch = false;  // floor solve: keep the angle about Y
    bool fix_roll = false;   // floor solve: keep the angle about X
    std::string log_dir;     // ends with '/'; empty: no files
    SeedSource seed_source;  // of the segmentation; empty: the system random device
    std::atomic<bool> const* cancel = nullptr;
};

// The rotation and the rigid transform of extrinsics under a rotation order.
Eigen::Quaterniond ExtrinsicsRotation(Extrinsics const& e, AxisOrder const& axis_type);
Eigen::Isometry3d ExtrinsicsTransform(Extrinsics const& e, AxisOrder const& axis_type);

// True when the order names each of the axes 0, 1, 2 once and holds Y (1) for fix_pitch and X (0) for
// fix_roll; otherwise false with the reason in *why.
bool RotationOrderUsable(AxisOrder const& axis_type, bool fix_pitch, bool fix_roll, std::string* why);

// v brought into (-pi, pi].
double WrapSolveAngle(double v);

bool FloorSolve(Points3 const& cloud, ExtrinsicSolveSetup const& setup, Extrinsics& result);
// lidar: 2-D points in the robot frame; fewer than 2 fail (no ICP model).
bool JointSolve(Points3 const& cloud, std::vector<algo::point<double>> const& lidar, ExtrinsicSolveSetup const& setup,
                Extrinsics& result);

// Appends "Time: " + time and "Ori Points: " + x y z of every point (default stream format) to path;
// an empty list or a file that cannot be opened writes nothing.
void SaveCloudToStreamFile(std::uint64_t time, Points3 const& points, std::string const& path);

}  // namespace sensor3d
}  // namespace calibration
