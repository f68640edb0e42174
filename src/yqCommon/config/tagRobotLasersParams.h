#pragma once
// laser::tagRobotLasersParams: the configuration of one lidar, one record per "Laser"/"LaserNN"
// section. The configuration code "Laser" is read as std::vector<laser::tagRobotLasersParams>, one
// record per lidar in section-name order (see libyqLaser/LaserConfig.h for the parser and every default).
//
// Angles are held in radians (configured in degrees), ranges in metres. A plain value: copyable, owning
// its strings and vectors, safe to copy between threads.

#include <array>
#include <string>
#include <vector>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/utils.h"

namespace laser {

struct tagRobotLasersParams {
    // Mounting pose in the robot frame: metres, metres, radians.
    algo::orientedpoint<double, double> laserPose{0.0, 0.0, 0.0};
    // 3-D mounting: x, y, z in metres, then three rotation angles in radians.
    std::vector<double> pose3d = std::vector<double>(6, 0.0);
    // The axis (0 = x, 1 = y, 2 = z) each of the three angles of pose3d turns about.
    std::array<int, 3> pose3d_axis{{2, 1, 0}};
    std::string laserName;
    std::string laserPort = "2368";
    // Index of the lidar on the robot; negative: mounted in 3-D, its scans become point clouds.
    int laserLocation = 1;
    bool for_localization = false;
    bool isMirror = false;
    double effectiveAngle = 360 * algo::kDegToRad;
    std::string protocol;
    int point_num = 0;
    double max_angle = 3.14159265358979323846;
    double min_angle = -3.14159265358979323846;
    double angle_step = 0.0;
    // Filter parameters carried for other readers of the configuration.
    double filter_radius_k = 2.5;
    int filter_num = 4;
    double ignore_dist = 5.0;
    double tail_angle = 170;  // degrees until the parser converts it
    double max_range = 0.0;
    int watch_time = 200;  // time-out of the lidar's watchdog entry, ms; not configurable
    bool is_height_change = false;
    bool security = false;
    bool strength = false;
    std::string host_name;
    std::string param_path;
    int save_db_mode = 0;  // 0: scans not stored; 1 and 2: every scan stored in the data center
    bool use_recv_timestamp = false;
};

// True when a's laserLocation is smaller than b's; an ordering offered to users of the records.
inline bool compare_laser_params(tagRobotLasersParams const& a, tagRobotLasersParams const& b) {
    return a.laserLocation < b.laserLocation;
}

}  // namespace laser
