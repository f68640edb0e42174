#pragma once
// The incremental map merge of the mapping module: after an incremental session the map "M_plus",
// exported into the session data folder, is placed into the frame of the current map M (the robot
// pose in M at the session start and the incremental map's main direction give the transform), the
// two grids are merged into one (the union of their occupied cells), and the merged grid pair replaces
// map M in the session data folder and in the map folder; then the stars of the incremental vision map
// are appended to M's vision map. Map M is first backed up into the vision-map folder as M_k (the
// smallest free k), with its vision map, image and description.
//
// Sound behaviour beyond the plain merge: the map name must be a plain file name; either grid that
// cannot be read stops the merge with its exception and leaves map M untouched; the backup is complete
// before map M is replaced (a failed backup stops the merge); every file is replaced atomically
// (temporary file, sync, rename); no cell is written outside the merged image.
//
// Stateless between calls; runs on the mapping task thread, one call at a time. The bus calls of the
// module ("exception", log lines) reach it through the two sinks.

#include <functional>
#include <string>

namespace Spool {

struct MapMergeFolders {
    std::string map_folder;     // M.pgm, M.yaml, M.png
    std::string vismap_folder;  // M/detail_conf.json, backups M_k
    std::string data_folder;    // session data: M_plus.pgm, M_plus.yaml; the merged pair too
};

struct MergePose {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
};

class MapMerge {
public:
    using ExceptionSink = std::function<void(int code, int level)>;
    using LogSink = std::function<void(std::string const& line)>;

    // Folder texts end with '/'.
    MapMerge(MapMergeFolders folders, ExceptionSink exception, LogSink log);

    // Merges M_plus into M and then the star documents. Returns true when the merged grid pair replaced
    // map M in the map folder. Refused (false, map M untouched): a name that is no plain file name, a base
    // or incremental grid that cannot be read (exception 690 with level 1 or 5), a failed backup.
    bool mergeMap(std::string const& name, MergePose const& start, double main_normal);
    // Appends the incremental stars that are not within 2 m of a star already present; returns true when
    // the base star document was rewritten.
    bool mergeVisMap(std::string const& name, MergePose const& start, double main_normal);

    // The rotation of the merge: main_normal + theta - pi/2, brought into [-pi, pi).
    static double MergeAngle(double theta, double main_normal);
    // The merged description (seven lines).
    static std::string MergedYaml(std::string const& name, float minx, float miny);
    // The origin of a grid description: the first two numbers between "[" and "]" on the first line
    // that contains "origin"; (0, 0) without such a line or bracket.
    static bool ReadOrigin(std::string const& yaml_text, float* ox, float* oy);
    // A plain file name: no separator, "..", control character, leading '.' or '-'; 1 to 200 bytes.
    static bool IsPlainMapName(std::string const& name);

private:
    bool Backup(std::string const& name);

    MapMergeFolders const folders_;
    ExceptionSink const exception_;
    LogSink const log_;
};

}  // namespace Spool
