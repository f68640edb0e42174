/*
 * Treats the path as a chain of circles, each sized by its clearance, that tighten, are pushed off
 * obstacles and are thinned out or filled in over five passes. optimize scales metres to
 * millimetres, works in the frame of the path's first state and rebuilds the path from the bubbles
 * left at the end, so the number of states can change. Order matters within a pass: route lengths
 * and radii feed the forces, and the positions and radii renewed by updatePos decide which bubbles
 * go or are added.
 */
#include "nav/pathplan/elastic_band.h"

#include <algorithm>
#include <cmath>

namespace yqind_libs {
namespace {

double bubbleDist(point<double> const& a, point<double> const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

ElasticBand::ElasticBand() = default;

ElasticBand::~ElasticBand() = default;

// Range and size are in millimetres like the bubbles. The size also sets the other thresholds: 300
// gives a radius cap of 800, removal above an overlap of 325 and insertion below 210.
void ElasticBand::setElasticParam(double internal_gain, double external_gain, double repulsion_range,
                                  double bubble_size) {
    m_internal_gain = internal_gain;
    m_external_gain = external_gain;
    m_repulsion_range = repulsion_range;
    m_bubble_size = bubble_size;
}

void ElasticBand::updateCurrentObstacles(PointList const& points) {
    PointList near;
    for (point<double> const& p : points) {
        // Only obstacles less than 5 m from the frame's origin take part. If none remain, the
        // passes still run, with the inner tension alone.
        if (std::hypot(p.x, p.y) < 5000.0) near.push_back(p);
    }
    // Without obstacles no repulsion acts (an empty index would answer the origin for every lookup);
    // the index of an earlier run is then left alone and not consulted.
    m_has_obstacles = !near.empty();
    if (m_has_obstacles) m_obstacle_searcher.buildTree(near);
}

bool ElasticBand::nearestObstacle(point<double> const& p, point<double>& o) const {
    if (!m_has_obstacles) {
        // The point itself is a mere placeholder at distance 0, so callers must go by the return
        // value and use the cap as radius.
        o = p;
        return false;
    }
    o = m_obstacle_searcher.nearest(p);
    return true;
}

void ElasticBand::initBubbles(PointList const& points) {
    m_bubbles.clear();
    for (point<double> const& p : points) m_bubbles.emplace_back(p);
}

void ElasticBand::getBubblesPos(PointList& points, std::vector<double>& radii) const {
    points.clear();
    radii.clear();
    for (Bubble const& b : m_bubbles) {
        points.push_back(b.position);
        radii.push_back(b.radius);
    }
}

void ElasticBand::calculateRouteLength() {
    for (size_t i = 0; i < m_bubbles.size(); ++i) {
        // Each sum builds on the one before it, so the bubbles must be visited front to back.
        m_bubbles[i].route_length =
            i == 0 ? 0.0 : m_bubbles[i - 1].route_length + bubbleDist(m_bubbles[i].position, m_bubbles[i - 1].position);
    }
}

void ElasticBand::calculateNearestObstacle() {
    double const cap = 2.0 * m_bubble_size + 200.0;
    for (Bubble& b : m_bubbles) {
        point<double> o;
        bool const found = nearestObstacle(b.position, o);
        b.nearest_obstacle = o;
        b.radius = found ? std::min(bubbleDist(b.position, o), cap) : cap;
    }
}

void ElasticBand::calculateForce(int i) {
    Bubble& b = m_bubbles[static_cast<size_t>(i)];
    // Cleared before the early return, so that the end bubbles and those more than 4 m along the
    // route carry no force from an earlier pass into updatePos.
    b.force = point<double>();
    if (i == 0 || i + 1 == static_cast<int>(m_bubbles.size()) || b.route_length > 4000.0) return;
    point<double> c;
    for (int n : {i + 1, i - 1}) {
        point<double> const& q = m_bubbles[static_cast<size_t>(n)].position;
        double const d = bubbleDist(q, b.position);
        // Each neighbour pulls with unit strength whatever its distance; within 1 mm the direction
        // means little and the neighbour is skipped.
        if (d > 1.0) c = point<double>(c.x + (q.x - b.position.x) / d, c.y + (q.y - b.position.y) / d);
    }
    c = point<double>(c.x * m_internal_gain, c.y * m_internal_gain);
    point<double> e;
    if (m_has_obstacles && b.radius < m_repulsion_range) {
        // The 1.0 keeps the division finite at radius 0. With range 500, radius 99 and gain 0.1, k
        // is 401 / 100 * 0.1 = 0.401, which moves the bubble about 40 mm away from an obstacle 99
        // mm off.
        double const k = (m_repulsion_range - b.radius) / (b.radius + 1.0) * m_external_gain;
        e = point<double>(k * (b.position.x - b.nearest_obstacle.x), k * (b.position.y - b.nearest_obstacle.y));
        // Tight bubbles also get the missing clearance on top, in the same direction: with size
        // 300 and radius 99 that is 150 - 99 = 51 mm more.
        if (b.radius < 0.5 * m_bubble_size) {
            double const dir = std::atan2(e.y, e.x);
            double const push = 0.5 * m_bubble_size - b.radius;
            e = point<double>(e.x + push * std::cos(dir), e.y + push * std::sin(dir));
        }
    }
    b.force = point<double>(c.x + e.x, c.y + e.y);
}

void ElasticBand::calculateForces() {
    // No bubble moves until updatePos, so these forces all rest on the same set of positions.
    for (int i = 0; i < static_cast<int>(m_bubbles.size()); ++i) calculateForce(i);
}

void ElasticBand::updatePos() {
    for (size_t i = 1; i + 1 < m_bubbles.size(); ++i) {
        Bubble& b = m_bubbles[i];
        // The force is used directly as a step in millimetres, with no limit on its length.
        b.position = point<double>(b.position.x + b.force.x, b.position.y + b.force.y);
    }
    double const cap = 2.0 * m_bubble_size + 200.0;
    for (Bubble& b : m_bubbles) {
        point<double> o;
        bool const found = nearestObstacle(b.position, o);
        b.nearest_obstacle = o;
        // Not capped here, unlike in calculateNearestObstacle: checkBubblesAmount sees the full
        // clearance, the next force step the capped one.
        b.radius = found ? bubbleDist(b.position, o) : cap;
    }
}

// Sorts two circles into apart (0), one inside the other (1) or crossing (2). foot and overlap are
// written only for 2, so callers give them starting values.
void ElasticBand::circleIntersectionLogic(double r1, double r2, double d, int& kind, double& foot, double& overlap) {
    if (r1 + r2 < d) {
        kind = 0;
        return;
    }
    // Equal centres end here, because the difference of the radii is never below 0; the division
    // by d further down therefore has d > 0.
    if (std::fabs(r1 - r2) >= d) {
        kind = 1;
        return;
    }
    kind = 2;
    // Distance from the first centre to the common chord, with h half the chord: radii 5 and 5 at
    // d = 8 give foot 4 and h 3.
    foot = (d * d + r1 * r1 - r2 * r2) / (2.0 * d);
    double const h = std::sqrt(r1 * r1 - foot * foot);
    // Once a circle reaches the other's centre, the smaller radius stands for the overlap, as the
    // half chord would understate it.
    overlap = (r1 >= d || r2 >= d) ? std::min(r1, r2) : h;
}

void ElasticBand::checkBubblesAmount() {
    // Removal: a bubble whose neighbours overlap enough is redundant.
    if (m_bubbles.size() != 2) {
        size_t i = 0;
        while (i + 2 < m_bubbles.size()) {
            Bubble const& a = m_bubbles[i];
            Bubble const& c = m_bubbles[i + 2];
            double const d = bubbleDist(a.position, c.position);
            if (d > 500.0) {
                ++i;
                continue;
            }
            int kind = -1;
            double foot = 0.0, overlap = 0.0;
            circleIntersectionLogic(a.radius, c.radius, d, kind, foot, overlap);
            if (kind == 1 || (kind == 2 && overlap > 0.75 * m_bubble_size + 100.0)) {
                // i stays put, so the same bubble is next compared with the one that moved up.
                // Only i + 1 is erased, so the first and last bubbles survive.
                m_bubbles.erase(m_bubbles.begin() + static_cast<std::ptrdiff_t>(i + 1));
            } else {
                ++i;
            }
        }
    }
    if (m_bubbles.size() <= 1) return;
    // Insertion: a gap between bubbles that barely touch gains a bubble.
    size_t i = 0;
    while (i + 1 < m_bubbles.size()) {
        Bubble const a = m_bubbles[i];
        Bubble const b = m_bubbles[i + 1];
        // Insertion ends at the first bubble more than 3 m along the route, by the lengths taken
        // before this pass moved anything.
        if (a.route_length > 3000.0) break;
        double const d = bubbleDist(a.position, b.position);
        // Pairs closer than one bubble size get nothing between them, which keeps the chain from
        // filling up without end.
        if (d < m_bubble_size) {
            ++i;
            continue;
        }
        int kind = -1;
        double foot = 0.0, overlap = 0.0;
        circleIntersectionLogic(a.radius, b.radius, d, kind, foot, overlap);
        double e = 0.0;
        if (kind == 0) {
            e = (a.radius - b.radius) / (2.0 * d) + 0.5;
        } else if (kind == 2 && overlap < 0.7 * m_bubble_size) {
            e = foot / d;
        } else {
            ++i;
            continue;
        }
        Bubble const fresh(
            point<double>(e * a.position.x + (1.0 - e) * b.position.x, e * a.position.y + (1.0 - e) * b.position.y));
        m_bubbles.insert(m_bubbles.begin() + static_cast<std::ptrdiff_t>(i + 1), fresh);
        // After a real gap the scan goes on from the new bubble and checks its far side; after a
        // touching pair it moves on to the old right-hand neighbour.
        i = kind == 0 ? i + 1 : i + 2;
    }
}

// Bubbles inserted in the last pass go into the path where they were placed, without having felt
// any force.
void ElasticBand::updateBubbles() {
    for (int pass = 0; pass < 5; ++pass) {
        calculateRouteLength();
        calculateNearestObstacle();
        calculateForces();
        updatePos();
        checkBubblesAmount();
    }
}

void ElasticBand::optimize(RobotPath& path) {
    if (path.size() <= 2 || m_obstacles.empty()) return;
    RobotState const first = path.front(), last = path.back();
    PointList scaled;
    scaled.reserve(m_obstacles.size());
    // Obstacles are only scaled, not turned, so they match the bubbles only if the path's first
    // state is the robot's own pose. m_obstacles is not cleared and acts again on the next call
    // unless changed.
    for (point<double> const& p : m_obstacles) scaled.emplace_back(p.x * 1000.0, p.y * 1000.0);
    updateCurrentObstacles(scaled);

    double const x0 = first.x * 1000.0, y0 = first.y * 1000.0, c = std::cos(first.theta), s = std::sin(first.theta);
    PointList local;
    local.reserve(path.size());
    for (RobotState const& st : path) {
        double const dx = st.x * 1000.0 - x0, dy = st.y * 1000.0 - y0;
        local.emplace_back(c * dx + s * dy, c * dy - s * dx);
    }
    initBubbles(local);
    updateBubbles();

    PointList points;
    std::vector<double> radii;
    getBubblesPos(points, radii);
    // The ends come back as given (not scaled there and back), the inner states from the bubbles.
    path.clear();
    path.push_back(first);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        double const x = x0 + c * points[i].x - s * points[i].y, y = y0 + s * points[i].x + c * points[i].y;
        // Inner states get heading 0; their former headings are not carried over, as a bubble need
        // not match any old state.
        path.emplace_back(x / 1000.0, y / 1000.0, 0.0);
    }
    path.push_back(last);
}

}  // namespace yqind_libs
