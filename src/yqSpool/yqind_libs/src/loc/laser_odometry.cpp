// Laser odometry: frame input, prediction, consistency windows and motion noise; the local map (hit
// likelihood grid, key frames, point window, dynamic points); the three matching stages.
#include "loc/laser_odometry.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "algo/foundation/ray_tracing.h"
#include "basic/utils.h"
#include "loc/icp/simple_icp.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/points_filter.h"
#include "loc/slam/ray_tracing.h"
#include "loc/slam/scan_matcher.h"
#include "loc/utils_loc.h"

namespace yqind_libs {

namespace {

// The windows are capped at this length, so window_size_ must not exceed it or the consistency
// check in process() never fires.
constexpr size_t kLodomWindowCapacity = 30;
constexpr int kLodomMinInliers = 40;
constexpr double kLodomMinInlierRatio = 0.4;
constexpr double kLodomMaxResidual = 0.08;
constexpr double kLodomVarietyThreshold = 10.0;

double lodomNorm(RobotPose const& p) { return std::hypot(p.x, p.y); }

bool lodomFinite(RobotPose const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); }

// All three limits must hold. With 80 source points the count decides (40 inliers needed), while
// with 150 points the ratio does (60 needed). A NaN residual fails the last comparison and is
// rejected.
bool lodomAccepted(int inliers, size_t source_points, double residual) {
    if (source_points == 0) return false;
    return inliers >= kLodomMinInliers &&
           static_cast<double>(inliers) / static_cast<double>(source_points) >= kLodomMinInlierRatio &&
           residual <= kLodomMaxResidual;
}

void lodomPushCapped(std::deque<RobotPose>& q, RobotPose const& p) {
    q.push_back(p);
    while (q.size() > kLodomWindowCapacity) q.pop_front();
}

// Raises a heading below -2.7 rad by 2 pi, so windows around +-pi compare on one side.
double lodomLiftHeading(double a) { return a < -2.7 ? a + 2.0 * M_PI : a; }

std::string lodomPoseText(RobotPose const& p) {
    std::ostringstream os;
    os << p.x << ' ' << p.y << ' ' << p.theta;
    return os.str();
}

}  // namespace

// Starts from the class defaults and overrides them for the Driver profile. normal_radius2_ is
// chosen from driver_, so driver_ has to stay declared before it in the class.
LaserOdometry::LaserOdometry(std::string const& name, LaserOdomProfile profile)
    : logger_(std::make_shared<Logger>(name)),
      curve_matcher_(profile),
      min_update_angle_(deg2rad(0.01)),
      max_odom_angle_(deg2rad(20.0)),
      profile_(profile),
      driver_(profile == LaserOdomProfile::Driver),
      normal_radius2_(driver_ ? kIcpNormalRadius2Driver : kIcpNormalRadius2) {
    if (driver_) {
        temp_map_init_frames_ = 1;
        icp_window_frames_ = 10;
        key_frame_capacity_ = 10;
        min_update_dist_ = 0.3;
        min_update_angle_ = deg2rad(20.0);
        map_resolution_ = 0.1;
    }
}

// Both limits are exclusive: a difference exactly equal to dist or angle is no conflict. The
// heading difference is normalized first, so two headings on either side of +-pi compare as close.
bool LaserOdometry::conflict(RobotPose const& a, RobotPose const& b, double dist, double angle) {
    return std::fabs(normalize(a.theta - b.theta)) > angle || std::hypot(a.x - b.x, a.y - b.y) > dist;
}

// ---------------------------------------------------------------------------------------------------
// Frame input and the per-frame process.

