#pragma once
// The SDK filter's real-log run (the test driver's runSparseLocalization), reachable from code built in
// the localization module's namespace: the declaration names no filter type.
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"

namespace loctest {

// With `polish` the filter polishes every tracked pose on the map points ("map_polish").
testkit::RunErrors sdkSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         bool polish = false);

}  // namespace loctest
