// Built in the SDK's namespace (YQ_ALGO_IN_SDK) beside the test driver.
#include "sdk_sparse_run.h"

#include "loc_driver.h"

namespace loctest {

testkit::RunErrors sdkSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         bool polish_off) {
    return runSparseLocalization(log, run, nullptr, polish_off);
}

}  // namespace loctest
