// The time-to-collision adjuster: point filter, the three motion predictions, the crossing times and
// the speed curve.
#include "nav/safe/safe_adjust.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace yqind_libs {

namespace {

// Scales a requested motion by the shortest predicted time to contact. `safeSpeedAdjust` filters
// the points, classifies the command, runs the matching prediction and feeds its time into a short
// history, whose minimum `speedControl` turns into a factor. For turns the robot is taken as fixed
// and the points circle the rotation centre the opposite way, so a contact time is an angle
// divided by w. The predictions read `m_laser_points`, which must be filled first, and leave the
// nearest contact in `m_obs_point`.
constexpr double kTtcNoCollision = 100.0;

double ttcSign(double v) { return v >= 0 ? 1.0 : -1.0; }

// The time to turn through theta at w, going once round the other way when theta lies behind.
double ttcAngleTime(double theta, double w) {
    if (w * theta >= 0) return theta / w;
    return (theta + ttcSign(w) * 2.0 * M_PI) / w;
}

}  // namespace

double Theta2normal(double angle, double direction) { return angle * direction < 0 ? angle + 2.0 * M_PI : 1.0; }

SafeAdjust::SafeAdjust(boost::shared_ptr<Logger> logger) : m_owner_logger(std::move(logger)) {}

SafeAdjust::~SafeAdjust() = default;

// The classes also guard the divisions: `Straight` divides by vx, the turning predictions by w.
// `m_move_threshold` must therefore stay above zero.
int SafeAdjust::checkNavMode(RobotSpeed const& s) const {
    bool const turning = std::fabs(s.w) >= m_move_threshold;
    bool const driving = std::fabs(s.vx) >= m_move_threshold;
    if (!turning) return driving ? 1 : 0;
    return driving ? 3 : 2;
}

// Both components take the same factor, so an arc keeps its radius. For t = 3.2 and the 0.5 s
// reserve d is 2.7 and the factor 2 / 2.7, about 0.74; for t = 0.9 it is 0.4.
RobotSpeed SafeAdjust::speedControl(double const& t, RobotSpeed const& s) const {
    double const d = t - m_time_reserve;
    if (d > 5) return s;
    if (d > 1) {
        double const f = std::floor(d) / d;
        return RobotSpeed{f * s.vx, 0.0, f * s.w};
    }
    if (d > 0) return RobotSpeed{d * s.vx, 0.0, d * s.w};
    return RobotSpeed{};
}

PointList SafeAdjust::Utils(PointList const& points) const {
    PointList kept;
    kept.reserve(points.size());
    for (auto const& p : points) {
        if (std::fabs(p.x) < 2 && std::fabs(p.y) < 2 && !m_filter_shape.contains(p.x, p.y)) kept.push_back(p);
    }
    return kept;
}

// In a left turn the point's angle falls from phi until it meets the front line at -acos(d / r).
// Point (1, 0) with d = 0.5 and w = 0.5 has 1.047 rad to go, about 2.1 s.
double SafeAdjust::frontSideCollideTime(point<double> const& p, double const& w, double const& d) const {
    double const r = std::hypot(p.x, p.y), phi = std::atan2(p.y, p.x);
    return ttcAngleTime(phi + ttcSign(w) * std::acos(d / r), w);
}

// The back line is met at 180 degrees minus acos(d / r) in a left turn. A point straight behind
// may have phi near +pi or -pi; the extra turn in `ttcAngleTime` gives the same time for both.
double SafeAdjust::backSideCollideTime(point<double> const& p, double const& w, double const& d) const {
    double const r = std::hypot(p.x, p.y), phi = std::atan2(p.y, p.x);
    return ttcAngleTime(phi + ttcSign(w) * (std::acos(d / r) - M_PI), w);
}

