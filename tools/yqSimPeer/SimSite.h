#pragma once
// The site of the simulated sample robot: one enclosed hall with pillars and wall stubs, the start
// pose of the robot (its RobotHome), and the slow loop the peer drives with --drive loop. The map files
// of the site in the navigation form are written by writeSiteMap.

#include <string>
#include <utility>
#include <vector>

#include "kit/sim_world.h"

namespace simpeer {

// A box standing in the hall that the site's map lacks: centre x, y, its extent across (width, along
// y) and along x (depth), metres.
struct SiteBox {
    double x{0.0};
    double y{0.0};
    double width{0.0};
    double depth{0.0};
};

// The hall, fully enclosed so that every beam of a lidar inside it returns; with `boxes` standing in it
// (the map files never show them).
testkit::World siteWorld();
testkit::World siteWorld(std::vector<SiteBox> const& boxes);
// Reads "x,y,width,depth" (finite numbers, width and depth above 0 and at most 20 m); false for
// anything else.
bool parseSiteBox(std::string const& text, SiteBox& box);
// Where the robot starts and where its RobotHome stands: x, y, heading.
testkit::Pose2 siteStart();
// Corner points of the loop, starting and ending at the start position.
std::vector<testkit::Vec2> siteLoop();

// A station of the site's topology: goal id (1, 2, ... in list order), code, position and heading.
struct SiteStation {
    int id;
    std::string code;
    double x, y, theta;
};
// The stations: the RobotHome "home" at the start pose, then stations on the loop's corners, the middle
// of its upper side, the east end of the upper aisle and a bay towards the north wall.
std::vector<SiteStation> siteStations();
// Pairs of station ids joined by an aisle (a straight free route, driven both ways).
std::vector<std::pair<int, int>> siteAisles();

// Writes folder/name.yaml and .pgm (occupancy at 0.05 m), folder/name.yaml.yqmap (topology with the
// stations as goals, the RobotHome "home" first, and two routes, one each way, per aisle) and
// folder/name.feature.json (no plates, no regions). False, with the reason in error, when a file cannot
// be written.
bool writeSiteMap(std::string const& folder, std::string const& name, std::string& error);

}  // namespace simpeer
