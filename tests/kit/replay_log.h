#pragma once
// The replay log of the localization tests: the localization module's data log lines ("Odom: x y
// theta", "Scan: x1 y1 x2 y2 ...", "Intensity: ...", and with a second lidar "Scan1: ..." followed by its
// own "Intensity: ...") read back into frames, so that a robot's log replays as well as a file written
// by a test. Lines may carry any prefix before the tag (a log file's time and category) as long as the
// tag starts a word; lines without a tag are ignored. One more tag of the kit's own, "Reloc: x y theta
// [c1 c2 c3]", asks the replay to relocate there (with the candidate's three covariance values, -1 -1 -1
// when left out) before the next frame. Plain functions; safe on any thread.

#include <string>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

struct ReplayFrame {
    bool relocation{false};           // a "Reloc: " entry: `pose` is the relocation pose and nothing else is set
    Pose2 pose;                       // the odometry pose of the frame
    double cov[3]{-1.0, -1.0, -1.0};  // the relocation candidate's covariance values
    std::vector<Vec2> scan;           // robot frame, metres
    std::vector<double> intensity;
    std::vector<Vec2> scan1;  // the second lidar's scan (empty with one lidar)
    std::vector<double> intensity1;
};

struct ReplayLog {
    std::vector<ReplayFrame> frames;
    // One text per line that carried a tag but could not be read (line number and reason); such a
    // line is left out, and a frame whose "Odom: " line is bad is left out whole.
    std::vector<std::string> errors;
};

// Frames from data log lines. A frame starts at its "Odom: " line; "Scan: ", "Intensity: " and
// "Scan1: " lines before the first "Odom: " line are errors. An intensity line after "Scan1: " belongs to
// the second scan; an intensity list whose length differs from its scan's is an error and left empty.
ReplayLog parseReplayLines(std::string const& text);

// Reads a replay file; false with the reason in `error` when it cannot be read.
bool readReplayLog(std::string const& path, ReplayLog& out, std::string* error = nullptr);

// The data log lines of one frame (or the "Reloc: " line of a relocation entry), each ending in a
// newline, numbers with nine significant digits.
std::string replayLines(ReplayFrame const& frame);

}  // namespace testkit
