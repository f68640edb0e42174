#pragma once
// eSpaceType: the kind of floor space the executor's state machine asks the dispatch system to lock
// ("RUV::RequestLockSpace"). The executor chooses the values; the controller and the node pass them on
// unchanged (the node sends the low byte). The node stores two values of its own that stand for no
// pending request.

#include <cstdint>

enum eSpaceType : std::int32_t {
    SpaceNoRequest = 104,  // the node's value right after construction
    SpaceCleared = 109,    // the node's value after a clear
};
