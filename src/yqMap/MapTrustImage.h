#pragma once
// The trust image of a text-form map, B + ".map_trust.pgm": a portable grey map of one 8-bit channel,
// as wide and as high as the trust grid in cells, image row k holding grid row height - 1 - k, each
// pixel the trust value of its cell (0 to 200; 100 neutral, 50 half, 200 double weight). Origin and
// resolution are not in the image; they stand in B + ".map.yaml". Stateless; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"

namespace yqind_libs {

// The highest trust value an image holds; larger cell values are cut to it.
constexpr uint8_t kMaxImageTrust = 200;

// The bytes of the trust image of `trust` (values above kMaxImageTrust cut). Empty when the grid has
// no cells or its rows are shorter than its width.
std::string encodeTrustImage(algo::GridMapTrust const& trust);

// The pixels of the trust image at `path` as grid rows (element 0 the bottom image row), values as
// stored. False, with `error` naming the file, when it is missing, cannot be decoded or holds no pixel.
bool readTrustImage(std::string const& path, std::vector<std::vector<uint8_t>>& rows, std::string& error);

}  // namespace yqind_libs
