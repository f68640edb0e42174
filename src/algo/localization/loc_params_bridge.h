#pragma once
// The localization module's parameter records (tagRobotLocalizationParams, ReflectorLocParams of the
// configuration) as the records the shared localization stages read: the same members under the
// stages' own types. Scans reach the stages in the robot frame, so every localization lidar is entered
// at the origin in the stages' mounting table. Module-only.

#include "algo/localization/localization_params.h"
#include "algo/localization/reflector_loc.h"
#include "params_parser/LocalizationParams.h"

namespace algo {

tagRobotLocalizationParams toFilterParams(::tagRobotLocalizationParams const& m);
ReflectorLocParams toReflectorParams(::ReflectorLocParams const& m);

}  // namespace algo
