#include "algo/localization/match2map.h"

#include <cmath>

#include <Eigen/Dense>

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/distance_limit.h"
#include "algo/foundation/file_funtions.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/icp_loc.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_BEGIN

orientedpoint<double, double> inversePose(orientedpoint<double, double> const& p) {
    double const c = std::cos(p.theta), s = std::sin(p.theta);
    return orientedpoint<double, double>(-p.x * c - p.y * s, p.x * s - p.y * c,
                                         std::atan2(std::sin(-p.theta), std::cos(-p.theta)));
}

MatchMap::MatchMap(GridMapProb const& map, GridMapTrust const& trust) : map_(&map), trust_(&trust) {}

MatchMap::~MatchMap() { delete tree_; }

void MatchMap::Process(Pose const& prior, MergeScan const& scan, std::string const& name) {
    name_ = name;
    scan_points_ = scan.icp_points;
    scan_normals_ = scan.icp_normals;
    SelectMapPoints(prior);
    result_pose_ = prior;
    inlier_ratio_ = 0.0;
    variety_ = false;
    residual_ = 100.0;
    matched_scan_cnt_ = 0;
    matched_ = false;
    if (static_cast<int>(selected_map_points_.size()) < min_count_) return;
    inverse_pose_ = inversePose(prior);
    FitStep(inverse_pose_);
    // Further steps (fit_steps_ > 1): the pairs chosen again from the refined pose and fitted again,
    // until a step moves the pose less than 1 mm and 0.06 degrees; a selection too small to fit keeps
    // the pairs and the pose of the step before. One step from a prior 10 to 20 cm off (1 to 2 m
    // between frames with noisy odometry) pairs only the points within the 10 cm gate and corrects
    // part of the offset; a second step, paired from the corrected pose, finishes it in the directions
    // the pairs fix well (FitConstrainedStep): along a corridor it would slide the pose.
    for (int step = 1; step < fit_steps_; ++step) {
        Pose const at = inversePose(inverse_pose_);
        std::vector<point<double>> kept_points;
        std::vector<int> kept_index;
        kept_points.swap(selected_map_points_);
        kept_index.swap(selected_scan_index_);
        SelectMapPoints(at);
        if (static_cast<int>(selected_map_points_.size()) < min_count_) {
            selected_map_points_.swap(kept_points);
            selected_scan_index_.swap(kept_index);
            break;
        }
        FitConstrainedStep(inverse_pose_);
        Pose const now = inversePose(inverse_pose_);
        double const turn = std::fabs(std::atan2(std::sin(now.theta - at.theta), std::cos(now.theta - at.theta)));
        if (std::hypot(now.x - at.x, now.y - at.y) < 0.001 && turn < 0.001) break;
    }
    CaculateResidual(inverse_pose_);
    if (!(matched_scan_cnt_ >= min_count_ && inlier_pair_cnt_ > min_count_ && inlier_ratio_ > min_inlier_ratio_ &&
          residual_ <= max_residual_))
        return;
    result_pose_ = inversePose(inverse_pose_);
    variety_ = CaculateInlierVariety(dominant_direction_);
    matched_ = true;
}

