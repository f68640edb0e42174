#include "algo/localization/laser_odometry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/localization/debug_output.h"
#include "algo/foundation/points_filter.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/localization/icp_loc.h"
#include "algo/localization/library_log.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_BEGIN

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRadToDeg = 57.295779513082;
constexpr double kCloudIcpDiffAngleThres = 0.0261799387799145;

double msSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() / 1000);
}

double wrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

std::string stateText(RobotState const& s) {
    std::ostringstream os;
    os << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
    return os.str();
}

orientedpoint<double, double> poseOf(RobotState const& s) { return orientedpoint<double, double>(s.x, s.y, s.theta); }

}  // namespace

std::vector<point<double>> transformFrame(std::vector<point<double>> const& points,
                                          orientedpoint<double, double> const& pose) {
    std::vector<point<double>> out;
    out.reserve(points.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : points) out.emplace_back(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
    return out;
}

CoarseSelection coarseSelect(double E, double F, double G, bool rather_diff, bool odom_hop, double dist_diff) {
    CoarseSelection s;
    if (E >= F) {
        s.select = E < G ? 2 : 0;
    } else if (F < G) {
        s.select = 2;
    } else if (!rather_diff) {
        s.select = 1;
    } else if (odom_hop && F > 0.74) {
        s.select = 1;
        s.hop_pick = true;
    } else if (F < 0.5 || F < 2.1 * G || F < 2.1 * E) {
        s.select = 0.9 * G < E ? 0 : 2;
    } else if (dist_diff > 0.25 && F < 0.74) {
        s.select = 0;
        s.fail = true;
    } else {
        s.select = 1;
    }
    return s;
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
            double const d = 0.05 * std::sqrt(static_cast<double>(i * i + j * j));
            kernel_[i][j] = std::exp(-(d * d) / 0.005000000000000001);
        }
    max_map_frame_cnt_ = static_cast<int>(params_->update_local_map_dist / 0.1);
    frame_scans_ = std::make_unique<std::deque<std::vector<ScanWithStatic>>>();
    frame_poses_ = std::make_unique<std::deque<Pose>>();
    // A frame_buffer_size below 1 would make the ring of cloud slots empty: one slot is the least.
    int const n = frameBufferSize();
    cloud_slot_counts_.resize(static_cast<size_t>(n), 0);
    cloud_points_.reserve(static_cast<size_t>(n) * static_cast<size_t>(std::max(params_->points_per_scan, 0)));
    cloud_normals_.reserve(static_cast<size_t>(n) * static_cast<size_t>(std::max(params_->points_per_scan, 0)));
    log(common::LogLevel(1), "LaserOdom set params.");
}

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
    initMap(temp_map_, pose, params_->local_map_size, 0.05);
    for (auto const& s : scans) UpdateTempMap(pose, s, s.location);
    std::fill(cloud_slot_counts_.begin(), cloud_slot_counts_.end(), 0);
    cloud_points_.clear();
    cloud_normals_.clear();
    cloud_slot_ = 0;
    cloud_range_ = Range2D();
    if (frame_scans_) frame_scans_->clear();
    if (frame_poses_) frame_poses_->clear();
    UpdateLaserPoints(scan, pose, scans);
    log(common::LogLevel(1), "Laser odom Init done!");
}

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
        log(common::LogLevel(2), os.str());
    }
    pre_odom_ = cur_odom_;
    cur_pose_ = absoluteSum(pre_pose_, odom_motion_);
    if (std::hypot(odom_motion_.x, odom_motion_.y) < 0.005 && std::fabs(odom_motion_.theta) < 0.005) {
        log(common::LogLevel(1), "Odom motion is small, skip laser odom");
        return false;
    }
    if (odom_hop_) {
        odom_motion_ = Pose(0, 0, 0);
        cur_pose_ = pre_pose_;
    }
    return true;
}

