#pragma once
// Records of the customer remote-control link (protocol 16): the frame record the codec cuts from the
// byte stream (comm::VelkanRemote), the JSON requests the customer's client sends (login, control) and
// the answers the robot sends back, with the two operations the records use (speed conversions of a
// control command, Base64).
//
// All records are plain values; none keeps state between uses. Reading a request goes through the JSON
// binding (text members take a string unchanged, a number or an object as its compact text, null as the
// empty text; a boolean or an array fails the reading). Light on purpose: the binding's machinery is
// compiled only where a record is converted (VelkanType.cpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"

namespace algo {
struct LaserData;
}

namespace velkan {

using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One frame of the link: a 40-byte header, a JSON text and an optional binary tail. A new record has
// hdr_byte16 1, every other number 0 and both texts empty.
struct VKSdkClientFrame {
    std::array<std::uint8_t, 4> head{};
    std::uint32_t msg_len = 0;
    std::uint32_t msg_type = 0;
    std::uint32_t seq = 0;  // on a decoded frame: the codec's running number, not the peer's
    std::uint8_t hdr_byte16 = 1;
    std::uint8_t hdr_byte17 = 0;
    std::uint16_t json_len_rem = 0;  // read big-endian, written as two base-255 digits
    std::int32_t usr_id = 0;
    std::uint32_t hdr_word24 = 0;
    std::array<std::uint8_t, 4> hdr_bytes28{};
    std::uint8_t hdr_byte32 = 0;
    std::uint8_t hdr_byte33 = 0;
    std::uint16_t json_len = 0;  // 0: everything after the header up to msg_len is JSON
    std::uint32_t hdr_word36 = 0;
    std::string json;
    std::string binary;
    time_point recv_time{};
    std::uint64_t socket_id = 0;  // the connection the frame came in on (set by the handler)
};

// Default texts of the command members.
extern char const* const kZeroStr;    // "0"
extern char const* const kEnableStr;  // "1"

struct LoginReq {
    std::string cmd;
    std::string username;
    std::string password;  // never written to a log
    JSONMAKER_MEMBERS(cmd, username, password)
};

struct LoginResp {
    std::string errCode = "0";
    std::string usrid = "0";
    JSONMAKER_MEMBERS(errCode, usrid)
};

// Speeds of a command, SI units.
struct RobotSpeedSI {
    double vx = 0.0;  // m/s
    double vy = 0.0;  // m/s
    double w = 0.0;   // rad/s
};

struct ControlCmd {
    static char const* const kRotateZero;
    static char const* const kRotateRight;
    static char const* const kRotateLeft;
    static char const* const kMove;
    static char const* const kForkLiftUp;
    static char const* const kForkLiftDown;
    static char const* const kLeftUp;
    static char const* const kLeftDown;
    static char const* const kLadirBackGet;
    static char const* const kLadirFrontGet;
    static char const* const kCarmeraGroundGet;
    static char const* const kCarmeraPodGet;
    static char const* const kAlarmShieldSet;
    static char const* const kPodCodeSet;
    static char const* const kRotateAllowSet;
    static char const* const kRebootSet;
    static char const* const kRecoverSet;

    std::string cmd_type;
    std::string recover_set = kZeroStr;
    std::string reboot_set = kZeroStr;
    std::string rotate_allow_set = kZeroStr;
    std::string pod_code = kZeroStr;
    std::string alarm_type = kZeroStr;
    std::string shield_time = kZeroStr;
    std::string pic_get = kZeroStr;
    std::string ladir_get = kZeroStr;
    std::string opt_type = kZeroStr;
    std::string vel_x = kZeroStr;  // mm/s
    std::string vel_y = kZeroStr;  // mm/s
    std::string omg = kZeroStr;    // deg/s
    std::string isFollow = kEnableStr;
    std::int32_t rotate_left = 0;  // -1 left, 1 right, 0 neither; not a JSON member
    time_point recv_time{};        // receive time of the frame; not a JSON member

    JSONMAKER_MEMBERS(cmd_type, recover_set, reboot_set, rotate_allow_set, pod_code, alarm_type, shield_time, pic_get,
                      ladir_get, opt_type, vel_x, vel_y, omg, isFollow)

