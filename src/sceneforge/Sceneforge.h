#pragma once
// sceneforge: the vision-map build of one map from a recorded mapping run, from the command line.
//   sceneforge [options] <work folder> <map name>
// Steps in order: the replay of the run through the laser localization (pose log), the star build
// through the vision-map build service (annotations, "top_points.json"), the vision-map folder, the
// heat map, the map archive (rebuilt by the map archive writer), the map angle ("top_angle.json").
// Progress lines "Progress: N" and the steps' texts go to standard output; usage errors to standard
// error; the exit code says what failed (ExitCode).
//
// After the replay and the star build, a failed step does not stop the later ones: each runs where it
// can, and the first failure's code is the exit code. "Spool::Save vismap success " is printed only
// after a run where every step succeeded.
//
// Single-threaded; the progress counter is shared by handle with the replay and the map-angle step.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace sceneforge {

enum ExitCode : int {
    kDone = 0,
    kReplayFailed = 1,
    kStarBuildFailed = 2,
    kUnexpectedError = 3,
    kUsage = 4,
    kVisMapFailed = 5,
    kHeatMapFailed = 6,
    kArchiveFailed = 7,
    kMapAngleNotMeasured = 8,
};

// The program's settings: the fixed folders under the one data root, and the build service.
// Every folder ends with '/'.
struct Settings {
    std::string data_root;             // default: the program's folder + "/../"
    std::string data_folder;           // the sessions' laser maps: data_root + "dariz/data/"
    std::string map_folder;            // maps and their archives: data_root + "map/"
    std::string start_pose;            // the start pose file: data_root + "map_pose.txt"
    std::string resource;              // model and star files: data_root + "VirOdaverUza/"
    int service_port{14501};           // the vision-map build service on 127.0.0.1
    double service_timeout_min{10.0};  // bound of one "build_map" call
    // The replay's sample stamps: 0 reads the system clock for each odometry sample and scan (the
    // recording replays as fast as the machine runs); N steps them N ms per sample from the start, so
    // a replay does not depend on the machine's speed.
    int replay_step_ms{0};
};

struct CommandLine {
    bool help{false};
    Settings settings;
    std::string work_dir;  // as given: file names are appended to it directly
    std::string map_name;
};

// The folders under `data_root` (a '/' appended when missing).
Settings DefaultSettings(std::string const& data_root);

// Parses the arguments after the program name. False with `error` set on a usage error: an unknown
// option, an option without its value, a port outside 1..65535 or a time-out outside (0, 1440]
// minutes, not exactly two positional arguments ("Error Params"), a map name that is no plain file
// name. `program_folder` gives the default data root.
bool ParseCommandLine(std::vector<std::string> const& args, std::string const& program_folder, CommandLine& out,
                      std::string& error);

// The usage text that --help prints.
std::string UsageText();

// Adds done * span / total (64-bit, truncating; 0 when total is 0) to `base`; stores it in the counter
// when there is one and prints "Progress: " and the value (read back from the counter) to `out`.
void CalProgress(std::shared_ptr<std::atomic<int>> const& progress, int64_t done, int64_t total, int64_t span,
                 int64_t base, std::ostream& out);

// The whole build; the process's exit code. Nothing throws out of it.
int RunBuild(CommandLine const& line);

// main: parses, prints help or usage errors, runs the build.
int Main(int argc, char** argv);

}  // namespace sceneforge
