#pragma once
// The replay's built-in laser localization settings: one JSON text stored in the program, and the
// readers that take one value of it with a fallback, and the processor's parameter record built from
// them (ReplayLocParam), which GenVisData::GetLocParam completes with the lidar mounting; both builds of
// the replay use them unchanged.
// Stateless; any thread.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "loc/localization_param_laser.h"

namespace genvisdata {

// The settings text as stored (pretty-printed, 1354 characters): the 38 members of the localization
// settings, then the processor's "heading_window", "particle_seed", "optimize_max_dist" and
// "optimize_inlier_dist". It holds "initial_laser_odom_weight" (not read) and no
// "initial_laser_odom_weight_thres", and the number 0 for "out_debug_image".
std::string const& LocSettingsText();

// The member `key` of the object `json`, or `fallback` when `json` is no object, has no such member or
// the member does not convert: the int form takes any number (reals truncated toward zero, those
// outside the int range refused) and true/false as 1/0; the double form takes any number.
int GetParamFromJson(std::string const& key, nlohmann::json const& json, int fallback);
double GetParamFromJson(std::string const& key, nlohmann::json const& json, double fallback);

// The processor's parameter record of the replay: the record's own defaults, each key of the settings
// text (LocSettingsText) set with its fallback, the lidar mounting left at (0, 0, 0). What the replay
// runs, and what the real-log acceptance of the localization runs with.
yqind_libs::LocalizationParamLaser ReplayLocParam();

}  // namespace genvisdata
