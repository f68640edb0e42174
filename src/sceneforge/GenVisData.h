#pragma once
// genvisdata::GenVisData: the replay of a recorded vision-mapping session against the laser map built in
// that session. Every record of the work folder's "0.json" (image number and stamp, odometry pose,
// scan points) is localized in the laser map by the navigation library's laser localization
// processor, and one pose-log line per record is appended to the work folder's "pose.log":
//   <local time>,<ms> [INFO] {"img":{"idx","time"},"odom":{"time","x","y","yaw"},"pose":{"time","x","y","yaw"}}
//
// Run order: Init (map description, processor from GetLocParam, start pose, files), GetFirstStep,
// StartSimulate (map points of the ".pgm", relocalization around the start pose, the first record fed
// until the global localization is done, at most 100 times), SaveCurRecord, then per record
// GetOneStep, PublishOdomAndLaser, the processor's pose, SaveCurRecord.
//
// Two builds of the one class, told apart by their ReplayVariant: the vision-map build program's
// (sceneforge: start pose file and stamp, progress 0 to 50 printed, lines under ten characters end the
// replay, "Run Init Error") and the mapping module's (start heading from the map's main direction,
// progress 30 to 70, only full scans localized).
//
// Where this class is sounder than a plain replay:
// - a second run does not double the pose log: the old file is kept as "pose.log.prev" and the new
//   one starts with its lines that hold no "pose" (the camera line), through a temporary file;
// - a relocalization that never succeeds makes Run answer false;
// - a blank line is skipped; a malformed record ends the replay with false and a line naming the line
//   number and the member, the pose log written so far kept;
// - the start pose file and the data folder are settings under the one data root;
// - the processor smooths no headings and seeds its particles fixed (the settings "heading_window" 1 and
//   "particle_seed" 7 of the parameter record): its odometry is one sample per record;
// - map points stand at their pixels' centres: the session maps' "origin" is the outer corner of the
//   lower left pixel, as the mapping engine's export writes it (MapPoints itself takes the origin as
//   the position of that pixel).
//
// Runs on its caller's thread; one Run() per object. The processor is reached only through its own
// operations (init, start, reloadMap, updateRelocPose, updateOdom, updateLaser, process) and its
// published pose and global-done flag, read under their locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "loc/localization_param_laser.h"

namespace cv {
class Mat;
}

namespace genvisdata {

// What differs between the two builds of the replay.
struct ReplayVariant {
    // Start pose file: its first line "stamp x y z heading" gives the start pose, and records whose
    // image stamp is not after its stamp are skipped. Off: the start pose is the constructor's x, y with
    // heading pi/2 - the map's "main_normal".
    bool start_pose_file{false};
    std::string start_pose_path;  // the start pose file
    std::string data_folder;      // the sessions' laser maps: the program's map prefix is this + map name
    // A map description without an open storage, three "origin" numbers or a "resolution" fails the
    // set-up with "load map param failed" and "Run Init Error"; off, only fewer than two "origin" numbers
    // fail it.
    bool strict_map_description{false};
    // Lines shorter than this (blank lines aside) end the replay.
    size_t min_line_length{0};
    // Only scans of at least 50 numbers, an even count, are localized; a record with a shorter one, or
    // without "odom" -> "data", moves the pose by its odometry from the last localized record.
    bool full_scans_only{true};
    // Progress at the start and after the four set-up stages, then stages[4] + span * read share.
    int stages[5]{30, 31, 32, 33, 35};
    int span{35};
    // Prints "Progress: N" and the record banners.
    bool print_progress{false};

