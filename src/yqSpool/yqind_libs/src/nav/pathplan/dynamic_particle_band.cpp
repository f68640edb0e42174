/*
 * Bends the leading part of a path away from obstacles by letting a chain of points settle under
 * spring, bending and repulsion forces. optimize carries the world positions into the frame of
 * m_robot_pose, fills the obstacle index and the particles, runs the sweeps and carries the inner
 * positions back. Within a sweep a particle is moved as soon as its force is known, so its
 * successor already sees the new position. The index has to be built before dynamicSimulation,
 * since both update laws read the nearest obstacle looked up there.
 */
#include "nav/pathplan/dynamic_particle_band.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "basic/cv_plot.h"

namespace yqind_libs {
namespace {

constexpr double kBandPi = 3.14159265358979323846;

point<double> bandSub(point<double> const& a, point<double> const& b) { return {a.x - b.x, a.y - b.y}; }
double bandNorm(point<double> const& v) { return std::hypot(v.x, v.y); }

}  // namespace

// This distance scales the whole repulsion curve: with 0.3 the full push acts below 0.3 m and none
// acts beyond 0.9 m.
DynamicParticleBand::DynamicParticleBand() { m_safe_dist = 0.3; }

// Defined here because deleting the plot through its unique_ptr needs the complete CvPlotCompact,
// which the header only declares.
DynamicParticleBand::~DynamicParticleBand() = default;

void DynamicParticleBand::setGoalInfo(double factor, double angle) {
    // The factor scales the steering gain of "Normal" mode: 125 gives 0.125, which with the
    // default torque gain of 8 makes a gain of 1.
    m_goal_factor = factor / 1000.0;
    m_goal_angle = angle;
}

void DynamicParticleBand::updateCurrentObstacles(PointList const& points) {
    m_current_obstacles = points;
    m_obstacle_searcher.buildTree(points);
}

void DynamicParticleBand::initParticles(PointList const& points) {
    m_particles.clear();
    // The limit is a double, hence the cast; 15.0 admits indices 0 to 14, and a fractional 2.5
    // would admit three particles.
    for (size_t i = 0; static_cast<double>(i) < m_max_particle_num && i < points.size(); ++i)
        m_particles.emplace_back(points[i], m_mass, m_damping, m_repulsion_gain);
    m_particle_num = static_cast<int>(m_particles.size());
}

void DynamicParticleBand::getParticlePos(PointList& points) const {
    points.clear();
    for (int i = 0; i < m_particle_num && i < static_cast<int>(m_particles.size()); ++i)
        points.push_back(m_particles[static_cast<size_t>(i)].position);
}

double DynamicParticleBand::computeRepulsion(double d) const {
    double const r = m_safe_dist;
    // The curve jumps at both ends. With r = 0.3, d = 0.2 gives 2000, d = 0.5 gives about 2 / 0.25
    // = 8 and d = 1 gives 0. The 1e-8 keeps the quotient finite if r and d are both 0.
    if (d < r) return 2000.0;
    if (d > 3.0 * r) return 0.0;
    return 2.0 / (d * d + 1e-8);
}

bool DynamicParticleBand::isProjectionInLine(Line const& line, point<double> const& p) {
    point<double> const q = projectivePoint2Line(line, p);
    double const lo = std::min(line.p1.x, line.p2.x), hi = std::max(line.p1.x, line.p2.x);
    return q.x >= lo && q.x <= hi;
}

double DynamicParticleBand::normalizeAngleTo2Pi(double angle) {
    double const turn = 2.0 * kBandPi;
    // An infinity would never leave the loops below, so non-finite input is handed back as it
    // came.
    if (!std::isfinite(angle)) return angle;
    // Whole turns go in one step, so a huge angle does not loop for long; the loops then settle
    // the sign and the upper bound. For example, -1 becomes about 5.283.
    if (std::fabs(angle) > turn) angle -= turn * std::trunc(angle / turn);
    while (angle >= turn) angle -= turn;
    while (angle < 0.0) angle += turn;
    return angle;
}

// Must run before the particle's force step, which takes obstacle and distance from these fields.
// They describe the position before that step and are not refreshed after it.
void DynamicParticleBand::updateNearestObs(int i) {
    DynamicParticle& p = m_particles[static_cast<size_t>(i)];
    point<double> const o = m_obstacle_searcher.nearest(p.position);
    p.nearest_obstacle = o;
    p.obstacle_offset = bandSub(o, p.position);
    p.obstacle_distance = bandNorm(p.obstacle_offset);
}

// Turns the summed forces straight into a displacement, with no velocity carried over from the
// sweep before. Needs 1 <= i <= size - 2, because both neighbours are read unchecked.
void DynamicParticleBand::updateParticleWithTorque(int i, double spring_gain, double torque_gain) {
    DynamicParticle& p = m_particles[static_cast<size_t>(i)];
    point<double> const pa = m_particles[static_cast<size_t>(i - 1)].position;
    point<double> const pb = m_particles[static_cast<size_t>(i + 1)].position;
    point<double> const o = p.nearest_obstacle;
    double const d_o = p.obstacle_distance;

    point<double> u_o;
    if (d_o > 0.0) u_o = point<double>((p.position.x - o.x) / d_o, (p.position.y - o.y) / d_o);
    double const r_o = computeRepulsion(d_o);
    // The push away from the obstacle's foot on the segments to both neighbours.
    auto segmentPush = [&](point<double> const& end, double& magnitude) {
        // Catches an obstacle beside a link but far from both particles. With the particle at (1,
        // 0), its neighbour at (0, 0), the obstacle at (0.5, 0.1) and r = 0.3, the particle itself
        // is 0.51 m away and gets only about 7.7, while the foot (0.5, 0) is 0.1 m away and gives
        // 2000, directed along (0, -1).
        Line const segment(end, p.position);
        point<double> const q = projectivePoint2Line(segment, o);
        double const d = bandNorm(bandSub(o, q));
        magnitude = computeRepulsion(d);
        // Without a usable direction the zero vector cancels the magnitude already stored, so the
        // link adds nothing.
        if (d > 0.0 && isProjectionInLine(segment, o)) return point<double>((q.x - o.x) / d, (q.y - o.y) / d);
        return point<double>();
    };
    double r_1 = 0.0, r_2 = 0.0;
    point<double> const u_1 = segmentPush(pa, r_1);
    point<double> const u_2 = segmentPush(pb, r_2);
    point<double> const f_r(0.3 * r_o * u_o.x + 0.5 * r_1 * u_1.x + 0.5 * r_2 * u_2.x,
                            0.3 * r_o * u_o.y + 0.5 * r_1 * u_1.y + 0.5 * r_2 * u_2.y);

    point<double> const a = bandSub(pa, p.position), b = bandSub(pb, p.position);
    double const la = bandNorm(a), lb = bandNorm(b);
    point<double> f_s;
    // Only directions count, not lengths: neighbours on exactly opposite sides cancel out even at
    // 1 m and 3 m, so this pull shortens bends but does not even out the spacing.
    if (la > 0.0) f_s = point<double>(f_s.x + a.x / la, f_s.y + a.y / la);
    if (lb > 0.0) f_s = point<double>(f_s.x + b.x / lb, f_s.y + b.y / lb);
    f_s = point<double>(spring_gain * f_s.x, spring_gain * f_s.y);

    // Bending: a torque that opens the angle at the particle towards a straight line.
    point<double> f_b;
    if (la > 0.0) {
        double const ta = normalizeAngleTo2Pi(std::atan2(a.y, a.x));
        double const tb = normalizeAngleTo2Pi(std::atan2(b.y, b.x));
        double delta = std::fabs(ta - tb);
        double offset = kBandPi / 2.0;
        // The angle between the arms is the smaller one. For 350 and 10 degrees the difference of
        // 340 becomes 20, and the offset changes sign so that the push still points into the bend.
        if (delta > kBandPi) {
            delta = std::fabs(2.0 * kBandPi - delta);
            offset = -kBandPi / 2.0;
        }
        // Zero for a straight band and larger the sharper the bend. With arms at 180 and 90
        // degrees, la = 1 and a gain of 8, m is about 12.6 and phi1 and phi2 are 180 and 90
        // degrees, so the particle is drawn up and left, towards the chord between its neighbours.
        double const m = (kBandPi - delta) * torque_gain / la;
        double const phi1 = ta > tb ? tb + offset : tb - offset;
        double const phi2 = ta > tb ? ta - offset : ta + offset;
        f_b = point<double>(m * (std::cos(phi1) + std::cos(phi2)), m * (std::sin(phi1) + std::sin(phi2)));
    }

    point<double> const f(f_s.x + f_r.x + 0.1 * f_b.x, f_s.y + f_r.y + 0.1 * f_b.y);
    p.force = f;
    point<double> v(0.001 * f.x, 0.001 * f.y);
    double const speed = bandNorm(v);
    // The cap keeps the plateau of 2000 from throwing a particle across the scene: 0.3 * 2000
    // alone would be a step of 0.6 m. Thirty sweeps can thus move a particle 1.5 m at most.
    if (speed > 0.05) v = point<double>(v.x * 0.05 / speed, v.y * 0.05 / speed);
    p.velocity = v;
    p.position = point<double>(p.position.x + v.x, p.position.y + v.y);
}

// Integrates a damped mass whose velocity lives on in the particle from sweep to sweep until
// initParticles builds new ones. The same index range as in updateParticleWithTorque applies.
void DynamicParticleBand::updateParticleWithInitDir(int i, double spring_gain, double direction_gain,
                                                    bool use_goal_dir) {
    DynamicParticle& p = m_particles[static_cast<size_t>(i)];
    point<double> const pa = m_particles[static_cast<size_t>(i - 1)].position;
    point<double> const pb = m_particles[static_cast<size_t>(i + 1)].position;
    point<double> const o = p.nearest_obstacle;

    point<double> const f_d(-p.damping * p.velocity.x, -p.damping * p.velocity.y);
    // A particle on its obstacle has no direction to be pushed in; a tiny distance is floored so that
    // the force stays finite (the acceleration limit then bounds the step).
    point<double> f_r;
    if (p.obstacle_distance > 0.0) {
        double const d = std::max(p.obstacle_distance, 1e-6);
        // The offset multiplied below has length d, so the force is gain / d^4: 2 / 0.0625 = 32 at
        // 0.5 m. Unlike computeRepulsion it has no cut-off and ignores m_safe_dist.
        double const k = p.repulsion_gain / (d * d * d * d) / d;
        f_r = point<double>(k * (p.position.x - o.x), k * (p.position.y - o.y));
    }
    point<double> const a = bandSub(pa, p.position), b = bandSub(pb, p.position);
    double const la = bandNorm(a), lb = bandNorm(b);
    point<double> f_ab;
    if (la > 0.0) {
        // Pulls when the link is longer than 0.01 m and pushes when it is shorter; a gain of 20
        // and a link of 0.51 m give a pull of 10.
        double const k = spring_gain * (la - 0.01) / la;
        f_ab = point<double>(f_ab.x + k * a.x, f_ab.y + k * a.y);
    }
    if (lb > 0.0) {
        double const k = spring_gain * (lb - 0.01) / lb;
        f_ab = point<double>(f_ab.x + k * b.x, f_ab.y + k * b.y);
    }
    point<double> f_g;
    if (use_goal_dir && i == 1 && la > 0.0) {
        double const phi = normalizeAngleTo2Pi(std::atan2(p.position.y - pa.y, p.position.x - pa.x));
        double const psi = normalizeAngleTo2Pi(m_goal_angle);
        double delta = normalizeAngleTo2Pi(phi - psi);
        // Brings the difference back to the short way round, so that phi = 6.2 against psi = 0.1
        // counts as about -0.18 and not 6.1.
        if (delta > kBandPi) delta -= 2.0 * kBandPi;
        if (std::fabs(delta) < kBandPi / 3.0) {
            double const dir = normalizeAngleTo2Pi(phi + kBandPi / 2.0);
            // Acts at right angles to the first link; the minus sign turns it back towards the
            // goal angle. Deviations of 60 degrees or more are not steered.
            double const k = -(direction_gain * delta / la);
            f_g = point<double>(k * std::cos(dir), k * std::sin(dir));
        }
    }
    point<double> const f(f_d.x + f_r.x + f_ab.x + f_g.x, f_d.y + f_r.y + f_ab.y + f_g.y);
    p.force = f;
    point<double> acc(f.x / p.mass, f.y / p.mass);
    double const la_acc = bandNorm(acc);
    if (la_acc > m_max_acceleration)
        acc = point<double>(acc.x * m_max_acceleration / la_acc, acc.y * m_max_acceleration / la_acc);
    p.acceleration = acc;
    // Velocity comes first and the position uses the new value. With the default limit of 50 and
    // step of 0.01, one update changes the speed by at most 0.5.
    p.velocity = point<double>(p.velocity.x + acc.x * m_time_step, p.velocity.y + acc.y * m_time_step);
    p.position = point<double>(p.position.x + p.velocity.x * m_time_step, p.position.y + p.velocity.y * m_time_step);
}

void DynamicParticleBand::dynamicSimulation() {
    if (m_particle_num < 3) return;
    for (int sweep = 0; sweep < m_iteration_num && m_particle_num > 2; ++sweep) {
        for (int j = 1; j <= m_particle_num - 2; ++j) {
            // Looked up again in each sweep, since the particle has moved and another obstacle may
            // now be nearest.
            updateNearestObs(j);
            if (m_mode == "Normal") {
                if (j == 1) {
                    updateParticleWithInitDir(j, m_spring_gain, m_torque_gain * m_goal_factor, true);
                } else {
                    updateParticleWithInitDir(j, m_spring_gain, 0.0, false);
                }
            } else if (m_mode == "withBendTorque") {
                updateParticleWithTorque(j, m_spring_gain, m_torque_gain);
            }
        }
    }
    if (m_show_debug) {
        if (m_plot == nullptr) m_plot = std::make_unique<CvPlotCompact>();
        m_plot->dynamicParticlePlot(m_current_obstacles, m_particles);
        m_plot->show(1, "path");
    }
}

void DynamicParticleBand::optimize(RobotPath& path) {
    if (path.size() <= 3 || m_obstacles.empty()) return;
    RobotPose const pose = m_robot_pose;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    PointList local;
    local.reserve(path.size());
    for (RobotState const& st : path) {
        double const dx = st.x - pose.x, dy = st.y - pose.y;
        // Rotates by minus theta: from a pose at (1, 2) facing pi / 2, the world point (1, 3)
        // becomes (1, 0), one metre ahead.
        local.emplace_back(c * dx + s * dy, c * dy - s * dx);
    }
    updateCurrentObstacles(m_obstacles);
    initParticles(local);
    setGoalInfo(0.0, 0.0);
    dynamicSimulation();
    PointList optimised;
    getParticlePos(optimised);
    size_t const m = std::min(optimised.size(), path.size());
    if (m >= 3) {
        // The last particle is left out so that the band still joins the untouched rest: of 40
        // states, with the default limit, 1 to 13 are rewritten.
        for (size_t j = 1; j + 1 < m; ++j) {
            path[j].x = pose.x + c * optimised[j].x - s * optimised[j].y;
            path[j].y = pose.y + s * optimised[j].x + c * optimised[j].y;
        }
    }
    // The obstacles serve one run; unless the caller sets them again, the next call returns at the
    // check above.
    m_obstacles.clear();
}

}  // namespace yqind_libs
