// Bezier planning: curve sampling, fixed shapes, ratio search and route planning; straight paths,
// density resampling and the nearest-track search. The fitted planner is in bezier_plan_fit.cpp.
#include "algo/navigation/bezier_plan.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

YQ_ALGO_BEGIN
namespace bezier_plan {

namespace {

constexpr double kBezierPi = 3.14159265358979323846;
// Slightly below 5, 85 and 95 degrees: the decimals the shapes were tuned with.
constexpr double kLaneChangeLimit = 0.087266462599715;
constexpr double kTurnLower = 1.483529864195155;
constexpr double kTurnUpper = 1.658062789394585;

// Into (-pi, pi]: whole turns removed first, then single turns.
double normalizeBezierAngle(double a) {
    double const turn = 2.0 * kBezierPi;
    // Removing the whole turns in one go keeps the loops below to a step or so; a huge angle would
    // otherwise take very many. For example 4.0 becomes -2.283, and -pi becomes pi.
    if (std::fabs(a) > turn) a -= turn * std::trunc(a / turn);
    while (a > kBezierPi) a -= turn;
    while (a <= -kBezierPi) a += turn;
    return a;
}

// The result's heading is 0 because control points shape a curve by x and y alone. A negative d
// gives a point behind the pose.
Pose bezierAhead(Pose const& p, double d) {
    return Pose(p.x + d * std::cos(p.theta), p.y + d * std::sin(p.theta), 0.0);
}

stPathTracks freshBezierTrack(double x, double y, double heading, double curvature) {
    stPathTracks track;
    track.x = x;
    track.y = y;
    track.theta = heading;
    track.curvature = curvature;
    return track;
}

// One line on standard output for a step the planners cannot sample with.
bool bezierStepUsable(char const* planner, double step) {
    // NaN fails this comparison too and is reported like a step of 0.
    if (step > 0.0) return true;
    std::cout << planner << ": step " << step << " is not greater than 0, nothing planned" << std::endl;
    return false;
}

// bezierStepUsable and PlanInputUsable together, for a planner given its start and end.
bool bezierInputUsable(char const* planner, Pose const& start, Pose const& end, double step) {
    // The order matters: PlanInputUsable divides by the step, so the step has to be known positive
    // first.
    return bezierStepUsable(planner, step) && PlanInputUsable(planner, start, end, step);
}

// bezierStepUsable and PlanInputUsable together, for a planner given its control list.
bool bezierControlsUsable(char const* planner, PoseList const& ctrl, double step) {
    if (!bezierStepUsable(planner, step)) return false;
    // The inner control points need their own check, since PlanInputUsable sees just the first and
    // last entries. Those two must also have finite headings.
    for (auto const& c : ctrl) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) {
            std::cout << planner << ": a control point is not finite (" << c.x << ", " << c.y << "), nothing planned"
                      << std::endl;
            return false;
        }
    }
    // front() and back() need a list that is not empty; both callers check the exact size before
    // coming here.
    return PlanInputUsable(planner, ctrl.front(), ctrl.back(), step);
}

void printBezierControls(char const* label, PoseList const& ctrl) {
    std::cout << label << " ";
    for (int i = 1; i <= 4; ++i) {
        Pose const& c = ctrl.at(i);
        std::cout << c.x << " " << c.y << " " << c.theta << (i < 4 ? " " : "");
    }
    std::cout << std::endl;
}

struct CubicSample {
    double x, y, heading, curvature;
};

// Evaluates the Bernstein form and its two derivatives directly. For (0,0), (1,0), (2,1), (3,1) at
// t = 0.5 the point is (1.5, 0.5), the first derivative (3, 1.5) and the second (0, 0): heading
// 0.464 and curvature 0, the middle of an S.
CubicSample cubicBezierAt(Pose const& p0, Pose const& p1, Pose const& p2, Pose const& p3, double t) {
    double const s = 1.0 - t;
    CubicSample out{};
    out.x = s * s * s * p0.x + 3.0 * s * s * t * p1.x + 3.0 * s * t * t * p2.x + t * t * t * p3.x;
    out.y = s * s * s * p0.y + 3.0 * s * s * t * p1.y + 3.0 * s * t * t * p2.y + t * t * t * p3.y;
    double const dx = 3.0 * (s * s * (p1.x - p0.x) + 2.0 * s * t * (p2.x - p1.x) + t * t * (p3.x - p2.x));
    double const dy = 3.0 * (s * s * (p1.y - p0.y) + 2.0 * s * t * (p2.y - p1.y) + t * t * (p3.y - p2.y));
    double const ddx = 6.0 * (s * (p2.x - 2.0 * p1.x + p0.x) + t * (p3.x - 2.0 * p2.x + p1.x));
    double const ddy = 6.0 * (s * (p2.y - 2.0 * p1.y + p0.y) + t * (p3.y - 2.0 * p2.y + p1.y));
    out.heading = std::atan2(dy, dx);
    double const speed2 = dx * dx + dy * dy;
    // Dividing by the cube of the speed takes out how fast t runs along the curve, leaving pure
    // geometry.
    out.curvature = (dx * ddy - dy * ddx) / std::pow(speed2, 1.5);
    return out;
}

}  // namespace

