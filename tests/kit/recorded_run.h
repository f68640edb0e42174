#pragma once
// A recorded mapping run as the vision-map build reads it: the work folder (path ending in '/') with
// the session record "0.json" (one JSON object per line: "image" idx and timestamp, "odom" data
// [x, y, yaw] and timestamp, "laser" data [x0, y0, x1, y1, ...] in the robot frame and timestamp),
// "pose.log" opening with the camera line as the vision data recorder writes it (RecordingWriter), the
// start pose file ("stamp x y 0 heading") and the session's grid pair (writeGridPair, origin at the
// outer corner of the lower left cell as the mapping engine exports it).
//
// Two runs are made whole: a drive through a synthetic world, and a CARMEN log on the honest protocol
// (map from the even scans at their corrected poses, records from the odd scans with the protocol's
// noisy odometry). Record stamps are 1000 + 100 * i ms, the start pose file's stamp 1 ms before the
// first. Not thread-safe; one writer per folder.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/tag_recording.h"

namespace testkit {

struct SessionRecord {
    int64_t stamp{0};        // ms: the image, odometry and laser stamp
    int idx{0};              // image number
    Pose2 odom;              // odometry pose
    std::vector<Vec2> scan;  // scan points, robot frame
};

// The record's line of "0.json" (without the line end).
std::string sessionRecordLine(SessionRecord const& r);

// A camera line of a top camera looking straight up 0.5 m above the vehicle's centre, with the date
// prefix and level the recorder writes ("... [CRITICAL] {"top_cam_info":{...}}").
std::string sampleCameraLine();

class RecordedRunWriter {
public:
    // Creates the folder (and its parents); `work_dir` ends in '/'.
    explicit RecordedRunWriter(std::string work_dir);

    std::string const& workDir() const { return work_dir_; }
    // The session's grid pair folder/name.pgm and .yaml as the mapping engine exports it: its "origin"
    // the outer corner of the lower left cell (the grid's origin moved out by half a cell). The map
    // prefix (folder/name), empty on failure.
    static std::string writeMap(OccupancyGrid const& grid, std::string const& folder, std::string const& name);
    // "stamp x y 0 heading" and a line end; false when the file cannot be written.
    static bool writeStartPose(std::string const& path, int64_t stamp, Pose2 const& pose);
    // Starts pose.log (and images/) afresh with the camera line.
    void writeCameraLine(std::string const& camera_line);
    // Appends one record, or a raw line (bad-input tests), to 0.json.
    bool add(SessionRecord const& r);
    bool addLine(std::string const& line);

private:
    std::string work_dir_;
};

struct RecordedRun {
    std::string work_dir;         // ends in '/'
    std::string map_prefix;       // the grid pair without extension
    std::string start_pose_path;  // the start pose file
    std::vector<Pose2> truth;     // per record: the pose its scan was taken at
    std::vector<Pose2> odom;      // per record: its odometry
};

// Under `root` (a folder): "run/" as the work folder, "maps/session" as the map, "map_pose.txt" at
// the first truth pose. The map is the world rendered at 0.05 m; one record per truth pose with a scan
// of `lidar` and the odometry of `errors`.
RecordedRun writeWorldRun(std::string const& root, World const& world, std::vector<Pose2> const& truth,
                          OdometryErrors const& errors, LidarConfig const& lidar);

// The same layout from a CARMEN log: the map from the even scans at their corrected poses, records
// from the odd scans (their points in the robot frame) with makeSparseRun's odometry; truth the
// corrected poses, the start pose the first odd scan's. `records_between` adds that many records
// between two odd scans, as a recorder keeps images every few centimetres while the log holds a scan
// only every metre or two: no scan (an empty "data" list), truth and odometry along the forward drive
// from one scan's pose to the next (carmenBetween in the source).
RecordedRun writeCarmenRun(std::string const& root, CarmenLog const& log, SparseNoise const& noise = SparseNoise(),
                           int records_between = 0);
// The vision-map builds' CARMEN runs: two records between two odd scans, so records lie some 60 cm
// apart and the track's straight stretches hold five records. With one, records about a metre apart,
// freiburg-101's replayed track kept no straight stretch once the localization's heading smoothing stopped
// averaging samples more than 0.3 s apart (its map angle then went unmeasured).
constexpr int kCarmenVisionRecordsBetween = 2;

// The recorder's top-camera pictures of the run: images/<idx>.jpg (the record's image number, from 1 as
// the writers number them) of the panelled ceiling `look` seen at each record's true pose, a lamp added
// at the metre crossing nearest each pose. Pictures rendered at a third of the frame
// (TagCeiling::ceilingPicture), each with its own noise seed. False when a picture cannot be written.
bool writeCeilingPictures(RecordedRun const& run, TagCeiling const& ceiling, CeilingLook look);

}  // namespace testkit
