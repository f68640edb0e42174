// The driver module's silent build of the console output and logger.
#include <cstdio>

#include <gtest/gtest.h>

#include "basic/logger.h"

using namespace yqind_libs;

TEST(NavLogSilent, EveryConsoleLineIsSwitchedOff)
{
    testing::internal::CaptureStdout();
    readLog4cppConfigure("x");
    coutColor("x", 12);
    coutError("tag", "text");
    coutWarn("tag", "text");
    Logger const logger("NAV", "Jul  8 2026", "09:52:00");
    logger.log_error("e");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logger.name(), "NAV");
}
