#pragma once
// The robot-wide configuration record stRobotConfig and the parser of the code "Base".
//
// stRobotConfig is read under the code "Base" by the host start-up (to choose its configuration files),
// the resident module and every module that needs the robot's identity, type, footprint or map path.
// Both hosts register the parser; the record lives here, below the modules, because every module that
// reads it shares this one layout (the registry matches records by type name).
//
// Records are plain values; copies are deep. The parser is pure apart from reading the "Args" record
// through the process-wide configuration reader, so it may run on any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"

class VosVariant;
struct stArgsConf;

namespace algo {
// A footprint given as a list of corner points ("RobotType" sections).
struct RobotShapePoints {
    PointList points;
};
}  // namespace algo

struct stRobotConfig {
    std::string uuid;                   // "uuid"; a non-empty "-uuid=" replaces it
    std::string robot_type;             // "robot_type"
    algo::RobotShapeRect shape;         // "shape": blank-separated numbers
    algo::RobotShapeRect filter_shape;  // "filter_shape"; a copy of shape when the key gives no number
    std::vector<algo::point<double>> spare_points;  // set by no parser
    std::string map_path;                           // "map_path"
    std::string log_config_path;  // "log_config_path"; a non-empty "-log_params_path=" replaces it
    std::map<int, algo::RobotShapeRect> shelf;           // sections "Shelf<N>", key "shelf"
    std::map<int, algo::RobotShapeRect> filter;          // sections "FilterShelf<N>", key "filter"
    std::map<int, algo::RobotShapePoints> robot_points;  // sections "RobotType<N>", key "robot_points"
    int material_status{0};
    std::string shelf_info;
    int material_direction{0};
    std::pair<double, double> enhance_front_back{0.0, 0.0};
    std::pair<double, double> enhance_left_right{0.0, 0.0};
    std::pair<double, double> empty_enhance_front_back{0.0, 0.0};
    std::pair<double, double> empty_enhance_left_right{0.0, 0.0};
    bool map_hot_update{false};
    bool charge_reset_motor{false};
    bool need_map{true};
    bool auto_switch_map{false};
    bool report_mac{false};
    // "map_memory_mb": the memory one loaded map may cost, in MiB (a positive integer; otherwise 256).
    int map_memory_mb{256};
};

// The parser of the code "Base": always stores a new stRobotConfig in out and returns true.
bool parseBaseConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The record parseBaseConfig makes from the group table and the command line. readReportMac false
// leaves report_mac at its default (the minimal host does not read that key).
stRobotConfig baseConfigFrom(QMap<QString, QVariant> const& groups, stArgsConf const& args,
                             bool readReportMac = true);