void LaserOdom::UpdateTempMap(Pose const& pose, ScanWithStatic const& scan, int location) {
    GridMap& m = temp_map_;
    if (m.resolution <= 0.0) return;
    auto cellOf = [&m](double x, double y) {
        return point<int>(gridIndex(x, m.origin.x, m.resolution), gridIndex(y, m.origin.y, m.resolution));
    };
    point<int> const pc = cellOf(pose.x, pose.y);
    if (!m.inMap(pc.y, pc.x)) {
        log(common::LogLevel(2), "Update map failed. Pose is out of map.");
        return;
    }
    Pose const mount = params_->laser_install_pose_map[std::to_string(location)];
    Pose const sensor = absoluteSum(pose, mount);
    point<int> const S = cellOf(sensor.x, sensor.y);
    double const cm = std::cos(mount.theta), sm = std::sin(mount.theta);
    Pose const inv(-cm * mount.x - sm * mount.y, sm * mount.x - cm * mount.y, -mount.theta);
    std::vector<point<double>> const local = transformFrame(scan.points, inv);
    double const cs = std::cos(sensor.theta), ss = std::sin(sensor.theta);
    double const thres = params_->static_grid_thres;
    double const rate = params_->change_rate;
    for (size_t i = 0; i < local.size(); ++i) {
        point<double> const& q = local[i];
        double const r = std::hypot(q.x, q.y);
        if (r <= params_->min_map_range || !(r > 0.0)) continue;
        double const f = (std::min(params_->free_map_range, r) - 0.3) / r;
        point<int> const E = cellOf(sensor.x + cs * f * q.x - ss * f * q.y, sensor.y + ss * f * q.x + cs * f * q.y);
        for (auto const& c : rayTrace(S, E)) {
            if (!m.inMap(c.y, c.x)) continue;
            double& v = m.cells[c.y][c.x];
            v = v < 0.0 ? 0.0 : v - rate * v;
        }
        if (r <= params_->max_map_range && i < scan.static_flags.size() && scan.static_flags[i] > 0) {
            point<int> const H = cellOf(sensor.x + cs * q.x - ss * q.y, sensor.y + ss * q.x + cs * q.y);
            if (!m.inMap(H.y, H.x)) continue;
            double const v = m.cells[H.y][H.x];
            if (!(v <= 0.0 || v >= thres)) continue;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    int const row = H.y + dy, col = H.x + dx;
                    if (!m.inMap(row, col)) continue;
                    double& cell = m.cells[row][col];
                    cell = std::max(cell, kernel_[std::abs(dx)][std::abs(dy)]);
                }
        }
    }
    ++map_frame_cnt_;
}

void LaserOdom::ResetTempMap(Pose const& pose) {
    map_frame_cnt_ = 0;
    temp_map_.origin = point<double>(pose.x - params_->local_map_size / 2, pose.y - params_->local_map_size / 2);
    for (auto& row : temp_map_.cells) std::fill(row.begin(), row.end(), -1.0);
    int const n = params_->initial_local_map_frame_cnt;
    if (n <= 0 || !frame_scans_ || frame_scans_->empty()) return;
    int used = 0;
    for (size_t k = frame_scans_->size(); k-- > 0 && used < n; ++used) {
        Pose const fp = (*frame_poses_)[k];
        for (auto const& s : (*frame_scans_)[k]) UpdateTempMap(fp, s, s.location);
    }
}

