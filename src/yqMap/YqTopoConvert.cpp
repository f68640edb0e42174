/*
 * Converts a robot map between an image-based navigation form and a point-based text form, in both
 * directions. Reading goes from image bytes to navigation codes, then to obstacle points and a
 * trust grid, and on request to a probability grid; goals and routes come from a separate topology
 * file and join the same map object. Each whole-map conversion gathers its results in memory,
 * renders writers that need a path through a scratch file, and hands the complete set to one
 * writer that commits last. The functions share no state, so data passes through arguments alone.
 */
#include "yqMap/YqTopoConvert.h"

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>

#include "algo/foundation/cv_utils.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_ros.h"
#include "nav/map_reader/map_reader.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/MapManager.h"
#include "yqMap/MapTrustImage.h"

namespace yqind_libs {
namespace {

// Readers of the navigation form use this resolution whatever the description says.
constexpr double kNavResolution = 0.05;

// Map object kinds this conversion produces and consumes.
constexpr int32_t kRobotHome = 3;
constexpr int32_t kGoalWithHeading = 6;
constexpr int32_t kRoute = 11;

// A text stream that writes numbers in the classic form (six significant digits) whatever the locale.
std::ostringstream classicStream() {
    std::ostringstream out;
    // A new stream takes the global locale. In one with a decimal comma, 0.05 would be written as
    // 0,05 and the numbers of an origin list could no longer be told apart at their commas.
    out.imbue(std::locale::classic());
    return out;
}

// The content a writer that only writes to a path gives: written to a unique scratch file beside
// `target`, read back and removed. False with `error` naming the target when any step fails.
bool renderToString(std::string const& target, std::function<bool(std::string const&)> const& write,
                    std::string& content, std::string& error) {
    // mkstemp replaces the six X characters in place, so this string holds the real file name
    // afterwards and serves the write, the read and the removal.
    std::string scratch = target + ".renderXXXXXX";
    int const fd = ::mkstemp(&scratch[0]);
    if (fd < 0) {
        error = "cannot write " + target;
        return false;
    }
    ::close(fd);
    // The order of the two calls matters: the file is read back only after the writer reports
    // success. The descriptor is closed by now because the writer opens the file by its path.
    bool const ok = write(scratch) && mapfiles::readWholeFile(scratch, content);
    ::unlink(scratch.c_str());
    if (!ok) error = "cannot write " + target;
    return ok;
}

// Stages every file of one conversion and replaces them together; prints and answers false on failure.
bool writeAll(std::vector<std::pair<std::string, std::string>> const& files) {
    mapfiles::AtomicFileSet set;
    std::string error;
    for (auto const& file : files) {
        // Empty content counts as a failed encoding: convert2YqMap clears its image buffer when
        // imencode fails and relies on this test to stop the whole set. It comes before add, so
        // error holds no text in that case and the message is built from the file name.
        if (file.second.empty() || !set.add(file.first, file.second, &error)) {
            std::cout << "Map conversion failed: "
                      << (file.second.empty() ? "nothing to write to " + file.first : error) << std::endl;
            return false;
        }
    }
    if (!set.commit(&error)) {
        std::cout << "Map conversion failed: " << error << std::endl;
        return false;
    }
    return true;
}

// Starts from the first point rather than from zero, so points lying between x = 5 and x = 8 give
// xmin 5 and not 0. An empty list gives a default Range2D.
algo::Range2D boundingBox(algo::PointList const& points) {
    algo::Range2D box;
    if (points.empty()) return box;
    box.xmin = box.xmax = points.front().x;
    box.ymin = box.ymax = points.front().y;
    for (auto const& p : points) {
        box.xmin = std::min(box.xmin, p.x);
        box.xmax = std::max(box.xmax, p.x);
        box.ymin = std::min(box.ymin, p.y);
        box.ymax = std::max(box.ymax, p.y);
    }
    return box;
}

// The navigation library's reading of an occupancy image byte.
uint8_t imageCode(uint8_t b) {
    // Near-black bytes 0 to 5 become 100, two exact values get codes of their own, and the rest, 6
    // as well as 255, become 0, which convertMapData takes as no obstacle. The image convert2YqMap
    // writes holds just 0 and 255, which read back as 100 and 0.
    if (b <= 5) return 100;
    if (b == 215) return 50;
    if (b == 87) return 250;
    return 0;
}

}  // namespace

// Works in two passes: the first collects the points, the second paints their codes into the trust
// grid once its size and fill value are set. The first row decides the width; a longer row is cut
// to it and a shorter one adds fewer points.
void convertMapData(std::vector<std::vector<uint8_t>> const& codes, double resolution,
                    algo::point<double> const& origin, algo::PointList& points, algo::GridMapTrust& trust) {
    points.clear();
    int const height = static_cast<int>(codes.size());
    int const width = height > 0 ? static_cast<int>(codes.front().size()) : 0;
    std::vector<std::pair<algo::point<double>, uint8_t>> obstacles;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width && j < static_cast<int>(codes[i].size()); ++j) {
            uint8_t const b = codes[i][j];
            if (b == 0) continue;
            // The column drives x and the row drives y. With origin (-1, 2) and resolution 0.05,
            // row 4 and column 10 give the point (-0.5, 2.2).
            algo::point<double> const p(origin.x + j * resolution, origin.y + i * resolution);
            points.push_back(p);
            obstacles.emplace_back(p, b);
        }
    }
    trust.origin = origin;
    trust.width = width;
    trust.height = height;
    trust.resolution = resolution;
    trust.cells.assign(height, std::vector<uint8_t>(width, 100));
    for (auto const& o : obstacles) {
        // Turns the point back into its row and column. Rounding is needed because the division
        // may give 2.9999999 for column 3, and truncation would then shift the painted block by
        // one cell.
        int const r = static_cast<int>(std::lround((o.first.y - origin.y) / resolution));
        int const c = static_cast<int>(std::lround((o.first.x - origin.x) / resolution));
        // Where two blocks overlap, the later obstacle decides: code 100 at column 4 and 250 at
        // column 6 of one row leave 250 at column 5. The range test clips blocks at the border, so
        // an obstacle in a corner of a larger grid paints 4 cells instead of 9.
        for (int rr = r - 1; rr <= r + 1; ++rr) {
            for (int cc = c - 1; cc <= c + 1; ++cc) {
                if (rr >= 0 && rr < height && cc >= 0 && cc < width) trust.cells[rr][cc] = o.second;
            }
        }
    }
}

