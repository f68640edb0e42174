// The particle band's simulation: nearest obstacles, forces and moves of the particles.
#include "algo/navigation/pathplan/dynamic_particle_band.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/kdtree.h"
#include "algo/navigation/pathplan/path_utils.h"

// Moves a path's inner states away from obstacles by simulating the states as a band of particles.
// optimize carries the path into the frame of refX, refY and refTheta, builds the search tree and
// the particles, sets the goal heading, runs the rounds and carries the inner positions back. Each
// round first refreshes the nearest obstacles and then moves the inner particles in place in index
// order, so a particle sees its predecessor already moved and its successor not yet. The caller
// sets obstaclePoints and the reference pose before a run, because a completed run clears the
// points.
YQ_ALGO_BEGIN

namespace {

double bandDirection(point<double> const& from, point<double> const& to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

double bandDistance(point<double> const& a, point<double> const& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The push of the segment a–c on c's nearest obstacle (unit vector from the obstacle to its foot on the
// line), or zero when the foot is the obstacle or lies off the segment; `s` is the foot's distance.
point<double> bandSegmentPush(DynamicParticleBand const& band, point<double> const& a, point<double> const& c,
                              point<double> const& obstacle, double& s) {
    point<double> const foot = projectOnPathLine(a, c, obstacle);
    // Set before the test, so the caller gets a distance even with a zero push and can multiply
    // the two without a special case.
    s = bandDistance(obstacle, foot);
    if (s > 0.0 && band.isProjectionInLine(Line(a.x, a.y, c.x, c.y), obstacle)) {
        return point<double>((foot.x - obstacle.x) / s, (foot.y - obstacle.y) / s);
    }
    return point<double>(0.0, 0.0);
}

}  // namespace

DynamicParticleBand::DynamicParticleBand() : searcher_(std::make_unique<Point2DSearcher<point<double>>>()) {
    constrainedDist = 0.3;
    unrestrainedDist = 0.5;
}

// Defined here because the header only declares Point2DSearcher, and unique_ptr needs the complete
// type to delete it.
DynamicParticleBand::~DynamicParticleBand() = default;

void DynamicParticleBand::optimize(std::vector<RobotState>& path) {
    if (path.size() <= 2 || obstaclePoints.empty()) {
        return;
    }
    // Shift by the reference position, then rotate by -refTheta. With reference (1, 2) at 90°, the
    // state (1, 5) becomes (3, 0), three metres straight ahead. Only the path is converted:
    // obstaclePoints must already be in this frame.
    double const c = std::cos(-refTheta), s = std::sin(-refTheta);
    std::vector<point<double>> local;
    local.reserve(path.size());
    for (RobotState const& st : path) {
        double const dx = st.x - refX, dy = st.y - refY;
        local.emplace_back(c * dx - s * dy, s * dx + c * dy);
    }
    updateCurrentObstacles(obstaclePoints);
    initParticles(local);
    // The goal heading is made relative to refTheta because the particles' directions are measured
    // in the reference frame.
    setGoalInfo(0.0, normalizePathAngle(path.back().theta - refTheta));
    dynamicSimulation();

    std::vector<point<double>> pos;
    getParticlePos(pos);
    // Thinning walks from the second-to-last position down to the second; the successor is the one that
    // follows in the list as it is then.
    for (int i = static_cast<int>(pos.size()) - 2; i >= 1; --i) {
        // Positions 0, 0.5, 0.6 and 0.75 on a line become 0, 0.5 and 0.75: 0.6 goes first, and 0.5
        // then stays because its new successor is 0.25 away.
        if (bandDistance(pos[static_cast<size_t>(i)], pos[static_cast<size_t>(i) + 1]) < 0.2) {
            pos.erase(pos.begin() + i);
        }
    }
    std::vector<RobotState> out;
    out.reserve(pos.size());
    // Both ends are copied from the input instead of being converted back, which keeps their
    // headings and exact coordinates.
    out.push_back(path.front());
    double const cb = std::cos(refTheta), sb = std::sin(refTheta);
    for (size_t i = 1; i + 1 < pos.size(); ++i) {
        RobotState st;
        st.x = refX + cb * pos[i].x - sb * pos[i].y;
        st.y = refY + sb * pos[i].x + cb * pos[i].y;
        out.push_back(st);
    }
    out.push_back(path.back());
    path.swap(out);
    obstaclePoints.clear();
}

void DynamicParticleBand::updateCurrentObstacles(std::vector<point<double>> const& points) {
    // A fresh searcher drops the previous run's tree; with no points it is left without one, which
    // updateNearestObs tests for.
    searcher_ = std::make_unique<Point2DSearcher<point<double>>>();
    if (!points.empty()) {
        searcher_->buildTree(points);
    }
}

void DynamicParticleBand::initParticles(std::vector<point<double>> const& points) {
    particles_.clear();
    for (auto const& p : points) {
        DynamicParticle d;
        d.position = p;
        particles_.push_back(d);
    }
    particleCount_ = static_cast<int>(particles_.size());
}

void DynamicParticleBand::setGoalInfo(double distance, double heading) {
    goalHeading_ = heading;
    goalDistance_ = distance / 1000.0;
}

void DynamicParticleBand::dynamicSimulation() {
    if (particles_.size() < 3 || iterations < 1) {
        return;
    }
    for (int r = 0; r < iterations; ++r) {
        farList_.clear();
        // This pass must finish before the moves: updateParticleWithPulling reads the obstacle
        // distance and guide heading of both neighbours, the band's ends included.
        for (int i = 0; i < static_cast<int>(particles_.size()); ++i) updateNearestObs(i);
        for (int k = 1; k + 1 < static_cast<int>(particles_.size()); ++k) updateParticleWithPulling(k, pullGain);
        if (r == 0 && !farList_.empty()) {
            for (auto it = farList_.rbegin(); it != farList_.rend(); ++it) {
                int const idx = *it;
                DynamicParticle d;
                point<double> const& a = particles_[static_cast<size_t>(idx) - 1].position;
                point<double> const& b = particles_[static_cast<size_t>(idx)].position;
                d.position = point<double>((a.x + b.x) / 2.0, (a.y + b.y) / 2.0);
                // The new particle takes index idx and the old one moves to idx + 1. The
                // references a and b must not be used after this line, since the insertion may
                // reallocate the vector.
                particles_.insert(particles_.begin() + idx, d);
                // The new particle settles alone between its neighbours, for 10 steps with the
                // default 20 iterations, before the next round moves the whole band.
                for (int k = 0; k < iterations / 2; ++k) {
                    updateNearestObs(idx);
                    updateParticleWithPulling(idx, pullGain);
                }
            }
            particleCount_ = static_cast<int>(particles_.size());
        }
    }
}

void DynamicParticleBand::updateNearestObs(int i) {
    DynamicParticle& p = particles_[static_cast<size_t>(i)];
    point<double> obstacle(0.0, 0.0);
    std::vector<point<double>> const found =
        searcher_ ? searcher_->searchNearest(p.position, 1) : std::vector<point<double>>();
    if (!searcher_ || !searcher_->tree) {
        std::cout << "ERROR: PointSearcher, nearest search failed." << std::endl;
    } else if (!found.empty()) {
        obstacle = found.front();
    }
    p.nearestObstacle = obstacle;
    p.obstacleOffset = point<double>(obstacle.x - p.position.x, obstacle.y - p.position.y);
    p.obstacleDistance = bandDistance(p.position, obstacle);
    int const last = static_cast<int>(particles_.size()) - 1;
    // Distance 0 makes an end count as close to an obstacle, so its neighbour is turned toward the
    // end's heading. That heading is 0 at the start, the direction of the reference pose in its
    // own frame.
    if (i == 0) {
        p.obstacleDistance = 0.0;
        p.guideHeading = 0.0;
    } else if (i == last) {
        p.obstacleDistance = 0.0;
        p.guideHeading = goalHeading_;
    } else {
        double const a = bandDirection(p.position, particles_[static_cast<size_t>(i) + 1].position);
        double const b = bandDirection(p.position, obstacle);
        double const f = normalizePathAngle(b - a);
        // The guide heading is perpendicular to the obstacle's direction, on the side that leads
        // forward. With the successor at 0° and the obstacle at 60° on the left it is -30°, a turn
        // away from the obstacle.
        p.guideHeading = f >= 0.0 ? b - M_PI / 2.0 : b + M_PI / 2.0;
    }
}

void DynamicParticleBand::updateParticleWithPulling(int i, double pull) {
    DynamicParticle const& P = particles_[static_cast<size_t>(i) - 1];
    DynamicParticle& C = particles_[static_cast<size_t>(i)];
    DynamicParticle const& N = particles_[static_cast<size_t>(i) + 1];

    point<double> R(0.0, 0.0);
    double const d = C.obstacleDistance;
    if (d > 0.0) {
        // The particle's own obstacle pushes with weight 0.3, each adjoining segment with 1.2, so
        // a segment passing close to the obstacle counts four times as much as the particle
        // itself.
        double const w = 0.3 * computeRepulsion(d);
        R.x += w * (C.position.x - C.nearestObstacle.x) / d;
        R.y += w * (C.position.y - C.nearestObstacle.y) / d;
    }
    double s = 0.0;
    point<double> u = bandSegmentPush(*this, P.position, C.position, C.nearestObstacle, s);
    R.x += 1.2 * computeRepulsion(s) * u.x;
    R.y += 1.2 * computeRepulsion(s) * u.y;
    u = bandSegmentPush(*this, N.position, C.position, C.nearestObstacle, s);
    R.x += 1.2 * computeRepulsion(s) * u.x;
    R.y += 1.2 * computeRepulsion(s) * u.y;

    point<double> pullForce(0.0, 0.0);
    double const rNorm = std::hypot(R.x, R.y);
    if (rNorm > 0.0) {
        // The two offsets add up to twice the way to the neighbours' midpoint, so a particle
        // already there feels no pull. Dividing by rNorm weakens the pull where repulsion is
        // strong: with pull 100 the factor is 37 at a norm of 200 and 3700 at a norm of 2.
        double const k = 74.0 / rNorm * pull;
        pullForce.x = k * ((P.position.x - C.position.x) + (N.position.x - C.position.x));
        pullForce.y = k * ((P.position.y - C.position.y) + (N.position.y - C.position.y));
    }

    point<double> guide(0.0, 0.0);
    double const margin = unrestrainedDist - constrainedDist;
    // Guidance acts only on a particle that is itself farther than the margin from its obstacle
    // while a neighbour is nearer; the constructor's distances give a margin of 0.2.
    if (C.obstacleDistance > margin) {
        if (P.obstacleDistance < margin) {
            double const phi = bandDirection(P.position, C.position);
            double const delta = normalizePathAngle(P.guideHeading - phi);
            // Moving sideways turns the segment from P to C toward P's guide heading. An error of
            // 10° gives a force of 73 after the scaling below, a step of 0.73 mm.
            double const psi = delta >= 0.0 ? phi + M_PI / 2.0 : phi - M_PI / 2.0;
            guide.x += std::fabs(delta) * kRadToDeg * std::cos(psi);
            guide.y += std::fabs(delta) * kRadToDeg * std::sin(psi);
        }
        if (N.obstacleDistance < margin) {
            double const phi = bandDirection(C.position, N.position);
            // The difference is reversed here because C is the segment's tail: moving the tail to
            // the left turns the segment clockwise.
            double const delta = normalizePathAngle(phi - N.guideHeading);
            double const psi = delta >= 0.0 ? phi + M_PI / 2.0 : phi - M_PI / 2.0;
            guide.x += std::fabs(delta) * kRadToDeg * std::cos(psi);
            guide.y += std::fabs(delta) * kRadToDeg * std::sin(psi);
        }
        guide.x *= 7.3;
        guide.y *= 7.3;
    }

    C.force = point<double>(pullForce.x + R.x + guide.x, pullForce.y + R.y + guide.y);
    point<double> step(C.force.x * 1e-5, C.force.y * 1e-5);
    double const len = std::hypot(step.x, step.y);
    // Forces above 150 reach this cap; the step is shortened but keeps its direction.
    if (len > 0.0015) {
        step.x *= 0.0015 / len;
        step.y *= 0.0015 / len;
    }
    // Tested after the cap, because scaling an infinite step by 0.0015 / infinity gives NaN, and a
    // NaN length passes the cap unchanged.
    if (!std::isfinite(step.x) || !std::isfinite(step.y)) {
        step = point<double>(0.0, 0.0);  // a non-finite force never moves a particle
    }
    C.step = step;
    C.position.x += step.x;
    C.position.y += step.y;
    // Measured after the move and toward the predecessor only, so the gap before the band's last
    // particle is not recorded.
    if (bandDistance(C.position, P.position) > 1.2) {
        farList_.push_back(i);
    }
}

void DynamicParticleBand::getParticlePos(std::vector<point<double>>& out) const {
    out.clear();
    for (auto const& p : particles_) out.push_back(p.position);
}

double DynamicParticleBand::computeRepulsion(double distance) const {
    double const e = distance - 0.2;
    // Distances below 0.3 share the plateau. The formula also gives about 200 at 0.3, so the force
    // has no jump there; at 0.7 it has fallen to about 8.
    if (e < 0.1) return 200.0;
    return 2.0 / (e * e + 1e-8);
}

bool DynamicParticleBand::isProjectionInLine(Line const& line, point<double> const& q) const {
    bool const sameX = std::fabs(line.x1 - line.x2) < 1e-8;
    bool const sameY = std::fabs(line.y1 - line.y2) < 1e-8;
    double fx = 0.0;
    // A vertical line has a single x, so the answer is true for any finite q. On a horizontal line
    // the foot has q's own x, and a line shrunk to a point takes this branch too, which avoids
    // projecting on a line without direction.
    if (sameX && !sameY) {
        fx = line.x2;
    } else if (sameY || sameX) {
        fx = q.x;
    } else {
        fx = projectOnPathLine(point<double>(line.x1, line.y1), point<double>(line.x2, line.y2), q).x;
    }
    return fx >= std::min(line.x1, line.x2) && fx <= std::max(line.x1, line.x2);
}

double DynamicParticleBand::normalizeAngleTo2Pi(double a) const {
    double const n = normalizePathAngle(a);
    // Negative results gain a full turn: -90° becomes 270°.
    return n < 0.0 ? n + 2.0 * M_PI : n;
}

YQ_ALGO_END