void LaserOdometry::setLaserFrame(PointList const& points, RobotPose const& odom_pose, bool variety_ok,
                                  std::string const& stamp) {
    // One bad value drops the whole frame before any member is touched, so the next good frame is
    // still measured against the last accepted one.
    bool finite = lodomFinite(odom_pose);
    for (auto const& p : points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    if (!finite) {
        coutWarn(getCurTimeStr(false), " laser odometry: frame with a non-finite pose or point dropped");
        logger_->log_warn("laser odometry: frame with a non-finite pose or point dropped");
        return;
    }
    // The driver profile sets odom_valid_ itself in processDriver(), from the result of the map
    // match.
    if (!driver_) {
        odom_valid_ = true;
        odom_lagging_ = false;
    }
    // The first frame has nothing to be matched against, so its odometry pose becomes the starting
    // pose and the seed of the local map.
    if (!initialized_) {
        init(points, odom_pose, odom_pose, stamp);
        initialized_ = true;
        return;
    }
    // The previous scan and frame must be saved before the current ones are overwritten;
    // perFrameICP() matches against them.
    prev_scan_ds_ = cur_scan_ds_;
    prev_frame_ = cur_frame_;
    cur_frame_.points = points;
    // For now this field holds the raw odometry input. process() reads it for the increment and
    // then replaces it with the predicted pose, which the matching stages refine.
    cur_frame_.odom_pose = odom_pose;
    cur_scan_ds_ = uniformDownsample(points, map_resolution_);
    cur_variety_ = driver_ ? true : variety_ok;
    cur_stamp_ = stamp;
    if (!cur_variety_) coutWarn(getCurTimeStr(false), " laser variety test -> failed ");
    process();
}

// Restarts the local map and the point window from one scan. pose is where that scan is placed in
// the map, while odom_pose becomes the baseline for the next odometry increment; the two differ
// once matching has corrected the pose.
void LaserOdometry::init(PointList const& points, RobotPose const& pose, RobotPose const& odom_pose,
                         std::string const& stamp) {
    if (stop_update_) {
        if (driver_) {
            logger_->log_info("skip Laser odom init! ");
            coutColor("skip Laser odom init! ", kBlue);
        }
        return;
    }
    icp_fail_count_ = 0;
    cur_frame_.points = points;
    cur_frame_.odom_pose = pose;
    cur_frame_.keep.clear();
    prev_input_odom_ = odom_pose;
    cur_scan_ds_ = uniformDownsample(points, map_resolution_);
    cloud_source_ = cur_scan_ds_;
    if (driver_) {
        cur_variety_ = true;
    } else {
        double direction = 0.0;
        cur_variety_ = scanVariaty(cur_scan_ds_, direction, kLodomVarietyThreshold);
    }
    cur_stamp_ = stamp;
    odom_jump_ = false;
    cloud_variety_ = false;
    coarse_weight_ = 0.0;
    cloud_residual_ = -1.0;
    // Zeroed before the first drawing, because updateTempMap() counts each scan it draws.
    temp_map_frames_ = 0;
    temp_map_centre_ = pose;
    initMap(temp_map_, pose, temp_map_size_, map_resolution_);
    updateTempMap(pose, points, {});
    // The counts are cleared along with the points because resize() only fills new elements; old
    // counts left behind would make updateICPpoints() erase points that are no longer there.
    if (!icp_points_.empty()) {
        icp_points_.clear();
        frame_point_counts_.clear();
        key_frames_.clear();
    }
    frame_point_counts_.resize(static_cast<size_t>(std::max(icp_window_frames_, 1)), 0);
    icp_points_.reserve(static_cast<size_t>(std::max(icp_window_frames_, 1)) * 400);
    icp_frame_index_ = 0;
    updateICPpoints(cur_scan_ds_, pose, cur_frame_);
    if (driver_) {
        logger_->log_info("Laser odom init done!");
        coutColor("Laser odom init done!", kBlue);
    }
}

// Predicts the pose from odometry, then refines it in three steps: coarse match, scan-to-scan ICP,
// scan-to-map ICP. Each step starts from the pose the previous one left in cur_frame_.odom_pose.
// The driver profile takes its own path.
void LaserOdometry::process() {
    if (driver_) {
        processDriver();
        return;
    }
    // The increment is taken between raw odometry inputs but applied to the previous corrected
    // pose, so earlier corrections are kept. With zero headings, inputs going from x = 1.0 to 1.2
    // and a corrected x of 1.05 predict 1.25.
    RobotPose const d = absoluteDifference(cur_frame_.odom_pose, prev_input_odom_);
    prev_input_odom_ = cur_frame_.odom_pose;
    pred_pose_ = absoluteSum(prev_frame_.odom_pose, d);
    cur_frame_.odom_pose = pred_pose_;
    cur_motion_ = d;
    // A robot at rest skips matching and adds nothing to the windows. The baseline and predicted
    // pose are already updated, so slow motion below the limit is not lost.
    if (lodomNorm(d) < 1e-5 && std::fabs(d.theta) < 1e-5) return;
    odom_jump_ = false;
    // A jump is only recorded, and matching still runs. caculateMotionNoise() reads the flag when
    // the map match leaves no residual.
    if (lodomNorm(d) > max_odom_dist_ || std::fabs(d.theta) > max_odom_angle_) {
        std::ostringstream os;
        os << " delta odom " << d.x << " " << d.y << " " << d.theta << " >> exceptable distance " << max_odom_dist_
           << " exceptable angle  " << max_odom_angle_;
        coutWarn(getCurTimeStr(false), os.str());
        odom_jump_ = true;
    }
    tic("lodom");
    odom_valid_ = true;
    odom_lagging_ = false;
    // The result of perFrameICP() is not needed: when it fails, the coarse pose stays in place and
    // cloudICP() starts from that. A failed coarse match instead rebuilds the map at the pose
    // reached so far, keeping the raw odometry baseline.
    if (coarseMatch()) {
        perFrameICP();
        cloudICP();
    } else {
        init(cur_frame_.points, cur_frame_.odom_pose, prev_input_odom_, cur_stamp_);
    }
    // Both windows are pushed and cleared together, so their fronts and backs belong to the same
    // frames. Clearing after the check makes successive windows disjoint.
    lodomPushCapped(laser_window_, cur_frame_.odom_pose);
    lodomPushCapped(odom_window_, prev_input_odom_);
    if (static_cast<int>(laser_window_.size()) >= window_size_) {
        consistencyCheck();
        laser_window_.clear();
        odom_window_.clear();
    }
    toc("lodom", 2, false);
}

// Compares the net motion over one window as seen by the laser and by odometry. It only ever
// worsens the flags; process() resets them before matching.
void LaserOdometry::consistencyCheck() {
    if (laser_window_.empty() || odom_window_.empty()) return;
    RobotPose const l = absoluteDifference(laser_window_.front(), laser_window_.back());
    RobotPose const o = absoluteDifference(odom_window_.front(), odom_window_.back());
    // Odometry reporting more motion than the laser makes it invalid, while reporting less marks
    // it only as lagging.
    if (std::hypot(l.x - o.x, l.y - o.y) > window_dist_thres_) {
        if (lodomNorm(o) > lodomNorm(l))
            odom_valid_ = false;
        else
            odom_lagging_ = true;
    }
    // A heading mismatch counts only when two successive windows deviate to the same side: signs 1
    // and 1 add up to 2 and invalidate odometry, 1 and -1 cancel. A window within the limit stores
    // 0 and breaks the run.
    if (skip_angle_check_ == 0) {
        last_1_ = last_0_;
        // With l at -3.10 and o at 3.12 the plain difference would be -6.22; lifting the first to
        // 3.18 gives about 0.06.
        double const a = lodomLiftHeading(l.theta) - lodomLiftHeading(o.theta);
        if (std::fabs(a) > window_angle_thres_) {
            last_0_ = a > 0.0 ? 1 : -1;
            if (std::abs(last_0_ + last_1_) == 2) odom_valid_ = false;
        } else {
            last_0_ = 0;
        }
    }
}

// The translation limit applies to the gap between the matched motion and d, while the angle limit
// applies to the matched turn itself.
bool LaserOdometry::coarseTooLarge(RobotPose const& d) const {
    return std::hypot(cur_motion_.x - d.x, cur_motion_.y - d.y) > 0.3 || std::fabs(cur_motion_.theta) > 0.1425;
}

// Driver counterpart of process(): the same prediction and stages, but odom_valid_ reports whether
// the map match succeeded, and a coarse failure reinitializes the map and then continues with both
// ICP stages.
void LaserOdometry::processDriver() {
    RobotPose const d = absoluteDifference(cur_frame_.odom_pose, prev_input_odom_);
    prev_input_odom_ = cur_frame_.odom_pose;
    pred_pose_ = absoluteSum(prev_frame_.odom_pose, d);
    cur_frame_.odom_pose = pred_pose_;
    cur_motion_ = d;
    // Kept apart from cur_motion_, which the matching stages overwrite; perFrameICP() needs the
    // unrefined increment to judge which estimate lies nearer to odometry.
    motion_odom_ = d;
    odom_jump_ = false;
    if (lodomNorm(d) > max_odom_dist_ || std::fabs(d.theta) > max_odom_angle_) {
        std::string const text = " Motion odom " + lodomPoseText(d) + " is too large. This might cause error";
        logger_->log_warn(text);
        coutWarn(getCurTimeStr(false), text);
        odom_jump_ = true;
    }
    tic("lodom");
    odom_valid_ = false;
    tic("coarseMatch");
    if (!coarseMatch()) {
        logger_->log_warn(" coarseMatch fail, Reinit laser odom");
        coutWarn(getCurTimeStr(false), " coarseMatch fail, Reinit laser odom");
        init(cur_frame_.points, cur_frame_.odom_pose, cur_frame_.odom_pose, cur_stamp_);
    }
    toc("coarseMatch", 2, false);
    if (coarseTooLarge(d)) {
        logger_->log_info("too large coarse match motion");
        cur_motion_ = d;
        init(cur_frame_.points, cur_frame_.odom_pose, cur_frame_.odom_pose, cur_stamp_);
    }
    perFrameICP();
    odom_valid_ = cloudICP();
    // Checked a second time because both ICP stages can have rewritten cur_motion_ since the first
    // check.
    if (coarseTooLarge(d)) {
        logger_->log_info("too large coarse match motion");
        cur_motion_ = d;
        init(cur_frame_.points, cur_frame_.odom_pose, cur_frame_.odom_pose, cur_stamp_);
    }
    double const ms = toc("lodom", 2, false);
    std::ostringstream os;
    os << "LODOM takes " << ms;
    logger_->log_debug(os.str());
    coutColor(os.str(), kWhite);
}

// Recomputed on each call from the state the last frame left, so call it after setLaserFrame().
RobotPose LaserOdometry::getMotionNoise() {
    caculateMotionNoise();
    return motion_noise_;
}

// Picks the noise from the best evidence available: the map match residual first, then a fixed
// large value after an odometry jump, otherwise a share of the motion.
void LaserOdometry::caculateMotionNoise() {
    double const noise_icp_fail_theta = deg2rad(8.0);
    double const noise_icp_theta = deg2rad(1.0);
    double const r = cloud_residual_;
    RobotPose const& m = cur_motion_;
    // -1.0 is assigned as a marker by init() and cloudICP(), never computed, so the exact
    // comparison is reliable. A residual of 0.05 with a 0.1 rad turn gives 0.05 for x and y and
    // about 0.0267 rad, inside the 1 to 3 degree clamp.
    if (r != -1.0) {
        double const s = std::clamp(r, 0.02, 0.1);
        motion_noise_ =
            RobotPose(s, s, std::clamp(std::fabs(m.theta) * 0.26666666666666666, noise_icp_theta, deg2rad(3.0)));
        return;
    }
    if (odom_jump_) {
        motion_noise_ = RobotPose(0.3, 0.3, deg2rad(100.0));
        return;
    }
    // A 0.5 move with a 0.1 rad turn gives 0.2 and 0.08 rad. If the scan failed the variety test,
    // the floors of 0.1 and 8 degrees apply, so the angle rises to about 0.14 rad while 0.2 stays.
    double s = std::clamp(0.4 * lodomNorm(m), 0.05, 0.3);
    double t = std::clamp(0.8 * std::fabs(m.theta), deg2rad(3.0), deg2rad(10.0));
    if (!cur_variety_) {
        s = std::max(s, 0.1);
        t = std::max(t, noise_icp_fail_theta);
    }
    motion_noise_ = RobotPose(s, s, t);
}

// ---------------------------------------------------------------------------------------------------
// Local map.

void LaserOdometry::updateTempMap(RobotPose const& pose, PointList const& points, std::vector<bool> const& keep) {
    // Draws one scan into the map: each ray lowers the cells it crosses, then each kept end point
    // stamps the hit kernel around its cell. An unusable map or a pose outside it leaves the cells
    // and the frame count unchanged.
    GridMap& map = temp_map_;
    if (map.width <= 0 || map.height <= 0 || !(map.resolution > 0.0)) return;
    int const c0x = nearestCell(pose.x, map.originX, map.resolution);
    int const c0y = nearestCell(pose.y, map.originY, map.resolution);
    if (!cellInside(c0x, c0y, map.width, map.height)) {
        if (driver_) logger_->log_warn("Update temp map failed. Pose is out of map.");
        return;
    }
    if (!prob_mat_ready_) {
        // The kernel of this instance's own resolution and sigma.
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j) {
                // The value depends only on the cell offset and is 1 at the centre. It is computed
                // once, so a later change of resolution or hit_sigma_ has no effect unless
                // prob_mat_ready_ is cleared.
                double const d = std::hypot(i, j) * map.resolution;
                prob_mat_[i][j] = prob_mat_[j][i] = std::exp(-(d * d) / (2.0 * hit_sigma_ * hit_sigma_));
            }
        prob_mat_ready_ = true;
    }
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < points.size(); ++i) {
        point<double> const& p = points[i];
        double const r = std::hypot(p.x, p.y);
        if (r <= min_range_) continue;
        // The ray ends ray_shorten_ before the point, so that clearing free space does not wear
        // down the surface that was hit. With a range of 10, a ray limit of 8 and a shortening of
        // 0.2, k is 0.78 and the ray ends at 7.8.
        double const k = (std::min(max_ray_range_, r) - ray_shorten_) / r;
        double const fx = pose.x + c * p.x * k - s * p.y * k, fy = pose.y + s * p.x * k + c * p.y * k;
        // The ray's cells lose a share of their value each; every cell is met once, so the walk's
        // direction does not matter and nothing needs storing.
        ::algo::forEachLineCell(::algo::point<int>(c0x, c0y),
                                ::algo::point<int>(nearestCell(fx, map.originX, map.resolution),
                                                   nearestCell(fy, map.originY, map.resolution)),
                                [&](int x, int y) {
                                    if (!cellInside(x, y, map.width, map.height)) return true;
                                    double& v = map.cells[static_cast<size_t>(y)][static_cast<size_t>(x)];
                                    // An unseen cell (-1) becomes 0, meaning observed free. A seen
                                    // one shrinks by a fraction: 0.8 with a decay of 0.1 becomes
                                    // 0.72.
                                    v = v < 0.0 ? 0.0 : v - free_decay_ * v;
                                    return true;
                                });
        // An empty keep means that all points count. A point marked false has already cleared its
        // ray above but leaves no hit, so moving objects do not enter the map.
        bool const kept = keep.empty() || (i < keep.size() && keep[i]);
        if (!kept || r > max_hit_range_) continue;
        double const hx = pose.x + c * p.x - s * p.y, hy = pose.y + s * p.x + c * p.y;
        int const col = nearestCell(hx, map.originX, map.resolution),
                  row = nearestCell(hy, map.originY, map.resolution);
        if (!cellInside(col, row, map.width, map.height)) continue;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                if (!cellInside(col + dx, row + dy, map.width, map.height)) continue;
                double& v = map.cells[static_cast<size_t>(row + dy)][static_cast<size_t>(col + dx)];
                // Taking the maximum instead of adding keeps repeated hits from piling up, so a
                // cell never exceeds the kernel's peak. tempMapBound() relies on this.
                v = std::max(v, prob_mat_[std::abs(dx)][std::abs(dy)]);
            }
    }
    ++temp_map_frames_;
}

