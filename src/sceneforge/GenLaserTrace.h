#pragma once
// The laser trace generator: turns a driven trajectory (timestamped poses in time order) into a route
// network. Goals go where the heading has stayed changed over several consecutive poses and at both ends
// of the trajectory, optionally also at given times; consecutive goals become routes, the short routes
// leaving bends are marked as turns, chains of three or more turns merge into one, and straight routes
// of 1.5 segment lengths or more are split into equal pieces.
//
// GenLaserTrace is a plain record: its user fills every field, then calls Run (or its steps). No
// operation changes the record; each returns a new list. Heading differences are taken in 32-bit floats,
// wrapped once through 2π (3.1 and −3.1 differ by 0.0832), and count as a bend only when strictly
// greater than angleThreshold.
//
// No logging, no error paths: an empty trajectory gives no goals and no routes.
//
// A plain value; any thread may run one object's operations at once.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace genlasertrace {

struct Pose {
    float x = 0.0f;
    float y = 0.0f;
    float theta = 0.0f;  // heading, radians
    uint64_t stamp = 0;

    // Poses compare by stamp only.
    bool operator<(Pose const& other) const { return stamp < other.stamp; }
    bool operator==(Pose const& other) const { return stamp == other.stamp; }
};

struct Goal {
    Pose pose;
    std::string name;
};

struct Route {
    bool flag = true;  // always true here
    bool turn = false;
    Goal from;
    Goal to;
};

struct GenLaserTrace {
    float turnRadius = 0.0f;                     // a turn route longer than twice this is no turn (map units)
    float angleThreshold = 0.0f;                 // heading change (radians) above which a pose counts as bent
    int32_t confirmCount = 0;                    // consecutive bent poses that place a goal
    float segmentLength = 0.0f;                  // straight routes shorter than this pass unchanged (map units)
    std::map<uint64_t, std::string> outerGoals;  // extra goals: time → name
    std::vector<Pose> poses;                     // the trajectory, ascending stamp

    // PostProcess(FilterGoals(GenGoals())).
    std::vector<Route> Run() const;
    // "Goal_0" at the first pose, "Goal_<e>" (e from 2 up) at each pose that completes confirmCount
    // consecutive bent poses (the reference heading then becomes that pose's), and one more at the last
    // pose. A single pose gives "Goal_0" and "Goal_1" at it. With outer goals those are added and the
    // list is sorted by stamp (equal stamps keep their order). No poses: no goals.
    std::vector<Goal> GenGoals() const;
    // One goal per outer entry, in key order, at the pose nearest in time: the first pose not before
    // the time, or the one before it when strictly nearer (midway goes to the later); past the end the
    // last pose. No poses: no goals.
    std::vector<Goal> GenGoalsFromOuter() const;
    // Routes between consecutive goals; the route leaving a bend (direction change above the
    // threshold) is a turn unless longer than 2 × turnRadius; runs of 3 or more turns become one turn
    // route from the first one's start to the last one's end. Fewer than 2 goals: no routes.
    std::vector<Route> FilterGoals(std::vector<Goal> const& goals) const;
    // Turns and routes shorter than segmentLength pass; the others go through SplitLongRouteToSegments.
    std::vector<Route> PostProcess(std::vector<Route> const& routes) const;
    // m = trunc(L ÷ segmentLength), less one when the remainder is under half a segment. m = 0: the
    // route itself (so routes under 1.5 segment lengths come back unchanged). Otherwise m + 1 equal
    // joined pieces; the m inner goals lie on the straight line with the route's heading, their stamps
    // interpolated, named after the route's first goal with "_1", "_2", ... At most kMaxRoutePieces
    // pieces: a longer route is cut into that many equal pieces (each then longer than a segment). A
    // segment length that is not positive returns the route itself.
    std::vector<Route> SplitLongRouteToSegments(Route const& route) const;

    // The most pieces one route is split into (a 1000 km route at 0.1 m would otherwise need 10^7).
    static constexpr int64_t kMaxRoutePieces = 10000;
};

}  // namespace genlasertrace