// The outputs are first touched by the convertMapData call at the end, after all the checks have
// passed; keep new checks ahead of it, or a failed read will leave half a map with the caller.
bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapTrust& trust) {
    algo::point<double> origin;
    if (!algo::existFile(path + ".yaml")) {
        std::cout << "Cannot find yaml" << std::endl;
        return false;
    }
    if (!MapManager::readYamlOrigin(path + ".yaml", origin)) {
        std::cout << "Cannot read origin of " << path << ".yaml: it needs two numbers" << std::endl;
        return false;
    }
    // The map's memory is checked from the image header before the image is decoded: a small file may
    // announce more cells than the robot can keep.
    algo::ImageHeader header;
    std::string error;
    // A header that cannot be read is no error at this point; the decoder below then decides, and
    // reports an image it cannot read.
    if (algo::readImageHeader(path + ".pgm", header, error)) {
        std::uint64_t const cells =
            static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
        if (!algo::mapMemoryFits(cells, 0, path + ".pgm")) return false;
    }
    std::vector<std::vector<uint8_t>> rows = algo::readImageToVectorCompact(path + ".pgm");
    if (rows.empty() || rows.front().empty()) {
        std::cout << "Cannot read map image " << path << ".pgm" << std::endl;
        return false;
    }
    std::uint64_t occupied = 0;
    for (auto& row : rows) {
        for (auto& b : row) {
            b = imageCode(b);
            // A non-zero code becomes exactly one point in convertMapData, so this count is the
            // length of the point list to come. imageCode must have run first: a raw 255 is free
            // space but not zero.
            occupied += b != 0;
        }
    }
    // Counted before the point list and trust layer are made.
    if (!algo::mapPointsFit(occupied, path + ".pgm")) return false;
    // This check uses the decoded size and the real number of points; the one on the header knew
    // only the announced size and assumed no points.
    std::uint64_t const cells = static_cast<std::uint64_t>(rows.size()) * rows.front().size();
    if (!algo::mapMemoryFits(cells, occupied, path + ".pgm")) return false;
    convertMapData(rows, kNavResolution, origin, points, trust);
    return true;
}

