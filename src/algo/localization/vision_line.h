#pragma once
// The vision-line record lives with the algorithm foundation, which paints vision lines into grids.
#include "algo/foundation/vision_line.h"
