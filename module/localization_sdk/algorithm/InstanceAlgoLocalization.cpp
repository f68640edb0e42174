// Monte-Carlo instance: the laser-cycle decision, candidate poses, laser and odometry-only cycles, the
// fixed-format frame lines, pose weights, the automatic restart test and the trust-point map.
#include "algorithm/InstanceAlgoLocalization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>

#include "algo/localization/utils_loc.h"

namespace localizer {

namespace {

// The size test, the probability grid and the trust grid all use this one value, so a row and
// column name the same place in each of them.
constexpr double kGridResolution = 0.05;
// The spread IsAutoReloc hands out once the odometry has left the stored pose; the third value is
// 12 degrees in radians.
constexpr double kAutoRelocNoise[3] = {0.35, 0.35, 0.209439510239316};

// Going through sine and cosine wraps any finite angle into -pi..pi without a loop: 3.5 becomes
// about -2.783.
double normalize(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// The motion from `from` to `to`, in the frame of `from`.
CInstanceAlgoLocalization::Pose motionIn(CInstanceAlgoLocalization::Pose const& from,
                                         CInstanceAlgoLocalization::Pose const& to) {
    // The world offset is turned by minus the heading of `from`. From (1, 1, pi/2) to (1, 3,
    // pi/2), dx is 0 and dy is 2, which gives (2, 0, 0): two metres straight ahead.
    double const dx = to.x - from.x;
    double const dy = to.y - from.y;
    double const c = std::cos(from.theta);
    double const s = std::sin(from.theta);
    return CInstanceAlgoLocalization::Pose(c * dx + s * dy, -s * dx + c * dy, normalize(to.theta - from.theta));
}

CInstanceAlgoLocalization::Pose poseOf(sdk::algo::RobotState const& s) {
    return CInstanceAlgoLocalization::Pose(s.x, s.y, s.theta);
}

}  // namespace

double CInstanceAlgoLocalization::Stopwatch::seconds() const {
    // Infinity exceeds any finite interval, so the first odometry update asks for a laser cycle.
    if (!started) return std::numeric_limits<double>::infinity();
    // Signed: a clock stepped back counts as no time passed.
    return static_cast<double>(static_cast<int64_t>(stop_ms - start_ms)) / 1000.0;
}

CInstanceAlgoLocalization::CInstanceAlgoLocalization(common::CommonLogFunctions& functions)
    : log_functions_(functions), mcl_(functions) {}

uint64_t CInstanceAlgoLocalization::now() const {
    // Without a clock every stamp is 0. Elapsed time then reads 0 once the timer has started, and
    // only the other conditions can ask for a laser cycle.
    return log_functions_.get_time_milli ? log_functions_.get_time_milli() : 0;
}

void CInstanceAlgoLocalization::log(common::LogLevel level, std::string const& text) const {
    common::logMessage(log_functions_, level, text);
}

void CInstanceAlgoLocalization::ISetParams(sdk::algo::tagRobotLocalizationParams const& params) {
    params_ = params;
    // The filter gets the address of the member, not of the argument, which may be gone after this
    // call.
    mcl_.SetParams(&params_);
}

bool CInstanceAlgoLocalization::IUpdateMap(std::vector<sdk::algo::point<double>> const& points,
                                           sdk::algo::GridMapProb const& prob, sdk::algo::GridMapTrust const& trust) {
    log(common::debug, "Before CInstanceAlgoLocalization::IUpdateMap");
    mcl_.SetMap(points, prob, trust);
    log(common::debug, "After CInstanceAlgoLocalization::IUpdateMap");
    return true;
}

bool CInstanceAlgoLocalization::IUpdateMap(std::vector<sdk::algo::PointTrust> const& given) {
    log(common::debug, "Before CInstanceAlgoLocalization::IUpdateMap");
    std::vector<sdk::algo::PointTrust> points;
    points.reserve(given.size());
    for (auto const& p : given) {
        // A NaN or infinite coordinate would spoil the bounding box and every cell index derived
        // from it.
        if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back(p);
    }
    if (points.size() != given.size()) {
        log(common::warn, "IUpdateMap: " + std::to_string(given.size() - points.size()) +
                              " trust points that are not finite left out");
    }
    // The negated comparison also refuses a NaN cell count. The count stays a double, so a huge
    // span is caught here, before the conversions to int below.
    if (!(sdk::algo::gridCellsOver(points, kGridResolution) <= static_cast<double>(sdk::algo::maxGridCells()))) {
        log(common::error, "IUpdateMap: the trust points span more than " + std::to_string(sdk::algo::maxGridCells()) +
                               " cells; map refused");
        return false;
    }
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    // The box starts at the first point, not at zero, so a map far from the origin does not
    // stretch back to it.
    if (!points.empty()) {
        xmin = xmax = points.front().x;
        ymin = ymax = points.front().y;
        for (auto const& p : points) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
    }
    // The added 1 makes both end points fall into cells: a span of 1.0 m is 20 steps and therefore
    // 21 columns.
    int const width = static_cast<int>(std::lround((xmax - xmin) / kGridResolution)) + 1;
    int const height = static_cast<int>(std::lround((ymax - ymin) / kGridResolution)) + 1;

    sdk::algo::GridMapProb prob;
    prob.origin = sdk::algo::point<double>(xmin, ymin);
    prob.resolution = kGridResolution;
    prob.resize(height, width, 0.0);
    prob.computeProbMap(points);

    sdk::algo::GridMapTrust trust;
    trust.origin = prob.origin;
    trust.resolution = kGridResolution;
    trust.width = width;
    trust.height = height;
    // Cells that no point reaches keep the value 100.
    trust.cells.assign(height, std::vector<uint8_t>(width, 100));
    // Each point writes its trust into the 3 x 3 block around its cell, and inMap drops neighbours
    // beyond the border, such as row -1 for a point in row 0. Where blocks overlap, the later
    // point in the list wins.
    for (auto const& p : points) {
        int const row = sdk::algo::gridIndex(p.y, ymin, kGridResolution);
        int const col = sdk::algo::gridIndex(p.x, xmin, kGridResolution);
        for (int r = row - 1; r <= row + 1; ++r) {
            for (int c = col - 1; c <= col + 1; ++c) {
                if (trust.inMap(r, c)) trust.cells[r][c] = p.trust;
            }
        }
    }
    // Reached only after the size test, so a refused map leaves the filter untouched. The filter
    // gets the filtered points, which match the grids.
    mcl_.SetMap(points, prob, trust);
    log(common::debug, "After CInstanceAlgoLocalization::IUpdateMap");
    return true;
}

// Only stores the frame: the filter sees it when LaserCycle passes the buffer on, but pose weight
// queries use it at once.
void CInstanceAlgoLocalization::IUpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame) {
    frame_buffer_.laser_frame = frame;
}

void CInstanceAlgoLocalization::IUpdateLaserFrame(sdk::algo::LaserPreProcessFrame&& frame) {
    frame_buffer_.laser_frame = std::move(frame);
}

void CInstanceAlgoLocalization::IUpdateLaserOdomFrame(sdk::algo::LaserOdomFrame const& frame) {
    frame_buffer_.laser_odom_frame = frame;
}

void CInstanceAlgoLocalization::IUpdateOdometry(sdk::algo::RobotState const& state) {
    // Sums path length, not net displacement: 0.1 m forward and 0.1 m back count as 0.2 m. Both
    // sums need the previous state, so odom_state_ is replaced only afterwards.
    accumulated_dist_ += std::hypot(state.x - odom_state_.x, state.y - odom_state_.y);
    // Wrapping keeps a step across pi small: from 3.1 to -3.1 counts as about 0.083, not 6.2.
    accumulated_angle_ += std::fabs(normalize(state.theta - odom_state_.theta));
    odom_state_ = state;

    process_timer_.stop_ms = now();
    // exception_ still holds the code of the last laser cycle, as odometry-only cycles do not
    // clear it. A fault therefore keeps asking for laser cycles until one ends with kNone.
    bool const need = exception_ > 0 || accumulated_dist_ > params_.process_thres_dist ||
                      accumulated_angle_ > params_.process_thres_angle ||
                      process_timer_.seconds() > params_.min_compute_interval || !mcl_.global_loc_done_ ||
                      !reloc_vec_.empty();
    // Sums and timer restart at the decision, not when the laser cycle runs. Each call overwrites
    // need_process_, so Process() has to follow before the next odometry update.
    if (need) {
        need_process_ = true;
        accumulated_dist_ = 0.0;
        accumulated_angle_ = 0.0;
        process_timer_.started = true;
        process_timer_.start_ms = now();
    } else {
        need_process_ = false;
    }
    frame_buffer_.odom = state;
}

// Acts on the filter immediately, whereas the list overload only parks its poses for
// ApplyCandidates.
void CInstanceAlgoLocalization::IUpdateRelocPose(sdk::algo::RobotPoseWithCov const& pose) { mcl_.RelocPose(pose); }

void CInstanceAlgoLocalization::IUpdateRelocPose(std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
    reloc_vec_ = poses;
}

void CInstanceAlgoLocalization::IUpdateHistoryLocInfo(sdk::algo::tagHistoryLocInfo const& info) {
    history_loc_info_ = info;
}

void CInstanceAlgoLocalization::SetStandbyGlobalPose(Pose const& pose) {
    mcl_.standby_global_pose_ = pose;
    mcl_.standby_global_pose_flag_ = true;
}

void CInstanceAlgoLocalization::SetVisualWeightProvider(std::shared_ptr<sdk::algo::VisualWeightProvider> provider) {
    mcl_.topcam_localizer_ = std::move(provider);
}

std::vector<sdk::algo::point<double>> const& CInstanceAlgoLocalization::LaserPoints() const {
    // Refers into the frame buffer: storing the next laser frame changes what the reference shows.
    return frame_buffer_.laser_frame.merge_scan.points;
}

double CInstanceAlgoLocalization::IGetPoseWeight(Pose const& pose) {
    auto const& points = LaserPoints();
    double const w = sdk::algo::computeLikelihoodHW(mcl_.map_prob_, mcl_.map_trust_, points, pose);
    std::ostringstream os;
    os << "get weight: " << w << " laser size:" << points.size();
    log(common::debug, os.str());
    return w;
}

bool CInstanceAlgoLocalization::IsNearPose(Pose const& pose) {
    double const w = sdk::algo::computeLikelihoodHW(mcl_.map_prob_, mcl_.map_trust_, LaserPoints(), pose);
    std::ostringstream os;
    os << "current weight: " << w;
    log(common::debug, os.str());
    return w > 0.2;
}

bool CInstanceAlgoLocalization::IsAutoReloc(sdk::algo::RobotPoseNoise& noise) {
    // A weight this low counts as no history, and noise is left as the caller passed it.
    if (history_loc_info_.weight <= 0.001) return false;
    // Expressed in the frame of the stored odometry pose, so the same motion can be added to the
    // stored localization pose below.
    Pose const d = motionIn(history_loc_info_.odom_pose, poseOf(odom_state_));
    std::ostringstream os;
    os << "IsAutoReloc, diff_odom: " << d.x << " " << d.y << " " << d.theta << " current odom:" << odom_state_.x << " "
       << odom_state_.y << " " << odom_state_.theta << " " << odom_state_.vx << " " << odom_state_.vy << " "
       << odom_state_.w;
    log(common::debug, os.str());
    double const moved = std::hypot(d.x, d.y);
    // The heading limit is about 3 degrees. noise is filled before the remaining tests, so it can
    // be set even when the result is false.
    if (moved < 0.1 && std::fabs(d.theta) < 0.0524) {
        noise = sdk::algo::RobotPoseNoise{-1.0, -1.0, -1.0};
    } else {
        noise = sdk::algo::RobotPoseNoise{kAutoRelocNoise[0], kAutoRelocNoise[1], kAutoRelocNoise[2]};
    }
    bool const odom_away =
        std::fabs(odom_state_.x) > 0.1 || std::fabs(odom_state_.y) > 0.1 || std::fabs(odom_state_.theta) > 0.05;
    if (odom_away) {
        // The heading limit is 10 degrees. With history odometry at (2, 0, 0), a robot now at
        // (2.2, 0, 0) has its stored pose shifted by 0.2 m and weighed against the laser; at (2.5,
        // 0, 0) the answer is false without weighing.
        if (moved > 0.35 || std::fabs(d.theta) > 0.17453292519943) return false;
        return IsNearPose(sdk::algo::absoluteSum(history_loc_info_.loc_pose, d));
    }
    // The odometry restarted from zero (a restarted vehicle controller): the stored pose itself.
    return IsNearPose(history_loc_info_.loc_pose);
}

void CInstanceAlgoLocalization::Process() {
    if (need_process_)
        LaserCycle();
    else
        OdometryCycle();
}

void CInstanceAlgoLocalization::ApplyCandidates() {
    log(common::debug, "reloc_vec_.size() > 0");
    // A single candidate is applied whatever it weighs; the weight is computed only for its log
    // line.
    if (reloc_vec_.size() == 1) {
        auto const& c = reloc_vec_.front();
        std::ostringstream os;
        os << "one reloc pose:" << c.x << " " << c.y << " " << c.theta << " " << c.cov[0] << " " << c.cov[1] << " "
           << c.cov[2];
        log(common::debug, os.str());
        IGetPoseWeight(Pose(c.x, c.y, c.theta));
        IUpdateRelocPose(c);
    } else {
        std::ostringstream list;
        for (auto const& c : reloc_vec_) list << c.x << " " << c.y << " " << c.theta << "; ";
        log(common::debug, "Get " + std::to_string(reloc_vec_.size()) + " reloc poses: " + list.str());
        int index = -1;
        double const w = sdk::algo::mostLikelyPose(LaserPoints(), reloc_vec_, mcl_.map_prob_, mcl_.map_trust_, index);
        // 0.1 is a floor below the parameter: with min_multiposes_weight at 0.05 a best weight of
        // 0.08 still fails, and with 0.3 so does 0.25. On failure the filter is not relocalized.
        if (w > 0.1 && w > params_.min_multiposes_weight && index >= 0) {
            IUpdateRelocPose(reloc_vec_[static_cast<size_t>(index)]);
        } else {
            log(common::warn, "Multiple reloc poses failed");
            exception_ = kRelocFailed;
        }
        std::ostringstream os;
        os << "Select reloc: " << index << ", weight: " << w;
        log(common::info, os.str());
    }
    // Candidates get one try, successful or not. Left in place, they would force a laser cycle on
    // every odometry update.
    reloc_vec_.clear();
}

void CInstanceAlgoLocalization::LaserCycle() {
    heart_log_count_ = 0;
    // Must come before ApplyCandidates, whose kRelocFailed has to last until the end of this
    // cycle.
    exception_ = kNone;
    // Until the filter is initialised the candidates stay waiting, which keeps the next cycles
    // laser cycles. They are applied ahead of ProcessFrame, so that the filter handles this frame
    // from the chosen pose.
    if (McInitOk() && !reloc_vec_.empty()) ApplyCandidates();

    mcl_.ProcessFrame(frame_buffer_);
    pose_ = mcl_.GetCurrentPose();
    pose_weight_ = mcl_.GetCurrentPoseWeight();
    glob_loc_done_ = mcl_.global_loc_done_;

    robot_state_ = sdk::algo::RobotState();
    robot_state_.x = pose_.x;
    robot_state_.y = pose_.y;
    robot_state_.theta = pose_.theta;
    robot_state_.vx = odom_state_.vx;
    robot_state_.vy = odom_state_.vy;
    robot_state_.w = odom_state_.w;
    // The pose belongs to the moment of the scan, so it carries the laser frame's time;
    // OdometryCycle stamps the odometry's time instead.
    robot_state_.timestamp = frame_buffer_.laser_frame.timestamp;
    // The starting point from which the next odometry-only cycle measures its motion.
    last_process_odom_ = poseOf(odom_state_);

    LogFrame();

    // The test for kNone preserves kRelocFailed, and slipping is tested last so that it overrides
    // both.
    if (!glob_loc_done_ && exception_ == kNone) exception_ = kNotLocalized;
    if (mcl_.odom_slipping_) exception_ = kOdomSlipping;
}

void CInstanceAlgoLocalization::LogFrame() const {
    {
        std::ostringstream os;
        os << "Current robot pose:" << pose_.x << " " << pose_.y << " " << pose_.theta << " weight:" << pose_weight_;
        log(common::info, os.str());
    }
    {
        auto const& o = frame_buffer_.odom;
        std::ostringstream os;
        os << "Odom: " << o.x << " " << o.y << " " << o.theta << " " << o.vx << " " << o.vy << " " << o.w << " "
           << o.timestamp;
        log(common::info, os.str());
    }
    {
        auto const& p = frame_buffer_.laser_odom_frame.pose;
        std::ostringstream os;
        os << "OdomLaser: " << p.x << " " << p.y << " " << p.theta;
        log(common::info, os.str());
    }
    auto const& scans = frame_buffer_.laser_frame.scans_with_static;
    std::string time_text;
    for (size_t i = 0; i < scans.size(); ++i) {
        auto const& scan = scans[i];
        // Without a time formatter the text stays empty and the brackets are still written.
        if (log_functions_.get_time_str) time_text = log_functions_.get_time_str(scan.timestamp);
        std::string line = "[Scan] " + time_text + " [" + std::to_string(scan.location) + "][" + std::to_string(i) +
                           ":" + std::to_string(scans.size()) + "]: ";
        // Room for about 20 characters per point avoids repeated regrowth of a long line.
        line.reserve(line.size() + scan.points.size() * 20);
        // "%g" writes a double as the stream's default format does (six significant digits), at a fraction
        // of the cost: a frame of two lidars holds thousands of numbers.
        char number[32];
        for (size_t k = 0; k < scan.points.size(); ++k) {
            // The space leads every point but the first, so none trails: (1, 2) and (3, 4) give "1
            // 2 3 4".
            int const n =
                std::snprintf(number, sizeof(number), k > 0 ? " %g %g" : "%g %g", scan.points[k].x, scan.points[k].y);
            // snprintf returns the length it wanted, or a negative value on error; the clamp to
            // 0..31 keeps append inside the buffer.
            line.append(number, static_cast<size_t>(std::max(0, std::min(n, static_cast<int>(sizeof(number)) - 1))));
        }
        log(common::info, line);
    }
}

void CInstanceAlgoLocalization::OdometryCycle() {
    // pose_ and last_process_odom_ advance together, so each piece of motion is added once. With
    // the last odometry at (5, 0, 0), the pose at (10, 2, pi/2) and new odometry at (5.1, 0, 0),
    // the pose becomes (10, 2.1, pi/2). Weight, exception and localized mark stay those of the
    // last laser cycle.
    Pose const motion = motionIn(last_process_odom_, poseOf(odom_state_));
    pose_ = sdk::algo::absoluteSum(pose_, motion);
    robot_state_ = sdk::algo::RobotState();
    robot_state_.x = pose_.x;
    robot_state_.y = pose_.y;
    robot_state_.theta = pose_.theta;
    robot_state_.vx = odom_state_.vx;
    robot_state_.vy = odom_state_.vy;
    robot_state_.w = odom_state_.w;
    robot_state_.timestamp = odom_state_.timestamp;
    last_process_odom_ = poseOf(odom_state_);

    // The first 60 cycles after a laser cycle log, then the 501st and every 440th after it.
    if (heart_log_count_ >= 60) {
        if (heart_log_count_ <= 499) {
            ++heart_log_count_;
            return;
        }
        // Back to 60 rather than 0, so the opening run of 60 lines is not repeated. The increment
        // below leaves 61, hence 439 silent cycles before the next line.
        heart_log_count_ = 60;
    }
    std::ostringstream os;
    os << "Localize with odom, pose: " << pose_.x << " " << pose_.y << " " << pose_.theta;
    log(common::debug, os.str());
    ++heart_log_count_;
}

}  // namespace localizer
