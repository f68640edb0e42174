#pragma once
// The parser of the configuration code "Driver" and the reading of the wheel base out of the
// controller initialisation parameters.
//
// Every section whose name begins with "Driver" (case-sensitive: Driver, Driver1, DriverBack, not driver)
// gives one record, in the order of the section names. Values convert as Qt variants convert
// configuration text: an integer that does not parse gives 0, a value read as a list (it held a comma)
// gives the default, a boolean is false for an empty text, "0" or "false" and true otherwise.
//
// Pure functions; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>

#include "yqCommon/config/tagRobotDriverParams.h"

class VosVariant;

namespace driver {

// Stores std::vector<tagRobotDriverParams> (possibly empty) in `result`; always true. `code` is unused.
bool ParseDriverConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& result);

// Fills `params` (constructed with the defaults) from one section's keys.
void ToDriverConfig(QMap<QString, QVariant> const& section, tagRobotDriverParams& params);

// The wheel base in millimetres from the first token beginning with "@1B" (its text from the fifth
// character on, read as std::stod reads); -1.0 when there is no such token or its value is empty or not a
// number.
double ParseWheelBase(std::string const& initParams);

}  // namespace driver
