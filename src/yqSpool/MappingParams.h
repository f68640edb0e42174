#pragma once
// The engine parameters of every mapping run: one fixed record, the same for full and incremental
// sessions; no configuration key, task parameter or map changes it. The mapping module fills its copy
// once in its constructor; the engine's tests and the replay tool use the same function.

#include "yqSpool/slam2d/map_builder.h"

namespace Spool {

slam2d::MapBuilderParams MappingParams();

}  // namespace Spool
