#pragma once
// The visual-localization library's planar pose: the heading, then the translation (x, y). One type for
// the library, its interpolator and the Monte-Carlo filter's visual-weight seam.
//
// Composition a *= b moves by b in a's frame: a.t += R(a.theta)·b.t, a.theta += b.theta, the heading
// normalised into [−π, π) (a sum outside that range becomes sum − 2π·floor(sum / 2π), less 2π when that
// is π or more). inverse() is the pose that composes with this one to the identity.
//
// A plain value; no state shared between objects, any thread.

#include <cmath>

namespace se {

struct SE2 {
    double theta = 0.0;  // heading, radians
    double x = 0.0;      // metres
    double y = 0.0;      // metres

    SE2() = default;
    // Position first, then heading, as callers write a pose.
    SE2(double x_, double y_, double theta_) : theta(theta_), x(x_), y(y_) {}

    // The heading as the library normalises it: [−π, π) with 2π = 6.2831853071794.
    static double normalize(double a) {
        constexpr double kTwoPi = 6.2831853071794;
        constexpr double kPi = 3.1415926535897;
        if (a >= -kPi && a < kPi) return a;
        double r = a - kTwoPi * std::floor(a / kTwoPi);
        if (r >= kPi) r -= kTwoPi;
        return r;
    }

    SE2& operator*=(SE2 const& b) {
        double const c = std::cos(theta), s = std::sin(theta);
        double const nx = x + c * b.x - s * b.y;
        double const ny = y + s * b.x + c * b.y;
        x = nx;
        y = ny;
        theta = normalize(theta + b.theta);
        return *this;
    }

    SE2 inverse() const {
        double const c = std::cos(theta), s = std::sin(theta);
        return SE2(-(c * x + s * y), -(-s * x + c * y), normalize(-theta));
    }
};

inline SE2 operator*(SE2 a, SE2 const& b) { return a *= b; }

}  // namespace se
