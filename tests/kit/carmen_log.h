#pragma once
// Reader of the real CARMEN lidar logs in ../shared/data/carmen (plain or gzip-compressed text): the
// FLASER lines become scans with their corrected poses, from which tests derive noisy odometry (with
// SimOdometry errors) and a reference occupancy map. Stateless functions; safe on any thread.

#include <string>
#include <vector>

#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace testkit {

struct CarmenScan {
    double timestamp{0.0};       // seconds, as logged
    Pose2 pose;                  // corrected lidar pose in the map frame (ground truth)
    std::vector<double> ranges;  // one per beam, as logged
    std::vector<double> angles;  // beam angles in the lidar frame
    // The returns with min_range < r < max_range, in the lidar frame, beam order.
    std::vector<Vec2> points;
};

struct CarmenLog {
    std::string name;  // file name without folder and extensions ("intel-corrected")
    std::vector<CarmenScan> scans;
    // Length of the corrected trajectory, metres.
    double pathLength() const;
    std::vector<Pose2> poses() const;
};

// Reads one log. Ranges at or above max_range (no return, 81.9 m in some logs) and at or below 0.05 m
// are not turned into points. False with a message when the file cannot be read or holds no scan; a
// malformed FLASER line is skipped and counted in *skipped.
bool loadCarmenLog(std::string const& path, CarmenLog& log, std::string* error = nullptr,
                   double max_range = 30.0, int* skipped = nullptr);

// The three logs' paths in carmenDataDir() (sorted), or an empty list when the folder is absent.
std::vector<std::string> carmenLogFiles();

// Odometry poses along the corrected poses with the given errors (first pose = first corrected pose).
std::vector<Pose2> carmenOdometry(CarmenLog const& log, OdometryErrors const& errors);

// A reference occupancy map from the scans at their corrected poses: every beam is traced through
// the grid; a cell is occupied when it was hit at least `min_hits` times and hit in more than half of
// the beams that reached it.
OccupancyGrid buildReferenceMap(CarmenLog const& log, double resolution = 0.05, int min_hits = 2);

}  // namespace testkit