bool PlanInputUsable(char const* planner, Pose const& start, Pose const& end, double step) {
    bool const finite = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(start.theta) &&
                        std::isfinite(end.x) && std::isfinite(end.y) && std::isfinite(end.theta);
    if (!finite) {
        std::cout << planner << ": start (" << start.x << ", " << start.y << ", " << start.theta << ") or end ("
                  << end.x << ", " << end.y << ", " << end.theta << ") is not finite, nothing planned" << std::endl;
        return false;
    }
    double const tracks = std::hypot(end.x - start.x, end.y - start.y) / step;
    // Written so that a NaN or infinite quotient is refused as well. The bound also lets the
    // planners cast distance / step to an integer without overflow: 30000 m at 0.02 m would be 1.5
    // million tracks and stops here.
    if (!(tracks <= kBezierMaxTracks)) {
        std::cout << planner << ": " << tracks << " tracks of " << step << " m asked, more than " << kBezierMaxTracks
                  << ", nothing planned" << std::endl;
        return false;
    }
    return true;
}

void KMatch(Pose const& start, Pose const& end, double const& step, double& h, double& k) {
    if (!bezierInputUsable("KMatch", start, end, step)) return;
    double const dist = std::hypot(end.x - start.x, end.y - start.y);
    double const f = step / dist;
    double best = std::numeric_limits<double>::max();
    // The end heading turned round, so that p2 lies behind the end and the cubic arrives along the
    // end's heading.
    Pose const back(0.0, 0.0, end.theta + kBezierPi);
    for (int hi = 0; hi < 12; ++hi) {
        double const hr = 0.2 + 0.05 * hi;
        for (int ki = 0; ki < 12; ++ki) {
            double const kr = 0.2 + 0.05 * ki;
            Pose const p1 = bezierAhead(start, dist * hr);
            Pose const p2(end.x + dist * kr * std::cos(back.theta), end.y + dist * kr * std::sin(back.theta), 0.0);
            // Both start values lie outside (-pi, pi], so the first heading change replaces both.
            // With fewer than two samples nothing replaces them: every candidate scores -20 and
            // the first, 0.2 and 0.2, stays.
            double largest = -10.0;
            double smallest = 10.0;
            double prevX = start.x;
            double prevY = start.y;
            double prevHeading = 0.0;
            for (double t = f; t <= 1.0; t += f) {
                CubicSample const b = cubicBezierAt(start, p1, p2, end, t);
                double const chord = std::atan2(b.y - prevY, b.x - prevX);
                // The first chord has no predecessor to compare with; it just sets the heading
                // that the next change is measured from.
                if (std::fabs(t - f) < 1e-4) {
                    prevHeading = chord;
                } else {
                    // Without the wrap, a chord going from 3.1 to -3.1 would count as a turn of
                    // -6.2 instead of 0.083 and spoil the score.
                    double const diff = normalizeBezierAngle(chord - prevHeading);
                    if (diff > largest) largest = diff;
                    if (diff < smallest) smallest = diff;
                    prevHeading = chord;
                }
                prevX = b.x;
                prevY = b.y;
            }
            // The spread between the sharpest left and right changes: a curve that turns by the
            // same amount at each sample scores 0, however much it turns in all.
            double const score = largest - smallest;
            if (score < best) {
                best = score;
                h = hr;
                k = kr;
            }
        }
    }
}

