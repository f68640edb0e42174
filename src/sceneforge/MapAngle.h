#pragma once
// The map angle: the rotation, modulo right angles, between the robot's heading on straight stretches of
// the replayed track and the dominant edge directions of the top-camera images taken there (AngleImage),
// written into every zone of the vision map's "top_angle.json". The top camera looks up, its picture's
// axes the vehicle's, so an image angle is the edges' direction less the heading: the map angle is the
// edges' direction in the map frame (heading + image angle), the same at any heading.
//
// Each pose record is joined to its image through its "img" "idx" (the recorder numbers images from 1);
// lines without "pose" (the camera line) are no records. When nothing could be measured (no straight
// stretch, no image angle at a stretch's records) the zone file is left unchanged and "map angle not
// measured" is printed; the file is rewritten through a temporary file and a rename. Texts on standard
// output. One call on the caller's thread; only the progress counter is shared.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sceneforge {

// One track record as the pose log stores it, with the number of its image (-1: none).
struct PointXYY {
    float x{0.0f};
    float y{0.0f};
    float yaw{0.0f};
    int32_t image{-1};
};

// The angle folded into [-π/4, π/4).
float normalize_to_45_degrees_rad(float angle);

// (cos a·x − sin a·y + tx, sin a·x + cos a·y + ty, z) of the point (x, y, z).
std::vector<float> transform_point(std::vector<float> const& point, double angle, double tx, double ty);

// 0, 1, ..., n - 1 (empty for n ≤ 0).
std::vector<int32_t> generate_uniform_sample(int n);

// The straight stretches of the track, (first, last) indices both included, each of at least 5 records;
// neighbours share their boundary record. Empty for fewer than 5 records.
std::vector<std::pair<int, int>> straightSegments(std::vector<PointXYY> const& track);

// The candidate offsets of the search: -π/2, then 0.001 added again and again while not above π/2
// (single precision): 3142 values.
std::vector<float> yawCandidates();

// The offset c in [-π/2, π/2], in steps of 0.001 from -π/2, that brings the folded yaws of `current` at
// the keys `expected` also holds nearest (summed absolute difference) to the folded `expected` values:
// the smaller of equal ones; 0 when there is no common key. Prints one line per common key.
float find_best_yaw_compensation(std::map<int32_t, double> const& current, std::map<int32_t, double> const& expected);

// The track records of a pose log: every line whose object has "pose" with numbers "x", "y", "yaw"; the
// image number from "img" "idx". Lines without "pose" add nothing; a malformed line is skipped with a
// line naming it. False when the log cannot be opened.
bool readTrack(std::string const& pose_log, std::vector<PointXYY>& track);

enum class MapAngleResult { Written, NotMeasured, Failed };

struct MapAngleFiles {
    std::string work_dir;   // the recording's work folder, ending in '/': "pose.log" and "images"
    std::string top_angle;  // the vision map's "top_angle.json"
};

// The whole step: the track, its straight stretches, the image angles (progress 65 towards 100), the
// offset, and "angle" = -offset in every zone. Failed, with a line naming the file, when the pose log
// cannot be read or "top_angle.json" cannot be read, is no JSON object or cannot be written.
MapAngleResult ProcessMapAngle(MapAngleFiles const& files, std::shared_ptr<std::atomic<int>> progress);

// Sets "angle" of every zone of the document ("zones" an object: each member value; an array: each
// element); a missing "zones" becomes null. False when the document is no object.
bool setZoneAngles(std::string& document_text, double angle, std::string* error);

}  // namespace sceneforge
