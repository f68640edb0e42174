#pragma once
// A synthetic 2-D site for localization, mapping and calibration tests: walls as line segments (rooms,
// corridors, pillars), reflector plates and reflector columns that return a high intensity against a
// dull background, and floor tags with ids. Plain values, no randomness here (the lidar and the
// odometry take the seeds); a World is immutable once built and may be read from several threads.
//
// Units: metres, radians; poses map a point (u, v) of their own frame to
// (x + u cos t - v sin t, y + u sin t + v cos t).

#include <cstdint>
#include <vector>

namespace testkit {

struct Vec2 {
    double x{0.0};
    double y{0.0};
};

struct Pose2 {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
};

// atan2(sin a, cos a): the angle in (-pi, pi].
double wrapAngle(double a);
// b given in the frame of a, expressed in a's parent frame.
Pose2 compose(Pose2 const& a, Pose2 const& b);
// b expressed in the frame of a (the increment that takes a to b).
Pose2 between(Pose2 const& a, Pose2 const& b);
// A point of the frame of `pose` in the parent frame.
Vec2 transform(Pose2 const& pose, Vec2 const& p);

// Kinds of surfaces; the intensity is what a lidar reads from them (before noise).
enum class SurfaceKind { Wall = 0, Pillar = 1, ReflectorPlate = 2, ReflectorColumn = 3, Obstacle = 4 };

struct Surface {
    Vec2 a;
    Vec2 b;
    SurfaceKind kind{SurfaceKind::Wall};
    double intensity{0.0};
};

struct FloorTag {
    int id{0};
    Pose2 pose;  // tag centre and the direction of its x axis on the floor
};

struct RayHit {
    double range{0.0};
    double intensity{0.0};
    int surface{-1};  // index into surfaces()
};

class World {
public:
    static constexpr double kDullIntensity = 200.0;
    static constexpr double kReflectorIntensity = 1000.0;

    // One wall segment (walls and pillars are dull).
    void addWall(Vec2 a, Vec2 b, SurfaceKind kind = SurfaceKind::Wall, double intensity = kDullIntensity);
    // The four walls of an axis-parallel rectangle.
    void addRoom(double x0, double y0, double x1, double y1);
    // A square pillar of side `side` centred at c.
    void addSquarePillar(Vec2 c, double side);
    // A round pillar as a polygon of `sides` segments.
    void addRoundPillar(Vec2 c, double radius, int sides = 16);
    // A flat reflector plate of `length` centred at c, facing `normal` (the direction it is seen from),
    // standing 5 mm proud of whatever is behind it.
    void addReflectorPlate(Vec2 c, double normal, double length = 0.1,
                           double intensity = kReflectorIntensity);
    // A reflective column (round, high intensity).
    void addReflectorColumn(Vec2 c, double radius = 0.025, double intensity = kReflectorIntensity);
    // A box-shaped obstacle (for example a pallet that the map does not know about).
    void addObstacle(Vec2 c, double width, double depth);
    void addFloorTag(int id, Pose2 pose);
    // nx x ny tags spaced `spacing` apart from (x0, y0), ids first_id, first_id + 1, ... row by row,
    // all facing +x.
    void addTagGrid(double x0, double y0, int nx, int ny, double spacing, int first_id);

    std::vector<Surface> const& surfaces() const { return surfaces_; }
    std::vector<FloorTag> const& tags() const { return tags_; }
    // Centres of the reflector plates and columns, in the order they were added.
    std::vector<Vec2> const& reflectors() const { return reflectors_; }

    // Nearest surface along the ray from `origin` in direction `angle` within max_range; false when
    // the ray hits nothing.
    bool rayCast(Vec2 origin, double angle, double max_range, RayHit& hit) const;
    // Tags whose centre lies within `radius` of the pose's position.
    std::vector<FloorTag> tagsNear(Pose2 const& pose, double radius) const;
    // Bounding box of all surfaces.
    void bounds(double& xmin, double& ymin, double& xmax, double& ymax) const;
    // The same world without the surfaces of the given kind (a map that does not know them).
    World without(SurfaceKind kind) const;

    // The standard test site: a 24 m x 14 m hall (origin at its lower left corner) with a 2.4 m wide
    // corridor of 10 m leading off to the east at y = 5.8 .. 8.2, an inner office room, two square
    // and two round pillars, three reflector plates on the walls of the hall's west part, one
    // reflector column, and a 1 m grid of floor tags (ids from 1) between x = 2..8 and y = 2..6.
    static World testSite();

private:
    std::vector<Surface> surfaces_;
    std::vector<FloorTag> tags_;
    std::vector<Vec2> reflectors_;
};

}  // namespace testkit
