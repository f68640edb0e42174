#pragma once
// The connection record of the communication module and its configuration parser.
//
// comm::stCommConfig describes one connection: transport family and role, the peer protocol (which
// picks the handler module and, with the pattern, the codec), the peer or listen address, and the
// online-check settings. Records come from the configuration (every group whose name begins with
// "Comm", parsed by parseCommConfig under the code "Comm") or are built in code by other modules and
// passed on the bus ("create_nodes", "destory_nodes").
//
// This header is the one layout of the record: the host (whose "MiddleController" record embeds two of
// them) and the module library both include it, because the bus and the configuration registry match
// records by type name.
//
// Records are plain values; copies are deep. The parser reads "Base" through the process-wide
// configuration reader and is otherwise pure; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

class VosVariant;

namespace comm {

// The peer protocol; the handler module of each is given by comm::handlerMap.
enum emProtocolType : int {
    PROTO_TCS = 0,
    PROTO_SIMULATOR = 1,
    PROTO_DISPLAY = 2,
    PROTO_ROBOT_DATA = 3,
    PROTO_ROBOT_DATA_SIM = 6,
    PROTO_RCS_V2 = 7,
    PROTO_GLIMPSE_CLIENT = 10,
    PROTO_GLIMPSE_SERVER = 11,
    PROTO_WCS = 12,
    PROTO_BARCODE_SCANNER = 13,
    PROTO_LASER_DATA = 14,
    PROTO_PICKER = 15,
    PROTO_VELKAN_REMOTE = 16,
    PROTO_NEWLAND_RFID = 17,
};

// Role of a node: 1 client, 2 server (TCP), 3 the third kind; also the key under which a handler files
// its nodes and, for MQTT, the choice of topics.
enum emWorkMode : int {
    MODE_CLIENT = 1,
    MODE_SERVER = 2,
    MODE_THIRD = 3,
};

// Encoding family of the codec: 2 protocol-buffer messages, 3 device frames and the simulator's
// signal format, 4 JSON messages, 5 the customer remote link; any other value names no codec.
enum emCodecPattern : int {
    PATTERN_NONE = 0,
    PATTERN_PROTO3 = 2,
    PATTERN_FRAME = 3,
    PATTERN_JSON = 4,
    PATTERN_VELKAN = 5,
};

// The connection status a node reports to its handler. 0 and 2 are never reported.
enum emNetStatus : int {
    NET_NONE = 0,
    NET_CONNECTED = 1,
    NET_CONNECTING = 2,
    NET_DISCONNECTED = 3,
    NET_ERROR = 4,
    NET_PUBLISH_REFUSED = 6,
};

// One connection. A record built in code differs from one read from the configuration in three
// defaults: online_check_time 30 (parser 20), sticky true (parser false) and the two topics (empty here).
struct stCommConfig {
    int type;                             // 1 UDP, 2 TCP, 4 ROS, 5 MQTT, 6 HTTP; every producer sets it
    int mode;                             // emWorkMode
    int protocol;                         // emProtocolType
    int pattern;                          // emCodecPattern
    std::string host;                     // peer address for a client, listen address for a server
    uint16_t port;                        // 0: no connection
    uint16_t local_port{0};               // local port of the UDP node; no configuration key sets it
    std::string uuid;                     // the robot's identifier ("Base" uuid), copied in by the parser
    std::string publish_topic;            // carried with the record
    std::string subscribe_topic;          // carried with the record
    std::string online_check_proto{"7"};  // blank-separated protocols whose handlers run the check
    int online_check_time{30};            // seconds of silence before the handler reports offline
    bool sticky{true};                    // TCP client framing with start and end markers
    // Optional group keys of this build (empty when absent):
    std::string allow_peers;     // "allow_peers": addresses allowed to talk to a UDP node or TCP server,
                                 // separated by ',' or blanks; empty: anyone
    std::string offer_hosts;     // "offer_hosts": display hosts whose offers a display link follows,
                                 // separated by ',' or blanks; empty: any (warned)
    std::string broadcast;       // "broadcast": mode-3 UDP destination "address[:port]"; empty:
                                 // 255.255.255.255 and the record's port
    std::string bind_host;       // "bind_host": the one interface an HTTP node listens on; empty: all
    std::string token;           // "token": bearer token an HTTP node's task paths require; empty: none
    std::string username;        // "username": MQTT broker login; empty: anonymous
    std::string password;        // "password": MQTT broker password (never logged)
    std::string ca_file;         // "ca_file": CA certificate that makes an MQTT link use TLS; empty: plain
    int reconnect_interval{30};  // "reconnect_interval": seconds between MQTT retries after the
                                 // immediate ones (absent or unreadable: 30)
    int max_connections{16};     // "max_connections": connections a TCP server or HTTP node holds at
                                 // once; more are refused (absent or below 1: 16)

    // The numeric members no configuration default covers start at zero here.
    stCommConfig() : type(0), mode(0), protocol(0), pattern(0), port(0) {}
};

// The record key: host, port, mode, type and pattern joined by ':' (numbers in decimal), for example
// 192.168.1.20:8101:1:2:2. The protocol is not part of it.
QString generateNodeKey(stCommConfig const& record);

// Reads one group into a record key by key: host; port ("None" exactly gives 0, an unreadable value
// 0, absent 8101); protocol, mode, pattern, type (absent or unreadable 0); online_check_time (absent
// 20, unreadable 0); publish_topic, subscribe_topic, online_check_proto (absent: their defaults);
// sticky (false when absent, empty, "0" or "false" in any case); allow_peers, offer_hosts, broadcast, bind_host,
// token, username, password, ca_file (absent: empty); reconnect_interval (absent or below 1: 30);
// max_connections (absent or below 1: 16). uuid and local_port are left alone.
void toCommConfig(QMap<QString, QVariant> const& group, stCommConfig& record);

// The parser of "Comm": stores a std::vector<comm::stCommConfig> in out, one record per group whose
// name begins with "Comm" (case-sensitive, in group-name order), each carrying the "Base" uuid (empty
// when no base record can be had). Always true, also for an empty list.
bool parseCommConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace comm
