#pragma once
// A small stand-in for the SDK's localizers, used by the end-to-end tests and the benchmarks: it calls
// the filters in their owners' order. Every lidar frame is pre-processed (one lidar, location 1), fed to
// the laser odometry (motion gate on), and handed to the Monte-Carlo localization when the wheel
// odometry moved more than process_thres_dist or turned more than process_thres_angle since the last
// processed frame, when min_compute_interval seconds passed, or while no pose is known.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/mcl_laser.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/sim_map.h"

namespace loctest {

using Pose = sdk::algo::orientedpoint<double, double>;

// The test kit's laser parameter set (kit/laser_test_params.h) in this build's record.
sdk::algo::tagRobotLocalizationParams testParams();

// Log sink that keeps the lines of level info and above (debug too when keep_debug) in memory.
struct LogCapture {
    std::vector<std::string> lines;
    bool keep_debug{false};
    // Debug lines that reached the sink while it did not keep them (formatted for nothing).
    std::vector<std::string> dropped_debug;
    bool contains(std::string const& text) const;
    int count(std::string const& text) const;
};

common::CommonLogFunctions makeLogFunctions(std::string const& name, std::shared_ptr<LogCapture> const& capture);

struct StepResult {
    bool processed{false};  // ProcessFrame ran on this frame
    bool lo_taken{false};   // the laser odometry took the frame
    Pose pose;              // localization pose after the frame
    Pose lo_pose;           // laser-odometry pose after the frame
    int state{0};
};

class LocDriver {
public:
    // The map grid and its points; `likelihood` builds the probability grid as a likelihood field.
    LocDriver(sdk::algo::tagRobotLocalizationParams const& params, testkit::OccupancyGrid const& grid,
              std::shared_ptr<LogCapture> capture = nullptr);
    // The same with map points of the caller's (a mapper's point list, not bound to the cell centres):
    // the likelihood grid is stamped from them on the grid's geometry, the matchers use them as they are.
    // `particle_seed` seeds the filter's uniform source (7 unless a run asks for another draw).
    LocDriver(sdk::algo::tagRobotLocalizationParams const& params, testkit::OccupancyGrid const& grid,
              std::vector<testkit::Vec2> const& map_points, std::shared_ptr<LogCapture> capture = nullptr,
              unsigned particle_seed = 7);

    void relocate(double x, double y, double theta, double c1, double c2, double c3);
    // One lidar frame: scan points in the robot frame, the wheel-odometry pose at the frame's time.
    StepResult step(uint64_t stamp_ms, Pose const& odom, std::vector<sdk::algo::point<double>> const& scan);

    sdk::algo::tagRobotLocalizationParams params;
    std::shared_ptr<LogCapture> capture;
    sdk::algo::LaserPreProcess pre;
    sdk::algo::LaserOdom lo;
    sdk::algo::MonteCarloLocalization mcl;
    sdk::algo::LaserOdomFrame lo_frame;
    bool has_processed{false};
    Pose last_odom;
    uint64_t last_stamp{0};
    bool reloc_pending{false};
    int processed_count{0};
};

// The localization on a sparse run of the test kit's protocol, driven as its owner drives it: the map
// from the run's map scans (the protocol's, kept per log by testkit::protocolReferenceMap), the pose handed over at the
// second frame (the first only gives the localization its reference), and between processed frames the last
// localization pose composed with the odometry since. Returns every run scan's error; per-frame times of the whole
// chain (milliseconds of the calling thread's CPU time) go to frame_ms when given. The filter runs with its defaults
// (every tracked pose polished on the map points); `polish_off` runs it with "map_polish" false; `particle_seed` seeds
// the filter's uniform source.
testkit::RunErrors runSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         std::vector<double>* frame_ms = nullptr, bool polish_off = false,
                                         unsigned particle_seed = 7);
// The same on a map of the caller's (the run's reference map placed in a larger site, for one).
testkit::RunErrors runSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         testkit::ReferenceMap const& map, std::vector<double>* frame_ms = nullptr,
                                         bool polish_off = false, unsigned particle_seed = 7);

// runSparseLocalization on a map of the caller's one frame at a time, so that two runs can take turns
// frame by frame (whatever else the machine runs then falls on both alike). The log, the run and the
// map must outlive it.
class SparseLocalizationSteps {
public:
    SparseLocalizationSteps(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                            testkit::ReferenceMap const& map, bool polish_off = false, unsigned particle_seed = 7);
    bool done() const { return next_ >= run_.run.size(); }
    // Runs the next frame (not past the last); returns its cost in milliseconds of the calling thread's CPU time.
    double step();
    testkit::RunErrors const& errors() const { return errors_; }
    // The filter, to read its state after a frame.
    sdk::algo::MonteCarloLocalization const& filter() const { return driver_.mcl; }

private:
    static sdk::algo::tagRobotLocalizationParams paramsFor(bool polish_off);
    testkit::CarmenLog const& log_;
    testkit::SparseRun const& run_;
    LocDriver driver_;
    testkit::Pose2 start_, last_loc_, odom_at_loc_;
    size_t next_{0};
    testkit::RunErrors errors_;
};

}  // namespace loctest
