// Monte-Carlo localization: pose optimisation against the map's points and vision weighting of the
// particles.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/coarse_match.h"
#include "algo/foundation/simple_icp.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_slam.h"

YQ_ALGO_FILTER_BEGIN

namespace {
using OptimizeClock = std::chrono::steady_clock;
double msSinceOptimize(OptimizeClock::time_point t0) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(OptimizeClock::now() - t0).count() / 1000);
}
}  // namespace

orientedpoint<double, double> fitAcrossOnly(orientedpoint<double, double> const& from,
                                            orientedpoint<double, double> const& fitted, double along) {
    point<double> const p = projectWithOrientedPoint(point<double>(from.x, from.y),
                                                     orientedpoint<double, double>(fitted.x, fitted.y, along));
    return orientedpoint<double, double>(p.x, p.y, fitted.theta);
}

orientedpoint<double, double> projectAcrossDominant(orientedpoint<double, double> const& prior,
                                                    orientedpoint<double, double> const& matched, double dominant) {
    double dir = dominant + M_PI / 2;
    if (dir > M_PI) dir = dominant - M_PI / 2;
    dir += matched.theta;
    return fitAcrossOnly(prior, matched, std::atan2(std::sin(dir), std::cos(dir)));
}

namespace {
// Sums of squared offsets of points from their mean, and the mean.
struct SecondMoments {
    double sxx{0.0}, syy{0.0}, sxy{0.0};
    double mx{0.0}, my{0.0};
    size_t n{0};
};

// The second moments of each of two sets of the points, `side` (0 or 1 for a point) telling which a point is in.
template <typename Side>
void secondMomentsBySide(std::vector<point<double>> const& points, Side side, SecondMoments (&out)[2]) {
    out[0] = out[1] = SecondMoments();
    for (auto const& p : points) {
        SecondMoments& m = out[side(p)];
        m.mx += p.x;
        m.my += p.y;
        ++m.n;
    }
    for (SecondMoments& m : out) {
        if (m.n == 0) continue;
        double const n = static_cast<double>(m.n);
        m.mx /= n;
        m.my /= n;
    }
    for (auto const& p : points) {
        SecondMoments& m = out[side(p)];
        m.sxx += (p.x - m.mx) * (p.x - m.mx);
        m.syy += (p.y - m.my) * (p.y - m.my);
        m.sxy += (p.x - m.mx) * (p.y - m.my);
    }
}

SecondMoments secondMoments(std::vector<point<double>> const& points) {
    SecondMoments m[2];
    secondMomentsBySide(
        points, [](point<double> const&) { return 0; }, m);
    return m[0];
}

PointSpread spreadOf(SecondMoments const& m) {
    PointSpread out;
    if (m.n < 2) return out;
    double const n = static_cast<double>(m.n);
    out.axis = 0.5 * std::atan2(2.0 * m.sxy, m.sxx - m.syy);
    // The eigenvalues of the points' second moments.
    double const mean = 0.5 * (m.sxx + m.syy) / n, half_gap = std::hypot(0.5 * (m.sxx - m.syy), m.sxy) / n;
    out.along = mean + half_gap;
    out.across = std::max(mean - half_gap, 0.0);
    return out;
}

// The mean squared offset of the points of `m` across the direction `axis`.
double acrossOf(SecondMoments const& m, double axis) {
    double const c = std::cos(axis), s = std::sin(axis);
    return (s * s * m.sxx - 2.0 * s * c * m.sxy + c * c * m.syy) / static_cast<double>(m.n);
}

// The mean squared offset of the points of `m` along the direction `axis`.
double alongOf(SecondMoments const& m, double axis) {
    double const c = std::cos(axis), s = std::sin(axis);
    return (c * c * m.sxx + 2.0 * s * c * m.sxy + s * s * m.syy) / static_cast<double>(m.n);
}
}  // namespace

PointSpread pointSpread(std::vector<point<double>> const& points) { return spreadOf(secondMoments(points)); }

bool onOneLine(PointSpread const& spread) {
    return spread.across <= kOneLineAcross * kOneLineAcross &&
           spread.along >= kOneLineAlong * kOneLineAlong * spread.across;
}

