#pragma once
// The plane vocabulary of the navigation library: points, poses, segments, speeds, rectangles, and the
// stateless helpers on them. Lengths in metres, angles in radians unless a name says degrees. Every
// function is pure and may run on any thread.

#include <cstdint>
#include <vector>

namespace yqind_libs {

template <typename T>
struct point {
    T x{};
    T y{};
    point() = default;
    point(T x_, T y_) : x(x_), y(y_) {}
};

template <typename T, typename A>
struct orientedpoint : public point<T> {
    A theta{};
    orientedpoint() = default;
    orientedpoint(T x_, T y_, A theta_) : point<T>(x_, y_), theta(theta_) {}
};

using PointList = std::vector<point<double>>;
using RobotPose = orientedpoint<double, double>;
using OrientedPoint = orientedpoint<double, double>;

// A straight segment from p1 to p2.
struct Line {
    point<double> p1;
    point<double> p2;
    Line() = default;
    Line(point<double> const& a, point<double> const& b) : p1(a), p2(b) {}
};
using LineList = std::vector<Line>;

struct RobotSpeed {
    double vx{0.0};
    double vy{0.0};
    double w{0.0};
};
struct WheelSpeed {
    double w1{0.0}, w2{0.0}, w3{0.0}, w4{0.0};
};
struct WheelPose {
    double w1{0.0}, w2{0.0}, w3{0.0}, w4{0.0};
};

// Axis-aligned rectangle, stored as given; the four-value constructor warns on standard output
// ("Ivalid Range2D." and the four values) when a minimum exceeds its maximum.
struct Range2D {
    double xmin{0.0};
    double xmax{0.0};
    double ymin{0.0};
    double ymax{0.0};
    Range2D() = default;
    Range2D(double xmin_, double xmax_, double ymin_, double ymax_);
};

// A map point with its trust mark (100 = fully trusted), carried through filters unchanged.
struct PointTrust {
    double x{0.0};
    double y{0.0};
    uint8_t trust{0};
    PointTrust() = default;
    PointTrust(double x_, double y_, uint8_t trust_) : x(x_), y(y_), trust(trust_) {}
};

// A closed interval {min, max}; with T = RobotPose it bounds x, y and theta at once.
template <typename T>
struct Range {
    T min{};
    T max{};
    Range() = default;
    Range(T const& min_, T const& max_) : min(min_), max(max_) {}
};

// A robot state: pose (metres, radians) and speed (m/s, rad/s). Planned path states use the pose and
// vx and carry vy and w along.
struct RobotState {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    double vx{0.0};
    double vy{0.0};
    double w{0.0};
    RobotState() = default;
    RobotState(double x_, double y_, double theta_, double vx_ = 0.0, double vy_ = 0.0, double w_ = 0.0)
        : x(x_), y(y_), theta(theta_), vx(vx_), vy(vy_), w(w_) {}
};
// States in driving order, the first at the robot.
using RobotPath = std::vector<RobotState>;

PointList transformFrame(PointList const& points, RobotPose const& pose);
PointList diffTransformFrame(PointList const& points, RobotPose const& pose);
// Points of the ranges strictly between range_min and range_max; step (angle_max - angle_min) / count.
PointList range2points(std::vector<double> const& ranges, double angle_max, double angle_min, int count,
                       double range_max, double range_min);
PointList operator+(PointList const& a, PointList const& b);
RobotPose absoluteSum(RobotPose const& first, RobotPose const& second);
// Pose change after moving at `speed` for t seconds (vy must be 0; otherwise prints an error).
RobotPose mul(RobotSpeed const& speed, double t);

double normalize(double angle);     // (-pi, pi]
double normalizeDeg(double angle);  // (-180, 180]
double deg2rad(double degrees);     // * 0.017453292519943
double rad2deg(double radians);     // * 57.295779513082
double angleDiff(double a, double b);

point<double> projectivePoint2Line(point<double> const& a, point<double> const& b, point<double> const& q);
point<double> projectivePoint2Line(Line const& line, point<double> const& q);
double euclidianDistPoint2Line(point<double> const& a, point<double> const& b, point<double> const& q);
double euclidianDistPoint2Line(Line const& line, point<double> const& q);
bool pointInLine(Line const& line, point<double> const& q);
void computeLinesBoundary(LineList const& lines, double& xmax, double& xmin, double& ymax, double& ymin);
Range2D computeLinesBoundary(LineList const& lines);

// Real roots of a*x^2 + b*x + c = 0: their number (0, 1, 2), written into x1 (and x2).
int QuadraticEquation(double const& a, double const& b, double const& c, double& x1, double& x2);
double linearEquation(double x1, double y1, double x2, double y2, double x);

}  // namespace yqind_libs