double LaserOdometry::tempMapBound() const {
    // The local map's cells are -1 (unseen), decayed values v - free_decay_ * v (at most v while the decay
    // lies in [0, 1], and 0 from below) and kernel values: no cell exceeds the kernel's largest.
    if (!prob_mat_ready_ || !(free_decay_ >= 0.0 && free_decay_ <= 1.0)) return -1.0;
    // Starts at 0 because cleared cells hold 0 and unseen ones less. A return of -1 means that no
    // bound could be established.
    double most = 0.0;
    for (auto const& row : prob_mat_)
        for (double const v : row) {
            if (std::isnan(v)) return -1.0;
            most = std::max(most, v);
        }
    return most;
}

// Moves the map window so that pose is at its centre and redraws the newest key frames into it.
// With a size of 20 and a pose at (3, 1) the origin becomes (-7, -9). Width, height and resolution
// stay as they were.
void LaserOdometry::resetTempMap(RobotPose const& pose) {
    temp_map_frames_ = 0;
    temp_map_.originX = pose.x - temp_map_size_ / 2.0;
    temp_map_.originY = pose.y - temp_map_size_ / 2.0;
    for (auto& row : temp_map_.cells) std::fill(row.begin(), row.end(), -1.0);
    int n = 0;
    // Walks from newest to oldest, with an empty keep, so the stored points are redrawn without
    // the dynamic filter. Key frames whose pose lies outside the new window are skipped by
    // updateTempMap().
    for (auto it = key_frames_.rbegin(); it != key_frames_.rend() && n < temp_map_init_frames_; ++it, ++n)
        updateTempMap(it->odom_pose, it->points, {});
}

