// The library's console switched off, as the driver module runs it, and on again.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "basic/logger.h"

using namespace yqind_libs;

namespace {

// The same console calls are captured with the output on, off and on again, and the texts
// compared. The first, loud run is the reference, so the switch has to be on at the start.
std::string navConsoleLines() {
    testing::internal::CaptureStdout();
    readLog4cppConfigure("x");
    coutColor("x", 12);
    coutError("tag", "text");
    coutWarn("tag", "text");
    Logger const logger("NAV", "Jul  8 2026", "09:52:00");
    logger.log_error("e");
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(NavLogSilent, TheSwitchTurnsEveryConsoleLineOffAndOnAgain) {
    ASSERT_FALSE(consoleSilent()) << "the console starts on";
    std::string const loud = navConsoleLines();
    EXPECT_NE(loud.find("Log4cpp configure s"), std::string::npos);
    EXPECT_NE(loud.find("[ERROR] \x1b[0mtag:text"), std::string::npos);
    EXPECT_NE(loud.find("[WARN] \x1b[0mtag:text"), std::string::npos);

    setConsoleSilent(true);
    EXPECT_TRUE(consoleSilent());
    EXPECT_EQ(navConsoleLines(), "");
    // Silence affects the output only: a logger built meanwhile still keeps its name.
    Logger const logger("NAV");
    EXPECT_EQ(logger.name(), "NAV");

    // The switch outlives the test, so it must end on for later tests in the same process.
    setConsoleSilent(false);
    EXPECT_EQ(navConsoleLines(), loud);
}
