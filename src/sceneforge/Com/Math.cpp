#include "sceneforge/Com/Math.h"

#include <algorithm>
#include <cmath>

namespace Com {

double Math::radians(double x) {
    if (std::isinf(x)) return x;
    return x * kPi / 180.0;
}

double Math::degrees(double x) {
    if (std::isinf(x)) return x;
    return x * 180.0 / kPi;
}

double Math::clamp(double x, double a, double b) {
    double const lo = std::min(a, b), hi = std::max(a, b);
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

double Math::normAng(double angle, bool centered, double period) {
    if (centered) {
        double const s = angle + period * 0.5;
        double const k = std::floor(s / period);
        return (s - period * k) - period * 0.5;
    }
    double const k = std::floor(angle / period);
    return angle - period * k;
}

}  // namespace Com
