#pragma once
// The top-camera localizer's rules that need no engine and no thread: the exposure plans, the pose
// compensation, the image-feed interval, the code a publication carries, the floor-code snap and the
// rotation-to-Euler conversion, and the vision map's settings file (glimpse.json) turned into
// compensation entries and camera-control zones. Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "JsonMaker/JsonRegister.h"
#include "sceneforge/Com/Polygon.h"
#include "yqTapebox/CamAutoAdjust.h"

namespace localizer {

// One element of "cam_ctrl" in glimpse.json (member list "exposure,gain,bias,target,zone").
struct stCamCtrl {
    static constexpr char const* kJsonMembers = "exposure,gain,bias,target,zone";
    double exposure{1.0};
    double gain{1.0};
    std::vector<double> bias;
    std::vector<double> target;
    std::vector<std::vector<double>> zone;
    JSONMAKER_MEMBERS_LIST(kJsonMembers, exposure, gain, bias, target, zone)
};

// The vision map's own settings file glimpse.json (member list "comp, cam_ctrl, qr_calib,
// only_set_expo"); missing members keep these defaults.
struct stGlimpseParam {
    static constexpr char const* kJsonMembers = "comp, cam_ctrl, qr_calib, only_set_expo";
    std::vector<std::vector<double>> comp;
    std::vector<stCamCtrl> cam_ctrl;
    std::vector<double> qr_calib;
    bool only_set_expo{false};
    JSONMAKER_MEMBERS_LIST(kJsonMembers, comp, cam_ctrl, qr_calib, only_set_expo)
};

// One pose-compensation entry: a pose near (x, y) heading near yaw gets (dx, dy, dyaw) added.
struct PosComp {
    double x{0.0};
    double y{0.0};
    double yaw{0.0};
    double dx{0.0};
    double dy{0.0};
    double dyaw{0.0};
};

// One camera-control zone of the vision map.
struct CamManCtrlRegion {
    Com::Polygon zone{std::vector<Eigen::Vector2d>{}};
    double exposure{1.0};
    double gain{1.0};
    double bias[2]{0.0, 0.0};          // bias[1] is subtracted from a floor code's lateral offset
    double target[3]{0.0, 0.0, 0.0};   // map x, y that a centred floor code stands for; [2] only logged
    bool only_set_expo{false};
};

// What one glimpse.json gives the localizer; `log` receives (tag, text) of each line: "Pose_comp:" for
// compensation entries, "QR_TASK:" for zones and the offset. Entries too short to use are left out
// (each with a line): a "comp" entry under 6 values, a zone under 4 corners or with a corner under 2
// values, a "bias" under 2 or a "target" under 3 values; a "qr_calib" under 2 values sets no offset.
struct VisionMapSettings {
    std::vector<PosComp> pose_comps;
    std::vector<CamManCtrlRegion> cam_regions;
    bool has_qr_calib{false};
    double qr_calib[2]{0.0, 0.0};
};
using TaggedLog = std::function<void(std::string const& tag, std::string const& text)>;
VisionMapSettings readVisionMapSettings(stGlimpseParam const& param, TaggedLog const& log);

// The exposure plans of the two camera modes and the (exposure, gain) each starts from: low exposure
// (10, 80), high exposure (65, 80).
ExpoPlan exposurePlan(bool high_expo);
std::pair<int, int> startingExposure(bool high_expo);
// The setting the adjuster starts from: an exposure of 1, 2 or 4 becomes (10, 50); others unchanged.
std::pair<int, int> usableExposure(std::pair<int, int> exposure_gain);

// The pose compensation: the nearest entry (below 1.5 m) whose heading lies within 0.2 rad of yaw and
// whose lateral offset (y for an entry heading near 0 or pi, else x) is under 0.5 m adds its offsets to
// x, y and yaw (yaw not normalised). Returns the index of that entry, or -1 when none applies.
int applyPoseComp(std::vector<PosComp> const& comps, double& x, double& y, double& yaw);

// The least time between two image feeds from the absolute inferred and odometry speeds (m/s) and
// angular speeds (rad/s): int(min(8 / mean speed, 5 / mean angular speed)) clamped into
// [10, 86400000]; 86400000 when all four are below 0.005.
int64_t feedIntervalMs(double vi, double vo, double wi, double wo);

// The code a publication carries: 8 when odometry is silent over 3000 ms, else 7 when images are
// silent over 1000 ms, else 2 on a "Slip" status word, else 0.
int publicationCode(bool slip, int64_t now_ms, int64_t last_image_ms, int64_t last_odom_ms);

// The floor-code snap: with a code centred under the camera (|t1| < 0.1), d = t1 - bias1 moves the
// along-track coordinate onto the zone's target: heading near 0 x = tx + d, near +1.571 y = ty + d,
// near -1.571 y = ty - d, near pi x = tx - d (each within 0.1 rad). True when x or y was set.
bool snapToFloorCode(double& x, double& y, double yaw, double t1, double bias1, double tx, double ty);

// Roll, pitch, yaw of a rotation (R = Rz(yaw) Ry(pitch) Rx(roll)); in the singular case (sy < 1e-6)
// (atan2(-R12, R11), atan2(-R20, sy), 0).
cv::Vec3f Rotation2Euler(cv::Matx33f const& R);

// An angle wrapped into [-pi, pi) with the library's 2 pi.
double normAngle(double a);

}  // namespace localizer