bool hasOpening(std::vector<double> along) {
    // Along an unbroken wall the spacing of a scan's returns grows smoothly with their distance from the lidar
    // (and evenly where only every n-th return is kept): a gap of kTwoLinesGap or more, twice as wide as the spacings
    // on both sides of it, is an opening (a run of missing returns too).
    std::sort(along.begin(), along.end());
    for (size_t k = 1; k + 2 < along.size(); ++k) {
        double const gap = along[k + 1] - along[k];
        if (gap >= kTwoLinesGap && along[k] - along[k - 1] < 0.5 * gap && along[k + 2] - along[k + 1] < 0.5 * gap)
            return true;
    }
    return false;
}

bool onOneUnbrokenLine(std::vector<point<double>> const& points, PointSpread const& spread) {
    if (!onOneLine(spread)) return false;
    double const c = std::cos(spread.axis), s = std::sin(spread.axis);
    std::vector<double> along;
    along.reserve(points.size());
    for (auto const& p : points) along.push_back(c * p.x + s * p.y);
    return !hasOpening(std::move(along));
}

bool onTwoParallelLines(std::vector<point<double>> const& points, PointSpread const& spread, double& axis) {
    if (points.size() < 4 || !std::isfinite(spread.axis) || !std::isfinite(spread.along)) return false;
    // Two lines lie on either side of the points' mean offset across them. The main axis of all the points leans off
    // the lines where more of one is seen than of the other, so the split is made again across the direction the two
    // sides of the last one share.
    double split_axis = spread.axis, last_across = 0.0;
    for (int pass = 0; pass < kTwoLinesPasses; ++pass) {
        double const c = std::cos(split_axis), s = std::sin(split_axis);
        double middle = 0.0;
        for (auto const& p : points) middle += c * p.y - s * p.x;
        middle /= static_cast<double>(points.size());
        auto sideOf = [&](point<double> const& p) { return c * p.y - s * p.x > middle ? 1 : 0; };
        SecondMoments sides[2];
        secondMomentsBySide(points, sideOf, sides);
        if (sides[0].n < 2 || sides[1].n < 2) return false;
        SecondMoments const& one = sides[0];
        SecondMoments const& other = sides[1];
        SecondMoments both;
        both.sxx = one.sxx + other.sxx;
        both.syy = one.syy + other.syy;
        both.sxy = one.sxy + other.sxy;
        both.n = one.n + other.n;
        PointSpread const common = spreadOf(both);
        double const most_across = std::max(acrossOf(one, common.axis), acrossOf(other, common.axis));
        if (!(most_across <= kOneLineAcross * kOneLineAcross &&
              common.along >= kOneLineAlong * kOneLineAlong * most_across)) {
            // Sides that come from two lines lie closer to them pass by pass, to within a fraction of a
            // millimetre after a pass or two on a lidar's scan; a split that does not halve their offsets
            // is one of points on no two lines.
            if (pass > 0 && !(most_across < 0.5 * last_across)) return false;
            last_across = most_across;
            split_axis = common.axis;
            continue;
        }
        // A few points off a line (a door frame, a pillar) hardly move the mean squares: no point may lie farther off.
        double const ca = std::cos(common.axis), sa = std::sin(common.axis);
        bool all_near = true;
        for (auto const& p : points) {
            SecondMoments const& side = sideOf(p) ? other : one;
            if (!(std::fabs(ca * (p.y - side.my) - sa * (p.x - side.mx)) <= kTwoLinesFarthest)) {
                all_near = false;
                break;
            }
        }
        if (!all_near) return false;
        // Each side is a line only where it too spreads along them kOneLineAlong times as far as across: the returns
        // of a post or of one spot across from a wall are none, and fix the position along it.
        for (SecondMoments const* side : {&one, &other}) {
            double const side_along = alongOf(*side, common.axis);
            if (!(side_along > 0.0 && side_along >= kOneLineAlong * kOneLineAlong * acrossOf(*side, common.axis)))
                return false;
        }
        // A wall's end in view (an opening in one of them, the next stretch of wall beyond it) fixes the position
        // along the lines: the fit is then taken whole.
        std::vector<double> along[2];
        for (auto const& p : points) along[sideOf(p)].push_back(ca * p.x + sa * p.y);
        for (auto& line : along)
            if (hasOpening(std::move(line))) return false;
        axis = common.axis;
        return true;
    }
    return false;
}

