// The laser safe-speed adjuster: front corridor, turning sweep, hold and the start check.
#include "nav/safe/laser_safe_adjust.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

namespace yqind_libs {

// Turns a scan and a requested speed into a lowered speed in two steps. `dangerCheck` condenses
// the scan into flags, nearest points and angular gaps; `safeSpeedAdjust` then cuts the turn rate
// by the gaps and, after that, the forward speed by the nearest front point. Flags and gaps are
// rebuilt on each call, while the hold count and sometimes the front point carry over, so a result
// can depend on earlier calls. `moveCheck` stands apart: it reads the outline and the scan and
// changes none of this state.
std::shared_ptr<Logger> g_nav_data_logger = std::make_shared<Logger>("NAV_DATA");

namespace {

constexpr double kLaserSafeHalfPi = M_PI / 2.0;
constexpr int kLaserSafeHoldChecks = 10;

std::string laserSafeFixed2(double v) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << v;
    return out.str();
}

// The turn cap for a gap that does not cancel the turn.
double laserSafeTurnCap(double gap) {
    // The caller cancels the turn below 8 degrees before asking for a cap. A gap of 10 degrees
    // allows 5 degrees per second, a gap of 17 allows 12, and the "no point" gap of 1000 falls
    // through to 20.
    if (gap < deg2rad(14)) return deg2rad(5);
    if (gap < deg2rad(20)) return deg2rad(12);
    return deg2rad(20);
}

}  // namespace

// DBL_MAX puts the front point beyond any real one, so the first point found in the corridor
// replaces it.
LaserSafeAdjust::LaserSafeAdjust() : m_front_point(DBL_MAX, DBL_MAX) {}

LaserSafeAdjust::~LaserSafeAdjust() = default;

// The body box is not applied here: a point up to 0.05 m behind the front edge blocks even when it
// lies inside `m_filter_shape`.
bool LaserSafeAdjust::moveCheck(std::vector<point<double>> const& scan) const {
    RobotShapeRect const& o = m_robot_shape;
    for (auto const& p : scan) {
        if (-o.right - 0.1 < p.y && p.y < o.left + 0.1 && o.front - 0.05 < p.x && p.x < o.front + 0.25) {
            coutColor("can't move, obs : " + laserSafeFixed2(p.x) + " " + laserSafeFixed2(p.y), kRed);
            return false;
        }
    }
    return true;
}

// For the turning sweep each outline edge is treated as two half edges pivoting on the edge's
// centre. A point closer to that centre than a half edge plus `m_turn_margin` can be hit by it,
// and the angle between the half edge and the point is the turn left before contact. The smallest
// such angle per direction becomes the gap.
void LaserSafeAdjust::dangerCheck(std::vector<point<double>> const& scan, RobotSpeed const& cur_speed) {
    // At counts 1 to 9 the previous front point stays, and a new scan can then replace it only by
    // a nearer one.
    if (m_hold_count == 0 || m_hold_count > kLaserSafeHoldChecks - 1) m_front_point = point<double>(DBL_MAX, DBL_MAX);
    m_front_danger = m_left_danger = m_right_danger = false;
    m_left_point = point<double>(-DBL_MAX, 0.1);
    m_right_point = point<double>(-DBL_MAX, -0.1);
    // 1000 is larger than any angle in radians, so the first candidate wins; left untouched it
    // means that no point lies in that direction's sweep.
    m_left_gap = m_right_gap = 1000.0;

    if (!scan.empty()) {
        // The clamp keeps the corridor between 2 and 5 m long, whatever the line gives for a low,
        // negative or high measured speed.
        double const look = std::min(5.0, std::max(2.0, linearEquation(0.8, 3, 0.4, 2, cur_speed.vx)));
        RobotShapeRect const& box = m_filter_shape;
        RobotShapeRect const& o = m_robot_shape;
        double const rL = m_turn_margin + o.left, rR = m_turn_margin + o.right;
        double const rF = m_turn_margin + o.front, rB = m_turn_margin + o.back;

        auto offer_left = [this](double cand, point<double> const& p) {
            if (cand < m_left_gap) {
                m_left_gap = cand;
                m_left_point = p;
            }
        };
        auto offer_right = [this](double cand, point<double> const& p) {
            if (cand < m_right_gap) {
                m_right_gap = cand;
                m_right_point = p;
            }
        };

        for (auto const& p : scan) {
            if (-box.back <= p.x && p.x <= box.front && -box.right <= p.y && p.y <= box.left) continue;
            if (-box.right - m_side_margin <= p.y && p.y <= box.left + m_side_margin && box.front <= p.x &&
                p.x <= box.front + look) {
                m_front_danger = true;
                if (p.x < m_front_point.x) m_front_point = p;
            }

            // Front edge centre: the front corners sweep sideways.
            double dx = p.x - o.front, dy = p.y;
            double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
            // Being near either half raises both flags, but a gap is offered only for a point on
            // the outer side and within that half's own radius. With the gap still at 1000 the
            // turn is capped at 20 degrees per second, not cancelled.
            if (r < rL || r < rR) {
                m_left_danger = m_right_danger = true;
                if (std::fabs(a) <= kLaserSafeHalfPi) {
                    // A left turn swings the right half forward from -90 degrees, a right turn the
                    // left half from +90. A point at -80 degrees therefore leaves a left gap of 10
                    // degrees.
                    if (r < rR) offer_left(std::fabs(a + kLaserSafeHalfPi), p);
                    if (r < rL) offer_right(std::fabs(a - kLaserSafeHalfPi), p);
                }
            }
            // Back edge centre.
            dx = p.x + o.back;
            r = std::hypot(dx, dy);
            a = std::atan2(dy, dx);
            if (r < rL || r < rR) {
                m_left_danger = m_right_danger = true;
                if (std::fabs(a) >= kLaserSafeHalfPi) {
                    // Behind the robot the halves change roles: a left turn drives the left half
                    // backward.
                    if (r < rL) offer_left(std::fabs(a - kLaserSafeHalfPi), p);
                    if (r < rR) offer_right(std::fabs(a + kLaserSafeHalfPi), p);
                }
            }
            // Left edge centre.
            dx = p.x;
            dy = p.y - o.left;
            r = std::hypot(dx, dy);
            a = std::atan2(dy, dx);
            if (r < rF || r < rB) {
                m_left_danger = m_right_danger = true;
                if (a >= 0) {
                    // Here the front half lies at 0 and the back half at 180 degrees, so a point
                    // at 30 degrees leaves 30 for a left turn and 150 for a right turn.
                    if (r < rF) offer_left(a, p);
                    if (r < rB) offer_right(M_PI - a, p);
                }
            }
            // Right edge centre.
            dy = p.y + o.right;
            r = std::hypot(dx, dy);
            a = std::atan2(dy, dx);
            if (r < rF || r < rB) {
                m_left_danger = m_right_danger = true;
                if (a <= 0) {
                    if (r < rB) offer_left(a + M_PI, p);
                    if (r < rF) offer_right(std::fabs(a), p);
                }
            }
        }
    }

    // Hold the front danger for ten checks after a stop, so that a point flickering out of the scan
    // does not release the robot at once.
    if (!m_front_danger && m_hold_count < kLaserSafeHoldChecks) {
        m_front_danger = true;
        ++m_hold_count;
    }
}

