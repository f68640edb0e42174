// Laser localization processor: construction, inputs and the localization step.
#include "loc/localize_handler_laser.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "basic/utils.h"
#include "loc/utils_loc.h"

namespace yqind_libs {

namespace {

// Starting distance for the nearest-scan search in process(), in microseconds, about 36 minutes.
// It doubles as the gap meaning that no small-lidar scan was found.
constexpr long kLocHandlerFarMicros = 2147483647L;

bool locHandlerFinite(double x, double y, double theta) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(theta);
}

// A pose's place for a point: (x + px cos t - py sin t, y + px sin t + py cos t).
point<double> locHandlerMove(point<double> const& p, RobotPose const& by) {
    double const c = std::cos(by.theta), s = std::sin(by.theta);
    return point<double>(by.x + p.x * c - p.y * s, by.y + p.x * s + p.y * c);
}

// Brought into [-pi, pi) by whole turns.
double locHandlerWrapLow(double a) {
    double const pi = 3.14159265358979323846;
    // fmod keeps the sign of its dividend, so a negative remainder needs one more turn. For a = -4
    // the sum is -0.858, raised to 5.425, and the result is 2.283. An input of exactly pi comes
    // out as -pi.
    double r = std::fmod(a + pi, 2.0 * pi);
    if (r < 0) r += 2.0 * pi;
    return r - pi;
}

std::chrono::system_clock::time_point locHandlerChrono(TimeStamp const& t) {
    // A special stamp has no usable distance from 1970, so it maps to the clock's zero point
    // instead of going through the subtraction below.
    if (t.is_special()) return std::chrono::system_clock::time_point();
    static TimeStamp const epoch(boost::gregorian::date(1970, 1, 1));
    return std::chrono::system_clock::time_point(std::chrono::microseconds((t - epoch).total_microseconds()));
}

}  // namespace

// Turns ranges into points in the lidar's own frame. The bearing comes from the beam index, so
// skipped beams do not shift later ones: angle_min -1.0, increment 0.5 and ranges 2, 0, 3 give
// points at bearings -1.0 and 0.0.
PointList LaserData::toScan() const {
    PointList out;
    out.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        double const r = ranges[i];
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // ranges. An infinite range passes here and is removed by laserFilter when its upper bound
        // is finite.
        if (!(r > 0)) continue;
        double const bearing = std::fma(static_cast<double>(i), angle_increment, angle_min);
        out.emplace_back(r * std::cos(bearing), r * std::sin(bearing));
    }
    return out;
}

LocalizeProcessorLaser::LocalizeProcessorLaser()
    : clock([] { return getCurSysTime(); }), logger_(std::make_shared<Logger>("LOC")) {}

LocalizeProcessorLaser::~LocalizeProcessorLaser() = default;

LocalizationParamLaser LocalizeProcessorLaser::getDefaultParam() { return defaultLocalizationParamLaser(); }

// The flag is taken by reference so that it is read after the lock is held; passed by value, it
// would be read by the caller before locking.
bool LocalizeProcessorLaser::readFlag(bool const& flag, std::mutex& m) {
    std::lock_guard<std::mutex> lock(m);
    return flag;
}

bool LocalizeProcessorLaser::init() {
    loadMap({});
    localizer_.setParams(param);
    // True when the lidar's heading is within 0.1 rad (about 5.7 degrees) of straight ahead.
    // localizationUpdate repeats setParams but not this line.
    localizer_.laser_front_center_ = std::fabs(param.laser_pose.theta) < 0.1;
    std::lock_guard<std::mutex> lock(inited_mutex_);
    // Set last, because storePending and process test this flag and must not go ahead before the
    // map and parameters are in place.
    inited_ = true;
    return true;
}

void LocalizeProcessorLaser::start() {
    {
        // The inner block releases the odometry lock before the started lock is taken, so the two
        // are not held together.
        std::lock_guard<std::mutex> lock(odom_mutex_);
        odom_buffer_.clear();
        // A restarted processor must not average its first headings with those of an earlier run.
        recent_yaw_.clear();
    }
    std::lock_guard<std::mutex> lock(started_mutex_);
    started_ = true;
}

// Clears the flag and nothing else: a step already past its check runs to its end, and buffered
// inputs stay.
void LocalizeProcessorLaser::stop() {
    std::lock_guard<std::mutex> lock(started_mutex_);
    started_ = false;
}

