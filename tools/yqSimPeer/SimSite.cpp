/*
 * Defines one simulated site and writes it out as test data. The room, its start, loop, stations
 * and aisles are fixed here, and both writers draw on them, so the map and the recorded run
 * describe the same place. The map writer renders the room to a grid and adds stations and routes
 * in the same coordinates. The run writer drives the loop through the room and records odometry,
 * true poses and scans as text lines. Both writers return false with a reason in the error string.
 */
#include "SimSite.h"

#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "nav/map_reader/map_objects.h"
#include "nav/map_reader/map_reader.h"

namespace simpeer {

testkit::World siteWorld() {
    testkit::World w;
    // Lengths are in metres with the origin at a corner of the room; stations, loop and map use
    // the same frame.
    w.addRoom(0.0, 0.0, 12.0, 8.0);
    // Features that pin the pose along both axes: pillars, wall stubs and boxes at the walls.
    w.addSquarePillar({5.0, 3.5}, 0.4);
    w.addRoundPillar({10.0, 6.6}, 0.3);
    // Each of the three stubs starts on a wall of the room: at y = 8, at y = 0 and at x = 12.
    w.addWall({4.0, 8.0}, {4.0, 6.8});
    w.addWall({6.5, 0.0}, {6.5, 0.8});
    w.addWall({12.0, 3.0}, {11.2, 3.0});
    w.addObstacle({1.0, 7.0}, 0.8, 0.6);
    w.addObstacle({10.8, 1.0}, 0.6, 0.6);
    return w;
}

// The extra boxes go into a copy of the plain site. The map is rendered from the plain site, so a
// lidar sees these boxes where the map shows free space.
testkit::World siteWorld(std::vector<SiteBox> const& boxes) {
    testkit::World w = siteWorld();
    for (SiteBox const& b : boxes) w.addObstacle({b.x, b.y}, b.width, b.depth);
    return w;
}

// Reads "x,y,width,depth", for example "3,4,0.5,0.8". The box is written only on success.
bool parseSiteBox(std::string const& text, SiteBox& box) {
    double v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three numbers end at a comma, the fourth at the end of the text. "1,2,3" fails
        // for want of a third comma, "1,2,3," because its last part is empty.
        size_t const end = i < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at) return false;
        std::string const part = text.substr(at, end - at);
        char* stop = nullptr;
        v[i] = std::strtod(part.c_str(), &stop);
        // Trailing characters, as in "0.5m" or a fifth number, leave stop short of the end. strtod
        // also accepts "nan" and "inf", which the finite check turns away.
        if (stop == part.c_str() || *stop != '\0' || !std::isfinite(v[i])) return false;
        at = end + 1;
    }
    if (!(v[2] > 0.0 && v[2] <= 20.0 && v[3] > 0.0 && v[3] <= 20.0)) return false;
    box = SiteBox{v[0], v[1], v[2], v[3]};
    return true;
}

// Matches the first point of the loop and the home station; heading 0 looks along the first leg
// towards (8, 2). Change the three together.
testkit::Pose2 siteStart() { return {2.0, 2.0, 0.0}; }

std::vector<testkit::Vec2> siteLoop() { return {{2.0, 2.0}, {8.0, 2.0}, {8.0, 5.0}, {2.0, 5.0}, {2.0, 2.0}}; }

// The ids must run from 1 in list order without gaps, because writeSiteMap() looks up a station at
// index id - 1. Id 1 becomes the home.
std::vector<SiteStation> siteStations() {
    return {
        {1, "home", 2.0, 2.0, 0.0},      {2, "S2", 8.0, 2.0, 0.0},         {3, "S3", 8.0, 5.0, M_PI / 2.0},
        {4, "S4", 5.0, 5.0, M_PI},       {5, "S5", 2.0, 5.0, -M_PI / 2.0}, {6, "S6", 10.5, 5.0, 0.0},
        {7, "S7", 5.0, 6.8, M_PI / 2.0},
    };
}

// Pairs of station ids. Stations 1 to 5 form a ring, while 6 and 7 are dead ends reached from 3
// and 4.
std::vector<std::pair<int, int>> siteAisles() { return {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}, {3, 6}, {4, 7}}; }

