#pragma once
// Test host pieces for the calibration: "CalibProbe", an in-process module that records what the
// calibration sends ("task_result", "expected_speed", "exception", "add_to_watcher",
// "remove_from_watcher") and, while driving is on, plays the robot: every "expected_speed" moves its
// pose by speed x step and broadcasts the new pose on "odometry" at once, stamped by the stamp
// function. Thread-safe; one probe per process (the module registers under "CalibProbe").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"

namespace calibtest {

struct TaskAnswer {
    int command = 0;
    int code = 0;
    std::string task_id;
};

struct WatcherCall {
    bool add = false;
    std::string name;
    int watch_ms = 0;
};

// Registers "CalibProbe" with the in-process module factory (once).
void RegisterCalibProbe();

std::vector<TaskAnswer> Answers();
std::vector<algo::RobotSpeed> Speeds();
// The number of speeds recorded since the last ResetProbe (the size of Speeds()).
std::size_t SpeedCount();
std::vector<std::pair<int, int>> Exceptions();
std::vector<WatcherCall> WatcherCalls();
// Clears the records, stops driving and sets the pose to zero.
void ResetProbe();
// Driving: each speed moves the pose by speed x step_s and broadcasts it on "odometry".
void SetDriving(bool on, double step_s, std::function<std::uint64_t()> stamp);
algo::RobotState ProbePose();
// Broadcasts the probe's current pose on "odometry" (stamped now by the stamp function).
void PublishPose();

// One solved value beside the true value it should meet, in the unit of both.
struct SolvedValue {
    char const* name;
    double result;
    double truth;
    char const* unit;
};
// Prints "<label>: <name> <result> (true <truth>, error <result - truth>) <unit>, ..." on one line, so
// that a result that drifts inside its bound shows in the test log.
void PrintBesideTruth(std::string const& label, std::vector<SolvedValue> const& values);

}  // namespace calibtest