bool LocalizeProcessorLaser::isStart() { return readFlag(started_, started_mutex_); }

// Shared by both updateLaser overloads, which pass exactly one non-null pointer; points decides
// which. There is one slot, so a scan not yet taken by process() is replaced by the newer one.
void LocalizeProcessorLaser::storePending(TimeStamp const& stamp, PointList const* points, LaserData const* scan) {
    if (!readFlag(inited_, inited_mutex_) || !readFlag(started_, started_mutex_)) return;
    if (stamp.is_special()) {
        coutWarn("LOC", " scan with a stamp that is no date dropped");
        return;
    }
    if (scan && !(std::isfinite(scan->angle_min) && std::isfinite(scan->angle_increment))) {
        coutWarn("LOC", " range scan whose angles are not numbers dropped");
        return;
    }
    // A sender never waits for a running step: the scan meeting a held lock is dropped.
    std::unique_lock<std::mutex> lock(laser_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (points) {
        // Payload, kind, stamp and flag change under the same lock, so process() cannot pair a
        // scan with another scan's stamp.
        pending_points_ = *points;
        pending_as_points_ = true;
    } else {
        pending_scan_ = *scan;
        pending_as_points_ = false;
    }
    pending_time_ = stamp;
    laser_updated_ = true;
}

void LocalizeProcessorLaser::updateLaser(PointList const& points, TimeStamp const& stamp) {
    storePending(stamp, &points, nullptr);
}

void LocalizeProcessorLaser::updateLaser(LaserData const& scan, TimeStamp const& stamp) {
    storePending(stamp, nullptr, &scan);
}

void LocalizeProcessorLaser::updateSmallLaser(LaserData const& scan, TimeStamp const& stamp) {
    if (stamp.is_special()) {
        coutWarn("LOC", " small-lidar scan with a stamp that is no date dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(small_mutex_);
    small_buffer_.emplace_back(stamp, scan);
    // Drops the entry that arrived first, which need not have the oldest stamp; process()
    // therefore searches the whole buffer.
    if (small_buffer_.size() > 5) small_buffer_.pop_front();
}

void LocalizeProcessorLaser::updateRelocPose(RobotPoseWithCov const& pose) {
    bool finite = locHandlerFinite(pose.x, pose.y, pose.theta);
    for (double c : pose.cov) finite = finite && std::isfinite(c);
    if (!finite) {
        coutWarn("LOC", " relocalization with a value that is not a number dropped");
        return;
    }
    // The localizer works with lidar poses, so the mounting is added: a robot at (1, 2) facing
    // pi/2 with the lidar 0.34 m ahead gives (1, 2.34). The spreads are passed on as given.
    RobotPose const laser = absoluteSum(RobotPose(pose.x, pose.y, pose.theta), param.laser_pose);
    RobotPoseWithCov request = pose;
    request.x = laser.x;
    request.y = laser.y;
    request.theta = laser.theta;
    reloc_request_.setData(request);
}

void LocalizeProcessorLaser::updateVisionData(std::vector<VisionLine> const& lines, PointList const& points) {
    // When just one list is empty, both are still replaced, so the empty one clears its former
    // features.
    if (lines.empty() && points.empty()) return;
    vision_lines_ = lines;
    laser_vision_lines_ = lines;
    // Only the forward offset of the mounting is applied: the camera features are taken along the
    // robot's axis.
    for (auto& l : laser_vision_lines_) {
        l.x1 -= param.laser_pose.x;
        l.x2 -= param.laser_pose.x;
    }
    localizer_.vision_lines_ = laser_vision_lines_;
    vision_points_ = points;
    laser_vision_points_ = points;
    for (auto& p : laser_vision_points_) p.x -= param.laser_pose.x;
    localizer_.vision_points_ = laser_vision_points_;
}

bool LocalizeProcessorLaser::needCallVision() {
    if (!param.vision_enable) return false;
    RobotState s;
    {
        // The state is copied so that the lock is already released while needVision runs.
        std::lock_guard<std::mutex> lock(state_mutex);
        s = state;
    }
    return needVision(RobotPose(s.x, s.y, s.theta), localizer_.vision_map_);
}

PointList LocalizeProcessorLaser::laserFilter(PointList const& points, double max_range, double min_range) {
    PointList out;
    out.reserve(points.size());
    for (auto const& p : points) {
        double const d = std::hypot(p.x, p.y);
        // Both bounds are inclusive. A point with a NaN distance fails both comparisons and is
        // dropped.
        if (d >= min_range && d <= max_range) out.push_back(p);
    }
    return out;
}

// Appends the small lidar's points to the frame, going from its frame to the robot's and then to
// the main lidar's. With mountings (-0.3, 0, pi) and (0.34, 0, 0), the point (2, 0) becomes (-2.3,
// 0) and then (-2.64, 0).
void LocalizeProcessorLaser::mergeSmallLaser(LaserData const& small) {
    RobotPose const mount(param.small_laser_pose.x, param.small_laser_pose.y, param.small_laser_pose.theta);
    RobotPose const inverse_laser = absoluteDifference(RobotPose(), param.laser_pose);
    // The range window is applied before the move, so distances are measured from the small lidar
    // itself.
    for (auto const& p : laserFilter(small.toScan(), param.max_use_range, param.min_use_range))
        frame_.points.push_back(locHandlerMove(locHandlerMove(p, mount), inverse_laser));
}

void LocalizeProcessorLaser::process(PointList points, double) {
    if (!readFlag(inited_, inited_mutex_) || !readFlag(started_, started_mutex_)) return;

    if (!points.empty()) {
        frame_.points = std::move(points);
    } else {
        bool updated = false;
        bool as_points = false;
        LaserData small;
        double gap_ms = static_cast<double>(kLocHandlerFarMicros);
        {
            std::lock_guard<std::mutex> lock(laser_mutex_);
            updated = laser_updated_;
            // Cleared as the scan is taken, so a scan rejected below for its age is not tried
            // again.
            laser_updated_ = false;
            as_points = pending_as_points_;
            if (as_points)
                frame_points_ = pending_points_;
            else
                range_record_ = pending_scan_;
            {
                // Taken while laser_mutex_ is held. Code that needs both locks must keep this
                // order, or two threads can deadlock.
                std::lock_guard<std::mutex> small_lock(small_mutex_);
                long best = kLocHandlerFarMicros;
                if (!pending_time_.is_special()) {
                    // Newest first, strictly nearer only: on ties the newer scan wins.
                    for (auto it = small_buffer_.rbegin(); it != small_buffer_.rend(); ++it) {
                        long const d = std::labs(static_cast<long>((pending_time_ - it->first).total_microseconds()));
                        if (d < best) {
                            best = d;
                            small = it->second;
                        }
                    }
                }
                // Microseconds become milliseconds, so 12345 gives 12.345. Without a candidate the
                // large value stays undivided, far above the default limit of 50, and nothing is
                // merged.
                gap_ms = best == kLocHandlerFarMicros ? static_cast<double>(kLocHandlerFarMicros) : best / 1000.0;
            }
            laser_time_ = pending_time_;
        }
        if (!updated) return;
        // Equal stamps pass. last_update_time_ starts as no date, so the first scan is not
        // compared, and odometry-only steps do not advance it.
        if (!last_update_time_.is_special() && laser_time_ < last_update_time_) {
            coutWarn("LOC", " scan older than the last localized one dropped: " + timeText(laser_time_) + " before " +
                                timeText(last_update_time_));
            return;
        }
        frame_.points =
            laserFilter(as_points ? frame_points_ : range_record_.toScan(), param.max_use_range, param.min_use_range);
        // Copied before the merge, so the odometry scan holds main-lidar points only.
        frame_.odom_points = frame_.points;
        if (std::fabs(gap_ms) < param.small_laser_time_diff) mergeSmallLaser(small);
    }

    // Handed over before the test below, so that globalLocalizationDone answers for the
    // localizer's state after the request. A step that returned earlier leaves the request
    // waiting.
    if (reloc_request_.hasData()) localizer_.relocPose(reloc_request_.getAndClear());

    frame_odom_ = getOdomByTimeStamp(laser_time_);
    // The localizer gets the odometry as a lidar pose, while frame_odom_ keeps the robot pose for
    // publishing.
    frame_.odom_pose = absoluteSum(frame_odom_, param.laser_pose);

    if (localizer_.globalLocalizationDone() && !readFlag(update_due_, update_due_mutex_)) {
        odometryStep();
        return;
    }
    localizationUpdate();
}

void LocalizeProcessorLaser::odometryStep() {
    RobotState s;
    RobotPose since;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        s = state;
    }
    {
        std::lock_guard<std::mutex> lock(update_odom_mutex_);
        since = update_odom_;
    }
    RobotState speeds;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        speeds = last_odom_;
    }
    // Motion since the published pose was last set, expressed in the earlier odometry frame. From
    // (1, 0, 0) to (1.2, 0, 0) it is 0.2 m forward, which moves a published (5, 5, pi/2) to (5,
    // 5.2, pi/2).
    RobotPose const motion = absoluteDifference(frame_odom_, since);
    RobotPose const moved = absoluteSum(RobotPose(s.x, s.y, s.theta), motion);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        state = RobotState(moved.x, moved.y, moved.theta, speeds.vx, speeds.vy, speeds.w);
    }
    std::lock_guard<std::mutex> lock(update_odom_mutex_);
    // The reference advances with the pose; otherwise the next step would add the same motion
    // again.
    update_odom_ = frame_odom_;
}

