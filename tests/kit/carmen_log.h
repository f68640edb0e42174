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
// The same for carmenSitesDataDir() (the campus and the wide hall).
std::vector<std::string> carmenSiteLogFiles();

// Whether a log carries time: some of its stamps increase (the campus log's are all 0).
bool carmenHasStamps(CarmenLog const& log);
// Stamps a reader can rely on: the log's stamp where it increases on the previous one, otherwise the
// previous plus `period` seconds (the logs' scans lie 1 to 4 s apart).
void repairCarmenStamps(CarmenLog& log, double period = 1.0);

// Odometry poses along the corrected poses with the given errors (first pose = first corrected pose).
std::vector<Pose2> carmenOdometry(CarmenLog const& log, OdometryErrors const& errors);

// A reference occupancy map from the scans at their corrected poses: every beam is traced through
// the grid; a cell is occupied when it was hit at least `min_hits` times and hit in more than half of
// the beams that reached it.
OccupancyGrid buildReferenceMap(CarmenLog const& log, double resolution = 0.05, int min_hits = 2);

// The same grid with map points that keep the walls' sub-cell position: one point per occupied cell,
// the mean of the beam end points that fell into it (in grid row-major order), instead of the cell
// centre. A mapper's point list is not bound to the grid either; cell centres put every wall up to
// half a cell off its true place, which the matchers see as a pose offset.
// `free_margin` (metres): cells whose centre lies closer than this to the hit cell's centre are not
// counted as passed. With range noise and pose errors of a few centimetres, a beam that ends in the
// next cell is no evidence that a cell is free; counting it erases walls seen at a grazing angle.
// 0 counts every cell before the hit, as buildReferenceMap does.
struct ReferenceMap {
    OccupancyGrid grid;
    std::vector<Vec2> points;
};
ReferenceMap buildReferenceMapWithPoints(CarmenLog const& log, double resolution = 0.05, int min_hits = 2,
                                         double free_margin = 0.0);

}  // namespace testkit
