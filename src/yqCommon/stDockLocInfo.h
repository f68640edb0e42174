#pragma once
// stDockLocInfo: the task record of the docking localizer (a component outside this system), sent on
// the bus name "dock_loc_task". Type 105 is the reflector docking localization; enable starts (true)
// or stops (false) it; params carries the localizer's settings as compact JSON text when starting.
// Members a sender does not set stay at these defaults. A plain value.

#include <cstdint>
#include <string>

struct stDockLocInfo {
    int32_t type{0};
    bool enable{false};
    std::string params;
};
