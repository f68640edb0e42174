#pragma once
// The studio's map holder: the hand-over of a point map from the studio's window to a path planner.
// The window builds a holder from the map it has just read, passes it to the planner's loadTravelMap
// and destroys it right after, so a planner copies what it keeps. Beside it: the hash of a map point
// used by the studio's point-keyed tables, two small text helpers and the studio's task record.
//
// Threading: the studio's window thread only; nothing here is shared or locked.

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

// The 64-bit hash of a map point: Boost 1.74's hash_combine of the hashes of x and then y into a seed of
// 0 (±0 hash to 0; +∞, −∞ and NaN to 2^64 − 1, − 2, − 3; any other double to its IEEE-754 bits).
uint64_t hash_func(algo::point<double> const& p);

YQ_ALGO_BEGIN

// Hash functor over hash_func, for unordered containers keyed by map points.
struct MapPointHash {
    size_t operator()(point<double> const& p) const { return static_cast<size_t>(hash_func(p)); }
};

class MapHolder {
public:
    MapHolder() = default;

    // Copies `map` and rebuilds the trusted point blocks: squares of 10 m over the map's declared point
    // range (columns along x, rows along y), each point with trust 100 in the block its position falls
    // into (truncated; a point on the maximum edge goes into the last block). Points outside the range
    // stay in the copied map only. A range that is not finite or needs more than 10^6 blocks leaves the
    // blocks empty and prints one line.
    void setMapperMap(MapperMap const& map);

    MapperMap const& mapperMap() const { return map_; }
    // rows × columns × points; empty before setMapperMap.
    std::vector<std::vector<std::vector<PointTrust>>> const& trustBlocks() const { return blocks_; }

private:
    MapperMap map_;
    std::vector<std::vector<std::vector<PointTrust>>> blocks_;
};

// True when `part` occurs anywhere in `s` (always for an empty part).
inline bool has(std::string const& s, std::string const& part) { return s.find(part) != std::string::npos; }

// `n` written by a standard text stream.
template <typename T>
std::string num2str(T n) {
    std::ostringstream out;
    out << n;
    return out.str();
}

YQ_ALGO_END

// The studio's task record; the studio's window fills and uses it. Destroying it only releases its
// members.
struct tagRobotTask {
    std::string name;
    std::vector<algo::RobotState> path;
    std::function<void()> onStart;
    std::function<void()> onFinish;
    std::unordered_map<algo::point<double>, int, algo::MapPointHash> pathProperties;
    std::unordered_map<algo::point<double>, int, algo::MapPointHash> waypointIndex;
};