    // vx and vy from vel_x and vel_y read as 32-bit whole numbers (fractions cut) in mm/s, w = -omg in
    // rad/s. No value when a text does not begin with a number or its number does not fit.
    std::optional<RobotSpeedSI> GetRobotSpeed() const;
    // The speed text of the manual-speed task (see VelkanType.cpp); no value when a speed text is no
    // number, as for GetRobotSpeed.
    std::optional<std::string> GetRobotSpeedJson() const;
    // The speeds as the speed text carries them: vel_x and vel_y with their fractions in m/s, the turn
    // rate -omg in deg/s. No value when a text is no finite number (as for GetRobotSpeedJson).
    std::optional<RobotSpeedSI> GetSentSpeed() const;
    // rotate_left from cmd_type.
    void UpdateRotateLeft();
};

using ControlCmdOpt = std::optional<ControlCmd>;

struct ControlReq {
    std::string robot_id;
    std::vector<ControlCmd> msg_param;
    JSONMAKER_MEMBERS(robot_id, msg_param)
};

// Result item of a control answer.
struct CmdRespItem {
    std::string code = "0";
    std::string errinfo = "success";
    JSONMAKER_MEMBERS(code, errinfo)
};

// Answer base: the JSON text of the answer frame and its binary tail. Built on the stack, passed by
// reference, never deleted through the base.
class BaseResp {
public:
    BaseResp() = default;
    explicit BaseResp(std::string robotId) : robot_id(std::move(robotId)) {}
    virtual std::string ToJsonString() = 0;
    virtual std::string const& GetData() const { return data; }

    std::string robot_id;
    std::string data;

protected:
    ~BaseResp() = default;
};

class ControlResp : public BaseResp {
public:
    static char const* const kSuccessResp;  // {"code":"0","errinfo":"success"}

    explicit ControlResp(std::string const& robotId) : BaseResp(robotId) {}
    // {"robot_id":"R1","msg_param":[items joined by commas]}, the robot id and the items unchanged.
    std::string ToJsonString() override;
    void AddCmdSuccessResp();
    // Appends {"code":"<code>","errinfo":"<text>"} written by the binding (texts escaped).
    void AddCmdFailResp(int code, std::string const& errinfo);

    std::vector<std::string> items;
};

// The answer to a lidar fetch: thirteen numbers as JSON, the packed points as the binary tail.
class CmdGetLidarResp : public BaseResp {
public:
    // scan: angle_max and angle_min are the limit angles (degrees), angle_increment the step, yaw the
    // reported "thera"; ranges and intensities must have the same length (the caller checks). An equal
    // pair of limits or a zero step gives sample_num the point count and resolution 0 instead of a
    // division by zero. A negative or non-finite range or intensity packs as 0.
    CmdGetLidarResp(algo::LaserData&& scan, int deviceType);
    std::string ToJsonString() override;

    std::int32_t result = 0;
    std::int32_t sample_num = 0;
    std::int32_t device_type = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t thera = 0;
    std::int32_t dir = 1;
    std::int32_t resolution = 0;
    std::int32_t laser_type = 0;
    std::int32_t angle_range = 0;
    std::int32_t rssi_threshold = 255;
    std::int32_t data_len = 0;
};

// The picture record of a picture answer: the bytes Base64-encoded with their count, the size and the
// device type (0 ground camera, 1 pod camera).
struct CmdGetIMGInfo {
    static char const* const kName;  // "tdcl2023_11_02_10_18_06_841_0.yuv"

    CmdGetIMGInfo() = default;
    CmdGetIMGInfo(int width, int height, std::string const& bytes, int deviceType);

    std::int32_t result = 0;
    std::string name = kName;
    std::int32_t type = 0;
    std::int32_t device_type = 0;
    std::int32_t data_len = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string data;
    JSONMAKER_MEMBERS(result, name, type, device_type, data_len, width, height, data)
};

// The answer to a picture fetch: robot id, device model, a success item and the picture record.
class CmdGetIMGResp : public BaseResp {
public:
    static char const* const kAgvType;  // "NT-K5P-740QC-B6(T)(VK1)"

    CmdGetIMGResp(std::string const& robotId, CmdGetIMGInfo& info);
    std::string ToJsonString() override;

    std::string agv_type = kAgvType;
    std::string msg_param;
    std::string msg_data;
};

// Base64 of length bytes: standard alphabet with '=' fill, or with url_safe '-' and '_' for '+' and
// '/' and '.' as the fill character. 4 * ceil(length / 3) characters.
std::string Base64Encode(unsigned char const* bytes, unsigned long length, bool url_safe);

// The time as local time "%Y-%m-%d %X", a point and the milliseconds without leading zeros.
std::string TimePoint2Str(time_point when);

}  // namespace velkan