// Reads into locals and moves them out at the end, so a failed read leaves all three outputs as
// they were.
bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust) {
    algo::PointList read;
    algo::GridMapTrust readTrust;
    if (!readYqMap(path, read, readTrust)) return false;
    prob.origin = readTrust.origin;
    prob.resolution = readTrust.resolution;
    // The grid gets its origin, resolution and size before computeProbMap places the points in it.
    prob.resize(readTrust.height, readTrust.width, 0.0);
    prob.computeProbMap(read);
    points = std::move(read);
    trust = std::move(readTrust);
    return true;
}

// A goal type becomes a pair of object type and subtype. Types 0 and 2 both get subtype 0 and are
// told apart by the object type alone. A goal of type 4 becomes object type 6 with subtype 3,
// which convertYqMapObj turns back into 4.
algo::MapObject convertMapObj(GoalObject const& goal) {
    algo::MapObject object;
    object.pointInt2 = 1;  // the integer every new map object carries
    object.x = goal.x;
    object.y = goal.y;
    object.theta = goal.dir;
    object.name = goal.code.toStdString();
    object.label = goal.text1.toStdString();
    object.pointText = goal.text2.toStdString();
    object.type = goal.type == 0 ? 3 : 6;  // RobotHome, else GoalWithHeading
    switch (goal.type) {
    case 0: object.pointInt1 = 0; break;
    case 1: object.pointInt1 = 11; break;
    case 2: object.pointInt1 = 0; break;
    case 3: object.pointInt1 = 1; break;
    case 4: object.pointInt1 = 3; break;
    default: object.pointInt1 = 7; break;
    }
    return object;
}

// Carries the goal names but not the ids or the line; convert2YqMap finds those again by looking
// the names up, so the names are what ties a route to its goals in the text form.
algo::MapObject convertMapObj(RouteObject const& route) {
    algo::MapObject object;
    object.pointInt2 = 1;
    object.type = 11;  // Route
    object.fromName = route.beginName.toStdString();
    object.toName = route.endName.toStdString();
    object.routeInt1 = route.attrA;
    object.routeReal1 = route.dist;
    object.routeReal2 = route.value;
    object.routeReal3 = 4.0;
    return object;
}

GoalObject convertYqMapObj(algo::MapObject const& object, int id) {
    GoalObject goal;
    goal.id = id;
    goal.code = QString::fromStdString(object.name);
    goal.text1 = QString::fromStdString(object.label);
    goal.text2 = QString::fromStdString(object.pointText);
    goal.x = object.x;
    goal.y = object.y;
    goal.dir = object.theta;
    // Must come before the subtype switch: convertMapObj gives a RobotHome subtype 0, which the
    // switch would turn into goal type 2.
    if (object.type == kRobotHome) {
        goal.type = 0;
        return goal;
    }
    switch (object.pointInt1) {
        case 0:
            goal.type = 2;
            break;
        case 1:
            goal.type = 3;
            break;
        case 2:
            goal.type = 5;
            break;
        case 3:
            goal.type = 4;
            break;
        default:
            goal.type = 1;
            break;
    }
    return goal;
}

// The ids and the line depend on the goal list, which is not known here; convert2YqMap sets them
// right after this call.
RouteObject convertYqMapObj(algo::MapObject const& object) {
    RouteObject route;
    route.beginName = QByteArray::fromStdString(object.fromName);
    route.endName = QByteArray::fromStdString(object.toName);
    route.attrA = object.routeInt1;
    route.dist = object.routeReal1;
    route.value = object.routeReal2;
    return route;
}

