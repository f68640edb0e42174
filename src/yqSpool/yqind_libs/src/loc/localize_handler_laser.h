#pragma once
// LocalizeProcessorLaser, the entry of laser localization: it buffers the inputs of a robot that
// localizes on a known map (main lidar scans as points or ranges, small-lidar scans, wheel odometry,
// relocalization requests, camera features, the map) with their stamps and, at each process(), runs
// one step: range filter, small-lidar merge, odometry pose at the scan time, the Monte-Carlo
// localizer, and the published robot pose with its weight, the map-to-odometry correction and the
// global-localization-done flag. Once global localization is done and no odometry sample came since
// the last update, a step only carries the published pose forward with the odometry.
//
// States: created (inputs dropped or only buffered) -> init() (maps of one cell, parameters handed
// over) -> start() (odometry buffer emptied, heading history emptied) <-> stop(). init() is never
// undone; start() may come again.
//
// Calling order of an owner: construct, assign `param`, init(), reloadMap(map), start(),
// updateRelocPose(); then per step updateOdom(), updateLaser(), process(), and read the published
// state and global done under their locks. saveToVideo() and logAllData() may follow a step.
//
// Threading: process() runs on one thread at a time and starts no thread. updateLaser() and
// updateOdom() may come from other threads: they try their lock and drop the sample when a step holds
// it, so a sender never waits. updateSmallLaser() and updateRelocPose() wait for their short locks.
// Map loading, updateVisionData() and the diagnostics must not run while process() runs. Each
// published member has a mutex of its own (named beside it); the owner reads state, global done and
// the weight under them between or during steps.
//
// Differences from a plain reading of the processor's rules, for soundness:
// - the inverse lidar mounting follows `param.laser_pose` at every update, and the heading history
//   of the odometry smoothing belongs to each processor and empties at start(): no state is shared
//   between processors of one process;
// - the heading smoothing averages at most `param.heading_window` headings (4) of samples at most
//   `param.heading_span` seconds (0.3) older than the new one: a count alone averages, on a sparse
//   feed, headings of samples metres apart and lags every turn;
// - scans and odometry samples with a stamp that is no date or infinite, a scan older than the last
//   localized one, an odometry sample older than the newest buffered one, a range record whose angles
//   are no numbers and a relocalization with a non-finite value are dropped with one line;
// - the diagnostics write under `log_dir` (a setting, "./log" by default, created when missing); each
//   processor writes its own video, named to the minute by `clock`, never over an existing file;
//   a result file that cannot be opened gives one line.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "basic/cv_viewer.h"
#include "basic/logger.h"
#include "loc/grid_map.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"
#include "loc/nav_helpers.h"
#include "loc/nav_kalman.h"
#include "loc/slam/laser2line.h"
#include "nav/base/data_buffer.h"
#include "nav/base/nav_types.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

using TimeStamp = boost::posix_time::ptime;

// A pose with its stamp, as PoseSync keeps them.
struct PoseWithTimeStamp {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    TimeStamp stamp;
};

// A stand-alone odometry lookup that interpolates between the two samples nearest in time.
struct PoseSync {
    std::deque<PoseWithTimeStamp> poses;  // oldest first; filled by its owner

    // The pose at t, interpolated linearly (theta too, unwrapped) between the two samples nearest to t
    // within 30 ms. Throws std::runtime_error("choosenIndices.size()!=2") when fewer than two lie
    // there. Two samples of one stamp give the first chosen one (no interpolation is possible).
    RobotPose getOdomPose(TimeStamp const& t) const;
};

class LocalizeProcessorLaser {
public:
    LocalizeProcessorLaser();
    ~LocalizeProcessorLaser();
    LocalizeProcessorLaser(LocalizeProcessorLaser const&) = delete;
    LocalizeProcessorLaser& operator=(LocalizeProcessorLaser const&) = delete;