// Adds one scan to the sliding point window and the frame to the key frames, then recentres the
// local map when it has travelled or aged enough.
void LaserOdometry::updateICPpoints(PointList const& scan, RobotPose const& pose, LaserOdomData const& frame) {
    if (frame_point_counts_.empty())
        frame_point_counts_.resize(static_cast<size_t>(std::max(icp_window_frames_, 1)), 0);
    // frame_point_counts_ is a ring of scan sizes, while icp_points_ holds the same scans oldest
    // first. The slot about to be reused therefore tells how many points to drop from the front:
    // with sizes {400, 380, 390} and index 3, slot 0 is reused and the first 400 points go.
    int const slot = icp_frame_index_ % static_cast<int>(frame_point_counts_.size());
    icp_frame_index_ = slot + 1;
    key_frames_.push_back(frame);
    while (key_frames_.size() > key_frame_capacity_) key_frames_.pop_front();
    int const old = frame_point_counts_[static_cast<size_t>(slot)];
    frame_point_counts_[static_cast<size_t>(slot)] = static_cast<int32_t>(scan.size());
    PointList const placed = transformFrame(scan, pose);
    icp_points_.insert(icp_points_.end(), placed.begin(), placed.end());
    if (old > 0)
        icp_points_.erase(icp_points_.begin(), icp_points_.begin() + std::min<size_t>(old, icp_points_.size()));
    // Recomputed after both the insertion and the removal, since cloudICP() uses these bounds to
    // crop the window.
    icp_points_range_ = computeBoundary(icp_points_);
    // The driver measures travel from its oldest retained key frame, the other profile from the
    // centre of the last reset. front() needs a key_frame_capacity_ of at least 1, as the trimming
    // above would otherwise leave the queue empty.
    RobotPose const anchor = driver_ ? key_frames_.front().odom_pose : temp_map_centre_;
    RobotPose const m = absoluteDifference(pose, anchor);
    // The new frame is already in key_frames_ at this point, so resetTempMap() draws it as well.
    if (lodomNorm(m) >= temp_map_reset_dist_ || temp_map_frames_ >= temp_map_reset_frames_) {
        int const frames_before = temp_map_frames_;
        temp_map_centre_ = pose;
        tic("resetTempMap");
        resetTempMap(pose);
        double const ms = toc("resetTempMap", 2, false);
        if (driver_) {
            std::ostringstream os;
            os << "reset tmp map, take: " << ms << " move " << lodomNorm(m) << " " << rad2deg(m.theta) << " frame cnt "
               << frames_before;
            logger_->log_debug(os.str());
            coutColor(os.str(), kWhite);
        }
    }
}

