#pragma once
// stPathProperty: the driving properties of one path segment (the block every way point carries).
//
// A plain value record: copies are deep (every list is copied). The 27 members named in kJsonMembers
// form its JSON form under their own names; the other members are carried from copy to copy and appear
// in no message or JSON form.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"
#include "yqCommon/stPathTracks.h"

// Localization source a segment forces; the JSON form is the integer value (never negative). The enumeration
// has a fixed 32-bit unsigned base so that any value a peer sends is representable.
enum emForceLocType : uint32_t {
    FORCE_LOC_NONE = 0,
};

// Local arrival settings of a segment: 32 bytes of plain data, zero by default. Its JSON form is always
// an empty object; the system only carries it.
struct stLocalArrive {
    double values[4]{0.0, 0.0, 0.0, 0.0};

    // JSON form: always an empty object; reading ignores the content.
    template <int JsonMakerSwitch_ = 0>
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate&, ::rapidjson::Value&, std::vector<std::string>&) {
        return true;
    }
    template <int JsonMakerSwitch_ = 0>
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate&, ::rapidjson::Value&, ::JsonMaker::JsonAllocator&,
                              std::vector<std::string>&) const {
        return true;
    }
};

struct stPathProperty {
    static constexpr char const* kJsonMembers =
        "move_mode, path_width, safe_dist, stop_dist, slow_dist, stop_angle, route_theta, base_shelf_target, "
        "free_turn_change, local_turn_mode, min_turn_radius, avoid_obstacle, route_mode, deviation, "
        "guess_stop_dist, turn_info, path_dist, local_arrive, robot_shape_points, slow_shape_points, tracks, "
        "disable_sensors, path_extends, nav_dock_mode, force_loc_type, route_left, route_right";

    int32_t move_mode{0};
    double path_width{-1.0};
    double safe_dist{0.0};
    double reserve_dist{0.2};
    double stop_dist{0.5};
    double slow_dist{0.0};
    double stop_angle{0.5};
    double route_theta{10.0};
    double base_shelf_target{10.0};
    std::array<double, 2> reserve_block1{};
    int32_t free_turn_change{0};
    int32_t local_turn_mode{0};
    std::array<double, 2> reserve_block2{};
    double min_turn_radius{-1.0};
    bool avoid_obstacle{true};
    int32_t route_mode{1};
    double deviation{-1.0};
    double guess_stop_dist{-1.0};
    int32_t turn_info{0};
    double path_dist{0.0};
    stLocalArrive local_arrive{};
    std::vector<algo::point<int>> robot_shape_points;
    std::vector<algo::point<int>> slow_shape_points;
    std::vector<algo::point<int>> reserve_shape_points1;
    std::vector<algo::point<int>> reserve_shape_points2;
    std::vector<stPathTracks> tracks;
    std::vector<stPathTracks> reserve_tracks1;
    std::vector<stPathTracks> reserve_tracks2;
    std::vector<std::vector<stPathTracks>> reserve_track_groups;
    std::vector<int> disable_sensors;
    std::array<uint8_t, 2> reserve_flags{};
    std::vector<double> reserve_values1;
    std::vector<double> reserve_values2;
    std::string path_extends;
    int32_t nav_dock_mode{0};
    int64_t reserve_word{0};
    emForceLocType force_loc_type{FORCE_LOC_NONE};
    double route_left{-100.0};
    double route_right{-100.0};
    std::vector<double> reserve_values3;

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, move_mode, path_width, safe_dist, stop_dist, slow_dist, stop_angle,
                           route_theta, base_shelf_target, free_turn_change, local_turn_mode, min_turn_radius,
                           avoid_obstacle, route_mode, deviation, guess_stop_dist, turn_info, path_dist,
                           local_arrive, robot_shape_points, slow_shape_points, tracks, disable_sensors,
                           path_extends, nav_dock_mode, force_loc_type, route_left, route_right)
};