void MonteCarloLocalization::PoseOptimize(LaserFrameBuffer& frame, bool allow_skip) {
    double const a = frame.weight;
    if (allow_skip && params_->skip_pose_optimize < a) {
        log(common::debug, "skip pose optimize");
        return;
    }
    Pose const prior = frame.pose;
    auto const t0 = OptimizeClock::now();
    Pose m(0, 0, 0);
    double w = 0.0, dominant = 0.0;
    bool variety = false, diff = false, accepted = false;
    if (match_map_) {
        match_map_->Process(prior, frame.laser_frame.merge_scan, "");
        m = match_map_->result_pose_;
        variety = match_map_->variety_;
        dominant = match_map_->dominant_direction_;
        diff = conflict(m, prior, 0.15, 0.104719755119658);
        w = ComputePoseWeight(m);
        accepted = !diff && ((w > 0.6 && w > 0.9 * a) || (w > 0.5 && w > a));
        if (accepted && variety) {
            frame.pose = m;
            frame.weight = w;
        } else if (accepted) {
            frame.pose = projectAcrossDominant(prior, m, dominant);
            frame.weight = ComputePoseWeight(frame.pose);
        }
    } else {
        log(common::error, "match map failed!!! because the map not set!");
    }
    double const take = msSinceOptimize(t0);
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Prior pose:" << prior.x << " " << prior.y << " " << prior.theta << " weight:" << a
           << " Matched pose:" << m.x << " " << m.y << " " << m.theta << " weight:" << w << " take:" << take;
        log(common::debug, os.str());
    }
    if (logs(common::debug)) {
        std::ostringstream os2;
        os2 << (accepted ? "Using " : "Discarding ") << "map matching. inlier_variety:" << (variety ? 1 : 0)
            << " map_icp_diff:" << (diff ? 1 : 0) << " prime_normal:" << dominant;
        log(common::debug, os2.str());
    }
}

void MonteCarloLocalization::BuildPolishIndex() {
    polish_icp_.reset();
    if (!match_map_) return;
    auto const& map_points = match_map_->map_points_;
    size_t const n = map_points.shape()[0];
    if (n < 5) return;
    std::vector<point<double>> reference;
    reference.reserve(n);
    for (size_t i = 0; i < n; ++i) reference.emplace_back(map_points[i][0], map_points[i][1]);
    polish_icp_ = std::make_unique<SimpleIcp>();
    polish_icp_->build(reference, 0);
    // Every polish queries the same map: buckets answer its nearest points faster than the tree. Of 10 to 30 cm,
    // 20 cm buckets cost the frames of the two site logs least (the hall 2.4 % and the campus 0.5 % less than
    // 10 cm; two indoor logs 0.5 % more), and the index a quarter of the buckets.
    if (polish_icp_->icp) polish_icp_->icp->indexOnGrid(0.2);
    // A polish weighs each fitted pose on the map and never reads the fit's residual.
    if (polish_icp_->icp) polish_icp_->icp->residual_wanted = false;
}

bool polishStartsShareABasin(LaserOdomFrame const& odometry, orientedpoint<double, double> const& by_wheels,
                             orientedpoint<double, double> const& start) {
    return odometry.cloud_ok && odometry.cloud_variety &&
           !conflict(by_wheels, start, kPolishSameBasinMove, kPolishSameBasinTurn);
}

