#pragma once
// MapManager: the files of one robot map and the readers that turn them into the in-memory layers the
// localization modules work on. A class of static operations only; it keeps no state, takes no lock of
// its own and runs on the caller's thread (the robot cycle or the server map check).
//
// A map is named by its base path B (folder, '/', map name, no extension) and kept in one of two forms:
//   navigation form: B.yaml, B.pgm (occupancy image) and B.yaml.yqmap (topology side file);
//   text-map form:   B.map, B.map.yaml and B.map_trust.pgm.
// Readers take the map path P: B for the navigation form, B + ".map" for the text-map form (the grid
// reader picks the text-map form whenever P contains ".map"). The feature file is P + ".feature.json";
// the tag-info and simulated-reflector side files are C + ".qrinfo" / ".sreflector", with C = P cut
// before its first ".map".
//
// Messages of the readers go to standard output, as the map studio and the tools read them there; a
// refused outside file (a feature file nested too deep) is also a line of the robot's log (MapLog.h).

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"
#include "yqMap/Pose3D.h"

class VosVariant;

// One simulated reflector: the four numbers of a ".sreflector" line, in file order.
struct SimReflector {
    double v1{0.0};
    double v2{0.0};
    double v3{0.0};
    double v4{0.0};
};

class MapManager {
public:
    using Plate = std::pair<algo::orientedpoint<double, double>, std::vector<algo::point<double>>>;
    using Plates = std::vector<Plate>;
    using LocRegions = std::unordered_map<std::string, std::vector<algo::Range2D>>;
    using QrPoses = std::unordered_map<std::string, algo::orientedpoint<double, double>>;

    // Folder that keeps the second copy of every blank map, relative to the working directory.
    static std::string appDataFolder();
    // Tests point the application data folder elsewhere; an empty text restores "../dariz/data/".
    static void setAppDataFolderForTest(std::string const& folder);

    // Writes the blank navigation map B.yaml (seven fixed lines), B.yaml.yqmap (empty) and B.pgm
    // (500 x 500, all 255) into B's folder and copies them into the application data folder. Returns
    // false, printing the refusal and B, when the name or folder part is empty, or when either folder
    // already holds a file whose name up to its first '.' equals the map name; nothing is written then.
    // Also false when a file cannot be written or copied (that step's files are left as they were).
    static bool CreateEmptyMap(std::string const& map_file_path);

    // Navigation form of base path `path`. False (with "Can not find yaml" / "Can not find pgm") when a
    // file is missing, or when the feasibility grid comes out empty; also false, with a line naming the
    // file, when the topology file holds more objects, the image more points or its grid more cells than
    // the limits allow. The layers may be changed before a failure.
    static bool ReadYqMap(std::string const& path, algo::MapperMap& map, algo::GridMapFeasible& feasible,
                          algo::GridMapProb& prob, algo::GridMapTrust& trust);
    // The grid reader: the text-map form when `path` contains ".map", else ReadYqMap.
    static bool ReadMap(std::string const& path, algo::MapperMap& map, algo::GridMapFeasible& feasible,
                        algo::GridMapProb& prob, algo::GridMapTrust& trust);
    // The bundle reader: positions 0..3 hold MapperMap, GridMapFeasible, GridMapProb, GridMapTrust; then
    // the plates, regions, tag poses and translation ratio whose reads succeeded, in that order. False
    // (bundle unchanged) when the grid read fails; any exception is caught ("地图加载异常:" + path).
    static bool ReadMap(std::string const& path, std::vector<VosVariant>& bundle);

    // Feature-file readers (P + ".feature.json"). All return false when the file is missing, cannot be
    // opened, nests arrays and objects deeper than 64 levels (a line names the file) or is not JSON. A missing key is
    // success with nothing read, except for the ratio, which then fails and is (1, 1). A value of the wrong JSON type
    // throws nlohmann's exception.
    static bool ReadReflector(std::string const& path, Plates& plates);
    static bool ReadLocRegion(std::string const& path, LocRegions& regions);
    static bool ReadLocTransRatio(std::string const& path, std::pair<double, double>& ratio);
    static bool ReadQrInfo(std::string const& path, QrPoses& poses);

    // Feature-file writers: read the whole file (a missing file starts as {}), replace one key, and write
    // the object back compactly on one line with sorted keys, atomically. False, with
    // "j.is_discarded()", when an existing file does not parse or nests deeper than 64 levels (it is
    // left untouched), or when the write fails. Plates keep the older array form when the file already holds plates in
    // that form; an empty list or set is written as null. Angles are written in degrees. An empty path is refused;
    // writers of one file in this process take turns (one lock per file around read, change, write).
    static bool WriteReflector(std::string const& path, Plates const& plates);
    static bool WriteQrInfo(std::string const& path, QrPoses const& poses);

    // Side files. ReadQRInfos: C + ".qrinfo" (identifier x y theta per line, first line of an
    // identifier wins, lines with fewer than four fields skipped); false when missing. ReadSimReflectors:
    // C + ".sreflector" (lines of exactly four numbers; others ignored; not cleared first); false when
    // it cannot be opened.
    // P + ".visual" (INI, group "Data": name = seven numbers each followed by a blank). ReadVisualMap
    // keeps existing entries, skips malformed keys ("illegal format!key:") and fails when no entry is
    // held afterwards or the file is missing. WriteVisualMap replaces the file atomically; false when
    // it cannot be written.
    static bool ReadVisualMap(std::string const& path, std::unordered_map<std::string, algo::Pose3D>& poses);
    static bool WriteVisualMap(std::string const& path, std::unordered_map<std::string, algo::Pose3D> const& poses);

    static bool ReadQRInfos(std::string const& path, std::map<std::string, algo::orientedpoint<double, double>>& tags);
    static bool ReadSimReflectors(std::string const& path, std::vector<SimReflector>& reflectors);

    // The origin (first two numbers of "origin") of a ".yaml" grid description; false when the file
    // cannot be opened or the origin holds fewer than two numbers.
    static bool readYamlOrigin(std::string const& yaml_path, algo::point<double>& origin);
};
