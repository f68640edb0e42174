#pragma once
// Arithmetic helpers of the utility library Com. The library's pi is the 13-decimal 3.1415926535897
// (half 1.57079632679485, twice 6.2831853071794); every conversion and wrap here uses it, so results
// differ from full-precision pi in the last digits.
//
// Stateless; any thread.

namespace Com {

class Math {
public:
    static constexpr double kPi = 3.1415926535897;
    static constexpr double kHalfPi = 1.57079632679485;
    static constexpr double kTwoPi = 6.2831853071794;

    // x × pi ÷ 180 (multiplied first); an infinite x comes back unchanged.
    static double radians(double x);
    // x × 180 ÷ pi; an infinite x comes back unchanged.
    static double degrees(double x);
    // x clamped into [min(a, b), max(a, b)]: the bounds may come in either order.
    static double clamp(double x, double a, double b);
    // Wraps angle by period. centered: into [−period/2, period/2) (+period/2 itself maps to −period/2);
    // otherwise into [0, period). The period is used as given.
    static double normAng(double angle, bool centered, double period);
};

}  // namespace Com
