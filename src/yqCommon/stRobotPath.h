#pragma once
// stRobotPath: one way point of a task's path, with its pose, limits and the driving properties of the
// segment that ends at it. A plain value record; copies are deep (lists included).

#include <cstdint>
#include <string>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"
#include "yqCommon/stPathProperty.h"

// Speed and direction limits on a segment; all zero by default.
struct stControlLimit {
    static constexpr char const* kJsonMembers = "max_vel, max_w, turn_dir_limit, shelf_dir_limit";

    double max_vel{0.0};  // m/s
    double max_w{0.0};    // rad/s
    int32_t turn_dir_limit{0};
    int32_t shelf_dir_limit{0};

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, max_vel, max_w, turn_dir_limit, shelf_dir_limit)
};

// When a way point counts as reached.
struct stReachThreshold {
    static constexpr char const* kJsonMembers = "reach_angle, reach_dist";

    double reach_angle{0.0};
    double reach_dist{-1.0};

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, reach_angle, reach_dist)
};

struct stRobotPath {
    static constexpr char const* kJsonMembers =
        "point_name, pose, begin_pose, is_lock, control_limit, path_property, reach_thres, min_dist_point, "
        "point_extends, add_safe_dist_robot, add_safe_dist_shape";

    std::string point_name;
    int32_t reserve_index{0};  // carried with the record; no message or JSON form holds it
    algo::RobotState pose;
    algo::orientedpoint<double, double> begin_pose;
    bool is_lock{false};
    stControlLimit control_limit;
    stPathProperty path_property;
    stReachThreshold reach_thres;
    algo::RobotState min_dist_point;
    std::string point_extends;
    double add_safe_dist_robot{0.0};
    double add_safe_dist_shape{0.0};

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, point_name, pose, begin_pose, is_lock, control_limit, path_property,
                           reach_thres, min_dist_point, point_extends, add_safe_dist_robot,
                           add_safe_dist_shape)
};
