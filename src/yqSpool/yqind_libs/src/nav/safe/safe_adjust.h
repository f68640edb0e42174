#pragma once
// The time-to-collision adjuster: for every obstacle point near the robot it predicts how long the
// footprint `m_robot_shape`, moving on at the expected speed, takes to touch it (straight ahead, on the
// spot or on an arc), keeps the smallest time of the last ten calls and scales the speed down by a
// fixed curve of that time (0.5 s reserve; above 5 s nothing changes). Reversing and standing commands
// pass unchanged. Points outside the 2 m box around the robot or strictly inside `m_filter_shape`
// are ignored. There is no distance floor: a command that follows the measured speed creeps up to an
// obstacle, the scale shrinking with the time.
//
// Units: metres, seconds, radians; robot frame x forward, y to the left. One thread.

#include <boost/shared_ptr.hpp>

#include <deque>

#include "nav/safe/abstract_safe_adjust.h"

namespace yqind_libs {

// angle + 2 pi when angle and direction have opposite signs (angle * direction < 0), 1 in every other
// case (the 1 is the library's, not the angle). No caller in this system.
double Theta2normal(double angle, double direction);

class SafeAdjust : public AbstractSafeAdjust<PointList> {
public:
    explicit SafeAdjust(boost::shared_ptr<Logger> logger);
    ~SafeAdjust() override;

    // Writes the adjusted speed into `speed`; the last three arguments are not read.
    void safeSpeedAdjust(RobotSpeed& speed, PointList const& points, RobotSpeed const current, double path_offset,
                         int mode) override;

    // 0 standing, 1 straight, 2 spot turn, 3 run and turn (|vx|, |w| against m_move_threshold).
    int checkNavMode(RobotSpeed const& s) const;
    // The speed for the collision time t: unchanged when t - reserve > 5, scaled by floor(d) / d
    // (vy 0) for 1 < d <= 5, by d for 0 < d <= 1, zero otherwise.
    RobotSpeed speedControl(double const& t, RobotSpeed const& s) const;
    // Smallest collision time over m_laser_points (100 when none) for each motion; they also set
    // m_obs_point and m_collide_dist, RunAndTurn sets m_turn_radius.
    double Straight(RobotSpeed const& s);
    double SpotTurn(RobotSpeed const& s);
    double RunAndTurn(RobotSpeed const& s);
    // The points with |x| < 2 and |y| < 2 not strictly inside m_filter_shape, in input order.
    PointList Utils(PointList const& points) const;

    // Time until point p (relative to a rotation centre) reaches a side line at distance d while
    // turning at w (w != 0); the five differ in which side and which crossing they take. A point
    // whose crossing does not exist gives a time that is not a number, never the smallest.
    double frontSideCollideTime(point<double> const& p, double const& w, double const& d) const;
    double backSideCollideTime(point<double> const& p, double const& w, double const& d) const;
    double outSideCollideTime(point<double> const& p, double const& w, double const& d) const;
    double inSideCollideTime(point<double> const& p, double const& w, double const& d) const;
    double inSideCollideTimeR(point<double> const& p, double const& w, double const& d) const;

    boost::shared_ptr<Logger> m_owner_logger;  // kept, not used
    RobotSpeed m_expect_speed;                 // the speed passed to the last call
    RobotSpeed m_adjust_speed;                 // the result of the last call
    double m_turn_radius{0.0};                 // vx / w of the last arc prediction
    PointList m_laser_points;                  // points kept by the last call
    point<double> m_obs_point{0.0, 0.0};       // the point of the smallest time, (0, 0) when none
    double m_move_threshold{0.01};
    double m_collide_dist{0.0};
    double m_time_reserve{0.5};
    double m_collide_time{0.0};
    std::deque<double> m_collide_times;  // the last calls' times, oldest first
    int m_history_size{10};
};

}  // namespace yqind_libs
