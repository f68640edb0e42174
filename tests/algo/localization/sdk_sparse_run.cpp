// Built in the SDK's namespace (YQ_ALGO_IN_SDK) beside the test driver.
#include "sdk_sparse_run.h"

#include "algo/localization/pose_merge.h"
#include "loc_driver.h"

namespace loctest {

testkit::RunErrors sdkSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         bool polish_off) {
    return runSparseLocalization(log, run, nullptr, polish_off);
}

std::array<double, 6> sdkMergePose(std::array<double, 3> const& a, std::array<double, 3> const& var_a,
                                   std::array<double, 3> const& b, std::array<double, 3> const& var_b) {
    using P = sdk::algo::MergePose;
    // Both are filled by the call below, so one type carries a pose and its variances alike. The
    // return statement flattens them: indices 0 to 2 are the pose, 3 to 5 the variances, and
    // callers rely on that order.
    P pose, variance;
    merge(P(a[0], a[1], a[2]), P(var_a[0], var_a[1], var_a[2]), P(b[0], b[1], b[2]), P(var_b[0], var_b[1], var_b[2]),
          pose, variance);
    return {pose.x, pose.y, pose.theta, variance.x, variance.y, variance.theta};
}

}  // namespace loctest
