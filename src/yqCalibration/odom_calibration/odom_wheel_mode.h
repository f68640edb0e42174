#pragma once
// The wheel model in the vehicle controller's initialisation text and the settings of the odometry
// calibration drive: the "@<code>=<value>" tokens of the "main" link (find, read, replace), the chassis
// code of a robot type, the model read from and written into a text, the write-back of the edited text
// into the user file, and the record of the "OdomCalibration" settings section.
//
// Stateless free functions; any thread. Only the write-back touches files (under the file's lock).

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "yqCalibration/odom_calibration/diffwheel_calibration.h"
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"
#include "yqCommon/VosVariant.h"

namespace calibration {
namespace odom_calibration {

// Motion-model types of the procedure; the chassis code of the robot type maps to them one to one.
inline constexpr int kOdomModelSingleWheel = 2;
inline constexpr int kOdomModelDifferential = 3;

// The settings section "OdomCalibration": the free calibration platform (metres), how often the drive
// pattern is repeated, and the time limit of one model solve (seconds, a positive number).
struct OdomCalibrationParams {
    float platform_length{3.0f};
    float platform_width{3.0f};
    int track_loopcnt{1};
    double solve_time_limit_s{120.0};
    // Slack of each navigation task of the self-driven pattern beyond twice its nominal time (its length
    // or turn over its speed limit).
    double navi_task_slack_s{30.0};
};

// The parser of the code "OdomCalibration": absent keys keep the defaults, a value that is not a number
// reads 0 (a time limit or slack that is not positive keeps the default, logged). Always succeeds.
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The recording rules. An odometry sample is kept when it is more than 50 ms newer than the newest
// queued one (an older one would put the series out of order and is dropped). A scan is matched when
// it is at least 200 ms after the previous matched scan, the difference taken unsigned as the
// matching has always done (so an older scan is matched too).
inline bool OdomSampleKept(std::uint64_t newest_ms, std::uint64_t stamp_ms) {
    return stamp_ms > newest_ms && stamp_ms - newest_ms > 50;
}
inline bool OdomScanDue(std::uint64_t previous_ms, std::uint64_t stamp_ms) { return stamp_ms - previous_ms > 199; }

// Position of the value token of key in text (just after the key) and its length (up to the next comma
// or the end of the text); nullopt, with the error "参数未定义 !!!", when the key is absent.
struct OdomTokenSpan {
    std::size_t begin{0};
    std::size_t length{0};
};
std::optional<OdomTokenSpan> FindParamToken(std::string const& text, std::string const& key);

// Reads the number at the start of key's value (blanks skipped, trailing characters ignored, no number
// reads 0). False with value unchanged when the key is absent. Only the first occurrence counts.
template <typename T>
bool SearchParam(std::string const& text, std::string const& key, T& value) {
    std::optional<OdomTokenSpan> const span = FindParamToken(text, key);
    if (!span) return false;
    std::istringstream token(text.substr(span->begin, span->length));
    T read{};
    token >> read;
    value = token.fail() ? T{} : read;
    return true;
}

// Replaces key's value with value printed by a default text stream (six significant digits for a
// double). False with text unchanged when the key is absent.
template <typename T>
bool ReplaceValue(std::string& text, std::string const& key, T const& value) {
    std::optional<OdomTokenSpan> const span = FindParamToken(text, key);
    if (!span) return false;
    std::ostringstream printed;
    printed << value;
    text.replace(span->begin, span->length, printed.str());
    return true;
}

// The chassis code of a robot type: the part between its first and second "-" as a base-10 integer (0
// when it is no number); nullopt when the type holds no "-".
std::optional<int> ChassisCode(std::string const& robot_type);
// The procedure's model type of a chassis code (2 -> 2, 3 -> 3); nullopt for any other code.
std::optional<int> ModelTypeOfChassis(int chassis_code);

// Fills the model of model_type from the text ("@5=", "@6=", "@7=" in millimetres for the differential
// drive; "@10=", "@1B=" in millimetres and "@1F=" in hundredths of a degree for the single steering
// wheel). False with both models unchanged at the first missing key or for another model type.
bool ReadWheelModeText(int model_type, std::string const& text, diffwheel_calibration::DiffwheelCalibrationMode& diff,
                       singlewheel_calibration::SinglewheelCalibrationMode& single);
// Writes the model of model_type into the text: l, r, d in millimetres, or only the steering offset in
// hundredths of a degree truncated toward zero. False at the first missing key (replacements made
// before it stay in text) or for another model type.
bool WriteWheelModeText(int model_type, std::string& text, diffwheel_calibration::DiffwheelCalibrationMode const& diff,
                        singlewheel_calibration::SinglewheelCalibrationMode const& single);

// The name of the INI group of the "main" link in the robot-type file at type_file: of the groups whose
// name contains "Driver" and whose "protocol" is "main", the last one in the file; empty when none or
// the file cannot be read.
std::string MainDriverGroup(std::string const& type_file);

// Stores text as "<group>/initParams" in the user file at user_file: the file is first copied to
// user_file + ".bak", then edited in place (other keys and comments kept) and replaced atomically under
// its lock. The value read back from the written file goes into *read_back. False, logged, when any step
// fails; the user file is then as it was.
bool StoreDriverInitParams(std::string const& user_file, std::string const& group, std::string const& text,
                           std::string* read_back);

}  // namespace odom_calibration
}  // namespace calibration
