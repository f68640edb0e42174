#pragma once
// The texts the Maze module hands to the localization SDK's configuration call, and the choice of the
// localizers it switches on. Pure functions: no bus, no SDK.

#include <set>
#include <string>
#include <vector>

#include "include/yq_localization_sdk.h"
#include "params_parser/CameraParser.h"
#include "params_parser/LocalizationParams.h"

namespace maze {

// Degrees per radian as the SDK's camera angles have always been converted (cut to these digits).
constexpr double kRadToDegCut = 57.295779513082;

// Which localizers initialize() switches on, from vision_only and loc_type (first matching case):
//   A: vision_only, loc_type starts "vision", "laser"      -> types (2, 1)
//   B: vision_only otherwise, or loc_type exactly {"vision"} -> type (2)
//   C: not vision_only, some entry "vision"                 -> no call (the SDK's presets stay)
//   D: not vision_only, no "vision" entry                   -> type (1)
struct LocalizerChoice {
    char label;                             // 'A' to 'D'
    std::vector<YqLocalizationType> types;  // empty: YqLocalizationOperate is not called
    std::string log_text;
};
LocalizerChoice ChooseLocalizers(bool vision_only, std::vector<std::string> const& loc_type);

// The SDK's configuration text: {"map_name":"","map_path":"","cameraParams":[...],"laser_2d":{...},
// "dynamic_config":{}} with the cameras whose for_localization is set (angles turned into degrees with
// kRadToDegCut) and laser_2d the whole localization record. `valid` receives the location of every
// camera written. Empty text when a member cannot be written (a number that is not finite).
std::string BuildSdkConfigText(tagRobotLocalizationParams const& loc_params,
                               std::vector<camera::CameraParams> const& cameras, std::set<int>& valid);

// The map-change text {"map_name":<name>,"map_path":"../map/"}; empty when the name cannot be written
// as JSON (not UTF-8).
std::string BuildMapText(std::string const& map_name);

}  // namespace maze
