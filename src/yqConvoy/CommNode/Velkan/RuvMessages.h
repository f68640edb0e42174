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
#include <string>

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
inline constexpr std::size_t kSwitchMapReqSize = 80;
inline constexpr std::size_t kSwitchMapSuccessSize = 36;
inline constexpr std::size_t kSwitchMapSuccessReplySize = 44;
inline constexpr std::size_t kApplyForSpaceSize = 64;
inline constexpr std::size_t kReleaseSpaceSize = 60;
inline constexpr std::size_t kApplySpaceReplySize = 40;
inline constexpr std::size_t kApplySearchPathSize = 36;
inline constexpr std::size_t kCheckTimeCfgSize = 62;  // the fields read end with byte 61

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

// SWITCH_MAP as read (80 bytes, fields big-endian): the next dispatch server (address most significant
// byte first, port), the map code (the two bytes at 58 up to the first zero byte), the pose on the new
// map (millimetres, thousandths of a degree) and the code spacings, which are only logged.
struct SwitchMapRequest {
    std::uint32_t serverAddress = 0;
    std::uint16_t serverPort = 0;
    std::string mapCode;
    std::string swappedCode;  // the two code bytes in swapped order, up to the first zero byte (logged)
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t spacingX = 0;
    std::uint32_t spacingY = 0;
    std::int32_t angle = 0;
};
// Reads the request from the first 80 bytes at `data` (the caller checks the size).
SwitchMapRequest readSwitchMapRequest(std::uint8_t const* data);

// SWITCH_MAP_SUCCESS: header (type 0x031A, length 36, messageId) and the device number.
std::array<std::uint8_t, kSwitchMapSuccessSize> buildSwitchMapSuccess(std::int32_t devNumber, std::uint32_t messageId);
// APPLY_LOCK_SPACE: header (type 0x0800, length 64, messageId), device number, the constant 5, the low
// byte of the space type, the robot's x and y in millimetres.
std::array<std::uint8_t, kApplyForSpaceSize> buildApplyForSpace(std::int32_t devNumber, std::int32_t spaceType,
                                                                std::int32_t xMm, std::int32_t yMm,
                                                                std::uint32_t messageId);
// RELEASE_APPLY_SPACE: header (type 0x0802, length 60, messageId), device number, x and y in millimetres.
std::array<std::uint8_t, kReleaseSpaceSize> buildReleaseSpace(std::int32_t devNumber, std::int32_t xMm,
                                                              std::int32_t yMm, std::uint32_t messageId);
// APPLY_SEARCH_PATH: header (type 0x0806, length 36, messageId) and the device number.
std::array<std::uint8_t, kApplySearchPathSize> buildApplySearchPath(std::int32_t devNumber, std::uint32_t messageId);

}  // namespace convoy
