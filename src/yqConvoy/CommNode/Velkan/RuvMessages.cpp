// The robot's registration and state-report messages.
#include "yqConvoy/CommNode/Velkan/RuvMessages.h"

#include <algorithm>
#include <cstring>

#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace convoy {

namespace {

// Builds the robot's outgoing datagrams as fixed-size byte arrays and reads the incoming
// map-switch request. Each builder zero-fills its array, writes a header carrying the array's own
// size and the caller's message id, then stores the fields at offsets counted from the start of
// the message, header included. After the common header the device number stands at 32; the alarm
// event has another header and starts its fields at 16. No state is kept between calls.
void putRuvHeader(std::uint8_t* at, eMsgType type, std::size_t length, std::uint32_t messageId) {
    MessageHeader header{};
    packMsgHead(header, type, static_cast<int>(length), messageId);
    std::memcpy(at, &header, kHeaderSize);
}

void putRuvShelfText(std::uint8_t* at, std::array<char, 32> const& text) { std::memcpy(at, text.data(), text.size()); }

}  // namespace

std::array<std::uint8_t, kRegSize> buildRegMessage(sRobotProperty const& device, std::int32_t devNumber,
                                                   std::uint32_t messageId) {
    std::array<std::uint8_t, kRegSize> message{};
    putRuvHeader(message.data(), REG, kRegSize, messageId);
    std::uint8_t* body = message.data();
    putBigEndian32(body + 32, static_cast<std::uint32_t>(devNumber));
    putBigEndian32(body + 36, device.dev_factory);
    // The serial field covers bytes 40 to 87 and the device type follows at 88, so the copy is cut
    // at 48 bytes: a serial of 60 characters loses its last 12, and one of 10 leaves 38 zeros
    // behind it.
    std::size_t const serial = std::min<std::size_t>(device.dev_serial_number.size(), 48);
    std::memcpy(body + 40, device.dev_serial_number.data(), serial);
    body[88] = device.dev_type;
    body[89] = device.dev_status;
    putBigEndian16(body + 90, device.dev_length);
    putBigEndian16(body + 92, device.dev_width);
    putBigEndian16(body + 94, device.dev_height);
    putBigEndian16(body + 96, device.dev_rotate_diameter);
    putBigEndian16(body + 98, device.dev_weight);
    return message;
}

std::array<std::uint8_t, kStateReportSize> buildStateReport(RUV::RealInfo const& state, std::int32_t devNumber,
                                                            std::uint32_t messageId) {
    std::array<std::uint8_t, kStateReportSize> message{};
    putRuvHeader(message.data(), STATE_REPORT, kStateReportSize, messageId);
    std::uint8_t* m = message.data();
    putBigEndian32(m + 32, static_cast<std::uint32_t>(devNumber));
    putBigEndian16(m + 36, state.task.task_id);
    m[38] = state.task.sub_task_id;
    putBigEndian32(m + 40, static_cast<std::uint32_t>(state.dev_state));
    // The three position values land at 44, 48 and 52, directly before the speed at 56.
    for (int i = 0; i < 3; ++i) putBigEndian32(m + 44 + 4 * i, static_cast<std::uint32_t>(state.real_pos[i]));
    putBigEndian32(m + 56, static_cast<std::uint32_t>(state.speed));
    putBigEndian32(m + 60, static_cast<std::uint32_t>(state.acc));
    putBigEndian32(m + 64, static_cast<std::uint32_t>(state.dec));
    putBigEndian32(m + 68, static_cast<std::uint32_t>(state.angular_speed));
    putBigEndian32(m + 72, static_cast<std::uint32_t>(state.spare_0));
    // The code type has room for exactly two characters. A string of another length is not cut or
    // padded; bytes 76 and 77 then stay zero.
    if (state.qr_type.size() == 2) {
        m[76] = static_cast<std::uint8_t>(state.qr_type[0]);
        m[77] = static_cast<std::uint8_t>(state.qr_type[1]);
    }
    m[78] = state.fixed_byte_1;
    m[79] = state.fixed_byte_2;
    putBigEndian16(m + 84, static_cast<std::uint16_t>(state.battery_temperature));
    putBigEndian16(m + 86, static_cast<std::uint16_t>(state.battery_current));
    putBigEndian16(m + 88, static_cast<std::uint16_t>(state.battery_voltage));
    m[90] = state.battery_level;
    // The kind is written before the switch, so a kind without a case still goes out, with the
    // payload area behind it left zero. The cases reuse the same bytes from 140 on, which means a
    // reader must look at this byte first.
    m[139] = static_cast<std::uint8_t>(state.payload_kind);
    switch (state.payload_kind) {
        case 1:
            std::copy(state.roller_material.begin(), state.roller_material.end(), m + 140);
            // The joint status takes byte 144, which leaves 140 to 143 for the roller material.
            m[144] = state.joint_status;
            break;
        case 3: {
            putRuvShelfText(m + 140, state.shelf_id);
            auto const angle = static_cast<std::uint32_t>(state.shelf_angle);
            // Lowest byte first: an angle of 90000 (0x00015F90) becomes 90 5F 01 00 at 180 to 183.
            // Kind 4 writes its angle at the same offset through putBigEndian32, as 00 01 5F 90,
            // so the two cases cannot share this code.
            for (int i = 0; i < 4; ++i) m[180 + i] = static_cast<std::uint8_t>(angle >> (8 * i));
            break;
        }
        case 4:
            putRuvShelfText(m + 140, state.shelf_id);
            putBigEndian32(m + 172, static_cast<std::uint32_t>(state.shelf_x));
            putBigEndian32(m + 176, static_cast<std::uint32_t>(state.shelf_y));
            putBigEndian32(m + 180, static_cast<std::uint32_t>(state.shelf_angle));
            m[184] = state.lift_state;
            break;
        case 7:
            putBigEndian32(m + 140, static_cast<std::uint32_t>(state.fork_height));
            m[144] = state.load_state;
            putBigEndian16(m + 146, state.load_weight);
            putRuvShelfText(m + 164, state.material_id);
            break;
        default:
            break;
    }
    return message;
}