void LaserSafeAdjust::safeSpeedAdjust(RobotSpeed& speed, std::vector<point<double>> const& scan,
                                      RobotSpeed const cur_speed, double path_offset, int mode) {
    m_stopped = m_slowed = false;
    dangerCheck(scan, cur_speed);
    // The request is kept because the final test compares it with the limited speed.
    double const v_req = speed.vx, w_req = speed.w;

    if (m_left_danger && speed.w > 0) {
        double const g = m_left_gap;
        if (g < deg2rad(8)) {
            speed.w = 0;
            coutColor("Danger LEFT. delta:" + laserSafeFixed2(g) + " Point:" + laserSafeFixed2(m_left_point.x) + " " +
                          laserSafeFixed2(m_left_point.y),
                      kBlue);
        } else {
            // The cap can only lower the rate: with a gap of 10 degrees a request of 30 degrees
            // per second becomes 5, while one of 3 passes.
            speed.w = std::min(speed.w, laserSafeTurnCap(g));
        }
    }
    if (m_right_danger && speed.w < 0) {
        double const g = m_right_gap;
        if (g < deg2rad(8)) {
            speed.w = 0;
            coutColor("Danger RIGHT. delta:" + laserSafeFixed2(g) + " Point:" + laserSafeFixed2(m_right_point.x) + " " +
                          laserSafeFixed2(m_right_point.y),
                      kBlue);
        } else {
            speed.w = std::max(speed.w, -laserSafeTurnCap(g));
        }
    }

    double const v = speed.vx;
    if (m_front_danger && v >= 0) {
        double const front = m_robot_shape.front;
        // The corridor starts at the body box, which may end behind the outline front; a point in
        // between would give a negative gap and counts as touching.
        double const gap = std::max(0.0, m_front_point.x - front);
        if (gap <= m_stop_dist) {
            m_stopped = true;
            m_hold_count = 0;
            coutColor("Danger FRONT. dist:" + laserSafeFixed2(gap) + " Point: " + laserSafeFixed2(m_front_point.x) +
                          " " + laserSafeFixed2(m_front_point.y),
                      kBlue);
            speed.vx = 0;
            speed.vy = 0;
        } else if (m_front_point.x <= front + m_local_tar.x + m_stop_dist && mode != 2 && path_offset < 0.0001) {
            // `speed.w` is already limited here, so a cancelled turn counts as driving straight.
            // The slow-down also waits until the robot is measured moving forward.
            bool const moving = ((std::fabs(speed.w) < deg2rad(5) && v > 0.05) || v > 0.5) && v > 0 && cur_speed.vx > 0;
            if (moving) {
                double const s = linearEquation(0.15, 0.1, 0.3, 0.2, v);
                double const m = s > 0.75 * v ? 0.75 * v : std::max(s, 0.1);
                double new_v = v;
                if (gap < m) {
                    // A slow-down to zero sets `m_slowed`, leaves `m_stopped` false and does not
                    // restart the hold.
                    new_v = 0;
                } else {
                    double const e = linearEquation(m, 0, front + 0.5, front, gap);
                    if (v > e && v > 0.04) new_v = e <= 0 ? 0.0 : e;
                }
                if (new_v < v) {
                    m_slowed = true;
                    speed.vx = new_v;
                }
            }
        }
    }

    // A spot turn has no forward speed for the front stop to cut, so its cancellation is
    // recognised here: a request of vx 0 and w 0.3 with a left gap of 5 degrees ends as stopped.
    if (!m_stopped && std::fabs(v_req) < 0.05 && std::fabs(w_req) > 0 && std::fabs(speed.w) < 1e-4 &&
        std::fabs(speed.vx) < 1e-4)
        m_stopped = true;
}

}  // namespace yqind_libs
