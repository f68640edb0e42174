#pragma once
// The map export of a finished run: a fresh probability grid from every node's range data at its
// optimised pose (turned by minus the map's main direction unless the orientation is kept), written as
// the grid pair (binary PGM, 0 occupied / 255 free or unknown, and its ten-line description) into the
// run's log folder and the data folder, the main direction appended twice to the final pose file, and
// the debug images of the run (probability, lines, global and local points, trajectory).
//
// Image axes: columns run against map y and rows against map x (the grid's own convention); the
// description's origin is the image's bottom-left corner in a frame whose first axis is map -y and
// second map x, so the exported frame is the trajectory frame turned by pi/2 - main direction.
//
// The grid pair and the final pose file are replaced atomically (temporary file, sync, rename; image
// before description), so a crash leaves each file old or new. Runs on the thread that calls Finish,
// after the pose graph's work has completed; no lock of its own. OpenCV stays in the .cpp.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/pose_graph.h"

namespace slam2d {

class ProbabilityGrid;

// Where the export writes: the run's debug folder is log_root + the construction time + "/".
struct ExportPaths {
    std::string log_root{"../log/slam2d/"};
    std::string data_folder{"../dariz/data/"};
    std::string pose_raw{"pose_raw.txt"};
};

// The two images of an exported grid, row-major, num_y_cells rows of num_x_cells columns.
struct GridImages {
    int width{0};
    int height{0};
    std::vector<uint8_t> grey;    // 0 surely occupied ... 254 unknown or surely free
    std::vector<uint8_t> binary;  // 0 occupied, 255 free or unknown
};

// Grey and binary pixel of every cell (an unknown cell reads as cost 0.9). A value outside 1..255 is
// reported with its check line and keeps its low 8 bits.
GridImages GridToImages(Grid const& grid);

// GridToImages of the grid's cropped copy, read from the grid itself; `limits` becomes the copy's
// limits.
GridImages CroppedGridImages(ProbabilityGrid const& grid, MapLimits* limits);

// The limits of a grid that takes `scans` (each inserted as the range-data inserter does) at the same
// cells as a grid of `start` growing scan by scan: the same max corner and resolution, so every point
// falls into the same cell, but cut short of the cells past every scan's lowest corner. Scans with a
// non-finite point are left out, as the inserter refuses them; where the growth would pass the cell
// bound, the limits stop where that growth stops.
MapLimits ExportGridLimits(MapLimits const& start, std::vector<RangeData> const& scans);

// The bytes of a binary 8-bit PGM of `width` x `height` pixels, row by row ("P5", the size and 255 on
// three lines, then the pixels), as OpenCV writes one; built in one buffer for the two map folders.
std::string BinaryPgm(std::vector<uint8_t> const& pixels, int width, int height);

// The ten lines of the description of a grid pair.
std::string YamlText(std::string const& map_name, double resolution, MapLimits const& limits, double main_normal);

// True when `map_name` can name files of the grid pair: a plain file name (not empty, no separator,
// no "..", no control character, at most 200 bytes).
bool IsUsableMapName(std::string const& map_name);

class SlamDataVisualizaiton {
public:
    // The hit probability of the exported grid: a cell turns black from its third hit on (0.646 after
    // three hits of 0.55), less whatever beams crossed it.
    static constexpr double kHitProbability = 0.55;

    // Creates the run's log folder and the data folder (with parents) when missing; a folder that cannot
    // be created is logged and its files later fail to write. `hit_probability` (above 0.5) is that of
    // the exported grid; the miss probability stays 0.49.
    explicit SlamDataVisualizaiton(double resolution, ExportPaths paths = ExportPaths(),
                                   double hit_probability = kHitProbability);

    // The whole export. Returns true only when the grid pair reached the data folder. A missing or
    // unusable map name, no nodes or no submaps: an error line, nothing written, false.
    bool SlamVisualization(PoseGraph& pose_graph, std::string const& map_name, bool keep_orientation);

    std::string const& log_folder() const { return log_folder_; }
    // The main direction of the last export (0 before one).
    double main_normal() const { return main_normal_; }

private:
    bool GenerateYqMap(std::string const& map_name, bool keep_orientation);
    bool WriteDescription(std::string const& folder, std::string const& map_name, std::string const& yaml);
    bool AppendPoseRaw(double main_normal);

    std::string log_folder_;
    std::string data_folder_;
    std::string pose_raw_path_;
    double resolution_;
    double hit_probability_;
    double main_normal_{0.0};
    std::map<int32_t, TrajectoryNode> trajectory_nodes_;
    std::map<int32_t, SubmapData> submap_data_;
};

}  // namespace slam2d