bool FixedModePlan(Pose const& start, Pose const& end, PoseList& ctrl) {
    double const dx = end.x - start.x;
    double const dy = end.y - start.y;
    // The end as seen from the start: `lon` is the distance ahead, `lat` the distance to the left.
    // A start at the origin heading pi/2 with the end at (-2, 3) gives lon = 3 and lat = 2.
    double const lon = dx * std::cos(start.theta) + dy * std::sin(start.theta);
    double const lat = dy * std::cos(start.theta) - dx * std::sin(start.theta);
    double const delta = normalizeBezierAngle(start.theta - end.theta);
    auto behind = [&end](double d) { return bezierAhead(end, -d); };

    // Distances scale with the length ahead: for lon = 4 the points lie 1 and 2 m ahead of the
    // start and 2 and 1 m behind the end. With equal headings the two inner points are then level
    // halfway along, apart by the sideways offset alone.
    if (std::fabs(delta) < kLaneChangeLimit) {
        double const l = std::fabs(lon);
        ctrl.at(1) = bezierAhead(start, 0.25 * l);
        ctrl.at(2) = bezierAhead(start, 0.5 * l);
        ctrl.at(3) = behind(0.5 * l);
        ctrl.at(4) = behind(0.25 * l);
        printBezierControls("变道 ", ctrl);
        return true;
    }
    // Adding pi maps opposite headings to about 0, so the same limit serves here. The shape is
    // scaled by the sideways distance, as there is next to no distance ahead to scale by.
    if (std::fabs(normalizeBezierAngle(delta + kBezierPi)) < kLaneChangeLimit && std::fabs(lon) < 0.1 &&
        std::fabs(lat) > 0.3) {
        double const w = std::fabs(lat);
        ctrl.at(1) = bezierAhead(start, 0.25 * w);
        ctrl.at(2) = bezierAhead(start, 0.75 * w);
        ctrl.at(3) = behind(0.5 * w);
        ctrl.at(4) = behind(0.25 * w);
        printBezierControls("掉头 ", ctrl);
        return true;
    }
    // The start's side scales with `lon`, the end's with `lat`. For an exact left turn from (0, 0)
    // heading 0 to (3, 2), the points are (1.5, 0), (3, 0), (3, 1) and (3, 1.5); the second is the
    // corner where the two heading lines cross.
    if (std::fabs(delta) > kTurnLower && std::fabs(delta) < kTurnUpper && std::fabs(lon) > 0.1 &&
        std::fabs(lat) > 0.1) {
        ctrl.at(1) = bezierAhead(start, 0.5 * std::fabs(lon));
        ctrl.at(2) = bezierAhead(start, std::fabs(lon));
        ctrl.at(3) = behind(0.5 * std::fabs(lat));
        ctrl.at(4) = behind(0.25 * std::fabs(lat));
        printBezierControls("转弯 ", ctrl);
        return true;
    }
    return false;
}

double DoBezierFiveOrder(PoseList const& ctrl, Path& path, double const& step) {
    // Must come before bezierControlsUsable, which reads the first and last entries.
    if (ctrl.size() != 6) return 0.0;
    if (!bezierControlsUsable("DoBezierFiveOrder", ctrl, step)) return 0.0;
    path.clear();
    Pose const& c0 = ctrl[0];
    Pose const& c5 = ctrl[5];
    double const dist = std::hypot(c5.x - c0.x, c5.y - c0.y);
    // Truncated, and then spread evenly over t: a distance of 1.0 with a step of 0.3 gives n = 3
    // and t = 1/3, 2/3, 1. The count follows the straight distance, so on a bending curve the
    // tracks can lie further apart than the step.
    auto const n = static_cast<uint32_t>(dist / step);
    if (n > 1) {
        path.reserve(n);
        double length = 0.0;
        double prevX = c0.x;
        double prevY = c0.y;
        Pose pose;
        double kappa = 0.0;
        // Starting at 1 leaves the start pose out of the path, and i = n gives t of exactly 1, so
        // the last track is the curve's end.
        for (uint32_t i = 1; i <= n; ++i) {
            OneBezierFiveOrder(ctrl, static_cast<double>(i) / n, pose, kappa);
            path.push_back(freshBezierTrack(pose.x, pose.y, pose.theta, kappa));
            // The length is the sum of the chords, the first one measured from the start point
            // although that is not a track.
            length += std::hypot(pose.x - prevX, pose.y - prevY);
            prevX = pose.x;
            prevY = pose.y;
        }
        return length;
    }
    path.push_back(freshBezierTrack(c5.x, c5.y, std::atan2(c5.y - ctrl[4].y, c5.x - ctrl[4].x), 0.0));
    return dist;
}

