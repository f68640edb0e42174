#pragma once
// driver::tagRobotDriverParams: one vehicle-controller link as the "Driver" sections of the configuration
// describe it. The driver module starts a link from the first record only; other modules that need the
// link settings read the same code.

#include <climits>
#include <string>

namespace driver {

struct tagRobotDriverParams {
    std::string initParams;                // controller initialisation parameters, "@<code>=<value>,..."
    int wheel_diameter = 200;              // mm
    std::string portCode;                  // controller UDP port, decimal text
    std::string portName;                  // controller IPv4 address
    std::string bindHost;                  // "bind_host": the one local address the link listens on (its
                                           // port and the next); empty: every address
    std::string protocol;                  // link protocol name; only chooses the default of `timeout`
    int odomType = 1;                      // chassis odometry kind (6: odometry from the lidar)
    int baundRate = 115200;                // serial baud rate (read, unused)
    bool sendLaser = false;                // stream every lidar scan to the controller
    int timeout = INT_MAX;                 // read, unused; 100 by default for the protocol "main"
    bool use_recv_odom_timestamp = false;  // take the pose-odometry frame's own time
    double disThre = 1.3;                  // m, nearest scan points the laser odometry uses
    int uploadKeepMaps = 8;                // "upload_keep_maps": uploaded maps kept on disk (at least 1)
    int uploadKeepMB = 2048;               // "upload_keep_mb": MiB their files may take (at least 1)
};

}  // namespace driver