// This is the crossing toward the rear: in a left turn a point on the right drifts backward along
// the robot until it meets the side line at y = -d. Point (0, -1) with d = 0.5 has 1.047 rad to
// go.
double SafeAdjust::outSideCollideTime(point<double> const& p, double const& w, double const& d) const {
    double const r = std::hypot(p.x, p.y), phi = std::atan2(p.y, p.x);
    return ttcAngleTime(phi - ttcSign(d * w) * (std::fabs(std::asin(d / r)) - M_PI), w);
}

// d may be negative: the sign of d * w then moves the line to the other side of the centre, which
// `RunAndTurn` relies on when the centre lies inside the outline.
double SafeAdjust::inSideCollideTime(point<double> const& p, double const& w, double const& d) const {
    double const r = std::hypot(p.x, p.y), phi = std::atan2(p.y, p.x);
    // The inner side line lies at -d: the point meets it at the near crossing, asin(d / r) after phi.
    return ttcAngleTime(phi + ttcSign(d * w) * std::fabs(std::asin(d / r)), w);
}

double SafeAdjust::inSideCollideTimeR(point<double> const& p, double const& w, double const& d) const {
    double const r = std::hypot(p.x, p.y), phi = std::atan2(p.y, p.x);
    // The point beside the robot reaches the near side line on its way toward the front (left turn)
    // or the back: the crossing lies on the near side of phi. Adding the angle instead would answer
    // the far crossing, most of a turn later.
    return ttcAngleTime(normalize(phi - ttcSign(d * w) * std::asin(d / r)), w);
}

// Expects vx above zero, which the caller ensures. With the front at 0.5, a point at x = 1.5 and
// vx = 0.5 the time is 2 s. Without a hit `m_obs_point` keeps the caller's (0, 0).
double SafeAdjust::Straight(RobotSpeed const& s) {
    RobotShapeRect const& sh = m_robot_shape;
    double result = kTtcNoCollision;
    for (auto const& p : m_laser_points) {
        if (p.x > sh.front && -sh.right < p.y && p.y < sh.left) {
            double const t = (p.x - sh.front) / s.vx;
            if (t < result) {
                result = t;
                m_obs_point = p;
            }
        }
    }
    m_collide_dist = s.vx * result;
    return result;
}

double SafeAdjust::SpotTurn(RobotSpeed const& s) {
    RobotShapeRect const& sh = m_robot_shape;
    double const w = s.w;
    double result = kTtcNoCollision;
    for (auto const& p : m_laser_points) {
        // A point outside this circle is taken as out of reach of a robot turning on the spot.
        if (std::hypot(p.x, p.y) > sh.radius) continue;
        double t = kTtcNoCollision;
        if (p.x > sh.front) {
            t = frontSideCollideTime(p, w, sh.front);
        } else if (p.x < -sh.back) {
            t = backSideCollideTime(p, w, sh.back);
        } else if (p.y > sh.left) {
            // In a left turn points on the left drift toward the front and those on the right
            // toward the back, hence the different crossings; a right turn swaps them.
            t = w > 0 ? inSideCollideTimeR(p, w, sh.left) : outSideCollideTime(p, w, sh.left);
        } else if (p.y < -sh.right) {
            t = w > 0 ? outSideCollideTime(p, w, sh.right) : inSideCollideTimeR(p, w, sh.right);
        }
        // The comparison is false for a time that is not a number, which drops such points; an
        // inverted test would let them through.
        if (t < result) {
            result = t;
            m_obs_point = p;
        }
    }
    // Here the "distance" is a signed turning angle in radians, not metres.
    m_collide_dist = w * result;
    return result;
}

