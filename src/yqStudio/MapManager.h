#pragma once
// The studio's readers of a map's side files: the QR-info file (named floor-tag poses) and the
// model-placement file (shelf or pallet models placed on the map). The side file of a map path is the
// path cut before its first ".map" (or the whole path when it has none) with ".qrinfo" or ".model"
// appended. The robot's own map manager (yqMap/MapManager.h) reads the same files with its own
// functions; these are the studio's.
//
// Threading: none; the studio's window thread calls them. The model point reader keeps its own cache.

#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommunication/SimulatorPoints.h"

namespace studio {

class MapManager {
public:
    // The folder model names are looked up in, relative to the working folder.
    static constexpr char const* kModelFolder = "../params/model/";

    // The side-file name of `mapPath` with `suffix` (".qrinfo", ".model").
    static std::string sideFile(std::string const& mapPath, std::string const& suffix);

    // Reads the QR-info file: one entry per line "name x y heading" (blank separated; more fields
    // ignored, fewer skip the line, text that is no number reads as 0). False, `out` empty, with
    // "<file> not exists." or "<file> open file failed." on standard output; true otherwise, after
    // "Simulator read qrinfo size: <n>".
    static bool ReadQRInfos(std::string const& path, std::vector<simulator::PointWithName>& out);

    // Reads the model placements "model x y heading" and returns every point of every placed model in
    // map coordinates. A model name that is not a plain file name (a '/', '\', "..", control character,
    // leading '.' or '-', over 200 bytes) is skipped with a line. False, `out` empty, when the file does
    // not exist or cannot be opened; true otherwise, after "Simulator model_points size: <n>".
    static bool ReadModelPoints(std::string const& path, std::vector<algo::point<double>>& out);
    // The same with the models looked up in `modelFolder` (ending in '/').
    static bool ReadModelPoints(std::string const& path, std::vector<algo::point<double>>& out,
                                std::string const& modelFolder);
};

}  // namespace studio
