/*
 * Measures, samples, cuts and trims robot paths, treating a path as straight segments between
 * nodes. The measuring functions accumulate segment lengths from node 0 and leave the path alone.
 * navPathUpdate and the two eatPathNode forms edit its front as the robot moves: the first pulls
 * node 0 to the robot's place on the route, the others drop node 0 once node 1 is close enough,
 * sharing eatStepsShared and differing in their thresholds.
 */
#include "nav/path_utils.h"

#include <algorithm>
#include <cmath>

namespace yqind_libs {

namespace {

double nodeGap(RobotState const& a, RobotState const& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Coincident nodes give heading 0, the value of atan2(0, 0).
double nodeHeading(RobotState const& from, RobotState const& to) { return std::atan2(to.y - from.y, to.x - from.x); }

point<double> nodePoint(RobotState const& s) { return point<double>(s.x, s.y); }

// The first node j in 1 .. n-2 whose cumulative length reaches dist, else the last node; n >= 2.
int nodeAtDistance(RobotPath const& path, double dist) {
    int const n = static_cast<int>(path.size());
    double sum = 0.0;
    int j = 1;
    // With nodes 1 m apart and dist 1.5, the sum reaches 2 at j = 2. Node 0 is never returned, so
    // callers can take a heading from it to the result.
    while (j + 1 < n) {
        sum += nodeGap(path[j - 1], path[j]);
        if (sum >= dist) return j;
        ++j;
    }
    return n - 1;
}

// s advanced by `step` metres along `heading`, carrying heading as theta and `speedOf`'s speeds.
RobotState advancedState(RobotState const& s, double heading, double step, RobotState const& speedOf) {
    return RobotState(s.x + step * std::cos(heading), s.y + step * std::sin(heading), heading, speedOf.vx, speedOf.vy,
                      speedOf.w);
}

double clampUpperThenLower(double v, double lower, double upper) {
    if (v > upper) v = upper;
    if (v < lower) v = lower;
    return v;
}

// The steps both forms share, with their speed threshold and the clamp used without a base. Returns
// whether node 0 was removed; re-anchors node 0 at the robot when it is past the eat distance but not
// within 0.4 m of node 0.
bool eatStepsShared(RobotPath& path, double base, bool& eaten, RobotState const& cur, double vThres, double lower,
                    double upper) {
    // Reads path[2], so callers must make sure of three nodes. Once navPathUpdate has put node 0
    // at the robot's projection, d01 is the route left to node 1.
    double const d01 = nodeGap(path[0], path[1]);
    double const turn = std::fabs(normalize(nodeHeading(path[1], path[2]) - cur.theta));
    // A 90 degree turn gives a factor of 1, no turn gives 0.9, and sharp turns stop at 1.02.
    double const k = std::min(std::max(std::pow(std::tan(turn / 2.0), 0.4), 0.9), 1.02);
    point<double> const c = nodePoint(cur);
    point<double> const p = projectivePoint2Line(nodePoint(path[0]), nodePoint(path[1]), c);
    point<double> const p2 = projectivePoint2Line(nodePoint(path[0]), nodePoint(path[1]), nodePoint(path[2]));
    double const dist2route = std::hypot(c.x - p.x, c.y - p.y);
    // Same side of the route as the next turn: the robot may eat earlier.
    double const side = (path[2].x - p2.x) * (c.x - p.x) + (path[2].y - p2.y) * (c.y - p.y);
    double add = side >= 0.0 ? -0.8 * dist2route : 0.8 * dist2route;
    // Only a reduction survives the clamp: on the turn's side, 0.05 m off the route gives -0.04
    // and 0.2 m gives -0.1; on the other side add becomes 0.
    add = std::min(std::max(add, -0.1), 0.0);
    double eat = vThres * k + add;
    // A usable base replaces the caller's limits, keeping the threshold between base and 1.5 times
    // base.
    if (base >= 1e-8)
        eat = clampUpperThenLower(eat, base, 1.5 * base);
    else
        eat = clampUpperThenLower(eat, lower, upper);
    if (!(eat > d01)) return false;
    if (nodeGap(path[0], cur) < 0.4) {
        path.erase(path.begin());
        eaten = true;
        return true;
    }
    path[0] = cur;  // the path now leads from the robot to the old node 1
    // False does not mean unchanged here: node 0 has just been replaced, while eaten keeps its
    // value.
    return false;
}

}  // namespace

double pathLength(RobotPath const& path) {
    double sum = 0.0;
    for (size_t i = 1; i < path.size(); ++i) sum += nodeGap(path[i - 1], path[i]);
    return sum;
}

double pathAngle(RobotPath const& path, int& index, double dist) {
    if (path.size() <= 1) return 0.0;
    // index is set only for two or more nodes. The angle is that of the straight line from node 0
    // to that node, not of the segment there.
    index = nodeAtDistance(path, dist);
    return nodeHeading(path[0], path[index]);
}

double pathAngleDiff(RobotPath const& first, RobotPath const& second, double dist) {
    if (first.size() < 2 || second.size() < 2) return 0.0;
    int const j1 = nodeAtDistance(first, dist);
    int const j2 = nodeAtDistance(second, dist);
    // Signed, second minus first; the 0 returned for a path that is too short looks the same as
    // equal headings.
    return normalize(nodeHeading(second[0], second[j2]) - nodeHeading(first[0], first[j1]));
}

orientedpoint<double, double> lookaheadPose(RobotPath const& path, double dist) {
    if (path.size() <= 1) return orientedpoint<double, double>(0.0, 0.0, 0.0);
    if (pathLength(path) <= dist)
        return orientedpoint<double, double>(path.back().x, path.back().y, nodeHeading(path[0], path[1]));
    double sum = 0.0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        double const seg = nodeGap(path[i], path[i + 1]);
        sum += seg;
        if (dist <= sum) {
            // sum - seg is the length before this segment. For nodes (0, 0), (1, 0), (1, 2) and
            // dist 1.5, the remaining 0.5 m is laid along the second segment, giving (1, 0.5)
            // facing 90 degrees.
            RobotPose const start(path[i].x, path[i].y, nodeHeading(path[i], path[i + 1]));
            return absoluteSum(start, RobotPose(dist - (sum - seg), 0.0, 0.0));
        }
    }
    // Not reached: the total length exceeds dist, so some segment reaches it.
    return orientedpoint<double, double>(path.back().x, path.back().y, nodeHeading(path[0], path[1]));
}

RobotPath subPath(RobotPath const& path, double dist, bool interpolate) {
    RobotPath out;
    if (path.empty()) return out;
    out.push_back(path[0]);
    double sum = 0.0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        double const seg = nodeGap(path[i], path[i + 1]);
        sum += seg;
        if (sum < dist) {
            out.push_back(path[i + 1]);
            continue;
        }
        // With nodes at 0, 1, 2 and 3 m and dist 1.5, interpolation ends the result at 1.5 m,
        // otherwise it ends at 2 m. A path shorter than dist is copied whole.
        if (interpolate)
            out.push_back(advancedState(path[i], nodeHeading(path[i], path[i + 1]), dist - (sum - seg), path[i + 1]));
        else
            out.push_back(path[i + 1]);
        break;
    }
    return out;
}

