#pragma once
// The small value types in which the system speaks about geometry: points, poses, speeds, timestamped
// robot states, axis-parallel rectangles, map points with a trust byte and the robot footprint, plus
// pose composition and difference.
//
// Units: metres, radians (counter-clockwise from +x), timestamps in milliseconds since the Unix epoch.
// All types are plain records with public members and value semantics; they are safe to copy between
// threads and hold no locks.
//
// JSON: a point is {"x", "y"}, a pose adds "theta" (one flat object), a speed is {"vx", "vy", "w"},
// a robot state is its bases' members followed by "timestamp", "locationType", "blind_mode"; the
// footprint's keys are "front" to "inner_right" (fill_index, the spares and the points have none).
// The binding functions are member templates compiled only where a record is converted
// (JsonMaker/JsonMaker.h).

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

template <typename T>
struct point {
    T x{};
    T y{};

    point() = default;
    point(T x_, T y_) : x(x_), y(y_) {}

    JSONMAKER_MEMBERS(x, y)
};

template <typename T>
inline bool operator==(point<T> const& a, point<T> const& b) { return a.x == b.x && a.y == b.y; }
template <typename T>
inline bool operator!=(point<T> const& a, point<T> const& b) { return !(a == b); }

template <typename T>
inline point<T> operator+(point<T> const& a, point<T> const& b) { return point<T>(a.x + b.x, a.y + b.y); }
template <typename T>
inline point<T> operator-(point<T> const& a, point<T> const& b) { return point<T>(a.x - b.x, a.y - b.y); }
template <typename T>
inline point<T> operator*(point<T> const& a, T s) { return point<T>(a.x * s, a.y * s); }

using PointList = std::vector<point<double>>;

// A circle: centre and radius (metres).
struct Circle {
    point<double> center;
    double radius{0.0};

    Circle() = default;
    Circle(point<double> const& center_, double radius_) : center(center_), radius(radius_) {}
};

// A pose: the position (base) and the heading theta. A pose built by hand keeps whatever heading it is
// given; only absoluteSum and absoluteDifference normalise to (-pi, pi].
template <typename T, typename A>
struct orientedpoint : public point<T> {
    A theta{};

    orientedpoint() = default;
    orientedpoint(T x_, T y_, A theta_) : point<T>(x_, y_), theta(theta_) {}
    orientedpoint(point<T> const& p, A theta_) : point<T>(p), theta(theta_) {}

    JSONMAKER_MEMBERS_BASES((point<T>), theta)
};

template <typename T, typename A>
inline bool operator==(orientedpoint<T, A> const& a, orientedpoint<T, A> const& b)
{
    return a.x == b.x && a.y == b.y && a.theta == b.theta;
}
template <typename T, typename A>
inline bool operator!=(orientedpoint<T, A> const& a, orientedpoint<T, A> const& b) { return !(a == b); }

struct RobotSpeed {
    double vx{0.0};
    double vy{0.0};
    double w{0.0};

    RobotSpeed() = default;
    RobotSpeed(double vx_, double vy_, double w_) : vx(vx_), vy(vy_), w(w_) {}

    JSONMAKER_MEMBERS(vx, vy, w)
};

// A robot or mounting pose: x, y (metres), theta (radians).
using RobotPose = orientedpoint<double, double>;

// Odometry samples and published poses: pose, speed, wall-clock stamp (ms since epoch), the code of
// the localization source and the blind-mode flag. Member order: x, y, theta, vx, vy, w, timestamp,
// locationType, blind_mode.
struct RobotState : public orientedpoint<double, double>, public RobotSpeed {
    uint64_t timestamp{0};
    int locationType{0};
    bool blind_mode{false};

    RobotState() = default;
    RobotState(orientedpoint<double, double> const& pose, RobotSpeed const& speed = RobotSpeed(),
               uint64_t stamp = 0)
        : orientedpoint<double, double>(pose), RobotSpeed(speed), timestamp(stamp)
    {
    }

    JSONMAKER_MEMBERS_BASES((orientedpoint<double, double>, RobotSpeed), timestamp, locationType, blind_mode)
};

// A robot state with the variances of its pose.
struct RobotStateWithCov : public RobotState {
    double noise_x{0.0};
    double noise_y{0.0};
    double noise_theta{0.0};

    RobotStateWithCov() = default;
    explicit RobotStateWithCov(RobotState const& state) : RobotState(state) {}

    JSONMAKER_MEMBERS_BASES((RobotState), noise_x, noise_y, noise_theta)
};

// Axis-parallel rectangle. Valid when xmin <= xmax and ymin <= ymax; an invalid one can exist.
struct Range2D {
    double xmin{0.0};
    double xmax{0.0};
    double ymin{0.0};
    double ymax{0.0};

    Range2D() = default;
    // Stores the values unchanged; an invalid rectangle is reported by one line on standard output
    // ("Ivalid Range2D." followed by the four values, each followed by a blank) and kept as given.
    Range2D(double xmin_, double xmax_, double ymin_, double ymax_);

    bool valid() const { return xmin <= xmax && ymin <= ymax; }
};