void MatchMap::SelectMapPoints(Pose const& pose) {
    selected_map_points_.clear();
    selected_scan_index_.clear();
    if (tree_ == nullptr) return;  // no map points: nothing can be selected
    selected_map_points_.reserve(scan_points_.size() * 3);
    selected_scan_index_.reserve(scan_points_.size() * 3);
    GridMapProb const& m = *map_;
    GridMapTrust const& t = *trust_;
    if (m.resolution <= 0.0) return;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    std::vector<float> q(2);
    KDTreeResultVector res;
    for (size_t i = 0; i < scan_points_.size(); ++i) {
        double const x = pose.x + c * scan_points_[i].x - s * scan_points_[i].y;
        double const y = pose.y + s * scan_points_[i].x + c * scan_points_[i].y;
        int const col = gridIndex(x, m.origin.x, m.resolution);
        int const row = gridIndex(y, m.origin.y, m.resolution);
        if (!(row > 0 && col > 0 && row < m.height && col < m.width)) continue;
        if (!t.inMap(row, col) || t.cells[row][col] / 100.0 <= trust_thres_) continue;
        if (m.cells[row][col] / 255.0 <= occupied_thres_) continue;
        q[0] = static_cast<float>(x);
        q[1] = static_cast<float>(y);
        res.clear();
        tree_->n_nearest(q, neighbours_, res);
        for (auto const& r : res) {
            if (r.squared_distance > neighbour_gate_) continue;
            selected_map_points_.emplace_back(map_points_[r.index][0], map_points_[r.index][1]);
            selected_scan_index_.push_back(static_cast<int>(i));
        }
    }
}

namespace {

// Normal equations of the linearised point-to-line step at `pose` over the selected pairs: unknowns a
// small rotation d about the scan frame's origin and a translation (tx, ty). `radius2` gets the mean
// squared distance of the moved map points from that origin (0 without pairs).
void normalEquations(std::vector<point<double>> const& map_pts, std::vector<int> const& scan_index,
                     std::vector<point<double>> const& scan_pts, std::vector<point<double>> const& normals,
                     orientedpoint<double, double> const& pose, double n[9], double r[3], double& radius2) {
    for (int i = 0; i < 9; ++i) n[i] = 0.0;
    r[0] = r[1] = r[2] = 0.0;
    radius2 = 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t k = 0; k < map_pts.size(); ++k) {
        point<double> const& q = map_pts[k];
        int const si = scan_index[k];
        point<double> const& sp = scan_pts[si];
        point<double> const& m = normals[si];
        double const ex = pose.x + q.x * c - q.y * s;
        double const ey = pose.y + q.x * s + q.y * c;
        double const a[3] = {m.y * ex - m.x * ey, m.x, m.y};
        double const b = m.x * (sp.x - ex) + m.y * (sp.y - ey);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) n[i * 3 + j] += a[i] * a[j];
            r[i] += a[i] * b;
        }
        radius2 += ex * ex + ey * ey;
    }
    if (!map_pts.empty()) radius2 /= static_cast<double>(map_pts.size());
}

}  // namespace

void MatchMap::FitStep(Pose& pose) {
    double n[9], r[3], radius2 = 0.0;
    normalEquations(selected_map_points_, selected_scan_index_, scan_points_, scan_normals_, pose, n, r, radius2);
    if (selected_map_points_.empty()) return;
    double x[3];
    if (!solveNormal3(n, r, x, 1e-20)) return;
    applyLinearCorrection(x[0], x[1], x[2], pose);
}