PointList LaserOdometry::uniformDownsampleWithRange2D(PointList const& points, Range2D const& range,
                                                      PointList const& reference, double resolution,
                                                      double margin) const {
    // Keeps the points that lie near the reference scan and are not dynamic, averaged per cell.
    // Input that cannot be gridded comes back unchanged, so the caller still has a target to match
    // against.
    if (points.size() <= 1 || reference.empty() || !(resolution > 0.0)) return points;
    Range2D const b = computeBoundary(reference);
    double const m = margin + range_margin_;
    // The grid covers only the overlap of the points' range and the reference bounds grown by m,
    // which limits its memory to the area that can matter.
    double const minx = std::max(range.xmin, b.xmin - m), maxx = std::min(range.xmax, b.xmax + m);
    double const miny = std::max(range.ymin, b.ymin - m), maxy = std::min(range.ymax, b.ymax + m);
    if (!(minx < maxx) || !(miny < maxy)) {
        std::ostringstream os;
        os << "pointcloud is empty, downsample failed .  Range2D: " << maxx << " " << minx << " " << maxy << " "
           << miny;
        coutWarn(getCurTimeStr(false), os.str());
        return points;
    }
    // The extra cell takes points on the upper edge: a width of 1.05 at resolution 0.1 gives 11
    // columns, with indices 0 to 10.
    int const cols = static_cast<int>((maxx - minx) / resolution) + 1;
    int const rows = static_cast<int>((maxy - miny) / resolution) + 1;
    size_t const cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    std::vector<char> near(cells, 0);
    std::vector<double> sx(cells, 0.0), sy(cells, 0.0);
    std::vector<int> cnt(cells, 0);
    // Half-width of the neighbourhood in whole cells: ray_shorten_ 0.25 at resolution 0.1 gives 2,
    // so each reference point marks a 5 x 5 patch.
    int const k = static_cast<int>(ray_shorten_ / resolution);
    for (auto const& q : reference) {
        int const cx = static_cast<int>((q.x - minx) / resolution), cy = static_cast<int>((q.y - miny) / resolution);
        for (int y = std::max(0, cy - k); y <= std::min(rows - 1, cy + k); ++y)
            for (int x = std::max(0, cx - k); x <= std::min(cols - 1, cx + k); ++x)
                near[static_cast<size_t>(y) * cols + x] = 1;
    }
    for (auto const& p : points) {
        double const fx = (p.x - minx) / resolution, fy = (p.y - miny) / resolution;
        // Tested before the cast, and written negated so that NaN is rejected too. Truncation goes
        // toward zero, so a point less than one cell below the lower edge lands in cell 0.
        if (!(fx > -1.0) || !(fy > -1.0)) continue;
        int const cx = static_cast<int>(fx), cy = static_cast<int>(fy);
        if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) continue;
        size_t const idx = static_cast<size_t>(cy) * cols + cx;
        if (!near[idx] || dynamicPoint(p, temp_map_)) continue;
        sx[idx] += p.x;
        sy[idx] += p.y;
        ++cnt[idx];
    }
    PointList out;
    // Emits the mean position of each occupied cell in row order, so the output no longer follows
    // the order of the input.
    for (size_t i = 0; i < cells; ++i)
        if (cnt[i] > 0) out.emplace_back(sx[i] / cnt[i], sy[i] / cnt[i]);
    return out;
}

