#pragma once
// The engine parameters of every mapping run: one fixed record, the same for full and incremental
// sessions; no task parameter or map changes it, and of the configuration only the two switches below.
// The mapping module fills its copy once in its constructor and sets the switches from its settings
// whenever it is initialized; the engine's tests and the replay tool use the same functions.

#include "yqSpool/slam2d/map_builder.h"

namespace Spool {

slam2d::MapBuilderParams MappingParams();

// The settings for sites mapped from scans metres apart (the configuration's "revisit_search"), on or
// off in `params`: the revisit search at the end of a run, loop closures that also pull from the
// submap's node nearest the match, the front end's check of its turn against the odometry's, an
// exported map in which one hit marks a cell occupied, shorter submaps on coarser cells, and an
// odometry scale estimate that holds at least 30 steps.
void SetSparseSite(slam2d::MapBuilderParams& params, bool on);

// The odometry's scale estimated from the matched poses over the last 20 m or so (the configuration's
// "odometry_scale_calibration"), on or off in `params`: for wheels whose scale may be off by a percent.
// On, the optimisation takes the odometry at that scale and weighs its edges as the front end's own.
void SetOdometryScaleCalibration(slam2d::MapBuilderParams& params, bool on);

}  // namespace Spool
