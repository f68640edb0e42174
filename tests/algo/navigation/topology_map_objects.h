#pragma once
// Map objects that the topology planner tests hand to the planner.

#include <string>
#include <utility>

#include "algo/foundation/map_reader_mapper.h"

namespace navtest {

// A one-way route (type 11) from the goal named `from` to the goal named `to`, nothing else set.
inline algo::MapObject topoRoute(std::string from, std::string to) {
    algo::MapObject o;
    o.type = 11;
    o.fromName = std::move(from);
    o.toName = std::move(to);
    return o;
}

}  // namespace navtest