// A cell counts as dynamic when it has been observed (0 or more) but its value is under the
// threshold. Unseen cells (-1) and positions off the map are not dynamic, so new territory is not
// filtered away. The arguments are row first, whereas cellInside() takes the column first.
bool LaserOdometry::dynamicPoint(int row, int column, GridMap const& map) const {
    if (!cellInside(column, row, map.width, map.height)) return false;
    double const v = map.cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
    return v >= 0.0 && v < static_grid_thres_;
}

bool LaserOdometry::dynamicPoint(point<double> const& p, GridMap const& map) const {
    if (!(map.resolution > 0.0)) return false;
    return dynamicPoint(nearestCell(p.y, map.originY, map.resolution), nearestCell(p.x, map.originX, map.resolution),
                        map);
}

PointList LaserOdometry::filterDynamicPoints(RobotPose const& pose, PointList const& points, GridMap const& map,
                                             std::vector<bool>& keep) const {
    // keep stays index-aligned with points, as updateTempMap() expects. The test uses the
    // positions placed by pose, but the points returned are the untransformed ones.
    keep.assign(points.size(), true);
    PointList out;
    out.reserve(points.size());
    PointList const placed = transformFrame(points, pose);
    for (size_t i = 0; i < points.size(); ++i) {
        if (dynamicPoint(placed[i], map)) {
            keep[i] = false;
            continue;
        }
        out.push_back(points[i]);
    }
    return out;
}

// Joins up to n of the newest key frames into one scan expressed in the frame of the current pose.
// A key frame out of merge_range_ contributes nothing but still uses up one of the n.
PointList LaserOdometry::getCurMergedScan(int n) const {
    PointList merged;
    if (n <= 0) return merged;
    merged.reserve(static_cast<size_t>(n) * 400);
    int used = 0;
    for (auto it = key_frames_.rbegin(); it != key_frames_.rend() && used < n; ++it, ++used) {
        RobotPose const r = absoluteDifference(it->odom_pose, cur_frame_.odom_pose);
        if (lodomNorm(r) > merge_range_) continue;
        double const c = std::cos(it->odom_pose.theta), s = std::sin(it->odom_pose.theta);
        double const cr = std::cos(r.theta), sr = std::sin(r.theta);
        for (auto const& p : it->points) {
            // The position in the map is needed only for the dynamic test; the point stored goes
            // through r into the current frame instead.
            point<double> const w(it->odom_pose.x + c * p.x - s * p.y, it->odom_pose.y + s * p.x + c * p.y);
            if (dynamicPoint(w, temp_map_)) continue;
            merged.emplace_back(r.x + cr * p.x - sr * p.y, r.y + sr * p.x + cr * p.y);
        }
    }
    return uniformDownsample(merged, 0.05);
}

// ---------------------------------------------------------------------------------------------------
// Matching stages.

double LaserOdometry::mapScore(RobotPose const& pose) const {
    return matchWeightToLocalMap(temp_map_, transformFrame(cur_scan_ds_, pose));
}

RobotPose LaserOdometry::corridorProjection(RobotPose const& p, double normal_direction,
                                            point<double> const& fallback) {
    // The line runs through p at right angles to normal_direction. Projecting the fallback onto it
    // keeps the match across the corridor and takes the position along it from the fallback. With
    // p = (1.0, 0.2, 0), a normal of pi/2 and a fallback of (0.7, 0.5), the result is (0.7, 0.2).
    double w = normal_direction + M_PI / 2.0;
    if (w > M_PI) w = normal_direction - M_PI / 2.0;
    RobotPose const line(p.x, p.y, normalize(w + p.theta));
    point<double> const q = projectWithOrientedPoint(fallback, line);
    return RobotPose(q.x, q.y, p.theta);
}

// points must be the same list that was given to simpleIcp() as the scan, since the inliers are
// positions in it. Indices out of range are ignored.
bool LaserOdometry::inlierVariety(PointList const& points, std::vector<int> const& inliers, double& direction) const {
    PointList collected;
    collected.reserve(inliers.size());
    for (int k : inliers)
        if (k >= 0 && static_cast<size_t>(k) < points.size()) collected.push_back(points[static_cast<size_t>(k)]);
    return scanVariaty(collected, direction, kLodomVarietyThreshold);
}

