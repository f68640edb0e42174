#pragma once
// The pose log of a recording ("pose.log"): one JSON object per line, a pose line tying an image index
// and time to a robot pose, or a metadata line (the top camera's calibration among them). Times in
// milliseconds, positions in metres, angles in radians. Shared by cloudspot and the Keyspot stand-in.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "keyspot/keyspot.h"

namespace cloudspot {

struct PoseEntry {
    uint64_t image_index = 0;
    double image_time = 0.0;
    double pose_time = 0.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double roll = 0.0;
    double pitch = 0.0;
    double yaw = 0.0;
};

using FrameTimeIndex = std::unordered_map<uint64_t, double>;

struct PoseLogStats {
    uint64_t total_lines = 0;
    uint64_t json_lines = 0;
    uint64_t pose_entries = 0;
    uint64_t metadata_lines = 0;
    uint64_t invalid_lines = 0;
};

struct PoseLogCamera {
    bool valid = false;
    double K[9] = {};
    double D[16] = {};
    int d_count = 0;
    double extrinsics[6] = {};  // x, y, z, then three angles in degrees
};

// True when at least one pose entry was read. An unopenable file leaves the outputs as they were;
// otherwise they are emptied first. The list comes out sorted by pose time.
bool LoadPoseLog(std::string const& path, std::vector<PoseEntry>& poses, FrameTimeIndex& frameTimes,
                 PoseLogStats& stats, PoseLogCamera& camera);
// The same on text already in memory (the reader behind LoadPoseLog).
bool ParsePoseLogText(std::string const& text, std::vector<PoseEntry>& poses, FrameTimeIndex& frameTimes,
                      PoseLogStats& stats, PoseLogCamera& camera);

// The stem as a frame id when it is wholly a decimal number from 1 to 100000, else the fallback.
uint64_t FrameIdFromStem(std::string const& stem, uint64_t fallback);
// A stem starting with a number above 100000 is its own time; else the index's time for the id; else 0.
double ResolveFrameTimestamp(std::string const& stem, uint64_t frameId, FrameTimeIndex const& frameTimes);
// The pose at time t (angles interpolated the short way round); false, record untouched, when the list
// is empty or t is not above 0.
bool InterpolatePose3D(std::vector<PoseEntry> const& poses, double t, YqKeyspotPose3D* out);

}  // namespace cloudspot
