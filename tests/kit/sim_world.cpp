/*
 * Holds a flat world of line segments, floor tags and reflector positions, and answers ray, tag
 * and bounds queries on it. Every shape is broken into walls appended to one list, and a segment's
 * index there is the surface number a ray hit reports. Queries scan the lists linearly and change
 * nothing. The pose helpers at the top define the frame convention that the simulated lidar and
 * odometry build on.
 */
#include "kit/sim_world.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testkit {

// Going through sine and cosine handles any number of full turns and lands between -pi and pi; 3
// pi / 2 becomes -pi / 2.
double wrapAngle(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// Reads b in the frame of a, so the order matters: (1, 2, pi/2) with (1, 0, 0) gives (1, 3, pi/2).
Pose2 compose(Pose2 const& a, Pose2 const& b) {
    double const c = std::cos(a.theta), s = std::sin(a.theta);
    return Pose2{a.x + c * b.x - s * b.y, a.y + s * b.x + c * b.y, wrapAngle(a.theta + b.theta)};
}

// Undoes compose: between(a, compose(a, b)) gives b back, up to rounding and angle wrapping.
Pose2 between(Pose2 const& a, Pose2 const& b) {
    double const c = std::cos(a.theta), s = std::sin(a.theta);
    double const dx = b.x - a.x, dy = b.y - a.y;
    return Pose2{c * dx + s * dy, -s * dx + c * dy, wrapAngle(b.theta - a.theta)};
}

Vec2 transform(Pose2 const& pose, Vec2 const& p) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return Vec2{pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y};
}

void World::addWall(Vec2 a, Vec2 b, SurfaceKind kind, double intensity) {
    surfaces_.push_back(Surface{a, b, kind, intensity});
}

void World::addRoom(double x0, double y0, double x1, double y1) {
    addWall({x0, y0}, {x1, y0});
    addWall({x1, y0}, {x1, y1});
    addWall({x1, y1}, {x0, y1});
    addWall({x0, y1}, {x0, y0});
}

void World::addSquarePillar(Vec2 c, double side) {
    double const h = side / 2.0;
    addWall({c.x - h, c.y - h}, {c.x + h, c.y - h}, SurfaceKind::Pillar);
    addWall({c.x + h, c.y - h}, {c.x + h, c.y + h}, SurfaceKind::Pillar);
    addWall({c.x + h, c.y + h}, {c.x - h, c.y + h}, SurfaceKind::Pillar);
    addWall({c.x - h, c.y + h}, {c.x - h, c.y - h}, SurfaceKind::Pillar);
}

// Corners lie on the circle, so the flat faces sit slightly inside it and a ray at mid-face reads
// a little long. Fewer than three sides could not enclose an area.
void World::addRoundPillar(Vec2 c, double radius, int sides) {
    sides = std::max(sides, 3);
    for (int i = 0; i < sides; ++i) {
        double const a0 = 2.0 * M_PI * i / sides, a1 = 2.0 * M_PI * (i + 1) / sides;
        addWall({c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)},
                {c.x + radius * std::cos(a1), c.y + radius * std::sin(a1)}, SurfaceKind::Pillar);
    }
}

void World::addReflectorPlate(Vec2 c, double normal, double length, double intensity) {
    // The plate stands a little in front of the wall so that the ray hits the plate first.
    Vec2 const n{std::cos(normal), std::sin(normal)};
    // The tangent is the normal turned by 90 degrees. A plate at (0, 3) with normal 0 runs along y
    // at x = 0.005, so a ray from x = 1 reads 0.995 instead of the wall's 1.0.
    Vec2 const t{-n.y, n.x};
    Vec2 const m{c.x + 0.005 * n.x, c.y + 0.005 * n.y};
    double const h = length / 2.0;
    addWall({m.x - h * t.x, m.y - h * t.y}, {m.x + h * t.x, m.y + h * t.y}, SurfaceKind::ReflectorPlate,
            intensity);
    // Records the shifted centre, on the plate itself, not the wall point passed in.
    reflectors_.push_back(m);
}

void World::addReflectorColumn(Vec2 c, double radius, double intensity) {
    int const sides = 24;
    for (int i = 0; i < sides; ++i) {
        double const a0 = 2.0 * M_PI * i / sides, a1 = 2.0 * M_PI * (i + 1) / sides;
        addWall({c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)},
                {c.x + radius * std::cos(a1), c.y + radius * std::sin(a1)}, SurfaceKind::ReflectorColumn,
                intensity);
    }
    // One entry per column, at its axis; ranges measured to the column end on its faces, about a
    // radius nearer.
    reflectors_.push_back(c);
}

void World::addObstacle(Vec2 c, double width, double depth) {
    // Depth runs along x and width along y.
    double const hx = depth / 2.0, hy = width / 2.0;
    addWall({c.x - hx, c.y - hy}, {c.x + hx, c.y - hy}, SurfaceKind::Obstacle);
    addWall({c.x + hx, c.y - hy}, {c.x + hx, c.y + hy}, SurfaceKind::Obstacle);
    addWall({c.x + hx, c.y + hy}, {c.x - hx, c.y + hy}, SurfaceKind::Obstacle);
    addWall({c.x - hx, c.y + hy}, {c.x - hx, c.y - hy}, SurfaceKind::Obstacle);
}

void World::addFloorTag(int id, Pose2 pose) { tags_.push_back(FloorTag{id, pose}); }

