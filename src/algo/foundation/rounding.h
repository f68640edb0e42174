#pragma once
// Rounding to the nearest whole number with halves away from zero, inline: the library calls were a
// good part of the cost of putting points into grid cells.

#include <cmath>
#include <cstdint>
#include <limits>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

// std::round: below 2^52 in size the integer part by truncation and the exact fraction left, a half
// rounded away from zero, the sign of the argument kept (a zero result keeps it as std::round does);
// from 2^52 on every double is a whole number, and NaN and infinities are themselves, so the argument
// is returned.
inline double roundHalfAwayExact(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    double t = static_cast<double>(static_cast<int64_t>(v));
    double const f = v - t;
    if (f >= 0.5)
        t += 1.0;
    else if (f <= -0.5)
        t -= 1.0;
    return std::copysign(t, v);
}

// std::lround, the same rule in whole numbers of a long (cheaper than converting back and forth):
// exact for every value whose integer part fits a long; beyond that (and for a value that is not a
// number) LONG_MIN, a cell off every grid, as the library call gives one.
inline long roundToLong(double v) {
    // [-2^63, 2^63): the values whose truncation fits a long.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::numeric_limits<long>::min();
    long i = static_cast<long>(v);
    double const f = v - static_cast<double>(i);
    if (f >= 0.5)
        ++i;
    else if (f <= -0.5)
        --i;
    return i;
}

YQ_ALGO_END
