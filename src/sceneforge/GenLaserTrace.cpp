#include "sceneforge/GenLaserTrace.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace genlasertrace {
namespace {

// |a − b| in float, wrapped once through 2π when above π.
float traceHeadingDiff(float a, float b) {
    float d = std::fabs(a - b);
    if (static_cast<double>(d) > 3.141592653589793) d = static_cast<float>(6.283185307179586 - d);
    return d;
}

// Differences in float, root in double, compared as float.
float traceRouteLength(Route const& r) {
    float const dx = r.to.pose.x - r.from.pose.x;
    float const dy = r.to.pose.y - r.from.pose.y;
    return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

float traceDirection(Goal const& from, Goal const& to) {
    return std::atan2(to.pose.y - from.pose.y, to.pose.x - from.pose.x);
}

Goal traceGoal(Pose const& pose, std::string name) { return Goal{pose, std::move(name)}; }

// from + (to − from) × k ÷ n for unsigned stamps, in either direction.
uint64_t traceStampBetween(uint64_t from, uint64_t to, int64_t k, int64_t n) {
    double const frac = static_cast<double>(k) / static_cast<double>(n);
    if (to >= from) return from + static_cast<uint64_t>(std::llround(static_cast<double>(to - from) * frac));
    return from - static_cast<uint64_t>(std::llround(static_cast<double>(from - to) * frac));
}

}  // namespace

std::vector<Route> GenLaserTrace::Run() const { return PostProcess(FilterGoals(GenGoals())); }

std::vector<Goal> GenLaserTrace::GenGoals() const {
    std::vector<Goal> goals;
    if (poses.empty()) return goals;
    goals.push_back(traceGoal(poses.front(), "Goal_0"));
    if (poses.size() == 1) {
        goals.push_back(traceGoal(poses.front(), "Goal_1"));
        return goals;
    }
    float reference = poses.front().theta;
    int32_t count = 0;
    int64_t number = 1;
    for (size_t i = 1; i < poses.size(); ++i) {
        Pose const& p = poses[i];
        if (traceHeadingDiff(p.theta, reference) > angleThreshold) {
            ++count;
            if (count >= confirmCount) {
                ++number;
                goals.push_back(traceGoal(p, "Goal_" + std::to_string(number)));
                count = 0;
                reference = p.theta;
            }
        } else {
            count = 0;
        }
    }
    ++number;
    goals.push_back(traceGoal(poses.back(), "Goal_" + std::to_string(number)));
    if (!outerGoals.empty()) {
        std::vector<Goal> const outer = GenGoalsFromOuter();
        goals.insert(goals.end(), outer.begin(), outer.end());
        std::stable_sort(goals.begin(), goals.end(),
                         [](Goal const& a, Goal const& b) { return a.pose.stamp < b.pose.stamp; });
    }
    return goals;
}

std::vector<Goal> GenLaserTrace::GenGoalsFromOuter() const {
    std::vector<Goal> goals;
    if (poses.empty()) return goals;
    for (auto const& [t, name] : outerGoals) {
        auto const found = std::lower_bound(poses.begin(), poses.end(), t,
                                            [](Pose const& p, uint64_t stamp) { return p.stamp < stamp; });
        Pose const* chosen = nullptr;
        if (found == poses.end()) {
            chosen = &poses.back();
        } else if (found == poses.begin()) {
            chosen = &*found;
        } else {
            Pose const& before = *(found - 1);
            chosen = (t - before.stamp < found->stamp - t) ? &before : &*found;
        }
        goals.push_back(traceGoal(*chosen, name));
    }
    return goals;
}

std::vector<Route> GenLaserTrace::FilterGoals(std::vector<Goal> const& goals) const {
    size_t const n = goals.size();
    std::vector<Route> routes;
    if (n < 2) return routes;
    routes.push_back(Route{true, false, goals[0], goals[1]});
    for (size_t k = 0; k + 2 < n; ++k) {
        float const a1 = traceDirection(goals[k], goals[k + 1]);
        float const a2 = traceDirection(goals[k + 1], goals[k + 2]);
        routes.push_back(Route{true, traceHeadingDiff(a1, a2) > angleThreshold, goals[k + 1], goals[k + 2]});
    }
    for (Route& r : routes) {
        if (r.turn && traceRouteLength(r) > 2.0f * turnRadius) r.turn = false;
    }
    std::vector<Route> merged;
    merged.reserve(routes.size());
    for (size_t i = 0; i < routes.size();) {
        if (!routes[i].turn) {
            merged.push_back(routes[i]);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < routes.size() && routes[end].turn) ++end;
        if (end - i >= 3) {
            merged.push_back(Route{true, true, routes[i].from, routes[end - 1].to});
        } else {
            merged.insert(merged.end(), routes.begin() + static_cast<std::ptrdiff_t>(i),
                          routes.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = end;
    }
    return merged;
}

std::vector<Route> GenLaserTrace::PostProcess(std::vector<Route> const& routes) const {
    std::vector<Route> out;
    out.reserve(routes.size());
    for (Route const& r : routes) {
        if (r.turn || traceRouteLength(r) < segmentLength) {
            out.push_back(r);
            continue;
        }
        std::vector<Route> const pieces = SplitLongRouteToSegments(r);
        out.insert(out.end(), pieces.begin(), pieces.end());
    }
    return out;
}

std::vector<Route> GenLaserTrace::SplitLongRouteToSegments(Route const& route) const {
    float const length = traceRouteLength(route);
    float const s = segmentLength;
    if (!(s > 0.0f) || !std::isfinite(length)) return {route};
    float m = std::trunc(length / s);
    if (m > 0.0f && s * 0.5f > length - s * m) m -= 1.0f;
    if (m <= 0.0f) return {route};
    // m + 1 equal pieces rather than nothing: a long straight route must stay in the network, joined to
    // its neighbours, not vanish from it.
    // m stays a float: a length of many segments must not overflow the integer count before the cap.
    int64_t const pieces =
        m + 1.0f >= static_cast<float>(kMaxRoutePieces) ? kMaxRoutePieces : static_cast<int64_t>(m) + 1;
    Pose const& a = route.from.pose;
    Pose const& b = route.to.pose;
    float const heading = std::atan2(b.y - a.y, b.x - a.x);
    std::vector<Route> out;
    out.reserve(static_cast<size_t>(pieces));
    Goal previous = route.from;
    for (int64_t k = 1; k < pieces; ++k) {
        float const f = static_cast<float>(k) / static_cast<float>(pieces);
        Pose p;
        p.x = a.x + (b.x - a.x) * f;
        p.y = a.y + (b.y - a.y) * f;
        p.theta = heading;
        p.stamp = traceStampBetween(a.stamp, b.stamp, k, pieces);
        Goal inner = traceGoal(p, route.from.name + "_" + std::to_string(k));
        out.push_back(Route{true, route.turn, previous, inner});
        previous = std::move(inner);
    }
    out.push_back(Route{true, route.turn, previous, route.to});
    return out;
}

}  // namespace genlasertrace