std::array<std::uint8_t, kAbilityReportSize> buildAbilityReport(sRobotProperty const& device, std::int32_t devNumber,
                                                                std::uint32_t messageId) {
    std::array<std::uint8_t, kAbilityReportSize> message{};
    putRuvHeader(message.data(), BASE_ABILITY_REPORT, kAbilityReportSize, messageId);
    std::uint8_t* m = message.data();
    putBigEndian32(m + 32, static_cast<std::uint32_t>(devNumber));
    putBigEndian16(m + 36, device.load_capacity);
    m[38] = device.endurance;
    m[39] = device.support_weight;
    m[40] = device.no_load_accuracy;
    m[41] = device.load_accuracy;
    m[42] = device.no_load_lift_accuracy;
    m[43] = device.load_lift_accuracy;
    // The order of this list is the wire order. Nine words from offset 44 fill the message
    // exactly: the last starts at 76 and ends with byte 79 of 80.
    std::uint32_t const words[] = {device.line_acceleration,  device.line_decrease_speed,  device.max_line_speed,
                                   device.angle_acceleration, device.angle_decrease_speed, device.max_angle_speed,
                                   device.arc_acceleration,   device.arc_decrease_speed,   device.arc_max_speed};
    for (std::size_t i = 0; i < 9; ++i) putBigEndian32(m + 44 + 4 * i, words[i]);
    return message;
}

std::array<std::uint8_t, kBatteryReportSize> buildBatteryReport(RUV::BatteryValues const& battery,
                                                                std::int32_t devNumber, std::uint32_t messageId) {
    std::array<std::uint8_t, kBatteryReportSize> message{};
    putRuvHeader(message.data(), BATTERY_INFO_REPORT, kBatteryReportSize, messageId);
    std::uint8_t* m = message.data();
    // Masking keeps the two's complement bits of a negative value, so -50 goes out as 0xFFCE; a
    // value above 65535 loses its upper bits.
    auto low16 = [](long long value) { return static_cast<std::uint16_t>(value & 0xFFFF); };
    putBigEndian32(m + 32, static_cast<std::uint32_t>(devNumber));
    m[36] = static_cast<std::uint8_t>(static_cast<long long>(battery.percent));
    putBigEndian16(m + 38, low16(static_cast<long long>(battery.total_voltage)));
    // The sign selects the field and the magnitude is sent. A current of -1250 is divided to -12
    // after truncation, giving 12 at offset 40 and 0 at 42; a current of 1250 gives 0 and 12.
    long long const current = static_cast<long long>(battery.current / 100);
    putBigEndian16(m + 40, low16(battery.current < 0 ? -current : 0));
    putBigEndian16(m + 42, low16(battery.current >= 0 ? current : 0));
    // The cast comes before the multiplication, so the fraction is dropped first: 25.7 is sent as
    // 250, not 257.
    putBigEndian16(m + 44, low16(static_cast<long long>(battery.temperature) * 10));
    putBigEndian16(m + 46, low16(static_cast<long long>(battery.lowest_temperature) * 10));
    putBigEndian16(m + 48, low16(static_cast<long long>(battery.highest_cell_voltage)));
    putBigEndian16(m + 50, low16(static_cast<long long>(battery.lowest_cell_voltage)));
    putBigEndian16(m + 52, low16(battery.charge_count));
    putBigEndian16(m + 54, low16(battery.design_capacity));
    return message;
}

