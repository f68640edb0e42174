#pragma once
// The SDK filter's real-log run (the test driver's runSparseLocalization), reachable from code built in
// the localization module's namespace: the declaration names no filter type.
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"

namespace loctest {

// With its defaults (every tracked pose polished on the map points); `polish_off` sets "map_polish" false.
testkit::RunErrors sdkSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         bool polish_off = false);

}  // namespace loctest
