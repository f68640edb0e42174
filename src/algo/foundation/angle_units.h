#pragma once
// The degree/radian factors of the whole system, with the truncated values its files and protocols
// were written with (a heading of 90 degrees reads as 90 * kDegToRad and writes back as "90").

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

constexpr double kDegToRad = 0.017453292519943;
constexpr double kRadToDeg = 57.295779513082;

YQ_ALGO_END
