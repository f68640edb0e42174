#include "SimSite.h"

#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/sim_map.h"
#include "nav/map_reader/map_objects.h"
#include "nav/map_reader/map_reader.h"

namespace simpeer {

testkit::World siteWorld() {
    testkit::World w;
    w.addRoom(0.0, 0.0, 12.0, 8.0);
    // Features that pin the pose along both axes: pillars, wall stubs and boxes at the walls.
    w.addSquarePillar({5.0, 3.5}, 0.4);
    w.addRoundPillar({10.0, 6.6}, 0.3);
    w.addWall({4.0, 8.0}, {4.0, 6.8});
    w.addWall({6.5, 0.0}, {6.5, 0.8});
    w.addWall({12.0, 3.0}, {11.2, 3.0});
    w.addObstacle({1.0, 7.0}, 0.8, 0.6);
    w.addObstacle({10.8, 1.0}, 0.6, 0.6);
    return w;
}

testkit::World siteWorld(std::vector<SiteBox> const& boxes) {
    testkit::World w = siteWorld();
    for (SiteBox const& b : boxes) w.addObstacle({b.x, b.y}, b.width, b.depth);
    return w;
}

bool parseSiteBox(std::string const& text, SiteBox& box) {
    double v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t const end = i < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at) return false;
        std::string const part = text.substr(at, end - at);
        char* stop = nullptr;
        v[i] = std::strtod(part.c_str(), &stop);
        if (stop == part.c_str() || *stop != '\0' || !std::isfinite(v[i])) return false;
        at = end + 1;
    }
    if (!(v[2] > 0.0 && v[2] <= 20.0 && v[3] > 0.0 && v[3] <= 20.0)) return false;
    box = SiteBox{v[0], v[1], v[2], v[3]};
    return true;
}

testkit::Pose2 siteStart() { return {2.0, 2.0, 0.0}; }

std::vector<testkit::Vec2> siteLoop() { return {{2.0, 2.0}, {8.0, 2.0}, {8.0, 5.0}, {2.0, 5.0}, {2.0, 2.0}}; }

bool writeSiteMap(std::string const& folder, std::string const& name, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(siteWorld(), 0.05, 1.0);
    if (!testkit::writeGridPair(grid, folder, name)) {
        error = "cannot write the grid pair " + folder + "/" + name;
        return false;
    }
    yqind_libs::registerMapObjectTypes();
    yqind_libs::MapperMap topology;
    topology.mapId = 1;
    topology.rect = QRectF(grid.origin_x, grid.origin_y, grid.width * grid.resolution, grid.height * grid.resolution);
    topology.version = QStringLiteral("1.0");
    topology.description = QStringLiteral("simulated sample site");
    yqind_libs::GoalObject home;
    home.id = 1;
    home.code = QStringLiteral("home");
    home.x = siteStart().x;
    home.y = siteStart().y;
    home.dir = siteStart().theta;
    home.type = 0;  // RobotHome
    topology.objects.insert(yqind_libs::kGoals, QVariant::fromValue(QVector<yqind_libs::GoalObject>{home}));
    std::string const base = folder + "/" + name;
    if (!yqind_libs::MapSave::save(QString::fromStdString(base + ".yaml.yqmap"), topology)) {
        error = "cannot write " + base + ".yaml.yqmap";
        return false;
    }
    std::ofstream feature(base + ".feature.json", std::ios::trunc);
    feature << "{\"ReflectorPlate\": []}\n";
    if (!feature) {
        error = "cannot write " + base + ".feature.json";
        return false;
    }
    return true;
}

}  // namespace simpeer
