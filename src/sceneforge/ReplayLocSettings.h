#pragma once
// The replay's built-in laser localization settings: one JSON text stored in the program, and the
// readers that take one value of it with a fallback. GenVisData::GetLocParam builds the processor's
// parameter record from them; both builds of the replay use them unchanged.
// Stateless; any thread.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace genvisdata {

// The settings text as stored (pretty-printed, 1230 characters). It holds "initial_laser_odom_weight"
// (not read) and no "initial_laser_odom_weight_thres", and the number 0 for "out_debug_image".
std::string const& LocSettingsText();

// The member `key` of the object `json`, or `fallback` when `json` is no object, has no such member or
// the member does not convert: the int form takes any number (reals truncated toward zero, those
// outside the int range refused) and true/false as 1/0; the double form takes any number.
int GetParamFromJson(std::string const& key, nlohmann::json const& json, int fallback);
double GetParamFromJson(std::string const& key, nlohmann::json const& json, double fallback);

}  // namespace genvisdata
