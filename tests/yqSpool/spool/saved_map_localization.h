#pragma once
// The localization filters (their SDK build, through the test driver of the localization tests) on a
// grid pair saved by the mapping module, for the real-log end-to-end run. Kept in a file of its own:
// it is compiled in the SDK's namespace, while the bus records of the module's tests are not.
#include <cstdint>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/sim_world.h"

namespace spooltest {

// One lidar frame to localize: odometry and truth in the frame the data came in (the corrected or the
// world frame), scan points in the robot frame.
struct LocFrame {
    uint64_t stamp_ms{0};
    testkit::Pose2 odom;
    testkit::Pose2 truth;
    std::vector<testkit::Vec2> points;
};

// The run scans of a sparse run of a CARMEN log as frames.
std::vector<LocFrame> SparseRunFrames(testkit::CarmenLog const& log, testkit::SparseRun const& run);

struct SavedMapRun {
    bool loaded{false};       // the pair was read by the localization's map reader
    size_t map_points{0};     // occupied points of the saved map
    std::vector<testkit::Pose2> truth;     // corrected pose per run scan
    std::vector<testkit::Pose2> estimate;  // reported pose per run scan, in the saved map's frame
    std::vector<testkit::Pose2> odometry;  // the run's odometry carried into the saved map's frame
};

// The frames localized on the pair at `map_prefix` (".pgm"/".yaml" appended). `to_map` carries the
// frames' frame into the saved map's frame; the filters start at the first frame's true pose carried
// through it, and are driven as their owner drives them (pose handed over at the second frame, the
// last localization pose plus odometry between processed frames), with their defaults; `polish_off`
// sets "map_polish" false.
SavedMapRun LocalizeOnSavedMap(std::string const& map_prefix, std::vector<LocFrame> const& frames,
                               testkit::Pose2 const& to_map, bool polish_off = false);

// The same filters on the reference map drawn from the run's map scans at their corrected poses.
testkit::RunErrors LocalizeOnReferenceMap(testkit::CarmenLog const& log, testkit::SparseRun const& run);

}  // namespace spooltest
