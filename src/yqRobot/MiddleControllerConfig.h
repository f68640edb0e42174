#pragma once
// Parsers of the fleet-server connection records the host reads:
//   "Comm": every INI group whose name begins with "Comm" is one connection (comm::stCommConfig);
//   "MiddleController": the fleet server's HTTP address used by the server map check and the
//     vision-map update, from the section "MiddleController" with the keys of a Comm group ("host",
//     "port", ...): the section fills the record's first connection, and its "port" is also the
//     record's HTTP port. A missing section gives an empty host (the map check then does nothing).
//
// Parsers are pure apart from reading "Base" through the process-wide configuration reader; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <vector>

#include "yqRobot/config/RobotConfig.h"

class VosVariant;

namespace comm {

// Reads one group into a record key by key: host, port ("None" or an unreadable number 0, absent
// 8101), protocol, mode, pattern, type, online_check_time (absent 20), publish_topic,
// subscribe_topic, online_check_proto, sticky (false for empty, "0" or "false"). robot_id stays.
void toCommConfig(QMap<QString, QVariant> const& group, stCommConfig& record);

// The parser of "Comm": a std::vector<comm::stCommConfig>, one per group beginning with "Comm" in
// name order, each carrying the "Base" uuid; always true.
bool parseCommConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace comm

namespace controller {

// The parser of "MiddleController" (see above); always true.
bool parseMiddleConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// Registers both parsers with the process-wide configuration reader unless codes already have one.
void registerFleetConfigParsers();

}  // namespace controller
