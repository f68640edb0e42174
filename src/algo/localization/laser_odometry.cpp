// Laser odometry: construction and set-up, the frame intake with its motion gate, dead reckoning with
// the odometry-hop test, (re-)initialisation and the published frame.
#include "algo/localization/laser_odometry.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "algo/foundation/ray_tracing.h"
#include "algo/localization/laser_odometry_detail.h"
#include "algo/localization/library_log.h"

// Turns a stream of scans and odometry states into a pose tracked in the odometry frame.
// SetLaserFrame adds up odometry motion until a frame is worth matching, shifts current to
// previous, lets DeadReckoning predict cur_pose_ from pre_pose_, and hands over to Process. Init
// empties the local map and the cloud and enters one frame as their new start. Results stay in
// members, from which MakeFrame copies a record. SetParams must come first, since it creates the
// frame history and derives the limits from the parameters.
YQ_ALGO_FILTER_BEGIN

using namespace lodom_detail;

namespace {
orientedpoint<double, double> poseOf(RobotState const& s) { return orientedpoint<double, double>(s.x, s.y, s.theta); }
}  // namespace

// Rotates each point by theta, then shifts it by x and y: the pose (1, 2, pi/2) takes (1, 0) to
// (1, 3). Order and count are kept, and an empty list gives an empty list.
std::vector<point<double>> transformFrame(std::vector<point<double>> const& points,
                                          orientedpoint<double, double> const& pose) {
    // Sized at once and written in place: a call to grow the list per point cost more than the point.
    std::vector<point<double>> out(points.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    point<double>* const w = out.data();
    for (size_t i = 0; i < points.size(); ++i) {
        point<double> const& p = points[i];
        w[i] = point<double>(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
    }
    return out;
}

LaserOdom::LaserOdom(common::CommonLogFunctions const& funcs) : log_functions_(funcs) {
    setCommonLogFunctions(funcs);
}

LaserOdom::~LaserOdom() = default;

void LaserOdom::log(common::LogLevel level, std::string const& text) const {
    common::logMessage(log_functions_, level, text);
}

int LaserOdom::frameBufferSize() const {
    return params_ != nullptr && params_->frame_buffer_size > 0 ? params_->frame_buffer_size : 1;
}

void LaserOdom::SetParams(tagRobotLocalizationParams* params) {
    params_ = params;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The weight falls with the distance from the centre, i and j counting 0.05 m cells: 1
            // at (0, 0), exp(-0.5) = 0.61 at (1, 0), exp(-1) = 0.37 at (1, 1).
            double const d = 0.05 * std::sqrt(static_cast<double>(i * i + j * j));
            kernel_[i][j] = std::exp(-(d * d) / 0.005000000000000001);
        }
    // One count per 0.1 of distance, truncated: 10 gives 100 and 0.25 gives 2.
    max_map_frame_cnt_ = static_cast<int>(params_->update_local_map_dist / 0.1);
    frame_scans_ = std::make_unique<std::deque<std::vector<ScanWithStatic>>>();
    frame_poses_ = std::make_unique<std::deque<Pose>>();
    // A frame_buffer_size below 1 would make the ring of cloud slots empty: one slot is the least.
    int const n = frameBufferSize();
    cloud_slot_counts_.resize(static_cast<size_t>(n), 0);
    // A negative points_per_scan is taken as 0, because cast to size_t it would ask for an
    // enormous reservation.
    cloud_points_.reserve(static_cast<size_t>(n) * static_cast<size_t>(std::max(params_->points_per_scan, 0)));
    cloud_normals_.reserve(static_cast<size_t>(n) * static_cast<size_t>(std::max(params_->points_per_scan, 0)));
    log(common::info, "LaserOdom set params.");
}

// Callers may pass this object's own members, as algo::LaserOdom::reinit does, so a member must
// not be cleared while the matching argument is still to be read. cur_odom_, pre_pose_ and
// initialized_ are left to the caller.
void LaserOdom::Init(bool laser_variety, std::vector<ScanWithStatic> const& scans, MergeScan const& scan,
                     Pose const& pose, RobotState const& odom, std::string const& name) {
    cloud_fail_cnt_ = 0;
    cur_pose_ = pose;
    pre_odom_ = odom;
    laser_variety_ = laser_variety;
    frame_name_ = name;
    scans_ = scans;
    cur_scan_ = scan;
    coarse_ok_ = per_step_ok_ = cloud_ok_ = false;
    map_frame_cnt_ = 0;
    map_center_ = pose;
    if (!ClearTempMap(pose)) {
        std::ostringstream os;
        os << "Error [initMap]: refused a local map of size " << params_->local_map_size << " m at resolution 0.05 m";
        log(common::error, os.str());
    }
    for (auto const& s : scans) UpdateTempMap(pose, s, s.location);
    // Points, normals, slot counts, range and boxes describe the same cloud and must be emptied
    // together. UpdateLaserPoints then enters this frame as the new cloud's first content.
    std::fill(cloud_slot_counts_.begin(), cloud_slot_counts_.end(), 0);
    cloud_points_.clear();
    cloud_normals_.clear();
    cloud_slot_ = 0;
    cloud_range_ = Range2D();
    cloud_chunks_.clear();
    if (frame_scans_) frame_scans_->clear();
    if (frame_poses_) frame_poses_->clear();
    UpdateLaserPoints(scan, pose, scans);
    log(common::info, "Laser odom Init done!");
}

// motion is written on every path, also when the answer is false. A hop needs both limits
// exceeded: 0.6 m with 0.4 rad in 100 ms is one, 0.6 m with 0.1 rad is not.
bool LaserOdom::judgeOdomHop(RobotState const& pre, RobotState const& cur, Pose& motion) {
    static double const motion_angle_thres = 0.087266462599715;
    static double const max_motion_angle_odom = 0.34906585039886;
    motion = absoluteDifference(poseOf(cur), poseOf(pre));
    double const d = std::hypot(motion.x, motion.y);
    double const a = std::fabs(motion.theta);
    if (d < 0.2 && a < motion_angle_thres) return false;
    // A hop is a large motion in a short time. An older or an equal stamp carries no time information
    // (out-of-order odometry, a log or a robot with unknown or repeated time): it must not read as an
    // instant, which would zero a real motion and restart the laser odometry at every frame.
    if (cur.timestamp <= pre.timestamp) return false;
    double const dt = static_cast<double>(cur.timestamp - pre.timestamp) / 1000.0;
    return dt < 0.2 && d > 0.5 && a > max_motion_angle_odom;
}

bool LaserOdom::DeadReckoning() {
    odom_hop_ = judgeOdomHop(pre_odom_, cur_odom_, odom_motion_);
    if (odom_hop_) {
        std::ostringstream os;
        os << "Motion odom is too large. pre_odom:" << stateText(pre_odom_) << " time:" << pre_odom_.timestamp
           << ", cur_odom:" << stateText(cur_odom_) << " time:" << cur_odom_.timestamp;
        log(common::warn, os.str());
    }
    // Advanced even when the motion then proves too small for a match: cur_pose_ already contains
    // it, and an unchanged pre_odom_ would add it a second time at the next frame.
    pre_odom_ = cur_odom_;
    cur_pose_ = absoluteSum(pre_pose_, odom_motion_);
    if (std::hypot(odom_motion_.x, odom_motion_.y) < 0.005 && std::fabs(odom_motion_.theta) < 0.005) {
        log(common::info, "Odom motion is small, skip laser odom");
        return false;
    }
    // Has to follow the small-motion test: with the motion zeroed first, a hop would look like
    // standing still and skip its match.
    if (odom_hop_) {
        odom_motion_ = Pose(0, 0, 0);
        cur_pose_ = pre_pose_;
    }
    return true;
}

bool LaserOdom::SetLaserFrame(bool laser_variety, std::vector<ScanWithStatic> const& scans, MergeScan const& scan,
                              RobotState const& odom, std::string const& name, bool check_motion) {
    static double const process_angle = 0.052359877559829;
    // A non-finite odometry pose would poison the pose, the local map and the cloud for good.
    if (!std::isfinite(odom.x) || !std::isfinite(odom.y) || !std::isfinite(odom.theta)) {
        log(common::error, "Invalid odometry, frame " + name + " dropped: " + stateText(odom));
        return false;
    }
    update_ms_ = coarse_ms_ = per_step_ms_ = cloud_ms_ = 0.0;
    if (!initialized_) {
        Init(laser_variety, scans, scan, poseOf(odom), odom, name);
        initialized_ = true;
        return true;
    }
    if (!check_motion) {
        std::ostringstream os;
        os << "force match. set odom: " << stateText(odom) << ", prev odom: " << stateText(cur_odom_);
        log(common::info, os.str());
    }
    Pose const m = absoluteDifference(poseOf(odom), poseOf(cur_odom_));
    // Path lengths add up, not the net displacement: 0.06 m forward and 0.06 m back give 0.12 m
    // and pass the 0.1 m gate.
    moved_dist_ += std::hypot(m.x, m.y);
    moved_angle_ += std::fabs(m.theta);
    // Also stored for a frame the gate rejects, so the next increment starts here. No motion is
    // lost: DeadReckoning measures from pre_odom_, which moves on only with a taken frame.
    cur_odom_ = odom;
    if (check_motion && moved_dist_ <= 0.1 && moved_angle_ <= process_angle) return false;
    moved_dist_ = moved_angle_ = 0.0;
    pre_pose_ = cur_pose_;
    std::swap(pre_scan_, cur_scan_);  // the current scan becomes the previous one; cur_scan_ is replaced
    laser_variety_ = laser_variety;
    frame_name_ = name;
    scans_ = scans;
    cur_scan_ = scan;
    if (DeadReckoning()) {
        Process();
        return true;
    }
    coarse_ok_ = per_step_ok_ = cloud_ok_ = true;
    coarse_dist_diff_ = coarse_angle_diff_ = per_step_dist_diff_ = per_step_angle_diff_ = 0.0;
    return true;
}

// Reads the members as the last taken frame left them, so a call after a rejected frame returns
// the same result again under the new name and stamp.
LaserOdomFrame LaserOdom::MakeFrame(std::string const& name, uint64_t timestamp) const {
    LaserOdomFrame f;
    f.name = name;
    f.timestamp = timestamp;
    f.pose = cur_pose_;
    f.points = GetMergedScan(3);
    f.coarse_dist_diff = coarse_dist_diff_;
    f.coarse_angle_diff = coarse_angle_diff_;
    f.per_step_dist_diff = per_step_dist_diff_;
    f.per_step_angle_diff = per_step_angle_diff_;
    f.cloud_variety = cloud_variety_;
    f.coarse_ok = coarse_ok_;
    f.per_step_ok = per_step_ok_;
    f.cloud_ok = cloud_ok_;
    f.odom_hop = odom_hop_;
    return f;
}

YQ_ALGO_FILTER_END
