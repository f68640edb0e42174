// The vision-map build program's heat map on the mapping module's code.
#include "sceneforge/HeatMap.h"

#include <iostream>

namespace sceneforge {

// Names the heat map's input and output files by plain joining of strings and hands them, with a
// standard-output log and the build's rules, to the mapping module's drawing code.
Spool::HeatMapFiles heatMapFiles(std::string const& map_base, std::string const& vismap_folder,
                                 std::string const& work_dir) {
    return {map_base + ".yaml", map_base + ".pgm", vismap_folder + "top_points.json", work_dir + "pose.log",
            map_base + ".heatmap.png"};
}

Spool::VisionLog standardOutputLog() {
    // The first text and the number are dropped; std::endl flushes each line at once.
    return [](std::string const&, int, std::string const& text) { std::cout << text << std::endl; };
}

bool Draw_Heat_Map(Spool::HeatMapFiles const& files, std::optional<uint32_t> seed) {
    return Spool::Draw_Heat_Map(files, standardOutputLog(), seed, Spool::HeatMapRules::visionMapBuild());
}

}  // namespace sceneforge