bool convertFromYqMap(std::string const& path) {
    algo::MapperMap map;
    if (!readYqTopoMap(path, map)) return false;
    algo::PointList points;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    if (!readYqMap(path, points, prob, trust)) return false;

    // The grid's two corners make the text map's bounding box cover the whole grid.
    points.emplace_back(trust.origin.x, trust.origin.y);
    // The last cell has index width - 1: 200 columns at 0.05 starting at x = 0 put this corner at
    // 9.95, not at 10.
    points.emplace_back(trust.origin.x + (trust.width - 1) * kNavResolution,
                        trust.origin.y + (trust.height - 1) * kNavResolution);
    map.points = points;
    // Has to follow the two corner points, which would otherwise be missing from the range.
    map.range = boundingBox(map.points);

    std::string const mapFile = path + ".map";
    std::string text;
    std::string error;
    if (!renderToString(
            mapFile, [&](std::string const& to) { return algo::MapSaveMapper::save(to, map); }, text, error)) {
        std::cout << "Map conversion failed: " << error << std::endl;
        return false;
    }
    // No blank after "resolution:", "origin:[" and "negate:": the grid reader of the text form takes both.
    std::ostringstream yaml = classicStream();
    yaml << "%YAML:1.0\n"
         << "resolution:" << trust.resolution << "\n"
         << "origin:[" << trust.origin.x << ", " << trust.origin.y << ", " << 0 << "]\n"
         << "negate:0\n"
         << "occupied_thresh: 0.65\n"
         << "free_thresh: 0.196\n";
    for (auto& row : trust.cells) {
        // Lowers only trust above kMaxImageTrust, so 250 is cut while 100 and 50 pass unchanged.
        // It has to happen before encodeTrustImage runs in the return statement below.
        for (auto& cell : row) cell = std::min(cell, kMaxImageTrust);
    }
    return writeAll(
        {{mapFile, text}, {path + ".map.yaml", yaml.str()}, {path + ".map_trust.pgm", encodeTrustImage(trust)}});
}

