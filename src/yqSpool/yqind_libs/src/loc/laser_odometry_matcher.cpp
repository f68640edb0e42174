// The curve-move matcher of the laser odometry: a narrow pass around the predicted motion, and a wide
// pass only when the narrow one does not reach the acceptance score.
#include <cmath>
#include <iostream>

#include "loc/laser_odometry.h"
#include "loc/slam/points_filter.h"

namespace yqind_libs {

namespace {

constexpr double kCurveMoveAccept = 0.4;

std::vector<double> curveMoveLevel(double fstep, double frange, double lstep, double lrange, double astep_deg,
                                   double arange_deg) {
    return {fstep, frange, lstep, lrange, deg2rad(astep_deg), deg2rad(arange_deg)};
}

// Number of whole steps inside a half-range; a tiny tolerance lets 0.32 / 0.08 count as 4.
int curveMoveSteps(double step, double half_range) {
    if (!(step > 0.0) || !(half_range >= 0.0)) return 0;
    return static_cast<int>(std::floor(half_range / step + 1e-9));
}

}  // namespace

scanMatchingWithCurveMove::scanMatchingWithCurveMove(LaserOdomProfile profile)
    : driver_(profile == LaserOdomProfile::Driver) {
    if (driver_) {
        wide_params_ = {curveMoveLevel(0.05, 0.4, 0.1, 0.2, 3.0, 15.0),
                        curveMoveLevel(0.025, 0.1, 0.015, 0.06, 0.5, 3.0)};
        narrow_params_ = {curveMoveLevel(0.02, 0.08, 0.02, 0.04, 2.0, 8.0),
                          curveMoveLevel(0.025, 0.1, 0.01, 0.02, 0.5, 3.0)};
    } else {
        wide_params_ = {curveMoveLevel(0.1, 0.8, 0.1, 0.4, 3.0, 60.0),
                        curveMoveLevel(0.025, 0.1, 0.015, 0.06, 0.5, 3.0)};
        narrow_params_ = {curveMoveLevel(0.08, 0.32, 0.02, 0.04, 2.0, 12.0),
                          curveMoveLevel(0.025, 0.1, 0.01, 0.02, 0.5, 3.0)};
    }
    stop_scores_ = {0.8, 0.9};
}

void scanMatchingWithCurveMove::setParams(std::vector<std::vector<double>> const& match_param) {
    if (match_param.empty()) return;
    if (match_param.size() != 2 || match_param[0].size() != 6) {
        std::cout << "Error size of match_param" << std::endl;
        return;
    }
    wide_params_ = match_param;
}

void scanMatchingWithCurveMove::setFrame(GridMap const* map, PointList const& scan, RobotPose const& predicted,
                                         RobotPose const& base, RobotPose const& motion, double isolation) {
    map_ = map;
    scan_ = isolation > 0.0 ? isolatedPointsReject(scan, isolation) : scan;
    best_pose_ = predicted;
    base_pose_ = base;
    motion_ = motion;
    process();
}

void scanMatchingWithCurveMove::process() {
    odom_match_ok_ = false;
    success_ = false;
    score_ = scanMatching(narrow_params_, false);
    if (score_ >= kCurveMoveAccept) {
        odom_match_ok_ = true;
        success_ = true;
        return;
    }
    score_ = scanMatching(wide_params_, true);
    success_ = score_ >= kCurveMoveAccept;
}

double scanMatchingWithCurveMove::scanMatching(std::vector<std::vector<double>> const& levels, bool wide) {
    double score = 0.0;
    for (size_t i = 0; i < levels.size(); ++i) {
        auto const& l = levels[i];
        if (l.size() < 6) continue;
        level_ = static_cast<int>(i);
        double const stop = i < stop_scores_.size() ? stop_scores_[i] : 1.0;
        score = bruteForceSearch(l[0], l[1], l[2], l[3], l[4], l[5], stop, wide);
    }
    return score;
}

double scanMatchingWithCurveMove::scorePose(RobotPose const& pose) const {
    if (map_ == nullptr || scan_.empty()) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double sum = 0.0;
    for (auto const& p : scan_) {
        double const wx = pose.x + c * p.x - s * p.y;
        double const wy = pose.y + s * p.x + c * p.y;
        int const col = nearestCell(wx, map_->originX, map_->resolution);
        int const row = nearestCell(wy, map_->originY, map_->resolution);
        if (!cellInside(col, row, map_->width, map_->height)) continue;
        double const v = map_->cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
        if (v > 0.0) sum += v;
    }
    return sum / static_cast<double>(scan_.size());
}

double scanMatchingWithCurveMove::bruteForceSearch(double fstep, double frange, double lstep, double lrange,
                                                   double astep, double arange, double stop_score, bool wide) {
    if (arange < 0.0) return 0.0;
    // An empty scan has no score (the quotient of nothing): nothing can win.
    if (scan_.empty() || map_ == nullptr) return 0.0;
    double best = driver_ ? 0.0 : (wide ? 0.1 : 0.4);
    RobotPose const m = motion_;
    int const na = curveMoveSteps(astep, arange), nf = curveMoveSteps(fstep, frange),
              nl = curveMoveSteps(lstep, lrange);
    bool won = false;
    RobotPose win_pose, win_motion;
    double const cb = std::cos(base_pose_.theta), sb = std::sin(base_pose_.theta);
    // Every candidate of one heading turns the scan by the same angle: the products of scorePose's
    // rotation are taken once per heading, and each candidate adds its position to them in scorePose's
    // order (the same sums, cells and score).
    std::size_t const np = scan_.size();
    std::vector<double> cx(np), sy(np), sx(np), cy(np);
    double const ox = map_->originX, oy = map_->originY, res = map_->resolution;
    int const width = map_->width, height = map_->height;
    auto score_turned = [&](RobotPose const& pose) {
        double sum = 0.0;
        for (std::size_t i = 0; i < np; ++i) {
            double const wx = pose.x + cx[i] - sy[i];
            double const wy = pose.y + sx[i] + cy[i];
            int const col = nearestCell(wx, ox, res);
            int const row = nearestCell(wy, oy, res);
            if (!cellInside(col, row, width, height)) continue;
            double const v = map_->cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
            if (v > 0.0) sum += v;
        }
        return sum / static_cast<double>(np);
    };
    for (int ia = -na; ia <= na; ++ia) {
        double const a = ia * astep;
        {
            RobotPose const turned(0.0, 0.0, normalize(base_pose_.theta + normalize(m.theta + a)));
            double const c = std::cos(turned.theta), s = std::sin(turned.theta);
            for (std::size_t i = 0; i < np; ++i) {
                cx[i] = c * scan_[i].x;
                sy[i] = s * scan_[i].y;
                sx[i] = s * scan_[i].x;
                cy[i] = c * scan_[i].y;
            }
        }
        for (int jf = -nf; jf <= nf; ++jf) {
            for (int kl = -nl; kl <= nl; ++kl) {
                RobotPose cand(m.x + jf * fstep, m.y + kl * lstep, normalize(m.theta + a));
                RobotPose pose(base_pose_.x + cb * cand.x - sb * cand.y, base_pose_.y + sb * cand.x + cb * cand.y,
                               normalize(base_pose_.theta + cand.theta));
                double const s = score_turned(pose);
                if (s > best) {
                    best = s;
                    won = true;
                    win_pose = pose;
                    win_motion = cand;
                }
            }
        }
        if (!driver_ && best > stop_score) break;
    }
    if (!won) return 0.0;
    best_pose_ = win_pose;
    motion_ = win_motion;
    return best;
}

RobotPose scanMatchingWithCurveMove::getResult(bool& odom_match_ok, bool& success, double& score,
                                               RobotPose& motion) const {
    odom_match_ok = odom_match_ok_;
    success = success_;
    score = score_;
    motion = motion_;
    return best_pose_;
}

}  // namespace yqind_libs
