#pragma once
// The request records of the visual-localization library, as its sensor receivers read them. Times are
// milliseconds since the epoch.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

// One odometry sample: position (metres), heading and the time; the trailing flag marks a valid sample.
struct __odomData {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    int64_t timestamp = 0;
    int valid = 0;
};

// One front-lidar scan as ranges from range_min in steps of range_step.
struct __LaserScanType {
    std::vector<double> ranges;
    double range_min = 0.0;
    double range_max = 0.0;
    double range_step = 0.0;
    int64_t timestamp = 0;
};

// One top-camera image with its capture time.
struct __topCamPubImageType {
    int64_t timestamp = 0;
    cv::Mat image;
};

// A pose forced from the lidar localization.
struct __laserPoseRequest {
    std::string name;
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;
    int64_t timestamp = 0;
};

// A change of map with the pose on the new map; the integer field after the position is the heading.
struct __changeMapRequest {
    std::string name;
    double x = 0.0;
    double y = 0.0;
    int theta = 0;
    bool updated = false;
};

// One inertial sample: roll and pitch (radians).
struct __IMU_Type {
    int64_t timestamp = 0;
    double roll = 0.0;
    double pitch = 0.0;
};

// One relocalization candidate: the requester's name, the pose, the time and a flag.
struct __relocateRequest {
    std::string name;
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;
    int64_t timestamp = 0;
    bool flag = false;
};
