#pragma once
// The navigation library's speed-safety interface: an adjuster takes the speed a motion controller
// wants to send and the latest lidar points (robot frame: x forward, y to the left, metres, origin at
// the rotation centre) and lowers the command where obstacles make it unsafe. The owner fills the
// geometry and margins in the public members before the first call, then calls `safeSpeedAdjust` once
// per control cycle from one thread. Two adjusters live on it: `LaserSafeAdjust` (corridor stop and
// slow-down, turning-sweep gaps) and `SafeAdjust` (time to collision).

#include <memory>

#include "basic/logger.h"
#include "nav/base/nav_types.h"
#include "nav/base/robot_shape.h"

namespace yqind_libs {

template <typename PointListT>
class AbstractSafeAdjust {
public:
    AbstractSafeAdjust() : m_logger(std::make_shared<Logger>("NAV")) {}
    virtual ~AbstractSafeAdjust() = default;

    // Adjusts `speed` in place for the points `scan`; `cur_speed` is the robot's measured speed,
    // `path_offset` its distance from the path (0 on it), `mode` the navigation mode.
    virtual void safeSpeedAdjust(RobotSpeed& speed, PointListT const& scan, RobotSpeed const cur_speed,
                                 double path_offset, int mode) = 0;

    std::shared_ptr<Logger> m_logger;  // held; nothing is written through it
    // The local target in the robot frame: front slowing applies only to obstacles before its x.
    point<double> m_local_tar{0.0, 0.0};
    bool m_stopped{false};      // the last adjustment stopped the robot
    bool m_slowed{false};       // the last adjustment slowed the robot for a front obstacle
    double m_stop_dist{0.0};    // an obstacle this close beyond the front outline stops the robot
    double m_side_margin{0.0};  // widening of the front corridor on each side
    double m_turn_margin{0.0};  // added to the outline distances for the turning sweep
    // The robot's outline about the rotation centre (right and back as positive numbers).
    RobotShapeRect m_robot_shape;
    // The box whose points belong to the robot itself (body, attachments) and are ignored.
    RobotShapeRect m_filter_shape;
};

}  // namespace yqind_libs
