#pragma once
// The degree/radian factors of the whole system, with the truncated values its files and protocols
// were written with (a heading of 90 degrees reads as 90 * kDegToRad and writes back as "90").

#include <cmath>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

constexpr double kDegToRad = 0.017453292519943;
constexpr double kRadToDeg = 57.295779513082;

// `a` less the whole periods it holds (toward zero) when it exceeds one period, the first step of every
// angle normalisation of the system, so that the loops after it run at most twice for any finite value.
// Below 1e9 the product form keeps ordinary values bit for bit as they were; beyond it the product's
// rounding error grows past a period, and the exact remainder takes over. NaN stays NaN, an infinity
// becomes NaN.
inline double reduceWholeTurns(double a, double period) {
    if (!(std::fabs(a) > period)) return a;
    return std::fabs(a) < 1e9 ? a - period * std::trunc(a / period) : std::fmod(a, period);
}

YQ_ALGO_END