bool convert2YqMap(std::string const& path, double resolution) {
    // The negated comparison also refuses NaN, for which any comparison is false; isfinite adds
    // infinity.
    if (!(resolution > 0.0) || !std::isfinite(resolution)) {
        std::cout << "Map conversion of " << path << " refused: resolution " << resolution << " is not positive"
                  << std::endl;
        return false;
    }
    algo::point<double> origin;
    if (!algo::existFile(path + ".map.yaml")) {
        std::cout << "Cannot find yaml" << std::endl;
        return false;
    }
    if (!MapManager::readYamlOrigin(path + ".map.yaml", origin)) {
        std::cout << "Cannot read origin of " << path << ".map.yaml: it needs two numbers" << std::endl;
        return false;
    }
    if (!algo::existFile(path + ".map_trust.pgm")) {
        std::cout << "Cannot open trust map file" << std::endl;
        return false;
    }
    // Apart from the warning about its first cell, the trust image supplies only the height and
    // width of the new grid; the obstacles come from the points of the text map.
    std::vector<std::vector<uint8_t>> trustRows;
    std::string error;
    if (!readTrustImage(path + ".map_trust.pgm", trustRows, error)) {
        std::cout << "Map conversion failed: " << error << std::endl;
        return false;
    }
    int const width = static_cast<int>(trustRows.front().size());
    int const height = static_cast<int>(trustRows.size());
    if (trustRows[0][0] == 255) {
        std::cout << " Trustmap[0][0] is " << 255 << ". Divide it with " << 100 << " may cause error." << std::endl;
    }
    algo::MapReadMapper reader;
    if (!reader.readIn(path + ".map")) {
        std::cout << "Map conversion failed: cannot read " << path << ".map" << std::endl;
        return false;
    }
    algo::MapperMap const& text = reader.map;

    algo::GridMapProb prob;
    prob.origin = origin;
    prob.resolution = resolution;
    prob.resize(height, width, 0.0);
    prob.computeProbMap(text.points);
    cv::Mat image(height, width, CV_8UC1);
    for (int k = 0; k < height; ++k) {
        // Grid row 0 has the lowest y while image row 0 is the top, so the rows are flipped: with
        // height 100, image row 0 takes grid row 99.
        std::vector<uint8_t> const& row = prob.cells[height - 1 - k];
        for (int c = 0; c < width; ++c) image.at<uint8_t>(k, c) = row[c] > 250 ? 0 : 255;
    }
    std::vector<uchar> pgm;
    // An empty buffer marks the failed encoding; writeAll refuses it, so none of the three files
    // is replaced.
    if (!cv::imencode(".pgm", image, pgm)) pgm.clear();

    std::ostringstream yaml = classicStream();
    yaml << "%YAML:1.0\n"
         << "image: " << algo::extractFilename(path) << ".pgm\n"
         << "resolution: " << resolution << "\n"
         << "origin: [" << origin.x << ", " << origin.y << ", " << 0 << "]\n"
         << "negate: 0\n"
         << "occupied_thresh: 0.65\n"
         << "free_thresh: 0.196\n";

    QVector<GoalObject> goals;
    // Goal name to id and position. emplace keeps the first entry, so when two goals share a name
    // both stay in the list but routes refer to the earlier one.
    std::map<std::string, std::pair<int, point<double>>> byName;
    for (algo::MapObject const& object : text.objects) {
        if (object.type != kRobotHome && object.type != kGoalWithHeading) continue;
        // Taken before push_back, the id equals the goal's index in the list, starting at 0. Route
        // ends store this number.
        int const id = goals.size();
        goals.push_back(convertYqMapObj(object, id));
        byName.emplace(object.name, std::make_pair(id, point<double>(object.x, object.y)));
    }
    QVector<RouteObject> routes;
    // Needs a pass of its own, because a route may stand in the object list before the goals it
    // names.
    for (algo::MapObject const& object : text.objects) {
        if (object.type != kRoute) continue;
        auto const from = byName.find(object.fromName);
        auto const to = byName.find(object.toName);
        if (from == byName.end() || to == byName.end()) {
            // A route to a goal that is not there would point at goal 0 at (0, 0): a real goal, a wrong place.
            std::cout << "Route " << object.fromName << " -> " << object.toName << " left out: no goal named "
                      << (from == byName.end() ? object.fromName : object.toName) << std::endl;
            continue;
        }
        RouteObject route = convertYqMapObj(object);
        // Counts only the routes kept, so the ids have no gaps: if the second of three routes is
        // left out, the other two get 0 and 1.
        route.id = routes.size();
        route.beginId = from->second.first;
        route.endId = to->second.first;
        route.line = Line(from->second.second, to->second.second);
        routes.push_back(route);
    }
    MapperMap topo;
    topo.mapId = 0;
    // The rectangle covers whole cells: 200 columns at a resolution of 0.05 give a width of 10.
    topo.rect = QRectF(origin.x, origin.y, width * resolution, height * resolution);
    registerMapObjectTypes();
    topo.objects[kGoals] = QVariant::fromValue(goals);
    topo.objects[kRoutes] = QVariant::fromValue(routes);
    std::string const topoFile = path + ".yaml.yqmap";
    std::string topoText;
    if (!renderToString(
            topoFile, [&](std::string const& to) { return MapSave::save(QString::fromStdString(to), topo); }, topoText,
            error)) {
        std::cout << "Map conversion failed: " << error << std::endl;
        return false;
    }
    return writeAll(
        {{path + ".pgm", std::string(pgm.begin(), pgm.end())}, {path + ".yaml", yaml.str()}, {topoFile, topoText}});
}

bool readYqTopoMap(std::string const& path, algo::MapperMap& map) {
    MapReader reader;
    if (!reader.readIn(QString::fromStdString(path + ".yaml.yqmap"))) {
        // A failed read counts as a map without topology unless the object limit caused it. Both
        // cases return before the object list is touched.
        if (!reader.overLimit) return true;
        std::cout << "Map " << path << ".yaml.yqmap refused: more than " << MapReader::kMaxObjects
                  << " goals, routes and landmarks" << std::endl;
        return false;
    }
    for (GoalObject const& goal : goalsOf(reader.map)) map.objects.push_back(convertMapObj(goal));
    for (RouteObject const& route : routesOf(reader.map)) map.objects.push_back(convertMapObj(route));
    return true;
}

}  // namespace yqind_libs