// Improves the predicted pose by searching the local map, unless the prediction already scores
// well enough. False means the matcher reported no success, and the caller then reinitializes.
bool LaserOdometry::coarseMatch() {
    tic("getCoarseMotion");
    RobotPose const pred = cur_frame_.odom_pose;
    double const s0 = mapScore(pred);
    coarse_weight_ = s0;
    double const skip = driver_ ? 1.0 : skip_coarse_weight_;
    if (s0 >= skip) {
        double const ms = toc("getCoarseMotion", 2, false);
        if (driver_) {
            std::ostringstream os;
            os << "Skip coarse match, weight_coarse = " << s0 << ", take " << ms;
            logger_->log_debug(os.str());
        }
        return true;
    }
    curve_matcher_.cell_bound_ = tempMapBound();
    curve_matcher_.setFrame(&temp_map_, cur_scan_ds_, pred, prev_frame_.odom_pose, cur_motion_, -1.0);
    bool odom_ok = false, success = false;
    RobotPose motion;
    // getResult() receives coarse_weight_ as an output argument, which is why the failure branch
    // below puts s0 back.
    RobotPose const r = curve_matcher_.getResult(odom_ok, success, coarse_weight_, motion);
    // Only a warning: whether the frame can go on is decided by success alone.
    if (!odom_ok) {
        char const* text = driver_ ? " Initial ScanMatching Fail" : " scanmatch using Odom Failed , odom slipping";
        if (driver_) logger_->log_warn(text);
        coutWarn(getCurTimeStr(false), text);
    }
    if (!success) {
        coarse_weight_ = s0;
        toc("getCoarseMotion", 2, false);
        return false;
    }
    // Three poses compete by map score: the prediction, the matcher's result, and the predicted
    // position with the matcher's heading. Comparisons are strict, so a tie keeps the earlier one.
    // Scores of 0.60, 0.70 and 0.72 select the third.
    if (cur_variety_) {
        RobotPose const c2(pred.x, pred.y, r.theta);
        double const s2 = mapScore(c2);
        int selected = s0 < coarse_weight_ ? 1 : 0;
        double weight = selected == 1 ? coarse_weight_ : s0;
        if (weight < s2) {
            selected = 2;
            weight = s2;
        }
        coarse_weight_ = weight;
        if (selected != 0) {
            cur_frame_.odom_pose = selected == 1 ? r : c2;
            cur_motion_ = absoluteDifference(cur_frame_.odom_pose, prev_frame_.odom_pose);
        }
    } else {
        // In a scan of low variety the position is poorly constrained, so only the heading is
        // taken from the matcher.
        cur_frame_.odom_pose.theta = r.theta;
        cur_motion_ = absoluteDifference(cur_frame_.odom_pose, prev_frame_.odom_pose);
    }
    toc("getCoarseMotion", 2, false);
    return true;
}

// Refines the motion between the previous and the current scan. On failure both cur_motion_ and
// the pose keep the values of the coarse stage.
bool LaserOdometry::perFrameICP() {
    tic("perFrameICP");
    RobotPose const c = cur_motion_;
    RobotPose m = c;
    double residual = 0.0;
    int inlier_count = 0;
    std::vector<int> inliers;
    bool accepted = false;
    // Five points are the least a matcher can be built from; with fewer, the step counts as
    // failed.
    if (prev_scan_ds_.size() >= 5 && !cur_scan_ds_.empty()) {
        simpleIcp(prev_scan_ds_, cur_scan_ds_, m, residual, inlier_count, inliers, driver_ ? 0.2 : icp_max_dist_, 1,
                  false, normal_radius2_);
        accepted = lodomFinite(m) && lodomAccepted(inlier_count, cur_scan_ds_.size(), residual);
    }
    if (accepted) {
        double n = 0.0;
        bool const v = inlierVariety(cur_scan_ds_, inliers, n);
        // When the inliers do not fix the position along the corridor, that component comes from
        // the coarse motion c.
        RobotPose const projected = corridorProjection(m, n, point<double>(c.x, c.y));
        RobotPose const plain = v ? m : projected;
        if (!driver_ || std::hypot(c.x - m.x, c.y - m.y) <= icp_diff_) {
            cur_motion_ = plain;
        } else {
            RobotPose const& o = motion_odom_;
            // Here ICP and the coarse motion disagree by more than icp_diff_. The ICP result wins
            // only if it is over four times nearer to odometry and scores almost as well in the
            // map: with coarse 0.4 from odometry and ICP 0.08, 0.32 < 0.4 passes the first test.
            double const w = mapScore(absoluteSum(prev_frame_.odom_pose, m));
            if (4.0 * std::hypot(o.x - m.x, o.y - m.y) < std::hypot(o.x - c.x, o.y - c.y) && w > 0.95 * coarse_weight_)
                cur_motion_ = plain;
            else if (v)
                cur_motion_ = projected;
            else {
                std::ostringstream os;
                os << "inlier varity failed, per step ICP is rather different, dist = "
                   << std::hypot(c.x - m.x, c.y - m.y);
                logger_->log_warn(os.str());
                accepted = false;
            }
        }
        // Rebuilt from the previous corrected pose, so that the pose and cur_motion_ describe the
        // same step.
        if (accepted) cur_frame_.odom_pose = absoluteSum(prev_frame_.odom_pose, cur_motion_);
    }
    if (!accepted) {
        char const* text = driver_ ? " ICP motion fail" : "perframe ICP failed!!";
        if (driver_) logger_->log_warn(text);
        coutWarn(getCurTimeStr(false), text);
    }
    toc("perFrameICP", 2, false);
    return accepted;
}