// The smallest rectangle holding every point of the list (any type with members x and y); all zero for
// an empty list. Compares like std::min and std::max, seeded with the first point.
template <typename P>
Range2D boundingRange(std::vector<P> const& points)
{
    Range2D r;
    if (points.empty()) return r;
    r.xmin = r.xmax = points.front().x;
    r.ymin = r.ymax = points.front().y;
    for (auto const& p : points) {
        if (p.x < r.xmin) r.xmin = p.x;
        if (r.xmax < p.x) r.xmax = p.x;
        if (p.y < r.ymin) r.ymin = p.y;
        if (r.ymax < p.y) r.ymax = p.y;
    }
    return r;
}

// A map point carrying the trust value of its map cell (50, 100 or 250 from the map readers).
struct PointTrust {
    double x{0.0};
    double y{0.0};
    uint8_t trust{0};

    PointTrust() = default;
    PointTrust(double x_, double y_, uint8_t trust_) : x(x_), y(y_), trust(trust_) {}
};

// The robot footprint. front/back are the distances from the reference point to the front (+x) and
// back (-x) edges, left/right to the left (+y) and right (-y) edges. fill_index is where the next
// value of a blank-separated shape setting goes (see fill()); the configuration reader resets it to 0
// after filling.
struct RobotShapeRect {
    static constexpr int kSlotCount = 15;

    int fill_index{0};
    double front{0.0};
    double back{0.0};
    double left{0.0};
    double right{0.0};
    double spare1{0.0};
    double spare2{0.0};
    double left_front{0.0};
    double right_front{0.0};
    double left_back{0.0};
    double right_back{0.0};
    double height{0.0};
    double inner_front{0.0};
    double inner_back{0.0};
    double inner_left{0.0};
    double inner_right{0.0};
    PointList points;

    // Value slot i (0 = front ... 14 = inner_right, in member order); an index outside 0..14 wraps.
    double& slot(int i);
    double slot(int i) const;

    // Stores v at fill_index and advances it, wrapping from 14 to 0: the sixteenth value of a setting
    // overwrites front.
    void fill(double v)
    {
        slot(fill_index) = v;
        fill_index = (fill_index + 1) % kSlotCount;
    }

    // JSON binding of the thirteen named extents. Reading sets the spares to 0 first (no key names
    // them); otherwise these are the functions JSONMAKER_MEMBERS generates.
    template <int JsonMakerSwitch_ = 0>
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              std::vector<std::string>& names)
    {
        spare1 = 0.0;
        spare2 = 0.0;
        return ::JsonMaker::detail::Binder<JsonMakerSwitch_>::Read(
            handler, value, names, kJsonMembers, ::JsonMaker::detail::BaseList<>{}, *this, front, back, left, right,
            left_front, right_front, left_back, right_back, height, inner_front, inner_back, inner_left,
            inner_right);
    }
    template <int JsonMakerSwitch_ = 0>
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              ::JsonMaker::JsonAllocator& allocator, std::vector<std::string>& names) const
    {
        return ::JsonMaker::detail::Binder<JsonMakerSwitch_>::Write(
            handler, value, allocator, names, kJsonMembers, ::JsonMaker::detail::BaseList<>{}, *this, front, back,
            left, right, left_front, right_front, left_back, right_back, height, inner_front, inner_back,
            inner_left, inner_right);
    }
    static constexpr char const* kJsonMembers =
        "front, back, left, right, left_front, right_front, left_back, right_back, height, inner_front, "
        "inner_back, inner_left, inner_right";
};

// Composition p1 (+) p2: the pose p2, given in the frame of p1, expressed in the frame of p1's parent.
// The heading is normalised to (-pi, pi]. Works with any number type that provides sin, cos and atan2
// (found by argument-dependent lookup, so automatic-differentiation types work too).
template <typename T, typename A>
inline orientedpoint<T, A> absoluteSum(orientedpoint<T, A> const& p1, orientedpoint<T, A> const& p2)
{
    using std::atan2;
    using std::cos;
    using std::sin;
    A const s = sin(p1.theta);
    A const c = cos(p1.theta);
    A const t = p1.theta + p2.theta;
    return orientedpoint<T, A>(p1.x + c * p2.x - s * p2.y, p1.y + s * p2.x + c * p2.y, atan2(sin(t), cos(t)));
}

// Difference: p1 expressed in the frame of p2 (p2^-1 (+) p1); heading normalised to (-pi, pi].
template <typename T, typename A>
inline orientedpoint<T, A> absoluteDifference(orientedpoint<T, A> const& p1, orientedpoint<T, A> const& p2)
{
    using std::atan2;
    using std::cos;
    using std::sin;
    T const dx = p1.x - p2.x;
    T const dy = p1.y - p2.y;
    A const s = sin(p2.theta);
    A const c = cos(p2.theta);
    A const t = p1.theta - p2.theta;
    return orientedpoint<T, A>(c * dx + s * dy, -s * dx + c * dy, atan2(sin(t), cos(t)));
}

// The points as one text: x and y of each point in turn, every value in the default stream notation,
// single blanks between values and none at the end; the empty text for an empty list.
std::string toString(std::vector<point<double>> const& points);
// The values as one text in the same way.
std::string toString(std::vector<double> const& values);

// Writes "x y theta" with the stream's current number format, no line end.
std::ostream& operator<<(std::ostream& os, orientedpoint<double, double> const& p);
// Writes "x y theta vx vy w" (six numbers, single blanks, no timestamp, no line end).
std::ostream& operator<<(std::ostream& os, RobotState const& s);

YQ_ALGO_END