void LaserOdom::UpdateLaserPoints(MergeScan const& scan, Pose const& pose, std::vector<ScanWithStatic> const& scans) {
    if (!frame_scans_) frame_scans_ = std::make_unique<std::deque<std::vector<ScanWithStatic>>>();
    if (!frame_poses_) frame_poses_ = std::make_unique<std::deque<Pose>>();
    size_t const cap = static_cast<size_t>(frameBufferSize());
    frame_scans_->push_back(scans);
    frame_poses_->push_back(pose);
    while (frame_scans_->size() > cap) frame_scans_->pop_front();
    while (frame_poses_->size() > cap) frame_poses_->pop_front();
    UpdateICPpoints(scan.icp_points, scan.icp_normals, pose);
    Pose const m = absoluteDifference(pose, map_center_);
    double const d = std::hypot(m.x, m.y);
    if (d < params_->update_local_map_dist && map_frame_cnt_ < max_map_frame_cnt_) return;
    int const c = map_frame_cnt_;
    map_center_ = pose;
    auto const t0 = Clock::now();
    ResetTempMap(pose);
    std::ostringstream os;
    os << "reset map, take: " << static_cast<long>(msSince(t0)) << " move " << d << " " << m.theta * kRadToDeg
       << " frame cnt " << c;
    log(common::LogLevel(1), os.str());
}

void LaserOdom::UpdateICPpoints(std::vector<point<double>> const& points, std::vector<point<double>> const& normals,
                                Pose const& pose) {
    int const n = frameBufferSize();
    if (static_cast<int>(cloud_slot_counts_.size()) != n) cloud_slot_counts_.resize(static_cast<size_t>(n), 0);
    int const s = cloud_slot_ % n;
    cloud_slot_ = s + 1;
    int const old = cloud_slot_counts_[s];
    cloud_slot_counts_[s] = static_cast<int>(points.size());
    if (!points.empty()) {
        std::vector<point<double>> const w = transformFrame(points, pose);
        cloud_points_.insert(cloud_points_.end(), w.begin(), w.end());
        double const c = std::cos(pose.theta), sn = std::sin(pose.theta);
        for (size_t i = 0; i < points.size(); ++i) {
            point<double> const nm = i < normals.size() ? normals[i] : point<double>();
            cloud_normals_.emplace_back(c * nm.x - sn * nm.y, sn * nm.x + c * nm.y);
        }
    }
    if (old > 0) {
        size_t const k = std::min(static_cast<size_t>(old), cloud_points_.size());
        cloud_points_.erase(cloud_points_.begin(), cloud_points_.begin() + static_cast<long>(k));
        size_t const kn = std::min(static_cast<size_t>(old), cloud_normals_.size());
        cloud_normals_.erase(cloud_normals_.begin(), cloud_normals_.begin() + static_cast<long>(kn));
    }
    if (cloud_points_.empty()) {
        cloud_range_ = Range2D();
        return;
    }
    Range2D r;
    r.xmin = r.xmax = cloud_points_.front().x;
    r.ymin = r.ymax = cloud_points_.front().y;
    for (auto const& p : cloud_points_) {
        r.xmin = std::min(r.xmin, p.x);
        r.xmax = std::max(r.xmax, p.x);
        r.ymin = std::min(r.ymin, p.y);
        r.ymax = std::max(r.ymax, p.y);
    }
    cloud_range_ = r;
}

