#pragma once
// tagHistoryLocInfo: where the robot was last localized, kept in the data center under "autoReloc" so
// that a restarted localization can relocate from there. Its text form is shared by the localization
// modules and the driver module: one compact JSON object
//   {"loc_pose":{"x":1.5,"y":-2.0,"theta":0.25},"odom_pose":{"x":10.0,"y":3.0,"theta":1.5},"weight":0.8}
// with every number in RapidJSON's shortest round-trip form (whole numbers keep ".0").
// Reading (JsonMaker::Maker::JsonToObject): absent members keep their values; a member of the wrong
// kind fails the read.

#include <string>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"

struct tagHistoryLocInfo {
    algo::orientedpoint<double, double> loc_pose;
    algo::orientedpoint<double, double> odom_pose;
    double weight{0.0};

    // The text form above; empty when a member cannot be written (a number that is not finite).
    std::string GetStrFromObject();

    JSONMAKER_MEMBERS(loc_pose, odom_pose, weight)
};