double DoBezierThreeOrder(PoseList const& ctrl, Path& path, double const& step) {
    if (ctrl.size() != 4) return 0.0;
    if (!bezierControlsUsable("DoBezierThreeOrder", ctrl, step)) return 0.0;
    path.clear();
    Pose const& c0 = ctrl[0];
    Pose const& c3 = ctrl[3];
    double const dist = std::hypot(c3.x - c0.x, c3.y - c0.y);
    auto const n = static_cast<uint32_t>(dist / step);
    if (n > 1) {
        path.reserve(n);
        double length = 0.0;
        double prevX = c0.x;
        double prevY = c0.y;
        for (uint32_t i = 1; i <= n; ++i) {
            CubicSample const b = cubicBezierAt(c0, ctrl[1], ctrl[2], c3, static_cast<double>(i) / n);
            path.push_back(freshBezierTrack(b.x, b.y, b.heading, b.curvature));
            length += std::hypot(b.x - prevX, b.y - prevY);
            prevX = b.x;
            prevY = b.y;
        }
        return length;
    }
    // At t = 1 the cubic's derivative points from C2 to C3, so this lone track has the heading a
    // sampled curve would end with.
    path.push_back(freshBezierTrack(c3.x, c3.y, std::atan2(c3.y - ctrl[2].y, c3.x - ctrl[2].x), 0.0));
    return 0.0;
}

double DoBezierPlanRCS(Pose const& start, Pose const& end, Path& path, double const& step) {
    if (!bezierInputUsable("DoBezierPlanRCS", start, end, step)) return 0.0;
    // Six entries are needed throughout: FixedModePlan sets 1 to 4 with range checks, and
    // DoBezierFiveOrder accepts no other size.
    PoseList ctrl(6, Pose(0.0, 0.0, 0.0));
    ctrl[0] = start;
    ctrl[5] = end;
    double const dist = std::hypot(end.x - start.x, end.y - start.y);
    if (step > dist) {
        path.push_back(freshBezierTrack(end.x, end.y, end.theta, 0.0));
        return dist;
    }
    if (!FixedModePlan(start, end, ctrl)) {
        // These ratios stand if KMatch refuses its input or takes no candidate.
        double h = 0.4;
        double k = 0.4;
        // Twice the step halves the samples in a search that walks 144 candidate curves.
        KMatch(start, end, 2.0 * step, h, k);
        std::cout << h / 3.0 << " " << 1.3 * h << " " << 1.3 * k << " " << k / 3.0 << std::endl;
        double const ce = std::cos(end.theta + kBezierPi);
        double const se = std::sin(end.theta + kBezierPi);
        // The cubic's two ratios are spread over four quintic points: with h = 0.6 and a distance
        // of 10, the start's points lie 2 and 7.8 ahead. The end's two mirror this with k, along
        // the reversed heading.
        ctrl[1] = bezierAhead(start, h / 3.0 * dist);
        ctrl[2] = bezierAhead(start, 1.3 * h * dist);
        ctrl[3] = Pose(end.x + 1.3 * k * dist * ce, end.y + 1.3 * k * dist * se, 0.0);
        ctrl[4] = Pose(end.x + k / 3.0 * dist * ce, end.y + k / 3.0 * dist * se, 0.0);
        printBezierControls("其它 ", ctrl);
    }
    return DoBezierFiveOrder(ctrl, path, step);
}

double DoNavPlan(Pose const& start, Pose const& end, double const& heading, Path& path, double const& step) {
    // The end is checked with the `heading` argument in place of its own, which this planner does
    // not use.
    if (!bezierInputUsable("DoNavPlan", start, Pose(end.x, end.y, heading), step)) return 0.0;
    path.clear();
    double const ch = std::cos(heading);
    double const sh = std::sin(heading);
    // The start's signed position on the line, measured from the end: negative when the start lies
    // behind the end, positive when the end has to be reached by moving against the heading.
    double const lon = (start.x - end.x) * ch + (start.y - end.y) * sh;
    double const reach = std::fabs(lon);
    // Rounded up, so the first track is at most one step from the start's projection: a reach of
    // 1.0 at step 0.3 gives 4 tracks, at 0.9, 0.6, 0.3 and 0 from the end.
    auto const count = static_cast<long>(std::ceil(reach / step));
    if (count < 1) {
        path.push_back(freshBezierTrack(end.x, end.y, heading, 0.0));
        return reach;
    }
    double const l = lon >= 0.0 ? step : -step;
    double const wrapped = std::atan2(sh, ch);
    PoseList poses;
    // The reservation covers every pose added below, so the reference `p` into the list stays
    // valid while it grows.
    poses.reserve(count);
    poses.emplace_back(end.x, end.y, heading);
    for (long i = 1; i < count; ++i) {
        Pose const& p = poses.back();
        poses.emplace_back(p.x + l * std::cos(p.theta), p.y + l * std::sin(p.theta), wrapped);
    }
    path.reserve(count);
    // The poses were laid from the end outwards; reading them backwards gives driving order with
    // the end last.
    for (auto it = poses.rbegin(); it != poses.rend(); ++it)
        path.push_back(freshBezierTrack(it->x, it->y, it->theta, 0.0));
    return reach;
}