bool cutPath(RobotPath const& path, double dist, RobotPath& head, RobotPath& tail) {
    // Both outputs are cleared before path is read, so path must not be the same object as head or
    // tail.
    head.clear();
    tail.clear();
    size_t const n = path.size();
    if (n < 2) return false;
    size_t b = 0;
    double cumB = 0.0, cum = 0.0;
    for (size_t i = 1; i < n; ++i) {
        cum += nodeGap(path[i - 1], path[i]);
        // b ends as the last node no farther than dist. For nodes at 0, 1, 2 and 3 m and dist 1.5,
        // b is 1 and x is 0.5: head becomes 0, 1, 1.5 and tail 1.5, 2, 3.
        if (cum > dist) break;
        b = i;
        cumB = cum;
    }
    if (b == n - 1) {
        head = path;
        return true;
    }
    double const x = dist - cumB;
    head.assign(path.begin(), path.begin() + static_cast<long>(b) + 1);
    tail.assign(path.begin() + static_cast<long>(b) + 1, path.end());
    RobotState cut = path[b];
    if (x > 0.0) {
        cut = advancedState(path[b], nodeHeading(path[b], path[b + 1]), x, path[b + 1]);
        head.push_back(cut);
    }
    // The cut state closes head and opens tail, so the two parts join without a gap. When dist
    // falls on a node, that node itself is shared.
    tail.insert(tail.begin(), cut);
    return true;
}

void navPathUpdate(RobotPath& path, RobotState const& cur) {
    if (path.size() < 2) return;
    point<double> const s0 = nodePoint(path[0]), s1 = nodePoint(path[1]);
    point<double> const p = projectivePoint2Line(s0, s1, nodePoint(cur));
    double const d = std::hypot(cur.x - p.x, cur.y - p.y);
    // Too far off to slide node 0 along the route: the robot's full state goes in front, and the
    // old nodes stay as they were.
    if (d > 2.0) {
        path.insert(path.begin(), cur);
        return;
    }
    // A negative dot product puts the projection before node 0. With nodes (0, 0) and (1, 0), a
    // robot at (-0.5, 0.3) leaves node 0 in place, while one at (0.4, 0.3) moves it to (0.4, 0).
    bool const behind = (p.x - s0.x) * (s1.x - s0.x) + (p.y - s0.y) * (s1.y - s0.y) < 0.0;
    if (!(behind && d > 0.1)) {
        path[0].x = p.x;
        path[0].y = p.y;
    }
    path[0].theta = 0.0;
    path[0].vx = 0.0;
    path[0].vy = 0.0;
    path[0].w = 0.0;
}

bool eatPathNode(RobotPath& path, double base, bool& eaten, RobotState const& cur, RobotSpeed const& speed,
                 RobotShapeRect shape) {
    if (path.size() <= 2) return false;
    double const reach = shape.front + 0.3;
    // At 0.3 m/s the threshold equals reach, and each further 1 m/s adds 1.5 m. With front 0.5 and
    // speed 0.5 it is 0.8 + 0.3 = 1.1 m.
    double const vThres = reach + 1.5 * (speed.vx - 0.3);
    return eatStepsShared(path, base, eaten, cur, vThres, reach, 2.0 * reach);
}

bool eatPathNode(RobotPath& path, double base, bool& eaten, RobotState const& cur, RobotSpeed const& speed,
                 double near) {
    if (path.size() <= 2) return false;
    double const vThres = 0.65 + (speed.vx - 0.3);
    // eaten is only ever set to true, so the caller has to clear it beforehand. This step and the
    // near test can both remove a node, so one call may take three nodes down to one.
    bool result = eatStepsShared(path, base, eaten, cur, vThres, 0.75, 1.5);
    // Also after re-anchoring: the copy of the robot's state is dropped again whenever near > 0.
    if (!path.empty() && near > nodeGap(path[0], cur)) {
        path.erase(path.begin());
        eaten = true;
        result = true;
    }
    return result;
}

}  // namespace yqind_libs