    // The vision-map build program's: `data_root` (ending in '/') is the program's folder + "/../" or
    // the robot's data root; the start pose file is data_root + "map_pose.txt" and the data folder
    // data_root + "dariz/data/".
    static ReplayVariant Sceneforge(std::string const& data_root);
    static ReplayVariant MappingModule();
};

// The scan points of a record's flat "laser" -> "data" numbers: (d0, d1), (d2, d3), ...; a last
// unpaired number is ignored.
std::vector<yqind_libs::point<double>> ScanPoints(std::vector<double> const& data);

class GenVisData {
public:
    // Shared with the caller, who may attach its own counter before Run().
    std::shared_ptr<std::atomic<int>> progress;
    // The time written at the head of each pose-log line (local time); the system clock by default.
    std::function<std::chrono::system_clock::time_point()> clock;
    // The stamp of every odometry sample and scan given to the processor, read once per sample; the
    // navigation library's getCurSysTime by default. The processor's per-frame noise depends on the time
    // between scans, so with the system clock a replay depends on the machine's speed; a clock that
    // steps by a fixed time per call makes it repeatable.
    std::function<boost::posix_time::ptime()> stamp_clock;

    // x, y, theta: the lidar's mounting on the robot; in the mapping module's build the start position
    // (x, y) instead, the lidar frame being the session's robot frame.
    GenVisData(std::string const& work_dir, std::string const& map_prefix, float x, float y, float theta,
               ReplayVariant variant = ReplayVariant::MappingModule());
    ~GenVisData();
    GenVisData(GenVisData const&) = delete;
    GenVisData& operator=(GenVisData const&) = delete;

    // The whole replay. True when more than one line was written to the pose log and the relocalization
    // at the start succeeded. Nothing throws: a failure answers false with Error() set and printed.
    bool Run();

    // Lines written to the pose log by the last Run().
    uint64_t Written() const { return written_; }
    // Why the last Run() answered false (empty after a true one).
    std::string const& Error() const { return error_; }
    // Whether the relocalization at the start succeeded.
    bool Relocalized() const { return relocalized_; }
    // Whether the last Run() ended at a malformed record (Error() names its line and member).
    bool RecordRefused() const { return record_refused_; }

    // ---- the steps of Run, public for the owner's checks ---------------------------------------------
    // Map description, processor, start pose, files. False when the map description is refused.
    bool Init();
    // "origin" and "resolution" (and, in the mapping module's build, "main_normal") of the ".yaml", the
    // ".pgm" image (empty when it does not load).
    bool LoadMapParam();
    // The processor's parameters: the record's own defaults, the constructor's lidar pose (none in the
    // mapping module's build, whose constructor values are its start position) and the keys of the
    // settings text (LocSettingsText) with their fallbacks.
    yqind_libs::LocalizationParamLaser GetLocParam() const;
    // The first record to replay; false at the end of the recording (the last record read stays).
    bool GetFirstStep();
    // The next record; false at the end of the recording or at a line under the variant's minimum.
    bool GetOneStep();
    void StartSimulate();
    void PublishInitPose();
    void PublishMapAndTF();
    void PublishOdomAndLaser();
    void SaveCurRecord();

    // The map points of an 8-bit grey map image, rows from the top: value 0 to 5 trust 100, 215 trust
    // 50, 87 trust 250, others none; at (j * resolution + origin x, (rows - i - 1) * resolution +
    // origin y) in single precision, row after row.
    static std::vector<yqind_libs::PointTrust> MapPoints(cv::Mat const& image, float origin_x, float origin_y,
                                                         float resolution);

private:
    struct Impl;
    void Report(int value);
    bool NextLine(std::string& line);
    void TakeRecord(std::string const& line);
    void PreparePoseLog();

    ReplayVariant const variant_;
    std::string const work_dir_;
    std::string const map_prefix_;
    float const lidar_x_;
    float const lidar_y_;
    float const lidar_theta_;
    float origin_x_{0.0f};
    float origin_y_{0.0f};
    float resolution_{0.0f};
    float main_normal_{0.0f};
    float pose_x_{0.0f}, pose_y_{0.0f}, pose_theta_{0.0f};
    float odom_x_{0.0f}, odom_y_{0.0f}, odom_theta_{0.0f};
    int64_t start_timestamp_{0};
    uint64_t written_{0};
    uint64_t line_number_{0};
    bool relocalized_{false};
    bool record_refused_{false};
    std::string error_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace genvisdata