void MonteCarloLocalization::PolishPose() {
    auto const& scan = cur_frame_.laser_frame.merge_scan.points;
    if (!match_map_ || scan.size() < 2) return;
    // No map points to fit on (the matcher refused the map too).
    if (match_map_->map_points_.shape()[0] < 5) return;
    // Built with the map; here only when polish was turned on after the map was set.
    if (!polish_icp_) BuildPolishIndex();
    auto finite = [](Pose const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); };
    Pose const start = cur_frame_.pose;
    double const before = ComputePoseWeight(start);
    Pose best = start;
    double best_w = -1.0;
    // A scan on one unbroken straight line, or on two parallel ones (a bare corridor's walls), measures nothing along
    // them: each fit keeps its start's position along the lines.
    PointSpread const spread = pointSpread(scan);
    double axis = spread.axis;
    bool const one_line = onOneUnbrokenLine(scan, spread) || onTwoParallelLines(scan, spread, axis);
    // Pairs within 0.5 m at first (the argument is squared), narrowing as the fit settles.
    auto fitFrom = [&](Pose guess) {
        Pose const from = guess;
        polish_icp_->fit(scan, guess, 0.25);
        if (!finite(guess)) return;
        if (one_line) guess = fitAcrossOnly(from, guess, guess.theta + axis);
        double const w = ComputePoseWeight(guess);
        if (w > best_w) {
            best = guess;
            best_w = w;
        }
    };
    fitFrom(start);
    // A second start: the previous pose moved by the wheel odometry. In a corridor the laser odometry
    // can slide along the walls or, re-initialised after a failed match, lose a frame's travel, and a
    // fit from its pose converges on the wrong door; the wheels measure the travel along it to a few
    // centimetres. Only when the previous frame was tracked with no relocation since, and within 1 m
    // and 20 degrees of the filter's pose: farther off it is no alternative but another place. Where the
    // laser odometry matched the frame on a varied scan and the two starts lie close, the fits meet, and
    // the second is left out (on the freiburg-101 log most frames: half of the polish's cost there).
    if (polish_from_previous_) {
        Pose const odom(cur_frame_.odom.x, cur_frame_.odom.y, cur_frame_.odom.theta);
        Pose const prev_odom(prev_frame_.odom.x, prev_frame_.odom.y, prev_frame_.odom.theta);
        Pose const by_wheels = absoluteSum(prev_frame_.pose, absoluteDifference(odom, prev_odom));
        if (finite(by_wheels) && !conflict(by_wheels, start, 1.0, 20.0 * kDegToRad) &&
            !polishStartsShareABasin(cur_frame_.laser_odom_frame, by_wheels, start))
            fitFrom(by_wheels);
    }
    // The fit is taken whole, along a corridor too (bar a scan on one line or two parallel ones, above): a door frame
    // or any other feature the scan sees fixes it along the corridor. Where the laser odometry failed,
    // both starts carry the wheels' travel, a few centimetres short or long, and the fit on the map's walls and door
    // frames is the better estimate: keeping a start's position along the corridor there held the
    // pose up to 33 cm off the truth on a real log while the fit lay within 2 to 11 cm. Where the map
    // itself lies along the corridor from the truth the fit follows the map (20 cm on another log)
    // until the corridor's next feature.
    bool const taken = best_w >= before;
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Polish " << start << " weight " << before << " -> " << best << " weight " << best_w
           << (one_line ? " (across the scan's line only)" : "") << (taken ? ", taken" : ", kept");
        log(common::debug, os.str());
    }
    if (!taken) return;
    cur_frame_.pose = best;
    cur_frame_.weight = best_w;
}

bool MonteCarloLocalization::visionLocalization(long const& stamp) {
    if (!topcam_localizer_) return false;
    auto const t0 = OptimizeClock::now();
    size_t const n = particle_set_.size();
    // A: the line weights, B: the vision weights, in the order the visual localizer fills them.
    std::vector<double> A(n, 0.0), B(n, 0.0);
    auto const t1 = OptimizeClock::now();
    std::vector<se::SE2> poses(n);
    for (size_t i = 0; i < n; ++i) poses[i] = se::SE2(particle_set_[i].x, particle_set_[i].y, particle_set_[i].theta);
    se::SE2 const current(cur_frame_.pose.x, cur_frame_.pose.y, cur_frame_.pose.theta);
    try {
        topcam_localizer_->computeGlimpseWeight(stamp, A, B, poses, current);
    } catch (std::exception const&) {
        log(common::error, "Vision localization failed");
        return false;
    }
    // A provider that resized the lists must not make the weights disagree with the particles.
    A.resize(n, 0.0);
    B.resize(n, 0.0);
    double const amax = n ? *std::max_element(A.begin(), A.end()) : 0.0;
    double asum = 0.0;
    for (double v : A) asum += v;
    double const amean = n ? asum / static_cast<double>(n) : 0.0;
    line_max_weight_ = amax;
    {
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "Line max weight: " << amax << ". Line mean weight: " << amean
               << ". Line time: " << msSinceOptimize(t1) << ". PtcCnt: " << n;
            log(common::debug, os.str());
        }
    }
    bool result = false;
    if ((amax > 0.2 && amean > 0.05) || (amax > 0.4 && amean > 0.01)) {
        log(common::info, "Vision localization works");
        PFResample(A, false, 9);
        result = true;
    } else if (n > 0) {
        double const tb = *std::max_element(B.begin(), B.end());
        double bsum = 0.0;
        for (double v : B) bsum += v;
        double const ub = bsum / static_cast<double>(n);
        if ((tb > 0.6 && ub > 0.05) || (tb > 0.8 && ub > 0.01)) {
            log(common::info, "Vision lines works");
            PFResample(B, false, 9);
        }
    }
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Vision compute time: " << msSinceOptimize(t0) << ", line work " << (line_work_ ? 1 : 0);
        log(common::debug, os.str());
    }
    return result;
}

YQ_ALGO_FILTER_END
