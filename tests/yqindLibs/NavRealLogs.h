#pragma once
// The real lidar logs (testkit::carmenLogFiles) as the real-log tests walk them: each loaded in turn under
// a trace of its file, the test skipped when none is found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/carmen_log.h"

namespace navtest {

// Calls body(file, log) on each real log, loaded by load(file, &error) (a testkit::CarmenLog const*, null
// on failure); a fatal failure (of the load or in body) ends the walk. Call it last in a test: the skip
// when no log is found only returns from here.
template <class Load, class Body>
void forEachRealLog(Load&& load, Body&& body) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        std::string error;
        testkit::CarmenLog const* const log = load(file, &error);
        ASSERT_NE(log, nullptr) << error;
        body(file, *log);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The same, each log read afresh by testkit::loadCarmenLog.
template <class Body>
void forEachRealLog(Body&& body) {
    testkit::CarmenLog log;
    forEachRealLog(
        [&log](std::string const& file, std::string* error) -> testkit::CarmenLog const* {
            log = testkit::CarmenLog();
            return testkit::loadCarmenLog(file, log, error) ? &log : nullptr;
        },
        body);
}

}  // namespace navtest
