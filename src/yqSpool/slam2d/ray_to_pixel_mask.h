#pragma once
// Cells crossed by a beam, traced with integer arithmetic at a subpixel resolution.

#include <vector>

#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

// The cells crossed by the segment between two points given in subpixel cell indices
// (`subpixel_scale` per cell and axis), from the end with the smaller x index to the other (within
// one column from the smaller y to the larger), no cell twice in a row.
std::vector<CellIndex> RayToPixelMask(CellIndex const& scaled_begin, CellIndex const& scaled_end,
                                      int subpixel_scale);

}  // namespace slam2d
