// The curve-move matcher of the laser odometry: a narrow pass around the predicted motion, and a wide
// pass only when the narrow one does not reach the acceptance score.
#include <algorithm>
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

// scorePose's mean with the pose's cosine and sine given (a search level keeps them per heading): the
// cells by the nearest-cell rule, each positive value summed in scan order.
//
// With a bound (>= 0) on the cell values and a score to beat (> 0), the scoring stops once the sum so far
// plus the bound for every point still to read stays below the score to beat, with a margin of 1e-9 of
// it: the full mean could then not exceed it (the rounding of at most 100,000 further additions and of
// the quotient stays far inside the margin), and -1 is returned.
double curveMoveScore(GridMap const& map, PointList const& scan, RobotPose const& pose, double c, double s,
                      double bound = -1.0, double beat = 0.0) {
    size_t const n = scan.size();
    bool const cut = bound >= 0.0 && bound < 1e300 && beat > 1e-6 && n < 100000;
    double const need = beat * static_cast<double>(n) * (1.0 - 1e-9);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        point<double> const& p = scan[i];
        double const wx = pose.x + c * p.x - s * p.y;
        double const wy = pose.y + s * p.x + c * p.y;
        int const col = nearestCell(wx, map.originX, map.resolution);
        int const row = nearestCell(wy, map.originY, map.resolution);
        if (cellInside(col, row, map.width, map.height)) {
            double const v = map.cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
            if (v > 0.0) sum += v;
        }
        if (cut && (i & 7) == 7 && sum + static_cast<double>(n - 1 - i) * bound < need) return -1.0;
    }
    return sum / static_cast<double>(n);
}

// The products of a heading's cosine and sine with the scan's points, as curveMoveScore forms them: every
// candidate of a search level at that heading reuses them.
struct CurveMoveTurn {
    std::vector<double> cx, sy, sx, cy;
};

void curveMoveTurn(PointList const& scan, double c, double s, CurveMoveTurn& t) {
    size_t const n = scan.size();
    t.cx.resize(n);
    t.sy.resize(n);
    t.sx.resize(n);
    t.cy.resize(n);
    for (size_t i = 0; i < n; ++i) {
        t.cx[i] = c * scan[i].x;
        t.sy[i] = s * scan[i].y;
        t.sx[i] = s * scan[i].x;
        t.cy[i] = c * scan[i].y;
    }
}

// curveMoveScore at the pose (x, y) and the heading of `t`: the same sums, products and quotients per
// point ((x + c px) - s py, (y + s px) + c py, then (w - origin) / resolution), so the same cells, their
// values added in scan order, and the same early stop after every eighth point. Two points at a time
// share the vector unit up to their cells.
double curveMoveScoreTurned(GridMap const& map, CurveMoveTurn const& t, double x, double y, double bound, double beat) {
    size_t const n = t.cx.size();
    bool const cut = bound >= 0.0 && bound < 1e300 && beat > 1e-6 && n < 100000;
    double const need = beat * static_cast<double>(n) * (1.0 - 1e-9);
    double sum = 0.0;
    size_t i = 0;
    auto const add = [&](int col, int row) {
        if (cellInside(col, row, map.width, map.height)) {
            double const v = map.cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
            if (v > 0.0) sum += v;
        }
    };
#if defined(__SSE2__)
    __m128d const vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
    __m128d const ox = _mm_set1_pd(map.originX), oy = _mm_set1_pd(map.originY);
    __m128d const res = _mm_set1_pd(map.resolution);
    for (; i + 2 <= n; i += 2) {
        __m128d const wx = _mm_sub_pd(_mm_add_pd(vx, _mm_loadu_pd(&t.cx[i])), _mm_loadu_pd(&t.sy[i]));
        __m128d const wy = _mm_add_pd(_mm_add_pd(vy, _mm_loadu_pd(&t.sx[i])), _mm_loadu_pd(&t.cy[i]));
        __m128i const cols = roundedCellPair(_mm_div_pd(_mm_sub_pd(wx, ox), res));
        __m128i const rows = roundedCellPair(_mm_div_pd(_mm_sub_pd(wy, oy), res));
        add(_mm_cvtsi128_si32(cols), _mm_cvtsi128_si32(rows));
        add(_mm_cvtsi128_si32(_mm_shuffle_epi32(cols, 1)), _mm_cvtsi128_si32(_mm_shuffle_epi32(rows, 1)));
        // i is even: of the pair, only the second point can be an eighth one.
        if (cut && ((i + 1) & 7) == 7 && sum + static_cast<double>(n - 2 - i) * bound < need) return -1.0;
    }
#endif
    for (; i < n; ++i) {
        double const wx = x + t.cx[i] - t.sy[i];
        double const wy = y + t.sx[i] + t.cy[i];
        add(nearestCell(wx, map.originX, map.resolution), nearestCell(wy, map.originY, map.resolution));
        if (cut && (i & 7) == 7 && sum + static_cast<double>(n - 1 - i) * bound < need) return -1.0;
    }
    return sum / static_cast<double>(n);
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
    return curveMoveScore(*map_, scan_, pose, std::cos(pose.theta), std::sin(pose.theta));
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
    // Candidate (ia, jf, kl): its motion and pose.
    auto place = [&](int ia, int jf, int kl, RobotPose& cand, RobotPose& pose) {
        double const a = ia * astep;
        cand = RobotPose(m.x + jf * fstep, m.y + kl * lstep, normalize(m.theta + a));
        pose = RobotPose(base_pose_.x + cb * cand.x - sb * cand.y, base_pose_.y + sb * cand.x + cb * cand.y,
                         normalize(base_pose_.theta + cand.theta));
    };
    // With a cell bound, candidates that cannot win are not scored to the end. The winner is the first
    // candidate of the highest score, and the search stops after the first heading whose best so far
    // exceeds the stop score. The centre candidate is searched too (at heading 0), so the highest score
    // is at least the centre's, or above the stop score when the search stops earlier: a candidate
    // below the lesser of the two is neither the winner nor decides the stop, and is given up as one
    // below the best so far is.
    double floor_score = 0.0;
    if (cell_bound_ >= 0.0) {
        RobotPose cand, pose;
        place(0, 0, 0, cand, pose);
        floor_score = curveMoveScore(*map_, scan_, pose, std::cos(pose.theta), std::sin(pose.theta));
        if (!driver_) floor_score = std::min(floor_score, stop_score);
        if (!(floor_score > 0.0)) floor_score = 0.0;
    }
    CurveMoveTurn turn;
    for (int ia = -na; ia <= na; ++ia) {
        // Every candidate of this heading has the same pose heading: its cosine and sine, and their
        // products with the scan's points, taken once.
        RobotPose cand, pose;
        place(ia, 0, 0, cand, pose);
        curveMoveTurn(scan_, std::cos(pose.theta), std::sin(pose.theta), turn);
        for (int jf = -nf; jf <= nf; ++jf) {
            for (int kl = -nl; kl <= nl; ++kl) {
                place(ia, jf, kl, cand, pose);
                double const s =
                    curveMoveScoreTurned(*map_, turn, pose.x, pose.y, cell_bound_, std::max(best, floor_score));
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
