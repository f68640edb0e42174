/*
 * Replays laser scans and odometry through the preprocessing, laser odometry and localization
 * chain in a single thread, and scores the poses that come out. A driver owns the three stages and
 * a log capture they share. Each of its steps preprocesses one scan and offers it to laser
 * odometry, but passes it to localization only when motion, time or a pending relocation calls for
 * it. On top of that, a stepper walks a recorded run frame by frame, times the driver's step and
 * adds one error sample per frame, and the two run functions drive it to the end.
 */
#include "loc_driver.h"

#include <time.h>

#include <cmath>
#include <utility>

#include "algo/localization/utils_multi_laser.h"
#include "kit/laser_test_params.h"
#include "kit/sim_lidar.h"

namespace loctest {

namespace {
// CPU time of the calling thread in milliseconds: the chain runs on one thread, so this is its cost per
// frame, whatever else the machine runs meanwhile (wall time on a shared core counts the others' turns).
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

sdk::algo::tagRobotLocalizationParams testParams() {
    sdk::algo::tagRobotLocalizationParams p;
    testkit::fillLaserTestParams(p);
    return p;
}

bool LogCapture::contains(std::string const& text) const { return count(text) > 0; }

// Counts lines that hold the text, not occurrences: a line with it twice adds one. Debug lines
// that were dropped are not searched.
int LogCapture::count(std::string const& text) const {
    int n = 0;
    for (auto const& l : lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

common::CommonLogFunctions makeLogFunctions(std::string const& name, std::shared_ptr<LogCapture> const& capture) {
    common::CommonLogFunctions f;
    f.name = name;
    // The callbacks hold the capture weakly, so a logger does not keep it alive; once it is gone,
    // text is discarded and every level reads as disabled.
    std::weak_ptr<LogCapture> weak = capture;
    f.log = [weak](std::string const&, common::LogLevel level, std::string const& text) {
        auto c = weak.lock();
        if (!c) return;
        if (static_cast<int>(level) == 0 && !c->keep_debug) {
            c->dropped_debug.push_back(text);
            return;
        }
        c->lines.push_back(text);
    };
    // Debug lines are formatted only when kept.
    f.enabled = [weak](common::LogLevel level) {
        auto c = weak.lock();
        return c && (static_cast<int>(level) != 0 || c->keep_debug);
    };
    // The clock stands at 0, so log times do not differ between runs.
    f.get_time_milli = [] { return uint64_t{0}; };
    f.get_time_str = [](uint64_t t) { return std::to_string(t); };
    return f;
}

LocDriver::LocDriver(sdk::algo::tagRobotLocalizationParams const& p, testkit::OccupancyGrid const& grid,
                     std::shared_ptr<LogCapture> cap)
    : LocDriver(p, grid, testkit::mapPoints(grid), std::move(cap)) {}

// The probability map is computed from map_points and the trust from the grid, so the points may
// be other than those the grid itself would give. The initialisers of the three stages read the
// member capture, not cap, so it has to be constructed before them.
LocDriver::LocDriver(sdk::algo::tagRobotLocalizationParams const& p, testkit::OccupancyGrid const& grid,
                     std::vector<testkit::Vec2> const& map_points, std::shared_ptr<LogCapture> cap,
                     unsigned particle_seed)
    : params(p),
      capture(cap ? cap : std::make_shared<LogCapture>()),
      pre(makeLogFunctions("LOC", capture)),
      lo(makeLogFunctions("LOC", capture)),
      mcl(makeLogFunctions("LOC", capture)) {
    lo.SetParams(&params);
    mcl.setRandomSeed(particle_seed);  // repeatable runs
    mcl.SetParams(&params);
    auto prob = testkit::toGridMapProb<sdk::algo::GridMapProb>(grid, false);
    prob.resize(grid.height, grid.width, 0.0);
    auto const points = testkit::toPoints<sdk::algo::point<double>>(map_points);
    prob.computeProbMap(points);
    auto const trust = testkit::toGridMapTrust<sdk::algo::GridMapTrust>(grid);
    mcl.SetMap(points, prob, trust);
}

void LocDriver::relocate(double x, double y, double theta, double c1, double c2, double c3) {
    sdk::algo::RobotPoseWithCov r;
    r.x = x;
    r.y = y;
    r.theta = theta;
    r.cov[0] = c1;
    r.cov[1] = c2;
    r.cov[2] = c3;
    mcl.RelocPose(r);
    // Makes the next step that passes preprocessing reach localization even if the robot has not
    // moved.
    reloc_pending = true;
}

StepResult LocDriver::step(uint64_t stamp_ms, Pose const& odom, std::vector<sdk::algo::point<double>> const& scan) {
    StepResult r;
    auto set = std::make_shared<sdk::algo::MultiLaserItem>();
    set->timestamp = stamp_ms;
    sdk::algo::LaserItem item;
    item.location = 1;
    item.timestamp = stamp_ms;
    item.scan = scan;
    item.intensity.assign(scan.size(), 100.0);
    set->lasers.push_back(item);
    sdk::algo::RobotState state(odom, sdk::algo::RobotSpeed(), stamp_ms);
    bool ok = false;
    sdk::algo::LaserPreProcessFrame frame =
        sdk::algo::ProcessMultiLaser(&pre, ok, set, mcl.GetCurrentPose(), state, false);
    // A failed scan leaves the odometry reference, the stamp and a pending relocation as they
    // were, and returns a default result.
    if (!ok) return r;
    frame.timestamp = stamp_ms;
    std::string const name = std::to_string(stamp_ms);
    r.lo_taken = lo.SetLaserFrame(frame.variety, frame.scans_with_static, frame.merge_scan, state, name, true);
    // When the frame is not taken, lo_frame keeps the previous one, and that is what localization
    // gets below.
    if (r.lo_taken) lo_frame = lo.MakeFrame(name, stamp_ms);

    // Motion is measured from the last processed frame, not the last one seen, so small moves add
    // up: with a threshold of 0.2 m, frames 0.08 m apart on a straight line pass it at the third,
    // at 0.24 m.
    Pose const d = sdk::algo::absoluteDifference(odom, last_odom);
    // A stamp earlier than the last counts as no time passed; the unsigned difference would
    // otherwise wrap to a huge interval.
    double const dt = stamp_ms >= last_stamp ? (stamp_ms - last_stamp) / 1000.0 : 0.0;
    bool const due = !has_processed || std::hypot(d.x, d.y) > params.process_thres_dist ||
                     std::fabs(d.theta) > params.process_thres_angle || dt > params.min_compute_interval ||
                     !mcl.global_loc_done_ || reloc_pending;
    if (due) {
        sdk::algo::LaserFrameBuffer buf;
        buf.laser_frame = frame;
        buf.laser_odom_frame = lo_frame;
        buf.odom = state;
        mcl.ProcessFrame(buf);
        has_processed = true;
        reloc_pending = false;
        last_odom = odom;
        last_stamp = stamp_ms;
        r.processed = true;
        ++processed_count;
    }
    // Read for unprocessed frames too, so the pose may date from an earlier one; processed tells
    // them apart.
    r.pose = mcl.GetCurrentPose();
    r.lo_pose = lo.cur_pose_;
    r.state = static_cast<int>(mcl.cur_state_);
    return r;
}

testkit::RunErrors runSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         std::vector<double>* frame_ms, bool polish_off, unsigned particle_seed) {
    // Checked here as well, so that no reference map is built from an empty run.
    if (run.run.empty()) return testkit::RunErrors();
    return runSparseLocalization(log, run, testkit::protocolReferenceMap(run), frame_ms, polish_off, particle_seed);
}

testkit::RunErrors runSparseLocalization(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         testkit::ReferenceMap const& map, std::vector<double>* frame_ms,
                                         bool polish_off, unsigned particle_seed) {
    if (run.run.empty()) return testkit::RunErrors();
    SparseLocalizationSteps steps(log, run, map, polish_off, particle_seed);
    while (!steps.done()) {
        double const ms = steps.step();
        // Times are appended; what the vector already holds stays.
        if (frame_ms) frame_ms->push_back(ms);
    }
    return steps.errors();
}

sdk::algo::tagRobotLocalizationParams SparseLocalizationSteps::paramsFor(bool polish_off) {
    auto params = testParams();
    // The matcher corrects every processed frame, as in the easier real-log test.
    params.skip_pose_optimize = 1.0;
    // Only ever switches the polish off; with false, the value from testParams stands.
    if (polish_off) params.map_polish = false;
    return params;
}

SparseLocalizationSteps::SparseLocalizationSteps(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                                 testkit::ReferenceMap const& map, bool polish_off,
                                                 unsigned particle_seed)
    : log_(log),
      run_(run),
      driver_(paramsFor(polish_off), map.grid, map.points, nullptr, particle_seed),
      start_(run.odom.empty() ? testkit::Pose2() : run.odom.front()),
      last_loc_(start_),
      odom_at_loc_(start_) {}

double SparseLocalizationSteps::step() {
    if (done()) return 0.0;
    size_t const k = next_++;
    // run holds indices into the log's scans, while odom and stamp are indexed by the position in
    // the run.
    auto const& scan = log_.scans[run_.run[k]];
    testkit::Pose2 const& odom = run_.odom[k];
    uint64_t const stamp = static_cast<uint64_t>(std::llround(run_.stamp[k] * 1000.0));
    auto const points = testkit::toPoints<sdk::algo::point<double>>(scan.points);
    // Converting the points is left out of the measured time, as are the relocation and the
    // scoring below.
    double const t0 = threadCpuMs();
    StepResult const r = driver_.step(stamp, Pose(odom.x, odom.y, odom.theta), points);
    double const ms = threadCpuMs() - t0;
    // After the first frame the filter is placed at the second frame's odometry pose, which also
    // forces that frame to be processed. A run of one frame has no such pose and skips this.
    if (k == 0 && run_.odom.size() > 1) {
        testkit::Pose2 const next = run_.odom[1];
        driver_.relocate(next.x, next.y, next.theta, -1, -1, -1);
    }
    testkit::Pose2 reported = testkit::reportedBetween(last_loc_, odom_at_loc_, odom);
    // The pose and the odometry it was found at are replaced together, since reportedBetween
    // relates the current odometry to that pair on the frames without a fresh pose.
    if (r.processed && driver_.mcl.global_loc_done_) {
        reported = testkit::Pose2{r.pose.x, r.pose.y, r.pose.theta};
        last_loc_ = reported;
        odom_at_loc_ = odom;
    }
    // The first frame is scored at the start pose whatever the driver returned, as the relocation
    // comes only after it.
    if (k == 0) reported = start_;
    errors_.add(reported, scan.pose);
    return ms;
}

}  // namespace loctest