// Ids rise along x first, then y: 7 by 5 tags from (2, 2) at 1 m spacing with first id 1 put id 8
// at (2, 3) and id 35 at (8, 6).
void World::addTagGrid(double x0, double y0, int nx, int ny, double spacing, int first_id) {
    int id = first_id;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            addFloorTag(id++, Pose2{x0 + i * spacing, y0 + j * spacing, 0.0});
        }
    }
}

// Solves origin + t * d = a + u * e for each segment with cross products and keeps the smallest t.
// Looking west from (1, 5) at the wall from (0, 14) to (0, 0), den is 14, t is 14 / 14 = 1 and u
// is 9 / 14. On a miss `hit` is left untouched.
bool World::rayCast(Vec2 origin, double angle, double max_range, RayHit& hit) const {
    double const dx = std::cos(angle), dy = std::sin(angle);
    double best = max_range;
    int best_index = -1;
    for (size_t i = 0; i < surfaces_.size(); ++i) {
        Surface const& s = surfaces_[i];
        double const ex = s.b.x - s.a.x, ey = s.b.y - s.a.y;
        double const den = dx * ey - dy * ex;
        // Parallel to the ray, or of zero length; a ray running along a wall does not hit it.
        if (std::fabs(den) < 1e-12) continue;
        double const wx = s.a.x - origin.x, wy = s.a.y - origin.y;
        double const t_num = wx * ey - wy * ex;
        double const u_num = wx * dy - wy * dx;
        // Most segments are missed: refuse them before the divisions, on the numerators turned to the sign
        // of `den`, with a margin of a millionth so that only segments the exact test below refuses too are
        // left out (the hits and ranges stay those of the division).
        double const sign = den > 0.0 ? 1.0 : -1.0;
        double const abs_den = std::fabs(den);
        double const t_scaled = t_num * sign, u_scaled = u_num * sign;
        if (t_scaled <= 0.0 || u_scaled < -1e-6 * abs_den || u_scaled > (1.0 + 1e-6) * abs_den ||
            t_scaled > (1.0 + 1e-6) * best * abs_den) {
            continue;
        }
        double const t = t_num / den;  // along the ray
        double const u = u_num / den;  // along the segment
        // The strict comparison excludes a hit at exactly max_range and lets the earlier surface
        // win a tie. The small lower bound ignores a surface the origin lies on, and both ends of
        // u count so that corners do not leak.
        if (t > 1e-9 && t < best && u >= 0.0 && u <= 1.0) {
            best = t;
            best_index = static_cast<int>(i);
        }
    }
    if (best_index < 0) return false;
    hit.range = best;
    hit.intensity = surfaces_[best_index].intensity;
    hit.surface = best_index;
    return true;
}

std::vector<FloorTag> World::tagsNear(Pose2 const& pose, double radius) const {
    std::vector<FloorTag> out;
    for (auto const& t : tags_) {
        if (std::hypot(t.pose.x - pose.x, t.pose.y - pose.y) <= radius) out.push_back(t);
    }
    return out;
}

void World::bounds(double& xmin, double& ymin, double& xmax, double& ymax) const {
    xmin = ymin = std::numeric_limits<double>::max();
    // The negated maximum is needed because min() of a floating type is the smallest positive
    // value.
    xmax = ymax = -std::numeric_limits<double>::max();
    for (auto const& s : surfaces_) {
        for (Vec2 const& p : {s.a, s.b}) {
            xmin = std::min(xmin, p.x);
            ymin = std::min(ymin, p.y);
            xmax = std::max(xmax, p.x);
            ymax = std::max(ymax, p.y);
        }
    }
    if (surfaces_.empty()) xmin = ymin = xmax = ymax = 0.0;
}

// Kept surfaces close up, so a surface index from the source world may name another segment in the
// copy.
World World::without(SurfaceKind kind) const {
    World w;
    for (auto const& s : surfaces_) {
        if (s.kind != kind) w.surfaces_.push_back(s);
    }
    w.tags_ = tags_;
    w.reflectors_ = reflectors_;
    return w;
}

World World::testSite() {
    World w;
    // Hall, with an opening in its east wall for the corridor.
    w.addWall({0, 0}, {24, 0});
    // The gap from y = 5.8 to 8.2 opens into the corridor: a beam along y = 7 from x = 5.3 travels
    // 28.7 m to the end wall at x = 34. Tests rely on these coordinates.
    w.addWall({24, 0}, {24, 5.8});
    w.addWall({24, 8.2}, {24, 14});
    w.addWall({24, 14}, {0, 14});
    w.addWall({0, 14}, {0, 0});
    // Corridor to the east.
    w.addWall({24, 5.8}, {34, 5.8});
    w.addWall({24, 8.2}, {34, 8.2});
    w.addWall({34, 5.8}, {34, 8.2});
    // Office in the north-east corner with a door gap.
    w.addWall({16, 10}, {19, 10});
    // Leaves a 1.2 m door between x = 19 and x = 20.2.
    w.addWall({20.2, 10}, {24, 10});
    w.addWall({16, 10}, {16, 14});
    // Pillars.
    w.addSquarePillar({10, 4}, 0.6);
    w.addSquarePillar({10, 10}, 0.6);
    w.addRoundPillar({15, 4}, 0.3);
    w.addRoundPillar({5, 10}, 0.25);
    // Reflector plates on the west part's walls and one column.
    w.addReflectorPlate({0, 3}, 0.0);
    w.addReflectorPlate({3, 0}, M_PI / 2.0);
    w.addReflectorPlate({0, 8}, 0.0);
    w.addReflectorColumn({7, 12});
    // Floor tags.
    w.addTagGrid(2.0, 2.0, 7, 5, 1.0, 1);
    return w;
}

}  // namespace testkit
