#pragma once
// The laser safe-speed adjuster: stops or slows forward motion for obstacle points in the corridor
// ahead of the robot (the corridor is the filter box's width widened by `m_side_margin`, its length
// grows with the measured speed from 2 m to 5 m) and limits or cancels turning when a point lies close
// to the path the outline sweeps while turning. Reversing is never limited. An empty scan is a free
// road. After a front stop the front danger is held for ten further checks.
//
// Geometry: `m_robot_shape` is the outline (left, right, front, back), `m_filter_shape` the body box;
// points with -back <= x <= front and -right <= y <= left of the body box are the robot's own.
// Angles in radians. One thread; the danger members persist between calls.

#include <memory>
#include <vector>

#include "nav/safe/abstract_safe_adjust.h"

namespace yqind_libs {

class LaserSafeAdjust : public AbstractSafeAdjust<std::vector<point<double>>> {
public:
    LaserSafeAdjust();
    ~LaserSafeAdjust() override;

    // True when the robot may start moving forward: no point (also none in an empty scan) with
    // -right - 0.1 < y < left + 0.1 and front - 0.05 < x < front + 0.25 of the outline. The first
    // blocking point is printed in red ("can't move, obs : x y").
    bool moveCheck(std::vector<point<double>> const& scan) const;
    // Refreshes the danger members from the scan; the look-ahead follows cur_speed.vx.
    void dangerCheck(std::vector<point<double>> const& scan, RobotSpeed const& cur_speed);
    // Turn limits by the left and right gaps (below 8 degrees the turn is cancelled with a console
    // line), then the front stop (within `m_stop_dist` beyond the outline front: vx and vy become 0,
    // `m_stopped`) and, on the path (offset below 0.0001) outside mode 2 and before the local target,
    // the front slow-down (`m_slowed`). A cancelled turn on the spot also sets `m_stopped`.
    void safeSpeedAdjust(RobotSpeed& speed, std::vector<point<double>> const& scan, RobotSpeed const cur_speed,
                         double path_offset, int mode) override;

    bool m_front_danger{false};             // a point lies in the front corridor, or a recent stop is held
    bool m_left_danger{false};              // a point lies within the turning sweep; set with m_right_danger
    bool m_right_danger{false};             // same as m_left_danger
    double m_left_gap{1000.0};              // smallest angular gap for a left turn
    double m_right_gap{1000.0};             // smallest angular gap for a right turn
    point<double> m_front_point;            // nearest point in the front corridor
    point<double> m_left_point{0.0, 0.0};   // the point that gave m_left_gap
    point<double> m_right_point{0.0, 0.0};  // the point that gave m_right_gap
    int m_hold_count{10};                   // checks since the last front stop; below 10 the front danger is held
};

// The process-wide "NAV_DATA" logger of the navigation library; the adjusters do not write to it.
extern std::shared_ptr<Logger> g_nav_data_logger;

}  // namespace yqind_libs