double DoNavPlan(Pose const& start, Pose const& end, Path& path, double const& step) {
    double const dx = end.x - start.x;
    double const dy = end.y - start.y;
    // atan2 of two zeros would give heading 0, so coinciding poses take the end's heading instead.
    double const heading = (std::fabs(dx) < 1e-8 && std::fabs(dy) < 1e-8) ? end.theta : std::atan2(dy, dx);
    return DoNavPlan(start, end, heading, path, step);
}

void ResetPathDensity(Path& path, double const& step) {
    if (path.empty()) return;
    Path kept;
    kept.reserve(path.size());
    // Starts above ordinary steps so that the first track is kept. With a step of 10 or more,
    // tracks are skipped until the distance run has passed the step.
    double accumulated = 10.0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (step < accumulated) {
            kept.push_back(path[i]);
            accumulated = 0.0;
        }
        // Added after the test, so the check for track i sees the distance up to track i - 1.
        // Tracks 0.1 apart with a step of 0.25 keep entries 0, 4, 7 and 10.
        if (i > 0) accumulated += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    }
    // The result always ends with the input's end: it replaces the last kept track, or stands alone
    // when nothing was kept before it.
    if (kept.empty()) {
        kept.push_back(path.back());
    } else {
        kept.back() = path.back();
    }
    path.swap(kept);
}

namespace {

template <typename Entry>
void nearestEntryOf(Pose const& pose, Pose& nearest, int& index, double& distance, std::vector<Entry> const& list) {
    double best = 100.0;
    int bestIndex = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        double const d = std::hypot(list[i].x - pose.x, list[i].y - pose.y);
        if (d < best) {
            best = d;
            bestIndex = static_cast<int>(i);
        }
    }
    // The range-checked access is what turns an empty list into an exception, before any output
    // has been written.
    auto const& e = list.at(bestIndex);
    nearest = Pose(e.x, e.y, e.theta);
    index = bestIndex;
    distance = best;
}

// [first, last) of the 12-entry window from `start`; a start beyond the list leaves no valid window.
template <typename Entry>
std::vector<Entry> nearWindowOf(std::vector<Entry> const& list, int start, int& first) {
    int const size = static_cast<int>(list.size());
    first = start > 0 ? start : 0;
    // With 30 entries, start 5 covers 5 to 16, start 25 covers 25 to 29, start -3 covers 0 to 8
    // and start -13 covers them all.
    int const last = start < -12 ? size : (start + 12 < size ? start + 12 : size);
    // A start equal to the size passes with an empty window, which the two callers then handle in
    // their own ways.
    if (last < first) throw std::length_error("GetNearPose: window start beyond the list");
    return std::vector<Entry>(list.begin() + first, list.begin() + last);
}

}  // namespace

void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, PoseList const& poses) {
    nearestEntryOf(pose, nearest, index, distance, poses);
}

void GetNearPose(Pose const& pose, Pose& nearest, PoseList const& poses) {
    int index = 0;
    double distance = 0.0;
    GetNearPose(pose, nearest, index, distance, poses);
}

void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, Path const& path) {
    // Handled here because the shared search raises an exception on an empty list.
    if (path.empty()) {
        nearest = pose;
        index = 0;
        distance = 0.0;
        return;
    }
    nearestEntryOf(pose, nearest, index, distance, path);
}

void GetNearPose(Pose const& pose, Pose& nearest, Path const& path) {
    int index = 0;
    double distance = 0.0;
    GetNearPose(pose, nearest, index, distance, path);
}

void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, PoseList const& poses, int start) {
    int first = 0;
    PoseList const window = nearWindowOf(poses, start, first);
    GetNearPose(pose, nearest, index, distance, window);
    // The search counts from the window's first entry, so the offset is added back: hit 3 in a
    // window from 5 is entry 8.
    index += first;
}

void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, Path const& path, int start) {
    int first = 0;
    Path const window = nearWindowOf(path, start, first);
    GetNearPose(pose, nearest, index, distance, window);
    index += first;
}

}  // namespace bezier_plan
YQ_ALGO_END