std::array<std::uint8_t, kAlarmEventSize> buildAlarmEvent(std::int32_t devNumber, std::int32_t pri, std::uint32_t sub,
                                                          std::uint8_t occur, std::int32_t x, std::int32_t y,
                                                          std::uint32_t messageId) {
    std::array<std::uint8_t, kAlarmEventSize> event{};
    MessageHeaderV1 header{};
    packMsgHeadEx(header, ALARM_REPORT, static_cast<int>(kAlarmEventSize), messageId);
    std::memcpy(event.data(), &header, kHeaderV1Size);
    std::uint8_t* m = event.data();
    // This message has a two-byte device number, unlike the four bytes of the others: 70000 goes
    // out as 4464.
    putBigEndian16(m + 16, static_cast<std::uint16_t>(devNumber & 0xFFFF));
    putBigEndian32(m + 20, static_cast<std::uint32_t>(pri));
    m[28] = occur;
    m[29] = 3;
    putBigEndian32(m + 32, sub);
    putBigEndian32(m + 36, static_cast<std::uint32_t>(x));
    putBigEndian32(m + 40, static_cast<std::uint32_t>(y));
    return event;
}

namespace {

// The text of a fixed field up to its first zero byte.
std::string ruvCodeText(char first, char second) {
    std::string text;
    // The second character counts only when the first is not zero, because a zero ends the text.
    // For the bytes 'A' and 0, mapCode becomes "A", while swappedCode, called with the bytes
    // exchanged, becomes empty.
    if (first != '\0') {
        text += first;
        if (second != '\0') text += second;
    }
    return text;
}

}  // namespace

SwitchMapRequest readSwitchMapRequest(std::uint8_t const* data) {
    SwitchMapRequest request;
    // The reads reach up to byte 79 and none is checked here, so a shorter buffer would be read
    // past its end.
    request.serverAddress = readBigEndian32(data + 36);
    request.serverPort = readBigEndian16(data + 56);
    char const first = static_cast<char>(data[58]);
    char const second = static_cast<char>(data[59]);
    request.mapCode = ruvCodeText(first, second);
    request.swappedCode = ruvCodeText(second, first);
    request.x = static_cast<std::int32_t>(readBigEndian32(data + 60));
    request.y = static_cast<std::int32_t>(readBigEndian32(data + 64));
    request.spacingX = readBigEndian32(data + 68);
    request.spacingY = readBigEndian32(data + 72);
    request.angle = static_cast<std::int32_t>(readBigEndian32(data + 76));
    return request;
}

std::array<std::uint8_t, kSwitchMapSuccessSize> buildSwitchMapSuccess(std::int32_t devNumber, std::uint32_t messageId) {
    std::array<std::uint8_t, kSwitchMapSuccessSize> message{};
    // The array built here has the size that ReplayTable::recordSize gives for this type, as do
    // the ability report and the lock-space request and release. The two must change together.
    putRuvHeader(message.data(), SWITCH_MAP_SUCCESS, kSwitchMapSuccessSize, messageId);
    putBigEndian32(message.data() + 32, static_cast<std::uint32_t>(devNumber));
    return message;
}

std::array<std::uint8_t, kApplyForSpaceSize> buildApplyForSpace(std::int32_t devNumber, std::int32_t spaceType,
                                                                std::int32_t xMm, std::int32_t yMm,
                                                                std::uint32_t messageId) {
    std::array<std::uint8_t, kApplyForSpaceSize> message{};
    std::uint8_t* m = message.data();
    putRuvHeader(m, APPLY_LOCK_SPACE, kApplyForSpaceSize, messageId);
    putBigEndian32(m + 32, static_cast<std::uint32_t>(devNumber));
    m[36] = 5;
    // Just the low byte is sent, so a space type of 300 becomes 44. Bytes 38 and 39 stay zero, and
    // x starts at 40.
    m[37] = static_cast<std::uint8_t>(spaceType & 0xFF);
    putBigEndian32(m + 40, static_cast<std::uint32_t>(xMm));
    putBigEndian32(m + 44, static_cast<std::uint32_t>(yMm));
    return message;
}

std::array<std::uint8_t, kReleaseSpaceSize> buildReleaseSpace(std::int32_t devNumber, std::int32_t xMm,
                                                              std::int32_t yMm, std::uint32_t messageId) {
    std::array<std::uint8_t, kReleaseSpaceSize> message{};
    std::uint8_t* m = message.data();
    putRuvHeader(m, RELEASE_APPLY_SPACE, kReleaseSpaceSize, messageId);
    putBigEndian32(m + 32, static_cast<std::uint32_t>(devNumber));
    // The coordinates start at 36 here, four bytes earlier than in the lock-space request, which
    // has its constant and space type at that place.
    putBigEndian32(m + 36, static_cast<std::uint32_t>(xMm));
    putBigEndian32(m + 40, static_cast<std::uint32_t>(yMm));
    return message;
}

std::array<std::uint8_t, kApplySearchPathSize> buildApplySearchPath(std::int32_t devNumber, std::uint32_t messageId) {
    std::array<std::uint8_t, kApplySearchPathSize> message{};
    putRuvHeader(message.data(), APPLY_SEARCH_PATH, kApplySearchPathSize, messageId);
    putBigEndian32(message.data() + 32, static_cast<std::uint32_t>(devNumber));
    return message;
}

}  // namespace convoy
