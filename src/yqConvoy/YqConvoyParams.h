#pragma once
// The dispatch module's own configuration list: one entry per section whose name begins with "Convoy"
// (case-sensitive: "ConvoyExtra" counts, "convoy" does not), in section-name order. A missing key
// leaves the empty name.

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>

class VosVariant;

namespace convoy {

struct YqConvoyParams {
    std::string comm;        // the node class's name in NodeFactory, e.g. "RUVCommNode"
    std::string controller;  // the controller module to load and hand the node to, e.g. "RUVController"
};

// The parser of code "Convoy": fills `out` with a std::vector<YqConvoyParams>; never fails.
bool parseYqConvoy(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace convoy
