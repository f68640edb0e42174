#pragma once
// The model registry: protocol name (exact, case-sensitive) -> creator of the lidar driver that speaks
// it. One process-wide map (common::ClassFactory), filled while the library is loaded by one static
// registrar per driver and read by the lidar workers afterwards.
//
// A driver's source file registers its names with a static registrar named after the driver class:
//
//   AbstractLaser* createWj716Tcp() { return new LaserWj716(0); }
//   static laser::LaserRegister LaserWj716Register(laser::protocol::kWj716, &createWj716Tcp);
//
// Driver sources must be linked as object files (not from a static archive), or the linker drops the
// registrars. The first registration of a name wins.

#include <string>

#include "yqCommon/ClassFactory.h"

class AbstractLaser;

namespace laser {

using LaserFactory = common::ClassFactory<std::string, AbstractLaser, AbstractLaser* (*)()>;
using LaserRegister = common::ClassRegistrar<LaserFactory>;

// The protocol names of the supported lidar models, as configured in a lidar's "protocol" key.
namespace protocol {
inline constexpr char kSick[] = "sick";                   // LaserSick
inline constexpr char kR2000[] = "R2000";                 // LaserR2000
inline constexpr char kWj716[] = "wj716";                 // LaserWj716, TCP
inline constexpr char kWj716Udp[] = "wj716udp";           // LaserWj716, UDP
inline constexpr char kWj716Mini[] = "wj716mini";         // LaserWj716Mini, TCP
inline constexpr char kWj716MiniUdp[] = "wj716mini-udp";  // LaserWj716Mini, UDP
inline constexpr char kUst05la[] = "ust05la";             // LaserUst05la
inline constexpr char kDE4511[] = "DE4511";               // LaserDE4511
inline constexpr char kUdp[] = "UDP";                     // LaserUDP
inline constexpr char kLdsE300[] = "LDS-E300-E";          // LaserLDS
inline constexpr char kLds50C[] = "LDS-50C-E";            // LaserLDS
inline constexpr char kLdsE200[] = "LDS-E200-E";          // LaserLDS
inline constexpr char kMemberRobot[] = "LDS-MEMBER-ROBOT";  // LaserCleanRobot
inline constexpr char kLivox360[] = "livox360";           // LaserLivoxSdk
inline constexpr char kRich[] = "Rich";                   // LaserRich
inline constexpr char kLsn301[] = "lsn301";               // LaserLSN301
inline constexpr char kLr1bs5[] = "lr1bs5";               // LaserLR1BS5
}  // namespace protocol

// Every protocol name above, in table order.
inline constexpr char const* kKnownProtocols[] = {
    protocol::kSick,     protocol::kR2000,        protocol::kWj716,  protocol::kWj716Udp,
    protocol::kWj716Mini, protocol::kWj716MiniUdp, protocol::kUst05la, protocol::kDE4511,
    protocol::kUdp,      protocol::kLdsE300,      protocol::kLds50C, protocol::kLdsE200,
    protocol::kMemberRobot, protocol::kLivox360,  protocol::kRich,   protocol::kLsn301,
    protocol::kLr1bs5,
};

// A new driver for the protocol, owned by the caller; null when no driver is registered under the
// name or its creator gives none.
AbstractLaser* createLaser(std::string const& protocol);

}  // namespace laser
