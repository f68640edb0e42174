#pragma once
// Parser of the fleet-server connection record the host reads (the connection records under "Comm"
// belong to the communication module, which registers their parser itself):
//   "MiddleController": the fleet server's HTTP address used by the server map check and the
//     vision-map update, from the section "MiddleController" with the keys of a Comm group ("host",
//     "port", ...): the section fills the record's first connection, and its "port" is also the
//     record's HTTP port. A missing section gives an empty host (the map check then does nothing).
//
// Parsers are pure apart from reading "Base" through the process-wide configuration reader; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/CommConfig.h"

class VosVariant;

namespace controller {

// The middle controller's record; only port and first.host (the fleet server's HTTP address) are read.
struct MiddleConf {
    int64_t value1{0};
    std::string text1;
    std::string text2;
    int64_t value2{0};
    uint16_t port{0};
    std::string text3;
    comm::stCommConfig first;
    comm::stCommConfig second;
};

// The parser of "MiddleController" (see above); always true.
bool parseMiddleConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// Registers the parser with the process-wide configuration reader unless the code already has one.
void registerFleetConfigParsers();

}  // namespace controller
