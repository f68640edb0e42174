#pragma once
// Path planning between two poses: Bezier curves whose end tangents follow the two headings (fixed
// lane-change, U-turn and turn shapes, a searched shape otherwise, or control distances fitted by least
// squares), straight paths that end at a goal pose, resampling of a path to a minimum spacing, and the
// search for the path entry nearest to a pose.
//
// A path is a list of tracks in driving order: the last track is the end pose and the start pose is
// never a track. Every track is built from a fresh stPathTracks; a planner sets x, y, heading and
// curvature only (curvature in 1/m, positive where the path turns left).
//
// Units: metres and radians; headings need not be normalised on input. The planners keep no state and
// are reentrant. Their only outputs besides the path are diagnostic lines on standard output.
//
// The curve templates and CtrlDist2CtrlList serve double and the automatic-differentiation number of
// the fit from one body; they reach the control list with range checks, so a list shorter than the
// entries they touch raises std::out_of_range.

#include <cmath>
#include <cstddef>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"
#include "yqCommon/stPathTracks.h"

YQ_ALGO_BEGIN

// The point, heading (of the first derivative) and signed curvature of the quintic Bezier curve of the
// six control entries at t in [0, 1]. Only x and y of the entries shape the curve.
template <typename T>
void OneBezierFiveOrder(std::vector<orientedpoint<T, T>> const& ctrl, T const& t, orientedpoint<T, T>& pose,
                        T& curvature) {
    using std::atan2;
    using std::sqrt;
    T const s = T(1.0) - t;
    T const s2 = s * s;
    T const s3 = s2 * s;
    T const s4 = s3 * s;
    T const t2 = t * t;
    T const t3 = t2 * t;
    T const t4 = t3 * t;
    auto const& c0 = ctrl.at(0);
    auto const& c1 = ctrl.at(1);
    auto const& c2 = ctrl.at(2);
    auto const& c3 = ctrl.at(3);
    auto const& c4 = ctrl.at(4);
    auto const& c5 = ctrl.at(5);

    T const b0 = s4 * s;
    T const b1 = 5.0 * s4 * t;
    T const b2 = 10.0 * s3 * t2;
    T const b3 = 10.0 * s2 * t3;
    T const b4 = 5.0 * s * t4;
    T const b5 = t4 * t;
    pose.x = b0 * c0.x + b1 * c1.x + b2 * c2.x + b3 * c3.x + b4 * c4.x + b5 * c5.x;
    pose.y = b0 * c0.y + b1 * c1.y + b2 * c2.y + b3 * c3.y + b4 * c4.y + b5 * c5.y;

    // First derivative: 5 times the quartic over the differences of neighbouring entries.
    T const q0 = s4;
    T const q1 = 4.0 * s3 * t;
    T const q2 = 6.0 * s2 * t2;
    T const q3 = 4.0 * s * t3;
    T const q4 = t4;
    T const dx =
        5.0 * (q0 * (c1.x - c0.x) + q1 * (c2.x - c1.x) + q2 * (c3.x - c2.x) + q3 * (c4.x - c3.x) + q4 * (c5.x - c4.x));
    T const dy =
        5.0 * (q0 * (c1.y - c0.y) + q1 * (c2.y - c1.y) + q2 * (c3.y - c2.y) + q3 * (c4.y - c3.y) + q4 * (c5.y - c4.y));
    // Second derivative: 20 times the cubic over the second differences.
    T const r0 = s3;
    T const r1 = 3.0 * s2 * t;
    T const r2 = 3.0 * s * t2;
    T const r3 = t3;
    T const ddx = 20.0 * (r0 * (c2.x - 2.0 * c1.x + c0.x) + r1 * (c3.x - 2.0 * c2.x + c1.x) +
                          r2 * (c4.x - 2.0 * c3.x + c2.x) + r3 * (c5.x - 2.0 * c4.x + c3.x));
    T const ddy = 20.0 * (r0 * (c2.y - 2.0 * c1.y + c0.y) + r1 * (c3.y - 2.0 * c2.y + c1.y) +
                          r2 * (c4.y - 2.0 * c3.y + c2.y) + r3 * (c5.y - 2.0 * c4.y + c3.y));
    pose.theta = atan2(dy, dx);
    T const speed2 = dx * dx + dy * dy;
    curvature = (dx * ddy - dy * ddx) / (speed2 * sqrt(speed2));
}

