#pragma once
// The localization SDK's map loader. Given the path of a map it reads the map's files and produces what
// the SDK's localizers need: the map points, the feasibility, likelihood and trust layers, and the
// contents of the map's feature file (reflector plates, localization regions, named tag poses and a
// translation ratio).
//
// Map forms, decided by the ending of the path:
// - ".../name.map": a text map, with "name.map.yaml" (origin), "name.map_trust.pgm" (trust image) and
//   the text map itself;
// - any other path is a base path of a grid pair: base.yaml and base.pgm.
// The feature file is path + ".feature.json" in both forms.
//
// All members are static and keep no state: a load runs wholly on the calling thread, and loaded values
// reach the caller as copies. Failures are reported as one line on standard output and a false result;
// nothing here throws to the caller of MapManager (the free readYqMap throws as documented).

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

namespace sdk {

// An occupancy image in cell form: row-major, index column + row * width, row 0 at the lowest y; 0 is
// empty, any other value a map point with that trust.
struct MapData {
    uint64_t width{0};
    uint64_t height{0};
    std::vector<uint8_t> cells;
};

class MapManager {
public:
    // A map's feature file.
    struct FeatureMap {
        struct ReflectorPair {
            algo::orientedpoint<double, double> origin;
            algo::PointList points;
            JSONMAKER_MEMBERS(origin, points)
        };
        struct RangeRegion {
            double xmin{0.0};
            double ymin{0.0};
            double xmax{0.0};
            double ymax{0.0};
            JSONMAKER_MEMBERS(xmin, xmax, ymin, ymax)
        };
        struct LocalizationRegion {
            std::vector<RangeRegion> qr;
            std::vector<RangeRegion> vision;
            std::vector<RangeRegion> rcs;
            std::vector<RangeRegion> laser;
            JSONMAKER_MEMBERS(qr, vision, rcs, laser)
        };
        struct sLocTransRatio {
            double x{1.0};
            double y{1.0};
            JSONMAKER_MEMBERS(x,y)
        };

        std::vector<ReflectorPair> ReflectorPlate;
        LocalizationRegion LocRegion;
        std::map<std::string, std::vector<double>> QrInfo;  // three numbers: x, y, heading in degrees
        sLocTransRatio LocTransRatio;
        JSONMAKER_MEMBERS(ReflectorPlate, LocRegion, QrInfo,LocTransRatio)
    };

    // Loads the map and, on success, replaces `out` with, in this order: the points (algo::PointList),
    // algo::GridMapFeasible, algo::GridMapProb, algo::GridMapTrust, and, when the feature file was read,
    // the reflector plates (only when there is one:
    // std::vector<std::pair<algo::orientedpoint<double, double>, algo::PointList>>), the regions
    // (std::unordered_map<std::string, std::vector<algo::Range2D>> with the keys "qr", "vision", "rcs",
    // "laser"), the tag poses (std::unordered_map<std::string, algo::orientedpoint<double, double>>,
    // heading in radians) and the ratio (std::pair<double, double>). Returns false, leaving `out`
    // untouched, when the map could not be loaded; a missing or bad feature file is no failure.
    static bool ReadMap(std::string const& path, std::vector<std::any>& out);

    // Loads the points and the three layers (see the file comment for the map forms). Returns false, with
    // a message and the outputs untouched, when a file is missing or malformed: "Cannot find yaml",
    // "Cannot open trust map file", "Can not find yaml", "Can not find pgm", or a line that names the
    // file and the fault (unparsable description, undecodable image, unreadable text map).
    static bool ReadMap(std::string const& path, algo::PointList& points, algo::GridMapFeasible& feasible,
                        algo::GridMapProb& prob, algo::GridMapTrust& trust);

    // The same from a grid pair base + ".yaml" / base + ".pgm".
    static bool ReadYqMap(std::string const& base, algo::PointList& points, algo::GridMapFeasible& feasible,
                          algo::GridMapProb& prob, algo::GridMapTrust& trust);

    // Reads path + ".feature.json" into `feature`. False only when the file is missing ("Can not find
    // .feature.json") or cannot be opened (".feature.json open failed"); a text that does not parse, or
    // members of the wrong type, leave `feature` as far as it was read and still give true.
    static bool ReadFeature(std::string const& path, FeatureMap& feature);
};

// Points and trust layer of a grid pair. A description that cannot be opened or read prints a line and
// leaves the outputs untouched; an unreadable image throws std::runtime_error
// ("failed to open image file \"<path>\"").
void readYqMap(std::string const& base, algo::PointList& points, algo::GridMapTrust& trust);
// The same, plus a likelihood layer over the trust layer's geometry computed from the points.
void readYqMap(std::string const& base, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust);
// Map points and trust layer of a cell image: every non-zero cell is a point; the trust layer starts at
// 100 and each point sets the 3 x 3 cells around its cell to its trust (later points overwrite).
void convertMapData(MapData& data, double resolution, algo::point<double> const& origin, algo::PointList& points,
                    algo::GridMapTrust& trust);

}  // namespace sdk