void MatchMap::FitConstrainedStep(Pose& pose) {
    double n[9], r[3], radius2 = 0.0;
    normalEquations(selected_map_points_, selected_scan_index_, scan_points_, scan_normals_, pose, n, r, radius2);
    if (selected_map_points_.empty() || !(radius2 > 0.0)) return;
    // The rotation as the arc it moves points at the scan's mean radius, so that all three unknowns are
    // lengths and the eigenvalues compare.
    double const len = std::sqrt(radius2);
    double const scale[3] = {1.0 / len, 1.0, 1.0};
    Eigen::Matrix3d nm;
    Eigen::Vector3d rv;
    for (int i = 0; i < 3; ++i) {
        rv(i) = r[i] * scale[i];
        for (int j = 0; j < 3; ++j) nm(i, j) = n[i * 3 + j] * scale[i] * scale[j];
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> const eig(nm);
    if (eig.info() != Eigen::Success) return;
    Eigen::Vector3d const lambda = eig.eigenvalues();  // ascending
    double const top = lambda(2);
    if (!(top > 0.0)) return;
    // Only the directions the pairs fix well: along a corridor the pairs hardly constrain the position,
    // and a step there follows noise and the re-paired points rather than the map.
    Eigen::Vector3d xs = Eigen::Vector3d::Zero();
    for (int i = 0; i < 3; ++i) {
        if (!(lambda(i) > 0.0) || lambda(i) < condition_ratio_ * top) continue;
        Eigen::Vector3d const v = eig.eigenvectors().col(i);
        xs += (v.dot(rv) / lambda(i)) * v;
    }
    applyLinearCorrection(xs(0) * scale[0], xs(1), xs(2), pose);
}

void MatchMap::CaculateResidual(Pose const& pose) {
    matched_flags_.assign(scan_points_.size(), 0);
    inlier_pairs_.clear();
    inlier_pairs_.reserve(selected_map_points_.size());
    inlier_pair_cnt_ = 0;
    matched_scan_cnt_ = 0;
    double sum = 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    DistanceLimit const gate(pair_gate_);  // std::hypot(dx, dy) > pair_gate_
    for (size_t k = 0; k < selected_map_points_.size(); ++k) {
        point<double> const& q = selected_map_points_[k];
        int const si = selected_scan_index_[k];
        point<double> const& sp = scan_points_[si];
        point<double> const& m = scan_normals_[si];
        double const ex = pose.x + q.x * c - q.y * s;
        double const ey = pose.y + q.x * s + q.y * c;
        if (gate.exceededBy(ex - sp.x, ey - sp.y)) continue;
        if (matched_flags_[si] == 0) {
            matched_flags_[si] = 1;
            ++matched_scan_cnt_;
        }
        sum += std::fabs((sp.x - ex) * m.x + (sp.y - ey) * m.y);
        inlier_pairs_.push_back(static_cast<int>(k));
        ++inlier_pair_cnt_;
    }
    if (inlier_pair_cnt_ == 0) {
        inlier_ratio_ = 0.0;
        residual_ = 100.0;
        return;
    }
    inlier_ratio_ = scan_points_.empty() ? 0.0 : static_cast<double>(matched_scan_cnt_) / scan_points_.size();
    residual_ = sum / inlier_pair_cnt_;
}

bool MatchMap::CaculateInlierVariety(double& dominant) {
    std::vector<point<double>> normals;
    for (size_t i = 0; i < matched_flags_.size() && i < scan_normals_.size(); ++i)
        if (matched_flags_[i]) normals.push_back(scan_normals_[i]);
    std::vector<double> const hist = normalHistogram(normals, dominant, 0.087266462599715);
    return scanVarietyHistogram(hist, 10);
}

void MatchMap::ShowResult(int wait, bool no_show, bool save) {
    static CvPlotCompact cv_plot;
    cv_plot.clear();
    std::vector<point<double>> moved;
    moved.reserve(selected_map_points_.size());
    double const c = std::cos(inverse_pose_.theta), s = std::sin(inverse_pose_.theta);
    for (auto const& q : selected_map_points_)
        moved.emplace_back(inverse_pose_.x + q.x * c - q.y * s, inverse_pose_.y + q.x * s + q.y * c);
    std::string folder, file;
    if (save) {
        static std::string const path = "../log/loc_debug/MatchMap/";
        static bool first_come = true;
        if (first_come) {
            first_come = false;
            tryCreateDir(path, common::CommonLogFunctions{});
        }
        int h = 0, m = 0, sec = 0, ms = 0;
        string2time(name_, h, m, sec, ms);
        folder = path;
        file = std::to_string(h) + "-" + std::to_string(m) + "-" + std::to_string(sec) + "-" + std::to_string(ms) +
               (matched_ ? ".png" : "_fail.png");
    }
    cv_plot.plotIcpResults(scan_points_, moved, Pose(), inlier_pairs_, folder, file);
    if (!no_show) cv_plot.show(wait, "MatchMap");
}

YQ_ALGO_END
