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

// Writes `file`: 2 s standing at the start, then one lap of the site's loop (0.5 m/s on the legs, 1 rad/s
// turning on the spot) as a
// recording for clients of the localization SDK, deterministic and about 200 kB. Lines, in time order
// (an odometry line before the scan of the same stamp; '#' starts a comment):
//   odom STAMP_MS X Y THETA VX VY W    wheel odometry (1 % long, 0.004 rad/m drift, seeded noise), every 100 ms
//   truth STAMP_MS X Y THETA           the true pose of the scan that follows
//   scan STAMP_MS LOCATION ANGLE_MIN ANGLE_STEP COUNT R1 ... RCOUNT
//                                      a scan every 200 ms of lidar location 1 at the robot's centre:
//                                      COUNT ranges in millimetres (0: no return), beam i at
//                                      ANGLE_MIN + i * ANGLE_STEP radians in the robot frame
// Stamps in milliseconds from 1000; metres and radians. False, with the reason in error, when the file
// cannot be written.
bool writeSiteRun(std::string const& file, std::string& error);

}  // namespace simpeer
