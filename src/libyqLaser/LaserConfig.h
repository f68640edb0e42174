#pragma once
// The parser of the configuration code "Laser": every section named "Laser" or "Laser" followed by
// decimal digits describes one lidar; the sections are read in ascending order of their names as Qt
// strings (Laser, Laser0, Laser1, Laser10, Laser2) into laser::tagRobotLasersParams records, and a
// section whose "port" is "None" is left out.
//
// Values are converted as Qt variants convert configuration text: a number that does not parse gives
// 0, a boolean is false for an empty text, "0" or "false" (any letter case) and true otherwise.
//
// Pure functions; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include "yqCommon/config/tagRobotLasersParams.h"

class VosVariant;

namespace laser {

// Stores the list of lidar records (std::vector<tagRobotLasersParams>, possibly empty) in `out` and
// returns true in every case. `config` maps each section name to a QVariantMap of its keys.
bool parseLaserConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out);

// Fills `record` from one section's keys (see the defaults in LaserConfig.cpp); `record` should be
// default-constructed. A configuration that cannot give a beam count (an angle step of 0) leaves
// point_num 0 and says so on standard error.
void toLaserConfig(QMap<QString, QVariant> const& section, tagRobotLasersParams& record);

}  // namespace laser
