#pragma once
// The bodies of the robot's own registration and state-report messages, built from the device record
// and the controller's real state. Every buffer is zero-filled first, so unset bytes go out as zeros;
// multi-byte fields are big-endian except the type-3 shelf angle of the state report (little-endian,
// as the dispatch system reads it).
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "yqConvoy/CommNode/RuvRecords.h"
#include "yqConvoy/RobotJsonConfig.h"

namespace convoy {

inline constexpr std::size_t kRegSize = 100;
inline constexpr std::size_t kRegReplySize = 44;
inline constexpr std::size_t kStateReportSize = 196;
inline constexpr std::size_t kStateReportReplySize = 44;
inline constexpr std::size_t kStateReportCfgSize = 48;
inline constexpr std::size_t kAbilityQuerySize = 36;
inline constexpr std::size_t kAbilityReportSize = 80;
inline constexpr std::size_t kBatteryRequestSize = 40;
inline constexpr std::size_t kBatteryReportSize = 56;
inline constexpr std::size_t kAlarmEventSize = 68;
inline constexpr std::size_t kAlertCfgSize = 60;

// REG: header (type 0x0001, length 100, messageId), device number, factory, the serial number's bytes
// (at most 48, unterminated, zero-padded), type, status and the five sizes.
std::array<std::uint8_t, kRegSize> buildRegMessage(sRobotProperty const& device, std::int32_t devNumber,
                                                   std::uint32_t messageId);

// STATE_REPORT: header (type 0x0300, length 196, messageId), device number and the real state.
std::array<std::uint8_t, kStateReportSize> buildStateReport(RUV::RealInfo const& state, std::int32_t devNumber,
                                                            std::uint32_t messageId);

// BASE_ABILITY_REPORT: header (type 0x0202, length 80, messageId), device number and the abilities of
// the device record, passed through as configured.
std::array<std::uint8_t, kAbilityReportSize> buildAbilityReport(sRobotProperty const& device, std::int32_t devNumber,
                                                                std::uint32_t messageId);

// BATTERY_INFO_REPORT: header (type 0x0212, length 56, messageId), device number and the controller's
// battery values (truncated; each 16-bit field keeps the low 16 bits).
std::array<std::uint8_t, kBatteryReportSize> buildBatteryReport(RUV::BatteryValues const& battery,
                                                                std::int32_t devNumber, std::uint32_t messageId);

// ALARM_REPORT: "HKP$" header (type 0x0064, length 68, messageId), the low 16 bits of the device number,
// the two codes, occur (1 raised, 0 ended), level 3 and the position values.
std::array<std::uint8_t, kAlarmEventSize> buildAlarmEvent(std::int32_t devNumber, std::int32_t pri, std::uint32_t sub,
                                                          std::uint8_t occur, std::int32_t x, std::int32_t y,
                                                          std::uint32_t messageId);

}  // namespace convoy