// Fills entries 0..5 of ctrl from the start pose S, the end pose E and the four control distances:
// C0 = S, C1 = S + d0 uS, C2 = S + d1 uS (heading S.theta), C3 = E - d2 uE, C4 = E - d3 uE (heading
// E.theta), C5 = E, with u the unit heading vector of a pose.
template <typename T>
void CtrlDist2CtrlList(orientedpoint<T, T> const& start, orientedpoint<T, T> const& end, T const* dist,
                       std::vector<orientedpoint<T, T>>& ctrl) {
    using std::cos;
    using std::sin;
    T const cs = cos(start.theta);
    T const ss = sin(start.theta);
    T const ce = cos(end.theta);
    T const se = sin(end.theta);
    ctrl.at(0) = start;
    ctrl.at(1) = orientedpoint<T, T>(start.x + dist[0] * cs, start.y + dist[0] * ss, start.theta);
    ctrl.at(2) = orientedpoint<T, T>(start.x + dist[1] * cs, start.y + dist[1] * ss, start.theta);
    ctrl.at(3) = orientedpoint<T, T>(end.x - dist[2] * ce, end.y - dist[2] * se, end.theta);
    ctrl.at(4) = orientedpoint<T, T>(end.x - dist[3] * ce, end.y - dist[3] * se, end.theta);
    ctrl.at(5) = end;
}

// The residual of the control-distance fit: the squared curvature at the start plus the sum of the
// squared changes of curvature between samples every 0.02 m of start-to-end chord (n = 50 * chord,
// truncated). A chord under 0.02 m has no interval: only the start curvature counts.
struct CostFunctor {
    CostFunctor(orientedpoint<double, double> const& start, orientedpoint<double, double> const& end)
        : sx(start.x), sy(start.y), stheta(start.theta), ex(end.x), ey(end.y), etheta(end.theta) {}

    template <typename T>
    bool operator()(T const* dist, T* residual) const {
        std::vector<orientedpoint<T, T>> ctrl(6);
        orientedpoint<T, T> const start{T(sx), T(sy), T(stheta)};
        orientedpoint<T, T> const end{T(ex), T(ey), T(etheta)};
        CtrlDist2CtrlList(start, end, dist, ctrl);
        int const n = static_cast<int>(std::hypot(ex - sx, ey - sy) * 50.0);
        T previous(0.0);
        T sum(0.0);
        orientedpoint<T, T> pose;
        for (int i = 0; i <= n; ++i) {
            T const t(n > 0 ? static_cast<double>(i) / n : 0.0);
            T kappa(0.0);
            OneBezierFiveOrder(ctrl, t, pose, kappa);
            T const change = kappa - previous;
            sum += change * change;
            previous = kappa;
        }
        residual[0] = sum;
        return true;
    }

    double sx, sy, stheta;
    double ex, ey, etheta;
};

