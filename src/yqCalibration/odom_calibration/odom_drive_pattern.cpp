// The self-driven pattern of the odometry calibration.
#include "yqCalibration/odom_calibration/odom_drive_pattern.h"

#include <algorithm>
#include <cmath>

#include "algo/navigation/bezier_plan.h"

namespace calibration {
namespace odom_calibration {
namespace {

constexpr double kOdomNaviMaxVel = 0.1;
// This is pi / 30 rad/s, or 6 degrees per second; together with 0.1 m/s it means that curves
// tighter than about 0.95 m in radius must be driven slower.
constexpr double kOdomNaviMaxW = 0.104719755119658;

}  // namespace

// Each loop starts and ends at (0, 0, 0), so loops can be appended without a joining step. The
// second half mirrors the first, which gives the calibration turns in both directions.
void LRSemicircles(std::vector<OdomPathPose>& path, double const& forward, double const& lateral, int const& loops) {
    path.clear();
    double const a = forward;
    double const b = lateral;
    for (int i = 0; i < loops; ++i) {
        // Poses 2, 5, 7 and 10 repeat the position of the pose before them and change only the
        // heading; OdomNaviTask recognises a turn in place by that zero distance. With a = 1.5 and
        // b = 1 the left half runs (3, 0), (1.5, 1), (0, 0).
        path.insert(path.end(), {{2 * a, 0.0, 0.0},
                                 {2 * a, 0.0, M_PI / 2},
                                 {a, b, M_PI},
                                 {0.0, 0.0, -M_PI / 2},
                                 {0.0, 0.0, 0.0},
                                 {2 * a, 0.0, 0.0},
                                 {2 * a, 0.0, -M_PI / 2},
                                 {a, -b, -M_PI},
                                 {0.0, 0.0, M_PI / 2},
                                 {0.0, 0.0, 0.0}});
    }
}

void RoundTrip(std::vector<OdomPathPose>& path, double const& forward, double const&, int const& loops) {
    path.clear();
    // Out and back: a target is a pose of the start frame, so a second (2a, 0, 0) alone would be a step
    // of no length, and the robot would drive a single straight whatever the loop count. The way back
    // keeps the heading (the straight drive runs in reverse).
    for (int i = 0; i < loops; ++i) {
        path.emplace_back(2 * forward, 0.0, 0.0);
        path.emplace_back(0.0, 0.0, 0.0);
    }
}

std::optional<OdomPatternSize> OdomPatternSizeFor(float platform_length, float platform_width, double extent,
                                                  double* raw_forward, double* raw_lateral) {
    // The footprint is taken off at both ends before halving, then 0.2 m is kept as margin: a 5 m
    // platform with extent 0.5 gives (5 - 1) * 0.5 - 0.2 = 1.8.
    double const a = (static_cast<double>(platform_length) - 2.0 * extent) * 0.5 - 0.2;
    double const b = (static_cast<double>(platform_width) - 2.0 * extent) * 0.5 - 0.2;
    // The raw values are written before the refusal and the cap at 2.0, so a caller can still
    // report them when nothing is returned.
    if (raw_forward != nullptr) *raw_forward = a;
    if (raw_lateral != nullptr) *raw_lateral = b;
    if (a < 0.5 || b < 0.5) return std::nullopt;
    return OdomPatternSize{std::min(a, 2.0), std::min(b, 2.0)};
}

// cur and tar only decide the kind of step and its speed; the commanded pose is target, which goes
// into both the task and its single way point. The task id counts from 1 and the point name from
// 0, so index 0 gives OdomCalibrationMove1 and point 0.
stTask OdomNaviTask(int index, OdomPathPose const& cur, OdomPathPose const& tar, OdomPathPose const& target,
                    bool single_wheel) {
    stTask task;
    task.task_id = std::string(kOdomNaviTaskPrefix) + std::to_string(index + 1);
    task.sub_command = -100;
    task.target_pose = target;
    task.precise_reach = true;
    stRobotPath point;
    point.point_name = std::to_string(index);
    point.pose = algo::RobotState();
    point.pose.x = target.x;
    point.pose.y = target.y;
    point.pose.theta = target.theta;
    point.control_limit.max_vel = kOdomNaviMaxVel;
    point.control_limit.max_w = kOdomNaviMaxW;
    double const d = std::hypot(tar.x - cur.x, tar.y - cur.y);
    // Wrapping through atan2 gives the short way round: from pi to -pi / 2 the plain difference is
    // -3 pi / 2, the result +pi / 2.
    double const turn = std::atan2(std::sin(tar.theta - cur.theta), std::cos(tar.theta - cur.theta));
    if (d < 0.01) {
        task.command = kOdomNaviTurn;
    } else {
        task.command = kOdomNaviFollow;
        if (std::fabs(turn) > 0.01) {
            algo::bezier_plan::Path tracks;
            algo::bezier_plan::DoBezierPlanRCS(cur, tar, tracks, 0.02);
            double v = point.control_limit.max_vel;
            for (auto const& t : tracks) {
                if (t.curvature == 0.0) continue;
                // Turn rate is speed times curvature, so the tightest point of the curve sets the
                // speed for the whole step: a curvature of 2 per metre gives 0.105 / 2, about
                // 0.052 m/s.
                v = std::min(v, std::fabs(point.control_limit.max_w / t.curvature));
            }
            point.control_limit.max_vel = std::clamp(v, 0.01, 0.1);
        }
    }
    // This comes last because it replaces either command chosen above, a turn in place included;
    // the way point's speed limit stays as computed.
    if (single_wheel) task.command = kOdomNaviStraight;
    task.way_points.push_back(point);
    return task;
}

// The limits are read from the task's way point, so a curve slowed down by OdomNaviTask also gets
// more time. A 3 m straight at 0.1 m/s is 30 s nominal, and with 10 s slack the result is 70000
// ms.
std::uint64_t OdomNaviTaskLimitMs(stTask const& task, OdomPathPose const& cur, OdomPathPose const& tar,
                                  double slack_s) {
    double max_vel = kOdomNaviMaxVel;
    double max_w = kOdomNaviMaxW;
    if (!task.way_points.empty()) {
        max_vel = task.way_points.front().control_limit.max_vel;
        max_w = task.way_points.front().control_limit.max_w;
    }
    double const d = std::hypot(tar.x - cur.x, tar.y - cur.y);
    double const turn = std::fabs(std::atan2(std::sin(tar.theta - cur.theta), std::cos(tar.theta - cur.theta)));
    double nominal_s = 0.0;
    if (task.command == kOdomNaviTurn) {
        // A limit of zero would divide by zero; the nominal time then counts as 0 and only the
        // slack remains.
        nominal_s = max_w > 0.0 ? turn / max_w : 0.0;
    } else {
        double const length = turn > 0.01 ? d * M_PI / 2.0 : d;
        nominal_s = max_vel > 0.0 ? length / max_vel : 0.0;
    }
    // Negative slack counts as zero, which keeps the value non-negative for the unsigned
    // conversion.
    return static_cast<std::uint64_t>((2.0 * nominal_s + std::max(slack_s, 0.0)) * 1000.0);
}

stTask OdomNaviCancelTask(std::size_t n) {
    stTask task;
    task.command = 99;
    task.sub_command = -100;
    // Ids count from 1, so n is also the number in the id of the last pose's task.
    task.task_id = std::string(kOdomNaviTaskPrefix) + std::to_string(n);
    return task;
}

// The id needs only to contain the prefix, so the results of all steps match whatever their
// number. The command test keeps out the cancel task, whose id has the same prefix but whose
// command is 99.
bool OdomNaviResultCounts(int command, std::string const& task_id) {
    return (command == kOdomNaviFollow || command == kOdomNaviStraight || command == kOdomNaviTurn) &&
           task_id.find(kOdomNaviTaskPrefix) != std::string::npos;
}

}  // namespace odom_calibration
}  // namespace calibration