bool writeSiteMap(std::string const& folder, std::string const& name, std::string& error) {
    std::error_code ec;
    // A folder that already exists is no error, and passing ec keeps the call from throwing on a
    // real one.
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
    // The grid's size in cells times its resolution gives metres, so the topology covers the same
    // area as the grid.
    topology.rect = QRectF(grid.origin_x, grid.origin_y, grid.width * grid.resolution, grid.height * grid.resolution);
    topology.version = QStringLiteral("1.0");
    topology.description = QStringLiteral("simulated sample site");
    QVector<yqind_libs::GoalObject> goals;
    for (SiteStation const& s : siteStations()) {
        yqind_libs::GoalObject goal;
        goal.id = s.id;
        goal.code = QString::fromStdString(s.code);
        goal.x = s.x;
        goal.y = s.y;
        goal.dir = s.theta;
        goal.type = s.id == 1 ? 0 : 1;  // the RobotHome, then stations with a heading
        goals.push_back(goal);
    }
    QVector<yqind_libs::RouteObject> routes;
    for (std::pair<int, int> const& aisle : siteAisles()) {
        // Each aisle becomes two routes, one per direction: {1, 2} gives route 1 from 1 to 2 and
        // route 2 from 2 to 1, {2, 3} gives routes 3 and 4. The seven aisles make 14 routes.
        for (int way = 0; way < 2; ++way) {
            yqind_libs::RouteObject route;
            route.id = static_cast<int>(routes.size()) + 1;
            route.beginId = way == 0 ? aisle.first : aisle.second;
            route.endId = way == 0 ? aisle.second : aisle.first;
            yqind_libs::GoalObject const& from = goals[route.beginId - 1];
            yqind_libs::GoalObject const& to = goals[route.endId - 1];
            route.beginName = from.code.toUtf8();
            route.endName = to.code.toUtf8();
            route.line = yqind_libs::Line({from.x, from.y}, {to.x, to.y});
            routes.push_back(route);
        }
    }
    topology.objects.insert(yqind_libs::kGoals, QVariant::fromValue(goals));
    topology.objects.insert(yqind_libs::kRoutes, QVariant::fromValue(routes));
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

bool writeSiteRun(std::string const& file, std::string& error) {
    constexpr double kTick = 0.01;      // s between true poses
    constexpr int kOdometryTicks = 10;  // 100 ms
    constexpr int kScanTicks = 20;      // 200 ms
    constexpr uint64_t kStartMs = 1000;
    testkit::World const world = siteWorld();
    // Standing 2 s at the start first, as a robot stands at its home while its localization starts.
    std::vector<testkit::Pose2> const lap = testkit::driveThrough(siteLoop(), 0.5 * kTick, 1.0 * kTick);
    // 200 copies of the first pose at 10 ms each make up the two seconds of standing.
    std::vector<testkit::Pose2> truth(200, lap.front());
    truth.insert(truth.end(), lap.begin(), lap.end());
    testkit::LidarConfig lc;
    lc.beams = 181;  // 1.5 degrees apart over 270 degrees
    lc.max_range = 30.0;
    lc.range_sigma = 0.01;
    lc.seed = 1;
    testkit::SimLidar lidar(world, lc);
    testkit::SimOdometry odometry(testkit::OdometryErrors{1.01, 0.004, 0.005, 0.01, 0.002, 7}, truth.front());
    std::ofstream out(file, std::ios::trunc);
    if (!out) {
        error = "cannot write " + file;
        return false;
    }
    out << "# One lap of the simulated sample site (map: yqSimPeer --write-map), written by yqSimPeer --write-run.\n"
           "# odom STAMP_MS X Y THETA VX VY W | truth STAMP_MS X Y THETA |"
           " scan STAMP_MS LOCATION ANGLE_MIN ANGLE_STEP COUNT RANGES_MM...\n";
    out.setf(std::ios::fixed);
    // The odometry takes its first step here. The loop reuses this result at i = 0 instead of
    // stepping twice on the same pose, so the first record reports zero speed.
    testkit::Pose2 last = odometry.step(truth.front());
    // The outer beams lie on the two angle limits, so 181 beams leave 180 gaps: 270 / 180 = 1.5
    // degrees.
    double const step = (lc.angle_max - lc.angle_min) / (lc.beams - 1);
    for (size_t i = 0; i < truth.size(); i += kOdometryTicks) {
        // A tick is 10 ms: i = 0 is stamped 1000, i = 10 is stamped 1100.
        uint64_t const stamp = kStartMs + static_cast<uint64_t>(i) * 10;
        testkit::Pose2 const odom = i == 0 ? last : odometry.step(truth[i]);
        // The speeds come from successive odometry poses, not from the true ones, so they carry
        // the same errors as the odometry.
        testkit::Pose2 const d = testkit::between(last, odom);
        double const dt = i == 0 ? 1.0 : kOdometryTicks * kTick;
        // Set anew for every record, because the scan line below raises it to 6 for the small beam
        // angles.
        out.precision(4);
        out << "odom " << stamp << ' ' << odom.x << ' ' << odom.y << ' ' << odom.theta << ' ' << d.x / dt << ' '
            << d.y / dt << ' ' << d.theta / dt << '\n';
        last = odom;
        // Scans fall on every second odometry record. This works because kScanTicks is a multiple
        // of kOdometryTicks; otherwise scans would come only at their common multiples.
        if (i % kScanTicks != 0) continue;
        testkit::Pose2 const& t = truth[i];
        out << "truth " << stamp << ' ' << t.x << ' ' << t.y << ' ' << t.theta << '\n';
        testkit::LidarScan const s = lidar.scan(t, stamp);
        out.precision(6);
        out << "scan " << stamp << " 1 " << lc.angle_min << ' ' << step << ' ' << s.ranges.size();
        // Metres become whole millimetres, so 2.3456 is written as 2346.
        for (double r : s.ranges) out << ' ' << std::lround(r * 1000.0);
        out << '\n';
    }
    // Pushes out buffered text before the check, so that a late write error such as a full disk is
    // still reported.
    out.flush();
    if (!out) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

}  // namespace simpeer
