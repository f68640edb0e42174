// The main of every test program. As GoogleTest's own, with one addition: a run in which every test
// that ran was skipped (a real-log test without its logs, say) ends with the code CTest counts as
// skipped, so a suite registered as one CTest test reports "skipped" only when all of it was.
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkippedExitCode = 77;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (status == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count()) {
        return kAllSkippedExitCode;
    }
    return status;
}
