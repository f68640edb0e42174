// The executable's environment: the log recorder loaded once as "Logger".
#include "odom_cali_test_env.h"

#include <gtest/gtest.h>

#include <QString>

#include "kit/test_paths.h"
#include "yqFramework/ModuleLoader.h"

namespace odomcalitest {

namespace {

class OdomCaliLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        testkit::registerLogRecorder();
        // The recorder comes from the in-process factory; no library folder is searched.
        int const rc = framework::ModuleLoader::load("Logger", QString("/nonexistent-odom-cali-libs/"));
        ASSERT_EQ(rc, 0) << framework::ModuleLoader::last_error_string().toStdString();
    }
    void TearDown() override { framework::ModuleLoader::unload("Logger"); }
};

::testing::Environment* const kOdomCaliLoggerEnv = ::testing::AddGlobalTestEnvironment(new OdomCaliLoggerEnvironment);

}  // namespace

std::vector<testkit::LogLine> calibrationLines() {
    std::vector<testkit::LogLine> out;
    for (testkit::LogLine const& l : testkit::logLines()) {
        if (l.category == "calibration") out.push_back(l);
    }
    return out;
}

bool logged(int level, std::string const& text) {
    for (testkit::LogLine const& l : calibrationLines()) {
        if (l.level == level && l.text.find(text) != std::string::npos) return true;
    }
    return false;
}

algo::FixedQueue<algo::RobotState> makeQueue(std::vector<StateSpec> const& states, int capacity) {
    algo::FixedQueue<algo::RobotState> queue(capacity);
    for (StateSpec const& s : states) {
        algo::RobotState state;
        state.x = s.x;
        state.y = s.y;
        state.theta = s.theta;
        state.timestamp = s.stamp_ms;
        queue.push(state);
    }
    return queue;
}

}  // namespace odomcalitest