namespace bezier_plan {

using Pose = orientedpoint<double, double>;
using PoseList = std::vector<Pose>;
using Path = std::vector<stPathTracks>;

// The start ratio h and end ratio k (each 0.2, 0.25 ... 0.75) of the cubic from start to end whose
// chord heading turns most evenly, sampled every step / distance of the parameter; on equal scores the
// first candidate (smaller h, then smaller k) stays. The outputs are written only when a candidate is
// taken; a step that is not greater than 0 leaves them untouched (one line on standard output).
void KMatch(Pose const& start, Pose const& end, double const& step, double& h, double& k);

// Sets entries 1..4 of ctrl (heading 0) for the first fixed shape that applies, lane change (headings
// within 5 degrees), U-turn (opposite headings, end under 0.1 m ahead and over 0.3 m aside) or turn
// (85 to 95 degrees, end over 0.1 m ahead and aside), prints one line and returns true; false when none
// applies. Entries 0 and 5 are not touched. A list shorter than 5 entries raises std::out_of_range.
bool FixedModePlan(Pose const& start, Pose const& end, PoseList& ctrl);

// The most tracks a planner lays: a million (20 km at 2 cm), far beyond any robot's path.
constexpr double kBezierMaxTracks = 1e6;

// Whether a planner takes the poses and step (step > 0 checked by the caller): both poses finite and at
// most kBezierMaxTracks steps apart. Otherwise one line naming the planner and the input, and false;
// every planner below then returns 0 and leaves the path untouched.
bool PlanInputUsable(char const* planner, Pose const& start, Pose const& end, double step);

// Samples the quintic of the 6-entry control list every `step` of start-to-end distance D into path
// (replaced) and returns the sampled length. Under two steps the path is one track at the end, headed
// from C4 to C5, and the result is D. A list of another size, or a step not greater than 0, gives 0 and
// leaves the path untouched.
double DoBezierFiveOrder(PoseList const& ctrl, Path& path, double const& step);

// The same for the cubic of a 4-entry list; under two steps the one track is headed from C2 to C3 and
// the result is 0.
double DoBezierThreeOrder(PoseList const& ctrl, Path& path, double const& step);

// Plans from start to end: closer than one step, one track at the end is appended to whatever path
// holds and the result is the distance; otherwise path becomes the sampled quintic of the fixed shape
// or, when none applies, of the ratio search, and the result is its length. A step not greater than 0
// gives 0 and leaves the path untouched.
double DoBezierPlanRCS(Pose const& start, Pose const& end, Path& path, double const& step);

// Plans with control distances fitted by the least-squares solver (bounded to [0.01, D]), printing the
// solver's report; the solver's outcome is not judged. Below 0.02 m of start-to-end distance the fit
// is skipped and the starting distances (0.25, 0.5, 0.5, 0.25 times D) are kept. A step not greater
// than 0 gives 0 and leaves the path untouched.
double DoBezierPlan(Pose const& start, Pose const& end, Path& path, double const& step);

// A straight path (replaced) along the line through end with the given heading, one track every step
// from within one step of start's projection onto the line up to end itself (heading `heading`).
// Returns the distance of start from end along the line; sideways offsets are ignored. A step not
// greater than 0 gives 0 and leaves the path untouched.
double DoNavPlan(Pose const& start, Pose const& end, double const& heading, Path& path, double const& step);
// The same along the direction from start to end (end's heading when the two coincide).
double DoNavPlan(Pose const& start, Pose const& end, Path& path, double const& step);

// Thins path in place to tracks spaced by more than step along the path, always ending with the input's
// last track. An empty path stays empty; when no track is taken before the end, the last track alone.
void ResetPathDensity(Path& path, double const& step);

// Nearest entry by x and y (strictly closer replaces, so ties keep the earlier entry), searched within
// 100 m: when nothing is closer, index 0, its pose and the distance 100. An empty pose list raises
// std::out_of_range; an empty path gives the query pose, index 0 and distance 0.
void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, PoseList const& poses);
void GetNearPose(Pose const& pose, Pose& nearest, PoseList const& poses);
void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, Path const& path);
void GetNearPose(Pose const& pose, Pose& nearest, Path const& path);
// Windowed forms: entries max(start, 0) up to min(start + 12, size), the whole list for a start below
// -12; the index counts from the list's start. An empty window raises std::out_of_range on a pose list
// and gives the query pose, index max(start, 0) and distance 0 on a path; a start beyond the size
// raises std::length_error.
void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, PoseList const& poses, int start);
void GetNearPose(Pose const& pose, Pose& nearest, int& index, double& distance, Path const& path, int start);

}  // namespace bezier_plan

YQ_ALGO_END
