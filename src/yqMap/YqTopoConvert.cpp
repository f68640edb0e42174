#include "yqMap/YqTopoConvert.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/map_reader_ros.h"
#include "nav/map_reader/map_reader.h"
#include "yqMap/MapManager.h"

namespace yqind_libs {
namespace {

// The navigation library's reading of an occupancy image byte.
uint8_t imageCode(uint8_t b) {
    if (b <= 5) return 100;
    if (b == 215) return 50;
    if (b == 87) return 250;
    return 0;
}

}  // namespace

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
        int const r = static_cast<int>(std::lround((o.first.y - origin.y) / resolution));
        int const c = static_cast<int>(std::lround((o.first.x - origin.x) / resolution));
        for (int rr = r - 1; rr <= r + 1; ++rr) {
            for (int cc = c - 1; cc <= c + 1; ++cc) {
                if (rr >= 0 && rr < height && cc >= 0 && cc < width) trust.cells[rr][cc] = o.second;
            }
        }
    }
}

bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust) {
    algo::point<double> origin;
    if (!MapManager::readYamlOrigin(path + ".yaml", origin)) {
        std::cout << "Cannot find yaml" << std::endl;
        return false;
    }
    std::vector<std::vector<uint8_t>> rows = algo::readImageToVectorCompact(path + ".pgm");
    if (rows.empty() || rows.front().empty()) {
        std::cout << "Cannot read map image " << path << ".pgm" << std::endl;
        return false;
    }
    for (auto& row : rows) {
        for (auto& b : row) b = imageCode(b);
    }
    convertMapData(rows, 0.05, origin, points, trust);
    prob.origin = trust.origin;
    prob.resolution = trust.resolution;
    prob.resize(trust.height, trust.width, 0.0);
    prob.computeProbMap(points);
    return true;
}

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

void readYqTopoMap(std::string const& path, algo::MapperMap& map) {
    MapReader reader;
    if (!reader.readIn(QString::fromStdString(path + ".yaml.yqmap"))) return;
    for (GoalObject const& goal : goalsOf(reader.map)) map.objects.push_back(convertMapObj(goal));
    for (RouteObject const& route : routesOf(reader.map)) map.objects.push_back(convertMapObj(route));
}

}  // namespace yqind_libs
