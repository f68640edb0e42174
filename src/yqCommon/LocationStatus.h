#pragma once
// common::emLocationStatus: the localization status carried by "location_flag" between all modules.
// The localization module owns its meaning; the robot application core stores and forwards it.

namespace common {

enum emLocationStatus : int {
    NOT_LOCATED = 0,
    LOCATED = 1,
    LOCATING = 2,
    LOCATE_FAILED = 3,
};

}  // namespace common
