#pragma once
// The SDK-internal function names with their argument types, in one table. A localizer registers and
// calls through these entries (on() and send()), so a handler or a call whose argument types differ from
// the table does not compile; a call by plain text with other types would reach nobody, silently.
//
// Types are listed decayed (no const, no reference); the registry matches on exactly that. Include this
// header in .cpp files only: it pulls in every record that crosses the registry.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/foundation/image_item.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/qr_loc.h"
#include "basis/common_config.h"
#include "basis/interface_manager.h"

namespace localizer {

// One name of the registry and the argument types its handlers take.
template <typename... Args>
struct SdkName {
    char const* text;
};

namespace name {

using Pose = sdk::algo::orientedpoint<double, double>;
using PoseList = std::vector<sdk::algo::RobotPoseWithCov>;

// Called by the entry object.
inline constexpr SdkName<CommonConfig, std::string> set_config{"set_config"};
inline constexpr SdkName<std::map<std::string, std::string>> set_dynamic_config{"set_dynamic_config"};
inline constexpr SdkName<std::vector<std::any>> map_info{"map_info"};
inline constexpr SdkName<std::shared_ptr<sdk::algo::LaserItem>> laser{"laser"};
inline constexpr SdkName<std::shared_ptr<sdk::algo::ImageItem>> image{"image"};
inline constexpr SdkName<sdk::algo::RobotState> odometry{"odometry"};
inline constexpr SdkName<sdk::algo::QRDetectorResult> qr_detect{"qr_detect"};
inline constexpr SdkName<int> lift_height{"lift_height"};
inline constexpr SdkName<int, int, std::string, std::string> task{"task"};
inline constexpr SdkName<std::string, PoseList> set_reloc_poses{"set_reloc_poses"};
inline constexpr SdkName<std::string, Pose> set_reliable_pose{"set_reliable_pose"};
inline constexpr SdkName<std::string, Pose> query_pose_weight{"query_pose_weight"};

// Between localizers.
inline constexpr SdkName<sdk::algo::LaserPreProcessFrame> multi_laser_result{"multi_laser_process::result"};
inline constexpr SdkName<sdk::algo::LaserPreProcessFrame, sdk::algo::LaserOdomFrame> get_laser_odometry_frame{
    "get::laser_odometry::frame"};
inline constexpr SdkName<sdk::algo::LaserOdomFrame> laser_odometry{"laser_odometry"};
inline constexpr SdkName<bool> filter_dynamic{"set::multi_laser_process::filter_dynamic"};
inline constexpr SdkName<std::string, LocalizationResult, YqLocalizationError> loc_state{"loc_state"};
inline constexpr SdkName<std::string, LocalizationResult, YqLocalizationError> fusion_loc_state{"fusion_loc_state"};
inline constexpr SdkName<std::string, PoseList> relocate{"relocate"};
inline constexpr SdkName<YqDataSourceType, bool> control_fusion_mode{"control_fusion_mode"};
inline constexpr SdkName<YqDataSourceType, std::string, PoseList> fusion_relocate{"fusion_relocate"};
inline constexpr SdkName<bool> mcl_standby{"set::mcl::standby"};

// Registered by the entry object.
inline constexpr SdkName<std::string, LocalizationResult, YqLocalizationError> send_loc_state{"send_loc_state"};
inline constexpr SdkName<YqSensorControl> sensor_control{"sensor_control"};
inline constexpr SdkName<YqQrResult> qr_result{"qr_result"};
inline constexpr SdkName<YqQrTask> qr_task{"qr_task"};
inline constexpr SdkName<std::string, common::LogLevel, std::string> log{"log"};

// Every entry, for walking the table.
inline constexpr auto all =
    std::make_tuple(set_config, set_dynamic_config, map_info, laser, image, odometry, qr_detect, lift_height, task,
                    set_reloc_poses, set_reliable_pose, query_pose_weight, multi_laser_result, get_laser_odometry_frame,
                    laser_odometry, filter_dynamic, loc_state, fusion_loc_state, relocate, control_fusion_mode,
                    fusion_relocate, mcl_standby, send_loc_state, sensor_control, qr_result, qr_task, log);

}  // namespace name

// Registers method of object under the entry's text; the method's parameters must be the entry's types.
template <typename T, typename... Params, typename... Args>
void on(sdk::interface_manager* registry, SdkName<Args...> entry, void (T::*method)(Params...), T* object) {
    static_assert(std::is_same<std::tuple<std::decay_t<Params>...>, std::tuple<Args...>>::value,
                  "handler parameters differ from the name's argument types");
    if (registry != nullptr) registry->register_function(entry.text, method, object);
}

// Calls the entry's name from sender; the arguments must be of the entry's types.
template <typename... Args, typename... Given>
void send(sdk::AlgorithmInterface const& sender, SdkName<Args...> entry, Given&&... args) {
    static_assert(std::is_same<std::tuple<std::decay_t<Given>...>, std::tuple<Args...>>::value,
                  "call arguments differ from the name's argument types");
    sdk::call_from(sender, entry.text, std::forward<Given>(args)...);
}

}  // namespace localizer