std::vector<point<double>> LaserOdom::DownSampleWithRange2D(std::vector<point<double>>& normals_out,
                                                            std::vector<point<double>> const& points) {
    normals_out.clear();
    Range2D box(-0.1, 0.1, -0.1, 0.1);
    if (!points.empty()) {
        box.xmin = box.xmax = points.front().x;
        box.ymin = box.ymax = points.front().y;
        for (auto const& p : points) {
            box.xmin = std::min(box.xmin, p.x);
            box.xmax = std::max(box.xmax, p.x);
            box.ymin = std::min(box.ymin, p.y);
            box.ymax = std::max(box.ymax, p.y);
        }
        box.xmin -= 0.1;
        box.xmax += 0.1;
        box.ymin -= 0.1;
        box.ymax += 0.1;
    }
    Range2D s;
    s.xmin = std::max(box.xmin, cloud_range_.xmin);
    s.xmax = std::min(box.xmax, cloud_range_.xmax);
    s.ymin = std::max(box.ymin, cloud_range_.ymin);
    s.ymax = std::min(box.ymax, cloud_range_.ymax);
    if (s.xmin > s.xmax || s.ymin > s.ymax) {
        std::ostringstream os;
        os << "ICP points sampling error, Range2D: " << s.xmax << " " << s.xmin << " " << s.ymax << " " << s.ymin;
        log(common::LogLevel(3), os.str());
        normals_out = cloud_normals_;
        return cloud_points_;
    }
    int const rows = static_cast<int>((s.ymax - s.ymin) / 0.05 + 1);
    int const cols = static_cast<int>((s.xmax - s.xmin) / 0.05 + 1);
    std::vector<int> grid(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
    int const w = std::max(params_->cloud_select_cnt, 0);
    for (auto const& p : points) {
        long const r0 = std::lround((p.y - s.ymin) / 0.05);
        long const c0 = std::lround((p.x - s.xmin) / 0.05);
        for (long r = r0 - w; r <= r0 + w; ++r) {
            if (r < 0 || r >= rows) continue;
            for (long c = c0 - w; c <= c0 + w; ++c) {
                if (c < 0 || c >= cols) continue;
                ++grid[static_cast<size_t>(r) * cols + c];
            }
        }
    }
    std::vector<point<double>> result;
    result.reserve(5000);
    size_t const step = static_cast<size_t>(std::max(params_->cloud_select_step, 1));
    double const thres = 0.11;
    for (size_t i = 0; i < cloud_points_.size(); i += step) {
        point<double> const& p = cloud_points_[i];
        long const r = std::lround((p.y - s.ymin) / 0.05);
        long const c = std::lround((p.x - s.xmin) / 0.05);
        if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
        int& cnt = grid[static_cast<size_t>(r) * cols + c];
        if (cnt <= 0) continue;
        if (dynamicPoint(p, temp_map_, thres)) continue;
        result.push_back(p);
        normals_out.push_back(i < cloud_normals_.size() ? cloud_normals_[i] : point<double>());
        cnt = 0;
    }
    return result;
}

std::vector<point<double>> LaserOdom::GetMergedScan(int n) const {
    std::vector<point<double>> list;
    if (frame_scans_ && frame_poses_) {
        int used = 0;
        for (size_t k = frame_scans_->size(); k-- > 0 && used < n; ++used) {
            Pose const fp = (*frame_poses_)[k];
            Pose const rel = absoluteDifference(fp, cur_pose_);
            if (std::hypot(rel.x, rel.y) > params_->merge_dist) continue;
            double const c = std::cos(fp.theta), s = std::sin(fp.theta);
            double const rc = std::cos(rel.theta), rs = std::sin(rel.theta);
            for (auto const& scan : (*frame_scans_)[k])
                for (auto const& p : scan.points) {
                    point<double> const w(fp.x + c * p.x - s * p.y, fp.y + s * p.x + c * p.y);
                    if (dynamicPoint(w, temp_map_, params_->static_grid_thres)) continue;
                    list.emplace_back(rel.x + rc * p.x - rs * p.y, rel.y + rs * p.x + rc * p.y);
                }
        }
    }
    return uniformDownsampleSimple(list, 0.05);
}

std::vector<point<double>> LaserOdom::FilterDynamicPoints(Pose const& pose, std::vector<point<double>> const& points,
                                                          std::vector<point<double>> const& normals,
                                                          std::vector<point<double>>& normals_out) const {
    normals_out.clear();
    std::vector<point<double>> out;
    out.reserve(points.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < points.size(); ++i) {
        point<double> const w(pose.x + c * points[i].x - s * points[i].y, pose.y + s * points[i].x + c * points[i].y);
        if (dynamicPoint(w, temp_map_, params_->static_grid_thres)) continue;
        out.push_back(points[i]);
        normals_out.push_back(i < normals.size() ? normals[i] : point<double>());
    }
    return out;
}

bool LaserOdom::SetLaserFrame(bool laser_variety, std::vector<ScanWithStatic> const& scans, MergeScan const& scan,
                              RobotState const& odom, std::string const& name, bool check_motion) {
    static double const process_angle = 0.052359877559829;
    // A non-finite odometry pose would poison the pose, the local map and the cloud for good.
    if (!std::isfinite(odom.x) || !std::isfinite(odom.y) || !std::isfinite(odom.theta)) {
        log(common::LogLevel(3), "Invalid odometry, frame " + name + " dropped: " + stateText(odom));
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
        log(common::LogLevel(1), os.str());
    }
    Pose const m = absoluteDifference(poseOf(odom), poseOf(cur_odom_));
    moved_dist_ += std::hypot(m.x, m.y);
    moved_angle_ += std::fabs(m.theta);
    cur_odom_ = odom;
    if (check_motion && moved_dist_ <= 0.1 && moved_angle_ <= process_angle) return false;
    moved_dist_ = moved_angle_ = 0.0;
    pre_pose_ = cur_pose_;
    pre_scan_ = cur_scan_;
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

void LaserOdom::Process() {
    auto const t0 = Clock::now();
    bool coarse = CoarseMatch(cur_scan_.points);
    if (!coarse) {
        Init(laser_variety_, scans_, cur_scan_, cur_pose_, cur_odom_, frame_name_);
        log(common::LogLevel(2), "CoarseMatch fail, Reinit laser odom");
    } else {
        PerStepIcp();
        if (CloudIcp()) {
            cloud_fail_cnt_ = 0;
            if (std::hypot(odom_motion_.x, odom_motion_.y) >= params_->motion_update_dist ||
                std::fabs(odom_motion_.theta) >= params_->motion_update_angle) {
                auto const tu = Clock::now();
                for (auto const& s : scans_) UpdateTempMap(cur_pose_, s, s.location);
                UpdateLaserPoints(cloud_scan_, cur_pose_, scans_);
                update_ms_ = msSince(tu);
            }
        } else {
            int const n = cloud_fail_cnt_;
            cloud_fail_cnt_ = n + 1;
            if (n > 10) {
                Init(laser_variety_, scans_, cur_scan_, cur_pose_, cur_odom_, frame_name_);
                log(common::LogLevel(3), "Too many CloudIcp fails. Reinit laser odom");
            }
        }
    }
    lodom_ms_ = msSince(t0);
    std::ostringstream os;
    os << std::setprecision(3) << "LODOM takes: " << lodom_ms_ << " coarse: " << coarse_ms_
       << " per step: " << per_step_ms_ << " cloud: " << cloud_ms_ << " update: " << update_ms_
       << " pose: " << cur_pose_.x << " " << cur_pose_.y << " " << cur_pose_.theta << " odom:" << stateText(cur_odom_)
       << " odom_motion: " << odom_motion_.x << " " << odom_motion_.y << " " << odom_motion_.theta;
    log(common::LogLevel(1), os.str());
}

bool LaserOdom::CoarseMatch(std::vector<point<double>> const& points) {
    coarse_ok_ = false;
    coarse_rather_diff_ = false;
    coarse_select_ = 0;
    double const E = matchWeight2Map(temp_map_, transformFrame(points, cur_pose_), 2);
    weight_coarse_ = E;
    if (E >= params_->skip_coarse_weight) {
        coarse_ok_ = true;
        coarse_dist_diff_ = coarse_angle_diff_ = 0.0;
        std::ostringstream os;
        os << "Skip coarse match, weight_coarse: " << E;
        log(common::LogLevel(1), os.str());
        return true;
    }
    auto const t0 = Clock::now();
    curve_matcher_.SetFrame(&temp_map_, points, cur_pose_, pre_pose_, odom_motion_);
    bool initial_match = false;
    Pose motion = odom_motion_;
    double F = 0.0;
    Pose const R = curve_matcher_.GetResult(initial_match, coarse_ok_, F, motion);
    weight_coarse_ = F;
    double G = 0.0;
    coarse_angle_diff_ = std::fabs(wrap(motion.theta - odom_motion_.theta));
    Pose const C(cur_pose_.x, cur_pose_.y, R.theta);
    if (coarse_ok_) {
        if (!laser_variety_) {
            log(common::LogLevel(2), "CoarseMatch: cur laser not variety, select combination pose.");
            coarse_select_ = 2;
            cur_pose_ = C;
            coarse_dist_diff_ = 0.0;
        } else {
            coarse_dist_diff_ = std::hypot(motion.x - odom_motion_.x, motion.y - odom_motion_.y);
            coarse_rather_diff_ = coarse_dist_diff_ > params_->coarse_match_diff;
            G = matchWeight2Map(temp_map_, transformFrame(points, C), 2);
            CoarseSelection const sel = coarseSelect(E, F, G, coarse_rather_diff_, odom_hop_, coarse_dist_diff_);
            if (sel.hop_pick) log(common::LogLevel(2), "Odom hop. Select Coarse");
            coarse_select_ = sel.select;
            if (sel.select == 0) {
                weight_coarse_ = E;
            } else if (sel.select == 1) {
                weight_coarse_ = F;
                cur_pose_ = R;
            } else {
                weight_coarse_ = G;
                cur_pose_ = C;
            }
            if (sel.fail) {
                coarse_ok_ = false;
                log(common::LogLevel(3), "Coarse rather diff.");
            }
        }
        std::ostringstream os;
        os << std::setprecision(3) << "coarse diff: " << coarse_dist_diff_ << " " << coarse_angle_diff_ * kRadToDeg
           << "deg";
        log(common::LogLevel(1), os.str());
    }
    coarse_ms_ = msSince(t0);
    std::ostringstream os;
    os << "coarse select: " << coarse_select_ << std::setprecision(3) << " weight_all: " << E << " " << F << " " << G
       << " " << "initial match: " << (initial_match ? 1 : 0);
    log(common::LogLevel(1), os.str());
    return coarse_ok_;
}

bool LaserOdom::PerStepIcp() {
    auto const t0 = Clock::now();
    per_step_variety_ = per_step_ok_ = false;
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree;
    if (pre_scan_.icp_points.size() > 3) tree.reset(buildKDTree(pre_scan_.icp_points, &array));
    IcpLoc icp(pre_scan_.icp_points, pre_scan_.icp_normals, tree.get(), cur_scan_.icp_points, cur_scan_.icp_normals,
               absoluteDifference(cur_pose_, pre_pose_), 0.05, 4.0, 0.94);
    double const residual = icp.Fit();
    Pose const m = icp.pose_;
    per_step_inliers_ = icp.cur_inliers_;
    {
        std::ostringstream os;
        os << "per step motion: " << m.x << " " << m.y << " " << m.theta;
        log(common::LogLevel(1), os.str());
    }
    per_step_dist_diff_ = std::hypot(odom_motion_.x - m.x, odom_motion_.y - m.y);
    int const inliers = static_cast<int>(per_step_inliers_.size());
    if (!(per_step_dist_diff_ < 0.25 && inliers >= params_->min_inlier_cnt &&
          icp.inlier_ratio_ > params_->min_inlier_ratio && residual <= params_->max_residual)) {
        std::ostringstream os;
        os << "Discard per step icp. inliers: " << inliers << std::setprecision(2)
           << " inlier_ratio: " << icp.inlier_ratio_ << " residual: " << residual
           << " dist_diff: " << per_step_dist_diff_;
        log(common::LogLevel(0), os.str());
    } else {
        std::vector<double> hist, means;
        per_step_variety_ = inlierVariety(cur_scan_.icp_normals, per_step_inliers_, hist, means, 8);
        per_step_angle_diff_ = std::fabs(wrap(odom_motion_.theta - m.theta));
        {
            std::ostringstream os;
            os << std::setprecision(3) << "per step diff: " << per_step_dist_diff_
               << " deg: " << per_step_angle_diff_ * kRadToDeg;
            log(common::LogLevel(1), os.str());
        }
        per_step_large_diff_ = per_step_dist_diff_ > params_->icp_diff;
        if (per_step_variety_ && !per_step_large_diff_) {
            per_step_ok_ = true;
            cur_pose_ = absoluteSum(pre_pose_, m);
        } else if (!per_step_variety_ && (per_step_dist_diff_ > params_->max_dist_icp_diff ||
                                          per_step_angle_diff_ > params_->max_angle_icp_diff)) {
            log(common::LogLevel(2), "PerStepIcp failed: icp inlier laser not variety and diff is too large.");
        } else {
            per_step_ok_ = true;
            cur_pose_.theta = wrap(pre_pose_.theta + m.theta);
            log(common::LogLevel(1), "PerStepIcp: Only use icp angle.");
        }
    }
    per_step_ms_ = msSince(t0);
    return per_step_ok_;
}

bool LaserOdom::CloudIcp() {
    auto const t0 = Clock::now();
    cloud_variety_ = cloud_ok_ = false;
    cloud_scan_ = cur_scan_;
    if (laser_variety_)
        cloud_scan_.icp_points =
            FilterDynamicPoints(cur_pose_, cur_scan_.icp_points, cur_scan_.icp_normals, cloud_scan_.icp_normals);
    std::vector<point<double>> const world = transformFrame(cloud_scan_.icp_points, cur_pose_);
    std::vector<point<double>> selected_normals;
    std::vector<point<double>> const selected = DownSampleWithRange2D(selected_normals, world);
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree;
    if (selected.size() > 3) tree.reset(buildKDTree(selected, &array));
    IcpLoc icp(selected, selected_normals, tree.get(), cloud_scan_.icp_points, cloud_scan_.icp_normals, cur_pose_,
               0.05, 4.0, 0.94);
    double const residual = icp.Fit();
    Pose const P = icp.pose_;
    cloud_inliers_ = icp.cur_inliers_;
    {
        std::ostringstream os;
        os << "cloud_scan: " << cloud_scan_.icp_points.size() << " selected_ptc: " << selected.size()
           << " total_ptc: " << cloud_points_.size() << " pose:" << P.x << " " << P.y << " " << P.theta;
        log(common::LogLevel(1), os.str());
    }
    cloud_dist_diff_ = std::hypot(cur_pose_.x - P.x, cur_pose_.y - P.y);
    cloud_angle_diff_ = std::fabs(wrap(cur_pose_.theta - P.theta));
    int const inliers = static_cast<int>(cloud_inliers_.size());
    if (!(cloud_dist_diff_ < 0.25 && cloud_angle_diff_ < kCloudIcpDiffAngleThres && inliers >= params_->min_inlier_cnt &&
          icp.inlier_ratio_ > params_->min_inlier_ratio && residual <= params_->max_residual)) {
        std::ostringstream os;
        os << "Discard cloud icp. inliers: " << inliers << std::setprecision(2)
           << " inlier_ratio: " << icp.inlier_ratio_ << " residual: " << residual << " diff: " << cloud_dist_diff_
           << " " << cloud_angle_diff_ * kRadToDeg;
        log(common::LogLevel(2), os.str());
    } else {
        std::vector<double> hist, means;
        cloud_variety_ = inlierVariety(cloud_scan_.icp_normals, cloud_inliers_, hist, means, 8);
        {
            std::ostringstream os;
            os << std::setprecision(2) << "cloud diff: " << cloud_dist_diff_ << " deg:" << cloud_angle_diff_ * kRadToDeg;
            log(common::LogLevel(1), os.str());
        }
        cloud_large_diff_ = cloud_dist_diff_ > params_->icp_diff;
        if (cloud_variety_ && !cloud_large_diff_) {
            cloud_ok_ = true;
            cur_pose_ = P;
        } else if (!cloud_variety_ &&
                   (cloud_dist_diff_ > params_->max_dist_icp_diff || cloud_angle_diff_ > params_->max_angle_icp_diff)) {
            log(common::LogLevel(2), "CloudIcp failed: icp inlier laser not variety and diff is too large.");
        } else {
            cloud_ok_ = true;
            cur_pose_.theta = wrap(P.theta);
            log(common::LogLevel(1), "CloudIcp: Only use icp angle.");
        }
    }
    cloud_ms_ = msSince(t0);
    return cloud_ok_;
}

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

void LaserOdom::CvLocalTempMapViewer(CvViewerCompact& viewer, int wait, GridMap const& map, Pose const& pose,
                                     std::vector<point<double>> const& points,
                                     std::vector<point<double>> const& icp_points, std::string const& title,
                                     std::string const& window, bool video_only) {
    viewer.addMat(map, 0.99);
    viewer.addPoints(transformFrame(points, pose), 1, 255, 0, 0);
    viewer.addPoints(transformFrame(icp_points, pose), 1, 0, 0, 255);
    viewer.addPose(pose);
    viewer.flipud();
    viewer.addText(title, 10, 27, 1.0, 14);
    if (!video_only) viewer.show(wait, window);
}

void LaserOdom::Show(std::vector<point<double>> const& points, std::vector<point<double>> const& icp_points, int wait,
                     bool video_only) {
    static bool first_show = true;
    static std::string tmap_path;
    static CvViewerCompact temp_map_viewer;
    static Pose last_show_pose;
    if (!initialized_) return;
    if (first_show) {
        first_show = false;
        tmap_path = "../log/loc_debug/laser_odom" + createFilenameByTime() + ".avi";
        tryCreateDir(tmap_path.substr(0, tmap_path.rfind('/')), log_functions_);
        last_show_pose = cur_pose_;
    }
    if (std::hypot(cur_pose_.x - last_show_pose.x, cur_pose_.y - last_show_pose.y) < 0.005 &&
        std::fabs(cur_pose_.theta - last_show_pose.theta) < 0.005)
        return;
    last_show_pose = cur_pose_;
    std::string title = frame_name_;
    if (!laser_variety_) title += ", laser not vary!";
    CvLocalTempMapViewer(temp_map_viewer, wait, temp_map_, cur_pose_, points, icp_points, title, "LocalMap",
                         video_only);
    std::ostringstream l1, l2, l3;
    l1 << std::fixed << std::setprecision(2) << "coarse weight:" << weight_coarse_ << " select:" << coarse_select_
       << " diff:" << (coarse_rather_diff_ ? 1 : 0) << " " << coarse_dist_diff_ << " " << coarse_angle_diff_ * kRadToDeg;
    l2 << std::fixed << std::setprecision(2) << "p_step:" << (per_step_ok_ ? 1 : 0)
       << " inlier variety:" << (per_step_variety_ ? 1 : 0) << " inlier cnt:" << per_step_inliers_.size()
       << " diff:" << (per_step_large_diff_ ? 1 : 0) << " " << per_step_dist_diff_ << " "
       << per_step_angle_diff_ * kRadToDeg;
    l3 << std::fixed << std::setprecision(2) << "cloud:" << (cloud_ok_ ? 1 : 0)
       << " inlier variety:" << (cloud_variety_ ? 1 : 0) << " inlier cnt:" << cloud_inliers_.size()
       << " diff:" << (cloud_large_diff_ ? 1 : 0) << " " << cloud_dist_diff_ << " " << cloud_angle_diff_ * kRadToDeg;
    temp_map_viewer.addText(l1.str(), 5, 50, 1.2, 14);
    temp_map_viewer.addText(l2.str(), 5, 73, 1.2, 14);
    temp_map_viewer.addText(l3.str(), 5, 96, 1.2, 14);
    temp_map_viewer.writeToVideo(tmap_path);
}

YQ_ALGO_END
