#pragma once
// The SDK filter's real-log run (the test driver's runSparseLocalization), reachable from code built in
// the localization module's namespace: the declaration names no filter type.
#include <array>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"

namespace loctest {

// With its defaults (every tracked pose polished on the map points); `polish_off` sets "map_polish" false.
testkit::RunErrors sdkSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         bool polish_off = false);

// The SDK build's pose merge of pose `a` (variances `var_a`) and `b` (`var_b`), each as x, y, theta:
// the merged x, y, theta, then the merged variances.
std::array<double, 6> sdkMergePose(std::array<double, 3> const& a, std::array<double, 3> const& var_a,
                                   std::array<double, 3> const& b, std::array<double, 3> const& var_b);

}  // namespace loctest
