#pragma once
// The vision-map build program's heat map: the mapping module's heat-map code (Spool::Draw_Heat_Map:
// the laser map, the stars with synthetic "dot" marks along the track, the track on top) with the
// program's rules (texts on standard output, path pixels rounded halves to even, its mark heights) and
// its paths.
//
// Stateless; one call at a time for one map.

#include <cstdint>
#include <optional>
#include <string>

#include "yqSpool/VisionMapFiles.h"

namespace sceneforge {

// The program's files: map base + ".yaml", ".pgm" and ".heatmap.png", the vision-map folder's
// "top_points.json" (the folder ends with '/'), the work folder's "pose.log" (the folder ends with '/').
Spool::HeatMapFiles heatMapFiles(std::string const& map_base, std::string const& vismap_folder,
                                 std::string const& work_dir);

// A log sink that prints each text as a line on standard output.
Spool::VisionLog standardOutputLog();

// Writes the heat map; true when it was written. `seed` fixes the marks' random offsets (default: the
// random device).
bool Draw_Heat_Map(Spool::HeatMapFiles const& files, std::optional<uint32_t> seed = std::nullopt);

}  // namespace sceneforge