    // Loads an empty map, hands `param` to the localizer, sets inited. Always true.
    bool init();
    // Empties the odometry buffer and the heading history and sets started; pending scans, small-lidar
    // scans and a relocalization request are kept.
    void start();
    void stop();
    bool isStart();

    // A main scan (robot-independent lidar frame). Dropped before init, while stopped, while a step
    // holds the laser lock, and (with a line) with an invalid stamp.
    void updateLaser(PointList const& points, TimeStamp const& stamp);
    void updateLaser(LaserData const& scan, TimeStamp const& stamp);
    // A small-lidar scan; buffered (at most 5) whatever the state; an invalid stamp is dropped with a line.
    void updateSmallLaser(LaserData const& scan, TimeStamp const& stamp);
    // A relocalization (robot pose and spreads), turned into the lidar frame; the next step hands it to
    // the localizer. A non-finite value is dropped with a line.
    void updateRelocPose(RobotPoseWithCov const& pose);
    // Camera lines and landmarks (robot frame); two empty lists keep the previous ones.
    void updateVisionData(std::vector<VisionLine> const& lines, PointList const& points);
    // Whether camera features would help at the published pose; false without `vision_enable`.
    bool needCallVision();

    // One localization step. A non-empty `points` is used as the frame's scan unfiltered (the laser
    // time and the odometry scan stay as they were); an empty one takes the pending scan, and without
    // a new scan the step does nothing.
    void process(PointList points, double unused);
    // The points whose distance from the origin lies in [min_range, max_range], in order.
    static PointList laserFilter(PointList const& points, double max_range, double min_range);

    // Odometry (robot pose and speeds). Dropped before init, while stopped, while a lookup holds the
    // odometry lock, and (with a line) with an invalid stamp or one older than the newest buffered.
    void updateOdom(RobotState const& state, TimeStamp const& stamp);
    // The buffered sample nearest to t (ties: the newer), extrapolated to t with its vx and w;
    // (0, 0, 0) with an empty buffer.
    RobotPose getOdomByTimeStamp(TimeStamp const& t);

    // Map loading: fine (0.05 m) and coarse (0.15 m) probability and trust grids and the map points.
    // Each call replaces the previous map. Always true.
    bool loadMap(std::vector<PointTrust> const& map);
    bool reloadMap(std::vector<PointTrust> const& map);
    bool loadUnstableMap(std::vector<PointTrust> const& map);

    static LocalizationParamLaser getDefaultParam();

    // Diagnostics, called by the owner after process(). saveToVideo appends one image per
    // localization update while `out_debug_image` is set; logGroundTruth appends two lines to
    // "<log_dir>/loc_result"; logAllData runs the per-frame hooks once per update.
    void saveToVideo();
    void logGroundTruth(RobotPose const& odometry, RobotPose const& localized, TimeStamp const& time);
    bool logAllData();
    void logData(LaserData const& scan, RobotPose const& odometry);
    void logVisionInfo(std::vector<VisionLine> const& lines, PointList const& points);
    // "HH:MM:SS.mmm" of a stamp; empty for a stamp that is no date.
    static std::string timeText(TimeStamp const& stamp);

    // Shelf fitting: two nearly parallel segments 0.7 to 1.1 m apart straightened in place.
    void shelf_calib(PointList& scan);
    // Straightens both segments onto two parallel lines through their means; non-finite results leave
    // the scan unchanged (with the matrices on standard output).
    void fitShelves(PointList& scan, LaserSegment& first, LaserSegment& second);

    // ---- settings and published members --------------------------------------------------------
    LocalizationParamLaser param;      // assigned before init; not changed while a step runs
    std::string log_dir{"./log"};      // diagnostics folder (video, loc_result)
    std::function<TimeStamp()> clock;  // names the video; the system clock by default

