#pragma once
// The odometry-hop test of the localization module's laser odometry: tells a real motion from a jump of
// the wheel odometry (a reset, a re-sent stale pose, a wrapped counter) between two odometry states.
//
// Module-only (namespace algo inside the localization module's library). Reentrant.

#include "algo/foundation/utils.h"

namespace algo {

// Fixed thresholds of the test (not parameters): 5 and 20 degrees.
constexpr double kHopMotionAngleThres = 0.087266462599715;
constexpr double kHopMaxMotionAngleOdom = 0.34906585039886;

// Writes the motion from `prev` to `cur` (cur in the frame of prev) and returns whether it is a hop:
// - under 0.2 m and under 5 degrees: never;
// - within 0.2 s: a hop when over 0.5 m and over 20 degrees;
// - within 0.2..1 s: never;
// - later: a hop when a component exceeds what the faster of the two states' speeds (capped at 2.5 m/s
//   and 100 degrees/s) covers in the interval, plus 0.2 m (5 degrees for the heading).
// A `cur` stamped at or before `prev` means no time passed: it is judged as an instant (within 0.2 s),
// never as a wrapped interval. That reading needs stamps that run: `stampsRun` false says the stream's
// stamps did not advance at its previous step either (a log or a robot with unknown or constant time),
// and then an equal or older stamp carries no time information and is never a hop, so that every real
// step of such a stream is not read as a jump.
bool judgeOdomHop(RobotState const& prev, RobotState const& cur, orientedpoint<double, double>& motion,
                  bool stampsRun = true);

}  // namespace algo