// Matches the current scan against the window of past key frame points, and on success decides
// whether this frame becomes a key frame. Repeated failure ends in a reinitialization at the
// current pose.
bool LaserOdometry::cloudICP() {
    tic("cloudICP");
    RobotPose const p0 = cur_frame_.odom_pose;
    // Cleared up front, so a frame without an accepted match falls back to the motion-based noise.
    cloud_residual_ = -1.0;
    std::vector<bool> keep;
    // With too little variety the scan is used unfiltered and keep stays empty, which
    // updateTempMap() reads as keeping all points.
    if (cur_variety_)
        cloud_source_ =
            uniformDownsample(filterDynamicPoints(p0, cur_frame_.points, temp_map_, keep), cloud_resolution_);
    else
        cloud_source_ = cur_scan_ds_;
    PointList const target =
        driver_ ? icp_points_
                : uniformDownsampleWithRange2D(icp_points_, icp_points_range_, transformFrame(cloud_source_, p0),
                                               cloud_resolution_, 0.0);
    bool ok = false;
    RobotPose p = p0;
    cloud_variety_ = false;
    // Both sides need at least 51 points; otherwise the match is not attempted and counts as a
    // failure.
    if (target.size() > 50 && cloud_source_.size() > 50) {
        double residual = 0.0;
        int inlier_count = 0;
        std::vector<int> inliers;
        tic("pureICP");
        simpleIcp(target, cloud_source_, p, residual, inlier_count, inliers, driver_ ? 0.1 : icp_max_dist_, 1, false,
                  normal_radius2_);
        toc("pureICP", 2, false);
        if (lodomFinite(p) && lodomAccepted(inlier_count, cloud_source_.size(), residual)) {
            cloud_residual_ = residual;
            double n = 0.0;
            cloud_variety_ = inlierVariety(cloud_source_, inliers, n);
            double const dist = std::hypot(p.x - p0.x, p.y - p0.y);
            point<double> const fallback(pred_pose_.x, pred_pose_.y);
            // For the driver, a large correction is doubted only if it also scores no better than
            // 95 percent of the coarse weight. For the other profile the distance alone decides.
            bool const far =
                driver_ ? (mapScore(p) <= 0.95 * coarse_weight_ && dist > cloud_icp_diff_) : dist > cloud_icp_diff_;
            if (cloud_variety_) {
                // A doubtful correction is not discarded: its part across the corridor is kept,
                // and the part along it returns to the odometry prediction.
                cur_frame_.odom_pose = far ? corridorProjection(p, n, fallback) : p;
                ok = true;
            } else if (dist <= 0.2) {
                cur_frame_.odom_pose = corridorProjection(p, n, fallback);
                ok = true;
            } else {
                // The residual was stored on acceptance above and must be withdrawn, or the noise
                // estimate would treat this rejected match as good.
                cloud_residual_ = -1.0;
                if (driver_) {
                    std::ostringstream os;
                    os << "inlier varity failed, cloud ICP is rather different, dist = " << dist;
                    logger_->log_warn(os.str());
                }
            }
        }
    }
    if (ok) {
        icp_fail_count_ = 0;
        cur_motion_ = absoluteDifference(cur_frame_.odom_pose, prev_frame_.odom_pose);
        if (driver_) {
            // Filtered again at the final pose, because the first pass used p0. The flags are
            // stored in cur_frame_ before it is copied into the key frames.
            filterDynamicPoints(cur_frame_.odom_pose, cur_frame_.points, temp_map_, keep);
            cur_frame_.keep = keep;
            // The driver measures motion since its last key frame, so small steps add up until a
            // new one is due.
            RobotPose const since = key_frames_.empty()
                                        ? cur_motion_
                                        : absoluteDifference(cur_frame_.odom_pose, key_frames_.back().odom_pose);
            if ((lodomNorm(since) >= min_update_dist_ || std::fabs(since.theta) >= min_update_angle_) &&
                !stop_update_) {
                // The map is drawn before the window is updated. updateICPpoints() may reset the
                // map and redraw this very frame from key_frames_, so the opposite order could
                // draw it twice.
                updateTempMap(cur_frame_.odom_pose, cur_frame_.points, keep);
                updateICPpoints(cloud_source_, cur_frame_.odom_pose, cur_frame_);
            }
        } else if ((lodomNorm(cur_motion_) >= min_update_dist_ || std::fabs(cur_motion_.theta) >= min_update_angle_) &&
                   !stop_update_) {
            updateTempMap(cur_frame_.odom_pose, cur_frame_.points, keep);
            updateICPpoints(cloud_source_, cur_frame_.odom_pose, cur_frame_);
        }
    } else {
        ++icp_fail_count_;
    }
    toc("cloudICP", 2, false);
    if (!ok) {
        char const* text = driver_ ? " ICP pose fail" : "local map matching failed!!";
        if (driver_) logger_->log_warn(text);
        coutWarn(getCurTimeStr(false), text);
    }
    // Checked after the warning, so the last failure is reported before the restart. The driver
    // takes the current pose as its new odometry baseline, the other profile keeps the raw input.
    if (icp_fail_count_ >= max_icp_fail_)
        init(cur_frame_.points, cur_frame_.odom_pose, driver_ ? cur_frame_.odom_pose : prev_input_odom_, cur_stamp_);
    return ok;
}

}  // namespace yqind_libs