    RobotState state;  // guarded by state_mutex
    std::mutex state_mutex;
    bool global_done{false};  // guarded by global_done_mutex
    std::mutex global_done_mutex;
    double weight{0.0};  // guarded by weight_mutex
    std::mutex weight_mutex;
    SE2 map_to_odom;  // guarded by map_to_odom_mutex
    std::mutex map_to_odom_mutex;

    // The localizer, for checks of its state; its settings come from `param` alone (handed over at init
    // and before every localization update).
    MonteCarloLocalizationLaser& localizer() { return localizer_; }
    // The path of the video this processor writes (empty before its first frame).
    std::string videoPath() const { return video_path_; }
    // The camera features of the frame in the lidar frame, as the debug video draws them; logAllData
    // retires them.
    std::vector<VisionLine> const& laserFrameVisionLines() const { return laser_vision_lines_; }
    PointList const& laserFrameVisionPoints() const { return laser_vision_points_; }
    // Localization updates run (odometry-only steps not counted).
    long updates() const { return updates_; }

private:
    bool readFlag(bool const& flag, std::mutex& m);
    void storePending(TimeStamp const& stamp, PointList const* points, LaserData const* scan);
    void mergeSmallLaser(LaserData const& small);
    void localizationUpdate();
    void odometryStep();
    void buildGrids(PointList const& points, std::vector<PointTrust> const& map, double resolution, GridMapProb& prob,
                    GridMapTrust& trust) const;
    bool openVideoPath();

    std::shared_ptr<Logger> logger_;
    MonteCarloLocalizationLaser localizer_;
    CvViewerCompact viewer_;

    RobotPose update_odom_;  // guarded by update_odom_mutex_
    std::mutex update_odom_mutex_;
    bool update_due_{true};  // guarded by update_due_mutex_
    std::mutex update_due_mutex_;
    bool started_{false};  // guarded by started_mutex_
    std::mutex started_mutex_;
    bool inited_{false};  // guarded by inited_mutex_
    std::mutex inited_mutex_;
    RobotState last_odom_;  // guarded by odom_mutex_

    // Pending main scan; guarded by laser_mutex_.
    std::mutex laser_mutex_;
    bool laser_updated_{false};
    LaserData pending_scan_;
    PointList pending_points_;
    bool pending_as_points_{false};
    TimeStamp pending_time_;

    DataBuffer<RobotPoseWithCov> reloc_request_;
    std::deque<std::pair<TimeStamp, RobotState>> odom_buffer_;  // guarded by odom_mutex_
    std::deque<std::pair<TimeStamp, double>> recent_yaw_;       // guarded by odom_mutex_
    std::mutex odom_mutex_;
    std::deque<std::pair<TimeStamp, LaserData>> small_buffer_;  // guarded by small_mutex_
    std::mutex small_mutex_;

    // The step's frame; touched only by process() and, between steps, the diagnostics.
    PointList frame_points_;
    LaserFrameBuffer frame_;
    TimeStamp laser_time_;
    TimeStamp last_update_time_;        // laser time of the last localization update
    std::vector<RobotPose> particles_;  // guarded by particles_mutex_
    std::mutex particles_mutex_;
    RobotPose localizer_pose_;
    RobotPose robot_pose_;
    double frame_weight_{0.0};
    LaserData range_record_;
    RobotPose frame_odom_;
    bool video_written_{true};
    bool data_logged_{true};
    std::vector<VisionLine> vision_lines_;
    std::vector<VisionLine> laser_vision_lines_;
    PointList vision_points_;
    PointList laser_vision_points_;
    std::string video_path_;
    long updates_{0};
};

// The odometry filter check: reads "time(ms) value" records from `input` and writes "time filtered"
// lines to `output` ("odom_filtered" in the tool), stopping at the first record it cannot read, each
// value through KalmanFilterOnedim_py (loc/nav_kalman.h). Returns 0; a file that cannot be opened
// leaves the output empty (with a line).
int poseFilterCheck(std::string const& input, std::string const& output = "odom_filtered");

}  // namespace yqind_libs
