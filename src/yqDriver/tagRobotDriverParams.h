#pragma once
// driver::tagRobotDriverParams: the configuration of one vehicle-controller link, one record per
// "Driver" section. The configuration code "Driver" is read as std::vector<driver::tagRobotDriverParams>,
// one record per section in section-name order, by whichever parser is registered for it first (the
// driver module's own, or the simulation parser of the simulator client).
//
// A plain value: copyable, owning its texts, safe to copy between threads.

#include <climits>
#include <string>

namespace driver {

struct tagRobotDriverParams {
    // Comma-separated "@" code "=" value tokens handed to the controller.
    std::string initParams;
    int wheel_diameter = 200;  // millimetres
    std::string portCode;      // the controller's UDP port, decimal text
    std::string portName;      // the controller's IP address
    std::string protocol;      // "main" marks the main vehicle-controller link
    int odomType = 1;          // chassis odometry kind
    int baundRate = 115200;    // serial baud rate (the key is spelled so)
    bool sendLaser = false;    // forward every lidar scan to the controller
    int timeout = INT_MAX;     // 100 for a "main" link whose configuration names none
    bool use_recv_odom_timestamp = false;
    double disThre = 1.3;  // smallest range (m) of the points the laser odometry uses
};

}  // namespace driver