// The turning centre lies at (0, R), to the left for positive R. R4 and R3 are the distances from
// it to the outer and inner side lines, R1 and R2 those to the outer and inner front corners. With
// R = 1, half width 0.3 and front 0.5 they are 1.3, 0.7, 1.39 and 0.86.
double SafeAdjust::RunAndTurn(RobotSpeed const& s) {
    RobotShapeRect const& sh = m_robot_shape;
    double const w = s.w;
    double const R = s.vx / w;
    m_turn_radius = R;
    double R4, R3;
    if (R > 0) {
        R4 = R + sh.right;
        R3 = R - sh.left;
    } else {
        R4 = sh.left - R;
        R3 = std::fabs(R) - sh.right;
    }
    double const R1 = std::hypot(R4, sh.front), R2 = std::hypot(R3, sh.front);

    double result = kTtcNoCollision;
    for (auto const& p : m_laser_points) {
        point<double> const q(p.x, p.y - R);
        double const dq = std::hypot(q.x, q.y);
        double t = kTtcNoCollision;
        // The front edge sweeps the ring between R2 and R1, so a point there meets the front
        // unless it already lies beside the outer side.
        if (R2 <= dq && dq <= R1) {
            bool const beyond_outer = R > 0 ? p.y < -sh.right : p.y > sh.left;
            t = beyond_outer ? outSideCollideTime(q, w, R4) : frontSideCollideTime(q, w, sh.front);
        } else if (R3 <= dq && dq < R2) {
            // A negative R3 means the centre is within the outline, as with R = 0.1 and half width
            // 0.3. The robot then nearly pivots, and the side to be hit is chosen by the point's
            // position, as in a spot turn.
            if (R3 >= 0) {
                t = inSideCollideTime(q, w, R3);
            } else if (p.x >= sh.front) {
                t = frontSideCollideTime(q, w, sh.front);
            } else if (p.x <= -sh.back) {
                t = backSideCollideTime(q, w, sh.back);
            } else if (p.y >= sh.left) {
                // The outer side lies at R4 from the centre; R3 measures the inner side only.
                t = R > 0 ? inSideCollideTime(q, w, R3) : outSideCollideTime(q, w, R4);
            } else if (p.y <= -sh.right) {
                t = R > 0 ? outSideCollideTime(q, w, R4) : inSideCollideTime(q, w, R3);
            }
        }
        if (t < result) {
            result = t;
            m_obs_point = p;
        }
    }
    m_collide_dist = s.vx * result;
    return result;
}

void SafeAdjust::safeSpeedAdjust(RobotSpeed& speed, PointList const& points, RobotSpeed const /*current*/,
                                 double /*path_offset*/, int /*mode*/) {
    m_obs_point = point<double>(0.0, 0.0);
    m_stopped = false;
    m_expect_speed = speed;
    m_adjust_speed = speed;
    // Both early returns leave the speed as requested and add nothing to the history, so older
    // times still count when driving resumes.
    if (speed.vx < 0) return;  // reversing is not adjusted
    if (std::fabs(speed.w) < 0.01 && std::fabs(speed.vx) < 0.01) return;

    m_laser_points = Utils(points);
    switch (checkNavMode(m_expect_speed)) {
        case 1:
            m_collide_time = Straight(m_expect_speed);
            break;
        case 2:
            m_collide_time = SpotTurn(m_expect_speed);
            break;
        case 3:
            m_collide_time = RunAndTurn(m_expect_speed);
            break;
        default:  // standing under a raised threshold: nothing to predict
            m_collide_time = kTtcNoCollision;
            break;
    }
    m_collide_times.push_back(m_collide_time);
    while (static_cast<int>(m_collide_times.size()) > m_history_size) m_collide_times.pop_front();
    // One short time keeps acting until ten newer ones have pushed it out: a single 2.0 s among
    // free readings holds the factor at 1 / 1.5 for ten calls.
    double tmin = kTtcNoCollision;
    for (double t : m_collide_times) tmin = std::min(tmin, t);

    m_adjust_speed = speedControl(tmin, m_expect_speed);
    if (std::fabs(m_adjust_speed.w) < 0.01 && std::fabs(m_adjust_speed.vx) < 0.01) {
        m_stopped = true;
        m_adjust_speed.vx = 0;
        m_adjust_speed.w = 0;
    }
    speed = m_adjust_speed;
}

}  // namespace yqind_libs
