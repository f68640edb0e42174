/*
 * Checks that the module build and the SDK build of the same foundation code can live in one
 * program, calling the module's directly and the SDK's through the probe's functions, and
 * comparing results.
 */
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/utils.h"
#include "kit/test_paths.h"

#include "sdk_variant_probe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

namespace {

#if defined(YQ_ALGO_IN_SDK)
#error "the module build of the test must not see the SDK definition"
#endif

TEST(FoundationVariants, BothBuildsLinkIntoOneProgramWithDistinctSymbols)
{
    // Only three values are set, so the expected trailing "0 0 0" also relies on the remaining
    // printed ones starting at zero.
    algo::RobotState s;
    s.x = 1;
    s.y = 2;
    s.theta = 3;
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "1 2 3 0 0 0");
    EXPECT_EQ(foundation_test::sdkStreamState(1, 2, 3), "1 2 3 0 0 0");

    // The typed pointer picks this one overload of operator<<; equal text alone would not show
    // that two separate functions exist, but differing addresses do.
    std::ostream& (*op)(std::ostream&, algo::RobotState const&) = &algo::operator<<;
    EXPECT_NE(reinterpret_cast<void const*>(op), foundation_test::sdkStreamOperatorAddress());
}

TEST(FoundationVariants, EmptyExtensionSelectsOnlyExtensionlessFilesInTheSdkBuild)
{
    // With an empty extension the module build lists both files, the SDK build README alone; the
    // vectors compare in order, so README must come first.
    testkit::TempDir dir;
    testkit::writeFile(dir.file("a.txt"), "x");
    testkit::writeFile(dir.file("README"), "x");
    EXPECT_EQ(algo::dirFiles(dir.path(), "", true), (std::vector<std::string>{dir.file("README"), dir.file("a.txt")}));
    EXPECT_EQ(foundation_test::sdkDirFilesWithoutExtension(dir.path()), (std::vector<std::string>{dir.file("README")}));
}

}  // namespace
