// Records of the customer remote link: speed conversions, answers, Base64 and the log time text.
#include "yqCommunication/VelkanType.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/laser_data.h"

namespace velkan {

char const* const kZeroStr = "0";
char const* const kEnableStr = "1";

char const* const ControlCmd::kRotateZero = "PARAM_EXECUTE_ROTATE_ZERO";
char const* const ControlCmd::kRotateRight = "PARAM_EXECUTE_ROTATE_RIGHT";
char const* const ControlCmd::kRotateLeft = "PARAM_EXECUTE_ROTATE_LEFT";
char const* const ControlCmd::kMove = "PARAM_CHASSIS";
char const* const ControlCmd::kForkLiftUp = "PARAM_EXECUTE_LIFT_UP";
char const* const ControlCmd::kForkLiftDown = "PARAM_EXECUTE_LIFT_DOWN";
char const* const ControlCmd::kLeftUp = "PARAM_EXECUTE_LEFT_UP_LOOP";
char const* const ControlCmd::kLeftDown = "PARAM_EXECUTE_LEFT_DOWN_LOOP";
char const* const ControlCmd::kLadirBackGet = "PARAM_BACK_LADIR_DATA_GET";
char const* const ControlCmd::kLadirFrontGet = "PARAM_FRONT_LADIR_DATA_GET";
char const* const ControlCmd::kCarmeraGroundGet = "PARAM_CAMERA_GROUND_PIC_GET";
char const* const ControlCmd::kCarmeraPodGet = "PARAM_CAMERA_POD_PIC_GET";
char const* const ControlCmd::kAlarmShieldSet = "PARAM_ALARM_SHIELD_SET";
char const* const ControlCmd::kPodCodeSet = "PARAM_POD_CODE_SET";
char const* const ControlCmd::kRotateAllowSet = "PARAM_ROTATE_ALLOW_SET";
char const* const ControlCmd::kRebootSet = "PARAM_REBOOT_SET";
char const* const ControlCmd::kRecoverSet = "PARAM_RECOVER_SET";

char const* const ControlResp::kSuccessResp = R"({"code":"0","errinfo":"success"})";

namespace {

// A 32-bit whole number at the start of text (blanks skipped, optional sign, digits up to the first
// other character): "100.7" reads as 100. No value without digits or out of range.
std::optional<std::int32_t> velkanLeadingInt(std::string const& text) {
    char const* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long const value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A single-precision number at the start of text. No value without a number, out of range, or not
// finite: a "nan" or "inf" speed must never reach the drive.
std::optional<float> velkanLeadingFloat(std::string const& text) {
    char const* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    float const value = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

constexpr double kVelkanDegToRad = 0.017453292519943;

std::uint32_t velkanCutToU32(double value) {
    if (!(value >= 0.0) || !std::isfinite(value)) return 0;  // negative, NaN or infinite
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

// Cut toward zero; 0 for a non-finite value, the nearest bound outside the range.
std::int32_t velkanCutToI32(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace

std::optional<RobotSpeedSI> ControlCmd::GetRobotSpeed() const {
    std::optional<std::int32_t> const x = velkanLeadingInt(vel_x);
    std::optional<std::int32_t> const y = velkanLeadingInt(vel_y);
    std::optional<float> const w = velkanLeadingFloat(omg);
    if (!x || !y || !w) return std::nullopt;
    RobotSpeedSI speed;
    speed.vx = *x * 0.001;
    speed.vy = *y * 0.001;
    speed.w = -static_cast<double>(*w) * kVelkanDegToRad;
    return speed;
}

std::optional<std::string> ControlCmd::GetRobotSpeedJson() const {
    if (rotate_left != 0) {
        return std::string(rotate_left < 0 ? R"({"disable_follow":true,"rotate_left":true})"
                                           : R"({"disable_follow":true,"rotate_left":false})");
    }
    std::optional<float> const x = velkanLeadingFloat(vel_x);
    std::optional<float> const y = velkanLeadingFloat(vel_y);
    std::optional<float> const w = velkanLeadingFloat(omg);
    if (!x || !y || !w) return std::nullopt;
    std::ostringstream text;
    text << R"({"speed_x":)" << static_cast<double>(*x) * 0.001 << R"(,"speed_y":)" << static_cast<double>(*y) * 0.001
         << R"(,"speed_w":)";
    char turn[64];
    std::snprintf(turn, sizeof turn, "%f", static_cast<double>(-*w));
    text << turn;
    if (isFollow == kZeroStr) text << R"(,"disable_follow":true)";
    text << '}';
    return text.str();
}

std::optional<RobotSpeedSI> ControlCmd::GetSentSpeed() const {
    std::optional<float> const x = velkanLeadingFloat(vel_x);
    std::optional<float> const y = velkanLeadingFloat(vel_y);
    std::optional<float> const w = velkanLeadingFloat(omg);
    if (!x || !y || !w) return std::nullopt;
    RobotSpeedSI speed;
    speed.vx = static_cast<double>(*x) * 0.001;
    speed.vy = static_cast<double>(*y) * 0.001;
    speed.w = -static_cast<double>(*w);
    return speed;
}

void ControlCmd::UpdateRotateLeft() {
    if (cmd_type == kRotateLeft) {
        rotate_left = -1;
    } else if (cmd_type == kRotateRight) {
        rotate_left = 1;
    } else {
        rotate_left = 0;
    }
}

std::string ControlResp::ToJsonString() {
    std::string text = R"({"robot_id":")" + robot_id + R"(","msg_param":[)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ',';
        text += items[i];
    }
    text += "]}";
    return text;
}

void ControlResp::AddCmdSuccessResp() { items.emplace_back(kSuccessResp); }

void ControlResp::AddCmdFailResp(int code, std::string const& errinfo) {
    CmdRespItem item;
    item.code = std::to_string(code);
    item.errinfo = errinfo;
    std::string text;
    if (!JsonMaker::Maker::ObjectToJson(item, text)) {
        // Only a text that is not UTF-8 fails; the answer still says that the command failed.
        item.errinfo = "invalid text";
        JsonMaker::Maker::ObjectToJson(item, text);
    }
    items.push_back(text);
}

CmdGetLidarResp::CmdGetLidarResp(algo::LaserData&& scan, int deviceType) {
    device_type = deviceType;
    double const span = std::fabs(scan.angle_max - scan.angle_min);
    angle_range = velkanCutToI32(span);
    thera = velkanCutToI32(scan.yaw);
    std::size_t const n = scan.ranges.size();
    double const steps = span / scan.angle_increment;
    if (span > 0.0 && scan.angle_increment != 0.0 && std::isfinite(steps) && std::fabs(steps) < 2.0e9) {
        sample_num = static_cast<std::int32_t>(std::lround(steps));
        resolution = static_cast<std::int32_t>(std::trunc((sample_num - 1) / span));
    } else {
        // No usable limits or step: the points themselves are the samples.
        sample_num = static_cast<std::int32_t>(n);
    }
    data_len = static_cast<std::int32_t>(4 * n);
    data.resize(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        double const intensity = i < scan.intensities.size() ? scan.intensities[i] : 0.0;
        std::uint32_t const word = (velkanCutToU32(std::trunc(scan.ranges[i] * 1000.0)) & 0xFFFFFu) +
                                   velkanCutToU32(std::trunc(intensity)) * 65536u;
        for (int b = 0; b < 4; ++b) data[4 * i + b] = static_cast<char>((word >> (8 * b)) & 0xFFu);
    }
    std::cout << "ladir size:" << n << std::endl;
}

std::string CmdGetLidarResp::ToJsonString() {
    std::pair<char const*, std::int32_t> const fields[] = {{"result", result},
                                                           {"sample_num", sample_num},
                                                           {"device_type", device_type},
                                                           {"x", x},
                                                           {"y", y},
                                                           {"z", z},
                                                           {"thera", thera},
                                                           {"dir", dir},
                                                           {"resolution", resolution},
                                                           {"laser_type", laser_type},
                                                           {"angle_range", angle_range},
                                                           {"rssi_threshold", rssi_threshold},
                                                           {"data_len", data_len}};
    std::string text = "{";
    for (auto const& field : fields) {
        if (text.size() > 1) text += ',';
        text += '"';
        text += field.first;
        text += "\":";
        text += std::to_string(field.second);
    }
    text += '}';
    return text;
}

char const* const CmdGetIMGInfo::kName = "tdcl2023_11_02_10_18_06_841_0.yuv";
char const* const CmdGetIMGResp::kAgvType = "NT-K5P-740QC-B6(T)(VK1)";

CmdGetIMGInfo::CmdGetIMGInfo(int width_, int height_, std::string const& bytes, int deviceType)
    : device_type(deviceType),
      data_len(static_cast<std::int32_t>(bytes.size())),
      width(width_),
      height(height_),
      data(Base64Encode(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), false)) {
    std::cout << "base64 input_size:" << bytes.size() << " output:" << data.size() << std::endl;
}

CmdGetIMGResp::CmdGetIMGResp(std::string const& robotId, CmdGetIMGInfo& info)
    : BaseResp(robotId), msg_param(R"("msg_param":[{"code":"0","errinfo":"success"}])") {
    JsonMaker::Maker::ObjectToJson(info, msg_data);
}

std::string CmdGetIMGResp::ToJsonString() {
    std::string text;
    text.reserve(msg_data.size() + robot_id.size() + agv_type.size() + msg_param.size() + 48);
    text += R"({"robot_id":")";
    text += robot_id;
    text += R"(","agv_type":")";
    text += agv_type;
    text += "\",";
    text += msg_param;
    text += R"(,"msg_data":)";
    text += msg_data;
    text += '}';
    return text;
}

std::string Base64Encode(unsigned char const* bytes, unsigned long length, bool url_safe) {
    char const* const alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char const fill = url_safe ? '.' : '=';
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t const group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    unsigned long const left = length - i;
    if (left == 1) {
        std::uint32_t const group = std::uint32_t{bytes[i]} << 16;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += fill;
        text += fill;
    } else if (left == 2) {
        std::uint32_t const group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += fill;
    }
    return text;
}

std::string TimePoint2Str(time_point when) {
    auto const since = when.time_since_epoch();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    if (millis < 0) {  // before 1970: the second below and a positive rest
        millis += 1000;
        --whole;
    }
    std::tm local{};
    localtime_r(&whole, &local);
    char text[64];
    std::size_t const n = std::strftime(text, sizeof text, "%Y-%m-%d %X", &local);
    return std::string(text, n) + "." + std::to_string(millis);
}

}  // namespace velkan