void LocalizeProcessorLaser::localizationUpdate() {
    {
        std::lock_guard<std::mutex> lock(update_due_mutex_);
        // Cleared before the work, so that a request for an update raised during this step
        // survives to the next process().
        update_due_ = false;
    }
    localizer_.setParams(param);
    frame_.stamp = laser_time_.is_special() ? 0
                                            : static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                    locHandlerChrono(laser_time_).time_since_epoch())
                                                                    .count());
    localizer_.processFrame(frame_, locHandlerChrono(laser_time_));
    ++updates_;
    if (!laser_time_.is_special()) last_update_time_ = laser_time_;

    RobotPose const found = localizer_.getCurrentPose();
    // Returning here leaves pose, odometry reference, weight and correction as they were, still
    // matching each other, so later odometry steps carry on from the last good pose. The update
    // count and last_update_time_ have already advanced.
    if (!locHandlerFinite(found.x, found.y, found.theta)) {
        coutWarn("LOC", " localizer pose is not a number; the published pose is kept");
        return;
    }
    localizer_pose_ = found;
    // The mounting follows the parameters of this processor at every update.
    RobotPose const inverse_laser = absoluteDifference(RobotPose(), param.laser_pose);
    // Removes the mounting again: a lidar at (5.34, 2, 0) mounted 0.34 m ahead means a robot at
    // (5, 2, 0).
    robot_pose_ = absoluteSum(localizer_pose_, inverse_laser);
    {
        // Each published value has its own short lock, so an owner reading several during a step
        // may combine values of two updates.
        std::lock_guard<std::mutex> lock(state_mutex);
        state = RobotState(robot_pose_.x, robot_pose_.y, robot_pose_.theta, 0.0, 0.0, 0.0);
    }
    {
        std::lock_guard<std::mutex> lock(update_odom_mutex_);
        // Must be the odometry of the same scan as the pose just published, since odometryStep
        // measures its motion from here.
        update_odom_ = frame_odom_;
    }
    frame_weight_ = localizer_.getCurrentPoseWeight();
    {
        std::lock_guard<std::mutex> lock(weight_mutex);
        weight = frame_weight_;
    }
    {
        // The correction is the robot pose composed with the inverse odometry pose, so applying it
        // to the odometry gives the map pose. Robot (5, 5, pi/2) and odometry (1, 0, 0) give
        // translation (5, 4) and angle pi/2.
        SE2 const inv = toSE2(frame_odom_).inverse();
        double const c = std::cos(robot_pose_.theta), s = std::sin(robot_pose_.theta);
        SE2 correction;
        correction.translation[0] = robot_pose_.x + c * inv.translation[0] - s * inv.translation[1];
        correction.translation[1] = robot_pose_.y + s * inv.translation[0] + c * inv.translation[1];
        correction.angle = locHandlerWrapLow(robot_pose_.theta + inv.angle);
        std::lock_guard<std::mutex> lock(map_to_odom_mutex);
        map_to_odom = correction;
    }
    {
        std::lock_guard<std::mutex> lock(global_done_mutex);
        global_done = localizer_.globalLocalizationDone();
    }
    if (param.out_debug_image) video_written_ = false;
    // Both flags start true and are lowered here, so the diagnostics have nothing to write before
    // the first update that yields a finite pose.
    data_logged_ = false;
}

}  // namespace yqind_libs
